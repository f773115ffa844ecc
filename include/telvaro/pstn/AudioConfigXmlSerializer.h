// Readers of the "audio" element of a physical configuration and of its five
// audio-processing sub-elements.
#ifndef TELVARO_PSTN_AUDIOCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_AUDIOCONFIGXMLSERIALIZER_H

#include <telvaro/MemAllocator.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class AudioConfig;
class EchoCancellationConfig;
class AcousticEchoCancellationConfig;
class LevelControlConfig;
class BackgroundNoiseAttenuationConfig;
class DtmfRemovalConfig;

class AudioConfigXmlSerializer {
public:
    virtual ~AudioConfigXmlSerializer();
    // A new audio configuration owned by the caller, or null after the fault
    // was logged.  The sub-element readers come from the configuration's
    // factory.
    virtual AudioConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const AudioConfig& in_audio);
    virtual AudioConfig* newAudioConfig() = 0;
};

class KorvaniAudioConfigXmlSerializer : public AudioConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAudioConfigXmlSerializer")
    AudioConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const AudioConfig& in_audio) override;
    AudioConfig* newAudioConfig() override;
};

// One generic reader per audio function (creates the object only) and its
// hardware reader (creates the hardware object and reads its attributes).
#define TELVARO_PSTN_AUDIO_SUB_READERS(Function)                                                     \
    class Function##ConfigXmlSerializer {                                                             \
    public:                                                                                           \
        virtual ~Function##ConfigXmlSerializer();                                                     \
        virtual Function##Config* read(xmlNode* in_pElement, XmlConfig& io_config);                   \
        virtual bool write(xmlNode* in_pElement, const Function##Config& in_config);                  \
        virtual Function##Config* new##Function##Config() = 0;                                        \
    };                                                                                                \
    class Hardware##Function##ConfigXmlSerializer : public Function##ConfigXmlSerializer {            \
    public:                                                                                           \
        TELVARO_CLASS_MEM_ALLOCATOR("Hardware" #Function "ConfigXmlSerializer")                       \
        ~Hardware##Function##ConfigXmlSerializer() override;                                          \
        Function##Config* read(xmlNode* in_pElement, XmlConfig& io_config) override;                  \
        bool write(xmlNode* in_pElement, const Function##Config& in_config) override;                 \
        Function##Config* new##Function##Config() override;                                          \
    };

TELVARO_PSTN_AUDIO_SUB_READERS(EchoCancellation)
TELVARO_PSTN_AUDIO_SUB_READERS(AcousticEchoCancellation)
TELVARO_PSTN_AUDIO_SUB_READERS(LevelControl)
TELVARO_PSTN_AUDIO_SUB_READERS(BackgroundNoiseAttenuation)
TELVARO_PSTN_AUDIO_SUB_READERS(DtmfRemoval)

#undef TELVARO_PSTN_AUDIO_SUB_READERS

} // namespace Pstn
} // namespace Telvaro

#endif
