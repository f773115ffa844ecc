// The DTMF receiver of the expression language, DtmfDetector(audio): the
// sixteen keys at once from one measuring pass over the eight DTMF
// frequencies per 16 ms block (blocks every 8 ms), with level, twist,
// purity and frequency-offset checks and the key's start and end timing
// (GRAMMAR.md, "DTMF").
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
// Rows 0..3, then columns 4..7.
const double kFrequencies[kTones] = {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0};
// Key characters by row and column, and their RFC 2833 events.
const char kKeyGrid[4][4] = {{'1', '2', '3', 'A'}, {'4', '5', '6', 'B'}, {'7', '8', '9', 'C'}, {'*', '0', '#', 'D'}};
// Below this mean power (about -70 dBm0) a block is silence.
const double kSilencePower = 1.0;

// Hann weights and the weighted cosine and sine of each frequency over one
// block, made once.
struct BlockTables {
    double adWeight[DtmfReceiver::s_uiBLOCK];
    // [n][k]: the eight frequencies side by side for one sample.
    double adCos[DtmfReceiver::s_uiBLOCK][kTones];
    double adSin[DtmfReceiver::s_uiBLOCK][kTones];
    double dWeightSum = 0.0;
    double dWeightSquareSum = 0.0;
    // e^{-i w h}: the turn of each frequency over one hop.
    double adHopCos[kTones];
    double adHopSin[kTones];

    BlockTables() {
        const double N = static_cast<double>(DtmfReceiver::s_uiBLOCK);
        for (std::size_t n = 0; n < DtmfReceiver::s_uiBLOCK; ++n) {
            const double s = std::sin(kPi * (static_cast<double>(n) + 0.5) / N);
            adWeight[n] = s * s;
            dWeightSum += adWeight[n];
            dWeightSquareSum += adWeight[n] * adWeight[n];
            for (std::size_t k = 0; k < kTones; ++k) {
                const double w = 2.0 * kPi * kFrequencies[k] / ToneWindowAnalyzer::s_dSAMPLE_RATE;
                adCos[n][k] = std::cos(w * static_cast<double>(n));
                adSin[n][k] = std::sin(w * static_cast<double>(n));
            }
        }
        for (std::size_t k = 0; k < kTones; ++k) {
            const double w = 2.0 * kPi * kFrequencies[k] / ToneWindowAnalyzer::s_dSAMPLE_RATE;
            adHopCos[k] = std::cos(w * static_cast<double>(DtmfReceiver::s_uiHOP));
            adHopSin[k] = -std::sin(w * static_cast<double>(DtmfReceiver::s_uiHOP));
        }
    }
};

const BlockTables& tables() {
    static const BlockTables s_tables;
    return s_tables;
}

double toDbm0(double in_dPower) {
    return in_dPower > 0.0 ? 10.0 * std::log10(in_dPower / ToneWindowAnalyzer::s_dPOWER_0DBM0) : -200.0;
}

// The offset (Hz) of tone k measured from its DFT values in two blocks one
// hop apart: the phase turn beyond the nominal frequency's.
double offsetHz(std::size_t k, double in_dRe, double in_dIm, double in_dPrevRe, double in_dPrevIm) {
    const BlockTables& t = tables();
    // z = X * conj(Xprev) * e^{-i w h}
    const double zRe = in_dRe * in_dPrevRe + in_dIm * in_dPrevIm;
    const double zIm = in_dIm * in_dPrevRe - in_dRe * in_dPrevIm;
    const double rRe = zRe * t.adHopCos[k] - zIm * t.adHopSin[k];
    const double rIm = zRe * t.adHopSin[k] + zIm * t.adHopCos[k];
    const double dTurn = std::atan2(rIm, rRe);
    return dTurn * ToneWindowAnalyzer::s_dSAMPLE_RATE / (2.0 * kPi * static_cast<double>(DtmfReceiver::s_uiHOP));
}

// Power response of the Hann-weighted block at an offset from the measured
// frequency (1 at 0), never below a quarter (offsets beyond the tolerance
// are refused before it matters).
double hannResponse(double in_dOffsetHz) {
    const double x = std::fabs(in_dOffsetHz) * static_cast<double>(DtmfReceiver::s_uiBLOCK) / ToneWindowAnalyzer::s_dSAMPLE_RATE;
    if (x < 1e-9) return 1.0;
    const double dSinc = std::sin(kPi * x) / (kPi * x);
    const double dAmplitude = dSinc / (1.0 - x * x);
    return std::max(0.25, dAmplitude * dAmplitude);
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

DtmfReceiver::DtmfReceiver() : m_uiPendingStart(0) {
    tables();
    m_vScratch.resize(s_uiBLOCK);
    m_vPending.reserve(4 * s_uiBLOCK);
    reset();
}

void DtmfReceiver::reset() {
    m_vPending.clear();
    m_uiPendingStart = 0;
    m_lastBlock = Block();
    std::fill(m_adPrevRe, m_adPrevRe + kTones, 0.0);
    std::fill(m_adPrevIm, m_adPrevIm + kTones, 0.0);
    m_bPrevMeasured = false;
    m_iPrevCandidate = -1;
    m_iRunKey = -1;
    m_uiRun = 0;
    m_iCurrentKey = -1;
    m_uiMissing = 0;
    std::fill(m_abOnDuring, m_abOnDuring + s_uiKEYS, false);
    std::fill(m_abReported, m_abReported + s_uiKEYS, false);
}

void DtmfReceiver::push(const double* in_pSamples, std::size_t in_uiCount, double* out_pKeys) {
    for (std::size_t k = 0; k < s_uiKEYS; ++k) m_abOnDuring[k] = static_cast<int>(k) == m_iCurrentKey;
    // Keep the buffer from growing: what was consumed goes first.
    if (m_uiPendingStart > 0) {
        m_vPending.erase(m_vPending.begin(), m_vPending.begin() + static_cast<std::ptrdiff_t>(m_uiPendingStart));
        m_uiPendingStart = 0;
    }
    if (in_pSamples != nullptr) {
        for (std::size_t i = 0; i < in_uiCount; ++i)
            m_vPending.push_back(std::isfinite(in_pSamples[i]) ? in_pSamples[i] : 0.0);
    }
    while (m_vPending.size() - m_uiPendingStart >= s_uiBLOCK) {
        classifyBlock(m_vPending.data() + m_uiPendingStart);
        m_uiPendingStart += s_uiHOP;
    }
    for (std::size_t k = 0; k < s_uiKEYS; ++k) {
        const bool bOn = static_cast<int>(k) == m_iCurrentKey || (m_abOnDuring[k] && !m_abReported[k]);
        m_abReported[k] = bOn;
        if (out_pKeys != nullptr) out_pKeys[k] = bOn ? 1.0 : 0.0;
    }
}

void DtmfReceiver::classifyBlock(const double* in_pBlock) {
    const BlockTables& t = tables();
    double dMean = 0.0;
    for (std::size_t n = 0; n < s_uiBLOCK; ++n) dMean += in_pBlock[n];
    dMean /= static_cast<double>(s_uiBLOCK);
    double dEnergy = 0.0;
    for (std::size_t n = 0; n < s_uiBLOCK; ++n) {
        const double y = (in_pBlock[n] - dMean) * t.adWeight[n];
        m_vScratch[n] = y;
        dEnergy += y * y;
    }
    // One pass: the DFT value at the eight frequencies.
    double adRe[kTones] = {};
    double adIm[kTones] = {};
    for (std::size_t n = 0; n < s_uiBLOCK; ++n) {
        const double y = m_vScratch[n];
        for (std::size_t k = 0; k < kTones; ++k) {
            adRe[k] += y * t.adCos[n][k];
            adIm[k] -= y * t.adSin[n][k];
        }
    }
    // A sine of amplitude A gives |X| = A * sum(w) / 2 and power A^2 / 2.
    double adPower[kTones];
    for (std::size_t k = 0; k < kTones; ++k)
        adPower[k] = 2.0 * (adRe[k] * adRe[k] + adIm[k] * adIm[k]) / (t.dWeightSum * t.dWeightSum);
    const double dBlockPower = dEnergy / t.dWeightSquareSum;

    Block block;
    block.iRow = static_cast<int>(std::max_element(adPower, adPower + 4) - adPower);
    block.iColumn = 4 + static_cast<int>(std::max_element(adPower + 4, adPower + 8) - (adPower + 4));
    const std::size_t r = static_cast<std::size_t>(block.iRow);
    const std::size_t c = static_cast<std::size_t>(block.iColumn);
    block.dRowDbm0 = toDbm0(adPower[r]);
    block.dColumnDbm0 = toDbm0(adPower[c]);
    block.dPurity = dBlockPower > 0.0 ? std::min(1.0, (adPower[r] + adPower[c]) / dBlockPower) : 0.0;
    const double dTwist = block.dColumnDbm0 - block.dRowDbm0;
    const bool bMagnitudes = dBlockPower > kSilencePower && block.dRowDbm0 >= s_dMIN_TONE_DBM0 &&
                             block.dColumnDbm0 >= s_dMIN_TONE_DBM0 && dTwist <= s_dMAX_TWIST_DB &&
                             dTwist >= s_dMIN_TWIST_DB && block.dPurity >= s_dMIN_PURITY;
    const int iCandidate = bMagnitudes ? eventOfKey(kKeyGrid[r][c - 4]) : -1;

    bool bHeld = false;
    if (iCandidate >= 0 && iCandidate == m_iPrevCandidate && m_bPrevMeasured) {
        block.dRowOffsetHz = offsetHz(r, adRe[r], adIm[r], m_adPrevRe[r], m_adPrevIm[r]);
        block.dColumnOffsetHz = offsetHz(c, adRe[c], adIm[c], m_adPrevRe[c], m_adPrevIm[c]);
        bHeld = std::fabs(block.dRowOffsetHz) <= s_dMAX_OFFSET * kFrequencies[r] &&
                std::fabs(block.dColumnOffsetHz) <= s_dMAX_OFFSET * kFrequencies[c];
        // With the offsets known, the tones' whole power: the nominal
        // frequencies saw them through the window's response.
        if (bHeld) {
            const double dTones = adPower[r] / hannResponse(block.dRowOffsetHz) + adPower[c] / hannResponse(block.dColumnOffsetHz);
            block.dPurity = std::min(1.0, dTones / dBlockPower);
            bHeld = block.dPurity >= s_dMIN_HELD_PURITY;
        }
    }
    block.iKey = bHeld ? iCandidate : -1;
    std::copy(adRe, adRe + kTones, m_adPrevRe);
    std::copy(adIm, adIm + kTones, m_adPrevIm);
    m_bPrevMeasured = true;
    m_iPrevCandidate = iCandidate;
    m_lastBlock = block;

    // Timing: a key starts after s_uiON_BLOCKS blocks showing it (the
    // first has no offset yet), ends after s_uiOFF_BLOCKS without it.
    if (bHeld && iCandidate == m_iRunKey) {
        ++m_uiRun;
    } else {
        m_iRunKey = bHeld ? iCandidate : -1;
        m_uiRun = bHeld ? 1 : 0;
    }
    if (m_iCurrentKey >= 0) {
        if (iCandidate == m_iCurrentKey) {
            m_uiMissing = 0;
        } else if (++m_uiMissing >= s_uiOFF_BLOCKS) {
            m_iCurrentKey = -1;
            m_uiMissing = 0;
        }
    }
    if (m_iCurrentKey < 0 && m_iRunKey >= 0 && m_uiRun + 1 >= s_uiON_BLOCKS) {
        m_iCurrentKey = m_iRunKey;
        m_uiMissing = 0;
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
