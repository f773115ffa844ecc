// The XML utility library: set-up and tear-down of libxml2 around one use,
// element walks over a sibling chain, release of libxml2's strings, the
// routing of libxml2's error and warning messages to a logger, and the one
// way this tree parses a document: with document type declarations refused,
// and the rules for the files a schema pulls in.
#ifndef XML_XMLUTIL_H
#define XML_XMLUTIL_H

#include <telvaro/Logger.h>

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>

namespace Telvaro {
namespace XML {

// Calls nest: the first call initialises libxml2's parser, the matching last
// closeLibrary ends the use.  libxml2's global state is never torn down
// (other users in the process may still hold documents), so closing is
// cheap and a later initialisation works again.
void initializeLibrary();
void closeLibrary();
// How many initializeLibrary calls are not yet closed.
int openCount();

// The first element among in_pNode and its following siblings (of that
// name, exact), or null; null in, null out.  Only element nodes are seen;
// text, comments and the rest are skipped.
xmlNode* findFirstElement(xmlNode* in_pNode);
xmlNode* findFirstElement(xmlNode* in_pNode, const char* in_szName);
// The next element sibling after in_pElement (of that name), or null.
xmlNode* findNextElement(xmlNode* in_pElement);
xmlNode* findNextElement(xmlNode* in_pElement, const char* in_szName);

// Releases a string libxml2 allocated (attribute values, node paths); null
// is allowed.
void free(void* in_pMemory);

// Parses a document with every document type declaration refused by the
// parser itself, whatever the document's encoding: the parse stops where
// the parser meets "<!DOCTYPE" (before any entity it declares is read), no
// DTD is loaded, no entity is substituted and nothing is fetched from the
// network, whatever in_iOptions asks.  A document whose text only mentions
// "<!DOCTYPE" (in a comment, a CDATA section) parses as usual.  Null when
// the document cannot be parsed; out_bDocumentType tells whether a document
// type declaration was the reason.  Parse errors go where libxml2's errors
// of this thread go; the refusal itself is the caller's to report.
xmlDoc* readMemoryWithoutDtd(const char* in_pData, std::size_t in_uiSize, const char* in_szUrl, int in_iOptions,
                             bool& out_bDocumentType);
// Told of each element as the parser adds it to the tree (its parent and
// earlier siblings linked, its attributes read), with the line the parser
// is at (the element's own line, which the node keeps only below 65535),
// on the parsing thread.
class ElementObserver {
public:
    virtual ~ElementObserver() = default;
    virtual void elementAdded(xmlNode* in_pElement, long in_lLine) = 0;
};

// The same, with the bytes coming from a read callback (closed with
// in_close, which may be null); in_pObserver, when given, is told of every
// element.
xmlDoc* readIOWithoutDtd(xmlInputReadCallback in_read, xmlInputCloseCallback in_close, void* in_pSource,
                         const char* in_szUrl, int in_iOptions, bool& out_bDocumentType,
                         ElementObserver* in_pObserver = nullptr);

// A RelaxNG parser context over schema bytes parsed as documents are
// (readMemoryWithoutDtd with in_iOptions): a schema holding a document type
// declaration is refused like a document, so no DTD is loaded and no entity
// it declares is read.  Null when the bytes do not parse or the context
// cannot be made; out_bDocumentType tells whether a document type
// declaration was the reason.  The caller frees the context
// (xmlRelaxNGFreeParserCtxt) and reports the refusal.
xmlRelaxNGParserCtxtPtr newRelaxNGParserCtxtWithoutDtd(const char* in_pData, std::size_t in_uiSize,
                                                       const char* in_szUrl, int in_iOptions,
                                                       bool& out_bDocumentType);

// While an object of this class lives, every file libxml2 opens on this
// thread through its loader of external resources (the schemas a RelaxNG
// schema pulls in with <include> and <externalRef>, and so the files those
// pull in in turn) is read as the readers read their own files: a local
// path or "file:" URL only (nothing is fetched from the network), a regular
// file only (a FIFO or a device is never waited on, a directory is refused),
// at most in_uiMaxBytes, parsed first with document type declarations
// refused (readMemoryWithoutDtd, so no entity it declares is ever read); a
// file that does not parse so is refused too.  libxml2 then parses the
// bytes read, not the file again.  The path is taken as libxml2's own file
// loader takes it: the name as given (a "file:" prefix dropped), and when
// that cannot be opened, the name with its %-escapes undone (libxml2 hands
// "a b/x.rng" over as "a%20b/x.rng"); every check applies to the file
// opened, and a name whose escapes would hide a NUL character is refused.
// Each file refused is one ERROR entry on in_logger, "refused to load
// <file>: <reason>" (<file> the URL, or the path opened when that is the URL
// unescaped); asked for again, it is refused without another entry.  At
// most s_uiMaxFiles files are read while the object lives (a schema that
// includes the same file twice at every level asks for twice as many at
// each one); past them every file is refused and the first refusal only is
// reported.  Objects nest, the innermost ruling; outside of all of them
// libxml2's loader works as it did.  Keep the object on the thread that
// parses.
class ExternalFileGuard {
public:
    static const std::size_t s_uiMaxFiles = 256;

    ExternalFileGuard(const Logger& in_logger, std::size_t in_uiMaxBytes);
    ~ExternalFileGuard();
    ExternalFileGuard(const ExternalFileGuard&) = delete;
    ExternalFileGuard& operator=(const ExternalFileGuard&) = delete;

    // Files asked for while the object lives.
    std::size_t getRequestCount() const { return m_uiRequests; }
    // Whether a file was refused while the object lives; whether in_szUrl
    // (as libxml2 asked for it, or as its reports name it) was (false for
    // null).
    bool hasRefused() const { return m_bRefused; }
    bool wasRefused(const char* in_szUrl) const;

    // libxml2's loader shape: the bytes of in_szUrl for in_pContext, or null
    // (refused).
    xmlParserInputPtr load(const char* in_szUrl, xmlParserCtxtPtr in_pContext);

private:
    Logger m_logger;
    std::size_t m_uiMaxBytes;
    std::size_t m_uiRequests;
    std::size_t m_uiLoads;               // requests not answered from m_refusedUrls
    bool m_bRefused;
    std::set<std::string> m_refusedUrls;  // refused within the bound
    std::string m_strLastRefused;
    ExternalFileGuard* m_pOuter;
};

class LoggerAndLevel;

// Compiles the RelaxNG schema of in_pParser (xmlRelaxNGParse) with the files
// it pulls in read under an ExternalFileGuard of its own (in_logger,
// in_uiMaxBytes): the bound on their number is this compile's alone.
// libxml2's reports of the compile go to io_reports, as libxml2 words them
// or, with in_bFileAndLine, as xmlStructuredLogFuncToTvroLogger writes them
// (file, line and element first), once the compile has ended: by file, then
// line, then text, whatever order libxml2 found them in (some it finds in
// an order that changes from run to run), and an entry that repeats one
// already written is dropped.  A file refused is told by its refusal:
// libxml2's reports that it could not be loaded are dropped, and so is its
// report that the element holding the include or external reference that
// named it is empty.  Every other report is written, whichever file it is
// about; a reference to a definition the refused file may have held among
// them (nothing tells it from a reference to nothing, short of reading the
// file).  The parser context's own error handlers are replaced: free it
// afterwards.  Null when the schema does not compile (the caller says so,
// once).
xmlRelaxNGPtr compileRelaxNG(xmlRelaxNGParserCtxtPtr in_pParser, const Logger& in_logger, std::size_t in_uiMaxBytes,
                             LoggerAndLevel& io_reports, bool in_bFileAndLine);

// A parsed document, freed with its owner.
struct DocFree {
    void operator()(xmlDoc* in_pDoc) const { xmlFreeDoc(in_pDoc); }
};
typedef std::unique_ptr<xmlDoc, DocFree> DocPtr;

// A string libxml2 allocated (an attribute value, a node path), released at
// the end of its scope; reads as "" when null.
class OwnedText {
public:
    explicit OwnedText(xmlChar* in_p) : m_p(in_p) {}
    ~OwnedText() { XML::free(m_p); }
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    bool isNull() const { return m_p == nullptr; }
    const char* c_str() const { return m_p ? reinterpret_cast<const char*>(m_p) : ""; }

private:
    xmlChar* m_p;
};

// Where xmlGenericLogFuncToTvroLogger writes: a logger and a level.  libxml2
// delivers one message in several pieces; the pieces are joined and each
// line (up to its line feed) becomes one log entry.  A line longer than
// s_uiMaxLineLength is written in parts.  What is pending when the object
// ends is written then.  Keep it alive while libxml2 may call back.
class LoggerAndLevel {
public:
    static const std::size_t s_uiMaxLineLength = 4096;

    LoggerAndLevel(const Logger& in_logger, LogLevel in_level);
    ~LoggerAndLevel();
    LoggerAndLevel(const LoggerAndLevel&) = delete;
    LoggerAndLevel& operator=(const LoggerAndLevel&) = delete;

    const Logger& getLogger() const { return m_logger; }
    LogLevel getLevel() const { return m_level; }
    // Takes one piece of a message.
    void append(const char* in_szText);
    // Writes what is pending as one entry (nothing when nothing is pending).
    void flush();
    // Entries written so far.
    std::size_t getEntryCount() const { return m_uiEntries; }

private:
    Logger m_logger;
    LogLevel m_level;
    std::string m_strPending;
    std::size_t m_uiEntries;
};

// libxml2's generic error-handler shape; in_pContext is a LoggerAndLevel
// (null: the message is dropped).  Formats printf-style and hands the text
// to the LoggerAndLevel.
void xmlGenericLogFuncToTvroLogger(void* in_pContext, const char* in_szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// libxml2's structured-error shape (xmlStructuredErrorFunc); in_pContext is
// a LoggerAndLevel.  One entry per error: "<file>:<line>: element <name>: "
// followed by libxml2's message, so that every report names where it is.
void xmlStructuredLogFuncToTvroLogger(void* in_pContext, xmlErrorPtr in_pError);

} // namespace XML
} // namespace Telvaro

#endif
