// Buffers for taking several datagrams off a socket with one recvmmsg:
// Count packets of up to Size octets each.  Kept by the thread that reads
// (it is large: allocate it once, not on every wake).
#ifndef TELVARO_RECEIVEBATCH_H
#define TELVARO_RECEIVEBATCH_H

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>

namespace Telvaro {

template <int Count, std::size_t Size>
struct ReceiveBatch {
    enum { COUNT = Count };
    static constexpr std::size_t BUFFER = Size;

    ReceiveBatch() {
        for (int i = 0; i < Count; ++i) {
            vectors[i].iov_base = buffers[i];
            vectors[i].iov_len = Size;
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
    }
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // What recvmmsg gives: the number of packets taken, or -1 (errno set).
    // With MSG_TRUNC a packet's length() may exceed Size: only Size octets
    // of it are in its buffer.
    int receive(int in_iFd, int in_iFlags) { return ::recvmmsg(in_iFd, messages, Count, in_iFlags, nullptr); }
    unsigned char* data(int in_i) { return buffers[in_i]; }
    std::size_t length(int in_i) const { return messages[in_i].msg_len; }

private:
    unsigned char buffers[Count][Size];
    iovec vectors[Count];
    mmsghdr messages[Count];
};

} // namespace Telvaro

#endif
