// An input file stream that opens regular files only, for the readers of
// files named from outside (configuration files, learning data, scripts,
// audio): a FIFO, a device such as /dev/zero or a directory is refused at
// once with a reason, never waited on or read for ever.
//
//   RegularInFileStream in;
//   in.open("data.vec");                  // failbit set when refused
//   if (!in.is_open()) log(in.openError());
//
// Used like a std::ifstream (open, is_open, close, and everything of
// std::istream).  Not locked.
#ifndef TELVARO_REGULARINFILESTREAM_H
#define TELVARO_REGULARINFILESTREAM_H

#include <telvaro/FileUtil.h>

#include <ext/stdio_filebuf.h>

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace Telvaro {

class RegularInFileStream : public std::istream {
public:
    RegularInFileStream() : std::istream(nullptr), m_pBuffer(new __gnu_cxx::stdio_filebuf<char>) {
        rdbuf(m_pBuffer.get());
    }
    explicit RegularInFileStream(const char* in_szName, std::ios_base::openmode in_mode = std::ios_base::in)
        : RegularInFileStream() {
        open(in_szName, in_mode);
    }
    RegularInFileStream(const RegularInFileStream&) = delete;
    RegularInFileStream& operator=(const RegularInFileStream&) = delete;

    // As std::ifstream::open: the state is cleared on success, failbit set
    // on failure (and when a file is already open).  in_uiBufferBytes sizes
    // the stream's buffer (0: the library's default).
    void open(const char* in_szName, std::ios_base::openmode in_mode = std::ios_base::in,
              std::size_t in_uiBufferBytes = 0) {
        m_strError.clear();
        m_bNotRegular = false;
        if (is_open()) {
            m_strError = "a file is already open";
            setstate(std::ios_base::failbit);
            return;
        }
        const int iFd = File::openRegularForReading(in_szName, m_strError, &m_bNotRegular);
        if (iFd == -1) {
            setstate(std::ios_base::failbit);
            return;
        }
        std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> pBuffer(
            in_uiBufferBytes ? new __gnu_cxx::stdio_filebuf<char>(iFd, in_mode | std::ios_base::in, in_uiBufferBytes)
                             : new __gnu_cxx::stdio_filebuf<char>(iFd, in_mode | std::ios_base::in));
        rdbuf(pBuffer.get());  // clears the state
        m_pBuffer = std::move(pBuffer);
    }
    void open(const std::string& in_strName, std::ios_base::openmode in_mode = std::ios_base::in) {
        open(in_strName.c_str(), in_mode);
    }
    bool is_open() const { return m_pBuffer->is_open(); }
    // As std::ifstream::close: failbit set when nothing was open.
    void close() {
        if (!m_pBuffer->close()) setstate(std::ios_base::failbit);
    }
    // Why the last open failed ("" after a successful one).
    const std::string& openError() const { return m_strError; }
    // The last open found something other than a regular file.
    bool openFoundNoRegularFile() const { return m_bNotRegular; }
    // ": <reason>" for messages about a refused open; empty when the name
    // simply could not be opened (the message already says so).
    std::string refusalSuffix() const { return m_bNotRegular ? ": " + m_strError : std::string(); }

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_pBuffer;
    std::string m_strError;
    bool m_bNotRegular = false;
};

} // namespace Telvaro

#endif
