// The tandrel link over real SCTP: the daemon's transport against the
// gateway test peer, both in a private network namespace (daemon
// 127.0.0.66, gateway 127.0.0.65).  The restart exchange, heartbeats both
// ways and the dead-gateway code, sequence numbers and numbering on the
// wire, records refused from the wire, and stop.
#include "GatewayPeer.h"
#include "PridTestSupport.h"
#include "TandrelHandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_strNoNamespace;
bool g_bNamespace = false;

// Before main and before any thread: the whole test program runs in its own
// network namespace.
__attribute__((constructor)) void enterNamespace() { g_bNamespace = PridTest::enterPrivateNetwork(g_strNoNamespace); }

// CALL_STOPPED of a call in trunk group 1, cause 16, as the daemon sends it.
t_tandrel_short callStopped(uint8_t in_ucSpan, uint8_t in_ucChannel) {
    t_tandrel_short r{};
    r.event_id = TANDREL_CALL_STOPPED;
    r.span = in_ucSpan;
    r.channel = in_ucChannel;
    r.trunk_group = 1;
    r.cause = 16;
    return r;
}

class Listener : public TandrelListener {
public:
    void OnTandrelError(int in_iCode) override {
        std::lock_guard<std::mutex> l(m_mutex);
        errors.push_back(in_iCode);
    }
    void OnTandrelMessage(t_tandrel_callstart* r) override {
        std::lock_guard<std::mutex> l(m_mutex);
        records.push_back(*r);
    }
    size_t countErrors(int in_iCode) {
        std::lock_guard<std::mutex> l(m_mutex);
        size_t n = 0;
        for (int i : errors) n += i == in_iCode;
        return n;
    }
    bool waitRecord(uint32_t in_uiId, t_tandrel_callstart* out_p = nullptr, int in_iMs = 5000) {
        for (int i = 0; i < in_iMs / 5; ++i) {
            {
                std::lock_guard<std::mutex> l(m_mutex);
                for (const auto& r : records)
                    if (r.event_id == in_uiId) {
                        if (out_p) *out_p = r;
                        return true;
                    }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool waitError(int in_iCode, int in_iMs) {
        for (int i = 0; i < in_iMs / 5; ++i) {
            if (countErrors(in_iCode)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::mutex m_mutex;
    std::vector<int> errors;
    std::vector<t_tandrel_callstart> records;
};

// Ports differ per test: an association of the previous test may still be
// closing.
int g_iNextPort = 53000;

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_bNamespace) GTEST_SKIP() << "no private network namespace: " << g_strNoNamespace;
        iNormal = g_iNextPort;
        iPriority = g_iNextPort + 1;
        g_iNextPort += 2;
        peer.reset(new PridTest::GatewayPeer("127.0.0.65", "127.0.0.66", iNormal, iPriority));
        ASSERT_TRUE(peer->start());
        handler.setLocalAddr("127.0.0.66", iNormal, false);
        handler.setRemoteAddr("127.0.0.65", iNormal, false);
        handler.setLocalAddr("127.0.0.66", iPriority, true);
        handler.setRemoteAddr("127.0.0.65", iPriority, true);
        handler.setHeartBeatTimeout(5);
        handler.setHeartBeatUnit(std::chrono::milliseconds(50));
        handler.SetTandrelListener(&listener);
    }
    void TearDown() override {
        handler.stop();
        if (peer) peer->stop();
    }
    // Start and the restart exchange: SYSTEM_RESTART from the daemon, the
    // gateway's SYSTEM_RESTART_ACK.
    void startLinked() {
        ASSERT_TRUE(handler.start());
        PridTest::PeerMessage m;
        ASSERT_TRUE(peer->waitForId(TANDREL_SYSTEM_RESTART, &m));
        EXPECT_TRUE(m.priority);
        peer->send(PridTest::GatewayPeer::make(TANDREL_SYSTEM_RESTART_ACK));
        ASSERT_TRUE(listener.waitRecord(TANDREL_SYSTEM_RESTART_ACK));
    }

    PridTest::SyslogCapture capture;
    PridTest::ScopedLog log;
    int iNormal = 0, iPriority = 0;
    std::unique_ptr<PridTest::GatewayPeer> peer;
    Listener listener;
    TandrelHandler handler;
};

TEST_F(LinkFixture, RestartExchangeHeartbeatsAndNumbering) {
    peer->setHeartBeat(100);
    startLinked();
    // The back end follows the kernel: usrsctp only where it has no SCTP.
    EXPECT_STREQ(kernelOffersSctp() ? "kernel SCTP" : "usrsctp", makeTandrelSocket()->backendName());

    // Heartbeats from the daemon: priority socket, unnumbered, all fields
    // left 0 by the builder and so 255/255/4294967295 on the wire.
    PridTest::PeerMessage hb;
    ASSERT_TRUE(peer->waitForId(TANDREL_HEARTBEAT, &hb));
    EXPECT_TRUE(hb.priority);
    EXPECT_EQ(TANDREL_VERSION, +hb.record().version);
    EXPECT_EQ(0u, +hb.record().seq_out);
    EXPECT_EQ(255, +hb.record().span);
    EXPECT_EQ(255, +hb.record().channel);
    EXPECT_EQ(0xFFFFFFFFu, +hb.record().trunk_group);

    // The daemon's first normal record carries 1, and expects the
    // gateway's next (the ACK carried 0, so 1).
    t_tandrel_short stopped = callStopped(1, 1);
    ASSERT_TRUE(handler.transmit(&stopped));
    PridTest::PeerMessage m;
    ASSERT_TRUE(peer->waitForId(TANDREL_CALL_STOPPED, &m));
    EXPECT_FALSE(m.priority);
    EXPECT_EQ(1u, +m.record().seq_out);
    EXPECT_EQ(1u, +m.record().seq_in);
    EXPECT_EQ(0, +m.record().span);
    EXPECT_EQ(0, +m.record().channel);
    EXPECT_EQ(0u, +m.record().trunk_group);
    EXPECT_EQ(16, +reinterpret_cast<const t_tandrel_short&>(m.record()).cause);

    // A call-start record with custom data arrives whole.
    t_tandrel_callstart start{};
    start.event_id = TANDREL_CALL_START;
    start.span = 2;
    start.channel = 3;
    start.trunk_group = 1;
    start.custom_length = 14;
    std::memcpy(start.custom_data, " PRI001-ANI2-2", 14);
    ASSERT_TRUE(handler.transmit(&start));
    ASSERT_TRUE(peer->waitForId(TANDREL_CALL_START, &m));
    EXPECT_EQ(2u, +m.record().seq_out);
    EXPECT_EQ(1, +m.record().span);
    EXPECT_EQ(0, std::memcmp(m.record().custom_data, " PRI001-ANI2-2", 14));

    // From the gateway: span 0 channel 0 arrives as 1/1.
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_ANSWERED, 0, 0, 0));
    t_tandrel_callstart r;
    ASSERT_TRUE(listener.waitRecord(TANDREL_CALL_ANSWERED, &r));
    EXPECT_EQ(1, +r.span);
    EXPECT_EQ(1, +r.channel);
    EXPECT_EQ(0u, listener.countErrors(4));

    // The gateway's heartbeats keep the watch quiet (once the association
    // stands: the peer's first heartbeats went out before the daemon was
    // there).
    capture.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(0u, listener.countErrors(TandrelHandler::TANDREL_ERR_DEAD)) << capture.dump();
    EXPECT_EQ(0u, capture.count("HeartBeat timeout"));
}

TEST_F(LinkFixture, SilentGatewayIsDeclaredDeadAtTheThirdTimeOut) {
    startLinked();
    // Timeout 5 + 4 units of 50 ms, plus the restart grace: three time-outs
    // in a row raise code 1 once.
    ASSERT_TRUE(listener.waitError(TandrelHandler::TANDREL_ERR_DEAD, 6000)) << capture.dump();
    EXPECT_GE(capture.count("HeartBeat timeout (current:"), 3u);
    EXPECT_TRUE(capture.waitFor("Assuming application is dead"));
    EXPECT_EQ(1u, listener.countErrors(TandrelHandler::TANDREL_ERR_DEAD));
    // Heartbeats from the gateway clear the count.
    peer->setHeartBeat(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(1u, listener.countErrors(TandrelHandler::TANDREL_ERR_DEAD));
    EXPECT_EQ(0, handler.getHeartBeatMisses());
}

TEST_F(LinkFixture, GatewayStartingAtOneAndBadRecordsFromTheWire) {
    startLinked();
    // A peer whose numbering starts at 1 after the restart ACK's 0 is in
    // step; one starting over at 5 gives one code-4 line, still delivered.
    peer->resetSequence(5);
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_STOPPED, 0, 1, 0));
    ASSERT_TRUE(listener.waitRecord(TANDREL_CALL_STOPPED));
    EXPECT_TRUE(capture.waitFor("Invalid sequence number Expect:1 Rx:5"));
    EXPECT_EQ(1u, listener.countErrors(TandrelHandler::TANDREL_ERR_SEQUENCE));

    t_tandrel_callstart bad = PridTest::GatewayPeer::make(TANDREL_CALL_STOPPED);
    bad.version = 3;
    peer->sendRaw(false, &bad, 27);
    EXPECT_TRUE(listener.waitError(TandrelHandler::TANDREL_ERR_VERSION, 3000));
    t_tandrel_callstart shortRec = PridTest::GatewayPeer::make(TANDREL_CALL_STOPPED);
    shortRec.version = TANDREL_VERSION;
    peer->sendRaw(false, &shortRec, 26);
    EXPECT_TRUE(listener.waitError(TandrelHandler::TANDREL_ERR_CORRUPT, 3000));
    std::vector<uint8_t> huge(1500, 0);
    std::memcpy(huge.data(), &shortRec, 27);
    peer->sendRaw(false, huge.data(), huge.size());
    EXPECT_TRUE(capture.waitFor("Corrupted message received (len:1500) (27|1074)")) << capture.dump();
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_START, 0, 0, 0xFFFFFFFF, 9));
    EXPECT_TRUE(capture.waitFor("Invalid span/chan/group in CALL_START [s:0, c:0, g:4294967295, sid:9] - refused"));
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_STOPPED, 200, 0, 0));
    EXPECT_TRUE(capture.waitFor("Invalid span/chan/group in CALL_STOPPED [s:200"));
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_ANSWERED, 0, 0, 0, 0));
    ASSERT_TRUE(listener.waitRecord(TANDREL_CALL_ANSWERED)) << "the link serves on after the storm";
    // The refused CALL_START is still handed on, with its setup id, for
    // call control to answer with a CALL_START_NACK (it finds no group 0).
    t_tandrel_callstart start{};
    ASSERT_TRUE(listener.waitRecord(TANDREL_CALL_START, &start, 100));
    EXPECT_EQ(9, +start.setup_id);
    EXPECT_EQ(0u, +start.trunk_group);
}

TEST_F(LinkFixture, StopSendsRestartAndIsSafeToRepeat) {
    startLinked();
    peer->clear();
    handler.stop();
    EXPECT_TRUE(peer->waitForId(TANDREL_SYSTEM_RESTART));
    handler.stop();
    t_tandrel_short r{};
    r.event_id = TANDREL_CALL_STOPPED;
    EXPECT_FALSE(handler.transmit(&r));
}

TEST_F(LinkFixture, RecordsFromAnotherAddressNeverArrive) {
    startLinked();
    // A second "gateway" on 127.0.0.67 aims at the daemon's ports.
    PridTest::GatewayPeer stranger("127.0.0.67", "127.0.0.66", iNormal, iPriority);
    ASSERT_TRUE(stranger.start());
    stranger.send(PridTest::GatewayPeer::make(TANDREL_CALL_ANSWERED, 0, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(listener.waitRecord(TANDREL_CALL_ANSWERED, nullptr, 50));
    stranger.stop();
    // The real gateway is still heard.
    peer->send(PridTest::GatewayPeer::make(TANDREL_CALL_ANSWERED, 0, 0, 0));
    EXPECT_TRUE(listener.waitRecord(TANDREL_CALL_ANSWERED));
}

} // namespace

namespace {

// The gateway peer as a program: script lines written to its standard
// input as the test goes on, its report read from its standard output.
class PeerProgram {
public:
    explicit PeerProgram(const std::vector<std::string>& in_args) {
        // Everything the child needs is made before the fork: it only
        // rewires its descriptors and starts the program.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(GATEWAY_PEER_BINARY));
        for (const std::string& s : in_args) argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        int aIn[2], aOut[2];
        if (::pipe2(aIn, O_CLOEXEC) != 0) return;
        if (::pipe2(aOut, O_CLOEXEC) != 0) {
            ::close(aIn[0]);
            ::close(aIn[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(aIn[0], 0);
            ::dup2(aOut[1], 1);
            ::execv(GATEWAY_PEER_BINARY, argv.data());
            ::_exit(127);
        }
        ::close(aIn[0]);
        ::close(aOut[1]);
        if (m_pid < 0) {
            ::close(aIn[1]);
            ::close(aOut[0]);
            return;
        }
        m_iIn = aIn[1];
        m_iOut = aOut[0];
    }
    ~PeerProgram() {
        if (m_pid > 0) ::kill(m_pid, SIGKILL);
        (void)finish();
    }
    void send(const std::string& in_strLine) {
        if (m_iIn < 0) return;
        const std::string s = in_strLine + "\n";
        if (::write(m_iIn, s.data(), s.size()) != static_cast<ssize_t>(s.size())) m_strOut += "[write failed]\n";
    }
    // Reads the program's output until it holds in_strText; false when the
    // output ends or in_iMs pass first.
    bool waitFor(const std::string& in_strText, int in_iMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        while (m_strOut.find(in_strText) == std::string::npos) {
            using std::chrono::milliseconds;
            const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            if (m_iOut < 0 || left.count() <= 0) return false;
            pollfd p{m_iOut, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) > 0 && !readSome()) return false;
        }
        return true;
    }
    // Ends its input, reads the rest of its output and waits for its end.
    const std::string& finish() {
        if (m_iIn >= 0) ::close(m_iIn);
        m_iIn = -1;
        while (m_iOut >= 0 && readSome()) {
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return m_strOut;
    }
    const std::string& output() const { return m_strOut; }

private:
    // One read; false (and the pipe closed) at its end.
    bool readSome() {
        char a[4096];
        ssize_t n;
        do {
            n = ::read(m_iOut, a, sizeof a);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            ::close(m_iOut);
            m_iOut = -1;
            return false;
        }
        m_strOut.append(a, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_iIn = -1;
    int m_iOut = -1;
    std::string m_strOut;
};

TEST(GatewayPeerProgram, RunsTheRestartExchangeFromAScript) {
    if (!g_bNamespace) GTEST_SKIP() << "no private network namespace: " << g_strNoNamespace;
    PridTest::SyslogCapture capture;
    PridTest::ScopedLog log;
    Listener listener;
    TandrelHandler handler;
    const int iNormal = g_iNextPort, iPriority = g_iNextPort + 1;
    g_iNextPort += 2;
    handler.setLocalAddr("127.0.0.66", iNormal, false);
    handler.setRemoteAddr("127.0.0.65", iNormal, false);
    handler.setLocalAddr("127.0.0.66", iPriority, true);
    handler.setRemoteAddr("127.0.0.65", iPriority, true);
    handler.setHeartBeatUnit(std::chrono::milliseconds(50));
    handler.SetTandrelListener(&listener);
    PeerProgram program({"-normal", std::to_string(iNormal), "-priority", std::to_string(iPriority)});
    // The peer opens its sockets first; the daemon's restart follows.
    ASSERT_TRUE(program.waitFor("READY\n")) << program.output();
    program.send("expect 135 30000");
    ASSERT_TRUE(handler.start());
    ASSERT_TRUE(program.waitFor("GOT P id=135")) << program.output() << capture.dump();
    program.send("send 136");
    program.send("hb 100");
    program.send("expect 133 30000");
    ASSERT_TRUE(listener.waitRecord(TANDREL_SYSTEM_RESTART_ACK, nullptr, 30000)) << program.output() << capture.dump();
    t_tandrel_short stopped = callStopped(2, 7);
    ASSERT_TRUE(handler.transmit(&stopped));
    ASSERT_TRUE(program.waitFor("GOT N id=133")) << program.output() << capture.dump();
    program.send("send 134 span=1 chan=6");
    t_tandrel_callstart r;
    ASSERT_TRUE(listener.waitRecord(TANDREL_CALL_STOPPED_ACK, &r, 30000)) << program.output() << capture.dump();
    EXPECT_EQ(2, +r.span);
    EXPECT_EQ(7, +r.channel);
    program.send("quit");
    const std::string out = program.finish();
    EXPECT_NE(std::string::npos, out.find("GOT P id=135 SYSTEM_RESTART seq_out=0 seq_in=0 s=0 c=0 g=0")) << out;
    EXPECT_NE(std::string::npos, out.find("GOT N id=133 CALL_STOPPED seq_out=1 seq_in=1 s=1 c=6 g=0 sid=0 flags=0 cause=16"))
        << out;
    EXPECT_EQ(0u, listener.countErrors(TandrelHandler::TANDREL_ERR_SEQUENCE));
    handler.stop();
}

} // namespace

namespace {

TEST(TandrelLinkStart, DaemonFirstThenTheGateway) {
    if (!g_bNamespace) GTEST_SKIP() << "no private network namespace: " << g_strNoNamespace;
    PridTest::SyslogCapture capture;
    PridTest::ScopedLog log;
    Listener listener;
    TandrelHandler handler;
    const int iNormal = g_iNextPort, iPriority = g_iNextPort + 1;
    g_iNextPort += 2;
    handler.setLocalAddr("127.0.0.66", iNormal, false);
    handler.setRemoteAddr("127.0.0.65", iNormal, false);
    handler.setLocalAddr("127.0.0.66", iPriority, true);
    handler.setRemoteAddr("127.0.0.65", iPriority, true);
    handler.setHeartBeatUnit(std::chrono::milliseconds(50));
    handler.SetTandrelListener(&listener);
    // Nobody at the gateway's address: the records go nowhere (the kernel
    // answers with ICMP errors), and the link must not take that for a
    // socket failure.
    ASSERT_TRUE(handler.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(0u, listener.countErrors(TandrelHandler::TANDREL_ERR_SOCKET)) << capture.dump();
    // The gateway comes up and restarts: the daemon hears it.
    PridTest::GatewayPeer peer("127.0.0.65", "127.0.0.66", iNormal, iPriority);
    ASSERT_TRUE(peer.start());
    peer.send(PridTest::GatewayPeer::make(TANDREL_SYSTEM_RESTART));
    EXPECT_TRUE(listener.waitRecord(TANDREL_SYSTEM_RESTART, nullptr, 8000)) << capture.dump();
    EXPECT_TRUE(peer.waitForId(TANDREL_HEARTBEAT, nullptr, 8000));
    EXPECT_EQ(0u, listener.countErrors(TandrelHandler::TANDREL_ERR_SOCKET));
    handler.stop();
    peer.stop();
}

} // namespace
