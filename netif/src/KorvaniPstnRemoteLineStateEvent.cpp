#include "KorvaniEvent.h"

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniPstnRemoteLineStateEvent")

namespace Telvaro {

const char* KorvaniPstnRemoteLineStateEvent::getRemoteLineEventTypeString(RemoteLineEventType in_eType) {
    switch (in_eType) {
    case eINVALID: return "eINVALID";
    case eBATTERY_DISCONNECT: return "eBATTERY_DISCONNECT";
    case ePOLARITY_INVERSION: return "ePOLARITY_INVERSION";
    }
    return "???";
}

} // namespace Telvaro
