// Our Q.921 engine against libpri: our user side against libpri's network
// side and our network side against libpri's user side, for a North American
// and a European switch type. Layer-3 traffic is real Q.931 (RESTART, STATUS
// ENQUIRY) that libpri sends and answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../lapd.h"
#include "FrameLink.h"
#include "LibpriPeer.h"
#include "PcapWriter.h"

namespace isdnkit {
namespace test {
namespace {

struct Variant {
    const char* name;
    Side ourSide;
    int switchType;
};

constexpr unsigned kT200Ms = 200;
constexpr unsigned kT203Ms = 1000;

bool isIFrame(const uint8_t* in_pFrame, size_t in_szLength) { return in_szLength >= 4 && (in_pFrame[2] & 0x01) == 0; }

// Q.931 messages with a two-octet call reference (PRI).
Frame statusEnquiry(unsigned in_uiCallRef) {
    return {0x08, 0x02, static_cast<uint8_t>((in_uiCallRef >> 8) & 0x7F), static_cast<uint8_t>(in_uiCallRef), 0x75};
}
const Frame kGlobalRestart = {0x08, 0x02, 0x00, 0x00, 0x46, 0x79, 0x01, 0x87};
// RESTART ACKNOWLEDGE for a RESTART: same elements, call reference flag set.
Frame acknowledge(Frame in_restart) {
    if (in_restart.size() >= 5) {
        in_restart[2] |= 0x80;
        in_restart[4] = 0x4E;
    }
    return in_restart;
}

// Message type of a Q.931 message with a two-octet call reference; -1 if it is none.
int messageType(const Frame& in_msg) {
    if (in_msg.size() < 5 || in_msg[0] != 0x08 || in_msg[1] != 0x02) return -1;
    return in_msg[4];
}
// Call reference value and flag (0x8000) of such a message.
unsigned callRef(const Frame& in_msg) { return in_msg.size() < 4 ? 0 : (unsigned(in_msg[2]) << 8) | in_msg[3]; }

class LapdLibpri : public ::testing::TestWithParam<Variant> {
protected:
    // Members are initialised in declaration order, not list order: m_strPcap, m_pcap and m_link
    // exist before openCapture runs, and m_us and m_peer are built after the capture is attached,
    // so their first frames reach the file. The file name carries the process id and test name, so
    // parallel runs do not collide. libpri always takes the opposite role to ours: PRI_NETWORK
    // when we are the user side, PRI_CPE when we are the network side.
    LapdLibpri()
        : m_strPcap(::testing::TempDir() + "isdnkit-lapd-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap"),
          m_bPcapOpen(openCapture()),
          m_us(m_link, End::Local, GetParam().ourSide, config()),
          m_peer(m_link, GetParam().ourSide == Side::User ? PRI_NETWORK : PRI_CPE, GetParam().switchType) {
        // libpri gets the same T200 and T203 as our engine (see config()), so both ends retransmit
        // and poll an idle link on one schedule.
        pri_set_timer(m_peer.ctrl(), PRI_TIMER_T200, kT200Ms);
        pri_set_timer(m_peer.ctrl(), PRI_TIMER_T203, kT203Ms);
        // libpri reports its MDL-ERRORs only with state debugging on.
        if (!std::getenv("ISDNKIT_TEST_VERBOSE")) pri_set_debug(m_peer.ctrl(), PRI_DEBUG_Q921_STATE);
    }
    // libpri found nothing wrong with what our engine sent.
    void expectNoLibpriComplaints() const {
        // Each search covers everything libpri has logged since construction; the whole log is
        // printed on failure.
        EXPECT_EQ(std::string::npos, m_peer.messageText().find("MDL-ERROR")) << m_peer.messageText();
        EXPECT_EQ(std::string::npos, m_peer.messageText().find("!!")) << m_peer.messageText();
    }
    ~LapdLibpri() override {
        // The capture is detached before the writer closes, so no frame sent while members are
        // destroyed after this body can reach a closed writer; m_link is destroyed before m_pcap.
        m_link.setCapture(nullptr);
        m_pcap.close();
        // Kept when the test failed, or on request (ISDNKIT_TEST_KEEP_PCAP).
        if (!HasFailure() && !std::getenv("ISDNKIT_TEST_KEEP_PCAP")) std::remove(m_strPcap.c_str());
    }

    bool openCapture() {
        // Parameterised test names contain '/', for example "LinkComesUp/UserVsNi2Network".
        // Replacing it after the temp directory prefix keeps the file directly in that directory,
        // as ".../isdnkit-lapd-<pid>-LinkComesUp_UserVsNi2Network.pcap".
        for (size_t i = ::testing::TempDir().size(); i < m_strPcap.size(); ++i) {
            if (m_strPcap[i] == '/') m_strPcap[i] = '_';
        }
        // When opening fails the link gets no capture and the tests still run; only
        // CaptureDecodesAsLapdAndQ931 asserts m_bPcapOpen.
        const bool bOpen = m_pcap.open(m_strPcap, GetParam().ourSide == Side::Network);
        if (bOpen) m_link.setCapture(&m_pcap);
        return bOpen;
    }

    // Only the two timers differ from LapdConfig's defaults, matching what the constructor sets on
    // libpri.
    static LapdConfig config() {
        LapdConfig cfg;
        cfg.t200Ms = kT200Ms;
        cfg.t203Ms = kT203Ms;
        return cfg;
    }
    // Drives both ends through pumpUntil until in_cond holds or in_uiMs passes, and returns
    // whether it held; 3 s covers several 200 ms T200 rounds.
    bool pump(const std::function<bool()>& in_cond, unsigned in_uiMs = 3000) {
        return pumpUntil({&m_us, &m_peer}, in_cond, in_uiMs);
    }
    void bringUp() {
        m_us.start();
        // Waits for both views of the link, since our engine and libpri can each see it come up
        // before the other does.
        ASSERT_TRUE(pump([&] { return m_us.lapd().established() && m_peer.up(); })) << m_peer.messageText();
    }
    // Returns sendData's verdict; false means the engine refused the message.
    bool send(const Frame& in_msg) { return m_us.lapd().sendData(in_msg.data(), in_msg.size()); }
    // The first I frame that in_from sends is lost; m_bIFrameDropped once it is.
    void dropFirstIFrameFrom(End in_from) {
        m_link.setFilter([this, in_from](End in_end, const uint8_t* in_pFrame, size_t in_szLength) {
            if (m_bIFrameDropped || in_end != in_from || !isIFrame(in_pFrame, in_szLength)) return false;
            m_bIFrameDropped = true;
            return true;
        });
    }
    // Layer-3 messages we received with this message type.
    unsigned receivedOfType(int in_iType) const {
        unsigned uiCount = 0;
        // The bool comparison adds 0 or 1.
        for (const Frame& msg : m_us.received()) uiCount += messageType(msg) == in_iType;
        return uiCount;
    }
    // Answers to our STATUS ENQUIRY messages: same call reference, flag set.
    unsigned answersTo(unsigned in_uiFirstRef, unsigned in_uiCount) const {
        unsigned uiAnswers = 0;
        // A message counts when its type is readable, its flag bit 0x8000 is set and its value
        // lies in [in_uiFirstRef, in_uiFirstRef + in_uiCount). For example, answersTo(100, 40)
        // accepts call references 0x8064 to 0x808B. A duplicate answer counts twice, which lets a
        // test detect double delivery.
        for (const Frame& msg : m_us.received()) {
            const unsigned uiRef = callRef(msg);
            if (messageType(msg) >= 0 && (uiRef & 0x8000) && (uiRef & 0x7FFF) >= in_uiFirstRef &&
                (uiRef & 0x7FFF) < in_uiFirstRef + in_uiCount) {
                ++uiAnswers;
            }
        }
        return uiAnswers;
    }

    std::string dumpReceived() const {
        std::string str;
        for (const Frame& msg : m_us.received()) str += "\n  " + hex(msg);
        return str;
    }

    bool m_bIFrameDropped = false;
    std::string m_strPcap;
    PcapWriter m_pcap;
    FrameLink m_link;
    bool m_bPcapOpen;
    LapdEndpoint m_us;
    LibpriPeer m_peer;
};

TEST_P(LapdLibpri, LinkComesUp) {
    bringUp();
    // Exactly one DCHAN_UP and one establishment: any extra would mean the link bounced while
    // coming up.
    EXPECT_EQ(1u, m_peer.count(PRI_EVENT_DCHAN_UP));
    EXPECT_EQ(1u, m_us.establishedCount());
    EXPECT_EQ(0u, m_us.errorCount()) << ::testing::PrintToString(m_us.log());
    EXPECT_EQ(0u, m_us.lapd().counters().malformed);
    expectNoLibpriComplaints();
}

TEST_P(LapdLibpri, RestartFromLibpriArrivesAsIFrameAndIsAcknowledged) {
    bringUp();
    ASSERT_EQ(0, pri_reset(m_peer.ctrl(), 1));
    ASSERT_TRUE(pump([&] { return receivedOfType(0x46) > 0; })) << m_peer.messageText() << dumpReceived();
    const Frame restart = m_us.received().back();
    EXPECT_EQ(0u, callRef(restart)) << hex(restart);  // global call reference
    // Our answer is the same message with the flag set and type 0x4E, which libpri must report as
    // RESTART_ACK.
    ASSERT_TRUE(send(acknowledge(restart)));
    EXPECT_TRUE(pump([&] { return m_peer.count(PRI_EVENT_RESTART_ACK) == 1; })) << m_peer.messageText();
    // libpri acknowledges the I frame at layer 2.
    EXPECT_TRUE(pump([&] { return m_us.lapd().va() == m_us.lapd().vs(); }));
    EXPECT_EQ(0u, m_us.errorCount()) << ::testing::PrintToString(m_us.log());
    expectNoLibpriComplaints();
}

TEST_P(LapdLibpri, RestartFromUsRaisesLibpriEventAndIsAcknowledged) {
    bringUp();
    ASSERT_TRUE(send(kGlobalRestart));
    // libpri answers with type 0x4E, RESTART ACKNOWLEDGE, and reports the RESTART to its
    // application; at least one event is required, not exactly one.
    ASSERT_TRUE(pump([&] { return receivedOfType(0x4E) > 0; })) << m_peer.messageText();
    EXPECT_GE(m_peer.count(PRI_EVENT_RESTART), 1u);
    expectNoLibpriComplaints();
}

TEST_P(LapdLibpri, MoreMessagesThanTheWindowAreAllAnswered) {
    bringUp();
    constexpr unsigned kCount = 40;  // well beyond k = 7
    // The call references run 100 to 139. All 40 are accepted at once because sendData queues what
    // the window cannot hold yet, and the engine sends them as acknowledgements arrive.
    for (unsigned i = 0; i < kCount; ++i) ASSERT_TRUE(send(statusEnquiry(100 + i)));
    ASSERT_TRUE(pump([&] { return answersTo(100, kCount) == kCount; }, 5000))
        << answersTo(100, kCount) << " answers; " << m_peer.messageText();
    EXPECT_TRUE(pump([&] { return m_us.lapd().va() == m_us.lapd().vs(); }));
    // V(S) ends at 40 because numbering starts at 0 and 40 is below the modulus of 128, so it has
    // not wrapped.
    EXPECT_EQ(kCount, m_us.lapd().vs());
    EXPECT_EQ(0u, m_us.errorCount()) << ::testing::PrintToString(m_us.log());
    expectNoLibpriComplaints();
}

TEST_P(LapdLibpri, OurLostIFrameIsSentAgain) {
    bringUp();
    // The filter is installed after bringUp, so the establishment frames are not affected.
    dropFirstIFrameFrom(End::Local);
    ASSERT_TRUE(send(statusEnquiry(7)));
    ASSERT_TRUE(pump([&] { return answersTo(7, 1) == 1; })) << m_peer.messageText();
    EXPECT_TRUE(m_bIFrameDropped);
    // The dropped frame can only reach libpri through our retransmission, which the counter
    // confirms.
    EXPECT_GE(m_us.lapd().counters().retransmitted, 1u);
    EXPECT_TRUE(m_us.lapd().established());
}

TEST_P(LapdLibpri, LibprisLostIFrameArrivesOnceWhenSentAgain) {
    bringUp();
    dropFirstIFrameFrom(End::Peer);
    ASSERT_TRUE(send(statusEnquiry(9)));
    ASSERT_TRUE(pump([&] { return answersTo(9, 1) == 1; })) << m_peer.messageText();
    // Two more T200 periods give any retransmission time to arrive; a copy of the answer delivered
    // twice would push the count below to 2.
    pumpFor({&m_us, &m_peer}, 2 * kT200Ms);
    EXPECT_TRUE(m_bIFrameDropped);
    EXPECT_EQ(1u, answersTo(9, 1));
    EXPECT_TRUE(m_us.lapd().established());
}

TEST_P(LapdLibpri, LostLinkIsReportedAndReestablished) {
    bringUp();
    m_us.clearLog();
    // With the line cut, every frame in either direction is lost. Our engine notices through T203
    // polling and N200 unanswered enquiries, which fits well within 10 s at these timer values.
    m_link.setCut(true);
    ASSERT_TRUE(pump([&] { return m_us.releasedCount() > 0 && !m_peer.up(); }, 10000))
        << Lapd::stateName(m_us.lapd().state()) << " " << m_peer.messageText();
    // Only the first log entry is compared, because what follows depends on how many
    // re-establishment attempts happen while the line is still cut.
    EXPECT_EQ(std::vector<std::string>{"error I no answer to status enquiry after N200 retransmissions"},
              std::vector<std::string>(m_us.log().begin(), m_us.log().begin() + 1));
    EXPECT_EQ(1u, m_us.releasedCount());
    EXPECT_EQ(1u, m_peer.count(PRI_EVENT_DCHAN_DOWN));

    m_link.setCut(false);
    // No start() call is needed: the link is persistent, so the engine keeps sending SABME until
    // libpri answers once the line is restored.
    ASSERT_TRUE(pump([&] { return m_us.lapd().established() && m_peer.up(); }, 5000)) << m_peer.messageText();
    EXPECT_EQ(1u, m_us.establishedCount());
    ASSERT_TRUE(send(statusEnquiry(11)));
    EXPECT_TRUE(pump([&] { return answersTo(11, 1) == 1; }));
}

TEST_P(LapdLibpri, OurPhysicalLayerDownAndUpAgain) {
    bringUp();
    m_us.clearLog();
    // physicalDown reports the release synchronously, so the log is checked before any pumping.
    m_us.lapd().physicalDown();
    EXPECT_EQ(std::vector<std::string>{"released indication"}, m_us.log());
    ASSERT_TRUE(pump([&] { return !m_peer.up(); }, 10000)) << m_peer.messageText();
    // Frames libpri sent meanwhile went to a dead line.
    Frame stale;
    // This drains what libpri queued toward us while our side was down, so the restarted engine
    // does not receive frames from the old link.
    while (m_link.take(End::Local, stale)) {
    }
    m_us.start();
    ASSERT_TRUE(pump([&] { return m_us.lapd().established() && m_peer.up(); }, 5000)) << m_peer.messageText();
    ASSERT_TRUE(send(statusEnquiry(12)));
    EXPECT_TRUE(pump([&] { return answersTo(12, 1) == 1; }));
}

TEST_P(LapdLibpri, OurReestablishmentWhileUpKeepsTheLinkUsable) {
    bringUp();
    m_us.clearLog();
    // establish() on a link that is already up re-establishes it at our request; layer 3 must hear
    // a confirm, with no indication and no error.
    m_us.lapd().establish();
    ASSERT_TRUE(pump([&] { return m_us.lapd().established() && !m_us.log().empty(); }));
    EXPECT_EQ(std::vector<std::string>{"established confirm"}, m_us.log());
    ASSERT_TRUE(send(statusEnquiry(13)));
    EXPECT_TRUE(pump([&] { return answersTo(13, 1) == 1; })) << m_peer.messageText();
}

TEST_P(LapdLibpri, CaptureDecodesAsLapdAndQ931) {
    // The whole test depends on the capture file, so it stops here if the file could not be
    // opened.
    ASSERT_TRUE(m_bPcapOpen) << m_strPcap;
    bringUp();
    ASSERT_EQ(0, pri_reset(m_peer.ctrl(), 1));
    ASSERT_TRUE(pump([&] { return receivedOfType(0x46) > 0; }));
    ASSERT_TRUE(send(acknowledge(m_us.received().back())));
    for (unsigned i = 0; i < 10; ++i) ASSERT_TRUE(send(statusEnquiry(200 + i)));
    ASSERT_TRUE(pump([&] { return answersTo(200, 10) == 10; }));
    // A short extra pump lets the last acknowledgements cross the link and land in the file before
    // it is closed.
    pumpFor({&m_us, &m_peer}, 50);
    m_pcap.close();

    std::string strText;
    // A missing tshark skips the test instead of failing it.
    if (!decodeWithTshark(m_strPcap, strText)) GTEST_SKIP() << "tshark not available";
    EXPECT_EQ(std::string::npos, strText.find("Malformed")) << strText;
    EXPECT_EQ(std::string::npos, strText.find("[Expert Info (Error")) << strText;
    EXPECT_NE(std::string::npos, strText.find("Link Access Procedure, Channel D (LAPD)"));
    EXPECT_NE(std::string::npos, strText.find("Q.931"));
    EXPECT_NE(std::string::npos, strText.find("RESTART"));
    EXPECT_NE(std::string::npos, strText.find("STATUS ENQUIRY"));
    // Every frame delivered either way is in the file, commands and
    // responses told apart from the right side.
    EXPECT_EQ(m_link.delivered(End::Local) + m_link.delivered(End::Peer), m_pcap.frames());
    EXPECT_EQ(std::string::npos, strText.find("Direction: Unknown"));
}

// Each test runs four times: our engine as the user side and as the network side, against libpri
// set to NI2 and to EuroISDN E1.
INSTANTIATE_TEST_SUITE_P(Switches, LapdLibpri,
                         ::testing::Values(Variant{"UserVsNi2Network", Side::User, PRI_SWITCH_NI2},
                                           Variant{"NetworkVsNi2User", Side::Network, PRI_SWITCH_NI2},
                                           Variant{"UserVsEtsiNetwork", Side::User, PRI_SWITCH_EUROISDN_E1},
                                           Variant{"NetworkVsEtsiUser", Side::Network, PRI_SWITCH_EUROISDN_E1}),
                         [](const ::testing::TestParamInfo<Variant>& in_info) { return std::string(in_info.param.name); });

} // namespace
} // namespace test
} // namespace isdnkit
