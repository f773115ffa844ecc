/*
 * Keeps the analog interface configurations of one board in a map keyed by interface ID, using the
 * shared model helpers. Adding stores a child and links it back to this board. Lookup fetches one
 * entry by ID, and listing fills a vector sorted by ascending ID through
 * isAnalogInterfaceLessThan.
 */
#include <telvaro/pstn/AnalogBoardConfig.h>

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogBoardConfig")

namespace Telvaro {
namespace Pstn {

AnalogBoardConfig::AnalogBoardConfig() {}

AnalogBoardConfig::~AnalogBoardConfig() {}

bool AnalogBoardConfig::addAnalogInterfaceConfig(AnalogInterfaceConfig* in_pNewAnalogInterfaceConfig) {
    static const AdderTexts s_texts = {"in_pNewAnalogInterfaceConfig", "analog interface",
                                       "failed to add new analog interface: ", AdderTexts::NAME_IN_BOTH};
    const TSHandle<AnalogInterfaceConfig> hNew =
        addModelChild(*fileScopeLogger(), m_mapAnalogInterfaceConfig, in_pNewAnalogInterfaceConfig, &InterfaceConfig::getID,
                      &InterfaceConfig::getDisplayName, s_texts, TELVARO_PSTN_HERE);
    // When the helper returns a null handle the interface was not stored, so nothing is linked to
    // this board and false is returned.
    if (hNew.isNull()) return false;
    hNew->setBoardConfig(LimitedObjPtr<const BoardConfig>(this));
    return true;
}

TSHandle<AnalogInterfaceConfig> AnalogBoardConfig::getAnalogInterfaceConfig(std::uint32_t in_uiID) const {
    return lookUpModelChild(*fileScopeLogger(), m_mapAnalogInterfaceConfig, in_uiID, "analog interface", TELVARO_PSTN_HERE);
}

bool AnalogBoardConfig::getAnalogInterfacesConfig(AnalogInterfaceConfigVector& out_vecAnalogInterfaceConfig) const {
    return listModelChildren(*fileScopeLogger(), m_mapAnalogInterfaceConfig, out_vecAnalogInterfaceConfig,
                             "out_vecAnalogInterfaceConfig.empty()", "analog interfaces", &isAnalogInterfaceLessThan,
                             TELVARO_PSTN_HERE);
}

// A null handle on either side fails the model assertion and compares as not less, so sorting
// never dereferences it. Otherwise the order is by ascending ID.
bool isAnalogInterfaceLessThan(TSHandle<AnalogInterfaceConfig> in_hX, TSHandle<AnalogInterfaceConfig> in_hY) {
    if (!modelAssert(!in_hX.isNull(), "!in_hX.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE)) return false;
    if (!modelAssert(!in_hY.isNull(), "!in_hY.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE)) return false;
    return in_hX->getID() < in_hY->getID();
}

} // namespace Pstn
} // namespace Telvaro
