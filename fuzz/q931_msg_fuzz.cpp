// Q.931 messages into the codec: decoding, every element parser, and the
// round trips decode -> encode -> decode and parse -> build -> parse.
// Input: one layer-3 message as received.
#include "q931_msg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace isdnkit;

namespace {

// Aborting makes the fuzzer record the current input as a crash, so each failed check below is
// reported together with the bytes that caused it.
[[noreturn]] void broken() { std::abort(); }

// Field-by-field equality of two bearer capabilities; a field left out of this comparison goes
// unchecked by the round trip in parseElements.
bool sameBearer(const q931ie::BearerCap& a, const q931ie::BearerCap& b)
{
  return a.m_ucCodingStandard == b.m_ucCodingStandard && a.m_ucCapability == b.m_ucCapability &&
         a.m_ucMode == b.m_ucMode && a.m_ucRate == b.m_ucRate && a.m_ucMultiplier == b.m_ucMultiplier &&
         a.m_ucLayer1 == b.m_ucLayer1;
}

// The channel lists are compared as whole vectors, so order and repeats count: a parse giving
// {1,2} and a re-parse giving {2,1} are treated as different.
bool sameChannel(const q931ie::ChannelIdent& a, const q931ie::ChannelIdent& b)
{
  return a.m_bInterfaceIdPresent == b.m_bInterfaceIdPresent && a.m_ucInterfaceId == b.m_ucInterfaceId &&
         a.m_bPrimaryRate == b.m_bPrimaryRate && a.m_bExclusive == b.m_bExclusive && a.m_bDChannel == b.m_bDChannel &&
         a.m_ucSelection == b.m_ucSelection && a.m_bSlotMap == b.m_bSlotMap && a.m_vChannels == b.m_vChannels;
}

// The digits are compared as whole strings, together with the type, plan, presentation and
// screening values.
bool sameNumber(const q931ie::PartyNumber& a, const q931ie::PartyNumber& b)
{
  return a.m_ucType == b.m_ucType && a.m_ucPlan == b.m_ucPlan && a.m_iPresentation == b.m_iPresentation &&
         a.m_iScreening == b.m_iScreening && a.m_strDigits == b.m_strDigits;
}

// Every parser on every element of codeset 0; what parses is built again
// and must parse to the same values.
void parseElements(const Q931Message& in_msg)
{
  // Only elements whose codeset is 0 are parsed; elements of any other codeset are skipped.
  for (const Q931Ie& ie : in_msg.elements()) {
    if (ie.m_ucCodeset != 0)
      continue;
    switch (ie.m_ucId) {
    // Each case follows the same rule: an element that fails to parse is simply not checked, but
    // one that parses must be rebuilt into an element that parses again to equal values.
    case q931ie::BearerCapability: {
      q931ie::BearerCap bc, again;
      if (q931ie::parseBearerCapability(ie, bc) &&
          (!q931ie::parseBearerCapability(q931ie::bearerCapability(bc), again) || !sameBearer(bc, again)))
        broken();
      break;
    }
    case q931ie::ChannelId: {
      q931ie::ChannelIdent ci, again;
      if (q931ie::parseChannelId(ie, ci)) {
        if (!q931ie::parseChannelId(q931ie::channelId(ci), again) || !sameChannel(ci, again))
          broken();
        // Every channel that slotMapChannels returns for a slot-map identification must lie in
        // 1..248; for other identifications the channels are walked but their values are not
        // checked.
        for (uint8_t ch : q931ie::slotMapChannels(ci))
          if (ci.m_bSlotMap && (ch == 0 || ch > 248))
            broken();
      }
      break;
    }
    case q931ie::Cause: {
      q931ie::CauseValue cv, again;
      // The element is rebuilt only from the value, location and diagnostics, so only those three
      // fields are compared.
      if (q931ie::parseCause(ie, cv) &&
          (!q931ie::parseCause(q931ie::cause(cv.m_ucValue, cv.m_ucLocation, cv.m_vDiagnostics), again) ||
           again.m_ucValue != cv.m_ucValue || again.m_ucLocation != cv.m_ucLocation ||
           again.m_vDiagnostics != cv.m_vDiagnostics))
        broken();
      break;
    }
    case q931ie::CallState: {
      uint8_t st = 0, again = 0;
      if (q931ie::parseCallState(ie, st) && (!q931ie::parseCallState(q931ie::callState(st), again) || st != again))
        broken();
      break;
    }
    case q931ie::ProgressIndicator: {
      uint8_t loc = 0, desc = 0, loc2 = 0, desc2 = 0;
      if (q931ie::parseProgress(ie, loc, desc) &&
          (!q931ie::parseProgress(q931ie::progress(loc, desc), loc2, desc2) || loc != loc2 || desc != desc2))
        broken();
      break;
    }
    case q931ie::CallingPartyNumber:
    case q931ie::CalledPartyNumber:
    case q931ie::ConnectedNumber:
    case q931ie::RedirectingNumber: {
      q931ie::PartyNumber pn, again;
      if (q931ie::parsePartyNumber(ie, pn) &&
          (!q931ie::parsePartyNumber(q931ie::partyNumber(ie.m_ucId, pn), again) || !sameNumber(pn, again)))
        broken();
      break;
    }
    case q931ie::Display: {
      std::string text, again;
      if (q931ie::parseDisplay(ie, text) && (!q931ie::parseDisplay(q931ie::display(text), again) || text != again))
        broken();
      break;
    }
    case q931ie::RestartIndicator: {
      uint8_t cls = 0, again = 0;
      if (q931ie::parseRestartIndicator(ie, cls) &&
          (!q931ie::parseRestartIndicator(q931ie::restartIndicator(cls), again) || cls != again))
        broken();
      break;
    }
    case q931ie::Signal: {
      uint8_t value = 0, again = 0;
      if (q931ie::parseSignal(ie, value) && (!q931ie::parseSignal(q931ie::signal(value), again) || value != again))
        broken();
      break;
    }
    case q931ie::NotificationIndicator: {
      uint8_t value = 0, again = 0;
      if (q931ie::parseNotification(ie, value) &&
          (!q931ie::parseNotification(q931ie::notification(value), again) || value != again))
        broken();
      break;
    }
    // Element ids without a case here are skipped.
    default:
      break;
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  Q931Message msg;
  const Q931DecodeStatus status = msg.decode(data, size);
  (void)toString(status);
  (void)q931mt::name(msg.type());
  (void)q931mt::known(msg.type());
  // A BadElement result is let through like Ok, so that message still goes through the element
  // parsers and the encode round trip.
  if (status != Q931DecodeStatus::Ok && status != Q931DecodeStatus::BadElement)
    return 0;
  parseElements(msg);

  // What was decoded encodes to a message that decodes to the same header
  // and elements, and encodes again to the same octets.
  const std::vector<uint8_t> encoded = msg.encode();
  // Encoding a message that decoded must give at least one octet.
  if (encoded.empty())
    broken();
  // The encoding is copied into a heap buffer of exactly its size, so that AddressSanitizer
  // catches a decoder read past the end.
  std::unique_ptr<uint8_t[]> pExact(new uint8_t[encoded.size()]);
  std::memcpy(pExact.get(), encoded.data(), encoded.size());
  Q931Message again;
  // The encoder's output must decode as Ok; BadElement is no longer accepted at this point.
  if (again.decode(pExact.get(), encoded.size()) != Q931DecodeStatus::Ok)
    broken();
  // The header fields and the element list must survive the round trip unchanged; the elements are
  // compared with Q931Ie's own ==.
  if (again.type() != msg.type() || again.callRef() != msg.callRef() || again.callRefFlag() != msg.callRefFlag() ||
      again.callRefLength() != msg.callRefLength() || !(again.elements() == msg.elements()))
    broken();
  // A second encode must repeat the same octets, so one pass through the codec already reaches a
  // fixed point.
  if (again.encode() != encoded)
    broken();
  return 0;
}
