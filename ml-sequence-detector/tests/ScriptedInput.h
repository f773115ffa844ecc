// Test helper: per-frame probability vectors of a scripted input, one value
// per ON element: the element present in a segment gets in_dHigh, every
// other ON element in_dLow.
#ifndef TELVARO_SEQDETECTOR_TEST_SCRIPTEDINPUT_H
#define TELVARO_SEQDETECTOR_TEST_SCRIPTEDINPUT_H

#include <telvaro/DoubleVector.h>
#include <telvaro/ml/SequenceDetector.h>

#include <cmath>
#include <vector>

namespace Telvaro {
namespace SeqDetectorTest {

struct Segment {
    int iOnElement;  // index among the ON elements, -1 for none
    double dSeconds;
};

inline std::vector<Math::DoubleVector> scriptedFrames(const std::vector<Segment>& in_vSegments, std::size_t in_uiNbOfOn,
                                                      double in_dStep, double in_dHigh = 0.95, double in_dLow = 0.02) {
    std::vector<Math::DoubleVector> vFrames;
    for (const Segment& s : in_vSegments) {
        const long lFrames = std::lround(s.dSeconds / in_dStep);
        for (long i = 0; i < lFrames; ++i) {
            Math::DoubleVector v(in_uiNbOfOn, in_dLow);
            if (s.iOnElement >= 0) v[static_cast<std::size_t>(s.iOnElement)] = in_dHigh;
            vFrames.push_back(v);
        }
    }
    return vFrames;
}

// Feeds every frame; the probability after each.
inline std::vector<double> run(MachineLearning::SequenceDetector& io_detector,
                               const std::vector<Math::DoubleVector>& in_vFrames) {
    std::vector<double> v;
    for (const Math::DoubleVector& f : in_vFrames) {
        if (!io_detector.newObservation(f)) break;
        v.push_back(io_detector.getProbability());
    }
    return v;
}

inline std::size_t argMax(const std::vector<double>& in_v) {
    std::size_t k = 0;
    for (std::size_t i = 1; i < in_v.size(); ++i)
        if (in_v[i] > in_v[k]) k = i;
    return k;
}

} // namespace SeqDetectorTest
} // namespace Telvaro

#endif
