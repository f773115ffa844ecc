// The tone-definition database: the cache of loaded tone sets.
#include <telvaro/media/ToneDefDB.h>

#include <telvaro/Assertion.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.tone.toneDefDB")

namespace Telvaro {
namespace Media {

namespace {
// The logger is created on first use and never deleted, so it stays usable even while other
// statics are being destroyed.
Logger& xmlDBLogger() {
    static Logger* const s_pLogger = new Logger("voxmantle.media.tone.XmlToneDefDB");
    return *s_pLogger;
}
} // namespace

ToneDefDBImpl::ToneDefDBImpl() : ObjectWithLogger<Logger>(*fileScopeLogger()) {}

ToneDefDBImpl::~ToneDefDBImpl() {}

// Creates the loader only once: a second call on a configured database asserts and returns false,
// leaving the existing loader and cache as they are. If newToneDefSetLoader_i yields null,
// m_pLoader is left null and false is returned.
bool ToneDefDBImpl::configure(const TSHandle<ROConfiguration>& in_config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isConfigured()) {
        Assertion(false, "!isConfigured()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_cache.clear();
    m_pLoader.reset(newToneDefSetLoader_i(in_config));
    if (!m_pLoader) {
        TELVARO_LOG_ERROR(getLogger(), "failed to allocate tone definition set loader");
        return false;
    }
    return true;
}

// m_mutex is held through the load, so two first requests for one name load it once and the second
// gets the cached copy. A null name is looked up as the empty string. A failed load is not cached,
// so every later call for that name tries the loader again.
ConstToneDefSetPtr ToneDefDBImpl::getToneDefSet(const char* in_szName) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!isConfigured()) {
        Assertion(false,
                  "isConfigured() && \"please make sure to call ToneDefDBImpl::configure \" \"before to calling "
                  "getToneDefSet\"",
                  getLogger(), __FILE__, __LINE__);
        return ConstToneDefSetPtr();
    }
    const std::string strName = in_szName ? in_szName : "";
    const auto it = m_cache.find(strName);
    if (it != m_cache.end()) {
        TELVARO_LOG_DEBUG(getLogger(), "tone set \"" << strName << "\" is already loaded --> returning cached copy.");
        return it->second;
    }
    const ConstToneDefSetPtr pSet(m_pLoader->load(strName.c_str()));
    if (pSet.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "failed to load tone set \"" << strName << "\"");
        return ConstToneDefSetPtr();
    }
    TELVARO_LOG_DEBUG(getLogger(), "caching tone set \"" << strName << "\"");
    m_cache[strName] = pSet;
    return pSet;
}

XmlToneDefDB::XmlToneDefDB() {}

XmlToneDefDB::~XmlToneDefDB() {}

// Returns a new loader already configured from in_config, which the caller then owns; if its
// configure fails, the loader is deleted and null is returned.
ToneDefSetLoader* XmlToneDefDB::newToneDefSetLoader_i(const TSHandle<ROConfiguration>& in_config) {
    XmlToneDefSetLoader* pLoader = new XmlToneDefSetLoader;
    if (pLoader->configure(in_config)) return pLoader;
    TELVARO_LOG_ERROR(xmlDBLogger(), "failed to configure tone loader");
    delete pLoader;
    return nullptr;
}

} // namespace Media
} // namespace Telvaro
