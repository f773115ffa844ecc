// Levels of 16-bit linear audio in dB relative to the int16 overload point
// (dBoV), and their energies (mean squared sample value on the 16-bit scale).
#ifndef TELVARO_DECIBEL_H
#define TELVARO_DECIBEL_H

#include <telvaro/Assertion.h>

namespace Telvaro {
namespace Math {

class EnergyValue : public Fallible<double> {
public:
    EnergyValue() {}
    EnergyValue(double in_dEnergy) : Fallible<double>(in_dEnergy) {}
};

class DecibelOverloadInt16Value : public Fallible<double> {
public:
    // Reference amplitude and energy (32667, not 32767, and its square).
    static const double cINT16_REF_AMPLITUDE;
    static const double cINT16_REF_ENERGY;

    DecibelOverloadInt16Value() {}
    // A level in dB; valid.
    DecibelOverloadInt16Value(double in_dLevel) : Fallible<double>(in_dLevel) {}
    // 10 log10(E / reference energy); valid (0 gives minus infinity, a
    // negative energy NaN).  An invalid energy is reported and its stored
    // number used.
    explicit DecibelOverloadInt16Value(const EnergyValue& in_energy);

    // 10^(L / 10) times the reference energy; valid.
    EnergyValue toEnergy() const;

    static double getInt16RefAmplitude() { return cINT16_REF_AMPLITUDE; }
};

} // namespace Math
} // namespace Telvaro

#endif
