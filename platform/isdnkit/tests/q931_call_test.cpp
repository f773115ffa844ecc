// Q.931 basic call: our user side against our network side over an
// in-memory data link, for every switch variant.
#include "../q931.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace isdnkit;

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes a frame and returns its message type, or 0xFF when decoding fails, so a broken frame
// never compares equal to a real expected type in the checks below.
uint8_t typeOf(const Bytes& in_v) {
    Q931Message m;
    return m.decode(in_v.data(), in_v.size()) == Q931DecodeStatus::Ok ? m.type() : 0xFF;
}

// Returns the value from the frame's Cause element, or 0 when there is none or it does not parse.
// The decode status is not checked, so a frame that fails to decode also gives 0 unless a cause
// was found.
uint8_t causeOf(const Bytes& in_v) {
    Q931Message m;
    m.decode(in_v.data(), in_v.size());
    q931ie::CauseValue cv;
    const Q931Ie* p = m.find(q931ie::Cause);
    return p && q931ie::parseCause(*p, cv) ? cv.m_ucValue : 0;
}

// Data link of one engine: what it sends goes into a queue the pair pumps.
struct Wire : Q931Lower {
    // Frames still to be delivered to the peer; Pair::pump drains this queue.
    std::deque<Bytes> out;
    // Every frame the engine handed down, dropped or not, so tests can count sends and
    // retransmissions even while the peer hears nothing.
    std::vector<Bytes> sent;
    // When set, frames are recorded in `sent` but never reach `out`, which simulates a peer that
    // is silent or a lost answer.
    bool drop = false;
    // Counts how often the engine asked for the link, so tests can check whether it tries to bring
    // the link back on its own.
    int establishRequests = 0;
    void dlEstablishRequest() override { ++establishRequests; }
    void dlReleaseRequest() override {}
    // Always reports success, so the engine never sees a send failure from this link, even while
    // `drop` is set.
    bool dlDataRequest(const uint8_t* in_p, size_t in_n) override {
        sent.emplace_back(in_p, in_p + in_n);
        if (!drop) {
            out.emplace_back(in_p, in_p + in_n);
        }
        return true;
    }
    // Message types of everything sent, in order; a frame that fails to decode shows as 0xFF.
    std::vector<uint8_t> sentTypes() const {
        std::vector<uint8_t> v;
        for (const Bytes& b : sent) {
            v.push_back(typeOf(b));
        }
        return v;
    }
    // Counts sent frames of one type; each bool comparison adds 0 or 1.
    size_t count(uint8_t in_ucType) const {
        size_t n = 0;
        for (const Bytes& b : sent) {
            n += typeOf(b) == in_ucType;
        }
        return n;
    }
    // Searches from the newest frame so that the most recent frame of the type is returned, or
    // nullptr if none was sent.
    const Bytes* lastOf(uint8_t in_ucType) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
            if (typeOf(*it) == in_ucType) {
                return &*it;
            }
        }
        return nullptr;
    }
};

// Keeps a copy of every event the engine reports, and can also run a test's hook on each one.
struct Recorder : Q931Listener {
    // A snapshot of one event that holds its own copy of the raw frame, so it can still be read
    // after the callback has returned and later frames have arrived.
    struct Ev {
        Q931EventKind kind;
        uint16_t callId;
        uint8_t cause, interface, channel, state, restartClass;
        Bytes raw;
        bool hasMessage;
        std::string called;
    };
    std::vector<Ev> events;
    // Optional test code run inside the callback, used to act on the engine from within its own
    // notification.
    std::function<void(const Q931Event&)> hook;
    void q931Event(const Q931Event& in_e) override {
        // Aggregate initialisation follows the field order of Ev; `called` starts empty and is
        // filled below only if the event carries a message with a readable called number.
        Ev ev{in_e.kind, in_e.callId, in_e.cause, in_e.interface, in_e.channel, in_e.callState, in_e.restartClass,
              in_e.raw ? Bytes(in_e.raw, in_e.raw + in_e.rawLength) : Bytes(), in_e.message != nullptr, {}};
        if (in_e.message) {
            if (const Q931Ie* p = in_e.message->find(q931ie::CalledPartyNumber)) {
                q931ie::PartyNumber n;
                if (q931ie::parsePartyNumber(*p, n)) {
                    ev.called = n.m_strDigits;
                }
            }
        }
        // The event is stored before the hook runs, so it is recorded even when the hook clears
        // the call or triggers further events.
        events.push_back(ev);
        if (hook) {
            hook(in_e);
        }
    }
    // Number of recorded events of one kind, for checks of the form "exactly once".
    size_t count(Q931EventKind in_kind) const {
        size_t n = 0;
        for (const Ev& e : events) {
            n += e.kind == in_kind;
        }
        return n;
    }
    // Most recent event of a kind, or nullptr; tests take its callId, cause or channel from here.
    const Ev* last(Q931EventKind in_kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->kind == in_kind) {
                return &*it;
            }
        }
        return nullptr;
    }
};

// Builds the configuration shared by all tests: one side, one variant and a single interface whose
// first field is 0, which matches the interface 0 that tests pass to channelBusy and
// restartRequest.
Q931Config configFor(Side in_side, Variant in_variant) {
    Q931Config c;
    c.side = in_side;
    c.variant = in_variant;
    // Net5 gets E1 channel counts and every other variant gets T1 counts; this is why the
    // D-channel slot in the busy-channel test is 16 for Net5 and 24 otherwise.
    c.interfaces = {Q931Interface{0, 0, in_variant == Variant::Net5 ? kE1Channels : kT1Channels}};
    return c;
}

// Our user side and our network side joined by a data link.
struct Pair {
    // Wires and recorders are declared before the engines, so they are already constructed when
    // the engines receive references to them.
    Wire userWire, netWire;
    Recorder userRec, netRec;
    Q931 user, net;

    // Both engines are told the link is up before any test traffic, so setup requests go out at
    // once instead of waiting for the link.
    Pair(Q931Config in_user, Q931Config in_net) : user(in_user, userWire, userRec), net(in_net, netWire, netRec) {
        user.dlEstablished();
        net.dlEstablished();
    }
    explicit Pair(Variant in_v) : Pair(configFor(Side::User, in_v), configFor(Side::Network, in_v)) {}

    // Carries frames in both directions until both queues are empty; each delivery can queue
    // replies, which later rounds then carry.
    void pump() {
        // The cap of 1000 rounds ends the loop if the two engines keep answering each other
        // forever; each round moves at most one frame each way.
        for (int i = 0; i < 1000 && (!userWire.out.empty() || !netWire.out.empty()); ++i) {
            if (!userWire.out.empty()) {
                // The frame is copied and popped before dlData runs, so frames the engine queues
                // during delivery go behind it and are not lost or reordered.
                Bytes b = userWire.out.front();
                userWire.out.pop_front();
                net.dlData(b.data(), b.size());
            }
            if (!netWire.out.empty()) {
                Bytes b = netWire.out.front();
                netWire.out.pop_front();
                user.dlData(b.data(), b.size());
            }
        }
    }
    // Advances both engines by the same time, then delivers whatever their expired timers sent.
    void tick(unsigned in_uiMs) {
        user.tick(in_uiMs);
        net.tick(in_uiMs);
        pump();
    }
    // true selects the user side and false the network side; the helpers below use the same
    // convention for recorders and wires.
    Q931& side(bool in_bUser) { return in_bUser ? user : net; }
    Recorder& rec(bool in_bUser) { return in_bUser ? userRec : netRec; }
    Wire& wire(bool in_bUser) { return in_bUser ? userWire : netWire; }

    // A call from one side to the other, answered. Returns the two call ids.
    std::pair<uint16_t, uint16_t> connected(bool in_bFromUser, uint8_t in_ucChannel, uint8_t in_ucInterface = 0) {
        // Interface and channel come from the caller's arguments; the called number is fixed
        // because no test reads it back from a call made here.
        Q931SetupParams p;
        p.interface = in_ucInterface;
        p.channel = in_ucChannel;
        p.called.m_strDigits = "5551234";
        // The first returned id is the caller's on its own side; the second, taken from the
        // callee's SetupInd, is the callee's id on the other side.
        const uint16_t usCaller = side(in_bFromUser).setupRequest(p);
        pump();
        const Recorder::Ev* pSetup = rec(!in_bFromUser).last(Q931EventKind::SetupInd);
        // Records a failure and returns two kQ931NoCall ids instead of aborting, because ASSERT
        // cannot be used in a non-void helper.
        if (usCaller == kQ931NoCall || !pSetup) {
            ADD_FAILURE() << "no SETUP";
            return {kQ931NoCall, kQ931NoCall};
        }
        // The callee answers at once without PROCEEDING or ALERTING, so CONNECT and CONNECT
        // ACKNOWLEDGE take the call to Active on both sides.
        const uint16_t usCallee = pSetup->callId;
        side(!in_bFromUser).connectRequest(usCallee);
        pump();
        return {usCaller, usCallee};
    }
};

// Builds a message as the peer of `in_eng` would send it for call `in_usId`.
Bytes fromPeer(const Q931& in_eng, uint16_t in_usId, bool in_bEngineOriginated, uint8_t in_ucType, std::vector<Q931Ie> in_vIes) {
    // Takes the call reference that the engine uses for the call, so the engine matches the frame
    // to that call; the flag says whether the engine originated the call.
    Q931Message m(in_ucType, in_eng.callRef(in_usId), in_bEngineOriginated, 2);
    m.add(in_vIes);
    return m.encode();
}

// Shorthand for a party number that carries only digits.
q931ie::PartyNumber num(const char* in_sz) {
    q931ie::PartyNumber n;
    n.m_strDigits = in_sz;
    return n;
}

// Every test runs once for each variant listed in INSTANTIATE_TEST_SUITE_P at the end of the file.
class Q931Call : public ::testing::TestWithParam<Variant> {
protected:
    // Timer lengths and variant rules come from here, so expectations follow the variant under
    // test and are not fixed numbers.
    const Q931VariantTraits& traits() const { return q931VariantTraits(GetParam()); }
};

// Gives each instantiation the variant's name as its suffix in test output.
std::string variantName(const ::testing::TestParamInfo<Variant>& in_info) {
    return toString(in_info.param);
}

// Covers the full basic call in four combinations: user or network calling, and caller or callee
// clearing.
TEST_P(Q931Call, CallsBothWaysAlertAnswerAndClearFromEitherSide) {
    struct Case {
        bool fromUser;
        bool callerClears;
    };
    // Each case builds a fresh Pair, so counts and call ids from one case do not carry into the
    // next.
    for (const Case& tc : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(tc.fromUser ? "user calls" : "network calls") + (tc.callerClears ? ", caller clears" : ", callee clears"));
        Pair pair(GetParam());
        Q931SetupParams p;
        p.channel = 3;
        p.called.m_strDigits = "5551234";
        p.calling.m_strDigits = "42";
        Q931& caller = pair.side(tc.fromUser);
        Q931& callee = pair.side(!tc.fromUser);
        Recorder& callerRec = pair.rec(tc.fromUser);
        Recorder& calleeRec = pair.rec(!tc.fromUser);
        // Channel 3 is asked for; the callee's SetupInd must report it, and both engines must hold
        // it as busy once the call is Active.
        const uint16_t usCaller = caller.setupRequest(p);
        ASSERT_NE(kQ931NoCall, usCaller);
        pair.pump();

        const Recorder::Ev* pSetup = calleeRec.last(Q931EventKind::SetupInd);
        ASSERT_NE(nullptr, pSetup);
        EXPECT_EQ(3, pSetup->channel);
        EXPECT_EQ("5551234", pSetup->called);
        // The raw frame attached to SetupInd is the SETUP itself, as received.
        EXPECT_EQ(q931mt::Setup, typeOf(pSetup->raw));
        const uint16_t usCallee = pSetup->callId;

        // PROCEEDING, ALERTING and CONNECT are each pumped on their own, so every count below
        // refers to exactly one message.
        ASSERT_TRUE(callee.proceedingRequest(usCallee));
        pair.pump();
        EXPECT_EQ(1u, callerRec.count(Q931EventKind::ProceedingInd));
        ASSERT_TRUE(callee.alertingRequest(usCallee));
        pair.pump();
        EXPECT_EQ(1u, callerRec.count(Q931EventKind::AlertingInd));
        ASSERT_TRUE(callee.connectRequest(usCallee));
        pair.pump();
        EXPECT_EQ(1u, callerRec.count(Q931EventKind::ConnectInd));
        EXPECT_EQ(1u, calleeRec.count(Q931EventKind::ConnectAckInd));
        EXPECT_EQ(Q931::Active, caller.callState(usCaller));
        EXPECT_EQ(Q931::Active, callee.callState(usCallee));
        // Both engines must mark channel 3 busy on interface 0 while the call is Active.
        EXPECT_TRUE(pair.user.channelBusy(0, 3));
        EXPECT_TRUE(pair.net.channelBusy(0, 3));

        Q931& clearer = tc.callerClears ? caller : callee;
        const uint16_t usClearer = tc.callerClears ? usCaller : usCallee;
        Recorder& clearerRec = tc.callerClears ? callerRec : calleeRec;
        Recorder& otherRec = tc.callerClears ? calleeRec : callerRec;
        // The clearer is on the user side when "caller clears" matches "user calls". Example: the
        // network calls and the callee clears, so true == false fails and the other half of the
        // expression, true != false, selects the user wire for the other side.
        Wire& clearerWire = pair.wire(tc.callerClears == tc.fromUser);
        Wire& otherWire = pair.wire(tc.callerClears != tc.fromUser);
        // Clearing runs DISCONNECT from the clearer, RELEASE from the other side, then RELEASE
        // COMPLETE from the clearer; the cause given here must reach the other side in both its
        // DisconnectInd and ReleaseInd.
        ASSERT_TRUE(clearer.disconnectRequest(usClearer, 16));
        pair.pump();
        ASSERT_NE(nullptr, otherRec.last(Q931EventKind::DisconnectInd));
        EXPECT_EQ(16, otherRec.last(Q931EventKind::DisconnectInd)->cause);
        ASSERT_NE(nullptr, clearerRec.last(Q931EventKind::ReleaseConf));
        ASSERT_NE(nullptr, otherRec.last(Q931EventKind::ReleaseInd));
        EXPECT_EQ(16, otherRec.last(Q931EventKind::ReleaseInd)->cause);
        // Each clearing message is sent exactly once, so no timer ran out and repeated one.
        EXPECT_EQ(1u, clearerWire.count(q931mt::Disconnect));
        EXPECT_EQ(1u, clearerWire.count(q931mt::ReleaseComplete));
        EXPECT_EQ(1u, otherWire.count(q931mt::Release));
        EXPECT_EQ(0u, pair.user.callCount());
        EXPECT_EQ(0u, pair.net.callCount());
        // Clearing must free the channel on the user side as well as remove the calls.
        EXPECT_FALSE(pair.user.channelBusy(0, 3));
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::Error));
        EXPECT_EQ(0u, pair.netRec.count(Q931EventKind::Error));
    }
}

// The called side refuses a call it has only been offered, with cause 17, in each direction.
TEST_P(Q931Call, OfferedCallRefusedWithACause) {
    for (bool bFromUser : {true, false}) {
        SCOPED_TRACE(bFromUser ? "user calls" : "network calls");
        Pair pair(GetParam());
        Q931SetupParams p;
        p.channel = 7;
        p.called.m_strDigits = "100";
        const uint16_t usCaller = pair.side(bFromUser).setupRequest(p);
        pair.pump();
        const Recorder::Ev* pSetup = pair.rec(!bFromUser).last(Q931EventKind::SetupInd);
        ASSERT_NE(nullptr, pSetup);
        // The refusal comes before any PROCEEDING or ALERTING, while the call is only offered.
        ASSERT_TRUE(pair.side(!bFromUser).disconnectRequest(pSetup->callId, 17));
        pair.pump();
        // The refusing side's wire holds exactly one frame, RELEASE COMPLETE, so the refusal skips
        // DISCONNECT and RELEASE.
        EXPECT_EQ((std::vector<uint8_t>{q931mt::ReleaseComplete}), pair.wire(!bFromUser).sentTypes());
        const Recorder::Ev* pRel = pair.rec(bFromUser).last(Q931EventKind::ReleaseInd);
        ASSERT_NE(nullptr, pRel);
        EXPECT_EQ(usCaller, pRel->callId);
        EXPECT_EQ(17, pRel->cause);
        // The refusing side gets its own ReleaseConf, while the caller gets ReleaseInd under its
        // own id.
        EXPECT_EQ(1u, pair.rec(!bFromUser).count(Q931EventKind::ReleaseConf));
        EXPECT_EQ(0u, pair.user.callCount() + pair.net.callCount());
    }
}

// Puts a network-originated call on channel 5, answered, then hand-delivers three SETUPs to the
// user side to check how channel choice handles a busy or missing channel.
TEST_P(Q931Call, BusyChannelRefusedWhenExclusiveAndMovedWhenPreferred) {
    Pair pair(GetParam());
    // With false the network calls, so ids.second is the user side's id for the call holding
    // channel 5.
    const auto ids = pair.connected(false, 5);
    ASSERT_EQ(Q931::Active, pair.user.callState(ids.second));
    q931ie::PartyNumber called;
    called.m_strDigits = "77";
    struct Case {
        const char* name;
        uint8_t channel;
        bool exclusive;
        // A nonzero cause means RELEASE COMPLETE with that cause is expected as the only reply.
        uint8_t cause; // 0: accepted on channel 1
    };
    for (const Case& tc : {Case{"busy exclusive", 5, true, 44}, Case{"missing exclusive", 0, true, 82},
                           Case{"busy preferred", 5, false, 0}}) {
        SCOPED_TRACE(tc.name);
        // no such channel: the D-channel timeslot (24 on a T1, 16 on an E1)
        const uint8_t ucChannel = tc.channel != 0 ? tc.channel : (GetParam() == Variant::Net5 ? 16 : 24);
        // Each case gets its own call reference. Example: busy exclusive gives 0x110 + 5 + 1 =
        // 0x116, busy preferred gives 0x115, and missing exclusive on a T1 gives 0x110 + 24 + 1 =
        // 0x129; so every SETUP is a new call.
        Q931Message setup(q931mt::Setup, static_cast<uint16_t>(0x110 + ucChannel + tc.exclusive), false, 2);
        setup.add({q931ie::bearerCapabilitySpeech(traits().layer1), q931ie::channelIdFor(ucChannel, tc.exclusive),
                   q931ie::partyNumber(q931ie::CalledPartyNumber, called)});
        const Bytes b = setup.encode();
        // Cleared per case, so sent[0] is the reply to this SETUP alone.
        pair.userWire.sent.clear();
        // Delivered straight to the user engine with no pump, so the reply stays in userWire.sent
        // and never reaches the network engine.
        pair.user.dlData(b.data(), b.size());
        // Both refusal cases expect a single RELEASE COMPLETE carrying the case's cause.
        if (tc.cause != 0) {
            ASSERT_EQ(1u, pair.userWire.sent.size());
            EXPECT_EQ(q931mt::ReleaseComplete, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(tc.cause, causeOf(pair.userWire.sent[0]));
        } else {
            const Recorder::Ev* pSetup = pair.userRec.last(Q931EventKind::SetupInd);
            ASSERT_NE(nullptr, pSetup);
            // A new call id shows that a new call was offered rather than anything reported on the
            // call already holding channel 5; it lands on channel 1.
            EXPECT_NE(ids.second, pSetup->callId);
            EXPECT_EQ(1, pSetup->channel);
        }
    }
}

// Call collisions on the user side, with the network's messages made by
// hand: what the libpri tests cannot make the network do.
TEST_P(Q931Call, CollisionGivesTheNetworksCallTheChannelOnlyWhileOursIsUnanswered) {
    // Every block contends for this channel between our user-side call and the network's.
    const uint8_t ucChannel = 4;
    // Builds a network SETUP by hand; each block passes its own call reference so it is never
    // mistaken for our call.
    auto networkSetup = [&](uint16_t in_usRef, bool in_bExclusive) {
        Q931Message setup(q931mt::Setup, in_usRef, false, 2);
        setup.add({q931ie::bearerCapabilitySpeech(traits().layer1), q931ie::channelIdFor(ucChannel, in_bExclusive),
                   q931ie::partyNumber(q931ie::CalledPartyNumber, num("77"))});
        return setup.encode();
    };
    // Starts our user-side call without pumping, so its SETUP sits unanswered in the queue, and
    // the network frames in each block come only from this test.
    auto ourCall = [&](Pair& io_pair, bool in_bExclusive) {
        Q931SetupParams p;
        p.channel = ucChannel;
        p.exclusive = in_bExclusive;
        p.called.m_strDigits = "5551234";
        return io_pair.user.setupRequest(p);
    };
    // Returns 0xFF when the engine knows no such call; a return of 0 means the call exists but
    // currently holds no channel.
    auto channelOf = [](const Q931& in_q931, uint16_t in_usId) {
        uint8_t ucIfc = 0, ucCh = 0;
        return in_q931.channelOf(in_usId, ucIfc, ucCh) ? ucCh : 0xFF;
    };
    {
        SCOPED_TRACE("answered already: the network's SETUP is refused");
        Pair pair(GetParam());
        const uint16_t usOurs = ourCall(pair, true);
        // A CALL PROCEEDING confirming channel 4 moves our call past the unanswered stage before
        // the network's SETUP arrives.
        const Bytes proc = fromPeer(pair.user, usOurs, true, q931mt::CallProceeding, {q931ie::channelIdFor(ucChannel, true)});
        pair.user.dlData(proc.data(), proc.size());
        // Only the reply to the network's SETUP should be left in sent.
        pair.userWire.sent.clear();
        const Bytes b = networkSetup(0x120, true);
        pair.user.dlData(b.data(), b.size());
        ASSERT_EQ(1u, pair.userWire.sent.size());
        EXPECT_EQ(q931mt::ReleaseComplete, typeOf(pair.userWire.sent[0]));
        EXPECT_EQ(44, causeOf(pair.userWire.sent[0]));
        EXPECT_EQ(ucChannel, channelOf(pair.user, usOurs));
    }
    {
        SCOPED_TRACE("out of service as well: the network's SETUP is refused, ours keeps its channel");
        Pair pair(GetParam());
        const uint16_t usOurs = ourCall(pair, true);
        // Taking the channel out of service while our call holds it leads to no offer to the
        // listener, and our call keeps the channel.
        pair.user.setChannelInService(0, ucChannel, false);
        pair.userWire.sent.clear();
        const Bytes b = networkSetup(0x121, true);
        pair.user.dlData(b.data(), b.size());
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::SetupInd));
        EXPECT_EQ(ucChannel, channelOf(pair.user, usOurs));
    }
    {
        SCOPED_TRACE("ours exclusive, the network names another channel: ours is cleared");
        Pair pair(GetParam());
        const uint16_t usOurs = ourCall(pair, true);
        // Our exclusive call is still unanswered here, so the network's SETUP is offered on
        // channel 4 and our call is left with channel 0.
        const Bytes b = networkSetup(0x122, true);
        pair.user.dlData(b.data(), b.size());
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::SetupInd));
        EXPECT_EQ(ucChannel, pair.userRec.last(Q931EventKind::SetupInd)->channel);
        // 0, not 0xFF: our call still exists but has lost its channel.
        EXPECT_EQ(0, channelOf(pair.user, usOurs));
        pair.userWire.sent.clear();
        // The network then confirms our call on channel 9, which our exclusive request did not
        // name; our side clears with DISCONNECT cause 6 and the call stays without a channel.
        const Bytes proc = fromPeer(pair.user, usOurs, true, q931mt::CallProceeding, {q931ie::channelIdFor(9, true)});
        pair.user.dlData(proc.data(), proc.size());
        ASSERT_NE(nullptr, pair.userWire.lastOf(q931mt::Disconnect));
        EXPECT_EQ(6, causeOf(*pair.userWire.lastOf(q931mt::Disconnect)));
        EXPECT_EQ(0, channelOf(pair.user, usOurs));
    }
    {
        SCOPED_TRACE("ours preferred, no answer: its SETUP is not offered again on T303");
        Pair pair(GetParam());
        // Our call asks only for a preference, and the network's preferred SETUP still takes
        // channel 4.
        const uint16_t usOurs = ourCall(pair, false);
        const Bytes b = networkSetup(0x123, false);
        pair.user.dlData(b.data(), b.size());
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::SetupInd));
        EXPECT_EQ(ucChannel, pair.userRec.last(Q931EventKind::SetupInd)->channel);
        // user.tick alone, without pumping, lets T303 run out with no answer from the network.
        pair.user.tick(traits().t303);
        // The count stays at the first SETUP: it is not retransmitted after losing its channel,
        // and the call ends with cause 102.
        EXPECT_EQ(1u, pair.userWire.count(q931mt::Setup));
        EXPECT_EQ(Q931::Null, pair.user.callState(usOurs));
        EXPECT_EQ(102, pair.userRec.last(Q931EventKind::ReleaseInd)->cause);
    }
    {
        SCOPED_TRACE("our network side keeps its channel: the user's SETUP is moved or refused");
        Pair pair(GetParam());
        // Both iterations share one Pair; the exclusive case uses channel 6 and the preferred case
        // 7, so the second iteration does not meet the first iteration's channel.
        for (bool bExclusive : {true, false}) {
            Q931SetupParams p;
            p.channel = bExclusive ? 6 : 7;
            p.exclusive = bExclusive;
            p.called.m_strDigits = "1";
            // Both sides send SETUP for the same channel before either frame is delivered, which
            // is a true collision.
            const uint16_t usNet = pair.net.setupRequest(p);
            const uint16_t usUser = pair.user.setupRequest(p);
            pair.pump();
            // The network side keeps the channel for its own call in both cases, and the user side
            // is offered that call on it.
            EXPECT_EQ(p.channel, channelOf(pair.net, usNet));
            EXPECT_EQ(p.channel, pair.userRec.last(Q931EventKind::SetupInd)->channel);
            // Exclusive: the user's call cannot move, so it ends with cause 44.
            if (bExclusive) {
                EXPECT_EQ(Q931::Null, pair.user.callState(usUser));
                EXPECT_EQ(44, pair.userRec.last(Q931EventKind::ReleaseInd)->cause);
            } else {
                // Preferred: once the network proceeds the user's call, it is placed on another
                // channel that is neither the contended one nor empty.
                ASSERT_NE(nullptr, pair.netRec.last(Q931EventKind::SetupInd));
                pair.net.proceedingRequest(pair.netRec.last(Q931EventKind::SetupInd)->callId);
                pair.pump();
                EXPECT_EQ(Q931::OutgoingProceeding, pair.user.callState(usUser));
                EXPECT_NE(p.channel, channelOf(pair.user, usUser));
                EXPECT_NE(0, channelOf(pair.user, usUser));
            }
        }
    }
}

// Each side in turn asks about an Active call and gets an answer.
TEST_P(Q931Call, StatusEnquiryIsAnsweredWithStatus) {
    for (bool bAskUser : {true, false}) {
        SCOPED_TRACE(bAskUser ? "user asks" : "network asks");
        Pair pair(GetParam());
        // Returns {user id, network id}, since the user calls.
        const auto ids = pair.connected(true, 2);
        const uint16_t usAsker = bAskUser ? ids.first : ids.second;
        // The answering side replies with STATUS; the asker's StatusInd carries cause 30 and the
        // peer's state, Active.
        ASSERT_TRUE(pair.side(bAskUser).statusEnquiryRequest(usAsker));
        pair.pump();
        const Recorder::Ev* pStatus = pair.rec(bAskUser).last(Q931EventKind::StatusInd);
        ASSERT_NE(nullptr, pStatus);
        EXPECT_EQ(30, pStatus->cause);
        EXPECT_EQ(Q931::Active, pStatus->state);
        // Three T322 periods pass; the count staying at one proves the answer stopped T322, and
        // the call remains Active.
        pair.tick(traits().t322 * 3);
        EXPECT_EQ(1u, pair.wire(bAskUser).count(q931mt::StatusEnquiry)); // T322 stopped
        EXPECT_EQ(Q931::Active, pair.side(bAskUser).callState(usAsker));
    }
}

// The network's answers are dropped, so every STATUS ENQUIRY goes unanswered.
TEST_P(Q931Call, StatusEnquiryUnansweredIsRepeatedThenClears) {
    Pair pair(GetParam());
    const auto ids = pair.connected(true, 2);
    // Set after connected() so the call is Active first; from here the user side hears nothing
    // more from the network.
    pair.netWire.drop = true;
    ASSERT_TRUE(pair.user.statusEnquiryRequest(ids.first));
    pair.pump();
    // Three T322 expiries, each followed by a pump that delivers the repeated enquiry to the
    // network.
    for (int i = 0; i < 3; ++i) {
        pair.tick(traits().t322);
    }
    // Three enquiries in all, and then the call is cleared with cause 41.
    EXPECT_EQ(3u, pair.userWire.count(q931mt::StatusEnquiry));
    ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::DisconnectInd));
    EXPECT_EQ(41, pair.userRec.last(Q931EventKind::DisconnectInd)->cause);
}

// A STATUS from the peer reporting a call state that cannot match our Active call leads to
// clearing; a matching state leaves the call alone.
TEST_P(Q931Call, StatusWithIncompatibleStateClearsTheCall) {
    struct Case {
        const char* name;
        uint8_t peerState;
        // The message type sent in answer, with 0 meaning nothing is sent; it is compared with
        // expectSentCause read from the same frame.
        uint8_t expectSent; // 0: nothing
        uint8_t expectSentCause;
    };
    // State 0 clears locally and sends nothing; state 3 makes our side send RELEASE with cause
    // 101; state 10 is the same state as ours, so nothing happens.
    for (const Case& tc : {Case{"peer in null state", 0, 0, 0}, Case{"peer still establishing", 3, q931mt::Release, 101},
                           Case{"peer active too", 10, 0, 0}}) {
        SCOPED_TRACE(tc.name);
        Pair pair(GetParam());
        const auto ids = pair.connected(true, 4);
        pair.userWire.sent.clear();
        // The STATUS always carries cause 101; only the reported state differs per case.
        const Bytes b = fromPeer(pair.user, ids.first, true, q931mt::Status, {q931ie::cause(101), q931ie::callState(tc.peerState)});
        pair.user.dlData(b.data(), b.size());
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::StatusInd));
        if (tc.expectSent == 0) {
            EXPECT_TRUE(pair.userWire.sent.empty());
        } else {
            ASSERT_EQ(1u, pair.userWire.sent.size());
            EXPECT_EQ(tc.expectSent, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(tc.expectSentCause, causeOf(pair.userWire.sent[0]));
        }
        // After a state 0 report our call is gone at once with a ReleaseInd; after state 3 it
        // waits in ReleaseRequest for the peer's answer to our RELEASE.
        if (tc.peerState == 0) {
            EXPECT_EQ(Q931::Null, pair.user.callState(ids.first));
            EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::ReleaseInd));
        } else if (tc.peerState == 10) {
            EXPECT_EQ(Q931::Active, pair.user.callState(ids.first));
        } else {
            EXPECT_EQ(Q931::ReleaseRequest, pair.user.callState(ids.first));
        }
    }
}

// Two network-originated calls on channels 1 and 2; restarting channel 1 from either side must end
// only the first.
TEST_P(Q931Call, RestartOfAChannelClearsOnlyItsCall) {
    for (bool bUserRestarts : {true, false}) {
        SCOPED_TRACE(bUserRestarts ? "user restarts" : "network restarts");
        Pair pair(GetParam());
        // Since the network calls, a.first and b.first are network ids and the .second values are
        // user ids.
        const auto a = pair.connected(false, 1);
        const auto b = pair.connected(false, 2);
        Q931& restarter = pair.side(bUserRestarts);
        // Channel restart on interface 0; the next check shows the restarting side frees the
        // channel before any acknowledgement arrives.
        ASSERT_TRUE(restarter.restartRequest(0, 1));
        EXPECT_FALSE(restarter.channelBusy(0, 1));
        pair.pump();
        // The peer reports the restarted channel with restart class 0, and the restarter's
        // RestartConf carries cause 0 and the same channel.
        const Recorder::Ev* pInd = pair.rec(!bUserRestarts).last(Q931EventKind::RestartInd);
        ASSERT_NE(nullptr, pInd);
        EXPECT_EQ(1, pInd->channel);
        EXPECT_EQ(0, pInd->restartClass);
        const Recorder::Ev* pConf = pair.rec(bUserRestarts).last(Q931EventKind::RestartConf);
        ASSERT_NE(nullptr, pConf);
        EXPECT_EQ(0, pConf->cause);
        EXPECT_EQ(1, pConf->channel);
        // Call a is Null on both sides and call b stays Active, so the restart touched only
        // channel 1.
        EXPECT_EQ(Q931::Null, pair.net.callState(a.first));
        EXPECT_EQ(Q931::Null, pair.user.callState(a.second));
        EXPECT_EQ(Q931::Active, pair.net.callState(b.first));
        EXPECT_EQ(Q931::Active, pair.user.callState(b.second));
        // Each side reports exactly one ReleaseInd, for the call on the restarted channel.
        EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::ReleaseInd));
        EXPECT_EQ(1u, pair.netRec.count(Q931EventKind::ReleaseInd));
    }
}

// One call in each direction, then the network restarts interface 0 as a whole; channel 0 here
// means no single channel.
TEST_P(Q931Call, RestartOfTheInterfaceClearsEveryCall) {
    Pair pair(GetParam());
    pair.connected(false, 1);
    pair.connected(true, 9);
    ASSERT_TRUE(pair.net.restartRequest(0, 0));
    pair.pump();
    const Recorder::Ev* pInd = pair.userRec.last(Q931EventKind::RestartInd);
    ASSERT_NE(nullptr, pInd);
    // The class used for a whole-interface restart depends on the variant and reaches the user
    // side unchanged.
    EXPECT_EQ(traits().interfaceRestartClass, pInd->restartClass);
    EXPECT_EQ(0, pInd->channel);
    EXPECT_EQ(1u, pair.netRec.count(Q931EventKind::RestartConf));
    EXPECT_EQ(0u, pair.user.callCount());
    EXPECT_EQ(0u, pair.net.callCount());
    // The user side gets one ReleaseInd per call, two in all.
    EXPECT_EQ(2u, pair.userRec.count(Q931EventKind::ReleaseInd));
}

// The user's RESTART ACKNOWLEDGE is dropped, so the network's restart is never acknowledged.
TEST_P(Q931Call, UnansweredRestartIsRepeatedOnT316ThenFails) {
    Pair pair(GetParam());
    pair.userWire.drop = true;
    ASSERT_TRUE(pair.net.restartRequest(0, 6));
    pair.pump();
    Q931SetupParams p;
    p.channel = 6;
    // While the restart is unacknowledged, a new call on channel 6 is refused.
    EXPECT_EQ(kQ931NoCall, pair.net.setupRequest(p)); // channel held until acknowledged
    // Each T316 expiry sends RESTART again; after two expiries the restart has not yet failed.
    pair.tick(traits().t316);
    pair.tick(traits().t316);
    EXPECT_EQ(0u, pair.netRec.count(Q931EventKind::RestartConf));
    pair.tick(traits().t316);
    // The third expiry sends no further RESTART: three in all, counting the first, and the restart
    // fails with RestartConf cause 102.
    EXPECT_EQ(3u, pair.netWire.count(q931mt::Restart));
    const Recorder::Ev* pConf = pair.netRec.last(Q931EventKind::RestartConf);
    ASSERT_NE(nullptr, pConf);
    EXPECT_EQ(102, pConf->cause);
    // Once the restart has failed, channel 6 can be used again.
    EXPECT_NE(kQ931NoCall, pair.net.setupRequest(p));
}

// Loss of the data link: an Active call survives, a call still being set up does not, and T309
// bounds how long the survivor waits.
TEST_P(Q931Call, DataLinkLossKeepsActiveCallsAndClearsTheOthers) {
    Pair pair(GetParam());
    const auto active = pair.connected(true, 1);
    Q931SetupParams p;
    p.channel = 2;
    p.called.m_strDigits = "9";
    // A second call on channel 2 is left ringing (CallDelivered) by the network's ALERTING.
    const uint16_t usRinging = pair.user.setupRequest(p);
    pair.pump();
    pair.net.alertingRequest(pair.netRec.last(Q931EventKind::SetupInd)->callId);
    pair.pump();
    ASSERT_EQ(Q931::CallDelivered, pair.user.callState(usRinging));

    // Both links drop; only the user side's events and wire are checked below.
    pair.user.dlReleased();
    pair.net.dlReleased();
    EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::LinkDown));
    const Recorder::Ev* pRel = pair.userRec.last(Q931EventKind::ReleaseInd);
    ASSERT_NE(nullptr, pRel);
    EXPECT_EQ(usRinging, pRel->callId);
    EXPECT_EQ(27, pRel->cause);
    EXPECT_EQ(Q931::Active, pair.user.callState(active.first));
    // The engine asks once for the link to come back.
    EXPECT_EQ(1, pair.userWire.establishRequests);

    // Back within T309: the kept call is checked with STATUS ENQUIRY.
    pair.tick(traits().t309 / 2);
    // The links return before T309, measured from the loss, runs out.
    pair.user.dlEstablished();
    pair.net.dlEstablished();
    pair.pump();
    // The variant decides whether the surviving call is checked with STATUS ENQUIRY or announced
    // with an unsolicited STATUS carrying cause 31.
    if (traits().enquireOnReestablish) {
        EXPECT_EQ(1u, pair.userWire.count(q931mt::StatusEnquiry));
    } else {
        ASSERT_NE(nullptr, pair.userWire.lastOf(q931mt::Status));
        EXPECT_EQ(31, causeOf(*pair.userWire.lastOf(q931mt::Status)));
        EXPECT_EQ(0u, pair.userWire.count(q931mt::StatusEnquiry));
    }
    EXPECT_EQ(Q931::Active, pair.user.callState(active.first));
    EXPECT_EQ(Q931::Active, pair.net.callState(active.second));
    EXPECT_EQ(0u, pair.userWire.count(q931mt::Release));
    EXPECT_EQ(0u, pair.netWire.count(q931mt::Release));
    // A full T309 after re-establishment changes nothing, so the timer was stopped when the link
    // came back.
    pair.tick(traits().t309);
    EXPECT_EQ(Q931::Active, pair.user.callState(active.first));

    // Lost for longer than T309: the call goes.
    pair.user.dlReleased();
    // This time the link stays down for all of T309, so the Active call is released with cause 27.
    pair.tick(traits().t309);
    EXPECT_EQ(Q931::Null, pair.user.callState(active.first));
    EXPECT_EQ(27, pair.userRec.last(Q931EventKind::ReleaseInd)->cause);
}

// With dataLinkProcedure off on the user side, the engine leaves the data link's loss to its
// owner: no timers, no clearing and no link requests of its own.
TEST_P(Q931Call, DataLinkLossLeftToTheOwnerStartsNothingOfTheEngines) {
    Q931Config userConfig = configFor(Side::User, GetParam());
    // Only the user side is changed; the network keeps the default procedure.
    userConfig.dataLinkProcedure = false;
    Pair pair(userConfig, configFor(Side::Network, GetParam()));
    const auto active = pair.connected(true, 1);
    Q931SetupParams p;
    p.channel = 2;
    p.called.m_strDigits = "9";
    const uint16_t usRinging = pair.user.setupRequest(p);
    pair.pump();
    pair.net.alertingRequest(pair.netRec.last(Q931EventKind::SetupInd)->callId);
    pair.pump();
    ASSERT_EQ(Q931::CallDelivered, pair.user.callState(usRinging));

    // Down for longer than T309: no call ends, no link is asked for.
    pair.userWire.sent.clear();
    // Sent frames were cleared just before, so the empty checks below cover only what happens
    // after the loss.
    pair.user.dlReleased();
    EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::LinkDown));
    // 1000 ms past T309 on the user engine alone; neither the Active nor the ringing call ends.
    pair.user.tick(traits().t309 + 1000);
    EXPECT_EQ(Q931::Active, pair.user.callState(active.first));
    EXPECT_EQ(Q931::CallDelivered, pair.user.callState(usRinging));
    EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::ReleaseInd));
    // Zero, whereas the default procedure asks for the link once on loss.
    EXPECT_EQ(0, pair.userWire.establishRequests);

    // Back: nothing goes out on the engine's own account.
    const size_t szUp = pair.userRec.count(Q931EventKind::LinkUp);
    // LinkUp is still reported, but no STATUS or STATUS ENQUIRY goes out.
    pair.user.dlEstablished();
    EXPECT_EQ(szUp + 1, pair.userRec.count(Q931EventKind::LinkUp));
    EXPECT_TRUE(pair.userWire.sent.empty());

    // The owner's procedure ends what it decides to end.
    EXPECT_TRUE(pair.user.clearCall(usRinging, 27));
    // clearCall ends the call locally with the given cause and sends nothing over the link,
    // leaving the Active call untouched.
    EXPECT_EQ(27, pair.userRec.last(Q931EventKind::ReleaseInd)->cause);
    EXPECT_TRUE(pair.userWire.sent.empty());
    EXPECT_EQ(Q931::Active, pair.user.callState(active.first));
}

// A setup made while the link is down waits for it, and is dropped if T303 runs out first.
TEST_P(Q931Call, NewCallWaitsForTheLink) {
    Pair pair(GetParam());
    // Only the user side loses its link; the network side stays up.
    pair.user.dlReleased();
    Q931SetupParams p;
    p.channel = 1;
    p.called.m_strDigits = "1";
    // The request still gives a call id, and asks for the link instead of sending.
    const uint16_t usId = pair.user.setupRequest(p);
    ASSERT_NE(kQ931NoCall, usId);
    // No frame leaves while the link is down.
    EXPECT_TRUE(pair.userWire.sent.empty());
    EXPECT_EQ(1, pair.userWire.establishRequests);
    pair.user.dlEstablished();
    pair.pump();
    EXPECT_EQ(1u, pair.userWire.count(q931mt::Setup));
    EXPECT_EQ(1u, pair.netRec.count(Q931EventKind::SetupInd));

    // Given up before the link came: the SETUP is not sent afterwards.
    pair.user.dlReleased();
    // A second call on channel 2 waits for a link that comes back too late.
    p.channel = 2;
    const uint16_t usLate = pair.user.setupRequest(p);
    ASSERT_NE(kQ931NoCall, usLate);
    // Two T303 periods pass while the link is down, and the waiting call ends.
    pair.user.tick(traits().t303 * 2);
    EXPECT_EQ(Q931::Null, pair.user.callState(usLate));
    pair.user.dlEstablished();
    // The count stays at one: re-establishment does not send the abandoned SETUP.
    EXPECT_EQ(1u, pair.userWire.count(q931mt::Setup));
}

// Each block drives one timer to expiry on a fresh Pair.
TEST_P(Q931Call, TimersExpire) {
    const Q931VariantTraits& t = traits();
    {
        SCOPED_TRACE("T303: SETUP sent twice, then the call is given up");
        Pair pair(GetParam());
        // The network never hears the SETUP, so T303 runs out twice.
        pair.userWire.drop = true;
        Q931SetupParams p;
        p.channel = 1;
        const uint16_t usId = pair.user.setupRequest(p);
        // First expiry: SETUP is sent again, and no release is reported yet.
        pair.tick(t.t303);
        EXPECT_EQ(2u, pair.userWire.count(q931mt::Setup));
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::ReleaseInd));
        // Second expiry: RELEASE COMPLETE goes out and the call ends with cause 102.
        pair.tick(t.t303);
        EXPECT_EQ(1u, pair.userWire.count(q931mt::ReleaseComplete));
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::ReleaseInd));
        EXPECT_EQ(102, pair.userRec.last(Q931EventKind::ReleaseInd)->cause);
        EXPECT_EQ(Q931::Null, pair.user.callState(usId));
    }
    {
        SCOPED_TRACE("T310: proceeding but never answered");
        Pair pair(GetParam());
        Q931SetupParams p;
        p.channel = 1;
        p.called.m_strDigits = "1";
        const uint16_t usId = pair.user.setupRequest(p);
        pair.pump();
        pair.net.proceedingRequest(pair.netRec.last(Q931EventKind::SetupInd)->callId);
        pair.pump();
        // One millisecond short of T310 nothing happens; the next millisecond clears the call.
        pair.tick(t.t310 - 1);
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::DisconnectInd));
        // The pump inside tick carries the clearing to the network, whose DisconnectInd also
        // carries cause 102 and whose call is gone.
        pair.tick(1);
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::DisconnectInd));
        EXPECT_EQ(102, pair.userRec.last(Q931EventKind::DisconnectInd)->cause);
        EXPECT_EQ(102, pair.netRec.last(Q931EventKind::DisconnectInd)->cause);
        EXPECT_EQ(Q931::Null, pair.user.callState(usId));
        EXPECT_EQ(0u, pair.net.callCount());
    }
    {
        SCOPED_TRACE("T313: CONNECT never acknowledged");
        Pair pair(GetParam());
        Q931SetupParams p;
        p.channel = 1;
        p.called.m_strDigits = "1";
        pair.net.setupRequest(p);
        pair.pump();
        const uint16_t usId = pair.userRec.last(Q931EventKind::SetupInd)->callId;
        // Drops the network's CONNECT ACKNOWLEDGE, so the user's answer is never confirmed.
        pair.netWire.drop = true;
        pair.user.connectRequest(usId);
        pair.pump();
        EXPECT_EQ(Q931::ConnectRequest, pair.user.callState(usId));
        pair.netWire.drop = false;
        // user.tick without pumping, so DISCONNECT can be seen in userWire before the network
        // receives it; drop is off again so the clearing itself gets through.
        pair.user.tick(t.t313);
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::DisconnectInd));
        EXPECT_EQ(1u, pair.userWire.count(q931mt::Disconnect));
        pair.pump();
        EXPECT_EQ(0u, pair.user.callCount());
        EXPECT_EQ(0u, pair.net.callCount());
    }
    {
        SCOPED_TRACE("T305 then T308 twice: clearing into silence");
        Pair pair(GetParam());
        const auto ids = pair.connected(true, 1);
        // The network's RELEASE is lost, so the user side waits out T305.
        pair.netWire.drop = true;
        pair.user.disconnectRequest(ids.first, 16);
        pair.pump();
        // T305 expiry: the user side sends RELEASE itself and waits in ReleaseRequest.
        pair.tick(t.t305);
        EXPECT_EQ(1u, pair.userWire.count(q931mt::Release));
        EXPECT_EQ(Q931::ReleaseRequest, pair.user.callState(ids.first));
        // First T308 expiry: RELEASE is repeated.
        pair.tick(t.t308);
        EXPECT_EQ(2u, pair.userWire.count(q931mt::Release));
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::ReleaseConf));
        // Second T308 expiry: no third RELEASE; the call ends locally with ReleaseConf.
        pair.tick(t.t308);
        EXPECT_EQ(2u, pair.userWire.count(q931mt::Release));
        ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::ReleaseConf));
        EXPECT_EQ(0u, pair.user.callCount());
    }
}

// Two interfaces under one signalling channel; a call on the second must name its interface in the
// Channel identification element.
TEST_P(Q931Call, NfasCallOnASecondInterfaceCarriesItsInterfaceId) {
    // Runs only where the variant puts an interface id in channel identification for NFAS.
    if (!traits().interfaceIdForNfas) {
        GTEST_SKIP() << "no NFAS in this variant";
    }
    Q931Config u = configFor(Side::User, GetParam());
    Q931Config n = configFor(Side::Network, GetParam());
    // Both sides must agree on the interface ids 3 and 4 for the id in the element to be
    // understood.
    for (Q931Config* c : {&u, &n}) {
        c->nfas = true;
        // The second interface uses the NFAS channel count, which lets channel 24 carry a call
        // there.
        c->interfaces = {Q931Interface{3, 0, kT1Channels}, Q931Interface{4, 1, kT1NfasChannels}};
    }
    Pair pair(u, n);
    Q931SetupParams p;
    p.interface = 4;
    // Channel 24 on interface 4; the user side must report both numbers.
    p.channel = 24;
    p.called.m_strDigits = "1";
    ASSERT_NE(kQ931NoCall, pair.net.setupRequest(p));
    pair.pump();
    const Recorder::Ev* pSetup = pair.userRec.last(Q931EventKind::SetupInd);
    ASSERT_NE(nullptr, pSetup);
    EXPECT_EQ(4, pSetup->interface);
    EXPECT_EQ(24, pSetup->channel);
    Q931Message m;
    ASSERT_EQ(Q931DecodeStatus::Ok, m.decode(pSetup->raw.data(), pSetup->raw.size()));
    ASSERT_NE(nullptr, m.find(q931ie::ChannelId));
    // Compared byte for byte with the element the network engine encoded.
    EXPECT_EQ((Bytes{0xE9, 0x81, 0x83, 0x98}), m.find(q931ie::ChannelId)->m_vData);
    const uint16_t usSecond = pSetup->callId;

    // A call on the first interface survives the restart of the second.
    const auto first = pair.connected(false, 1, 3);
    // The second call is answered only after the first interface's call is up, so both are Active
    // before the restart.
    pair.user.connectRequest(usSecond);
    pair.pump();
    EXPECT_EQ(Q931::Active, pair.user.callState(usSecond));
    // Restart of interface 4 as a whole, from the user side.
    ASSERT_TRUE(pair.user.restartRequest(4, 0));
    pair.pump();
    ASSERT_NE(nullptr, pair.netRec.last(Q931EventKind::RestartInd));
    EXPECT_EQ(4, pair.netRec.last(Q931EventKind::RestartInd)->interface);
    EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::RestartConf));
    EXPECT_EQ(Q931::Active, pair.user.callState(first.second));
    EXPECT_EQ(Q931::Null, pair.user.callState(usSecond));
    // Only the call on interface 3 remains on the network side.
    EXPECT_EQ(1u, pair.net.callCount());
}

// Frames that are malformed or do not fit: Q.931 5.8 answers.
struct BadCase {
    // Shown in SCOPED_TRACE output.
    const char* name;
    // When set, the frame's call reference is taken from that call so it reaches an existing call.
    bool withCall;     // an active call (user called) exists first
    // Builds the frame; receives the user engine, the call id or kQ931NoCall, and the variant's
    // traits.
    std::function<Bytes(const Q931& user, uint16_t id, const Q931VariantTraits& t)> build;
    // The test compares this with the type of the first frame the user side sends back.
    uint8_t answer;       // message the user side sends back (0: none)
    uint8_t answerCause;
    // Whether one Error event must be reported for this frame.
    bool errorEvent;
};

// Every bad SETUP uses the same call reference; each case gets a fresh Pair, so no case sees
// another's call.
Bytes setupWith(std::vector<Q931Ie> in_vIes) {
    Q931Message m(q931mt::Setup, 0x222, false, 2);
    m.add(in_vIes);
    return m.encode();
}

// Each entry lists the frame, the user side's expected answer type and cause, and whether an Error
// event is raised.
std::vector<BadCase> badCases() {
    return {
        {"setup_without_bearer", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             // No Bearer capability: RELEASE COMPLETE with cause 96.
             return setupWith({q931ie::channelIdFor(1, true), q931ie::partyNumber(q931ie::CalledPartyNumber, num("1"))});
         },
         q931mt::ReleaseComplete, 96, true},
        {"setup_with_bad_bearer", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             // A Bearer capability whose body is the single byte 0x80: RELEASE COMPLETE with cause
             // 100.
             return setupWith({Q931Ie(0, q931ie::BearerCapability, {0x80}), q931ie::channelIdFor(1, true),
                               q931ie::partyNumber(q931ie::CalledPartyNumber, num("1"))});
         },
         q931mt::ReleaseComplete, 100, true},
        {"setup_channel_id_past_end", false,
         [](const Q931&, uint16_t, const Q931VariantTraits& t) {
             Bytes b = setupWith({q931ie::bearerCapabilitySpeech(t.layer1)});
             // Raw bytes appended after encoding, so the encoder does not check their lengths; the
             // expected answer is RELEASE COMPLETE with cause 100.
             b.insert(b.end(), {0x18, 0x05, 0xA9, 0x83});
             return b;
         },
         q931mt::ReleaseComplete, 100, true},
        {"setup_without_channel_id_to_user", false,
         [](const Q931&, uint16_t, const Q931VariantTraits& t) {
             // Sent to the user side without Channel identification: RELEASE COMPLETE with cause
             // 96.
             return setupWith({q931ie::bearerCapabilitySpeech(t.layer1), q931ie::partyNumber(q931ie::CalledPartyNumber, num("1"))});
         },
         q931mt::ReleaseComplete, 96, true},
        {"progress_without_indicator", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) { return fromPeer(u, id, true, q931mt::Progress, {}); },
         q931mt::Status, 96, true},
        {"disconnect_without_cause", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) { return fromPeer(u, id, true, q931mt::Disconnect, {}); },
         q931mt::Release, 96, false},
        {"disconnect_with_bad_cause", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) {
             // A Cause element whose body is a single byte: RELEASE with cause 100 and no Error
             // event, the same answer type as a DISCONNECT without a cause.
             return fromPeer(u, id, true, q931mt::Disconnect, {Q931Ie(0, q931ie::Cause, {0x80})});
         },
         q931mt::Release, 100, false},
        {"unknown_message_type", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) { return fromPeer(u, id, true, 0x55, {}); },
         q931mt::Status, 97, true},
        {"alerting_in_active_state", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) { return fromPeer(u, id, true, q931mt::Alerting, {}); },
         q931mt::Status, 98, true},
        {"unknown_call_reference", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             // A call reference the user side has never used: RELEASE COMPLETE with cause 81.
             Q931Message m(q931mt::Alerting, 0x1234, true, 2);
             return m.encode();
         },
         q931mt::ReleaseComplete, 81, true},
        {"status_enquiry_unknown_call_reference", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             // An enquiry on an unknown call reference is answered with STATUS cause 30 and raises
             // no Error event.
             Q931Message m(q931mt::StatusEnquiry, 0x1234, true, 2);
             return m.encode();
         },
         q931mt::Status, 30, false},
        {"facility_with_cut_short_display", true,
         [](const Q931& u, uint16_t id, const Q931VariantTraits&) {
             Bytes b = fromPeer(u, id, true, q931mt::Facility, {q931ie::facility({0x91})});
             // Raw bytes appended after the facility element: STATUS with cause 100 and no Error
             // event.
             b.insert(b.end(), {0x28, 0x09, 'a'});
             return b;
         },
         q931mt::Status, 100, false},
        {"call_reference_length_3", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) { return Bytes{0x08, 0x03, 0x00, 0x00, 0x01, 0x05}; }, 0, 0, true},
        {"too_short", false, [](const Q931&, uint16_t, const Q931VariantTraits&) { return Bytes{0x08, 0x02}; }, 0, 0, true},
        {"restart_without_indicator", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             // RESTART with call reference 0 and no Restart indicator: STATUS cause 96.
             Q931Message m(q931mt::Restart, 0, false, 2);
             return m.encode();
         },
         q931mt::Status, 96, true},
        {"restart_channel_class_without_channel", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             Q931Message m(q931mt::Restart, 0, false, 2);
             // Class 0 without naming a channel: STATUS cause 96.
             m.add(q931ie::restartIndicator(0));
             return m.encode();
         },
         q931mt::Status, 96, true},
        {"restart_reserved_class", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             Q931Message m(q931mt::Restart, 0, false, 2);
             // Restart indicator class 3: STATUS cause 100.
             m.add(q931ie::restartIndicator(3));
             return m.encode();
         },
         q931mt::Status, 100, true},
        {"restart_channel_out_of_range", false,
         [](const Q931&, uint16_t, const Q931VariantTraits&) {
             Q931Message m(q931mt::Restart, 0, false, 2);
             // 0x7F & 40 leaves 40 unchanged; the expected answer is STATUS cause 100.
             m.add({q931ie::channelIdFor(0x7F & 40, true), q931ie::restartIndicator(0)});
             return m.encode();
         },
         q931mt::Status, 100, true},
    };
}

// Feeds each bad frame to a fresh user side and checks the first frame it sends back.
TEST_P(Q931Call, MalformedOrUnexpectedMessagesGetTheQ931Answer) {
    for (const BadCase& tc : badCases()) {
        SCOPED_TRACE(tc.name);
        Pair pair(GetParam());
        // Stays kQ931NoCall for cases with no call.
        uint16_t usId = kQ931NoCall;
        if (tc.withCall) {
            usId = pair.connected(true, 1).first;
        }
        // Cleared after the call is connected, so sent[0] is the answer to the bad frame.
        pair.userWire.sent.clear();
        // Error events before the bad frame are counted so only the new one is checked.
        const size_t szErrors = pair.userRec.count(Q931EventKind::Error);
        const Bytes b = tc.build(pair.user, usId, traits());
        pair.user.dlData(b.data(), b.size());
        if (tc.answer == 0) {
            EXPECT_TRUE(pair.userWire.sent.empty());
        } else {
            // Only the first frame sent is checked; later ones are not.
            ASSERT_FALSE(pair.userWire.sent.empty());
            EXPECT_EQ(tc.answer, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(tc.answerCause, causeOf(pair.userWire.sent[0]));
        }
        // Exactly one new Error event when errorEvent is set, and none otherwise.
        EXPECT_EQ(tc.errorEvent ? szErrors + 1 : szErrors, pair.userRec.count(Q931EventKind::Error));
        // No bad SETUP may reach the listener as an offered call.
        EXPECT_EQ(0u, pair.userRec.count(Q931EventKind::SetupInd));
    }
}

// Rules that differ per variant, each read from the traits instead of fixed per test.
TEST_P(Q931Call, VariantRulesForSetupAndRestart) {
    const Q931VariantTraits& t = traits();
    {
        SCOPED_TRACE("SETUP without Called party number");
        Pair pair(GetParam());
        // SETUP without Called party number: refused with cause 96 where the variant requires it,
        // otherwise offered normally.
        const Bytes b = setupWith({q931ie::bearerCapabilitySpeech(t.layer1), q931ie::channelIdFor(1, true)});
        pair.user.dlData(b.data(), b.size());
        if (t.calledNumberMandatory) {
            ASSERT_EQ(1u, pair.userWire.sent.size());
            EXPECT_EQ(96, causeOf(pair.userWire.sent[0]));
        } else {
            EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::SetupInd));
        }
    }
    {
        SCOPED_TRACE("RESTART of all interfaces");
        Pair pair(GetParam());
        pair.connected(true, 1);
        // RESTART with class 7, for all interfaces, on call reference 0.
        Q931Message m(q931mt::Restart, 0, false, 2);
        m.add(q931ie::restartIndicator(7));
        const Bytes b = m.encode();
        // Cleared after the call is connected, so the single frame sent is the answer.
        pair.userWire.sent.clear();
        pair.user.dlData(b.data(), b.size());
        ASSERT_EQ(1u, pair.userWire.sent.size());
        // Where class 7 is accepted the call is cleared and acknowledged; otherwise STATUS cause
        // 100 is sent and the call remains.
        if (t.restartClass7) {
            EXPECT_EQ(q931mt::RestartAcknowledge, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(0u, pair.user.callCount());
        } else {
            EXPECT_EQ(q931mt::Status, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(100, causeOf(pair.userWire.sent[0]));
            EXPECT_EQ(1u, pair.user.callCount());
        }
    }
    {
        SCOPED_TRACE("RESTART naming channels by a slot map");
        Pair pair(GetParam());
        q931ie::ChannelIdent ci;
        ci.m_bExclusive = true;
        ci.m_bSlotMap = true;
        ci.m_vChannels = {0x00, 0x02, 0x01}; // channels 1 and 10
        // Slot map channel identification; accepted only where the variant allows it, giving one
        // RestartInd per channel, otherwise refused with cause 100.
        Q931Message m(q931mt::Restart, 0, false, 2);
        m.add({q931ie::channelId(ci), q931ie::restartIndicator(0)});
        const Bytes b = m.encode();
        pair.user.dlData(b.data(), b.size());
        ASSERT_EQ(1u, pair.userWire.sent.size());
        if (t.restartSlotMap) {
            EXPECT_EQ(q931mt::RestartAcknowledge, typeOf(pair.userWire.sent[0]));
            EXPECT_EQ(2u, pair.userRec.count(Q931EventKind::RestartInd));
        } else {
            EXPECT_EQ(100, causeOf(pair.userWire.sent[0]));
        }
    }
    {
        SCOPED_TRACE("our SETUP's layer 1 and channel exclusivity");
        Pair pair(GetParam());
        Q931SetupParams p;
        p.channel = 2;
        // A preferred channel is asked for; whether the SETUP marks it exclusive depends on the
        // variant's networkExclusive.
        p.exclusive = false;
        pair.net.setupRequest(p);
        Q931Message m;
        // sent[0] is that SETUP, the first frame of a fresh network side; it is decoded without a
        // pump.
        ASSERT_EQ(Q931DecodeStatus::Ok, m.decode(pair.netWire.sent[0].data(), pair.netWire.sent[0].size()));
        q931ie::BearerCap bc;
        ASSERT_TRUE(q931ie::parseBearerCapability(*m.find(q931ie::BearerCapability), bc));
        EXPECT_EQ(t.layer1, bc.m_ucLayer1);
        q931ie::ChannelIdent ci;
        ASSERT_TRUE(q931ie::parseChannelId(*m.find(q931ie::ChannelId), ci));
        // The engine reports the variant's layer 1 in Bearer capability and its exclusivity rule
        // in Channel identification.
        EXPECT_EQ(t.networkExclusive, ci.m_bExclusive);
    }
}

TEST_P(Q931Call, SetupAcknowledgeLeadsToOverlapSending) {
    Pair pair(GetParam());
    Q931SetupParams p;
    p.channel = 0; // any channel: the network's answer names it
    // The network's replies are built by hand and delivered directly, so the network engine takes
    // no part.
    const uint16_t usId = pair.user.setupRequest(p);
    ASSERT_NE(kQ931NoCall, usId);
    // SETUP ACKNOWLEDGE naming channel 12 moves the call into OverlapSending on that channel.
    Bytes b = fromPeer(pair.user, usId, true, q931mt::SetupAcknowledge, {q931ie::channelIdFor(12, true)});
    pair.user.dlData(b.data(), b.size());
    ASSERT_NE(nullptr, pair.userRec.last(Q931EventKind::SetupAckInd));
    EXPECT_EQ(12, pair.userRec.last(Q931EventKind::SetupAckInd)->channel);
    EXPECT_EQ(Q931::OverlapSending, pair.user.callState(usId));
    // Further digits are sent in INFORMATION while overlap sending.
    EXPECT_TRUE(pair.user.infoRequest(usId, {q931ie::partyNumber(q931ie::CalledPartyNumber, num("5"))}));
    // CALL PROCEEDING without a channel element keeps channel 12 from the acknowledgement, as the
    // channelBusy check shows.
    b = fromPeer(pair.user, usId, true, q931mt::CallProceeding, {});
    pair.user.dlData(b.data(), b.size());
    EXPECT_EQ(Q931::OutgoingProceeding, pair.user.callState(usId));
    EXPECT_TRUE(pair.user.channelBusy(0, 12));
}

// The listener clears a call from within the SetupInd callback of that same call.
TEST_P(Q931Call, ListenerMayClearFromInsideItsCallback) {
    Pair pair(GetParam());
    // Runs after the Recorder has stored SetupInd, so the event is still counted.
    pair.userRec.hook = [&](const Q931Event& in_e) {
        if (in_e.kind == Q931EventKind::SetupInd) {
            // Cause 21; the calls must be fully cleared on both sides once the pump finishes.
            pair.user.disconnectRequest(in_e.callId, 21);
        }
    };
    Q931SetupParams p;
    p.channel = 1;
    p.called.m_strDigits = "1";
    pair.net.setupRequest(p);
    pair.pump();
    EXPECT_EQ(0u, pair.user.callCount());
    EXPECT_EQ(0u, pair.net.callCount());
    // The network side's ReleaseInd carries the cause the hook gave.
    EXPECT_EQ(21, pair.netRec.last(Q931EventKind::ReleaseInd)->cause);
}

// Facility and information elements, including one in another codeset, reach the peer unchanged.
TEST_P(Q931Call, FacilityAndInformationPassElementsThrough) {
    Pair pair(GetParam());
    const auto ids = pair.connected(true, 1);
    const Q931Ie fac = q931ie::facility({0x91, 0xA1, 0x03, 0x02, 0x01, 0x05});
    // Built with first argument 6, an element outside the default set, to check it passes through
    // intact.
    const Q931Ie cs6(6, 0x01, {0x01, 0x02});
    ASSERT_TRUE(pair.user.facilityRequest(ids.first, {fac, cs6}));
    // With kQ931NoCall the facility is tied to no call and the peer reports it with kQ931NoCall.
    ASSERT_TRUE(pair.user.facilityRequest(kQ931NoCall, {fac}));
    ASSERT_TRUE(pair.net.infoRequest(ids.second, {q931ie::keypad("12#")}));
    pair.pump();
    // One FacilityInd per facilityRequest, two in all.
    ASSERT_EQ(2u, pair.netRec.count(Q931EventKind::FacilityInd));
    Q931Message m;
    // The earliest FacilityInd is the one sent on the call, since it was requested first.
    const Recorder::Ev& first = *std::find_if(pair.netRec.events.begin(), pair.netRec.events.end(),
                                              [](const Recorder::Ev& e) { return e.kind == Q931EventKind::FacilityInd; });
    ASSERT_EQ(Q931DecodeStatus::Ok, m.decode(first.raw.data(), first.raw.size()));
    EXPECT_EQ(ids.second, first.callId);
    // Elements come through in the order they were sent, with their bodies intact.
    EXPECT_EQ((std::vector<Q931Ie>{fac, cs6}), m.elements());
    // The latest FacilityInd is the one sent without a call.
    EXPECT_EQ(kQ931NoCall, pair.netRec.last(Q931EventKind::FacilityInd)->callId);
    EXPECT_EQ(1u, pair.userRec.count(Q931EventKind::InfoInd));
}

// Instantiates every TEST_P above once for each of five variants, with the variant name as the
// suffix.
INSTANTIATE_TEST_SUITE_P(Variants, Q931Call,
                         ::testing::Values(Variant::National, Variant::Dms100, Variant::Lucent5E, Variant::Att4ESS, Variant::Net5),
                         variantName);

} // namespace
