/*
 * Provides the logger for the optimization code and the largest tolerance for each floating type:
 * 1e-4 for float and 3e-8 for double.
 */
#include <telvaro/MathOptimization.h>

#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.optimization")

namespace Telvaro {
namespace Math {

const Logger& getOptimizationLogger() { return *fileScopeLogger(); }

template <>
float getMaxTol<float>() {
    return 1e-4f;
}
template <>
double getMaxTol<double>() {
    return 3e-8;
}

} // namespace Math
} // namespace Telvaro
