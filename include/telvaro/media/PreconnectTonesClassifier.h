// The call-progress ("pre-connect") tone classifier of a tone detector.
//
// Configured from a tone set, it translates the set twice, walking every
// tone's elements in one order (each sequence's events, repeated as often
// as the sequence says, sequence after sequence):
//  - buildXprScript: one expression script for the whole set, a function
//    per tone giving one detector value per sounding element (the four
//    tone-detector functions of the expression language over "audio");
//  - buildSequenceDetector: one sequence detector per tone whose elements
//    are the tone's elements, durations as mean and deviation.
// At run time one ToneDetectorComputer per tone evaluates the tone's
// function once per analysis window and hands the vector to the tone's
// sequence detector; the sequence probability is the tone's output.
//
// The sequence detectors step once per analysis window: their time step is
// the hop of the audio windower that feeds the classifier
// (getWindowTimeStep), cTIME_STEP (32 ms) being the hop of the shipped
// package.  A computer refuses a new step while it is started.
//
// One thread at a time (the thread that feeds the tone detector).
#ifndef TELVARO_MEDIA_PRECONNECTTONESCLASSIFIER_H
#define TELVARO_MEDIA_PRECONNECTTONESCLASSIFIER_H

#include <mathxpr/MathXpr.h>

#include <telvaro/AceCleanup.h>
#include <telvaro/CallLogger.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/ObjectWithStartAndStop.h>
#include <telvaro/media/ToneDefSet.h>
#include <telvaro/ml/SequenceDetector.h>

#include <iosfwd>
#include <string>

namespace Telvaro {

namespace MachineLearning {
class XprClassifierSet;
}

namespace Media {

// The logger "voxmantle.media.tone.detector.preconnect", made when the
// library is loaded and deleted at process exit.
AceCleanupLogger& PreconnectClassifierLogger();

class PreconnectTonesClassifier : public ObjectWithLogger<CallLogger> {
public:
    class ToneDetectorComputer;

    // The hop of the shipped package's windower (8 kHz, 32 ms, no overlap).
    static constexpr double cTIME_STEP = 0.032;
    // The short forms the script defines for the four detector functions:
    // a tone of one of these names would define a function twice.
    static bool isReservedScriptName(const char* in_szName);

    PreconnectTonesClassifier() : ObjectWithLogger<CallLogger>(CallLogger(PreconnectClassifierLogger().getName())) {}

    // Appends the detection script of the set to out.  False when an event
    // cannot be written (a dual tone without two frequencies, ...) or a tone
    // name would clash with the script's own definitions; what was written
    // up to then stays in the stream.
    bool buildXprScript(const ToneDefSet& in_set, std::iostream& out) const;
    // A new sequence detector for the tone (periodic tones get the periodic
    // detector), owned by the caller; null when an element was refused.  The
    // time step is the caller's to set.
    MachineLearning::SequenceDetector* buildSequenceDetector(const ToneDef& in_tone) const;

    // The time step of the windows that the classifier set feeds its
    // classifiers: the hop of its audio windower.  False when the set has
    // no windower or the hop is not a positive time.
    static bool getWindowTimeStep(const MachineLearning::XprClassifierSet* in_pSet, double& out_dStep);
};

// The per-tone worker: the tone's function in the evaluator, the tone's
// sequence detector, the last frame's observations and probability.
// Started exactly when it holds a function.  Copies share the function
// (one thread at a time: a started computer is not copied while a copy
// that shares its function runs elsewhere) and clone the detector.
class PreconnectTonesClassifier::ToneDetectorComputer : public virtual ObjectWithStartAndStop,
                                                       public ObjectWithLogger<CallLogger> {
public:
    ToneDetectorComputer();
    ToneDetectorComputer(const ToneDetectorComputer& in_other);
    ToneDetectorComputer& operator=(const ToneDetectorComputer& in_other);
    ~ToneDetectorComputer() override;

    // The function's name ("___<set>.<tone>") and the detector, owned from
    // now on (an earlier one is deleted); false for a null detector.
    bool configure(const std::string& in_strFunctionName, MachineLearning::SequenceDetector* in_pDetector);
    // Stores the evaluator (not owned); a started computer is restarted on it.
    bool setEvaluator(const LimitedObjPtr<Math::Xpr::Evaluator>& in_pEvaluator);
    // Fetches the function and resets it and the detector.
    bool start() override;
    bool isStarted() const override { return !m_pFunction.isNull(); }
    // Releases the function; always true.
    bool stop() override;
    // One frame: out_dProbability receives the sequence probability.
    bool evaluate(double& out_dProbability);

    // The detector's time step (the analysis window's hop).  Refused: no
    // detector, a step that is not a positive time, or another step while
    // started.
    bool setTimeStep(double in_dStepInS);
    double getTimeStep() const;

    const std::string& getFunctionName() const { return m_strFunctionName; }
    const Math::DoubleVector& getObservations() const { return m_vObservations; }
    double getPreviousProbability() const { return m_dPreviousProbability; }
    const MachineLearning::SequenceDetector* getSequenceDetector() const { return m_pSequenceDetector.get(); }

    TELVARO_CLASS_MEM_ALLOCATOR("ToneDetectorComputer")

private:
    LimitedObjPtr<Math::Xpr::Evaluator> m_pEvaluator;
    std::string m_strFunctionName;
    Handle<Math::Xpr::Function, ReferenceCount> m_pFunction;
    CloneableObjPtr<MachineLearning::SequenceDetector> m_pSequenceDetector;
    Math::DoubleVector m_vObservations;
    double m_dPreviousProbability;
};

} // namespace Media
} // namespace Telvaro

#endif
