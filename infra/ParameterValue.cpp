// Typed parameter values: the text reader, assignment, conversion, printing.
#include <telvaro/ParameterValue.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>

#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <strings.h>

// Logger returned by fileScopeLogger(); reportWrongType sends every failed typed conversion to it.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Parameter")

namespace Telvaro {

// Account name passed with every string allocation and deallocation through NoSizeMemAllocator, so
// both sides of each string buffer use the same account.
const char* const ParameterValue::s_szParamValueAccountName = "ParameterValue";

namespace {

// Whitespace as isspace() knows it in the POSIX locale, whatever the
// process locale is.
inline bool isPosixSpace(char in_c) {
    return in_c == ' ' || in_c == '\t' || in_c == '\n' || in_c == '\v' || in_c == '\f' || in_c == '\r';
}

// Only ASCII '0' to '9', whatever the locale; initFromText tries number parsing only when at least
// one of these appears.
inline bool isDecimalDigit(char in_c) { return in_c >= '0' && in_c <= '9'; }

// Chosen from the first two characters: "0x1F" is hexadecimal, "0.5", "0e3" and "0E3" are a float
// starting with zero, "017" and a bare "0" are octal, anything else (including "-0x1") is decimal.
enum IntegerForm { eDECIMAL, eHEXADECIMAL, eOCTAL, eFLOAT_ZERO };

// Reads the whole text as a signed long in the given base.  Accepts values
// from INT32_MIN to UINT32_MAX; the caller folds the upper half into the
// 32-bit two's complement.
bool readInteger(const std::string& in_strText, std::ios_base& (*in_base)(std::ios_base&), long& out_lValue) {
    std::istringstream in(in_strText);
    // The classic locale keeps the parse independent of the process locale, so digit grouping or
    // other local number rules never change what a text reads as.
    in.imbue(std::locale::classic());
    long lValue = 0;
    in >> in_base >> lValue;
    // Requires the whole text to be consumed: "12" reads 12 and hits the end, but "12.5" stops at
    // '.', leaves eof unset and is rejected, which lets the caller retry it as a float.
    if (in.fail() || !in.eof()) return false;
    // Range check: "4294967295" passes and is later folded to -1, while "4294967296" and
    // "-2147483649" are rejected.
    if (lValue < static_cast<long>(std::numeric_limits<std::int32_t>::min()) ||
        lValue > static_cast<long>(std::numeric_limits<std::uint32_t>::max()))
        return false;
    out_lValue = lValue;
    return true;
}

bool readFloat(const std::string& in_strText, float& out_fValue) {
    std::istringstream in(in_strText);
    in.imbue(std::locale::classic());
    float fValue = 0.0f;
    in >> fValue;
    // Same rule as for integers: trailing characters such as the 'f' in "1.5f" make the read fail.
    if (in.fail() || !in.eof()) return false;
    out_fValue = fValue;
    return true;
}

// Keeps the low 32 bits as two's complement: 4294967295 becomes -1 and 3000000000 becomes
// -1294967296; values already in int range are unchanged.
inline std::int32_t foldTo32Bits(long in_lValue) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(in_lValue)));
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

ParameterValue::ParameterValue(const ParameterValue& in_other) : m_type(in_other.m_type), m_u(in_other.m_u) {
    // The member initialiser copied the source's pointer; a string value then replaces it with its
    // own copy, so the two values never share or double-free one buffer.
    if (m_type == STRING_TYPE) initUnionFromString(in_other.m_u.m_szValue, nullptr);
}

ParameterValue& ParameterValue::operator=(const ParameterValue& in_other) {
    // Needed because releaseText below would free the very text that is about to be copied.
    if (this == &in_other) return *this;
    releaseText();
    // Reset before copying, so if initUnionFromString throws bad_alloc this object is a valid
    // undefined value holding no freed pointer.
    m_type = UNDEF_TYPE;
    m_u.m_lValue = 0;
    if (in_other.m_type == STRING_TYPE) initUnionFromString(in_other.m_u.m_szValue, nullptr);
    else m_u = in_other.m_u;
    // The type last: a failed text copy leaves an undefined value.
    m_type = in_other.m_type;
    return *this;
}

ParameterValue& ParameterValue::operator=(ParameterValue&& in_other) noexcept {
    if (this == &in_other) return *this;
    releaseText();
    m_type = in_other.m_type;
    m_u = in_other.m_u;
    // The source is left undefined so it no longer owns the text pointer now held here.
    in_other.m_type = UNDEF_TYPE;
    in_other.m_u.m_lValue = 0;
    return *this;
}

ParameterValue& ParameterValue::operator=(const char* in_szText) {
    // The text may be this value's own: copy it before releasing.
    char* szOld = (m_type == STRING_TYPE) ? m_u.m_szValue : nullptr;
    Type oldType = m_type;
    // Allocates and copies first; if this throws, only m_u.m_szValue would have been touched after
    // the allocation, so the old value stays intact.
    initUnionFromString(in_szText, nullptr);
    char* szNew = m_u.m_szValue;
    if (oldType == STRING_TYPE) {
        // deallocateString frees whatever m_u.m_szValue holds, so the old pointer is put back
        // there just for the free, then the new one replaces it.
        m_u.m_szValue = szOld;
        deallocateString();
    }
    m_type = STRING_TYPE;
    m_u.m_szValue = szNew;
    return *this;
}

ParameterValue& ParameterValue::operator=(int in_iValue) {
    releaseText();
    m_type = INT_TYPE;
    // Zeroes the whole union before writing the narrower member, so the bytes outside the int are
    // known rather than left from a previous value.
    m_u.m_lValue = 0;
    m_u.m_iValue = in_iValue;
    return *this;
}

ParameterValue& ParameterValue::operator=(long in_lValue) {
    releaseText();
    m_type = LONG_TYPE;
    m_u.m_lValue = in_lValue;
    return *this;
}

ParameterValue& ParameterValue::operator=(bool in_bValue) {
    releaseText();
    m_type = BOOL_TYPE;
    m_u.m_lValue = 0;
    m_u.m_bValue = in_bValue;
    return *this;
}

ParameterValue& ParameterValue::operator=(float in_fValue) {
    releaseText();
    m_type = FLOAT_TYPE;
    m_u.m_lValue = 0;
    m_u.m_fValue = in_fValue;
    return *this;
}

// Stored as FLOAT_TYPE at float precision; 0.1 is kept as the nearest float, not the double.
ParameterValue& ParameterValue::operator=(double in_dValue) { return *this = static_cast<float>(in_dValue); }

// Length comes from the end pointer when given, else from strlen; a null begin or an end not after
// begin gives an empty string. Only m_u.m_szValue is set; callers set m_type themselves.
char* ParameterValue::initUnionFromString(const char* in_szBegin, const char* in_szEnd) {
    std::size_t uiLength = 0;
    if (in_szBegin) {
        if (in_szEnd) uiLength = (in_szEnd > in_szBegin) ? static_cast<std::size_t>(in_szEnd - in_szBegin) : 0;
        else uiLength = std::strlen(in_szBegin);
    }
    // The extra byte holds the terminator, so even empty text gets a one-byte buffer and a string
    // built here always points at terminated storage.
    char* szText = static_cast<char*>(NoSizeMemAllocator::allocate(uiLength + 1, s_szParamValueAccountName));
    if (!szText) throw std::bad_alloc();
    if (uiLength) std::memcpy(szText, in_szBegin, uiLength);
    szText[uiLength] = '\0';
    m_u.m_szValue = szText;
    return szText;
}

void ParameterValue::deallocateString() {
    // m_type is left as it is; callers must set a new type or pointer afterwards.
    NoSizeMemAllocator::deallocate(m_u.m_szValue, s_szParamValueAccountName);
    m_u.m_szValue = nullptr;
}

// ---------------------------------------------------------------------------
// The text reader

void ParameterValue::initFromText(const char* in_szText, Type in_requestedType, bool in_bTrim) {
    TELVARO_ASSERT(in_szText != 0);
    // Returns early, leaving the value unchanged, when the assertion does not stop the process.
    if (!in_szText) return;

    // The text may be this value's own: work on a copy until the end.
    const std::string strSource(in_szText);
    // Cleared first: if the text matches no accepted type, the value ends up undefined, e.g. "abc"
    // with INT_TYPE requested.
    releaseText();
    m_type = UNDEF_TYPE;
    m_u.m_lValue = 0;

    const char* szBegin = strSource.c_str();
    const char* szEnd = szBegin + strSource.size();
    // Only POSIX whitespace is trimmed, at both ends.
    if (in_bTrim) {
        while (szBegin < szEnd && isPosixSpace(*szBegin)) ++szBegin;
        while (szEnd > szBegin && isPosixSpace(szEnd[-1])) --szEnd;
    }

    // Text is stored as a string only when no type or STRING_TYPE was requested; with any other
    // requested type an unmatched text stays undefined.
    const bool bStringAccepted = (in_requestedType == UNDEF_TYPE || in_requestedType == STRING_TYPE);
    auto storeString = [&]() {
        if (!bStringAccepted) return;
        initUnionFromString(szBegin, szEnd);
        m_type = STRING_TYPE;
    };

    // Empty or all-space text becomes an empty string when strings are accepted.
    if (szBegin == szEnd) {
        storeString();
        return;
    }

    bool bInnerSpace = false;
    bool bHasDigit = false;
    for (const char* p = szBegin; p < szEnd; ++p) {
        if (isPosixSpace(*p)) bInnerSpace = true;
        else if (isDecimalDigit(*p)) bHasDigit = true;
    }
    // Any whitespace inside makes the whole text a string: "1 2" stays "1 2". With trimming off, a
    // leading or trailing space counts too, so " 5" is a string.
    if (bInnerSpace) {
        storeString();
        return;
    }

    // Without a digit, numbers are not tried at all, so "inf" or "nan" go straight to the bool and
    // string checks.
    if (bHasDigit) {
        const std::string strText(szBegin, szEnd);
        IntegerForm form = eDECIMAL;
        if (strText[0] == '0') {
            char cNext = strText.size() > 1 ? strText[1] : '\0';
            if (cNext == 'x') form = eHEXADECIMAL;
            else if (cNext == '.' || cNext == 'e' || cNext == 'E') form = eFLOAT_ZERO;
            else form = eOCTAL;
        }

        // Only decimal texts fall back to float; a failed hexadecimal or octal read does not, so
        // "09" ends as the string "09".
        bool bTryFloat = (form == eFLOAT_ZERO);
        if (form != eFLOAT_ZERO) {
            long lValue = 0;
            std::ios_base& (*base)(std::ios_base&) =
                form == eHEXADECIMAL ? std::hex : (form == eOCTAL ? std::oct : std::dec);
            if (readInteger(strText, base, lValue)) {
                // Integers become INT, folded to 32 bits: "0xFFFFFFFF" reads 4294967295 and is
                // stored as -1; "017" is stored as 15.
                if (in_requestedType == UNDEF_TYPE || in_requestedType == INT_TYPE) {
                    m_type = INT_TYPE;
                    m_u.m_iValue = foldTo32Bits(lValue);
                    return;
                }
                if (in_requestedType == FLOAT_TYPE) {
                    // The number as written: a float parameter given as
                    // 3000000000 means three thousand million, not its
                    // 32-bit wrap-around.
                    m_type = FLOAT_TYPE;
                    m_u.m_fValue = static_cast<float>(lValue);
                    return;
                }
            } else if (form == eDECIMAL) {
                bTryFloat = true;
            }
        }
        if (bTryFloat) {
            float fValue = 0.0f;
            // "1e3" fails as an integer at 'e', then reads here as 1000.0. A float with INT_TYPE
            // requested, e.g. "1.5", is not stored and falls through to end undefined.
            if (readFloat(strText, fValue) && (in_requestedType == UNDEF_TYPE || in_requestedType == FLOAT_TYPE)) {
                m_type = FLOAT_TYPE;
                m_u.m_fValue = fValue;
                return;
            }
        }
    }

    const std::size_t uiLength = static_cast<std::size_t>(szEnd - szBegin);
    // Case-insensitive and exact length, so "TRUE" and "False" are bools but "yes" or "truex" are
    // not; "1" was already taken as an integer.
    if (in_requestedType == UNDEF_TYPE || in_requestedType == BOOL_TYPE) {
        if (uiLength == 4 && ::strncasecmp(szBegin, "true", 4) == 0) {
            m_type = BOOL_TYPE;
            m_u.m_bValue = true;
            return;
        }
        if (uiLength == 5 && ::strncasecmp(szBegin, "false", 5) == 0) {
            m_type = BOOL_TYPE;
            m_u.m_bValue = false;
            return;
        }
    }

    // Whatever is left becomes a string if strings are accepted, otherwise the value stays
    // undefined.
    storeString();
}

// ---------------------------------------------------------------------------
// Conversions

void ParameterValue::reportWrongType(Type in_requestedType) const {
    // Logs only; the caller still returns a default value.
    TELVARO_LOG_ERROR(*fileScopeLogger(), InvalidParamValueTypeException(in_requestedType, m_type));
}

// The typed conversions do not coerce: each one reads only its own type. An INT read through
// operator long logs an error, asserts and yields 0; the other types yield nullptr, 0 or false.
ParameterValue::operator const char*() const {
    if (m_type == STRING_TYPE) return m_u.m_szValue;
    reportWrongType(STRING_TYPE);
    TELVARO_ASSERT(m_type == STRING_TYPE);
    return nullptr;
}

ParameterValue::operator int() const {
    if (m_type == INT_TYPE) return m_u.m_iValue;
    reportWrongType(INT_TYPE);
    TELVARO_ASSERT(m_type == INT_TYPE);
    return 0;
}

ParameterValue::operator long() const {
    if (m_type == LONG_TYPE) return m_u.m_lValue;
    reportWrongType(LONG_TYPE);
    TELVARO_ASSERT(m_type == LONG_TYPE);
    return 0;
}

ParameterValue::operator bool() const {
    if (m_type == BOOL_TYPE) return m_u.m_bValue;
    reportWrongType(BOOL_TYPE);
    TELVARO_ASSERT(m_type == BOOL_TYPE);
    return false;
}

ParameterValue::operator float() const {
    if (m_type == FLOAT_TYPE) return m_u.m_fValue;
    reportWrongType(FLOAT_TYPE);
    TELVARO_ASSERT(m_type == FLOAT_TYPE);
    return 0.0f;
}

bool ParameterValue::isPerlTrue() const {
    switch (m_type) {
    case UNDEF_TYPE: return false;
    // Only emptiness is tested, so the string "0" counts as true here, unlike INT 0.
    case STRING_TYPE: return m_u.m_szValue && m_u.m_szValue[0] != '\0';
    case INT_TYPE: return m_u.m_iValue != 0;
    case LONG_TYPE: return m_u.m_lValue != 0;
    case BOOL_TYPE: return m_u.m_bValue;
    case FLOAT_TYPE: return m_u.m_fValue != 0.0f;
    }
    TELVARO_ASSERT(0);
    return false;
}

std::ostream& ParameterValue::dump(std::ostream& out) const {
    switch (m_type) {
    case UNDEF_TYPE: return out << "type=UNDEF";
    case STRING_TYPE:
    case INT_TYPE:
    case LONG_TYPE:
    case BOOL_TYPE:
    // Type name followed by the value as operator<< prints it.
    case FLOAT_TYPE: return out << "type=" << getTypeAsString(m_type) << " value=" << *this;
    }
    TELVARO_ASSERT(0);
    return out;
}

// Upper-case forms of the words parseTypeString accepts, so names printed here parse back.
const char* ParameterValue::getTypeAsString(Type in_type) {
    switch (in_type) {
    case UNDEF_TYPE: return "UNDEF";
    case STRING_TYPE: return "STRING";
    case INT_TYPE: return "INT";
    case LONG_TYPE: return "LONG";
    case BOOL_TYPE: return "BOOL";
    case FLOAT_TYPE: return "FLOAT";
    }
    TELVARO_ASSERT(0);
    return "";
}

ParameterValue::Type ParameterValue::parseTypeString(const char* in_szText) {
    // Null, "undef" and any unknown word all give UNDEF_TYPE; the match ignores case.
    if (!in_szText) return UNDEF_TYPE;
    if (::strcasecmp(in_szText, "string") == 0) return STRING_TYPE;
    if (::strcasecmp(in_szText, "int") == 0) return INT_TYPE;
    if (::strcasecmp(in_szText, "long") == 0) return LONG_TYPE;
    if (::strcasecmp(in_szText, "bool") == 0) return BOOL_TYPE;
    if (::strcasecmp(in_szText, "float") == 0) return FLOAT_TYPE;
    return UNDEF_TYPE;
}

// ---------------------------------------------------------------------------
// Free functions

bool operator==(const ParameterValue& in_lhs, const ParameterValue& in_rhs) {
    // Types must match exactly: INT 1 and LONG 1 are unequal. Floats compare with ==, so a NaN
    // never equals itself.
    if (in_lhs.m_type != in_rhs.m_type) return false;
    switch (in_lhs.m_type) {
    case ParameterValue::STRING_TYPE: return std::strcmp(in_lhs.m_u.m_szValue, in_rhs.m_u.m_szValue) == 0;
    case ParameterValue::INT_TYPE: return in_lhs.m_u.m_iValue == in_rhs.m_u.m_iValue;
    case ParameterValue::LONG_TYPE: return in_lhs.m_u.m_lValue == in_rhs.m_u.m_lValue;
    case ParameterValue::BOOL_TYPE: return in_lhs.m_u.m_bValue == in_rhs.m_u.m_bValue;
    case ParameterValue::FLOAT_TYPE: return in_lhs.m_u.m_fValue == in_rhs.m_u.m_fValue;
    // Two undefined values reach the assertion below and compare unequal.
    case ParameterValue::UNDEF_TYPE: break;
    }
    TELVARO_ASSERT(0);
    return false;
}

std::ostream& operator<<(std::ostream& out, const ParameterValue& in_value) {
    switch (in_value.m_type) {
    case ParameterValue::UNDEF_TYPE: return out << "UNDEF";
    case ParameterValue::STRING_TYPE: return out << in_value.m_u.m_szValue;
    case ParameterValue::INT_TYPE: return out << in_value.m_u.m_iValue;
    case ParameterValue::LONG_TYPE: return out << in_value.m_u.m_lValue;
    case ParameterValue::BOOL_TYPE: return out << (in_value.m_u.m_bValue ? "true" : "false");
    // Printed through double; bools print as the words initFromText reads back.
    case ParameterValue::FLOAT_TYPE: return out << static_cast<double>(in_value.m_u.m_fValue);
    }
    TELVARO_ASSERT(0);
    return out;
}

std::istream& operator>>(std::istream& in, ParameterValue& out_value) {
    std::string strWord;
    // Reads one whitespace-delimited word and parses it with no requested type, e.g. "0x10"
    // becomes INT 16; a failed read resets the value to undefined.
    if (in >> strWord) out_value.initFromText(strWord.c_str(), ParameterValue::UNDEF_TYPE, true);
    else out_value = ParameterValue();
    return in;
}

void ParameterValueVector::initFrom(const ParameterValue& in_value) {
    switch (in_value.getType()) {
    case ParameterValue::UNDEF_TYPE: clear(); break;
    case ParameterValue::STRING_TYPE: {
        // A string is split into words, each parsed on its own: "1 2.5 on" gives INT 1, FLOAT 2.5
        // and STRING "on". Any other defined value becomes a one-element vector.
        std::istringstream in(static_cast<const char*>(in_value));
        in >> *this;
        break;
    }
    default:
        clear();
        push_back(in_value);
        break;
    }
}

std::istream& operator>>(std::istream& in, ParameterValueVector& out_vector) {
    out_vector.clear();
    for (;;) {
        ParameterValue value;
        if (!(in >> value)) break;
        out_vector.push_back(std::move(value));
    }
    // Running out of words sets eof and fail together; clear() resets both, so a fully read input
    // ends in a good state, and the assertion catches a failure that did not reach the end.
    if (in.eof()) in.clear();
    Assertion(!in.fail(), "is != 0", __FILE__, __LINE__);
    return in;
}

std::ostream& InvalidParamValueTypeException::write(std::ostream& out) const {
    // Message naming the requested and the actual type.
    return out << "InvalidParamValueTypeException : requested " << ParameterValue::getTypeAsString(m_requestedType)
               << " actual " << ParameterValue::getTypeAsString(m_actualType);
}

} // namespace Telvaro
