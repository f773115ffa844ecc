// The audio annotation tool.
#include <telvaro/Logger.h>
#include <telvaro/MathSignalFeatureImpl.h>
#include <telvaro/NNetAudioAnnotateApplImpl.h>
#include <telvaro/RegularInFileStream.h>
#include <telvaro/ToolRun.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.audio-annotate")

namespace po = boost::program_options;

namespace {
const char* const szInputFilenameOption = "input-filename";
const char* const szOutputFilenameOption = "output-filename";
const char* const szDebounceOption = "debounce";
const char* const szDataGenConfigOption = "data-gen-config";
const char* const szInputNeuralNetOption = "input-neural-net";
const char* const szLabelsOption = "labels";
// A label line is short: anything longer is not a label file.
const std::size_t cMAX_LABEL_LINE = 4096;

// Outcome of readBoundedLine: a complete line, a line cut at the limit, or nothing left.
enum LineRead { eLINE_OK, eLINE_TOO_LONG, eLINE_END };

// Reads the next line (without its newline) into out_strLine, taking at most
// in_uiMax bytes of it from the stream: a longer line is told without being
// read whole.  eLINE_END when nothing is left to read.
LineRead readBoundedLine(std::istream& in, std::string& out_strLine, std::size_t in_uiMax) {
    out_strLine.clear();
    // The true argument keeps the sentry from skipping whitespace, so blank lines and leading
    // spaces stay visible. A stream already at end or failed gives eLINE_END.
    std::istream::sentry ok(in, true);
    if (!ok) return eLINE_END;
    // Bytes are taken straight from the buffer, so that only bounded input is ever read.
    std::streambuf* pBuffer = in.rdbuf();
    typedef std::char_traits<char> Traits;
    for (;;) {
        const Traits::int_type c = pBuffer->sbumpc();
        // A final line without a newline still counts as a line. For "1 2 x" at the end of the
        // file, this call returns eLINE_OK, and the next returns eLINE_END because eofbit makes
        // the sentry fail.
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(std::ios_base::eofbit);
            return out_strLine.empty() ? eLINE_END : eLINE_OK;
        }
        // A bare newline is an empty line returned as eLINE_OK.
        if (Traits::to_char_type(c) == '\n') return eLINE_OK;
        // Checked before appending, so a line of exactly in_uiMax bytes is accepted. The byte
        // after it gives eLINE_TOO_LONG: that byte is consumed and lost, and the rest of the line
        // stays unread.
        if (out_strLine.size() == in_uiMax) return eLINE_TOO_LONG;
        out_strLine.push_back(Traits::to_char_type(c));
    }
}
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

using Audio::AnnotatedFile;
using MachineLearning::AudioFileDataGenerator;
using MachineLearning::DataGenerator;

// The options write straight into the members when the command line is parsed. The debounce
// defaults to one window.
AudioAnnotateApplImpl::AudioAnnotateApplImpl()
    : NNetApplicationImpl(*fileScopeLogger(), "voxmantle-audio-annotate"), m_uiDebounce(1) {
    m_allowedOptions.add_options()
        (szInputFilenameOption, po::value<std::string>(&m_strInputFilename), "input .wav filename to annotate. MANDATORY")
        (szOutputFilenameOption, po::value<std::string>(&m_strOutputFilename),
         "filename for generated .wav file with annotations. MANDATORY")
        (szDebounceOption, po::value<std::uint64_t>(&m_uiDebounce)->default_value(1), "value of the debounce parameter");
}

AudioAnnotateApplImpl::~AudioAnnotateApplImpl() {}

void AudioAnnotateApplImpl::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options]" << std::endl << m_allowedOptions;
}

// The base options are checked first. A help or parameter-information request skips the mandatory
// checks. Otherwise every missing option is logged before returning, not only the first.
bool AudioAnnotateApplImpl::processCmdlineVarsMap(const po::variables_map& in_vm) {
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    if (isHelpRequested() || !getParamInfoRegexps().empty()) return true;
    bool bOk = true;
    if (!in_vm.count(szInputFilenameOption)) {
        TELVARO_LOG_ERROR(m_logger, "an input audio file must be supplied");
        bOk = false;
    }
    if (!in_vm.count(szOutputFilenameOption)) {
        TELVARO_LOG_ERROR(m_logger, "a filename to save the annotated audio file must be supplied");
        bOk = false;
    }
    // The debounce counts windows: at least one.
    if (in_vm.count(szDebounceOption) && in_vm[szDebounceOption].as<std::uint64_t>() == 0) {
        TELVARO_LOG_ERROR(m_logger, "the debounce value must be at least 1");
        bOk = false;
    }
    return bOk;
}

// The logging level is forced to INFO so that each annotation found is logged. The run builds the
// network and generator, takes the generator's first class as the annotation type, finds the
// spans, then writes the annotated file.
bool AudioAnnotateApplImpl::run() {
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "AudioAnnotateApplImpl::run");
    // Help and parameter information are answered as the trainer, tester
    // and conversion tools answer them (the command line accepted them
    // without the mandatory options, so running on would only fail).
    if (!getParamInfoRegexps().empty()) return true;
    if (isHelpRequested()) {
        logHelpMessage();
        return true;
    }
    CountedObjPtr<NeuralNet> pNet;
    CountedObjPtr<DataGenerator> pGen;
    // AudioAnnotateApplication supplies the network and generator, read from its command-line
    // files.
    if (!createNeuralNetAndDataGenerator(pNet, pGen)) return false;
    AudioFileDataGenerator* pAudio = dynamic_cast<AudioFileDataGenerator*>(pGen.get());
    // Both an empty network and a generator of any other kind end the run here.
    if (!pAudio || pNet.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "Could no cast DataGenerator provided to an AudioFileDataGenerator. Check serialized file.");
        return false;
    }
    if (pAudio->getConfig().m_vClasses.empty()) {
        TELVARO_LOG_ERROR(m_logger, "the data generator names no class to annotate with");
        return false;
    }
    // Only the first class is used; the network is read as a two-way choice for it.
    m_strAnnotationName = pAudio->getConfig().m_vClasses.front();
    const Fallible<AnnotatedFile::Annotation::AnnotationType> type =
        AnnotatedFile::Annotation::parseAnnotationType(m_strAnnotationName.c_str());
    if (!type.isValid()) {
        TELVARO_LOG_ERROR(m_logger, "Annotation type " << m_strAnnotationName << "in data generator is not a valid annotation");
        return false;
    }
    m_annotation.m_eType = type.value();
    // Cleared so that the annotations of an earlier run do not carry over into this one.
    m_vAnnotations.clear();
    return annotate(*pNet, *pAudio) && createOutputFile();
}

// dTime is the end of the latest window, measured in seconds. For a 30 ms window with a 10 ms
// overlap, the first window ends at 0.03 and each later one 0.02 later. With debounce 1 and
// decisions off, on, on, off, the annotation starts at 0.03 and stops at 0.07, the end of the
// window before each change.
bool AudioAnnotateApplImpl::annotate(const NeuralNet& in_nnet, AudioFileDataGenerator& io_generator) {
    const Audio::LinearAudioWindower::Config& audio = io_generator.getConfig().m_audioConfig;
    const double dStep =
        (static_cast<double>(audio.m_uiWindowSizeMs) - static_cast<double>(audio.m_uiWindowOverlapMs)) / 1000.0;
    const double dFirstEnd = static_cast<double>(audio.m_uiWindowSizeMs) / 1000.0;
    // annotate reads only the member, so it checks the value again itself.
    if (m_uiDebounce == 0) {
        TELVARO_LOG_ERROR(m_logger, "the debounce value must be at least 1");
        return false;
    }
    Math::DebounceFeature debouncer(static_cast<unsigned long>(m_uiDebounce));
    debouncer.reset();
    if (!io_generator.gotoStart()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot go to the start of the data set");
        return false;
    }
    bool bFirst = true, bPrevious = false, bOn = false;
    double dTime = 0.0;
    Math::DoubleVector vInput, vOutput, vDecision(1, 0.0), vDebounced;
    while (io_generator.generateNext()) {
        if (!io_generator.getInput(vInput)) {
            Assertion(false, "pGenerator->getInput(vInput)", m_logger, __FILE__, __LINE__);
            return false;
        }
        if (!in_nnet.propagate(vInput, vOutput)) {
            Assertion(false, "in_nnet.propagate(vInput, vOutput)", m_logger, __FILE__, __LINE__);
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, vInput << " --> " << vOutput);
        // The network must give exactly two outputs. Output 0 at least as large as output 1 means
        // the class is present.
        if (vOutput.size() != 2) {
            Assertion(false, "vOutput.size() == 2", m_logger, __FILE__, __LINE__);
            return false;
        }
        vDecision[0] = vOutput[0] >= vOutput[1] ? 1.0 : 0.0;
        vDebounced.clear();
        debouncer.compute(vDecision, vDebounced);
        // A debouncer that yields nothing counts as off.
        bOn = !vDebounced.empty() && vDebounced.back() != 0.0;
        // The first window has no window before it, so a class present there starts at 0.
        if (bFirst) {
            if (bOn) m_annotation.m_dStartTime = 0.0;
            bFirst = false;
            dTime = dFirstEnd;
        } else {
            if (bOn && !bPrevious) m_annotation.m_dStartTime = dTime;
            if (!bOn && bPrevious) {
                m_annotation.m_dStopTime = dTime;
                m_vAnnotations.push_back(m_annotation);
                TELVARO_LOG_INFO(m_logger, "New " << m_strAnnotationName << " annotation :" << " start="
                                                  << m_annotation.m_dStartTime << "s" << " stop="
                                                  << m_annotation.m_dStopTime << "s");
            }
            dTime += dStep;
        }
        TELVARO_LOG_DEBUG(m_logger, "Current audio time is: " << dTime);
        bPrevious = bOn;
    }
    // A span still open at the end stops at the end of the last window. One that would have zero
    // length is dropped.
    if (bPrevious && m_annotation.m_dStartTime != dTime) {
        m_annotation.m_dStopTime = dTime;
        m_vAnnotations.push_back(m_annotation);
        TELVARO_LOG_INFO(m_logger, "New " << m_strAnnotationName << " annotation :" << " start="
                                          << m_annotation.m_dStartTime << "s" << " stop=" << m_annotation.m_dStopTime
                                          << "s");
    }
    return true;
}

bool AudioAnnotateApplImpl::createOutputFile() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AudioAnnotateApplImpl::createOutputFile");
    // A regular file only: a FIFO would block and a device never end.
    RegularInFileStream in(m_strInputFilename.c_str(), std::ios::binary);
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(m_logger, "Could not open input file : " << m_strInputFilename << in.refusalSuffix());
        return false;
    }
    AnnotatedFile file;
    file.readFromWAV(in);
    // The read is judged by the stream state after readFromWAV.
    if (in.fail()) {
        TELVARO_LOG_ERROR(m_logger, "Error parsing input WAV file : " << m_strInputFilename);
        return false;
    }
    // The input is closed before the output is opened, with trunc.
    in.close();
    file.m_vAnnotations = m_vAnnotations;
    std::ofstream out(m_strOutputFilename.c_str(), std::ios::binary | std::ios::trunc);
    if (!out) {
        TELVARO_LOG_ERROR(m_logger, "Could not open output file for writing: " << m_strOutputFilename);
        return false;
    }
    file.writeToWAV(out);
    // Closing before the check also catches a failed final flush.
    out.close();
    if (out.fail()) {
        TELVARO_LOG_ERROR(m_logger, "Error writing WAV file : " << m_strOutputFilename);
        return false;
    }
    return true;
}

AudioAnnotateApplication::AudioAnnotateApplication() {
    m_allowedOptions.add_options()
        (szDataGenConfigOption, po::value<std::string>(&m_strDataGenConfig),
         "annotated-audio data generator configuration file. MANDATORY")
        (szInputNeuralNetOption, po::value<std::string>(&m_strInputNeuralNet), "neural network file. MANDATORY")
        (szLabelsOption, po::value<std::string>(&m_strLabels),
         "label file (\"start stop type\" a line, in seconds) whose annotations are written instead of a network's");
}

AudioAnnotateApplication::~AudioAnnotateApplication() {}

// A label file stands in place of the network and generator files, so giving both is refused.
// Without one, both of those files are mandatory.
bool AudioAnnotateApplication::processCmdlineVarsMap(const po::variables_map& in_vm) {
    bool bOk = AudioAnnotateApplImpl::processCmdlineVarsMap(in_vm);
    if (isHelpRequested() || !getParamInfoRegexps().empty()) return bOk;
    if (in_vm.count(szLabelsOption)) {
        if (in_vm.count(szDataGenConfigOption) || in_vm.count(szInputNeuralNetOption)) {
            TELVARO_LOG_ERROR(m_logger, "a label file replaces the network and its data generator: give one or the other");
            bOk = false;
        }
        return bOk;
    }
    if (!in_vm.count(szDataGenConfigOption)) {
        TELVARO_LOG_ERROR(m_logger, "a data generator configuration file must be supplied");
        bOk = false;
    }
    if (!in_vm.count(szInputNeuralNetOption)) {
        TELVARO_LOG_ERROR(m_logger, "a filename to load a neural network must be supplied");
        bOk = false;
    }
    return bOk;
}

bool AudioAnnotateApplication::run() {
    // Without a label file, or when help or parameter information is asked for, the network path
    // of the base class runs.
    if (m_strLabels.empty() || isHelpRequested() || !getParamInfoRegexps().empty()) return AudioAnnotateApplImpl::run();
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "AudioAnnotateApplication::run");
    std::string strError;
    m_vAnnotations.clear();
    if (!readLabels(m_strLabels, m_vAnnotations, strError)) {
        TELVARO_LOG_ERROR(m_logger, strError);
        return false;
    }
    for (const AnnotatedFile::Annotation& a : m_vAnnotations)
        TELVARO_LOG_INFO(m_logger, "New " << AnnotatedFile::Annotation::getAnnotationTypeString(a.m_eType)
                                          << " annotation :" << " start=" << a.m_dStartTime << "s"
                                          << " stop=" << a.m_dStopTime << "s");
    return createOutputFile();
}

bool AudioAnnotateApplication::readLabels(const std::string& in_strFilename, AnnotatedFile::AnnotationVector& out_vAnnotations,
                                          std::string& out_strError) {
    // A regular file only: a FIFO or a device would block or never end.
    RegularInFileStream in(in_strFilename.c_str());
    // A path that opened as something other than a regular file gets its own message, including
    // the refusal reason.
    if (!in.is_open()) {
        out_strError = in.openFoundNoRegularFile()
                           ? "the label file " + in_strFilename + " is not a regular file" + in.refusalSuffix()
                           : "Could not open label file : " + in_strFilename;
        return false;
    }
    return readLabels(in, in_strFilename, out_vAnnotations, out_strError);
}

// Each line gives "start stop type", in seconds. Blank lines and lines whose first field starts
// with '#' are skipped. A CR before the newline is dropped. Errors name the 1-based line, counting
// every line read. On any error out_vAnnotations is left untouched.
bool AudioAnnotateApplication::readLabels(std::istream& in, const std::string& in_strFilename,
                                          AnnotatedFile::AnnotationVector& out_vAnnotations, std::string& out_strError,
                                          std::size_t in_uiMaxLabels) {
    AnnotatedFile::AnnotationVector v;
    std::vector<std::size_t> vLines;  // the line of each label
    std::string strLine;
    std::size_t uiLine = 0;
    auto refuse = [&](const std::string& in_strWhy) {
        out_strError = "label file " + in_strFilename + " line " + std::to_string(uiLine) + ": " + in_strWhy;
        return false;
    };
    for (;;) {
        const LineRead eRead = readBoundedLine(in, strLine, cMAX_LABEL_LINE);
        if (eRead == eLINE_END) break;
        ++uiLine;
        if (eRead == eLINE_TOO_LONG) return refuse("line longer than " + std::to_string(cMAX_LABEL_LINE) + " bytes");
        if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
        std::istringstream fields(strLine);
        std::string strStart, strStop, strType, strMore;
        // Only a first field starting with '#' makes a comment line. A '#' in a later field is
        // read as data.
        if (!(fields >> strStart) || strStart[0] == '#') continue;
        // Exactly three fields are required; a fourth is refused.
        if (!(fields >> strStop >> strType) || (fields >> strMore))
            return refuse("expected \"start stop type\"");
        // Checked before a label is added, so in_uiMaxLabels labels are accepted and one more is
        // refused.
        if (v.size() == in_uiMaxLabels) return refuse("more than " + std::to_string(in_uiMaxLabels) + " labels");
        double dStart = 0.0, dStop = 0.0;
        std::size_t uiStart = 0, uiStop = 0;
        try {
            // The end positions catch trailing text, as in "1.5s", where 3 of 4 characters parse.
            // Overflow such as "1e999" throws out_of_range and is caught below. "inf" and "nan"
            // parse but fail isfinite.
            dStart = std::stod(strStart, &uiStart);
            dStop = std::stod(strStop, &uiStop);
        } catch (const std::exception&) {
            return refuse("times must be numbers of seconds");
        }
        if (uiStart != strStart.size() || uiStop != strStop.size() || !std::isfinite(dStart) || !std::isfinite(dStop))
            return refuse("times must be numbers of seconds");
        // "2 2 x" is refused because the stop must come after the start.
        if (dStart < 0.0 || dStop <= dStart) return refuse("an annotation must start at 0 s or later and stop after it starts");
        const Fallible<AnnotatedFile::Annotation::AnnotationType> type =
            AnnotatedFile::Annotation::parseAnnotationType(strType.c_str());
        if (!type.isValid()) return refuse("\"" + strType + "\" is not an annotation type");
        v.push_back(AnnotatedFile::Annotation(type.value(), dStart, dStop));
        vLines.push_back(uiLine);
    }
    // Only badbit counts as an error. The eof and fail bits left by reaching the end are normal.
    if (in.bad()) return refuse("read error");
    // Labels of one type must not overlap (touching is not overlapping): the
    // annotated-audio generator refuses such a file.  Sorted by type and
    // start, each label is checked against the one of its type reaching
    // furthest before it.
    std::vector<std::size_t> vOrder(v.size());
    for (std::size_t i = 0; i < vOrder.size(); ++i) vOrder[i] = i;
    // Ties on type and start are ordered by index, so the result and the pair reported do not
    // depend on the sort's stability.
    std::sort(vOrder.begin(), vOrder.end(), [&](std::size_t a, std::size_t b) {
        if (v[a].m_eType != v[b].m_eType) return v[a].m_eType < v[b].m_eType;
        if (v[a].m_dStartTime != v[b].m_dStartTime) return v[a].m_dStartTime < v[b].m_dStartTime;
        return a < b;
    });
    // uiFurthest is the label of the current type with the latest stop so far. With A 0–10, A 3–4,
    // A 5–6, the label 5–6 is checked against 0–10. With A 0–2, A 2–3, the second starts exactly
    // at the first's stop, which is accepted, and becomes the furthest.
    for (std::size_t k = 1, uiFurthest = vOrder.empty() ? 0 : vOrder[0]; k < vOrder.size(); ++k) {
        const std::size_t i = vOrder[k];
        if (v[i].m_eType != v[uiFurthest].m_eType) {
            uiFurthest = i;
            continue;
        }
        if (v[i].m_dStartTime < v[uiFurthest].m_dStopTime) {
            // The two lines are reported in file order, whatever their order in the sort.
            const std::size_t uiFirst = std::min(vLines[i], vLines[uiFurthest]);
            const std::size_t uiSecond = std::max(vLines[i], vLines[uiFurthest]);
            out_strError = "label file " + in_strFilename + " lines " + std::to_string(uiFirst) + " and " +
                           std::to_string(uiSecond) + ": annotations for " +
                           AnnotatedFile::Annotation::getAnnotationTypeString(v[i].m_eType) + " overlap";
            return false;
        }
        if (v[i].m_dStopTime > v[uiFurthest].m_dStopTime) uiFurthest = i;
    }
    // The result is swapped in only once every label has passed.
    out_vAnnotations.swap(v);
    return true;
}

bool AudioAnnotateApplication::createNeuralNetAndDataGenerator(CountedObjPtr<NeuralNet>& out_pNet,
                                                               CountedObjPtr<DataGenerator>& out_pGen) {
    RegularInFileStream in(m_strInputNeuralNet.c_str());
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(m_logger, "Failed to open file for reading " << m_strInputNeuralNet << in.refusalSuffix());
        return false;
    }
    out_pNet = readNeuralNetFromXML(in);
    if (out_pNet.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "failed to load neural network from file " << m_strInputNeuralNet);
        return false;
    }
    // The generator gets no entity to reset and no scaling, and is kept in memory only if
    // m_bInMemoryData is set.
    out_pGen = newDataGenerator(m_strDataGenConfig.c_str(), m_strInputFilename.c_str(), MachineLearning::ResettableHandle(),
                                nullptr);
    return !out_pGen.isNull();
}

// Each call builds a fresh application and leaves parsing, running and the exit code to runTool.
int AudioAnnotateApplication::runProgram(int in_argc, char** in_argv) {
    AudioAnnotateApplication app;
    return runTool(app, in_argc, in_argv);
}

} // namespace NeuralNetwork
} // namespace Telvaro
