// The ISDN call control: FAS and NFAS groups.
#include <telvaro/pstn/IsdnConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.IsdnConfig")

namespace Telvaro {
namespace Pstn {

IsdnConfig::IsdnConfig() {}

IsdnConfig::~IsdnConfig() {}

// Stores the FAS group in m_mapFasConfigs, keyed by IsdnCommonConfig::getID. addModelChild returns
// a null result when the group is not stored, so this method returns true only for a non-null
// result. s_texts supplies the check expression and the messages that addModelChild logs.
bool IsdnConfig::addFasConfig(IsdnFasConfig* pFasConfig) {
    static const AdderTexts s_texts = {"!pFasConfig.isNull()", "Fas config", "failed to add Fas config : ",
                                       AdderTexts::NAME_NONE};
    return !addModelChild(*fileScopeLogger(), m_mapFasConfigs, pFasConfig, &IsdnCommonConfig::getID, s_texts,
                          TELVARO_PSTN_HERE)
                .isNull();
}

// Same as addFasConfig, but the group goes into the NFAS map.
bool IsdnConfig::addNfasConfig(IsdnNfasConfig* pNFasConfig) {
    static const AdderTexts s_texts = {"!pNFasConfig.isNull()", "NFas config", "failed to add NFas config : ",
                                       AdderTexts::NAME_NONE};
    return !addModelChild(*fileScopeLogger(), m_mapNfasConfigs, pNFasConfig, &IsdnCommonConfig::getID, s_texts,
                          TELVARO_PSTN_HERE)
                .isNull();
}

// Scans FAS groups before NFAS groups and stops at the first group that applies to the given
// interface id. When both maps are empty the answer is false.
bool IsdnConfig::hasIsdnCallControlConfig(const char* in_szInterfaceUniqueId) const {
    for (const auto& entry : m_mapFasConfigs)
        if (entry.second->isAppliedToInterface(in_szInterfaceUniqueId)) return true;
    for (const auto& entry : m_mapNfasConfigs)
        if (entry.second->isAppliedToInterface(in_szInterfaceUniqueId)) return true;
    return false;
}

} // namespace Pstn
} // namespace Telvaro
