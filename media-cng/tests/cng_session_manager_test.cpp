// The comfort noise buffers and their manager: the table of levels, the
// levels measured by sox and numpy, clipping, the chunk iterator and the
// configuration errors.
#include <telvaro/media/CngSession.h>
#include <telvaro/TrieConfiguration.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// Tests the noise buffers and their manager with a 2000 ms buffer length. The tests cover the
// level table, clipping, the sign agreement between levels, the levels measured by sox and numpy,
// the chunk iterator's restarts and buffer switch, the handling of out-of-range levels and
// indexes, and failed and repeated configuration. The helpers write buffers as raw 16-bit files
// and run sox and python3 through a shell to read back their RMS level. This key must match the
// key string the manager reads.
const char* const s_szKey = "voxmantle.media.CngSessionManager.internalBufferSizeMs";

// Gathers the whole standard output of a shell command. It returns an empty string when popen
// fails.
std::string runCapture(const std::string& in_strCmd) {
    std::string strOut;
    FILE* p = popen(in_strCmd.c_str(), "r");
    if (!p) return strOut;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) strOut.append(buffer, n);
    pclose(p);
    return strOut;
}

// Writes the samples as 16-bit little-endian raw audio.
void writeRaw(const std::string& in_strPath, const double* in_p, std::size_t in_n) {
    std::ofstream out(in_strPath, std::ios::binary);
    for (std::size_t i = 0; i < in_n; ++i) {
        // Buffer samples are whole and within ±32667, so the cast to 16 bits loses nothing.
        const std::int16_t s = static_cast<std::int16_t>(in_p[i]);
        out.write(reinterpret_cast<const char*>(&s), 2);
    }
}

// RMS level in dBoV of a raw file, by sox and by numpy.
double soxLevel(const std::string& in_strRaw) {
    // Reads the file as 8 kHz mono signed 16-bit. If no "RMS lev dB" line can be parsed, the
    // result is NaN.
    const std::string strOut =
        runCapture("sox -t raw -r 8000 -e signed -b 16 -c 1 " + in_strRaw + " -n stats 2>&1 | grep 'RMS lev dB'");
    double dFullScale = NAN;
    if (std::sscanf(strOut.c_str(), "RMS lev dB %lf", &dFullScale) != 1) return NAN;
    // sox measures against 32768, the system against 32667.
    return dFullScale + 20.0 * std::log10(32768.0 / 32667.0);
}

double numpyLevel(const std::string& in_strRaw) {
    // Mean square divided by 32667 squared gives the level in dBoV directly. Empty output gives
    // NaN.
    const std::string strOut = runCapture(
        "/usr/bin/python3 -c \"import numpy as np,sys; x=np.fromfile(sys.argv[1],dtype='<i2').astype(float); "
        "print(10*np.log10(np.mean(x*x)/32667.0**2))\" " +
        in_strRaw);
    return strOut.empty() ? NAN : std::stod(strOut);
}

class CngManagerTest : public ::testing::Test {
protected:
    // 2000 ms gives 16000 samples per buffer.
    CngManagerTest() { m_config.setIntParameter(s_szKey, 2000); }
    TrieConfiguration m_config;
};

TEST_F(CngManagerTest, DefaultLengthGivesOneBufferPerLevelAllOfOneNoise) {
    CngSessionManager manager;
    ASSERT_TRUE(manager.configure(m_config));
    // All 128 levels from -127 to 0 exist and report their own level.
    for (int iLevel = -127; iLevel <= 0; ++iLevel) {
        const LimitedObjPtr<const CngBuffer> p = manager.getCngBuffer(iLevel);
        ASSERT_FALSE(p.isNull()) << iLevel;
        EXPECT_EQ(iLevel, p->getNoiseLevelIndBoV());
        ASSERT_EQ(16000u, p->getSamples().size());
    }
    // 0 dBoV: one standard deviation is the clip point, so many samples sit on it.
    const Math::DoubleVector& loud = manager.getCngBuffer(0)->getSamples();
    std::size_t uiClipped = 0;
    for (double v : loud) {
        ASSERT_LE(std::fabs(v), 32667.0);
        ASSERT_EQ(std::trunc(v), v);
        if (std::fabs(v) == 32667.0) ++uiClipped;
    }
    // When the Gaussian standard deviation equals the clip point, about 32% of samples exceed it,
    // so more than a fifth being clipped is expected.
    EXPECT_GT(uiClipped, 16000u / 5);
    // At -127 dBoV the scale is about 0.015, so even 5-sigma values truncate to 0.
    for (double v : manager.getCngBuffer(-127)->getSamples()) ASSERT_EQ(0.0, v);
    // The same noise at every level: signs agree wherever both are non-zero.
    const Math::DoubleVector& quiet = manager.getCngBuffer(-40)->getSamples();
    for (std::size_t i = 0; i < quiet.size(); ++i)
        if (quiet[i] != 0.0) {
            // Both buffers are the shared sequence times a positive factor, so the signs can only
            // differ where truncation produced zero.
            ASSERT_EQ(quiet[i] > 0, loud[i] > 0) << i;
        }
}

TEST_F(CngManagerTest, BufferLevelsMeasuredBySoxAndNumpy) {
    CngSessionManager manager;
    ASSERT_TRUE(manager.configure(m_config));
    Telvaro::Test::TempDir dir;
    struct Case {
        int iLevel;
        double dLow;   // measured level range in dBoV
        double dHigh;
    };
    // From -60 to -10 dBoV the buffers hold the configured level; the clipping at
    // +-32667 near 0 dBoV and the truncation of quiet samples toward zero take level away.
    const Case cases[] = {{-3, -5.0, -3.0},    {-10, -10.5, -9.5}, {-20, -20.5, -19.5}, {-30, -30.5, -29.5},
                          {-45, -45.5, -44.5}, {-60, -60.5, -59.5}, {0, -3.0, -0.5},     {-80, -90.0, -80.0},
                          {-100, -200.0, -100.0}};
    for (const Case& c : cases) {
        const Math::DoubleVector& v = manager.getCngBuffer(c.iLevel)->getSamples();
        const std::string strRaw = dir.str() + "/level" + std::to_string(-c.iLevel) + ".raw";
        writeRaw(strRaw, v.data(), v.size());
        const double dNumpy = numpyLevel(strRaw);
        EXPECT_GE(dNumpy, c.dLow) << c.iLevel;
        EXPECT_LE(dNumpy, c.dHigh) << c.iLevel;
        // The sox cross-check runs only above -100 dBoV, where numpy's range is allowed to go down
        // to -200.
        if (c.iLevel > -100) {
            const double dSox = soxLevel(strRaw);
            EXPECT_NEAR(dNumpy, dSox, 0.05) << c.iLevel;
        }
    }
}

TEST_F(CngManagerTest, IteratorServesChunksAndRestartsBeforeTheEnd) {
    CngSessionManager manager;
    ASSERT_TRUE(manager.configure(m_config));
    const LimitedObjPtr<const CngBuffer> pBuffer = manager.getCngBuffer(-20);
    const double* pBase = pBuffer->getSamples().data();
    CngBuffer::const_iterator it = pBuffer->begin();
    // Chunks start at 0, 160, up to 15680, which makes 99 chunks served in place.
    for (unsigned long uiStart = 0; uiStart <= 15680; uiStart += 160) ASSERT_EQ(pBase + uiStart, it.pullAudio(160));
    // The chunk at 15840 would end exactly at the end: served from 0.
    EXPECT_EQ(pBase, it.pullAudio(160));
    EXPECT_EQ(pBase + 160, it.pullAudio(160));
    // With the index at 160, a 16000-sample pull does not fit, so it restarts at 0 and sets the
    // index to 16000. The next pull restarts again.
    EXPECT_EQ(pBase, it.pullAudio(16000));
    EXPECT_EQ(pBase, it.pullAudio(16000));
    {
        Telvaro::Test::LogCapture capture;
        // 16001 is more than the buffer holds, so nullptr is returned and the index is left
        // unchanged.
        EXPECT_EQ(nullptr, it.pullAudio(16001));
        EXPECT_TRUE(capture.contains("", "vecNoise.size() >= in_uiAudioSize"));
    }
    // Another level's buffer: reading goes on at the same index.
    it = pBuffer->begin();
    it.pullAudio(480);
    const LimitedObjPtr<const CngBuffer> pOther = manager.getCngBuffer(-50);
    ASSERT_TRUE(it.setBuffer(pOther));
    // After 480 samples on the -20 buffer, the switch keeps index 480 in the -50 buffer.
    EXPECT_EQ(pOther->getSamples().data() + 480, it.pullAudio(160));
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(it.setBuffer(LimitedObjPtr<const CngBuffer>()));
    CngBuffer::const_iterator empty;
    // A default iterator has no buffer, so every pull fails.
    EXPECT_EQ(nullptr, empty.pullAudio(1));
    EXPECT_TRUE(capture.contains("", "!in_pBuffer.isNull()"));
    EXPECT_TRUE(capture.contains("", "!m_pBuffer.isNull()"));
}

TEST_F(CngManagerTest, LevelsAndIndexesOutsideTheTable) {
    CngSessionManager manager;
    Telvaro::Test::LogCapture capture;
    // Before configure the table is empty, so index 0 is invalid and lookups return null.
    EXPECT_FALSE(manager.isValidIndex(0));  // nothing before configuration
    EXPECT_TRUE(manager.getCngBuffer(-20).isNull());
    ASSERT_TRUE(manager.configure(m_config));
    struct Case {
        int iLevel;
        std::uint64_t uiIndex;
        bool bValid;
    };
    for (const Case& c : {Case{-127, 0, true}, Case{0, 127, true}, Case{-1, 126, true}, Case{5, 0, false},
                          Case{1, 0, false}, Case{-128, 0, false}}) {
        capture.clear();
        EXPECT_EQ(c.bValid, manager.isValiddBoVValue(c.iLevel));
        EXPECT_EQ(c.uiIndex, manager.convertdBoVtoIndex(c.iLevel)) << c.iLevel;
        EXPECT_EQ(c.bValid ? 0u : 1u,
                  capture.countExact("voxmantle.media.cng.sessionManager", "invalid dBoV value=" + std::to_string(c.iLevel),
                                     ERROR_LOG_LEVEL))
            << c.iLevel;
    }
    // Level 5 maps to index 0, so it returns the -127 buffer.
    EXPECT_EQ(manager.getCngBuffer(-127).get(), manager.getCngBuffer(5).get());
    EXPECT_EQ(0, manager.getCngBuffer(0)->getNoiseLevelIndBoV());
    EXPECT_EQ(0, manager.convertIndexTodBoV(127));
    EXPECT_EQ(-127, manager.convertIndexTodBoV(0));
    capture.clear();
    // Index 128 is past the 128-entry table, so it falls back to -127 with an error log.
    EXPECT_EQ(-127, manager.convertIndexTodBoV(128));
    EXPECT_TRUE(capture.hasExact("voxmantle.media.cng.sessionManager", "invalid CngBufer index=128", ERROR_LOG_LEVEL));
}

TEST_F(CngManagerTest, ConfigurationErrorsAndASecondConfiguration) {
    struct Case {
        const char* szWhat;
        int iMs;  // -1: key absent
        const char* szError;
    };
    const Case cases[] = {
        {"key absent", -1, s_szKey},
        {"zero length", 0, "failed to generate common white noise random sequence"},
        {"negative length", -5, "failed to generate common white noise random sequence"},
        {"above the cap", CngSessionManager::s_iMAX_INTERNAL_BUFFER_SIZE_MS + 1, "is above the limit"},
    };
    for (const Case& c : cases) {
        TrieConfiguration config;
        if (c.iMs != -1) config.setIntParameter(s_szKey, c.iMs);
        CngSessionManager manager;
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(manager.configure(config)) << c.szWhat;
        EXPECT_TRUE(capture.contains("voxmantle.media.cng.sessionManager", c.szError, ERROR_LOG_LEVEL)) << c.szWhat;
        // A failed configure leaves the table empty.
        EXPECT_TRUE(manager.getCngBuffer(0).isNull());
        // Still unconfigured: a good value now works.
        config.setIntParameter(s_szKey, 100);
        EXPECT_TRUE(manager.configure(config)) << c.szWhat;
        // 100 ms gives 800 samples.
        EXPECT_EQ(800u, manager.getCngBuffer(0)->getSamples().size());
        // Configured for good: another value changes nothing.
        config.setIntParameter(s_szKey, 50);
        capture.clear();
        // The second configure reports success but keeps the 800-sample table.
        EXPECT_TRUE(manager.configure(config));
        EXPECT_EQ(800u, manager.getCngBuffer(0)->getSamples().size());
        EXPECT_TRUE(capture.hasExact("voxmantle.media.cng.sessionManager",
                                     "CngSessionManager::configure : CngSessionManager is already configured -> "
                                     "using existing configuration",
                                     DEBUG_LOG_LEVEL));
    }
}

} // namespace
