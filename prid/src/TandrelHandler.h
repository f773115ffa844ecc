// The gateway transport: two SCTP sockets to the media gateway (the normal
// one for call records with sequence numbers, the priority one for
// SYSTEM_RESTART and HEARTBEAT), a receive thread for each and a heartbeat
// thread.  On sending it stamps version and sequence numbers and converts
// span, channel and trunk group to the wire's 0-based numbering; on receipt
// it checks source, version, length, layout and sequence, converts back and
// hands each record to its listener.
#ifndef PRID_TANDRELHANDLER_H
#define PRID_TANDRELHANDLER_H

#include "KPriDThread.h"
#include "Tandrel.h"
#include "TandrelSocket.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class App;

class TandrelHandler : public KPriDThread {
public:
    // A receive thread waits for a record at most RECEIVE_WAIT_MS at a
    // time, so that stop() (which joins it) returns soon after.
    enum { BACKLOG = 100, RECEIVE_WAIT_MS = 100, RESTART_GRACE = 8 };
    // A SYSTEM_RESTART the gateway has not acknowledged is sent again after
    // this many heartbeat units (seconds), for as long as it stays
    // unanswered.
    enum { RESTART_RESEND_UNITS = 8 };
    enum tandrelError_u {
        TANDREL_ERR_DEAD = 1,
        TANDREL_ERR_CORRUPT = 2,
        TANDREL_ERR_VERSION = 3,
        TANDREL_ERR_SEQUENCE = 4,
        TANDREL_ERR_SOCKET = 5
    };

    TandrelHandler();
    ~TandrelHandler() override;

    void setLocalAddr(const char* in_szAddress, int in_iPort, bool in_bPriority);
    void setRemoteAddr(const char* in_szAddress, int in_iPort, bool in_bPriority);
    void setHeartBeatTimeout(int in_iSeconds) { m_iHeartBeatTimeout = in_iSeconds; }
    void SetTandrelListener(TandrelListener* in_p) { m_pListener = in_p; }
    bool init(App* in_pApp);
    bool start();
    // Sends SYSTEM_RESTART, stops the threads and closes the sockets; safe
    // to repeat and to call from the transport's own threads (which then
    // only end; the sockets close when the last thread has gone).
    void stop();
    bool isRunning() const { return m_bRunning.load(); }

    bool transmit(t_tandrel_callstart* io_pRecord);
    bool transmit(t_tandrel_short* io_pRecord);

    int threadFunction(void* in_pType) override;

    // One received message of in_uiLength bytes (the buffer holds at least
    // TANDREL_MAX_LEN bytes), from in_from, through every receive check to
    // the listener.  Used by the receive threads; tests and the fuzz target
    // call it directly.
    void processReceived(uint8_t* io_pBuffer, size_t in_uiLength, const sockaddr_in& in_from, bool in_bPriority);

    // The heartbeat's time unit: a second by default (period 2 units,
    // limit timeout + 4 units, grace in units).  Tests shorten it.
    void setHeartBeatUnit(std::chrono::milliseconds in_unit) { m_heartBeatUnit = in_unit; }
    // The socket back end for both sockets (default: chosen by the kernel).
    void setBackend(tandrelBackend_u in_backend) { m_backend = in_backend; }
    // Where the sockets come from instead of the back end (tests: a gateway
    // in the same process); given whether the socket is the priority one.
    // Set it before start.
    typedef std::function<std::unique_ptr<TandrelSocket>(bool in_bPriority)> SocketFactory;
    void setSocketFactory(SocketFactory in_factory) { m_socketFactory = std::move(in_factory); }
    uint32_t getSendingCounter() const {
        std::lock_guard<std::mutex> l(m_sequenceMutex);
        return m_uiSeqOut;
    }
    uint32_t getExpectedNumber() const {
        std::lock_guard<std::mutex> l(m_sequenceMutex);
        return m_uiSeqExpected;
    }
    int getHeartBeatMisses() const { return m_iHeartBeatMisses.load(); }
    const sockaddr_in& remoteAddress(bool in_bPriority) const { return set(in_bPriority).remote; }

private:
    struct SocketSet {
        sockaddr_in local{};
        sockaddr_in remote{};
        char localText[16] = {0};
        int localPort = 0;
        char remoteText[16] = {0};
        int remotePort = 0;
        std::unique_ptr<TandrelSocket> socket;
    };

    SocketSet& set(bool in_bPriority) { return in_bPriority ? m_priority : m_normal; }
    const SocketSet& set(bool in_bPriority) const { return in_bPriority ? m_priority : m_normal; }
    bool startHandler(bool in_bPriority);
    bool transmitRecord(uint8_t* io_pRecord);
    // Counts a gateway record on the normal socket; false when its number
    // was not the one expected (out_uiExpected).
    bool countReceived(uint32_t in_uiSeq, uint32_t& out_uiExpected);
    void resetHeartBeat(int in_iGrace);
    int tandrelSocketListenerThread(bool in_bPriority);
    void receiveVgwEventPriority(t_tandrel_callstart* in_pRecord);
    void receiveVgwEvent(t_tandrel_callstart* in_pRecord);
    bool checkReceivedRanges(const t_tandrel_callstart* in_pRecord);
    int tandrelHeartBeatThread();
    void closeSockets();
    void error(int in_iCode);

    SocketSet m_normal;
    SocketSet m_priority;
    // The numbering of the normal socket, both ways: the last number sent
    // and the gateway's next number.  Both under m_sequenceMutex, which is
    // also held over each send on the normal socket (numbers go out in
    // their order), over each count of a received record, and over the
    // send of a SYSTEM_RESTART on the priority socket, which resets the
    // numbering once it has gone: nothing numbered from the reset leaves
    // before the restart, and a gateway answer that arrives before the
    // send returned waits for it.  Never held while a listener runs; held
    // together with m_priorityMutex only in that order (a restart's send,
    // the sockets' close).
    uint32_t m_uiSeqOut;
    uint32_t m_uiSeqExpected;
    mutable std::mutex m_sequenceMutex;
    std::mutex m_priorityMutex;  // each send on the priority socket
    std::atomic<int> m_iHeartBeatMisses;
    std::atomic<bool> m_bRunning;
    std::atomic<bool> m_bStopping;
    int m_iHeartBeatTimeout;
    std::mutex m_heartBeatMutex;             // last heartbeat and grace
    std::condition_variable m_heartBeatCond; // wakes the heartbeat thread at stop
    std::chrono::steady_clock::time_point m_lastHeartBeat;
    std::chrono::system_clock::time_point m_lastHeartBeatWall;
    long m_lGrace;
    std::chrono::milliseconds m_heartBeatUnit;
    tandrelBackend_u m_backend;
    SocketFactory m_socketFactory;
    TandrelListener* m_pListener;
    // A SYSTEM_RESTART went out and no SYSTEM_RESTART_ACK came yet; when it
    // went (under m_heartBeatMutex).
    std::atomic<bool> m_bRestartUnanswered{false};
    std::chrono::steady_clock::time_point m_restartSent;
};

#endif
