// libpri peer over a FrameLink.
#include "LibpriPeer.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace isdnkit {
namespace test {

namespace {

// Connects a libpri controller to End::Peer of a FrameLink. libpri's read, write and message
// callbacks receive only its struct pri*, so a process-wide registry maps controllers to peers,
// and find resolves them. That includes construction, when libpri writes before pri_new_cb
// returns. readCb hands libpri a taken frame with an FCS appended; writeCb strips libpri's two FCS
// octets before sending. As a pump participant, readable and runTimers pass the events libpri
// returns to record, which keeps them and the D-channel state for count and last.
struct Registry {
    std::mutex mutex;
    std::vector<std::pair<struct pri*, LibpriPeer*>> vLive;
    // Controllers of peers gone: libpri cannot free them; kept reachable.
    std::vector<struct pri*> vParked;
    LibpriPeer* pConstructing = nullptr;
};

Registry& registry() {
    // Allocated on the heap and never deleted, so it stays usable during static destruction.
    static Registry* s_pRegistry = new Registry;
    return *s_pRegistry;
}

bool verbose() { return std::getenv("ISDNKIT_TEST_VERBOSE") != nullptr; }

} // namespace

LibpriPeer::LibpriPeer(FrameLink& in_link, int in_iNodeType, int in_iSwitchType, int in_iDebug) : m_link(in_link) {
    static std::once_flag s_once;
    // The message and error hooks are process-wide, so only the first peer installs them.
    std::call_once(s_once, [] {
        pri_set_message(&LibpriPeer::messageCb);
        pri_set_error(&LibpriPeer::messageCb);
    });
    // find falls back to this pointer because m_pPri is not yet set or registered while pri_new_cb
    // runs.
    registry().pConstructing = this;  // pri_new_cb writes the first SABME at once
    m_pPri = pri_new_cb(m_link.fd(End::Peer), in_iNodeType, in_iSwitchType, &LibpriPeer::readCb,
                        &LibpriPeer::writeCb, this);
    registry().pConstructing = nullptr;
    if (!m_pPri) throw std::runtime_error("pri_new_cb failed");
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().vLive.emplace_back(m_pPri, this);
    }
    // With no debug flags given and ISDNKIT_TEST_VERBOSE set, every Q.921 and Q.931 dump and state
    // trace is enabled.
    if (!in_iDebug && verbose()) in_iDebug = PRI_DEBUG_Q921_DUMP | PRI_DEBUG_Q921_STATE | PRI_DEBUG_Q931_DUMP | PRI_DEBUG_Q931_STATE;
    if (in_iDebug) pri_set_debug(m_pPri, in_iDebug);
}

LibpriPeer::~LibpriPeer() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& vLive = registry().vLive;
    for (auto it = vLive.begin(); it != vLive.end(); ++it) {
        if (it->second == this) {
            vLive.erase(it);
            break;
        }
    }
    if (m_pPri) registry().vParked.push_back(m_pPri);
}

// Lookup goes by controller, then by the userdata given to pri_new_cb, then to the peer being
// constructed. It returns null only when nothing matches and no construction is under way.
LibpriPeer* LibpriPeer::find(struct pri* in_pPri) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto& entry : registry().vLive) {
        if (entry.first == in_pPri) return entry.second;
    }
    if (in_pPri) {
        void* pUser = pri_get_userdata(in_pPri);
        for (auto& entry : registry().vLive) {
            if (entry.second == pUser) return entry.second;
        }
    }
    return registry().pConstructing;
}

int LibpriPeer::readCb(struct pri* in_pPri, void* out_pBuf, int in_iLength) {
    LibpriPeer* pPeer = find(in_pPri);
    // A buffer under three octets, or no waiting frame, makes libpri's read fail with -1.
    if (!pPeer || in_iLength < 3) return -1;
    Frame frame;
    if (!pPeer->m_link.take(End::Peer, frame)) return -1;
    appendFcs(frame);
    // A frame plus FCS larger than libpri's buffer is refused, not truncated; the frame already
    // taken is lost.
    if (frame.size() > static_cast<size_t>(in_iLength)) return -1;
    std::memcpy(out_pBuf, frame.data(), frame.size());
    ++pPeer->m_uiRead;
    return static_cast<int>(frame.size());
}

int LibpriPeer::writeCb(struct pri* in_pPri, void* in_pBuf, int in_iLength) {
    LibpriPeer* pPeer = find(in_pPri);
    // Under two octets there are no FCS placeholders to strip, so the write is refused.
    if (!pPeer || in_iLength < 2) return -1;
    ++pPeer->m_uiWritten;
    // Leave out libpri's two FCS placeholder octets.
    pPeer->m_link.send(End::Peer, static_cast<const uint8_t*>(in_pBuf), static_cast<size_t>(in_iLength - 2));
    return in_iLength;  // a dropped frame is lost on the line, not refused
}

void LibpriPeer::messageCb(struct pri* in_pPri, char* in_pText) {
    if (!in_pText) return;
    if (verbose()) std::fprintf(stderr, "libpri: %s", in_pText);
    LibpriPeer* pPeer = find(in_pPri);
    if (pPeer) pPeer->m_vMessages.emplace_back(in_pText);
}

// HDLC frame check sequence: reflected polynomial 0x8408, start 0xFFFF, complemented, low octet
// first.
void LibpriPeer::appendFcs(Frame& io_frame) {
    uint16_t uiCrc = 0xFFFF;
    for (uint8_t ucByte : io_frame) {
        uiCrc ^= ucByte;
        for (int i = 0; i < 8; ++i) uiCrc = (uiCrc & 1) ? static_cast<uint16_t>((uiCrc >> 1) ^ 0x8408) : static_cast<uint16_t>(uiCrc >> 1);
    }
    uiCrc = static_cast<uint16_t>(~uiCrc);
    io_frame.push_back(static_cast<uint8_t>(uiCrc & 0xFF));
    io_frame.push_back(static_cast<uint8_t>(uiCrc >> 8));
}

unsigned LibpriPeer::count(int in_iType) const {
    unsigned uiCount = 0;
    for (const Event& event : m_vEvents) uiCount += event.type == in_iType;
    return uiCount;
}

const LibpriPeer::Event* LibpriPeer::last(int in_iType) const {
    for (auto it = m_vEvents.rbegin(); it != m_vEvents.rend(); ++it) {
        if (it->type == in_iType) return &*it;
    }
    return nullptr;
}

std::string LibpriPeer::messageText() const {
    std::string str;
    for (const std::string& strLine : m_vMessages) str += strLine;
    return str;
}

void LibpriPeer::record(pri_event* in_pEvent) {
    if (!in_pEvent) return;
    // Events without a channel or call keep -1 and nullptr; an unnamed event type is named "?".
    Event event{in_pEvent->e, pri_event2str(in_pEvent->e) ? pri_event2str(in_pEvent->e) : "?", -1, nullptr};
    switch (in_pEvent->e) {
    // m_bUp follows the D-channel up and down events.
    case PRI_EVENT_DCHAN_UP: m_bUp = true; break;
    case PRI_EVENT_DCHAN_DOWN: m_bUp = false; break;
    case PRI_EVENT_RESTART: event.channel = in_pEvent->restart.channel; break;
    case PRI_EVENT_RESTART_ACK: event.channel = in_pEvent->restartack.channel; break;
    case PRI_EVENT_RING:
        event.channel = in_pEvent->ring.channel;
        event.call = in_pEvent->ring.call;
        event.flexible = in_pEvent->ring.flexible;
        break;
    case PRI_EVENT_PROCEEDING:
        event.channel = in_pEvent->proceeding.channel;
        event.call = in_pEvent->proceeding.call;
        break;
    case PRI_EVENT_HANGUP:
        event.channel = in_pEvent->hangup.channel;
        event.call = in_pEvent->hangup.call;
        break;
    case PRI_EVENT_ANSWER:
        event.channel = in_pEvent->answer.channel;
        event.call = in_pEvent->answer.call;
        break;
    default: break;
    }
    if (verbose()) std::fprintf(stderr, "libpri event: %s\n", event.name.c_str());
    m_vEvents.push_back(std::move(event));
}

int LibpriPeer::pollFd() const { return m_link.fd(End::Peer); }

// One readable turn lets libpri consume input once; a null event from pri_check_event is ignored
// by record.
void LibpriPeer::readable() { record(pri_check_event(m_pPri)); }

long LibpriPeer::msToNextTimer() {
    struct timeval* pNext = pri_schedule_next(m_pPri);
    if (!pNext) return -1;
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // Milliseconds to libpri's next timer, plus one so poll wakes after it is due rather than just
    // before. A 1 s, -200000 µs difference gives 800, returned as 801; an overdue timer gives 0.
    const long lMs = (pNext->tv_sec - now.tv_sec) * 1000L + (pNext->tv_usec - now.tv_usec) / 1000L;
    return lMs < 0 ? 0 : lMs + 1;
}

void LibpriPeer::runTimers() {
    struct timeval* pNext = pri_schedule_next(m_pPri);
    if (!pNext) return;
    struct timeval now;
    ::gettimeofday(&now, nullptr);
    // A timer still in the future does nothing; a due one runs libpri's scheduler once and records
    // any event it returns.
    if (timercmp(pNext, &now, >)) return;
    record(pri_schedule_run(m_pPri));
}

} // namespace test
} // namespace isdnkit
