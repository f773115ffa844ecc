#include <telvaro/MathSignalFeatureImpl.h>

#include <telvaro/Configuration.h>
#include <telvaro/Logger.h>

#include <cfloat>
#include <cmath>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.SignalFeatureImpl")

namespace Telvaro {
namespace Math {

namespace {

// The lower bound that the entropy and log features use in place of small or non-positive inputs.
const double cSMALL = 1e-6;

// Appends the elements [in_uiFirst, in_uiEnd) of the input to out_v. When input and output are the
// same object, the range is copied first, because growing out_v could move the storage that the
// source pointers refer to.
void appendRange(const DoubleVector& in_vInput, std::size_t in_uiFirst, std::size_t in_uiEnd, DoubleVector& out_v) {
    if (&in_vInput == &out_v) {
        const DoubleVector copy(in_vInput.data() + in_uiFirst, in_vInput.data() + in_uiEnd);
        out_v.insert(out_v.data() + out_v.size(), copy.data(), copy.data() + copy.size());
    } else {
        out_v.insert(out_v.data() + out_v.size(), in_vInput.data() + in_uiFirst, in_vInput.data() + in_uiEnd);
    }
}

// The key "<lower-case type name>.<parameter>".
std::string parameterKey(SignalFeature::FeatureType in_type, const char* in_szParameter) {
    // Display names are upper case and are lowered here. For example, RANGE with "length" gives
    // "range.length".
    std::string strKey = SignalFeature::getFeatureTypeString(in_type);
    for (char& c : strKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strKey + "." + in_szParameter;
}

void logNotFound(const std::string& in_strKey) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not find parameter " << in_strKey << " in configuration");
}

void logInvalid(const std::string& in_strKey) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Invalid value in parameter " << in_strKey);
}

enum ParamRead { PARAM_MISSING, PARAM_INVALID, PARAM_OK };

// A whole number of at least 1; nothing logged.
ParamRead readWholeNumber(const ROConfiguration& in_config, const std::string& in_strKey, unsigned long& out_ui) {
    int i = 0;
    // PARAM_MISSING means the key could not be read as an int; a value of zero or below is
    // PARAM_INVALID.
    if (!in_config.getIntParameter(in_strKey.c_str(), i)) return PARAM_MISSING;
    if (i < 1) return PARAM_INVALID;
    out_ui = static_cast<unsigned long>(i);
    return PARAM_OK;
}

// Reads a whole number, logging the standard messages; the value is stored
// only when valid.
bool readWholeNumberLogged(const ROConfiguration& in_config, const std::string& in_strKey, unsigned long& out_ui) {
    switch (readWholeNumber(in_config, in_strKey, out_ui)) {
        case PARAM_MISSING:
            logNotFound(in_strKey);
            return false;
        case PARAM_INVALID:
            logInvalid(in_strKey);
            return false;
        default:
            return true;
    }
}

// The vector text form of a string parameter; false when the text does not
// read or holds no value.
bool readVector(const std::string& in_strText, DoubleVector& out_v) {
    std::istringstream in(in_strText);
    DoubleVector v;
    v.read(in);
    if (in.fail() || in.bad() || v.empty()) return false;
    // out_v is replaced only when the whole read succeeds.
    out_v.swap(v);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

Cloneable* IdentityFeature::clone() const { return new IdentityFeature; }

bool IdentityFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Safe when the input and output are the same vector, because appendRange copies first.
    appendRange(in_vInput, 0, in_vInput.size(), out_vOutput);
    return true;
}

Cloneable* SumFeature::clone() const { return new SumFeature; }

bool SumFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    double dSum = 0.0;
    // Pushes exactly one value, whatever the length of the input.
    in_vInput.sum(dSum);
    out_vOutput.push_back(dSum);
    return true;
}

Cloneable* SumSquaredAmplitudeFeature::clone() const { return new SumSquaredAmplitudeFeature; }

bool SumSquaredAmplitudeFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    double dSum = 0.0;
    if (!in_vInput.norm(dSum)) {
        Assertion(false, "in_vInput.norm(dSum)", __FILE__, __LINE__);
        return false;
    }
    // Pushes the square of the value that norm reports; a failing norm asserts and pushes nothing.
    out_vOutput.push_back(dSum * dSum);
    return true;
}

Cloneable* MaxFeature::clone() const { return new MaxFeature; }

bool MaxFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const double* const p = in_vInput.max_element();
    // When max_element returns the end position, -DBL_MAX is pushed in place of a value.
    out_vOutput.push_back(p == in_vInput.data() + in_vInput.size() ? -DBL_MAX : *p);
    return true;
}

Cloneable* MinFeature::clone() const { return new MinFeature; }

bool MinFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const double* const p = in_vInput.min_element();
    // When min_element returns the end position, DBL_MAX is pushed in place of a value.
    out_vOutput.push_back(p == in_vInput.data() + in_vInput.size() ? DBL_MAX : *p);
    return true;
}

Cloneable* IndexOfMaxFeature::clone() const { return new IndexOfMaxFeature; }

bool IndexOfMaxFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // An empty input is rejected because it has no index. The position is counted from 0: [3, 9,
    // 1] gives 1.
    if (in_vInput.empty()) return false;
    const double* const p = in_vInput.max_element();
    out_vOutput.push_back(static_cast<double>(p - in_vInput.data()));
    return true;
}

Cloneable* IndexOfMinFeature::clone() const { return new IndexOfMinFeature; }

bool IndexOfMinFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // An empty input is rejected because it has no index. The position is counted from 0: [3, 9,
    // 1] gives 2.
    if (in_vInput.empty()) return false;
    const double* const p = in_vInput.min_element();
    out_vOutput.push_back(static_cast<double>(p - in_vInput.data()));
    return true;
}

Cloneable* MaxAndIndexFeature::clone() const { return new MaxAndIndexFeature; }

bool MaxAndIndexFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Pushes the value and then its index: [3, 9, 1] gives 9, then 1.
    if (in_vInput.empty()) return false;
    const double* const p = in_vInput.max_element();
    const double dValue = *p;
    const double dIndex = static_cast<double>(p - in_vInput.data());
    out_vOutput.push_back(dValue);
    out_vOutput.push_back(dIndex);
    return true;
}

Cloneable* MinAndIndexFeature::clone() const { return new MinAndIndexFeature; }

bool MinAndIndexFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Pushes the value and then its index: [3, 9, 1] gives 1, then 2.
    if (in_vInput.empty()) return false;
    const double* const p = in_vInput.min_element();
    const double dValue = *p;
    const double dIndex = static_cast<double>(p - in_vInput.data());
    out_vOutput.push_back(dValue);
    out_vOutput.push_back(dIndex);
    return true;
}

Cloneable* MinMaxFeature::clone() const { return new MinMaxFeature; }

bool MinMaxFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const double* itMin = nullptr;
    const double* itMax = nullptr;
    // Pushes the minimum and then the maximum. If either result is the end position, the call
    // asserts and pushes nothing.
    in_vInput.minmax_element(itMin, itMax);
    const double* const end = in_vInput.data() + in_vInput.size();
    if (!(itMin != end && itMax != end)) {
        Assertion(false, "itMin != in_vInput.end() && itMax != in_vInput.end()", __FILE__, __LINE__);
        return false;
    }
    const double dMin = *itMin;
    const double dMax = *itMax;
    out_vOutput.push_back(dMin);
    out_vOutput.push_back(dMax);
    return true;
}

Cloneable* MeanFeature::clone() const { return new MeanFeature; }

bool MeanFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    double dAvg = 0.0;
    // A failing average asserts and pushes nothing.
    if (!in_vInput.average(dAvg)) {
        Assertion(false, "in_vInput.average(dAvg)", __FILE__, __LINE__);
        return false;
    }
    out_vOutput.push_back(dAvg);
    return true;
}

Cloneable* EntropyFeature::clone() const { return new EntropyFeature; }

bool EntropyFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // Computes -sum(x ln x). Any value below cSMALL, including zero and negatives, adds cSMALL ln
    // cSMALL instead, so the log of a non-positive number is never taken. For example, [0.5, 0.5]
    // gives about 0.693.
    static const double cSMALL_TERM = cSMALL * std::log(cSMALL);
    double dSum = 0.0;
    for (const double x : in_vInput) dSum += x < cSMALL ? cSMALL_TERM : x * std::log(x);
    out_vOutput.push_back(-dSum);
    return true;
}

Cloneable* LogFeature::clone() const { return new LogFeature; }

bool LogFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    static const double cLOG_SMALL = std::log(cSMALL);
    const std::size_t n = in_vInput.size();
    out_vOutput.reserve(out_vOutput.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in_vInput[i];
        // Values at or below cSMALL map to ln(1e-6), about -13.8, instead of diverging toward
        // minus infinity.
        out_vOutput.push_back(x > cSMALL ? std::log(x) : cLOG_SMALL);
    }
    return true;
}

Cloneable* AbsFeature::clone() const { return new AbsFeature; }

bool AbsFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t n = in_vInput.size();
    out_vOutput.reserve(out_vOutput.size() + n);
    // The loop reads by index and stops at the input's original size, so it works even when the
    // output is the input.
    for (std::size_t i = 0; i < n; ++i) out_vOutput.push_back(std::fabs(in_vInput[i]));
    return true;
}

Cloneable* InverseFeature::clone() const { return new InverseFeature; }

bool InverseFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t n = in_vInput.size();
    out_vOutput.reserve(out_vOutput.size() + n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = in_vInput[i];
        // Zero maps to DBL_MAX whatever its sign.
        out_vOutput.push_back(x == 0.0 ? DBL_MAX : 1.0 / x);
    }
    return true;
}

// ---------------------------------------------------------------------------

Cloneable* SignalEnergyFeature::clone() const { return new SignalEnergyFeature(m_uiSampleFreq); }

// Adds x[i]² + x[i+1]² over each adjacent pair and divides by twice the sample rate, a trapezoid
// estimate. For example, [1, 2, 3] at rate 1 gives (5 + 13) / 2 = 9. Fewer than two samples give
// 0, and a zero rate asserts.
bool SignalEnergyFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (m_uiSampleFreq == 0) {
        Assertion(false, "m_uiSampleFreq > 0", __FILE__, __LINE__);
        return false;
    }
    const std::size_t n = in_vInput.size();
    const double* const x = in_vInput.data();
    double dSum = 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) dSum += x[i] * x[i] + x[i + 1] * x[i + 1];
    // In floating point: twice a rate near 2^64 must not wrap to 0.
    out_vOutput.push_back(dSum / (2.0 * static_cast<double>(m_uiSampleFreq)));
    return true;
}

bool SignalEnergyFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SignalEnergyFeature::configure");
    unsigned long uiRate = 0;
    // The rate must be at least 1; on failure the previous rate is kept and the error is logged.
    if (!readWholeNumberLogged(in_config, "signalfeature.SampleRate", uiRate)) return false;
    m_uiSampleFreq = uiRate;
    return true;
}

Cloneable* SignalFalseEnergyFeature::clone() const { return new SignalFalseEnergyFeature(m_uiSampleFreq); }

bool SignalFalseEnergyFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (m_uiSampleFreq == 0) {
        Assertion(false, "m_uiSampleFreq > 0", __FILE__, __LINE__);
        return false;
    }
    double dEnergy = 0.0;
    if (!in_vInput.norm(dEnergy)) {
        Assertion(false, "in_vInput.norm(dEnergy)", __FILE__, __LINE__);
        return false;
    }
    // Divides the squared norm by the sample rate; unlike SignalEnergyFeature, there is no pairing
    // of samples and no factor of 2.
    out_vOutput.push_back(dEnergy * dEnergy / static_cast<double>(m_uiSampleFreq));
    return true;
}

// ---------------------------------------------------------------------------

RangeFeature::RangeFeature() {}

// The end index is inclusive: start 2 with length 3 gives 2 to 4. A length of 0 gives start - 1,
// which compute treats as an empty range.
RangeFeature::RangeFeature(unsigned long in_uiStart, unsigned long in_uiLength)
    : m_uiStartIndex(in_uiStart), m_uiEndIndex(in_uiStart + in_uiLength - 1) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "RangeFeature::ctor with param ");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "RangeFeature start index = " << in_uiStart << ", end index "
                                                                        << m_uiEndIndex.value());
}

Cloneable* RangeFeature::clone() const { return new RangeFeature(*this); }

bool RangeFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "RangeFeature::compute");
    // Both indices must be set, either by the parameter constructor or by configure.
    if (!m_uiStartIndex.isValid()) {
        Assertion(false, "m_uiStartIndex.valid()", __FILE__, __LINE__);
        return false;
    }
    if (!m_uiEndIndex.isValid()) {
        Assertion(false, "m_uiEndIndex.valid()", __FILE__, __LINE__);
        return false;
    }
    const unsigned long uiStart = m_uiStartIndex.value();
    const unsigned long uiEnd = m_uiEndIndex.value();
    const std::size_t n = in_vInput.size();
    // The start must lie inside the input, even for an empty range.
    if (!(static_cast<size_t>(uiStart) < n)) {
        Assertion(false, "static_cast<size_t>(m_uiStartIndex) < in_vInput.size()", __FILE__, __LINE__);
        return false;
    }
    // An empty range ends just before its start (at start 0 that wraps).
    if (uiEnd + 1 == uiStart) return true;
    if (!(static_cast<size_t>(uiEnd) < n)) {
        Assertion(false, "static_cast<size_t>(m_uiEndIndex) < in_vInput.size()", __FILE__, __LINE__);
        return false;
    }
    // Any other end before the start is rejected.
    if (uiEnd < uiStart) {
        Assertion(false, "m_uiStartIndex <= m_uiEndIndex + 1", __FILE__, __LINE__);
        return false;
    }
    // The end index is inclusive, so one is added to get the exclusive end.
    appendRange(in_vInput, uiStart, uiEnd + 1, out_vOutput);
    return true;
}

// Like readWholeNumberLogged, except that a missing key is logged only at debug level; a valid
// value is narrowed to unsigned int.
bool RangeFeature::extractConfigParam(const ROConfiguration& in_config, std::string& in_strName,
                                      unsigned int& out_uiValue) {
    unsigned long ui = 0;
    switch (readWholeNumber(in_config, in_strName, ui)) {
        case PARAM_MISSING:
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Could not find parameter " << in_strName << " in configuration");
            return false;
        case PARAM_INVALID:
            logInvalid(in_strName);
            return false;
        default:
            out_uiValue = static_cast<unsigned int>(ui);
            return true;
    }
}

// Reads "range.startIndex" and "range.length". A missing start returns true and keeps the current
// range. If the start is found but the length is not, the call returns false with the start
// already updated and the end unchanged. Start 2 with length 3 gives end 4.
bool RangeFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "RangeFeature::configure");
    std::string strStartKey = parameterKey(RANGE, "startIndex");
    unsigned int uiStart = 0;
    if (!extractConfigParam(in_config, strStartKey, uiStart)) return true;
    m_uiStartIndex = static_cast<unsigned long>(uiStart);
    std::string strLengthKey = parameterKey(RANGE, "length");
    unsigned int uiLength = 0;
    if (!extractConfigParam(in_config, strLengthKey, uiLength)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Parameter " << strLengthKey << " not set in range config");
        return false;
    }
    m_uiEndIndex = static_cast<unsigned long>(uiStart) + uiLength - 1;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "RangeFeature start index = " << m_uiStartIndex.value() << ", end index "
                                                                        << m_uiEndIndex.value());
    return true;
}

// ---------------------------------------------------------------------------

Cloneable* TemporalMinMaxFeature::clone() const { return new TemporalMinMaxFeature(*this); }

// Keeps a running minimum and maximum across calls and pushes both every time. An empty input
// leaves them as they are; right after reset they are DBL_MAX and -DBL_MAX.
bool TemporalMinMaxFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const double* itMin = nullptr;
    const double* itMax = nullptr;
    in_vInput.minmax_element(itMin, itMax);
    const double* const end = in_vInput.data() + in_vInput.size();
    if (itMin != end && m_dMin > *itMin) m_dMin = *itMin;
    if (itMax != end && *itMax > m_dMax) m_dMax = *itMax;
    out_vOutput.push_back(m_dMin);
    out_vOutput.push_back(m_dMax);
    return true;
}

bool TemporalMinMaxFeature::reset() {
    m_dMin = DBL_MAX;
    m_dMax = -DBL_MAX;
    return true;
}

Cloneable* TemporalMeanFeature::clone() const { return new TemporalMeanFeature(*this); }

// Takes one value per call and pushes the mean so far: inputs 2 then 4 give 2 then 3.
bool TemporalMeanFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (in_vInput.size() != 1) {
        Assertion(false, "in_vInput.size() == 1", __FILE__, __LINE__);
        return false;
    }
    ++m_uiNbValues;
    m_dSum += in_vInput[0];
    out_vOutput.push_back(m_dSum / static_cast<double>(m_uiNbValues));
    return true;
}

bool TemporalMeanFeature::reset() {
    m_uiNbValues = 0;
    m_dSum = 0.0;
    return true;
}

Cloneable* DeltaFeature::clone() const { return new DeltaFeature(*this); }

bool DeltaFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    DoubleVector vInput(in_vInput);  // in_vInput may be out_vOutput
    // On the first call after reset the frame is compared with itself, so the output is all zeros.
    if (m_vLastInput.empty()) m_vLastInput = vInput;
    // A size mismatch returns false before the remembered frame is replaced.
    if (vInput.size() != m_vLastInput.size()) {
        Assertion(false, "in_vInput.size() == m_vLastInput.size()", __FILE__, __LINE__);
        return false;
    }
    const std::size_t n = vInput.size();
    out_vOutput.reserve(out_vOutput.size() + n);
    for (std::size_t i = 0; i < n; ++i) out_vOutput.push_back(vInput[i] - m_vLastInput[i]);
    // The current frame becomes the reference for the next call.
    m_vLastInput.swap(vInput);
    return true;
}

bool DeltaFeature::reset() {
    m_vLastInput.clear();
    return true;
}

Cloneable* CounterFeature::clone() const { return new CounterFeature(*this); }

// Ignores its input and pushes the number of calls since reset, starting at 1.
bool CounterFeature::compute(const DoubleVector&, DoubleVector& out_vOutput) {
    ++m_uiCount;
    out_vOutput.push_back(static_cast<double>(m_uiCount));
    return true;
}

bool CounterFeature::reset() {
    m_uiCount = 0;
    return true;
}

// ---------------------------------------------------------------------------

Cloneable* SlidingWindowFeature::clone() const { return new SlidingWindowFeature(*this); }

// Keeps up to m_uiWindowSize frames as a flat queue and appends all of it, oldest first. With a
// window of 3 and frames of 2 values, calls 1 to 4 append 2, 4, 6 and 6 values.
bool SlidingWindowFeature::computeWindow(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    // The frame size is fixed by the first frame after the queue empties; later frames must match
    // it.
    if (m_dequeWindow.empty()) m_uiInputSize = in_vInput.size();
    if (m_uiWindowSize == 0) {
        Assertion(false, "m_uiWindowSize != 0", __FILE__, __LINE__);
        return false;
    }
    if (m_uiInputSize == 0) {
        Assertion(false, "m_uiInputSize != 0", __FILE__, __LINE__);
        return false;
    }
    if (m_uiInputSize != in_vInput.size()) {
        Assertion(false, "m_uiInputSize == in_vInput.size()", __FILE__, __LINE__);
        return false;
    }
    // Bounds the window (and the tapped delay's padded output) whatever the
    // configured size; also keeps W * I from overflowing.
    if (m_uiWindowSize > cMAX_WINDOW_VALUES / m_uiInputSize) {
        Assertion(false, "m_uiWindowSize <= cMAX_WINDOW_VALUES / m_uiInputSize", __FILE__, __LINE__);
        return false;
    }
    // Cannot overflow, because of the check just above.
    const std::size_t uiFull = m_uiWindowSize * m_uiInputSize;
    // A window size lowered by configure trims the queue here.
    while (m_dequeWindow.size() >= uiFull)
        m_dequeWindow.erase(m_dequeWindow.begin(), m_dequeWindow.begin() + static_cast<long>(m_uiInputSize));
    const std::size_t n = in_vInput.size();
    for (std::size_t i = 0; i < n; ++i) m_dequeWindow.push_back(in_vInput[i]);
    out_vOutput.insert(out_vOutput.data() + out_vOutput.size(), m_dequeWindow.begin(), m_dequeWindow.end());
    return true;
}

bool SlidingWindowFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    return computeWindow(in_vInput, out_vOutput);
}

// Reads "slidingwindow.WindowSize". A missing key is accepted only if a window size is already
// set. A value below 1 fails and keeps the old size.
bool SlidingWindowFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "SlidingWindowFeature::configure");
    const std::string strKey = parameterKey(SLIDINGWINDOW, "WindowSize");
    unsigned long ui = 0;
    switch (readWholeNumber(in_config, strKey, ui)) {
        case PARAM_OK:
            m_uiWindowSize = ui;
            return true;
        case PARAM_INVALID:
            logInvalid(strKey);
            return false;
        default:
            if (m_uiWindowSize != 0) return true;
            logNotFound(strKey);
            return false;
    }
}

// Clears the queue and the fixed frame size; the window size is kept.
bool SlidingWindowFeature::reset() {
    m_uiInputSize = 0;
    m_dequeWindow.clear();
    return true;
}

Cloneable* TappedDelayFeature::clone() const { return new TappedDelayFeature(*this); }

bool TappedDelayFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t uiOldOutputSize = out_vOutput.size();
    if (!SlidingWindowFeature::computeWindow(in_vInput, out_vOutput)) return false;
    // The padding must describe exactly one frame.
    if (m_vPaddingValue.size() != m_uiInputSize) {
        Assertion(false, "m_vPaddingValue.size() == m_uiInputSize", __FILE__, __LINE__);
        return false;
    }
    const std::size_t uiAppended = out_vOutput.size() - uiOldOutputSize;
    // The number of real frames in the window, which can be appended when the flag is set.
    const std::size_t uiUsed = uiAppended / m_uiInputSize;
    const std::size_t uiFull = m_uiWindowSize * m_uiInputSize;  // bounded by computeWindow
    if (uiAppended < uiFull) {
        // All padding frames at once, in front of this call's values.
        const std::size_t uiPadFrames = (uiFull - uiAppended) / m_uiInputSize;
        DoubleVector vPadding;
        vPadding.reserve(uiPadFrames * m_uiInputSize);
        for (std::size_t k = 0; k < uiPadFrames; ++k)
            vPadding.insert(vPadding.data() + vPadding.size(), m_vPaddingValue.data(),
                            m_vPaddingValue.data() + m_vPaddingValue.size());
        out_vOutput.insert(out_vOutput.data() + uiOldOutputSize, vPadding.data(), vPadding.data() + vPadding.size());
    }
    if ((out_vOutput.size() - uiOldOutputSize) != m_uiWindowSize * m_uiInputSize) {
        Assertion(false, "(out_vOutput.size()-uiOldOutputSize) == m_uiWindowSize * m_uiInputSize", __FILE__, __LINE__);
        return false;
    }
    // Appended after the window, making the output W·I + 1 values long.
    if (m_bIncludeUsedTapeSizeInOutput) out_vOutput.push_back(static_cast<double>(uiUsed));
    return true;
}

// "tappeddelay.TapeSize" sets the window size; a missing key is accepted if a size is already set.
// When "tappeddelay.PaddingValues" is present it replaces the padding. The padding is cleared
// first, so a failed parse leaves it empty. When the key is absent the old padding is kept, and it
// is an error if there is none. The include flag is assigned from bInclude, which starts false, on
// every successful call.
bool TappedDelayFeature::configure(const ROConfiguration& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TappedDelayFeature::configure");
    const std::string strSizeKey = parameterKey(TAPPEDDELAY, "TapeSize");
    unsigned long ui = 0;
    switch (readWholeNumber(in_config, strSizeKey, ui)) {
        case PARAM_OK:
            m_uiWindowSize = ui;
            break;
        case PARAM_INVALID:
            logInvalid(strSizeKey);
            return false;
        default:
            if (m_uiWindowSize == 0) {
                logNotFound(strSizeKey);
                return false;
            }
    }
    const std::string strPaddingKey = parameterKey(TAPPEDDELAY, "PaddingValues");
    std::string strPadding;
    if (in_config.getStringParameter(strPaddingKey.c_str(), strPadding)) {
        m_vPaddingValue.clear();
        if (!readVector(strPadding, m_vPaddingValue)) {
            logInvalid(strPaddingKey);
            return false;
        }
    } else if (m_vPaddingValue.empty()) {
        logNotFound(strPaddingKey);
        return false;
    }
    bool bInclude = false;
    in_config.getBoolParameter(parameterKey(TAPPEDDELAY, "IncludeUsedTapeSizeInOutput").c_str(), bInclude);
    m_bIncludeUsedTapeSizeInOutput = bInclude;
    return true;
}

// ---------------------------------------------------------------------------

Cloneable* DebounceFeature::clone() const { return new DebounceFeature(*this); }

// The output switches to a new input only after that input has appeared on m_uiDebounceParam
// consecutive calls. The first frame after reset passes straight through. With a count of 3 and
// output A, the inputs B, B, B raise the counter to 1, 2 and 3, and the output becomes B on the
// third. A count of 1 switches at once.
bool DebounceFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (m_uiDebounceParam == 0) {
        Assertion(false, "m_uiDebounceParam != 0", __FILE__, __LINE__);
        return false;
    }
    if (m_vLastInput.empty()) {
        m_vLastInput = in_vInput;
        m_vOutput = in_vInput;
    } else {
        // An input equal to the current output leaves the counter unchanged.
        if (!(in_vInput == m_vOutput)) {
            if (in_vInput == m_vLastInput) ++m_uiCounter;
            else m_uiCounter = 1;
            if (m_uiCounter >= m_uiDebounceParam) m_vOutput = in_vInput;
        }
        m_vLastInput = in_vInput;
    }
    appendRange(m_vOutput, 0, m_vOutput.size(), out_vOutput);
    return true;
}

bool DebounceFeature::configure(const ROConfiguration& in_config) {
    unsigned long ui = 0;
    // Reads "debounce.DebounceValue", which must be at least 1; on failure the old count is kept.
    if (!readWholeNumberLogged(in_config, parameterKey(DEBOUNCE, "DebounceValue"), ui)) return false;
    m_uiDebounceParam = ui;
    return true;
}

bool DebounceFeature::reset() {
    m_uiCounter = 0;
    m_vLastInput.clear();
    m_vOutput.clear();
    return true;
}

Cloneable* DebounceByDimFeature::clone() const { return new DebounceByDimFeature(*this); }

// Debounces each element separately, with its own count and counter. The first frame, or any frame
// after the remembered state stops matching the size, starts afresh with every counter at 1.
bool DebounceByDimFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    const std::size_t n = in_vInput.size();
    if (m_vDebounceParam.size() != n) {
        Assertion(false, "m_vDebounceParam.size() == in_vInput.size()", __FILE__, __LINE__);
        return false;
    }
    // The remembered frames match the counts (configure resets them when
    // the number of counts changes); anything else starts afresh.
    if (m_vLastInput.empty() || m_vLastInput.size() != n || m_vOutput.size() != n || m_vCounter.size() != n) {
        m_vLastInput = in_vInput;
        m_vOutput = in_vInput;
        m_vCounter.assign(n, 1);
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double x = in_vInput[i];
            if (x != m_vOutput[i]) {
                // A change of value restarts that element's counter at 1; a repeat increments it.
                if (x != m_vLastInput[i]) m_vCounter[i] = 1;
                else ++m_vCounter[i];
                if (m_vCounter[i] >= m_vDebounceParam[i]) m_vOutput[i] = x;
            }
            m_vLastInput[i] = x;
        }
    }
    appendRange(m_vOutput, 0, m_vOutput.size(), out_vOutput);
    return true;
}

// Reads "debouncebydimension.DebounceValues" as a vector. Each value must be at least 0 and below
// 2^64, and fractions are truncated, so 2.7 becomes 2. After any failure the counts are left
// empty. The remembered frames are cleared only when the number of counts changes.
bool DebounceByDimFeature::configure(const ROConfiguration& in_config) {
    const std::size_t uiOldCount = m_vDebounceParam.size();
    m_vDebounceParam.clear();
    m_vCounter.clear();
    const std::string strKey = parameterKey(DEBOUNCEBYDIMENSION, "DebounceValues");
    std::string strValues;
    bool bOk = true;
    if (!in_config.getStringParameter(strKey.c_str(), strValues)) {
        logNotFound(strKey);
        bOk = false;
    } else {
        DoubleVector v;
        bOk = readVector(strValues, v);
        // A count is a whole number of frames: negative, NaN or huge values
        // have none.
        for (std::size_t i = 0; bOk && i < v.size(); ++i) bOk = v[i] >= 0.0 && v[i] < 18446744073709551616.0;
        if (!bOk) {
            logInvalid(strKey);
        } else {
            for (const double d : v) m_vDebounceParam.push_back(static_cast<unsigned long>(d));
            m_vCounter.resize(m_vDebounceParam.size(), 0);
        }
    }
    if (m_vDebounceParam.size() != uiOldCount) {
        m_vLastInput.clear();
        m_vOutput.clear();
    }
    return bOk;
}

bool DebounceByDimFeature::reset() {
    m_vLastInput.clear();
    m_vOutput.clear();
    // Every counter restarts at 1, one per count.
    m_vCounter.assign(m_vDebounceParam.size(), 1);
    return true;
}

Cloneable* DebounceOnOffFeature::clone() const { return new DebounceOnOffFeature(*this); }

// Debounces a single 0/1 input. Switching from 0 to 1 needs m_uiDebounceOnParam repeats and
// switching from 1 to 0 needs m_uiDebounceOffParam. A last input of -1 means no frame has been
// seen, so the first frame passes through.
bool DebounceOnOffFeature::compute(const DoubleVector& in_vInput, DoubleVector& out_vOutput) {
    if (!(m_uiDebounceOnParam != 0 && m_uiDebounceOffParam != 0)) {
        Assertion(false, "m_uiDebounceOnParam != 0 && m_uiDebounceOffParam != 0", __FILE__, __LINE__);
        return false;
    }
    if (in_vInput.size() != 1) {
        Assertion(false, "in_vInput.size() == 1", __FILE__, __LINE__);
        return false;
    }
    const double x = in_vInput[0];
    if (!(x == 0.0 || x == 1.0)) {
        Assertion(false, "in_vInput[0] == 0.0 || in_vInput[0] == 1.0", __FILE__, __LINE__);
        return false;
    }
    if (m_dLastInput == -1.0) {
        m_dLastInput = m_dOutput = x;
    } else {
        if (x != m_dOutput) {
            if (x != m_dLastInput) m_uiCounter = 1;
            else ++m_uiCounter;
            // The threshold is chosen by the current output: the on count while it is 0, the off
            // count while it is 1.
            if ((m_dOutput == 0.0 && m_uiCounter >= m_uiDebounceOnParam) ||
                (m_dOutput == 1.0 && m_uiCounter >= m_uiDebounceOffParam))
                m_dOutput = x;
        }
        m_dLastInput = x;
    }
    out_vOutput.push_back(m_dOutput);
    return true;
}

bool DebounceOnOffFeature::configure(const ROConfiguration& in_config) {
    unsigned long uiOn = 0;
    unsigned long uiOff = 0;
    // Both keys are read and logged even when the first one fails; the counts are updated only
    // when both are valid.
    const bool bOn = readWholeNumberLogged(in_config, parameterKey(DEBOUNCEONOFF, "DebounceOnValue"), uiOn);
    const bool bOff = readWholeNumberLogged(in_config, parameterKey(DEBOUNCEONOFF, "DebounceOffValue"), uiOff);
    if (!bOn || !bOff) return false;
    m_uiDebounceOnParam = uiOn;
    m_uiDebounceOffParam = uiOff;
    return true;
}

bool DebounceOnOffFeature::reset() {
    m_uiCounter = 0;
    // -1 is the marker for no previous frame, which compute checks for.
    m_dLastInput = -1.0;
    m_dOutput = -1.0;
    return true;
}

} // namespace Math
} // namespace Telvaro
