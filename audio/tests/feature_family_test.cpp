// The audio feature families on generated tones and noise, against values
// computed here from their definitions.
#include <telvaro/AudioFeatureImpl.h>

#include "LogCapture.h"

#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Audio;
using Telvaro::Math::DoubleVector;

namespace {

// Converts to std::vector so that gtest can compare and print the values.
std::vector<double> plain(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

// Samples of tones (frequency, amplitude) plus white noise, 8000 Hz.
DoubleVector signal(std::size_t in_uiSize, std::vector<std::pair<double, double> > in_vTones, double in_dNoise,
                    unsigned in_uiSeed = 7) {
    // The fixed seed makes every call with the same arguments return the same frame, so expected
    // values can be recomputed.
    std::mt19937 gen(in_uiSeed);
    // std::normal_distribution needs a positive sigma, so 1.0 fills in when no noise is asked for;
    // the distribution is then never drawn from.
    std::normal_distribution<double> noise(0.0, in_dNoise > 0 ? in_dNoise : 1.0);
    DoubleVector v(in_uiSize, 0.0);
    for (std::size_t i = 0; i < in_uiSize; ++i) {
        for (const auto& tone : in_vTones) v[i] += tone.second * std::sin(2 * M_PI * tone.first * i / 8000.0);
        if (in_dNoise > 0) v[i] += noise(gen);
    }
    return v;
}

// The spectrum of a frame: 256 samples give 128 values.
DoubleVector spectrumOf(const DoubleVector& in_vSamples) {
    SpectrumFeature spectrum;
    DoubleVector out;
    EXPECT_TRUE(spectrum.compute(in_vSamples, out));
    return out;
}

// Both bounds are inclusive: sum(v, 0, 2) adds three values.
double sum(const DoubleVector& in_v, std::size_t in_uiFirst, std::size_t in_uiLast) {
    double d = 0;
    for (std::size_t i = in_uiFirst; i <= in_uiLast; ++i) d += in_v[i];
    return d;
}

// ---------------------------------------------------------------- spectrum

TEST(SpectrumFeature, NormalisedPowerOfEveryFrame) {
    Telvaro::Test::LogCapture capture;
    const DoubleVector spectrum = spectrumOf(signal(256, {{440, 1000}}, 50));
    // The spectrum is normalised: its values sum to 1.
    ASSERT_EQ(128u, spectrum.size());
    EXPECT_NEAR(1.0, sum(spectrum, 0, 127), 1e-12);

    SpectrumFeature feature;
    DoubleVector out{7, 8, 9};
    // compute appends to the output: 8 samples add 4 values after the three already there, for 7
    // in all.
    ASSERT_TRUE(feature.compute(DoubleVector(8, 1.0), out));
    EXPECT_EQ(7u, out.size());
    EXPECT_EQ((std::vector<double>{7, 8, 9}), std::vector<double>(out.begin(), out.begin() + 3));

    SpectrumFeature silent;
    out.clear();
    ASSERT_TRUE(silent.compute(DoubleVector(256, 0.0), out));
    // A silent frame gives zeros, not a division by a zero total.
    EXPECT_EQ(std::vector<double>(128, 0.0), plain(out));
    out.clear();
    // The window is sized on the first call, at 256, so a later 512-sample frame fails on the
    // window size.
    EXPECT_FALSE(silent.compute(DoubleVector(512, 0.0), out));
    EXPECT_EQ(1u, capture.count("voxmantle.audio.AudioFeatureImpl",
                                "Assertion failed (m_pSignalWindow->getSize() == uiSizeFFT)"));
}

// Each bin covers 8000 / 256 = 31.25 Hz, so a tone at 437.5 Hz lies exactly on bin 14. Its power
// must stay almost entirely within bins 13 to 15 and be highest at 14.
TEST(SpectrumFeature, ATonePutsItsPowerInItsBins) {
    // Bins of 31.25 Hz at 256 samples: bin 14 is 437.5 Hz.
    const DoubleVector spectrum = spectrumOf(signal(256, {{14 * 31.25, 1000}}, 0));
    EXPECT_GT(spectrum[13] + spectrum[14] + spectrum[15], 0.999);
    EXPECT_GT(spectrum[14], spectrum[13]);
}

TEST(SpectrumFeature, SizesWithoutASpectrumFailWithoutTouchingTheOutput) {
    Telvaro::Test::LogCapture capture;
    // Sizes 0, 1, 3 and 100 give no spectrum, and the output must keep its single value 5.
    for (std::size_t n : {0, 1, 3, 100}) {
        SpectrumFeature feature;
        DoubleVector out{5};
        EXPECT_FALSE(feature.compute(DoubleVector(n, 1.0), out)) << n;
        EXPECT_EQ((std::vector<double>{5}), plain(out)) << n;
    }
}

TEST(SpectrumReducedFeature, BandsOfTheSpectrum) {
    const DoubleVector samples = signal(256, {{300, 800}, {1400, 500}, {3100, 200}}, 100);
    const DoubleVector full = spectrumOf(samples);
    struct Case {
        unsigned long uiBands;
        std::size_t q;
        // q is 128 divided by the number of bands, rounded down. For example, 128 / 20 = 6, so
        // bands 0 to 18 cover bins 0 to 113 and band 19 starts from bins 114 to 119.
        double dLast;  // the last band: its group plus the values the rule adds
    } cases[] = {
        {8, 16, sum(full, 112, 127) + full[7]},
        {20, 6, sum(full, 114, 119) + full[126] + full[127]},
        {40, 3, sum(full, 117, 119) + full[126] + full[127]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uiBands);
        SpectrumReducedFeature reduced(c.uiBands);
        DoubleVector out;
        ASSERT_TRUE(reduced.compute(samples, out));
        ASSERT_EQ(c.uiBands, out.size());
        for (std::size_t b = 0; b + 1 < c.uiBands; ++b) EXPECT_NEAR(sum(full, b * c.q, b * c.q + c.q - 1), out[b], 1e-15);
        EXPECT_NEAR(c.dLast, out[c.uiBands - 1], 1e-15);
    }
    // 64 samples give a 32-value spectrum, fewer values than the 40 bands asked for, and the
    // output has 32 values.
    SpectrumReducedFeature fewValues(40);
    DoubleVector out;
    ASSERT_TRUE(fewValues.compute(signal(64, {{500, 100}}, 0), out));
    EXPECT_EQ(32u, out.size());
}

TEST(SpectrumFeature, CloneCarriesTheWindow) {
    SpectrumFeature feature;
    DoubleVector out;
    ASSERT_TRUE(feature.compute(DoubleVector(16, 1.0), out));
    std::unique_ptr<SpectrumFeature> pClone(dynamic_cast<SpectrumFeature*>(feature.clone()));
    ASSERT_TRUE(pClone);
    out.clear();
    Telvaro::Test::LogCapture capture;
    // The clone keeps the 16-wide window that the original set up on its first call, so a
    // 32-sample frame fails.
    EXPECT_FALSE(pClone->compute(DoubleVector(32, 1.0), out));  // the clone's window is 16 wide
    DoubleVector a, b;
    SpectralSlopeFeature slope;
    MyFeature my;
    EXPECT_TRUE(slope.compute(DoubleVector(4, 1.0), a));
    EXPECT_TRUE(my.compute(DoubleVector(4, 1.0), b));
    // Both features succeed and add nothing to the output.
    EXPECT_TRUE(a.empty() && b.empty());
}

// ---------------------------------------------------------------- shape

TEST(FlatnessFeature, GeometricOverArithmeticMean) {
    struct Case {
        std::vector<double> v;
        double dExpected;
    } cases[] = {
        {{0.25, 0.25, 0.25, 0.25}, 1.0},
        {{1, 0, 0, 0}, 1.0},
        {{0.5, 0.5, 0, 0}, std::pow(0.25, 0.25) * 4},
        {{1, 1, 1, 1}, 1.0},
        {{}, 1.0},
    };
    for (const Case& c : cases) {
        FlatnessFeature flatness;
        DoubleVector out;
        ASSERT_TRUE(flatness.compute(DoubleVector(c.v), out));
        ASSERT_EQ(1u, out.size());
        EXPECT_NEAR(c.dExpected, out[0], 1e-12);
    }
    // A noise spectrum of 128 values (no zero): exp(mean(log v)) / mean(v).
    const DoubleVector spectrum = spectrumOf(signal(256, {}, 1000));
    double dLogSum = 0, dSum = 0;
    for (double v : spectrum) {
        dLogSum += std::log(v);
        dSum += v;
    }
    // The reference follows the definition, compared with a relative tolerance of 1e-9.
    const double dReference = std::exp(dLogSum / 128) / (dSum / 128);
    FlatnessFeature flatness;
    DoubleVector out;
    ASSERT_TRUE(flatness.compute(spectrum, out));
    EXPECT_NEAR(dReference, out[0], 1e-9 * dReference);
    // A tone is far less flat than noise.
    DoubleVector toneOut;
    ASSERT_TRUE(flatness.compute(spectrumOf(signal(256, {{1000, 1000}}, 1)), toneOut));
    EXPECT_LT(toneOut[0], out[0] / 10);
}

TEST(SpectralWeightedAreaFeature, FrequencyWeightedSumBetweenTwoFrequencies) {
    struct Case {
        std::size_t uiBin;
        double dExpected;
    } cases[] = {{20, 620}, {10, 0}, {15, 465}, {48, 1488}, {49, 0}};
    for (const Case& c : cases) {
        // The last two arguments are 0, so the indices come from the input size.
        SpectralWeightedAreaFeature area(8000, 500, 1500, 0, 0);
        DoubleVector spectrum(128, 0.0);
        spectrum[c.uiBin] = 1.0;
        DoubleVector out;
        ASSERT_TRUE(area.compute(spectrum, out));
        EXPECT_EQ(15u, area.getIndexMin());
        EXPECT_EQ(48u, area.getIndexMax());
        EXPECT_EQ(c.dExpected, out[0]) << c.uiBin;
    }
    Telvaro::Test::LogCapture capture;
    SpectralWeightedAreaFeature area(8000, 500, 1500, 0, 0);
    DoubleVector out;
    // A one-value input leaves no span in which the first index is below the last.
    EXPECT_FALSE(area.compute(DoubleVector(1, 1.0), out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_uiIndexMin < m_uiIndexMax)"));
    SpectralWeightedAreaFeature fixed(8000, 500, 1500, 15, 48);
    // Indices fixed at 15 and 48 do not fit a 40-value input. Both failures leave the output
    // empty.
    EXPECT_FALSE(fixed.compute(DoubleVector(40, 1.0), out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_uiIndexMax < uiInputSize)"));
    EXPECT_TRUE(out.empty());
}

TEST(HarmonicProducts, SizesAndTheFundamentalOfAHarmonicTone) {
    // 250 Hz and its harmonics: bins 8, 16, 24, 32, 40 of a 128-value spectrum.
    const DoubleVector spectrum =
        spectrumOf(signal(256, {{250, 1000}, {500, 800}, {750, 600}, {1000, 500}, {1250, 400}}, 5));
    HarmonicProductFeature hps;
    DoubleVector out;
    ASSERT_TRUE(hps.compute(spectrum, out));
    // A 128-value spectrum gives 26 products, with K = 26. out[k] is K to the fifth power times
    // the spectrum at bins k, 2k, 3k, 4k and 5k, and the first three are 0.
    ASSERT_EQ(26u, out.size());
    EXPECT_EQ((std::vector<double>{0, 0, 0}), std::vector<double>(out.begin(), out.begin() + 3));
    const double K = 26;
    EXPECT_NEAR(std::pow(K, 5) * spectrum[8] * spectrum[16] * spectrum[24] * spectrum[32] * spectrum[40], out[8],
                1e-12 * out[8]);
    // The largest product falls on bin 8, which is 250 Hz at 31.25 Hz per bin.
    EXPECT_EQ(8, std::max_element(out.begin(), out.end()) - out.begin());

    RobustHarmonicProductFeature robust;
    out.clear();
    ASSERT_TRUE(robust.compute(spectrum, out));
    EXPECT_EQ(26u, out.size());
    // The robust variant's product at 7 uses bin 7 with bins 16, 24, 32 and 40.
    EXPECT_NEAR(std::pow(K, 5) * spectrum[7] * spectrum[16] * spectrum[24] * spectrum[32] * spectrum[40], out[7],
                1e-12 * std::fabs(out[7]));

    out.clear();
    ASSERT_TRUE(hps.compute(DoubleVector(5, 1.0), out));
    // Five values give a single product, 0.
    EXPECT_EQ((std::vector<double>{0}), plain(out));

    AntiHarmonicProductFeature anti;
    struct AntiCase {
        std::size_t n;
        bool bOk;
        std::size_t uiSize;
    } antiCases[] = {{128, true, 24}, {10, false, 0}, {11, true, 1}};
    for (const AntiCase& c : antiCases) {
        Telvaro::Test::LogCapture capture;
        out.clear();
        EXPECT_EQ(c.bOk, anti.compute(DoubleVector(c.n, 0.5), out)) << c.n;
        EXPECT_EQ(c.uiSize, out.size()) << c.n;
        EXPECT_EQ(c.bOk ? 0u : 1u, capture.count("", "Assertion failed (m_vScratch.size() > 2)"));
    }
    out.clear();
    ASSERT_TRUE(anti.compute(DoubleVector(128, 0.0), out));
    // An all-zero input gives 1 for every result.
    EXPECT_EQ(std::vector<double>(24, 1.0), plain(out));

    OldHarmonicProductFeature old;
    out.clear();
    ASSERT_TRUE(old.compute(DoubleVector{1, 2, 3, 4, 5, 6, 7, 8}, out));
    // M = 2: s0 = 8*1 * 8*2 * 8*3 * 8*4, s1 = 8*2 * 8*4 * 8*6 * 8*8.
    EXPECT_EQ((std::vector<double>{8 * 16 * 24 * 32, 16 * 32 * 48 * 64, 0, 0, 0, 0, 0, 0}), plain(out));
}

// The input has two peaks. The output holds the three largest peak values, then the logs of their
// positions: 5 at 5, 3 at 2, and a third entry of 0 at log(1e-6).
TEST(PeaksFeature, ThreePeaksWithTheirFlanksRemoved) {
    PeaksFeature peaks;
    DoubleVector out;
    ASSERT_TRUE(peaks.compute(DoubleVector{0, 1, 3, 2, 0, 5, 4}, out));
    const std::vector<double> expected{5, 3, 0, std::log(5.0), std::log(2.0), std::log(1e-6)};
    ASSERT_EQ(expected.size(), out.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(expected[i], out[i]);
    // Fixes the numeric value that log(1e-6) gives.
    EXPECT_DOUBLE_EQ(-13.815510557964274, std::log(1e-6));
    out.clear();
    EXPECT_FALSE(peaks.compute(DoubleVector(), out));
    EXPECT_TRUE(out.empty());
    // Two tones: the two largest peaks sit at their bins (negative values count by magnitude).
    const DoubleVector spectrum = spectrumOf(signal(256, {{500, 1000}, {1500, 300}}, 1));
    out.clear();
    ASSERT_TRUE(peaks.compute(spectrum, out));
    // The two tones at 500 and 1500 Hz lie at bins 16 and 48, and their positions are logged.
    EXPECT_NEAR(std::log(16.0), out[3], 1e-12);
    EXPECT_NEAR(std::log(48.0), out[4], 1e-12);
}

TEST(MaxNeighbourhoodFeature, TheMaximumAndItsNeighbours) {
    struct Case {
        std::vector<double> in;
        bool bOk;
        std::vector<double> out;
    } cases[] = {
        {{9, 1, 2, 3}, true, {9, 1, 2}},
        {{1, 2, 3, 9}, true, {2, 3, 9}},
        {{1, 9, 2, 3}, true, {1, 9, 2}},
        {{1, 2, 3}, false, {}},
    };
    for (const Case& c : cases) {
        MaxNeighbourhoodFeature feature;
        DoubleVector out;
        EXPECT_EQ(c.bOk, feature.compute(DoubleVector(c.in), out));
        EXPECT_EQ(c.out, plain(out));
    }
}

// ---------------------------------------------------------------- energy and time

TEST(EnergyFeatures, RatiosSilenceAndClippingOnGeneratedFrames) {
    // The expected values are counted from the definitions. Each sample falls into one of four
    // bands by its magnitude against the frame's peak: above 1/5, above 1/10, above 1/50, or the
    // rest. SilenceRatio with divisor d counts samples below peak / d, and clipping counts samples
    // at or beyond ±9000.
    const DoubleVector frame = signal(128, {{440, 10000}}, 300);
    double dPeak = 0;
    for (double x : frame) dPeak = std::max(dPeak, std::fabs(x));
    double c[4] = {0, 0, 0, 0}, dSilent = 0, dNoise = 0, dClipped = 0;
    for (double x : frame) {
        if (x >= 9000 || x <= -9000) ++dClipped;
        const double a = std::fabs(x);
        c[a > dPeak / 5 ? 0 : a > dPeak / 10 ? 1 : a > dPeak / 50 ? 2 : 3] += 1;
        if (a < dPeak / 50) ++dSilent;
        if (a < dPeak / 10) ++dNoise;
    }
    struct Case {
        Math::SignalFeature* pFeature;
        std::vector<double> expected;
    } cases[] = {
        {new RatiosFeature(false), {c[0] / 128, c[1] / 128, c[2] / 128, c[3] / 128}},
        {new SilenceRatioFeature(50), {dSilent / 128}},
        {new SilenceRatioFeature(10), {dNoise / 128}},
        {new SilenceRatioFeatureT<50>(), {dSilent / 128}},
        {new ClippingRateFeature(-9000, 9000), {dClipped / 128}},
    };
    for (const Case& k : cases) {
        std::unique_ptr<Math::SignalFeature> pFeature(k.pFeature);
        DoubleVector out;
        ASSERT_TRUE(pFeature->compute(frame, out));
        EXPECT_EQ(k.expected, plain(out));
    }
    DoubleVector out;
    ClippingRateFeature clipping(-10, 10);
    ASSERT_TRUE(clipping.compute(DoubleVector{-10, -9, 0, 9, 10, 11}, out));
    // Bounds count as clipped: -10, 10 and 11 make 3 of 6 samples, 0.5.
    EXPECT_EQ((std::vector<double>{0.5}), plain(out));
}

TEST(EnergyFeatures, SilentAndEmptyFrames) {
    DoubleVector out;
    RatiosFeature ratios(false);
    SilenceRatioFeature silence(50);
    ASSERT_TRUE(ratios.compute(DoubleVector(8, 0.0), out));
    ASSERT_TRUE(silence.compute(DoubleVector(8, 0.0), out));
    // An all-zero frame has a peak of 0. Every sample lands in the last ratio band, and the strict
    // comparison counts none as silent.
    EXPECT_EQ((std::vector<double>{0, 0, 0, 1, 0}), plain(out));
    out.clear();
    ASSERT_TRUE(ratios.compute(DoubleVector(), out));
    ASSERT_TRUE(silence.compute(DoubleVector(), out));
    ClippingRateFeature clipping;
    ASSERT_TRUE(clipping.compute(DoubleVector(), out));
    // Empty frames give 4 + 1 + 1 = 6 values, all NaN.
    ASSERT_EQ(6u, out.size());
    for (double d : out) EXPECT_TRUE(std::isnan(d));
}

TEST(EnergyFeatures, TemporalRatiosKeepTheLoudestPeakUntilReset) {
    RatiosFeature temporal(true);
    DoubleVector out;
    ASSERT_TRUE(temporal.compute(DoubleVector{1000, -1000}, out));
    out.clear();
    // The temporal variant keeps the peak of 1000 from the earlier frame.
    ASSERT_TRUE(temporal.compute(DoubleVector{10, 150}, out));  // against 1000: 150 is between 1/10 and 1/5, 10 below 1/50
    EXPECT_EQ((std::vector<double>{0, 0.5, 0, 0.5}), plain(out));
    temporal.reset();
    out.clear();
    ASSERT_TRUE(temporal.compute(DoubleVector{10, 150}, out));
    // After reset the peak is 150. Then 150 falls in the top band, and 10 lies between 150 / 50 =
    // 3 and 150 / 10 = 15.
    EXPECT_EQ((std::vector<double>{0.5, 0, 0.5, 0}), plain(out));
}

TEST(EnergyFeatures, ZeroCrossingsCarryOverFrames) {
    ZeroCrossingRateFeature zcr(8000);
    zcr.setPreviousSample(1);
    DoubleVector out;
    // With the earlier sample 1, this frame has two crossings in five samples, 0.4.
    ASSERT_TRUE(zcr.compute(DoubleVector{1, -1, 0, 0, 2}, out));
    EXPECT_EQ((std::vector<double>{0.4}), plain(out));
    out.clear();
    ASSERT_TRUE(zcr.compute(DoubleVector{-2}, out));  // previous sample 2
    ASSERT_TRUE(zcr.compute(DoubleVector(), out));
    // The sample 2 carries over, so -2 is one crossing in one sample, 1. An empty frame gives 0,
    // not NaN.
    EXPECT_EQ((std::vector<double>{1, 0}), plain(out));
    // A tone of f Hz crosses zero 2f times a second.
    ZeroCrossingRateFeature tone(8000);
    out.clear();
    ASSERT_TRUE(tone.compute(signal(8000, {{500, 1000}}, 0), out));
    // A 500 Hz tone crosses zero about 1000 times in 8000 samples; the tolerance allows two
    // crossings either way.
    EXPECT_NEAR(1000.0 / 8000.0, out[0], 2.0 / 8000.0);

    Telvaro::Test::LogCapture capture;
    ParameterTrie config;
    // Configuration needs signalfeature.SampleRate. A missing value fails, and so does 0; each
    // logs one message.
    EXPECT_FALSE(zcr.configure(config));
    EXPECT_EQ(1u, capture.count("", "Could not find parameter signalfeature.SampleRate in configuration"));
    ParameterValue zero;
    zero = 0;
    config.insert("signalfeature.SampleRate", zero);
    EXPECT_FALSE(zcr.configure(config));
    EXPECT_EQ(1u, capture.count("", "Invalid value in parameter signalfeature.SampleRate"));
    ParameterTrie good;
    ParameterValue rate;
    rate = 16000;
    good.insert("signalfeature.SampleRate", rate);
    EXPECT_TRUE(zcr.configure(good));
    EXPECT_EQ(16000u, zcr.getSampleRate());
}

TEST(EnergyFeatures, MeanMaxOfBlocks) {
    MeanMaxFeature empty;
    DoubleVector out;
    // With no samples both values are -1.
    ASSERT_TRUE(empty.compute(DoubleVector(), out));
    EXPECT_EQ((std::vector<double>{-1, -1}), plain(out));
    // Time step 0.25 s: a block ends when a third sample comes.
    struct Case {
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        // maxima 4, 8 (exactly twice the mean: accepted), 7
        {{1, 4, -8, 2, 1, 2, 7, 0, 1}, {(4.0 + 8.0 + 7.0) / 3, 4}},
        // maxima 4, 1 (below half the mean: ignored)
        {{4, 0, 1, 0, 0, 0}, {4, 4}},
        // maxima 4, 2 (exactly half the mean: accepted)
        {{4, 0, 2, 0, 0, 0}, {3, 2}},
        // maxima 4, 9 (above twice the mean: the statistics restart)
        {{4, 0, 9, 0, 0, 0}, {9, 9}},
    };
    // Each case starts from reset, because the statistics carry over between calls.
    MeanMaxFeature blocks(0.25, 0.0);
    for (const Case& c : cases) {
        blocks.reset();
        out.clear();
        ASSERT_TRUE(blocks.compute(DoubleVector(c.in), out));
        // The second value is the smallest accepted maximum: 4 of 4, 8 and 7, and 2 of 4 and 2.
        EXPECT_EQ(c.out, plain(out));
    }
    blocks.reset();
    out.clear();
    ASSERT_TRUE(blocks.compute(DoubleVector{3}, out));
    // A single sample yields {3, 3}.
    EXPECT_EQ((std::vector<double>{3, 3}), plain(out));
}

TEST(EnergyFeatures, MeanEnergyAboveThresholdAndHistogram) {
    MeanEnergyAboveThreshFeature mean(4.0);
    DoubleVector out;
    ASSERT_TRUE(mean.compute(DoubleVector{1, 2, 3}, out));  // only 9 > 4
    ASSERT_TRUE(mean.compute(DoubleVector{-5}, out));       // 9 and 25
    ASSERT_TRUE(mean.compute(DoubleVector(), out));
    // The mean covers squared samples above 4 and carries over calls: first 9, then the mean of 9
    // and 25, 17. An empty frame keeps 17.
    EXPECT_EQ((std::vector<double>{9, 17, 17}), plain(out));
    mean.reset();
    out.clear();
    ASSERT_TRUE(mean.compute(DoubleVector{1}, out));
    // After reset, no square exceeds 4, and the mean is 0.
    EXPECT_EQ((std::vector<double>{0}), plain(out));

    EnergyHistogramFeature histogram(100.0, 4);
    out.clear();
    ASSERT_TRUE(histogram.compute(DoubleVector{0, 4.9, 5, 7.1, 9.9, 10, 20, std::nan("")}, out));
    // Squares go into 4 bins of 100 / 4 = 25. In the first bin are 0 and 24.01; 25 and 50.41 fill
    // the next two bins; 98.01, 100, 400 and NaN land in the last.
    EXPECT_EQ((std::vector<double>{2, 1, 1, 4}), plain(out));
    out.clear();
    ASSERT_TRUE(histogram.compute(DoubleVector(), out));
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), plain(out));
    Telvaro::Test::LogCapture capture;
    EnergyHistogramFeature noBins(100.0, 0), noMax(0.0, 4);
    // Zero bins or a zero maximum fail, each logging one assertion.
    EXPECT_FALSE(noBins.compute(DoubleVector{1}, out));
    EXPECT_FALSE(noMax.compute(DoubleVector{1}, out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_uiNbOfBins > 0)"));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_dEnergyMaxValue > 0)"));
}

TEST(EnergyFeatures, DeltaToSlidingMean) {
    DeltaToSlidingMeanFeature delta;
    // reset sets up the sliding mean; the feature fails without it, as the last check shows.
    ASSERT_TRUE(delta.reset());
    DoubleVector out;
    for (double d : {1, 2, 3, 4, 5, 6}) ASSERT_TRUE(delta.compute(DoubleVector{d}, out));
    // Each value minus the mean of up to the last five values: 4 minus the mean of 1 to 4 is 1.5,
    // and 6 minus the mean of 2 to 6 is 2.
    EXPECT_EQ((std::vector<double>{0, 0.5, 1, 1.5, 2, 2}), plain(out));
    std::unique_ptr<DeltaToSlidingMeanFeature> pClone(dynamic_cast<DeltaToSlidingMeanFeature*>(delta.clone()));
    out.clear();
    ASSERT_TRUE(pClone->compute(DoubleVector{7}, out));  // window 3..7 carried over
    EXPECT_EQ((std::vector<double>{2}), plain(out));
    Telvaro::Test::LogCapture capture;
    // Exactly one value per call.
    EXPECT_FALSE(delta.compute(DoubleVector{1, 2}, out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (in_vInput.size() == 1)"));
    DeltaToSlidingMeanFeature unset;
    EXPECT_FALSE(unset.compute(DoubleVector{1}, out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (!m_pSlidingMeanFeature.isNull())"));
}

// ---------------------------------------------------------------- spectral ranges

ParameterTrie rangeConfig(int in_iFrequency, int in_iWidth) {
    // A negative argument leaves that parameter out.
    ParameterTrie config;
    ParameterValue f, w;
    f = in_iFrequency;
    w = in_iWidth;
    if (in_iFrequency >= 0) config.insert("spectralrange.frequencyHz", f);
    if (in_iWidth >= 0) config.insert("spectralrange.widthHz", w);
    return config;
}

TEST(SpectralRangeFeature, ValuesAroundTheCentreBin) {
    DoubleVector spectrum(128, 0.0);
    // Bin i holds i / 1000, so the output shows which bins were taken.
    for (std::size_t i = 0; i < 128; ++i) spectrum[i] = static_cast<double>(i) / 1000.0;
    struct Case {
        unsigned long F, W;
        bool bOk;
        std::vector<double> expected;
    } cases[] = {
        {440, 20, true, {0.013, 0.014, 0.015, 0.08}},
        {440, 0, true, {0.014, 0.08}},
        {1000, 100, true, {0.028, 0.029, 0.030, 0.031, 0.032, 0.033, 0.034, 0.035, 0.036, 0.0}},
        {20, 20, false, {}},
        {0, 20, false, {}},
        {3990, 40, false, {-0.32}},  // bins 126..130 reach beyond the spectrum: only the position is appended
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.F);
        Telvaro::Test::LogCapture capture;
        SpectralRangeFeature range(c.F, c.W);
        DoubleVector out;
        EXPECT_EQ(c.bOk, range.compute(spectrum, out));
        ASSERT_EQ(c.expected.size(), out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(c.expected[i], out[i], 1e-12);
    }
    Telvaro::Test::LogCapture capture;
    SpectralRangeFeature narrow(20, 20), zero(0, 0);
    DoubleVector out;
    narrow.compute(spectrum, out);
    zero.compute(spectrum, out);
    EXPECT_EQ(1u, capture.count("", "Assertion failed (uiCenterIndex>uiRangeWidth)"));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_uiCenterFrequency > 0)"));
}

TEST(SpectralRangeFeature, ConfigurationOfFrequencyAndWidth) {
    Telvaro::Test::LogCapture capture;
    SpectralRangeFeature range(440, 20);
    DoubleVector out;
    ASSERT_TRUE(range.compute(DoubleVector(128, 1.0), out));
    EXPECT_TRUE(range.isLaidOut());
    // A feature computer's configuration: the range stays as it is.
    ParameterTrie computer;
    ParameterValue rate;
    rate = 8000;
    computer.insert("signalfeature.SampleRate", rate);
    // A configuration without spectral range parameters succeeds and keeps the layout.
    EXPECT_TRUE(range.configure(computer));
    EXPECT_TRUE(range.isLaidOut());
    EXPECT_EQ(440u, range.getCenterFrequency());
    EXPECT_TRUE(range.configure(rangeConfig(1000, 100)));
    // New frequency and width clear the layout, so the next compute lays out the bins again.
    EXPECT_FALSE(range.isLaidOut());
    EXPECT_EQ(1000u, range.getCenterFrequency());
    EXPECT_EQ(100u, range.getWidth());
    // Without its width: the earlier width stays and the configuration fails.
    EXPECT_FALSE(range.configure(rangeConfig(2000, -1)));
    EXPECT_EQ(2000u, range.getCenterFrequency());
    EXPECT_EQ(100u, range.getWidth());
    EXPECT_EQ(1u, capture.count("", "Parameter spectralrange.widthHz is not set for spectral range feature"));
}

ParameterTrie listConfig(const char* in_szList) {
    // The list is inserted as text, as configure expects.
    ParameterTrie config;
    ParameterValue list;
    list = in_szList;
    config.insert("maxspectralranges.frequenciesList", list);
    return config;
}

TEST(MaxSpectralRangesFeature, TheStrongestBand) {
    const DoubleVector spectrum = spectrumOf(signal(256, {{350, 300}, {440, 1000}}, 10));
    MaxSpectralRangesFeature ranges;
    ASSERT_TRUE(ranges.configure(listConfig("350, 440")));
    DoubleVector out, direct;
    ASSERT_TRUE(ranges.compute(spectrum, out));
    SpectralRangeFeature at440(440, 20);
    ASSERT_TRUE(at440.compute(spectrum, direct));
    // With 440 Hz the louder tone, the output equals that one range computed alone.
    EXPECT_EQ(plain(direct), plain(out));

    struct Case {
        const char* szList;
        bool bOk;
        unsigned long uiBands;
    } cases[] = {{"500, 1000,,1500", true, 3}, {"abc", false, 0}, {",, ,", true, 0}, {"700 x9 800", false, 2}};
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        MaxSpectralRangesFeature feature;
        EXPECT_EQ(c.bOk, feature.configure(listConfig(c.szList))) << c.szList;
        EXPECT_EQ(c.uiBands, feature.getNbRanges()) << c.szList;
        EXPECT_EQ(c.bOk ? 0u : 1u, capture.count("", "Could not convert string atom ")) << c.szList;
    }
    Telvaro::Test::LogCapture capture;
    MaxSpectralRangesFeature none;
    // Without the list, configure fails, and compute then fails on the empty range list.
    EXPECT_FALSE(none.configure(ParameterTrie()));
    EXPECT_EQ(1u, capture.count("", "Could not find parameter maxspectralranges.frequenciesList in provided config"));
    out.clear();
    EXPECT_FALSE(none.compute(spectrum, out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (!m_vSpectralRanges.empty())"));
    // NaN everywhere: no band beats the lowest double; nothing appended.
    MaxSpectralRangesFeature nan;
    nan.addSpectralRange(440, 20);
    out.clear();
    EXPECT_TRUE(nan.compute(DoubleVector(128, std::nan("")), out));
    EXPECT_TRUE(out.empty());
}

TEST(LowFreqEnergyFeatures, EnergyBelow100And1000Hz) {
    const DoubleVector spectrum = spectrumOf(signal(256, {{60, 500}, {300, 1000}, {2000, 700}}, 20));
    DoubleVector out;
    LowFreqEnergyRatioFeature one;
    LowFreqEnergyRatiosFeature two;
    ASSERT_TRUE(one.compute(spectrum, out));
    // The single-ratio feature adds the energy below 1000 Hz. The two-ratio feature then adds the
    // energy below 100 Hz and from 100 to 1000 Hz.
    ASSERT_TRUE(two.compute(spectrum, out));
    // 128 values of 31.25 Hz: below 100 Hz bins 0..2, below 1000 Hz bins 0..31.
    EXPECT_NEAR(sum(spectrum, 0, 31), out[0], 1e-15);
    EXPECT_NEAR(sum(spectrum, 0, 2), out[1], 1e-15);
    EXPECT_NEAR(sum(spectrum, 3, 31), out[2], 1e-15);
    out.clear();
    ASSERT_TRUE(one.compute(DoubleVector(), out));
    ASSERT_TRUE(two.compute(DoubleVector(), out));
    // An empty spectrum gives zeros rather than failing.
    EXPECT_EQ((std::vector<double>{0, 0, 0}), plain(out));
}

} // namespace
