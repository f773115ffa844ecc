// Names and call-progress texts of the call engine's value types.
#include <telvaro/Logger.h>
#include <telvaro/CallDefs.h>

#include <pstn/IsdnConnectionFailureType.h>

#include <strings.h>

#include <cstddef>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.CallDefs")

namespace Telvaro {

namespace {

// Returned for any value outside a table's range, and also the name of the gap row in
// kConnections, so callers cannot tell the two apart.
const char kUnknownText[] = "???";

// szName is the enumerator's own spelling and szCPD its call-progress text; several reasons share
// one CPD text, so the CPD text cannot be mapped back to a single reason.
struct ReasonRow {
    const char* szName;
    const char* szCPD;
};

// Indexed by ConnectionFailureEnum.
const ReasonRow kReasons[] = {
    {"UNDEF_CONN_FAILURE", "???"},
    {"BUSY_CONN_FAILURE", "Busy"},
    {"NO_RESOURCE_CONN_FAILURE", "All-Trunks-Busy"},
    {"REJECT_CONN_FAILURE", "Reject"},
    {"NO_ANSWER_CONN_FAILURE", "No-Answer"},
    {"INVALID_NUMBER_CONN_FAILURE", "Invalid-Number"},
    {"NO_MATCHING_RULE_CONN_FAILURE", "Invalid-Number"},
    {"PHYSICAL_LINK_CONN_FAILURE", "Service-Unavailable"},
    {"SERVER_SHUTTING_DOWN_CONN_FAILURE", "Service-Unavailable"},
    {"GLARE_CONN_FAILURE", "Glare"},
    {"NO_DIALTONE_CONN_FAILURE", "Service-Unavailable"},
    {"NO_RINGBACK_CONN_FAILURE", "Server-Timeout"},
    {"CALL_PROGRESS_STOPPED_CONN_FAILURE", "CPD-Stopped"},
    {"PSTN_PROTOCOL_CONN_FAILURE", "PSTN-Protocol-Failure"},
    {"SIT_NO_CIRCUIT_FOUND_CONN_FAILURE", "Sit-No-Circuit"},
    {"SIT_OPERATOR_INTERCEPT_CONN_FAILURE", "Sit-Intercept"},
    {"SIT_VACANT_CIRCUIT_CONN_FAILURE", "Sit-Vacant"},
    {"SIT_REORDER_CONN_FAILURE", "Sit-Reorder"},
    {"SIT_INEFFECTIVE_OTHER_CONN_FAILURE", "Sit-Ineffective-Other"},
    {"SIT_UNKNOWN_CONN_FAILURE", "Sit-Unknown"},
    {"TRANSFER_LEG_A_HUNGUP_CONN_FAILURE", "???"},
    {"UNKNOWN_CONN_FAILURE", "???"},
};
constexpr std::size_t kNumReasons = sizeof(kReasons) / sizeof(kReasons[0]);
// Adding a ConnectionFailureEnum value without a row stops the build; the assert checks only the
// count, so rows must still follow the enum's order by hand.
static_assert(kNumReasons == UNKNOWN_CONN_FAILURE + 1, "one row per failure reason");

// The CPD result texts of the connection types.
const char szCPDNotEnabled[] = "CPD Not Enabled";
// These texts are shared by kConnections and by the parse table in parseCPDResult, so printing and
// parsing use exactly the same spellings.
const char szVoice[] = "Voice";
const char szAnsweringMachine[] = "Answering-Machine";
const char szDropped[] = "Dropped";
const char szFax[] = "Fax";
const char szUnknown[] = "Unknown";

// Same layout as ReasonRow, indexed by Call::ConnectionType instead.
struct ConnectionRow {
    const char* szName;
    const char* szCPD;
};

// Indexed by Call::ConnectionType.
const ConnectionRow kConnections[] = {
    {"NOTENABLED_CONNECT", szCPDNotEnabled},
    {"CAD_CONNECT", szUnknown},
    {"LPC_CONNECT", szUnknown},
    {"PVD_CONNECT", szVoice},
    {"PAMD_CONNECT", szAnsweringMachine},
    {kUnknownText, szUnknown},
    {"INPROGRESS_CONNECT", szUnknown},
    {"DISCARDED_CONNECT", szDropped},
    {"UNKNOWN_CONNECT", szUnknown},
    {"FAX1_CONNECT", szFax},
    {"FAX2_CONNECT", szFax},
};
constexpr std::size_t kNumConnections = sizeof(kConnections) / sizeof(kConnections[0]);
// As for kReasons: the count must reach FAX2_CONNECT, while the order is kept only by hand.
static_assert(kNumConnections == Call::FAX2_CONNECT + 1, "one row per connection type");

struct CauseName {
    int iValue;
    const char* szName;
};

const CauseName kCauseNames[] = {
    {0, "Q931_CAUSE_INVALID_VAL"},
    {1, "Q931_CAUSE_UNASSIGN_NUM"},
    {2, "Q931_CAUSE_NO_TRANS_ROUTE"},
    {3, "Q931_CAUSE_NO_DEST_ROUTE"},
    {4, "Q931_CAUSE_VACANT_CODE"},
    {6, "Q931_CAUSE_CHAN_UNACCEPT"},
    {7, "Q931_CAUSE_CALL_AWARDED"},
    {8, "Q931_CAUSE_0_NOT_ALLOWED"},
    {9, "Q931_CAUSE_1_NOT_ALLOWED"},
    {10, "Q931_CAUSE_1_NOT_REQUIRED"},
    {11, "Q931_CAUSE_TOO_MANY_DIGITS"},
    {16, "Q931_CAUSE_NORMAL_CLEARING"},
    {17, "Q931_CAUSE_USER_BUS"},
    {18, "Q931_CAUSE_NO_RESPONSE"},
    {19, "Q931_CAUSE_NO_ANSWER"},
    {21, "Q931_CAUSE_REJECTED"},
    {22, "Q931_CAUSE_NUMBER_CHANGED"},
    {26, "Q931_CAUSE_NONSEL_USER_CLEAR"},
    {27, "Q931_CAUSE_DEST_OUT_ORDER"},
    {28, "Q931_CAUSE_BAD_NUMBER"},
    {29, "Q931_CAUSE_FAC_REJECTED"},
    {30, "Q931_CAUSE_STATUS_ENQ"},
    {31, "Q931_CAUSE_NORMAL_UNSPEC"},
    {34, "Q931_CAUSE_NO_CHANNEL"},
    {38, "Q931_CAUSE_NET_OUT_ORDER"},
    {41, "Q931_CAUSE_TEMP_FAILURE"},
    {42, "Q931_CAUSE_CONGESTED"},
    {43, "Q931_CAUSE_INFO_DISCARD"},
    {44, "Q931_CAUSE_CHAN_NOT_AVAIL"},
    {45, "Q931_CAUSE_PREEMPTION"},
    {46, "Q931_CAUSE_PRECEDENT_BLOCK"},
    {47, "Q931_CAUSE_RESOURCE_UNAVAIL"},
    {49, "Q931_CAUSE_QOS_UNAVAIL"},
    {50, "Q931_CAUSE_FAC_UNSUB"},
    {52, "Q931_CAUSE_OUT_BARRED"},
    {54, "Q931_CAUSE_IN_BARRED"},
    {57, "Q931_CAUSE_BEARER_UNAUTH"},
    {58, "Q931_CAUSE_BEARER_UNAVAIL"},
    {63, "Q931_CAUSE_SVC_UNAVAIL"},
    {65, "Q931_CAUSE_BEARER_UNIMPL"},
    {66, "Q931_CAUSE_CHAN_UNIMPL"},
    {69, "Q931_CAUSE_FAC_UNIMPL"},
    {70, "Q931_CAUSE_RESTRICT_DIG_ONLY"},
    {79, "Q931_CAUSE_SVC_UNIMPL"},
    {81, "Q931_CAUSE_BAD_CRV"},
    {82, "Q931_CAUSE_CHAN_NOEXIST"},
    {85, "Q931_CAUSE_BAD_DIGIT"},
    {88, "Q931_CAUSE_INCOMP_DEST"},
    {91, "Q931_CAUSE_NET_NOEXIST"},
    {95, "Q931_CAUSE_INVALID_MSG"},
    {96, "Q931_CAUSE_NO_MAND_IE"},
    {97, "Q931_CAUSE_BAD_MSG"},
    {98, "Q931_CAUSE_BAD_STATE"},
    {99, "Q931_CAUSE_IE_UNIMPL"},
    {100, "Q931_CAUSE_BAD_IE"},
    {101, "Q931_CAUSE_MSG_NOT_COMPAT"},
    {102, "Q931_CAUSE_TIMER_RECOVER"},
    {111, "Q931_CAUSE_PROT_ERROR"},
    {127, "Q931_CAUSE_INTER_UNSPEC"},
};

// Cause value to name, built once from the list above.
struct CauseNameTable {
    // One slot per possible cause value, zero-initialised, so a null pointer marks a value that
    // has no name.
    const char* aszNames[PSTN::ISDN::kQ931MaxCauseValue + 1] = {};
    CauseNameTable() {
        for (const CauseName& entry : kCauseNames) aszNames[entry.iValue] = entry.szName;
    }
};
// Built during static initialisation, so each later lookup is a single array index rather than a
// search of kCauseNames.
const CauseNameTable kCauseNameTable;

} // namespace

const char* getConnFailEnumString(ConnectionFailureEnum in_eFailure) {
    const std::int32_t iValue = in_eFailure;
    if (iValue < 0 || static_cast<std::size_t>(iValue) >= kNumReasons) return kUnknownText;
    return kReasons[iValue].szName;
}

// Uses only the generic failure enum and ignores any ISDN cause carried by the failure.
const char* getConnFailTypeString(const ConnectionFailureType& in_failure) {
    return getConnFailEnumString(in_failure.getFailure());
}

const char* Call::getConnectionTypeString(ConnectionType in_eType) {
    const std::int32_t iValue = in_eType;
    if (iValue < 0 || static_cast<std::size_t>(iValue) >= kNumConnections) return kUnknownText;
    return kConnections[iValue].szName;
}

const char* Call::getCPDResultString(ConnectionFailureEnum in_eFailure) {
    const std::int32_t iValue = in_eFailure;
    if (iValue < 0 || iValue > SIT_UNKNOWN_CONN_FAILURE) return kUnknownText;
    return kReasons[iValue].szCPD;
}

const char* Call::getCPDResultString(PSTN::ISDN::Q931CauseValue in_eCause) {
    switch (static_cast<std::int32_t>(in_eCause)) {
    case 1: case 2: case 3: case 22: case 26: case 28:
        return "Invalid-Number";
    case 11: case 21: case 29: case 57: case 65: case 66: case 69: case 70: case 79:
    case 85: case 95: case 96: case 97: case 98: case 99: case 100:
        return "Reject";
    case 17:
        return "Busy";
    case 18: case 19: case 31:
        return "No-Answer";
    case 34: case 38: case 41: case 42: case 47: case 58: case 63: case 88:
        return "Service-Unavailable";
    case 0: case 16:
        // No cause and normal clearing are no call-progress result.
        TELVARO_ASSERT(false);
        return kUnknownText;
    default:
        return kUnknownText;
    }
}

const char* Call::getCPDResultString(const ConnectionFailureType& in_failure) {
    // When the failure's implementation is the ISDN type, its Q.931 cause takes precedence and the
    // generic enum is not consulted; cause 16 (normal clearing) therefore reaches the assert.
    const ::PSTN::ISDN::IsdnConnectionFailureType* pIsdn =
        dynamic_cast<const ::PSTN::ISDN::IsdnConnectionFailureType*>(in_failure.getFailureImpl());
    if (pIsdn) return getCPDResultString(pIsdn->getCause());
    return getCPDResultString(in_failure.getFailure());
}

const char* Call::getCPDResultString(ConnectionType in_eType) {
    const std::int32_t iValue = in_eType;
    if (iValue < 0 || static_cast<std::size_t>(iValue) >= kNumConnections) return szUnknown;
    return kConnections[iValue].szCPD;
}

// Matches case-insensitively, so "voice" gives PVD_CONNECT; null or unmatched text gives an empty
// Fallible. Round trips lose detail: "Fax" always parses to FAX1_CONNECT and "Unknown" to
// UNKNOWN_CONNECT, although FAX2, CAD, LPC and INPROGRESS print those same texts.
Fallible<Call::ConnectionType> Call::parseCPDResult(const char* in_szText) {
    static const struct {
        const char* szText;
        ConnectionType eType;
    } kParse[] = {
        {szCPDNotEnabled, NOTENABLED_CONNECT}, {szVoice, PVD_CONNECT}, {szAnsweringMachine, PAMD_CONNECT},
        {szDropped, DISCARDED_CONNECT},        {szFax, FAX1_CONNECT},  {szUnknown, UNKNOWN_CONNECT},
    };
    if (!in_szText) return Fallible<ConnectionType>();
    for (const auto& entry : kParse)
        if (strcasecmp(in_szText, entry.szText) == 0) return Fallible<ConnectionType>(entry.eType);
    return Fallible<ConnectionType>();
}

namespace PSTN {
namespace ISDN {

const char* getQ931CauseValueString(Q931CauseValue in_eCause) {
    const std::int32_t iValue = in_eCause;
    // Rejects a value outside 0 to kQ931MaxCauseValue before indexing, then treats a null slot (an
    // unlisted cause) the same way.
    if (iValue < 0 || iValue > kQ931MaxCauseValue || !kCauseNameTable.aszNames[iValue]) return "Q931Cause???";
    return kCauseNameTable.aszNames[iValue];
}

} // namespace ISDN
} // namespace PSTN

} // namespace Telvaro
