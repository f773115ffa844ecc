/*
 * Maps the ISDN group's configured in-band progress-tone indicator setting onto the channel's
 * inherited m_eProgressIndicatorMode. The constructor starts the mode at both, so a channel has a
 * valid mode before configuration is applied.
 */
#include "KorvaniProgrToneIndicationChannelImpl.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniProgrToneIndicationChannelImpl")

namespace Telvaro {

KorvaniProgrToneIndicationChannelImpl::KorvaniProgrToneIndicationChannelImpl() { m_eProgressIndicatorMode = eIN_BOTH; }

KorvaniProgrToneIndicationChannelImpl::~KorvaniProgrToneIndicationChannelImpl() {}

bool KorvaniProgrToneIndicationChannelImpl::setInBandProgressTonesIndicatorModeFromPstnConfig(
    const Pstn::IsdnCommonConfig& in_config) {
    bool bResult = true;
    switch (in_config.getInbandProgressTonesIndicator()) {
    case Pstn::IsdnCommonConfig::eALERTING: m_eProgressIndicatorMode = eIN_ALERTING; break;
    case Pstn::IsdnCommonConfig::ePROGRESS: m_eProgressIndicatorMode = eIN_PROGRESS; break;
    case Pstn::IsdnCommonConfig::eBOTH: m_eProgressIndicatorMode = eIN_BOTH; break;
    default:
        // An unsupported value leaves the previous mode untouched, so the debug line below still
        // names a valid mode while the call reports false.
        Assertion(false,
                  "false && \"Unsupported progress indicator mode. \" \"Check that your pstn-config.xml file "
                  "contains \" \"valid value for parameter \" \"'inBandProgressTonesIndicator'\"",
                  *fileScopeLogger(), __FILE__, __LINE__);
        bResult = false;
        break;
    }
    // Logged on both paths, so the indicator mode in force after configuration can always be read
    // from the debug log.
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Progress Indicator Mode = "
                                              << getISDNProgressIndicatorModeString(m_eProgressIndicatorMode));
    return bResult;
}

} // namespace Telvaro
