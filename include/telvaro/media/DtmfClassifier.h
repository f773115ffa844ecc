// The DTMF classifier of a tone detector, and the events of DTMF digits.
//
// DtmfClassifierXpr, filed as "dtmf" under the one signal id "dtmfs",
// generates a small script "Dtmfs_autogen" whose function "dtmfs" calls the
// tone package's "dtmf.all_dtmfs" on each analysis window, or, when the
// package's "dtmf" script defines "reads_every_push()" as 1 (its
// "all_dtmfs" keeps its state and takes audio of any length), on the audio
// of every push, at most a window at a time, so that a key shows as soon
// as the packet that completes it is written; the sixteen
// values it returns (one per DTMF identifier, RFC 2833 order: 0-9, *, #,
// A-D) become the sixteen entries of the classifier's result, named after
// the media library's DTMF names.  It applies no threshold: the detector
// turns a value reaching 0.5 into the start of a digit and a started value
// falling below 0.49 into its end, and asks the classifier for the events,
// ToneDetectorEventDtmfImpl, which carry the digit.  While "dtmfs" is not
// started every classification gives zeros.
//
// Set-up: configure() (result entries and script text), then the classifier
// set attaches its evaluator through setEvaluator, which hands it the
// script.  A copy has no script text (the evaluator it is attached to holds
// the source's script), zero values and detection stopped.  One thread at a
// time (the detector's).
#ifndef TELVARO_MEDIA_DTMFCLASSIFIER_H
#define TELVARO_MEDIA_DTMFCLASSIFIER_H

#include <telvaro/CallLogger.h>
#include <telvaro/Configuration.h>
#include <telvaro/ObjectWithLogger.h>
#include <telvaro/media/ToneDetectorClassifierSet.h>
#include <telvaro/media/ToneDetectorEvent.h>

#include <media/Dtmf.h>

#include <iosfwd>
#include <sstream>
#include <string>

namespace Telvaro {
namespace Media {

extern const char* const s_szALL_DTMFS;           // "dtmfs"
extern const char* const s_szDtmfClassifierName;  // "dtmf"
extern const char* const s_szXprScriptNameDtmfs;  // "Dtmfs_autogen"
extern const char* const s_szXprFunctionDtmfs;    // "Dtmfs_autogen.dtmfs"

// The logger "voxmantle.media.tone.detector.dtmf.xpr".
AceCleanupLogger& DtmfClassifierXprLogger();

// A detector event about one DTMF digit.
class DtmfToneDetectorEvent : public virtual ::Media::Signal::Detector::Event,
                              public ::Media::ObjectWithDtmfIdentifierEnum {
public:
    ~DtmfToneDetectorEvent() override {}
    virtual DtmfIdentifier getDtmfDigit() const = 0;
    virtual char getDtmfChar() const { return getDtmfChar(getDtmfDigit()); }

    // The identifier as a number 0..15; 0 (with the assertion "in_Dtmf < 16")
    // for anything else.
    static int getDtmfInt(DtmfIdentifier in_Dtmf);
    // The RFC 2833 character of the identifier ('0'-'9', '*', '#', 'A'-'D').
    static char getDtmfChar(DtmfIdentifier in_Dtmf);
};

class ToneDetectorEventDtmfImpl : public ToneDetectorEventSimpleImpl, public virtual DtmfToneDetectorEvent {
public:
    ToneDetectorEventDtmfImpl(SigDetEvtType in_type, const char* in_szSignalName, DtmfIdentifier in_digit,
                              const unsigned long& in_ulTimestamp, const ToneDetector& in_source);
    ToneDetectorEventDtmfImpl(const ToneDetectorEventDtmfImpl& in_other);
    ToneDetectorEventDtmfImpl& operator=(const ToneDetectorEventDtmfImpl&) = delete;
    ~ToneDetectorEventDtmfImpl() override;

    int getSigDetEvtType() const override { return ToneDetectorEventSimpleImpl::getSigDetEvtType(); }
    const char* getSignalName() const override { return ToneDetectorEventSimpleImpl::getSignalName(); }
    unsigned long getTimestamp() const override { return ToneDetectorEventSimpleImpl::getTimestamp(); }
    Cloneable* clone() const override;
    DtmfIdentifier getDtmfDigit() const override { return m_dtmfIdentifier; }
    using DtmfToneDetectorEvent::getDtmfChar;

private:
    DtmfIdentifier m_dtmfIdentifier;
};

// The DTMF half of the tone-classifier interface.
class DtmfClassifierBase : public virtual ToneDetectorClassifier, public ObjectWithLogger<CallLogger> {
public:
    explicit DtmfClassifierBase(const char* in_szLoggerName);
    DtmfClassifierBase(const DtmfClassifierBase& in_other);
    ~DtmfClassifierBase() override;

    // "dtmfs" for any output.
    bool getToneNameForOutput(const char* in_szOutput, std::string& out_strToneName) const override;
    // A ToneDetectorEventDtmfImpl for "dtmfs" with the digit the output
    // names; null (ERROR) for an output that is no DTMF name.
    ::Media::Signal::Detector::Event* createToneDetectorEvent(const char* in_szOutputName, SigDetEvtType in_type,
                                                              const ToneDetector& in_detector) const override;
    const StringVector& getClassifiedTones() const override { return m_vClassifiedTones; }
    // Only "dtmfs": anything else is refused with an ERROR.  A list, when
    // given, receives {"dtmfs"}.
    bool startToneDetection(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) override;
    bool stopToneDetection(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) override;
    void callStart(const char* in_szCallId) override;
    void callEnd() override;

    // The media library's DTMF names, in identifier order.
    const StringVector& getDtmfResultsName() const;

protected:
    virtual bool startToneDetectionImpl(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) = 0;
    virtual bool stopToneDetectionImpl(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) = 0;

    StringVector m_vClassifiedTones;
};

class DtmfClassifierXpr : public MachineLearning::XprClassifierSet::ClassifierImpl, public DtmfClassifierBase {
public:
    DtmfClassifierXpr();
    DtmfClassifierXpr(const DtmfClassifierXpr& in_other);
    DtmfClassifierXpr& operator=(const DtmfClassifierXpr&) = delete;
    ~DtmfClassifierXpr() override;

    Cloneable* clone() const override;
    // The result entries (one per DTMF name) and the script text; true.
    bool configure(const ROConfiguration& in_config);
    // Writes the script text; true.
    bool buildXprScript(std::iostream& out) const;
    bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override;
    // Zero values, and the function (while started) forgets what it heard.
    bool reset() override;
    bool classify(MachineLearning::Classifier::Result& out_result) override;
    using MachineLearning::XprClassifierSet::ClassifierImpl::classify;

    const char* getClassifierName() const override { return s_szDtmfClassifierName; }
    static const char* getDtmfClassifierXprName() { return s_szDtmfClassifierName; }
    bool doesNeedAudio() const override { return true; }
    // While started on a package whose "dtmf" script asks for it.
    bool readsEveryPush() const override { return m_bDetectionStarted && m_bReadsEveryPush; }
    const MapToneDebugInfo& getDebugInfo() const override;

    bool isDetectionStarted() const { return m_bDetectionStarted; }
    // The generated script text (empty in a copy).
    std::string getScriptText() const { return m_scriptStream.str(); }

protected:
    bool startToneDetectionImpl(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) override;
    bool stopToneDetectionImpl(const char* in_szSignal, LimitedObjPtr<StringVector> in_pTones) override;

private:
    bool m_bDetectionStarted;
    bool m_bReadsEveryPush;
    Handle<Math::Xpr::Function, ReferenceCount> m_pFunction;
    std::stringstream m_scriptStream;
    mutable MapToneDebugInfo m_ScratchDebugInfo;
};

} // namespace Media
} // namespace Telvaro

#endif
