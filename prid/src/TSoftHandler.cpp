/*
 * Sets up the signalling stack from the App's used spans and assigns each one a stack id, grouping
 * NFAS spans, then runs two worker threads. The listener thread waits for stack events, hands them
 * to the call-control listener and fires due facility timeouts. The opener thread opens every
 * configured B-channel of each span whose links are up. Channel numbers are converted between the
 * span's numbering and the stack's channel type, where the high byte is the stack id. init must
 * succeed before start, and stop or the destructor joins both threads before the object goes away.
 */
#include "TSoftHandler.h"

#include "CodeTables.h"
#include "LogHandler.h"

#include <unistd.h>

#include <ace/Monotonic_Time_Policy.h>

#include <cstdio>
#include <new>

// Skips the call when no log handler exists. The do/while wrapper lets the macro be used as one
// statement after an if.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// The App whose spans the D-channel logger callback looks up (the daemon's
// one App, stored by init before the stack starts).
std::atomic<App*> s_pLoggerApp{nullptr};

} // namespace

// Delegates to the main constructor with the stack that createTSoftStack builds.
TSoftHandler::TSoftHandler() : TSoftHandler(createTSoftStack()) {}

// If the queue allocation fails, the pointer stays null and later facility timeouts are silently
// dropped. Listener i serves span i+1.
TSoftHandler::TSoftHandler(std::unique_ptr<TSoftStack> in_pStack)
    : m_pStack(std::move(in_pStack)), m_bRunning(false), m_bEnabled(false), m_pListener(nullptr), m_pApp(nullptr),
      m_pTimeoutQueue(new (std::nothrow) KpridQueue()) {
    if (m_pTimeoutQueue == nullptr) PLOG(logTypeError, 0, "Failed to create new queue\n");
    for (int i = 0; i < NUM_DTMF_LISTENERS; ++i) m_aDtmfListeners[i].setSpan(i + 1);
}

TSoftHandler::~TSoftHandler() {
    stop();
    // The stack (and the board's DTMF registrations it holds) goes before
    // the listeners it points at.
    m_pStack.reset();
    // Timeouts still pending are owned by the queue and freed here, without firing.
    if (m_pTimeoutQueue) {
        while (void* p = m_pTimeoutQueue->dequeue()) delete static_cast<FacilityTimeout*>(p);
        delete m_pTimeoutQueue;
    }
    // Clears the logger's App only if it still points at this handler's App; any other value is
    // left in place.
    App* pApp = m_pApp;
    s_pLoggerApp.compare_exchange_strong(pApp, nullptr);
}

// Spans are numbered from 1, so span s uses slot s-1. Anything outside 1..NUM_DTMF_LISTENERS gives
// null.
TSoftDtmfListener* TSoftHandler::getDtmfListener(int in_iSpan) {
    return (in_iSpan >= 1 && in_iSpan <= NUM_DTMF_LISTENERS) ? &m_aDtmfListeners[in_iSpan - 1] : nullptr;
}

Span* TSoftHandler::spanOfTSoftId(unsigned char in_ucTSoftId) const {
    return m_pApp ? m_pApp->getSpanFromTSoftID(in_ucTSoftId) : nullptr;
}

// The high byte is the stack id and the low byte the channel. On E1, channels above 16 move down
// by one. Example: id 2, E1 channel 17 gives 2*256+16 = 528 (0x210), while on T1 it gives 529. An
// unknown id is treated as not E1.
unsigned short TSoftHandler::getChanType(unsigned char in_ucTSoftId, unsigned char in_ucChannel) const {
    Span* pSpan = spanOfTSoftId(in_ucTSoftId);
    const bool bE1 = pSpan && pSpan->getLinkType() == 2;
    const unsigned int uiChan = (bE1 && in_ucChannel > 16) ? in_ucChannel - 1u : in_ucChannel;
    return static_cast<unsigned short>(in_ucTSoftId * 256u + uiChan);
}

unsigned short TSoftHandler::getTSoftChanType(unsigned char in_ucTSoftId, unsigned char in_ucChannel) const {
    return getChanType(in_ucTSoftId, in_ucChannel);
}

// The reverse of getChanType's channel step. On E1, stack channel 16 becomes 17 and 15 stays 15,
// so no stack channel maps back to 16.
unsigned char TSoftHandler::getChanNo(unsigned char in_ucTSoftId, unsigned char in_ucStackChannel) const {
    Span* pSpan = spanOfTSoftId(in_ucTSoftId);
    const bool bE1 = pSpan && pSpan->getLinkType() == 2;
    return static_cast<unsigned char>((bE1 && in_ucStackChannel > 15) ? in_ucStackChannel + 1 : in_ucStackChannel);
}

// m_pApp is stored before the running check, so a refused call still replaces it.
bool TSoftHandler::init(App* in_pApp) {
    m_pApp = in_pApp;
    if (m_bRunning) {
        PLOG(logTypeError, 0, "Cannot configure spans while TSoft is running\n");
        return false;
    }
    if (m_pApp == nullptr || !m_pStack) return false;
    // The static logger callback has no object, so it finds the spans through this pointer.
    s_pLoggerApp = m_pApp;
    m_vecNfasGroups.clear();
    // One slot per NFAS group number 0..63: whether it was seen, and its members' configs in span
    // order.
    bool abSeen[64] = {false};
    std::vector<TSoftInterfaceConfig> aGroups[64];
    int iMember = 0;
    // Stack ids go 0, 1, 2, ... in span-number order over used spans only. Unused spans get none.
    unsigned short usTSoftId = 0;
    for (int s = 1; s <= App::MAX_SPANS; ++s) {
        Span* pSpan = m_pApp->getSpan(s);
        if (!pSpan->getSpanUsed()) continue;
        TSoftInterfaceConfig config;
        config.m_iInterface = s;
        config.m_iSignalling = getCodeType2(static_cast<int>(pSpan->getSignalling()), signallingToTSoftTable);
        config.m_iSwitchVariant = getCodeType2(static_cast<int>(pSpan->getSwitchType()), swTypeToTSoftTable);
        // The table lookups return below 1 when no stack code matches, and one such span aborts
        // the whole init.
        if (config.m_iSignalling < 1) {
            PLOG(logTypeError, 0, "TSoft:Failed to find matching Zuredidu signalling\n");
            return false;
        }
        if (config.m_iSwitchVariant < 1) {
            PLOG(logTypeError, 0, "TSoft:Failed to find matching Zuredidu switchtype\n");
            return false;
        }
        m_pStack->setDefaultDChannelNumber(pSpan->getDChanNo());
        const char* szSignalling = getCode2Txt(static_cast<int>(pSpan->getSignalling()), tSignallingTable);
        const char* szSwitch = getCode2Txt(static_cast<int>(pSpan->getSwitchType()), tSwitchTypeTable);
        const int iGroup = pSpan->nfasGroup;
        if (iGroup > 63) PLOG(logTypeError, 0, "Error: Invalid nfas group number:%d (max:%d)\n", iGroup, 64);
        // Negative groups are quietly treated as no group. Groups above 63 are logged and then
        // also configured as single spans.
        if (iGroup < 0 || iGroup > 63) {
            m_pStack->setDefaultDChannelNumber(pSpan->getDChanNo());
            PLOG(logTypeVerbose, 4, "TSoft:span:%d %s %s dChan:%d\n", s, szSignalling, szSwitch, pSpan->getDChanNo());
        } else {
            if (!abSeen[iGroup]) {
                abSeen[iGroup] = true;
                // Member ids come from one counter that restarts when a group number is seen for
                // the first time.
                iMember = 0;
            }
            PLOG(logTypeVerbose, 4, "TSoft:span:%d %s %s Nfas-grp:%d %s\n", s, szSignalling, szSwitch, iGroup,
                 pSpan->nfasPrimary ? "Primary" : (pSpan->nfasSecondary ? "Secondary" : ""));
            config.m_iNfasGroup = iGroup;
            config.m_iNfasInterfaceId = iMember++;
            // A member is the primary, the backup, or carries no D-channel of its own.
            if (pSpan->nfasPrimary) config.m_bPrimaryDChannel = true;
            else if (pSpan->nfasSecondary) config.m_bBackupDChannel = true;
            else config.m_bNoDChannel = true;
            aGroups[iGroup].push_back(config);
        }
        if (!m_pStack->configure(config)) {
            PLOG(logTypeError, 0, "Failed to configure span:%d\n", s);
            return false;
        }
        // The DTMF observer is registered only for NFAS members without a D-channel. A failure is
        // logged but does not stop init.
        if (config.m_bNoDChannel) {
            TSoftDtmfListener* pListener = getDtmfListener(s);
            if (pListener == nullptr || !m_pStack->registerDtmfObserver(s, pListener))
                PLOG(logTypeError, 0, "Error:Failed to get Korvani span instance \n");
        }
        m_pStack->setDefaultDChannelLogger(&TSoftHandler::myLoggerFunc);
        pSpan->setTSoftID(usTSoftId);
        m_pApp->setSpanByTSoftID(usTSoftId, pSpan);
        ++usTSoftId;
    }
    PLOG(logTypeVerbose, 6, "TSoft:Initializing\n");
    // Groups are handed over in group-number order, and numbers never seen are skipped.
    for (int g = 0; g < 64; ++g)
        if (abSeen[g]) m_vecNfasGroups.push_back(aGroups[g]);
    // Null tells the stack there are no NFAS groups at all.
    if (!m_pStack->initLink(m_vecNfasGroups.empty() ? nullptr : &m_vecNfasGroups)) {
        PLOG(logTypeVerbose, 4, "TSoft:Failed to initialize\n");
        return false;
    }
    return true;
}

bool TSoftHandler::start() {
    if (!m_pStack || !m_pStack->start()) {
        PLOG(logTypeError, 0, "TSoft:Failed to start stack\n");
        return false;
    }
    PLOG(logTypeDebug, 0, "TSoft:Stack started\n");
    // The flag is set before the threads start, or their loops would end at once. A thread that
    // fails to start is only logged, and start still returns true.
    m_bRunning = true;
    if (!CreateThread(1)) PLOG(logTypeDebug, 0, "TSoft:Failed to start listener\n");
    if (!CreateThread(2)) PLOG(logTypeDebug, 0, "TSoft:Failed to start listener\n");
    return true;
}

bool TSoftHandler::stop() {
    if (!m_bRunning) return true;
    PLOG(logTypeVerbose, 4, "TSoft:Stopping stack\n");
    // If the stack refuses to stop, the handler stays marked running and the threads keep going.
    if (!m_pStack->stop()) {
        PLOG(logTypeError, 0, "TSoft:Failed to stop\n");
        return false;
    }
    m_pStack->waitUntilDone();
    PLOG(logTypeVerbose, 4, "TSoft:Stopped\n");
    m_bRunning = false;
    // Both threads see the flag within one turn; wait for them rather than
    // for a fixed second, so that nothing of this object is used after it.
    JoinThread();
    return true;
}

// Only the flag and a log line change; the stack is not touched.
bool TSoftHandler::enable() {
    PLOG(logTypeVerbose, 1, m_bEnabled ? "TSoft:Stack already enabled\n" : "TSoft:Stack enabled\n");
    m_bEnabled = true;
    return true;
}

bool TSoftHandler::disable() {
    PLOG(logTypeVerbose, 1, m_bEnabled ? "TSoft:Stack disabled\n" : "TSoft:Stack already disabled\n");
    m_bEnabled = false;
    return true;
}

// Ids above 63 are ignored. Setting links-up lets the opener thread open this span's configured
// channels on its next visit.
void TSoftHandler::openChannels(unsigned int in_uiTSoftId) {
    if (in_uiTSoftId > 63) return;
    Span* pSpan = spanOfTSoftId(static_cast<unsigned char>(in_uiTSoftId));
    if (pSpan && pSpan->getSpanUsed()) pSpan->setStatusBit(spanStatusLinksUp);
}

void TSoftHandler::tSoftStartFacilityTimeout(unsigned int in_uiMs, KpridCall* in_pCall) {
    if (in_pCall == nullptr || m_pTimeoutQueue == nullptr) return;
    FacilityTimeout* p = new (std::nothrow) FacilityTimeout;
    if (p == nullptr) {
        std::printf("Critical error: Failed to malloc(%s)\n", "tSoftStartFacilityTimeout");
        return;
    }
    // Due on the monotonic clock: a wall clock set back while a call waits
    // for its name must not hold the call for as long as the step.
    const ACE_Time_Value now = ACE_Monotonic_Time_Policy()();
    // Example: now 10.900000 s plus 250 ms gives usec 1150000, which carries to 11 s 150000 us.
    p->llSec = now.sec() + in_uiMs / 1000;
    p->llUsec = now.usec() + static_cast<long long>(in_uiMs % 1000) * 1000;
    if (p->llUsec >= 1000000) {
        p->llSec += p->llUsec / 1000000;
        p->llUsec %= 1000000;
    }
    // The timeout keeps the span, channel and connection id rather than the call pointer.
    p->ucSpan = in_pCall->getSpanNo();
    p->ucChannel = in_pCall->getChanNo();
    p->usConnId = static_cast<uint16_t>(in_pCall->tsoftId);
    // If the queue refuses the entry, the timeout is freed and never fires.
    if (!m_pTimeoutQueue->enqueue(p)) delete p;
}

// Called once per listener turn, and only the head entry is checked, so at most one timeout fires
// per turn.
void TSoftHandler::processTimeOuts() {
    if (m_pTimeoutQueue == nullptr || m_pTimeoutQueue->isEmpty()) return;
    FacilityTimeout* p = static_cast<FacilityTimeout*>(m_pTimeoutQueue->peep());
    if (p == nullptr) return;
    const ACE_Time_Value now = ACE_Monotonic_Time_Policy()();
    // Fires only once the deadline is strictly before the current monotonic time.
    if (p->llSec < now.sec() || (p->llSec == now.sec() && p->llUsec < now.usec())) {
        m_pTimeoutQueue->dequeue();
        if (m_pListener) m_pListener->OnFacilityTimeout(p->ucSpan, p->ucChannel, p->usConnId);
        delete p;
    }
}

// Gives false for a null event or a missing progress octet; otherwise true when either tested bit
// (8 or 1) is set.
bool TSoftHandler::getMediaReady(const Telvaro::ZurediduStackEventHandle& in_event) {
    if (in_event.isNull()) return false;
    Telvaro::Fallible<unsigned char> octet = in_event->getISDNProgressOctet();
    if (!octet.isValid()) return false;
    return (octet.value() & 8) || (octet.value() & 1);
}

// Static callback from the stack. The high byte of the channel id is the stack id that getChanType
// put there. A trace mode of 0 turns tracing off; any other mode is passed to protTrace.
void TSoftHandler::myLoggerFunc(unsigned short in_usChannelId, bool in_bIncoming, const unsigned char* in_pFrame,
                                int in_iLength) {
    const unsigned int uiInterface = in_usChannelId >> 8;
    if (uiInterface > 63) {
        PLOG(logTypeError, 0, "Error, received protTrace on invalid channel:0x%X\n", in_usChannelId);
        return;
    }
    App* pApp = s_pLoggerApp.load();
    if (pApp == nullptr) return;
    Span* pSpan = pApp->getSpanFromTSoftID(uiInterface);
    if (pSpan == nullptr) return;
    const uint8_t ucMode = pSpan->getDChanLog();
    if (ucMode != 0 && pLog) pLog->protTrace(pSpan->getSpanNo(), in_bIncoming, in_pFrame, in_iLength, ucMode);
}

// Each wait lasts at most LISTEN_WAIT_MS, so a cleared m_bRunning is seen within one turn. Events
// that arrive with no listener set are dropped.
void TSoftHandler::listenerThread() {
    PLOG(logTypeVerbose, 9, "TSoft:Listening for events\n");
    while (m_bRunning) {
        Telvaro::ZurediduStackEventHandle event;
        const ACE_Time_Value timeout(0, LISTEN_WAIT_MS * 1000);
        if (m_pStack->waitEvent(event, timeout) && !event.isNull() && m_pListener) m_pListener->OnTSoftMessage(event);
        processTimeOuts();
    }
    PLOG(logTypeVerbose, 9, "TSoft:Listening stopped\n");
}

// Repeats full passes over all stack ids while some used span had not yet been marked
// channels-requested when visited. A span whose links never come up keeps the thread looping until
// stop. Each span visit pauses OPENER_PAUSE_MS.
void TSoftHandler::openerThread() {
    PLOG(logTypeDebug, 0, "TSoft:Channel opener running\n");
    bool bMore = true;
    while (bMore && m_bRunning) {
        bMore = false;
        for (unsigned int id = 0; id < App::MAX_TSOFT_IDS && m_bRunning; ++id) {
            Span* pSpan = spanOfTSoftId(static_cast<unsigned char>(id));
            if (pSpan == nullptr || !pSpan->getSpanUsed()) continue;
            if (!pSpan->testStatusBit(spanStatusChannelsRequested)) bMore = true;
            if (pSpan->testStatusBit(spanStatusLinksUp)) {
                for (int c = 1; c <= Span::MAX_CHAN; ++c) {
                    BChan* pChan = pSpan->getBChan(c);
                    // Channels that are unconfigured or already open are skipped, so another pass
                    // only requests those still closed.
                    if (!pChan->isConfigured() || pChan->testFlag(chanFlagOpen)) continue;
                    PLOG(logTypeDebug, 0, "s%dc%d:TSoft: Opening chan\n", pSpan->getSpanNo(), c);
                    m_pStack->openChannel(getChanType(static_cast<unsigned char>(id), static_cast<unsigned char>(c)));
                }
                pSpan->setStatusBit(spanStatusChannelsRequested);
            }
            usleep(OPENER_PAUSE_MS * 1000);
        }
    }
    PLOG(logTypeDebug, 0, "TSoft:All channels opened\n");
}

// The argument is an integer type code carried in the pointer: 1 runs the listener, 2 the opener,
// and anything else returns 1 at once.
int TSoftHandler::threadFunction(void* in_pType) {
    switch (reinterpret_cast<intptr_t>(in_pType)) {
    case 1:
        listenerThread();
        return 0;
    case 2:
        openerThread();
        return 0;
    default:
        return 1;
    }
}

// The outputs are reset first, so a failure leaves 0xFFFF, 0 and 0. The channel type comes from
// the span's stack id and the channel's number in the span.
bool TSoftHandler::channelOf(KpridCall* in_pCall, BChan* in_pChan, unsigned short& out_usChanType, int& out_iSpan,
                             int& out_iChan) const {
    out_usChanType = 0xFFFF;
    out_iSpan = 0;
    out_iChan = 0;
    if (in_pCall == nullptr || in_pChan == nullptr || in_pChan->getSpan() == nullptr) return false;
    Span* pSpan = in_pChan->getSpan();
    out_iSpan = pSpan->getSpanNo();
    out_iChan = in_pChan->getChanNo();
    out_usChanType = getTSoftChanType(static_cast<unsigned char>(pSpan->getTSoftID()), static_cast<unsigned char>(out_iChan));
    return true;
}

// Defines one sender per request: it resolves the call's bChan, fills the channel type and
// connection id, runs Fill for any extra fields, then calls the stack. With no call or channel it
// logs and sends nothing.
#define TSOFT_REQUEST(Name, Parms, Call, Text, Fill)                                                    \
    void TSoftHandler::Name(KpridCall* in_pCall) {                                                     \
        Telvaro::ZurediduStack::Parms parms;                                                           \
        parms.m_usChanType = 0xFFFF;                                                                   \
        parms.m_usConnId = 0xFFFF;                                                                     \
        int iSpan = 0, iChan = 0;                                                                      \
        unsigned short usChanType = 0xFFFF;                                                            \
        if (!channelOf(in_pCall, in_pCall ? in_pCall->bChan : nullptr, usChanType, iSpan, iChan)) {    \
            PLOG(logTypeError, 0, "s%dc%d: Critical error: no Bchan!! (TSOFT-ID:%d)\n", 0, 0,          \
                 in_pCall ? static_cast<int>(in_pCall->tsoftId) : 0);                                  \
            return;                                                                                    \
        }                                                                                              \
        parms.m_usChanType = usChanType;                                                               \
        parms.m_usConnId = static_cast<unsigned short>(in_pCall->tsoftId);                             \
        Fill;                                                                                          \
        if (!m_pStack->Call(parms)) PLOG(logTypeError, 0, Text, iSpan, iChan);                         \
    }

// (void)0 as Fill means the request needs no fields beyond the common two.
TSOFT_REQUEST(sendConnectAckRq, ConnectAckRequestParms, connectAckRequest, "s%dc%d Failed to send CONNECT ACK RQ\n", (void)0)
TSOFT_REQUEST(sendStatusEnquiry, StatusEnquiryRequestParms, statusEnquiryRequest, "s%dc%d Failed to send STATUS ENQUIRY\n",
              PLOG(logTypeDebug, 0, "(TSOFT>%s VGW-ID:%d TSOFT-ID:%d)\n", "sendStatusEnquiry", in_pCall->vgwId, in_pCall->tsoftId))
TSOFT_REQUEST(sendConnectResponse, ConnectResponseParms, connectResponse, "s%dc%d Failed to send CONNECT RS\n", (void)0)
TSOFT_REQUEST(sendAlertRequest, AlertingRequestParms, alertingRequest, "s%dc%d Failed to send CALL ALERT\n",
              if (in_pCall->testFlag(callFlagProgress)) {
                  // Progress-indicator fields are added only when the call carries
                  // callFlagProgress.
                  parms.m_PILocation = static_cast<unsigned char>(2);
                  parms.m_PIDescription = static_cast<unsigned char>(8);
              })
TSOFT_REQUEST(sendProgressRequest, ProgressRequestParms, progressRequest, "s%dc%d Failed to send CALL PROGRESS\n",
              parms.m_ucLocation = 2; parms.m_ucDescription = 8; parms.m_ucCodingStandard = 0)
TSOFT_REQUEST(sendProceedRequest, CallProceedingRequestParms, callProceedingRequest, "s%dc%d Failed to send CALL PROC\n", (void)0)
TSOFT_REQUEST(sendReleaseRequest, ReleaseRequestParms, releaseRequest, "s%dc%d Failed to send RELEASE RQ\n",
              parms.m_ucCause = in_pCall->releaseCause)

void TSoftHandler::sendDisconnectRequest(KpridCall* in_pCall) {
    Telvaro::ZurediduStack::DisconnectRequestParms parms;
    parms.m_usChanType = 0xFFFF;
    parms.m_usConnId = 0xFFFF;
    // The parms defaults are set before this check, but with no call nothing is sent.
    if (in_pCall == nullptr) return;
    int iSpan = 0, iChan = 0;
    unsigned short usChanType = 0xFFFF;
    // Falls back to the requested channel when no channel has been assigned yet.
    BChan* pChan = in_pCall->bChan ? in_pCall->bChan : in_pCall->reqBChan;
    // Unlike the senders built by TSOFT_REQUEST, a failed lookup is only logged, and the
    // disconnect still goes out with channel type 0xFFFF.
    if (!channelOf(in_pCall, pChan, usChanType, iSpan, iChan))
        PLOG(logTypeError, 0, "s%dc%d: Critical error: no Bchan!! (TSOFT-ID:%d)\n", 0, 0, in_pCall->tsoftId);
    parms.m_usChanType = usChanType;
    parms.m_usConnId = static_cast<unsigned short>(in_pCall->tsoftId);
    parms.m_ucCause = in_pCall->releaseCause;
    if (!m_pStack->disconnectRequest(parms)) PLOG(logTypeError, 0, "s%dc%d Failed to send DISCONNECT RQ\n", iSpan, iChan);
}
