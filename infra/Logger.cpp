// Logger family over log4cplus: levels, event delivery along the additivity
// chain, per-file loggers, the entry/exit tracer, the default configuration
// and the binding of ACE's log channel to the logger "voxmantle.ace".
#include <telvaro/Logger.h>

#include <telvaro/Log4cplusBackend.h>
#include <telvaro/LogClock.h>
#include <telvaro/FileAppender.h>

#include "LogTextBuffers.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Backend.h>
#include <ace/Log_Record.h>
#include <ace/Object_Manager.h>
#include <ace/Thread_Mutex.h>
#include <ace/Trace.h>
#include <ace/Guard_T.h>

#include <log4cplus/configurator.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/spi/loggerimpl.h>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <streambuf>

namespace Telvaro {

namespace {

const char* const s_szProductRootName = "voxmantle";
const char* const s_szOwnLoggerName = "voxmantle.infra.Logger";
const char* const s_szAceLoggerName = "voxmantle.ace";

// A log4cplus handle that exposes its implementation, so the chain walk
// can reach the appenders and additivity of every logger without copying
// appender lists.
class ChainLink : public log4cplus::Logger {
public:
    ChainLink() {}
    explicit ChainLink(const log4cplus::Logger& in_logger) : log4cplus::Logger(in_logger) {}
    log4cplus::spi::LoggerImpl* impl() const { return value; }
};

typedef log4cplus::spi::LoggerImpl LoggerImpl;

// The root of in_logger's hierarchy.  The default hierarchy's root is looked
// up once: it lives as long as the hierarchy.
LoggerImpl* rootImplOf(const log4cplus::Logger& in_logger) {
    struct DefaultRoot {
        log4cplus::Hierarchy* pHierarchy;
        LoggerImpl* pRoot;
    };
    static const DefaultRoot s_defaultRoot = [] {
        log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
        return DefaultRoot{&hierarchy, ChainLink(hierarchy.getRoot()).impl()};
    }();
    log4cplus::Hierarchy& hierarchy = in_logger.getHierarchy();
    if (&hierarchy == s_defaultRoot.pHierarchy) return s_defaultRoot.pRoot;
    return ChainLink(hierarchy.getRoot()).impl();
}

// Calls in_fn(impl) for the logger in_start (whose implementation is
// in_pStart) and for each ancestor while additivity holds, up to the root.
// in_fn returns false to stop early.
template <class F>
void walkAdditivityChain(const log4cplus::Logger& in_start, LoggerImpl* in_pStart, F in_fn) {
    if (!in_pStart) return;
    LoggerImpl* const pRoot = rootImplOf(in_start);
    const log4cplus::Logger* pHandle = &in_start;
    LoggerImpl* pImpl = in_pStart;
    ChainLink holder;
    for (;;) {
        if (!in_fn(pImpl)) return;
        if (pImpl == pRoot || !pImpl->getAdditivity()) return;
        ChainLink parent(pHandle->getParent());
        if (!parent.impl() || parent.impl() == pImpl) return;  // no parent: nowhere further to go
        holder = std::move(parent);
        pHandle = &holder;
        pImpl = holder.impl();
    }
}

void deliverAlongChain(const log4cplus::Logger& in_start, LoggerImpl* in_pStart,
                       const log4cplus::spi::InternalLoggingEvent& in_event) {
    walkAdditivityChain(in_start, in_pStart, [&in_event](LoggerImpl* in_pImpl) {
        in_pImpl->appendLoopOnAppenders(in_event);
        return true;
    });
}

// Writes one of this layer's own trace lines on "voxmantle.infra.Logger",
// testing only the level (the line is about logger creation and deletion,
// which happens long before and after any appender configuration).
void ownTrace(const char* in_szWhat, const std::string& in_strName) {
    log4cplus::Logger own = log4cplus::Logger::getInstance(s_szOwnLoggerName);
    if (!own.isEnabledFor(TRACE_LOG_LEVEL)) return;
    const std::string strText = std::string(in_szWhat) + " name = " + in_strName;
    log4cplus::spi::InternalLoggingEvent event(own.getName(), TRACE_LOG_LEVEL, strText, "", -1);
    deliverAlongChain(own, ChainLink(own).impl(), event);
}

// Owns the back end for the life of the process; the object manager
// deletes it at exit, which detaches it from ACE's log channel first.
class ACEBackend : public ACE_Cleanup {
public:
    ACEBackend() : m_pBackend(new Log4cplusBackend) {}
    ~ACEBackend() override {
        if (ACE_Log_Msg::msg_backend() == m_pBackend) {
            ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::CUSTOM);
            ACE_Log_Msg::msg_backend(nullptr);
        }
        delete m_pBackend;
    }
    ACEBackend(const ACEBackend&) = delete;
    ACEBackend& operator=(const ACEBackend&) = delete;

    ACE_Log_Msg_Backend* backend() const { return m_pBackend; }

private:
    Log4cplusBackend* m_pBackend;
};

// Runs when this library is unloaded at process exit, which comes before
// ACE and log4cplus are unloaded: the object manager deletes the file-scope
// loggers (and everything else registered with it) while log4cplus still
// works.  Left to ACE's own unloading, that could happen after log4cplus has
// torn down its default hierarchy, and the loggers' last lines would abort
// the process.
extern "C" void finishObjectManagerBeforeLog4cplus() {
    if (!ACE_Object_Manager::shutting_down()) ACE_Object_Manager::instance()->fini();
}

ACEBackend* createACEBackend() {
    ACEBackend* pHolder = new ACEBackend;
    ACE_Object_Manager::at_exit(pHolder, nullptr, "Telvaro::ACEBackend");
    std::atexit(&finishObjectManagerBeforeLog4cplus);

    ACE_Log_Msg* pLogMsg = ACE_Log_Msg::instance();
    if (pLogMsg->open(s_szProductRootName, ACE_Log_Msg::STDERR) != 0) {
        ACE_ERROR((LM_ERROR, "Failed to create ACE logger\n"));
        std::exit(1);
    }
    ACE_Log_Msg::msg_backend(pHolder->backend());
    pLogMsg->set_flags(ACE_Log_Msg::CUSTOM);
    pLogMsg->clr_flags(ACE_Log_Msg::STDERR);

    log4cplus::BasicConfigurator::doConfigure(log4cplus::Logger::getDefaultHierarchy());
    return pHolder;
}

// Binds ACE's log channel once per process; later calls return at once.
ACEBackend* getACEBackend() {
    static ACEBackend* const s_pHolder = createACEBackend();
    return s_pHolder;
}

struct LevelName {
    const char* szText;
    LogLevel level;
};
const LevelName s_levelNames[] = {
    {"TRACE_LOG_LEVEL", TRACE_LOG_LEVEL}, {"DEBUG_LOG_LEVEL", DEBUG_LOG_LEVEL},
    {"INFO_LOG_LEVEL", INFO_LOG_LEVEL},   {"WARN_LOG_LEVEL", WARN_LOG_LEVEL},
    {"ERROR_LOG_LEVEL", ERROR_LOG_LEVEL}, {"FATAL_LOG_LEVEL", FATAL_LOG_LEVEL},
};

void resetAndApplyBasicConfiguration() {
    log4cplus::Logger::getInstance(s_szProductRootName).getHierarchy().resetConfiguration();
    log4cplus::BasicConfigurator::doConfigure(log4cplus::Logger::getDefaultHierarchy());
}

// Counts a logger's appenders without copying the list of shared pointers
// that getAllAppenders() would hand back.
struct AppenderListAccess : log4cplus::helpers::AppenderAttachableImpl {
    static std::size_t count(const log4cplus::helpers::AppenderAttachableImpl& in_attachable) {
        log4cplus::thread::MutexGuard guard(in_attachable.appender_list_mutex);
        return (in_attachable.*(&AppenderListAccess::appenderList)).size();
    }
};

// Per-thread logging event, reused from one statement to the next so its
// strings keep their buffers; once a long statement has grown them past
// s_uiLogKeptCapacity, the event is emptied when that statement has been
// delivered.  The flag outlives the slot, so a statement written while the
// thread's objects are being destroyed still works.
struct EventSlot {
    log4cplus::spi::InternalLoggingEvent event;
    bool bInUse = false;
    ~EventSlot();
};
thread_local bool t_bEventSlotGone = false;
thread_local EventSlot t_eventSlot;
EventSlot::~EventSlot() { t_bEventSlotGone = true; }

// The thread's event slot when it is free for a statement, else null.  Not
// inlined, so that a statement looks the slot up once rather than after
// every call it makes.
__attribute__((noinline)) EventSlot* freeEventSlot() {
    return t_bEventSlotGone || t_eventSlot.bInUse ? nullptr : &t_eventSlot;
}

// Read access to the event's strings, which the library keeps protected.
struct EventTextAccess : log4cplus::spi::InternalLoggingEvent {
    typedef log4cplus::tstring log4cplus::spi::InternalLoggingEvent::*Text;
    static std::size_t capacity(const log4cplus::spi::InternalLoggingEvent& in_event) {
        static const Text s_aTexts[] = {&EventTextAccess::message, &EventTextAccess::loggerName,
                                        &EventTextAccess::file,    &EventTextAccess::function,
                                        &EventTextAccess::thread,  &EventTextAccess::thread2,
                                        &EventTextAccess::ndc};
        std::size_t uiCapacity = 0;
        for (Text text : s_aTexts) uiCapacity += (in_event.*text).capacity();
        return uiCapacity;
    }
};

} // namespace

std::size_t eventTextCapacity(const log4cplus::spi::InternalLoggingEvent& in_event) {
    return EventTextAccess::capacity(in_event);
}

// A stream buffer writing straight into a string that keeps its buffer from
// one statement to the next: no copy when the text is taken, no allocation
// once the buffer has grown to the usual statement length.  A statement
// costs what its own text costs: a new one writes over the characters the
// last one left (nothing is cleared first), and a buffer grown past
// s_uiLogKeptCapacity by a long statement is given back when that statement
// ends, as is the thread's event (see EventSlot), so one long statement
// leaves neither its memory nor its length behind on the thread.
class StatementBuf : public std::streambuf {
public:
    // Starts an empty text over the characters the string already holds.
    void restart() {
        char* const p = &m_str[0];
        setp(p, p + m_str.size());
    }

    // Gives back a buffer a long statement grew past the kept capacity.
    void trim() {
        if (m_str.capacity() > s_uiLogKeptCapacity) std::string().swap(m_str);
    }

    const std::string& text() {
        const std::size_t uiUsed = static_cast<std::size_t>(pptr() - pbase());
        m_str.resize(uiUsed);
        // Further writes go through overflow, which grows the string again.
        char* const p = &m_str[0];
        setp(p, p + uiUsed);
        advance(uiUsed);
        return m_str;
    }

protected:
    int_type overflow(int_type in_c) override {
        const std::size_t uiUsed = static_cast<std::size_t>(pptr() - pbase());
        m_str.resize(std::max<std::size_t>(2 * m_str.size(), 128));
        char* const p = &m_str[0];
        setp(p, p + m_str.size());
        advance(uiUsed);
        if (traits_type::eq_int_type(in_c, traits_type::eof())) return traits_type::not_eof(in_c);
        *pptr() = traits_type::to_char_type(in_c);
        pbump(1);
        return in_c;
    }

private:
    void advance(std::size_t in_uiCount) {
        while (in_uiCount > 0) {
            const int iStep = static_cast<int>(std::min<std::size_t>(in_uiCount, 1u << 30));
            pbump(iStep);
            in_uiCount -= static_cast<std::size_t>(iStep);
        }
    }

    std::string m_str;
};

class StatementSlot {
public:
    StatementSlot() : m_stream(&m_buf) {}
    StatementSlot(const StatementSlot&) = delete;
    StatementSlot& operator=(const StatementSlot&) = delete;
    ~StatementSlot();

    StatementBuf m_buf;
    std::ostream m_stream;
    bool m_bInUse = false;
};

namespace {
// Per-thread statement stream; same life-time guard as the event slot.
thread_local bool t_bStatementSlotGone = false;
thread_local StatementSlot t_statementSlot;
} // namespace

StatementSlot::~StatementSlot() {
    if (this == &t_statementSlot) t_bStatementSlotGone = true;
}

StatementText::StatementText() : m_pSlot(nullptr), m_pStream(nullptr), m_bShared(false) {
    if (!t_bStatementSlotGone && !t_statementSlot.m_bInUse) {
        m_pSlot = &t_statementSlot;
        m_pSlot->m_bInUse = true;
        m_bShared = true;
        std::ostream& stream = m_pSlot->m_stream;
        stream.clear();
        stream.flags(std::ios_base::skipws | std::ios_base::dec);
        stream.width(0);
        stream.precision(6);
        stream.fill(' ');
    } else {
        m_pSlot = new StatementSlot;
    }
    m_pSlot->m_buf.restart();
    m_pStream = &m_pSlot->m_stream;
}

StatementText::~StatementText() {
    if (m_bShared) {
        m_pSlot->m_buf.trim();
        m_pSlot->m_bInUse = false;
    } else {
        delete m_pSlot;
    }
}

const std::string& StatementText::str() { return m_pSlot->m_buf.text(); }

LogLevel parseLogLevelString(const char* in_szText) {
    if (!in_szText) return NOT_SET_LOG_LEVEL;
    for (const LevelName& entry : s_levelNames) {
        if (::strcasecmp(in_szText, entry.szText) == 0) return entry.level;
    }
    return NOT_SET_LOG_LEVEL;
}

// ---------------------------------------------------------------------------
// Logger

Logger::Logger() : log4cplus::Logger(log4cplus::Logger::getInstance(s_szProductRootName)) { getACEBackend(); }

Logger::Logger(const std::string& in_strName) : log4cplus::Logger(log4cplus::Logger::getInstance(in_strName)) {
    getACEBackend();
}

Logger::Logger(const char* in_szName)
    : log4cplus::Logger(log4cplus::Logger::getInstance(in_szName ? in_szName : s_szProductRootName)) {
    getACEBackend();
}

Logger::Logger(const Logger& in_other) : Object(), log4cplus::Logger(in_other), Resettable() { getACEBackend(); }

Logger::Logger(const log4cplus::Logger& in_logger) : log4cplus::Logger(in_logger) { getACEBackend(); }

Logger& Logger::operator=(const Logger& in_other) {
    if (this != &in_other) log4cplus::Logger::operator=(in_other);
    return *this;
}

Logger::~Logger() {}

void Logger::log(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const {
    if (isEnabledFor(in_iLevel)) forcedLog(in_iLevel, in_strText, in_szFile, in_iLine);
}

void Logger::forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile, int in_iLine) const {
    if (EventSlot* const pSlot = freeEventSlot()) {
        EventSlot& slot = *pSlot;
        struct InUse {
            explicit InUse(EventSlot& in_slot) : m_slot(in_slot) { m_slot.bInUse = true; }
            ~InUse() {
                // Delivered: a long statement's buffers go back.
                if (EventTextAccess::capacity(m_slot.event) > s_uiLogKeptCapacity) {
                    log4cplus::spi::InternalLoggingEvent().swap(m_slot.event);
                }
                m_slot.bInUse = false;
            }
            EventSlot& m_slot;
        } inUse(slot);
        slot.event.setLoggingEvent(log4cplus::Logger::getName(), in_iLevel, in_strText, in_szFile ? in_szFile : "",
                                   in_iLine);
        LogClock::stamp(slot.event);
        callAppenders(slot.event);
        return;
    }
    // A statement written while this thread's event is being delivered.
    log4cplus::spi::InternalLoggingEvent event(log4cplus::Logger::getName(), in_iLevel, in_strText,
                                               in_szFile ? in_szFile : "", in_iLine);
    LogClock::stamp(event);
    callAppenders(event);
}

void Logger::callAppenders(const log4cplus::spi::InternalLoggingEvent& in_event) const {
    deliverAlongChain(*this, value, in_event);
}

unsigned Logger::getChainedNumAppender() const {
    unsigned uiCount = 0;
    walkAdditivityChain(*this, value, [&uiCount](LoggerImpl* in_pImpl) {
        uiCount += static_cast<unsigned>(AppenderListAccess::count(*in_pImpl));
        return true;
    });
    return uiCount;
}

void Logger::forcedTrace(const char* in_szText) const {
    forcedLog(TRACE_LOG_LEVEL, in_szText ? in_szText : "", nullptr, -1);
}

bool Logger::reset() { return true; }

LogLevel Logger::getLogLevel() const { return log4cplus::Logger::getLogLevel(); }

LogLevel Logger::getChainedLogLevel() const { return log4cplus::Logger::getChainedLogLevel(); }

void Logger::setLogLevel(LogLevel in_level) {
    log4cplus::Logger::setLogLevel(in_level);
    configureACE_Trace();
}

log4cplus::SharedAppenderPtr Logger::getChainedAppender(const std::string& in_strName) {
    log4cplus::SharedAppenderPtr result;
    walkAdditivityChain(*this, value, [&result, &in_strName](LoggerImpl* in_pImpl) {
        result = in_pImpl->getAppender(in_strName);
        return !result;
    });
    return result;
}

void Logger::configureACE_Trace() {
    if (log4cplus::Logger::getInstance(s_szAceLoggerName).isEnabledFor(TRACE_LOG_LEVEL)) {
        ACE_Trace::start_tracing();
    } else {
        ACE_Trace::stop_tracing();
    }
}

bool Logger::configureDefault() {
    ACE_Guard<ACE_Thread_Mutex> guard(sGetConfigMutex());
    resetAndApplyBasicConfiguration();
    return true;
}

bool Logger::configurationOK() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    return root.getLogLevel() != NOT_SET_LOG_LEVEL && !root.getAllAppenders().empty();
}

ACE_Thread_Mutex& Logger::sGetConfigMutex() {
    static ACE_Thread_Mutex s_mutex;
    return s_mutex;
}

// ---------------------------------------------------------------------------
// AceCleanupLogger

AceCleanupLogger::AceCleanupLogger(const char* in_szName) : Logger(in_szName) {
    ownTrace("AceCleanupLogger::AceCleanupLogger", getName());
    ACE_Object_Manager::at_exit(this, &AceCleanupLogger::cleanupFunc, nullptr, "Telvaro::AceCleanupLogger");
}

AceCleanupLogger::~AceCleanupLogger() {
    ownTrace("AceCleanupLogger::~AceCleanupLogger", getName());
    // Deleted before exit: the object manager must not delete it again.
    if (!ACE_Object_Manager::shutting_down()) ACE_Object_Manager::remove_at_exit(this);
}

void AceCleanupLogger::cleanupFunc(void* in_pObject, void*) {
    if (in_pObject) delete static_cast<AceCleanupLogger*>(in_pObject);
}

// ---------------------------------------------------------------------------
// TraceScope

TraceScope::TraceScope(const Logger& in_logger, const char* in_szScopeName, LogLevel in_knownLevel)
    : m_logger(in_logger), m_szScopeName(in_szScopeName ? in_szScopeName : ""), m_bEnabled(false) {
    const bool bLevelOK =
        in_knownLevel == NOT_SET_LOG_LEVEL ? in_logger.isEnabledFor(TRACE_LOG_LEVEL) : in_knownLevel <= TRACE_LOG_LEVEL;
    m_bEnabled = bLevelOK && in_logger.getChainedNumAppender() != 0;
    if (m_bEnabled) ctorLog();
}

void TraceScope::ctorLog() {
    const std::string strText = std::string("entering ") + m_szScopeName;
    m_logger.forcedTrace(strText.c_str());
}

void TraceScope::dtorLog() {
    const std::string strText = std::string("exiting ") + m_szScopeName;
    m_logger.forcedTrace(strText.c_str());
}

} // namespace Telvaro

// The ACE binding, the basic configuration and the configuration mutex exist
// as soon as the library is loaded.
namespace {
[[maybe_unused]] const bool s_bLoggerLayerReady = (Telvaro::getACEBackend(), Telvaro::Logger::sGetConfigMutex(), true);
}

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Logger")

// ---------------------------------------------------------------------------
// Configuration from the process parameters (Logger::configure).  Kept in
// one block: it is the only part of this file that knows ParameterTrie.
// ---------------------------------------------------------------------------
#include <telvaro/ParameterTrie.h>
#include <telvaro/RemoteSyslogAppender.h>

#include <log4cplus/helpers/property.h>

namespace Telvaro {

bool Logger::configure(const ParameterTrie& in_parameters, std::ostream& out_errors) {
    ACE_Guard<ACE_Thread_Mutex> guard(sGetConfigMutex());

    static const char* const s_szNoSection = "failed to configure Logger, no log4cplus section could be found";
    const ParameterTrie::const_iterator section = in_parameters.find("log4cplus");
    if (section.isEnd()) {
        const Logger ownLogger(s_szOwnLoggerName);
        if (ownLogger.isEnabledFor(WARN_LOG_LEVEL)) {
            ownLogger.forcedLog(ERROR_LOG_LEVEL, s_szNoSection, logBaseName(__FILE__), __LINE__);
        }
        out_errors << s_szNoSection;
        return false;
    }

    // Only the "log4cplus" subtree, under its own name, so every property
    // keeps its "log4cplus." prefix.
    ParameterTrie log4cplusOnly;
    std::pair<ParameterTrie::iterator, bool> inserted = log4cplusOnly.insert("log4cplus", ParameterValue());
    if (!inserted.first.isEnd()) *inserted.first.getNode() = *section.getNode();
    log4cplus::helpers::Properties properties;
    log4cplusOnly.convertTo(properties);

    log4cplus::Logger::getInstance(s_szProductRootName).getHierarchy().resetConfiguration();
    // "telvaro::RemoteSyslogAppender" in the parameters; the factory
    // registered first is kept.
    RemoteSyslogAppender::registerFactory();
    FileAppender::registerFactory();
    log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy());
    configurator.configure();

    if (configurationOK()) {
        ACE_Trace::stop_tracing();
        configureACE_Trace();
        return true;
    }

    const std::string strRootProperty = properties.getProperty("log4cplus.rootLogger");
    out_errors << "log4cplus.rootLogger=" << strRootProperty << " : Invalid logger configuration. ";
    if (log4cplus::Logger::getRoot().getLogLevel() == NOT_SET_LOG_LEVEL) {
        out_errors << "Invalid rootLogger log level.";
    } else {
        out_errors << "rootLogger has no valid appenders." << std::endl;
        log4cplusOnly.write(out_errors);
    }
    // The configuration mutex is already held: the default configuration is
    // applied here rather than through configureDefault().
    resetAndApplyBasicConfiguration();
    return false;
}

bool Logger::configure(const ParameterTrie& in_parameters) {
    std::ostringstream errors;
    return configure(in_parameters, errors);
}

} // namespace Telvaro
// --- End of configuration from the process parameters ---
