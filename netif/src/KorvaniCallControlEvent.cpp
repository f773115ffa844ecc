/*
 * Defines the call-control event's constructor and destructor. They only pass the channel name to
 * KorvaniEvent and trace their scope on the file's logger, since the event carries no data of its
 * own.
 */
#include "KorvaniEvent.h"

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniCallControlEvent")

namespace Telvaro {

KorvaniCallControlEvent::KorvaniCallControlEvent(const char* in_szChannelName) : KorvaniEvent(in_szChannelName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniCallControlEvent::KorvaniCallControlEvent()");
}

KorvaniCallControlEvent::~KorvaniCallControlEvent() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "KorvaniCallControlEvent::~KorvaniCallControlEvent()");
}

} // namespace Telvaro
