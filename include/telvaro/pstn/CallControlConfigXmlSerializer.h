// Readers of the "callControl" section and of its channel groups.
#ifndef TELVARO_PSTN_CALLCONTROLCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_CALLCONTROLCONFIGXMLSERIALIZER_H

#include <telvaro/Handle.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class CallControlConfig;
class ChannelGroupConfig;

class CallControlConfigXmlSerializer : public virtual Object {
public:
    ~CallControlConfigXmlSerializer() override;
    // The new call control (channel groups, ISDN and analog parts), or a
    // null handle after the fault was logged.
    virtual TSHandle<CallControlConfig> read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const CallControlConfig& in_config);
};

class ChannelGroupConfigXmlSerializer : public virtual Object {
public:
    ~ChannelGroupConfigXmlSerializer() override;
    // A new channel group owned by the caller, or null.
    virtual ChannelGroupConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const ChannelGroupConfig& in_config);
};

} // namespace Pstn
} // namespace Telvaro

#endif
