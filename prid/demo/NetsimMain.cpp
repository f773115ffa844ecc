// vgwprid-netsim: the network side of simulated PRI spans.  For every span
// it listens on the Unix SOCK_SEQPACKET socket <dir>/span<N> (one Q.921
// frame per packet, as the board simulator connects its D-channels with
// KORVANI_SIM_DCHANNEL_DIR), runs a network-side LAPD and Q.931 engine of
// the ISDN kit for the span's switch variant, and follows a script: place
// calls, answer or refuse the calls of the user side, clear them after a
// hold time (NetsimScript.h).  Every Q.931 message is printed as one line,
// a summary at the end.
//
//   vgwprid-netsim --dir DIR --span N:VARIANT[:t1|e1] [--span ...]
//                  [--script FILE | --script - | --script-text TEXT] [--quiet]
//
// Exit status: 0 when every wait and expectation of the script held, 1
// otherwise, 2 for a bad command line or script.
#include "NetsimScript.h"

#include "CallerNameTool.h"
#include "lapd.h"
#include "q931.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <log4cplus/logger.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace isdnkit;

// Set by the SIGTERM and SIGINT handler. The main loop checks it on every pass, which comes at
// least every 10 ms because of the poll time-out.
volatile sig_atomic_t g_iStop = 0;
void onStopSignal(int) { g_iStop = 1; }

// With --quiet the per-message "<-"/"->" lines are left out. Every other line is still printed.
bool g_bQuiet = false;

// The format attribute lets the compiler check say()'s arguments against the format.
void say(const char* in_szFormat, ...) __attribute__((format(printf, 1, 2)));
// Prints one line and flushes it, so a reader on a pipe sees each line as soon as it is written.
void say(const char* in_szFormat, ...) {
    va_list ap;
    va_start(ap, in_szFormat);
    std::vfprintf(stdout, in_szFormat, ap);
    va_end(ap);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

isdnkit::Variant kitVariant(netsim::Variant in_v) {
    switch (in_v) {
    case netsim::Variant::National: return isdnkit::Variant::National;
    case netsim::Variant::Dms100: return isdnkit::Variant::Dms100;
    case netsim::Variant::Lucent5E: return isdnkit::Variant::Lucent5E;
    case netsim::Variant::Att4ESS: return isdnkit::Variant::Att4ESS;
    case netsim::Variant::Net5: return isdnkit::Variant::Net5;
    }
    // Reached only for a value outside the enumerators.
    return isdnkit::Variant::National;
}

// One Q.931 message as a line: type, call reference, and the elements that
// matter to a reader (channel, numbers, name, cause, progress, restart).
std::string describe(const uint8_t* in_p, size_t in_n) {
    Q931Message m;
    // A message with a bad element is still described, with a marker at the end. Any other decode
    // error gives a one-line notice with the message's size.
    const Q931DecodeStatus st = m.decode(in_p, in_n);
    if (st != Q931DecodeStatus::Ok && st != Q931DecodeStatus::BadElement)
        return std::string("undecodable (") + toString(st) + ", " + std::to_string(in_n) + " octets)";
    char sz[64];
    std::string s = q931mt::name(m.type());
    if (m.dummyCallRef()) s += " cr=dummy";
    else {
        // The flag is shown as the top bit: flag set and reference 5 give "cr=0x8005".
        std::snprintf(sz, sizeof sz, " cr=0x%04X", (m.callRefFlag() ? 0x8000u : 0u) | m.callRef());
        s += sz;
    }
    // In a fixed order, whatever the order of the elements.
    std::string ch, called, calling, name, cause, progress, other;
    for (const Q931Ie& ie : m.elements()) {
        // Only codeset 0 elements are looked at.
        if (ie.m_ucCodeset != 0) continue;
        switch (ie.m_ucId) {
        case q931ie::ChannelId: {
            q931ie::ChannelIdent ci;
            // Only the first channel of a channel list is shown. A slot map shows nothing, and
            // "(pref)" marks a channel that is not exclusive.
            if (q931ie::parseChannelId(ie, ci) && !ci.m_bSlotMap && !ci.m_vChannels.empty())
                ch = " ch=" + std::to_string(ci.m_vChannels[0]) + (ci.m_bExclusive ? "" : "(pref)");
            break;
        }
        case q931ie::CalledPartyNumber:
        case q931ie::CallingPartyNumber: {
            q931ie::PartyNumber pn;
            if (q931ie::parsePartyNumber(ie, pn))
                (ie.m_ucId == q931ie::CalledPartyNumber ? called : calling) = pn.m_strDigits;
            break;
        }
        case q931ie::Display: {
            std::string t;
            if (q931ie::parseDisplay(ie, t)) name += " display=\"" + t + "\"";
            break;
        }
        // Facility contents are not decoded here, only their size is shown.
        case q931ie::Facility: name += " facility=" + std::to_string(ie.m_vData.size()) + "octets"; break;
        case q931ie::Cause: {
            q931ie::CauseValue cv;
            if (q931ie::parseCause(ie, cv)) cause = " cause=" + std::to_string(cv.m_ucValue);
            break;
        }
        case q931ie::ProgressIndicator: {
            uint8_t loc = 0, desc = 0;
            if (q931ie::parseProgress(ie, loc, desc)) progress += " progress=" + std::to_string(desc);
            break;
        }
        case q931ie::RestartIndicator: {
            uint8_t cls = 0;
            if (q931ie::parseRestartIndicator(ie, cls)) other += " class=" + std::to_string(cls);
            break;
        }
        case q931ie::CallState: {
            uint8_t state = 0;
            if (q931ie::parseCallState(ie, state)) other += " state=" + std::to_string(state);
            break;
        }
        default: break;
        }
    }
    s += ch;
    if (!called.empty()) s += " called=" + called;
    if (!calling.empty()) s += " calling=" + calling;
    s += name + cause + progress + other;
    if (st == Q931DecodeStatus::BadElement) s += " (bad element)";
    return s;
}

// Counters of one direction: in = calls the network places, out = calls of
// the user side.
struct Tally {
    unsigned placed = 0;    // in: SETUPs sent; out: SETUPs received
    unsigned answered = 0;  // CONNECT sent or received
    unsigned refused = 0;   // ended before the answer
    unsigned cleared = 0;   // ended after the answer
    // Calls ended by a clearing of ours. The summary prints this as cleared-by-network.
    unsigned clearedByUs = 0;
    std::map<unsigned, unsigned> causes;  // ending cause -> calls
};

// Kept per span. printSummary adds them up for the "all" lines.
struct Totals {
    Tally in, out;
};

class Simulator;

// One simulated span. Received frames go socket, readFrames, Lapd::receive, lapdData,
// Q931::dlData, q931Event. Sent messages go Q931, dlDataRequest, Lapd::sendData, lapdTransmit,
// socket. The Span is at once the LAPD's listener and the Q.931 engine's lower layer and listener.
class Span : public LapdListener, public Q931Lower, public Q931Listener {
public:
    struct Call {
        // Separates a call from a later one that reuses the same call id. Timers carry the serial
        // and act only when it still matches.
        uint64_t serial = 0;
        bool incoming = false;    // placed by us
        bool answered = false;
        bool clearing = false;    // we cleared
        unsigned holdMs = 0;
        uint8_t cause = 0;        // the clearing cause, ours or the peer's
        std::string called, calling;
    };

    Span(Simulator& in_sim, const netsim::SpanOption& in_def, const std::string& in_strPath)
        : m_sim(in_sim), m_def(in_def), m_strPath(in_strPath), m_lapd(Side::Network, *this),
          m_q931(makeConfig(in_def), *this, *this) {}
    ~Span() override { closeAll(); }

    // One interface, number 0, with the E1 or T1 channel count.
    static Q931Config makeConfig(const netsim::SpanOption& in_def) {
        Q931Config c;
        c.side = Side::Network;
        c.variant = kitVariant(in_def.variant);
        c.interfaces = {Q931Interface{0, 0, in_def.e1 ? kE1Channels : kT1Channels}};
        return c;
    }

    // A socket left at the path is removed, but any other kind of file there makes this fail so
    // nothing else is deleted.
    bool listenSocket(std::string& out_strError) {
        struct stat st;
        if (::lstat(m_strPath.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                out_strError = m_strPath + " exists and is not a socket";
                return false;
            }
            ::unlink(m_strPath.c_str());  // left by an earlier run
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies the terminating NUL too. main has already checked that the path fits in sun_path.
        std::memcpy(addr.sun_path, m_strPath.c_str(), m_strPath.size() + 1);
        // Non-blocking, so accept() and recv() return at once when nothing is waiting.
        m_iListen = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_iListen < 0 || ::bind(m_iListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(m_iListen, 2) != 0) {
            out_strError = m_strPath + ": " + std::strerror(errno);
            return false;
        }
        // m_bBound makes closeAll unlink only a socket this object bound.
        m_bBound = true;
        return true;
    }
    void closeAll() {
        dropConnection();
        if (m_iListen >= 0) ::close(m_iListen);
        m_iListen = -1;
        if (m_bBound) ::unlink(m_strPath.c_str());
        m_bBound = false;
    }

    // The listening socket is non-blocking, so a readiness without a pending connection just
    // returns here.
    void accept() {
        const int iFd = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (iFd < 0) return;
        // A new connection replaces the old one. The LAPD is told the old link went down before it
        // is told the new one is up.
        if (m_iConn >= 0) {
            say("s%u D-channel replaced by a new connection", m_def.number);
            dropConnection();
        }
        m_iConn = iFd;
        say("s%u D-channel connected (%s, %s)", m_def.number, netsim::variantName(m_def.variant),
            m_def.e1 ? "E1" : "T1");
        // The user side brings the data link up (SABME); a request of our
        // Q.931 brings it up from here when needed.
        m_lapd.physicalUp();
    }
    void dropConnection() {
        if (m_iConn < 0) return;
        ::close(m_iConn);
        m_iConn = -1;
        // The LAPD is told that the physical link is gone.
        m_lapd.physicalDown();
    }
    void readFrames() {
        uint8_t buf[1024];
        for (;;) {
            // MSG_TRUNC makes recv report a packet's full length even when it is longer than buf,
            // which the size check below relies on.
            const ssize_t n = ::recv(m_iConn, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                say("s%u D-channel read failed: %s", m_def.number, std::strerror(errno));
                dropConnection();
                return;
            }
            // Zero is either an empty packet or the peer closing. A poll with time-out 0 tells
            // them apart by POLLHUP or POLLERR, and an empty packet is skipped.
            if (n == 0) {
                pollfd p{m_iConn, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
                    say("s%u D-channel closed by the user side", m_def.number);
                    dropConnection();
                    return;
                }
                continue;
            }
            if (static_cast<size_t>(n) > sizeof buf) {
                say("s%u frame of %zd octets dropped (longer than %zu)", m_def.number, n, sizeof buf);
                continue;
            }
            m_lapd.receive(buf, static_cast<size_t>(n));
            // Handling a frame can drop the connection, which ends the loop.
            if (m_iConn < 0) return;
        }
    }
    // Both engines get the same number of milliseconds, so their timers run on one clock.
    void tick(unsigned in_uiMs) {
        m_lapd.tick(in_uiMs);
        m_q931.tick(in_uiMs);
    }

    // LapdListener
    void lapdTransmit(const uint8_t* in_p, size_t in_n) override {
        // Frames sent while no user side is connected are dropped. MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE.
        if (m_iConn < 0) return;
        if (::send(m_iConn, in_p, in_n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(in_n))
            say("s%u frame not sent: %s", m_def.number, std::strerror(errno));
    }
    void lapdEstablished(bool) override { m_q931.dlEstablished(); }
    void lapdReleased(bool) override { m_q931.dlReleased(); }
    void lapdData(const uint8_t* in_p, size_t in_n) override {
        // "<-" marks messages from the user side. The demo counts "<- SETUP" lines.
        if (!g_bQuiet) say("s%u <- %s", m_def.number, describe(in_p, in_n).c_str());
        m_q931.dlData(in_p, in_n);
    }
    void lapdError(char in_c, const char* in_sz) override {
        say("s%u LAPD error %c: %s", m_def.number, in_c, in_sz ? in_sz : "");
    }

    // Q931Lower
    void dlEstablishRequest() override { m_lapd.establish(); }
    void dlReleaseRequest() override { m_lapd.release(); }
    bool dlDataRequest(const uint8_t* in_p, size_t in_n) override {
        // "->" marks messages this side sends.
        if (!g_bQuiet) say("s%u -> %s", m_def.number, describe(in_p, in_n).c_str());
        return m_lapd.sendData(in_p, in_n);
    }

    // Q931Listener: in Simulator (needs the rules and timers).
    void q931Event(const Q931Event& in_e) override;

    // Requests
    bool place(const netsim::CallPlan& in_def);
    void alert(uint16_t in_usId, bool in_bProgress) {
        std::vector<Q931Ie> ies;
        // With in_bProgress the ALERTING carries a progress indicator (in-band) sent by the
        // network.
        if (in_bProgress) ies.push_back(q931ie::progress(q931ie::LocPublicLocal, q931ie::ProgInband));
        m_q931.alertingRequest(in_usId, ies);
    }
    void connect(uint16_t in_usId);
    void clear(uint16_t in_usId) {
        auto it = m_calls.find(in_usId);
        // A call that is gone or already clearing is left alone. A Clear timer that fires after
        // the peer began clearing does nothing.
        if (it == m_calls.end() || it->second.clearing) return;
        it->second.clearing = true;
        // Our cause is kept, so ended() reports 16 and not the cause of the peer's answer.
        it->second.cause = 16;
        m_q931.disconnectRequest(in_usId, 16);
    }

    bool linkUp() const { return m_q931.linkUp(); }
    size_t callCount() const { return m_calls.size(); }
    // Returns nullptr when the id is free or now belongs to a later call with another serial.
    const Call* call(uint16_t in_usId, uint64_t in_ullSerial) const {
        auto it = m_calls.find(in_usId);
        return it != m_calls.end() && it->second.serial == in_ullSerial ? &it->second : nullptr;
    }
    unsigned number() const { return m_def.number; }
    int listenFd() const { return m_iListen; }
    int connFd() const { return m_iConn; }
    Totals& totals() { return m_totals; }
    void printCalls() const {
        for (const auto& e : m_calls) {
            uint8_t ifc = 0, ch = 0;
            m_q931.channelOf(e.first, ifc, ch);
            say("s%u call %u %s ch=%u state=%u called=%s calling=%s%s", m_def.number, e.first,
                e.second.incoming ? "in" : "out", ch, m_q931.callState(e.first), e.second.called.c_str(),
                e.second.calling.c_str(), e.second.answered ? " answered" : "");
        }
    }

private:
    void ended(uint16_t in_usId, uint8_t in_ucCause);

    Simulator& m_sim;
    netsim::SpanOption m_def;
    std::string m_strPath;
    int m_iListen = -1;
    int m_iConn = -1;
    bool m_bBound = false;
    Lapd m_lapd;
    Q931 m_q931;
    // Calls by the Q.931 engine's call id. An entry lives from SETUP until its release reaches
    // ended().
    std::map<uint16_t, Call> m_calls;
    Totals m_totals;
};

// State shared by all spans: the SETUP rules, the pending timers and the serial counter. main
// fires the timers once per pass of its loop.
class Simulator {
public:
    // def is used only by Place timers. The other kinds use callId and serial.
    struct Timer {
        Clock::time_point due;
        enum class Act { Place, Alert, Connect, Clear } act;
        Span* span;
        uint16_t callId;
        uint64_t serial;
        bool progress;
        netsim::CallPlan def;
    };

    // Serials start at 1, so the 0 carried by Place timers never names a call.
    uint64_t nextSerial() { return ++m_ullSerial; }
    void schedule(Timer in_t) { m_timers.push_back(std::move(in_t)); }
    const netsim::SetupRule* rule(unsigned in_uiSpan, const std::string& in_strCalled) const {
        // Newest rule first. Span 0 or an empty called number matches anything. Example: after
        // "on-setup called=5559999 refuse 17", a SETUP to 5559999 on either span gets that rule,
        // and any other number gets m_defaultRule.
        for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
            if (it->span != 0 && it->span != in_uiSpan) continue;
            if (!it->called.empty() && it->called != in_strCalled) continue;
            return &*it;
        }
        return &m_defaultRule;
    }

    std::vector<std::unique_ptr<Span>> spans;
    std::vector<netsim::SetupRule> m_rules;
    netsim::SetupRule m_defaultRule;

    void fireTimers() {
        const Clock::time_point now = Clock::now();
        // Firing may schedule more: take the due ones out first.
        std::vector<Timer> due;
        // Due timers are moved out before any fires, so timers scheduled while firing wait for a
        // later pass and the loop never walks a vector that is being appended to.
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
        // Sorted by due time, so an Alert and a Connect that both fell due in one pass run in
        // their planned order.
        std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
        for (Timer& t : due) {
            if (t.act == Timer::Act::Place) {
                t.span->place(t.def);
                continue;
            }
            // The call ended or its id now belongs to another call, so the action is skipped.
            if (t.span->call(t.callId, t.serial) == nullptr) continue;  // ended meanwhile
            if (t.act == Timer::Act::Alert) t.span->alert(t.callId, t.progress);
            else if (t.act == Timer::Act::Connect) t.span->connect(t.callId);
            else t.span->clear(t.callId);
        }
    }
    bool idle() const {
        for (const Timer& t : m_timers)
            if (t.act == Timer::Act::Place) return false;
        for (const auto& s : spans)
            if (s->callCount() != 0) return false;
        return true;
    }

private:
    uint64_t m_ullSerial = 0;
    std::vector<Timer> m_timers;
};

bool Span::place(const netsim::CallPlan& in_def) {
    Q931SetupParams p;
    p.channel = in_def.channel;
    p.exclusive = true;
    p.called.m_ucType = 2;  // national
    p.called.m_ucPlan = 1;
    p.called.m_strDigits = in_def.called;
    if (!in_def.calling.empty()) {
        p.calling.m_ucType = 2;
        p.calling.m_ucPlan = 1;
        p.calling.m_iPresentation = 0;
        p.calling.m_iScreening = 3;  // network provided
        p.calling.m_strDigits = in_def.calling;
    }
    if (!in_def.name.empty()) {
        if (in_def.nameInFacility) {
            std::vector<unsigned char> contents;
            if (Telvaro::KorvaniISDNCallerNameTool::encode(in_def.name.c_str(), contents))
                p.elements.push_back(q931ie::facility(std::vector<uint8_t>(contents.begin(), contents.end())));
        } else {
            p.elements.push_back(q931ie::display(in_def.name));
        }
    }
    const uint16_t id = m_q931.setupRequest(p);
    // Every attempt counts as placed. One the engine would not start also counts as refused, under
    // cause 34.
    m_totals.in.placed++;
    if (id == kQ931NoCall) {
        say("s%u call to %s not placed: no channel or link", m_def.number, in_def.called.c_str());
        m_totals.in.refused++;
        m_totals.in.causes[34]++;
        return false;
    }
    Call& c = m_calls[id];
    // A new serial for each call, so timers of an earlier call with the same id skip this one.
    c.serial = m_sim.nextSerial();
    c.incoming = true;
    c.holdMs = in_def.holdMs;
    c.called = in_def.called;
    c.calling = in_def.calling;
    return true;
}

void Span::connect(uint16_t in_usId) {
    auto it = m_calls.find(in_usId);
    if (it == m_calls.end()) return;
    // Counted as answered only when the engine accepted the CONNECT. The clearing is scheduled
    // hold milliseconds after the answer, and a hold of 0 schedules none.
    if (!m_q931.connectRequest(in_usId)) return;
    it->second.answered = true;
    m_totals.out.answered++;
    if (it->second.holdMs > 0)
        m_sim.schedule({Clock::now() + std::chrono::milliseconds(it->second.holdMs), Simulator::Timer::Act::Clear, this,
                        in_usId, it->second.serial, false, {}});
}

void Span::ended(uint16_t in_usId, uint8_t in_ucCause) {
    auto it = m_calls.find(in_usId);
    if (it == m_calls.end()) return;
    Tally& t = it->second.incoming ? m_totals.in : m_totals.out;
    // A cause already set on the call takes precedence over the release's cause: ours when we
    // cleared, or the one from the peer's DISCONNECT. Example: DISCONNECT with 17 and a RELEASE
    // with 0 is counted as 17.
    const uint8_t cause = it->second.cause != 0 ? it->second.cause : in_ucCause;
    // An answered call counts as cleared, any other as refused.
    if (it->second.answered) t.cleared++;
    else t.refused++;
    if (it->second.clearing) t.clearedByUs++;
    t.causes[cause]++;
    say("s%u call %u (%s, called %s) ended: %s, cause %u%s", m_def.number, in_usId,
        it->second.incoming ? "in" : "out", it->second.called.c_str(),
        it->second.answered ? "answered" : "not answered", cause, it->second.clearing ? ", cleared by us" : "");
    m_calls.erase(it);
}

void Span::q931Event(const Q931Event& in_e) {
    switch (in_e.kind) {
    case Q931EventKind::LinkUp: say("s%u link up", m_def.number); break;
    case Q931EventKind::LinkDown: say("s%u link down", m_def.number); break;
    case Q931EventKind::SetupInd: {
        // The entry is reset in case the id is still in the map.
        Call& c = m_calls[in_e.callId];
        c = Call();
        c.serial = m_sim.nextSerial();
        if (in_e.message) {
            q931ie::PartyNumber pn;
            if (const Q931Ie* p = in_e.message->find(q931ie::CalledPartyNumber))
                if (q931ie::parsePartyNumber(*p, pn)) c.called = pn.m_strDigits;
            if (const Q931Ie* p = in_e.message->find(q931ie::CallingPartyNumber))
                if (q931ie::parsePartyNumber(*p, pn)) c.calling = pn.m_strDigits;
        }
        m_totals.out.placed++;
        // The rule is chosen by span number and called digits. An absent called number is matched
        // as an empty string.
        const netsim::SetupRule& r = *m_sim.rule(m_def.number, c.called);
        c.holdMs = r.holdMs;
        const uint16_t id = in_e.callId;
        const uint64_t serial = c.serial;
        // A refusal clears at once with the rule's cause and counts as cleared by us.
        if (r.action == netsim::SetupRule::Action::Refuse) {
            c.clearing = true;
            c.cause = r.cause;
            m_q931.disconnectRequest(id, r.cause);
        } else if (r.action == netsim::SetupRule::Action::Accept) {
            if (r.proceeding) m_q931.proceedingRequest(id);
            const Clock::time_point now = Clock::now();
            // A negative delay means that step is not taken. The two timers run from the SETUP's
            // arrival, not one after the other.
            if (r.alertMs >= 0)
                m_sim.schedule({now + std::chrono::milliseconds(r.alertMs), Simulator::Timer::Act::Alert, this, id, serial,
                                r.progress, {}});
            if (r.connectMs >= 0)
                m_sim.schedule({now + std::chrono::milliseconds(r.connectMs), Simulator::Timer::Act::Connect, this, id,
                                serial, false, {}});
        }
        break;
    }
    // The user side answered a call we placed. A clearing is scheduled after its hold, and a hold
    // of 0 schedules none.
    case Q931EventKind::ConnectInd: {
        auto it = m_calls.find(in_e.callId);
        if (it == m_calls.end()) break;
        it->second.answered = true;
        m_totals.in.answered++;
        if (it->second.holdMs > 0)
            m_sim.schedule({Clock::now() + std::chrono::milliseconds(it->second.holdMs), Simulator::Timer::Act::Clear,
                            this, in_e.callId, it->second.serial, false, {}});
        break;
    }
    case Q931EventKind::DisconnectInd: {
        auto it = m_calls.find(in_e.callId);
        // The peer's cause is kept only when we are not clearing ourselves.
        if (it != m_calls.end() && !it->second.clearing) it->second.cause = in_e.cause;
        break;
    }
    case Q931EventKind::ReleaseInd:
    // Either release ends the call: it is counted and removed.
    case Q931EventKind::ReleaseConf: ended(in_e.callId, in_e.cause); break;
    case Q931EventKind::RestartInd:
        say("s%u restart of %s %u", m_def.number, in_e.channel ? "channel" : "interface", in_e.channel);
        break;
    case Q931EventKind::Error:
        say("s%u message refused (cause %u)", m_def.number, in_e.cause);
        break;
    default: break;
    }
}

unsigned long counterValue(const Simulator& in_sim, const std::string& in_strName) {
    unsigned long ul = 0;
    // "in." selects the calls we placed. Any other name is read as "out." plus a key, summed over
    // all spans. Example: "out.cause.17" gives key "cause.17", the number of user-side calls that
    // ended with 17. An unknown key gives 0.
    const bool bIn = in_strName.compare(0, 3, "in.") == 0;
    const std::string key = in_strName.substr(bIn ? 3 : 4);
    for (const auto& s : in_sim.spans) {
        const Tally& t = bIn ? s->totals().in : s->totals().out;
        if (key == "placed" || key == "offered") ul += t.placed;
        else if (key == "answered") ul += t.answered;
        else if (key == "refused") ul += t.refused;
        else if (key == "cleared") ul += t.cleared;
        else if (key.compare(0, 6, "cause.") == 0) {
            auto it = t.causes.find(static_cast<unsigned>(std::strtoul(key.c_str() + 6, nullptr, 10)));
            if (it != t.causes.end()) ul += it->second;
        }
    }
    return ul;
}

std::string causeList(const std::map<unsigned, unsigned>& in_causes) {
    std::string s;
    // Example: causes {16:2, 17:1} print as "16x2,17x1", and none as "-".
    for (const auto& e : in_causes) s += (s.empty() ? "" : ",") + std::to_string(e.first) + "x" + std::to_string(e.second);
    return s.empty() ? "-" : s;
}

void printSummary(const Simulator& in_sim) {
    Tally inAll, outAll;
    auto add = [](Tally& a, const Tally& b) {
        a.placed += b.placed;
        a.answered += b.answered;
        a.refused += b.refused;
        a.cleared += b.cleared;
        a.clearedByUs += b.clearedByUs;
        for (const auto& e : b.causes) a.causes[e.first] += e.second;
    };
    // Each side prints two lines, in and out. The demo looks for the "all" lines by their keys.
    auto line = [](const std::string& who, const Tally& in, const Tally& out) {
        say("SUMMARY %s in: placed=%u answered=%u refused=%u cleared=%u cleared-by-network=%u causes=%s", who.c_str(),
            in.placed, in.answered, in.refused, in.cleared, in.clearedByUs, causeList(in.causes).c_str());
        say("SUMMARY %s out: offered=%u answered=%u refused=%u cleared=%u cleared-by-network=%u causes=%s", who.c_str(),
            out.placed, out.answered, out.refused, out.cleared, out.clearedByUs, causeList(out.causes).c_str());
    };
    for (const auto& s : in_sim.spans) {
        line("s" + std::to_string(s->number()), s->totals().in, s->totals().out);
        add(inAll, s->totals().in);
        add(outAll, s->totals().out);
    }
    line("all", inAll, outAll);
}

const char* const kUsage =
    "usage: vgwprid-netsim --dir DIR --span N:VARIANT[:t1|e1] [--span ...]\n"
    "                      [--script FILE | --script - | --script-text TEXT] [--quiet]\n"
    "  VARIANT: ni2 (national), dms100, 5ess, 4ess, etsi (euroisdn); ETSI spans are E1, the others T1\n"
    "  the script language is described in prid/demo/NetsimScript.h\n";

int usage(const std::string& in_strWhy) {
    std::fprintf(stderr, "vgwprid-netsim: %s\n%s", in_strWhy.c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Only warnings and errors of the libraries: the output is the program's own lines.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);
    std::string strDir, strScriptFile, strScriptText;
    bool bScriptText = false, bStdin = false;
    std::vector<netsim::SpanOption> spans;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it. It fails when the
        // option is last.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--quiet") {
            g_bQuiet = true;
        } else if (a == "--dir") {
            if (!value(strDir)) return usage("--dir needs a folder");
        } else if (a == "--span") {
            netsim::SpanOption def;
            std::string err;
            if (!value(v)) return usage("--span needs N:VARIANT");
            if (!netsim::parseSpanOption(v, def, err)) return usage(err);
            for (const auto& s : spans)
                if (s.number == def.number) return usage("span " + std::to_string(def.number) + " given twice");
            spans.push_back(def);
        } else if (a == "--script") {
            // File, standard input and text exclude each other.
            if (!strScriptFile.empty() || bScriptText || bStdin) return usage("one script only");
            if (!value(v)) return usage("--script needs a file or -");
            if (v == "-") bStdin = true;
            else strScriptFile = v;
        } else if (a == "--script-text") {
            if (!strScriptFile.empty() || bScriptText || bStdin) return usage("one script only");
            if (!value(strScriptText)) return usage("--script-text needs the text");
            bScriptText = true;
        } else {
            return usage("unknown option '" + a + "'");
        }
    }
    if (strDir.empty()) return usage("--dir is required");
    if (spans.empty()) return usage("at least one --span is required");
    struct stat st;
    if (::stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return usage("'" + strDir + "' is not a folder");
    // There must be room for "/span64" and the terminating NUL in sun_path.
    if (strDir.size() + std::strlen("/span64") >= sizeof(sockaddr_un{}.sun_path))
        return usage("folder name too long for a socket path (" + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) +
                     " characters at most with /spanN)");

    // A file or text script is parsed in full before any socket is opened. Lines from standard
    // input are appended as they arrive.
    std::deque<netsim::Command> script;
    if (!strScriptFile.empty() || bScriptText) {
        std::string text = strScriptText;
        if (!strScriptFile.empty()) {
            std::ifstream in(strScriptFile);
            if (!in) return usage("cannot read the script '" + strScriptFile + "'");
            std::stringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
        std::vector<netsim::Command> cmds;
        std::string err;
        if (!netsim::parseScript(text, cmds, err)) return usage("script " + err);
        script.assign(cmds.begin(), cmds.end());
    }

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Simulator sim;
    for (const auto& def : spans) {
        // Each span listens on DIR/spanN. If one socket fails, the program exits 1, and destroying
        // the spans closes the sockets already bound.
        sim.spans.emplace_back(new Span(sim, def, strDir + "/span" + std::to_string(def.number)));
        std::string err;
        if (!sim.spans.back()->listenSocket(err)) {
            std::fprintf(stderr, "vgwprid-netsim: %s\n", err.c_str());
            return 1;
        }
    }
    // Printed only after every socket is listening. The demo waits for this line before it starts
    // the daemon.
    say("READY %zu span(s) in %s", spans.size(), strDir.c_str());

    bool bFailed = false, bQuit = false, bStdinOpen = bStdin;
    unsigned uiStdinLine = 0;
    std::string strStdin;
    // The command being waited on.
    bool bWaiting = false;
    netsim::Command waiting;
    Clock::time_point waitEnd;
    Clock::time_point last = Clock::now();

    // The program ends on quit, on a signal, or when standard input is closed, the script is empty
    // and no wait is pending.
    auto done = [&] { return bQuit || g_iStop || (!bStdinOpen && script.empty() && !bWaiting); };
    while (!done()) {
        // Script: run commands until one has to wait.
        while (!bWaiting && !script.empty() && !bQuit) {
            netsim::Command c = script.front();
            script.pop_front();
            const Clock::time_point now = Clock::now();
            switch (c.kind) {
            case netsim::Command::Kind::Wait:
            case netsim::Command::Kind::WaitLink:
            case netsim::Command::Kind::WaitIdle:
                bWaiting = true;
                waiting = c;
                // For a plain wait this is its end. For the other waits it is their time-out.
                waitEnd = now + std::chrono::milliseconds(c.ms);
                break;
            case netsim::Command::Kind::Call: {
                Span* pSpan = nullptr;
                for (auto& s : sim.spans)
                    if (s->number() == c.call.span) pSpan = s.get();
                if (pSpan == nullptr) {
                    say("ERROR line %u: no span %u here", c.line, c.call.span);
                    bFailed = true;
                    break;
                }
                // count calls gapMs apart: count 3 with gap 500 places them at 0, 500 and 1000 ms
                // from now.
                for (unsigned i = 0; i < c.call.count; ++i)
                    sim.schedule({now + std::chrono::milliseconds(static_cast<uint64_t>(i) * c.call.gapMs),
                                  Simulator::Timer::Act::Place, pSpan, 0, 0, false, c.call});
                break;
            }
            // Rules are appended, and rule() searches from the back, so a later rule overrides an
            // earlier one for the same call.
            case netsim::Command::Kind::OnSetup: sim.m_rules.push_back(c.rule); break;
            case netsim::Command::Kind::Expect: {
                // The counter is compared at this moment, with whatever calls have ended so far.
                const unsigned long ul = counterValue(sim, c.counter);
                if (ul == c.value) {
                    say("EXPECT %s=%lu ok", c.counter.c_str(), ul);
                } else {
                    say("EXPECT %s=%lu FAILED (expected %lu)", c.counter.c_str(), ul, c.value);
                    bFailed = true;
                }
                break;
            }
            case netsim::Command::Kind::Status:
                for (auto& s : sim.spans) {
                    say("s%u link %s, %zu call(s)", s->number(), s->linkUp() ? "up" : "down", s->callCount());
                    s->printCalls();
                }
                break;
            case netsim::Command::Kind::Quit: bQuit = true; break;
            }
        }
        if (bQuit) break;

        // Rebuilt on every pass, since connections come and go. A null owner marks standard input.
        std::vector<pollfd> fds;
        std::vector<Span*> owners;
        std::vector<bool> listening;
        for (auto& s : sim.spans) {
            fds.push_back({s->listenFd(), POLLIN, 0});
            owners.push_back(s.get());
            listening.push_back(true);
            if (s->connFd() >= 0) {
                fds.push_back({s->connFd(), POLLIN, 0});
                owners.push_back(s.get());
                listening.push_back(false);
            }
        }
        if (bStdinOpen) {
            fds.push_back({0, POLLIN, 0});
            owners.push_back(nullptr);
            listening.push_back(false);
        }
        ::poll(fds.data(), fds.size(), 10);
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] == nullptr) {
                char buf[4096];
                const ssize_t n = ::read(0, buf, sizeof buf);
                if (n <= 0) {
                    bStdinOpen = false;
                    continue;
                }
                strStdin.append(buf, static_cast<size_t>(n));
                size_t nl;
                while ((nl = strStdin.find('\n')) != std::string::npos) {
                    const std::string strLine = strStdin.substr(0, nl);
                    strStdin.erase(0, nl + 1);
                    std::vector<netsim::Command> cmds;
                    std::string err;
                    // A line that fails to parse marks the run failed. Whatever commands it
                    // produced are still appended.
                    if (!netsim::parseLine(strLine, ++uiStdinLine, cmds, err)) {
                        say("ERROR line %u: %s", uiStdinLine, err.c_str());
                        bFailed = true;
                    }
                    script.insert(script.end(), cmds.begin(), cmds.end());
                }
                // A line with no newline yet cannot grow past 65536 characters. It is dropped and
                // counted as an error.
                if (strStdin.size() > 65536) {
                    say("ERROR line %u: longer than 65536 characters", uiStdinLine + 1);
                    bFailed = true;
                    strStdin.clear();
                }
            } else if (listening[i]) {
                owners[i]->accept();
            } else if (owners[i]->connFd() == fds[i].fd) {
                owners[i]->readFrames();
            }
        }
        const Clock::time_point now = Clock::now();
        // Only whole milliseconds are passed on. last advances by the same amount, so the
        // fractions carry over: after 25.7 ms, 25 are ticked and 0.7 remain for the next pass.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
        if (elapsed > 0) {
            last += std::chrono::milliseconds(elapsed);
            for (auto& s : sim.spans) s->tick(static_cast<unsigned>(elapsed));
        }
        sim.fireTimers();

        if (bWaiting) {
            bool bMet = false;
            if (waiting.kind == netsim::Command::Kind::Wait) {
                bMet = Clock::now() >= waitEnd;
            } else if (waiting.kind == netsim::Command::Kind::WaitLink) {
                bMet = true;
                for (auto& s : sim.spans)
                    if ((waiting.span == 0 || s->number() == waiting.span) && !s->linkUp()) bMet = false;
                // A wait for a span that does not exist is reported as an error and ends at once.
                bool bKnown = waiting.span == 0;
                for (auto& s : sim.spans) bKnown = bKnown || s->number() == waiting.span;
                if (!bKnown) {
                    say("ERROR line %u: no span %u here", waiting.line, waiting.span);
                    bFailed = true;
                    bMet = true;
                } else if (bMet) {
                    say("LINK %s up", waiting.span == 0 ? "all" : ("s" + std::to_string(waiting.span)).c_str());
                }
            } else {
                bMet = sim.idle();
                if (bMet) say("IDLE");
            }
            // A plain wait ends only by time. The other two end here as failures after printing
            // the calls still open.
            if (!bMet && Clock::now() >= waitEnd && waiting.kind != netsim::Command::Kind::Wait) {
                say("TIMEOUT line %u: %s", waiting.line,
                    waiting.kind == netsim::Command::Kind::WaitLink ? "data link not up" : "calls still in progress");
                for (auto& s : sim.spans) s->printCalls();
                bFailed = true;
                bMet = true;
            }
            if (bMet) bWaiting = false;
        }
    }
    // Printed however the loop ended, including after a signal or quit.
    printSummary(sim);
    for (auto& s : sim.spans) s->closeAll();
    return bFailed ? 1 : 0;
}
