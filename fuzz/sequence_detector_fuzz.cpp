// Sequence detectors fed from outside: the element list and the per-frame
// probabilities (classifier outputs, so any double, NaN and infinities
// included) come from the input.  Layout:
//   byte 0: detector kind (bits 0-1: HMM, periodic HMM, state machine,
//           tone HMM), HMM score type (bits 2-4), score type (bits 5-7);
//   byte 1: number of elements (mod 20), duration type (bit 7);
//   per element one byte: bit 7 an OFF element, bits 0-1 the name, bits 2-6
//           the mean in 50 ms steps (the deviation is a quarter of it);
//   then frames: one byte giving the frame's size (mod 6, around the ordinary
//           size), then one byte per value: 0xF0-0xF5 NaN, +inf, -inf,
//           -0.5, 1.5, 1e-300, otherwise the byte / 200.
// Every detector must survive; an HMM detector must give the same results
// with its carried durations as with the full back-track.
#include "FuzzSupport.h"

#include <telvaro/ml/CustomSMSequenceDetector.h>
#include <telvaro/ml/HMMBasedPeriodicSequenceDetector.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;

namespace {

SequenceDetector* makeDetector(unsigned in_uiKind, bool in_bCarried, std::uint8_t in_uiTypes, bool in_bMeanDev) {
    const auto hmmType = static_cast<HMMBasedSequenceDetector::HMMScoreType>((in_uiTypes >> 2) % 5);
    const auto scoreType = static_cast<SequenceDurationScore::ScoreType>((in_uiTypes >> 5) % 5);
    const auto durationType = in_bMeanDev ? SequenceDurationScore::MEAN_AND_DEVIATION : SequenceDurationScore::BOUNDED;
    if (in_uiKind == 2) {
        auto* d = new CustomSMSequenceDetector();
        d->setScoreType(scoreType);
        d->setDurationType(durationType);
        return d;
    }
    HMMBasedSequenceDetector* d = in_uiKind == 1 ? new HMMBasedPeriodicSequenceDetector()
                                  : in_uiKind == 3 ? new TvroSequenceDetector()
                                                   : new HMMBasedSequenceDetector(true);
    d->setHMMScoreType(hmmType);
    d->setScoreType(scoreType);
    d->setDurationType(durationType);
    d->setIncrementalPathDurations(in_bCarried);
    return d;
}

double value(std::uint8_t in_b) {
    switch (in_b) {
    case 0xF0: return std::numeric_limits<double>::quiet_NaN();
    case 0xF1: return std::numeric_limits<double>::infinity();
    case 0xF2: return -std::numeric_limits<double>::infinity();
    case 0xF3: return -0.5;
    case 0xF4: return 1.5;
    case 0xF5: return 1e-300;
    default: return in_b / 200.0;
    }
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Quiet only: refusing a bad observation raises an assertion by contract.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned uiKind = data[0] & 3;
    const std::size_t uiElements = (data[1] & 0x7F) % 20;
    const bool bMeanDev = (data[1] & 0x80) != 0;
    std::unique_ptr<SequenceDetector> a(makeDetector(uiKind, true, data[0], bMeanDev));
    std::unique_ptr<SequenceDetector> b(makeDetector(uiKind, false, data[0], bMeanDev));
    a->setTimeStep(0.032);
    b->setTimeStep(0.032);
    static const char* const s_names[] = {"A", "B", "OFF", "INITIAL"};
    std::size_t pos = 2;
    std::size_t uiOn = 0;
    for (std::size_t e = 0; e < uiElements && pos < size; ++e, ++pos) {
        const double dMean = 0.05 * ((data[pos] >> 2) & 0x1F);
        for (SequenceDetector* d : {a.get(), b.get()}) {
            if (data[pos] & 0x80) d->addSeqOffElement(dMean, dMean / 4);
            else d->addSeqElement(s_names[data[pos] & 3], dMean, dMean / 4);
        }
        if (!(data[pos] & 0x80)) ++uiOn;
    }
    while (pos < size) {
        const long lSize = static_cast<long>(uiOn) + (data[pos++] % 6) - 2;
        const std::size_t n = lSize < 0 ? 0 : static_cast<std::size_t>(lSize);
        Math::DoubleVector v;
        for (std::size_t k = 0; k < n && k < 64 && pos < size; ++k) v.push_back(value(data[pos++]));
        const bool bA = a->newObservation(v);
        const bool bB = b->newObservation(v);
        if (uiKind != 2 && (bA != bB || !same(a->getProbability(), b->getProbability())))
            FuzzSupport::invariantBroken();
    }
    std::unique_ptr<SequenceDetector> c(a->clone());
    c->reset();
    a->reset();
    return 0;
}
