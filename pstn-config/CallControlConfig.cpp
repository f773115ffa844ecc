// The call-control configuration: channel groups, ISDN and analog call
// control.
#include <telvaro/pstn/CallControlConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.CallControlConfig")

namespace Telvaro {
namespace Pstn {

CallControlConfig::CallControlConfig() {}

CallControlConfig::~CallControlConfig() {}

// Both setters pass the child and its null-check text to setModelChild and return that helper's
// result.
bool CallControlConfig::setIsdnConfig(IsdnConfig* pIsdnConfig) {
    return setModelChild(*fileScopeLogger(), m_hIsdnConfig, pIsdnConfig, "!pIsdnConfig.isNull()", TELVARO_PSTN_HERE);
}

bool CallControlConfig::setAnalogConfig(AnalogCallControlConfig* pAnalogConfig) {
    return setModelChild(*fileScopeLogger(), m_hAnalogConfig, pAnalogConfig, "!pAnalogConfig.isNull()",
                         TELVARO_PSTN_HERE);
}

bool CallControlConfig::addChannelGroupConfig(ChannelGroupConfig* in_pNewChannelGroupConfig) {
    // The texts are built once, on the first call, and passed to addModelChild for its checks and
    // log lines.
    static const AdderTexts s_texts = {"in_pNewChannelGroupConfig", "channel group",
                                       "failed to all new channel group: ", AdderTexts::NAME_NONE};
    // The group is keyed in m_mapChannelGroupConfigs by ChannelGroupConfig::getID. addModelChild
    // returns a handle, and a null handle means the add failed and is reported as false.
    return !addModelChild(*fileScopeLogger(), m_mapChannelGroupConfigs, in_pNewChannelGroupConfig,
                          &ChannelGroupConfig::getID, s_texts, TELVARO_PSTN_HERE)
                .isNull();
}

TSHandle<ChannelGroupConfig> CallControlConfig::getChannelGroupConfig(const char* in_szID) const {
    // modelTextKey turns the text id into a map key. The handle that lookUpModelChild returns is
    // passed back, with "channel group" as the kind named in its log.
    return lookUpModelChild(*fileScopeLogger(), m_mapChannelGroupConfigs, modelTextKey(in_szID), "channel group",
                            TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
