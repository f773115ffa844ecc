// FXS call handling: disconnect supervision and the lines it applies to.
#include <telvaro/pstn/AnalogFxsConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogFxsConfig")

namespace Telvaro {
namespace Pstn {

AnalogFxsConfig::AnalogFxsConfig() {}

AnalogFxsConfig::~AnalogFxsConfig() {}

// The child goes to resetModelChild along with the file's logger, the text logged when pDiscConfig
// is null, and the source position.
void AnalogFxsConfig::setDisconnectSupervisionConfig(AnalogDisconnectSupervisionConfig* pDiscConfig) {
    resetModelChild(*fileScopeLogger(), m_hDisconnectSupervision, pDiscConfig, "!pDiscConfig.isNull()",
                    TELVARO_PSTN_HERE);
}

// applyToAnalogInterface records the handle in m_vecApplyToAnalogInterfaces and its result is
// returned. The text fragment goes into that helper's log line.
bool AnalogFxsConfig::addApplyToAnalogInterface(TSHandle<AnalogInterfaceConfig> in_hAnalogInterface) {
    return applyToAnalogInterface(*fileScopeLogger(), m_vecApplyToAnalogInterfaces, in_hAnalogInterface,
                                  " To Analgo Fxs config ID= ", TELVARO_PSTN_HERE);
}

bool AnalogFxsConfig::addApplyToAnalogInterfaceVector(const AnalogInterfaceVector& in_vecAnalogInterface) {
    // Stops at the first interface that is refused and returns false. Interfaces added before it
    // stay in the list, because nothing here undoes them. An empty vector returns true.
    for (const TSHandle<AnalogInterfaceConfig>& hAnalogInterface : in_vecAnalogInterface)
        if (!addApplyToAnalogInterface(hAnalogInterface)) return false;
    return true;
}

// Answers by matching the unique id against the interfaces recorded by the add methods above.
bool AnalogFxsConfig::isAppliedToInterface(const char* in_szInterfaceuniqueId) const {
    return isAppliedToOneOf(*fileScopeLogger(), m_vecApplyToAnalogInterfaces, in_szInterfaceuniqueId,
                            TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
