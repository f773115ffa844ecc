// The stack port's own C entries (those the kit does not call but the
// facade and the port's files do) and the port's internal helpers.
#ifndef STACK_STACKPORT_H
#define STACK_STACKPORT_H

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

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
// Holds the kit lock (mut_PREEMPT, the line drivers' stack kit mutex) for
// a scope; a failed acquire or release is logged through the kit log.
// A lock taken with DELIVER at the top of a thread (outside any kit code)
// delivers, before it lets go of the kit, every message that the queues
// hold while the layer threads run: messages posted under it then wake no
// layer thread.
class KitLock {
public:
    enum Deliver { DELIVER };
    KitLock();
    explicit KitLock(Deliver);
    ~KitLock();
    KitLock(const KitLock&) = delete;
    KitLock& operator=(const KitLock&) = delete;

private:
    bool m_bDelivers = false;
};
// Wakes the queue's layer thread.
void signalQueue(int in_iQueueId);

// Writes a channel log line (a ready text) at a log level.
void channelLogText(unsigned short in_usChanType, const std::string& in_strText, int in_iLevel);

} // namespace Zuredidu

#endif
