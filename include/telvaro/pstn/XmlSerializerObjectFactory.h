// Turns the name of a configuration element (or of an audio sub-element's
// "type") into the reader for it.  Every reader it gives is new and owned
// by the caller; an unknown name gives null after an ERROR line.
#ifndef TELVARO_PSTN_XMLSERIALIZEROBJECTFACTORY_H
#define TELVARO_PSTN_XMLSERIALIZEROBJECTFACTORY_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

namespace Telvaro {
namespace Pstn {

class ProviderConfigXmlSerializer;
class BoardConfigXmlSerializer;
class InterfacePhysicalConfigXmlSerializer;
class EchoCancellationConfigXmlSerializer;
class AcousticEchoCancellationConfigXmlSerializer;
class LevelControlConfigXmlSerializer;
class BackgroundNoiseAttenuationConfigXmlSerializer;
class DtmfRemovalConfigXmlSerializer;

class XmlSerializerObjectFactory : public virtual Object {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("XmlSerializerObjectFactory")

    XmlSerializerObjectFactory();
    ~XmlSerializerObjectFactory() override;

    // "korvani"
    virtual ProviderConfigXmlSerializer* newProviderConfigXmlSerializer(const char* in_szName) const;
    // "korvaniDigitalBoard", "korvaniAnalogBoard", "korvaniVirtualDigitalBoard"
    virtual BoardConfigXmlSerializer* newBoardConfigXmlSerializer(const char* in_szName) const;
    // "korvaniDigitalConfig", "korvaniAnalogConfig"
    virtual InterfacePhysicalConfigXmlSerializer* newInterfacePhysicalConfigXmlSerializer(const char* in_szName) const;
    // "HARDWARE" for each of the five audio functions.
    virtual EchoCancellationConfigXmlSerializer* newEchoCancellationConfigXmlSerializer(const char* in_szType) const;
    virtual AcousticEchoCancellationConfigXmlSerializer* newAcousticEchoCancellationConfigXmlSerializer(
        const char* in_szType) const;
    virtual LevelControlConfigXmlSerializer* newLevelControlConfigXmlSerializer(const char* in_szType) const;
    virtual BackgroundNoiseAttenuationConfigXmlSerializer* newBackgroundNoiseAttenuationConfigXmlSerializer(
        const char* in_szType) const;
    virtual DtmfRemovalConfigXmlSerializer* newDtmfRemovalConfigXmlSerializer(const char* in_szType) const;

private:
    XmlSerializerObjectFactory(const XmlSerializerObjectFactory&) = delete;
    XmlSerializerObjectFactory& operator=(const XmlSerializerObjectFactory&) = delete;
};

} // namespace Pstn
} // namespace Telvaro

#endif
