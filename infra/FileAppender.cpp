// Our log file appender over the installable file factory, and the direct
// file object it uses without one.
#include <telvaro/FileAppender.h>

#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims-pub-impl.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace Telvaro {

// ---------------------------------------------------------------------------
// Open-mode bits

namespace tofstream {

// Maps each standard open-mode flag onto its own OPEN_* bit, so a file object can take the mode as
// a plain int; fromOpenModeBits is the inverse.
int toOpenModeBits(std::ios_base::openmode in_mode) {
    int iBits = 0;
    if (in_mode & std::ios_base::app) iBits |= OPEN_APPEND;
    if (in_mode & std::ios_base::ate) iBits |= OPEN_ATE;
    if (in_mode & std::ios_base::binary) iBits |= OPEN_BINARY;
    if (in_mode & std::ios_base::in) iBits |= OPEN_IN;
    if (in_mode & std::ios_base::out) iBits |= OPEN_OUT;
    if (in_mode & std::ios_base::trunc) iBits |= OPEN_TRUNC;
    return iBits;
}

// Bits other than the six OPEN_* flags are ignored, and 0 gives an empty mode.
std::ios_base::openmode fromOpenModeBits(int in_iMode) {
    std::ios_base::openmode mode = std::ios_base::openmode();
    if (in_iMode & OPEN_APPEND) mode |= std::ios_base::app;
    if (in_iMode & OPEN_ATE) mode |= std::ios_base::ate;
    if (in_iMode & OPEN_BINARY) mode |= std::ios_base::binary;
    if (in_iMode & OPEN_IN) mode |= std::ios_base::in;
    if (in_iMode & OPEN_OUT) mode |= std::ios_base::out;
    if (in_iMode & OPEN_TRUNC) mode |= std::ios_base::trunc;
    return mode;
}

// ---------------------------------------------------------------------------
// DirectFile

struct DirectFile::Impl {
    // The only state of DirectFile; m_pImpl is created in the constructor and deleted in the
    // destructor.
    std::ofstream stream;
};

DirectFile::DirectFile() : m_pImpl(new Impl) {}

DirectFile::~DirectFile() { delete m_pImpl; }

// Writes nothing and returns false when no file is open.
bool DirectFile::write(const char* in_pData, unsigned long in_uiLength) {
    if (!m_pImpl->stream.is_open()) return false;
    m_pImpl->stream.write(in_pData, static_cast<std::streamsize>(in_uiLength));
    return !m_pImpl->stream.fail();
}

bool DirectFile::open(const char* in_szPath, int in_iMode) {
    // Reopening closes the previous file first, and clearing the state stops an earlier failure
    // from making this open look failed.
    if (m_pImpl->stream.is_open()) m_pImpl->stream.close();
    m_pImpl->stream.clear();
    // out is always added, so a mode of 0 or OPEN_IN alone still opens the file for writing.
    m_pImpl->stream.open(in_szPath, fromOpenModeBits(in_iMode) | std::ios_base::out);
    return m_pImpl->stream.is_open() && !m_pImpl->stream.fail();
}

bool DirectFile::good() const { return m_pImpl->stream.is_open() && m_pImpl->stream.good(); }

void DirectFile::close() {
    if (m_pImpl->stream.is_open()) m_pImpl->stream.close();
}

bool DirectFile::flush() {
    m_pImpl->stream.flush();
    // Only badbit counts as a failed flush; failbit alone does not.
    return !m_pImpl->stream.bad();
}

File::pos_type DirectFile::tellp() { return static_cast<pos_type>(m_pImpl->stream.tellp()); }

// in_iState is cast straight to iostate, so callers pass the stream's own state bits.
void DirectFile::clear(int in_iState) { m_pImpl->stream.clear(static_cast<std::ios_base::iostate>(in_iState)); }

} // namespace tofstream

// ---------------------------------------------------------------------------
// FileAppender

namespace {
// Process-wide factory read by init; changing it affects only appenders created afterwards.
std::atomic<FileAppender::FileFactory> s_pFileFactory{nullptr};
const char* const s_szFileKey = "File";
const char* const s_szAppendKey = "Append";
const char* const s_szImmediateFlushKey = "ImmediateFlush";
const char* const s_szBinaryKey = "BinaryMode";
} // namespace

const char* const FileAppender::s_szTypeName = "telvaro::FileAppender";

log4cplus::SharedAppenderPtr FileAppender::Factory::createObject(const log4cplus::helpers::Properties& in_properties) {
    return log4cplus::SharedAppenderPtr(new FileAppender(in_properties));
}

const log4cplus::tstring& FileAppender::Factory::getTypeName() const {
    static const log4cplus::tstring s_strTypeName(s_szTypeName);
    return s_strTypeName;
}

bool FileAppender::registerFactory() {
    log4cplus::spi::AppenderFactoryRegistry& registry = log4cplus::spi::getAppenderFactoryRegistry();
    // A factory already registered under this type name is left in place, and false is returned.
    if (registry.get(s_szTypeName)) return false;
    return registry.put(std::unique_ptr<log4cplus::spi::AppenderFactory>(new Factory));
}

FileAppender::FileFactory FileAppender::setFStreamFileFactory(FileFactory in_pFactory) {
    // Returns the previous factory so that the caller can restore it.
    return s_pFileFactory.exchange(in_pFactory);
}

FileAppender::FileFactory FileAppender::getFStreamFileFactory() { return s_pFileFactory.load(); }

FileAppender::FileAppender(const log4cplus::helpers::Properties& in_properties)
    : log4cplus::Appender(in_properties),
      m_strPath(in_properties.getProperty(s_szFileKey)),
      m_bImmediateFlush(true),
      m_bAsyncClose(false),
      m_bFileOpen(false) {
    // Defaults are truncate, binary mode and immediate flush; a property that is absent leaves its
    // default unchanged.
    bool bAppend = false;
    bool bBinary = true;
    in_properties.getBool(bAppend, s_szAppendKey);
    in_properties.getBool(m_bImmediateFlush, s_szImmediateFlushKey);
    in_properties.getBool(bBinary, s_szBinaryKey);
    init(bAppend, bBinary);
}

FileAppender::FileAppender(const std::string& in_strPath, bool in_bAppend, bool in_bImmediateFlush)
    : m_strPath(in_strPath), m_bImmediateFlush(in_bImmediateFlush), m_bAsyncClose(false), m_bFileOpen(false) {
    // This constructor always opens the file in binary mode.
    init(in_bAppend, true);
}

FileAppender::~FileAppender() {
    destructorImpl();
    // Not closed through the library: the file object's own end closes the
    // file (a factory's object waits for it there).
    m_pFile.reset();
}

void FileAppender::init(bool in_bAppend, bool in_bBinary) {
    // An empty path is reported and leaves m_pFile null, so append does nothing.
    if (m_strPath.empty()) {
        getErrorHandler()->error("Invalid filename");
        return;
    }
    const FileFactory pFactory = s_pFileFactory.load();
    if (pFactory) {
        m_pFile.reset(pFactory());
        // Asynchronous close applies only when the factory returned a file; a null result falls
        // back to DirectFile, which is closed synchronously.
        m_bAsyncClose = m_pFile != nullptr;
    }
    if (!m_pFile) m_pFile.reset(new tofstream::DirectFile);
    // Append true gives OUT|APPEND, false gives OUT|TRUNC; with binary mode on, OPEN_BINARY is
    // added as well.
    int iMode = tofstream::OPEN_OUT | (in_bAppend ? tofstream::OPEN_APPEND : tofstream::OPEN_TRUNC);
    if (in_bBinary) iMode |= tofstream::OPEN_BINARY;
    // A failed open is reported once; after that, m_bFileOpen stays false and append silently
    // drops every event.
    m_bFileOpen = m_pFile->open(m_strPath.c_str(), iMode);
    if (!m_bFileOpen) getErrorHandler()->error("Unable to open file: " + m_strPath);
}

bool FileAppender::isOpen() const {
    log4cplus::thread::MutexGuard guard(access_mutex);
    return m_bFileOpen && m_pFile && m_pFile->good();
}

// Factory-made files are closed without waiting, while direct files are closed synchronously.
void FileAppender::close() { close(!m_bAsyncClose); }

void FileAppender::close(bool in_bWait) {
    log4cplus::thread::MutexGuard guard(access_mutex);
    // The appender's closed flag makes a second close do nothing.
    if (closed) return;
    if (m_pFile) {
        if (in_bWait) m_pFile->close();
        else m_pFile->closeAsync();
    }
    m_bFileOpen = false;
    closed = true;
}

void FileAppender::append(const log4cplus::spi::InternalLoggingEvent& in_event) {
    if (!m_pFile || !m_bFileOpen) return;
    std::ostringstream text;
    layout->formatAndAppend(text, in_event);
    const std::string strText = text.str();
    // The error is reported for every failed event, and the flush is skipped for it.
    if (!m_pFile->write(strText.data(), strText.size())) {
        getErrorHandler()->error("Failed to write to file: " + m_strPath);
        return;
    }
    // The result of the flush is not checked.
    if (m_bImmediateFlush) m_pFile->flush();
}

} // namespace Telvaro
