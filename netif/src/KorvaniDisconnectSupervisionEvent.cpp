/*
 * Turns disconnect supervision and start/stop supervision type values into their enumerator names
 * for log lines. A value outside the enumerations, such as one cast from a stray integer, gets a
 * fallback text that names the class instead.
 */
#include "KorvaniEvent.h"

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniDisconnectSupervisionEvent")

namespace Telvaro {

const char* KorvaniDisconnectSupervisionEvent::getDiscSupEventTypeString(DiscSupEventType in_eType) {
    if (in_eType == eDISCONNECT_CALL) return "eDISCONNECT_CALL";
    return "??? KorvaniDisconnectSupervisionEvent ???";
}

const char* KorvaniStartStopDiscSupEvent::getStartStopEventTypeString(StartStopEventType in_eType) {
    switch (in_eType) {
    case eSTART_IN: return "eSTART_IN";
    case eSTART_OUT: return "eSTART_OUT";
    case eSTOP: return "eSTOP";
    }
    return "??? KorvaniStartStopDiscSupEvent ???";
}

} // namespace Telvaro
