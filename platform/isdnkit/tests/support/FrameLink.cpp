// D-channel socket pair, pump loop and the endpoint for our Q.921 engine.
#include "FrameLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "PcapWriter.h"

namespace isdnkit {
namespace test {

// Sends frames between the two ends of a D-channel socket pair and drives test participants and
// the Lapd engine over it. FrameLink counts delivered and dropped frames and records delivered
// ones in an optional capture. pumpLoop polls each participant's descriptor, calls readable() on
// ready ones and runTimers() on every participant each turn, until a condition holds or a deadline
// passes. LapdEndpoint is one such participant: its engine transmits through the link, it feeds
// frames taken from the link back into the engine, ticks it with real elapsed time and logs what
// the engine reports upward.
std::string hex(const uint8_t* in_p, size_t in_sz) {
    std::string str;
    char aBuf[4];
    for (size_t i = 0; i < in_sz; ++i) {
        // Four bytes hold " xx" plus the terminator; the first byte gets no leading space, so
        // {0x02, 0x01, 0x7f} gives "02 01 7f".
        std::snprintf(aBuf, sizeof aBuf, i ? " %02x" : "%02x", in_p[i]);
        str += aBuf;
    }
    return str;
}

FrameLink::FrameLink() {
    // SOCK_SEQPACKET keeps frame boundaries, so one send is one take. Non-blocking lets take
    // return false on an empty socket instead of stalling the pump.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_aFd) != 0) {
        throw std::runtime_error("socketpair failed");
    }
}

FrameLink::~FrameLink() {
    for (int& iFd : m_aFd) {
        if (iFd >= 0) ::close(iFd);
        iFd = -1;
    }
}

bool FrameLink::send(End in_from, const uint8_t* in_pFrame, size_t in_szLength) {
    // A cut link or a filter returning true stops the frame before it is written. It then counts
    // as dropped, is neither delivered nor captured, and returns false.
    if (m_bCut || (m_filter && m_filter(in_from, in_pFrame, in_szLength))) {
        ++m_uiDropped;
        return false;
    }
    const ssize_t iWritten = ::send(fd(in_from), in_pFrame, in_szLength, MSG_NOSIGNAL);
    // A failed or short write returns false but counts neither as dropped nor as delivered.
    if (iWritten != static_cast<ssize_t>(in_szLength)) return false;
    ++m_auiDelivered[static_cast<int>(in_from)];
    // The capture's direction flag is whether the sender is End::Local.
    if (m_pCapture) m_pCapture->record(in_from == End::Local, in_pFrame, in_szLength);
    return true;
}

bool FrameLink::take(End in_at, Frame& out_frame) {
    out_frame.resize(4096);
    // Every recv error, including EAGAIN when no frame waits, takes the branch below and leaves
    // the frame empty.
    const ssize_t iRead = ::recv(fd(in_at), out_frame.data(), out_frame.size(), MSG_DONTWAIT);
    if (iRead < 0) {
        out_frame.clear();
        return false;
    }
    out_frame.resize(static_cast<size_t>(iRead));
    // Frames written by another process holding End::Local bypass send(), so they are recorded
    // here, as Local's, when End::Peer takes them.
    if (m_pCapture && m_bLocalElsewhere && in_at == End::Peer) m_pCapture->record(true, out_frame.data(), out_frame.size());
    return true;
}

namespace {

bool pumpLoop(const std::vector<Pumped*>& vParts, const std::function<bool()>& in_cond, unsigned in_uiTimeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(in_uiTimeoutMs);
    for (;;) {
        if (in_cond && in_cond()) return true;
        const Clock::time_point now = Clock::now();
        // At the deadline the condition gets one last check; with no condition, running out of
        // time counts as success.
        if (now >= deadline) return in_cond ? in_cond() : true;
        long lWait = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        std::vector<pollfd> vFds;
        std::vector<Pumped*> vPolled;
        for (Pumped* pPart : vParts) {
            // The wait is the lesser of the time left and the nearest participant timer; a
            // negative value means no timer. With 2500 ms left and a LapdEndpoint returning 10,
            // poll waits 10 ms.
            const long lTimer = pPart->msToNextTimer();
            if (lTimer >= 0) lWait = std::min(lWait, lTimer);
            // Participants without a descriptor only get their timers run. vPolled stays parallel
            // to vFds so each revents maps back to its participant.
            if (pPart->pollFd() >= 0) {
                vFds.push_back(pollfd{pPart->pollFd(), POLLIN, 0});
                vPolled.push_back(pPart);
            }
        }
        // A negative wait is clamped to 0; with no descriptors, poll only sleeps.
        const int iReady = ::poll(vFds.data(), vFds.size(), static_cast<int>(std::max(lWait, 0L)));
        if (iReady > 0) {
            for (size_t i = 0; i < vFds.size(); ++i) {
                if (vFds[i].revents & POLLIN) vPolled[i]->readable();
            }
        }
        // Runs on every turn, whether or not poll timed out; each participant decides whether a
        // timer is due.
        for (Pumped* pPart : vParts) pPart->runTimers();
    }
}

} // namespace

bool pumpUntil(std::initializer_list<Pumped*> in_participants, const std::function<bool()>& in_cond,
               unsigned in_uiTimeoutMs) {
    return pumpLoop(in_participants, in_cond, in_uiTimeoutMs);
}

void pumpFor(std::initializer_list<Pumped*> in_participants, unsigned in_uiMs) {
    pumpLoop(in_participants, {}, in_uiMs);
}

void pumpFor(const std::vector<Pumped*>& in_participants, unsigned in_uiMs) {
    pumpLoop(in_participants, {}, in_uiMs);
}

// ---------------------------------------------------------------------------

LapdEndpoint::LapdEndpoint(FrameLink& in_link, End in_end, Side in_side, LapdConfig in_config)
    : m_link(in_link), m_end(in_end), m_lapd(in_side, *this, in_config), m_lastTick(std::chrono::steady_clock::now()) {}

// Resetting the tick time keeps the gap between construction and start from reaching the engine as
// one large tick.
void LapdEndpoint::start() {
    m_lastTick = std::chrono::steady_clock::now();
    m_lapd.physicalUp();
    m_lapd.establish();
}

void LapdEndpoint::clearLog() {
    m_vLog.clear();
    m_vReceived.clear();
    m_uiEstablished = m_uiReleased = m_uiErrors = 0;
}

void LapdEndpoint::readable() {
    Frame frame;
    while (m_link.take(m_end, frame)) m_lapd.receive(frame.data(), frame.size());
}

// A constant 10 makes the pump wake at least every 10 ms while an endpoint takes part.
long LapdEndpoint::msToNextTimer() { return 10; }

void LapdEndpoint::runTimers() {
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastTick);
    // Advancing by the whole milliseconds ticked, not setting now, carries the remainder: 23.7 ms
    // elapsed ticks 23 and keeps 0.7 ms for the next turn.
    if (elapsed.count() < 10) return;
    m_lastTick += elapsed;
    m_lapd.tick(static_cast<unsigned>(elapsed.count()));
}

void LapdEndpoint::lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) {
    // The result is ignored: a dropped frame is lost as on a line.
    m_link.send(m_end, in_pFrame, in_szLength);
}

void LapdEndpoint::lapdEstablished(bool in_bConfirm) {
    ++m_uiEstablished;
    m_vLog.push_back(in_bConfirm ? "established confirm" : "established indication");
}

void LapdEndpoint::lapdReleased(bool in_bConfirm) {
    ++m_uiReleased;
    m_vLog.push_back(in_bConfirm ? "released confirm" : "released indication");
}

void LapdEndpoint::lapdData(const uint8_t* in_pData, size_t in_szLength) {
    // The copy is stored first, so onData gets a reference to the frame held in m_vReceived.
    m_vReceived.emplace_back(in_pData, in_pData + in_szLength);
    if (onData) onData(m_vReceived.back());
}

void LapdEndpoint::lapdError(char in_cCode, const char* in_pText) {
    ++m_uiErrors;
    m_vLog.push_back(std::string("error ") + in_cCode + " " + in_pText);
}

} // namespace test
} // namespace isdnkit
