// Q.931 message codec and information-element helpers.
#include "q931_msg.h"

namespace isdnkit {

namespace q931mt {

const char* name(uint8_t in_ucType) {
    switch (in_ucType) {
    case Alerting: return "ALERTING";
    case CallProceeding: return "CALL PROCEEDING";
    case Progress: return "PROGRESS";
    case Setup: return "SETUP";
    case Connect: return "CONNECT";
    case SetupAcknowledge: return "SETUP ACKNOWLEDGE";
    case ConnectAcknowledge: return "CONNECT ACKNOWLEDGE";
    case UserInformation: return "USER INFORMATION";
    case Disconnect: return "DISCONNECT";
    case Restart: return "RESTART";
    case Release: return "RELEASE";
    case RestartAcknowledge: return "RESTART ACKNOWLEDGE";
    case ReleaseComplete: return "RELEASE COMPLETE";
    case Segment: return "SEGMENT";
    case Facility: return "FACILITY";
    case Notify: return "NOTIFY";
    case StatusEnquiry: return "STATUS ENQUIRY";
    case CongestionControl: return "CONGESTION CONTROL";
    case Information: return "INFORMATION";
    case Status: return "STATUS";
    default: return "UNKNOWN";
    }
}

bool known(uint8_t in_ucType) {
    return std::string(name(in_ucType)) != "UNKNOWN";
}

} // namespace q931mt

const char* toString(Q931DecodeStatus in_status) {
    switch (in_status) {
    case Q931DecodeStatus::Ok: return "ok";
    case Q931DecodeStatus::TooShort: return "message too short";
    case Q931DecodeStatus::BadProtocol: return "protocol discriminator not Q.931";
    case Q931DecodeStatus::BadCallReference: return "invalid call reference";
    case Q931DecodeStatus::BadElement: return "malformed information element";
    }
    return "?";
}

// Every field is reset first, so a message object can be reused and a refused frame leaves no call
// reference, type or elements from an earlier decode.
Q931DecodeStatus Q931Message::decode(const uint8_t* in_pData, size_t in_szLength) {
    m_vIes.clear();
    m_ucType = 0;
    m_usCallRef = 0;
    m_bFlag = false;
    m_ucCallRefLen = 0;
    m_ucBadId = 0;
    m_ucBadCodeset = 0;
    // Three octets is the least that holds a discriminator, a call-reference length octet and a
    // message type; with a zero-length call reference that is the whole header.
    if (in_pData == nullptr || in_szLength < 3) {
        return Q931DecodeStatus::TooShort;
    }
    if (in_pData[0] != kQ931ProtocolDiscriminator) {
        return Q931DecodeStatus::BadProtocol;
    }
    const uint8_t ucCrOctet = in_pData[1];
    // The upper nibble of octet 2 must be zero and the length at most 2; a length of 0 is allowed
    // and gives the dummy call reference, leaving m_usCallRef at 0.
    if ((ucCrOctet & 0xF0) != 0 || (ucCrOctet & 0x0F) > 2) {
        return Q931DecodeStatus::BadCallReference;
    }
    const size_t szCrLen = ucCrOctet & 0x0F;
    // The call-reference octets and the message-type octet must all be present before any of them
    // is read.
    if (in_szLength < 2 + szCrLen + 1) {
        return Q931DecodeStatus::TooShort;
    }
    // Bit 8 of the first call-reference octet is the flag, and the other 15 (or 7) bits are the
    // value. For example, 08 02 92 34 05 gives flag true, call reference 0x1234 and type 0x05.
    if (szCrLen == 1) {
        m_bFlag = (in_pData[2] & 0x80) != 0;
        m_usCallRef = in_pData[2] & 0x7F;
    } else if (szCrLen == 2) {
        m_bFlag = (in_pData[2] & 0x80) != 0;
        m_usCallRef = static_cast<uint16_t>(((in_pData[2] & 0x7F) << 8) | in_pData[3]);
    }
    m_ucCallRefLen = static_cast<uint8_t>(szCrLen);
    size_t szPos = 2 + szCrLen;
    // Bit 8 of the message-type octet is dropped, so the stored type is always at most 0x7F.
    m_ucType = in_pData[szPos++] & 0x7F;

    // Codesets in force: ucLocked stays until the next locking shift, and iNonLocking applies to
    // the next element only (-1 means none).
    uint8_t ucLocked = 0;
    int iNonLocking = -1;
    while (szPos < in_szLength) {
        const uint8_t ucId = in_pData[szPos];
        const uint8_t ucCodeset = iNonLocking >= 0 ? static_cast<uint8_t>(iNonLocking) : ucLocked;
        // An identifier with bit 8 set is a single-octet element and has no length octet.
        if (ucId & 0x80) {
            ++szPos;
            // Shift elements are not stored. 0x96 locks codeset 6, while 0x9E (bit 4 set) switches
            // to codeset 6 for just the next element; a locking shift also cancels a pending
            // non-locking one.
            if ((ucId & 0xF0) == q931ie::Shift) {
                if (ucId & 0x08) {
                    iNonLocking = ucId & 0x07;
                } else {
                    ucLocked = ucId & 0x07;
                    iNonLocking = -1;
                }
                continue;
            }
            // Type 2 elements (0xA0..0xAF) keep the whole octet as identifier. Type 1 elements are
            // split, so 0xB3 becomes identifier 0xB0 with contents {0x03}, which is the form
            // encode rebuilds.
            if ((ucId & 0xF0) == 0xA0) {
                m_vIes.emplace_back(ucCodeset, ucId, std::vector<uint8_t>{});
            } else {
                m_vIes.emplace_back(ucCodeset, static_cast<uint8_t>(ucId & 0xF0),
                                    std::vector<uint8_t>{static_cast<uint8_t>(ucId & 0x0F)});
            }
            // After any stored element, a non-locking shift has been used up, so the next element
            // falls back to the locked codeset.
            iNonLocking = -1;
            continue;
        }
        // Variable length: identifier, length, contents, all within the frame.
        if (szPos + 1 >= in_szLength || szPos + 2 + in_pData[szPos + 1] > in_szLength) {
            // The offending identifier and its codeset are recorded for badElementId(). Elements
            // already in m_vIes stay, and nothing after this point is read.
            m_ucBadId = ucId;
            m_ucBadCodeset = ucCodeset;
            return Q931DecodeStatus::BadElement;
        }
        const size_t szLen = in_pData[szPos + 1];
        // The contents are copied without the identifier and length octets. For example, 18 03 A9
        // 83 85 stores identifier 0x18 with {A9, 83, 85} and moves szPos on by 5.
        m_vIes.emplace_back(ucCodeset, ucId, std::vector<uint8_t>(in_pData + szPos + 2, in_pData + szPos + 2 + szLen));
        szPos += 2 + szLen;
        iNonLocking = -1;
    }
    return Q931DecodeStatus::Ok;
}

std::vector<uint8_t> Q931Message::encode() const {
    std::vector<uint8_t> vOut;
    vOut.reserve(16 + m_vIes.size() * 4);
    vOut.push_back(kQ931ProtocolDiscriminator);
    // A stored length above 2 is written as 2. A length of 0 writes no call-reference octets at
    // all.
    const uint8_t ucLen = m_ucCallRefLen > 2 ? 2 : m_ucCallRefLen;
    vOut.push_back(ucLen);
    const uint8_t ucFlag = m_bFlag ? 0x80 : 0x00;
    if (ucLen == 1) {
        vOut.push_back(static_cast<uint8_t>(ucFlag | (m_usCallRef & 0x7F)));
    } else if (ucLen == 2) {
        vOut.push_back(static_cast<uint8_t>(ucFlag | ((m_usCallRef >> 8) & 0x7F)));
        vOut.push_back(static_cast<uint8_t>(m_usCallRef & 0xFF));
    }
    vOut.push_back(m_ucType);

    // This mirrors the decoder's shift state: only a locking shift changes ucLocked, and a
    // non-locking one covers the single element that follows it.
    uint8_t ucLocked = 0;
    for (size_t i = 0; i < m_vIes.size(); ++i) {
        const Q931Ie& ie = m_vIes[i];
        const uint8_t ucCs = ie.m_ucCodeset & 0x07;
        if (ucCs != ucLocked) {
            // A locking shift is used only when moving to a higher codeset and the remaining
            // elements never drop back to a lower one. Otherwise a non-locking shift is used. For
            // example, codesets 0,6,6 give one 0x96, codesets 0,6,0 give 0x9E, and codeset 0 while
            // locked at 6 also gets 0x9E.
            bool bLock = ucCs > ucLocked;
            uint8_t ucPrev = ucCs;
            for (size_t j = i + 1; bLock && j < m_vIes.size(); ++j) {
                const uint8_t ucNext = m_vIes[j].m_ucCodeset & 0x07;
                if (ucNext < ucPrev) {
                    bLock = false;
                }
                ucPrev = ucNext;
            }
            if (bLock) {
                vOut.push_back(static_cast<uint8_t>(q931ie::Shift | ucCs));
                ucLocked = ucCs;
            } else {
                vOut.push_back(static_cast<uint8_t>(q931ie::Shift | 0x08 | ucCs));
            }
        }
        // Single-octet elements are rebuilt from the decoder's form: type 2 as the identifier
        // octet, type 1 as the identifier's upper nibble joined with the content octet's low
        // nibble.
        if (ie.singleOctet()) {
            if ((ie.m_ucId & 0xF0) == 0xA0 || ie.m_vData.empty()) {
                vOut.push_back(ie.m_ucId);
            } else {
                vOut.push_back(static_cast<uint8_t>((ie.m_ucId & 0xF0) | (ie.m_vData[0] & 0x0F)));
            }
            continue;
        }
        // The length octet cannot express more than 255, so the whole encoding is abandoned and an
        // empty vector is returned, which callers can tell apart from any real message.
        if (ie.m_vData.size() > 255) {
            return {};
        }
        vOut.push_back(ie.m_ucId);
        vOut.push_back(static_cast<uint8_t>(ie.m_vData.size()));
        vOut.insert(vOut.end(), ie.m_vData.begin(), ie.m_vData.end());
    }
    return vOut;
}

// The scan is linear in the stored order and requires an exact codeset match; repeated elements
// after the first are not returned.
const Q931Ie* Q931Message::find(uint8_t in_ucId, uint8_t in_ucCodeset) const {
    for (const Q931Ie& ie : m_vIes) {
        if (ie.m_ucId == in_ucId && ie.m_ucCodeset == in_ucCodeset) {
            return &ie;
        }
    }
    return nullptr;
}

namespace q931ie {

Q931Ie bearerCapability(const BearerCap& in_bc) {
    std::vector<uint8_t> v;
    // Octet 3 is built from the extension bit, the coding standard in bits 7-6 and the capability
    // in bits 5-1. The default speech values give {0x80, 0x90}.
    v.push_back(static_cast<uint8_t>(0x80 | ((in_bc.m_ucCodingStandard & 3) << 5) | (in_bc.m_ucCapability & 0x1F)));
    v.push_back(static_cast<uint8_t>(0x80 | ((in_bc.m_ucMode & 3) << 5) | (in_bc.m_ucRate & 0x1F)));
    // The rate multiplier octet is written only for rate 0x18, matching the parser, which reads it
    // only in that case.
    if ((in_bc.m_ucRate & 0x1F) == 0x18) {
        v.push_back(static_cast<uint8_t>(0x80 | (in_bc.m_ucMultiplier & 0x7F)));
    }
    if (in_bc.m_ucLayer1 != 0) {
        // 0xA0 sets the extension bit plus layer identification 1 in bits 7-6; the parser
        // recognises the octet by that pair of bits.
        v.push_back(static_cast<uint8_t>(0xA0 | (in_bc.m_ucLayer1 & 0x1F)));
    }
    return Q931Ie(0, BearerCapability, std::move(v));
}

// With the other defaults, Layer1Ulaw yields contents {0x80, 0x90, 0xA2}.
Q931Ie bearerCapabilitySpeech(uint8_t in_ucLayer1) {
    BearerCap bc;
    bc.m_ucLayer1 = in_ucLayer1;
    return bearerCapability(bc);
}

bool parseBearerCapability(const Q931Ie& in_ie, BearerCap& out_bc) {
    const std::vector<uint8_t>& v = in_ie.m_vData;
    // Octet 3 must carry the extension bit, because octet 3a is not parsed here.
    if (v.size() < 2 || !(v[0] & 0x80)) {
        return false;
    }
    out_bc = BearerCap();
    out_bc.m_ucCodingStandard = (v[0] >> 5) & 3;
    out_bc.m_ucCapability = v[0] & 0x1F;
    out_bc.m_ucMode = (v[1] >> 5) & 3;
    out_bc.m_ucRate = v[1] & 0x1F;
    size_t i = 1;
    // octets 4a/4b (packet mode) continue octet group 4
    while (!(v[i] & 0x80)) {
        if (++i >= v.size()) {
            return false;
        }
    }
    ++i;
    if (out_bc.m_ucRate == 0x18) {
        if (i >= v.size()) {
            return false;
        }
        out_bc.m_ucMultiplier = v[i++] & 0x7F;
    }
    // A trailing octet with a different layer identification, such as layer 2, is ignored and
    // m_ucLayer1 stays 0.
    if (i < v.size() && ((v[i] >> 5) & 3) == 1) {
        out_bc.m_ucLayer1 = v[i] & 0x1F;
    }
    return true;
}

Q931Ie channelId(const ChannelIdent& in_ci) {
    std::vector<uint8_t> v;
    v.push_back(static_cast<uint8_t>(0x80 | (in_ci.m_bInterfaceIdPresent ? 0x40 : 0) | (in_ci.m_bPrimaryRate ? 0x20 : 0) |
                                     (in_ci.m_bExclusive ? 0x08 : 0) | (in_ci.m_bDChannel ? 0x04 : 0) |
                                     (in_ci.m_ucSelection & 3)));
    if (in_ci.m_bInterfaceIdPresent) {
        v.push_back(static_cast<uint8_t>(0x80 | (in_ci.m_ucInterfaceId & 0x7F)));
    }
    // A channel list is written only for primary rate, "as indicated" selection, a B channel and a
    // non-empty list. For example, channelIdFor(5, true) encodes {0xA9, 0x83, 0x85}.
    if (in_ci.m_bPrimaryRate && (in_ci.m_ucSelection & 3) == 1 && !in_ci.m_bDChannel && !in_ci.m_vChannels.empty()) {
        // The low bits 0x03 encode B-channel units under ITU-T coding, the only combination
        // parseChannelId accepts.
        v.push_back(static_cast<uint8_t>(0x80 | (in_ci.m_bSlotMap ? 0x10 : 0) | 0x03));
        for (size_t i = 0; i < in_ci.m_vChannels.size(); ++i) {
            if (in_ci.m_bSlotMap) {
                v.push_back(in_ci.m_vChannels[i]);
            } else {
                // Channel numbers carry the extension bit only on the last octet. Slot-map octets
                // are written unchanged.
                const bool bLast = i + 1 == in_ci.m_vChannels.size();
                v.push_back(static_cast<uint8_t>((bLast ? 0x80 : 0) | (in_ci.m_vChannels[i] & 0x7F)));
            }
        }
    }
    return Q931Ie(0, ChannelId, std::move(v));
}

Q931Ie channelIdFor(uint8_t in_ucChannel, bool in_bExclusive, bool in_bInterfaceId, uint8_t in_ucInterfaceId) {
    ChannelIdent ci;
    ci.m_bExclusive = in_bExclusive;
    ci.m_bInterfaceIdPresent = in_bInterfaceId;
    ci.m_ucInterfaceId = in_ucInterfaceId;
    // Channel 0 means no particular channel is wanted, so the element asks for any channel and
    // carries no list, which exclusivity would contradict.
    if (in_ucChannel == 0) {
        ci.m_bExclusive = false;
        ci.m_ucSelection = 3; // any channel
    } else {
        ci.m_vChannels.push_back(in_ucChannel);
    }
    return channelId(ci);
}

bool parseChannelId(const Q931Ie& in_ie, ChannelIdent& out_ci) {
    const std::vector<uint8_t>& v = in_ie.m_vData;
    if (v.empty()) {
        return false;
    }
    out_ci = ChannelIdent();
    out_ci.m_bInterfaceIdPresent = (v[0] & 0x40) != 0;
    out_ci.m_bPrimaryRate = (v[0] & 0x20) != 0;
    out_ci.m_bExclusive = (v[0] & 0x08) != 0;
    out_ci.m_bDChannel = (v[0] & 0x04) != 0;
    out_ci.m_ucSelection = v[0] & 0x03;
    size_t i = 1;
    if (out_ci.m_bInterfaceIdPresent) {
        // interface identifier: octets up to the one with the extension bit
        for (;;) {
            if (i >= v.size()) {
                return false;
            }
            out_ci.m_ucInterfaceId = v[i] & 0x7F;
            if (v[i++] & 0x80) {
                break;
            }
        }
    }
    // In these cases no channel list follows, so the element is complete at this point.
    if (!out_ci.m_bPrimaryRate || out_ci.m_ucSelection != 1 || out_ci.m_bDChannel) {
        return true;
    }
    if (i >= v.size()) {
        return false;
    }
    const uint8_t ucType = v[i++];
    if (((ucType >> 5) & 3) != 0 || (ucType & 0x0F) != 0x03) {
        return false; // only ITU-T coding with B-channel units
    }
    out_ci.m_bSlotMap = (ucType & 0x10) != 0;
    if (i >= v.size()) {
        return false;
    }
    // Channel numbers are octets: a slot map longer than 31 octets would name
    // channels above 255, which slotMapChannels would fold onto low ones.
    if (out_ci.m_bSlotMap && v.size() - i > 31) {
        return false;
    }
    for (; i < v.size(); ++i) {
        // Without a slot map, bit 8 (the extension bit) is stripped; slot-map octets are kept
        // whole for slotMapChannels.
        out_ci.m_vChannels.push_back(out_ci.m_bSlotMap ? v[i] : static_cast<uint8_t>(v[i] & 0x7F));
    }
    return true;
}

std::vector<uint8_t> slotMapChannels(const ChannelIdent& in_ci) {
    std::vector<uint8_t> vOut;
    if (!in_ci.m_bSlotMap) {
        // A plain channel list is returned as it is.
        return in_ci.m_vChannels;
    }
    const size_t szN = in_ci.m_vChannels.size();
    for (size_t i = 0; i < szN; ++i) {
        // Octets are read from the end, eight channels per octet. For example, {0x01, 0x03} yields
        // channels 1 and 2 from the last octet and channel 9 from the first.
        const uint8_t ucMap = in_ci.m_vChannels[szN - 1 - i]; // last octet holds channels 1..8
        for (unsigned b = 0; b < 8; ++b) {
            if (ucMap & (1u << b)) {
                vOut.push_back(static_cast<uint8_t>(i * 8 + b + 1));
            }
        }
    }
    return vOut;
}

Q931Ie cause(uint8_t in_ucValue, uint8_t in_ucLocation, std::vector<uint8_t> in_vDiag) {
    // Octet 3 has its extension bit set, so no recommendation octet is written and the coding
    // standard is always 0. Diagnostics are appended without change.
    std::vector<uint8_t> v{static_cast<uint8_t>(0x80 | (in_ucLocation & 0x0F)), static_cast<uint8_t>(0x80 | (in_ucValue & 0x7F))};
    v.insert(v.end(), in_vDiag.begin(), in_vDiag.end());
    return Q931Ie(0, Cause, std::move(v));
}

bool parseCause(const Q931Ie& in_ie, CauseValue& out_cause) {
    const std::vector<uint8_t>& v = in_ie.m_vData;
    if (v.size() < 2) {
        return false;
    }
    out_cause = CauseValue();
    out_cause.m_ucCodingStandard = (v[0] >> 5) & 3;
    out_cause.m_ucLocation = v[0] & 0x0F;
    size_t i = 1;
    // When bit 8 of octet 3 is clear, an octet 3a follows and is skipped, so the cause value is
    // taken from the octet after it.
    if (!(v[0] & 0x80)) {
        ++i; // octet 3a: recommendation
    }
    if (i >= v.size()) {
        return false;
    }
    out_cause.m_ucValue = v[i] & 0x7F;
    out_cause.m_vDiagnostics.assign(v.begin() + static_cast<long>(i) + 1, v.end());
    return true;
}

Q931Ie callState(uint8_t in_ucState) {
    // Bits 8-7 (the coding standard) are left at 0.
    return Q931Ie(0, CallState, {static_cast<uint8_t>(in_ucState & 0x3F)});
}

bool parseCallState(const Q931Ie& in_ie, uint8_t& out_ucState) {
    if (in_ie.m_vData.empty()) {
        return false;
    }
    out_ucState = in_ie.m_vData[0] & 0x3F;
    return true;
}

Q931Ie progress(uint8_t in_ucLocation, uint8_t in_ucDescription, uint8_t in_ucCodingStandard) {
    return Q931Ie(0, ProgressIndicator,
                  {static_cast<uint8_t>(0x80 | ((in_ucCodingStandard & 3) << 5) | (in_ucLocation & 0x0F)),
                   static_cast<uint8_t>(0x80 | (in_ucDescription & 0x7F))});
}

bool parseProgress(const Q931Ie& in_ie, uint8_t& out_ucLocation, uint8_t& out_ucDescription) {
    if (in_ie.m_vData.size() < 2) {
        return false;
    }
    out_ucLocation = in_ie.m_vData[0] & 0x0F;
    out_ucDescription = in_ie.m_vData[1] & 0x7F;
    return true;
}

Q931Ie partyNumber(uint8_t in_ucId, const PartyNumber& in_number) {
    std::vector<uint8_t> v;
    const uint8_t ucOctet3 = static_cast<uint8_t>(((in_number.m_ucType & 7) << 4) | (in_number.m_ucPlan & 0x0F));
    // A presentation of -1 leaves out octet 3a, so octet 3 takes the extension bit. Otherwise
    // octet 3 has no extension bit and octet 3a follows; a screening of -1 is then written as 0.
    if (in_number.m_iPresentation >= 0) {
        v.push_back(ucOctet3);
        v.push_back(static_cast<uint8_t>(0x80 | ((in_number.m_iPresentation & 3) << 5) |
                                         (in_number.m_iScreening < 0 ? 0 : (in_number.m_iScreening & 3))));
    } else {
        v.push_back(static_cast<uint8_t>(0x80 | ucOctet3));
    }
    for (char c : in_number.m_strDigits) {
        v.push_back(static_cast<uint8_t>(c & 0x7F));
    }
    return Q931Ie(0, in_ucId, std::move(v));
}

bool parsePartyNumber(const Q931Ie& in_ie, PartyNumber& out_number) {
    const std::vector<uint8_t>& v = in_ie.m_vData;
    if (v.empty()) {
        return false;
    }
    out_number = PartyNumber();
    out_number.m_ucType = (v[0] >> 4) & 7;
    out_number.m_ucPlan = v[0] & 0x0F;
    size_t i = 1;
    // If octet 3a is absent, presentation and screening keep their -1 defaults.
    if (!(v[0] & 0x80)) {
        if (v.size() < 2) {
            return false;
        }
        out_number.m_iPresentation = (v[1] >> 5) & 3;
        out_number.m_iScreening = v[1] & 3;
        i = 2;
    }
    for (; i < v.size(); ++i) {
        out_number.m_strDigits.push_back(static_cast<char>(v[i] & 0x7F));
    }
    return true;
}

Q931Ie display(const std::string& in_strText, int in_iCharset) {
    std::vector<uint8_t> v;
    // A negative charset writes no charset octet. Text characters are masked to 7 bits, so no text
    // octet can be mistaken for one.
    if (in_iCharset >= 0) {
        v.push_back(static_cast<uint8_t>(0x80 | (in_iCharset & 0x7F)));
    }
    for (char c : in_strText) {
        v.push_back(static_cast<uint8_t>(c & 0x7F));
    }
    return Q931Ie(0, Display, std::move(v));
}

bool parseDisplay(const Q931Ie& in_ie, std::string& out_strText) {
    out_strText.clear();
    size_t i = 0;
    // The parse never fails: empty contents give an empty string, and a first octet with bit 8 set
    // is read as the charset octet and skipped.
    if (!in_ie.m_vData.empty() && (in_ie.m_vData[0] & 0x80)) {
        i = 1;
    }
    for (; i < in_ie.m_vData.size(); ++i) {
        out_strText.push_back(static_cast<char>(in_ie.m_vData[i] & 0x7F));
    }
    return true;
}

Q931Ie restartIndicator(uint8_t in_ucClass) {
    return Q931Ie(0, RestartIndicator, {static_cast<uint8_t>(0x80 | (in_ucClass & 7))});
}

bool parseRestartIndicator(const Q931Ie& in_ie, uint8_t& out_ucClass) {
    // The single octet must have its extension bit set, matching what restartIndicator writes.
    if (in_ie.m_vData.empty() || !(in_ie.m_vData[0] & 0x80)) {
        return false;
    }
    out_ucClass = in_ie.m_vData[0] & 7;
    return true;
}

Q931Ie facility(std::vector<uint8_t> in_vContents) {
    return Q931Ie(0, Facility, std::move(in_vContents));
}

Q931Ie signal(uint8_t in_ucValue) {
    // The value is stored without masking, and parseSignal reads it back the same way.
    return Q931Ie(0, Signal, {in_ucValue});
}

bool parseSignal(const Q931Ie& in_ie, uint8_t& out_ucValue) {
    if (in_ie.m_vData.empty()) {
        return false;
    }
    out_ucValue = in_ie.m_vData[0];
    return true;
}

Q931Ie notification(uint8_t in_ucValue) {
    return Q931Ie(0, NotificationIndicator, {static_cast<uint8_t>(0x80 | (in_ucValue & 0x7F))});
}

bool parseNotification(const Q931Ie& in_ie, uint8_t& out_ucValue) {
    if (in_ie.m_vData.empty()) {
        return false;
    }
    out_ucValue = in_ie.m_vData[0] & 0x7F;
    return true;
}

Q931Ie sendingComplete() {
    // Identifier 0xA1 is a type 2 single-octet element, stored with empty contents exactly as
    // decode stores it.
    return Q931Ie(0, SendingComplete, {});
}

Q931Ie keypad(const std::string& in_strDigits) {
    std::vector<uint8_t> v;
    for (char c : in_strDigits) {
        v.push_back(static_cast<uint8_t>(c & 0x7F));
    }
    return Q931Ie(0, KeypadFacility, std::move(v));
}

} // namespace q931ie

} // namespace isdnkit
