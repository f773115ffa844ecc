// The process-wide translation between ISDN cause values (Q.850, 0-127) and
// SIP response codes (100-699), both ways, loaded once from an XML file
// validated by a RelaxNG schema.  The files are named by the parameters
// "voxmantle.sipIsdnMessageMapping.config.file" and
// "voxmantle.sipIsdnMessageMapping.config.schemaFile"; the tree ships the
// schema and a complete default mapping (after RFC 3398) in calleng/mapping/.
//
// A load fills a staging table; only a load that succeeds is published, in
// one step, so a failed load leaves the translation in use unchanged and a
// later good load works.  Look-ups take no lock: they read the published
// table (an unmapped value gives SIP 500 or cause 21; before any successful
// load both are an assertion and give the default).  Whether a look-up
// traces and logs at DEBUG is decided by the level its logger had when the
// table was configured (refreshLookupLogLevel takes it again): a look-up
// that logs nothing is one probe of the table, no walk through log4cplus.
#ifndef TELVARO_SIPISDNMAPPINGCONFIG_H
#define TELVARO_SIPISDNMAPPINGCONFIG_H

#include <telvaro/Configuration.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Telvaro {

// Causes and response codes come in runs of consecutive numbers (400-423,
// 480-488, ...): a multiplicative mix spreads them over the open-addressing
// table, where the number itself would pile runs into long probe chains.
struct SipIsdnCodeHash {
    std::uint64_t operator()(unsigned int in_uiKey) const {
        const std::uint64_t h = static_cast<std::uint64_t>(in_uiKey) * 0x9E3779B97F4A7C15ULL;
        return h ^ (h >> 29);
    }
};

class SipIsdnMappingConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("SipIsdnMappingConfig")

    typedef LMHashMap<unsigned int, unsigned int, SipIsdnCodeHash> CodeMap;

    static constexpr unsigned int kDefaultSipResponseCode = 500;
    static constexpr unsigned int kDefaultIsdnCause = 21;
    static constexpr unsigned int kMaxIsdnCause = 127;
    static constexpr unsigned int kMinSipResponseCode = 100;
    static constexpr unsigned int kMaxSipResponseCode = 699;

    // The process's instance ("SipIsdnMappingConfig::Singleton"), created
    // when the library is loaded.
    static SipIsdnMappingConfig& getInstance();

    SipIsdnMappingConfig();
    ~SipIsdnMappingConfig() override;

    // Loads the file named by the configuration unless a load succeeded
    // before; true when the table is configured.
    bool configure(const ROConfiguration& in_config);
    bool isConfigured() const { return m_bIsConfigured.load(std::memory_order_acquire); }

    // One probe of the published table when the look-up logs nothing;
    // otherwise the logged form.
    unsigned int getSipResponseCode(const unsigned int& in_uiIsdnCause) const {
        const Maps* const pMaps = m_pPublished.load(std::memory_order_acquire);
        if (pMaps && quietLookups()) {
            if (in_uiIsdnCause <= kMaxIsdnCause) {
                const unsigned int uiCode = pMaps->m_auiSipResponseByCause[in_uiIsdnCause];
                return uiCode != 0 ? uiCode : kDefaultSipResponseCode;
            }
            const CodeMap::const_iterator it = pMaps->m_mapIsdnCauseToSipResponseCode.find(in_uiIsdnCause);
            return it != pMaps->m_mapIsdnCauseToSipResponseCode.end() ? it->second : kDefaultSipResponseCode;
        }
        return getSipResponseCodeLogged(in_uiIsdnCause);
    }
    unsigned int getIsdnCause(const unsigned int& in_uiSipResponseCode) const {
        const Maps* const pMaps = m_pPublished.load(std::memory_order_acquire);
        if (pMaps && quietLookups()) {
            if (in_uiSipResponseCode >= kMinSipResponseCode && in_uiSipResponseCode <= kMaxSipResponseCode) {
                const unsigned int uiCausePlusOne =
                    pMaps->m_auiIsdnCausePlusOneBySip[in_uiSipResponseCode - kMinSipResponseCode];
                return uiCausePlusOne != 0 ? uiCausePlusOne - 1 : kDefaultIsdnCause;
            }
            const CodeMap::const_iterator it = pMaps->m_mapSipResponseToIsdnCause.find(in_uiSipResponseCode);
            return it != pMaps->m_mapSipResponseToIsdnCause.end() ? it->second : kDefaultIsdnCause;
        }
        return getIsdnCauseLogged(in_uiSipResponseCode);
    }
    // Takes the look-up logger's level again (after a logging change).
    void refreshLookupLogLevel();

    // For the reader, during a load: into the staging table; false for a
    // key already staged, and (assertion) once configured.
    bool insertIsdnToSipMapping(const unsigned int& in_uiIsdnCause, const unsigned int& in_uiSipResponseCode);
    bool insertSipToIsdnMapping(const unsigned int& in_uiSipResponseCode, const unsigned int& in_uiIsdnCause);

    // One load attempt (under configure's lock); publishes on success.
    bool load(const ROConfiguration& in_config);

private:
    SipIsdnMappingConfig(const SipIsdnMappingConfig&) = delete;
    SipIsdnMappingConfig& operator=(const SipIsdnMappingConfig&) = delete;

    struct Maps {
        TELVARO_CLASS_MEM_ALLOCATOR("SipIsdnMappingConfig::Maps")
        CodeMap m_mapSipResponseToIsdnCause;
        CodeMap m_mapIsdnCauseToSipResponseCode;
        // The published tables once more as arrays, filled at publication,
        // so that a look-up in range is one load: the response by cause (0:
        // not mapped), and the cause plus one by response code from
        // kMinSipResponseCode (0: not mapped).
        unsigned int m_auiSipResponseByCause[kMaxIsdnCause + 1] = {};
        unsigned int m_auiIsdnCausePlusOneBySip[kMaxSipResponseCode - kMinSipResponseCode + 1] = {};
    };

    // Filled by a load in progress, emptied after it.
    Maps m_staging;
    // The published table: null until a load succeeded, never changed after.
    std::atomic<const Maps*> m_pPublished;
    std::atomic<bool> m_bIsConfigured;
    std::mutex m_configureMutex;
    // The logger's level for the look-ups; NOT_SET: ask the logger.
    std::atomic<int> m_iLookupLogLevel;

    bool quietLookups() const {
        const int iLevel = m_iLookupLogLevel.load(std::memory_order_relaxed);
        return iLevel != NOT_SET_LOG_LEVEL && iLevel > DEBUG_LOG_LEVEL;
    }
    unsigned int getSipResponseCodeLogged(unsigned int in_uiIsdnCause) const;
    unsigned int getIsdnCauseLogged(unsigned int in_uiSipResponseCode) const;
};

} // namespace Telvaro

#endif
