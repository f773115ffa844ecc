// Trainer configuration archives from outside (the trainer tool's
// "trainer-config" file).  A configuration that reads must name a trainer
// record of its type, write back, read again and write the same text; its
// topology is checked against the factory's limits and, when they pass and
// the network is small, built.
#include "FuzzSupport.h"

#include <telvaro/NNetTrainerApplication.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

using namespace Telvaro::NeuralNetwork;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  TrainerApplication::Config config;
  std::string strError;
  if (!TrainerApplication::readTrainerConfig(in, config, strError))
    return 0;
  if (!config.m_pTrainerConfig)
    FuzzSupport::invariantBroken();
  std::ostringstream first;
  if (!TrainerApplication::writeTrainerConfig(first, config, strError))
    FuzzSupport::invariantBroken();
  std::istringstream again(first.str());
  TrainerApplication::Config reread;
  if (!TrainerApplication::readTrainerConfig(again, reread, strError))
    FuzzSupport::invariantBroken();
  std::ostringstream second;
  TrainerApplication::writeTrainerConfig(second, reread, strError);
  if (first.str() != second.str())
    FuzzSupport::invariantBroken();
  // Building is tried for small networks only (the limits themselves allow
  // networks far too large for a fuzzing run).
  const NetworkFactory::Topology& t = config.m_networkTopology;
  if (TrainerApplication::checkTopology(t, strError) && t.m_uiNumImput <= 64 && t.m_vLayerTopology.size() <= 4) {
    bool bSmall = true;
    for (const NetworkFactory::LayerTopology& l : t.m_vLayerTopology)
      bSmall = bSmall && l.m_uiNumNeuron <= 64;
    if (bSmall && (t.m_eInitializationType == NetworkFactory::RANDOM ||
                   t.m_eInitializationType == NetworkFactory::RANDOM_FIXED_SEED)) {
      NetworkFactory::Topology fixed = t;
      fixed.m_eInitializationType = NetworkFactory::RANDOM_FIXED_SEED;
      fixed.m_lSeed = 1;
      std::unique_ptr<TrainableNeuralNet> pNet(NetworkFactory::getNeuralNetwork(fixed));
      (void)pNet;
    }
  }
  return 0;
}
