// The DTMF receiver of the expression language, DtmfDetector(audio): the
// sixteen keys at once.  The eight DTMF frequencies are measured sample by
// sample in sub-blocks of 4 ms; four sub-blocks make a block of 16 ms every
// 4 ms, classified with level, twist, purity, peak and frequency-offset
// checks; a run of blocks starts a key (GRAMMAR.md, "DTMF").
#include <mathxpr/MathXprUserFunction.h>
#include <mathxpr/ToneDetectors.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Telvaro {
namespace Math {
namespace Xpr {

namespace {

const double kPi = 3.14159265358979323846;
const std::size_t kTones = 8;
const std::size_t kSub = DtmfReceiver::s_uiSUB_BLOCK;
// Rows 0..3, then columns 4..7.
const double kFrequencies[kTones] = {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0};
// Key characters by row and column, and their RFC 2833 events.
const char kKeyGrid[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
// Below this mean power (about -84 dBm0) a block is silence.
const double kSilencePower = 1.0;
// Offsets are trusted to the response correction up to this share of a
// bin (beyond it the tone is refused for its offset anyway).
const double kMaxCorrectedBins = 0.6;
// A run of blocks is followed while the strongest pair holds this share of
// a block's power before the offset correction.
const double kMinRunPurity = 0.1;
// Sub-blocks between two renormalisations of the phase references.
const std::size_t kRenormaliseEvery = 64;
// The linear forms of the block's limits.
const double kMinTonePower = ToneWindowAnalyzer::s_dPOWER_0DBM0 * std::pow(10.0, DtmfReceiver::s_dMIN_TONE_DBM0 / 10.0);
const double kPeakRatio = std::pow(10.0, -DtmfReceiver::s_dMIN_PEAK_RATIO_DB / 10.0);
const double kMaxTwistRatio = std::pow(10.0, DtmfReceiver::s_dMAX_TWIST_DB / 10.0);
const double kMinTwistRatio = std::pow(10.0, DtmfReceiver::s_dMIN_TWIST_DB / 10.0);
// The same limits for keeping a key, wider by the keep margin.
const double kKeepRatio = std::pow(10.0, DtmfReceiver::s_dKEEP_MARGIN_DB / 10.0);
const double kMinKeepTonePower = kMinTonePower / kKeepRatio;
const double kMaxKeepTwistRatio = kMaxTwistRatio * kKeepRatio;
const double kMinKeepTwistRatio = kMinTwistRatio / kKeepRatio;

// The cosine and sine of each frequency over one sub-block, side by side
// per sample (so that the eight sums run together), and each frequency's
// turn over a sub-block.
struct SubBlockTables {
    alignas(32) float afCos[kSub][kTones];
    alignas(32) float afSin[kSub][kTones];
    double adStepRe[kTones];
    double adStepIm[kTones];

    SubBlockTables() {
        for (std::size_t k = 0; k < kTones; ++k) {
            const double w = 2.0 * kPi * kFrequencies[k] / ToneWindowAnalyzer::s_dSAMPLE_RATE;
            for (std::size_t n = 0; n < kSub; ++n) {
                afCos[n][k] = static_cast<float>(std::cos(w * static_cast<double>(n)));
                afSin[n][k] = static_cast<float>(std::sin(w * static_cast<double>(n)));
            }
            adStepRe[k] = std::cos(w * static_cast<double>(kSub));
            adStepIm[k] = -std::sin(w * static_cast<double>(kSub));
        }
    }
};

const SubBlockTables& tables() {
    static const SubBlockTables s_tables;
    return s_tables;
}

double toDbm0(double in_dPower) {
    return in_dPower > 0.0 ? 10.0 * std::log10(in_dPower / ToneWindowAnalyzer::s_dPOWER_0DBM0) : -200.0;
}

// Power response of a block at an offset from the measured frequency (1 at
// 0).
double blockResponse(double in_dOffsetHz) {
    const double x = std::min(kMaxCorrectedBins, std::fabs(in_dOffsetHz) * static_cast<double>(DtmfReceiver::s_uiBLOCK) /
                                                     ToneWindowAnalyzer::s_dSAMPLE_RATE);
    if (x < 1e-9) return 1.0;
    const double dSinc = std::sin(kPi * x) / (kPi * x);
    return dSinc * dSinc;
}

double hzOfTurn(double in_dTurn) {
    return in_dTurn * ToneWindowAnalyzer::s_dSAMPLE_RATE / (2.0 * kPi * static_cast<double>(DtmfReceiver::s_uiHOP));
}

} // namespace

int DtmfReceiver::eventOfKey(char in_cKey) {
    if (in_cKey >= '0' && in_cKey <= '9') return in_cKey - '0';
    switch (in_cKey) {
    case '*': return 10;
    case '#': return 11;
    case 'A': return 12;
    case 'B': return 13;
    case 'C': return 14;
    case 'D': return 15;
    default: return -1;
    }
}

DtmfReceiver::DtmfReceiver() {
    tables();
    reset();
}

void DtmfReceiver::reset() {
    m_uiInSub = 0;
    std::fill(m_afRe, m_afRe + s_uiTONES, 0.0f);
    std::fill(m_afIm, m_afIm + s_uiTONES, 0.0f);
    m_dSum = 0.0;
    m_dSquares = 0.0;
    std::fill(m_adRefRe, m_adRefRe + s_uiTONES, 1.0);
    std::fill(m_adRefIm, m_adRefIm + s_uiTONES, 0.0);
    for (std::size_t j = 0; j < s_uiSUB_BLOCKS; ++j) {
        std::fill(m_adSubRe[j], m_adSubRe[j] + s_uiTONES, 0.0);
        std::fill(m_adSubIm[j], m_adSubIm[j] + s_uiTONES, 0.0);
    }
    std::fill(m_adSubSum, m_adSubSum + s_uiSUB_BLOCKS, 0.0);
    std::fill(m_adSubSquares, m_adSubSquares + s_uiSUB_BLOCKS, 0.0);
    m_uiSubClosed = 0;
    std::fill(m_adPrevRe, m_adPrevRe + s_uiTONES, 0.0);
    std::fill(m_adPrevIm, m_adPrevIm + s_uiTONES, 0.0);
    std::fill(m_adRowTurn, m_adRowTurn + s_uiTURNS, 0.0);
    std::fill(m_adColumnTurn, m_adColumnTurn + s_uiTURNS, 0.0);
    m_lastBlock = Block();
    m_iRunKey = -1;
    m_uiRun = 0;
    m_uiShown = 0;
    m_iCurrentKey = -1;
    m_uiMissing = 0;
    m_ullSamples = 0;
    m_ullKeyStart = 0;
    std::fill(m_abOnDuring, m_abOnDuring + s_uiKEYS, false);
    std::fill(m_abReported, m_abReported + s_uiKEYS, false);
}

void DtmfReceiver::push(const double* in_pSamples, std::size_t in_uiCount, double* out_pKeys) {
    for (std::size_t k = 0; k < s_uiKEYS; ++k) m_abOnDuring[k] = static_cast<int>(k) == m_iCurrentKey;
    if (in_pSamples == nullptr) in_uiCount = 0;
    const SubBlockTables& t = tables();
    std::size_t i = 0;
    while (i < in_uiCount) {
        const std::size_t uiTake = std::min(kSub - m_uiInSub, in_uiCount - i);
        float afRe[kTones];
        float afIm[kTones];
        std::copy(m_afRe, m_afRe + kTones, afRe);
        std::copy(m_afIm, m_afIm + kTones, afIm);
        double dSum = m_dSum;
        double dSquares = m_dSquares;
        for (std::size_t n = 0; n < uiTake; ++n) {
            const double d = in_pSamples[i + n];
            const float x = std::isfinite(d) ? static_cast<float>(std::max(-1e9, std::min(1e9, d))) : 0.0f;
            const float* pCos = t.afCos[m_uiInSub + n];
            const float* pSin = t.afSin[m_uiInSub + n];
            for (std::size_t k = 0; k < kTones; ++k) {
                afRe[k] += x * pCos[k];
                afIm[k] += x * pSin[k];
            }
            dSum += x;
            dSquares += static_cast<double>(x) * x;
        }
        std::copy(afRe, afRe + kTones, m_afRe);
        std::copy(afIm, afIm + kTones, m_afIm);
        m_dSum = dSum;
        m_dSquares = dSquares;
        m_uiInSub += uiTake;
        m_ullSamples += uiTake;
        i += uiTake;
        if (m_uiInSub == kSub) closeSubBlock();
    }
    for (std::size_t k = 0; k < s_uiKEYS; ++k) {
        const bool bOn = static_cast<int>(k) == m_iCurrentKey || (m_abOnDuring[k] && !m_abReported[k]);
        m_abReported[k] = bOn;
        if (out_pKeys != nullptr) out_pKeys[k] = bOn ? 1.0 : 0.0;
    }
}

// The sub-block's sums become its DFT values against the absolute sample
// count: a tone at a nominal frequency keeps its phase from sub-block to
// sub-block, one off it turns by its offset.
void DtmfReceiver::closeSubBlock() {
    const SubBlockTables& t = tables();
    const std::size_t uiSlot = m_uiSubClosed % s_uiSUB_BLOCKS;
    for (std::size_t k = 0; k < kTones; ++k) {
        // sum x e^{-iwm} = re - i im, then times e^{-iw n0}.
        const double dRe = m_afRe[k];
        const double dIm = -static_cast<double>(m_afIm[k]);
        m_adSubRe[uiSlot][k] = dRe * m_adRefRe[k] - dIm * m_adRefIm[k];
        m_adSubIm[uiSlot][k] = dRe * m_adRefIm[k] + dIm * m_adRefRe[k];
        const double dNextRe = m_adRefRe[k] * t.adStepRe[k] - m_adRefIm[k] * t.adStepIm[k];
        const double dNextIm = m_adRefRe[k] * t.adStepIm[k] + m_adRefIm[k] * t.adStepRe[k];
        // The turns' rounding errors are wiped out now and then.
        const double dNorm = m_uiSubClosed % kRenormaliseEvery == 0 ? std::sqrt(dNextRe * dNextRe + dNextIm * dNextIm) : 1.0;
        m_adRefRe[k] = dNextRe / dNorm;
        m_adRefIm[k] = dNextIm / dNorm;
        m_afRe[k] = 0.0f;
        m_afIm[k] = 0.0f;
    }
    m_adSubSum[uiSlot] = m_dSum;
    m_adSubSquares[uiSlot] = m_dSquares;
    m_dSum = 0.0;
    m_dSquares = 0.0;
    m_uiInSub = 0;
    ++m_uiSubClosed;
    if (m_uiSubClosed >= s_uiSUB_BLOCKS) classifyBlock();
}

void DtmfReceiver::classifyBlock() {
    const double L = static_cast<double>(s_uiBLOCK);
    double adRe[kTones] = {};
    double adIm[kTones] = {};
    double dSum = 0.0;
    double dSquares = 0.0;
    for (std::size_t j = 0; j < s_uiSUB_BLOCKS; ++j) {
        for (std::size_t k = 0; k < kTones; ++k) {
            adRe[k] += m_adSubRe[j][k];
            adIm[k] += m_adSubIm[j][k];
        }
        dSum += m_adSubSum[j];
        dSquares += m_adSubSquares[j];
    }
    const double dBlockPower = std::max(0.0, (dSquares - dSum * dSum / L) / L);
    // A sine of amplitude A at a measured frequency gives |X| = A L / 2 and
    // power A^2 / 2.
    double adPower[kTones];
    for (std::size_t k = 0; k < kTones; ++k) adPower[k] = 2.0 * (adRe[k] * adRe[k] + adIm[k] * adIm[k]) / (L * L);

    Block block;
    block.iRow = static_cast<int>(std::max_element(adPower, adPower + 4) - adPower);
    block.iColumn = 4 + static_cast<int>(std::max_element(adPower + 4, adPower + 8) - (adPower + 4));
    const std::size_t r = static_cast<std::size_t>(block.iRow);
    const std::size_t c = static_cast<std::size_t>(block.iColumn);
    // Each tone's phase turn since the previous block.
    auto turn = [&](std::size_t k) {
        const double zRe = adRe[k] * m_adPrevRe[k] + adIm[k] * m_adPrevIm[k];
        const double zIm = adIm[k] * m_adPrevRe[k] - adRe[k] * m_adPrevIm[k];
        return std::atan2(zIm, zRe);
    };
    // The other frequencies of each group stay well below the strongest.
    bool bPeaks = true;
    for (std::size_t k = 0; k < kTones; ++k) {
        if (k != r && k != c && adPower[k] > kPeakRatio * adPower[k < 4 ? r : c]) bPeaks = false;
    }
    const int iPicked = eventOfKey(kKeyGrid[r][c - 4]);
    // The run: consecutive blocks whose strongest pair is the same key and
    // holds enough of the block to be measured; its last turns give the
    // offsets.
    const bool bTonal = dBlockPower > kSilencePower && bPeaks && adPower[r] + adPower[c] >= kMinRunPurity * dBlockPower;
    if (bTonal && iPicked == m_iRunKey) {
        ++m_uiRun;
    } else {
        m_iRunKey = bTonal ? iPicked : -1;
        m_uiRun = bTonal ? 1 : 0;
    }
    bool bShows = false;
    bool bKeeps = false;
    if (bTonal) {
        const std::size_t uiSlot = (m_uiRun - 1) % s_uiTURNS;
        m_adRowTurn[uiSlot] = turn(r);
        m_adColumnTurn[uiSlot] = turn(c);
        const std::size_t uiTurns = std::min(m_uiRun, s_uiTURNS);
        double dRowTurns = 0.0;
        double dColumnTurns = 0.0;
        for (std::size_t j = 0; j < uiTurns; ++j) {
            dRowTurns += m_adRowTurn[j];
            dColumnTurns += m_adColumnTurn[j];
        }
        block.dRowOffsetHz = hzOfTurn(dRowTurns / static_cast<double>(uiTurns));
        block.dColumnOffsetHz = hzOfTurn(dColumnTurns / static_cast<double>(uiTurns));
        // With the offsets known, the tones' whole power: the nominal
        // frequencies saw them through the block's response.
        const double dRowPower = adPower[r] / blockResponse(block.dRowOffsetHz);
        const double dColumnPower = adPower[c] / blockResponse(block.dColumnOffsetHz);
        block.dRowDbm0 = toDbm0(dRowPower);
        block.dColumnDbm0 = toDbm0(dColumnPower);
        block.dPurity = std::min(1.0, (dRowPower + dColumnPower) / dBlockPower);
        const bool bLevels = dRowPower >= kMinTonePower && dColumnPower >= kMinTonePower &&
                             dColumnPower <= kMaxTwistRatio * dRowPower && dColumnPower >= kMinTwistRatio * dRowPower;
        // Hysteresis: a key near a limit is kept by blocks a little past it.
        const bool bKeepLevels = dRowPower >= kMinKeepTonePower && dColumnPower >= kMinKeepTonePower &&
                                 dColumnPower <= kMaxKeepTwistRatio * dRowPower &&
                                 dColumnPower >= kMinKeepTwistRatio * dRowPower;
        // One turn alone is disturbed by the other tone's leakage: it gets
        // twice the tolerance, the mean of two or more the tolerance.
        const double dTolerance = (uiTurns >= 2 ? 1.0 : 2.0) * s_dMAX_OFFSET;
        const bool bOffsets = std::fabs(block.dRowOffsetHz) <= dTolerance * kFrequencies[r] &&
                              std::fabs(block.dColumnOffsetHz) <= dTolerance * kFrequencies[c];
        bShows = bLevels && bOffsets && block.dPurity >= s_dMIN_PURITY;
        bKeeps = bKeepLevels && bOffsets && block.dPurity >= s_dMIN_KEEP_PURITY;
    }
    std::copy(adRe, adRe + kTones, m_adPrevRe);
    std::copy(adIm, adIm + kTones, m_adPrevIm);
    block.iKey = bShows ? iPicked : -1;
    m_lastBlock = block;

    // Timing: a key starts after s_uiON_BLOCKS blocks in a row showing it
    // and ends after s_uiOFF_BLOCKS in a row that no longer keep it.
    m_uiShown = !bShows ? 0 : (m_uiRun == 1 ? 1 : m_uiShown + 1);
    if (m_iCurrentKey >= 0) {
        if (bKeeps && iPicked == m_iCurrentKey) {
            m_uiMissing = 0;
        } else if (++m_uiMissing >= s_uiOFF_BLOCKS) {
            m_iCurrentKey = -1;
            m_uiMissing = 0;
        }
    }
    if (m_iCurrentKey < 0 && m_uiShown >= s_uiON_BLOCKS) {
        m_iCurrentKey = iPicked;
        m_uiMissing = 0;
        m_ullKeyStart = m_ullSamples;
    }
    if (m_iCurrentKey >= 0) m_abOnDuring[m_iCurrentKey] = true;
}

namespace {

class DtmfDetectorAdaptor : public SingleVariableFunctionImpl, public NoParamFunctionImpl {
public:
    DtmfDetectorAdaptor() : SingleVariableFunctionImpl("DtmfDetector", "audio") {}
    DtmfDetectorAdaptor(const DtmfDetectorAdaptor&) = default;
    DtmfDetectorAdaptor& operator=(const DtmfDetectorAdaptor&) = default;

    bool reset() override {
        m_receiver.reset();
        return true;
    }

    bool calculate(const ArgumentValueMap& in_mapArguments, LimitedObjPtr<DoubleVector> out_pResult) override {
        ArgumentValueMap::const_iterator it = in_mapArguments.find(getArgumentName());
        if (it == in_mapArguments.end() || it->second.isNull() || out_pResult.isNull()) return false;
        out_pResult->resize_i(DtmfReceiver::s_uiKEYS);
        m_receiver.push(it->second->data(), it->second->size(), out_pResult->data());
        return true;
    }

private:
    DtmfReceiver m_receiver;
};

} // namespace

// Registered when the library is loaded.
bool s_bRegisterDtmfDetector = Registry::getInstance().registerFunction(
    "DtmfDetector", new Registry::ExpressionAllocatorT<UserFunctionImpl<DtmfDetectorAdaptor> >);

} // namespace Xpr
} // namespace Math
} // namespace Telvaro
