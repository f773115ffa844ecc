// The DTMF tables against RFC 2833 (event codes 0-15 = 0-9 * # A-D) and
// the signal names the players and the FXO dialler use.
#include <media/Dtmf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using Media::DtmfIdentifierToStringVector;
using Media::DtmfStringToIdentifier;
using Media::RFC2833toASCIIeventMap;

// One row per key: its code, its character key and its signal name. The rows run in code order 0
// to 15, so names[c.uiCode] reads the name that belongs to that row.
struct DtmfCase {
    unsigned int uiCode;
    char cKey;
    const char* szName;
};
const DtmfCase s_dtmfCases[] = {
    {0, '0', "dtmf_0"},   {1, '1', "dtmf_1"},  {2, '2', "dtmf_2"},     {3, '3', "dtmf_3"},
    {4, '4', "dtmf_4"},   {5, '5', "dtmf_5"},  {6, '6', "dtmf_6"},     {7, '7', "dtmf_7"},
    {8, '8', "dtmf_8"},   {9, '9', "dtmf_9"},  {10, '*', "dtmf_star"}, {11, '#', "dtmf_pound"},
    {12, 'A', "dtmf_A"},  {13, 'B', "dtmf_B"}, {14, 'C', "dtmf_C"},    {15, 'D', "dtmf_D"},
};

// Each key is checked four ways: the name vector indexed by its code, lookup by name, lookup by
// character, and the code map, which must give back the character.
TEST(DtmfTables, EveryKeyRoundTripsThroughNameCodeAndCharacter) {
    const DtmfIdentifierToStringVector& names = DtmfIdentifierToStringVector::getInstance();
    ASSERT_EQ(16u, names.size());
    for (const DtmfCase& c : s_dtmfCases) {
        EXPECT_EQ(c.szName, names[c.uiCode]);
        const Telvaro::Fallible<Media::DtmfIdentifier> byName = DtmfStringToIdentifier::getIdentifier(c.szName);
        ASSERT_TRUE(byName.isValid()) << c.szName;
        EXPECT_EQ(c.uiCode, static_cast<unsigned int>(byName.value()));
        const Telvaro::Fallible<Media::DtmfIdentifier> byKey = DtmfStringToIdentifier::getIdentifier(c.cKey);
        ASSERT_TRUE(byKey.isValid()) << c.cKey;
        EXPECT_EQ(c.uiCode, static_cast<unsigned int>(byKey.value()));
        EXPECT_EQ(c.cKey, RFC2833toASCIIeventMap::getInstance().find(c.uiCode));
    }
    // getInstance must return the same object on every call, and comparing the two addresses
    // checks this.
    EXPECT_EQ(&names, &DtmfIdentifierToStringVector::getInstance());
}

// Lower-case a to d map to the same codes as upper-case, so 'c' gives 12 + ('c' - 'a') = 14.
TEST(DtmfTables, LowerCaseLettersAreKeysToo) {
    for (char c : {'a', 'b', 'c', 'd'}) {
        const Telvaro::Fallible<Media::DtmfIdentifier> id = DtmfStringToIdentifier::getIdentifier(c);
        ASSERT_TRUE(id.isValid()) << c;
        EXPECT_EQ(12 + (c - 'a'), static_cast<int>(id.value()));
    }
}

// Near-misses must all fail: empty, truncated, a code past the table, wrong case, a trailing
// space, a bare digit as a string, and a null pointer. The code map answers '\0' for any code
// above 15, up to the largest unsigned value.
TEST(DtmfTables, WhatIsNoKeyIsInvalid) {
    for (const char* sz : {"", "dtmf_", "dtmf_10", "DTMF_1", "dtmf_a", "dtmf_1 ", "1", "dtmfs"})
        EXPECT_FALSE(DtmfStringToIdentifier::getIdentifier(sz).isValid()) << '"' << sz << '"';
    EXPECT_FALSE(DtmfStringToIdentifier::getIdentifier(static_cast<const char*>(nullptr)).isValid());
    for (char c : {'\0', 'E', 'e', ' ', '+', 'x'})
        EXPECT_FALSE(DtmfStringToIdentifier::getIdentifier(c).isValid()) << static_cast<int>(c);
    for (unsigned int ui : {16u, 17u, 255u, 0xFFFFFFFFu}) EXPECT_EQ('\0', RFC2833toASCIIeventMap::getInstance().find(ui));
}

} // namespace
