// The call-progress classifier: its outputs per rule and tone from the
// shipped North American tone set, start and stop per rule, the failures of
// configure and classify, copies; and call-progress tones made by sox
// (mu-law, 20 ms packets) through a detector over the shipped package: each
// tone reported under its rules within two cadence cycles and under no
// other, nothing on silence, noise or a sweeping speech-like signal.
#include "CallProgressSignals.h"
#include "SoxAudio.h"
#include "TempDir.h"
#include "ToneDetectorTestUtil.h"

#include <telvaro/DiskFileSystem.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/TrieConfiguration.h>
#include <telvaro/media/PreconnectTonesClassifier.h>
#include <telvaro/media/XmlToneDefSetLoader.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Telvaro::LimitedObjPtr;
using Telvaro::StringVector;
using Telvaro::Media::PreconnectTonesClassifier;
using Telvaro::Media::ToneDefSetPtr;
using Telvaro::Media::ToneDetectorImpl;

// Loads a tone set by name through an XML loader configured with in_szDir and the schema file
// tone-set.rng. A failed configure gives a null set; otherwise the result is whatever load
// returns, which callers test with isNull.
ToneDefSetPtr loadSet(const char* in_szName, const char* in_szDir = VOXMANTLE_TONEDB_DIR) {
    Telvaro::Media::XmlToneDefSetLoader loader;
    Telvaro::TrieConfiguration* pConfig = new Telvaro::TrieConfiguration;
    pConfig->setStringParameter("voxmantle.media.toneDB.dir", in_szDir);
    pConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", "tone-set.rng");
    if (!loader.configure(Telvaro::TSHandle<Telvaro::ROConfiguration>(pConfig))) return ToneDefSetPtr();
    return loader.load(in_szName);
}

// Loads the set "US" and configures a new classifier over it with an empty ParameterTrie. It
// returns null if either step fails, so a refused configure frees the classifier through the
// unique_ptr. On success the caller owns the released pointer.
PreconnectTonesClassifier* configuredUs() {
    const ToneDefSetPtr pSet = loadSet("US");
    if (pSet.isNull()) return nullptr;
    std::unique_ptr<PreconnectTonesClassifier> p(new PreconnectTonesClassifier);
    Telvaro::ParameterTrie config;
    if (!p->configure(*pSet, config)) return nullptr;
    return p.release();
}

TEST(PreconnectClassifier, OutputsPerRuleAndToneFromTheNorthAmericanSet) {
    std::unique_ptr<PreconnectTonesClassifier> p(configuredUs());
    ASSERT_TRUE(p);
    EXPECT_STREQ("pre-connect", p->getClassifierName());
    // The classified tones are the rule names, in this order. The vectors are compared whole, so
    // both order and count matter.
    EXPECT_EQ((StringVector{"busy", "dial", "reorder", "ringing", "sit", "disconnect", "dial_start"}),
              p->getClassifiedTones());
    std::vector<std::string> vOutputs;
    for (const auto& entry : p->getResult()) vOutputs.push_back(entry.m_strName);
    // Outputs are named rule.tone, one entry per tone a rule uses. For example, disconnect uses
    // busy and reorder and so gives two entries, and ringing uses the tone named ringback.
    EXPECT_EQ((std::vector<std::string>{"busy.busy", "dial.dial", "reorder.reorder", "ringing.ringback", "sit.sit",
                                        "disconnect.busy", "disconnect.reorder", "dial_start.dial"}),
              vOutputs);
    // Each output is reported for its own rule: the busy tone both as
    // "busy" and as "disconnect".
    struct Case {
        const char* szOutput;
        const char* szSignal;  // null: not an output
    };
    // The last two names are not outputs: a bare tone name, and a rule paired with a tone it does
    // not use. For these getToneNameForOutput must return false, and strSignal is not read.
    for (const Case& c : {Case{"busy.busy", "busy"}, Case{"disconnect.busy", "disconnect"},
                          Case{"dial_start.dial", "dial_start"}, Case{"busy", nullptr}, Case{"ringing.busy", nullptr}}) {
        std::string strSignal;
        EXPECT_EQ(c.szSignal != nullptr, p->getToneNameForOutput(c.szOutput, strSignal)) << c.szOutput;
        if (c.szSignal) {
            EXPECT_EQ(c.szSignal, strSignal);
        }
    }
    // Only the start of the busy rule's definition is checked, so the rest of the script text can
    // change without failing here.
    EXPECT_NE(std::string::npos, p->getScript().find("busy() = "));
    EXPECT_EQ("___us", p->getScriptName());
}

TEST(PreconnectClassifier, StartAndStopPerRule) {
    std::unique_ptr<PreconnectTonesClassifier> p(configuredUs());
    ASSERT_TRUE(p);
    // Without an evaluator a computer cannot start: it stays stopped.
    StringVector vTones;
    // Starting a rule reports in vTones the tones that rule needs. disconnect needs the busy and
    // reorder tones.
    EXPECT_TRUE(p->startToneDetection("disconnect", &vTones));
    EXPECT_EQ((StringVector{"busy", "reorder"}), vTones);
    // A name outside the rule table: accepted, nothing started.
    Telvaro::Test::LogCapture capture;
    // A rule outside the table still returns true; the only trace is the note logged under the
    // preconnect logger.
    EXPECT_TRUE(p->startToneDetection("congestion", &vTones));
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector.preconnect", "No tone to start for rule \"congestion\"."));
    // An empty LimitedObjPtr means the caller does not want the stopped tones back. Stopping
    // ringing, which was never started, still succeeds.
    EXPECT_TRUE(p->stopToneDetection("ringing", LimitedObjPtr<StringVector>()));
    EXPECT_TRUE(p->stopToneDetection("disconnect", LimitedObjPtr<StringVector>()));
    // The wrong result size is refused.
    Telvaro::MachineLearning::Classifier::Result shortResult;
    shortResult.addEntry("busy.busy", 0.0);
    EXPECT_FALSE(p->classify(shortResult));
    EXPECT_TRUE(capture.contains("", "out_result.size() == m_TonesMap.size()"));
    // Stopped: zeros.
    EXPECT_TRUE(p->classify());
    for (const auto& entry : p->getResult()) EXPECT_EQ(0.0, entry.m_dValue);
}

TEST(PreconnectClassifier, ASetWithoutEveryRuleIsRefused) {
    Telvaro::Test::TempDir dir;
    // The loader reads its schema from the set's directory, so the shipped schema is copied next
    // to the set.
    std::ifstream schema(VOXMANTLE_TONEDB_DIR "/tone-set.rng");
    dir.write("tone-set.rng", std::string(std::istreambuf_iterator<char>(schema), std::istreambuf_iterator<char>()));
    // The set names every rule except dial_start and passes the schema. Only the classifier's
    // configure then refuses it, and the logged message names the missing rule and the set.
    dir.write("part.xml", "<?xml version=\"1.0\"?>\n<toneSet name=\"part\">\n"
                          "  <tones defaultFrequencyTolerance=\"+/-2%\" defaultDurationTolerance=\"+/-10%\">\n"
                          "    <tone name=\"busy\">480+620/0.5,off/0.5 periodic</tone>\n"
                          "    <tone name=\"dial\">350+440/continuous</tone>\n  </tones>\n  <detection_rules>\n"
                          "    <busy>busy</busy>\n    <dial>dial</dial>\n    <reorder>busy</reorder>\n"
                          "    <ringing>busy</ringing>\n    <sit>busy</sit>\n    <disconnect>busy</disconnect>\n"
                          "  </detection_rules>\n</toneSet>\n");
    const ToneDefSetPtr pSet = loadSet("part", dir.str().c_str());
    ASSERT_FALSE(pSet.isNull());
    PreconnectTonesClassifier classifier;
    Telvaro::ParameterTrie config;
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(classifier.configure(*pSet, config));
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector.preconnect",
                                 "failed to find tone detection rule for (dial_start) while configuring preconnect tones "
                                 "classifier for tone set : part"));
}

TEST(PreconnectClassifier, SequenceDetectorsStepByTheWindowersHop) {
    // A package whose windows are 16 ms long, one after the other.
    Telvaro::Test::TempDir dir;
    // Reads the test package's windower configuration and changes its 32 ms window to 16 ms. 21 is
    // the length of the matched text "<m_uiWindowSizeMs>32<".
    std::ifstream in(VOXMANTLE_TONE_TEST_PACKAGE "/dsp/LinearAudioWindowerConfig.xml");
    std::string strConfig((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t uiAt = strConfig.find("<m_uiWindowSizeMs>32<");
    ASSERT_NE(std::string::npos, uiAt);
    strConfig.replace(uiAt, 21, "<m_uiWindowSizeMs>16<");
    // The detector is configured from this directory, so it needs dsp/ for the changed file and an
    // empty tones/ next to it.
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir.str() + "/dsp' '" + dir.str() + "/tones'").c_str()));
    dir.write("dsp/LinearAudioWindowerConfig.xml", strConfig);
    Telvaro::DiskFileSystem* pFs = new Telvaro::DiskFileSystem;
    Telvaro::TSHandle<Telvaro::VirtualFileSystem> hFs(pFs);
    pFs->setWorkingDirectory(dir.str().c_str());
    ToneDetectorImpl detector;
    ASSERT_TRUE(detector.configure(hFs));
    PreconnectTonesClassifier* const pClassifier = configuredUs();
    ASSERT_TRUE(pClassifier);
    // A freshly configured classifier's busy computer steps 32 ms. Adding it to the detector sets
    // the step to the detector's 16 ms.
    EXPECT_DOUBLE_EQ(0.032, pClassifier->getComputer("busy")->getTimeStep());
    ASSERT_TRUE(detector.addClassifier(pClassifier));
    EXPECT_DOUBLE_EQ(0.016, pClassifier->getComputer("busy")->getTimeStep());
    // A copy keeps the step of its source.
    std::unique_ptr<ToneDetectorImpl> pClone(detector.partialClone());
    ToneDetectorImpl::ClassifierHandle h;
    ASSERT_TRUE(pClone->getClassifier("pre-connect", h));
    const auto* pCopy = dynamic_cast<const PreconnectTonesClassifier*>(h.get());
    ASSERT_NE(nullptr, pCopy);
    EXPECT_NE(pClassifier, pCopy);
    EXPECT_DOUBLE_EQ(0.016, pCopy->getComputer("ringback")->getTimeStep());
}

// ------------------------------------------------------------ through a detector

struct Heard {
    // The rule name as the event gives it.
    std::string strSignal;
    // 0 for a start, anything else for an end, as byRule splits them.
    int iType;
    // Seconds of audio written when the event arrived.
    double dTime;
};

class RuleObserver : public Telvaro::MediaEndpointProcessor::Observer {
public:
    // At each event the observer reads *in_pNow, so the stamp is the value the caller set before
    // the write that produced the event. Both pointees must outlive every event delivered to it.
    RuleObserver(std::vector<Heard>* out_p, const double* in_pNow) : m_p(out_p), m_pNow(in_pNow) {}
    void onEvent(const Telvaro::MediaEndpointProcessorEvent& in_event) override {
        const auto* p = dynamic_cast<const ::Media::Signal::Detector::Event*>(&in_event);
        if (p) m_p->push_back(Heard{p->getSignalName(), p->getSigDetEvtType(), *m_pNow});
    }

private:
    std::vector<Heard>* m_p;
    const double* m_pNow;
};

class CallProgressAudio : public ::testing::Test {
protected:
    // Built once per suite: the US set, a classifier over it, and a template detector configured
    // from the shipped package, given the classifier, and started. Each test works on a
    // partialClone, so no test's detection state reaches another.
    static void SetUpTestSuite() {
        const ToneDefSetPtr pSet = loadSet("US");
        ASSERT_FALSE(pSet.isNull());
        auto* pClassifier = new PreconnectTonesClassifier;
        Telvaro::ParameterTrie config;
        ASSERT_TRUE(pClassifier->configure(*pSet, config));
        // s_pTemplate is set before any ASSERT below can return early, so TearDownTestSuite still
        // deletes it.
        s_pTemplate = new ToneDetectorImpl;
        Telvaro::DiskFileSystem* pFs = new Telvaro::DiskFileSystem;
        Telvaro::TSHandle<Telvaro::VirtualFileSystem> hFs(pFs);
        pFs->setWorkingDirectory(VOXMANTLE_TONE_PACKAGE_DIR);
        ASSERT_TRUE(s_pTemplate->configure(hFs));
        ASSERT_TRUE(s_pTemplate->addClassifier(pClassifier));
        ASSERT_TRUE(s_pTemplate->start());
    }
    static void TearDownTestSuite() {
        delete s_pTemplate;
        s_pTemplate = nullptr;
    }

    // Every event of the audio, with the time of the write that gave it.
    std::vector<Heard> run(const std::vector<Telvaro::Test::SoxSegment>& in_vSegments) {
        // An empty buffer (sox missing or failed) is flagged and then still run, which writes
        // nothing and yields no events.
        const std::vector<unsigned char> vAudio = Telvaro::Test::soxG711(in_vSegments, "u-law");
        EXPECT_FALSE(vAudio.empty()) << "sox failed";
        return runAudio(vAudio);
    }
    std::vector<Heard> runAudio(const std::vector<unsigned char>& vAudio) {
        std::vector<Heard> vHeard;
        // A fresh clone per run, so the events of one signal cannot carry into the next.
        std::unique_ptr<ToneDetectorImpl> pDetector(s_pTemplate->partialClone());
        double dNow = 0.0;
        const auto key = pDetector->addObserver(new RuleObserver(&vHeard, &dNow));
        // Every rule in the classifier's table is started for this observer, so a rule that fires
        // unexpectedly is recorded too.
        for (const char* szRule : PreconnectTonesClassifier::caszToneType)
            EXPECT_TRUE(pDetector->startDetection(szRule, key)) << szRule;
        ::Media::Format format;
        format.initFrom(::Media::Format::ePCMU);
        // 160 bytes is 20 ms of 8 kHz mu-law, and the last packet may be shorter. dNow is the end
        // of the packet being written: bytes 0 to 159 give 0.02 s, and a final 40-byte packet
        // after 8000 bytes gives 1.005 s.
        for (std::size_t i = 0; i < vAudio.size(); i += 160) {
            const unsigned long ulLength = static_cast<unsigned long>(std::min<std::size_t>(160, vAudio.size() - i));
            dNow = static_cast<double>(i + ulLength) / 8000.0;
            EXPECT_TRUE(pDetector->writeData(vAudio.data() + i, ulLength, 0, format));
        }
        return vHeard;
    }


    struct Case {
        const char* szWhat;
        std::vector<Telvaro::Test::SoxSegment> vSegments;
        std::set<std::string> setRules;  // the rules that must start
        double dLatest;                  // each must start by then (s)
    };
    // The rules each case starts, and by when.
    void check(const std::vector<Case>& in_vCases) {
        for (const Case& c : in_vCases) {
            SCOPED_TRACE(c.szWhat);
            const std::vector<Heard> vHeard = run(c.vSegments);
            std::map<std::string, double> mapFirstStart;
            for (const Heard& h : vHeard) {
                // Only the first start of each rule counts. Ends and repeated starts are ignored
                // here, so a rule reported in pieces still passes this check.
                if (h.iType == 0 && !mapFirstStart.count(h.strSignal)) mapFirstStart[h.strSignal] = h.dTime;
            }
            std::set<std::string> setStarted;
            for (const auto& entry : mapFirstStart) setStarted.insert(entry.first);
            // The started rules must equal the expected set exactly, so an extra rule fails just
            // as a missing one does. With an empty set, dLatest is never used.
            EXPECT_EQ(c.setRules, setStarted);
            for (const auto& entry : mapFirstStart) EXPECT_LE(entry.second, c.dLatest) << entry.first;
        }
    }

    // Every signal of a table (cases holding vSegments) made by one python
    // run, each from its own seed counted up from in_uiFirstSeed.
    template <class Case>
    static std::vector<std::vector<unsigned char>> tableAudios(const std::vector<Case>& in_vCases,
                                                               unsigned in_uiFirstSeed) {
        // Seeds are handed out in case order: with in_uiFirstSeed 100, six cases get 100 to 105.
        // Callers treat a returned count other than the case count as a failed python run.
        std::vector<Telvaro::Test::CpSignal> vSignals;
        for (const Case& c : in_vCases) vSignals.push_back({c.vSegments, in_uiFirstSeed++});
        return Telvaro::Test::callProgressSignals(vSignals);
    }

    static ToneDetectorImpl* s_pTemplate;
};

ToneDetectorImpl* CallProgressAudio::s_pTemplate = nullptr;

TEST_F(CallProgressAudio, EachToneUnderItsRulesWithinTwoCyclesAndNoOther) {
    using Telvaro::Test::soxNoise;
    using Telvaro::Test::soxSilence;
    using Telvaro::Test::soxTone;
    // Leads with 0.2 s of silence and then in_iTimes copies of the cycle. The deadlines below
    // therefore add 0.2 s.
    auto repeat = [](const std::vector<Telvaro::Test::SoxSegment>& in_v, int in_iTimes) {
        std::vector<Telvaro::Test::SoxSegment> v{soxSilence(0.2)};
        for (int i = 0; i < in_iTimes; ++i) v.insert(v.end(), in_v.begin(), in_v.end());
        return v;
    };
    // Busy is 480+620 Hz, 0.5 s on and 0.5 s off, so two cycles take 2 s and its rules must start
    // by 2.2 s. Reorder is the same pair at twice the rate, so two cycles take 1 s. The lone 480
    // Hz tone shares one busy frequency and must start nothing.
    const std::vector<double> busy = {480, 620};
    // Dial tone, ringback and the special information tones: below.
    const std::vector<Case> vCases = {
        {"busy", repeat({soxTone(0.5, busy), soxSilence(0.5)}, 3), {"busy", "disconnect"}, 0.2 + 2.0},
        {"reorder", repeat({soxTone(0.25, busy), soxSilence(0.25)}, 5), {"reorder", "disconnect"}, 0.2 + 1.0},
        {"silence", {soxSilence(3.0)}, {}, 0.0},
        {"white noise", {soxNoise(3.0, -15)}, {}, 0.0},
        {"a lone 480 Hz tone", {soxTone(3.0, {480})}, {}, 0.0},
        {"dial tone is not busy", {soxTone(3.0, {350, 440})}, {"dial", "dial_start"}, 1.5},
    };
    // Cases with an empty rule set pass only if no rule starts at all.
    check(vCases);
}

TEST_F(CallProgressAudio, DialRingbackAndSpecialInformationTones) {
    using Telvaro::Test::soxSilence;
    using Telvaro::Test::soxTone;
    auto repeat = [](const std::vector<Telvaro::Test::SoxSegment>& in_v, int in_iTimes) {
        std::vector<Telvaro::Test::SoxSegment> v{soxSilence(0.2)};
        for (int i = 0; i < in_iTimes; ++i) v.insert(v.end(), in_v.begin(), in_v.end());
        return v;
    };
    // The special information tones: a first tone of 913.8 (low) or 985.2 Hz
    // (high), a second of 1370.6 or 1428.5 Hz, each 274 ms (short) or 380 ms
    // (long), then 1776.7 Hz for 380 ms, with no gap between them.
    auto sit = [](double in_dFirst, double in_dSecond, double in_dLength) {
        // Each signal is 0.2 s of silence, three tones back to back, then 1 s of silence. The
        // short form ends its tones at 0.2 + 2 × 0.274 + 0.38 = 1.128 s against a deadline of 1.2
        // s. The long form ends at 1.34 s against 1.4 s.
        return std::vector<Telvaro::Test::SoxSegment>{soxSilence(0.2), soxTone(in_dLength, {in_dFirst}),
                                                      soxTone(in_dLength, {in_dSecond}), soxTone(0.380, {1776.7}),
                                                      soxSilence(1.0)};
    };
    // Ringback is 440+480 Hz, 2 s on and 4 s off. Two 6 s cycles after the 0.2 s lead give the
    // 12.2 s deadline.
    const std::vector<double> ring = {440, 480};
    // The dial tone is a continuous element of at least 1.2 s.
    const std::vector<Case> vCases = {
        {"dial", {soxSilence(0.2), soxTone(10.0, {350, 440})}, {"dial", "dial_start"}, 0.2 + 1.5},
        {"ringback", repeat({soxTone(2.0, ring), soxSilence(4.0)}, 2), {"ringing"}, 0.2 + 12.0},
        {"sit as the tone set writes it",
         {soxSilence(0.2), soxTone(0.33, {950}), soxTone(0.33, {1400}), soxTone(0.38, {1777}), soxSilence(1.0)},
         {"sit"},
         0.2 + 1.1},
        {"sit low, short", sit(913.8, 1370.6, 0.274), {"sit"}, 0.2 + 1.0},
        {"sit high, long", sit(985.2, 1428.5, 0.380), {"sit"}, 0.2 + 1.2},
        {"sit low then high, long", sit(913.8, 1428.5, 0.380), {"sit"}, 0.2 + 1.2},
        {"sit high then low, short", sit(985.2, 1370.6, 0.274), {"sit"}, 0.2 + 1.0},
        {"sit tones backwards", {soxSilence(0.2), soxTone(0.38, {1777}), soxTone(0.33, {1400}), soxTone(0.33, {950}),
                                 soxSilence(1.0)}, {}, 0.0},
        {"sit without its third tone", {soxSilence(0.2), soxTone(0.33, {950}), soxTone(0.33, {1400}),
                                        soxSilence(1.0)}, {}, 0.0},
        {"the third sit tone alone", {soxSilence(0.2), soxTone(1.0, {1777}), soxSilence(1.0)}, {}, 0.0},
    };
    // The last three cases expect no sit: the tones reversed, the third tone missing, and the
    // third tone alone.
    check(vCases);
}

// A model that has lost every path (tones that begin a sequence and break
// off) starts again: the special information tones are still reported
// after them, and after seconds of other tones.
TEST_F(CallProgressAudio, SitAfterBrokenSequencesAndOtherTones) {
    using Telvaro::Test::soxSilence;
    using Telvaro::Test::soxTone;
    std::vector<Telvaro::Test::SoxSegment> v{soxSilence(0.2)};
    // Three 950 Hz tones, each followed by 0.5 s of silence. Each one begins the sit sequence and
    // then breaks off, taking 0.83 s per pair.
    for (int i = 0; i < 3; ++i) {
        v.push_back(soxTone(0.33, {950}));
        v.push_back(soxSilence(0.5));
    }
    // Seconds of another tone between the broken starts and the full sequence.
    v.push_back(soxTone(3.0, {350, 440}));
    // The first two sit tones, then a 0.6 s gap, which breaks a sequence one step later than the
    // lone 950 Hz tones did.
    v.push_back(soxTone(0.33, {950}));
    v.push_back(soxTone(0.33, {1400}));
    v.push_back(soxSilence(0.6));
    // The full sequence begins at 0.2 + 2.49 + 3.0 + 0.66 + 0.6 = 6.95 s.
    const double dSitStart = 0.2 + 3 * 0.83 + 3.0 + 0.66 + 0.6;
    v.push_back(soxTone(0.33, {950}));
    v.push_back(soxTone(0.33, {1400}));
    v.push_back(soxTone(0.38, {1777}));
    v.push_back(soxSilence(1.0));
    const std::vector<Heard> vHeard = run(v);
    std::vector<double> vSitStarts;
    for (const Heard& h : vHeard) {
        if (h.strSignal == "sit" && h.iType == 0) vSitStarts.push_back(h.dTime);
    }
    // Exactly one sit start, so none of the broken sequences may be reported.
    ASSERT_EQ(1u, vSitStarts.size());
    // The report must come after the first two tones (7.61 s) and by 8.05 s, which is 0.06 s after
    // the third tone ends at 7.99 s.
    EXPECT_GT(vSitStarts[0], dSitStart + 0.66);
    EXPECT_LE(vSitStarts[0], dSitStart + 1.1);
}

TEST_F(CallProgressAudio, SpeechLikeSweepsAreNotTones) {
    // Sweeping tones with a tremolo and noise below them, as voiced speech
    // moves its formants.
    const std::string strFile = "/tmp/voxmantle-tonedet-speech-" + std::to_string(::getpid()) + ".raw";
    // A single sox run mixes two sweeping sines (300 to 900 Hz and 1200 to 2400 Hz) with pink
    // noise over 4 s, under a 5 Hz tremolo of depth 60. The process id keeps parallel runs from
    // sharing the file.
    ASSERT_EQ(0, std::system(("sox -R -D -n -r 8000 -c 1 -e u-law -t raw " + strFile +
                              " synth 4 sine 300-900 synth 4 sine mix 1200-2400 synth 4 pinknoise mix tremolo 5 60 "
                              "vol 0.4 2>/dev/null")
                                 .c_str()));
    std::ifstream in(strFile, std::ios::binary);
    const std::vector<unsigned char> vAudio((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(strFile.c_str());
    ASSERT_FALSE(vAudio.empty());
    std::unique_ptr<ToneDetectorImpl> pDetector(s_pTemplate->partialClone());
    std::vector<Heard> vHeard;
    double dNow = 0.0;
    const auto key = pDetector->addObserver(new RuleObserver(&vHeard, &dNow));
    for (const char* szRule : PreconnectTonesClassifier::caszToneType) ASSERT_TRUE(pDetector->startDetection(szRule, key));
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    // Only whole 160-byte packets are written, so a tail shorter than 20 ms is dropped.
    for (std::size_t i = 0; i + 160 <= vAudio.size(); i += 160) ASSERT_TRUE(pDetector->writeData(vAudio.data() + i, 160, 0, format));
    // gtest streams the message only when the expectation fails, which here means vHeard is not
    // empty, so front() always has an element.
    EXPECT_TRUE(vHeard.empty()) << vHeard.size() << " events, the first for " << vHeard.front().strSignal;
}

// What one rule reported on a signal: its starts and ends (seconds).
struct RuleReport {
    // Times in the order the events arrived.
    std::vector<double> vStarts, vEnds;
};
std::map<std::string, RuleReport> byRule(const std::vector<Heard>& in_vHeard) {
    std::map<std::string, RuleReport> m;
    // Splits by signal name: type 0 goes to vStarts and every other type to vEnds. A rule with no
    // events gets no entry.
    for (const Heard& h : in_vHeard) (h.iType == 0 ? m[h.strSignal].vStarts : m[h.strSignal].vEnds).push_back(h.dTime);
    return m;
}

// A tone that should be reported once: one start within in_dLatest of the
// tone's start, and no end before the tone stops (at in_dStop), then one
// within in_dEndWithin.
void expectOnce(const std::map<std::string, RuleReport>& in_m, const std::string& in_strRule, double in_dStart,
                double in_dLatest, double in_dStop, double in_dEndWithin) {
    SCOPED_TRACE(in_strRule);
    const auto it = in_m.find(in_strRule);
    ASSERT_TRUE(it != in_m.end()) << "not reported";
    ASSERT_EQ(1u, it->second.vStarts.size()) << "first at " << it->second.vStarts[0] << ", second at "
                                             << it->second.vStarts[1];
    // The start must come strictly after the tone begins and no more than in_dLatest after it.
    EXPECT_GT(it->second.vStarts[0], in_dStart);
    EXPECT_LE(it->second.vStarts[0], in_dStart + in_dLatest);
    // Exactly one end, at or after the stop and at most in_dEndWithin later. For example, a dial
    // tone stopping at 9.0 s with 0.6 must end within [9.0, 9.6].
    ASSERT_EQ(1u, it->second.vEnds.size()) << "ended while it sounded, or never";
    EXPECT_GE(it->second.vEnds[0], in_dStop);
    EXPECT_LE(it->second.vEnds[0], in_dStop + in_dEndWithin);
}

// Dial tone: reported once within 1.5 s of its start at -30 to 0 dBm0 and in
// white noise 10 dB below it, never ended while it sounds, ended within
// 0.6 s of its stop; from 1.5 s to 6 s long and in front of ringback too.
TEST_F(CallProgressAudio, DialToneOnceFromItsFirstSecondAndAHalfUntilItStops) {
    using Telvaro::Test::cpSilence;
    using Telvaro::Test::cpTone;
    const std::vector<double> dial = {350, 440}, ring = {440, 480};
    struct Case {
        const char* szWhat;
        std::vector<Telvaro::Test::CpSegment> vSegments;
        double dStart, dStop;  // of the dial tone
        // Ringback follows the dial tone, so ringing is expected as a third rule.
        bool bRingback;
    };
    // In the noise cases each segment's last argument sets the noise level that the case name
    // gives, 10 dB below the tone.
    const std::vector<Case> vCases = {
        {"30 s at -13 dBm0", {cpSilence(1.0), cpTone(30.0, dial), cpSilence(2.0)}, 1.0, 31.0, false},
        {"0 dBm0", {cpSilence(1.0), cpTone(8.0, dial, 0.0), cpSilence(1.0)}, 1.0, 9.0, false},
        {"-20 dBm0", {cpSilence(1.0), cpTone(8.0, dial, -20.0), cpSilence(1.0)}, 1.0, 9.0, false},
        {"-30 dBm0", {cpSilence(1.0), cpTone(8.0, dial, -30.0), cpSilence(1.0)}, 1.0, 9.0, false},
        {"-10 dBm0, noise at -20", {cpSilence(1.0, -20.0), cpTone(12.0, dial, -10.0, -20.0), cpSilence(1.0, -20.0)},
         1.0, 13.0, false},
        {"-20 dBm0, noise at -30", {cpSilence(1.0, -30.0), cpTone(12.0, dial, -20.0, -30.0), cpSilence(1.0, -30.0)},
         1.0, 13.0, false},
        {"-30 dBm0, noise at -40", {cpSilence(1.0, -40.0), cpTone(12.0, dial, -30.0, -40.0), cpSilence(1.0, -40.0)},
         1.0, 13.0, false},
        {"1.5 s", {cpSilence(1.0), cpTone(1.5, dial), cpSilence(1.0)}, 1.0, 2.5, false},
        {"3 s", {cpSilence(1.0), cpTone(3.0, dial), cpSilence(1.0)}, 1.0, 4.0, false},
        {"6 s", {cpSilence(1.0), cpTone(6.0, dial), cpSilence(1.0)}, 1.0, 7.0, false},
        {"3 s, then ringback",
         {cpSilence(0.5), cpTone(3.0, dial), cpSilence(0.5), cpTone(2.0, ring), cpSilence(4.0), cpTone(2.0, ring),
          cpSilence(4.0)},
         0.5, 3.5, true},
    };
    // Seeds 1 to 11, one per case.
    const std::vector<std::vector<unsigned char>> vAudios = tableAudios(vCases, 1);
    ASSERT_EQ(vCases.size(), vAudios.size()) << "python3 with numpy failed";
    for (std::size_t i = 0; i < vCases.size(); ++i) {
        const Case& c = vCases[i];
        SCOPED_TRACE(c.szWhat);
        const std::vector<unsigned char>& vAudio = vAudios[i];
        ASSERT_FALSE(vAudio.empty()) << "python3 with numpy failed";
        const auto m = byRule(runAudio(vAudio));
        // dial and dial_start are held to the same bounds: start within 1.5 s, end within 0.6 s of
        // the stop.
        for (const char* szRule : {"dial", "dial_start"}) expectOnce(m, szRule, c.dStart, 1.5, c.dStop, 0.6);
        std::set<std::string> setOthers;
        for (const auto& entry : m) setOthers.insert(entry.first);
        // Exactly these rules may appear. ringing is not passed to expectOnce, so its times are
        // not checked.
        EXPECT_EQ(c.bRingback ? std::set<std::string>({"dial", "dial_start", "ringing"})
                              : std::set<std::string>({"dial", "dial_start"}),
                  setOthers);
    }
}

// Not dial tone: a one-second burst of its frequencies; speech and music
// (nothing at all reported on those).
TEST_F(CallProgressAudio, NoDialToneOnABurstSpeechOrMusic) {
    using Telvaro::Test::cpPassage;
    using Telvaro::Test::cpSilence;
    using Telvaro::Test::cpTone;
    struct Case {
        const char* szWhat;
        std::vector<Telvaro::Test::CpSegment> vSegments;
    };
    const std::vector<Case> vCases = {
        {"1 s burst", {cpSilence(1.0), cpTone(1.0, {350, 440}), cpSilence(2.0)}},
        {"1 s burst in noise", {cpSilence(1.0, -35.0), cpTone(1.0, {350, 440}, -15.0, -35.0), cpSilence(2.0, -35.0)}},
        {"speech", {cpPassage("speech", 12.0, -15.0)}},
        {"loud speech", {cpPassage("speech", 12.0, -3.0)}},
        {"music", {cpPassage("music", 12.0, -15.0)}},
        {"music, louder", {cpPassage("music", 12.0, -10.0)}},
    };
    // Seeds 100 to 105, apart from the dial table's seeds.
    const std::vector<std::vector<unsigned char>> vAudios = tableAudios(vCases, 100);
    ASSERT_EQ(vCases.size(), vAudios.size()) << "python3 with numpy failed";
    for (std::size_t i = 0; i < vCases.size(); ++i) {
        const Case& c = vCases[i];
        SCOPED_TRACE(c.szWhat);
        const std::vector<unsigned char>& vAudio = vAudios[i];
        ASSERT_FALSE(vAudio.empty()) << "python3 with numpy failed";
        const std::vector<Heard> vHeard = runAudio(vAudio);
        // front() is read only on failure, when vHeard has at least one event.
        EXPECT_TRUE(vHeard.empty()) << vHeard.size() << " events, the first " << vHeard.front().strSignal << " at "
                                    << vHeard.front().dTime;
    }
}

// Busy, reorder and ringback at their nominal cadence and 10 % off it (on
// and off each): reported once under their rules, from within two cycles
// until the tone stops, never in pieces.
TEST_F(CallProgressAudio, CadencesTenPercentOffAreReportedOnce) {
    using Telvaro::Test::cpSilence;
    using Telvaro::Test::cpTone;
    const std::vector<double> busy = {480, 620}, ring = {440, 480};
    struct Case {
        const char* szWhat;
        const char* szRule;
        std::vector<double> vFrequencies;
        double dOn, dOff;
        int iCycles;
        double dEndWithin;  // after the last tone stops: a gap longer than the longest the cadence allows
    };
    // Each cadence also appears with its parts changed by 10 %. Short on and long on keep the
    // cycle length; fast and slow shorten or lengthen both parts, for example busy at 0.45/0.45 or
    // 0.55/0.55.
    const Case cases[] = {
        {"busy", "busy", busy, 0.5, 0.5, 8, 1.2},
        {"busy, short on", "busy", busy, 0.45, 0.55, 8, 1.2},
        {"busy, long on", "busy", busy, 0.55, 0.45, 8, 1.2},
        {"busy, fast", "busy", busy, 0.45, 0.45, 8, 1.2},
        {"busy, slow", "busy", busy, 0.55, 0.55, 8, 1.2},
        {"reorder", "reorder", busy, 0.25, 0.25, 12, 1.0},
        {"reorder, short on", "reorder", busy, 0.225, 0.275, 12, 1.0},
        {"reorder, long on", "reorder", busy, 0.275, 0.225, 12, 1.0},
        {"reorder, fast", "reorder", busy, 0.225, 0.225, 12, 1.0},
        {"reorder, slow", "reorder", busy, 0.275, 0.275, 12, 1.0},
        {"ringback", "ringing", ring, 2.0, 4.0, 3, 6.0},
        {"ringback, short on", "ringing", ring, 1.8, 4.4, 3, 6.0},
        {"ringback, long on", "ringing", ring, 2.2, 3.6, 3, 6.0},
        {"ringback, fast", "ringing", ring, 1.8, 3.6, 3, 6.0},
        {"ringback, slow", "ringing", ring, 2.2, 4.4, 3, 6.0},
    };
    std::vector<Telvaro::Test::CpSignal> vSignals;
    unsigned uiSeed = 200;
    for (const Case& c : cases) {
        // The signal is 0.5 s of lead silence, iCycles on/off pairs, then dEndWithin + 0.5 s more,
        // so the end event falls inside the audio. Seeds count up from 200.
        std::vector<Telvaro::Test::CpSegment> v{cpSilence(0.5)};
        for (int i = 0; i < c.iCycles; ++i) {
            v.push_back(cpTone(c.dOn, c.vFrequencies));
            v.push_back(cpSilence(c.dOff));
        }
        v.push_back(cpSilence(c.dEndWithin + 0.5));
        vSignals.push_back({v, uiSeed++});
    }
    const std::vector<std::vector<unsigned char>> vAudios = Telvaro::Test::callProgressSignals(vSignals);
    ASSERT_EQ(vSignals.size(), vAudios.size()) << "python3 with numpy failed";
    for (std::size_t k = 0; k < vSignals.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.szWhat);
        const std::vector<unsigned char>& vAudio = vAudios[k];
        ASSERT_FALSE(vAudio.empty()) << "python3 with numpy failed";
        const auto m = byRule(runAudio(vAudio));
        // The last tone stops at the start of the last gap.
        const double dCycle = c.dOn + c.dOff;
        // Busy: 0.5 + 8 × 1.0 − 0.5 = 8.0 s. Ringback: 0.5 + 3 × 6.0 − 4.0 = 14.5 s.
        const double dStop = 0.5 + c.iCycles * dCycle - c.dOff;
        // The latest start is two cycles plus 0.3 s, so busy must start between 0.5 s and 2.8 s.
        expectOnce(m, c.szRule, 0.5, 2.0 * dCycle + 0.3, dStop, c.dEndWithin);
        // Busy and reorder are reported under disconnect as well, with the same bounds.
        if (std::string(c.szRule) != "ringing") expectOnce(m, "disconnect", 0.5, 2.0 * dCycle + 0.3, dStop, c.dEndWithin);
        // disconnect and dial_start are not in this list, so a ringback case is not checked for
        // them.
        for (const char* szOther : {"busy", "reorder", "ringing", "dial", "sit"}) {
            if (std::string(szOther) != c.szRule) EXPECT_EQ(0u, m.count(szOther)) << szOther;
        }
    }
}

// A network's oscillators drift: every tone of the set 1.5 % and 2 % below
// and above its frequencies is reported under its rules (and no other).
TEST_F(CallProgressAudio, EveryToneOffItsFrequenciesByUpToTwoPercent) {
    using Telvaro::Test::cpSilence;
    using Telvaro::Test::cpTone;
    struct Tone {
        const char* szName;
        std::set<std::string> setRules;
        // Segments (seconds, frequencies; none: silence), repeated.
        std::vector<std::pair<double, std::vector<double>>> vCycle;
        int iCycles;
    };
    // sit has no gap between its tones and runs once. The tones with silence in their cycle repeat
    // enough times to cover at least two cycles.
    const Tone tones[] = {
        {"dial", {"dial", "dial_start"}, {{3.0, {350, 440}}}, 1},
        {"ringback", {"ringing"}, {{2.0, {440, 480}}, {4.0, {}}}, 2},
        {"busy", {"busy", "disconnect"}, {{0.5, {480, 620}}, {0.5, {}}}, 4},
        {"reorder", {"reorder", "disconnect"}, {{0.25, {480, 620}}, {0.25, {}}}, 6},
        {"sit", {"sit"}, {{0.327, {950}}, {0.327, {1400}}, {0.38, {1777}}}, 1},
    };
    // Every tone is run with each of four offsets, 20 signals in all, with seeds from 300.
    const double adOffsets[] = {-0.02, -0.015, 0.015, 0.02};
    std::vector<Telvaro::Test::CpSignal> vSignals;
    unsigned uiSeed = 300;
    for (const Tone& t : tones) {
        for (double dOffset : adOffsets) {
            std::vector<Telvaro::Test::CpSegment> v{cpSilence(0.5)};
            for (int i = 0; i < t.iCycles; ++i) {
                for (const auto& segment : t.vCycle) {
                    // An empty frequency list marks a silent part of the cycle.
                    if (segment.second.empty()) {
                        v.push_back(cpSilence(segment.first));
                        continue;
                    }
                    std::vector<double> vFrequencies;
                    // Each frequency is scaled by the same factor, so 480 Hz at +2 % becomes 489.6
                    // Hz and a tone's frequency ratio is kept.
                    for (double f : segment.second) vFrequencies.push_back(f * (1.0 + dOffset));
                    v.push_back(cpTone(segment.first, vFrequencies));
                }
            }
            v.push_back(cpSilence(1.0));
            vSignals.push_back({v, uiSeed++});
        }
    }
    const std::vector<std::vector<unsigned char>> vAudios = Telvaro::Test::callProgressSignals(vSignals);
    ASSERT_EQ(vSignals.size(), vAudios.size()) << "python3 with numpy failed";
    // k walks the audio in the same tone-then-offset order the signals were built in.
    std::size_t k = 0;
    for (const Tone& t : tones) {
        for (double dOffset : adOffsets) {
            SCOPED_TRACE(std::string(t.szName) + " off by " + std::to_string(dOffset * 100.0) + " %");
            const auto m = byRule(runAudio(vAudios[k++]));
            std::set<std::string> setStarted;
            // A rule counts only if it has a start; an entry holding only ends is left out.
            for (const auto& entry : m)
                if (!entry.second.vStarts.empty()) setStarted.insert(entry.first);
            // Exact equality, so a rule reported beyond the tone's own rules fails.
            EXPECT_EQ(t.setRules, setStarted);
        }
    }
}

} // namespace
