#include <telvaro/MathSignalFeatureImpl.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.SignalFeatureImpl")

namespace Telvaro {
namespace Math {

Cloneable* IdentityFeature::clone() const { return new IdentityFeature; }

bool IdentityFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (&in_vInput == &out_vOutput) {
        const DoubleVector copy(in_vInput);
        out_vOutput.insert(out_vOutput.end(), copy.begin(), copy.end());
    } else {
        out_vOutput.insert(out_vOutput.end(), in_vInput.begin(), in_vInput.end());
    }
    return true;
}

} // namespace Math
} // namespace Telvaro
