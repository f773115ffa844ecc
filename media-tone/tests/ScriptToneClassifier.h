// A tone classifier for tests, fuzzing and benchmarks: each output is one
// expression over the analysis window "audio" (a script of the classifier's
// own, added to the set's evaluator), reported for the signal id the test
// gives it.  An output is evaluated only while its signal is started (0
// otherwise), as the real classifiers do.  With the expression
// "mean(audio)" and linear audio (type 8) a test sets an output's value
// exactly.  What the detector asks of it is recorded in a log the clones
// share.
//
// Also: the package folder of the tests (a windower configuration of
// 8 kHz, 32 ms windows one after the other) and a disk file system over it.
#ifndef TELVARO_MEDIA_TONE_TESTS_SCRIPTTONECLASSIFIER_H
#define TELVARO_MEDIA_TONE_TESTS_SCRIPTTONECLASSIFIER_H

#include <telvaro/DiskFileSystem.h>
#include <telvaro/media/ToneDetectorClassifierSet.h>
#include <telvaro/media/ToneDetectorEvent.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Test {

class ScriptToneClassifier : public MachineLearning::XprClassifierSet::ClassifierImpl,
                             public virtual Media::ToneDetectorClassifier {
public:
    struct Output {
        std::string strName;        // output name
        std::string strSignal;      // signal id it is reported for
        std::string strExpression;  // over "audio"
    };
    // What the detector asked: "start <signal>", "stop <signal>",
    // "callStart <id>", "callEnd".
    typedef std::vector<std::string> Log;

    ScriptToneClassifier(const std::string& in_strName, const std::string& in_strScript,
                         const std::vector<Output>& in_vOutputs, std::shared_ptr<Log> in_pLog = nullptr,
                         bool in_bNeedsAudio = true)
        : m_strName(in_strName), m_strScript(in_strScript), m_vOutputs(in_vOutputs),
          m_vStarted(in_vOutputs.size(), false), m_pLog(in_pLog), m_bNeedsAudio(in_bNeedsAudio) {
        for (const Output& o : m_vOutputs) {
            m_result.addEntry(o.strName.c_str(), 0.0);
            if (std::find(m_vTones.begin(), m_vTones.end(), o.strSignal) == m_vTones.end())
                m_vTones.push_back(o.strSignal);
        }
        m_vFunctions.resize(m_vOutputs.size());
    }
    ScriptToneClassifier(const ScriptToneClassifier& o)
        : Object(), Resettable(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), Cloneable(),
          MachineLearning::XprClassifier(), CallStartEndObject(), Media::ToneDetectorClassifier(),
          MachineLearning::XprClassifierSet::ClassifierImpl(o), m_strName(o.m_strName), m_strScript(o.m_strScript),
          m_vOutputs(o.m_vOutputs), m_vTones(o.m_vTones), m_vStarted(o.m_vStarted), m_pLog(o.m_pLog),
          m_bNeedsAudio(o.m_bNeedsAudio), m_vFunctions(o.m_vOutputs.size()) {}

    Cloneable* clone() const override { return new ScriptToneClassifier(*this); }
    const char* getClassifierName() const override { return m_strName.c_str(); }

    bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override {
        ClassifierImpl::setEvaluator(in_pEvaluator);
        std::fill(m_vFunctions.begin(), m_vFunctions.end(), Handle<Math::Xpr::Function, ReferenceCount>());
        if (in_pEvaluator.isNull() || in_pEvaluator->hasScript(m_strScript.c_str())) return true;
        std::ostringstream script;
        for (std::size_t i = 0; i < m_vOutputs.size(); ++i)
            script << "o" << i << "() = " << m_vOutputs[i].strExpression << ";\n";
        std::istringstream in(script.str());
        return in_pEvaluator->addScript(in, m_strScript.c_str());
    }

    // The set's classify() (into the classifier's own result) stays visible.
    using MachineLearning::XprClassifierSet::ClassifierImpl::classify;
    bool classify(MachineLearning::Classifier::Result& out_result) override {
        for (std::size_t i = 0; i < m_vOutputs.size(); ++i) {
            double dValue = 0.0;
            if (m_vStarted[i]) {
                if (m_vFunctions[i].isNull()) {
                    if (m_pEvaluator.isNull()) return false;
                    m_vFunctions[i] = m_pEvaluator->getFunction((m_strScript + ".o" + std::to_string(i)).c_str());
                    if (m_vFunctions[i].isNull()) return false;
                }
                LimitedObjPtr<Math::DoubleVector> pValue;
                if (!m_vFunctions[i]->evaluate(pValue) || pValue.isNull() || pValue->empty()) return false;
                dValue = (*pValue)[0];
            }
            out_result[i].m_dValue = dValue;
            m_debug[m_vOutputs[i].strName].m_dValue = dValue;
        }
        return true;
    }

    bool getToneNameForOutput(const char* in_szOutput, std::string& out_strToneName) const override {
        for (const Output& o : m_vOutputs) {
            if (o.strName == in_szOutput) {
                out_strToneName = o.strSignal;
                return true;
            }
        }
        return false;
    }
    ::Media::Signal::Detector::Event* createToneDetectorEvent(const char* in_szOutputName, SigDetEvtType in_type,
                                                              const Media::ToneDetector& in_detector) const override {
        return new Media::ToneDetectorEventSimpleImpl(in_type, in_szOutputName, 0, in_detector);
    }
    const StringVector& getClassifiedTones() const override { return m_vTones; }
    bool doesNeedAudio() const override { return m_bNeedsAudio; }
    bool startToneDetection(const char* in_szRule, LimitedObjPtr<StringVector>) override {
        return setStarted(in_szRule, true, "start ");
    }
    bool stopToneDetection(const char* in_szRule, LimitedObjPtr<StringVector>) override {
        return setStarted(in_szRule, false, "stop ");
    }
    const MapToneDebugInfo& getDebugInfo() const override { return m_debug; }
    void callStart(const char* in_szCallId) override { record(std::string("callStart ") + in_szCallId); }
    void callEnd() override { record("callEnd"); }

    // Makes every signal id of the list unknown to the classifier's start
    // and stop (they answer false).
    void refuse(const std::string& in_strSignal) { m_vRefused.push_back(in_strSignal); }

private:
    bool setStarted(const char* in_szRule, bool in_bStarted, const char* in_szWhat) {
        record(in_szWhat + std::string(in_szRule ? in_szRule : ""));
        if (!in_szRule || std::find(m_vRefused.begin(), m_vRefused.end(), in_szRule) != m_vRefused.end()) return false;
        bool bFound = false;
        for (std::size_t i = 0; i < m_vOutputs.size(); ++i) {
            if (m_vOutputs[i].strSignal == in_szRule) {
                m_vStarted[i] = in_bStarted;
                bFound = true;
            }
        }
        return bFound;
    }
    void record(const std::string& in_str) {
        if (m_pLog) m_pLog->push_back(m_strName + ": " + in_str);
    }

    std::string m_strName;
    std::string m_strScript;
    std::vector<Output> m_vOutputs;
    StringVector m_vTones;
    std::vector<bool> m_vStarted;
    std::shared_ptr<Log> m_pLog;
    bool m_bNeedsAudio;
    std::vector<std::string> m_vRefused;
    std::vector<Handle<Math::Xpr::Function, ReferenceCount> > m_vFunctions;
    MapToneDebugInfo m_debug;
};

// The tests' tone package: VOXMANTLE_TONE_TEST_PACKAGE names it.
inline TSHandle<VirtualFileSystem> testPackage() {
    DiskFileSystem* const pFs = new DiskFileSystem;
    TSHandle<VirtualFileSystem> h(pFs);
    pFs->setWorkingDirectory(VOXMANTLE_TONE_TEST_PACKAGE);
    return h;
}

} // namespace Test
} // namespace Telvaro

#endif
