#include "TandrelSocket.h"

#include "LogHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <usrsctp.h>

#include <telvaro/ReceiveBatch.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

const int kSctpProtocol = 132;
const int kKernelSctpNoDelay = 3;  // SCTP_NODELAY of the kernel's SCTP
const size_t kReceiveChunk = 2048;

// Lets a raw IPv4 socket of protocol 132 take only the SCTP packets for one
// local port: both gateway sockets of the process share the two addresses,
// and without it every packet of either woke the threads of both.  The
// kernel reassembles fragments before a raw socket sees them, so the SCTP
// header follows the IP header of every packet.  The port is still checked
// where the packet is read.
bool attachPortFilter(int in_iRaw, uint16_t in_usPort) {
    sock_filter aCode[] = {
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),            // X = IP header length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),             // A = SCTP destination port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, in_usPort, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),            // whole packet
        BPF_STMT(BPF_RET | BPF_K, 0),                      // dropped
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof aCode / sizeof aCode[0]), aCode};
    return ::setsockopt(in_iRaw, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) == 0;
}

// ---------------------------------------------------------------------------
// The kernel's SCTP.
class KernelTandrelSocket : public TandrelSocket {
public:
    KernelTandrelSocket() : m_iFd(-1) {}
    ~KernelTandrelSocket() override { close(); }

    bool create() override {
        m_iFd = ::socket(AF_INET, SOCK_SEQPACKET, kSctpProtocol);
        if (m_iFd < 0) return false;
        // Association changes come as notifications among the records: a
        // peer restart is handled here (see notification()).
        KernelSctpEvent ev{kKernelSctpFutureAssoc, kKernelSctpAssocChange, 1};
        if (::setsockopt(m_iFd, kSctpProtocol, kKernelSctpEventOption, &ev, sizeof ev) != 0)
            PLOG(logTypeError, 0, "SCTP association events not available (errno:%d:%s)\n", errno, std::strerror(errno));
        return true;
    }
    bool setNoDelay() override {
        int i = 1;
        return ::setsockopt(m_iFd, kSctpProtocol, kKernelSctpNoDelay, &i, sizeof i) == 0;
    }
    bool bind(const sockaddr_in& in_local, const sockaddr_in& in_remote) override {
        m_remote = in_remote;
        return ::bind(m_iFd, reinterpret_cast<const sockaddr*>(&in_local), sizeof in_local) == 0;
    }
    bool listen(int in_iBacklog) override { return ::listen(m_iFd, in_iBacklog) == 0; }
    int waitReadable(int in_iMs) override {
        pollfd p{m_iFd, POLLIN, 0};
        const int i = ::poll(&p, 1, in_iMs);
        if (i > 0 && (p.revents & (POLLERR | POLLNVAL))) {
            errno = EBADF;
            return -1;
        }
        return i > 0 ? 1 : i;
    }
    ssize_t receive(void* out_pBuffer, size_t in_uiSize, sockaddr_in& out_from) override {
        // MSG_TRUNC gives the whole length of a message longer than the
        // buffer; the rest is dropped with it.
        for (;;) {
            std::memset(&out_from, 0, sizeof out_from);
            iovec iov{out_pBuffer, in_uiSize};
            msghdr msg{};
            msg.msg_name = &out_from;
            msg.msg_namelen = sizeof out_from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(m_iFd, &msg, MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0 || !(msg.msg_flags & kKernelMsgNotification)) return n;
            // A notification, not a record: handled, then the next message
            // (EAGAIN when there is none).
            notification(static_cast<const uint8_t*>(out_pBuffer),
                         static_cast<size_t>(n) < in_uiSize ? static_cast<size_t>(n) : in_uiSize);
        }
    }
    ssize_t send(const void* in_pData, size_t in_uiLength) override {
        return ::sendto(m_iFd, in_pData, in_uiLength, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_remote),
                        sizeof m_remote);
    }
    void close() override {
        if (m_iFd >= 0) ::close(m_iFd);
        m_iFd = -1;
    }
    const char* backendName() const override { return "kernel SCTP"; }

private:
    // The kernel's SCTP interface (linux/sctp.h), which cannot be included
    // beside usrsctp's declarations of the same names.
    struct KernelSctpEvent {
        int32_t assocId;
        uint16_t type;
        uint8_t on;
    };
    struct KernelSctpAssocChange {
        uint16_t type, flags;
        uint32_t length;
        uint16_t state, error, outbound, inbound;
        int32_t assocId;
    };
    struct KernelSctpSndInfo {
        uint16_t sid, flags;
        uint32_t ppid, context;
        int32_t assocId;
    };
    static constexpr int kKernelSctpEventOption = 127;       // SCTP_EVENT
    static constexpr int32_t kKernelSctpFutureAssoc = 0;     // SCTP_FUTURE_ASSOC
    static constexpr uint16_t kKernelSctpAssocChange = 0x8001;
    static constexpr uint16_t kKernelSctpCommLost = 1, kKernelSctpRestart = 2;
    static constexpr int kKernelSctpSndInfo = 2;             // control message type
    static constexpr uint16_t kKernelSctpAbort = 4;
    static constexpr int kKernelMsgNotification = 0x8000;

    void notification(const uint8_t* in_p, size_t in_uiLength) {
        KernelSctpAssocChange c{};
        if (in_uiLength < sizeof c) return;
        std::memcpy(&c, in_p, sizeof c);
        if (c.type != kKernelSctpAssocChange) return;
        if (c.state == kKernelSctpRestart) {
            // After a peer restart this association is dropped: the next
            // record builds a fresh one with the restarted peer.
            PLOG(logTypeTandrel, 0, "SCTP peer restarted: association %u aborted\n", static_cast<unsigned>(c.assocId));
            KernelSctpSndInfo info{};
            info.flags = kKernelSctpAbort;
            info.assocId = c.assocId;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof info)] = {};
            msghdr msg{};
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* pCmsg = CMSG_FIRSTHDR(&msg);
            pCmsg->cmsg_level = kSctpProtocol;
            pCmsg->cmsg_type = kKernelSctpSndInfo;
            pCmsg->cmsg_len = CMSG_LEN(sizeof info);
            std::memcpy(CMSG_DATA(pCmsg), &info, sizeof info);
            if (::sendmsg(m_iFd, &msg, MSG_NOSIGNAL) < 0)
                PLOG(logTypeError, 0, "SCTP association %u not aborted (errno:%d:%s)\n",
                     static_cast<unsigned>(c.assocId), errno, std::strerror(errno));
        } else if (c.state == kKernelSctpCommLost) {
            PLOG(logTypeError, 0, "SCTP association %u lost\n", static_cast<unsigned>(c.assocId));
        }
    }

    int m_iFd;
    sockaddr_in m_remote{};
};

// ---------------------------------------------------------------------------
// usrsctp in its AF_CONN mode: the stack runs without threads of its own;
// each socket has a raw IPv4 socket of protocol 132 bound to the local
// address and connected to the remote one, so the kernel hands it only that
// peer's SCTP packets.  Packets out go through the output callback, packets
// in through usrsctp_conninput; the timers are driven from the waits.
class UsrsctpTandrelSocket;

class UsrsctpStack {
public:
    static UsrsctpStack& get() {
        static UsrsctpStack s;
        return s;
    }
    // A handle for a socket's lower layer: the output callback finds the
    // socket through it, and finds nothing once the socket is gone.
    uintptr_t add(UsrsctpTandrelSocket* in_p) {
        std::lock_guard<std::mutex> l(m_mutex);
        const uintptr_t id = ++m_uiNext;
        m_sockets[id] = in_p;
        return id;
    }
    void remove(uintptr_t in_id) {
        std::lock_guard<std::mutex> l(m_mutex);
        m_sockets.erase(in_id);
    }
    int output(uintptr_t in_id, const void* in_pData, size_t in_uiLength);
    // Runs the stack's timers for the time since the last call.  A thread
    // that finds another one running them goes on: that one takes the
    // time up to now, and what follows is counted at the next call.
    void tick() {
        std::unique_lock<std::mutex> l(m_tickMutex, std::try_to_lock);
        if (!l.owns_lock()) return;
        const auto now = std::chrono::steady_clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count();
        if (ms <= 0) return;
        m_last = now;
        usrsctp_handle_timers(static_cast<uint32_t>(ms));
    }

private:
    UsrsctpStack() : m_uiNext(0), m_last(std::chrono::steady_clock::now()) {
        usrsctp_init_nothreads(0, &UsrsctpStack::outputCallback, nullptr);
        // A dead peer is noticed in seconds, not minutes.
        usrsctp_sysctl_set_sctp_rto_max_default(1000);
        usrsctp_sysctl_set_sctp_init_rto_max_default(1000);
        usrsctp_sysctl_set_sctp_assoc_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_path_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_init_rtx_max_default(5);
        usrsctp_sysctl_set_sctp_heartbeat_interval_default(2000);
    }
    static int outputCallback(void* in_pAddr, void* in_pBuffer, size_t in_uiLength, uint8_t, uint8_t) {
        return get().output(reinterpret_cast<uintptr_t>(in_pAddr), in_pBuffer, in_uiLength);
    }

    std::mutex m_mutex;
    std::map<uintptr_t, UsrsctpTandrelSocket*> m_sockets;
    uintptr_t m_uiNext;
    std::mutex m_tickMutex;
    std::chrono::steady_clock::time_point m_last;
};

class UsrsctpTandrelSocket : public TandrelSocket {
public:
    UsrsctpTandrelSocket() : m_pSock(nullptr), m_iRaw(-1), m_iEvent(-1), m_id(0), m_usLocalPort(0), m_usRemotePort(0) {}
    ~UsrsctpTandrelSocket() override { close(); }

    bool create() override {
        UsrsctpStack& stack = UsrsctpStack::get();
        m_iEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_iEvent < 0) return false;
        m_iRaw = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, kSctpProtocol);
        if (m_iRaw < 0) return false;
        m_id = stack.add(this);
        usrsctp_register_address(reinterpret_cast<void*>(m_id));
        m_pSock = usrsctp_socket(AF_CONN, SOCK_SEQPACKET, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
        if (m_pSock == nullptr) return false;
        usrsctp_set_non_blocking(m_pSock, 1);
        usrsctp_set_upcall(m_pSock, &UsrsctpTandrelSocket::upcall, this);
        const uint16_t aTypes[] = {SCTP_ASSOC_CHANGE, SCTP_SEND_FAILED_EVENT};
        for (uint16_t t : aTypes) {
            sctp_event ev{};
            ev.se_assoc_id = SCTP_ALL_ASSOC;
            ev.se_on = 1;
            ev.se_type = t;
            usrsctp_setsockopt(m_pSock, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
        }
        return true;
    }
    bool setNoDelay() override {
        int i = 1;
        return usrsctp_setsockopt(m_pSock, IPPROTO_SCTP, SCTP_NODELAY, &i, sizeof i) == 0;
    }
    bool bind(const sockaddr_in& in_local, const sockaddr_in& in_remote) override {
        sockaddr_in local = in_local;
        local.sin_port = 0;
        if (::bind(m_iRaw, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return false;
        sockaddr_in remote = in_remote;
        remote.sin_port = 0;
        if (::connect(m_iRaw, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return false;
        m_usLocalPort = ntohs(in_local.sin_port);
        m_usRemotePort = ntohs(in_remote.sin_port);
        if (!attachPortFilter(m_iRaw, m_usLocalPort))
            PLOG(logTypeError, 0, "SCTP port filter not attached (errno:%d:%s)\n", errno, std::strerror(errno));
        m_remote = in_remote;
        sockaddr_conn sc = conn(m_usLocalPort);
        return usrsctp_bind(m_pSock, reinterpret_cast<sockaddr*>(&sc), sizeof sc) == 0;
    }
    bool listen(int in_iBacklog) override { return usrsctp_listen(m_pSock, in_iBacklog) == 0; }

    int waitReadable(int in_iMs) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
        for (;;) {
            drainStack();
            {
                std::lock_guard<std::mutex> l(m_queueMutex);
                if (!m_queue.empty()) return 1;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return 0;
            pollfd p[2] = {{m_iRaw, POLLIN, 0}, {m_iEvent, POLLIN, 0}};
            const int i = ::poll(p, 2, left < 10 ? static_cast<int>(left) : 10);
            if (i < 0) return (errno == EINTR) ? 0 : -1;
            if ((p[0].revents | p[1].revents) & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            if (p[0].revents & POLLERR) {
                // An ICMP error for the connected raw socket (no SCTP at
                // the peer's address yet, say): reading it clears it; SCTP
                // retransmits on its own.
                int iError = 0;
                socklen_t len = sizeof iError;
                ::getsockopt(m_iRaw, SOL_SOCKET, SO_ERROR, &iError, &len);
            }
            if (p[0].revents & POLLIN) readRaw();
            if (p[1].revents & POLLIN) {
                // One read takes the whole count.
                uint64_t u;
                (void)!::read(m_iEvent, &u, sizeof u);
            }
            UsrsctpStack::get().tick();
        }
    }

    ssize_t receive(void* out_pBuffer, size_t in_uiSize, sockaddr_in& out_from) override {
        std::lock_guard<std::mutex> l(m_queueMutex);
        if (m_queue.empty()) {
            errno = EAGAIN;
            return 0;
        }
        const Message& m = m_queue.front();
        std::memcpy(out_pBuffer, m.data.data(), m.data.size() < in_uiSize ? m.data.size() : in_uiSize);
        const ssize_t n = static_cast<ssize_t>(m.uiLength);
        m_queue.pop_front();
        // Every message came through the raw socket connected to the
        // remote address, from its port.
        out_from = m_remote;
        return n;
    }

    ssize_t send(const void* in_pData, size_t in_uiLength) override {
        sockaddr_conn sc = conn(m_usRemotePort);
        const ssize_t n = usrsctp_sendv(m_pSock, in_pData, in_uiLength, reinterpret_cast<sockaddr*>(&sc), 1, nullptr, 0,
                                        SCTP_SENDV_NOINFO, 0);
        UsrsctpStack::get().tick();
        return n;
    }

    void close() override {
        if (m_pSock) {
            // Closing aborts the associations: the peer knows at once
            // rather than after its retransmissions time out.
            linger l{1, 0};
            usrsctp_setsockopt(m_pSock, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            usrsctp_set_upcall(m_pSock, nullptr, nullptr);
            usrsctp_close(m_pSock);
            m_pSock = nullptr;
        }
        if (m_id) {
            usrsctp_deregister_address(reinterpret_cast<void*>(m_id));
            UsrsctpStack::get().remove(m_id);
            m_id = 0;
        }
        if (m_iRaw >= 0) ::close(m_iRaw);
        if (m_iEvent >= 0) ::close(m_iEvent);
        m_iRaw = m_iEvent = -1;
    }
    const char* backendName() const override { return "usrsctp"; }

    int output(const void* in_pData, size_t in_uiLength) {
        if (m_iRaw < 0) return EBADF;
        return ::send(m_iRaw, in_pData, in_uiLength, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? errno : 0;
    }

private:
    struct Message {
        std::vector<uint8_t> data;
        size_t uiLength;
    };

    sockaddr_conn conn(uint16_t in_usPort) const {
        sockaddr_conn sc{};
        sc.sconn_family = AF_CONN;
        sc.sconn_port = htons(in_usPort);
        sc.sconn_addr = reinterpret_cast<void*>(m_id);
        return sc;
    }

    static void upcall(struct socket*, void* in_pArg, int) {
        // Data that this socket's own waiting thread feeds in while it reads
        // the raw socket is drained by that thread before it polls again: no
        // wake-up (a write now, a poll and a read later) for it.
        if (t_pFeeding == in_pArg) return;
        const uint64_t u = 1;
        const int fd = static_cast<UsrsctpTandrelSocket*>(in_pArg)->m_iEvent;
        if (fd >= 0 && ::write(fd, &u, sizeof u) < 0) {
        }
    }

    // Feeds the raw socket's packets for this socket's ports to the stack.
    // The raw socket also sees the packets of the other socket between the
    // same two addresses: those go to it, not here.  A packet to our port
    // from another port than the remote one is refused.
    // One system call takes whatever the raw socket holds, up to a batch;
    // the wait polls again at once when more is left.
    void readRaw() {
        if (!m_pRawBatch) m_pRawBatch.reset(new RawBatch());
        const int iCount = m_pRawBatch->receive(m_iRaw, MSG_DONTWAIT);
        for (int i = 0; i < iCount; ++i) feedRaw(m_pRawBatch->data(i), m_pRawBatch->length(i));
    }

    void feedRaw(uint8_t* a, size_t len) {
        if (len < 20) return;
        const size_t ihl = static_cast<size_t>(a[0] & 0x0F) * 4;
        if (ihl < 20 || len < ihl + 12) return;
        const uint16_t usSrc = static_cast<uint16_t>((a[ihl] << 8) | a[ihl + 1]);
        const uint16_t usDst = static_cast<uint16_t>((a[ihl + 2] << 8) | a[ihl + 3]);
        if (usDst != m_usLocalPort) return;
        if (usSrc != m_usRemotePort) {
            PLOG(logTypeTandrel, 0, "Packet from unexpected port %d refused\n", usSrc);
            return;
        }
        t_pFeeding = this;
        usrsctp_conninput(reinterpret_cast<void*>(m_id), a + ihl, len - ihl, 0);
        t_pFeeding = nullptr;
    }

    // Moves every message (and notification) the stack holds into the
    // queue.
    void drainStack() {
        if (m_pSock == nullptr) return;
        for (;;) {
            uint8_t a[kReceiveChunk];
            sockaddr_conn from{};
            socklen_t fromLen = sizeof from;
            sctp_rcvinfo info{};
            socklen_t infoLen = sizeof info;
            unsigned int infoType = 0;
            int iFlags = 0;
            const ssize_t n = usrsctp_recvv(m_pSock, a, sizeof a, reinterpret_cast<sockaddr*>(&from), &fromLen, &info,
                                            &infoLen, &infoType, &iFlags);
            if (n <= 0) return;
            if (iFlags & MSG_NOTIFICATION) {
                notification(a, static_cast<size_t>(n));
                continue;
            }
            if (m_partial.uiLength == 0) m_partial.data.assign(a, a + n);
            m_partial.uiLength += static_cast<size_t>(n);
            if (!(iFlags & MSG_EOR)) continue;
            std::lock_guard<std::mutex> l(m_queueMutex);
            m_queue.push_back(std::move(m_partial));
            m_partial = Message{{}, 0};
        }
    }

    void notification(const uint8_t* in_p, size_t in_uiLength) {
        uint16_t usType = 0;
        if (in_uiLength < sizeof usType) return;
        std::memcpy(&usType, in_p, sizeof usType);
        if (usType == SCTP_ASSOC_CHANGE && in_uiLength >= sizeof(sctp_assoc_change)) {
            sctp_assoc_change c;
            std::memcpy(&c, in_p, sizeof c);
            if (c.sac_state == SCTP_RESTART) {
                // After a peer restart the survivor's association no longer
                // carries data: abort it, both sides build a new one from
                // the next record.
                PLOG(logTypeTandrel, 0, "SCTP peer restarted: association %u aborted\n", c.sac_assoc_id);
                sctp_sndinfo si{};
                si.snd_flags = SCTP_ABORT;
                si.snd_assoc_id = c.sac_assoc_id;
                usrsctp_sendv(m_pSock, nullptr, 0, nullptr, 0, &si, sizeof si, SCTP_SENDV_SNDINFO, 0);
            } else if (c.sac_state == SCTP_COMM_LOST) {
                PLOG(logTypeError, 0, "SCTP association %u lost\n", c.sac_assoc_id);
            }
        } else if (usType == SCTP_SEND_FAILED_EVENT) {
            PLOG(logTypeError, 0, "SCTP send failed: record lost\n");
        }
    }

    // The socket whose raw packets this thread is feeding to the stack.
    static thread_local const UsrsctpTandrelSocket* t_pFeeding;

    // The waiting thread's receive buffers for the raw socket: a batch of
    // packets of any IPv4 length.
    typedef Telvaro::ReceiveBatch<8, 65536> RawBatch;
    std::unique_ptr<RawBatch> m_pRawBatch;

    struct socket* m_pSock;
    int m_iRaw;
    int m_iEvent;
    uintptr_t m_id;
    uint16_t m_usLocalPort;
    uint16_t m_usRemotePort;
    sockaddr_in m_remote{};
    Message m_partial{{}, 0};
    std::mutex m_queueMutex;
    std::deque<Message> m_queue;
};

thread_local const UsrsctpTandrelSocket* UsrsctpTandrelSocket::t_pFeeding = nullptr;

int UsrsctpStack::output(uintptr_t in_id, const void* in_pData, size_t in_uiLength) {
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_sockets.find(in_id);
    if (it == m_sockets.end()) return EBADF;
    return it->second->output(in_pData, in_uiLength);
}

} // namespace

bool kernelOffersSctp() {
    const int fd = ::socket(AF_INET, SOCK_SEQPACKET, kSctpProtocol);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<TandrelSocket> makeTandrelSocket(tandrelBackend_u in_backend) {
    static std::once_flag s_once;
    static bool s_bKernel = false;
    if (in_backend == TANDREL_BACKEND_KERNEL) return std::unique_ptr<TandrelSocket>(new KernelTandrelSocket());
    if (in_backend == TANDREL_BACKEND_USRSCTP) return std::unique_ptr<TandrelSocket>(new UsrsctpTandrelSocket());
    std::call_once(s_once, [] {
        s_bKernel = kernelOffersSctp();
        if (s_bKernel)
            PLOG(logTypeVerbose, 1, "TDL:SCTP through the kernel\n");
        else
            PLOG(logTypeVerbose, 1, "TDL:Kernel offers no SCTP (errno:%d:%s), using usrsctp over raw IP\n", errno,
                 std::strerror(errno));
    });
    if (s_bKernel) return std::unique_ptr<TandrelSocket>(new KernelTandrelSocket());
    return std::unique_ptr<TandrelSocket>(new UsrsctpTandrelSocket());
}
