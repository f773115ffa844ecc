// The ISDN kit's engines and libpri exchange a call over the test harness's
// D-channel; every frame is captured twice, by the harness's own capture and
// through PcapLoggerIsdn, and tshark must decode both the same.
#include <telvaro/PcapLogger.h>

#include "LogCapture.h"
#include "PcapTestUtil.h"
#include "TempDir.h"

#include "../../platform/isdnkit/lapd.h"
#include "../../platform/isdnkit/q931.h"
#include "FrameLink.h"
#include "LibpriPeer.h"
#include "PcapWriter.h"
#include "Q931OverLapd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace isdnkit;
using namespace isdnkit::test;

// Drives the Q931OverLapd stack from the pump loop. It polls the local end of the link, reads
// frames when that end is readable, and passes the elapsed wall time to tick() in steps of at
// least 10 ms.
class Engine : public Pumped, public Q931OverLapd {
public:
    Engine(FrameLink& in_link, const Q931Config& in_config)
        : Q931OverLapd(in_link, in_config), m_lastTick(std::chrono::steady_clock::now()) {}
    void start() {
        // Resets the tick base, so the time between construction and start() is not passed to
        // tick() as one large first step.
        m_lastTick = std::chrono::steady_clock::now();
        lapd().physicalUp();
        lapd().establish();
    }
    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override { receiveFrames(); }
    // Always reports a timer due in 10 ms, which matches the 10 ms threshold in runTimers().
    long msToNextTimer() override { return 10; }
    void runTimers() override {
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick);
        // Calls less than 10 ms apart are ignored. The base advances by the whole milliseconds
        // actually passed to tick(), so the remainder carries over: after 12.7 ms, tick(12) runs
        // and 0.7 ms counts towards the next step.
        if (elapsed.count() < 10) return;
        m_lastTick += elapsed;
        tick(static_cast<unsigned>(elapsed.count()));
    }
    // Events are ignored; the test reads call state through q931() instead.
    void q931Event(const Q931Event&) override {}

private:
    std::chrono::steady_clock::time_point m_lastTick;
};

// The lines of "tshark -V" that describe the LAPD frames and the Q.931
// messages, without frame numbers, times and the pseudo-header's own lines.
std::vector<std::string> protocolLines(const std::string& in_strText) {
    // Collects the indented detail lines of each LAPD or Q.931 block, in order, so the two decodes
    // can be compared line by line.
    std::vector<std::string> vLines;
    std::istringstream in(in_strText);
    std::string strLine;
    bool bInProtocol = false;
    while (std::getline(in, strLine)) {
        // A header line starting with either protocol name opens a block. Any other non-empty line
        // starting at column 0 closes it. Empty lines leave the state unchanged, so a blank line
        // inside a block does not end it.
        if (strLine.rfind("Link Access Procedure", 0) == 0 || strLine.rfind("Q.931", 0) == 0) bInProtocol = true;
        else if (!strLine.empty() && strLine[0] != ' ') bInProtocol = false;
        if (!bInProtocol) continue;
        // Command or response is told from the capturing side, which the
        // harness's pseudo-header names and ours does not.
        if (strLine.find("C/R") != std::string::npos || strLine.find("Command") != std::string::npos ||
            strLine.find("Response") != std::string::npos)
            continue;
        vLines.push_back(strLine);
    }
    return vLines;
}

TEST(PcapLibpriTest, CallCapturedThroughTheWriterDecodesAsTheHarnessCapture) {
    Telvaro::Test::TempDir dir;
    Telvaro::Test::LogCapture capture;
    const std::string strHarnessPath = dir.str() + "/harness.pcap";

    FrameLink link;
    PcapWriter harness;
    ASSERT_TRUE(harness.open(strHarnessPath, false));
    link.setCapture(&harness);
    Telvaro::PcapLoggerIsdn writer;
    writer.configure((dir.str() + "/ours/").c_str());
    ASSERT_TRUE(writer.open("span 1.pcap"));
    unsigned uiLogged = 0;
    // Every frame crossing the link is also handed to the writer. Frames from End::Local get
    // direction 1 and the rest get 0. uiLogged counts the calls, so it can be compared with the
    // harness's frame count.
    link.setFilter([&](End in_from, const uint8_t* in_pFrame, size_t in_szLength) {
        // Seen from our engine: frames from End::Local are sent.
        EXPECT_TRUE(writer.logPkt(in_pFrame, in_szLength, in_from == End::Local ? 1 : 0));
        ++uiLogged;
        return false;
    });

    Q931Config config;
    // The engine is the user side and libpri is the network side, so each end has the opposite
    // role.
    config.side = Side::User;
    config.variant = Variant::National;
    config.interfaces = {Q931Interface{0, 0, kT1Channels}};
    Engine us(link, config);
    LibpriPeer peer(link, PRI_NETWORK, PRI_SWITCH_NI2);
    // All waits pump both ends together under the same limit of 3000.
    auto pump = [&](const std::function<bool()>& in_cond) { return pumpUntil({&us, &peer}, in_cond, 3000); };

    us.start();
    // SETUP is only sent once both the engine's data link and libpri report up.
    ASSERT_TRUE(pump([&] { return us.q931().linkUp() && peer.up(); })) << peer.messageText();
    Q931SetupParams p;
    p.channel = 3;
    p.called.m_strDigits = "5551234";
    p.calling.m_strDigits = "42";
    const uint16_t usId = us.q931().setupRequest(p);
    ASSERT_NE(kQ931NoCall, usId);
    ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_RING) > 0; })) << peer.messageText();
    // The RING event is copied, and its call and channel are reused for every later libpri request
    // on this call.
    const LibpriPeer::Event ring = *peer.last(PRI_EVENT_RING);
    // These three requests produce the CALL PROCEEDING, ALERTING and CONNECT messages that the
    // final loop requires in our capture.
    pri_proceeding(peer.ctrl(), ring.call, ring.channel, 0);
    pri_acknowledge(peer.ctrl(), ring.call, ring.channel, 1);
    pri_answer(peer.ctrl(), ring.call, ring.channel, 0);
    ASSERT_TRUE(pump([&] { return us.q931().callState(usId) == Q931::Active; })) << peer.messageText();
    // Uses cause 16, the same cause the peer gives back in pri_hangup below.
    ASSERT_TRUE(us.q931().disconnectRequest(usId, 16));
    ASSERT_TRUE(pump([&] { return peer.count(PRI_EVENT_HANGUP_REQ) > 0; })) << peer.messageText();
    pri_hangup(peer.ctrl(), ring.call, 16);
    ASSERT_TRUE(pump([&] { return us.q931().callState(usId) == Q931::Null; })) << peer.messageText();
    // Pumps a little longer after the call returns to Null, so frames still in flight, such as
    // link-layer acknowledgements, cross the link and are captured by both sides.
    pumpFor({&us, &peer}, 100);
    // The filter is removed before the writer closes, so no frame reaches a closed writer.
    link.setFilter(nullptr);
    harness.close();
    writer.close();

    // Each frame the harness wrote was also given to our writer.
    ASSERT_EQ(uiLogged, harness.frames());
    const Telvaro::Test::PcapFile ours = Telvaro::Test::readPcap(writer.getFilePath());
    ASSERT_TRUE(ours.bValid) << ours.strError;
    EXPECT_EQ(ours.records.size(), harness.frames());

    std::string strHarness;
    std::string strOurs;
    ASSERT_TRUE(Telvaro::Test::runTool({"tshark", "-V", "-r", strHarnessPath}, strHarness));
    ASSERT_TRUE(Telvaro::Test::runTool({"tshark", "-V", "-r", writer.getFilePath()}, strOurs));
    EXPECT_EQ(strOurs.find("Malformed"), std::string::npos) << strOurs;
    EXPECT_EQ(strHarness.find("Malformed"), std::string::npos) << strHarness;
    const std::vector<std::string> vHarness = protocolLines(strHarness);
    const std::vector<std::string> vOurs = protocolLines(strOurs);
    // Requires a substantial decode, so that two empty or nearly empty outputs cannot pass the
    // equality check below.
    EXPECT_GT(vOurs.size(), 50u);
    EXPECT_EQ(vOurs, vHarness);
    for (const char* szMessage : {"SETUP (0x05)", "CALL PROCEEDING (0x02)", "ALERTING (0x01)", "CONNECT (0x07)",
                                  "DISCONNECT (0x45)", "RELEASE (0x4d)", "RELEASE COMPLETE (0x5a)"})
        EXPECT_NE(strOurs.find(std::string("Message type: ") + szMessage), std::string::npos) << szMessage;
}

} // namespace
