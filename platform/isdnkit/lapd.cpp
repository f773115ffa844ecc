// Q.921 LAPD engine for a PRI D-channel (TEI 0, SAPI 0, modulo 128).
#include "lapd.h"

#include <algorithm>

namespace isdnkit {

namespace {

// Control field values (P/F bit cleared) of the frames we know.
constexpr uint8_t kSabme = 0x6F;
constexpr uint8_t kDm = 0x0F;
constexpr uint8_t kUi = 0x03;
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kUa = 0x63;
constexpr uint8_t kFrmr = 0x87;
constexpr uint8_t kXid = 0xAF;
constexpr uint8_t kPf = 0x10;

constexpr uint8_t kRr = 0x01;
constexpr uint8_t kRnr = 0x05;
constexpr uint8_t kRej = 0x09;

constexpr unsigned kModulus = 128;

inline unsigned mod128(unsigned in_uiValue) { return in_uiValue & (kModulus - 1); }

// Counts a running timer (0: stopped) down; true when it runs out now.
bool runsOut(unsigned& io_uiLeft, unsigned in_uiElapsedMs) {
    if (io_uiLeft == 0) return false;
    if (in_uiElapsedMs >= io_uiLeft) {
        io_uiLeft = 0;
        return true;
    }
    io_uiLeft -= in_uiElapsedMs;
    return false;
}

} // namespace

Lapd::Lapd(Side in_side, LapdListener& in_listener, LapdConfig in_config)
    : m_side(in_side), m_listener(in_listener), m_config(in_config) {
    m_config.k = std::clamp(m_config.k, 1u, kModulus - 1);
    if (m_config.n201 == 0) m_config.n201 = 260;
}

const char* Lapd::stateName(State in_state) {
    switch (in_state) {
    case State::Inactive: return "inactive";
    case State::TeiAssigned: return "TEI assigned";
    case State::AwaitEstablish: return "awaiting establishment";
    case State::AwaitRelease: return "awaiting release";
    case State::Established: return "multiple frame established";
    case State::TimerRecovery: return "timer recovery";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------
// Layer-3 and management requests

void Lapd::physicalUp() {
    if (m_state != State::Inactive) return;
    m_state = State::TeiAssigned;
    if (m_bWantUp) {
        establishDataLink();
        m_bL3Initiated = true;
        m_state = State::AwaitEstablish;
    }
}

void Lapd::physicalDown() {
    if (m_state == State::Inactive) return;
    const bool bConfirm = m_state == State::AwaitRelease;
    const bool bNotify = bConfirm || m_bIndicatedUp || (m_state == State::AwaitEstablish && m_bL3Initiated);
    toReleased();
    m_state = State::Inactive;
    m_uiRetryLeft = 0;
    if (bNotify) m_listener.lapdReleased(bConfirm);
}

void Lapd::establish() {
    m_bWantUp = true;
    switch (m_state) {
    case State::Inactive:
        return; // on physicalUp
    case State::AwaitEstablish:
        m_bL3Initiated = true;
        return;
    case State::Established:
    case State::TimerRecovery:
        discardQueue();
        [[fallthrough]];
    case State::TeiAssigned:
    case State::AwaitRelease:
        m_uiRetryLeft = 0;
        establishDataLink();
        m_bL3Initiated = true;
        m_state = State::AwaitEstablish;
        return;
    }
}

void Lapd::release() {
    m_bWantUp = false;
    m_uiRetryLeft = 0;
    switch (m_state) {
    case State::Inactive:
    case State::TeiAssigned:
        m_bIndicatedUp = false;
        m_listener.lapdReleased(true);
        return;
    case State::AwaitRelease:
        return;
    case State::AwaitEstablish:
    case State::Established:
    case State::TimerRecovery:
        discardQueue();
        m_uiRc = 0;
        stopT203();
        startT200();
        m_state = State::AwaitRelease;
        sendU(kDisc, true, true);
        return;
    }
}

bool Lapd::sendData(const uint8_t* in_pData, size_t in_szLength) {
    if (!in_pData || in_szLength == 0 || in_szLength > m_config.n201) return false;
    if (m_state != State::Established && m_state != State::TimerRecovery && m_state != State::AwaitEstablish) return false;
    if (m_vQueue.size() >= m_config.maxQueued) return false;
    m_vQueue.emplace_back(in_pData, in_pData + in_szLength);
    pumpQueue();
    return true;
}

// ---------------------------------------------------------------------------
// Timers

void Lapd::tick(unsigned in_uiElapsedMs) {
    if (m_state == State::Inactive) return;
    if (runsOut(m_uiRetryLeft, in_uiElapsedMs) && m_state == State::TeiAssigned && m_bWantUp &&
        m_config.persistent) {
        establishDataLink();
        m_bL3Initiated = false;
        m_state = State::AwaitEstablish;
    }
    if (runsOut(m_uiT200Left, in_uiElapsedMs)) t200Expired();
    if (runsOut(m_uiT203Left, in_uiElapsedMs)) t203Expired();
}

void Lapd::t200Expired() {
    switch (m_state) {
    case State::AwaitEstablish:
        if (m_uiRc >= m_config.n200) {
            const bool bNotify = m_bL3Initiated || m_bIndicatedUp;
            discardQueue();
            mdlError('G', "no answer to SABME after N200 retransmissions");
            toReleased();
            if (bNotify) m_listener.lapdReleased(false);
        } else {
            ++m_uiRc;
            sendU(kSabme, true, true);
            startT200();
        }
        return;
    case State::AwaitRelease:
        if (m_uiRc >= m_config.n200) {
            mdlError('H', "no answer to DISC after N200 retransmissions");
            toReleased();
            m_listener.lapdReleased(true);
        } else {
            ++m_uiRc;
            sendU(kDisc, true, true);
            startT200();
        }
        return;
    case State::Established:
        m_uiRc = 0;
        enquiry();
        ++m_uiRc;
        startT200();
        m_state = State::TimerRecovery;
        return;
    case State::TimerRecovery:
        if (m_uiRc >= m_config.n200) {
            reestablish('I', "no answer to status enquiry after N200 retransmissions");
        } else {
            enquiry();
            ++m_uiRc;
            startT200();
        }
        return;
    default:
        return;
    }
}

void Lapd::t203Expired() {
    if (m_state != State::Established) return;
    m_uiRc = 0;
    enquiry();
    startT200();
    m_state = State::TimerRecovery;
}

// ---------------------------------------------------------------------------
// Reception

void Lapd::receive(const uint8_t* in_pFrame, size_t in_szLength) {
    ++m_counters.framesIn;
    if (!in_pFrame || in_szLength < 3) {
        malformed('N', "frame shorter than address and control field");
        return;
    }
    const uint8_t ucA0 = in_pFrame[0];
    const uint8_t ucA1 = in_pFrame[1];
    if ((ucA0 & 0x01) != 0 || (ucA1 & 0x01) != 1) {
        malformed('N', "address field is not two octets");
        return;
    }
    const unsigned uiSapi = ucA0 >> 2;
    const unsigned uiTei = ucA1 >> 1;
    if (uiSapi != 0 || uiTei != 0 || m_state == State::Inactive) {
        ++m_counters.ignored;
        return;
    }
    const bool bCrBit = (ucA0 & 0x02) != 0;
    // The network sends commands with C/R=1, the user with C/R=0.
    const bool bCommand = (m_side == Side::User) ? bCrBit : !bCrBit;
    const uint8_t ucC0 = in_pFrame[2];

    if ((ucC0 & 0x01) == 0) { // I frame
        if (in_szLength < 4) {
            malformed('N', "I frame without second control octet");
            return;
        }
        if (!bCommand) {
            malformed('L', "I frame with the C/R bit of a response");
            return;
        }
        const size_t szInfo = in_szLength - 4;
        if (szInfo > m_config.n201) {
            frameReject('O', "I frame information field longer than N201");
            return;
        }
        handleI(ucC0 >> 1, in_pFrame[3] >> 1, (in_pFrame[3] & 0x01) != 0, in_pFrame + 4, szInfo);
        return;
    }
    if ((ucC0 & 0x03) == 0x01) { // S frame
        if (in_szLength < 4) {
            malformed('N', "supervisory frame without second control octet");
            return;
        }
        if (ucC0 != kRr && ucC0 != kRnr && ucC0 != kRej) {
            frameReject('L', "undefined supervisory control field");
            return;
        }
        if (in_szLength != 4) {
            frameReject('N', "supervisory frame with wrong length");
            return;
        }
        handleS(ucC0, in_pFrame[3] >> 1, bCommand, (in_pFrame[3] & 0x01) != 0);
        return;
    }
    handleU(ucC0, bCommand, in_szLength - 3);
}

void Lapd::frameReject(char in_cCode, const char* in_pText) {
    ++m_counters.malformed;
    if (established()) {
        reestablish(in_cCode, in_pText);
    } else {
        mdlError(in_cCode, in_pText);
    }
}

void Lapd::handleU(uint8_t in_ucControl, bool in_bCommand, size_t in_szInfo) {
    const bool bPf = (in_ucControl & kPf) != 0;
    const uint8_t ucType = in_ucControl & ~kPf;
    switch (ucType) {
    case kUi:
    case kXid:
        ++m_counters.ignored;
        return;
    case kSabme:
    case kDisc:
        if (!in_bCommand) {
            malformed('L', "SABME or DISC with the C/R bit of a response");
            return;
        }
        break;
    case kUa:
    case kDm:
    case kFrmr:
        if (in_bCommand) {
            malformed('L', "UA, DM or FRMR with the C/R bit of a command");
            return;
        }
        break;
    default:
        frameReject('L', "undefined unnumbered control field");
        return;
    }
    if (ucType != kFrmr && in_szInfo != 0) {
        frameReject('M', "information field not permitted in this frame");
        return;
    }

    switch (ucType) {
    case kSabme:
        switch (m_state) {
        case State::TeiAssigned:
            sendU(kUa, false, bPf);
            clearExceptions();
            m_uiRetryLeft = 0;
            if (m_config.persistent) m_bWantUp = true;
            toEstablished();
            m_bIndicatedUp = true;
            m_listener.lapdEstablished(false);
            return;
        case State::AwaitEstablish:
            sendU(kUa, false, bPf); // collision: our UA, then theirs
            return;
        case State::AwaitRelease:
            sendU(kDm, false, bPf);
            return;
        case State::Established:
        case State::TimerRecovery:
            sendU(kUa, false, bPf);
            clearExceptions();
            ++m_counters.reestablished;
            mdlError('F', "peer initiated re-establishment");
            discardQueue();
            toEstablished();
            m_bIndicatedUp = true;
            m_listener.lapdEstablished(false);
            return;
        default:
            return;
        }
    case kDisc:
        switch (m_state) {
        case State::TeiAssigned:
        case State::AwaitEstablish:
            sendU(kDm, false, bPf);
            return;
        case State::AwaitRelease:
            sendU(kUa, false, bPf);
            return;
        case State::Established:
        case State::TimerRecovery: {
            sendU(kUa, false, bPf);
            const bool bNotify = m_bIndicatedUp;
            toReleased();
            if (bNotify) m_listener.lapdReleased(false);
            return;
        }
        default:
            return;
        }
    case kUa:
        switch (m_state) {
        case State::AwaitEstablish: {
            if (!bPf) {
                mdlError('D', "UA without F bit");
                return;
            }
            bool bConfirm = m_bL3Initiated;
            bool bNotify = bConfirm || !m_bIndicatedUp;
            if (!m_vSent.empty()) { // frames lost in the reset
                discardQueue();
                bNotify = true;
            }
            toEstablished();
            m_bIndicatedUp = true;
            if (bNotify) m_listener.lapdEstablished(bConfirm);
            if (m_state == State::Established) pumpQueue();
            return;
        }
        case State::AwaitRelease:
            if (!bPf) {
                mdlError('D', "UA without F bit");
                return;
            }
            toReleased();
            m_listener.lapdReleased(true);
            return;
        default:
            mdlError(bPf ? 'C' : 'D', "unsolicited UA");
            return;
        }
    case kDm:
        switch (m_state) {
        case State::AwaitEstablish:
            if (!bPf) return;
            {
                const bool bNotify = m_bL3Initiated || m_bIndicatedUp;
                discardQueue();
                toReleased();
                if (bNotify) m_listener.lapdReleased(false);
            }
            return;
        case State::AwaitRelease:
            if (!bPf) return;
            toReleased();
            m_listener.lapdReleased(true);
            return;
        case State::Established:
        case State::TimerRecovery:
            reestablish(bPf ? 'B' : 'E', "unsolicited DM");
            return;
        default:
            return;
        }
    case kFrmr:
        if (established()) reestablish('K', "FRMR received");
        return;
    default:
        return;
    }
}

void Lapd::handleS(uint8_t in_ucType, unsigned in_uiNr, bool in_bCommand, bool in_bPf) {
    if (!established()) {
        if (m_state == State::TeiAssigned && in_bCommand && in_bPf) sendU(kDm, false, true);
        return;
    }
    m_bPeerBusy = in_ucType == kRnr;
    if (in_bCommand && in_bPf) enquiryResponse(true);
    const bool bFinal = !in_bCommand && in_bPf;

    if (m_state == State::Established) {
        if (bFinal) mdlError('A', "supervisory response with F bit in established state");
        if (!nrValid(in_uiNr)) {
            reestablish('J', "N(R) sequence error");
            return;
        }
        if (in_ucType == kRr) {
            if (in_uiNr == m_uiVs) {
                ackUpTo(in_uiNr);
                stopT200();
                startT203();
            } else if (in_uiNr != m_uiVa) {
                ackUpTo(in_uiNr);
                startT200();
            }
        } else if (in_ucType == kRej) {
            ackUpTo(in_uiNr);
            stopT200();
            startT203();
            invokeRetransmission();
        } else { // RNR
            ackUpTo(in_uiNr);
            stopT203();
            startT200();
        }
    } else { // timer recovery
        if (!nrValid(in_uiNr)) {
            reestablish('J', "N(R) sequence error");
            return;
        }
        ackUpTo(in_uiNr);
        if (bFinal) {
            m_uiRc = 0;
            if (m_bPeerBusy) {
                stopT203();
                startT200();
            } else {
                stopT200();
                startT203();
            }
            m_state = State::Established;
            invokeRetransmission();
        }
    }
    pumpQueue();
}

void Lapd::handleI(unsigned in_uiNs, unsigned in_uiNr, bool in_bPoll, const uint8_t* in_pInfo, size_t in_szInfo) {
    if (!established()) {
        if (m_state == State::TeiAssigned && in_bPoll) sendU(kDm, false, true);
        return;
    }
    bool bDeliver = false;
    if (in_uiNs == m_uiVr) {
        m_uiVr = mod128(m_uiVr + 1);
        m_bRejectException = false;
        bDeliver = true;
        if (in_bPoll) {
            enquiryResponse(true);
        } else {
            m_bAckPending = true;
        }
    } else if (m_bRejectException) {
        if (in_bPoll) enquiryResponse(true);
    } else {
        m_bRejectException = true;
        m_bAckPending = false;
        sendS(kRej, false, in_bPoll);
    }

    if (!nrValid(in_uiNr)) {
        reestablish('J', "N(R) sequence error");
        return;
    }
    if (m_state == State::Established) {
        if (m_bPeerBusy) {
            ackUpTo(in_uiNr);
        } else if (in_uiNr == m_uiVs) {
            ackUpTo(in_uiNr);
            stopT200();
            startT203();
        } else if (in_uiNr != m_uiVa) {
            ackUpTo(in_uiNr);
            startT200();
        }
    } else {
        ackUpTo(in_uiNr);
    }

    if (bDeliver && in_szInfo > 0) {
        m_listener.lapdData(in_pInfo, in_szInfo);
        if (!established()) return; // layer 3 released or reset the link
    }
    pumpQueue();
    sendPendingAck();
}

// ---------------------------------------------------------------------------
// Sequence handling

bool Lapd::nrValid(unsigned in_uiNr) const {
    return mod128(in_uiNr - m_uiVa) <= mod128(m_uiVs - m_uiVa);
}

void Lapd::ackUpTo(unsigned in_uiNr) {
    unsigned uiCount = mod128(in_uiNr - m_uiVa);
    while (uiCount-- > 0 && !m_vSent.empty()) m_vSent.pop_front();
    m_uiVa = in_uiNr;
}

void Lapd::invokeRetransmission() {
    // Frames from V(A) on that were sent are sent again by pumpQueue.
    m_uiVs = m_uiVa;
}

void Lapd::pumpQueue() {
    while (m_state == State::Established && !m_bPeerBusy) {
        const unsigned uiOutstanding = mod128(m_uiVs - m_uiVa);
        if (uiOutstanding >= m_config.k) return;
        Bytes frame;
        if (uiOutstanding < m_vSent.size()) {
            frame = m_vSent[uiOutstanding];
            ++m_counters.retransmitted;
        } else if (!m_vQueue.empty()) {
            m_vSent.push_back(std::move(m_vQueue.front()));
            m_vQueue.pop_front();
            frame = m_vSent.back();
        } else {
            return;
        }
        const unsigned uiNs = m_uiVs;
        m_uiVs = mod128(m_uiVs + 1);
        m_bAckPending = false;
        if (m_uiT200Left == 0) {
            stopT203();
            startT200();
        }
        sendI(uiNs, frame, false);
    }
}

void Lapd::sendPendingAck() {
    if (!m_bAckPending) return;
    m_bAckPending = false;
    if (established()) sendS(kRr, false, false);
}

void Lapd::enquiry() { sendS(kRr, true, true); }

void Lapd::enquiryResponse(bool in_bFinal) {
    m_bAckPending = false;
    sendS(kRr, false, in_bFinal);
}

// ---------------------------------------------------------------------------
// State changes

void Lapd::establishDataLink() {
    clearExceptions();
    m_uiRc = 0;
    stopT203();
    startT200();
    sendU(kSabme, true, true);
}

void Lapd::reestablish(char in_cCode, const char* in_pText) {
    mdlError(in_cCode, in_pText);
    ++m_counters.reestablished;
    m_bL3Initiated = false;
    m_state = State::AwaitEstablish;
    establishDataLink();
}

void Lapd::toEstablished() {
    stopT200();
    startT203();
    m_uiVs = m_uiVa = m_uiVr = 0;
    m_uiRc = 0;
    m_bPeerBusy = false;
    m_bRejectException = false;
    m_bAckPending = false;
    m_bL3Initiated = false;
    m_uiRetryLeft = 0;
    m_state = State::Established;
}

void Lapd::toReleased() {
    stopT200();
    stopT203();
    discardQueue();
    clearExceptions();
    m_bL3Initiated = false;
    m_bIndicatedUp = false;
    m_state = State::TeiAssigned;
    // Persistent link: try again while layer 3 wants it.
    m_uiRetryLeft = (m_bWantUp && m_config.persistent) ? std::max(m_config.t200Ms, 1u) : 0;
}

void Lapd::discardQueue() {
    m_vSent.clear();
    m_vQueue.clear();
}

void Lapd::clearExceptions() {
    m_bPeerBusy = false;
    m_bRejectException = false;
    m_bAckPending = false;
}

// ---------------------------------------------------------------------------
// Transmission

void Lapd::sendU(uint8_t in_ucControl, bool in_bCommand, bool in_bPf) {
    uint8_t aFrame[3];
    const bool bCr = (m_side == Side::Network) == in_bCommand;
    aFrame[0] = bCr ? 0x02 : 0x00; // SAPI 0
    aFrame[1] = 0x01;              // TEI 0
    aFrame[2] = static_cast<uint8_t>(in_ucControl | (in_bPf ? kPf : 0));
    transmit(aFrame, sizeof aFrame);
}

void Lapd::sendS(uint8_t in_ucType, bool in_bCommand, bool in_bPf) {
    uint8_t aFrame[4];
    const bool bCr = (m_side == Side::Network) == in_bCommand;
    aFrame[0] = bCr ? 0x02 : 0x00;
    aFrame[1] = 0x01;
    aFrame[2] = in_ucType;
    aFrame[3] = static_cast<uint8_t>((m_uiVr << 1) | (in_bPf ? 1 : 0));
    transmit(aFrame, sizeof aFrame);
}

void Lapd::sendI(unsigned in_uiNs, const Bytes& in_data, bool in_bPoll) {
    Bytes frame(4 + in_data.size());
    frame[0] = m_side == Side::Network ? 0x02 : 0x00; // always a command
    frame[1] = 0x01;
    frame[2] = static_cast<uint8_t>(in_uiNs << 1);
    frame[3] = static_cast<uint8_t>((m_uiVr << 1) | (in_bPoll ? 1 : 0));
    std::copy(in_data.begin(), in_data.end(), frame.begin() + 4);
    transmit(frame.data(), frame.size());
}

void Lapd::transmit(const uint8_t* in_pFrame, size_t in_szLength) {
    ++m_counters.framesOut;
    m_listener.lapdTransmit(in_pFrame, in_szLength);
}

void Lapd::mdlError(char in_cCode, const char* in_pText) {
    ++m_counters.mdlErrors;
    m_listener.lapdError(in_cCode, in_pText);
}

void Lapd::malformed(char in_cCode, const char* in_pText) {
    ++m_counters.malformed;
    m_listener.lapdError(in_cCode, in_pText);
}

} // namespace isdnkit
