// Energy and temporal audio features.
#include <telvaro/AudioFeatureImpl.h>

#include <telvaro/Logger.h>

#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioFeatureImpl")

namespace Telvaro {
namespace Audio {

namespace {
// The larger magnitude of the smallest and largest sample; 0 when empty.
double framePeak(const DoubleVector& in_v) {
    const double* pMin = nullptr;
    const double* pMax = nullptr;
    in_v.minmax_element(pMin, pMax);
    const double* const pEnd = in_v.data() + in_v.size();
    double dPeak = 0.0;
    // minmax_element leaves a pointer at the end for an empty vector, so each pointer is checked
    // before use. Samples {-0.8, 0.3} give a peak of 0.8.
    if (pMin != pEnd && std::fabs(*pMin) > dPeak) dPeak = std::fabs(*pMin);
    if (pMax != pEnd && std::fabs(*pMax) > dPeak) dPeak = std::fabs(*pMax);
    return dPeak;
}
} // namespace

RatiosFeature::RatiosFeature(bool in_bTemporal) : m_bTemporal(in_bTemporal), m_dRunningPeak(0.0) { reset(); }

bool RatiosFeature::reset() {
    m_dRunningPeak = 0.0;
    return true;
}

// Sorts each sample magnitude into four bands relative to the peak: above a fifth, above a tenth,
// above a fiftieth, and the rest. It then appends the four fractions, so with peak 1.0, samples
// {1.0, 0.15, 0.05, 0.01} give 0.25 in each band.
bool RatiosFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    double dPeak = framePeak(in_vInput);
    // In temporal mode the reference is the largest peak since reset, so a quiet frame after a
    // loud one moves its samples toward the lower bands.
    if (m_bTemporal) {
        if (m_dRunningPeak > dPeak) dPeak = m_dRunningPeak;
        m_dRunningPeak = dPeak;
    }
    double dCounts[4] = {0, 0, 0, 0};
    for (double x : in_vInput) {
        const double a = std::fabs(x);
        if (a > dPeak / 5)
            ++dCounts[0];
        else if (a > dPeak / 10)
            ++dCounts[1];
        else if (a > dPeak / 50)
            ++dCounts[2];
        else
            ++dCounts[3];
    }
    const double n = static_cast<double>(in_vInput.size());
    for (double d : dCounts) out_vOutput.push_back(d / n);
    return true;
}

bool SilenceRatioFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Counts samples strictly below peak / m_dDivisor. The factory passes 50 for SILENCERATIO and
    // 10 for NOISERATIO, so with peak 1.0 the levels are 0.02 and 0.1.
    const double dLevel = framePeak(in_vInput) / m_dDivisor;
    double dCount = 0;
    for (double x : in_vInput)
        if (std::fabs(x) < dLevel) ++dCount;
    out_vOutput.push_back(dCount / static_cast<double>(in_vInput.size()));
    return true;
}

// Both limits are inclusive, so a sample exactly at m_dUpperLevel or m_dLowerLevel counts as
// clipped.
bool ClippingRateFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    double dCount = 0;
    for (double x : in_vInput)
        if (x >= m_dUpperLevel || x <= m_dLowerLevel) ++dCount;
    out_vOutput.push_back(dCount / static_cast<double>(in_vInput.size()));
    return true;
}

bool ZeroCrossingRateFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // An empty frame yields 0 and leaves the carried sample untouched, which also avoids dividing
    // by zero.
    if (in_vInput.empty()) {
        out_vOutput.push_back(0.0);
        return true;
    }
    double dCrossings = 0;
    // Starting from the last sample of the previous call means a crossing that falls between
    // frames is counted in the later frame. A strict sign change or a step from nonzero onto zero
    // counts, so previous 0.5 then {-0.2, 0, 0.3} gives 2 crossings and a rate of 2/3.
    double p = m_dPreviousSample;
    for (double x : in_vInput) {
        if (x * p < 0 || (x == 0 && !(p == 0))) ++dCrossings;
        p = x;
    }
    m_dPreviousSample = p;
    out_vOutput.push_back(dCrossings / static_cast<double>(in_vInput.size()));
    return true;
}

// A missing or non-positive signalfeature.SampleRate fails and leaves m_uiSampleRate as it was.
bool ZeroCrossingRateFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ZeroCrossingRateFeature::configure");
    const char* const szKey = "signalfeature.SampleRate";
    int iRate = 0;
    if (!in_config.getIntParameter(szKey, iRate)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not find parameter " << szKey << " in configuration");
        return false;
    }
    if (iRate <= 0) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid value in parameter " << szKey);
        return false;
    }
    m_uiSampleRate = static_cast<unsigned long>(iRate);
    return true;
}

MeanMaxFeature::MeanMaxFeature(double in_dTimeStep, double in_dBaseLevel)
    : m_dTimeStep(in_dTimeStep), m_dBaseLevel(in_dBaseLevel) {
    reset();
}

bool MeanMaxFeature::reset() {
    m_uiCount = 0;
    m_dSum = 0.0;
    m_dElapsed = 0.0;
    m_dBlockMax = -1.0;
    m_dSmallest = 1.0;
    return true;
}

// Splits samples into blocks by adding m_dTimeStep per sample until the total passes 0.5; the
// sample that closes a block starts the next one. Each closed block's peak magnitude updates a
// running mean, and the mean and the smallest accepted block peak are appended, or the open
// block's peak twice before any block closes.
bool MeanMaxFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    for (double x : in_vInput) {
        m_dElapsed += m_dTimeStep;
        if (m_dElapsed > 0.5) {
            const double dMax = m_dBlockMax;
            if (m_uiCount == 0) {
                m_dSum = m_dSmallest = dMax;
                m_uiCount = 1;
            } else {
                const double dMean = m_dSum / static_cast<double>(m_uiCount);
                // Relative to m_dBaseLevel, a block peak above twice the mean restarts the mean,
                // one below half is dropped, and the rest are added. With base 0 and mean 1.0,
                // peaks 2.5, 0.4 and 1.5 restart, drop and add.
                if (dMax - m_dBaseLevel > 2 * (dMean - m_dBaseLevel)) {
                    m_dSum = m_dSmallest = dMax;
                    m_uiCount = 1;
                } else if (dMax - m_dBaseLevel < 0.5 * (dMean - m_dBaseLevel)) {
                    // ignored
                } else {
                    m_dSum += dMax;
                    if (dMax < m_dSmallest) m_dSmallest = dMax;
                    ++m_uiCount;
                }
            }
            m_dElapsed = 0.0;
            m_dBlockMax = std::fabs(x);
        } else if (std::fabs(x) > m_dBlockMax) {
            m_dBlockMax = std::fabs(x);
        }
    }
    if (m_uiCount > 0) {
        out_vOutput.push_back(m_dSum / static_cast<double>(m_uiCount));
        out_vOutput.push_back(m_dSmallest);
    } else {
        out_vOutput.push_back(m_dBlockMax);
        out_vOutput.push_back(m_dBlockMax);
    }
    return true;
}

// Count and sum persist across calls until reset, so the output is the mean squared sample over
// all samples above m_dThreshold since reset, or 0 when none passed.
bool MeanEnergyAboveThreshFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    for (double x : in_vInput) {
        const double e = x * x;
        if (e > m_dThreshold) {
            ++m_uiCount;
            m_dSum += e;
        }
    }
    out_vOutput.push_back(m_uiCount ? m_dSum / static_cast<double>(m_uiCount) : 0.0);
    return true;
}

bool MeanEnergyAboveThreshFeature::reset() {
    m_uiCount = 0;
    m_dSum = 0.0;
    return true;
}

bool EnergyHistogramFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (!(m_uiNbOfBins > 0)) {
        Assertion(false, "m_uiNbOfBins > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!(m_dEnergyMaxValue > 0)) {
        Assertion(false, "m_dEnergyMaxValue > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Counters are cleared per call, so unlike the running features the histogram covers this
    // frame only; m_uiNbOfBins counts are appended.
    m_vCounters.assign(m_uiNbOfBins, 0);
    const double dBins = static_cast<double>(m_uiNbOfBins);
    for (double x : in_vInput) {
        // Energies map linearly onto bins over [0, m_dEnergyMaxValue). With 10 bins and a maximum
        // of 1.0, sample 0.5 gives index 2.5, bin 2, and sample 1.2 gives 14.4, clamped to bin 9.
        const double dIndex = x * x * dBins / m_dEnergyMaxValue;
        // NaN and anything at or above the last bin go to the last bin.
        const unsigned long k = dIndex < dBins - 1 ? static_cast<unsigned long>(dIndex) : m_uiNbOfBins - 1;
        ++m_vCounters[k];
    }
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), m_vCounters.begin(), m_vCounters.end());
    return true;
}

// The inner feature, a MeanFeature composed with a SlidingWindowFeature built with 5, is created
// only on the first reset and is just reset after that. compute fails while it does not exist, so
// reset must run first.
bool DeltaToSlidingMeanFeature::reset() {
    if (m_pSlidingMeanFeature.isNull()) {
        Math::SlidingWindowFeature* const pWindow = new Math::SlidingWindowFeature(5);
        pWindow->reset();
        Math::SignalFeatureComposed* const pComposed = new Math::SignalFeatureComposed(new Math::MeanFeature, pWindow);
        m_pSlidingMeanFeature = CloneableObjPtr<Math::SignalFeatureWithMemory>(pComposed);
    }
    return m_pSlidingMeanFeature->reset();
}

bool DeltaToSlidingMeanFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (in_vInput.size() != 1) {
        Assertion(false, "in_vInput.size() == 1", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_vScratch.clear();
    if (m_pSlidingMeanFeature.isNull()) {
        Assertion(false, "!m_pSlidingMeanFeature.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_pSlidingMeanFeature->compute(in_vInput, m_vScratch);
    if (m_vScratch.size() != 1) {
        Assertion(false, "m_vScratch.size() == 1", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    out_vOutput.push_back(in_vInput[0] - m_vScratch[0]);
    return true;
}

} // namespace Audio
} // namespace Telvaro
