// Data-generator files from outside: the whole input is the archive.  No
// library is loaded (the loader is given one that only records the names,
// which must all have passed the allow-list).  A generator that loads must
// save and load again.
//
// The feature names of a feature computer in the archive go to the math
// factory, which refuses a wrong parameter count through the system
// assertion by design (as in feature_name_fuzz), so assertions only log
// here; crashes, sanitizer findings and the invariants below are the
// findings.
#include "FuzzSupport.h"

#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLVectorFileDataGenWithFeatureComputer.h>

#include <memory>
#include <sstream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  Telvaro::Assertion::sSetAbortSetting(Telvaro::Assertion::ABORT_OFF);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace Telvaro::MachineLearning;
  const auto loader = [](const char* in_szName) {
    if (!isAllowedDataGeneratorLibrary(in_szName))
      FuzzSupport::invariantBroken();
    return true;
  };
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<DataGenerator> pGen(loadDataGeneratorFromStream(in, loader));
  if (!pGen)
    return 0;
  std::ostringstream out;
  if (!saveDataGeneratorToStream(out, *pGen, {}))
    return 0;
  std::istringstream again(out.str());
  std::unique_ptr<DataGenerator> pAgain(loadDataGeneratorFromStream(again, loader));
  if (!pAgain)
    FuzzSupport::invariantBroken();
  return 0;
}
