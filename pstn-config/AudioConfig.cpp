/*
 * Holds the audio processing settings of a configuration: five sub-settings (echo cancellation,
 * acoustic echo cancellation, level control, background noise attenuation, DTMF removal), a
 * default PCM law and a tone set name. The hardware variants start with each enumeration at its
 * value-0 enumerator and each number at 0, and a reader or caller sets the real values. Each
 * sub-setting setter passes its child and the text logged on null to setModelChild and returns
 * that helper's result. The tone set name is checked before it is stored, and the old name is kept
 * on refusal.
 */
#include <telvaro/pstn/AudioConfig.h>

#include <telvaro/pstn/ModelConventions.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.AudioConfig")

namespace Telvaro {
namespace Pstn {

EchoCancellationConfig::~EchoCancellationConfig() {}
AcousticEchoCancellationConfig::~AcousticEchoCancellationConfig() {}
LevelControlConfig::~LevelControlConfig() {}
BackgroundNoiseAttenuationConfig::~BackgroundNoiseAttenuationConfig() {}
DtmfRemovalConfig::~DtmfRemovalConfig() {}

// Mode, comfort noise mode and double-talk behaviour start at their value-0 enumerators. The tail
// displacement starts at 0 ms.
HardwareEchoCancellationConfig::HardwareEchoCancellationConfig()
    : m_eMode(Mode(0)), m_eComfortNoiseMode(ComfortNoiseMode(0)), m_uiTailDisplacementInMs(0),
      m_eDoubleTalkBehavior(DoubleTalkBehavior(0)) {}
HardwareEchoCancellationConfig::~HardwareEchoCancellationConfig() {}

HardwareAcousticEchoCancellationConfig::HardwareAcousticEchoCancellationConfig() : m_eMode(Mode(0)) {}
HardwareAcousticEchoCancellationConfig::~HardwareAcousticEchoCancellationConfig() {}

HardwareLevelControlConfig::HardwareLevelControlConfig()
    : m_eMode(Mode(0)), m_eDirection(Direction(0)), m_iGainIndB(0), m_iTargetLevelIndBM0(0) {}
HardwareLevelControlConfig::~HardwareLevelControlConfig() {}

HardwareBackgroundNoiseAttenuationConfig::HardwareBackgroundNoiseAttenuationConfig()
    : m_eMode(Mode(0)), m_eDirection(Direction(0)), m_iAttenuationIndB(0) {}
HardwareBackgroundNoiseAttenuationConfig::~HardwareBackgroundNoiseAttenuationConfig() {}

HardwareDtmfRemovalConfig::HardwareDtmfRemovalConfig() : m_eMode(Mode(0)), m_eDirection(Direction(0)) {}
HardwareDtmfRemovalConfig::~HardwareDtmfRemovalConfig() {}

// The default law starts from format value 0. AudioConfigXmlSerializer::read replaces it through
// setDefaultPcmLaw from the defaultPcmLaw attribute.
AudioConfig::AudioConfig() { m_defaultPcmLaw.initFrom(0); }

AudioConfig::~AudioConfig() {}

// Like the four setters after it, this returns setModelChild's result, which reports whether the
// child was taken.
bool AudioConfig::setEchoCancellationConfig(EchoCancellationConfig* pEchoCancellationConfig) {
    return setModelChild(*fileScopeLogger(), m_hEchoCancellationConfig, pEchoCancellationConfig,
                         "!pEchoCancellationConfig.isNull()", TELVARO_PSTN_HERE);
}

bool AudioConfig::setAcousticEchoCancellationConfig(AcousticEchoCancellationConfig* pAcousticEchoCancellationConfig) {
    return setModelChild(*fileScopeLogger(), m_hAcousticEchoCancellationConfig, pAcousticEchoCancellationConfig,
                         "!pAcousticEchoCancellationConfig.isNull()", TELVARO_PSTN_HERE);
}

bool AudioConfig::setLevelControlConfig(LevelControlConfig* pLevelControlConfig) {
    return setModelChild(*fileScopeLogger(), m_hLevelControlConfig, pLevelControlConfig,
                         "!pLevelControlConfig.isNull()", TELVARO_PSTN_HERE);
}

bool AudioConfig::setBackgroundNoiseAttenuationConfig(
    BackgroundNoiseAttenuationConfig* pBackgroundNoiseAttenuationConfig) {
    return setModelChild(*fileScopeLogger(), m_hBackgroundNoiseAttenuationConfig, pBackgroundNoiseAttenuationConfig,
                         "!pBackgroundNoiseAttenuationConfig.isNull()", TELVARO_PSTN_HERE);
}

bool AudioConfig::setDtmfRemovalConfig(DtmfRemovalConfig* pDtmfRemovalConfig) {
    return setModelChild(*fileScopeLogger(), m_hDtmfRemovalConfig, pDtmfRemovalConfig,
                         "!pDtmfRemovalConfig.isNull()", TELVARO_PSTN_HERE);
}

bool AudioConfig::setToneSetName(const char* in_szToneSetName) {
    // A null pointer becomes an empty string only so the log line below can print it; a null name
    // is refused all the same.
    const std::string strName(in_szToneSetName ? in_szToneSetName : "");
    // isSafePathComponent decides; on refusal the stored name is left unchanged and false is
    // returned. AudioConfigXmlSerializer::read turns that false into an invalid-attribute error.
    if (!in_szToneSetName || !isSafePathComponent(strName)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused tone set name: \"" << strName
                                                  << "\" (a tone set name may hold neither '/' nor \"..\")");
        return false;
    }
    m_strToneSetName = strName;
    return true;
}

} // namespace Pstn
} // namespace Telvaro
