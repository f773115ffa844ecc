// The tone-detector training generator: one pass per frequency class with
// the spectral-range feature retuned, against numpy on sox audio; class
// lists, status marks, failures and the archive.
#include "AudioGenTestUtil.h"

#include "LogCapture.h"
#include "TempDir.h"

#include <telvaro/AudioSetParser.h>
#include <telvaro/MLAudioSetDataGeneratorForToneDetector.h>
#include <telvaro/MLDataGeneratorFactory.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using namespace MLTest;

namespace {

// Drives the tone-detector training generator end to end. toneConfig builds a config that retunes
// one spectral-range feature per class frequency, and the fixture writes WAV files, their
// annotations and list files into a temporary directory. Each test then calls setCurrentFilename
// with a list before gotoStart and generateNext. Class frequencies come from the configured SF_
// names or, with automatic extraction, from the annotations of the listed files. Expected windows
// come from the reference helper and are compared pattern by pattern, while LogCapture checks
// logged errors and pass summaries, alongside refused inputs, status marks and the archive round
// trip.
const char cGEN_LOGGER[] = "voxmantle.ml.generator.FileSetDataGenerator";
const char cSUM_LOGGER[] = "voxmantle.ml.generator.AudioSetDataGeneratorForToneDetector.summary";
const char cFEATURE[] = "spectralrange-440-40_spectrum";

// Casts a frequency in hertz straight to an annotation type, so sf(440) is the annotation the
// generator takes as class SF_440 with frequency 440.
Annotation::AnnotationType sf(int in_iHz) { return static_cast<Annotation::AnnotationType>(in_iHz); }

// Fixes the width parameter at 40 and leaves the frequency parameter free, so each class pass
// retunes cFEATURE to that class's frequency; the tolerance of 10 hertz is a default that some
// tests override.
AudioSetDataGeneratorForToneDetector::Config toneConfig(const std::vector<std::string>& in_vClasses,
                                                        bool in_bAutomaticClasses = false) {
    AudioSetDataGeneratorForToneDetector::Config c;
    c.m_bAutomaticClassExtraction = in_bAutomaticClasses;
    c.m_audioGenConfig.m_pFeatureComputer = makeComputer({cFEATURE});
    c.m_audioGenConfig.m_vClasses = in_vClasses;
    c.m_strFeatureName = cFEATURE;
    c.m_strFixParamName = "spectralrange.widthHz";
    c.m_iFixParamValue = 40;
    c.m_strVariableParamName = "spectralrange.frequencyHz";
    c.m_iClassFrequencyTolerance = 10;
    return c;
}

class ToneDetectorGeneratorTest : public ::testing::Test {
protected:
    // Each test starts without this variable set, whatever the calling environment exports.
    void SetUp() override { unsetenv("TELVARO_CPA_DATA"); }
    std::string path(const std::string& in_strName) const { return (dir.path() / in_strName).string(); }
    // Writes the list into the temporary directory and returns its full path; its entries may be
    // relative to the list's own directory or absolute, as later tests use both.
    std::string list(const std::string& in_strName, const std::string& in_strText) {
        dir.write(in_strName, in_strText);
        return path(in_strName);
    }
    // Creates any parent directory first, then writes the WAV from the parts (µ-law when asked)
    // and its annotations; failures are recorded with EXPECT, so the test keeps running.
    std::string file(const std::string& in_strName, const std::vector<AudioPart>& in_vParts,
                     const std::vector<Annotation>& in_vAnnotations, bool in_bULaw = false) {
        const std::string strPath = path(in_strName);
        std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
        EXPECT_TRUE(makeWav(dir.str(), strPath, in_vParts, in_bULaw));
        EXPECT_TRUE(annotate(strPath, in_vAnnotations));
        return strPath;
    }
    Telvaro::Test::TempDir dir;
};

TEST_F(ToneDetectorGeneratorTest, PassesPerClassAgreeWithNumpy) {
    // Two half-second tones at 440 and 620 Hz, then a quarter second of noise; each tone is
    // annotated with its own class, 0.01 s inside its half.
    const std::vector<AudioPart> vParts{{"tone", 0.5, 440}, {"tone", 0.5, 620}, {"noise", 0.25}};
    const std::vector<Annotation> vAnnotations{{sf(440), 0.01, 0.49}, {sf(620), 0.51, 0.99}};
    // The same audio as plain PCM in a subdirectory and as µ-law at the top level; the list names
    // a.wav relative to its own directory and b.wav by absolute path, so both kinds of entry are
    // read.
    const std::string strA = file("set/a.wav", vParts, vAnnotations, false);
    const std::string strB = file("b.wav", vParts, vAnnotations, true);
    const std::string strList = list("set/tones.lst", "a.wav\n" + strB + "\n");

    Telvaro::Test::LogCapture capture;
    AudioSetDataGeneratorForToneDetector gen;
    ASSERT_TRUE(gen.configure(toneConfig({"SF_440", "SF_620", "OTHER"})));
    ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
    // Only the SF_ names give frequencies; OTHER adds none.
    EXPECT_EQ((std::vector<std::uint32_t>{440, 620}), gen.getClassFrequencies());

    // numpy: per class, per file, the spectral range at that frequency and
    // (t, 1 - t) for the class's own component.
    const std::vector<std::vector<std::pair<double, double> > > vIntervals{{{0.01, 0.49}}, {{0.51, 0.99}}};
    std::vector<Window> vExpected;
    // Builds the expected stream in generator order: every file for class 440, then every file for
    // class 620, each with the feature tuned to that class.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string strFeature = "spectralrange-" + std::string(i == 0 ? "440" : "620") + "-40_spectrum";
        for (const std::string& strWav : {strA, strB}) {
            std::vector<Window> v;
            ASSERT_TRUE(reference(dir.str(), strWav, 128, 128, {strFeature}, {vIntervals[i]}, false, v));
            // Turns the one-column reference target into the (class, rest) pair the generator
            // gives; a window inside the 440 interval has t = 1 and becomes (1, 0).
            for (Window& w : v) w.vTarget = {w.vTarget[0], 1.0 - w.vTarget[0]};
            vExpected.insert(vExpected.end(), v.begin(), v.end());
        }
    }
    // Two full passes check that gotoStart rewinds both the class and the file position, giving
    // the same windows each time.
    for (int iPass = 0; iPass < 2; ++iPass) {
        ASSERT_TRUE(gen.gotoStart());
        std::vector<Window> vActual;
        bool bAtEndEarly = false;
        while (gen.generateNext()) {
            // Records whether atEnd was ever true while a pattern was still being produced; it
            // must turn true only after the last one.
            bAtEndEarly = bAtEndEarly || gen.atEnd();
            DoubleVector in, target;
            ASSERT_TRUE(gen.getInput(in));
            ASSERT_TRUE(gen.getTarget(target));
            // The window time is read from the per-file generator in use, so the cast must succeed
            // for every pattern.
            AudioFileDataGenerator* pCurrent = dynamic_cast<AudioFileDataGenerator*>(gen.getCurrentDataGenerator());
            ASSERT_NE(nullptr, pCurrent);
            vActual.push_back({pCurrent->getCurrentAudioTime(), std::vector<double>(in.begin(), in.end()),
                               std::vector<double>(target.begin(), target.end())});
        }
        expectSameWindows(vExpected, vActual, "pass " + std::to_string(iPass));
        EXPECT_FALSE(bAtEndEarly);
        EXPECT_TRUE(gen.atEnd());
        // After the last class the index equals the number of classes, 2.
        EXPECT_EQ(2u, gen.getCurrentClass());
    }
    // Each of the two outer passes logs one summary per class, hence a count of 2 for each.
    EXPECT_EQ(2u, capture.count(cSUM_LOGGER, "Data generation pass for class SF_440", DEBUG_LOG_LEVEL));
    EXPECT_EQ(2u, capture.count(cSUM_LOGGER, "Data generation pass for class SF_620", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(capture.contains(cGEN_LOGGER, "End of set reached, status:All files have been processed"));
    EXPECT_TRUE(capture.contains(cGEN_LOGGER, "End of entire training set reached"));
}

TEST_F(ToneDetectorGeneratorTest, ClassListsFromConfiguredNames) {
    // One 0.2 s file annotated SF_440 over its whole length, shared by every case below.
    const std::string strWav = file("a.wav", {{"tone", 0.2, 440}}, {{sf(440), 0.0, 0.2}});
    const std::string strList = list("list.lst", strWav + "\n");
    // iHalfWidth and iStep feed the intermediate-class settings; vFrequencies is the expected
    // class list whether or not the list file is accepted.
    struct Case {
        const char* szName;
        std::vector<std::string> vClasses;
        std::int32_t iHalfWidth, iStep;
        bool bOk;
        std::vector<std::uint32_t> vFrequencies;
        const char* szMessage;  // logged when not null
    } cases[] = {
        {"two numbered types", {"SF_440", "SF_620"}, 0, 0, true, {440, 620}, nullptr},
        {"a named type gives its value", {"VOICE"}, 0, 0, true, {4004}, nullptr},
        {"names that are no class",
         {"nonsense", "OTHER"},
         0,
         0,
         false,
         {},
         "Could not find any valid classes to be used with annotated file."},
        {"intermediate classes", {"SF_440"}, 10, 5, true, {430, 435, 440, 445}, nullptr},
        {"a half-width beyond the class gives none",
         {"SF_440"},
         500,
         5,
         false,
         {},
         "Could not find any valid classes"},
        {"a step of 0 is refused", {"SF_440"}, 10, 0, false, {}, "Intermediate classes need a positive half-width"},
        {"a negative half-width is refused", {"SF_440"}, -10, 5, false, {}, "Intermediate classes need a positive"},
        {"intermediate classes around a named type",
         {"SF_440", "VOICE"},
         10,
         5,
         false,
         {430, 435, 440, 445},
         "Assertion failed (static_cast<unsigned>(eType) < static_cast<unsigned>(AnnotatedFile::Annotation::SF_MAX))"},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        AudioSetDataGeneratorForToneDetector gen;
        AudioSetDataGeneratorForToneDetector::Config conf = toneConfig(c.vClasses);
        // With half-width 10 and step 5 around 440 the expected frequencies are 430, 435, 440 and
        // 445, starting at 440 − 10 and stopping before 440 + 10; with half-width 500, 440 − 500
        // is below zero and that case expects no class at all.
        conf.m_iIntermediateClassHalfWidth = c.iHalfWidth;
        conf.m_iIntermediateClassStep = c.iStep;
        // configure accepts every case; the class settings are checked only when
        // setCurrentFilename builds the class list.
        ASSERT_TRUE(gen.configure(conf));
        EXPECT_EQ(c.bOk, gen.setCurrentFilename(strList.c_str())) << c.szName;
        // The last case expects the call to fail with the SF_MAX assertion logged, yet still
        // expects the SF_440 intermediates in the frequency list.
        EXPECT_EQ(c.vFrequencies, gen.getClassFrequencies()) << c.szName;
        if (c.szMessage) {
            EXPECT_TRUE(capture.contains("", c.szMessage, ERROR_LOG_LEVEL)) << c.szName << "\n" << capture.dump();
        }
        // A refused list leaves no per-file generators, so gotoStart has nothing to start.
        if (!c.bOk) {
            EXPECT_EQ(0u, gen.getNbDataGenerators()) << c.szName;
            EXPECT_FALSE(gen.gotoStart()) << c.szName;
        }
    }
}

TEST_F(ToneDetectorGeneratorTest, AutomaticClassesComeFromTheAnnotations) {
    // one.wav carries SF_440 and SF_620, two.wav SF_440 and VOICE, named.wav only VOICE; only the
    // SF_ annotations are expected to become classes.
    const std::string strOne = file("sets/one.wav", {{"tone", 0.3, 440}}, {{sf(440), 0.0, 0.1}, {sf(620), 0.1, 0.2}});
    const std::string strTwo = file("sets/two.wav", {{"tone", 0.3, 440}}, {{sf(440), 0.0, 0.1}, {Annotation::VOICE, 0.1, 0.2}});
    const std::string strNamed = file("sets/named.wav", {{"tone", 0.3, 440}}, {{Annotation::VOICE, 0.0, 0.1}});
    {
        // Four entries: a relative name resolved against the list's directory, an absolute path to
        // no file, a relative name to no file, and an absolute path; the two bad kinds are
        // expected to log different messages.
        const std::string strList =
            list("sets/auto.lst", "one.wav\n" + path("sets/missing.wav") + "\nnowhere.wav\n" + strTwo + "\n");
        Telvaro::Test::LogCapture capture;
        AudioSetDataGeneratorForToneDetector gen;
        ASSERT_TRUE(gen.configure(toneConfig({"OTHER"}, true)));
        ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
        // SF_440 appears in both readable files but is listed once; VOICE from two.wav adds no
        // frequency.
        EXPECT_EQ((std::vector<std::uint32_t>{440, 620}), gen.getClassFrequencies());
        // The per-file generators got the configured names, then those found.
        EXPECT_EQ((std::vector<std::string>{"OTHER", "SF_440", "SF_620"}), gen.getConfig().m_dataGenConfig.m_vClasses);
        EXPECT_TRUE(capture.hasExact("", "Could not open input file " + path("sets/missing.wav") + ": No such file or directory",
                                     ERROR_LOG_LEVEL))
            << capture.dump();
        EXPECT_TRUE(capture.contains("", "Error in filename nowhere.wav. File will be skipped.", ERROR_LOG_LEVEL));
        // Only one.wav and two.wav yield generators.
        EXPECT_EQ(2u, gen.getNbDataGenerators());
        // Target components: SF_440, SF_620, then OTHER.
        ASSERT_TRUE(gen.gotoStart());
        std::size_t n = 0;
        while (gen.generateNext()) ++n;
        // The expected count is written as 2 × 2 × 18 = 72, with one factor for the two class
        // passes and one for the two readable files.
        EXPECT_EQ(2u * 2u * 18u, n);
    }
    {
        // Each listed file that cannot be read for its classes is named with
        // the reason.
        std::filesystem::create_directories(path("sets/folder"));
        const struct {
            std::string strPath;
            const char* szReason;
        } refused[] = {
            {path("sets/folder"), "a directory, not a regular file"},
            {"/dev/zero", "not a regular file"},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.strPath);
            const std::string strList = list("sets/refused.lst", r.strPath + "\none.wav\n");
            Telvaro::Test::LogCapture capture;
            AudioSetDataGeneratorForToneDetector gen;
            ASSERT_TRUE(gen.configure(toneConfig({"OTHER"}, true)));
            // The return value is not checked; only the logged reason for each entry that is not a
            // regular file matters here.
            gen.setCurrentFilename(strList.c_str());
            EXPECT_TRUE(capture.hasExact("", "Could not open input file " + r.strPath + ": " + r.szReason, ERROR_LOG_LEVEL))
                << capture.dump();
        }
    }
    {
        const std::string strList = list("sets/named.lst", "named.wav\n");
        Telvaro::Test::LogCapture capture;
        AudioSetDataGeneratorForToneDetector gen;
        // With no configured class and a file holding only VOICE, no SF_ annotation is found and
        // the list is refused.
        ASSERT_TRUE(gen.configure(toneConfig({}, true)));
        EXPECT_FALSE(gen.setCurrentFilename(strList.c_str()));
        EXPECT_TRUE(capture.contains("", "Assertion failed (vSFAnnotation.size() > 0)"));
        // A list that does not exist is refused with its own message, distinct from a bad entry
        // inside a list.
        EXPECT_FALSE(gen.setCurrentFilename(path("sets/no.lst").c_str()));
        EXPECT_TRUE(capture.contains("", "Could not open file " + path("sets/no.lst") +
                                             " containing audio set for the AudioSetDataGenerator"));
    }
}

// The list file read for the automatic classes keeps the bounds of the set's
// own list reading: a list with a line past the name bound, or past the
// list bound (a large generated file without a line feed), is refused
// before any audio file is read for its classes, and the long line is never
// held or logged whole.
TEST_F(ToneDetectorGeneratorTest, AutomaticClassesFromAListPastItsBounds) {
    // A valid first entry makes sure the first case fails on its long second line and not for lack
    // of classes.
    const std::string strOne = file("one.wav", {{"tone", 0.3, 440}}, {{sf(440), 0.0, 0.1}});
    const struct {
        const char* szName;
        std::string strText;
    } cases[] = {
        {"a name past the name bound", strOne + "\n" + std::string(Audio::AudioSetParser::cMAX_NAME_BYTES + 1, 'a') + "\n"},
        {"a list past the list bound, no line feed", std::string(Audio::AudioSetParser::cMAX_LIST_BYTES + 1, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::string strList = list("long.lst", c.strText);
        Telvaro::Test::LogCapture capture;
        AudioSetDataGeneratorForToneDetector gen;
        ASSERT_TRUE(gen.configure(toneConfig({"OTHER"}, true)));
        EXPECT_FALSE(gen.setCurrentFilename(strList.c_str()));
        EXPECT_TRUE(gen.getClassFrequencies().empty());
        EXPECT_TRUE(capture.contains("", "Could not open file " + strList +
                                             " containing audio set for the AudioSetDataGenerator", ERROR_LOG_LEVEL));
        // Every logged message must stay below the name bound, which shows the long line was never
        // logged whole; the failure output is cut to 200 characters.
        for (const auto& event : capture.events())
            EXPECT_LT(event.strMessage.size(), Audio::AudioSetParser::cMAX_NAME_BYTES) << event.strMessage.substr(0, 200);
    }
}

// The class list is made once per list, whatever the number of calls: a
// second setCurrentFilename does not append the classes again.
TEST_F(ToneDetectorGeneratorTest, ClassesAreNotAppendedAgainByASecondList) {
    // two.wav repeats 440 and adds 700 before it, so the merged list must keep first-seen order
    // with no duplicate.
    const std::string strOne = file("one.wav", {{"tone", 0.3, 440}}, {{sf(440), 0.0, 0.1}, {sf(620), 0.1, 0.2}});
    const std::string strTwo = file("two.wav", {{"tone", 0.3, 440}}, {{sf(700), 0.0, 0.1}, {sf(440), 0.1, 0.2}});
    const std::string strListOne = list("one.lst", strOne + "\n");
    const std::string strListTwo = list("two.lst", strTwo + "\n");
    for (const bool bAutomatic : {false, true}) {
        SCOPED_TRACE(bAutomatic ? "automatic classes" : "configured classes");
        AudioSetDataGeneratorForToneDetector gen;
        ASSERT_TRUE(gen.configure(toneConfig(bAutomatic ? std::vector<std::string>{"OTHER"}
                                                        : std::vector<std::string>{"SF_440", "SF_620", "SF_700", "OTHER"},
                                             bAutomatic)));
        ASSERT_TRUE(gen.setCurrentFilename(strListOne.c_str()));
        // The same list twice and then a second list must give the classes as if each distinct
        // file had been read once.
        ASSERT_TRUE(gen.setCurrentFilename(strListOne.c_str()));
        ASSERT_TRUE(gen.setCurrentFilename(strListTwo.c_str()));
        EXPECT_EQ((std::vector<std::uint32_t>{440, 620, 700}), gen.getClassFrequencies());
        if (bAutomatic) {
            EXPECT_EQ((std::vector<std::string>{"OTHER", "SF_440", "SF_620", "SF_700"}),
                      gen.getConfig().m_dataGenConfig.m_vClasses);
        }
    }
}

TEST_F(ToneDetectorGeneratorTest, TargetsAndStatusMarksOfNeighbouringClasses) {
    // One SF_445 (or SF_455) interval; the classes of the pass are 440 and
    // the neighbour; no tolerance, so class 440 does not take the neighbour.
    struct Case {
        // bMark is whether the overtolerance marks are expected while class 440 is the current
        // class.
        int iNeighbour;
        bool bMark;
    } cases[] = {{445, true}, {455, false}};
    for (const Case& c : cases) {
        // The neighbour interval from 0.1 s to 0.405 s lies on a 440 Hz tone, so the audio is at
        // 440 while the annotation names the neighbour.
        const std::string strWav = file("n" + std::to_string(c.iNeighbour) + ".wav", {{"tone", 0.5, 440}},
                                        {{sf(c.iNeighbour), 0.1, 0.405}});
        const std::string strList = list("n.lst", strWav + "\n");
        AudioSetDataGeneratorForToneDetector gen;
        AudioSetDataGeneratorForToneDetector::Config conf =
            toneConfig({"SF_440", "SF_" + std::to_string(c.iNeighbour), "OTHER"});
        // With tolerance 0 the cases differ only in the neighbour's distance from 440: 5 Hz
        // against 15 Hz.
        conf.m_iClassFrequencyTolerance = 0;
        ASSERT_TRUE(gen.configure(conf));
        ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
        ASSERT_TRUE(gen.gotoStart());
        bool bSeenMark = false, bSeenTransition = false;
        // Stops on the first pattern of class 1 without consuming it, so the do-while below reads
        // that pattern's target before advancing.
        while (gen.generateNext() && gen.getCurrentClass() == 0) {
            DoubleVector target;
            ASSERT_TRUE(gen.getTarget(target));
            // Class 440 is never annotated here.
            EXPECT_EQ((std::vector<double>{0, 1}), std::vector<double>(target.begin(), target.end()));
            std::ostringstream status;
            gen.dumpStatus(status);
            // The status must begin with the current class name and also name the file and
            // pattern.
            EXPECT_EQ(0u, status.str().find("Current class SF_440 ")) << status.str();
            EXPECT_NE(std::string::npos, status.str().find("File " + strWav + " : Pattern ")) << status.str();
            bSeenMark = bSeenMark || status.str().find("*** OVERTOLERANCE ERROR *** ") != std::string::npos;
            bSeenTransition =
                bSeenTransition || status.str().find("*** OVERTOLERANCE TRANSITION FRAME ***") != std::string::npos;
        }
        EXPECT_EQ(c.bMark, bSeenMark) << c.iNeighbour;
        EXPECT_EQ(c.bMark, bSeenTransition) << c.iNeighbour;
        // Pass 1: the neighbour's own class.
        DoubleVector target;
        ASSERT_EQ(1u, gen.getCurrentClass());
        std::size_t uiOn = 0;
        do {
            ASSERT_TRUE(gen.getTarget(target));
            // In this pass target[0] is the neighbour's class, so this counts the windows marked
            // as that class.
            uiOn += target[0] == 1.0 ? 1 : 0;
        } while (gen.generateNext());
        EXPECT_EQ(19u, uiOn);  // window ends from 0.112 s to 0.4 s
    }
}

// A feature computer without a signal-feature pool.
class PlainComputer : public Math::FeatureComputerWithInputs {
public:
    bool reset() override { return true; }
    // Always yields a single feature of value 1; the class has no signal-feature pool, which the
    // first case below needs.
    bool computeFeatures(DoubleVector& out) override {
        out.push_back(1.0);
        return true;
    }
    // Accepts any input and ignores it.
    bool setInput(const char*, const DoubleVector&) override { return true; }
};

TEST_F(ToneDetectorGeneratorTest, FeaturesThatCannotBeRetunedFailThePass) {
    const std::string strWav = file("a.wav", {{"tone", 0.2, 440}}, {{sf(440), 0.0, 0.2}});
    const std::string strList = list("a.lst", strWav + "\n");
    struct Case {
        const char* szName;
        bool bPlainComputer;
        const char* szFeature;
        const char* szError;
    } cases[] = {
        {"no pool", true, cFEATURE, "Could not cast FeatureComputer in old implementation  with SignalFeaturePool."},
        {"no such feature", false, "harmonicproduct_spectrum", "Could not configure audio feature harmonicproduct_spectrum"},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        AudioSetDataGeneratorForToneDetector gen;
        AudioSetDataGeneratorForToneDetector::Config conf = toneConfig({"SF_440"});
        // Swaps in PlainComputer, so the config still names cFEATURE but the computer cannot be
        // retuned.
        if (c.bPlainComputer) conf.m_audioGenConfig.m_pFeatureComputer = AudioFileDataGenerator::FeatureComputerHandle(new PlainComputer);
        conf.m_strFeatureName = c.szFeature;
        ASSERT_TRUE(gen.configure(conf));
        // Both the configuration and the list are accepted; the retuning failure shows only when
        // gotoStart sets up the first class pass.
        ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
        EXPECT_FALSE(gen.gotoStart()) << c.szName;
        EXPECT_TRUE(capture.contains(cGEN_LOGGER, c.szError, ERROR_LOG_LEVEL)) << c.szName << "\n" << capture.dump();
    }
    // Before any list there is no class to tune for.
    AudioSetDataGeneratorForToneDetector gen;
    // With no list set there is no class list, so neither starting nor generating can succeed.
    EXPECT_FALSE(gen.gotoStart());
    EXPECT_FALSE(gen.generateNext());
    DataGeneratorWithConfig::Config other;
    // A config of the base type is rejected; configure needs the tone-detector config.
    EXPECT_FALSE(gen.configure(other));
}

TEST_F(ToneDetectorGeneratorTest, ArchiveKeepsTheStoredFieldsOnly) {
    AudioSetDataGeneratorForToneDetector::Config conf = toneConfig({"SF_440", "OTHER"});
    conf.m_iIntermediateClassHalfWidth = 10;
    conf.m_iIntermediateClassStep = 5;
    // Every field is moved off its default so each can be checked after the round trip.
    conf.m_bAutomaticClassExtraction = true;
    conf.m_iClassFrequencyTolerance = 7;
    AudioSetDataGeneratorForToneDetector gen;
    ASSERT_TRUE(gen.configure(conf));
    std::ostringstream out;
    ASSERT_TRUE(saveDataGeneratorToStream(out, gen, {}));
    for (const char* szKey : {"\"MLAudioSetDataGenForToneDetector\"", "\"MLAudioSetDataGenForToneDetectorConfig\"",
                              "<m_audioGenConfig", "<m_strFeatureName>spectralrange-440-40_spectrum<",
                              "<m_strFixParamName>spectralrange.widthHz<", "<m_iFixParamValue>40<",
                              "<m_strVariableParamName>spectralrange.frequencyHz<", "<m_bAutomaticClassExtraction>1<",
                              "<m_iClassFrequencyTolerance>7<"})
        EXPECT_NE(std::string::npos, out.str().find(szKey)) << szKey << "\n" << out.str();
    // The intermediate-class fields are not written at all, and the loaded half-width below is 0.
    EXPECT_EQ(std::string::npos, out.str().find("Intermediate"));
    std::istringstream in(out.str());
    Handle<DataGenerator> hLoaded(loadDataGeneratorFromStream(in));
    AudioSetDataGeneratorForToneDetector* pLoaded = dynamic_cast<AudioSetDataGeneratorForToneDetector*>(hLoaded.get());
    ASSERT_NE(nullptr, pLoaded) << out.str();
    const AudioSetDataGeneratorForToneDetector::Config& loaded = pLoaded->getToneConfig();
    EXPECT_EQ(conf.m_strFeatureName, loaded.m_strFeatureName);
    EXPECT_EQ(40, loaded.m_iFixParamValue);
    EXPECT_TRUE(loaded.m_bAutomaticClassExtraction);
    EXPECT_EQ(7, loaded.m_iClassFrequencyTolerance);
    EXPECT_EQ(0, loaded.m_iIntermediateClassHalfWidth);
    EXPECT_EQ(conf.m_audioGenConfig.m_vClasses, loaded.m_audioGenConfig.m_vClasses);
    // Loading also copies the class names into the data-generator config seen through getConfig.
    EXPECT_EQ(conf.m_audioGenConfig.m_vClasses, pLoaded->getConfig().m_dataGenConfig.m_vClasses);
}

} // namespace
