// DtmfDetector on audio made by sox through mu-law, read the way a tone
// detector reads it (a key starts when its value rises to 0.5, ends when it
// falls back), window after window of 32 ms: every key at -25..0 dBm0 with
// twist +4/-8 dB and offsets of +-1.5 %; nothing at +-3.5 %, for tones
// shorter than 40 ms, on speech-like and music-like signals, noise, lone
// tones and silence; sequences of 10 keys a second with 40 ms gaps read
// exactly.
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>
#include <mathxpr/ToneDetectors.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Math::Xpr;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::soxKey;
using Telvaro::Test::soxSignal;
using Telvaro::Test::soxSynth;

namespace {

const std::size_t kDtmfWindow = 256;
const char kDtmfKeys[] = "123A456B789C*0#D";
// The characters of the sixteen values, in their order.
const char kEventChars[] = "0123456789*#ABCD";

// The function through an evaluator, as the tone package's script calls it.
class DtmfScript {
public:
    DtmfScript() {
        m_evaluator.addExpression(new VariableImpl("audio"));
        std::istringstream script("all_dtmfs(x) = DtmfDetector(x);\nkeys() = all_dtmfs(audio);\n");
        m_bReady = m_evaluator.addScript(script, "dtmf") && m_evaluator.link(false) && m_evaluator.reconfigureExpressions();
        m_hFunction = m_evaluator.getFunction("dtmf.keys");
        m_hAudio = m_evaluator.getVariable("audio");
        m_bReady = m_bReady && !m_hFunction.isNull() && !m_hAudio.isNull();
    }
    bool ready() const { return m_bReady; }
    // The keys read from the signal: one character per start.
    std::string read(const std::vector<double>& in_vSignal) {
        m_hFunction->reset();
        std::string strKeys;
        std::vector<bool> vStarted(16, false);
        DoubleVector window;
        DoubleVector values;
        for (std::size_t uiStart = 0; uiStart + kDtmfWindow <= in_vSignal.size(); uiStart += kDtmfWindow) {
            window.assign(in_vSignal.begin() + static_cast<std::ptrdiff_t>(uiStart),
                          in_vSignal.begin() + static_cast<std::ptrdiff_t>(uiStart + kDtmfWindow));
            if (!m_hAudio->assign(window) || !m_hFunction->evaluate(values) || values.size() != 16) return "error";
            for (std::size_t k = 0; k < 16; ++k) {
                if (!vStarted[k] && values[k] >= 0.5) strKeys += kEventChars[k];
                if (values[k] >= 0.5) vStarted[k] = true;
                else if (values[k] < 0.49) vStarted[k] = false;
            }
        }
        return strKeys;
    }

private:
    Evaluator m_evaluator;
    Handle<Function, ReferenceCount> m_hFunction;
    Handle<Variable, ReferenceCount> m_hAudio;
    bool m_bReady = false;
};

std::vector<double> silence(double in_dSeconds) {
    return std::vector<double>(static_cast<std::size_t>(in_dSeconds * 8000.0 + 0.5), 0.0);
}

// Silence, the signal, silence: the key sits somewhere inside the windows.
std::vector<double> framed(const std::vector<double>& in_vSignal, double in_dLead = 0.1) {
    std::vector<double> v = silence(in_dLead);
    v.insert(v.end(), in_vSignal.begin(), in_vSignal.end());
    const std::vector<double> vTail = silence(0.1);
    v.insert(v.end(), vTail.begin(), vTail.end());
    return v;
}

class DtmfDetectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_bSox = std::system("sox --version >/dev/null 2>&1") == 0; }
    void SetUp() override {
        if (!s_bSox) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(m_script.ready());
    }
    static bool s_bSox;
    DtmfScript m_script;
};
bool DtmfDetectorTest::s_bSox = true;

TEST_F(DtmfDetectorTest, EveryKeyAtLevelsTwistsAndOffsetsItMustAccept) {
    struct Case {
        double dTotalDbm0;
        double dTwistDb;
        double dOffset;
    };
    const Case cases[] = {
        {-10, 0, 0},     {0, 0, 0},         {-25, 0, 0},        {0, 4, 0},          {0, -8, 0},
        {-25, 4, 0},     {-25, -8, 0},      {-10, 0, 0.015},    {-10, 0, -0.015},   {-25, -8, 0.015},
        {0, 4, -0.015},
    };
    for (const Case& c : cases) {
        for (const char* p = kDtmfKeys; *p; ++p) {
            const std::vector<double> vKey = soxKey(*p, 0.1, c.dTotalDbm0, c.dTwistDb, c.dOffset);
            ASSERT_FALSE(vKey.empty());
            EXPECT_EQ(std::string(1, *p), m_script.read(framed(vKey)))
                << *p << " at " << c.dTotalDbm0 << " dBm0, twist " << c.dTwistDb << " dB, offset " << c.dOffset;
        }
    }
}

TEST_F(DtmfDetectorTest, OffsetsOfThreeAndAHalfPercentAreRefused) {
    for (double dOffset : {0.035, -0.035, 0.05}) {
        for (const char* p = kDtmfKeys; *p; ++p) {
            EXPECT_EQ("", m_script.read(framed(soxKey(*p, 0.1, -10, 0, dOffset)))) << *p << " offset " << dOffset;
        }
    }
}

TEST_F(DtmfDetectorTest, ShortTonesAreRefusedLongerOnesRead) {
    // Each duration at several positions against the 32 ms windows.
    struct Case {
        double dSeconds;
        bool bRead;
    };
    const Case cases[] = {{0.020, false}, {0.030, false}, {0.035, false}, {0.039, false}, {0.050, true}, {0.060, true}};
    for (const Case& c : cases) {
        for (double dLead : {0.100, 0.104, 0.111, 0.119, 0.125}) {
            for (char cKey : {'1', '5', '#', 'D'}) {
                const std::string strRead = m_script.read(framed(soxKey(cKey, c.dSeconds), dLead));
                EXPECT_EQ(c.bRead ? std::string(1, cKey) : std::string(), strRead)
                    << cKey << " for " << c.dSeconds << " s after " << dLead << " s";
            }
        }
    }
}

TEST_F(DtmfDetectorTest, TenKeysASecondWithFortyMillisecondGapsReadExactly) {
    for (const char* szSequence : {"123A456B789C*0#D", "1111", "5599##00", "D*D*"}) {
        for (double dLead : {0.100, 0.109, 0.121}) {
            std::vector<double> vSignal = silence(dLead);
            for (const char* p = szSequence; *p; ++p) {
                const std::vector<double> vKey = soxKey(*p, 0.060, -20, 2, 0.01);
                vSignal.insert(vSignal.end(), vKey.begin(), vKey.end());
                const std::vector<double> vGap = silence(0.040);
                vSignal.insert(vSignal.end(), vGap.begin(), vGap.end());
            }
            EXPECT_EQ(szSequence, m_script.read(vSignal)) << "after " << dLead << " s";
        }
    }
}

TEST_F(DtmfDetectorTest, NothingOnSpeechMusicNoiseLoneTonesAndSilence) {
    const char* const synths[] = {
        // Speech-like: a voice of gliding pitch (harmonics) through three
        // formants, syllables of about 4 a second.
        "synth 3 sawtooth 110:190 equalizer 700 2q +15 equalizer 1200 2q +12 equalizer 2500 2q +10 tremolo 4 90 gain -15",
        "synth 3 sawtooth 210:140 equalizer 300 2q +15 equalizer 2200 2q +12 tremolo 5 80 gain -12",
        // Speech-like noise: pink noise in syllables.
        "synth 3 pinknoise tremolo 4 100 gain -12",
        // Music-like: plucked chords and a square-wave melody near the row
        // and column frequencies.
        "synth 3 pluck F5 pluck D6 gain -10",
        "synth 3 pluck A4 pluck C#5 pluck E5 pluck A5 gain -12",
        "synth 3 square 698:1209 gain -18",
        "synth 3 trapezium G5 trapezium C5 gain -15",
        "synth 3 pluck G5 pluck E6 pluck C6 gain -12",
        // Noise and lone tones.
        "synth 2 whitenoise gain -10",
        "synth 1 sine 697 gain -10",
        "synth 1 sine 1633 gain -10",
        "synth 1 sine 440 sine 350 gain -10",
    };
    for (const char* szSynth : synths) {
        const std::vector<double> vSignal = soxSynth(szSynth);
        ASSERT_FALSE(vSignal.empty()) << szSynth;
        EXPECT_EQ("", m_script.read(vSignal)) << szSynth;
    }
    EXPECT_EQ("", m_script.read(silence(1.0)));
}

TEST(DtmfReceiver, BadSamplesAndOddLengths) {
    DtmfReceiver receiver;
    double adKeys[16];
    const std::vector<double> vNan(300, std::nan(""));
    receiver.push(vNan.data(), vNan.size(), adKeys);
    for (double d : adKeys) EXPECT_EQ(0.0, d);
    receiver.push(nullptr, 0, adKeys);
    // A key given in pieces of any length is read the same.
    std::vector<double> vKey(1600);
    for (std::size_t n = 0; n < vKey.size(); ++n)
        vKey[n] = 5000.0 * (std::sin(2 * M_PI * 852 * n / 8000.0) + std::sin(2 * M_PI * 1477 * n / 8000.0));
    bool bSeen = false;
    for (std::size_t uiStart = 0; uiStart < vKey.size(); uiStart += 37) {
        receiver.push(vKey.data() + uiStart, std::min<std::size_t>(37, vKey.size() - uiStart), adKeys);
        bSeen = bSeen || adKeys[9] == 1.0;
    }
    EXPECT_TRUE(bSeen);
    EXPECT_EQ(9, receiver.getCurrentKey());
    receiver.reset();
    EXPECT_EQ(-1, receiver.getCurrentKey());
    EXPECT_EQ(-1, DtmfReceiver::eventOfKey('x'));
    EXPECT_EQ(11, DtmfReceiver::eventOfKey('#'));
}

} // namespace
