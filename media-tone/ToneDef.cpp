// The tone model: values with tolerance, events, sequences and tones.
#include <telvaro/media/ToneDef.h>

#include <telvaro/Assertion.h>

// This file-scope logger is the source that eventLogger() copies for every event.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.media.tone.ToneDefEvent")

namespace Telvaro {
namespace Media {

// A duration exactly equal to this value is treated as continuous by write() and by
// buildSequenceDetector. The test is by equality, whatever the tolerance.
const double ToneDefEvent::cCONTINUOUS = 10.0;
// Upper bound on a frequency's maximum, checked in checkFrequency.
const double ToneDefEvent::cMAX_FREQUENCY_IN_HZ = 4000.0;

// A percentage tolerance scales the value; an absolute one is added. Lower bounds are added too,
// so a negative lower bound lowers the value. For 400 with a lower bound of -5: as a percentage
// the minimum is 380, as an absolute value it is 395.
double ValueWithTolerance::getMinValue() const {
    return m_tolerance.percent ? m_dValue * (1.0 + m_tolerance.lower / 100.0) : m_dValue + m_tolerance.lower;
}

// For 400 with an upper bound of +5 percent, the maximum is 420.
double ValueWithTolerance::getMaxValue() const {
    return m_tolerance.percent ? m_dValue * (1.0 + m_tolerance.upper / 100.0) : m_dValue + m_tolerance.upper;
}

// For example, "400{min=380,max=420}".
std::ostream& operator<<(std::ostream& out, const ValueWithTolerance& in_value) {
    return out << in_value.getValue() << "{min=" << in_value.getMinValue() << ",max=" << in_value.getMaxValue() << "}";
}

// ---------------------------------------------------------------------------
namespace {
// Returns a copy of the file-scope logger with its log level cached at the moment of the copy.
CachedLLLogger eventLogger() {
    CachedLLLogger logger(*fileScopeLogger());
    logger.refreshCachedLogLevel();
    return logger;
}
} // namespace

// Each event gets its own cached-level copy of the logger.
ToneDefEvent::ToneDefEvent() : ObjectWithLogger<CachedLLLogger>(eventLogger()) {}

ToneDefEvent::~ToneDefEvent() {}

// Every event's text ends with "/continuous" or with "/" followed by the duration.
std::ostream& ToneDefEvent::write(std::ostream& out) const {
    if (m_duration.getValue() == cCONTINUOUS) return out << "/continuous";
    return out << "/" << m_duration;
}

// Rejects a duration whose minimum is negative or greater than its maximum. The negated tests make
// a NaN fail as well. On failure the old duration is kept.
bool ToneDefEvent::setDuration(const ValueWithTolerance& in_Duration) {
    if (!(in_Duration.getMinValue() >= 0)) {
        Assertion(false, "in_Duration.getMinValue() >= 0 && \"Duration shall be greater or equal to 0\"", getLogger(),
                  __FILE__, __LINE__);
        return false;
    }
    if (!(in_Duration.getMinValue() <= in_Duration.getMaxValue())) {
        Assertion(false,
                  "in_Duration.getMinValue() <= in_Duration.getMaxValue() && \"Maximum duration shall be greater "
                  "equal to \" \"the minimum duration\"",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    m_duration = in_Duration;
    return true;
}

// A negative minimum and an inverted range raise assertions. A maximum above 4000 Hz only logs an
// error. Each of these returns false. For example, 3900 with +5 percent has a maximum of 4095 and
// is rejected.
bool ToneDefEvent::checkFrequency(const ValueWithTolerance& in_Frequency, bool in_bCarrier) const {
    if (!(in_Frequency.getMinValue() >= 0)) {
        Assertion(false,
                  in_bCarrier ? "in_Frequency.getMinValue() >= 0 && \"Carrier frequency shall be greater or \" \"equal "
                                "to 0\""
                              : "in_Frequency.getMinValue() >= 0 && \"Frequency shall be greater or equal to 0\"",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!(in_Frequency.getMinValue() <= in_Frequency.getMaxValue())) {
        Assertion(false,
                  in_bCarrier ? "in_Frequency.getMinValue() <= in_Frequency.getMaxValue() && \"Maximum carrier "
                                "frequency shall be greater \" \"equal to the minimum carrier frequency\""
                              : "in_Frequency.getMinValue() <= in_Frequency.getMaxValue() && \"Maximum frequency shall "
                                "be greater equal to \" \"the minimum frequency\"",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    if (!(in_Frequency.getMaxValue() <= cMAX_FREQUENCY_IN_HZ)) {
        TELVARO_LOG_ERROR(getLogger(), "Specified tone frequency is above "
                                           << cMAX_FREQUENCY_IN_HZ
                                           << "Hz which the maximum frequency that could be carried by a telephone line.");
        return false;
    }
    return true;
}

std::ostream& OffToneEvent::write(std::ostream& out) const {
    out << "off";
    return ToneDefEvent::write(out);
}

std::ostream& SingleFrequencyToneEvent::write(std::ostream& out) const {
    out << m_frequency;
    return ToneDefEvent::write(out);
}

bool SingleFrequencyToneEvent::setFrequency(const ValueWithTolerance& in_Frequency) {
    if (!checkFrequency(in_Frequency, false)) return false;
    m_frequency = in_Frequency;
    return true;
}

// Keeps the frequency's value, replaces its tolerance and validates the result again.
bool SingleFrequencyToneEvent::setFrequencyTolerance(const Tolerance& in_tolerance) {
    return setFrequency(ValueWithTolerance(m_frequency.getValue(), in_tolerance));
}

bool MultipleFrequencyToneEvent::addFrequency(const ValueWithTolerance& in_Frequency) {
    if (!checkFrequency(in_Frequency, false)) return false;
    m_vFrequencies.push_back(in_Frequency);
    return true;
}

// Rebuilds the list with the new tolerance. If one frequency fails its check, the list keeps only
// the frequencies re-added before it.
bool MultipleFrequencyToneEvent::setFrequencyTolerance(const Tolerance& in_tolerance) {
    const std::vector<ValueWithTolerance> vOld = m_vFrequencies;
    m_vFrequencies.clear();
    for (const ValueWithTolerance& f : vOld)
        if (!addFrequency(ValueWithTolerance(f.getValue(), in_tolerance))) return false;
    return true;
}

void MultipleFrequencyToneEvent::writeFrequencies(std::ostream& out) const {
    // Frequencies are joined with "+", for example "350{...}+440{...}".
    for (std::size_t i = 0; i < m_vFrequencies.size(); ++i) out << (i ? "+" : "") << m_vFrequencies[i];
}

std::ostream& DualFrequencyToneEvent::write(std::ostream& out) const {
    writeFrequencies(out);
    return ToneDefEvent::write(out);
}

bool DualFrequencyToneEvent::addFrequency(const ValueWithTolerance& in_Frequency) {
    // A third frequency is refused; a dual event holds at most two.
    if (m_vFrequencies.size() >= 2) {
        Assertion(false, "m_vFrequencies.size() < 2 && \"A dual frequency tone holds two frequencies\"", getLogger(),
                  __FILE__, __LINE__);
        return false;
    }
    return MultipleFrequencyToneEvent::addFrequency(in_Frequency);
}

std::ostream& TripleFrequencyToneEvent::write(std::ostream& out) const {
    writeFrequencies(out);
    return ToneDefEvent::write(out);
}

bool TripleFrequencyToneEvent::addFrequency(const ValueWithTolerance& in_Frequency) {
    // A fourth frequency is refused; a triple event holds at most three.
    if (m_vFrequencies.size() >= 3) {
        Assertion(false, "m_vFrequencies.size() < 3 && \"A triple frequency tone holds three frequencies\"",
                  getLogger(), __FILE__, __LINE__);
        return false;
    }
    return MultipleFrequencyToneEvent::addFrequency(in_Frequency);
}

// Writes "(f1+f2)x" followed by the carrier, then the duration.
std::ostream& FrequencyModulatedToneEvent::write(std::ostream& out) const {
    out << "(";
    writeFrequencies(out);
    out << ")x" << m_carrier;
    return ToneDefEvent::write(out);
}

bool FrequencyModulatedToneEvent::setCarrierFrequency(const ValueWithTolerance& in_Frequency) {
    if (!checkFrequency(in_Frequency, true)) return false;
    m_carrier = in_Frequency;
    return true;
}

// The carrier is updated first. If it fails its check, the modulating frequencies are left
// untouched.
bool FrequencyModulatedToneEvent::setFrequencyTolerance(const Tolerance& in_tolerance) {
    if (!setCarrierFrequency(ValueWithTolerance(m_carrier.getValue(), in_tolerance))) return false;
    return MultipleFrequencyToneEvent::setFrequencyTolerance(in_tolerance);
}

// ---------------------------------------------------------------------------
ToneDefSequenceImpl::ToneDefSequenceImpl()
    : ObjectWithLogger<Logger>(Logger("voxmantle.media.tone.ToneDefSequence")), m_ulNumRepetition(1) {}

ToneDefSequenceImpl::~ToneDefSequenceImpl() {}

// For example, a sequence repeated twice with two events prints "2*(e1,e2)".
std::ostream& ToneDefSequenceImpl::write(std::ostream& out) const {
    out << m_ulNumRepetition << "*(";
    for (std::size_t i = 0; i < m_vEvents.size(); ++i) {
        if (i) out << ",";
        m_vEvents[i]->write(out);
    }
    return out << ")";
}

// Wraps the raw pointer, so the sequence takes ownership of it. This overload and the next always
// return true.
bool ToneDefSequenceImpl::addEvent(ToneDefEvent* in_pEvent) {
    m_vEvents.push_back(ToneDefEventPtr(in_pEvent));
    return true;
}

bool ToneDefSequenceImpl::addEvent(const ToneDefEventPtr& in_pEvent) {
    m_vEvents.push_back(in_pEvent);
    return true;
}

// A tone starts out non-periodic.
ToneDefImpl::ToneDefImpl() : ObjectWithLogger<Logger>(Logger("voxmantle.media.tone.ToneDef")), m_bPeriodic(false) {}

ToneDefImpl::~ToneDefImpl() {}

// For example, "Tone (busy)=1*(...) --> Periodic=false".
std::ostream& ToneDefImpl::write(std::ostream& out) const {
    out << "Tone (" << m_strName << ")=";
    for (std::size_t i = 0; i < m_vSequences.size(); ++i) {
        if (i) out << ",";
        m_vSequences[i]->write(out);
    }
    return out << " --> Periodic=" << (m_bPeriodic ? "true" : "false");
}

// Wraps the raw pointer, so the tone takes ownership of it. This overload and the next always
// return true.
bool ToneDefImpl::addSequence(ToneDefSequence* in_pSequence) {
    m_vSequences.push_back(ToneDefSequencePtr(in_pSequence));
    return true;
}

bool ToneDefImpl::addSequence(const ToneDefSequencePtr& in_pSequence) {
    m_vSequences.push_back(in_pSequence);
    return true;
}

} // namespace Media
} // namespace Telvaro
