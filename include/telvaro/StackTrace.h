// The calling thread's stack, captured at construction, printed to the
// standard error stream or logged on "voxmantle.infra.StackTrace".
#ifndef TELVARO_STACKTRACE_H
#define TELVARO_STACKTRACE_H

#include <telvaro/Logger.h>
#include <telvaro/Object.h>

namespace Telvaro {

class StackTrace : public virtual Object {
public:
    static constexpr int s_iMaxFrames = 50;

    // Captures at most s_iMaxFrames return addresses and their symbol texts.
    StackTrace();
    ~StackTrace() override;
    StackTrace(const StackTrace&) = delete;
    StackTrace& operator=(const StackTrace&) = delete;

    // One line per frame, innermost first: "[<pthread_self>] <symbol text>"
    // (the thread that prints, not the one that captured).  Without symbol
    // texts: "Failed to get backtrace symbols".
    virtual void print() const;
    // The same lines, one event each, at in_level when that is DEBUG, INFO,
    // WARN, ERROR or FATAL, at ERROR otherwise (TRACE included).
    virtual void log(LogLevel in_level) const;

    int getNumFrames() const { return m_iNumFrames; }
    // The symbol text of frame in_iFrame (0 innermost), or null.
    const char* getSymbol(int in_iFrame) const;

private:
    void* m_apFrames[s_iMaxFrames];
    char** m_pszSymbols;  // from backtrace_symbols, released with free
    int m_iNumFrames;
};

} // namespace Telvaro

#endif
