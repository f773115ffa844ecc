// The application class of the sequence-detector tester: tries a sequence
// detector on annotated WAV recordings of call outcomes.  For each file it
// reads the one CPA result annotation and its start time, builds the
// built-in detector for that result and the chosen task ("tones_us",
// "tones_uk", "cpa", "eamd") of the chosen kind ("HMM" or "CustomSM") with
// the duration, score and HMM score types of the command line, takes the
// matching input function of its expression script, feeds the function's
// value for every 64 ms window (32 ms hop, 8 kHz) to the detector and logs
// the probability at the result's time, one second later and at the end.
//
// The script directory ("./test-input") and the tone-package directory
// ("./test-input/tone-package") are options with those defaults.
#ifndef TELVARO_ML_SEQDETECTORTESTERAPPLIMPL_H
#define TELVARO_ML_SEQDETECTORTESTERAPPLIMPL_H

#include <mathxpr/MathXpr.h>
#include <telvaro/ApplicationImpl.h>
#include <telvaro/DoubleVector.h>
#include <telvaro/Handle.h>
#include <telvaro/ml/SequenceDetector.h>

#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {
class WindowedAudioFileReader;
}
namespace MachineLearning {

class SeqDetectorTesterApplImpl : public ApplicationImpl {
public:
    typedef Handle<Math::Xpr::Function, ReferenceCount> FunctionHandle;

    SeqDetectorTesterApplImpl(const Logger& in_logger, const char* in_szProgName);
    ~SeqDetectorTesterApplImpl() override;

    // "detector-type", "duration-type", "score-type", "detector-option",
    // "tolerance", "cpa-task", then the two directories and the input files.
    void addDefaultCmdLineOptions();
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    // Loads and links the tool's script.
    bool run() override;

    // The name of the file's one CPA result; null (ERROR) otherwise.
    const char* getCPAResultString(const char* in_szFile);
    // The built-in detector for the result, owned by the caller; null when
    // there is none.
    SequenceDetector* createSeqDetector(const char* in_szResult);
    SequenceDetector* createSeqDetectorForFile(const char* in_szFile);
    bool configureSeqDetectorOptions(SequenceDetector& io_detector);
    FunctionHandle getSeqDetectorInput(const char* in_szResult);
    FunctionHandle getSeqDetectorInputForFile(const char* in_szFile);
    bool testSeqDetectorOnFile(const char* in_szFile, FunctionHandle in_pFunction, SequenceDetector& io_detector,
                               double in_dStartTime);
    bool computeProbabilities(FunctionHandle in_pFunction, SequenceDetector& io_detector,
                              Audio::WindowedAudioFileReader& io_reader);
    // The stored probability of the window holding in_dTime; 0 outside.
    double getProbability(double in_dTime) const;

    // --- Read access and settings (the program and tests) ---
    const std::vector<std::string>& getInputFiles() const { return m_vInputFiles; }
    double getCpaResultTime() const { return m_dCpaResultTime; }
    const Math::DoubleVector& getProbabilities() const { return m_vProbabilities; }
    double getFirstWindowTime() const { return m_dFirstWindowTime; }
    void setDetectorType(const std::string& in_str) { m_strDetectorType = in_str; }
    void setDurationType(const std::string& in_str) { m_strDurationType = in_str; }
    void setScoreType(const std::string& in_str) { m_strScoreType = in_str; }
    void setDetectorOptions(const std::vector<std::string>& in_v) { m_vDetectorOptions = in_v; }
    void setTolerance(double in_d) { m_dTolerance = in_d; }
    void setCpaTask(const std::string& in_str) { m_strCpaTask = in_str; }
    void setTestInputDir(const std::string& in_str) { m_strTestInputDir = in_str; }
    void setTonePackageDir(const std::string& in_str) { m_strTonePackageDir = in_str; }

private:
    std::string m_strScriptName;
    std::string m_strDetectorType;
    std::string m_strDurationType;
    std::string m_strScoreType;
    std::vector<std::string> m_vDetectorOptions;
    double m_dTolerance;
    std::string m_strCpaTask;
    bool m_bDebug;
    Math::Xpr::Evaluator m_evaluator;
    double m_dCpaResultTime;
    Math::DoubleVector m_vProbabilities;
    double m_dFirstWindowTime;
    double m_dTimeStep;
    std::string m_strTestInputDir;
    std::string m_strTonePackageDir;
    std::vector<std::string> m_vInputFiles;
};

} // namespace MachineLearning
} // namespace Telvaro

#endif
