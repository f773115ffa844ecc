// The PSTN stand-in's channel side: reports and commands (printing, clones
// of every class with their data), the cause of a failure, the call-recorder
// settings and the simulated gateway network interface (journal, channel
// events, timers by hand and on its service thread).
#include <pstn/IsdnCauseIE.h>
#include <pstn/PSTNBoardChannel.h>
#include <pstn/PSTNChannelMixins.h>
#include <pstn/SimGatewayNetIf.h>

#include "LogCapture.h"

#include <telvaro/ParameterHashMap.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

using namespace Telvaro;

namespace {

// Renders any OutputStreamable through its write into a string, so format checks can compare whole
// strings.
std::string text(const OutputStreamable& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

TEST(PSTNChannelEvents, ReportsPrintAndClone) {
    const PSTNChannelEventImpl report(PSTNBoardEvent::eBOARD_CALL_DROPPED, "span1:2");
    EXPECT_EQ("eBOARD_CALL_DROPPED(31) channel=span1:2", text(report));
    std::unique_ptr<PSTNChannelEventImpl> pClone(dynamic_cast<PSTNChannelEventImpl*>(report.clone()));
    ASSERT_NE(nullptr, pClone);
    EXPECT_EQ(31, pClone->getType());
    EXPECT_STREQ("span1:2", pClone->getChannelName());
    EXPECT_STREQ("???", PSTNBoardEvent::getTypeString(99));

    // A MakeCallFailureEvent clone keeps its failure value and reports type eBOARD_CMD_FAILURE.
    const PSTNBoardChannel::MakeCallFailureEvent failure("c", ConnectionFailureType(GLARE_CONN_FAILURE));
    std::unique_ptr<PSTNBoardChannel::MakeCallFailureEvent> pFailure(
        dynamic_cast<PSTNBoardChannel::MakeCallFailureEvent*>(failure.clone()));
    ASSERT_NE(nullptr, pFailure);
    EXPECT_EQ(PSTNBoardEvent::eBOARD_CMD_FAILURE, pFailure->getType());
    EXPECT_EQ(GLARE_CONN_FAILURE, pFailure->getFailure().getFailure());
}

// The constructor takes the second channel before the first. The clone's getters return each name
// in its own role, along with the timeout and the command type 38.
TEST(PSTNChannelEvents, CommandsCloneWithTheirArguments) {
    typedef PSTNBoardChannelImpl P;
    const P::OneChannelTransferEvent transfer(PSTN::eCONSULTATION_TRANSFER, "second", "first", PSTN::eSUPERVISE_RINGING,
                                              ACE_Time_Value(4));
    std::unique_ptr<P::OneChannelTransferEvent> pTransfer(dynamic_cast<P::OneChannelTransferEvent*>(transfer.clone()));
    ASSERT_NE(nullptr, pTransfer);
    EXPECT_EQ("first", pTransfer->getFirst());
    EXPECT_EQ("second", pTransfer->getSecond());
    EXPECT_EQ(ACE_Time_Value(4), pTransfer->getTimeout());
    EXPECT_EQ(PSTNEvent::eCHANNEL_COMMAND, pTransfer->getType());
    // DropCallEvent's failure is optional, hence value(). It prints as its number after the
    // command name.
    const P::DropCallEvent drop{ConnectionFailureType(BUSY_CONN_FAILURE)};
    std::unique_ptr<P::DropCallEvent> pDrop(dynamic_cast<P::DropCallEvent*>(drop.clone()));
    ASSERT_NE(nullptr, pDrop);
    EXPECT_EQ(BUSY_CONN_FAILURE, pDrop->getFailure().value().getFailure());
    EXPECT_EQ("ImplEvent(eDROP_CALL) failure=1", text(drop));
    EXPECT_EQ("ImplEvent(eSET_SERVICE_STATE) state=1 farEnd=true", text(P::SetServiceStateEvent(1, true)));
    std::string str;
    EXPECT_TRUE(P::getANIPresentationStringFromValue(0, str));
    EXPECT_EQ("presentation allowed", str);
}

// Failure reasons map to cause numbers: busy 17, undefined 16, no resource 34. A value outside the
// enumeration, 77, falls back to 31.
TEST(PSTNCause, FailureReasonsMapToQ850Causes) {
    EXPECT_EQ(17, PSTN::ISDN::CauseIE::getCauseIE(ConnectionFailureType(BUSY_CONN_FAILURE)));
    EXPECT_EQ(16, PSTN::ISDN::CauseIE::getCauseIE(UNDEF_CONN_FAILURE));
    EXPECT_EQ(34, PSTN::ISDN::CauseIE::getCauseIE(NO_RESOURCE_CONN_FAILURE));
    EXPECT_EQ(31, PSTN::ISDN::CauseIE::getCauseIE(static_cast<ConnectionFailureEnum>(77)));
}

// A null configuration turns recording off and succeeds, and no directory can then be formed.
// Enabling without a directory fails and logs at ERROR. Once the directory is set, the same
// recorder reconfigures to on. The directory then starts with the root and has the date-and-hour
// part appended.
TEST(PSTNCallRecorder, Settings) {
    Telvaro::Test::LogCapture capture;
    PSTNCallRecorderChannelImpl recorder(CallLogger("voxmantle.test.recorder"));
    EXPECT_TRUE(recorder.configure(TSHandle<ROConfiguration>()));
    EXPECT_FALSE(recorder.isCallRecordingEnabled());
    std::string str;
    EXPECT_FALSE(recorder.getDateTimeDirectory(str));
    TSHandle<ROConfiguration> hConfig(new ParameterHashMap);
    // config is a reference into the object the handle holds, so parameters set on it are seen by
    // later configure calls on hConfig.
    ParameterHashMap& config = dynamic_cast<ParameterHashMap&>(*hConfig);
    config.setBoolParameter(PSTNCallRecorderChannelImpl::s_szEnableParam, true);
    EXPECT_FALSE(recorder.configure(hConfig));
    EXPECT_TRUE(capture.contains("", "Call recording is enabled but", ERROR_LOG_LEVEL));
    config.setStringParameter(PSTNCallRecorderChannelImpl::s_szDirectoryParam, "/rec/");
    EXPECT_TRUE(recorder.configure(hConfig));
    ASSERT_TRUE(recorder.getDateTimeDirectory(str));
    EXPECT_EQ(0u, str.find("/rec/"));
    EXPECT_GT(str.size(), 10u);
}

// ---- Simulated network interface -------------------------------------------------------------------

class CountingChannel : public EventProcessor<PSTNEvent> {
public:
    // The count is atomic because the service thread delivers events while the test thread reads
    // n.
    bool processEvent(const PSTNEvent&) override {
        ++n;
        return true;
    }
    std::atomic<int> n{0};
};

// Increments a counter owned by the test. The interface takes the processor itself, so only the
// counter is read afterwards.
class CountingTimeout : public TimeoutProcessor {
public:
    explicit CountingTimeout(std::atomic<int>& io_n) : m_n(io_n) {}
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override {
        ++m_n;
        return true;
    }

private:
    std::atomic<int>& m_n;
};

// No service thread runs here. The type-36 event for "a" waits in the queue, and the one naming
// "nobody" is dropped. Type 29 is not a channel event, so it goes straight to the journal.
// runPending delivers the single waiting event, and both type-36 events count as channel events.
TEST(SimGatewayNetIf, ByHand) {
    SimGatewayNetIf netif;
    CountingChannel channel;
    netif.attachChannel("a", &channel);
    EXPECT_TRUE(netif.processEvent(PSTNChannelEventImpl(PSTNEvent::eCHANNEL_EVENT, "a")));
    EXPECT_TRUE(netif.processEvent(PSTNChannelEventImpl(PSTNEvent::eCHANNEL_EVENT, "nobody")));
    EXPECT_TRUE(netif.processEvent(PSTNChannelEventImpl(PSTNBoardEvent::eBOARD_CALL_ANSWERED, "a")));
    EXPECT_EQ(0, channel.n.load());
    EXPECT_EQ(1u, netif.runPending());
    EXPECT_EQ(1, channel.n.load());
    EXPECT_EQ(std::vector<int>{29}, netif.getReportTypes("a"));
    EXPECT_EQ(1u, netif.getDroppedCount());
    EXPECT_EQ(2u, netif.getChannelEventCount());

    std::atomic<int> fired(0);
    // A 100-second delay with no interval is not due, so fireDueTimers fires nothing. fireTimer
    // fires it regardless of the delay. A fired timer stays in the table, refusing a second fire,
    // until cancelTimer removes it; a second cancel fails.
    const long lId = netif.scheduleTimer(new CountingTimeout(fired), nullptr, ACE_Time_Value(100), ACE_Time_Value::zero, 0);
    ASSERT_GE(lId, 0);
    EXPECT_EQ(0u, netif.fireDueTimers());
    EXPECT_TRUE(netif.fireTimer(lId));
    EXPECT_FALSE(netif.fireTimer(lId));  // fired once; stays until cancelled
    EXPECT_EQ(1, fired.load());
    EXPECT_EQ(1u, netif.getTimers().size());
    EXPECT_TRUE(netif.cancelTimer(lId, nullptr));
    EXPECT_FALSE(netif.cancelTimer(lId, nullptr));
    EXPECT_EQ(0u, netif.getTimers().size());
}

// post fails before start. A producer thread sends 100 events while call schedules a 1 ms timer on
// the service thread. The loop waits at most 200 × 5 ms = 1 s for both to arrive.
TEST(SimGatewayNetIf, ServiceThreadDeliversEventsAndTimers) {
    SimGatewayNetIf netif;
    CountingChannel channel;
    netif.attachChannel("a", &channel);
    EXPECT_FALSE(netif.post([] {}));
    ASSERT_TRUE(netif.start());
    std::thread producer([&] {
        for (int i = 0; i < 100; ++i) netif.processEvent(PSTNChannelEventImpl(PSTNEvent::eCHANNEL_EVENT, "a"));
    });
    std::atomic<int> fired(0);
    ASSERT_TRUE(netif.call([&] {
        netif.scheduleTimer(new CountingTimeout(fired), nullptr, ACE_Time_Value(0, 1000), ACE_Time_Value::zero, 0);
    }));
    producer.join();
    for (int i = 0; i < 200 && (fired.load() == 0 || channel.n.load() < 100); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, fired.load());
    // Detaching runs on the service thread through call, so once it returns no further delivery
    // can reach the channel and the count stays at 100.
    ASSERT_TRUE(netif.call([&] { netif.detachChannel("a"); }));
    EXPECT_EQ(100, channel.n.load());
    netif.stop();
    EXPECT_FALSE(netif.isRunning());
}

} // namespace
