// The caller name from Display and Facility elements, and the Facility
// encoder checked by the decoder and by an independent BER reader.
#include "CallerNameTool.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using Telvaro::KorvaniISDNCallerNameTool;
using Telvaro::Test::LogCapture;

namespace {

// Logger name that the decoder's error lines are expected under. LogCapture lookups filter on it,
// so a matching text from another logger does not satisfy a row.
const char* const s_szLOGGER = "voxmantle.pstn.korvani.isdn.callerNameTool";

typedef std::vector<unsigned char> Octets;

// Builds an information element with the given identifier through the library factory and owns it
// in a unique_ptr. An empty vector is passed as a null pointer with length zero, not as data() of
// an empty vector.
std::unique_ptr<PSTN::ISDN::IE> makeIE(unsigned char in_ucId, const Octets& in_contents) {
    unsigned char* p = in_contents.empty() ? nullptr : const_cast<unsigned char*>(in_contents.data());
    return std::unique_ptr<PSTN::ISDN::IE>(PSTN::ISDN::InformationElementFactory::getNewInformationElement(
        0, in_ucId, in_contents.size(), p, false));
}

// Joins the parts in the order given. For example, cat({{1, 2}, {3}}) yields {1, 2, 3}. The rows
// use it to put a header in front of a component body.
Octets cat(std::initializer_list<Octets> in_parts) {
    Octets out;
    for (const Octets& part : in_parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Networking extensions, interpretation component "discard".
const Octets s_header = {0x9F, 0x8B, 0x01, 0x00};
// invoke { invokeId 1, opcode local 0, name allowed simple "abc" }
const Octets s_invokeAbc = {0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 0x61, 0x62, 0x63};

// One row of the decode table: the element contents, what decode must return, the name the output
// string must hold afterwards, and text that must appear in an ERROR line.
struct FacilityCase {
    const char* szWhat;
    Octets contents;
    bool bResult;
    // This is compared with EXPECT_EQ against a std::string, so it must never be null. Failure
    // rows use the unknown-name text because decode overwrites the output even when it fails.
    const char* szName;
    const char* szLogText;  // expected in an ERROR line, or null
};

class FacilityDecode : public ::testing::TestWithParam<FacilityCase> {};

// Every row is decoded as an element with identifier 0x1C, the identifier these tests use for
// Facility. The output starts as "previous", so a row proves that decode wrote the name rather
// than leaving it as it was.
TEST_P(FacilityDecode, NameOrNothingWithLogLine) {
    const FacilityCase& c = GetParam();
    LogCapture capture;
    std::unique_ptr<PSTN::ISDN::IE> pIE = makeIE(0x1C, c.contents);
    ASSERT_TRUE(pIE);
    std::string strName = "previous";
    EXPECT_EQ(c.bResult, KorvaniISDNCallerNameTool::decode(*pIE, strName)) << c.szWhat;
    EXPECT_EQ(c.szName, strName) << c.szWhat;
    if (c.szLogText) {
        EXPECT_TRUE(capture.contains(s_szLOGGER, c.szLogText, Telvaro::ERROR_LOG_LEVEL)) << c.szWhat << capture.dump();
    }
    // Rows with no expected log text still require at least one captured line when decode fails,
    // so no failure path may be silent.
    if (!c.bResult) {
        EXPECT_FALSE(capture.events().empty()) << c.szWhat << ": a failure always leaves a log line";
    }
    // checkForInformationFollowing must agree with decode on every row. A new row therefore
    // constrains both functions.
    EXPECT_EQ(c.bResult, KorvaniISDNCallerNameTool::checkForInformationFollowing(*pIE)) << c.szWhat;
}

// s_szUNKNOWN is what decode leaves in the name on every failure row. It is also left by the
// successful includesNameInformation row, which carries no name.
const char* const s_szUNKNOWN = "unknown-caller-name";
const char* const s_szNOT_PRESENT = "because it is not present";
// Rows that get past the header but fail inside the component all expect this one message.
const char* const s_szFAILED = "Failed retrieving calling name from facility information element";

// The length octets in success rows must agree with the bytes that follow. Only the rows named for
// a length fault break that, and those must fail.
INSTANTIATE_TEST_SUITE_P(
    Table, FacilityDecode,
    ::testing::Values(
        FacilityCase{"simple name", cat({s_header, s_invokeAbc}), true, "abc", nullptr},
        FacilityCase{"network facility extension and protocol profile first",
                     cat({{0x9F, 0xAA, 0x06, 0x80, 0x01, 0x00, 0x82, 0x01, 0x00, 0x92, 0x01, 0x20, 0x8B, 0x01, 0x00},
                          s_invokeAbc}),
                     true, "abc", nullptr},
        FacilityCase{"extension with a source address",
                     cat({{0x9F, 0xAA, 0x0D, 0x80, 0x01, 0x00, 0xA1, 0x05, 0x80, 0x03, 0x31, 0x32, 0x33, 0x82, 0x01,
                           0x01, 0x8B, 0x01, 0x00},
                          s_invokeAbc}),
                     true, "abc", nullptr},
        FacilityCase{"extended name with character set",
                     cat({s_header, {0xA1, 0x10, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0xA1, 0x08, 0x04, 0x03, 0x61,
                                     0x62, 0x63, 0x02, 0x01, 0x04}}),
                     true, "abc", nullptr},
        FacilityCase{"name split across two BER segments",
                     cat({s_header, {0xA1, 0x0F, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0xA0, 0x07, 0x04, 0x01, 0x61,
                                     0x04, 0x02, 0x62, 0x63}}),
                     true, "abc", nullptr},
        FacilityCase{"indefinite lengths",
                     cat({s_header, {0xA1, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 0x61, 0x62, 0x63,
                                     0x00, 0x00}}),
                     true, "abc", nullptr},
        FacilityCase{"argument tag type includesNameInformation",
                     cat({s_header, {0xA1, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x0A, 0x01, 0x00}}), true,
                     s_szUNKNOWN, nullptr},
        FacilityCase{"argument tag type excludesNameInformation",
                     cat({s_header, {0xA1, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x0A, 0x01, 0x01}}), false,
                     s_szUNKNOWN, "wrong argument tag type:0x 1"},
        FacilityCase{"restricted name", cat({s_header, {0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x82, 0x03,
                                                         0x61, 0x62, 0x63}}),
                     false, s_szUNKNOWN, s_szNOT_PRESENT},
        FacilityCase{"name not available",
                     cat({s_header, {0xA1, 0x08, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x84, 0x00}}), false,
                     s_szUNKNOWN, s_szNOT_PRESENT},
        FacilityCase{"return result instead of invoke", cat({s_header, {0xA2, 0x03, 0x02, 0x01, 0x01}}), false,
                     s_szUNKNOWN, s_szNOT_PRESENT},
        FacilityCase{"wrong protocol profile octet", cat({{0x91, 0x8B, 0x01, 0x00}, s_invokeAbc}), false, s_szUNKNOWN,
                     "pIEData[currentOffset++] == (0x80u + 0x1F)"},
        FacilityCase{"no interpretation component", cat({{0x9F}, s_invokeAbc}), false, s_szUNKNOWN,
                     "rv.code == RC_OK"},
        FacilityCase{"empty element", {}, false, s_szUNKNOWN, "pIEData[currentOffset++]"},
        FacilityCase{"header only", s_header, false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"wrong component tag", cat({s_header, {0xA5, 0x03, 0x02, 0x01, 0x01}}), false, s_szUNKNOWN,
                     s_szFAILED},
        FacilityCase{"component length past the end",
                     cat({s_header, {0xA1, 0x20, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 0x61, 0x62, 0x63}}),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"name length past its component",
                     cat({s_header, {0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x7F, 0x61, 0x62, 0x63}}),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"long-form length that overflows",
                     cat({s_header, {0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x88, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x61}}),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"primitive with the indefinite length inside the linked id",
                     cat({s_header, {0xA1, 0x16, 0x02, 0x01, 0x01, 0xA0, 0x80, 0x02, 0x80, 0x00, 0x10, 0x10, 0x10,
                                     0x10, 0x10, 0x08}}),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"indefinite length without its end",
                     cat({s_header, {0xA1, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x80, 0x03, 0x61, 0x62, 0x63}}),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"nesting deeper than 32 levels",
                     [] {
                         // Builds 40 nested constructed tags with indefinite length. The 80 zero
                         // octets are the 40 two-octet end-of-contents markers that close them, so
                         // the only fault left is the nesting depth.
                         Octets v = s_header;
                         for (int i = 0; i < 40; ++i) v.insert(v.end(), {0xA1, 0x80});
                         v.insert(v.end(), 80, 0x00);
                         return v;
                     }(),
                     false, s_szUNKNOWN, s_szFAILED},
        FacilityCase{"segment longer than its constructed string",
                     cat({s_header, {0xA1, 0x0F, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0xA0, 0x07, 0x04, 0x09, 0x61,
                                     0x04, 0x02, 0x62, 0x63}}),
                     false, s_szUNKNOWN, s_szFAILED}));

// For an element with identifier 0x28, the contents are copied into the name as they are, with
// true returned.
TEST(CallerNameDisplay, ContentsAreTheName) {
    std::string strName;
    EXPECT_TRUE(KorvaniISDNCallerNameTool::decode(*makeIE(0x28, {'a', 'b', 'c'}), strName));
    EXPECT_EQ("abc", strName);
    // The display-type octet stays; the daemon removes it.
    EXPECT_TRUE(KorvaniISDNCallerNameTool::decode(*makeIE(0x28, {0xB1, 'a', 'b', 'c'}), strName));
    // The literal is split so that the hex escape stops at \xB1. A single "\xB1abc" would read the
    // a and b as more hex digits.
    EXPECT_EQ("\xB1" "abc", strName);
    // An empty element still succeeds and yields an empty name.
    EXPECT_TRUE(KorvaniISDNCallerNameTool::decode(*makeIE(0x28, {}), strName));
    EXPECT_EQ("", strName);
}

// For an element of another type, decode returns false and leaves the name untouched ("kept"). The
// direct entries below instead overwrite the name with the unknown marker.
TEST(CallerNameDisplay, OtherElementsAreRefused) {
    LogCapture capture;
    std::string strName = "kept";
    EXPECT_FALSE(KorvaniISDNCallerNameTool::decode(*makeIE(0x08, {0x80, 0x90}), strName));
    EXPECT_EQ("kept", strName);
    EXPECT_TRUE(capture.contains(s_szLOGGER, "Cannot retrieve Caller Name from information element of type \n",
                                 Telvaro::ERROR_LOG_LEVEL))
        << capture.dump();
    // The direct entries check the identifier themselves.
    EXPECT_FALSE(KorvaniISDNCallerNameTool::retrieveNameFromDisplayIE(*makeIE(0x1C, s_header), strName));
    // Called on the wrong identifier, the direct entry fails and writes the unknown marker over
    // the previous name.
    EXPECT_EQ(s_szUNKNOWN, strName);
    EXPECT_FALSE(KorvaniISDNCallerNameTool::retrieveNameFromFacilityIE(*makeIE(0x28, {'a'}), strName));
    EXPECT_EQ(s_szUNKNOWN, strName);
}

// The 0x42 already in the vector checks that encode appends its octets after any existing
// contents.
TEST(CallerNameEncode, KnownEncodingOfAbc) {
    std::vector<unsigned char> contents = {0x42};
    ASSERT_TRUE(KorvaniISDNCallerNameTool::encode("abc", contents));
    // Appended, not replaced.
    EXPECT_EQ(cat({{0x42}, s_header, s_invokeAbc}), contents);
}

// The encoder's output read back by the decoder and by openssl's BER reader.
TEST(CallerNameEncode, RoundTripThroughDecoderAndOpenssl) {
    // The names include an empty one, a long one and characters that are special in markup, so
    // that escaping or length handling shows up in the round trip.
    const std::vector<std::string> names = {"abc", "", "John Smith", std::string(120, 'x'), "A&B <co>"};
    for (const std::string& strIn : names) {
        std::vector<unsigned char> contents;
        ASSERT_TRUE(KorvaniISDNCallerNameTool::encode(strIn.c_str(), contents));
        std::string strOut;
        EXPECT_TRUE(KorvaniISDNCallerNameTool::decode(*makeIE(0x1C, contents), strOut));
        EXPECT_EQ(strIn, strOut);

        // openssl asn1parse on the three TLVs after the profile octet.
        char szPath[] = "/tmp/callername-XXXXXX";
        // mkstemp rewrites the XXXXXX in szPath in place and returns an open descriptor. The file
        // is unlinked once openssl has read it.
        const int fd = mkstemp(szPath);
        ASSERT_GE(fd, 0);
        // The whole buffer must go out in one write call; a short write fails the test instead of
        // feeding openssl a truncated file.
        ASSERT_EQ(static_cast<ssize_t>(contents.size() - 1), write(fd, contents.data() + 1, contents.size() - 1));
        close(fd);
        // stderr is merged into the pipe so that openssl's complaints end up in strParsed, where
        // the "rror" check below sees them.
        const std::string strCmd = std::string("openssl asn1parse -inform DER -i -dump -in ") + szPath + " 2>&1";
        std::string strParsed;
        // If popen fails, strParsed stays empty and the find checks below fail instead of
        // crashing.
        if (FILE* p = popen(strCmd.c_str(), "r")) {
            char buf[512];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) strParsed.append(buf, n);
            pclose(p);
        }
        unlink(szPath);
        // "cont [ 11 ]" interpretation component, then "cont [ 1 ]" the
        // invoke with two INTEGERs and the name as primitive "cont [ 0 ]";
        // the name's octets are where openssl's offsets put them.
        EXPECT_NE(std::string::npos, strParsed.find("prim: cont [ 11 ]")) << strParsed;
        EXPECT_NE(std::string::npos, strParsed.find("cons: cont [ 1 ]")) << strParsed;
        EXPECT_NE(std::string::npos, strParsed.find("prim:  INTEGER           :01")) << strParsed;
        EXPECT_NE(std::string::npos, strParsed.find("prim:  INTEGER           :00")) << strParsed;
        // "rror" matches both "Error" and "error" in openssl's output.
        EXPECT_EQ(std::string::npos, strParsed.find("rror")) << strParsed;
        std::smatch m;
        // Captures the offset, header length and content length of the depth-1 primitive context
        // tag 0. For example, "10:d=1  hl=2 l=   3 prim: cont [ 0 ]" gives an offset of 12 and a
        // length of 3.
        const std::regex nameLine(R"((\d+):d=1 +hl=(\d+) +l= *(\d+) prim: +cont \[ 0 \])");
        ASSERT_TRUE(std::regex_search(strParsed, m, nameLine)) << strParsed;
        const size_t szOffset = std::stoul(m[1]) + std::stoul(m[2]);
        const size_t szLength = std::stoul(m[3]);
        ASSERT_EQ(strIn.size(), szLength) << strParsed;
        // Bounds check before the string is built, so a misparsed offset fails the test instead of
        // reading past the vector.
        ASSERT_LE(szOffset + szLength, contents.size() - 1);
        // openssl's offsets count from the start of the file, which is contents[1], hence the
        // extra 1. With the example offset of 12, the name is read from contents[13] onward.
        EXPECT_EQ(strIn, std::string(reinterpret_cast<const char*>(contents.data() + 1 + szOffset), szLength));
    }
}

// A null name makes encode return false and leaves the vector empty.
TEST(CallerNameEncode, NullNameIsRefused) {
    std::vector<unsigned char> contents;
    EXPECT_FALSE(KorvaniISDNCallerNameTool::encode(nullptr, contents));
    EXPECT_TRUE(contents.empty());
}

} // namespace
