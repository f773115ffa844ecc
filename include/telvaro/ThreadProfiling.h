#ifndef TELVARO_THREADPROFILING_H
#define TELVARO_THREADPROFILING_H

// Holder of one thread's processor time (kernel and user, in units of 100 ns)
// with its printed form.  On Linux it measures nothing: start() and stop()
// do nothing, so it always prints zero times.

#include <cstdint>
#include <functional>
#include <ostream>

namespace Telvaro {

class Logger;

class ThreadProfileTimer {
public:
    ThreadProfileTimer() : m_iHandle(0), m_i64KernelTime(0), m_i64UserTime(0) {}

    void start() {}
    void stop() {}
    void reset() {
        m_i64KernelTime = 0;
        m_i64UserTime = 0;
    }

    int64_t getKernelTime() const { return m_i64KernelTime; }
    int64_t getUserTime() const { return m_i64UserTime; }

private:
    [[maybe_unused]] int m_iHandle;  // not read on this platform
    int64_t m_i64KernelTime;
    int64_t m_i64UserTime;
};

// "kernel=<s>.user=<s>.k+u=<s>", each in seconds as a double written with the
// stream's current format.
std::ostream& operator<<(std::ostream& io_os, const ThreadProfileTimer& in_timer);

// Writes the text in_fnDescribe produces at DEBUG on in_logger and on the
// "voxmantle.profiling" logger, each where that logger would write it; the
// text is built only when one of them would.  in_szFile and in_iLine are the
// caller's location, given to both log events.
void logTimeStatistics(const Logger& in_logger, const std::function<void(std::ostream&)>& in_fnDescribe,
                       const char* in_szFile, int in_iLine);

} // namespace Telvaro

#endif
