// The typed value of one configuration parameter, the list of values read
// from one value's words, and the description of a value read as the wrong
// type.
#ifndef TELVARO_PARAMETERVALUE_H
#define TELVARO_PARAMETERVALUE_H

#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace Telvaro {

// One parameter's value: a type and one payload word.  A STRING_TYPE value
// owns its zero-terminated text (taken from NoSizeMemAllocator under
// "ParameterValue"); copies duplicate the text, moves hand it over.
//
// The conversion operators answer only for a value of exactly their type:
// there is no conversion between types.  Reading a value as another type
// logs an ERROR naming both types, raises an Assertion and yields 0, false
// or a null text.
class ParameterValue {
public:
    enum Type : std::int32_t {
        UNDEF_TYPE = 0,
        STRING_TYPE = 1,
        INT_TYPE = 2,
        LONG_TYPE = 3,
        BOOL_TYPE = 4,
        FLOAT_TYPE = 5
    };

    // Account of the text memory.
    static const char* const s_szParamValueAccountName;

    ParameterValue() : m_type(UNDEF_TYPE) { m_u.m_lValue = 0; }
    ParameterValue(const ParameterValue& in_other);
    ParameterValue(ParameterValue&& in_other) noexcept : m_type(in_other.m_type), m_u(in_other.m_u) {
        in_other.m_type = UNDEF_TYPE;
        in_other.m_u.m_lValue = 0;
    }
    ~ParameterValue() { releaseText(); }

    Type getType() const { return m_type; }

    ParameterValue& operator=(const ParameterValue& in_other);
    ParameterValue& operator=(ParameterValue&& in_other) noexcept;
    // A null text stores the empty text.
    ParameterValue& operator=(const char* in_szText);
    ParameterValue& operator=(int in_iValue);
    ParameterValue& operator=(long in_lValue);
    ParameterValue& operator=(bool in_bValue);
    ParameterValue& operator=(float in_fValue);
    // Stored as FLOAT_TYPE, narrowed to float.
    ParameterValue& operator=(double in_dValue);

    // Low-level copy of [in_szBegin, in_szEnd) (the whole zero-terminated
    // text when in_szEnd is null, the empty text when in_szBegin is null)
    // into new text memory held by this value.  Neither sets the type nor
    // releases an old text: callers do both.  Returns the new text.
    char* initUnionFromString(const char* in_szBegin, const char* in_szEnd);
    // Gives the held text memory back (type and pointer untouched).
    void deallocateString();

    // The text reader that types every parameter text of the system.
    // in_requestedType restricts the result (UNDEF_TYPE lets the text
    // choose); a text the requested type does not accept leaves UNDEF_TYPE.
    // in_bTrim ignores surrounding whitespace.
    void initFromText(const char* in_szText, Type in_requestedType, bool in_bTrim);

    operator const char*() const;
    operator int() const;
    operator long() const;
    operator bool() const;
    operator float() const;

    // Truth of a value of any type: non-empty text, non-zero number.
    bool isPerlTrue() const;

    // "type=<TYPE> value=<value>" ("type=UNDEF" alone for an undefined value).
    std::ostream& dump(std::ostream& out) const;

    static const char* getTypeAsString(Type in_type);
    // "string", "int", "long", "bool", "float" in any case; else UNDEF_TYPE.
    static Type parseTypeString(const char* in_szText);

    // Values made on the heap come from DefaultStaticMemAllocator.
    TELVARO_CLASS_MEM_ALLOCATOR("ParameterValue")

private:
    friend bool operator==(const ParameterValue& in_lhs, const ParameterValue& in_rhs);
    friend std::ostream& operator<<(std::ostream& out, const ParameterValue& in_value);

    void releaseText() {
        if (m_type == STRING_TYPE) deallocateString();
    }
    void reportWrongType(Type in_requestedType) const;

    Type m_type;
    union Payload {
        char* m_szValue;
        std::int32_t m_iValue;
        std::int64_t m_lValue;
        bool m_bValue;
        float m_fValue;
    } m_u;
};

// Equal when of the same type and payload (texts compared by content).
// Comparing two undefined values is a broken contract: assertion, false.
bool operator==(const ParameterValue& in_lhs, const ParameterValue& in_rhs);
inline bool operator!=(const ParameterValue& in_lhs, const ParameterValue& in_rhs) { return !(in_lhs == in_rhs); }

// The plain value text: "UNDEF", the text, the number, "true"/"false".
std::ostream& operator<<(std::ostream& out, const ParameterValue& in_value);

// Reads one whitespace-delimited word and types it; a failed extraction
// leaves the value UNDEF_TYPE.
std::istream& operator>>(std::istream& in, ParameterValue& out_value);

// A list of values: the words of one value, each typed by the text reader.
class ParameterValueVector : public std::vector<ParameterValue> {
public:
    // UNDEF_TYPE gives the empty list, STRING_TYPE the list of its words,
    // any other type a list holding one copy of the value.
    void initFrom(const ParameterValue& in_value);
};

// Reads words until the stream runs out; a stream that ended is left good.
std::istream& operator>>(std::istream& in, ParameterValueVector& out_vector);

// The description of a value read as the wrong type; never thrown.
class InvalidParamValueTypeException : public Exception {
public:
    InvalidParamValueTypeException(ParameterValue::Type in_requestedType, ParameterValue::Type in_actualType)
        : m_requestedType(in_requestedType), m_actualType(in_actualType) {}
    ~InvalidParamValueTypeException() override {}
    // "InvalidParamValueTypeException : requested <TYPE> actual <TYPE>"
    std::ostream& write(std::ostream& out) const override;

    ParameterValue::Type getRequestedType() const { return m_requestedType; }
    ParameterValue::Type getActualType() const { return m_actualType; }

private:
    ParameterValue::Type m_requestedType;
    ParameterValue::Type m_actualType;
};

} // namespace Telvaro

#endif
