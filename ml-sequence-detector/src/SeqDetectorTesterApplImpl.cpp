// Sequence-detector tester: built-in sequences per task and CPA result, the
// input functions of the tool's script and the window loop over a file.
#include <telvaro/ml/SeqDetectorTesterApplImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/DiskFileSystem.h>
#include <telvaro/Logger.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/RegularInFileStream.h>
#include <telvaro/audio/AnnotatedFile.h>
#include <telvaro/audio/AudioFileReader.h>
#include <telvaro/ml/CustomSMSequenceDetector.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

// Builds sequence detectors for a command-line tester and runs them over annotated WAV files. A
// file's single CPA annotation gives a result name and a time. That name, together with
// --cpa-task, selects a row of sequenceTable for the detector's elements and a row of s_inputTable
// for the script function that turns each audio window into an observation vector. run only loads
// and links the script. A ForFile call must read a file before testSeqDetectorOnFile runs on it,
// because it stores the result time that the test reports; computeProbabilities keeps one
// probability per window and getProbability reads them back by time.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.SeqDetectorTesterApplImpl")

namespace po = boost::program_options;

namespace Telvaro {
namespace MachineLearning {

namespace {

// Seconds between observations. It equals the 32 ms hop of the 64 ms windows with 32 ms overlap
// set in testSeqDetectorOnFile, so the two must change together or the time checks in
// computeProbabilities fail.
const double kTimeStep = 0.032;
// Parameter that run sets to --test-input-dir so the evaluator finds the script there.
const char* const s_szScriptsDirParam = "voxmantle.math.xpr.scriptLoader.scriptsDir";

// How the deviation of a tone element follows from its mean.
enum Deviation { FULL, CAPPED, FIXED };

// One timed step of a sequence, with its mean duration in seconds; dDeviation is read only in
// FIXED rows, while FULL and CAPPED rows derive it from the mean in createSeqDetector.
struct Element {
    const char* szName;  // null: an OFF element
    double dMean;
    double dDeviation;  // FIXED rows only
};

// Sequence for one CPA result under one task; bPeriodic picks the periodic HMM detector and dCap
// bounds the tolerance only in CAPPED rows. Each (szTask, szResult) pair appears once in the
// table.
struct SequenceRow {
    const char* szTask;
    const char* szResult;
    bool bPeriodic;
    Deviation deviation;
    double dCap;
    std::vector<Element> vElements;
};

// Function-local static, built on first call; elements are listed in the order the detector must
// see them, and a null name makes an OFF element.
const std::vector<SequenceRow>& sequenceTable() {
    static const std::vector<SequenceRow> s_table = {
        {"tones_us", "CPA_BUSY", true, CAPPED, 0.3, {{"ON", 0.5, 0}, {nullptr, 0.5, 0}}},
        {"tones_us", "CPA_REORDER", true, CAPPED, 0.3, {{"ON", 0.25, 0}, {nullptr, 0.25, 0}}},
        {"tones_us", "CPA_SIT_IC", false, FULL, 0, {{"FREQ1", 0.274, 0}, {"FREQ2", 0.274, 0}, {"FREQ3", 0.38, 0}}},
        {"tones_us", "CPA_SIT_VC", false, FULL, 0, {{"FREQ1", 0.38, 0}, {"FREQ2", 0.274, 0}, {"FREQ3", 0.38, 0}}},
        {"tones_us", "CPA_SIT_NC", false, FULL, 0, {{"FREQ1", 0.38, 0}, {"FREQ2", 0.38, 0}, {"FREQ3", 0.38, 0}}},
        {"tones_us", "CPA_SIT_RO", false, FULL, 0, {{"FREQ1", 0.274, 0}, {"FREQ2", 0.38, 0}, {"FREQ3", 0.38, 0}}},
        {"tones_us", "CPA_NO_ANSWER", true, CAPPED, 0.3, {{"ON", 2.0, 0}, {nullptr, 4.0, 0}}},
        {"tones_uk", "CPA_BUSY", true, CAPPED, 0.2,
         {{"ON", 0.375, 0}, {nullptr, 0.375, 0}, {"ON", 0.375, 0}, {nullptr, 0.375, 0}}},
        {"tones_uk", "CPA_REORDER", true, CAPPED, 0.2,
         {{"ON", 0.4, 0}, {nullptr, 0.35, 0}, {"ON", 0.225, 0}, {nullptr, 0.525, 0}}},
        {"tones_uk", "CPA_SIT", false, FULL, 0, {{"FREQ1", 0.333, 0}, {"FREQ2", 0.333, 0}, {"FREQ3", 0.333, 0}}},
        {"tones_uk", "CPA_NO_ANSWER", true, CAPPED, 0.3,
         {{"ON", 0.4, 0}, {nullptr, 0.2, 0}, {"ON", 0.4, 0}, {nullptr, 2.0, 0}}},
        {"cpa", "CPA_HUMAN", false, FIXED, 0, {{"VOICE", 1.55, 1.4}, {nullptr, 2.0, 1.2}}},
        {"cpa", "CPA_MACHINE", false, FIXED, 0, {{"VOICE", 4.0, 1.0}}},
        {"cpa", "CPA_MACHINE_2", false, FIXED, 0, {{"VOICE", 3.0, 2.0}, {nullptr, 1.0, 1.0}, {"BEEP", 0.5, 0.4}}},
        {"cpa", "CPA_FAX", false, FIXED, 0, {{"2100", 2.0, 1.5}}},
        {"eamd", "EAMD_BEEP", false, FIXED, 0, {{"BEEP", 1.0, 0.9}, {nullptr, 5.0, 4.8}}},
        {"eamd", "EAMD_SILENCE", false, FIXED, 0, {{"VOICE", 15.0, 14.5}, {nullptr, 3.0, 1.5}}},
    };
    return s_table;
}

// Maps a CPA result to the suffix of its script input function; szAssertion is the text reported
// when the result is requested under another task, and tone rows carry a US and a UK suffix.
struct InputRow {
    const char* szResult;
    const char* szTask;  // null: the suffix depends on the task (tone results)
    const char* szAssertion;
    const char* szSuffix;
    const char* szSuffixUk;
};

// Each result appears once, so getSeqDetectorInput can stop at its first match.
const InputRow s_inputTable[] = {
    {"CPA_BUSY", nullptr, nullptr, ".inputSeqDetector_busy", ".inputSeqDetector_busy_uk"},
    {"CPA_REORDER", nullptr, nullptr, ".inputSeqDetector_reorder", ".inputSeqDetector_congestion_uk"},
    {"CPA_NO_ANSWER", nullptr, nullptr, ".inputSeqDetector_ringback", ".inputSeqDetector_ringback_uk"},
    {"CPA_SIT_IC", "tones_us", "m_strCpaTask == \"tones_us\"", ".inputSeqDetector_sit_ic", nullptr},
    {"CPA_SIT_VC", "tones_us", "m_strCpaTask == \"tones_us\"", ".inputSeqDetector_sit_vc", nullptr},
    {"CPA_SIT_NC", "tones_us", "m_strCpaTask == \"tones_us\"", ".inputSeqDetector_sit_nc", nullptr},
    {"CPA_SIT_RO", "tones_us", "m_strCpaTask == \"tones_us\"", ".inputSeqDetector_sit_ro", nullptr},
    {"CPA_SIT", "tones_uk", "m_strCpaTask == \"tones_uk\"", ".inputSeqDetector_sit_uk", nullptr},
    {"CPA_HUMAN", "cpa", "m_strCpaTask == \"cpa\"", ".inputSeqDetector_human", nullptr},
    {"CPA_MACHINE", "cpa", "m_strCpaTask == \"cpa\"", ".inputSeqDetector_machine", nullptr},
    {"CPA_MACHINE_2", "cpa", "m_strCpaTask == \"cpa\"", ".inputSeqDetector_machine_2", nullptr},
    {"CPA_FAX", "cpa", "m_strCpaTask == \"cpa\"", ".inputSeqDetector_fax", nullptr},
    {"EAMD_BEEP", "eamd", "m_strCpaTask == \"eamd\"", ".inputSeqDetector_eamd_beep", nullptr},
    {"EAMD_SILENCE", "eamd", "m_strCpaTask == \"eamd\"", ".inputSeqDetector_eamd_silence", nullptr},
};

// |a - b| relative to b (at least 1e-10) below 1 %.
bool closeEnough(double in_dA, double in_dB) {
    // Example: a = 0.0645, b = 0.064 gives 0.0005 / 0.064 ≈ 0.78 %, so true; the 1e-10 floor keeps
    // a zero b from dividing by zero.
    return std::fabs(in_dA - in_dB) / std::max(std::fabs(in_dB), 1e-10) < 0.01;
}

} // namespace

// Only --debug is registered here, the rest come from addDefaultCmdLineOptions; m_dTimeStep starts
// at 0, so getProbability returns 0 until a file has been tested.
SeqDetectorTesterApplImpl::SeqDetectorTesterApplImpl(const Logger& in_logger, const char* in_szProgName)
    : ApplicationImpl(in_logger, in_szProgName), m_strScriptName("sequence-detector-tester"), m_strDetectorType(),
      m_strDurationType(), m_strScoreType(), m_vDetectorOptions(), m_dTolerance(0.1), m_strCpaTask(), m_bDebug(false),
      m_evaluator(), m_dCpaResultTime(0.0), m_vProbabilities(), m_dFirstWindowTime(0.0), m_dTimeStep(0.0),
      m_strTestInputDir("./test-input"), m_strTonePackageDir("./test-input/tone-package"), m_vInputFiles() {
    m_allowedOptions.add_options()("debug", po::bool_switch(&m_bDebug), "print debug info.");
}

SeqDetectorTesterApplImpl::~SeqDetectorTesterApplImpl() {}

void SeqDetectorTesterApplImpl::addDefaultCmdLineOptions() {
    m_allowedOptions.add_options()(
        "detector-type", po::value<std::string>(&m_strDetectorType),
        "Detector implementation. Valid values are \"HMM\" or \"CustomSM\". MANDATORY")(
        "duration-type", po::value<std::string>(&m_strDurationType),
        "Duration Type. Valid values are \"BOUNDED\" or \"MEAN_AND_DEVIATION\". MANDATORY")(
        "score-type", po::value<std::string>(&m_strScoreType),
        "Score Type. Valid values are \"SUM\", \"PRODUCT\", \"MEAN\", \"GEOMETRIC_MEAN\" and \"MIN\"")(
        "detector-option", po::value<std::vector<std::string> >(&m_vDetectorOptions),
        "custom options for chosen detector type. For HMM, custom option is HMMScoreType whose value could be "
        "\"FORWARD\", \"VITERBI\", \"VITERBI_STATE\", \"VITERBI_FINAL\" or \"VITERBI_FINAL_STATE\"")(
        "tolerance", po::value<double>(&m_dTolerance)->default_value(0.1, "0.10"),
        "tolerance on tones durations (ex. 0.10 for 10% tolerance). Default is  0.10")(
        "cpa-task", po::value<std::string>(&m_strCpaTask)->default_value("tones_us"),
        "CPA task to perform. Could be \"tones_uk\", \"tones_us\", \"cpa\" or \"eamd\". Default is \"tones_us\".")(
        "test-input-dir", po::value<std::string>(&m_strTestInputDir)->default_value("./test-input"),
        "directory of the script \"sequence-detector-tester\". Default is \"./test-input\".")(
        "tone-package-dir", po::value<std::string>(&m_strTonePackageDir)->default_value("./test-input/tone-package"),
        "directory the input functions read their files from. Default is \"./test-input/tone-package\".")(
        "input-file", po::value<std::vector<std::string> >(&m_vInputFiles),
        "annotated WAV file to test (also given without the option name)");
    // A count of -1 sends every positional argument to input-file, so files can be named without
    // the option.
    m_positionalOptions.add("input-file", -1);
}

// Base checks run first and a failure there returns at once; help and parameter-info requests skip
// the checks below. Every missing option is logged before false is returned, so one run reports
// all of them; the detector type itself is checked later, in createSeqDetector.
bool SeqDetectorTesterApplImpl::processCmdlineVarsMap(const po::variables_map& in_vm) {
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    if (isHelpRequested() || in_vm.count(szGetParamInfoOption) != 0) return true;
    bool bOk = true;
    if (in_vm.count("duration-type") == 0) {
        TELVARO_LOG_ERROR(getAppLogger(), "a duration type must be supplied");
        bOk = false;
    }
    if (in_vm.count("score-type") == 0) {
        TELVARO_LOG_ERROR(getAppLogger(), "a score type must be supplied");
        bOk = false;
    }
    // HMM needs exactly one --detector-option, which configureSeqDetectorOptions parses as its
    // HMMScoreType.
    if (m_strDetectorType == "HMM" && m_vDetectorOptions.size() != 1) {
        TELVARO_LOG_ERROR(getAppLogger(), "HMM detector expect a HMMScoreType optional argument");
        bOk = false;
    }
    return bOk;
}

// Loads and links the script from --test-input-dir; getSeqDetectorInput looks its functions up in
// this same evaluator. A failed step returns false without running the later ones.
bool SeqDetectorTesterApplImpl::run() {
    TELVARO_TRACE_SCOPE(getAppLogger(), "SeqDetectorTesterApplImpl::run");
    ParameterTrie config;
    config.setStringParameter(s_szScriptsDirParam, m_strTestInputDir.c_str());
    if (!m_evaluator.configure(config, TSHandle<VirtualFileSystem>())) return false;
    if (!m_evaluator.addScript(m_strScriptName.c_str())) return false;
    return m_evaluator.link(true);
}

// Returns the type name of the file's only CPA annotation, or null when the name is null, the file
// cannot be opened or parsed, or it holds zero or several such annotations. On success it also
// stores that annotation's start time in m_dCpaResultTime, which testSeqDetectorOnFile reports on.
const char* SeqDetectorTesterApplImpl::getCPAResultString(const char* in_szFile) {
    if (in_szFile == nullptr) return nullptr;
    // A regular file only: a FIFO would block and a device never end.
    RegularInFileStream in(in_szFile, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Could not open file " << in_szFile << ". Skipping it" << in.refusalSuffix());
        return nullptr;
    }
    Audio::AnnotatedFile file;
    file.readFromWAV(in);
    // The parse outcome is taken from the stream flags, as readFromWAV's own result is not used.
    if (in.fail() || in.bad()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Error parsing input WAV file : " << in_szFile << ". Skipping it");
        return nullptr;
    }
    const Audio::AnnotatedFile::Annotation* pResult = nullptr;
    for (const Audio::AnnotatedFile::Annotation& a : file.m_vAnnotations) {
        const char* szType = Audio::AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType);
        // Only types beginning with CPA_ count and CPA_EOM is excluded, so a file with CPA_EOM
        // plus one result still yields that result.
        if (std::strncmp(szType, "CPA_", 4) != 0 || std::strcmp(szType, "CPA_EOM") == 0) continue;
        if (pResult != nullptr) {
            TELVARO_LOG_ERROR(getAppLogger(), "More than one CPA result in file " << in_szFile);
            return nullptr;
        }
        pResult = &a;
    }
    if (pResult == nullptr) {
        TELVARO_LOG_ERROR(getAppLogger(), "No CPA result in file " << in_szFile);
        return nullptr;
    }
    m_dCpaResultTime = pResult->m_dStartTime;
    // Named types: the text lives in the type table for the whole process.
    return Audio::AnnotatedFile::Annotation::getAnnotationTypeString(pResult->m_eType);
}

// Builds a detector from the row matching --cpa-task and in_szResult. The object is allocated here
// and not kept, so the caller owns it and must still call configureSeqDetectorOptions. Null comes
// back for an unknown detector type (logged) or a pair with no row (asserted).
SequenceDetector* SeqDetectorTesterApplImpl::createSeqDetector(const char* in_szResult) {
    // A null result becomes the empty string, which matches no row.
    const std::string strResult(in_szResult ? in_szResult : "");
    const SequenceRow* pRow = nullptr;
    for (const SequenceRow& row : sequenceTable())
        if (m_strCpaTask == row.szTask && strResult == row.szResult) pRow = &row;
    if (m_strDetectorType != "HMM" && m_strDetectorType != "CustomSM") {
        TELVARO_LOG_ERROR(getAppLogger(), "unknown sequence detector type: " << m_strDetectorType);
        return nullptr;
    }
    if (pRow == nullptr) {
        Assertion(false, "false", getAppLogger(), __FILE__, __LINE__);
        return nullptr;
    }
    SequenceDetector* pDetector;
    if (m_strDetectorType == "HMM")
        pDetector = pRow->bPeriodic ? static_cast<SequenceDetector*>(new HMMBasedPeriodicSequenceDetector())
                                    : static_cast<SequenceDetector*>(new HMMBasedSequenceDetector(true));
    else
        pDetector = new CustomSMSequenceDetector();
    pDetector->setTimeStep(kTimeStep);
    // Example: tones_us CPA_BUSY with --tolerance 0.1 gives factor min(0.1, 0.3) = 0.1 and a
    // deviation of 0.5 × 0.1 = 0.05 s per element; with --tolerance 0.5 the cap gives 0.3 and 0.15
    // s. FULL rows such as the SIT tones take the tolerance unchanged.
    const double dFactor = pRow->deviation == FULL ? m_dTolerance : std::min(m_dTolerance, pRow->dCap);
    for (const Element& e : pRow->vElements) {
        const double dDeviation = pRow->deviation == FIXED ? e.dDeviation : e.dMean * dFactor;
        // A null name adds an OFF element, so the row's order is the order of the detector's
        // elements.
        if (e.szName) pDetector->addSeqElement(e.szName, e.dMean, dDeviation);
        else pDetector->addSeqOffElement(e.dMean, dDeviation);
    }
    return pDetector;
}

// Reads the file's CPA result, which also sets m_dCpaResultTime for that file, and builds its
// detector.
SequenceDetector* SeqDetectorTesterApplImpl::createSeqDetectorForFile(const char* in_szFile) {
    const char* szResult = getCPAResultString(in_szFile);
    return szResult ? createSeqDetector(szResult) : nullptr;
}

// Applies --duration-type and --score-type to either detector kind and, for HMM, the HMMScoreType
// from --detector-option. Returns false for a detector of neither kind or on any parse failure;
// settings applied before a failure stay applied.
bool SeqDetectorTesterApplImpl::configureSeqDetectorOptions(SequenceDetector& io_detector) {
    HMMBasedSequenceDetector* pHMMDetector = dynamic_cast<HMMBasedSequenceDetector*>(&io_detector);
    CustomSMSequenceDetector* pCustomSMDetector = dynamic_cast<CustomSMSequenceDetector*>(&io_detector);
    if (pHMMDetector == 0 && pCustomSMDetector == 0) {
        Assertion(false, "pHMMDetector != 0 || pCustomSMDetector != 0", getAppLogger(), __FILE__, __LINE__);
        return false;
    }
    const Fallible<SequenceDurationScore::DurationType> durationType =
        SequenceDurationScore::parseDurationType(m_strDurationType.c_str());
    if (!durationType.isValid()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Failed to parse " << m_strDurationType << " as a DurationType");
        return false;
    }
    if (pHMMDetector) pHMMDetector->setDurationType(durationType.value());
    else pCustomSMDetector->setDurationType(durationType.value());
    const Fallible<SequenceDurationScore::ScoreType> scoreType =
        SequenceDurationScore::parseScoreType(m_strScoreType.c_str());
    if (!scoreType.isValid()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Failed to parse " << m_strScoreType << " as a ScoreType");
        return false;
    }
    if (pHMMDetector) pHMMDetector->setScoreType(scoreType.value());
    else pCustomSMDetector->setScoreType(scoreType.value());
    // The HMMScoreType step runs only when --detector-type is HMM, and then the object must also
    // be an HMM detector.
    if (m_strDetectorType != "HMM") return true;
    if (pHMMDetector == 0) {
        Assertion(false, "pHMMDetector != 0", getAppLogger(), __FILE__, __LINE__);
        return false;
    }
    // An empty option list passes an empty string to the parser; processCmdlineVarsMap normally
    // ensures exactly one entry for HMM.
    const std::string strOption = m_vDetectorOptions.empty() ? std::string() : m_vDetectorOptions.front();
    const Fallible<HMMBasedSequenceDetector::HMMScoreType> hmmScoreType =
        HMMBasedSequenceDetector::parseHMMScoreType(strOption.c_str());
    if (!hmmScoreType.isValid()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Failed to parse " << strOption << " as a HMMScoreType");
        return false;
    }
    pHMMDetector->setHMMScoreType(hmmScoreType.value());
    return true;
}

// Returns the configured script function that turns a window into the observation vector for
// in_szResult, or a null handle. Its name is the script name plus the row's suffix, e.g. CPA_BUSY
// under tones_uk gives "sequence-detector-tester.inputSeqDetector_busy_uk", and it reads its files
// relative to --tone-package-dir.
SeqDetectorTesterApplImpl::FunctionHandle SeqDetectorTesterApplImpl::getSeqDetectorInput(const char* in_szResult) {
    const std::string strResult(in_szResult ? in_szResult : "");
    const char* szSuffix = nullptr;
    for (const InputRow& row : s_inputTable) {
        if (strResult != row.szResult) continue;
        // Tone rows serve both tone tasks: tones_us takes szSuffix and tones_uk takes szSuffixUk,
        // while any other task asserts and leaves no suffix.
        if (row.szTask == nullptr) {
            if (m_strCpaTask == "tones_us") szSuffix = row.szSuffix;
            else if (m_strCpaTask == "tones_uk") szSuffix = row.szSuffixUk;
            else Assertion(false, "false", getAppLogger(), __FILE__, __LINE__);
        } else if (m_strCpaTask != row.szTask) {
            // A result that is valid only under another task asserts with the row's own condition
            // text.
            Assertion(false, row.szAssertion, getAppLogger(), __FILE__, __LINE__);
        } else {
            szSuffix = row.szSuffix;
        }
        // Results are unique, so the first matching row decides.
        break;
    }
    // No suffix means either a task mismatch already asserted above or a result missing from the
    // table, which asserts here; both return a null handle.
    if (szSuffix == nullptr) {
        bool bKnown = false;
        for (const InputRow& row : s_inputTable) bKnown = bKnown || strResult == row.szResult;
        if (!bKnown) Assertion(false, "false", getAppLogger(), __FILE__, __LINE__);
        return FunctionHandle();
    }
    FunctionHandle pFunctionPtr = m_evaluator.getFunction((m_strScriptName + szSuffix).c_str());
    if (pFunctionPtr.isNull()) {
        Assertion(false, "!pFunctionPtr.isNull()", getAppLogger(), __FILE__, __LINE__);
        return FunctionHandle();
    }
    // The handle receives the disk file system; the raw pointer is used only to set its working
    // directory before the handle is passed to configure.
    DiskFileSystem* pDisk = new DiskFileSystem();
    TSHandle<VirtualFileSystem> pFileSystem(pDisk);
    if (!pDisk->setWorkingDirectory(m_strTonePackageDir.c_str())) {
        Assertion(false, "pFileSystem->setWorkingDirectory( \"./test-input/tone-package\" )", getAppLogger(),
                  __FILE__, __LINE__);
        return FunctionHandle();
    }
    if (!pFunctionPtr->configure(pFileSystem)) {
        Assertion(false, "pFunctionPtr->configure(pFileSystem)", getAppLogger(), __FILE__, __LINE__);
        return FunctionHandle();
    }
    return pFunctionPtr;
}

// Reads the file's CPA result, setting m_dCpaResultTime, and returns that result's input function.
SeqDetectorTesterApplImpl::FunctionHandle SeqDetectorTesterApplImpl::getSeqDetectorInputForFile(const char* in_szFile) {
    const char* szResult = getCPAResultString(in_szFile);
    return szResult ? getSeqDetectorInput(szResult) : FunctionHandle();
}

// Runs the whole file through in_pFunction and io_detector from in_dStartTime (0 means the start).
// It then logs the probability at the CPA result time, one second later and at the last window.
// m_dCpaResultTime must already belong to this file.
bool SeqDetectorTesterApplImpl::testSeqDetectorOnFile(const char* in_szFile, FunctionHandle in_pFunction,
                                                      SequenceDetector& io_detector, double in_dStartTime) {
    Audio::WindowedAudioFileReader reader;
    Audio::LinearAudioWindower::Config config;
    // At 8 kHz, 64 ms windows with 32 ms overlap advance by 32 ms per window, which is the
    // kTimeStep assumed by getProbability and by the time checks.
    config.m_uiSampleRate = 8000;
    config.m_uiWindowSizeMs = 64;
    config.m_uiWindowOverlapMs = 32;
    config.m_bSuppressDCOffset = true;
    m_dTimeStep = kTimeStep;
    // Resetting to 0 lets computeProbabilities take this file's first window time as its origin.
    m_dFirstWindowTime = 0.0;
    if (!reader.configure(config) || !reader.setSourceAudioFile(in_szFile)) return false;
    if (!reader.gotoStart()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot go to the start of the audio file");
        return false;
    }
    if (in_dStartTime != 0.0 && !reader.gotoAudioTime(in_dStartTime)) {
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot go to audio time " << in_dStartTime << " in audio file " << in_szFile);
        return false;
    }
    // Reset restarts the detector's observation count, which computeProbabilities checks against
    // the reader's clock.
    if (!io_detector.reset()) {
        TELVARO_LOG_ERROR(getAppLogger(), "Cannot reset the sequence detector");
        return false;
    }
    if (!computeProbabilities(in_pFunction, io_detector, reader)) return false;
    const double T = m_dCpaResultTime;
    // Example: with a result at 2.0 s and a first window at 0.064 s, getProbability(2.0) reads
    // index floor(1.936 / 0.032) = 60.
    TELVARO_LOG_INFO(getAppLogger(), "Probability at CPA result t=" << T << "s is: " << getProbability(T));
    TELVARO_LOG_INFO(getAppLogger(), "Probability at t=" << T + 1 << "s is: " << getProbability(T + 1));
    // A file too short for one window has no probability: 0 is shown.
    TELVARO_LOG_INFO(getAppLogger(), "Probability at t=" << reader.getCurrentAudioTime() << "s is: "
                                                         << (m_vProbabilities.empty() ? 0.0 : m_vProbabilities.back()));
    return true;
}

// Assigns each window to the script argument x, evaluates it and feeds the vector to the detector,
// appending the detector's probability so that m_vProbabilities[k] belongs to window k. It fails
// on a null function, a missing x, a failed evaluation or observation, or when either clock strays
// more than 1 % from the expected time.
bool SeqDetectorTesterApplImpl::computeProbabilities(FunctionHandle in_pFunction, SequenceDetector& io_detector,
                                                     Audio::WindowedAudioFileReader& io_reader) {
    if (in_pFunction.isNull()) {
        Assertion(false, "!in_pFunction.isNull()", getAppLogger(), __FILE__, __LINE__);
        return false;
    }
    Handle<Math::Xpr::Variable, ReferenceCount> pX = in_pFunction->getArgument("x");
    if (pX.isNull()) {
        Assertion(false, "!pX.isNull()", getAppLogger(), __FILE__, __LINE__);
        return false;
    }
    m_vProbabilities.clear();
    double dCurrentTime = 0.0;
    double dOffsetFirstWindow = 0.0;
    Math::DoubleVector vWindow;
    Math::DoubleVector vObservation;
    while (io_reader.getNextWindow(vWindow)) {
        // 0.0 means no origin yet: the first window with a nonzero reader time becomes the origin,
        // and each later window adds one step, e.g. 0.064, 0.096, 0.128 s.
        if (m_dFirstWindowTime == 0.0) {
            m_dFirstWindowTime = io_reader.getCurrentAudioTime();
            dCurrentTime = m_dFirstWindowTime;
        } else {
            dCurrentTime += m_dTimeStep;
        }
        TELVARO_LOG_TRACE(getAppLogger(), "XPR input: " << vWindow);
        pX->assign(vWindow);
        vObservation.clear();
        if (!in_pFunction->evaluate(vObservation)) {
            Assertion(false, "in_pFunction->evaluate(vObservation)", getAppLogger(), __FILE__, __LINE__);
            return false;
        }
        TELVARO_LOG_DEBUG(getAppLogger(), "XPR output: " << vObservation);
        if (!io_detector.newObservation(vObservation)) {
            Assertion(false, "in_seqDetector.newObservation(vObservation)", getAppLogger(), __FILE__, __LINE__);
            return false;
        }
        const double p = io_detector.getProbability();
        TELVARO_LOG_DEBUG(getAppLogger(), "Sequence detector probability at time t= " << dCurrentTime << ": " << p);
        m_vProbabilities.push_back(p);
        // On the first window only, record how far the detector's own clock lags the reader's, so
        // later windows compare detector time plus this offset.
        if (dCurrentTime == m_dFirstWindowTime) dOffsetFirstWindow = m_dFirstWindowTime - io_detector.getCurrentTime();
        // Both the reader's time and the offset detector time must stay within 1 % of the origin
        // plus k steps, which catches a window hop that differs from m_dTimeStep.
        if (!closeEnough(dCurrentTime, io_reader.getCurrentAudioTime())) {
            Assertion(false, "CHECK(dCurrentTime, in_audioFileReader.getCurrentAudioTime())", getAppLogger(), __FILE__,
                      __LINE__);
            return false;
        }
        if (!closeEnough(dCurrentTime, dOffsetFirstWindow + io_detector.getCurrentTime())) {
            Assertion(false, "CHECK(dCurrentTime, dOffsetFirstWindow +in_seqDetector.getCurrentTime())", getAppLogger(),
                      __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

// Maps a time to window index floor((t - first) / step); e.g. first 0.064 s and t = 1.0 s give
// 29.25, so index 29. Returns 0 before the first window, past the last one, for a NaN time, or
// before any file has set the step.
double SeqDetectorTesterApplImpl::getProbability(double in_dTime) const {
    if (!(m_dTimeStep > 0.0)) return 0.0;
    const double x = (in_dTime - m_dFirstWindowTime) / m_dTimeStep;
    if (!(x >= 0.0)) return 0.0;
    if (x >= static_cast<double>(m_vProbabilities.size())) return 0.0;
    const std::size_t i = static_cast<std::size_t>(x);
    return i < m_vProbabilities.size() ? m_vProbabilities[i] : 0.0;
}

} // namespace MachineLearning
} // namespace Telvaro
