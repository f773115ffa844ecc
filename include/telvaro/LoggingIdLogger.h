// A cached-level logger that prefixes every line with a short list of logging
// ids (a channel name, a thread name, "call-id=<id>"), and the logging event
// that carries those ids to the appenders.
#ifndef TELVARO_LOGGINGIDLOGGER_H
#define TELVARO_LOGGINGIDLOGGER_H

#include <telvaro/CachedLLLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/StringVector.h>

#include <log4cplus/spi/loggingevent.h>

#include <cstddef>

namespace Telvaro {

// The event's message is the ids, each followed by one blank, then the plain
// text; with no ids it is the plain text.
class LoggingIdEvent : public log4cplus::spi::InternalLoggingEvent {
public:
    LoggingIdEvent(const std::string& in_strLoggerName, LogLevel in_level, const std::string& in_strText,
                   const char* in_szFile, int in_iLine, const std::string* in_pFirstId,
                   const std::string* in_pEndId);
    ~LoggingIdEvent() override;

    // Makes this event the one of a new statement (what the constructor
    // does), reusing the buffers it already has.
    void setEvent(const std::string& in_strLoggerName, LogLevel in_level, const std::string& in_strText,
                  const char* in_szFile, int in_iLine, const std::string* in_pFirstId, const std::string* in_pEndId);

    // Recomputes the message from the ids and the plain text.
    void computeMessage();
    // Drops the first id that starts with "call-id=", then recomputes the
    // message (only the recomputation when there is none).
    void removeCallId();

    const std::string& getPlainText() const { return m_strPlainText; }
    const StringVector& getLoggingIds() const { return m_vLoggingIds; }

    // The bytes its texts hold in their buffers: the message, the plain
    // text, the ids and the event's other strings.
    std::size_t textCapacity() const;
    // Gives back every buffer its texts hold; the event is empty until the
    // next setEvent.
    void releaseBuffers();

private:
    std::string m_strPlainText;
    StringVector m_vLoggingIds;
};

// Not locked: the ids belong to the thread of the object that owns the
// logger.  Hand another thread a copy (each copy has its own ids).
class LoggingIdLogger : public CachedLLLogger {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LoggingIdLogger")

    LoggingIdLogger();
    LoggingIdLogger(const Logger& in_logger);
    explicit LoggingIdLogger(const std::string& in_strName);
    explicit LoggingIdLogger(const char* in_szName);
    LoggingIdLogger(const LoggingIdLogger& in_other);
    LoggingIdLogger& operator=(const LoggingIdLogger& in_other);
    ~LoggingIdLogger() override;

    // Builds a LoggingIdEvent carrying the ids in use and hands it to
    // callAppenders.
    void forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile,
                   int in_iLine) const override;
    void forcedTrace(const char* in_szText) const override;
    // Clears the ids, then empties the cached level.
    bool reset() override;

    // Sets the call id ("call-id=" + in_szCallId): appended as the last id
    // when there is none yet, otherwise rewritten in place.
    virtual void logCallId(const char* in_szCallId);
    virtual bool isInCall() const;

    void addLoggingId(const char* in_szLoggingId);
    void addLoggingId(const std::string& in_strLoggingId) { addLoggingId(in_strLoggingId.c_str()); }
    // Count 0, no call id; the strings stay allocated for reuse.
    void clearLoggingIds();
    // Removes the call-id entry; the later ids keep their order.
    void clearCallId();
    // The call id without its "call-id=" prefix, or "LoggingIdLogger::???CallId???"
    // outside a call.  Valid until the ids change.
    const char* getCallId() const;

    unsigned getLoggingIdCount() const { return m_uiLoggingIdVecSize; }
    // The id at in_uiIndex (< getLoggingIdCount()).
    const std::string& getLoggingId(unsigned in_uiIndex) const;
    // The ids in use, each followed by one blank (what prefixes every message).
    std::string getLoggingIdPrefix() const;

private:
    StringVector* newIdVector(const StringVector* in_pCopyOf) const;
    void deleteIdVector();
    // The slot for the next id (steps 1 and 2 of adding an id), or null.
    std::string* nextIdSlot();
    // Counts the filled slot in and warns about long id lists.
    void commitIdSlot();

    StringVector* m_pLoggingIdVector;
    unsigned m_uiLoggingIdVecSize;
    int m_iCallIdIndex;
};

} // namespace Telvaro

#endif
