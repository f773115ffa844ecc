// A T1/E1 span: its physical configuration and whether it has a D-channel.
#include <telvaro/pstn/DigitalInterfaceConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.DigitalInterfaceConfig")

namespace Telvaro {
namespace Pstn {

DigitalInterfaceConfig::DigitalInterfaceConfig() {}

DigitalInterfaceConfig::~DigitalInterfaceConfig() {}

// The "di" prefix passed to buildUniqueId distinguishes digital interface IDs; in_bShort selects
// the short or the long form.
const char* DigitalInterfaceConfig::getUniqueId(bool in_bShort) const { return buildUniqueId(in_bShort, "di"); }

bool DigitalInterfaceConfig::setPhysicalConfig(const TSHandle<DigitalInterfacePhysicalConfig>& in_hPhysicalConfig) {
    // The handle is shared, not copied. The assertion text covers the case of a null handle.
    return setModelChildOnce(*fileScopeLogger(), m_hPhysicalConfig, in_hPhysicalConfig, "!in_hPhysicalConfig.isNull()",
                             TELVARO_PSTN_HERE);
}

bool DigitalInterfaceConfig::hasDChannel() const {
    // Without a physical configuration a warning is logged and the interface counts as having no
    // D-channel. A null unique ID is printed as an empty string.
    if (m_hPhysicalConfig.isNull()) {
        const char* szUniqueId = getUniqueId(false);
        TELVARO_LOG_WARN(*fileScopeLogger(), "digital interface \"" << (szUniqueId ? szUniqueId : "")
                                                                    << "\" has no physical configuration");
        return false;
    }
    // The answer comes from the physical configuration, which requires a D-channel config whose
    // channel index is not 0.
    return m_hPhysicalConfig->hasDChannel();
}

} // namespace Pstn
} // namespace Telvaro
