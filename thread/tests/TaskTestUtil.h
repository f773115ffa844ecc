// Fixtures shared by the task framework tests: polling for a condition, a
// reactor running on its own thread, a reactor whose notifications can be
// made to fail, recording method objects, timer clients and task
// observers, and a timer table whose activation queue the test thread
// serves by hand.
#ifndef TELVARO_THREAD_TESTS_TASKTESTUTIL_H
#define TELVARO_THREAD_TESTS_TASKTESTUTIL_H

#include <telvaro/ActivationQueue.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/MethodObject.h>
#include <telvaro/SharedAlarmHolders.h>
#include <telvaro/Task.h>
#include <telvaro/TaskWithTimersImpl.h>

#include <gtest/gtest.h>

#include <ace/OS_NS_sys_time.h>
#include <ace/Reactor.h>
#include <ace/TP_Reactor.h>
#include <ace/Thread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Test {

// While it lives, the shared alarms (task overload, queue 90 %-full and
// full) settle in in_settle; 0 clears them as soon as their last holder
// lets go, for tests that look at the states at once.
class AlarmSettleTime {
public:
    explicit AlarmSettleTime(std::chrono::milliseconds in_settle) : m_saved(SharedAlarmHolders::getSettleTime()) {
        SharedAlarmHolders::setSettleTime(in_settle);
    }
    ~AlarmSettleTime() { SharedAlarmHolders::setSettleTime(m_saved); }
    AlarmSettleTime(const AlarmSettleTime&) = delete;
    AlarmSettleTime& operator=(const AlarmSettleTime&) = delete;

private:
    std::chrono::milliseconds m_saved;
};

// Polls in_pred every 2 ms until it holds or in_iMs have passed; the last
// look is taken after the deadline, so a late success still counts.
inline bool eventually(const std::function<bool()>& in_pred, int in_iMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (!in_pred()) {
        if (std::chrono::steady_clock::now() > deadline) return in_pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline ACE_Time_Value ms(long in_lMs) { return ACE_Time_Value(in_lMs / 1000, (in_lMs % 1000) * 1000); }

// Starts in_task and waits until it runs.
template <class T>
void startAndWait(T& in_task) {
    ASSERT_TRUE(in_task.start());
    ASSERT_TRUE(eventually([&] { return in_task.getTaskState() == Task::RUNNING_STATE; }));
}

// Stops in_task, waits until it is done and checks that it stopped.
template <class T>
void stopAndWait(T& in_task) {
    ASSERT_TRUE(in_task.stop());
    ASSERT_TRUE(in_task.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, in_task.getTaskState());
}

// A reactor (a TP reactor unless another implementation is given) whose
// event loop runs on its own thread until stop() or destruction.
class ReactorThread {
public:
    explicit ReactorThread(ACE_Reactor_Impl* in_pImpl = new ACE_TP_Reactor) : m_reactor(in_pImpl, true) {
        m_thread = std::thread([this] {
            m_reactor.owner(ACE_Thread::self());
            m_id = std::this_thread::get_id();
            m_bRunning = true;
            m_reactor.run_reactor_event_loop();
        });
        eventually([this] { return m_bRunning.load(); });
    }
    ~ReactorThread() { stop(); }
    ReactorThread(const ReactorThread&) = delete;
    ReactorThread& operator=(const ReactorThread&) = delete;

    void stop() {
        if (!m_thread.joinable()) return;
        m_reactor.end_reactor_event_loop();
        m_thread.join();
    }
    ACE_Reactor* get() { return &m_reactor; }
    std::thread::id id() const { return m_id; }

private:
    ACE_Reactor m_reactor;
    std::thread m_thread;
    std::thread::id m_id;
    std::atomic<bool> m_bRunning{false};
};

// A reactor whose notifications can be made to fail, as with a broken
// notification pipe.
class FailingNotifyReactor : public ACE_TP_Reactor {
public:
    int notify(ACE_Event_Handler* in_pHandler, ACE_Reactor_Mask in_mask, ACE_Time_Value* in_pTimeout) override {
        if (m_bFail) {
            errno = EPIPE;
            return -1;
        }
        return ACE_TP_Reactor::notify(in_pHandler, in_mask, in_pTimeout);
    }
    std::atomic<bool> m_bFail{false};
};

// Records what ran, and on which thread.
struct RunJournal {
    void add(int in_iId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vIds.push_back(in_iId);
        m_vThreads.push_back(ACE_Thread::self());
    }
    std::vector<int> ids() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vIds;
    }
    std::vector<ACE_thread_t> threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vThreads;
    }
    mutable std::mutex m_mutex;
    std::vector<int> m_vIds;
    std::vector<ACE_thread_t> m_vThreads;
};

// A method object running any function; its result is the call's status.
class FunctionMO : public MethodObject {
public:
    explicit FunctionMO(std::function<int()> in_fn) : m_fn(std::move(in_fn)) {}
    int call() override { return m_fn(); }

private:
    std::function<int()> m_fn;
};

// A timer client noting its expiries in a journal and counting the
// confirmed cancellations (when given a counter).
class TimerClient : public TimeoutProcessor {
public:
    TimerClient(RunJournal& in_journal, int in_iId, std::atomic<int>* in_pCancelled = nullptr)
        : m_journal(in_journal), m_iId(in_iId), m_pCancelled(in_pCancelled) {}
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
        m_journal.add(m_iId);
        return true;
    }
    bool onTimeoutCancelled(const TimeoutData*) override {
        if (m_pCancelled) ++*m_pCancelled;
        return true;
    }

private:
    RunJournal& m_journal;
    int m_iId;
    std::atomic<int>* m_pCancelled;
};

// Records the state strings a task reports to its observer.
class StateJournal : public TaskObserver {
public:
    void newTaskState(const char*, Task::State in_state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vStates.push_back(Task::getStateString(in_state));
    }
    void readyForWork(const char*) override {}
    void notReadyForWork(const char*, const char*) override {}
    std::vector<std::string> states() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vStates;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vStates;
};

// A bare timer table whose activation queue the test thread drains by
// hand, so the test decides exactly when queued expiries and confirmations
// run.  The reactor carrying the timers belongs to the caller.
class TimerTableOwner : public MessageQueueOwner, public TaskWithTimersImpl {
public:
    explicit TimerTableOwner(ACE_Reactor* in_pReactor, const char* in_szQueueName = "TimerOwner")
        : m_pReactor(in_pReactor), m_owner(ACE_Thread::self()), m_queue(*this), m_aq(&m_queue) {
        m_queue.setQueueName(in_szQueueName);
        m_queue.activate();
    }
    ~TimerTableOwner() override {
        m_queue.deactivate();
        drainAll();
    }

    ActivationQueue& getActivationQueue() override { return m_aq; }
    bool enqueue(ACE_Method_Request* in_pMO, const char* in_szName) override {
        return Task::enqueue(m_aq, in_pMO, in_szName);
    }
    ACE_Reactor* getTimerReactor() override { return m_pReactor; }
    void allTimerCancelConfirmed() override { ++m_iAllConfirmed; }

    Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const override {
        return in_uiIndex == 0 ? Fallible<ACE_thread_t>(m_owner) : Fallible<ACE_thread_t>();
    }
    bool isReadyForWork() const override { return true; }
    void readyForWork() override {}
    void notReadyForWork(const char*) override {}

    // Runs the queued method objects for in_lMs (or until in_pred holds).
    void serve(long in_lMs, const std::function<bool()>& in_pred = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_lMs);
        while (std::chrono::steady_clock::now() < end) {
            if (in_pred && in_pred()) return;
            runOne(5);
        }
    }
    bool serveUntil(const std::function<bool()>& in_pred) {
        serve(5000, in_pred);
        return in_pred();
    }
    // One method object, waiting up to in_lMs for it; its status or -1.
    int runOne(long in_lMs) {
        ACE_Time_Value deadline = ACE_OS::gettimeofday() + ms(in_lMs);
        ACE_Method_Request* pMO = m_aq.dequeue(&deadline);
        if (!pMO) return -1;
        const int iStatus = pMO->call();
        delete pMO;
        m_vStatuses.push_back(iStatus);
        return iStatus;
    }
    void drainAll() {
        while (m_queue.message_count() > 0) runOne(0);
    }
    size_t queued() { return m_queue.message_count(); }
    MessageQueue& queue() { return m_queue; }

    std::atomic<int> m_iAllConfirmed{0};
    std::vector<int> m_vStatuses;

private:
    ACE_Reactor* m_pReactor;
    ACE_thread_t m_owner;
    MessageQueue m_queue;
    ActivationQueue m_aq;
};

}  // namespace Test
}  // namespace Telvaro

#endif
