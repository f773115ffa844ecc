// The frame of the network tools (trainer, tester, audio annotation): the
// program frame plus the building of their pattern sources from a
// data-generator file, bound to an input file and an object to reset,
// optionally cached in memory and wrapped by a scaling generator (read from
// a second data-generator file).  Wrappers nest innermost first: the
// generator of the file, the in-memory cache, the scaling generator.
#ifndef TELVARO_NNETAPPLICATIONIMPL_H
#define TELVARO_NNETAPPLICATIONIMPL_H

#include <telvaro/ApplicationImpl.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/MLDataGenerator.h>

namespace Telvaro {
namespace NeuralNetwork {

// An empty pointer on any failure (logged on "voxmantle.ml.nnet.ApplicationImpl").
// A null or empty scaling file name means no scaling.
CountedObjPtr<MachineLearning::DataGenerator> newDataGenerator(const char* in_szDataGenConfigFilename,
                                                               const char* in_szInputFilename,
                                                               MachineLearning::ResettableHandle in_hEntityToReset,
                                                               bool in_bInMemory,
                                                               const char* in_szScalingGenConfigFilename);

class NNetApplicationImpl : public ApplicationImpl {
public:
    NNetApplicationImpl(Logger& in_logger, const char* in_szProgramName);
    ~NNetApplicationImpl() override;

    // The free function with m_bInMemoryData.
    CountedObjPtr<MachineLearning::DataGenerator> newDataGenerator(const char* in_szDataGenConfigFilename,
                                                                   const char* in_szInputFilename,
                                                                   MachineLearning::ResettableHandle in_hEntityToReset,
                                                                   const char* in_szScalingGenConfigFilename);

protected:
    bool m_bInMemoryData;
};

} // namespace NeuralNetwork
} // namespace Telvaro

#endif
