/*
 * Tags each statement a logger writes with a list of logging ids. LoggingIdLogger keeps the ids in
 * a vector it allocates through DefaultStaticMemAllocator, and counts the ones in use separately,
 * so that cleared entries keep their string buffers for reuse. It also remembers which entry, if
 * any, holds the "call-id=" id. forcedLog passes the ids in use to a LoggingIdEvent, which builds
 * the message as each id followed by a space, then the plain text. Each thread reuses one event
 * slot per statement; a nested statement, or one written after the slot is destroyed, gets an
 * event of its own.
 */
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/LogClock.h>

#include <telvaro/Assertion.h>

#include "LogTextBuffers.h"

#include <algorithm>
#include <cstring>
#include <new>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.LoggingIdLogger")

namespace Telvaro {

namespace {
const char s_szCallIdPrefix[] = "call-id=";
// sizeof counts the terminating null, so subtracting one gives just the prefix characters used for
// compare, assign and skipping in getCallId.
const std::size_t s_uiCallIdPrefixLength = sizeof(s_szCallIdPrefix) - 1;
const char s_szNoCallId[] = "LoggingIdLogger::???CallId???";
// Once the count of committed ids exceeds this, commitIdSlot logs a warning on every further id;
// the eleventh id is the first to warn.
const unsigned s_uiManyLoggingIds = 10;

// Per-thread event, reused from one statement to the next so its strings and
// id list keep their buffers; once a long statement has grown them past
// s_uiLogKeptCapacity, they are given back when that statement has been
// delivered.  The flag outlives the slot, so a statement written while the
// thread's objects are being destroyed still works.
struct IdEventSlot {
    // Starts with no text and no ids; setEvent refills every field for each statement, so nothing
    // from the previous statement survives except buffer capacity.
    Telvaro::LoggingIdEvent event{std::string(), Telvaro::NOT_SET_LOG_LEVEL, std::string(), nullptr, -1, nullptr,
                                  nullptr};
    bool bInUse = false;
    ~IdEventSlot();
};
thread_local bool t_bEventSlotGone = false;
thread_local IdEventSlot t_eventSlot;
IdEventSlot::~IdEventSlot() { t_bEventSlotGone = true; }

// The thread's event slot when it is free for a statement, else null.  Not
// inlined, so that a statement looks the slot up once rather than after
// every call it makes.
__attribute__((noinline)) IdEventSlot* freeEventSlot() {
    // Null while an appender of the current statement logs again on this thread (the slot is in
    // use), or once the slot has been destroyed; the caller then builds a stack event instead.
    return t_bEventSlotGone || t_eventSlot.bInUse ? nullptr : &t_eventSlot;
}
} // namespace

// ---------------------------------------------------------------------------
// LoggingIdEvent

LoggingIdEvent::LoggingIdEvent(const std::string& in_strLoggerName, LogLevel in_level, const std::string& in_strText,
                               const char* in_szFile, int in_iLine, const std::string* in_pFirstId,
                               const std::string* in_pEndId)
    : log4cplus::spi::InternalLoggingEvent(in_strLoggerName, in_level, std::string(), in_szFile ? in_szFile : "",
                                           in_iLine),
      m_strPlainText(in_strText) {
    // Ids are copied only for a non-empty range [first, end); a null or empty range leaves the
    // list empty.
    if (in_pFirstId && in_pEndId && in_pFirstId < in_pEndId) m_vLoggingIds.assign(in_pFirstId, in_pEndId);
    computeMessage();
}

LoggingIdEvent::~LoggingIdEvent() {}

void LoggingIdEvent::setEvent(const std::string& in_strLoggerName, LogLevel in_level, const std::string& in_strText,
                              const char* in_szFile, int in_iLine, const std::string* in_pFirstId,
                              const std::string* in_pEndId) {
    // The base message is set empty here because computeMessage builds it right after, from the
    // ids and the plain text.
    static const std::string s_strEmpty;
    setLoggingEvent(in_strLoggerName, in_level, s_strEmpty, in_szFile ? in_szFile : "", in_iLine);
    m_strPlainText.assign(in_strText);
    // clear rather than a fresh vector, so a reused event keeps its capacity for the next
    // statement's ids.
    if (in_pFirstId && in_pEndId && in_pFirstId < in_pEndId) m_vLoggingIds.assign(in_pFirstId, in_pEndId);
    else m_vLoggingIds.clear();
    computeMessage();
}

// Sums the length first so the message grows at most once. Example: ids {"a", "call-id=7"} and
// text "hi" give 2 + 10 + 2 = 14 characters, "a call-id=7 hi"; a reused event reserves only when a
// statement is longer than its current capacity.
void LoggingIdEvent::computeMessage() {
    std::size_t uiLength = m_strPlainText.size();
    for (const std::string& strId : m_vLoggingIds) uiLength += strId.size() + 1;
    message.clear();
    if (uiLength > message.capacity()) message.reserve(uiLength);
    for (const std::string& strId : m_vLoggingIds) {
        message += strId;
        message += ' ';
    }
    message += m_strPlainText;
}

// Counts string buffers, plus each vector slot as sizeof(std::string); forcedLog compares the
// total with s_uiLogKeptCapacity to decide whether to release.
std::size_t LoggingIdEvent::textCapacity() const {
    std::size_t uiCapacity = eventTextCapacity(*this) + m_strPlainText.capacity();
    uiCapacity += m_vLoggingIds.capacity() * sizeof(std::string);
    for (const std::string& strId : m_vLoggingIds) uiCapacity += strId.capacity();
    return uiCapacity;
}

// Swapping with empty objects frees every buffer, which clear() would keep.
void LoggingIdEvent::releaseBuffers() {
    log4cplus::spi::InternalLoggingEvent().swap(*this);
    std::string().swap(m_strPlainText);
    StringVector().swap(m_vLoggingIds);
}

// Removes only the first id starting with "call-id=" and rebuilds the message so it no longer
// shows it.
void LoggingIdEvent::removeCallId() {
    for (auto it = m_vLoggingIds.begin(); it != m_vLoggingIds.end(); ++it) {
        if (it->compare(0, s_uiCallIdPrefixLength, s_szCallIdPrefix) == 0) {
            m_vLoggingIds.erase(it);
            break;
        }
    }
    computeMessage();
}

// ---------------------------------------------------------------------------
// LoggingIdLogger

LoggingIdLogger::LoggingIdLogger() : m_pLoggingIdVector(nullptr), m_uiLoggingIdVecSize(0), m_iCallIdIndex(-1) {}

LoggingIdLogger::LoggingIdLogger(const Logger& in_logger)
    : CachedLLLogger(in_logger), m_pLoggingIdVector(nullptr), m_uiLoggingIdVecSize(0), m_iCallIdIndex(-1) {}

LoggingIdLogger::LoggingIdLogger(const std::string& in_strName)
    : CachedLLLogger(in_strName), m_pLoggingIdVector(nullptr), m_uiLoggingIdVecSize(0), m_iCallIdIndex(-1) {}

LoggingIdLogger::LoggingIdLogger(const char* in_szName)
    : CachedLLLogger(in_szName), m_pLoggingIdVector(nullptr), m_uiLoggingIdVecSize(0), m_iCallIdIndex(-1) {}

// The copy owns its own vector, including the entries past the count that hold reusable strings.
LoggingIdLogger::LoggingIdLogger(const LoggingIdLogger& in_other)
    : Object(), CachedLLLogger(in_other),
      m_pLoggingIdVector(in_other.m_pLoggingIdVector ? newIdVector(in_other.m_pLoggingIdVector) : nullptr),
      m_uiLoggingIdVecSize(in_other.m_uiLoggingIdVecSize), m_iCallIdIndex(in_other.m_iCallIdIndex) {}

// Reuses this logger's vector when both sides have one, frees it when the source has none, and
// allocates only when this side has none.
LoggingIdLogger& LoggingIdLogger::operator=(const LoggingIdLogger& in_other) {
    if (this == &in_other) return *this;
    CachedLLLogger::operator=(in_other);
    if (!in_other.m_pLoggingIdVector) {
        deleteIdVector();
    } else if (m_pLoggingIdVector) {
        *m_pLoggingIdVector = *in_other.m_pLoggingIdVector;
    } else {
        m_pLoggingIdVector = newIdVector(in_other.m_pLoggingIdVector);
    }
    m_uiLoggingIdVecSize = in_other.m_uiLoggingIdVecSize;
    m_iCallIdIndex = in_other.m_iCallIdIndex;
    return *this;
}

LoggingIdLogger::~LoggingIdLogger() { deleteIdVector(); }

// Placement new into memory from the allocator; if construction throws, the memory goes back
// before the exception continues. A new vector holds one empty string.
StringVector* LoggingIdLogger::newIdVector(const StringVector* in_pCopyOf) const {
    void* pMemory = DefaultStaticMemAllocator::allocate(sizeof(StringVector), "StringVector");
    try {
        return in_pCopyOf ? new (pMemory) StringVector(*in_pCopyOf) : new (pMemory) StringVector(1);
    } catch (...) {
        DefaultStaticMemAllocator::deallocate(pMemory, sizeof(StringVector), "StringVector");
        throw;
    }
}

// The vector was built with placement new, so it is destroyed explicitly and its memory returned
// to the same allocator with the same size.
void LoggingIdLogger::deleteIdVector() {
    if (!m_pLoggingIdVector) return;
    m_pLoggingIdVector->~StringVector();
    DefaultStaticMemAllocator::deallocate(m_pLoggingIdVector, sizeof(StringVector), "StringVector");
    m_pLoggingIdVector = nullptr;
}

void LoggingIdLogger::forcedLog(int in_iLevel, const std::string& in_strText, const char* in_szFile,
                                int in_iLine) const {
    const std::string* pFirst = nullptr;
    const std::string* pEnd = nullptr;
    if (m_pLoggingIdVector && m_uiLoggingIdVecSize != 0) {
        // The count never reaches past the vector's real size, even if the two disagree.
        const std::size_t uiCount = std::min<std::size_t>(m_uiLoggingIdVecSize, m_pLoggingIdVector->size());
        pFirst = m_pLoggingIdVector->data();
        pEnd = pFirst + uiCount;
    }
    const std::string& strName = log4cplus::Logger::getName();
    if (IdEventSlot* const pSlot = freeEventSlot()) {
        IdEventSlot& slot = *pSlot;
        struct InUse {
            explicit InUse(IdEventSlot& in_slot) : m_slot(in_slot) { m_slot.bInUse = true; }
            // Runs on the normal return and when callAppenders throws, so the slot is always freed
            // and, if a long statement grew it, emptied.
            ~InUse() {
                // Delivered: a long statement's buffers go back.
                if (m_slot.event.textCapacity() > s_uiLogKeptCapacity) m_slot.event.releaseBuffers();
                m_slot.bInUse = false;
            }
            IdEventSlot& m_slot;
        } inUse(slot);
        slot.event.setEvent(strName, in_iLevel, in_strText, in_szFile, in_iLine, pFirst, pEnd);
        LogClock::stamp(slot.event);
        callAppenders(slot.event);
        return;
    }
    // A statement written while this thread's event is being delivered.
    LoggingIdEvent event(strName, in_iLevel, in_strText, in_szFile, in_iLine, pFirst, pEnd);
    LogClock::stamp(event);
    callAppenders(event);
}

void LoggingIdLogger::forcedTrace(const char* in_szText) const {
    forcedLog(TRACE_LOG_LEVEL, in_szText ? in_szText : "", nullptr, -1);
}

bool LoggingIdLogger::reset() {
    // Forgets the ids and the call id but keeps the vector and its strings for reuse.
    clearLoggingIds();
    return CachedLLLogger::reset();
}

// Returns the first entry past the ids in use, growing the vector by one only when every entry is
// taken. Entries left by clearLoggingIds or clearCallId are overwritten with assign, so their
// buffers are reused. The caller fills the entry, then calls commitIdSlot.
std::string* LoggingIdLogger::nextIdSlot() {
    if (!m_pLoggingIdVector) {
        m_pLoggingIdVector = newIdVector(nullptr);
    } else if (m_uiLoggingIdVecSize >= m_pLoggingIdVector->size()) {
        m_pLoggingIdVector->resize(m_pLoggingIdVector->size() + 1);
    }
    const bool bRoom = m_uiLoggingIdVecSize < m_pLoggingIdVector->size();
    Assertion(bRoom, "m_uiLoggingIdVecSize < m_pLoggingIdVector->size()", *fileScopeLogger(), __FILE__, __LINE__);
    return bRoom ? &(*m_pLoggingIdVector)[m_uiLoggingIdVecSize] : nullptr;
}

void LoggingIdLogger::commitIdSlot() {
    // Only now does the filled entry count as in use.
    ++m_uiLoggingIdVecSize;
    if (m_uiLoggingIdVecSize > s_uiManyLoggingIds) {
        TELVARO_LOG_WARN(*fileScopeLogger(),
                         "ObjectWithLoggerImpl::addLoggingId : " << m_uiLoggingIdVecSize << " logging id(s)");
    }
}

void LoggingIdLogger::addLoggingId(const char* in_szLoggingId) {
    // A null id trips the assertion and adds nothing.
    if (!in_szLoggingId) {
        Assertion(false, "in_szLoggingId != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    std::string* pSlot = nextIdSlot();
    if (!pSlot) return;
    pSlot->assign(in_szLoggingId);
    commitIdSlot();
}

void LoggingIdLogger::clearLoggingIds() {
    // Vector and strings stay; the next ids overwrite them from index zero.
    m_uiLoggingIdVecSize = 0;
    m_iCallIdIndex = -1;
}

void LoggingIdLogger::logCallId(const char* in_szCallId) {
    const char* szCallId = in_szCallId ? in_szCallId : "";
    // First call id: appended as a new id, and its index is the count before commit. Later calls
    // overwrite that same entry, so at most one call-id entry exists.
    if (m_iCallIdIndex < 0) {
        std::string* pSlot = nextIdSlot();
        if (!pSlot) return;
        pSlot->assign(s_szCallIdPrefix, s_uiCallIdPrefixLength).append(szCallId);
        m_iCallIdIndex = static_cast<int>(m_uiLoggingIdVecSize);
        commitIdSlot();
        return;
    }
    const bool bInRange = m_pLoggingIdVector && static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize &&
                          static_cast<size_t>(m_iCallIdIndex) < m_pLoggingIdVector->size();
    Assertion(bInRange, "static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize", *fileScopeLogger(), __FILE__,
              __LINE__);
    if (!bInRange) return;
    (*m_pLoggingIdVector)[m_iCallIdIndex].assign(s_szCallIdPrefix, s_uiCallIdPrefixLength).append(szCallId);
}

void LoggingIdLogger::clearCallId() {
    if (m_iCallIdIndex < 0) return;
    const bool bHaveVector = m_pLoggingIdVector != nullptr;
    Assertion(bHaveVector, "! m_pLoggingIdVector.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    Assertion(m_uiLoggingIdVecSize > 0, "m_uiLoggingIdVecSize > 0", *fileScopeLogger(), __FILE__, __LINE__);
    const std::size_t uiIndex = static_cast<std::size_t>(m_iCallIdIndex);
    // Inconsistent state: the call id is forgotten without touching the vector.
    if (!bHaveVector || m_uiLoggingIdVecSize == 0 || uiIndex >= m_uiLoggingIdVecSize ||
        m_uiLoggingIdVecSize > m_pLoggingIdVector->size()) {
        m_iCallIdIndex = -1;
        return;
    }
    // The call-id string moves behind the ids in use instead of being freed,
    // so the next call id reuses its buffer.
    auto first = m_pLoggingIdVector->begin() + static_cast<std::ptrdiff_t>(uiIndex);
    // Example: ids [a, call-id=7, b] with count 3 and index 1 become [a, b, call-id=7] with count
    // 2; the call-id string stays at index 2, just past the ids in use.
    std::rotate(first, first + 1, m_pLoggingIdVector->begin() + m_uiLoggingIdVecSize);
    --m_uiLoggingIdVecSize;
    m_iCallIdIndex = -1;
}

const char* LoggingIdLogger::getCallId() const {
    // Returns the text after "call-id=", pointing into the stored string, so it stays valid only
    // until that entry changes; otherwise a fixed placeholder.
    if (m_iCallIdIndex < 0) return s_szNoCallId;
    const bool bInRange = m_pLoggingIdVector && static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize &&
                          static_cast<size_t>(m_iCallIdIndex) < m_pLoggingIdVector->size();
    Assertion(bInRange, "static_cast<size_t>(m_iCallIdIndex) < m_uiLoggingIdVecSize", *fileScopeLogger(), __FILE__,
              __LINE__);
    if (!bInRange) return s_szNoCallId;
    const std::string& strLoggingId = (*m_pLoggingIdVector)[m_iCallIdIndex];
    Assertion(strLoggingId.size() > s_uiCallIdPrefixLength, "strLoggingId.size() > 8", *fileScopeLogger(), __FILE__,
              __LINE__);
    if (strLoggingId.size() < s_uiCallIdPrefixLength) return s_szNoCallId;
    return strLoggingId.c_str() + s_uiCallIdPrefixLength;
}

bool LoggingIdLogger::isInCall() const { return m_iCallIdIndex >= 0; }

const std::string& LoggingIdLogger::getLoggingId(unsigned in_uiIndex) const {
    static const std::string s_strNone;
    const bool bInRange =
        m_pLoggingIdVector && in_uiIndex < m_uiLoggingIdVecSize && in_uiIndex < m_pLoggingIdVector->size();
    Assertion(bInRange, "in_uiIndex < m_uiLoggingIdVecSize", *fileScopeLogger(), __FILE__, __LINE__);
    // Out of range yields a shared empty string rather than an exception.
    return bInRange ? (*m_pLoggingIdVector)[in_uiIndex] : s_strNone;
}

std::string LoggingIdLogger::getLoggingIdPrefix() const {
    std::string strPrefix;
    // Each id in use followed by a space: the same layout computeMessage puts before the text.
    for (unsigned ui = 0; ui < m_uiLoggingIdVecSize && m_pLoggingIdVector && ui < m_pLoggingIdVector->size(); ++ui) {
        strPrefix += (*m_pLoggingIdVector)[ui];
        strPrefix += ' ';
    }
    return strPrefix;
}

} // namespace Telvaro
