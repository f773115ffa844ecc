#include "LogHandler.h"

#include "CodeTables.h"
#include "PridPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

LogHandler* pLog = nullptr;

namespace {

std::atomic<LogHandler::SyslogSink> s_sink{nullptr};
std::mutex s_fileSinkMutex;

void defaultSink(int in_iPriority, const char* in_szText) {
    const char* szFile = std::getenv("VGWPRID_SYSLOG_FILE");
    if (szFile && *szFile) {
        std::lock_guard<std::mutex> lock(s_fileSinkMutex);
        if (FILE* f = std::fopen(szFile, "a")) {
            const size_t n = std::strlen(in_szText);
            std::fprintf(f, "<%d>%s%s", in_iPriority, in_szText, (n && in_szText[n - 1] == '\n') ? "" : "\n");
            std::fclose(f);
        }
        return;
    }
    syslog(in_iPriority, "%s", in_szText);
}

void writeSyslog(int in_iFacility, const char* in_szText) {
    const int iPriority = in_iFacility | LOG_DEBUG;
    LogHandler::SyslogSink sink = s_sink.load();
    if (sink) sink(iPriority, in_szText);
    else defaultSink(iPriority, in_szText);
}

// How long an idle log thread sleeps before it looks at its queue again
// without being woken (a safety net: every line queued and every stop wakes
// it).
const std::chrono::seconds kIdleWait(5);

} // namespace

void LogHandler::setSyslogSink(SyslogSink in_sink) { s_sink.store(in_sink); }

LogHandler::LogHandler() { init(LOG_LOCAL2); }

LogHandler::LogHandler(unsigned int in_uiLocal) {
    const int iFacility = getCodeType2(static_cast<int>(in_uiLocal), valToLogLocalTable);
    init(iFacility < 0 ? LOG_LOCAL2 : iFacility);
}

void LogHandler::init(int in_iFacility) {
    m_ucVerbosity = 10;
    m_bDebug = false;
    m_bTandrel = false;
    m_bError = true;
    m_bEchoErrors = false;
    for (auto& f : m_aiFacility) f = in_iFacility;
    m_bRun = false;
    m_iFeedingThreads = 0;
    m_iEventQueueLength = 0;
    m_iSuppressCountdown = 0;
    m_bEventIdle = m_bTandrelIdle = m_bProtIdle = false;
}

LogHandler::~LogHandler() {
    if (getRunningThreads() > 0) stop();
    for (TraceState& state : m_aTraceState)
        if (state.iFd >= 0) {
            close(state.iFd);
            state.iFd = -1;
        }
    for (EventEntry& e : m_eventQueue) std::free(e.szText);
    for (EventEntry& e : m_tandrelQueue) std::free(e.szText);
    for (ProtEntry& e : m_protQueue) std::free(e.szText);
}

bool LogHandler::start() {
    m_bRun = true;
    for (int iType : {1, 3, 2}) {
        // The tandrel and trace threads write into the event queue (their
        // own errors): the event thread outlives them.
        const bool bFeeds = iType != 1;
        if (bFeeds) ++m_iFeedingThreads;
        if (!CreateThread(iType)) {
            if (bFeeds) --m_iFeedingThreads;
            return false;
        }
    }
    return true;
}

bool LogHandler::queuesEmpty() {
    bool b;
    {
        std::lock_guard<std::mutex> l(m_eventMutex);
        b = m_eventQueue.empty();
    }
    {
        std::lock_guard<std::mutex> l(m_tandrelMutex);
        b = b && m_tandrelQueue.empty();
    }
    std::lock_guard<std::mutex> l(m_protMutex);
    return b && m_protQueue.empty();
}

void LogHandler::wakeAll() {
    // Under each mutex, so that a thread about to sleep sees the change.
    {
        std::lock_guard<std::mutex> l(m_eventMutex);
    }
    m_eventCond.notify_all();
    {
        std::lock_guard<std::mutex> l(m_tandrelMutex);
    }
    m_tandrelCond.notify_all();
    {
        std::lock_guard<std::mutex> l(m_protMutex);
    }
    m_protCond.notify_all();
}

void LogHandler::stop() {
    m_bRun = false;
    wakeAll();
    // The threads drain their queues before they end; wait for that,
    // looking every 10 ms, but not for ever (11 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(11);
    while (!queuesEmpty() && getRunningThreads() > 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    // Lines are dropped only when the wait ran out or no thread is left to
    // write them: the trace and tandrel threads may queue their last lines
    // (frames lost up to the stop) after the queues were seen empty, and
    // the event thread writes those before it ends.
    if ((getRunningThreads() == 0 || std::chrono::steady_clock::now() >= deadline) && !queuesEmpty())
        writeSyslog(m_aiFacility[logTypeError], "Log Queue too long, dropping messages\n");
    // Every log thread ends once its queue is empty; after that the trace
    // files are ours alone.
    JoinThread();
    for (unsigned int i = 1; i <= MAX_SPANS; ++i) {
        TraceState& state = m_aTraceState[i];
        if (state.iFd < 0) continue;
        close(state.iFd);
        state.iFd = -1;
        state.strUnwritten.clear();
        state.frameEnds.clear();
    }
}

void LogHandler::printL(logLocalType_u in_type, unsigned char in_ucLevel, const char* in_szFormat, ...) {
    switch (in_type) {
    case logTypeDebug:
        if (!m_bDebug) return;
        break;
    case logTypeTandrel:
        if (!m_bTandrel) return;
        break;
    case logTypeError:
        if (!m_bError) return;
        break;
    case logTypeVerbose: {
        if (in_ucLevel > m_ucVerbosity) return;
        std::unique_lock<std::mutex> lock(m_eventMutex);
        const int iLength = m_iEventQueueLength;
        if (iLength > MAX_EVENT_QUEUE) {
            bool bNotice = false;
            if (m_iSuppressCountdown <= 0) {
                bNotice = true;
                m_iSuppressCountdown = SUPPRESS_EVERY;
            } else {
                --m_iSuppressCountdown;
            }
            lock.unlock();
            if (bNotice)
                writeSyslog(m_aiFacility[logTypeError], "Log Queue full, verbose messages suppressed\n");
            return;
        }
        if (iLength < LOW_EVENT_QUEUE) m_iSuppressCountdown = 0;
        break;
    }
    default:
        in_type = logTypeDefault;
        break;
    }
    va_list ap;
    va_start(ap, in_szFormat);
    char* szText = nullptr;
    const int n = vasprintf(&szText, in_szFormat, ap);
    va_end(ap);
    if (n < 0 || szText == nullptr) {
        std::fprintf(stderr, "Memory error (%s:%d)\n", "printL", __LINE__);
        return;
    }
    if (in_type == logTypeError && m_bEchoErrors.load())
        std::fprintf(stderr, "%s%s", szText, (n > 0 && szText[n - 1] == '\n') ? "" : "\n");
    if (in_type == logTypeTandrel) queueTandrelLog(szText);
    else queueEventLog(m_aiFacility[in_type], szText);
}

void LogHandler::queueEventLog(int in_iFacility, char* in_szText) {
    bool bWake = false;
    try {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        m_eventQueue.push_back(EventEntry{in_szText, in_iFacility});
        ++m_iEventQueueLength;
        bWake = m_bEventIdle;
        m_bEventIdle = false;
    } catch (const std::bad_alloc&) {
        std::printf("Critical error: Failed to malloc(%s)\n", "queueEventLog");
        std::free(in_szText);
    }
    if (bWake) m_eventCond.notify_one();
}

void LogHandler::queueTandrelLog(char* in_szText) {
    bool bWake = false;
    try {
        std::lock_guard<std::mutex> lock(m_tandrelMutex);
        m_tandrelQueue.push_back(EventEntry{in_szText, m_aiFacility[logTypeTandrel]});
        bWake = m_bTandrelIdle;
        m_bTandrelIdle = false;
    } catch (const std::bad_alloc&) {
        std::printf("Critical error: Failed to malloc(%s)\n", "queueTandrelLog");
        std::free(in_szText);
    }
    if (bWake) m_tandrelCond.notify_one();
}

void LogHandler::queueProtLog(unsigned int in_uiSpan, char* in_szText) {
    bool bWake = false;
    try {
        std::lock_guard<std::mutex> lock(m_protMutex);
        m_protQueue.push_back(ProtEntry{in_szText, in_uiSpan});
        bWake = m_bProtIdle;
        m_bProtIdle = false;
    } catch (const std::bad_alloc&) {
        std::printf("Critical error: Failed to malloc(%s)\n", "queueProtLog");
        std::free(in_szText);
    }
    if (bWake) m_protCond.notify_one();
}

int LogHandler::localNumber(int in_iFacility) const {
    // Backwards through the table, as the facility codes are unique.
    int iFound = -1;
    for (const codeConvert* p = valToLogLocalTable; p->a >= 0; ++p)
        if (p->b == in_iFacility) iFound = p->a;
    return iFound;
}

int LogHandler::getFacility(unsigned char in_ucType) const {
    return in_ucType <= 4 ? m_aiFacility[in_ucType].load() : -1;
}

bool LogHandler::setLogLocal(unsigned char in_ucType, int in_iValue) {
    if (in_ucType > 4) return false;
    const int iFacility = (in_iValue >= 0 && in_iValue <= 7) ? getCodeType2(in_iValue, valToLogLocalTable) : -1;
    if (iFacility < 0) {
        std::printf("Invalid val:%d\n", in_iValue);
        return true;
    }
    m_aiFacility[in_ucType] = iFacility;
    return true;
}

bool LogHandler::setLogEnable(unsigned char in_ucType, bool in_bEnable) {
    switch (in_ucType) {
    case 1:
        printL(logTypeVerbose, 0, "Log Debug %s (local:%d)\n", in_bEnable ? "enabled" : "disabled",
               localNumber(m_aiFacility[logTypeDebug]));
        m_bDebug = in_bEnable;
        return true;
    case 3:
        printL(logTypeVerbose, 0, "Log Tandrel %s (local:%d)\n", in_bEnable ? "enabled" : "disabled",
               localNumber(m_aiFacility[logTypeTandrel]));
        m_bTandrel = in_bEnable;
        return true;
    case 4:
        printL(logTypeVerbose, 0, "Log error %s\n", in_bEnable ? "enabled" : "disabled");
        m_bError = in_bEnable;
        return true;
    case 2:
        if (!in_bEnable) {
            printL(logTypeVerbose, 0, "Verbosity set to 0\n");
            m_ucVerbosity = 0;
        }
        return true;
    default:
        return false;
    }
}

bool LogHandler::setVerbosity(unsigned char in_ucVerbosity) {
    if (in_ucVerbosity > 10) return false;
    printL(logTypeVerbose, 0, "Verbosity set to:%d\n", in_ucVerbosity);
    m_ucVerbosity = in_ucVerbosity;
    return true;
}

bool LogHandler::isQ931Frame(const unsigned char* in_pFrame, unsigned int in_uiLength) {
    return in_pFrame != nullptr && in_uiLength > 4 && in_pFrame[4] == 0x08;
}

char* LogHandler::protTraceGetHexStr(const unsigned char* in_pFrame, unsigned int in_uiLength) {
    const size_t szSize = 3 * static_cast<size_t>(in_uiLength) + 4;
    char* sz = static_cast<char*>(std::malloc(szSize));
    if (sz == nullptr) {
        printL(logTypeError, 0, "Failed to alloc mem (%s)\n", "protTraceGetHexStr");
        return nullptr;
    }
    static const char s_hex[] = "0123456789abcdef";
    size_t n = 0;
    sz[n++] = ' ';
    for (unsigned int i = 0; i < in_uiLength; ++i) {
        sz[n++] = s_hex[in_pFrame[i] >> 4];
        sz[n++] = s_hex[in_pFrame[i] & 0x0F];
        sz[n++] = ' ';
    }
    sz[n] = '\0';
    return sz;
}

void LogHandler::protTrace(unsigned char in_ucSpan, bool in_bIncoming, const unsigned char* in_pFrame,
                           int in_iLength, unsigned char in_ucMode) {
    if (in_pFrame == nullptr || in_iLength < 0) return;
    const bool bQ931 = isQ931Frame(in_pFrame, static_cast<unsigned int>(in_iLength));
    if (!(in_ucMode & (bQ931 ? 2 : 1))) return;
    char* szHex = protTraceGetHexStr(in_pFrame, static_cast<unsigned int>(in_iLength));
    char* szDecoded = bQ931 ? m_decodeQ931.decode(in_pFrame, in_iLength) : m_decodeQ921.decode(in_pFrame, in_iLength);
    const char* szDirection = in_bIncoming ? "INCOMING" : "OUTGOING";
    char* szBlock = static_cast<char*>(std::malloc(TRACE_BLOCK));
    if (szBlock) {
        // A block that does not fit is cut at the buffer's end.
        if (szDecoded && *szDecoded)
            std::snprintf(szBlock, TRACE_BLOCK, "\n%s [%s]\n%s\n\n", szDirection, szHex ? szHex : "", szDecoded);
        else
            std::snprintf(szBlock, TRACE_BLOCK, "\n%s [%s]\n\n", szDirection, szHex ? szHex : "");
        queueProtLog(in_ucSpan, szBlock);
    } else {
        std::printf("Critical error: Failed to malloc(%s)\n", "queueProtLog");
    }
    std::free(szHex);
    std::free(szDecoded);
}

void LogHandler::getTimeStamp(char* io_szBuffer) {
    time_t now = time(nullptr);
    struct tm tmNow;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &tmNow) == nullptr) return;
    strftime(io_szBuffer, 80, "%Y-%m-%d %T", &tmNow);
}

namespace {
// An error line of the trace files: "<what> <path>: <why>".
std::string failure(const char* in_szWhat, const std::string& in_strPath, const char* in_szWhy) {
    return std::string(in_szWhat) + " " + in_strPath + ": " + in_szWhy + "\n";
}
} // namespace

int LogHandler::openTraceFile(const char* in_szPath, bool in_bQuiet, std::string& out_strFailure) {
    if (m_traceOpener) {
        const int fd = m_traceOpener(in_szPath);
        if (fd >= 0) return fd;
    }
    std::string strDir(in_szPath);
    const size_t slash = strDir.rfind('/');
    strDir = slash == std::string::npos ? std::string(".") : strDir.substr(0, slash);
    struct stat st;
    if (stat(strDir.c_str(), &st) != 0) {
        // Every missing level is made (a fresh root holds no var/log yet);
        // a failure says why.
        if (!in_bQuiet) printL(logTypeVerbose, 3, "Create directory %s\n", strDir.c_str());
        if (!PridPaths::makeFolders(strDir)) {
            out_strFailure = failure("Failed to create directory", strDir, std::strerror(errno));
            return -1;
        }
    }
    if (!in_bQuiet) printL(logTypeVerbose, 3, "Opening %s\n", in_szPath);
    // A trace file is written only where it is meant to be: no symbolic
    // link (as the last part of the path), nothing but a regular file (a
    // FIFO would block the trace thread, a device would take the frames).
    const int fd = open(in_szPath, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        out_strFailure = failure("Failed to open", in_szPath, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        out_strFailure = failure("Failed to open", in_szPath, "not a regular file");
        return -1;
    }
    if (!in_bQuiet) printL(logTypeVerbose, 10, "File opened %s\n", in_szPath);
    return fd;
}

std::string LogHandler::traceHeader() {
    char szStamp[80] = {0};
    getTimeStamp(szStamp);
    return std::string("\n\nFile open (0000-00-00 00:00:00)\nLog restart (") + szStamp + ")\n";
}

std::string LogHandler::tracePath(unsigned int in_uiSpan) {
    char szPath[64];
    std::snprintf(szPath, sizeof szPath, PRID_DCHAN_LOG_FORMAT, in_uiSpan);
    return PridPaths::path(szPath);
}

namespace {
// What a trace file holds unwritten is written out once it reaches this
// size, and at the end of each batch of frames.
const size_t kTraceWriteChunk = 16384;
} // namespace

// A trace file that cannot be opened or written is reported once when the
// trouble starts and once when frames are written again (past where a
// failed write left the file), with the number lost meanwhile; the file is
// tried again at every frame.
void LogHandler::printProtLog(unsigned int in_uiSpan, const char* in_szText) {
    if (in_uiSpan < 1 || in_uiSpan > MAX_SPANS) return;
    TraceState& state = m_aTraceState[in_uiSpan];
    if (state.iFd < 0) {
        std::string strFailure;
        state.iFd = openTraceFile(tracePath(in_uiSpan).c_str(), !state.strFailure.empty(), strFailure);
        if (state.iFd < 0) {
            protLogLost(in_uiSpan, strFailure, 1);
            return;
        }
        // Kept only with a frame after it.
        state.strUnwritten = traceHeader();
        state.frameEnds.clear();
    }
    char szStamp[80] = {0};
    getTimeStamp(szStamp);
    state.strUnwritten.append(szStamp).append(" ").append(in_szText);
    state.frameEnds.push_back(state.strUnwritten.size());
    // The rest is written by the trace thread once it has taken what it
    // found queued.
    if (state.strUnwritten.size() >= kTraceWriteChunk) writeProtLog(in_uiSpan);
}

void LogHandler::flushProtLog(unsigned int in_uiSpan) {
    TraceState& state = m_aTraceState[in_uiSpan];
    if (state.iFd < 0 || !writeProtLog(in_uiSpan) || state.strFailure.empty() || state.offFailedAt >= 0) return;
    printL(logTypeError, 0, "%s written again, frames lost: %lu\n", tracePath(in_uiSpan).c_str(), state.ulLost);
    state.endTrouble();
}

bool LogHandler::writeProtLog(unsigned int in_uiSpan) {
    TraceState& state = m_aTraceState[in_uiSpan];
    if (state.iFd < 0) return false;
    // Where the file ends now, and so where this goes (it is appended).
    const off_t offStart = lseek(state.iFd, 0, SEEK_END);
    const std::string& s = state.strUnwritten;
    size_t uiWritten = 0;
    int iErrno = 0;
    while (uiWritten < s.size()) {
        const ssize_t n = write(state.iFd, s.data() + uiWritten, s.size() - uiWritten);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            iErrno = n < 0 ? errno : EIO;
            break;
        }
        uiWritten += static_cast<size_t>(n);
    }
    if (uiWritten == s.size()) {
        // Past the failure, or into a file that was made smaller since:
        // room that the cut did not give back.
        if (state.offFailedAt >= 0 &&
            (offStart < 0 || offStart < state.offCut || offStart + static_cast<off_t>(uiWritten) > state.offFailedAt))
            state.offFailedAt = state.offCut = -1;
        state.strUnwritten.clear();
        state.frameEnds.clear();
        return true;
    }
    // The frames the file took whole stay; it is cut back to the end of
    // the last of them (or to where it ended, with no header left alone
    // either), and the frames not in it are lost.  (A file that cannot be
    // cut, which no trace file is, keeps the part it took.)
    size_t uiWhole = 0;
    while (uiWhole < state.frameEnds.size() && state.frameEnds[uiWhole] <= uiWritten) ++uiWhole;
    const off_t offCut = offStart + static_cast<off_t>(uiWhole ? state.frameEnds[uiWhole - 1] : 0);
    if (offStart >= 0 && uiWritten > 0) (void)ftruncate(state.iFd, offCut);
    state.offFailedAt = offStart >= 0 ? offStart + static_cast<off_t>(uiWritten) : -1;
    state.offCut = offStart >= 0 ? offCut : -1;
    const unsigned int uiLost = static_cast<unsigned int>(state.frameEnds.size() - uiWhole);
    close(state.iFd);
    state.iFd = -1;
    state.strUnwritten.clear();
    state.frameEnds.clear();
    protLogLost(in_uiSpan, failure("Failed to write", tracePath(in_uiSpan), std::strerror(iErrno)), uiLost);
    return false;
}

void LogHandler::protLogLost(unsigned int in_uiSpan, const std::string& in_strFailure, unsigned int in_uiFrames) {
    TraceState& state = m_aTraceState[in_uiSpan];
    state.ulLost += in_uiFrames;
    if (in_strFailure == state.strFailure) return;
    printL(logTypeError, 0, "%s", in_strFailure.c_str());
    state.strFailure = in_strFailure;
}

bool LogHandler::isTraceFileOpen(unsigned int in_uiSpan) const {
    return in_uiSpan >= 1 && in_uiSpan <= MAX_SPANS && m_aTraceState[in_uiSpan].iFd >= 0;
}

void LogHandler::printEventLog(int in_iFacility, const char* in_szText) { writeSyslog(in_iFacility, in_szText); }

void LogHandler::eventLogThread() {
    std::list<EventEntry> batch;
    std::unique_lock<std::mutex> lock(m_eventMutex);
    for (;;) {
        if (m_eventQueue.empty()) {
            // Under the mutex: whatever the other log threads queued before
            // they ended is in the queue already.
            if (!m_bRun && m_iFeedingThreads.load() == 0) return;
            m_bEventIdle = true;
            m_eventCond.wait_for(lock, kIdleWait);
            m_bEventIdle = false;
            continue;
        }
        batch.splice(batch.end(), m_eventQueue);
        lock.unlock();
        for (const EventEntry& e : batch) {
            printEventLog(e.iFacility, e.szText);
            std::free(e.szText);
            --m_iEventQueueLength;
        }
        batch.clear();
        lock.lock();
    }
}

void LogHandler::tandrelLogThread() {
    std::list<EventEntry> batch;
    std::unique_lock<std::mutex> lock(m_tandrelMutex);
    for (;;) {
        if (m_tandrelQueue.empty()) {
            if (!m_bRun) return;
            m_bTandrelIdle = true;
            m_tandrelCond.wait_for(lock, kIdleWait);
            m_bTandrelIdle = false;
            continue;
        }
        batch.splice(batch.end(), m_tandrelQueue);
        lock.unlock();
        for (const EventEntry& e : batch) {
            printEventLog(m_aiFacility[logTypeTandrel], e.szText);
            std::free(e.szText);
        }
        batch.clear();
        lock.lock();
    }
}

void LogHandler::protLogThread() {
    std::list<ProtEntry> batch;
    std::unique_lock<std::mutex> lock(m_protMutex);
    for (;;) {
        if (m_protQueue.empty()) {
            if (!m_bRun) {
                // Frames lost up to the stop are counted too.
                for (unsigned int i = 1; i <= MAX_SPANS; ++i) {
                    TraceState& state = m_aTraceState[i];
                    if (state.strFailure.empty()) continue;
                    printL(logTypeError, 0, "%s not written until the stop, frames lost: %lu\n", tracePath(i).c_str(),
                           state.ulLost);
                    state.endTrouble();
                }
                return;
            }
            m_bProtIdle = true;
            m_protCond.wait_for(lock, kIdleWait);
            m_bProtIdle = false;
            continue;
        }
        batch.splice(batch.end(), m_protQueue);
        lock.unlock();
        // One flush per file for what was found queued, not one per block.
        bool abWritten[MAX_SPANS + 1] = {};
        for (const ProtEntry& e : batch) {
            printProtLog(e.uiSpan, e.szText);
            std::free(e.szText);
            if (e.uiSpan >= 1 && e.uiSpan <= MAX_SPANS) abWritten[e.uiSpan] = true;
        }
        batch.clear();
        for (unsigned int i = 1; i <= MAX_SPANS; ++i)
            if (abWritten[i]) flushProtLog(i);
        lock.lock();
    }
}

int LogHandler::threadFunction(void* in_pType) {
    switch (reinterpret_cast<intptr_t>(in_pType)) {
    case 1:
        eventLogThread();
        return 0;
    case 2:
        protLogThread();
        --m_iFeedingThreads;
        wakeAll();  // the event thread may be waiting for the last feeder
        return 0;
    case 3:
        tandrelLogThread();
        --m_iFeedingThreads;
        wakeAll();
        return 0;
    default:
        return 1;
    }
}
