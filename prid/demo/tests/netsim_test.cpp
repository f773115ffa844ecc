// vgwprid-netsim: its script language and command line, and the program
// itself against a user side of our own (the kit's user-side LAPD and Q.931
// engines on the span's socket): calls placed with numbers and a name,
// answered and cleared after the hold time; calls of the user side
// answered, or refused with the rule's cause; the message lines and the
// summary.
#include "DaemonProcess.h"
#include "NetsimScript.h"
#include "lapd.h"
#include "q931.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using netsim::Command;

// ---------------------------------------------------------------- script

struct GoodLine {
    const char* szLine;
    // How many commands parseLine must return; rows with a count of 0 produce no command, so their
    // kind is never compared.
    size_t count;
    Command::Kind kind;  // of the first command
};

class ScriptGood : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ScriptGood, Parsed) {
    std::vector<Command> cmds;
    std::string err;
    ASSERT_TRUE(netsim::parseLine(GetParam().szLine, 1, cmds, err)) << GetParam().szLine << ": " << err;
    ASSERT_EQ(GetParam().count, cmds.size()) << GetParam().szLine;
    // Guarded because blank and comment-only lines give an empty vector and cmds[0] would not
    // exist.
    if (!cmds.empty()) {
        EXPECT_EQ(GetParam().kind, cmds[0].kind) << GetParam().szLine;
    }
}

// Rows sit at the edges: span 64 and 3600000 ms are the upper limits, ';' splits one line into
// three commands, a quoted name keeps its ';' and '#', and an empty calling= is accepted. The
// expect value 1000000 is accepted although it is above kMaxCount.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptGood,
    ::testing::Values(GoodLine{"", 0, Command::Kind::Wait}, GoodLine{"   # only a comment", 0, Command::Kind::Wait},
                      GoodLine{"wait 0", 1, Command::Kind::Wait}, GoodLine{"wait-link all", 1, Command::Kind::WaitLink},
                      GoodLine{"wait-link 64 3600000", 1, Command::Kind::WaitLink},
                      GoodLine{"wait-idle; status; quit", 3, Command::Kind::WaitIdle},
                      GoodLine{"call 1 5551000 calling=2125550100 name=\"A; B # c\" name-in=facility count=3 gap=10 "
                               "hold=0 chan=31",
                               1, Command::Kind::Call},
                      GoodLine{"call 2 *21# calling=", 1, Command::Kind::Call},
                      GoodLine{"on-setup accept", 1, Command::Kind::OnSetup},
                      GoodLine{"on-setup span=2 called=555 accept proceeding=no alert=no progress=no connect=0 hold=10",
                               1, Command::Kind::OnSetup},
                      GoodLine{"on-setup called=5559999 refuse 17", 1, Command::Kind::OnSetup},
                      GoodLine{"on-setup ignore", 1, Command::Kind::OnSetup},
                      GoodLine{"expect out.cause.127 0; expect in.placed 1000000", 2, Command::Kind::Expect}));

// A line parseLine must refuse, with a fragment that must appear somewhere in its error message.
struct BadLine {
    const char* szLine;
    const char* szError;  // part of the message
};

class ScriptBad : public ::testing::TestWithParam<BadLine> {};

// Only the refusal and the message are checked; commands parsed before the bad one on the same
// line are not looked at.
TEST_P(ScriptBad, RefusedWithReason) {
    std::vector<Command> cmds;
    std::string err;
    EXPECT_FALSE(netsim::parseLine(GetParam().szLine, 1, cmds, err)) << GetParam().szLine;
    EXPECT_NE(std::string::npos, err.find(GetParam().szError)) << GetParam().szLine << ": " << err;
}

// Each limit is probed one step past its range. wait 3600001 is one over kMaxMs, a 20-digit
// duration overflows, spans 0 and 65 are outside 1..64, 31 digits and a 31-character name are each
// one over 30, and chan=32 is refused where 31 passes. Cause 128 is refused where 127 passes.
// hold= before accept shows that keys must follow the action.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptBad,
    ::testing::Values(BadLine{"dance", "unknown command 'dance'"}, BadLine{"wait", "one duration"},
                      BadLine{"wait -1", "bad duration"}, BadLine{"wait 3600001", "bad duration"},
                      BadLine{"wait 99999999999999999999", "bad duration"}, BadLine{"wait-link 0", "bad span"},
                      BadLine{"wait-link 65", "bad span"}, BadLine{"wait-idle 0", "bad time-out"},
                      BadLine{"call 1", "a span and a called number"}, BadLine{"call 1 55a1", "bad called number"},
                      BadLine{"call 1 1234567890123456789012345678901", "bad called number"},
                      BadLine{"call 1 555 calling=12x", "bad calling number"},
                      BadLine{"call 1 555 name=\"1234567890123456789012345678901\"", "longer than 30"},
                      BadLine{"call 1 555 name=\"tab\there\"", "not printable"},
                      BadLine{"call 1 555 count=0", "bad count"}, BadLine{"call 1 555 chan=32", "bad channel"},
                      BadLine{"call 1 555 name-in=header", "display or facility"},
                      BadLine{"call 1 555 colour=red", "unknown key 'colour'"},
                      BadLine{"call 1 555 \"open", "quote not closed"},
                      BadLine{"on-setup", "accept, refuse <cause> or ignore"},
                      BadLine{"on-setup refuse 0", "one cause"}, BadLine{"on-setup refuse 17 18", "one cause"},
                      BadLine{"on-setup accept alert=soon", "bad alert"},
                      BadLine{"on-setup accept proceeding=maybe", "yes or no"},
                      BadLine{"on-setup hold=5 accept", "before the action"},
                      BadLine{"on-setup ignore now", "nothing more"}, BadLine{"expect in.lost 1", "unknown counter"},
                      BadLine{"expect in.cause.128 1", "unknown counter"}, BadLine{"status now", "no argument"}));

TEST(Script, ErrorsNameTheLine) {
    std::vector<Command> cmds;
    std::string err;
    EXPECT_FALSE(netsim::parseScript("wait 1\n\ncall 1 5551000\nwait x\n", cmds, err));
    EXPECT_EQ("line 4: wait: bad duration 'x' (0..3600000 ms)", err);
    cmds.clear();
    ASSERT_TRUE(netsim::parseScript("call 1 5551000 calling=2125550100 name=\"Alice Smith\" hold=800\nquit", cmds, err));
    ASSERT_EQ(2u, cmds.size());
    EXPECT_EQ("Alice Smith", cmds[0].call.name);
    EXPECT_EQ(800u, cmds[0].call.holdMs);
    EXPECT_EQ(2u, cmds[1].line);
}

// The variant name is accepted in upper case ("ETSI"). The E1/T1 default follows the variant (ETSI
// gives E1, ni2 gives T1), and an explicit :e1 overrides it for dms100.
TEST(Script, SpanOption) {
    netsim::SpanOption def;
    std::string err;
    ASSERT_TRUE(netsim::parseSpanOption("2:ETSI", def, err)) << err;
    EXPECT_EQ(2u, def.number);
    EXPECT_TRUE(def.e1);
    ASSERT_TRUE(netsim::parseSpanOption("64:ni2", def, err));
    EXPECT_FALSE(def.e1);
    ASSERT_TRUE(netsim::parseSpanOption("3:dms100:e1", def, err));
    EXPECT_TRUE(def.e1);
    // Refused forms: a missing variant, span numbers out of range or not a number, an unknown
    // variant, an unknown line type, and an empty span number.
    for (const char* sz : {"1", "0:ni2", "65:ni2", "x:ni2", "1:qsig", "1:ni2:j1", ":ni2"}) {
        EXPECT_FALSE(netsim::parseSpanOption(sz, def, err)) << sz;
        EXPECT_FALSE(err.empty());
    }
}

// ---------------------------------------------------------------- program

struct BadArgs {
    // Arguments given to the program, and a fragment its standard error must contain.
    std::vector<std::string> args;
    const char* szError;
};

// A bad command line must give exit status 2, which keeps it apart from status 1 for a script
// whose checks failed (see the last test).
TEST(NetsimProgram, BadCommandLineExitsTwoWithAReason) {
    // mkdtemp creates a real folder, so --dir is valid unless the case names a path below it that
    // does not exist.
    char szDir[] = "/tmp/netsim-args-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string d = szDir;
    const std::vector<BadArgs> cases = {
        {{}, "--dir is required"},
        {{"--dir", d}, "at least one --span"},
        {{"--dir", d, "--span", "0:ni2"}, "span number 1..64"},
        {{"--dir", d, "--span", "1:qsig"}, "variant ni2"},
        {{"--dir", d, "--span", "1:ni2", "--span", "1:etsi"}, "span 1 given twice"},
        {{"--dir", d + "/none", "--span", "1:ni2"}, "is not a folder"},
        {{"--dir", d, "--span", "1:ni2", "--script-text", "call 1 5x"}, "script line 1: call: bad called number"},
        {{"--dir", d, "--span", "1:ni2", "--script", d + "/none.txt"}, "cannot read the script"},
        {{"--dir", d, "--span", "1:ni2", "--script", "-", "--script-text", "quit"}, "one script only"},
        {{"--dir", d, "--span"}, "--span needs"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--dir", "/" + std::string(120, 'x'), "--span", "1:ni2"}, "is not a folder"},
    };
    // Side by side: each is a sanitized process whose start and exit cost
    // more than what it checks (runProcess serves several threads at once).
    std::vector<std::future<PridTest::Result>> results;
    // The lambda captures c by reference, which holds because cases outlives every future: all of
    // them are collected with get() before the function returns.
    for (const BadArgs& c : cases)
        results.push_back(std::async(std::launch::async, [&c] { return PridTest::runProcess(NETSIM_BINARY, c.args, {}, 60000); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        // The results are read in the order of cases, so each message is matched with its own row.
        const PridTest::Result r = results[i].get();
        EXPECT_EQ(2, r.iStatus) << cases[i].szError;
        EXPECT_NE(std::string::npos, r.strErr.find(cases[i].szError)) << r.strErr;
    }
    // rmdir removes the folder only when it is empty.
    rmdir(szDir);
}

using namespace isdnkit;

// The user side of span 1 (NI-2) in this test: LAPD and Q.931 of the kit on
// the simulator's socket.  It answers the network's calls (ALERTING, then
// CONNECT) and places its own.
class UserSide : public LapdListener, public Q931Lower, public Q931Listener {
public:
    // m_lapd is built before m_q931 because the members are declared in that order. Both call back
    // into this object: Lapd as its listener, and Q931 as its lower layer and its listener.
    UserSide() : m_lapd(Side::User, *this), m_q931(config(), *this, *this) {}
    // User side and National variant, to match the simulator's "--span 1:ni2".
    static Q931Config config() {
        Q931Config c;
        c.side = Side::User;
        c.variant = Variant::National;
        return c;
    }
    // The caller retries until the simulator has created the socket. A failed connect closes the
    // descriptor and sets m_iFd back to -1, which the test loop reads as "not connected yet".
    bool connect(const std::string& in_strPath) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // At most size-1 bytes are copied into the zeroed sockaddr, so the path always stays
        // NUL-terminated.
        std::strncpy(addr.sun_path, in_strPath.c_str(), sizeof addr.sun_path - 1);
        m_iFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (::connect(m_iFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_iFd);
            m_iFd = -1;
            return false;
        }
        // The physical layer must be reported up before LAPD is asked to establish the data link.
        m_lapd.physicalUp();
        m_lapd.establish();
        return true;
    }
    ~UserSide() override {
        if (m_iFd >= 0) ::close(m_iFd);
    }
    // Waits up to in_iMs for one packet. With SOCK_SEQPACKET each recv returns one whole frame,
    // which goes to LAPD. The timers of both layers then advance by the whole milliseconds since
    // the last tick, so 7.6 ms elapsed ticks 7.
    void poll(int in_iMs) {
        pollfd p{m_iFd, POLLIN, 0};
        // The && keeps ::poll from running on an unconnected descriptor; the timers still tick in
        // that case.
        if (m_iFd >= 0 && ::poll(&p, 1, in_iMs) > 0) {
            uint8_t buf[512];
            const ssize_t n = ::recv(m_iFd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) m_lapd.receive(buf, static_cast<size_t>(n));
        }
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count();
        if (ms > 0) {
            m_last = now;
            m_lapd.tick(static_cast<unsigned>(ms));
            m_q931.tick(static_cast<unsigned>(ms));
        }
    }
    // Uses a fixed calling number. The returned call id is compared against kQ931NoCall by the
    // caller to detect a refused request.
    uint16_t call(const std::string& in_strCalled) {
        Q931SetupParams p;
        p.called.m_strDigits = in_strCalled;
        p.calling.m_strDigits = "3035550000";
        return m_q931.setupRequest(p);
    }

    // MSG_NOSIGNAL stops a send to a simulator that has already exited from raising SIGPIPE in the
    // test process.
    void lapdTransmit(const uint8_t* in_p, size_t in_n) override {
        if (m_iFd >= 0) (void)::send(m_iFd, in_p, in_n, MSG_NOSIGNAL);
    }
    // These overrides connect the two layers: link events and frames go up from LAPD to Q.931, and
    // Q.931's requests go down to LAPD.
    void lapdEstablished(bool) override { m_q931.dlEstablished(); }
    void lapdReleased(bool) override { m_q931.dlReleased(); }
    void lapdData(const uint8_t* in_p, size_t in_n) override { m_q931.dlData(in_p, in_n); }
    void dlEstablishRequest() override { m_lapd.establish(); }
    void dlReleaseRequest() override { m_lapd.release(); }
    bool dlDataRequest(const uint8_t* in_p, size_t in_n) override { return m_lapd.sendData(in_p, in_n); }
    // Every event kind is recorded for count(). An incoming SETUP is answered at once with
    // PROCEEDING, ALERTING and CONNECT, after its called number is kept for checking. Each release
    // cause is recorded as well.
    void q931Event(const Q931Event& in_e) override {
        m_events.push_back(in_e.kind);
        if (in_e.kind == Q931EventKind::SetupInd) {
            const Q931Ie* p = in_e.message ? in_e.message->find(q931ie::CalledPartyNumber) : nullptr;
            q931ie::PartyNumber pn;
            if (p && q931ie::parsePartyNumber(*p, pn)) m_strOfferedTo = pn.m_strDigits;
            m_q931.proceedingRequest(in_e.callId);
            m_q931.alertingRequest(in_e.callId);
            m_q931.connectRequest(in_e.callId);
        }
        if (in_e.kind == Q931EventKind::ReleaseInd) m_causes.push_back(in_e.cause);
    }
    size_t count(Q931EventKind in_k) const {
        size_t n = 0;
        for (Q931EventKind k : m_events) n += k == in_k;
        return n;
    }
    bool linkUp() const { return m_q931.linkUp(); }

    // The declaration order of these members fixes their construction order, which the constructor
    // relies on.
    Lapd m_lapd;
    Q931 m_q931;
    int m_iFd = -1;
    // Starts at construction, so the first poll ticks the layers by the time since the object was
    // made.
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::vector<Q931EventKind> m_events;
    std::vector<uint8_t> m_causes;
    std::string m_strOfferedTo;
};

// Runs the simulator with fork and exec rather than runProcess, because the user side must be
// driven in this thread while the program runs.
TEST(NetsimProgram, CallsBothWaysAgainstAUserSide) {
    char szDir[] = "/tmp/netsim-run-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const std::string d = szDir;
    // "in" counts calls the simulator places toward the user side, and "out" counts calls from the
    // user side. Here the network places one call to 4440000 and clears it 200 ms after the
    // answer. The user side then calls 5550001, which the accept rule answers, and 6660000, which
    // the refuse rule rejects with cause 17.
    const std::string script =
        "wait-link 1 10000\n"
        "on-setup called=6660000 refuse 17\n"
        "on-setup called=5550001 accept alert=50 connect=100 hold=200\n"
        "call 1 4440000 calling=2125550100 name=\"Test Caller\" hold=200\n"
        "wait 1500\n"
        "wait-idle 8000\n"
        "expect in.placed 1; expect in.answered 1; expect in.cleared 1\n"
        "expect out.offered 2; expect out.answered 1; expect out.refused 1; expect out.cause.17 1\n"
        "expect out.cleared 1\n";
    // One pipe collects both standard output and standard error, so the checks below see every
    // line in a single string.
    int aiOut[2];
    ASSERT_EQ(0, pipe(aiOut));
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(aiOut[1], 1);
        dup2(aiOut[1], 2);
        execl(NETSIM_BINARY, NETSIM_BINARY, "--dir", d.c_str(), "--span", "1:ni2", "--script-text", script.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    close(aiOut[1]);
    // Non-blocking, so draining the pipe never stalls the user side's polling.
    fcntl(aiOut[0], F_SETFL, O_NONBLOCK);
    std::string out;
    UserSide user;
    bool bPlaced = false;
    int iStatus = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        char buf[4096];
        ssize_t n;
        while ((n = read(aiOut[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        // The span socket exists only once the simulator has created it under d, so connecting is
        // retried every 20 ms.
        if (user.m_iFd < 0) {
            if (!user.connect(d + "/span1")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        user.poll(5);
        // Once the network's call is answered, two of ours.
        if (!bPlaced && user.count(Q931EventKind::ConnectAckInd) == 1) {
            bPlaced = true;
            // 5550001 matches the accept rule and 6660000 matches the refuse 17 rule.
            EXPECT_NE(kQ931NoCall, user.call("5550001"));
            EXPECT_NE(kQ931NoCall, user.call("6660000"));
        }
        int st = 0;
        // An exit caused by a signal leaves iStatus at -1, which then fails the status check.
        if (waitpid(pid, &st, WNOHANG) == pid) {
            iStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
    }
    // Still -1 here means the 60 s bound ran out or the program ended by a signal; SIGKILL
    // followed by waitpid makes sure the child is gone and reaped.
    if (iStatus == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(aiOut[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(aiOut[0]);

    EXPECT_EQ(0, iStatus) << out;
    // One line per message, both ways, with what matters in it.
    EXPECT_NE(std::string::npos, out.find("s1 -> SETUP cr=0x0001 ch=")) << out;
    EXPECT_NE(std::string::npos, out.find(" called=4440000 calling=2125550100 display=\"Test Caller\"\n")) << out;
    EXPECT_NE(std::string::npos, out.find("s1 <- CONNECT cr=0x8001")) << out;
    // Cause 16 comes from the network clearing its call after hold=200.
    EXPECT_NE(std::string::npos, out.find("s1 -> DISCONNECT cr=0x0001 cause=16")) << out;
    EXPECT_NE(std::string::npos, out.find("s1 <- SETUP cr=0x0001")) << out;
    EXPECT_NE(std::string::npos, out.find("s1 -> RELEASE COMPLETE cr=0x8002 cause=17")) << out;
    // The exact summary lines, with causes given as cause x count.
    EXPECT_NE(std::string::npos, out.find("SUMMARY all in: placed=1 answered=1 refused=0 cleared=1 cleared-by-network=1 causes=16x1"))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("SUMMARY all out: offered=2 answered=1 refused=1 cleared=1 cleared-by-network=2 causes=16x1,17x1"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("FAILED")) << out;
    // Our side: the network's call, our answered call (ALERTING with
    // progress, CONNECT) and the refusal with cause 17.
    EXPECT_EQ("4440000", user.m_strOfferedTo);
    EXPECT_EQ(1u, user.count(Q931EventKind::AlertingInd));
    EXPECT_EQ(1u, user.count(Q931EventKind::ConnectInd));
    // The refusal's cause 17 must have reached the user side in a release.
    EXPECT_NE(user.m_causes.end(), std::find(user.m_causes.begin(), user.m_causes.end(), 17));
    // The socket is gone with the program.
    EXPECT_NE(0, access((d + "/span1").c_str(), F_OK));
    rmdir(szDir);
}

// No user side connects, so wait-link times out after 200 ms. The script still goes on to its
// expect, which fails too, and the exit status must be 1 rather than 2.
TEST(NetsimProgram, FailedWaitAndExpectationGiveStatusOne) {
    char szDir[] = "/tmp/netsim-fail-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(szDir));
    const PridTest::Result r = PridTest::runProcess(
        NETSIM_BINARY, {"--dir", szDir, "--span", "1:etsi", "--script-text", "wait-link 1 200; expect in.placed 1"}, {},
        60000);
    EXPECT_EQ(1, r.iStatus) << r.strOut << r.strErr;
    EXPECT_NE(std::string::npos, r.strOut.find("TIMEOUT line 1: data link not up")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("EXPECT in.placed=0 FAILED (expected 1)")) << r.strOut;
    EXPECT_NE(std::string::npos, r.strOut.find("SUMMARY s1 in: placed=0")) << r.strOut;
    rmdir(szDir);
}

} // namespace
