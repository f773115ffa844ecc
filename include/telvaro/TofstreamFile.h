// The file interface through which the log file appenders and the capture
// writers write.  A file object is used by one thread at a time.
//
// The logging library's own file appender writes into a plain std::ofstream;
// this interface, the file appender of FileAppender.h and its installable
// factory are ours, so that a file object may hand its bytes to another
// thread (NonBlockingOutFileTask) instead of writing them itself.
#ifndef TELVARO_TOFSTREAMFILE_H
#define TELVARO_TOFSTREAMFILE_H

#include <cstdint>
#include <ios>

namespace Telvaro {
namespace tofstream {

// Standard open-mode bits as the interface passes them (an int).
enum OpenModeBits : int {
    OPEN_APPEND = 1,
    OPEN_ATE = 2,
    OPEN_BINARY = 4,
    OPEN_IN = 8,
    OPEN_OUT = 16,
    OPEN_TRUNC = 32
};

// std::ios_base::openmode to the bits above, and back.
int toOpenModeBits(std::ios_base::openmode in_mode);
std::ios_base::openmode fromOpenModeBits(int in_iMode);

class File {
public:
    typedef std::int64_t pos_type;

    virtual ~File() {}
    virtual bool write(const char* in_pData, unsigned long in_uiLength) = 0;
    // in_iMode: OpenModeBits.
    virtual bool open(const char* in_szPath, int in_iMode) = 0;
    virtual bool good() const = 0;
    virtual void close() = 0;
    virtual bool flush() = 0;
    virtual pos_type tellp() = 0;
    virtual void clear(int in_iState) = 0;
    virtual bool openAsync(const char* in_szPath, int in_iMode) { return open(in_szPath, in_iMode); }
    virtual bool writeAsync(const char* in_pData, unsigned long in_uiLength) { return write(in_pData, in_uiLength); }
    virtual void closeAsync() { close(); }
};

// A file object over a std::ofstream in the calling thread: what a file
// appender uses when no factory is installed.
class DirectFile : public File {
public:
    DirectFile();
    ~DirectFile() override;
    bool write(const char* in_pData, unsigned long in_uiLength) override;
    bool open(const char* in_szPath, int in_iMode) override;
    bool good() const override;
    void close() override;
    bool flush() override;
    pos_type tellp() override;
    void clear(int in_iState) override;

private:
    struct Impl;
    Impl* m_pImpl;
};

} // namespace tofstream
} // namespace Telvaro

#endif
