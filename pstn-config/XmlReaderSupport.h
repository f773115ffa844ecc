// What every reader and writer of the PSTN configuration file shares: the
// strings libxml2 hands out, the two attribute-error messages, the reading
// of numbers and the building of elements when writing.  Private to the
// library.
#ifndef TELVARO_PSTN_XMLREADERSUPPORT_H
#define TELVARO_PSTN_XMLREADERSUPPORT_H

#include <telvaro/Logger.h>

#include <xml/XmlUtil.h>

#include <libxml/tree.h>

#include <cstdint>
#include <string>

namespace Telvaro {
namespace Pstn {
namespace XmlSupport {

// An attribute's text: a string libxml2 allocated (released with XML::free
// when the object ends), or one borrowed from the document, which outlives
// the object.  Move-only.
class XmlString {
public:
    XmlString() : m_p(nullptr), m_bOwned(false) {}
    explicit XmlString(xmlChar* in_p) : m_p(in_p), m_bOwned(true) {}
    XmlString(XmlString&& in_other) noexcept : m_p(in_other.m_p), m_bOwned(in_other.m_bOwned) {
        in_other.m_p = nullptr;
    }
    XmlString& operator=(XmlString&& in_other) noexcept;
    ~XmlString() {
        if (m_bOwned) XML::free(m_p);
    }
    XmlString(const XmlString&) = delete;
    XmlString& operator=(const XmlString&) = delete;

    // A string of the document, not released here.
    static XmlString borrowed(const xmlChar* in_p) {
        XmlString text;
        text.m_p = const_cast<xmlChar*>(in_p);
        return text;
    }

    bool isNull() const { return m_p == nullptr; }
    // Null when absent.
    const char* get() const { return reinterpret_cast<const char*>(m_p); }
    // "" when absent.
    const char* c_str() const { return m_p ? reinterpret_cast<const char*>(m_p) : ""; }

private:
    xmlChar* m_p;
    bool m_bOwned;
};

// The attribute's text (as xmlGetProp gives it), null when the element
// lacks it.  A value held as one text node is borrowed from the document.
XmlString getAttribute(const xmlNode* in_pElement, const char* in_szName);

// The first element child of in_pElement named in_szName, or null.
xmlNode* firstChildElement(const xmlNode* in_pElement, const char* in_szName);
// The first element child of any name, or null.
xmlNode* firstChildElement(const xmlNode* in_pElement);

// What a message tells of an element: libxml2's node path, the element's
// name, the document's URL (the file name given to the parser) and the
// element's line.
std::string nodePath(const xmlNode* in_pElement);
const char* elementName(const xmlNode* in_pElement);
const char* documentUrl(const xmlNode* in_pElement);
long elementLine(const xmlNode* in_pElement);
// Sets the line elementLine gives for an element the parser put past line
// 65535 (where the node itself keeps 65535); kept in the node's _private.
void setElementLine(xmlNode* in_pElement, long in_lLine);

// " declared in file " + URL + " at line " + line  (no full stop)
std::string declaredAt(const xmlNode* in_pElement);

// "Missing attribute " + path + "/" + attribute + separator + name +
//   " declared in file " + URL + " at line " + line + ". "
std::string missingAttributeText(const xmlNode* in_pElement, const char* in_szAttribute, const char* in_szSeparator);
// "Invalid attribute  [" + path + "/" + attribute + "=" + value + separator +
//   name + " declared in file " + URL + " at line " + line + ". " + hint
std::string invalidAttributeText(const xmlNode* in_pElement, const char* in_szAttribute, const char* in_szValue,
                                 const char* in_szSeparator, const char* in_szHint);

// The two messages at ERROR on a logger, built only when it would write.
#define TELVARO_PSTN_XML_MISSING(logger, element, attribute, separator)                                      \
    TELVARO_LOG_ERROR(logger, ::Telvaro::Pstn::XmlSupport::missingAttributeText((element), (attribute),       \
                                                                                 (separator)))
#define TELVARO_PSTN_XML_INVALID(logger, element, attribute, value, separator, hint)                          \
    TELVARO_LOG_ERROR(logger, ::Telvaro::Pstn::XmlSupport::invalidAttributeText((element), (attribute),       \
                                                                                 (value), (separator), (hint)))

// A reader class's own logger, created when the library is loaded:
//   TELVARO_PSTN_READER_LOGGER(boardLogger, "voxmantle.pstn.config.BoardConfigXmlSerializer")
// defines boardLogger() in the file's anonymous namespace.  Use outside any
// namespace.
#define TELVARO_PSTN_READER_LOGGER(function, name)                                  \
    namespace {                                                                     \
    ::Telvaro::AceCleanupLogger* function() {                                       \
        static ::Telvaro::AceCleanupLogger* const s_pLogger =                       \
            new ::Telvaro::AceCleanupLogger(name);                                  \
        return s_pLogger;                                                           \
    }                                                                               \
    [[maybe_unused]] ::Telvaro::AceCleanupLogger* const function##_force_init_ = function(); \
    }

// Raises the assertion "Not implemented : <in_szWhat>" and answers false:
// the readers do not write (the configuration is written by XmlConfig).
bool notImplemented(const Logger& in_logger, const char* in_szText, const char* in_szFile, int in_iLine);
#define TELVARO_PSTN_NOT_IMPLEMENTED(logger, text) \
    ::Telvaro::Pstn::XmlSupport::notImplemented((logger), "Not implemented : " text, __FILE__, __LINE__)

// Raises an assertion with the text on the logger and answers false.
bool failedCheck(const Logger& in_logger, const char* in_szText, const char* in_szFile, int in_iLine);
#define TELVARO_PSTN_CHECK_FAILED(logger, text) \
    ::Telvaro::Pstn::XmlSupport::failedCheck((logger), (text), __FILE__, __LINE__)

// Hints used by many readers.
extern const char* const s_szDecimalHint;     // "The value must be a decimal number."
extern const char* const s_szTrueFalseHint;   // "Valid values are: TRUE and FALSE."

// Numbers as a formatted stream extraction reads them: leading white space
// skipped, an optional '+', then digits; reading stops at the first
// character that cannot continue the number and the rest is ignored.  False
// (output untouched) when no digit can be read or the number is beyond the
// type's range.  The unsigned forms also refuse a '-' (a stream would wrap
// "-1" round to the largest value).
bool readUnsigned32(const char* in_szText, std::uint32_t& out_uiValue);
bool readUnsigned64(const char* in_szText, std::uint64_t& out_uiValue);
bool readSigned32(const char* in_szText, std::int32_t& out_iValue);

// --- Writing ---------------------------------------------------------------
// A new element child named in_szName, appended to in_pParent.
xmlNode* addChildElement(xmlNode* in_pParent, const char* in_szName);
void setAttribute(xmlNode* in_pElement, const char* in_szName, const char* in_szValue);
void setAttribute(xmlNode* in_pElement, const char* in_szName, const std::string& in_strValue);
void setAttribute(xmlNode* in_pElement, const char* in_szName, std::uint64_t in_uiValue);
void setSignedAttribute(xmlNode* in_pElement, const char* in_szName, std::int64_t in_iValue);

} // namespace XmlSupport
} // namespace Pstn
} // namespace Telvaro

#endif
