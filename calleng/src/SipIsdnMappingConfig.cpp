// The SIP <--> ISDN translation table: configuration once, staged loading
// and lock-free look-ups.
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>
#include <telvaro/CallDefs.h>
#include <telvaro/SingletonRegistry.h>
#include <telvaro/SipIsdnMappingConfig.h>

#include "XmlSipIsdnMappingConfig.h"

#include <memory>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.SipIsdnMappingConfig")

namespace Telvaro {

namespace {
// The instance exists as soon as the library is loaded.
[[maybe_unused]] SipIsdnMappingConfig& s_singletonAtLoad = SipIsdnMappingConfig::getInstance();
} // namespace

// Builds the instance the first time it is called; the function-local static is initialised once
// even under concurrent calls, and the namespace-scope reference above makes that first call
// happen at library load. The pointer returned by registerEagerSingleton is what every caller
// gets, and nothing in this file deletes it.
SipIsdnMappingConfig& SipIsdnMappingConfig::getInstance() {
    static SipIsdnMappingConfig* const s_pInstance =
        registerEagerSingleton(new SipIsdnMappingConfig, "SipIsdnMappingConfig::Singleton");
    return *s_pInstance;
}

// No table is published yet (m_pPublished null), and the look-up log level stays NOT_SET_LOG_LEVEL
// until a successful load calls refreshLookupLogLevel.
SipIsdnMappingConfig::SipIsdnMappingConfig()
    : m_staging(), m_pPublished(nullptr), m_bIsConfigured(false), m_iLookupLogLevel(NOT_SET_LOG_LEVEL) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::ctor");
}

SipIsdnMappingConfig::~SipIsdnMappingConfig() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::dtor");
    // Only the published Maps is heap-owned here; m_staging is a plain member and goes with the
    // object.
    delete m_pPublished.load();
}

bool SipIsdnMappingConfig::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::configure");
    // Serialises concurrent configure calls, so two threads cannot both run load and fill the same
    // staging maps.
    std::lock_guard<std::mutex> lock(m_configureMutex);
    // After one successful load, later calls return true without reading the file again; after a
    // failed load the flag is still false, so the next call retries from scratch.
    if (isConfigured()) return true;
    return load(in_config);
}

bool SipIsdnMappingConfig::load(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::load");
    // The insert methods refuse to write once configured, so a second load would not stage
    // anything; it is refused here instead.
    if (isConfigured()) {
        Assertion(false, "!m_bIsConfigured", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Every attempt starts from an empty staging table: what a failed
    // attempt staged never reaches the look-ups nor blocks the next load.
    m_staging.m_mapSipResponseToIsdnCause.clear();
    m_staging.m_mapIsdnCauseToSipResponseCode.clear();
    bool bLoaded = false;
    {
        // The reader lives only inside this scope and calls back into insertSipToIsdnMapping /
        // insertIsdnToSipMapping, which write to m_staging. Those calls are accepted only because
        // m_bIsConfigured is set after this point.
        std::unique_ptr<XmlSipIsdnMappingConfig> pXmlConfig(new XmlSipIsdnMappingConfig(*this));
        bLoaded = pXmlConfig->load(in_config);
    }
    if (!bLoaded) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not load the sip to isdn mapping config.");
        // A reader may fail halfway through a section, after some entries were staged; clearing
        // here drops them.
        m_staging.m_mapSipResponseToIsdnCause.clear();
        m_staging.m_mapIsdnCauseToSipResponseCode.clear();
        return false;
    }
    Maps* const pMaps = new Maps;
    // The swaps move the staged entries into the new Maps without copying and leave m_staging
    // empty for any later use.
    pMaps->m_mapSipResponseToIsdnCause.swap(m_staging.m_mapSipResponseToIsdnCause);
    pMaps->m_mapIsdnCauseToSipResponseCode.swap(m_staging.m_mapIsdnCauseToSipResponseCode);
    // Dense copy of the cause-to-code map, indexed by the cause itself. The reader accepts only
    // causes from 0 to kMaxIsdnCause, so every loaded entry falls inside this loop.
    for (unsigned int uiCause = 0; uiCause <= kMaxIsdnCause; ++uiCause) {
        const CodeMap::const_iterator it = pMaps->m_mapIsdnCauseToSipResponseCode.find(uiCause);
        if (it != pMaps->m_mapIsdnCauseToSipResponseCode.end()) pMaps->m_auiSipResponseByCause[uiCause] = it->second;
    }
    // Dense copy of the code-to-cause map, indexed by code minus kMinSipResponseCode. The cause is
    // stored plus one, because cause 0 is a valid mapping. For example, a mapping of code
    // kMinSipResponseCode+5 to cause 0 writes 1 into slot 5, so a slot holding 0 was never written
    // by this loop.
    for (unsigned int uiCode = kMinSipResponseCode; uiCode <= kMaxSipResponseCode; ++uiCode) {
        const CodeMap::const_iterator it = pMaps->m_mapSipResponseToIsdnCause.find(uiCode);
        if (it != pMaps->m_mapSipResponseToIsdnCause.end())
            pMaps->m_auiIsdnCausePlusOneBySip[uiCode - kMinSipResponseCode] = it->second + 1;
    }
    // The release store publishes a fully built Maps: a reader that loads the pointer with acquire
    // sees both maps and both arrays complete. load refuses to run once configured, so a published
    // pointer is never replaced while readers hold it.
    m_pPublished.store(pMaps, std::memory_order_release);
    // Set after the pointer, so a thread that sees the flag with acquire also sees the published
    // table.
    m_bIsConfigured.store(true, std::memory_order_release);
    // Snapshots the logger level only once a table exists.
    refreshLookupLogLevel();
    return true;
}

void SipIsdnMappingConfig::refreshLookupLogLevel() {
    // Copies the logger's chained level as it is now; later changes to the logger are not seen
    // until this is called again. Relaxed ordering is used because no other data is published
    // through this value.
    m_iLookupLogLevel.store(fileScopeLogger()->getChainedLogLevel(), std::memory_order_relaxed);
}

bool SipIsdnMappingConfig::insertIsdnToSipMapping(const unsigned int& in_uiIsdnCause,
                                                  const unsigned int& in_uiSipResponseCode) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::insertIsdnToSipMapping");
    if (isConfigured()) {
        Assertion(false, "!m_bIsConfigured", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Writes only to the staging table. It returns false when the cause is already staged, and the
    // reader treats that as a duplicate in the file and aborts the load.
    return m_staging.m_mapIsdnCauseToSipResponseCode.insert(in_uiIsdnCause, in_uiSipResponseCode).second;
}

bool SipIsdnMappingConfig::insertSipToIsdnMapping(const unsigned int& in_uiSipResponseCode,
                                                  const unsigned int& in_uiIsdnCause) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SipIsdnMappingConfig::insertSipToIsdnMapping");
    if (isConfigured()) {
        Assertion(false, "!m_bIsConfigured", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Same rule as insertIsdnToSipMapping, keyed by the SIP response code.
    return m_staging.m_mapSipResponseToIsdnCause.insert(in_uiSipResponseCode, in_uiIsdnCause).second;
}

unsigned int SipIsdnMappingConfig::getSipResponseCodeLogged(unsigned int in_uiIsdnCause) const {
    static const char kTraceName[] = "SipIsdnMappingConfig::getSipResponseCode";
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), kTraceName);
    // The acquire load pairs with the release store in load.
    const Maps* const pMaps = m_pPublished.load(std::memory_order_acquire);
    // The reader refuses empty sections, so after a successful load this map is never empty.
    // Reaching this branch means a look-up before configuration; it asserts and answers with the
    // default code.
    if (!pMaps || pMaps->m_mapIsdnCauseToSipResponseCode.empty()) {
        Assertion(false, "!m_mapIsdnCauseToSipResponseCode.empty()", *fileScopeLogger(), __FILE__, __LINE__);
        return kDefaultSipResponseCode;
    }
    const CodeMap::const_iterator it = pMaps->m_mapIsdnCauseToSipResponseCode.find(in_uiIsdnCause);
    if (it != pMaps->m_mapIsdnCauseToSipResponseCode.end()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), kTraceName << " : " << "Isdn Cause 0x" << std::hex << in_uiIsdnCause
                                                         << std::dec << " has been mapped to"
                                                         << " sip response code " << it->second);
        return it->second;
    }
    // An unmapped cause is not an error: it is only logged at debug level, and the default code is
    // returned.
    TELVARO_LOG_DEBUG(*fileScopeLogger(), kTraceName << " : " << "Could not map isdn cause 0x" << std::hex
                                                     << in_uiIsdnCause << std::dec << " to any sip response code"
                                                     << "returning sip reponse code " << kDefaultSipResponseCode
                                                     << " as default value.");
    return kDefaultSipResponseCode;
}

unsigned int SipIsdnMappingConfig::getIsdnCauseLogged(unsigned int in_uiSipResponseCode) const {
    static const char kTraceName[] = "SipIsdnMappingConfig::getIsdnCause";
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), kTraceName);
    const Maps* const pMaps = m_pPublished.load(std::memory_order_acquire);
    // As in getSipResponseCodeLogged, this is reached only when no table has been published yet.
    if (!pMaps || pMaps->m_mapSipResponseToIsdnCause.empty()) {
        Assertion(false, "!m_mapSipResponseToIsdnCause.empty()", *fileScopeLogger(), __FILE__, __LINE__);
        return kDefaultIsdnCause;
    }
    const CodeMap::const_iterator it = pMaps->m_mapSipResponseToIsdnCause.find(in_uiSipResponseCode);
    if (it != pMaps->m_mapSipResponseToIsdnCause.end()) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), kTraceName << " : " << "Sip responde code " << in_uiSipResponseCode
                                                         << " has been mapped to" << " isdn cause 0x" << std::hex
                                                         << it->second << std::dec);
        return it->second;
    }
    // The default cause is logged by its Q.931 name rather than as a number.
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      kTraceName << " : " << "Could not map sip responde code " << in_uiSipResponseCode
                                 << " to any isdn cause." << "returning isdn cause 0x"
                                 << PSTN::ISDN::getQ931CauseValueString(
                                        static_cast<PSTN::ISDN::Q931CauseValue>(kDefaultIsdnCause))
                                 << " as default value.");
    return kDefaultIsdnCause;
}

} // namespace Telvaro
