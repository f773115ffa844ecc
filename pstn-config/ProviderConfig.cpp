/*
 * Defines ProviderConfig's empty constructor and destructor, and gives this file its own logger.
 */
#include <telvaro/pstn/ProviderConfig.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.ProviderConfig")

namespace Telvaro {
namespace Pstn {

ProviderConfig::ProviderConfig() {}

ProviderConfig::~ProviderConfig() {}

} // namespace Pstn
} // namespace Telvaro
