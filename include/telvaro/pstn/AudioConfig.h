// Media settings of the B-channels of the interfaces sharing one physical
// configuration: the default PCM law, the tone set, and five optional audio
// processing settings, each an abstract kind with one (hardware)
// implementation.
#ifndef TELVARO_PSTN_AUDIOCONFIG_H
#define TELVARO_PSTN_AUDIOCONFIG_H

#include <telvaro/Handle.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <media/Format.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {

// The enumerated fields below are stored as these numbers and compared as
// numbers by the readers of the model: never renumber them.

class EchoCancellationConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EchoCancellationConfig")
    ~EchoCancellationConfig() override;
    // The implementation kind; eHARDWARE is the only one.
    enum Type : std::int32_t { eHARDWARE = 1 };
    virtual Type getType() const = 0;
};

class AcousticEchoCancellationConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AcousticEchoCancellationConfig")
    ~AcousticEchoCancellationConfig() override;
    // The implementation kind; eHARDWARE is the only one.
    enum Type : std::int32_t { eHARDWARE = 1 };
    virtual Type getType() const = 0;
};

class LevelControlConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LevelControlConfig")
    ~LevelControlConfig() override;
    // The implementation kind; eHARDWARE is the only one.
    enum Type : std::int32_t { eHARDWARE = 1 };
    virtual Type getType() const = 0;
};

class BackgroundNoiseAttenuationConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("BackgroundNoiseAttenuationConfig")
    ~BackgroundNoiseAttenuationConfig() override;
    // The implementation kind; eHARDWARE is the only one.
    enum Type : std::int32_t { eHARDWARE = 1 };
    virtual Type getType() const = 0;
};

class DtmfRemovalConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DtmfRemovalConfig")
    ~DtmfRemovalConfig() override;
    // The implementation kind; eHARDWARE is the only one.
    enum Type : std::int32_t { eHARDWARE = 1 };
    virtual Type getType() const = 0;
};

class HardwareEchoCancellationConfig : public EchoCancellationConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("HardwareEchoCancellationConfig")

    enum Mode : std::int32_t { eDISABLED = 1, eNORMAL = 2, eSPEECH_RECOGNIZER_FRIENDLY = 3 };
    enum ComfortNoiseMode : std::int32_t { eCOMFORT_NOISE_DISABLED = 1, eCOMFORT_NOISE_NORMAL = 2 };
    enum DoubleTalkBehavior : std::int32_t { eOPTIMAL = 1, eMORE_RESIDUAL_ECHO = 2, eMORE_CLIPPING = 3 };

    // Every field 0 until the reader sets it.
    HardwareEchoCancellationConfig();
    ~HardwareEchoCancellationConfig() override;
    Type getType() const override { return eHARDWARE; }

    Mode getMode() const { return m_eMode; }
    void setMode(Mode in_eMode) { m_eMode = in_eMode; }
    ComfortNoiseMode getComfortNoiseMode() const { return m_eComfortNoiseMode; }
    void setComfortNoiseMode(ComfortNoiseMode in_eMode) { m_eComfortNoiseMode = in_eMode; }
    std::uint32_t getTailDisplacementInMs() const { return m_uiTailDisplacementInMs; }
    void setTailDisplacementInMs(std::uint32_t in_uiMs) { m_uiTailDisplacementInMs = in_uiMs; }
    DoubleTalkBehavior getDoubleTalkBehavior() const { return m_eDoubleTalkBehavior; }
    void setDoubleTalkBehavior(DoubleTalkBehavior in_eBehavior) { m_eDoubleTalkBehavior = in_eBehavior; }

private:
    Mode m_eMode;
    ComfortNoiseMode m_eComfortNoiseMode;
    std::uint32_t m_uiTailDisplacementInMs;
    DoubleTalkBehavior m_eDoubleTalkBehavior;
};

class HardwareAcousticEchoCancellationConfig : public AcousticEchoCancellationConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("HardwareAcousticEchoCancellationConfig")

    enum Mode : std::int32_t { eDISABLED = 1, eNORMAL = 2 };

    HardwareAcousticEchoCancellationConfig();
    ~HardwareAcousticEchoCancellationConfig() override;
    Type getType() const override { return eHARDWARE; }

    Mode getMode() const { return m_eMode; }
    void setMode(Mode in_eMode) { m_eMode = in_eMode; }

private:
    Mode m_eMode;
};

class HardwareLevelControlConfig : public LevelControlConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("HardwareLevelControlConfig")

    enum Mode : std::int32_t { eDISABLED = 1, eAUTOMATIC = 2, eMANUAL = 3 };
    // Relative to the PSTN.
    enum Direction : std::int32_t { eTO_PSTN = 1, eFROM_PSTN = 2, eALL = 3 };

    HardwareLevelControlConfig();
    ~HardwareLevelControlConfig() override;
    Type getType() const override { return eHARDWARE; }

    Mode getMode() const { return m_eMode; }
    void setMode(Mode in_eMode) { m_eMode = in_eMode; }
    Direction getDirection() const { return m_eDirection; }
    void setDirection(Direction in_eDirection) { m_eDirection = in_eDirection; }
    // Set by the reader in the MANUAL mode only.
    std::int32_t getGainIndB() const { return m_iGainIndB; }
    void setGainIndB(std::int32_t in_iGain) { m_iGainIndB = in_iGain; }
    // Set by the reader in the AUTOMATIC mode only.
    std::int32_t getTargetLevelIndBM0() const { return m_iTargetLevelIndBM0; }
    void setTargetLevelIndBM0(std::int32_t in_iLevel) { m_iTargetLevelIndBM0 = in_iLevel; }

private:
    Mode m_eMode;
    Direction m_eDirection;
    std::int32_t m_iGainIndB;
    std::int32_t m_iTargetLevelIndBM0;
};

class HardwareBackgroundNoiseAttenuationConfig : public BackgroundNoiseAttenuationConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("HardwareBackgroundNoiseAttenuationConfig")

    enum Mode : std::int32_t { eDISABLED = 1, eENABLED = 2 };
    // Relative to the PSTN.
    enum Direction : std::int32_t { eTO_PSTN = 1, eFROM_PSTN = 2, eALL = 3 };

    HardwareBackgroundNoiseAttenuationConfig();
    ~HardwareBackgroundNoiseAttenuationConfig() override;
    Type getType() const override { return eHARDWARE; }

    Mode getMode() const { return m_eMode; }
    void setMode(Mode in_eMode) { m_eMode = in_eMode; }
    Direction getDirection() const { return m_eDirection; }
    void setDirection(Direction in_eDirection) { m_eDirection = in_eDirection; }
    std::int32_t getAttenuationIndB() const { return m_iAttenuationIndB; }
    void setAttenuationIndB(std::int32_t in_iAttenuation) { m_iAttenuationIndB = in_iAttenuation; }

private:
    Mode m_eMode;
    Direction m_eDirection;
    std::int32_t m_iAttenuationIndB;
};

class HardwareDtmfRemovalConfig : public DtmfRemovalConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("HardwareDtmfRemovalConfig")

    enum Mode : std::int32_t { eDISABLED = 1, eENABLED = 2 };
    // Relative to the PSTN.
    enum Direction : std::int32_t { eTO_PSTN = 1, eFROM_PSTN = 2, eALL = 3 };

    HardwareDtmfRemovalConfig();
    ~HardwareDtmfRemovalConfig() override;
    Type getType() const override { return eHARDWARE; }

    Mode getMode() const { return m_eMode; }
    void setMode(Mode in_eMode) { m_eMode = in_eMode; }
    Direction getDirection() const { return m_eDirection; }
    void setDirection(Direction in_eDirection) { m_eDirection = in_eDirection; }

private:
    Mode m_eMode;
    Direction m_eDirection;
};

class AudioConfig : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("AudioConfig")

    // PCMU (format type 0), empty tone set name, no audio processing set.
    AudioConfig();
    ~AudioConfig() override;

    // Each takes ownership and replaces the setting held (deleted when that
    // was its last handle); null is refused and the held setting kept.
    bool setEchoCancellationConfig(EchoCancellationConfig* pEchoCancellationConfig);
    bool setAcousticEchoCancellationConfig(AcousticEchoCancellationConfig* pAcousticEchoCancellationConfig);
    bool setLevelControlConfig(LevelControlConfig* pLevelControlConfig);
    bool setBackgroundNoiseAttenuationConfig(BackgroundNoiseAttenuationConfig* pBackgroundNoiseAttenuationConfig);
    bool setDtmfRemovalConfig(DtmfRemovalConfig* pDtmfRemovalConfig);

    // Null when never set.
    const TSHandle<EchoCancellationConfig>& getEchoCancellationConfig() const { return m_hEchoCancellationConfig; }
    const TSHandle<AcousticEchoCancellationConfig>& getAcousticEchoCancellationConfig() const {
        return m_hAcousticEchoCancellationConfig;
    }
    const TSHandle<LevelControlConfig>& getLevelControlConfig() const { return m_hLevelControlConfig; }
    const TSHandle<BackgroundNoiseAttenuationConfig>& getBackgroundNoiseAttenuationConfig() const {
        return m_hBackgroundNoiseAttenuationConfig;
    }
    const TSHandle<DtmfRemovalConfig>& getDtmfRemovalConfig() const { return m_hDtmfRemovalConfig; }

    const ::Media::Format& getDefaultPcmLaw() const { return m_defaultPcmLaw; }
    void setDefaultPcmLaw(const ::Media::Format& in_format) { m_defaultPcmLaw = in_format; }

    // The tone set name becomes part of file names in the media engine: a
    // name holding '/' or ".." (or null) is refused with an ERROR line and
    // the name held is kept.
    const std::string& getToneSetName() const { return m_strToneSetName; }
    bool setToneSetName(const char* in_szToneSetName);

private:
    AudioConfig(const AudioConfig&) = delete;
    AudioConfig& operator=(const AudioConfig&) = delete;

    ::Media::Format m_defaultPcmLaw;
    std::string m_strToneSetName;
    TSHandle<EchoCancellationConfig> m_hEchoCancellationConfig;
    TSHandle<AcousticEchoCancellationConfig> m_hAcousticEchoCancellationConfig;
    TSHandle<LevelControlConfig> m_hLevelControlConfig;
    TSHandle<BackgroundNoiseAttenuationConfig> m_hBackgroundNoiseAttenuationConfig;
    TSHandle<DtmfRemovalConfig> m_hDtmfRemovalConfig;
};

} // namespace Pstn
} // namespace Telvaro

#endif
