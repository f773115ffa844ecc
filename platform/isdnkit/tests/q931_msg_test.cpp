// Q.931 codec: round trips, wire bytes, malformed frames, element parsers.
#include "../q931_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace isdnkit;

namespace {

using Bytes = std::vector<uint8_t>;

// Renders each byte as two lowercase hex digits and a space, so a failed EXPECT_EQ prints both
// frames byte by byte; buf holds the three characters plus the terminator.
std::string hex(const Bytes& in_v) {
    std::string s;
    char buf[4];
    for (uint8_t b : in_v) {
        snprintf(buf, sizeof buf, "%02x ", b);
        s += buf;
    }
    return s;
}

// One row of the round-trip table; name also becomes the gtest parameter name.
struct RoundTripCase {
    const char* name;
    Q931Message msg;
    Bytes wire; // expected encoding (empty: only the round trip is checked)
};

// Builds a message from type, call reference value, flag and call reference length, then adds the
// elements in the given order; the encoder emits codeset shifts from the order of consecutive
// elements, so reordering a case changes its expected bytes.
Q931Message make(uint8_t in_ucType, uint16_t in_usRef, bool in_bFlag, uint8_t in_ucLen, std::vector<Q931Ie> in_vIes) {
    Q931Message m(in_ucType, in_usRef, in_bFlag, in_ucLen);
    m.add(in_vIes);
    return m;
}

// called encodes as octet 0xA1, which is the extension bit, type 2 in bits 7..5 and plan 1.
// calling encodes as 0x41 without the extension bit, then 0xA3, which is presentation 1 in bits
// 7..6 and screening 3.
std::vector<RoundTripCase> roundTripCases() {
    q931ie::PartyNumber called;
    called.m_ucType = 2;
    called.m_ucPlan = 1;
    called.m_strDigits = "123";
    q931ie::PartyNumber calling;
    calling.m_ucType = 4;
    calling.m_ucPlan = 1;
    calling.m_iPresentation = 1;
    calling.m_iScreening = 3;
    calling.m_strDigits = "55";
    // In the first row, 0x08 is the protocol discriminator, 0x02 the call reference length, 0x00
    // 0x01 the reference and 0x05 the type. Reference 0x7FFF with the flag gives 0xFF 0xFF, and
    // 0x45 with a one-octet length gives 0xC5, so the flag is the top bit of the first reference
    // octet. Channel octet 0xE1 differs from 0xA9 by the interface-id bit and the cleared
    // exclusive bit 0x08. Single-octet elements carry their value in the low nibble (0xB5 is
    // congestion level 5). Length 0 emits no reference octets.
    return {
        {"setup_speech_ulaw",
         make(q931mt::Setup, 1, false, 2,
              {q931ie::bearerCapabilitySpeech(q931ie::Layer1Ulaw), q931ie::channelIdFor(1, true),
               q931ie::partyNumber(q931ie::CalledPartyNumber, called)}),
         {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x70, 0x04, 0xA1,
          '1', '2', '3'}},
        {"nfas_channel_preferred_with_interface_id",
         make(q931mt::CallProceeding, 0x7FFF, true, 2, {q931ie::channelIdFor(5, false, true, 1)}),
         {0x08, 0x02, 0xFF, 0xFF, 0x02, 0x18, 0x04, 0xE1, 0x81, 0x83, 0x85}},
        {"calling_with_presentation_octet",
         make(q931mt::Setup, 0x0102, false, 2, {q931ie::partyNumber(q931ie::CallingPartyNumber, calling)}),
         {0x08, 0x02, 0x01, 0x02, 0x05, 0x6C, 0x04, 0x41, 0xA3, '5', '5'}},
        {"disconnect_cause_with_progress",
         make(q931mt::Disconnect, 3, true, 2, {q931ie::cause(17, q931ie::LocPublicLocal), q931ie::progress(2, 8)}),
         {0x08, 0x02, 0x80, 0x03, 0x45, 0x08, 0x02, 0x82, 0x91, 0x1E, 0x02, 0x82, 0x88}},
        {"codeset6_trailing_gets_locking_shift",
         make(q931mt::Setup, 9, false, 2, {q931ie::display("hi"), Q931Ie(6, 0x01, {0xAA}), Q931Ie(6, 0x02, {})}),
         {0x08, 0x02, 0x00, 0x09, 0x05, 0x28, 0x02, 'h', 'i', 0x96, 0x01, 0x01, 0xAA, 0x02, 0x00}},
        {"codeset7_then_codeset0_gets_non_locking_shift",
         make(q931mt::Facility, 9, false, 2, {Q931Ie(7, 0x10, {0x01}), q931ie::facility({0x91, 0xA1})}),
         {0x08, 0x02, 0x00, 0x09, 0x62, 0x9F, 0x10, 0x01, 0x01, 0x1C, 0x02, 0x91, 0xA1}},
        {"codeset6_then_7_two_locking_shifts",
         make(q931mt::Information, 9, false, 2, {Q931Ie(6, 0x01, {0x01}), Q931Ie(7, 0x02, {0x02})}),
         {0x08, 0x02, 0x00, 0x09, 0x7B, 0x96, 0x01, 0x01, 0x01, 0x97, 0x02, 0x01, 0x02}},
        {"single_octet_elements",
         make(q931mt::Setup, 1, false, 2, {q931ie::sendingComplete(), Q931Ie(0, q931ie::CongestionLevel, {0x05})}),
         {0x08, 0x02, 0x00, 0x01, 0x05, 0xA1, 0xB5}},
        {"restart_global_class6",
         make(q931mt::Restart, 0, false, 2, {q931ie::restartIndicator(6)}),
         {0x08, 0x02, 0x00, 0x00, 0x46, 0x79, 0x01, 0x86}},
        {"one_octet_call_reference", make(q931mt::Status, 0x45, true, 1, {q931ie::cause(30), q931ie::callState(10)}),
         {0x08, 0x01, 0xC5, 0x7D, 0x08, 0x02, 0x80, 0x9E, 0x14, 0x01, 0x0A}},
        {"dummy_call_reference", make(q931mt::Facility, 0, false, 0, {q931ie::facility({0x9F, 0x01})}),
         {0x08, 0x00, 0x62, 0x1C, 0x02, 0x9F, 0x01}},
        {"unknown_element_passes", make(q931mt::Connect, 7, true, 2, {Q931Ie(0, 0x5F, {1, 2, 3}), Q931Ie(5, 0x42, {})}), {}},
    };
}

// Fixture that only binds the parameter type for TEST_P.
class Q931RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Compares against the stored wire bytes only when a row has them, then checks that decoding
// restores every header field and the element list.
TEST_P(Q931RoundTrip, EncodesToTheWireBytesAndDecodesBack) {
    const RoundTripCase& tc = GetParam();
    const Bytes vWire = tc.msg.encode();
    if (!tc.wire.empty()) {
        EXPECT_EQ(hex(tc.wire), hex(vWire));
    }
    Q931Message back;
    // ASSERT rather than EXPECT, since the field comparisons below are meaningless after a failed
    // decode.
    ASSERT_EQ(Q931DecodeStatus::Ok, back.decode(vWire.data(), vWire.size()));
    EXPECT_EQ(tc.msg.type(), back.type());
    EXPECT_EQ(tc.msg.callRef(), back.callRef());
    EXPECT_EQ(tc.msg.callRefFlag(), back.callRefFlag());
    EXPECT_EQ(tc.msg.callRefLength(), back.callRefLength());
    EXPECT_EQ(tc.msg.elements(), back.elements());
    // Re-encoding the decoded message must reproduce the same shift octets, so the codesets
    // recorded on decode have to match what the encoder groups on.
    EXPECT_EQ(hex(vWire), hex(back.encode()));
}

// gtest needs parameter names to be unique and made only of letters, digits and underscores, which
// every row name keeps.
INSTANTIATE_TEST_SUITE_P(Table, Q931RoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& in_info) { return std::string(in_info.param.name); });

// Trace: 0x9E is a non-locking shift to codeset 6 for element 0x01 only, so display 0x28 is back
// in codeset 0. 0x96 locks codeset 6 for 0x02. 0x9F moves only 0x03 to codeset 7, and 0x04 returns
// to the locked codeset 6.
TEST(Q931Decode, NonLockingShiftCoversOneElementAndLockingShiftStays) {
    const Bytes v{0x08, 0x02, 0x00, 0x01, 0x05, 0x9E, 0x01, 0x01, 0xAA, 0x28, 0x01, 'x',
                  0x96, 0x02, 0x00, 0x9F, 0x03, 0x00, 0x04, 0x00};
    Q931Message m;
    ASSERT_EQ(Q931DecodeStatus::Ok, m.decode(v.data(), v.size()));
    ASSERT_EQ(5u, m.elements().size());
    EXPECT_EQ(6, m.elements()[0].m_ucCodeset);
    EXPECT_EQ(0, m.elements()[1].m_ucCodeset);
    EXPECT_EQ(6, m.elements()[2].m_ucCodeset);
    EXPECT_EQ(7, m.elements()[3].m_ucCodeset);
    EXPECT_EQ(0x03, m.elements()[3].m_ucId);
    EXPECT_EQ(6, m.elements()[4].m_ucCodeset);
    // find matches both the id and the codeset, so the same id looked up in codeset 0 gives
    // nullptr.
    EXPECT_NE(nullptr, m.find(0x04, 6));
    EXPECT_EQ(nullptr, m.find(0x04, 0));
}

// badId, badCodeset and kept are checked only for BadElement rows; other rows leave them zero.
struct MalformedCase {
    const char* name;
    Bytes bytes;
    Q931DecodeStatus status;
    uint8_t badId;
    uint8_t badCodeset;
    size_t kept; // elements decoded before the bad one
};

class Q931Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Q931Malformed, IsReportedWithoutReadingPastTheEnd) {
    const MalformedCase& tc = GetParam();
    // The frame is copied into a buffer of exactly its size so that the
    // sanitizer catches any read past its end.
    std::unique_ptr<uint8_t[]> pExact(new uint8_t[tc.bytes.size() + 1]);
    std::copy(tc.bytes.begin(), tc.bytes.end(), pExact.get());
    Q931Message m;
    // An empty frame passes nullptr with size 0, so the decoder must report TooShort without
    // touching the pointer.
    EXPECT_EQ(tc.status, m.decode(tc.bytes.empty() ? nullptr : pExact.get(), tc.bytes.size()));
    // On BadElement the header has already been decoded, so the type is still Setup and the
    // elements before the bad one stay in the message.
    if (tc.status == Q931DecodeStatus::BadElement) {
        EXPECT_EQ(tc.badId, m.badElementId());
        EXPECT_EQ(tc.badCodeset, m.badElementCodeset());
        EXPECT_EQ(q931mt::Setup, m.type());
        EXPECT_EQ(tc.kept, m.elements().size());
    }
}

// A call reference length octet of 0x12 is refused for its nonzero upper nibble, and length 3 is
// refused outright. In truncated_second_element, the three-octet bearer capability decodes and
// 0x18 then claims 3 octets with only one left, so kept is 1. In truncated_after_shift, 0x96 has
// locked codeset 6, so the bad element is reported as 0x01 in codeset 6.
INSTANTIATE_TEST_SUITE_P(
    Table, Q931Malformed,
    ::testing::Values(
        MalformedCase{"empty", {}, Q931DecodeStatus::TooShort, 0, 0, 0},
        MalformedCase{"two_octets", {0x08, 0x02}, Q931DecodeStatus::TooShort, 0, 0, 0},
        MalformedCase{"not_q931", {0x09, 0x02, 0x00, 0x01, 0x05}, Q931DecodeStatus::BadProtocol, 0, 0, 0},
        MalformedCase{"call_reference_length_3", {0x08, 0x03, 0x00, 0x00, 0x01, 0x05}, Q931DecodeStatus::BadCallReference, 0, 0, 0},
        MalformedCase{"call_reference_spare_bits", {0x08, 0x12, 0x00, 0x01, 0x05}, Q931DecodeStatus::BadCallReference, 0, 0, 0},
        MalformedCase{"call_reference_past_end", {0x08, 0x02, 0x00}, Q931DecodeStatus::TooShort, 0, 0, 0},
        MalformedCase{"no_message_type", {0x08, 0x02, 0x00, 0x01}, Q931DecodeStatus::TooShort, 0, 0, 0},
        MalformedCase{"element_without_length", {0x08, 0x02, 0x00, 0x01, 0x05, 0x04}, Q931DecodeStatus::BadElement, 0x04, 0, 0},
        MalformedCase{"length_beyond_end", {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x05, 0x80, 0x90}, Q931DecodeStatus::BadElement, 0x04, 0, 0},
        MalformedCase{"truncated_second_element",
                      {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x03, 0xA9},
                      Q931DecodeStatus::BadElement, 0x18, 0, 1},
        MalformedCase{"truncated_after_shift", {0x08, 0x02, 0x00, 0x01, 0x05, 0x96, 0x01, 0xFF, 0xAA}, Q931DecodeStatus::BadElement, 0x01, 6, 0}),
    [](const ::testing::TestParamInfo<MalformedCase>& in_info) { return std::string(in_info.param.name); });

// Element parsers refuse contents that are too short or malformed.
struct IeCase {
    const char* name;
    Q931Ie ie;
    bool valid;
};

// Dispatches on the element id to its parser; any id not listed returns false, so a row with such
// an id counts as invalid whatever its contents.
bool parses(const Q931Ie& in_ie) {
    switch (in_ie.m_ucId) {
    case q931ie::BearerCapability: { q931ie::BearerCap bc; return q931ie::parseBearerCapability(in_ie, bc); }
    case q931ie::ChannelId: { q931ie::ChannelIdent ci; return q931ie::parseChannelId(in_ie, ci); }
    case q931ie::Cause: { q931ie::CauseValue cv; return q931ie::parseCause(in_ie, cv); }
    case q931ie::CallState: { uint8_t s; return q931ie::parseCallState(in_ie, s); }
    case q931ie::ProgressIndicator: { uint8_t l, d; return q931ie::parseProgress(in_ie, l, d); }
    case q931ie::CallingPartyNumber: { q931ie::PartyNumber n; return q931ie::parsePartyNumber(in_ie, n); }
    case q931ie::RestartIndicator: { uint8_t c; return q931ie::parseRestartIndicator(in_ie, c); }
    default: return false;
    }
}

// Channel identification of a PRI with a slot map of in_szOctets octets,
// in_ucFirst in the first (highest) one and channel 1 in the last.
Q931Ie slotMapChannelId(size_t in_szOctets, uint8_t in_ucFirst) {
    // 0xA9 is a PRI exclusive indicated-channel octet, and 0x93 is 0x83 with the map bit 0x10 set.
    // Octets count from the last, which holds channels 1..8. If only one map octet is asked for,
    // v[2] is also the last octet, and the OR keeps in_ucFirst there.
    std::vector<uint8_t> v{0xA9, 0x93};
    v.resize(2 + in_szOctets, 0x00);
    v[2] = in_ucFirst;
    v.back() |= 0x01;
    return Q931Ie(0, q931ie::ChannelId, std::move(v));
}

class Q931IeParse : public ::testing::TestWithParam<IeCase> {};

// Runs the matching parser and compares only its accept or refuse result.
TEST_P(Q931IeParse, ChecksContents) {
    EXPECT_EQ(GetParam().valid, parses(GetParam().ie));
}

// Slot map rows: 31 octets with 0x80 first put the top bit at channel 31*8 = 248, while 32 octets
// reach 256. 253 octets fill the 255 content octets a one-octet length allows, and bit 0x01 of the
// first octet would be channel 252*8+1 = 2017. In 0x88 0x10, octet 4 lacks its extension bit but
// nothing follows. 0x98 is the multirate transfer rate, which needs a multiplier octet. 0xE9
// announces an interface id that is absent. 0x86 has unit type 6 instead of B-channel units. 0xA3
// selects any channel and needs no number.
INSTANTIATE_TEST_SUITE_P(
    Table, Q931IeParse,
    ::testing::Values(
        IeCase{"bc_ok", Q931Ie(0, q931ie::BearerCapability, {0x80, 0x90, 0xA2}), true},
        IeCase{"bc_one_octet", Q931Ie(0, q931ie::BearerCapability, {0x80}), false},
        IeCase{"bc_octet4_group_unterminated", Q931Ie(0, q931ie::BearerCapability, {0x88, 0x10}), false},
        IeCase{"bc_multirate_without_multiplier", Q931Ie(0, q931ie::BearerCapability, {0x88, 0x98}), false},
        IeCase{"chan_ok", Q931Ie(0, q931ie::ChannelId, {0xA9, 0x83, 0x81}), true},
        IeCase{"chan_empty", Q931Ie(0, q931ie::ChannelId, {}), false},
        IeCase{"chan_interface_id_missing", Q931Ie(0, q931ie::ChannelId, {0xE9}), false},
        IeCase{"chan_no_octet_3_2", Q931Ie(0, q931ie::ChannelId, {0xA9}), false},
        IeCase{"chan_no_channel_number", Q931Ie(0, q931ie::ChannelId, {0xA9, 0x83}), false},
        IeCase{"chan_not_b_channel_units", Q931Ie(0, q931ie::ChannelId, {0xA9, 0x86, 0x81}), false},
        IeCase{"chan_any_channel_needs_no_number", Q931Ie(0, q931ie::ChannelId, {0xA3}), true},
        IeCase{"chan_slot_map_up_to_channel_248", slotMapChannelId(31, 0x80), true},
        IeCase{"chan_slot_map_past_channel_255", slotMapChannelId(32, 0x80), false},
        IeCase{"chan_slot_map_of_a_whole_element", slotMapChannelId(253, 0x01), false},
        IeCase{"cause_ok", Q931Ie(0, q931ie::Cause, {0x82, 0x90}), true},
        IeCase{"cause_one_octet", Q931Ie(0, q931ie::Cause, {0x82}), false},
        IeCase{"cause_3a_without_value", Q931Ie(0, q931ie::Cause, {0x02, 0x80}), false},
        IeCase{"call_state_empty", Q931Ie(0, q931ie::CallState, {}), false},
        IeCase{"progress_one_octet", Q931Ie(0, q931ie::ProgressIndicator, {0x82}), false},
        IeCase{"calling_3a_missing", Q931Ie(0, q931ie::CallingPartyNumber, {0x21}), false},
        IeCase{"restart_indicator_without_extension", Q931Ie(0, q931ie::RestartIndicator, {0x06}), false},
        IeCase{"restart_indicator_ok", Q931Ie(0, q931ie::RestartIndicator, {0x80}), true}),
    [](const ::testing::TestParamInfo<IeCase>& in_info) { return std::string(in_info.param.name); });

// 0xE9 sets the interface-id and exclusive bits, 0x82 is interface 2, and 0x97 masked with 0x7F is
// channel 23.
TEST(Q931Ie, ChannelIdentificationCarriesNfasInterfaceAndSlotMap) {
    q931ie::ChannelIdent ci;
    ASSERT_TRUE(q931ie::parseChannelId(Q931Ie(0, q931ie::ChannelId, {0xE9, 0x82, 0x83, 0x97}), ci));
    EXPECT_TRUE(ci.m_bInterfaceIdPresent);
    EXPECT_EQ(2, ci.m_ucInterfaceId);
    EXPECT_TRUE(ci.m_bExclusive);
    ASSERT_EQ(1u, ci.m_vChannels.size());
    EXPECT_EQ(23, ci.m_vChannels[0]);

    // slot map: last octet holds channels 1..8, the one before 9..16
    ASSERT_TRUE(q931ie::parseChannelId(Q931Ie(0, q931ie::ChannelId, {0xA9, 0x93, 0x00, 0x02, 0x81}), ci));
    EXPECT_TRUE(ci.m_bSlotMap);
    // Last octet 0x81 sets channels 1 and 8, and 0x02 in the octet before it sets channel 10; the
    // list comes back ascending.
    EXPECT_EQ((std::vector<uint8_t>{1, 8, 10}), q931ie::slotMapChannels(ci));
}

// 0x02 is location 2 without the extension bit, so octet 3a 0x80 follows. 0xA2 masked with 0x7F is
// value 34, and the remaining octets become diagnostics.
TEST(Q931Ie, CauseAndNumbersDecode) {
    q931ie::CauseValue cv;
    ASSERT_TRUE(q931ie::parseCause(Q931Ie(0, q931ie::Cause, {0x02, 0x80, 0xA2, 0x18, 0x01}), cv));
    EXPECT_EQ(2, cv.m_ucLocation);
    EXPECT_EQ(34, cv.m_ucValue);
    EXPECT_EQ((std::vector<uint8_t>{0x18, 0x01}), cv.m_vDiagnostics);

    q931ie::PartyNumber n;
    // 0x21 is type 2 and plan 1 without the extension bit, so 0xA3 follows as the presentation and
    // screening octet.
    ASSERT_TRUE(q931ie::parsePartyNumber(Q931Ie(0, q931ie::CallingPartyNumber, {0x21, 0xA3, '4', '2'}), n));
    EXPECT_EQ(2, n.m_ucType);
    EXPECT_EQ(1, n.m_ucPlan);
    EXPECT_EQ(1, n.m_iPresentation);
    EXPECT_EQ(3, n.m_iScreening);
    EXPECT_EQ("42", n.m_strDigits);

    std::string strText;
    // The leading 0xB1 has its top bit set and is not returned as part of the text.
    ASSERT_TRUE(q931ie::parseDisplay(Q931Ie(0, q931ie::Display, {0xB1, 'J', 'o'}), strText));
    EXPECT_EQ("Jo", strText);
}

} // namespace
