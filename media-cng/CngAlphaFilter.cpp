// Comfort noise level smoothing: a first-order filter on the log-energy,
// switching the session's iterator to the buffer of each new whole level.
#include <telvaro/media/CngSession.h>

#include <telvaro/Assertion.h>
#include <telvaro/Decibel.h>

#include <cmath>

// Smooths the comfort noise level toward a target level and keeps the session's iterator on the
// buffer for the current whole level. The filter works on the base-2 log of the linear energy.
// Each update moves that log energy a tenth of the way toward the target. When the truncated dBoV
// level changes, the iterator is pointed at the manager's buffer for the new level, and its read
// position is kept. configure only changes the target, and each pullAudio updates the level once
// before it reads.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.cng.alphaFilter")

namespace Telvaro {
namespace Media {

// Weight kept from the current log energy, so each update closes 10% of the remaining gap to the
// target.
const double CngAlphaFilter::cfALPHA = 0.9;
const double CngAlphaFilter::cfALPHA_COMPLEMENT = 1.0 - 0.9;

namespace {

const double cLOG2 = std::log(2.0);

CachedLLLogger filterLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}

// The log energy is linear in dB, so blending log energies blends dBoV levels linearly.
double logEnergyOf(int in_iLevel) {
    return std::log(Math::DecibelOverloadInt16Value(in_iLevel).toEnergy().value()) / cLOG2;
}

} // namespace

CngAlphaFilter::CngAlphaFilter(const CngSessionManager& in_manager, int in_iTargetNoiseLevelIndBoV,
                               int in_iCurrentNoiseLevelIndBoV)
    : ObjectWithLogger<CachedLLLogger>(filterLogger()), m_manager(in_manager),
      m_iCurrentNoiseLevelIndBoV(in_iCurrentNoiseLevelIndBoV), m_iTargetNoiseLevelIndBoV(in_iTargetNoiseLevelIndBoV),
      m_dCurrentLogEnergy(logEnergyOf(in_iCurrentNoiseLevelIndBoV)),
      m_dTargetLogEnergy(logEnergyOf(in_iTargetNoiseLevelIndBoV)) {
    // The buffer is null only when the manager's table is empty. An out-of-range level maps to
    // index 0, which gives the lowest-level buffer. With a null buffer the iterator has none, and
    // later pulls return nullptr.
    const LimitedObjPtr<const CngBuffer> pCngBuffer = m_manager.getCngBuffer(m_iCurrentNoiseLevelIndBoV);
    if (!pCngBuffer.isNull()) {
        m_iterator = pCngBuffer->begin();
    } else {
        Assertion(false, "!pCngBuffer.isNull()", getLogger(), __FILE__, __LINE__);
    }
    TELVARO_TRACE_SCOPE(getLogger(), "CngAlphaFilter ctor");
}

CngAlphaFilter::~CngAlphaFilter() {}

bool CngAlphaFilter::configure(int in_iNewNoiseLevelIndBoV) {
    // Positive levels are refused and leave the target as it was.
    if (in_iNewNoiseLevelIndBoV > 0) {
        Assertion(false, "in_iNewNoiseLevelIndBoV <= 0", getLogger(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "CngAlphaFilter::configure"
                                       << " : "
                                       << "changing noise level from " << m_iTargetNoiseLevelIndBoV << "dBoV to "
                                       << in_iNewNoiseLevelIndBoV << "dBoV");
    m_iTargetNoiseLevelIndBoV = in_iNewNoiseLevelIndBoV;
    m_dTargetLogEnergy = logEnergyOf(in_iNewNoiseLevelIndBoV);
    return true;
}

void CngAlphaFilter::updateNoiseLevel() {
    // Because the blend is linear in dB, a current level of -100 and a target of -20 give -100 +
    // 0.1·80 = -92 dBoV after one update, and -84.8 after the next.
    m_dCurrentLogEnergy = cfALPHA * m_dCurrentLogEnergy + cfALPHA_COMPLEMENT * m_dTargetLogEnergy;
    const double dLevel =
        Math::DecibelOverloadInt16Value(Math::EnergyValue(std::pow(2.0, m_dCurrentLogEnergy))).value();
    // Truncation goes toward zero, so -91.7 selects the -91 dBoV buffer.
    const int iLevel = static_cast<int>(std::trunc(dLevel));
    if (iLevel == m_iCurrentNoiseLevelIndBoV) return;
    const LimitedObjPtr<const CngBuffer> pCngBuffer = m_manager.getCngBuffer(iLevel);
    if (pCngBuffer.isNull()) {
        Assertion(false, "!pCngBuffer.isNull()", getLogger(), __FILE__, __LINE__);
        return;
    }
    // setBuffer keeps the read index, so the noise carries on from the same position in the shared
    // sequence, only scaled differently.
    m_iterator.setBuffer(pCngBuffer);
    m_iCurrentNoiseLevelIndBoV = iLevel;
}

const double* CngAlphaFilter::pullAudio(unsigned long in_uiAudioSize) {
    // The level advances once per pull, so the fade speed depends on how often chunks are pulled,
    // not on the chunk size.
    updateNoiseLevel();
    return m_iterator.pullAudio(in_uiAudioSize);
}

} // namespace Media
} // namespace Telvaro
