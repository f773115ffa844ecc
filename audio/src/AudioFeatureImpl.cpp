// Spectrum, spectral shape and harmonic features, and the registration of
// the audio expression functions.
#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/AudioXprFunctions.h>

#include <telvaro/Logger.h>
#include <telvaro/MathFourierPlan.h>
#include <telvaro/MathFourierTransform.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioFeatureImpl")

namespace Telvaro {
namespace Audio {

namespace {
// Position of the first largest value (0 for an empty range; NaN never wins
// over a number that comes before it).
std::size_t firstMaxIndex(const double* in_p, std::size_t in_uiSize) {
    std::size_t uiBest = 0;
    // Strict comparison keeps the earliest of equal maxima, so {1, 3, 3} gives 1.
    for (std::size_t i = 1; i < in_uiSize; ++i)
        if (in_p[i] > in_p[uiBest]) uiBest = i;
    return uiBest;
}
} // namespace

// ---------------------------------------------------------------- spectrum

SpectrumFeature::SpectrumFeature() : SignalFeatureFunctionAdaptorImpl("spectrum", "x") {}

SpectrumFeature::~SpectrumFeature() {}

// Copy-constructs, so the clone shares the Fourier plan through the shared_ptr.
Cloneable* SpectrumFeature::clone() const { return new SpectrumFeature(*this); }

// Windows a frame of n samples with a Hann window, transforms it and converts it to powers. It
// then appends the first n/2 powers divided by the total powersInPlace returns, so a 512-sample
// frame adds 256 values.
bool SpectrumFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const unsigned long uiSizeFFT = static_cast<unsigned long>(in_vInput.size());
    if (uiSizeFFT < 2) {
        Assertion(false, "uiSizeFFT >= 2", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Window and plan are fixed by the first frame's size, so later frames must match it. Sizes
    // that isPlannable rejects get no plan and use the generic transform.
    if (m_pSignalWindow.isNull()) {
        m_pSignalWindow = CloneableObjPtr<SignalWindow>(new HannWindow(uiSizeFFT));
        if (Math::RealFourierPlan::isPlannable(uiSizeFFT))
            m_pPlan = std::make_shared<const Math::RealFourierPlan>(uiSizeFFT);
    }
    const std::size_t s = out_vOutput.size();
    // On a size mismatch the raw frame stays appended to the output when false is returned.
    if (m_pSignalWindow->getSize() != static_cast<double>(uiSizeFFT)) {
        out_vOutput.insert(out_vOutput.data() + s, in_vInput.data(), in_vInput.data() + uiSizeFFT);
        Assertion(false, "m_pSignalWindow->getSize() == uiSizeFFT", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!Math::isPowerOfTwo(uiSizeFFT)) {
        // The transform reports the size; nothing of this frame is kept.
        out_vOutput.insert(out_vOutput.data() + s, in_vInput.data(), in_vInput.data() + uiSizeFFT);
        Math::discreteRealFastFourierTransform(out_vOutput.data() + s, uiSizeFFT, 1.0);
        out_vOutput.resize_i(s);
        return false;
    }
    const double* const w = m_pSignalWindow->getWindow().data();
    const unsigned long uiHalf = uiSizeFFT / 2;
    double dSum;
    // The planned path needs a plan of this size and distinct vectors, because resizing the output
    // could move storage the input would still be read from.
    if (m_pPlan && m_pPlan->size() == uiSizeFFT && &in_vInput != &out_vOutput) {
        // The plan weights and transforms in one pass into the n values
        // appended to the output.
        out_vOutput.resize_i(s + uiSizeFFT);
        double* const p = out_vOutput.data() + s;
        m_pPlan->forwardWindowed(in_vInput.data(), w, p);
        dSum = Math::RealFourierPlan::powersInPlace(p, uiSizeFFT);
    } else {
        out_vOutput.insert(out_vOutput.data() + s, in_vInput.data(), in_vInput.data() + uiSizeFFT);
        double* const p = out_vOutput.data() + s;
        for (unsigned long i = 0; i < uiSizeFFT; ++i) p[i] *= w[i];
        Math::discreteRealFastFourierTransform(p, uiSizeFFT, 1.0);
        dSum = Math::RealFourierPlan::powersInPlace(p, uiSizeFFT);
    }
    // Only the first half is kept; the remaining values are dropped after the total was taken.
    out_vOutput.resize_i(s + uiHalf);
    // A zero total, as from an all-zero frame, is left unscaled rather than divided by.
    if (dSum != 0.0) {
        double* const q = out_vOutput.data() + s;
        const double dInverse = 1.0 / dSum;
        for (unsigned long k = 0; k < uiHalf; ++k) q[k] *= dInverse;
    }
    return true;
}

SpectrumReducedFeature::SpectrumReducedFeature(unsigned long in_uiNbBands) : m_uiNbBands(in_uiNbBands) {}

Cloneable* SpectrumReducedFeature::clone() const { return new SpectrumReducedFeature(*this); }

// Computes the full spectrum, then sums groups of q = m / m_uiNbBands adjacent values in place,
// writing each total over values already read. It then trims the output to m_uiNbBands values.
bool SpectrumReducedFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t s = out_vOutput.size();
    if (!SpectrumFeature::compute(in_vInput, out_vOutput)) return false;
    const std::size_t m = out_vOutput.size() - s;
    // Zero bands, or fewer spectrum values than bands (q of 0), leave the full spectrum unreduced.
    if (m_uiNbBands == 0) return true;
    const std::size_t q = m / m_uiNbBands;
    if (q == 0) return true;
    double* const p = out_vOutput.data() + s;
    double dSum = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        if (i != 0 && i % q == 0) {
            p[(i - 1) / q] = dSum;
            dSum = 0.0;
        }
        dSum += p[i];
    }
    out_vOutput.resize_i(s + m_uiNbBands);
    out_vOutput[s + m_uiNbBands - 1] += dSum;
    return true;
}

// ---------------------------------------------------------------- flatness

FlatnessFeature::FlatnessFeature() : SignalFeatureFunctionAdaptorImpl("flatness", "x") {}

Cloneable* FlatnessFeature::clone() const { return new FlatnessFeature(*this); }

// Returns n times the geometric mean of the values, with zeros skipped in the product but counted
// in n. For input summing to 1, as the spectrum feature yields, that is the geometric over the
// arithmetic mean, so {0.25, 0.25, 0.25, 0.25} gives 1.
bool FlatnessFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t n = in_vInput.size();
    if (n == 0) {
        out_vOutput.push_back(1.0);
        return true;
    }
    const double dExponent = 1.0 / static_cast<double>(n);
    double dProduct = 1.0, dAccumulated = 1.0;
    unsigned int uiCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = in_vInput[i];
        if (v != 0.0) dProduct *= v;
        // Every 21 values the partial product is replaced by its n-th root, which is that part's
        // share of the overall root and keeps the running product within double range.
        if (++uiCount > 20) {
            dAccumulated = std::pow(dProduct, dExponent) * dAccumulated;
            dProduct = 1.0;
            uiCount = 0;
        }
    }
    double dFlatness = std::pow(dProduct, dExponent) * dAccumulated;
    // A result of exactly 1, as for all-zero input, is not scaled by n.
    if (dFlatness != 1.0) dFlatness *= static_cast<double>(n);
    out_vOutput.push_back(dFlatness);
    return true;
}

// ---------------------------------------------------------------- weighted area

SpectralWeightedAreaFeature::SpectralWeightedAreaFeature(unsigned long in_uiSampleRate,
                                                         unsigned long in_uiLowerFrequency,
                                                         unsigned long in_uiUpperFrequency,
                                                         unsigned long in_uiIndexMin, unsigned long in_uiIndexMax)
    : m_uiSampleRate(in_uiSampleRate), m_uiLowerFrequency(in_uiLowerFrequency),
      m_uiUpperFrequency(in_uiUpperFrequency), m_uiIndexMin(in_uiIndexMin), m_uiIndexMax(in_uiIndexMax) {}

// Sums k times value times d over bins m_uiIndexMin through m_uiIndexMax inclusive and appends the
// total. Both bounds must lie inside the input, with the lower one below the upper.
bool SpectralWeightedAreaFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const unsigned long uiInputSize = static_cast<unsigned long>(in_vInput.size());
    // Bounds of 0 and 0 are derived once from the frequencies and stored, so later frames keep the
    // first frame's indices. With 8000, 500, 1500 and 256 values, x is 31.5 and y is 96.5, giving
    // 31 and 96.
    if (m_uiIndexMin == 0 && m_uiIndexMax == 0 && m_uiSampleRate != 0) {
        const double dSize = static_cast<double>(uiInputSize);
        const double x = dSize * ((static_cast<double>(m_uiLowerFrequency) / static_cast<double>(m_uiSampleRate)) * 2) - 0.5;
        m_uiIndexMin = x > 0 ? static_cast<unsigned long>(x) : 0;
        const double y = dSize * ((static_cast<double>(m_uiUpperFrequency) / static_cast<double>(m_uiSampleRate)) * 2) + 0.5;
        m_uiIndexMax = y > 0 ? static_cast<unsigned long>(y) : 0;
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Index min: " << m_uiIndexMin << ", index max: " << m_uiIndexMax);
    }
    if (!(m_uiIndexMin < m_uiIndexMax)) {
        Assertion(false, "m_uiIndexMin < m_uiIndexMax", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!(m_uiIndexMax < uiInputSize)) {
        Assertion(false, "m_uiIndexMax < uiInputSize", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // The division is done in unsigned integers before conversion, so 8000 over 2 * 256 gives 15.
    const double d = static_cast<double>(m_uiSampleRate / (2 * uiInputSize));
    double dSum = 0.0;
    for (unsigned long k = m_uiIndexMin; k <= m_uiIndexMax; ++k) dSum += (static_cast<double>(k) * in_vInput[k]) * d;
    out_vOutput.push_back(dSum);
    return true;
}

// ---------------------------------------------------------------- harmonic products

namespace {
// K and z of the harmonic products for N values (N > 0).
unsigned long harmonicCount(unsigned long N) { return (N - 1) / 5 + 1; }
// For N = 256, 4000 / 256 is 15.625 and 100 / 15.625 is 6.4, so 6 bins are cleared.
unsigned long binsBelow100Hz(unsigned long N) { return static_cast<unsigned long>(100.0 / (4000.0 / static_cast<double>(N))); }

// The K harmonic products of a spectrum of N values, bins below 100 Hz zero,
// appended to out_vOutput; io_vScratch holds them meanwhile.  The robust
// form takes each harmonic one bin up where that bin exists.
bool harmonicProducts(const DoubleVector& in_vInput, bool in_bRobust, DoubleVector& io_vScratch,
                      DoubleVector& out_vOutput) {
    // K = (N - 1) / 5 + 1 keeps every k * h, with k < K and h up to 5, inside the input; N = 256
    // gives K = 52. Each s[k] for k >= 1 becomes the product of K times X[k * h] for h from 1 to
    // 5, and s[0] is 0.
    const unsigned long N = static_cast<unsigned long>(in_vInput.size());
    if (N == 0) return false;
    const unsigned long K = harmonicCount(N);
    const double dK = static_cast<double>(K);
    io_vScratch.resize_i(K);
    double* const s = io_vScratch.data();
    s[0] = 0.0;
    for (unsigned long k = 1; k < K; ++k) s[k] = dK * in_vInput[k];
    for (unsigned long h = 2; h <= 5; ++h)
        for (unsigned long k = 1; k < K; ++k) {
            // The robust form reads bin (k + 1) * h when it is below N, and otherwise falls back
            // to bin k * h.
            const double v = in_bRobust && (k + 1) * h < N ? in_vInput[(k + 1) * h] : in_vInput[k * h];
            s[k] = (dK * v) * s[k];
        }
    const unsigned long z = binsBelow100Hz(N);
    for (unsigned long k = 0; k < z && k < K; ++k) s[k] = 0.0;
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), s, s + K);
    return true;
}
} // namespace

bool HarmonicProductFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    return harmonicProducts(in_vInput, false, m_vScratch, out_vOutput);
}

bool RobustHarmonicProductFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    return harmonicProducts(in_vInput, true, m_vScratch, out_vOutput);
}

// Needs K above 2, so N of at least 11. For j from 2 to K - 1 it multiplies five factors of K
// squared times X[h * j - j / 2], h from 1 to 5, and appends those K - 2 products; j = 4 reads
// bins 2, 6, 10, 14 and 18.
bool AntiHarmonicProductFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const unsigned long N = static_cast<unsigned long>(in_vInput.size());
    const unsigned long K = N == 0 ? 0 : harmonicCount(N);
    m_vScratch.resize_i(K);
    // An empty input gives K of 0 and fails here before any bin is read.
    if (!(m_vScratch.size() > 2)) {
        Assertion(false, "m_vScratch.size() > 2", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    const double dK = static_cast<double>(K);
    double* const s = m_vScratch.data();
    for (unsigned long k = 0; k < K; ++k) s[k] = 1.0;
    // When the first largest value is 0 the products stay 1, and K - 2 ones are appended.
    if (in_vInput[firstMaxIndex(in_vInput.data(), N)] != 0.0) {
        for (unsigned long h = 1; h <= 5; ++h)
            for (unsigned long j = 2; j < K; ++j) s[j] = ((dK * in_vInput[h * j - j / 2]) * dK) * s[j];
    }
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), s + 2, s + K);
    return true;
}

// Appends N values. The first N / 4 hold products of N times X[h * (k + 1) - 1] for h from 1 to 4,
// and the rest are 0; k = 2 reads bins 2, 5, 8 and 11.
bool OldHarmonicProductFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const unsigned long N = static_cast<unsigned long>(in_vInput.size());
    const double dN = static_cast<double>(N);
    m_vScratch.resize_i(N);
    double* const s = m_vScratch.data();
    for (unsigned long k = 0; k < N; ++k) s[k] = 0.0;
    const unsigned long M = N / 4;
    for (unsigned long k = 0; k < M; ++k) s[k] = dN * in_vInput[k];
    for (unsigned long h = 2; h <= 4; ++h)
        for (unsigned long k = 0; k < M; ++k) s[k] = (dN * in_vInput[h * (k + 1) - 1]) * s[k];
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), s, s + N);
    return true;
}

// ---------------------------------------------------------------- peaks

bool PeaksFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Takes the three largest magnitudes, each time clearing the peak and the strictly falling
    // slopes on both sides so the next pick comes from another hill. Once every value is cleared,
    // a pick returns 0 at position 0. It appends the three magnitudes, then the natural logs of
    // their positions.
    const std::size_t N = in_vInput.size();
    if (N == 0) return false;
    m_vCopy = in_vInput;
    m_vCopy.absoluteValue();
    m_vPeaks.clear();
    m_vPositions.clear();
    double* const c = m_vCopy.data();
    for (int iPeak = 0; iPeak < 3; ++iPeak) {
        const std::size_t e = firstMaxIndex(c, N);
        const double dPeak = c[e];
        m_vPeaks.push_back(dPeak);
        m_vPositions.push_back(e);
        c[e] = 0.0;
        double dPrevious = dPeak;
        // Walks outward while values keep falling; a rise or an equal value stops it, so an equal
        // neighbour of a peak can be picked next.
        for (std::size_t j = e + 1; j < N && c[j] < dPrevious; ++j) {
            dPrevious = c[j];
            c[j] = 0.0;
        }
        dPrevious = dPeak;
        for (std::size_t j = e; j > 0 && c[j - 1] < dPrevious; --j) {
            dPrevious = c[j - 1];
            c[j - 1] = 0.0;
        }
    }
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), m_vPeaks.data(), m_vPeaks.data() + m_vPeaks.size());
    for (unsigned long e : m_vPositions) {
        const double dPosition = static_cast<double>(e);
        // Positions are floored at 1e-6, so position 0 gives log(1e-6), about -13.8, rather than
        // minus infinity.
        out_vOutput.push_back(std::log(dPosition > 1e-6 ? dPosition : 1e-6));
    }
    return true;
}

// Appends the first maximum and its two neighbours, shifted inward at the ends. With N = 8, a
// maximum at 0 gives bins 0 to 2, at 7 bins 5 to 7, and at 3 bins 2 to 4; fewer than 4 values
// fail.
bool MaxNeighbourhoodFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t N = in_vInput.size();
    if (N < 4) return false;
    const std::size_t e = firstMaxIndex(in_vInput.data(), N);
    const std::size_t uiStart = e == 0 ? 0 : (e == N - 1 ? N - 3 : e - 1);
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), in_vInput.data() + uiStart,
                       in_vInput.data() + uiStart + 3);
    return true;
}

} // namespace Audio
} // namespace Telvaro

// ---------------------------------------------------------------- expression functions

namespace {
using namespace Telvaro::Math::Xpr;
// Registers an allocator of UserFunctionImpl over the adaptor under the given name. Each returned
// flag is stored in a global, so the call runs during static initialization.
template <class Adaptor>
bool registerAudioFunction(const char* in_szName) {
    return Registry::getInstance().registerFunction(in_szName,
                                                    new Registry::ExpressionAllocatorT<UserFunctionImpl<Adaptor> >);
}
} // namespace

// Registered when the library is loaded, in this order.
bool s_bRegisterSpectrumFeature = registerAudioFunction<Telvaro::Audio::SpectrumFeature>("spectrum");
bool s_bRegisterFlatnessFeature = registerAudioFunction<Telvaro::Audio::FlatnessFeature>("flatness");
namespace Telvaro {
bool s_bRegisterXprHarmonicProduct = registerAudioFunction<Math::Xpr::XprHarmonicProduct>("harmonicProduct");
bool s_bRegisterXprSilenceRatio = registerAudioFunction<Math::Xpr::XprSilenceRatio>("silenceRatio");
bool s_bRegisterXprPeaks = registerAudioFunction<Math::Xpr::XprPeaks>("peaks");
bool s_bRegisterXprSpectralRange = registerAudioFunction<Math::Xpr::XprSpectralRange>("spectralRange");
bool s_bRegisterXprMaxSpectralRanges = registerAudioFunction<Math::Xpr::XprMaxSpectralRanges>("maxSpectralRanges");
bool s_bRegisterXprLowFreqEnergyRatios =
    registerAudioFunction<Math::Xpr::XprLowFreqEnergyRatios>("lowFreqEnergyRatios");
} // namespace Telvaro
