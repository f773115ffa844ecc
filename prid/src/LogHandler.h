// The daemon's own logging: typed lines (debug, verbose with a level,
// tandrel, error), each type switched on or off and sent to a syslog LOCAL
// facility of its own, every record at severity LOG_DEBUG; and the D-channel
// trace files, one per span.  Callers only format and queue; three log
// threads do the writing.
//
// Where lines go: syslog, unless a sink was installed (setSyslogSink, used
// by tests) or the environment variable VGWPRID_SYSLOG_FILE names a file, to
// which every record is then appended as "<priority> text" (one record may
// hold several lines).
#ifndef PRID_LOGHANDLER_H
#define PRID_LOGHANDLER_H

#include "KPriDDecode.h"
#include "KPriDThread.h"

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

enum logLocalType_u {
    logTypeDefault = 0,
    logTypeDebug = 1,
    logTypeVerbose = 2,
    logTypeTandrel = 3,
    logTypeError = 4
};

class LogHandler : public KPriDThread {
public:
    enum { MAX_SPANS = 64, MAX_EVENT_QUEUE = 5000, SUPPRESS_EVERY = 500, LOW_EVENT_QUEUE = 500,
           TRACE_BLOCK = 5000 };
    typedef void (*SyslogSink)(int in_iPriority, const char* in_szText);

    LogHandler();
    explicit LogHandler(unsigned int in_uiLocal);
    ~LogHandler() override;

    bool start();
    void stop();

    void printL(logLocalType_u in_type, unsigned char in_ucLevel, const char* in_szFormat, ...)
        __attribute__((format(printf, 4, 5)));

    bool setLogLocal(unsigned char in_ucType, int in_iValue);
    bool setLogEnable(unsigned char in_ucType, bool in_bEnable);
    bool setVerbosity(unsigned char in_ucVerbosity);
    unsigned char getVerbosity() const { return m_ucVerbosity.load(); }

    void protTrace(unsigned char in_ucSpan, bool in_bIncoming, const unsigned char* in_pFrame, int in_iLength,
                   unsigned char in_ucMode);
    static bool isQ931Frame(const unsigned char* in_pFrame, unsigned int in_uiLength);

    int threadFunction(void* in_pType) override;

    // Replaces where syslog records go (null: back to the default).
    static void setSyslogSink(SyslogSink in_sink);
    // While on, every error line is also written on standard error at once
    // (the start-up: whoever starts the daemon sees why it failed, also
    // where syslog goes nowhere).
    void setEchoErrors(bool in_bEcho) { m_bEchoErrors = in_bEcho; }
    // Lines waiting in the event queue.
    int getEventQueueLength() const { return m_iEventQueueLength.load(); }
    bool isRunning() const { return m_bRun.load(); }
    int getFacility(unsigned char in_ucType) const;

    // Trace file slot of a span (1..64), null when not open; for tests.
    bool isTraceFileOpen(unsigned int in_uiSpan) const;
    // Where a trace file comes from instead of the file system (tests: a
    // full device): given the path, a descriptor open for writing at the
    // file's end, which the handler then owns; -1 makes the folder and opens
    // the path as usual.  Set it before start.
    typedef std::function<int(const std::string& in_strPath)> TraceOpener;
    void setTraceOpener(TraceOpener in_opener) { m_traceOpener = std::move(in_opener); }

private:
    struct EventEntry {
        char* szText;
        int iFacility;
    };
    struct ProtEntry {
        char* szText;
        unsigned int uiSpan;
    };

    void init(int in_iFacility);
    void queueEventLog(int in_iFacility, char* in_szText);
    void queueTandrelLog(char* in_szText);
    void queueProtLog(unsigned int in_uiSpan, char* in_szText);
    void printEventLog(int in_iFacility, const char* in_szText);
    void printProtLog(unsigned int in_uiSpan, const char* in_szText);
    // Opens a trace file for appending; -1 with the error line in
    // out_strFailure.  Quiet: without its verbose lines.
    int openTraceFile(const char* in_szPath, bool in_bQuiet, std::string& out_strFailure);
    // After the frames of a batch: writes out the span's file; a file that
    // takes them again, past where it stood when a write into it failed,
    // ends the span's trouble.
    void flushProtLog(unsigned int in_uiSpan);
    // Writes what the span's file holds unwritten.  When the file takes no
    // more, it is cut back to its last whole frame and closed, the frames
    // not in it are lost, and the next frame opens it again; false then.
    bool writeProtLog(unsigned int in_uiSpan);
    // Frames lost for the reason of the error line; the line is written when
    // the span was fine or failed for another reason.
    void protLogLost(unsigned int in_uiSpan, const std::string& in_strFailure, unsigned int in_uiFrames);
    static std::string tracePath(unsigned int in_uiSpan);
    static std::string traceHeader();
    static void getTimeStamp(char* io_szBuffer);
    char* protTraceGetHexStr(const unsigned char* in_pFrame, unsigned int in_uiLength);
    void eventLogThread();
    void protLogThread();
    void tandrelLogThread();
    bool queuesEmpty();
    void wakeAll();
    int localNumber(int in_iFacility) const;

    std::atomic<unsigned char> m_ucVerbosity;
    std::atomic<bool> m_bDebug;
    std::atomic<bool> m_bTandrel;
    std::atomic<bool> m_bError;
    std::atomic<bool> m_bEchoErrors;
    std::atomic<int> m_aiFacility[5];  // default, debug, verbose, tandrel, error
    std::atomic<bool> m_bRun;
    std::atomic<int> m_iFeedingThreads;  // tandrel and trace threads running

    // Each log thread sleeps on its queue's condition while the queue is
    // empty; a line queued wakes it only when it sleeps (its flag, under the
    // queue's mutex), and the thread takes whatever it finds queued at once.
    std::mutex m_eventMutex;
    std::condition_variable m_eventCond;
    bool m_bEventIdle;
    std::list<EventEntry> m_eventQueue;
    std::atomic<int> m_iEventQueueLength;  // queued or taken and not yet written
    int m_iSuppressCountdown;  // under m_eventMutex
    std::mutex m_tandrelMutex;
    std::condition_variable m_tandrelCond;
    bool m_bTandrelIdle;
    std::list<EventEntry> m_tandrelQueue;
    std::mutex m_protMutex;
    std::condition_variable m_protCond;
    bool m_bProtIdle;
    std::list<ProtEntry> m_protQueue;

    // What the trace thread knows of each span's file: its descriptor (-1:
    // not open); what it holds unwritten (a header when just opened, then
    // whole frames) and where each of those frames ends in it; the error
    // line of the trouble it is in (empty while frames are written) and the
    // frames lost since the trouble began.  A frame is written whole or not
    // at all: a file that takes only part of what it is given is cut back
    // to the end of the last frame it took whole.
    //
    // The cut gives back the room the failed write took, and the next
    // frames may fit into it on a disk that is still full: where the file
    // ended when the write failed and where it was cut back to are kept,
    // and the trouble ends only once a write ends past the first, or finds
    // the file shorter than the second (removed or emptied since); -1 while
    // no write failed in this trouble.
    struct TraceState {
        int iFd = -1;
        std::string strUnwritten;
        std::vector<size_t> frameEnds;
        std::string strFailure;
        unsigned long ulLost = 0;
        off_t offFailedAt = -1;
        off_t offCut = -1;
        void endTrouble() {
            strFailure.clear();
            ulLost = 0;
            offFailedAt = offCut = -1;
        }
    };
    TraceState m_aTraceState[MAX_SPANS + 1];
    TraceOpener m_traceOpener;
    KPriDDecodeQ931 m_decodeQ931;
    KPriDDecodeQ921 m_decodeQ921;
};

extern LogHandler* pLog;

#endif
