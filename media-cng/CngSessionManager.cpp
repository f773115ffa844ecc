// Comfort noise session manager: the table of the 128 level buffers.
#include <telvaro/media/CngSessionManager.h>

#include <telvaro/Assertion.h>
#include <telvaro/media/CngSession.h>

// Builds, once, the table of comfort noise buffers with one entry per whole dBoV level from the
// minimum to the maximum, and creates sessions that read from it. configure reads the buffer
// length in ms, generates one white noise sequence and scales a copy of it for each level. The
// table is swapped in only after every level succeeds, so a failed configure leaves the manager
// empty and it can be configured again. Once it is filled, later configure calls keep it.
// getCngBuffer maps a level to its table index and returns null while the table is empty.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.cng.sessionManager")

namespace Telvaro {
namespace Media {

// Configuration key for the length of each buffer in milliseconds.
const char* const CngSessionManager::s_szMEDIA_CNGSESSIONMANAGER_INTERNALBUFFERSIZEMS_PARAM =
    "voxmantle.media.CngSessionManager.internalBufferSizeMs";

namespace {
CachedLLLogger managerLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}
const char* const s_szConfigureScope = "CngSessionManager::configure";
const char* const s_szGetBufferScope = "CngSessionManager::getCngBuffer";
} // namespace

CngSessionManager::CngSessionManager() : ObjectWithLogger<CachedLLLogger>(managerLogger()) {
    TELVARO_TRACE_SCOPE(getLogger(), "CngSessionManager::CngSessionManager");
}

CngSessionManager::~CngSessionManager() {
    TELVARO_TRACE_SCOPE(getLogger(), "CngSessionManager::~CngSessionManager");
    m_vBuffers.clear();
}

bool CngSessionManager::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(getLogger(), s_szConfigureScope);
    // A non-empty table means the manager is already configured, so the new value is ignored and
    // the call still succeeds.
    if (!m_vBuffers.empty()) {
        TELVARO_LOG_DEBUG(getLogger(), s_szConfigureScope
                                           << " : "
                                           << "CngSessionManager is already configured -> using existing configuration");
        return true;
    }
    int iBufferSizeMs = 0;
    if (!in_config.getIntParameter(s_szMEDIA_CNGSESSIONMANAGER_INTERNALBUFFERSIZEMS_PARAM, iBufferSizeMs)) {
        TELVARO_LOG_ERROR(getLogger(), "can't determine the value of configuration parameter "
                                           << s_szMEDIA_CNGSESSIONMANAGER_INTERNALBUFFERSIZEMS_PARAM);
        return false;
    }
    // Only an upper bound is checked here. Zero or negative values pass this check, give a length
    // of 0, and are refused by the generator.
    if (iBufferSizeMs > s_iMAX_INTERNAL_BUFFER_SIZE_MS) {
        TELVARO_LOG_ERROR(getLogger(), s_szMEDIA_CNGSESSIONMANAGER_INTERNALBUFFERSIZEMS_PARAM
                                           << "=" << iBufferSizeMs << " is above the limit of "
                                           << s_iMAX_INTERNAL_BUFFER_SIZE_MS << " ms");
        return false;
    }
    Math::DoubleVector vecNoise;
    // The length is milliseconds times samples per ms. The tests expect 2000 ms to give 16000
    // samples and 100 ms to give 800.
    const unsigned long uiLength = iBufferSizeMs > 0 ? static_cast<unsigned long>(iBufferSizeMs) * s_uiSAMPLES_PER_MS : 0;
    if (!CngBuffer::generateWhiteNoiseRandomSequence(vecNoise, uiLength)) {
        TELVARO_LOG_ERROR(getLogger(), "failed to generate common white noise random sequence");
        return false;
    }
    // Index is the level minus the minimum level. The table is built locally so that a failure
    // part-way leaves m_vBuffers untouched.
    std::vector<CountedObjPtr<CngBuffer>> vBuffers(s_iMAX_NOISE_LEVEL_DBOV - s_iMIN_NOISE_LEVEL_DBOV + 1);
    for (int iLevel = s_iMIN_NOISE_LEVEL_DBOV; iLevel <= s_iMAX_NOISE_LEVEL_DBOV; ++iLevel) {
        const unsigned long uiIndex = static_cast<unsigned long>(iLevel - s_iMIN_NOISE_LEVEL_DBOV);
        TELVARO_LOG_DEBUG(getLogger(), s_szConfigureScope << " : "
                                                          << "configuring CngBuffer for " << iLevel
                                                          << "dBoV (uiBufferIndex=" << uiIndex << ")");
        CountedObjPtr<CngBuffer> pBuffer(new CngBuffer);
        if (!pBuffer->configure(iLevel, vecNoise)) {
            TELVARO_LOG_ERROR(getLogger(), "failed to configure CNG buffer for noise level " << iLevel << "dBoV");
            return false;
        }
        vBuffers[uiIndex] = pBuffer;
    }
    // The swap publishes the whole table at once.
    m_vBuffers.swap(vBuffers);
    return true;
}

LimitedObjPtr<const CngBuffer> CngSessionManager::getCngBuffer(int in_iNoiseLevelIndBoV) const {
    const std::uint64_t uiIndex = convertdBoVtoIndex(in_iNoiseLevelIndBoV);
    TELVARO_LOG_DEBUG(getLogger(), s_szGetBufferScope << " : "
                                                      << "retrieving CngBuffer for " << in_iNoiseLevelIndBoV
                                                      << "dBoV (uiBufferIndex=" << uiIndex << ")");
    // An empty table gives null. An out-of-range level has already been mapped to index 0, so it
    // gets the lowest-level buffer, not null.
    if (!isValidIndex(uiIndex)) return LimitedObjPtr<const CngBuffer>();
    return LimitedObjPtr<const CngBuffer>(m_vBuffers[uiIndex].get());
}

std::uint64_t CngSessionManager::convertdBoVtoIndex(int in_iNoiseLevelIndBoV) const {
    if (!isValiddBoVValue(in_iNoiseLevelIndBoV)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid dBoV value=" << in_iNoiseLevelIndBoV);
        // 0 is also the valid index of the lowest level. An invalid level shows up only as the
        // error log.
        return 0;
    }
    return static_cast<std::uint64_t>(in_iNoiseLevelIndBoV - s_iMIN_NOISE_LEVEL_DBOV);
}

int CngSessionManager::convertIndexTodBoV(unsigned long in_uiIndex) const {
    if (!isValidIndex(in_uiIndex)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid CngBufer index=" << in_uiIndex);
        // An invalid index falls back to the lowest level, with an error log.
        return s_iMIN_NOISE_LEVEL_DBOV;
    }
    return static_cast<int>(in_uiIndex) + s_iMIN_NOISE_LEVEL_DBOV;
}

bool CngSessionManager::isValiddBoVValue(int in_iNoiseLevelIndBoV) const {
    return in_iNoiseLevelIndBoV >= s_iMIN_NOISE_LEVEL_DBOV && in_iNoiseLevelIndBoV <= s_iMAX_NOISE_LEVEL_DBOV;
}

// Validity depends on the built table, so before configure no index is valid.
bool CngSessionManager::isValidIndex(unsigned long in_uiIndex) const { return in_uiIndex < m_vBuffers.size(); }

// The caller owns the returned session. It is null when configure refuses the level, for example a
// positive dBoV.
CngSession* CngSessionManager::newCngSession(const CngConfig& in_config) const {
    TELVARO_TRACE_SCOPE(getLogger(), "CngSessionManager::newCngSession");
    CngSession* pSession = new CngSession(*this);
    if (!pSession->configure(in_config)) {
        delete pSession;
        return nullptr;
    }
    return pSession;
}

} // namespace Media
} // namespace Telvaro
