// Error functions: how far a tested vector (what a classifier produced)
// lies from the desired one (the target), for one pattern.  Always called
// as f(desired, tested); the two must have the same length (a mismatch is an
// assertion failure and gives not-a-number).
//
//   CountedObjPtr<ErrorFunction> pErr(new MSEErrorFunction);
//   double e = (*pErr)(target, output);
//   ErrorFunction::parseErrorFuncType("mse")   // MEAN_SQUARE
//
// ClassificationError counts misclassified one-hot patterns.  The numeric
// functions are stateless; ClassificationError is not locked.
#ifndef TELVARO_MLERRORFUNCTION_H
#define TELVARO_MLERRORFUNCTION_H

#include <telvaro/Assertion.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Object.h>

#include <cstdint>
#include <vector>

namespace Telvaro {
namespace MachineLearning {

using Math::DoubleVector;

class ErrorFunction : public virtual Object {
public:
    enum ErrorFunctionType {
        LEAST_SQUARE = 0,
        MEAN_SQUARE = 1,
        SUM_SQUARE = 2,
        CROSS_ENTROPY = 3,
        MULTIPLE_CROSS_ENTROPY = 4,
        CLASSIFICATION = 5
    };

    ~ErrorFunction() override {}
    virtual double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) = 0;
    virtual const char* getErrFuncName() const = 0;

    // "LEAST_SQUARE" ... "CLASSIFICATION"; "???ErrorFunction_ErrorFunctionType???" otherwise.
    static const char* getErrorFuncTypeString(ErrorFunctionType in_type);
    // The printed names and the short forms ("lse", "mse", "sse", "ce",
    // "mce"), any case; invalid when nothing matches.
    static Fallible<ErrorFunctionType> parseErrorFuncType(const char* in_szText);

protected:
    // True when the lengths agree; an assertion otherwise (inline: every
    // pattern of a training epoch asks).
    static bool checkLengths(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) {
        return in_vDesired.size() == in_vTested.size() || lengthsDiffer();
    }

private:
    // The assertion of checkLengths; false.
    static bool lengthsDiffer();
};

// 0.5 * sum (d - t)^2
class LSEErrorFunction : public ErrorFunction {
public:
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "least-square-error"; }
};

// sum (d - t)^2 / |d|
class MSEErrorFunction : public ErrorFunction {
public:
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "mean-square-error"; }
};

// sum (d - t)^2
class SSEErrorFunction : public ErrorFunction {
public:
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "sum-square-error"; }
};

// -sum [d ln max(t, 1e-6) (d > 0) + (1 - d) ln max(1 - t, 1e-6) (1 - d > 0)]
class CEErrorFunction : public ErrorFunction {
public:
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "cross-entropy-error"; }
};

// -sum [d ln max(t, 1e-6) (d > 0)]
class MCEErrorFunction : public ErrorFunction {
public:
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "multiple-cross-entropy-error"; }
};

// Counts one-hot patterns: the class is the index of the desired vector's
// 1.0, the answer the first largest tested component.  For two classes,
// class 0 is the positive one.
class ClassificationError : public ErrorFunction {
public:
    ClassificationError();
    // 0.0 when isInError gives true, 1.0 otherwise.
    double operator()(const DoubleVector& in_vDesired, const DoubleVector& in_vTested) override;
    const char* getErrFuncName() const override { return "classification-error"; }

    // Zeroes every count; the per-class list keeps its length.
    void reset();
    // Counts one pattern; true when it is classified right or has no class.
    bool isInError(const DoubleVector& in_vDesired, const DoubleVector& in_vTested);

    std::uint64_t m_uiNumOfError;
    std::uint64_t m_uiNumOfPattern;
    std::vector<std::uint64_t> m_vNumOfEachClass;
    std::uint64_t m_uiNumOfFalsePositive;
    std::uint64_t m_uiNumOfFalseNegative;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
