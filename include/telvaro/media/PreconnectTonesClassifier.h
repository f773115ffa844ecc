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
// As a tone classifier ("pre-connect") it serves the seven detection rules
// "busy", "dial", "reorder", "ringing", "sit", "disconnect" and
// "dial_start".  A tone may be listed under several rules (the North
// American busy tone is also a "disconnect" tone): the classifier has one
// output per rule and tone, named "<rule>.<tone>", reported for its rule,
// whose value is the tone's sequence probability while that rule is being
// detected and 0 otherwise.  A tone's computer runs while any rule listing
// it is started.  Tones no rule lists get a computer but no output.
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
#include <telvaro/StringVector.h>
#include <telvaro/XprClassifierSet.h>
#include <telvaro/media/ToneDefSet.h>
#include <telvaro/media/ToneDetectorClassifierSet.h>
#include <telvaro/ml/SequenceDetector.h>

#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Telvaro {

namespace MachineLearning {
class XprClassifierSet;
}

namespace Media {

// The logger "voxmantle.media.tone.detector.preconnect", made when the
// library is loaded and deleted at process exit.
AceCleanupLogger& PreconnectClassifierLogger();

class PreconnectTonesClassifier : public MachineLearning::XprClassifierSet::ClassifierImpl,
                                  public virtual ToneDetectorClassifier,
                                  public ObjectWithLogger<CallLogger> {
public:
    class ToneDetectorComputer;
    // The debug details of a tone: the per-element detector values of its
    // last frame.
    class ToneDebugInfoDetails : public ToneDetectorClassifier::ToneDebugInfo::Details {
    public:
        Math::DoubleVector m_vObservations;
    };

    // The hop of the shipped package's windower (8 kHz, 32 ms, no overlap).
    static constexpr double cTIME_STEP = 0.032;
    // The detection rules, in table order.
    static const char* const caszToneType[7];
    // The short forms the script defines for the four detector functions:
    // a tone of one of these names would define a function twice.
    static bool isReservedScriptName(const char* in_szName);
    // "pre-connect".
    static const char* getPreconnectClassifierName();

    PreconnectTonesClassifier();
    PreconnectTonesClassifier(const PreconnectTonesClassifier& in_other);
    PreconnectTonesClassifier& operator=(const PreconnectTonesClassifier&) = delete;
    ~PreconnectTonesClassifier() override;

    TELVARO_CLASS_MEM_ALLOCATOR("PreconnectTonesClassifier")

    // Builds the script, one computer per tone and the outputs of the
    // rules; the configuration is not read.  Once per object; false when
    // the script cannot be built, a tone gets no sequence detector or the
    // set lacks one of the seven rules.
    bool configure(const ToneDefSet& in_set, const ROConfiguration& in_config);

    // Loads the script into the evaluator (a copy has none to load) and
    // hands the evaluator to every computer.
    bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override;
    // Also gives every sequence detector the hop of the set's windower as
    // its time step; false when a computer refuses it.
    bool setClassifierSet(LimitedObjPtr<MachineLearning::XprClassifierSet> in_pSet) override;
    bool classify(MachineLearning::Classifier::Result& out_result) override;
    using MachineLearning::XprClassifierSet::ClassifierImpl::classify;
    // Every output 0.0; computers keep their state.
    bool reset() override;

    Cloneable* clone() const override;
    const char* getClassifierName() const override { return getPreconnectClassifierName(); }
    // The rule an output is reported for.
    bool getToneNameForOutput(const char* in_szOutput, std::string& out_strSignal) const override;
    ::Media::Signal::Detector::Event* createToneDetectorEvent(const char* in_szOutputName, SigDetEvtType in_type,
                                                              const ToneDetector& in_detector) const override;
    // The seven rules, once configured.
    const StringVector& getClassifiedTones() const override { return m_vClassifiedTones; }
    bool doesNeedAudio() const override { return true; }
    // Starts (stops) the rule's outputs and the computers of its tones; a
    // rule the set does not fill is accepted and starts nothing.  A list,
    // when given, receives the rule's tone names.
    bool startToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) override;
    bool stopToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) override;
    // Per tone: its last probability and, as details, its last observations.
    const MapToneDebugInfo& getDebugInfo() const override;
    void callStart(const char* in_szCallId) override;
    void callEnd() override;

    // The rule an output ("<rule>.<tone>") is reported for.
    bool getToneRuleFromToneName(const std::string& in_strOutput, const char*& out_szRule) const;
    // The same for a C string, without building a string (called for every
    // event while audio is written).
    bool getToneRuleFromToneName(const char* in_szOutput, const char*& out_szRule) const;
    // The output name of a tone under a rule.
    static std::string getOutputName(const std::string& in_strRule, const std::string& in_strTone);
    // The tones of a rule, in the rule's order (null for none).
    const StringVector* getRuleTones(const std::string& in_strRule) const;
    const std::string& getScriptName() const { return m_strScriptName; }
    const std::string& getScript() const { return m_strScript; }
    // The computer of a tone, or null.
    const ToneDetectorComputer* getComputer(const std::string& in_strTone) const;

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

private:
    bool startOrStop(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones, bool in_bStart);

    // One output: a tone under a rule.
    struct Output {
        std::string strName;
        std::size_t uiTone;  // index into the computers
        std::size_t uiRule;  // index into caszToneType
    };

    // The computers in the order of the set's tones, with their tone names.
    std::vector<std::string> m_vToneNames;
    std::vector<std::unique_ptr<ToneDetectorComputer>> m_vComputers;
    std::map<std::string, std::size_t> m_mapToneIndex;
    // Started rules listing each tone.
    std::vector<unsigned int> m_vToneStarts;
    // The last probability of each tone within one classify.
    std::vector<double> m_vToneValues;
    std::vector<Output> m_vOutputs;
    // Transparent: looked up by C string without a temporary string.
    std::map<std::string, std::size_t, std::less<>> m_mapOutputIndex;
    bool m_abRuleStarted[7];
    std::map<std::string, StringVector> m_mapTonesByRule;
    StringVector m_vClassifiedTones;
    std::string m_strScriptName;
    std::string m_strScript;
    mutable MapToneDebugInfo m_mapDebugInfo;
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
