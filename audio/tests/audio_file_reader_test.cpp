// Audio file readers over libsndfile, on fixtures that sox makes in the test:
// 8-bit and 16-bit PCM, µ-law and A-law, 64-bit float, mono and stereo.  Samples are
// checked against the file's bytes decoded here, and windows against windows
// cut from those samples.
#include <telvaro/audio/AudioFileReader.h>

#include <iff/IFFParser.h>

#include "AudioTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {
namespace {

using namespace AudioTest;
using Math::DoubleVector;
using Telvaro::Test::LogCapture;

// Logger name the reader writes to; the LogCapture lookups below filter on it, so a message logged
// under any other name would not be matched.
const char* const kLogger = "voxmantle.audio.AudioFileReader";

// Sample encodings the local decoder understands; FLOAT_64 is used only in the large-file test,
// because formats() lists four entries without it.
enum Encoding { PCM_U8, PCM_16, ULAW, ALAW, FLOAT_64 };

struct Format {
    // Label shown by SCOPED_TRACE so a failure names the format.
    const char* szName;
    Encoding encoding;
    // Inserted into the sox command after the rate and channel options and before the output path.
    std::vector<std::string> soxArgs;
    // The value getClippingValue must return for this format, compared with EXPECT_DOUBLE_EQ.
    double dClipping;
    // The exact text getFileInfo must write for a file of this format.
    const char* szInfo;
};

// Built once, on the first call, as a function-local static, so every test that loops over formats
// sees the same four entries in the same order.
const std::vector<Format>& formats() {
    static const std::vector<Format> s = {
        {"8-bit PCM", PCM_U8, {"-b", "8", "-e", "unsigned-integer"}, 0.999969, "WAV (Microsoft) (.wav) Unsigned 8 bit PCM"},
        {"16-bit PCM", PCM_16, {"-b", "16", "-e", "signed-integer"}, 0.999969, "WAV (Microsoft) (.wav) Signed 16 bit PCM"},
        {"u-law", ULAW, {"-e", "u-law"}, 0.980347, "WAV (Microsoft) (.wav) U-Law"},
        {"A-law", ALAW, {"-e", "a-law"}, 0.984375, "WAV (Microsoft) (.wav) A-Law"},
    };
    return s;
}

// G.711 expansion to 16 bits, as published.
int ulawToLinear(std::uint8_t in_b) {
    // u-law stores its bits inverted; after the inversion, bit 7 is the sign, bits 4-6 are the
    // segment and bits 0-3 are the mantissa.
    const int u = ~in_b & 0xff;
    // The mantissa is scaled by 8, the bias 0x84 is added, and the sum is shifted by the segment;
    // the bias is taken off again on return. Example: byte 0xFF gives u = 0, t = 0x84 and result
    // 0.
    const int t = (((u & 0x0f) << 3) + 0x84) << ((u >> 4) & 7);
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}
int alawToLinear(std::uint8_t in_b) {
    // A-law toggles alternate bits, and the XOR with 0x55 undoes that before the fields are read.
    const int a = in_b ^ 0x55;
    int t = (a & 0x0f) << 4;
    const int seg = (a & 0x70) >> 4;
    // Segment 0 is linear with a half-step offset; higher segments add the implied leading bit and
    // shift. Example: byte 0xD5 gives a = 0x80, seg 0 and t = 8, and because bit 7 is set the
    // result is +8.
    if (seg == 0) t += 8;
    else t = (t + 0x108) << (seg - 1);
    // Here a set bit 7 means positive, the opposite of the u-law sign above.
    return (a & 0x80) ? t : -t;
}

// The samples of a mono WAV file, from its data chunk, normalised as
// libsndfile does by default.
std::vector<double> decode(const std::string& in_strPath, Encoding in_encoding) {
    const Bytes file = readFile(in_strPath);
    IFF::IFFParser parser;
    // On a parse or lookup failure an empty vector comes back, so the callers' size assertions
    // fail instead of comparing samples against nothing.
    if (!parser.parse(file.data(), file.size())) return {};
    IFF::ChunkPos pos;
    if (!parser.find(IFF::ID_DATA, pos)) return {};
    // Only the data chunk is read and the format chunk is never consulted, so the caller must pass
    // the encoding the file was made with, and the file must be mono.
    const Bytes& d = pos.chunk().getData();
    std::vector<double> v;
    if (in_encoding == FLOAT_64) {
        // Each 8 bytes are copied into a double in host byte order; a trailing group of fewer than
        // 8 bytes is ignored.
        for (std::size_t i = 0; i + 8 <= d.size(); i += 8) {
            double x;
            std::memcpy(&x, &d[i], sizeof x);
            v.push_back(x);
        }
        return v;
    }
    if (in_encoding == PCM_16) {
        // Little-endian pairs are assembled and cast to int16 before scaling. Bytes 0x00 0x80 give
        // -32768, which is -1.0, and bytes 0xFF 0x7F give 32767/32768. An odd trailing byte is
        // ignored.
        for (std::size_t i = 0; i + 1 < d.size(); i += 2) v.push_back(static_cast<std::int16_t>(d[i] | d[i + 1] << 8) / 32768.0);
        return v;
    }
    for (std::uint8_t b : d) {
        switch (in_encoding) {
        // Unsigned 8-bit samples are offset by 128: byte 0 gives -1.0, 128 gives 0 and 255 gives
        // 127/128.
        case PCM_U8: v.push_back((b - 128) / 128.0); break;
        case ULAW: v.push_back(ulawToLinear(b) / 32768.0); break;
        // Reached only for ALAW, because FLOAT_64 and PCM_16 returned earlier.
        default: v.push_back(alawToLinear(b) / 32768.0); break;
        }
    }
    return v;
}

// Each test gets its own temporary directory through m_dir; within one test, reusing a name
// overwrites the earlier file.
class AudioFileReaderTest : public ::testing::Test {
protected:
    // A sox-made file of in_uiFrames frames of a sine.
    std::string make(const std::string& in_strName, const std::vector<std::string>& in_format, unsigned in_uiFrames,
                     unsigned in_uiChannels = 1, unsigned in_uiRate = 8000) {
        const std::string strPath = m_dir.str() + "/" + in_strName;
        // -R asks sox for repeatable output, and -n gives a null input, so the synth effect
        // generates the signal. Rate and channels are set before the format arguments.
        std::vector<std::string> args = {"sox", "-R", "-r", std::to_string(in_uiRate), "-c", std::to_string(in_uiChannels), "-n"};
        args.insert(args.end(), in_format.begin(), in_format.end());
        // The "s" suffix makes the length a count of samples, so the file holds exactly
        // in_uiFrames frames of a 300 Hz sine at volume 0.9.
        args.insert(args.end(), {strPath, "synth", std::to_string(in_uiFrames) + "s", "sine", "300", "vol", "0.9"});
        // EXPECT rather than ASSERT, so the path is still returned; a file that sox did not make
        // then fails the caller's later open or size assertions.
        EXPECT_EQ(0, runTool(args)) << "sox is needed by this test (package sox)";
        return strPath;
    }
    std::string make16(const std::string& in_strName, unsigned in_uiFrames) {
        // Mono 16-bit signed samples at the default 8000 Hz.
        return make(in_strName, {"-b", "16", "-e", "signed-integer"}, in_uiFrames);
    }

    Telvaro::Test::TempDir m_dir;
};

TEST_F(AudioFileReaderTest, ReadsEveryEncodingAsNormalisedSamples) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.szName);
        const std::string strPath = make("f.wav", f.soxArgs, 3000);
        const std::vector<double> expected = decode(strPath, f.encoding);
        ASSERT_EQ(3000u, expected.size());
        AudioFileReader reader;
        // The chunk size is set before opening. getAllLinearFrames still reads every frame, and
        // the setting is checked as unchanged afterwards.
        ASSERT_TRUE(reader.setNbOfFramesToRead(100));
        ASSERT_TRUE(reader.setSourceAudioFile(strPath.c_str()));
        EXPECT_EQ(8000u, reader.getSampleRate());
        EXPECT_DOUBLE_EQ(f.dClipping, reader.getClippingValue());
        std::ostringstream info;
        reader.getFileInfo(info);
        EXPECT_EQ(f.szInfo, info.str());

        // Pre-filled with one value, to show that reading appends instead of replacing what the
        // vector held.
        DoubleVector all{42.0};
        ASSERT_TRUE(reader.getAllLinearFrames(all));
        ASSERT_EQ(3001u, all.size());  // appended after what was there
        EXPECT_EQ(42.0, all[0]);
        // Index offset by one because of the leading 42.0.
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_DOUBLE_EQ(expected[i], all[i + 1]) << i;
        EXPECT_EQ(100u, reader.getNbOfFramesToRead());
        // Reading all 3000 frames at 8000 Hz leaves the time at 0.375 s.
        EXPECT_DOUBLE_EQ(3000 / 8000.0, reader.getCurrentAudioTime());
    }
    // A reader that never opened a file writes no file info.
    AudioFileReader closed;
    std::ostringstream info;
    closed.getFileInfo(info);
    EXPECT_TRUE(info.str().empty());
}

TEST_F(AudioFileReaderTest, RefusesStereoMissingAndNonAudioFiles) {
    const std::string stereo = make("stereo.wav", {"-b", "16", "-e", "signed-integer"}, 800, 2);
    const std::string text = m_dir.str() + "/text.wav";
    writeFile(text, toBytes("no audio in here"));
    const std::string missing = m_dir.str() + "/missing.wav";
    // Only a prefix of the missing-file and text-file errors is matched, through contains; the
    // rest of those messages is not checked.
    const struct {
        std::string strPath;
        std::string strError;
    } cases[] = {
        {stereo, "Audio file is not mono (more than 1 channel)"},
        {missing, "failed to open " + missing + ", "},
        {text, "failed to open " + text + ", "},
    };
    const std::string good = make16("good.wav", 800);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strPath);
        AudioFileReader reader;
        // Each case first opens a good file, so a failed setSourceAudioFile must also drop the
        // file that was open: no name, no reads and no seeks afterwards.
        ASSERT_TRUE(reader.setSourceAudioFile(good.c_str()));
        LogCapture capture;
        EXPECT_FALSE(reader.setSourceAudioFile(c.strPath.c_str()));
        // On failure, dump() prints every captured message.
        EXPECT_TRUE(capture.contains(kLogger, c.strError, ERROR_LOG_LEVEL)) << capture.dump();
        EXPECT_FALSE(reader.isOpen());
        EXPECT_TRUE(reader.getFileName().empty());
        DoubleVector out;
        EXPECT_FALSE(reader.getNextLinearFrames(out));
        EXPECT_FALSE(reader.gotoStart());
        EXPECT_FALSE(reader.gotoAudioTime(0.1));
    }
}

TEST_F(AudioFileReaderTest, ChunksEndWithAnEmptyOneWhenTheFileIsAMultiple) {
    // 2048 frames are exactly two chunks of the default 1024 frames, since no chunk size is set
    // here.
    const std::string f = make16("2048.wav", 2048);
    AudioFileReader reader;
    ASSERT_TRUE(reader.setSourceAudioFile(f.c_str()));
    DoubleVector out;
    ASSERT_TRUE(reader.getNextLinearFrames(out));
    EXPECT_EQ(1024u, out.size());
    ASSERT_TRUE(reader.getNextLinearFrames(out));
    EXPECT_EQ(1024u, out.size());
    // After two full chunks the reader does not yet report the end.
    EXPECT_FALSE(reader.atEnd());
    LogCapture capture;
    // The third read succeeds with an empty result and sets atEnd, and only the fourth returns
    // false; a caller looping on the return value therefore sees one empty chunk.
    ASSERT_TRUE(reader.getNextLinearFrames(out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(2048u, reader.getPosition());
    EXPECT_FALSE(reader.getNextLinearFrames(out));
    EXPECT_TRUE(capture.hasExact(kLogger, "Last chunk of audio read, end of file reached", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(kLogger, "End of file reached", DEBUG_LOG_LEVEL));

    // Rewinding starts again.
    ASSERT_TRUE(reader.gotoStart());
    EXPECT_FALSE(reader.atEnd());
    // gotoStart clears the end flag and resets the time to zero.
    EXPECT_EQ(0.0, reader.getCurrentAudioTime());
    ASSERT_TRUE(reader.getNextLinearFrames(out));
    EXPECT_EQ(1024u, out.size());
}

TEST_F(AudioFileReaderTest, SeeksToTheNearestFrame) {
    const std::string f = make16("seek.wav", 8000);
    const std::vector<double> expected = decode(f, PCM_16);
    AudioFileReader reader;
    ASSERT_TRUE(reader.setNbOfFramesToRead(10));
    ASSERT_TRUE(reader.setSourceAudioFile(f.c_str()));
    const struct {
        double dSeconds;
        std::uint64_t uiFrame;
    } cases[] = {{0.5, 4000}, {0.00006, 0}, {0.0000626, 1}, {0.99, 7920}};
    DoubleVector out;
    // The cases run in order on one reader, so each seek starts from wherever the previous read
    // left the position.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dSeconds);
        ASSERT_TRUE(reader.gotoAudioTime(c.dSeconds));
        EXPECT_EQ(c.uiFrame, reader.getPosition());
        EXPECT_DOUBLE_EQ(c.uiFrame / 8000.0, reader.getCurrentAudioTime());
        ASSERT_TRUE(reader.getNextLinearFrames(out));
        ASSERT_EQ(10u, out.size());
        // Exact equality: the first frame read after a seek is bit for bit the decoded sample.
        EXPECT_EQ(expected[c.uiFrame], out[0]);
        EXPECT_DOUBLE_EQ((c.uiFrame + 10) / 8000.0, reader.getCurrentAudioTime());
    }
    // Times without a frame are refused and the position kept.
    const std::uint64_t uiPosition = reader.getPosition();
    EXPECT_FALSE(reader.gotoAudioTime(-1.0));
    EXPECT_FALSE(reader.gotoAudioTime(std::nan("")));
    // 1e300 s lies far past the file's one second.
    EXPECT_FALSE(reader.gotoAudioTime(1e300));
    EXPECT_EQ(uiPosition, reader.getPosition());
    // Raising the frames to read while the file is open takes effect at the
    // next read.
    ASSERT_TRUE(reader.setNbOfFramesToRead(2000));
    // The 2000 set before the seek is replaced by 3000 before any read, so only the last setting
    // counts; 3000 frames from frame 4000 stay within the 8000.
    ASSERT_TRUE(reader.gotoAudioTime(0.5));
    ASSERT_TRUE(reader.setNbOfFramesToRead(3000));
    ASSERT_TRUE(reader.getNextLinearFrames(out));
    EXPECT_EQ(3000u, out.size());
    // Zero is refused, and the previous value is kept.
    EXPECT_FALSE(reader.setNbOfFramesToRead(0));
    EXPECT_EQ(3000u, reader.getNbOfFramesToRead());
}

// Files of several times the reader's 256 KiB buffer: every frame read
// whole and by chunks of any size (a chunk of 800 KB of doubles goes to the
// file in one read), and seeks back and forth across the buffer's edges.
TEST_F(AudioFileReaderTest, ReadsFilesLargerThanItsBuffer) {
    const struct {
        const char* szName;
        Encoding encoding;
        std::vector<std::string> soxArgs;
    } cases[] = {
        {"16-bit PCM", PCM_16, {"-b", "16", "-e", "signed-integer"}},
        {"u-law", ULAW, {"-e", "u-law"}},
        {"64-bit float", FLOAT_64, {"-b", "64", "-e", "floating-point"}},
    };
    // 700001 is a multiple of neither chunk size, so the last chunk of each pass is partial.
    const unsigned uiFrames = 700001;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        // The same name is reused for each case, so each case overwrites the previous file.
        const std::string strPath = make("large.wav", c.soxArgs, uiFrames);
        const std::vector<double> expected = decode(strPath, c.encoding);
        ASSERT_EQ(uiFrames, expected.size());
        for (const unsigned long uiChunk : {1000ul, 100000ul}) {
            AudioFileReader reader;
            ASSERT_TRUE(reader.setNbOfFramesToRead(uiChunk));
            ASSERT_TRUE(reader.setSourceAudioFile(strPath.c_str()));
            std::vector<double> all;
            DoubleVector chunk;
            while (reader.getNextLinearFrames(chunk)) all.insert(all.end(), chunk.begin(), chunk.end());
            ASSERT_EQ(expected.size(), all.size()) << uiChunk;
            // ASSERT_EQ rather than a tolerance: every sample must match what decode gives, bit
            // for bit.
            for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], all[i]) << uiChunk << " " << i;
            // Seeks out of order, near the end, back to the start, to the middle and to the last
            // frame, so each move crosses buffer edges.
            for (const std::uint64_t uiFrame : {600001ull, 3ull, 350000ull, 700000ull}) {
                ASSERT_TRUE(reader.gotoAudioTime(uiFrame / 8000.0));
                ASSERT_TRUE(reader.getNextLinearFrames(chunk));
                // The expected size is clamped to the frames left: from 700000 only 1 frame
                // remains, and from 600001 with chunks of 100000 exactly 100000 remain.
                ASSERT_EQ(std::min<std::uint64_t>(uiChunk, uiFrames - uiFrame), chunk.size()) << uiFrame;
                for (std::size_t i = 0; i < chunk.size(); ++i) ASSERT_EQ(expected[uiFrame + i], chunk[i]) << uiFrame << " " << i;
            }
        }
    }
}

// Windows of the windowed reader equal windows cut from the decoded
// samples: count, overlap, the last partial window dropped, and the time.
TEST_F(AudioFileReaderTest, WindowedReaderMatchesAPlainComputation) {
    typedef LinearAudioWindower::Config Config;
    const struct {
        std::uint64_t uiWindowMs, uiOverlapMs;
        unsigned long uiFactor;
        bool bDC;
    } configs[] = {{16, 0, 1, false}, {16, 8, 1, false}, {20, 5, 3, false}, {32, 16, 8, true}, {25, 0, 2, true}};
    // 3000 frames leave a partial window, 2048 frames are a whole number of 16 ms windows (16 of
    // 128 frames), and 100 frames are shorter than every window, so none is given.
    const unsigned frameCounts[] = {3000, 2048, 100};
    for (const Format& f : formats()) {
        for (unsigned uiFrames : frameCounts) {
            const std::string strPath = make("w.wav", f.soxArgs, uiFrames);
            const std::vector<double> samples = decode(strPath, f.encoding);
            ASSERT_EQ(uiFrames, samples.size());
            for (const auto& c : configs) {
                SCOPED_TRACE(std::string(f.szName) + " " + std::to_string(uiFrames) + " frames, window " +
                             std::to_string(c.uiWindowMs) + "/" + std::to_string(c.uiOverlapMs) + " factor " +
                             std::to_string(c.uiFactor));
                WindowedAudioFileReader reader;
                Config config;
                config.m_uiWindowSizeMs = c.uiWindowMs;
                config.m_uiWindowOverlapMs = c.uiOverlapMs;
                config.m_bSuppressDCOffset = c.bDC;
                ASSERT_TRUE(reader.setChunkReadFactor(c.uiFactor));
                ASSERT_TRUE(reader.configure(config));
                // At 8000 Hz one ms is 8 frames, so a 20 ms window with 5 ms overlap is 160 frames
                // with a step of 120.
                const std::size_t uiLen = c.uiWindowMs * 8;
                const std::size_t uiStep = uiLen - c.uiOverlapMs * 8;
                // Frames to read are the factor times the window length, for example 3 × 160 =
                // 480.
                EXPECT_EQ(c.uiFactor * uiLen, reader.getNbOfFramesToRead());
                ASSERT_TRUE(reader.setSourceAudioFile(strPath.c_str()));
                // Only windows that lie wholly inside the file are counted. Example: 3000 frames
                // with 160/120 give (3000 − 160) / 120 + 1 = 24 windows, the last ending at frame
                // 2920; the partial one after it is dropped.
                const std::size_t uiCount = uiFrames < uiLen ? 0 : (uiFrames - uiLen) / uiStep + 1;
                DoubleVector out;
                double dSumOfMeans = 0;
                for (std::size_t k = 0; k < uiCount; ++k) {
                    ASSERT_TRUE(reader.getNextWindow(out)) << k;
                    ASSERT_EQ(uiLen, out.size());
                    std::vector<double> expected(samples.begin() + k * uiStep, samples.begin() + k * uiStep + uiLen);
                    // With suppression on, each window has the running average of the means of
                    // windows 0..k subtracted. Example: window means 0.2 and then 0.4 mean the
                    // second window has 0.3 subtracted.
                    if (c.bDC) {
                        double dMean = 0;
                        for (double d : expected) dMean += d;
                        dSumOfMeans += dMean / uiLen;
                        for (double& d : expected) d -= dSumOfMeans / (k + 1);
                    }
                    // A tolerance is used because subtracting the mean can round differently from
                    // the reader's own computation.
                    for (std::size_t j = 0; j < uiLen; ++j) ASSERT_NEAR(expected[j], out[j], 1e-12) << k << " " << j;
                    // The time after window k is that window's end: for 20 ms windows with a 15 ms
                    // step, k = 2 gives 50 ms.
                    EXPECT_NEAR((c.uiWindowMs + k * (c.uiWindowMs - c.uiOverlapMs)) / 1000.0,
                                reader.getCurrentAudioTime(), 1e-12);
                }
                // Once the windows run out, getNextWindow returns false, empties out and stays
                // false on later calls.
                EXPECT_FALSE(reader.getNextWindow(out));
                EXPECT_TRUE(out.empty());
                EXPECT_FALSE(reader.getNextWindow(out));
            }
        }
    }
}

TEST_F(AudioFileReaderTest, WindowedReaderDefaultsAndRepositioning) {
    const std::string f = make16("d.wav", 8000);
    const std::vector<double> samples = decode(f, PCM_16);
    WindowedAudioFileReader reader;
    // Before configure, the default chunk of 1024 frames applies.
    EXPECT_EQ(1024u, reader.getNbOfFramesToRead());
    ASSERT_TRUE(reader.configure(LinearAudioWindower::Config()));
    // The default config with factor 1 gives 128 frames, one 16 ms window at 8000 Hz, as the time
    // of 0.016 below confirms.
    EXPECT_EQ(128u, reader.getNbOfFramesToRead());
    ASSERT_TRUE(reader.setSourceAudioFile(f.c_str()));
    DoubleVector out;
    ASSERT_TRUE(reader.getNextWindow(out));
    // Reading one window read exactly one chunk, leaving the position at 128 frames.
    EXPECT_EQ(128u, reader.getPosition());  // one chunk read for one window
    EXPECT_DOUBLE_EQ(0.016, reader.getCurrentAudioTime());
    EXPECT_DOUBLE_EQ(0.016, reader.getCurrentTime());

    // Seeking resets the windower and sets its time to the seek time.
    ASSERT_TRUE(reader.gotoAudioTime(0.5));
    EXPECT_DOUBLE_EQ(0.5, reader.getCurrentAudioTime());
    ASSERT_TRUE(reader.getNextWindow(out));
    // After seeking to 0.5 s, the first window starts at frame 4000 and the time is its end, 16 ms
    // later.
    EXPECT_EQ(samples[4000], out[0]);
    EXPECT_DOUBLE_EQ(0.516, reader.getCurrentAudioTime());
    ASSERT_TRUE(reader.gotoStart());
    EXPECT_EQ(0.0, reader.getCurrentAudioTime());
    ASSERT_TRUE(reader.getNextWindow(out));
    EXPECT_EQ(samples[0], out[0]);
    EXPECT_FALSE(reader.gotoAudioTime(-0.5));

    // A refused configuration keeps the frames to read; a zero factor is refused.
    LinearAudioWindower::Config bad;
    // An overlap of 16 ms, the whole default window length, is refused, and the frames to read
    // stay at 128.
    bad.m_uiWindowOverlapMs = 16;
    EXPECT_FALSE(reader.configure(bad));
    EXPECT_FALSE(reader.setChunkReadFactor(0));
    EXPECT_EQ(128u, reader.getNbOfFramesToRead());
    ASSERT_TRUE(reader.setChunkReadFactor(4));
    // A factor of 4 gives 4 × 128 = 512 frames.
    EXPECT_EQ(512u, reader.getNbOfFramesToRead());
}

} // namespace
} // namespace Audio
} // namespace Telvaro
