// Call and leg descriptions: parameters of every type set and read back,
// the media-stream helpers, independent clones and copies, text forms, and
// indices past the legs a call holds.
#include <telvaro/CallInfo.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

using namespace Telvaro;

namespace {

// Writes the object through its own write() into a string, so tests can compare a whole text form
// at once.
std::string textOf(const OutputStreamable& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

// Builds a leg holding one string parameter and returns it by value, so callers get their own leg
// to change or hand on.
CallLegInfoImpl legWith(const char* in_szName, const char* in_szValue) {
    CallLegInfoImpl leg;
    leg.setStringParameter(in_szName, in_szValue);
    return leg;
}

// Sets one parameter of each of the four value types, then reads each back with the getter of the
// same type.
TEST(CallLegInfoTest, ParametersOfEveryTypeReadBack) {
    CallLegInfoImpl leg;
    EXPECT_TRUE(leg.setStringParameter("sip.out.from.uri", "sip:a@b"));
    EXPECT_TRUE(leg.setIntParameter("media.port", 4000));
    EXPECT_TRUE(leg.setBoolParameter("media.rtp.stream0.redirectReceive", true));
    EXPECT_TRUE(leg.setFloatParameter("gain", 1.5f));
    std::string strValue;
    int iValue = 0;
    bool bValue = false;
    float fValue = 0;
    EXPECT_TRUE(leg.getStringParameter("sip.out.from.uri", strValue));
    EXPECT_EQ("sip:a@b", strValue);
    EXPECT_TRUE(leg.getIntParameter("media.port", iValue));
    EXPECT_EQ(4000, iValue);
    EXPECT_TRUE(leg.getBoolParameter("media.rtp.stream0.redirectReceive", bValue));
    EXPECT_TRUE(bValue);
    EXPECT_TRUE(leg.getFloatParameter("gain", fValue));
    EXPECT_FLOAT_EQ(1.5f, fValue);
    // Absent, or of another type: false, output unchanged.
    iValue = 7;
    // The int getter on a name that holds a string returns false: the stored type is checked, not
    // converted.
    EXPECT_FALSE(leg.getIntParameter("sip.out.from.uri", iValue));
    EXPECT_FALSE(leg.getIntParameter("absent", iValue));
    // Both failed reads left the 7 in place.
    EXPECT_EQ(7, iValue);
    EXPECT_FALSE(leg.parameterDefined("absent"));
    // Replacing keeps one entry.
    EXPECT_TRUE(leg.setStringParameter("sip.out.from.uri", "sip:c@d"));
    EXPECT_TRUE(leg.getStringParameter("sip.out.from.uri", strValue));
    EXPECT_EQ("sip:c@d", strValue);
    // Four names are set, and each writes one line ending in a newline. A count of 4 shows that
    // setting "sip.out.from.uri" a second time did not add a fifth line.
    const std::string strText = textOf(leg);
    EXPECT_EQ(4, std::count(strText.begin(), strText.end(), '\n')) << strText;
    // An int parameter is written as name=value in decimal, one per line.
    EXPECT_NE(std::string::npos, strText.find("media.port=4000\n"));
}

// Each helper writes a direction word into "media.rtp.stream<N>" for the stream index it is given.
// The table pairs each helper with the word it must write.
TEST(CallLegInfoTest, MediaStreamParameters) {
    const struct {
        void (CallLegInfo::*pfn)(int);
        const char* szValue;
    } kCases[] = {
        {&CallLegInfo::addRtpInactiveParameters, "inactive"},
        {&CallLegInfo::addRtpSendReceiveParameters, "sendrecv"},
        {&CallLegInfo::addRtpSendOnlyParameters, "sendonly"},
        {&CallLegInfo::addRtpRecvOnlyParameters, "recvonly"},
    };
    CallLegInfoImpl leg;
    // All four helpers act on stream 2 of the same leg in turn, so each one overwrites the word
    // the one before it left.
    for (const auto& c : kCases) {
        (leg.*c.pfn)(2);
        std::string strValue;
        EXPECT_TRUE(leg.getStringParameter("media.rtp.stream2", strValue));
        EXPECT_EQ(c.szValue, strValue);
    }
    // After the loop only the last case's "recvonly" remains. It is the leg's only line, so these
    // helpers add no other parameter.
    EXPECT_EQ("media.rtp.stream2=recvonly\n", textOf(leg));
    (leg.*kCases[0].pfn)(12);
    // A two-digit index is written into the name as it stands, giving "media.rtp.stream12".
    EXPECT_TRUE(leg.parameterDefined("media.rtp.stream12"));

    // Stream 0 is first set to sendrecv, so the recording helper is seen replacing it.
    CallLegInfoImpl recording;
    recording.addRtpSendReceiveParameters(0);
    recording.addRtpRecordingParameters();
    std::string strValue;
    bool bValue = false;
    EXPECT_TRUE(recording.getStringParameter("media.rtp.stream0", strValue));
    // The recording helper turned stream 0 from sendrecv to sendonly.
    EXPECT_EQ("sendonly", strValue);
    EXPECT_TRUE(recording.getBoolParameter("media.rtp.stream0.redirectReceive", bValue));
    EXPECT_TRUE(bValue);
    EXPECT_TRUE(recording.getStringParameter("media.rtp.stream1", strValue));
    EXPECT_EQ("sendonly", strValue);
    const std::string strText = textOf(recording);
    // Three lines: stream0, its redirectReceive flag and stream1. The earlier sendrecv entry was
    // replaced, not kept beside them.
    EXPECT_EQ(3, std::count(strText.begin(), strText.end(), '\n')) << strText;
}

TEST(CallLegInfoTest, CloneIsIndependent) {
    CallLegInfoImpl leg = legWith("a", "1");
    // clone() hands back a new Cloneable that the unique_ptr now owns. The dynamic_cast recovers
    // the leg interface from it.
    std::unique_ptr<Cloneable> pClone(leg.clone());
    CallLegInfo* pLeg = dynamic_cast<CallLegInfo*>(pClone.get());
    ASSERT_NE(nullptr, pLeg);
    // Each side is changed after cloning; neither change may show in the other.
    leg.setStringParameter("a", "2");
    pLeg->setStringParameter("b", "3");
    EXPECT_EQ("a=1\nb=3\n", textOf(*pLeg));
    EXPECT_EQ("a=2\n", textOf(leg));
}

// addLegInfo stores its own copy of the leg. Changing `first` afterwards must not reach leg 0 of
// the call.
TEST(CallInfoTest, LegsAreClonedAndNumbered) {
    CallInfoImpl call;
    // A call with no legs writes only its count line.
    EXPECT_EQ("num_leg = 0\n", textOf(call));
    CallLegInfoImpl first = legWith("a", "1");
    call.addLegInfo(first);
    call.addLegInfo(legWith("b", "2"));
    first.setStringParameter("a", "changed");
    EXPECT_EQ(2u, call.getNumLeg());
    EXPECT_EQ("a=1\n", textOf(call.getLegInfo(0)));
    // The current leg is the last one added, here index 1.
    EXPECT_EQ("b=2\n", textOf(call.getCurrentLegInfo()));
    // The call's text is the count line, then for each leg a "--- leg N ---" header, that leg's
    // lines and one blank line.
    EXPECT_EQ("num_leg = 2\n--- leg 0 ---\na=1\n\n--- leg 1 ---\nb=2\n\n", textOf(call));
}

// Assigns a one-leg call over a three-leg one, then checks that the count, the text, later
// additions, copies and clones show only the legs the call holds.
TEST(CallInfoTest, AssignmentReusesElementsAndCopiesHoldNoStaleLeg) {
    CallInfoImpl three;
    for (const char* sz : {"x", "y", "z"}) three.addLegInfo(legWith(sz, "1"));
    CallInfoImpl one;
    one.addLegInfo(legWith("only", "1"));
    three = one;
    EXPECT_EQ(1u, three.getNumLeg());
    EXPECT_EQ("num_leg = 1\n--- leg 0 ---\nonly=1\n\n", textOf(three));
    // The leg added after shrinking to one sits at index 1. Its text shows only "next=2", nothing
    // of the "y" leg that index held before.
    three.addLegInfo(legWith("next", "2"));
    EXPECT_EQ("next=2\n", textOf(three.getCurrentLegInfo()));
    // Assigns back to one leg, so the copy and clone below start from a call that once held more.
    three = one;
    // The copy and the clone hold exactly the call's legs.
    CallInfoImpl copy(three);
    std::unique_ptr<CallInfo> pClone(three.clone());
    // The copy and the clone are checked alike through the CallInfo interface.
    for (const CallInfo* pCall : std::vector<const CallInfo*>{&copy, pClone.get()}) {
        EXPECT_EQ(1u, pCall->getNumLeg());
        EXPECT_EQ("num_leg = 1\n--- leg 0 ---\nonly=1\n\n", textOf(*pCall));
    }
    // Changing the copy leaves the original alone.
    copy.getLegInfo(0).setStringParameter("only", "2");
    // Leg 0 of the original still reads only=1 after the copy's leg was changed.
    EXPECT_EQ("only=1\n", textOf(three.getLegInfo(0)));
    // Self-assignment keeps the single leg and its count.
    three = three;
    EXPECT_EQ(1u, three.getNumLeg());
}

// Reading past the legs is reported and never reaches a stale or foreign
// leg, nor memory outside the call.
TEST(CallInfoTest, IndexPastTheLegsIsRefusedSafely) {
    // Collects log output so the index assertions can be counted.
    Telvaro::Test::LogCapture capture;
    CallInfoImpl call;
    for (const char* sz : {"x", "y", "z"}) call.addLegInfo(legWith(sz, "1"));
    CallInfoImpl one;
    one.addLegInfo(legWith("only", "1"));
    call = one;  // elements 1 and 2 still hold old legs
    const CallInfoImpl& constCall = call;
    // Indices 1 and 2 fall on elements that held old legs, 3 lies just past them and 1000 far
    // past.
    for (unsigned long uiIndex : {1ul, 2ul, 3ul, 1000ul}) {
        capture.clear();
        // Both the const and the non-const getLegInfo give a leg with empty text for an index past
        // the count.
        EXPECT_EQ("", textOf(constCall.getLegInfo(uiIndex))) << uiIndex;
        CallLegInfo& leg = call.getLegInfo(uiIndex);
        EXPECT_EQ("", textOf(leg)) << uiIndex;
        // What a caller writes there is never seen again.
        leg.setStringParameter("leak", "1");
        // A later read, even at the next index, shows nothing of the "leak" parameter just
        // written.
        EXPECT_EQ("", textOf(call.getLegInfo(uiIndex + 1)));
        // Three reads past the count per round: the const read, the non-const read and the read at
        // uiIndex + 1. Each logs the index assertion once.
        EXPECT_EQ(3u, capture.count("", "Assertion failed (in_uiLegIndex < m_uiNumLeg)")) << uiIndex;
    }
    // After all the writes the call's own text still shows only its one leg.
    EXPECT_EQ("num_leg = 1\n--- leg 0 ---\nonly=1\n\n", textOf(call));

    capture.clear();
    CallInfoImpl empty;
    // getCurrentLegInfo on a call with no legs logs the count assertion and returns a leg with
    // empty text.
    EXPECT_EQ("", textOf(empty.getCurrentLegInfo()));
    EXPECT_TRUE(capture.contains("", "Assertion failed (getNumLeg() > 0)"));
}

} // namespace
