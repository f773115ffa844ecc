// The stack port's own C entries (those the kit does not call but the
// facade and the port's files do) and the port's internal helpers.
#ifndef STACK_STACKPORT_H
#define STACK_STACKPORT_H

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include <ace/Recursive_Thread_Mutex.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Telvaro {
class ZurediduStackEventQ;
}

extern "C" {

// The link state now.
enum TsLinkState getTsLinkState(void);

// ---- stack entry ------------------------------------------------------------------
// Link state STARTING, the queue as layer 4's target, the kit initialised.
int tsi_init(Telvaro::ZurediduStackEventQ* in_pQueue);
// The request through the channel filter: in_usValue when handed on or
// answered by the filter, -1 when refused (by the filter, or for want of a
// stack buffer for its data).
int write_tsi_api(unsigned short in_usValue, l4_ce_request* in_pRequest);
// The request without the filter.
int write_tsi_api_no_state_check(unsigned short in_usValue, l4_ce_request* in_pRequest);
int read_tsi_api(void);
int tsi_launch_message_threads(void);

// ---- layer threads and queues ---------------------------------------------------------
int  osinit(void);
int  os_launch_message_threads(void);
// Ends the five layer threads (each finishes the drain it is in) and waits
// for them; true when every one has ended.
bool os_stop_message_threads(void);
// Layer threads running now.
unsigned int os_running_message_threads(void);
// Frees what the queues still hold while no layer thread runs (messages a
// line driver posted while it was stopping); false, and nothing freed,
// while the layer threads run.
bool os_flush_message_queues(void);
void tsl3_msg_qinit(void);
int  tsl3_put_msgq(int in_iQueueId, void* in_pBuffer, int in_iLength, int in_iRefnum);
int  tsl3_get_msgq(int in_iQueueId, void** out_ppBuffer, unsigned short* out_pLength, short* out_pRefnum);
int  tsl3_send_msg(int in_iQueueId, const void* in_pRecord, unsigned in_uiLength);
int  tsl3_rcv_msg(int in_iQueueId, void* out_pDestination, unsigned short* out_pLength);
int  l4_ce_snd(l4_ce_l3_msg* in_pMsg);

int  os_init_dynamic_task(void);
int  os_semaphore_go(void);
int  os_semaphore_wait(void);
int  find_dynamic_task_free_entry(void);
int  find_dynamic_task_os_id_entry(void);
int  find_dynamic_sem_free_entry(void);
int  find_dynamic_sem_os_sid_entry(void);
int  os_create_task(void);
int  os_message_send(void);
int  os_message_wait(void);
int  os_create_semaphore(void);

// ---- NFAS ----------------------------------------------------------------------------
void pri_init_bundle(unsigned char in_ucFirst, unsigned char in_ucSignalling, unsigned char in_ucCount);
void pri_init_nfas_group(const unsigned char* in_pMembers, unsigned char in_ucCount, unsigned char in_ucSignalling,
                         unsigned char in_ucBackup, const unsigned char* in_pNfasIds);

// ---- logs -------------------------------------------------------------------------------
bool getChannelLogger(unsigned short in_usChanType, void** inout_ppLogger);

} // extern "C"

namespace Zuredidu {

enum { QUEUE_RING_SIZE = 1000, QUEUE_COUNT = 23 };
enum { QUEUE_L3L2 = 1, QUEUE_LLL2 = 2, QUEUE_CES3 = 3, QUEUE_L2S3 = 4, QUEUE_S3CE = 5 };

// The facade's event queue as the layer-4 exit sees it.
Telvaro::ZurediduStackEventQ* getL4EventQ();
// Forgets in_pQueue wherever the port holds it (the facade is going away).
void clearL4EventQ(Telvaro::ZurediduStackEventQ* in_pQueue);
// Frees the data block of a layer-4 message that goes nowhere.
void releaseLayer4Data(const l4_ce_l3_msg& in_msg);
// The process id a request record carries (kept once asked; asked again in
// a forked child).
int32_t requestPid();
// The kit's synchronisation objects carry the names the kit knows them by
// (mut_PREEMPT, mut_CES3 ... mut_LLL2, sid_CES3 ... sid_LLL2).  Their
// operations answer 0, or -1 on failure; every caller logs its own text
// for a failure and goes on as if the operation had succeeded.
enum SyncOp { SYNC_ACQUIRE = 0, SYNC_RELEASE = 1, SYNC_WAIT = 2, SYNC_SIGNAL = 3, SYNC_OPS = 4 };

class KitSyncObject {
public:
    const char* getName() const { return m_szName; }

protected:
    explicit KitSyncObject(const char* in_szName);
    ~KitSyncObject() = default;
    // True (once per injected fault) when the operation is to report a
    // failure.
    bool fault(SyncOp in_eOp);

private:
    friend bool injectSyncFaultForTest(const char*, SyncOp, unsigned int);
    const char* m_szName;
    std::atomic<unsigned int> m_auiFaults[SYNC_OPS];
};

// A recursive thread mutex.  An acquire that reports a failure has not
// left the mutex free for others either: the lock is taken all the same,
// so that the caller's release keeps it balanced.
class KitMutex : public KitSyncObject {
public:
    KitMutex(const char* in_szName, ACE_Recursive_Thread_Mutex& in_mutex);
    int acquire();
    int tryacquire();
    int release();
    ACE_Recursive_Thread_Mutex& getMutex() { return m_mutex; }

private:
    ACE_Recursive_Thread_Mutex& m_mutex;
};

// An auto-reset event, initially not signalled: a signal given while
// nobody waits stays pending until the next wait, and signals given
// meanwhile collapse into one.
class KitEvent : public KitSyncObject {
public:
    explicit KitEvent(const char* in_szName);
    int signal();
    // 0 when signalled, 1 when in_bStop is set (the waiter is to end), -1
    // when the wait failed.
    int wait(const std::atomic<bool>& in_bStop);
    // Wakes every waiter to look at its stop flag.
    void wake();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = false;
};

// For tests: the next in_uiCount operations in_eOp of the object named
// in_szName report a failure.  False for an unknown name.
bool injectSyncFaultForTest(const char* in_szName, SyncOp in_eOp, unsigned int in_uiCount);

// How a kit lock reports a failure of its mutex (log_msg by default).
typedef void (*KitLockReport)(const char* in_szText);

// Holds the kit lock (mut_PREEMPT, the line drivers' stack kit mutex) for
// a scope; a failed acquire or release is reported with the holder's text.
// A lock taken with DELIVER at the top of a thread (outside any kit code)
// delivers, before it lets go of the kit, every message that the queues
// hold while the layer threads run: messages posted under it then wake no
// layer thread.
class KitLock {
public:
    enum Deliver { DELIVER };
    KitLock();
    explicit KitLock(Deliver);
    KitLock(const char* in_szAcquireError, const char* in_szReleaseError, KitLockReport in_pfnReport = nullptr);
    KitLock(Deliver, const char* in_szAcquireError, const char* in_szReleaseError,
            KitLockReport in_pfnReport = nullptr);
    ~KitLock();
    KitLock(const KitLock&) = delete;
    KitLock& operator=(const KitLock&) = delete;

private:
    void acquire();

    const char* m_szAcquireError;
    const char* m_szReleaseError;
    KitLockReport m_pfnReport;
    bool m_bDelivers = false;
};
// Wakes the queue's layer thread.
void signalQueue(int in_iQueueId);

// Writes a channel log line (a ready text) at a log level.
void channelLogText(unsigned short in_usChanType, const std::string& in_strText, int in_iLevel);

} // namespace Zuredidu

// The kit mutex and, per queue, its mutex and its event; made when the
// library is loaded and never destroyed (the layer threads may outlive
// static destruction).
extern Zuredidu::KitMutex& mut_PREEMPT;
extern Zuredidu::KitMutex& mut_CES3;
extern Zuredidu::KitMutex& mut_S3CE;
extern Zuredidu::KitMutex& mut_L2S3;
extern Zuredidu::KitMutex& mut_L3L2;
extern Zuredidu::KitMutex& mut_LLL2;
extern Zuredidu::KitEvent& sid_CES3;
extern Zuredidu::KitEvent& sid_S3CE;
extern Zuredidu::KitEvent& sid_L2S3;
extern Zuredidu::KitEvent& sid_L3L2;
extern Zuredidu::KitEvent& sid_LLL2;

#endif
