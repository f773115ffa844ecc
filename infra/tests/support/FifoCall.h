// Test helper: whether a call given a FIFO for a file returns by itself.  A
// reader that opens a FIFO with a blocking open waits for a writer forever;
// the helper releases such a call so that a failing test ends instead of
// hanging.
#ifndef TELVARO_TEST_FIFOCALL_H
#define TELVARO_TEST_FIFOCALL_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace Telvaro {
namespace Test {

// Makes a FIFO at in_strPath (throws when it cannot).
inline void makeFifo(const std::string& in_strPath) {
    if (::mkfifo(in_strPath.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + in_strPath);
}

// Runs in_call on a thread of its own and waits up to in_iSeconds for it.
// A call still running then is released: the FIFO is opened for writing and
// closed again until the call returns (a reader blocked in open() or read()
// then sees the end of the file).  True when the call returned by itself.
inline bool returnsWithoutWriter(const std::string& in_strFifo, const std::function<void()>& in_call,
                                 int in_iSeconds = 20) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread caller([&] {
        in_call();
        done.set_value();
    });
    const bool bByItself = returned.wait_for(std::chrono::seconds(in_iSeconds)) == std::future_status::ready;
    while (returned.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        const int iFd = ::open(in_strFifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (iFd >= 0) ::close(iFd);
    }
    caller.join();
    return bByItself;
}

} // namespace Test
} // namespace Telvaro

#endif
