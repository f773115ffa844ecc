// The daemon process against libpri network peers and the gateway peer:
// the restart exchange that starts call control, the dead-gateway watch
// (three missed heartbeats stop call control and disable the stack, the
// restart exchange brings them back) and the sequence numbers of the link.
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

} // namespace
