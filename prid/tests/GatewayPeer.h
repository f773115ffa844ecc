// A media gateway for the tests: the two SCTP sockets of the tandrel link
// seen from the gateway's side (same transport as the daemon's), with a
// script interface: send records (numbered by the peer or with any field
// forced), send raw bytes, send heartbeats on its own, and wait for what
// the daemon sent.
#ifndef PRID_TESTS_GATEWAYPEER_H
#define PRID_TESTS_GATEWAYPEER_H

#include "Tandrel.h"
#include "TandrelSocket.h"
#include "../demo/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PridTest {

using PridNet::enterPrivateNetwork;

// The bytes of one message from the daemon; priority tells which socket it came on. Messages
// queued by receiveLoop are always TANDREL_MAX_LEN bytes, zero past what arrived, and record()
// reads them through the call-start layout whatever the event id.
struct PeerMessage {
    bool priority;
    std::vector<uint8_t> bytes;
    const t_tandrel_callstart& record() const { return *reinterpret_cast<const t_tandrel_callstart*>(bytes.data()); }
};

class GatewayPeer {
public:
    // Each socket binds and targets the same port at both addresses: by default 53000 for the
    // normal socket (index 0 in the arrays) and 53001 for the priority one (index 1).
    GatewayPeer(const char* in_szLocal = "127.0.0.65", const char* in_szRemote = "127.0.0.66", int in_iNormalPort = 53000,
                int in_iPriorityPort = 53001)
        : m_strLocal(in_szLocal), m_strRemote(in_szRemote), m_iNormalPort(in_iNormalPort),
          m_iPriorityPort(in_iPriorityPort), m_bRun(false), m_uiSeqOut(0), m_uiSeqExpected(0), m_iHeartBeatMs(0) {}
    ~GatewayPeer() { stop(); }

    // The threads start only once both sockets listen. When a socket cannot be made, start returns
    // false and no thread runs.
    bool start() {
        for (int i = 0; i < 2; ++i) {
            const bool bPriority = i == 1;
            const int iPort = bPriority ? m_iPriorityPort : m_iNormalPort;
            sockaddr_in local{}, remote{};
            local.sin_family = remote.sin_family = AF_INET;
            local.sin_port = remote.sin_port = htons(static_cast<uint16_t>(iPort));
            inet_pton(AF_INET, m_strLocal.c_str(), &local.sin_addr);
            inet_pton(AF_INET, m_strRemote.c_str(), &remote.sin_addr);
            std::unique_ptr<TandrelSocket> s = makeTandrelSocket();
            if (!s->create() || !s->setNoDelay() || !s->bind(local, remote) || !s->listen(10)) return false;
            m_aSockets[i] = std::move(s);
        }
        m_bRun = true;
        for (int i = 0; i < 2; ++i) m_aThreads[i] = std::thread([this, i] { receiveLoop(i == 1); });
        m_heartBeatThread = std::thread([this] { heartBeatLoop(); });
        return true;
    }
    void stop() {
        // exchange makes a second stop, or the destructor after a stop, do nothing. The receive
        // threads see m_bRun within their 20 ms wait, and the notify wakes heartBeatLoop. Sockets
        // close only after every thread is joined, so no thread reads a closed socket.
        if (!m_bRun.exchange(false)) return;
        m_cond.notify_all();
        for (auto& t : m_aThreads)
            if (t.joinable()) t.join();
        if (m_heartBeatThread.joinable()) m_heartBeatThread.join();
        for (auto& s : m_aSockets)
            if (s) s->close();
    }

    // HEARTBEATs every in_iMs milliseconds (0: none).
    void setHeartBeat(int in_iMs) {
        m_iHeartBeatMs = in_iMs;
        // Wakes heartBeatLoop so it reads the new period at once, rather than after the old wait
        // (up to 50 ms when it was 0).
        m_cond.notify_all();
    }

    bool sendRaw(bool in_bPriority, const void* in_pData, size_t in_uiLength) {
        // m_sendMutex keeps the script, answer and heartbeat threads from interleaving sends. The
        // send succeeds only when the whole length went out.
        std::lock_guard<std::mutex> l(m_sendMutex);
        return m_aSockets[in_bPriority ? 1 : 0]->send(in_pData, in_uiLength) == static_cast<ssize_t>(in_uiLength);
    }
    // Sends a record as a gateway does: version, and on the normal socket
    // its own sequence numbers unless in_bKeepSeq.  Span, channel and group
    // are given 0-based as on the wire.
    bool send(t_tandrel_callstart in_record, bool in_bKeepSeq = false) {
        const bool bPriority = tandrelIsPriority(in_record.event_id);
        in_record.version = TANDREL_VERSION;
        {
            std::lock_guard<std::mutex> l(m_sendMutex);
            // Priority records, and those sent with in_bKeepSeq, keep their own seq fields. Normal
            // ones are numbered from m_uiSeqOut and acknowledge the daemon's last seq_out plus
            // one. Example: after resetSequence(5), the next two normal sends carry seq_out 5 and
            // 6.
            if (!in_bKeepSeq && !bPriority) {
                in_record.seq_out = m_uiSeqOut++;
                in_record.seq_in = m_uiSeqExpected;
            }
        }
        size_t len = tandrelWireLength(in_record);
        // A record whose wire length tandrelWireLength does not give (0) goes out at the
        // call-start length.
        if (len == 0) len = TANDREL_CALLSTART_LEN;
        return sendRaw(bPriority, &in_record, len);
    }
    static t_tandrel_callstart make(uint32_t in_uiId, int in_iSpan = 0, int in_iChan = 0, uint32_t in_uiGroup = 0,
                                    int in_iSid = 0, uint8_t in_ucCause = 0) {
        // Zero-initialised, so every field not set here, digits and names included, is 0 on the
        // wire.
        t_tandrel_callstart r{};
        r.event_id = in_uiId;
        r.span = static_cast<uint8_t>(in_iSpan);
        r.channel = static_cast<uint8_t>(in_iChan);
        r.trunk_group = in_uiGroup;
        r.setup_id = static_cast<uint16_t>(in_iSid);
        // Records without the call-start layout hold cause in the short layout, written over the
        // same storage.
        if (!tandrelIsCallStartLayout(in_uiId)) reinterpret_cast<t_tandrel_short&>(r).cause = in_ucCause;
        return r;
    }
    void resetSequence(uint32_t in_uiNext) {
        std::lock_guard<std::mutex> l(m_sendMutex);
        m_uiSeqOut = in_uiNext;
    }

    // Waits for the first message not yet taken that matches, takes it.
    bool waitFor(const std::function<bool(const PeerMessage&)>& in_match, PeerMessage* out_p = nullptr,
                 int in_iMs = 5000) {
        // Scans from the oldest message, so the earliest match is taken. Each notify (a new
        // message, setHeartBeat, stop) rescans. Once the deadline passes it returns false without
        // a last scan.
        std::unique_lock<std::mutex> l(m_mutex);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            for (size_t i = 0; i < m_received.size(); ++i) {
                if (in_match(m_received[i])) {
                    if (out_p) *out_p = m_received[i];
                    m_received.erase(m_received.begin() + static_cast<long>(i));
                    return true;
                }
            }
            if (m_cond.wait_until(l, end) == std::cv_status::timeout) return false;
        }
    }
    bool waitForId(uint32_t in_uiId, PeerMessage* out_p = nullptr, int in_iMs = 5000) {
        return waitFor([in_uiId](const PeerMessage& m) { return m.record().event_id == in_uiId; }, out_p, in_iMs);
    }
    // Counts without taking, so a later waitFor still finds these messages.
    size_t count(uint32_t in_uiId) {
        std::lock_guard<std::mutex> l(m_mutex);
        size_t n = 0;
        for (const PeerMessage& m : m_received) n += m.record().event_id == in_uiId;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_received.clear();
    }
    // Takes every message received so far.
    std::vector<PeerMessage> takeAll() {
        std::lock_guard<std::mutex> l(m_mutex);
        std::vector<PeerMessage> v;
        v.swap(m_received);
        return v;
    }
    // Called on the receive thread for every message, before it is queued.
    void setOnMessage(std::function<void(const PeerMessage&)> in_f) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_onMessage = std::move(in_f);
    }

private:
    void receiveLoop(bool in_bPriority) {
        TandrelSocket* s = m_aSockets[in_bPriority ? 1 : 0].get();
        std::vector<uint8_t> buffer(TANDREL_MAX_LEN + 64);
        while (m_bRun.load()) {
            // The 20 ms wait bounds how long stop waits for this thread.
            if (s->waitReadable(20) <= 0) continue;
            // Cleared each time so a short message does not carry bytes of the one before. Only
            // the first TANDREL_MAX_LEN bytes are kept.
            std::fill(buffer.begin(), buffer.end(), 0);
            sockaddr_in from{};
            const ssize_t n = s->receive(buffer.data(), buffer.size(), from);
            if (n <= 0) continue;
            PeerMessage m{in_bPriority, std::vector<uint8_t>(buffer.begin(), buffer.begin() + TANDREL_MAX_LEN)};
            m.bytes.resize(TANDREL_MAX_LEN);
            if (!in_bPriority) {
                // Under m_sendMutex because send reads m_uiSeqExpected on other threads.
                std::lock_guard<std::mutex> l(m_sendMutex);
                m_uiSeqExpected = m.record().seq_out + 1;
            }
            std::lock_guard<std::mutex> l(m_mutex);
            // The callback runs while m_mutex is held. It must not call waitFor, count, clear,
            // takeAll or setOnMessage, since std::mutex is not recursive.
            if (m_onMessage) m_onMessage(m);
            m_received.push_back(std::move(m));
            m_cond.notify_all();
        }
    }
    // With no period set, this loop still wakes every 50 ms to see a new period or stop.
    void heartBeatLoop() {
        std::unique_lock<std::mutex> l(m_mutex);
        while (m_bRun.load()) {
            const int iMs = m_iHeartBeatMs.load();
            if (iMs > 0) {
                // Released during the send so the receive threads can queue messages meanwhile.
                l.unlock();
                send(make(TANDREL_HEARTBEAT));
                l.lock();
            }
            m_cond.wait_for(l, std::chrono::milliseconds(iMs > 0 ? iMs : 50));
        }
    }

    std::string m_strLocal, m_strRemote;
    int m_iNormalPort, m_iPriorityPort;
    std::unique_ptr<TandrelSocket> m_aSockets[2];
    std::thread m_aThreads[2];
    std::thread m_heartBeatThread;
    std::atomic<bool> m_bRun;
    std::mutex m_sendMutex;
    // Next seq_out for a normal record, guarded by m_sendMutex.
    uint32_t m_uiSeqOut;
    // The daemon's last normal seq_out plus one, guarded by m_sendMutex.
    uint32_t m_uiSeqExpected;
    std::atomic<int> m_iHeartBeatMs;
    // Guards m_received and m_onMessage. m_cond is shared by waitFor, heartBeatLoop and stop.
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<PeerMessage> m_received;
    std::function<void(const PeerMessage&)> m_onMessage;
};

} // namespace PridTest

#endif
