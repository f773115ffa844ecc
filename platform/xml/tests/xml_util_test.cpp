// The XML utility library: element walks over sibling chains, nested
// initialisation and the routing of libxml2's messages to a logger.
#include <xml/XmlUtil.h>

#include "LogCapture.h"

#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Telvaro {
namespace XML {
namespace {

class Document {
public:
    explicit Document(const char* in_szXml) {
        m_pDoc = xmlReadMemory(in_szXml, static_cast<int>(std::strlen(in_szXml)), "mem.xml", nullptr, XML_PARSE_NONET);
    }
    ~Document() { xmlFreeDoc(m_pDoc); }
    xmlNode* root() const { return xmlDocGetRootElement(m_pDoc); }

private:
    xmlDoc* m_pDoc;
};

std::string nameOf(const xmlNode* in_p) { return in_p ? reinterpret_cast<const char*>(in_p->name) : "(null)"; }

TEST(XmlUtilTest, WalksSeeOnlyElementsInDocumentOrderWithinTheirChain) {
    Document doc("<r>text<!-- c --><a/><?pi x?><b><a/></b> <a/><c/></r>");
    ASSERT_NE(nullptr, doc.root());
    xmlNode* pFirst = findFirstElement(doc.root()->children);
    EXPECT_EQ("a", nameOf(pFirst));
    EXPECT_EQ("b", nameOf(findNextElement(pFirst)));
    EXPECT_EQ("b", nameOf(findFirstElement(doc.root()->children, "b")));
    // The second "a" at this level; the one inside "b" is not in this chain.
    xmlNode* pSecondA = findNextElement(pFirst, "a");
    EXPECT_EQ("a", nameOf(pSecondA));
    EXPECT_EQ(doc.root(), pSecondA->parent);
    EXPECT_EQ(nullptr, findNextElement(pSecondA, "a"));
    EXPECT_EQ("c", nameOf(findNextElement(pSecondA)));
    EXPECT_EQ(nullptr, findFirstElement(doc.root()->children, "A"));  // exact names
    EXPECT_EQ(nullptr, findFirstElement(nullptr));
    EXPECT_EQ(nullptr, findFirstElement(nullptr, "a"));
    EXPECT_EQ(nullptr, findNextElement(nullptr));
    EXPECT_EQ(nullptr, findNextElement(nullptr, "a"));
    // A text node as the start: the walk begins at the next element.
    EXPECT_EQ("a", nameOf(findFirstElement(doc.root()->children)));
    free(nullptr);
    free(xmlGetNodePath(pFirst));
}

TEST(XmlUtilTest, InitialisationNestsAndAnUnmatchedCloseIsHarmless) {
    const int iBefore = openCount();
    initializeLibrary();
    initializeLibrary();
    EXPECT_EQ(iBefore + 2, openCount());
    closeLibrary();
    closeLibrary();
    EXPECT_EQ(iBefore, openCount());
    if (iBefore == 0) {
        closeLibrary();
        EXPECT_EQ(0, openCount());
    }
}

TEST(XmlUtilTest, PiecesOfAMessageBecomeOneEntryPerLine) {
    ::Telvaro::Test::LogCapture capture;
    Logger logger("voxmantle.test.xml");
    {
        LoggerAndLevel target(logger, ERROR_LOG_LEVEL);
        xmlGenericLogFuncToTvroLogger(&target, "element %s: ", "board");
        xmlGenericLogFuncToTvroLogger(&target, "line %d\nsecond", 12);
        EXPECT_EQ(1u, target.getEntryCount());
        xmlGenericLogFuncToTvroLogger(nullptr, "dropped %d", 1);
    }  // "second" is written when the target ends
    EXPECT_TRUE(capture.hasExact("voxmantle.test.xml", "element board: line 12", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_TRUE(capture.hasExact("voxmantle.test.xml", "second", ERROR_LOG_LEVEL)) << capture.dump();
}

TEST(XmlUtilTest, ALongMessageIsWrittenWholeInBoundedParts) {
    ::Telvaro::Test::LogCapture capture;
    Logger logger("voxmantle.test.xml");
    const std::string strLong(10000, 'x');
    std::size_t uiEntries = 0;
    {
        LoggerAndLevel target(logger, WARN_LOG_LEVEL);
        xmlGenericLogFuncToTvroLogger(&target, "%s\n", strLong.c_str());
        uiEntries = target.getEntryCount();
    }
    EXPECT_EQ(3u, uiEntries);  // 4096 + 4096 + 1808
    std::string strJoined;
    for (const auto& event : capture.find("voxmantle.test.xml", "x")) strJoined += event.strMessage;
    EXPECT_EQ(strLong, strJoined);
}

TEST(XmlUtilTest, RelaxNgMessagesReachTheLogger) {
    ::Telvaro::Test::LogCapture capture;
    Logger logger("voxmantle.test.xml");
    const char* szSchema =
        "<element name='r' xmlns='http://relaxng.org/ns/structure/1.0'><attribute name='id'><text/></attribute>"
        "</element>";
    Document doc("<r/>");
    LoggerAndLevel target(logger, ERROR_LOG_LEVEL);
    xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewMemParserCtxt(szSchema, static_cast<int>(std::strlen(szSchema)));
    xmlRelaxNGSetParserErrors(pParser, xmlGenericLogFuncToTvroLogger, xmlGenericLogFuncToTvroLogger, &target);
    xmlRelaxNGPtr pSchema = xmlRelaxNGParse(pParser);
    xmlRelaxNGFreeParserCtxt(pParser);
    ASSERT_NE(nullptr, pSchema);
    xmlRelaxNGValidCtxtPtr pValid = xmlRelaxNGNewValidCtxt(pSchema);
    xmlRelaxNGSetValidErrors(pValid, xmlGenericLogFuncToTvroLogger, xmlGenericLogFuncToTvroLogger, &target);
    xmlDoc* pDoc = xmlReadMemory("<r/>", 4, "mem.xml", nullptr, 0);
    EXPECT_NE(0, xmlRelaxNGValidateDoc(pValid, pDoc));
    xmlFreeDoc(pDoc);
    xmlRelaxNGFreeValidCtxt(pValid);
    xmlRelaxNGFree(pSchema);
    target.flush();
    EXPECT_GE(capture.count("voxmantle.test.xml", "id"), 1u) << capture.dump();
}

} // namespace
} // namespace XML
} // namespace Telvaro
