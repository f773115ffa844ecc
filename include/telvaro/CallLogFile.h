// Per-call log files: the factory that decides which calls get a file and
// where it goes, and the file appender that writes one call's file.
//
// A call's file is
//     <Directory>[/<YYYY>/<MM><MonthName>/<DD>/<HH>]/<prefix><call id><suffix>
// and holds a "Call start : <date>" line, every event of the call (without
// the call's own "call-id=" logging id, since the file names the call) and a
// "Call end : <date>" line.
#ifndef TELVARO_CALLLOGFILE_H
#define TELVARO_CALLLOGFILE_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>

#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/property.h>

#include <cstdint>
#include <ios>
#include <string>

namespace Telvaro {

class ParameterTrie;

// Writes one call's file.  The opening line is written at construction, the
// closing line at destruction (after the last reference is gone).
class FileCallAppender : public log4cplus::FileAppender {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("FileCallAppender")

    // The logger name of the opening and closing lines.
    static const std::string s_strLoggerName;

    // Opens the file named by the "File" property (layout and the other
    // options from the other properties) and writes "Call start : <date>".
    FileCallAppender(const log4cplus::helpers::Properties& in_properties, std::ios_base::openmode in_mode);
    // Writes "Call end : <date>"; the file appender then closes the file.
    ~FileCallAppender() override;

protected:
    // A logging-id event is written without its "call-id=" id; any other
    // event unchanged.
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override;

private:
    // One line written straight through the file appender (no threshold, no
    // filters): "<in_szWhat><local date and time>".
    void writeMarker(const char* in_szWhat, int in_iLine);
};

// Holds the per-call settings and makes the appender of each call chosen by
// the one-call-in-N rule.  Not locked: the call data registry serialises
// configure() (registry lock) and newAppender() (reference-count lock).
class CallAppenderFactory : public ObjectWithLogger<CachedLLLogger> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallAppenderFactory")

    CallAppenderFactory();
    ~CallAppenderFactory() override;
    CallAppenderFactory(const CallAppenderFactory&) = delete;
    CallAppenderFactory& operator=(const CallAppenderFactory&) = delete;

    // Reads "log4cplus.appender.CALL_LOG_APPENDER.Directory" (made when
    // missing; must be a directory this process may write into), the
    // "voxmantle.infra.CallLogger." settings and the properties under
    // "log4cplus.appender.CALL_LOG_APPENDER".  True when per-call files are
    // ready.  A failed call changes nothing: the settings of the last
    // successful configure stay in force.  May be called again.
    bool configure(const ParameterTrie& in_trie);

    // A new appender for the call, or null: not configured, a call id that
    // cannot name a file (empty, or holding "/" or ".."; ERROR line), not
    // chosen by the one-call-in-N rule, or the date-time directory could not
    // be made.  The caller owns the result (hold it in a SharedAppenderPtr).
    FileCallAppender* newAppender(const char* in_szCallId);

    bool isConfigured() const { return m_bConfigured; }
    const std::string& getOutputDirectory() const { return m_strOutputDirectory; }
    bool getDateTimeDirectory() const { return m_bDateTimeDirectory; }
    const std::string& getFilePrefix() const { return m_strFilePrefix; }
    const std::string& getFileSuffix() const { return m_strFileSuffix; }
    std::uint64_t getCallCounter() const { return m_uiCallCounter; }
    std::uint64_t getLog1CallOutOf() const { return m_uiLog1CallOutOf; }

    // True when the call id can be used as a file name: not empty, no "/",
    // no "..".
    static bool isSafeCallId(const char* in_szCallId);

    // A process-wide factory (not the one the call data registry uses).
    static CallAppenderFactory* getInstance();

private:
    bool m_bConfigured;
    std::string m_strOutputDirectory;
    bool m_bDateTimeDirectory;
    std::string m_strFilePrefix;
    std::string m_strFileSuffix;
    log4cplus::helpers::Properties m_appenderProperties;
    std::uint64_t m_uiCallCounter;
    std::uint64_t m_uiLog1CallOutOf;
};

} // namespace Telvaro

#endif
