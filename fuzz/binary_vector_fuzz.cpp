// Binary vector files from outside: the whole input is the file (or its
// content repeated, see MLFuzz::expandRepeats).  The
// reader must stay within the file, give the same patterns on every pass,
// and agree with isFileBinary about the magic.
#include "FuzzSupport.h"
#include "ml_fuzz_support.h"

#include <telvaro/MLBinaryFileDataGenerator.h>

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace Telvaro::MachineLearning;
  // Long files from small inputs (see expandRepeats).
  const std::string strBytes = MLFuzz::expandRepeats(data, size);
  const std::string strFile = MLFuzz::writeScratch("in.bin", strBytes);
  size = strBytes.size();
  const bool bMagic = size >= 14 && std::memcmp(strBytes.data(), "TELVARO BINARY", 14) == 0;
  if (BinaryFileDataGenerator::isFileBinary(strFile.c_str()) != bMagic)
    FuzzSupport::invariantBroken();

  BinaryFileDataGenerator gen;
  gen.setCurrentFilename(strFile.c_str());
  std::vector<std::vector<double>> passes[2];
  for (auto& v : passes) {
    if (gen.gotoStart() != bMagic)
      FuzzSupport::invariantBroken();
    Telvaro::Math::DoubleVector in, target;
    while (gen.generateNext()) {
      gen.getInput(in);
      // Every value delivered was in the file.
      if (in.size() * 8 + 32 > size)
        FuzzSupport::invariantBroken();
      v.push_back(std::vector<double>(in.begin(), in.end()));
      if (gen.getTarget(target))
        v.back().insert(v.back().end(), target.begin(), target.end());
    }
  }
  // A pass that ended without a pattern from a file with the magic but too
  // short for its header is a failure, never the end of the data.
  if (bMagic && size > 14 && size < 30 && gen.atEnd())
    FuzzSupport::invariantBroken();
  if (passes[0].size() != passes[1].size())
    FuzzSupport::invariantBroken();
  for (size_t i = 0; i < passes[0].size(); ++i)
    if (passes[0][i].size() != passes[1][i].size() ||
        (!passes[0][i].empty() &&
         std::memcmp(passes[0][i].data(), passes[1][i].data(), passes[0][i].size() * sizeof(double)) != 0))
      FuzzSupport::invariantBroken();
  return 0;
}
