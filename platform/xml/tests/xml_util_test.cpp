// The XML utility library: element walks over sibling chains, nested
// initialisation, the routing of libxml2's messages to a logger and the
// parse that refuses document type declarations, and the files a schema
// pulls in: their bound, their paths, and the reports of a compile that
// refuses one.
#include <xml/XmlUtil.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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

// The text in UTF-16 (little or big endian) with its byte-order mark: the
// bytes of a document that never holds the ASCII bytes "<!DOCTYPE".
std::string utf16(const std::string& in_strAscii, bool in_bBigEndian) {
    std::string strOut = in_bBigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
    for (char c : in_strAscii) {
        if (in_bBigEndian) strOut.push_back('\0');
        strOut.push_back(c);
        if (!in_bBigEndian) strOut.push_back('\0');
    }
    return strOut;
}

struct Source {
    const std::string& strBytes;
    std::size_t uiAt;
};
int readPiece(void* in_pContext, char* out_pBuffer, int in_iLength) {
    Source& source = *static_cast<Source*>(in_pContext);
    const std::size_t uiCount =
        std::min<std::size_t>(static_cast<std::size_t>(in_iLength), source.strBytes.size() - source.uiAt);
    std::memcpy(out_pBuffer, source.strBytes.data() + source.uiAt, uiCount);
    source.uiAt += uiCount;
    return static_cast<int>(uiCount);
}

// Parses through both entries; both must agree.  The attribute value of the
// root's "v" (entities as libxml2's getter gives them), or "(refused)" /
// "(not parsed)".
std::string parseBoth(const std::string& in_strBytes, int in_iOptions, bool& out_bDocumentType) {
    bool bMemory = false;
    DocPtr pMemory(readMemoryWithoutDtd(in_strBytes.data(), in_strBytes.size(), "mem.xml", in_iOptions, bMemory));
    Source source{in_strBytes, 0};
    bool bIO = false;
    DocPtr pIO(readIOWithoutDtd(&readPiece, nullptr, &source, "io.xml", in_iOptions, bIO));
    EXPECT_EQ(bMemory, bIO);
    EXPECT_EQ(pMemory == nullptr, pIO == nullptr);
    out_bDocumentType = bMemory;
    if (bMemory) return "(refused)";
    if (!pMemory) return "(not parsed)";
    OwnedText value(xmlGetProp(xmlDocGetRootElement(pMemory.get()), BAD_CAST "v"));
    return value.c_str();
}

TEST(XmlUtilTest, DocumentTypeDeclarationsAreRefusedByTheParserWhateverTheEncoding) {
    const std::string strInternal = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"expanded\">]>\n<r v=\"&e;\"/>\n";
    const std::string strExternal = "<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"file:///etc/hostname\">\n<r v=\"x\"/>\n";
    const std::string strBare = "<!DOCTYPE r><r v=\"x\"/>";
    // Each level doubles the text: far past any memory if it were expanded.
    std::string strLaughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY l0 \"ha\">\n";
    for (int i = 1; i < 60; ++i)
        strLaughs += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" +
                     std::to_string(i - 1) + ";\">\n";
    strLaughs += "]>\n<r v=\"&l59;\"/>\n";
    const std::string strUtf16Internal =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE r [<!ENTITY e \"expanded\">]>\n<r v=\"&e;\"/>\n";
    struct Case {
        const char* szName;
        std::string strBytes;
        int iOptions;
    } cases[] = {
        {"internal subset", strInternal, 0},
        {"internal subset, substitution asked for", strInternal, XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR},
        {"external subset, loading asked for", strExternal, XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID},
        {"bare declaration", strBare, 0},
        {"exponential entities", strLaughs, XML_PARSE_NOENT},
        {"UTF-16 little endian", utf16(strUtf16Internal, false), XML_PARSE_NOENT},
        {"UTF-16 big endian", utf16(strUtf16Internal, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        ASSERT_EQ(std::string::npos, c.strBytes.find("expanded\"/>"));
        bool bDocumentType = false;
        EXPECT_EQ("(refused)", parseBoth(c.strBytes, c.iOptions, bDocumentType));
        EXPECT_TRUE(bDocumentType);
    }
}

TEST(XmlUtilTest, DocumentsThatOnlyMentionADeclarationParse) {
    const std::string strUtf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- no <!DOCTYPE here -->\n<r v=\"u\"/>\n";
    struct Case {
        const char* szName;
        std::string strBytes;
        const char* szValue;
    } cases[] = {
        {"comment", "<?xml version=\"1.0\"?>\n<!-- a <!DOCTYPE r [<!ENTITY e \"x\">]> is refused -->\n<r v=\"c\"/>\n", "c"},
        {"CDATA", "<r v=\"d\"><![CDATA[<!DOCTYPE r>]]></r>", "d"},
        {"attribute", "<r v=\"&lt;!DOCTYPE\"/>", "<!DOCTYPE"},
        {"UTF-16 comment", utf16(strUtf16, false), "u"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        bool bDocumentType = true;
        EXPECT_EQ(c.szValue, parseBoth(c.strBytes, 0, bDocumentType));
        EXPECT_FALSE(bDocumentType);
    }
    // A document that is not well formed is no refusal of a declaration.
    bool bDocumentType = true;
    EXPECT_EQ("(not parsed)", parseBoth("<r v=\"x\">", 0, bDocumentType));
    EXPECT_FALSE(bDocumentType);
}

// A schema whose every level includes the next one twice asks for 2 + 4 +
// ... + 512 files: past ExternalFileGuard::s_uiMaxFiles the files are
// refused (reported once), so the work stays bounded and the schema is
// refused.
TEST(XmlUtilTest, TheFilesASchemaPullsInAreBounded) {
    ::Telvaro::Test::TempDir dir;
    const int iLevels = 10;
    for (int i = 0; i < iLevels; ++i) {
        const std::string strNext = "l" + std::to_string(i + 1) + ".rng";
        dir.write("l" + std::to_string(i) + ".rng",
                  "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">" +
                      (i + 1 < iLevels ? "<include href=\"" + strNext + "\"/><include href=\"./" + strNext + "\"/>"
                                       : std::string("<start><empty/></start>")) +
                      "</grammar>");
    }
    ::Telvaro::Test::LogCapture capture;
    const Logger logger("voxmantle.xml.test");
    std::size_t uiRequests = 0;
    xmlRelaxNGPtr pSchema = nullptr;
    {
        ExternalFileGuard guard(logger, 4096);
        xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt((dir.str() + "/l0.rng").c_str());
        xmlRelaxNGSetParserErrors(pParser, nullptr, nullptr, nullptr);
        pSchema = xmlRelaxNGParse(pParser);
        xmlRelaxNGFreeParserCtxt(pParser);
        uiRequests = guard.getRequestCount();
    }
    EXPECT_EQ(nullptr, pSchema);
    if (pSchema) xmlRelaxNGFree(pSchema);
    EXPECT_LE(uiRequests, 3 * ExternalFileGuard::s_uiMaxFiles);
    EXPECT_EQ(1u, capture.count("voxmantle.xml.test", "more than 256 files pulled in", ERROR_LOG_LEVEL)) << capture.dump();
}

// A pulled-in file longer than the reader's bound is refused without being
// read whole, and the schema with it; one at the bound is taken.
TEST(XmlUtilTest, APulledInFileIsReadWithinTheReadersBound) {
    ::Telvaro::Test::TempDir dir;
    const std::string strStart =
        "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"><start><element name=\"r\"><empty/></element></start>";
    const std::string strEnd = "</grammar>";
    const std::size_t uiBound = 4096;
    dir.write("main.rng", "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"><include href=\"part.rng\"/></grammar>");
    for (const std::size_t uiSize : {uiBound, uiBound + 1, std::size_t(8) << 20}) {
        SCOPED_TRACE(uiSize);
        // Blanks fill the file up to its size.
        dir.write("part.rng", strStart + std::string(uiSize - strStart.size() - strEnd.size(), ' ') + strEnd);
        ::Telvaro::Test::LogCapture capture;
        const Logger logger("voxmantle.xml.test");
        xmlRelaxNGPtr pSchema = nullptr;
        {
            ExternalFileGuard guard(logger, uiBound);
            xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt((dir.str() + "/main.rng").c_str());
            xmlRelaxNGSetParserErrors(pParser, nullptr, nullptr, nullptr);
            pSchema = xmlRelaxNGParse(pParser);
            xmlRelaxNGFreeParserCtxt(pParser);
        }
        EXPECT_EQ(uiSize <= uiBound, pSchema != nullptr) << capture.dump();
        if (pSchema) xmlRelaxNGFree(pSchema);
        EXPECT_EQ(uiSize <= uiBound ? 0u : 1u, capture.count("voxmantle.xml.test", "refused to load", ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

const char* const s_szRng = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">";

// A schema file whose start is the element "r" holding what the definition
// in_strRef gives, with in_strMore after the start.
std::string startingWith(const std::string& in_strRef, const std::string& in_strMore) {
    return s_szRng + std::string("<start><element name=\"r\"><ref name=\"") + in_strRef + "\"/></element></start>" +
           in_strMore + "</grammar>";
}

// A schema file defining in_strName as nothing.
std::string defining(const std::string& in_strName) {
    return s_szRng + std::string("<define name=\"") + in_strName + "\"><empty/></define></grammar>";
}

// A schema file defining in_strName as a reference to in_strRef.
std::string referring(const std::string& in_strName, const std::string& in_strRef) {
    return s_szRng + std::string("<define name=\"") + in_strName + "\"><ref name=\"" + in_strRef +
           "\"/></define></grammar>";
}

// Compiles in_strFile with compileRelaxNG; true when it compiles.  Its
// reports go to the logger "voxmantle.xml.test" as libxml2 words them or,
// with in_bFileAndLine, with file, line and element first.
bool compiles(const std::string& in_strFile, bool in_bFileAndLine = false) {
    const Logger logger("voxmantle.xml.test");
    LoggerAndLevel reports(logger, ERROR_LOG_LEVEL);
    xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt(in_strFile.c_str());
    xmlRelaxNGPtr pSchema = compileRelaxNG(pParser, logger, 1 << 20, reports, in_bFileAndLine);
    xmlRelaxNGFreeParserCtxt(pParser);
    if (pSchema) xmlRelaxNGFree(pSchema);
    return pSchema != nullptr;
}

// libxml2 names a file a schema pulls in as a URL: a blank in a folder's
// name becomes "%20", and a file: URL comes as written.  The file opened is
// the one libxml2's own loader opens: the name as given when there is such
// a file, else the name unescaped (a blank, a non-ASCII letter).  Each case
// includes "<href>", which defines "literal" or "unescaped" as the file
// opened is the one named as given or unescaped.
TEST(XmlUtilTest, APulledInFileIsOpenedAsLibxml2OpensItGivenNameFirst) {
    ::Telvaro::Test::TempDir dir;
    for (const char* szFolder : {"a b", "x y", "t\xC3\xB6nes"})
        dir.write(std::string(szFolder) + "/plain.rng", defining("unescaped"));
    dir.write("x%20y/plain.rng", defining("literal"));
    const struct {
        const char* szName;
        std::string strHref;
        const char* szDefined;
    } cases[] = {
        {"blank", "a%20b/plain.rng", "unescaped"},
        {"non-ASCII letter", "t%C3%B6nes/plain.rng", "unescaped"},
        {"a folder of the name as given", "x%20y/plain.rng", "literal"},
        {"file: URL", "file://" + dir.str() + "/a%20b/plain.rng", "unescaped"},
        {"file://localhost/ URL", "file://localhost" + dir.str() + "/t%C3%B6nes/plain.rng", "unescaped"},
        {"FILE://LOCALHOST/ URL", "FILE://LOCALHOST" + dir.str() + "/a%20b/plain.rng", "unescaped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        ::Telvaro::Test::LogCapture capture;
        dir.write("main.rng", startingWith(c.szDefined, "<include href=\"" + c.strHref + "\"/>"));
        EXPECT_TRUE(compiles(dir.str() + "/main.rng")) << capture.dump();
        EXPECT_EQ(0u, capture.count("", "", ERROR_LOG_LEVEL)) << capture.dump();
    }
}

// The ERROR entries written while in_run runs, on every logger.
template <typename Run>
std::vector<std::string> errorsOf(Run in_run) {
    ::Telvaro::Test::LogCapture capture;
    in_run();
    std::vector<std::string> vWritten;
    for (const auto& event : capture.find("", "", ERROR_LOG_LEVEL)) vWritten.push_back(event.strMessage);
    return vWritten;
}

// libxml2 checks some things (the references to definitions, say) in the
// order of its hash tables, which are seeded anew for each compile: a case
// compiled this often has had its reports come in more than one order.
const int s_iCompilesPerCase = 20;

// A compile that refuses a file it pulls in: one entry tells which file and
// why (a file that is not well formed with the parser's first word on it),
// however often the schema pulls it in.  libxml2's own reports about that
// file are dropped, and so is its report of an element left empty by the
// removal of the include or external reference that named it; every other
// report is written once, whatever it is about and whichever file it is in
// (a reference to a definition that the refused file may have held among
// them: nothing tells it from a fault of its own), in the same order at
// every compile.  Nothing goes to libxml2's handlers of this thread
// meanwhile.
TEST(XmlUtilTest, ACompileTellsOfARefusedFileOnceAndOfEveryOtherFault) {
    ::Telvaro::Test::TempDir dir;
    dir.write("broken.rng", std::string(s_szRng) + "\n<define name=\"x\"><empty/></defin>\n</grammar>\n");
    dir.write("typed.rng", "<!DOCTYPE grammar>" + defining("x"));
    dir.write("typo.rng", referring("t", "typo"));
    dir.write("misspelt.rng", referring("m", "misspelt"));
    dir.write("usesTyped.rng", referring("u", "x"));
    const std::string strBroken = "refused to load " + dir.str() +
                                  "/broken.rng: not well-formed XML (line 2: Opening and ending tag mismatch: define "
                                  "line 2 and defin)";
    const std::string strTyped =
        "refused to load " + dir.str() + "/typed.rng: a document type declaration is not allowed";
    const auto includes = [](std::initializer_list<const char*> in_names) {
        std::string strIncludes;
        for (const char* szName : in_names) strIncludes += std::string("<include href=\"") + szName + "\"/>";
        return strIncludes;
    };
    std::string strThrice;
    for (const char* szName : {"a", "b", "c"})
        strThrice += std::string("<define name=\"") + szName + "\"><externalRef href=\"typed.rng\"/></define>";
    const std::string strE = "<define name=\"e\"><empty/></define>";
    const struct {
        const char* szName;
        std::string strMore;  // after the start
        std::string strRefusal;
        std::vector<std::string> vReports;  // libxml2's, as it words them
    } cases[] = {
        {"not well formed", includes({"broken.rng"}) + strE, strBroken, {}},
        {"included twice", includes({"typed.rng", "typed.rng"}) + strE, strTyped, {}},
        // Each definition is left empty by the external reference's removal.
        {"referenced thrice", strThrice + strE, strTyped, {}},
        {"two files with a fault of their own beside it", includes({"typed.rng", "typo.rng", "misspelt.rng"}) + strE,
         strTyped,
         {"Reference misspelt has no matching definition", "Reference typo has no matching definition"}},
        {"a file referring to its definition and one with a fault of its own",
         includes({"typed.rng", "usesTyped.rng", "typo.rng"}) + strE,
         strTyped,
         {"Reference typo has no matching definition", "Reference x has no matching definition"}},
        // An element empty in the schema itself is a fault of its own, told
        // once however often it is made.
        {"emptied and empty choices",
         "<define name=\"b\"><choice><externalRef href=\"typed.rng\"/></choice></define>"
         "<define name=\"c\"><choice/></define><define name=\"d\"><choice/></define>" +
             strE,
         strTyped,
         {"Element choice is empty"}},
    };
    const Logger global("voxmantle.xml.test.global");
    LoggerAndLevel globalReports(global, ERROR_LOG_LEVEL);
    xmlSetGenericErrorFunc(&globalReports, &xmlGenericLogFuncToTvroLogger);
    xmlSetStructuredErrorFunc(&globalReports, &xmlStructuredLogFuncToTvroLogger);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        dir.write("main.rng", startingWith("e", c.strMore));
        std::vector<std::string> vExpected = {c.strRefusal};
        vExpected.insert(vExpected.end(), c.vReports.begin(), c.vReports.end());
        for (int iCompile = 0; iCompile < s_iCompilesPerCase; ++iCompile) {
            bool bCompiled = true;
            EXPECT_EQ(vExpected, errorsOf([&] { bCompiled = compiles(dir.str() + "/main.rng"); })) << iCompile;
            EXPECT_FALSE(bCompiled);
        }
    }
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

// Written with file, line and element, the reports of a compile that refuses
// a file come by file, then line, then text, whatever order libxml2 found
// them in; an element left empty by the refusal is not reported on any line,
// one empty in the schema itself is.
TEST(XmlUtilTest, ReportsWithTheirPlacesComeInTheOrderOfThosePlaces) {
    ::Telvaro::Test::TempDir dir;
    dir.write("typed.rng", "<!DOCTYPE grammar>" + defining("x"));
    dir.write("typo.rng", s_szRng + std::string("\n\n<define name=\"t\"><ref name=\"typo\"/></define></grammar>"));
    const std::string strMain = dir.str() + "/main.rng";
    dir.write("main.rng", std::string(s_szRng) +
                              "\n<start><element name=\"r\"><empty/></element></start>"
                              "\n<define name=\"a\"><externalRef href=\"typed.rng\"/></define>"
                              "\n<define name=\"b\"><choice><externalRef href=\"typed.rng\"/></choice></define>"
                              "\n<define name=\"c\"><choice/></define>"
                              "\n<define name=\"d\"><ref name=\"misspelt\"/><ref name=\"gone\"/></define>"
                              "\n<include href=\"typo.rng\"/>"
                              "\n<define name=\"f\"><ref name=\"absent\"/></define>"
                              "\n<define name=\"g\"><element name=\"x\"><externalRef href=\"typed.rng\"/>"
                              "</element></define>"
                              "\n</grammar>\n");
    const std::vector<std::string> vExpected = {
        "refused to load " + dir.str() + "/typed.rng: a document type declaration is not allowed",
        strMain + ":5: element choice: Element choice is empty",
        strMain + ":6: element ref: Reference gone has no matching definition",
        strMain + ":6: element ref: Reference misspelt has no matching definition",
        strMain + ":8: element ref: Reference absent has no matching definition",
        dir.str() + "/typo.rng:3: element ref: Reference typo has no matching definition",
    };
    for (int iCompile = 0; iCompile < s_iCompilesPerCase; ++iCompile) {
        bool bCompiled = true;
        EXPECT_EQ(vExpected, errorsOf([&] { bCompiled = compiles(strMain, true); })) << iCompile;
        EXPECT_FALSE(bCompiled);
    }
}

// A file named "//host/..." reaches the loader with one slash less
// ("/host/..."), while libxml2's reports name it as written: those reports
// are about the refused file all the same, on every line that includes or
// references it, and the definition that held the reference is not
// reported empty.
TEST(XmlUtilTest, AFileNamedWithTwoSlashesIsToldOfOnceInEitherSpelling) {
    ::Telvaro::Test::TempDir dir;
    const std::string strMain = dir.str() + "/main.rng";
    std::string strSchema = std::string(s_szRng) + "\n<start><element name=\"r\"><empty/></element></start>";
    for (int i = 0; i < 3; ++i) strSchema += "\n<include href=\"//voxmantle-other-host/x.rng\"/>";
    strSchema += "\n<define name=\"a\"><externalRef href=\"//voxmantle-other-host/x.rng\"/></define>\n</grammar>\n";
    dir.write("main.rng", strSchema);
    const std::vector<std::string> vExpected = {
        "refused to load /voxmantle-other-host/x.rng: No such file or directory"};
    for (const bool bFileAndLine : {false, true}) {
        bool bCompiled = true;
        EXPECT_EQ(vExpected, errorsOf([&] { bCompiled = compiles(strMain, bFileAndLine); }))
            << (bFileAndLine ? "with places" : "messages only");
        EXPECT_FALSE(bCompiled);
    }
}

TEST(XmlUtilTest, AnObserverIsToldOfEveryElementInDocumentOrderWithItsParentAndAttributes) {
    // Each element as "name<parent@attribute", the attribute read when the
    // observer is told; the root's parent is the document.
    struct Recorder : ElementObserver {
        void elementAdded(xmlNode* in_pElement, long in_lLine) override {
            const xmlNode* pParent = in_pElement->parent;
            OwnedText value(xmlGetProp(in_pElement, BAD_CAST "v"));
            vSeen.push_back(nameOf(in_pElement) + "<" +
                            (pParent && pParent->type == XML_ELEMENT_NODE ? nameOf(pParent) : "doc") + "@" +
                            value.c_str() + ":" + std::to_string(in_lLine));
        }
        std::vector<std::string> vSeen;
    };
    // Each with its line, the line where its start tag ends.
    const std::string strXml = "<?xml version=\"1.0\"?>\n<!-- c --><r v=\"1\">text<a v=\"2\"><b/><b\nv=\"3\"/></a>"
                               "<?pi x?><c>\n<d><e v=\"4\"/></d></c> <a/></r>\n";
    const std::vector<std::string> vExpected = {"r<doc@1:2", "a<r@2:2", "b<a@:2", "b<a@3:3",
                                                "c<r@:3",    "d<c@:4", "e<d@4:4", "a<r@:4"};
    for (const int iOptions : {0, XML_PARSE_COMPACT | XML_PARSE_NOBLANKS}) {
        Recorder recorder;
        Source source{strXml, 0};
        bool bDocumentType = true;
        DocPtr pDoc(readIOWithoutDtd(&readPiece, nullptr, &source, "io.xml", iOptions, bDocumentType, &recorder));
        ASSERT_TRUE(pDoc);
        EXPECT_FALSE(bDocumentType);
        EXPECT_EQ(vExpected, recorder.vSeen) << "options " << iOptions;
    }
    // A declaration still stops the parse, with an observer too.
    Recorder recorder;
    const std::string strTyped = "<!DOCTYPE r [<!ENTITY e \"x\">]><r v=\"&e;\"/>";
    Source source{strTyped, 0};
    bool bDocumentType = false;
    EXPECT_EQ(nullptr, readIOWithoutDtd(&readPiece, nullptr, &source, "io.xml", 0, bDocumentType, &recorder));
    EXPECT_TRUE(bDocumentType);
    EXPECT_TRUE(recorder.vSeen.empty());
}

} // namespace
} // namespace XML
} // namespace Telvaro
