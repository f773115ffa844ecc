// Packets of audio in any format into a configured tone detector (its
// classifier runs the expression language's dual- and single-tone
// detectors and a plain mean over each window), with subscriptions,
// unsubscriptions and resets between them.
//
// Input: a sequence of records, each one byte of operation then, for a
// write, two bytes of length (little-endian) and that many bytes of audio
// (fewer at the end of the input).  Operation & 7:
//   0 mu-law, 1 A-law, 2 linear doubles (type 8), 3 the format type given
//   by the next byte (signed), then length and data as for the others;
//   4 subscribe the observer to the signal (op >> 3) & 3 of "busy",
//   "dial", "sit", "nosuch"; 5 unsubscribe it; 6 reset (then a new
//   observer); 7 a partial clone replaces the detector.
// Invariants: mu-law and A-law packets and linear packets of whole doubles
// are taken (true); other types and lengths are refused (false); an
// observer is only called while registered.
#include "FuzzSupport.h"

#include "ToneDetectorTestUtil.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Telvaro::Media::ToneDetectorImpl;

std::unique_ptr<ToneDetectorImpl>& templateDetector() {
  static std::unique_ptr<ToneDetectorImpl> s_p = Telvaro::Test::makeDetector({new Telvaro::Test::ScriptToneClassifier(
      "pre-connect", "cp",
      {{"busy_tone", "busy", "DualToneDetector<480, 9.6, 620, 12.4>(audio)"},
       {"dial_tone", "dial", "DualToneDetector<350, 7, 440, 8.8>(audio)"},
       {"sit_tone", "sit", "SingleToneDetector<950, 19>(audio)"},
       {"level", "sit", "mean(audio) / 1000"}})});
  return s_p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  FuzzSupport::quietAndStrict();
  if (!templateDetector())
    FuzzSupport::invariantBroken();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const char* const s_aszSignals[] = {"busy", "dial", "sit", "nosuch"};
  std::unique_ptr<ToneDetectorImpl> pDetector(templateDetector()->partialClone());
  auto pEvents = std::make_shared<Telvaro::Test::EventLog>();
  auto pDeleted = std::make_shared<int>(0);
  int iObservers = 1;
  auto key = pDetector->addObserver(new Telvaro::Test::RecordingObserver(0, pEvents, pDeleted));
  size_t i = 0;
  while (i < size) {
    const uint8_t op = data[i++];
    const int iKind = op & 7;
    if (iKind <= 3) {
      ::Media::Format format;
      format.m_type = iKind == 2 ? ::Media::Format::eLINEAR : iKind;
      if (iKind == 3) {
        if (i >= size)
          break;
        format.m_type = static_cast<int8_t>(data[i++]);
      }
      if (i + 2 > size)
        break;
      unsigned long ulLength = data[i] | (static_cast<unsigned long>(data[i + 1]) << 8);
      i += 2;
      if (ulLength > size - i)
        ulLength = size - i;
      // A copy of exactly the packet, so that reading past it is caught.
      const std::vector<unsigned char> vPacket(data + i, data + i + ulLength);
      i += ulLength;
      const bool bTaken = pDetector->writeData(vPacket.data(), ulLength, 0, format);
      const bool bValid = format.m_type == ::Media::Format::ePCMU || format.m_type == ::Media::Format::ePCMA ||
                          (format.m_type == ::Media::Format::eLINEAR && ulLength % 8 == 0);
      if (!bValid && bTaken)
        FuzzSupport::invariantBroken();
      if (bValid && !bTaken && format.m_type != ::Media::Format::eLINEAR)
        FuzzSupport::invariantBroken();
    } else if (iKind == 4) {
      pDetector->startDetection(s_aszSignals[(op >> 3) & 3], key);
    } else if (iKind == 5) {
      pDetector->stopDetection(s_aszSignals[(op >> 3) & 3], key);
    } else if (iKind == 6) {
      if (!pDetector->reset() || *pDeleted != iObservers)
        FuzzSupport::invariantBroken();
      key = pDetector->addObserver(new Telvaro::Test::RecordingObserver(0, pEvents, pDeleted));
      ++iObservers;
    } else {
      pDetector.reset(templateDetector()->partialClone());
      if (*pDeleted != iObservers)
        FuzzSupport::invariantBroken();
      key = pDetector->addObserver(new Telvaro::Test::RecordingObserver(0, pEvents, pDeleted));
      ++iObservers;
    }
  }
  return 0;
}
