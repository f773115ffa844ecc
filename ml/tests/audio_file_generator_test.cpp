// The annotated-audio data generator against numpy on audio made by sox,
// and its class rules, limits and failures on small annotated files.
#include "AudioGenTestUtil.h"

#include "LogCapture.h"
#include "QuietLog.h"
#include "TempDir.h"

#include <telvaro/MLDataGeneratorFactory.h>

#include <log4cplus/logger.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using namespace MLTest;

namespace {

// One list names the features for both the generator's computer and the numpy reference, so their
// input vectors share one layout: the spectrum bins, then max, then sumsquaredamplitude.
const std::vector<std::string> cFEATURES{"spectrum", "max", "sumsquaredamplitude"};

class AudioFileGeneratorTest : public ::testing::Test {
protected:
    // Every file lives under the fixture's own temporary folder dir.
    std::string path(const std::string& in_strName) const { return (dir.path() / in_strName).string(); }

    // A file of in_dSeconds of a 440 Hz tone with the annotations given.
    std::string toneFile(const std::string& in_strName, double in_dSeconds, const std::vector<Annotation>& in_v) {
        // toneFile returns a value, and gtest's ASSERT macros work only in functions returning
        // void, so failures here are EXPECTs and the test goes on with whatever file exists.
        const std::string strPath = path(in_strName);
        EXPECT_TRUE(makeWav(dir.str(), strPath, {{"tone", in_dSeconds, 440}}, false));
        EXPECT_TRUE(annotate(strPath, in_v));
        return strPath;
    }

    // Only the "max" feature, so each input holds one value; at 8 kHz the default 16 ms windows
    // without overlap are 128 samples long and end every 0.016 s, so a 2.0 s file gives 2.0 /
    // 0.016 = 125 windows.
    AudioFileDataGenerator::Config config(const std::vector<std::string>& in_vClasses, unsigned in_uiWindowMs = 16,
                                          unsigned in_uiOverlapMs = 0) {
        AudioFileDataGenerator::Config c;
        c.m_pFeatureComputer = makeComputer({"max"});
        c.m_audioConfig.m_uiWindowSizeMs = in_uiWindowMs;
        c.m_audioConfig.m_uiWindowOverlapMs = in_uiOverlapMs;
        c.m_vClasses = in_vClasses;
        return c;
    }

    Telvaro::Test::TempDir dir;
};

// ---------------------------------------------------------------------------
// End to end against numpy

TEST_F(AudioFileGeneratorTest, WindowsFeaturesTimesAndTargetsAgreeWithNumpy) {
    // The hop is uiWindowMs - uiOverlapMs: the mu-law case takes 256-sample windows every 128
    // samples, so each window shares half its samples with the next.
    struct Case {
        const char* szName;
        bool bULaw;
        unsigned uiWindowMs, uiOverlapMs;
    } cases[] = {
        {"16-bit, 16 ms windows", false, 16, 0},
        {"mu-law, 32 ms windows every 16 ms", true, 32, 16},
    };
    // Silence, a 440 Hz tone, noise, a DTMF-like pair, silence (3 s).
    const std::vector<AudioPart> vParts{
        {"silence", 0.5}, {"tone", 1.0, 440}, {"noise", 0.5}, {"dtmf", 0.5, 697, 1209}, {"silence", 0.5}};
    // Boundaries on samples, none on a window end.
    const std::vector<Annotation> vAnnotations{{Annotation::NOISE, 1.53, 1.97},
                                               {static_cast<Annotation::AnnotationType>(440), 0.51, 1.49},
                                               {Annotation::DTMF_1, 2.03, 2.47}};
    // The class of each annotation: SF_440 alone, NOISE and DTMF_1 together.
    const std::vector<std::vector<std::pair<double, double> > > vClassIntervals{{{0.51, 1.49}},
                                                                                {{1.53, 1.97}, {2.03, 2.47}}};
    // Each case writes its own file, pcm.wav or ulaw.wav, from the same parts, so only the
    // encoding and the windowing differ.
    for (const Case& c : cases) {
        const std::string strWav = path(std::string(c.bULaw ? "ulaw" : "pcm") + ".wav");
        ASSERT_TRUE(makeWav(dir.str(), strWav, vParts, c.bULaw)) << c.szName;
        ASSERT_TRUE(annotate(strWav, vAnnotations)) << c.szName;

        AudioFileDataGenerator::Config conf;
        conf.m_pFeatureComputer = makeComputer(cFEATURES);
        // makeComputer gives a null handle when the computer refuses a feature name.
        ASSERT_FALSE(conf.m_pFeatureComputer.isNull());
        conf.m_audioConfig.m_uiWindowSizeMs = c.uiWindowMs;
        conf.m_audioConfig.m_uiWindowOverlapMs = c.uiOverlapMs;
        // Lower-case "noise|dtmf_1" is taken as an expression and joins two annotation types in
        // one component; "OTHER" is the none-of-them component, matching the reference's last
        // component when it is asked with in_bOther true, so the target has 3 components.
        conf.m_vClasses = {"SF_440", "noise|dtmf_1", "OTHER"};
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(conf)) << c.szName;
        ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str())) << c.szName;
        EXPECT_EQ(3u, gen.getTargetSize());

        std::vector<Window> vExpected;
        // Window length and hop in samples at 8 kHz: 16 ms gives 128; the mu-law case gives 256
        // with a hop of 128.
        const unsigned uiLength = c.uiWindowMs * 8;
        ASSERT_TRUE(reference(dir.str(), strWav, uiLength, (c.uiWindowMs - c.uiOverlapMs) * 8, cFEATURES,
                              vClassIntervals, true, vExpected))
            << c.szName;
        // Every component is on somewhere, so the targets are really compared.
        for (std::size_t k = 0; k < 3; ++k) {
            // Without this guard, intervals placed off the audio would leave a component all zero,
            // and the target comparison would prove little.
            std::size_t uiOn = 0;
            for (const Window& w : vExpected) uiOn += w.vTarget.at(k) == 1.0 ? 1 : 0;
            EXPECT_GT(uiOn, 10u) << c.szName << " component " << k;
        }
        // The second pass, after gotoStart, must repeat the first exactly, so rewinding must bring
        // the time back to 0 and restore every per-pass state.
        for (int iPass = 0; iPass < 2; ++iPass) {
            ASSERT_TRUE(gen.gotoStart()) << c.szName;
            EXPECT_EQ(0.0, gen.getCurrentAudioTime());
            const std::vector<Window> vActual = generatorWindows(gen);
            expectSameWindows(vExpected, vActual, std::string(c.szName) + " pass " + std::to_string(iPass));
            EXPECT_TRUE(gen.atEnd()) << c.szName;
            // getPatternCount reports the windows of the pass just made, one per reference window.
            EXPECT_EQ(vExpected.size(), gen.getPatternCount());
        }
    }
}

// ---------------------------------------------------------------------------
// Class rules

TEST_F(AudioFileGeneratorTest, ClassListsGiveTheTargetsOfTheirRules) {
    // Annotation types are built from bare numbers; the case names call them SF_440 and so on.
    const Annotation::AnnotationType SF_440 = static_cast<Annotation::AnnotationType>(440);
    const Annotation::AnnotationType SF_445 = static_cast<Annotation::AnnotationType>(445);
    const Annotation::AnnotationType SF_15 = static_cast<Annotation::AnnotationType>(15);
    const Annotation::AnnotationType SF_16 = static_cast<Annotation::AnnotationType>(16);
    // Windows end at multiples of 0.016 s, and a component is on when start < end <= stop. For
    // VOICE over [1.0, 2.0], the window ending at 0.992 is off, 1.008 is on, 2.0 (125 * 0.016) is
    // still on, and 2.016 is off. The interval [1.5051, 1.5149] falls between the ends 1.504 and
    // 1.52, so no window sees it. "SF_440" by its exact name also takes SF_445, and "SF_5" takes
    // SF_15 but not SF_16, while lower-case "sf_440" is an expression matching only SF_440.
    struct Case {
        const char* szName;
        std::vector<Annotation> vAnnotations;
        std::vector<std::string> vClasses;
        // Window end (s) -> expected target.
        std::vector<std::pair<double, std::vector<double> > > vChecks;
        // The components expected from getTargetSize: one per class, OTHER included.
        std::uint32_t uiTargetSize;
    } cases[] = {
        {"VOICE then OTHER",
         {{Annotation::VOICE, 1.0, 2.0}},
         {"VOICE", "OTHER"},
         {{0.992, {0, 1}}, {1.008, {1, 0}}, {2.0, {1, 0}}, {2.016, {0, 1}}},
         2},
        {"OTHER first is still the last component",
         {{Annotation::VOICE, 1.0, 2.0}},
         {"OTHER", "voice"},
         {{0.496, {0, 1}}, {1.504, {1, 0}}},
         2},
        {"only OTHER", {{Annotation::VOICE, 1.0, 2.0}}, {"OTHER"}, {{0.016, {1}}, {1.504, {1}}}, 1},
        {"one annotation in two classes",
         {{Annotation::VOICE, 1.0, 2.0}},
         {"VOICE", "V.*", "OTHER"},
         {{1.504, {1, 1, 0}}, {2.496, {0, 0, 1}}},
         3},
        {"zero-length and between-window intervals never count",
         {{Annotation::VOICE, 1.0, 1.0}, {Annotation::VOICE, 1.5051, 1.5149}},
         {"VOICE", "OTHER"},
         {{1.008, {0, 1}}, {1.504, {0, 1}}, {1.52, {0, 1}}},
         2},
        {"touching intervals in order",
         {{Annotation::VOICE, 0.5, 1.0}, {Annotation::VOICE, 1.0, 1.5}},
         {"VOICE", "OTHER"},
         {{0.8, {1, 0}}, {1.008, {1, 0}}, {1.504, {0, 1}}},
         2},
        {"sf_440 by expression takes SF_440 but not SF_445",
         {{SF_440, 0.5, 1.0}, {SF_445, 1.5, 2.0}},
         {"sf_440", "OTHER"},
         {{0.8, {1, 0}}, {1.808, {0, 1}}},
         2},
        {"SF_440 within the tolerance takes SF_445",
         {{SF_440, 0.5, 1.0}, {SF_445, 1.5, 2.0}},
         {"SF_440", "OTHER"},
         {{0.8, {1, 0}}, {1.808, {1, 0}}},
         2},
        {"SF_5 takes SF_15, not SF_16",
         {{SF_15, 0.5, 1.0}, {SF_16, 1.5, 2.0}},
         {"SF_5", "OTHER"},
         {{0.8, {1, 0}}, {1.808, {0, 1}}},
         2},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A fresh 2.5 s 440 Hz tone per case (f0.wav, f1.wav and so on) carrying only that case's
        // annotations.
        const std::string strWav = toneFile("f" + std::to_string(i++) + ".wav", 2.5, c.vAnnotations);
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config(c.vClasses))) << c.szName;
        ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str())) << c.szName;
        EXPECT_EQ(c.uiTargetSize, gen.getTargetSize()) << c.szName;
        ASSERT_TRUE(gen.gotoStart());
        const std::vector<Window> v = generatorWindows(gen);
        EXPECT_TRUE(gen.atEnd()) << c.szName;
        for (const auto& check : c.vChecks) {
            bool bFound = false;
            for (const Window& w : v) {
                // A check time must match a window end to within 1e-9; bFound turns a check time
                // at which no window ends into a failure instead of a silent pass.
                if (std::fabs(w.dTime - check.first) < 1e-9) {
                    EXPECT_EQ(check.second, w.vTarget) << c.szName << " at " << check.first;
                    bFound = true;
                }
            }
            EXPECT_TRUE(bFound) << c.szName << ": no window ends at " << check.first;
        }
    }
}

TEST_F(AudioFileGeneratorTest, ExhaustiveClassesStopAtTheFirstWindowOutsideThem) {
    // VOICE covers [0, 0.5] and NOISE [0.5, 0.7]; with no OTHER class, any window ending after 0.7
    // s belongs to no class.
    const std::string strWav = toneFile("a.wav", 1.0, {{Annotation::VOICE, 0.0, 0.5}, {Annotation::NOISE, 0.5, 0.7}});
    // Windows end every 0.016 s: the ends 0.016 to 0.688 (43 windows) fall inside an interval and
    // 0.704 is the first outside, so the pass stops after 43; with no class at all, the very first
    // window is outside.
    struct Case {
        const char* szName;
        std::vector<std::string> vClasses;
        std::size_t uiPatterns;  // before the failure
    } cases[] = {
        {"two classes", {"VOICE", "NOISE"}, 43},  // the window ending at 0.704 s is outside
        {"no class at all", {}, 0},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config(c.vClasses)));
        ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
        ASSERT_TRUE(gen.gotoStart());
        std::size_t n = 0;
        while (gen.generateNext()) ++n;
        EXPECT_EQ(c.uiPatterns, n) << c.szName;
        // atEnd stays false because the pass stopped at a window it could not classify, not at the
        // end of the file.
        EXPECT_FALSE(gen.atEnd()) << c.szName;
        // The failed target check is logged exactly once for the pass.
        EXPECT_EQ(1u, capture.count("voxmantle.ml.generator.AudioFileDataGenerator", "Assertion failed (generateTarget())"))
            << c.szName;
        DoubleVector target;
        // With no valid target for the stopping window, getTarget fails after the pass.
        EXPECT_FALSE(gen.getTarget(target));
        EXPECT_TRUE(capture.contains("voxmantle.ml.generator.AudioFileDataGenerator",
                                     "Classes are not exhaustive in file " + strWav + ". Point at time ",
                                     ERROR_LOG_LEVEL))
            << c.szName;
    }
}

TEST_F(AudioFileGeneratorTest, FilesThatCannotBeLoaded) {
    const Annotation::AnnotationType SF_440 = static_cast<Annotation::AnnotationType>(440);
    struct Case {
        const char* szName;
        std::vector<Annotation> vAnnotations;
        std::vector<std::string> vClasses;
        std::vector<std::string> vErrors;
    } cases[] = {
        {"overlapping intervals of one class",
         {{Annotation::VOICE, 0.1, 0.5}, {Annotation::VOICE, 0.4, 0.8}},
         {"VOICE", "OTHER"},
         {"Annotations for VOICE overlap", "Error found parsing "}},
        {"a class that is no regular expression",
         {{SF_440, 0.1, 0.5}},
         {"SF_440", "(unclosed"},
         {"Unexpected std::runtime exception caught in AudioFileDataGenerator::setCurrentFilename with regex: "
          "\"(unclosed\""}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case gets its own 1 s tone file, bad0.wav and bad1.wav.
        const std::string strWav = toneFile("bad" + std::to_string(i++) + ".wav", 1.0, c.vAnnotations);
        Telvaro::Test::LogCapture capture;
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config(c.vClasses)));
        // Both faults surface when the file is loaded, not in configure, which accepts the same
        // classes.
        EXPECT_FALSE(gen.setCurrentFilename(strWav.c_str())) << c.szName;
        for (const std::string& strError : c.vErrors)
            EXPECT_TRUE(capture.contains("voxmantle.ml.generator.AudioFileDataGenerator", strError, ERROR_LOG_LEVEL))
                << c.szName << ": " << strError << "\n"
                << capture.dump();
    }

    // The bad expression is compiled only for a file with annotations.
    const std::string strPlain = toneFile("plain.wav", 0.5, {});
    // With no annotations there is no type to match the classes against, so the unclosed
    // expression is never compiled and the file loads.
    AudioFileDataGenerator gen;
    ASSERT_TRUE(gen.configure(config({"(unclosed", "OTHER"})));
    EXPECT_TRUE(gen.setCurrentFilename(strPlain.c_str()));
}

// A little-endian WAV file of in_uiChannels channels of 16-bit silence at
// 8 kHz, in_uiFrames frames.
std::string silentWav(unsigned in_uiChannels, std::uint32_t in_uiFrames) {
    // Writes little-endian 32- and 16-bit fields byte by byte, whatever the host's byte order.
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    };
    auto u16 = [](unsigned v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
    // The data size in bytes for 16-bit samples is 2 bytes per channel per frame; for example, 2
    // channels of 800 frames (0.1 s) give 3200.
    const std::uint32_t uiData = 2 * in_uiChannels * in_uiFrames;
    // The RIFF size counts everything after its own field: 4 for "WAVE", 24 for the fmt chunk with
    // its header and 8 for the data header, so 36 plus the data. The fmt fields are PCM format 1,
    // the channel count, 8000 Hz, 16000 bytes per second per channel, a block of 2 bytes per
    // channel and 16 bits.
    return "RIFF" + u32(36 + uiData) + "WAVEfmt " + u32(16) + u16(1) + u16(in_uiChannels) + u32(8000) +
           u32(16000 * in_uiChannels) + u16(2 * in_uiChannels) + u16(16) + "data" + u32(uiData) +
           std::string(uiData, '\0');
}

// Every input the generator refuses is told at ERROR by a line that names the
// file and says why, at the default level of the tools.
TEST_F(AudioFileGeneratorTest, RefusedInputsAreNamedWithTheReasonAtError) {
    // A file whose only annotation lost its label.
    const std::string strUnlabelled = toneFile("unlabelled.wav", 0.2, {{Annotation::VOICE, 0.0, 0.1}});
    {
        // Renames the first "labl" chunk identifier, so the annotation keeps its cue but its label
        // can no longer be found.
        std::string strBytes = MLTest::readFile(strUnlabelled);
        const std::size_t pos = strBytes.find("labl");
        ASSERT_NE(std::string::npos, pos);
        strBytes.replace(pos, 4, "zzzz");
        MLTest::writeFile(strUnlabelled, strBytes);
    }
    MLTest::writeFile(path("text.wav"), "not audio");
    MLTest::writeFile(path("empty.wav"), "");
    // Valid 16-bit PCM but 2 channels; the expected message shows that the reader takes mono only.
    MLTest::writeFile(path("stereo.wav"), silentWav(2, 800));
    const std::string strOverlap =
        toneFile("overlap.wav", 0.5, {{Annotation::VOICE, 0.1, 0.3}, {Annotation::VOICE, 0.2, 0.4}});
    // A folder and /dev/zero check that only regular files are opened; /dev/zero would otherwise
    // yield zeros for ever.
    std::filesystem::create_directory(path("folder"));
    const struct {
        const char* szName;
        std::string strFile;
        std::string strLine;  // the whole line, or its start when it ends with "..."
    } cases[] = {
        {"missing", path("none.wav"), "Could not open " + path("none.wav") + " for reading: No such file or directory"},
        {"folder", path("folder"), "Could not open " + path("folder") + " for reading: a directory, not a regular file"},
        {"device", "/dev/zero", "Could not open /dev/zero for reading: not a regular file"},
        {"not a WAV file", path("text.wav"), "failed to load annotations from WAV file " + path("text.wav") +
                                                 ": Invalid WAV file : ..."},
        {"empty file", path("empty.wav"), "failed to load annotations from WAV file " + path("empty.wav") +
                                              ": Invalid WAV file : ..."},
        {"stereo", path("stereo.wav"), "failed to load annotations from WAV file " + path("stereo.wav") +
                                           ": Invalid WAV file : 2 channels, chunkFmt.m_usNbOfChannels == 1 expected"},
        {"label missing", strUnlabelled, "failed to load annotations from WAV file " + strUnlabelled +
                                             ": Error, at least a label is missing in the annotations"},
        {"overlapping annotations", strOverlap,
         "Error found parsing " + strOverlap + " file: annotations for VOICE overlap"},
    };
    const char* const szLogger = "voxmantle.ml.generator.AudioFileDataGenerator";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        Telvaro::Test::LogCapture capture;
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config({"VOICE", "OTHER"})));
        EXPECT_FALSE(gen.setCurrentFilename(c.strFile.c_str()));
        // A trailing "..." marks a reason whose text after the colon varies: the logged line must
        // start with the given text and must not equal it, so some reason follows.
        const std::size_t uiDots = c.strLine.rfind("...");
        if (uiDots != std::string::npos && uiDots + 3 == c.strLine.size()) {
            const std::string strStart = c.strLine.substr(0, uiDots);
            EXPECT_TRUE(capture.contains(szLogger, strStart, ERROR_LOG_LEVEL)) << capture.dump();
            // Something follows the colon.
            EXPECT_FALSE(capture.hasExact(szLogger, strStart, ERROR_LOG_LEVEL)) << capture.dump();
        } else {
            // Otherwise the logged line must equal the expected text exactly.
            EXPECT_TRUE(capture.hasExact(szLogger, c.strLine, ERROR_LOG_LEVEL)) << capture.dump();
        }
    }

    // The conversion tool shows it at its default level.
    {
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config({"VOICE", "OTHER"})));
        // The generator is saved as XML so that the conversion tool can be given the same
        // configuration.
        std::ofstream out(path("gen.xml"));
        ASSERT_TRUE(saveDataGeneratorToStream(out, gen, {}));
    }
    // The tool's standard output and error share tool.out; the 60 s limit kills the tool (run
    // returns -2) if it keeps reading /dev/zero, and exit status 1 is expected for the refused
    // input.
    EXPECT_EQ(1, MLTest::run({MLTest::binDir() + "/voxmantle-data-convert", "--datagen-config", path("gen.xml"),
                              "--input-file", "/dev/zero", "--output-type", "binary", "--output-file",
                              path("out.bin")},
                             path("tool.out"), path("tool.out"), 60));
    const std::string strText = MLTest::readFile(path("tool.out"));
    EXPECT_NE(std::string::npos, strText.find("Could not open /dev/zero for reading: not a regular file")) << strText;
}

TEST_F(AudioFileGeneratorTest, ConfigurationIsRequiredAndChecked) {
    const std::string strWav = toneFile("a.wav", 0.5, {{Annotation::VOICE, 0.1, 0.2}});
    Telvaro::Test::LogCapture capture;

    // Before any configure every operation fails instead of touching a
    // missing feature computer.
    AudioFileDataGenerator fresh;
    // An unconfigured generator refuses every call; atEnd answers false rather than true.
    EXPECT_FALSE(fresh.atEnd());
    EXPECT_FALSE(fresh.setCurrentFilename(strWav.c_str()));
    EXPECT_FALSE(fresh.gotoStart());
    EXPECT_FALSE(fresh.gotoAudioTime(0.1));
    EXPECT_FALSE(fresh.generateNext());
    DoubleVector v;
    EXPECT_FALSE(fresh.getInput(v));
    EXPECT_FALSE(fresh.getTarget(v));

    // A record without feature computer, of another class, or with a
    // windowing the reader refuses.
    AudioFileDataGenerator::Config noComputer = config({"VOICE", "OTHER"});
    // A null handle in place of the feature computer.
    noComputer.m_pFeatureComputer = AudioFileDataGenerator::FeatureComputerHandle();
    EXPECT_FALSE(fresh.configure(noComputer));
    EXPECT_TRUE(capture.contains("", "configuration provided has no feature computer", ERROR_LOG_LEVEL));
    // A base-class record, not an AudioFileDataGenerator::Config, refused because of its type.
    DataGeneratorWithConfig::Config other;
    EXPECT_FALSE(fresh.configure(other));
    EXPECT_TRUE(capture.contains("", "Could not configure AudioFileDataGenerator : configuration provided is not a "
                                     "AudioFileDataGenerator::Config"));
    // A 16 ms window with 16 ms overlap leaves a hop of 0, which the audio reader refuses.
    EXPECT_FALSE(fresh.configure(config({"VOICE", "OTHER"}, 16, 16)));
    EXPECT_TRUE(capture.contains("", "Error configuring AudioFileReader"));
    // After a refused configure, no file can be set.
    EXPECT_FALSE(fresh.setCurrentFilename(strWav.c_str()));
    // Windowing a reader could not hold, and a time limit that is no number.
    struct Bad {
        // Rates or window sizes that are 0 or too large to hold, and a NaN or infinite time limit;
        // each must make configure fail.
        std::uint64_t uiRate, uiWindowMs;
        double dMaxTime;
    } bad[] = {{0, 16, 0.0}, {8000, 0, 0.0}, {1ull << 62, 16, 0.0}, {8000, 1ull << 60, 0.0}, {8000, 16, std::nan("")},
               {8000, 16, HUGE_VAL}};
    for (const Bad& b : bad) {
        AudioFileDataGenerator::Config c = config({"OTHER"});
        c.m_audioConfig.m_uiSampleRate = b.uiRate;
        c.m_audioConfig.m_uiWindowSizeMs = b.uiWindowMs;
        c.m_dMaxAudioTime = b.dMaxTime;
        EXPECT_FALSE(fresh.configure(c)) << b.uiRate << " " << b.uiWindowMs << " " << b.dMaxTime;
    }
    // These refusals report one message about values that are not all usable.
    EXPECT_TRUE(capture.contains("", "are not all usable", ERROR_LOG_LEVEL));

    // And a good one afterwards.
    EXPECT_TRUE(fresh.configure(config({"VOICE", "OTHER"})));
    EXPECT_TRUE(fresh.setCurrentFilename(strWav.c_str()));
    EXPECT_TRUE(fresh.gotoStart());
    EXPECT_TRUE(fresh.generateNext());
    EXPECT_TRUE(fresh.getInput(v));
}

TEST_F(AudioFileGeneratorTest, TimeLimitsEndThePassAtTheirWindow) {
    // 2.0 s of tone without annotations and only the OTHER class, so every window has a target.
    const std::string strWav = toneFile("a.wav", 2.0, {});
    struct Case {
        double dLimit;
        std::size_t uiPatterns;
    } cases[] = {{0.0, 125}, {1.0, 62}, {-1.0, 0}};
    for (const Case& c : cases) {
        AudioFileDataGenerator::Config conf = config({"OTHER"});
        conf.m_dMaxAudioTime = c.dLimit;
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(conf));
        ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
        ASSERT_TRUE(gen.gotoStart());
        std::size_t n = 0;
        while (gen.generateNext()) ++n;
        EXPECT_EQ(c.uiPatterns, n) << c.dLimit;
        // Stopping at the limit counts as reaching the end, unlike stopping at a window outside
        // every class.
        EXPECT_TRUE(gen.atEnd()) << c.dLimit;
    }
}

TEST_F(AudioFileGeneratorTest, ErrorCountsTransitionsAndEntityResets) {
    // 0.96 s gives 0.96 / 0.016 = 60 windows, with VOICE over [0.1, 0.5].
    const std::string strWav = toneFile("a.wav", 0.96, {{Annotation::VOICE, 0.1, 0.5}});
    Telvaro::Test::LogCapture capture;
    AudioFileDataGenerator gen;
    ASSERT_TRUE(gen.configure(config({"VOICE", "OTHER"})));
    ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
    CountingEntity* pEntity = new CountingEntity;
    // pEntity stays usable for reading its reset count and for switching m_bAccept below.
    ASSERT_TRUE(gen.setEntityToReset(ResettableHandle(pEntity)));
    ASSERT_TRUE(gen.gotoStart());
    // gotoStart resets the entity once before the first window.
    EXPECT_EQ(1, pEntity->m_iResets);
    std::size_t n = 0;
    std::vector<double> vTransitions;
    while (gen.generateNext()) {
        ++n;
        // Transitions of target 0 (VOICE) are collected at the end time of the window that reports
        // them.
        if (gen.isTransitionWindowForTarget(0)) vTransitions.push_back(gen.getCurrentAudioTime());
        if (n <= 3) {
            std::ostringstream status;
            gen.dumpStatus(status);
            // dumpStatus opens with the 1-based number of the pattern just made, followed by its
            // audio time.
            EXPECT_EQ(0u, status.str().find("Pattern " + std::to_string(n) + ", Audio time: ")) << status.str();
        }
    }
    EXPECT_EQ(60u, n);
    // The log line gives the errors over the patterns with a percentage: 3 of 60 is 5%.
    EXPECT_TRUE(capture.contains("voxmantle.ml.generator.AudioFileDataGenerator",
                                 "Number of errors on file " + strWav + " : 3/60 (5%)", INFO_LOG_LEVEL));
    // The windows holding 0.1 s and 0.5 s.
    ASSERT_EQ(2u, vTransitions.size());
    // 0.1 lies in the window from 0.096 to 0.112 and 0.5 in the window from 0.496 to 0.512, so
    // those are the two windows reported.
    EXPECT_NEAR(0.112, vTransitions[0], 1e-9);
    EXPECT_NEAR(0.512, vTransitions[1], 1e-9);
    // Index 1 is OTHER, which has no event vector, so the query fails its index check and answers
    // false.
    EXPECT_FALSE(gen.isTransitionWindowForTarget(1));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_uiTargetIndex < m_vEventVecPtr.size())"));

    // Errors counted but no pattern with a target: no ratio, no division.
    const std::string strOutside = toneFile("b.wav", 0.1, {});
    AudioFileDataGenerator none;
    ASSERT_TRUE(none.configure(config({"VOICE"})));
    ASSERT_TRUE(none.setCurrentFilename(strOutside.c_str()));
    ASSERT_TRUE(none.gotoStart());
    std::ostringstream status;
    none.dumpStatus(status);
    AudioFileDataGenerator::Config limited = config({"VOICE"});
    // A limit of -1 admits no window, so generateNext fails at once, yet one error is counted; the
    // summary must then say there is no pattern with a target instead of giving a ratio.
    limited.m_dMaxAudioTime = -1.0;
    ASSERT_TRUE(none.configure(limited));
    ASSERT_TRUE(none.setCurrentFilename(strOutside.c_str()));
    EXPECT_FALSE(none.generateNext());
    EXPECT_TRUE(capture.contains("", "Number of errors on file " + strOutside + " : 1/0 (no pattern with a target)"));

    // A refused entity reset fails the rewind.
    pEntity->m_bAccept = false;
    // With the entity refusing its reset, gotoStart fails and logs the failed check.
    EXPECT_FALSE(gen.gotoStart());
    EXPECT_TRUE(capture.contains("", "Assertion failed (m_pEntityToReset.isNull() || m_pEntityToReset->reset())"));
}

// Annotations written with many cue points at once (one rewrite of the
// file, not one per annotation).
void annotateAll(const std::string& in_strPath, const std::vector<Annotation>& in_v) {
    // Reads the WAV file with its annotations, replaces them all and writes it back in one go;
    // ASSERTs are allowed here since the function returns void.
    AnnotatedFile file;
    {
        std::ifstream in(in_strPath, std::ios::binary);
        file.readFromWAV(in);
        ASSERT_TRUE(in.good());
    }
    file.m_vAnnotations = in_v;
    std::ostringstream out;
    file.writeToWAV(out);
    ASSERT_TRUE(out.good());
    MLTest::writeFile(in_strPath, out.str());
}

// Lifts the generator's m_vEventVecPtr to public so that tests can inspect the per-class interval
// vectors.
struct EventVectors : AudioFileDataGenerator {
    using AudioFileDataGenerator::m_vEventVecPtr;
};

// The targets of a whole pass.
std::vector<std::vector<double>> targets(AudioFileDataGenerator& io_gen) {
    std::vector<std::vector<double>> v;
    EXPECT_TRUE(io_gen.gotoStart());
    DoubleVector target;
    while (io_gen.generateNext()) {
        // The same DoubleVector is reused, so it is cleared before each window's target is read.
        target.clear();
        io_gen.getTarget(target);
        v.emplace_back(target.begin(), target.end());
    }
    EXPECT_TRUE(io_gen.atEnd());
    return v;
}

// 20,000 intervals stored in reverse time order load as fast as in order
// (sorted once, not inserted one by one) and give the same targets; the
// touching intervals [0.1, 0.5] and [0.5, 0.8] load in either order.
TEST_F(AudioFileGeneratorTest, IntervalsInAnyOrderLoadAlikeInLinearTime) {
    // (tens of thousands of intervals: their DEBUG lines unwritten)
    const Telvaro::Test::QuietLog quiet("voxmantle.ml.generator");
    const std::string strForward = path("forward.wav"), strReverse = path("reverse.wav");
    ASSERT_TRUE(makeWav(dir.str(), strForward, {{"silence", 6.0, 0}}, false));
    ASSERT_TRUE(makeWav(dir.str(), strReverse, {{"silence", 6.0, 0}}, false));
    std::vector<Annotation> v;
    // Each interval lasts one sample and starts on an even sample, 2i / 8000 s, up to 5 s; every
    // third one (i % 3 == 0) is MUSIC and the rest are VOICE.
    for (std::size_t i = 0; i < 20000; ++i)
        v.push_back({i % 3 ? Annotation::VOICE : Annotation::MUSIC, 2.0 * i / 8000, (2.0 * i + 1) / 8000});
    annotateAll(strForward, v);
    // The second file stores the same intervals in reverse order.
    std::reverse(v.begin(), v.end());
    annotateAll(strReverse, v);
    AudioFileDataGenerator forward, reverse;
    ASSERT_TRUE(forward.configure(config({"VOICE", "MUSIC", "OTHER"})));
    ASSERT_TRUE(reverse.configure(config({"VOICE", "MUSIC", "OTHER"})));
    ASSERT_TRUE(forward.setCurrentFilename(strForward.c_str()));
    ASSERT_TRUE(reverse.setCurrentFilename(strReverse.c_str()));
    const std::vector<std::vector<double>> vForward = targets(forward);
    // 6 s of 16 ms windows gives 6 / 0.016 = 375 windows.
    EXPECT_EQ(375u, vForward.size());
    // Both orders must give identical targets, window by window.
    EXPECT_EQ(vForward, targets(reverse));

    // The touching pair in both orders: [0.1, 0.5] and [0.5, 0.8] must be accepted as not
    // overlapping.
    for (const auto& vTouching : {std::vector<Annotation>{{Annotation::VOICE, 0.1, 0.5}, {Annotation::VOICE, 0.5, 0.8}},
                                  std::vector<Annotation>{{Annotation::VOICE, 0.5, 0.8}, {Annotation::VOICE, 0.1, 0.5}}}) {
        const std::string strWav = toneFile("touching.wav", 1.0, vTouching);
        AudioFileDataGenerator gen;
        ASSERT_TRUE(gen.configure(config({"VOICE", "OTHER"})));
        ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
        std::size_t uiOn = 0;
        // Counts the windows with VOICE on: ends 0.112 (7 * 0.016) to 0.8 (50 * 0.016) give 50 - 7
        // + 1 = 44, with no gap at the 0.5 s join.
        for (const auto& t : targets(gen)) uiOn += t[0] == 1.0;
        EXPECT_EQ(44u, uiOn);  // window ends from 0.112 s to 0.8 s
    }
}

// Classes are bounded (4,400: every annotation type and "OTHER" fit), a
// class is matched once per annotation type of the file, and classes that
// take the same types share one interval vector: 4,399 classes over 8,001
// annotations hold the intervals of 3 distinct sets (VOICE; SF_7 with its
// tolerance, SF_1 to SF_17; every type).  The interval times of
// a file's classes are bounded too (2^22).
TEST_F(AudioFileGeneratorTest, ManyClassesOverManyAnnotations) {
    const std::string strWav = path("many.wav");
    ASSERT_TRUE(makeWav(dir.str(), strWav, {{"silence", 6.0, 0}}, false));
    std::vector<Annotation> v;
    // 8000 one-sample intervals of types 1 to 4000, each type twice, then one VOICE interval over
    // [5.5, 5.9], for 8001 annotations in all.
    for (std::size_t i = 0; i < 8000; ++i)
        v.push_back({static_cast<Annotation::AnnotationType>(1 + i % 4000), 2.0 * i / 8000, (2.0 * i + 1) / 8000});
    v.push_back({Annotation::VOICE, 5.5, 5.9});
    annotateAll(strWav, v);

    // 4400 classes is the limit; one more, VOICE, makes configure fail with a message giving both
    // numbers.
    std::vector<std::string> vClasses(4400, "OTHER");
    {
        Telvaro::Test::LogCapture capture;
        AudioFileDataGenerator gen;
        vClasses.push_back("VOICE");
        EXPECT_FALSE(gen.configure(config(vClasses)));
        EXPECT_TRUE(capture.contains("voxmantle.ml.generator.AudioFileDataGenerator",
                                     "Could not configure AudioFileDataGenerator : 4401 classes, at most 4400",
                                     ERROR_LOG_LEVEL));
        vClasses.pop_back();
    }
    // Thousands of classes over thousands of intervals: their DEBUG lines
    // (tens of MB) unwritten.
    const Telvaro::Test::QuietLog quiet("voxmantle.ml.generator");
    // All but the last class become ".*" when i % 100 == 1, VOICE when i is even and SF_7
    // otherwise; the last stays OTHER, so there are three distinct type sets among 4399 event
    // vectors.
    for (std::size_t i = 0; i + 1 < vClasses.size(); ++i)
        vClasses[i] = i % 100 == 1 ? ".*" : i % 2 == 0 ? "VOICE" : "SF_7";
    EventVectors gen;
    ASSERT_TRUE(gen.configure(config(vClasses)));
    ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
    // One event vector per class except OTHER: 4400 - 1.
    ASSERT_EQ(4399u, gen.m_vEventVecPtr.size());
    std::set<const void*> distinct;
    // Classes taking the same set of types must point to the same vector, so counting distinct
    // addresses counts distinct sets.
    for (const auto& h : gen.m_vEventVecPtr) distinct.insert(h.get());
    EXPECT_EQ(3u, distinct.size());
    // Class 1 is ".*" (1 % 100 == 1): it holds every one of the 8001 intervals, each with a start
    // and a stop time.
    EXPECT_EQ(2u * 8001, gen.m_vEventVecPtr[1]->size());
    const std::vector<std::vector<double>> vTargets = targets(gen);
    ASSERT_EQ(375u, vTargets.size());
    // 4400 components: 4399 classes plus OTHER.
    EXPECT_EQ(4400u, vTargets.back().size());
    // Window 361 ends at 361 * 0.016 = 5.776 s, inside VOICE's [5.5, 5.9], and class 0 is VOICE.
    EXPECT_EQ(1.0, vTargets[360][0]);  // VOICE at 5.776 s

    // SF_1 ... SF_4000 with the frequency tolerance: distinct sets, each of
    // the 2 * tolerance + 1 neighbouring types.
    vClasses.clear();
    for (int i = 1; i <= 4000; ++i) vClasses.push_back("SF_" + std::to_string(i));
    vClasses.push_back("OTHER");
    EventVectors tolerant;
    ASSERT_TRUE(tolerant.configure(config(vClasses)));
    ASSERT_TRUE(tolerant.setCurrentFilename(strWav.c_str()));
    // SF_2000 (index 1999) takes the 21 types 1990 to 2010, each with 2 annotations of 2 times:
    // 84.
    EXPECT_EQ(2u * 2 * 21, tolerant.m_vEventVecPtr[1999]->size());
    // Widening the tolerance to 150 lets each class take up to 301 types, pushing the total of
    // interval times past 2^22 = 4194304.
    tolerant.setFrequencyClassTolerance(150);  // about 4000 * 290 * 2 * 2 times
    Telvaro::Test::LogCapture capture;
    // Errors only: a trace line per interval would cost minutes.
    log4cplus::Logger logger = log4cplus::Logger::getInstance("voxmantle.ml.generator.AudioFileDataGenerator");
    // Only ERROR lines are written during the load; NOT_SET afterwards returns the logger to the
    // level it inherits.
    logger.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    // The same file that loaded under the default tolerance is now refused.
    EXPECT_FALSE(tolerant.setCurrentFilename(strWav.c_str()));
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    EXPECT_TRUE(capture.contains("voxmantle.ml.generator.AudioFileDataGenerator",
                                 "The classes of file " + strWav + " hold more than 4194304 interval times",
                                 ERROR_LOG_LEVEL));
}

// "SF_" classes that are no annotation type, matched against every "SF_"
// type of a file: one ERROR line for the file, with the number of names and
// of (class, type) pairs, instead of one per pair.
TEST_F(AudioFileGeneratorTest, UnknownFrequencyNamesAreReportedOncePerFile) {
    const std::string strWav = path("types.wav");
    ASSERT_TRUE(makeWav(dir.str(), strWav, {{"silence", 1.0, 0}}, false));
    std::vector<Annotation> v;
    // 400 annotations of types 1 to 400, each 1 ms long, one every 2 ms.
    for (std::size_t i = 0; i < 400; ++i)
        v.push_back({static_cast<Annotation::AnnotationType>(1 + i), 0.002 * i, 0.002 * i + 0.001});
    annotateAll(strWav, v);
    Telvaro::Test::LogCapture capture;
    // Two class names, SF_9999.* and SF_X, name no annotation type; each is tried against all 400
    // types, giving 800 pairs, yet only one ERROR line is written, naming SF_9999.*.
    EventVectors gen;
    // The expressions take no type: each of the two meets all 400 types.
    ASSERT_TRUE(gen.configure(config({"SF_9999.*", "VOICE", "SF_7", "SF_X", "OTHER"})));
    ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
    EXPECT_EQ(1u, capture.count("voxmantle.ml.generator.AudioFileDataGenerator", "", ERROR_LOG_LEVEL)) << capture.dump();
    EXPECT_EQ(1u, capture.countExact("voxmantle.ml.generator.AudioFileDataGenerator",
                                     "Unknown SF_XXX annotation: SF_9999.* (2 unknown name(s) in 800 class and "
                                     "annotation type pair(s) of file " + strWav + ", not taken)",
                                     ERROR_LOG_LEVEL));
    ASSERT_EQ(4u, gen.m_vEventVecPtr.size());
    // Classes that name no type hold no intervals; SF_7 takes SF_1 to SF_17 within its tolerance,
    // so 17 types with one annotation each, two times apiece, give 34.
    EXPECT_EQ(0u, gen.m_vEventVecPtr[0]->size());
    EXPECT_EQ(2u * 17, gen.m_vEventVecPtr[2]->size());  // SF_1 ... SF_17
    EXPECT_EQ(0u, gen.m_vEventVecPtr[3]->size());
    // Asked on its own, the rule still names the name.
    capture.clear();
    // Asked directly, the rule logs the unknown name on its own and answers false.
    EXPECT_FALSE(gen.isEventWithinClassTolerance("SF_5", "SF_X"));
    EXPECT_EQ(1u, capture.countExact("voxmantle.ml.generator.AudioFileDataGenerator", "Unknown SF_XXX annotation: SF_X",
                                     ERROR_LOG_LEVEL));
}

TEST(TimeEventVector, IntervalsStatesAndTransitions) {
    // A vector for the VOICE class, filled directly with annotations given out of time order.
    AudioFileDataGenerator::TimeEventVector v("VOICE");
    EXPECT_TRUE(v.addEvent({Annotation::VOICE, 2.0, 3.0}));
    EXPECT_TRUE(v.addEvent({Annotation::VOICE, 0.5, 1.0}));
    EXPECT_TRUE(v.addEvent({Annotation::VOICE, 1.0, 1.5}));  // touches the one before
    // The intervals are stored sorted as start and stop pairs in one flat sequence, with touching
    // pairs kept apart.
    EXPECT_EQ((std::vector<double>{0.5, 1.0, 1.0, 1.5, 2.0, 3.0}), std::vector<double>(v.begin(), v.end()));
    EXPECT_FALSE(v.addEvent({Annotation::VOICE, 3.0, 2.5}));  // start after stop: unchanged
    EXPECT_EQ(6u, v.size());

    // The steps go forward in time. A start is exclusive and a stop inclusive, each shifted by
    // 1e-6: 0.5 is off, 0.5000011 is on, and 1.5000005 is still on since it is within 1e-6 of the
    // stop 1.5.
    struct Step {
        double t;
        bool bState;
    } steps[] = {{0.5, false}, {0.5000011, true}, {1.2, true}, {1.5000005, true}, {1.6, false}, {2.5, true}, {3.5, false}};
    for (const Step& s : steps) EXPECT_EQ(s.bState, v.getTarget(s.t)) << s.t;
    // After reset, an earlier time, 0.1, can be asked again.
    v.reset();
    EXPECT_FALSE(v.getTarget(0.1));

    // A window counts as a transition when a start or stop lies inside it, as 0.5 lies within
    // (0.49, 0.51); a time exactly at the window's beginning, such as 0.5 in (0.5, 0.6) or 3.0 in
    // (3.0, 4.0), does not count.
    EXPECT_TRUE(v.isTransitionWindow(0.49, 0.51));
    EXPECT_FALSE(v.isTransitionWindow(0.5, 0.6));
    EXPECT_FALSE(v.isTransitionWindow(1.6, 1.9));
    EXPECT_FALSE(v.isTransitionWindow(3.0, 4.0));

    std::ostringstream text;
    v.write(text);
    // Times are listed in order, with starts shown as ON and stops as OFF.
    EXPECT_EQ(0u, text.str().find("\n\tTime event 0 : 0.5s : ON\n\tTime event 1 : 1s : OFF"));

    // An interval inside the existing [2, 3] is refused and, unlike the reversed interval above,
    // leaves the vector empty.
    EXPECT_FALSE(v.addEvent({Annotation::VOICE, 2.5, 2.7}));  // inside [2, 3]: emptied
    EXPECT_TRUE(v.empty());
}

TEST_F(AudioFileGeneratorTest, SavedGeneratorLoadsWithItsConfiguration) {
    // Non-default windowing and a time limit, so the round trip shows that each field is saved
    // rather than defaulted.
    AudioFileDataGenerator::Config conf = config({"SF_440", "OTHER"}, 32, 16);
    conf.m_dMaxAudioTime = 1.5;
    AudioFileDataGenerator gen;
    ASSERT_TRUE(gen.configure(conf));
    std::ostringstream out;
    ASSERT_TRUE(saveDataGeneratorToStream(out, gen, {}));
    std::istringstream in(out.str());
    Handle<DataGenerator> hLoaded(loadDataGeneratorFromStream(in));
    ASSERT_FALSE(hLoaded.isNull()) << out.str();
    AudioFileDataGenerator* pLoaded = dynamic_cast<AudioFileDataGenerator*>(hLoaded.get());
    ASSERT_NE(nullptr, pLoaded);
    EXPECT_EQ(conf.m_vClasses, pLoaded->getConfig().m_vClasses);
    EXPECT_EQ(1.5, pLoaded->getConfig().m_dMaxAudioTime);
    EXPECT_EQ(32u, pLoaded->getConfig().m_audioConfig.m_uiWindowSizeMs);
    EXPECT_EQ(16u, pLoaded->getConfig().m_audioConfig.m_uiWindowOverlapMs);
    ASSERT_FALSE(pLoaded->getConfig().m_pFeatureComputer.isNull());
    // The saved XML must carry these class and field names.
    for (const char* szKey : {"MLAudioFileDataGenerator", "MLAudioFileDataGeneratorConfig", "m_audioConfig",
                              "m_pFeatureComputer", "m_dMaxAudioTime", "m_vClasses", "AudioFeatureComputerWithInputsImpl"})
        EXPECT_NE(std::string::npos, out.str().find(szKey)) << szKey;

    // The feature computer's pointer given the class number of the
    // windowing record (read as an object before it): refused, not handed
    // over as a feature computer.
    std::string strXml = out.str();
    const std::size_t uiWindowing = strXml.find("<m_audioConfig class_id=\"");
    const std::size_t uiComputer = strXml.find("<m_pFeatureComputer class_id=\"");
    ASSERT_NE(std::string::npos, uiWindowing);
    ASSERT_NE(std::string::npos, uiComputer);
    // 25 is the length of <m_audioConfig class_id=" up to and including the quote; the id is read
    // up to the closing quote.
    const std::string strWindowingId = strXml.substr(uiWindowing + 25, strXml.find('"', uiWindowing + 25) - uiWindowing - 25);
    // 30 is the same length for <m_pFeatureComputer class_id=".
    const std::size_t uiIdStart = uiComputer + 30;
    // The feature computer's class id is replaced by the windowing record's, so the loader meets
    // an object of the wrong class in the computer's place.
    strXml.replace(uiIdStart, strXml.find('"', uiIdStart) - uiIdStart, strWindowingId);
    Telvaro::Test::LogCapture capture;
    std::istringstream bad(strXml);
    Handle<DataGenerator> hBad(loadDataGeneratorFromStream(bad));
    // Loading must give a null handle and log a parse failure.
    EXPECT_TRUE(hBad.isNull()) << strXml;
    EXPECT_TRUE(capture.contains("voxmantle.serialization", "failed to parse data generator: "));
}

} // namespace
