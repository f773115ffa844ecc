#include <telvaro/pstn/XmlConfig.h>

#include <telvaro/Assertion.h>
#include <telvaro/Configuration.h>
#include <telvaro/FileUtil.h>
#include <telvaro/pstn/BoardConfigXmlSerializer.h>
#include <telvaro/pstn/CallControlConfigXmlSerializer.h>
#include <telvaro/pstn/InterfacePhysicalConfig.h>
#include <telvaro/pstn/InterfacePhysicalConfigXmlSerializer.h>
#include <telvaro/pstn/ProviderConfigXmlSerializer.h>
#include <telvaro/pstn/XmlSerializerObjectFactory.h>

#include "XmlConfigImpl.h"
#include "XmlReaderSupport.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/relaxng.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <vector>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.config.XmlConfig")

namespace Telvaro {
namespace Pstn {

namespace {

const char* const s_szFileParam = "voxmantle.pstn.config.file";
const char* const s_szSchemaFileParam = "voxmantle.pstn.config.schemaFile";

// Owns a parsed document.  Copying copies the whole tree; null allowed.
class XmlDocumentHolder {
public:
    explicit XmlDocumentHolder(xmlDoc* in_pDoc = nullptr) : m_pDoc(in_pDoc) {}
    XmlDocumentHolder(const XmlDocumentHolder& in_other)
        : m_pDoc(in_other.m_pDoc ? xmlCopyDoc(in_other.m_pDoc, 1) : nullptr) {}
    XmlDocumentHolder& operator=(const XmlDocumentHolder& in_other) {
        if (this != &in_other) {
            xmlDoc* pCopy = in_other.m_pDoc ? xmlCopyDoc(in_other.m_pDoc, 1) : nullptr;
            reset(pCopy);
        }
        return *this;
    }
    ~XmlDocumentHolder() { reset(nullptr); }
    xmlDoc* get() const { return m_pDoc; }
    void reset(xmlDoc* in_pDoc) {
        if (m_pDoc) xmlFreeDoc(m_pDoc);
        m_pDoc = in_pDoc;
    }

private:
    xmlDoc* m_pDoc;
};

// Closes the XML utility library on every path.
struct XmlLibraryUse {
    XmlLibraryUse() { XML::initializeLibrary(); }
    ~XmlLibraryUse() { XML::closeLibrary(); }
    XmlLibraryUse(const XmlLibraryUse&) = delete;
    XmlLibraryUse& operator=(const XmlLibraryUse&) = delete;
};

// While a load runs, libxml2's generic messages (those of the parser) go to
// this file's logger.
class LoadGuard {
public:
    explicit LoadGuard(XML::LoggerAndLevel& io_routing)
        : m_previousErrorFunc(xmlGenericError),
          m_pPreviousErrorContext(xmlGenericErrorContext),
          m_previousStructuredFunc(xmlStructuredError),
          m_pPreviousStructuredContext(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(&io_routing, &XML::xmlGenericLogFuncToTvroLogger);
        // Structured reports carry the file, line and element of each fault.
        xmlSetStructuredErrorFunc(&io_routing, &XML::xmlStructuredLogFuncToTvroLogger);
    }
    ~LoadGuard() {
        xmlSetStructuredErrorFunc(m_pPreviousStructuredContext, m_previousStructuredFunc);
        xmlSetGenericErrorFunc(m_pPreviousErrorContext, m_previousErrorFunc);
    }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;

private:
    xmlGenericErrorFunc m_previousErrorFunc;
    void* m_pPreviousErrorContext;
    xmlStructuredErrorFunc m_previousStructuredFunc;
    void* m_pPreviousStructuredContext;
};

// The parser options of a load: no network, no entity substitution, no DTD
// loading or default attributes, line numbers beyond 65535 kept, and
// libxml2's own limits on depth and text size (no XML_PARSE_HUGE).  Short
// texts (most attribute values) are kept inside their nodes instead of in
// blocks of their own (XML_PARSE_COMPACT): the document is only read, never
// changed, once parsed.  The blanks between elements are not kept
// (XML_PARSE_NOBLANKS; blanks beside other text, and those of an element
// holding nothing else, are): no element of the configuration holds text,
// the schema ignores such blanks, and the readers read attributes and
// elements only, so the tree has half the nodes to build, validate, walk
// and free, with the same outcome.
// A document the schema refuses is parsed again with those blanks kept
// (s_iBlanksKeptOptions), for the schema's reports: they name the nodes
// around a fault, blanks included.
const int s_iParseOptions =
    XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOCDATA | XML_PARSE_COMPACT | XML_PARSE_NOBLANKS;
const int s_iBlanksKeptOptions = s_iParseOptions & ~XML_PARSE_NOBLANKS;

// The bytes read from the file, handed to libxml2 in pieces as a file
// would be (so that its limits on text nodes apply as they do to a file).
struct ByteSource {
    const std::string& strBytes;
    std::size_t uiAt;
};
int readBytes(void* in_pContext, char* out_pBuffer, int in_iLength) {
    ByteSource& source = *static_cast<ByteSource*>(in_pContext);
    const std::size_t uiCount =
        std::min(static_cast<std::size_t>(in_iLength < 0 ? 0 : in_iLength), source.strBytes.size() - source.uiAt);
    std::memcpy(out_pBuffer, source.strBytes.data() + source.uiAt, uiCount);
    source.uiAt += uiCount;
    return static_cast<int>(uiCount);
}
int closeBytes(void*) { return 0; }

// How many element children in_pElement may hold: no bound for the
// sections whose lists the schema names element by element (validated in
// linear time: a child of the root named providers, boards or
// physicalInterfaceConfigs, or a child of the root's callControl named isdn
// or analog), XmlConfig::s_uiMaxChannelGroups for the channel groups (a
// child of the root's callControl), else XmlConfig::s_uiMaxListLength.
std::size_t listBound(const xmlNode* in_pElement, const xmlNode* in_pRoot) {
    const xmlNode* pParent = in_pElement->parent;
    const std::string strName = XmlSupport::elementName(in_pElement);
    if (pParent == in_pRoot && (strName == "providers" || strName == "boards" || strName == "physicalInterfaceConfigs"))
        return static_cast<std::size_t>(-1);
    if (pParent != nullptr && pParent->parent == in_pRoot &&
        XmlSupport::elementName(pParent) == std::string("callControl")) {
        if (strName == "isdn" || strName == "analog") return static_cast<std::size_t>(-1);
        if (strName == "channelGroups") return XmlConfig::s_uiMaxChannelGroups;
    }
    return XmlConfig::s_uiMaxListLength;
}

// The first element (document order) holding more element children than
// listBound allows it, or null; *out_pBound is that bound.  One pass over
// the tree in document order, without recursion and without allocating.
const xmlNode* firstOverlongList(xmlNode* in_pRoot, std::size_t* out_pBound) {
    xmlNode* pElement = in_pRoot;
    for (;;) {
        std::size_t uiChildren = 0;
        xmlNode* pFirstChild = nullptr;
        for (xmlNode* pChild = pElement->children; pChild; pChild = pChild->next) {
            if (pChild->type != XML_ELEMENT_NODE) continue;
            if (!pFirstChild) pFirstChild = pChild;
            ++uiChildren;
        }
        if (uiChildren > XmlConfig::s_uiMaxListLength && uiChildren > (*out_pBound = listBound(pElement, in_pRoot)))
            return pElement;
        if (pFirstChild) {
            pElement = pFirstChild;
            continue;
        }
        // The next element after this one's subtree: its next sibling, or
        // that of the nearest ancestor below the root that has one.
        for (;;) {
            if (pElement == in_pRoot) return nullptr;
            if (xmlNode* pNext = XML::findNextElement(pElement)) {
                pElement = pNext;
                break;
            }
            pElement = pElement->parent;
        }
    }
}

// Watches the tree as the parser builds it.  Tells whether some element got
// more element children than listBound allows it, without a walk over the
// finished tree: the open elements are kept from the root to the parent of
// the last element added, each with its count of element children so far.
// Gives each element past line 65535 its line (see XmlSupport::elementLine):
// libxml2 then takes an element's line from the text around it, and the
// blanks between elements are not kept.
class ListLengthWatch : public XML::ElementObserver {
public:
    void elementAdded(xmlNode* in_pElement, long in_lLine) override {
        if (in_pElement->line == 65535 && in_lLine > 0) XmlSupport::setElementLine(in_pElement, in_lLine);
        // Elements closed since the last one was added are left behind.
        while (!m_vOpen.empty() && m_vOpen.back().pElement != in_pElement->parent) m_vOpen.pop_back();
        if (!m_vOpen.empty()) {
            Open& parent = m_vOpen.back();
            if (++parent.uiChildren > XmlConfig::s_uiMaxListLength) {
                if (parent.uiChildren == XmlConfig::s_uiMaxListLength + 1)
                    parent.uiBound = listBound(parent.pElement, m_vOpen.front().pElement);
                if (parent.uiChildren > parent.uiBound) m_bOverlong = true;
            }
        }
        m_vOpen.push_back(Open{in_pElement, 0, 0});
    }
    // True when some element holds more element children than it may.
    bool overlong() const { return m_bOverlong; }

private:
    struct Open {
        xmlNode* pElement;
        std::size_t uiChildren;
        std::size_t uiBound;  // set once uiChildren passes s_uiMaxListLength
    };
    std::vector<Open> m_vOpen;
    bool m_bOverlong = false;
};

// Parses with document type declarations refused where the parser meets
// them, before any entity they declare is read: the configuration has no
// use for one, and entities are how documents reach outside files or blow
// up in memory.  Null when the declaration was met (reported here).
// in_iOptions: s_iParseOptions, or s_iBlanksKeptOptions for the second
// parse of a refused document (no watch then, and a declaration is only
// refused, not reported again).
xmlDoc* parseWith(const char* in_szFile, xmlInputReadCallback in_read, void* in_pSource, int in_iOptions,
                  ListLengthWatch* io_pWatch) {
    bool bDoctypeSeen = false;
    xmlDoc* pDoc =
        XML::readIOWithoutDtd(in_read, &closeBytes, in_pSource, in_szFile, in_iOptions, bDoctypeSeen, io_pWatch);
    if (bDoctypeSeen && io_pWatch)
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused PSTN configuration file " << in_szFile
                                                  << ": a document type declaration is not allowed");
    return pDoc;
}

// The document is parsed from the bytes read from the file (never more than
// the size a configuration may have): libxml2 reading the file itself would
// decompress a gzip file, and a small file could hold a huge document.  The
// file name is the document's URL, so messages name the file and the line.
xmlDoc* parseConfigurationFile(const char* in_szFile, const std::string& in_strBytes, int in_iOptions,
                               ListLengthWatch* io_pWatch) {
    ByteSource source{in_strBytes, 0};
    return parseWith(in_szFile, &readBytes, &source, in_iOptions, io_pWatch);
}

// While a refused document is parsed again, the parser's messages (given
// once by the first parse) are dropped; then they go to io_routing again,
// as LoadGuard set them.
class QuietParser {
public:
    explicit QuietParser(XML::LoggerAndLevel& io_routing) : m_routing(io_routing) {
        xmlSetGenericErrorFunc(nullptr, &XML::xmlGenericLogFuncToTvroLogger);
        xmlSetStructuredErrorFunc(nullptr, &XML::xmlStructuredLogFuncToTvroLogger);
    }
    ~QuietParser() {
        xmlSetGenericErrorFunc(&m_routing, &XML::xmlGenericLogFuncToTvroLogger);
        xmlSetStructuredErrorFunc(&m_routing, &XML::xmlStructuredLogFuncToTvroLogger);
    }
    QuietParser(const QuietParser&) = delete;
    QuietParser& operator=(const QuietParser&) = delete;

private:
    XML::LoggerAndLevel& m_routing;
};

// The document parsed again, from the same bytes, with the blanks between
// its elements kept: the schema's reports on a refused document name the
// nodes around each fault, blanks included.  Null when it cannot be parsed
// so.
xmlDoc* parseAgainWithBlanks(const char* in_szFile, const std::string& in_strBytes, XML::LoggerAndLevel& io_routing) {
    QuietParser quiet(io_routing);
    return parseConfigurationFile(in_szFile, in_strBytes, s_iBlanksKeptOptions, nullptr);
}

// Compiles a schema of the load.  The files it pulls in (includes,
// external references) are read as the configuration and its schema are:
// regular files of at most the size a configuration may have, without a
// document type declaration, never from the network, and no more of them
// than one compile may pull in (each compile of a load on its own).  Its
// reports go to io_routing, each naming its file and line.
xmlRelaxNGPtr compileSchema(xmlRelaxNGParserCtxtPtr in_pParser, XML::LoggerAndLevel& io_routing) {
    return XML::compileRelaxNG(in_pParser, *fileScopeLogger(), XmlConfig::s_uiMaxFileSize, io_routing, true);
}

// The schema's definition of each section, by the section's element name
// (the root's sections, then the call control's).
const struct {
    const char* szElement;
    const char* szDefine;
    bool bInCallControl;
} s_aSectionDefines[] = {
    {"providers", "providersSection", false},     {"boards", "boardsSection", false},
    {"physicalInterfaceConfigs", "physicalSection", false}, {"channelGroups", "channelGroupsSection", true},
    {"isdn", "isdnSection", true},                {"analog", "analogSection", true},
};

// Validates in_pSection alone, as a document of its own (same file name and
// lines), against the schema whose start is in_szDefine (read from
// in_szSchemaFile: what it includes is found beside it); libxml2's reports
// go to io_routing.  True when the section is refused.  A schema without
// that definition (one the caller gave) checks nothing: false.
bool sectionRefused(const xmlNode* in_pSection, const char* in_szFile, const char* in_szSchemaFile,
                    const std::string& in_strSchemaBytes, const char* in_szDefine, XML::LoggerAndLevel& io_routing) {
    const std::size_t uiStart = in_strSchemaBytes.find("<start>");
    const std::size_t uiEnd = in_strSchemaBytes.find("</start>", uiStart);
    if (uiStart == std::string::npos || uiEnd == std::string::npos ||
        in_strSchemaBytes.find(std::string("<define name=\"") + in_szDefine + "\"") == std::string::npos)
        return false;
    const std::string strSchema = in_strSchemaBytes.substr(0, uiStart) + "<start><ref name=\"" + in_szDefine +
                                  "\"/></start>" + in_strSchemaBytes.substr(uiEnd + 8);
    bool bDoctype = false;
    xmlRelaxNGParserCtxtPtr pParser =
        XML::newRelaxNGParserCtxtWithoutDtd(strSchema.data(), strSchema.size(), in_szSchemaFile, s_iParseOptions,
                                            bDoctype);
    if (!pParser) return false;
    xmlRelaxNGPtr pSchema = compileSchema(pParser, io_routing);
    xmlRelaxNGFreeParserCtxt(pParser);
    if (!pSchema) return false;
    bool bRefused = false;
    xmlDoc* pDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlRelaxNGValidCtxtPtr pValidation = xmlRelaxNGNewValidCtxt(pSchema);
    if (pDoc && pValidation) {
        pDoc->URL = xmlStrdup(reinterpret_cast<const xmlChar*>(in_szFile));
        xmlNode* pCopy = xmlDocCopyNode(const_cast<xmlNode*>(in_pSection), pDoc, 1);
        if (pCopy) {
            xmlDocSetRootElement(pDoc, pCopy);
            xmlRelaxNGSetValidErrors(pValidation, &XML::xmlGenericLogFuncToTvroLogger,
                                     &XML::xmlGenericLogFuncToTvroLogger, &io_routing);
            xmlRelaxNGSetValidStructuredErrors(pValidation, &XML::xmlStructuredLogFuncToTvroLogger, &io_routing);
            bRefused = xmlRelaxNGValidateDoc(pValidation, pDoc) != 0;
            io_routing.flush();
        }
    }
    if (pValidation) xmlRelaxNGFreeValidCtxt(pValidation);
    if (pDoc) xmlFreeDoc(pDoc);
    xmlRelaxNGFree(pSchema);
    return bRefused;
}

// Every section of a refused document validated on its own (see
// sectionRefused); true when one of them was refused (and reported).
bool reportFaultySections(xmlDoc* in_pDoc, const char* in_szFile, const char* in_szSchemaFile,
                          const std::string& in_strSchemaBytes, XML::LoggerAndLevel& io_routing) {
    xmlNode* pRoot = xmlDocGetRootElement(in_pDoc);
    if (!pRoot) return false;
    // The first section of each kind only: each is validated once more at
    // the most (a repeated section is a fault of the arrangement).
    bool bRefused = false;
    xmlNode* const pCall = XmlSupport::firstChildElement(pRoot, "callControl");
    for (const auto& section : s_aSectionDefines) {
        xmlNode* pParent = section.bInCallControl ? pCall : pRoot;
        xmlNode* pSection = pParent ? XmlSupport::firstChildElement(pParent, section.szElement) : nullptr;
        if (pSection && sectionRefused(pSection, in_szFile, in_szSchemaFile, in_strSchemaBytes, section.szDefine, io_routing))
            bRefused = true;
    }
    return bRefused;
}

} // namespace

// --- Impl ----------------------------------------------------------------------

XmlConfig::Impl::Impl(XmlConfig* in_pOwner, XmlSerializerObjectFactory* in_pFactory)
    : m_pOwner(in_pOwner), m_pFactory(in_pFactory) {}

XmlConfig::Impl::~Impl() { delete m_pFactory; }

std::function<void()>& XmlConfig::Impl::afterFirstParseForTest() {
    static std::function<void()> s_hook;
    return s_hook;
}

void XmlConfig::Impl::logRawXmlDocument(const char* in_szFile, const std::string& in_strBytes) const {
    const Logger& logger = *fileScopeLogger();
    if (!logger.isEnabledFor(INFO_LOG_LEVEL) || logger.getChainedNumAppender() == 0) return;
    // Every line numbered; a line longer than 2046 characters goes on in the
    // next entries, and the text of a line ends at a NUL character.
    const std::size_t uiMaxPiece = 2046;
    std::string strText;
    std::ostringstream line;
    std::size_t uiAt = 0;
    for (unsigned uiLine = 1;; ++uiLine) {
        line.str(std::string());
        line << std::setw(6) << uiLine << ": ";
        strText += line.str();
        if (uiAt == in_strBytes.size()) break;
        const std::size_t uiRest = std::min(uiMaxPiece, in_strBytes.size() - uiAt);
        const std::size_t uiFeed = in_strBytes.find('\n', uiAt);
        const bool bEnded = uiFeed != std::string::npos && uiFeed - uiAt < uiRest;
        const std::size_t uiLength = bEnded ? uiFeed - uiAt : uiRest;
        const std::string strPiece = in_strBytes.substr(uiAt, uiLength);
        strText += strPiece.c_str();
        uiAt += uiLength + (bEnded ? 1 : 0);
        if (!bEnded && uiAt == in_strBytes.size() && uiLength < uiMaxPiece) break;  // last line without a line feed
        strText += "\n";
    }
    TELVARO_LOG_INFO(logger, "PSTN configuration: " << in_szFile << "\n" << strText);
}

xmlDoc* XmlConfig::Impl::loadAndValidateXmlDocument(const char* in_szFile, const char* in_szSchemaFile) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "Config::loadAndValidateXmlDocument");
    // Both files are read here, without blocking on a path that is not a
    // regular file (a FIFO would wait for a writer), and within the size a
    // configuration may have.  libxml2 parses only the bytes read, and every
    // parse of the configuration parses the same bytes: a file saved while
    // it loads changes nothing of the load.
    std::string strBytes;
    std::string strError;
    switch (File::readRegular(in_szFile, s_uiMaxFileSize, strBytes, strError)) {
    case File::eREAD_OK: break;
    case File::eREAD_OPEN_FAILED:
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to open PSTN configuration file: " << in_szFile);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to parse XML file " << in_szFile);
        return nullptr;
    case File::eREAD_TOO_BIG:
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused PSTN configuration file " << in_szFile << ": " << strError
                                                  << " a configuration file may hold");
        return nullptr;
    case File::eREAD_NOT_REGULAR:
    case File::eREAD_FAILED:
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused PSTN configuration file " << in_szFile << ": " << strError);
        return nullptr;
    }
    std::string strSchemaBytes;
    if (File::readRegular(in_szSchemaFile, s_uiMaxFileSize, strSchemaBytes, strError) != File::eREAD_OK) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load the schema file : " << in_szSchemaFile << ": "
                                                  << strError);
        return nullptr;
    }
    logRawXmlDocument(in_szFile, strBytes);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "loading PSTN configuration \nPSTN Configuration XML file: "
                                              << in_szFile << "\nRelaxNG schema file: " << in_szSchemaFile);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Validating Relax-NG file (" << in_szSchemaFile << ")...");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Creating RelaxNG parser context...");

    XML::LoggerAndLevel routing(*fileScopeLogger(), ERROR_LOG_LEVEL);
    LoadGuard guard(routing);

    // The schema is parsed as the file is: no document type declaration.
    bool bSchemaDoctype = false;
    xmlRelaxNGParserCtxtPtr pParser = XML::newRelaxNGParserCtxtWithoutDtd(
        strSchemaBytes.data(), strSchemaBytes.size(), in_szSchemaFile, s_iParseOptions, bSchemaDoctype);
    if (!pParser) {
        // Bytes that do not parse are a schema that does not compile.
        routing.flush();
        if (bSchemaDoctype)
            TELVARO_LOG_ERROR(*fileScopeLogger(), "refused PSTN configuration schema file "
                                                      << in_szSchemaFile << ": a document type declaration is not allowed");
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to parse RelaxNG schema file " << in_szSchemaFile);
        return nullptr;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Compiling RelaxNG schema file " << in_szSchemaFile << "...");
    xmlRelaxNGPtr pSchema = compileSchema(pParser, routing);
    xmlRelaxNGFreeParserCtxt(pParser);
    if (!pSchema) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to parse RelaxNG schema file " << in_szSchemaFile);
        return nullptr;
    }
    xmlRelaxNGValidCtxtPtr pValidation = xmlRelaxNGNewValidCtxt(pSchema);
    if (!pValidation) {
        xmlRelaxNGFree(pSchema);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to create a XML validation context to validate file "
                                                  << in_szFile);
        return nullptr;
    }
    // The schema lists sections as the choice of their orders (libxml2
    // validates long lists in linear time only so), and then reports a fault
    // inside a section as a wrong element at the root.  Its reports go to
    // DEBUG first; when it refuses the document, the sections validated one
    // by one give the message (below).
    // The document as parsed first (without the blanks between elements)
    // is only checked: the reports come from its second parse (below).
    xmlRelaxNGSetValidErrors(pValidation, &XML::xmlGenericLogFuncToTvroLogger, &XML::xmlGenericLogFuncToTvroLogger,
                             nullptr);
    xmlRelaxNGSetValidStructuredErrors(pValidation, &XML::xmlStructuredLogFuncToTvroLogger, nullptr);
    ListLengthWatch listWatch;
    xmlDoc* pDoc = parseConfigurationFile(in_szFile, strBytes, s_iParseOptions, &listWatch);
    if (afterFirstParseForTest()) afterFirstParseForTest()();
    if (!pDoc) {
        routing.flush();
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to parse XML file " << in_szFile);
        xmlRelaxNGFreeValidCtxt(pValidation);
        xmlRelaxNGFree(pSchema);
        return nullptr;
    }
    std::size_t uiBound = 0;
    // The tree is walked for the element to name only when the parse saw
    // a list too long.
    if (const xmlNode* pLong = listWatch.overlong() && xmlDocGetRootElement(pDoc)
                                   ? firstOverlongList(xmlDocGetRootElement(pDoc), &uiBound)
                                   : nullptr) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "refused PSTN configuration file "
                                                  << in_szFile << ": element " << XmlSupport::elementName(pLong)
                                                  << XmlSupport::declaredAt(pLong) << " holds more than " << uiBound
                                                  << " elements");
        xmlFreeDoc(pDoc);
        xmlRelaxNGFreeValidCtxt(pValidation);
        xmlRelaxNGFree(pSchema);
        return nullptr;
    }
    const int iResult = xmlRelaxNGValidateDoc(pValidation, pDoc);
    xmlRelaxNGFreeValidCtxt(pValidation);
    if (iResult != 0) {
        xmlDoc* const pWithBlanks = parseAgainWithBlanks(in_szFile, strBytes, routing);
        if (pWithBlanks) {
            xmlFreeDoc(pDoc);
            pDoc = pWithBlanks;
        }
        XML::LoggerAndLevel validityRouting(*fileScopeLogger(), DEBUG_LOG_LEVEL);
        int iAgain = -1;
        if (xmlRelaxNGValidCtxtPtr pAgain = xmlRelaxNGNewValidCtxt(pSchema)) {
            xmlRelaxNGSetValidErrors(pAgain, &XML::xmlGenericLogFuncToTvroLogger, &XML::xmlGenericLogFuncToTvroLogger,
                                     &validityRouting);
            xmlRelaxNGSetValidStructuredErrors(pAgain, &XML::xmlStructuredLogFuncToTvroLogger, &validityRouting);
            iAgain = xmlRelaxNGValidateDoc(pAgain, pDoc);
            xmlRelaxNGFreeValidCtxt(pAgain);
        }
        validityRouting.flush();
        // The document with its blanks is the one that counts: valid so,
        // it is taken as it always was (its elements, parsed from the same
        // bytes, are those whose lists were counted).
        if (pWithBlanks && iAgain == 0) {
            xmlRelaxNGFree(pSchema);
            return pDoc;
        }
        // Each section on its own, against its own definition in the
        // schema: libxml2 then reports a fault inside a section at its
        // element, attribute and line.  Only when every section is valid on
        // its own is the fault in the sections' arrangement, and the
        // report of the whole document is the message.
        if (!reportFaultySections(pDoc, in_szFile, in_szSchemaFile, strSchemaBytes, routing)) {
            xmlRelaxNGValidCtxtPtr pReport = xmlRelaxNGNewValidCtxt(pSchema);
            if (pReport) {
                xmlRelaxNGSetValidErrors(pReport, &XML::xmlGenericLogFuncToTvroLogger,
                                         &XML::xmlGenericLogFuncToTvroLogger, &routing);
                xmlRelaxNGSetValidStructuredErrors(pReport, &XML::xmlStructuredLogFuncToTvroLogger, &routing);
                (void)xmlRelaxNGValidateDoc(pReport, pDoc);
                xmlRelaxNGFreeValidCtxt(pReport);
                routing.flush();
            }
        }
        xmlRelaxNGFree(pSchema);
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to validate PSTN configuration file "
                                                  << in_szFile << " against schema " << in_szSchemaFile);
        xmlFreeDoc(pDoc);
        return nullptr;
    }
    xmlRelaxNGFree(pSchema);
    return pDoc;
}

bool XmlConfig::Impl::loadSections(xmlNode* in_pRoot) {
    return loadProvidersConfig(in_pRoot) && loadBoardsConfig(in_pRoot) && loadInterfacePhysicalsConfig(in_pRoot) &&
           loadCallControlConfig(in_pRoot) && performFinalValidation();
}

namespace {
// What became of one element of a section.
enum ElementOutcome { eELEMENT_TAKEN, eELEMENT_FAULTY, eELEMENT_REFUSED };

// Steps E to G: every element child of the named section, through the
// factory operation, handed to the model.  A faulty element gets the
// summary line; an element the model refuses (a board ID already used, ...)
// has been reported by the model, which knows nothing of the file, so the
// element and its line follow.
template <class Serializer, class NewFn, class HandleFn>
bool loadSection(xmlNode* in_pRoot, const char* in_szSection, NewFn&& in_newSerializer, const char* in_szAssert,
                 const char* in_szKind, HandleFn&& in_handle) {
    xmlNode* pSection = XmlSupport::firstChildElement(in_pRoot, in_szSection);
    if (!pSection) {
        // The schema requires the section; a document read without it holds
        // nothing of the section's kind.
        return true;
    }
    for (xmlNode* pElement = XmlSupport::firstChildElement(pSection); pElement;
         pElement = XML::findNextElement(pElement)) {
        std::unique_ptr<Serializer> pSerializer(in_newSerializer(XmlSupport::elementName(pElement)));
        if (!pSerializer) {
            Assertion(false, in_szAssert, *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        const ElementOutcome eOutcome = in_handle(*pSerializer, pElement);
        if (eOutcome == eELEMENT_REFUSED) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Configuration of the " << in_szKind << " "
                                                      << XmlSupport::elementName(pElement)
                                                      << XmlSupport::declaredAt(pElement)
                                                      << " was refused by the configuration model. ");
            return false;
        }
        if (eOutcome == eELEMENT_FAULTY) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "Configuration of the " << in_szKind << " "
                                                      << XmlSupport::elementName(pElement)
                                                      << XmlSupport::declaredAt(pElement)
                                                      << " contains one ore more errors. ");
            return false;
        }
    }
    return true;
}

} // namespace

bool XmlConfig::Impl::loadProvidersConfig(xmlNode* in_pRoot) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlConfig::Impl::loadProvidersConfig");
    return loadSection<ProviderConfigXmlSerializer>(
        in_pRoot, "providers",
        [this](const char* in_szName) { return m_pFactory->newProviderConfigXmlSerializer(in_szName); },
        "!pProviderConfigXmlSerializer.isNull()", "provider",
        [this](ProviderConfigXmlSerializer& io_serializer, xmlNode* in_pElement) {
            ProviderConfig* pProvider = io_serializer.read(in_pElement, *m_pOwner);
            if (!pProvider) return eELEMENT_FAULTY;
            return m_pOwner->addProviderConfig(pProvider) ? eELEMENT_TAKEN : eELEMENT_REFUSED;
        });
}

bool XmlConfig::Impl::loadBoardsConfig(xmlNode* in_pRoot) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlConfig::Impl::loadBoardsConfig");
    return loadSection<BoardConfigXmlSerializer>(
        in_pRoot, "boards",
        [this](const char* in_szName) { return m_pFactory->newBoardConfigXmlSerializer(in_szName); },
        "!pBoardConfigXmlSerializer.isNull()", "board",
        [this](BoardConfigXmlSerializer& io_serializer, xmlNode* in_pElement) {
            BoardConfig* pBoard = io_serializer.read(in_pElement, *m_pOwner);
            if (!pBoard) return eELEMENT_FAULTY;
            return m_pOwner->addBoardConfig(pBoard) ? eELEMENT_TAKEN : eELEMENT_REFUSED;
        });
}

bool XmlConfig::Impl::loadInterfacePhysicalsConfig(xmlNode* in_pRoot) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlConfig::Impl::loadInterfacePhysicalsConfig");
    return loadSection<InterfacePhysicalConfigXmlSerializer>(
        in_pRoot, "physicalInterfaceConfigs",
        [this](const char* in_szName) { return m_pFactory->newInterfacePhysicalConfigXmlSerializer(in_szName); },
        "!pInterfacePhysicalConfigXmlSerializer.isNull()", "physical configuration",
        [this](InterfacePhysicalConfigXmlSerializer& io_serializer, xmlNode* in_pElement) {
            // The reader has given the configuration to its interfaces.
            return io_serializer.read(in_pElement, *m_pOwner).isNull() ? eELEMENT_FAULTY : eELEMENT_TAKEN;
        });
}

bool XmlConfig::Impl::loadCallControlConfig(xmlNode* in_pRoot) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlConfig::Impl::loadCallControlConfig");
    xmlNode* pCallControl = XmlSupport::firstChildElement(in_pRoot, "callControl");
    if (!pCallControl) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Can't load call control parameters. Make sure to have a "
                                                  << '"' << "callControl" << '"'
                                                  << " element your   configuration file.");
        return false;
    }
    CallControlConfigXmlSerializer serializer;
    TSHandle<CallControlConfig> hCallControl = serializer.read(pCallControl, *m_pOwner);
    if (hCallControl.isNull()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Call Control configuration" << XmlSupport::declaredAt(pCallControl)
                                                                           << " contains one ore more errors. ");
        return false;
    }
    if (!m_pOwner->setCallControlConfig(hCallControl)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not set Call Control configuration"
                                                  << XmlSupport::declaredAt(pCallControl)
                                                  << " contains one ore more errors. ");
        return false;
    }
    return true;
}

// --- XmlConfig -----------------------------------------------------------------

XmlConfig::XmlConfig() : m_pImpl(new Impl(this, new XmlSerializerObjectFactory())) {}

XmlConfig::~XmlConfig() {}

const XmlSerializerObjectFactory* XmlConfig::getXmlSerializerObjectFactory() const {
    return m_pImpl.isNull() ? nullptr : m_pImpl->getFactory();
}

bool XmlConfig::load(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XmlConfig::load");
    m_pImpl = CountedBuiltInPtr<Impl, ReferenceCount>(new Impl(this, new XmlSerializerObjectFactory()));
    if (m_pImpl.isNull()) {
        Assertion(false, "!m_pImpl.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    std::string strFile;
    if (!in_config.getStringParameter(s_szFileParam, strFile)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Can't find global configuration parameter: " << s_szFileParam << ".");
        return false;
    }
    std::string strSchemaFile;
    if (!in_config.getStringParameter(s_szSchemaFileParam, strSchemaFile)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Can't find global configuration parameter: " << s_szSchemaFileParam << ".");
        return false;
    }
    return load(strFile.c_str(), strSchemaFile.c_str());
}

bool XmlConfig::load(const char* in_szFileName, const char* in_szSchemaFileName) {
    if (!in_szFileName || !in_szSchemaFileName) {
        Assertion(false, "in_szFileName && in_szSchemaFileName", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    XmlLibraryUse libraryUse;
    // The file is read into an empty model of its own, which replaces this
    // model only when everything was read and checked: a second load gives
    // the model of the second file alone, and a failed one leaves the model
    // as it was.  (Adding a file to what earlier loads gave cannot work:
    // every file names the korvani provider.)  Handles taken from the
    // earlier model stay valid.
    XmlConfig loaded;
    Impl& impl = *loaded.m_pImpl;
    XmlDocumentHolder document(impl.loadAndValidateXmlDocument(in_szFileName, in_szSchemaFileName));
    if (!document.get()) return false;
    xmlNode* pRoot = xmlDocGetRootElement(document.get());
    if (!pRoot) {
        Assertion(false, "pRootNode", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!impl.loadSections(pRoot)) return false;
    swapContent(loaded);
    return true;
}

} // namespace Pstn
} // namespace Telvaro
