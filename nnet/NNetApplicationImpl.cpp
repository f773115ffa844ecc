// The frame of the network tools.
#include <telvaro/Logger.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLInMemoryDataGenerator.h>
#include <telvaro/MLScalingDataGenerator.h>
#include <telvaro/NNetApplicationImpl.h>
#include <telvaro/RegularInFileStream.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.ApplicationImpl")

namespace Telvaro {
namespace NeuralNetwork {

using namespace MachineLearning;

// Builds a generator chain from config files. It loads a generator, then gives it the input file
// and the entity to reset according to which generator kinds its dynamic type is. Optionally it
// wraps the result in an in-memory generator, and then in a scaling generator read from a second
// file. Each failure is logged, except a failed first load, and yields a null pointer.
CountedObjPtr<DataGenerator> newDataGenerator(const char* in_szDataGenConfigFilename, const char* in_szInputFilename,
                                              ResettableHandle in_hEntityToReset, bool in_bInMemory,
                                              const char* in_szScalingGenConfigFilename) {
    const Logger& logger = *fileScopeLogger();
    // Null names become empty strings, so the logging and c_str calls below always have text. An
    // empty config name fails to open.
    const std::string strConfig = in_szDataGenConfigFilename ? in_szDataGenConfigFilename : "";
    const std::string strInput = in_szInputFilename ? in_szInputFilename : "";
    // Regular files only: a FIFO would block and a device never end.
    RegularInFileStream in(strConfig.c_str());
    if (!in.is_open()) {
        TELVARO_LOG_ERROR(logger, "failed to open DataGenerator config file " << strConfig << " for reading"
                                                                              << in.refusalSuffix());
        return CountedObjPtr<DataGenerator>();
    }
    CountedObjPtr<DataGenerator> pGen(loadDataGeneratorFromStream(in));
    // A failed load is passed back as the null pointer it already is; this function logs nothing
    // for it.
    if (pGen.isNull()) return pGen;
    TELVARO_LOG_DEBUG(logger, (in_hEntityToReset.isNull() ? "Current neural net is not resetable"
                                                          : "Current neural net is resetable"));
    // The three casts are independent, so a generator of more than one of these kinds gets every
    // matching setting.
    if (FileDataGenerator* pFile = dynamic_cast<FileDataGenerator*>(pGen.get())) {
        if (!pFile->setCurrentFilename(strInput.c_str())) {
            TELVARO_LOG_ERROR(logger, "Could not set input file name " << strInput << " in FileDataGenerator");
            return CountedObjPtr<DataGenerator>();
        }
    }
    if (MultiPassDataGenerator* pMulti = dynamic_cast<MultiPassDataGenerator*>(pGen.get())) {
        if (!pMulti->setEntityToReset(in_hEntityToReset)) {
            TELVARO_LOG_ERROR(logger, "Could not set entity to reset in MultiPassDataGenerator");
            return CountedObjPtr<DataGenerator>();
        }
    }
    if (SequenceDataGenerator* pSequence = dynamic_cast<SequenceDataGenerator*>(pGen.get())) {
        if (!pSequence->setEntityToReset(in_hEntityToReset)) {
            TELVARO_LOG_ERROR(logger, "Could not set entity to reset in SequenceDataGenerator");
            return CountedObjPtr<DataGenerator>();
        }
    }
    if (in_bInMemory) {
        InMemoryDataGenerator* pMemory = new InMemoryDataGenerator;
        // The wrapper is held by a counted pointer straight after new, so it is owned before any
        // call on it. pGen then names the wrapper instead of the loaded generator.
        CountedObjPtr<DataGenerator> pMemoryGen(pMemory);
        pMemory->setDataGenerator(pGen);
        pMemory->setEntityToReset(in_hEntityToReset);
        pGen = pMemoryGen;
    }
    // A null or empty scaling name skips scaling entirely.
    if (in_szScalingGenConfigFilename && *in_szScalingGenConfigFilename) {
        RegularInFileStream scalingIn(in_szScalingGenConfigFilename);
        // The one line that names the scaling file of a run, whether it
        // opened or not: at ERROR so that it shows at any logging level.
        TELVARO_LOG_ERROR(logger, in_szScalingGenConfigFilename);
        if (!scalingIn.is_open()) {
            TELVARO_LOG_ERROR(logger, "failed to open scaling data generator config file "
                                          << in_szScalingGenConfigFilename << " for reading"
                                          << scalingIn.refusalSuffix());
            return CountedObjPtr<DataGenerator>();
        }
        // The scaling file must hold a ScalingDataGenerator. Any other kind, or a failed load, is
        // refused.
        CountedObjPtr<DataGenerator> pRead(loadDataGeneratorFromStream(scalingIn));
        ScalingDataGenerator* pScaling = dynamic_cast<ScalingDataGenerator*>(pRead.get());
        if (!pScaling) {
            TELVARO_LOG_ERROR(logger, "the scaling data generator config file " << in_szScalingGenConfigFilename
                                                                                << " holds no scaling data generator");
            return CountedObjPtr<DataGenerator>();
        }
        // The scaling generator becomes the outermost link, so callers read scaled data drawn from
        // the in-memory or file generator beneath it.
        pScaling->setDataGenerator(pGen);
        return pRead;
    }
    return pGen;
}

// Data is not held in memory unless m_bInMemoryData is set later.
NNetApplicationImpl::NNetApplicationImpl(Logger& in_logger, const char* in_szProgramName)
    : ApplicationImpl(in_logger, in_szProgramName), m_bInMemoryData(false) {}

NNetApplicationImpl::~NNetApplicationImpl() {}

// Forwards to the free function, adding this tool's in-memory choice.
CountedObjPtr<DataGenerator> NNetApplicationImpl::newDataGenerator(const char* in_szDataGenConfigFilename,
                                                                   const char* in_szInputFilename,
                                                                   ResettableHandle in_hEntityToReset,
                                                                   const char* in_szScalingGenConfigFilename) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "NNetApplicationImpl::newDataGenerator");
    return NeuralNetwork::newDataGenerator(in_szDataGenConfigFilename, in_szInputFilename, in_hEntityToReset,
                                           m_bInMemoryData, in_szScalingGenConfigFilename);
}

} // namespace NeuralNetwork
} // namespace Telvaro
