// Network XML archives from outside (model files of a tone package).
// The whole input is one document read by readNeuralNetFromXML and, as the
// object form, by TrainableFeedForwardNeuralNet::readXML.  A network that
// reads must propagate an input of its size, give a gradient of its
// parameter count (when every neuron has a weight per input of its layer:
// a layer of shorter neurons propagates but refuses training through the
// system assertion by design), and write a document that reads back and
// writes again to the same text.
#include "FuzzSupport.h"

#include <telvaro/NNetNeuralNet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace Telvaro::NeuralNetwork;
using Telvaro::Math::DoubleVector;

void exercise(const NeuralNet& in_net)
{
  // Inputs are made only for networks of a plausible size.
  const unsigned long uiInputs = in_net.getNumInput();
  if (uiInputs == 0 || uiInputs > 4096)
    return;
  DoubleVector x(uiInputs, 0.5), y;
  if (!in_net.propagate(x, y))
    FuzzSupport::invariantBroken();
  if (y.size() != in_net.getNumOutput())
    FuzzSupport::invariantBroken();
  const TrainableFeedForwardNeuralNet* pTrainable = dynamic_cast<const TrainableFeedForwardNeuralNet*>(&in_net);
  if (!pTrainable)
    return;
  for (unsigned long k = 0; k < pTrainable->getNumLayer(); ++k) {
    const TrainableLayer& layer = pTrainable->getLayer(k);
    if (!layer.takesGradientInput(layer.getNumInput()))
      return;
  }
  std::unique_ptr<TrainableFeedForwardNeuralNet> pNet(
    dynamic_cast<TrainableFeedForwardNeuralNet*>(pTrainable->clone()));
  DoubleVector gradient;
  if (!pNet->propagateForTraining(x.data(), x.data() + x.size(), y))
    FuzzSupport::invariantBroken();
  if (!pNet->computeGradient(DoubleVector(y.size(), 1.0), gradient))
    FuzzSupport::invariantBroken();
  if (gradient.size() != pNet->getNumParameter())
    FuzzSupport::invariantBroken();
  gradient *= -0.01;
  if (!pNet->updateWeights(gradient))
    FuzzSupport::invariantBroken();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::istringstream in(input);
    std::unique_ptr<NeuralNet> pNet(readNeuralNetFromXML(in));
    if (pNet) {
      exercise(*pNet);
      std::ostringstream first;
      if (!writeNeuralNetToXML(first, *pNet))
        FuzzSupport::invariantBroken();
      std::istringstream again(first.str());
      std::unique_ptr<NeuralNet> pAgain(readNeuralNetFromXML(again));
      if (!pAgain)
        FuzzSupport::invariantBroken();
      std::ostringstream second;
      writeNeuralNetToXML(second, *pAgain);
      if (first.str() != second.str())
        FuzzSupport::invariantBroken();
    }
  }
  {
    std::istringstream in(input);
    TrainableFeedForwardNeuralNet net;
    net.readXML(in);
    exercise(net);
    RuntimeFeedForwardNeuralNet runtime;
    std::istringstream in2(input);
    runtime.readXML(in2);
    exercise(runtime);
  }
  return 0;
}
