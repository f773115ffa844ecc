/*
 * Keeps the daemon's call state. KpridCall records a call's numbers, flags and time of last
 * change, KpridQueue is a fixed ring of 1000 pointers, and App owns spans 1..64 and groups 1..64
 * plus three intrusive doubly linked call queues. A call is reached either through the B-channel
 * it sits on, found by scanning the channels of used spans, or through one of the queues, each
 * guarded by its own mutex. One record can sit in several queues at once because it carries a
 * separate link pair and membership flag per queue. Records still held by channels or queues when
 * App is destroyed are deleted there.
 */
#include "App.h"

#include "LogHandler.h"

#include <cstring>

// Raised by every KpridCall constructor and destructor; their difference is the number of call
// records alive.
std::atomic<int> numCallsAllocated{0};
std::atomic<int> numCallsReleased{0};

// Logs only while pLog is set; the do-while makes the macro a single statement that stays correct
// after an unbraced if.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

// Starts with all counts at zero, so each getter reports "Unknown" until a setter stores text;
// ANI2 starts at -1 and the event time at construction.
KpridCall::KpridCall()
    : m_usFlags(0), m_ucCalledCnt(0), m_ucCallingCnt(0), m_ucNameCnt(0), m_ucRdnisCnt(0), m_iAni2(-1) {
    std::memset(m_szCalled, 0, sizeof m_szCalled);
    std::memset(m_szCalling, 0, sizeof m_szCalling);
    std::memset(m_szName, 0, sizeof m_szName);
    std::memset(m_szRdnis, 0, sizeof m_szRdnis);
    gettimeofday(&m_tvLastEvent, nullptr);
    ++numCallsAllocated;
}

KpridCall::~KpridCall() { ++numCallsReleased; }

// Shared by the four setters. A negative length logs in_szNeg and returns false; the old text
// survives unless in_bEmptyFirst clears it first. A zero length or null text clears the field and
// succeeds. Lengths above MAX_DIGITS (30) are logged and cropped, leaving room for the terminator
// in the 32-byte buffer; the log shows in_iLen plus in_iShownExtra against NUMBER_SIZE, so a
// calling number of 35 is reported as 36 exceeding 32.
bool KpridCall::setText(char* out_sz, uint8_t& out_cnt, const char* in_szText, int in_iLen, const char* in_szNeg,
                        const char* in_szLong, int in_iShownExtra, bool in_bEmptyFirst, bool in_bName) {
    if (in_iLen < 0) {
        if (in_bEmptyFirst) {
            std::memset(out_sz, 0, NUMBER_SIZE);
            out_cnt = 0;
        }
        PLOG(logTypeError, 0, in_szNeg, in_iLen);
        return false;
    }
    std::memset(out_sz, 0, NUMBER_SIZE);
    out_cnt = 0;
    if (in_iLen == 0 || in_szText == nullptr) return true;
    if (in_iLen > MAX_DIGITS) {
        PLOG(logTypeError, 0, in_szLong, in_iLen + in_iShownExtra, NUMBER_SIZE);
        in_iLen = MAX_DIGITS;
    }
    // Copies no further than the given length or the first NUL inside it, whichever comes first.
    size_t n = strnlen(in_szText, static_cast<size_t>(in_iLen));
    if (in_bName) {
        // Names end at the first '!' in the copied part; for "ABC!xyz" with length 7 the field
        // holds "ABC".
        const void* pBang = std::memchr(in_szText, '!', n);
        if (pBang) n = static_cast<size_t>(static_cast<const char*>(pBang) - in_szText);
    }
    std::memcpy(out_sz, in_szText, n);
    out_sz[n] = '\0';
    // Names count the bytes kept (3 in the example above); the other fields count the cropped
    // length given, so "12" followed by a NUL with length 5 is stored as "12" with a count of 5.
    out_cnt = static_cast<uint8_t>(in_bName ? n : static_cast<size_t>(in_iLen));
    return true;
}

// Called number and RDNIS pass no extra and keep their previous text on a negative length; calling
// number and name add 1 to the logged length and clear the field first.
bool KpridCall::setCalledNumber(const char* in_szText, int in_iLen) {
    return setText(m_szCalled, m_ucCalledCnt, in_szText, in_iLen, "Invalid called number len (%d)\n",
                   "KpridCalled number len (%d) exceeds max (%d) cropping\n", 0, false, false);
}

bool KpridCall::setCallingNumber(const char* in_szText, int in_iLen) {
    return setText(m_szCalling, m_ucCallingCnt, in_szText, in_iLen, "Invalid calling number len (%d)\n",
                   "KpridCalling number len (%d) exceeds max (%d) cropping\n", 1, true, false);
}

bool KpridCall::setCallingName(const char* in_szText, int in_iLen) {
    return setText(m_szName, m_ucNameCnt, in_szText, in_iLen, "Invalid calling name len (%d)\n",
                   "KpridCalling name len (%d) exceeds max (%d) cropping\n", 1, true, true);
}

bool KpridCall::setRdnis(const char* in_szText, int in_iLen) {
    return setText(m_szRdnis, m_ucRdnisCnt, in_szText, in_iLen, "Invalid RDNIS len (%d)\n",
                   "RDNIS number len (%d) exceeds max (%d) cropping\n", 0, false, false);
}

// Each flag change also refreshes the event time that popNextCallFromQueueByTime compares; bit()
// maps flag N to 1 << (N-1), so callFlagAnswered (4) sets 0x0008.
void KpridCall::setFlag(callFlag_u in_f) {
    gettimeofday(&m_tvLastEvent, nullptr);
    m_usFlags = static_cast<uint16_t>(m_usFlags | bit(in_f));
}

void KpridCall::clearFlag(callFlag_u in_f) {
    gettimeofday(&m_tvLastEvent, nullptr);
    m_usFlags = static_cast<uint16_t>(m_usFlags & ~bit(in_f));
}

// Gives 0 when the call has no channel; getSpanNo likewise gives 0 without a channel or span.
uint8_t KpridCall::getChanNo() const { return bChan ? static_cast<uint8_t>(bChan->getChanNo()) : 0; }

uint8_t KpridCall::getSpanNo() const { return (bChan && bChan->getSpan()) ? bChan->getSpan()->getSpanNo() : 0; }

// Ring buffer whose m_iCount tells a full ring from an empty one, since both have the write and
// read indexes equal.
KpridQueue::KpridQueue() : m_iWrite(0), m_iRead(0), m_iCount(0) {
    for (void*& p : m_apSlots) p = nullptr;
}

bool KpridQueue::enqueue(void* in_p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The write index wraps only here, at the next enqueue: after 1000 writes it is 1000 and
    // becomes 0, and with nothing read it then equals m_iRead with a nonzero count, so the ring is
    // full.
    if (m_iWrite >= SLOTS) m_iWrite = 0;
    if (m_iCount != 0 && m_iWrite == m_iRead) {
        PLOG(logTypeError, 0, "Failed to enqueue object, queue full\n");
        return false;
    }
    m_apSlots[m_iWrite++] = in_p;
    ++m_iCount;
    return true;
}

// Takes the oldest entry, clears its slot and wraps the read index straight away; an empty ring
// gives nullptr, as does an entry that was nullptr.
void* KpridQueue::dequeue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_iCount == 0) return nullptr;
    void* p = m_apSlots[m_iRead];
    m_apSlots[m_iRead] = nullptr;
    --m_iCount;
    if (++m_iRead >= SLOTS) m_iRead = 0;
    return p;
}

// Returns the oldest entry without taking it out.
void* KpridQueue::peep() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iCount == 0 ? nullptr : m_apSlots[m_iRead];
}

// Slot 0 of both tables stays null so span and group numbers index them directly; getSpan and
// getGroup accept only 1..64. Each span learns its own number. The TSoft-id map starts empty and
// is filled by setSpanByTSoftID.
App::App() {
    m_apSpans[0] = nullptr;
    m_apGroups[0] = nullptr;
    for (int i = 1; i <= MAX_SPANS; ++i) {
        m_apSpans[i] = new Span();
        m_apSpans[i]->setSpanNo(static_cast<unsigned int>(i));
    }
    for (int i = 1; i <= MAX_GROUPS; ++i) m_apGroups[i] = new Group();
    for (Span*& p : m_apSpansByTSoftId) p = nullptr;
}

App::~App() {
    // Calls still on a channel when the daemon ends (every thread that used
    // them has stopped) go with it.
    for (int i = 1; i <= MAX_SPANS; ++i)
        for (int c = 1; c <= Span::MAX_CHAN; ++c) {
            BChan* pChan = m_apSpans[i]->getBChan(c);
            if (KpridCall* pCall = pChan->getCall()) {
                // The call is detached from its channel and from every queue before deletion, so
                // the queue walk below never meets a freed record.
                pChan->setCall(nullptr);
                for (int q = 0; q < 3; ++q)
                    if (pCall->inQueue[q]) unlink(q, pCall);
                delete pCall;
            }
        }
    // And so do the calls still waiting in a queue.
    for (int q = 0; q < 3; ++q)
        while (KpridCall* pCall = m_apQueueHead[q]) {
            // Besides this queue, the call is taken out of any other queue it is in, so a call
            // queued twice is deleted once. unlink runs here without the queue mutexes.
            unlink(q, pCall);
            for (int r = 0; r < 3; ++r)
                if (pCall->inQueue[r]) unlink(r, pCall);
            delete pCall;
        }
    for (int i = 1; i <= MAX_SPANS; ++i) delete m_apSpans[i];
    for (int i = 1; i <= MAX_GROUPS; ++i) delete m_apGroups[i];
}

// Ids of 64 or more and ids with no span mapped are logged and give 0, which no span carries since
// spans are numbered from 1.
uint8_t App::getSpanNoFromTSoftID(unsigned int in_uiId) {
    if (in_uiId >= MAX_TSOFT_IDS) {
        PLOG(logTypeError, 0, "Failed to find span from zureDidu (%d)\n", in_uiId);
        return 0;
    }
    if (m_apSpansByTSoftId[in_uiId] == nullptr) {
        PLOG(logTypeError, 0, "Invalid span %d (%s:%d)\n", in_uiId, "getSpanNoFromTSoftID", __LINE__);
        return 0;
    }
    return m_apSpansByTSoftId[in_uiId]->getSpanNo();
}

// Same lookup without logging: nullptr for an unmapped or out-of-range id.
Span* App::getSpanFromTSoftID(unsigned int in_uiId) const {
    return in_uiId < MAX_TSOFT_IDS ? m_apSpansByTSoftId[in_uiId] : nullptr;
}

namespace {

// Channels the scans and tables cover: 1..23 on T1, 1..31 on E1 (16 only
// where asked).
template <class F>
void forEachChannel(Span* in_pSpan, bool in_bWithDChannel, F in_f) {
    const int iLast = in_pSpan->isE1() ? 31 : 23;
    for (int c = 1; c <= iLast; ++c) {
        if (in_pSpan->isE1() && c == 16 && !in_bWithDChannel) continue;
        // A callback that returns true ends the scan; the search lambdas return true once they
        // have a match.
        if (in_f(in_pSpan->getBChan(c))) return;
    }
}

} // namespace

// Looks only at the given span, which must exist and be in use, and returns the call of the lowest
// channel holding this stack id, or nullptr.
KpridCall* App::getCallByTSoftID(unsigned int in_uiStackCallId, uint8_t in_ucSpanNo) {
    Span* pSpan = getSpan(in_ucSpanNo);
    if (pSpan == nullptr || !pSpan->getSpanUsed()) return nullptr;
    KpridCall* pFound = nullptr;
    forEachChannel(pSpan, false, [&](BChan* c) {
        KpridCall* p = c->getCall();
        if (p && p->tsoftId == in_uiStackCallId) pFound = p;
        return pFound != nullptr;
    });
    return pFound;
}

// Searches used spans from 1 upwards and their channels in order; the first call with this gateway
// id wins.
KpridCall* App::getCallByVgwID(unsigned int in_uiGatewayId) {
    for (int s = 1; s <= MAX_SPANS; ++s) {
        Span* pSpan = m_apSpans[s];
        if (!pSpan->getSpanUsed()) continue;
        KpridCall* pFound = nullptr;
        forEachChannel(pSpan, false, [&](BChan* c) {
            KpridCall* p = c->getCall();
            if (p && p->vgwId == in_uiGatewayId) pFound = p;
            return pFound != nullptr;
        });
        if (pFound) return pFound;
    }
    return nullptr;
}

// Pushes at the head, so each queue runs newest first and find() returns the most recently added
// match. A null call is ignored.
void App::addToQueue(int in_iQueue, KpridCall* in_pCall) {
    if (in_pCall == nullptr) return;
    std::lock_guard<std::mutex> lock(m_aQueueMutex[in_iQueue]);
    if (in_pCall->inQueue[in_iQueue]) return;  // already in it: a second link would corrupt the list
    in_pCall->links[in_iQueue][0] = nullptr;
    in_pCall->links[in_iQueue][1] = m_apQueueHead[in_iQueue];
    if (m_apQueueHead[in_iQueue]) m_apQueueHead[in_iQueue]->links[in_iQueue][0] = in_pCall;
    m_apQueueHead[in_iQueue] = in_pCall;
    in_pCall->inQueue[in_iQueue] = true;
}

// The caller holds the queue's mutex (or, in the destructor, no other thread runs), and p must be
// linked in queue q: with no previous link it is taken to be the head. queueLength never drops
// below zero here, and removedFromQueue counts every removal.
void App::unlink(int q, KpridCall* p) {
    KpridCall* pPrev = p->links[q][0];
    KpridCall* pNext = p->links[q][1];
    if (pPrev) pPrev->links[q][1] = pNext;
    else m_apQueueHead[q] = pNext;
    if (pNext) pNext->links[q][0] = pPrev;
    p->links[q][0] = p->links[q][1] = nullptr;
    p->inQueue[q] = false;
    if (queueLength[q] > 0) --queueLength[q];
    ++removedFromQueue[q];
}

// Only additions to callQueue raise queueLength.
void App::addToCallQueue(KpridCall* in_pCall) {
    addToQueue(QCALL, in_pCall);
    ++queueLength[QCALL];
}
void App::addToCallRejVgwQueue(KpridCall* in_pCall) { addToQueue(QREJ_VGW, in_pCall); }
void App::addToCallRejTSoftQueue(KpridCall* in_pCall) { addToQueue(QREJ_TSOFT, in_pCall); }

// Walks the queue from the head under its mutex and returns the first call the predicate accepts,
// unlinking it first when in_bPop is set. A call returned without popping stays queued once the
// lock is released; the lockCallFromQueue functions lock the call before that happens.
template <class Pred>
KpridCall* App::find(int in_iQueue, bool in_bPop, Pred in_pred) {
    std::lock_guard<std::mutex> lock(m_aQueueMutex[in_iQueue]);
    for (KpridCall* p = m_apQueueHead[in_iQueue]; p; p = p->links[in_iQueue][1])
        if (in_pred(p)) {
            if (in_bPop) unlink(in_iQueue, p);
            return p;
        }
    return nullptr;
}

// Matches the call's requested channel by channel and span number; a requested channel with no
// span never matches.
KpridCall* App::popCallFromQueueByChanReq(uint8_t in_ucSpanNo, uint8_t in_ucChannel) {
    return find(QCALL, true, [&](KpridCall* p) {
        return p->reqBChan && p->reqBChan->getChanNo() == in_ucChannel && p->reqBChan->getSpan() &&
               p->reqBChan->getSpan()->getSpanNo() == in_ucSpanNo;
    });
}
// Compares whole seconds only: a call last changed at 99.9 s matches a time of 100.0 s, one
// changed at 100.5 s does not. The first match from the head, the newest call, is taken.
KpridCall* App::popNextCallFromQueueByTime(timeval in_tv) {
    return find(QCALL, true, [&](KpridCall* p) { return p->getTimeLastEvent().tv_sec < in_tv.tv_sec; });
}
KpridCall* App::popCallFromQueueByTSoftID(unsigned int in_uiId) {
    return find(QCALL, true, [&](KpridCall* p) { return p->tsoftId == in_uiId; });
}
KpridCall* App::getCallFromQueueByTSoftID(unsigned int in_uiId) {
    return find(QCALL, false, [&](KpridCall* p) { return p->tsoftId == in_uiId; });
}
KpridCall* App::popCallFromQueueByVgwID(unsigned int in_uiId) {
    return find(QCALL, true, [&](KpridCall* p) { return p->vgwId == in_uiId; });
}
KpridCall* App::getCallFromQueueByVgwID(unsigned int in_uiId) {
    return find(QCALL, false, [&](KpridCall* p) { return p->vgwId == in_uiId; });
}
KpridCall* App::popCallFromRejVgwQueue(unsigned int in_uiId) {
    return find(QREJ_VGW, true, [&](KpridCall* p) { return p->vgwId == in_uiId; });
}
KpridCall* App::getCallFromRejVgwQueue(unsigned int in_uiId) {
    return find(QREJ_VGW, false, [&](KpridCall* p) { return p->vgwId == in_uiId; });
}
// Matches by pointer identity, not by id.
bool App::takeCallFromRejVgwQueue(KpridCall* in_pCall) {
    return find(QREJ_VGW, true, [&](KpridCall* p) { return p == in_pCall; }) != nullptr;
}
KpridCall* App::popCallFromRejTSoftQueue(unsigned int in_uiId) {
    return find(QREJ_TSOFT, true, [&](KpridCall* p) { return p->tsoftId == in_uiId; });
}
KpridCall* App::getCallFromRejTSoftQueue(unsigned int in_uiId) {
    return find(QREJ_TSOFT, false, [&](KpridCall* p) { return p->tsoftId == in_uiId; });
}

// The call's mutex is taken while the queue mutex is held, in that order; the caller must unlock
// the call.
KpridCall* App::lockCallFromQueueByTSoftID(unsigned int in_uiId) {
    std::lock_guard<std::mutex> lock(m_aQueueMutex[QCALL]);
    for (KpridCall* p = m_apQueueHead[QCALL]; p; p = p->links[QCALL][1])
        if (p->tsoftId == in_uiId) {
            p->lock();
            return p;
        }
    return nullptr;
}
KpridCall* App::lockCallFromQueueByVgwID(unsigned int in_uiId) {
    std::lock_guard<std::mutex> lock(m_aQueueMutex[QCALL]);
    for (KpridCall* p = m_apQueueHead[QCALL]; p; p = p->links[QCALL][1])
        if (p->vgwId == in_uiId) {
            p->lock();
            return p;
        }
    return nullptr;
}

// Lists each used span's channels, E1 channel 16 included; with in_bAll, channels without a call
// get a short row too. Only rows with a call are counted.
void App::printCallTable(bool in_bAll) {
    PLOG(logTypeError, 0, "=======================Calls==========================\n");
    PLOG(logTypeError, 0, " Sp | Ch | Ch-F | Call | Call-F | Vgw-ID | TSoft-ID \n");
    int iCount = 0;
    for (int s = 1; s <= MAX_SPANS; ++s) {
        Span* pSpan = m_apSpans[s];
        if (!pSpan->getSpanUsed()) continue;
        forEachChannel(pSpan, true, [&](BChan* c) {
            // The status is printed on the signal thread while the handlers
            // change and release calls: the channel lock keeps the channel's
            // call alive, the call's lock gives a consistent row (the
            // handlers' order: channel, then call).
            std::lock_guard<BChan> chanLock(*c);
            KpridCall* p = c->getCall();
            if (p) {
                std::lock_guard<KpridCall> callLock(*p);
                PLOG(logTypeError, 0, " %02d | %02d | 0x%02X |  YES | 0x%03X   |  %04d  |  %04d  \n", s, c->getChanNo(),
                     c->getFlag(), p->getFlag(), p->vgwId, p->tsoftId);
                ++iCount;
            } else if (in_bAll) {
                PLOG(logTypeError, 0, " %02d | %02d | 0x%02X |  NO \n", s, c->getChanNo(), c->getFlag());
            }
            // Never stops the scan early.
            return false;
        });
    }
    PLOG(logTypeError, 0, "=======================================================\n");
    PLOG(logTypeError, 0, "Number of calls active:%d\n", iCount);
    PLOG(logTypeError, 0, "=======================================================\n");
}

void App::printCalls() { printCallTable(false); }

// Prints the full channel table, then spans, then the two reject queues, then callQueue.
void App::printStatus() {
    printCallTable(true);
    printSpanStatus();
    printCallRejTSoftQueue();
    printCallRejVgwQueue();
    printCallQueue();
}

void App::printSpanStatus() {
    PLOG(logTypeError, 0, "=======================Spans==========================\n");
    PLOG(logTypeError, 0, " Sp | Phy   | Prot \n");
    for (int s = 1; s <= MAX_SPANS; ++s) {
        Span* pSpan = m_apSpans[s];
        if (!pSpan->getSpanUsed()) continue;
        // The Phy and Prot columns come from the span's line-up and protocol-up status bits.
        PLOG(logTypeError, 0, " %02d | %4s  |%4s \n", s, pSpan->testStatusBit(spanStatusLineUp) ? "Up" : "Down",
             pSpan->testStatusBit(spanStatusProtocolUp) ? "Up" : "Down");
    }
    PLOG(logTypeError, 0, "=======================================================\n");
    PLOG(logTypeError, 0, "\n");
}

// Holds the queue mutex for the whole listing, so the list cannot change during the walk.
void App::printCallQueue() {
    std::lock_guard<std::mutex> lock(m_aQueueMutex[QCALL]);
    if (m_apQueueHead[QCALL] == nullptr) {
        PLOG(logTypeError, 0, "Call Queue is empty\n");
        return;
    }
    PLOG(logTypeError, 0, "=======================callQueue==========================\n");
    PLOG(logTypeError, 0, " Vgw-ID | TSoft-ID | Call-F\n");
    for (KpridCall* p = m_apQueueHead[QCALL]; p; p = p->links[QCALL][1])
        PLOG(logTypeError, 0, " %04d   | %04d    | 0x%02X \n", p->vgwId, p->tsoftId, p->getFlag());
}

// Headers go out at error level but each row at verbose level; both reject queues report emptiness
// with the same message.
void App::printRejQueue(int in_iQueue, const char* in_szTitle) {
    std::lock_guard<std::mutex> lock(m_aQueueMutex[in_iQueue]);
    if (m_apQueueHead[in_iQueue] == nullptr) {
        PLOG(logTypeError, 0, "Call Rej Queue is empty\n");
        return;
    }
    PLOG(logTypeError, 0, "%s", in_szTitle);
    PLOG(logTypeError, 0, " Vgw-ID | TSoft-ID | Call-F\n");
    for (KpridCall* p = m_apQueueHead[in_iQueue]; p; p = p->links[in_iQueue][1])
        PLOG(logTypeVerbose, 0, " %04d   | %04d    | 0x%02X \n", p->vgwId, p->tsoftId, p->getFlag());
}

void App::printCallRejVgwQueue() {
    printRejQueue(QREJ_VGW, "=======================callRejVgwQueue==========================\n");
}
void App::printCallRejTSoftQueue() {
    printRejQueue(QREJ_TSOFT, "=======================callRejTSoftQueue==========================\n");
}
