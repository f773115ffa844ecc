// The ISDN cause value (Q.850) that reports a call-engine failure reason.
#ifndef PSTN_ISDNCAUSEIE_H
#define PSTN_ISDNCAUSEIE_H

#include <telvaro/ConnectionFailureType.h>

#include <cstdint>

namespace PSTN {
namespace ISDN {

class CauseIE {
public:
    CauseIE() = delete;
    // The cause for the failure's reason; 31 (normal, unspecified) for a
    // reason outside the table.
    static std::uint8_t getCauseIE(const Telvaro::ConnectionFailureType& in_failure);
    static std::uint8_t getCauseIE(Telvaro::ConnectionFailureEnum in_eFailure);
};

} // namespace ISDN
} // namespace PSTN

#endif
