// The stack port's D-channel trace decoders: the input as a LAPD frame and as
// the data of layer-2 records of every primitive that carries a layer-3
// message, in both directions.
//
// Input: byte 0 = flags (bit 0 the C/R reversal of sent frames, bit 1 the
// trace is wanted at DEBUG, bit 2 the span is an NFAS member signalled by
// span 0); the rest is the frame.  The frame is copied into a block of
// exactly its size, so a read past it is reported.
#include "FuzzSupport.h"

#include <TraceDecoders.h>

#include <isdnkit/zkit.h>

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in_pData, size_t in_szSize)
{
  if (in_szSize == 0) return 0;
  const uint8_t ucFlags = in_pData[0];
  const size_t szFrame = in_szSize - 1 > 0xFFFF ? 0xFFFF : in_szSize - 1;
  std::unique_ptr<unsigned char[]> frame(new unsigned char[szFrame ? szFrame : 1]);
  if (szFrame) std::memcpy(frame.get(), in_pData + 1, szFrame);

  for (bool bSent : {false, true}) {
    const std::string text = Zuredidu::decodeLapdFrame(bSent, frame.get(), static_cast<int>(szFrame), ucFlags & 1);
    if (text.empty()) FuzzSupport::invariantBroken();
  }

  const unsigned char aPrims[] = {DL_DA_RQ, DL_U_DA_RQ, DL_U_DA_IN, DL_DA_IN, DL_EST_IN};
  for (unsigned char ucPrim : aPrims) {
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.prim = ucPrim;
    msg.data = szFrame ? frame.get() : nullptr;
    msg.data_len = static_cast<unsigned short>(szFrame);
    const bool bSent = ucPrim == DL_DA_RQ || ucPrim == DL_U_DA_RQ;
    Zuredidu::formatQ931Trace(1, msg, bSent, (ucFlags & 4) ? 0 : 0xFF, (ucFlags & 2) != 0);
  }
  return 0;
}
