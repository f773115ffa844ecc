/*
 * Builds a board configuration whose ID starts at 0. The display name is passed with the target
 * string to checkDisplayName, whose result the setter returns.
 */
#include <telvaro/pstn/BoardConfig.h>

#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.BoardConfig")

namespace Telvaro {
namespace Pstn {

BoardConfig::BoardConfig() : m_uiID(0) {}

BoardConfig::~BoardConfig() {}

bool BoardConfig::setDisplayName(const char* in_szDisplayName) {
    return checkDisplayName(*fileScopeLogger(), m_strDisplayName, in_szDisplayName, TELVARO_PSTN_HERE);
}

} // namespace Pstn
} // namespace Telvaro
