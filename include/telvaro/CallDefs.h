// Texts of the call engine's shared value types: failure reasons, the
// connection result of call-progress detection (CPD), the CPD result texts
// and the names of the Q.931 causes.  The numeric values are a contract
// between libraries and are never renumbered.
//
// Every function returns a static text; a value outside its table prints
// "???" ("Q931Cause???" for a cause).  Safe from any thread.
#ifndef TELVARO_CALLDEFS_H
#define TELVARO_CALLDEFS_H

#include <telvaro/Assertion.h>
#include <telvaro/ConnectionFailureType.h>
#include <telvaro/Q931CauseValue.h>
#include <telvaro/RingType.h>

#include <cstdint>

namespace Telvaro {

const char* getConnFailEnumString(ConnectionFailureEnum in_eFailure);
// The reason's name; the detail is not read.
const char* getConnFailTypeString(const ConnectionFailureType& in_failure);

class Call {
public:
    Call() = delete;

    enum ConnectionType : std::int32_t {
        NOTENABLED_CONNECT = 0,
        CAD_CONNECT = 1,
        LPC_CONNECT = 2,
        PVD_CONNECT = 3,
        PAMD_CONNECT = 4,
        // 5 has no name.
        INPROGRESS_CONNECT = 6,
        DISCARDED_CONNECT = 7,
        UNKNOWN_CONNECT = 8,
        FAX1_CONNECT = 9,
        FAX2_CONNECT = 10
    };

    // Signalling outside the basic call flow (defined with the call
    // interfaces).
    class OtherSignalingEvent;
    class EnhancedAMDEvent;

    static const char* getConnectionTypeString(ConnectionType in_eType);

    // CPD result texts ("Busy", "All-Trunks-Busy", ...).
    static const char* getCPDResultString(ConnectionFailureEnum in_eFailure);
    // Causes 0 and 16 are no call-progress result: assertion, "???".
    static const char* getCPDResultString(PSTN::ISDN::Q931CauseValue in_eCause);
    // The cause's text when the detail is an ISDN failure, else the
    // reason's.
    static const char* getCPDResultString(const ConnectionFailureType& in_failure);
    static const char* getCPDResultString(ConnectionType in_eType);
    // The connection type a CPD result text names (case ignored); invalid
    // for any other text.
    static Fallible<ConnectionType> parseCPDResult(const char* in_szText);
};

} // namespace Telvaro

#endif
