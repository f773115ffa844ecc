// The pattern-access shape the vector text and binary vector file readers
// share: read records until one holds an input (or the file ends), hand out
// the current input or target only when the record had one, and the
// "Pattern <n>" status with the vectors at DEBUG.
#ifndef TELVARO_ML_MLPATTERNREADERHELPERS_H
#define TELVARO_ML_MLPATTERNREADERHELPERS_H

#include <telvaro/DoubleVector.h>

#include <cstdint>
#include <ostream>

namespace Telvaro {
namespace MachineLearning {
namespace PatternReader {

// Calls in_readRecord until it leaves *in_pbHasInput set or in_atEnd() is
// true; the result is *in_pbHasInput.
template <class ReadRecord, class AtEnd>
bool readUntilInput(const bool* in_pbHasInput, ReadRecord in_readRecord, AtEnd in_atEnd) {
    do {
        in_readRecord();
    } while (!*in_pbHasInput && !in_atEnd());
    return *in_pbHasInput;
}

// out_v becomes in_v when the record had it; false otherwise (out_v untouched).
inline bool copyIfPresent(bool in_bPresent, const Math::DoubleVector& in_v, Math::DoubleVector& out_v) {
    if (!in_bPresent) return false;
    out_v = in_v;
    return true;
}

inline std::ostream& writeStatus(std::ostream& os, std::uint64_t in_uiPattern, bool in_bDebug,
                                 const Math::DoubleVector& in_vInput, const Math::DoubleVector& in_vTarget) {
    os << "Pattern " << in_uiPattern;
    if (in_bDebug)
        os << "\n"
           << "Input: " << in_vInput << "\n"
           << "Target: " << in_vTarget;
    return os;
}

} // namespace PatternReader
} // namespace MachineLearning
} // namespace Telvaro

#endif
