// Shared pieces of the optimisation routines (network training).
#ifndef TELVARO_MATHOPTIMIZATION_H
#define TELVARO_MATHOPTIMIZATION_H

namespace Telvaro {
class Logger;
namespace Math {

// The logger "voxmantle.math.optimization".
const Logger& getOptimizationLogger();

// Tolerance limit of a floating-point precision: 1e-4 for float, 3e-8 for double.
template <class T>
T getMaxTol();
template <>
float getMaxTol<float>();
template <>
double getMaxTol<double>();

} // namespace Math
} // namespace Telvaro

#endif
