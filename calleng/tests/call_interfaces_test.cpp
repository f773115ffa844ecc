// The call interfaces' defaults and the stock legs: the no-op leg, the
// rejecting outgoing leg and the rejecting incoming-side interface (who is
// told what, who is deleted when), and the signalling events.
#include <telvaro/CallInterfaces.h>

#include <callengines/SimCallEngines.h>
#include <pstn/IsdnConnectionFailureType.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

using namespace Telvaro;
using Telvaro::Sim::SimInCallLeg;
using Telvaro::Sim::SimJournal;

namespace {

// Records what the outgoing side hears, and its own deletion.
class RecordingOut : public CallOutInterface {
public:
    // Holds the journal by reference. The journal must outlive this object, since the destructor
    // writes to it.
    explicit RecordingOut(SimJournal& io_journal) : m_journal(io_journal) {}
    ~RecordingOut() override { m_journal.add("out deleted"); }
    bool redirectionRequested(const RedirectionInfo&) override { return note("redirection"); }
    bool inviteProceeding() override { return note("proceeding"); }
    bool inviteAccepted(RingType) override { return note("accepted"); }
    bool inviteAcceptedAlerting(RingType) override { return note("alerting"); }
    // Writes the failure code, and the detail's text when a detail is attached. For example, code
    // 3 with an ISDN cause 21 gives "rejected 3 Q.931 cause 21".
    bool inviteRejected(ConnectionFailureType in_failure) override {
        std::ostringstream text;
        text << "rejected " << in_failure;
        if (in_failure.getFailureImpl()) text << " " << *in_failure.getFailureImpl();
        return note(text.str());
    }
    bool remoteConnected(Call::ConnectionType) override { return note("connected"); }
    bool remoteConnectionFailed(ConnectionFailureType) override { return note("failed"); }
    bool transfer(const CallLegInfo&) override { return note("transfer"); }
    bool remoteHungUp() override { return note("hungup"); }
    bool mediaAvailable() override { return note("media"); }
    bool mediaBegining() override { return note("begin"); }
    bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("info"); }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("other"); }

private:
    // Every event is journalled and reported as handled.
    bool note(const std::string& in_str) {
        m_journal.add(in_str);
        return true;
    }
    SimJournal& m_journal;
};

// A leg that overrides nothing it need not.
class BareLeg : public CallLeg {
public:
    // Only these are overridden, so transfer, hangup and the engine name below come from CallLeg's
    // defaults.
    bool inviteAccepted(RingType) override { return true; }
    bool inviteAcceptedAlerting(RingType) override { return true; }
    bool inviteRejected(ConnectionFailureType) override { return true; }
    bool remoteConnected(Call::ConnectionType) override { return true; }
    bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
    bool remoteTransferAccepted(RingType) override { return true; }
    bool mediaAvailable() override { return true; }
    bool mediaBegining() override { return true; }
    bool sendInfoMsg(const std::vector<Parameter>&) override { return true; }
};

class NoOpWithAlerting : public NoOpCallLegImpl {
public:
    explicit NoOpWithAlerting(const char* in_sz) : NoOpCallLegImpl(in_sz) {}
    bool inviteAcceptedAlerting(RingType) override { return true; }
};

// CallLeg's defaults refuse transfers and hangup and give a placeholder name. NoOpCallLegImpl
// accepts each of them.
TEST(CallLegDefaultsTest, TransferAndNameDefaults) {
    BareLeg bare;
    EXPECT_FALSE(bare.transferAccepted(eLOCAL_RING));
    EXPECT_FALSE(bare.transferFailure(ConnectionFailureType(BUSY_CONN_FAILURE)));
    EXPECT_FALSE(bare.transferSuccess());
    EXPECT_FALSE(bare.hangup());
    EXPECT_STREQ("??? EngineName ???", bare.getEngineName());

    // The buffer is changed after construction, yet the name still reads "engine", so the leg
    // keeps its own copy of the name.
    char szName[] = "engine";
    NoOpWithAlerting noop(szName);
    szName[0] = 'X';
    EXPECT_STREQ("engine", noop.getEngineName());
    EXPECT_TRUE(noop.transferAccepted(eLOCAL_RING));
    EXPECT_TRUE(noop.transferFailure(ConnectionFailureType()));
    EXPECT_TRUE(noop.transferSuccess());
    EXPECT_TRUE(noop.hangup());
    EXPECT_TRUE(noop.sendInfoMsg({}));
}

TEST(RejectInviteOutCallLegTest, InviteRejectsOnceThenForgetsTheInterface) {
    Telvaro::Test::LogCapture capture;
    SimJournal journal;
    {
        // The leg takes the interface made with new; its deletion shows in the journal.
        RejectInviteOutCallLegImpl leg("sim", ConnectionFailureType(BUSY_CONN_FAILURE), new RecordingOut(journal));
        EXPECT_TRUE(leg.invite(CallInfoImpl()));
        // The first invite reports the busy failure, written as code 1, to the interface and then
        // deletes the interface at once.
        EXPECT_EQ((std::vector<std::string>{"rejected 1", "out deleted"}), journal.entries());
        // Nothing is left to reach.
        EXPECT_FALSE(leg.invite(CallInfoImpl()));
        // hangup still returns true with no interface left.
        EXPECT_TRUE(leg.hangup());
        EXPECT_STREQ("sim", leg.getEngineName());
    }
    // Leaving the scope adds no third entry, so the interface is not deleted a second time.
    EXPECT_EQ(2u, journal.entries().size());
    // Never invited: the interface goes with the leg.
    journal.clear();
    { RejectInviteOutCallLegImpl leg("sim", ConnectionFailureType(REJECT_CONN_FAILURE), new RecordingOut(journal)); }
    // When no invite ever came, the interface is deleted with the leg.
    EXPECT_EQ((std::vector<std::string>{"out deleted"}), journal.entries());
    // None of these paths log an assertion.
    EXPECT_EQ(0u, capture.count("", "Assertion failed"));
}

// Each case calls one answer that only an incoming leg gets and names the assertion text it must
// log. The last text, with its double space and other class name, is matched as the code writes
// it.
TEST(RejectInviteOutCallLegTest, AnswersOfAnIncomingLegAreRefused) {
    Telvaro::Test::LogCapture capture;
    SimJournal journal;
    RejectInviteOutCallLegImpl leg("sim", ConnectionFailureType(BUSY_CONN_FAILURE), new RecordingOut(journal));
    const struct {
        std::function<bool()> fn;
        const char* szAssertion;
    } kCases[] = {
        {[&] { return leg.inviteAccepted(eLOCAL_RING); }, "Not implemented : OutCallLeg::inviteAccepted"},
        {[&] { return leg.inviteAcceptedAlerting(eLOCAL_RING); }, "Not implemented : OutCallLeg::inviteAcceptedAlerting"},
        {[&] { return leg.inviteRejected(ConnectionFailureType()); }, "Not implemented : OutCallLeg::inviteRejected"},
        {[&] { return leg.remoteConnected(Call::PVD_CONNECT); }, "Not implemented : OutCallLeg::remoteConnected"},
        {[&] { return leg.remoteConnectionFailed(ConnectionFailureType()); },
         "Not implemented : OutCallLeg::remoteConnectionFailed"},
        {[&] { return leg.remoteTransferAccepted(eLOCAL_RING); },
         "Not implemented :  RejectInviteOutCallLegImpl::remoteTransferAccepted"},
    };
    for (const auto& c : kCases) {
        capture.clear();
        // Each answer returns false and logs its own assertion.
        EXPECT_FALSE(c.fn()) << c.szAssertion;
        EXPECT_TRUE(capture.contains("", std::string("Assertion failed (") + c.szAssertion + ")")) << c.szAssertion;
    }
    // No refused answer reaches the interface.
    EXPECT_TRUE(journal.entries().empty());

    capture.clear();
    { RejectInviteOutCallLegImpl none("sim", ConnectionFailureType(BUSY_CONN_FAILURE), nullptr); }
    // A null interface is reported by the constructor. Here only the log is checked.
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_pNewCallOutInterface != 0)"));
}

TEST(RejectInviteCallInInterfaceTest, RejectsTheLegWithACopyOfTheFailure) {
    Telvaro::Test::LogCapture capture;
    SimJournal journal;
    {
        // A busy failure carrying an ISDN detail with cause 17.
        ConnectionFailureType failure(BUSY_CONN_FAILURE, new ::PSTN::ISDN::IsdnConnectionFailureType(
                                                             static_cast<Telvaro::PSTN::ISDN::Q931CauseValue>(17)));
        RejectInviteCallInInterface in(failure, new SimInCallLeg(journal, "in"));
        // Clearing the detail on the local failure after construction leaves the interface's copy
        // alone.
        failure.setFailureImpl(nullptr);
        // remoteHungUp before any invite returns true and touches the leg not at all; the journal
        // below holds only the invite's two entries.
        EXPECT_TRUE(in.remoteHungUp());
        // The invite rejects the leg with code 1 and deletes the leg right after.
        EXPECT_TRUE(in.invite(CallLegInfoImpl()));
        EXPECT_EQ((std::vector<std::string>{"in inviteRejected 1", "in deleted"}), journal.entries());
        // With the leg gone, a second invite returns false. transfer is refused with the
        // OutCallLeg assertion.
        EXPECT_FALSE(in.invite(CallLegInfoImpl()));
        EXPECT_FALSE(in.transfer(CallLegInfoImpl()));
        EXPECT_TRUE(capture.contains("", "Assertion failed (Not implemented : OutCallLeg::transfer)"));
    }
    // The scope's end does not delete the leg a second time.
    EXPECT_EQ(2u, journal.entries().size());
    journal.clear();
    { RejectInviteCallInInterface in(ConnectionFailureType(BUSY_CONN_FAILURE), new SimInCallLeg(journal, "in")); }
    // A leg never invited is deleted with the interface.
    EXPECT_EQ((std::vector<std::string>{"in deleted"}), journal.entries());
}

// The detail travels with the rejection.
TEST(RejectInviteCallInInterfaceTest, DetailReachesTheRejectedSide) {
    SimJournal journal;
    RejectInviteOutCallLegImpl leg(
        "sim",
        ConnectionFailureType(REJECT_CONN_FAILURE,
                              new ::PSTN::ISDN::IsdnConnectionFailureType(static_cast<Telvaro::PSTN::ISDN::Q931CauseValue>(21))),
        new RecordingOut(journal));
    EXPECT_TRUE(leg.invite(CallInfoImpl()));
    // The reject code 3 is followed by the text of the ISDN detail.
    EXPECT_EQ(1u, journal.count("rejected 3 Q.931 cause 21")) << journal.dump();
}

TEST(SignalingEventTest, TextsAndClones) {
    EXPECT_STREQ("ENH_ANSWERING_MACHINE_DETECTION",
                 Call::OtherSignalingEvent::getTypeString(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION));
    EXPECT_STREQ("???", Call::OtherSignalingEvent::getTypeString(static_cast<Call::OtherSignalingEvent::EventType>(0)));

    // An event with no details writes only its type name, and its clone also has no details.
    Call::EnhancedAMDEvent bare(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION, nullptr);
    std::ostringstream bareText;
    bare.write(bareText);
    EXPECT_EQ("ENH_ANSWERING_MACHINE_DETECTION", bareText.str());
    std::unique_ptr<Cloneable> pBareClone(bare.clone());
    EXPECT_EQ(nullptr, dynamic_cast<Call::EnhancedAMDEvent&>(*pBareClone).getDetails());

    // The event is handed the raw vector; the test never frees it.
    std::vector<Parameter>* pDetails = new std::vector<Parameter>;
    Parameter p;
    // The same cursor goes to both calls, so the value is read from where the name ended and the
    // parameter holds result with value Machine.
    const char* szCursor = "result=Machine";
    ASSERT_TRUE(p.initNameFromText(szCursor));
    p.initValueFromText(szCursor, ParameterValue::STRING_TYPE);
    pDetails->push_back(p);
    std::unique_ptr<Call::EnhancedAMDEvent> pEvent(
        new Call::EnhancedAMDEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION, pDetails));
    std::unique_ptr<Cloneable> pClone(pEvent->clone());
    // The original event is deleted before the clone is written, so the clone must hold its own
    // details.
    pEvent.reset();
    std::ostringstream text;
    dynamic_cast<Call::EnhancedAMDEvent&>(*pClone).write(text);
    // The type name comes first, then ", Info message content: ", then each parameter with a
    // leading space, hence the two spaces.
    EXPECT_EQ("ENH_ANSWERING_MACHINE_DETECTION, Info message content:  result=Machine", text.str());
}

} // namespace
