// The PSTN configuration read from its XML file: the model root filled by
// the section readers after the file has passed its RelaxNG schema, then
// cross-checked as a whole.  Also writes a model back as such a file.
#ifndef TELVARO_PSTN_XMLCONFIG_H
#define TELVARO_PSTN_XMLCONFIG_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/pstn/Config.h>

#include <cstddef>
#include <string>

namespace Telvaro {

class ROConfiguration;

namespace Pstn {

class XmlSerializerObjectFactory;

class XmlConfig : public Config {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("XmlConfig")

    // The most a configuration file may weigh; a bigger file is refused
    // before it is parsed.  The document parsed is the file's bytes as they
    // are (a compressed file is not decompressed), so the limit holds on
    // what is parsed.  Only a regular file is read.
    static const std::size_t s_uiMaxFileSize = 16u * 1024u * 1024u;
    // The most element children an element may have, except the lists of
    // providers, boards, physical configurations and ISDN and analog
    // sections: the schema matches the other lists (interfaces, interface
    // references, B-channel ranges, NFAS members, channel groups) with
    // elements of any name, which libxml2 validates in time growing with the
    // square of the list's length.  A longer list is refused before
    // validation, with its element and line.  The channel groups, one list
    // per file, may hold more.
    static const std::size_t s_uiMaxListLength = 2048u;
    static const std::size_t s_uiMaxChannelGroups = 8192u;

    XmlConfig();
    ~XmlConfig() override;

    // Loads the file named by "voxmantle.pstn.config.file" against the
    // schema named by "voxmantle.pstn.config.schemaFile".
    bool load(const ROConfiguration& in_config);
    // Loads in_szFileName against the RelaxNG schema in_szSchemaFileName.
    // All or nothing: the file is read into a model of its own, which
    // replaces this model whole when everything was read and checked (a
    // second load gives the second file's model alone; handles taken from
    // the model before stay valid); a failed load leaves this model as it
    // was.
    bool load(const char* in_szFileName, const char* in_szSchemaFileName);

    // The reader factory of the load in progress (never null).
    const XmlSerializerObjectFactory* getXmlSerializerObjectFactory() const;

    // Writes the model as a configuration file the readers accept (the
    // whole document as text); false when the model holds something the
    // file cannot express (reported on the logger).
    bool writeXml(std::string& out_strDocument) const;
    bool writeXmlFile(const char* in_szFileName) const;

    class Impl;

private:
    XmlConfig(const XmlConfig&) = delete;
    XmlConfig& operator=(const XmlConfig&) = delete;

    CountedBuiltInPtr<Impl, ReferenceCount> m_pImpl;
};

} // namespace Pstn
} // namespace Telvaro

#endif
