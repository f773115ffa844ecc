/*
 * Constructs and destroys the Korvani digital interface configuration, with m_uiLinkbay at zero
 * and m_bPrimaryClockReference false until set.
 */
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniDigitalInterfaceConfig")

namespace Telvaro {
namespace Pstn {

KorvaniDigitalInterfaceConfig::KorvaniDigitalInterfaceConfig() : m_uiLinkbay(0), m_bPrimaryClockReference(false) {}

KorvaniDigitalInterfaceConfig::~KorvaniDigitalInterfaceConfig() {}

} // namespace Pstn
} // namespace Telvaro
