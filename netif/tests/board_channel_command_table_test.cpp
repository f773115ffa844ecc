// Every facade command in every state of a board channel: the next state,
// the reports the network interface receives, the log line and the call on
// the concrete channel.  Commands a state does not take are warned about
// ("Unexpected event (...) in state X. Ignored"), leave the state and send
// nothing; the timed start-up and service states add the assertion "false".
#include "TestBoardChannel.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

// Name of the channel under test; it also opens every expected log prefix, as in
// "Channel[span1:5]; State[".
const char* const kChannel = "span1:5";

// Command indices used by run and kCommandNames; C_COUNT, the number of commands (13), sizes the
// names array and bounds the case loop.
enum Command {
    C_INIT, C_SVC, C_CLOSE, C_WAIT, C_ACCEPT, C_ANSWER, C_DROP, C_DROPF, C_MAKE, C_XFER1, C_XFER2, C_MAVAIL, C_MRECV,
    C_COUNT
};
// Indexed by Command, so the order must follow the enum; the names only label test cases.
const char* const kCommandNames[C_COUNT] = {"initialize", "setServiceStateOutLocal", "close", "waitForCall",
                                            "acceptCall", "answerCall", "dropCall", "dropCallBusy", "makeCall",
                                            "transferNumber", "transferChannel", "signalMediaAvailable",
                                            "signalMediaRecived"};

// The nineteen states each command is tried in, giving 19 × 13 = 247 cases; RELEASE_REQUEST is
// reached only as a next state, never entered for a case.
const char* const kStates[] = {"INITIAL", "INITIALIZING", "OPEN", "IDLE", "WAITING_FOR_CALL", "CALLING",
                               "HANDLING_GLARE", "CALL_OFFERED", "CALL_ACCEPTED", "ANSWERING_CALL", "CONNECTED",
                               "DROPPING_CALL", "DROPPING_CALL_PLAYING_INBAND_AUDIO", "DISCONNECTED",
                               "OUT_OF_SERVICE", "GOING_IN_SERVICE", "GOING_OUT_OF_SERVICE", "ALARMED", "FINAL"};

// One (state, command) pair the state takes: the expected next state, the exact report types in
// order, and optional log and journal texts.
struct Handled {
    const char* szState;
    int iCommand;
    const char* szNext;
    std::vector<int> vReports;
    const char* szLog;   // a text the command logs, or null
    const char* szCall;  // the call on the concrete channel, or null
};

const char* const kDropLog = "DropCall operation initiated. (dropCall_i).";

// Lists only the pairs a state handles; a pair absent from the table is expected to be refused
// with a warning. For example, CALL_OFFERED has no rows, so all 13 commands there must leave it
// unchanged and send nothing. FINAL is checked separately and needs no rows. The table is built
// once, on first use.
const std::vector<Handled>& handledTable() {
    static const std::vector<Handled> s_table = {
        {"INITIAL", C_INIT, "INITIALIZING", {}, nullptr, "initialize_i"},
        {"INITIALIZING", C_CLOSE, "INITIAL", {}, nullptr, "close_i"},
        {"OPEN", C_CLOSE, "INITIAL", {15}, nullptr, "close_i"},
        {"IDLE", C_INIT, "IDLE", {}, "Initialized the channel. (initialize_i).", "initialize_i"},
        {"IDLE", C_SVC, "GOING_OUT_OF_SERVICE", {}, nullptr, "setChannelServiceState_i(2)"},
        {"IDLE", C_CLOSE, "IDLE", {}, "Closed the channel (close_i)", "close_i"},
        {"IDLE", C_WAIT, "WAITING_FOR_CALL", {}, "Waiting for call. (waitForCall_i).", "waitForCall_i"},
        {"IDLE", C_ACCEPT, "IDLE", {}, nullptr, nullptr},
        {"IDLE", C_ANSWER, "IDLE", {}, nullptr, nullptr},
        {"IDLE", C_DROP, "IDLE", {31}, "Sent eBOARD_CALL_DROPPED from state IDLE", nullptr},
        {"IDLE", C_DROPF, "IDLE", {31}, "Sent eBOARD_CALL_DROPPED from state IDLE", nullptr},
        {"IDLE", C_MAKE, "CALLING", {}, nullptr, nullptr},
        {"WAITING_FOR_CALL", C_SVC, "GOING_OUT_OF_SERVICE", {}, nullptr, "setChannelServiceState_i(2)"},
        {"WAITING_FOR_CALL", C_CLOSE, "IDLE", {}, "Closed the channel. (close_i)", "close_i"},
        {"WAITING_FOR_CALL", C_WAIT, "WAITING_FOR_CALL", {}, nullptr, nullptr},
        {"WAITING_FOR_CALL", C_DROP, "WAITING_FOR_CALL", {}, nullptr, nullptr},
        {"WAITING_FOR_CALL", C_DROPF, "WAITING_FOR_CALL", {}, nullptr, nullptr},
        {"WAITING_FOR_CALL", C_MAKE, "CALLING", {}, nullptr, nullptr},
        {"CALLING", C_DROP, "DROPPING_CALL", {}, kDropLog, "dropCall_i()"},
        {"CALLING", C_DROPF, "DROPPING_CALL", {}, kDropLog, "dropCall_i(1)"},
        {"CALLING", C_MRECV, "CALLING", {}, "RTP endpoint received some media, early media might be activated.", nullptr},
        {"HANDLING_GLARE", C_DROP, "IDLE", {31}, "Sent eBOARD_CALL_DROPPED from state HANDLING_GLARE", nullptr},
        {"HANDLING_GLARE", C_DROPF, "IDLE", {31}, "Sent eBOARD_CALL_DROPPED from state HANDLING_GLARE", nullptr},
        {"CALL_ACCEPTED", C_ACCEPT, "CALL_ACCEPTED", {}, nullptr, "acceptCallAlerting(1,local)"},
        {"CALL_ACCEPTED", C_ANSWER, "ANSWERING_CALL", {}, "AnwserCall operation initiated. (answerCall_i).", "answerCall_i"},
        {"CALL_ACCEPTED", C_DROP, "DROPPING_CALL", {}, kDropLog, "dropCall_i()"},
        {"CALL_ACCEPTED", C_DROPF, "DROPPING_CALL", {}, kDropLog, "dropCall_i(1)"},
        {"CALL_ACCEPTED", C_MAVAIL, "CALL_ACCEPTED", {},
         "Could not start early media on IDSN inbound call as CALL PROGRESS messages cannot be send after ALERTING "
         "messages are sent.",
         nullptr},
        {"CALL_ACCEPTED", C_MRECV, "CALL_ACCEPTED", {}, "RTP packets detected. Inband ringback will be stopped", nullptr},
        {"ANSWERING_CALL", C_DROP, "DROPPING_CALL", {}, kDropLog, "dropCall_i()"},
        {"ANSWERING_CALL", C_DROPF, "DROPPING_CALL", {}, kDropLog, "dropCall_i(1)"},
        {"ANSWERING_CALL", C_MRECV, "ANSWERING_CALL", {}, nullptr, nullptr},
        {"CONNECTED", C_ACCEPT, "CONNECTED", {}, "Now playing Transfer ringback tone.", nullptr},
        {"CONNECTED", C_DROP, "DROPPING_CALL", {}, kDropLog, "dropCall_i()"},
        {"CONNECTED", C_DROPF, "DROPPING_CALL", {}, kDropLog, "dropCall_i(1)"},
        {"CONNECTED", C_MAVAIL, "CONNECTED", {}, nullptr, nullptr},
        {"CONNECTED", C_MRECV, "CONNECTED", {}, "RTP endpoint is receivning some media", nullptr},
        {"DROPPING_CALL", C_ANSWER, "DROPPING_CALL", {30}, nullptr, nullptr},
        {"DROPPING_CALL", C_DROP, "DROPPING_CALL", {}, nullptr, nullptr},
        {"DROPPING_CALL", C_DROPF, "DROPPING_CALL", {}, nullptr, nullptr},
        {"DROPPING_CALL", C_MRECV, "DROPPING_CALL", {}, nullptr, nullptr},
        {"DROPPING_CALL_PLAYING_INBAND_AUDIO", C_DROP, "DROPPING_CALL_PLAYING_INBAND_AUDIO", {}, nullptr, nullptr},
        {"DROPPING_CALL_PLAYING_INBAND_AUDIO", C_DROPF, "DROPPING_CALL_PLAYING_INBAND_AUDIO", {}, nullptr, nullptr},
        {"DROPPING_CALL_PLAYING_INBAND_AUDIO", C_MRECV, "DROPPING_CALL_PLAYING_INBAND_AUDIO", {}, nullptr, nullptr},
        {"DISCONNECTED", C_ACCEPT, "DISCONNECTED", {}, nullptr, nullptr},
        {"DISCONNECTED", C_ANSWER, "DISCONNECTED", {}, nullptr, nullptr},
        {"DISCONNECTED", C_MRECV, "DISCONNECTED", {}, nullptr, nullptr},
        {"DISCONNECTED", C_DROP, "RELEASE_REQUEST", {}, nullptr, nullptr},
        {"DISCONNECTED", C_DROPF, "RELEASE_REQUEST", {}, nullptr, nullptr},
        {"DISCONNECTED", C_MAKE, "DISCONNECTED", {35}, "Glare detected. Sent eBOARD_CMD_FAILURE(GLARE_CONN_FAILURE)", nullptr},
        {"OUT_OF_SERVICE", C_SVC, "OUT_OF_SERVICE", {20}, "event not from far end", nullptr},
        {"OUT_OF_SERVICE", C_CLOSE, "INITIAL", {}, nullptr, "close_i"},
        {"OUT_OF_SERVICE", C_WAIT, "OUT_OF_SERVICE", {}, nullptr, nullptr},
        {"GOING_IN_SERVICE", C_SVC, "OUT_OF_SERVICE", {20}, nullptr, nullptr},
        {"GOING_IN_SERVICE", C_CLOSE, "INITIAL", {}, nullptr, "close_i"},
        {"GOING_OUT_OF_SERVICE", C_CLOSE, "INITIAL", {}, nullptr, "close_i"},
        {"GOING_OUT_OF_SERVICE", C_WAIT, "GOING_OUT_OF_SERVICE", {}, nullptr, nullptr},
        {"ALARMED", C_SVC, "ALARMED", {}, nullptr, nullptr},
        {"ALARMED", C_CLOSE, "INITIAL", {18}, nullptr, "close_i"},
        {"ALARMED", C_WAIT, "ALARMED", {}, nullptr, nullptr},
        {"ALARMED", C_DROP, "ALARMED", {31}, "Sent eBOARD_CALL_DROPPED from state ALARMED", nullptr},
        {"ALARMED", C_DROPF, "ALARMED", {31}, "Sent eBOARD_CALL_DROPPED from state ALARMED", nullptr},
    };
    return s_table;
}

// States where a refused command must also log one assertion failure of "false"; in all other
// states a refusal logs none.
bool refusesWithAssertion(const std::string& in_strState) {
    return in_strState == "INITIALIZING" || in_strState == "OPEN" || in_strState == "GOING_IN_SERVICE" ||
           in_strState == "GOING_OUT_OF_SERVICE";
}

struct Case {
    std::string strState;
    int iCommand;
};

// Produces names like "IDLE_waitForCall"; states and command names use only letters and
// underscores, as test names require.
std::string caseName(const ::testing::TestParamInfo<Case>& in_info) {
    return in_info.param.strState + "_" + kCommandNames[in_info.param.iCommand];
}

// State-major order: all 13 commands for INITIAL, then all for INITIALIZING, and so on.
std::vector<Case> allCases() {
    std::vector<Case> v;
    for (const char* szState : kStates)
        for (int i = 0; i < C_COUNT; ++i) v.push_back(Case{szState, i});
    return v;
}

class CommandTable : public ::testing::TestWithParam<Case> {
protected:
    // A fresh, configured channel for each case; unlike ChannelFixture it is not attached to the
    // network interface, so commands are called on it directly.
    void SetUp() override {
        channel.reset(new TestBoardChannel(netif, &media, kChannel, false, logger));
        ASSERT_TRUE(channel->configure(TSHandle<ROConfiguration>()));
    }
    void TearDown() override { channel.reset(); }

    // Brings the channel into the state the way its users would.
    void enter(const std::string& in_strState) {
        TestBoardChannel& c = *channel;
        // A configured channel starts in INITIAL.
        if (in_strState == "INITIAL") return;
        // initialize moves INITIAL to INITIALIZING, as the table's first row expects.
        ASSERT_TRUE(c.initialize());
        if (in_strState == "INITIALIZING") return;
        // OPEN and FINAL are entered by a MoveEvent straight from INITIALIZING.
        if (in_strState == "OPEN" || in_strState == "FINAL") {
            ASSERT_TRUE(c.moveTo(in_strState));
            return;
        }
        // The same alarm state and call id that ChannelFixture::toIdle sets before IDLE.
        c.m_fbAlarmed = false;
        c.m_strTelvaroCallId = "call-1";
        ASSERT_TRUE(c.moveTo("IDLE"));
        if (in_strState == "IDLE") return;
        // WAITING_FOR_CALL and CALLING are entered by the commands the table maps from IDLE to
        // them.
        if (in_strState == "WAITING_FOR_CALL") {
            ASSERT_TRUE(c.waitForCall());
        } else if (in_strState == "CALLING") {
            ASSERT_TRUE(c.makeCall(ParameterTrie()));
        } else if (in_strState == "CALL_ACCEPTED" || in_strState == "ANSWERING_CALL") {
            ASSERT_TRUE(c.moveTo("CALL_OFFERED"));
            c.m_fbLocalInbandAudio = false;
            ASSERT_TRUE(c.acceptCall(eLOCAL_RING));
            if (in_strState == "ANSWERING_CALL") {
                ASSERT_TRUE(c.answerCall());
            }
        } else {
            // Every other state is entered from IDLE by a MoveEvent.
            ASSERT_TRUE(c.moveTo(in_strState));
        }
    }

    // Issues one facade command and returns its result; an index outside Command gives false.
    bool run(int in_iCommand) {
        TestBoardChannel& c = *channel;
        switch (in_iCommand) {
        case C_INIT: return c.initialize();
        case C_SVC: return c.setServiceState(PSTNBoardChannel::eOUT_OF_SERVICE, false);
        case C_CLOSE: return c.close();
        case C_WAIT: return c.waitForCall();
        case C_ACCEPT: return c.acceptCall(eLOCAL_RING);
        case C_ANSWER: return c.answerCall();
        case C_DROP: return c.dropCall();
        case C_DROPF: return c.dropCall(ConnectionFailureType(BUSY_CONN_FAILURE));
        case C_MAKE: return c.makeCall(ParameterTrie());
        case C_XFER1: return c.transfer("1234", "5678", PSTN::eBLIND_TRANSFER, PSTN::eNO_SUPERVISION, ACE_Time_Value(5));
        case C_XFER2: return c.transfer(c, PSTN::eBLIND_TRANSFER);
        case C_MAVAIL: return c.signalMediaAvailable();
        case C_MRECV: return c.signalMediaRecived();
        }
        return false;
    }

    LogCapture capture;
    SimGatewayNetIf netif;
    SimMediaEngine media;
    Logger logger{"voxmantle.test.netif"};
    std::unique_ptr<TestBoardChannel> channel;
};

TEST_P(CommandTable, NextStateReportsAndLog) {
    const Case& tc = GetParam();
    enter(tc.strState);
    ASSERT_EQ(tc.strState, channel->state()) << capture.dump();
    // Cleared after entering, so an accept in CALL_OFFERED falls to the library state instead of
    // moving to CALL_ACCEPTED.
    channel->bAcceptMoves = false;
    // Clearing the journal, reports and log here leaves only what the command itself does.
    channel->journal.clear();
    netif.clearReports();
    capture.clear();

    const bool bResult = run(tc.iCommand);
    // Every command must return true, whether it is handled, ignored or refused.
    EXPECT_TRUE(bResult);

    const Handled* pRow = nullptr;
    for (const Handled& row : handledTable())
        if (tc.strState == row.szState && tc.iCommand == row.iCommand) pRow = &row;
    // Every channel log line begins like "Channel[span1:5]; State[IDLE]".
    const std::string strPrefix = std::string("Channel[") + kChannel + "]; State[";

    // In FINAL any command is ignored with a debug line and no report, whatever the table holds.
    if (tc.strState == "FINAL") {
        EXPECT_EQ("FINAL", channel->state());
        EXPECT_TRUE(netif.getReportTypes().empty());
        EXPECT_TRUE(capture.contains("", strPrefix + "FINAL] Final state, ignoring event ImplEvent(", DEBUG_LOG_LEVEL))
            << capture.dump();
        return;
    }
    // A refused command leaves the state, sends no report, calls nothing and warns exactly once,
    // e.g. "…State[CALL_OFFERED] Unexpected event (ImplEvent(…) in state CALL_OFFERED. Ignored".
    if (!pRow) {
        EXPECT_EQ(tc.strState, channel->state());
        EXPECT_TRUE(netif.getReportTypes().empty());
        EXPECT_TRUE(channel->journal.empty());
        EXPECT_EQ(1u, capture.count("", strPrefix + tc.strState + "] Unexpected event (ImplEvent(", WARN_LOG_LEVEL))
            << capture.dump();
        EXPECT_TRUE(capture.contains("", ") in state " + tc.strState + ". Ignored", WARN_LOG_LEVEL));
        // One assertion line in the four states refusesWithAssertion lists, none in the others.
        EXPECT_EQ(refusesWithAssertion(tc.strState) ? 1u : 0u, capture.count("", "Assertion failed (false)"))
            << capture.dump();
        return;
    }
    // A handled command must reach the row's state and send exactly its reports, with no warning
    // and no assertion failure.
    EXPECT_EQ(pRow->szNext, channel->state()) << capture.dump();
    EXPECT_EQ(pRow->vReports, netif.getReportTypes(kChannel));
    EXPECT_EQ(0u, capture.count("", "Unexpected event")) << capture.dump();
    EXPECT_EQ(0u, capture.count("", "Assertion failed")) << capture.dump();
    // The log text and the call are checked only when the row gives them, and only for presence;
    // other lines and calls may appear too.
    if (pRow->szLog) {
        EXPECT_TRUE(capture.contains("", pRow->szLog)) << capture.dump();
    }
    if (pRow->szCall) {
        EXPECT_NE(channel->journal.end(), std::find(channel->journal.begin(), channel->journal.end(), pRow->szCall))
            << "missing call " << pRow->szCall;
    }
}

// Runs the single test over all 247 cases, each named by caseName.
INSTANTIATE_TEST_SUITE_P(AllStatesAllCommands, CommandTable, ::testing::ValuesIn(allCases()), caseName);

} // namespace
