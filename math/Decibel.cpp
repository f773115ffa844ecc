/*
 * Converts between an energy and its level in decibels relative to an int16 reference energy,
 * which is the square of the reference amplitude (32667 × 32667 = 1067132889).
 */
#include <telvaro/Decibel.h>

#include <telvaro/Logger.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.Decibel")

namespace Telvaro {
namespace Math {

const double DecibelOverloadInt16Value::cINT16_REF_AMPLITUDE = 32667.0;
const double DecibelOverloadInt16Value::cINT16_REF_ENERGY = 1067132889.0;

// The reference energy gives 0 dB, and a tenth of it gives -10 dB.
DecibelOverloadInt16Value::DecibelOverloadInt16Value(const EnergyValue& in_energy) {
    const double dEnergy = in_energy.value();
    *this = 10.0 * std::log10(dEnergy / cINT16_REF_ENERGY);
}

EnergyValue DecibelOverloadInt16Value::toEnergy() const {
    return EnergyValue(std::pow(10.0, value() / 10.0) * cINT16_REF_ENERGY);
}

} // namespace Math
} // namespace Telvaro
