// The analog line driver base.
#include "LldNiKorvaniAnalog.h"

#include "LldManager.h"
#include "TsLink3Proxy.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>

#include <isdnkit/zkit_port.h>

#include <cstring>
#include <iomanip>

// Every log call in this file without an explicit logger, and the kit-facing code below through
// getLogger(), writes under this category.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.LldNiKorvaniAnalog")

namespace Telvaro {

// Prints the four bits as one hex digit from abcdValue, then switches the stream back to decimal
// so later integers on the same stream are unaffected; a=1, b=0, c=1, d=0 prints "dcba = 0x5".
std::ostream& operator<<(std::ostream& out, const cas_abcd_bits& in_bits) {
    return out << "dcba = 0x" << std::hex << abcdValue(in_bits) << std::dec << "\n";
}

// Only the lowest bit of each field counts, with d in bit 3 down to a in bit 0; a=1, b=1, c=0, d=0
// gives 0x3.
unsigned int abcdValue(const cas_abcd_bits& in_bits) {
    return static_cast<unsigned int>(((in_bits.d & 1) << 3) | ((in_bits.c & 1) << 2) | ((in_bits.b & 1) << 1) |
                                     (in_bits.a & 1));
}

// Stores the values as given without masking; abcdValue keeps only bit 0 of each when the pattern
// is read.
cas_abcd_bits makeAbcd(unsigned in_uiA, unsigned in_uiB, unsigned in_uiC, unsigned in_uiD) {
    cas_abcd_bits bits;
    bits.a = in_uiA;
    bits.b = in_uiB;
    bits.c = in_uiC;
    bits.d = in_uiD;
    return bits;
}

// The interface type is looked up by the low byte of the interface id (0x0103 looks up 3) and can
// later be replaced by NI_RESET. Both bit patterns start at zero, and the caller id reads
// "unknown-ani" until a state sets one.
LldNiKorvaniAnalog::LldNiKorvaniAnalog(unsigned short in_usInterfaceId, const Logger& in_logger)
    : LldNi("LldNiKorvaniAnalog", in_usInterfaceId),
      ObjectWithLogger<CallLogger>(CallLogger(in_logger.getName())),
      AnalogLineMachine(CallLogger(in_logger.getName())),
      m_pMediaEptProcessor(nullptr),
      m_eLineState(KorvaniAnalogBChannel::LINE_DISCONNECTED),
      m_boardChannel(),
      m_bLineDisconnected(false),
      m_bOutOfServiceRequested(false),
      m_receivedBits(makeAbcd(0, 0)),
      m_lastSentBits(makeAbcd(0, 0)),
      m_bNewOutBits(false),
      m_outBitsQ("Zuredidu AnalogLldNi->CAS event queue"),
      m_usInterfaceId(in_usInterfaceId),
      m_ucInterfaceType(TsLink3Proxy::getInstance()->getInterfaceType(in_usInterfaceId & 0xFF)),
      m_strChannelName(),
      m_strCallerId("unknown-ani"),
      m_strCallerIdForStack() {
    using namespace LldNiKorvaniAnalogState;
    // Only these four states are registered here, FINAL as the machine's final state; the other
    // state names the common states switch to are not added in this constructor.
    addState("DISCONNECTED", StatePtr(new DisconnectedChannelState(*this)));
    addState("ALARMED", StatePtr(new AlarmedChannelState(*this)));
    addState("OUT_OF_SERVICE", StatePtr(new OOSChannelState(*this)));
    addState("FINAL", StatePtr(new FinalChannelState(*this)), FINAL_STATE);
    // LldManager schedules the timers and this object receives them, so a timeout comes back
    // through processTimeout as an ordinary event.
    initialize(LimitedObjPtr<TimerScheduler>(LldManager::getInstance()), LimitedObjPtr<TimeoutProcessor>(this));
}

// The driver owns the media endpoint processor and deletes it with itself.
LldNiKorvaniAnalog::~LldNiKorvaniAnalog() {
    delete m_pMediaEptProcessor;
    m_pMediaEptProcessor = nullptr;
}

// Both arguments are ignored. Events queued before configuration are dequeued and dropped, so none
// of them runs once the machine starts over in its initial state.
bool LldNiKorvaniAnalog::configure(const Pstn::InterfaceConfig&, const TSHandle<Pstn::CallControlConfig>&) {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniAnalog::configure");
    while (!dequeueEvent().isNull()) {
    }
    return goToInitialState(PSTNEventImpl(PSTNEvent::eDEFAULT));
}

// Routes every event, including timeouts, into the queued state machine.
bool LldNiKorvaniAnalog::processEvent(const PSTNEvent& in_event) { return AnalogLineMachine::processEvent(in_event); }

bool LldNiKorvaniAnalog::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    // Wrapping the timeout as an event lets the current state handle it on the same path as any
    // other event.
    return processEvent(PSTNTimeoutEvent(in_now, in_pData));
}

// The packed value of the received pattern; with a=1 and b=1 it returns 3.
unsigned int LldNiKorvaniAnalog::getReceivedABCDBits() const { return abcdValue(getReceivedBits()); }

void LldNiKorvaniAnalog::setup() { TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniAnalog::setup"); }

// start and stop only trace; both always report success.
bool LldNiKorvaniAnalog::start() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniAnalog::start");
    return true;
}

bool LldNiKorvaniAnalog::stop() {
    TELVARO_TRACE_SCOPE(getLogger(), "LldNiKorvaniAnalog::stop");
    return true;
}

// The channel's text form is rebuilt on each call; the states put it into every log line.
void LldNiKorvaniAnalog::setBoardChannel(const KorvaniBoardManager::Channel& in_channel) {
    m_boardChannel = in_channel;
    m_strChannelName.clear();
    m_boardChannel.toString(m_strChannelName);
}

void LldNiKorvaniAnalog::setCallerId(const std::string& in_strCallerId) {
    // The same mutex guards the copy handed to the kit in fromMeCmd, so a new caller id never
    // overlaps that copy.
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    m_strCallerId = in_strCallerId;
}

std::string LldNiKorvaniAnalog::getCallerId() const {
    std::lock_guard<std::mutex> lock(m_callerIdMutex);
    return m_strCallerId;
}

cas_abcd_bits LldNiKorvaniAnalog::getLastSentBits() const {
    // Both patterns are returned as copies taken under m_bitsMutex, so a reader never sees a
    // pattern half written by another thread.
    std::lock_guard<std::mutex> lock(m_bitsMutex);
    return m_lastSentBits;
}

cas_abcd_bits LldNiKorvaniAnalog::getReceivedBits() const {
    std::lock_guard<std::mutex> lock(m_bitsMutex);
    return m_receivedBits;
}

// Answers in place in io_cmd: status stays 0 for every listed primitive and becomes 1 only for an
// unknown one.
void LldNiKorvaniAnalog::fromMeCmd(me_lld_cmds& io_cmd) {
    io_cmd.status = 0;
    const CallLogger& logger = getLogger();
    switch (io_cmd.prim) {
    case REQRAND:
        TELVARO_LOG_DEBUG(logger, "ME->LLD REQRAND");
        // The REQRAND answer is always raw[0]=0, raw[1]=1.
        io_cmd.u.raw[0] = 0;
        io_cmd.u.raw[1] = 1;
        break;
    case PH_AR: TELVARO_LOG_DEBUG(logger, "ME->LLD PH_AR"); break;
    case U_AI_TIMEOUT: TELVARO_LOG_INFO(logger, "ME->LLD U_AI_TIMEOUT waiting for AI"); break;
    case GET_I430_ST: TELVARO_LOG_DEBUG(logger, "ME->LLD GET_I430_ST - Unused command"); break;
    case ENABLE_CH: TELVARO_LOG_DEBUG(logger, "ME->LLD ENABLE_CH - Unused command"); break;
    case NI_RESET:
        TELVARO_LOG_DEBUG(logger, "ME->LLD NI_RESET");
        // The type sent with the reset replaces the one looked up at construction; signalLayer2
        // decides from it whether a layer-2 primitive is also sent.
        m_ucInterfaceType.store(io_cmd.u.raw[1]);
        break;
    case NI_RESET_STATUS:
        TELVARO_LOG_DEBUG(logger, "ME->LLD NI_RESET_STATUS");
        // The reset is reported as done at once.
        io_cmd.u.raw[0] = 1;
        break;
    case NI_PH_AR: TELVARO_LOG_DEBUG(logger, "ME->LLD NI_PH_AR"); break;
    case I430_PERSIST_DEACT: TELVARO_LOG_DEBUG(logger, "ME->LLD I430_PERSIST_DEACT - Unused command"); break;
    case NI_LINE_READY: TELVARO_LOG_DEBUG(logger, "ME->LLD NI_LINE_READY - Unused command"); break;
    case NI_LINE_NOT_READY: TELVARO_LOG_DEBUG(logger, "ME->LLD NI_LINE_NOT_READY - Unused command"); break;
    // Reading and writing of ABCD bits is left to the concrete line driver.
    case MPH_CAS_READ_RQ: transmitABCDBitsToLayer3(&io_cmd); break;
    case MPH_CAS_WRITE_RQ: receiveABCDBitsFromLayer3(&io_cmd); break;
    case MPH_CAS_ANALOG_CALLER_ID_RQ: {
        // The kit gets the address of a copy that nothing but the next
        // caller-id request changes, so the states may set a new caller id
        // while the kit is still reading this one.
        std::lock_guard<std::mutex> lock(m_callerIdMutex);
        m_strCallerIdForStack = m_strCallerId;
        // The length field is an unsigned short, so a longer text is cut short in length only:
        // 70000 characters report 65535.
        io_cmd.u.analog.caller_id_len = static_cast<unsigned short>(
            m_strCallerIdForStack.size() > 0xFFFF ? 0xFFFF : m_strCallerIdForStack.size());
        // On an empty caller id this is the address of the string's terminating NUL and the length
        // is 0.
        io_cmd.u.analog.caller_id = &m_strCallerIdForStack[0];
        break;
    }
    case MPH_CAS_ANALOG_XMT_TONE_RQ:
        TELVARO_LOG_DEBUG(logger, "ME->LLD MPH_CAS_ANALOG_XMT_TONE_RQ Dialing tone " << io_cmd.u.analog.tone);
        break;
    case MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ: {
        std::string strDigits;
        // The digits are copied by length, not up to a NUL; a null pointer or zero length passes
        // an empty string.
        if (io_cmd.u.analog.digits != nullptr && io_cmd.u.analog.digits_len > 0)
            strDigits.assign(io_cmd.u.analog.digits, io_cmd.u.analog.digits_len);
        dialDigits(strDigits.c_str());
        // The pointer and length are zeroed once the digits are handled.
        io_cmd.u.analog.digits = nullptr;
        io_cmd.u.analog.digits_len = 0;
        break;
    }
    case MPH_CAS_ANALOG_ACK_RQ: sendAckEvent(); break;
    case MPH_CAS_ANALOG_CALLSTART_RQ: {
        std::string strCallId("unassigned-call-id");
        // Without a pointer or length the call runs under "unassigned-call-id".
        if (io_cmd.u.analog.callstart_len > 0 && io_cmd.u.analog.callstart != nullptr) {
            strCallId.assign(io_cmd.u.analog.callstart, io_cmd.u.analog.callstart_len);
            // A call id handed over with its terminating NUL keeps no NUL.
            const std::string::size_type pos = strCallId.find('\0');
            // For example, "abc" with its NUL sent as 4 bytes becomes "abc".
            if (pos != std::string::npos) strCallId.resize(pos);
        }
        callStart(strCallId.c_str());
        io_cmd.u.analog.callstart = nullptr;
        io_cmd.u.analog.callstart_len = 0;
        break;
    }
    // An out-of-service request passes true, an in-service request false.
    case MPH_CAS_ANALOG_OOS_RQ: setChannelState(true); break;
    case MPH_CAS_ANALOG_INS_R: setChannelState(false); break;
    default:
        TELVARO_LOG_WARN(logger, "ME->LLD Unknown " << static_cast<unsigned>(io_cmd.prim) << " - Bad command");
        io_cmd.status = 1;
        break;
    }
}

// The kit's result is ignored.
void LldNiKorvaniAnalog::toMeCmd(me_lld_cmds& io_cmd) { (void)lld_meservice(&io_cmd); }

void LldNiKorvaniAnalog::toL2Msg(lld_l2_msg& io_msg) {
    TELVARO_LOG_DEBUG(getLogger(), "L2->LLD PH_DA_IN");
    (void)lld_l2_snd(&io_msg);
}

void LldNiKorvaniAnalog::ActivateLayer2() {
    // Activation sends MPH_AI to ME, then PH_AI to layer 2 only on CAS interfaces.
    signalLayer2(MPH_AI, "LLD->ME MPH_AI", PH_AI, "LLD->ME PH_AI (for CAS management)");
}

void LldNiKorvaniAnalog::DeactivateLayer2() {
    // Deactivation mirrors activation with MPH_DI and PH_DI.
    signalLayer2(MPH_DI, "LLD->ME MPH_DI", PH_DI, "LLD->L2 PH_DI (for CAS management)");
}

void LldNiKorvaniAnalog::signalLayer2(unsigned char in_ucMePrim, const char* in_szMeLog, unsigned char in_ucL2Prim,
                                      const char* in_szL2Log) {
    me_lld_cmds cmd;
    // Zeroing the whole command leaves no leftover bytes in the fields not set below.
    std::memset(&cmd, 0, sizeof(cmd));
    // Channel 0 of the interface whose number is the id's low byte.
    cmd.chantype = makeChannelId(static_cast<unsigned char>(m_usInterfaceId & 0xFF), 0);
    cmd.prim = in_ucMePrim;
    cmd.status = 255;
    TELVARO_LOG_DEBUG(getLogger(), in_szMeLog);
    toMeCmd(cmd);
    const unsigned char ucType = m_ucInterfaceType.load();
    // Only CAS T1 and E1 interface types also get the layer-2 primitive, the type being current at
    // the time of the call.
    if (ucType == INTERFACE_TYPE_CAS_T1 || ucType == INTERFACE_TYPE_CAS_E1) {
        lld_l2_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.chantype = cmd.chantype;
        msg.prim = in_ucL2Prim;
        TELVARO_LOG_DEBUG(getLogger(), in_szL2Log);
        toL2Msg(msg);
    }
}

bool LldNiKorvaniAnalog::onNewLineState(KorvaniAnalogBChannel::LineState in_eNewLineState) {
    KorvaniAnalogBChannel::LineState eOld = m_eLineState.load();
    // Compare-exchange makes the change once even when two threads report at the same time; a
    // report of the current state, or one that loses the race, is asserted and refused with false.
    if (eOld == in_eNewLineState || !m_eLineState.compare_exchange_strong(eOld, in_eNewLineState)) {
        Assertion(false, "m_eLineState != in_eNewLineState", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // The concrete driver hears of the change before any layer-2 activation; only LINE_CONNECTED
    // activates here, and no state deactivates.
    onNewLineStateReported(in_eNewLineState);
    if (in_eNewLineState == KorvaniAnalogBChannel::LINE_CONNECTED) ActivateLayer2();
    return true;
}

} // namespace Telvaro
