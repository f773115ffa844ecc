// The tone-detector functions on audio made by sox and passed through
// G.711: DTMF keys at -25..0 dBm0, twist +4/-8 dB and +-1.5 % offsets give
// high values; +-3.5 % offsets, lone tones, other keys, noise and silence
// low; the modulated form tells a modulated tone from a plain one.  The
// measured levels and frequencies are checked against numpy.
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>
#include <mathxpr/ToneDetectors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Telvaro;
using namespace Telvaro::Math::Xpr;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::SoxTone;
using Telvaro::Test::dtmfFrequencies;
using Telvaro::Test::dualTone;
using Telvaro::Test::SoxSignalDesc;
using Telvaro::Test::soxSignal;
using Telvaro::Test::soxSignals;

namespace {

const std::size_t kWindow = 256;  // 32 ms at 8 kHz
const char kKeys[] = "123A456B789C*0#D";

// The DTMF tolerance the tests use: 1.5 % of each frequency.
std::string dualCall(double in_dLow, double in_dHigh) {
    std::ostringstream out;
    out << "DualToneDetector<" << in_dLow << ", " << in_dLow * 0.015 << ", " << in_dHigh << ", "
        << in_dHigh * 0.015 << ">(audio)";
    return out.str();
}

// A linked evaluator over a script, its function evaluated once per
// 32 ms window of a signal.
class ToneScript {
public:
    explicit ToneScript(const std::string& in_strScript) {
        m_evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(in_strScript);
        m_bReady = m_evaluator.addScript(in, "t") && m_evaluator.link(false) && m_evaluator.reconfigureExpressions();
    }
    bool ready() const { return m_bReady; }
    const std::string& error() const { return m_evaluator.getLastError(); }

    // Per window, the function's values.
    std::vector<std::vector<double> > run(const char* in_szFunction, const std::vector<double>& in_vSignal) {
        std::vector<std::vector<double> > vResults;
        Handle<Function, ReferenceCount> hFunction = m_evaluator.getFunction(in_szFunction);
        if (hFunction.isNull()) return vResults;
        hFunction->reset();
        for (std::size_t uiStart = 0; uiStart + kWindow <= in_vSignal.size(); uiStart += kWindow) {
            DoubleVector vWindow;
            vWindow.insert(vWindow.data(), in_vSignal.data() + uiStart, in_vSignal.data() + uiStart + kWindow);
            m_evaluator.getVariable("audio")->assign(vWindow);
            DoubleVector vOut;
            if (!hFunction->evaluate(vOut)) return {};
            vResults.emplace_back(vOut.begin(), vOut.end());
        }
        return vResults;
    }

private:
    Evaluator m_evaluator;
    bool m_bReady = false;
};

// The 16 DTMF detectors in key order, as a tone package's script would
// have them.
std::string allKeysScript() {
    std::ostringstream out;
    out << "keys() = {";
    for (int i = 0; i < 16; ++i) {
        double dLow = 0.0, dHigh = 0.0;
        dtmfFrequencies(kKeys[i], dLow, dHigh);
        out << (i ? ",\n  " : " ") << dualCall(dLow, dHigh);
    }
    out << " };\n";
    return out.str();
}

// Lowest and highest value of column i over the windows.
void span(const std::vector<std::vector<double> >& in_v, std::size_t i, double& out_dMin, double& out_dMax) {
    out_dMin = 1.0;
    out_dMax = 0.0;
    for (const std::vector<double>& v : in_v) {
        out_dMin = std::min(out_dMin, v.at(i));
        out_dMax = std::max(out_dMax, v.at(i));
    }
}

// A test that picks instruction sets leaves the widest the processor runs
// chosen, as the analyzers start.
struct WidestInstructionSetAtTheEnd {
    ~WidestInstructionSetAtTheEnd() {
        if (!ToneWindowAnalyzer::useInstructionSet(ToneWindowAnalyzer::eAVX512) &&
            !ToneWindowAnalyzer::useInstructionSet(ToneWindowAnalyzer::eAVX2_FMA))
            ToneWindowAnalyzer::useInstructionSet(ToneWindowAnalyzer::eSSE2);
    }
};

class DtmfDetection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("sox --version >/dev/null 2>&1") != 0) s_bSox = false;
    }
    void SetUp() override {
        if (!s_bSox) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(m_script.ready()) << m_script.error();
    }
    static bool s_bSox;
    ToneScript m_script{allKeysScript()};
};
bool DtmfDetection::s_bSox = true;

TEST_F(DtmfDetection, EveryKeyIsSeenByItsDetectorAloneInBothLaws) {
    for (const char* szLaw : {"u-law", "a-law"}) {
        // The sixteen keys made by one sox run.
        std::vector<SoxSignalDesc> vDescs;
        for (int iKey = 0; iKey < 16; ++iKey) {
            double dLow = 0.0, dHigh = 0.0;
            ASSERT_TRUE(dtmfFrequencies(kKeys[iKey], dLow, dHigh));
            vDescs.push_back({dualTone(dLow, dHigh, -10.0, 0.0), 0.2});
        }
        const std::vector<std::vector<double>> vSignals = soxSignals(vDescs, szLaw);
        ASSERT_EQ(vDescs.size(), vSignals.size());
        for (int iKey = 0; iKey < 16; ++iKey) {
            const std::vector<double>& vSignal = vSignals[static_cast<std::size_t>(iKey)];
            ASSERT_FALSE(vSignal.empty());
            const auto vValues = m_script.run("t.keys", vSignal);
            ASSERT_FALSE(vValues.empty());
            for (int iDetector = 0; iDetector < 16; ++iDetector) {
                double dMin, dMax;
                span(vValues, iDetector, dMin, dMax);
                if (iDetector == iKey)
                    EXPECT_GE(dMin, 0.9) << szLaw << " key " << kKeys[iKey];
                else
                    EXPECT_LE(dMax, 0.05) << szLaw << " key " << kKeys[iKey] << " detector " << kKeys[iDetector];
            }
        }
    }
}

struct DtmfCase {
    const char* szWhat;
    char cKey;
    double dTotalDbm0;
    double dTwistDb;     // high tone above the low one
    double dLowShift;    // relative frequency offsets
    double dHighShift;
    bool bDetected;
};

const DtmfCase s_dtmfCases[] = {
    {"-25 dBm0", '5', -25.0, 0.0, 0.0, 0.0, true},
    {"0 dBm0", '5', 0.0, 0.0, 0.0, 0.0, true},
    {"-25 dBm0, twist +4", 'D', -25.0, 4.0, 0.0, 0.0, true},
    {"-25 dBm0, twist -8", 'D', -25.0, -8.0, 0.0, 0.0, true},
    {"0 dBm0, twist +4", '1', 0.0, 4.0, 0.0, 0.0, true},
    {"0 dBm0, twist -8", '1', 0.0, -8.0, 0.0, 0.0, true},
    {"+1.5 % both", '9', -10.0, 0.0, 0.015, 0.015, true},
    {"-1.5 % both", '9', -10.0, 0.0, -0.015, -0.015, true},
    {"+1.5 % low, -1.5 % high, -25 dBm0", '*', -25.0, 0.0, 0.015, -0.015, true},
    {"+3.5 % low", '9', -10.0, 0.0, 0.035, 0.0, false},
    {"-3.5 % high", '9', -10.0, 0.0, 0.0, -0.035, false},
    {"+3.5 % both", '0', -10.0, 0.0, 0.035, 0.035, false},
    {"-3.5 % both", '0', -10.0, 0.0, -0.035, -0.035, false},
    {"twist -20", '2', -10.0, -20.0, 0.0, 0.0, false},
    {"-55 dBm0", '2', -55.0, 0.0, 0.0, 0.0, false},
};

TEST_F(DtmfDetection, LevelsTwistAndFrequencyOffsets) {
    std::vector<SoxSignalDesc> vDescs;
    for (const DtmfCase& c : s_dtmfCases) {
        double dLow = 0.0, dHigh = 0.0;
        ASSERT_TRUE(dtmfFrequencies(c.cKey, dLow, dHigh));
        vDescs.push_back({dualTone(dLow * (1.0 + c.dLowShift), dHigh * (1.0 + c.dHighShift), c.dTotalDbm0, c.dTwistDb), 0.2});
    }
    const std::vector<std::vector<double>> vSignals = soxSignals(vDescs);
    ASSERT_EQ(vDescs.size(), vSignals.size());
    std::size_t uiNext = 0;
    for (const DtmfCase& c : s_dtmfCases) {
        const std::vector<double>& vSignal = vSignals[uiNext++];
        ASSERT_FALSE(vSignal.empty());
        const auto vValues = m_script.run("t.keys", vSignal);
        ASSERT_FALSE(vValues.empty());
        const std::size_t uiKey = std::string(kKeys).find(c.cKey);
        double dMin, dMax;
        span(vValues, uiKey, dMin, dMax);
        if (c.bDetected)
            EXPECT_GE(dMin, 0.9) << c.szWhat;
        else
            EXPECT_LE(dMax, 0.1) << c.szWhat;
        for (std::size_t i = 0; i < 16; ++i) {
            if (i == uiKey) continue;
            span(vValues, i, dMin, dMax);
            EXPECT_LE(dMax, 0.05) << c.szWhat << " detector " << kKeys[i];
        }
    }
}

TEST_F(DtmfDetection, LoneTonesNoiseAndSilenceStayLow) {
    struct Case {
        const char* szWhat;
        std::vector<SoxTone> vTones;
    };
    const Case aCases[] = {
        {"697 alone", {{697, -10}}},
        {"1209 alone", {{1209, -10}}},
        {"dial tone 350+440", {{350, -13}, {440, -13}}},
        {"white noise -10 dBm0", {{0, -10}}},
        {"white noise -30 dBm0", {{0, -30}}},
        {"key 5 under noise 6 dB above it", {{770, -13}, {1336, -13}, {0, -4}}},
        {"silence", {}},
    };
    for (const Case& c : aCases) {
        const std::vector<double> vSignal = soxSignal(c.vTones, 0.2);
        ASSERT_FALSE(vSignal.empty()) << c.szWhat;
        const auto vValues = m_script.run("t.keys", vSignal);
        ASSERT_FALSE(vValues.empty());
        for (std::size_t i = 0; i < 16; ++i) {
            double dMin, dMax;
            span(vValues, i, dMin, dMax);
            EXPECT_LE(dMax, 0.1) << c.szWhat << " detector " << kKeys[i];
        }
    }
}

TEST_F(DtmfDetection, KeysUnderNoiseTwentyDbBelowAreStillSeen) {
    for (char cKey : {'1', '5', '#', 'D'}) {
        double dLow = 0.0, dHigh = 0.0;
        ASSERT_TRUE(dtmfFrequencies(cKey, dLow, dHigh));
        std::vector<SoxTone> vTones = dualTone(dLow, dHigh, -15.0, 0.0);
        vTones.push_back({0, -35.0});
        const std::vector<double> vSignal = soxSignal(vTones, 0.2);
        ASSERT_FALSE(vSignal.empty());
        const auto vValues = m_script.run("t.keys", vSignal);
        ASSERT_FALSE(vValues.empty());
        double dMin, dMax;
        span(vValues, std::string(kKeys).find(cKey), dMin, dMax);
        EXPECT_GE(dMin, 0.9) << cKey;
    }
}

// Call-progress tones through the short forms a generated tone script
// declares (whole and decimal template arguments alike).
TEST_F(DtmfDetection, GeneratedShortFormsDetectCallProgressElements) {
    ToneScript script(
        "dialtone() = { dualTD<350,7,440,8.8>() };\n"
        "sit() = { singleTD<950,19>(), singleTD<1400,28>(), singleTD<1800,36>() };\n"
        "triple() = { tripleTD<950,19,1400,28,1800,36>() };\n"
        "ring() = { frequencyModulatedTD<425,8.5,25,0>() };\n"
        "singleTD<frequency,deviation>() = SingleToneDetector<frequency,deviation>(audio);\n"
        "frequencyModulatedTD<frequency, deviation, carrier_frequency, carrier_deviation>() = "
        "FrequencyModulatedToneDetector<frequency, deviation, carrier_frequency, carrier_deviation>( audio);\n"
        "tripleTD<frequency_A, deviation_A, frequency_B, deviation_B, frequency_C, deviation_C>() = "
        "TripleToneDetector<frequency_A, deviation_A, frequency_B, deviation_B, frequency_C, deviation_C> (audio);\n"
        "dualTD<frequency_A,deviation_A,frequency_B,deviation_B>() = "
        "DualToneDetector<frequency_A, deviation_A, frequency_B, deviation_B> (audio);\n");
    ASSERT_TRUE(script.ready()) << script.error();
    struct Case {
        const char* szWhat;
        std::vector<SoxTone> vTones;
        const char* szFunction;
        std::vector<bool> vHigh;
    };
    const Case aCases[] = {
        {"dial tone", {{350, -13}, {440, -13}}, "t.dialtone", {true}},
        {"440 alone is no dial tone", {{440, -13}}, "t.dialtone", {false}},
        {"busy tone 480+620 is no dial tone", {{480, -24}, {620, -24}}, "t.dialtone", {false}},
        {"SIT first segment", {{950, -20}}, "t.sit", {true, false, false}},
        {"SIT third segment", {{1800, -20}}, "t.sit", {false, false, true}},
        {"three tones at once", {{950, -20}, {1400, -20}, {1800, -20}}, "t.triple", {true}},
        {"two of three", {{950, -20}, {1400, -20}}, "t.triple", {false}},
        {"SIT segment is no triple", {{1400, -20}}, "t.triple", {false}},
        {"425 Hz alone is no modulated tone", {{425, -15}}, "t.ring", {false}},
        {"600 Hz is far from it", {{600, -15}}, "t.ring", {false}},
        {"silence", {}, "t.ring", {false}},
    };
    std::vector<SoxSignalDesc> vDescs;
    for (const Case& c : aCases) vDescs.push_back({c.vTones, 0.2});
    const std::vector<std::vector<double>> vSignals = soxSignals(vDescs);
    ASSERT_EQ(vDescs.size(), vSignals.size());
    std::size_t uiNext = 0;
    for (const Case& c : aCases) {
        const std::vector<double>& vSignal = vSignals[uiNext++];
        ASSERT_FALSE(vSignal.empty()) << c.szWhat;
        const auto vValues = script.run(c.szFunction, vSignal);
        ASSERT_FALSE(vValues.empty()) << c.szWhat;
        for (std::size_t i = 0; i < c.vHigh.size(); ++i) {
            double dMin, dMax;
            span(vValues, i, dMin, dMax);
            if (c.vHigh[i])
                EXPECT_GE(dMin, 0.9) << c.szWhat << " element " << i;
            else
                EXPECT_LE(dMax, 0.1) << c.szWhat << " element " << i;
        }
    }
}

// The modulated detector against 425 Hz modulated at 25 Hz (the usual
// "425x25" ringing: sox's amplitude modulation, numpy's frequency
// modulation) and against a plain 425 Hz tone.  The side bands 25 Hz away
// are resolved over 5 windows: the windows before that are not judged.
TEST_F(DtmfDetection, ModulatedTonesAreToldFromPlainOnes) {
    ToneScript script("ring() = FrequencyModulatedToneDetector<425, 8.5, 25, 0>(audio);\n"
                      "far() = FrequencyModulatedToneDetector<600, 12, 25, 0>(audio);\n");
    ASSERT_TRUE(script.ready()) << script.error();
    const std::string strSox = "sox -R -D -n -t raw -r 8000 -c 1 -b 16 -e signed - synth 0.6 sine 425 ";
    const std::string strNumpy =
        "/usr/bin/python3 -c \"import numpy as np, sys; t = np.arange(4800) / 8000.0; "
        "x = 3000 * np.sin(2 * np.pi * 425 * t + 1.2 * np.sin(2 * np.pi * 25 * t)); "
        "sys.stdout.buffer.write(np.round(x).astype('<i2').tobytes())\"";
    struct Case {
        const char* szWhat;
        std::string strCommand;
        const char* szFunction;
        bool bHigh;
    };
    const Case aCases[] = {
        {"amplitude modulated, 100 %", strSox + "synth 0.6 sine amod 25 gain -20", "t.ring", true},
        {"amplitude modulated, 67 %", strSox + "synth 0.6 sine amod 25 20 gain -20", "t.ring", true},
        {"frequency modulated, index 1.2", strNumpy, "t.ring", true},
        {"plain tone at the frequency", strSox + "gain -20", "t.ring", false},
        {"plain tone between silences", strSox + "gain -20 pad 0.3 0.3", "t.ring", false},
        {"plain tone 3 Hz off", "sox -R -D -n -t raw -r 8000 -c 1 -b 16 -e signed - synth 0.6 sine 428 gain -20", "t.ring", false},
        {"amplitude modulated, elsewhere", strSox + "synth 0.6 sine amod 25 gain -20", "t.far", false},
    };
    ToneWindowAnalyzer analyzer;
    ASSERT_TRUE(analyzer.configure(ToneWindowAnalyzer::eMODULATED, {425, 8.5, 25, 0}, -38, 10));
    const std::size_t uiSkipped = analyzer.windowsNeeded(kWindow) - 1;
    EXPECT_EQ(5u, uiSkipped + 1);
    for (const Case& c : aCases) {
        const std::vector<double> vSignal = Telvaro::Test::samplesFromCommand(c.strCommand);
        ASSERT_GE(vSignal.size(), 4000u) << c.szWhat;
        const auto vValues = script.run(c.szFunction, vSignal);
        ASSERT_GT(vValues.size(), uiSkipped + 5) << c.szWhat;
        double dMin = 1.0;
        double dMax = 0.0;
        for (std::size_t i = uiSkipped; i < vValues.size(); ++i) {
            dMin = std::min(dMin, vValues[i][0]);
            dMax = std::max(dMax, vValues[i][0]);
        }
        if (c.bHigh)
            EXPECT_GE(dMin, 0.9) << c.szWhat;
        else
            EXPECT_LE(dMax, 0.1) << c.szWhat;
    }
}

// Levels and frequencies measured on one window against numpy's least-
// squares fit of each sine (level) and the peak of a 64-fold zero-padded
// Hann spectrum (frequency).
TEST_F(DtmfDetection, MeasuredLevelsAndFrequenciesAgreeWithNumpy) {
    struct Case {
        double dLow, dHigh, dTotal, dTwist;
    };
    for (const Case& c : {Case{697 * 1.012, 1209, -10, 0}, Case{941, 1633 * 0.99, -25, -8}, Case{852, 1477, 0, 4}}) {
        const std::vector<double> vSignal = soxSignal(dualTone(c.dLow, c.dHigh, c.dTotal, c.dTwist), 0.1);
        ASSERT_GE(vSignal.size(), 3 * kWindow);
        const double* pWindow = vSignal.data() + kWindow;  // a window well inside the tone
        ToneWindowAnalyzer analyzer;
        ASSERT_TRUE(analyzer.configure(ToneWindowAnalyzer::eDUAL,
                                       {std::round(c.dLow), c.dLow * 0.015, std::round(c.dHigh), c.dHigh * 0.015},
                                       ToneWindowAnalyzer::s_dDEFAULT_MIN_LEVEL_DBM0,
                                       ToneWindowAnalyzer::s_dDEFAULT_MAX_TWIST_DB));
        double dValue = 0.0;
        ASSERT_TRUE(analyzer.analyse(pWindow, kWindow, dValue));

        // One file per process: another test program may run this case at the same time.
        const std::string strFile = (std::filesystem::temp_directory_path() /
                                     ("voxmantle-numpy-window-" + std::to_string(::getpid()) + ".txt"))
                                        .string();
        {
            std::ofstream out(strFile);
            for (std::size_t i = 0; i < kWindow; ++i) out << pWindow[i] << '\n';
        }
        std::ostringstream cmd;
        cmd << "/usr/bin/python3 -c \"\n"
               "import numpy as np\n"
               "x = np.loadtxt('" << strFile << "'); x = x - x.mean(); n = np.arange(len(x))\n"
               "p0 = (8159*4/10**(3.17/20))**2/2\n"
               "mag = np.abs(np.fft.rfft(x*np.hanning(len(x)), 64*len(x)))\n"
               "fr = np.fft.rfftfreq(64*len(x), 1/8000.)\n"
               "for f in (" << c.dLow << ", " << c.dHigh << "):\n"
               "    band = (fr > f-40) & (fr < f+40); fp = fr[band][np.argmax(mag[band])]\n"
               "    A = np.column_stack([np.cos(2*np.pi*fp*n/8000), np.sin(2*np.pi*fp*n/8000)])\n"
               "    c = np.linalg.lstsq(A, x, rcond=None)[0]\n"
               "    print(fp, 10*np.log10((c**2).sum()/2/p0))\n"
               "\"";
        FILE* pPipe = ::popen(cmd.str().c_str(), "r");
        ASSERT_NE(nullptr, pPipe);
        double adExpected[4] = {0, 0, 0, 0};
        const int iRead = std::fscanf(pPipe, "%lf %lf %lf %lf", &adExpected[0], &adExpected[1], &adExpected[2],
                                      &adExpected[3]);
        ::pclose(pPipe);
        std::remove(strFile.c_str());
        ASSERT_EQ(4, iRead) << "numpy did not answer";
        const auto& vComponents = analyzer.getComponents();
        ASSERT_EQ(2u, vComponents.size());
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(adExpected[2 * i], vComponents[i].dFrequency, 1.0) << c.dLow << "+" << c.dHigh;
            EXPECT_NEAR(adExpected[2 * i + 1], vComponents[i].dLevelDbm0, 0.3) << c.dLow << "+" << c.dHigh;
        }
        EXPECT_GE(dValue, 0.9);
    }
}

// The window loops are compiled for several instruction sets and the
// widest the processor runs is used (the numpy test above checks that
// one): every other set the processor runs must measure alike, window
// after window, for each kind of analyzer, with windows whose lengths leave
// the loops a remainder, and joined windows.
TEST_F(DtmfDetection, EveryInstructionSetMeasuresAlike) {
    struct Case {
        const char* szWhat;
        ToneWindowAnalyzer::Kind kind;
        std::vector<double> vPairs;
        std::vector<double> vSignal;
        std::size_t uiWindow;
    };
    const std::vector<double> vRingback = soxSignal(dualTone(440, 480, -13, 0), 0.6);
    const std::vector<double> vKey = soxSignal(dualTone(697 * 1.01, 1209, -10, 2), 0.2);
    const std::vector<double> vSit = soxSignal({{1400, -20}, {0, -45}}, 0.6);
    const std::vector<double> vModulated = Telvaro::Test::samplesFromCommand(
        "sox -R -D -n -t raw -r 8000 -c 1 -b 16 -e signed - synth 0.6 sine 425 synth 0.6 sine amod 25 gain -20");
    const Case aCases[] = {
        {"ringback pair over four joined windows", ToneWindowAnalyzer::eDUAL, {440, 6.6, 480, 7.2}, vRingback, 256},
        {"DTMF key 1 % off in windows of 255", ToneWindowAnalyzer::eDUAL, {697, 10.5, 1209, 18.1}, vKey, 255},
        {"single tone in noise in windows of 999", ToneWindowAnalyzer::eSINGLE, {1400, 35}, vSit, 999},
        {"modulated tone", ToneWindowAnalyzer::eMODULATED, {425, 8.5, 25, 0}, vModulated, 256},
    };
    // What every window showed.
    auto measure = [](const Case& c) {
        std::vector<double> vMeasures;
        ToneWindowAnalyzer analyzer;
        if (!analyzer.configure(c.kind, c.vPairs, -38, 10)) return vMeasures;
        for (std::size_t uiAt = 0; uiAt + c.uiWindow <= c.vSignal.size(); uiAt += c.uiWindow) {
            double dValue = 0.0;
            if (!analyzer.analyse(c.vSignal.data() + uiAt, c.uiWindow, dValue)) return std::vector<double>();
            vMeasures.insert(vMeasures.end(), {dValue, analyzer.getPurity(), analyzer.getTotalLevelDbm0(),
                                               analyzer.getModulationShare()});
            for (const auto& component : analyzer.getComponents())
                vMeasures.insert(vMeasures.end(), {component.dFrequency, component.dLevelDbm0});
        }
        return vMeasures;
    };
    WidestInstructionSetAtTheEnd restore;
    for (const Case& c : aCases) {
        ASSERT_GE(c.vSignal.size(), 4 * c.uiWindow) << c.szWhat;
        ASSERT_TRUE(ToneWindowAnalyzer::useInstructionSet(ToneWindowAnalyzer::eSSE2));
        const std::vector<double> vPlain = measure(c);
        ASSERT_FALSE(vPlain.empty()) << c.szWhat;
        // The fixture shows the tone: the measures compared are real ones.
        EXPECT_GE(*std::max_element(vPlain.begin(), vPlain.end()), 0.9) << c.szWhat;
        for (ToneWindowAnalyzer::InstructionSet set : {ToneWindowAnalyzer::eAVX2_FMA, ToneWindowAnalyzer::eAVX512}) {
            if (!ToneWindowAnalyzer::useInstructionSet(set)) continue;
            const std::vector<double> vWide = measure(c);
            ASSERT_EQ(vPlain.size(), vWide.size()) << c.szWhat;
            for (std::size_t i = 0; i < vPlain.size(); ++i)
                EXPECT_NEAR(vPlain[i], vWide[i], 1e-6) << c.szWhat << ", set " << set << ", measure " << i;
        }
    }
}

// A frequency's power is the same bits wherever it sits in a Goertzel
// pass and whatever frequencies share it: the analyzers of a thread compute
// their peak searches together, and one must measure what it measures
// alone.  Batches of every size up to several passes, each frequency at
// many places, in every instruction set the processor runs, over windows
// whose lengths leave the recursion a last odd sample or not.
TEST(ToneDetectorFunctions, AFrequencysPowerIsTheSameAtEveryPlaceOfAPass) {
    WidestInstructionSetAtTheEnd restore;
    const std::size_t kFrequencies = 100;
    std::vector<double> vFrequencies(kFrequencies);
    for (std::size_t k = 0; k < kFrequencies; ++k) vFrequencies[k] = 300.0 + 37.3 * static_cast<double>(k);
    // Two tones in some noise, Hann-weighted as the analyzers' windows are.
    std::vector<double> vSignal(999);
    unsigned long long ullSeed = 12345;
    for (std::size_t n = 0; n < vSignal.size(); ++n) {
        ullSeed = ullSeed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double dNoise = (static_cast<double>(ullSeed >> 11) / 9007199254740992.0 - 0.5) * 300.0;
        const double t = static_cast<double>(n) / 8000.0;
        vSignal[n] = dNoise + 3000.0 * std::sin(2 * M_PI * 480 * t) + 2500.0 * std::sin(2 * M_PI * 620 * t + 0.3);
    }
    for (ToneWindowAnalyzer::InstructionSet set :
         {ToneWindowAnalyzer::eSSE2, ToneWindowAnalyzer::eAVX2_FMA, ToneWindowAnalyzer::eAVX512}) {
        if (!ToneWindowAnalyzer::useInstructionSet(set)) continue;
        for (std::size_t uiSamples : {200, 255, 256, 999}) {
            std::vector<double> vWindowed(vSignal.begin(), vSignal.begin() + static_cast<std::ptrdiff_t>(uiSamples));
            for (std::size_t n = 0; n < uiSamples; ++n)
                vWindowed[n] *= 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(n) / static_cast<double>(uiSamples));
            std::vector<double> vAlone(kFrequencies);
            for (std::size_t k = 0; k < kFrequencies; ++k)
                ToneWindowAnalyzer::goertzelPowers(vWindowed.data(), uiSamples, &vFrequencies[k], &vAlone[k], 1);
            ASSERT_GT(*std::max_element(vAlone.begin(), vAlone.end()), 1e9) << "the tones are measured";
            std::size_t uiDiffering = 0;
            std::vector<double> vBatch;
            std::vector<std::size_t> vIndex;
            std::vector<double> vPowers;
            for (std::size_t uiCount = 1; uiCount <= kFrequencies; ++uiCount) {
                // The frequencies from a place that moves with the size.
                vBatch.clear();
                vIndex.clear();
                for (std::size_t j = 0; j < uiCount; ++j) {
                    vIndex.push_back((j + 7 * uiCount) % kFrequencies);
                    vBatch.push_back(vFrequencies[vIndex.back()]);
                }
                vPowers.assign(uiCount, -1.0);
                ToneWindowAnalyzer::goertzelPowers(vWindowed.data(), uiSamples, vBatch.data(), vPowers.data(),
                                                   uiCount);
                for (std::size_t j = 0; j < uiCount; ++j) {
                    if (std::memcmp(&vPowers[j], &vAlone[vIndex[j]], sizeof(double)) == 0) continue;
                    if (++uiDiffering <= 5)
                        ADD_FAILURE() << "set " << set << ", " << uiSamples << " samples: " << vBatch[j]
                                      << " Hz at place " << j << " of " << uiCount << " has power " << vPowers[j]
                                      << ", alone " << vAlone[vIndex[j]];
                }
            }
            EXPECT_EQ(0u, uiDiffering) << "set " << set << ", " << uiSamples << " samples";
        }
    }
}

// Close tones are measured over the last windows joined: window after
// window, through the analyzer's own keeping of them (their samples at
// first, then sums kept per window) and its forgetting them, the measures
// are those of the joined samples given at once (to rounding), with or
// without a constant offset under the audio.
TEST_F(DtmfDetection, JoinedWindowsMeasureAsTheirSamplesAtOnce) {
    const std::vector<double> vTone = soxSignal(dualTone(440, 480, -13, 0), 1.0);
    for (double dOffset : {0.0, 30000.0}) {
        std::vector<double> vSignal = vTone;
        for (double& d : vSignal) d += dOffset;
        ToneWindowAnalyzer joined;
        ASSERT_TRUE(joined.configure(ToneWindowAnalyzer::eDUAL, {440, 6.6, 480, 7.2}, -38, 10));
        const std::size_t uiJoined = joined.windowsNeeded(kWindow);
        ASSERT_EQ(4u, uiJoined);
        const std::size_t uiForgetAt = 17;
        std::size_t uiSince = 0;  // windows since the start or since forgetting
        bool bHigh = false;
        for (std::size_t w = 0; (w + 1) * kWindow <= vSignal.size(); ++w, ++uiSince) {
            if (w == uiForgetAt) {
                joined.forgetHistory();
                uiSince = 0;
            }
            double dJoined = 0.0;
            ASSERT_TRUE(joined.analyse(vSignal.data() + w * kWindow, kWindow, dJoined));
            const std::size_t uiCount = std::min(uiSince + 1, uiJoined) * kWindow;
            ToneWindowAnalyzer atOnce;
            ASSERT_TRUE(atOnce.configure(ToneWindowAnalyzer::eDUAL, {440, 6.6, 480, 7.2}, -38, 10));
            double dAtOnce = 0.0;
            if (atOnce.windowsNeeded(uiCount) > 1) continue;  // too short to be measured alone
            ASSERT_TRUE(atOnce.analyse(vSignal.data() + (w + 1) * kWindow - uiCount, uiCount, dAtOnce));
            EXPECT_NEAR(dAtOnce, dJoined, 1e-9) << "window " << w << ", offset " << dOffset;
            EXPECT_NEAR(atOnce.getPurity(), joined.getPurity(), 1e-9) << "window " << w << ", offset " << dOffset;
            EXPECT_NEAR(atOnce.getTotalLevelDbm0(), joined.getTotalLevelDbm0(), 1e-9) << "window " << w;
            for (std::size_t i = 0; i < 2; ++i) {
                EXPECT_NEAR(atOnce.getComponents()[i].dFrequency, joined.getComponents()[i].dFrequency, 1e-6)
                    << "window " << w << ", offset " << dOffset;
                EXPECT_NEAR(atOnce.getComponents()[i].dLevelDbm0, joined.getComponents()[i].dLevelDbm0, 1e-6)
                    << "window " << w << ", offset " << dOffset;
            }
            bHigh = bHigh || dJoined >= 0.9;
        }
        EXPECT_TRUE(bHigh);
    }
}

// Analyzers of one thread share what depends on a window alone (its
// sums, its weighted samples, the spectrum samples of their searches, the
// measures of a configuration met twice, the silence of joined windows):
// analyzers of several kinds reading two channels' windows in turn measure
// exactly what each measures alone on a thread of its own, whether the
// windows change length (a length measured over joined windows, then
// alone again), whether their measures are read on every window or on some
// only (those the value did not need are worked out when asked for), and
// whether the windows are held (recognised by their address).
TEST_F(DtmfDetection, AnalyzersTakingTurnsMeasureAsEachAlone) {
    struct Config {
        ToneWindowAnalyzer::Kind kind;
        std::vector<double> vPairs;
    };
    const Config configs[] = {
        {ToneWindowAnalyzer::eDUAL, {480, 9.6, 620, 12.4}},   // busy
        {ToneWindowAnalyzer::eDUAL, {480, 9.6, 620, 12.4}},   // reorder: the same
        {ToneWindowAnalyzer::eSINGLE, {950, 42.75}},          // the SIT's three
        {ToneWindowAnalyzer::eSINGLE, {1400, 35}},
        {ToneWindowAnalyzer::eSINGLE, {1777, 35.5}},
        {ToneWindowAnalyzer::eDUAL, {440, 8.8, 480, 9.6}},    // ringback, joined windows
        {ToneWindowAnalyzer::eMODULATED, {425, 8.5, 25, 0}},
    };
    const std::size_t uiConfigs = sizeof(configs) / sizeof(configs[0]);
    // Two channels: busy tone then the SIT, and ringback in noise then
    // digital silence.
    std::vector<double> vFirst = soxSignal(dualTone(480, 620, -15, 0), 0.4);
    const std::vector<double> vSit = soxSignal({{1400 * 1.01, -18}}, 0.4);
    vFirst.insert(vFirst.end(), vSit.begin(), vSit.end());
    std::vector<double> vSecond = soxSignal({{440, -16}, {480, -16}, {0, -40}}, 0.8);
    ASSERT_GE(vFirst.size(), 24 * kWindow);
    ASSERT_GE(vSecond.size(), 24 * kWindow);
    std::fill(vSecond.begin() + 18 * kWindow, vSecond.end(), 0.0);
    const std::vector<double>* const apChannels[] = {&vFirst, &vSecond};
    // Every measure of the windows whose measures are read, per channel and
    // analyzer.
    typedef std::vector<double> Measures;
    auto record = [](const ToneWindowAnalyzer& in_analyzer, double in_dValue, bool in_bRead, Measures& io_v) {
        io_v.push_back(in_dValue);
        if (!in_bRead) return;
        io_v.insert(io_v.end(), {in_analyzer.getPurity(), in_analyzer.getTotalLevelDbm0(),
                                 in_analyzer.getModulationShare()});
        for (const auto& component : in_analyzer.getComponents())
            io_v.insert(io_v.end(), {component.dFrequency, component.dLevelDbm0, component.dFrequencyScore,
                                     component.dLevelScore});
    };
    const struct {
        const char* szName;
        std::size_t uiShortEvery;  // every so many windows one of 200 samples (0: none)
        std::size_t uiReadEvery;   // the measures read every so many windows
        bool bHeld;
    } aCases[] = {
        {"windows of 256, every measure read", 0, 1, false},
        {"some windows of 200, some measures read", 3, 2, false},
        {"held windows", 3, 2, true},
    };
    for (const auto& testCase : aCases) {
        SCOPED_TRACE(testCase.szName);
        std::vector<std::size_t> vStarts;
        std::vector<std::size_t> vLengths;
        for (std::size_t w = 0, uiAt = 0; w < 24; ++w) {
            vStarts.push_back(uiAt);
            vLengths.push_back(testCase.uiShortEvery != 0 && w % testCase.uiShortEvery == 2 ? 200 : kWindow);
            uiAt += vLengths.back();
        }
        auto read = [&](std::size_t in_uiWindow, std::size_t in_uiAnalyzer) {
            return (in_uiWindow + in_uiAnalyzer) % testCase.uiReadEvery == 0;
        };
        std::vector<Measures> vInTurn(2 * uiConfigs);
        {
            std::vector<ToneWindowAnalyzer> vAnalyzers(2 * uiConfigs);
            for (std::size_t a = 0; a < vAnalyzers.size(); ++a)
                ASSERT_TRUE(vAnalyzers[a].configure(configs[a % uiConfigs].kind, configs[a % uiConfigs].vPairs, -38, 10));
            for (std::size_t w = 0; w < 24; ++w) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const double* const pWindow = apChannels[c]->data() + vStarts[w];
                    std::unique_ptr<ToneWindowAnalyzer::HeldSamples> pHeld;
                    if (testCase.bHeld) pHeld.reset(new ToneWindowAnalyzer::HeldSamples(pWindow, vLengths[w]));
                    for (std::size_t i = 0; i < uiConfigs; ++i) {
                        ToneWindowAnalyzer& analyzer = vAnalyzers[c * uiConfigs + i];
                        double dValue = 0.0;
                        ASSERT_TRUE(analyzer.analyse(pWindow, vLengths[w], dValue));
                        record(analyzer, dValue, read(w, i), vInTurn[c * uiConfigs + i]);
                    }
                }
            }
        }
        bool bHigh = false;
        for (std::size_t a = 0; a < 2 * uiConfigs; ++a) {
            Measures vAlone;
            std::thread alone([&] {
                ToneWindowAnalyzer analyzer;
                if (!analyzer.configure(configs[a % uiConfigs].kind, configs[a % uiConfigs].vPairs, -38, 10)) return;
                for (std::size_t w = 0; w < 24; ++w) {
                    double dValue = 0.0;
                    if (!analyzer.analyse(apChannels[a / uiConfigs]->data() + vStarts[w], vLengths[w], dValue)) return;
                    record(analyzer, dValue, read(w, a % uiConfigs), vAlone);
                    bHigh = bHigh || dValue >= 0.9;
                }
            });
            alone.join();
            EXPECT_EQ(vAlone, vInTurn[a]) << "channel " << a / uiConfigs << ", analyzer " << a % uiConfigs;
        }
        EXPECT_TRUE(bHigh);
    }
}

// Held samples are recognised by their address only while they are held:
// once a variable is assigned (the classifier set's next window) or the
// holding ends, new samples at the same address are measured, not the
// window shared before.
TEST_F(DtmfDetection, SamplesAreMeasuredAnewOnceNoLongerHeld) {
    const std::vector<double> vBusy = soxSignal(dualTone(480, 620, -15, 0), 0.1);
    const std::vector<double> vOther = soxSignal({{1400, -15}}, 0.1);
    ASSERT_GE(vBusy.size(), 2 * kWindow);
    ASSERT_GE(vOther.size(), 2 * kWindow);
    std::vector<double> vWindow(kWindow);
    auto fill = [&](const std::vector<double>& in_v) { std::copy(in_v.begin() + kWindow, in_v.begin() + 2 * kWindow, vWindow.begin()); };
    // A new analyzer of the busy tone each time: the measures it gets can
    // only come from the window it reads, or from the one shared before.
    auto busyValue = [&] {
        ToneWindowAnalyzer analyzer;
        double dValue = -1.0;
        if (!analyzer.configure(ToneWindowAnalyzer::eDUAL, {480, 9.6, 620, 12.4}, -38, 10) ||
            !analyzer.analyse(vWindow.data(), vWindow.size(), dValue))
            return -1.0;
        return dValue;
    };
    Evaluator evaluator;
    evaluator.addExpression(new DomainVariableImpl("audio"));
    ASSERT_TRUE(evaluator.link(false));
    const struct {
        const char* szName;
        bool bAssign;  // a variable assigned while the samples are held, else the holding ended
    } aCases[] = {{"a variable assigned", true}, {"the holding ended", false}};
    for (const auto& testCase : aCases) {
        SCOPED_TRACE(testCase.szName);
        fill(vBusy);
        {
            const ToneWindowAnalyzer::HeldSamples held(vWindow.data(), vWindow.size());
            EXPECT_GE(busyValue(), 0.9);
            if (testCase.bAssign) {
                ASSERT_TRUE(evaluator.getVariable("audio")->assign(DoubleVector(kWindow, 0.0)));
                fill(vOther);
                EXPECT_LE(busyValue(), 0.05);
                fill(vBusy);
                EXPECT_GE(busyValue(), 0.9);
            }
        }
        fill(vOther);
        EXPECT_LE(busyValue(), 0.05);
    }
}

// A constant offset under the audio (linear audio may carry any value) is
// removed with the window's mean: the measures stay those without it.
TEST_F(DtmfDetection, AConstantOffsetChangesNoMeasure) {
    const std::vector<double> vKey = soxSignal(dualTone(852, 1477, -20, 0), 0.1);
    ASSERT_GE(vKey.size(), 2 * kWindow);
    auto measure = [&](double in_dOffset) {
        std::vector<double> vWindow(vKey.begin() + kWindow, vKey.begin() + 2 * kWindow);
        for (double& d : vWindow) d += in_dOffset;
        ToneWindowAnalyzer analyzer;
        double dValue = 0.0;
        std::vector<double> vMeasures;
        if (!analyzer.configure(ToneWindowAnalyzer::eDUAL, {852, 12.8, 1477, 22.2}, -38, 10) ||
            !analyzer.analyse(vWindow.data(), vWindow.size(), dValue))
            return vMeasures;
        vMeasures = {dValue, analyzer.getPurity(), analyzer.getTotalLevelDbm0()};
        for (const auto& component : analyzer.getComponents())
            vMeasures.insert(vMeasures.end(), {component.dFrequency, component.dLevelDbm0});
        return vMeasures;
    };
    const std::vector<double> vPlain = measure(0.0);
    ASSERT_EQ(7u, vPlain.size());
    EXPECT_GE(vPlain[0], 0.9);
    for (double dOffset : {-32768.0, 1e9}) {
        const std::vector<double> vOffset = measure(dOffset);
        ASSERT_EQ(vPlain.size(), vOffset.size()) << dOffset;
        for (std::size_t i = 0; i < vPlain.size(); ++i) EXPECT_NEAR(vPlain[i], vOffset[i], 1e-6) << dOffset << ", measure " << i;
    }
}

// What the functions refuse: parameters out of range at link time, and
// windows they cannot measure at evaluation time.
TEST(ToneDetectorFunctions, BadParametersAndWindowsAreRefused) {
    for (const char* szScript : {
             "f() = SingleToneDetector<0, 10>(audio);\n",
             "f() = SingleToneDetector<4001, 10>(audio);\n",
             "f() = SingleToneDetector<440, -1>(audio);\n",
             "f() = SingleToneDetector<440, 440>(audio);\n",
             "f() = SingleToneDetector<440>(audio);\n",
             "f() = DualToneDetector<697, 10, 1209>(audio);\n",
             "f() = DualToneDetector<697, 10, 1209, 18, tone.maxTwist = -1>(audio);\n",
             "f() = FrequencyModulatedToneDetector<425, 8, -25, 0>(audio);\n",
         }) {
        Evaluator evaluator;
        evaluator.addExpression(new DomainVariableImpl("audio"));
        std::istringstream in(szScript);
        const bool bReady = evaluator.addScript(in, "t") && evaluator.link(false) && evaluator.reconfigureExpressions();
        EXPECT_FALSE(bReady) << szScript;
    }
    ToneScript script("f() = SingleToneDetector<440, 8.8, tone.minLevel = -30>(audio);\n");
    ASSERT_TRUE(script.ready()) << script.error();
    EXPECT_TRUE(script.run("t.f", std::vector<double>(kWindow, 0.0)).size() == 1);
    EXPECT_TRUE(script.run("t.f", std::vector<double>(0)).empty());

    ToneWindowAnalyzer analyzer;
    double dValue = -1.0;
    const std::vector<double> vShort(ToneWindowAnalyzer::s_uiMIN_WINDOW - 1, 1.0);
    EXPECT_FALSE(analyzer.analyse(vShort.data(), vShort.size(), dValue)) << "unconfigured";
    ASSERT_TRUE(analyzer.configure(ToneWindowAnalyzer::eSINGLE, {440, 8.8}, -38, 10));
    EXPECT_FALSE(analyzer.analyse(vShort.data(), vShort.size(), dValue));
    EXPECT_FALSE(analyzer.analyse(nullptr, kWindow, dValue));
    std::vector<double> vBad(kWindow, 100.0);
    vBad[7] = std::nan("");
    ASSERT_TRUE(analyzer.analyse(vBad.data(), vBad.size(), dValue));
    EXPECT_EQ(0.0, dValue);
    vBad[7] = 1e308;
    vBad[8] = -1e308;
    ASSERT_TRUE(analyzer.analyse(vBad.data(), vBad.size(), dValue));
    EXPECT_EQ(0.0, dValue);
}

// The minimum level is a parameter: a -45 dBm0 tone is refused by default
// and accepted with tone.minLevel = -50.
TEST_F(DtmfDetection, MinimumLevelIsAParameter) {
    ToneScript script("dflt() = SingleToneDetector<1000, 15>(audio);\n"
                      "low() = SingleToneDetector<1000, 15, tone.minLevel = -50>(audio);\n");
    ASSERT_TRUE(script.ready()) << script.error();
    const std::vector<double> vSignal = soxSignal({{1000, -45}}, 0.1);
    ASSERT_FALSE(vSignal.empty());
    double dMin, dMax;
    span(script.run("t.dflt", vSignal), 0, dMin, dMax);
    EXPECT_LE(dMax, 0.05);
    span(script.run("t.low", vSignal), 0, dMin, dMax);
    EXPECT_GE(dMin, 0.9);
}

TEST(ToneDetectorFunctions, NamesCountAsBuiltIns) {
    for (const char* sz : {"SingleToneDetector", "DualToneDetector", "TripleToneDetector",
                           "FrequencyModulatedToneDetector", "abs"})
        EXPECT_TRUE(isBuiltinFunctionName(sz)) << sz;
    EXPECT_FALSE(isBuiltinFunctionName("dualTD"));
    for (const char* sz : {"SingleToneDetector", "DualToneDetector", "TripleToneDetector",
                           "FrequencyModulatedToneDetector"})
        EXPECT_TRUE(Registry::getInstance().isRegistered(sz)) << sz;
}

} // namespace
