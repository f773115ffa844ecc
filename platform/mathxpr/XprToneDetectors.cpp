// The tone-detector functions SingleToneDetector, DualToneDetector,
// TripleToneDetector and FrequencyModulatedToneDetector: per analysis
// window, Hann-windowed Goertzel measures at and around the expected
// frequencies weighed against the window's whole power, with frequency
// tolerance, level and twist limits (GRAMMAR.md, "Tone detectors").
#include <mathxpr/MathXprUserFunction.h>
#include <mathxpr/ToneDetectors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace Telvaro {
namespace Math {
namespace Xpr {

namespace {

const double kPi = 3.14159265358979323846;
const double kMaxFrequency = 4000.0;
// The smallest tolerance a component gets: 1 % of its frequency, 2 Hz at
// least (a tone written without tolerance is still measured with some).
const double kToleranceShare = 0.01;
const double kToleranceFloorHz = 2.0;
// Purity (share of the window's power in the tones): nothing below the
// first figure, full above the second.
const double kPurityLow = 0.5;
const double kPurityHigh = 0.8;
// Width of the level ramp below the minimum level, and of the twist ramp
// above the largest twist (dB).
const double kLevelRampDb = 6.0;
const double kTwistRampDb = 4.0;
// How far below the level ramp's foot a peak must be to be known below it
// from its power alone (dB).
const double kLevelBoundMarginDb = 0.01;
// Silence: a window below this mean power (about -100 dBm0) holds no tone.
const double kSilencePower = 1e-2;
// Two tones are measured over enough windows to be this many bins apart,
// but over no more than kMaxWindows windows.
const double kSeparationBins = 4.0;
const std::size_t kMaxWindows = 8;
// Spectrum samples per bin in the peak search.
const double kStepsPerBin = 2.0;
// A modulated tone: its side bands (both together) against its peak, the
// modulation's share: nothing below the first figure (a plain tone's lobe
// leaves well under 1 % that far out), full above the second (amplitude
// modulation of 45 % depth); and how many bins the side bands' search must
// keep from the tone's peak.
const double kModulationLow = 0.01;
const double kModulationHigh = 0.05;
const double kSideBandBins = 2.5;
// The side bands against the spectrum half-way to them: a modulation
// leaves far more at the side bands.
const double kMinCombRatio = 4.0;

double clamp01(double in_d) { return in_d < 0.0 ? 0.0 : (in_d > 1.0 ? 1.0 : in_d); }

double toDbm0(double in_dPower) {
    return in_dPower > 0.0 ? 10.0 * std::log10(in_dPower / ToneWindowAnalyzer::s_dPOWER_0DBM0) : -200.0;
}

// Whether every sample is +0 (all bits clear): a Goertzel recursion over
// such samples stays at +0 exactly, fused or not.
bool allZero(const double* in_pSamples, std::size_t in_uiCount) {
    const std::size_t kBlock = 32;  // (a window of sound stops at its first block)
    for (std::size_t uiFirst = 0; uiFirst < in_uiCount; uiFirst += kBlock) {
        std::uint64_t uBits = 0;
        for (std::size_t n = uiFirst; n < std::min(uiFirst + kBlock, in_uiCount); ++n) {
            std::uint64_t u;
            std::memcpy(&u, in_pSamples + n, sizeof(u));
            uBits |= u;
        }
        if (uBits != 0) return false;
    }
    return true;
}

// The loops over a window's samples, written once for a vector type V of
// 2, 4 or 8 doubles and compiled for the plain x86-64 instruction set (V of
// 2) and for processors with AVX2 and FMA (4) or AVX-512 (8), the widest
// the processor runs being chosen at run time.  The plain instruction set
// has no fused multiply-add; the wider ones (FUSED) fuse where the code
// says so and nowhere else.  This file is compiled with -ffp-contract=off:
// a multiply-add the compiler fused on its own would depend on the build,
// and where it vectorises a loop with a scalar remainder, on an element's
// place in the loop (a frequency's power would depend on the frequencies
// computed with it).
template <class V, bool FUSED>
struct WindowLoops {
    static constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
    // Independent vectors of sums or recursions per loop: one alone would
    // wait on each addition in turn.
    static constexpr std::size_t kVectors = 4;
    static constexpr std::size_t kLanes = kVectors * kWidth;
    // Where the registers allow it (AVX-512: 32 of them), a Goertzel pass
    // of a few frequencies more than kLanes runs as one wider pass rather
    // than two: a pass costs its recursion's latency per sample, whatever
    // the lanes it carries up to about this width.
    static constexpr std::size_t kWideVectors = kWidth == 8 ? 6 : kVectors;

#define TELVARO_INLINE __attribute__((always_inline)) static
    // a * b + c, rounded once where FUSED.  Written lane by lane: the
    // optimiser makes one vector multiply-add of it, and each lane's
    // arithmetic is the fused one whatever the compiler makes of the loop.
    TELVARO_INLINE void mulAdd(const V& in_a, const V& in_b, const V& in_c, V& out_r) {
        if constexpr (FUSED) {
            for (std::size_t i = 0; i < kWidth; ++i) out_r[i] = __builtin_fma(in_a[i], in_b[i], in_c[i]);
        } else {
            out_r = in_a * in_b + in_c;
        }
    }
    TELVARO_INLINE double mulAdd(double in_a, double in_b, double in_c) {
        if constexpr (FUSED) return __builtin_fma(in_a, in_b, in_c);
        return in_a * in_b + in_c;
    }

    // Mean and mean power about it, in one pass over the samples less the
    // first one (which keeps the sums small next to a constant offset);
    // false when a sample is not finite (the sums are not finite then).
    TELVARO_INLINE bool moments(const double* in_pSamples, std::size_t in_uiCount, double& out_dMean, double& out_dPower) {
        const double dShift = in_pSamples[0];
        V a[kVectors] = {};
        V q[kVectors] = {};
        std::size_t n = 0;
        for (; n + kLanes <= in_uiCount; n += kLanes) {
#pragma GCC unroll 4
            for (std::size_t v = 0; v < kVectors; ++v) {
                V d;
                std::memcpy(&d, in_pSamples + n + v * kWidth, sizeof(d));
                d -= dShift;
                a[v] += d;
                mulAdd(d, d, q[v], q[v]);
            }
        }
        double aSums[kLanes];
        double aSquares[kLanes];
        std::memcpy(aSums, a, sizeof(aSums));
        std::memcpy(aSquares, q, sizeof(aSquares));
        for (; n < in_uiCount; ++n) {
            const double d = in_pSamples[n] - dShift;
            aSums[0] += d;
            aSquares[0] = mulAdd(d, d, aSquares[0]);
        }
        for (std::size_t uiWidth = kLanes / 2; uiWidth > 0; uiWidth /= 2) {
            for (std::size_t j = 0; j < uiWidth; ++j) {
                aSums[j] += aSums[j + uiWidth];
                aSquares[j] += aSquares[j + uiWidth];
            }
        }
        if (!std::isfinite(aSums[0]) || !std::isfinite(aSquares[0])) return false;
        const double dCount = static_cast<double>(in_uiCount);
        const double dOffset = aSums[0] / dCount;
        out_dMean = dShift + dOffset;
        out_dPower = std::max(0.0, mulAdd(-dOffset, dOffset, aSquares[0] / dCount));
        return true;
    }

    // out = window * (samples - mean)
    TELVARO_INLINE void windowed(const double* in_pSamples, const double* in_pWindow, std::size_t in_uiCount, double in_dMean,
                         double* out_pWindowed) {
        std::size_t n = 0;
        for (; n + kWidth <= in_uiCount; n += kWidth) {
            V x;
            V w;
            std::memcpy(&x, in_pSamples + n, sizeof(x));
            std::memcpy(&w, in_pWindow + n, sizeof(w));
            const V y = w * (x - in_dMean);
            std::memcpy(out_pWindowed + n, &y, sizeof(y));
        }
        for (; n < in_uiCount; ++n) out_pWindowed[n] = in_pWindow[n] * (in_pSamples[n] - in_dMean);
    }

    // |Y(f)|^2 for each Goertzel coefficient, kLanes frequencies per pass:
    // the lanes are independent recursions s = y + c s1 - s2, so a pass
    // costs little more than one recursion.  y - s2 does not wait for the
    // step before, so a step waits on one multiplication and one addition,
    // or one multiply-add.  Two steps per turn, the two last values trading
    // places, keep the recursions in registers.  Every lane of every pass,
    // recursion and power, is computed by the same vector operations, so a
    // frequency's power is the same bits whatever frequencies share its
    // pass and wherever it sits in it.
    // With out_pLast, the last two states of each recursion instead: the
    // last in out_pLast, the one before in out_pPowers.
    TELVARO_INLINE void goertzel(const double* in_pSamples, std::size_t in_uiSamples, const double* in_pCoefficients,
                         double* out_pPowers, std::size_t in_uiCount, double* out_pLast = nullptr) {
        std::size_t uiFirst = 0;
        while (uiFirst < in_uiCount) {
            const std::size_t uiLeft = in_uiCount - uiFirst;
            if (kWideVectors > kVectors && uiLeft > kLanes && uiLeft <= (kVectors + 1) * kWidth) {
                // (a vector more, no more: the pass costs about a step per
                // vector once it has more than kVectors)
                goertzelPass<kVectors + 1>(in_pSamples, in_uiSamples, in_pCoefficients, out_pPowers, uiFirst, uiLeft,
                                           out_pLast);
                uiFirst += uiLeft;
            } else if (kWideVectors > kVectors && uiLeft > kLanes && uiLeft <= kWideVectors * kWidth) {
                goertzelPass<kWideVectors>(in_pSamples, in_uiSamples, in_pCoefficients, out_pPowers, uiFirst, uiLeft,
                                           out_pLast);
                uiFirst += uiLeft;
            } else {
                const std::size_t uiLanes = std::min(kLanes, uiLeft);
                goertzelPass<kVectors>(in_pSamples, in_uiSamples, in_pCoefficients, out_pPowers, uiFirst, uiLanes,
                                       out_pLast);
                uiFirst += uiLanes;
            }
        }
    }

    // One pass of VECTORS vectors of recursions over the samples, for the
    // in_uiLanes frequencies from in_uiFirst on.
    template <std::size_t VECTORS>
    TELVARO_INLINE void goertzelPass(const double* in_pSamples, std::size_t in_uiSamples, const double* in_pCoefficients,
                                     double* out_pPowers, std::size_t in_uiFirst, std::size_t in_uiLanes,
                                     double* out_pLast) {
        constexpr std::size_t kPassLanes = VECTORS * kWidth;
        double c[kPassLanes] = {};
        std::copy(in_pCoefficients + in_uiFirst, in_pCoefficients + in_uiFirst + in_uiLanes, c);
        V vc[VECTORS];
        V v1[VECTORS] = {};
        V v2[VECTORS] = {};
        std::memcpy(vc, c, sizeof(vc));
        std::size_t n = 0;
        for (; n + 2 <= in_uiSamples; n += 2) {
#pragma GCC unroll 8
            for (std::size_t v = 0; v < VECTORS; ++v) mulAdd(vc[v], v1[v], in_pSamples[n] - v2[v], v2[v]);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < VECTORS; ++v) mulAdd(vc[v], v2[v], in_pSamples[n + 1] - v1[v], v1[v]);
        }
        if (n < in_uiSamples) {
            for (std::size_t v = 0; v < VECTORS; ++v) {
                V s;
                mulAdd(vc[v], v1[v], in_pSamples[n] - v2[v], s);
                v2[v] = v1[v];
                v1[v] = s;
            }
        }
        if (out_pLast != nullptr) {
            // The states themselves (the spectrum's phase is in them).
            double s1[kPassLanes];
            double s2[kPassLanes];
            std::memcpy(s1, v1, sizeof(s1));
            std::memcpy(s2, v2, sizeof(s2));
            std::copy(s1, s1 + in_uiLanes, out_pLast + in_uiFirst);
            std::copy(s2, s2 + in_uiLanes, out_pPowers + in_uiFirst);
            return;
        }
        // s1^2 + s2^2 - c s1 s2 for whole vectors, the lanes past the last
        // frequency included (no lane is left to scalar code).
        V vPower[VECTORS];
        for (std::size_t v = 0; v < VECTORS; ++v) {
            if constexpr (FUSED) {
                V sum;
                mulAdd(v1[v], v1[v], v2[v] * v2[v], sum);
                mulAdd(-(vc[v] * v1[v]), v2[v], sum, vPower[v]);
            } else {
                vPower[v] = v1[v] * v1[v] + v2[v] * v2[v] - vc[v] * v1[v] * v2[v];
            }
        }
        double aPower[kPassLanes];
        std::memcpy(aPower, vPower, sizeof(aPower));
        for (std::size_t j = 0; j < in_uiLanes; ++j)
            out_pPowers[in_uiFirst + j] = aPower[j] > 0.0 ? aPower[j] : 0.0;
    }
#undef TELVARO_INLINE
};

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// The complex arithmetic of joined windows, per frequency, without fused
// multiply-adds (the file is compiled with -ffp-contract=off): every
// instruction set computes the same products and sums, rounded alike, as
// the plain one does.
struct JoinedLoops {
    // A window's spectrum from its Goertzel states: sum x e^{-iwm} =
    // e^{-iw(L-1)} (s1 - e^{-iw} s2), the turns e^{-iw} in in_pTurn[0..F)
    // and e^{-iw(L-1)} in in_pTurn[F..2F).
    __attribute__((always_inline)) static void spectrum(const double* __restrict in_pS1, const double* __restrict in_pS2,
                                                        const double* __restrict in_pTurnRe,
                                                        const double* __restrict in_pTurnIm, std::size_t F,
                                                        double* __restrict out_pRe, double* __restrict out_pIm) {
        for (std::size_t f = 0; f < F; ++f) {
            const double dRe = in_pS1[f] - in_pTurnRe[f] * in_pS2[f];
            const double dIm = -in_pTurnIm[f] * in_pS2[f];
            out_pRe[f] = dRe * in_pTurnRe[F + f] - dIm * in_pTurnIm[F + f];
            out_pIm[f] = dRe * in_pTurnIm[F + f] + dIm * in_pTurnRe[F + f];
        }
    }
    // io_X += spectrum * shift, per frequency.
    __attribute__((always_inline)) static void accumulate(const double* __restrict in_pRe, const double* __restrict in_pIm,
                                                          const double* __restrict in_pShiftRe,
                                                          const double* __restrict in_pShiftIm, std::size_t F,
                                                          double* __restrict io_pXRe, double* __restrict io_pXIm) {
        for (std::size_t f = 0; f < F; ++f) {
            io_pXRe[f] += in_pRe[f] * in_pShiftRe[f] - in_pIm[f] * in_pShiftIm[f];
            io_pXIm[f] += in_pRe[f] * in_pShiftIm[f] + in_pIm[f] * in_pShiftRe[f];
        }
    }
};

#define TELVARO_JOINED_LOOPS(Suffix, Target)                                                                       \
    Target void joinedSpectrum##Suffix(const double* s1, const double* s2, const double* tr, const double* ti,    \
                                       std::size_t F, double* re, double* im) {                                   \
        JoinedLoops::spectrum(s1, s2, tr, ti, F, re, im);                                                          \
    }                                                                                                              \
    Target void joinedAccumulate##Suffix(const double* re, const double* im, const double* sr, const double* si,  \
                                         std::size_t F, double* xr, double* xi) {                                 \
        JoinedLoops::accumulate(re, im, sr, si, F, xr, xi);                                                        \
    }

TELVARO_JOINED_LOOPS(Sse2, )
TELVARO_JOINED_LOOPS(Avx2, __attribute__((target("avx2"))))
TELVARO_JOINED_LOOPS(Avx512, __attribute__((target("avx512f"))))
#undef TELVARO_JOINED_LOOPS

// The loops compiled for one instruction set.
struct WindowLoopSet {
    bool (*moments)(const double*, std::size_t, double&, double&);
    void (*windowed)(const double*, const double*, std::size_t, double, double*);
    void (*goertzel)(const double*, std::size_t, const double*, double*, std::size_t);
    void (*goertzelStates)(const double*, std::size_t, const double*, double*, double*, std::size_t);
    void (*joinedSpectrum)(const double*, const double*, const double*, const double*, std::size_t, double*, double*);
    void (*joinedAccumulate)(const double*, const double*, const double*, const double*, std::size_t, double*, double*);
};

#define TELVARO_WINDOW_LOOPS(Suffix, Target, V, FUSED)                                                                \
    Target bool moments##Suffix(const double* p, std::size_t n, double& m, double& w) {                               \
        return WindowLoops<V, FUSED>::moments(p, n, m, w);                                                            \
    }                                                                                                                 \
    Target void windowed##Suffix(const double* p, const double* w, std::size_t n, double m, double* o) {              \
        WindowLoops<V, FUSED>::windowed(p, w, n, m, o);                                                               \
    }                                                                                                                 \
    Target void goertzel##Suffix(const double* p, std::size_t n, const double* c, double* o, std::size_t k) {         \
        WindowLoops<V, FUSED>::goertzel(p, n, c, o, k);                                                               \
    }                                                                                                                 \
    Target void goertzelStates##Suffix(const double* p, std::size_t n, const double* c, double* o1, double* o2,       \
                                       std::size_t k) {                                                               \
        WindowLoops<V, FUSED>::goertzel(p, n, c, o2, k, o1);                                                          \
    }                                                                                                                 \
    const WindowLoopSet kWindowLoops##Suffix = {moments##Suffix,         windowed##Suffix,      goertzel##Suffix,     \
                                                goertzelStates##Suffix,  joinedSpectrum##Suffix,                      \
                                                joinedAccumulate##Suffix};

TELVARO_WINDOW_LOOPS(Sse2, , Double2, false)
TELVARO_WINDOW_LOOPS(Avx2, __attribute__((target("avx2,fma"))), Double4, true)
TELVARO_WINDOW_LOOPS(Avx512, __attribute__((target("avx512f"))), Double8, true)
#undef TELVARO_WINDOW_LOOPS

const WindowLoopSet* loopsFor(ToneWindowAnalyzer::InstructionSet in_set) {
    __builtin_cpu_init();  // in case this runs before the constructors that do it
    switch (in_set) {
    case ToneWindowAnalyzer::eAVX512:
        return __builtin_cpu_supports("avx512f") ? &kWindowLoopsAvx512 : nullptr;
    case ToneWindowAnalyzer::eAVX2_FMA:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &kWindowLoopsAvx2 : nullptr;
    case ToneWindowAnalyzer::eSSE2:
        return &kWindowLoopsSse2;
    }
    return nullptr;
}

std::atomic<const WindowLoopSet*>& windowLoopsInUse() {
    static std::atomic<const WindowLoopSet*> s_pLoops{[] {
        for (ToneWindowAnalyzer::InstructionSet set : {ToneWindowAnalyzer::eAVX512, ToneWindowAnalyzer::eAVX2_FMA})
            if (const WindowLoopSet* pLoops = loopsFor(set)) return pLoops;
        return &kWindowLoopsSse2;
    }()};
    return s_pLoops;
}

const WindowLoopSet& windowLoops() {
    return *windowLoopsInUse().load(std::memory_order_relaxed);
}

// Storage on cache-line boundaries: a vector load of the widest loops
// never straddles two lines.
template <class T>
struct CacheLineAllocator {
    typedef T value_type;
    static constexpr std::align_val_t kAlignment{64};
    CacheLineAllocator() noexcept {}
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(std::size_t in_n) { return static_cast<T*>(::operator new(in_n * sizeof(T), kAlignment)); }
    void deallocate(T* in_p, std::size_t) noexcept { ::operator delete(in_p, kAlignment); }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const CacheLineAllocator<U>&) const noexcept {
        return false;
    }
};
typedef std::vector<double, CacheLineAllocator<double> > AlignedSamples;

} // namespace

// The samples held on this thread (none: a null pointer), and the serial of
// that holding (never used twice on a thread).
struct HeldState {
    const double* pSamples = nullptr;
    std::size_t uiCount = 0;
    unsigned long long ullSerial = 0;
    unsigned long long ullLastSerial = 0;
};
thread_local HeldState t_held;

ToneWindowAnalyzer::HeldSamples::HeldSamples(const double* in_pSamples, std::size_t in_uiCount)
    : m_pPreviousSamples(t_held.pSamples), m_uiPreviousCount(t_held.uiCount), m_ullPreviousSerial(t_held.ullSerial) {
    t_held.pSamples = in_pSamples;
    t_held.uiCount = in_uiCount;
    t_held.ullSerial = ++t_held.ullLastSerial;
}

ToneWindowAnalyzer::HeldSamples::~HeldSamples() {
    // A holding released meanwhile stays released.
    const bool bReleased = t_held.pSamples == nullptr;
    t_held.pSamples = bReleased ? nullptr : m_pPreviousSamples;
    t_held.uiCount = bReleased ? 0 : m_uiPreviousCount;
    t_held.ullSerial = bReleased ? 0 : m_ullPreviousSerial;
}

void ToneWindowAnalyzer::HeldSamples::releaseAll() {
    t_held.pSamples = nullptr;
    t_held.uiCount = 0;
    t_held.ullSerial = 0;
}

// A window measured alone, as the analyzers of one thread see it in turn:
// the call-progress functions of a channel all read the same window, one
// after the other.  What depends on the samples only is computed by the
// first analyzer that reads them and reused by the others: the sums, the
// Hann-weighted samples and the spectrum samples of the peak searches.
// The searches asked for on one window are all computed together on the
// next (a Goertzel pass carries many frequencies for about the cost of
// one), those no analyzer asked for on the last window dropped.  A window
// is recognised by its samples (and the loops that measured it), so that
// analyzers of several channels, or several windows of the same samples,
// take turns safely; or, while its samples are held, by their address.
struct ToneWindowAnalyzer::SharedWindow {
    const WindowLoopSet* pLoops = nullptr;
    // The holding it was taken in or recognised under (0: none).
    unsigned long long ullHeldSerial = 0;
    AlignedSamples vSamples;
    bool bMoments = false;  // the sums are finite
    double dMean = 0.0;
    double dTotal = 0.0;
    bool bWindowed = false;
    AlignedSamples vWindowed;
    // Whether every sample is +0 (-1: not known yet).
    int iAllZero = -1;
    bool isAllZero() {
        if (iAllZero < 0) iAllZero = allZero(vSamples.data(), vSamples.size()) ? 1 : 0;
        return iAllZero == 1;
    }
    struct Grid {
        std::size_t uiFirst;  // in vCoefficients and vPowers
        std::size_t uiCount;
        bool bAsked;     // by an analyzer on this window
        bool bComputed;  // on this window
    };
    std::vector<Grid> vGrids;
    std::vector<double> vCoefficients;
    std::vector<double> vPowers;
    unsigned long long ullLastUse = 0;
    // What the analyzers found on this window, one entry per configuration
    // (the first uiAnalyses of vAnalyses; the others are kept for their
    // room).
    struct Analysis {
        // The configuration.
        Kind kind;
        double dMinLevelDbm0;
        double dMaxTwistDb;
        double dModulation;
        double dModulationDeviation;
        std::vector<Component> vComponents;  // with the measures
        // The measures, and what finishing those left pending needs.
        double dValue;
        ToneWindowAnalyzer::Measures measures;
    };
    std::vector<Analysis> vAnalyses;
    std::size_t uiAnalyses = 0;

    static bool sameConfiguration(const Analysis& in_analysis, const ToneWindowAnalyzer& in_analyzer) {
        if (in_analysis.kind != in_analyzer.m_kind || in_analysis.dMinLevelDbm0 != in_analyzer.m_dMinLevelDbm0 ||
            in_analysis.dMaxTwistDb != in_analyzer.m_dMaxTwistDb || in_analysis.dModulation != in_analyzer.m_dModulation ||
            in_analysis.dModulationDeviation != in_analyzer.m_dModulationDeviation ||
            in_analysis.vComponents.size() != in_analyzer.m_vComponents.size())
            return false;
        for (std::size_t i = 0; i < in_analysis.vComponents.size(); ++i)
            if (in_analysis.vComponents[i].dNominal != in_analyzer.m_vComponents[i].dNominal ||
                in_analysis.vComponents[i].dTolerance != in_analyzer.m_vComponents[i].dTolerance)
                return false;
        return true;
    }

    // Gives the analyzer the measures of its configuration on this window:
    // false when none has been measured yet.
    bool recall(ToneWindowAnalyzer& io_analyzer, double& out_dValue) const {
        for (std::size_t i = 0; i < uiAnalyses; ++i) {
            const Analysis& analysis = vAnalyses[i];
            if (!sameConfiguration(analysis, io_analyzer)) continue;
            std::copy(analysis.vComponents.begin(), analysis.vComponents.end(), io_analyzer.m_vComponents.begin());
            io_analyzer.m_measures = analysis.measures;
            out_dValue = analysis.dValue;
            return true;
        }
        return false;
    }

    void remember(const ToneWindowAnalyzer& in_analyzer, double in_dValue) {
        if (uiAnalyses == vAnalyses.size()) vAnalyses.emplace_back();
        Analysis& analysis = vAnalyses[uiAnalyses++];
        analysis.kind = in_analyzer.m_kind;
        analysis.dMinLevelDbm0 = in_analyzer.m_dMinLevelDbm0;
        analysis.dMaxTwistDb = in_analyzer.m_dMaxTwistDb;
        analysis.dModulation = in_analyzer.m_dModulation;
        analysis.dModulationDeviation = in_analyzer.m_dModulationDeviation;
        analysis.vComponents.assign(in_analyzer.m_vComponents.begin(), in_analyzer.m_vComponents.end());
        analysis.dValue = in_dValue;
        analysis.measures = in_analyzer.m_measures;
    }

    // Takes a new window: the searches asked for on the last one are kept.
    void newWindow(const WindowLoopSet& in_loops, const double* in_pSamples, std::size_t in_uiCount) {
        pLoops = &in_loops;
        vSamples.assign(in_pSamples, in_pSamples + in_uiCount);
        bMoments = in_loops.moments(in_pSamples, in_uiCount, dMean, dTotal) && std::isfinite(dTotal);
        bWindowed = false;
        iAllZero = -1;
        uiAnalyses = 0;
        std::size_t uiKept = 0;
        std::size_t uiAt = 0;
        for (const Grid& grid : vGrids) {
            if (!grid.bAsked) continue;
            std::copy(vCoefficients.begin() + static_cast<std::ptrdiff_t>(grid.uiFirst),
                      vCoefficients.begin() + static_cast<std::ptrdiff_t>(grid.uiFirst + grid.uiCount),
                      vCoefficients.begin() + static_cast<std::ptrdiff_t>(uiAt));
            vGrids[uiKept++] = Grid{uiAt, grid.uiCount, false, false};
            uiAt += grid.uiCount;
        }
        vGrids.resize(uiKept);
        vCoefficients.resize(uiAt);
        // The raw grids likewise, after a window that asked for some (not
        // after digital silence, which asks for none); the frequencies are
        // listed again when one goes.  A grid that goes keeps its room.
        std::size_t uiRawKept = 0;
        bool bRawAsked = false;
        for (std::size_t i = 0; i < uiRawGrids; ++i) bRawAsked = bRawAsked || vRawGrids[i].bAsked;
        for (std::size_t i = 0; i < uiRawGrids; ++i) {
            if (bRawAsked && !vRawGrids[i].bAsked) continue;
            vRawGrids[i].bAsked = false;
            if (i != uiRawKept) std::swap(vRawGrids[uiRawKept], vRawGrids[i]);
            ++uiRawKept;
        }
        if (uiRawKept != uiRawGrids) {
            uiRawGrids = uiRawKept;
            vRawCoefficients.clear();
            for (std::size_t i = 0; i < uiRawGrids; ++i) listRawGrid(vRawGrids[i]);
        }
        uiRawComputed = 0;
    }

    // The Goertzel states (the last two of each recursion) over the samples
    // themselves, for the joined windows of the analyzers: every frequency
    // any of them asked for on the last window computed once, in one batch.
    struct RawGrid {
        std::vector<double> vCoefficients;
        std::vector<std::size_t> vSlots;  // in vRawCoefficients
        bool bAsked = false;
    };
    std::vector<RawGrid> vRawGrids;        // the first uiRawGrids (the others for their room)
    std::size_t uiRawGrids = 0;
    std::vector<double> vRawCoefficients;  // each one once (told apart by their bits)
    std::vector<double> vRawS1;
    std::vector<double> vRawS2;
    std::size_t uiRawComputed = 0;  // the first so many computed on this window

    void listRawGrid(RawGrid& io_grid) {
        io_grid.vSlots.resize(io_grid.vCoefficients.size());
        for (std::size_t k = 0; k < io_grid.vCoefficients.size(); ++k) {
            std::size_t uiSlot = 0;
            while (uiSlot < vRawCoefficients.size() &&
                   std::memcmp(&vRawCoefficients[uiSlot], &io_grid.vCoefficients[k], sizeof(double)) != 0)
                ++uiSlot;
            if (uiSlot == vRawCoefficients.size()) vRawCoefficients.push_back(io_grid.vCoefficients[k]);
            io_grid.vSlots[k] = uiSlot;
        }
    }

    void rawStates(const std::vector<double>& in_vCoefficients, double* out_pS1, double* out_pS2) {
        RawGrid* pGrid = nullptr;
        for (std::size_t i = 0; i < uiRawGrids; ++i) {
            RawGrid& grid = vRawGrids[i];
            if (grid.vCoefficients.size() == in_vCoefficients.size() &&
                std::memcmp(grid.vCoefficients.data(), in_vCoefficients.data(),
                            in_vCoefficients.size() * sizeof(double)) == 0) {
                pGrid = &grid;
                break;
            }
        }
        if (pGrid == nullptr) {
            if (uiRawGrids == vRawGrids.size()) vRawGrids.emplace_back();
            pGrid = &vRawGrids[uiRawGrids++];
            pGrid->bAsked = false;
            pGrid->vCoefficients.assign(in_vCoefficients.begin(), in_vCoefficients.end());
            listRawGrid(*pGrid);
        }
        pGrid->bAsked = true;
        const std::size_t uiCount = vRawCoefficients.size();
        if (uiRawComputed < uiCount) {
            vRawS1.resize(uiCount);
            vRawS2.resize(uiCount);
            pLoops->goertzelStates(vSamples.data(), vSamples.size(), vRawCoefficients.data() + uiRawComputed,
                                   vRawS1.data() + uiRawComputed, vRawS2.data() + uiRawComputed, uiCount - uiRawComputed);
            uiRawComputed = uiCount;
        }
        for (std::size_t k = 0; k < pGrid->vSlots.size(); ++k) {
            out_pS1[k] = vRawS1[pGrid->vSlots[k]];
            out_pS2[k] = vRawS2[pGrid->vSlots[k]];
        }
    }

    // The powers of a grid of coefficients over vWindowed: every grid not
    // computed yet on this window goes through the same passes.
    const double* powers(const std::vector<double>& in_vCoefficients) {
        Grid* pGrid = nullptr;
        for (Grid& grid : vGrids) {
            if (grid.uiCount == in_vCoefficients.size() &&
                std::equal(in_vCoefficients.begin(), in_vCoefficients.end(),
                           vCoefficients.begin() + static_cast<std::ptrdiff_t>(grid.uiFirst))) {
                pGrid = &grid;
                break;
            }
        }
        if (pGrid == nullptr) {
            vGrids.push_back(Grid{vCoefficients.size(), in_vCoefficients.size(), false, false});
            vCoefficients.insert(vCoefficients.end(), in_vCoefficients.begin(), in_vCoefficients.end());
            pGrid = &vGrids.back();
        }
        pGrid->bAsked = true;
        if (!pGrid->bComputed) {
            vPowers.resize(vCoefficients.size());
            // The grids not computed yet lie side by side in runs.
            std::size_t uiFrom = 0;
            while (uiFrom < vGrids.size()) {
                if (vGrids[uiFrom].bComputed) {
                    ++uiFrom;
                    continue;
                }
                std::size_t uiTo = uiFrom;
                while (uiTo < vGrids.size() && !vGrids[uiTo].bComputed) vGrids[uiTo++].bComputed = true;
                const std::size_t uiFirst = vGrids[uiFrom].uiFirst;
                const std::size_t uiCount = vGrids[uiTo - 1].uiFirst + vGrids[uiTo - 1].uiCount - uiFirst;
                pLoops->goertzel(vWindowed.data(), vWindowed.size(), vCoefficients.data() + uiFirst,
                                 vPowers.data() + uiFirst, uiCount);
                uiFrom = uiTo;
            }
        }
        return vPowers.data() + pGrid->uiFirst;
    }
};

// A few windows of different lengths per thread, the least recently used
// one given up for a new length.
ToneWindowAnalyzer::SharedWindow& ToneWindowAnalyzer::sharedWindow(const double* in_pSamples, std::size_t in_uiCount) {
    const std::size_t kSharedWindows = 4;
    const WindowLoopSet& loops = windowLoops();
    thread_local ToneWindowAnalyzer::SharedWindow t_aWindows[kSharedWindows];
    thread_local unsigned long long t_ullUses = 0;
    ToneWindowAnalyzer::SharedWindow* pSameLength = nullptr;
    ToneWindowAnalyzer::SharedWindow* pOldest = &t_aWindows[0];
    for (ToneWindowAnalyzer::SharedWindow& w : t_aWindows) {
        if (w.vSamples.size() == in_uiCount) {
            pSameLength = &w;
            break;
        }
        if (w.ullLastUse < pOldest->ullLastUse) pOldest = &w;
    }
    ToneWindowAnalyzer::SharedWindow& w = pSameLength ? *pSameLength : *pOldest;
    w.ullLastUse = ++t_ullUses;
    const bool bHeld = t_held.pSamples == in_pSamples && t_held.uiCount == in_uiCount && in_pSamples != nullptr;
    if (bHeld && pSameLength != nullptr && w.pLoops == &loops && w.ullHeldSerial == t_held.ullSerial) return w;
    if (pSameLength == nullptr || w.pLoops != &loops ||
        std::memcmp(w.vSamples.data(), in_pSamples, in_uiCount * sizeof(double)) != 0) {
        if (pSameLength == nullptr) {
            w.vGrids.clear();
            w.uiRawGrids = 0;
            w.vRawCoefficients.clear();
        }
        w.newWindow(loops, in_pSamples, in_uiCount);
    }
    w.ullHeldSerial = bHeld ? t_held.ullSerial : 0;
    return w;
}

void ToneWindowAnalyzer::gridPowers() {
    m_vGridPowers.resize(m_vGrid.size());
    if (m_bJoinedSums) {
        const std::size_t F = m_vJoinedCoefficients.size();
        const std::size_t M = m_uiJoinedWindows;
        const WindowLoopSet& loops = windowLoops();
        double dSum = 0.0;
        for (std::size_t j = 0; j < M; ++j) dSum += m_vJoinedSum[j];
        const double dMean = dSum / static_cast<double>(M * m_uiJoinedLength);
        const double dUpRe = m_dJoinedUpRe, dUpIm = m_dJoinedUpIm;
        std::size_t uiExpected = 0;
        for (std::size_t i = 0; i < m_vComponents.size(); ++i)
            uiExpected += static_cast<std::size_t>(2 * m_aSearches[i].lHalf + 5);
        if (uiExpected != F || m_vJoinedHannRe.size() != m_vGrid.size()) {
            // (Cannot happen: both lattices come from the same reach.)
            std::fill(m_vGridPowers.begin(), m_vGridPowers.end(), 0.0);
            return;
        }
        // The joined spectrum at every frequency summed, the oldest window
        // (the next slot) first.
        m_vJoinedS1.assign(F, 0.0);
        m_vJoinedS2.assign(F, 0.0);
        double* const pXRe = m_vJoinedS1.data();
        double* const pXIm = m_vJoinedS2.data();
        for (std::size_t j = 0, uiSlot = m_uiJoinedNext; j < M; ++j, uiSlot = uiSlot + 1 == M ? 0 : uiSlot + 1) {
            const double* pRe = m_vJoinedRe.data() + uiSlot * F;
            const double* pIm = m_vJoinedIm.data() + uiSlot * F;
            const double* pShiftRe = m_vJoinedShiftRe.data() + j * F;
            const double* pShiftIm = m_vJoinedShiftIm.data() + j * F;
            loops.joinedAccumulate(pRe, pIm, pShiftRe, pShiftIm, F, pXRe, pXIm);
        }
        std::size_t uiGrid = 0;
        std::size_t uiBase = 0;
        for (std::size_t i = 0; i < m_vComponents.size(); ++i) {
            const std::size_t uiPoints = static_cast<std::size_t>(2 * m_aSearches[i].lHalf + 1);
            for (std::size_t k = 0; k < uiPoints; ++k, ++uiGrid) {
                // X at the grid point and a bin either side (two steps).
                const std::size_t f = uiBase + k + 2;
                const double dRe = 0.5 * pXRe[f] - 0.25 * (dUpRe * pXRe[f - 2] - dUpIm * pXIm[f - 2]) -
                                   0.25 * (dUpRe * pXRe[f + 2] + dUpIm * pXIm[f + 2]) - dMean * m_vJoinedHannRe[uiGrid];
                const double dIm = 0.5 * pXIm[f] - 0.25 * (dUpRe * pXIm[f - 2] + dUpIm * pXRe[f - 2]) -
                                   0.25 * (dUpRe * pXIm[f + 2] - dUpIm * pXRe[f + 2]) - dMean * m_vJoinedHannIm[uiGrid];
                m_vGridPowers[uiGrid] = dRe * dRe + dIm * dIm;
            }
            uiBase += uiPoints + 4;
        }
        return;
    }
    if (m_pShared == nullptr) {
        powersOf(m_vGridCoefficients.data(), m_vGridPowers.data(), m_vGrid.size());
        return;
    }
    const double* pPowers = m_pShared->powers(m_vGridCoefficients);
    std::copy(pPowers, pPowers + m_vGrid.size(), m_vGridPowers.begin());
}

const double ToneWindowAnalyzer::s_dPOWER_0DBM0 = [] {
    const double dPeak = 8159.0 * 4.0 / std::pow(10.0, 3.17 / 20.0);
    return dPeak * dPeak / 2.0;
}();

bool ToneWindowAnalyzer::useInstructionSet(InstructionSet in_set) {
    const WindowLoopSet* const pLoops = loopsFor(in_set);
    if (pLoops == nullptr) return false;
    windowLoopsInUse().store(pLoops, std::memory_order_relaxed);
    return true;
}

ToneWindowAnalyzer::ToneWindowAnalyzer()
    : m_kind(eSINGLE), m_bConfigured(false), m_dModulation(0.0), m_dModulationDeviation(0.0),
      m_dMinLevelDbm0(s_dDEFAULT_MIN_LEVEL_DBM0), m_dMaxTwistDb(s_dDEFAULT_MAX_TWIST_DB), m_dWindowSum(0.0),
      m_pWindowed(nullptr), m_uiWindowed(0), m_pShared(nullptr), m_uiPeakGridWindow(0),
      m_bLevelBound(false),
      m_dBelowRampPower(0.0), m_uiHistoryFirst(0), m_uiJoinedLength(0),
      m_uiJoinedWindows(0), m_uiJoinedCount(0), m_uiJoinedNext(0), m_bJoinedSums(false), m_uiWindowsNeededFor(0),
      m_uiWindowsNeeded(1) {}

bool ToneWindowAnalyzer::configure(Kind in_kind, const std::vector<double>& in_vPairs, double in_dMinLevelDbm0,
                                   double in_dMaxTwistDb) {
    m_bConfigured = false;
    m_uiWindowsNeededFor = 0;
    m_uiPeakGridWindow = 0;
    m_vComponents.clear();
    const std::size_t uiPairs = in_kind == eMODULATED ? 2 : static_cast<std::size_t>(in_kind);
    if (in_vPairs.size() != 2 * uiPairs || !std::isfinite(in_dMinLevelDbm0) || !std::isfinite(in_dMaxTwistDb) ||
        in_dMaxTwistDb < 0.0)
        return false;
    for (std::size_t i = 0; i < uiPairs; ++i) {
        const double dFrequency = in_vPairs[2 * i];
        const double dDeviation = in_vPairs[2 * i + 1];
        const bool bModulation = in_kind == eMODULATED && i == 1;
        if (!std::isfinite(dFrequency) || !std::isfinite(dDeviation) || dDeviation < 0.0 ||
            dFrequency > kMaxFrequency || (bModulation ? dFrequency < 0.0 : dFrequency <= 0.0) ||
            (!bModulation && dDeviation >= dFrequency))
            return false;
        if (bModulation) {
            m_dModulation = dFrequency;
            m_dModulationDeviation = dDeviation;
            continue;
        }
        Component component;
        component.dNominal = dFrequency;
        component.dTolerance = std::max(dDeviation, std::max(kToleranceShare * dFrequency, kToleranceFloorHz));
        m_vComponents.push_back(component);
    }
    m_kind = in_kind;
    m_dMinLevelDbm0 = in_dMinLevelDbm0;
    m_dMaxTwistDb = in_dMaxTwistDb;
    // A hundredth of a dB below the ramp's foot covers the roundings of the
    // level's computation many times over.  (Not for a floor so low that a
    // window without power, at -200 dBm0, would score.)
    const double dBelowRampDb = m_dMinLevelDbm0 - kLevelRampDb - kLevelBoundMarginDb;
    m_bLevelBound = dBelowRampDb > -199.0;
    m_dBelowRampPower = m_bLevelBound ? s_dPOWER_0DBM0 * std::pow(10.0, dBelowRampDb / 10.0) : 0.0;
    m_bConfigured = true;
    return true;
}

void ToneWindowAnalyzer::prepareWindow(std::size_t in_uiCount) {
    if (m_vWindow.size() == in_uiCount) return;
    m_vWindow.resize(in_uiCount);
    m_dWindowSum = 0.0;
    for (std::size_t n = 0; n < in_uiCount; ++n) {
        m_vWindow[n] = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(n) + 0.5) / static_cast<double>(in_uiCount));
        m_dWindowSum += m_vWindow[n];
    }
}

double ToneWindowAnalyzer::power(double in_dFrequency) const {
    double dPower = 0.0;
    powers(&in_dFrequency, &dPower, 1);
    return dPower;
}

void ToneWindowAnalyzer::powers(const double* in_pFrequencies, double* out_pPowers, std::size_t in_uiCount) const {
    const std::size_t kChunk = 32;
    double c[kChunk] = {};
    for (std::size_t uiFirst = 0; uiFirst < in_uiCount; uiFirst += kChunk) {
        const std::size_t uiLanes = std::min(kChunk, in_uiCount - uiFirst);
        for (std::size_t j = 0; j < uiLanes; ++j) c[j] = coefficient(in_pFrequencies[uiFirst + j]);
        powersOf(c, out_pPowers + uiFirst, uiLanes);
    }
}

void ToneWindowAnalyzer::goertzelPowers(const double* in_pSamples, std::size_t in_uiSamples,
                                        const double* in_pFrequencies, double* out_pPowers, std::size_t in_uiCount) {
    std::vector<double> vCoefficients(in_uiCount);
    for (std::size_t k = 0; k < in_uiCount; ++k) vCoefficients[k] = coefficient(in_pFrequencies[k]);
    windowLoops().goertzel(in_pSamples, in_uiSamples, vCoefficients.data(), out_pPowers, in_uiCount);
}

double ToneWindowAnalyzer::coefficient(double in_dFrequency) {
    return 2.0 * std::cos(2.0 * kPi * in_dFrequency / s_dSAMPLE_RATE);
}

void ToneWindowAnalyzer::powersOf(const double* in_pCoefficients, double* out_pPowers, std::size_t in_uiCount) const {
    windowLoops().goertzel(m_pWindowed, m_uiWindowed, in_pCoefficients, out_pPowers, in_uiCount);
}

// The window's spectrum is sampled every half bin over the tolerance
// twice over plus a bin and a half on each side, so that a tone just outside
// its tolerance is still seen (and refused) rather than missed.  Every
// component's samples go through one batch of Goertzel passes: a pass
// carries many frequencies for little more than the cost of one.
void ToneWindowAnalyzer::locatePeaks() {
    const double dBin = s_dSAMPLE_RATE / static_cast<double>(m_uiWindowed);
    // The grid, and its Goertzel coefficients, hold as long as the windows
    // keep their length.
    const bool bSameGrid = m_uiPeakGridWindow == m_uiWindowed;
    if (!bSameGrid) m_vGrid.clear();
    for (std::size_t i = 0; i < m_vComponents.size() && !bSameGrid; ++i)
        startPeakSearch(m_aSearches[i], m_vComponents[i].dNominal, peakReach(i, dBin));
    if (!bSameGrid) {
        m_vGridCoefficients.resize(m_vGrid.size());
        for (std::size_t i = 0; i < m_vGrid.size(); ++i) m_vGridCoefficients[i] = coefficient(m_vGrid[i]);
        m_uiPeakGridWindow = m_uiWindowed;
    }
    gridPowers();
    for (std::size_t i = 0; i < m_vComponents.size(); ++i) locatePeak(m_aSearches[i]);
}

bool ToneWindowAnalyzer::someLevelSurelyBelow() const {
    if (!m_bLevelBound) return false;
    // Amplitude of a sine at f: |Y(f)| = A * sum(w) / 2, its power A^2 / 2.
    const double dScale = 2.0 / (m_dWindowSum * m_dWindowSum);
    for (std::size_t i = 0; i < m_vComponents.size(); ++i) {
        const PeakSearch& search = m_aSearches[i];
        const double dBest = search.adAround[1];
        double dPeak = dBest;  // the peak's power when no parabola is drawn
        if (search.uiBest > 0 && search.uiBest + 1 < search.uiCount && dBest > 0.0 && search.adAround[0] > 0.0 &&
            search.adAround[2] > 0.0) {
            // The parabola through the logarithms lifts the highest sample by
            // at most an eighth of its larger ratio to a neighbour: by at most
            // twice while neither neighbour is 24 dB below it.
            if (std::min(search.adAround[0], search.adAround[2]) < dBest / 256.0) continue;
            dPeak = 2.0 * dBest;
        }
        if (dPeak * dScale <= m_dBelowRampPower) return true;
    }
    return false;
}

double ToneWindowAnalyzer::finishPeaks(const PeakSearch* in_pSearches, double in_dTotal, double in_dWindowSum) const {
    double dValue = 1.0;
    double dTones = 0.0;
    double dLoudest = -200.0;
    for (std::size_t i = 0; i < m_vComponents.size(); ++i) {
        PeakSearch search = in_pSearches[i];
        finishPeakSearch(search);
        Component& component = m_vComponents[i];
        component.dFrequency = search.dFrequency;
        // Amplitude of a sine at f: |Y(f)| = A * sum(w) / 2, its power A^2 / 2.
        const double dPower = 2.0 * search.dPeak / (in_dWindowSum * in_dWindowSum);
        dTones += dPower;
        component.dLevelDbm0 = toDbm0(dPower);
        component.dLevelScore = levelScore(component.dLevelDbm0);
        component.dFrequencyScore = frequencyScore(component);
        dValue *= component.dLevelScore * component.dFrequencyScore;
        dLoudest = std::max(dLoudest, component.dLevelDbm0);
    }
    for (const Component& component : m_vComponents)
        dValue *= clamp01((m_dMaxTwistDb + kTwistRampDb - (dLoudest - component.dLevelDbm0)) / kTwistRampDb);
    m_measures.dPurity = clamp01(dTones / in_dTotal);
    return dValue;
}

void ToneWindowAnalyzer::settleMeasures() const {
    if (m_measures.bTotalLevelPending) {
        m_measures.dTotalLevelDbm0 = toDbm0(m_measures.dTotalPower);
        m_measures.bTotalLevelPending = false;
    }
    if (m_measures.bPeaksPending) {
        finishPeaks(m_measures.aPendingSearches, m_measures.dTotalPower, m_measures.dPendingWindowSum);
        m_measures.bPeaksPending = false;
    }
}

const std::vector<ToneWindowAnalyzer::Component>& ToneWindowAnalyzer::getComponents() const {
    settleMeasures();
    return m_vComponents;
}

double ToneWindowAnalyzer::getPurity() const {
    settleMeasures();
    return m_measures.dPurity;
}

double ToneWindowAnalyzer::getTotalLevelDbm0() const {
    settleMeasures();
    return m_measures.dTotalLevelDbm0;
}

double ToneWindowAnalyzer::peakReach(std::size_t in_uiComponent, double in_dBin) const {
    const Component& component = m_vComponents[in_uiComponent];
    double dReach = 2.0 * component.dTolerance + 1.5 * in_dBin;
    // Never as far as the middle between this tone and another one: the
    // other's lobe is not this tone's peak.
    for (const Component& other : m_vComponents)
        if (&other != &component && other.dNominal != component.dNominal)
            dReach = std::min(dReach, 0.5 * std::fabs(other.dNominal - component.dNominal));
    return dReach;
}

// The joined windows' peak search samples the spectrum of N = windows x
// length samples every half bin: at w = center + k step on each
// component's lattice.  Their Hann weighting 0.5 - 0.5 cos(W (n + 0.5)),
// W = 2 pi / N being two steps, makes the weighted spectrum
//   Y(w) = 0.5 X(w) - 0.25 e^{i W/2} X(w - W) - 0.25 e^{-i W/2} X(w + W) - mean H(w)
// with X the spectrum of the samples and H that of the weighting: X is
// needed at the lattice two steps further each side, and over the joined
// windows it is the sum of each window's own spectrum turned by its place.
void ToneWindowAnalyzer::startJoinedSums(std::size_t in_uiLength, std::size_t in_uiWindows) {
    m_uiJoinedLength = in_uiLength;
    m_uiJoinedWindows = in_uiWindows;
    m_uiJoinedCount = 0;
    m_uiJoinedNext = 0;
    const std::size_t N = in_uiLength * in_uiWindows;
    const double dBin = s_dSAMPLE_RATE / static_cast<double>(N);
    const double dStep = dBin / kStepsPerBin;
    // The half step's turn e^{i W/2}, W = 2 pi / N, of the weighting's shift.
    const double dHalfTurn = kPi / static_cast<double>(N);
    m_dJoinedUpRe = std::cos(dHalfTurn);
    m_dJoinedUpIm = std::sin(dHalfTurn);
    std::vector<double> vFrequencies;
    m_vJoinedHannRe.clear();
    m_vJoinedHannIm.clear();
    for (std::size_t i = 0; i < m_vComponents.size(); ++i) {
        // The lattice as startPeakSearch makes it, two steps wider.
        const long lHalf = static_cast<long>(std::ceil(peakReach(i, dBin) / dStep));
        for (long k = -lHalf - 2; k <= lHalf + 2; ++k)
            vFrequencies.push_back(m_vComponents[i].dNominal + static_cast<double>(k) * dStep);
        // The weighting's spectrum from that of N ones, D(w) = sum e^{-iwn}
        // = (1 - e^{-iwN}) / (1 - e^{-iw}), at the grid and a bin either side.
        const double dN = static_cast<double>(N);
        auto ones = [dN](double w, double& out_dRe, double& out_dIm) {
            const double dDenRe = 1.0 - std::cos(w), dDenIm = std::sin(w);
            const double dNumRe = 1.0 - std::cos(w * dN), dNumIm = std::sin(w * dN);
            const double dNorm = dDenRe * dDenRe + dDenIm * dDenIm;
            if (dNorm < 1e-24) {  // w a whole turn: every term is 1
                out_dRe = dN;
                out_dIm = 0.0;
                return;
            }
            out_dRe = (dNumRe * dDenRe + dNumIm * dDenIm) / dNorm;
            out_dIm = (dNumIm * dDenRe - dNumRe * dDenIm) / dNorm;
        };
        const double W = 2.0 * kPi / dN;
        for (long k = -lHalf; k <= lHalf; ++k) {
            const double w = 2.0 * kPi * (m_vComponents[i].dNominal + static_cast<double>(k) * dStep) / s_dSAMPLE_RATE;
            double aRe[3];
            double aIm[3];
            ones(w - W, aRe[0], aIm[0]);
            ones(w, aRe[1], aIm[1]);
            ones(w + W, aRe[2], aIm[2]);
            const double dUpRe = std::cos(0.5 * W), dUpIm = std::sin(0.5 * W);
            m_vJoinedHannRe.push_back(0.5 * aRe[1] - 0.25 * (dUpRe * aRe[0] - dUpIm * aIm[0]) -
                                      0.25 * (dUpRe * aRe[2] + dUpIm * aIm[2]));
            m_vJoinedHannIm.push_back(0.5 * aIm[1] - 0.25 * (dUpRe * aIm[0] + dUpIm * aRe[0]) -
                                      0.25 * (dUpRe * aIm[2] - dUpIm * aRe[2]));
        }
    }
    const std::size_t F = vFrequencies.size();
    m_vJoinedCoefficients.resize(F);
    m_vJoinedTurnRe.resize(2 * F);
    m_vJoinedTurnIm.resize(2 * F);
    m_vJoinedShiftRe.resize(in_uiWindows * F);
    m_vJoinedShiftIm.resize(in_uiWindows * F);
    for (std::size_t f = 0; f < F; ++f) {
        const double w = 2.0 * kPi * vFrequencies[f] / s_dSAMPLE_RATE;
        m_vJoinedCoefficients[f] = coefficient(vFrequencies[f]);
        m_vJoinedTurnRe[f] = std::cos(w);
        m_vJoinedTurnIm[f] = -std::sin(w);
        m_vJoinedTurnRe[F + f] = std::cos(w * static_cast<double>(in_uiLength - 1));
        m_vJoinedTurnIm[F + f] = -std::sin(w * static_cast<double>(in_uiLength - 1));
        for (std::size_t j = 0; j < in_uiWindows; ++j) {
            m_vJoinedShiftRe[j * F + f] = std::cos(w * static_cast<double>(in_uiLength * j));
            m_vJoinedShiftIm[j * F + f] = -std::sin(w * static_cast<double>(in_uiLength * j));
        }
    }
    m_vJoinedRe.assign(in_uiWindows * F, 0.0);
    m_vJoinedIm.assign(in_uiWindows * F, 0.0);
    m_vJoinedSum.assign(in_uiWindows, 0.0);
    m_vJoinedSquares.assign(in_uiWindows, 0.0);
    m_vJoinedFinite.assign(in_uiWindows, 0);
    m_vJoinedS1.resize(F);
    m_vJoinedS2.resize(F);
}

bool ToneWindowAnalyzer::addJoinedWindow(const double* in_pSamples, std::size_t in_uiCount) {
    const std::size_t F = m_vJoinedCoefficients.size();
    const std::size_t uiSlot = m_uiJoinedNext;
    const WindowLoopSet& loops = windowLoops();
    double dMean = 0.0;
    double dPower = 0.0;
    bool bFinite = false;
    bool bZero = false;
    // Held samples are recognised by their address: their sums and silence
    // are those of the thread's shared window, worked out once.
    SharedWindow* const pHeld = t_held.pSamples == in_pSamples && t_held.uiCount == in_uiCount && in_pSamples != nullptr
                                    ? &sharedWindow(in_pSamples, in_uiCount)
                                    : nullptr;
    if (pHeld != nullptr) {
        bFinite = pHeld->bMoments;
        dMean = pHeld->dMean;
        dPower = pHeld->dTotal;
        bZero = bFinite && pHeld->isAllZero();
    } else {
        bFinite = loops.moments(in_pSamples, in_uiCount, dMean, dPower) && std::isfinite(dPower);
        bZero = bFinite && allZero(in_pSamples, in_uiCount);
    }
    const double dCount = static_cast<double>(in_uiCount);
    m_vJoinedFinite[uiSlot] = bFinite ? 1 : 0;
    m_vJoinedSum[uiSlot] = bFinite ? dMean * dCount : 0.0;
    m_vJoinedSquares[uiSlot] = bFinite ? (dPower + dMean * dMean) * dCount : 0.0;
    double* pRe = m_vJoinedRe.data() + uiSlot * F;
    double* pIm = m_vJoinedIm.data() + uiSlot * F;
    if (bFinite) {
        // Digital silence (the G.711 idle pattern) leaves every recursion at
        // +0: the pass would only confirm it.
        if (bZero) {
            std::fill(m_vJoinedS1.begin(), m_vJoinedS1.end(), 0.0);
            std::fill(m_vJoinedS2.begin(), m_vJoinedS2.end(), 0.0);
        } else if (pHeld != nullptr) {
            // (the joined windows of other analyzers share frequencies:
            // 440 Hz and around it for dial tone and ringback)
            pHeld->rawStates(m_vJoinedCoefficients, m_vJoinedS1.data(), m_vJoinedS2.data());
        } else {
            loops.goertzelStates(in_pSamples, in_uiCount, m_vJoinedCoefficients.data(), m_vJoinedS1.data(),
                                 m_vJoinedS2.data(), F);
        }
        loops.joinedSpectrum(m_vJoinedS1.data(), m_vJoinedS2.data(), m_vJoinedTurnRe.data(), m_vJoinedTurnIm.data(), F,
                             pRe, pIm);
    }
    m_uiJoinedNext = (uiSlot + 1) % m_uiJoinedWindows;
    m_uiJoinedCount = std::min(m_uiJoinedCount + 1, m_uiJoinedWindows);
    return m_uiJoinedCount == m_uiJoinedWindows;
}

// The spectrum sampled every half bin within in_dReach of in_dCenter
// (appended to m_vGrid); the highest sample refined by a parabola through
// the logarithms of it and its neighbours, which gives the peak's frequency
// (to a small fraction of a bin for a Hann window) and its power (to a
// few hundredths of a dB).
void ToneWindowAnalyzer::startPeakSearch(PeakSearch& out_search, double in_dCenter, double in_dReach) {
    const double dBin = s_dSAMPLE_RATE / static_cast<double>(m_uiWindowed);
    const double dStep = dBin / kStepsPerBin;
    out_search.dCenter = in_dCenter;
    out_search.dStep = dStep;
    out_search.lHalf = static_cast<long>(std::ceil(in_dReach / dStep));
    out_search.uiFirst = m_vGrid.size();
    out_search.bFolded = false;
    for (long k = -out_search.lHalf; k <= out_search.lHalf; ++k) {
        const double f = in_dCenter + static_cast<double>(k) * dStep;
        // Outside (0, fs/2) the frequency is folded back: keep it out.
        const bool bFolded = f <= 0.0 || f >= s_dSAMPLE_RATE / 2.0;
        out_search.bFolded = out_search.bFolded || bFolded;
        m_vGrid.push_back(bFolded ? -1.0 : f);
    }
}

void ToneWindowAnalyzer::locatePeak(PeakSearch& io_search) {
    double* pGrid = m_vGrid.data() + io_search.uiFirst;
    double* pPowers = m_vGridPowers.data() + io_search.uiFirst;
    const std::size_t uiCount = static_cast<std::size_t>(2 * io_search.lHalf + 1);
    if (io_search.bFolded)
        for (std::size_t i = 0; i < uiCount; ++i)
            if (pGrid[i] < 0.0) pPowers[i] = 0.0;
    std::size_t uiBest = 0;
    double dBest = pPowers[0];
    for (std::size_t i = 1; i < uiCount; ++i) {
        if (pPowers[i] > dBest) {
            dBest = pPowers[i];
            uiBest = i;
        }
    }
    io_search.uiCount = uiCount;
    io_search.uiBest = uiBest;
    io_search.adAround[0] = uiBest > 0 ? pPowers[uiBest - 1] : 0.0;
    io_search.adAround[1] = pPowers[uiBest];
    io_search.adAround[2] = uiBest + 1 < uiCount ? pPowers[uiBest + 1] : 0.0;
}

void ToneWindowAnalyzer::finishPeakSearch(PeakSearch& io_search) {
    const std::size_t uiBest = io_search.uiBest;
    const double dBest = io_search.adAround[1];
    double dOffset = 0.0;
    double dPeak = dBest;
    if (uiBest > 0 && uiBest + 1 < io_search.uiCount && dBest > 0.0 && io_search.adAround[0] > 0.0 &&
        io_search.adAround[2] > 0.0) {
        const double a = std::log(io_search.adAround[0]);
        const double b = std::log(dBest);
        const double c = std::log(io_search.adAround[2]);
        const double dDenominator = a - 2.0 * b + c;
        if (dDenominator < 0.0) {
            dOffset = std::max(-0.5, std::min(0.5, 0.5 * (a - c) / dDenominator));
            dPeak = std::exp(b - 0.25 * (a - c) * dOffset);
        }
    }
    io_search.dPeak = dPeak;
    io_search.dFrequency =
        io_search.dCenter + (static_cast<double>(uiBest) - static_cast<double>(io_search.lHalf) + dOffset) * io_search.dStep;
}

void ToneWindowAnalyzer::findPeak(double in_dCenter, double in_dReach, double& out_dFrequency, double& out_dPower) {
    PeakSearch search;
    m_vGrid.clear();
    m_uiPeakGridWindow = 0;
    startPeakSearch(search, in_dCenter, in_dReach);
    m_vGridPowers.resize(m_vGrid.size());
    powers(m_vGrid.data(), m_vGridPowers.data(), m_vGrid.size());
    locatePeak(search);
    finishPeakSearch(search);
    out_dFrequency = search.dFrequency;
    // Amplitude of a sine at f: |Y(f)| = A * sum(w) / 2, its power A^2 / 2.
    out_dPower = 2.0 * search.dPeak / (m_dWindowSum * m_dWindowSum);
}

// Modulated tone: the spectrum sampled once per bin over the band the tone
// and its side bands take (plus two bins each side for the window's main
// lobe); the sum of those samples against the window's whole windowed power
// (Parseval: the N samples of a full turn add up to N * sum(y^2), half of
// it on the positive frequencies) is the
// band's share, their power-weighted mean frequency the measured frequency.
// The modulation itself shows as side bands one modulation frequency
// either side of the tone's peak: their power against the peak's is the
// modulation's share (0 for a plain tone).
void ToneWindowAnalyzer::measureBand(Component& io_component, double& out_dBandShare, double& out_dModulationShare) {
    const std::size_t N = m_uiWindowed;
    const double dBin = s_dSAMPLE_RATE / static_cast<double>(N);
    const double dHalfWidth = io_component.dTolerance + m_dModulation + m_dModulationDeviation + 2.0 * dBin;
    const long lHalf = static_cast<long>(std::ceil(dHalfWidth / dBin));
    m_vGrid.clear();
    m_uiPeakGridWindow = 0;
    for (long k = -lHalf; k <= lHalf; ++k) {
        const double f = io_component.dNominal + static_cast<double>(k) * dBin;
        if (f > 0.0 && f < s_dSAMPLE_RATE / 2.0) m_vGrid.push_back(f);
    }
    m_vGridPowers.resize(m_vGrid.size());
    powers(m_vGrid.data(), m_vGridPowers.data(), m_vGrid.size());
    double dSum = 0.0;
    double dMoment = 0.0;
    for (std::size_t i = 0; i < m_vGrid.size(); ++i) {
        dSum += m_vGridPowers[i];
        dMoment += m_vGridPowers[i] * m_vGrid[i];
    }
    double dEnergy = 0.0;
    for (std::size_t n = 0; n < N; ++n) dEnergy += m_pWindowed[n] * m_pWindowed[n];
    out_dBandShare = dEnergy > 0.0 ? 2.0 * dSum / (static_cast<double>(N) * dEnergy) : 0.0;
    io_component.dFrequency = dSum > 0.0 ? dMoment / dSum : 0.0;

    out_dModulationShare = 1.0;
    if (m_dModulation <= 0.0) return;  // nothing to check: the tone is a plain one
    out_dModulationShare = 0.0;
    // The side bands are told from the tone's own lobe only when they are
    // enough bins away from it.
    const double dSideReach = m_dModulationDeviation + 0.5 * dBin;
    if (m_dModulation - dSideReach < kSideBandBins * dBin) return;
    double dPeakFrequency = 0.0;
    double dPeak = 0.0;
    findPeak(io_component.dNominal, io_component.dTolerance + 0.5 * dBin, dPeakFrequency, dPeak);
    if (dPeak <= 0.0) return;
    double dSides = 0.0;
    double dBetween = 0.0;
    for (double dSign : {-1.0, 1.0}) {
        double dFrequency = 0.0;
        double dSide = 0.0;
        findPeak(dPeakFrequency + dSign * m_dModulation, dSideReach, dFrequency, dSide);
        dSides += dSide;
        // Half-way to the side band a modulated tone leaves next to nothing
        // (both lobes have a null there once they are four bins apart); a
        // tone starting or stopping inside the windows spreads smoothly
        // over it.
        dBetween += power(dPeakFrequency + dSign * 0.5 * m_dModulation) * 2.0 / (m_dWindowSum * m_dWindowSum);
    }
    // (Only where the windows put the two four bins apart, as they do once
    // enough of them are kept, unless the modulation is slower than 8
    // windows resolve.)
    const bool bCombed = m_dModulation < 0.95 * kSeparationBins * dBin || dSides >= kMinCombRatio * dBetween;
    out_dModulationShare = bCombed ? dSides / dPeak : 0.0;
}

std::size_t ToneWindowAnalyzer::windowsNeeded(std::size_t in_uiCount) const {
    // Asked for every window, of one length as a rule.
    if (in_uiCount == m_uiWindowsNeededFor) return m_uiWindowsNeeded;
    m_uiWindowsNeeded = countWindowsNeeded(in_uiCount);
    m_uiWindowsNeededFor = in_uiCount;
    return m_uiWindowsNeeded;
}

std::size_t ToneWindowAnalyzer::countWindowsNeeded(std::size_t in_uiCount) const {
    double dClosest = 0.0;
    for (std::size_t i = 0; i < m_vComponents.size(); ++i)
        for (std::size_t j = i + 1; j < m_vComponents.size(); ++j) {
            const double d = std::fabs(m_vComponents[i].dNominal - m_vComponents[j].dNominal);
            if (d > 0.0 && (dClosest == 0.0 || d < dClosest)) dClosest = d;
        }
    // A modulated tone's side bands are one modulation frequency from it.
    if (m_kind == eMODULATED && m_dModulation > 0.0) dClosest = m_dModulation;
    if (dClosest == 0.0) return 1;
    const double dWanted = kSeparationBins * s_dSAMPLE_RATE / dClosest;  // samples
    const std::size_t uiWindows = static_cast<std::size_t>(std::ceil(dWanted / static_cast<double>(in_uiCount)));
    return std::max<std::size_t>(1, std::min(uiWindows, kMaxWindows));
}

void ToneWindowAnalyzer::forgetHistory() {
    m_vHistory.clear();
    m_uiHistoryFirst = 0;
    m_uiJoinedCount = 0;
    m_uiJoinedNext = 0;
}

double ToneWindowAnalyzer::levelScore(double in_dLevelDbm0) const {
    return clamp01((in_dLevelDbm0 - (m_dMinLevelDbm0 - kLevelRampDb)) / kLevelRampDb);
}

double ToneWindowAnalyzer::frequencyScore(const Component& in_component) const {
    const double dOffset = std::fabs(in_component.dFrequency - in_component.dNominal);
    const double t = in_component.dTolerance;
    return clamp01((2.0 * t - dOffset) / t);
}

bool ToneWindowAnalyzer::analyse(const double* in_pSamples, std::size_t in_uiCount, double& out_dValue) {
    if (!m_bConfigured || in_pSamples == nullptr || in_uiCount < s_uiMIN_WINDOW) return false;
    // Tones closer than four bins of one window (440 + 480 Hz in 32 ms)
    // merge into one lobe, or pull each other's peak: they are measured
    // over this window and as many before it (of the same length) as make
    // them four bins apart.
    const std::size_t uiWindows = windowsNeeded(in_uiCount);
    // Dual and triple tones joined over windows are measured from the
    // windows' sums once there are enough of them.
    m_bJoinedSums = false;
    std::size_t uiJoinedCount = 0;
    if (uiWindows > 1 && m_kind != eMODULATED) {
        if (m_uiJoinedLength != in_uiCount || m_uiJoinedWindows != uiWindows) {
            forgetHistory();
            startJoinedSums(in_uiCount, uiWindows);
        }
        m_bJoinedSums = addJoinedWindow(in_pSamples, in_uiCount);
        if (m_bJoinedSums) {
            m_vHistory.clear();
            m_uiHistoryFirst = 0;
            uiJoinedCount = uiWindows * in_uiCount;
        }
    }
    if (uiWindows > 1 && !m_bJoinedSums) {
        const std::size_t uiKeep = uiWindows * in_uiCount;
        if ((m_vHistory.size() - m_uiHistoryFirst) % in_uiCount != 0) forgetHistory();
        // The windows dropped stay in front until the vector holds twice
        // what is kept: the kept ones move back once per so many windows.
        if (m_vHistory.size() + in_uiCount > 2 * uiKeep) {
            m_vHistory.erase(m_vHistory.begin(), m_vHistory.end() - static_cast<std::ptrdiff_t>(std::min(
                                                                        m_vHistory.size() - m_uiHistoryFirst,
                                                                        uiKeep - in_uiCount)));
            m_uiHistoryFirst = 0;
        }
        m_vHistory.insert(m_vHistory.end(), in_pSamples, in_pSamples + in_uiCount);
        m_uiHistoryFirst = std::max(m_uiHistoryFirst, m_vHistory.size() - std::min(m_vHistory.size(), uiKeep));
        in_pSamples = m_vHistory.data() + m_uiHistoryFirst;
        in_uiCount = m_vHistory.size() - m_uiHistoryFirst;
    }
    m_pShared = uiWindows > 1 ? nullptr : &sharedWindow(in_pSamples, in_uiCount);
    if (m_pShared == nullptr) {
        measureWindow(in_pSamples, in_uiCount, uiJoinedCount, out_dValue);
        return true;
    }
    // A window measured alone is measured once per configuration: another
    // analyzer of the same tone (the busy and reorder tones of a set) takes
    // what the first one found.
    if (m_pShared->recall(*this, out_dValue)) return true;
    measureWindow(in_pSamples, in_uiCount, uiJoinedCount, out_dValue);
    m_pShared->remember(*this, out_dValue);
    return true;
}

void ToneWindowAnalyzer::measureWindow(const double* in_pSamples, std::size_t in_uiCount, std::size_t in_uiJoinedCount,
                                       double& out_dValue) {
    out_dValue = 0.0;
    m_measures.dPurity = 0.0;
    m_measures.dModulationShare = 0.0;
    m_measures.dTotalLevelDbm0 = -200.0;
    m_measures.bTotalLevelPending = false;
    m_measures.bPeaksPending = false;
    for (Component& component : m_vComponents) {
        component.dFrequency = 0.0;
        component.dLevelDbm0 = -200.0;
        component.dFrequencyScore = 0.0;
        component.dLevelScore = 0.0;
    }
    const WindowLoopSet& loops = windowLoops();
    double dMean = 0.0;
    double dTotal = 0.0;
    if (m_bJoinedSums) {
        double dSum = 0.0;
        double dSquares = 0.0;
        for (std::size_t j = 0; j < m_uiJoinedWindows; ++j) {
            if (!m_vJoinedFinite[j]) return;
            dSum += m_vJoinedSum[j];
            dSquares += m_vJoinedSquares[j];
        }
        in_uiCount = in_uiJoinedCount;
        const double dCount = static_cast<double>(in_uiCount);
        dMean = dSum / dCount;
        dTotal = std::max(0.0, dSquares / dCount - dMean * dMean);
    } else if (m_pShared != nullptr) {
        if (!m_pShared->bMoments) return;
        dMean = m_pShared->dMean;
        dTotal = m_pShared->dTotal;
    } else if (!loops.moments(in_pSamples, in_uiCount, dMean, dTotal) || !std::isfinite(dTotal)) {
        return;
    }
    m_measures.dTotalPower = dTotal;
    m_measures.bTotalLevelPending = true;
    if (dTotal < kSilencePower) return;

    prepareWindow(in_uiCount);
    if (m_bJoinedSums) {
        m_pWindowed = nullptr;  // not needed: the peak search reads the sums
    } else if (m_pShared != nullptr) {
        if (!m_pShared->bWindowed) {
            m_pShared->vWindowed.resize(in_uiCount);
            loops.windowed(in_pSamples, m_vWindow.data(), in_uiCount, dMean, m_pShared->vWindowed.data());
            m_pShared->bWindowed = true;
        }
        m_pWindowed = m_pShared->vWindowed.data();
    } else {
        m_vWindowed.resize(in_uiCount);
        loops.windowed(in_pSamples, m_vWindow.data(), in_uiCount, dMean, m_vWindowed.data());
        m_pWindowed = m_vWindowed.data();
    }
    m_uiWindowed = in_uiCount;

    double dValue = 1.0;
    if (m_kind == eMODULATED) {
        Component& component = m_vComponents.front();
        double dShare = 0.0;
        double dModulation = 0.0;
        measureBand(component, dShare, dModulation);
        m_measures.dPurity = clamp01(dShare);
        m_measures.dModulationShare = dModulation;
        component.dLevelDbm0 = toDbm0(m_measures.dPurity * dTotal);
        component.dLevelScore = levelScore(component.dLevelDbm0);
        component.dFrequencyScore = frequencyScore(component);
        dValue = component.dLevelScore * component.dFrequencyScore *
                 clamp01((dModulation - kModulationLow) / (kModulationHigh - kModulationLow));
    } else {
        locatePeaks();
        // A component far too quiet makes the value 0 whatever the others
        // show: the rest of the measures wait until they are asked for.
        if (someLevelSurelyBelow()) {
            std::copy(m_aSearches, m_aSearches + m_vComponents.size(), m_measures.aPendingSearches);
            m_measures.dPendingWindowSum = m_dWindowSum;
            m_measures.bPeaksPending = true;
            return;
        }
        dValue = finishPeaks(m_aSearches, dTotal, m_dWindowSum);
    }
    dValue *= clamp01((m_measures.dPurity - kPurityLow) / (kPurityHigh - kPurityLow));
    out_dValue = std::isfinite(dValue) ? clamp01(dValue) : 0.0;
    return;
}

// ---------------------------------------------------------------- the functions

namespace {

// A numeric parameter given as a whole number or a decimal one.
bool getNumber(const ROConfiguration& in_config, const char* in_szName, double& out_d) {
    int i = 0;
    float f = 0.0f;
    if (in_config.getIntParameter(in_szName, i)) {
        out_d = i;
        return true;
    }
    if (in_config.getFloatParameter(in_szName, f)) {
        out_d = f;
        return true;
    }
    return false;
}

// The common part of the four adaptors: one argument "audio", the
// (frequency, deviation) parameters of the kind, then the optional limits.
template <ToneWindowAnalyzer::Kind K>
class ToneDetectorAdaptor : public SingleVariableFunctionImpl {
public:
    ToneDetectorAdaptor() : SingleVariableFunctionImpl(functionName(), "audio") {}
    ToneDetectorAdaptor(const ToneDetectorAdaptor&) = default;
    ToneDetectorAdaptor& operator=(const ToneDetectorAdaptor&) = default;

    static const char* functionName() {
        switch (K) {
        case ToneWindowAnalyzer::eSINGLE: return "SingleToneDetector";
        case ToneWindowAnalyzer::eDUAL: return "DualToneDetector";
        case ToneWindowAnalyzer::eTRIPLE: return "TripleToneDetector";
        default: return "FrequencyModulatedToneDetector";
        }
    }

    bool reset() override {
        m_analyzer.forgetHistory();
        return true;
    }

    void getParameterNames(std::vector<std::string>& io_vNames) override {
        switch (K) {
        case ToneWindowAnalyzer::eSINGLE:
            io_vNames.insert(io_vNames.end(), {"tone.frequency", "tone.deviation"});
            break;
        case ToneWindowAnalyzer::eMODULATED:
            io_vNames.insert(io_vNames.end(),
                             {"tone.frequency", "tone.deviation", "tone.carrierFrequency", "tone.carrierDeviation"});
            break;
        default:
            io_vNames.insert(io_vNames.end(), {"tone.frequencyA", "tone.deviationA", "tone.frequencyB", "tone.deviationB"});
            if (K == ToneWindowAnalyzer::eTRIPLE) io_vNames.insert(io_vNames.end(), {"tone.frequencyC", "tone.deviationC"});
            break;
        }
        io_vNames.push_back("tone.minLevel");
        if (K == ToneWindowAnalyzer::eDUAL || K == ToneWindowAnalyzer::eTRIPLE) io_vNames.push_back("tone.maxTwist");
    }

    bool configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>&) override {
        std::vector<std::string> vNames;
        getParameterNames(vNames);
        std::vector<double> vPairs;
        double dMinLevel = ToneWindowAnalyzer::s_dDEFAULT_MIN_LEVEL_DBM0;
        double dMaxTwist = ToneWindowAnalyzer::s_dDEFAULT_MAX_TWIST_DB;
        for (const std::string& strName : vNames) {
            double d = 0.0;
            const bool bGiven = getNumber(in_config, strName.c_str(), d);
            if (strName == "tone.minLevel") {
                if (bGiven) dMinLevel = d;
            } else if (strName == "tone.maxTwist") {
                if (bGiven) dMaxTwist = d;
            } else if (bGiven) {
                vPairs.push_back(d);
            } else {
                return false;  // every frequency and deviation is required
            }
        }
        return m_analyzer.configure(K, vPairs, dMinLevel, dMaxTwist);
    }

    bool calculate(const ArgumentValueMap& in_mapArguments, LimitedObjPtr<DoubleVector> out_pResult) override {
        ArgumentValueMap::const_iterator it = in_mapArguments.find(getArgumentName());
        if (it == in_mapArguments.end() || it->second.isNull() || out_pResult.isNull()) return false;
        double dValue = 0.0;
        if (!m_analyzer.analyse(it->second->data(), it->second->size(), dValue)) return false;
        out_pResult->push_back(dValue);
        return true;
    }

    const ToneWindowAnalyzer& getAnalyzer() const { return m_analyzer; }

private:
    ToneWindowAnalyzer m_analyzer;
};

template <ToneWindowAnalyzer::Kind K>
bool registerToneDetector() {
    return Registry::getInstance().registerFunction(
        ToneDetectorAdaptor<K>::functionName(),
        new Registry::ExpressionAllocatorT<UserFunctionImpl<ToneDetectorAdaptor<K> > >);
}

} // namespace

// Registered when the library is loaded.
bool s_bRegisterSingleToneDetector = registerToneDetector<ToneWindowAnalyzer::eSINGLE>();
bool s_bRegisterDualToneDetector = registerToneDetector<ToneWindowAnalyzer::eDUAL>();
bool s_bRegisterTripleToneDetector = registerToneDetector<ToneWindowAnalyzer::eTRIPLE>();
bool s_bRegisterFrequencyModulatedToneDetector = registerToneDetector<ToneWindowAnalyzer::eMODULATED>();

bool isToneDetectorFunctionName(const char* in_szName) {
    if (in_szName == nullptr) return false;
    const std::string strName(in_szName);
    return strName == "SingleToneDetector" || strName == "DualToneDetector" || strName == "TripleToneDetector" ||
           strName == "FrequencyModulatedToneDetector" || strName == "DtmfDetector";
}

} // namespace Xpr
} // namespace Math
} // namespace Telvaro
