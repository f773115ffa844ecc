// Readers of the "isdn" element of the call control: NFAS groups with their
// members, FAS groups, and the B-channel ranges they put into channel groups.
#ifndef TELVARO_PSTN_ISDNCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_ISDNCONFIGXMLSERIALIZER_H

#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class CallControlConfig;
class InterfaceConfig;
class IsdnConfig;
class IsdnCommonConfig;
class IsdnFasConfig;
class IsdnNfasConfig;
class IsdnNfasGroupMemberConfig;

// io_hCallControl is taken by reference here and passed on in the same form to the group, member
// and applyTo readers below. Each of them receives the call control that is being read.
class IsdnConfigXmlSerializer : public virtual Object {
public:
    ~IsdnConfigXmlSerializer() override;
    virtual IsdnConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const IsdnConfig& in_config);
};

// The settings every ISDN group shares.
class IsdnCommonConfigXmlSerializer : public virtual Object {
public:
    ~IsdnCommonConfigXmlSerializer() override;
    virtual IsdnCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                                   XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const IsdnCommonConfig& in_config);
    // Only the FAS and NFAS readers supply this factory. Whichever reader builds the group, read
    // returns it typed as the common base IsdnCommonConfig.
    virtual IsdnCommonConfig* newIsdnCommonConfig() = 0;
};

// "fasConfig"
class IsdnFasConfigXmlSerializer : public IsdnCommonConfigXmlSerializer {
public:
    IsdnCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                           XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const IsdnCommonConfig& in_config) override;
    IsdnCommonConfig* newIsdnCommonConfig() override;

    // One child of "applyTo" with its B-channel ranges.
    class InterfaceRefXmlSerializer : public Object {
    public:
        ~InterfaceRefXmlSerializer() override;
        // in_pFasConfig is the group that the named spans are applied to. IsdnFasConfig refuses a
        // span without a D-channel. When a vector of spans is refused partway, the spans before
        // the refusal stay in the group.
        bool read(TSHandle<CallControlConfig>& io_hCallControl, LimitedObjPtr<IsdnFasConfig> in_pFasConfig,
                  xmlNode* in_pElement, XmlConfig& io_config);
        bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    };
};

// "nfasGroup"
class IsdnNFasConfigXmlSerializer : public IsdnCommonConfigXmlSerializer {
public:
    // IsdnNfasConfig::addMemberInterface refuses a member without a span, an NFAS interface ID
    // already used in the group, or a span already in the group. For example, two members that
    // both have NFAS interface ID 0 cannot be in one group.
    IsdnCommonConfig* read(TSHandle<CallControlConfig>& io_hCallControl, xmlNode* in_pElement,
                           XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const IsdnCommonConfig& in_config) override;
    IsdnCommonConfig* newIsdnCommonConfig() override;
};

// One child of "members".
class IsdnNfasGroupMemberConfigXmlSerializer : public virtual Object {
public:
    ~IsdnNfasGroupMemberConfigXmlSerializer() override;
    // The member's NFAS interface ID and D-channel mode must be set before its span is attached.
    // IsdnNfasGroupMemberConfig::setInterfaceMember checks the mode against the span: PRIMARY or
    // BACKUP needs a span with a D-channel, and DISABLED needs a span without one.
    virtual IsdnNfasGroupMemberConfig* read(TSHandle<CallControlConfig>& io_hCallControl,
                                            LimitedObjPtr<IsdnNfasConfig> in_pGroup, xmlNode* in_pElement,
                                            XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const IsdnCommonConfig& in_config);

    class InterfaceRefXmlSerializer : public Object {
    public:
        ~InterfaceRefXmlSerializer() override;
        // Receives both the group and the member it is reading for, while the member is not yet
        // complete; the member is added to the group only after its span is set.
        bool read(TSHandle<CallControlConfig>& io_hCallControl, LimitedObjPtr<IsdnNfasConfig> in_pGroup,
                  LimitedObjPtr<IsdnNfasGroupMemberConfig> in_pMemberConfig, xmlNode* in_pElement,
                  XmlConfig& io_config);
        bool write(xmlNode* in_pElement, const InterfaceConfig& in_interface);
    };
};

} // namespace Pstn
} // namespace Telvaro

#endif
