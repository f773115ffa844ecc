/*
 * Checks the conversion between an energy and its level relative to the squared int16 reference
 * amplitude. The level is 10 log10(energy / 1067132889), so ten times the energy gives +10 and an
 * energy of 1 gives about -90.28. Zero and negative energies map to infinity and NaN, and invalid
 * inputs are logged.
 */
#include <telvaro/Decibel.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Telvaro::Math::DecibelOverloadInt16Value;
using Telvaro::Math::EnergyValue;

TEST(Decibel, ReferenceValues) {
    EXPECT_EQ(32667.0, DecibelOverloadInt16Value::getInt16RefAmplitude());
    EXPECT_EQ(32667.0 * 32667.0, DecibelOverloadInt16Value::cINT16_REF_ENERGY);
}

// Energy -> level -> energy against 10 log10 and its inverse written out.
TEST(Decibel, ConversionsBothWays) {
    const struct {
        double dEnergy;
        double dLevel;
    } cases[] = {
        {1067132889.0, 0.0}, {106713288.9, -10.0}, {10671328.89, -20.0}, {10671328890.0, 10.0}, {1.0, -90.2821850505},
    };
    for (const auto& c : cases) {
        const DecibelOverloadInt16Value level{EnergyValue(c.dEnergy)};
        ASSERT_TRUE(level.isValid());
        EXPECT_NEAR(c.dLevel, level.value(), 1e-5) << c.dEnergy;
        const EnergyValue e = DecibelOverloadInt16Value(c.dLevel).toEnergy();
        ASSERT_TRUE(e.isValid());
        // The round-tripped energy is compared as a ratio with a relative tolerance, since the
        // cases span energies from 1 to 1e10.
        EXPECT_NEAR(1.0, e.value() / (std::pow(10.0, c.dLevel / 10.0) * 1067132889.0), 1e-12) << c.dLevel;
    }
    EXPECT_EQ(0.0, DecibelOverloadInt16Value(EnergyValue(1067132889.0)).value());
    EXPECT_EQ(1067132889.0, DecibelOverloadInt16Value(0.0).toEnergy().value());
}

// A square wave at the reference amplitude is exactly at 0 dBoV.
TEST(Decibel, SquareWaveAtReferenceAmplitude) {
    double dSum = 0;
    const int n = 160;
    for (int i = 0; i < n; ++i) {
        // (i / 4) % 2 flips the sign every four samples. Every square equals the reference energy,
        // so the mean of the 160 samples equals it exactly and the level is exactly 0.
        const double s = (i / 4) % 2 ? -DecibelOverloadInt16Value::getInt16RefAmplitude()
                                     : DecibelOverloadInt16Value::getInt16RefAmplitude();
        dSum += s * s;
    }
    EXPECT_EQ(0.0, DecibelOverloadInt16Value(EnergyValue(dSum / n)).value());
}

TEST(Decibel, EdgeEnergiesGiveValidLevels) {
    const DecibelOverloadInt16Value zero{EnergyValue(0.0)};
    EXPECT_TRUE(zero.isValid());
    // Zero energy maps to minus infinity and negative energy to NaN, and both levels are still
    // marked valid.
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), zero.value());
    const DecibelOverloadInt16Value negative{EnergyValue(-1.0)};
    EXPECT_TRUE(negative.isValid());
    EXPECT_TRUE(std::isnan(negative.value()));
}

TEST(Decibel, InvalidInputsAreReportedAndTheResultIsValid) {
    Telvaro::Test::LogCapture capture;
    // Each of the two invalid operands, one per direction, must add exactly one log entry, while
    // both results stay valid.
    const std::size_t before = capture.size();
    const DecibelOverloadInt16Value level{EnergyValue()};
    EXPECT_TRUE(level.isValid());
    const EnergyValue e = DecibelOverloadInt16Value().toEnergy();
    EXPECT_TRUE(e.isValid());
    EXPECT_EQ(before + 2, capture.size()) << capture.dump();
}
