// Texts of failure reasons, connection types and Q.931 causes, the CPD
// result texts, their parsing and the ISDN detail of a failure.
#include <telvaro/CallDefs.h>

#include <pstn/IsdnConnectionFailureType.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace Telvaro;
using Telvaro::PSTN::ISDN::Q931CauseValue;
using Telvaro::PSTN::ISDN::getQ931CauseValueString;

namespace {

TEST(CallDefsTest, ReasonTexts) {
    const struct {
        int iValue;
        const char* szName;
        const char* szCPD;
    } kCases[] = {
        {0, "UNDEF_CONN_FAILURE", "???"},
        {1, "BUSY_CONN_FAILURE", "Busy"},
        {2, "NO_RESOURCE_CONN_FAILURE", "All-Trunks-Busy"},
        {6, "NO_MATCHING_RULE_CONN_FAILURE", "Invalid-Number"},
        {11, "NO_RINGBACK_CONN_FAILURE", "Server-Timeout"},
        {13, "PSTN_PROTOCOL_CONN_FAILURE", "PSTN-Protocol-Failure"},
        {19, "SIT_UNKNOWN_CONN_FAILURE", "Sit-Unknown"},
        {20, "TRANSFER_LEG_A_HUNGUP_CONN_FAILURE", "???"},
        {21, "UNKNOWN_CONN_FAILURE", "???"},
        {22, "???", "???"},
        {-1, "???", "???"},
    };
    for (const auto& c : kCases) {
        const ConnectionFailureEnum e = static_cast<ConnectionFailureEnum>(c.iValue);
        EXPECT_STREQ(c.szName, getConnFailEnumString(e)) << c.iValue;
        EXPECT_STREQ(c.szName, getConnFailTypeString(ConnectionFailureType(e))) << c.iValue;
        EXPECT_STREQ(c.szCPD, Call::getCPDResultString(e)) << c.iValue;
    }
    // Streaming a ConnectionFailureType prints its numeric value, not its name.
    std::ostringstream out;
    out << ConnectionFailureType(BUSY_CONN_FAILURE);
    EXPECT_EQ("1", out.str());
}

TEST(CallDefsTest, ConnectionTypeTexts) {
    const struct {
        int iValue;
        const char* szName;
        const char* szCPD;
    } kCases[] = {
        {0, "NOTENABLED_CONNECT", "CPD Not Enabled"}, {3, "PVD_CONNECT", "Voice"},
        {4, "PAMD_CONNECT", "Answering-Machine"},      {5, "???", "Unknown"},
        {7, "DISCARDED_CONNECT", "Dropped"},           {10, "FAX2_CONNECT", "Fax"},
        {11, "???", "Unknown"},                        {-3, "???", "Unknown"},
    };
    for (const auto& c : kCases) {
        const Call::ConnectionType e = static_cast<Call::ConnectionType>(c.iValue);
        EXPECT_STREQ(c.szName, Call::getConnectionTypeString(e)) << c.iValue;
        EXPECT_STREQ(c.szCPD, Call::getCPDResultString(e)) << c.iValue;
    }
}

// Matching ignores case ("voice", "DROPPED") but not spelling: "Answering machine" with a space
// fails. "Fax" parses to 9 although the CPD text of FAX2_CONNECT (10) is also "Fax", so parsing is
// not the exact inverse of getCPDResultString. A failure text such as "Busy", an empty text and
// null are all invalid.
TEST(CallDefsTest, ParseCPDResult) {
    const struct {
        const char* szText;
        int iValue;  // -1: invalid
    } kCases[] = {
        {"CPD Not Enabled", 0}, {"voice", 3},   {"answering-machine", 4}, {"Answering machine", -1},
        {"DROPPED", 7},         {"Fax", 9},     {"unknown", 8},           {"", -1},
        {"Busy", -1},           {nullptr, -1},
    };
    for (const auto& c : kCases) {
        const Fallible<Call::ConnectionType> result = Call::parseCPDResult(c.szText);
        EXPECT_EQ(c.iValue >= 0, result.isValid()) << (c.szText ? c.szText : "(null)");
        if (c.iValue >= 0) {
            EXPECT_EQ(c.iValue, static_cast<int>(result.value()));
        }
    }
}

TEST(CallDefsTest, CauseNamesAndCPDTexts) {
    EXPECT_STREQ("Q931_CAUSE_NORMAL_CLEARING", getQ931CauseValueString(static_cast<Q931CauseValue>(16)));
    EXPECT_STREQ("Q931_CAUSE_REJECTED", getQ931CauseValueString(static_cast<Q931CauseValue>(21)));
    EXPECT_STREQ("Q931_CAUSE_0_NOT_ALLOWED", getQ931CauseValueString(static_cast<Q931CauseValue>(8)));
    EXPECT_STREQ("Q931_CAUSE_INTER_UNSPEC", getQ931CauseValueString(static_cast<Q931CauseValue>(127)));
    int iNamed = 0;
    for (int i : {-1, 5, 128, 1000}) EXPECT_STREQ("Q931Cause???", getQ931CauseValueString(static_cast<Q931CauseValue>(i)));
    for (int i = 0; i <= 127; ++i)
        iNamed += std::strcmp("Q931Cause???", getQ931CauseValueString(static_cast<Q931CauseValue>(i))) != 0 ? 1 : 0;
    EXPECT_EQ(59, iNamed);

    Telvaro::Test::LogCapture capture;
    const struct {
        int iCause;
        const char* szCPD;
    } kCases[] = {{1, "Invalid-Number"}, {26, "Invalid-Number"}, {11, "Reject"}, {100, "Reject"}, {17, "Busy"},
                  {31, "No-Answer"},     {34, "Service-Unavailable"}, {88, "Service-Unavailable"}, {127, "???"},
                  {200, "???"}};
    for (const auto& c : kCases)
        EXPECT_STREQ(c.szCPD, Call::getCPDResultString(static_cast<Q931CauseValue>(c.iCause))) << c.iCause;
    // None of the mapped causes above, nor the unmapped ones 127 and 200, raise an assertion.
    EXPECT_EQ(0u, capture.count("", "Assertion failed"));
    for (int iCause : {0, 16}) {
        capture.clear();
        EXPECT_STREQ("???", Call::getCPDResultString(static_cast<Q931CauseValue>(iCause)));
        EXPECT_TRUE(capture.contains("", "Assertion failed (false)")) << iCause;
    }
}

// The CPD text of a failure follows its ISDN detail when it has one.
TEST(CallDefsTest, FailureWithAnIsdnDetail) {
    using ::PSTN::ISDN::IsdnConnectionFailureType;
    // The ISDN detail wins: cause 34 gives "Service-Unavailable" instead of the failure's own text
    // "Glare".
    ConnectionFailureType isdn(GLARE_CONN_FAILURE, new IsdnConnectionFailureType(static_cast<Q931CauseValue>(34)));
    EXPECT_STREQ("Service-Unavailable", Call::getCPDResultString(isdn));
    EXPECT_STREQ("Glare", Call::getCPDResultString(ConnectionFailureType(GLARE_CONN_FAILURE)));
    // Copies are independent.
    ConnectionFailureType* pCopy = new ConnectionFailureType(isdn);
    delete pCopy;
    ASSERT_NE(nullptr, isdn.getFailureImpl());
    EXPECT_STREQ("Service-Unavailable", Call::getCPDResultString(isdn));

    Telvaro::Test::LogCapture capture;
    ConnectionFailureType clearing(BUSY_CONN_FAILURE, new IsdnConnectionFailureType(static_cast<Q931CauseValue>(16)));
    EXPECT_STREQ("???", Call::getCPDResultString(clearing));
    EXPECT_TRUE(capture.contains("", "Assertion failed (false)"));
}

} // namespace
