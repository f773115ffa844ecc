// The call-engine simulator: a call engine driven by test scripts instead
// of call logic, so that an engine that places or receives call legs can be
// exercised by the scripted test framework.
//
// It is an ordered task manager over two test simulators:
// - master mode: the master test simulator runs the channel tests of a
//   configuration file; each gets an out-glue whose outgoing leg comes from
//   the given out-leg engine, and the script drives it ("invite F N
//   [recording] [tcp]", "hangup", "transferAccepted", "transferFailure",
//   "transferSuccess", "sendInfoMsg");
// - slave mode: every incoming leg handed to getCall starts one slave test
//   (script "CONSOLE" unless set otherwise) whose in-glue drives the leg
//   ("inviteAccepted", "inviteRejected", "remoteConnected",
//   "remoteConnFailed", "hangup", "sendInfoMsg", "exit").
// The legs' call-interface events come back to the scripts as test events
// ("invite", "inviteAccepted", "remoteHungUp", ...; see getEvent).
//
//   CallEngineSimulator sim;
//   sim.setSlaveMode("answer.script", ACE_Time_Value::zero);
//   sim.start(); sim.waitForStart(timeout);
//   CallInInterface* pIn = sim.getCall(pLeg, "call-1");   // pLeg taken over
//   pIn->invite(legInfo); ... delete pIn;                  // ends the events
//   sim.stop(); sim.waitUntilDone();
#ifndef TELVARO_CALLENGINESIMULATOR_H
#define TELVARO_CALLENGINESIMULATOR_H

#include <telvaro/CallInterfaces.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/TestInstructionSource.h>
#include <telvaro/TestSimulator.h>
#include <telvaro/UserDefHandlerOrderTaskManager.h>

#include <ace/Time_Value.h>

#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {

class CallEngineSimulator;

// The test-event texts, indexed by eventType.
enum eventType {
    eREMOTE_HUNG_UP = 0,
    eREMOTE_CONN_FAILED = 1,
    eREMOTE_CONNECTED = 2,
    eTRANSFER = 3,
    eINVITE_REJECTED = 4,
    eINVITE_ACCEPTED = 5,
    eINVITE_ACCEPTED_ALERTING = 6,
    eINVITE_PROCEEDING = 7,
    eINVITE = 8,
    eRECEIVED_INFO_MSG = 9,
    eOTHER_SIGNALING_EVENT = 10
};
constexpr int kNumEventTypes = 11;
// "remoteHungUp", "remoteConnFailed", ...; "???" outside the table.
const char* getEvent(eventType in_eType);

// The INFO message both glues send with "sendInfoMsg":
// "Post-AMD-Event"="Tone", "body"="Info message".
std::vector<Parameter> getSimulatorInfoMessage();

// Drives one incoming leg (slave mode).  Owns the leg.
class MyInTestGlue : public virtual TestInstructionSink {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MyInTestGlue")

    MyInTestGlue(InCallLeg* in_pLeg, CallEngineSimulator* in_pSimulator);
    ~MyInTestGlue() override;

    bool eatInstruction(const TestInstruction& in_instruction) override;
    bool invalidInstruction(const char*) override { return true; }
    bool endInstruction() override { return true; }
    // A text that is no command.
    virtual bool processCustomInstruction(std::istringstream&) { return true; }

private:
    MyInTestGlue(const MyInTestGlue&) = delete;
    MyInTestGlue& operator=(const MyInTestGlue&) = delete;
    CountedBuiltInPtr<InCallLeg, ReferenceCount> m_hInCallLeg;
    CallEngineSimulator* m_pSimulator;
};

// Drives one outgoing leg (master mode).  Owns the leg, which may be none.
class MyOutTestGlue : public virtual TestInstructionSink {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MyOutTestGlue")

    MyOutTestGlue() : m_pOutCallLeg(nullptr) {}
    ~MyOutTestGlue() override;

    // Takes in_pLeg over (null: no leg); a leg held before is deleted.
    void setOutCallLeg(OutCallLeg* in_pLeg);
    bool hasOutCallLeg() const { return m_pOutCallLeg != nullptr; }

    bool eatInstruction(const TestInstruction& in_instruction) override;
    bool invalidInstruction(const char*) override { return true; }
    bool endInstruction() override { return true; }
    virtual bool processInviteArg(std::string, std::istringstream&) { return true; }
    virtual bool processCustomInstruction(std::istringstream&) { return true; }

private:
    MyOutTestGlue(const MyOutTestGlue&) = delete;
    MyOutTestGlue& operator=(const MyOutTestGlue&) = delete;
    bool invite(const std::string& in_strText);
    // False, with an ERROR naming the command, when no leg is held.
    bool checkLeg(const char* in_szCommand) const;
    OutCallLeg* m_pOutCallLeg;
};

// The incoming leg's events, as test events of its slave test.  Owns the
// slave test's event sink; deleting it ends the test's events.
class MyCallInInterface : public virtual CallInInterface {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MyCallInInterface")

    explicit MyCallInInterface(TestEventSink* in_pEventSink);
    ~MyCallInInterface() override;

    bool invite(const CallLegInfo& in_legInfo) override;
    bool transfer(const CallLegInfo& in_legInfo) override;
    bool remoteHungUp() override;
    bool mediaAvailable() override;
    bool mediaBegining() override;
    bool receivedInfoMsg(const std::vector<Parameter>& in_message) override;
    bool otherSignalingEvent(const Call::OtherSignalingEvent& in_event) override;

private:
    MyCallInInterface(const MyCallInInterface&) = delete;
    MyCallInInterface& operator=(const MyCallInInterface&) = delete;
    void send(eventType in_eType);
    TestEventSink* m_pEventSink;
};

// The outgoing leg's events, as test events of its master test.
class MyCallOutInterface : public CallOutInterface {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MyCallOutInterface")

    explicit MyCallOutInterface(TestEventSink* in_pEventSink);
    ~MyCallOutInterface() override;

    bool redirectionRequested(const RedirectionInfo& in_info) override;
    bool inviteProceeding() override;
    bool inviteAccepted(RingType in_eRing) override;
    bool inviteAcceptedAlerting(RingType in_eRing) override;
    bool inviteRejected(ConnectionFailureType in_failure) override;
    bool remoteConnected(Call::ConnectionType in_eType) override;
    bool remoteConnectionFailed(ConnectionFailureType in_failure) override;
    bool transfer(const CallLegInfo& in_legInfo) override;
    bool remoteHungUp() override;
    bool mediaAvailable() override;
    bool mediaBegining() override;
    bool receivedInfoMsg(const std::vector<Parameter>& in_message) override;
    bool otherSignalingEvent(const Call::OtherSignalingEvent& in_event) override;

private:
    MyCallOutInterface(const MyCallOutInterface&) = delete;
    MyCallOutInterface& operator=(const MyCallOutInterface&) = delete;
    void send(eventType in_eType);
    CountedBuiltInPtr<TestEventSink, ReferenceCount> m_hEventSink;
};

// Makes the out-glue of each master channel test, with a leg of the
// out-leg engine.
class MyGlueFactory : public TestSimulator::MasterModeGlueFactory {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MyGlueFactory")

    explicit MyGlueFactory(LimitedObjPtr<OutLegEngine> in_pOutLegEngine) : m_pOutLegEngine(in_pOutLegEngine) {}
    ~MyGlueFactory() override {}
    TestInstructionSink* newTestGlue(TestEventSink* in_pEventSink, const char* in_szTestName) override;

private:
    LimitedObjPtr<OutLegEngine> m_pOutLegEngine;
};

class CallEngineSimulator : public virtual CallEngine, public UserDefHandlerOrderTaskManager {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallEngineSimulator")

    typedef CountedObjPtr<TestSimulator, TSReferenceCount> TestSimulatorPtr;

    CallEngineSimulator();
    // Stops and joins a simulator that still runs (a running manager must
    // not lose its memory under its threads).
    ~CallEngineSimulator() override;

    // Loads the configuration file into the master test simulator, with a
    // new glue factory over the engine (not owned).  True when accepted.
    virtual bool setMasterMode(const char* in_szConfigFile, LimitedObjPtr<OutLegEngine> in_pOutLegEngine);
    // Every slave test runs in_szScriptName ("CONSOLE": standard input).
    void setSlaveMode(const char* in_szScriptName, ACE_Time_Value in_inactivityTimeout);

    // Starts the test simulators of the modes set: slave first, master
    // second.
    bool start() override;
    // A new slave test for the leg (taken over in every case).  Null when
    // the slave test simulator refuses it; the in-glue made for it, and the
    // leg with it, are then released.
    CallInInterface* getCall(InCallLeg* in_pNewInCallLeg, const char* in_szName) override;
    virtual TestInstructionSink* createNewInTestGlue(InCallLeg* in_pNewInCallLeg, const char* in_szName);
    // Asks the simulator to stop, through both test simulators' threads.
    bool requestStopEngine();

    void readyForWork(const char*) override {}
    void notReadyForWork(const char*, const char*) override {}
    using ManageableTaskImplBase::notReadyForWork;
    using ManageableTaskImplBase::readyForWork;

    TestSimulator& getMasterTestSimulator() { return *m_hMasterSim; }
    TestSimulator& getSlaveTestSimulator() { return *m_hSlaveSim; }
    bool isMasterMode() const { return m_bMasterMode; }
    bool isSlaveMode() const { return m_bSlaveMode; }

private:
    CallEngineSimulator(const CallEngineSimulator&) = delete;
    CallEngineSimulator& operator=(const CallEngineSimulator&) = delete;

    TestSimulatorPtr m_hMasterSim;
    bool m_bMasterMode;
    TestSimulatorPtr m_hSlaveSim;
    bool m_bSlaveMode;
    CountedObjPtr<MyGlueFactory, ReferenceCount> m_hGlueFactory;
    std::string m_strSlaveScriptName;
};

} // namespace Telvaro

#endif
