// The implementation object of XmlConfig: the steps of one load.  Private to
// the library.
#ifndef TELVARO_PSTN_XMLCONFIGIMPL_H
#define TELVARO_PSTN_XMLCONFIGIMPL_H

#include <telvaro/MemAllocator.h>
#include <telvaro/pstn/XmlConfig.h>

#include <libxml/tree.h>

#include <functional>
#include <string>

namespace Telvaro {
namespace Pstn {

class XmlConfig::Impl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("Impl")

    // in_pOwner is the model every reader fills (not owned); the factory is
    // owned.
    Impl(XmlConfig* in_pOwner, XmlSerializerObjectFactory* in_pFactory);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const XmlSerializerObjectFactory* getFactory() const { return m_pFactory; }

    // The validated document (owned by the caller) or null.  When the schema
    // refuses the document, each section is validated again on its own, so
    // that the report names the faulty element, attribute and line.
    xmlDoc* loadAndValidateXmlDocument(const char* in_szFile, const char* in_szSchemaFile) const;
    // The file's text at INFO, every line numbered.
    void logRawXmlDocument(const char* in_szFile, const std::string& in_strBytes) const;
    bool loadProvidersConfig(xmlNode* in_pRoot);
    bool loadBoardsConfig(xmlNode* in_pRoot);
    bool loadInterfacePhysicalsConfig(xmlNode* in_pRoot);
    bool loadCallControlConfig(xmlNode* in_pRoot);
    bool performFinalValidation() const;
    // The four sections and the final checks; false at the first fault.
    bool loadSections(xmlNode* in_pRoot);

    // Tests only: when set, called once the first parse of a load's file is
    // done (a test changes the file there: the load must go on with what it
    // read).
    static std::function<void()>& afterFirstParseForTest();

private:
    XmlConfig* m_pOwner;
    XmlSerializerObjectFactory* m_pFactory;
};

} // namespace Pstn
} // namespace Telvaro

#endif
