/*
 * Constructs the Korvani digital board configuration and finds which of its digital interfaces is
 * marked as the primary clock reference.
 */
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>

#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniDigitalBoardConfig")

namespace Telvaro {
namespace Pstn {

KorvaniDigitalBoardConfig::KorvaniDigitalBoardConfig() {}

KorvaniDigitalBoardConfig::~KorvaniDigitalBoardConfig() {}

// Returns the first interface flagged as primary clock reference, in the order
// getDigitalInterfacesConfig lists them. An empty handle means that none is flagged or the list
// could not be read. It also means an interface was not a KorvaniDigitalInterfaceConfig, which
// fails the model assert.
TSHandle<KorvaniDigitalInterfaceConfig> KorvaniDigitalBoardConfig::getPrimaryClockReferenceInterfaceConfig() const {
    DigitalInterfaceConfigVector vecInterfaces;
    if (!getDigitalInterfacesConfig(vecInterfaces)) return TSHandle<KorvaniDigitalInterfaceConfig>();
    for (const TSHandle<DigitalInterfaceConfig>& hDigital : vecInterfaces) {
        const TSHandle<KorvaniDigitalInterfaceConfig> hInterface(hDigital, DynamicCast);
        if (!modelAssert(!hInterface.isNull(), "!hInterface.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE)) {
            return TSHandle<KorvaniDigitalInterfaceConfig>();
        }
        if (hInterface->getPrimaryClockReference()) return hInterface;
    }
    return TSHandle<KorvaniDigitalInterfaceConfig>();
}

} // namespace Pstn
} // namespace Telvaro
