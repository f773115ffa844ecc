/*
 * Tests ParameterValue, a tagged value of type UNDEF, STRING, INT, LONG, FLOAT or BOOL, and
 * ParameterValueVector, mostly through tables of text, requested type and expected result. Most
 * cases build a value with typed(), which calls initFromText, and check it through plainText()
 * (operator<<) or dumpText() (dump). Other tests cover typed assignment, copies and moves, reads
 * of the wrong type, equality, truth, type names and stream input. A LogCapture created before a
 * call collects log messages, so tests can check what was logged to the assertion logger and the
 * parameter logger.
 */
#include <telvaro/ParameterValue.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

// Goes through operator<<, so the result follows the stream's format flags; an undefined value
// prints "UNDEF".
std::string plainText(const ParameterValue& in_value) {
    std::ostringstream out;
    out << in_value;
    return out.str();
}

// dump() writes the "type=... value=..." form; an undefined value has no value part.
std::string dumpText(const ParameterValue& in_value) {
    std::ostringstream out;
    in_value.dump(out);
    return out.str();
}

// By default the reader chooses the type itself (UNDEF requested) and trims surrounding
// whitespace. A failed read leaves the returned value UNDEF.
PV typed(const char* in_szText, PV::Type in_requested = PV::UNDEF_TYPE, bool in_bTrim = true) {
    PV value;
    value.initFromText(in_szText, in_requested, in_bTrim);
    return value;
}

// Logger names passed to LogCapture queries: failed assertions go to the first, reads of the wrong
// type to the second.
const char* const kAssertionLogger = "voxmantle.infra.Assertion";
const char* const kParameterLogger = "voxmantle.infra.Parameter";

// ---------------------------------------------------------------------------
// The text reader, case by case: text, requested type, trim flag, and the
// resulting type and plain text.

struct ReadCase {
    const char* szText;
    PV::Type requested;
    bool bTrim;
    PV::Type expectedType;
    // "UNDEF" is what plainText gives when the read produced no value.
    const char* szExpectedText;
};

// Lets gtest show a failing case as its text, requested type and trim flag.
std::ostream& operator<<(std::ostream& out, const ReadCase& in_case) {
    return out << "'" << in_case.szText << "' as " << PV::getTypeAsString(in_case.requested)
               << (in_case.bTrim ? " trimmed" : " untrimmed");
}

// Worked examples: "010" has a leading zero and is octal, so it reads as 8. "08" is not valid
// octal and stays a STRING. Values up to 32 unsigned bits are kept in 32 signed bits: 4294967295
// prints -1, and 3000000000 - 4294967296 gives -1294967296. Decimal values beyond that become
// FLOAT and print with six significant digits, so 5000000000 prints "5e+09". Hexadecimal beyond 32
// bits ("0x100000000") and "1e999", which is out of float range, stay STRING.
const ReadCase kReadCases[] = {
    // Integers: decimal, octal (leading 0), hexadecimal (0x, lower-case x only).
    {"0", PV::UNDEF_TYPE, true, PV::INT_TYPE, "0"},
    {"00", PV::UNDEF_TYPE, true, PV::INT_TYPE, "0"},
    {"010", PV::UNDEF_TYPE, true, PV::INT_TYPE, "8"},
    {"08", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "08"},
    {"0x1F", PV::UNDEF_TYPE, true, PV::INT_TYPE, "31"},
    {"0x1f", PV::UNDEF_TYPE, true, PV::INT_TYPE, "31"},
    {"0X1F", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "0X1F"},
    {"0x", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "0x"},
    {"0xFFFFFFFF", PV::UNDEF_TYPE, true, PV::INT_TYPE, "-1"},
    {"4294967295", PV::UNDEF_TYPE, true, PV::INT_TYPE, "-1"},
    {"0x100000000", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "0x100000000"},
    {"-07", PV::UNDEF_TYPE, true, PV::INT_TYPE, "-7"},
    {"+5", PV::UNDEF_TYPE, true, PV::INT_TYPE, "5"},
    {"1", PV::UNDEF_TYPE, true, PV::INT_TYPE, "1"},
    {"2147483647", PV::UNDEF_TYPE, true, PV::INT_TYPE, "2147483647"},
    {"-2147483648", PV::UNDEF_TYPE, true, PV::INT_TYPE, "-2147483648"},
    {"3000000000", PV::UNDEF_TYPE, true, PV::INT_TYPE, "-1294967296"},
    // Decimal integers outside 32 bits become floats.
    {"5000000000", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "5e+09"},
    {"-2147483649", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "-2.14748e+09"},
    {"99999999999999999999", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "1e+20"},
    // Floats.
    {"1.5", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "1.5"},
    {"1e3", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "1000"},
    {".5", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "0.5"},
    {"0.5", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "0.5"},
    {"0e0", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "0"},
    {"-0.25", PV::UNDEF_TYPE, true, PV::FLOAT_TYPE, "-0.25"},
    {"0.5x", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "0.5x"},
    {"1e999", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "1e999"},
    // Other texts with digits.
    {"1a", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "1a"},
    {"a1", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "a1"},
    {"1.2.3", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "1.2.3"},
    {"9000:49000", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "9000:49000"},
    // Booleans: exactly "true" / "false" in any case.
    {"TRUE", PV::UNDEF_TYPE, true, PV::BOOL_TYPE, "true"},
    {"False", PV::UNDEF_TYPE, true, PV::BOOL_TYPE, "false"},
    {"true", PV::UNDEF_TYPE, true, PV::BOOL_TYPE, "true"},
    {"truex", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "truex"},
    {"tru", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "tru"},
    {"yes", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "yes"},
    {"on", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "on"},
    // Whitespace.
    {"  12  ", PV::UNDEF_TYPE, true, PV::INT_TYPE, "12"},
    {"\t12\r\n", PV::UNDEF_TYPE, true, PV::INT_TYPE, "12"},
    {"\v true \f", PV::UNDEF_TYPE, true, PV::BOOL_TYPE, "true"},
    {"a b", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "a b"},
    {"1 2", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "1 2"},
    {" x\ty ", PV::UNDEF_TYPE, true, PV::STRING_TYPE, "x\ty"},
    {"", PV::UNDEF_TYPE, true, PV::STRING_TYPE, ""},
    {"   ", PV::UNDEF_TYPE, true, PV::STRING_TYPE, ""},
    // Without trimming, surrounding whitespace is inner whitespace.
    {" 12", PV::UNDEF_TYPE, false, PV::STRING_TYPE, " 12"},
    {"12 ", PV::UNDEF_TYPE, false, PV::STRING_TYPE, "12 "},
    {" true", PV::UNDEF_TYPE, false, PV::STRING_TYPE, " true"},
    {"12", PV::UNDEF_TYPE, false, PV::INT_TYPE, "12"},
    {"", PV::UNDEF_TYPE, false, PV::STRING_TYPE, ""},
    {" 12", PV::INT_TYPE, false, PV::UNDEF_TYPE, "UNDEF"},
    // Requested FLOAT takes integers as floats.
    {"5", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "5"},
    {"0", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "0"},
    {"0x10", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "16"},
    {"010", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "8"},
    {"-3", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "-3"},
    {"3000000000", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "3e+09"},
    {"1.5", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "1.5"},
    {"90.0", PV::FLOAT_TYPE, true, PV::FLOAT_TYPE, "90"},
    {"true", PV::FLOAT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"08", PV::FLOAT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    // Requested INT refuses floats and words.
    {"1.5", PV::INT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"0.5", PV::INT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"5000000000", PV::INT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"abc", PV::INT_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {" 42 ", PV::INT_TYPE, true, PV::INT_TYPE, "42"},
    // Requested BOOL takes only true/false.
    {"1", PV::BOOL_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"0", PV::BOOL_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"FALSE", PV::BOOL_TYPE, true, PV::BOOL_TYPE, "false"},
    // Requested STRING keeps every text as written (trimmed).
    {"true", PV::STRING_TYPE, true, PV::STRING_TYPE, "true"},
    {"0", PV::STRING_TYPE, true, PV::STRING_TYPE, "0"},
    {"010", PV::STRING_TYPE, true, PV::STRING_TYPE, "010"},
    {"0x10", PV::STRING_TYPE, true, PV::STRING_TYPE, "0x10"},
    {"1.5", PV::STRING_TYPE, true, PV::STRING_TYPE, "1.5"},
    {" a b ", PV::STRING_TYPE, true, PV::STRING_TYPE, "a b"},
    // No text is ever read as LONG.
    {"5", PV::LONG_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"abc", PV::LONG_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
    {"", PV::LONG_TYPE, true, PV::UNDEF_TYPE, "UNDEF"},
};

// The fixture holds no state; each ReadCase is given to one test through GetParam().
class TextReaderCaseTest : public ::testing::TestWithParam<ReadCase> {};

// Types are compared by name, so a failure shows "INT" or "FLOAT" instead of an enum number.
TEST_P(TextReaderCaseTest, TypesTheText) {
    const ReadCase& c = GetParam();
    PV value = typed(c.szText, c.requested, c.bTrim);
    EXPECT_EQ(PV::getTypeAsString(value.getType()), std::string(PV::getTypeAsString(c.expectedType)));
    EXPECT_EQ(plainText(value), c.szExpectedText);
}

// Every entry of kReadCases becomes its own test under the "Texts" prefix.
INSTANTIATE_TEST_SUITE_P(Texts, TextReaderCaseTest, ::testing::ValuesIn(kReadCases));

// ---------------------------------------------------------------------------
// The requested-type decision table: for each form of text (several texts
// per form), the resulting type under each requested type.

struct FormRow {
    const char* szForm;
    // All texts in a row must give the same result in each requested column.
    std::vector<const char*> vTexts;
    // Result for UNDEF, STRING, INT, FLOAT, BOOL, LONG requested.
    PV::Type results[6];
};

// Must follow the same order as FormRow::results: UNDEF, STRING, INT, FLOAT, BOOL, LONG.
const PV::Type kRequestedColumns[6] = {PV::UNDEF_TYPE, PV::STRING_TYPE, PV::INT_TYPE,
                                       PV::FLOAT_TYPE, PV::BOOL_TYPE,   PV::LONG_TYPE};

// Example: "0x2A" gives INT when UNDEF or INT is requested, FLOAT when FLOAT is requested, STRING
// when STRING is requested, and UNDEF when BOOL or LONG is requested.
TEST(TextReaderTest, DecisionTable) {
    // There is no short name for LONG, because no text ever reads as LONG.
    const PV::Type U = PV::UNDEF_TYPE, S = PV::STRING_TYPE, I = PV::INT_TYPE, F = PV::FLOAT_TYPE,
                   B = PV::BOOL_TYPE;
    // The row boundary is the 32-bit limit: "4294967295" is in the integer row, "5000000000" in
    // the float row. "08" and "0X1F" sit among the plain strings.
    const FormRow rows[] = {
        {"empty", {"", "  "}, {S, S, U, U, U, U}},
        {"inner whitespace", {"a b", "1 2", "true false"}, {S, S, U, U, U, U}},
        {"32-bit integer", {"42", "-7", "0x2A", "052", "0", "4294967295"}, {I, S, I, F, U, U}},
        {"float", {"4.2", ".5", "1e3", "0.5", "5000000000"}, {F, S, U, F, U, U}},
        {"boolean", {"true", "FALSE", "True"}, {B, S, U, U, B, U}},
        {"anything else", {"abc", "08", "0X1F", "1a", "-", "."}, {S, S, U, U, U, U}},
    };
    // Every text is read under all six requested types. A failure message names the form, the text
    // and the requested type.
    for (const FormRow& row : rows) {
        for (const char* szText : row.vTexts) {
            for (int col = 0; col < 6; ++col) {
                PV value = typed(szText, kRequestedColumns[col]);
                EXPECT_EQ(PV::getTypeAsString(value.getType()), std::string(PV::getTypeAsString(row.results[col])))
                    << row.szForm << " '" << szText << "' requested " << PV::getTypeAsString(kRequestedColumns[col]);
            }
        }
    }
}

// Even broken numbers such as "0x", "1e", "+" or "0E5" fall back to some type when nothing is
// requested; only a requested type can give UNDEF.
TEST(TextReaderTest, UndefRequestedAlwaysGivesAType) {
    for (const char* szText : {"", " ", "x", "0", "0x", "0.", "1e", "+", "-1", "true", "a b", "0e", "0E5"}) {
        EXPECT_NE(typed(szText).getType(), PV::UNDEF_TYPE) << "'" << szText << "'";
    }
}

// A null text logs a failed assertion and leaves the held STRING as it was; the capture must exist
// before the call.
TEST(TextReaderTest, NullTextIsRefusedAndLeavesValue) {
    LogCapture capture;
    PV value;
    value = "kept";
    value.initFromText(nullptr, PV::UNDEF_TYPE, true);
    EXPECT_EQ(value.getType(), PV::STRING_TYPE);
    EXPECT_EQ(plainText(value), "kept");
    EXPECT_TRUE(capture.contains(kAssertionLogger, "Assertion failed (in_szText != 0)", ERROR_LOG_LEVEL))
        << capture.dump();
}

// Each read replaces the text held from the previous read. The last read fails to parse as INT and
// leaves UNDEF, so a failed read also drops the old text.
TEST(TextReaderTest, RereadingReplacesTheHeldText) {
    PV value;
    value.initFromText("first", PV::UNDEF_TYPE, true);
    value.initFromText("12", PV::UNDEF_TYPE, true);
    EXPECT_EQ(value.getType(), PV::INT_TYPE);
    value.initFromText("second", PV::UNDEF_TYPE, true);
    value.initFromText("no number", PV::INT_TYPE, true);
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
    // (leaks and double releases are caught by the sanitizer build)
}

// The argument points into the value's own buffer. The expected "spaced" shows that the text is
// still readable after the value is replaced.
TEST(TextReaderTest, ReadsItsOwnText) {
    PV value;
    value = "  spaced  ";
    value.initFromText(static_cast<const char*>(value), PV::UNDEF_TYPE, true);
    EXPECT_EQ(plainText(value), "spaced");
}

// ---------------------------------------------------------------------------
// Assignment and copies

TEST(ParameterValueTest, DefaultIsUndefined) {
    // A value that was never assigned is UNDEF.
    PV value;
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(plainText(value), "UNDEF");
}

// The C++ type of the assigned operand picks the type: int gives INT, long gives LONG, bool gives
// BOOL, and both float and double give FLOAT.
TEST(ParameterValueTest, TypedAssignments) {
    PV value;
    value = 7;
    EXPECT_EQ(value.getType(), PV::INT_TYPE);
    EXPECT_EQ(static_cast<int>(value), 7);
    value = 1L << 40;
    EXPECT_EQ(value.getType(), PV::LONG_TYPE);
    EXPECT_EQ(static_cast<long>(value), 1L << 40);
    value = true;
    EXPECT_EQ(value.getType(), PV::BOOL_TYPE);
    EXPECT_TRUE(static_cast<bool>(value));
    value = 0.25f;
    EXPECT_EQ(value.getType(), PV::FLOAT_TYPE);
    EXPECT_EQ(static_cast<float>(value), 0.25f);
    // The double is kept as FLOAT, so it reads back as 0.1f and not as 0.1.
    value = 0.1;
    EXPECT_EQ(value.getType(), PV::FLOAT_TYPE);
    EXPECT_EQ(static_cast<float>(value), 0.1f);
    value = "text";
    EXPECT_EQ(value.getType(), PV::STRING_TYPE);
    EXPECT_STREQ(static_cast<const char*>(value), "text");
    value = 3;  // releases the text
    EXPECT_EQ(value.getType(), PV::INT_TYPE);
}

// A null pointer becomes an empty STRING, not UNDEF.
TEST(ParameterValueTest, NullTextAssignsEmptyText) {
    PV value;
    value = static_cast<const char*>(nullptr);
    EXPECT_EQ(value.getType(), PV::STRING_TYPE);
    EXPECT_STREQ(static_cast<const char*>(value), "");
}

// The source pointer is the value's own buffer, so the old text must outlive its replacement.
TEST(ParameterValueTest, AssigningItsOwnTextKeepsIt) {
    PV value;
    value = "self";
    value = static_cast<const char*>(value);
    EXPECT_STREQ(static_cast<const char*>(value), "self");
}

// Assigning through a reference to the same object must leave the text readable and unchanged.
TEST(ParameterValueTest, SelfAssignmentChangesNothing) {
    PV value;
    value = "same";
    PV& alias = value;
    value = alias;
    EXPECT_STREQ(static_cast<const char*>(value), "same");
}

// Different pointers show that both the copy constructor and copy assignment make their own
// buffer. Changing the original later does not reach either copy. The target was INT before it
// took a STRING.
TEST(ParameterValueTest, CopiesOwnTheirText) {
    PV original;
    original = "shared?";
    PV copy(original);
    PV assigned;
    assigned = 5;
    assigned = original;
    EXPECT_NE(static_cast<const char*>(copy), static_cast<const char*>(original));
    EXPECT_NE(static_cast<const char*>(assigned), static_cast<const char*>(original));
    original = "changed";
    EXPECT_STREQ(static_cast<const char*>(copy), "shared?");
    EXPECT_STREQ(static_cast<const char*>(assigned), "shared?");
}

// The moved-from value becomes UNDEF. Move assignment replaces the target's "old" text with the
// source's.
TEST(ParameterValueTest, MovesHandTheTextOver) {
    PV original;
    original = "moved";
    PV moved(std::move(original));
    EXPECT_EQ(original.getType(), PV::UNDEF_TYPE);
    EXPECT_STREQ(static_cast<const char*>(moved), "moved");
    PV target;
    target = "old";
    target = std::move(moved);
    EXPECT_STREQ(static_cast<const char*>(target), "moved");
}

// initUnionFromString copies the range [begin, end): szText+1 to szText+4 gives the three
// characters "bcd". A null end copies up to the terminator, and a null begin gives "". The
// returned buffer belongs to the value until deallocateString(), after which the type is UNDEF.
TEST(ParameterValueTest, InitUnionFromStringCopiesRanges) {
    PV value;
    const char* szText = "abcdef";
    char* szCopy = value.initUnionFromString(szText + 1, szText + 4);
    EXPECT_STREQ(szCopy, "bcd");
    value.deallocateString();
    szCopy = value.initUnionFromString(szText, nullptr);
    EXPECT_STREQ(szCopy, "abcdef");
    value.deallocateString();
    szCopy = value.initUnionFromString(nullptr, nullptr);
    EXPECT_STREQ(szCopy, "");
    value.deallocateString();
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
}

// A heap-allocated value holding text is created with new and released with delete.
TEST(ParameterValueTest, HeapValuesUseTheClassAllocator) {
    PV* pValue = new PV;
    *pValue = "on the heap";
    EXPECT_STREQ(static_cast<const char*>(*pValue), "on the heap");
    delete pValue;
}

// ---------------------------------------------------------------------------
// Conversions of the wrong type

struct WrongReadFixture : public ::testing::Test {
    // A fresh capture is made for each test, before the test body runs.
    LogCapture capture;
};

// A read of the wrong type logs twice, once to each logger. It returns zero and does not convert:
// the STRING "5" stays as it is.
TEST_F(WrongReadFixture, IntOfStringLogsAndYieldsZero) {
    PV value;
    value = "5";
    EXPECT_EQ(static_cast<int>(value), 0);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested INT actual STRING",
                                 ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_TRUE(capture.contains(kAssertionLogger, "Assertion failed (m_type == INT_TYPE)", ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_STREQ(static_cast<const char*>(value), "5");  // unchanged
}

// Wrong-type reads give 0.0f, 0L, false and nullptr. The exception text names the requested type
// first, then the held type, and UNDEF is named as such.
TEST_F(WrongReadFixture, EveryConversionOfTheWrongType) {
    PV intValue;
    intValue = 1;
    PV stringValue;
    stringValue = "x";

    EXPECT_EQ(static_cast<float>(intValue), 0.0f);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested FLOAT actual INT"));
    EXPECT_TRUE(capture.contains(kAssertionLogger, "(m_type == FLOAT_TYPE)"));

    EXPECT_EQ(static_cast<long>(intValue), 0L);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested LONG actual INT"));
    EXPECT_TRUE(capture.contains(kAssertionLogger, "(m_type == LONG_TYPE)"));

    EXPECT_FALSE(static_cast<bool>(stringValue));
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested BOOL actual STRING"));
    EXPECT_TRUE(capture.contains(kAssertionLogger, "(m_type == BOOL_TYPE)"));

    EXPECT_EQ(static_cast<const char*>(intValue), nullptr);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested STRING actual INT"));
    EXPECT_TRUE(capture.contains(kAssertionLogger, "(m_type == STRING_TYPE)"));

    PV undefined;
    EXPECT_EQ(static_cast<int>(undefined), 0);
    EXPECT_TRUE(capture.hasExact(kParameterLogger, "InvalidParamValueTypeException : requested INT actual UNDEF"));
}

// A read of the right type must leave both loggers silent.
TEST_F(WrongReadFixture, RightTypeLogsNothing) {
    PV value;
    value = 3;
    EXPECT_EQ(static_cast<int>(value), 3);
    EXPECT_EQ(capture.count(kParameterLogger, ""), 0u) << capture.dump();
    EXPECT_EQ(capture.count(kAssertionLogger, ""), 0u) << capture.dump();
}

// The first constructor argument is the requested type, the second the type actually held.
TEST(InvalidParamValueTypeExceptionTest, Text) {
    InvalidParamValueTypeException e(PV::INT_TYPE, PV::STRING_TYPE);
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "InvalidParamValueTypeException : requested INT actual STRING");
}

// ---------------------------------------------------------------------------
// Equality, truth, printing, type names

TEST(ParameterValueTest, Equality) {
    struct Case {
        const char* szLeft;
        const char* szRight;
        bool bEqual;
    } cases[] = {
        {"1", "1.0", false},    // INT 1 and FLOAT 1.0
        {"abc", "abc", true},   // same text
        {"abc", "abd", false},
        {"", "", true},
        {"7", "07", true},      // INT 7 both
        {"0x10", "16", true},
        {"1.5", "1.50", true},
        {"true", "TRUE", true},
        {"true", "false", false},
        {"1", "true", false},
    };
    // Equality needs the same type and the same value. INT 1 and FLOAT 1.0 differ; "7" and "07"
    // are both INT 7; "true" and "TRUE" are both BOOL true.
    for (const Case& c : cases) {
        EXPECT_EQ(typed(c.szLeft) == typed(c.szRight), c.bEqual) << c.szLeft << " == " << c.szRight;
    }
    // LONG values compare by value.
    PV l1, l2, l3;
    l1 = 5L;
    l2 = 5L;
    l3 = 6L;
    EXPECT_TRUE(l1 == l2);
    EXPECT_FALSE(l1 == l3);
    // A NaN float is not equal to itself, so FLOAT equality follows float comparison.
    PV nan1;
    nan1 = std::nanf("");
    EXPECT_FALSE(nan1 == nan1);
}

// Comparing two UNDEF values returns false and logs a failed assertion.
TEST(ParameterValueTest, ComparingUndefinedValuesIsABrokenContract) {
    LogCapture capture;
    PV a, b;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(capture.contains(kAssertionLogger, "Assertion failed (0)")) << capture.dump();
}

// Numeric zero, boolean false, an empty string and UNDEF are false; any other value is true.
TEST(ParameterValueTest, PerlTruth) {
    struct Case {
        const char* szText;
        bool bTrue;
    } cases[] = {{"0", false},  {"1", true},     {"-1", true},  {"0.0", false}, {"0.1", true},
                 {"true", true}, {"false", false}, {"", false}, {"x", true}};
    for (const Case& c : cases) EXPECT_EQ(typed(c.szText).isPerlTrue(), c.bTrue) << c.szText;

    PV value;
    EXPECT_FALSE(value.isPerlTrue());
    // Read as a STRING, "0" and "false" are non-empty texts and therefore true. Read as INT or
    // BOOL, they are false.
    value.initFromText("0", PV::STRING_TYPE, true);
    EXPECT_TRUE(value.isPerlTrue());
    value.initFromText("false", PV::STRING_TYPE, true);
    EXPECT_TRUE(value.isPerlTrue());
    // Negative zero counts as zero.
    value = -0.0f;
    EXPECT_FALSE(value.isPerlTrue());
    value = 0L;
    EXPECT_FALSE(value.isPerlTrue());
    value = 2L;
    EXPECT_TRUE(value.isPerlTrue());
}

// FLOAT prints in the default stream format, so 1e8 prints as "1e+08" in both forms. dump() adds
// the type name.
TEST(ParameterValueTest, PlainTextAndDump) {
    struct Case {
        const char* szText;
        const char* szPlain;
        const char* szDump;
    } cases[] = {
        {"abc", "abc", "type=STRING value=abc"},
        {"12", "12", "type=INT value=12"},
        {"true", "true", "type=BOOL value=true"},
        {"0.2", "0.2", "type=FLOAT value=0.2"},
        {"1e8", "1e+08", "type=FLOAT value=1e+08"},
    };
    for (const Case& c : cases) {
        PV value = typed(c.szText);
        EXPECT_EQ(plainText(value), c.szPlain);
        EXPECT_EQ(dumpText(value), c.szDump);
    }
    PV undefined;
    EXPECT_EQ(dumpText(undefined), "type=UNDEF");
    PV longValue;
    // LONG prints in full, with no float notation: 1 << 33 is 8589934592.
    longValue = 1L << 33;
    EXPECT_EQ(plainText(longValue), "8589934592");
}

// The value passes through the stream's own flags: INT 255 under std::hex prints "ff".
TEST(ParameterValueTest, PrintingFollowsTheStreamFormat) {
    PV value = typed("255");
    std::ostringstream out;
    out << std::hex << value;
    EXPECT_EQ(out.str(), "ff");
}

// getTypeAsString gives the upper-case name. parseTypeString ignores case ("string", "Long") and
// gives UNDEF for unknown names, for "undef", for empty text and for null; "double" is not
// accepted.
TEST(ParameterValueTest, TypeNames) {
    EXPECT_STREQ(PV::getTypeAsString(PV::UNDEF_TYPE), "UNDEF");
    EXPECT_STREQ(PV::getTypeAsString(PV::STRING_TYPE), "STRING");
    EXPECT_STREQ(PV::getTypeAsString(PV::INT_TYPE), "INT");
    EXPECT_STREQ(PV::getTypeAsString(PV::BOOL_TYPE), "BOOL");
    EXPECT_STREQ(PV::getTypeAsString(PV::FLOAT_TYPE), "FLOAT");

    struct Case {
        const char* szText;
        PV::Type type;
    } cases[] = {{"string", PV::STRING_TYPE}, {"INT", PV::INT_TYPE},     {"Long", PV::LONG_TYPE},
                 {"bool", PV::BOOL_TYPE},     {"FLOAT", PV::FLOAT_TYPE}, {"double", PV::UNDEF_TYPE},
                 {"", PV::UNDEF_TYPE},        {"undef", PV::UNDEF_TYPE}, {nullptr, PV::UNDEF_TYPE}};
    for (const Case& c : cases) EXPECT_EQ(PV::parseTypeString(c.szText), c.type) << (c.szText ? c.szText : "null");
}

// A number outside the enumeration gives an empty name and logs a failed assertion.
TEST(ParameterValueTest, TypeNameOutsideTheEnumeration) {
    LogCapture capture;
    EXPECT_STREQ(PV::getTypeAsString(static_cast<PV::Type>(42)), "");
    EXPECT_TRUE(capture.contains(kAssertionLogger, "Assertion failed (0)")) << capture.dump();
}

// ---------------------------------------------------------------------------
// Stream input and value vectors

TEST(ParameterValueStreamTest, ReadsOneWordAtATime) {
    // Each >> skips whitespace and reads one word through the text reader: "12" gives INT, "abc"
    // gives STRING. A read past the end sets failbit and leaves the value UNDEF.
    std::istringstream in("  12 abc  ");
    PV value;
    in >> value;
    EXPECT_EQ(value.getType(), PV::INT_TYPE);
    in >> value;
    EXPECT_EQ(plainText(value), "abc");
    in >> value;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
}

// initFrom splits a STRING at whitespace and reads each word as initFromText would with no
// requested type.
TEST(ParameterValueVectorTest, InitFromWords) {
    PV words;
    words = "1 2.5 true abc";
    ParameterValueVector vector;
    vector.initFrom(words);
    ASSERT_EQ(vector.size(), 4u);
    EXPECT_EQ(vector[0].getType(), PV::INT_TYPE);
    EXPECT_EQ(vector[1].getType(), PV::FLOAT_TYPE);
    EXPECT_EQ(vector[2].getType(), PV::BOOL_TYPE);
    EXPECT_EQ(vector[3].getType(), PV::STRING_TYPE);
}

// UNDEF and empty text give an empty vector, and a value of another type gives a single element.
// Splitting happens only at whitespace: commas and quotes stay inside the words. Each call
// replaces the previous contents, and none of these cases logs an assertion.
TEST(ParameterValueVectorTest, InitFromOtherValues) {
    LogCapture capture;
    ParameterValueVector vector;
    PV value;

    vector.initFrom(value);  // UNDEF
    EXPECT_TRUE(vector.empty());

    value = "";
    vector.initFrom(value);
    EXPECT_TRUE(vector.empty());

    value = 7;
    vector.initFrom(value);
    ASSERT_EQ(vector.size(), 1u);
    EXPECT_EQ(static_cast<int>(vector[0]), 7);

    value = "a,b \"quoted phrase\"";
    vector.initFrom(value);
    ASSERT_EQ(vector.size(), 3u);
    EXPECT_EQ(plainText(vector[0]), "a,b");
    EXPECT_EQ(plainText(vector[1]), "\"quoted");
    EXPECT_EQ(plainText(vector[2]), "phrase\"");

    value = 2.0f;  // replaces the previous list
    vector.initFrom(value);
    ASSERT_EQ(vector.size(), 1u);
    EXPECT_EQ(vector[0].getType(), PV::FLOAT_TYPE);

    EXPECT_EQ(capture.count(kAssertionLogger, ""), 0u) << capture.dump();
}

// After reading a vector to the end of input, with trailing whitespace or with empty input, the
// stream must still report good().
TEST(ParameterValueVectorTest, StreamIsGoodAfterACompleteRead) {
    for (const char* szText : {"1 2 3", "1 2 3  \n", ""}) {
        std::istringstream in(szText);
        ParameterValueVector vector;
        in >> vector;
        EXPECT_TRUE(in.good()) << "'" << szText << "'";
    }
}

} // namespace
