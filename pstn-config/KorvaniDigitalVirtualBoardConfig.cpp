/*
 * Constructs and destroys the Korvani digital virtual board configuration, adding no behaviour of
 * its own here.
 */
#include <telvaro/pstn/KorvaniDigitalVirtualBoardConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.KorvaniDigitalVirtualBoardConfig")

namespace Telvaro {
namespace Pstn {

KorvaniDigitalVirtualBoardConfig::KorvaniDigitalVirtualBoardConfig() {}

KorvaniDigitalVirtualBoardConfig::~KorvaniDigitalVirtualBoardConfig() {}

} // namespace Pstn
} // namespace Telvaro
