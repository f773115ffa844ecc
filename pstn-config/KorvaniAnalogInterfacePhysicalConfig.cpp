/*
 * Constructs and destroys the Korvani analog interface physical configuration, adding no behaviour
 * of its own here.
 */
#include <telvaro/pstn/KorvaniAnalogInterfacePhysicalConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniAnalogInterfacePhysicalConfig")

namespace Telvaro {
namespace Pstn {

KorvaniAnalogInterfacePhysicalConfig::KorvaniAnalogInterfacePhysicalConfig() {}

KorvaniAnalogInterfacePhysicalConfig::~KorvaniAnalogInterfacePhysicalConfig() {}

} // namespace Pstn
} // namespace Telvaro
