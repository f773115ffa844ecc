// An analog line: its type and its physical configuration.
#include <telvaro/pstn/AnalogInterfaceConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogInterfaceConfig")

namespace Telvaro {
namespace Pstn {

// The type starts as the enumerator whose value is 0 until it is set.
AnalogInterfaceConfig::AnalogInterfaceConfig() : m_eType(static_cast<AnalogType>(0)) {}

AnalogInterfaceConfig::~AnalogInterfaceConfig() {}

// buildUniqueId builds the id from the short or long form, chosen by in_bShort, and the tag "ai".
const char* AnalogInterfaceConfig::getUniqueId(bool in_bShort) const { return buildUniqueId(in_bShort, "ai"); }

bool AnalogInterfaceConfig::setPhysicalConfig(const TSHandle<AnalogInterfacePhysicalConfig>& in_hPhysicalConfig) {
    // The handle goes to setModelChildOnce with the text logged when it is null, and that helper's
    // result is returned.
    return setModelChildOnce(*fileScopeLogger(), m_hPhysicalConfig, in_hPhysicalConfig, "!in_hPhysicalConfig.isNull()",
                             TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
