/*
 * Gives the enumerator name of a line event type for logs, looking it up by the type's numeric
 * value in a table of eleven names.
 */
#include "KorvaniEvent.h"

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniLineEvent")

namespace Telvaro {

const char* KorvaniLineEvent::getLineEventTypeString(LineEventType in_eType) {
    static const char* const s_names[] = {"eINVALID",          "eTIMEOUT",           "eDISCONNECTED",
                                          "eCONNECTED",        "eSYNCHRO_LOST",      "eSYNCHRONIZED",
                                          "eCHANNEL_ALARM_ON", "eCHANNEL_ALARM_OFF", "eDCHANNEL_OPENED",
                                          "eDCHANNEL_CLOSED",  "eSTOP"};
    const std::uint32_t uiIndex = static_cast<std::uint32_t>(in_eType);
    if (uiIndex >= sizeof(s_names) / sizeof(s_names[0])) return "???";
    return s_names[uiIndex];
}

} // namespace Telvaro
