// LAPD and Q.931 trace decoders and the trace name tables.
#include <TraceDecoders.h>
#include <TraceNames.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Zuredidu;

namespace {

// The frame in a heap block of exactly its size, so that a read past its end
// is caught by AddressSanitizer.
struct ExactFrame {
    // An empty frame still gets a one-octet block while size stays 0, so bytes is never null. The
    // decoder must rely on the size it is given.
    explicit ExactFrame(const std::vector<unsigned char>& in_vecBytes)
        : size(in_vecBytes.size()), bytes(new unsigned char[in_vecBytes.size() ? in_vecBytes.size() : 1]) {
        if (size) std::memcpy(bytes.get(), in_vecBytes.data(), size);
    }
    std::size_t size;
    std::unique_ptr<unsigned char[]> bytes;
};

// Defaults decode a received frame of the normal variant; the size is narrowed to int to match the
// decoder's length parameter.
std::string lapd(const std::vector<unsigned char>& in_vecFrame, bool in_bSent = false, bool in_bReverse = false) {
    ExactFrame frame(in_vecFrame);
    return decodeLapdFrame(in_bSent, frame.bytes.get(), static_cast<int>(frame.size), in_bReverse);
}

bool contains(const std::string& in_strText, const std::string& in_strPart) {
    return in_strText.find(in_strPart) != std::string::npos;
}

} // namespace

// Worked address: 0x02 shifted right by 2 gives SAPI 0, and its second bit gives C/R 1. Control
// 0x7F splits into bits 8-6 = 3, P/F = 1 and bits 4-3 = 3.
TEST(LapdDecoderTest, ReceivedUFrameWithTwoOctetAddress) {
    EXPECT_EQ("\n"
              "RX LAPD MESSAGE\n"
              "Address  : 0x02 0x01\n"
              " SAPI=0x00(ISDN procedure) C/R=COMMAND (1) EA=0 TEI=0x00(0) EA=0\n"
              "U frame: 0x7f M[8-6]=3 P/F=1 M[4-3]=3\n"
              "Raw message (length=3): \n"
              "0x0000: 02 01 7f\n",
              lapd({0x02, 0x01, 0x7F}));
}

TEST(LapdDecoderTest, SentIFrameGivesSequenceNumbersAndPayload) {
    // Worked control field: 0x04 shifted right by 1 gives N(S)=2, and 0x09 gives N(R)=4 with its
    // low bit as P=1. The 5 octets after the control field form the payload.
    const std::string text = lapd({0x00, 0x01, 0x04, 0x09, 0x08, 0x02, 0x00, 0x01, 0x05}, true);
    EXPECT_TRUE(contains(text, "\nTX LAPD MESSAGE\n")) << text;
    EXPECT_TRUE(contains(text, "I frame: 0x04 0x09 N(S)=2 N(R)=4 P=1\n")) << text;
    EXPECT_TRUE(contains(text, "I frame payload (length=5):\n0x0000: 08 02 00 01 05\n")) << text;
    EXPECT_TRUE(contains(text, "Raw message (length=9): \n0x0000: 00 01 04 09 08 02 00 01 05\n")) << text;
}

TEST(LapdDecoderTest, SupervisoryFrames) {
    struct Case {
        unsigned char control;
        const char* expected;
    } cases[] = {
        {0x01, "S frame: 0x01 0x0b RR N(R)=5 P/F=1\n"},
        {0x05, "S frame: 0x05 0x0b RNR N(R)=5 P/F=1\n"},
        {0x09, "S frame: 0x09 0x0b REJ N(R)=5 P/F=1\n"},
        {0x31, "S frame: 0x31 0x0b reserved=0x3\n supervisory=0xc N(R)=5 P/F=1\n"},
    };
    for (const Case& c : cases) {
        // 0x0B in the second control octet gives N(R)=5 and P/F=1 in every case. 0x31 matches none
        // of RR, RNR or REJ, so its bits are printed raw instead of a name.
        const std::string text = lapd({0x02, 0x01, c.control, 0x0B});
        EXPECT_TRUE(contains(text, c.expected)) << text;
    }
}

TEST(LapdDecoderTest, CommandResponseLabelsAndTheirReversalForSentFrames) {
    // C/R bit 1: a command, except on a sent frame of a reversed variant.
    EXPECT_TRUE(contains(lapd({0x02, 0x01, 0x7F}, true, false), " C/R=COMMAND (1)"));
    EXPECT_TRUE(contains(lapd({0x02, 0x01, 0x7F}, true, true), " C/R=RESPONSE (1)"));
    EXPECT_TRUE(contains(lapd({0x00, 0x01, 0x73}, true, true), " C/R=COMMAND (0)"));
    // Received frames are never reversed.
    EXPECT_TRUE(contains(lapd({0x00, 0x01, 0x73}, false, true), " C/R=RESPONSE (0)"));
    // SAPI 63 and a one-octet address (EA bit set).
    const std::string mgmt = lapd({0xFF, 0x03}, false);
    // 0xFF shifted right by 2 gives SAPI 0x3F, and its set low bit ends the address after one
    // octet, so no TEI is printed.
    EXPECT_TRUE(contains(mgmt, "Address  : 0xff\n SAPI=0x3f(Layer 2 manager procedure) C/R=COMMAND (1) EA=1\n"))
        << mgmt;
    EXPECT_FALSE(contains(mgmt, "TEI="));
}

// Frames cut short anywhere: marked, raw octets shown, nothing read past the
// frame (the frame sits in a block of exactly its size).
TEST(LapdDecoderTest, MalformedFramesAreMarkedInvalid) {
    // addressShown is true exactly when the whole address fits in the frame, whether it has one or
    // two octets.
    struct Case {
        const char* what;
        std::vector<unsigned char> frame;
        bool addressShown;
    } cases[] = {
        {"empty frame", {}, false},
        {"two-octet address cut after its first octet", {0x02}, false},
        {"no control field", {0x02, 0x01}, true},
        {"one-octet address, no control field", {0x03}, true},
        {"I frame with one control octet", {0x02, 0x01, 0x04}, true},
        {"S frame with one control octet", {0x02, 0x01, 0x01}, true},
    };
    for (const Case& c : cases) {
        const std::string text = lapd(c.frame);
        std::ostringstream raw;
        // The expected length is written with std::hex. The sizes here run from 0 to 3, so hex and
        // decimal read the same.
        raw << "*** INVALID ***Raw message (length=" << std::hex << c.frame.size() << "): \n";
        EXPECT_TRUE(contains(text, raw.str())) << c.what << ":\n" << text;
        EXPECT_EQ(c.addressShown, contains(text, "Address  :")) << c.what;
        // No frame-type line may appear, since each cut comes at or before the control field it
        // would need.
        EXPECT_FALSE(contains(text, " frame: 0x")) << c.what;
    }
    EXPECT_EQ("\nRX LAPD MESSAGE\n*** INVALID ***Raw message (length=0): \n\n", lapd({}));
    // A null frame or a negative length counts as an empty frame.
    EXPECT_TRUE(contains(decodeLapdFrame(true, nullptr, 12, false), "*** INVALID ***Raw message (length=0)"));
    const unsigned char octet = 0x02;
    EXPECT_TRUE(contains(decodeLapdFrame(true, &octet, -3, false), "*** INVALID ***Raw message (length=0)"));
}

TEST(HexDumpTest, SixteenOctetsPerLineWithOffsets) {
    std::vector<unsigned char> bytes(20);
    // Values are truncated to a byte: 16 × 0x11 = 0x110 becomes 0x10, and 17 × 0x11 = 0x121
    // becomes 0x21, on the second line at offset 0x0010.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 0x11);
    std::ostringstream out;
    getHexDump(out, bytes.data(), bytes.size(), 16, ' ', true, true);
    EXPECT_EQ("0x0000: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff\n"
              "0x0010: 10 21 32 43",
              out.str());
    // Decimal offsets follow the stream's base; the stream's fill is restored.
    std::ostringstream dec;
    dec.fill('*');
    // Four octets per line with '-' between them. The last flag off drops the "0x" prefix from
    // offsets, which then print in the stream's decimal base.
    getHexDump(dec, bytes.data(), 5, 4, '-', true, false);
    EXPECT_EQ("0000: 00-11-22-33\n0004: 44", dec.str());
    EXPECT_EQ('*', dec.fill());
}

TEST(LapdTraceTextTest, StatesAndTokens) {
    EXPECT_EQ("if=3 new LAP state:[MF_EST_NORM (7)]", formatLapState(3, 7));
    // State 9 has no name, and token 255 has none either, so these give "unknown" and "UNK TOKEN".
    EXPECT_EQ("if=3 new LAP state:[unknown]", formatLapState(3, 9));
    EXPECT_EQ("if=0 LAP state:[AWA_ESTAB (5)] rcvd prim: RNR_R", formatLapPrimitive(0, 5, false, 147));
    EXPECT_EQ("if=1 LAP state:[NULL (0)] xmit prim: UNK TOKEN", formatLapPrimitive(1, 0, true, 255));
    EXPECT_STREQ("RNR_C", getLapTokenText(146));
    EXPECT_STREQ("T203 TIMEOUT", getLapTokenText(254));
}

TEST(TraceNamesTest, StatusTimerAndModuleNames) {
    EXPECT_STREQ("LINE_READY", findStatCauseName(27));
    // 0x11B masked to its low 8 bits is 0x1B, which is 27.
    EXPECT_STREQ("LINE_READY", findStatCauseName(0x11B)); // only the low 8 bits count
    EXPECT_STREQ("CHAN_SERVICE_ACK_IND", findStatCauseName(81));
    // 52 and 68 have no name and give null, while an unknown CAS timer gives a fixed text instead.
    EXPECT_EQ(nullptr, findStatCauseName(52));
    EXPECT_EQ(nullptr, findStatCauseName(68));
    EXPECT_STREQ("CAS_WINK_TIMEOUT_TIMER", getCasTimerName(17));
    EXPECT_STREQ("CAS_IN_PULSE_TIMER", getCasTimerName(78));
    EXPECT_STREQ("Unidentified timer", getCasTimerName(16));
    const ZurediduLogModuleToString& modules = ZurediduLogModuleToString::instance();
    // Module numbers 0, 3 and -1 give an empty string rather than null.
    EXPECT_STREQ("", modules.getName(0));
    EXPECT_STREQ("LapD", modules.getName(1));
    EXPECT_STREQ("cas_timer", modules.getName(2));
    EXPECT_STREQ("", modules.getName(3));
    EXPECT_STREQ("", modules.getName(-1));
}

// --- Q.931 ---------------------------------------------------------------

namespace {

// A layer-2 record over a heap block of exactly the given octets.
struct L2Record {
    // Zeroes the whole record before setting it. SAPI 0 and CES 1 show up in the SERVICE dump
    // below. An empty frame is passed as a null pointer with length 0.
    L2Record(unsigned char in_ucPrim, const std::vector<unsigned char>& in_vecData) : frame(in_vecData) {
        std::memset(&msg, 0, sizeof(msg));
        msg.prim = in_ucPrim;
        msg.sapi = 0;
        msg.ces = 1;
        msg.data = frame.size ? frame.bytes.get() : nullptr;
        msg.data_len = static_cast<unsigned short>(frame.size);
    }
    ExactFrame frame;
    l2_l3_msg msg;
};

// SETUP, call reference 2 octets (value 0x0001, flag clear), bearer
// capability and channel identification.
const std::vector<unsigned char> SETUP = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80,
                                          0x90, 0xA2, 0x18, 0x03, 0xA9, 0x83, 0x81};
// A RESTART message, which the trace shows only when debug output is on.
const std::vector<unsigned char> RESTART = {0x08, 0x02, 0x00, 0x00, 0x46, 0x79, 0x01, 0x87};

// Puts a 4-octet layer-2 header in front of the layer-3 octets. The decoder skips that header on
// sent primitives, so the text matches the received case.
std::vector<unsigned char> withL2Header(std::vector<unsigned char> in_vecL3) {
    in_vecL3.insert(in_vecL3.begin(), {0x00, 0x01, 0x00, 0x00});
    return in_vecL3;
}

} // namespace

TEST(Q931TraceTest, ReceivedSetupIsDecodedAtInfo) {
    L2Record rec(DL_DA_IN, SETUP);
    // Arguments as the cases use them: span number, the record, whether it was sent, a primary
    // span (0xFF in every unsent case, 1 to name one), and whether debug output is on.
    const Q931Trace trace = formatQ931Trace(2, rec.msg, false, 0xFF, false);
    EXPECT_EQ(TRACE_LEVEL_INFO, trace.iLevel);
    EXPECT_EQ(0u, trace.strText.find("RECEIVING ISDN MESSAGE in LAPD PRIMITIVE DL_DA_IN via span 2\n"))
        << trace.strText;
    EXPECT_TRUE(contains(trace.strText, "Message(type=0x05, cr=1/0, 2 IEs")) << trace.strText;
    EXPECT_FALSE(contains(trace.strText, "INVALID"));
}

TEST(Q931TraceTest, SentMessageSkipsTheLayer2HeaderAndNamesThePrimarySpan) {
    L2Record rec(DL_DA_RQ, withL2Header(SETUP));
    const Q931Trace trace = formatQ931Trace(3, rec.msg, true, 1, false);
    EXPECT_EQ(0u, trace.strText.find("TRANSMITTING ISDN MESSAGE via PRIMARY span 1\n")) << trace.strText;
    EXPECT_TRUE(contains(trace.strText, "Message(type=0x05, cr=1/0, 2 IEs")) << trace.strText;
}

TEST(Q931TraceTest, LinkPrimitivesWithoutMessageGiveTheHeaderOnly) {
    // A link primitive with no data yields the header line alone, naming the primitive and span.
    L2Record rec(DL_EST_CF, {});
    EXPECT_EQ("RECEIVING LAPD MESSAGE DL_EST_CF via span 0\n", formatQ931Trace(0, rec.msg, false, 0xFF, false).strText);
}

TEST(Q931TraceTest, RestartAndServiceOnlyAtDebug) {
    L2Record restart(DL_DA_IN, RESTART);
    // With debug off, RESTART gives empty text. With it on, the text is decoded and the trace is
    // lowered to DEBUG level.
    EXPECT_EQ("", formatQ931Trace(0, restart.msg, false, 0xFF, false).strText);
    Q931Trace debug = formatQ931Trace(0, restart.msg, false, 0xFF, true);
    EXPECT_EQ(TRACE_LEVEL_DEBUG, debug.iLevel);
    EXPECT_TRUE(contains(debug.strText, "Message(type=0x46")) << debug.strText;

    // Maintenance protocol: SERVICE lowered to DEBUG, dumped in upper-case hex.
    L2Record service(DL_DA_IN, {0x03, 0x02, 0x00, 0x05, 0x0F, 0x01, 0x01, 0xAB});
    EXPECT_EQ("", formatQ931Trace(0, service.msg, false, 0xFF, false).strText);
    debug = formatQ931Trace(0, service.msg, false, 0xFF, true);
    EXPECT_EQ(TRACE_LEVEL_DEBUG, debug.iLevel);
    EXPECT_TRUE(contains(debug.strText, "Message Type=SERVICE\n  SAPI=0\n  CES=1\n    03 02 00 05 0F 01 01 AB "))
        << debug.strText;
    // Data whose first octet is neither 0x08 nor 0x03 is still shown, typed UNKNOWN, at INFO level
    // with debug off.
    L2Record other(DL_DA_IN, {0x43, 0x01, 0x05, 0x20});
    const Q931Trace unknown = formatQ931Trace(0, other.msg, false, 0xFF, false);
    EXPECT_EQ(TRACE_LEVEL_INFO, unknown.iLevel);
    EXPECT_TRUE(contains(unknown.strText, "Message Type=UNKNOWN\n")) << unknown.strText;
}

// Hand-made malformed messages: each gives a marked text, and nothing is read
// past the data (the data sits in a block of exactly its size).
TEST(Q931TraceTest, MalformedMessagesAreMarkedInvalid) {
    struct Case {
        const char* what;
        unsigned char prim;
        std::vector<unsigned char> data;
    } cases[] = {
        {"empty frame", DL_DA_IN, {}},
        {"protocol discriminator only", DL_DA_IN, {0x08}},
        {"3-octet call reference", DL_DA_IN, {0x08, 0x03, 0x00, 0x00, 0x01, 0x05}},
        {"call reference length 15", DL_DA_IN, {0x08, 0x0F, 0x00, 0x01, 0x05}},
        {"call reference past the end", DL_DA_IN, {0x08, 0x02, 0x00}},
        {"no message type", DL_DA_IN, {0x08, 0x02, 0x00, 0x01}},
        {"element length past the end", DL_DA_IN, {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x20, 0x80, 0x90}},
        {"element without its length octet", DL_DA_IN, {0x08, 0x02, 0x00, 0x01, 0x05, 0x04}},
        {"sent data shorter than its layer-2 header", DL_DA_RQ, {0x00, 0x01}},
        {"sent data of the header only", DL_U_DA_RQ, {0x00, 0x01, 0x00, 0x00}},
        {"maintenance message cut in its call reference", DL_DA_IN, {0x03, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        L2Record rec(c.prim, c.data);
        // Sent primitives are flagged as sent so that their 4-octet header is skipped. The last
        // two cases are too short to hold more than that header.
        const Q931Trace trace = formatQ931Trace(0, rec.msg, c.prim == DL_DA_RQ || c.prim == DL_U_DA_RQ, 0xFF, true);
        EXPECT_TRUE(contains(trace.strText, "*** INVALID ***")) << c.what << ":\n" << trace.strText;
    }
    // A null data pointer with a length.
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.prim = DL_DA_IN;
    msg.data_len = 40;
    EXPECT_TRUE(contains(formatQ931Trace(0, msg, false, 0xFF, true).strText, "*** INVALID ***"));
}

TEST(Q931TraceTest, CallReferenceReading) {
    struct Case {
        std::vector<unsigned char> octets;
        bool received;
        bool valid;
        unsigned int value;
        unsigned char type;
    } cases[] = {
        {{0x08, 0x00, 0x7D}, false, true, 0, 0x7D},
        {{0x08, 0x01, 0x05, 0x05}, false, true, 0x05, 0x05},
        {{0x08, 0x01, 0x05, 0x05}, true, true, 0x85, 0x05},
        {{0x08, 0x02, 0x80, 0x07, 0x4D}, true, true, 0x0007, 0x4D},
        {{0x08, 0x02, 0x00, 0x07, 0x4D}, false, true, 0x0007, 0x4D},
        {{0x08, 0x03, 0x00, 0x00, 0x07, 0x4D}, false, false, 0, 0},
        {{0x08, 0x02, 0x00, 0x07}, false, false, 0, 0},
        {{0x08}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        ExactFrame frame(c.octets);
        const CallReference cr = readCallReference(frame.bytes.get(), frame.size, c.received);
        EXPECT_EQ(c.valid, cr.bValid);
        // Value and type are only compared for valid references, as an invalid result's fields are
        // not checked.
        if (c.valid) {
            EXPECT_EQ(c.value, cr.uiValue);
            EXPECT_EQ(c.type, cr.ucMessageType);
        }
    }
}
