// The Q.921 engine alone: frames in, frames and layer-3 events out, time
// driven by hand. Every case runs on the user and on the network side, which
// differ only in the C/R bit of what they send and expect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../lapd.h"

namespace isdnkit {
namespace {

using Frame = std::vector<uint8_t>;

// These are control octets with P/F clear; u() adds 0x10 for P/F, and the S frame types become the
// first of two control octets.
constexpr uint8_t SABME = 0x6F, DM = 0x0F, UI = 0x03, DISC = 0x43, UA = 0x63, FRMR = 0x87;
constexpr uint8_t RR = 0x01, RNR = 0x05, REJ = 0x09;
constexpr bool CMD = true, RSP = false;

// The buffer holds a space, two hex digits and the terminator, giving output such as "08 02 00 01
// 75".
std::string hex(const Frame& in_frame) {
    std::string str;
    char aBuf[4];
    for (size_t i = 0; i < in_frame.size(); ++i) {
        std::snprintf(aBuf, sizeof aBuf, i ? " %02x" : "%02x", in_frame[i]);
        str += aBuf;
    }
    return str;
}

// Layer 3 and the wire, recorded.
struct Recorder : LapdListener {
    // vSent holds frames put on the wire, vLog holds events as text, and vData holds the payloads
    // delivered to layer 3.
    std::vector<Frame> vSent;
    std::vector<std::string> vLog;
    std::vector<Frame> vData;
    // Called after the payload is stored, so a test can act from inside the data indication, as
    // the layer-3 tests do.
    std::function<void(const Frame&)> onData;

    void lapdTransmit(const uint8_t* in_p, size_t in_sz) override { vSent.emplace_back(in_p, in_p + in_sz); }
    void lapdEstablished(bool in_bConfirm) override {
        vLog.push_back(in_bConfirm ? "established confirm" : "established indication");
    }
    void lapdReleased(bool in_bConfirm) override {
        vLog.push_back(in_bConfirm ? "released confirm" : "released indication");
    }
    void lapdData(const uint8_t* in_p, size_t in_sz) override {
        vData.emplace_back(in_p, in_p + in_sz);
        if (onData) onData(vData.back());
    }
    void lapdError(char in_cCode, const char* in_pText) override {
        vLog.push_back(std::string("error ") + in_cCode + " " + in_pText);
    }
};

// Frame builders. Control octets: U frame one octet, S and I frames two.
Frame u(uint8_t in_ucType, bool in_bPf) { return {static_cast<uint8_t>(in_ucType | (in_bPf ? 0x10 : 0))}; }
// N(R) sits in the upper seven bits of the second octet and P/F in its low bit; for example, s(RR,
// 1, false) gives {0x01, 0x02}.
Frame s(uint8_t in_ucType, unsigned in_uiNr, bool in_bPf) {
    return {in_ucType, static_cast<uint8_t>((in_uiNr << 1) | (in_bPf ? 1 : 0))};
}
Frame i(unsigned in_uiNs, unsigned in_uiNr, bool in_bP, const Frame& in_info = {0x08, 0x02, 0x00, 0x01, 0x75}) {
    // Reserved first: GCC 12 at -O3 takes the insert after a two-octet
    // initialiser for an out-of-bounds copy (a false -Warray-bounds).
    Frame frame;
    frame.reserve(2 + in_info.size());
    frame.push_back(static_cast<uint8_t>(in_uiNs << 1));
    frame.push_back(static_cast<uint8_t>((in_uiNr << 1) | (in_bP ? 1 : 0)));
    frame.insert(frame.end(), in_info.begin(), in_info.end());
    return frame;
}

class LapdEngine : public ::testing::TestWithParam<Side> {
protected:
    // Every call builds a new engine and drops the old one; m_l3 keeps its records, which startIn
    // clears.
    void make(LapdConfig in_config = {}) { m_pLapd = std::make_unique<Lapd>(GetParam(), m_l3, in_config); }
    Lapd& lapd() { return *m_pLapd; }

    // A frame the peer sends: the network sends commands with C/R=1, the user with C/R=0.
    Frame peer(bool in_bCommand, const Frame& in_control) const {
        // The first address octet is 0x02 when the C/R bit is set and 0x00 otherwise, with SAPI 0
        // and the EA bit clear. The network sets C/R on commands and the user sets it on
        // responses. The second octet 0x01 is TEI 0 with the EA bit set.
        const bool bPeerIsNetwork = GetParam() == Side::User;
        Frame frame;
        frame.reserve(2 + in_control.size());
        frame.push_back(static_cast<uint8_t>(bPeerIsNetwork == in_bCommand ? 0x02 : 0x00));
        frame.push_back(0x01);
        frame.insert(frame.end(), in_control.begin(), in_control.end());
        return frame;
    }
    // A frame we are expected to send.
    Frame ours(bool in_bCommand, const Frame& in_control) const {
        // Mirrors peer() with the roles reversed, so for one command the two sides' C/R bits are
        // opposite.
        const bool bWeAreNetwork = GetParam() == Side::Network;
        Frame frame;
        frame.reserve(2 + in_control.size());
        frame.push_back(static_cast<uint8_t>(bWeAreNetwork == in_bCommand ? 0x02 : 0x00));
        frame.push_back(0x01);
        frame.insert(frame.end(), in_control.begin(), in_control.end());
        return frame;
    }
    // Feeds a frame from a buffer of exactly its size, so reading past its
    // end is caught by the address sanitizer.
    void feed(const Frame& in_frame) {
        // At least one octet is allocated, so even an empty frame has a valid pointer; the length
        // passed is still 0.
        std::unique_ptr<uint8_t[]> pExact(new uint8_t[in_frame.size() ? in_frame.size() : 1]);
        if (!in_frame.empty()) std::memcpy(pExact.get(), in_frame.data(), in_frame.size());
        lapd().receive(pExact.get(), in_frame.size());
    }
    // The swap returns everything recorded so far and leaves the recorder empty for the next
    // check.
    std::vector<Frame> takeSent() {
        std::vector<Frame> v;
        v.swap(m_l3.vSent);
        return v;
    }
    std::vector<std::string> takeLog() {
        std::vector<std::string> v;
        v.swap(m_l3.vLog);
        return v;
    }
    void tick(unsigned in_uiMs) {
        // Time advances in 10 ms steps, rounded up: tick(15) gives two ticks, 20 ms in total, and
        // tick(0) gives none.
        for (unsigned t = 0; t < in_uiMs; t += 10) lapd().tick(10);
    }
    // The default message has its call reference flag set, unlike i()'s default, so each
    // direction's payload can be told apart.
    bool send(const Frame& in_msg = {0x08, 0x02, 0x80, 0x01, 0x7D}) {
        return lapd().sendData(in_msg.data(), in_msg.size());
    }

    enum class Start { Released, AwaitEstablish, Established, AwaitRelease };
    // Each state is reached through real frames. AwaitEstablish leaves our SABME unanswered,
    // Established feeds the peer's UA, and AwaitRelease then sends DISC. Sent frames and the log
    // are cleared, so a test sees only what its own steps cause.
    void startIn(Start in_start, LapdConfig in_config = {}) {
        make(in_config);
        lapd().physicalUp();
        if (in_start != Start::Released) lapd().establish();
        if (in_start == Start::Established || in_start == Start::AwaitRelease) feed(peer(RSP, u(UA, true)));
        if (in_start == Start::AwaitRelease) lapd().release();
        takeSent();
        takeLog();
    }

    Recorder m_l3;
    std::unique_ptr<Lapd> m_pLapd;
};

// ---------------------------------------------------------------------------
// One frame in a given state: what goes out, the state after, what layer 3 hears.

struct FrameCase {
    const char* name;
    // Indexes Start; it is converted with a cast in FrameTable.
    int start;  // LapdEngine::Start
    bool command;
    Frame control;
    // Each expected answer is built with ours(), and the fed control with peer(command, control).
    std::vector<std::pair<bool, Frame>> answers;  // (command, control)
    Lapd::State after;
    std::vector<std::string> log;
};

using S7 = Lapd::State;

const FrameCase kFrameCases[] = {
    {"ReleasedSabme", 0, CMD, u(SABME, true), {{RSP, u(UA, true)}}, S7::Established, {"established indication"}},
    {"ReleasedSabmeWithoutPoll", 0, CMD, u(SABME, false), {{RSP, u(UA, false)}}, S7::Established, {"established indication"}},
    {"ReleasedDisc", 0, CMD, u(DISC, true), {{RSP, u(DM, true)}}, S7::TeiAssigned, {}},
    {"ReleasedPollingRr", 0, CMD, s(RR, 0, true), {{RSP, u(DM, true)}}, S7::TeiAssigned, {}},
    {"ReleasedPollingI", 0, CMD, i(0, 0, true), {{RSP, u(DM, true)}}, S7::TeiAssigned, {}},
    {"ReleasedIWithoutPoll", 0, CMD, i(0, 0, false), {}, S7::TeiAssigned, {}},
    {"ReleasedUa", 0, RSP, u(UA, true), {}, S7::TeiAssigned, {"error C unsolicited UA"}},
    {"ReleasedDm", 0, RSP, u(DM, false), {}, S7::TeiAssigned, {}},
    {"AwaitUa", 1, RSP, u(UA, true), {}, S7::Established, {"established confirm"}},
    {"AwaitUaWithoutFinal", 1, RSP, u(UA, false), {}, S7::AwaitEstablish, {"error D UA without F bit"}},
    {"AwaitDm", 1, RSP, u(DM, true), {}, S7::TeiAssigned, {"released indication"}},
    {"AwaitDmWithoutFinal", 1, RSP, u(DM, false), {}, S7::AwaitEstablish, {}},
    {"AwaitSabmeCollision", 1, CMD, u(SABME, true), {{RSP, u(UA, true)}}, S7::AwaitEstablish, {}},
    {"AwaitDisc", 1, CMD, u(DISC, true), {{RSP, u(DM, true)}}, S7::AwaitEstablish, {}},
    {"AwaitI", 1, CMD, i(0, 0, true), {}, S7::AwaitEstablish, {}},
    {"UpDisc", 2, CMD, u(DISC, true), {{RSP, u(UA, true)}}, S7::TeiAssigned, {"released indication"}},
    {"UpSabme", 2, CMD, u(SABME, true), {{RSP, u(UA, true)}}, S7::Established,
     {"error F peer initiated re-establishment", "established indication"}},
    {"UpPollingRr", 2, CMD, s(RR, 0, true), {{RSP, s(RR, 0, true)}}, S7::Established, {}},
    {"UpPollingRnr", 2, CMD, s(RNR, 0, true), {{RSP, s(RR, 0, true)}}, S7::Established, {}},
    {"UpRrResponse", 2, RSP, s(RR, 0, false), {}, S7::Established, {}},
    {"UpUnsolicitedFinal", 2, RSP, s(RR, 0, true), {}, S7::Established,
     {"error A supervisory response with F bit in established state"}},
    {"UpIInSequence", 2, CMD, i(0, 0, false), {{RSP, s(RR, 1, false)}}, S7::Established, {}},
    {"UpIPolled", 2, CMD, i(0, 0, true), {{RSP, s(RR, 1, true)}}, S7::Established, {}},
    {"UpIOutOfSequence", 2, CMD, i(1, 0, false), {{RSP, s(REJ, 0, false)}}, S7::Established, {}},
    {"UpIOutOfSequencePolled", 2, CMD, i(5, 0, true), {{RSP, s(REJ, 0, true)}}, S7::Established, {}},
    {"UpNrError", 2, RSP, s(RR, 5, false), {{CMD, u(SABME, true)}}, S7::AwaitEstablish, {"error J N(R) sequence error"}},
    {"UpINrError", 2, CMD, i(0, 9, false), {{CMD, u(SABME, true)}}, S7::AwaitEstablish, {"error J N(R) sequence error"}},
    {"UpDm", 2, RSP, u(DM, false), {{CMD, u(SABME, true)}}, S7::AwaitEstablish, {"error E unsolicited DM"}},
    {"UpDmFinal", 2, RSP, u(DM, true), {{CMD, u(SABME, true)}}, S7::AwaitEstablish, {"error B unsolicited DM"}},
    {"UpFrmr", 2, RSP, {FRMR, 0x01, 0x00, 0x00, 0x00, 0x01}, {{CMD, u(SABME, true)}}, S7::AwaitEstablish,
     {"error K FRMR received"}},
    {"UpUa", 2, RSP, u(UA, true), {}, S7::Established, {"error C unsolicited UA"}},
    {"UpUndefinedU", 2, CMD, {0xEF}, {{CMD, u(SABME, true)}}, S7::AwaitEstablish,
     {"error L undefined unnumbered control field"}},
    {"UpUndefinedS", 2, CMD, {0x0D, 0x00}, {{CMD, u(SABME, true)}}, S7::AwaitEstablish,
     {"error L undefined supervisory control field"}},
    {"UpLongS", 2, RSP, {RR, 0x00, 0x00}, {{CMD, u(SABME, true)}}, S7::AwaitEstablish,
     {"error N supervisory frame with wrong length"}},
    {"UpSabmeWithInfo", 2, CMD, {SABME | 0x10, 0x00}, {{CMD, u(SABME, true)}}, S7::AwaitEstablish,
     {"error M information field not permitted in this frame"}},
    {"UpIAsResponse", 2, RSP, i(0, 0, false), {}, S7::Established, {"error L I frame with the C/R bit of a response"}},
    {"UpSabmeAsResponse", 2, RSP, u(SABME, true), {}, S7::Established,
     {"error L SABME or DISC with the C/R bit of a response"}},
    {"UpUaAsCommand", 2, CMD, u(UA, true), {}, S7::Established, {"error L UA, DM or FRMR with the C/R bit of a command"}},
    {"UpUi", 2, CMD, {UI, 0x08, 0x02}, {}, S7::Established, {}},
    {"AwaitReleaseUa", 3, RSP, u(UA, true), {}, S7::TeiAssigned, {"released confirm"}},
    {"AwaitReleaseDm", 3, RSP, u(DM, true), {}, S7::TeiAssigned, {"released confirm"}},
    {"AwaitReleaseSabme", 3, CMD, u(SABME, true), {{RSP, u(DM, true)}}, S7::AwaitRelease, {}},
    {"AwaitReleaseDisc", 3, CMD, u(DISC, true), {{RSP, u(UA, true)}}, S7::AwaitRelease, {}},
};

TEST_P(LapdEngine, FrameTable) {
    // Every case starts from a fresh engine, so no case inherits state from the one before, and
    // SCOPED_TRACE names the case that fails.
    for (const FrameCase& fc : kFrameCases) {
        SCOPED_TRACE(fc.name);
        startIn(static_cast<Start>(fc.start));
        feed(peer(fc.command, fc.control));
        std::vector<Frame> vExpected;
        for (const auto& answer : fc.answers) vExpected.push_back(ours(answer.first, answer.second));
        const std::vector<Frame> vSent = takeSent();
        EXPECT_EQ(vExpected, vSent) << (vSent.empty() ? "" : hex(vSent.front()));
        EXPECT_EQ(fc.after, lapd().state()) << Lapd::stateName(lapd().state());
        EXPECT_EQ(fc.log, takeLog());
    }
}

// ---------------------------------------------------------------------------
// Malformed frames: dropped, counted, reported, never read past their end.

TEST_P(LapdEngine, ShortOrBadlyAddressedFramesAreDroppedWithoutAnswer) {
    // Each frame goes to a freshly established engine and must be counted malformed exactly once,
    // with one "error N" entry, no answer and no change of state.
    const Frame kCases[] = {
        {},
        {0x02},
        {0x02, 0x01},
        {0x03, 0x01, 0x7F},        // address ends after one octet
        {0x02, 0x00, 0x7F},        // address goes on past two octets
        {0x02, 0x01, 0x00},        // I frame cut after the first control octet
        {0x02, 0x01, 0x01},        // S frame cut after the first control octet
    };
    for (const Frame& frame : kCases) {
        SCOPED_TRACE(hex(frame));
        startIn(Start::Established);
        feed(frame);
        EXPECT_EQ(Lapd::State::Established, lapd().state());
        EXPECT_EQ(1u, lapd().counters().malformed);
        EXPECT_TRUE(takeSent().empty());
        const std::vector<std::string> vLog = takeLog();
        ASSERT_EQ(1u, vLog.size());
        // rfind with position 0 returns 0 only when the entry starts with the prefix.
        EXPECT_EQ(0u, vLog[0].rfind("error N ", 0)) << vLog[0];
    }
    startIn(Start::Established);
    // A null pointer with zero length is also counted as malformed.
    lapd().receive(nullptr, 0);
    EXPECT_EQ(1u, lapd().counters().malformed);
}

TEST_P(LapdEngine, FramesForOtherSapiOrTeiAreIgnored) {
    startIn(Start::Established);
    feed({0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x01, 0xFF});  // TEI management, SAPI 63 TEI 127
    feed({0x02, 0x03, 0x7F});                                // SABME to TEI 1
    feed({0x06, 0x01, 0x7F});                                // SABME on SAPI 1
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(takeLog().empty());
    // All three are counted as ignored and none as malformed, so the address is checked before the
    // rest of the frame is parsed.
    EXPECT_EQ(3u, lapd().counters().ignored);
    EXPECT_EQ(0u, lapd().counters().malformed);
}

TEST_P(LapdEngine, TooLongInformationFieldResetsTheLink) {
    LapdConfig cfg;
    // With N201 set to 16, the 17-octet field below is exactly one octet too long; it is not
    // delivered and the link is reset.
    cfg.n201 = 16;
    startIn(Start::Established, cfg);
    feed(peer(CMD, i(0, 0, false, Frame(17, 0x55))));
    EXPECT_TRUE(m_l3.vData.empty());
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent());
    EXPECT_EQ(std::vector<std::string>{"error O I frame information field longer than N201"}, takeLog());
}

TEST_P(LapdEngine, RandomFramesNeverCrashOrOverread) {
    // The fixed seed makes any failure repeat. The engine is rebuilt every 500 rounds so it keeps
    // returning to Established, and frame lengths run from 0 to 11 octets.
    std::mt19937 rng(921);
    for (int iRound = 0; iRound < 20000; ++iRound) {
        if (iRound % 500 == 0) startIn(Start::Established);
        Frame frame(rng() % 12);
        for (uint8_t& uc : frame) uc = static_cast<uint8_t>(rng());
        if (frame.size() >= 2 && rng() % 2) {  // mostly for us, so it gets parsed
            // Masking octet 0 down to its C/R bit gives SAPI 0 with the EA bit clear, and octet 1
            // is TEI 0 with EA set, so about half the frames are addressed to us and get parsed
            // instead of ignored.
            frame[0] &= 0x02;
            frame[1] = 0x01;
        }
        feed(frame);
        // About one round in eight advances 200 ms, so the timers also fire in whatever states the
        // random frames lead to.
        if (rng() % 8 == 0) tick(200);
        takeSent();
        takeLog();
    }
    // Only framesIn is asserted; the real check is that nothing crashes or reads past the
    // exact-size buffers that feed() uses.
    EXPECT_GT(lapd().counters().framesIn, 0u);
}

// ---------------------------------------------------------------------------
// Requests from layer 3

TEST_P(LapdEngine, SendDataRefusesWhatItCannotCarry) {
    LapdConfig cfg;
    cfg.n201 = 8;
    cfg.maxQueued = 3;
    startIn(Start::Released, cfg);
    EXPECT_FALSE(send());  // link released
    startIn(Start::Established, cfg);
    EXPECT_FALSE(send({}));
    // Nine octets is one past N201 = 8, so it is refused, while the eight-octet message below is
    // accepted.
    EXPECT_FALSE(send(Frame(9, 1)));
    // A null pointer with a non-zero length is refused too.
    EXPECT_FALSE(lapd().sendData(nullptr, 3));
    EXPECT_TRUE(send(Frame(8, 1)));
    lapd().physicalDown();
    EXPECT_FALSE(send());
}

TEST_P(LapdEngine, ReleaseAndPhysicalDown) {
    startIn(Start::Established);
    lapd().release();
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(DISC, true))}), takeSent());
    EXPECT_EQ(Lapd::State::AwaitRelease, lapd().state());

    startIn(Start::Released);
    // Releasing a link that is already released confirms at once, without sending DISC.
    lapd().release();
    EXPECT_EQ(std::vector<std::string>{"released confirm"}, takeLog());
    EXPECT_TRUE(takeSent().empty());

    startIn(Start::Established);
    lapd().physicalDown();
    EXPECT_EQ(Lapd::State::Inactive, lapd().state());
    EXPECT_EQ(std::vector<std::string>{"released indication"}, takeLog());
    feed(peer(CMD, u(SABME, true)));  // nothing works without the physical layer
    tick(20000);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(Lapd::State::Inactive, lapd().state());
}

TEST_P(LapdEngine, EstablishBeforePhysicalUpStartsWhenItComesUp) {
    make();
    // The request is remembered: no SABME goes out until physicalUp, and then it goes out
    // immediately.
    lapd().establish();
    EXPECT_TRUE(takeSent().empty());
    lapd().physicalUp();
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent());
    feed(peer(RSP, u(UA, true)));
    EXPECT_EQ(std::vector<std::string>{"established confirm"}, takeLog());
}

TEST_P(LapdEngine, LayerThreeAnswerRidesOnTheIFrameInsteadOfAnRr) {
    startIn(Start::Established);
    m_l3.onData = [&](const Frame&) { send({0x08, 0x02, 0x80, 0x01, 0x7D}); };
    feed(peer(CMD, i(0, 0, false)));
    EXPECT_EQ((std::vector<Frame>{ours(CMD, i(0, 1, false, {0x08, 0x02, 0x80, 0x01, 0x7D}))}), takeSent());
    ASSERT_EQ(1u, m_l3.vData.size());
    EXPECT_EQ((Frame{0x08, 0x02, 0x00, 0x01, 0x75}), m_l3.vData[0]);
}

TEST_P(LapdEngine, LayerThreeReleasingFromInsideDataIndicationIsSafe) {
    startIn(Start::Established);
    // The engine must cope with being released from inside the callback: only DISC goes out, with
    // no RR for the frame just received.
    m_l3.onData = [&](const Frame&) { lapd().release(); };
    feed(peer(CMD, i(0, 0, false)));
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(DISC, true))}), takeSent());
    EXPECT_EQ(Lapd::State::AwaitRelease, lapd().state());
}

// ---------------------------------------------------------------------------
// Timers against a scripted peer

TEST_P(LapdEngine, UnansweredSabmeIsRepeatedN200TimesThenReleasedAndRetried) {
    // With the default timers, the SABME at time 0 is repeated at 1000, 2000 and 3000 ms. At 4000
    // ms the engine gives up, reporting error G and a release indication, since layer 3 did not
    // ask for the release.
    startIn(Start::Released);
    lapd().establish();
    EXPECT_EQ(1u, takeSent().size());
    tick(990);
    EXPECT_TRUE(takeSent().empty());
    for (unsigned n = 0; n < 3; ++n) {
        tick(10);
        EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent()) << n;
        tick(990);
    }
    tick(10);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ((std::vector<std::string>{"error G no answer to SABME after N200 retransmissions", "released indication"}),
              takeLog());
    EXPECT_EQ(Lapd::State::TeiAssigned, lapd().state());
    // The link is persistent: after T200 it tries again, and layer 3 hears
    // of the link when it comes up.
    tick(1000);
    // At 5000 ms the persistent link sends SABME again; the resulting establishment is an
    // indication, because layer 3 did not request this attempt.
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent());
    feed(peer(RSP, u(UA, true)));
    EXPECT_EQ(std::vector<std::string>{"established indication"}, takeLog());
}

TEST_P(LapdEngine, NonPersistentLinkStaysReleased) {
    LapdConfig cfg;
    cfg.persistent = false;
    startIn(Start::Established, cfg);
    // The UA answer is discarded; with persistence off, no SABME follows even after 5 s.
    feed(peer(CMD, u(DISC, true)));
    takeSent();
    tick(5000);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(Lapd::State::TeiAssigned, lapd().state());
}

TEST_P(LapdEngine, PeerDiscOnPersistentLinkIsFollowedBySabme) {
    startIn(Start::Established);
    feed(peer(CMD, u(DISC, true)));
    EXPECT_EQ((std::vector<Frame>{ours(RSP, u(UA, true))}), takeSent());
    tick(1000);
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent());
}

TEST_P(LapdEngine, UnansweredDiscIsRepeatedThenConfirmed) {
    startIn(Start::AwaitRelease);
    tick(3000);
    EXPECT_EQ(3u, takeSent().size());
    tick(1000);
    EXPECT_EQ((std::vector<std::string>{"error H no answer to DISC after N200 retransmissions", "released confirm"}),
              takeLog());
    tick(5000);
    EXPECT_TRUE(takeSent().empty());  // released on request: no retry
}

TEST_P(LapdEngine, IdleLinkIsPolledAfterT203) {
    startIn(Start::Established);
    // The default T203 is 10 s: nothing is sent at 9990 ms. At 10000 ms an RR poll goes out and
    // the engine enters TimerRecovery until the final response.
    tick(9990);
    EXPECT_TRUE(takeSent().empty());
    tick(10);
    EXPECT_EQ((std::vector<Frame>{ours(CMD, s(RR, 0, true))}), takeSent());
    EXPECT_EQ(Lapd::State::TimerRecovery, lapd().state());
    feed(peer(RSP, s(RR, 0, true)));
    EXPECT_EQ(Lapd::State::Established, lapd().state());
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(takeLog().empty());
}

TEST_P(LapdEngine, UnacknowledgedIFrameIsSentAgainAfterEnquiry) {
    startIn(Start::Established);
    ASSERT_TRUE(send());
    const Frame iFrame = ours(CMD, i(0, 0, false, {0x08, 0x02, 0x80, 0x01, 0x7D}));
    EXPECT_EQ(std::vector<Frame>{iFrame}, takeSent());
    tick(1000);
    EXPECT_EQ((std::vector<Frame>{ours(CMD, s(RR, 0, true))}), takeSent());
    feed(peer(RSP, s(RR, 0, true)));  // peer never got it
    EXPECT_EQ(std::vector<Frame>{iFrame}, takeSent());
    EXPECT_EQ(1u, lapd().counters().retransmitted);
    // N(R)=1 acknowledges the frame, which stops T200 and moves V(A) to 1.
    feed(peer(RSP, s(RR, 1, false)));
    EXPECT_EQ(1u, lapd().va());
    tick(1000);
    EXPECT_TRUE(takeSent().empty());  // acknowledged: T200 stopped
}

TEST_P(LapdEngine, TimerRecoveryExhaustedReestablishesAndTellsLayer3OfLostFrames) {
    startIn(Start::Established);
    ASSERT_TRUE(send());
    takeSent();
    // The RR enquiry goes out at 1000 ms and is repeated at 2000, 3000 and 4000 ms, four frames in
    // all; at 5000 ms the engine gives up and re-establishes with SABME.
    tick(4000);  // enquiry, 3 retries
    EXPECT_EQ(4u, takeSent().size());
    tick(1000);
    EXPECT_EQ((std::vector<Frame>{ours(CMD, u(SABME, true))}), takeSent());
    EXPECT_EQ(std::vector<std::string>{"error I no answer to status enquiry after N200 retransmissions"}, takeLog());
    feed(peer(RSP, u(UA, true)));
    // The establishment is an indication because the unacknowledged frame was discarded; the queue
    // is empty and V(S) is back to 0.
    EXPECT_EQ(std::vector<std::string>{"established indication"}, takeLog());
    EXPECT_EQ(0u, lapd().queued());
    EXPECT_EQ(0u, lapd().vs());
}

TEST_P(LapdEngine, ReestablishmentWithoutLostFramesIsSilent) {
    startIn(Start::Established);
    // The unsolicited DM forces re-establishment, but nothing was outstanding, so the UA that
    // completes it brings no event to layer 3.
    feed(peer(RSP, u(DM, false)));
    takeSent();
    takeLog();
    feed(peer(RSP, u(UA, true)));
    EXPECT_TRUE(takeLog().empty());
    EXPECT_TRUE(lapd().established());
}

// ---------------------------------------------------------------------------
// Window, flow control, numbering

TEST_P(LapdEngine, WindowOfKOutstandingFrames) {
    startIn(Start::Established);
    // Ten messages are queued, but the window of 7 lets only N(S) 0 to 6 out. Octet 2 is the first
    // control octet, N(S) << 1.
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(send());
    std::vector<Frame> vSent = takeSent();
    ASSERT_EQ(7u, vSent.size());
    for (unsigned n = 0; n < 7; ++n) EXPECT_EQ(n << 1, vSent[n][2]);
    // N(R)=3 acknowledges frames 0 to 2 and opens three slots, used by N(S) 7, 8 and 9.
    feed(peer(RSP, s(RR, 3, false)));
    vSent = takeSent();
    ASSERT_EQ(3u, vSent.size());
    EXPECT_EQ(7u << 1, vSent[0][2]);
    EXPECT_EQ(9u << 1, vSent[2][2]);
    feed(peer(RSP, s(RR, 10, false)));
    EXPECT_TRUE(takeSent().empty());
    EXPECT_EQ(10u, lapd().va());
}

TEST_P(LapdEngine, PeerBusyStopsIFramesUntilRr) {
    startIn(Start::Established);
    feed(peer(CMD, s(RNR, 0, false)));
    EXPECT_TRUE(lapd().peerBusy());
    ASSERT_TRUE(send());
    EXPECT_TRUE(takeSent().empty());
    feed(peer(CMD, s(RR, 0, false)));
    EXPECT_EQ(1u, takeSent().size());
    EXPECT_FALSE(lapd().peerBusy());
}

TEST_P(LapdEngine, RejectSendsAgainFromItsNr) {
    startIn(Start::Established);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(send({0x08, 0x02, 0x00, static_cast<uint8_t>(n), 0x75}));
    takeSent();
    // REJ with N(R)=1 acknowledges frame 0 and resends frames 1 and 2 in order, which counts two
    // retransmissions.
    feed(peer(RSP, s(REJ, 1, false)));
    const std::vector<Frame> vSent = takeSent();
    ASSERT_EQ(2u, vSent.size());
    EXPECT_EQ(ours(CMD, i(1, 0, false, {0x08, 0x02, 0x00, 1, 0x75})), vSent[0]);
    EXPECT_EQ(ours(CMD, i(2, 0, false, {0x08, 0x02, 0x00, 2, 0x75})), vSent[1]);
    EXPECT_EQ(2u, lapd().counters().retransmitted);
}

TEST_P(LapdEngine, OutOfSequenceFramesGetOneRejectUntilTheGapIsFilled) {
    startIn(Start::Established);
    // N(S)=1 with V(R)=0 brings a REJ. N(S)=2 brings none, because a reject is already
    // outstanding. Frame 0 fills the gap and is answered by RR with N(R)=1. Frames 1 and 2 were
    // discarded, so only one payload arrives.
    feed(peer(CMD, i(1, 0, false)));
    feed(peer(CMD, i(2, 0, false)));
    EXPECT_EQ((std::vector<Frame>{ours(RSP, s(REJ, 0, false))}), takeSent());
    feed(peer(CMD, i(0, 0, false)));
    EXPECT_EQ((std::vector<Frame>{ours(RSP, s(RR, 1, false))}), takeSent());
    EXPECT_EQ(1u, m_l3.vData.size());
}

TEST_P(LapdEngine, SequenceNumbersWrapModulo128) {
    startIn(Start::Established);
    for (unsigned n = 0; n < 300; ++n) {
        const Frame msg{0x08, 0x02, 0x00, static_cast<uint8_t>(n), 0x75};
        ASSERT_TRUE(send(msg));
        feed(peer(CMD, i(n % 128, (n + 1) % 128, false, msg)));
    }
    EXPECT_EQ(300u % 128, lapd().vs());
    EXPECT_EQ(300u % 128, lapd().va());
    EXPECT_EQ(300u % 128, lapd().vr());
    ASSERT_EQ(300u, m_l3.vData.size());
    // Octet 3 carries the low byte of n, which checks count and order across both wraps.
    for (unsigned n = 0; n < 300; ++n) EXPECT_EQ(static_cast<uint8_t>(n), m_l3.vData[n][3]);
    EXPECT_TRUE(takeLog().empty());
}

INSTANTIATE_TEST_SUITE_P(Sides, LapdEngine, ::testing::Values(Side::User, Side::Network),
                         [](const ::testing::TestParamInfo<Side>& in_info) {
                             return std::string(in_info.param == Side::User ? "User" : "Network");
                         });

// ---------------------------------------------------------------------------
// Two engines back to back over a lossy line, in virtual time.

class BackToBack : public ::testing::Test {
protected:
    struct End : LapdListener {
        // The same events as Recorder, without the onData hook; vOut holds frames waiting to be
        // carried to the other engine.
        std::vector<Frame> vOut;
        std::vector<Frame> vData;
        std::vector<std::string> vLog;
        void lapdTransmit(const uint8_t* in_p, size_t in_sz) override { vOut.emplace_back(in_p, in_p + in_sz); }
        void lapdEstablished(bool in_b) override { vLog.push_back(in_b ? "established confirm" : "established indication"); }
        void lapdReleased(bool in_b) override { vLog.push_back(in_b ? "released confirm" : "released indication"); }
        void lapdData(const uint8_t* in_p, size_t in_sz) override { vData.emplace_back(in_p, in_p + in_sz); }
        void lapdError(char in_c, const char* in_p) override { vLog.push_back(std::string("error ") + in_c + " " + in_p); }
    };

    // Carries queued frames both ways, losing those the predicate picks.
    void run(unsigned in_uiMs, const std::function<bool()>& in_lose = [] { return false; }) {
        // In each 10 ms step, frames are swapped out and delivered both ways, up to 64 rounds or
        // until both sides are quiet, so answers travel within the same instant. The predicate is
        // asked once per frame, and only then do both engines tick.
        for (unsigned t = 0; t < in_uiMs; t += 10) {
            for (int iTurn = 0; iTurn < 64 && (!m_user.vOut.empty() || !m_net.vOut.empty()); ++iTurn) {
                std::vector<Frame> vFromUser, vFromNet;
                vFromUser.swap(m_user.vOut);
                vFromNet.swap(m_net.vOut);
                for (const Frame& frame : vFromUser) {
                    if (!in_lose()) m_netLapd.receive(frame.data(), frame.size());
                }
                for (const Frame& frame : vFromNet) {
                    if (!in_lose()) m_userLapd.receive(frame.data(), frame.size());
                }
            }
            m_userLapd.tick(10);
            m_netLapd.tick(10);
        }
    }

    End m_user, m_net;
    // Both use LapdConfig's defaults; they are declared after m_user and m_net, so their listeners
    // exist first.
    Lapd m_userLapd{Side::User, m_user};
    Lapd m_netLapd{Side::Network, m_net};
};

TEST_F(BackToBack, SimultaneousEstablishmentCollides) {
    m_userLapd.physicalUp();
    m_netLapd.physicalUp();
    // Both SABMEs cross on the line; the collision must end with both sides established and each
    // reporting a confirm.
    m_userLapd.establish();
    m_netLapd.establish();
    run(100);
    EXPECT_TRUE(m_userLapd.established());
    EXPECT_TRUE(m_netLapd.established());
    EXPECT_EQ(std::vector<std::string>{"established confirm"}, m_user.vLog);
    EXPECT_EQ(std::vector<std::string>{"established confirm"}, m_net.vLog);
}

TEST_F(BackToBack, EveryMessageArrivesOnceAndInOrderOverALossyLine) {
    m_userLapd.physicalUp();
    m_netLapd.physicalUp();
    m_userLapd.establish();
    run(100);
    ASSERT_TRUE(m_netLapd.established());
    constexpr unsigned kCount = 400;
    std::mt19937 rng(4711);
    auto lose = [&] { return rng() % 100 < 8; };  // 8 % of frames lost
    for (unsigned n = 0; n < kCount;) {
        // Sending pauses while either side has more than 32 frames queued, and only the lossy line
        // runs.
        if (m_userLapd.queued() > 32 || m_netLapd.queued() > 32) {
            run(10, lose);
            continue;
        }
        // n goes into the call reference octets, high byte then low, and is read back in the same
        // positions by the check.
        const Frame msg{0x08, 0x02, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x75};
        ASSERT_TRUE(m_userLapd.sendData(msg.data(), msg.size()));
        ASSERT_TRUE(m_netLapd.sendData(msg.data(), msg.size()));
        ++n;
    }
    // 60 s on the lossy line and then 2 s on a clean one let every retransmission finish.
    run(60000, lose);
    run(2000);
    // Losses within N200 retries never cost a re-establishment here, so
    // nothing may be missing, doubled or out of order.
    EXPECT_EQ(0u, m_userLapd.counters().reestablished);
    EXPECT_EQ(0u, m_netLapd.counters().reestablished);
    for (const std::vector<Frame>* pData : {&m_user.vData, &m_net.vData}) {
        ASSERT_EQ(kCount, pData->size());
        for (unsigned n = 0; n < kCount; ++n) {
            EXPECT_EQ(n, (unsigned((*pData)[n][2]) << 8 | (*pData)[n][3])) << n;
        }
    }
    EXPECT_GT(m_userLapd.counters().retransmitted + m_netLapd.counters().retransmitted, 0u);
}

TEST_F(BackToBack, PeerReestablishmentIsIndicatedOnBothSides) {
    m_userLapd.physicalUp();
    m_netLapd.physicalUp();
    m_userLapd.establish();
    run(100);
    m_user.vLog.clear();
    m_net.vLog.clear();
    // The network side re-establishes a link that is already up: it sees a confirm, and the user
    // sees error F followed by an indication.
    m_netLapd.establish();
    run(100);
    EXPECT_EQ(std::vector<std::string>{"established confirm"}, m_net.vLog);
    EXPECT_EQ((std::vector<std::string>{"error F peer initiated re-establishment", "established indication"}),
              m_user.vLog);
    EXPECT_TRUE(m_userLapd.established());
}

TEST_F(BackToBack, ReleaseIsConfirmedAndIndicated) {
    m_userLapd.physicalUp();
    m_netLapd.physicalUp();
    m_netLapd.establish();
    run(100);
    // The user side releases a link the network side established, so the user's log runs
    // indication then confirm, and the network's confirm then indication.
    m_userLapd.release();
    run(100);
    EXPECT_EQ((std::vector<std::string>{"established indication", "released confirm"}), m_user.vLog);
    EXPECT_EQ((std::vector<std::string>{"established confirm", "released indication"}), m_net.vLog);
    EXPECT_EQ(Lapd::State::TeiAssigned, m_userLapd.state());
}

} // namespace
} // namespace isdnkit
