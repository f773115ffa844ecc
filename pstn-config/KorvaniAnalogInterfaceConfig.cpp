/*
 * Constructs and destroys the Korvani analog interface configuration, with m_uiLinkbayInterface at
 * zero until set.
 */
#include <telvaro/pstn/KorvaniAnalogInterfaceConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniAnalogInterfaceConfig")

namespace Telvaro {
namespace Pstn {

KorvaniAnalogInterfaceConfig::KorvaniAnalogInterfaceConfig() : m_uiLinkbayInterface(0) {}

KorvaniAnalogInterfaceConfig::~KorvaniAnalogInterfaceConfig() {}

} // namespace Pstn
} // namespace Telvaro
