/*
 * Call control between the ISDN stack, whose Zuredidu events arrive through TSoftHandler, and the
 * voice gateway, whose tandrel records arrive through VgwHandler. handleTSoft and handleVGW pass
 * each event to a handler that finds the BChan and the KpridCall on it, updates flags on both, and
 * sends the matching message to the other side. Channel flags record which side holds a channel
 * (chanFlagStackOwned, chanFlagVgwOwned) and whether an outgoing call reserved it
 * (chanFlagRequested). A call leaves its channel only when neither hold is left, and unlockCall
 * then deletes it. Outgoing calls wait in App's call queue until the network's first answer binds
 * them to a channel, and refused calls wait in the reject queues for their acknowledgement.
 * Handlers lock the channel before the call.
 */
#include "KPriDCC.h"

#include "CodeTables.h"
#include "LogHandler.h"
#include "TSoftHandler.h"
#include "VgwHandler.h"

#include <cstdio>
#include <cstring>

// Logs through pLog only when it is non-null, so code that runs before a log handler exists stays
// silent; the do/while(0) keeps the macro a single statement after an unbraced if.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

// Counts calls to deleteCall with a null record; printStatus shows it beside the allocation
// counters, and it is atomic because stack and gateway handlers bump it from different threads.
std::atomic<int> numCallReleasedNull{0};

namespace {

// Primitives and status codes of the stack events.
enum {
    // primitive() values the dispatcher switches on; the numbers come from the stack and are only
    // compared, never computed.
    PRIM_CONNECT_IN = 0,  // the kit reports an incoming SETUP this way
    PRIM_CONNECT_CF = 1,
    PRIM_DISC_IN = 2,
    PRIM_DISC_CF = 3,
    PRIM_STATUS_IN = 7,
    // Both this value and PRIM_DISC_IN are handled by handleTSoftDiscIn.
    PRIM_DISC_IN_10 = 10,
    PRIM_CONN_ACK_IN = 50,
    PRIM_CALL_PROC_IN = 53,
    PRIM_ALERT_IN = 54,
    PRIM_PROGRESS_IN = 55,
    PRIM_CALL_PRESENT_IN = 56,
    // handleTSoft returns on this primitive before resolving span and channel, so it never reaches
    // the log.
    PRIM_IGNORED = 64,
    PRIM_FACILITY_IN = 66,
    PRIM_CHAN_OPEN_CF = 112,

    // Status codes: for PRIM_STATUS_IN the kind of status is the first cause byte, and the
    // handlers read the Q.931 cause from the byte after it.
    STAT_START_ALERT = 3,
    STAT_STOP_ALERT = 4,
    STAT_CAUSE_IN = 5,
    STAT_PROGRESS_IN = 8,
    STAT_LINE_NOT_ACTIVE = 10,
    STAT_LINE_ACTIVE = 11,
    STAT_DISC_RCV = 13,
    STAT_NO_CHAN = 16,
    STAT_LINE_NOT_READY = 26,
    STAT_LINE_READY = 27,
    STAT_SEND_COMPLETE = 33,
    STAT_CONN_RCV = 34,
    STAT_MORE_INFO = 61,
    STAT_DISC_SENT = 69
};

enum {
    // Q.931 causes this file writes into releaseCause itself; causes received from the network are
    // copied through as they come.
    CAUSE_INVALID_NUMBER_FORMAT = 28,
    CAUSE_DESTINATION_OUT_OF_ORDER = 27,
    CAUSE_NO_CIRCUIT = 34,
    CAUSE_TEMPORARY_FAILURE = 41
};

// Text of a Q.931 cause, used only in log lines.
const char* causeName(int in_iCause) { return getCode2Txt(in_iCause, dcodQ931CauseCodeTable); }

// Causes that make handleTSoftStatCauseInd end the call; any other cause indication is only
// logged.
bool failureCause(int in_iCause) {
    switch (in_iCause) {
    case 17: case 18: case 19: case 21: case 27: case 31: case 34: case 41:
    case 42: case 47: case 58: case 63: case 65: case 79:
        return true;
    default:
        return false;
    }
}

// Bounds of every channel lookup: spans 1 to 64 and channels 1 to 31; any other pair makes
// channel() return null before App is asked.
bool inRange(int in_iSpan, int in_iChan) { return in_iSpan >= 1 && in_iSpan <= 64 && in_iChan >= 1 && in_iChan <= 31; }

// The call on a channel when it is the one the stack event names.
KpridCall* matching(BChan* in_pChan, unsigned int in_uiConnId) {
    // A channel holding another connection's call yields null, the same as an empty channel;
    // callers take the channel's lock first so the call cannot be replaced between the read and
    // the compare.
    KpridCall* p = in_pChan->getCall();
    return (p != nullptr && p->tsoftId == in_uiConnId) ? p : nullptr;
}

unsigned int causeByte(const Telvaro::ZurediduStackEventHandle& in_event, int in_iIndex) {
    // No bounds check on the index: status events hold the status at 0 and the cause at 1, while a
    // disconnect indication holds its cause at 0.
    return in_event->cause()[in_iIndex];
}

// Finder for lockCallOn that takes whatever call is on the channel, used by gateway records that
// name span and channel directly.
KpridCall* callOn(BChan* in_pChan) { return in_pChan->getCall(); }

// Locks the channel, then the call `in_find` picks on it (channel first, as
// everywhere).  When it picks none, `in_missing` writes the handler's own
// line, the channel is unlocked again and the answer is null.
template <typename Find, typename Missing>
KpridCall* lockCallOn(BChan* in_pChan, Find in_find, Missing in_missing) {
    // The channel's lock is taken before the finder runs, so the call it returns is still on the
    // channel when its own lock is taken.
    in_pChan->lock();
    KpridCall* pCall = in_find(in_pChan);
    if (pCall == nullptr) {
        in_missing();
        in_pChan->unlock();
        return nullptr;
    }
    // On success both locks are held; the caller unlocks the call first, then the channel.
    pCall->lock();
    return pCall;
}

} // namespace

// Nothing is attached until init and setTSoftPtr run; every gateway send below checks m_pVgw for
// null first.
KPriDCC::KPriDCC() : m_bRunning(false), m_pApp(nullptr), m_pVgw(nullptr), m_pTSoft(nullptr) {}

KPriDCC::~KPriDCC() {
    // Only logs: the destructor drops no calls, so calls still on channels are cleared only by
    // stop.
    if (m_bRunning) PLOG(logTypeError, 0, "CC not stopped yet\n");
}

bool KPriDCC::init(App* in_pApp) {
    // The App pointer is replaced only while stopped, because the handlers read m_pApp without any
    // lock.
    if (m_bRunning) {
        PLOG(logTypeError, 0, "Cannot configure spans while CC is running\n");
        return false;
    }
    PLOG(logTypeVerbose, 5, "CC Init...\n");
    m_pApp = in_pApp;
    return true;
}

void KPriDCC::setTSoftPtr(TSoftHandler* in_p) {
    // Registers this object as the stack handler's listener, which is how OnTSoftMessage and
    // OnFacilityTimeout get called; a null pointer only clears the field.
    m_pTSoft = in_p;
    if (m_pTSoft) m_pTSoft->setTSoftListener(this);
}

bool KPriDCC::start() {
    // m_lifecycleMutex serialises start and stop only; the event handlers read m_bRunning without
    // it.
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    if (m_bRunning) {
        PLOG(logTypeError, 0, "CC already started\n");
        return false;
    }
    m_bRunning = true;
    PLOG(logTypeDebug, 0, "CC started\n");
    return true;
}

bool KPriDCC::stop() {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    // A second stop logs and still walks the channels; with no calls left on them it drops
    // nothing.
    if (!m_bRunning) PLOG(logTypeError, 0, "CC already stopped\n");
    m_bRunning = false;
    if (m_pApp != nullptr && m_pTSoft != nullptr) {
        for (int s = 1; s <= App::MAX_SPANS; ++s) {
            Span* pSpan = m_pApp->getSpan(s);
            // Spans and channels are numbered from 1; unused spans and unconfigured channels are
            // skipped.
            if (pSpan == nullptr || !pSpan->getSpanUsed()) continue;
            for (int c = 1; c <= Span::MAX_CHAN; ++c) {
                BChan* pChan = pSpan->getBChan(c);
                if (pChan == nullptr || !pChan->isConfigured()) continue;
                // Each channel under its lock: the listener thread may be
                // clearing the same call.
                pChan->lock();
                KpridCall* pCall = pChan->getCall();
                if (pCall != nullptr) {
                    pCall->lock();
                    PLOG(logTypeError, 3, "s%dc%d Dropping call\n", s, c);
                    // The gateway's hold goes first, so when the stack confirms the disconnect,
                    // releaseHold finds no other hold and frees the channel.
                    pChan->clearFlag(chanFlagVgwOwned);
                    // The network receives cause 27 (destination out of order) in the DISCONNECT.
                    pCall->releaseCause = CAUSE_DESTINATION_OUT_OF_ORDER;
                    requestDisconnect(pCall);
                    // A call the stack holds no more gets no confirmation:
                    // it goes now.
                    if (!pChan->testFlag(chanFlagStackOwned)) releaseHold(pChan, pCall, chanFlagVgwOwned, chanFlagStackOwned);
                    // unlockCall deletes the call when releaseHold detached it from the channel;
                    // otherwise it stays until the stack confirms.
                    unlockCall(pCall);
                }
                pChan->unlock();
            }
        }
    }
    PLOG(logTypeDebug, 0, "CC stopped\n");
    return true;
}

void KPriDCC::printStatus() {
    if (m_pApp == nullptr) return;
    // Each counter is loaded on its own, so while calls are in flight the figures on different
    // lines can disagree.
    m_pApp->printStatus();
    PLOG(logTypeError, 0, "=======================================================\n");
    // Allocated against released records, and queue additions against removals, show records or
    // queue entries that were never freed.
    PLOG(logTypeError, 0, "Number of calls allocated:%d released:%d releasedNull:%d\n", numCallsAllocated.load(),
         numCallsReleased.load(), numCallReleasedNull.load());
    PLOG(logTypeError, 0, "Queue list added:%d deleted:%d\n", m_pApp->addedToQueue[App::QCALL].load(),
         m_pApp->removedFromQueue[App::QCALL].load());
    PLOG(logTypeError, 0, "Queue list Rej VGW Queue list added:%d deleted:%d\n", m_pApp->addedToQueue[App::QREJ_VGW].load(),
         m_pApp->removedFromQueue[App::QREJ_VGW].load());
    PLOG(logTypeError, 0, "Queue list Rej TSOFT added:%d deleted:%d\n", m_pApp->addedToQueue[App::QREJ_TSOFT].load(),
         m_pApp->removedFromQueue[App::QREJ_TSOFT].load());
    PLOG(logTypeError, 0, "=======================================================\n");
}

// ---------------------------------------------------------------------------
// Helpers

BChan* KPriDCC::channel(int in_iSpan, int in_iChan) const {
    // The range check runs first so getSpan is never asked for span 0 or above 64; a span lacking
    // the channel also yields null.
    if (m_pApp == nullptr || !inRange(in_iSpan, in_iChan)) return nullptr;
    Span* pSpan = m_pApp->getSpan(in_iSpan);
    return pSpan ? pSpan->getBChan(in_iChan) : nullptr;
}

// The logger runs only on a null result, so each handler keeps its own wording for a bad span or
// channel.
template <typename Log> BChan* KPriDCC::channel(int in_iSpan, int in_iChan, Log in_invalid) const {
    BChan* pChan = channel(in_iSpan, in_iChan);
    if (pChan == nullptr) in_invalid();
    return pChan;
}

// The usual lookup for stack events, with a verbose level 3 line when the pair is invalid.
BChan* KPriDCC::eventChannel(int in_iSpan, int in_iChan) const {
    return channel(in_iSpan, in_iChan,
                   [&] { PLOG(logTypeVerbose, 3, "s%dc%d:invalid span chan - ignoring\n", in_iSpan, in_iChan); });
}

// Maps the stack's interface to a span through App and the stack's channel to a channel number
// through TSoftHandler; both outputs stay set even when false is returned, so logs can print the
// bad pair, and both are 0 when App or the stack handler is missing.
bool KPriDCC::spanChan(const Telvaro::ZurediduStackEventHandle& in_event, int& out_iSpan, int& out_iChan) {
    out_iSpan = 0;
    out_iChan = 0;
    if (m_pApp == nullptr || m_pTSoft == nullptr) return false;
    out_iSpan = m_pApp->getSpanNoFromTSoftID(in_event->interface());
    out_iChan = m_pTSoft->getChanNo(in_event->interface(), in_event->channel());
    return channel(out_iSpan, out_iChan) != nullptr;
}

// Scans the span's channels for the one whose call has this connection id and returns it still
// locked; the caller must unlock it. Example: connection 7 on channel 3 of span 2 returns channel
// 3 locked, after channels 1 and 2 were locked and unlocked again if they held calls.
BChan* KPriDCC::lockChannelByTSoftID(int in_iSpan, unsigned int in_uiConnId) {
    Span* pSpan = m_pApp ? m_pApp->getSpan(in_iSpan) : nullptr;
    if (pSpan == nullptr || !pSpan->getSpanUsed()) return nullptr;
    for (int c = 1; c <= Span::MAX_CHAN; ++c) {
        BChan* pChan = pSpan->getBChan(c);
        // Channels seen empty without the lock are skipped; the match is checked again under the
        // lock.
        if (pChan == nullptr || pChan->getCall() == nullptr) continue;
        pChan->lock();
        if (matching(pChan, in_uiConnId)) return pChan;
        pChan->unlock();
    }
    return nullptr;
}

// Hands an incoming call to the gateway and then to m_callStartHook when one is set; callers hold
// both the channel's and the call's locks.
void KPriDCC::sendCallStart(KpridCall* in_pCall) {
    PLOG(logTypeVerbose, 4, "s%dc%d:CalledNum:[%s] CallingNum:[%s] CallingName:[%s]\n", in_pCall->getSpanNo(),
         in_pCall->getChanNo(), in_pCall->getCalledNumber(), in_pCall->getCallingNumber(), in_pCall->getCallingName());
    if (m_pVgw) m_pVgw->sendCallStart(in_pCall);
    if (m_callStartHook) m_callStartHook(in_pCall);
}

void KPriDCC::addToRejVgwQueue(KpridCall* in_pCall) {
    // queueLength is post-incremented, so the warning appears once the length before this addition
    // exceeds 200; the counters are statistics and addToCallRejVgwQueue does the linking.
    const int iLength = m_pApp->queueLength[App::QREJ_VGW]++;
    if (iLength > 200) PLOG(logTypeVerbose, 2, "Warning: Call tank length > %d", 200);
    ++m_pApp->addedToQueue[App::QREJ_VGW];
    m_pApp->addToCallRejVgwQueue(in_pCall);
}

// Sends CALL_START_NACK for a call and parks it in the reject queue until
// handleVgwCallStartNackAck frees it. Returns true while the record belongs to the queue or to the
// acknowledgement handler, and false when the caller must delete it.
bool KPriDCC::refuseGatewayCall(KpridCall* in_pCall) {
    // Queued before the record goes: the acknowledgement is handled on the
    // other association's thread and can arrive before the send returns.
    addToRejVgwQueue(in_pCall);
    if (m_pVgw != nullptr && m_pVgw->sendCallStartNack(in_pCall)) return true;
    // No acknowledgement comes for a refusal that did not go out.  An
    // acknowledgement with the same id may still have taken the call from
    // the queue meanwhile: then its handler deletes it.
    if (!m_pApp->takeCallFromRejVgwQueue(in_pCall)) return true;
    PLOG(logTypeVerbose, 3, "g%d:Call start refusal not sent, call cleared (VGW-ID:%d)\n", static_cast<int>(in_pCall->trunkGroup),
         in_pCall->vgwId);
    return false;
}

// Drops one side's hold on the channel; only when the other side's hold is gone too are call and
// channel unlinked, which is what makes unlockCall delete the call. Example: the gateway stops
// first with own VgwOwned while StackOwned is set, so the call stays; the stack's confirmation
// later passes own StackOwned, finds VgwOwned clear and unlinks both.
void KPriDCC::releaseHold(BChan* in_pChan, KpridCall* in_pCall, chanFlag_u in_own, chanFlag_u in_other) {
    if (in_pChan == nullptr) return;
    in_pChan->clearFlag(in_own);
    if (in_pChan->testFlag(in_other)) return;
    in_pChan->setCall(nullptr);
    // The reservation goes with the call, so no stale chanFlagRequested stays on the freed
    // channel.
    in_pChan->clearFlag(chanFlagRequested);
    if (in_pCall) in_pCall->bChan = nullptr;
}

void KPriDCC::deleteCall(KpridCall* in_pCall) {
    if (in_pCall == nullptr) {
        // A null record is only counted for printStatus.
        ++numCallReleasedNull;
        return;
    }
    // A record with any of its three inQueue flags set is kept and logged instead of freed.
    for (int q = 0; q < 3; ++q)
        if (in_pCall->inQueue[q]) {
            // Still linked: deleting it would leave a dangling queue entry.
            PLOG(logTypeError, 0, "Critical error: call still queued (TSOFT-ID:%d VGW-ID:%d)\n", in_pCall->tsoftId,
                 in_pCall->vgwId);
            return;
        }
    // A handler that found the call before it left its queue may still hold it.
    in_pCall->lock();
    in_pCall->unlock();
    // The lock and unlock just above wait for any such holder to let go before the record is
    // freed.
    delete in_pCall;
}

void KPriDCC::unlockCall(KpridCall* in_pCall) {
    // bChan is read while the call is still locked; once unlocked, another thread may change the
    // record.
    const bool bGone = in_pCall->bChan == nullptr;
    in_pCall->unlock();
    if (bGone) deleteCall(in_pCall);
}

namespace {
// callFlagStackGone is set once the stack confirmed the end of the connection; any later request
// for it is logged instead of sent.
bool stackCallGone(const KpridCall* in_pCall) {
    if (!in_pCall->testFlag(callFlagStackGone)) return false;
    PLOG(logTypeVerbose, 4, "s%dc%d:Stack call already gone (TSOFT-ID:%d)\n", in_pCall->getSpanNo(), in_pCall->getChanNo(),
         in_pCall->tsoftId);
    return true;
}
} // namespace

// DISCONNECT for the call unless the stack already finished it.
void KPriDCC::requestDisconnect(KpridCall* in_pCall) {
    if (!stackCallGone(in_pCall)) m_pTSoft->sendDisconnectRequest(in_pCall);
}

// The same guard for RELEASE, sent when the gateway acknowledges a refusal after the stack began
// clearing.
void KPriDCC::requestRelease(KpridCall* in_pCall) {
    if (!stackCallGone(in_pCall)) m_pTSoft->sendReleaseRequest(in_pCall);
}

// Marks the call cleared by the stack and tells the gateway in the one form it expects: the stop
// acknowledgement if the gateway had already stopped it, CALL_STOPPED if the call was answered,
// connected on the stack or accepted by the gateway, otherwise CALL_START_NACK.
void KPriDCC::reportStackClearing(KpridCall* in_pCall) {
    in_pCall->setFlag(callFlagStackCleared);
    if (in_pCall->testFlag(callFlagVgwStopped)) {
        in_pCall->clearFlag(callFlagVgwStopped);  // acknowledged once: the confirmation must not again
        ackGatewayStop(in_pCall);
    } else if (in_pCall->testFlag(callFlagAnswered) || in_pCall->testFlag(callFlagStackConn) ||
               in_pCall->testFlag(callFlagVgwAccepted)) {
        in_pCall->clearFlag(callFlagAnswered);
        if (m_pVgw) m_pVgw->sendCallStopped(in_pCall);
    } else if (m_pVgw) {
        m_pVgw->sendCallStartNack(in_pCall);
    }
}

// A refusal (CALL_START_NACK sets callFlagVgwRejected) and a CALL_STOPPED each get their own
// acknowledgement record.
void KPriDCC::ackGatewayStop(KpridCall* in_pCall) {
    if (m_pVgw == nullptr) return;
    if (in_pCall->testFlag(callFlagVgwRejected)) m_pVgw->sendCallStartNackAck(in_pCall);
    else m_pVgw->sendCallStoppedAck(in_pCall);
}

// ---------------------------------------------------------------------------
// Stack events

void KPriDCC::OnTSoftError(int) { PLOG(logTypeError, 0, "Zuredidu error - function not implemented\n"); }

// Called by the stack handler as its listener; every stack message goes through handleTSoft.
void KPriDCC::OnTSoftMessage(Telvaro::ZurediduStackEventHandle& io_event) { handleTSoft(io_event); }

void KPriDCC::handleTSoft(Telvaro::ZurediduStackEventHandle& io_event) {
    // A null handle or the ignored primitive is dropped before anything is logged.
    if (io_event.isNull()) return;
    const int iPrim = io_event->primitive();
    if (iPrim == PRIM_IGNORED) return;
    int iSpan = 0, iChan = 0;
    // Resolved only for the log lines; the result is not checked here and each handler looks the
    // pair up again.
    spanChan(io_event, iSpan, iChan);
    // Status indications are dispatched on their first cause byte, not on the primitive.
    if (iPrim == PRIM_STATUS_IN) {
        const int iStatus = static_cast<int>(causeByte(io_event, 0));
        PLOG(logTypeDebug, 0, "Rx Tsoft [s%dc%d %d:%s %d:%s id:%d]\n", iSpan, iChan, iPrim,
             getCode2Txt(iPrim, tTSoftPrimitiveTable), iStatus, getCode2Txt(iStatus, tTSoftStatusIndTable),
             io_event->connId());
        switch (iStatus) {
        // Alerting start and stop are logged in the receive line above and otherwise ignored.
        case STAT_START_ALERT:
        case STAT_STOP_ALERT:
            return;
        case STAT_CAUSE_IN:
            handleTSoftStatCauseInd(io_event);
            return;
        case STAT_PROGRESS_IN:
            handleTSoftStatProgressInd(io_event);
            return;
        case STAT_LINE_NOT_ACTIVE:
        case STAT_LINE_ACTIVE:
        case STAT_LINE_NOT_READY:
        case STAT_LINE_READY:
            // Any line status change asks the stack handler to open the interface's channels
            // before the span's status bits are updated.
            if (m_pTSoft) m_pTSoft->openChannels(io_event->interface());
            handleTSoftStatLine(io_event);
            return;
        case STAT_DISC_RCV:
            handleTSoftDiscRcv(io_event);
            return;
        case STAT_NO_CHAN:
            handleTSoftStatNoChanErr(io_event);
            return;
        case STAT_SEND_COMPLETE:
            handleTSoftStatSendComplete(io_event);
            return;
        case STAT_CONN_RCV:
            handleTSoftStatConnRcv(io_event);
            return;
        case STAT_MORE_INFO:
            PLOG(logTypeError, 0, "TSoft event not implemented yet (MORE_INFO_INDICATION)\n");
            return;
        case STAT_DISC_SENT:
            handleTSoftDiscSent(io_event);
            return;
        default:
            PLOG(logTypeVerbose, 4, "TSoft stat not handled [%d:%s:%d:%s]\n", iPrim,
                 getCode2Txt(iPrim, tTSoftPrimitiveTable), iStatus, getCode2Txt(iStatus, tTSoftStatusIndTable));
            return;
        }
    }
    PLOG(logTypeDebug, 0, "Rx Tsoft [s%dc%d %d:%s id:%d]\n", iSpan, iChan, iPrim, getCode2Txt(iPrim, tTSoftPrimitiveTable),
         io_event->connId());
    // All other primitives are dispatched on the primitive itself.
    switch (iPrim) {
    case PRIM_CONNECT_CF:
        handleTSoftConnCf(io_event);
        return;
    case PRIM_DISC_IN:
    case PRIM_DISC_IN_10:
        handleTSoftDiscIn(io_event);
        return;
    case PRIM_DISC_CF:
        handleTSoftDiscCf(io_event);
        return;
    case PRIM_CONN_ACK_IN:
        handleTSoftConnAckIn(io_event);
        return;
    case PRIM_CALL_PROC_IN:
    case PRIM_ALERT_IN:
    case PRIM_PROGRESS_IN:
        handleTSoftAckIn(io_event);
        return;
    // Both primitives deliver an incoming SETUP.
    case PRIM_CONNECT_IN:
    case PRIM_CALL_PRESENT_IN:
        handleTSoftCallIn(io_event);
        return;
    case PRIM_FACILITY_IN:
        handleTSoftFacilityIn(io_event);
        return;
    case PRIM_CHAN_OPEN_CF:
        handleTSoftStatChanOpenCf(io_event);
        return;
    default:
        PLOG(logTypeError, 0, "Unhandled TSOFT Event [%d:%s]\n", iPrim, getCode2Txt(iPrim, tTSoftPrimitiveTable));
        return;
    }
}

// Takes an incoming SETUP: settles a crossing outgoing call, creates the record, binds it to the
// channel under the stack's hold, fills numbers and prefix, then either reports it to the gateway
// or first waits for a FACILITY carrying the caller name.
void KPriDCC::handleTSoftCallIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    // A SETUP on a pair outside the configuration is dropped with no answer to the network.
    if (!spanChan(io_event, iSpan, iChan)) {
        PLOG(logTypeVerbose, 3, "s%dc%d:Incoming call on invalid span chan - ignoring\n", iSpan, iChan);
        return;
    }
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Incoming call (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
    Span* pSpan = m_pApp->getSpan(iSpan);
    BChan* pChan = pSpan->getBChan(iChan);
    // With the stack disabled the SETUP is refused with cause 27 through a local record that lives
    // only for the send; no channel flag or queue changes.
    if (!m_pTSoft->isEnabled()) {
        KpridCall call;
        call.tsoftId = uiConnId;
        call.releaseCause = CAUSE_DESTINATION_OUT_OF_ORDER;
        call.reqBChan = pChan;
        PLOG(logTypeVerbose, 2, "s%dc%d:Stack disabled, rejecting call\n", iSpan, iChan);
        m_pTSoft->sendDisconnectRequest(&call);
        return;
    }
    pChan->lock();
    // The stack already holds the channel for another connection, so this SETUP is ignored.
    if (pChan->testFlag(chanFlagStackOwned)) {
        PLOG(logTypeError, 0, "s%dc%d:Channel was already in use by TSOFT \n", iSpan, iChan);
        pChan->unlock();
        return;
    }
    // The gateway reserved this channel for an outgoing call whose SETUP crossed this incoming
    // one; the outgoing call is taken from the call queue and either finished, when the gateway
    // already stopped it, or refused to the gateway.
    if (pChan->testFlag(chanFlagRequested)) {
        PLOG(logTypeError, 0, "s%dc%d: Possible call collision detected (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
        KpridCall* pOut = m_pApp->popCallFromQueueByChanReq(static_cast<uint8_t>(iSpan), static_cast<uint8_t>(iChan));
        if (pOut != nullptr) {
            pOut->lock();
            PLOG(logTypeError, 0, "s%dc%d: Collision detected clearing dead call (TSOFT-ID:%d VGW-ID:%d)\n", iSpan, iChan,
                 pOut->tsoftId, pOut->vgwId);
            // The incoming call wins the channel.
            pOut->reqBChan = nullptr;
            pChan->clearFlag(chanFlagRequested);
            // The gateway already stopped this call and only waits for the acknowledgement, so it
            // is sent and the record freed.
            if (pOut->testFlag(callFlagVgwStopped)) {
                ackGatewayStop(pOut);
                PLOG(logTypeError, 0, "s%dc%d: Collision call cleared (TSOFT-ID:%d VGW-ID:%d)\n", iSpan, iChan,
                     pOut->tsoftId, pOut->vgwId);
                pOut->unlock();
                deleteCall(pOut);
            } else {
                PLOG(logTypeError, 0, "s%dc%d: Collision - adding to Rej Vgw Queue (TSOFT-ID:%d VGW-ID:%d)\n", iSpan, iChan,
                     pOut->tsoftId, pOut->vgwId);
                const bool bKept = refuseGatewayCall(pOut);
                pOut->unlock();
                if (!bKept) deleteCall(pOut);
            }
        }
    }
    // The new record is locked before it is linked to the channel, so no handler sees it half
    // filled.
    KpridCall* pCall = new KpridCall();
    pCall->lock();
    // The gateway still holds the channel from an earlier call.
    if (pChan->testFlag(chanFlagVgwOwned)) {
        PLOG(logTypeError, 0, "s%dc%d:Channel still in use by application \n", iSpan, iChan);
        KpridCall* pOld = pChan->getCall();
        // The earlier call is being cleared by the stack, so the new SETUP is refused with cause
        // 34 and parked in the TSOFT reject queue, where handleTSoftDiscCf pops it when the stack
        // confirms the disconnect.
        if (pOld != nullptr && pOld->testFlag(callFlagStackCleared)) {
            pCall->tsoftId = uiConnId;
            pCall->reqBChan = pChan;
            // The network needs a cause: the channel it chose is not free yet.
            pCall->releaseCause = CAUSE_NO_CIRCUIT;
            ++m_pApp->addedToQueue[App::QREJ_TSOFT];
            m_pApp->addToCallRejTSoftQueue(pCall);
            PLOG(logTypeVerbose, 0, "s%dc%d: Rejected incoming call (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
            requestDisconnect(pCall);
            pCall->unlock();
            pChan->unlock();
            return;
        }
        // The earlier call is still live on the stack side: the new record is freed and the SETUP
        // left unanswered.
        if (pOld != nullptr) {
            PLOG(logTypeError, 0, "s%dc%d:Critical error: TSoft did not hang up this channel\n", iSpan, iChan);
            pCall->unlock();
            delete pCall;
            pChan->unlock();
            return;
        }
        // A gateway hold with no call on the channel: the flag is cleared and the channel taken
        // for the new call.
        PLOG(logTypeError, 0, "s%dc%d:Critical error: Channel locked by application, but call not there??\n", iSpan, iChan);
        pChan->clearFlag(chanFlagVgwOwned);
    }
    pChan->setFlag(chanFlagStackOwned);
    // A failed decode is logged, and the call goes on with whatever was decoded.
    if (!m_pTSoft->getIeInfo(io_event, pCall)) PLOG(logTypeError, 0, "s%dc%d: Failed to decode Information elements\n", iSpan, iChan);
    if (pChan->getCall() != nullptr)
        PLOG(logTypeError, 0, "s%dc%d: Critical Error: Channel had another owner (%s:%d)\n", iSpan, iChan, "handleTSoftCallIn",
             __LINE__);
    // The channel now holds the call for the stack side only; the gateway's hold is added when
    // handleVgwCallStartAck accepts it.
    pChan->setCall(pCall);
    pCall->bChan = pChan;
    pCall->setFlag(callFlagStackConn);
    pCall->tsoftId = uiConnId;
    pCall->trunkGroup = static_cast<uint32_t>(pChan->getGroupNo());
    // Called number from the raw call-presented record: byte 13 the length of
    // the field (its type-and-plan octet included), byte 14 its offset in
    // the variable part, which begins at byte 74.
    const unsigned char* pData = io_event->data();
    const unsigned int uiSize = io_event->dataSize();
    // A zero length byte means no called number, and uiSize above 14 makes both header bytes
    // readable.
    if (pData && uiSize > 14 && pData[13] != 0) {
        // Example: offset byte 10 and length byte 5 give uiFirst 85 and uiCount 4, the four digits
        // after the type-and-plan octet at 84, copied only when 89 is within dataSize.
        const unsigned int uiFirst = 75u + pData[14];
        const unsigned int uiCount = pData[13] - 1u;
        if (uiFirst + uiCount <= uiSize) pCall->setCalledNumber(reinterpret_cast<const char*>(pData + uiFirst), static_cast<int>(uiCount));
        else PLOG(logTypeError, 0, "s%dc%d: Called number field past the event data\n", iSpan, iChan);
    }
    // The span may configure a prefix per calling TON and NPI; it goes in front of the received
    // number.
    const char* szPrefix = pSpan->getNumPrefix(pCall->callingTon, pCall->callingNpi);
    if (szPrefix && *szPrefix) {
        char sz[51];
        // Example: prefix "0" and number "123456" give "0123456"; with no calling number only the
        // prefix is stored, and the 51-byte buffer cuts the result at 50 characters.
        std::snprintf(sz, sizeof sz, "%s%s", szPrefix, pCall->getCallingNumberCnt() ? pCall->getCallingNumber() : "");
        pCall->setCallingNumber(sz, static_cast<int>(std::strlen(sz)));
        PLOG(logTypeVerbose, 5, "s%dc%d:Prepended CallingNum:[%s]\n", iSpan, iChan, sz);
    }
    // With callerNameInFacility the gateway hears of the call only once a FACILITY brings the
    // caller name or the wait runs out; CALL PROCEEDING goes now, and callFlagProceeding keeps
    // handleVgwCallStartAck from sending it again.
    if (pSpan->callerNameInFacility) {
        pCall->setFlag(callFlagProceeding);
        m_pTSoft->sendProceedRequest(pCall);
        pCall->setFlag(callFlagWaitFacility);
        PLOG(logTypeVerbose, 3, "s%dc%d:Waiting for facility msg (%d ms)\n", iSpan, iChan, m_pApp->facilityWaitMs);
        // When the wait ends without a FACILITY, the stack handler reports it through
        // OnFacilityTimeout.
        m_pTSoft->tSoftStartFacilityTimeout(m_pApp->facilityWaitMs, pCall);
    } else {
        sendCallStart(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleTSoftFacilityIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    PLOG(logTypeVerbose, 3, "s%dc%d:Facility Received\n", iSpan, iChan);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    const unsigned int uiConnId = io_event->connId();
    KpridCall* pCall = lockCallOn(pChan, [&](BChan* p) { return matching(p, uiConnId); }, [&] {
        PLOG(logTypeError, 0, "s%dc%d: Error: Facility received on non-existing call (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
    });
    if (pCall == nullptr) return;
    // Only the first FACILITY after the SETUP counts: clearing the flag keeps a later one, or the
    // timeout, from sending CALL_START a second time.
    if (pCall->testFlag(callFlagWaitFacility)) {
        pCall->clearFlag(callFlagWaitFacility);
        if (!m_pTSoft->getIeInfo(io_event, pCall))
            PLOG(logTypeError, 0, "s%dc%d: Error: Failed to parse all events from facility\n", iSpan, iChan);
        sendCallStart(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::OnFacilityTimeout(uint8_t in_ucSpan, uint8_t in_ucChannel, uint16_t in_usConnId) {
    // The uint8_t span and channel widen to int for the range check in channel().
    BChan* pChan = channel(in_ucSpan, in_ucChannel);
    if (pChan == nullptr) return;
    pChan->lock();
    PLOG(logTypeDebug, 0, "s%dc%d:Facility timeout event (TSOFT-ID:%d)\n", in_ucSpan, in_ucChannel, in_usConnId);
    // A timeout for a connection that is gone or replaced on the channel finds no match and does
    // nothing.
    KpridCall* pCall = matching(pChan, in_usConnId);
    if (pCall == nullptr) {
        pChan->unlock();
        return;
    }
    pCall->lock();
    // The stack cleared the call during the wait (the disconnect handlers set the flag then), so
    // the gateway never saw it.
    if (pCall->testFlag(callFlagStackCleared)) {
        PLOG(logTypeVerbose, 3, "s%dc%d:Clearing call\n", in_ucSpan, in_ucChannel);
        // The record is freed only while the stack still holds the channel; no gateway message
        // will name this call.
        if (pChan->testFlag(chanFlagStackOwned)) {
            // The gateway never heard of this call.
            pChan->clearFlag(chanFlagStackOwned);
            pChan->setCall(nullptr);
            pChan->clearFlag(chanFlagRequested);
            pCall->bChan = nullptr;
            pCall->unlock();
            deleteCall(pCall);
            pChan->unlock();
            return;
        }
    } else if (pCall->testFlag(callFlagWaitFacility)) {
        pCall->clearFlag(callFlagWaitFacility);
        PLOG(logTypeVerbose, 3, "s%dc%d:Facility timeout\n", in_ucSpan, in_ucChannel);
        sendCallStart(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleTSoftAckIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    const int iPrim = io_event->primitive();
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Call %s (TSOFT-ID:%d)\n", iSpan, iChan,
         iPrim == PRIM_CALL_PROC_IN ? "proceed" : (iPrim == PRIM_ALERT_IN ? "alert" : "progress"), uiConnId);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    pChan->lock();
    // A call already on the channel: only new media readiness or alerting is passed to the
    // gateway.
    KpridCall* pHeld = pChan->getCall();
    if (pHeld != nullptr) {
        if (pHeld->tsoftId != uiConnId) {
            PLOG(logTypeError, 0, "s%dc%d: Error: Channel had a different owner (TSOFT-ID:%d VGW-ID:%d)\n", iSpan, iChan,
                 pHeld->tsoftId, pHeld->vgwId);
            pChan->unlock();
            return;
        }
        pHeld->lock();
        bool bProgress = false;
        // callFlagProgress latches the first media-ready event, so later ones send nothing new.
        if (!pHeld->testFlag(callFlagProgress) && m_pTSoft->getMediaReady(io_event)) {
            pHeld->setFlag(callFlagProgress);
            bProgress = true;
        }
        const bool bAlerting = iPrim == PRIM_ALERT_IN;
        if (bAlerting) pHeld->setFlag(callFlagAlerting);
        // Example: PROGRESS with media ready on a call without callFlagProgress sets it and sends
        // one progress record, and a second such PROGRESS sends none; each ALERTING sends one.
        if ((bProgress || bAlerting) && m_pVgw) m_pVgw->sendTandrelProgress(pHeld);
        pHeld->unlock();
        pChan->unlock();
        return;
    }
    // An empty channel still carrying a hold flag: the event is dropped.
    if (pChan->testFlag(chanFlagVgwOwned)) {
        pChan->unlock();
        PLOG(logTypeError, 3, "s%dc%d:bChannel was in use by VGW (%s:%d)\n", iSpan, iChan, "handleTSoftAckIn", __LINE__);
        return;
    }
    if (pChan->testFlag(chanFlagStackOwned)) {
        pChan->unlock();
        PLOG(logTypeError, 3, "s%dc%d:bChannel was in use by TSOFT (%s:%d)\n", iSpan, iChan, "handleTSoftAckIn", __LINE__);
        return;
    }
    // The network's first answer to an outgoing call.
    KpridCall* pCall = m_pApp->popCallFromQueueByTSoftID(uiConnId);
    // The connection id is not in the call queue, so the event is dropped.
    if (pCall == nullptr) {
        pChan->unlock();
        PLOG(logTypeError, 0, "s%dc%d:Failed to find call (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId, "handleTSoftAckIn",
             __LINE__);
        return;
    }
    pCall->lock();
    BChan* pReq = pCall->reqBChan;
    // The network may choose another channel only on the span the call was requested on; a
    // different span, or no reservation at all, frees the record.
    if (pReq == nullptr || pReq->getSpan() != pChan->getSpan()) {
        if (pReq == nullptr) PLOG(logTypeError, 3, "s%dc%d: Critical Error: no b-chan requested?\n", iSpan, iChan);
        else
            PLOG(logTypeVerbose, 3, "s%dc%d: Critical Error: Call was requested on a different span (s%d)\n", iSpan, iChan,
                 pReq->getSpan() ? pReq->getSpan()->getSpanNo() : 0);
        pCall->unlock();
        deleteCall(pCall);
        pChan->unlock();
        return;
    }
    // The network chose another channel of the same span: the reservation on the requested one is
    // dropped and the call bound to the chosen one.
    if (pReq != pChan) PLOG(logTypeVerbose, 3, "s%dc%d: Channel fixup (requested:%d)\n", iSpan, iChan, pReq->getChanNo());
    pReq->clearFlag(chanFlagRequested);
    pCall->reqBChan = nullptr;
    pChan->setCall(pCall);
    pCall->bChan = pChan;
    pChan->setFlag(chanFlagStackOwned);
    pCall->setFlag(callFlagStackConn);
    // The gateway stopped the call while it was queued; now that the stack has a connection,
    // DISCONNECT goes out and the gateway's hold is never set.
    if (pCall->testFlag(callFlagVgwStopped)) {
        requestDisconnect(pCall);
    } else {
        pChan->setFlag(chanFlagVgwOwned);
        if (iPrim == PRIM_ALERT_IN) pCall->setFlag(callFlagAlerting);
        if (m_pTSoft->getMediaReady(io_event)) pCall->setFlag(callFlagProgress);
        // callFlagStartAcked marks a call the gateway was told is accepted; the clearing handlers
        // use it to choose CALL_STOPPED over CALL_START_NACK.
        pCall->setFlag(callFlagStartAcked);
        if (m_pVgw) m_pVgw->sendCallStartAck(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

// Shared body of a CONNECT confirmation (in_bReceived false) and a received CONNECT status (true):
// binds a still-queued outgoing call to the channel, tells the gateway of acceptance and answer
// once each, and acknowledges a received CONNECT to the network.
void KPriDCC::connected(Telvaro::ZurediduStackEventHandle& io_event, bool in_bReceived) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    const unsigned int uiConnId = io_event->connId();
    const char* szHandler = in_bReceived ? "handleTSoftStatConnRcv" : "handleTSoftConnCf";
    PLOG(logTypeVerbose, 3, in_bReceived ? "s%dc%d:Call Connect Received\n" : "s%dc%d:Call Connect Confirmed\n", iSpan, iChan);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    pChan->lock();
    KpridCall* pCall = pChan->getCall();
    // Another connection's call is on the channel, so the event is ignored.
    if (pCall != nullptr && pCall->tsoftId != uiConnId) {
        PLOG(logTypeError, 0,
             in_bReceived ? "s%dc%d: Error: Connect Received on a different call (TSOFT-ID:%d exp:%d)\n"
                          : "s%dc%d: Error: Connect Confirmed on a different call (TSOFT-ID:%d exp:%d)\n",
             iSpan, iChan, uiConnId, pCall->tsoftId);
        pChan->unlock();
        return;
    }
    // No call on the channel: an outgoing call whose first answer from the network is this
    // CONNECT, taken from the call queue.
    if (pCall == nullptr) {
        pCall = m_pApp->popCallFromQueueByTSoftID(uiConnId);
        if (pCall == nullptr) {
            pChan->unlock();
            PLOG(logTypeError, 3, "s%dc%d:Failed to find call (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId, szHandler,
                 __LINE__);
            return;
        }
        pCall->lock();
        // The channel the call reserved is given back when the network
        // connected it on another one.
        if (pCall->reqBChan != nullptr && pCall->reqBChan != pChan) pCall->reqBChan->clearFlag(chanFlagRequested);
        pCall->reqBChan = nullptr;
        pChan->clearFlag(chanFlagRequested);
        pChan->setCall(pCall);
        pCall->bChan = pChan;
        pChan->setFlag(chanFlagVgwOwned);
        pChan->setFlag(chanFlagStackOwned);
        // The start acknowledgement goes out for a confirmation, and for a received CONNECT only
        // while callFlagStackConn is not yet set.
        if (!in_bReceived || !pCall->testFlag(callFlagStackConn)) {
            pCall->setFlag(callFlagStackConn);
            pCall->setFlag(callFlagStartAcked);
            if (m_pVgw) m_pVgw->sendCallStartAck(pCall);
        }
    } else {
        pCall->lock();
    }
    // The gateway stopped the call meanwhile: DISCONNECT instead of reporting the answer.
    if (pCall->testFlag(callFlagVgwStopped)) {
        requestDisconnect(pCall);
    } else {
        // callFlagAnswered keeps a repeated CONNECT from sending CALL_ANSWERED twice.
        if (!pCall->testFlag(callFlagAnswered)) {
            pCall->setFlag(callFlagAnswered);
            if (m_pVgw) m_pVgw->sendCallAnswered(pCall);
        }
        // Only a received CONNECT is acknowledged to the network.
        if (in_bReceived) m_pTSoft->sendConnectAckRq(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleTSoftConnCf(Telvaro::ZurediduStackEventHandle& io_event) { connected(io_event, false); }

void KPriDCC::handleTSoftStatConnRcv(Telvaro::ZurediduStackEventHandle& io_event) { connected(io_event, true); }

// CONNECT ACKNOWLEDGE for an incoming call: only sets callFlagAnswered, which
// handleVgwCallAnswered has usually set already, and sends nothing.
void KPriDCC::handleTSoftConnAckIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    const unsigned int uiConnId = io_event->connId();
    KpridCall* pCall = lockCallOn(pChan, [&](BChan* p) { return matching(p, uiConnId); }, [&] {
        PLOG(logTypeError, 3, "s%dc%d:Failed to find call (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId,
             "handleTSoftConnAckIn", __LINE__);
    });
    if (pCall == nullptr) return;
    if (!pCall->testFlag(callFlagAnswered)) {
        pCall->setFlag(callFlagAnswered);
        PLOG(logTypeVerbose, 3, "s%dc%d:Call connected\n", iSpan, iChan);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleIncomingDtmf(int in_iSpan, int in_iChannel, char in_cDigit, bool in_bOff) {
    BChan* pChan = channel(in_iSpan, in_iChannel,
                           [&] { PLOG(logTypeVerbose, 3, "s%dc%d:Incoming DTMF - ignoring\n", in_iSpan, in_iChannel); });
    if (pChan == nullptr) return;
    // Digit release reports are dropped after the channel check; only digit-on reports reach the
    // gateway.
    if (in_bOff) return;
    PLOG(logTypeVerbose, 5, "s%dc%d:DTMF Digit [%c:%s]\n", in_iSpan, in_iChannel, in_cDigit, "ON");
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 3, "s%dc%d:Critical error could not find call\n", in_iSpan, in_iChannel);
    });
    if (pCall == nullptr) return;
    if (m_pVgw) m_pVgw->sendDigitIn(pCall, in_cDigit);
    pCall->unlock();
    pChan->unlock();
}

// Keeps the span's line and protocol status bits in line with status reports; bChanged is true
// only on a real transition, so repeated reports log nothing.
void KPriDCC::handleTSoftStatLine(Telvaro::ZurediduStackEventHandle& io_event) {
    Span* pSpan = m_pApp ? m_pApp->getSpanFromTSoftID(io_event->interface()) : nullptr;
    if (pSpan == nullptr || !pSpan->getSpanUsed()) {
        PLOG(logTypeError, 0, "s%d:Received Line Status on unconfigured span\n",
             m_pApp ? m_pApp->getSpanNoFromTSoftID(io_event->interface()) : 0);
        return;
    }
    bool bChanged = false;
    switch (causeByte(io_event, 0)) {
    case STAT_LINE_NOT_ACTIVE:
        bChanged = pSpan->testStatusBit(spanStatusLineUp);
        if (bChanged) pSpan->clearStatusBit(spanStatusLineUp);
        break;
    case STAT_LINE_ACTIVE:
        bChanged = !pSpan->testStatusBit(spanStatusLineUp);
        if (bChanged) pSpan->setStatusBit(spanStatusLineUp);
        break;
    case STAT_LINE_NOT_READY:
        bChanged = pSpan->testStatusBit(spanStatusProtocolUp);
        if (bChanged) pSpan->clearStatusBit(spanStatusProtocolUp);
        break;
    // Protocol ready sets the line bit as well, while protocol not ready leaves the line bit as it
    // was.
    case STAT_LINE_READY:
        bChanged = !pSpan->testStatusBit(spanStatusProtocolUp);
        if (bChanged) {
            pSpan->setStatusBit(spanStatusProtocolUp);
            pSpan->setStatusBit(spanStatusLineUp);
        }
        break;
    }
    if (bChanged)
        PLOG(logTypeVerbose, 2, "s%d:Status:%s prot:%s\n", pSpan->getSpanNo(),
             pSpan->testStatusBit(spanStatusLineUp) ? "Up" : "Down", pSpan->testStatusBit(spanStatusProtocolUp) ? "Up" : "Down");
}

// The stack's confirmation that a channel is open only sets chanFlagOpen; no call state changes.
void KPriDCC::handleTSoftStatChanOpenCf(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    // spanChan checked the pair, so span and channel exist below.
    if (!spanChan(io_event, iSpan, iChan)) return;
    Span* pSpan = m_pApp->getSpan(iSpan);
    if (!pSpan->getSpanUsed()) return;
    BChan* pChan = pSpan->getBChan(iChan);
    pChan->lock();
    pChan->setFlag(chanFlagOpen);
    pChan->unlock();
    PLOG(logTypeDebug, 0, "s%dc%d:b-channel opened\n", iSpan, iChan);
}

// Only logged; no call or channel state changes.
void KPriDCC::handleTSoftStatNoChanErr(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    PLOG(logTypeVerbose, 3, "s%dc%d:Channel not available\n", iSpan, iChan);
}

// Only logged at verbose level 5.
void KPriDCC::handleTSoftStatSendComplete(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    PLOG(logTypeVerbose, 5, "s%dc%d:Received send-complete\n", iSpan, iChan);
}

void KPriDCC::handleTSoftStatProgressInd(Telvaro::ZurediduStackEventHandle& io_event) {
    // Nothing happens while the stack is disabled; otherwise the indication is only checked
    // against the channel's call for the log.
    if (!m_pTSoft->isEnabled()) return;
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    PLOG(logTypeVerbose, 5, "s%dc%d:Received progress-ind\n", iSpan, iChan);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    pChan->lock();
    if (matching(pChan, io_event->connId()) == nullptr) PLOG(logTypeError, 0, "s%dc%d:Progress-ind on unused chan\n", iSpan, iChan);
    pChan->unlock();
}

// ---------------------------------------------------------------------------
// Stack events that end calls

void KPriDCC::handleTSoftDiscIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    // A disconnect indication carries its cause in the first byte, not after a status code.
    const int iCause = static_cast<int>(causeByte(io_event, 0));
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Remote released-%s(%d) \n", iSpan, iChan, causeName(iCause), iCause);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    pChan->lock();
    // The call on the channel first, then an outgoing call still in the call queue, locked where
    // it is.
    KpridCall* pCall = matching(pChan, uiConnId);
    if (pCall != nullptr) pCall->lock();
    else pCall = m_pApp->lockCallFromQueueByTSoftID(uiConnId);  // it stays queued
    if (pCall == nullptr) {
        PLOG(logTypeError, 0, "s%dc%d:Call was already cleared (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId,
             "handleTSoftDiscIn", __LINE__);
        pChan->unlock();
        return;
    }
    pCall->releaseCause = static_cast<uint8_t>(iCause);
    // The gateway is told only once: later disconnect events for this call find
    // callFlagStackCleared.
    if (!pCall->testFlag(callFlagStackCleared)) reportStackClearing(pCall);
    // The stack keeps its hold on the channel until it confirms the end
    // (RELEASE and RELEASE COMPLETE are still to cross the wire): a channel
    // given back now would be hunted for a SETUP the network refuses.
    if (pCall->bChan == nullptr && pCall->reqBChan) pCall->reqBChan->clearFlag(chanFlagRequested);
    pCall->unlock();
    pChan->unlock();
}

// The stack's confirmation that a connection is gone, the last event for it: the stack's hold is
// dropped and, with the gateway's hold gone too, the record freed; a connection not on the channel
// is looked for in the call queue, then in the TSOFT reject queue.
void KPriDCC::handleTSoftDiscCf(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Call disconnect confirmed (remote) (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    pChan->lock();
    KpridCall* pCall = matching(pChan, uiConnId);
    if (pCall != nullptr) {
        pCall->lock();
        // Still waiting for the caller name: only marked, and OnFacilityTimeout frees it.
        if (pCall->testFlag(callFlagWaitFacility)) {
            pCall->setFlag(callFlagStackCleared);  // the gateway has not heard of it yet
        } else if (m_bRunning && !pCall->testFlag(callFlagStackCleared) && !pCall->testFlag(callFlagVgwStopped)) {
            // The stack ended a call nobody asked it to end and no DISCONNECT
            // announced: the gateway is told as after a DISCONNECT.
            PLOG(logTypeError, 3, "s%dc%d:Call ended by the stack (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
            // Cause fallback: the call's own cause, else the event's first byte, else 41
            // (temporary failure), so the gateway never gets cause 0.
            if (pCall->releaseCause == 0) pCall->releaseCause = static_cast<uint8_t>(causeByte(io_event, 0));
            if (pCall->releaseCause == 0) pCall->releaseCause = CAUSE_TEMPORARY_FAILURE;
            reportStackClearing(pCall);
        } else {
            // The expected ending (a disconnect was already reported, or the gateway stopped the
            // call) or CC stopped: at most the stop acknowledgement is still owed.
            pCall->setFlag(callFlagStackCleared);
            if (pCall->testFlag(callFlagVgwStopped)) {
                pCall->clearFlag(callFlagVgwStopped);
                ackGatewayStop(pCall);
            }
        }
        // From here requestDisconnect and requestRelease send nothing for this call.
        pCall->setFlag(callFlagStackGone);
        // unlockCall then frees the call if the gateway's hold was already gone.
        releaseHold(pChan, pCall, chanFlagStackOwned, chanFlagVgwOwned);
        unlockCall(pCall);
    } else {
        bool bQueued = true;
        // Not on the channel: an outgoing call cleared before any answer, or an incoming SETUP
        // refused into the TSOFT reject queue (bQueued false).
        pCall = m_pApp->popCallFromQueueByTSoftID(uiConnId);
        if (pCall == nullptr) {
            pCall = m_pApp->popCallFromRejTSoftQueue(uiConnId);
            bQueued = false;
        }
        // The channel's reservation goes whichever record is found.
        pChan->clearFlag(chanFlagRequested);
        if (pCall == nullptr) {
            PLOG(logTypeError, 0, "s%dc%d:Call already disconnected\n", iSpan, iChan);
        } else if (bQueued && !pCall->testFlag(callFlagStackCleared)) {
            // The stack ended a gateway call that no answer had reached yet:
            // the gateway is told before the record goes.
            pCall->lock();
            pCall->setFlag(callFlagStackCleared);
            if (pCall->reqBChan) pCall->reqBChan->clearFlag(chanFlagRequested);
            pCall->reqBChan = nullptr;
            if (pCall->testFlag(callFlagVgwStopped)) {
                ackGatewayStop(pCall);
                pCall->unlock();
                deleteCall(pCall);
            } else {
                if (pCall->releaseCause == 0) pCall->releaseCause = static_cast<uint8_t>(causeByte(io_event, 0));
                if (pCall->releaseCause == 0) pCall->releaseCause = CAUSE_TEMPORARY_FAILURE;
                const bool bKept = refuseGatewayCall(pCall);
                pCall->unlock();
                if (!bKept) deleteCall(pCall);
            }
        } else {
            // A refused incoming SETUP, or a queued call already reported to the gateway, is freed
            // with no further message.
            deleteCall(pCall);
        }
    }
    pChan->unlock();
}

void KPriDCC::handleTSoftDiscRcv(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    // A status event: the cause follows the status code.
    const int iCause = static_cast<int>(causeByte(io_event, 1));
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Call disconnect rcv-%s(%d) (TSOFT-ID:%d)\n", iSpan, iChan, causeName(iCause), iCause, uiConnId);
    BChan* pChan =
        channel(iSpan, iChan, [&] { PLOG(logTypeError, 0, "s%dc%d:Invalid span chan - ignoring\n", iSpan, iChan); });
    if (pChan == nullptr) return;
    pChan->lock();
    // Any reservation on the channel is dropped at once.
    pChan->clearFlag(chanFlagRequested);
    KpridCall* pCall = pChan->getCall();
    if (pCall != nullptr) {
        // A mismatched id is logged, and the call on the channel is still cleared.
        if (pCall->tsoftId != uiConnId)
            PLOG(logTypeError, 0, "s%dc%d:Critical error, inconsistent TSOFT-ID:%d (%s:%d)\n", iSpan, iChan, uiConnId,
                 "handleTSoftDiscRcv", __LINE__);
        pCall->lock();
        pCall->releaseCause = static_cast<uint8_t>(iCause);
        if (!pCall->testFlag(callFlagStackCleared)) {
            pCall->setFlag(callFlagStackCleared);
            // A call still waiting for its caller name is unknown to the
            // gateway: the facility time-out clears it.
            if (!pCall->testFlag(callFlagWaitFacility)) {
                // The gateway already stopped the call: its stop is acknowledged and its hold
                // dropped, and the call leaves the channel only if the stack's hold is gone too.
                if (pCall->testFlag(callFlagVgwStopped)) {
                    if (m_pVgw) m_pVgw->sendCallStoppedAck(pCall);
                    if (pChan->testFlag(chanFlagVgwOwned)) {
                        pChan->clearFlag(chanFlagRequested);
                        pChan->clearFlag(chanFlagVgwOwned);
                        if (!pChan->testFlag(chanFlagStackOwned)) {
                            pCall->bChan = nullptr;
                            pChan->setCall(nullptr);
                        }
                    }
                } else {
                    pCall->clearFlag(callFlagAnswered);
                    if (m_pVgw) {
                        // CALL_STOPPED for a call acknowledged to or accepted by the gateway,
                        // CALL_START_NACK otherwise.
                        if (pCall->testFlag(callFlagStartAcked) || pCall->testFlag(callFlagVgwAccepted)) m_pVgw->sendCallStopped(pCall);
                        else m_pVgw->sendCallStartNack(pCall);
                    }
                }
            }
        }
        unlockCall(pCall);
        pChan->unlock();
        return;
    }
    // Not on the channel: an outgoing call still in the call queue, locked where it is.
    pCall = m_pApp->lockCallFromQueueByTSoftID(uiConnId);
    if (pCall == nullptr) {
        PLOG(logTypeError, 3, "s%dc%d:Failed to find call (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId, "handleTSoftDiscRcv",
             __LINE__);
        pChan->unlock();
        return;
    }
    pCall->releaseCause = static_cast<uint8_t>(iCause);
    if (pCall->testFlag(callFlagStackCleared)) {
        pCall->unlock();
    } else {
        pCall->setFlag(callFlagStackCleared);
        if (pCall->testFlag(callFlagVgwStopped)) {
            // Unlocked before the pop because the queue's lock is taken before a queued call's
            // lock; if another handler pops it first, that handler owns the record and nothing
            // more happens here.
            pCall->unlock();
            if (m_pApp->popCallFromQueueByTSoftID(uiConnId) == pCall) {
                if (m_pVgw) m_pVgw->sendCallStartNackAck(pCall);
                deleteCall(pCall);
            }
        } else {
            // The call stays queued; handleTSoftDiscCf pops and frees it when the stack confirms.
            if (m_pVgw) m_pVgw->sendCallStartNack(pCall);
            pCall->unlock();
        }
    }
    pChan->unlock();
}

void KPriDCC::handleTSoftDiscSent(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    // A status indication: byte 0 is the status code, the cause follows.
    const int iCause = static_cast<int>(causeByte(io_event, 1));
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Stack requesting disconnect-%s(%d)\n", iSpan, iChan, causeName(iCause), iCause);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    // The call on the channel, or else the outgoing call still queued for
    // the network's first answer.
    bool bQueued = false;
    // The finder pops a queued call, so a queued call found here belongs to this handler and is
    // freed at the end.
    auto find = [&](BChan* p) {
        KpridCall* pOn = matching(p, uiConnId);
        if (pOn != nullptr) return pOn;
        KpridCall* pQueued = m_pApp->popCallFromQueueByTSoftID(uiConnId);
        bQueued = pQueued != nullptr;
        return pQueued;
    };
    KpridCall* pCall = lockCallOn(pChan, find, [&] {
        PLOG(logTypeError, 3, "s%dc%d:Failed to find call (TSOFT-ID:%d) (%s:%d)\n", iSpan, iChan, uiConnId, "handleTSoftDiscSent",
             __LINE__);
    });
    if (pCall == nullptr) return;
    pCall->releaseCause = static_cast<uint8_t>(iCause);
    if (!pCall->testFlag(callFlagStackCleared)) {
        pCall->setFlag(callFlagStackCleared);
        if (!pCall->testFlag(callFlagVgwStopped)) {
            // An answered or outgoing call gets CALL_STOPPED when bound to a channel and
            // CALL_START_NACK while still waiting for the network's answer.
            if (pCall->testFlag(callFlagAnswered) || pCall->testFlag(callFlagOutgoing)) {
                pCall->clearFlag(callFlagAnswered);
                if (m_pVgw) {
                    if (pCall->bChan != nullptr) m_pVgw->sendCallStopped(pCall);
                    else m_pVgw->sendCallStartNack(pCall);
                }
            } else if (m_pVgw) {
                m_pVgw->sendCallStartNack(pCall);
            }
        } else if (bQueued) {
            // Nothing will find this call again: the gateway gets the
            // acknowledgement of its stop now.
            ackGatewayStop(pCall);
        }
    }
    // Only a popped outgoing call gives back its reserved channel here; a bound call keeps its
    // holds until the stack confirms.
    if (bQueued && pCall->reqBChan) pCall->reqBChan->clearFlag(chanFlagRequested);
    pCall->unlock();
    if (bQueued) deleteCall(pCall);
    pChan->unlock();
}

void KPriDCC::handleTSoftStatCauseInd(Telvaro::ZurediduStackEventHandle& io_event) {
    const int iSpan = m_pApp ? m_pApp->getSpanNoFromTSoftID(io_event->interface()) : 0;
    const int iCause = static_cast<int>(causeByte(io_event, 1));
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 5, "s%d:Received cause-ind-%s(%d)\n", iSpan, causeName(iCause), iCause);
    // Only the span is checked, since the channel is found from the connection id rather than from
    // the event.
    if (iSpan < 1 || iSpan > 64) {
        PLOG(logTypeVerbose, 3, "s%d:Invalid span - ignoring\n", iSpan);
        return;
    }
    // Returned locked, with the matching call on it.
    BChan* pChan = lockChannelByTSoftID(iSpan, uiConnId);
    if (pChan == nullptr) {
        PLOG(logTypeError, 5, "s%dc%d:Call was already cleared (TSOFT-ID:%d)\n", iSpan, 0, uiConnId);
        return;
    }
    const int iChan = pChan->getChanNo();
    // Non-null: lockChannelByTSoftID matched this call under the channel's lock.
    KpridCall* pCall = pChan->getCall();
    PLOG(logTypeVerbose, 4, "s%dc%d:Cause indication on active call (cause:%d)\n", iSpan, iChan, iCause);
    pCall->lock();
    // Example: cause 34 is in failureCause's list, so the call is marked cleared and the gateway
    // told; a cause outside the list is only logged.
    if (failureCause(iCause)) {
        PLOG(logTypeError, 3, "s%dc%d:Cause indicates failure(%d)\n", iSpan, iChan, iCause);
        if (!pCall->testFlag(callFlagStackCleared)) {
            pCall->setFlag(callFlagStackCleared);
            pCall->releaseCause = static_cast<uint8_t>(iCause);
            // A call the gateway knows as established (answered, accepted
            // by it, or acknowledged to it) ends with CALL_STOPPED; only a
            // call still being set up is refused.
            const bool bEstablished = pCall->testFlag(callFlagStartAcked) || pCall->testFlag(callFlagAnswered) ||
                                      pCall->testFlag(callFlagVgwAccepted);
            if (m_pVgw) {
                if (bEstablished) {
                    pCall->clearFlag(callFlagAnswered);
                    m_pVgw->sendCallStopped(pCall);
                } else {
                    m_pVgw->sendCallStartNack(pCall);
                }
            }
        }
    } else {
        PLOG(logTypeError, 3, "s%dc%d:Cause does not indicate failure(%d)\n", iSpan, iChan, iCause);
    }
    pCall->unlock();
    pChan->unlock();
}

// ---------------------------------------------------------------------------
// Gateway records

void KPriDCC::handleVGW(t_tandrel_callstart* in_pRecord) {
    // Every record arrives through the call-start layout; all events except CALL_START and
    // CALL_PROGRESS are read through t_tandrel_short from the same pointer.
    if (in_pRecord == nullptr) return;
    t_tandrel_short* pShort = reinterpret_cast<t_tandrel_short*>(in_pRecord);
    switch (in_pRecord->event_id) {
    case TANDREL_CALL_PROGRESS:
        handleVgwCallProgress(in_pRecord);
        return;
    case TANDREL_CALL_START:
        handleVgwCallStart(in_pRecord);
        return;
    case TANDREL_CALL_START_ACK:
        handleVgwCallStartAck(pShort);
        return;
    case TANDREL_CALL_START_NACK:
        handleVgwCallStartNack(pShort);
        return;
    case TANDREL_CALL_START_NACK_ACK:
        handleVgwCallStartNackAck(pShort);
        return;
    case TANDREL_CALL_ANSWERED:
        handleVgwCallAnswered(pShort);
        return;
    case TANDREL_CALL_STOPPED:
        handleVgwCallStopped(pShort);
        return;
    case TANDREL_CALL_STOPPED_ACK:
        handleVgwCallStoppedAck(pShort);
        return;
    default:
        PLOG(logTypeError, 0, "Unhandled tandrel event (%d)\n", static_cast<int>(in_pRecord->event_id));
        return;
    }
}

// Places an outgoing call for the gateway's CALL_START: checks trunk group and called number,
// hunts a free channel under its lock, reserves it, sends SETUP and queues the call for the
// network's first answer. Each failure ends in refuseGatewayCall with a cause in releaseCause.
void KPriDCC::handleVgwCallStart(t_tandrel_callstart* in_pRecord) {
    KpridCall* pCall = new KpridCall();
    pCall->vgwId = in_pRecord->setup_id;
    pCall->trunkGroup = in_pRecord->trunk_group;
    const int iGroup = static_cast<int>(in_pRecord->trunk_group);
    PLOG(logTypeVerbose, 3, "g%d:Outgoing call (Vgw-ID:%d) \n", iGroup, pCall->vgwId);
    // callFlagOutgoing lets handleTSoftDiscSent report the call to the gateway even before any
    // answer.
    pCall->setFlag(callFlagOutgoing);

    BChan* pChan = nullptr;
    // A trunk group outside the table, or custom data that did not arrive
    // whole: nothing can be placed, the gateway is told so.
    if (m_pApp->getGroup(iGroup) == nullptr || in_pRecord->custom_length == TANDREL_CUSTOM_UNREADABLE) {
        PLOG(logTypeVerbose, 3, "g%d:Call start refused (Vgw-ID:%d)\n", iGroup, pCall->vgwId);
        pCall->releaseCause = CAUSE_NO_CIRCUIT;
    }
    // A releaseCause of 0 means no refusal yet; each check runs only while it is still 0.
    if (pCall->releaseCause == 0 && m_pApp->checkNumberFormat) {
        const char* pDigits = in_pRecord->called.digits;
        const size_t szLen = strnlen(pDigits, sizeof in_pRecord->called.digits);
        bool bGood = true;
        // Example: the digits "0123*" contain '*', so the call is refused with cause 28; an empty
        // number passes.
        for (size_t i = 0; i < szLen; ++i)
            if (pDigits[i] < '0' || pDigits[i] > '9') bGood = false;
        if (!bGood) {
            PLOG(logTypeVerbose, 3, "g%d:Invalid number format (%.*s) (Vgw-ID:%d)", iGroup, static_cast<int>(szLen), pDigits,
                 pCall->vgwId);
            pCall->releaseCause = CAUSE_INVALID_NUMBER_FORMAT;
        }
    }
    if (pCall->releaseCause == 0) {
        // The group's hunt picks a channel without the channel's lock; an
        // incoming call may take it meanwhile, so it is checked again
        // under the lock and the hunt goes on when it is gone.
        Group* pGroup = m_pApp->getGroup(iGroup);
        const int iTries = pGroup ? pGroup->numBChans() : 0;
        // At most one try per channel of the group, so a group with every channel busy or taken
        // ends the loop; a hit leaves it with the channel still locked.
        for (int i = 0; i < iTries && pChan == nullptr; ++i) {
            BChan* p = pGroup->getNextAvailableBChan(in_pRecord->hunt_method);
            if (p == nullptr) break;
            p->lock();
            if (p->isAvail() && p->getCall() == nullptr) pChan = p;
            else p->unlock();
        }
        if (pChan == nullptr) {
            PLOG(logTypeVerbose, 3, "g%d:No channels available (Vgw-ID:%d)", iGroup, pCall->vgwId);
            pCall->releaseCause = CAUSE_NO_CIRCUIT;
        }
    }
    if (pChan != nullptr) {
        pCall->lock();
        Span* pSpan = pChan->getSpan();
        const int iSpan = pSpan->getSpanNo();
        // chanFlagRequested lets handleTSoftCallIn see a SETUP crossing this one, and the
        // network's first answer clears it.
        pChan->setFlag(chanFlagRequested);
        pCall->reqBChan = pChan;
        if (m_pVgw) m_pVgw->getIeInfo(in_pRecord, pCall);
        PLOG(logTypeVerbose, 4, "s%d:Outgoing call ChanRq:%d Called-Nb[%s] Calling-Nb[%s] (Vgw-ID:%d)\n", iSpan,
             pChan->getChanNo(), pCall->getCalledNumber(), pCall->getCallingNumber(), pCall->vgwId);
        PLOG(logTypeVerbose, 7, "s%d:BearerL1P:0x%02X  ScreenInd:0x%02X PresInd:0x%02X\n", iSpan, in_pRecord->l1_protocol,
             in_pRecord->calling.screening, in_pRecord->calling.presentation);
        // Bearer layer 1 protocol per link type: on link type 1 a value of 3 or 0 becomes 2, on
        // others 2 or 0 becomes 3; other values pass unchanged.
        if (pSpan->getLinkType() == 1) {
            if (pCall->bcL1Prot == 3 || pCall->bcL1Prot == 0) pCall->bcL1Prot = 2;
        } else if (pCall->bcL1Prot == 2 || pCall->bcL1Prot == 0) {
            pCall->bcL1Prot = 3;
        }
        if (m_pTSoft->sendConnectRequest(pCall, pSpan->getTSoftID(), static_cast<unsigned int>(pChan->getChanNo()))) {
            // Queued once the call is unlocked (the queue's lock is taken
            // before a queued call's lock); the channel's lock keeps the
            // network's answer out until the call is in the queue.
            pCall->unlock();
            m_pApp->addToCallQueue(pCall);
            ++m_pApp->addedToQueue[App::QCALL];
            pChan->unlock();
            return;
        }
        // The stack took no SETUP: the gateway is told at once rather than
        // left waiting for an answer that cannot come.
        pChan->clearFlag(chanFlagRequested);
        pCall->reqBChan = nullptr;
        // The gateway hears cause 41 (temporary failure).
        pCall->releaseCause = CAUSE_TEMPORARY_FAILURE;
        pCall->unlock();
        pChan->unlock();
    }
    // Refusal path: only the call is locked here, no channel.
    pCall->lock();
    const bool bKept = refuseGatewayCall(pCall);
    pCall->unlock();
    if (!bKept) deleteCall(pCall);
}

void KPriDCC::handleVgwCallStartAck(t_tandrel_short* in_pRecord) {
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeVerbose, 3, "s%dc%d:Call start ack on invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    PLOG(logTypeVerbose, 3, "s%dc%d:Call accepted\n", iSpan, iChan);
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 0, "s%dc%d:Failed to find call (%s:%d)\n", iSpan, iChan, "handleVgwCallStartAck", __LINE__);
    });
    if (pCall == nullptr) return;
    // The gateway already holds the channel: a repeated acknowledgement changes nothing.
    if (pChan->testFlag(chanFlagVgwOwned)) {
        PLOG(logTypeVerbose, 3, "s%dc%d: Error channel already in use by application!!\n", iSpan, iChan);
    } else {
        pChan->setFlag(chanFlagVgwOwned);
        // Without callFlagStackConn the acceptance only sets the gateway's hold and logs.
        if (!pCall->testFlag(callFlagStackConn)) {
            PLOG(logTypeError, 0, "s%dc%d:Critical Error(%s:%d)\n", iSpan, iChan, "handleVgwCallStartAck", __LINE__);
        } else {
            pCall->setFlag(callFlagVgwAccepted);
            // CALL PROCEEDING goes once; a call that waited for FACILITY already sent it.
            if (!pCall->testFlag(callFlagProceeding)) {
                pCall->setFlag(callFlagProceeding);
                PLOG(logTypeVerbose, 4, "s%dc%d:Sending proceed\n", iSpan, iChan);
                m_pTSoft->sendProceedRequest(pCall);
            }
            if (in_pRecord->flags & TANDREL_FLAG_PROGRESS) pCall->setFlag(callFlagProgress);
            if (in_pRecord->flags & TANDREL_FLAG_ALERTING) pCall->setFlag(callFlagAlerting);
            // Alerting takes precedence: each acknowledgement sends ALERTING or PROGRESS to the
            // network, never both.
            if (pCall->testFlag(callFlagAlerting)) {
                PLOG(logTypeVerbose, 4, "s%dc%d:Sending alert\n", iSpan, iChan);
                m_pTSoft->sendAlertRequest(pCall);
            } else if (pCall->testFlag(callFlagProgress)) {
                PLOG(logTypeVerbose, 4, "s%dc%d:Sending progress\n", iSpan, iChan);
                m_pTSoft->sendProgressRequest(pCall);
            }
        }
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleVgwCallProgress(t_tandrel_callstart* in_pRecord) {
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeVerbose, 3, "s%dc%d:Progress with invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    PLOG(logTypeVerbose, 3, "s%dc%d:Call progress\n", iSpan, iChan);
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 0, "s%dc%d:Failed to find call (%s:%d)\n", iSpan, iChan, "handleVgwCallProgress", __LINE__);
    });
    if (pCall == nullptr) return;
    bool bProgress = false;
    // Passes the gateway's progress or alerting to the network once each: ALERTING when newly
    // alerting, else PROGRESS when progress is new, else only an error line.
    if (!pCall->testFlag(callFlagProgress) && (in_pRecord->flags & TANDREL_FLAG_PROGRESS)) {
        pCall->setFlag(callFlagProgress);
        bProgress = true;
    }
    if (!pCall->testFlag(callFlagAlerting) && (in_pRecord->flags & TANDREL_FLAG_ALERTING)) {
        pCall->setFlag(callFlagAlerting);
        m_pTSoft->sendAlertRequest(pCall);
    } else if (bProgress) {
        m_pTSoft->sendProgressRequest(pCall);
    } else {
        PLOG(logTypeError, 0, "s%dc%d:Received a progress, but no progress needed\n", iSpan, iChan);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleVgwCallAnswered(t_tandrel_short* in_pRecord) {
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeVerbose, 3, "s%dc%d:Call start ack on invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    PLOG(logTypeVerbose, 3, "s%dc%d:Call answered\n", iSpan, iChan);
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 3, "s%dc%d:Critical error could not find call\n", iSpan, iChan);
    });
    if (pCall == nullptr) return;
    // Once the stack began clearing, CONNECT is no longer sent; the call waits for the clearing to
    // finish.
    if (pCall->testFlag(callFlagStackCleared)) {
        PLOG(logTypeVerbose, 3, "s%dc%d:Call answered - awaiting clearing\n", iSpan, iChan);
    } else {
        pCall->setFlag(callFlagAnswered);
        m_pTSoft->sendConnectResponse(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleVgwCallStopped(t_tandrel_short* in_pRecord) {
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    const unsigned int uiVgwId = in_pRecord->setup_id;
    PLOG(logTypeVerbose, 3, "s%dc%d:Call hangup (local) (Vgw-ID:%d)\n", iSpan, iChan, uiVgwId);
    // A call still in the call queue is only marked; the network's first answer or the disconnect
    // handlers finish it and acknowledge the stop.
    if (uiVgwId != 0) {
        KpridCall* pQueued = m_pApp->lockCallFromQueueByVgwID(uiVgwId);
        if (pQueued != nullptr) {
            pQueued->releaseCause = in_pRecord->cause;
            pQueued->setFlag(callFlagVgwStopped);
            pQueued->unlock();
            return;
        }
    }
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeVerbose, 3, "s%dc%d:Call stopped on invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 3, "s%dc%d:Failed to find call (Vgw-ID:%d) (%s:%d)\n", iSpan, iChan, uiVgwId, "handleVgwCallStopped",
             __LINE__);
    });
    if (pCall == nullptr) return;
    pCall->releaseCause = in_pRecord->cause;
    // Nothing is left on the stack side (already clearing, or never connected), so the stop is
    // acknowledged at once; otherwise DISCONNECT goes out and the acknowledgement waits for the
    // stack's clearing.
    if (pCall->testFlag(callFlagStackCleared) || !pCall->testFlag(callFlagStackConn)) {
        if (m_pVgw) m_pVgw->sendCallStoppedAck(pCall);
    } else {
        pCall->clearFlag(callFlagStackConn);
        requestDisconnect(pCall);
    }
    pCall->setFlag(callFlagVgwStopped);
    // The gateway's hold goes; the call stays for the stack unless its hold is gone too.
    releaseHold(pChan, pCall, chanFlagVgwOwned, chanFlagStackOwned);
    unlockCall(pCall);
    pChan->unlock();
}

void KPriDCC::handleVgwCallStoppedAck(t_tandrel_short* in_pRecord) {
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    PLOG(logTypeVerbose, 3, "s%dc%d:Call stopped ack\n", iSpan, iChan);
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeVerbose, 3, "s%dc%d:Call stopped on invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeVerbose, 4, "s%dc%d:Call already cleared (Vgw-ID:%d)\n", iSpan, iChan, in_pRecord->setup_id);
    });
    if (pCall == nullptr) return;
    pCall->releaseCause = in_pRecord->cause;
    // The gateway acknowledged a CALL_STOPPED from this side; a call the stack is clearing now
    // gets its DISCONNECT, which requestDisconnect skips once the stack finished.
    if (pCall->testFlag(callFlagStackCleared)) requestDisconnect(pCall);
    releaseHold(pChan, pCall, chanFlagVgwOwned, chanFlagStackOwned);
    unlockCall(pCall);
    pChan->unlock();
}

void KPriDCC::handleVgwCallStartNack(t_tandrel_short* in_pRecord) {
    int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    const unsigned int uiVgwId = in_pRecord->setup_id;
    // Looked up by setup id first: a queued outgoing call is only marked stopped and rejected, as
    // in handleVgwCallStopped.
    if (uiVgwId != 0) {
        KpridCall* pQueued = m_pApp->lockCallFromQueueByVgwID(uiVgwId);
        if (pQueued != nullptr) {
            PLOG(logTypeVerbose, 3, "Call cancelled (Vgw-ID:%d)\n", uiVgwId);
            pQueued->releaseCause = in_pRecord->cause;
            pQueued->setFlag(callFlagVgwStopped);
            pQueued->setFlag(callFlagVgwRejected);
            pQueued->unlock();
            return;
        }
        // The call on a channel with this setup id, looked up channel by
        // channel under each channel's lock.
        int iCallSpan = 0, iCallChan = 0;
        for (int s = 1; s <= App::MAX_SPANS && iCallSpan == 0; ++s) {
            Span* pSpan = m_pApp->getSpan(s);
            if (pSpan == nullptr || !pSpan->getSpanUsed()) continue;
            for (int c = 1; c <= Span::MAX_CHAN; ++c) {
                BChan* p = pSpan->getBChan(c);
                // Read without the lock to skip empty channels, then read again under it.
                if (p->getCall() == nullptr) continue;
                p->lock();
                KpridCall* pOn = p->getCall();
                const bool bFound = pOn != nullptr && pOn->vgwId == uiVgwId;
                p->unlock();
                if (bFound) {
                    iCallSpan = s;
                    iCallChan = c;
                    break;
                }
            }
        }
        if (iCallSpan != 0) {
            // A record whose span or channel disagrees with where the call was found is logged,
            // and the found position is used.
            if ((in_pRecord->span != 0 && in_pRecord->span != iCallSpan) ||
                (in_pRecord->span == 0 && in_pRecord->channel != 0 && in_pRecord->channel != iCallChan))
                PLOG(logTypeError, 0, "s%dc%d: Critical error: inconsistent span:%d chan:%d (Vgw-ID:%d)\n", iCallSpan, iCallChan,
                     in_pRecord->span, in_pRecord->channel, uiVgwId);
            iSpan = iCallSpan;
            iChan = iCallChan;
        }
    }
    PLOG(logTypeVerbose, 3, "s%dc%d:Call rejected (local)\n", iSpan, iChan);
    BChan* pChan = eventChannel(iSpan, iChan);
    if (pChan == nullptr) return;
    KpridCall* pCall = lockCallOn(pChan, callOn, [&] {
        PLOG(logTypeError, 0, "s%dc%d:Failed to find call (Vgw-ID:%d) (%s:%d)\n", iSpan, iChan, uiVgwId, "handleVgwCallStartNack",
             __LINE__);
    });
    if (pCall == nullptr) return;
    pCall->releaseCause = in_pRecord->cause;
    pCall->setFlag(callFlagVgwStopped);
    pCall->setFlag(callFlagVgwRejected);
    // The stack is already clearing: DISCONNECT, skipped if the stack finished, and the gateway's
    // hold drops while the stack's hold keeps the call until its confirmation.
    if (pCall->testFlag(callFlagStackCleared)) {
        PLOG(logTypeVerbose, 3, "s%dc%d:Requesting disconnect\n", iSpan, iChan);
        requestDisconnect(pCall);
        if (pChan->testFlag(chanFlagStackOwned)) pChan->clearFlag(chanFlagVgwOwned);
        else PLOG(logTypeVerbose, 3, "s%dc%d:Critical Error: no TSOFT lock!!\n", iSpan, iChan);
    } else {
        if (!pCall->testFlag(callFlagStackConn)) PLOG(logTypeVerbose, 3, "s%dc%d:Critical Error: no TSOFT CONN!!\n", iSpan, iChan);
        pCall->clearFlag(callFlagStackConn);
        requestDisconnect(pCall);
        releaseHold(pChan, pCall, chanFlagVgwOwned, chanFlagStackOwned);
    }
    unlockCall(pCall);
    pChan->unlock();
}

void KPriDCC::handleVgwCallStartNackAck(t_tandrel_short* in_pRecord) {
    const unsigned int uiVgwId = in_pRecord->setup_id;
    if (uiVgwId != 0) {
        // A refusal waiting in the reject queue ends here; this is the pop refuseGatewayCall can
        // race with.
        KpridCall* pCall = m_pApp->popCallFromRejVgwQueue(uiVgwId);
        if (pCall != nullptr) {
            PLOG(logTypeVerbose, 4, "g%d:Call cleared (VGW-ID:%d)\n", static_cast<int>(pCall->trunkGroup), uiVgwId);
            deleteCall(pCall);
            return;
        }
        // Next, a queued outgoing call: its reservation is dropped and the record freed.
        pCall = m_pApp->popCallFromQueueByVgwID(uiVgwId);
        if (pCall != nullptr) {
            pCall->lock();
            if (pCall->reqBChan != nullptr && pCall->reqBChan->testFlag(chanFlagRequested)) pCall->reqBChan->clearFlag(chanFlagRequested);
            else PLOG(logTypeVerbose, 3, "g%d:Call cleared (VGW-ID:%d)\n", static_cast<int>(pCall->trunkGroup), uiVgwId);
            pCall->unlock();
            deleteCall(pCall);
            return;
        }
    }
    const int iSpan = in_pRecord->span, iChan = in_pRecord->channel;
    BChan* pChan = channel(iSpan, iChan, [&] {
        PLOG(logTypeError, 0, "s%dc%d:Call start ack on invalid span chan - ignoring\n", iSpan, iChan);
    });
    if (pChan == nullptr) return;
    // The call on the channel unless it is another gateway call.
    auto find = [&](BChan* p) {
        KpridCall* pOn = p->getCall();
        return (pOn != nullptr && (pOn->vgwId == 0 || pOn->vgwId == uiVgwId)) ? pOn : nullptr;
    };
    KpridCall* pCall = lockCallOn(pChan, find, [&] {
        PLOG(logTypeVerbose, 4, "s%dc%d:Call already cleared (Vgw-ID:%d)\n", iSpan, iChan, uiVgwId);
    });
    if (pCall == nullptr) return;
    pCall->releaseCause = in_pRecord->cause;
    // RELEASE rather than DISCONNECT for a call the stack has already begun clearing.
    if (pCall->testFlag(callFlagStackCleared)) requestRelease(pCall);
    releaseHold(pChan, pCall, chanFlagVgwOwned, chanFlagStackOwned);
    unlockCall(pCall);
    pChan->unlock();
}
