// The NI driver of a digital span.
#include "LldNiKorvani.h"

#include "LldHdlc.h"
#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/Assertion.h>
#include <telvaro/AceCleanup.h>

#include <cstring>
#include <iomanip>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNiKorvani")

namespace Telvaro {

// The interface type comes first from TsLink3Proxy. An NI_RESET command can replace it later.
LldNiKorvani::LldNiKorvani(unsigned short in_usInterface)
    : LldNi("LldNiKorvani", in_usInterface), ObjectWithLoggerImpl(*fileScopeLogger()), m_usInterface(in_usInterface),
      m_ucInterfaceType(0) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::LldNiKorvani");
    getLogger().addLoggingId("if=" + std::to_string(in_usInterface));
    // The CAS bits start at zero. MPH_CAS_READ_RQ copies this buffer back to the ME.
    std::memset(&m_casBits, 0, sizeof(m_casBits));
    m_ucInterfaceType.store(TsLink3Proxy::getInstance()->getInterfaceType(in_usInterface));
}

// Leaves the span's observers, so the board stops calling back into an object being destroyed.
LldNiKorvani::~LldNiKorvani() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::~LldNiKorvani");
    releaseSpan();
}

// Swapping under the lock empties m_pSpan, so a second call (stop, then the destructor) finds
// nothing to unregister. The board call itself runs outside the lock.
void LldNiKorvani::releaseSpan() {
    // The board must not call a driver that is going away: leave the span's
    // observers before letting the span go.
    TSHandle<KorvaniSpan> pSpan;
    {
        std::lock_guard<std::mutex> lock(m_spanMutex);
        pSpan.swap(m_pSpan);
    }
    if (!pSpan.isNull()) (void)pSpan->unregisterAlarmsObserver(this);
}

// Ignores both arguments and always succeeds, so LldFactoryNiT's configuring create never returns
// an empty handle for this driver.
bool LldNiKorvani::configure(const Pstn::InterfaceConfig&, const TSHandle<Pstn::CallControlConfig>&) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::configure");
    return true;
}

// Does nothing. The span is attached by setup, which runs through LldSetup or an NI_RESET command.
bool LldNiKorvani::start() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::start");
    return true;
}

bool LldNiKorvani::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::stop");
    releaseSpan();
    return true;
}

// Maps the interface to a span id, fetches the span and registers as its alarms observer. If the
// span is already up, it reports activation at once, so the ME hears about a span that came up
// before registration.
void LldNiKorvani::setup() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::setup");
    const unsigned int korvaniid = LldManager::getInstance()->getVgwKorvaniId(static_cast<unsigned char>(m_usInterface));
    TSHandle<KorvaniSpan> pSpan;
    KorvaniBoardManager& korvaniBoardManager = KorvaniBoardManager::getInstance();
    if (!korvaniBoardManager.getSpan(pSpan, korvaniid)) {
        ::Telvaro::Assertion(false, "korvaniBoardManager.getSpan(m_pSpan, korvaniid)", getLogger(), __FILE__, __LINE__);
        return;
    }
    if (pSpan.isNull()) {
        ::Telvaro::Assertion(false, "!m_pSpan.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    {
        // Stored before registering, so releaseSpan always finds the span it must unregister from.
        std::lock_guard<std::mutex> lock(m_spanMutex);
        m_pSpan = pSpan;
    }
    // A second NI_RESET finds the driver registered already: that is fine.
    if (!pSpan->registerAlarmsObserver(this)) {
        ::Telvaro::Assertion(false, "m_pSpan->registerAlarmsObserver( this )", getLogger(), __FILE__, __LINE__);
        return;
    }
    TELVARO_LOG_DEBUG(getLogger(), "Driver started and ready.");
    KorvaniSpan::Stats SpanStats;
    if (!pSpan->getStats(SpanStats)) {
        ::Telvaro::Assertion(false, "m_pSpan->getStats( SpanStats )", getLogger(), __FILE__, __LINE__);
    }
    // A span that is down reports nothing here. DeActivateLayer2 is sent only from an alarm
    // report.
    if (SpanStats.m_bSpanUp) ActivateLayer2();
}

// Sends the ME primitive on channel 0 of this interface. For CAS T1 or E1 interfaces it also sends
// the layer-2 primitive to the same interface's HDLC driver, or stops quietly if there is none.
void LldNiKorvani::reportLayer1(unsigned char in_ucMePrim, unsigned char in_ucL2Prim, const char* in_szMeText,
                                const char* in_szL2Text) {
    TELVARO_LOG_DEBUG(getLogger(), in_szMeText);
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = makeChannelId(static_cast<unsigned char>(m_usInterface), 0);
    cmd.prim = in_ucMePrim;
    cmd.status = LLD_STATUS_SENT;
    toMeCmd(cmd);
    // Read atomically, because NI_RESET may change the type on a kit thread while a board thread
    // reports alarms.
    const unsigned char ucType = m_ucInterfaceType.load();
    if (ucType == INTERFACE_TYPE_CAS_T1 || ucType == INTERFACE_TYPE_CAS_E1) {
        LldLoaderHdlc::LldPtr pHdlc =
            LldManager::getInstance()->getLldLoaderHdlc()->getLld(static_cast<unsigned char>(m_usInterface));
        if (pHdlc.isNull()) return;
        TELVARO_LOG_DEBUG(getLogger(), in_szL2Text);
        lld_l2_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.chantype = makeChannelId(static_cast<unsigned char>(m_usInterface), 0);
        msg.prim = in_ucL2Prim;
        pHdlc->toL2Msg(msg);
    }
}

void LldNiKorvani::ActivateLayer2() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::ActivateLayer2");
    reportLayer1(MPH_AI, PH_AI, "LLD->ME MPH_AI", "LLD->ME PH_AI (for CAS management)");
}

void LldNiKorvani::DeActivateLayer2() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::DeActivateLayer2");
    reportLayer1(MPH_DI, PH_DI, "LLD->ME MPH_DI", "LLD->ME PH_DI (for CAS management)");
}

// Called by the span on a board thread. Span up gives MPH_AI/PH_AI and span down gives
// MPH_DI/PH_DI. The call always returns true.
bool LldNiKorvani::onReceivedAlarms(const KorvaniSpan::Stats& in_stats) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::onReceivedAlarms");
    if (in_stats.m_bSpanUp) ActivateLayer2();
    else DeActivateLayer2();
    return true;
}

void LldNiKorvani::toMeCmd(me_lld_cmds& inout_cmd) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::toMeCmd");
    // Alarm reports come from a board thread: enter the kit under its lock.
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
    (void)lld_meservice(&inout_cmd);
}

// The reply is written into the same command. Status starts as done, and only an unknown primitive
// turns it into a bad command.
void LldNiKorvani::fromMeCmd(me_lld_cmds& inout_cmd) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvani::fromMeCmd");
    inout_cmd.status = LLD_STATUS_DONE;
    switch (inout_cmd.prim) {
    case REQRAND:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD REQRAND");
        inout_cmd.u.raw[0] = 0;
        inout_cmd.u.raw[1] = 1;
        break;
    case PH_AR:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD PH_AR");
        break;
    case U_AI_TIMEOUT:
        TELVARO_LOG_INFO(getLogger(), "ME->LLD U_AI_TIMEOUT waiting for AI");
        break;
    case GET_I430_ST:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD GET_I430_ST - Unused command");
        break;
    case ENABLE_CH:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD ENABLE_CH - Unused command");
        break;
    // raw[1] carries the interface type. It is stored before setup, so any activation reported
    // during setup uses the new type.
    case NI_RESET:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD NI_RESET");
        m_ucInterfaceType.store(inout_cmd.u.raw[1]);
        setup();
        break;
    case NI_RESET_STATUS:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD NI_RESET_STATUS");
        // The reply to the reset-status query goes in raw[0].
        inout_cmd.u.raw[0] = 1;
        break;
    case NI_PH_AR:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD NI_PH_AR");
        break;
    case I430_PERSIST_DEACT:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD I430_PERSIST_DEACT - Unused command");
        break;
    case NI_LINE_READY:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD NI_LINE_READY - Unused command");
        break;
    case NI_LINE_NOT_READY:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD NI_LINE_NOT_READY - Unused command");
        break;
    // Logs four bytes from offset 2 and byte 0 of the CAS bits. The whole structure is copied only
    // when the caller supplied a buffer.
    case MPH_CAS_READ_RQ: {
        uint32_t uiBits = 0;
        // Copied into a local, because the bytes at offset 2 need not be aligned for a 32-bit
        // read.
        std::memcpy(&uiBits, reinterpret_cast<const unsigned char*>(&m_casBits) + 2, sizeof(uiBits));
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD MPH_CAS_READ_RQ" << std::hex << m_usInterface << " " << uiBits << " "
                                                                 << int(reinterpret_cast<const unsigned char*>(&m_casBits)[0]));
        if (inout_cmd.u.cas_bits != nullptr) std::memcpy(inout_cmd.u.cas_bits, &m_casBits, sizeof(m_casBits));
        break;
    }
    case MPH_CAS_WRITE_RQ:
        TELVARO_LOG_DEBUG(getLogger(), "ME->LLD MPH_CAS_WRITE_RQ" << std::hex << m_usInterface);
        break;
    default:
        TELVARO_LOG_WARN(getLogger(), "ME->LLD Unknown " << int(inout_cmd.prim) << " - Bad command");
        inout_cmd.status = LLD_STATUS_BAD_COMMAND;
        break;
    }
}

} // namespace Telvaro
