// The reader of the SIP <--> ISDN mapping file: one object per load, filling
// the staging table of a SipIsdnMappingConfig.
#ifndef CALLENG_XMLSIPISDNMAPPINGCONFIG_H
#define CALLENG_XMLSIPISDNMAPPINGCONFIG_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/SipIsdnMappingConfig.h>

#include <libxml/tree.h>

#include <cstddef>

namespace Telvaro {

class XmlSipIsdnMappingConfig;

class XmlSipIsdnMappingConfigImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("XmlSipIsdnMappingConfigImpl")

    // The raw file is logged (at INFO) up to this many bytes.
    static constexpr std::size_t kMaxRawLogBytes = 1024 * 1024;
    // Larger mapping files are refused.
    static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
    // One row of the raw log shows at most this many characters of a line.
    static constexpr std::size_t kRawLineChunk = 2047;

    explicit XmlSipIsdnMappingConfigImpl(XmlSipIsdnMappingConfig& in_reader) : m_pReader(&in_reader) {}

    bool logRawXmlDocument(const char* in_szXmlFile, const std::string& in_strBytes);
    // The validated document (the caller frees it), or null.
    xmlDoc* loadAndValidateXmlDocument(const char* in_szXmlFile, const char* in_szSchemaFile);
    bool loadSipToIsdnMappingConfig(xmlNode* in_pRoot);
    bool loadIsdnToSipMappingConfig(xmlNode* in_pRoot);

private:
    XmlSipIsdnMappingConfig* m_pReader;
};

class XmlSipIsdnMappingConfig {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("XmlSipIsdnMappingConfig")

    explicit XmlSipIsdnMappingConfig(SipIsdnMappingConfig& io_table) : m_pImpl(), m_table(io_table) {}
    virtual ~XmlSipIsdnMappingConfig() {}

    bool load(const ROConfiguration& in_config);
    bool load(const char* in_szXmlFile, const char* in_szSchemaFile);
    SipIsdnMappingConfig& getTable() { return m_table; }

private:
    CountedBuiltInPtr<XmlSipIsdnMappingConfigImpl, ReferenceCount> m_pImpl;
    SipIsdnMappingConfig& m_table;
};

} // namespace Telvaro

#endif
