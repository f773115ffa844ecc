// The precomputed real transform against the routine it stands in for:
// every value must be the routine's, bit for bit, at every size, for plain
// and windowed frames alike (the numpy comparison of the routine itself is
// in audio/tests/feature_fft_test.cpp).
#include <telvaro/MathFourierPlan.h>
#include <telvaro/MathFourierTransform.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

using Telvaro::Math::RealFourierPlan;

namespace {

// The frames each size is tried with: noise of a wide range of magnitudes,
// an impulse, a constant, a tone on a bin and zeros.
std::vector<std::vector<double> > planFrames(std::size_t in_uiSize) {
    std::mt19937 gen(static_cast<unsigned>(in_uiSize));
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    std::vector<std::vector<double> > frames(5, std::vector<double>(in_uiSize, 0.0));
    for (std::size_t i = 0; i < in_uiSize; ++i) {
        frames[0][i] = std::ldexp(noise(gen), exponent(gen));
        frames[2][i] = -3.25;
        frames[3][i] = 1000.0 * std::cos(2 * M_PI * 3.0 * static_cast<double>(i) / static_cast<double>(in_uiSize));
    }
    frames[1][in_uiSize / 3] = 1.0;
    return frames;
}

// Same bits, so that a reordered addition anywhere shows.
void expectSameBits(const std::vector<double>& in_vExpected, const std::vector<double>& in_vActual, const char* in_szWhat,
                    std::size_t in_uiSize, std::size_t in_uiFrame) {
    ASSERT_EQ(in_vExpected.size(), in_vActual.size());
    for (std::size_t i = 0; i < in_vExpected.size(); ++i)
        ASSERT_EQ(0, std::memcmp(&in_vExpected[i], &in_vActual[i], sizeof(double)))
            << in_szWhat << ": size " << in_uiSize << " frame " << in_uiFrame << " value " << i << ": "
            << in_vExpected[i] << " expected, " << in_vActual[i] << " found";
}

TEST(RealFourierPlan, ForwardGivesTheRoutinesBitsAtEverySize) {
    for (std::size_t n = 2; n <= 16384; n *= 2) {
        const RealFourierPlan plan(n);
        EXPECT_EQ(n, plan.size());
        // A window that is not symmetric, so that a misplaced weight shows.
        std::vector<double> vWeights(n);
        for (std::size_t i = 0; i < n; ++i) vWeights[i] = 0.25 + static_cast<double>(i % 7) / 3.0;
        const std::vector<std::vector<double> > frames = planFrames(n);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::vector<double> vExpected = frames[f];
            Telvaro::Math::discreteRealFastFourierTransform(vExpected.data(), n, 1.0);
            std::vector<double> vActual = frames[f];
            plan.forward(vActual.data());
            expectSameBits(vExpected, vActual, "forward", n, f);

            std::vector<double> vWeighted = frames[f];
            for (std::size_t i = 0; i < n; ++i) vWeighted[i] *= vWeights[i];
            Telvaro::Math::discreteRealFastFourierTransform(vWeighted.data(), n, 1.0);
            std::vector<double> vOut(n, std::numeric_limits<double>::quiet_NaN());
            plan.forwardWindowed(frames[f].data(), vWeights.data(), vOut.data());
            expectSameBits(vWeighted, vOut, "forwardWindowed", n, f);
        }
    }
}

// Unaligned storage (the spectrum works from wherever the output vector's
// end is) changes nothing.
TEST(RealFourierPlan, WorksOnUnalignedStorage) {
    const std::size_t n = 64;
    const RealFourierPlan plan(n);
    const std::vector<double> vFrame = planFrames(n)[0];
    const std::vector<double> vWeights(n, 0.5);
    std::vector<double> vExpected(vFrame);
    for (double& d : vExpected) d *= 0.5;
    Telvaro::Math::discreteRealFastFourierTransform(vExpected.data(), n, 1.0);
    std::vector<double> vStore(n + 1, 0.0);
    plan.forwardWindowed(vFrame.data(), vWeights.data(), vStore.data() + 1);
    expectSameBits(vExpected, std::vector<double>(vStore.begin() + 1, vStore.end()), "unaligned", n, 0);
}

TEST(RealFourierPlan, PowersAndTheirSum) {
    const struct {
        std::vector<double> vPacked;
        std::vector<double> vPowers;
    } cases[] = {
        {{3, 7}, {9}},                                  // bin 1 (7) dropped
        {{2, -5, 3, 4}, {4, 25}},                       // bins 0 and 1
        {{1, 99, 1, 2, 3, 4, 5, 6}, {1, 5, 25, 61}},    // bin 4 (99) dropped
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<double> v = c.vPacked;
        const double dSum = RealFourierPlan::powersInPlace(v.data(), v.size());
        double dExpectedSum = 0;
        for (std::size_t k = 0; k < c.vPowers.size(); ++k) {
            EXPECT_EQ(c.vPowers[k], v[k]) << "bin " << k << " of " << c.vPacked.size();
            dExpectedSum += c.vPowers[k];
        }
        EXPECT_EQ(dExpectedSum, dSum);
    }
    // A long spectrum: every power exact, the sum within rounding.
    std::vector<double> v = planFrames(1024)[0];
    const std::vector<double> vPacked = v;
    const double dSum = RealFourierPlan::powersInPlace(v.data(), v.size());
    double dExpectedSum = vPacked[0] * vPacked[0];
    EXPECT_EQ(dExpectedSum, v[0]);
    for (std::size_t k = 1; k < 512; ++k) {
        const double p = vPacked[2 * k] * vPacked[2 * k] + vPacked[2 * k + 1] * vPacked[2 * k + 1];
        ASSERT_EQ(p, v[k]) << "bin " << k;
        dExpectedSum += p;
    }
    EXPECT_NEAR(dExpectedSum, dSum, 1e-14 * dExpectedSum);
}

TEST(RealFourierPlan, RefusesSizesTheTransformDoesNotTake) {
    for (unsigned long n : {0ul, 1ul, 3ul, 6ul, 96ul, 1ul << 31}) EXPECT_THROW(RealFourierPlan{n}, std::invalid_argument) << n;
}

} // namespace
