/*
 * Builds a channel event that carries a media endpoint processor event, and prints it as the
 * channel part followed by that event.
 */
#include "KorvaniEvent.h"

#include <telvaro/Assertion.h>

namespace Telvaro {

KorvaniMediaEptProcessorEvent::KorvaniMediaEptProcessorEvent(const char* in_szChannelName,
                                                             MediaEndpointProcessorEvent* in_pEvt)
    : KorvaniEvent(in_szChannelName), m_pEvt(in_pEvt) {
    TELVARO_ASSERT(! m_pEvt.isNull());
}

std::ostream& KorvaniMediaEptProcessorEvent::write(std::ostream& out) const {
    PSTNChannelEventImpl::write(out) << ' ';
    // Printing stays defined for a null pointer even though the constructor asserts one is given.
    if (m_pEvt.isNull()) return out << "(none)";
    return out << *m_pEvt;
}

} // namespace Telvaro
