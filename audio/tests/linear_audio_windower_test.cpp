// Linear audio windower: window lengths, overlap, time, DC-offset removal,
// copies, and windows compared with a plain computation over the signal.
#include <telvaro/audio/LinearAudioWindower.h>

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace Telvaro {
namespace Audio {
namespace {

typedef LinearAudioWindower::Config Config;
using Math::DoubleVector;

// Builds a windower Config from a rate in samples per second, window and overlap lengths in
// milliseconds, and the DC-offset flag, which is off by default.
Config config(std::uint64_t in_uiRate, std::uint64_t in_uiWindowMs, std::uint64_t in_uiOverlapMs, bool in_bDC = false) {
    Config c;
    c.m_uiSampleRate = in_uiRate;
    c.m_uiWindowSizeMs = in_uiWindowMs;
    c.m_uiWindowOverlapMs = in_uiOverlapMs;
    c.m_bSuppressDCOffset = in_bDC;
    return c;
}

// Each value equals its index, so a window's first value shows the sample it starts at.
std::vector<double> ramp(std::size_t in_n) {
    std::vector<double> v(in_n);
    for (std::size_t i = 0; i < in_n; ++i) v[i] = static_cast<double>(i);
    return v;
}

// The ASSERT returns only from this helper; the calling test keeps running.
void push(LinearAudioSink& io_sink, const std::vector<double>& in_v) {
    ASSERT_TRUE(io_sink.pushLinearAudio(in_v.data(), in_v.data() + in_v.size()));
}

TEST(LinearAudioWindower, DefaultsGiveWindowsOf128Samples) {
    LinearAudioWindower w;
    // 128 samples over a 0.016 s step means 8000 samples per second with no overlap.
    EXPECT_EQ(128u, w.getWindowLength());
    EXPECT_EQ(0u, w.getOverlapLength());
    EXPECT_DOUBLE_EQ(0.016, w.getTimeStep());
    // 300 samples fill two windows (256) and leave 44 buffered.
    push(w, ramp(300));
    DoubleVector out;
    ASSERT_TRUE(w.popWindow(out));
    EXPECT_EQ(128u, out.size());
    EXPECT_EQ(0.0, out.front());
    // The time reported is the end of the last popped window.
    EXPECT_DOUBLE_EQ(0.016, w.getCurrentAudioTime());
    ASSERT_TRUE(w.popWindow(out));
    EXPECT_EQ(128.0, out.front());
    EXPECT_DOUBLE_EQ(0.032, w.getCurrentAudioTime());
    // A failed pop clears out and leaves the time where it was.
    EXPECT_FALSE(w.popWindow(out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(44u, w.getNbBufferedSamples());
    EXPECT_DOUBLE_EQ(0.032, w.getCurrentAudioTime());
}

TEST(LinearAudioWindower, OverlappingWindows) {
    LinearAudioWindower w;
    // At 8000 Hz a 16 ms window is 128 samples and an 8 ms overlap is 64, so windows start every
    // 64 samples, 0.008 s apart.
    ASSERT_TRUE(w.configure(config(8000, 16, 8)));
    EXPECT_DOUBLE_EQ(0.008, w.getTimeStep());
    // 256 samples give windows starting at 0, 64 and 128; one starting at 192 would need samples
    // up to 319.
    push(w, ramp(256));
    DoubleVector out;
    const double starts[] = {0, 64, 128};
    const double times[] = {0.016, 0.024, 0.032};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w.popWindow(out));
        ASSERT_EQ(128u, out.size());
        EXPECT_EQ(starts[i], out.front());
        EXPECT_EQ(starts[i] + 127, out.back());
        EXPECT_DOUBLE_EQ(times[i], w.getCurrentAudioTime());
    }
    EXPECT_FALSE(w.popWindow(out));
    // 256 − 3 × 64 leaves samples 192 to 255.
    EXPECT_EQ(64u, w.getNbBufferedSamples());
}

TEST(LinearAudioWindower, ConfigurationLengthsAndRefusals) {
    const struct {
        std::uint64_t uiRate, uiWindowMs, uiOverlapMs;
        bool bAccepted;
        std::size_t uiWindow, uiOverlap;
    } cases[] = {
        {8000, 0, 0, true, 1, 0},      // a window of 0 ms is one sample
        {8000, 16, 16, false, 0, 0},
        {8000, 16, 20, false, 0, 0},
        {500, 3, 2, false, 0, 0},      // 1 sample of window, 1 of overlap
        {500, 5, 2, true, 2, 1},       // 2.5 and 1 samples, remainders dropped
        {44100, 20, 10, true, 882, 441},
        // Bounds: rate, window, and the samples analysed per second of
        // audio (rate × window / hop, at most 38,400,000).
        {384000, 10000, 0, true, 3840000, 0},
        {384001, 16, 0, false, 0, 0},
        {8000, 10001, 0, false, 0, 0},
        {8000, 16, 1ull << 62, false, 0, 0},          // would wrap in samples
        {16000, 1000, 990, true, 16000, 15840},       // 1 s every 10 ms: 1,600,000
        {16000, 500, 495, true, 8000, 7920},          // 500 ms every 5 ms: 1,600,000
        {8000, 10000, 9844, true, 80000, 78752},      // hop 1,248 samples: 512,820
        {384000, 1000, 990, true, 384000, 380160},    // 1 s every 10 ms: 38,400,000
        {384000, 1000, 991, false, 0, 0},             // every 9 ms: 42,666,666
        {8000, 10000, 9997, true, 80000, 79976},      // 10 s every 3 ms: 26,666,666
        {8000, 10000, 9998, false, 0, 0},             // every 2 ms: 40,000,000
        {8000, 10000, 9999, false, 0, 0},             // every 1 ms (8 samples): 80,000,000
        {16000, 10000, 9999, false, 0, 0},            // every 1 ms: 160,000,000
    };
    for (const auto& c : cases) {
        // The rate, window and overlap pack into one trace label: 8000, 16, 8 gives 8000168.
        SCOPED_TRACE(c.uiRate * 1000 + c.uiWindowMs * 10 + c.uiOverlapMs);
        LinearAudioWindower w;
        // Each case starts from a valid 160-sample window with 80 samples of overlap, so a refusal
        // can be seen to keep it.
        ASSERT_TRUE(w.configure(config(16000, 10, 5)));
        // Lengths truncate to whole samples: 500 Hz × 5 ms is 2.5, giving 2. An overlap that
        // reaches the window length, as with 3 ms at 500 Hz (1 and 1), is refused.
        EXPECT_EQ(c.bAccepted, w.configure(config(c.uiRate, c.uiWindowMs, c.uiOverlapMs)));
        if (c.bAccepted) {
            EXPECT_EQ(c.uiWindow, w.getWindowLength());
            EXPECT_EQ(c.uiOverlap, w.getOverlapLength());
            EXPECT_EQ(c.uiRate, w.getConfig().m_uiSampleRate);
        } else {
            // The previous configuration stays.
            EXPECT_EQ(160u, w.getWindowLength());
            EXPECT_EQ(80u, w.getOverlapLength());
            EXPECT_EQ(16000u, w.getConfig().m_uiSampleRate);
        }
    }
}

TEST(LinearAudioWindower, DCOffsetIsTheRunningMeanOfWindowMeans) {
    LinearAudioWindower w;
    // One millisecond at 8000 Hz is 8 samples, with no overlap.
    ASSERT_TRUE(w.configure(config(8000, 1, 0, true)));  // 8 samples
    push(w, std::vector<double>(8, 5.0));
    push(w, std::vector<double>(8, 7.0));
    DoubleVector out;
    ASSERT_TRUE(w.popWindow(out));
    // The first window's mean is 5, so the running mean is 5 and every value becomes 0.
    EXPECT_EQ(std::vector<double>(8, 0.0), std::vector<double>(out.begin(), out.end()));
    ASSERT_TRUE(w.popWindow(out));
    // The second mean is 7, the running mean (5 + 7) / 2 = 6, and 7 − 6 = 1.
    EXPECT_EQ(std::vector<double>(8, 1.0), std::vector<double>(out.begin(), out.end()));

    // After a reset the estimate starts again, and so does the time.
    ASSERT_TRUE(w.reset());
    // reset empties the buffer and sets the time back to zero.
    EXPECT_EQ(0.0, w.getCurrentAudioTime());
    EXPECT_EQ(0u, w.getNbBufferedSamples());
    push(w, std::vector<double>(8, 7.0));
    ASSERT_TRUE(w.popWindow(out));
    // After the reset only this window's mean of 7 counts, so the values become 0.
    EXPECT_EQ(std::vector<double>(8, 0.0), std::vector<double>(out.begin(), out.end()));
    // One window of 1 ms.
    EXPECT_DOUBLE_EQ(0.001, w.getCurrentAudioTime());
}

TEST(LinearAudioWindower, AfterResetTheFirstWindowAdvancesByItsDuration) {
    LinearAudioWindower w;
    // 128-sample windows with 96 samples of overlap move 32 samples, that is 4 ms.
    ASSERT_TRUE(w.configure(config(8000, 16, 12)));
    push(w, ramp(200));
    DoubleVector out;
    ASSERT_TRUE(w.popWindow(out));
    ASSERT_TRUE(w.popWindow(out));
    // 16 ms for the first window plus 4 ms for the second.
    EXPECT_DOUBLE_EQ(0.020, w.getCurrentAudioTime());
    ASSERT_TRUE(w.reset());
    push(w, ramp(200));
    ASSERT_TRUE(w.popWindow(out));
    // After the reset the first window again counts its full 16 ms, not 24.
    EXPECT_DOUBLE_EQ(0.016, w.getCurrentAudioTime());
    // The buffer was cleared, so the new ramp starts at 0.
    EXPECT_EQ(0.0, out.front());
}

TEST(LinearAudioWindower, SinkAndTimeSourceInterfaces) {
    LinearAudioWindower w;
    AudioSink& sink = w;
    const std::vector<double> v = ramp(130);
    // Audio pushed through the base sink lands in the same buffer.
    ASSERT_TRUE(sink.pushAudio(v.data(), v.data() + v.size()));
    EXPECT_EQ(130u, w.getNbBufferedSamples());
    // An empty range succeeds and adds nothing.
    EXPECT_TRUE(sink.pushAudio(v.data(), v.data()));  // an empty range
    DoubleVector out;
    ASSERT_TRUE(w.popWindow(out));
    const TimeSource& time = w;
    // getCurrentTime reports the same audio time.
    EXPECT_EQ(time.getCurrentAudioTime(), time.getCurrentTime());
    EXPECT_DOUBLE_EQ(0.016, time.getCurrentTime());
}

TEST(LinearAudioWindower, ACopyKeepsBufferAndTimeButStartsItsOwnDCEstimate) {
    LinearAudioWindower w;
    ASSERT_TRUE(w.configure(config(8000, 1, 0, true)));
    push(w, std::vector<double>(8, 5.0));
    DoubleVector out;
    ASSERT_TRUE(w.popWindow(out));
    push(w, std::vector<double>(8, 7.0));
    // The copy is taken after one window of mean 5 and with 8 samples of 7 buffered.
    LinearAudioWindower copy(w);
    EXPECT_EQ(8u, copy.getNbBufferedSamples());
    EXPECT_DOUBLE_EQ(w.getCurrentAudioTime(), copy.getCurrentAudioTime());
    ASSERT_TRUE(w.popWindow(out));
    // The original's running mean is (5 + 7) / 2 = 6, so 7 becomes 1.
    EXPECT_EQ(1.0, out.front());
    ASSERT_TRUE(copy.popWindow(out));
    // The copy's estimate holds only the mean 7, so the values become 0.
    EXPECT_EQ(0.0, out.front());
    EXPECT_DOUBLE_EQ(0.002, copy.getCurrentAudioTime());  // not the first window any more
}

// Pieces of any length give the windows a plain computation cuts from the
// whole signal, however the pushes and pops interleave.
TEST(LinearAudioWindower, WindowsMatchAPlainComputation) {
    // A sine of amplitude 1000 on an offset of 3, so DC removal has a nonzero mean to subtract.
    std::vector<double> signal(5000);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.01 * i) * 1000 + 3;
    // At 11025 Hz, 25 ms truncates from 275.625 to 275 samples and 10 ms from 110.25 to 110,
    // giving a hop of 165.
    const Config configs[] = {config(8000, 16, 0), config(8000, 16, 8), config(8000, 20, 15), config(16000, 1, 0),
                              config(8000, 30, 0, true), config(11025, 25, 10, true)};
    // Piece sizes range from single samples, through 7, which divides no window, to the whole
    // signal at once.
    const std::size_t pieces[] = {1, 7, 128, 1000, 5000};
    for (const Config& c : configs) {
        for (std::size_t uiPiece : pieces) {
            SCOPED_TRACE(c.m_uiWindowSizeMs * 1000000 + c.m_uiWindowOverlapMs * 10000 + uiPiece);
            LinearAudioWindower w;
            ASSERT_TRUE(w.configure(c));
            const std::size_t uiLen = w.getWindowLength();
            const std::size_t uiStep = uiLen - w.getOverlapLength();
            std::vector<std::vector<double>> got;
            DoubleVector out;
            for (std::size_t i = 0; i < signal.size(); i += uiPiece) {
                const std::size_t uiEnd = std::min(signal.size(), i + uiPiece);
                ASSERT_TRUE(w.pushLinearAudio(signal.data() + i, signal.data() + uiEnd));
                while (w.popWindow(out)) got.emplace_back(out.begin(), out.end());
            }
            // Windows start at k × step and must end within the signal. For 128-sample windows
            // with no overlap, (5000 − 128) / 128 + 1 = 39.
            const std::size_t uiExpected = signal.size() < uiLen ? 0 : (signal.size() - uiLen) / uiStep + 1;
            ASSERT_EQ(uiExpected, got.size());
            double dSumOfMeans = 0;
            for (std::size_t k = 0; k < got.size(); ++k) {
                std::vector<double> expected(signal.begin() + k * uiStep, signal.begin() + k * uiStep + uiLen);
                if (c.m_bSuppressDCOffset) {
                    double dMean = 0;
                    for (double d : expected) dMean += d;
                    dSumOfMeans += dMean / uiLen;
                    // Window k subtracts the mean of all window means so far, its own included.
                    for (double& d : expected) d -= dSumOfMeans / (k + 1);
                }
                for (std::size_t j = 0; j < uiLen; ++j) ASSERT_NEAR(expected[j], got[k][j], 1e-9) << k << " " << j;
            }
            // Each popped window consumes one hop; 5000 − 39 × 128 leaves 8.
            EXPECT_EQ(signal.size() - got.size() * uiStep, w.getNbBufferedSamples());
            // The test expects time computed from the configured milliseconds, not from sample
            // counts: at 11025 Hz the first 275-sample window still counts 0.025 s.
            const double dTime = got.empty() ? 0.0
                                             : c.m_uiWindowSizeMs / 1000.0 + (got.size() - 1) * w.getTimeStep();
            EXPECT_NEAR(dTime, w.getCurrentAudioTime(), 1e-9);
        }
    }
}

TEST(LinearAudioWindowerConfig, PolymorphicArchiveRoundTrip) {
    std::ostringstream os;
    {
        // The archive sits in its own scope so its destructor completes the XML before os.str() is
        // read.
        boost::archive::polymorphic_xml_oarchive impl(os);
        boost::archive::polymorphic_oarchive& ar = impl;
        const Config c = config(16000, 32, 8, true);
        // Loading must use the same name, "config".
        ar << boost::serialization::make_nvp("config", c);
    }
    for (const char* szField : {"<m_uiSampleRate>16000</m_uiSampleRate>", "<m_uiWindowSizeMs>32</m_uiWindowSizeMs>",
                                "<m_uiWindowOverlapMs>8</m_uiWindowOverlapMs>",
                                "<m_bSuppressDCOffset>1</m_bSuppressDCOffset>"}) {
        // Each member is written as an element named after it, with the bool written as 1.
        EXPECT_NE(std::string::npos, os.str().find(szField)) << os.str();
    }
    std::istringstream is(os.str());
    boost::archive::polymorphic_xml_iarchive impl(is);
    boost::archive::polymorphic_iarchive& ar = impl;
    Config c;
    ar >> boost::serialization::make_nvp("config", c);
    EXPECT_EQ(16000u, c.m_uiSampleRate);
    EXPECT_EQ(32u, c.m_uiWindowSizeMs);
    EXPECT_EQ(8u, c.m_uiWindowOverlapMs);
    EXPECT_TRUE(c.m_bSuppressDCOffset);
    // The export key the Config type is registered under.
    EXPECT_STREQ("LinearAudioWindowerConfig",
                 boost::serialization::guid<Config>());
}

// A long-window analysis: a 1 s window every 10 ms over 20 s of 16 kHz
// audio gives every window, each of the samples pushed.
TEST(LinearAudioWindower, OneSecondWindowsEveryTenMillisecondsOver20SecondsOfAudio) {
    LinearAudioWindower w;
    // 1000 ms is 16000 samples and 990 ms of overlap is 15840, so windows start every 160 samples.
    ASSERT_TRUE(w.configure(config(16000, 1000, 990)));
    std::vector<double> second(16000);
    std::size_t uiWindows = 0;
    DoubleVector out;
    for (int s = 0; s < 20; ++s) {
        // Values equal the global sample index, so window k must run from k × 160 to k × 160 +
        // 15999.
        for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<double>(s * 16000 + i);
        ASSERT_TRUE(w.pushLinearAudio(second.data(), second.data() + second.size()));
        while (w.popWindow(out)) {
            ASSERT_EQ(16000u, out.size());
            ASSERT_EQ(static_cast<double>(uiWindows * 160), out.front());
            ASSERT_EQ(static_cast<double>(uiWindows * 160 + 15999), out.back());
            ++uiWindows;
        }
    }
    // 320000 samples give (320000 − 16000) / 160 + 1 = 1901 windows.
    EXPECT_EQ((320000u - 16000u) / 160u + 1u, uiWindows);
}

} // namespace
} // namespace Audio
} // namespace Telvaro
