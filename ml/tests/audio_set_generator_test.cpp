// The voice-activity generator and the file-set / audio-set generators over
// lists of annotated WAV files made by sox.
#include "AudioGenTestUtil.h"

#include "FdLimit.h"
#include "FifoCall.h"
#include "HeapInUse.h"
#include "LogCapture.h"
#include "QuietLog.h"
#include "TempDir.h"

#include <telvaro/MLAudioSetDataGenerator.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLVadAudioFileDataGenerator.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using namespace MLTest;

namespace {

// Logger of the file-set generators; the "Switching to file " lines are counted on this name with
// ".summary" appended.
const char cSET_LOGGER[] = "voxmantle.ml.generator.FileSetDataGenerator";

// Every generator in these tests gets its per-file config from here. That lets a set's patterns be
// compared one for one with those of a single file read alone. Each call builds a new feature
// computer over the two named features.
AudioFileDataGenerator::Config audioConfig(const std::vector<std::string>& in_vClasses) {
    AudioFileDataGenerator::Config c;
    c.m_pFeatureComputer = makeComputer({"max", "sumsquaredamplitude"});
    c.m_vClasses = in_vClasses;
    return c;
}

// The set's own Config type wraps the per-file config, so callers must pass the concrete generator
// type. ASSERT_TRUE in a void helper only returns from the helper, so the calling test goes on
// after a failed configure.
template <class SetGenerator>
void configureSet(SetGenerator& io_gen, const std::vector<std::string>& in_vClasses) {
    typename SetGenerator::Config config;
    config.m_dataGenConfig = audioConfig(in_vClasses);
    ASSERT_TRUE(io_gen.configure(config));
}

// Three short annotated WAVs in set/ plus a file named text.wav that is not a WAV, shared by the
// file-set tests below.
class AudioSetGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Relative list entries then resolve only beside the list unless a test sets the variable
        // itself. TearDown clears it again so one test's setenv cannot reach the next.
        unsetenv("TELVARO_CPA_DATA");
        // Three files of different lengths and tones, each with one VOICE interval.
        const double durations[] = {0.4, 0.3, 0.5};
        // Each file has its own tone and length, so its windows differ from the others' and a set
        // that gave the files in the wrong order would fail the comparison.
        const int tones[] = {440, 620, 1000};
        for (int i = 0; i < 3; ++i) {
            const std::string strPath = path("set/f" + std::to_string(i) + ".wav");
            // Idempotent, so calling it on every turn of the loop is harmless.
            std::filesystem::create_directories(dir.path() / "set");
            ASSERT_TRUE(makeWav(dir.str(), strPath, {{"tone", durations[i], tones[i]}}, i == 1));
            ASSERT_TRUE(annotate(strPath, {{Annotation::VOICE, 0.1, 0.2}}));
            vFiles.push_back(strPath);
        }
        // The file exists and names itself .wav, yet the per-file generator refuses it; lists use
        // it as the entry that is there but unreadable as audio.
        MLTest::writeFile(path("set/text.wav"), "RIFF but not a WAV file");
    }
    void TearDown() override { unsetenv("TELVARO_CPA_DATA"); }

    std::string path(const std::string& in_strName) const { return (dir.path() / in_strName).string(); }
    // Writes the list text under the temp directory and returns its absolute path, which is what
    // setCurrentFilename receives.
    std::string list(const std::string& in_strName, const std::string& in_strText) {
        dir.write(in_strName, in_strText);
        return path(in_strName);
    }
    // The windows of one file read alone.
    std::vector<Window> alone(const std::string& in_strFile) {
        // Reference windows for one file. EXPECT rather than ASSERT lets the helper still return a
        // vector when a step fails, so the caller's size check reports the mismatch.
        AudioFileDataGenerator gen;
        EXPECT_TRUE(gen.configure(audioConfig({"VOICE", "OTHER"})));
        EXPECT_TRUE(gen.setCurrentFilename(in_strFile.c_str()));
        EXPECT_TRUE(gen.gotoStart());
        return generatorWindows(gen);
    }
    template <class SetGenerator>
    static std::vector<Window> pass(SetGenerator& io_gen) {
        std::vector<Window> v;
        if (!io_gen.gotoStart()) return v;
        while (io_gen.generateNext()) {
            DoubleVector in, target;
            io_gen.getInput(in);
            io_gen.getTarget(target);
            v.push_back({0.0, std::vector<double>(in.begin(), in.end()), std::vector<double>(target.begin(), target.end())});
        }
        return v;
    }
    static void expectInputsAndTargets(const std::vector<Window>& in_vExpected, const std::vector<Window>& in_vActual,
                                       const std::string& in_strWhat) {
        // ASSERT stops before the loop, so vectors of different lengths are never indexed past the
        // shorter one.
        ASSERT_EQ(in_vExpected.size(), in_vActual.size()) << in_strWhat;
        for (std::size_t k = 0; k < in_vExpected.size(); ++k) {
            EXPECT_EQ(in_vExpected[k].vInput, in_vActual[k].vInput) << in_strWhat << " pattern " << k;
            EXPECT_EQ(in_vExpected[k].vTarget, in_vActual[k].vTarget) << in_strWhat << " pattern " << k;
        }
    }
    static std::vector<Window> concat(std::initializer_list<std::vector<Window> > in_parts) {
        std::vector<Window> v;
        for (const auto& part : in_parts) v.insert(v.end(), part.begin(), part.end());
        return v;
    }

    Telvaro::Test::TempDir dir;
    std::vector<std::string> vFiles;
};

// ---------------------------------------------------------------------------
// Voice activity

TEST_F(AudioSetGeneratorTest, VoiceActivityRelabelsQuietWindows) {
    // Tone, silence, tone; VOICE over the end of the first tone, the silence
    // and the start of the second.
    const std::string strWav = path("vad.wav");
    // 2.0 s in all: silence from 1.0 s to 1.5 s, and the VOICE annotation from 0.5 s to 1.8 s
    // spans it.
    ASSERT_TRUE(makeWav(dir.str(), strWav, {{"tone", 1.0, 300}, {"silence", 0.5}, {"tone", 0.5, 300}}, false));
    ASSERT_TRUE(annotate(strWav, {{Annotation::VOICE, 0.5, 1.8}}));
    Telvaro::Test::LogCapture capture;
    VadAudioFileDataGenerator gen;
    ASSERT_TRUE(gen.configure(audioConfig({"VOICE", "OTHER"})));
    ASSERT_TRUE(gen.setCurrentFilename(strWav.c_str()));
    ASSERT_TRUE(gen.gotoStart());
    std::size_t uiVoice = 0, uiRelabelled = 0;
    while (gen.generateNext()) {
        DoubleVector target;
        ASSERT_TRUE(gen.getTarget(target));
        const double t = gen.getCurrentAudioTime();
        // t is taken as the end of the current window; the small tolerance keeps a window ending
        // exactly on an annotation bound on the right side.
        const bool bAnnotated = t > 0.5 + 1e-6 && t <= 1.8 + 1e-6;
        // Windows wholly inside the silence.
        const bool bSilent = t - 0.016 > 1.0 - 1e-9 && t <= 1.5 + 1e-9;
        // Only annotated windows that also contain tone keep VOICE; silent windows inside the
        // annotation, and everything outside it, expect OTHER.
        const std::vector<double> vExpected = bAnnotated && !bSilent ? std::vector<double>{1, 0} : std::vector<double>{0, 1};
        EXPECT_EQ(vExpected, std::vector<double>(target.begin(), target.end())) << t;
        uiVoice += vExpected[0] == 1.0 ? 1 : 0;
        uiRelabelled += bAnnotated && bSilent ? 1 : 0;
    }
    // 51 VOICE windows plus 30 relabelled ones make the 81 windows inside the annotation.
    EXPECT_EQ(51u, uiVoice);
    EXPECT_EQ(30u, uiRelabelled);
    // Each relabelled window logs one DEBUG line from the per-file generator's logger, so the log
    // count must equal the windows counted here.
    EXPECT_EQ(uiRelabelled, capture.count("voxmantle.ml.generator.AudioFileDataGenerator",
                                          "Removing VOICE annotation at audio time: ", DEBUG_LOG_LEVEL));
    // Relabelled windows still count as patterns with a target.
    EXPECT_EQ(gen.getPatternCount(), gen.getTargetPatternCount());
}

TEST_F(AudioSetGeneratorTest, VoiceActivityRefusesOtherClassLists) {
    // Each case breaks exactly one rule: first class exactly "VOICE" (case matters), second
    // exactly "OTHER", and exactly two classes.
    struct Case {
        std::vector<std::string> vClasses;
        const char* szAssertion;
    } cases[] = {
        {{"OTHER", "VOICE"}, "Assertion failed (myConfig.m_vClasses[0] == \"VOICE\")"},
        {{"voice", "OTHER"}, "Assertion failed (myConfig.m_vClasses[0] == \"VOICE\")"},
        {{"VOICE", "NOISE"}, "Assertion failed (myConfig.m_vClasses[1] == \"OTHER\")"},
        {{"VOICE", "OTHER", "NOISE"}, "Assertion failed (myConfig.m_vClasses.size() == 2)"},
    };
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        VadAudioFileDataGenerator gen;
        EXPECT_FALSE(gen.configure(audioConfig(c.vClasses)));
        EXPECT_TRUE(capture.contains("", c.szAssertion)) << c.szAssertion << "\n" << capture.dump();
        // Still unconfigured.
        EXPECT_FALSE(gen.setCurrentFilename(vFiles[0].c_str()));
    }
    Telvaro::Test::LogCapture capture;
    VadAudioFileDataGenerator gen;
    // A base-class config, not the VAD generator's own type, is refused with a type message rather
    // than an assertion.
    DataGeneratorWithConfig::Config other;
    EXPECT_FALSE(gen.configure(other));
    EXPECT_TRUE(capture.contains("", "Could not configure VadAudioFileDataGenerator : configuration provided is not a "
                                     "VadAudioFileDataGenerator::Config"));
}

// ---------------------------------------------------------------------------
// File sets

TEST_F(AudioSetGeneratorTest, BothStrategiesGiveTheFilesInListOrderSkippingRefusedOnes) {
    // Absolute, relative beside the list and relative under TELVARO_CPA_DATA;
    // the second entry is refused by the per-file generator.
    std::filesystem::create_directories(dir.path() / "data");
    // This copy is reachable only through TELVARO_CPA_DATA, since no g2.wav lies beside the list.
    std::filesystem::copy_file(vFiles[2], dir.path() / "data" / "g2.wav");
    setenv("TELVARO_CPA_DATA", path("data").c_str(), 1);
    // The comment line is skipped. text.wav is refused, f1.wav is found beside the list and g2.wav
    // under the data directory, so the expected output is f0, f1, f2 in list order.
    const std::string strList = list("set/list.txt", "# training set\n" + vFiles[0] + "\ntext.wav\nf1.wav\ng2.wav\n");
    const std::vector<Window> vExpected = concat({alone(vFiles[0]), alone(vFiles[1]), alone(vFiles[2])});

    for (int iVariant = 0; iVariant < 2; ++iVariant) {
        Telvaro::Test::LogCapture capture;
        // The static_cast gives both branches of the conditional a common pointer type; the Handle
        // holds the generator for the iteration.
        Handle<FileSetDataGeneratorIf> hGen(iVariant == 0 ? static_cast<FileSetDataGeneratorIf*>(new AudioSetDataGenerator)
                                                          : new LowMemoryAudioSetDataGenerator);
        AudioSetDataGeneratorBase::Config keepAll;
        LowMemoryAudioSetDataGeneratorBase::Config lowMemory;
        keepAll.m_dataGenConfig = lowMemory.m_dataGenConfig = audioConfig({"VOICE", "OTHER"});
        // Each takes only its own record class.
        EXPECT_FALSE(hGen->configure(iVariant == 0 ? static_cast<DataGeneratorWithConfig::Config&>(lowMemory)
                                                   : static_cast<DataGeneratorWithConfig::Config&>(keepAll)));
        // The other variant's config was refused just above; this configure must still succeed
        // afterwards.
        ASSERT_TRUE(hGen->configure(iVariant == 0 ? static_cast<DataGeneratorWithConfig::Config&>(keepAll)
                                                  : static_cast<DataGeneratorWithConfig::Config&>(lowMemory)));
        // pEntity is kept to read the reset counter while the generator holds the handle.
        CountingEntity* pEntity = new CountingEntity;
        ASSERT_TRUE(hGen->setEntityToReset(ResettableHandle(pEntity)));
        ASSERT_TRUE(hGen->setCurrentFilename(strList.c_str()));
        EXPECT_EQ(strList, hGen->getCurrentFilename());
        const std::string strVariant = iVariant == 0 ? "keep-all" : "low-memory";
        // Two passes over the same list. In each pass the set switches from the first file to two
        // others, which gives the four "Switching to file " lines counted after the loop.
        for (int iPass = 0; iPass < 2; ++iPass) {
            // Zeroed per pass so each pass is checked alone: three resets, one per accepted file,
            // and none for the refused text.wav.
            pEntity->m_iResets = 0;
            expectInputsAndTargets(vExpected, pass(*hGen), strVariant + " pass " + std::to_string(iPass));
            EXPECT_TRUE(hGen->atEnd()) << strVariant;
            // One reset at the start of each of the three files.
            EXPECT_EQ(3, pEntity->m_iResets) << strVariant;
            // Once every file is done no per-file generator is current.
            EXPECT_EQ(nullptr, hGen->getCurrentDataGenerator());
            std::ostringstream status;
            hGen->dumpStatus(status);
            EXPECT_EQ("All files have been processed", status.str());
        }
        // Keep-all checks the files once, when the list is read; low-memory in every pass.
        EXPECT_EQ(iVariant == 0 ? 1u : 2u,
                  capture.count(cSET_LOGGER, "text.wav" + std::string(iVariant == 0 ? "" : ")") +
                                                 " exists but setCurrentFilename() failed. Skipping file...",
                                ERROR_LOG_LEVEL))
            << strVariant << "\n"
            << capture.dump();
        // Two files after the first in each of the two passes.
        EXPECT_EQ(4u, capture.count(cSET_LOGGER + std::string(".summary"), "Switching to file "))
            << strVariant;
    }
}

TEST_F(AudioSetGeneratorTest, ListsWithNothingUsable) {
    // Only a comment and a blank line: no entry at all.
    const std::string strEmpty = list("empty.txt", "# nothing\n\n");
    // One entry that is refused and one that does not exist, so every entry is dropped.
    const std::string strRefused = list("set/refused.txt", "text.wav\nmissing.wav\n");
    {
        AudioSetDataGenerator gen;
        configureSet(gen, {"VOICE", "OTHER"});
        // No list has been set yet, so there is no pattern, input or target to give.
        EXPECT_FALSE(gen.generateNext());  // before any pass
        DoubleVector v;
        EXPECT_FALSE(gen.getInput(v));
        EXPECT_FALSE(gen.getTarget(v));
        // Keep-all refuses an empty list and a missing list file.
        EXPECT_FALSE(gen.setCurrentFilename(strEmpty.c_str()));
        EXPECT_FALSE(gen.setCurrentFilename(path("no-list.txt").c_str()));
        // It accepts a list whose entries were all dropped, holding zero per-file generators.
        // gotoStart then fails and the set reports itself at its end.
        EXPECT_TRUE(gen.setCurrentFilename(strRefused.c_str()));
        EXPECT_EQ(0u, gen.getNbDataGenerators());
        EXPECT_FALSE(gen.gotoStart());
        EXPECT_TRUE(gen.atEnd());
        std::ostringstream status;
        gen.dumpStatus(status);
        EXPECT_EQ("All files have been processed", status.str());
    }
    {
        LowMemoryAudioSetDataGenerator gen;
        // Low-memory reports its end even before it is configured.
        EXPECT_TRUE(gen.atEnd());
        configureSet(gen, {"VOICE", "OTHER"});
        // Unlike keep-all it accepts the empty list, but the pass still cannot start.
        EXPECT_TRUE(gen.setCurrentFilename(strEmpty.c_str()));
        EXPECT_FALSE(gen.gotoStart());
        EXPECT_TRUE(gen.atEnd());
    }
}

TEST_F(AudioSetGeneratorTest, FilesWithoutAWindowArePassedOverAndAMissingLastEntryEndsLate) {
    const std::string strShort = path("set/short.wav");
    // 10 ms of tone is shorter than a window, so the file yields no pattern and is passed over
    // with an ERROR.
    ASSERT_TRUE(makeWav(dir.str(), strShort, {{"tone", 0.01, 440}}, false));
    // The missing entry is last, after f2.
    const std::string strList = list("set/list.txt", vFiles[0] + "\nshort.wav\nf2.wav\nmissing.wav\n");
    Telvaro::Test::LogCapture capture;
    LowMemoryAudioSetDataGenerator gen;
    configureSet(gen, {"VOICE", "OTHER"});
    ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
    ASSERT_TRUE(gen.gotoStart());
    // Expected count: the windows of f0 plus those of f2. short.wav adds none and missing.wav ends
    // the pass.
    const std::size_t uiFirst = alone(vFiles[0]).size(), uiLast = alone(vFiles[2]).size();
    std::size_t n = 0;
    while (gen.generateNext()) {
        ++n;
        // f2 is not the last entry: at its last pattern the set is not at its end yet.
        if (n == uiFirst + uiLast) {
            EXPECT_FALSE(gen.atEnd());
        }
    }
    EXPECT_EQ(uiFirst + uiLast, n);
    EXPECT_TRUE(gen.atEnd());
    EXPECT_TRUE(capture.contains(cSET_LOGGER, "Just gone to the start of file " + strShort + " but could not get first window",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.contains(cSET_LOGGER, "End of last audio file reached", DEBUG_LOG_LEVEL));
}

TEST_F(AudioSetGeneratorTest, VoiceActivitySetAndArchives) {
    // Relative names resolved beside the list.
    const std::string strList = list("set/list.txt", "f0.wav\nf1.wav\n");
    struct Case {
        const char* szKey;
        DataGeneratorWithConfig* pGen;
    } cases[] = {
        {"MLAudioSetDataGenerator", new AudioSetDataGenerator},
        {"MLLowMemoryAudioSetDataGenerator", new LowMemoryAudioSetDataGenerator},
        {"MLLowMemoryVadAudioSetDataGenerator", new LowMemoryVadAudioSetDataGenerator},
    };
    for (const Case& c : cases) {
        Handle<DataGeneratorWithConfig> hGen(c.pGen);
        // configureSet needs the concrete type to name its Config, hence a dynamic_cast per
        // generator class.
        if (AudioSetDataGenerator* p = dynamic_cast<AudioSetDataGenerator*>(c.pGen)) configureSet(*p, {"VOICE", "OTHER"});
        if (LowMemoryAudioSetDataGenerator* p = dynamic_cast<LowMemoryAudioSetDataGenerator*>(c.pGen))
            configureSet(*p, {"VOICE", "OTHER"});
        if (LowMemoryVadAudioSetDataGenerator* p = dynamic_cast<LowMemoryVadAudioSetDataGenerator*>(c.pGen))
            configureSet(*p, {"VOICE", "OTHER"});
        FileSetDataGeneratorIf& gen = dynamic_cast<FileSetDataGeneratorIf&>(*c.pGen);
        ASSERT_TRUE(gen.setCurrentFilename(strList.c_str())) << c.szKey;
        // The pass before saving is the reference the reloaded generator must reproduce.
        const std::vector<Window> vOriginal = pass(gen);
        ASSERT_FALSE(vOriginal.empty()) << c.szKey;

        std::ostringstream out;
        ASSERT_TRUE(saveDataGeneratorToStream(out, *c.pGen, {"voxmantle-ml"})) << c.szKey;
        // The archive names both the generator key and its config record, the key with "Config"
        // appended.
        EXPECT_NE(std::string::npos, out.str().find(std::string("\"") + c.szKey + "\"")) << out.str();
        EXPECT_NE(std::string::npos, out.str().find(std::string("\"") + c.szKey + "Config\"")) << out.str();
        std::istringstream in(out.str());
        // The predicate accepts every name it is asked about.
        Handle<DataGenerator> hLoaded(loadDataGeneratorFromStream(in, [](const char*) { return true; }));
        ASSERT_FALSE(hLoaded.isNull()) << c.szKey << "\n" << out.str();
        FileSetDataGeneratorIf* pLoaded = dynamic_cast<FileSetDataGeneratorIf*>(hLoaded.get());
        ASSERT_NE(nullptr, pLoaded);
        // Loading must rebuild the same concrete class, not only something behind the same
        // interface.
        EXPECT_EQ(typeid(*c.pGen), typeid(*pLoaded));
        // The loaded generator is given the same list and must give the same inputs and targets in
        // the same order.
        ASSERT_TRUE(pLoaded->setCurrentFilename(strList.c_str()));
        EXPECT_EQ(strList, pLoaded->getCurrentFilename());
        expectInputsAndTargets(vOriginal, pass(*pLoaded), c.szKey);
    }

    // A record of the other instance fails the load.
    LowMemoryAudioSetDataGenerator lowMemory;
    configureSet(lowMemory, {"VOICE", "OTHER"});
    std::ostringstream out;
    ASSERT_TRUE(saveDataGeneratorToStream(out, lowMemory, {}));
    std::string strXml = out.str();
    // The low-memory config record is renamed to the keep-all one below; the load must then fail,
    // because each generator takes only its own record class.
    const std::string strFrom = "\"MLLowMemoryAudioSetDataGeneratorConfig\"";
    ASSERT_NE(std::string::npos, strXml.find(strFrom));
    // Replaces the first occurrence only, which the find just above proved exists.
    strXml.replace(strXml.find(strFrom), strFrom.size(), "\"MLAudioSetDataGeneratorConfig\"");
    Telvaro::Test::LogCapture capture;
    std::istringstream in(strXml);
    Handle<DataGenerator> hLoaded(loadDataGeneratorFromStream(in));
    EXPECT_TRUE(hLoaded.isNull());
    EXPECT_TRUE(capture.contains("voxmantle.serialization", "Unable to configure data generator with deserialized config"));
}

// A keep-all set holds no descriptor per listed file: 300 lines load and
// give their patterns with only two descriptors free (each file is opened
// when it is read, and closed at the end of its pass).
TEST_F(AudioSetGeneratorTest, AKeepAllSetOfManyFilesHoldsNoDescriptorPerFile) {
    std::string strNames;
    // 300 lines cycling f0, f1, f2: 100 rounds of the three files.
    for (int i = 0; i < 300; ++i) strNames += vFiles[i % 3] + "\n";
    const std::string strList = list("many.txt", strNames);
    const std::vector<Window> vOne = concat({alone(vFiles[0]), alone(vFiles[1]), alone(vFiles[2])});
    Telvaro::Test::LogCapture capture;
    AudioSetDataGenerator gen;
    configureSet(gen, {"VOICE", "OTHER"});
    // Descriptors open before the list is read; the same number must be open once the set is done.
    const std::size_t uiOpenBefore = Telvaro::Test::FewFreeDescriptors::openCount();
    std::vector<Window> vPass;
    {
        // Only two descriptors stay free while the list is read and the pass runs; the scope ends
        // right after the pass.
        Telvaro::Test::FewFreeDescriptors few(2);
        ASSERT_TRUE(gen.setCurrentFilename(strList.c_str())) << capture.dump();
        vPass = pass(gen);
        EXPECT_TRUE(gen.atEnd());
    }
    // With logger and text left empty, as in other calls here, any ERROR line counts, so none may
    // be logged.
    EXPECT_EQ(0u, capture.count("", "", ERROR_LOG_LEVEL)) << capture.dump();
    // 100 rounds, each the three files' windows in list order.
    ASSERT_EQ(100 * vOne.size(), vPass.size());
    for (int k = 0; k < 100; ++k)
        expectInputsAndTargets(vOne, std::vector<Window>(vPass.begin() + k * vOne.size(), vPass.begin() + (k + 1) * vOne.size()),
                               "round " + std::to_string(k));
    EXPECT_EQ(uiOpenBefore, Telvaro::Test::FewFreeDescriptors::openCount());
}

// A keep-all set keeps no storage for reading per listed file once the
// file's pass is over: with windows of 200 ms (1,600 samples), 600 listed
// files (the three of the fixture, 200 times each) hold less than 8 KiB each
// after a pass, and a second pass adds nothing.  A reader used to keep its
// 128 KiB of frames read ahead, its chunk and the windower's samples.
TEST_F(AudioSetGeneratorTest, AKeepAllSetKeepsNoReadingStoragePerFileAfterItsPass) {
    // 600 lines, 200 per fixture file.
    const std::size_t uiFiles = 600;
    std::string strNames;
    for (std::size_t i = 0; i < uiFiles; ++i) strNames += vFiles[i % 3] + "\n";
    const std::string strList = list("many.txt", strNames);
    AudioSetDataGenerator::Config config;
    config.m_dataGenConfig = audioConfig({"VOICE", "OTHER"});
    // Longer windows enlarge the per-file reading storage, so any kept after a pass shows up in
    // the heap figure.
    config.m_dataGenConfig.m_audioConfig.m_uiWindowSizeMs = 200;
    // Every pattern of a pass read, none kept.
    auto runPass = [](DataGenerator& io_gen) {
        std::size_t n = 0;
        if (!io_gen.gotoStart()) return n;
        DoubleVector in, target;
        while (io_gen.generateNext()) {
            io_gen.getInput(in);
            io_gen.getTarget(target);
            ++n;
        }
        return n;
    };
    // Reference count from the three files read alone; the set must give 600 / 3 times this number
    // per pass.
    std::size_t uiPatternsOfThree = 0;
    for (const std::string& strFile : vFiles) {
        AudioFileDataGenerator one;
        ASSERT_TRUE(one.configure(config.m_dataGenConfig));
        ASSERT_TRUE(one.setCurrentFilename(strFile.c_str()));
        uiPatternsOfThree += runPass(one);
    }
    ASSERT_NE(0u, uiPatternsOfThree);
    // Thousands of files' DEBUG lines unwritten.
    const Telvaro::Test::QuietLog quiet;
    // Taken before the set exists, so the per-file figure includes each file's generator, not just
    // what its pass leaves.
    const std::size_t uiBefore = Telvaro::Test::heapInUse();
    AudioSetDataGenerator gen;
    ASSERT_TRUE(gen.configure(config));
    ASSERT_TRUE(gen.setCurrentFilename(strList.c_str()));
    ASSERT_EQ(uiFiles, gen.getNbDataGenerators());
    ASSERT_EQ(uiFiles / 3 * uiPatternsOfThree, runPass(gen));
    const std::size_t uiAfterPass = Telvaro::Test::heapInUse();
    ASSERT_EQ(uiFiles / 3 * uiPatternsOfThree, runPass(gen));
    const std::size_t uiAfterSecondPass = Telvaro::Test::heapInUse();
    // Heap growth over the first pass divided by 600. The 8 KiB limit allows about 4.7 MiB (600 ×
    // 8,192 = 4,915,200 bytes) for the whole set.
    const double dPerFile = (static_cast<double>(uiAfterPass) - static_cast<double>(uiBefore)) / uiFiles;
    EXPECT_LT(dPerFile, 8.0 * 1024) << "bytes held per listed file after a pass";
    // The whole second pass may add at most 64 KiB in total, not per file.
    EXPECT_LT(static_cast<double>(uiAfterSecondPass), static_cast<double>(uiAfterPass) + 64.0 * 1024)
        << "bytes added by a second pass";
    std::cout << "heap held per listed file after a pass: " << dPerFile << " bytes" << std::endl;
}

// A listed file that is there but cannot be opened (a FIFO, a directory)
// is data the set lacks: the keep-all set refuses the list, and a pass of
// the low-memory set gives the other files and then fails (atEnd false).
TEST_F(AudioSetGeneratorTest, AListedFileThatCannotBeOpenedFailsTheSet) {
    const std::string strFifo = path("set/pipe.wav");
    // The FIFO exists but cannot be opened as audio; a directory is the second such entry.
    Telvaro::Test::makeFifo(strFifo);
    for (const std::string& strUnreadable : {strFifo, path("set")}) {
        SCOPED_TRACE(strUnreadable);
        // The unreadable entry sits between f0 and f2, so both usable files surround it.
        const std::string strList = list("list.txt", vFiles[0] + "\n" + strUnreadable + "\n" + vFiles[2] + "\n");
        Telvaro::Test::LogCapture capture;
        AudioSetDataGenerator keepAll;
        configureSet(keepAll, {"VOICE", "OTHER"});
        // Keep-all opens the files when the list is read, so one unopenable entry refuses the
        // whole list.
        EXPECT_FALSE(keepAll.setCurrentFilename(strList.c_str()));
        EXPECT_TRUE(capture.contains("voxmantle.audio.AudioSetParser",
                                     "Could not open  file " + strUnreadable + " (absolute path detected): ",
                                     ERROR_LOG_LEVEL))
            << capture.dump();
        EXPECT_TRUE(capture.contains(cSET_LOGGER,
                                     "1 listed file(s) of " + strList +
                                         " are there but could not be opened: file set incomplete",
                                     ERROR_LOG_LEVEL))
            << capture.dump();

        LowMemoryAudioSetDataGenerator lowMemory;
        configureSet(lowMemory, {"VOICE", "OTHER"});
        // Low-memory accepts the list and meets the entry only during the pass.
        ASSERT_TRUE(lowMemory.setCurrentFilename(strList.c_str()));
        const std::vector<Window> vPass = pass(lowMemory);
        expectInputsAndTargets(concat({alone(vFiles[0]), alone(vFiles[2])}), vPass, "low memory");
        // The pass gave f0 and f2, but it failed on the entry between them, so the set is not at
        // its end.
        EXPECT_FALSE(lowMemory.atEnd());
        EXPECT_TRUE(capture.contains(cSET_LOGGER, "are there but could not be opened: pass incomplete", ERROR_LOG_LEVEL));
    }
}

} // namespace
