#include <pstn/IsdnCauseIE.h>

namespace PSTN {
namespace ISDN {

std::uint8_t CauseIE::getCauseIE(const Telvaro::ConnectionFailureType& in_failure) {
    return getCauseIE(in_failure.getFailure());
}

std::uint8_t CauseIE::getCauseIE(Telvaro::ConnectionFailureEnum in_eFailure) {
    using namespace Telvaro;
    switch (in_eFailure) {
    case UNDEF_CONN_FAILURE: return 16;                    // normal call clearing
    case BUSY_CONN_FAILURE: return 17;                     // user busy
    case NO_RESOURCE_CONN_FAILURE: return 34;              // no circuit/channel available
    case REJECT_CONN_FAILURE: return 21;                   // call rejected
    case NO_ANSWER_CONN_FAILURE: return 19;                // no answer from user
    case INVALID_NUMBER_CONN_FAILURE: return 28;           // invalid number format
    case NO_MATCHING_RULE_CONN_FAILURE: return 3;          // no route to destination
    case PHYSICAL_LINK_CONN_FAILURE: return 38;            // network out of order
    case SERVER_SHUTTING_DOWN_CONN_FAILURE: return 27;     // destination out of order
    case GLARE_CONN_FAILURE: return 44;                    // requested channel not available
    case NO_DIALTONE_CONN_FAILURE: return 41;              // temporary failure
    case NO_RINGBACK_CONN_FAILURE: return 18;              // no user responding
    case CALL_PROGRESS_STOPPED_CONN_FAILURE: return 31;    // normal, unspecified
    case PSTN_PROTOCOL_CONN_FAILURE: return 111;           // protocol error, unspecified
    case SIT_NO_CIRCUIT_FOUND_CONN_FAILURE: return 34;
    case SIT_OPERATOR_INTERCEPT_CONN_FAILURE: return 1;    // unallocated number
    case SIT_VACANT_CIRCUIT_CONN_FAILURE: return 1;
    case SIT_REORDER_CONN_FAILURE: return 42;              // switching equipment congestion
    case SIT_INEFFECTIVE_OTHER_CONN_FAILURE: return 41;
    case SIT_UNKNOWN_CONN_FAILURE: return 31;
    case TRANSFER_LEG_A_HUNGUP_CONN_FAILURE: return 16;
    case UNKNOWN_CONN_FAILURE: return 31;
    }
    return 31;
}

} // namespace ISDN
} // namespace PSTN
