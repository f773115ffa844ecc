// The two translations of a tone set for the call-progress classifier: the
// detection script (one function per tone, one detector term per sounding
// element) and one sequence detector per tone, both in the same element
// walk; and the time step the sequence detectors take from the windower.
#include <telvaro/media/PreconnectTonesClassifier.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/XprClassifierSet.h>
#include <telvaro/audio/LinearAudioWindower.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>
#include <telvaro/ml/HMMBasedSequenceDetector.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

namespace Telvaro {
namespace Media {

// Returns a logger created on the first call and never deleted, so it stays valid through
// shutdown.
AceCleanupLogger& PreconnectClassifierLogger() {
    static AceCleanupLogger* const s_pLogger = new AceCleanupLogger("voxmantle.media.tone.detector.preconnect");
    return *s_pLogger;
}

namespace {

// Creates the logger while this file's statics are initialised.
[[maybe_unused]] AceCleanupLogger& s_preconnectLogger = PreconnectClassifierLogger();

// The input variable the audio classifier set binds to every window.
const char* const kAudioVariable = "audio";
// "() = { ": the column where a statement's terms start, after the name.
const char* const kStatementOpen = "() = { ";
// Must equal the length of kStatementOpen: "() = { " is 7 characters. Continuation lines are
// indented by this many spaces past the tone name.
const std::size_t kStatementOpenLength = 7;

// The helper functions that buildXprScript defines at the end of every script. A tone with one of
// these names would clash with them, so it is rejected.
const char* const kReservedNames[] = {"singleTD", "dualTD", "tripleTD", "frequencyModulatedTD"};

// Calls in_visit for every event of the tone, in the walk order: each
// sequence's events, as many times in a row as the sequence repeats.
// Stops (false) when in_visit does.
bool walkTone(const ToneDef& in_tone, const std::function<bool(const ToneDefEvent&)>& in_visit) {
    // Null sequences and null events are skipped, and a repetition count of 0 skips a sequence.
    // For example, a sequence (A, B) with 2 repetitions visits A, B, A, B.
    for (ToneDef::const_iterator itSeq = in_tone.begin(); itSeq != in_tone.end(); ++itSeq) {
        if (itSeq->isNull()) continue;
        const ToneDefSequence& sequence = **itSeq;
        for (unsigned long ulRep = 0; ulRep < sequence.getNumRepetition(); ++ulRep) {
            for (ToneDefSequence::const_iterator itEvent = sequence.begin(); itEvent != sequence.end(); ++itEvent) {
                if (itEvent->isNull()) continue;
                if (!in_visit(**itEvent)) return false;
            }
        }
    }
    return true;
}

// Writes "mean,deviation", the two arguments a detector term takes for each frequency.
void writeMeanAndDeviation(std::ostream& out, const ValueWithTolerance& in_value) {
    out << in_value.getMeanValue() << "," << in_value.getDeviationValue();
}

// The frequencies of a dual or triple event, pairs joined by ",".
void writeFrequencyPairs(std::ostream& out, const MultipleFrequencyToneEvent& in_event) {
    // For example, 350 with deviation 10 and 440 with deviation 10 give "350,10,440,10".
    bool bFirst = true;
    for (MultipleFrequencyToneEvent::const_iterator it = in_event.begin(); it != in_event.end(); ++it) {
        if (!bFirst) out << ",";
        bFirst = false;
        writeMeanAndDeviation(out, *it);
    }
}

// The detector term of one sounding event; false (assertion) for an event
// with the wrong number of frequencies.
bool writeTerm(std::ostream& out, const ToneDefEvent& in_event) {
    // The type tag picks the class for the dynamic_cast; a reference cast throws std::bad_cast if
    // the two disagree. Off events and any unlisted type write nothing and return true.
    // Multi-frequency events must hold exactly their count of frequencies.
    switch (in_event.getType()) {
    case ToneDefEvent::eSingleFrequencyTone: {
        const auto& stEvent = dynamic_cast<const SingleFrequencyToneEvent&>(in_event);
        out << "singleTD<";
        writeMeanAndDeviation(out, stEvent.getFrequency());
        out << ">()";
        return true;
    }
    case ToneDefEvent::eDualFrequencyTone: {
        const auto& dftEvent = dynamic_cast<const DualFrequencyToneEvent&>(in_event);
        if (dftEvent.size() != 2) {
            Assertion(false, "dftEvent.size() == 2", __FILE__, __LINE__);
            return false;
        }
        out << "dualTD<";
        writeFrequencyPairs(out, dftEvent);
        out << ">()";
        return true;
    }
    case ToneDefEvent::eTripleFrequencyTone: {
        const auto& tftEvent = dynamic_cast<const TripleFrequencyToneEvent&>(in_event);
        if (tftEvent.size() != 3) {
            Assertion(false, "tftEvent.size() == 3", __FILE__, __LINE__);
            return false;
        }
        out << "tripleTD<";
        writeFrequencyPairs(out, tftEvent);
        out << ">()";
        return true;
    }
    case ToneDefEvent::eFrequencyModulatedTone: {
        const auto& fmtEvent = dynamic_cast<const FrequencyModulatedToneEvent&>(in_event);
        if (fmtEvent.size() != 1) {
            Assertion(false, "fmtEvent.size() == 1", __FILE__, __LINE__);
            return false;
        }
        out << "frequencyModulatedTD<";
        // The modulating frequency comes first and the carrier second, matching the parameter
        // order of frequencyModulatedTD in the script.
        writeMeanAndDeviation(out, *fmtEvent.begin());
        out << ",";
        writeMeanAndDeviation(out, fmtEvent.getCarrierFrequency());
        out << ">()";
        return true;
    }
    default:
        return true;  // off: nothing
    }
}

} // namespace

// Null gives false. The match is exact and case-sensitive against the four helper names.
bool PreconnectTonesClassifier::isReservedScriptName(const char* in_szName) {
    if (in_szName == nullptr) return false;
    for (const char* szReserved : kReservedNames)
        if (std::string(in_szName) == szReserved) return true;
    return false;
}

// Writes header comments, then one statement per tone (a list of detector terms for its sounding
// events in walk order), then definitions of the four helpers over the audio variable. A reserved
// tone name or a malformed event returns false and leaves the stream partly written.
bool PreconnectTonesClassifier::buildXprScript(const ToneDefSet& in_set, std::iostream& out) const {
    out << "# " << in_set.getName() << "\n";
    out << "# This script is generated by the ToneDetectorComputer\n";
    out << "\n";
    out << "# Declare tone detectors\n";
    for (ToneDefSet::const_iterator itTone = in_set.begin(); itTone != in_set.end(); ++itTone) {
        if (itTone->second.isNull()) continue;
        const ToneDef& tone = *itTone->second;
        const std::string strName = tone.getName();
        if (isReservedScriptName(strName.c_str())) {
            TELVARO_LOG_ERROR(getLogger(), "tone name " << strName << " of tone set " << in_set.getName()
                                                        << " is the name of a detection script function");
            return false;
        }
        out << strName << kStatementOpen;
        // For the tone "busy", the line opens with "busy() = { " and the following terms are
        // indented 4 + 7 = 11 spaces, so they line up under the first term.
        const std::string strIndent(strName.size() + kStatementOpenLength, ' ');
        bool bFirstTerm = true;
        // Off events add no term. A tone made only of off events therefore produces an empty term
        // list, "busy() = {  };".
        const bool bWritten = walkTone(tone, [&](const ToneDefEvent& in_event) {
            if (in_event.getType() == ToneDefEvent::eOffTone) return true;
            if (!bFirstTerm) out << ", \n" << strIndent;
            bFirstTerm = false;
            return writeTerm(out, in_event);
        });
        if (!bWritten) return false;
        out << " };\n";
    }
    out << "\n";
    out << "# Convenience Tone detection functions that are all \n";
    out << "# " << kAudioVariable << "input variable\n";
    out << "singleTD<frequency,deviation>() = SingleToneDetector<frequency,deviation>(" << kAudioVariable << ");\n";
    out << "frequencyModulatedTD<frequency, deviation, carrier_frequency, carrier_deviation>() = "
        << "FrequencyModulatedToneDetector<frequency, deviation, carrier_frequency, carrier_deviation>( "
        << kAudioVariable << ");\n";
    out << "tripleTD<frequency_A, deviation_A, frequency_B, deviation_B, frequency_C, deviation_C>() = "
        << "TripleToneDetector<frequency_A, deviation_A, frequency_B, deviation_B, frequency_C, deviation_C> ("
        << kAudioVariable << ");\n";
    out << "dualTD<frequency_A,deviation_A,frequency_B,deviation_B>() = "
        << "DualToneDetector<frequency_A, deviation_A, frequency_B, deviation_B> (" << kAudioVariable << ");\n";
    out << "\n";
    return true;
}

// A periodic tone gets a periodic detector; any other tone gets a plain one. Each event in walk
// order, off events included, becomes one element. The caller owns the returned detector. On any
// failure the unique_ptr deletes the partly built detector and the function returns null.
MachineLearning::SequenceDetector* PreconnectTonesClassifier::buildSequenceDetector(const ToneDef& in_tone) const {
    std::unique_ptr<MachineLearning::SequenceDetector> pSequenceDetector;
    MachineLearning::HMMBasedSequenceDetector* pHmm = nullptr;
    if (in_tone.isPeriodic()) {
        TELVARO_LOG_DEBUG(getLogger(), "new periodic sequence detector for tone=\"" << in_tone.getName() << "\"");
        auto* pPeriodic = new MachineLearning::TvroPeriodicSequenceDetector();
        pSequenceDetector.reset(pPeriodic);
        // pHmm points to the same object through its HMMBasedSequenceDetector base, which is where
        // setElementContinuous is called.
        pHmm = pPeriodic;
        pPeriodic->appendToLogger(in_tone.getName());
    } else {
        TELVARO_LOG_DEBUG(getLogger(), "new sequence detector for tone=\"" << in_tone.getName() << "\"");
        auto* pPlain = new MachineLearning::TvroSequenceDetector();
        pSequenceDetector.reset(pPlain);
        pHmm = pPlain;
        pPlain->appendToLogger(in_tone.getName());
    }
    std::size_t uiElement = 0;
    const bool bBuilt = walkTone(in_tone, [&](const ToneDefEvent& in_event) {
        const ValueWithTolerance& duration = in_event.getDuration();
        // A continuous element (its written duration is the continuous
        // value, whatever its tolerance) lasts as long as it sounds: past its
        // minimum its score stays up.
        const bool bContinuous = duration.getValue() == ToneDefEvent::cCONTINUOUS;
        // Every event takes an index, off events included, so the indices match the order in which
        // elements are added. The first element is index 0.
        const std::size_t uiThis = uiElement++;
        if (in_event.getType() == ToneDefEvent::eOffTone) {
            // An off element is built from the mean and deviation of its duration. If it is
            // continuous, it is then marked so through its index.
            if (pSequenceDetector->addSeqOffElement(duration.getMeanValue(), duration.getDeviationValue()))
                return !bContinuous || pHmm->setElementContinuous(uiThis);
            Assertion(false, "pSequenceDetector->addSeqOffElement( duration.getMeanValue(), duration.getDeviationValue())",
                      __FILE__, __LINE__);
            return false;
        }
        std::ostringstream oss;
        // The element is labelled with the event's streamed text.
        oss << in_event;
        if (pSequenceDetector->addSeqElement(oss.str().c_str(), duration.getMeanValue(), duration.getDeviationValue()))
            return !bContinuous || pHmm->setElementContinuous(uiThis);
        Assertion(false,
                  "pSequenceDetector->addSeqElement( oss.str().c_str(), duration.getMeanValue(), "
                  "duration.getDeviationValue() )",
                  __FILE__, __LINE__);
        return false;
    });
    return bBuilt ? pSequenceDetector.release() : nullptr;
}

// A time step is found only when the set is a LinearAudioWindower. NaN, infinite, zero and
// negative steps are rejected. out_dStep is written only when the function returns true.
bool PreconnectTonesClassifier::getWindowTimeStep(const MachineLearning::XprClassifierSet* in_pSet, double& out_dStep) {
    const auto* pWindower = dynamic_cast<const Audio::LinearAudioWindower*>(in_pSet);
    if (pWindower == nullptr) return false;
    const double dStep = pWindower->getTimeStep();
    if (!std::isfinite(dStep) || dStep <= 0.0) return false;
    out_dStep = dStep;
    return true;
}

} // namespace Media
} // namespace Telvaro
