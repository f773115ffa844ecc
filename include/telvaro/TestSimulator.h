// The test simulator: a task whose one thread runs many channel tests, each
// a script run through its own test state machine against the component
// under test.
//
// Master mode: a configuration file lists scripts ("<script> <instances>
// <runs>" a line); every instance is a channel test that runs its script
// the given number of times, each run against the test glue that the
// owner's MasterModeGlueFactory makes.  The simulator stops by itself when
// every channel test is done.
//
// Slave mode: the component calls newSlaveTest for each unit of work with
// its own instruction sink and gets an event sink back; the channel test
// runs once.  The simulator runs until stopped, or until no method object
// has reached it for the inactivity time-out.
//
//   TestSimulator sim;
//   sim.setMasterMode("tests.conf", &factory);   // or setSlaveMode(timeout)
//   sim.start(); ... sim.waitUntilDone();
//   sim.getStats().write(std::cout);
//
// The source and the component reach a channel test only through proxies
// (InstrSinkProxy, EventSinkProxy): each call becomes a method object that
// looks the channel test up by the proxy's identifier on the simulator's
// thread, so a proxy may outlive its run (later deliveries are dropped) and
// be destroyed on any thread.  Proxies must not outlive the simulator.
#ifndef TELVARO_TESTSIMULATOR_H
#define TELVARO_TESTSIMULATOR_H

#include <telvaro/Assertion.h>
#include <telvaro/IDGenerator.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/TaskObjectPool.h>
#include <telvaro/TaskObjectProxy.h>
#include <telvaro/TestInstructionSource.h>
#include <telvaro/TestSM.h>

#include <ace/Time_Value.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

class TestSimulator : public virtual ManageableTask, public StaticReactorTaskImpl {
public:
    enum TestMode { MASTER_MODE = 0, SLAVE_MODE = 1 };

    class ChannelTest;
    typedef CountedObjPtr<ChannelTest, ReferenceCount> ChannelTestPtr;
    typedef TaskObjectContainer<ChannelTest> ChannelTable;

    struct Stats {
        std::uint64_t m_uiPassed = 0;
        std::uint64_t m_uiFailed = 0;
        std::uint64_t m_uiError = 0;

        Stats& operator+=(const Stats& in_other);
        std::uint64_t total() const { return m_uiPassed + m_uiFailed + m_uiError; }
        // "passed = n", "failed = n", "error  = n", one a line.
        bool write(std::ostream& out) const;
        // The same as three records ("error = n" with one blank).
        void log(const Logger& in_logger, LogLevel in_level) const;
    };

    struct TestConfig {
        struct Entry {
            std::string m_strScript;
            std::uint64_t m_uiInstances;
            std::uint64_t m_uiRuns;
        };
        // False at the first line that is no entry (logged) or when no
        // entry was read.
        bool read(std::istream& in);
        std::vector<Entry> m_vEntries;
    };

    class MasterModeGlueFactory {
    public:
        virtual ~MasterModeGlueFactory() {}
        // The component's side of one master run; takes in_pEventSink over.
        // Null when no glue can be made: in_pEventSink stays the caller's.
        virtual TestInstructionSink* newTestGlue(TestEventSink* in_pEventSink, const char* in_szTestName) = 0;
    };

    class InactivityTimeoutProcessor : public TimeoutProcessor {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TestSimulator::InactivityTimeoutProcessor")
        explicit InactivityTimeoutProcessor(TestSimulator& in_sim) : m_sim(in_sim) {}
        bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;

    private:
        TestSimulator& m_sim;
    };

    class NewSlaveTest_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TestSimulator::NewSlaveTest_MO")
        NewSlaveTest_MO(TestSimulator& in_sim, unsigned long in_uiProxyId, TestInstructionSink* in_pSink,
                        const char* in_szScript, const char* in_szTestName);
        ~NewSlaveTest_MO() override;
        int call() override;

    private:
        TestSimulator& m_sim;
        unsigned long m_uiProxyId;
        TestInstructionSink* m_pSink;
        std::string m_strScript;
        std::string m_strTestName;
    };

    // Releases a proxy's entry on the simulator's thread (and, for
    // ReleaseObjectAndID_MO, gives its identifier back).
    class ReleaseObject_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TestSimulator::ReleaseObject_MO")
        ReleaseObject_MO(TestSimulator& in_sim, unsigned in_uiTable, unsigned long in_uiProxyId, bool in_bGiveIdBack)
            : m_sim(in_sim), m_uiTable(in_uiTable), m_uiProxyId(in_uiProxyId), m_bGiveIdBack(in_bGiveIdBack) {}
        int call() override;

    private:
        TestSimulator& m_sim;
        unsigned m_uiTable;
        unsigned long m_uiProxyId;
        bool m_bGiveIdBack;
    };

    // Runs a function on the simulator's thread (for owners and tests that
    // inspect the simulator's state there).
    class Call_MO : public MethodObject {
    public:
        explicit Call_MO(std::function<void()> in_fn) : m_fn(std::move(in_fn)) {}
        int call() override {
            m_fn();
            return MOCALL_SUCCESS;
        }

    private:
        std::function<void()> m_fn;
    };

    static constexpr unsigned kInstrSinkTable = 0;
    static constexpr unsigned kEventSinkTable = 1;

    TestSimulator();
    ~TestSimulator() override;

    // Stores the factory (not owned) and loads the configuration.
    bool setMasterMode(const char* in_szConfigFile, LimitedObjPtr<MasterModeGlueFactory> in_pFactory);
    bool loadConfig(const char* in_szConfigFile);
    // Zero: no inactivity time-out.
    void setSlaveMode(ACE_Time_Value in_inactivityTimeout);
    TestMode getTestMode() const { return m_testMode.load(); }

    // The seed of the generator behind random sleeps (drawn from the clock
    // at construction); logged at start so that a run can be repeated.
    void setRandomSeed(std::uint64_t in_uiSeed) { m_uiSeed = in_uiSeed; }
    std::uint64_t getRandomSeed() const { return m_uiSeed; }
    // The seed of one channel test's run, made from the simulator's seed,
    // the channel id and a per-channel run number.
    std::uint64_t runSeed(std::uint64_t in_uiChannel, std::uint64_t in_uiRun) const;

    // Creates the channel tests (master mode) and starts the thread.
    bool start() override;

    // Slave mode, any thread: queues a new channel test running
    // in_szScript against in_pSink; out_pEventSink is a new event sink
    // owned by the caller.  In slave mode in_pSink is taken over even when
    // the simulator refuses the work (false); in master mode (false, an
    // ERROR line) it stays the caller's.
    bool newSlaveTest(TestInstructionSink* in_pSink, const char* in_szScript, TestEventSink*& out_pEventSink,
                      const char* in_szTestName);

    // The totals so far (copied under a lock; final once the simulator
    // has stopped).
    Stats getStats() const;

    // --- For the channel tests, on the simulator's thread ---
    TestInstructionSink* newInstrSinkProxy(unsigned long in_uiChannelId, unsigned long& out_uiProxyId);
    TestEventSink* newEventSinkProxy(unsigned long in_uiChannelId, unsigned long& out_uiProxyId);
    void insertTest_i(ChannelTable& io_table, unsigned long in_uiProxyId, unsigned long in_uiChannelId);
    void blockInstrSinkProxy(unsigned long in_uiProxyId);
    void blockEventSinkProxy(unsigned long in_uiProxyId);
    void channelTestDone(unsigned long in_uiChannelId);
    MasterModeGlueFactory* getGlueFactory() const { return m_pGlueFactory.get(); }
    ChannelTable& getTable(unsigned in_uiTable);
    IDGenerator& getIDGenerator(unsigned in_uiTable);
    // The channel test in slot in_uiChannelId (null when none).
    ChannelTestPtr getChannelTest(unsigned long in_uiChannelId) const;
    // Queues a method object for the simulator's thread.  Every delivery,
    // whatever thread makes it, goes into one first-in first-out queue of
    // the simulator's own: so a test event reported on another thread
    // before one reported on the simulator's thread is also handled first.
    // One wake-up on the activation queue at a time serves what the queue
    // holds when it runs (and the queue is served after each method
    // object), so the channel tests can answer each other by the thousand,
    // more than the activation queue would take from its own consumer.
    // Another thread waits while s_uiMaxQueued deliveries are queued, at most
    // as long as an enqueue waits for room.  False (the object deleted)
    // when refused.
    bool post(ACE_Method_Request* in_pMO, const char* in_szName);
    static const std::size_t s_uiMaxQueued = 100000;
    bool isSimulatorThread() const;
    // A proxy delivery, a new slave test or a timer expiry of a channel
    // test: the inactivity period starts again.
    void noteActivity();
    std::uint64_t getNumActiveChannel() const { return m_uiNumActiveChannel; }
    std::size_t getChannelSlotCount() const { return m_vChannelTests.size(); }

    // "voxmantle.test.TestSimulator".
    static const Logger& getFileLogger();

protected:
    void onSvcEntry() override;
    void handleMOCallStop() override;
    void handleMOCallStopCompleted() override;
    void onSvcExit() override;
    void postMOCallProcessing(MOCallStatus in_status) override;

private:
    friend class InactivityTimeoutProcessor;
    friend class NewSlaveTest_MO;

    bool newSlaveTest_i(TestInstructionSink* in_pSink, unsigned long in_uiProxyId, const char* in_szScript,
                        const char* in_szTestName);
    void scheduleInactivityTimer(const ACE_Time_Value& in_delay);
    void cancelInactivityTimer();
    void onInactivityTimeout();
    void addStats(const Stats& in_stats);
    // Runs the delivery queue until it is empty.
    void drainQueue();
    // Deletes what is still queued (the loop has ended, or the simulator goes).
    void dropQueue();

    class Drain_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TestSimulator::Drain_MO")
        explicit Drain_MO(TestSimulator& in_sim) : m_sim(in_sim) {}
        int call() override {
            {
                std::lock_guard<std::mutex> lock(m_sim.m_queueMutex);
                m_sim.m_bDrainQueued = false;
            }
            m_sim.drainQueue();
            return MOCALL_SUCCESS;
        }

    private:
        TestSimulator& m_sim;
    };

    std::atomic<TestMode> m_testMode;
    TestConfig m_config;
    LimitedObjPtr<MasterModeGlueFactory> m_pGlueFactory;
    TaskObjectPool<ChannelTest, ChannelTest> m_pool;
    // The identifiers of both tables come from thread-safe generators:
    // proxies are made and destroyed on the component's threads too.
    TSStackIDGenerator m_idGenerators[2];
    std::vector<ChannelTestPtr> m_vChannelTests;
    std::uint64_t m_uiNumActiveChannel;
    std::uint64_t m_uiSlaveTestCount;
    ACE_Time_Value m_inactivityTimeout;
    Fallible<long> m_inactivityTimerId;
    // When a successful method object last ran: the inactivity timer
    // re-arms itself for the rest of the period instead of being cancelled
    // and armed again after every method object.
    ACE_Time_Value m_lastActivity;
    std::uint64_t m_uiSeed;
    // The delivery queue, whether a wake-up for the simulator's own
    // deliveries is queued, and the thread the loop runs on.
    std::deque<ACE_Method_Request*> m_queue;
    std::mutex m_queueMutex;
    // Signalled when deliveries leave the queue (for producers waiting for
    // room) and when the queue is dropped.
    std::condition_variable m_queueRoom;
    bool m_bDrainQueued;
    std::atomic<bool> m_bInLoop;
    std::atomic<ACE_thread_t> m_svcThread;
    Stats m_stats;
    mutable std::mutex m_statsMutex;
};

class TestSimulator::ChannelTest : public virtual TestInstructionSink,
                                   public virtual TestEventSink,
                                   public virtual Task,
                                   public virtual TimeoutProcessor {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TestSimulator::ChannelTest")

    ChannelTest();
    ~ChannelTest() override;

    void initializeMaster(unsigned long in_uiChannelId, const char* in_szScript, unsigned long in_uiRuns,
                          LimitedObjPtr<TestSimulator> in_pSim);
    void initializeSlave(TestInstructionSink* in_pSink, unsigned long in_uiEventSinkProxyId,
                         unsigned long in_uiChannelId, const char* in_szScript, LimitedObjPtr<TestSimulator> in_pSim,
                         const char* in_szTestName);

    // Starts the next run; false when none is left or it cannot start.
    bool start() override;
    // Ends the current run from outside (counted); detaches it.
    bool stop() override;
    bool kill() override { return stop(); }
    bool waitUntilDone() override;

    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
    bool onTimeoutCancelled(const TimeoutData*) override { return true; }

    bool eatInstruction(const TestInstruction& in_instruction) override;
    bool invalidInstruction(const char* in_szText) override;
    bool endInstruction() override;
    bool eatEvent(const std::string& in_strEvent) override;
    bool endEvent() override;

    bool processEvent(const TestSMEvent& in_event);
    bool incrementTestStats();
    bool detach();
    void clear();

    bool isInFinalState() const { return m_sm.isInFinalState(); }
    bool isSlave() const { return m_bSlave; }
    const Stats& getStats() const { return m_stats; }
    const std::string& getTestName() const { return m_strTestName; }
    unsigned long getChannelId() const { return m_uiChannelId; }
    const TestSM& getStateMachine() const { return m_sm; }
    // The key from which the simulator's seed makes each run's seed.
    void setSeedKey(std::uint64_t in_uiKey) { m_uiSeedKey = in_uiKey; }
    // Marks the proxy of that table as gone (its release reached us).
    void forgetProxy(unsigned in_uiTable, unsigned long in_uiProxyId);

private:
    bool startRun_i();
    // The machine has reached a final state: count the run, then start the
    // next one or report the channel test done.
    bool finishRuns();

    bool m_bSlave;
    unsigned long m_uiChannelId;
    std::string m_strScriptName;
    unsigned long m_uiRunsLeft;
    std::uint64_t m_uiRunNumber;
    std::uint64_t m_uiSeedKey;
    LimitedObjPtr<TestSimulator> m_pSim;
    Stats m_stats;
    TestSM m_sm;
    TestInstructionSource* m_pInstrSrc;
    TestInstructionSink* m_pTestGlue;
    std::string m_strTestName;
    Fallible<unsigned long> m_instrSinkProxyID;
    Fallible<unsigned long> m_eventSinkProxyID;
    TestRandom m_random;
};

// The instruction sink handed to a channel test's source.
class InstrSinkProxy : public virtual TestInstructionSink, public TaskObjectProxy<TestSimulator::ChannelTest> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("InstrSinkProxy")

    InstrSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                   TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                   unsigned long in_uiChannelId);
    ~InstrSinkProxy() override;

    bool eatInstruction(const TestInstruction& in_instruction) override;
    bool invalidInstruction(const char* in_szText) override;
    bool endInstruction() override;

private:
    TestSimulator& m_sim;
};

// The event sink through which the component reports a channel test's
// test events.
class EventSinkProxy : public virtual TestEventSink, public TaskObjectProxy<TestSimulator::ChannelTest> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EventSinkProxy")

    // Master form: registers the channel test at once (simulator's thread).
    EventSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                   TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                   unsigned long in_uiChannelId);
    // Slave form (any thread): queues the new slave test.
    EventSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                   TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                   TestInstructionSink* in_pSink, const char* in_szScript, const char* in_szTestName);
    ~EventSinkProxy() override;

    bool eatEvent(const std::string& in_strEvent) override;
    bool endEvent() override;
    bool isQueued() const { return m_bQueued; }

private:
    TestSimulator& m_sim;
    bool m_bMaster;
    bool m_bQueued;
};

} // namespace Telvaro

#endif
