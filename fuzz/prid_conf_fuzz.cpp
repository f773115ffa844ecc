// The daemon's configuration file reader: the input is the file's text,
// read line by line (a line longer than 255 octets is refused unless it is
// a comment) as the daemon reads it,
// up to the first refused line; then the groups' lists are built as at the
// end of a successful read.
#include "FuzzSupport.h"

#include <ConfHandler.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  // addChan's messages go to standard output.
  std::freopen("/dev/null", "w", stdout);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  if (in_szSize == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(in_pData), in_szSize, "r");
  if (f == nullptr) return 0;
  ConfHandler conf;
  const bool bRead = conf.parseConfStream(f);
  std::fclose(f);
  if (bRead)
    for (int g = 1; g <= 63; ++g) conf.getApp()->getGroup(g)->buildList();
  return 0;
}
