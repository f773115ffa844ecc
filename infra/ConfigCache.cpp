#include <telvaro/ConfigCache.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/StringUtil.h>

#include <cstdint>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.ConfigCache")

namespace Telvaro {

namespace {

// Splits the dotted name as dottedStringToVectorNoResize does ("a..b" gives
// a, "", b; a trailing "." adds no component; "" gives none) into the first
// elements of the scratch vector.  A component that the scratch string
// already holds (the same name looked up again) is not copied, so a repeated
// look-up neither allocates nor copies.
std::size_t splitName(const char* in_szName, std::vector<std::string>& io_vParts) {
    std::size_t uiCount = 0;
    const char* p = in_szName;
    for (;;) {
        const char* szDot = std::strchr(p, '.');
        const std::size_t uiLength = szDot ? static_cast<std::size_t>(szDot - p) : std::strlen(p);
        if (!szDot && uiLength == 0) break;
        if (uiCount == io_vParts.size()) io_vParts.emplace_back();
        std::string& strPart = io_vParts[uiCount];
        if (strPart.size() != uiLength || std::memcmp(strPart.data(), p, uiLength) != 0) strPart.assign(p, uiLength);
        ++uiCount;
        if (!szDot) break;
        p = szDot + 1;
    }
    return uiCount;
}

} // namespace

ConfigCache::ConfigCache() : ObjectWithLogger<LoggingIdLogger>(*fileScopeLogger()) {}

ConfigCache::ConfigCache(Logger& in_logger) : ObjectWithLogger<LoggingIdLogger>(in_logger) {}

ConfigCache::~ConfigCache() {}

void ConfigCache::setConfiguration(const TSHandle<ROConfiguration>& in_hConfig) {
    TELVARO_TRACE_SCOPE(m_logger, "ConfigCache::setConfiguration");
    m_hConfig = in_hConfig;
    flush();
    // The cache is (re)filled on this thread from now on: its level tests
    // rely on the level the logger has now.
    m_logger.refreshCachedLogLevel();
}

void ConfigCache::flush() {
    for (Shortcut& shortcut : m_aShortcuts) {
        shortcut.szName = nullptr;
        shortcut.pNode = nullptr;
    }
    m_cache.clear();
    // The empty name's answer sits at the root: it goes too, so nothing
    // from an earlier source survives.
    m_cache.setValue(ValuePtr());
}

namespace {
inline std::size_t shortcutIndex(const char* in_szName, std::size_t in_uiCount) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(in_szName) >> 3) % in_uiCount);
}
} // namespace

const ConfigCache::CacheTrie* ConfigCache::findCached(const char* in_szName) const {
    const Shortcut& shortcut = m_aShortcuts[shortcutIndex(in_szName, s_uiShortcutCount)];
    if (shortcut.pNode && shortcut.szName == in_szName &&
        std::strncmp(shortcut.strName.c_str(), in_szName, shortcut.strName.size() + 1) == 0) {
        return shortcut.pNode;
    }
    const std::size_t uiCount = splitName(in_szName, m_vScratch);
    const std::vector<std::string>::const_iterator first = m_vScratch.begin();
    const CacheTrie* pNode =
        static_cast<const CacheTrie&>(m_cache).findNode(first, first + static_cast<std::ptrdiff_t>(uiCount));
    if (pNode) remember(in_szName, pNode);
    return pNode;
}

void ConfigCache::remember(const char* in_szName, const CacheTrie* in_pNode) const {
    Shortcut& shortcut = m_aShortcuts[shortcutIndex(in_szName, s_uiShortcutCount)];
    shortcut.szName = in_szName;
    shortcut.strName.assign(in_szName);
    shortcut.pNode = in_pNode;
}

void ConfigCache::getParameter(const char* in_szParamName, ParameterValue& out_value) const {
    TELVARO_TRACE_SCOPE(m_logger, "ConfigCache::getParameter");
    out_value = ParameterValue();
    if (!in_szParamName) {
        Assertion(false, "in_szParamName != 0", m_logger, __FILE__, __LINE__);
        return;
    }

    const CacheTrie* pNode = findCached(in_szParamName);
    if (pNode && !pNode->getValue().isNull()) {
        TELVARO_LOG_DEBUG(m_logger, "ConfigCache::getParameter cache hit");
        out_value = *pNode->getValue();
        return;
    }

    TELVARO_LOG_DEBUG(m_logger, "ConfigCache::getParameter cache miss");
    if (m_hConfig.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "ConfigCache failed to getParameter " << in_szParamName
                                                                          << " because the cache is not properly initialized");
        Assertion(false, "! m_hConfig.isNull()", m_logger, __FILE__, __LINE__);
        return;
    }
    m_hConfig->getParameter(in_szParamName, out_value);
    const std::size_t uiCount = splitName(in_szParamName, m_vScratch);
    const std::vector<std::string>::const_iterator first = m_vScratch.begin();
    std::pair<CacheTrie*, bool> inserted =
        m_cache.fastInsert(first, first + static_cast<std::ptrdiff_t>(uiCount), ValuePtr());
    if (!inserted.first) return;
    inserted.first->setValue(ValuePtr(new ParameterValue(out_value)));
    remember(in_szParamName, inserted.first);
}

} // namespace Telvaro
