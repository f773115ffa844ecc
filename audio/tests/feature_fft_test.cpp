// The transforms, the Hann window and the spectrum against numpy (rfft, fft,
// hanning), the independent reference, run with the system's Python.
#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/AudioSignalWindow.h>
#include <telvaro/MathFourierTransform.h>

#include "AudioTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Audio;
using Telvaro::Math::DoubleVector;

namespace {

// Interpreter path that both the numpy probe and the reference run go through, passed as the first
// argument to runTool.
const char* const s_szPython = "/usr/bin/python3";

// The reference script: reads "kind n values..." lines, answers one line of
// numbers per request.
const char* const s_szReference = R"PY(
import sys
import numpy as np
out = open(sys.argv[2], "w")
for line in open(sys.argv[1]):
    f = line.split()
    kind, n = f[0], int(f[1])
    x = np.array([float(v) for v in f[2:2 + n]])
    if kind == "rfft":
        r = np.fft.rfft(x)
        v = [r[0].real, r[n // 2].real]
        for k in range(1, n // 2):
            v += [r[k].real, -r[k].imag]   # the library's exponent sign is +
    elif kind == "cfft":
        z = x[0::2] + 1j * x[1::2]
        r = len(z) * np.fft.ifft(z)       # sum x_j exp(+2 pi i jk/n)
        v = []
        for c in r:
            v += [c.real, c.imag]
    elif kind == "hanning":
        v = list(np.hanning(n))
    elif kind == "spectrum":
        r = np.fft.rfft(x * np.hanning(n))
        p = np.abs(r[0:n // 2]) ** 2
        s = p.sum()
        v = list(p / s) if s != 0 else list(p)
    out.write(" ".join(repr(float(a)) for a in v) + "\n")
)PY";

// One line of the reference input: strKind picks the numpy computation, and vInput supplies both n
// (its size) and the values; for "hanning" only the size matters.
struct Request {
    std::string strKind;
    std::vector<double> vInput;
};

// Runs every request through numpy in one process.
bool reference(const std::vector<Request>& in_vRequests, std::vector<std::vector<double> >& out_vAnswers) {
    // The script and its input and output files share one temporary directory, so one Python
    // process serves every request and answers come back one line each, in request order.
    Telvaro::Test::TempDir dir;
    dir.write("ref.py", s_szReference);
    {
        // The stream closes at the end of this block, before the tool runs, so the script reads
        // the complete input.
        std::ofstream in((dir.path() / "in.txt").string());
        // Seventeen significant digits let each double survive the trip through text unchanged.
        in.precision(17);
        for (const Request& r : in_vRequests) {
            in << r.strKind << " " << r.vInput.size();
            for (double d : r.vInput) in << " " << d;
            in << "\n";
        }
    }
    // A nonzero exit status returns false, and the caller's ASSERT stops the test.
    if (AudioTest::runTool({s_szPython, (dir.path() / "ref.py").string(), (dir.path() / "in.txt").string(),
                            (dir.path() / "out.txt").string()}) != 0)
        return false;
    std::ifstream out((dir.path() / "out.txt").string());
    std::string strLine;
    // Each output line becomes one answer vector; an empty line gives an empty answer, which later
    // fails the size check in expectClose.
    while (std::getline(out, strLine)) {
        std::istringstream iss(strLine);
        std::vector<double> v;
        double d;
        while (iss >> d) v.push_back(d);
        out_vAnswers.push_back(v);
    }
    // A script that stopped early leaves fewer lines than requests, and this count check turns
    // that into failure.
    return out_vAnswers.size() == in_vRequests.size();
}

// Every value within 1e-9 of the reference, relative to the reference's
// largest magnitude.
void expectClose(const std::vector<double>& in_vExpected, const double* in_pActual, std::size_t in_uiSize,
                 const std::string& in_strWhat) {
    // A fatal assertion here returns only from this helper, so the caller goes on to the next
    // request.
    ASSERT_EQ(in_vExpected.size(), in_uiSize) << in_strWhat;
    // The tolerance scales with the largest expected magnitude: for expected {3, -8} each value
    // may differ by 8e-9.
    double dScale = 0.0;
    for (double d : in_vExpected) dScale = std::max(dScale, std::fabs(d));
    // An all-zero reference would make the tolerance zero, so the scale falls back to 1 and the
    // bound becomes an absolute 1e-9.
    if (dScale == 0.0) dScale = 1.0;
    for (std::size_t i = 0; i < in_uiSize; ++i)
        ASSERT_LE(std::fabs(in_vExpected[i] - in_pActual[i]), 1e-9 * dScale) << in_strWhat << " value " << i;
}

// A tone, a second tone and white noise.
std::vector<double> testSignal(std::size_t in_uiSize, unsigned in_uiSeed) {
    // A fixed seed gives each request the same input on every run.
    std::mt19937 gen(in_uiSeed);
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<double> v(in_uiSize);
    // Tones of 440 Hz and 1209 Hz at 8000 samples per second with amplitudes 8000 and 3000, plus
    // normal noise of standard deviation 300.
    for (std::size_t i = 0; i < in_uiSize; ++i)
        v[i] = 8000.0 * std::sin(2 * M_PI * 440.0 * i / 8000.0) + 3000.0 * std::cos(2 * M_PI * 1209.0 * i / 8000.0 + 0.3) +
               noise(gen);
    return v;
}

// Exit status 0 only when python3 starts and numpy imports.
bool referenceAvailable() { return AudioTest::runTool({s_szPython, "-c", "import numpy"}) == 0; }

TEST(FourierTransform, AgreesWithNumpyOnGeneratedSignals) {
    // A missing numpy fails the test instead of skipping it.
    ASSERT_TRUE(referenceAvailable()) << "python3-numpy is needed by this test (setup.sh installs it)";
    std::vector<Request> vRequests;
    // Power-of-two sizes only, since the transforms reject any other size.
    const std::size_t sizes[] = {2, 4, 8, 16, 64, 256, 1024, 4096};
    // The seed advances for each generated signal, so no two requests share an input.
    unsigned uiSeed = 1;
    for (std::size_t n : sizes) {
        vRequests.push_back({"rfft", testSignal(n, uiSeed++)});
        // 2n doubles hold n complex values interleaved as real, imaginary.
        vRequests.push_back({"cfft", testSignal(2 * n, uiSeed++)});
        vRequests.push_back({"hanning", std::vector<double>(n, 0.0)});
        vRequests.push_back({"spectrum", testSignal(n, uiSeed++)});
    }
    std::vector<std::vector<double> > vAnswers;
    ASSERT_TRUE(reference(vRequests, vAnswers));
    for (std::size_t r = 0; r < vRequests.size(); ++r) {
        const Request& req = vRequests[r];
        const std::size_t n = req.vInput.size();
        const std::string strWhat = req.strKind + " of " + std::to_string(n);
        // The transforms work in place on this copy, which keeps req.vInput intact for the inverse
        // check.
        std::vector<double> v = req.vInput;
        if (req.strKind == "rfft") {
            // The packed result is bin 0's real part, then bin n/2's real part, then real and
            // imaginary pairs for bins 1 to n/2-1; the script builds the same layout.
            Math::discreteRealFastFourierTransform(v.data(), n, 1.0);
            expectClose(vAnswers[r], v.data(), n, strWhat);
            // ... and back: the data times n/2.
            Math::discreteRealFastFourierTransform(v.data(), n, -1.0);
            // n / 2 is integer division, so n = 2 scales by 1; the tolerance grows with n,
            // reaching about 4.9e-2 at n = 4096.
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(req.vInput[i] * (n / 2), v[i], 1e-9 * 12000.0 * n) << strWhat << " inverse " << i;
        } else if (req.strKind == "cfft") {
            // The size argument counts complex values, so n doubles give n/2; the script
            // multiplies ifft by len(z) to get the unnormalised sum with the + exponent.
            Math::discreteFastFourierTransform(v.data(), n / 2, 1.0);
            expectClose(vAnswers[r], v.data(), n, strWhat);
        } else if (req.strKind == "hanning") {
            HannWindow window(n);
            // The n weights are compared with np.hanning(n).
            expectClose(vAnswers[r], window.getWindow().data(), n, strWhat);
        } else {
            SpectrumFeature spectrum;
            DoubleVector out;
            // out starts empty, so every value compute appends is compared.
            ASSERT_TRUE(spectrum.compute(DoubleVector(req.vInput), out));
            expectClose(vAnswers[r], out.data(), out.size(), strWhat);
        }
    }
}

// The spectrum as the steps of its definition spell it out: weight, the
// transform routine, powers of bins 0 .. n/2-1, one after the other summed,
// divided by the sum.
std::vector<double> spectrumByTheSteps(const std::vector<double>& in_vFrame) {
    const std::size_t n = in_vFrame.size();
    HannWindow window(n);
    std::vector<double> v(n);
    // Each sample is weighted by its own Hann value before the in-place transform.
    for (std::size_t i = 0; i < n; ++i) v[i] = in_vFrame[i] * window.getValue(i);
    Math::discreteRealFastFourierTransform(v.data(), n, 1.0);
    std::vector<double> vPowers(n / 2);
    double dSum = 0;
    for (std::size_t k = 0; k < n / 2; ++k) {
        // Bin 0 uses v[0] alone because v[1] holds bin n/2, which is left out. For n = 4 the
        // powers are v[0]² and v[2]² + v[3]².
        vPowers[k] = k == 0 ? v[0] * v[0] : v[2 * k] * v[2 * k] + v[2 * k + 1] * v[2 * k + 1];
        dSum += vPowers[k];
    }
    // A silent frame sums to zero, so its powers stay unscaled instead of being divided by zero.
    if (dSum != 0) {
        // Each power is multiplied by the reciprocal, the operation the feature's output must
        // match to 1e-12.
        for (double& d : vPowers) d *= 1.0 / dSum;
    }
    return vPowers;
}

// Frames after the first, clones and outputs that already hold values (so
// the work area is not aligned) give the same spectrum as the steps, to
// 1e-12.
TEST(SpectrumFeature, EqualsItsStepsForEveryFrameCloneAndOutputPosition) {
    // Twelve sizes, from 2 to 4096.
    for (std::size_t n = 2; n <= 4096; n *= 2) {
        SpectrumFeature feature;
        std::unique_ptr<SpectrumFeature> pClone;
        // The 1.5 already in out makes each compute append after existing values and must itself
        // stay untouched; for n = 4 the write offsets are 1, 3 and 5.
        DoubleVector out{1.5};
        for (unsigned uiFrame = 0; uiFrame < 3; ++uiFrame) {
            const std::vector<double> vFrame = testSignal(n, 100 + uiFrame);
            const std::vector<double> vExpected = spectrumByTheSteps(vFrame);
            // Frames 0 and 1 use the original; frame 2 uses the clone taken after frame 1.
            SpectrumFeature& f = pClone ? *pClone : feature;
            const std::size_t s = out.size();
            ASSERT_TRUE(f.compute(DoubleVector(vFrame), out)) << n;
            ASSERT_EQ(s + n / 2, out.size()) << n;
            EXPECT_EQ(1.5, out[0]);
            for (std::size_t k = 0; k < n / 2; ++k)
                ASSERT_NEAR(vExpected[k], out[s + k], 1e-12) << "size " << n << " frame " << uiFrame << " bin " << k;
            // A clone that is not a SpectrumFeature casts to null, leaving pClone empty, so frame
            // 2 would fall back to the original.
            if (uiFrame == 1) pClone.reset(dynamic_cast<SpectrumFeature*>(feature.clone()));
        }
    }
}

TEST(FourierTransform, SmallCasesAndPacking) {
    struct Case {
        std::vector<double> vIn, vOut;
    } cases[] = {
        {{1, 0, 0, 0}, {1, 1, 1, 0}},
        {{1, 1, 1, 1}, {4, 0, 0, 0}},
        {{0, 1, 0, 0}, {1, -1, 0, 1}},  // bin 1 = 0 + 1i: the exponent's sign is +
        {{3, 5}, {8, -2}},
    };
    // Packed as bin 0, bin n/2, then bin 1's real and imaginary parts. The impulse {1,0,0,0} has
    // every bin equal to 1, giving {1,1,1,0}; for {3,5}, bin 0 is 8 and bin 1 is 3 − 5 = −2.
    for (const Case& c : cases) {
        std::vector<double> v = c.vIn;
        Math::discreteRealFastFourierTransform(v.data(), v.size(), 1.0);
        for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(c.vOut[i], v[i], 1e-15);
    }
    // Zero is excluded; 1 counts as 2⁰.
    EXPECT_FALSE(Math::isPowerOfTwo(0));
    EXPECT_TRUE(Math::isPowerOfTwo(1));
    EXPECT_TRUE(Math::isPowerOfTwo(2));
    EXPECT_TRUE(Math::isPowerOfTwo(1024));
    EXPECT_FALSE(Math::isPowerOfTwo(6));
}

TEST(FourierTransform, SizesThatAreNoPowerOfTwoAreReportedAndLeftAlone) {
    Telvaro::Test::LogCapture capture;
    // The trailing 99 lies beyond any size passed, and the test checks that it too is untouched.
    std::vector<double> v{1, 2, 3, 4, 5, 6, 99};
    // Six is no power of two; the complex call below gets 3 values, which fails the same check.
    Math::discreteRealFastFourierTransform(v.data(), 6, 1.0);
    Math::discreteFastFourierTransform(v.data(), 3, 1.0);
    EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6, 99}), v);
    // Each call logs exactly one assertion message and returns without aborting.
    EXPECT_EQ(1u, capture.count("", "Assertion failed (isPowerOfTwo(n))"));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (isPowerOfTwo(nn))"));
}

TEST(HannWindow, WeightsOfSmallWindowsAndIndexChecks) {
    HannWindow w3(3), w4(4), w2(2);
    // The weights follow 0.5 − 0.5·cos(2πi/(n−1)): for n = 3 the middle gives 0.5 − 0.5·cos π = 1,
    // and for n = 4, i = 1 gives 0.5 + 0.25 = 0.75.
    EXPECT_EQ((std::vector<double>{0, 1, 0}), std::vector<double>(w3.getWindow().begin(), w3.getWindow().end()));
    EXPECT_EQ(0.0, w4.getValue(0));
    EXPECT_NEAR(0.75, w4.getValue(1), 4e-16);
    EXPECT_NEAR(0.75, w4.getValue(2), 4e-16);
    EXPECT_EQ(0.0, w4.getValue(3));
    EXPECT_EQ(0.0, w2.getValue(0));
    EXPECT_EQ(0.0, w2.getValue(1));
    // A window built on the base class with size 3 and no weights set holds all ones, as the next
    // check expects.
    struct Rectangular : SignalWindowImpl {
        Rectangular() : SignalWindowImpl(3) {}
        Cloneable* clone() const override { return new Rectangular(*this); }
    } rect;
    EXPECT_EQ((std::vector<double>{1, 1, 1}), std::vector<double>(rect.getWindow().begin(), rect.getWindow().end()));
    // Capture starts here, so only the out-of-range call is counted.
    Telvaro::Test::LogCapture capture;
    // Index 4 of a four-weight window logs the failed bound check and yields 1.0.
    EXPECT_EQ(1.0, w4.getValue(4));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (in_uiSampleIndex < m_uiWindowSize)"));
    EXPECT_EQ(256.0, HannWindow(256).getSize());
    // clone returns the base pointer type; the cast back to SignalWindow must succeed, and the
    // copy keeps the weights.
    std::unique_ptr<SignalWindow> pCopy(dynamic_cast<SignalWindow*>(w4.clone()));
    ASSERT_TRUE(pCopy);
    EXPECT_NEAR(0.75, pCopy->getValue(1), 4e-16);
}

} // namespace
