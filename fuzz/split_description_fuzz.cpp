// Split-file descriptions from outside.  The input is the description
// file up to the first byte 0, and the content of the first piece after
// it; the reader opens the description and reads everything it can.
#include "FuzzSupport.h"
#include "ml_fuzz_support.h"

#include <telvaro/MLHelpers.h>

#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace Telvaro::MachineLearning;
  const uint8_t* pZero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t uiDescription = pZero ? static_cast<size_t>(pZero - data) : size;
  const std::string strBase = MLFuzz::writeScratch("split", data, uiDescription);
  const size_t uiPiece = pZero ? size - uiDescription - 1 : 0;
  MLFuzz::writeScratch("split.1", pZero ? pZero + 1 : data, uiPiece);
  SplitFileReader reader(strBase.c_str());
  if (reader.fail())
    return 0;
  char buffer[7];
  size_t uiTotal = 0;
  while (reader.read(buffer, sizeof(buffer)) && reader.gcount() > 0) {
    uiTotal += reader.gcount();
    if (reader.gcount() > sizeof(buffer) || uiTotal > uiPiece)
      FuzzSupport::invariantBroken();
    if (reader.gcount() < sizeof(buffer))
      break;
  }
  return 0;
}
