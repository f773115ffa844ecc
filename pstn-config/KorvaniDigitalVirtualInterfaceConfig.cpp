/*
 * Constructs and destroys the Korvani digital virtual interface configuration, with the peer
 * virtual board ID and peer virtual interface ID both zero until set.
 */
#include <telvaro/pstn/KorvaniDigitalVirtualInterfaceConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniDigitalVirtualInterfaceConfig")

namespace Telvaro {
namespace Pstn {

KorvaniDigitalVirtualInterfaceConfig::KorvaniDigitalVirtualInterfaceConfig()
    : m_uiPeerVirtualBoardID(0), m_uiPeerVirtualInterfaceID(0) {}

KorvaniDigitalVirtualInterfaceConfig::~KorvaniDigitalVirtualInterfaceConfig() {}

} // namespace Pstn
} // namespace Telvaro
