/*
 * Shared helpers for the PSTN configuration readers and writers over libxml2 trees: attribute
 * lookup into XmlString, element lookup, where an element sits for error messages, strict decimal
 * parsing, and building elements and attributes when writing. XmlString either owns a libxml2
 * allocation or borrows text that belongs to the document. The message builders join nodePath,
 * elementName and declaredAt. declaredAt takes its line from elementLine, which prefers a line
 * stored by setElementLine once libxml2's own line counter is full. The number readers share
 * skipToDigits and readMagnitude, and the 32-bit unsigned reader calls the 64-bit one before its
 * own range check.
 */
#include "XmlReaderSupport.h"

#include <telvaro/Assertion.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>

namespace Telvaro {
namespace Pstn {
namespace XmlSupport {

const char* const s_szDecimalHint = "The value must be a decimal number.";
const char* const s_szTrueFalseHint = "Valid values are: TRUE and FALSE.";

bool notImplemented(const Logger& in_logger, const char* in_szText, const char* in_szFile, int in_iLine) {
    return failedCheck(in_logger, in_szText, in_szFile, in_iLine);
}

// Always answers false, so a caller can end with return TELVARO_PSTN_CHECK_FAILED(...). The
// assertion carries the caller's file and line, passed in by the macro.
bool failedCheck(const Logger& in_logger, const char* in_szText, const char* in_szFile, int in_iLine) {
    Assertion(false, in_szText, in_logger, in_szFile, in_iLine);
    return false;
}

// Frees the string held here only if it is owned, then takes over the other's pointer and
// ownership flag. The self check stops a self-move from freeing the string it would then keep. The
// source is left null, so its destructor has nothing to release.
XmlString& XmlString::operator=(XmlString&& in_other) noexcept {
    if (this != &in_other) {
        if (m_bOwned) XML::free(m_p);
        m_p = in_other.m_p;
        m_bOwned = in_other.m_bOwned;
        in_other.m_p = nullptr;
    }
    return *this;
}

XmlString getAttribute(const xmlNode* in_pElement, const char* in_szName) {
    if (!in_pElement || !in_szName) return XmlString();
    // The first attribute of that name (in any namespace), as xmlGetProp
    // finds it, looked up in place: nearly every value is a single text
    // node whose text is the value, and is read without a copy.  A value
    // of several nodes gets libxml2's own copy.
    if (in_pElement->type == XML_ELEMENT_NODE) {
        const xmlChar* pName = reinterpret_cast<const xmlChar*>(in_szName);
        for (const xmlAttr* pAttr = in_pElement->properties; pAttr; pAttr = pAttr->next) {
            if (!xmlStrEqual(pAttr->name, pName)) continue;
            // Static, so an attribute written as name="" has no child nodes yet still gives a
            // non-null "" that stays valid after the call returns.
            static const xmlChar s_empty[] = "";
            const xmlNode* pText = pAttr->children;
            if (!pText) return XmlString::borrowed(s_empty);
            // The usual case: one text node whose content is the value. It is borrowed with no
            // copy and stays valid only while the document and this attribute exist.
            if (!pText->next && pText->type == XML_TEXT_NODE && pText->content)
                return XmlString::borrowed(pText->content);
            // Several child nodes, such as text split around an entity reference, need libxml2 to
            // join them into a new string, which XmlString then owns.
            return XmlString(xmlGetProp(in_pElement, pName));
        }
        // Absent; only a document type declaration could give a default.
        if (!in_pElement->doc || (!in_pElement->doc->intSubset && !in_pElement->doc->extSubset)) return XmlString();
    }
    // Reached for non-element nodes and for an absent attribute in a document with a DTD. There
    // xmlGetProp may supply a declared default; the result is owned, or null.
    return XmlString(xmlGetProp(in_pElement, reinterpret_cast<const xmlChar*>(in_szName)));
}

xmlNode* firstChildElement(const xmlNode* in_pElement, const char* in_szName) {
    return in_pElement ? XML::findFirstElement(in_pElement->children, in_szName) : nullptr;
}

xmlNode* firstChildElement(const xmlNode* in_pElement) {
    return in_pElement ? XML::findFirstElement(in_pElement->children) : nullptr;
}

// The path is a libxml2 allocation. XmlString frees it after the copy into std::string on return,
// and a null path becomes "" through c_str().
std::string nodePath(const xmlNode* in_pElement) {
    if (!in_pElement) return std::string();
    XmlString path(xmlGetNodePath(in_pElement));
    return path.c_str();
}

const char* elementName(const xmlNode* in_pElement) {
    return in_pElement && in_pElement->name ? reinterpret_cast<const char*>(in_pElement->name) : "";
}

const char* documentUrl(const xmlNode* in_pElement) {
    return in_pElement && in_pElement->doc && in_pElement->doc->URL
               ? reinterpret_cast<const char*>(in_pElement->doc->URL)
               : "";
}

long elementLine(const xmlNode* in_pElement) {
    if (!in_pElement) return -1;
    if (in_pElement->type == XML_ELEMENT_NODE && in_pElement->line == 65535 && in_pElement->_private)
        return static_cast<long>(reinterpret_cast<std::intptr_t>(in_pElement->_private));
    return xmlGetLineNo(in_pElement);
}

void setElementLine(xmlNode* in_pElement, long in_lLine) {
    if (in_pElement && in_pElement->type == XML_ELEMENT_NODE)
        in_pElement->_private = reinterpret_cast<void*>(static_cast<std::intptr_t>(in_lLine));
}

std::string declaredAt(const xmlNode* in_pElement) {
    std::ostringstream out;
    out << " declared in file " << documentUrl(in_pElement) << " at line " << elementLine(in_pElement);
    return out.str();
}

std::string missingAttributeText(const xmlNode* in_pElement, const char* in_szAttribute, const char* in_szSeparator) {
    std::string text("Missing attribute ");
    text += nodePath(in_pElement);
    text += "/";
    text += in_szAttribute ? in_szAttribute : "";
    text += in_szSeparator ? in_szSeparator : "";
    text += elementName(in_pElement);
    text += declaredAt(in_pElement);
    text += ". ";
    return text;
}

// Same layout as missingAttributeText, with "=" and the value after the attribute and the hint
// last. A null value or hint adds nothing.
std::string invalidAttributeText(const xmlNode* in_pElement, const char* in_szAttribute, const char* in_szValue,
                                 const char* in_szSeparator, const char* in_szHint) {
    std::string text("Invalid attribute  [");
    text += nodePath(in_pElement);
    text += "/";
    text += in_szAttribute ? in_szAttribute : "";
    text += "=";
    text += in_szValue ? in_szValue : "";
    text += in_szSeparator ? in_szSeparator : "";
    text += elementName(in_pElement);
    text += declaredAt(in_pElement);
    text += ". ";
    text += in_szHint ? in_szHint : "";
    return text;
}

namespace {
// Skips white space and an optional sign; *out_pbNegative tells a '-'.
const char* skipToDigits(const char* in_szText, bool& out_bNegative) {
    // The cast to unsigned char keeps isspace defined for bytes above 127. Only one sign is taken,
    // so "+-5" leaves p on '-' and readMagnitude then refuses it.
    const char* p = in_szText;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    out_bNegative = false;
    if (*p == '+' || *p == '-') {
        out_bNegative = *p == '-';
        ++p;
    }
    return p;
}

// Reads the digits at p into a magnitude no larger than in_uiLimit.
bool readMagnitude(const char* p, std::uint64_t in_uiLimit, std::uint64_t& out_uiValue) {
    // At least one digit is required, so "", "+" and "abc" fail. Reading stops at the first
    // non-digit, so "12ab" gives 12.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    std::uint64_t uiValue = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        const unsigned uiDigit = static_cast<unsigned>(*p - '0');
        // Tested before multiplying, so uiValue*10+digit never passes the limit. With limit
        // 2147483647 and uiValue 214748364, digit 7 passes because (2147483647-7)/10 is 214748364,
        // but digit 8 fails because (2147483647-8)/10 is 214748363.
        if (uiValue > (in_uiLimit - uiDigit) / 10) return false;
        uiValue = uiValue * 10 + uiDigit;
    }
    // Written only on success, so a caller's output stays untouched on failure.
    out_uiValue = uiValue;
    return true;
}
} // namespace

bool readUnsigned32(const char* in_szText, std::uint32_t& out_uiValue) {
    std::uint64_t uiValue = 0;
    // "4294967296" passes readUnsigned64 but fails the 32-bit maximum here, and out_uiValue stays
    // unchanged.
    if (!in_szText || !readUnsigned64(in_szText, uiValue) || uiValue > std::numeric_limits<std::uint32_t>::max())
        return false;
    out_uiValue = static_cast<std::uint32_t>(uiValue);
    return true;
}

bool readUnsigned64(const char* in_szText, std::uint64_t& out_uiValue) {
    if (!in_szText) return false;
    bool bNegative = false;
    const char* p = skipToDigits(in_szText, bNegative);
    // Any '-' is refused, including "-0".
    if (bNegative) return false;
    return readMagnitude(p, std::numeric_limits<std::uint64_t>::max(), out_uiValue);
}

bool readSigned32(const char* in_szText, std::int32_t& out_iValue) {
    if (!in_szText) return false;
    bool bNegative = false;
    const char* p = skipToDigits(in_szText, bNegative);
    // The negative limit is one larger. So "-2147483648" reads as magnitude 2147483648 and is
    // negated in 64 bits, giving the int32 minimum without a 32-bit overflow.
    const std::uint64_t uiLimit = bNegative ? 2147483648ull : 2147483647ull;
    std::uint64_t uiValue = 0;
    if (!readMagnitude(p, uiLimit, uiValue)) return false;
    out_iValue = bNegative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(uiValue))
                           : static_cast<std::int32_t>(uiValue);
    return true;
}

xmlNode* addChildElement(xmlNode* in_pParent, const char* in_szName) {
    // With a null namespace, xmlNewChild gives the child its parent's namespace. Null content
    // makes an empty element.
    return xmlNewChild(in_pParent, nullptr, reinterpret_cast<const xmlChar*>(in_szName), nullptr);
}

void setAttribute(xmlNode* in_pElement, const char* in_szName, const char* in_szValue) {
    // A null value is written as an empty attribute. xmlSetProp replaces any existing attribute of
    // that name.
    xmlSetProp(in_pElement, reinterpret_cast<const xmlChar*>(in_szName),
               reinterpret_cast<const xmlChar*>(in_szValue ? in_szValue : ""));
}

void setAttribute(xmlNode* in_pElement, const char* in_szName, const std::string& in_strValue) {
    setAttribute(in_pElement, in_szName, in_strValue.c_str());
}

void setAttribute(xmlNode* in_pElement, const char* in_szName, std::uint64_t in_uiValue) {
    // Plain decimal digits with no sign, which readUnsigned64 reads back.
    setAttribute(in_pElement, in_szName, std::to_string(in_uiValue));
}

void setSignedAttribute(xmlNode* in_pElement, const char* in_szName, std::int64_t in_iValue) {
    setAttribute(in_pElement, in_szName, std::to_string(in_iValue));
}

} // namespace XmlSupport
} // namespace Pstn
} // namespace Telvaro
