// The five audio-processing sub-elements of "audio": the generic readers
// (creation only) and the hardware readers (attributes).
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/AudioConfigXmlSerializer.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

// One logger per reader class: five generic readers and five hardware readers.
TELVARO_PSTN_READER_LOGGER(ecLogger, "voxmantle.pstn.config.EchoCancellationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(aecLogger, "voxmantle.pstn.config.AcousticEchoCancellationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(lcLogger, "voxmantle.pstn.config.LevelControlConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(bnaLogger, "voxmantle.pstn.config.BackgroundNoiseAttenuationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(drLogger, "voxmantle.pstn.config.DtmfRemovalConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(hwEcLogger, "voxmantle.pstn.config.HardwareEchoCancellationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(hwAecLogger, "voxmantle.pstn.config.HardwareAcousticEchoCancellationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(hwLcLogger, "voxmantle.pstn.config.HardwareLevelControlConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(hwBnaLogger,
                           "voxmantle.pstn.config.HardwareBackgroundNoiseAttenuationConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(hwDrLogger, "voxmantle.pstn.config.HardwareDtmfRemovalConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {

// The attribute reading of one hardware reader: its logger and kind text.
struct AttributeReader {
    // A reference: the AttributeReader must not outlive the logger it was built with.
    const Logger& logger;
    xmlNode* pElement;
    // Appended after the attribute path in messages. The echo cancellation kind starts with "]" to
    // close the path's bracket; the other kinds do not.
    const char* szKind;

    // A required enumerated attribute; a word outside the table raises
    // in_szAssert.  out_eValue is set exactly when the result is true.
    template <class E, std::size_t N>
    bool word(const char* in_szAttribute, const XmlWords::Word<E> (&in_table)[N], const char* in_szAssert,
              E& out_eValue) const {
        XmlString text = getAttribute(pElement, in_szAttribute);
        if (text.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pElement, in_szAttribute, szKind);
            return false;
        }
        // A word outside the table is reported as a failed check with in_szAssert as its text, not
        // as an invalid-value message.
        if (!XmlWords::valueOf(in_table, text.get(), out_eValue)) {
            TELVARO_PSTN_CHECK_FAILED(logger, in_szAssert);
            return false;
        }
        return true;
    }

    // Reads a required numeric attribute through in_read, which is readUnsigned32 or readSigned32
    // here. A parse failure logs the value together with the decimal hint.
    template <class T, class ReadFn>
    bool number(const char* in_szAttribute, ReadFn in_read, T& out_value) const {
        XmlString text = getAttribute(pElement, in_szAttribute);
        if (text.isNull()) {
            TELVARO_PSTN_XML_MISSING(logger, pElement, in_szAttribute, szKind);
            return false;
        }
        if (!in_read(text.get(), out_value)) {
            TELVARO_PSTN_XML_INVALID(logger, pElement, in_szAttribute, text.get(), szKind, s_szDecimalHint);
            return false;
        }
        return true;
    }
};

// These check texts are shared by the level control, noise attenuation and DTMF removal readers;
// s_szEnabledAssert serves the last two only.
const char* const s_szDirectionAssert =
    "strcmp( \"TO_PSTN\", XML_CSTR(pDirection) ) == 0 || strcmp( \"FROM_PSTN\", XML_CSTR(pDirection) ) == 0 || "
    "strcmp( \"ALL\", XML_CSTR(pDirection) ) == 0";
const char* const s_szEnabledAssert =
    "strcmp( \"ENABLED\", XML_CSTR(pMode) ) == 0 || strcmp( \"DISABLED\", XML_CSTR(pMode) ) == 0";

// The base reader's object as the hardware class (guaranteed by the
// hardware reader's own creation operation).
template <class Hardware, class Base>
std::unique_ptr<Hardware> asHardware(Base* in_p) {
    // Taking ownership makes every early return in a hardware reader delete the object.
    return std::unique_ptr<Hardware>(static_cast<Hardware*>(in_p));
}
} // namespace

// --- Generic readers -------------------------------------------------------------
#define TELVARO_PSTN_GENERIC_AUDIO_READER(Function, logger, hwLogger)                                                    \
    Function##ConfigXmlSerializer::~Function##ConfigXmlSerializer() {}                                          \
    Function##Config* Function##ConfigXmlSerializer::read(xmlNode*, XmlConfig&) {                               \
        Function##Config* p = new##Function##Config();                                                          \
        if (!p) TELVARO_PSTN_CHECK_FAILED(*logger(), "!p" #Function "Config.isNull()");                         \
        return p;                                                                                               \
    }                                                                                                           \
    bool Function##ConfigXmlSerializer::write(xmlNode*, const Function##Config&) {                              \
        return TELVARO_PSTN_NOT_IMPLEMENTED(*logger(), #Function "ConfigXmlSerializer::write");                 \
    }                                                                                                           \
    Hardware##Function##ConfigXmlSerializer::~Hardware##Function##ConfigXmlSerializer() {}                      \
    bool Hardware##Function##ConfigXmlSerializer::write(xmlNode*, const Function##Config&) {                    \
        return TELVARO_PSTN_NOT_IMPLEMENTED(*hwLogger(), "Hardware" #Function "ConfigXmlSerializer::write");  \
    }                                                                                                           \
    Function##Config* Hardware##Function##ConfigXmlSerializer::new##Function##Config() {                        \
        return new Hardware##Function##Config();                                                                \
    }

// For each function the macro defines: the generic destructor; the generic read, which only
// creates the object through the new...Config member; a write for each reader that is not
// implemented; and the hardware reader's creation member, which returns the hardware class. The
// hardware read methods below call the generic read and then cast its result to that class.
TELVARO_PSTN_GENERIC_AUDIO_READER(EchoCancellation, ecLogger, hwEcLogger)
TELVARO_PSTN_GENERIC_AUDIO_READER(AcousticEchoCancellation, aecLogger, hwAecLogger)
TELVARO_PSTN_GENERIC_AUDIO_READER(LevelControl, lcLogger, hwLcLogger)
TELVARO_PSTN_GENERIC_AUDIO_READER(BackgroundNoiseAttenuation, bnaLogger, hwBnaLogger)
TELVARO_PSTN_GENERIC_AUDIO_READER(DtmfRemoval, drLogger, hwDrLogger)

// --- Hardware readers -----------------------------------------------------------

EchoCancellationConfig* HardwareEchoCancellationConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    // The generic read does the creation; everything after this point reads the hardware
    // attributes.
    EchoCancellationConfig* pRead = EchoCancellationConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) {
        TELVARO_PSTN_CHECK_FAILED(*hwEcLogger(), "!pEchoCancellationConfig.isNull()");
        return nullptr;
    }
    auto pConfig = asHardware<HardwareEchoCancellationConfig>(pRead);
    const AttributeReader in{*hwEcLogger(), in_pElement, "] for echo cancellation config "};
    // Value-initialized so that each variable holds a defined value before its attribute is read.
    HardwareEchoCancellationConfig::Mode eMode{};
    HardwareEchoCancellationConfig::ComfortNoiseMode eNoise{};
    HardwareEchoCancellationConfig::DoubleTalkBehavior eBehavior{};
    std::uint32_t uiTail = 0;
    // The four attributes "mode", "comfortNoiseMode", "tailDisplacementInMs" and
    // "doubleTalkBehavior" are all required. Each setter runs right after its attribute is read,
    // and the first failure returns null.
    if (!in.word("mode", XmlWords::s_echoCancellationMode,
                 "strcmp( \"NORMAL\", XML_CSTR(pMode) ) == 0 || strcmp( \"SPEECH_RECOGNIZER_FRIENDLY\", "
                 "XML_CSTR(pMode)) == 0 || strcmp( \"DISABLED\", XML_CSTR(pMode) ) == 0",
                 eMode))
        return nullptr;
    pConfig->setMode(eMode);
    if (!in.word("comfortNoiseMode", XmlWords::s_comfortNoiseMode,
                 "strcmp( \"NORMAL\", XML_CSTR(pComfortNoiseMode) ) == 0 || strcmp( \"DISABLED\", "
                 "XML_CSTR(pComfortNoiseMode) ) == 0",
                 eNoise))
        return nullptr;
    pConfig->setComfortNoiseMode(eNoise);
    // The tail displacement must be an unsigned 32-bit decimal.
    if (!in.number("tailDisplacementInMs", &readUnsigned32, uiTail)) return nullptr;
    pConfig->setTailDisplacementInMs(uiTail);
    if (!in.word("doubleTalkBehavior", XmlWords::s_doubleTalkBehavior,
                 "strcmp( \"OPTIMAL\", XML_CSTR(pDoubleTalkBehavior) ) == 0 || strcmp( \"MORE_RESIDUAL_ECHO\", "
                 "XML_CSTR(pDoubleTalkBehavior) ) == 0 || strcmp( \"MORE_CLIPPING\", XML_CSTR(pDoubleTalkBehavior) "
                 ") == 0",
                 eBehavior))
        return nullptr;
    pConfig->setDoubleTalkBehavior(eBehavior);
    return pConfig.release();
}

AcousticEchoCancellationConfig* HardwareAcousticEchoCancellationConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                          XmlConfig& io_config) {
    AcousticEchoCancellationConfig* pRead = AcousticEchoCancellationConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) {
        TELVARO_PSTN_CHECK_FAILED(*hwAecLogger(), "!pAcousticEchoCancellationConfig.isNull()");
        return nullptr;
    }
    auto pConfig = asHardware<HardwareAcousticEchoCancellationConfig>(pRead);
    const AttributeReader in{*hwAecLogger(), in_pElement, " for acoustic echo cancellation config "};
    HardwareAcousticEchoCancellationConfig::Mode eMode{};
    // "mode" is the only attribute; it must be NORMAL or DISABLED.
    if (!in.word("mode", XmlWords::s_acousticEchoCancellationMode,
                 "strcmp( \"NORMAL\", XML_CSTR(pMode) ) == 0 || strcmp( \"DISABLED\", XML_CSTR(pMode) ) == 0", eMode))
        return nullptr;
    pConfig->setMode(eMode);
    return pConfig.release();
}

// "mode" and "direction" are always required. The mode then decides which single level attribute
// is read as well.
LevelControlConfig* HardwareLevelControlConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    LevelControlConfig* pRead = LevelControlConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) {
        TELVARO_PSTN_CHECK_FAILED(*hwLcLogger(), "!pLevelControlConfig.isNull()");
        return nullptr;
    }
    auto pConfig = asHardware<HardwareLevelControlConfig>(pRead);
    const AttributeReader in{*hwLcLogger(), in_pElement, " for level control config "};
    HardwareLevelControlConfig::Mode eMode{};
    HardwareLevelControlConfig::Direction eDirection{};
    if (!in.word("mode", XmlWords::s_levelControlMode,
                 "strcmp( \"MANUAL\", XML_CSTR(pMode) ) == 0 || strcmp( \"AUTOMATIC\", XML_CSTR(pMode) ) == 0 || "
                 "strcmp( \"DISABLED\", XML_CSTR(pMode) ) == 0",
                 eMode))
        return nullptr;
    pConfig->setMode(eMode);
    if (!in.word("direction", XmlWords::s_levelControlDirection, s_szDirectionAssert, eDirection)) return nullptr;
    pConfig->setDirection(eDirection);
    // The unread one of gain and target level stays 0.
    std::int32_t iValue = 0;
    // mode="MANUAL" gainIndB="-6" gives setGainIndB(-6), and a "targetLevelIndBM0" attribute is
    // not read. DISABLED reads neither of the two.
    if (eMode == HardwareLevelControlConfig::eMANUAL) {
        if (!in.number("gainIndB", &readSigned32, iValue)) return nullptr;
        pConfig->setGainIndB(iValue);
    } else if (eMode == HardwareLevelControlConfig::eAUTOMATIC) {
        if (!in.number("targetLevelIndBM0", &readSigned32, iValue)) return nullptr;
        pConfig->setTargetLevelIndBM0(iValue);
    }
    return pConfig.release();
}

// "mode", "direction" and "attenuationIndB" are all required, whatever the mode.
BackgroundNoiseAttenuationConfig* HardwareBackgroundNoiseAttenuationConfigXmlSerializer::read(xmlNode* in_pElement,
                                                                                              XmlConfig& io_config) {
    BackgroundNoiseAttenuationConfig* pRead =
        BackgroundNoiseAttenuationConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) {
        TELVARO_PSTN_CHECK_FAILED(*hwBnaLogger(), "!pBackgroundNoiseAttenuationConfig.isNull()");
        return nullptr;
    }
    auto pConfig = asHardware<HardwareBackgroundNoiseAttenuationConfig>(pRead);
    const AttributeReader in{*hwBnaLogger(), in_pElement, " for background noise attenuation config "};
    HardwareBackgroundNoiseAttenuationConfig::Mode eMode{};
    HardwareBackgroundNoiseAttenuationConfig::Direction eDirection{};
    std::int32_t iAttenuation = 0;
    if (!in.word("mode", XmlWords::s_noiseAttenuationMode, s_szEnabledAssert, eMode)) return nullptr;
    pConfig->setMode(eMode);
    if (!in.word("direction", XmlWords::s_noiseAttenuationDirection, s_szDirectionAssert, eDirection)) return nullptr;
    pConfig->setDirection(eDirection);
    // The attenuation is read and must be a valid signed decimal even when the mode is DISABLED.
    if (!in.number("attenuationIndB", &readSigned32, iAttenuation)) return nullptr;
    pConfig->setAttenuationIndB(iAttenuation);
    return pConfig.release();
}

// Only "mode" (ENABLED or DISABLED) and "direction" are read; both are required.
DtmfRemovalConfig* HardwareDtmfRemovalConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    DtmfRemovalConfig* pRead = DtmfRemovalConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) {
        TELVARO_PSTN_CHECK_FAILED(*hwDrLogger(), "!pDtmfRemovalConfig.isNull()");
        return nullptr;
    }
    auto pConfig = asHardware<HardwareDtmfRemovalConfig>(pRead);
    const AttributeReader in{*hwDrLogger(), in_pElement, " for DTMF removal config "};
    HardwareDtmfRemovalConfig::Mode eMode{};
    HardwareDtmfRemovalConfig::Direction eDirection{};
    if (!in.word("mode", XmlWords::s_dtmfRemovalMode, s_szEnabledAssert, eMode)) return nullptr;
    pConfig->setMode(eMode);
    // The direction words are checked against the same shared text as the other readers'
    // directions.
    if (!in.word("direction", XmlWords::s_dtmfRemovalDirection, s_szDirectionAssert, eDirection)) return nullptr;
    pConfig->setDirection(eDirection);
    return pConfig.release();
}

} // namespace Pstn
} // namespace Telvaro
