// Implementations of the signal features.
#ifndef TELVARO_MATHSIGNALFEATUREIMPL_H
#define TELVARO_MATHSIGNALFEATUREIMPL_H

#include <telvaro/MathSignalFeature.h>

namespace Telvaro {
namespace Math {

// Appends its input unchanged (kinds identity and amplitude).
class IdentityFeature : public SignalFeature {
public:
    ~IdentityFeature() override {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

} // namespace Math
} // namespace Telvaro

#endif
