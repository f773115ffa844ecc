// Error functions: values against hand-computed figures, type names, and
// the classification counts.
#include <telvaro/MLErrorFunction.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Telvaro::MachineLearning;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::LogCapture;

// The squared-error figures follow from the cases: for {1, 0} against {0.8, 0.2} the squares of
// the differences sum to 0.08 (SSE), half of that is 0.04 (LSE), and the sum divided by the two
// elements is 0.04 (MSE).
TEST(ErrorFunction, Values) {
    LSEErrorFunction lse;
    MSEErrorFunction mse;
    SSEErrorFunction sse;
    CEErrorFunction ce;
    MCEErrorFunction mce;
    // Expected where a logarithm would be taken of zero, such as desired 1 against tested 0; the
    // cases expect -ln(1e-6), about 13.8, instead of infinity.
    const double cLN_EPS = -std::log(1e-6);
    // For {1, 0} against {0.8, 0.2}, CE is -2 ln 0.8 = 0.446 because both elements count, while
    // MCE is -ln 0.8 = 0.223 because only the desired 1 counts.
    const struct {
        DoubleVector d, t;
        double dLse, dMse, dSse, dCe, dMce;
    } cases[] = {
        {{1, 0}, {0.5, 0.5}, 0.25, 0.25, 0.5, -2 * std::log(0.5), -std::log(0.5)},
        {{1, 0}, {0.8, 0.2}, 0.04, 0.04, 0.08, 0.4462871026, 0.2231435513},
        {{1}, {0}, 0.5, 1, 1, cLN_EPS, cLN_EPS},
        {{0}, {1}, 0.5, 1, 1, cLN_EPS, 0},
        {{0.5}, {0.5}, 0, 0, 0, -std::log(0.5), -0.5 * std::log(0.5)},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.dLse, lse(c.d, c.t), 1e-9);
        EXPECT_NEAR(c.dMse, mse(c.d, c.t), 1e-9);
        EXPECT_NEAR(c.dSse, sse(c.d, c.t), 1e-9);
        EXPECT_NEAR(c.dCe, ce(c.d, c.t), 1e-9);
        EXPECT_NEAR(c.dMce, mce(c.d, c.t), 1e-9);
    }
    // With empty inputs, LSE and CE give 0 while MSE gives NaN, as a zero sum divided by a zero
    // element count would.
    const DoubleVector empty;
    EXPECT_EQ(0.0, lse(empty, empty));
    EXPECT_EQ(0.0, ce(empty, empty));
    EXPECT_TRUE(std::isnan(mse(empty, empty)));
}

// Lengths that disagree are refused instead of read past the shorter one.
TEST(ErrorFunction, LengthsMustAgree) {
    std::unique_ptr<ErrorFunction> fns[] = {std::make_unique<LSEErrorFunction>(), std::make_unique<MSEErrorFunction>(),
                                            std::make_unique<SSEErrorFunction>(), std::make_unique<CEErrorFunction>(),
                                            std::make_unique<MCEErrorFunction>()};
    for (auto& f : fns) {
        // A fresh capture for each function, so the message check at the end of the loop sees only
        // that function's log.
        LogCapture capture;
        EXPECT_TRUE(std::isnan((*f)({1, 0}, {1}))) << f->getErrFuncName();
        EXPECT_TRUE(std::isnan((*f)({1}, {1, 0}))) << f->getErrFuncName();
        EXPECT_TRUE(capture.contains("", "in_vDesired.size() == in_vTested.size()")) << f->getErrFuncName();
    }
}

// Parsing ignores case and accepts short names and long names with underscores, while a hyphenated
// form, an empty string and an unknown abbreviation are refused; the numbers are the enum values 0
// to 5 in the order LSE, MSE, SSE, CE, MCE, classification.
TEST(ErrorFunction, TypeNames) {
    const struct {
        const char* szText;
        int iType;  // -1: invalid
    } cases[] = {{"mse", 1}, {"MsE", 1}, {"mean_square", 1}, {"LSE", 0}, {"sum_square", 2}, {"ce", 3},
                 {"Multiple_Cross_Entropy", 4}, {"classification", 5}, {"mean-square", -1}, {"", -1}, {"cls", -1}};
    for (const auto& c : cases) {
        const auto parsed = ErrorFunction::parseErrorFuncType(c.szText);
        EXPECT_EQ(c.iType >= 0, parsed.isValid()) << c.szText;
        if (parsed.isValid()) {
            EXPECT_EQ(c.iType, static_cast<int>(parsed.value())) << c.szText;
        }
    }
    for (int i = 0; i <= 5; ++i) {
        const auto t = static_cast<ErrorFunction::ErrorFunctionType>(i);
        EXPECT_EQ(t, ErrorFunction::parseErrorFuncType(ErrorFunction::getErrorFuncTypeString(t)).value());
    }
    EXPECT_STREQ("???ErrorFunction_ErrorFunctionType???",
                 ErrorFunction::getErrorFuncTypeString(static_cast<ErrorFunction::ErrorFunctionType>(6)));
    EXPECT_STREQ("mean-square-error", MSEErrorFunction().getErrFuncName());
    EXPECT_STREQ("classification-error", ClassificationError().getErrFuncName());
}

// Each case runs on a new object, so the four counters start from zero; a desired vector with no
// class or with two counts nothing, and a tie in the tested vector goes to the first maximum, so
// {0.2, 0.5, 0.5} chooses index 1.
TEST(ClassificationError, Counts) {
    const struct {
        const char* szName;
        DoubleVector d, t;
        bool bResult;
        std::uint64_t uiErrors, uiPatterns, uiFalsePos, uiFalseNeg;
    } cases[] = {
        {"no class", {0, 0, 0}, {1, 0, 0}, true, 0, 0, 0, 0},
        {"two classes wanted", {1, 0, 1}, {1, 0, 0}, false, 0, 0, 0, 0},
        {"first maximum wins: right", {0, 1, 0}, {0.2, 0.5, 0.5}, true, 0, 1, 0, 0},
        {"first maximum wins: wrong", {0, 0, 1}, {0.5, 0.2, 0.5}, false, 1, 1, 0, 0},
        {"false negative", {1, 0}, {0.3, 0.7}, false, 1, 1, 0, 1},
        {"false positive", {0, 1}, {0.6, 0.4}, false, 1, 1, 1, 0},
        {"neither", {0.2, 1}, {0.9, 0.1}, false, 1, 1, 0, 0},
        {"empty tested", {0, 1}, {}, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        LogCapture capture;
        ClassificationError e;
        e.reset();
        EXPECT_EQ(c.bResult, e.isInError(c.d, c.t)) << c.szName;
        EXPECT_EQ(c.uiErrors, e.m_uiNumOfError) << c.szName;
        EXPECT_EQ(c.uiPatterns, e.m_uiNumOfPattern) << c.szName;
        EXPECT_EQ(c.uiFalsePos, e.m_uiNumOfFalsePositive) << c.szName;
        EXPECT_EQ(c.uiFalseNeg, e.m_uiNumOfFalseNegative) << c.szName;
    }
}

TEST(ClassificationError, PerClassListAndReset) {
    LogCapture capture;
    ClassificationError e;
    // operator() gives 0 for a right choice and 1 for a wrong one; a desired vector with no class
    // also gives 0.
    EXPECT_EQ(0.0, e({0, 1, 0}, {0, 1, 0}));
    EXPECT_EQ(1.0, e({1, 0, 0}, {0, 1, 0}));
    EXPECT_EQ(0.0, e({0, 0, 0}, {0, 1, 0}));
    // Counted per desired class: the first call counts class 1, the second class 0, and the third,
    // which has no desired class, counts none.
    EXPECT_EQ((std::vector<std::uint64_t>{1, 1, 0}), e.m_vNumOfEachClass);
    // Another length fails the size check; the error was already counted.
    EXPECT_FALSE(e.isInError({1, 0, 0, 0}, {0, 1, 0, 0}));
    EXPECT_TRUE(capture.contains("", "m_vNumOfEachClass.size() == in_vTested.size()"));
    EXPECT_EQ(2u, e.m_uiNumOfError);
    e.reset();
    // Reset zeroes each class count but keeps the three-entry list.
    EXPECT_EQ((std::vector<std::uint64_t>{0, 0, 0}), e.m_vNumOfEachClass);
    EXPECT_EQ(0u, e.m_uiNumOfError);
    // A desired class beyond the tested vector is refused.
    EXPECT_FALSE(e.isInError({0, 0, 0, 0, 1}, {0, 1, 0}));
}
