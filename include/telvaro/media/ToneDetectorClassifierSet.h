// The classifiers of a tone detector and the set that holds them.
//
// ToneDetectorClassifier is what every classifier inside a tone detector
// implements: an expression classifier (its scripts run in the set's
// evaluator over each analysis window) that names the tones it detects,
// maps each of its outputs to the signal id it belongs to, makes the start
// and end events of its outputs, and starts and stops the detection of a
// signal on request.  The two classifiers of the system are "pre-connect"
// (call-progress tones) and "dtmf".
//
// ToneDetectorClassifierSetImpl owns one AudioClassifierSet, made by
// configure() from a tone package ("dsp/LinearAudioWindowerConfig.xml",
// scripts in "./dsp" and "./tones"), and indexes every classifier by its
// name and by each tone it detects.  Classifiers that need audio are owned
// by the audio classifier set; the helper maps share its counts.  A copy
// made by copyFrom holds clones of every classifier and is not started.
//
// Set-up order: configure, addClassifier for each classifier, start.
// addClassifier takes the classifier in every case (a refused one is
// deleted) and refuses every classifier before configure; reset before
// configure is refused too.  No lock: the set belongs to one detector,
// whose lock covers it (ToneDetectorImpl.h).
#ifndef TELVARO_MEDIA_TONEDETECTORCLASSIFIERSET_H
#define TELVARO_MEDIA_TONEDETECTORCLASSIFIERSET_H

#include <telvaro/AudioClassifierSet.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/ObjectWithStartAndStop.h>
#include <telvaro/StringVector.h>
#include <telvaro/VirtualFileSystem.h>
#include <telvaro/XprClassifierSet.h>
#include <telvaro/media/ToneDetector.h>

#include <map>
#include <memory>
#include <string>

namespace Telvaro {
namespace Media {

class ToneDetectorClassifier : public virtual Cloneable,
                               public virtual MachineLearning::XprClassifier,
                               public virtual CallStartEndObject {
public:
    // The last value of one output and what the classifier keeps beside it.
    class ToneDebugInfo {
    public:
        // Classifiers derive their own details from it; copies of a
        // ToneDebugInfo share them.
        class Details : public virtual Object {
        public:
            ~Details() override {}
        };

        ToneDebugInfo() : m_dValue(0.0) {}
        virtual ~ToneDebugInfo() {}

        double m_dValue;
        Handle<Details, ReferenceCount> m_pDetails;
    };
    typedef std::map<std::string, ToneDebugInfo> MapToneDebugInfo;
    typedef ::Media::Signal::Detector::Event::SigDetEvtType SigDetEvtType;

    ~ToneDetectorClassifier() override {}

    Cloneable* clone() const override = 0;
    // The name the classifier is filed under in its set.
    virtual const char* getClassifierName() const = 0;
    // The signal id an output belongs to; false for an output the
    // classifier does not have.
    virtual bool getToneNameForOutput(const char* in_szOutput, std::string& out_strToneName) const = 0;
    // A new event (owned by the caller) for the start or end of an output.
    virtual ::Media::Signal::Detector::Event* createToneDetectorEvent(const char* in_szOutputName, SigDetEvtType in_type,
                                                                      const ToneDetector& in_detector) const = 0;
    // The signal ids the classifier detects (never empty for a classifier
    // the set accepts).
    virtual const StringVector& getClassifiedTones() const = 0;
    // True: the classifier evaluates expressions over the audio.
    virtual bool doesNeedAudio() const = 0;
    virtual bool startToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) = 0;
    virtual bool stopToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) = 0;
    virtual const MapToneDebugInfo& getDebugInfo() const = 0;
};

class ToneDetectorClassifierSetImpl : public virtual ToneDetectorWithLoggerImpl,
                                      public virtual ObjectWithStartAndStop,
                                      public virtual Resettable {
public:
    typedef Handle<ToneDetectorClassifier, ReferenceCount> ClassifierHandle;
    typedef std::map<std::string, ClassifierHandle> ClassifierMap;

    // The script folders of a tone package, as given to the evaluator.
    static const char* const cSCRIPTS_DIR;

    ToneDetectorClassifierSetImpl();
    ToneDetectorClassifierSetImpl(const ToneDetectorClassifierSetImpl&) = delete;
    ToneDetectorClassifierSetImpl& operator=(const ToneDetectorClassifierSetImpl&) = delete;
    ~ToneDetectorClassifierSetImpl() override;

    // A new, empty audio classifier set configured from the package (the
    // previous one, with its classifiers, is deleted; the helper maps stay).
    bool configure(const TSHandle<VirtualFileSystem>& in_hFileSystem);

    bool start() override;
    // Always true.
    bool stop() override;
    bool isStarted() const override;
    // The audio classifier set's reset; false before configure.
    bool reset() override;
    // Takes in_pNewClassifier in every case; false (the classifier deleted,
    // or kept by the set for a classifier without tones) when refused.
    virtual bool addClassifier(ToneDetectorClassifier* in_pNewClassifier);
    virtual bool getClassifier(const std::string& in_strName, ClassifierHandle& out_hClassifier) const;
    virtual bool findClassifierForTone(const std::string& in_strTone, ClassifierHandle& out_hClassifier) const;

    // Every classifier once, in name order.
    ClassifierMap::const_iterator classifierBegin() const { return m_mapClassifiers.begin(); }
    ClassifierMap::const_iterator classifierEnd() const { return m_mapClassifiers.end(); }
    ClassifierMap::iterator classifierBegin() { return m_mapClassifiers.begin(); }
    ClassifierMap::iterator classifierEnd() { return m_mapClassifiers.end(); }

    // True once configure made an audio classifier set.
    bool hasAudioClassifierSet() const { return m_pAudioClassifierSet != nullptr; }
    // The audio time of the audio classifier set (seconds; 0 before
    // configure).
    double getCurrentAudioTime() const;

protected:
    // Makes this set a copy of in_source (clones of its classifiers); the
    // copy is not started.
    void copyFrom(const ToneDetectorClassifierSetImpl& in_source);
    bool insertInHelperMaps(const std::string& in_strName, const ClassifierHandle& in_hClassifier);
    // Cuts the samples into windows and runs every classifier on each.
    bool pushLinearAudio(const double* in_pBegin, const double* in_pEnd);

private:
    std::unique_ptr<AudioClassifierSet> m_pAudioClassifierSet;
    ClassifierMap m_mapNonAudioClassifiers;
    ClassifierMap m_mapClassifiers;
    ClassifierMap m_mapTonesToClassifier;
    bool m_bStarted;
};

} // namespace Media
} // namespace Telvaro

#endif
