// The trainer tool's application class and its configuration archive.
#include "NNetArchive.h"

#include "../ml/MLArchive.h"

#include <telvaro/Logger.h>
#include <telvaro/MathArchiveElements.h>
#include <telvaro/NNetBackpropagationTrainer.h>
#include <telvaro/NNetConjugateGradientTrainer.h>
#include <telvaro/NNetRpropTrainer.h>
#include <telvaro/NNetTrainerApplication.h>
#include <telvaro/RegularInFileStream.h>
#include <telvaro/ToolRun.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

#include <fstream>
#include <iostream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.trainer.Application")

namespace po = boost::program_options;

namespace {

const char* const szTrainerConfigOption = "trainer-config";
const char* const szDataGenConfigOption = "data-gen-config";
const char* const szDataGenFilenameOption = "data-gen-filename";
const char* const szValidationDataGenFilenameOption = "validation-data-gen-filename";
const char* const szInputNeuralNetOption = "input-neural-net";
const char* const szOutputNeuralNetOption = "output-neural-net";
const char* const szDumpDefaultTrainerConfigOption = "dump-default-trainer-config";
const char* const szInMemoryDataOption = "in-memory-data";
const char* const szFixedSeedRandomInitOption = "fixed-seed-random-init";
const char* const szScalingDataGenConfigOption = "scaling-gen-config";

typedef Telvaro::NeuralNetwork::ArchiveName::Name Name;
const Name cMY_CONFIG = "myConfig";
const Name cDUMP_ELEMENT = "nnet-trainer-config";

// Every element name a trainer configuration archive may hold.
const char* const cALLOWED_ELEMENTS[] = {
    "boost_serialization", cMY_CONFIG, "m_networkTopology", "m_eTrainerType", "m_trainerConfig", "m_uiNumImput", "m_vLayerTopology",
    "count", "item_version", "item", "m_uiNumNeuron", "m_eActivationFunc", "m_eInitializationType",
    "m_dMinWeightValue", "m_dMaxWeightValue", "m_lSeed", "ConfigImpl", "m_uiMaxEpoch", "m_uiNbEpochsBetweenReports",
    "m_dErrStopThreshold", "ErrorFunction", "m_bPrintClassificationError", "m_dLearningRate", "m_dMomentum",
    "m_dGradStopThreshold", "LearningType", "m_bExtendedConfig", "m_dErrRelStopThreshold", "m_dLineSearchTolerance",
    "m_dFirstStep", "m_bSaturateGamma", "LineMinimizationType", "ConjugateDirectionType", "m_dInitialWeightUpdate",
    "m_dDecreaseFactor", "m_dIncreaseFactor", "m_dMinWeigthUpdate", "m_dMaxWeigthUpdate"};

// The trainers' loggers: progress and end-of-run lines, epoch reports.
const char* const cTRAINER_LOGGER = "voxmantle.ml.nnet.trainer";
const char* const cSUMMARY_LOGGER = "voxmantle.ml.nnet.trainer.summary";

// A configuration archive is small: a megabyte is far above any.
const std::size_t cMAX_CONFIG_BYTES = 1u << 20;

} // namespace

namespace Telvaro {
namespace NeuralNetwork {

// Slurps the stream in 8192-byte chunks and stops once the text passes cMAX_CONFIG_BYTES. For
// example, a 1,050,000-byte file reaches exactly 1,048,576 bytes after 128 full chunks, which is
// allowed, and fails on the next partial read of 1,424 bytes. The text then passes comment
// removal, the element-name check against cALLOWED_ELEMENTS and the reference check, and only then
// is it parsed. On every failure out_config is left as it was.
bool TrainerApplication::readTrainerConfig(std::istream& in, Config& out_config, std::string& out_strError) {
    try {
        std::string strXml;
        char buffer[8192];
        // A short final read sets failbit, so the stream tests false, but gcount still holds the
        // bytes read; the gcount test keeps that tail. When the length is an exact multiple of
        // 8192, the last read gets nothing and the loop ends.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            strXml.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (strXml.size() > cMAX_CONFIG_BYTES) {
                out_strError = "document larger than " + std::to_string(cMAX_CONFIG_BYTES) + " bytes";
                return false;
            }
            if (in.eof()) break;
        }
        if (!MachineLearning::Archive::removeComments(strXml, out_strError)) return false;
        if (!Math::checkArchiveElements(strXml, cALLOWED_ELEMENTS, out_strError)) return false;
        // This is a plain substring search, so the text is refused wherever it occurs, even inside
        // a value.
        if (strXml.find("object_id_reference") != std::string::npos) {
            out_strError = "object references are not part of a trainer configuration";
            return false;
        }
        // The archive reads from the filtered string, not from the caller's stream, so what is
        // parsed is exactly what was checked.
        std::istringstream doc(strXml);
        MachineLearning::Archive::PolymorphicXmlIArchiveNoWindup archive(doc);
        boost::archive::polymorphic_iarchive& ia = archive;
        // Parses into a local record and copies it out field by field only after the whole archive
        // has loaded. A throw part-way through leaves out_config untouched.
        Config config;
        ia >> boost::serialization::make_nvp(cMY_CONFIG, config);
        out_config.m_networkTopology = config.m_networkTopology;
        out_config.m_eTrainerType = config.m_eTrainerType;
        out_config.m_pTrainerConfig = std::move(config.m_pTrainerConfig);
        return true;
    } catch (const std::exception& e) {
        out_strError = e.what();
        return false;
    }
}

// The archive's closing output is written when it is destroyed at the end of the try block.
// Testing the stream after that block therefore also covers that last write.
bool TrainerApplication::writeTrainerConfig(std::ostream& out, const Config& in_config, std::string& out_strError) {
    try {
        boost::archive::polymorphic_xml_oarchive archive(out);
        boost::archive::polymorphic_oarchive& oa = archive;
        oa << boost::serialization::make_nvp(cMY_CONFIG, in_config);
    } catch (const std::exception& e) {
        out_strError = e.what();
        return false;
    }
    return static_cast<bool>(out);
}

// Counts the weights layer by layer: each neuron gets one weight per input from the previous layer
// plus one more. For 3 inputs and layers of 4 and 2 neurons, the count is 4*(3+1) + 2*(4+1) = 26.
// It fails on the first input count, layer size or running total out of range, and reports that
// failure.
bool TrainerApplication::checkTopology(const NetworkFactory::Topology& in_topology, std::string& out_strError) {
    std::uint64_t uiInputs = in_topology.m_uiNumImput;
    std::uint64_t uiWeights = 0;
    if (uiInputs == 0 || uiInputs > cMAX_LAYER_SIZE) {
        out_strError = "the network must have from 1 to " + std::to_string(cMAX_LAYER_SIZE) + " inputs";
        return false;
    }
    if (in_topology.m_vLayerTopology.empty()) {
        out_strError = "the network has no layer";
        return false;
    }
    for (const NetworkFactory::LayerTopology& layer : in_topology.m_vLayerTopology) {
        if (layer.m_uiNumNeuron == 0 || layer.m_uiNumNeuron > cMAX_LAYER_SIZE) {
            out_strError = "a layer must have from 1 to " + std::to_string(cMAX_LAYER_SIZE) + " neurons";
            return false;
        }
        // The limit is checked after each layer, so an oversized network is refused at the first
        // layer that takes the total past cMAX_WEIGHTS.
        uiWeights += layer.m_uiNumNeuron * (uiInputs + 1);
        if (uiWeights > cMAX_WEIGHTS) {
            out_strError = "the network would have more than " + std::to_string(cMAX_WEIGHTS) + " weights";
            return false;
        }
        // The next layer's inputs are this layer's neurons.
        uiInputs = layer.m_uiNumNeuron;
    }
    return true;
}

// Most options write straight into members through po::value. The validation filename is not bound
// to a member; run reads it from m_varsMap.
TrainerApplication::TrainerApplication(const char* in_szName)
    : NNetApplicationImpl(*fileScopeLogger(), in_szName), m_bDump(false), m_lFixedSeed(0) {
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    m_allowedOptions.add_options()
        (szTrainerConfigOption, po::value<std::string>(&m_strTrainerConfig), "trainer configuration file. MANDATORY")
        (szDataGenConfigOption, po::value<std::string>(&m_strDataGenConfig), "data generator configuration file. MANDATORY")
        (szDataGenFilenameOption, po::value<std::string>(&m_strDataGenFilename), "data generator input file")
        (szValidationDataGenFilenameOption, po::value<std::string>(), "validation data generator input file")
        (szInputNeuralNetOption, po::value<std::string>(&m_strInputNeuralNet), "serialized neural net to train (optional)")
        (szOutputNeuralNetOption, po::value<std::string>(&m_strOutputNeuralNet),
         "serialized neural net after training. MANDATORY")
        (szDumpDefaultTrainerConfigOption, po::bool_switch(&m_bDump), "dump the default trainer config to stdout")
        (szInMemoryDataOption, po::bool_switch(&m_bInMemoryData), "load all the training data in memory for speed")
        (szFixedSeedRandomInitOption, po::value<std::int64_t>(&m_lFixedSeed),
         "perform random initialization of network weights with the seed provided")
        (szScalingDataGenConfigOption, po::value<std::string>(&m_strScalingConfig), "scaling data generator config file");
}

TrainerApplication::~TrainerApplication() {}

void TrainerApplication::writeUsage(std::ostream& out) const {
    out << "Usage : " << getProgname() << " [options]" << std::endl << m_allowedOptions;
}

// Help, parameter-info requests and the dump switch need no files, so they skip the mandatory
// checks. Otherwise all three mandatory options are checked before returning, so every missing one
// is logged in a single run.
bool TrainerApplication::processCmdlineVarsMap(const po::variables_map& in_vm) {
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNetwork::TrainerApplication::processCmdlineVarsMap");
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    if (isHelpRequested() || !getParamInfoRegexps().empty() ||
        (in_vm.count(szDumpDefaultTrainerConfigOption) && in_vm[szDumpDefaultTrainerConfigOption].as<bool>()))
        return true;
    bool bOk = true;
    if (!in_vm.count(szTrainerConfigOption)) {
        TELVARO_LOG_ERROR(m_logger, "a trainer configuration file must be supplied");
        bOk = false;
    }
    if (!in_vm.count(szDataGenConfigOption)) {
        TELVARO_LOG_ERROR(m_logger, "a data generator configuration file must be supplied");
        bOk = false;
    }
    if (!in_vm.count(szOutputNeuralNetOption)) {
        TELVARO_LOG_ERROR(m_logger, "a filename for saving the trained neural network must be supplied");
        bOk = false;
    }
    return bOk;
}

// Writes five default configurations, each preceded by a '#' line, all to one XML archive on
// stdout. The '#' lines go to std::cout directly, so they are interleaved with the archive's own
// output.
bool TrainerApplication::dumpDefaultTrainerConfig() {
    try {
        std::vector<Config> vConfigs(5);
        const struct {
            const char* szComment;
            Trainer::TrainerType eType;
            bool bExtended;
        } dumps[] = {
            {"# This config is for a backpropagation trainer", Trainer::BACKPROPAGATION, false},
            {"# This config is for a conjugate gradient trainer", Trainer::CONJUGATE_GRADIENT, false},
            {"# This is an extended config for a conjugate gradient trainer", Trainer::CONJUGATE_GRADIENT, true},
            {"# This config is for a Rprop trainer", Trainer::RPROP, false},
            {"# This is an extended config for a Rprop trainer", Trainer::RPROP, true},
        };
        boost::archive::polymorphic_xml_oarchive archive(std::cout);
        boost::archive::polymorphic_oarchive& oa = archive;
        // The loop bound 5 must match both the length of dumps and the size of vConfigs.
        for (std::size_t i = 0; i < 5; ++i) {
            Config& c = vConfigs[i];
            c.m_eTrainerType = dumps[i].eType;
            c.m_pTrainerConfig.reset(TrainerApplication::newTrainerConfig(dumps[i].eType));
            // Only the conjugate-gradient and Rprop configs carry the extended flag; for the
            // backpropagation entry both casts fail and bExtended is ignored.
            if (ConjugateGradientTrainer::Config* p = dynamic_cast<ConjugateGradientTrainer::Config*>(c.m_pTrainerConfig.get()))
                p->m_bExtendedConfig = dumps[i].bExtended;
            if (RpropTrainer::Config* p = dynamic_cast<RpropTrainer::Config*>(c.m_pTrainerConfig.get()))
                p->m_bExtendedConfig = dumps[i].bExtended;
            std::cout << dumps[i].szComment << std::endl;
            oa << boost::serialization::make_nvp(cDUMP_ELEMENT, c);
        }
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(m_logger, "failed to serialize default trainer configurations: " << e.what());
        return false;
    }
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

// Builds the trainer named by m_eTrainerType and configures it from the matching derived config.
// If the stored config is of another type, the cast fails and pTrainer stays null, which is
// reported through the assertion below. An unknown type is logged and returns a null pointer
// directly.
CountedObjPtr<Trainer> TrainerApplication::createTrainerFromConfig(const Config& in_config) {
    const TrainerImpl::Config* p = in_config.m_pTrainerConfig.get();
    bool bConfigured = false;
    const char* szClass = "";
    CountedObjPtr<Trainer> pTrainer;
    switch (in_config.m_eTrainerType) {
    case Trainer::BACKPROPAGATION: {
        const BackPropagationTrainer::Config* pDerived = dynamic_cast<const BackPropagationTrainer::Config*>(p);
        if (!pDerived) break;
        // Ownership passes to the counted pointer at once, so an early return frees the trainer.
        BackPropagationTrainer* pNew = new BackPropagationTrainer;
        pTrainer = pNew;
        szClass = "BackPropagationTrainer";
        bConfigured = pNew->configure(*pDerived);
        break;
    }
    case Trainer::CONJUGATE_GRADIENT: {
        const ConjugateGradientTrainer::Config* pDerived = dynamic_cast<const ConjugateGradientTrainer::Config*>(p);
        if (!pDerived) break;
        ConjugateGradientTrainer* pNew = new ConjugateGradientTrainer;
        pTrainer = pNew;
        szClass = "ConjugateGradientTrainer";
        bConfigured = pNew->configure(*pDerived);
        break;
    }
    case Trainer::RPROP: {
        const RpropTrainer::Config* pDerived = dynamic_cast<const RpropTrainer::Config*>(p);
        if (!pDerived) break;
        RpropTrainer* pNew = new RpropTrainer;
        pTrainer = pNew;
        szClass = "RpropTrainer";
        bConfigured = pNew->configure(*pDerived);
        break;
    }
    default:
        TELVARO_LOG_ERROR(m_logger, "failed to find the derived config type for the trainer");
        return CountedObjPtr<Trainer>();
    }
    if (pTrainer.isNull()) {
        Assertion(false, "pDerivedConfig != 0", m_logger, __FILE__, __LINE__);
        return pTrainer;
    }
    // szClass was set together with pTrainer, so by this point it names the trainer that failed to
    // configure.
    if (!bConfigured) {
        TELVARO_LOG_ERROR(m_logger, "failed to configure the " << szClass << " trainer from file " << m_strTrainerConfig);
        return CountedObjPtr<Trainer>();
    }
    return pTrainer;
}

// Without input-neural-net, it builds a fresh network from the checked topology. With it, it loads
// the file, and the topology, including any fixed-seed override made in run, is not used.
Handle<TrainableNeuralNet> TrainerApplication::createNeuralNetFromConfig(const Config& in_config) {
    if (!m_varsMap.count(szInputNeuralNetOption)) {
        TELVARO_LOG_INFO(m_logger, "Building the neural net to train from topology in file " << m_strTrainerConfig);
        std::string strError;
        if (!checkTopology(in_config.m_networkTopology, strError)) {
            TELVARO_LOG_ERROR(m_logger, "refused the network topology in file " << m_strTrainerConfig << " : " << strError);
            return Handle<TrainableNeuralNet>();
        }
        Handle<TrainableNeuralNet> pNet(NetworkFactory::getNeuralNetwork(in_config.m_networkTopology));
        if (pNet.isNull()) Assertion(false, "!pNeuralNet.isNull()", m_logger, __FILE__, __LINE__);
        return pNet;
    }
    TELVARO_LOG_INFO(m_logger, "Loading the neural net to train from " << m_strInputNeuralNet);
    RegularInFileStream in(m_strInputNeuralNet.c_str());
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(m_logger, "Failed to open file for reading " << m_strInputNeuralNet << in.refusalSuffix());
        return Handle<TrainableNeuralNet>();
    }
    // The unique_ptr frees the network read from the file on each early return below.
    std::unique_ptr<NeuralNet> pRead(readNeuralNetFromXML(in));
    if (!pRead) {
        TELVARO_LOG_ERROR(m_logger, "failed to load neural network from file " << m_strInputNeuralNet);
        return Handle<TrainableNeuralNet>();
    }
    TrainableNeuralNet* pTrainable = dynamic_cast<TrainableNeuralNet*>(pRead.get());
    if (!pTrainable) {
        TELVARO_LOG_ERROR(m_logger,
                          "You need to provide a TrainableNeuralNet to the trainer. You have provided a simple NeuralNet");
        return Handle<TrainableNeuralNet>();
    }
    // Ownership moves to the returned Handle only after the cast succeeds.
    pRead.release();
    return Handle<TrainableNeuralNet>(pTrainable);
}

bool TrainerApplication::run() {
    // The logger configuration of initialize() resets the level set when
    // the application was built.  The epoch reports, the end-of-run lines
    // and the snapshots follow the trainer's loggers: unless the
    // configuration gives those a level of their own, they are at INFO, so
    // that a run shows its progress with the default logging.
    m_logger.setLogLevel(INFO_LOG_LEVEL);
    // A trainer logger is raised to INFO only if its level is NOT_SET, so a level given by the
    // logging configuration stays in force.
    for (const char* szName : {cTRAINER_LOGGER, cSUMMARY_LOGGER}) {
        Logger logger(szName);
        if (logger.getLogLevel() == NOT_SET_LOG_LEVEL) logger.setLogLevel(INFO_LOG_LEVEL);
    }
    TELVARO_TRACE_SCOPE(m_logger, "NeuralNetwork::TrainerApplication::run");
    if (!getParamInfoRegexps().empty()) return true;
    if (isHelpRequested()) {
        logHelpMessage();
        return true;
    }
    // Dumping needs no config or data, so it returns before any file is opened.
    if (m_bDump) return dumpDefaultTrainerConfig();

    Config config;
    // An empty path skips reading, and the default-constructed config is used as it is.
    if (!m_strTrainerConfig.empty()) {
        // A regular file only: a FIFO would block and a device never end.
        RegularInFileStream in(m_strTrainerConfig.c_str(), std::ios::binary);
        if (!in.is_open()) {
            TELVARO_LOG_ERROR(m_logger, "failed to open trainer config file " << m_strTrainerConfig << " for reading"
                                                                              << in.refusalSuffix());
            return false;
        }
        std::string strError;
        if (!readTrainerConfig(in, config, strError)) {
            TELVARO_LOG_ERROR(m_logger, "failed to parse trainer config from " << m_strTrainerConfig << " : " << strError);
            return false;
        }
    }
    TELVARO_LOG_INFO(m_logger, "Successfully loaded trainer config from " << m_strTrainerConfig);
    // The command-line seed overrides the initialization type and seed read from the archive.
    if (m_varsMap.count(szFixedSeedRandomInitOption)) {
        config.m_networkTopology.m_eInitializationType = NetworkFactory::RANDOM_FIXED_SEED;
        config.m_networkTopology.m_lSeed = m_lFixedSeed;
    }
    // Both objects are built before either is checked, so both sets of errors are logged.
    CountedObjPtr<Trainer> pTrainer = createTrainerFromConfig(config);
    Handle<TrainableNeuralNet> pNet = createNeuralNetFromConfig(config);
    if (pTrainer.isNull()) {
        Assertion(false, "!pTrainer.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (pNet.isNull()) {
        Assertion(false, "!pNeuralNet.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    pTrainer->setNeuralNet(pNet);
    // The same handle is given to the training and validation generators.
    MachineLearning::ResettableHandle hReset(pNet, DynamicCast);
    CountedObjPtr<MachineLearning::DataGenerator> pGen = newDataGenerator(
        m_strDataGenConfig.c_str(), m_strDataGenFilename.c_str(), hReset, m_strScalingConfig.c_str());
    if (pGen.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "NeuralNetwork::TrainerApplication::run" << " : failed to create the training data generator");
        return false;
    }
    pTrainer->setDataGenerator(pGen);
    // A validation generator that cannot be built is only logged, and training goes on without
    // one.
    if (m_varsMap.count(szValidationDataGenFilenameOption)) {
        const std::string strValidation = m_varsMap[szValidationDataGenFilenameOption].as<std::string>();
        CountedObjPtr<MachineLearning::DataGenerator> pValidation =
            newDataGenerator(m_strDataGenConfig.c_str(), strValidation.c_str(), hReset, nullptr);
        if (pValidation.isNull()) {
            TELVARO_LOG_ERROR(m_logger, "NeuralNetwork::TrainerApplication::run"
                                            << " : failed to create the test data generator from file " << strValidation);
        } else {
            pTrainer->setValidationDataGenerator(pValidation);
        }
    }
    if (!pTrainer->train()) {
        TELVARO_LOG_ERROR(m_logger, "neural network training failed");
        return false;
    }
    TELVARO_LOG_INFO(m_logger, "Saving the trained neural net to " << m_strOutputNeuralNet);
    // The document is made first: a network the writer refuses leaves no
    // file at all.
    std::ostringstream document;
    // Writing to memory first means a network the writer refuses never truncates an existing
    // output file.
    if (!writeNeuralNetToXML(document, *pNet)) return false;
    // The network goes where it was asked to go or nowhere: a fallback file
    // elsewhere would report success for a result nobody finds.
    std::ofstream out(m_strOutputNeuralNet.c_str(), std::ios::out | std::ios::trunc);
    if (!out) {
        TELVARO_LOG_ERROR(m_logger, "failed to open file for writing " << m_strOutputNeuralNet);
        return false;
    }
    out << document.str();
    // Closing flushes the buffered text, so the check after it also catches write errors that
    // happen during the flush.
    out.close();
    if (!out) {
        TELVARO_LOG_ERROR(m_logger, "failed to write the trained neural net to " << m_strOutputNeuralNet);
        return false;
    }
    return true;
}

// Builds an application under a fixed tool name and returns the exit code that runTool produces
// from it.
int TrainerApplication::runProgram(int in_argc, char** in_argv) {
    TrainerApplication app("voxmantle-nnet-train");
    return runTool(app, in_argc, in_argv);
}

} // namespace NeuralNetwork
} // namespace Telvaro
