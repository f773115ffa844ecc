// Annotated WAV files: annotations read from and written into the cue and
// associated-data chunks, checked against files built byte by byte and
// against files that sox writes and reads; damaged files are refused.
#include <telvaro/audio/AnnotatedFile.h>

#include <iff/WavChunks.h>

#include "AudioTestUtil.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {
namespace Audio {
namespace {

using namespace AudioTest;
using Test::LogCapture;
typedef AnnotatedFile::Annotation Annotation;

const char* const kLogger = "voxmantle.audio.annotation";

struct Read {
    bool bOk;
    std::vector<Annotation> annotations;
};

// The whole file, or the annotations only (the audio seeked past).
enum class Reading { WHOLE, ANNOTATIONS_ONLY };
const Reading kReadings[] = {Reading::WHOLE, Reading::ANNOTATIONS_ONLY};

Read readBytes(AnnotatedFile& io_file, const Bytes& in_b, Reading in_eReading = Reading::WHOLE) {
    std::istringstream in(toString(in_b));
    if (in_eReading == Reading::WHOLE)
        io_file.readFromWAV(in);
    else
        io_file.readAnnotationsFromWAV(in);
    return Read{!in.fail(), io_file.m_vAnnotations};
}

Read readBytes(const Bytes& in_b, Reading in_eReading = Reading::WHOLE) {
    AnnotatedFile file;
    return readBytes(file, in_b, in_eReading);
}

// Writes and returns the bytes; empty when writing failed.
Bytes writeBytes(AnnotatedFile& io_file) {
    std::ostringstream out;
    io_file.writeToWAV(out);
    return out.fail() ? Bytes() : toBytes(out.str());
}

// The data chunk of a WAV file as bytes (through the chunk library).
Bytes dataOf(const Bytes& in_file) {
    IFF::IFFParser parser;
    if (!parser.parse(in_file.data(), in_file.size())) return Bytes();
    IFF::ChunkPos pos;
    return parser.find(IFF::ID_DATA, pos) ? pos.chunk().getData() : Bytes();
}

void expectAnnotation(const Annotation& in_a, Annotation::AnnotationType in_type, double in_dStart, double in_dStop) {
    EXPECT_EQ(in_type, in_a.m_eType);
    EXPECT_DOUBLE_EQ(in_dStart, in_a.m_dStartTime);
    EXPECT_DOUBLE_EQ(in_dStop, in_a.m_dStopTime);
}

// 8000 samples of 16 bits at 8000 Hz, with three annotations (cue IDs 1 to
// 3, the second earliest in time), a foreign LIST chunk and a note.
Bytes annotatedWav() {
    return riff(concat({fmt(), data(16000), list("INFO", chunk("ISFT", toBytes("test"))),
                        cue({{1, 800}, {2, 80}, {3, 4000}}),
                        list("adtl", concat({labl(1, "FEMALE"), ltxt(1, 2000), labl(2, "dtmf_5"), ltxt(2, 400),
                                             labl(3, "SF_12"), ltxt(3, 0), labl(1, "hello", "note")}))}));
}

TEST(AnnotatedWav, ReadsAnnotationsInCuePointIdOrder) {
    AnnotatedFile file;
    const Read r = readBytes(file, annotatedWav());
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(3u, r.annotations.size());
    expectAnnotation(r.annotations[0], Annotation::FEMALE, 0.1, 0.35);
    expectAnnotation(r.annotations[1], Annotation::DTMF_5, 0.01, 0.06);
    expectAnnotation(r.annotations[2], static_cast<Annotation::AnnotationType>(12), 0.5, 0.5);
    EXPECT_EQ(8000u, file.getFileSampleRate());
    EXPECT_EQ(8000u, file.getNbOfSamples());
}

TEST(AnnotatedWav, RoundTripKeepsAnnotationsAudioAndForeignChunks) {
    AnnotatedFile file;
    const Bytes original = annotatedWav();
    ASSERT_TRUE(readBytes(file, original).bOk);
    file.m_vAnnotations.push_back(Annotation(Annotation::CPA_SIT_VC, 0.12345, 0.654321));
    const Bytes written = writeBytes(file);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(dataOf(original), dataOf(written));

    const Read r = readBytes(written);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(4u, r.annotations.size());
    expectAnnotation(r.annotations[0], Annotation::FEMALE, 0.1, 0.35);
    expectAnnotation(r.annotations[1], Annotation::DTMF_5, 0.01, 0.06);
    // Times to the nearest whole sample.
    EXPECT_EQ(Annotation::CPA_SIT_VC, r.annotations[3].m_eType);
    EXPECT_DOUBLE_EQ(988.0 / 8000, r.annotations[3].m_dStartTime);
    EXPECT_DOUBLE_EQ((988.0 + 4247.0) / 8000, r.annotations[3].m_dStopTime);

    // The foreign LIST stays in place; the note is gone; the labels went
    // into the existing adtl list, after the new cue chunk at the end.
    IFF::IFFParser parser;
    ASSERT_TRUE(parser.parse(written.data(), written.size()));
    std::vector<std::string> ids;
    for (const IFF::Chunk& c : parser.getRoot().getSubChunks()) ids.push_back(IFF::chunkIdString(c.getId()));
    EXPECT_EQ((std::vector<std::string>{"fmt ", "data", "LIST", "LIST", "cue "}), ids);
    IFF::ChunkPos pos;
    EXPECT_FALSE(parser.find(IFF::ID_NOTE, pos));
    ASSERT_TRUE(parser.find(IFF::ID_CUEP, pos));
    IFF::WavCuePointChunk point;
    ASSERT_TRUE(point.decode(pos.chunk()));
    EXPECT_EQ(1u, point.m_uiId);
    EXPECT_EQ(800u, point.m_uiPosition);
    EXPECT_EQ(800u, point.m_uiSampleOffset);
    EXPECT_EQ(IFF::ID_DATA, point.m_uiChunkId);
}

TEST(AnnotatedWav, CuePointIdsFromZeroAndGaps) {
    LogCapture capture;
    const Bytes fromZero = riff(concat({fmt(), data(200), cue({{0, 10}, {1, 20}}),
                                        list("adtl", concat({labl(0, "MALE"), ltxt(0, 5), labl(1, "VOICE"),
                                                             ltxt(1, 5)}))}));
    Read r = readBytes(fromZero);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(2u, r.annotations.size());
    EXPECT_EQ(Annotation::MALE, r.annotations[0].m_eType);
    EXPECT_EQ(Annotation::VOICE, r.annotations[1].m_eType);
    EXPECT_FALSE(capture.contains(kLogger, "not contiguous"));

    const Bytes gap = riff(concat({fmt(), data(200), cue({{1, 10}, {3, 20}}),
                                   list("adtl", concat({labl(1, "MALE"), ltxt(1, 5), labl(3, "NOISE"), ltxt(3, 5)}))}));
    r = readBytes(gap);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(3u, r.annotations.size());
    EXPECT_EQ(Annotation::MALE, r.annotations[0].m_eType);
    expectAnnotation(r.annotations[1], Annotation::NO_TYPE, 0, 0);
    EXPECT_EQ(Annotation::NOISE, r.annotations[2].m_eType);
    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "Annotation indexes are not contiguous. This would lead to empty annotations, which "
                                 "should not be a problem.",
                                 WARN_LOG_LEVEL));
}

// A file we write reads back: the empty entries a gap leaves are not
// written, the others keep their cue point IDs, so the gap comes back; when
// keeping the IDs would leave a gap wider than reading allows, they are
// numbered anew.
TEST(AnnotatedWav, AnnotationsWithGapsAreWrittenSoTheyReadBack) {
    const Bytes gap = riff(concat({fmt(), data(200), cue({{1, 10}, {3, 20}}),
                                   list("adtl", concat({labl(1, "MALE"), ltxt(1, 5), labl(3, "NOISE"), ltxt(3, 5)}))}));
    AnnotatedFile file;
    ASSERT_TRUE(readBytes(file, gap).bOk);
    LogCapture capture;
    Read again = readBytes(writeBytes(file));
    ASSERT_TRUE(again.bOk) << capture.dump();
    ASSERT_EQ(3u, again.annotations.size());
    EXPECT_EQ(Annotation::MALE, again.annotations[0].m_eType);
    expectAnnotation(again.annotations[1], Annotation::NO_TYPE, 0, 0);
    EXPECT_EQ(Annotation::NOISE, again.annotations[2].m_eType);
    EXPECT_FALSE(capture.contains("", "???AnnotatedFile_AnnotationType???"));

    file.m_vAnnotations.assign(AnnotatedFile::kMaxCuePointIdGap + 2, Annotation());
    file.m_vAnnotations.push_back(Annotation(Annotation::BEEP, 0.0, 0.001));
    again = readBytes(writeBytes(file));
    ASSERT_TRUE(again.bOk) << capture.dump();
    ASSERT_EQ(1u, again.annotations.size());
    EXPECT_EQ(Annotation::BEEP, again.annotations[0].m_eType);

    // Nothing but empty entries: no cue point is written at all.
    file.m_vAnnotations.assign(2, Annotation());
    again = readBytes(writeBytes(file));
    ASSERT_TRUE(again.bOk) << capture.dump();
    EXPECT_TRUE(again.annotations.empty());
}

TEST(AnnotatedWav, InconsistentChunks) {
    struct Case {
        const char* szName;
        Bytes file;
        bool bOk;
        std::size_t uiCount;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        {"no cue point, stray labels", riff(concat({fmt(), data(100), list("adtl", concat({labl(1, "MALE"), ltxt(2, 3)}))})),
         true, 0,
         {"Error, cue point ID in ltxt chunk has no associated cue. Skipping it...",
          "Error, cue point ID in labl chunk has no associated cue. Skipping it..."}},
        {"label naming no type",
         riff(concat({fmt(), data(100), cue({{1, 0}}), list("adtl", concat({labl(1, "GIRAFFE"), ltxt(1, 3)}))})), false,
         0,
         {"Error, label GIRAFFE in WAV file does not match any annotation",
          "Error, at least a label is missing in the annotations"}},
        {"cue point without ltxt", riff(concat({fmt(), data(100), cue({{1, 0}}), list("adtl", labl(1, "MALE"))})), false,
         0, {"Error, at least a start time is missing in the annotations"}},
        {"label for an unknown cue",
         riff(concat({fmt(), data(100), cue({{1, 0}}),
                      list("adtl", concat({labl(1, "MALE"), ltxt(1, 3), labl(9, "FEMALE")}))})),
         true, 1, {"Error, cue point ID in labl chunk has no associated cue. Skipping it..."}},
        {"short ltxt", riff(concat({fmt(), data(100), cue({{1, 0}}), list("adtl", concat({labl(1, "MALE"), chunk("ltxt", Bytes{1, 0, 0, 0})}))})),
         false, 0, {"Error, ltxt chunk of 4 bytes is too short. Skipping it...",
                    "Error, at least a start time is missing in the annotations"}},
    };
    for (const Case& c : cases) {
        for (const Reading eReading : kReadings) {
            SCOPED_TRACE(std::string(c.szName) + (eReading == Reading::WHOLE ? "" : ", annotations only"));
            LogCapture capture;
            const Read r = readBytes(c.file, eReading);
            EXPECT_EQ(c.bOk, r.bOk);
            EXPECT_EQ(c.uiCount, r.annotations.size());
            for (const std::string& e : c.errors)
                EXPECT_TRUE(capture.hasExact(kLogger, e, ERROR_LOG_LEVEL)) << e << "\n" << capture.dump();
        }
    }
}

TEST(AnnotatedWav, StereoAndMissingChunksFailReadingAndWriting) {
    const struct {
        const char* szName;
        Bytes file;
        const char* szError;
    } cases[] = {
        {"stereo", riff(concat({fmt(2), data(400)})), "Invalid WAV file : 2 channels, chunkFmt.m_usNbOfChannels == 1 expected"},
        {"no fmt", riff(data(400)), "Invalid WAV file : no chunk fmt"},
        {"no data", riff(fmt()), "Invalid WAV file : no chunk data"},
        {"4 bits per sample", riff(concat({fmt(1, 8000, 4), data(400)})), "Invalid WAV file : 4 bits per sample, at least 8 expected"},
        {"rate 0", riff(concat({fmt(1, 0), data(400)})), "Invalid WAV file : sample rate 0"},
        {"short fmt", riff(concat({chunk("fmt ", Bytes(14, 1)), data(400)})), "Invalid WAV file : chunk fmt of 14 bytes is too short"},
    };
    for (const auto& c : cases) {
        for (const Reading eReading : kReadings) {
            SCOPED_TRACE(std::string(c.szName) + (eReading == Reading::WHOLE ? "" : ", annotations only"));
            LogCapture capture;
            AnnotatedFile file;
            const Read r = readBytes(file, c.file, eReading);
            EXPECT_FALSE(r.bOk);
            EXPECT_TRUE(r.annotations.empty());
            EXPECT_TRUE(capture.hasExact(kLogger, c.szError, ERROR_LOG_LEVEL)) << capture.dump();
            file.m_vAnnotations.push_back(Annotation(Annotation::MALE, 0, 0.01));
            EXPECT_TRUE(writeBytes(file).empty());
        }
    }
    // Nothing read at all: writing fails too.
    AnnotatedFile never;
    EXPECT_TRUE(writeBytes(never).empty());
}

// Damaged files: a clear error, an empty list, no crash and no allocation
// sized by the damaged numbers (AddressSanitizer fails on huge ones).
TEST(AnnotatedWav, DamagedFilesAreRefused) {
    Bytes hugeCue;
    addU32(hugeCue, 0xffffffffu);
    hugeCue.resize(4 + 24, 0);
    Bytes truncated = annotatedWav();
    truncated.resize(truncated.size() - 30);
    Bytes sizePastEnd = riff(concat({fmt(), data(100)}));
    sizePastEnd[sizePastEnd.size() - 100 - 4 + 1] = 0x7f;  // data size 0x7f64
    const struct {
        const char* szName;
        Bytes file;
        const char* szError;
    } cases[] = {
        {"truncated chunk", truncated, "past the end of the file"},
        {"chunk size past the end", sizePastEnd, "'data' size 32612 past the end"},
        {"cue count huge", riff(concat({fmt(), data(100), chunk("cue ", hugeCue)})), "announces 4294967295 cue points"},
        {"odd size without padding", riff(concat({fmt(), data(100), chunk("odd ", Bytes{1, 2, 3}, false)})),
         "without its pad byte"},
        {"cue id 4294967295",
         riff(concat({fmt(), data(100), cue({{0xffffffffu, 0}}), list("adtl", concat({labl(0xffffffffu, "MALE"), ltxt(0xffffffffu, 1)}))})),
         "Error, cue point ID 4294967295 is out of range for 1 cue points"},
        {"cue id past the allowed gap",
         riff(concat({fmt(), data(100), cue({{1, 0}, {2 + AnnotatedFile::kMaxCuePointIdGap + 1, 0}})})),
         "Error, cue point ID 65539 is out of range for 2 cue points"},
        {"not RIFF", toBytes("just some text, no audio file"), "no RIFF header"},
    };
    for (const auto& c : cases) {
        for (const Reading eReading : kReadings) {
            SCOPED_TRACE(std::string(c.szName) + (eReading == Reading::WHOLE ? "" : ", annotations only"));
            LogCapture capture;
            const Read r = readBytes(c.file, eReading);
            EXPECT_FALSE(r.bOk);
            EXPECT_TRUE(r.annotations.empty());
            EXPECT_TRUE(capture.contains(kLogger, c.szError, ERROR_LOG_LEVEL)) << capture.dump();
        }
    }
    // The largest ID allowed still reads: the list grows to it.
    const std::uint32_t uiLast = 1 + AnnotatedFile::kMaxCuePointIdGap;
    const Read r = readBytes(riff(concat({fmt(), data(100), cue({{uiLast, 0}}),
                                          list("adtl", concat({labl(uiLast, "MALE"), ltxt(uiLast, 1)}))})));
    ASSERT_TRUE(r.bOk);
    EXPECT_EQ(uiLast, r.annotations.size());
}

TEST(AnnotatedWav, SampleArithmeticAndShrinkingAtTheEnd) {
    const Bytes base = riff(concat({fmt(), data(16000)}));  // 8000 samples at 8000 Hz
    struct Case {
        double dStart, dStop;
        std::uint32_t uiStart, uiLength;
        bool bStartWarning, bStopWarning;
    };
    const Case cases[] = {
        {0.1, 0.35, 800, 2000, false, false},
        {0.9, 1.5, 7200, 800, false, true},
        {1.2, 1.5, 8000, 0, true, true},     // both ends past the audio: a line each
        {-1.0, 0.5, 0, 4000, false, false},  // negative start: sample 0, the stop's sample kept
        {0.5, 0.25, 4000, 0, false, false},                      // stop before start: empty region
        {0.5, 1e12, 4000, 4000, false, true},                    // length beyond 32 bits
        {0.000075, 0.00015, 1, 0, false, false},                 // each end rounded: samples 1 to 1
        {0.00015, 0.5, 1, 3999, false, false},                   // and the next one from there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dStart);
        LogCapture capture;
        AnnotatedFile file;
        ASSERT_TRUE(readBytes(file, base).bOk);
        file.m_vAnnotations.push_back(Annotation(Annotation::SILENCE, c.dStart, c.dStop));
        const Bytes written = writeBytes(file);
        ASSERT_FALSE(written.empty());
        IFF::IFFParser parser;
        ASSERT_TRUE(parser.parse(written.data(), written.size()));
        IFF::ChunkPos pos;
        IFF::WavCuePointChunk point;
        ASSERT_TRUE(parser.find(IFF::ID_CUEP, pos));
        ASSERT_TRUE(point.decode(pos.chunk()));
        IFF::WavLabeledTextChunk region;
        ASSERT_TRUE(parser.find(IFF::ID_LTXT, pos));
        ASSERT_TRUE(region.decode(pos.chunk()));
        EXPECT_EQ(c.uiStart, point.m_uiSampleOffset);
        EXPECT_EQ(c.uiLength, region.m_uiSampleLength);
        EXPECT_EQ(IFF::ID_RGN, region.m_uiPurpose);
        // Each condition once, and nothing else.
        EXPECT_EQ(c.bStartWarning ? 1u : 0u,
                  capture.count(kLogger, "Start time for one of the annotations", WARN_LOG_LEVEL))
            << capture.dump();
        EXPECT_EQ(c.bStopWarning ? 1u : 0u,
                  capture.countExact(kLogger,
                                     "Stop time for one of the annotations is greater than the end of this audio file. "
                                     "Shrinking it...",
                                     WARN_LOG_LEVEL))
            << capture.dump();
        EXPECT_EQ((c.bStartWarning ? 1u : 0u) + (c.bStopWarning ? 1u : 0u), capture.count(kLogger, "", WARN_LOG_LEVEL))
            << capture.dump();
    }
    LogCapture capture;
    AnnotatedFile file;
    ASSERT_TRUE(readBytes(file, base).bOk);
    file.m_vAnnotations.push_back(Annotation(Annotation::SILENCE, 1.2, 1.5));
    writeBytes(file);
    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "Start time for one of the annotations 9600 is greater than the end of this audio file "
                                 "8000 Annotation: SILENCE start=1.2s stop=1.5s. Shrinking it...",
                                 WARN_LOG_LEVEL))
        << capture.dump();
}

// Regions that touch in samples read back touching in time, exactly: a stop
// is taken from the sample where its region ends, not as a start plus a
// length in seconds (at 44.1 kHz, 1/44100 + 40/44100 passes 41/44100).
TEST(AnnotatedWav, RegionsTouchingInSamplesTouchInTime) {
    const Bytes file = riff(concat({fmt(1, 44100), data(1000), cue({{1, 1}, {2, 41}, {3, 67}}),
                                    list("adtl", concat({labl(1, "VOICE"), ltxt(1, 40), labl(2, "VOICE"), ltxt(2, 26),
                                                         labl(3, "VOICE"), ltxt(3, 39)}))}));
    for (const Reading eReading : kReadings) {
        const Read r = readBytes(file, eReading);
        ASSERT_TRUE(r.bOk);
        ASSERT_EQ(3u, r.annotations.size());
        EXPECT_EQ(r.annotations[1].m_dStartTime, r.annotations[0].m_dStopTime);
        EXPECT_EQ(r.annotations[2].m_dStartTime, r.annotations[1].m_dStopTime);
        EXPECT_EQ(106 / 44100.0, r.annotations[2].m_dStopTime);
    }
}

// Many annotations past the end (a label file reaching beyond its audio) are
// told in one line with their count, not in one or two lines each.
TEST(AnnotatedWav, AnnotationsPastTheEndAreToldInOneLine) {
    const Bytes base = riff(concat({fmt(), data(16000)}));  // 8000 samples at 8000 Hz
    LogCapture capture;
    AnnotatedFile file;
    ASSERT_TRUE(readBytes(file, base).bOk);
    file.m_vAnnotations.push_back(Annotation(Annotation::VOICE, 0.0, 0.5));
    file.m_vAnnotations.push_back(Annotation(Annotation::SILENCE, 0.9, 1.5));  // the stop only
    for (int i = 0; i < 3000; ++i) file.m_vAnnotations.push_back(Annotation(Annotation::SILENCE, 2.0 + i, 2.5 + i));
    ASSERT_FALSE(writeBytes(file).empty());
    EXPECT_EQ(1u, capture.count(kLogger, "", WARN_LOG_LEVEL)) << capture.dump();
    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "Stop time for 3001 of the annotations is greater than the end of this audio file "
                                 "8000 (3000 of them start after it; the first: SILENCE start=0.9s stop=1.5s). "
                                 "Shrinking them...",
                                 WARN_LOG_LEVEL))
        << capture.dump();
    // Each written file is told on its own.
    capture.clear();
    ASSERT_FALSE(writeBytes(file).empty());
    EXPECT_EQ(1u, capture.count(kLogger, "", WARN_LOG_LEVEL)) << capture.dump();
}

TEST(AnnotatedWav, WritingTheChunkLayout) {
    const Bytes plain = riff(concat({fmt(), data(200), list("INFO", chunk("ISFT", toBytes("x")))}));
    // An empty list into a file whose adtl list held only labels and regions
    // removes the cue chunk and that LIST chunk; the rest is unchanged.
    {
        const Bytes annotated = riff(concat({fmt(), data(200), cue({{1, 3}}),
                                             list("INFO", chunk("ISFT", toBytes("x"))),
                                             list("adtl", concat({labl(1, "MALE"), ltxt(1, 4)}))}));
        AnnotatedFile file;
        ASSERT_TRUE(readBytes(file, annotated).bOk);
        file.m_vAnnotations.clear();
        EXPECT_EQ(plain, writeBytes(file));
    }
    // A list into a file without any adtl list adds a cue chunk and then a
    // LIST adtl chunk at the end of the RIFF chunk.
    {
        AnnotatedFile file;
        ASSERT_TRUE(readBytes(file, plain).bOk);
        file.m_vAnnotations.push_back(Annotation(Annotation::MALE, 0.0005, 0.001));
        EXPECT_EQ(riff(concat({fmt(), data(200), list("INFO", chunk("ISFT", toBytes("x"))), cue({{1, 4}}),
                               list("adtl", concat({ltxt(1, 4), labl(1, "MALE")}))})),
                  writeBytes(file));
    }
    // An adtl list holding something else than labels stays, emptied of them.
    {
        const Bytes withOther = riff(concat({fmt(), data(200), cue({{1, 3}}),
                                             list("adtl", concat({labl(1, "MALE"), ltxt(1, 4), chunk("file", Bytes{1, 2})}))}));
        AnnotatedFile file;
        ASSERT_TRUE(readBytes(file, withOther).bOk);
        file.m_vAnnotations.clear();
        EXPECT_EQ(riff(concat({fmt(), data(200), list("adtl", chunk("file", Bytes{1, 2}))})), writeBytes(file));
    }
}

// A large generated file read for its annotations only gives what the
// whole read gives, without its audio: such a file cannot be written back.
TEST(AnnotatedWav, AnnotationsOnlyReadOfALargeFileMatchesTheWholeRead) {
    Telvaro::Test::TempDir dir;
    const std::string strWav = dir.str() + "/large.wav";
    const std::uint32_t uiSamples = 12000001;  // 25 minutes at 8 kHz, an odd byte count at 8 bits
    {
        AnnotatedFile file;
        ASSERT_TRUE(readBytes(file, riff(concat({fmt(1, 8000, 8), data(uiSamples),
                                                 list("INFO", chunk("ISFT", toBytes("test")))}))).bOk);
        for (std::uint32_t i = 0; i < 500; ++i)
            file.m_vAnnotations.push_back(Annotation(i % 2 ? Annotation::VOICE : static_cast<Annotation::AnnotationType>(440 + i),
                                                     i * 3.0, i * 3.0 + 1.5));
        std::ofstream out(strWav, std::ios::binary);
        file.writeToWAV(out);
        ASSERT_TRUE(out.good());
    }
    AnnotatedFile whole, annotationsOnly;
    std::ifstream inWhole(strWav, std::ios::binary), inAnnotations(strWav, std::ios::binary);
    whole.readFromWAV(inWhole);
    annotationsOnly.readAnnotationsFromWAV(inAnnotations);
    ASSERT_FALSE(inWhole.fail());
    ASSERT_FALSE(inAnnotations.fail());
    EXPECT_EQ(uiSamples, annotationsOnly.getNbOfSamples());
    EXPECT_EQ(whole.getNbOfSamples(), annotationsOnly.getNbOfSamples());
    EXPECT_EQ(8000u, annotationsOnly.getFileSampleRate());
    ASSERT_EQ(500u, annotationsOnly.m_vAnnotations.size());
    ASSERT_EQ(whole.m_vAnnotations.size(), annotationsOnly.m_vAnnotations.size());
    for (std::size_t i = 0; i < whole.m_vAnnotations.size(); ++i) {
        SCOPED_TRACE(i);
        const Annotation& a = whole.m_vAnnotations[i];
        expectAnnotation(annotationsOnly.m_vAnnotations[i], a.m_eType, a.m_dStartTime, a.m_dStopTime);
    }
    IFF::ChunkPos pos;
    ASSERT_TRUE(annotationsOnly.getParser().find(IFF::ID_DATA, pos));
    EXPECT_TRUE(pos.chunk().isDataSkipped());
    EXPECT_TRUE(pos.chunk().getData().empty());
    // The audio would be missing from what it wrote.
    EXPECT_TRUE(writeBytes(annotationsOnly).empty());
    EXPECT_FALSE(writeBytes(whole).empty());
}

// sox writes a plain WAV: it reads as audio without annotations; with
// annotations written into it, soxi still reads it and sees the same audio.
TEST(AnnotatedWav, FilesOfSoxAndForSoxi) {
    Telvaro::Test::TempDir dir;
    const std::string strSox = dir.str() + "/sox.wav";
    ASSERT_EQ(0, runTool({"sox", "-R", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", strSox, "synth", "0.5",
                          "sine", "440"}))
        << "sox is needed by this test (package sox)";
    const Bytes original = readFile(strSox);
    AnnotatedFile file;
    const Read r = readBytes(file, original);
    ASSERT_TRUE(r.bOk);
    EXPECT_TRUE(r.annotations.empty());
    EXPECT_EQ(4000u, file.getNbOfSamples());

    file.m_vAnnotations.push_back(Annotation(Annotation::BEEP, 0.1, 0.2));
    file.m_vAnnotations.push_back(Annotation(static_cast<Annotation::AnnotationType>(3999), 0.3, 0.31));
    const Bytes written = writeBytes(file);
    ASSERT_FALSE(written.empty());
    const std::string strAnnotated = dir.str() + "/annotated.wav";
    writeFile(strAnnotated, written);
    std::string strSamples, strRate;
    EXPECT_EQ(0, runTool({"soxi", "-s", strAnnotated}, &strSamples));
    EXPECT_EQ("4000\n", strSamples);
    EXPECT_EQ(0, runTool({"soxi", "-r", strAnnotated}, &strRate));
    EXPECT_EQ("8000\n", strRate);
    // sox decodes the same samples from both files.
    std::string strRawOriginal, strRawAnnotated;
    EXPECT_EQ(0, runTool({"sox", strSox, "-t", "raw", "-"}, &strRawOriginal));
    EXPECT_EQ(0, runTool({"sox", strAnnotated, "-t", "raw", "-"}, &strRawAnnotated));
    EXPECT_EQ(8000u, strRawOriginal.size());
    EXPECT_EQ(strRawOriginal, strRawAnnotated);
    EXPECT_EQ(dataOf(original), dataOf(written));

    const Read back = readBytes(written);
    ASSERT_TRUE(back.bOk);
    ASSERT_EQ(2u, back.annotations.size());
    expectAnnotation(back.annotations[0], Annotation::BEEP, 0.1, 0.2);
    expectAnnotation(back.annotations[1], static_cast<Annotation::AnnotationType>(3999), 0.3, 0.31);
}

} // namespace
} // namespace Audio
} // namespace Telvaro
