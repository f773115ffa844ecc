// Common part of the physical configurations: ID, name and audio settings.
#include <telvaro/pstn/InterfacePhysicalConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.InterfacePhysicalConfig")

namespace Telvaro {
namespace Pstn {

InterfacePhysicalConfig::InterfacePhysicalConfig() : m_uiID(0) {}

InterfacePhysicalConfig::~InterfacePhysicalConfig() {}

bool InterfacePhysicalConfig::setAudioConfig(AudioConfig* pAudioConfig) {
    return setModelChild(*fileScopeLogger(), m_hAudioConfig, pAudioConfig, "!pAudioConfig.isNull()",
                         TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
