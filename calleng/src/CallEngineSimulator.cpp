// The call-engine simulator: an ordered task manager over a master and a
// slave test simulator, the glue factory of master mode and the wiring of
// incoming legs to slave tests.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/CallEngineSimulator.h>
#include <telvaro/MethodObject.h>

#include <callengines/OuterCallEngines.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.CallEngineSimulator")

namespace Telvaro {

namespace {

// Run by a test simulator's thread: asks the call-engine simulator to stop.
class Exit_MO : public MethodObject {
public:
    explicit Exit_MO(CallEngineSimulator* in_pSimulator) : m_pSimulator(in_pSimulator) {}
    int call() override { return m_pSimulator->stop() ? MOCALL_SUCCESS : MOCALL_FAILURE; }

private:
    CallEngineSimulator* m_pSimulator;
};

} // namespace

const Logger& callEngineSimulatorLogger() { return *fileScopeLogger(); }

// --- MyGlueFactory ----------------------------------------------------------------------------

TestInstructionSink* MyGlueFactory::newTestGlue(TestEventSink* in_pEventSink, const char* in_szTestName) {
    MyOutTestGlue* const pGlue = new MyOutTestGlue;
    TELVARO_ASSERT(pGlue != 0);
    MyCallOutInterface* const pInterface = new MyCallOutInterface(in_pEventSink);
    OutCallLeg* pLeg = nullptr;
    if (!m_pOutLegEngine.isNull()) {
        pLeg = m_pOutLegEngine->getOutCallLeg(pInterface, in_szTestName);
    } else {
        // No engine to take the interface: it goes now, with the sink.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "no out leg engine to create an out call leg for test " << in_szTestName);
        delete pInterface;
    }
    pGlue->setOutCallLeg(pLeg);
    return pGlue;
}

// --- CallEngineSimulator ----------------------------------------------------------------------

CallEngineSimulator::CallEngineSimulator()
    : m_hMasterSim(new TestSimulator),
      m_bMasterMode(false),
      m_hSlaveSim(new TestSimulator),
      m_bSlaveMode(false),
      m_hGlueFactory(),
      m_strSlaveScriptName("CONSOLE") {
    setTaskName("CallEngineSimulator");
    m_hMasterSim->setTaskName("CallEngineSimulator - Master");
    m_hSlaveSim->setTaskName("CallEngineSimulator - Slave");
}

CallEngineSimulator::~CallEngineSimulator() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallEngineSimulator::~CallEngineSimulator");
    if (getTaskState() != Task::STOPPED_STATE) {
        TELVARO_LOG_WARN(*fileScopeLogger(), "CallEngineSimulator destroyed while running: stopping it first");
        stop();
        waitUntilDone();
    }
    clearTasks();
    m_strSlaveScriptName.clear();
    m_hGlueFactory = CountedObjPtr<MyGlueFactory, ReferenceCount>();
    m_hSlaveSim = TestSimulatorPtr();
    m_hMasterSim = TestSimulatorPtr();
}

bool CallEngineSimulator::setMasterMode(const char* in_szConfigFile, LimitedObjPtr<OutLegEngine> in_pOutLegEngine) {
    m_hGlueFactory = CountedObjPtr<MyGlueFactory, ReferenceCount>(new MyGlueFactory(in_pOutLegEngine));
    m_bMasterMode = m_hMasterSim->setMasterMode(in_szConfigFile, m_hGlueFactory.get());
    return m_bMasterMode;
}

void CallEngineSimulator::setSlaveMode(const char* in_szScriptName, ACE_Time_Value in_inactivityTimeout) {
    m_strSlaveScriptName = in_szScriptName ? in_szScriptName : "";
    m_hSlaveSim->setSlaveMode(in_inactivityTimeout);
    m_bSlaveMode = true;
}

bool CallEngineSimulator::start() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallEngineSimulator::start");
    clearTasks();
    if (m_bSlaveMode) addTask(TaskManager::TaskPtr(m_hSlaveSim), m_hSlaveSim->getTaskName());
    if (m_bMasterMode) addTask(TaskManager::TaskPtr(m_hMasterSim), m_hMasterSim->getTaskName());
    return UserDefHandlerOrderTaskManager::start();
}

CallInInterface* CallEngineSimulator::getCall(InCallLeg* in_pNewInCallLeg, const char* in_szName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallEngineSimulator::getCall");
    if (!in_pNewInCallLeg) Assertion(false, "in_pNewInCallLeg != NULL", *fileScopeLogger(), __FILE__, __LINE__);
    TestInstructionSink* const pGlue = createNewInTestGlue(in_pNewInCallLeg, in_szName);
    TestEventSink* pEventSink = nullptr;
    // A simulator in slave mode takes the glue over even when it refuses
    // the test; otherwise it stays ours.
    const bool bSlave = m_hSlaveSim->getTestMode() == TestSimulator::SLAVE_MODE;
    if (!m_hSlaveSim->newSlaveTest(pGlue, m_strSlaveScriptName.c_str(), pEventSink, in_szName)) {
        delete pEventSink;
        if (!bSlave) delete pGlue;
        return nullptr;
    }
    return new MyCallInInterface(pEventSink);
}

TestInstructionSink* CallEngineSimulator::createNewInTestGlue(InCallLeg* in_pNewInCallLeg, const char*) {
    return new MyInTestGlue(in_pNewInCallLeg, this);
}

bool CallEngineSimulator::requestStopEngine() {
    // Through each test simulator's own queue: the stop reaches this
    // simulator after the instruction that asked for it is done.
    m_hMasterSim->post(new Exit_MO(this), "CallEngineSimulator::requestStopEngine");
    m_hSlaveSim->post(new Exit_MO(this), "CallEngineSimulator::requestStopEngine");
    return true;
}

} // namespace Telvaro
