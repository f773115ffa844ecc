// Comfort noise sessions: the smoothing of the level, the settled output
// level measured by numpy, and the G.711 bytes against Python's audioop.
#include <telvaro/media/CngSession.h>
#include <telvaro/TrieConfiguration.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// One CngSessionManager is shared by every test of this fixture. It is configured once, with
// internalBufferSizeMs set to 2000, and each test builds its own sessions from it through
// session().
class CngSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TrieConfiguration config;
        config.setIntParameter("voxmantle.media.CngSessionManager.internalBufferSizeMs", 2000);
        s_pManager = new CngSessionManager;
        // A failed configure ends the suite setup here. The manager stays allocated and
        // TearDownTestSuite still deletes it.
        ASSERT_TRUE(s_pManager->configure(config));
    }
    static void TearDownTestSuite() {
        delete s_pManager;
        s_pManager = nullptr;
    }
    // Takes ownership of the raw pointer from newCngSession, so each session dies with its scope.
    // A refused level gives an empty pointer, which the callers check with ASSERT_TRUE.
    std::unique_ptr<CngSession> session(int in_iLevel) {
        return std::unique_ptr<CngSession>(s_pManager->newCngSession(CngConfig(in_iLevel)));
    }
    static CngSessionManager* s_pManager;
};
CngSessionManager* CngSessionTest::s_pManager = nullptr;

// Every session starts at -100 dBoV. The expected values fit a level that moves a tenth of the
// remaining distance per pull and is read truncated toward zero. For -30 that is -100, then -93,
// then -86.7 (read -86), then -81.03, then -75.93 (read -75).
TEST_F(CngSessionTest, LevelMovesATenthOfTheWayPerPull) {
    struct Case {
        int iTarget;
        std::vector<int> vFirstLevels;  // after pulls 1, 2, ...
        int iPullReached;               // the pull at which the settled level is first reached
        int iSettled;
    };
    const Case cases[] = {
        {-30, {-93, -86, -81, -75}, 41, -30},
        {0, {-90, -81, -72, -65, -59}, 44, 0},
        {-100, {-100, -100, -100}, 1, -100},
        {-127, {-102, -105}, 0, -126},  // falling levels stop one decibel above the target
    };
    // Each case runs 400 pulls of 160 samples, which is well past the pull at which every listed
    // target settles.
    for (const Case& c : cases) {
        std::unique_ptr<CngSession> p = session(c.iTarget);
        ASSERT_TRUE(p) << c.iTarget;
        EXPECT_EQ(-100, p->getFilter().getCurrentNoiseLevelIndBoV());
        int iReached = 0;
        for (int iPull = 1; iPull <= 400; ++iPull) {
            ASSERT_NE(nullptr, p->pullAudio(160));
            const int iLevel = p->getFilter().getCurrentNoiseLevelIndBoV();
            // Only the first few pulls, those listed in vFirstLevels, are checked one by one.
            if (iPull <= static_cast<int>(c.vFirstLevels.size())) {
                EXPECT_EQ(c.vFirstLevels[iPull - 1], iLevel) << c.iTarget << " pull " << iPull;
            }
            // Records the first pull at which the settled level appears. Later pulls that keep it
            // do not move the mark.
            if (iLevel == c.iSettled && iReached == 0) iReached = iPull;
        }
        EXPECT_EQ(c.iSettled, p->getFilter().getCurrentNoiseLevelIndBoV()) << c.iTarget;
        // An iPullReached of 0 skips this check, as in the -127 case, whose settling pull is not
        // pinned down.
        if (c.iPullReached) {
            EXPECT_EQ(c.iPullReached, iReached) << c.iTarget;
        }
    }
    // A reconfigured session keeps its current level and then moves toward the new target. It ends
    // at -59, one decibel above -60, as falling levels do in the -127 case.
    std::unique_ptr<CngSession> p = session(-30);
    for (int i = 0; i < 100; ++i) p->pullAudio(160);
    ASSERT_TRUE(p->configure(CngConfig(-60)));
    EXPECT_EQ(-30, p->getFilter().getCurrentNoiseLevelIndBoV());  // heard gradually
    for (int i = 0; i < 400; ++i) p->pullAudio(160);
    EXPECT_EQ(-59, p->getFilter().getCurrentNoiseLevelIndBoV());
}

// Each pull returns a pointer into the manager's shared buffer for the current level. The second
// pull reads the -86 buffer at offset 160, not 0, so the sample index keeps running across the
// level change.
TEST_F(CngSessionTest, ALevelChangeContinuesTheNoiseAtTheSameIndex) {
    std::unique_ptr<CngSession> p = session(-30);
    const double* pFirst = p->pullAudio(160);  // -93 dBoV, samples 0..159
    const double* pSecond = p->pullAudio(160); // -86 dBoV, samples 160..319
    EXPECT_EQ(s_pManager->getCngBuffer(-93)->getSamples().data(), pFirst);
    EXPECT_EQ(s_pManager->getCngBuffer(-86)->getSamples().data() + 160, pSecond);
}

// After 60 pulls every level tried here has settled. The next 99 pulls give 15840 samples for
// numpy to measure.
TEST_F(CngSessionTest, SettledOutputHasTheConfiguredLevel) {
    Telvaro::Test::TempDir dir;
    for (int iLevel : {-10, -20, -40, -55}) {
        std::unique_ptr<CngSession> p = session(iLevel);
        for (int i = 0; i < 60; ++i) p->pullAudio(160);
        ASSERT_EQ(iLevel, p->getFilter().getCurrentNoiseLevelIndBoV());
        std::ofstream out(dir.str() + "/out.raw", std::ios::binary);
        for (int i = 0; i < 99; ++i) {
            const double* pSamples = p->pullAudio(160);
            for (int k = 0; k < 160; ++k) {
                // The samples are written in host byte order and read back by numpy as '<i2', so
                // the check assumes a little-endian host.
                const std::int16_t s = static_cast<std::int16_t>(pSamples[k]);
                out.write(reinterpret_cast<const char*>(&s), 2);
            }
        }
        out.close();
        // The script exits 0 only when its decibel measure of the mean power is within 0.5 of
        // iLevel.
        const std::string strCmd =
            "/usr/bin/python3 -c \"import numpy as np,sys; x=np.fromfile(sys.argv[1],dtype='<i2').astype(float); "
            "sys.exit(0 if abs(10*np.log10(np.mean(x*x)/32667.0**2) - (" +
            std::to_string(iLevel) + ")) <= 0.5 else 1)\" " + dir.str() + "/out.raw";
        // A failed check, a missing interpreter and a missing numpy all give a non-zero result
        // here.
        EXPECT_EQ(0, std::system(strCmd.c_str())) << iLevel;
    }
}

// Two sessions made the same way start in the same state. One is pulled as linear samples, which
// audioop encodes, and the other encodes its own output, so 120 pulls give 19200 bytes to compare.
TEST_F(CngSessionTest, G711BytesMatchAudioopForTheSameSamples) {
    Telvaro::Test::TempDir dir;
    struct Law {
        Format::Type type;
        const char* szPython;
    };
    for (const Law& law : {Law{Format::ePCMU, "lin2ulaw"}, Law{Format::ePCMA, "lin2alaw"}}) {
        Format format;
        ASSERT_TRUE(format.initFrom(law.type));
        // Two sessions in the same state give the same noise: one linear, one encoded.
        std::unique_ptr<CngSession> pLinear = session(0);
        std::unique_ptr<CngSession> pBytes = session(0);
        std::ofstream linear(dir.str() + "/lin.raw", std::ios::binary);
        std::string strBytes;
        for (int i = 0; i < 120; ++i) {  // through the climb to 0 dBoV and its clipping
            const double* pSamples = pLinear->pullAudio(160);
            ASSERT_NE(nullptr, pSamples);
            for (int k = 0; k < 160; ++k) {
                const std::int16_t s = static_cast<std::int16_t>(pSamples[k]);
                linear.write(reinterpret_cast<const char*>(&s), 2);
            }
            unsigned char bytes[160];
            ASSERT_TRUE(pBytes->pullAudio(bytes, 160, format));
            strBytes.append(reinterpret_cast<const char*>(bytes), 160);
        }
        linear.close();
        // The -W ignore option keeps Python warnings off stderr. The first argument is the int16
        // file and the second is where the encoded bytes go.
        const std::string strCmd = "/usr/bin/python3 -W ignore -c \"import audioop,sys; "
                                   "open(sys.argv[2],'wb').write(audioop." +
                                   std::string(law.szPython) + "(open(sys.argv[1],'rb').read(),2))\" " + dir.str() +
                                   "/lin.raw " + dir.str() + "/ref.bin";
        ASSERT_EQ(0, std::system(strCmd.c_str()));
        std::ifstream in(dir.str() + "/ref.bin", std::ios::binary);
        const std::string strRef((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Sizes are compared first, so a short reference file fails before the content check.
        // EXPECT_TRUE on == reports only the law's name, not two 19200-byte strings.
        ASSERT_EQ(strRef.size(), strBytes.size());
        EXPECT_TRUE(strRef == strBytes) << law.szPython;
    }
}

TEST_F(CngSessionTest, UnknownFormatAndBadLevelsAreRefused) {
    std::unique_ptr<CngSession> p = session(-20);
    Format none;
    unsigned char bytes[4] = {1, 2, 3, 4};
    // A Format that was never initialised is refused, and the caller's bytes are left untouched.
    EXPECT_FALSE(p->pullAudio(bytes, 4, none));
    EXPECT_EQ(std::vector<unsigned char>({1, 2, 3, 4}), std::vector<unsigned char>(bytes, bytes + 4));
    // The capture counts only logs made from here on.
    Telvaro::Test::LogCapture capture;
    EXPECT_EQ(nullptr, s_pManager->newCngSession(CngConfig(1)));
    EXPECT_FALSE(p->configure(CngConfig(3)));
    EXPECT_EQ(-20, p->getFilter().getTargetNoiseLevelIndBoV());
    // The positive level is refused twice: once when the session is made and once by configure.
    // Each refusal logs this message a single time, and the session keeps its target of -20.
    EXPECT_EQ(2u, capture.count("voxmantle.media.cng.alphaFilter", "in_iNewNoiseLevelIndBoV <= 0", ERROR_LOG_LEVEL));
    // A chunk longer than the buffers: no samples, nothing written.
    std::vector<unsigned char> vBig(16001, 7);
    Format pcmu;
    pcmu.initFrom(Format::ePCMU);
    EXPECT_FALSE(p->pullAudio(vBig.data(), vBig.size(), pcmu));
    EXPECT_EQ(7, vBig[0]);
    // The oversized request is logged under the session's logger with the pLinearAudio check, and
    // nothing is written.
    EXPECT_TRUE(capture.contains("voxmantle.media.cng.session", "pLinearAudio", ERROR_LOG_LEVEL));
}

// A manager that was never configured still hands out a session. Its filter logs the missing
// buffer when the session is made, and both pullAudio forms then fail.
TEST(CngSessionUnconfigured, SessionOfAnUnconfiguredManagerGivesNothing) {
    CngSessionManager manager;
    Telvaro::Test::LogCapture capture;
    std::unique_ptr<CngSession> p(manager.newCngSession(CngConfig(-20)));
    ASSERT_TRUE(p);
    EXPECT_TRUE(capture.contains("voxmantle.media.cng.alphaFilter", "!pCngBuffer.isNull()", ERROR_LOG_LEVEL));
    EXPECT_EQ(nullptr, p->pullAudio(160));
    Format pcma;
    pcma.initFrom(Format::ePCMA);
    unsigned char bytes[160];
    EXPECT_FALSE(p->pullAudio(bytes, 160, pcma));
}

} // namespace
