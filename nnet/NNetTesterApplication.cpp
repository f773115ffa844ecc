// The tester tool's application class.
#include <telvaro/Logger.h>
#include <telvaro/NNetTesterApplication.h>
#include <telvaro/RegularInFileStream.h>
#include <telvaro/ToolRun.h>

#include <fstream>
#include <iostream>
#include <sstream>

// The file-scope logger also serves as the application's own logger, set in the constructor.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.tester.Application")

namespace po = boost::program_options;

namespace {
// Each string is both the option name on the command line and the key looked up in the variables
// map.
const char* const szDataGenConfigOption = "data-gen-config";
const char* const szDataGenFilenameOption = "data-gen-filename";
const char* const szInputNeuralNetOption = "input-neural-net";
const char* const szPrintErrorOption = "print-error";
const char* const szMeanSquareErrorOption = "mean-square-error";
const char* const szLeastSquareErrorOption = "least-square-error";
const char* const szSumSquareErrorOption = "sum-square-error";
const char* const szCrossEntropyErrorOption = "cross-entropy-error";
const char* const szMultipleCrossEntropyErrorOption = "multiple-cross-entropy-error";
const char* const szClassificationErrorOption = "classification-error";
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

using namespace MachineLearning;

// The value options write straight into the members when the command line is parsed. The
// error-function options take no value, so only their presence counts.
TesterApplication::TesterApplication(const char* in_szProgramName)
    : NNetApplicationImpl(*fileScopeLogger(), in_szProgramName), m_bPrintError(false) {
    m_allowedOptions.add_options()
        (szDataGenConfigOption, po::value<std::string>(&m_strDataGenConfig), "data generator configuration file. MANDATORY")
        (szDataGenFilenameOption, po::value<std::string>(&m_strDataGenFilename), "data generator input file")
        (szInputNeuralNetOption, po::value<std::string>(&m_strInputNeuralNet),
         "input neural network to use in test. MANDATORY")
        (szPrintErrorOption, po::bool_switch(&m_bPrintError),
         "print information on patterns that the NeuralNet failed to classify")
        (szMeanSquareErrorOption, "Compute the mean square error")
        (szLeastSquareErrorOption, "Compute the least square error")
        (szSumSquareErrorOption, "Compute the sum square error")
        (szCrossEntropyErrorOption, "Compute the cross entropy error")
        (szMultipleCrossEntropyErrorOption, "Compute the multiple cross entropy error")
        (szClassificationErrorOption, "Compute the classification error");
    // The level is set to INFO so the final report is shown.
    m_logger.setLogLevel(INFO_LOG_LEVEL);
}

TesterApplication::~TesterApplication() {}

void TesterApplication::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options]" << std::endl << m_allowedOptions;
}

// The base parses the common options first. A help or parameter-info request skips the checks,
// since run then loads nothing.
bool TesterApplication::processCmdlineVarsMap(const po::variables_map& in_vm) {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNetwork::TesterApplication::processCmdlineVarsMap");
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    if (isHelpRequested() || !getParamInfoRegexps().empty()) return true;
    bool bOk = true;
    // A missing configuration is only flagged here, so that a missing network is reported as well
    // before the call fails.
    if (!in_vm.count(szDataGenConfigOption)) {
        TELVARO_LOG_ERROR(m_logger, "a data generator configuration file must be supplied");
        bOk = false;
    }
    if (!in_vm.count(szInputNeuralNetOption)) {
        TELVARO_LOG_ERROR(m_logger, "a filename to load a neural network must be supplied");
        return false;
    }
    if (!bOk) return false;
    int iCount = 0;
    // Classification error selects the classifier stats type, and it counts toward iCount like an
    // error function.
    if (in_vm.count(szClassificationErrorOption)) {
        m_pStats = new ClassifierTesterStats;
        ++iCount;
    } else {
        m_pStats = new TesterStats;
    }
    // Functions are added in this table's order, not in command-line order, and the report lists
    // them the same way. For example, "--sum-square-error --mean-square-error" gives MSE before
    // SSE.
    const struct {
        const char* szOption;
        ErrorFunction* (*make)();
    } functions[] = {
        {szMeanSquareErrorOption, []() -> ErrorFunction* { return new MSEErrorFunction; }},
        {szLeastSquareErrorOption, []() -> ErrorFunction* { return new LSEErrorFunction; }},
        {szSumSquareErrorOption, []() -> ErrorFunction* { return new SSEErrorFunction; }},
        {szCrossEntropyErrorOption, []() -> ErrorFunction* { return new CEErrorFunction; }},
        {szMultipleCrossEntropyErrorOption, []() -> ErrorFunction* { return new MCEErrorFunction; }},
    };
    for (const auto& f : functions) {
        if (!in_vm.count(f.szOption)) continue;
        m_pStats->addErrorFunction(CountedObjPtr<ErrorFunction>(f.make()));
        ++iCount;
    }
    // With no function selected the run still goes on and reports only the pattern count, plus the
    // classification lines if classification error was asked for.
    if (iCount == 0) TELVARO_LOG_WARN(m_logger, "no error function specified on the command line");
    return true;
}

CountedObjPtr<NeuralNet> TesterApplication::createNeuralNetFromConfig() {
    // A regular file only: a FIFO would block and a device never end.
    RegularInFileStream in(m_strInputNeuralNet.c_str());
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(m_logger, "Failed to open file for reading " << m_strInputNeuralNet << in.refusalSuffix());
        // A null pointer tells run that loading failed.
        return CountedObjPtr<NeuralNet>();
    }
    TELVARO_LOG_INFO(m_logger, "Loading the neural net from " << m_strInputNeuralNet);
    CountedObjPtr<NeuralNet> pNet(readNeuralNetFromXML(in));
    if (pNet.isNull()) TELVARO_LOG_ERROR(m_logger, "failed to load neural network from file " << m_strInputNeuralNet);
    return pNet;
}

bool TesterApplication::run() {
    // The logger configuration of initialize() resets the level set when
    // the application was built: the report is at INFO.
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNetwork::TesterApplication::run");
    // A parameter-info request has already been served during option processing, so nothing is
    // loaded or tested.
    if (!getParamInfoRegexps().empty()) return true;
    if (isHelpRequested()) {
        logHelpMessage();
        return true;
    }
    CountedObjPtr<NeuralNet> pNet = createNeuralNetFromConfig();
    if (pNet.isNull()) return false;
    ResettableHandle hReset(pNet, DynamicCast);
    CountedObjPtr<DataGenerator> pGen =
        newDataGenerator(m_strDataGenConfig.c_str(), m_strDataGenFilename.c_str(), hReset, nullptr);
    if (pGen.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "NeuralNetwork::TesterApplication::run" << " : failed to create the training data generator");
        return false;
    }
    // m_pStats is made only by processCmdlineVarsMap, so that call must come before run.
    if (m_pStats.isNull()) {
        Assertion(false, "! m_pStats.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The stats are cleared, the whole data set is run through the network once, and the totals
    // are logged as a single INFO message.
    m_pStats->reset();
    Tester tester;
    if (!tester.test(*pNet, *pGen, *m_pStats, m_bPrintError)) return false;
    std::ostringstream report;
    report << std::endl << *m_pStats;
    TELVARO_LOG_INFO(m_logger, report.str());
    return true;
}

// The program name is fixed here, and the exit code is whatever runTool returns for this
// application.
int TesterApplication::runProgram(int in_argc, char** in_argv) {
    TesterApplication app("voxmantle-nnet-test");
    return runTool(app, in_argc, in_argv);
}

} // namespace NeuralNetwork
} // namespace Telvaro
