// The activation functions of the network's neurons: the enumeration that
// names them in configurations and the twelve small activation classes the
// neuron and layer templates are instantiated with (one template instance
// per activation, so no virtual call is made per neuron).
//
// Each activation class offers compute(x), the output for the local sum x,
// and derivative(x), the factor a trainable layer multiplies the output
// error by.  derivative(x, y) is the same factor given y = compute(x) as
// well: the sigmoid and tanh families write their derivative in terms of
// the output, so training reuses the output of the forward pass instead of
// computing the exponential again.  Parameters are fixed by the default
// constructors and never stored in network files.
#ifndef TELVARO_NNETACTIVATIONFUNCTION_H
#define TELVARO_NNETACTIVATIONFUNCTION_H

#include <telvaro/Assertion.h>

#include <cmath>
#include <cstdint>

namespace Telvaro {
namespace NeuralNetwork {

class ActivationFunction {
public:
    enum ActivationFuncType {
        IDENTITY = 0,
        LINEAR = 1,
        LINEAR_SYMMETRIC = 2,
        SIGMOID = 3,
        SIGMOID_SYMMETRIC = 4,
        SIGMOID_APPROX = 5,
        SIGMOID_APPROX_SYMMETRIC = 6,
        TANH = 7,
        TANH_APPROX = 8,
        STEP = 9,
        STEP_SYMMETRIC = 10,
        SOFTMAX = 11
    };
    static const int cNUM_TYPES = 12;

    // "IDENTITY" ... "SOFTMAX"; "???ActivationFunction_ActivationFuncType???"
    // for any other value.
    static const char* getActivationFuncTypeString(ActivationFuncType in_eType);
    // The type whose text equals in_szText ignoring letter case (whole text,
    // no trimming); invalid otherwise (also for null).
    static Fallible<ActivationFuncType> parseActivationFuncType(const char* in_szText);
};

class IdentityActivationImpl {
public:
    double compute(double x) const { return x; }
    double derivative(double) const { return 1.0; }
    double derivative(double, double) const { return 1.0; }
};

// The layer normalises (SoftmaxLayer); per neuron it is the identity.
class SoftmaxActivationImpl : public IdentityActivationImpl {};

class LinearActivationImpl {
public:
    LinearActivationImpl() : m_iSlope(1) {}
    double compute(double x) const { return static_cast<double>(m_iSlope) * x; }
    double derivative(double) const { return static_cast<double>(m_iSlope); }
    double derivative(double, double) const { return static_cast<double>(m_iSlope); }

private:
    std::int32_t m_iSlope;
};

class SigmoidActivationImpl {
public:
    SigmoidActivationImpl() : m_dSlope(1.0), m_dSaturation(45.0) {}
    double compute(double x) const {
        if (x > m_dSaturation) return 1.0;
        if (x < -m_dSaturation) return 0.0;
        return 1.0 / (std::exp(-m_dSlope * x) + 1.0);
    }
    double derivative(double x) const { return derivative(x, compute(x)); }
    double derivative(double, double y) const { return y * (1.0 - y); }

private:
    double m_dSlope;
    double m_dSaturation;
};

class SigmoidApproxImpl {
public:
    double compute(double x) const {
        if (x >= 1.0) return 1.0;
        if (x <= -1.0) return 0.0;
        return (1.0 - 0.5 * std::fabs(x)) * x + 0.5;
    }
    double derivative(double x) const { return derivative(x, compute(x)); }
    double derivative(double, double y) const { return y * (1.0 - y); }
};

class TanhActivationImpl {
public:
    TanhActivationImpl() : m_dSaturation(22.5) {}
    double compute(double x) const {
        if (x > m_dSaturation) return 1.0;
        if (x < -m_dSaturation) return -1.0;
        return 2.0 / (std::exp(-2.0 * x) + 1.0) - 1.0;
    }
    double derivative(double x) const { return derivative(x, compute(x)); }
    double derivative(double, double y) const { return 1.0 - y * y; }

private:
    double m_dSaturation;
};

class TanhApproxImpl {
public:
    double compute(double x) const {
        if (x > 1.92033) return 0.96016;
        if (x > 0.0) return 0.96016 - (x - 1.92033) * 0.26037 * (x - 1.92033);
        if (x > -1.92033) return (x + 1.92033) * 0.26037 * (x + 1.92033) - 0.96016;
        return -0.96016;
    }
    double derivative(double x) const { return derivative(x, compute(x)); }
    double derivative(double, double y) const { return 1.0 - y * y; }
};

// STEP's derivative factor is the local sum itself: kept as the trainers
// were tuned with it.
class StepActivationImpl {
public:
    double compute(double x) const { return x > 0.0 ? 1.0 : 0.0; }
    double derivative(double x) const { return x; }
    double derivative(double x, double) const { return x; }
};

// Output range [0, 1] of F mapped to [-1, 1].
template <class F>
class SymmetricActivationImpl {
public:
    double compute(double x) const {
        const double y = m_function.compute(x);
        return y + y - 1.0;
    }
    double derivative(double x) const { return 2.0 * m_function.derivative(x); }
    // The inner function's output is (y + 1) / 2.
    double derivative(double x, double y) const { return 2.0 * m_function.derivative(x, 0.5 * (y + 1.0)); }

private:
    F m_function;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
