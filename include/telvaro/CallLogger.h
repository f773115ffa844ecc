// The logger of an object that serves a telephone call.
//
// Between callStart(id) and callEnd() every line carries the logging id
// "call-id=<id>", the logger holds one reference on the call's record in the
// CallDataRegistry and, when an appender named "CALL_LOG_APPENDER" is on the
// logger's name chain, every event also goes to the call's own file.  All
// call loggers that start the same id (any component, any thread) share one
// record and so one file.
//
//     CallLogger logger("voxmantle.isdn.Channel");
//     logger.callStart(szCallId);
//     TELVARO_LOG_INFO(logger, "SETUP received");   // also in <dir>/<id>.log
//     logger.callEnd();
//
// Not locked: one thread uses a given instance at a time; give other threads
// copies (a copy is in the same call and ends it independently).
#ifndef TELVARO_CALLLOGGER_H
#define TELVARO_CALLLOGGER_H

#include <telvaro/CallDataRegistry.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/MemAllocator.h>

#include <string>

namespace Telvaro {

class CallLogger : public LoggingIdLogger {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallLogger")

    // The name of the appender whose presence on the name chain gives the
    // call loggers of that chain their per-call files.
    static const char* const s_szCallLogAppenderName;

    // Over the product root logger "voxmantle"; not in a call.
    CallLogger();
    explicit CallLogger(const std::string& in_strName);
    explicit CallLogger(const char* in_szName);
    // In the same call as in_other (one more reference on its record).
    CallLogger(const CallLogger& in_other);
    CallLogger& operator=(const CallLogger& in_other);
    // Ends the call, if any.
    ~CallLogger() override;

    // Begins a call.  The same id again only re-reads whether the per-call
    // file applies; another id ends the current call first.
    void callStart(const char* in_szCallId);
    // Ends the current call, if any: the record reference goes back and the
    // call id leaves the logging ids.
    void callEnd();

    // The call id of the held record, else LoggingIdLogger::getCallId().
    const char* getCallId() const;
    // True when a record is held or a call id is set.
    bool isInCall() const override;
    // The same as callStart(in_szCallId).
    void logCallId(const char* in_szCallId) override;

    // The chained appender count, plus one when the event will also reach
    // the call's file (which is made here, on the call's first enabled
    // statement).
    unsigned getChainedNumAppender() const override;
    // The normal appenders, then the call's file when it has one.
    void callAppenders(const log4cplus::spi::InternalLoggingEvent& in_event) const override;

    // True when the per-call file applies to this logger in this call.
    bool hasCallFile() const { return m_bCallFile; }
    const CallDataRegistry::CallDataHandle& getCallDataHandle() const { return m_hCallData; }

    // Makes sure the CallDataRegistry exists; true.
    static bool initializeClass();

private:
    // The per-call file appender of the record, or null.
    log4cplus::Appender* callFileAppender() const;
    bool findCallLogAppender();

    CallDataRegistry::CallDataHandle m_hCallData;
    bool m_bCallFile;
};

} // namespace Telvaro

#endif
