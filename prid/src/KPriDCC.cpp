#include "KPriDCC.h"

#include "CodeTables.h"
#include "LogHandler.h"
#include "TSoftHandler.h"

#include <cstring>

#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// Primitives and status codes of the stack events handled here.
enum {
    PRIM_CONNECT_IN = 0,
    PRIM_STATUS_IN = 7,
    PRIM_CALL_PRESENT_IN = 56,
    PRIM_FACILITY_IN = 66,
    PRIM_CHAN_OPEN_CF = 112,
    STAT_LINE_NOT_ACTIVE = 10,
    STAT_LINE_ACTIVE = 11,
    STAT_LINE_NOT_READY = 26,
    STAT_LINE_READY = 27
};

} // namespace

KPriDCC::KPriDCC() : m_bRunning(false), m_pApp(nullptr), m_pVgw(nullptr), m_pTSoft(nullptr) {}

KPriDCC::~KPriDCC() {}

bool KPriDCC::start() {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    m_bRunning = true;
    return true;
}

bool KPriDCC::stop() {
    std::lock_guard<std::mutex> lock(m_lifecycleMutex);
    m_bRunning = false;
    return true;
}

void KPriDCC::printStatus() {
    if (m_pApp) m_pApp->printStatus();
    PLOG(logTypeError, 0, "Calls allocated:%d released:%d\n", numCallsAllocated.load(), numCallsReleased.load());
}

void KPriDCC::OnTSoftError(int) { PLOG(logTypeError, 0, "Zuredidu error - function not implemented\n"); }

void KPriDCC::handleIncomingDtmf(int in_iSpan, int in_iChannel, char in_cDigit, bool in_bOff) {
    PLOG(logTypeVerbose, 5, "s%dc%d:DTMF %c %s\n", in_iSpan, in_iChannel, in_cDigit, in_bOff ? "OFF" : "ON");
}

void KPriDCC::handleVGW(void*) { PLOG(logTypeError, 0, "Not ready, ignoring message"); }

bool KPriDCC::spanChan(const Telvaro::ZurediduStackEventHandle& in_event, int& out_iSpan, int& out_iChan) {
    out_iSpan = 0;
    out_iChan = 0;
    if (m_pApp == nullptr || m_pTSoft == nullptr) return false;
    Span* pSpan = m_pApp->getSpanFromTSoftID(in_event->interface());
    if (pSpan == nullptr) return false;
    out_iSpan = pSpan->getSpanNo();
    out_iChan = m_pTSoft->getChanNo(in_event->interface(), in_event->channel());
    return out_iSpan >= 1 && out_iSpan <= 64 && out_iChan >= 1 && out_iChan <= 31;
}

void KPriDCC::OnTSoftMessage(Telvaro::ZurediduStackEventHandle& io_event) {
    if (io_event.isNull()) return;
    const int iPrim = io_event->primitive();
    if (iPrim == 64) return;
    int iSpan = 0, iChan = 0;
    spanChan(io_event, iSpan, iChan);
    if (iPrim == PRIM_STATUS_IN) {
        const int iStatus = io_event->cause()[0];
        PLOG(logTypeDebug, 0, "Rx Tsoft [s%dc%d %d:%s %d:%s id:%d]\n", iSpan, iChan, iPrim,
             getCode2Txt(iPrim, tTSoftPrimitiveTable), iStatus, getCode2Txt(iStatus, tTSoftStatusIndTable),
             io_event->connId());
        switch (iStatus) {
        case 3:
        case 4:
            return;
        case STAT_LINE_NOT_ACTIVE:
        case STAT_LINE_ACTIVE:
        case STAT_LINE_NOT_READY:
        case STAT_LINE_READY:
            if (m_pTSoft) m_pTSoft->openChannels(io_event->interface());
            handleTSoftStatLine(io_event);
            return;
        default:
            PLOG(logTypeVerbose, 4, "TSoft stat not handled [%d:%s:%d:%s]\n", iPrim,
                 getCode2Txt(iPrim, tTSoftPrimitiveTable), iStatus, getCode2Txt(iStatus, tTSoftStatusIndTable));
            return;
        }
    }
    PLOG(logTypeDebug, 0, "Rx Tsoft [s%dc%d %d:%s id:%d]\n", iSpan, iChan, iPrim, getCode2Txt(iPrim, tTSoftPrimitiveTable),
         io_event->connId());
    switch (iPrim) {
    case PRIM_CONNECT_IN:  // the kit reports an incoming SETUP this way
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

void KPriDCC::handleTSoftStatLine(Telvaro::ZurediduStackEventHandle& io_event) {
    if (m_pApp == nullptr) return;
    Span* pSpan = m_pApp->getSpanFromTSoftID(io_event->interface());
    if (pSpan == nullptr) return;
    switch (io_event->cause()[0]) {
    case STAT_LINE_ACTIVE:
        pSpan->setStatusBit(spanStatusLineUp);
        break;
    case STAT_LINE_NOT_ACTIVE:
        pSpan->clearStatusBit(spanStatusLineUp);
        pSpan->clearStatusBit(spanStatusProtocolUp);
        break;
    case STAT_LINE_READY:
        pSpan->setStatusBit(spanStatusLineUp);
        pSpan->setStatusBit(spanStatusProtocolUp);
        break;
    case STAT_LINE_NOT_READY:
        pSpan->clearStatusBit(spanStatusProtocolUp);
        break;
    }
    PLOG(logTypeVerbose, 2, "s%d:Line %s Protocol %s\n", pSpan->getSpanNo(),
         pSpan->testStatusBit(spanStatusLineUp) ? "Up" : "Down", pSpan->testStatusBit(spanStatusProtocolUp) ? "Up" : "Down");
}

void KPriDCC::handleTSoftStatChanOpenCf(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    if (!spanChan(io_event, iSpan, iChan)) return;
    BChan* pChan = m_pApp->getSpan(iSpan)->getBChan(iChan);
    pChan->lock();
    pChan->setFlag(chanFlagOpen);
    pChan->unlock();
    PLOG(logTypeVerbose, 5, "s%dc%d:Channel open\n", iSpan, iChan);
}

void KPriDCC::sendCallStart(KpridCall* in_pCall) {
    PLOG(logTypeVerbose, 4, "s%dc%d:CalledNum:[%s] CallingNum:[%s] CallingName:[%s]\n", in_pCall->getSpanNo(),
         in_pCall->getChanNo(), in_pCall->getCalledNumber(), in_pCall->getCallingNumber(), in_pCall->getCallingName());
    if (m_callStartHook) m_callStartHook(in_pCall);
}

void KPriDCC::handleTSoftCallIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    if (!spanChan(io_event, iSpan, iChan)) {
        PLOG(logTypeVerbose, 3, "s%dc%d:Incoming call on invalid span chan - ignoring\n", iSpan, iChan);
        return;
    }
    const unsigned int uiConnId = io_event->connId();
    PLOG(logTypeVerbose, 3, "s%dc%d:Incoming call (TSOFT-ID:%d)\n", iSpan, iChan, uiConnId);
    Span* pSpan = m_pApp->getSpan(iSpan);
    BChan* pChan = pSpan->getBChan(iChan);
    if (!m_pTSoft->isEnabled()) {
        KpridCall call;
        call.tsoftId = uiConnId;
        call.releaseCause = 27;
        call.reqBChan = pChan;
        PLOG(logTypeVerbose, 2, "s%dc%d:Stack disabled, rejecting call\n", iSpan, iChan);
        m_pTSoft->sendDisconnectRequest(&call);
        return;
    }
    pChan->lock();
    if (pChan->testFlag(chanFlagStackOwned) || pChan->getCall() != nullptr) {
        PLOG(logTypeError, 0, "s%dc%d:Channel was already in use by TSOFT \n", iSpan, iChan);
        pChan->unlock();
        return;
    }
    KpridCall* pCall = new KpridCall();
    pCall->lock();
    pChan->setFlag(chanFlagStackOwned);
    if (!m_pTSoft->getIeInfo(io_event, pCall)) PLOG(logTypeError, 0, "s%dc%d: Failed to decode Information elements\n", iSpan, iChan);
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
    if (pData && uiSize > 14 && pData[13] != 0) {
        const unsigned int uiFirst = 75u + pData[14];
        const unsigned int uiCount = pData[13] - 1u;
        if (uiFirst + uiCount <= uiSize) pCall->setCalledNumber(reinterpret_cast<const char*>(pData + uiFirst), static_cast<int>(uiCount));
        else PLOG(logTypeError, 0, "s%dc%d: Called number field past the event data\n", iSpan, iChan);
    }
    const char* szPrefix = pSpan->getNumPrefix(pCall->callingTon, pCall->callingNpi);
    if (szPrefix && *szPrefix) {
        char sz[51];
        std::snprintf(sz, sizeof sz, "%s%s", szPrefix, pCall->getCallingNumberCnt() ? pCall->getCallingNumber() : "");
        pCall->setCallingNumber(sz, static_cast<int>(std::strlen(sz)));
        PLOG(logTypeVerbose, 5, "s%dc%d:Prepended CallingNum:[%s]\n", iSpan, iChan, sz);
    }
    if (pSpan->callerNameInFacility) {
        pCall->setFlag(callFlagProceeding);
        m_pTSoft->sendProceedRequest(pCall);
        pCall->setFlag(callFlagWaitFacility);
        PLOG(logTypeVerbose, 3, "s%dc%d:Waiting for facility msg (%d ms)\n", iSpan, iChan, m_pApp->facilityWaitMs);
        m_pTSoft->tSoftStartFacilityTimeout(m_pApp->facilityWaitMs, pCall);
    } else {
        sendCallStart(pCall);
    }
    pCall->unlock();
    pChan->unlock();
}

void KPriDCC::handleTSoftFacilityIn(Telvaro::ZurediduStackEventHandle& io_event) {
    int iSpan = 0, iChan = 0;
    const bool bOk = spanChan(io_event, iSpan, iChan);
    PLOG(logTypeVerbose, 3, "s%dc%d:Facility Received\n", iSpan, iChan);
    if (!bOk) return;
    BChan* pChan = m_pApp->getSpan(iSpan)->getBChan(iChan);
    pChan->lock();
    KpridCall* pCall = pChan->getCall();
    if (pCall == nullptr || pCall->tsoftId != io_event->connId()) {
        PLOG(logTypeError, 0, "s%dc%d: Error: Facility received on non-existing call (TSOFT-ID:%d)\n", iSpan, iChan,
             io_event->connId());
    } else if (pCall->testFlag(callFlagWaitFacility)) {
        pCall->lock();
        pCall->clearFlag(callFlagWaitFacility);
        if (!m_pTSoft->getIeInfo(io_event, pCall))
            PLOG(logTypeError, 0, "s%dc%d: Error: Failed to parse all events from facility\n", iSpan, iChan);
        sendCallStart(pCall);
        pCall->unlock();
    }
    pChan->unlock();
}

void KPriDCC::OnFacilityTimeout(uint8_t in_ucSpan, uint8_t in_ucChannel, uint16_t in_usConnId) {
    if (m_pApp == nullptr) return;
    Span* pSpan = m_pApp->getSpan(in_ucSpan);
    BChan* pChan = pSpan ? pSpan->getBChan(in_ucChannel) : nullptr;
    if (pChan == nullptr) return;
    pChan->lock();
    PLOG(logTypeDebug, 0, "s%dc%d:Facility timeout event (TSOFT-ID:%d)\n", in_ucSpan, in_ucChannel, in_usConnId);
    KpridCall* pCall = pChan->getCall();
    if (pCall && pCall->tsoftId == in_usConnId && pCall->testFlag(callFlagWaitFacility)) {
        pCall->lock();
        pCall->clearFlag(callFlagWaitFacility);
        PLOG(logTypeVerbose, 3, "s%dc%d:Facility timeout\n", in_ucSpan, in_ucChannel);
        sendCallStart(pCall);
        pCall->unlock();
    }
    pChan->unlock();
}
