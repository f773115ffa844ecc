// Physical configuration of analog lines: the country and the lines recorded
// as applied.
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/BoardConfig.h>
#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AnalogInterfacePhysicalConfig")

namespace Telvaro {
namespace Pstn {

AnalogInterfacePhysicalConfig::AnalogInterfacePhysicalConfig() {}

AnalogInterfacePhysicalConfig::~AnalogInterfacePhysicalConfig() {}

bool AnalogInterfacePhysicalConfig::addApplyToAnalogInterface(
    const LimitedObjPtr<const AnalogInterfaceConfig>& in_pAnalogInterface) {
    const Logger& logger = *fileScopeLogger();
    // A null interface is refused before it is dereferenced: modelAssert logs the check text and
    // the method returns false without storing anything.
    if (!modelAssert(!in_pAnalogInterface.isNull(), "!in_pAnalogInterface.isNull()", logger, TELVARO_PSTN_HERE))
        return false;
    const LimitedObjPtr<const BoardConfig> pBoardConfig = in_pAnalogInterface->getBoardConfig();
    // The interface must already belong to a board. Its board ID is printed below, and an
    // interface without one is refused, not stored.
    if (!modelAssert(!pBoardConfig.isNull(), "!in_pAnalogInterface->getBoardConfig().isNull()", logger,
                     TELVARO_PSTN_HERE))
        return false;
    // The message is written by a callback into the stream that logModelLine supplies.
    logModelLine(logger, DEBUG_LOG_LEVEL, TELVARO_PSTN_HERE, [&](std::ostream& out) {
        out << "adding board=" << pBoardConfig->getID() << ", interface=" << in_pAnalogInterface->getID()
            << " to analog physical config " << getID();
    });
    // Nothing checks for duplicates, so the same interface added twice is stored twice.
    m_vecAppliedAnalogInterfaces.push_back(in_pAnalogInterface);
    return true;
}

} // namespace Pstn
} // namespace Telvaro
