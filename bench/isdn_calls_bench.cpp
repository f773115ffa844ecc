// Complete ISDN calls (SETUP to RELEASE COMPLETE) per second through a user
// side against libpri's network side over a D-channel socket pair, in one
// harness: our kit driven through its C entries, our Q.931 and LAPD engines
// on their own, and libpri's user side for comparison.  Each call: SETUP,
// CONNECT from the network, DISCONNECT from the user, RELEASE, RELEASE
// COMPLETE.  Counters: calls per second, the CPU time that the user side
// under test spent per call (the network side and the harness are not
// counted), the process's CPU time per call over the whole run (network
// side and harness included, as stack_calls_bench counts the facade) and
// the process's context switches per call.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// libpri.h names one of its timers like the kit's T309 timer code; in this
// file the kit's goes by another name.
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../platform/isdnkit/lapd.h"
#include "../platform/isdnkit/q931.h"
#include "../platform/isdnkit/zkit_internal.h"
#include "PortDoubles.h"
#undef PRI_TIMER_T309

#include "FrameLink.h"
#include "LibpriPeer.h"
#include "Q931OverLapd.h"

namespace {

using isdnkit::test::End;
using isdnkit::test::Frame;
using isdnkit::test::FrameLink;
using isdnkit::test::LibpriPeer;
using isdnkit::test::Pumped;
using isdnkit::test::Q931OverLapd;
using isdnkit::test::pumpUntil;

// Each wait in runCalls (link up, SETUP seen, CONNECT, DISCONNECT, release) gets up to 3000 ms
// through pumpUntil. A step that does not finish in that time makes the benchmark skip with an
// error rather than hang.
constexpr unsigned kStepTimeoutMs = 3000;

// CPU time of this thread spent inside the side under test.
class CpuMeter {
public:
    // The constructor reads the thread's CPU clock and the destructor adds the elapsed time to the
    // meter, so every return path of the guarded method is counted. Copying is deleted so that one
    // span cannot be added twice.
    class Scope {
    public:
        explicit Scope(CpuMeter& in_meter) : m_meter(in_meter), m_start(now()) {}
        ~Scope() { m_meter.m_ns += now() - m_start; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CpuMeter& m_meter;
        long long m_start;
    };
    long long ns() const { return m_ns; }

private:
    // CLOCK_THREAD_CPUTIME_ID counts only CPU time used by this thread, so time spent blocked
    // waiting for frames is not counted. The value is seconds times 1e9 plus nanoseconds: 2 s and
    // 500 ns give 2000000500.
    static long long now()
    {
        timespec ts;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    }
    // Accumulates over every scope for the meter's lifetime. runCalls uses only the difference
    // across its timed loop, so work done during set-up is excluded.
    long long m_ns = 0;
};

// Ticks an engine with real time in 10 ms steps.
class Ticker {
public:
    // Returns 0 when a 10 ms step is due, otherwise the milliseconds left. For example, 4 ms since
    // the last step gives 6, and 25 ms gives 0.
    long msToNext() const
    {
        const long lElapsed = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_last).count());
        return lElapsed >= 10 ? 0 : 10 - lElapsed;
    }
    template <typename Fn>
    void run(Fn in_fnTick)
    {
        const auto now = std::chrono::steady_clock::now();
        // Catches up on missed steps. If the call comes 25 ms after the last step, the tick runs
        // twice and m_last advances 20 ms, leaving 5 ms toward the next step. Because now is read
        // once, the loop always ends.
        while (now - m_last >= std::chrono::milliseconds(10)) {
            m_last += std::chrono::milliseconds(10);
            in_fnTick();
        }
    }

private:
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// A user side that places one call at a time.
class UserSide : public Pumped {
public:
    // Each implementation wraps its sending, receiving and timer work in a Scope on this meter.
    // The state checks connected() and gone() are not measured.
    CpuMeter m_cpu;
    virtual void call() = 0;           // SETUP on channel 1
    virtual bool connected() = 0;      // CONNECT received
    virtual void hangUp() = 0;         // DISCONNECT
    virtual bool gone() = 0;           // RELEASE answered, the call is over
};

// ---- our Q.931 and LAPD engines ---------------------------------------------
class OurEngines : public UserSide, public Q931OverLapd {
public:
    // Brings layer 1 up and asks LAPD to establish the link. Whether it came up is checked through
    // up() in the first pump of runCalls.
    OurEngines(FrameLink& in_link, isdnkit::Variant in_variant) : Q931OverLapd(in_link, config(in_variant))
    {
        lapd().physicalUp();
        lapd().establish();
    }
    static isdnkit::Q931Config config(isdnkit::Variant in_variant)
    {
        isdnkit::Q931Config c;
        c.side = isdnkit::Side::User;
        c.variant = in_variant;
        return c;
    }
    bool up() const { return q931().linkUp(); }

    void call() override
    {
        CpuMeter::Scope scope(m_cpu);
        isdnkit::Q931SetupParams p;
        p.channel = 1;
        p.called.m_strDigits = "5551234";
        p.calling.m_strDigits = "4255550100";
        // Keeps the call reference returned by setupRequest. connected() and gone() query the call
        // state by this reference.
        m_usCall = q931().setupRequest(p);
    }
    bool connected() override { return q931().callState(m_usCall) == isdnkit::Q931::Active; }
    void hangUp() override
    {
        CpuMeter::Scope scope(m_cpu);
        q931().disconnectRequest(m_usCall, 16);
    }
    bool gone() override { return q931().callState(m_usCall) == isdnkit::Q931::Null; }

    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override
    {
        CpuMeter::Scope scope(m_cpu);
        receiveFrames();
    }
    long msToNextTimer() override { return m_ticker.msToNext(); }
    // Returns before opening a Scope when no step is due, so a poll round with no timer work adds
    // nothing to the measured CPU time.
    void runTimers() override
    {
        if (m_ticker.msToNext() != 0) {
            return;
        }
        CpuMeter::Scope scope(m_cpu);
        m_ticker.run([&] { tick(10); });
    }

    // Events are ignored: progress is read by polling the call state instead.
    void q931Event(const isdnkit::Q931Event&) override {}

private:
    Ticker m_ticker;
    uint16_t m_usCall = isdnkit::kQ931NoCall;
};

// ---- the whole kit, through its C entries -----------------------------------
class OurKit : public UserSide {
public:
    // Prepares the kit on the link and has layer-4 data handed to freeLayer4Data. It then
    // configures interface 0, initialises the port and sends N_START_RQ; any nonzero result
    // throws, so no benchmark runs against an unstarted kit. Finally it reports layer 1 active
    // (MPH_AI) and pumps the queued work.
    OurKit(FrameLink& in_link, unsigned char in_ucModel) : m_link(in_link)
    {
        isdnkit::test::prepareKit(m_link);
        isdnkit::test::portDoubles().m_fnToLayer4 = isdnkit::test::freeLayer4Data;
        if (isdnkit::test::configureInterface(0, in_ucModel, false) != 0 || porinit() != 0 ||
            request(N_START_RQ, 0, 0) != 0) {
            throw std::runtime_error("kit did not start");
        }
        (void)isdnkit::test::reportLayer1(MPH_AI);
        isdnkit::test::portDoubles().pump();
    }
    // Clears the recorded layer-4 messages and the hook, so a later benchmark in the same process
    // does not start with them.
    ~OurKit() override
    {
        isdnkit::test::portDoubles().m_vecToLayer4.clear();
        isdnkit::test::portDoubles().m_fnToLayer4 = nullptr;
    }
    // The link counts as up when the data-link state in slot [0][0] is DL_STATE_ESTABLISHED.
    bool up() const { return PRIGD->dl_state[0][0] == DL_STATE_ESTABLISHED; }

    void call() override
    {
        CpuMeter::Scope scope(m_cpu);
        // With MinTime(2.0) a run places many calls, so the doubles' records are emptied before
        // each call to keep their size bounded.
        trimRecords();
        // The block starts with CONN_PARMS_FIXED zero bytes viewed as conn_parms, and the numbers
        // follow it. Offsets count from the first appended byte: calling at 0 (11 bytes), called
        // at 11 (8 bytes) and the id at 19 (11 bytes with its NUL). All fields are written before
        // the inserts, because an insert can reallocate vBlock and leave parms dangling.
        std::vector<unsigned char> vBlock(CONN_PARMS_FIXED, 0);
        conn_parms& parms = *reinterpret_cast<conn_parms*>(vBlock.data());
        const unsigned char aCalling[] = {0xA1, '4', '2', '5', '5', '5', '5', '0', '1', '0', '0'};
        const unsigned char aCalled[] = {0xA1, '5', '5', '5', '1', '2', '3', '4'};
        const char szId[] = "bench-call";
        parms.chantype = 0x0001;
        parms.call_kind = 1;
        parms.calling_off = 0;
        parms.calling_len = sizeof(aCalling);
        parms.called_off = sizeof(aCalling);
        parms.called_len = sizeof(aCalled);
        parms.telvaro_call_id_off = sizeof(aCalling) + sizeof(aCalled);
        parms.telvaro_call_id_len = sizeof(szId);
        vBlock.insert(vBlock.end(), aCalling, aCalling + sizeof(aCalling));
        vBlock.insert(vBlock.end(), aCalled, aCalled + sizeof(aCalled));
        vBlock.insert(vBlock.end(), szId, szId + sizeof(szId));
        (void)request(N_CONN_RQ, 0, 0x0001, 0, vBlock);
        // request stores the lci the kit wrote back into the message, and call() keeps it as this
        // call's lci.
        m_usLci = m_usLastLci;
        isdnkit::test::portDoubles().pump();
    }
    bool connected() override
    {
        // The lci is range-checked against the call records before PRIGD->calls is indexed. An
        // out-of-range lci reads as not connected here and as gone in gone().
        return m_usLci <= ZKIT_LAST_CALL_RECORD && PRIGD->calls[m_usLci].NLS_state == NLS_STATE_ACTIVE;
    }
    void hangUp() override
    {
        CpuMeter::Scope scope(m_cpu);
        (void)request(N_DISC_RQ, m_usLci, 0x0001, 16);
        isdnkit::test::portDoubles().pump();
    }
    bool gone() override
    {
        // The call is over once the kit has reset the record's conn_id to CONN_ID_INVALID.
        return m_usLci > ZKIT_LAST_CALL_RECORD || PRIGD->calls[m_usLci].conn_id == CONN_ID_INVALID;
    }

    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override
    {
        CpuMeter::Scope scope(m_cpu);
        (void)isdnkit::test::portDoubles().receiveFrames();
        (void)isdnkit::test::portDoubles().pump();
    }
    long msToNextTimer() override { return m_ticker.msToNext(); }
    void runTimers() override
    {
        if (m_ticker.msToNext() != 0) {
            return;
        }
        CpuMeter::Scope scope(m_cpu);
        // Each 10 ms step runs the kit's timer tick and then pumps whatever that tick queued.
        m_ticker.run([] {
            timer_tick();
            (void)isdnkit::test::portDoubles().pump();
        });
    }

private:
    // The doubles record everything; a long run keeps only what is new.
    static void trimRecords()
    {
        isdnkit::test::PortDoubles& doubles = isdnkit::test::portDoubles();
        doubles.m_vecToLayer4.clear();
        doubles.m_vecLog.clear();
        doubles.m_vecFreed.clear();
        doubles.m_vecPriLog.clear();
        doubles.m_vecLapFrames.clear();
        doubles.m_vecStateChanges.clear();
        doubles.m_vecCallStarts.clear();
        doubles.m_vecCallEnds.clear();
        doubles.m_vecInfrequentDl.clear();
    }
    // Builds a layer-4 message and puts in_ucCause in its first cause byte: 16 for the hang-up, 0
    // otherwise. It attaches the block and hands the message to l4_ceproc, then returns that
    // result and records the message's lci.
    int request(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType,
                unsigned char in_ucCause = 0, const std::vector<unsigned char>& in_vBlock = {})
    {
        l4_ce_l3_msg msg = isdnkit::test::layer4Request(in_ucPrim, in_usLci, in_usChanType);
        msg.cause[0] = in_ucCause;
        isdnkit::test::attachBlock(msg, in_vBlock);
        const int iResult = l4_ceproc(&msg, 0);
        m_usLastLci = msg.lci;
        return iResult;
    }

    FrameLink& m_link;
    Ticker m_ticker;
    unsigned short m_usLci = CONN_ID_INVALID;
    unsigned short m_usLastLci = CONN_ID_INVALID;
};

// ---- libpri's user side -------------------------------------------------------
// On End::Local of the link, with the FCS handling of LibpriPeer.
class LibpriUser : public UserSide {
public:
    // PRI_CPE makes libpri the user side. Reads and writes go through the static callbacks, which
    // find this object through the userdata pointer given as the last argument.
    LibpriUser(FrameLink& in_link, int in_iSwitchType) : m_link(in_link)
    {
        m_pPri = pri_new_cb(m_link.fd(End::Local), PRI_CPE, in_iSwitchType, &LibpriUser::readCb,
                            &LibpriUser::writeCb, this);
        if (m_pPri == nullptr) {
            throw std::runtime_error("pri_new_cb failed");
        }
    }
    // libpri cannot free a controller: it stays for the life of the process.
    bool up() const { return m_bUp; }

    void call() override
    {
        CpuMeter::Scope scope(m_cpu);
        m_bConnected = false;
        m_bGone = false;
        m_pCall = pri_new_call(m_pPri);
        struct pri_sr* pSr = pri_sr_new();
        pri_sr_set_channel(pSr, 1, 1, 0);
        pri_sr_set_bearer(pSr, PRI_TRANS_CAP_SPEECH, PRI_LAYER_1_ULAW);
        char szCalled[] = "5551234";
        char szCalling[] = "4255550100";
        pri_sr_set_called(pSr, szCalled, PRI_NATIONAL_ISDN, 1);
        pri_sr_set_caller(pSr, szCalling, nullptr, PRI_NATIONAL_ISDN, PRES_ALLOWED_USER_NUMBER_NOT_SCREENED);
        (void)pri_setup(m_pPri, m_pCall, pSr);
        pri_sr_free(pSr);
    }
    bool connected() override { return m_bConnected; }
    void hangUp() override
    {
        CpuMeter::Scope scope(m_cpu);
        (void)pri_hangup(m_pPri, m_pCall, 16);
    }
    bool gone() override { return m_bGone; }

    int pollFd() const override { return m_link.fd(End::Local); }
    void readable() override
    {
        CpuMeter::Scope scope(m_cpu);
        handle(pri_check_event(m_pPri));
    }
    // Returns -1 when libpri has nothing scheduled. Otherwise it returns the milliseconds to the
    // next timer plus 1, so the wait does not end just before the timer is due. For example, 2400
    // µs ahead gives 2 + 1 = 3, and a time already past gives 0.
    long msToNextTimer() override
    {
        struct timeval* pNext = pri_schedule_next(m_pPri);
        if (pNext == nullptr) {
            return -1;
        }
        struct timeval now;
        ::gettimeofday(&now, nullptr);
        const long lMs = (pNext->tv_sec - now.tv_sec) * 1000L + (pNext->tv_usec - now.tv_usec) / 1000L;
        return lMs < 0 ? 0 : lMs + 1;
    }
    void runTimers() override
    {
        struct timeval* pNext = pri_schedule_next(m_pPri);
        if (pNext == nullptr) {
            return;
        }
        struct timeval now;
        ::gettimeofday(&now, nullptr);
        // Runs libpri's schedule only when its next timer is due, so no measured scope is opened
        // early.
        if (timercmp(pNext, &now, >)) {
            return;
        }
        CpuMeter::Scope scope(m_cpu);
        handle(pri_schedule_run(m_pPri));
    }

private:
    // Turns libpri events into the flags that runCalls polls. A null event, meaning nothing
    // completed, is ignored.
    void handle(pri_event* in_pEvent)
    {
        if (in_pEvent == nullptr) {
            return;
        }
        switch (in_pEvent->e) {
        case PRI_EVENT_DCHAN_UP: m_bUp = true; break;
        case PRI_EVENT_DCHAN_DOWN: m_bUp = false; break;
        case PRI_EVENT_ANSWER: m_bConnected = true; break;
        case PRI_EVENT_HANGUP:
            // The network's RELEASE: libpri completes it, and lets the call
            // go, when its user hangs up once more.
            (void)pri_hangup(m_pPri, in_pEvent->hangup.call, 16);
            m_bGone = true;
            ++m_uiHangups;
            break;
        // libpri's confirmation that the user-initiated release is complete; it also ends the
        // call.
        case PRI_EVENT_HANGUP_ACK: m_bGone = true; break;
        default: break;
        }
    }
    static LibpriUser* self(struct pri* in_pPri) { return static_cast<LibpriUser*>(pri_get_userdata(in_pPri)); }
    // Gives libpri one frame from the local end, with the FCS added as LibpriPeer does. It returns
    // -1 when no frame is waiting or when the frame does not fit libpri's buffer.
    static int readCb(struct pri* in_pPri, void* out_pBuf, int in_iLength)
    {
        LibpriUser* pSelf = self(in_pPri);
        Frame frame;
        if (pSelf == nullptr || !pSelf->m_link.take(End::Local, frame)) {
            return -1;
        }
        LibpriPeer::appendFcs(frame);
        if (frame.size() > static_cast<size_t>(in_iLength)) {
            return -1;
        }
        std::memcpy(out_pBuf, frame.data(), frame.size());
        return static_cast<int>(frame.size());
    }
    // libpri's frames end in a 2-byte FCS that the link does not carry, so those bytes are dropped
    // and anything shorter than 2 bytes is refused. The full length is returned so that libpri
    // sees the whole write as done.
    static int writeCb(struct pri* in_pPri, void* in_pBuf, int in_iLength)
    {
        LibpriUser* pSelf = self(in_pPri);
        if (pSelf == nullptr || in_iLength < 2) {
            return -1;
        }
        pSelf->m_link.send(End::Local, static_cast<const uint8_t*>(in_pBuf), static_cast<size_t>(in_iLength - 2));
        return in_iLength;
    }

    FrameLink& m_link;
    struct pri* m_pPri = nullptr;
    q931_call* m_pCall = nullptr;
    bool m_bUp = false;
    bool m_bConnected = false;
    bool m_bGone = false;
    unsigned m_uiHangups = 0;
};

// ---- the calls ------------------------------------------------------------------
long long processCpuNs()
{
    // Counts CPU time across all threads of the process, so the network side and the harness are
    // included.
    timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long processSwitches()
{
    rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    // Sum of voluntary and involuntary context switches.
    return static_cast<long long>(usage.ru_nvcsw) + usage.ru_nivcsw;
}

template <typename Side>
void runCalls(benchmark::State& io_state, FrameLink& io_link, Side& io_user, LibpriPeer& io_network)
{
    // Pumps both sides until in_cond holds or the step times out, and returns whether the
    // condition was met.
    auto pump = [&](const std::function<bool()>& in_cond) {
        return pumpUntil({&io_user, &io_network}, in_cond, kStepTimeoutMs);
    };
    if (!pump([&] { return io_user.up() && io_network.up(); })) {
        io_state.SkipWithError("data link did not come up");
        return;
    }
    // The start values are taken after the link is up, so link establishment is not counted in any
    // per-call figure.
    const long long llCpuStart = io_user.m_cpu.ns();
    const long long llProcessStart = processCpuNs();
    const long long llSwitchesStart = processSwitches();
    const unsigned uiFramesStart = io_link.delivered(End::Local) + io_link.delivered(End::Peer);
    for (auto _ : io_state) {
        // Clearing the events makes count() and last() refer to this call only.
        io_network.clearEvents();
        io_user.call();
        if (!pump([&] { return io_network.count(PRI_EVENT_RING) > 0; })) {
            io_state.SkipWithError("no SETUP at the network side");
            return;
        }
        // The ring event is copied: its call and channel are used to answer now and to release
        // later.
        const LibpriPeer::Event ring = *io_network.last(PRI_EVENT_RING);
        pri_answer(io_network.ctrl(), ring.call, ring.channel, 0);
        if (!pump([&] { return io_user.connected(); })) {
            io_state.SkipWithError("call not answered");
            return;
        }
        io_user.hangUp();
        if (!pump([&] { return io_network.count(PRI_EVENT_HANGUP_REQ) > 0; })) {
            io_state.SkipWithError("no DISCONNECT at the network side");
            return;
        }
        // The network's RELEASE. The user side answers it with RELEASE COMPLETE, which is what
        // gone() waits for.
        pri_hangup(io_network.ctrl(), ring.call, 16);
        if (!pump([&] { return io_user.gone(); })) {
            io_state.SkipWithError("call not released");
            return;
        }
    }
    const double dCalls = static_cast<double>(io_state.iterations());
    // When the loop ran zero iterations, the division is by 1 instead of 0.
    const double dPerCall = 1.0 / (dCalls > 0 ? dCalls : 1);
    io_state.counters["process_cpu_us_per_call"] =
        benchmark::Counter(static_cast<double>(processCpuNs() - llProcessStart) / 1000.0 * dPerCall);
    io_state.counters["switches_per_call"] =
        benchmark::Counter(static_cast<double>(processSwitches() - llSwitchesStart) * dPerCall);
    // kIsRate divides by the elapsed time, which gives calls per second.
    io_state.counters["calls_per_s"] = benchmark::Counter(dCalls, benchmark::Counter::kIsRate);
    io_state.counters["frames_per_call"] = benchmark::Counter(
        static_cast<double>(io_link.delivered(End::Local) + io_link.delivered(End::Peer) - uiFramesStart) /
        (dCalls > 0 ? dCalls : 1));
    io_state.counters["user_cpu_us_per_call"] =
        benchmark::Counter(static_cast<double>(io_user.m_cpu.ns() - llCpuStart) / 1000.0 / (dCalls > 0 ? dCalls : 1));
}

// The link is built first and destroyed last, so both sides that hold a reference to it go before
// it does.
void BM_Calls_OurKitUser_vs_LibpriNetwork(benchmark::State& io_state)
{
    FrameLink link;
    LibpriPeer network(link, PRI_NETWORK, PRI_SWITCH_NI2);
    OurKit user(link, SWV_US_NI2_PRI);
    runCalls(io_state, link, user, network);
}

void BM_Calls_OurQ931LapdUser_vs_LibpriNetwork(benchmark::State& io_state)
{
    FrameLink link;
    LibpriPeer network(link, PRI_NETWORK, PRI_SWITCH_NI2);
    OurEngines user(link, isdnkit::Variant::National);
    runCalls(io_state, link, user, network);
}

void BM_Calls_LibpriUser_vs_LibpriNetwork(benchmark::State& io_state)
{
    FrameLink link;
    LibpriPeer network(link, PRI_NETWORK, PRI_SWITCH_NI2);
    LibpriUser user(link, PRI_SWITCH_NI2);
    runCalls(io_state, link, user, network);
}

} // namespace

// Times are reported in microseconds, and each benchmark runs for at least 2 seconds.
BENCHMARK(BM_Calls_OurKitUser_vs_LibpriNetwork)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Calls_OurQ931LapdUser_vs_LibpriNetwork)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Calls_LibpriUser_vs_LibpriNetwork)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
