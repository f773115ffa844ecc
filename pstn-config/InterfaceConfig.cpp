// Common part of digital spans and analog lines: ID, display name, owning
// board and the unique id texts built from them.
#include <telvaro/pstn/InterfaceConfig.h>

#include <telvaro/Logger.h>
#include <telvaro/pstn/BoardConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include <sstream>

// Keeps the settings every interface shares: its ID (0 until set), display name and owning board.
// From these it builds two identifier texts, a short and a long form, and caches each form after
// it is first built.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.InterfaceConfig")

namespace Telvaro {
namespace Pstn {

InterfaceConfig::InterfaceConfig() : m_uiID(0) {}

InterfaceConfig::~InterfaceConfig() {}

bool InterfaceConfig::setDisplayName(const char* in_szDisplayName) {
    return checkDisplayName(*fileScopeLogger(), m_strDisplayName, in_szDisplayName, TELVARO_PSTN_HERE);
}

// A null board fails the assertion and returns false, leaving the current board in place. An equal
// board is not reassigned.
bool InterfaceConfig::setBoardConfig(const LimitedObjPtr<const BoardConfig>& in_pBoardConfig) {
    if (!modelAssert(!in_pBoardConfig.isNull(), "!in_pBoardConfig.isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE))
        return false;
    if (in_pBoardConfig != m_pBoardConfig) m_pBoardConfig = in_pBoardConfig;
    return true;
}

// Example: board 2 named Main, kind "s" and interface 5 named SpanA give "b2(Main)s5(SpanA)" in
// long form and "b2s5" in short form. Later calls return the cached text as it is. With no board
// the call returns null and caches nothing.
const char* InterfaceConfig::buildUniqueId(bool in_bShort, const char* in_szKind) const {
    std::string& strCache = in_bShort ? m_strShortUniqueId : m_strLongUniqueId;
    if (!strCache.empty()) return strCache.c_str();
    const LimitedObjPtr<const BoardConfig> pBoardConfig = getBoardConfig();
    if (!modelAssert(!pBoardConfig.isNull(), "!getBoardConfig().isNull()", *fileScopeLogger(), TELVARO_PSTN_HERE))
        return nullptr;
    std::ostringstream out;
    out << "b" << pBoardConfig->getID();
    if (!in_bShort) out << "(" << pBoardConfig->getDisplayName() << ")";
    out << in_szKind << getID();
    if (!in_bShort) out << "(" << getDisplayName() << ")";
    strCache = out.str();
    return strCache.c_str();
}

} // namespace Pstn
} // namespace Telvaro
