// The ISDN kit through its C entries, as the stack port drives them: layer-4
// request records (l4_ceproc, with their connection-parameter blocks) and
// driver messages (lld_l2service: received frames, layer 1 up and down;
// lld_meservice), on a PRI interface whose data link is up. The far end of
// the D-channel is our own Q.921 engine, so that Q.931 messages of the
// input reach the kit's call control with correct sequence numbers; raw
// frames go to the kit as they stand. The port's layer threads are played
// by the test doubles' pump, on this thread.
//
// Input: byte 0 = set-up: value % 5 the variant (NI-2, DMS-100, 5ESS, 4ESS,
// NET5), bit 3 the kit on the network side. Then records of one operation
// byte, one length byte and that many payload bytes (cut short at the end):
//   op % 8 = 0     a frame from the D-channel driver (PH_DA_IN) as it stands
//            1, 6  a Q.931 message from the peer with a header made for it:
//                  payload byte 0 picks the call reference (below the number
//                  of calls: that call's; 0xFF: the global one; else a new
//                  one of the peer's), then message type (bit 7 turns the
//                  call reference flag round) and elements
//            2     a Q.931 message from the peer as it stands
//            3     ticks of 10 ms pass (no payload): length + 1 of them for
//                  a length below 128, (length - 127) * 20 up to 253 (to
//                  25 s), 3000 for 254 (30 s: T305, T310), 9500 for 255
//                  (95 s: T309)
//            4, 7  a layer-4 request: primitive (below 16: from the table
//                  below, else the value itself), connection (0xFF: none;
//                  else picks a call, or the value itself when there is
//                  none), interface, channel, cause[0], cause[1], parm, then
//                  the data block (none when empty)
//            5     length % 8: driver PH_DI, PH_AI; management MPH_DI,
//                  MPH_AI; the peer's layer 1 down and up, its DL-RELEASE,
//                  its DL-ESTABLISH (no payload)
#define PRI_TIMER_T309 ZKIT_PRI_TIMER_T309
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "zkit_internal.h"
#include "PortDoubles.h"
#undef PRI_TIMER_T309

#include "FrameLink.h"
#include "lapd.h"
#include "q931_msg.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

using namespace isdnkit;
using namespace isdnkit::test;

namespace {

[[noreturn]] void broken() { std::abort(); }

// The peer's side of the D-channel: frames it sends are collected for the
// kit; every Q.931 message it receives from the kit must be well formed.
struct PeerL3 : LapdListener {
  std::vector<Frame> toKit;
  void lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) override
  {
    toKit.emplace_back(in_pFrame, in_pFrame + in_szLength);
  }
  void lapdEstablished(bool) override {}
  void lapdReleased(bool) override {}
  void lapdData(const uint8_t* in_pData, size_t in_szLength) override
  {
    Q931Message msg;
    if (msg.decode(in_pData, in_szLength) != Q931DecodeStatus::Ok)
      broken();
  }
};

struct Run {
  FrameLink& link;
  Lapd peer;
  PeerL3& peerL3;
  std::set<unsigned short> ours;   // connections layer 4 set up
  unsigned uiFramesSeen = 0;       // frames of the driver read from the link

  Run(FrameLink& in_link, Side in_peerSide, PeerL3& in_l3) : link(in_link), peer(in_peerSide, in_l3), peerL3(in_l3) {}

  void toKit(const uint8_t* in_p, size_t in_sz)
  {
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    if (portDoubles().getBuffer(static_cast<unsigned short>(in_sz), &pBuf, &usRef) != 0)
      return;
    if (in_sz != 0)
      std::memcpy(pBuf, in_p, in_sz);
    lld_l2_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.chantype = 0;
    msg.prim = PH_DA_IN;
    msg.data = pBuf;
    msg.len = static_cast<unsigned short>(in_sz);
    msg.refnum = usRef;
    if (Lld[0].to_l2_msg == nullptr) {
      (void)freebuf(usRef, 0);
      return;
    }
    (void)Lld[0].to_l2_msg(&msg);
  }

  void driverPrim(unsigned char in_ucPrim)
  {
    lld_l2_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.chantype = 0;
    msg.prim = in_ucPrim;
    if (Lld[0].to_l2_msg != nullptr)
      (void)Lld[0].to_l2_msg(&msg);
  }

  // The layer threads and the D-channel run until nothing moves.
  void settle()
  {
    PortDoubles& doubles = portDoubles();
    for (int round = 0; round < 64; ++round) {
      bool bMoved = doubles.pump() != 0;
      // The socket is read only when the driver sent something.
      if (doubles.m_uiFramesSent != uiFramesSeen) {
        uiFramesSeen = doubles.m_uiFramesSent;
        Frame frame;
        while (link.take(End::Peer, frame)) {
          std::vector<uint8_t> exact(frame);
          peer.receive(exact.data(), exact.size());
          bMoved = true;
        }
      }
      std::vector<Frame> vOut;
      vOut.swap(peerL3.toKit);
      for (const Frame& f : vOut) {
        toKit(f.data(), f.size());
        bMoved = true;
      }
      if (!bMoved)
        return;
    }
  }

  bool busy() const
  {
    const PortDoubles& doubles = portDoubles();
    return doubles.m_uiFramesSent != uiFramesSeen || !peerL3.toKit.empty() || !doubles.m_ces3.empty() ||
           !doubles.m_s3ce.empty() || !doubles.m_l3l2.empty() || !doubles.m_l2s3.empty() || !doubles.m_lll2.empty();
  }

  void ticks(unsigned in_uiCount)
  {
    for (unsigned i = 0; i < in_uiCount; ++i) {
      timer_tick();
      peer.tick(ZKIT_TICK_MS);
      if (busy())
        settle();
    }
  }

  std::vector<unsigned short> calls() const
  {
    std::vector<unsigned short> v;
    for (unsigned ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui)
      if (PRIGD->calls[ui].conn_id != CONN_ID_INVALID)
        v.push_back(static_cast<unsigned short>(ui));
    return v;
  }
};

const unsigned char s_aucModels[5] = {SWV_US_NI2_PRI, SWV_DMS_PRI, SWV_5ESS_PRI, SWV_4ESS, SWV_NET5};
const unsigned char s_aucPrims[16] = {N_CONN_RQ,      N_CONN_RS,    N_DISC_RQ,      N_REL_RQ,
                                      N_DATA_RQ,      N_STAT_RQ,    N_ALERT_RQ,     N_REST_CHAN_RQ,
                                      N_CALL_PROC_RQ, N_PROG_RQ,    N_CONN_ACK_RQ,  N_FACILITY_RQ,
                                      N_STAT_INQ_RQ,  N_START_RQ,   N_CHAN_OPEN_RQ, N_GET_LAYER_PARM_RQ};

void layer4(Run& io_run, const uint8_t* in_p, size_t in_sz)
{
  if (in_sz < 2)
    return;
  const unsigned char ucPrim = in_p[0] < 16 ? s_aucPrims[in_p[0]] : in_p[0];
  unsigned short usLci = CONN_ID_INVALID;
  if (in_p[1] != 0xFF) {
    const std::vector<unsigned short> v = io_run.calls();
    usLci = v.empty() ? in_p[1] : v[in_p[1] % v.size()];
  }
  const unsigned char ucIfc = in_sz > 2 ? in_p[2] : 0;
  const unsigned char ucChannel = in_sz > 3 ? in_p[3] : 0;
  l4_ce_l3_msg msg = layer4Request(ucPrim, usLci, static_cast<unsigned short>(ucIfc << 8 | ucChannel));
  msg.cause[0] = in_sz > 4 ? in_p[4] : 0;
  msg.cause[1] = in_sz > 5 ? in_p[5] : 0;
  msg.parm = in_sz > 6 ? in_p[6] : 0;
  if (in_sz > 7)
    attachBlock(msg, std::vector<unsigned char>(in_p + 7, in_p + in_sz));
  const int iResult = l4_ceproc(&msg, 0);
  if (ucPrim == N_CONN_RQ && iResult == 0)
    io_run.ours.insert(msg.lci);
}

void peerMessage(Run& io_run, const uint8_t* in_p, size_t in_sz)
{
  std::vector<uint8_t> msg{Q931_PD, 0x02};
  uint16_t usRef = 0;
  bool bFlag = false;
  if (in_sz >= 1) {
    const std::vector<unsigned short> v = io_run.calls();
    if (in_p[0] == 0xFF) {
      usRef = 0;
    } else if (in_p[0] < v.size()) {
      const pri_call_record& record = PRIGD->calls[v[in_p[0]]];
      usRef = record.crv & 0x7FFF;
      bFlag = io_run.ours.count(v[in_p[0]]) != 0;
    } else {
      usRef = static_cast<uint16_t>(0x100 + in_p[0]);
    }
    if (in_sz >= 2 && (in_p[1] & 0x80))
      bFlag = !bFlag;
  }
  msg.push_back(static_cast<uint8_t>((bFlag ? 0x80 : 0) | ((usRef >> 8) & 0x7F)));
  msg.push_back(static_cast<uint8_t>(usRef & 0xFF));
  if (in_sz >= 1)
    msg.insert(msg.end(), in_p + 1, in_p + in_sz);
  (void)io_run.peer.sendData(msg.data(), std::min<size_t>(msg.size(), 260));
}

FrameLink& theLink()
{
  static FrameLink* s_pLink = new FrameLink;
  return *s_pLink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const unsigned char ucModel = s_aucModels[(data[0] & 7) % 5];
  const bool bNetwork = (data[0] & 0x08) != 0;

  FrameLink& link = theLink();
  Frame drop;
  while (link.take(End::Peer, drop) || link.take(End::Local, drop)) {
  }
  prepareKit(link);
  PortDoubles& doubles = portDoubles();
  doubles.m_fnToLayer4 = freeLayer4Data;

  PeerL3 peerL3;
  Run run(link, bNetwork ? Side::User : Side::Network, peerL3);
  if (configureInterface(0, ucModel, bNetwork) != 0 || porinit() != 0)
    broken();
  l4_ce_l3_msg start = layer4Request(N_START_RQ, 0, 0);
  if (l4_ceproc(&start, 0) != 0)
    broken();
  run.peer.physicalUp();
  if (reportLayer1(MPH_AI) != 0)
    broken();
  run.settle();
  if (PRIGD->dl_state[0][0] != DL_STATE_ESTABLISHED || !run.peer.established())
    broken(); // the harness did not bring the link up

  size_t pos = 1;
  while (pos < size) {
    const uint8_t op = data[pos++] % 8;
    const size_t len = pos < size ? data[pos++] : 0;
    const size_t avail = std::min(len, size - pos);
    const uint8_t* payload = data + pos;
    switch (op) {
    case 0:
      run.toKit(payload, avail);
      pos += avail;
      break;
    case 1:
    case 6:
      peerMessage(run, payload, avail);
      pos += avail;
      break;
    case 2:
      (void)run.peer.sendData(payload, avail);
      pos += avail;
      break;
    case 3:
      run.ticks(len < 128 ? static_cast<unsigned>(len + 1)
                : len < 254 ? static_cast<unsigned>(len - 127) * 20
                : len == 254 ? 3000u : 9500u);
      break;
    case 4:
    case 7:
      layer4(run, payload, avail);
      pos += avail;
      break;
    case 5:
      switch (len % 8) {
      case 0: run.driverPrim(PH_DI); break;
      case 1: run.driverPrim(PH_AI); break;
      case 2: (void)reportLayer1(MPH_DI); break;
      case 3: (void)reportLayer1(MPH_AI); break;
      case 4: run.peer.physicalDown(); break;
      case 5: run.peer.physicalUp(); break;
      case 6: run.peer.release(); break;
      default: run.peer.establish(); break;
      }
      break;
    }
    run.settle();
    // No stack buffer is ever given back twice or unknown, and nothing the
    // input does is fatal to the kit.
    if (doubles.m_uiBadFrees != 0 || !doubles.m_vecFatal.empty())
      broken();
  }
  return 0;
}
