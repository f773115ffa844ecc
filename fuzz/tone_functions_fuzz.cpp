// Audio windows from outside into the tone-detector functions of the
// expression language.  Layout:
//   byte 0: kind (mod 4: single, dual, triple, modulated);
//   bytes 1-8: four frequency / deviation bytes, each frequency byte * 16
//           Hz, each deviation byte / 4 Hz (a refused set of parameters is a
//           valid outcome);
//   bytes 9-10: window length (little endian, mod 2048);
//   then samples, two bytes each (signed 16-bit), except that the codes
//           0x7FF0-0x7FF3 stand for NaN, +inf, -inf and 1e300; missing
//           samples are 0.
// Every window must give a value in 0..1 or be refused (too short); a
// configured analyzer must never fail a window of 32 samples or more.
#include "FuzzSupport.h"

#include <mathxpr/ToneDetectors.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

using Telvaro::Math::Xpr::ToneWindowAnalyzer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in_pData, std::size_t in_uiSize) {
    static const bool s_bQuiet = (FuzzSupport::quietAndStrict(), true);
    (void)s_bQuiet;
    if (in_uiSize < 11) return 0;
    static const ToneWindowAnalyzer::Kind s_aKinds[] = {ToneWindowAnalyzer::eSINGLE, ToneWindowAnalyzer::eDUAL,
                                                        ToneWindowAnalyzer::eTRIPLE, ToneWindowAnalyzer::eMODULATED};
    const ToneWindowAnalyzer::Kind kind = s_aKinds[in_pData[0] % 4];
    std::vector<double> vPairs;
    const std::size_t uiPairs = kind == ToneWindowAnalyzer::eSINGLE ? 1 : (kind == ToneWindowAnalyzer::eTRIPLE ? 3 : 2);
    for (std::size_t i = 0; i < uiPairs; ++i) {
        const std::size_t uiAt = 1 + 2 * (i % 4);
        vPairs.push_back(in_pData[uiAt] * 16.0);
        vPairs.push_back(in_pData[uiAt + 1] / 4.0);
    }
    ToneWindowAnalyzer analyzer;
    if (!analyzer.configure(kind, vPairs, ToneWindowAnalyzer::s_dDEFAULT_MIN_LEVEL_DBM0,
                            ToneWindowAnalyzer::s_dDEFAULT_MAX_TWIST_DB))
        return 0;
    const std::size_t uiLength = (in_pData[9] | (in_pData[10] << 8)) % 2048;
    std::vector<double> vWindow(uiLength, 0.0);
    for (std::size_t i = 0; i < uiLength && 11 + 2 * i + 1 < in_uiSize; ++i) {
        const std::int16_t iCode = static_cast<std::int16_t>(in_pData[11 + 2 * i] | (in_pData[12 + 2 * i] << 8));
        switch (iCode) {
        case 0x7FF0: vWindow[i] = std::numeric_limits<double>::quiet_NaN(); break;
        case 0x7FF1: vWindow[i] = std::numeric_limits<double>::infinity(); break;
        case 0x7FF2: vWindow[i] = -std::numeric_limits<double>::infinity(); break;
        case 0x7FF3: vWindow[i] = 1e300; break;
        default: vWindow[i] = iCode; break;
        }
    }
    double dValue = -1.0;
    const bool bDone = analyzer.analyse(vWindow.data(), vWindow.size(), dValue);
    if (bDone != (uiLength >= ToneWindowAnalyzer::s_uiMIN_WINDOW)) FuzzSupport::invariantBroken();
    if (bDone && !(dValue >= 0.0 && dValue <= 1.0)) FuzzSupport::invariantBroken();
    return 0;
}
