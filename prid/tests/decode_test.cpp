// The D-channel trace decoders: the texts of single frames, frames cut short
// anywhere, and the frames of one call compared with tshark's decoding.
#include "CodeTables.h"
#include "KPriDDecode.h"

#include "PcapWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<unsigned char> Frame;

// Decodes one frame as Q.931 and returns the text. The result is released with std::free, so it
// must come from the malloc family. A null result becomes an empty string, so every expected
// substring then fails to match instead of crashing.
std::string q931Text(const Frame& in_frame) {
    KPriDDecodeQ931 decoder;
    std::unique_ptr<char, void (*)(void*)> p(decoder.decode(in_frame.data(), static_cast<int>(in_frame.size())), std::free);
    return p ? std::string(p.get()) : std::string();
}

// Decodes one frame as Q.921, with the same ownership and null handling as q931Text.
std::string q921Text(const Frame& in_frame) {
    KPriDDecodeQ921 decoder;
    std::unique_ptr<char, void (*)(void*)> p(decoder.decode(in_frame.data(), static_cast<int>(in_frame.size())), std::free);
    return p ? std::string(p.get()) : std::string();
}

// An I-frame (SAPI 0, TEI 0) carrying the Q.931 octets.
Frame iFrame(const Frame& in_q931) {
    // Reserved first: GCC 12 at -O3 takes the insert after a four-octet
    // initialiser for an out-of-bounds copy (a false -Warray-bounds).
    Frame f;
    f.reserve(4 + in_q931.size());
    // These are the standard Q.921 address and control octets. 0x00 is SAPI 0, C/R 0, EA 0, and
    // 0x01 is TEI 0 with EA 1. The next two octets are an I-frame control field with N(S)=0 and
    // N(R)=0, so the Q.931 message starts at offset 4.
    f.assign({0x00, 0x01, 0x00, 0x00});
    f.insert(f.end(), in_q931.begin(), in_q931.end());
    return f;
}

// szWhat only labels the failure output. Each expected string is searched for on its own, so their
// order in the text is not checked.
struct TextCase {
    const char* szWhat;
    Frame frame;
    std::vector<std::string> expected;  // each must appear in the text
};

class Q931Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(Q931Text, ShowsTheFields) {
    const std::string strText = q931Text(GetParam().frame);
    // On failure this prints the case name and the whole decoded text.
    for (const std::string& s : GetParam().expected) EXPECT_NE(std::string::npos, strText.find(s)) << GetParam().szWhat << "\n" << strText;
}

// For example, in "setup header" the call reference 0x80 0x05 loses its flag bit and shows as
// 0005. In "cause 99", the octet 0xE3 masked to 0x63 gives 99, and the diagnostic 0x1C names
// Facility. In "channel id", 0x83 is type 3 and 0x97 masked gives channel 23. In "codeset shifts",
// 0x96 has bit 0x08 clear (locking) and 0x9E has it set (non-locking). In "past the end", the
// length is 9 but only 3 octets follow.
INSTANTIATE_TEST_SUITE_P(
    Frames, Q931Text,
    ::testing::Values(
        TextCase{"setup header", iFrame({0x08, 0x02, 0x80, 0x05, 0x05}), {"  Call Ref:0005\n", "  Type:Setup (0x5)\n"}},
        TextCase{"cause without diagnostics", iFrame({0x08, 0x02, 0x00, 0x01, 0x45, 0x08, 0x02, 0x80, 0x90}),
                 {"  Cause:coding:ITU-T(0) location:User(0) val:Normal call clearing(16)\n"}},
        TextCase{"cause 99 names the element", iFrame({0x08, 0x01, 0x01, 0x5A, 0x08, 0x03, 0x80, 0xE3, 0x1C}),
                 {"val:An IE or parameter does not exist(99)", "  5:IE Facility(0x1c)\n"}},
        TextCase{"cause 102 shows the timer", iFrame({0x08, 0x01, 0x01, 0x5A, 0x08, 0x05, 0x80, 0xE6, '3', '0', '3'}),
                 {"  Timer T\n303"}},
        TextCase{"generic digits ANI II", iFrame({0x08, 0x01, 0x01, 0x05, 0x37, 0x02, 0x04, 0x72}),
                 {"type:Info Digits(4)", "ani2:Pay station with coin control(27)", "hex [ 37 02 04 72 ]"}},
        TextCase{"sending complete then bearer", iFrame({0x08, 0x01, 0x01, 0x05, 0xA1, 0x04, 0x03, 0x80, 0x90, 0xA2}),
                 {"  Sending complete:", "  Bearer Capability:Coding:ITU-T(0) TransferCap:Speech(0) TransferRate:64 Kbit/s(16) L1Prot:G.711 u-Law(2)\n"}},
        TextCase{"undecoded element", iFrame({0x08, 0x01, 0x01, 0x05, 0x20, 0x02, 0xAA, 0xBB}),
                 {"  Network Specific Facilities:Undecodedhex [ 20 02 aa bb ]\n"}},
        TextCase{"redirecting number with reason", iFrame({0x08, 0x01, 0x01, 0x05, 0x74, 0x05, 0x21, 0x03, 0x8F, 0x31, 0x32}),
                 {"12(l:2)", "reason:Call forwarding unconditional(15)"}},
        TextCase{"channel id exclusive", iFrame({0x08, 0x01, 0x01, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x97}),
                 {"No:23 Type:B-chans(3)  Exclusive/Implicit \n"}},
        TextCase{"codeset shifts", iFrame({0x08, 0x01, 0x01, 0x05, 0x96, 0x9E}),
                 {"Codeset shift to 6 (locking)\n", "Codeset shift to 6 (non-locking)\n"}},
        TextCase{"display with type octet", iFrame({0x08, 0x01, 0x01, 0x05, 0x28, 0x04, 0xB1, 'B', 'o', 'b'}),
                 {"  Display:Bob(l:4)\n"}},
        TextCase{"element past the frame's end", iFrame({0x08, 0x01, 0x01, 0x05, 0x6C, 0x09, 0x21, 0x83, '5'}),
                 {"5(l:1)", "truncated: 3 of 9 octets"}},
        TextCase{"length octet missing", iFrame({0x08, 0x01, 0x01, 0x05, 0x6C}), {"  Calling Party Number: (truncated)\n"}},
        TextCase{"no message type", Frame{0x00, 0x01, 0x00, 0x00, 0x08, 0x0F, 0x01}, {"(truncated: no message type)"}}));

TEST(Q931Text, EveryShorterFrameStopsAtItsEnd) {
    // A SETUP with every decoded element kind; each prefix of it decodes
    // without reading past its end (AddressSanitizer watches the copies).
    const Frame full = iFrame({0x08, 0x02, 0x00, 0x01, 0x05, 0xA1, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x04, 0xE9, 0x01,
                               0x83, 0x81, 0x1C, 0x02, 0x9F, 0x8B, 0x1E, 0x02, 0x82, 0x83, 0x28, 0x03, 'A', 'B', 'C',
                               0x2C, 0x01, '1', 0x37, 0x03, 0x44, '2', '7', 0x6C, 0x04, 0x21, 0x83, '5', '5', 0x70,
                               0x02, 0xA1, '4', 0x74, 0x04, 0x21, 0x03, 0x8F, '9', 0x79, 0x01, 0x87, 0x7E, 0x03,
                               0x04, 'h', 'i', 0x08, 0x04, 0x80, 0xE3, 0x04, 0x18});
    // n runs from 0 through size inclusive, so both the empty frame and the whole frame are
    // decoded.
    for (size_t n = 0; n <= full.size(); ++n) {
        // The buffer holds exactly n octets (one for the empty prefix), so any read past n leaves
        // the heap allocation.
        std::unique_ptr<unsigned char[]> copy(new unsigned char[n ? n : 1]);
        std::copy(full.begin(), full.begin() + static_cast<long>(n), copy.get());
        KPriDDecodeQ931 decoder;
        char* p = decoder.decode(copy.get(), static_cast<int>(n));
        ASSERT_NE(nullptr, p);
        // The text must stay below MAX_TEXT, leaving room for its terminator.
        EXPECT_LT(std::strlen(p), static_cast<size_t>(KPriDDecodeQ931::MAX_TEXT));
        std::free(p);
        // The same prefixes go through the Q.921 decoder; only its non-null result is checked.
        KPriDDecodeQ921 d921;
        p = d921.decode(copy.get(), static_cast<int>(n));
        ASSERT_NE(nullptr, p);
        std::free(p);
    }
}

TEST(Q931Text, LongTextIsCutAtTheBuffer) {
    Frame q = {0x08, 0x01, 0x01, 0x05};
    // Each 4-octet element renders as a long "Undecoded" line with a hex dump. Eighty of them
    // overflow the text buffer, so the output is cut to MAX_TEXT-1 characters.
    for (int i = 0; i < 80; ++i) q.insert(q.end(), {0x20, 0x02, 0x11, 0x22});  // 80 undecoded elements
    const std::string strText = q931Text(iFrame(q));
    EXPECT_EQ(static_cast<size_t>(KPriDDecodeQ931::MAX_TEXT - 1), strText.size());
}

struct Q921Case {
    Frame frame;
    std::vector<std::string> expected;
};

TEST(Q921Text, FormatsAndCommands) {
    // Tracing the first case: 0x02 sets C/R, and control 0x7E has bit 0 clear (I-frame) with
    // N(S)=0x7E>>1=63. Then 0x02 gives N(R)=1 and P=0. In 0x73, the low bits 11 mark unnumbered,
    // bit 0x10 is P/F=1, and 0x63 is UA. In 0x01 0x05, the frame is supervisory RR with N(R)=2 and
    // P/F=1. A frame with no control octet gives "format: ?".
    const std::vector<Q921Case> cases = {
        {{0x02, 0x01, 0x7E, 0x02}, {"  format: Information\n", "  n(s): 063\n", "  n(r): 001  p: 0\n"}},
        {{0x02, 0x01, 0x73}, {"  format: Unnumbered\n", "   p/f: 1\n", "   cmd: UA - unnumbered acknowledgement\n"}},
        {{0x00, 0x01, 0x7F}, {"   cmd: SABME - set async balanced mode extended\n", "  sapi: 000  c/r: 0  ea: 0\n", "   tei: 000          ea: 1\n"}},
        {{0x02, 0x01, 0x01, 0x05}, {"  format: Supervisory\n", "  n(r): 002  p/f: 1\n", "   cmd: RR - receive ready\n"}},
        {{0x02, 0x01, 0x43}, {"   cmd: DISC - disconnect\n"}},
        {{0x02, 0x01, 0x09, 0x00}, {"   cmd: REJ - reject\n"}},
        {{0x02, 0x01}, {"  format: ?\n"}},
        {{0x02, 0x01, 0x01}, {"  format: Supervisory\n", "   cmd: RR"}},
    };
    for (const Q921Case& c : cases) {
        const std::string strText = q921Text(c.frame);
        for (const std::string& s : c.expected) EXPECT_NE(std::string::npos, strText.find(s)) << strText;
    }
}

TEST(CodeTables, LookupsAndDefaults) {
    // An unknown code yields "Unknown", but a null table yields lower-case "unknown".
    EXPECT_STREQ("Unknown", getCode2Txt(0x99, dcodQ931MsgTypeTable));
    EXPECT_STREQ("unknown", getCode2Txt(1, nullptr));
    EXPECT_EQ(4, getTxt2Code("EuroISDN", tSwitchTypeTable));
    // Text lookup is an exact, case-sensitive match; "euro" finds nothing and gives -1.
    EXPECT_EQ(-1, getTxt2Code("euro", tSwitchTypeTable));
    EXPECT_EQ(1, getCodeType1(5, swTypeToTSoftTable));
    EXPECT_EQ(3, getCodeType2(2, swTypeToTSoftTable));
    // A code absent from the table gives -1.
    EXPECT_EQ(-1, getCodeType2(9, swTypeToTSoftTable));
    EXPECT_STREQ("CALL_PROGRESS", getCode2Txt(80, tVgwEventIDTable));
    // Code 81 yields an empty string here, not the "Unknown" the message-type table gives.
    EXPECT_STREQ("", getCode2Txt(81, tVgwEventIDTable));
}

// ---------------------------------------------------------------------------
// The frames of one call, as our decoders and tshark read them: the same
// message types, elements and values.

// Values a regular expression finds, in order, as numbers (hex or decimal).
std::vector<long> numbers(const std::string& in_strText, const std::string& in_strPattern, int in_iBase) {
    // Collects capture group 1 of every match, in order, converted by std::stol in the given base.
    // Base 0 lets stol accept both "0x1f" and "31".
    std::vector<long> v;
    const std::regex re(in_strPattern);
    for (auto it = std::sregex_iterator(in_strText.begin(), in_strText.end(), re); it != std::sregex_iterator(); ++it)
        v.push_back(std::stol((*it)[1].str(), nullptr, in_iBase));
    return v;
}

// Same scan as numbers, but keeps group 1 as text.
std::vector<std::string> strings(const std::string& in_strText, const std::string& in_strPattern) {
    std::vector<std::string> v;
    const std::regex re(in_strPattern);
    for (auto it = std::sregex_iterator(in_strText.begin(), in_strText.end(), re); it != std::sregex_iterator(); ++it)
        v.push_back((*it)[1].str());
    return v;
}

TEST(TraceAgainstTshark, OneCallSameTypesElementsAndValues) {
    struct Sent {
        bool bOutgoing;
        Frame q931;
    };
    // The frames run SETUP (0x05), CALL PROCEEDING (0x02), ALERTING (0x01), CONNECT (0x07),
    // CONNECT ACK (0x0F), DISCONNECT (0x45), RELEASE (0x4D) and RELEASE COMPLETE (0x5A). The
    // call-reference flag 0x80 is set only on outgoing frames.
    const std::vector<Sent> call = {
        {false, {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2, 0x18, 0x03, 0xA9, 0x83, 0x81, 0x1E, 0x02,
                 0x82, 0x83, 0x6C, 0x06, 0x21, 0x83, '5', '5', '5', '1', 0x70, 0x05, 0xA1, '4', '0', '0', '0', 0x28,
                 0x05, 'A', 'l', 'i', 'c', 'e'}},
        {true, {0x08, 0x02, 0x80, 0x01, 0x02, 0x18, 0x03, 0xA9, 0x83, 0x81}},
        {true, {0x08, 0x02, 0x80, 0x01, 0x01, 0x1E, 0x02, 0x81, 0x88}},
        {true, {0x08, 0x02, 0x80, 0x01, 0x07}},
        {false, {0x08, 0x02, 0x00, 0x01, 0x0F}},
        {true, {0x08, 0x02, 0x80, 0x01, 0x45, 0x08, 0x02, 0x80, 0x90}},
        {false, {0x08, 0x02, 0x00, 0x01, 0x4D, 0x08, 0x02, 0x82, 0x9F}},
        {true, {0x08, 0x02, 0x80, 0x01, 0x5A}},
    };
    char szPath[] = "/tmp/prid-trace-XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file. The descriptor is closed at once because
    // the writer opens the file by its path.
    const int fd = mkstemp(szPath);
    ASSERT_GE(fd, 0);
    close(fd);
    isdnkit::test::PcapWriter pcap;
    ASSERT_TRUE(pcap.open(szPath, false));
    std::vector<std::string> ours;
    // ucNs[0] counts incoming I-frames and ucNs[1] outgoing ones.
    unsigned char ucNs[2] = {0, 0};
    for (const Sent& s : call) {
        // The direction sets the C/R bit (0x00 or 0x02). N(S) is this side's count and N(R) the
        // other side's, each shifted left. For example, the second frame (outgoing) gets N(S)=0
        // and N(R)=1, giving control octets 0x00 0x02.
        Frame f = {static_cast<unsigned char>(s.bOutgoing ? 0x00 : 0x02), 0x01,
                   static_cast<unsigned char>(ucNs[s.bOutgoing] << 1), static_cast<unsigned char>(ucNs[!s.bOutgoing] << 1)};
        ++ucNs[s.bOutgoing];
        f.insert(f.end(), s.q931.begin(), s.q931.end());
        pcap.record(s.bOutgoing, f.data(), f.size());
        // Both decoders' texts are joined so the layer 2 and layer 3 patterns below search one
        // string.
        ours.push_back(q931Text(f) + q921Text(f));
    }
    pcap.close();
    std::string strTshark;
    ASSERT_TRUE(isdnkit::test::decodeWithTshark(szPath, strTshark));
    unlink(szPath);

    // tshark's text of each frame.
    std::vector<std::string> theirs;
    const std::regex frameStart("\nFrame [0-9]+:");
    // The leading newline lets the first "Frame N:" match the same newline-anchored pattern. The
    // positions found index strRest.
    std::string strRest = "\n" + strTshark;
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(strRest.begin(), strRest.end(), frameStart); it != std::sregex_iterator(); ++it)
        starts.push_back(static_cast<size_t>(it->position()));
    // tshark must show exactly one frame per frame recorded.
    ASSERT_EQ(call.size(), starts.size()) << strTshark;
    // Each slice runs from one frame header to the next; the last one runs to the end.
    for (size_t i = 0; i < starts.size(); ++i)
        theirs.push_back(strRest.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : strRest.size()) - starts[i]));

    // tshark's element names to identifiers.
    const std::vector<std::pair<std::string, int>> ieNames = {
        {"Bearer capability", 0x04}, {"Cause", 0x08}, {"Channel identification", 0x18}, {"Progress indicator", 0x1E},
        {"Display", 0x28}, {"Calling party number", 0x6C}, {"Called party number", 0x70}};
    for (size_t i = 0; i < call.size(); ++i) {
        const std::string& t = theirs[i];
        const std::string& o = ours[i];
        SCOPED_TRACE("frame " + std::to_string(i + 1) + "\n--- ours:\n" + o + "\n--- tshark:\n" + t);
        EXPECT_EQ(numbers(t, R"(Message type: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(  Type:[^\n]*\(0x([0-9a-f]+)\))", 16));
        std::vector<long> vTheirIds, vOurIds;
        // tshark names missing from ieNames are dropped silently.
        for (const std::string& name : strings(t, R"(Information element: ([^\n]+))"))
            for (const auto& p : ieNames)
                if (p.first == name) vTheirIds.push_back(p.second);
        // Our element labels are lines indented by two spaces that start with a capital letter.
        // The Call Ref and Type header lines are skipped, and each label maps to its identifier
        // (-1 if unknown, which then fails the comparison).
        for (const std::string& name : strings(o, R"(\n  ([A-Z][A-Za-z -]+):)"))
            if (name != "Call Ref" && name != "Type") vOurIds.push_back(getTxt2Code(name.c_str(), dcodQ931IEIDTable));
        // Elements must match in both identity and order.
        EXPECT_EQ(vTheirIds, vOurIds);
        EXPECT_EQ(numbers(t, R"(Cause value: [^\n]*\((\d+)\))", 10), numbers(o, R"(val:[^\n(]*\((\d+)\))", 10));
        // Base 0 is used because tshark may print the location as 0x-prefixed hex or as decimal.
        EXPECT_EQ(numbers(t, R"([Ll]ocation: [^\n]*\((0x[0-9a-f]+|\d+)\))", 0), numbers(o, R"(location:[^\n(]*\((\d+)\))", 10));
        // tshark's hex is compared with our decimal as numbers, not as text.
        EXPECT_EQ(numbers(t, R"(Progress description: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(descr:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(Channel number: (\d+))", 10), numbers(o, R"(No:(\d+))", 10));
        EXPECT_EQ(numbers(t, R"(Information transfer capability: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(TransferCap:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(Information transfer rate: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(TransferRate:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(layer 1 protocol: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(L1Prot:[^\n(]*\((\d+)\))", 10));
        // Our pattern accepts empty digits, so a number with no digits still counts as one entry.
        EXPECT_EQ(strings(t, R"(\n\s+Calling party number digits: (\d+))"), strings(o, R"(Calling Party Number:(\d*)\(l:)"));
        EXPECT_EQ(strings(t, R"(\n\s+Called party number digits: (\d+))"), strings(o, R"(Called Party Number:(\d*)\(l:)"));
        EXPECT_EQ(numbers(t, R"(Number type: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"( type:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(Numbering plan: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(plan:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(Screening indicator: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"( scr:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(numbers(t, R"(Presentation indicator: [^\n]*\(0x([0-9a-f]+)\))", 16), numbers(o, R"(pres:[^\n(]*\((\d+)\))", 10));
        EXPECT_EQ(strings(t, R"(Display information: ([^\n]+))"), strings(o, R"(Display:([^\n]*)\(l:)"));
        // Layer 2: the sequence numbers of the I-frame.
        EXPECT_EQ(numbers(t, R"(= N\(S\): (\d+))", 10), numbers(o, R"(n\(s\): (\d+))", 10));
        EXPECT_EQ(numbers(t, R"(= N\(R\): (\d+))", 10), numbers(o, R"(n\(r\): (\d+))", 10));
    }
}

} // namespace
