/*
 * Maps the ISDN group's configured in-band progress-tone generation setting onto the channel's
 * inherited m_eToneGenerationMode. The constructor starts the mode at as-needed, so a channel has
 * a valid mode before any configuration is applied.
 */
#include "KorvaniProgToneGenChannelImpl.h"

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.KorvaniProgToneGenChannelImpl")

namespace Telvaro {

KorvaniProgToneGenChannelImpl::KorvaniProgToneGenChannelImpl() { m_eToneGenerationMode = eAS_NEEDED; }

KorvaniProgToneGenChannelImpl::~KorvaniProgToneGenChannelImpl() {}

bool KorvaniProgToneGenChannelImpl::setInBandProgressTonesGenerationModeFromPstnConfig(
    const Pstn::IsdnCommonConfig& in_config) {
    bool bResult = true;
    switch (in_config.getInbandProgressTonesGeneration()) {
    case Pstn::IsdnCommonConfig::eNEVER: m_eToneGenerationMode = eNEVER; break;
    case Pstn::IsdnCommonConfig::eALWAYS: m_eToneGenerationMode = eALWAYS; break;
    case Pstn::IsdnCommonConfig::eAS_NEEDED: m_eToneGenerationMode = eAS_NEEDED; break;
    default:
        // An unsupported value leaves the previous mode untouched, so the debug line below still
        // names a valid mode while the call reports false.
        Assertion(false,
                  "false && \"Unsupported in-band progress tones generation mode. \" \"Check that your "
                  "pstn-config.xml file contains \" \"valid value for parameter \" "
                  "\"'inbandProgressTonesGeneration'\"",
                  *fileScopeLogger(), __FILE__, __LINE__);
        bResult = false;
        break;
    }
    // Logged on both paths, so the mode in force after configuration can always be read from the
    // debug log.
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Progress Tones Generation Mode = "
                                              << getInBandProgressTonesGenerationModeString(m_eToneGenerationMode));
    return bResult;
}

} // namespace Telvaro
