// The simulator's glue on its own (no simulator threads): which script
// lines are commands of each glue, what each does to the leg and returns,
// the invite command's parameters, and the test events of both call
// interfaces.
#include <telvaro/CallEngineSimulator.h>

#include <callengines/SimCallEngines.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Sim::SimInCallLeg;
using Telvaro::Sim::SimJournal;
using Telvaro::Sim::SimOutLegEngine;

namespace {

// Logger under which the simulator echoes instructions and reports errors.
const char kSimLogger[] = "voxmantle.call-engine.CallEngineSimulator";
// The simulator's info message as it appears in the log, leading space included.
const char kInfo[] = " Post-AMD-Event=Tone body=Info message";

// Wraps a script line as a user instruction and returns the glue's answer.
bool feed(TestInstructionSink& io_glue, const std::string& in_strLine) {
    return io_glue.eatInstruction(UserTestInstruction(in_strLine));
}

// Records the events it is given; counts itself out.
class RecordingEventSink : public TestEventSink {
public:
    // Holds the log by reference. The log must outlive the sink, since the destructor writes to
    // it.
    RecordingEventSink(std::vector<std::string>& io_log) : m_log(io_log) {}
    ~RecordingEventSink() override { m_log.push_back("sink deleted"); }
    bool eatEvent(const std::string& in_strEvent) override {
        m_log.push_back(in_strEvent);
        return true;
    }
    bool endEvent() override {
        m_log.push_back("end");
        return true;
    }

private:
    std::vector<std::string>& m_log;
};

// Each line is fed to a fresh glue owning a fresh leg. The table gives the result it must return
// and the one journal entry the leg must show, if any.
TEST(InGlueTest, CommandsDriveTheIncomingLeg) {
    const struct {
        const char* szLine;
        bool bResult;
        const char* szLegEntry;  // null: the leg is not touched
    } kCases[] = {
        {"inviteAccepted", true, "leg inviteAccepted 1"},
        {"inviteRejected", true, "leg inviteRejected 1"},
        {"remoteConnected", true, "leg remoteConnected 0"},
        {"remoteConnFailed", true, "leg remoteConnectionFailed 4"},
        {"hangup", true, "leg hangup"},
        {"sendInfoMsg", true, "leg sendInfoMsg Post-AMD-Event=Tone body=Info message"},
        // Not the whole line: no command, the custom hook takes it.
        {" hangup", true, nullptr},
        {"hangup\r", true, nullptr},
        {"inviteAccepted 2", true, nullptr},
        {"invite a b", true, nullptr},
        {"", true, nullptr},
        // Anything about transfers is refused.
        {"transferAccepted", false, nullptr},
        {"transferFailure", false, nullptr},
        {"transferSuccess", false, nullptr},
        {"please transfer me", false, nullptr},
    };
    // A new capture and journal per case keep each line's echo, assertion and deletion counts
    // apart.
    for (const auto& c : kCases) {
        Telvaro::Test::LogCapture capture;
        SimJournal journal;
        {
            MyInTestGlue glue(new SimInCallLeg(journal, "leg"), nullptr);
            // A command matches only the whole line. A leading space, a trailing carriage return
            // or extra words make it no command, yet the line still returns true.
            EXPECT_EQ(c.bResult, feed(glue, c.szLine)) << "[" << c.szLine << "]";
            const std::vector<std::string> entries = journal.entries();
            if (c.szLegEntry) {
                EXPECT_EQ(std::vector<std::string>{c.szLegEntry}, entries) << c.szLine;
            } else {
                EXPECT_TRUE(entries.empty()) << c.szLine << ": " << journal.dump();
            }
            // Every line, accepted or refused, is echoed at INFO as "ECHO SINK " followed by the
            // line.
            EXPECT_TRUE(capture.hasExact(kSimLogger, std::string("ECHO SINK ") + c.szLine, INFO_LOG_LEVEL)) << c.szLine;
            // Only refused lines log the transfer assertion, once each. Any line containing
            // "transfer", even "please transfer me", counts.
            EXPECT_EQ(c.bResult ? 0u : 1u,
                      capture.count("", "Assertion failed (Not implemented : MyInTestGlue::eatInstruction transfer)"))
                << c.szLine;
        }
        // The glue owns the leg.
        EXPECT_EQ(1u, journal.count("leg deleted")) << c.szLine;
    }
}

// With no leg the glue returns false before echoing, so no ECHO SINK line appears.
TEST(InGlueTest, RefusesWithoutALegAndNonUserInstructions) {
    Telvaro::Test::LogCapture capture;
    MyInTestGlue noLeg(nullptr, nullptr);
    EXPECT_FALSE(feed(noLeg, "inviteAccepted"));
    EXPECT_FALSE(capture.contains(kSimLogger, "ECHO SINK"));

    SimJournal journal;
    MyInTestGlue glue(new SimInCallLeg(journal, "leg"), nullptr);
    // An "expect" line parsed from a stream is not a user instruction. The glue refuses it and
    // leaves the leg untouched.
    std::istringstream line("expect invite 100");
    std::unique_ptr<TestInstruction> pExpect(TestInstruction::newFromStream(line));
    ASSERT_TRUE(pExpect);
    EXPECT_FALSE(glue.eatInstruction(*pExpect));
    EXPECT_TRUE(journal.entries().empty());
}

class OutGlueTest : public ::testing::Test {
protected:
    // m_journal is declared before m_engine, so it exists by the time the engine is built on it.
    OutGlueTest() : m_engine(m_journal) {}
    // A glue with a leg of the engine; the leg's interface records events.
    void makeGlue() {
        // The glue takes a leg of the engine whose interface owns the recording sink. The journal
        // is cleared afterwards so that only entries caused by the fed line remain.
        m_pGlue.reset(new MyOutTestGlue);
        m_pGlue->setOutCallLeg(m_engine.getOutCallLeg(new MyCallOutInterface(new RecordingEventSink(m_events)), "out"));
        m_journal.clear();
    }
    // Returns the first journal entry beginning with "out invite ", or an empty string when none
    // was sent. rfind at position 0 is a prefix test.
    std::string inviteEntry() const {
        for (const std::string& s : m_journal.entries())
            if (s.rfind("out invite ", 0) == 0) return s;
        return std::string();
    }
    SimJournal m_journal;
    SimOutLegEngine m_engine;
    std::vector<std::string> m_events;
    std::unique_ptr<MyOutTestGlue> m_pGlue;
    Telvaro::Test::LogCapture m_capture;
};

// "invite <from> <number>" puts from into sip.out.from.uri and number into both the phone number
// and the request URI. Later words are options. Fewer than two arguments, or a line not starting
// with invite, sends nothing and returns false.
TEST_F(OutGlueTest, InviteSetsTheLegParameters) {
    // With no option stream 0 is sendrecv. "recording" replaces it with these three lines, whether
    // it comes before or after "tcp".
    const std::string kSendRecv = "media.rtp.stream0=sendrecv";
    const std::string kRecording = "media.rtp.stream0=sendonly\nmedia.rtp.stream0.redirectReceive=true\n"
                                   "media.rtp.stream1=sendonly";
    const struct {
        const char* szLine;
        bool bSent;
        std::vector<std::string> vLines;  // parameter lines the leg must hold
        std::vector<std::string> vAbsent;
        // Each unknown option logs one "Invalid argument" error but stops nothing. "loud tcp
        // quiet" gives 2 errors and still applies tcp.
        unsigned uiInvalidArgs;
    } kCases[] = {
        {"invite sip:a@b 5551000", true,
         {"sip.out.from.uri=sip:a@b", "pstn.out.phoneNumber=5551000", "sip.out.requestUri=5551000", kSendRecv},
         {"sip.out.transport", "redirectReceive"}, 0},
        {"invite F N recording tcp", true, {kRecording, "sip.out.transport=tcp"}, {"sendrecv"}, 0},
        {"invite F N tcp recording", true, {kRecording, "sip.out.transport=tcp"}, {"sendrecv"}, 0},
        {"invite F N loud", true, {kSendRecv}, {}, 1},
        {"invite F N loud tcp quiet", true, {kSendRecv, "sip.out.transport=tcp"}, {}, 2},
        {"  invite   F   N  ", true, {"sip.out.from.uri=F", "pstn.out.phoneNumber=N"}, {}, 0},
        {"invite F", false, {}, {}, 0},
        {"invite ", false, {}, {}, 0},
        {"x invite F N", false, {}, {}, 0},
    };
    for (const auto& c : kCases) {
        makeGlue();
        m_capture.clear();
        EXPECT_EQ(c.bSent, feed(*m_pGlue, c.szLine)) << c.szLine;
        const std::string strInvite = inviteEntry();
        // The returned value and whether an invite reached the leg must agree.
        EXPECT_EQ(c.bSent, !strInvite.empty()) << c.szLine << "\n" << m_journal.dump();
        // A sent invite carries a call with exactly one leg, whose lines follow the header.
        if (c.bSent) EXPECT_EQ(0u, strInvite.find("out invite num_leg = 1\n--- leg 0 ---\n")) << strInvite;
        for (const std::string& strLine : c.vLines)
            EXPECT_NE(std::string::npos, strInvite.find(strLine + "\n")) << c.szLine << " lacks " << strLine;
        for (const std::string& strText : c.vAbsent)
            EXPECT_EQ(std::string::npos, strInvite.find(strText)) << c.szLine << " has " << strText;
        EXPECT_EQ(c.uiInvalidArgs, m_capture.countExact(kSimLogger, "Invalid argument in \"invite\" instruction",
                                                         ERROR_LOG_LEVEL))
            << c.szLine;
    }
}

// Transfer commands reach the out leg: transferAccepted with ring code 1, transferFailure with
// failure code 21. Lines that are commands only of the in-glue, or not whole commands, still
// return true but touch nothing.
TEST_F(OutGlueTest, OtherCommandsAndTheCustomHook) {
    const struct {
        const char* szLine;
        const char* szLegEntry;
    } kCases[] = {
        {"transferAccepted", "out transferAccepted 1"},
        {"transferFailure", "out transferFailure 21"},
        {"transferSuccess", "out transferSuccess"},
        {"sendInfoMsg", "out sendInfoMsg Post-AMD-Event=Tone body=Info message"},
        // In-glue commands are no commands here.
        {"inviteAccepted", nullptr},
        {"exit", nullptr},
        {"invite", nullptr},
        {"hangup\r", nullptr},
    };
    for (const auto& c : kCases) {
        makeGlue();
        EXPECT_TRUE(feed(*m_pGlue, c.szLine)) << c.szLine;
        const std::vector<std::string> entries = m_journal.entries();
        if (c.szLegEntry) {
            EXPECT_EQ(std::vector<std::string>{c.szLegEntry}, entries) << c.szLine;
        } else {
            EXPECT_TRUE(entries.empty()) << c.szLine << ": " << m_journal.dump();
        }
    }
    // None of these lines log an assertion.
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed"));
}

TEST_F(OutGlueTest, HangupDeletesTheLegOnceAndLaterCommandsFailClearly) {
    makeGlue();
    EXPECT_TRUE(feed(*m_pGlue, "hangup"));
    // hangup hangs up the leg and then deletes it.
    EXPECT_EQ((std::vector<std::string>{"out hangup", "out deleted"}), m_journal.entries());
    // The leg took its interface, and the interface the sink, with it.
    EXPECT_EQ((std::vector<std::string>{"sink deleted"}), m_events);
    // A second hangup returns true and adds nothing to the journal.
    EXPECT_TRUE(feed(*m_pGlue, "hangup"));
    EXPECT_EQ(2u, m_journal.entries().size());
    // With the leg gone, each leg command returns false and logs an ERROR naming the command,
    // without an assertion.
    for (const char* szLine : {"invite F N", "transferAccepted", "transferFailure", "transferSuccess", "sendInfoMsg"}) {
        m_capture.clear();
        EXPECT_FALSE(feed(*m_pGlue, szLine)) << szLine;
        EXPECT_TRUE(m_capture.contains(kSimLogger, "no out call leg for the \"", ERROR_LOG_LEVEL)) << szLine;
        EXPECT_EQ(0u, m_capture.count("", "Assertion failed")) << szLine;
    }
}

// Every event returns true except redirectionRequested, which returns false and logs a
// not-implemented assertion.
TEST(CallInterfaceEventsTest, OutInterfaceEvents) {
    Telvaro::Test::LogCapture capture;
    std::vector<std::string> events;
    ConnectionFailureType busy(BUSY_CONN_FAILURE);
    CallLegInfoImpl leg;
    const Call::OtherSignalingEvent amd(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION);
    {
        MyCallOutInterface out(new RecordingEventSink(events));
        EXPECT_TRUE(out.inviteProceeding());
        EXPECT_TRUE(out.inviteAccepted(eREMOTE_RING));
        EXPECT_TRUE(out.inviteAcceptedAlerting(eLOCAL_RING));
        EXPECT_TRUE(out.inviteRejected(busy));
        EXPECT_TRUE(out.remoteConnected(Call::PVD_CONNECT));
        EXPECT_TRUE(out.remoteConnectionFailed(ConnectionFailureType(NO_ANSWER_CONN_FAILURE)));
        EXPECT_TRUE(out.transfer(leg));
        EXPECT_TRUE(out.remoteHungUp());
        EXPECT_TRUE(out.mediaAvailable());
        EXPECT_TRUE(out.mediaBegining());
        EXPECT_TRUE(out.receivedInfoMsg(getSimulatorInfoMessage()));
        EXPECT_TRUE(out.otherSignalingEvent(amd));
        EXPECT_FALSE(out.redirectionRequested(RedirectionInfo("sip:x")));
    }
    // mediaAvailable, mediaBegining and the redirection reach no sink event. Destroying this
    // interface deletes the sink without an "end" event.
    EXPECT_EQ((std::vector<std::string>{"inviteProceeding", "inviteAccepted", "inviteAcceptedAlerting",
                                        "inviteRejected", "remoteConnected", "remoteConnFailed", "transfer",
                                        "remoteHungUp", "receivedInfoMsg", "otherSignalingEvent", "sink deleted"}),
              events);
    // eREMOTE_RING is logged as 2 with a trailing space. Busy is logged as 1 and no-answer as 4.
    EXPECT_TRUE(capture.hasExact(kSimLogger, "MyCallOutInterface::inviteAccepted 2 ", INFO_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kSimLogger, "MyCallOutInterface::inviteRejected 1"));
    EXPECT_TRUE(capture.hasExact(kSimLogger, "MyCallOutInterface::remoteConnectionFailed 4"));
    EXPECT_TRUE(capture.hasExact(kSimLogger, std::string("Info msg content:") + kInfo));
    EXPECT_TRUE(capture.contains("", "Assertion failed (Not implemented : MyCallOutInterface::redirectionRequested)"));
}

// Every event returns true. Of them, mediaAvailable and mediaBegining reach the sink as no event,
// and transfer logs the leg's text.
TEST(CallInterfaceEventsTest, InInterfaceEventsAndTheEndOfThem) {
    Telvaro::Test::LogCapture capture;
    std::vector<std::string> events;
    CallLegInfoImpl leg;
    leg.setStringParameter("sip.out.requestUri", "sip:t@x");
    {
        MyCallInInterface in(new RecordingEventSink(events));
        EXPECT_TRUE(in.invite(leg));
        EXPECT_TRUE(in.transfer(leg));
        EXPECT_TRUE(in.remoteHungUp());
        EXPECT_TRUE(in.mediaAvailable());
        EXPECT_TRUE(in.mediaBegining());
        EXPECT_TRUE(in.receivedInfoMsg(getSimulatorInfoMessage()));
        EXPECT_TRUE(in.otherSignalingEvent(Call::OtherSignalingEvent(Call::OtherSignalingEvent::ENH_ANSWERING_MACHINE_DETECTION)));
    }
    // Deleting the interface ends the events, then deletes the sink.
    EXPECT_EQ((std::vector<std::string>{"invite", "transfer", "remoteHungUp", "receivedInfoMsg",
                                        "otherSignalingEvent", "end", "sink deleted"}),
              events);
    EXPECT_TRUE(capture.hasExact(kSimLogger, "MyCallInInterface::transfer sip.out.requestUri=sip:t@x\n"));
    EXPECT_TRUE(capture.hasExact(kSimLogger, "MyCallInInterface::receivedInfoMsg"));

    // Without a sink: reported, and nothing breaks.
    {
        // A null sink is reported by the constructor, and invite still returns true.
        MyCallInInterface none(nullptr);
        EXPECT_TRUE(none.invite(leg));
    }
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_pEventSink != 0)"));
}

TEST(CallInterfaceEventsTest, EventTexts) {
    const char* const kTexts[] = {"remoteHungUp",   "remoteConnFailed",       "remoteConnected",  "transfer",
                                  "inviteRejected", "inviteAccepted",         "inviteAcceptedAlerting",
                                  "inviteProceeding", "invite",               "receivedInfoMsg", "otherSignalingEvent"};
    for (int i = 0; i < kNumEventTypes; ++i) EXPECT_STREQ(kTexts[i], getEvent(static_cast<eventType>(i)));
    EXPECT_STREQ("???", getEvent(static_cast<eventType>(11)));
    EXPECT_STREQ("???", getEvent(static_cast<eventType>(-1)));
}

} // namespace
