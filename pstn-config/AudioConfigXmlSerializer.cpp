// The "audio" element of a physical configuration.
#include <telvaro/pstn/AudioConfigXmlSerializer.h>

#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/KorvaniAudioConfig.h>
#include <telvaro/pstn/XmlConfig.h>
#include <telvaro/pstn/XmlSerializerObjectFactory.h>

#include "XmlEnumerationTables.h"
#include "XmlReaderSupport.h"

#include <memory>

TELVARO_PSTN_READER_LOGGER(audioLogger, "voxmantle.pstn.config.AudioConfigXmlSerializer")
TELVARO_PSTN_READER_LOGGER(korvaniAudioLogger, "voxmantle.pstn.config.KorvaniAudioConfigXmlSerializer")

namespace Telvaro {
namespace Pstn {

using namespace XmlSupport;

namespace {
// Closing text for the log macros, naming the audio configuration in each missing- or
// invalid-attribute message.
const char* const s_szAudioKind = "] for audio config ";

// One of the five sub-elements: found, its "type" turned into a reader by
// the factory, read and handed to the audio configuration.
template <class SubConfig, class SubReader>
bool readSubConfig(xmlNode* in_pAudio, XmlConfig& io_config, AudioConfig& io_audio, const char* in_szElement,
                   SubReader* (XmlSerializerObjectFactory::*in_newReader)(const char*) const,
                   bool (AudioConfig::*in_set)(SubConfig*), const char* in_szAssert, const char* in_szFailure) {
    // A missing sub-element fails the whole audio element, so each of the five is required.
    xmlNode* pElement = firstChildElement(in_pAudio, in_szElement);
    if (!pElement) {
        TELVARO_PSTN_XML_MISSING(*audioLogger(), in_pAudio, in_szElement, s_szAudioKind);
        return false;
    }
    XmlString type = getAttribute(pElement, "type");
    if (type.isNull()) {
        TELVARO_PSTN_XML_MISSING(*audioLogger(), pElement, "type", s_szAudioKind);
        return false;
    }
    const XmlSerializerObjectFactory* pFactory = io_config.getXmlSerializerObjectFactory();
    // The reader is owned here and deleted on every return. A missing factory is treated the same
    // as a type the factory does not know.
    std::unique_ptr<SubReader> pReader(pFactory ? (pFactory->*in_newReader)(type.get()) : nullptr);
    // Returns the result of the check-failed macro, with in_szAssert as its text.
    if (!pReader) return TELVARO_PSTN_CHECK_FAILED(*audioLogger(), in_szAssert);
    // The read sub-setting goes to the audio configuration through the setter passed in, for
    // example &AudioConfig::setLevelControlConfig for "LevelControl".
    SubConfig* pSub = pReader->read(pElement, io_config);
    if (!pSub) {
        TELVARO_LOG_ERROR(*audioLogger(), in_szFailure);
        return false;
    }
    (io_audio.*in_set)(pSub);
    return true;
}
} // namespace

AudioConfigXmlSerializer::~AudioConfigXmlSerializer() {}

AudioConfig* AudioConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    // The configuration is owned here until the end, so each early return deletes it.
    // newAudioConfig decides its concrete kind.
    std::unique_ptr<AudioConfig> pAudio(newAudioConfig());
    if (!pAudio) {
        TELVARO_PSTN_CHECK_FAILED(*audioLogger(), "!pAudioConfig.isNull()");
        return nullptr;
    }
    XmlString law = getAttribute(in_pElement, "defaultPcmLaw");
    if (law.isNull()) {
        TELVARO_PSTN_XML_MISSING(*audioLogger(), in_pElement, "defaultPcmLaw", s_szAudioKind);
        return nullptr;
    }
    std::int32_t iType = 0;
    Media::Format format;
    // The law word is first looked up in XmlWords::s_pcmLaw to get a number, and
    // Media::Format::initFrom must then accept that number. Failure at either step ends the read.
    if (!XmlWords::valueOf(XmlWords::s_pcmLaw, law.get(), iType) || !format.initFrom(iType)) {
        TELVARO_PSTN_CHECK_FAILED(*audioLogger(), "strcmp( \"PCMU\", XML_CSTR(pMediaFormat) ) == 0 || strcmp( \"PCMA\", "
                                                  "XML_CSTR(pMediaFormat) ) == 0");
        return nullptr;
    }
    // KorvaniAudioConfigXmlSerializer::read later reads this law back through getDefaultPcmLaw to
    // size the voice packet.
    pAudio->setDefaultPcmLaw(format);
    XmlString toneSet = getAttribute(in_pElement, "toneSetName");
    if (toneSet.isNull()) {
        TELVARO_PSTN_XML_MISSING(*audioLogger(), in_pElement, "toneSetName", s_szAudioKind);
        return nullptr;
    }
    // The name becomes part of file names: the model refuses '/' and "..".
    if (!pAudio->setToneSetName(toneSet.get())) {
        TELVARO_PSTN_XML_INVALID(*audioLogger(), in_pElement, "toneSetName", toneSet.get(), s_szAudioKind,
                                 "A tone set name may not hold '/' or \"..\".");
        return nullptr;
    }
    typedef XmlSerializerObjectFactory F;
    // The five sub-elements are read in this order, and the || chain stops at the first failure.
    // Later elements are then not read, and the partly filled configuration is deleted.
    if (!readSubConfig(in_pElement, io_config, *pAudio, "EchoCancellation", &F::newEchoCancellationConfigXmlSerializer,
                       &AudioConfig::setEchoCancellationConfig, "!pEchoCancellationConfigXmlSerializer.isNull()",
                       "failed to read echo cancellation configuration") ||
        !readSubConfig(in_pElement, io_config, *pAudio, "AcousticEchoCancellation",
                       &F::newAcousticEchoCancellationConfigXmlSerializer,
                       &AudioConfig::setAcousticEchoCancellationConfig,
                       "!pAcousticEchoCancellationConfigXmlSerializer.isNull()",
                       "failed to read echo cancellation configuration") ||
        !readSubConfig(in_pElement, io_config, *pAudio, "LevelControl", &F::newLevelControlConfigXmlSerializer,
                       &AudioConfig::setLevelControlConfig, "!pLevelControlConfigXmlSerializer.isNull()",
                       "failed to read level control configuration") ||
        !readSubConfig(in_pElement, io_config, *pAudio, "BackgroundNoiseAttenuation",
                       &F::newBackgroundNoiseAttenuationConfigXmlSerializer,
                       &AudioConfig::setBackgroundNoiseAttenuationConfig,
                       "!pBackgroundNoiseAttenuationConfigXmlSerializer. isNull()",
                       "failed to read background noise attenuation configuration") ||
        !readSubConfig(in_pElement, io_config, *pAudio, "DTMFRemoval", &F::newDtmfRemovalConfigXmlSerializer,
                       &AudioConfig::setDtmfRemovalConfig, "!pDtmfRemovalConfigXmlSerializer.isNull()",
                       "failed to read DTMF removal configuration"))
        return nullptr;
    // Ownership passes to the caller.
    return pAudio.release();
}

bool AudioConfigXmlSerializer::write(xmlNode*, const AudioConfig&) {
    // Writing is not supported: the macro logs the method name and its result is returned.
    return TELVARO_PSTN_NOT_IMPLEMENTED(*audioLogger(), "AudioConfigXmlSerializer::write");
}

AudioConfig* KorvaniAudioConfigXmlSerializer::read(xmlNode* in_pElement, XmlConfig& io_config) {
    // The base reader fills the common attributes and sub-settings. From here on pOwned deletes
    // the result on any failure below.
    AudioConfig* pRead = AudioConfigXmlSerializer::read(in_pElement, io_config);
    if (!pRead) return nullptr;
    std::unique_ptr<AudioConfig> pOwned(pRead);
    // The voice packet fields exist only on KorvaniAudioConfig, so a configuration of any other
    // kind is refused and deleted.
    KorvaniAudioConfig* pAudio = dynamic_cast<KorvaniAudioConfig*>(pRead);
    if (!pAudio) {
        TELVARO_PSTN_CHECK_FAILED(*korvaniAudioLogger(), "!pKorvaniAudioConfig.isNull()");
        return nullptr;
    }
    XmlString length = getAttribute(in_pElement, "voicePacketLengthInMs");
    if (length.isNull()) {
        TELVARO_PSTN_XML_MISSING(*korvaniAudioLogger(), in_pElement, "voicePacketLengthInMs", s_szAudioKind);
        return nullptr;
    }
    std::uint32_t uiLength = 0;
    // The length must parse through readUnsigned32. Otherwise the attribute is reported invalid
    // with the decimal hint.
    if (!readUnsigned32(length.get(), uiLength)) {
        TELVARO_PSTN_XML_INVALID(*korvaniAudioLogger(), in_pElement, "voicePacketLengthInMs", length.get(),
                                 s_szAudioKind, s_szDecimalHint);
        return nullptr;
    }
    // A length whose packet would not fit 32 bits is refused, not wrapped.
    std::uint64_t uiSize = 0;
    // The size is computed from the law stored by the base read and the length in milliseconds.
    // computeVoicePacketSize returns false rather than a size that does not fit.
    if (!KorvaniAudioConfig::computeVoicePacketSize(pAudio->getDefaultPcmLaw(), uiLength, uiSize)) {
        TELVARO_PSTN_XML_INVALID(*korvaniAudioLogger(), in_pElement, "voicePacketLengthInMs", length.get(),
                                 s_szAudioKind, "The voice packet would be too large.");
        return nullptr;
    }
    pAudio->setVoicePacketSize(uiSize);
    return pOwned.release();
}

bool KorvaniAudioConfigXmlSerializer::write(xmlNode*, const AudioConfig&) {
    return TELVARO_PSTN_NOT_IMPLEMENTED(*korvaniAudioLogger(), "KorvaniAudioConfigXmlSerializer::write");
}

// Builds the KorvaniAudioConfig that the dynamic_cast in read above expects to find.
AudioConfig* KorvaniAudioConfigXmlSerializer::newAudioConfig() { return new KorvaniAudioConfig(); }

} // namespace Pstn
} // namespace Telvaro
