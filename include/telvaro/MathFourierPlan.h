// RealFourierPlan: the forward real transform of one power-of-two size with
// everything that does not depend on the data worked out once.
//
// discreteRealFastFourierTransform (MathFourierTransform.h) recomputes its
// twiddle factors with sines and a recurrence, and walks the bit reversal
// with a carry loop, for every frame.  A plan keeps the bit-reversal
// permutation and, for every butterfly stage and for the real-spectrum
// split, the twiddle factors produced by that very recurrence; its
// butterflies then do the same multiplications and additions on the same
// operands in the same order, so forward() gives the routine's results bit
// for bit (tests compare the two exactly), only faster.
//
// forwardWindowed() fuses the weighting of a frame by an analysis window
// and the bit-reversal reordering with the first two butterfly stages: the
// weighted frame is read in bit-reversed order and written out once
// transformed, with the very operations of weighting the frame first and
// then running the routine on it.
//
// Where the processor has AVX, the butterflies of stages of two pairs or
// more run two at a time, each lane with the very operations of one
// butterfly (no fused multiply-add), so the results stay the same.
//
// A plan is immutable once built and may be shared between threads; the
// data it works on belong to the caller.  Sizes below 2, above 2^30 or not
// a power of two are refused by the constructor (std::invalid_argument).
#ifndef TELVARO_MATHFOURIERPLAN_H
#define TELVARO_MATHFOURIERPLAN_H

#include <cstddef>
#include <utility>
#include <vector>

namespace Telvaro {
namespace Math {

class RealFourierPlan {
public:
    static const unsigned long cLARGEST_SIZE = 1ul << 30;
    // True for the sizes the constructor takes.
    static bool isPlannable(unsigned long in_uiSize);

    explicit RealFourierPlan(unsigned long in_uiSize);

    unsigned long size() const { return m_uiSize; }

    // Same result as discreteRealFastFourierTransform(io_pData, size(), 1.0).
    void forward(double* io_pData) const;

    // out_pData = the forward transform of in_pSamples[i] * in_pWeights[i];
    // the three arrays hold size() values and out_pData overlaps neither
    // input.
    void forwardWindowed(const double* in_pSamples, const double* in_pWeights, double* out_pData) const;

    // Turns the packed forward transform of in_uiSize values into the powers
    // of bins 0 .. in_uiSize/2 - 1 (bin 0 squared, re*re + im*im for the
    // others) in the first in_uiSize/2 places; bin in_uiSize/2 is dropped.
    // Returns the sum of those powers (even and odd bins added up apart,
    // then together).
    static double powersInPlace(double* io_pData, unsigned long in_uiSize);

private:
    // A butterfly's twiddle as two vector operands: (wr, wr) and (-wi, wi).
    struct alignas(16) VectorTwiddle {
        double wr[2];
        double wi[2];
    };

    static bool hasAvx();
    // Butterfly stages from half-length in_uiFirst pairs to the last.
    void butterflies(double* io_pData, std::size_t in_uiFirst) const;
    void splitReal(double* io_pData) const;

    unsigned long m_uiSize;
    // The processor runs AVX instructions.
    bool m_bAvx;
    // Pair i goes to pair m_vReversed[i] (n/2 entries).
    std::vector<unsigned> m_vReversed;
    // Pairs exchanged by the in-place reordering (i < j).
    std::vector<std::pair<unsigned, unsigned> > m_vSwaps;
    // Stage of half-length L (in pairs) uses entries L-1 .. 2L-2 (one
    // entry of the first stage, n/2 - 1 in all).
    std::vector<VectorTwiddle> m_vStageTwiddles;
    // Split of the real spectrum: entry i-2 for i from 2 to n/4.
    std::vector<VectorTwiddle> m_vSplitTwiddles;
};

} // namespace Math
} // namespace Telvaro

#endif
