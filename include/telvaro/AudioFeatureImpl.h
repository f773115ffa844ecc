// The audio features.  Conventions (AudioFeature.h): compute appends, false
// on a broken input contract.  The spectral features take the output of
// SpectrumFeature: N power values over 0 .. 4000 Hz (8000 Hz audio).
#ifndef TELVARO_AUDIOFEATUREIMPL_H
#define TELVARO_AUDIOFEATUREIMPL_H

#include <telvaro/AudioFeature.h>
#include <telvaro/AudioSignalWindow.h>
#include <telvaro/AudioXprAdaptors.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/MathSignalFeatureImpl.h>

#include <memory>
#include <vector>

namespace Telvaro {
namespace Math {
class RealFourierPlan;
}
namespace Audio {

using Math::DoubleVector;

// ---------------------------------------------------------------- spectra

// Normalised power spectrum of a Hann-weighted window of n samples (n a power
// of two, at least 2): n/2 values summing to 1 (all 0 for a silent window).
// The window is made from the size of the first input; later inputs must
// have that size.  Expression function "spectrum".
class SpectrumFeature : public virtual AudioFeature, public Math::Xpr::SignalFeatureFunctionAdaptorImpl {
public:
    static const FeatureType s_eFeatureType = SPECTRUM;
    SpectrumFeature();
    // Copies clone the window and share the (immutable) transform plan.
    SpectrumFeature(const SpectrumFeature& in_other) = default;
    SpectrumFeature& operator=(const SpectrumFeature& in_other) = default;
    ~SpectrumFeature() override;
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

protected:
    CloneableObjPtr<SignalWindow> m_pSignalWindow;

private:
    // Reordering and twiddle tables of the window's size, made with the
    // window (none for a size the transform refuses).
    std::shared_ptr<const Math::RealFourierPlan> m_pPlan;
};

// The spectrum summed into B bands (40, 20 or 8: 100, 200, 500 Hz wide).
class SpectrumReducedFeature : public SpectrumFeature {
public:
    explicit SpectrumReducedFeature(unsigned long in_uiNbBands);
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    unsigned long getNbBands() const { return m_uiNbBands; }

private:
    unsigned long m_uiNbBands;
};

// Compute nothing and succeed.
class SpectralSlopeFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new SpectralSlopeFeature; }
    bool compute(const DoubleVector&, DoubleVector&) override { return true; }
};
class MyFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new MyFeature; }
    bool compute(const DoubleVector&, DoubleVector&) override { return true; }
};

// ---------------------------------------------------------------- shape

// Geometric over arithmetic mean of a spectrum.  Expression function "flatness".
class FlatnessFeature : public AudioFeature, public Math::Xpr::SignalFeatureFunctionAdaptorImpl {
public:
    static const FeatureType s_eFeatureType = FLATNESS;
    FlatnessFeature();
    FlatnessFeature(const FlatnessFeature& in_other) = default;
    FlatnessFeature& operator=(const FlatnessFeature& in_other) = default;
    Cloneable* clone() const override;
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Frequency-weighted sum of the spectrum between two frequencies.
class SpectralWeightedAreaFeature : public AudioFeature {
public:
    SpectralWeightedAreaFeature(unsigned long in_uiSampleRate, unsigned long in_uiLowerFrequency,
                                unsigned long in_uiUpperFrequency, unsigned long in_uiIndexMin,
                                unsigned long in_uiIndexMax);
    Cloneable* clone() const override { return new SpectralWeightedAreaFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    unsigned long getIndexMin() const { return m_uiIndexMin; }
    unsigned long getIndexMax() const { return m_uiIndexMax; }

private:
    unsigned long m_uiSampleRate;
    unsigned long m_uiLowerFrequency;
    unsigned long m_uiUpperFrequency;
    unsigned long m_uiIndexMin;
    unsigned long m_uiIndexMax;
};

// Harmonic product spectrum over the fundamentals whose fifth harmonic lies
// in the spectrum: K = (N-1)/5 + 1 values, those below 100 Hz zero.
class HarmonicProductFeature : public AudioFeature {
public:
    static const FeatureType s_eFeatureType = HARMONICPRODUCT;
    Cloneable* clone() const override { return new HarmonicProductFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    DoubleVector m_vScratch;
};

class RobustHarmonicProductFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new RobustHarmonicProductFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    DoubleVector m_vScratch;
};

class AntiHarmonicProductFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new AntiHarmonicProductFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    DoubleVector m_vScratch;
};

class OldHarmonicProductFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new OldHarmonicProductFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    DoubleVector m_vScratch;
};

// The three largest peaks (with their falling flanks removed between
// searches), then the logarithms of their positions.
class PeaksFeature : public AudioFeature {
public:
    static const FeatureType s_eFeatureType = PEAKS;
    Cloneable* clone() const override { return new PeaksFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    DoubleVector m_vCopy;
    DoubleVector m_vPeaks;
    std::vector<unsigned long> m_vPositions;
};

// The largest value and its neighbours (three values); false below 4 values.
class MaxNeighbourhoodFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new MaxNeighbourhoodFeature; }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// ---------------------------------------------------------------- energy and time

// Shares of the samples above 1/5, 1/10, 1/50 of the peak magnitude and the
// rest; the temporal form takes the peak of every frame since reset.
class RatiosFeature : public Math::SignalFeatureWithMemory, public AudioFeature {
public:
    explicit RatiosFeature(bool in_bTemporal);
    Cloneable* clone() const override { return new RatiosFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

private:
    bool m_bTemporal;
    double m_dRunningPeak;
};

// Share of the samples below peak magnitude / divisor.
class SilenceRatioFeature : public AudioFeature {
public:
    explicit SilenceRatioFeature(unsigned long in_uiDivisor) : m_dDivisor(static_cast<double>(in_uiDivisor)) {}
    Cloneable* clone() const override { return new SilenceRatioFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    double getDivisor() const { return m_dDivisor; }

protected:
    double m_dDivisor;
};

template <unsigned long Divisor>
class SilenceRatioFeatureT : public SilenceRatioFeature {
public:
    static const FeatureType s_eFeatureType = SILENCERATIO;
    SilenceRatioFeatureT() : SilenceRatioFeature(Divisor) {}
    Cloneable* clone() const override { return new SilenceRatioFeatureT(*this); }
};

// Share of the samples at or beyond a clipping level.
class ClippingRateFeature : public AudioFeature {
public:
    ClippingRateFeature(double in_dLowerLevel = -32767.0, double in_dUpperLevel = 32767.0)
        : m_dLowerLevel(in_dLowerLevel), m_dUpperLevel(in_dUpperLevel) {}
    Cloneable* clone() const override { return new ClippingRateFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    double m_dLowerLevel;
    double m_dUpperLevel;
};

// Zero crossings per sample; the last sample carries over to the next frame.
class ZeroCrossingRateFeature : public AudioFeature, public virtual Math::SignalFeatureWithParameters {
public:
    explicit ZeroCrossingRateFeature(unsigned long in_uiSampleRate) : m_uiSampleRate(in_uiSampleRate) {}
    Cloneable* clone() const override { return new ZeroCrossingRateFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    // Reads "signalfeature.SampleRate".
    bool configure(const ROConfiguration& in_config) override;
    unsigned long getSampleRate() const { return m_uiSampleRate; }
    void setPreviousSample(double in_d) { m_dPreviousSample = in_d; }

private:
    unsigned long m_uiSampleRate;
    // Before the first frame: 0, so a first sample of 0 is no crossing and a
    // first non-zero sample neither.
    double m_dPreviousSample = 0.0;
};

// Mean and smallest of the maxima of consecutive blocks (block length set by
// the time step), kept across frames.
class MeanMaxFeature : public virtual Math::SignalFeatureWithMemory, public AudioFeature {
public:
    MeanMaxFeature(double in_dTimeStep = 1.0 / 8000.0, double in_dBaseLevel = 0.0);
    Cloneable* clone() const override { return new MeanMaxFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

private:
    double m_dTimeStep;
    double m_dBaseLevel;
    unsigned long m_uiCount;
    double m_dSum;
    double m_dSmallest;
    double m_dElapsed;
    double m_dBlockMax;
};

// Mean energy of the samples whose energy is above a threshold since reset.
class MeanEnergyAboveThreshFeature : public Math::SignalFeatureWithMemory, public AudioFeature {
public:
    explicit MeanEnergyAboveThreshFeature(double in_dThreshold = 0.0)
        : m_uiCount(0), m_dThreshold(in_dThreshold), m_dSum(0.0) {}
    Cloneable* clone() const override { return new MeanEnergyAboveThreshFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool reset() override;

private:
    unsigned long m_uiCount;
    double m_dThreshold;
    double m_dSum;
};

// Histogram of sample energies over equal bins up to a maximum energy.
class EnergyHistogramFeature : public AudioFeature {
public:
    EnergyHistogramFeature(double in_dEnergyMaxValue = 32768.0 * 32768.0, unsigned long in_uiNbOfBins = 16)
        : m_dEnergyMaxValue(in_dEnergyMaxValue), m_uiNbOfBins(in_uiNbOfBins), m_vCounters(in_uiNbOfBins, 0) {}
    Cloneable* clone() const override { return new EnergyHistogramFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;

private:
    double m_dEnergyMaxValue;
    unsigned long m_uiNbOfBins;
    std::vector<unsigned long> m_vCounters;
};

// That value minus the mean of the last five values (one-value input).
class DeltaToSlidingMeanFeature : public Math::SignalFeatureWithMemory, public AudioFeature {
public:
    DeltaToSlidingMeanFeature() {}
    Cloneable* clone() const override { return new DeltaToSlidingMeanFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    // Builds the sliding mean when there is none yet, then empties it.
    bool reset() override;

private:
    CloneableObjPtr<Math::SignalFeatureWithMemory> m_pSlidingMeanFeature;
    DoubleVector m_vScratch;
};

// ---------------------------------------------------------------- spectral ranges

// The 2w+1 spectrum values centred on the bin of a frequency (w: the width
// in bins), then the offset of the exact frequency from that bin, in bins.
// Parameters "spectralrange.frequencyHz" and "spectralrange.widthHz".
class SpectralRangeFeature : public Math::RangeFeature, public AudioFeature {
public:
    static const FeatureType s_eFeatureType = SPECTRALRANGE;
    SpectralRangeFeature() : SpectralRangeFeature(0, 0) {}
    SpectralRangeFeature(unsigned long in_uiFrequencyHz, unsigned long in_uiWidthHz);
    Cloneable* clone() const override { return new SpectralRangeFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;

    unsigned long getCenterFrequency() const { return m_uiCenterFrequency; }
    unsigned long getWidth() const { return m_uiWidth; }
    bool isLaidOut() const { return m_bLaidOut; }
    double getRelativePosition() const { return m_dRelativePosition; }

private:
    bool layOut(unsigned long in_uiInputSize);

    unsigned long m_uiCenterFrequency;
    unsigned long m_uiWidth;
    bool m_bLaidOut;
    double m_dRelativePosition;
};

// Of several 20 Hz wide spectral ranges, the output of the one holding the
// largest value.  Parameter "maxspectralranges.frequenciesList".
class MaxSpectralRangesFeature : public AudioFeature, public virtual Math::SignalFeatureWithParameters {
public:
    static const FeatureType s_eFeatureType = MAXSPECTRALRANGES;
    MaxSpectralRangesFeature() {}
    Cloneable* clone() const override { return new MaxSpectralRangesFeature(*this); }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
    bool configure(const ROConfiguration& in_config) override;
    void addSpectralRange(unsigned long in_uiFrequencyHz, unsigned long in_uiWidthHz);
    unsigned long getNbRanges() const { return static_cast<unsigned long>(m_vSpectralRanges.size()); }
    const SpectralRangeFeature& getRange(unsigned long i) const { return *m_vSpectralRanges[i]; }

private:
    std::vector<CloneableObjPtr<SpectralRangeFeature> > m_vSpectralRanges;
    DoubleVector m_vScratchComputation;
    DoubleVector m_vBest;
};

// ---------------------------------------------------------------- low frequencies

// Energy below 1000 Hz (one value).
class LowFreqEnergyRatioFeature : public AudioFeature {
public:
    Cloneable* clone() const override { return new LowFreqEnergyRatioFeature; }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

// Energy below 100 Hz, then from 100 Hz to below 1000 Hz.
class LowFreqEnergyRatiosFeature : public AudioFeature {
public:
    static const FeatureType s_eFeatureType = LOWFREQENERGYRATIOS;
    Cloneable* clone() const override { return new LowFreqEnergyRatiosFeature; }
    bool compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) override;
};

} // namespace Audio
} // namespace Telvaro

#endif
