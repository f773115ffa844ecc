// A range of B-channels of one interface and the configuration that governs
// them.
#include <telvaro/pstn/BChannelRangeConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.BChannelRangeConfig")

namespace Telvaro {
namespace Pstn {

BChannelRangeConfig::BChannelRangeConfig() : m_uiFirstChannel(0), m_uiLastChannel(0) {}

BChannelRangeConfig::~BChannelRangeConfig() {}

// A null pointer is refused through modelAssert and the earlier interface is kept. Otherwise the
// pointer is stored and true is returned.
bool BChannelRangeConfig::setInterfaceConfig(const LimitedObjPtr<InterfaceConfig>& in_pInterfaceConfig) {
    if (!modelAssert(!in_pInterfaceConfig.isNull(), "!in_pInterfaceConfig.isNull()", *fileScopeLogger(),
                     TELVARO_PSTN_HERE))
        return false;
    // The comparison only skips assigning a pointer that is already held.
    if (in_pInterfaceConfig != m_pInterfaceConfig) m_pInterfaceConfig = in_pInterfaceConfig;
    return true;
}

// Same rule as setInterfaceConfig: null is refused and the stored value is kept.
bool BChannelRangeConfig::setIsdnCommonConfig(const LimitedObjPtr<IsdnCommonConfig>& in_pIsdnCommonConfig) {
    if (!modelAssert(!in_pIsdnCommonConfig.isNull(), "!in_pIsdnCommonConfig.isNull()", *fileScopeLogger(),
                     TELVARO_PSTN_HERE))
        return false;
    if (in_pIsdnCommonConfig != m_pIsdnCommonConfig) m_pIsdnCommonConfig = in_pIsdnCommonConfig;
    return true;
}

// Same rule again, for the FXO configuration.
bool BChannelRangeConfig::setFxoConfig(const LimitedObjPtr<AnalogFxoConfig>& in_pFxoConfig) {
    if (!modelAssert(!in_pFxoConfig.isNull(), "!in_pFxoConfig.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE))
        return false;
    if (in_pFxoConfig != m_pFxoConfig) m_pFxoConfig = in_pFxoConfig;
    return true;
}

} // namespace Pstn
} // namespace Telvaro
