// Comfort noise session: linear or G.711 chunks of smoothed noise.
#include <telvaro/media/CngSession.h>

#include <telvaro/Assertion.h>

// Produces comfort noise chunks for one call. It owns a level filter that starts at -100 dBoV for
// both current and target, so the noise begins quiet and fades toward the configured level.
// configure only sets the target. Pulls return linear samples, or convert them to mu-law or A-law
// bytes.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.cng.session")

namespace Telvaro {
namespace Media {

namespace {
CachedLLLogger sessionLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}
// Used as both the starting level and the starting target, so there is no fade until configure
// sets a target.
const int s_iInitialNoiseLevelIndBoV = -100;
} // namespace

CngSession::CngSession(const CngSessionManager& in_manager)
    : ObjectWithLogger<CachedLLLogger>(sessionLogger()), m_manager(in_manager),
      m_pFilter(new CngAlphaFilter(in_manager, s_iInitialNoiseLevelIndBoV, s_iInitialNoiseLevelIndBoV)) {
    TELVARO_TRACE_SCOPE(getLogger(), "CngSession ctor");
}

CngSession::~CngSession() {
    TELVARO_TRACE_SCOPE(getLogger(), "CngSession dtor");
    // The filter created in the constructor belongs to the session.
    delete m_pFilter;
}

bool CngSession::configure(const CngConfig& in_config) { return m_pFilter->configure(in_config.getNoiseLevelIndBoV()); }

const double* CngSession::pullAudio(unsigned long in_uiAudioSize) { return m_pFilter->pullAudio(in_uiAudioSize); }

bool CngSession::pullAudio(unsigned char* out_pAudio, unsigned long in_uiAudioSize, const Format& in_format) {
    // An unknown law is refused before the noise moves on.
    if (in_format.getType() != Format::ePCMU && in_format.getType() != Format::ePCMA) return false;
    // Nothing is pulled for a refused format, so the filter level and iterator position do not
    // advance.
    const double* pLinearAudio = m_pFilter->pullAudio(in_uiAudioSize);
    if (!pLinearAudio) {
        Assertion(false, "pLinearAudio", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Each linear sample becomes one output byte, so out_pAudio needs in_uiAudioSize bytes.
    if (in_format.getType() == Format::ePCMU) Format::convert_linear2ulaw(pLinearAudio, out_pAudio, in_uiAudioSize);
    else Format::convert_linear2alaw(pLinearAudio, out_pAudio, in_uiAudioSize);
    return true;
}

} // namespace Media
} // namespace Telvaro
