// D-channel frames through the line drivers: the kit's layer 2 sends an
// I-frame, which goes kit -> D-channel driver -> simulated span -> socket
// pair -> peer, and the peer's RR comes back the same way and is taken by
// the kit's layer 2 (one round trip).  The stack runs as the daemon runs it:
// the stack facade started, the port's layer threads and tick.  Measured
// against a bare socket-pair round trip with the same peer in the same run.
// Counters: round trips per second and the process CPU time per round trip
// (every thread: the caller, the layer threads, the board simulator's I/O
// thread and the peer).
#include <benchmark/benchmark.h>

#include "BenchUtil.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <korvani/Korvani.h>

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../platform/isdnkit/zkit_internal.h"
#include "StackPort.h"
#include "ZurediduStack.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using Telvaro::getStackKitMutex;

int64_t processCpuNs() {
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The network side of the data link, just enough of it: UA to SABME, RR to
// every I-frame (and to an RR poll).  Frames are address, control,
// information; the kit is the user side (its commands carry C/R 0).
class Peer {
public:
    explicit Peer(int in_iFd) : m_iFd(in_iFd), m_thread([this] { run(); }) {}
    ~Peer() {
        m_bStop = true;
        ::shutdown(m_iFd, SHUT_RDWR);
        m_thread.join();
    }

private:
    void run() {
        unsigned char auc[512];
        while (!m_bStop) {
            const ssize_t iLen = ::recv(m_iFd, auc, sizeof(auc), 0);
            if (iLen <= 0) return;
            if (iLen < 3) continue;
            unsigned char aucOut[4] = {0x00, 0x01, 0, 0};  // SAPI 0, response; TEI 0
            std::size_t szOut = 0;
            const unsigned char ucCtl = auc[2];
            if ((ucCtl & 0xEF) == 0x6F) {            // SABME
                aucOut[2] = static_cast<unsigned char>(0x63 | (ucCtl & 0x10));  // UA, F = P
                szOut = 3;
            } else if ((ucCtl & 0x01) == 0 && iLen >= 4) {  // I-frame
                m_ucVr = static_cast<unsigned char>(((ucCtl >> 1) + 1) & 0x7F);
                aucOut[2] = 0x01;                    // RR
                aucOut[3] = static_cast<unsigned char>(m_ucVr << 1 | (auc[3] & 0x01));
                szOut = 4;
            } else if (ucCtl == 0x01 && iLen >= 4 && (auc[3] & 0x01) != 0) {  // RR poll
                aucOut[2] = 0x01;
                aucOut[3] = static_cast<unsigned char>(m_ucVr << 1 | 1);
                szOut = 4;
            }
            if (szOut != 0) (void)::send(m_iFd, aucOut, szOut, MSG_NOSIGNAL);
        }
    }

    int m_iFd;
    std::atomic<bool> m_bStop{false};
    unsigned char m_ucVr = 0;
    std::thread m_thread;
};

// Frames the D-channel driver received (its logger callback), to wake the
// kit's caller.
std::mutex s_mutex;
std::condition_variable s_cond;
unsigned long s_ulReceived = 0;

void onFrame(unsigned short, bool in_bIncoming, const unsigned char*, int) {
    if (!in_bIncoming) return;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        ++s_ulReceived;
    }
    s_cond.notify_one();
}

// The daemon's road up to an established data link on span 1 / interface 0.
class Stack {
public:
    Stack() {
        BenchUtil::quietLoggers();
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_aiFd) != 0) throw std::runtime_error("socketpair");
        Telvaro::LldManager::getInstance()->resetForTest();
        Telvaro::KorvaniBoardManager::getInstance().resetForTest();
        (void)os_stop_message_threads();
        isdnkit::kitResetForTest();
        isdnkit::setKitEngines(&isdnkit::kitStackEngines());
        m_pPeer.reset(new Peer(m_aiFd[1]));
        m_pStack.reset(new Telvaro::ZurediduStack());
        Telvaro::ZurediduStack::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = 1;
        if (!m_pStack->configure(config)) throw std::runtime_error("configure");
        Telvaro::KorvaniBoardManager::getInstance().attachDChannel(1, m_aiFd[0]);
        m_pStack->setDefaultDChannelLogger(onFrame);
        if (!m_pStack->initLink(nullptr) || !m_pStack->start()) throw std::runtime_error("stack start");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Telvaro::ZurediduStackEventHandle hEvent;
        for (;;) {
            if (m_pStack->waitEvent(hEvent, ACE_Time_Value(0, 50000)) &&
                hEvent->primitive() == N_STATUS_INDICATION && hEvent->cause()[0] == LINE_READY) {
                break;
            }
            if (std::chrono::steady_clock::now() > end) throw std::runtime_error("data link not established");
        }
    }
    ~Stack() {
        m_pStack->stop();
        m_pStack->waitUntilDone();
        m_pStack.reset();
        m_pPeer.reset();
        Telvaro::LldManager::getInstance()->resetForTest();
        Telvaro::KorvaniBoardManager::getInstance().resetForTest();
        ::close(m_aiFd[0]);
        ::close(m_aiFd[1]);
    }

    // One I-frame out, its RR back into layer 2.
    void roundTrip() {
        unsigned long ulBefore = 0;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            ulBefore = s_ulReceived;
        }
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
            unsigned char* pData = nullptr;
            unsigned short usRef = 0;
            if (getbuf_telvaro(16, &pData, &usRef, __FILE__, __LINE__) != 0) throw std::runtime_error("no buffer");
            static const unsigned char s_aucStatusEnquiry[] = {0x08, 0x02, 0x00, 0x01, 0x75};
            std::memcpy(pData + ZKIT_L2_HEADROOM, s_aucStatusEnquiry, sizeof(s_aucStatusEnquiry));
            l2_l3_msg msg;
            std::memset(&msg, 0, sizeof(msg));
            msg.prim = DL_DA_RQ;
            msg.pchan = 0x0000;
            msg.data = pData;
            msg.data_len = ZKIT_L2_HEADROOM + sizeof(s_aucStatusEnquiry);
            msg.refnum = usRef;
            (void)l3_l2_snd(&msg);
        }
        {
            std::unique_lock<std::mutex> lock(s_mutex);
            if (!s_cond.wait_for(lock, std::chrono::seconds(2), [&] { return s_ulReceived != ulBefore; })) {
                throw std::runtime_error("no RR");
            }
        }
    }

private:
    int m_aiFd[2] = {-1, -1};
    std::unique_ptr<Peer> m_pPeer;
    std::unique_ptr<Telvaro::ZurediduStack> m_pStack;
};

void BM_DriverRoundTrip(benchmark::State& state) {
    Stack stack;
    const int64_t llCpu0 = processCpuNs();
    int64_t llCount = 0;
    for (auto _ : state) {
        stack.roundTrip();
        ++llCount;
    }
    const int64_t llCpu = processCpuNs() - llCpu0;
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(llCount), benchmark::Counter::kIsRate);
    state.counters["cpu_us_per_round_trip"] = static_cast<double>(llCpu) / 1000.0 / static_cast<double>(llCount);
    state.counters["buffers_in_use"] =
        static_cast<double>(Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse());
}
BENCHMARK(BM_DriverRoundTrip)->UseRealTime()->MinTime(2.0);

// The same peer on a bare socket pair: an I-frame out, the RR back.
void BM_BareSocketPairRoundTrip(benchmark::State& state) {
    int aiFd[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aiFd) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    {
        Peer peer(aiFd[1]);
        unsigned char aucFrame[] = {0x00, 0x01, 0x00, 0x00, 0x08, 0x02, 0x00, 0x01, 0x75};
        unsigned char aucReply[16];
        unsigned char ucNs = 0;
        const int64_t llCpu0 = processCpuNs();
        int64_t llCount = 0;
        for (auto _ : state) {
            aucFrame[2] = static_cast<unsigned char>(ucNs << 1);
            ucNs = static_cast<unsigned char>((ucNs + 1) & 0x7F);
            (void)::send(aiFd[0], aucFrame, sizeof(aucFrame), MSG_NOSIGNAL);
            if (::recv(aiFd[0], aucReply, sizeof(aucReply), 0) <= 0) {
                state.SkipWithError("no RR");
                break;
            }
            ++llCount;
        }
        const int64_t llCpu = processCpuNs() - llCpu0;
        state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(llCount), benchmark::Counter::kIsRate);
        state.counters["cpu_us_per_round_trip"] = static_cast<double>(llCpu) / 1000.0 / static_cast<double>(llCount);
    }
    ::close(aiFd[0]);
    ::close(aiFd[1]);
}
BENCHMARK(BM_BareSocketPairRoundTrip)->UseRealTime()->MinTime(2.0);

} // namespace
