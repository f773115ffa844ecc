// D-channels on local sockets: with KORVANI_SIM_DCHANNEL_DIR set, a span
// whose D-channel has no wire of its own connects to <dir>/span<N>, keeps
// trying while the socket is missing (logged once), and comes back after the
// other end went away; a span attached otherwise leaves its socket alone.
#include <korvani/Korvani.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

typedef std::vector<unsigned char> Bytes;

// Polls in_cond every 5 ms until it holds or in_iMs passes, then checks once more, so a condition
// that turns true during the last sleep still counts.
template <class F>
bool waitFor(F in_cond, int in_iMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (std::chrono::steady_clock::now() < end) {
        if (in_cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return in_cond();
}

// Copies each frame under the mutex, since the simulator calls this on its own thread while the
// test reads frames().
class FrameSink : public KorvaniDChannel::ReceiveDataObserver {
public:
    bool onReceivedData(const unsigned char* in_p, unsigned long in_ul) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecFrames.emplace_back(in_p, in_p + in_ul);
        return true;
    }
    // Returns a copy so the caller can index it without holding the lock.
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecFrames;
    }
    std::mutex m_mutex;
    std::vector<Bytes> m_vecFrames;
};

// A listening SOCK_SEQPACKET socket, as the network side of a span.
int listenAt(const std::string& in_strPath) {
    // Returns -1 on any failure, after closing the socket if one was made; strncpy is cut at
    // sun_path's size less one, and the zeroed address keeps the path terminated.
    const int iFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, in_strPath.c_str(), sizeof(addr.sun_path) - 1);
    if (iFd < 0 || ::bind(iFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(iFd, 4) != 0) {
        if (iFd >= 0) ::close(iFd);
        return -1;
    }
    return iFd;
}

// The connection the simulator opened, or -1 after in_iMs.
int acceptWithin(int in_iListen, int in_iMs) {
    // Returns -1 when nothing connects within in_iMs or poll fails; accept4 can still return -1 on
    // its own.
    pollfd p{in_iListen, POLLIN, 0};
    if (::poll(&p, 1, in_iMs) <= 0) return -1;
    return ::accept4(in_iListen, nullptr, nullptr, SOCK_CLOEXEC);
}

Bytes receiveWithin(int in_iFd, int in_iMs) {
    // SOCK_SEQPACKET keeps packet boundaries, so one recv returns exactly one frame; an empty
    // result means a timeout, an error or the end of the connection, and anything past 512 octets
    // of a packet is lost.
    pollfd p{in_iFd, POLLIN, 0};
    if (::poll(&p, 1, in_iMs) <= 0) return {};
    unsigned char auc[512];
    const ssize_t n = ::recv(in_iFd, auc, sizeof(auc), 0);
    return n > 0 ? Bytes(auc, auc + n) : Bytes();
}

class DChannelSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh directory from mkdtemp, so it never finds socket files left by
        // another run.
        char szDir[] = "/tmp/korvani-dchan-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szDir));
        m_strDir = szDir;
        ::setenv("KORVANI_SIM_DCHANNEL_DIR", m_strDir.c_str(), 1);
        // The variable is set and the board reset and configured here, but the task is started
        // only by start(), so a test can attach a wire, create listening sockets or change the
        // variable first.
        m_board.resetForTest();
        ASSERT_TRUE(m_board.configureInterface(1, 0));
        ASSERT_TRUE(m_board.configureInterface(2, 0));
        ASSERT_TRUE(m_board.getSpan(m_hSpan1, 1u));
        ASSERT_TRUE(m_hSpan1->getDChannel(m_hD1));
        m_pTask = m_board.getManageableTask();
    }
    void start() {
        ASSERT_TRUE(m_pTask->start());
        ASSERT_TRUE(m_pTask->waitForStart(ACE_Time_Value(3)));
    }
    void TearDown() override {
        // m_pTask is still null if SetUp stopped at a failed assertion before assigning it.
        if (!m_pTask.isNull()) {
            // The task is stopped and waited for before the handles are dropped and the shared
            // board is reset.
            m_pTask->stop();
            m_pTask->waitUntilDone();
        }
        m_hD1 = nullptr;
        m_hSpan1 = nullptr;
        m_board.resetForTest();
        ::unsetenv("KORVANI_SIM_DCHANNEL_DIR");
        for (int iFd : m_vecFds) ::close(iFd);
        // listenAt created these socket files, and they must go first because rmdir removes only
        // an empty directory.
        for (const char* sz : {"/span1", "/span2"}) ::unlink((m_strDir + sz).c_str());
        ::rmdir(m_strDir.c_str());
    }
    // Records a descriptor for TearDown to close; negative results pass through untouched so the
    // caller can assert on them.
    int keep(int in_iFd) {
        if (in_iFd >= 0) m_vecFds.push_back(in_iFd);
        return in_iFd;
    }

    KorvaniBoardManager& m_board = KorvaniBoardManager::getInstance();
    CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> m_pTask;
    TSHandle<KorvaniSpan> m_hSpan1;
    TSHandle<KorvaniDChannel> m_hD1;
    std::string m_strDir;
    std::vector<int> m_vecFds;
};

} // namespace

TEST_F(DChannelSocketTest, MissingSocketIsLoggedOnceThenConnectedFramesBothWaysAndReconnected) {
    Telvaro::Test::LogCapture capture;
    start();
    // The expected line holds the span number, the full socket path and the system's text for
    // ENOENT.
    const std::string strMissing = "span 1: D-channel socket " + m_strDir + "/span1: No such file or directory";
    // The connection attempt is made by the board task, so the test waits for the line rather than
    // checking at once.
    ASSERT_TRUE(waitFor([&] { return capture.contains("voxmantle.korvani.Simulator", strMissing); })) << capture.dump();
    // No way out yet: the span stays down.
    const Bytes frame = {0x00, 0x01, 0x7F};
    EXPECT_FALSE(m_hD1->write(frame.data(), frame.size(), true));
    // Several attempts later still one line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Only the first failure is logged, however many retries the 1200 ms allowed.
    EXPECT_EQ(1u, capture.count("voxmantle.korvani.Simulator", strMissing)) << capture.dump();

    // The other end starts late: the simulator connects by itself.
    const int iListen = keep(listenAt(m_strDir + "/span1"));
    ASSERT_GE(iListen, 0);
    // Not passed to keep, because this connection is closed by hand below and TearDown would
    // otherwise close the descriptor a second time.
    int iConn = acceptWithin(iListen, 3000);
    ASSERT_GE(iConn, 0);
    EXPECT_TRUE(waitFor([&] { return capture.contains("voxmantle.korvani.Simulator", "span 1: D-channel connected to"); }));

    FrameSink sink;
    ASSERT_TRUE(m_hD1->registerReceiveDataObserver(&sink));
    EXPECT_TRUE(m_hD1->write(frame.data(), frame.size(), true));
    EXPECT_EQ(frame, receiveWithin(iConn, 2000));  // one frame, one packet
    const Bytes reply = {0x00, 0x01, 0x73};
    ASSERT_EQ(3, ::send(iConn, reply.data(), reply.size(), 0));
    ASSERT_TRUE(waitFor([&] { return sink.frames().size() == 1; }));
    EXPECT_EQ(reply, sink.frames()[0]);

    // The other end goes away and comes back: a new connection.
    ::close(iConn);
    // The listening socket stays open, so the simulator's new connection lands in its backlog and
    // is accepted here.
    iConn = keep(acceptWithin(iListen, 3000));
    ASSERT_GE(iConn, 0);
    // write keeps failing until the simulator has noticed the closed connection and reconnected,
    // so it is retried rather than expected to succeed at once.
    ASSERT_TRUE(waitFor([&] { return m_hD1->write(frame.data(), frame.size(), true); }));
    EXPECT_EQ(frame, receiveWithin(iConn, 2000));
    m_hD1->unregisterReceiveDataObserver(&sink);
}

TEST_F(DChannelSocketTest, SpanAttachedOtherwiseLeavesItsSocketAlone) {
    int aiPair[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aiPair));
    keep(aiPair[0]);
    keep(aiPair[1]);
    // The wire is attached before start, so span 1 already has one when the task begins, while
    // span 2 still connects to its socket file.
    ASSERT_TRUE(m_board.attachDChannel(1, aiPair[0]));
    const int iListen1 = keep(listenAt(m_strDir + "/span1"));
    const int iListen2 = keep(listenAt(m_strDir + "/span2"));
    ASSERT_GE(iListen1, 0);
    ASSERT_GE(iListen2, 0);
    start();
    // Span 2 connects, span 1 keeps its socket pair.
    EXPECT_GE(keep(acceptWithin(iListen2, 3000)), 0);
    // Only 1200 ms are waited, so this shows only that span 1 made no connection within that time.
    EXPECT_LT(acceptWithin(iListen1, 1200), 0);
    const Bytes frame = {0x00, 0x01, 0x7F};
    EXPECT_TRUE(m_hD1->write(frame.data(), frame.size(), true));
    EXPECT_EQ(frame, receiveWithin(aiPair[1], 2000));
}

TEST_F(DChannelSocketTest, PathTooLongIsRefusedWithAClearError) {
    // With the 25-character directory from mkdtemp, the path is already 25 + 1 + 120 = 146
    // characters before /span1 is added, beyond the 108-octet sun_path on Linux.
    const std::string strLong = m_strDir + "/" + std::string(120, 'd');
    ::setenv("KORVANI_SIM_DCHANNEL_DIR", strLong.c_str(), 1);
    // The variable is replaced before start(), and the refusal is logged by the board task, hence
    // waitFor.
    Telvaro::Test::LogCapture capture;
    start();
    EXPECT_TRUE(waitFor([&] { return capture.contains("voxmantle.korvani.Simulator", "characters; the span stays down"); }))
        << capture.dump();
}
