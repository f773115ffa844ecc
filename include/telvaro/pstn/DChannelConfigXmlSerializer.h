// Reader of the "DChannelT1"/"DChannelE1" element of a digital line.
#ifndef TELVARO_PSTN_DCHANNELCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_DCHANNELCONFIGXMLSERIALIZER_H

#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class DChannelConfig;

class DChannelConfigXmlSerializer : public virtual Object {
public:
    ~DChannelConfigXmlSerializer() override;
    // A new D-channel configuration owned by the caller, or null after the
    // fault was logged.
    virtual DChannelConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const DChannelConfig& in_dchannel);
    virtual DChannelConfig* newDChannelConfig();
};

} // namespace Pstn
} // namespace Telvaro

#endif
