// Q.931 message codec: protocol discriminator 0x08, call reference, message
// type and the information elements, kept in the order received as
// (codeset, identifier, contents) so that any element passes through
// unchanged in both directions. Codesets other than 0 are reached with
// locking or non-locking shifts; the shift elements themselves are not
// kept, each element carries its codeset instead.
//
// Decoding never reads past the end of the frame: every length is checked
// against the bytes actually there. A frame whose header is unusable is
// refused (Q.931 says: ignore it); an element that runs past the end stops
// the decoding and is reported, the elements before it are kept.
//
//     isdnkit::Q931Message msg;
//     isdnkit::Q931DecodeStatus st = msg.decode(bytes, length);
//     if (st == Q931DecodeStatus::Ok) { const Q931Ie* pCause = msg.find(q931ie::Cause); ... }
//
//     isdnkit::Q931Message setup(q931mt::Setup, 0x1234, false);
//     setup.add(q931ie::bearerCapabilitySpeech(q931ie::Layer1Ulaw));
//     std::vector<uint8_t> out = setup.encode();
#ifndef ISDNKIT_Q931_MSG_H
#define ISDNKIT_Q931_MSG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace isdnkit {

constexpr uint8_t kQ931ProtocolDiscriminator = 0x08;

// Message types (Q.931 table 4-2).
namespace q931mt {
constexpr uint8_t Alerting = 0x01;
constexpr uint8_t CallProceeding = 0x02;
constexpr uint8_t Progress = 0x03;
constexpr uint8_t Setup = 0x05;
constexpr uint8_t Connect = 0x07;
constexpr uint8_t SetupAcknowledge = 0x0D;
constexpr uint8_t ConnectAcknowledge = 0x0F;
constexpr uint8_t UserInformation = 0x20;
constexpr uint8_t Disconnect = 0x45;
constexpr uint8_t Restart = 0x46;
constexpr uint8_t Release = 0x4D;
constexpr uint8_t RestartAcknowledge = 0x4E;
constexpr uint8_t ReleaseComplete = 0x5A;
constexpr uint8_t Segment = 0x60;
constexpr uint8_t Facility = 0x62;
constexpr uint8_t Notify = 0x6E;
constexpr uint8_t StatusEnquiry = 0x75;
constexpr uint8_t CongestionControl = 0x79;
constexpr uint8_t Information = 0x7B;
constexpr uint8_t Status = 0x7D;
// Text name ("SETUP", ...) or "UNKNOWN".
const char* name(uint8_t in_ucType);
// True for the message types this codec knows.
bool known(uint8_t in_ucType);
} // namespace q931mt

// One information element. Variable-length elements keep their contents
// (octet 3 on); single-octet elements keep their identifier in m_ucId with
// empty contents for type 2 (0xA0..0xAF, e.g. Sending complete 0xA1), and
// the upper nibble in m_ucId with the lower nibble as one content octet for
// type 1 (e.g. Congestion level 0xB0, Repeat indicator 0xD0).
struct Q931Ie {
    uint8_t m_ucCodeset = 0;
    uint8_t m_ucId = 0;
    std::vector<uint8_t> m_vData;

    Q931Ie() = default;
    Q931Ie(uint8_t in_ucCodeset, uint8_t in_ucId, std::vector<uint8_t> in_vData)
        : m_ucCodeset(in_ucCodeset), m_ucId(in_ucId), m_vData(std::move(in_vData)) {}
    bool singleOctet() const { return (m_ucId & 0x80) != 0; }
    bool operator==(const Q931Ie& in_other) const {
        return m_ucCodeset == in_other.m_ucCodeset && m_ucId == in_other.m_ucId && m_vData == in_other.m_vData;
    }
};

enum class Q931DecodeStatus {
    Ok,
    TooShort,          // fewer than 3 octets, or no message type: ignore (Q.931 5.8.1)
    BadProtocol,       // protocol discriminator not 0x08: ignore (5.8.2)
    BadCallReference,  // call reference length above 2 or bits 8-5 of octet 2 not 0: ignore (5.8.3.1)
    BadElement         // an element runs past the end or is malformed; header and earlier elements valid
};
const char* toString(Q931DecodeStatus in_status);

class Q931Message {
public:
    Q931Message() = default;
    Q931Message(uint8_t in_ucType, uint16_t in_usCallRef, bool in_bFlag, uint8_t in_ucCallRefLen = 2)
        : m_ucType(in_ucType), m_ucCallRefLen(in_ucCallRefLen), m_usCallRef(in_usCallRef), m_bFlag(in_bFlag) {}

    // Parses one layer-3 message. On any status but Ok and BadElement the
    // message holds nothing usable. With BadElement, badElementId() names
    // the element that failed and the elements before it are kept.
    Q931DecodeStatus decode(const uint8_t* in_pData, size_t in_szLength);
    // The message as octets. Codeset-6/7 elements are preceded by a locking
    // shift when they, and everything after them, stay in that codeset or
    // higher; otherwise by a non-locking shift.
    std::vector<uint8_t> encode() const;

    uint8_t type() const { return m_ucType; }
    void setType(uint8_t in_ucType) { m_ucType = in_ucType; }
    uint8_t callRefLength() const { return m_ucCallRefLen; }
    // Call reference value without the flag (0..0x7FFF for 2 octets).
    uint16_t callRef() const { return m_usCallRef; }
    // The flag: false when sent by the side that chose the call reference.
    bool callRefFlag() const { return m_bFlag; }
    void setCallRef(uint16_t in_usCallRef, bool in_bFlag, uint8_t in_ucLength = 2) {
        m_usCallRef = in_usCallRef;
        m_bFlag = in_bFlag;
        m_ucCallRefLen = in_ucLength;
    }
    bool globalCallRef() const { return m_ucCallRefLen != 0 && m_usCallRef == 0; }
    bool dummyCallRef() const { return m_ucCallRefLen == 0; }

    const std::vector<Q931Ie>& elements() const { return m_vIes; }
    std::vector<Q931Ie>& elements() { return m_vIes; }
    void add(Q931Ie in_ie) { m_vIes.push_back(std::move(in_ie)); }
    void add(const std::vector<Q931Ie>& in_vIes) { m_vIes.insert(m_vIes.end(), in_vIes.begin(), in_vIes.end()); }
    // First element with this identifier in this codeset, or null.
    const Q931Ie* find(uint8_t in_ucId, uint8_t in_ucCodeset = 0) const;
    bool has(uint8_t in_ucId, uint8_t in_ucCodeset = 0) const { return find(in_ucId, in_ucCodeset) != nullptr; }

    // Element that stopped decoding (BadElement), and its codeset.
    uint8_t badElementId() const { return m_ucBadId; }
    uint8_t badElementCodeset() const { return m_ucBadCodeset; }

private:
    uint8_t m_ucType = 0;
    uint8_t m_ucCallRefLen = 2;
    uint16_t m_usCallRef = 0;
    bool m_bFlag = false;
    std::vector<Q931Ie> m_vIes;
    uint8_t m_ucBadId = 0;
    uint8_t m_ucBadCodeset = 0;
};

// Information elements: identifiers, builders and checked parsers. Every
// parser returns false for contents that are too short or malformed.
namespace q931ie {
// Single-octet
constexpr uint8_t Shift = 0x90;
constexpr uint8_t CongestionLevel = 0xB0;
constexpr uint8_t RepeatIndicator = 0xD0;
constexpr uint8_t MoreData = 0xA0;
constexpr uint8_t SendingComplete = 0xA1;
// Variable length, codeset 0
constexpr uint8_t SegmentedMessage = 0x00;
constexpr uint8_t BearerCapability = 0x04;
constexpr uint8_t Cause = 0x08;
constexpr uint8_t CallIdentity = 0x10;
constexpr uint8_t CallState = 0x14;
constexpr uint8_t ChannelId = 0x18;
constexpr uint8_t Facility = 0x1C;
constexpr uint8_t ProgressIndicator = 0x1E;
constexpr uint8_t NetworkSpecificFacilities = 0x20;
constexpr uint8_t NotificationIndicator = 0x27;
constexpr uint8_t Display = 0x28;
constexpr uint8_t DateTime = 0x29;
constexpr uint8_t KeypadFacility = 0x2C;
constexpr uint8_t Signal = 0x34;
constexpr uint8_t ConnectedNumber = 0x4C;
constexpr uint8_t CallingPartyNumber = 0x6C;
constexpr uint8_t CallingPartySubaddress = 0x6D;
constexpr uint8_t CalledPartyNumber = 0x70;
constexpr uint8_t CalledPartySubaddress = 0x71;
constexpr uint8_t RedirectingNumber = 0x74;
constexpr uint8_t TransitNetworkSelection = 0x78;
constexpr uint8_t RestartIndicator = 0x79;
constexpr uint8_t LowLayerCompatibility = 0x7C;
constexpr uint8_t HighLayerCompatibility = 0x7D;
constexpr uint8_t UserUser = 0x7E;

// Bearer capability
constexpr uint8_t CapSpeech = 0x00;
constexpr uint8_t CapUnrestrictedDigital = 0x08;
constexpr uint8_t CapRestrictedDigital = 0x09;
constexpr uint8_t CapAudio31k = 0x10;
constexpr uint8_t CapAudio7k = 0x11;
constexpr uint8_t CapVideo = 0x18;
constexpr uint8_t Rate64k = 0x10;
constexpr uint8_t Layer1Ulaw = 0x02;
constexpr uint8_t Layer1Alaw = 0x03;
struct BearerCap {
    uint8_t m_ucCodingStandard = 0;   // 0 ITU-T
    uint8_t m_ucCapability = CapSpeech;
    uint8_t m_ucMode = 0;             // 0 circuit
    uint8_t m_ucRate = Rate64k;
    uint8_t m_ucMultiplier = 0;       // octet 4.1, only for rate 0x18
    uint8_t m_ucLayer1 = 0;           // user info layer 1 (0: absent)
};
Q931Ie bearerCapability(const BearerCap& in_bc);
Q931Ie bearerCapabilitySpeech(uint8_t in_ucLayer1);
bool parseBearerCapability(const Q931Ie& in_ie, BearerCap& out_bc);

// Channel identification (primary rate)
struct ChannelIdent {
    bool m_bInterfaceIdPresent = false; // bit 7: explicit interface identifier
    uint8_t m_ucInterfaceId = 0;
    bool m_bPrimaryRate = true;          // bit 6
    bool m_bExclusive = false;           // bit 4
    bool m_bDChannel = false;            // bit 3
    uint8_t m_ucSelection = 1;           // bits 2-1: 0 none, 1 as indicated, 3 any
    bool m_bSlotMap = false;             // octet 3.2 bit 5
    std::vector<uint8_t> m_vChannels;    // channel numbers (or map octets with m_bSlotMap)
};
Q931Ie channelId(const ChannelIdent& in_ci);
Q931Ie channelIdFor(uint8_t in_ucChannel, bool in_bExclusive, bool in_bInterfaceId = false, uint8_t in_ucInterfaceId = 0);
bool parseChannelId(const Q931Ie& in_ie, ChannelIdent& out_ci);
// Channels named by a slot map (channel 1 in the last octet's bit 1).
std::vector<uint8_t> slotMapChannels(const ChannelIdent& in_ci);

// Cause
constexpr uint8_t LocUser = 0;
constexpr uint8_t LocPrivateLocal = 1;
constexpr uint8_t LocPublicLocal = 2;
constexpr uint8_t LocPublicRemote = 4;
struct CauseValue {
    uint8_t m_ucCodingStandard = 0;
    uint8_t m_ucLocation = LocUser;
    uint8_t m_ucValue = 16;
    std::vector<uint8_t> m_vDiagnostics;
};
Q931Ie cause(uint8_t in_ucValue, uint8_t in_ucLocation = LocUser, std::vector<uint8_t> in_vDiag = {});
bool parseCause(const Q931Ie& in_ie, CauseValue& out_cause);

// Call state (octet 3: coding standard in bits 8-7, state in bits 6-1)
Q931Ie callState(uint8_t in_ucState);
bool parseCallState(const Q931Ie& in_ie, uint8_t& out_ucState);

// Progress indicator
constexpr uint8_t ProgNotEndToEnd = 1;
constexpr uint8_t ProgDestNonIsdn = 2;
constexpr uint8_t ProgOrigNonIsdn = 3;
constexpr uint8_t ProgReturnedToIsdn = 4;
constexpr uint8_t ProgInband = 8;
Q931Ie progress(uint8_t in_ucLocation, uint8_t in_ucDescription, uint8_t in_ucCodingStandard = 0);
bool parseProgress(const Q931Ie& in_ie, uint8_t& out_ucLocation, uint8_t& out_ucDescription);

// Calling / called / connected / redirecting party numbers
struct PartyNumber {
    uint8_t m_ucType = 0;          // octet 3 bits 7-5
    uint8_t m_ucPlan = 1;          // octet 3 bits 4-1 (1 E.164)
    int m_iPresentation = -1;      // octet 3a bits 7-6, -1 when there is no octet 3a
    int m_iScreening = -1;         // octet 3a bits 2-1
    std::string m_strDigits;
};
Q931Ie partyNumber(uint8_t in_ucId, const PartyNumber& in_number);
bool parsePartyNumber(const Q931Ie& in_ie, PartyNumber& out_number);

// Display: the text, with an optional leading character-set octet (bit 8 set)
Q931Ie display(const std::string& in_strText, int in_iCharset = -1);
bool parseDisplay(const Q931Ie& in_ie, std::string& out_strText);

// Restart indicator: class 0 indicated channels, 6 single interface, 7 all interfaces
constexpr uint8_t RestartChannels = 0;
constexpr uint8_t RestartInterface = 6;
constexpr uint8_t RestartAllInterfaces = 7;
Q931Ie restartIndicator(uint8_t in_ucClass);
bool parseRestartIndicator(const Q931Ie& in_ie, uint8_t& out_ucClass);

Q931Ie facility(std::vector<uint8_t> in_vContents);
Q931Ie signal(uint8_t in_ucValue);
bool parseSignal(const Q931Ie& in_ie, uint8_t& out_ucValue);
Q931Ie notification(uint8_t in_ucValue);
bool parseNotification(const Q931Ie& in_ie, uint8_t& out_ucValue);
Q931Ie sendingComplete();
Q931Ie keypad(const std::string& in_strDigits);
} // namespace q931ie

} // namespace isdnkit

#endif
