// Shared helpers of the feature tests: generated signals, comparisons and
// a parameter set.
#ifndef TELVARO_MATH_TESTS_FEATURE_SUPPORT_H
#define TELVARO_MATH_TESTS_FEATURE_SUPPORT_H

#include <telvaro/DoubleVector.h>
#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace FeatureTest {

using Telvaro::Math::DoubleVector;
typedef std::vector<double> Values;

inline Values plain(const DoubleVector& in_v) { return Values(in_v.begin(), in_v.end()); }
inline DoubleVector dv(const Values& in_v) { return DoubleVector(in_v); }

// 20 ms at 8 kHz.
const std::size_t cFRAME = 160;
const double cPI = 3.14159265358979323846;

inline Values silence(std::size_t n = cFRAME) { return Values(n, 0.0); }

inline Values tone(double in_dFreq, double in_dAmplitude, std::size_t n = cFRAME, std::size_t in_uiStart = 0) {
    Values v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = in_dAmplitude * std::sin(2 * cPI * in_dFreq * static_cast<double>(i + in_uiStart) / 8000.0);
    return v;
}

inline Values noise(unsigned in_uiSeed, double in_dSigma, std::size_t n = cFRAME) {
    std::mt19937 gen(in_uiSeed);
    std::normal_distribution<double> dist(0.0, in_dSigma);
    Values v(n);
    for (double& d : v) d = dist(gen);
    return v;
}

// Values in (0, 1], as a probability-like frame for the entropy.
inline Values positive(unsigned in_uiSeed, std::size_t n = cFRAME) {
    std::mt19937 gen(in_uiSeed);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    Values v(n);
    for (double& d : v) d = dist(gen);
    return v;
}

// Equal element by element, NaN equal to NaN, within a relative tolerance.
inline ::testing::AssertionResult sameValues(const Values& in_expected, const Values& in_actual, double in_dRel = 0) {
    if (in_expected.size() != in_actual.size())
        return ::testing::AssertionFailure() << "size " << in_actual.size() << ", expected " << in_expected.size();
    for (std::size_t i = 0; i < in_expected.size(); ++i) {
        const double e = in_expected[i];
        const double a = in_actual[i];
        if (std::isnan(e) && std::isnan(a)) continue;
        if (e == a) continue;
        if (in_dRel > 0 && std::fabs(e - a) <= in_dRel * std::max(std::fabs(e), std::fabs(a))) continue;
        std::ostringstream os;
        os.precision(17);
        os << "element " << i << ": " << a << ", expected " << e;
        return ::testing::AssertionFailure() << os.str();
    }
    return ::testing::AssertionSuccess();
}

inline std::string text(const Values& in_v) {
    std::ostringstream os;
    os.precision(17);
    os << "(";
    for (std::size_t i = 0; i < in_v.size(); ++i) os << (i ? "," : "") << in_v[i];
    return os.str() + ")";
}

} // namespace FeatureTest

#endif
