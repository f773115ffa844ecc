/*
 * Models a digital board that holds its digital interfaces keyed by ID. Adding an interface files
 * it through addModelChild and then links the interface back to this board. Lookup by ID and the
 * sorted listing both go through the shared model helpers. The listing is ordered by
 * isDigitalInterfaceLessThan, which sorts by ascending interface ID.
 */
#include <telvaro/pstn/DigitalBoardConfig.h>

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.DigitalBoardConfig")

namespace Telvaro {
namespace Pstn {

DigitalBoardConfig::DigitalBoardConfig() {}

DigitalBoardConfig::~DigitalBoardConfig() {}

bool DigitalBoardConfig::addDigitalInterfaceConfig(DigitalInterfaceConfig* in_pNewDigitalInterfaceConfig) {
    static const AdderTexts s_texts = {"in_pNewDigitalInterfaceConfig", "digital interface",
                                       "failed to add new digital interface: ", AdderTexts::NAME_IN_BOTH};
    // A repeated interface ID, or a null pointer, makes addModelChild return an empty handle. In
    // that case no back link is set.
    const TSHandle<DigitalInterfaceConfig> hNew =
        addModelChild(*fileScopeLogger(), m_mapDigitalInterfaceConfig, in_pNewDigitalInterfaceConfig, &InterfaceConfig::getID,
                      &InterfaceConfig::getDisplayName, s_texts, TELVARO_PSTN_HERE);
    if (hNew.isNull()) return false;
    // The back link is what InterfaceConfig::getBoardConfig returns. The channel group's range
    // ordering reads it to find a range's board ID, so an interface added anywhere else compares
    // as board 0.
    hNew->setBoardConfig(LimitedObjPtr<const BoardConfig>(this));
    return true;
}

TSHandle<DigitalInterfaceConfig> DigitalBoardConfig::getDigitalInterfaceConfig(std::uint32_t in_uiID) const {
    return lookUpModelChild(*fileScopeLogger(), m_mapDigitalInterfaceConfig, in_uiID, "digital interface", TELVARO_PSTN_HERE);
}

// The helper receives the text "out_vecDigitalInterfaceConfig.empty()", which states the condition
// expected of the output vector.
bool DigitalBoardConfig::getDigitalInterfacesConfig(DigitalInterfaceConfigVector& out_vecDigitalInterfaceConfig) const {
    return listModelChildren(*fileScopeLogger(), m_mapDigitalInterfaceConfig, out_vecDigitalInterfaceConfig,
                             "out_vecDigitalInterfaceConfig.empty()", "digital interfaces", &isDigitalInterfaceLessThan,
                             TELVARO_PSTN_HERE);
}

// Orders by ascending interface ID. A null handle on either side fails the assertion and compares
// as not less.
bool isDigitalInterfaceLessThan(TSHandle<DigitalInterfaceConfig> in_hX, TSHandle<DigitalInterfaceConfig> in_hY) {
    if (!modelAssert(!in_hX.isNull(), "!in_hX.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE)) return false;
    if (!modelAssert(!in_hY.isNull(), "!in_hY.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE)) return false;
    return in_hX->getID() < in_hY->getID();
}

} // namespace Pstn
} // namespace Telvaro
