// The expression classifier set and the audio classifier set: classifiers
// run in name order over one variable, the start and reset rules, copies,
// and the windowing of pushed audio with the shipped windower configuration
// (8 kHz, 32 ms windows one after the other).
#include <telvaro/AudioClassifierSet.h>
#include <telvaro/DiskFileSystem.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/audio/LinearAudioWindower.h>

#include "LogCapture.h"

#include <boost/archive/polymorphic_xml_oarchive.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Telvaro;
using namespace Telvaro::MachineLearning;
using Telvaro::Math::DoubleVector;

// The tree's folder of shipped test data (given by the build), wherever the
// build folder is.
std::filesystem::path shippedData() { return VOXMANTLE_ML_TEST_DATA_DIR; }

// A classifier whose one output is the sum of "audio" (through a script of
// its own added to the set's evaluator), and which writes its name into a
// shared log each time it runs.
class SumClassifier : public XprClassifierSet::ClassifierImpl {
public:
    // With in_bFail set, classify logs the name and returns false without evaluating anything.
    SumClassifier(const std::string& in_strName, std::vector<std::string>* io_pLog, bool in_bFail = false)
        : m_strName(in_strName), m_pLog(io_pLog), m_bFail(in_bFail) {}
    // Each base is default-constructed rather than copied; then the fields are copied and
    // m_bStarted is cleared, so a clone starts out unstarted. m_hFunction is not copied, so a copy
    // looks its function up again in whatever evaluator it is given.
    SumClassifier(const SumClassifier& o) : Object(), Resettable(), ObjectWithStart(), ObjectWithStop(),
          ObjectWithStartAndStop(), Cloneable(), XprClassifier(), XprClassifierSet::ClassifierImpl(),
          m_strName(o.m_strName), m_pLog(o.m_pLog), m_bFail(o.m_bFail), m_bEveryPush(o.m_bEveryPush) {
        m_bStarted = false;
    }
    // The cached function belonged to the previous evaluator and is dropped. The summing script is
    // added under the classifier's name only if the evaluator has none by that name, so a repeated
    // call does not add it twice.
    bool setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) override {
        ClassifierImpl::setEvaluator(in_pEvaluator);
        m_hFunction = Handle<Math::Xpr::Function, ReferenceCount>();
        if (in_pEvaluator->hasScript(m_strName.c_str())) return true;
        std::istringstream script("value() = sum(audio);");
        return in_pEvaluator->addScript(script, m_strName.c_str());
    }
    // The function "<name>.value" is looked up on first use. Classification fails when it is
    // missing, when evaluation fails, or when it does not give exactly one value.
    bool classify(Classifier::Result& out_result) override {
        if (m_bFail) {
            if (m_pLog) m_pLog->push_back(m_strName);
            return false;
        }
        if (m_hFunction.isNull()) m_hFunction = m_pEvaluator->getFunction((m_strName + ".value").c_str());
        DoubleVector v;
        if (m_hFunction.isNull() || !m_hFunction->evaluate(v) || v.size() != 1) return false;
        // A classifier reading every push logs the sum it saw too.
        if (m_pLog) m_pLog->push_back(m_bEveryPush ? m_strName + ":" + std::to_string(static_cast<int>(v[0])) : m_strName);
        // The result is replaced by one entry, "sum", so a later run overwrites rather than
        // appends.
        out_result.clear();
        out_result.addEntry("sum", v[0]);
        return true;
    }
    bool readsEveryPush() const override { return m_bEveryPush; }
    Cloneable* clone() const override { return new SumClassifier(*this); }

    // m_pLog is not owned. Classifiers and their clones share one vector, so its order records the
    // order in which they ran.
    std::string m_strName;
    std::vector<std::string>* m_pLog;
    bool m_bFail;
    // Set only through pushReader; this value is what readsEveryPush reports.
    bool m_bEveryPush = false;
    Handle<Math::Xpr::Function, ReferenceCount> m_hFunction;
};

// Builds a classifier that reports reading every push and logs "name:sum" for each run.
SumClassifier* pushReader(const std::string& in_strName, std::vector<std::string>* io_pLog) {
    SumClassifier* const p = new SumClassifier(in_strName, io_pLog);
    p->m_bEveryPush = true;
    return p;
}

// Returns -1 for an unknown classifier or an empty result. Every sum in these tests is
// non-negative, so -1 means "never ran".
double sumOf(const XprClassifierSet& in_set, const char* in_szName) {
    const XprClassifier* p = in_set.getClassifier(in_szName);
    if (!p || p->getResult().empty()) return -1.0;
    return p->getResult()[0].m_dValue;
}

// ---------------------------------------------------------------- expression set

class ClassifierSetFixture : public ::testing::Test {
protected:
    // Empty configuration and no file system; the variable "audio" is the one the scripts sum.
    void SetUp() override {
        ParameterTrie config;
        ASSERT_TRUE(m_set.configure(config, TSHandle<VirtualFileSystem>()));
        ASSERT_TRUE(m_set.setVariableName("audio"));
    }
    XprClassifierSet m_set;
    std::vector<std::string> m_log;
};

// Names are compared byte by byte: 'Z' (0x5A) sorts before 'a' (0x61), so Zulu runs first,
// whatever the order of adding.
TEST_F(ClassifierSetFixture, ClassifiersRunInByteOrderOfTheirNames) {
    ASSERT_TRUE(m_set.addClassifier("beta", new SumClassifier("beta", &m_log)));
    ASSERT_TRUE(m_set.addClassifier("Zulu", new SumClassifier("Zulu", &m_log)));
    ASSERT_TRUE(m_set.addClassifier("alpha", new SumClassifier("alpha", &m_log)));
    ASSERT_TRUE(m_set.start());
    EXPECT_TRUE(m_set.isStarted());
    // Each classifier sums the same variable: 1 + 2 + 3.5 = 6.5.
    ASSERT_TRUE(m_set.classify(DoubleVector{1.0, 2.0, 3.5}));
    EXPECT_EQ((std::vector<std::string>{"Zulu", "alpha", "beta"}), m_log);
    EXPECT_DOUBLE_EQ(6.5, sumOf(m_set, "alpha"));
    EXPECT_DOUBLE_EQ(6.5, sumOf(m_set, "Zulu"));
}

// The failing duplicate "a" is never installed: classify still succeeds, which it could not if the
// failing copy had replaced the first. A null classifier is refused as well.
TEST_F(ClassifierSetFixture, DuplicateNameIsRefusedAndTheFirstKept) {
    ASSERT_TRUE(m_set.addClassifier("a", new SumClassifier("a", &m_log)));
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(m_set.addClassifier("a", new SumClassifier("a", &m_log, true)));
    EXPECT_FALSE(m_set.addClassifier("b", nullptr));
    EXPECT_TRUE(capture.contains("", "m_mapClassifiers.end() == m_mapClassifiers.find(in_szClassifierName)"));
    ASSERT_TRUE(m_set.start());
    EXPECT_TRUE(m_set.classify(DoubleVector{2.0}));
}

// Run order is a, b, c. b fails, so c never runs and has no result (-1), while a's sum of 4 stays.
TEST_F(ClassifierSetFixture, FailingClassifierStopsTheOnesAfterIt) {
    ASSERT_TRUE(m_set.addClassifier("a", new SumClassifier("a", &m_log)));
    ASSERT_TRUE(m_set.addClassifier("b", new SumClassifier("b", &m_log, true)));
    ASSERT_TRUE(m_set.addClassifier("c", new SumClassifier("c", &m_log)));
    ASSERT_TRUE(m_set.start());
    EXPECT_FALSE(m_set.classify(DoubleVector{4.0}));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), m_log);
    EXPECT_DOUBLE_EQ(4.0, sumOf(m_set, "a"));
    EXPECT_EQ(-1.0, sumOf(m_set, "c"));
}

// Before the first start, reset, configure and setVariableName are accepted, but classify fails on
// the unset variable pointer without running any classifier.
TEST_F(ClassifierSetFixture, BeforeTheFirstStart) {
    ASSERT_TRUE(m_set.addClassifier("a", new SumClassifier("a", &m_log)));
    // Reset with no variable yet: the classifiers are still reset.
    EXPECT_TRUE(m_set.reset());
    // Configured and named again before the start: accepted.
    ParameterTrie config;
    EXPECT_TRUE(m_set.configure(config, TSHandle<VirtualFileSystem>()));
    EXPECT_TRUE(m_set.setVariableName("audio"));
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(m_set.classify(DoubleVector{1.0}));
    EXPECT_TRUE(capture.contains("", "!m_pVariable.isNull()"));
    EXPECT_TRUE(m_log.empty());
    EXPECT_FALSE(m_set.isStarted());
}

// start succeeds on an empty set, yet isStarted stays false until a classifier is present.
TEST_F(ClassifierSetFixture, StartedFlagAndStop) {
    ASSERT_TRUE(m_set.start());
    EXPECT_FALSE(m_set.isStarted());  // no classifier
    ASSERT_TRUE(m_set.addClassifier("a", new SumClassifier("a", &m_log)));
    ASSERT_TRUE(m_set.start());
    EXPECT_TRUE(m_set.isStarted());
    ASSERT_TRUE(m_set.stop());
    EXPECT_FALSE(m_set.isStarted());
}

// The clone has its own evaluator and is not started. Once started it links, and its
// classification leaves the original's result of 1.0 untouched. Both share m_log through the
// copied pointer.
TEST_F(ClassifierSetFixture, CopyOfAStartedSetHasItsOwnEvaluatorAndClassifiers) {
    ASSERT_TRUE(m_set.addClassifier("a", new SumClassifier("a", &m_log)));
    ASSERT_TRUE(m_set.start());
    ASSERT_TRUE(m_set.classify(DoubleVector{1.0}));
    std::unique_ptr<XprClassifierSet> pCopy(dynamic_cast<XprClassifierSet*>(m_set.clone()));
    ASSERT_TRUE(pCopy);
    EXPECT_FALSE(pCopy->isStarted());
    EXPECT_NE(m_set.getEvaluator().get(), pCopy->getEvaluator().get());
    ASSERT_TRUE(pCopy->start());
    EXPECT_TRUE(pCopy->isLinked());
    ASSERT_TRUE(pCopy->classify(DoubleVector{10.0, 20.0}));
    EXPECT_DOUBLE_EQ(30.0, sumOf(*pCopy, "a"));
    EXPECT_DOUBLE_EQ(1.0, sumOf(m_set, "a"));
}

// With no variable named, the script's "audio" is unknown, so linking and therefore start fail.
TEST(ClassifierSetStart, ScriptNamingAnUnknownVariableFailsToLink) {
    XprClassifierSet set;
    ParameterTrie config;
    ASSERT_TRUE(set.configure(config, TSHandle<VirtualFileSystem>()));
    // No variable named: linking works, the variable is not found.
    std::vector<std::string> log;
    ASSERT_TRUE(set.addClassifier("a", new SumClassifier("a", &log)));
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(set.start());  // "audio" is unknown to the linker
    EXPECT_FALSE(set.isLinked());
    EXPECT_TRUE(capture.contains("", "m_pEvaluator->link(true)"));
}

// ---------------------------------------------------------------- audio set

class AudioSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_data = shippedData();
        ASSERT_TRUE(std::filesystem::exists(m_data / "dsp/LinearAudioWindowerConfig.xml")) << m_data;
        ASSERT_EQ(0, chdir(m_data.c_str()));
        m_hFileSystem = TSHandle<VirtualFileSystem>(new DiskFileSystem);
    }
    void TearDown() override { EXPECT_EQ(0, chdir(m_previous.c_str())); }

    // Captured when the fixture is constructed, which is before SetUp changes folder, so TearDown
    // can return to it.
    std::filesystem::path m_previous = std::filesystem::current_path();
    std::filesystem::path m_data;
    TSHandle<VirtualFileSystem> m_hFileSystem;
    std::vector<std::string> m_log;
};

// Shipped settings: 8000 Hz × 0.032 s = 256 samples per window, with no overlap.
TEST_F(AudioSetFixture, ShippedConfigurationCutsWindowsOf32Ms) {
    AudioClassifierSet set;
    // Audio before configure makes no window.
    std::vector<double> samples(1000, 0.5);
    // Without a configuration there is no windower, so the push is refused and the audio time
    // stays 0.
    EXPECT_FALSE(set.pushLinearAudio(samples.data(), samples.data() + samples.size()));
    EXPECT_EQ(0.0, set.getCurrentAudioTime());

    ParameterTrie config;
    ASSERT_TRUE(set.configure(config, m_hFileSystem));
    EXPECT_EQ(256u, set.getWindowLength());
    EXPECT_DOUBLE_EQ(0.032, set.getTimeStep());
    ASSERT_TRUE(set.addClassifier("s", new SumClassifier("s", &m_log)));
    ASSERT_TRUE(set.start());
    ASSERT_TRUE(set.reset());

    Telvaro::Test::LogCapture capture;
    // 100 of 256 samples: accepted, but no classifier runs and a debug message is logged.
    EXPECT_TRUE(set.pushLinearAudio(samples.data(), samples.data() + 100));
    EXPECT_TRUE(m_log.empty());
    EXPECT_TRUE(capture.contains("voxmantle.math.xpr.AudioClassifierSet", "Not enough audio to generate a new window",
                                 Telvaro::DEBUG_LOG_LEVEL));
    // 100 + 156 = 256 completes one window: the sum is 256 × 0.5 = 128, and the time advances by
    // one step to 0.032 s.
    EXPECT_TRUE(set.pushLinearAudio(samples.data(), samples.data() + 156));
    EXPECT_EQ(1u, m_log.size());
    EXPECT_DOUBLE_EQ(128.0, sumOf(set, "s"));
    EXPECT_DOUBLE_EQ(0.032, set.getCurrentAudioTime());

    std::vector<double> ramp(512);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<double>(i);
    // 512 ramp samples make two more windows (three log entries in all). A single push classifying
    // twice logs the error-level message checked below, quoted exactly as logged.
    EXPECT_TRUE(set.pushLinearAudio(ramp.data(), ramp.data() + ramp.size()));
    EXPECT_EQ(3u, m_log.size());
    // Only the last window's result stays: 256 + ... + 511.
    EXPECT_DOUBLE_EQ((256.0 + 511.0) * 256.0 / 2.0, sumOf(set, "s"));
    // Three windows × 0.032 s = 0.096 s.
    EXPECT_DOUBLE_EQ(0.096, set.getCurrentAudioTime());
    EXPECT_TRUE(capture.contains("voxmantle.math.xpr.AudioClassifierSet",
                                 "Call to pushLinearAudio() has cause multiple calls  to classify(). Check this is really what you want.",
                                 Telvaro::ERROR_LOG_LEVEL));
    // reset sets the audio time back to 0.
    ASSERT_TRUE(set.reset());
    EXPECT_EQ(0.0, set.getCurrentAudioTime());

    // A copy windows and classifies on its own.
    std::unique_ptr<AudioClassifierSet> pCopy(dynamic_cast<AudioClassifierSet*>(set.clone()));
    ASSERT_TRUE(pCopy);
    ASSERT_TRUE(pCopy->start());
    // 256 samples of 0.5 in the copy: one window with sum 128, logged through the shared log as
    // the fourth entry.
    EXPECT_TRUE(pCopy->pushLinearAudio(samples.data(), samples.data() + 256));
    EXPECT_DOUBLE_EQ(128.0, sumOf(*pCopy, "s"));
    EXPECT_EQ(4u, m_log.size());
}

// A classifier reading every push gets the samples as they come, a window
// at most at a time, each piece before the windows it completes; the
// others get the same windows as without it.  Samples of 1: a sum is a
// length.
TEST_F(AudioSetFixture, PushReadersGetThePiecesAndTheOthersTheSameWindows) {
    // Trace with all samples 1: 100 then 156 fill the first window. One more leaves 1 sample
    // pending. The 700 samples reach the push reader in pieces of 256, 256 and 188, and the
    // pending sample plus each 256-piece completes one window (1+256 = 257, 1 left, twice). That
    // makes 3 windows and 0.096 s. An empty push is accepted and runs nothing.
    AudioClassifierSet set;
    ParameterTrie config;
    ASSERT_TRUE(set.configure(config, m_hFileSystem));
    ASSERT_TRUE(set.addClassifier("p", pushReader("p", &m_log)));
    ASSERT_TRUE(set.addClassifier("w", new SumClassifier("w", &m_log)));
    ASSERT_TRUE(set.start());
    const std::vector<double> ones(700, 1.0);
    struct Step {
        std::size_t uiPush;
        std::vector<std::string> vLog;
        double dWindowSum;  // -1: no window yet
    };
    const Step aSteps[] = {
        {100, {"p:100"}, -1.0},
        {156, {"p:156", "w"}, 256.0},
        {1, {"p:1"}, 256.0},
        // A long push: pieces of a window, the windows in between.
        {700, {"p:256", "w", "p:256", "w", "p:188"}, 256.0},
        {0, {}, 256.0},
    };
    for (const Step& step : aSteps) {
        m_log.clear();
        EXPECT_TRUE(set.pushLinearAudio(ones.data(), ones.data() + step.uiPush));
        EXPECT_EQ(step.vLog, m_log) << step.uiPush;
        EXPECT_DOUBLE_EQ(step.dWindowSum, sumOf(set, "w"));
    }
    EXPECT_DOUBLE_EQ(0.096, set.getCurrentAudioTime());
}

// A per-process temporary folder becomes the working folder so that each case can supply its own
// configuration file; TearDown restores the folder.
TEST_F(AudioSetFixture, ConfigurationErrors) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("audio-set-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "dsp");
    ASSERT_EQ(0, chdir(dir.c_str()));
    const std::string strGood = [&] {
        std::ifstream in(m_data / "dsp/LinearAudioWindowerConfig.xml");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    // Replaces only the first occurrence of a in the shipped document.
    auto replaced = [&](const std::string& a, const std::string& b) {
        std::string s = strGood;
        s.replace(s.find(a), a.size(), b);
        return s;
    };
    struct Case {
        const char* szName;
        std::string strDoc;  // empty: no file
        const char* szLog;
    };
    const Case cases[] = {
        {"missing", "", "Could not open file dsp/LinearAudioWindowerConfig.xml on VirtualFileSystem"},
        {"not xml", "garbage", "failed to deserialize LinearAudioWindowerConfig: from file dsp/LinearAudioWindowerConfig.xml: "},
        {"foreign element", replaced("m_uiSampleRate>8000</m_uiSampleRate", "rate>8000</rate"), "unexpected element"},
        {"zero rate", replaced(">8000<", ">0<"), "out of range"},
        {"huge window", replaced(">32<", ">4000000000<"), "out of range"},
        {"unreadable number", replaced(">32<", ">x<"), "failed to deserialize LinearAudioWindowerConfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        // Removed before each case so that an empty document really means "no file". Removing a
        // file that does not exist is not an error.
        std::filesystem::remove(dir / "dsp/LinearAudioWindowerConfig.xml");
        if (!c.strDoc.empty()) std::ofstream(dir / "dsp/LinearAudioWindowerConfig.xml") << c.strDoc;
        AudioClassifierSet set;
        ParameterTrie config;
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(set.configure(config, m_hFileSystem));
        EXPECT_TRUE(capture.contains("voxmantle.math.xpr.AudioClassifierSet", c.szLog, Telvaro::ERROR_LOG_LEVEL));
        // A failed configure leaves the set unconfigured.
        EXPECT_FALSE(set.isConfigured());
    }
    // An overlap as long as the window: refused by the windower.
    std::ofstream(dir / "dsp/LinearAudioWindowerConfig.xml") << replaced(">0</m_uiWindowOverlapMs", ">32</m_uiWindowOverlapMs");
    // The document itself reads, but the windower refuses an overlap equal to the window length.
    AudioClassifierSet set;
    ParameterTrie config;
    EXPECT_FALSE(set.configure(config, m_hFileSystem));
    // No file system at all.
    EXPECT_FALSE(set.configure(config, TSHandle<VirtualFileSystem>()));
    // Removes the temporary folder and everything in it.
    std::filesystem::remove_all(dir);
}

// The windower configuration document the windower writes.
std::string windowerConfigDocument(const Audio::LinearAudioWindower::Config& in_config) {
    // The archive writes its closing tags when destroyed, so it is scoped to end before the text
    // is taken. Writing through the polymorphic base selects the polymorphic serialization path.
    std::ostringstream out;
    {
        boost::archive::polymorphic_xml_oarchive ar(out);
        boost::archive::polymorphic_oarchive& oa = ar;
        oa << boost::serialization::make_nvp("LinearAudioWindowerConfig", in_config);
    }
    return out.str();
}

// Non-default values, including the overlap and the DC offset flag, survive a write by the
// serializer and a read by the set.
TEST(AudioSetConfig, ReadsWhatTheWindowerWrites) {
    Audio::LinearAudioWindower::Config config;
    config.m_uiSampleRate = 16000;
    config.m_uiWindowSizeMs = 20;
    config.m_uiWindowOverlapMs = 10;
    config.m_bSuppressDCOffset = true;
    std::ostringstream out;
    out << windowerConfigDocument(config);
    std::istringstream in(out.str());
    Audio::LinearAudioWindower::Config read;
    std::string strError;
    ASSERT_TRUE(AudioClassifierSet::readWindowerConfig(in, read, strError)) << strError << "\n" << out.str();
    EXPECT_EQ(16000u, read.m_uiSampleRate);
    EXPECT_EQ(20u, read.m_uiWindowSizeMs);
    EXPECT_EQ(10u, read.m_uiWindowOverlapMs);
    EXPECT_TRUE(read.m_bSuppressDCOffset);
}

// A classifier set's windows are telephony audio: at most 192 kHz and
// 10 s, whatever a windower elsewhere may take.
TEST(AudioSetConfig, RatesAndWindowsPastTheSetsBoundsAreRefused) {
    // The bounds are inclusive: 192000 Hz and 10000 ms are read, while 192001 Hz, 10001 ms and
    // zero for either value are refused with the range text.
    const struct {
        std::uint64_t uiRate, uiWindowMs;
        bool bRead;
    } cases[] = {{192000, 10000, true}, {192001, 20, false}, {384000, 20, false}, {0, 20, false}, {8000, 10001, false},
                 {8000, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.uiRate) + " Hz, " + std::to_string(c.uiWindowMs) + " ms");
        Audio::LinearAudioWindower::Config config;
        config.m_uiSampleRate = c.uiRate;
        config.m_uiWindowSizeMs = c.uiWindowMs;
        config.m_uiWindowOverlapMs = 0;
        std::istringstream in(windowerConfigDocument(config));
        Audio::LinearAudioWindower::Config read;
        std::string strError;
        EXPECT_EQ(c.bRead, AudioClassifierSet::readWindowerConfig(in, read, strError)) << strError;
        if (!c.bRead) {
            EXPECT_NE(std::string::npos, strError.find("out of range (1..192000 Hz, 1..10000 ms)")) << strError;
        }
    }
}

} // namespace
