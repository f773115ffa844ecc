// The daemon's data model root (spans, groups, the global settings of the
// configuration file, the call queues), the call record and the small
// bounded queue used for FACILITY time-outs.
#ifndef PRID_APP_H
#define PRID_APP_H

#include "Span.h"

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// Call flags: value N is bit N-1 of the call's flag word.
enum callFlag_u {
    callFlag1 = 1,
    callFlagStackConn = 2,       // the stack holds an ISDN call for this record
    callFlagOutgoing = 3,        // the gateway started the call
    callFlagAnswered = 4,
    callFlagStackCleared = 5,    // the ISDN side is cleared or clearing
    callFlagVgwStopped = 6,      // the gateway stopped or refused the call
    callFlagVgwAccepted = 7,     // the gateway accepted an offered call
    callFlagVgwRejected = 8,     // the gateway's stop was a refusal
    callFlagStartAcked = 9,      // CALL_START_ACK sent for an outgoing call
    callFlagProceeding = 10,     // CALL PROCEEDING sent to the network
    callFlagProgress = 11,       // in-band progress indicated
    callFlagAlerting = 12,
    callFlagStackGone = 13,      // the stack confirmed the end: its id may serve a new call
    callFlagWaitFacility = 14,   // waits for the FACILITY carrying the caller name
    callFlag15 = 15,
    callFlag16 = 16
};

extern std::atomic<int> numCallsAllocated;
extern std::atomic<int> numCallsReleased;

class KpridCall {
public:
    enum { NUMBER_SIZE = 32, MAX_DIGITS = 30 };
    KpridCall();
    ~KpridCall();
    KpridCall(const KpridCall&) = delete;
    KpridCall& operator=(const KpridCall&) = delete;

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

    bool setCalledNumber(const char* in_szText, int in_iLen);
    bool setCallingNumber(const char* in_szText, int in_iLen);
    // Cuts the text at a '!' (the caller's buffer is not changed).
    bool setCallingName(const char* in_szText, int in_iLen);
    bool setRdnis(const char* in_szText, int in_iLen);
    const char* getCalledNumber() const { return m_ucCalledCnt ? m_szCalled : "Unknown"; }
    const char* getCallingNumber() const { return m_ucCallingCnt ? m_szCalling : "Unknown"; }
    const char* getCallingName() const { return m_ucNameCnt ? m_szName : "Unknown"; }
    const char* getRdnis() const { return m_ucRdnisCnt ? m_szRdnis : "Unknown"; }
    uint8_t getCalledNumberCnt() const { return m_ucCalledCnt; }
    uint8_t getCallingNumberCnt() const { return m_ucCallingCnt; }
    uint8_t getCallingNameCnt() const { return m_ucNameCnt; }
    uint8_t getRdnisCnt() const { return m_ucRdnisCnt; }
    void setAni2(int in_i) { m_iAni2 = in_i; }
    int getAni2() const { return m_iAni2; }

    bool testFlag(callFlag_u in_f) const { return (m_usFlags & bit(in_f)) != 0; }
    void setFlag(callFlag_u in_f);
    void clearFlag(callFlag_u in_f);
    uint16_t getFlag() const { return m_usFlags; }
    timeval getTimeLastEvent() const { return m_tvLastEvent; }
    uint8_t getChanNo() const;
    uint8_t getSpanNo() const;

    BChan* bChan = nullptr;
    BChan* reqBChan = nullptr;
    uint32_t vgwId = 0;
    uint32_t tsoftId = 0;
    uint32_t trunkGroup = 0;
    uint8_t releaseCause = 0;
    uint8_t bcTransferCap = 0, bcTransferRate = 0, bcL1Prot = 0;
    uint8_t calledTon = 2, calledNpi = 1;
    uint8_t callingTon = 2, callingNpi = 1, callingPresentation = 0, callingScreening = 0;
    uint8_t rdnisTon = 2, rdnisNpi = 1, rdnisPresentation = 0, rdnisScreening = 0, rdnisReason = 0;

    // Queue links: one pair per queue of the App.
    KpridCall* links[3][2] = {{nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
    bool inQueue[3] = {false, false, false};

private:
    static uint16_t bit(callFlag_u in_f) { return static_cast<uint16_t>(1u << (static_cast<int>(in_f) - 1)); }
    bool setText(char* out_sz, uint8_t& out_cnt, const char* in_szText, int in_iLen, const char* in_szNeg,
                 const char* in_szLong, int in_iShownExtra, bool in_bEmptyFirst, bool in_bName);

    uint16_t m_usFlags;
    char m_szCalled[NUMBER_SIZE];
    uint8_t m_ucCalledCnt;
    char m_szCalling[NUMBER_SIZE];
    uint8_t m_ucCallingCnt;
    char m_szName[NUMBER_SIZE];
    uint8_t m_ucNameCnt;
    char m_szRdnis[NUMBER_SIZE];
    uint8_t m_ucRdnisCnt;
    int m_iAni2;
    timeval m_tvLastEvent;
    std::mutex m_mutex;
};

class KpridQueue {
public:
    enum { SLOTS = 1000 };
    KpridQueue();
    bool enqueue(void* in_p);
    void* dequeue();
    void* peep();
    bool isEmpty() const { return m_iCount.load() <= 0; }

private:
    int m_iWrite;
    int m_iRead;
    std::atomic<int> m_iCount;
    std::mutex m_mutex;
    void* m_apSlots[SLOTS];
};

class App {
public:
    enum { MAX_SPANS = 64, MAX_GROUPS = 64, MAX_TSOFT_IDS = 64 };
    enum QueueId { QREJ_VGW = 0, QREJ_TSOFT = 1, QCALL = 2 };
    App();
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Span* getSpan(int in_iSpanNo) const { return (in_iSpanNo >= 1 && in_iSpanNo <= MAX_SPANS) ? m_apSpans[in_iSpanNo] : nullptr; }
    Group* getGroup(int in_iGroup) const { return (in_iGroup >= 1 && in_iGroup <= MAX_GROUPS) ? m_apGroups[in_iGroup] : nullptr; }
    void setSpanByTSoftID(unsigned int in_uiId, Span* in_pSpan) {
        if (in_uiId < MAX_TSOFT_IDS) m_apSpansByTSoftId[in_uiId] = in_pSpan;
    }

    uint8_t getSpanNoFromTSoftID(unsigned int in_uiId);
    Span* getSpanFromTSoftID(unsigned int in_uiId) const;
    KpridCall* getCallByTSoftID(unsigned int in_uiStackCallId, uint8_t in_ucSpanNo);
    KpridCall* getCallByVgwID(unsigned int in_uiGatewayId);
    void addToCallQueue(KpridCall* in_pCall);
    void addToCallRejVgwQueue(KpridCall* in_pCall);
    void addToCallRejTSoftQueue(KpridCall* in_pCall);
    KpridCall* popCallFromQueueByChanReq(uint8_t in_ucSpanNo, uint8_t in_ucChannel);
    KpridCall* popNextCallFromQueueByTime(timeval in_tv);
    KpridCall* popCallFromQueueByTSoftID(unsigned int in_uiId);
    KpridCall* getCallFromQueueByTSoftID(unsigned int in_uiId);
    KpridCall* popCallFromQueueByVgwID(unsigned int in_uiId);
    KpridCall* getCallFromQueueByVgwID(unsigned int in_uiId);
    KpridCall* popCallFromRejVgwQueue(unsigned int in_uiId);
    KpridCall* getCallFromRejVgwQueue(unsigned int in_uiId);
    // Takes this call out of callRejVgwQueue; false when it is not there.
    bool takeCallFromRejVgwQueue(KpridCall* in_pCall);
    KpridCall* popCallFromRejTSoftQueue(unsigned int in_uiId);
    KpridCall* getCallFromRejTSoftQueue(unsigned int in_uiId);
    // The call of callQueue with this id, locked under the queue's lock: no
    // other thread can take it out of the queue and delete it meanwhile.
    // It stays queued.
    KpridCall* lockCallFromQueueByTSoftID(unsigned int in_uiId);
    KpridCall* lockCallFromQueueByVgwID(unsigned int in_uiId);

    void printCalls();
    void printStatus();
    void printSpanStatus();
    void printCallQueue();
    void printCallRejVgwQueue();
    void printCallRejTSoftQueue();

    // Global settings (from the configuration file).
    int numSpans = 0;
    unsigned int verbosity = 0;
    bool debugLog = false, errorLog = false, tandrelLog = false;
    std::atomic<int> queueLength[3] = {{0}, {0}, {0}};
    bool checkNumberFormat = true;
    bool appSupportsCalledPartyInfo = true, appSupportsCallingPartyInfo = true, appSupportsRdnisInfo = true;
    std::atomic<int> addedToQueue[3] = {{0}, {0}, {0}};
    std::atomic<int> removedFromQueue[3] = {{0}, {0}, {0}};
    unsigned int debugLogLocal = 0, tandrelLogLocal = 0, verboseLogLocal = 0;
    char tandrelLocalAddr[16] = {0};
    char tandrelRemoteAddr[16] = {0};
    unsigned int normalPort = 0, priorityPort = 0;
    unsigned int heartbeatTimeout = 5;
    unsigned int facilityWaitMs = 50;

private:
    void addToQueue(int in_iQueue, KpridCall* in_pCall);
    void unlink(int in_iQueue, KpridCall* in_pCall);
    template <class Pred>
    KpridCall* find(int in_iQueue, bool in_bPop, Pred in_pred);
    void printRejQueue(int in_iQueue, const char* in_szTitle);
    void printCallTable(bool in_bAll);

    std::mutex m_aQueueMutex[3];
    KpridCall* m_apQueueHead[3] = {nullptr, nullptr, nullptr};
    Span* m_apSpans[MAX_SPANS + 1];
    Group* m_apGroups[MAX_GROUPS + 1];
    Span* m_apSpansByTSoftId[MAX_TSOFT_IDS];
};

#endif
