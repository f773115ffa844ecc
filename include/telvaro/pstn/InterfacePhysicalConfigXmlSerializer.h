// Readers of the "physicalInterfaceConfigs" section: a physical
// configuration is read with its audio (and, digital, its line and
// D-channel) settings and applied to every interface its "applyTo" names.
#ifndef TELVARO_PSTN_INTERFACEPHYSICALCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_INTERFACEPHYSICALCONFIGXMLSERIALIZER_H

#include <telvaro/Handle.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

#include <vector>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class InterfaceConfig;
class InterfacePhysicalConfig;
class DigitalInterfaceConfig;
class AnalogInterfaceConfig;
class AudioConfigXmlSerializer;

// Abstract: read and write are shared, but newInterfacePhysicalConfig and
// newAudioConfigXmlSerializer are pure, so only a subclass that supplies both can be created; of
// the classes here, only the two Korvani ones do.
class InterfacePhysicalConfigXmlSerializer : public virtual Object {
public:
    ~InterfacePhysicalConfigXmlSerializer() override;
    // The new configuration, already given to the interfaces it applies to,
    // or a null handle after the fault was logged.
    virtual TSHandle<InterfacePhysicalConfig> read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const InterfacePhysicalConfig& in_config);
    virtual InterfacePhysicalConfig* newInterfacePhysicalConfig() = 0;
    virtual AudioConfigXmlSerializer* newAudioConfigXmlSerializer() = 0;
};

// This class overrides neither factory, so it stays abstract. A span accepts only one physical
// configuration, because DigitalInterfaceConfig::setPhysicalConfig refuses a second call. So if a
// span is named in the applyTo of two configurations, it is refused when the second one is read.
class DigitalInterfacePhysicalConfigXmlSerializer : public InterfacePhysicalConfigXmlSerializer {
public:
    TSHandle<InterfacePhysicalConfig> read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const InterfacePhysicalConfig& in_config) override;

    // One child of "applyTo": "boardID" and the optional "interfaceID".
    class InterfaceRefXmlSerializer : public Object {
    public:
        ~InterfaceRefXmlSerializer() override;
        // Fills out_vecInterfaceConfig from one applyTo child. The vector holds only
        // DigitalInterfaceConfig handles, so no analog line can be put into a digital
        // configuration's list.
        bool read(std::vector<TSHandle<DigitalInterfaceConfig>>& out_vecInterfaceConfig, xmlNode* in_pElement,
                  XmlConfig& io_config);
        // It takes a single interface, so writing an applyTo that names several spans needs one
        // call for each span.
        bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    };
};

// "korvaniDigitalConfig"
class KorvaniDigitalInterfacePhysicalConfigXmlSerializer : public DigitalInterfacePhysicalConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniDigitalInterfacePhysicalConfigXmlSerializer")
    TSHandle<InterfacePhysicalConfig> read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const InterfacePhysicalConfig& in_config) override;
    // This override and newAudioConfigXmlSerializer make this the concrete digital reader, which
    // can be created.
    InterfacePhysicalConfig* newInterfacePhysicalConfig() override;
    AudioConfigXmlSerializer* newAudioConfigXmlSerializer() override;
};

// This class overrides neither factory, so it is abstract like its digital sibling.
class AnalogInterfacePhysicalConfigXmlSerializer : public InterfacePhysicalConfigXmlSerializer {
public:
    TSHandle<InterfacePhysicalConfig> read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const InterfacePhysicalConfig& in_config) override;

    // The analog counterpart of the digital applyTo reader: it collects AnalogInterfaceConfig
    // handles instead of digital spans.
    class InterfaceRefXmlSerializer : public Object {
    public:
        ~InterfaceRefXmlSerializer() override;
        bool read(std::vector<TSHandle<AnalogInterfaceConfig>>& out_vecInterfaceConfig, xmlNode* in_pElement,
                  XmlConfig& io_config);
        bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    };
};

// "korvaniAnalogConfig"
class KorvaniAnalogInterfacePhysicalConfigXmlSerializer : public AnalogInterfacePhysicalConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogInterfacePhysicalConfigXmlSerializer")
    TSHandle<InterfacePhysicalConfig> read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const InterfacePhysicalConfig& in_config) override;
    // This override and newAudioConfigXmlSerializer make this the concrete analog reader, which
    // can be created.
    InterfacePhysicalConfig* newInterfacePhysicalConfig() override;
    AudioConfigXmlSerializer* newAudioConfigXmlSerializer() override;
};

} // namespace Pstn
} // namespace Telvaro

#endif
