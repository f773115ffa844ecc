// The analog call control: FXO and FXS configurations.
#include <telvaro/pstn/AnalogCallControlConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogFxsConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogCallControlConfig")

namespace Telvaro {
namespace Pstn {

AnalogCallControlConfig::AnalogCallControlConfig() {}

AnalogCallControlConfig::~AnalogCallControlConfig() {}

// addModelChild files the config in m_mapFxoConfigs under the key returned by getID. It returns a
// handle that is null on failure, which becomes false here. The texts are static, so they are
// built once for all calls.
bool AnalogCallControlConfig::addFXOConfig(AnalogFxoConfig* pFxoConfig) {
    static const AdderTexts s_texts = {"!pFxoConfig.isNull()", "Fxo config", "failed to add Fxo config : ",
                                       AdderTexts::NAME_NONE};
    return !addModelChild(*fileScopeLogger(), m_mapFxoConfigs, pFxoConfig, &AnalogCallControlCommonConfig::getID,
                          s_texts, TELVARO_PSTN_HERE)
                .isNull();
}

// Same as addFXOConfig, but for the FXS map.
bool AnalogCallControlConfig::addFXSConfig(AnalogFxsConfig* pFxsConfig) {
    static const AdderTexts s_texts = {"!pFxsConfig.isNull()", "Fxs config", "failed to add Fxs config : ",
                                       AdderTexts::NAME_NONE};
    return !addModelChild(*fileScopeLogger(), m_mapFxsConfigs, pFxsConfig, &AnalogCallControlCommonConfig::getID,
                          s_texts, TELVARO_PSTN_HERE)
                .isNull();
}

// FXO configs are searched before FXS ones, and the first match stops the search; with both maps
// empty the answer is false. Each config decides through its own isAppliedToInterface.
bool AnalogCallControlConfig::hasAnalogCallControlConfig(const char* in_szInterfaceUniqueId) const {
    for (const auto& entry : m_mapFxoConfigs)
        if (entry.second->isAppliedToInterface(in_szInterfaceUniqueId)) return true;
    for (const auto& entry : m_mapFxsConfigs)
        if (entry.second->isAppliedToInterface(in_szInterfaceUniqueId)) return true;
    return false;
}

} // namespace Pstn
} // namespace Telvaro
