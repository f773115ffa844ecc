// The daemon's D-channel trace decoders: the input is one frame (LAPD
// address and control, then a Q.931 message), decoded as Q.931 and as
// Q.921 text.  The frame is copied into a block of exactly its size, so a
// read past it is reported; the texts must stay within their buffers.
#include "FuzzSupport.h"

#include <KPriDDecode.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  const size_t szFrame = in_szSize > 0xFFFF ? 0xFFFF : in_szSize;
  std::unique_ptr<unsigned char[]> frame(new unsigned char[szFrame ? szFrame : 1]);
  if (szFrame) std::memcpy(frame.get(), in_pData, szFrame);
  KPriDDecodeQ931 q931;
  char* p = q931.decode(frame.get(), static_cast<int>(szFrame));
  if (p == nullptr || std::strlen(p) >= KPriDDecodeQ931::MAX_TEXT) FuzzSupport::invariantBroken();
  std::free(p);
  KPriDDecodeQ921 q921;
  p = q921.decode(frame.get(), static_cast<int>(szFrame));
  if (p == nullptr || std::strlen(p) >= KPriDDecodeQ921::MAX_TEXT) FuzzSupport::invariantBroken();
  std::free(p);
  return 0;
}
