// Readers of the "analog" element of the call control: FXO sections with
// their call handling, disconnect supervision and lines; FXS sections are
// not supported.
#ifndef TELVARO_PSTN_ANALOGCALLCONTROLCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_ANALOGCALLCONTROLCONFIGXMLSERIALIZER_H

#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

// Only forward declarations are used here, so this header does not pull in the model headers; code
// that uses the objects returned by read must include them itself.
class XmlConfig;
class CallControlConfig;
class InterfaceConfig;
class AnalogCallControlConfig;
class AnalogCallControlCommonConfig;
class AnalogFxoConfig;
class AnalogDisconnectSupervisionConfig;

class AnalogCallControlConfigXmlSerializer : public virtual Object {
public:
    ~AnalogCallControlConfigXmlSerializer() override;
    // Both the call control handle and the XmlConfig are non-const references, so reading the
    // element may change either of them.
    virtual AnalogCallControlConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                          XmlConfig& io_config);
    // Goes the other way from read: it fills in_pElement from a configuration that has already
    // been built.
    virtual bool write(xmlNode* in_pElement, const AnalogCallControlConfig& in_config);
};

// "ID", "displayName", "minimumOnHookDurationMs" of an FXO or FXS section.
class AnalogCallControlCommonConfigXmlSerializer : public virtual Object {
public:
    ~AnalogCallControlCommonConfigXmlSerializer() override;
    virtual AnalogCallControlCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                                XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const AnalogCallControlCommonConfig& in_config);
    // Pure virtual, so each concrete serializer chooses which configuration object the common
    // fields belong to; both the FXO and FXS serializers override it.
    virtual AnalogCallControlCommonConfig* newAnalogCallControlCommonConfig() = 0;
};

// "analogFxoConfig"
class AnalogFxoConfigXmlSerializer : public AnalogCallControlCommonConfigXmlSerializer {
public:
    // The return type is still the common base, so a caller that needs the FXO members must know
    // it has read an FXO section.
    AnalogCallControlCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                        XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const AnalogCallControlCommonConfig& in_config) override;
    AnalogCallControlCommonConfig* newAnalogCallControlCommonConfig() override;

    class InterfaceRefXmlSerializer : public Object {
    public:
        ~InterfaceRefXmlSerializer() override;
        // Returns only a bool rather than a new object; it is given the FXO configuration being
        // read through a LimitedObjPtr and does not take it over.
        bool read(TSHandle<CallControlConfig>& io_hCallControl, LimitedObjPtr<AnalogFxoConfig> in_pFxoConfig,
                  xmlNode* in_pElement, XmlConfig& io_config);
        bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    };
};

// "analogFxsConfig": not supported, every read fails.
class AnalogFxsConfigXmlSerializer : public AnalogCallControlCommonConfigXmlSerializer {
public:
    AnalogCallControlCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                        XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const AnalogCallControlCommonConfig& in_config) override;
    // Overriding the pure factory makes this class concrete, so it can be used wherever a common
    // serializer is expected.
    AnalogCallControlCommonConfig* newAnalogCallControlCommonConfig() override;
};

// "disconnectSupervision" of an FXO section.
class AnalogDisconnectSupervisionConfigXmlSerializer : public virtual Object {
public:
    ~AnalogDisconnectSupervisionConfigXmlSerializer() override;
    // Unlike the call-control readers, it takes no call control handle and works from its element
    // and the XmlConfig alone.
    virtual AnalogDisconnectSupervisionConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const AnalogDisconnectSupervisionConfig& in_config);
};

} // namespace Pstn
} // namespace Telvaro

#endif
