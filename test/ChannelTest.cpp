// Channel tests (one script run after the other through a test state
// machine, on the simulator's thread) and the sink proxies through which
// the instruction source and the component reach them.
#include <telvaro/RegularInFileStream.h>
#include <telvaro/StringUtil.h>
#include <telvaro/TestSimulator.h>

#include <fstream>
#include <memory>

// Runs a channel's test script, once or several times, by turning instructions and component
// events into events for a test state machine (m_sm) on the simulator's thread. The instruction
// source and the test glue never call a ChannelTest directly. They call InstrSinkProxy or
// EventSinkProxy, which post a small method object to the simulator. That object later calls the
// matching ChannelTest method, which wraps its input as a state machine event and passes it to
// processEvent. When the machine reaches a final state, finishRuns counts the result, detaches the
// source, glue and proxies, and then either starts the next run or tells the simulator the channel
// is done. initializeMaster or initializeSlave must come before start.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TestSimulator")

namespace Telvaro {

namespace {

// A script name equal to this text selects the console source (standard input with a prompt)
// instead of a script file.
const char* const kConsoleScript = "CONSOLE";

// Each method object below holds one sink call's arguments until the simulator runs call_i on the
// ChannelTest that the proxy reaches, mapping its bool answer to a call status.
typedef TaskObjectProxy<TestSimulator::ChannelTest> ChannelTestProxy;

class EatInstruction_MO : public ChannelTestProxy::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EatInstruction_MO")
    EatInstruction_MO(const ChannelTestProxy& in_proxy, const TestInstruction& in_instruction)
        : ChannelTestProxy::MethodObject(in_proxy), m_pInstruction(in_instruction.clone()) {}
    // The instruction is cloned in the constructor because the source deletes its own instruction
    // as soon as eatInstruction returns, which is long before this call runs.
    MOCallStatus call_i(ChannelTestProxy::ObjPtr in_pTest) override {
        TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EatInstruction_MO::call_i");
        return in_pTest->eatInstruction(*m_pInstruction) ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }

private:
    // Owned clone, freed together with the method object.
    std::unique_ptr<TestInstruction> m_pInstruction;
};

class InvalidInstruction_MO : public ChannelTestProxy::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("InvalidInstruction_MO")
    InvalidInstruction_MO(const ChannelTestProxy& in_proxy, const char* in_szText)
        : ChannelTestProxy::MethodObject(in_proxy), m_strText(in_szText ? in_szText : "") {}
    MOCallStatus call_i(ChannelTestProxy::ObjPtr in_pTest) override {
        return in_pTest->invalidInstruction(m_strText.c_str()) ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }

private:
    std::string m_strText;
};

class EndInstruction_MO : public ChannelTestProxy::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndInstruction_MO")
    explicit EndInstruction_MO(const ChannelTestProxy& in_proxy) : ChannelTestProxy::MethodObject(in_proxy) {}
    MOCallStatus call_i(ChannelTestProxy::ObjPtr in_pTest) override {
        return in_pTest->endInstruction() ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }
};

class EatEvent_MO : public ChannelTestProxy::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EatEvent_MO")
    EatEvent_MO(const ChannelTestProxy& in_proxy, const std::string& in_strEvent)
        : ChannelTestProxy::MethodObject(in_proxy), m_strEvent(in_strEvent) {}
    MOCallStatus call_i(ChannelTestProxy::ObjPtr in_pTest) override {
        TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EatEvent_MO::call_i");
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "EatEvent_MO::call_i " << m_strEvent);
        return in_pTest->eatEvent(m_strEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }

private:
    std::string m_strEvent;
};

class EndEvent_MO : public ChannelTestProxy::MethodObject {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndEvent_MO")
    explicit EndEvent_MO(const ChannelTestProxy& in_proxy) : ChannelTestProxy::MethodObject(in_proxy) {}
    MOCallStatus call_i(ChannelTestProxy::ObjPtr in_pTest) override {
        return in_pTest->endEvent() ? MOCALL_SUCCESS : MOCALL_FAILURE;
    }
};

} // namespace

// --- ChannelTest ------------------------------------------------------------------------------

TestSimulator::ChannelTest::ChannelTest()
    : m_bSlave(false),
      m_uiChannelId(0),
      m_strScriptName(),
      m_uiRunsLeft(0),
      m_uiRunNumber(0),
      m_uiSeedKey(0),
      m_pSim(),
      m_stats(),
      m_sm(),
      m_pInstrSrc(nullptr),
      m_pTestGlue(nullptr),
      m_strTestName(),
      m_instrSinkProxyID(),
      m_eventSinkProxyID(),
      m_random() {
    // The source and the glue stay null until startRun_i creates or receives them, and the proxy
    // identifiers stay invalid until then.
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::ChannelTest");
}

TestSimulator::ChannelTest::~ChannelTest() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::~ChannelTest");
    // clear detaches the source, glue and proxies, so none of them outlives the test.
    clear();
}

// Master mode: in_uiRuns runs, each with its own event sink proxy and its own glue from the
// simulator's factory. The channel identifier is the seed key, so runSeed gives each channel its
// own seed for each run number.
void TestSimulator::ChannelTest::initializeMaster(unsigned long in_uiChannelId, const char* in_szScript,
                                                  unsigned long in_uiRuns, LimitedObjPtr<TestSimulator> in_pSim) {
    clear();
    m_uiChannelId = in_uiChannelId;
    m_bSlave = false;
    m_strScriptName = in_szScript ? in_szScript : "";
    m_uiRunsLeft = in_uiRuns;
    m_pSim = in_pSim;
    m_strTestName.clear();
    m_uiSeedKey = in_uiChannelId;
}

// Slave mode: one run only. The glue (in_pSink) and the event sink proxy identifier come from the
// caller instead of being made in startRun_i. The test name is the caller's name with "-slave"
// appended.
void TestSimulator::ChannelTest::initializeSlave(TestInstructionSink* in_pSink, unsigned long in_uiEventSinkProxyId,
                                                 unsigned long in_uiChannelId, const char* in_szScript,
                                                 LimitedObjPtr<TestSimulator> in_pSim, const char* in_szTestName) {
    clear();
    m_uiChannelId = in_uiChannelId;
    m_bSlave = true;
    m_strScriptName = in_szScript ? in_szScript : "";
    m_uiRunsLeft = 1;
    m_pSim = in_pSim;
    m_pTestGlue = in_pSink;
    m_strTestName = std::string(in_szTestName ? in_szTestName : "") + "-slave";
    m_eventSinkProxyID = in_uiEventSinkProxyId;
}

bool TestSimulator::ChannelTest::start() {
    // Returns false only when the first run cannot be set up. A run that is final at once is
    // counted right away through finishRuns.
    if (!startRun_i()) return false;
    // A run can end at once (the source refused the first request).
    if (m_sm.isInFinalState()) finishRuns();
    return true;
}

// Sets up one run: it spends one of m_uiRunsLeft, makes an instruction sink proxy and a source,
// and, in master mode, makes an event sink proxy and glue; then it initializes the state machine.
// For example, with in_uiRuns 3 the runs are numbered 1, 2 and 3, and m_uiRunsLeft goes 2, 1, 0.
bool TestSimulator::ChannelTest::startRun_i() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::start");
    if (m_uiRunsLeft == 0 || m_pSim.isNull()) return false;
    --m_uiRunsLeft;
    ++m_uiRunNumber;

    unsigned long uiProxyId = 0;
    TestInstructionSink* pProxy = m_pSim->newInstrSinkProxy(m_uiChannelId, uiProxyId);
    // A valid identifier here means the previous run was never detached. The fresh proxy is then
    // blocked and deleted instead of replacing the old one.
    if (m_instrSinkProxyID.isValid()) {
        Assertion(false, "!m_instrSinkProxyID.valid()", *fileScopeLogger(), "TestSimulator", __LINE__);
        m_pSim->blockInstrSinkProxy(uiProxyId);
        delete pProxy;
        return false;
    }
    m_instrSinkProxyID = uiProxyId;
    TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : allocated a TestInstructionSink");

    // The seed depends on both the key and the run number, so for example run 2 of channel 5 is
    // seeded from runSeed(5, 2).
    m_random.seed(m_pSim->runSeed(m_uiSeedKey, m_uiRunNumber));
    if (m_strScriptName == kConsoleScript) {
        TELVARO_LOG_TRACE(*fileScopeLogger(), "Creating a ConsoleTestInstrSource");
        ConsoleTestInstrSource* pConsole = new ConsoleTestInstrSource(true);
        pConsole->setRandom(&m_random);
        m_pInstrSrc = pConsole;
        TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : allocated a ConsoleTestInstrSource");
    } else {
        BufferedIStreamTestInstrSource* pBuffered = new BufferedIStreamTestInstrSource();
        TELVARO_LOG_TRACE(*fileScopeLogger(),
                          "TestSimulator::ChannelTest::start : allocated a BufferedIStreamTestInstrSource");
        pBuffered->setRandom(&m_random);
        // A regular file only: a FIFO would block and a device never end.
        RegularInFileStream script(m_strScriptName.c_str());
        // On a load failure the proxy identifier is blocked and cleared before the proxy is
        // deleted, leaving the test as it was before this run except for the spent run count.
        if (!script.is_open() || !pBuffered->load(script)) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load " << m_strScriptName << script.refusalSuffix());
            delete pBuffered;
            m_pSim->blockInstrSinkProxy(uiProxyId);
            m_instrSinkProxyID.invalidate();
            delete pProxy;
            return false;
        }
        m_pInstrSrc = pBuffered;
    }
    // From here the source owns pProxy: it deletes the proxy when the sink is replaced or when the
    // source itself is destroyed.
    m_pInstrSrc->setInstructionSink(pProxy);

    TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : starting the InstructionSource");
    // On failure the source and proxy stay attached until the next detach frees them.
    if (!m_pInstrSrc->start()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to start instruction source");
        return false;
    }
    TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : started the InstructionSource");

    // Only a master makes its own event sink proxy; a slave already received its identifier in
    // initializeSlave.
    if (!m_bSlave) {
        unsigned long uiEventProxyId = 0;
        TestEventSink* pEventSink = m_pSim->newEventSinkProxy(m_uiChannelId, uiEventProxyId);
        if (m_eventSinkProxyID.isValid()) {
            Assertion(false, "!m_eventSinkProxyID.valid()", *fileScopeLogger(), "TestSimulator", __LINE__);
            m_pSim->blockEventSinkProxy(uiEventProxyId);
            delete pEventSink;
            return false;
        }
        m_eventSinkProxyID = uiEventProxyId;
        TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : allocated an EventSink");
        // A fresh UUID per run keeps every master run's test name distinct.
        m_strTestName = static_cast<std::string>(UUID()) + "-master";
        MasterModeGlueFactory* pFactory = m_pSim->getGlueFactory();
        // The glue receives pEventSink. When there is no factory or no glue, nothing owns the
        // event sink, so it is deleted here.
        m_pTestGlue = pFactory ? pFactory->newTestGlue(pEventSink, m_strTestName.c_str()) : nullptr;
        if (!m_pTestGlue) delete pEventSink;
        else TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : got a test glue from the factory");
    }
    if (!m_pTestGlue) {
        // Nothing to run the script against: the run cannot start.
        Assertion(false, "m_pTestGlue != 0", *fileScopeLogger(), "TestSimulator", __LINE__);
        return false;
    }
    // The simulator schedules the timers and this test processes the timeouts, so expired timers
    // come back through processTimeout.
    m_sm.initialize(m_pInstrSrc, m_pTestGlue, static_cast<TimerScheduler*>(m_pSim.get()),
                    static_cast<TimeoutProcessor*>(this), m_strTestName.c_str());
    TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : initialized the TestSM");
    TELVARO_LOG_TRACE(*fileScopeLogger(), "TestSimulator::ChannelTest::start : TestSM is in the initial state");
    return true;
}

// Loops because a newly started run can already be final (its source refused the first request),
// and such a run must be counted and detached before the next one starts. Returns true once a run
// is waiting for events or every run is done.
bool TestSimulator::ChannelTest::finishRuns() {
    for (;;) {
        detach();
        // A result that cannot be counted stops the loop without calling channelTestDone.
        if (!incrementTestStats()) return false;
        if (m_uiRunsLeft == 0) {
            m_pSim->channelTestDone(m_uiChannelId);
            return true;
        }
        if (!startRun_i()) {
            // The next run cannot start: it counts as an error and the
            // channel test ends here rather than stay active for ever.
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to start run " << m_uiRunNumber << " of " << m_strScriptName
                                                                        << ", ending the channel test");
            detach();
            ++m_stats.m_uiError;
            m_uiRunsLeft = 0;
            m_pSim->channelTestDone(m_uiChannelId);
            return false;
        }
        // A run in progress waits for its events; processEvent calls back here when it ends.
        if (!m_sm.isInFinalState()) return true;
    }
}

bool TestSimulator::ChannelTest::processEvent(const TestSMEvent& in_event) {
    // Events that arrive after the final state, such as posts still queued from the last run, are
    // ignored and reported as handled.
    if (m_sm.isInFinalState()) return true;
    if (!m_pSim.isNull()) m_pSim->noteActivity();
    if (!m_sm.processEvent(in_event)) return false;
    // A false answer from the state machine is returned as it is; only reaching the final state
    // goes on to finishRuns.
    if (m_sm.isInFinalState()) return finishRuns();
    return true;
}

// Adds the finished run's result to one of the passed, failed or error counters. It refuses, and
// counts nothing, when the machine is not final or its result is none of those three.
bool TestSimulator::ChannelTest::incrementTestStats() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ChannelTest::incrementTestStats");
    if (!m_sm.isInFinalState()) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "TestSM is not in a final state. Test Stats not updated");
        return false;
    }
    switch (m_sm.getResult()) {
    case TestSM::RESULT_SUCCESS: ++m_stats.m_uiPassed; return true;
    case TestSM::RESULT_FAILURE: ++m_stats.m_uiFailed; return true;
    case TestSM::RESULT_ERROR: ++m_stats.m_uiError; return true;
    default: break;
    }
    TELVARO_LOG_ERROR(*fileScopeLogger(), "unexpected test result");
    return false;
}

// When a run is in progress, stop forces it to end, counts its result, drops any remaining runs
// and reports the channel done. Otherwise it only detaches.
bool TestSimulator::ChannelTest::stop() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::stop");
    if (!m_sm.isInFinalState() && !m_pSim.isNull()) {
        m_sm.stop();
        const bool bCounted = incrementTestStats();
        Assertion(bCounted, "incrementTestStats()", *fileScopeLogger(), "TestSimulator", __LINE__);
        m_uiRunsLeft = 0;
        const bool bResult = detach();
        m_pSim->channelTestDone(m_uiChannelId);
        return bResult;
    }
    return detach();
}

// The proxies are blocked first, so posts still queued for them no longer reach this test.
// Deleting the source then also deletes its instruction sink proxy. The glue is told the
// instructions have ended before it is deleted. Each pointer is nulled before its delete, so a
// call that reaches this test during the deletion finds nothing attached.
bool TestSimulator::ChannelTest::detach() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ChannelTest::detach");
    if (!m_pSim.isNull()) {
        if (m_instrSinkProxyID.isValid()) m_pSim->blockInstrSinkProxy(m_instrSinkProxyID.value());
        if (m_eventSinkProxyID.isValid()) m_pSim->blockEventSinkProxy(m_eventSinkProxyID.value());
    }
    m_instrSinkProxyID.invalidate();
    m_eventSinkProxyID.invalidate();
    if (m_pInstrSrc) {
        TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::stop : deleting m_pInstrSrc");
        TestInstructionSource* pSrc = m_pInstrSrc;
        m_pInstrSrc = nullptr;
        delete pSrc;
    }
    if (m_pTestGlue) {
        TestInstructionSink* pGlue = m_pTestGlue;
        m_pTestGlue = nullptr;
        pGlue->endInstruction();
        delete pGlue;
    }
    return true;
}

void TestSimulator::ChannelTest::clear() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::clear");
    detach();
    waitUntilDone();
    m_uiChannelId = 0;
    m_strScriptName.clear();
    m_uiRunsLeft = 0;
    m_uiRunNumber = 0;
    m_pSim = nullptr;
    m_stats = Stats();
    // Resetting the machine means it no longer reports the previous run's final state.
    m_sm.reset();
}

bool TestSimulator::ChannelTest::waitUntilDone() { return m_pInstrSrc ? m_pInstrSrc->waitUntilDone() : true; }

// The simulator calls this when it drops a proxy identifier. Only a matching identifier is
// cleared. For example, a late release of proxy 7 leaves the current run's proxy 9 in place.
void TestSimulator::ChannelTest::forgetProxy(unsigned in_uiTable, unsigned long in_uiProxyId) {
    Fallible<unsigned long>& id = in_uiTable == kInstrSinkTable ? m_instrSinkProxyID : m_eventSinkProxyID;
    if (id.isValid() && id.value() == in_uiProxyId) id.invalidate();
}

bool TestSimulator::ChannelTest::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    // Each sink entry below only wraps its input in the matching state machine event; processEvent
    // does the rest.
    return processEvent(TestSMTimeoutEvent(in_now, in_pData));
}

bool TestSimulator::ChannelTest::eatInstruction(const TestInstruction& in_instruction) {
    return processEvent(TestSMInstrEvent(in_instruction));
}

bool TestSimulator::ChannelTest::invalidInstruction(const char* in_szText) {
    return processEvent(TestSMInvalidInstrEvent(in_szText));
}

bool TestSimulator::ChannelTest::endInstruction() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::endInstruction");
    return processEvent(TestSMEndInstrEvent());
}

bool TestSimulator::ChannelTest::eatEvent(const std::string& in_strEvent) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestSimulator::ChannelTest::eatEvent");
    return processEvent(TestSMTestEvent(in_strEvent));
}

bool TestSimulator::ChannelTest::endEvent() { return processEvent(TestSMEndTestEvent()); }

// --- InstrSinkProxy ---------------------------------------------------------------------------

InstrSinkProxy::InstrSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                               TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                               unsigned long in_uiChannelId)
    : TaskObjectProxy<TestSimulator::ChannelTest>(in_generator, in_queue, in_table), m_sim(in_sim) {
    // Registers this channel's test in the table under the proxy's own object identifier, so the
    // method objects posted through this proxy reach that test.
    m_sim.insertTest_i(in_table, getObjectID(), in_uiChannelId);
}

InstrSinkProxy::~InstrSinkProxy() {
    // The release is posted rather than done here, so it runs on the simulator's thread after any
    // calls already queued through this proxy.
    m_sim.post(
                  new TestSimulator::ReleaseObject_MO(m_sim, TestSimulator::kInstrSinkTable, getObjectID(), true),
                  "InstrSinkProxy::~InstrSinkProxy");
}

bool InstrSinkProxy::eatInstruction(const TestInstruction& in_instruction) {
    // Returns whether the call was queued, not what the test answered.
    return m_sim.post(new EatInstruction_MO(*this, in_instruction),
                         "InstrSinkProxy::eatInstruction");
}

bool InstrSinkProxy::invalidInstruction(const char* in_szText) {
    return m_sim.post(new InvalidInstruction_MO(*this, in_szText),
                         "InstrSinkProxy::invalidInstruction");
}

bool InstrSinkProxy::endInstruction() {
    return m_sim.post(new EndInstruction_MO(*this), "InstrSinkProxy::endInstruction");
}

// --- EventSinkProxy ---------------------------------------------------------------------------

EventSinkProxy::EventSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                               TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                               unsigned long in_uiChannelId)
    : TaskObjectProxy<TestSimulator::ChannelTest>(in_generator, in_queue, in_table),
      m_sim(in_sim),
      m_bMaster(true),
      m_bQueued(true) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EventSinkProxy::EventSinkProxy(MASTER)");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "EventSinkProxy : proxyID = " << getObjectID());
    // A master proxy registers its channel's test at once, so m_bQueued starts as true.
    m_sim.insertTest_i(in_table, getObjectID(), in_uiChannelId);
}

EventSinkProxy::EventSinkProxy(IDGenerator& in_generator, ACE_Activation_Queue& in_queue,
                               TaskObjectContainer<TestSimulator::ChannelTest>& in_table, TestSimulator& in_sim,
                               TestInstructionSink* in_pSink, const char* in_szScript, const char* in_szTestName)
    : TaskObjectProxy<TestSimulator::ChannelTest>(in_generator, in_queue, in_table),
      m_sim(in_sim),
      m_bMaster(false),
      m_bQueued(false) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EventSinkProxy::EventSinkProxy(SLAVE)");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "EventSinkProxy : proxyID = " << getObjectID());
    // A slave proxy does not register directly. It queues NewSlaveTest_MO, which creates the slave
    // test under this proxy's identifier, and m_bQueued records whether that post succeeded.
    m_bQueued = m_sim.post(
        new TestSimulator::NewSlaveTest_MO(m_sim, getObjectID(), in_pSink, in_szScript, in_szTestName),
        "EventSinkProxy::EventSinkProxy");
}

EventSinkProxy::~EventSinkProxy() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "~EventSinkProxy");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "~EventSinkProxy : proxyID = " << getObjectID());
    // A master's release passes true and leaves the identifier to the proxy base, as
    // InstrSinkProxy does. A slave passes false and gives the identifier back itself below.
    if (m_bMaster) {
        m_sim.post(
                      new TestSimulator::ReleaseObject_MO(m_sim, TestSimulator::kEventSinkTable, getObjectID(), true),
                      "EventSinkProxy::~EventSinkProxy");
        return;
    }
    // The release is queued before the identifier is given back, so a new
    // slave test that gets the same identifier is registered after it.
    m_sim.post(
                  new TestSimulator::ReleaseObject_MO(m_sim, TestSimulator::kEventSinkTable, getObjectID(), false),
                  "TaskObjectProxy<T>::proxyDestruction");
    proxyDestruction();
}

bool EventSinkProxy::eatEvent(const std::string& in_strEvent) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EventSinkProxy::eatEvent");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "EventSinkProxy::eatEvent proxyID = " << getObjectID());
    // Returns whether the event was queued, not whether the test accepted it.
    return m_sim.post(new EatEvent_MO(*this, in_strEvent), "EventSinkProxy::eatEvent");
}

bool EventSinkProxy::endEvent() {
    return m_sim.post(new EndEvent_MO(*this), "EventSinkProxy::endEvent");
}

} // namespace Telvaro
