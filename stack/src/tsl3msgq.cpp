// The host layer of the stack kit: the five inter-layer message queues, one
// thread per queue that drains it into the kit, the senders the kit calls,
// the synchronous entry for requests from above, the one kit lock
// (mut_PREEMPT, the line drivers' stack kit mutex) and the queues' mutexes
// and events (mut_CES3 ... mut_LLL2, sid_CES3 ... sid_LLL2).
#include "StackPort.h"

#include <TsLink3Proxy.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.tsl3msgq")

using namespace Telvaro;

namespace {

struct RingEntry {
    void* pBuffer;
    unsigned short usRefnum;
    unsigned short usLength;
};

struct Ring {
    unsigned short usPut;
    unsigned short usGet;
    short sCount;
    RingEntry aEntries[Zuredidu::QUEUE_RING_SIZE];
};

Ring Tsl3MsgQueue[Zuredidu::QUEUE_COUNT];

// What a queue's thread and its sender log when one of their operations
// fails (the kit's own texts).
struct QueueTexts {
    const char* szThread;
    // the thread
    const char* szWaitError;
    const char* szPreemptAcquireError;
    const char* szMutexAcquireError;
    const char* szReadError;
    const char* szMutexReleaseError;
    const char* szPreemptReleaseError;
    // the sender
    const char* szSendAcquireError;
    const char* szSendError;
    const char* szSendSignalError;
    const char* szSendReleaseError;
};

const QueueTexts s_aTexts[Zuredidu::QUEUE_S3CE + 1] = {
    {},
    {"l3l2", "L3L2 : semaphore error", "Preempt (L3L2) : semaphore error", "L3L2 : mutex error",
     "L3L2 - error reading from Queue", "L3L2 snd : mutex lock error", "Preempt snd : mutex lock error",
     "L3L2 : mutex error", "l3_l2_snd : SNDMSG", "l3_l2_snd (L3L2) : event error", "L3L2 snd : mutex lock error"},
    {"lll2", "LLL2 : semaphore error", "Preempt LLL2) : semaphore error", "LLL2 : mutex error",
     "LLL2 - error reading from Queue", "LLL2 : mutex lock error", "Preempt snd : mutex lock error",
     "LLL2 : mutex error", "lld_l2_snd : SNDMSG", "lld_l2_snd (LLL2) : event error", "LLL2 snd : mutex lock error"},
    {"ces3", "CES3 : semaphore error", "Preempt (CES3) : semaphore error", "CES3 : mutex error",
     "CES3 - error reading from Queue", "CES3 : mutex lock error", "Preempt snd : mutex lock error",
     "CES3 : mutex error", "ce_nls_snd : SNDMSG", "ce_nls_snd (CES3) : event error", "CES3 snd : mutex lock error"},
    {"l2s3", "L2S3 : semaphore error", "Preempt (L2S3) : semaphore error", "L2S3 : mutex error",
     "L2S3 - error reading from Queue", "L2S3 : mutex lock error", "Preempt snd : mutex lock error",
     "L2S3 : mutex error", "l2_nls_snd : SNDMSG", "l2_nls_snd (L2S3) : event error", "L2S3snd : mutex lock error"},
    {"s3ce", "S3CE : semaphore error", "Preempt (CEL4) : semaphore error", "S3CE : mutex error",
     "S3CE - error reading from Queue", "S3CE snd : mutex lock error", "Preempt snd : mutex lock error",
     "S3CE snd : mutex error", "nls_ce_snd : SNDMSG", "nls_ce_snd (S3CE) : event error", "S3CE snd : mutex lock error"},
};

struct QueueSync {
    Zuredidu::KitMutex* pMutex;
    Zuredidu::KitEvent* pEvent;
};

// Every named object, for the tests' fault injection.
std::atomic<Zuredidu::KitSyncObject*> s_apNamed[16];
std::atomic<unsigned int> s_uiNamed(0);

Zuredidu::KitMutex& newQueueMutex(const char* in_szName) {
    return *new Zuredidu::KitMutex(in_szName, *new ACE_Recursive_Thread_Mutex(in_szName));
}

QueueSync queueSync(int in_iQueue) {
    switch (in_iQueue) {
    case Zuredidu::QUEUE_L3L2:
        return {&mut_L3L2, &sid_L3L2};
    case Zuredidu::QUEUE_LLL2:
        return {&mut_LLL2, &sid_LLL2};
    case Zuredidu::QUEUE_CES3:
        return {&mut_CES3, &sid_CES3};
    case Zuredidu::QUEUE_L2S3:
        return {&mut_L2S3, &sid_L2S3};
    default:
        return {&mut_S3CE, &sid_S3CE};
    }
}

// Takes a queue's (or the kit's) mutex for a scope; a failure is logged
// with the caller's texts and the caller goes on.
class MutexScope {
public:
    MutexScope(Zuredidu::KitMutex& in_mutex, const char* in_szAcquireError, const char* in_szReleaseError)
        : m_mutex(in_mutex), m_szReleaseError(in_szReleaseError) {
        if (m_mutex.acquire() != 0) log_msg(in_szAcquireError);
    }
    ~MutexScope() {
        if (m_mutex.release() != 0) log_msg(m_szReleaseError);
    }
    MutexScope(const MutexScope&) = delete;
    MutexScope& operator=(const MutexScope&) = delete;

private:
    Zuredidu::KitMutex& m_mutex;
    const char* m_szReleaseError;
};

std::atomic<bool> s_bStop(false);
// True from the launch of the layer threads to the start of their stop.
std::atomic<bool> s_bRunning(false);

// Receive records, one per queue (the l3l2 thread's is the kit's L3L2
// area); used only under the kit lock and the queue's mutex.
alignas(8) unsigned char s_aaucRecords[Zuredidu::QUEUE_S3CE + 1][sizeof(l2_l3_msg)];

// Kit lock nesting of this thread's KitLocks, and whether the outermost
// one delivers the queues before it is released.
thread_local int t_iKitDepth = 0;
thread_local bool t_bDelivering = false;
std::mutex s_threadsMutex;
// The layer threads: plain threads with the stack size the kit is known to
// run in; a slot is in use while its flag is set.
const std::size_t s_uiLayerThreadStack = 262144;
pthread_t s_aThreads[Zuredidu::QUEUE_S3CE + 1] = {};
bool s_abThreadStarted[Zuredidu::QUEUE_S3CE + 1] = {};
std::atomic<unsigned int> s_uiRunning(0);

unsigned char ifcType(unsigned int in_uiIfc) {
    return in_uiIfc < MAX_NUM_IFC ? Interface_type[in_uiIfc] : 0xFF;
}

bool isCasType(unsigned char in_ucType) {
    return in_ucType == INTERFACE_TYPE_CAS_T1 || in_ucType == INTERFACE_TYPE_CAS_E1;
}

void dispatch(int in_iQueue, unsigned char* in_pRecord) {
    switch (in_iQueue) {
    case Zuredidu::QUEUE_CES3: {
        l4_ce_l3_msg* pMsg = reinterpret_cast<l4_ce_l3_msg*>(in_pRecord);
        const unsigned char ucType = ifcType(pMsg->lci_chantype >> 8);
        if (isCasType(ucType)) (void)ce_cas_proc(pMsg);
        else if (ucType == INTERFACE_TYPE_ISDN_PRI) (void)ce_pri_proc(pMsg);
        else Zuredidu::releaseLayer4Data(*pMsg);
        break;
    }
    case Zuredidu::QUEUE_S3CE:
        (void)nls_ce_proc(reinterpret_cast<l4_ce_l3_msg*>(in_pRecord));
        break;
    case Zuredidu::QUEUE_L2S3: {
        l2_l3_msg* pMsg = reinterpret_cast<l2_l3_msg*>(in_pRecord);
        if (ifcType(pMsg->pchan >> 8) == INTERFACE_TYPE_ISDN_PRI) {
            (void)l2_pri_proc(pMsg);
        } else if (pMsg->data_len != 0 && pMsg->data != nullptr) {
            (void)freebuf(pMsg->refnum, 0);
        }
        break;
    }
    case Zuredidu::QUEUE_L3L2: {
        unsigned short usKey = L3L2->pchan;
        if (L3L2->ces >= 248 && L3L2->ces <= 252) usKey &= 0xFF00;
        (void)l3_l2service(usKey);
        break;
    }
    case Zuredidu::QUEUE_LLL2: {
        lld_l2_msg* pMsg = reinterpret_cast<lld_l2_msg*>(in_pRecord);
        if (isCasType(ifcType(pMsg->chantype >> 8)) && (pMsg->prim == PH_AI || pMsg->prim == PH_DI)) {
            (void)lld_cas_proc(pMsg);
        } else {
            (void)lld_l2service(pMsg->chantype);
        }
        break;
    }
    default:
        break;
    }
}

// Drains one queue into the kit: kit lock held by the caller. Every drain
// runs under the kit lock, so one queue is never drained by two threads at
// once and its order holds; the queue's mutex guards each receive only, so
// that a message dispatched from here can post into any other queue without
// nesting queue mutexes.
void drainQueue(int in_iQueue) {
    for (;;) {
        unsigned char* pTarget =
            in_iQueue == Zuredidu::QUEUE_L3L2 ? reinterpret_cast<unsigned char*>(L3L2) : s_aaucRecords[in_iQueue];
        if (pTarget == nullptr) break;
        unsigned short usLength = 0;
        int iResult = 0;
        {
            const QueueTexts& texts = s_aTexts[in_iQueue];
            MutexScope lock(*queueSync(in_iQueue).pMutex, texts.szMutexAcquireError, texts.szMutexReleaseError);
            iResult = tsl3_rcv_msg(in_iQueue, pTarget, &usLength);
        }
        if (iResult == -2) {
            fatal_error(s_aTexts[in_iQueue].szReadError);
            break;
        }
        if (iResult != 0) break;
        dispatch(in_iQueue, pTarget);
    }
}

bool hasMessages(int in_iQueue) {
    const QueueTexts& texts = s_aTexts[in_iQueue];
    MutexScope lock(*queueSync(in_iQueue).pMutex, texts.szMutexAcquireError, texts.szMutexReleaseError);
    return Tsl3MsgQueue[in_iQueue].sCount > 0;
}

// Delivers what the queues hold, kit lock held at the top of a thread: a
// message that one layer posts for another is handled here instead of
// waking that layer's thread (which would only wait for the kit lock this
// thread holds). Each queue is still drained in order by one thread at a
// time (kit lock and queue mutex), and nothing is dispatched from inside
// kit code. A queue that keeps filling is left to its thread after a while.
void deliverPending() {
    static const int s_aiOrder[] = {Zuredidu::QUEUE_LLL2, Zuredidu::QUEUE_L2S3, Zuredidu::QUEUE_S3CE,
                                    Zuredidu::QUEUE_CES3, Zuredidu::QUEUE_L3L2};
    constexpr int kMaxRounds = 64;
    for (int iRound = 0; iRound < kMaxRounds; ++iRound) {
        bool bAny = false;
        for (int iQueue : s_aiOrder) {
            if (!s_bRunning.load()) return;
            if (!hasMessages(iQueue)) continue;
            if (iQueue == Zuredidu::QUEUE_LLL2) assertTsLinkStarted();
            drainQueue(iQueue);
            bAny = true;
        }
        if (!bAny) return;
    }
    for (int iQueue : s_aiOrder) {
        if (hasMessages(iQueue)) Zuredidu::signalQueue(iQueue);
    }
}

// Lld_l2_ptr points at the lll2 record from the launch of the threads on.
void layerThread(int in_iQueue) {
    Zuredidu::KitEvent& event = *queueSync(in_iQueue).pEvent;
    const QueueTexts& texts = s_aTexts[in_iQueue];
    for (;;) {
        const int iWait = event.wait(s_bStop);
        if (iWait > 0) break;
        if (iWait < 0) log_msg(texts.szWaitError);
        Zuredidu::KitLock preempt(Zuredidu::KitLock::DELIVER, texts.szPreemptAcquireError,
                                  texts.szPreemptReleaseError);
        if (in_iQueue == Zuredidu::QUEUE_LLL2) assertTsLinkStarted();
        drainQueue(in_iQueue);
    }
    --s_uiRunning;
}

void* layerThreadEntry(void* in_pQueue) {
    layerThread(static_cast<int>(reinterpret_cast<std::intptr_t>(in_pQueue)));
    return nullptr;
}

bool startLayerThread(int in_iQueue) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    const bool bStarted =
        ::pthread_attr_setstacksize(&attr, std::max<std::size_t>(s_uiLayerThreadStack, PTHREAD_STACK_MIN)) == 0 &&
        ::pthread_create(&s_aThreads[in_iQueue], &attr, &layerThreadEntry,
                         reinterpret_cast<void*>(static_cast<std::intptr_t>(in_iQueue))) == 0;
    ::pthread_attr_destroy(&attr);
    s_abThreadStarted[in_iQueue] = bStarted;
    return bStarted;
}

// Frees what the rings still hold once no thread drains them: the copy's
// buffer and the data block the record carries.
void flushRings() {
    for (int iQueue = Zuredidu::QUEUE_L3L2; iQueue <= Zuredidu::QUEUE_S3CE; ++iQueue) {
        MutexScope lock(*queueSync(iQueue).pMutex, s_aTexts[iQueue].szMutexAcquireError,
                        s_aTexts[iQueue].szMutexReleaseError);
        void* pBuf = nullptr;
        unsigned short usLength = 0;
        short sRef = 0;
        while (tsl3_get_msgq(iQueue, &pBuf, &usLength, &sRef) == 0) {
            const unsigned char* pRecord = static_cast<const unsigned char*>(pBuf);
            if (iQueue == Zuredidu::QUEUE_CES3 || iQueue == Zuredidu::QUEUE_S3CE) {
                l4_ce_l3_msg msg;
                std::memcpy(&msg, pRecord, sizeof(msg));
                Zuredidu::releaseLayer4Data(msg);
            } else if (iQueue == Zuredidu::QUEUE_LLL2) {
                lld_l2_msg msg;
                std::memcpy(&msg, pRecord, sizeof(msg));
                if ((msg.prim == PH_DA_IN || msg.prim == PH_DA_RQ) && msg.data != nullptr) (void)freebuf(msg.refnum, 0);
            } else {
                l2_l3_msg msg;
                std::memcpy(&msg, pRecord, sizeof(msg));
                if (msg.data_len != 0 && msg.data != nullptr) (void)freebuf(msg.refnum, 0);
            }
            (void)freebuf(static_cast<unsigned short>(sRef), 0);
        }
    }
}

// A sender's five steps: the queue's mutex, the check of the data block
// (in_pfnCheck, under the mutex), the copy into the ring, the signal, the
// release.
//
// A driver's message posted from outside the kit (a board library thread)
// is handed to the kit by the poster itself when the kit is free: the
// poster then delivers every queue as a layer thread would, and no layer
// thread is woken.  The kit mutex is only tried, never waited for, and
// only after the queue's mutex is released (the lock order stays
// mut_PREEMPT before a queue mutex); when the kit is busy the layer thread
// is signalled as before, so a holder that has already looked at the
// queue leaves nothing behind.
template <class Record>
int send(int in_iQueue, const Record* in_pRecord, void (*in_pfnCheck)(const Record*), bool in_bPosterDelivers = false) {
    const QueueSync sync = queueSync(in_iQueue);
    const QueueTexts& texts = s_aTexts[in_iQueue];
    {
        MutexScope lock(*sync.pMutex, texts.szSendAcquireError, texts.szSendReleaseError);
        in_pfnCheck(in_pRecord);
        if (tsl3_send_msg(in_iQueue, in_pRecord, sizeof(Record)) != 0) {
            fatal_error(texts.szSendError);
        }
        // A thread that delivers the queues before it lets go of the kit
        // lock takes this message itself.
        if (in_bPosterDelivers || (t_bDelivering && s_bRunning.load())) return 0;
        if (sync.pEvent->signal() != 0) log_msg(texts.szSendSignalError);
    }
    return 0;
}

// The poster's delivery (see send): true when it had the kit.
bool deliverIfKitFree(int in_iQueue) {
    if (mut_PREEMPT.tryacquire() != 0) return false;
    ++t_iKitDepth;
    t_bDelivering = true;
    deliverPending();
    t_bDelivering = false;
    --t_iKitDepth;
    if (mut_PREEMPT.release() != 0) log_msg(s_aTexts[in_iQueue].szPreemptReleaseError);
    return true;
}

void checkLayer4Block(const l4_ce_l3_msg* in_pMsg) {
    if (in_pMsg->data_len != 0) (void)checkbuf(in_pMsg->refnum);
}

void checkL2L3Block(const l2_l3_msg* in_pMsg) {
    const unsigned char ucPrim = in_pMsg->prim;
    if ((ucPrim == DL_DA_RQ || ucPrim == DL_U_DA_RQ || ucPrim == DL_U_DA_IN || ucPrim == DL_DA_IN) &&
        in_pMsg->data_len != 0) {
        (void)checkbuf(in_pMsg->refnum);
    }
}

// Connection-parameter blocks of connect, alerting and facility requests
// are validated on their way to layer 3.
void checkCeNlsBlock(const l4_ce_l3_msg* in_pMsg) {
    checkLayer4Block(in_pMsg);
    if (in_pMsg->data_len != 0 && (in_pMsg->primitive == N_CONN_RQ || in_pMsg->primitive == N_ALERT_RQ ||
                                   in_pMsg->primitive == N_FACILITY_RQ)) {
        if (checkL4CeL3Msg_telvaro(const_cast<l4_ce_l3_msg*>(in_pMsg), CONN_PARMS_FIXED, CONN_PARMS_VAR) != 0) {
            fatal_error("ce_nls_snd : L4 to L3 message buffer couldnot be validated");
        }
    }
}

void checkLldBlock(const lld_l2_msg* in_pMsg) {
    if (in_pMsg->prim == PH_DA_RQ || in_pMsg->prim == PH_DA_IN) (void)checkbuf(in_pMsg->refnum);
}

} // namespace

namespace Zuredidu {

// ---- named objects ----------------------------------------------------------------
KitSyncObject::KitSyncObject(const char* in_szName) : m_szName(in_szName) {
    for (auto& uiFaults : m_auiFaults) uiFaults.store(0);
    const unsigned int uiSlot = s_uiNamed.fetch_add(1);
    if (uiSlot < sizeof(s_apNamed) / sizeof(s_apNamed[0])) s_apNamed[uiSlot].store(this);
}

bool KitSyncObject::fault(SyncOp in_eOp) {
    std::atomic<unsigned int>& uiFaults = m_auiFaults[in_eOp];
    unsigned int uiLeft = uiFaults.load(std::memory_order_relaxed);
    while (uiLeft != 0) {
        if (uiFaults.compare_exchange_weak(uiLeft, uiLeft - 1)) return true;
    }
    return false;
}

bool injectSyncFaultForTest(const char* in_szName, SyncOp in_eOp, unsigned int in_uiCount) {
    if (in_szName == nullptr || in_eOp < SYNC_ACQUIRE || in_eOp >= SYNC_OPS) return false;
    for (auto& pNamed : s_apNamed) {
        KitSyncObject* pObject = pNamed.load();
        if (pObject != nullptr && std::strcmp(pObject->getName(), in_szName) == 0) {
            pObject->m_auiFaults[in_eOp].store(in_uiCount);
            return true;
        }
    }
    return false;
}

KitMutex::KitMutex(const char* in_szName, ACE_Recursive_Thread_Mutex& in_mutex)
    : KitSyncObject(in_szName), m_mutex(in_mutex) {}

int KitMutex::acquire() {
    const int iResult = m_mutex.acquire();
    return fault(SYNC_ACQUIRE) ? -1 : iResult;
}

int KitMutex::tryacquire() {
    return m_mutex.tryacquire();
}

int KitMutex::release() {
    const int iResult = m_mutex.release();
    return fault(SYNC_RELEASE) ? -1 : iResult;
}

KitEvent::KitEvent(const char* in_szName) : KitSyncObject(in_szName) {}

// A signal that is already pending wakes nobody again; the wake is given
// after the mutex is released, so the woken thread does not block at once
// on it (the event lives for the process).
int KitEvent::signal() {
    try {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bSignalled) return fault(SYNC_SIGNAL) ? -1 : 0;
            m_bSignalled = true;
        }
        m_cond.notify_one();
    } catch (const std::system_error&) {
        return -1;
    }
    return fault(SYNC_SIGNAL) ? -1 : 0;
}

int KitEvent::wait(const std::atomic<bool>& in_bStop) {
    if (fault(SYNC_WAIT)) return in_bStop.load() ? 1 : -1;
    try {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_bSignalled || in_bStop.load(); });
        m_bSignalled = false;
    } catch (const std::system_error&) {
        return in_bStop.load() ? 1 : -1;
    }
    return in_bStop.load() ? 1 : 0;
}

void KitEvent::wake() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cond.notify_all();
}

// ---- kit lock ---------------------------------------------------------------------
KitLock::KitLock() : KitLock("Preempt : semaphore error", "Preempt snd : mutex lock error") {}

KitLock::KitLock(Deliver) : KitLock(DELIVER, "Preempt : semaphore error", "Preempt snd : mutex lock error") {}

KitLock::KitLock(const char* in_szAcquireError, const char* in_szReleaseError, KitLockReport in_pfnReport)
    : m_szAcquireError(in_szAcquireError), m_szReleaseError(in_szReleaseError),
      m_pfnReport(in_pfnReport != nullptr ? in_pfnReport : &log_msg) {
    acquire();
}

KitLock::KitLock(Deliver, const char* in_szAcquireError, const char* in_szReleaseError, KitLockReport in_pfnReport)
    : KitLock(in_szAcquireError, in_szReleaseError, in_pfnReport) {
    if (t_iKitDepth == 1) {
        m_bDelivers = true;
        t_bDelivering = true;
    }
}

void KitLock::acquire() {
    if (mut_PREEMPT.acquire() != 0) m_pfnReport(m_szAcquireError);
    ++t_iKitDepth;
}

KitLock::~KitLock() {
    if (m_bDelivers) {
        deliverPending();
        t_bDelivering = false;
    }
    --t_iKitDepth;
    if (mut_PREEMPT.release() != 0) m_pfnReport(m_szReleaseError);
}

void signalQueue(int in_iQueueId) {
    if (in_iQueueId < QUEUE_L3L2 || in_iQueueId > QUEUE_S3CE) return;
    (void)queueSync(in_iQueueId).pEvent->signal();
}

} // namespace Zuredidu

// The kit's synchronisation objects under their names.
Zuredidu::KitMutex& mut_PREEMPT = *new Zuredidu::KitMutex("mut_PREEMPT", Telvaro::getStackKitMutex());
Zuredidu::KitEvent& sid_CES3 = *new Zuredidu::KitEvent("sid_CES3");
Zuredidu::KitMutex& mut_CES3 = newQueueMutex("mut_CES3");
Zuredidu::KitEvent& sid_L2S3 = *new Zuredidu::KitEvent("sid_L2S3");
Zuredidu::KitMutex& mut_L2S3 = newQueueMutex("mut_L2S3");
Zuredidu::KitEvent& sid_S3CE = *new Zuredidu::KitEvent("sid_S3CE");
Zuredidu::KitMutex& mut_S3CE = newQueueMutex("mut_S3CE");
Zuredidu::KitEvent& sid_L3L2 = *new Zuredidu::KitEvent("sid_L3L2");
Zuredidu::KitMutex& mut_L3L2 = newQueueMutex("mut_L3L2");
Zuredidu::KitEvent& sid_LLL2 = *new Zuredidu::KitEvent("sid_LLL2");
Zuredidu::KitMutex& mut_LLL2 = newQueueMutex("mut_LLL2");

extern "C" {

void tsl3_msg_qinit(void) {
    for (Ring& ring : Tsl3MsgQueue) {
        ring.usPut = 0;
        ring.usGet = 0;
        ring.sCount = 0;
    }
}

int osinit(void) {
    // The mutexes and events are made once and live for the process; a new
    // initialisation empties the rings.
    tsl3_msg_qinit();
    return 0;
}

int tsl3_put_msgq(int in_iQueueId, void* in_pBuffer, int in_iLength, int in_iRefnum) {
    if (in_iQueueId < 0 || in_iQueueId >= Zuredidu::QUEUE_COUNT) return -1;
    Ring& ring = Tsl3MsgQueue[in_iQueueId];
    const unsigned short usRef = static_cast<unsigned short>(in_iRefnum);
    (void)checkbuf(usRef);
    if (ring.sCount >= Zuredidu::QUEUE_RING_SIZE) {
        (void)freebuf(usRef, 0);
        log_msg("PUTMSGQ++");
        return -1;
    }
    ring.aEntries[ring.usPut] = RingEntry{in_pBuffer, usRef, static_cast<unsigned short>(in_iLength)};
    ring.usPut = static_cast<unsigned short>((ring.usPut + 1) % Zuredidu::QUEUE_RING_SIZE);
    ++ring.sCount;
    return 0;
}

int tsl3_get_msgq(int in_iQueueId, void** out_ppBuffer, unsigned short* out_pLength, short* out_pRefnum) {
    if (in_iQueueId < 0 || in_iQueueId >= Zuredidu::QUEUE_COUNT) return -1;
    Ring& ring = Tsl3MsgQueue[in_iQueueId];
    if (ring.sCount == 0) return -1;
    const RingEntry& entry = ring.aEntries[ring.usGet];
    *out_ppBuffer = entry.pBuffer;
    *out_pLength = entry.usLength;
    *out_pRefnum = static_cast<short>(entry.usRefnum);
    (void)checkbuf(entry.usRefnum);
    --ring.sCount;
    ring.usGet = static_cast<unsigned short>((ring.usGet + 1) % Zuredidu::QUEUE_RING_SIZE);
    return 0;
}

int tsl3_send_msg(int in_iQueueId, const void* in_pRecord, unsigned in_uiLength) {
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    if (getbuf_telvaro(static_cast<unsigned short>(in_uiLength), &pBuf, &usRef, "tsl3msgq", 235) != 0) return -1;
    if (pBuf == nullptr) {
        (void)freebuf(usRef, 0);
        return -1;
    }
    std::memcpy(pBuf, in_pRecord, in_uiLength);
    return tsl3_put_msgq(in_iQueueId, pBuf, static_cast<int>(in_uiLength), usRef) == 0 ? 0 : -1;
}

int tsl3_rcv_msg(int in_iQueueId, void* out_pDestination, unsigned short* out_pLength) {
    void* pBuf = nullptr;
    unsigned short usLength = 0;
    short sRef = 0;
    if (tsl3_get_msgq(in_iQueueId, &pBuf, &usLength, &sRef) != 0) return -1;
    std::memcpy(out_pDestination, pBuf, usLength);
    if (out_pLength != nullptr) *out_pLength = usLength;
    return freebuf(static_cast<unsigned short>(sRef), 0) == 0 ? 0 : -2;
}

int ce_nls_snd(l4_ce_l3_msg* in_pMsg) {
    return send(Zuredidu::QUEUE_CES3, in_pMsg, &checkCeNlsBlock);
}

int nls_ce_snd(l4_ce_l3_msg* in_pMsg) {
    return send(Zuredidu::QUEUE_S3CE, in_pMsg, &checkLayer4Block);
}

int l2_nls_snd(l2_l3_msg* in_pMsg) {
    return send(Zuredidu::QUEUE_L2S3, in_pMsg, &checkL2L3Block);
}

int l3_l2_snd(l2_l3_msg* in_pMsg) {
    return send(Zuredidu::QUEUE_L3L2, in_pMsg, &checkL2L3Block);
}

int lld_l2_snd(lld_l2_msg* in_pMsg) {
    log_msg("lld_l2_snd - send message to the queue !");
    const bool bOutside = t_iKitDepth == 0 && s_bRunning.load();
    (void)send(Zuredidu::QUEUE_LLL2, in_pMsg, &checkLldBlock, bOutside);
    if (bOutside && !deliverIfKitFree(Zuredidu::QUEUE_LLL2)) {
        if (sid_LLL2.signal() != 0) log_msg(s_aTexts[Zuredidu::QUEUE_LLL2].szSendSignalError);
    }
    return 0;
}

int l4_ce_snd(l4_ce_l3_msg* in_pMsg) {
    Zuredidu::KitLock preempt("Preempt (L4CE) : semaphore error", "Preempt (L4CE) : release mutex error");
    return l4_ceproc(in_pMsg, 0);
}

int os_launch_message_threads(void) {
    std::lock_guard<std::mutex> lock(s_threadsMutex);
    s_bStop.store(false);
    static const int s_aiOrder[] = {Zuredidu::QUEUE_CES3, Zuredidu::QUEUE_S3CE, Zuredidu::QUEUE_L2S3,
                                    Zuredidu::QUEUE_L3L2, Zuredidu::QUEUE_LLL2};
    static const int s_aiSlot[Zuredidu::QUEUE_S3CE + 1] = {-1, 0, 1, 4, 5, 6};
    for (int iQueue : s_aiOrder) {
        if (s_abThreadStarted[iQueue]) continue;  // already running
        if (iQueue == Zuredidu::QUEUE_LLL2) {
            Lld_l2_ptr = s_aaucRecords[iQueue] + offsetof(lld_l2_msg, chantype);
        }
        ++s_uiRunning;
        if (!startLayerThread(iQueue)) {
            // The kit goes on without it, as it does without any thread it
            // could not start; the line says which.
            --s_uiRunning;
            log_msg((std::string("cannot start the layer thread ") + s_aTexts[iQueue].szThread).c_str());
            continue;
        }
        Tsi_Threads[s_aiSlot[iQueue]] = s_aThreads[iQueue];
        // Whatever was posted before the thread existed is drained now.
        (void)queueSync(iQueue).pEvent->signal();
    }
    s_bRunning.store(true);
    return 0;
}

bool os_stop_message_threads(void) {
    std::lock_guard<std::mutex> lock(s_threadsMutex);
    s_bRunning.store(false);
    s_bStop.store(true);
    static const int s_aiOrder[] = {Zuredidu::QUEUE_CES3, Zuredidu::QUEUE_S3CE, Zuredidu::QUEUE_L3L2,
                                    Zuredidu::QUEUE_L2S3, Zuredidu::QUEUE_LLL2};
    for (int iQueue : s_aiOrder) queueSync(iQueue).pEvent->wake();
    for (int iQueue : s_aiOrder) {
        if (!s_abThreadStarted[iQueue]) continue;
        ::pthread_join(s_aThreads[iQueue], nullptr);
        s_abThreadStarted[iQueue] = false;
    }
    std::memset(Tsi_Threads, 0, sizeof(Tsi_Threads));
    {
        Zuredidu::KitLock preempt;
        flushRings();
    }
    return s_uiRunning.load() == 0;
}

unsigned int os_running_message_threads(void) {
    return s_uiRunning.load();
}

bool os_flush_message_queues(void) {
    std::lock_guard<std::mutex> lock(s_threadsMutex);
    if (s_bRunning.load() || s_uiRunning.load() != 0) return false;
    Zuredidu::KitLock preempt;
    flushRings();
    return true;
}

int os_init_dynamic_task(void) { return 0; }
int os_semaphore_go(void) { return 0; }
int os_semaphore_wait(void) { return 0; }
int find_dynamic_task_free_entry(void) { return 0; }
int find_dynamic_task_os_id_entry(void) { return 0; }
int find_dynamic_sem_free_entry(void) { return 0; }
int find_dynamic_sem_os_sid_entry(void) { return 0; }
int os_create_task(void) { return 0; }
int os_message_send(void) { return 0; }
int os_message_wait(void) { return 0; }
int os_create_semaphore(void) { return 0; }

} // extern "C"
