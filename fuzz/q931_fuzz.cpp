// Q.931 messages into the call engine on an established data link, for
// every switch variant, on the user and on the network side.
//
// Input: byte 0 = set-up: bits 0-2 the variant (value % 5: national, DMS-100,
// 5ESS, 4ESS, NET5), bit 3 network side, bit 4 NFAS (two interfaces, channel
// ids with the interface identifier), bit 5 E1 channels, bit 6 layer 4
// answers incoming calls by itself (CALL PROCEEDING, ALERTING, CONNECT) and
// clears on DISCONNECT. Then records of one operation byte, one length byte
// and that many payload bytes (cut short at the end of the input):
//   op % 8 = 0       a message as it stands (payload = the whole message)
//            1, 6, 7 a message with a header made for it: payload byte 0
//                    picks the call reference (below the number of calls
//                    known: that call's, from the peer's side; 0xFF: the
//                    global one; else a new one of the peer's), the rest is
//                    the message type and the elements
//            2       a message with a one-octet call reference (likewise)
//            3       (length + 1) * 250 ms pass (no payload)
//            4       a layer-4 request (payload: kind, call, arguments)
//            5       length % 2: data link released, established (no payload)
#include "q931.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

using namespace isdnkit;

namespace {

[[noreturn]] void broken() { std::abort(); }

struct Harness : Q931Lower, Q931Listener {
  Q931* pEngine = nullptr;
  bool bAutoAnswer = false;
  unsigned uiMaxFrame = 260;
  std::vector<uint16_t> vCalls;      // live calls, in the order they appeared
  std::set<uint16_t> releasedEarly;  // released before setupRequest returned
  std::set<uint16_t> ours;           // calls we set up

  // Q931Lower: every message we send is a well-formed Q.931 message.
  void dlEstablishRequest() override {}
  void dlReleaseRequest() override {}
  bool dlDataRequest(const uint8_t* in_pData, size_t in_szLength) override
  {
    if (in_szLength == 0 || in_szLength > uiMaxFrame)
      broken();
    Q931Message msg;
    if (msg.decode(in_pData, in_szLength) != Q931DecodeStatus::Ok)
      broken();
    return true;
  }

  void q931Event(const Q931Event& in_event) override
  {
    switch (in_event.kind) {
    case Q931EventKind::SetupInd:
      if (std::find(vCalls.begin(), vCalls.end(), in_event.callId) != vCalls.end())
        broken(); // an id handed out twice
      vCalls.push_back(in_event.callId);
      ours.erase(in_event.callId);
      if (bAutoAnswer) {
        (void)pEngine->proceedingRequest(in_event.callId);
        (void)pEngine->alertingRequest(in_event.callId);
        (void)pEngine->connectRequest(in_event.callId);
      }
      break;
    case Q931EventKind::DisconnectInd:
      if (bAutoAnswer)
        (void)pEngine->releaseRequest(in_event.callId, 16);
      break;
    case Q931EventKind::ReleaseInd:
    case Q931EventKind::ReleaseConf: {
      auto it = std::find(vCalls.begin(), vCalls.end(), in_event.callId);
      if (it != vCalls.end()) {
        vCalls.erase(it);
        ours.erase(in_event.callId);
      }
      else if (!releasedEarly.insert(in_event.callId).second)
        broken(); // released twice
      break;
    }
    default:
      break;
    }
    if (in_event.message && !in_event.raw)
      broken();
  }

  void addCall(uint16_t in_usId)
  {
    if (in_usId == kQ931NoCall)
      return;
    if (releasedEarly.erase(in_usId))
      return;
    if (std::find(vCalls.begin(), vCalls.end(), in_usId) != vCalls.end())
      broken();
    vCalls.push_back(in_usId);
    ours.insert(in_usId);
  }

  uint16_t callAt(uint8_t in_ucIndex) const
  {
    return vCalls.empty() ? kQ931NoCall : vCalls[in_ucIndex % vCalls.size()];
  }

  // The engine and we agree on the live calls, and no channel is held by
  // two of them.
  void check() const
  {
    if (pEngine->callCount() != vCalls.size())
      broken();
    std::set<uint16_t> held;
    for (uint16_t usId : vCalls) {
      uint8_t ucIfc = 0, ucCh = 0;
      if (!pEngine->channelOf(usId, ucIfc, ucCh))
        broken();
      if (ucCh != 0 && !held.insert(static_cast<uint16_t>(ucIfc << 8 | ucCh)).second)
        broken();
    }
  }
};

void feed(Q931& io_engine, const std::vector<uint8_t>& in_msg)
{
  std::unique_ptr<uint8_t[]> pExact(new uint8_t[in_msg.empty() ? 1 : in_msg.size()]);
  if (!in_msg.empty())
    std::memcpy(pExact.get(), in_msg.data(), in_msg.size());
  io_engine.dlData(pExact.get(), in_msg.size());
}

std::vector<Q931Ie> elementsFrom(const uint8_t* in_p, size_t in_sz)
{
  // A few elements for a request: each one identifier, one length, contents.
  std::vector<Q931Ie> vIes;
  size_t pos = 0;
  while (pos + 1 < in_sz && vIes.size() < 4) {
    const uint8_t ucId = in_p[pos] & 0x7F;
    const size_t len = std::min<size_t>(in_p[pos + 1] % 16, in_sz - pos - 2);
    vIes.emplace_back(0, ucId, std::vector<uint8_t>(in_p + pos + 2, in_p + pos + 2 + len));
    pos += 2 + len;
  }
  return vIes;
}

void request(Harness& io_h, Q931& io_engine, const uint8_t* in_p, size_t in_sz)
{
  if (in_sz < 2)
    return;
  const uint8_t ucKind = in_p[0] % 16;
  const uint16_t usCall = io_h.callAt(in_p[1]);
  const uint8_t ucArg = in_sz > 2 ? in_p[2] : 0;
  const uint8_t* pRest = in_p + std::min<size_t>(in_sz, 3);
  const size_t szRest = in_sz > 3 ? in_sz - 3 : 0;
  switch (ucKind) {
  case 0: {
    Q931SetupParams params;
    params.channel = ucArg & 0x1F;
    params.exclusive = (ucArg & 0x20) != 0;
    params.interface = (ucArg & 0x40) ? 1 : 0;
    params.called.m_strDigits = "5551234";
    if (ucArg & 0x80)
      params.calling.m_strDigits = "5550000";
    params.elements = elementsFrom(pRest, szRest);
    io_h.addCall(io_engine.setupRequest(params));
    break;
  }
  case 1: (void)io_engine.proceedingRequest(usCall, elementsFrom(pRest, szRest)); break;
  case 2: (void)io_engine.alertingRequest(usCall, elementsFrom(pRest, szRest)); break;
  case 3: (void)io_engine.progressRequest(usCall, elementsFrom(pRest, szRest)); break;
  case 4: (void)io_engine.connectRequest(usCall, elementsFrom(pRest, szRest)); break;
  case 5: (void)io_engine.connectAckRequest(usCall); break;
  case 6: (void)io_engine.disconnectRequest(usCall, ucArg & 0x7F, elementsFrom(pRest, szRest)); break;
  case 7: (void)io_engine.releaseRequest(usCall, ucArg & 0x7F); break;
  case 8: (void)io_engine.facilityRequest((ucArg & 1) ? kQ931NoCall : usCall, elementsFrom(pRest, szRest)); break;
  case 9: (void)io_engine.infoRequest(usCall, elementsFrom(pRest, szRest)); break;
  case 10: (void)io_engine.statusEnquiryRequest(usCall); break;
  case 11: (void)io_engine.restartRequest((ucArg & 0x80) ? 1 : 0, ucArg & 0x1F); break;
  case 12: (void)io_engine.clearCall(usCall, ucArg & 0x7F); break;
  case 13: io_engine.setChannelInService((ucArg & 0x80) ? 1 : 0, ucArg & 0x1F, (ucArg & 0x40) != 0); break;
  default: {
    // Ask the engine about what it holds.
    uint8_t ucIfc = 0, ucCh = 0;
    (void)io_engine.callState(usCall);
    (void)io_engine.callRef(usCall);
    (void)io_engine.channelOf(usCall, ucIfc, ucCh);
    (void)io_engine.channelBusy(ucArg >> 5, ucArg & 0x1F);
    break;
  }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  const uint8_t ucSetup = data[0];
  Q931Config config;
  config.variant = static_cast<Variant>((ucSetup & 7) % 5);
  config.side = (ucSetup & 0x08) ? Side::Network : Side::User;
  const uint32_t uiMask = (ucSetup & 0x20) ? kE1Channels : kT1Channels;
  config.interfaces = {Q931Interface{0, 0, uiMask}};
  if (ucSetup & 0x10) {
    config.nfas = true;
    config.interfaces.push_back(Q931Interface{1, 1, (ucSetup & 0x20) ? kE1Channels : kT1NfasChannels});
  }
  Harness h;
  h.bAutoAnswer = (ucSetup & 0x40) != 0;
  h.uiMaxFrame = config.maxFrame;
  Q931 engine(config, h, h);
  h.pEngine = &engine;
  engine.dlEstablished();

  size_t pos = 1;
  while (pos < size) {
    const uint8_t op = data[pos++] % 8;
    const size_t len = pos < size ? data[pos++] : 0;
    const size_t avail = std::min(len, size - pos);
    const uint8_t* payload = data + pos;
    switch (op) {
    case 0:
      feed(engine, std::vector<uint8_t>(payload, payload + avail));
      pos += avail;
      break;
    case 1:
    case 2:
    case 6:
    case 7: {
      std::vector<uint8_t> msg{kQ931ProtocolDiscriminator};
      uint16_t usRef = 0;
      bool bFlag = false;
      if (avail >= 1) {
        const uint8_t ucPick = payload[0];
        if (ucPick == 0xFF) {
          usRef = 0;
        } else if (ucPick < h.vCalls.size()) {
          const uint16_t usId = h.vCalls[ucPick];
          usRef = engine.callRef(usId);
          // The peer's messages about a call we set up carry the flag; bit
          // 7 of the message type octet (which the decoder ignores) turns
          // the flag round, for messages with the wrong one.
          bFlag = h.ours.count(usId) != 0;
          if (avail >= 2 && (payload[1] & 0x80))
            bFlag = !bFlag;
        } else {
          usRef = static_cast<uint16_t>(0x100 + ucPick);
        }
      }
      if (op == 2) {
        msg.push_back(0x01);
        msg.push_back(static_cast<uint8_t>((bFlag ? 0x80 : 0) | (usRef & 0x7F)));
      } else {
        msg.push_back(0x02);
        msg.push_back(static_cast<uint8_t>((bFlag ? 0x80 : 0) | ((usRef >> 8) & 0x7F)));
        msg.push_back(static_cast<uint8_t>(usRef & 0xFF));
      }
      if (avail >= 1)
        msg.insert(msg.end(), payload + 1, payload + avail);
      feed(engine, msg);
      pos += avail;
      break;
    }
    case 3:
      engine.tick(static_cast<unsigned>(len + 1) * 250);
      break;
    case 4:
      request(h, engine, payload, avail);
      pos += avail;
      break;
    case 5:
      if (len % 2)
        engine.dlEstablished();
      else
        engine.dlReleased();
      break;
    }
    h.check();
  }
  return 0;
}
