// The thread task base: start (and a start that cannot spawn its threads),
// stop and kill with the work queued around them, the hooks, several
// workers, configuration, timers served by the task's own thread, and the
// stop / kill / exit escalation.
//
// The worker loop belongs to the concrete task kinds; LoopTask below is a
// small activation-queue loop following the method-object status protocol,
// and a TP reactor on its own thread carries the timers.
#include <telvaro/ManageableTaskImplBase.h>
#include <telvaro/MethodObject.h>
#include <telvaro/TimerScheduler.h>

#include "LogCapture.h"
#include "TaskTestUtil.h"

#include <gtest/gtest.h>

#include <ace/Reactor.h>
#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Logger name the base class writes under; the assertions match captured messages against it.
const char* const kLogger = "voxmantle.thread.ManageableTaskImplBase";

// Wakes and ends one more worker: svc posts one of these whenever a worker that is not the last
// one leaves, so a peer still blocked in dequeue gets to run its own exit.
class SvcExit_MO : public MethodObject {
public:
    int call() override { return MOCALL_SVC_EXIT; }
};

// A method object running a function on the task's thread.
class Run_MO : public MethodObject {
public:
    // The function's int result is taken by svc as the MOCallStatus of the call, so a lambda picks
    // the loop's branch directly.
    explicit Run_MO(std::function<int()> in_fn) : m_fn(std::move(in_fn)) {}
    int call() override { return m_fn(); }

private:
    std::function<int()> m_fn;
};

// One gate the test opens to release a worker kept busy.
class Gate {
public:
    // The flag is set under the mutex before notify_all, and wait's predicate checks it, so an
    // open that happens before the wait is not lost; the gate never closes again.
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bOpen = true;
        m_cond.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_bOpen; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bOpen = false;
};

// Minimal worker loop: slot 0 runs the entry steps, every worker serves the activation queue and
// acts on each status, and only the last worker to leave runs the exit steps.
class LoopTask : public ManageableTaskImplBase {
public:
    // One slot per thread, each claimed by a worker to publish its thread id to getThreadT.
    LoopTask(const char* in_szName, ACE_Reactor* in_pReactor, unsigned long in_uiNumThread = 1)
        : m_pReactor(in_pReactor), m_uiNumThread(in_uiNumThread), m_vSlots(in_uiNumThread) {
        if (in_szName) setTaskName(in_szName);
    }
    // Kills and joins any live workers, so no thread is still running svc on this object once its
    // members are destroyed.
    ~LoopTask() override {
        if (getTaskState() != STOPPED_STATE) {
            kill();
            waitUntilDone();
        }
    }

    // The countdown is reset on every open, before the base spawns the threads, so releaseSlot
    // reaches zero for the last worker of each run, including after a restart.
    int open(void* in_pArgs) override {
        m_iActiveWorkers = static_cast<int>(m_uiNumThread);
        return ManageableTaskImplBase::open(in_pArgs);
    }

    // Only the first worker to claim a slot makes the state move and runs onSvcEntry, under the
    // state mutex so the move cannot interleave with other state changes.
    int svc() override {
        const size_t uiSlot = claimSlot();
        if (uiSlot == 0) {
            ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, getStateMutex(), -1);
            if (getTaskState() == STOPPED_STATE) setTaskState_i(STARTING_STATE);
            readyForWork();
            onSvcEntry();
        }
        bool bRun = true;
        // A null dequeue result also ends the loop, as does any status that clears bRun.
        while (bRun && continueSVC()) {
            ACE_Method_Request* pMO = getActivationQueue().dequeue();
            if (!pMO) break;
            // The status is saved before the object is deleted, and it is handled only after
            // deletion and postMOCallProcessing.
            preMOCallProcessing();
            const int iStatus = pMO->call();
            delete pMO;
            postMOCallProcessing(static_cast<MOCallStatus>(iStatus));
            switch (iStatus) {
            case MOCALL_SUCCESS: handleMOCallSuccess(); break;
            case MOCALL_FAILURE: handleMOCallFailure(); break;
            // A stop that arrives while already STOPPING is ignored, so the stop hook runs once
            // per run.
            case MOCALL_STOP:
                if (getTaskState() != STOPPING_STATE) {
                    setTaskState(STOPPING_STATE);
                    handleMOCallStop();
                }
                break;
            // Leaving with cancellations still unconfirmed would strand their confirmations, so
            // the worker stays until MOCALL_ALL_TIMERS_CANCEL_CONFIRMED arrives; every timer must
            // already be cancelled by this point.
            case MOCALL_STOP_COMPLETED: {
                handleMOCallStopCompleted();
                unsigned long uiUncancelled = 0, uiUnconfirmed = 0;
                getTimerStatus(uiUncancelled, uiUnconfirmed);
                EXPECT_EQ(0u, uiUncancelled);
                if (uiUnconfirmed != 0)
                    m_bWaitingForConfirmation = true;
                else
                    bRun = false;
                break;
            }
            // A kill ends the loop at once; whatever is still queued is deleted uncalled by the
            // last worker's destroyQueuedMOs.
            case MOCALL_KILL:
                setTaskState(STOPPING_STATE);
                handleMOCallKill();
                bRun = false;
                break;
            // A confirmation that arrives while no completed stop is waiting for it is ignored.
            case MOCALL_ALL_TIMERS_CANCEL_CONFIRMED:
                if (m_bWaitingForConfirmation) bRun = false;
                break;
            case MOCALL_SVC_EXIT: bRun = false; break;
            default: break;
            }
        }
        // With two workers: A leaves on the stop completion, the count goes 2 to 1 and A posts
        // SvcExit_MO; B dequeues it, the count goes 1 to 0, and only B clears the flag, deletes
        // the leftovers and runs onSvcExit.
        if (releaseSlot(uiSlot)) {
            m_bWaitingForConfirmation = false;
            destroyQueuedMOs();
            onSvcExit();
        } else {
            enqueue(new SvcExit_MO, "LoopTask::svc");
        }
        return 0;
    }

    // Gives an invalid Fallible for an index past the slots or for a slot with no worker, before a
    // claim or after the worker left.
    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        if (in_uiIndex >= m_vSlots.size() || !m_vSlots[in_uiIndex].bUsed) return Fallible<ACE_thread_t>();
        return Fallible<ACE_thread_t>(m_vSlots[in_uiIndex].thread);
    }
    ACE_Reactor* getReactor() override { return m_pReactor; }
    unsigned long getNumThread() const override { return m_uiNumThread; }

    // Recorded before the state moves to RUNNING; the observer test expects STARTING followed by
    // RUNNING.
    void onSvcEntry() override {
        record("onSvcEntry");
        setTaskState(RUNNING_STATE);
    }
    void onSvcExit() override { record("onSvcExit"); }
    // With m_bCompleteStop false the base stop handling is skipped, so the task stays STOPPING
    // until something else completes the stop.
    void handleMOCallStop() override {
        record("handleMOCallStop");
        if (m_bCompleteStop) ManageableTaskImplBase::handleMOCallStop();
    }
    void handleMOCallKill() override {
        record("handleMOCallKill");
        ManageableTaskImplBase::handleMOCallKill();
    }
    // The optional callback runs on the worker thread inside the stop completion, before the loop
    // checks the timer status.
    void onStopCompleted() override {
        record("onStopCompleted");
        if (m_onStopCompleted) m_onStopCompleted();
    }

    // Workers and the test thread both record, so every access goes through m_recordMutex;
    // recorded returns a copy.
    void record(const std::string& in_str) {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_vRecord.push_back(in_str);
    }
    std::vector<std::string> recorded() const {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_vRecord;
    }
    // thr_count is the number of threads ACE still counts as active in this task.
    size_t threadCount() const { return static_cast<size_t>(thr_count()); }

    // Atomic because the test thread sets it while a worker reads it in handleMOCallStop.
    std::atomic<bool> m_bCompleteStop{true};
    std::function<void()> m_onStopCompleted;

private:
    struct Slot {
        bool bUsed = false;
        ACE_thread_t thread{};
    };
    // Returns the first free slot, or the slot count when all are taken; svc then skips the entry
    // steps and releaseSlot leaves the slots untouched.
    size_t claimSlot() {
        std::lock_guard<std::mutex> lock(m_slotMutex);
        for (size_t i = 0; i < m_vSlots.size(); ++i) {
            if (!m_vSlots[i].bUsed) {
                m_vSlots[i].bUsed = true;
                m_vSlots[i].thread = ACE_Thread::self();
                return i;
            }
        }
        return m_vSlots.size();
    }
    // True for the last worker to leave.
    bool releaseSlot(size_t in_uiSlot) {
        // Decremented under the same mutex as the slots, so when two workers leave together
        // exactly one of them sees zero.
        std::lock_guard<std::mutex> lock(m_slotMutex);
        if (in_uiSlot < m_vSlots.size()) m_vSlots[in_uiSlot].bUsed = false;
        return --m_iActiveWorkers == 0;
    }

    ACE_Reactor* m_pReactor;
    unsigned long m_uiNumThread;
    mutable std::mutex m_slotMutex;
    std::vector<Slot> m_vSlots;
    // Guarded by m_slotMutex; set by open and counted down by releaseSlot.
    int m_iActiveWorkers = 0;
    // Set when a stop completes with cancellations still awaiting confirmation; the last worker
    // resets it for the next run.
    std::atomic<bool> m_bWaitingForConfirmation{false};
    mutable std::mutex m_recordMutex;
    std::vector<std::string> m_vRecord;
};

// A task whose threads cannot be spawned.
class UnspawnableTask : public LoopTask {
public:
    using LoopTask::LoopTask;
    // Spawning always fails with EAGAIN, so start never gets a worker thread to run.
    int activate(long, int, int, long, int, ACE_Task_Base*, ACE_hthread_t[], void*[], size_t[], ACE_thread_t[],
                 const char*[]) override {
        errno = EAGAIN;
        return -1;
    }
};

// Members are built in order and torn down in reverse, so m_task is killed and joined while the
// reactor thread and the log capture still exist.
class TaskThreadBaseTest : public ::testing::Test {
protected:
    TaskThreadBaseTest() : m_task("Foo", m_reactor.get()) {}
    // Keeps the worker busy until the returned gate opens.
    std::shared_ptr<Gate> blockWorker() {
        // The pEntered wait means the worker is already inside this object when the function
        // returns, so anything enqueued afterwards lines up behind it in a known order.
        auto pGate = std::make_shared<Gate>();
        auto pEntered = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(m_task.enqueue(new Run_MO([pGate, pEntered] {
                                       *pEntered = true;
                                       pGate->wait();
                                       return MOCALL_SUCCESS;
                                   }),
                                   "test"));
        EXPECT_TRUE(eventually([pEntered] { return pEntered->load(); }));
        return pGate;
    }
    // Records the label with the task state at the moment it runs, giving entries such as
    // c@STOPPING.
    Run_MO* note(const std::string& in_str) {
        return new Run_MO([this, in_str] {
            m_task.record(in_str + "@" + Task::getStateString(m_task.getTaskState()));
            return MOCALL_SUCCESS;
        });
    }

    Telvaro::Test::LogCapture m_capture;
    ReactorThread m_reactor;
    LoopTask m_task;
};

TEST_F(TaskThreadBaseTest, StartRunsStopEndsAndTheTaskCanStartAgain) {
    StateJournal observer;
    Task::State state;
    m_task.addTaskObserver(&observer, state);
    // The second pass shows a stopped task starting again, with the hooks and states repeating in
    // full.
    for (int iRun = 0; iRun < 2; ++iRun) {
        SCOPED_TRACE(iRun);
        ASSERT_TRUE(m_task.start());
        EXPECT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
        EXPECT_TRUE(m_task.isReadyForWork());
        // A second start does nothing.
        EXPECT_TRUE(m_task.start());
        // The extra start spawned no second thread.
        EXPECT_EQ(1u, m_task.threadCount());
        EXPECT_TRUE(m_task.stop());
        EXPECT_TRUE(m_task.waitUntilDone());
        EXPECT_EQ(Task::STOPPED_STATE, m_task.getTaskState());
    }
    EXPECT_EQ((std::vector<std::string>{"STARTING", "RUNNING", "STOPPING", "STOPPED", "STARTING", "RUNNING",
                                        "STOPPING", "STOPPED"}),
              observer.states());
    EXPECT_EQ((std::vector<std::string>{"onSvcEntry", "handleMOCallStop", "onStopCompleted", "onSvcExit",
                                        "onSvcEntry", "handleMOCallStop", "onStopCompleted", "onSvcExit"}),
              m_task.recorded());
    EXPECT_TRUE(m_capture.contains(kLogger,
                                   "ManageableTaskImplBase::open : Starting 1 thread(s) for Task Foo. priority=NORMAL",
                                   DEBUG_LOG_LEVEL));
    m_task.removeTaskObserver(&observer);
}

// Spawning fails, so no worker ever runs, and the stop, kill and wait below all have to report
// failure.
TEST_F(TaskThreadBaseTest, FailedSpawnIsReportedByStartAndLeavesNothingRunning) {
    UnspawnableTask task("Broken", m_reactor.get());
    EXPECT_FALSE(task.start());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Failed to open task Broken", ERROR_LOG_LEVEL));
    // Nobody would ever serve a stop or a kill: they are refused.
    EXPECT_FALSE(task.stop());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Stop_MO enqueue failed : 0", ERROR_LOG_LEVEL));
    EXPECT_FALSE(task.kill());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Kill_MO enqueue failed : 0", ERROR_LOG_LEVEL));
    EXPECT_FALSE(task.waitForStart(ACE_Time_Value::zero));

    // A null name skips setTaskName, and the test expects the start to be refused by the base's
    // empty-name assertion.
    LoopTask unnamed(nullptr, m_reactor.get());
    EXPECT_FALSE(unnamed.start());
    EXPECT_EQ(Task::STOPPED_STATE, unnamed.getTaskState());
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (! m_strTaskName.empty())"));
}

// The gate holds the worker, so a, b, the stop and c queue up in that order before anything runs.
TEST_F(TaskThreadBaseTest, WorkQueuedBeforeTheStopRunsBeforeStopping) {
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    std::shared_ptr<Gate> pGate = blockWorker();
    m_task.enqueue(note("a"), "test");
    m_task.enqueue(note("b"), "test");
    ASSERT_TRUE(m_task.stop());
    // Queued behind the stop but ahead of the stop completion: still runs.
    m_task.enqueue(note("c"), "test");
    // Releasing the worker lets a and b run while RUNNING, then the stop, then c while STOPPING,
    // then the stop completion.
    pGate->open();
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_EQ((std::vector<std::string>{"onSvcEntry", "a@RUNNING", "b@RUNNING", "handleMOCallStop", "c@STOPPING",
                                        "onStopCompleted", "onSvcExit"}),
              m_task.recorded());
}

// The gate holds the worker so that a is queued ahead of the kill and b and c behind it.
TEST_F(TaskThreadBaseTest, KillDeletesTheWorkBehindItUncalled) {
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    std::shared_ptr<Gate> pGate = blockWorker();
    m_task.enqueue(note("a"), "test");
    ASSERT_TRUE(m_task.kill());
    m_task.enqueue(note("b"), "test");
    m_task.enqueue(note("c"), "test");
    pGate->open();
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, m_task.getTaskState());
    EXPECT_EQ((std::vector<std::string>{"onSvcEntry", "a@RUNNING", "handleMOCallKill", "onSvcExit"}),
              m_task.recorded());
    // b and c are the two messages deleted uncalled.
    EXPECT_TRUE(m_capture.hasExact(kLogger, "deleted 2 message(s) left in the queue", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "ManageableTaskImplBase::handleMOCallKill : activation queue is not empty",
                                   DEBUG_LOG_LEVEL));
}

// The stop hook skips the base handling, so the stop is left unfinished and the task must be
// completed by stopCompleted.
TEST_F(TaskThreadBaseTest, UnfinishedStopKeepsTheTaskStoppingUntilStopCompleted) {
    m_task.m_bCompleteStop = false;
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    ASSERT_TRUE(m_task.stop());
    ASSERT_TRUE(eventually([this] { return m_task.getTaskState() == Task::STOPPING_STATE; }));
    // A STOPPING task refuses a start.
    EXPECT_FALSE(m_task.start());
    // Work still runs while STOPPING.
    m_task.enqueue(note("late"), "test");
    ASSERT_TRUE(m_task.stopCompleted());
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_EQ((std::vector<std::string>{"onSvcEntry", "handleMOCallStop", "late@STOPPING", "onStopCompleted",
                                        "onSvcExit"}),
              m_task.recorded());
}

// The failing object goes through handleMOCallFailure, which the test expects to log exactly once,
// and the loop still serves the next object.
TEST_F(TaskThreadBaseTest, MethodObjectFailureIsLoggedAndTheLoopGoesOn) {
    ASSERT_TRUE(m_task.start());
    m_task.enqueue(new Run_MO([] { return MOCALL_FAILURE; }), "test");
    m_task.enqueue(note("after"), "test");
    ASSERT_TRUE(m_task.stop());
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Method object failure", ERROR_LOG_LEVEL));
    EXPECT_EQ(1u, m_capture.count(kLogger, "Method object failure"));
    const std::vector<std::string> vRecord = m_task.recorded();
    EXPECT_NE(vRecord.end(), std::find(vRecord.begin(), vRecord.end(), "after@RUNNING"));
}

// Both workers take the 50 objects from one queue in any split; the exit chain then leaves a
// single onSvcExit.
TEST_F(TaskThreadBaseTest, TwoWorkersServeTheQueueAndLeaveTogether) {
    LoopTask task("Pair", m_reactor.get(), 2);
    ASSERT_TRUE(task.start());
    ASSERT_TRUE(task.waitForStart(ACE_Time_Value(5)));
    EXPECT_EQ(2u, task.threadCount());
    std::atomic<int> iRan{0};
    for (int i = 0; i < 50; ++i) task.enqueue(new Run_MO([&iRan] { ++iRan; return MOCALL_SUCCESS; }), "test");
    ASSERT_TRUE(task.stop());
    ASSERT_TRUE(task.waitUntilDone());
    EXPECT_EQ(0u, task.threadCount());
    EXPECT_EQ(50, iRan.load());
    EXPECT_EQ(Task::STOPPED_STATE, task.getTaskState());
    const std::vector<std::string> vRecord = task.recorded();
    EXPECT_EQ(1, std::count(vRecord.begin(), vRecord.end(), "onSvcExit"));
}

// A running task refuses configure and keeps its old configuration; once stopped, it accepts one.
TEST_F(TaskThreadBaseTest, ConfigureOnlyWhileStopped) {
    TSHandle<ROConfiguration> hOld = m_task.getConfiguration();
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    EXPECT_FALSE(m_task.configure(TSHandle<ROConfiguration>()));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "failed to configure Foo because it is not in the STOPPED state",
                                   ERROR_LOG_LEVEL));
    EXPECT_EQ(hOld.get(), m_task.getConfiguration().get());
    ASSERT_TRUE(m_task.stop());
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_TRUE(m_task.configure(hOld));
}

// Called from the task's own worker, waitUntilDone returns false rather than waiting for itself;
// iResult starts at -1 so the test can tell when the call has run.
TEST_F(TaskThreadBaseTest, WaitUntilDoneOnOwnWorkerIsRefused) {
    ASSERT_TRUE(m_task.start());
    std::atomic<int> iResult{-1};
    m_task.enqueue(new Run_MO([this, &iResult] {
                       iResult = m_task.waitUntilDone() ? 1 : 0;
                       return MOCALL_SUCCESS;
                   }),
                   "test");
    ASSERT_TRUE(eventually([&iResult] { return iResult >= 0; }));
    EXPECT_EQ(0, iResult.load());
    ASSERT_TRUE(m_task.stop());
    ASSERT_TRUE(m_task.waitUntilDone());
}

// A timer client that records where it runs.
struct TimerLog {
    // Incremented for each expiry delivered to WorkerClient.
    std::atomic<int> iExpiries{0};
    std::atomic<int> iCancelled{0};
    // Starts true and is cleared by any expiry delivered off the thread in slot 0.
    std::atomic<bool> bOnWorker{true};
};

class WorkerClient : public TimeoutProcessor {
public:
    WorkerClient(TimerLog& in_log, LoopTask& in_task) : m_log(in_log), m_task(in_task) {}
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
        const Fallible<ACE_thread_t> worker = m_task.getThreadT(0);
        // An invalid slot also counts as off the worker, so an expiry arriving after the worker
        // left clears the flag.
        if (!worker.isValid() || !ACE_OS::thr_equal(worker.value(), ACE_Thread::self())) m_log.bOnWorker = false;
        ++m_log.iExpiries;
        return true;
    }
    bool onTimeoutCancelled(const TimeoutData*) override {
        ++m_log.iCancelled;
        return true;
    }

private:
    TimerLog& m_log;
    LoopTask& m_task;
};

TEST_F(TaskThreadBaseTest, StopWaitsForTimerCancellationsToBeConfirmed) {
    TimerLog log;
    std::atomic<long> timerId{-1};
    ASSERT_TRUE(m_task.start());
    m_task.enqueue(new Run_MO([&] {
                       // Scheduled from the worker itself, due at once and repeating every 2 ms;
                       // the test then waits for at least five expiries.
                       timerId = m_task.scheduleTimer(new WorkerClient(log, m_task), nullptr, ACE_Time_Value::zero,
                                                      ACE_Time_Value(0, 2000), 0);
                       return MOCALL_SUCCESS;
                   }),
                   "test");
    ASSERT_TRUE(eventually([&log] { return log.iExpiries >= 5; }));
    // The task's own stop handling cancels its timer.
    m_task.m_onStopCompleted = [&] { m_task.cancelTimer(timerId, nullptr); };
    // The cancel made in onStopCompleted leaves one cancellation unconfirmed, so the worker waits
    // for its confirmation; by the time waitUntilDone returns, onTimeoutCancelled has run once.
    ASSERT_TRUE(m_task.stop());
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_EQ(1, log.iCancelled.load());
    EXPECT_TRUE(log.bOnWorker);
    // Seeded with 9 so the check proves getTimerStatus wrote both outputs.
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    m_task.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled + uiUnconfirmed);
}

TEST_F(TaskThreadBaseTest, StopKillExitWithoutDeadlinesIsAPlainStop) {
    ASSERT_TRUE(m_task.start());
    // Both deadlines are max_time, so only the stop itself takes effect and no exit timeout is
    // logged.
    ASSERT_TRUE(m_task.stopKillExit(ACE_Time_Value::max_time, ACE_Time_Value::max_time));
    ASSERT_TRUE(m_task.waitUntilDone());
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    m_task.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled + uiUnconfirmed);
    EXPECT_EQ(0u, m_capture.count(kLogger, "timeout to exit the process"));
}

TEST_F(TaskThreadBaseTest, StopThatDoesNotCompleteIsEscalatedToAKill) {
    m_task.m_bCompleteStop = false;
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    // The stop never completes, so the 50 ms deadline escalates to a kill; the second argument,
    // ACE_Time_Value(0, 2500000), normalizes to 2.5 s and is logged as 2500ms.
    ASSERT_TRUE(m_task.stopKillExit(ACE_Time_Value(0, 50000), ACE_Time_Value(0, 2500000)));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "ManageableTaskImplBase::stopKillExit : scheduled a 2500ms timeout to exit "
                                            "the process",
                                   DEBUG_LOG_LEVEL));
    ASSERT_TRUE(m_task.waitUntilDone());
    EXPECT_TRUE(m_capture.hasExact(kLogger, "failed to stop task Foo. Killing", ERROR_LOG_LEVEL));
    const std::vector<std::string> vRecord = m_task.recorded();
    EXPECT_NE(vRecord.end(), std::find(vRecord.begin(), vRecord.end(), "handleMOCallKill"));
    // The exit deadline is still pending: give it up.  The stopped task
    // refuses the confirmations, which complete on the reactor thread.
    m_task.cancelStopKillExitTimers();
    EXPECT_TRUE(eventually([this] {
        unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
        m_task.getTimerStatus(uiUncancelled, uiUnconfirmed);
        return uiUncancelled + uiUnconfirmed == 0;
    }));
    // Nothing is left behind in the message queue once the escalation timers are gone.
    EXPECT_EQ(0u, m_task.getMessageQueue().message_count());
}

TEST_F(TaskThreadBaseTest, StopCompletedInTimeCancelsTheEscalationTimers) {
    // Cancelling the escalation timers inside the stop completion means neither the 30 s nor the
    // 60 s deadline can fire.
    m_task.m_onStopCompleted = [this] { m_task.cancelStopKillExitTimers(); };
    ASSERT_TRUE(m_task.start());
    ASSERT_TRUE(m_task.waitForStart(ACE_Time_Value(5)));
    ASSERT_TRUE(m_task.stopKillExit(ACE_Time_Value(30), ACE_Time_Value(60)));
    ASSERT_TRUE(m_task.waitUntilDone());
    unsigned long uiUncancelled = 9, uiUnconfirmed = 9;
    m_task.getTimerStatus(uiUncancelled, uiUnconfirmed);
    EXPECT_EQ(0u, uiUncancelled + uiUnconfirmed);
    // No kill was logged.
    EXPECT_EQ(0u, m_capture.count(kLogger, "Killing"));
}

// The timer is first due after 200 ms and the task is killed and destroyed before that, so the
// table still holds the entry at destruction.
TEST_F(TaskThreadBaseTest, TaskDestroyedWithALiveTimerIsNoLongerReached) {
    TimerLog log;
    {
        LoopTask task("Leaky", m_reactor.get());
        ASSERT_TRUE(task.start());
        std::atomic<bool> bScheduled{false};
        task.enqueue(new Run_MO([&] {
                         task.scheduleTimer(new WorkerClient(log, task), nullptr, ACE_Time_Value(0, 200000),
                                            ACE_Time_Value(0, 1000), 0);
                         bScheduled = true;
                         return MOCALL_SUCCESS;
                     }),
                     "test");
        ASSERT_TRUE(eventually([&bScheduled] { return bScheduled.load(); }));
        ASSERT_TRUE(task.kill());
        ASSERT_TRUE(task.waitUntilDone());
    }
    // The forgotten timer is reported, and the reactor, still running,
    // never reaches the destroyed task when the timer comes due.
    EXPECT_TRUE(
        m_capture.contains("voxmantle.thread.TaskWithTimersImpl", "Assertion failed (m_timerDataHash.empty())"));
    // Sleeps 300 ms, past the 200 ms first expiry, to show the reactor never delivers to the
    // destroyed task.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0, log.iExpiries.load());
}

TEST(TaskThreadBaseDeathTest, KillDeadlinePassedEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The first deadline is left unbounded and the second is 100 ms; the child has to end with
    // code 1 from that deadline, because reaching std::exit(0) after 10 s would fail the
    // expectation.
    EXPECT_EXIT(
        {
            ReactorThread reactor;
            LoopTask task("Stuck", reactor.get());
            task.m_bCompleteStop = false;
            task.start();
            task.waitForStart(ACE_Time_Value(5));
            // The stop never completes; the task still serves its timers.
            task.stopKillExit(ACE_Time_Value::max_time, ACE_Time_Value(0, 100000));
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
