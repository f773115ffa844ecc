#include <xml/XmlUtil.h>

#include <telvaro/FileUtil.h>

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <strings.h>

namespace Telvaro {
namespace XML {

namespace {
std::atomic<int> s_iOpenCount{0};

bool hasName(const xmlNode* in_pNode, const char* in_szName) {
    return in_szName && in_pNode->name && std::strcmp(reinterpret_cast<const char*>(in_pNode->name), in_szName) == 0;
}
// The options that would let a document type declaration do anything
// (load a DTD, substitute entities, add default attributes, validate).
const int kDtdOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID;

// What a parse's hooks share, through the context's private pointer.
struct ParseHooks {
    bool* pDocumentType;
    ElementObserver* pObserver;
    startElementNsSAX2Func startElement;  // the tree builder's own
    std::string* pFirstError;             // when set, the parser's errors end here
};

// SAX hook called when the parser has read "<!DOCTYPE name ...": the parse
// ends there, before the internal subset or an external one is read.
void refuseDocumentType(void* in_pContext, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr pContext = static_cast<xmlParserCtxtPtr>(in_pContext);
    if (pContext->_private) *static_cast<ParseHooks*>(pContext->_private)->pDocumentType = true;
    xmlStopParser(pContext);
}

// The tree builder's start of an element, then the observer with the
// element it added.
void observeStartElement(void* in_pContext, const xmlChar* in_szLocalName, const xmlChar* in_szPrefix,
                         const xmlChar* in_szUri, int in_iNamespaces, const xmlChar** in_aNamespaces,
                         int in_iAttributes, int in_iDefaulted, const xmlChar** in_aAttributes) {
    xmlParserCtxtPtr pContext = static_cast<xmlParserCtxtPtr>(in_pContext);
    const ParseHooks& hooks = *static_cast<ParseHooks*>(pContext->_private);
    xmlNode* const pBefore = pContext->node;
    hooks.startElement(in_pContext, in_szLocalName, in_szPrefix, in_szUri, in_iNamespaces, in_aNamespaces,
                       in_iAttributes, in_iDefaulted, in_aAttributes);
    if (pContext->node && pContext->node != pBefore)
        hooks.pObserver->elementAdded(pContext->node, pContext->input ? static_cast<long>(pContext->input->line) : -1);
}

// The parser's structured report of a fault: the first error is kept as
// "line <n>: <message>", the rest (and every warning) dropped.
void keepFirstError(void* in_pContext, xmlErrorPtr in_pError) {
    xmlParserCtxtPtr pContext = static_cast<xmlParserCtxtPtr>(in_pContext);
    if (!pContext || !pContext->_private || !in_pError || in_pError->level < XML_ERR_ERROR) return;
    std::string& strFirst = *static_cast<ParseHooks*>(pContext->_private)->pFirstError;
    if (!strFirst.empty()) return;
    strFirst = "line " + std::to_string(in_pError->line) + ": " + (in_pError->message ? in_pError->message : "");
    while (!strFirst.empty() && (strFirst.back() == '\n' || strFirst.back() == ' ')) strFirst.pop_back();
}

class RefusingContext {
public:
    // With out_pFirstError, the parser's errors are not reported: the first
    // one is kept there.
    explicit RefusingContext(bool& out_bDocumentType, ElementObserver* in_pObserver = nullptr,
                             std::string* out_pFirstError = nullptr)
        : m_pContext(xmlNewParserCtxt()), m_hooks{&out_bDocumentType, in_pObserver, nullptr, out_pFirstError} {
        out_bDocumentType = false;
        if (!m_pContext) return;
        m_pContext->_private = &m_hooks;
        m_pContext->sax->internalSubset = &refuseDocumentType;
        m_pContext->sax->externalSubset = &refuseDocumentType;
        if (out_pFirstError) {
            out_pFirstError->clear();
            // The parser hands its structured reports the context itself.
            m_pContext->sax->serror = &keepFirstError;
        }
        if (in_pObserver && m_pContext->sax->startElementNs) {
            m_hooks.startElement = m_pContext->sax->startElementNs;
            m_pContext->sax->startElementNs = &observeStartElement;
        }
    }
    ~RefusingContext() {
        if (m_pContext) xmlFreeParserCtxt(m_pContext);
    }
    RefusingContext(const RefusingContext&) = delete;
    RefusingContext& operator=(const RefusingContext&) = delete;
    xmlParserCtxtPtr get() const { return m_pContext; }

private:
    xmlParserCtxtPtr m_pContext;
    ParseHooks m_hooks;
};

int safeOptions(int in_iOptions) { return (in_iOptions & ~kDtdOptions) | XML_PARSE_NONET; }

// A document that still carries a declaration (never expected once the hook
// stopped the parse) is refused all the same.
xmlDoc* refuseIfTyped(xmlDoc* in_pDoc, bool& io_bDocumentType) {
    if (in_pDoc && (in_pDoc->intSubset || in_pDoc->extSubset)) io_bDocumentType = true;
    if (in_pDoc && io_bDocumentType) {
        xmlFreeDoc(in_pDoc);
        return nullptr;
    }
    return in_pDoc;
}

// The document in in_pData, parsed as readMemoryWithoutDtd does; with
// out_pFirstError, the parser's errors are not reported but the first one is
// kept there.
xmlDoc* readMemory(const char* in_pData, std::size_t in_uiSize, const char* in_szUrl, int in_iOptions,
                   bool& out_bDocumentType, std::string* out_pFirstError) {
    RefusingContext context(out_bDocumentType, nullptr, out_pFirstError);
    if (!context.get() || !in_pData || in_uiSize > static_cast<std::size_t>(INT_MAX)) return nullptr;
    xmlDoc* pDoc = xmlCtxtReadMemory(context.get(), in_pData, static_cast<int>(in_uiSize), in_szUrl, nullptr,
                                     safeOptions(in_iOptions));
    return refuseIfTyped(pDoc, out_bDocumentType);
}

// The guard of this thread's loads, and libxml2's loader as it was before
// ours took its place (used outside every guard).  That loader is written
// and read under the mutex only: a thread loading outside every guard runs
// ours as soon as another thread has installed it, while the install may
// still be under way.
thread_local ExternalFileGuard* t_pActiveGuard = nullptr;
std::mutex s_loaderMutex;
xmlExternalEntityLoader s_unguardedLoader = nullptr;

xmlParserInputPtr guardedLoader(const char* in_szUrl, const char* in_szId, xmlParserCtxtPtr in_pContext) {
    if (ExternalFileGuard* pGuard = t_pActiveGuard) return pGuard->load(in_szUrl, in_pContext);
    xmlExternalEntityLoader unguarded = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_loaderMutex);
        unguarded = s_unguardedLoader;
    }
    return unguarded ? unguarded(in_szUrl, in_szId, in_pContext) : nullptr;
}

// Makes guardedLoader libxml2's loader (once, or again when something else
// took its place since).
void installGuardedLoader() {
    std::lock_guard<std::mutex> lock(s_loaderMutex);
    const xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
    if (current == &guardedLoader) return;
    s_unguardedLoader = current;
    xmlSetExternalEntityLoader(&guardedLoader);
}

// Whether in_str starts with in_szPrefix, letters of either case alike (URL
// schemes and host names are so).
bool startsWith(const std::string& in_str, const char* in_szPrefix) {
    return strncasecmp(in_str.c_str(), in_szPrefix, std::strlen(in_szPrefix)) == 0;
}

// The local path in_strUrl names, as libxml2's own file loader first takes
// it: a path as it stands, or a "file:" URL of this host with its prefix
// dropped ("file://localhost/p", "file:///p" and "file:/p" all name /p).
// False for every other scheme and host.
bool localPath(const std::string& in_strUrl, std::string& out_strPath) {
    if (startsWith(in_strUrl, "file:")) {
        std::string strRest = in_strUrl.substr(5);
        if (startsWith(strRest, "//localhost/")) strRest.erase(0, 11);
        else if (startsWith(strRest, "///")) strRest.erase(0, 2);
        else if (startsWith(strRest, "//")) return false;
        if (strRest.empty() || strRest[0] != '/') return false;
        out_strPath = strRest;
        return true;
    }
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    std::size_t i = 0;
    while (i < in_strUrl.size() &&
           (std::isalpha(static_cast<unsigned char>(in_strUrl[i])) ||
            (i > 0 && (std::isdigit(static_cast<unsigned char>(in_strUrl[i])) || in_strUrl[i] == '+' ||
                       in_strUrl[i] == '-' || in_strUrl[i] == '.'))))
        ++i;
    if (i > 0 && i < in_strUrl.size() && in_strUrl[i] == ':') return false;
    out_strPath = in_strUrl;
    return !out_strPath.empty();
}

// in_strPath with its %-escapes undone, as libxml2's file loader tries it
// when the path as given cannot be opened (libxml2 builds the names of the
// files a schema pulls in as URLs: a blank becomes "%20", "ö" "%C3%B6").
std::string unescapedPath(const std::string& in_strPath) {
    char* szPath = xmlURIUnescapeString(in_strPath.c_str(), 0, nullptr);
    if (!szPath) return in_strPath;
    const std::string strPath = szPath;
    xmlFree(szPath);
    return strPath;
}

} // namespace

ExternalFileGuard::ExternalFileGuard(const Logger& in_logger, std::size_t in_uiMaxBytes)
    : m_logger(in_logger), m_uiMaxBytes(in_uiMaxBytes), m_uiRequests(0), m_uiLoads(0), m_bRefused(false),
      m_pOuter(t_pActiveGuard) {
    installGuardedLoader();
    t_pActiveGuard = this;
}

ExternalFileGuard::~ExternalFileGuard() { t_pActiveGuard = m_pOuter; }

bool ExternalFileGuard::wasRefused(const char* in_szUrl) const {
    if (!in_szUrl) return false;
    const auto refused = [this](const char* in_sz) {
        return m_strLastRefused == in_sz || m_refusedUrls.count(in_sz) != 0;
    };
    if (refused(in_szUrl)) return true;
    // libxml2's reports name a file as the schema wrote it, while its loader
    // is handed the canonical form ("//host/x.rng" loses a slash).
    xmlChar* const szCanonical = xmlCanonicPath(reinterpret_cast<const xmlChar*>(in_szUrl));
    if (!szCanonical) return false;
    const char* const szLoaded = reinterpret_cast<const char*>(szCanonical);
    const bool bRefused = std::strcmp(szLoaded, in_szUrl) != 0 && refused(szLoaded);
    xmlFree(szCanonical);
    return bRefused;
}

xmlParserInputPtr ExternalFileGuard::load(const char* in_szUrl, xmlParserCtxtPtr in_pContext) {
    const std::string strUrl = in_szUrl ? in_szUrl : "";
    ++m_uiRequests;
    // A file asked for again once refused is refused at once, and quietly:
    // its refusal was told.
    if (m_refusedUrls.count(strUrl) != 0) {
        m_strLastRefused = strUrl;
        return nullptr;
    }
    std::string strReason;
    std::string strBytes;
    std::string strPath;
    // The name the refusal gives: the URL, or the path opened when that is
    // the URL unescaped.
    std::string strName = strUrl.empty() ? "(no URL)" : strUrl;
    if (++m_uiLoads > s_uiMaxFiles) {
        strReason = "more than " + std::to_string(s_uiMaxFiles) + " files pulled in";
    } else if (strUrl.empty()) {
        strReason = "no file named";
    } else if (!localPath(strUrl, strPath)) {
        strReason = "not a local file (nothing is fetched from the network)";
    } else {
        const std::size_t uiMaxBytes = std::min<std::size_t>(m_uiMaxBytes, INT_MAX);
        File::ReadStatus eRead = File::readRegular(strPath.c_str(), uiMaxBytes, strBytes, strReason);
        if (eRead == File::eREAD_OPEN_FAILED && strPath.find('%') != std::string::npos) {
            // Unescaped, "%00" would end the name early: another file.
            if (strPath.find("%00") != std::string::npos) {
                strReason = "an escaped NUL character in its name";
            } else {
                const std::string strUnescaped = unescapedPath(strPath);
                if (strUnescaped != strPath) {
                    strName = strUnescaped;
                    eRead = File::readRegular(strUnescaped.c_str(), uiMaxBytes, strBytes, strReason);
                }
            }
        }
        if (eRead == File::eREAD_OK) {
            strReason.clear();
            // The parser's own reports of a file that does not parse stay
            // quiet: the first one is told with the refusal.
            bool bDocumentType = false;
            std::string strParseError;
            xmlDoc* const pDoc = readMemory(strBytes.data(), strBytes.size(), strUrl.c_str(), XML_PARSE_NONET,
                                            bDocumentType, &strParseError);
            if (bDocumentType) strReason = "a document type declaration is not allowed";
            else if (!pDoc)
                strReason = "not well-formed XML" + (strParseError.empty() ? "" : " (" + strParseError + ")");
            if (pDoc) xmlFreeDoc(pDoc);
        }
    }
    if (strReason.empty()) {
        // libxml2 parses the bytes checked (its buffer holds a copy), with
        // the URL as the name of what it parses, so that what the file
        // pulls in is found beside it.
        xmlParserInputBufferPtr pBuffer =
            xmlParserInputBufferCreateMem(strBytes.data(), static_cast<int>(strBytes.size()), XML_CHAR_ENCODING_NONE);
        xmlParserInputPtr pInput = pBuffer ? xmlNewIOInputStream(in_pContext, pBuffer, XML_CHAR_ENCODING_NONE) : nullptr;
        if (pInput) {
            pInput->filename = reinterpret_cast<const char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(in_szUrl)));
            return pInput;
        }
        if (pBuffer) xmlFreeParserInputBuffer(pBuffer);
        strReason = "out of memory";
    }
    m_bRefused = true;
    m_strLastRefused = strUrl;
    // Within the bound each file refused is remembered (at most
    // s_uiMaxFiles names); past it, the first refusal only is reported.
    if (m_uiLoads <= s_uiMaxFiles) m_refusedUrls.insert(strUrl);
    if (m_uiLoads <= s_uiMaxFiles + 1) TELVARO_LOG_ERROR(m_logger, "refused to load " << strName << ": " << strReason);
    return nullptr;
}

namespace {
// Where a report of libxml2 is: its file and line, and the start of the
// entry xmlStructuredLogFuncToTvroLogger writes for it ("<file>:<line>: ",
// then "element <name>: " when it names an element).
struct ReportPlace {
    std::string strFile;
    long lLine;
    std::string strPrefix;
};

ReportPlace placeOf(const xmlError& in_error) {
    ReportPlace place{in_error.file ? in_error.file : "(no file)", in_error.line, ""};
    const xmlNode* pNode = static_cast<const xmlNode*>(in_error.node);
    const bool bElement = pNode && pNode->type == XML_ELEMENT_NODE && pNode->name;
    if (bElement) {
        if (!in_error.file && pNode->doc && pNode->doc->URL) {
            place.strFile = reinterpret_cast<const char*>(pNode->doc->URL);
            place.lLine = xmlGetLineNo(pNode);
        } else if (in_error.line == 0) {
            place.lLine = xmlGetLineNo(pNode);
        }
    }
    place.strPrefix = place.strFile + ":" + std::to_string(place.lLine) + ": ";
    if (bElement) place.strPrefix += "element " + std::string(reinterpret_cast<const char*>(pNode->name)) + ": ";
    return place;
}

const char* messageOf(const xmlError& in_error) { return in_error.message ? in_error.message : "(no message)"; }

// libxml2's word that a file a schema pulls in could not be loaded ("could
// not load", "Failed to load include", "Failed to load externalRef"): the
// file is its first string, the include or external reference (when
// given) its element.
bool isLoadFailure(const xmlError& in_error) {
    return in_error.domain == XML_FROM_RELAXNGP &&
           (in_error.code == XML_RNGP_PARSE_ERROR || in_error.code == XML_RNGP_INCLUDE_FAILURE ||
            in_error.code == XML_RNGP_EXTERNAL_REF_FAILURE);
}

// libxml2's word that an element of a schema is empty ("define has no
// children", "Element choice is empty", "element has no content", ...).
bool isEmptyElement(const xmlError& in_error) {
    if (in_error.domain != XML_FROM_RELAXNGP) return false;
    switch (in_error.code) {
    case XML_RNGP_CHOICE_EMPTY:
    case XML_RNGP_DEFINE_EMPTY:
    case XML_RNGP_ELEMENT_EMPTY:
    case XML_RNGP_ELEMENT_NO_CONTENT:
    case XML_RNGP_EMPTY_CONSTRUCT:
    case XML_RNGP_EXCEPT_EMPTY:
    case XML_RNGP_EXCEPT_NO_CONTENT:
    case XML_RNGP_GRAMMAR_EMPTY:
    case XML_RNGP_INTERLEAVE_EMPTY:
    case XML_RNGP_INTERLEAVE_NO_CONTENT:
    case XML_RNGP_START_EMPTY:
        return true;
    default:
        return false;
    }
}

// An element of the schema as a report names it: its node, and its
// document, name and line, so that a node freed and its memory given to
// another element during the compile is not taken for it.
typedef std::tuple<const xmlNode*, const xmlDoc*, const xmlChar*, long> ElementKey;

ElementKey keyOf(const xmlNode* in_pElement) {
    return ElementKey(in_pElement, in_pElement->doc, in_pElement->name, xmlGetLineNo(in_pElement));
}

// What compileRelaxNG's handler of libxml2's reports works with.  The
// reports kept are written once the compile has ended, by file, line and
// text: libxml2 finds some faults (references to nothing defined, say) in
// the order of hash tables that are seeded anew for each compile, so the
// order they come in changes from run to run.
struct CompileReports {
    struct Kept {
        std::string strFile;
        long lLine;
        std::string strText;  // the entry
        bool operator<(const Kept& in_other) const {
            return std::tie(strFile, lLine, strText) < std::tie(in_other.strFile, in_other.lLine, in_other.strText);
        }
    };

    const ExternalFileGuard& guard;
    bool bFileAndLine;
    // The elements that held an include or external reference of a file
    // refused (libxml2 removes it, and may then find them empty).
    std::set<ElementKey> emptiedElements;
    std::unordered_set<std::string> entries;  // of the reports kept
    std::vector<Kept> kept;
};

void keepCompileReport(void* in_pContext, xmlErrorPtr in_pError) {
    CompileReports& reports = *static_cast<CompileReports*>(in_pContext);
    if (!in_pError) return;
    const xmlError& error = *in_pError;
    const xmlNode* const pNode = static_cast<const xmlNode*>(error.node);
    const bool bElement = pNode && pNode->type == XML_ELEMENT_NODE;
    // A file refused: its refusal is the word on it.
    if (isLoadFailure(error) && reports.guard.wasRefused(error.str1)) {
        if (bElement && pNode->parent && pNode->parent->type == XML_ELEMENT_NODE)
            reports.emptiedElements.insert(keyOf(pNode->parent));
        return;
    }
    // Nor is the element that held it reported empty.  Whether a definition
    // the schema lacks would have been in the file cannot be told without
    // reading it: a reference to nothing defined is reported.
    if (bElement && isEmptyElement(error) && reports.emptiedElements.count(keyOf(pNode)) != 0) return;
    const ReportPlace place = placeOf(error);
    std::string strText = (reports.bFileAndLine ? place.strPrefix : std::string()) + messageOf(error);
    if (!reports.entries.insert(strText).second) return;
    reports.kept.push_back({place.strFile, place.lLine, std::move(strText)});
}
} // namespace

xmlRelaxNGPtr compileRelaxNG(xmlRelaxNGParserCtxtPtr in_pParser, const Logger& in_logger, std::size_t in_uiMaxBytes,
                             LoggerAndLevel& io_reports, bool in_bFileAndLine) {
    if (!in_pParser) return nullptr;
    ExternalFileGuard guard(in_logger, in_uiMaxBytes);
    CompileReports reports{guard, in_bFileAndLine, {}, {}, {}};
    xmlRelaxNGSetParserStructuredErrors(in_pParser, &keepCompileReport, &reports);
    xmlRelaxNGPtr pSchema = xmlRelaxNGParse(in_pParser);
    xmlRelaxNGSetParserStructuredErrors(in_pParser, nullptr, nullptr);
    std::sort(reports.kept.begin(), reports.kept.end());
    for (const CompileReports::Kept& report : reports.kept) {
        io_reports.flush();
        io_reports.append(report.strText.c_str());
    }
    io_reports.flush();
    return pSchema;
}

xmlDoc* readMemoryWithoutDtd(const char* in_pData, std::size_t in_uiSize, const char* in_szUrl, int in_iOptions,
                             bool& out_bDocumentType) {
    return readMemory(in_pData, in_uiSize, in_szUrl, in_iOptions, out_bDocumentType, nullptr);
}

xmlDoc* readIOWithoutDtd(xmlInputReadCallback in_read, xmlInputCloseCallback in_close, void* in_pSource,
                         const char* in_szUrl, int in_iOptions, bool& out_bDocumentType,
                         ElementObserver* in_pObserver) {
    RefusingContext context(out_bDocumentType, in_pObserver);
    if (!context.get()) {
        if (in_close) in_close(in_pSource);
        return nullptr;
    }
    xmlDoc* pDoc = xmlCtxtReadIO(context.get(), in_read, in_close, in_pSource, in_szUrl, nullptr,
                                 safeOptions(in_iOptions));
    return refuseIfTyped(pDoc, out_bDocumentType);
}

xmlRelaxNGParserCtxtPtr newRelaxNGParserCtxtWithoutDtd(const char* in_pData, std::size_t in_uiSize,
                                                       const char* in_szUrl, int in_iOptions,
                                                       bool& out_bDocumentType) {
    xmlDoc* const pDoc = readMemoryWithoutDtd(in_pData, in_uiSize, in_szUrl, in_iOptions, out_bDocumentType);
    if (!pDoc) return nullptr;
    // The context works on a copy of the document (compiling a schema
    // changes it).
    xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewDocParserCtxt(pDoc);
    xmlFreeDoc(pDoc);
    return pParser;
}

void initializeLibrary() {
    if (s_iOpenCount.fetch_add(1) == 0) xmlInitParser();
}

void closeLibrary() {
    int iCount = s_iOpenCount.load();
    // Never below zero: an unmatched close is ignored.
    while (iCount > 0 && !s_iOpenCount.compare_exchange_weak(iCount, iCount - 1)) {
    }
}

int openCount() { return s_iOpenCount.load(); }

xmlNode* findFirstElement(xmlNode* in_pNode) {
    for (xmlNode* p = in_pNode; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE) return p;
    return nullptr;
}

xmlNode* findFirstElement(xmlNode* in_pNode, const char* in_szName) {
    for (xmlNode* p = in_pNode; p; p = p->next)
        if (p->type == XML_ELEMENT_NODE && hasName(p, in_szName)) return p;
    return nullptr;
}

xmlNode* findNextElement(xmlNode* in_pElement) {
    return in_pElement ? findFirstElement(in_pElement->next) : nullptr;
}

xmlNode* findNextElement(xmlNode* in_pElement, const char* in_szName) {
    return in_pElement ? findFirstElement(in_pElement->next, in_szName) : nullptr;
}

void free(void* in_pMemory) {
    if (in_pMemory) xmlFree(in_pMemory);
}

LoggerAndLevel::LoggerAndLevel(const Logger& in_logger, LogLevel in_level)
    : m_logger(in_logger), m_level(in_level), m_uiEntries(0) {}

LoggerAndLevel::~LoggerAndLevel() { flush(); }

void LoggerAndLevel::append(const char* in_szText) {
    if (!in_szText) return;
    for (const char* p = in_szText; *p; ++p) {
        if (*p == '\n') {
            flush();
            continue;
        }
        m_strPending.push_back(*p);
        if (m_strPending.size() >= s_uiMaxLineLength) flush();
    }
}

void LoggerAndLevel::flush() {
    if (m_strPending.empty()) return;
    ++m_uiEntries;
    TELVARO_LOG(m_logger, m_level, m_strPending);
    m_strPending.clear();
}

void xmlGenericLogFuncToTvroLogger(void* in_pContext, const char* in_szFormat, ...) {
    LoggerAndLevel* pTarget = static_cast<LoggerAndLevel*>(in_pContext);
    if (!pTarget || !in_szFormat) return;
    char szBuffer[1024];
    va_list args;
    va_start(args, in_szFormat);
    va_list argsCopy;
    va_copy(argsCopy, args);
    const int iLength = std::vsnprintf(szBuffer, sizeof(szBuffer), in_szFormat, args);
    va_end(args);
    if (iLength < 0) {
        va_end(argsCopy);
        return;
    }
    if (static_cast<std::size_t>(iLength) < sizeof(szBuffer)) {
        va_end(argsCopy);
        pTarget->append(szBuffer);
        return;
    }
    // Longer than the stack buffer: format again into one of the right size
    // (bounded: libxml2's messages quote at most a short piece of the input).
    const std::size_t uiSize = std::min<std::size_t>(static_cast<std::size_t>(iLength) + 1, 1u << 20);
    std::vector<char> vecBuffer(uiSize);
    std::vsnprintf(vecBuffer.data(), vecBuffer.size(), in_szFormat, argsCopy);
    va_end(argsCopy);
    pTarget->append(vecBuffer.data());
}

void xmlStructuredLogFuncToTvroLogger(void* in_pContext, xmlErrorPtr in_pError) {
    LoggerAndLevel* pTarget = static_cast<LoggerAndLevel*>(in_pContext);
    if (!pTarget || !in_pError) return;
    pTarget->flush();
    pTarget->append((placeOf(*in_pError).strPrefix + messageOf(*in_pError)).c_str());
    pTarget->flush();
}

} // namespace XML
} // namespace Telvaro
