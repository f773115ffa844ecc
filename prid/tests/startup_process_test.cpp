// vgwprid-socket as a process on two simulated spans whose D-channels lead
// to libpri network peers in this test: both links come up, the status
// signals change verbosity, toggle the D-channel trace and print calls,
// spans and status, and SIGTERM stops the daemon and removes its pid file.
//
// The daemon is the program itself (DaemonLauncher), in a network namespace
// of this test's own; its simulated spans' D-channels lead to the test's
// ends of the links.
#include "../demo/PrivateNetwork.h"
#include "DaemonLauncher.h"
#include "DaemonProcess.h"
#include "LibpriPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

namespace {

using namespace isdnkit::test;
using PridTest::DaemonRoot;

// The gateway link's addresses are this namespace's own (entered before
// main and before any thread).
bool g_bNetwork = false;
std::string g_strNoNetwork;
__attribute__((constructor)) void enterNetwork() { g_bNetwork = PridNet::enterPrivateNetwork(g_strNoNetwork); }

TEST(StartupProcess, LinksUpSignalsAndStop) {
    if (!g_bNetwork) GTEST_SKIP() << "no private network namespace: " << g_strNoNetwork;
    DaemonRoot root;
    root.writeConf("verbose=5\nswitchtype=national\nsignalling=pri_cpe\nspans=1\nswitchtype=euroisdn\nspans=2\n");
    FrameLink links[2];
    const auto start = std::chrono::steady_clock::now();
    PridTest::DaemonLauncher& launcher = PridTest::DaemonLauncher::instance();
    const pid_t pid = launcher.start(root.root(), root.syslogPath(), {links[0].fd(End::Local), links[1].fd(End::Local)});
    ASSERT_GT(pid, 0);
    LibpriPeer t1(links[0], PRI_NETWORK, PRI_SWITCH_NI2);
    LibpriPeer e1(links[1], PRI_NETWORK, PRI_SWITCH_EUROISDN_E1);
    // Drives both peers in 20 ms steps (a condition on the daemon's files
    // or process changes without any frame for libpri to read).
    auto pump = [&](const std::function<bool()>& in_cond, unsigned in_uiMs = 15000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_uiMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (in_cond()) return true;
            pumpFor({&t1, &e1}, 20);
        }
        return in_cond();
    };
    auto logged = [&](const std::string& s) { return root.syslog().find(s) != std::string::npos; };
    auto why = [&] { return root.syslog() + "\nlibpri T1:" + t1.messageText() + "\nlibpri E1:" + e1.messageText(); };

    ASSERT_TRUE(pump([&] { return t1.up() && e1.up(); })) << why();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    RecordProperty("ms_to_both_links_up", static_cast<int>(ms.count()));
    ASSERT_TRUE(pump([&] { return logged("Number of spans:2\n"); })) << why();
    EXPECT_EQ(std::to_string(pid), DaemonRoot::read(root.pidPath()));

    kill(pid, SIGRTMIN + 0);
    EXPECT_TRUE(pump([&] { return logged("Verbosity set to:6\n"); })) << why();
    kill(pid, SIGRTMIN + 1);
    EXPECT_TRUE(pump([&] { return logged("Verbosity set to:5\n"); })) << why();
    kill(pid, SIGRTMIN + 4);
    EXPECT_TRUE(pump([&] { return logged(" 01 |   Up  |  Up \n") && logged(" 02 |   Up  |  Up \n"); })) << why();
    kill(pid, SIGRTMIN + 3);
    EXPECT_TRUE(pump([&] { return logged("Number of calls active:0\n"); })) << why();
    kill(pid, SIGRTMIN + 5);
    EXPECT_TRUE(pump([&] { return logged("Print pending, printing current status\n") && logged("Signal received, printing status\n"); }))
        << why();

    // The trace on: a call from libpri (refused, as no gateway enabled the
    // stack) leaves its frames, decoded, in span 1's trace file.
    kill(pid, SIGRTMIN + 2);
    ASSERT_TRUE(pump([&] { return logged("Enabling dchan log\n"); })) << why();
    q931_call* pCall = pri_new_call(t1.ctrl());
    struct pri_sr* pSr = pri_sr_new();
    pri_sr_set_channel(pSr, 3, 1, 0);
    pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ULAW);
    std::string strCalled = "4000";
    pri_sr_set_called(pSr, &strCalled[0], PRI_NATIONAL_ISDN, 1);
    ASSERT_EQ(0, pri_setup(t1.ctrl(), pCall, pSr));
    pri_sr_free(pSr);
    EXPECT_TRUE(pump([&] {
        const std::string s = DaemonRoot::read(root.tracePath(1));
        return s.find("Type:Setup (0x5)") != std::string::npos && s.find("Type:Release Compl (0x5a)") != std::string::npos &&
               s.find("val:Destination Out-of-Order(27)") != std::string::npos;
    })) << DaemonRoot::read(root.tracePath(1)) << why();
    kill(pid, SIGRTMIN + 2);
    EXPECT_TRUE(pump([&] { return logged("Disabling dchan log\n"); })) << why();

    // SIGTERM: the loop ends within its second, the stack stops, the pid
    // file goes.
    const auto stop = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    int iStatus = -2;
    pump([&] { return (iStatus = launcher.wait(pid, 0)) != -2; }, 20000);
    if (iStatus == -2) {
        kill(pid, SIGKILL);
        launcher.wait(pid, 5000);
        FAIL() << "the daemon did not stop\n" << why();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));
    EXPECT_EQ(0, iStatus) << "daemon output:\n" << DaemonRoot::read(root.root() + "/stdout");
    EXPECT_FALSE(root.exists(root.pidPath()));
    EXPECT_TRUE(logged("TSoft:Stopped\n")) << why();
    // The stack's buffers went back after the frames: a clean stop leaves
    // no allocator with memory outstanding.  (The daemon lent stack buffers
    // all along, for the stack's configuration and every frame of the
    // links: one still lent at the stop is reported here.  Where the leak
    // sanitizer runs, it ends such a daemon with status 1 first.)
    const std::string strOut = DaemonRoot::read(root.root() + "/stdout");
    EXPECT_EQ(std::string::npos, strOut.find("Memory leak in")) << strOut;
}

} // namespace
