// Annotation types: printed names, parsing, and the printed annotation.
#include <telvaro/audio/AnnotatedFile.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace Telvaro {
namespace Audio {
namespace {

typedef AnnotatedFile::Annotation Annotation;
typedef Annotation::AnnotationType Type;

// Casts any integer, including ones with no enumerator or out of range, so the tests can probe
// every value.
Type t(int in_i) { return static_cast<Type>(in_i); }

TEST(AnnotationType, PrintedNames) {
    // Values 1 to 4000 print as SF_ and the number, named types run from 4002 to 4290, and 0,
    // 4001, 4291 and negatives print the placeholder name.
    const struct {
        int iType;
        const char* szName;
    } cases[] = {
        {1, "SF_1"},          {4000, "SF_4000"},          {4002, "FEMALE"},           {4008, "BEEP"},
        {4009, "DTMF_1"},     {4020, "DTMF_SQUARE"},      {4024, "DTMF_D"},           {4025, "CPA_HUMAN"},
        {4026, "DIALOGIC_HUMAN"}, {4027, "TELVARO_HUMAN"}, {4033, "CPA_MACHINE"},   {4065, "CPA_NUMBER_UNOBTAINABLE"},
        {4145, "CPA_EOM"},    {4152, "TEST5_EOM"},        {4153, "CPA_DTMF_1"},       {4241, "CPA_DTMF_SQUARE"},
        {4280, "TEST5_DTMF_D"}, {4281, "RINGBACK"},       {4289, "CONNECTED"},        {4290, "OTHER"},
        {0, "???AnnotatedFile_AnnotationType???"},        {4001, "???AnnotatedFile_AnnotationType???"},
        {4291, "???AnnotatedFile_AnnotationType???"},     {-5, "???AnnotatedFile_AnnotationType???"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.szName, Annotation::getAnnotationTypeString(t(c.iType))) << c.iType;
        std::ostringstream out;
        // The stream operator must print the same text as getAnnotationTypeString.
        out << t(c.iType);
        EXPECT_EQ(c.szName, out.str());
    }
}

TEST(AnnotationType, Parsing) {
    const struct {
        const char* szName;
        // Names match ignoring case, but "sf_12" fails, so the SF_ prefix itself is
        // case-sensitive; after it a leading number is read ("SF_12abc" gives 12, "SF_ 7" 7,
        // "SF_+9" 9) and must lie in 1 to 4000; a trailing space, a partial name or an overflowing
        // number fails.
        int iExpected;  // 0: invalid
    } cases[] = {
        {"female", 4002}, {"Female", 4002}, {"FEMALE", 4002}, {"telvaro_human", 4027}, {"dtmf_square", 4020},
        {"Other", 4290},  {"SF_12", 12},    {"SF_4000", 4000}, {"SF_12abc", 12},       {"SF_ 7", 7},
        {"SF_+9", 9},     {"sf_12", 0},     {"SF_0", 0},       {"SF_4001", 0},         {"SF_-3", 0},
        {"SF_", 0},       {"SF_x", 0},      {"", 0},           {"FEMALE ", 0},         {"FEMAL", 0},
        {"SF_99999999999", 0},
    };
    for (const auto& c : cases) {
        const Fallible<Type> parsed = Annotation::parseAnnotationType(c.szName);
        EXPECT_EQ(c.iExpected != 0, parsed.isValid()) << c.szName;
        // value() is read only when the result is valid.
        if (c.iExpected != 0 && parsed.isValid()) {
            EXPECT_EQ(c.iExpected, parsed.value()) << c.szName;
        }
    }
    // A null name parses as invalid.
    EXPECT_FALSE(Annotation::parseAnnotationType(nullptr).isValid());
}

// Every valid type comes back from its printed name, and no two names are
// equal ignoring case.
TEST(AnnotationType, EveryValidTypeRoundTripsAndNamesAreDistinct) {
    std::set<std::string> upperNames;
    for (int i = 1; i <= 4290; ++i) {
        // 4001 has no name; it prints the placeholder, as PrintedNames shows, so it cannot
        // round-trip.
        if (i == 4001) continue;
        const std::string name = Annotation::getAnnotationTypeString(t(i));
        const Fallible<Type> parsed = Annotation::parseAnnotationType(name.c_str());
        ASSERT_TRUE(parsed.isValid()) << name;
        EXPECT_EQ(i, parsed.value()) << name;
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Every name is already upper case, so the set of upper-cased names proves that no two
        // names differ only in case.
        EXPECT_EQ(upper, name);
        EXPECT_TRUE(upperNames.insert(upper).second) << name;
    }
}

TEST(Annotation, PrintsTypeAndTimes) {
    std::ostringstream out;
    // A default Annotation prints the placeholder name with zero times; 1/3 appears as 0.333333,
    // the stream's default precision.
    out << Annotation(Annotation::FEMALE, 1.5, 2.25) << "|" << Annotation() << "|" << Annotation(t(17), 0.1, 1.0 / 3);
    EXPECT_EQ("FEMALE start=1.5s stop=2.25s|???AnnotatedFile_AnnotationType??? start=0s stop=0s|"
              "SF_17 start=0.1s stop=0.333333s",
              out.str());
    Annotation a(Annotation::CPA_BUSY, 1, 2);
    Annotation b;
    b = a;
    EXPECT_EQ(Annotation::CPA_BUSY, b.m_eType);
    EXPECT_EQ(4049, Annotation::CPA_BUSY);
    EXPECT_EQ(2.0, b.m_dStopTime);
}

} // namespace
} // namespace Audio
} // namespace Telvaro
