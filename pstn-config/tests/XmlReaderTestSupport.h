// Test helpers for the PSTN configuration readers: a document parsed from a
// text, freed with the fixture.
#ifndef TELVARO_PSTN_TEST_XMLREADERTESTSUPPORT_H
#define TELVARO_PSTN_TEST_XMLREADERTESTSUPPORT_H

#include <xml/XmlUtil.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <stdexcept>
#include <string>

namespace Telvaro {
namespace Pstn {
namespace Test {

// One parsed document.  The URL stands in the readers' messages as the
// document file ("declared in file <url> at line <n>").
class XmlDocument {
public:
    explicit XmlDocument(const std::string& in_strXml, const char* in_szUrl = "test.xml") {
        XML::initializeLibrary();
        m_pDoc = xmlReadMemory(in_strXml.data(), static_cast<int>(in_strXml.size()), in_szUrl, nullptr,
                               XML_PARSE_NONET | XML_PARSE_BIG_LINES);
        if (!m_pDoc) throw std::runtime_error("test document does not parse: " + in_strXml);
    }
    ~XmlDocument() {
        xmlFreeDoc(m_pDoc);
        XML::closeLibrary();
    }
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    xmlDoc* doc() const { return m_pDoc; }
    xmlNode* root() const { return xmlDocGetRootElement(m_pDoc); }
    // The first element child of the root (the element under test when the
    // test wraps it in a root of its own).
    xmlNode* first() const { return XML::findFirstElement(root()->children); }

private:
    xmlDoc* m_pDoc;
};

} // namespace Test
} // namespace Pstn
} // namespace Telvaro

#endif
