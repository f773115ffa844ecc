/*
 * Converts between call records and the tandrel records exchanged with the gateway. Each public
 * sender has a static builder zero-fill a record from the call, then hands it to a private send.
 * That send gives the raw bytes to the record sink when one is set, and otherwise to the
 * TandrelHandler. getIeInfo goes the other way: it copies a received CALL_START's number blocks,
 * caller name, layer-1 protocol and bearer into a call, with bearerFromCode reversing bearerCode.
 * The App pointer only decides whether received number types and plans are taken over.
 */
#include "VgwHandler.h"

#include "App.h"
#include "LogHandler.h"
#include "TandrelHandler.h"

#include <cstdio>
#include <cstring>

// Logs only when pLog is non-null. The do/while(0) wrapper lets the macro stand as the single
// statement of the unbraced if in sendCallStopped.
#define PLOG(...) \
    do { \
        if (pLog) pLog->printL(__VA_ARGS__); \
    } while (0)

namespace {

// The flag that progressFlags tests to set TANDREL_FLAG_ALERTING.
const callFlag_u kCallFlagAlerting = static_cast<callFlag_u>(12);

void fillChannel(KpridCall* in_pCall, uint8_t& out_ucSpan, uint8_t& out_ucChannel) {
    out_ucSpan = in_pCall->getSpanNo();
    out_ucChannel = in_pCall->getChanNo();
}

uint32_t progressFlags(const KpridCall* in_pCall) {
    uint32_t ui = 0;
    if (in_pCall->testFlag(kCallFlagAlerting)) ui |= TANDREL_FLAG_ALERTING;
    if (in_pCall->testFlag(callFlagProgress)) ui |= TANDREL_FLAG_PROGRESS;
    return ui;
}

// Clamps the count to TANDREL_DIGITS and copies that many bytes without a terminator. The
// zero-filled record supplies any trailing zeros, and the source must hold at least the clamped
// number of bytes.
void copyDigits(t_tandrel_number& out_block, const char* in_szText, unsigned int in_uiCount) {
    if (in_uiCount > TANDREL_DIGITS) in_uiCount = TANDREL_DIGITS;
    out_block.count = static_cast<uint8_t>(in_uiCount);
    std::memcpy(out_block.digits, in_szText, in_uiCount);
}

// Count of a received number block, cut to its digit field and to the
// digits actually there (a count past the first zero byte claims digits
// the record does not hold).
int blockCount(const t_tandrel_number& in_block) {
    // For example, count 5 with digits "123" followed by zeros gives n = 3, so the result is 3.
    const size_t n = strnlen(in_block.digits, sizeof in_block.digits);
    return static_cast<int>(in_block.count < n ? in_block.count : n);
}

} // namespace

// Trace: ITC 8 or 24 at rate 16 gives code 2, and ITC 9 gives 6. An unlisted ITC gives 0.
uint8_t VgwHandler::bearerCode(uint8_t in_ucItc, uint8_t in_ucRate) {
    uint8_t uc = 0;
    switch (in_ucItc) {
    case 8:
    case 24: uc = 2; break;
    case 9: uc = 6; break;
    case 16: uc = 3; break;
    case 17: uc = 5; break;
    default: uc = 0; break;
    }
    // Any rate other than 16 logs a warning. Rates 17, 19, 21 and 23 then replace the ITC's code,
    // so ITC 8 at rate 19 yields 8 instead of 2. An unlisted rate such as 18 keeps 2.
    if (in_ucRate != 16) {
        PLOG(logTypeVerbose, 5, "Warning: Unsupported IE Bearer cap transfer rate (%d)", in_ucRate);
        switch (in_ucRate) {
        case 17: uc = 7; break;
        case 19: uc = 8; break;
        case 21: uc = 9; break;
        case 23: uc = 16; break;
        default: break;
        }
    }
    return uc;
}

// Starts from ITC 0 and rate 16, so codes 2 to 6 set only the ITC and codes 7 to 16 set only the
// rate. Code 8 comes back as ITC 0 at rate 19, and ITC 24 sent as code 2 comes back as ITC 8.
void VgwHandler::bearerFromCode(uint8_t in_ucCode, uint8_t& out_ucItc, uint8_t& out_ucRate) {
    out_ucItc = 0;
    out_ucRate = 16;
    switch (in_ucCode) {
    case 2: out_ucItc = 8; break;
    case 3: out_ucItc = 16; break;
    case 5: out_ucItc = 17; break;
    case 6: out_ucItc = 9; break;
    case 7: out_ucRate = 17; break;
    case 8: out_ucRate = 19; break;
    case 9: out_ucRate = 21; break;
    case 16: out_ucRate = 23; break;
    default: break;
    }
}

void VgwHandler::buildCallStart(KpridCall* in_pCall, t_tandrel_callstart& out_record) {
    std::memset(&out_record, 0, sizeof out_record);
    out_record.event_id = TANDREL_CALL_START;
    fillChannel(in_pCall, out_record.span, out_record.channel);
    out_record.trunk_group = in_pCall->trunkGroup;
    // A negative ANI2 leaves custom_data empty with length 0. Otherwise snprintf returns the
    // length it wanted: ANI2 7 writes " PRI001-ANI2-7" and yields 14. A result of
    // TANDREL_CUSTOM_MAX or more is stored as TANDREL_CUSTOM_MAX - 1.
    if (in_pCall->getAni2() >= 0) {
        const int n = std::snprintf(out_record.custom_data, sizeof out_record.custom_data, " PRI001-ANI2-%d",
                                    in_pCall->getAni2());
        if (n > 0) out_record.custom_length = static_cast<uint16_t>(n < TANDREL_CUSTOM_MAX ? n : TANDREL_CUSTOM_MAX - 1);
    }
    out_record.bearer = bearerCode(in_pCall->bcTransferCap, in_pCall->bcTransferRate);
    out_record.l1_protocol = in_pCall->bcL1Prot;
    out_record.calling.screening = in_pCall->callingScreening;
    out_record.calling.presentation = in_pCall->callingPresentation;
    out_record.calling.type = in_pCall->callingTon;
    out_record.calling.plan = in_pCall->callingNpi;
    out_record.called.type = in_pCall->calledTon;
    out_record.called.plan = in_pCall->calledNpi;
    out_record.redirecting.screening = in_pCall->rdnisScreening;
    out_record.redirecting.presentation = in_pCall->rdnisPresentation;
    out_record.redirecting.type = in_pCall->rdnisTon;
    out_record.redirecting.plan = in_pCall->rdnisNpi;
    copyDigits(out_record.called, in_pCall->getCalledNumber(), in_pCall->getCalledNumberCnt());
    copyDigits(out_record.calling, in_pCall->getCallingNumber(), in_pCall->getCallingNumberCnt());
    copyDigits(out_record.redirecting, in_pCall->getRdnis(), in_pCall->getRdnisCnt());
    // The name is clamped to TANDREL_NAME bytes and copied without a terminator. getIeInfo reads
    // it back with strnlen bounded by the field.
    unsigned int uiName = in_pCall->getCallingNameCnt();
    if (uiName > TANDREL_NAME) uiName = TANDREL_NAME;
    std::memcpy(out_record.caller_name, in_pCall->getCallingName(), uiName);
}

void VgwHandler::buildShort(uint32_t in_uiEventId, KpridCall* in_pCall, t_tandrel_short& out_record) {
    std::memset(&out_record, 0, sizeof out_record);
    out_record.event_id = in_uiEventId;
    fillChannel(in_pCall, out_record.span, out_record.channel);
    // vgwId is truncated to 16 bits.
    out_record.setup_id = static_cast<uint16_t>(in_pCall->vgwId);
    switch (in_uiEventId) {
    case TANDREL_CALL_START_ACK:
        out_record.trunk_group = in_pCall->trunkGroup;
        out_record.flags = progressFlags(in_pCall);
        break;
    case TANDREL_CALL_START_NACK:
    case TANDREL_CALL_STOPPED:
        out_record.trunk_group = in_pCall->trunkGroup;
        out_record.cause = in_pCall->releaseCause;
        break;
    // NACK_ACK leaves trunk_group zero. ANSWERED, STOPPED_ACK and any other id take the default
    // branch and carry only the trunk group.
    case TANDREL_CALL_START_NACK_ACK:
        break;
    default:
        out_record.trunk_group = in_pCall->trunkGroup;
        break;
    }
}

// Uses the CALL_START layout, but only the header, setup id, trunk group and flags are set. The
// numbers, name and bearer stay zero.
void VgwHandler::buildProgress(KpridCall* in_pCall, t_tandrel_callstart& out_record) {
    std::memset(&out_record, 0, sizeof out_record);
    out_record.event_id = TANDREL_CALL_PROGRESS;
    fillChannel(in_pCall, out_record.span, out_record.channel);
    out_record.setup_id = static_cast<uint16_t>(in_pCall->vgwId);
    out_record.trunk_group = in_pCall->trunkGroup;
    out_record.flags = progressFlags(in_pCall);
}

void VgwHandler::buildDigitIn(KpridCall* in_pCall, char in_cDigit, t_tandrel_callstart& out_record) {
    std::memset(&out_record, 0, sizeof out_record);
    out_record.event_id = TANDREL_EVENT_DIGIT_IN;
    fillChannel(in_pCall, out_record.span, out_record.channel);
    out_record.trunk_group = in_pCall->trunkGroup;
    // The digit travels as a one-digit called-number block.
    out_record.called.count = 1;
    out_record.called.digits[0] = in_cDigit;
}

bool VgwHandler::send(t_tandrel_callstart& io_record) {
    // The sink takes precedence and receives the full record's bytes. Without a sink or a
    // TandrelHandler, the send returns false.
    if (m_sink) return m_sink(reinterpret_cast<const uint8_t*>(&io_record), sizeof io_record);
    return m_pTandrel != nullptr && m_pTandrel->transmit(&io_record);
}
bool VgwHandler::send(t_tandrel_short& io_record) {
    if (m_sink) return m_sink(reinterpret_cast<const uint8_t*>(&io_record), sizeof io_record);
    return m_pTandrel != nullptr && m_pTandrel->transmit(&io_record);
}

bool VgwHandler::sendCallStart(KpridCall* in_pCall) {
    t_tandrel_callstart r;
    buildCallStart(in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallStartAck(KpridCall* in_pCall) {
    t_tandrel_short r;
    buildShort(TANDREL_CALL_START_ACK, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallStartNack(KpridCall* in_pCall) {
    t_tandrel_short r;
    buildShort(TANDREL_CALL_START_NACK, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallStartNackAck(KpridCall* in_pCall) {
    t_tandrel_short r;
    buildShort(TANDREL_CALL_START_NACK_ACK, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallAnswered(KpridCall* in_pCall) {
    t_tandrel_short r;
    buildShort(TANDREL_CALL_ANSWERED, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallStopped(KpridCall* in_pCall) {
    // The missing B-channel is only logged, and the record is still built and sent.
    if (in_pCall->bChan == nullptr)
        PLOG(logTypeError, 0, "Sending call Stopped but no bChan!! (VGW-ID:%d TSOFT-ID:%d)\n",
             static_cast<int>(in_pCall->vgwId), static_cast<int>(in_pCall->tsoftId));
    t_tandrel_short r;
    buildShort(TANDREL_CALL_STOPPED, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendCallStoppedAck(KpridCall* in_pCall) {
    t_tandrel_short r;
    buildShort(TANDREL_CALL_STOPPED_ACK, in_pCall, r);
    return send(r);
}

bool VgwHandler::sendTandrelProgress(KpridCall* in_pCall) {
    t_tandrel_callstart r;
    buildProgress(in_pCall, r);
    return send(r);
}

bool VgwHandler::sendDigitIn(KpridCall* in_pCall, char in_cDigit) {
    t_tandrel_callstart r;
    buildDigitIn(in_pCall, in_cDigit, r);
    return send(r);
}

bool VgwHandler::getIeInfo(const t_tandrel_callstart* in_pRecord, KpridCall* io_pCall) {
    // With no App set, every type and plan is accepted.
    const bool bCalled = m_pApp == nullptr || m_pApp->appSupportsCalledPartyInfo;
    const bool bCalling = m_pApp == nullptr || m_pApp->appSupportsCallingPartyInfo;
    const bool bRdnis = m_pApp == nullptr || m_pApp->appSupportsRdnisInfo;

    // Digits are always copied, and the support flags gate only type and plan. A received 255
    // keeps the call's existing value.
    io_pCall->setCalledNumber(in_pRecord->called.digits, blockCount(in_pRecord->called));
    if (bCalled) {
        if (in_pRecord->called.type != 255) io_pCall->calledTon = in_pRecord->called.type;
        if (in_pRecord->called.plan != 255) io_pCall->calledNpi = in_pRecord->called.plan;
    }
    io_pCall->setCallingNumber(in_pRecord->calling.digits, blockCount(in_pRecord->calling));
    if (bCalling) {
        if (in_pRecord->calling.type != 255) io_pCall->callingTon = in_pRecord->calling.type;
        if (in_pRecord->calling.plan != 255) io_pCall->callingNpi = in_pRecord->calling.plan;
    }
    io_pCall->setRdnis(in_pRecord->redirecting.digits, blockCount(in_pRecord->redirecting));
    if (bRdnis) {
        if (in_pRecord->redirecting.type != 255) io_pCall->rdnisTon = in_pRecord->redirecting.type;
        if (in_pRecord->redirecting.plan != 255) io_pCall->rdnisNpi = in_pRecord->redirecting.plan;
    }
    // Only the calling block's screening and presentation are copied, unconditionally. The
    // redirecting block's screening and presentation are not read.
    io_pCall->callingScreening = in_pRecord->calling.screening;
    io_pCall->callingPresentation = in_pRecord->calling.presentation;
    io_pCall->setCallingName(in_pRecord->caller_name,
                             static_cast<int>(strnlen(in_pRecord->caller_name, sizeof in_pRecord->caller_name)));
    io_pCall->bcL1Prot = in_pRecord->l1_protocol;
    // Writes straight into the call's bearer fields, so an unlisted code sets ITC 0 and rate 16.
    bearerFromCode(in_pRecord->bearer, io_pCall->bcTransferCap, io_pCall->bcTransferRate);
    // Always returns true, since no step here can fail.
    return true;
}
