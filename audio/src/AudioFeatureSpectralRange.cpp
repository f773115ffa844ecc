// Spectral range and low-frequency energy features.
#include <telvaro/AudioFeatureImpl.h>

#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>

#include <climits>
#include <cmath>
#include <exception>
#include <limits>

// Maps spectrum bins to features, taking the input spectrum to span 4000 Hz in equal bins, so each
// of N input values is 4000 / N Hz wide. A spectral range turns its center frequency and width in
// Hz into a start index and length for the base range copy on its first compute after construction
// or reconfiguration, and appends where the center falls inside its bin. The max-of-ranges feature
// runs each of its ranges on the same spectrum and keeps the output of the one holding the largest
// value. The two low-frequency features sum the bins below 1000 Hz, and below 100 Hz and from
// there up to 1000 Hz.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioFeatureImpl")

namespace Telvaro {
namespace Audio {

namespace {
const char* const s_szFrequencyKey = "spectralrange.frequencyHz";
const char* const s_szWidthKey = "spectralrange.widthHz";
const char* const s_szListKey = "maxspectralranges.frequenciesList";
} // namespace

// Only stores the values; the bin layout waits for the first spectrum, because it needs that
// spectrum's size.
SpectralRangeFeature::SpectralRangeFeature(unsigned long in_uiFrequencyHz, unsigned long in_uiWidthHz)
    : m_uiCenterFrequency(in_uiFrequencyHz), m_uiWidth(in_uiWidthHz), m_bLaidOut(false), m_dRelativePosition(0.0) {}

bool SpectralRangeFeature::layOut(unsigned long in_uiInputSize) {
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "SpectralRangeFeature center freq = " << m_uiCenterFrequency << " Hz, width = " << m_uiWidth);
    if (!(m_uiCenterFrequency > 0)) {
        Assertion(false, "m_uiCenterFrequency > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    if (in_uiInputSize == 0) {
        Assertion(false, "uiCenterIndex>uiRangeWidth", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // Example: 256 bins give 15.625 Hz per bin, so a 1000 Hz center gives index floor(64 + 0.5) =
    // 64 and a 20 Hz width gives ceil(1.28) = 2 bins.
    const double dBinWidth = 4000.0 / static_cast<double>(in_uiInputSize);
    // Indexes beyond what a spectrum can hold are clamped: the range copy
    // then refuses them.
    const double dCenter = std::floor(static_cast<double>(m_uiCenterFrequency) / dBinWidth + 0.5);
    const long lCenter = dCenter >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<long>(dCenter);
    const double dWidth = std::ceil(static_cast<double>(m_uiWidth) / dBinWidth);
    const unsigned long uiWidth = dWidth >= static_cast<double>(INT_MAX) ? static_cast<unsigned long>(INT_MAX)
                                                                       : static_cast<unsigned long>(dWidth);
    // The range must start at index 1 or above: the example's center 64 and width 2 run from bin
    // 62 for 5 bins, while a center of 2 with width 2 is refused.
    if (!(lCenter > 0 && static_cast<unsigned long>(lCenter) > uiWidth)) {
        Assertion(false, "uiCenterIndex>uiRangeWidth", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    ParameterTrie config;
    ParameterValue start, length;
    start = static_cast<int>(static_cast<unsigned long>(lCenter) - uiWidth);
    // 2w + 1 may not fit an INT: such a range can only be refused later.
    const unsigned long uiLength = 2 * uiWidth + 1;
    length = static_cast<int>(uiLength > static_cast<unsigned long>(INT_MAX) ? INT_MAX : uiLength);
    config.insert("range.startIndex", start);
    config.insert("range.length", length);
    // The base range feature is configured through a parameter trie holding the computed start
    // index and length.
    RangeFeature::configure(config);
    m_bLaidOut = true;
    // Distance of the center frequency from the center of its rounded bin, in bins, between -0.5
    // and 0.5: 1010 Hz at 15.625 Hz per bin rounds to bin 65 and gives (1010 - 1015.625) / 15.625
    // = -0.36.
    m_dRelativePosition = (static_cast<double>(m_uiCenterFrequency) - static_cast<double>(lCenter) * dBinWidth) / dBinWidth;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "SpectralRangeFeature new center index = "
                                              << lCenter << ",width index = " << uiWidth
                                              << ",  rel position in bin: " << m_dRelativePosition);
    return true;
}

bool SpectralRangeFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Layout happens once, from the size of the first input; later inputs of another size keep
    // that layout until configure clears the flag. A failed layout returns false and leaves the
    // output untouched.
    if (!m_bLaidOut && !layOut(static_cast<unsigned long>(in_vInput.size()))) return false;
    const bool bCopied = RangeFeature::compute(in_vInput, out_vOutput);
    // Appended even when the copy fails, so the output always ends with the relative position;
    // MaxSpectralRangesFeature::compute pops it back off.
    out_vOutput.push_back(m_dRelativePosition);
    return bCopied;
}

bool SpectralRangeFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SpectralRangeFeature::configure");
    std::string strFrequencyKey(s_szFrequencyKey);
    unsigned int uiFrequency = 0;
    // With no frequency set nothing changes, the current layout included, and the call still
    // succeeds.
    if (!extractConfigParam(in_config, strFrequencyKey, uiFrequency)) return true;
    m_uiCenterFrequency = uiFrequency;
    std::string strWidthKey(s_szWidthKey);
    unsigned int uiWidth = 0;
    const bool bWidth = extractConfigParam(in_config, strWidthKey, uiWidth);
    if (bWidth)
        m_uiWidth = uiWidth;
    else
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Parameter " << strWidthKey << " is not set for spectral range feature");
    TELVARO_LOG_DEBUG(*fileScopeLogger(),
                      "SpectralRangeFeature center freq = " << m_uiCenterFrequency << " Hz, width = " << m_uiWidth);
    // Forces the next compute to lay out again with the new frequency and whichever width is now
    // held.
    m_bLaidOut = false;
    // The width is required: without it the earlier width stays and the
    // configuration is reported as failed.
    return bWidth;
}

// configure calls this for each listed frequency without clearing the list first, so repeated
// configuration adds to the ranges already held.
void MaxSpectralRangesFeature::addSpectralRange(unsigned long in_uiFrequencyHz, unsigned long in_uiWidthHz) {
    m_vSpectralRanges.push_back(CloneableObjPtr<SpectralRangeFeature>(new SpectralRangeFeature(in_uiFrequencyHz, in_uiWidthHz)));
}

namespace {
// An unsigned decimal number at the start of the text (the rest ignored).
bool readLeadingUnsigned(const std::string& in_strText, unsigned long& out_uiValue) {
    unsigned long uiValue = 0;
    std::size_t i = 0;
    for (; i < in_strText.size() && in_strText[i] >= '0' && in_strText[i] <= '9'; ++i) {
        const unsigned long uiDigit = static_cast<unsigned long>(in_strText[i] - '0');
        // Rejects a digit that would carry the value past the unsigned long maximum, checking
        // value * 10 + digit <= max without computing the product.
        if (uiValue > (std::numeric_limits<unsigned long>::max() - uiDigit) / 10) return false;
        uiValue = uiValue * 10 + uiDigit;
    }
    // Text not starting with a digit fails; characters after the digits are dropped, so "500Hz"
    // reads as 500.
    if (i == 0) return false;
    out_uiValue = uiValue;
    return true;
}
} // namespace

bool MaxSpectralRangesFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "MaxSpectralRangesFeature::configure");
    std::string strList;
    // Without the list the feature keeps whatever ranges it already had.
    if (!in_config.getStringParameter(s_szListKey, strList)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not find parameter " << s_szListKey << " in provided config");
        return false;
    }
    bool bAllRead = true;
    try {
        std::size_t uiStart = 0;
        while (uiStart < strList.size()) {
            // Commas and spaces both separate tokens; a run of separators produces empty tokens,
            // which are skipped, so "500, 1000" gives two ranges.
            const std::size_t uiEnd = strList.find_first_of(", ", uiStart);
            const std::string strToken =
                strList.substr(uiStart, (uiEnd == std::string::npos ? strList.size() : uiEnd) - uiStart);
            if (!strToken.empty()) {
                unsigned long uiFrequency = 0;
                if (readLeadingUnsigned(strToken, uiFrequency)) {
                    // Every range from the list gets a fixed 20 Hz width.
                    addSpectralRange(uiFrequency, 20);
                } else {
                    TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not convert string atom " << strToken << "in an integer");
                    // A bad token is logged and skipped while the rest of the list is still read;
                    // the call then reports failure but keeps the ranges it did add.
                    bAllRead = false;
                }
            }
            if (uiEnd == std::string::npos) break;
            uiStart = uiEnd + 1;
        }
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Unexpected std::exception " << e.what() << " caught in configure() with "
                                                                          << s_szListKey << ": \"" << strList << "\"");
        return false;
    }
    return bAllRead;
}

bool MaxSpectralRangesFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (m_vSpectralRanges.empty()) {
        Assertion(false, "!m_vSpectralRanges.empty()", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    // The best and scratch vectors are members reused across calls, which keeps their storage
    // between spectra.
    m_vBest.clear();
    double dBest = std::numeric_limits<double>::lowest();
    for (CloneableObjPtr<SpectralRangeFeature>& pRange : m_vSpectralRanges) {
        m_vScratchComputation.clear();
        if (!pRange->compute(in_vInput, m_vScratchComputation)) return false;
        if (m_vScratchComputation.empty()) {
            Assertion(false, "!m_vScratchComputation.empty()", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        // Each range's output ends with its relative position; it is taken off so only spectrum
        // values compete for the maximum, and put back onto the winner's copy.
        const double dRelative = m_vScratchComputation.back();
        m_vScratchComputation.pop_back();
        double dMax = std::numeric_limits<double>::lowest();
        const double* pMax = m_vScratchComputation.max_element();
        // An empty copy leaves the maximum at the lowest double, which cannot beat the starting
        // best, so such a range is never chosen.
        if (pMax != m_vScratchComputation.data() + m_vScratchComputation.size()) dMax = *pMax;
        // Strictly greater: on a tie the earlier range in the list wins.
        if (dMax > dBest) {
            dBest = dMax;
            m_vBest = m_vScratchComputation;
            m_vBest.push_back(dRelative);
        }
    }
    // Appends rather than replaces. If no range produced values nothing is appended, yet the call
    // succeeds; a failing range returns false before anything is appended.
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), m_vBest.data(), m_vBest.data() + m_vBest.size());
    return true;
}

bool LowFreqEnergyRatioFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t N = in_vInput.size();
    double dSum = 0.0;
    if (N > 0) {
        const double dBinWidth = 4000.0 / static_cast<double>(N);
        // Sums the first floor(1000 / bin width) bins, those below 1000 Hz: for N = 256 that is
        // bins 0 to 63. The plain sum is pushed, not divided by any total.
        const std::size_t n = static_cast<std::size_t>(1000.0 / dBinWidth);
        for (std::size_t k = 0; k < n && k < N; ++k) dSum += in_vInput[k];
    }
    // An empty input yields a single zero.
    out_vOutput.push_back(dSum);
    return true;
}

bool LowFreqEnergyRatiosFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t N = in_vInput.size();
    double dLow = 0.0, dMiddle = 0.0;
    if (N > 0) {
        const double dBinWidth = 4000.0 / static_cast<double>(N);
        // For N = 256 bins of 15.625 Hz, p = floor(6.4) = 6 and q = 64, so the first sum covers
        // bins 0 to 5 and the second bins 6 to 63.
        const std::size_t p = static_cast<std::size_t>(100.0 / dBinWidth);
        const std::size_t q = static_cast<std::size_t>(1000.0 / dBinWidth);
        for (std::size_t k = 0; k < p && k < N; ++k) dLow += in_vInput[k];
        for (std::size_t k = p; k < q && k < N; ++k) dMiddle += in_vInput[k];
    }
    // Always exactly two values, the band below 100 Hz first; both are zero for an empty input.
    out_vOutput.push_back(dLow);
    out_vOutput.push_back(dMiddle);
    return true;
}

} // namespace Audio
} // namespace Telvaro
