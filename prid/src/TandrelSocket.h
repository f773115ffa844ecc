// The SCTP socket under the gateway transport: one one-to-many
// sequenced-packet socket per record stream.  Two back ends: the kernel's
// SCTP, and usrsctp over a raw IPv4 socket (real SCTP on the wire) for
// kernels that refuse SCTP sockets.  makeTandrelSocket chooses once per
// process and logs which.
#ifndef PRID_TANDRELSOCKET_H
#define PRID_TANDRELSOCKET_H

#include <netinet/in.h>
#include <sys/types.h>

#include <memory>
#include <string>

class TandrelSocket {
public:
    virtual ~TandrelSocket() {}
    // Creates the socket; false with errno set.
    virtual bool create() = 0;
    virtual bool setNoDelay() = 0;
    // Binds to the local address; the remote address is where every record
    // goes and the only source accepted.
    virtual bool bind(const sockaddr_in& in_local, const sockaddr_in& in_remote) = 0;
    virtual bool listen(int in_iBacklog) = 0;
    // 1 when a message can be read, 0 after in_iMs without one, -1 on a
    // failure (errno set).
    virtual int waitReadable(int in_iMs) = 0;
    // One message: its whole length (which may exceed in_uiSize; the rest
    // is dropped), 0 when none is there, -1 on a failure.  out_from is
    // where it came from.
    virtual ssize_t receive(void* out_pBuffer, size_t in_uiSize, sockaddr_in& out_from) = 0;
    // Sends one message to the remote address; bytes sent or -1 (errno).
    virtual ssize_t send(const void* in_pData, size_t in_uiLength) = 0;
    virtual void close() = 0;
    virtual const char* backendName() const = 0;
};

enum tandrelBackend_u { TANDREL_BACKEND_AUTO, TANDREL_BACKEND_KERNEL, TANDREL_BACKEND_USRSCTP };
// The kernel's SCTP when it offers one-to-many SCTP sockets, else usrsctp
// (once per process, with a line on the verbose log).
std::unique_ptr<TandrelSocket> makeTandrelSocket(tandrelBackend_u in_backend = TANDREL_BACKEND_AUTO);
// Whether the kernel creates IPv4 SCTP sequenced-packet sockets.
bool kernelOffersSctp();

#endif
