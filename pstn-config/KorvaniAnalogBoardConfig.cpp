/*
 * Constructs and destroys the Korvani analog board configuration, with m_uiLinkbay at zero until
 * set.
 */
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniAnalogBoardConfig")

namespace Telvaro {
namespace Pstn {

KorvaniAnalogBoardConfig::KorvaniAnalogBoardConfig() : m_uiLinkbay(0) {}

KorvaniAnalogBoardConfig::~KorvaniAnalogBoardConfig() {}

} // namespace Pstn
} // namespace Telvaro
