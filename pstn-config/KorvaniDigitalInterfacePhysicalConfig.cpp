/*
 * Constructs and destroys the Korvani digital interface physical configuration, adding no
 * behaviour of its own here.
 */
#include <telvaro/pstn/KorvaniDigitalInterfacePhysicalConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniDigitalInterfacePhysicalConfig")

namespace Telvaro {
namespace Pstn {

KorvaniDigitalInterfacePhysicalConfig::KorvaniDigitalInterfacePhysicalConfig() {}

KorvaniDigitalInterfacePhysicalConfig::~KorvaniDigitalInterfacePhysicalConfig() {}

} // namespace Pstn
} // namespace Telvaro
