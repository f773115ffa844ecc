// The daemon process against libpri network peers and the gateway peer:
// the restart exchange that starts call control, the dead-gateway watch
// (three missed heartbeats stop call control and disable the stack, the
// restart exchange brings them back), the sequence numbers of the link, and
// a daemon killed during calls and started again.
#include "CallHarness.h"

#include <gtest/gtest.h>

namespace {

using PridTest::CallHarness;
using PridTest::GatewayPeer;
using PridTest::PeerMessage;

#define SKIP_WITHOUT_NETWORK()                                                                                         \
    if (!PridTest::harnessNetwork()) GTEST_SKIP() << "no private network namespace: " << PridTest::harnessNoNetworkWhy()

TEST(CallRestartE2e, CallControlStartsOnTheRestartAck) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    CallHarness::Options opt;
    opt.bRestartExchange = false;
    ASSERT_TRUE(h.start(1, opt)) << h.why();

    // Until the gateway acknowledges the restart the stack refuses calls
    // (cause 27) and call records are dropped.
    q931_call* c = h.placeCall(1, 1, "4000", "5551000");
    ASSERT_NE(nullptr, c);
    const pri_event* e = h.waitNet(1, PRI_EVENT_HANGUP, c);
    ASSERT_NE(nullptr, e) << h.why();
    EXPECT_EQ(27, e->hangup.cause);
    h.gw->send(GatewayPeer::make(TANDREL_CALL_STOPPED, 0, 0, 0, 0, 16));
    EXPECT_TRUE(h.waitLog("Not ready, ignoring message")) << h.why();
    EXPECT_FALSE(h.waitGateway(TANDREL_CALL_START, nullptr, 300));

    // Heartbeats both ways: the daemon's on the priority socket, unnumbered.
    PeerMessage hb;
    ASSERT_TRUE(h.waitGateway(TANDREL_HEARTBEAT, &hb, 5000));
    EXPECT_TRUE(hb.priority);
    EXPECT_EQ(0u, +hb.record().seq_out);

    ASSERT_TRUE(h.restartExchange()) << h.why();
    EXPECT_TRUE(h.waitLog("Enabling CC")) << h.why();
    EXPECT_TRUE(h.waitLog("CC started\n")) << h.why();

    // Now a call from the network reaches the gateway.
    c = h.placeCall(1, 2, "4000", "5551000");
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_START, 1, 2, &m)) << h.why();
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK, 1, 2, 0, 34));
    e = h.waitNet(1, PRI_EVENT_HANGUP, c);
    ASSERT_NE(nullptr, e) << h.why();
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallRestartE2e, ThreeMissedHeartbeatsStopCallControlUntilTheRestartExchange) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    CallHarness::Options opt;
    opt.iHeartbeatTimeout = 0;  // dead limit 4 s: three time-outs in about 20 s
    ASSERT_TRUE(h.start(1, opt)) << h.why();
    EXPECT_TRUE(h.waitLog("CC started\n")) << h.why();

    // The gateway falls silent.
    h.gw->setHeartBeat(0);
    h.gw->clear();
    ASSERT_TRUE(h.waitLog("Assuming application is dead", 40000)) << h.why();
    EXPECT_GE(h.countLog("HeartBeat timeout (current:"), 3u);
    EXPECT_TRUE(h.waitLog("Stopping CC")) << h.why();
    EXPECT_TRUE(h.waitLog("Disabling stack")) << h.why();
    EXPECT_TRUE(h.waitLog("CC stopped\n")) << h.why();
    PeerMessage m;
    ASSERT_TRUE(h.waitGateway(TANDREL_SYSTEM_RESTART, &m)) << h.why();
    EXPECT_TRUE(m.priority);

    // The stack is disabled: an incoming SETUP is refused with cause 27 and
    // the gateway hears nothing of it.
    q931_call* c = h.placeCall(1, 3, "4000", "5551000");
    const pri_event* e = h.waitNet(1, PRI_EVENT_HANGUP, c);
    ASSERT_NE(nullptr, e) << h.why();
    EXPECT_EQ(27, e->hangup.cause);
    EXPECT_FALSE(h.waitGateway(TANDREL_CALL_START, nullptr, 300));

    // The gateway comes back: heartbeats and the restart exchange.
    h.gw->setHeartBeat(500);
    ASSERT_TRUE(h.restartExchange()) << h.why();
    EXPECT_TRUE(h.waitLogCount("CC started\n", 1)) << h.why();
    c = h.placeCall(1, 4, "4000", "5551000");
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_START, 1, 4, &m)) << h.why();
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK, 1, 4, 0, 34));
    e = h.waitNet(1, PRI_EVENT_HANGUP, c);
    ASSERT_NE(nullptr, e) << h.why();
    EXPECT_EQ(0, h.stopDaemon());
}

TEST(CallRestartE2e, SequenceNumbersAcrossAGatewayRestart) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();
    EXPECT_TRUE(h.waitLog("CC started\n")) << h.why();

    // The gateway restarts: SYSTEM_RESTART_ACK on the normal socket
    // numbered 1 (the counter was reset before it), then SYSTEM_RESTART on
    // the priority socket, unnumbered.
    h.gw->clear();
    h.gw->send(GatewayPeer::make(TANDREL_SYSTEM_RESTART));
    PeerMessage ack, restart;
    ASSERT_TRUE(h.waitGateway(TANDREL_SYSTEM_RESTART_ACK, &ack)) << h.why();
    EXPECT_FALSE(ack.priority);
    EXPECT_EQ(1u, +ack.record().seq_out);
    EXPECT_EQ(0, +ack.record().span);
    EXPECT_EQ(0u, +ack.record().trunk_group);
    ASSERT_TRUE(h.waitGateway(TANDREL_SYSTEM_RESTART, &restart)) << h.why();
    EXPECT_TRUE(restart.priority);
    EXPECT_EQ(0u, +restart.record().seq_out);
    EXPECT_TRUE(h.waitLog("Received restart, stopping all calls")) << h.why();

    // The gateway's ACK, numbered 0 (in step); the stack comes back.
    ASSERT_TRUE(h.restartExchange()) << h.why();

    // A gateway that numbers from 1 after the restart: one code-4 line, the
    // record is still delivered, the next one is in step.
    const size_t before = h.countLog("Tandrel message with invalid sequence");
    h.gw->send(GatewayPeer::make(TANDREL_SYSTEM_RESTART));
    ASSERT_TRUE(h.waitGateway(TANDREL_SYSTEM_RESTART, nullptr)) << h.why();
    h.pumpFor(200);
    h.gw->resetSequence(1);
    const size_t hangups = h.countLog("Call hangup (local)");
    const size_t enabled = h.countLog("Enabling stack");
    h.gw->send(GatewayPeer::make(TANDREL_SYSTEM_RESTART_ACK));
    ASSERT_TRUE(h.waitLog("Invalid sequence number Expect:0 Rx:1")) << h.why();
    EXPECT_TRUE(h.waitLogCount("Enabling stack", enabled)) << "the record is delivered\n" << h.why();
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED, 1, 9, 0, 16));
    EXPECT_TRUE(h.waitLogCount("Call hangup (local)", hangups)) << h.why();
    h.pumpFor(300);
    EXPECT_EQ(before + 1, h.countLog("Tandrel message with invalid sequence")) << h.why();

    // The daemon's own numbering after its SYSTEM_RESTART starts at 1 again,
    // and its seq_in names the gateway's next.
    h.gw->clear();
    q931_call* c = h.placeCall(1, 5, "4000", "5551000");
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_START, 1, 5, &m)) << h.why();
    EXPECT_EQ(1u, +m.record().seq_out);
    EXPECT_EQ(3u, +m.record().seq_in);
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_NACK, 1, 5, 0, 34));
    ASSERT_NE(nullptr, h.waitNet(1, PRI_EVENT_HANGUP, c)) << h.why();
    EXPECT_EQ(0, h.stopDaemon());
}

// An incoming call from the network, answered by the gateway.
q931_call* answeredCall(CallHarness& h, int in_iChan) {
    q931_call* c = h.placeCall(1, in_iChan, "4000", "5551234");
    if (!c || !h.waitGatewayOn(TANDREL_CALL_START, 1, in_iChan)) return nullptr;
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_START_ACK, 1, in_iChan, 0, 0, TANDREL_FLAG_ALERTING));
    if (!h.waitNet(1, PRI_EVENT_RINGING, c)) return nullptr;
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_ANSWERED, 1, in_iChan));
    if (!h.waitNet(1, PRI_EVENT_ANSWER, c)) return nullptr;
    return c;
}

TEST(CallRestartE2e, ADaemonKilledDuringCallsComesBackAndTakesCalls) {
    SKIP_WITHOUT_NETWORK();
    CallHarness h;
    ASSERT_TRUE(h.start(1)) << h.why();
    std::vector<q931_call*> old = {answeredCall(h, 1), answeredCall(h, 2)};
    ASSERT_NE(nullptr, old[0]) << h.why();
    ASSERT_NE(nullptr, old[1]) << h.why();
    h.gw->send(CallHarness::callStart(7, 1, "5552000", "4000"));
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 7)) << h.why();
    ASSERT_EQ(1u, h.net[0]->rings.size());
    old.push_back(h.net[0]->rings[0]);

    // A crash during the calls, and a new daemon on the same spans and
    // link.  Its first SYSTEM_RESTART goes unanswered, as when the gateway's
    // acknowledgement is lost (sent on the dead daemon's association and
    // aborted): the daemon sends it again until it is answered.
    ASSERT_TRUE(h.killDaemon()) << h.why();
    h.gw->clear();
    ASSERT_TRUE(h.restartDaemon()) << h.why();
    ASSERT_TRUE(h.waitGateway(TANDREL_SYSTEM_RESTART, nullptr, 15000)) << "no second SYSTEM_RESTART\n" << h.why();
    EXPECT_TRUE(h.waitLog("SYSTEM_RESTART not acknowledged, sending it again")) << h.why();
    ASSERT_TRUE(h.restartExchange()) << h.why();
    // Answered, it is not sent again.
    h.gw->clear();
    EXPECT_FALSE(h.waitGateway(TANDREL_SYSTEM_RESTART, nullptr, 11000)) << h.why();

    // The network ends the calls of the dead daemon, which the new one
    // does not know: each is cleared on the network side, and the gateway
    // hears nothing of them.
    for (q931_call* c : old) {
        const size_t from = h.net[0]->events.size();
        pri_hangup(h.net[0]->ctrl(), c, 16);
        EXPECT_TRUE(h.pumpUntil([&] {
            for (size_t i = from; i < h.net[0]->events.size(); ++i) {
                const pri_event& e = h.net[0]->events[i];
                if ((e.e == PRI_EVENT_HANGUP || e.e == PRI_EVENT_HANGUP_ACK) && e.hangup.call == c) return true;
            }
            return false;
        })) << h.why();
    }
    EXPECT_FALSE(h.waitGateway(TANDREL_CALL_STOPPED, nullptr, 500)) << h.why();

    // Calls both ways again.
    q931_call* in = answeredCall(h, 5);
    ASSERT_NE(nullptr, in) << h.why();
    pri_hangup(h.net[0]->ctrl(), in, 16);
    ASSERT_TRUE(h.waitGatewayOn(TANDREL_CALL_STOPPED, 1, 5)) << h.why();
    h.gw->send(CallHarness::onChannel(TANDREL_CALL_STOPPED_ACK, 1, 5));
    const size_t rings = h.net[0]->rings.size();
    h.gw->send(CallHarness::callStart(8, 1, "5552001", "4000"));
    PeerMessage m;
    ASSERT_TRUE(h.waitGatewaySid(TANDREL_CALL_START_ACK, 8, &m)) << h.why();
    EXPECT_EQ(rings + 1, h.net[0]->rings.size());
    ASSERT_TRUE(h.gatewayHangup(1, m.record().channel + 1, 8)) << h.why();
    EXPECT_EQ(0, h.stopDaemon());
}

} // namespace
