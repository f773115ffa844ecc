/*
 * Implements LogCapture: an appender on the log4cplus root copies each event into a Store that the
 * capture and every appender it makes share through a shared_ptr. The queries read that Store
 * under its mutex. attach saves the root level once, raises the thresholds of the root's other
 * appenders and lowers the root to TRACE. The destructor removes the appender and undoes both.
 * Because the Store is shared, a replacement appender made after a configuration reset keeps
 * adding to the same list of events.
 */
#include "LogCapture.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <algorithm>
#include <sstream>

namespace Telvaro {
namespace Test {

// The mutex is mutable so that the const queries can lock it.
struct LogCapture::Store {
    mutable std::mutex mutex;
    std::vector<CapturedEvent> vEvents;
};

class LogCapture::CaptureAppender : public log4cplus::Appender {
public:
    explicit CaptureAppender(std::shared_ptr<Store> in_pStore) : m_pStore(std::move(in_pStore)) {
        setName("Telvaro::Test::LogCapture");
    }
    ~CaptureAppender() override { destructorImpl(); }
    // Only marks the appender closed. attach checks isClosed and swaps in a new appender, since a
    // closed one stores nothing.
    void close() override { closed = true; }

protected:
    // The event's fields are copied before the lock is taken, so the lock covers only the
    // push_back.
    void append(const log4cplus::spi::InternalLoggingEvent& in_event) override {
        CapturedEvent event{in_event.getLoggerName(), in_event.getLogLevel(), in_event.getMessage(),
                            in_event.getFile(),       in_event.getLine(),     in_event.getThread()};
        std::lock_guard<std::mutex> guard(m_pStore->mutex);
        m_pStore->vEvents.push_back(std::move(event));
    }

private:
    std::shared_ptr<Store> m_pStore;
};

std::ostream& operator<<(std::ostream& out, const CapturedEvent& in_event) {
    out << "[" << in_event.strLogger << " " << in_event.level << " " << in_event.strFile << ":" << in_event.iLine
        << "] " << in_event.strMessage;
    return out;
}

LogCapture::LogCapture()
    : m_pStore(std::make_shared<Store>()), m_pAppender(new CaptureAppender(m_pStore)),
      m_savedRootLevel(NOT_SET_LOG_LEVEL), m_bRootLevelSaved(false) {
    Logger touch;  // binds the logging layer (basic configuration) before the capture starts
    attach();
}

// Removing the appender first stops capturing before the old thresholds and root level come back.
// The level is restored only if attach recorded one.
LogCapture::~LogCapture() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.removeAppender(m_pAppender);
    restoreOtherThresholds();
    if (m_bRootLevelSaved) root.setLogLevel(m_savedRootLevel);
}

void LogCapture::attach() {
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtrList vAppenders = root.getAllAppenders();
    // An appender that is still attached returns here, so a second call neither saves thresholds
    // twice nor records TRACE as the old root level.
    if (std::find(vAppenders.begin(), vAppenders.end(), m_pAppender) != vAppenders.end()) return;
    // A configuration reset closes the appenders it removes; a closed one
    // drops every event, so take a fresh one on the same store.
    if (m_pAppender->isClosed()) m_pAppender = log4cplus::SharedAppenderPtr(new CaptureAppender(m_pStore));

    // Thresholds raised by an earlier attach are put back first, so those recorded below are the
    // originals.
    restoreOtherThresholds();
    // Only the first attach records the level; a later one would otherwise see the TRACE it set
    // itself.
    if (!m_bRootLevelSaved) {
        m_savedRootLevel = root.getLogLevel();
        m_bRootLevelSaved = true;
    }
    // Keep the other root appenders as quiet as they were at the old root level.
    const LogLevel quietLevel = root.getLogLevel();
    for (const log4cplus::SharedAppenderPtr& pOther : vAppenders) {
        const LogLevel oldThreshold = pOther->getThreshold();
        // For example, with the root at INFO, an appender with a lower threshold is raised to
        // INFO, so the DEBUG lines now let through the root stay off it. A root with NOT_SET
        // changes nothing.
        if (quietLevel != NOT_SET_LOG_LEVEL && oldThreshold < quietLevel) {
            m_vOtherThresholds.emplace_back(pOther, oldThreshold);
            pOther->setThreshold(quietLevel);
        }
    }
    // Lowered only after the loop, which must read the old root level.
    root.setLogLevel(TRACE_LOG_LEVEL);
    root.addAppender(m_pAppender);
}

void LogCapture::restoreOtherThresholds() {
    for (auto& entry : m_vOtherThresholds) entry.first->setThreshold(entry.second);
    m_vOtherThresholds.clear();
}

// Returns a copy made under the lock, so the caller can iterate while other threads keep logging.
std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard<std::mutex> guard(m_pStore->mutex);
    return m_pStore->vEvents;
}

std::size_t LogCapture::size() const {
    std::lock_guard<std::mutex> guard(m_pStore->mutex);
    return m_pStore->vEvents.size();
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(m_pStore->mutex);
    m_pStore->vEvents.clear();
}

namespace {
// An empty logger name or NOT_SET_LOG_LEVEL matches every event.
bool matches(const CapturedEvent& in_event, const std::string& in_strLogger, LogLevel in_level) {
    if (!in_strLogger.empty() && in_event.strLogger != in_strLogger) return false;
    if (in_level != NOT_SET_LOG_LEVEL && in_event.level != in_level) return false;
    return true;
}
} // namespace

std::vector<CapturedEvent> LogCapture::find(const std::string& in_strLogger, const std::string& in_strText,
                                            LogLevel in_level) const {
    std::vector<CapturedEvent> vResult;
    std::lock_guard<std::mutex> guard(m_pStore->mutex);
    for (const CapturedEvent& event : m_pStore->vEvents) {
        // An empty in_strText matches every message, since find of an empty string returns 0.
        if (matches(event, in_strLogger, in_level) && event.strMessage.find(in_strText) != std::string::npos) {
            vResult.push_back(event);
        }
    }
    return vResult;
}

std::size_t LogCapture::count(const std::string& in_strLogger, const std::string& in_strText,
                              LogLevel in_level) const {
    return find(in_strLogger, in_strText, in_level).size();
}

std::vector<CapturedEvent> LogCapture::findExact(const std::string& in_strLogger, const std::string& in_strMessage,
                                                 LogLevel in_level) const {
    std::vector<CapturedEvent> vResult;
    std::lock_guard<std::mutex> guard(m_pStore->mutex);
    for (const CapturedEvent& event : m_pStore->vEvents) {
        if (matches(event, in_strLogger, in_level) && event.strMessage == in_strMessage) vResult.push_back(event);
    }
    return vResult;
}

std::size_t LogCapture::countExact(const std::string& in_strLogger, const std::string& in_strMessage,
                                   LogLevel in_level) const {
    return findExact(in_strLogger, in_strMessage, in_level).size();
}

std::string LogCapture::dump() const {
    std::ostringstream out;
    // Goes through events(), so formatting runs on a copy without holding the lock.
    for (const CapturedEvent& event : events()) out << event << "\n";
    return out.str();
}

} // namespace Test
} // namespace Telvaro
