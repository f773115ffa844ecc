// Implementations of the signal features of the mathematics library.
//
// Shared rules: compute appends to out_vOutput (never cleared) and returns
// true; a failed precondition is reported through the system assertion and
// compute returns false, appending nothing unless said otherwise.
// Parameters are read under "<lower-case type name>.<parameter>" (for
// example "slidingwindow.WindowSize"); a whole number is valid when at
// least 1.  Missing and invalid parameters are logged at ERROR as
// "Could not find parameter <key> in configuration" and
// "Invalid value in parameter <key>".
#ifndef TELVARO_MATHSIGNALFEATUREIMPL_H
#define TELVARO_MATHSIGNALFEATUREIMPL_H

#include <telvaro/Assertion.h>
#include <telvaro/MathSignalFeature.h>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace Telvaro {
namespace Math {

// ---------------------------------------------------------------------------
// Features without memory and without parameters.

// Appends its input unchanged (kinds identity and amplitude).
class IdentityFeature : public SignalFeature {
public:
    ~IdentityFeature() override {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The sum of the elements (0.0 for an empty frame).
class SumFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The squared Euclidean norm; an empty frame fails.
class SumSquaredAmplitudeFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The first largest element; -DBL_MAX for an empty frame.
class MaxFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Index of the first largest element; an empty frame fails silently.
class IndexOfMaxFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The first largest element, then its index; an empty frame fails silently.
class MaxAndIndexFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The first smallest element; DBL_MAX for an empty frame.
class MinFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Index of the first smallest element; an empty frame fails silently.
class IndexOfMinFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The first smallest element, then its index; an empty frame fails silently.
class MinAndIndexFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The smallest element, then the largest; fails when none is designated
// (empty frame, or only NaN / infinite values on that side).
class MinMaxFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// The arithmetic mean; an empty frame fails.
class MeanFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// -sum of x ln x, an element below 1e-6 contributing the constant
// 1e-6 ln 1e-6.
class EntropyFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Per element: ln x, or ln 1e-6 for x <= 1e-6 and NaN.
class LogFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Per element: the value with its sign bit cleared.
class AbsFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Per element: 1/x, or DBL_MAX for a zero of either sign.
class InverseFeature : public SignalFeature {
public:
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// ---------------------------------------------------------------------------
// Features with parameters, without memory.

// Trapezoidal energy: sum over pairs (x[i]^2 + x[i+1]^2) / (2 rate).
// The rate comes from the constructor or "signalfeature.SampleRate"; a rate
// of 0 (not set) fails every frame.
class SignalEnergyFeature : public virtual SignalFeatureWithParameters {
public:
    SignalEnergyFeature() : m_uiSampleFreq(0) {}
    explicit SignalEnergyFeature(unsigned long in_uiSampleFreq) : m_uiSampleFreq(in_uiSampleFreq) {}
    ~SignalEnergyFeature() override {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;

    unsigned long getSampleFreq() const { return m_uiSampleFreq; }

protected:
    unsigned long m_uiSampleFreq;
};

// Rectangular energy: squared norm / rate.
class SignalFalseEnergyFeature : public SignalEnergyFeature {
public:
    SignalFalseEnergyFeature() {}
    explicit SignalFalseEnergyFeature(unsigned long in_uiSampleFreq) : SignalEnergyFeature(in_uiSampleFreq) {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Copies the elements start .. end (inclusive) of its input.  Parameters
// "range.startIndex" and "range.length".
class RangeFeature : public virtual SignalFeature, public virtual SignalFeatureWithParameters {
public:
    // Both indexes invalid: configure before computing.
    RangeFeature();
    // in_uiLength elements from in_uiStart (0 elements is allowed).
    RangeFeature(unsigned long in_uiStart, unsigned long in_uiLength);
    ~RangeFeature() override {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    // Neither key: true, indexes kept.  A start without a length: false,
    // the new start kept.
    bool configure(const ROConfiguration& in_config) override;
    // One whole-number parameter (at least 1) under in_strName.
    bool extractConfigParam(const ROConfiguration& in_config, std::string& in_strName, unsigned int& out_uiValue);

    const Fallible<unsigned long>& getStartIndex() const { return m_uiStartIndex; }
    const Fallible<unsigned long>& getEndIndex() const { return m_uiEndIndex; }

protected:
    Fallible<unsigned long> m_uiStartIndex;
    // start + length - 1, so start - 1 (modulo 2^64) for an empty range.
    Fallible<unsigned long> m_uiEndIndex;
};

// ---------------------------------------------------------------------------
// Features with memory (reset() forgets it; clone() carries it).

// Smallest and largest element seen since the reset.
class TemporalMinMaxFeature : public SignalFeatureWithMemory {
public:
    TemporalMinMaxFeature() { reset(); }
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

protected:
    double m_dMin;
    double m_dMax;
};

// Running mean of one-value frames since the reset.
class TemporalMeanFeature : public SignalFeatureWithMemory {
public:
    TemporalMeanFeature() { reset(); }
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

protected:
    unsigned long m_uiNbValues;
    double m_dSum;
};

// Element-wise difference to the previous frame (zeros for the first).
class DeltaFeature : public virtual SignalFeatureWithMemory {
public:
    DeltaFeature() {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

protected:
    DoubleVector m_vLastInput;
};

// Number of frames computed since the reset (1 for the first).
class CounterFeature : public SignalFeatureWithMemory {
public:
    CounterFeature() : m_uiCount(0) {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

protected:
    unsigned long m_uiCount;
};

// The last W frames, oldest first (fewer until W frames were seen).  The
// first frame after a reset fixes the frame size.  Parameter
// "slidingwindow.WindowSize".  A window holds at most
// cMAX_WINDOW_VALUES values: a larger W times frame size fails the frame.
class SlidingWindowFeature : public virtual SignalFeatureWithMemory, public virtual SignalFeatureWithParameters {
public:
    static const unsigned long cMAX_WINDOW_VALUES = 1UL << 24;

    SlidingWindowFeature() : m_uiWindowSize(0), m_uiInputSize(0) {}
    explicit SlidingWindowFeature(unsigned long in_uiWindowSize) : m_uiWindowSize(in_uiWindowSize), m_uiInputSize(0) {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    bool reset() override;

    unsigned long getWindowSize() const { return m_uiWindowSize; }
    unsigned long getInputSize() const { return m_uiInputSize; }

protected:
    // The window step shared with the tapped delay.
    bool computeWindow(const DoubleVector& in_vInput, DoubleVector& out_vOutput);

    unsigned long m_uiWindowSize;
    unsigned long m_uiInputSize;
    std::deque<double> m_dequeWindow;
};

// The sliding window padded in front with copies of a padding frame to
// exactly W frames, optionally followed by the number of real frames.
// Parameters "tappeddelay.TapeSize", "tappeddelay.PaddingValues" (vector
// text form) and "tappeddelay.IncludeUsedTapeSizeInOutput".
class TappedDelayFeature : public SlidingWindowFeature {
public:
    TappedDelayFeature() : m_bIncludeUsedTapeSizeInOutput(false) {}
    TappedDelayFeature(unsigned long in_uiTapeSize, DoubleVector& in_vPaddingValues, bool in_bIncludeUsedTapeSize)
        : SlidingWindowFeature(in_uiTapeSize), m_bIncludeUsedTapeSizeInOutput(in_bIncludeUsedTapeSize),
          m_vPaddingValue(in_vPaddingValues) {}
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;

    bool getIncludeUsedTapeSize() const { return m_bIncludeUsedTapeSizeInOutput; }
    const DoubleVector& getPaddingValues() const { return m_vPaddingValue; }

protected:
    bool m_bIncludeUsedTapeSizeInOutput;
    DoubleVector m_vPaddingValue;
};

// ---------------------------------------------------------------------------
// Debounce features: the output keeps its value until the input has held a
// new value for the required number of consecutive frames.

// The whole frame is one value.  Parameter "debounce.DebounceValue".
class DebounceFeature : public virtual SignalFeatureWithMemory, public virtual SignalFeatureWithParameters {
public:
    DebounceFeature() : m_uiDebounceParam(0) { reset(); }
    explicit DebounceFeature(unsigned long in_uiDebounceValue) : m_uiDebounceParam(in_uiDebounceValue) { reset(); }
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    bool reset() override;

    unsigned long getDebounceValue() const { return m_uiDebounceParam; }

protected:
    unsigned long m_uiDebounceParam;
    DoubleVector m_vLastInput;
    DoubleVector m_vOutput;
    unsigned long m_uiCounter;
};

// Every element on its own, with a count of its own.  Parameter
// "debouncebydimension.DebounceValues" (vector text form, e.g. "(2,3,4)").
class DebounceByDimFeature : public virtual SignalFeatureWithMemory, public virtual SignalFeatureWithParameters {
public:
    DebounceByDimFeature() { reset(); }
    explicit DebounceByDimFeature(const std::vector<unsigned long>& in_vDebounceValues)
        : m_vDebounceParam(in_vDebounceValues) {
        reset();
    }
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    bool reset() override;

    const std::vector<unsigned long>& getDebounceValues() const { return m_vDebounceParam; }

protected:
    std::vector<unsigned long> m_vDebounceParam;
    DoubleVector m_vLastInput;
    DoubleVector m_vOutput;
    std::vector<unsigned long> m_vCounter;
};

// One 0/1 value with separate on and off counts.  Parameters
// "debounceonoff.DebounceOnValue" and "debounceonoff.DebounceOffValue".
class DebounceOnOffFeature : public virtual SignalFeatureWithMemory, public virtual SignalFeatureWithParameters {
public:
    DebounceOnOffFeature() : m_uiDebounceOnParam(0), m_uiDebounceOffParam(0) { reset(); }
    DebounceOnOffFeature(unsigned long in_uiOn, unsigned long in_uiOff)
        : m_uiDebounceOnParam(in_uiOn), m_uiDebounceOffParam(in_uiOff) {
        reset();
    }
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    bool reset() override;

    unsigned long getDebounceOnValue() const { return m_uiDebounceOnParam; }
    unsigned long getDebounceOffValue() const { return m_uiDebounceOffParam; }

protected:
    unsigned long m_uiDebounceOnParam;
    unsigned long m_uiDebounceOffParam;
    double m_dLastInput;
    double m_dOutput;
    unsigned long m_uiCounter;
};

} // namespace Math
} // namespace Telvaro

#endif
