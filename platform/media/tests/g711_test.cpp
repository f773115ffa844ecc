// The G.711 conversions against Python's audioop (an independent encoder and
// decoder): every code decoded, every 16-bit value encoded.
#include <media/Format.h>

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes, for both laws, the 16-bit decoding of the 256 codes and the codes
// of every 16-bit value from -32768 to 32767.
const char* const s_szReference = R"PY(
import sys, struct, audioop
d = sys.argv[1]
codes = bytes(range(256))
open(d + "/ulaw2lin", "wb").write(audioop.ulaw2lin(codes, 2))
open(d + "/alaw2lin", "wb").write(audioop.alaw2lin(codes, 2))
sweep = struct.pack("<65536h", *range(-32768, 32768))
open(d + "/lin2ulaw", "wb").write(audioop.lin2ulaw(sweep, 2))
open(d + "/lin2alaw", "wb").write(audioop.lin2alaw(sweep, 2))
)PY";

// Reads the whole file as raw bytes. A missing file gives an empty string, which the size
// assertions in the tests then report.
std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class G711Test : public ::testing::Test {
protected:
    // Runs the Python reference script into the temporary directory before each test. A non-zero
    // exit, for example no python3 or no audioop module, fails set-up, and the test body is
    // skipped.
    void SetUp() override {
        m_dir.write("ref.py", s_szReference);
        // -W ignore silences Python warnings, and the script takes the output directory as its
        // only argument.
        const std::string strCmd = "/usr/bin/python3 -W ignore " + m_dir.str() + "/ref.py " + m_dir.str();
        ASSERT_EQ(0, std::system(strCmd.c_str())) << "python3 with audioop is the reference";
    }
    // Rebuilds signed 16-bit samples from little-endian byte pairs: bytes 0x00 0x80 give 0x8000,
    // which is -32768. An odd trailing byte is dropped by the halving.
    std::vector<std::int16_t> samples(const char* in_szName) {
        const std::string strData = readFile(m_dir.str() + "/" + in_szName);
        std::vector<std::int16_t> v(strData.size() / 2);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::int16_t>(static_cast<unsigned char>(strData[2 * i]) |
                                             (static_cast<unsigned char>(strData[2 * i + 1]) << 8));
        return v;
    }
    Telvaro::Test::TempDir m_dir;
};

// Codes 0 to 255 are fed in order, so out[i] must equal the reference decoding of code i. The
// double result is compared exactly with the 16-bit integer.
TEST_F(G711Test, EveryCodeDecodesAsAudioopDoes) {
    struct Law {
        const char* szRef;
        void (*convert)(const unsigned char*, double*, unsigned long);
    };
    unsigned char codes[256];
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<unsigned char>(i);
    for (const Law& law : {Law{"ulaw2lin", &Media::Format::convert_ulaw2Linear},
                           Law{"alaw2lin", &Media::Format::convert_alaw2Linear}}) {
        const std::vector<std::int16_t> vExpected = samples(law.szRef);
        ASSERT_EQ(256u, vExpected.size());
        double out[256];
        law.convert(codes, out, 256);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(vExpected[i], out[i]) << law.szRef << " code " << i;
    }
}

// Index i of the sweep holds the sample i - 32768, so output byte i lines up with reference byte i
// from the script's identical range.
TEST_F(G711Test, EverySixteenBitValueEncodesAsAudioopDoes) {
    struct Law {
        const char* szRef;
        bool (*convert)(const double*, unsigned char*, unsigned long);
    };
    std::vector<double> vSweep(65536);
    for (int i = 0; i < 65536; ++i) vSweep[i] = i - 32768;
    for (const Law& law : {Law{"lin2ulaw", &Media::Format::convert_linear2ulaw},
                           Law{"lin2alaw", &Media::Format::convert_linear2alaw}}) {
        const std::string strExpected = readFile(m_dir.str() + "/" + law.szRef);
        ASSERT_EQ(65536u, strExpected.size());
        std::vector<unsigned char> vOut(65536);
        EXPECT_TRUE(law.convert(vSweep.data(), vOut.data(), vOut.size()));
        int iMismatches = 0;
        // Stops after ten mismatches, so a wholly wrong law reports a few samples instead of up to
        // 65536 failures.
        for (int i = 0; i < 65536 && iMismatches < 10; ++i) {
            if (vOut[i] != static_cast<unsigned char>(strExpected[i])) {
                ++iMismatches;
                ADD_FAILURE() << law.szRef << " of " << (i - 32768) << ": " << int(vOut[i]) << " expected "
                              << int(static_cast<unsigned char>(strExpected[i]));
            }
        }
    }
}

// Each input must encode to the same code as its partner value. Values past the 16-bit range clamp
// to the ends. Fractions round to nearest, so 100.4 goes to 100 and -100.6 to -101. NaN encodes
// like 0, and infinity like 32767.
TEST(G711, OutOfRangeAndFractionalSamplesAreRoundedAndClamped) {
    struct Case {
        double dIn;
        double dSameAs;
    };
    for (const Case& c : {Case{40000.0, 32767.0}, Case{-1e9, -32768.0}, Case{100.4, 100.0}, Case{-100.6, -101.0},
                          Case{std::nan(""), 0.0}, Case{HUGE_VAL, 32767.0}}) {
        EXPECT_EQ(Media::Format::linear2ulaw(c.dSameAs), Media::Format::linear2ulaw(c.dIn)) << c.dIn;
        EXPECT_EQ(Media::Format::linear2alaw(c.dSameAs), Media::Format::linear2alaw(c.dIn)) << c.dIn;
    }
}

TEST(G711, SilenceIsTheCodeOfZeroAndNeedsALaw) {
    Media::Format pcmu;
    Media::Format pcma;
    Media::Format none;
    ASSERT_TRUE(pcmu.initFrom(Media::Format::ePCMU));
    ASSERT_TRUE(pcma.initFrom(Media::Format::ePCMA));
    unsigned char buffer[4] = {1, 2, 3, 4};
    // Filling three bytes writes the mu-law silence code 0xFF and leaves the fourth byte at 4. The
    // comparison with linear2ulaw(0) ties the fill to the encoder.
    EXPECT_TRUE(pcmu.fillAudioBufferWithSilence(buffer, 3));
    EXPECT_EQ(std::vector<unsigned char>({0xFF, 0xFF, 0xFF, 4}), std::vector<unsigned char>(buffer, buffer + 4));
    EXPECT_EQ(Media::Format::linear2ulaw(0), buffer[0]);
    EXPECT_TRUE(pcma.fillAudioBufferWithSilence(buffer, 4));
    EXPECT_EQ(std::vector<unsigned char>(4, 0xD5), std::vector<unsigned char>(buffer, buffer + 4));
    EXPECT_EQ(Media::Format::linear2alaw(0), buffer[0]);
    // A Format with no type refuses and writes nothing, so the A-law silence bytes from the
    // previous fill stay in the buffer.
    EXPECT_FALSE(none.fillAudioBufferWithSilence(buffer, 4));
    EXPECT_EQ(0xD5, buffer[0]);
}

} // namespace
