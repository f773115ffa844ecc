// The conversion tool's application class.
#include <telvaro/MLDataConvertApplication.h>
#include <telvaro/ToolRun.h>

#include <telvaro/Logger.h>
#include <telvaro/MLBinaryFileDataGenerator.h>
#include <telvaro/MLDataConverter.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLRegularInFile.h>
#include <telvaro/MLVectorFileDataGenerator.h>

#include <iostream>
#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.DataConvertApplication")

namespace po = boost::program_options;

namespace Telvaro {
namespace MachineLearning {

namespace {

// These names are shared by option registration in construct and lookup in processCmdlineVarsMap,
// so both must use the same string.
const char* const szInputFileOption = "input-file";
const char* const szOutputFileOption = "output-file";
const char* const szDataGenConfigOption = "datagen-config";
const char* const szOutputDataGenConfigOption = "output-datagen-config";
const char* const szOutputTypeOption = "output-type";
const char* const szTestOption = "test";

// Records only that a reset happened. test compares the flags of the two sources after each
// pattern and then clears them.
class MyResettable : public Resettable {
public:
    MyResettable() : m_bReset(false) {}
    bool reset() override {
        m_bReset = true;
        return true;
    }
    bool m_bReset;
};

// Elements are compared with ==, so a NaN never matches, not even another NaN.
bool sameVectors(const DoubleVector& a, const DoubleVector& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// The handle is attached only if the generator has the requested interface. test calls this once
// for each interface, so a generator with both gets it twice and one with neither gets none.
void registerReset(DataGenerator& in_generator, const ResettableHandle& in_hReset, bool in_bSequence) {
    if (in_bSequence) {
        if (SequenceDataGenerator* p = dynamic_cast<SequenceDataGenerator*>(&in_generator))
            p->setEntityToReset(in_hReset);
    } else if (MultiPassDataGenerator* p = dynamic_cast<MultiPassDataGenerator*>(&in_generator)) {
        p->setEntityToReset(in_hReset);
    }
}

} // namespace

DataConvertApplication::DataConvertApplication(Logger& in_logger, const char* in_szName)
    : ApplicationImpl(in_logger, in_szName), m_bTest(false) {
    construct();
}

DataConvertApplication::DataConvertApplication(const char* in_szName)
    : ApplicationImpl(in_szName), m_bTest(false) {
    construct();
}

DataConvertApplication::~DataConvertApplication() {}

void DataConvertApplication::construct() {
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    // input-file defaults to an empty string, which createDataGenFromConfig treats as no input
    // file.
    m_allowedOptions.add_options()
        (szInputFileOption, po::value<std::string>()->default_value(""), "Input filename for input data generator")
        (szDataGenConfigOption, po::value<std::string>(), "data generator configuration file. MANDATORY")
        (szOutputDataGenConfigOption, po::value<std::string>(), "data generator configuration file. MANDATORY if --test")
        (szOutputFileOption, po::value<std::string>(), "Output filename for output data writer. MANDATORY")
        (szOutputTypeOption, po::value<std::string>(),
         "data writer type. Possible values are \"binary\" or \"vector\". MANDATORY if not --test")
        (szTestOption, po::bool_switch(), "load the two datagen files and config and compare outputs for equality");
}

void DataConvertApplication::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options]" << std::endl << m_allowedOptions;
}

// Returns early for help and parameter-info requests. Otherwise every check runs and errors are
// collected in bOk, so one run reports all missing options. The input generator is built before
// the output generator, because building the second one reuses m_pInputDataGen.
bool DataConvertApplication::processCmdlineVarsMap(const po::variables_map& in_vm) {
    TraceScope traceScope(m_logger, "DataConvertApplication::processCmdlineVarsMap", m_logger.getKnownLogLevel());
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    if (isHelpRequested() || !getParamInfoRegexps().empty()) return true;

    bool bOk = true;
    if (in_vm.count(szInputFileOption)) m_strInputFile = in_vm[szInputFileOption].as<std::string>();
    if (in_vm.count(szOutputFileOption)) m_strOutputFile = in_vm[szOutputFileOption].as<std::string>();
    m_bTest = in_vm.count(szTestOption) && in_vm[szTestOption].as<bool>();

    if (!in_vm.count(szDataGenConfigOption)) {
        TELVARO_LOG_ERROR(m_logger, "cannot configure data generator");
        bOk = false;
    } else {
        m_strDataGenConfig = in_vm[szDataGenConfigOption].as<std::string>();
        if (!createDataGenFromConfig(m_strDataGenConfig.c_str(), m_strInputFile.c_str())) bOk = false;
    }

    if (in_vm.count(szOutputTypeOption)) {
        m_strOutputType = in_vm[szOutputTypeOption].as<std::string>();
        if (::strcasecmp(m_strOutputType.c_str(), "binary") == 0)
            m_pOutputDataWriter = CountedObjPtr<FileDataWriter>(new BinaryFileWriter);
        else if (::strcasecmp(m_strOutputType.c_str(), "vector") == 0)
            m_pOutputDataWriter = CountedObjPtr<FileDataWriter>(new VectorFileWriter);
        else {
            TELVARO_LOG_ERROR(m_logger, szOutputTypeOption << " has to be either \"binary\" or \"vector\"");
            bOk = false;
        }
    } else if (!m_bTest) {
        TELVARO_LOG_ERROR(m_logger, "need an output data type (\"binary\" or \"vector\")");
        bOk = false;
    }

    if (in_vm.count(szOutputDataGenConfigOption)) {
        m_strOutputDataGenConfig = in_vm[szOutputDataGenConfigOption].as<std::string>();
        // createDataGenFromConfig always stores into m_pInputDataGen, so the source generator is
        // saved and put back afterwards. The new generator reads m_strOutputFile, which means test
        // compares the converted file against the source.
        CountedObjPtr<DataGenerator> pSource = m_pInputDataGen;
        if (!createDataGenFromConfig(m_strOutputDataGenConfig.c_str(), m_strOutputFile.c_str())) bOk = false;
        m_pOutputDataGen = m_pInputDataGen;
        m_pInputDataGen = pSource;
    } else if (m_bTest) {
        TELVARO_LOG_ERROR(m_logger, "cannot configure output data generator");
        bOk = false;
    }

    // The output file is required even with --test, because it is what the output generator reads.
    if (!in_vm.count(szOutputFileOption)) {
        TELVARO_LOG_ERROR(m_logger, "need an output filename");
        bOk = false;
    }
    return bOk;
}

// The loaded generator replaces m_pInputDataGen even when loading fails. File-based generators
// require a non-empty input name, and other generators only log a warning when one is given.
bool DataConvertApplication::createDataGenFromConfig(const char* in_szConfigFile, const char* in_szInputFile) {
    const bool bHaveInput = in_szInputFile && *in_szInputFile;
    // Regular files only: a FIFO would block here and a device or a
    // directory would never give a data-generator file.
    RegularInFileStream in(in_szConfigFile);
    if (!in.is_open() || in.fail()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot open data generator config file " << in_szConfigFile << " for input."
                                                                              << in.refusalSuffix());
        return false;
    }
    m_pInputDataGen = CountedObjPtr<DataGenerator>(loadDataGeneratorFromStream(in));
    if (m_pInputDataGen.isNull()) return false;
    if (FileDataGenerator* pFile = dynamic_cast<FileDataGenerator*>(m_pInputDataGen.get())) {
        if (!bHaveInput) {
            TELVARO_LOG_ERROR(m_logger, "This data generator needs an input file so you need  to specify an argument "
                                        "for --"
                                            << szInputFileOption);
            return false;
        }
        return pFile->setCurrentFilename(in_szInputFile);
    }
    if (bHaveInput)
        TELVARO_LOG_WARN(m_logger, "An input file is provided for the data generator but this data generator does "
                                   "not need any input file.");
    return true;
}

// Help and parameter-info runs succeed without converting, and --test skips the writer entirely.
// The writer gets its filename before conversion. Its close is reached only through the two
// concrete writer types.
bool DataConvertApplication::run() {
    TraceScope traceScope(m_logger, "DataConvertApplication::run", m_logger.getKnownLogLevel());
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    if (!getParamInfoRegexps().empty()) return true;
    if (isHelpRequested()) {
        logHelpMessage();
        return true;
    }
    if (m_bTest) return test();
    if (m_pOutputDataWriter.isNull()) {
        Assertion(false, "!m_pOutputDataWriter.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pInputDataGen.isNull()) {
        Assertion(false, "!m_pInputDataGen.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (!m_pOutputDataWriter->setCurrentFilename(m_strOutputFile.c_str())) return false;
    DataConverter myDataConverter;
    myDataConverter.setInputDataGenerator(*m_pInputDataGen);
    myDataConverter.setDataWriter(*m_pOutputDataWriter);
    bool bOk = myDataConverter.convert();
    // The file is complete only once closed.
    if (BinaryFileWriter* pBinary = dynamic_cast<BinaryFileWriter*>(m_pOutputDataWriter.get()))
        bOk = pBinary->close() && bOk;
    else if (VectorFileWriter* pVector = dynamic_cast<VectorFileWriter*>(m_pOutputDataWriter.get()))
        bOk = pVector->close() && bOk;
    // A failed close makes the conversion fail even when convert succeeded.
    if (bOk) {
        TELVARO_LOG_INFO(m_logger, "Conversion succeeded !");
        return true;
    }
    TELVARO_LOG_ERROR(m_logger, "Conversion failed !");
    return false;
}

// Reads both sources in lockstep from their start. For each pattern it compares the reset flags,
// the inputs, whether a target is present, and the targets. It stops at the first difference.
bool DataConvertApplication::test() {
    if (m_pInputDataGen.isNull()) {
        Assertion(false, "!m_pInputDataGen.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pOutputDataGen.isNull()) {
        Assertion(false, "!m_pOutputDataGen.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_INFO(m_logger, "Test of conversion started...");
    // Each source has its own flag, so a reset seen by one source and missed by the other shows up
    // as a difference.
    Handle<MyResettable> pRefReset(new MyResettable), pTestReset(new MyResettable);
    registerReset(*m_pInputDataGen, ResettableHandle(pRefReset), false);
    registerReset(*m_pOutputDataGen, ResettableHandle(pTestReset), false);
    registerReset(*m_pInputDataGen, ResettableHandle(pRefReset), true);
    registerReset(*m_pOutputDataGen, ResettableHandle(pTestReset), true);
    if (!m_pInputDataGen->gotoStart() || !m_pOutputDataGen->gotoStart()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not go to the start of one file");
        return false;
    }
    std::uint64_t i = 0;
    DoubleVector vRef, vTested;
    for (;;) {
        // Both files end at the same pattern, and at the end of their data:
        // a source stopped by an error is not equal to anything.
        const bool bRefNext = m_pInputDataGen->generateNext();
        const bool bTestedNext = m_pOutputDataGen->generateNext();
        if (bRefNext != bTestedNext) {
            TELVARO_LOG_ERROR(m_logger, "Files not equal: " << (bRefNext ? "tested" : "reference")
                                                            << " file has no pattern " << i);
            return false;
        }
        // Here both sources stopped together. The files are equal only if both stopped at the end
        // of their data rather than on an error.
        if (!bRefNext) {
            if (!m_pInputDataGen->atEnd() || !m_pOutputDataGen->atEnd()) {
                TELVARO_LOG_ERROR(m_logger, "Could not read pattern " << i << " of the "
                                                                      << (m_pInputDataGen->atEnd() ? "tested" : "reference")
                                                                      << " file: it stopped on an error");
                return false;
            }
            break;
        }
        if (pRefReset->m_bReset != pTestReset->m_bReset) {
            TELVARO_LOG_ERROR(m_logger, "Files not equal: resets of pattern " << i << " are not equal. Reference is: "
                                                                              << (pRefReset->m_bReset ? 1 : 0));
            return false;
        }
        // The vectors are cleared, so a getInput that copies nothing gives an empty vector rather
        // than the previous pattern's values.
        vRef.clear();
        vTested.clear();
        m_pInputDataGen->getInput(vRef);
        m_pOutputDataGen->getInput(vTested);
        if (!sameVectors(vRef, vTested)) {
            TELVARO_LOG_ERROR(m_logger, "Files not equal: inputs of pattern " << i << " are not equal");
            TELVARO_LOG_ERROR(m_logger, "Reference is: " << vRef);
            TELVARO_LOG_ERROR(m_logger, "Tested is: " << vTested);
            return false;
        }
        // The same vectors are reused, and the returned flag records whether each source had a
        // target.
        const bool bRefTarget = m_pInputDataGen->getTarget(vRef);
        const bool bTestedTarget = m_pOutputDataGen->getTarget(vTested);
        if (bRefTarget != bTestedTarget) {
            TELVARO_LOG_ERROR(m_logger, "Files not equal: target validities of pattern "
                                            << i << " are different. Reference is: " << (bRefTarget ? 1 : 0));
            return false;
        }
        if (bRefTarget && !sameVectors(vRef, vTested)) {
            TELVARO_LOG_ERROR(m_logger, "Files not equal: targets of pattern " << i << " are not equal");
            TELVARO_LOG_ERROR(m_logger, "Reference is: " << vRef);
            TELVARO_LOG_ERROR(m_logger, "Tested is: " << vTested);
            return false;
        }
        // The flags are cleared so the next comparison sees only that pattern's own resets.
        pRefReset->m_bReset = false;
        pTestReset->m_bReset = false;
        ++i;
    }
    TELVARO_LOG_INFO(m_logger, "Number of lines read : " << i);
    TELVARO_LOG_INFO(m_logger, "Files equal");
    return true;
}

// Builds the application under its tool name and hands argument parsing and the run to runTool.
int DataConvertApplication::runProgram(int in_argc, char** in_argv) {
    DataConvertApplication app("voxmantle-data-convert");
    return runTool(app, in_argc, in_argv);
}

} // namespace MachineLearning
} // namespace Telvaro
