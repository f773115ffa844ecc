// Readers of the "providers" section: the board vendor's provider element
// and its two thread groups.
#ifndef TELVARO_PSTN_PROVIDERCONFIGXMLSERIALIZER_H
#define TELVARO_PSTN_PROVIDERCONFIGXMLSERIALIZER_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <libxml/tree.h>

namespace Telvaro {
namespace Pstn {

class XmlConfig;
class ProviderConfig;
class KorvaniThreadGroupConfig;

class ProviderConfigXmlSerializer : public virtual Object {
public:
    ~ProviderConfigXmlSerializer() override;
    // A new provider owned by the caller, or null after the fault was logged.
    virtual ProviderConfig* read(xmlNode* in_pElement, XmlConfig& io_config) = 0;
    virtual bool write(xmlNode* in_pElement, const ProviderConfig& in_provider) = 0;
};

// "korvani"
class KorvaniProviderConfigXmlSerializer : public ProviderConfigXmlSerializer {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniProviderConfigXmlSerializer")
    ~KorvaniProviderConfigXmlSerializer() override;
    ProviderConfig* read(xmlNode* in_pElement, XmlConfig& io_config) override;
    bool write(xmlNode* in_pElement, const ProviderConfig& in_provider) override;
};

// "BChannelsThreads", "DChannelsThreads"
class KorvaniThreadGroupConfigXmlSerializer : public virtual Object {
public:
    ~KorvaniThreadGroupConfigXmlSerializer() override;
    virtual KorvaniThreadGroupConfig* read(xmlNode* in_pElement, XmlConfig& io_config);
    virtual bool write(xmlNode* in_pElement, const KorvaniThreadGroupConfig& in_group);
};

} // namespace Pstn
} // namespace Telvaro

#endif
