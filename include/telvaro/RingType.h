// The ring indication that comes with the acceptance of an offered call:
// who gives the caller its ringback.
#ifndef TELVARO_RINGTYPE_H
#define TELVARO_RINGTYPE_H

#include <cstdint>

namespace Telvaro {

enum RingType : std::int32_t {
    eRING_TYPE_UNDEF = 0,
    // The ringback is played locally.
    eLOCAL_RING = 1,
    // The ringback comes from the remote peer and is forwarded.
    eREMOTE_RING = 2
};

} // namespace Telvaro

#endif
