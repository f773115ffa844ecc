// Classifier results: text written, text read (hand-written lines), sorting.
#include <telvaro/MLClassifier.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Telvaro::MachineLearning;
using Telvaro::Test::LogCapture;

namespace {
// Flattens a result into name/value pairs so that whole results compare with one EXPECT_EQ and
// print on failure.
std::vector<std::pair<std::string, double>> entries(const Classifier::Result& r) {
    std::vector<std::pair<std::string, double>> v;
    for (const auto& e : r) v.emplace_back(e.m_strName, e.m_dValue);
    return v;
}
} // namespace

// Writes one "name=value" line per entry in insertion order. Reading that text back restores equal
// entries.
TEST(ClassifierResult, WriteResetAndReadBack) {
    Classifier::Result r;
    EXPECT_TRUE(r.addEntry("busy", 0.5));
    EXPECT_TRUE(r.addEntry("dial", 0.25));
    std::ostringstream out;
    out << r;
    EXPECT_EQ("busy=0.5\ndial=0.25\n", out.str());
    Classifier::Result back;
    std::istringstream in(out.str());
    in >> back;
    EXPECT_EQ(entries(r), entries(back));
    // reset keeps the names and order and sets every value to 0.
    r.reset();
    EXPECT_EQ((std::vector<std::pair<std::string, double>>{{"busy", 0}, {"dial", 0}}), entries(r));
    std::ostringstream one;
    one << Classifier::SingleOutputResult();
    EXPECT_EQ("??" "?=0", one.str());
}

TEST(ClassifierResult, ReadsLines) {
    const struct {
        const char* szName;
        const char* szText;
        std::vector<std::pair<std::string, double>> vExpected;
        bool bError;
    } cases[] = {
        {"leading blanks skipped", "  x=1\n", {{"x", 1}}, false},
        {"blank before '=' kept", "x =1\n", {{"x ", 1}}, false},
        {"tab kept", "\tx=2\n", {{"\tx", 2}}, false},
        {"text after the number ignored", "a=1x\n", {{"a", 1}}, false},
        {"last line without line end", "a=1\nb=2", {{"a", 1}, {"b", 2}}, false},
        {"empty line stops", "a=1\n\nb=2\n", {{"a", 1}}, true},
        {"value not a number", "a=b\n", {}, true},
        {"no '='", "abc\n", {}, true},
        {"empty text", "", {}, false},
    };
    // Each case starts from a result holding "old", and no expected list contains it, so read
    // drops earlier entries even for empty text.
    for (const auto& c : cases) {
        LogCapture capture;
        Classifier::Result r;
        r.addEntry("old", 1);
        std::istringstream in(c.szText);
        r.read(in);
        EXPECT_EQ(c.vExpected, entries(r)) << c.szName;
        EXPECT_EQ(c.bError, capture.contains("voxmantle.ml.Classifier", "Error parsing line")) << c.szName;
        if (c.bError) {
            // A parse error also leaves the stream in its failed state.
            EXPECT_TRUE(in.fail()) << c.szName;
        }
    }
}

// sort(false) orders entries by ascending value and sort(true) by descending value. Here that
// gives b, c, a and then a, c, b.
TEST(ClassifierResult, Sort) {
    Classifier::Result r;
    r.addEntry("a", 0.3);
    r.addEntry("b", 0.1);
    r.addEntry("c", 0.2);
    r.sort(false);
    EXPECT_EQ((std::vector<std::pair<std::string, double>>{{"b", 0.1}, {"c", 0.2}, {"a", 0.3}}), entries(r));
    r.sort(true);
    EXPECT_EQ((std::vector<std::pair<std::string, double>>{{"a", 0.3}, {"c", 0.2}, {"b", 0.1}}), entries(r));
}
