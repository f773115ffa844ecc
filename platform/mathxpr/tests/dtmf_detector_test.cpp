// The DTMF receiver on audio made by sox through mu-law.  Most tables feed
// DtmfReceiver 20 ms packets (as a media engine does) and check each key
// read and when it was reported: every key at -36..0 dBm0 with twist +4/-8 dB
// and offsets of +-1.5 % (+-3.5 % refused); durations swept across the
// positions of the 4 ms block grid (20 ms and less refused, 40 ms and more
// read, within 45 ms of the key's start; at the limits of level, twist and
// offset and whatever the tones' phases, 20 ms refused and 33.125 ms read,
// reported within 38, 54 and 66 ms of the key's start in writes of 1, 20
// and 32 ms);
// keys under white and pink noise at 10 dB and 6 dB signal-to-noise (fixed
// draws of sox's repeatable noise);
// the sixteen keys in a row at twists of -14..+9 dB and levels of -50..0
// dBm0, each read once or not at all.
// Sequences of 10 keys a second, speech-like and music-like signals, noise,
// lone tones and silence go through the tone package's script (DtmfDetector
// evaluated per 32 ms window).
#include "ToneSignals.h"

#include <mathxpr/MathXpr.h>
#include <mathxpr/ToneDetectors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Math::Xpr;
using Telvaro::Math::DoubleVector;
using Telvaro::Test::SoxKeyDesc;
using Telvaro::Test::soxKeys;
using Telvaro::Test::soxSynth;

namespace {

const std::size_t kDtmfWindow = 256;
const std::size_t kPacket = 160;
const char kDtmfKeys[] = "123A456B789C*0#D";
// The characters of the sixteen values, in their order.
const char kEventChars[] = "0123456789*#ABCD";
// A key is reported at most this long after it starts (samples: 45 ms).
const std::size_t kMaxDelay = 360;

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

// What a receiver fed writes of in_uiWrite samples (20 ms packets unless
// told otherwise) read: the keys, the sample at which each was decided and
// the end of the write that reported it.
struct Reading {
    std::string strKeys;
    std::vector<unsigned long long> vDecided;
    std::vector<unsigned long long> vReported;
};

Reading readPackets(const std::vector<double>& in_vSignal, std::size_t in_uiWrite = kPacket) {
    DtmfReceiver receiver;
    Reading reading;
    double adKeys[16];
    bool abOn[16] = {};
    std::vector<double> vPadded = in_vSignal;
    vPadded.resize(vPadded.size() + 800, 0.0);
    for (std::size_t uiStart = 0; uiStart < vPadded.size(); uiStart += in_uiWrite) {
        const std::size_t uiCount = std::min(in_uiWrite, vPadded.size() - uiStart);
        receiver.push(vPadded.data() + uiStart, uiCount, adKeys);
        for (std::size_t k = 0; k < 16; ++k) {
            if (!abOn[k] && adKeys[k] == 1.0) {
                reading.strKeys += kEventChars[k];
                reading.vDecided.push_back(receiver.getKeyStartSample());
                reading.vReported.push_back(uiStart + uiCount);
            }
            abOn[k] = adKeys[k] == 1.0;
        }
    }
    return reading;
}

std::vector<double> silence(double in_dSeconds) {
    return std::vector<double>(static_cast<std::size_t>(in_dSeconds * 8000.0 + 0.5), 0.0);
}

// in_uiLead samples of silence, the signal, 100 ms of silence.
std::vector<double> placed(const std::vector<double>& in_vSignal, std::size_t in_uiLead) {
    std::vector<double> v(in_uiLead, 0.0);
    v.insert(v.end(), in_vSignal.begin(), in_vSignal.end());
    v.resize(v.size() + 800, 0.0);
    return v;
}

// Checks that exactly the key was read (or nothing), decided at most 45 ms
// after its start.
void expectRead(const std::vector<double>& in_vSignal, std::size_t in_uiKeyStart, char in_cKey, bool in_bRead,
                const std::string& in_strWhat) {
    const Reading reading = readPackets(in_vSignal);
    EXPECT_EQ(in_bRead ? std::string(1, in_cKey) : std::string(), reading.strKeys) << in_strWhat;
    if (in_bRead && reading.vDecided.size() == 1)
        EXPECT_LE(reading.vDecided[0], in_uiKeyStart + kMaxDelay) << in_strWhat << ": decided late";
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

TEST_F(DtmfDetectorTest, EveryKeyAtLevelsTwistsAndOffsets) {
    // The corners with all sixteen keys, the rest with keys of every row
    // and column.
    struct Case {
        double dTotalDbm0;
        double dTwistDb;
        double dOffset;
        bool bRead;
        const char* szKeys;
    };
    const char* const szSome = "16#D*A";
    const Case cases[] = {
        {-36, -8, 0.015, true, kDtmfKeys},   {-36, 4, -0.015, true, kDtmfKeys},  {0, -8, -0.015, true, kDtmfKeys},
        {0, 4, 0.015, true, kDtmfKeys},      {-10, 0, 0.035, false, kDtmfKeys},  {-10, 0, -0.035, false, kDtmfKeys},
        {-10, 0, 0, true, szSome},           {0, 0, 0, true, szSome},            {-36, 0, 0, true, szSome},
        {0, 4, 0, true, szSome},             {0, -8, 0, true, szSome},           {-36, 4, 0, true, szSome},
        {-36, -8, 0, true, szSome},          {-10, 0, 0.015, true, szSome},      {-10, 0, -0.015, true, szSome},
        {-36, -8, 0.035, false, szSome},     {0, 4, -0.035, false, szSome},      {-10, -8, -0.035, false, szSome},
        {-10, 4, 0.035, false, szSome},      {-60, 0, 0, false, szSome},
    };
    // Every key of the table made by one sox run.
    std::vector<SoxKeyDesc> vSpecs;
    for (const Case& c : cases)
        for (const char* p = c.szKeys; *p; ++p) vSpecs.push_back({*p, 0.1, c.dTotalDbm0, c.dTwistDb, c.dOffset});
    const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
    ASSERT_EQ(vSpecs.size(), vKeys.size());
    std::size_t uiNext = 0;
    for (const Case& c : cases) {
        for (const char* p = c.szKeys; *p; ++p) {
            const std::vector<double>& vKey = vKeys[uiNext++];
            ASSERT_FALSE(vKey.empty());
            std::ostringstream what;
            what << *p << " at " << c.dTotalDbm0 << " dBm0, twist " << c.dTwistDb << " dB, offset " << c.dOffset;
            expectRead(placed(vKey, 800), 800, *p, c.bRead, what.str());
        }
    }
}

TEST_F(DtmfDetectorTest, DurationsAcrossTheBlockGrid) {
    // The blocks start every 32 samples: leads of 800..831 samples put the
    // key at every position against them.
    struct Case {
        double dSeconds;
        bool bRead;
    };
    const Case cases[] = {{0.010, false}, {0.015, false}, {0.020, false}, {0.040, true}, {0.045, true}, {0.060, true}};
    std::vector<SoxKeyDesc> vSpecs;
    for (const Case& c : cases)
        for (char cKey : {'1', '5', '#', 'D'})
            for (double dLevel : {-10.0, -36.0}) vSpecs.push_back({cKey, c.dSeconds, dLevel, dLevel < -30.0 ? -8.0 : 0.0});
    const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
    ASSERT_EQ(vSpecs.size(), vKeys.size());
    std::size_t uiNext = 0;
    for (const Case& c : cases) {
        for (char cKey : {'1', '5', '#', 'D'}) {
            for (double dLevel : {-10.0, -36.0}) {
                const std::vector<double>& vKey = vKeys[uiNext++];
                ASSERT_FALSE(vKey.empty());
                for (std::size_t uiLead = 800; uiLead < 832; uiLead += 3) {
                    std::ostringstream what;
                    what << cKey << " for " << c.dSeconds << " s at " << dLevel << " dBm0 after " << uiLead << " samples";
                    expectRead(placed(vKey, uiLead), uiLead, cKey, c.bRead, what.str());
                }
            }
        }
    }
}

// The bounds GRAMMAR.md gives for keys in silence: 20 ms and less never
// start, more than 33 ms always do (33.125 ms here), at the limits of
// level, twist and offset a key is read at, at every position against the
// 4 ms hop, whatever the tones' phases where the key starts (keys cut from
// a longer one at several places); and the write that reports a key ends
// at most 38 ms after the key's start with writes of 1 ms, 54 ms with
// 20 ms and 66 ms with 32 ms.  The leads take every position against the
// hop (every fourth one in the rows that only add write sizes) and a
// seeded random one against the writes.
TEST_F(DtmfDetectorTest, KeysOf20MsAndLessNeverStartAndLongerThan33MsAlwaysDo) {
    struct Condition {
        double dTotalDbm0;
        double dTwistDb;
        double dOffset;
    };
    const Condition conditions[] = {{-10, 0, 0},         {3, 0, 0},      {0, 4, 0.015},
                                    {0, 4, -0.015},      {-36, -8, 0.015}, {-36, -8, -0.015}};
    const char szKeys[] = "159D";  // every row and every column
    std::vector<SoxKeyDesc> vSpecs;
    for (const Condition& c : conditions)
        for (const char* p = szKeys; *p; ++p) vSpecs.push_back({*p, 0.1, c.dTotalDbm0, c.dTwistDb, c.dOffset});
    const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
    ASSERT_EQ(vSpecs.size(), vKeys.size());
    // Keys of each row in writes of a size, at positions against the hop a
    // step apart; the write reporting a key ends at most uiMaxReport
    // samples after the key's start.
    const struct {
        std::size_t uiSamples;
        bool bRead;
        std::size_t uiWrite;
        std::size_t uiHopStep;
        std::size_t uiMaxReport;
    } rows[] = {{160, false, kPacket, 1, 0}, {265, true, kPacket, 1, 432},  // 54 ms
                {265, true, 8, 4, 304},                                     // 38 ms
                {265, true, 256, 4, 528}};                                  // 66 ms
    std::mt19937 random(20);
    for (std::size_t i = 0; i < vSpecs.size(); ++i) {
        ASSERT_GE(vKeys[i].size(), 800u);
        for (const auto& r : rows) {
            for (std::size_t uiCut : {0, 101, 333, 517}) {
                const std::vector<double> vKey(vKeys[i].begin() + static_cast<std::ptrdiff_t>(uiCut),
                                               vKeys[i].begin() + static_cast<std::ptrdiff_t>(uiCut + r.uiSamples));
                for (std::size_t uiHop = 0; uiHop < 32; uiHop += r.uiHopStep) {
                    const std::size_t uiLead = 160 + uiHop + 32 * (random() % 40);
                    std::ostringstream what;
                    what << vSpecs[i].cKey << " of " << r.uiSamples << " samples at " << vSpecs[i].dTotalDbm0
                         << " dBm0, twist " << vSpecs[i].dTwistDb << " dB, offset " << vSpecs[i].dOffset
                         << ", cut at " << uiCut << ", after " << uiLead << " samples, in writes of " << r.uiWrite;
                    std::vector<double> vSignal(uiLead, 0.0);
                    vSignal.insert(vSignal.end(), vKey.begin(), vKey.end());
                    const Reading reading = readPackets(vSignal, r.uiWrite);
                    EXPECT_EQ(r.bRead ? std::string(1, vSpecs[i].cKey) : std::string(), reading.strKeys) << what.str();
                    if (r.bRead && reading.vReported.size() == 1) {
                        EXPECT_LE(reading.vReported[0], uiLead + r.uiMaxReport) << what.str() << ": reported late";
                    }
                }
            }
        }
    }
}

// Keys of 50 ms inside 250 ms of noise, at a signal-to-noise ratio over the
// whole band; each draw a different stretch of sox's repeatable noise.
TEST_F(DtmfDetectorTest, KeysInWhiteAndPinkNoise) {
    struct Case {
        const char* szNoise;
        double dSnrDb;
        double dMinShare;  // of the keys that must be read exactly
    };
    // Measured: every key at 10 dB and at 6 dB (512 of 512 each).
    const Case cases[] = {{"whitenoise", 10, 0.99}, {"pinknoise", 10, 0.99}, {"whitenoise", 6, 0.95}, {"pinknoise", 6, 0.95}};
    const std::size_t uiDraws = 8;
    const std::size_t uiLength = 2000;  // 250 ms
    // The keys, the same under every noise.
    const double adLevels[] = {-10.0, -20.0};
    std::vector<SoxKeyDesc> vSpecs;
    for (double dLevel : adLevels)
        for (const char* p = kDtmfKeys; *p; ++p) vSpecs.push_back({*p, 0.05, dLevel});
    const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
    ASSERT_EQ(vSpecs.size(), vKeys.size());
    for (const Case& c : cases) {
        const std::vector<double> vNoise =
            Telvaro::Test::soxRepeatableNoise(c.szNoise, static_cast<double>(uiDraws * 16 * uiLength) / 8000.0 + 1.0);
        ASSERT_GE(vNoise.size(), uiDraws * 16 * uiLength);
        double dNoisePower = 0.0;
        for (double d : vNoise) dNoisePower += d * d;
        dNoisePower /= static_cast<double>(vNoise.size());
        std::size_t uiRight = 0;
        std::size_t uiCases = 0;
        std::string strWrong;
        std::size_t uiNext = 0;
        for (double dLevel : adLevels) {
            const double dWanted = Telvaro::Test::dbm0Power(dLevel - c.dSnrDb);
            const double dGain = std::sqrt(dWanted / dNoisePower);
            for (const char* p = kDtmfKeys; *p; ++p) {
                const std::vector<double>& vKey = vKeys[uiNext++];
                ASSERT_FALSE(vKey.empty());
                for (std::size_t uiDraw = 0; uiDraw < uiDraws; ++uiDraw) {
                    const std::size_t uiFrom = ((p - kDtmfKeys) * uiDraws + uiDraw) * uiLength;
                    std::vector<double> vSignal(vNoise.begin() + static_cast<std::ptrdiff_t>(uiFrom),
                                                vNoise.begin() + static_cast<std::ptrdiff_t>(uiFrom + uiLength));
                    for (double& d : vSignal) d *= dGain;
                    const std::size_t uiStart = 800 + 5 * uiDraw;
                    for (std::size_t n = 0; n < vKey.size(); ++n) vSignal[uiStart + n] += vKey[n];
                    const Reading reading = readPackets(vSignal);
                    ++uiCases;
                    if (reading.strKeys == std::string(1, *p) && reading.vDecided[0] <= uiStart + kMaxDelay)
                        ++uiRight;
                    else
                        strWrong += std::string(" ") + *p + "->'" + reading.strKeys + "'";
                }
            }
        }
        std::printf("%s at %g dB: %zu of %zu keys read%s\n", c.szNoise, c.dSnrDb, uiRight, uiCases, strWrong.c_str());
        EXPECT_GE(static_cast<double>(uiRight), c.dMinShare * static_cast<double>(uiCases))
            << c.szNoise << " at " << c.dSnrDb << " dB:" << strWrong;
    }
}

TEST_F(DtmfDetectorTest, TenKeysASecondWithFortyMillisecondGapsReadExactly) {
    const char* const aszSequences[] = {"123A456B789C*0#D", "1111", "5599##00", "D*D*"};
    std::vector<SoxKeyDesc> vSpecs;
    for (double dOn : {0.060, 0.040})
        for (const char* szSequence : aszSequences)
            for (const char* p = szSequence; *p; ++p) vSpecs.push_back({*p, dOn, -20, 2, 0.01});
    const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
    ASSERT_EQ(vSpecs.size(), vKeys.size());
    std::size_t uiNext = 0;
    for (double dOn : {0.060, 0.040}) {
        for (const char* szSequence : aszSequences) {
            std::vector<double> vSequence;
            for (const char* p = szSequence; *p; ++p) {
                const std::vector<double>& vKey = vKeys[uiNext++];
                vSequence.insert(vSequence.end(), vKey.begin(), vKey.end());
                vSequence.resize(vSequence.size() + 320, 0.0);
            }
            for (std::size_t uiLead : {800, 872, 968}) {
                EXPECT_EQ(szSequence, m_script.read(placed(vSequence, uiLead))) << dOn << " s on, after " << uiLead << " samples";
            }
        }
    }
}

// Near the level and twist limits a key's blocks pass and fail the checks
// by turns: keeping a key has wider limits than starting one, so that a key
// is read once or not at all.  The sixteen keys in a row (150 ms on, 80 ms
// off) at every twist from -14 to +9 dB in half decibels and at levels
// from -50 to 0 dBm0; keys well inside the limits are all read.
TEST_F(DtmfDetectorTest, EveryKeyOnceOrNotAtAllAcrossTwistsAndLevels) {
    const double adLevels[] = {-50, -48, -46, -44, -42, -40, -38, -36, -33, -30, -20, -10, -3, 0};
    std::vector<double> vTwists;
    for (int i = -28; i <= 18; ++i) vTwists.push_back(0.5 * i);
    const std::size_t uiGap = 640;
    std::size_t uiSplit = 0;
    std::size_t uiMissed = 0;
    std::string strWrong;
    for (double dLevel : adLevels) {
        // One sox run per level: every twist's sixteen keys.
        std::vector<SoxKeyDesc> vSpecs;
        for (double dTwist : vTwists)
            for (const char* p = kDtmfKeys; *p; ++p) vSpecs.push_back({*p, 0.15, dLevel, dTwist});
        const std::vector<std::vector<double>> vKeys = soxKeys(vSpecs);
        ASSERT_EQ(vSpecs.size(), vKeys.size());
        std::size_t uiNext = 0;
        for (double dTwist : vTwists) {
            std::vector<double> vSequence(800, 0.0);
            for (const char* p = kDtmfKeys; *p; ++p) {
                const std::vector<double>& vKey = vKeys[uiNext++];
                vSequence.insert(vSequence.end(), vKey.begin(), vKey.end());
                vSequence.resize(vSequence.size() + uiGap, 0.0);
            }
            const std::string strRead = readPackets(vSequence).strKeys;
            // In order, each key at most once: a subsequence of the keys sent.
            std::size_t uiAt = 0;
            bool bOnce = true;
            for (char c : strRead) {
                const char* pFound = std::strchr(kDtmfKeys + uiAt, c);
                if (pFound == nullptr) {
                    bOnce = false;
                    break;
                }
                uiAt = static_cast<std::size_t>(pFound - kDtmfKeys) + 1;
            }
            std::ostringstream what;
            what << " [" << dLevel << " dBm0, twist " << dTwist << " dB: '" << strRead << "']";
            if (!bOnce) {
                ++uiSplit;
                strWrong += what.str();
            }
            const bool bInside = dLevel >= -36.0 && dTwist >= -8.0 && dTwist <= 4.0;
            if (bInside && strRead != kDtmfKeys) {
                ++uiMissed;
                strWrong += what.str();
            }
        }
    }
    EXPECT_EQ(0u, uiSplit) << "sequences with a key read twice or a key not sent:" << strWrong;
    EXPECT_EQ(0u, uiMissed) << "sequences inside the limits not read whole:" << strWrong;
}

TEST_F(DtmfDetectorTest, NothingOnSpeechMusicNoiseLoneTonesAndSilence) {
    const char* const synths[] = {
        // Speech-like: a voice of gliding pitch (harmonics) through three
        // formants, syllables of about 4 a second.
        "synth 3 sawtooth 110:190 equalizer 700 2q +15 equalizer 1200 2q +12 equalizer 2500 2q +10 tremolo 4 90 gain -15",
        "synth 3 sawtooth 210:140 equalizer 300 2q +15 equalizer 2200 2q +12 tremolo 5 80 gain -12",
        "synth 5 sawtooth 100:300 sawtooth 150:80 gain -12",
        // Speech-like noise: pink noise in syllables.
        "synth 3 pinknoise tremolo 4 100 gain -12",
        // Music-like: plucked chords and a square-wave melody near the row
        // and column frequencies.
        "synth 3 pluck F5 pluck D6 gain -10",
        "synth 3 pluck A4 pluck C#5 pluck E5 pluck A5 gain -12",
        "synth 4 pluck E5 pluck B5 pluck G#5 gain -8",
        "synth 3 square 698:1209 gain -18",
        "synth 3 trapezium G5 trapezium C5 gain -15",
        "synth 3 pluck G5 pluck E6 pluck C6 gain -12",
        "synth 4 sawtooth 233 sawtooth 349 gain -10",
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

TEST(DtmfReceiver, BadSamplesOddLengthsAndLongPushes) {
    DtmfReceiver receiver;
    double adKeys[16];
    const std::vector<double> vNan(300, std::nan(""));
    receiver.push(vNan.data(), vNan.size(), adKeys);
    for (double d : adKeys) EXPECT_EQ(0.0, d);
    receiver.push(nullptr, 0, adKeys);
    std::vector<double> vHuge(300, 1e300);
    receiver.push(vHuge.data(), vHuge.size(), adKeys);
    for (double d : adKeys) EXPECT_EQ(0.0, d);
    receiver.reset();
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
    // A minute of audio in one push, a key at its end: nothing is
    // buffered, the key is read.
    std::vector<double> vMinute(60 * 8000, 0.0);
    std::copy(vKey.begin(), vKey.end(), vMinute.end() - static_cast<std::ptrdiff_t>(vKey.size()));
    receiver.push(vMinute.data(), vMinute.size(), adKeys);
    EXPECT_EQ(1.0, adKeys[9]);
    EXPECT_EQ(vMinute.size(), receiver.getSampleCount());
    EXPECT_EQ(-1, DtmfReceiver::eventOfKey('x'));
    EXPECT_EQ(11, DtmfReceiver::eventOfKey('#'));
}

} // namespace
