// The kit's CAS engine for loop-start FXO lines.
#include <isdnkit/CasFxoLine.h>

#include <cstring>

namespace isdnkit {

// m_uiLast starts at 2, which is a0 b1 with c and d clear under poll's d c b a encoding. A first
// read of that pattern therefore counts as no change and raises no signal.
CasFxoLine::CasFxoLine(unsigned char in_ucIfc, DriverEntry in_driver, Listener& in_listener)
    : m_ucIfc(in_ucIfc), m_driver(std::move(in_driver)), m_listener(in_listener), m_eState(IDLE), m_uiLast(2),
      m_uiStep(0) {}

const char* CasFxoLine::stateName(State in_e) {
    static const char* const s_names[] = {"IDLE", "INCOMING", "OFFERED", "CONNECTED", "RELEASING", "OUT_REQUESTED",
                                          "OUT_STARTED", "OUT_DIALING", "OUT_DIALED", "OUT_CONNECTING", "OUT_FAILED"};
    // Any value outside IDLE..OUT_FAILED maps to "?" instead of indexing past the eleven names.
    return in_e >= IDLE && in_e <= OUT_FAILED ? s_names[in_e] : "?";
}

unsigned CasFxoLine::poll() {
    cas_abcd_bits bits;
    std::memset(&bits, 0, sizeof(bits));
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // The interface goes in the high byte and channel 1 in the low byte; the same chantype is used
    // by every request this engine sends.
    cmd.chantype = static_cast<unsigned short>(m_ucIfc << 8 | 1);
    cmd.prim = MPH_CAS_READ_RQ;
    cmd.u.cas_bits = &bits;
    m_driver(cmd);
    // A failed read neither updates m_uiLast nor signals, and the caller gets the previous pattern
    // back.
    if (cmd.status != 0) return m_uiLast;
    // Example: a=1, b=1, c=0, d=1 gives 8|0|2|1 = 11.
    const unsigned uiValue = static_cast<unsigned>(((bits.d & 1) << 3) | ((bits.c & 1) << 2) | ((bits.b & 1) << 1) |
                                                   (bits.a & 1));
    // A read repeats the last pattern until the line queues a new one: only
    // a change is a signal.
    if (uiValue != m_uiLast) {
        m_uiLast = uiValue;
        // Only a and b drive the state machine. A change in c or d alone still counts as a change,
        // but onBits then sees the same a/b pair.
        onBits(bits.a & 1, bits.b & 1);
    }
    return uiValue;
}

void CasFxoLine::outgoingFailed() {
    // The state is OUT_FAILED while the listener runs, so getState() there reports the failure; it
    // is IDLE again once this returns.
    m_eState = OUT_FAILED;
    m_listener.onOutgoingFailed();
    writeBits(0, 1);
    m_eState = IDLE;
}

void CasFxoLine::onBits(unsigned in_uiA, unsigned in_uiB) {
    const bool b00 = in_uiA == 0 && in_uiB == 0;
    const bool b01 = in_uiA == 0 && in_uiB == 1;
    const bool b11 = in_uiA == 1 && in_uiB == 1;
    const bool b10 = in_uiA == 1 && in_uiB == 0;
    // A pattern that a state does not expect is ignored, and the state stays as it was.
    switch (m_eState) {
    case IDLE:
        if (b00) {  // ringing
            request(MPH_CAS_ANALOG_ACK_RQ, nullptr);
            m_eState = INCOMING;
        }
        break;
    case INCOMING:
        if (b01) {
            // The state is set before the callback, so the listener may call answer() from inside
            // onIncomingCall.
            m_eState = OFFERED;
            m_listener.onIncomingCall(readCallerId());
        } else if (b11) {
            // The caller is gone before the offer was made; the listener hears nothing of this
            // call.
            writeBits(1, 1);
            m_eState = RELEASING;
        }
        break;
    case OFFERED:
        if (b11) {  // the caller hung up
            writeBits(1, 1);
            m_eState = RELEASING;
        }
        break;
    case CONNECTED:
        if (b11) {  // the far end cleared
            m_listener.onFarEndCleared();
            writeBits(1, 1);
            m_eState = RELEASING;
        }
        break;
    case RELEASING:
        if (b01) {
            writeBits(0, 1);
            // IDLE is set before onCleared, so the listener may start call() from inside it.
            m_eState = IDLE;
            m_listener.onCleared();
        }
        break;
    case OUT_REQUESTED:
        if (b00) {
            request(MPH_CAS_ANALOG_CALLSTART_RQ, &m_strCallId);
            m_eState = OUT_STARTED;
            // Resets the sub-step so that OUT_STARTED first needs a0 b1 before a0 b0 counts.
            m_uiStep = 0;
        } else if (b01) {
            // Refused (glare): the line went back to idle bits.
        }
        break;
    case OUT_STARTED:  // call processing starts with a0 b1 then a0 b0
        if (b01) {
            m_uiStep = 1;
        } else if (b00 && m_uiStep == 1) {
            request(MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ, &m_strDigits);
            m_eState = OUT_DIALING;
        } else if (b10) {
            outgoingFailed();
        }
        break;
    case OUT_DIALING:
        if (b01) {
            m_eState = OUT_DIALED;
        } else if (b10) {
            outgoingFailed();
        }
        break;
    case OUT_DIALED:
        if (b00) {
            m_eState = OUT_CONNECTING;
        } else if (b11) {
            // The state is kept, and each new change into a1 b1 reports alerting again.
            m_listener.onAlerting();
        } else if (b10) {
            outgoingFailed();
        }
        break;
    case OUT_CONNECTING:
        if (b01) {
            m_eState = CONNECTED;
            m_listener.onConnected();
        }
        break;
    case OUT_FAILED:
        // OUT_FAILED is never left set: outgoingFailed() returns to IDLE before poll continues.
        break;
    }
}

bool CasFxoLine::answer() {
    // Only an offered call can be answered; any other state returns false and writes nothing.
    if (m_eState != OFFERED) return false;
    writeBits(0, 0);
    m_eState = CONNECTED;
    m_listener.onConnected();
    return true;
}

bool CasFxoLine::release() {
    if (m_eState != CONNECTED) return false;
    writeBits(1, 1);
    m_eState = RELEASING;
    return true;
}

bool CasFxoLine::call(const std::string& in_strCallId, const std::string& in_strDigits) {
    // Both lengths must fit the unsigned short length fields that request() fills.
    if (m_eState != IDLE || in_strDigits.size() > 0xFFFF || in_strCallId.size() > 0xFFFF) return false;
    m_strCallId = in_strCallId;
    m_strDigits = in_strDigits;
    // Writing a0 b1 asks for the line; OUT_REQUESTED then waits for its a0 b0.
    writeBits(0, 1);
    m_eState = OUT_REQUESTED;
    return true;
}

bool CasFxoLine::feed() {
    // feed() writes bits but keeps the state at IDLE.
    if (m_eState != IDLE) return false;
    writeBits(0, 1);
    return true;
}

void CasFxoLine::writeBits(unsigned in_uiA, unsigned in_uiB) {
    cas_abcd_bits bits;
    std::memset(&bits, 0, sizeof(bits));
    // The values land in bit 0, the same bit poll() reads, and c and d are written as 0.
    bits.a = in_uiA;
    bits.b = in_uiB;
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = static_cast<unsigned short>(m_ucIfc << 8 | 1);
    cmd.prim = MPH_CAS_WRITE_RQ;
    cmd.u.cas_bits = &bits;
    m_driver(cmd);
}

void CasFxoLine::request(unsigned char in_ucPrim, const std::string* in_pText) {
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = static_cast<unsigned short>(m_ucIfc << 8 | 1);
    cmd.prim = in_ucPrim;
    // The text is copied so the driver gets a writable buffer. The pointer is valid only during
    // the m_driver call, and the request's status is not checked.
    std::string strText(in_pText ? *in_pText : std::string());
    if (in_ucPrim == MPH_CAS_ANALOG_CALLSTART_RQ) {
        // Empty text is sent as a null pointer with length 0.
        cmd.u.analog.callstart = strText.empty() ? nullptr : &strText[0];
        cmd.u.analog.callstart_len = static_cast<unsigned short>(strText.size());
    } else if (in_ucPrim == MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ) {
        cmd.u.analog.digits = strText.empty() ? nullptr : &strText[0];
        cmd.u.analog.digits_len = static_cast<unsigned short>(strText.size());
    }
    m_driver(cmd);
}

std::string CasFxoLine::readCallerId() {
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = static_cast<unsigned short>(m_ucIfc << 8 | 1);
    cmd.prim = MPH_CAS_ANALOG_CALLER_ID_RQ;
    m_driver(cmd);
    // Copied at once: the driver's text is only good until its next request.
    if (cmd.status != 0 || cmd.u.analog.caller_id == nullptr) return std::string();
    return std::string(cmd.u.analog.caller_id, cmd.u.analog.caller_id_len);
}

} // namespace isdnkit
