// The forward real transform with precomputed reordering and twiddle
// tables (see MathFourierPlan.h).  The tables come from the same recurrences
// as discreteRealFastFourierTransform, and every butterfly keeps that
// routine's operations and their order, so the results are identical.
#include <telvaro/MathFourierPlan.h>
#include <telvaro/MathFourierTransform.h>

#include <cmath>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace Telvaro {
namespace Math {

namespace {
// The constants of the routines in MathFourierTransform.h.
const double cTWO_PI_15_DIGITS = 6.28318530717959;
const double cPI = 3.141592653589793;
} // namespace

bool RealFourierPlan::isPlannable(unsigned long in_uiSize) {
    return in_uiSize >= 2 && in_uiSize <= cLARGEST_SIZE && isPowerOfTwo(in_uiSize);
}

RealFourierPlan::RealFourierPlan(unsigned long in_uiSize) : m_uiSize(in_uiSize), m_bAvx(hasAvx()) {
    if (!isPlannable(in_uiSize))
        throw std::invalid_argument("RealFourierPlan: size " + std::to_string(in_uiSize) +
                                    " is not a power of two from 2 to 2^30");
    const unsigned long nn = in_uiSize >> 1;  // complex values
    const unsigned long n = nn << 1;          // their doubles

    // Reordering: the carry walk of the complex routine, on 1-based value
    // positions, recorded as a permutation of pairs.
    m_vReversed.assign(nn, 0);
    unsigned long j = 1;
    for (unsigned long i = 1; i < n; i += 2) {
        m_vReversed[(i - 1) / 2] = static_cast<unsigned>((j - 1) / 2);
        if (j > i) m_vSwaps.emplace_back(static_cast<unsigned>((i - 1) / 2), static_cast<unsigned>((j - 1) / 2));
        unsigned long m = nn;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }

    // Butterfly stages: mmax = 2L values for half-length L pairs; the
    // twiddle recurrence exactly as the complex routine runs it (sign 1).
    m_vStageTwiddles.reserve(nn);
    for (unsigned long mmax = 2; n > mmax; mmax <<= 1) {
        const double theta = (cTWO_PI_15_DIGITS / static_cast<double>(mmax)) * 1.0;
        double wtemp = std::sin(theta / 2);
        const double wpr = (wtemp * -2.0) * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1;
        double wi = 0;
        for (unsigned long m = 1; m < mmax; m += 2) {
            m_vStageTwiddles.push_back({{wr, wr}, {-wi, wi}});
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }

    // Split of the real spectrum, forward direction.
    const double theta = cPI / static_cast<double>(n >> 1);
    double wtemp = std::sin(theta / 2);
    const double wpr = (wtemp * -2.0) * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1 + wpr;
    double wi = wpi;
    for (unsigned long i = 2; i <= (n >> 2); ++i) {
        m_vSplitTwiddles.push_back({{wr, wr}, {-wi, wi}});
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
}

namespace {

// One complex value (real, imaginary) as the butterflies see it, with the
// few operations they need: an SSE2 register where there is one.
#if defined(__SSE2__)
typedef __m128d Pair;
inline Pair loadPair(const double* p) { return _mm_loadu_pd(p); }
inline Pair loadAligned(const double* p) { return _mm_load_pd(p); }
inline void storePair(double* p, Pair v) { _mm_storeu_pd(p, v); }
inline Pair mulPair(Pair a, Pair b) { return _mm_mul_pd(a, b); }
// lo, hi = lo + w*hi, lo - w*hi with w*hi = (wr*ur - wi*ui, wr*ui + wi*ur);
// vWr = (wr, wr), vWi = (-wi, wi), and wr*ur + (-wi)*ui equals wr*ur - wi*ui
// exactly.
inline void butterfly(Pair& lo, Pair& hi, Pair vWr, Pair vWi) {
    const Pair t = _mm_add_pd(_mm_mul_pd(vWr, hi), _mm_mul_pd(vWi, _mm_shuffle_pd(hi, hi, 1)));
    hi = _mm_sub_pd(lo, t);
    lo = _mm_add_pd(lo, t);
}
#else
struct Pair {
    double r, i;
};
inline Pair loadPair(const double* p) { return {p[0], p[1]}; }
inline Pair loadAligned(const double* p) { return {p[0], p[1]}; }
inline void storePair(double* p, Pair v) {
    p[0] = v.r;
    p[1] = v.i;
}
inline Pair mulPair(Pair a, Pair b) { return {a.r * b.r, a.i * b.i}; }
inline void butterfly(Pair& lo, Pair& hi, Pair vWr, Pair vWi) {
    const double wr = vWr.r, wi = vWi.i;
    const double tr = wr * hi.r - wi * hi.i;
    const double ti = wr * hi.i + wi * hi.r;
    hi = {lo.r - tr, lo.i - ti};
    lo = {lo.r + tr, lo.i + ti};
}
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TELVARO_FOURIER_AVX 1
// Two butterflies side by side: lanes (0, 1) and (2, 3) each compute what
// butterfly() computes on one complex value, with the same operations.
// Twiddles of pairs k and k+1 (VectorTwiddle: wr[2], wi[2], 4 doubles).
__attribute__((target("avx"))) inline __m256d twiddles(const double* in_pK, const double* in_pK1) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(in_pK)), _mm_load_pd(in_pK1), 1);
}
// The same from storage of any alignment.
__attribute__((target("avx"))) inline __m256d loadTwo(const double* in_pK, const double* in_pK1) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in_pK)), _mm_loadu_pd(in_pK1), 1);
}
__attribute__((target("avx"))) inline void butterfly2(__m256d& lo, __m256d& hi, __m256d vWr, __m256d vWi) {
    const __m256d t = _mm256_add_pd(_mm256_mul_pd(vWr, hi), _mm256_mul_pd(vWi, _mm256_permute_pd(hi, 5)));
    hi = _mm256_sub_pd(lo, t);
    lo = _mm256_add_pd(lo, t);
}
// The stage pair of butterflies(), L even; tL and t2L as there, as doubles.
__attribute__((target("avx"))) void stagePairAvx(double* io_pData, std::size_t in_uiPairs, std::size_t L,
                                                 const double* tL, const double* t2L) {
    for (std::size_t b = 0; b < in_uiPairs; b += 4 * L) {
        double* const d0 = io_pData + 2 * b;
        double* const d1 = d0 + 2 * L;
        double* const d2 = d1 + 2 * L;
        double* const d3 = d2 + 2 * L;
        for (std::size_t m = 0; m < L; m += 2) {
            __m256d x0 = _mm256_loadu_pd(d0 + 2 * m), x1 = _mm256_loadu_pd(d1 + 2 * m);
            __m256d x2 = _mm256_loadu_pd(d2 + 2 * m), x3 = _mm256_loadu_pd(d3 + 2 * m);
            const double* const w = tL + 4 * m;
            const __m256d wr = twiddles(w, w + 4), wi = twiddles(w + 2, w + 6);
            butterfly2(x0, x1, wr, wi);
            butterfly2(x2, x3, wr, wi);
            const double* const w2 = t2L + 4 * m;
            butterfly2(x0, x2, twiddles(w2, w2 + 4), twiddles(w2 + 2, w2 + 6));
            const double* const w3 = t2L + 4 * (m + L);
            butterfly2(x1, x3, twiddles(w3, w3 + 4), twiddles(w3 + 2, w3 + 6));
            _mm256_storeu_pd(d0 + 2 * m, x0);
            _mm256_storeu_pd(d1 + 2 * m, x1);
            _mm256_storeu_pd(d2 + 2 * m, x2);
            _mm256_storeu_pd(d3 + 2 * m, x3);
        }
    }
}
// The single last stage of butterflies(), L even.
__attribute__((target("avx"))) void stageAvx(double* io_pData, std::size_t in_uiPairs, std::size_t L,
                                             const double* tL) {
    for (std::size_t b = 0; b < in_uiPairs; b += 2 * L) {
        double* const d0 = io_pData + 2 * b;
        double* const d1 = d0 + 2 * L;
        for (std::size_t m = 0; m < L; m += 2) {
            __m256d x0 = _mm256_loadu_pd(d0 + 2 * m), x1 = _mm256_loadu_pd(d1 + 2 * m);
            const double* const w = tL + 4 * m;
            butterfly2(x0, x1, twiddles(w, w + 4), twiddles(w + 2, w + 6));
            _mm256_storeu_pd(d0 + 2 * m, x0);
            _mm256_storeu_pd(d1 + 2 * m, x1);
        }
    }
}
// Weighted samples of pairs j and k in the lanes of one register.
__attribute__((target("avx"))) inline __m256d weightedPairs(const double* in_pSamples, const double* in_pWeights,
                                                            unsigned j, unsigned k) {
    const std::size_t uiJ = 2 * static_cast<std::size_t>(j), uiK = 2 * static_cast<std::size_t>(k);
    return _mm256_mul_pd(loadTwo(in_pSamples + uiJ, in_pSamples + uiK),
                         loadTwo(in_pWeights + uiJ, in_pWeights + uiK));
}
// The first two stages of forwardWindowed() on the groups of four pairs
// from in_uiFirst on: pairs b and b+2 in the lanes of one register, b+1
// and b+3 in another, then (b, b+1) and (b+2, b+3) for the second stage.
__attribute__((target("avx"))) void firstStagesAvx(const double* in_pSamples, const double* in_pWeights,
                                                   const unsigned* in_pReversed, std::size_t in_uiPairs,
                                                   const double* in_pTwiddles, double* out_pData) {
    const __m256d w1r = twiddles(in_pTwiddles, in_pTwiddles), w1i = twiddles(in_pTwiddles + 2, in_pTwiddles + 2);
    const __m256d w2r = twiddles(in_pTwiddles + 4, in_pTwiddles + 8);
    const __m256d w2i = twiddles(in_pTwiddles + 6, in_pTwiddles + 10);
    for (std::size_t b = 0; b < in_uiPairs; b += 4) {
        __m256d x02 = weightedPairs(in_pSamples, in_pWeights, in_pReversed[b], in_pReversed[b + 2]);
        __m256d x13 = weightedPairs(in_pSamples, in_pWeights, in_pReversed[b + 1], in_pReversed[b + 3]);
        butterfly2(x02, x13, w1r, w1i);
        __m256d x01 = _mm256_permute2f128_pd(x02, x13, 0x20), x23 = _mm256_permute2f128_pd(x02, x13, 0x31);
        butterfly2(x01, x23, w2r, w2i);
        double* const d = out_pData + 2 * b;
        _mm256_storeu_pd(d, x01);
        _mm256_storeu_pd(d + 4, x23);
    }
}
// splitReal() for i and i+1 together, i from 2 while i+1 <= n/4; returns
// the first i left for the two-lane loop.  Pairs i-1, i at pA = d+2i-2 are
// contiguous, and so are their partners, in the other order, at d+n-2i.
__attribute__((target("avx"))) unsigned long splitRealAvx(double* d, unsigned long n, const double* in_pTwiddles) {
    const __m256d vHalf = _mm256_set1_pd(0.5);
    const __m256d vHalfMinusHalf = _mm256_set_pd(-0.5, 0.5, -0.5, 0.5);
    const __m256d vNegHigh = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d vNegLow = _mm256_set_pd(0.0, -0.0, 0.0, -0.0);
    unsigned long i = 2;
    for (; i + 1 <= (n >> 2); i += 2) {
        const double* const w = in_pTwiddles + 4 * (i - 2);
        double* const pA = d + 2 * i - 2;
        double* const pB = d + n - 2 * i;
        const __m256d a = _mm256_loadu_pd(pA);
        const __m256d bRaw = _mm256_loadu_pd(pB);
        const __m256d bNeg = _mm256_xor_pd(_mm256_permute2f128_pd(bRaw, bRaw, 1), vNegHigh);
        const __m256d h1 = _mm256_mul_pd(vHalf, _mm256_add_pd(a, bNeg));
        const __m256d diff = _mm256_sub_pd(a, bNeg);
        const __m256d h2 = _mm256_mul_pd(vHalfMinusHalf, _mm256_permute_pd(diff, 5));
        const __m256d p = _mm256_mul_pd(twiddles(w, w + 4), h2);
        const __m256d q = _mm256_mul_pd(twiddles(w + 2, w + 6), _mm256_permute_pd(h2, 5));
        _mm256_storeu_pd(pA, _mm256_add_pd(_mm256_add_pd(h1, p), q));
        const __m256d h1Conj = _mm256_xor_pd(h1, vNegHigh);
        const __m256d pFlip = _mm256_xor_pd(p, vNegLow);
        const __m256d b = _mm256_add_pd(_mm256_add_pd(h1Conj, pFlip), _mm256_xor_pd(q, vNegLow));
        _mm256_storeu_pd(pB, _mm256_permute2f128_pd(b, b, 1));
    }
    return i;
}
#endif

} // namespace

bool RealFourierPlan::hasAvx() {
#if defined(TELVARO_FOURIER_AVX)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

void RealFourierPlan::forward(double* io_pData) const {
    for (const std::pair<unsigned, unsigned>& s : m_vSwaps) {
        double* const a = io_pData + 2 * static_cast<std::size_t>(s.first);
        double* const b = io_pData + 2 * static_cast<std::size_t>(s.second);
        const double r = a[0], i = a[1];
        a[0] = b[0];
        a[1] = b[1];
        b[0] = r;
        b[1] = i;
    }
    butterflies(io_pData, 1);
    splitReal(io_pData);
}

void RealFourierPlan::forwardWindowed(const double* in_pSamples, const double* in_pWeights, double* out_pData) const {
    const std::size_t nn = m_vReversed.size();
    const unsigned* const r = m_vReversed.data();
    // The reordering is its own inverse: place i receives pair r[i].
    auto weighted = [&](std::size_t i) {
        const std::size_t j = 2 * static_cast<std::size_t>(r[i]);
        return mulPair(loadPair(in_pSamples + j), loadPair(in_pWeights + j));
    };
    std::size_t uiFirst = 1;
    if (nn >= 4) {
        // Stages of half-length 1 and 2 on each group of four pairs.
        const VectorTwiddle* const t = m_vStageTwiddles.data();
#if defined(TELVARO_FOURIER_AVX)
        if (m_bAvx) {
            firstStagesAvx(in_pSamples, in_pWeights, r, nn, reinterpret_cast<const double*>(t), out_pData);
            butterflies(out_pData, 4);
            splitReal(out_pData);
            return;
        }
#endif
        const Pair w1r = loadAligned(t[0].wr), w1i = loadAligned(t[0].wi);
        const Pair w20r = loadAligned(t[1].wr), w20i = loadAligned(t[1].wi);
        const Pair w21r = loadAligned(t[2].wr), w21i = loadAligned(t[2].wi);
        for (std::size_t b = 0; b < nn; b += 4) {
            Pair x0 = weighted(b), x1 = weighted(b + 1), x2 = weighted(b + 2), x3 = weighted(b + 3);
            butterfly(x0, x1, w1r, w1i);
            butterfly(x2, x3, w1r, w1i);
            butterfly(x0, x2, w20r, w20i);
            butterfly(x1, x3, w21r, w21i);
            double* const d = out_pData + 2 * b;
            storePair(d, x0);
            storePair(d + 2, x1);
            storePair(d + 4, x2);
            storePair(d + 6, x3);
        }
        uiFirst = 4;
    } else {
        for (std::size_t i = 0; i < nn; ++i) storePair(out_pData + 2 * i, weighted(i));
    }
    butterflies(out_pData, uiFirst);
    splitReal(out_pData);
}

// Stages two at a time where two remain (half-lengths L and 2L on the
// four pairs m, m+L, m+2L, m+3L of each block of 4L), the same butterflies
// in the same order for each value as one stage after the other.  The
// butterflies of one stage are independent, so walking them in another
// order changes no result.
void RealFourierPlan::butterflies(double* io_pData, std::size_t in_uiFirst) const {
    static_assert(sizeof(VectorTwiddle) == 4 * sizeof(double), "a twiddle is four doubles");
    const std::size_t nn = m_vReversed.size();
    std::size_t L = in_uiFirst;
    for (; 2 * L < nn; L <<= 2) {
        const VectorTwiddle* const tL = m_vStageTwiddles.data() + (L - 1);
        const VectorTwiddle* const t2L = m_vStageTwiddles.data() + (2 * L - 1);
#if defined(TELVARO_FOURIER_AVX)
        if (m_bAvx && L % 2 == 0) {
            stagePairAvx(io_pData, nn, L, reinterpret_cast<const double*>(tL), reinterpret_cast<const double*>(t2L));
            continue;
        }
#endif
        for (std::size_t b = 0; b < nn; b += 4 * L) {
            double* const d0 = io_pData + 2 * b;
            double* const d1 = d0 + 2 * L;
            double* const d2 = d1 + 2 * L;
            double* const d3 = d2 + 2 * L;
            for (std::size_t m = 0; m < L; ++m) {
                Pair x0 = loadPair(d0 + 2 * m), x1 = loadPair(d1 + 2 * m);
                Pair x2 = loadPair(d2 + 2 * m), x3 = loadPair(d3 + 2 * m);
                const Pair wr = loadAligned(tL[m].wr), wi = loadAligned(tL[m].wi);
                butterfly(x0, x1, wr, wi);
                butterfly(x2, x3, wr, wi);
                butterfly(x0, x2, loadAligned(t2L[m].wr), loadAligned(t2L[m].wi));
                butterfly(x1, x3, loadAligned(t2L[m + L].wr), loadAligned(t2L[m + L].wi));
                storePair(d0 + 2 * m, x0);
                storePair(d1 + 2 * m, x1);
                storePair(d2 + 2 * m, x2);
                storePair(d3 + 2 * m, x3);
            }
        }
    }
    if (L < nn) {
        // One stage left.
        const VectorTwiddle* const tL = m_vStageTwiddles.data() + (L - 1);
#if defined(TELVARO_FOURIER_AVX)
        if (m_bAvx && L % 2 == 0) {
            stageAvx(io_pData, nn, L, reinterpret_cast<const double*>(tL));
            return;
        }
#endif
        for (std::size_t b = 0; b < nn; b += 2 * L) {
            double* const d0 = io_pData + 2 * b;
            double* const d1 = d0 + 2 * L;
            for (std::size_t m = 0; m < L; ++m) {
                Pair x0 = loadPair(d0 + 2 * m), x1 = loadPair(d1 + 2 * m);
                butterfly(x0, x1, loadAligned(tL[m].wr), loadAligned(tL[m].wi));
                storePair(d0 + 2 * m, x0);
                storePair(d1 + 2 * m, x1);
            }
        }
    }
}

// The split of the complex transform of the even and odd values into the
// spectrum of the real sequence (c1 = 0.5, c2 = -0.5), for the pairs i-1
// and n/2-i+1 together:
//   h1r = c1 (d[i1] + d[i3])   h1i = c1 (d[i2] - d[i4])
//   h2r = -c2 (d[i2] + d[i4])  h2i = c2 (d[i1] - d[i3])
//   d[i1] = h1r + wr h2r - wi h2i     d[i2] = h1i + wr h2i + wi h2r
//   d[i3] = h1r - wr h2r + wi h2i     d[i4] = -h1i + wr h2i + wi h2r
void RealFourierPlan::splitReal(double* io_pData) const {
    double* const d = io_pData;
    const unsigned long n = m_uiSize;
#if defined(__SSE2__)
    // Two lanes: (i1, i2) and (i3, i4).  Sign flips and the multiplications
    // by 0.5 are exact, and x + (-y) is x - y, so each lane computes what
    // the formulas above compute.
    const __m128d vHalf = _mm_set1_pd(0.5);
    const __m128d vHalfMinusHalf = _mm_set_pd(-0.5, 0.5);
    const __m128d vNegHigh = _mm_set_pd(-0.0, 0.0);
    const __m128d vNegLow = _mm_set_pd(0.0, -0.0);
    unsigned long i = 2;
#if defined(TELVARO_FOURIER_AVX)
    if (m_bAvx) i = splitRealAvx(d, n, reinterpret_cast<const double*>(m_vSplitTwiddles.data()));
#endif
    for (; i <= (n >> 2); ++i) {
        const VectorTwiddle& w = m_vSplitTwiddles[i - 2];
        double* const pA = d + 2 * i - 2;
        double* const pB = d + n - 2 * i + 2;
        const __m128d a = _mm_loadu_pd(pA);
        const __m128d bNeg = _mm_xor_pd(_mm_loadu_pd(pB), vNegHigh);    // (d[i3], -d[i4])
        const __m128d h1 = _mm_mul_pd(vHalf, _mm_add_pd(a, bNeg));       // (h1r, h1i)
        const __m128d diff = _mm_sub_pd(a, bNeg);                         // (d[i1]-d[i3], d[i2]+d[i4])
        const __m128d h2 = _mm_mul_pd(vHalfMinusHalf, _mm_shuffle_pd(diff, diff, 1));  // (h2r, h2i)
        const __m128d p = _mm_mul_pd(_mm_load_pd(w.wr), h2);             // (wr h2r, wr h2i)
        const __m128d q = _mm_mul_pd(_mm_load_pd(w.wi), _mm_shuffle_pd(h2, h2, 1));  // (-wi h2i, wi h2r)
        _mm_storeu_pd(pA, _mm_add_pd(_mm_add_pd(h1, p), q));
        const __m128d h1Conj = _mm_xor_pd(h1, vNegHigh);                  // (h1r, -h1i)
        const __m128d pFlip = _mm_xor_pd(p, vNegLow);                     // (-wr h2r, wr h2i)
        _mm_storeu_pd(pB, _mm_add_pd(_mm_add_pd(h1Conj, pFlip), _mm_xor_pd(q, vNegLow)));
    }
#else
    const double c1 = 0.5, c2 = -0.5;
    for (unsigned long i = 2; i <= (n >> 2); ++i) {
        const double wr = m_vSplitTwiddles[i - 2].wr[0], wi = m_vSplitTwiddles[i - 2].wi[1];
        const unsigned long i1 = 2 * i - 2, i2 = 2 * i - 1, i3 = n - 2 * i + 2, i4 = n - 2 * i + 3;
        const double h1r = c1 * (d[i1] + d[i3]);
        const double h1i = c1 * (d[i2] - d[i4]);
        const double h2r = -c2 * (d[i2] + d[i4]);
        const double h2i = c2 * (d[i1] - d[i3]);
        d[i1] = h1r + wr * h2r - wi * h2i;
        d[i2] = h1i + wr * h2i + wi * h2r;
        d[i3] = h1r - wr * h2r + wi * h2i;
        d[i4] = -h1i + wr * h2i + wi * h2r;
    }
#endif
    const double a = d[0];
    const double b = d[1];
    d[0] = a + b;
    d[1] = a - b;
}

double RealFourierPlan::powersInPlace(double* io_pData, unsigned long in_uiSize) {
    double* const d = io_pData;
    const unsigned long uiHalf = in_uiSize / 2;
    if (uiHalf == 0) return 0.0;
    d[0] = d[0] * d[0];
    if (uiHalf == 1) return d[0];
    d[1] = d[2] * d[2] + d[3] * d[3];
    double dEven = d[0], dOdd = d[1];
    unsigned long k = 2;
#if defined(__SSE2__)
    // Two bins at a time; the results land below what is still to be read
    // (bins k and k+1 come from 2k .. 2k+3).
    __m128d vSum = _mm_set_pd(dOdd, dEven);
    for (; k + 1 < uiHalf; k += 2) {
        const __m128d a = _mm_loadu_pd(d + 2 * k);
        const __m128d b = _mm_loadu_pd(d + 2 * k + 2);
        const __m128d a2 = _mm_mul_pd(a, a), b2 = _mm_mul_pd(b, b);
        const __m128d p = _mm_add_pd(_mm_unpacklo_pd(a2, b2), _mm_unpackhi_pd(a2, b2));
        _mm_storeu_pd(d + k, p);
        vSum = _mm_add_pd(vSum, p);
    }
    double aSum[2];
    _mm_storeu_pd(aSum, vSum);
    dEven = aSum[0];
    dOdd = aSum[1];
#endif
    for (; k < uiHalf; ++k) {
        const double re = d[2 * k];
        const double im = d[2 * k + 1];
        d[k] = re * re + im * im;
        if (k % 2 == 0)
            dEven += d[k];
        else
            dOdd += d[k];
    }
    return dEven + dOdd;
}

} // namespace Math
} // namespace Telvaro
