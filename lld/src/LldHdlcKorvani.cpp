// The HDLC driver of a digital span's D-channel.
#include "LldHdlcKorvani.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>

#include <isdnkit/zkit_port.h>

#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldHdlcKorvani")

namespace Telvaro {

namespace {
// Frames longer than this cannot be described by the kit's 16-bit lengths.
const unsigned long MAX_RECORD_LENGTH = 0xFFFF;
} // namespace

// Each log line is tagged with the interface number. A new driver is neither set up nor in service
// until setup reads the span's state.
LldHdlcKorvani::LldHdlcKorvani(unsigned char in_ucInterface, unsigned char in_ucChannel)
    : LldHdlc("LldHdlcKorvani", in_ucInterface, in_ucChannel), ObjectWithLoggerImpl(*fileScopeLogger()),
      m_bSpanInService(false), m_bSetupDone(false) {
    getLogger().addLoggingId("if=" + std::to_string(in_ucInterface));
}

// Setup registered this object with the D-channel and the span, so a driver still set up is torn
// down here first.
LldHdlcKorvani::~LldHdlcKorvani() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::~LldHdlcKorvani");
    // A driver going away must not stay registered with the board.
    if (m_bSetupDone.load()) teardown();
}

// This accepts any configuration and changes nothing.
bool LldHdlcKorvani::configure(const Pstn::InterfaceConfig&, const TSHandle<Pstn::CallControlConfig>&) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::configure");
    return true;
}

// Both handles are copied under one lock, so callers always see a span and D-channel stored
// together by start or cleared together by stop.
void LldHdlcKorvani::getHandles(TSHandle<KorvaniSpan>& out_hSpan, TSHandle<KorvaniDChannel>& out_hDChannel) {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    out_hSpan = m_pSpan;
    out_hDChannel = m_pDChannel;
}

// The span id comes from LldManager for this interface. Handles are stored only after both the
// span and its D-channel have been obtained, so a failure leaves the earlier handles in place.
// Observers are registered later, by setup.
bool LldHdlcKorvani::start() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::start");
    getLogger().refreshCachedLogLevel();
    const unsigned int uiSpanId = LldManager::getInstance()->getVgwKorvaniId(m_ucInterface);
    TSHandle<KorvaniSpan> pSpan;
    if (!KorvaniBoardManager::getInstance().getSpan(pSpan, uiSpanId)) {
        TELVARO_LOG_ERROR(getLogger(), "Can't retrieve span " << uiSpanId << ".");
        return false;
    }
    if (pSpan.isNull()) {
        ::Telvaro::Assertion(false, "!m_pSpan.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    TSHandle<KorvaniDChannel> pDChannel;
    if (!pSpan->getDChannel(pDChannel)) {
        ::Telvaro::Assertion(false, "m_pSpan->getDChannel( m_pDChannel )", getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (pDChannel.isNull()) {
        ::Telvaro::Assertion(false, "!m_pDChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_handleMutex);
        m_pSpan = pSpan;
        m_pDChannel = pDChannel;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Driver started and ready.");
    return true;
}

// Teardown runs before the handles are cleared, because it needs them to unregister.
bool LldHdlcKorvani::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::stop");
    if (m_bSetupDone.load()) teardown();
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_pSpan = nullptr;
    m_pDChannel = nullptr;
    return true;
}

// This registers for received frames and span alarms, then takes the initial in-service state from
// the span's stats. m_bSetupDone is set only after both registrations succeed.
void LldHdlcKorvani::setup() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::setup");
    TSHandle<KorvaniSpan> pSpan;
    TSHandle<KorvaniDChannel> pDChannel;
    getHandles(pSpan, pDChannel);
    if (pDChannel.isNull() || pSpan.isNull()) {
        ::Telvaro::Assertion(false, "!m_pDChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    if (!pDChannel->registerReceiveDataObserver(this)) {
        TELVARO_LOG_ERROR(getLogger(), "Setup FAILED - Can't register Receive Data Observer");
        return;
    }
    if (!pSpan->registerAlarmsObserver(this)) {
        TELVARO_LOG_ERROR(getLogger(), "Setup FAILED - Can't register Alarms Observer");
        return;
    }
    KorvaniSpan::Stats SpanStats;
    if (!pSpan->getStats(SpanStats)) {
        ::Telvaro::Assertion(false, "m_pSpan->getStats( SpanStats )", getLogger(), __FILE__, __LINE__);
    }
    // This can only set the in-service flag. If the span is down, the flag keeps its earlier value
    // until an alarm report arrives.
    if (SpanStats.m_bSpanUp) m_bSpanInService.store(true);
    TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::setup" << " : " << "Setup complete");
    m_bSetupDone.store(true);
}

// Unregistration failures are only logged. m_bSetupDone is cleared anyway, so stop and the
// destructor do not try again.
void LldHdlcKorvani::teardown() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::teardown");
    TSHandle<KorvaniSpan> pSpan;
    TSHandle<KorvaniDChannel> pDChannel;
    getHandles(pSpan, pDChannel);
    if (pDChannel.isNull() || pSpan.isNull()) {
        ::Telvaro::Assertion(false, "!m_pDChannel.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    if (!pDChannel->unregisterReceiveDataObserver(this)) {
        TELVARO_LOG_ERROR(getLogger(), "Teardown FAILED - Can't Unregister receive data handler");
    }
    if (!pSpan->unregisterAlarmsObserver(this)) {
        TELVARO_LOG_ERROR(getLogger(), "Teardown FAILED - Can't Unregister receive alarms handler");
    }
    m_bSetupDone.store(false);
    TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::teardown" << " : " << "Teardown complete");
}

int LldHdlcKorvani::getServiceType() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::getServiceType");
    ::Telvaro::Assertion(false, "Not implemented : LldHdlcKorvani::getServiceType", getLogger(), __FILE__, __LINE__);
    return 0;
}

// A frame must fit the kit's 16-bit length. For example, 70000 octets is dropped, and so is an
// empty or null frame. Accepted data is copied into a kit buffer, handed to layer 2 as PH_DA_IN
// with that buffer's reference, and logged as received (true) when a D-channel logger is set.
bool LldHdlcKorvani::onReceivedData(const unsigned char* in_pData, unsigned long in_ulLength) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::onReceivedData");
    if (in_pData == nullptr || in_ulLength == 0 || in_ulLength > MAX_RECORD_LENGTH) {
        // Nothing for layer 2 in an empty frame, and the kit's records
        // cannot describe a longer one.
        TELVARO_LOG_ERROR(getLogger(), "Frame of " << in_ulLength << " octets dropped");
        return false;
    }
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    const bool bGot = TsLink3Proxy::getInstance()->getBuf(m_ucInterface, m_ucChannel,
                                                          static_cast<unsigned short>(in_ulLength), &pBuf, &usRef);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "onReceivedData use bufref:0x" << std::hex << (bGot ? usRef : 0));
    if (!bGot || pBuf == nullptr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unable to get free buffer from TsLink3");
        ::Telvaro::Assertion(false, "false", *fileScopeLogger(), __FILE__, __LINE__);
        // If a reference was granted but without a buffer, it is freed rather than kept.
        if (bGot) (void)TsLink3Proxy::getInstance()->freeBuf(usRef);
        return false;
    }
    std::memcpy(pBuf, in_pData, in_ulLength);
    LldManager::DChannelLogger pfnLogger = LldManager::getInstance()->getDChannelLogger();
    if (pfnLogger != nullptr) pfnLogger(m_usChannelId, true, pBuf, static_cast<int>(in_ulLength));
    lld_l2_msg msg;
    // Zeroing leaves every field not set below at zero for the kit.
    std::memset(&msg, 0, sizeof(msg));
    msg.chantype = m_usChannelId;
    msg.prim = PH_DA_IN;
    msg.data = pBuf;
    msg.len = static_cast<unsigned short>(in_ulLength);
    msg.refnum = usRef;
    toL2Msg(msg);
    return true;
}

// A frame is written only when both checks pass: the last alarm report says in service, and the
// span reports itself up now.
void LldHdlcKorvani::fromL2Cmd(l2_lld_cmds& inout_cmd) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::fromL2Cmd");
    switch (inout_cmd.prim) {
    case PH_DA_RQ: {
        TELVARO_LOG_DEBUG(getLogger(), "L2->LLD PH_DA_RQ");
        TSHandle<KorvaniSpan> pSpan;
        TSHandle<KorvaniDChannel> pDChannel;
        getHandles(pSpan, pDChannel);
        // The span's own state as well as the last alarm report: the span
        // driver may already have taken layer 1 down on an alarm whose
        // report has not reached this driver yet, and nothing goes out on
        // a span in alarm.
        KorvaniSpan::Stats spanStats;
        const bool bSpanUp = !pSpan.isNull() && pSpan->getStats(spanStats) && spanStats.m_bSpanUp;
        if (m_bSpanInService.load() && bSpanUp && !pDChannel.isNull()) {
            if (checkbuf(inout_cmd.ph_prim.ph_da_in.refnum) != 0) {
                ::Telvaro::Assertion(false, "0 == checkbuf( inout_Cmd.ph_prim.ph_da_in.refnum )", getLogger(), __FILE__,
                          __LINE__);
            }
            const unsigned char* pData = inout_cmd.ph_prim.ph_da_in.data;
            const unsigned short usLen = inout_cmd.ph_prim.ph_da_in.len;
            // Frames without data are never written, so the D-channel only sees frames of at least
            // one octet. The D-channel logger gets false here for transmitted frames.
            if (pData == nullptr || usLen == 0) {
                TELVARO_LOG_ERROR(getLogger(), "L2->LLD PH_DA_RQ without a frame dropped");
            } else {
                LldManager::DChannelLogger pfnLogger = LldManager::getInstance()->getDChannelLogger();
                if (pfnLogger != nullptr) pfnLogger(m_usChannelId, false, pData, usLen);
                (void)pDChannel->write(pData, usLen, true);
            }
        }
        // The kit buffer is freed whenever layer 2 asks for it, whether or not the frame was
        // written.
        if (inout_cmd.free_after_send != 0) (void)freebuf(inout_cmd.ph_prim.ph_da_in.refnum, m_usChannelId);
        break;
    }
    // Frames are written at once and nothing is queued, so there is nothing to retransmit.
    case PH_RE_XMIT_RQ:
        TELVARO_LOG_DEBUG(getLogger(), "L2->LLD PH_DA_RQ");
        TELVARO_LOG_DEBUG(getLogger(), "Do nothing for re_xmit -- nothing queued");
        break;
    // Any other primitive is marked as a bad command in the caller's record.
    default:
        TELVARO_LOG_WARN(getLogger(), "ME->LLD Unknown : " << int(inout_cmd.prim) << " - Bad command");
        inout_cmd.status = LLD_STATUS_BAD_COMMAND;
        break;
    }
}

// If layer 2 does not take a PH_DA_IN message, the buffer onReceivedData obtained would have no
// owner, so it is freed here. Messages of other types carry no buffer.
void LldHdlcKorvani::toL2Msg(lld_l2_msg& inout_msg) {
    TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::toL2Msg" << " : " << "L2->LLD PH_DA_IN");
    if (!TsLink3Proxy::getInstance()->sendHdlcL2Msg(m_ucInterface, m_ucChannel, inout_msg)) {
        TELVARO_LOG_ERROR(getLogger(), "Sending message to Layer2 failed");
        // Nobody took the frame: its buffer comes back here.
        if (inout_msg.prim == PH_DA_IN && inout_msg.data != nullptr) {
            (void)TsLink3Proxy::getInstance()->freeBuf(inout_msg.refnum);
        }
    }
}

// Records for the ME go through lld_meservice under the kit's recursive mutex, so a thread that
// already holds it can enter again.
void LldHdlcKorvani::toMeCmd(me_lld_cmds& inout_cmd) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::toMeCmd");
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
    (void)lld_meservice(&inout_cmd);
}

// Every command is answered as done unless it is unknown, including the channel commands that are
// only logged.
void LldHdlcKorvani::fromMeCmd(me_lld_cmds& inout_cmd) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::fromMeCmd");
    inout_cmd.status = LLD_STATUS_DONE;
    switch (inout_cmd.prim) {
    case LINE_STAT: {
        TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::fromMeCmd" << " : " << "ME->LLD LINE_STAT");
        // Line status is acted on only for channel 0 of an interface. For example, chantype 0x0200
        // passes, while 0x0201 is ignored but still answered as done.
        if ((inout_cmd.chantype & 0xFF) != 0) break;
        lld_l2_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.chantype = inout_cmd.chantype;
        // Only LINE_STAT_DEACTIVATED maps to PH_DI. Every other line status is passed to layer 2
        // as PH_AI.
        if (inout_cmd.u.raw[0] == LINE_STAT_DEACTIVATED) {
            TELVARO_LOG_DEBUG(getLogger(), "LLD->ME PH_DI");
            msg.prim = PH_DI;
        } else {
            TELVARO_LOG_DEBUG(getLogger(), "LLD->ME PH_AI");
            msg.prim = PH_AI;
        }
        toL2Msg(msg);
        break;
    }
    case ASSIGN_CH:
        TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::fromMeCmd" << " : " << "ME->LLD ASSIGN_CH - Unused command");
        break;
    case RELEASE_CH:
        TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::fromMeCmd" << " : " << "ME->LLD RELEASE_CH - Unused command");
        break;
    case ENABLE_CH:
        TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::fromMeCmd" << " : " << "ME->LLD ENABLE_CH - Unused command");
        break;
    case DISABLE_CH:
        TELVARO_LOG_DEBUG(getLogger(), "LldHdlcKorvani::fromMeCmd" << " : " << "ME->LLD DISABLE_CH - Unused command");
        break;
    default:
        TELVARO_LOG_WARN(getLogger(), "ME->LLD Unknown " << int(inout_cmd.prim) << " - Bad command");
        inout_cmd.status = LLD_STATUS_BAD_COMMAND;
        break;
    }
}

// This is the alarm observer registered in setup. The stored flag gates transmission in fromL2Cmd.
bool LldHdlcKorvani::onReceivedAlarms(const KorvaniSpan::Stats& in_stats) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldHdlcKorvani::onReceivedAlarms");
    m_bSpanInService.store(in_stats.m_bSpanUp);
    return true;
}

} // namespace Telvaro
