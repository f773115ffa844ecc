// The stack port's entry: the link state, the kit's initialisation, the
// synchronous request entry and the kit's layer-4 exit.
#include "StackPort.h"
#include "TsLinkChannel.h"
#include "ZurediduStackEvent.h"

#include <TsLink3Proxy.h>

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Logger.h>

#include <ace/Guard_T.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.main")

using namespace Telvaro;

namespace {

// Holds a TsLinkState as an int, and only setTsLinkState changes it. Out-of-range values are then
// caught by the default cases of the switches that read it.
std::atomic<int> s_eTsLinkState(STOPPED_TSLINK_STATE);

// The facade's event queue; null until tsi_init (and again once the facade
// is gone).
std::atomic<ZurediduStackEventQ*> g_pL4EventQ(nullptr);

// MAIN_BUFFER_SIZE is the size of every block write_tsi_api_no_state_check takes for request data.
// For N_DATA_RQ, the first N_DATA_RQ_OFFSET bytes stay free ahead of the data, so such a request
// carries at most 270 - 7 = 263 bytes.
enum { MAIN_BUFFER_SIZE = 270, N_DATA_RQ_OFFSET = 7 };

} // namespace

namespace Zuredidu {

ZurediduStackEventQ* getL4EventQ() {
    // Lock-free read that returns null before tsi_init, or after clearL4EventQ has removed this
    // queue.
    return g_pL4EventQ.load();
}

void clearL4EventQ(ZurediduStackEventQ* in_pQueue) {
    // Clears the global only while it still holds in_pQueue, so a queue that a later tsi_init
    // installed stays in place. The channel manager is told to drop in_pQueue in either case.
    ZurediduStackEventQ* pExpected = in_pQueue;
    (void)g_pL4EventQ.compare_exchange_strong(pExpected, nullptr);
    ChannelManager::getInstance()->clearEventQ(in_pQueue);
}

} // namespace Zuredidu

extern "C" {

// ---- link state -------------------------------------------------------------
const char* getTsLinkStateStr(enum TsLinkState in_eState) {
    // Switching on the int lets the default case name values outside the enum instead of leaving
    // them unmatched.
    switch (static_cast<int>(in_eState)) {
    case STOPPED_TSLINK_STATE:
        return "STOPPED_TSLINK_STATE";
    case STARTING_TSLINK_STATE:
        return "STARTING_TSLINK_STATE";
    case STARTED_TSLINK_STATE:
        return "STARTED_TSLINK_STATE";
    default:
        return "???TSLINK_STATE???";
    }
}

bool setTsLinkState(enum TsLinkState in_eNewState) {
    const int iOld = s_eTsLinkState.load();
    TELVARO_LOG_DEBUG(*fileScopeLogger(), getTsLinkStateStr(static_cast<TsLinkState>(iOld))
                                              << " --> " << getTsLinkStateStr(in_eNewState));
    // Allowed moves are STOPPED to STARTING, STARTING to STOPPED or STARTED, and STARTED to
    // STOPPED. Any other move, including one to the same state, asserts and returns false with the
    // stored state unchanged.
    switch (iOld) {
    case STOPPED_TSLINK_STATE:
        if (in_eNewState != STARTING_TSLINK_STATE) {
            Assertion(false, "in_eNewState == STARTING_TSLINK_STATE", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        break;
    case STARTING_TSLINK_STATE:
        if (in_eNewState != STOPPED_TSLINK_STATE && in_eNewState != STARTED_TSLINK_STATE) {
            Assertion(false, "in_eNewState == STOPPED_TSLINK_STATE || in_eNewState == STARTED_TSLINK_STATE",
                      *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        break;
    case STARTED_TSLINK_STATE:
        if (in_eNewState != STOPPED_TSLINK_STATE) {
            Assertion(false, "in_eNewState == STOPPED_TSLINK_STATE", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        break;
    default:
        Assertion(false,
                  "s_eTsLinkState == STOPPED_TSLINK_STATE || s_eTsLinkState == STARTING_TSLINK_STATE || "
                  "s_eTsLinkState == STARTED_TSLINK_STATE",
                  *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    s_eTsLinkState.store(in_eNewState);
    return true;
}

enum TsLinkState getTsLinkState(void) {
    return static_cast<TsLinkState>(s_eTsLinkState.load());
}

bool isTsLinkStarted(void) {
    return s_eTsLinkState.load() == STARTED_TSLINK_STATE;
}

void assertTsLinkStarted(void) {
    // Only reports through Assertion; the state is never changed here.
    if (s_eTsLinkState.load() != STARTED_TSLINK_STATE) {
        Assertion(false, "s_eTsLinkState == STARTED_TSLINK_STATE", *fileScopeLogger(), __FILE__, __LINE__);
    }
}

void assertTsLinkStarting(void) {
    if (s_eTsLinkState.load() != STARTING_TSLINK_STATE) {
        Assertion(false, "s_eTsLinkState == STARTING_TSLINK_STATE", *fileScopeLogger(), __FILE__, __LINE__);
    }
}

// ---- entries ------------------------------------------------------------------
int tsi_init(ZurediduStackEventQ* in_pQueue) {
    (void)setTsLinkState(STARTING_TSLINK_STATE);
    // The queue is stored before the null check, so a null queue is still installed. ce_l4el_snd
    // then has nowhere to put indications and frees their data.
    g_pL4EventQ.store(in_pQueue);
    if (in_pQueue == nullptr) {
        Assertion(false, "!g_pL4EventQ.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    }
    ChannelManager::getInstance()->setEventQ(in_pQueue);
    log_init();
    // The kit lock is taken only for the kit's own initialisation: the clock reset, porinit and
    // the layer-3 message queues, in that order. The queue and logging setup above run outside it.
    Zuredidu::KitLock guard;
    Globmsec = 0;
    (void)porinit();
    tsl3_msg_qinit();
    return 0;
}

int write_tsi_api_no_state_check(unsigned short in_usValue, l4_ce_request* in_pRequest) {
    // The kit lock covers the whole request: the process-wide request
    // record, the data block and the kit's answer belong to one requester
    // at a time.
    Zuredidu::KitLock guard(Zuredidu::KitLock::DELIVER);
    l4_ce_l3_msg* pMsg = in_pRequest->msg;
    // The caller's request is copied into the kit's process-wide L4CE_request record, which is why
    // the lock spans the whole function.
    L4CE_request.pid = in_pRequest->pid;
    L4CE_request.msg = in_pRequest->msg;
    L4CE_request.conn_id = in_pRequest->conn_id;
    L4CE_request.data = in_pRequest->data;
    L4CE_request.data_len = in_pRequest->data_len;
    if (in_pRequest->data_len != 0) {
        // Example: an N_DATA_RQ of 100 bytes needs 107 <= 270 and lands at pBuf + 7. Another
        // primitive of 270 bytes fits exactly at offset 0, and 271 bytes are refused.
        const unsigned int uiOffset = pMsg->primitive == N_DATA_RQ ? N_DATA_RQ_OFFSET : 0;
        // A non-zero length with null data is refused before any block is taken, so this path has
        // nothing to free.
        if (in_pRequest->data == nullptr || in_pRequest->data_len + uiOffset > MAIN_BUFFER_SIZE) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "write_tsi_api ! request data of " << in_pRequest->data_len
                                                      << " bytes does not fit a stack buffer, request refused");
            return -1;
        }
        unsigned char* pBuf = nullptr;
        unsigned short usRef = 0;
        if (getbuf_telvaro(MAIN_BUFFER_SIZE, &pBuf, &usRef, "stack/src/main", 346) != 0 || pBuf == nullptr) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "write_tsi_api ! No buffer allocation !");
            if (pBuf == nullptr && usRef != 0) {
                (void)freebuf(usRef, 0);
            }
            return -1;
        }
        // The message's data now points inside the kit block, and refnum names the block;
        // releaseLayer4Data frees by this refnum, not by the pointer.
        pMsg->data = pBuf + uiOffset;
        pMsg->refnum = usRef;
        std::memcpy(pMsg->data, in_pRequest->data, in_pRequest->data_len);
    }
    (void)l4_ce_snd(pMsg);
    // The connection id is read from the message after l4_ce_snd returns. It is copied out only
    // for N_CONN_RQ, and only when the caller gave a conn_id pointer.
    if (pMsg->primitive == N_CONN_RQ && in_pRequest->conn_id != nullptr) {
        *in_pRequest->conn_id = pMsg->lci;
    }
    // Success hands back the caller's value unchanged; each refusal above returns -1.
    return in_usValue;
}

namespace {

// Requests that act on an existing call, named by its connection id.
bool addressesCall(unsigned char in_ucPrim) {
    // Only these nine primitives are checked by callOnOtherChannel; every other primitive passes
    // that check.
    switch (in_ucPrim) {
    case N_CONN_RS:
    case N_DISC_RQ:
    case N_REL_RQ:
    case N_ALERT_RQ:
    case N_CALL_PROC_RQ:
    case N_PROG_RQ:
    case N_CONN_ACK_RQ:
    case N_FACILITY_RQ:
    case N_STAT_INQ_RQ:
        return true;
    default:
        return false;
    }
}

// The kit hands a freed connection id to the next call at once: a request
// that names a call's id with another call's channel is late (its call has
// ended) and would otherwise act on the new call.  Called with the kit lock.
bool callOnOtherChannel(const l4_ce_l3_msg& in_msg) {
    // The high byte of lci_chantype is the interface and the low byte is the channel: 0x0217 is
    // interface 2, channel 0x17.
    const unsigned int uiIfc = in_msg.lci_chantype >> 8;
    // Returns false, letting the request through, in these cases: another primitive, an invalid
    // id, no kit data, an out-of-range or non-PRI interface, or a channel byte of 0 or 0xFF.
    if (!addressesCall(in_msg.primitive) || in_msg.lci == CONN_ID_INVALID || PRIGD == nullptr ||
        uiIfc >= MAX_NUM_IFC || Interface_type[uiIfc] != INTERFACE_TYPE_ISDN_PRI ||
        (in_msg.lci_chantype & 0xFF) == 0 || (in_msg.lci_chantype & 0xFF) == 0xFF)
        return false;
    // The kit numbers its connections after their records as a rule: that
    // record is looked at first, the table searched only when it holds
    // another id.
    const pri_call_record* pCall = nullptr;
    // The range test comes first, so calls[] is indexed by the id only when the id is a valid
    // record number.
    if (in_msg.lci >= ZKIT_FIRST_CALL_RECORD && in_msg.lci <= ZKIT_LAST_CALL_RECORD &&
        PRIGD->calls[in_msg.lci].conn_id == in_msg.lci) {
        pCall = &PRIGD->calls[in_msg.lci];
    }
    // The fallback search stops at the first record holding the id.
    for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; pCall == nullptr && ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
        if (PRIGD->calls[ui].conn_id == in_msg.lci) pCall = &PRIGD->calls[ui];
    }
    if (pCall == nullptr) return false;
    const pri_call_record& call = *pCall;
    // A call with no channel yet, or on the very channel the request names, is not refused.
    if (call.chantype == ZKIT_CHANTYPE_NONE || call.chantype == in_msg.lci_chantype) return false;
    char szText[128];
    // snprintf cuts the text at 127 characters plus the terminator, so a long text cannot overrun
    // szText.
    std::snprintf(szText, sizeof szText,
                  "Request 0x%x for connection id %u on channel 0x%04x refused: the call is on channel 0x%04x",
                  in_msg.primitive, in_msg.lci, in_msg.lci_chantype, call.chantype);
    log_msg(szText);
    return true;
}

} // namespace

int write_tsi_api(unsigned short in_usValue, l4_ce_request* in_pRequest) {
    // The lock is held across the stale-id and channel checks. On the fall-through path
    // write_tsi_api_no_state_check takes it a second time.
    Zuredidu::KitLock guard(Zuredidu::KitLock::DELIVER);
    l4_ce_l3_msg* pMsg = in_pRequest->msg;
    const unsigned char ucPrim = pMsg->primitive;
    // The stale-id check runs first and applies to every primitive, before any channel is asked.
    if (callOnOtherChannel(*pMsg)) return -1;
    // N_START_RQ and the layer-parameter primitives from N_GET_LAYER_PARM_RQ to
    // N_SET_LAYER_PARM_RQ skip the channels and go straight to the kit.
    if (ucPrim != N_START_RQ && (ucPrim < N_GET_LAYER_PARM_RQ || ucPrim > N_SET_LAYER_PARM_RQ)) {
        ChannelManager* pManager = ChannelManager::getInstance();
        // Channels are consulted only once an event queue is set, i.e. after tsi_init, and only
        // when one matches lci_chantype.
        if (pManager->hasEventQ()) {
            TsLink::Channel* pChannel = pManager->findChannel(pMsg->lci_chantype);
            if (pChannel != nullptr) {
                // If the channel refuses the primitive, the call fails with -1 and nothing reaches
                // the kit. If the channel handles the message itself, the call succeeds without
                // the kit. Otherwise the request falls through to the kit.
                if (!pChannel->acceptRequest(ucPrim)) {
                    return -1;
                }
                if (pChannel->processRequest(*pMsg)) {
                    return in_usValue;
                }
            }
        }
    }
    return write_tsi_api_no_state_check(in_usValue, in_pRequest);
}

int read_tsi_api(void) {
    // Reading through this entry is not supported: any call asserts and returns 0.
    Assertion(false, "false", *fileScopeLogger(), __FILE__, __LINE__);
    return 0;
}

int tsi_launch_message_threads(void) {
    return os_launch_message_threads();
}

int manipulate_ints(int, int) {
    // Ignores both arguments and always returns 0.
    return 0;
}

void ce_l4el_snd(l4_ce_l3_msg* in_pMsg) {
    if (Logdebug != 0) {
        log_msg("ce_l4el_snd");
    }
    ChannelManager* pManager = ChannelManager::getInstance();
    // Indications go first to the channel registered for their lci_chantype. Only those that no
    // channel takes, or that the channel neither refuses nor handles, reach the event queue.
    TsLink::Channel* pChannel = pManager->findChannel(in_pMsg->lci_chantype);
    if (pChannel != nullptr) {
        const unsigned int uiIfc = in_pMsg->lci_chantype >> 8;
        // A PRI indication with channel byte 0 names only the interface, so the call record with
        // the same connection id supplies the real channel. For example, 0x0200 for a call
        // recorded on 0x0205 goes to channel 0x0205. With no matching record, the interface's
        // channel is kept.
        if (in_pMsg->lci != CONN_ID_INVALID && Interface_type[uiIfc] == INTERFACE_TYPE_ISDN_PRI &&
            (in_pMsg->lci_chantype & 0xFF) == 0 && PRIGD != nullptr) {
            for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
                if (PRIGD->calls[ui].conn_id == in_pMsg->lci) {
                    pChannel = pManager->findChannel(PRIGD->calls[ui].chantype);
                    // When the call's recorded channel has no handler, the data is freed and the
                    // indication goes nowhere, not even to the queue.
                    if (pChannel == nullptr) {
                        Zuredidu::releaseLayer4Data(*in_pMsg);
                        return;
                    }
                    break;
                }
            }
        }
        // On both a refusal and a handled indication the data block is freed here, since the
        // indication goes no further.
        if (!pChannel->acceptIndication(in_pMsg->primitive)) {
            Zuredidu::releaseLayer4Data(*in_pMsg);
            return;
        }
        if (pChannel->processIndication(*in_pMsg)) {
            Zuredidu::releaseLayer4Data(*in_pMsg);
            return;
        }
    }
    // This point is also reached when no channel matches lci_chantype at all.
    ZurediduStackEventQ* pQueue = g_pL4EventQ.load();
    if (pQueue == nullptr) {
        // Nobody to hand it to: the data block goes back.
        Zuredidu::releaseLayer4Data(*in_pMsg);
        return;
    }
    if (!pQueue->enqueue(*in_pMsg)) {
        Assertion(false, "g_pL4EventQ->enqueue(*l4_ce_l3_ptr)", *fileScopeLogger(), __FILE__, __LINE__);
    }
}

} // extern "C"

namespace Zuredidu {

void releaseLayer4Data(const l4_ce_l3_msg& in_msg) {
    // Frees only when both a length and a pointer are set. The block is named by refnum because
    // data may point N_DATA_RQ_OFFSET bytes into it.
    if (in_msg.data_len != 0 && in_msg.data != nullptr) {
        (void)freebuf(in_msg.refnum, 0);
    }
}

namespace {
// The process id every request carries, asked of the kernel once per
// process (a system call per request otherwise); a forked child asks again.
std::atomic<pid_t> s_requestPid(0);
void forgetRequestPid() { s_requestPid.store(0, std::memory_order_relaxed); }
} // namespace

int32_t requestPid() {
    // The first call in a process registers the fork-child handler once, through a function-local
    // static, and caches getpid(). After fork, forgetRequestPid zeroes the cache so the child's
    // next call fetches its own pid. Relaxed ordering is enough here, since racing first callers
    // store the same value.
    pid_t pid = s_requestPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static const int s_iAtFork = ::pthread_atfork(nullptr, nullptr, &forgetRequestPid);
        (void)s_iAtFork;
        pid = ::getpid();
        s_requestPid.store(pid, std::memory_order_relaxed);
    }
    return static_cast<int32_t>(pid);
}

} // namespace Zuredidu
