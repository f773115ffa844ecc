/*
 * Carries tandrel records between the daemon and the media gateway over two sockets: a priority
 * socket for SYSTEM_RESTART and HEARTBEAT, and a normal socket for the rest. start() binds both
 * sockets, starts two receive threads and a heartbeat thread (thread types 1 to 3), then announces
 * itself with SYSTEM_RESTART. Outgoing records pass through transmitRecord, which stamps the
 * version, converts span, channel and trunk group to the gateway's 0-based numbering and numbers
 * normal records under m_sequenceMutex. Received records go through processReceived, which checks
 * sender, layout and sequence, converts back to 1-based numbering and hands them to the listener.
 * m_bRunning gates every thread and every send.
 */
#include "TandrelHandler.h"

#include "App.h"
#include "LogHandler.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// Set on the transport's own threads: stop() called from one of them must
// not wait for itself.
thread_local const TandrelHandler* t_pOwnThread = nullptr;

// Formats the time as local HH:MM:SS; if it does not fit in the buffer, the buffer is left empty.
void timeText(std::chrono::system_clock::time_point in_t, char* out_sz, size_t in_uiSize) {
    const std::time_t t = std::chrono::system_clock::to_time_t(in_t);
    std::tm tm{};
    localtime_r(&t, &tm);
    if (std::strftime(out_sz, in_uiSize, "%H:%M:%S", &tm) == 0) out_sz[0] = '\0';
}

// The address of a text and port; all zero when the text is no address
// (start-up then refuses it).
void fillAddress(sockaddr_in& out_addr, const char* in_szText, int in_iPort) {
    // Zeroed first, so text that fails to parse leaves an all-zero address.
    std::memset(&out_addr, 0, sizeof out_addr);
    if (inet_pton(AF_INET, in_szText, &out_addr.sin_addr) != 1) return;
    out_addr.sin_family = AF_INET;
    out_addr.sin_port = htons(static_cast<uint16_t>(in_iPort));
}

} // namespace

// Heartbeat timeout of 5 units, unit of 1000, no listener and no sockets; the sockets exist only
// from start() on.
TandrelHandler::TandrelHandler()
    : m_uiSeqOut(0), m_uiSeqExpected(0), m_iHeartBeatMisses(0), m_bRunning(false), m_bStopping(false),
      m_iHeartBeatTimeout(5), m_lastHeartBeat(std::chrono::steady_clock::now()),
      m_lastHeartBeatWall(std::chrono::system_clock::now()), m_lGrace(0), m_heartBeatUnit(1000),
      m_backend(TANDREL_BACKEND_AUTO), m_pListener(nullptr) {}

// Clears m_bRunning and wakes the heartbeat wait so the joins do not sit out a full wait. Sockets
// close only after the join, because each receive thread keeps using its raw socket pointer until
// it exits.
TandrelHandler::~TandrelHandler() {
    m_bRunning = false;
    m_heartBeatCond.notify_all();
    JoinThread();
    closeSockets();
}

void TandrelHandler::setLocalAddr(const char* in_szAddress, int in_iPort, bool in_bPriority) {
    SocketSet& s = set(in_bPriority);
    // At most 15 characters are kept, the length of the longest dotted IPv4 address; null text is
    // stored as empty.
    std::snprintf(s.localText, sizeof s.localText, "%.15s", in_szAddress ? in_szAddress : "");
    s.localPort = in_iPort;
    fillAddress(s.local, s.localText, in_iPort);
}

void TandrelHandler::setRemoteAddr(const char* in_szAddress, int in_iPort, bool in_bPriority) {
    SocketSet& s = set(in_bPriority);
    std::snprintf(s.remoteText, sizeof s.remoteText, "%.15s", in_szAddress ? in_szAddress : "");
    s.remotePort = in_iPort;
    fillAddress(s.remote, s.remoteText, in_iPort);
}

// Both sockets use the same local and remote addresses and differ only in port; this always
// returns true.
bool TandrelHandler::init(App* in_pApp) {
    setLocalAddr(in_pApp->tandrelLocalAddr, static_cast<int>(in_pApp->normalPort), false);
    setRemoteAddr(in_pApp->tandrelRemoteAddr, static_cast<int>(in_pApp->normalPort), false);
    setLocalAddr(in_pApp->tandrelLocalAddr, static_cast<int>(in_pApp->priorityPort), true);
    setRemoteAddr(in_pApp->tandrelRemoteAddr, static_cast<int>(in_pApp->priorityPort), true);
    setHeartBeatTimeout(static_cast<int>(in_pApp->heartbeatTimeout));
    return true;
}

// Opens one socket, bound to its local and remote addresses and listening. The texts are parsed
// again because fillAddress may have left a zero address. Any failure logs the step and errno to
// both logs and leaves the set without a socket.
bool TandrelHandler::startHandler(bool in_bPriority) {
    SocketSet& s = set(in_bPriority);
    // A failing step is an error line too, with the socket, its addresses
    // and the system's reason: the start-up fails on it and says why.
    auto fail = [&](const char* in_szStep) {
        // errno is saved first, because the logging calls may change it.
        const int iErrno = errno;
        for (logLocalType_u type : {logTypeTandrel, logTypeError})
            PLOG(type, 0, "Failed to %s socket (%s) Local:%s:%d Remote:%s:%d (errno:%d:%s)\n", in_szStep,
                 in_bPriority ? "P" : "N", s.localText, s.localPort, s.remoteText, s.remotePort, iErrno,
                 std::strerror(iErrno));
        s.socket.reset();
        return false;
    };
    in_addr local{}, remote{};
    if (inet_pton(AF_INET, s.localText, &local) != 1) {
        for (logLocalType_u type : {logTypeTandrel, logTypeError}) PLOG(type, 0, "Invalid local IP address:%s\n", s.localText);
        return false;
    }
    if (inet_pton(AF_INET, s.remoteText, &remote) != 1) {
        for (logLocalType_u type : {logTypeTandrel, logTypeError}) PLOG(type, 0, "Invalid remote IP address:%s\n", s.remoteText);
        return false;
    }
    // A test factory, when one is set, takes the place of the backend's socket.
    s.socket = m_socketFactory ? m_socketFactory(in_bPriority) : makeTandrelSocket(m_backend);
    if (!s.socket || !s.socket->create()) return fail("create");
    s.local.sin_family = AF_INET;
    s.local.sin_addr = local;
    s.local.sin_port = htons(static_cast<uint16_t>(s.localPort));
    s.socket->setNoDelay();
    s.remote.sin_family = AF_INET;
    s.remote.sin_addr = remote;
    s.remote.sin_port = htons(static_cast<uint16_t>(s.remotePort));
    if (!s.socket->bind(s.local, s.remote)) return fail("bind");
    PLOG(logTypeTandrel, 0, "Socket Bound\n");
    if (!s.socket->listen(BACKLOG)) return fail("listen to");
    PLOG(logTypeTandrel, 0, "Socket ready\n");
    PLOG(logTypeVerbose, 4, "TDL:(%s) Local:%s:%d Remote:%s:%d\n", in_bPriority ? "P" : "N", s.localText, s.localPort,
         s.remoteText, s.remotePort);
    return true;
}

bool TandrelHandler::start() {
    // Calling start() again while running does nothing. A failure on either socket closes both, so
    // no half-started transport stays open.
    if (m_bRunning.load()) return true;
    if (!startHandler(true) || !startHandler(false)) {
        closeSockets();
        return false;
    }
    {
        // The numbering restarts at zero for each start, before any thread can send or count.
        std::lock_guard<std::mutex> l(m_sequenceMutex);
        m_uiSeqOut = 0;
        m_uiSeqExpected = 0;
    }
    PLOG(logTypeTandrel, 0, "Starting Tandrel\n");
    PLOG(logTypeVerbose, 4, "TDL:Version:%d\n", TANDREL_VERSION);
    PLOG(logTypeVerbose, 5, "TDL:HeartBeat timeout:%ds\n", m_iHeartBeatTimeout);
    m_bStopping = false;
    // Set before the threads start, because their loops end as soon as it is false and
    // transmitRecord refuses to send without it.
    m_bRunning = true;
    bool bOk = true;
    if (!CreateThread(1)) {
        PLOG(logTypeTandrel, 0, "Failed to start Priority RX thread\n");
        bOk = false;
    }
    if (!CreateThread(2)) {
        PLOG(logTypeTandrel, 0, "Failed to start Regular RX thread\n");
        bOk = false;
    }
    if (!CreateThread(3)) {
        PLOG(logTypeTandrel, 0, "Failed to start Heartbeat thread\n");
        bOk = false;
    }
    // A thread that failed to start makes start() return false, and no restart is sent.
    if (!bOk) return false;
    // The gateway gets a second to be ready for the restart.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The restart names no call; transmitRecord zeroes its span, channel and group itself.
    t_tandrel_short r{};
    r.event_id = TANDREL_SYSTEM_RESTART;
    transmit(&r);
    return true;
}

void TandrelHandler::stop() {
    // The exchange makes every call after the first return at once, so stop from several places
    // runs once.
    if (m_bStopping.exchange(true)) return;
    if (m_bRunning.load()) {
        // The gateway is told of the stop with a restart, sent while sends are still allowed.
        t_tandrel_short r{};
        r.event_id = TANDREL_SYSTEM_RESTART;
        transmit(&r);
    }
    m_bRunning = false;
    m_heartBeatCond.notify_all();
    if (t_pOwnThread == this) return;  // the destructor joins and closes
    JoinThread();
    closeSockets();
}

void TandrelHandler::closeSockets() {
    // Takes the sequence lock, then the priority lock, the same order the restart send uses, so no
    // send is still using a socket while it is closed.
    std::lock_guard<std::mutex> lSequence(m_sequenceMutex);
    std::lock_guard<std::mutex> lPriority(m_priorityMutex);
    for (SocketSet* s : {&m_normal, &m_priority}) {
        if (s->socket) s->socket->close();
        s->socket.reset();
    }
}

bool TandrelHandler::transmit(t_tandrel_short* io_pRecord) {
    // The short layout is the first 27 bytes of the call-start one.
    return transmitRecord(reinterpret_cast<uint8_t*>(io_pRecord));
}

bool TandrelHandler::transmit(t_tandrel_callstart* io_pRecord) {
    return transmitRecord(reinterpret_cast<uint8_t*>(io_pRecord));
}

namespace {
// One record on in_pSocket (none: not connected), with the send's errno.
ssize_t sendOn(TandrelSocket* in_pSocket, const uint8_t* in_pRecord, size_t in_uiLength, int& out_iErrno) {
    // With no socket, the failure is reported as ENOTCONN.
    if (in_pSocket == nullptr) {
        out_iErrno = ENOTCONN;
        return -1;
    }
    const ssize_t n = in_pSocket->send(in_pRecord, in_uiLength);
    // errno is read right after the send, before any logging can overwrite it.
    out_iErrno = errno;
    return n;
}
} // namespace

// Sends a record in place, so the caller's record holds wire numbering afterwards. Returns true
// only when the whole record went out.
bool TandrelHandler::transmitRecord(uint8_t* io_pRecord) {
    t_tandrel_short* r = reinterpret_cast<t_tandrel_short*>(io_pRecord);
    const uint32_t uiId = r->event_id;
    const bool bPriority = tandrelIsPriority(uiId);
    if (!m_bRunning.load()) {
        PLOG(logTypeError, 0, "Tandrel not running, discarding msg\n");
        return false;
    }
    // The version is stamped here on every record, so callers need not set it.
    r->version = TANDREL_VERSION;
    size_t uiLength = TANDREL_SHORT_LEN;
    if (tandrelIsCallStartLayout(uiId)) {
        // Example: custom length 10 gives 184 bytes; more than 900 gives 0 and the record is
        // dropped.
        uiLength = tandrelWireLength(*reinterpret_cast<t_tandrel_callstart*>(io_pRecord));
        if (uiLength == 0) {
            PLOG(logTypeError, 0, "Custom data too long (%d), discarding msg\n",
                 reinterpret_cast<t_tandrel_callstart*>(io_pRecord)->custom_length);
            return false;
        }
    }
    if (uiId == TANDREL_SYSTEM_RESTART) {
        // The grace gives the gateway time to answer before heartbeats are missed; m_restartSent
        // and the flag let the heartbeat thread send the restart again if no ack comes.
        resetHeartBeat(RESTART_GRACE);
        {
            std::lock_guard<std::mutex> l(m_heartBeatMutex);
            m_restartSent = std::chrono::steady_clock::now();
        }
        m_bRestartUnanswered = true;
        r->span = r->channel = 0;
        r->trunk_group = 0;
    } else if (uiId == TANDREL_SYSTEM_RESTART_ACK) {
        resetHeartBeat(RESTART_GRACE);
        r->span = r->channel = 0;
        r->trunk_group = 0;
    } else {
        // Daemon numbering becomes wire numbering. Example: span 1, channel 5, group 3 go out as
        // 0, 4 and 2.
        r->span = static_cast<uint8_t>(r->span - 1);
        r->channel = static_cast<uint8_t>(r->channel - 1);
        r->trunk_group = r->trunk_group - 1;
    }
    ssize_t n = -1;
    int iErrno = 0;
    if (uiId == TANDREL_SYSTEM_RESTART) {
        r->seq_out = 0;
        r->seq_in = 0;
        // The numbering both ways starts over with the restart, and the
        // gateway's count of the daemon's records with its arrival: no
        // record numbered from the reset may leave before it, nor a gateway
        // record be counted from the reset before it left.  So the restart
        // goes out under the numbering lock (a send does not wait for the
        // gateway's answer), and the numbering is reset, still under it,
        // once the restart went: one that could not be sent leaves the
        // numbering as the gateway knows it.
        std::lock_guard<std::mutex> lSequence(m_sequenceMutex);
        {
            std::lock_guard<std::mutex> lPriority(m_priorityMutex);
            n = sendOn(m_priority.socket.get(), io_pRecord, uiLength, iErrno);
        }
        if (n == static_cast<ssize_t>(uiLength)) {
            m_uiSeqOut = 0;
            m_uiSeqExpected = 0;
        }
    } else if (bPriority) {
        // The heartbeat is not numbered: the priority socket has no sequence.
        r->seq_out = 0;
        r->seq_in = 0;
        std::lock_guard<std::mutex> l(m_priorityMutex);
        n = sendOn(m_priority.socket.get(), io_pRecord, uiLength, iErrno);
    } else {
        std::lock_guard<std::mutex> l(m_sequenceMutex);
        // A RESTART_ACK starts the numbering over, so it goes out with seq_out 1 and seq_in 0.
        if (uiId == TANDREL_SYSTEM_RESTART_ACK) {
            m_uiSeqOut = 0;
            m_uiSeqExpected = 0;
        }
        // The pre-increment makes the first record after a reset carry 1; seq_in tells the gateway
        // the next number expected from it.
        r->seq_out = ++m_uiSeqOut;
        r->seq_in = m_uiSeqExpected;
        n = sendOn(m_normal.socket.get(), io_pRecord, uiLength, iErrno);
    }
    // Heartbeats are not logged. The tandrel line shows wire numbers; the debug line adds one back
    // to span and channel.
    if (uiId != TANDREL_HEARTBEAT) {
        PLOG(logTypeTandrel, 0, "TX (%s) [s:%d, c:%d, g:%d, sid:%d flags:%x] \n", tandrelEventName(uiId), r->span,
             r->channel, static_cast<int>(r->trunk_group), r->setup_id, r->flags);
        PLOG(logTypeDebug, 0, "Tx VGW (%s) [s:%d, c:%d, g:%d, sid:%d flags:%x] \n", tandrelEventName(uiId),
             r->span + 1, r->channel + 1, static_cast<int>(r->trunk_group), r->setup_id, r->flags);
    }
    // A short send counts as a failure just like an error.
    if (n == static_cast<ssize_t>(uiLength)) return true;
    PLOG(logTypeTandrel, 0, "Transmission failed (errno:%d:%s)\n", iErrno, std::strerror(iErrno));
    PLOG(logTypeError, 0, "Transmission failed (errno:%d:%s)\n", iErrno, std::strerror(iErrno));
    return false;
}

// Records the gateway's number and returns, through out_uiExpected, the number that was expected
// before it. Example: expected 5 and 5 arrives gives true and then 6; 8 arrives gives false and
// then 9; 0 always gives true and then 1.
bool TandrelHandler::countReceived(uint32_t in_uiSeq, uint32_t& out_uiExpected) {
    std::lock_guard<std::mutex> l(m_sequenceMutex);
    out_uiExpected = m_uiSeqExpected;
    // 0 starts the gateway's count over; a number out of order is taken as
    // the gateway's count from then on.
    m_uiSeqExpected = in_uiSeq + 1;
    return in_uiSeq == 0 || in_uiSeq == out_uiExpected;
}

void TandrelHandler::resetHeartBeat(int in_iGrace) {
    std::lock_guard<std::mutex> l(m_heartBeatMutex);
    m_iHeartBeatMisses = 0;
    m_lastHeartBeat = std::chrono::steady_clock::now();
    m_lastHeartBeatWall = std::chrono::system_clock::now();
    // A grace of 0 keeps the current grace, so a received heartbeat does not cut short a restart's
    // grace.
    if (in_iGrace > 0) m_lGrace = in_iGrace;
}

int TandrelHandler::threadFunction(void* in_pType) {
    // The thread type travels in the pointer: 1 priority receive, 2 normal receive, 3 heartbeat;
    // any other value ends the thread at once.
    const intptr_t iType = reinterpret_cast<intptr_t>(in_pType);
    if (iType < 1 || iType > 3) return 1;
    // Marks this thread as the transport's own, so stop() called from it does not wait for itself.
    t_pOwnThread = this;
    if (iType == 3) return tandrelHeartBeatThread();
    return tandrelSocketListenerThread(iType == 1);
}

void TandrelHandler::error(int in_iCode) {
    if (m_pListener) m_pListener->OnTandrelError(in_iCode);
}

int TandrelHandler::tandrelSocketListenerThread(bool in_bPriority) {
    SocketSet& s = set(in_bPriority);
    PLOG(logTypeTandrel, 0, "Listening %s:%d (%s)\n", s.localText, s.localPort, in_bPriority ? "P" : "R");
    // One buffer for the thread's whole life, sized for the largest record.
    uint8_t* pBuffer = static_cast<uint8_t*>(std::malloc(TANDREL_MAX_LEN));
    if (pBuffer == nullptr) {
        PLOG(logTypeError, 0, "NO MEM (%s)\n", "tandrelSocketListenerThread");
        std::fprintf(stderr, "No mem (%s)\n", "tandrelSocketListenerThread");
        return 1;
    }
    // The pointer is taken once; the socket has to outlive this loop.
    TandrelSocket* pSocket = s.socket.get();
    while (m_bRunning.load() && pSocket != nullptr) {
        // The timeout makes the loop check m_bRunning again at least every RECEIVE_WAIT_MS, even
        // when nothing arrives.
        const int iWait = pSocket->waitReadable(RECEIVE_WAIT_MS);
        if (iWait == 0) continue;
        if (iWait < 0) {
            // Interrupted or not-ready waits retry; any other failure is reported as
            // TANDREL_ERR_SOCKET and ends this thread.
            if (errno == EINTR || errno == EAGAIN) continue;
            const int e = errno;
            PLOG(logTypeError, 0, "Failed to select Tandrel socket (errno:%d:%s)\n", e, std::strerror(e));
            PLOG(logTypeTandrel, 0, "Failed to select Tandrel socket (errno:%d:%s)\n", e, std::strerror(e));
            error(TANDREL_ERR_SOCKET);
            break;
        }
        // Zeroed before each receive, so a short message reads as a zero-filled buffer, as
        // tandrelCheckMessage expects, and no bytes stay from the previous record.
        std::memset(pBuffer, 0, TANDREL_MAX_LEN);
        sockaddr_in from{};
        const ssize_t n = pSocket->receive(pBuffer, TANDREL_MAX_LEN, from);
        // Woken by a transport notification and no record behind it.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // An empty or failed read is logged, and the loop goes on waiting.
        if (n <= 0) {
            const int e = errno;
            PLOG(logTypeError, 0, "Failed to read Tandrel socket (errno:%d:%s)\n", e, std::strerror(e));
            PLOG(logTypeTandrel, 0, "Failed to read Tandrel socket (errno:%d:%s)\n", e, std::strerror(e));
            continue;
        }
        processReceived(pBuffer, static_cast<size_t>(n), from, in_bPriority);
    }
    std::free(pBuffer);
    PLOG(logTypeTandrel, 0, "Exiting\n");
    PLOG(logTypeError, 0, "Tandrel RX thread exiting\n");
    return 0;
}

void TandrelHandler::processReceived(uint8_t* io_pBuffer, size_t in_uiLength, const sockaddr_in& in_from,
                                     bool in_bPriority) {
    const SocketSet& s = set(in_bPriority);
    // Only the configured remote address and port of this socket are accepted; anything else is
    // dropped without an error callback.
    if (in_from.sin_addr.s_addr != s.remote.sin_addr.s_addr || in_from.sin_port != s.remote.sin_port) {
        char sz[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &in_from.sin_addr, sz, sizeof sz);
        PLOG(logTypeTandrel, 0, "Record from unexpected address %s:%d refused\n", sz, ntohs(in_from.sin_port));
        PLOG(logTypeError, 0, "Record from unexpected address %s:%d refused\n", sz, ntohs(in_from.sin_port));
        return;
    }
    // Past the buffer nothing was kept: the bytes held are at most its size.
    const size_t uiHeld = in_uiLength < static_cast<size_t>(TANDREL_MAX_LEN) ? in_uiLength : static_cast<size_t>(TANDREL_MAX_LEN);
    // The checks run in a fixed order: version, then length, then custom data. Only a CALL_START
    // with bad custom data goes on past the switch.
    switch (tandrelCheckMessage(io_pBuffer, in_uiLength)) {
    case TANDREL_OK:
        break;
    case TANDREL_BAD_VERSION: {
        uint16_t us = 0;
        // The version is shown as received; a one-byte message shows its missing high byte as
        // zero.
        std::memcpy(&us, io_pBuffer, uiHeld < sizeof us ? uiHeld : sizeof us);
        PLOG(logTypeTandrel, 0, "Invalid tandrel version %d, expecting %d\n", us, TANDREL_VERSION);
        error(TANDREL_ERR_VERSION);
        return;
    }
    case TANDREL_BAD_LENGTH:
        PLOG(logTypeTandrel, 0, "Corrupted message received (len:%d) (%d|%d)\n", static_cast<int>(in_uiLength),
             TANDREL_SHORT_LEN, TANDREL_MAX_LEN);
        PLOG(logTypeError, 0, "Corrupted message received (len:%d) (%d|%d)\n", static_cast<int>(in_uiLength),
             TANDREL_SHORT_LEN, TANDREL_MAX_LEN);
        error(TANDREL_ERR_CORRUPT);
        return;
    case TANDREL_BAD_CUSTOM: {
        const t_tandrel_callstart* r = reinterpret_cast<const t_tandrel_callstart*>(io_pBuffer);
        PLOG(logTypeTandrel, 0, "Corrupted message received (len:%d) (custom length:%d)\n",
             static_cast<int>(in_uiLength), r->custom_length);
        PLOG(logTypeError, 0, "Corrupted message received (len:%d) (custom length:%d)\n",
             static_cast<int>(in_uiLength), r->custom_length);
        error(TANDREL_ERR_CORRUPT);
        // A CALL_START is still answered: its setup id (inside the short
        // part, which arrived whole) lets call control refuse it, so the
        // gateway does not wait for ever.  Nothing past the short part is
        // trusted.
        if (r->event_id != TANDREL_CALL_START) return;
        t_tandrel_callstart* pStart = reinterpret_cast<t_tandrel_callstart*>(io_pBuffer);
        // Everything past the short part is zeroed, and the unreadable mark tells call control to
        // refuse the call.
        std::memset(io_pBuffer + TANDREL_SHORT_LEN, 0, TANDREL_MAX_LEN - TANDREL_SHORT_LEN);
        pStart->custom_length = TANDREL_CUSTOM_UNREADABLE;
        break;
    }
    }
    t_tandrel_callstart* r = reinterpret_cast<t_tandrel_callstart*>(io_pBuffer);
    if (r->event_id != TANDREL_HEARTBEAT) {
        PLOG(logTypeTandrel, 0, "RX (%s) [s:%d, c:%d, g:%d, sid:%d flags:%x] \n", tandrelEventName(r->event_id),
             r->span, r->channel, static_cast<int>(r->trunk_group), r->setup_id, r->flags);
        PLOG(logTypeDebug, 0, "Rx VGW (%s) [s:%d, c:%d, g:%d, sid:%d flags:%x] \n", tandrelEventName(r->event_id),
             r->span, r->channel, static_cast<int>(r->trunk_group), r->setup_id, r->flags);
    }
    // Priority records take no part in the sequence numbering.
    if (in_bPriority) {
        receiveVgwEventPriority(r);
        return;
    }
    uint32_t uiExpected = 0;
    // A record out of order is reported but still delivered, and the count carries on from its
    // number.
    if (!countReceived(r->seq_out, uiExpected)) {
        PLOG(logTypeTandrel, 0, "Invalid sequence number Expect:%i Rx:%i\n", static_cast<int>(uiExpected),
             static_cast<int>(r->seq_out));
        error(TANDREL_ERR_SEQUENCE);
    }
    receiveVgwEvent(r);
}

void TandrelHandler::receiveVgwEventPriority(t_tandrel_callstart* in_pRecord) {
    if (in_pRecord->event_id == TANDREL_HEARTBEAT) {
        // A heartbeat only pushes the deadline back; it does not reach the listener.
        resetHeartBeat(0);
        return;
    }
    PLOG(logTypeTandrel, 0, "RX (P) %s [s:%d, c:%d, g:%d, sid:%d flags:%x] \n", tandrelEventName(in_pRecord->event_id),
         in_pRecord->span, in_pRecord->channel, static_cast<int>(in_pRecord->trunk_group), in_pRecord->setup_id,
         in_pRecord->flags);
    if (in_pRecord->event_id != TANDREL_SYSTEM_RESTART) {
        // Only the restart belongs here: anything else is refused rather
        // than handed on in wire numbering.
        PLOG(logTypeError, 0, "Error: Unhandled tandrel priority event (id:%d)\n", static_cast<int>(in_pRecord->event_id));
        // A gateway waits for the answer to its CALL_START: it gets the
        // refusal a CALL_START that cannot be served gets on the normal
        // socket (call control's CALL_START_NACK).
        if (in_pRecord->event_id == TANDREL_CALL_START) {
            // This skips the sequence count, and receiveVgwEvent converts only its trunk group
            // before handing it on.
            in_pRecord->custom_length = TANDREL_CUSTOM_UNREADABLE;
            receiveVgwEvent(in_pRecord);
        }
        return;
    }
    // The restart is handed on with its numbering as sent: no field is converted.
    if (m_pListener) m_pListener->OnTandrelMessage(in_pRecord);
}

// Runs after the conversion to 1-based numbering. Since the fields are 8-bit, a wire span of 255
// wraps to 0 and is refused, like any value past the tables. The log shows the values converted
// back to the gateway's numbering.
bool TandrelHandler::checkReceivedRanges(const t_tandrel_callstart* in_pRecord) {
    const uint32_t uiId = in_pRecord->event_id;
    // Records that name their call by setup id need no channel: call control
    // looks for the queued call first and checks the channel itself.
    const bool bChannel = uiId != TANDREL_CALL_START && uiId != TANDREL_SYSTEM_RESTART_ACK &&
                          !((uiId == TANDREL_CALL_START_NACK || uiId == TANDREL_CALL_START_NACK_ACK ||
                             uiId == TANDREL_CALL_STOPPED) &&
                            in_pRecord->setup_id != 0);
    bool bOk = true;
    // Only CALL_START needs a trunk group from 1 to App::MAX_GROUPS.
    if (uiId == TANDREL_CALL_START && (in_pRecord->trunk_group < 1 || in_pRecord->trunk_group > App::MAX_GROUPS))
        bOk = false;
    if (bChannel && (in_pRecord->span < 1 || in_pRecord->span > App::MAX_SPANS || in_pRecord->channel < 1 ||
                     in_pRecord->channel > Span::MAX_CHAN))
        bOk = false;
    if (!bOk) {
        // Values as the gateway sent them (0-based).
        const int iSpan = bChannel ? static_cast<uint8_t>(in_pRecord->span - 1) : in_pRecord->span;
        const int iChan = bChannel ? static_cast<uint8_t>(in_pRecord->channel - 1) : in_pRecord->channel;
        const uint32_t uiGroup = uiId == TANDREL_SYSTEM_RESTART_ACK ? in_pRecord->trunk_group : in_pRecord->trunk_group - 1;
        PLOG(logTypeTandrel, 0, "Invalid span/chan/group in %s [s:%d, c:%d, g:%u, sid:%d] - refused\n",
             tandrelEventName(uiId), iSpan, iChan, uiGroup, in_pRecord->setup_id);
        PLOG(logTypeError, 0, "Invalid span/chan/group in %s [s:%d, c:%d, g:%u, sid:%d] - refused\n",
             tandrelEventName(uiId), iSpan, iChan, uiGroup, in_pRecord->setup_id);
    }
    return bOk;
}

void TandrelHandler::receiveVgwEvent(t_tandrel_callstart* in_pRecord) {
    // Each record has only the fields that name its call converted to 1-based numbering.
    switch (in_pRecord->event_id) {
    case TANDREL_CALL_PROGRESS:
    case TANDREL_CALL_START_ACK:
    case TANDREL_CALL_ANSWERED:
    case TANDREL_CALL_STOPPED:
    case TANDREL_CALL_STOPPED_ACK:
    case TANDREL_EVENT_DIGIT_IN:
        ++in_pRecord->span;
        ++in_pRecord->channel;
        ++in_pRecord->trunk_group;
        break;
    case TANDREL_SYSTEM_RESTART_ACK:
        // The ack stops the heartbeat thread from sending the restart again.
        m_bRestartUnanswered = false;
        ++in_pRecord->trunk_group;
        break;
    case TANDREL_CALL_START:
        ++in_pRecord->trunk_group;
        break;
    case TANDREL_CALL_START_NACK:
    case TANDREL_CALL_START_NACK_ACK:
        ++in_pRecord->trunk_group;
        // A refusal that names its call by setup id keeps span and channel as sent, and they are
        // not range-checked.
        if (in_pRecord->setup_id == 0) {
            ++in_pRecord->span;
            ++in_pRecord->channel;
        }
        break;
    default:
        // Any other id is dropped here, including HEARTBEAT and SYSTEM_RESTART when they arrive on
        // the normal socket.
        PLOG(logTypeError, 0, "Error: Unhandled tandrel event (id:%d)\n", static_cast<int>(in_pRecord->event_id));
        return;
    }
    // A CALL_START naming no trunk group of the table is still handed on:
    // call control finds no such group and refuses it with a
    // CALL_START_NACK, which the gateway waits for.
    if (!checkReceivedRanges(in_pRecord) && in_pRecord->event_id != TANDREL_CALL_START) return;
    if (m_pListener) m_pListener->OnTandrelMessage(in_pRecord);
}

int TandrelHandler::tandrelHeartBeatThread() {
    // The deadline allows the timeout plus 4 units. Example: timeout 5 and grace 0 give 9 units
    // after the last heartbeat received; a grace adds its own units on top.
    const long lLimit = m_iHeartBeatTimeout + 4;
    resetHeartBeat(0);
    PLOG(logTypeTandrel, 0, "HeartBeat Started\n");
    // The mutex is held except around transmit and error. A restart send takes this mutex in
    // resetHeartBeat and would block if the thread still held it.
    std::unique_lock<std::mutex> lock(m_heartBeatMutex);
    while (m_bRunning.load()) {
        lock.unlock();
        t_tandrel_short hb{};
        hb.event_id = TANDREL_HEARTBEAT;
        transmit(&hb);
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = m_lastHeartBeat + m_heartBeatUnit * (m_lGrace + lLimit);
        if (now > deadline) {
            char szNow[40], szLast[40];
            timeText(std::chrono::system_clock::now(), szNow, sizeof szNow);
            timeText(m_lastHeartBeatWall, szLast, sizeof szLast);
            PLOG(logTypeTandrel, 0, "HeartBeat timeout (current:%s last:%s grace:%d)\n", szNow, szLast,
                 static_cast<int>(m_lGrace));
            PLOG(logTypeError, 0, "HeartBeat timeout (current:%s last:%s grace:%d)\n", szNow, szLast,
                 static_cast<int>(m_lGrace));
            // The third missed deadline in a row (count 2 before the increment) reports the
            // gateway as dead and starts the count again.
            const int iBefore = m_iHeartBeatMisses.fetch_add(1);
            // The deadline counts again from now, so the next miss is counted only a full period
            // later.
            m_lastHeartBeat = now;
            m_lastHeartBeatWall = std::chrono::system_clock::now();
            if (iBefore >= 2) {
                PLOG(logTypeError, 0, "Assuming application is dead\n");
                m_iHeartBeatMisses = 0;
                lock.unlock();
                error(TANDREL_ERR_DEAD);
                lock.lock();
            }
        }
        // The restart is sent again every RESTART_RESEND_UNITS units until a RESTART_ACK clears
        // the flag; each send stamps m_restartSent anew.
        if (m_bRestartUnanswered.load() && now - m_restartSent >= m_heartBeatUnit * RESTART_RESEND_UNITS) {
            // A daemon that is never acknowledged never takes a call: the
            // answer may have been lost (a gateway still on the association
            // of a crashed daemon), so the restart goes out again.
            lock.unlock();
            PLOG(logTypeTandrel, 0, "SYSTEM_RESTART not acknowledged, sending it again\n");
            PLOG(logTypeError, 0, "SYSTEM_RESTART not acknowledged, sending it again\n");
            t_tandrel_short restart{};
            restart.event_id = TANDREL_SYSTEM_RESTART;
            transmit(&restart);
            lock.lock();
        }
        // Each pass waits two units, so the grace shrinks by two per pass and never drops below
        // zero.
        if (m_lGrace > 0) m_lGrace -= 2;
        if (m_lGrace < 0) m_lGrace = 0;
        // Waits two units between heartbeats. The predicate lets the notify from stop() or the
        // destructor end the wait early, and ignores spurious wakeups.
        m_heartBeatCond.wait_for(lock, m_heartBeatUnit * 2, [this] { return !m_bRunning.load(); });
    }
    lock.unlock();
    PLOG(logTypeTandrel, 0, "HeartBeat Exiting\n");
    return 0;
}
