// Our log file appender.  It writes through a tofstream::File object taken
// from an installable factory: with no factory installed it writes the file
// itself (DirectFile); with one (NonBlockingOutFileTaskSingleton installs
// its writer) the bytes go wherever the factory's objects send them.
//
// Parameter type name: "telvaro::FileAppender".  Properties: "File" (the
// path, required), "Append" (true: keep what is there; default false),
// "ImmediateFlush" (default true: flush after every event), "BinaryMode"
// (default true; false opens the file without the binary bit, which on this
// system changes nothing: the bytes the layout makes are written as they
// are either way), plus the library's Layout, Threshold and filters.
//
//   log4cplus.appender.F=telvaro::FileAppender
//   log4cplus.appender.F.File=/var/log/voxmantle/app.log
//
// An appender whose file came from a factory closes it without waiting
// (asynchronous close) when the logging library closes it; close(true)
// waits until the file is closed.
#ifndef TELVARO_FILEAPPENDER_H
#define TELVARO_FILEAPPENDER_H

#include <telvaro/TofstreamFile.h>

#include <log4cplus/appender.h>
#include <log4cplus/spi/factory.h>

#include <memory>
#include <string>

namespace Telvaro {

class FileAppender : public log4cplus::Appender {
public:
    typedef tofstream::File* (*FileFactory)();

    static const char* const s_szTypeName;  // "telvaro::FileAppender"

    class Factory : public log4cplus::spi::AppenderFactory {
    public:
        log4cplus::SharedAppenderPtr createObject(const log4cplus::helpers::Properties& in_properties) override;
        const log4cplus::tstring& getTypeName() const override;
    };

    // Registers the factory with the logging library (once; false when one
    // is already registered).
    static bool registerFactory();

    // Installs the file factory used by appenders made from now on; null:
    // direct files.  Returns the previous one.
    static FileFactory setFStreamFileFactory(FileFactory in_pFactory = nullptr);
    static FileFactory getFStreamFileFactory();

    explicit FileAppender(const log4cplus::helpers::Properties& in_properties);
    FileAppender(const std::string& in_strPath, bool in_bAppend = false, bool in_bImmediateFlush = true);
    ~FileAppender() override;

    // close(false) when the asynchronous-close flag is set, else close(true).
    void close() override;
    // Hands over what is buffered and closes the file; in_bWait: until the
    // file is closed.  Further events are dropped.
    void close(bool in_bWait);

    bool isAsyncClose() const { return m_bAsyncClose; }
    // Whether the file object reported the file open.
    bool isOpen() const;
    const std::string& getPath() const { return m_strPath; }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override;

private:
    void init(bool in_bAppend, bool in_bBinary);

    std::string m_strPath;
    bool m_bImmediateFlush;
    bool m_bAsyncClose;
    std::unique_ptr<tofstream::File> m_pFile;
    bool m_bFileOpen;
};

} // namespace Telvaro

#endif
