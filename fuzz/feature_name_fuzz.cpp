// Feature names from outside (configuration files, stored feature
// computers): the math factory and the feature pool.
//
// The input is up to eight lines.  Every line is built as a feature name
// by the factory and requested from one pool; the last line is also given
// to every feature as the vector-valued parameters
// "tappeddelay.PaddingValues" and "debouncebydimension.DebounceValues".
// Each built feature is configured, computed on a few frames (one of
// another size), cloned and reset; the pool is configured and computed the
// same way.
//
// Names are refused through the system assertion by design (the factory
// reports a wrong parameter count that way), so assertions only log here
// (and logging is off); crashes, sanitizer findings and the invariants
// below are the findings.
#include "FuzzSupport.h"

#include <telvaro/MathSignalFeatureFactory.h>
#include <telvaro/MathSignalFeatureImpl.h>
#include <telvaro/MathSignalFeaturePool.h>
#include <telvaro/ParameterTrie.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro::Math;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  Telvaro::Assertion::sSetAbortSetting(Telvaro::Assertion::ABORT_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > 4096)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  {
    std::istringstream in(input);
    std::string line;
    while (names.size() < 8 && std::getline(in, line))
      names.push_back(line);
  }
  if (names.empty())
    return 0;

  Telvaro::ParameterTrie config;
  config.setIntParameter("signalfeature.SampleRate", 8000);
  config.setIntParameter("slidingwindow.WindowSize", 3);
  config.setIntParameter("tappeddelay.TapeSize", 2);
  config.setIntParameter("debounce.DebounceValue", 2);
  config.setIntParameter("debounceonoff.DebounceOnValue", 1);
  config.setIntParameter("debounceonoff.DebounceOffValue", 2);
  config.setIntParameter("range.startIndex", 1);
  config.setIntParameter("range.length", 2);
  config.setStringParameter("tappeddelay.PaddingValues", names.back().c_str());
  config.setStringParameter("debouncebydimension.DebounceValues", names.back().c_str());

  const DoubleVector frames[] = {DoubleVector{0.0, 1.0, 0.5, -2.0}, DoubleVector{1.0, 1.0, 0.0, 3.0},
                                 DoubleVector{1.0}, DoubleVector(), DoubleVector{0.0, 1.0, 0.5, -2.0}};

  MathSignalFeatureFactory factory;
  for (const std::string& name : names) {
    std::unique_ptr<SignalFeature> feature(factory.getNewFeature(name.c_str()));
    if (!feature)
      continue;
    for (int pass = 0; pass < 2; ++pass) {
      for (const DoubleVector& frame : frames) {
        DoubleVector out{42.0};
        feature->compute(frame, out);
        if (out.empty() || out[0] != 42.0)
          FuzzSupport::invariantBroken();  // compute only appends
      }
      std::unique_ptr<Telvaro::Cloneable> clone(feature->clone());
      if (!dynamic_cast<SignalFeature*>(clone.get()))
        FuzzSupport::invariantBroken();
      if (auto* withMemory = dynamic_cast<SignalFeatureWithMemory*>(feature.get()))
        withMemory->reset();
      if (auto* withParameters = dynamic_cast<SignalFeatureWithParameters*>(feature.get()))
        withParameters->configure(config);
    }
  }

  SignalFeaturePool pool;
  pool.addFactory(new MathSignalFeatureFactory);
  pool.addFeatures(names);
  for (const std::string& name : names)
    pool.configure(name.c_str(), config);
  for (const DoubleVector& frame : frames) {
    if (pool.compute(frame)) {
      DoubleVector out;
      pool.getResults(out);
    }
  }
  pool.reset();
  // Every requested result refers to an entry.
  for (std::size_t index : pool.getRequestedResults())
    if (index >= pool.getNbComputations())
      FuzzSupport::invariantBroken();
  return 0;
}
