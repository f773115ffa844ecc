// Error functions and the classification counter.
#include <telvaro/MLErrorFunction.h>

#include <telvaro/Logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.ErrorFunction")

namespace Telvaro {
namespace MachineLearning {

namespace {

const double cEPSILON = 1e-6;

struct TypeName {
    ErrorFunction::ErrorFunctionType type;
    const char* szPrinted;
    const char* szShort;
};
// One table drives both getErrorFuncTypeString and parseErrorFuncType. CLASSIFICATION has no short
// name, so only its printed name parses.
const TypeName cTYPES[] = {
    {ErrorFunction::LEAST_SQUARE, "LEAST_SQUARE", "lse"},
    {ErrorFunction::MEAN_SQUARE, "MEAN_SQUARE", "mse"},
    {ErrorFunction::SUM_SQUARE, "SUM_SQUARE", "sse"},
    {ErrorFunction::CROSS_ENTROPY, "CROSS_ENTROPY", "ce"},
    {ErrorFunction::MULTIPLE_CROSS_ENTROPY, "MULTIPLE_CROSS_ENTROPY", "mce"},
    {ErrorFunction::CLASSIFICATION, "CLASSIFICATION", nullptr},
};

// Sums squared differences over t's length and indexes d at the same positions, so the caller
// checks the lengths first. Example: d={1,0} and t={0.5,0.5} give 0.25+0.25 = 0.5.
double sumSquares(const DoubleVector& d, const DoubleVector& t) {
    double dSum = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const double dDiff = d[i] - t[i];
        dSum += dDiff * dDiff;
    }
    return dSum;
}

} // namespace

const char* ErrorFunction::getErrorFuncTypeString(ErrorFunctionType in_type) {
    for (const TypeName& t : cTYPES)
        if (t.type == in_type) return t.szPrinted;
    return "???ErrorFunction_ErrorFunctionType???";
}

// Matching ignores case and accepts the printed or the short name, so "Mse" and "mean_square" both
// give MEAN_SQUARE. Null or unknown text gives an empty Fallible.
Fallible<ErrorFunction::ErrorFunctionType> ErrorFunction::parseErrorFuncType(const char* in_szText) {
    if (!in_szText) return Fallible<ErrorFunctionType>();
    for (const TypeName& t : cTYPES) {
        if (::strcasecmp(in_szText, t.szPrinted) == 0) return t.type;
        if (t.szShort && ::strcasecmp(in_szText, t.szShort) == 0) return t.type;
    }
    return Fallible<ErrorFunctionType>();
}

// Reports a size mismatch between the desired and tested vectors through Assertion, then returns
// false.
bool ErrorFunction::lengthsDiffer() {
    Assertion(false, "in_vDesired.size() == in_vTested.size()", __FILE__, __LINE__);
    return false;
}

// Half the sum of squares: the d={1,0}, t={0.5,0.5} example gives 0.25. When checkLengths fails,
// the result is NaN.
double LSEErrorFunction::operator()(const DoubleVector& d, const DoubleVector& t) {
    if (!checkLengths(d, t)) return std::numeric_limits<double>::quiet_NaN();
    return 0.5 * sumSquares(d, t);
}

// Sum of squares divided by the vector length: the same example gives 0.5 / 2 = 0.25.
double MSEErrorFunction::operator()(const DoubleVector& d, const DoubleVector& t) {
    if (!checkLengths(d, t)) return std::numeric_limits<double>::quiet_NaN();
    return sumSquares(d, t) / static_cast<double>(d.size());
}

double SSEErrorFunction::operator()(const DoubleVector& d, const DoubleVector& t) {
    if (!checkLengths(d, t)) return std::numeric_limits<double>::quiet_NaN();
    return sumSquares(d, t);
}

// Binary cross entropy per component. A term is skipped when its weight, d[i] or 1 - d[i], is not
// positive, and targets are clamped to cEPSILON so the log stays finite. Example: d=1, t=0.9 adds
// log(0.9), about 0.105 after negation.
double CEErrorFunction::operator()(const DoubleVector& d, const DoubleVector& t) {
    if (!checkLengths(d, t)) return std::numeric_limits<double>::quiet_NaN();
    double dSum = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (d[i] > 0) dSum += d[i] * std::log(std::max(t[i], cEPSILON));
        if (1.0 - d[i] > 0) dSum += (1.0 - d[i]) * std::log(std::max(1.0 - t[i], cEPSILON));
    }
    return -dSum;
}

// Keeps only the d[i] * log(t[i]) terms; components with d[i] <= 0 add nothing.
double MCEErrorFunction::operator()(const DoubleVector& d, const DoubleVector& t) {
    if (!checkLengths(d, t)) return std::numeric_limits<double>::quiet_NaN();
    double dSum = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (d[i] > 0) dSum += d[i] * std::log(std::max(t[i], cEPSILON));
    return -dSum;
}

ClassificationError::ClassificationError()
    : m_uiNumOfError(0), m_uiNumOfPattern(0), m_uiNumOfFalsePositive(0), m_uiNumOfFalseNegative(0) {}

// Returns 0.0 when isInError returns true and 1.0 otherwise. True covers a correct pattern and a
// desired vector with no 1.0; every assertion path returns false and so gives 1.0.
double ClassificationError::operator()(const DoubleVector& d, const DoubleVector& t) {
    return isInError(d, t) ? 0.0 : 1.0;
}

// Per-class counts are zeroed, but the vector keeps its size, so the class count fixed by the
// first pattern stays in force.
void ClassificationError::reset() {
    m_uiNumOfError = 0;
    m_uiNumOfPattern = 0;
    std::fill(m_vNumOfEachClass.begin(), m_vNumOfEachClass.end(), 0);
    m_uiNumOfFalsePositive = 0;
    m_uiNumOfFalseNegative = 0;
}

// The desired vector must be one-hot, with exactly one 1.0 marking the class; the tested class is
// the position of the maximum output. Example: desired {0,1} with tested {0.8,0.2} gives class 1
// against class 0, so an error.
bool ClassificationError::isInError(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) {
    const double* const pDesiredEnd = in_vDesired.data() + in_vDesired.size();
    const double* iter = std::find(in_vDesired.data(), pDesiredEnd, 1.0);
    // With no 1.0 at all, the pattern is not counted and the method reports true.
    if (iter == pDesiredEnd) return true;
    if (std::find(iter + 1, pDesiredEnd, 1.0) != pDesiredEnd) {
        Assertion(false, "find(iter + 1, in_vDesired.end(), 1.0) == in_vDesired.end()", __FILE__, __LINE__);
        return false;
    }
    const double* iterMax = in_vTested.max_element();
    if (in_vTested.empty() || iterMax == in_vTested.data() + in_vTested.size()) {
        Assertion(false, "iterMax != in_vTested.end()", __FILE__, __LINE__);
        return false;
    }
    const std::size_t uiDesired = static_cast<std::size_t>(iter - in_vDesired.data());
    const std::size_t uiTested = static_cast<std::size_t>(iterMax - in_vTested.data());
    const bool bCorrect = uiDesired == uiTested;
    if (!bCorrect) ++m_uiNumOfError;
    // The per-class table is sized from the first counted pattern, and later patterns must have
    // the same length.
    if (m_vNumOfEachClass.empty()) m_vNumOfEachClass.assign(in_vTested.size(), 0);
    if (m_vNumOfEachClass.size() != in_vTested.size()) {
        Assertion(false, "m_vNumOfEachClass.size() == in_vTested.size()", __FILE__, __LINE__);
        return false;
    }
    if (uiDesired >= m_vNumOfEachClass.size()) {
        // A desired vector longer than the tested one.
        Assertion(false, "in_vDesired.size() == in_vTested.size()", __FILE__, __LINE__);
        return false;
    }
    ++m_vNumOfEachClass[uiDesired];
    // With two outputs, class 0 is the positive class. A misclassified desired {1,0} counts as a
    // false negative, and a desired {0,1} predicted as class 0 counts as a false positive.
    if (in_vDesired.size() == 2 && !bCorrect) {
        if (in_vDesired[0] == 1.0)
            ++m_uiNumOfFalseNegative;
        else if (in_vDesired[0] == 0.0 && uiTested == 0)
            ++m_uiNumOfFalsePositive;
    }
    ++m_uiNumOfPattern;
    return bCorrect;
}

} // namespace MachineLearning
} // namespace Telvaro
