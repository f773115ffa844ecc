// LAPD frames into the Q.921 engine, on an established link.
//
// Input: byte 0 = set-up (bit 0 network side, bit 1 layer 3 answers every
// message with one of its own from inside the indication, bits 2-3 the
// window k: 7, 1, 127, 3); then records of one operation byte, one length
// byte and that many payload bytes (cut short at the end of the input):
//   op % 8 = 0     a raw frame (payload as it stands)
//            1, 6  a command frame of the peer (its address, then the payload:
//                  control field and information)
//            2, 7  a response frame of the peer (likewise)
//            3     (length + 1) * 10 ms pass (no payload)
//            4     layer 3 sends the payload (DL-DATA request)
//            5     length % 4: physical layer down, up; DL-ESTABLISH,
//                  DL-RELEASE request (no payload)
#include "lapd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using isdnkit::Lapd;
using isdnkit::LapdConfig;
using isdnkit::Side;

namespace {

struct Layer3 : isdnkit::LapdListener {
  Lapd* pLapd = nullptr;
  bool bEcho = false;
  unsigned uiDepth = 0;
  size_t szMaxFrame = 0;

  void lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) override
  {
    // Every frame we send: SAPI 0, TEI 0, a control field, at most N201
    // octets of information.
    if (in_szLength < 3 || (in_pFrame[0] & 0xFD) != 0x00 || in_pFrame[1] != 0x01 || in_szLength > szMaxFrame)
      std::abort();
  }
  void lapdEstablished(bool) override {}
  void lapdReleased(bool) override {}
  void lapdData(const uint8_t* in_pData, size_t in_szLength) override
  {
    if (in_szLength == 0)
      std::abort();
    if (bEcho && pLapd && uiDepth < 4) {
      ++uiDepth;
      (void)pLapd->sendData(in_pData, in_szLength);
      --uiDepth;
    }
  }
  void lapdError(char, const char*) override {}
};

// Fed from a buffer of exactly the frame's size, so that a read past its
// end is caught.
void feed(Lapd& io_lapd, const std::vector<uint8_t>& in_frame)
{
  std::unique_ptr<uint8_t[]> pExact(new uint8_t[in_frame.empty() ? 1 : in_frame.size()]);
  if (!in_frame.empty())
    std::memcpy(pExact.get(), in_frame.data(), in_frame.size());
  io_lapd.receive(pExact.get(), in_frame.size());
}

void checkInvariants(const Lapd& in_lapd)
{
  const unsigned k = in_lapd.config().k;
  if (in_lapd.vs() >= 128 || in_lapd.va() >= 128 || in_lapd.vr() >= 128)
    std::abort();
  if (((in_lapd.vs() - in_lapd.va()) & 127) > k)
    std::abort();
  if (in_lapd.queued() > in_lapd.config().maxQueued)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  static const unsigned s_auiWindow[4] = {7, 1, 127, 3};
  const Side side = (data[0] & 1) ? Side::Network : Side::User;
  LapdConfig config;
  config.k = s_auiWindow[(data[0] >> 2) & 3];
  Layer3 l3;
  l3.bEcho = (data[0] & 2) != 0;
  l3.szMaxFrame = config.n201 + 4;
  Lapd lapd(side, l3, config);
  l3.pLapd = &lapd;

  // The link comes up: SABME out, the peer's UA (a response, F=1) in.
  lapd.physicalUp();
  lapd.establish();
  const uint8_t peerCommandAddr = side == Side::User ? 0x02 : 0x00;
  const uint8_t peerResponseAddr = side == Side::User ? 0x00 : 0x02;
  feed(lapd, {peerResponseAddr, 0x01, 0x73});
  if (!lapd.established())
    std::abort();

  size_t pos = 1;
  while (pos < size) {
    const uint8_t op = data[pos++] % 8;
    const size_t len = pos < size ? data[pos++] : 0;
    const size_t avail = len < size - pos ? len : size - pos;
    const uint8_t* payload = data + pos;
    switch (op) {
    case 0:
      feed(lapd, std::vector<uint8_t>(payload, payload + avail));
      pos += avail;
      break;
    case 1:
    case 6:
    case 2:
    case 7: {
      std::vector<uint8_t> frame{(op == 1 || op == 6) ? peerCommandAddr : peerResponseAddr, 0x01};
      frame.insert(frame.end(), payload, payload + avail);
      feed(lapd, frame);
      pos += avail;
      break;
    }
    case 3:
      lapd.tick(static_cast<unsigned>(len + 1) * 10);
      break;
    case 4:
      (void)lapd.sendData(payload, avail);
      pos += avail;
      break;
    case 5:
      switch (len % 4) {
      case 0: lapd.physicalDown(); break;
      case 1: lapd.physicalUp(); break;
      case 2: lapd.establish(); break;
      default: lapd.release(); break;
      }
      break;
    }
    checkInvariants(lapd);
  }
  return 0;
}
