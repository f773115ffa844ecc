// The tone detector: outputs crossing 0.5 and 0.49 become start and end
// events for the subscribers of the signal an output belongs to; the
// subscription rules; observers that change subscriptions from onEvent;
// reset of a recycled detector; formats; partial clones.
//
// The classifiers' outputs are set exactly by writing linear audio (type
// 8): one write of 256 samples is one 32 ms window, and output i reads
// sample i of the window.
#include "ToneDetectorTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Telvaro::LimitedObjPtr;
using Telvaro::MediaEndpointProcessor;
using Telvaro::Media::ToneDetectorImpl;
using Telvaro::Test::EventLog;
using Telvaro::Test::RecordedEvent;
using Telvaro::Test::RecordingObserver;
using Telvaro::Test::ScriptToneClassifier;
using Telvaro::Test::makeDetector;
using Telvaro::Test::testPackage;
typedef ToneDetectorImpl::ObserverKey Key;

const std::size_t kWindow = 256;
const double kNone = 0.0;

// Classifier "pre-connect": tone_a (sample 0) and tone_b (sample 1) for
// "busy", "dial" (sample 2, an output named as its signal) for "dial";
// classifier "dtmf": key_1 (sample 3) for "dtmfs".
struct Fixture : public ::testing::Test {
    void SetUp() override {
        m_pClassifierLog = std::make_shared<ScriptToneClassifier::Log>();
        m_pCp = new ScriptToneClassifier("pre-connect", "cp",
                                         {{"tone_a", "busy", "audio[0]"},
                                          {"tone_b", "busy", "audio[1]"},
                                          {"dial", "dial", "audio[2]"}},
                                         m_pClassifierLog);
        m_pDtmf = new ScriptToneClassifier("dtmf", "dt", {{"key_1", "dtmfs", "audio[3]"}}, m_pClassifierLog);
        m_pDetector = makeDetector({m_pCp, m_pDtmf});
        ASSERT_TRUE(m_pDetector);
        m_pEvents = std::make_shared<EventLog>();
        m_pDeleted = std::make_shared<int>(0);
    }

    Key observe(int in_iId) { return m_pDetector->addObserver(newObserver(in_iId)); }
    RecordingObserver* newObserver(int in_iId) { return new RecordingObserver(in_iId, m_pEvents, m_pDeleted); }

    // One window whose first samples are the given values.
    bool window(std::vector<double> in_vValues, ToneDetectorImpl* in_pDetector = nullptr) {
        in_vValues.resize(kWindow, 0.0);
        return (in_pDetector ? in_pDetector : m_pDetector.get())
            ->writeData(reinterpret_cast<const unsigned char*>(in_vValues.data()), kWindow * sizeof(double), 0,
                        linear());
    }
    static ::Media::Format linear() {
        ::Media::Format f;
        f.initFrom(::Media::Format::eLINEAR);
        return f;
    }

    std::shared_ptr<ScriptToneClassifier::Log> m_pClassifierLog;
    ScriptToneClassifier* m_pCp = nullptr;
    ScriptToneClassifier* m_pDtmf = nullptr;
    std::unique_ptr<ToneDetectorImpl> m_pDetector;
    std::shared_ptr<EventLog> m_pEvents;
    std::shared_ptr<int> m_pDeleted;
};

const int kStart = 0;
const int kEnd = 1;

TEST_F(Fixture, ThresholdsStartAtHalfAndEndStrictlyBelow049) {
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("busy", key));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        double dValue;
        std::vector<RecordedEvent> vExpected;
    };
    const Step aSteps[] = {
        {0.2, {}},
        {0.5, {{1, kStart, "tone_a"}}},  // exactly 0.5 starts
        {0.9, {}},                       // one start per tone
        {0.49, {}},                      // exactly 0.49 keeps it
        {nan, {}},                       // not a number: nothing
        {0.489, {{1, kEnd, "tone_a"}}},
        {0.3, {}},
        {nan, {}},
        {0.75, {{1, kStart, "tone_a"}}},
        {-1.0, {{1, kEnd, "tone_a"}}},
    };
    for (std::size_t i = 0; i < sizeof(aSteps) / sizeof(aSteps[0]); ++i) {
        m_pEvents->clear();
        ASSERT_TRUE(window({aSteps[i].dValue}));
        EXPECT_EQ(aSteps[i].vExpected, *m_pEvents) << "step " << i << " value " << aSteps[i].dValue;
    }
}

TEST_F(Fixture, NothingIsClassifiedUntilASignalIsSubscribed) {
    EXPECT_TRUE(window({0.9, 0.9, 0.9, 0.9}));
    // The format is checked all the same.
    ::Media::Format bad;
    bad.m_type = 5;
    const unsigned char aucAudio[160] = {0};
    EXPECT_FALSE(m_pDetector->writeData(aucAudio, sizeof(aucAudio), 0, bad));
    EXPECT_FALSE(m_pDetector->writeData(aucAudio, 12, 0, linear()));
    EXPECT_EQ(0.0, m_pDetector->getCurrentAudioTime());
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("dial", key));
    EXPECT_TRUE(window({0.9, 0.9, 0.9, 0.9}));
    EXPECT_DOUBLE_EQ(0.032, m_pDetector->getCurrentAudioTime());
    // Only the started signal's output was evaluated and reported.
    EXPECT_EQ((EventLog{{1, kStart, "dial"}}), *m_pEvents);
}

TEST_F(Fixture, ResultsAreReadPerClassifierInNameOrderAndRoutedBySignal) {
    const Key busy = observe(1);
    const Key both = observe(2);
    const Key keys = observe(3);
    ASSERT_TRUE(m_pDetector->startDetection("busy", busy));
    ASSERT_TRUE(m_pDetector->startDetection("busy", both));
    ASSERT_TRUE(m_pDetector->startDetection("dtmfs", both));
    ASSERT_TRUE(m_pDetector->startDetection("dtmfs", keys));
    ASSERT_TRUE(window({0.6, 0.7, kNone, 0.8}));
    // "dtmf" before "pre-connect"; within a classifier its result order;
    // per event the subscribers in subscription order.
    const EventLog expected = {{2, kStart, "key_1"},  {3, kStart, "key_1"},  {1, kStart, "tone_a"},
                               {2, kStart, "tone_a"}, {1, kStart, "tone_b"}, {2, kStart, "tone_b"}};
    EXPECT_EQ(expected, *m_pEvents);
}

TEST_F(Fixture, SubscriptionRules) {
    const Key first = observe(1);
    const Key second = observe(2);
    // The first subscriber starts the signal in its classifier, the last
    // one to leave stops it.
    ASSERT_TRUE(m_pDetector->startDetection("busy", first));
    ASSERT_TRUE(m_pDetector->startDetection("busy", second));
    EXPECT_EQ((ScriptToneClassifier::Log{"pre-connect: start busy"}), *m_pClassifierLog);
    // A second subscription of one observer to one signal is refused.
    EXPECT_FALSE(m_pDetector->startDetection("busy", first));
    EXPECT_EQ(2u, m_pDetector->getSubscriberCount("busy"));
    // A signal no classifier handles is refused and subscribes nothing.
    EXPECT_FALSE(m_pDetector->startDetection("no-such-signal", first));
    EXPECT_EQ(0u, m_pDetector->getSubscriberCount("no-such-signal"));
    // Unknown keys, null and empty ids.
    EXPECT_FALSE(m_pDetector->startDetection("busy", Key(reinterpret_cast<MediaEndpointProcessor::Observer*>(16))));
    EXPECT_FALSE(m_pDetector->startDetection(nullptr, first));
    EXPECT_FALSE(m_pDetector->startDetection("", first));
    // Unsubscribing what is not subscribed fails and changes nothing.
    EXPECT_FALSE(m_pDetector->stopDetection("dial", first));
    ASSERT_TRUE(m_pDetector->startDetection("dial", second));
    EXPECT_FALSE(m_pDetector->stopDetection("dial", first));
    EXPECT_EQ(1u, m_pDetector->getSubscriberCount("dial"));

    ASSERT_TRUE(m_pDetector->stopDetection("busy", first));
    ASSERT_TRUE(window({0.9}));
    EXPECT_EQ((EventLog{{2, kStart, "tone_a"}}), *m_pEvents);
    // An output's own entry has nobody to unsubscribe.
    EXPECT_FALSE(m_pDetector->stopDetection("tone_a", second));
    ASSERT_TRUE(m_pDetector->stopDetection("busy", second));
    EXPECT_EQ((ScriptToneClassifier::Log{"pre-connect: start busy", "pre-connect: start dial", "pre-connect: stop busy"}),
              *m_pClassifierLog);
}

TEST_F(Fixture, ClassifierRefusingASignalRefusesTheSubscription) {
    m_pDetector.reset();
    auto* pCp = new ScriptToneClassifier("pre-connect", "cp", {{"tone_a", "busy", "audio[0]"}}, m_pClassifierLog);
    pCp->refuse("busy");
    m_pDetector = makeDetector({pCp});
    ASSERT_TRUE(m_pDetector);
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(m_pDetector->startDetection("busy", observe(1)));
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector",
                                 "Bad classifier was selected. Tone\"busy\" is not-supported by classifier "
                                 "\"pre-connect\"."));
    EXPECT_EQ(0u, m_pDetector->getSubscriberCount("busy"));
}

TEST_F(Fixture, RemoveObserverUnsubscribesEverywhereAndDeletesIt) {
    const Key gone = observe(1);
    const Key stays = observe(2);
    ASSERT_TRUE(m_pDetector->startDetection("busy", gone));
    ASSERT_TRUE(m_pDetector->startDetection("dial", gone));
    ASSERT_TRUE(m_pDetector->startDetection("dial", stays));
    m_pDetector->removeObserver(gone);
    EXPECT_EQ(1, *m_pDeleted);
    EXPECT_EQ(1u, m_pDetector->getObserverCount());
    // "busy" lost its only subscriber; "dial" keeps one.
    EXPECT_EQ((ScriptToneClassifier::Log{"pre-connect: start busy", "pre-connect: start dial", "pre-connect: stop busy"}),
              *m_pClassifierLog);
    ASSERT_TRUE(window({0.9, 0.9, 0.9}));
    EXPECT_EQ((EventLog{{2, kStart, "dial"}}), *m_pEvents);
    // Removing it again is reported and harmless.
    Telvaro::Test::LogCapture capture;
    m_pDetector->removeObserver(gone);
    EXPECT_TRUE(capture.contains("", "found != m_observerHashMap.end()"));
}

TEST_F(Fixture, AddingTheSameObserverTwiceKeepsOneRegistration) {
    RecordingObserver* const pObserver = newObserver(1);
    const Key key = m_pDetector->addObserver(pObserver);
    ASSERT_FALSE(key.isNull());
    EXPECT_TRUE(m_pDetector->addObserver(pObserver).isNull());
    EXPECT_TRUE(m_pDetector->addObserver(nullptr).isNull());
    EXPECT_EQ(1u, m_pDetector->getObserverCount());
    m_pDetector.reset();
    EXPECT_EQ(1, *m_pDeleted);  // deleted once, by the detector
}

TEST_F(Fixture, ResetOfARecycledDetectorDropsObserversSubscriptionsAndFlags) {
    const Key old = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("busy", old));
    ASSERT_TRUE(m_pDetector->startDetection("dtmfs", old));
    ASSERT_TRUE(window({0.9, kNone, kNone, 0.9}));
    ASSERT_EQ(2u, m_pEvents->size());
    m_pEvents->clear();
    m_pClassifierLog->clear();

    ASSERT_TRUE(m_pDetector->reset());
    EXPECT_EQ(1, *m_pDeleted);
    EXPECT_EQ(0u, m_pDetector->getObserverCount());
    std::sort(m_pClassifierLog->begin(), m_pClassifierLog->end());
    EXPECT_EQ((ScriptToneClassifier::Log{"dtmf: stop dtmfs", "pre-connect: stop busy"}), *m_pClassifierLog);
    // Audio without subscribers is not even classified.
    ASSERT_TRUE(window({0.9, kNone, kNone, 0.9}));
    EXPECT_EQ(0.0, m_pDetector->getCurrentAudioTime());

    // The next user sees a fresh start of a tone that was on before, and
    // nothing reaches the previous user.
    const Key next = observe(2);
    ASSERT_TRUE(m_pDetector->startDetection("busy", next));
    ASSERT_TRUE(window({0.9}));
    ASSERT_TRUE(window({0.1}));
    EXPECT_EQ((EventLog{{2, kStart, "tone_a"}, {2, kEnd, "tone_a"}}), *m_pEvents);
}

// Results that have not changed since the last write are not read again,
// unless a subscription changed in between: a tone sounding when its
// signal is subscribed again starts at the next write, window or not.
TEST_F(Fixture, AResubscribedToneStartsAtTheNextWriteEvenWithoutANewWindow) {
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("dial", key));
    ASSERT_TRUE(window({kNone, kNone, 0.9}));
    ASSERT_TRUE(window({kNone, kNone, 0.9}));
    EXPECT_EQ((EventLog{{1, kStart, "dial"}}), *m_pEvents);
    m_pEvents->clear();
    ASSERT_TRUE(m_pDetector->stopDetection("dial", key));
    ASSERT_TRUE(m_pDetector->startDetection("dial", key));
    const std::vector<double> vQuarter(kWindow / 4, 0.0);
    ASSERT_TRUE(m_pDetector->writeData(reinterpret_cast<const unsigned char*>(vQuarter.data()),
                                       vQuarter.size() * sizeof(double), 0, linear()));
    EXPECT_EQ((EventLog{{1, kStart, "dial"}}), *m_pEvents);
}

// With DEBUG on, every write names each classifier whose results it goes
// through and each of their outputs, those left as they were included.
TEST_F(Fixture, EveryWriteTracesEachClassifierAndToneAtDebug) {
    Telvaro::Test::LogCapture capture;
    m_pDetector->callStart("call-1");  // the call logger takes the new level
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("dial", key));
    capture.clear();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(window({kNone, kNone, 0.9}));
    EXPECT_EQ((EventLog{{1, kStart, "dial"}}), *m_pEvents);
    const std::string strPrefix = "ToneDetectorImpl::writeData : ";
    for (const std::string& strLine :
         {std::string("Processing results of classifier : dtmf"), std::string("Processing result of tone: key_1"),
          std::string("Processing results of classifier : pre-connect"),
          std::string("Processing result of tone: tone_a"), std::string("Processing result of tone: tone_b"),
          std::string("Processing result of tone: dial")}) {
        EXPECT_EQ(3u, capture.count("voxmantle.media.tone.detector", strPrefix + strLine, Telvaro::DEBUG_LOG_LEVEL))
            << strLine;
    }
    m_pDetector->callEnd();
}

TEST_F(Fixture, ObserversMayChangeSubscriptionsFromOnEvent) {
    // Observer 1 unsubscribes itself, removes observer 2 (subscribed after
    // it, so not yet called) and subscribes observer 3 on the first event.
    RecordingObserver* const pFirst = newObserver(1);
    const Key first = m_pDetector->addObserver(pFirst);
    const Key second = observe(2);
    const Key third = observe(3);
    ASSERT_TRUE(m_pDetector->startDetection("dial", first));
    ASSERT_TRUE(m_pDetector->startDetection("dial", second));
    int iCalls = 0;
    pFirst->setAction([&](const ::Media::Signal::Detector::Event&) {
        if (iCalls++) return;
        EXPECT_TRUE(m_pDetector->stopDetection("dial", first));
        m_pDetector->removeObserver(second);
        EXPECT_TRUE(m_pDetector->startDetection("dial", third));
        // Audio written from inside a notification is refused.
        EXPECT_FALSE(window({0.0}));
    });
    ASSERT_TRUE(window({kNone, kNone, 0.9}));
    EXPECT_EQ((EventLog{{1, kStart, "dial"}}), *m_pEvents);
    EXPECT_EQ(1, *m_pDeleted);
    // Observer 3 came as the first subscriber of a signal left without
    // any: the signal starts afresh for it.
    ASSERT_TRUE(window({kNone, kNone, 0.9}));
    EXPECT_EQ((EventLog{{1, kStart, "dial"}, {3, kStart, "dial"}}), *m_pEvents);
}

TEST_F(Fixture, ObserverRemovingItselfFromOnEventIsDeletedAfterwards) {
    RecordingObserver* const pSelf = newObserver(1);
    const Key self = m_pDetector->addObserver(pSelf);
    ASSERT_TRUE(m_pDetector->startDetection("dial", self));
    pSelf->setAction([&](const ::Media::Signal::Detector::Event&) {
        m_pDetector->removeObserver(self);
        EXPECT_EQ(0, *m_pDeleted);  // still running
    });
    ASSERT_TRUE(window({kNone, kNone, 0.9}));
    EXPECT_EQ(1, *m_pDeleted);
    EXPECT_EQ(0u, m_pDetector->getObserverCount());
}

TEST_F(Fixture, FormatsAndLengths) {
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("busy", key));
    const std::vector<unsigned char> vBytes(160, 0xFF);
    struct Case {
        int iType;
        unsigned long ulLength;
        bool bNullData;
        bool bExpected;
        double dAudioTimeAfter;  // the windower sees the samples of accepted writes only
    };
    const Case aCases[] = {
        {::Media::Format::ePCMU, 160, false, true, 0.0},       // 20 ms
        {::Media::Format::ePCMA, 160, false, true, 0.032},     // 40 ms: one window
        {::Media::Format::eLINEAR, 12, false, false, 0.032},   // not whole doubles
        {::Media::Format::eLINEAR, 160, false, true, 0.032},   // 20 samples
        {2, 160, false, false, 0.032},                         // no such type
        {-1, 160, false, false, 0.032},
        {::Media::Format::ePCMU, 160, true, false, 0.032},     // no data
        {::Media::Format::ePCMU, 0, true, true, 0.032},        // nothing to do
    };
    Telvaro::Test::LogCapture capture;
    for (const Case& c : aCases) {
        ::Media::Format format;
        format.m_type = c.iType;
        EXPECT_EQ(c.bExpected, m_pDetector->writeData(c.bNullData ? nullptr : vBytes.data(), c.ulLength, 0, format))
            << "type " << c.iType << " length " << c.ulLength;
        EXPECT_DOUBLE_EQ(c.dAudioTimeAfter, m_pDetector->getCurrentAudioTime()) << "type " << c.iType;
    }
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector", "unsupported audio format type 2"));
    EXPECT_FALSE(capture.contains("", "Assertion failed"));
}

TEST(ToneDetectorUnconfigured, RefusesWorkAndClonesUnconfigured) {
    ToneDetectorImpl detector;
    auto pLog = std::make_shared<EventLog>();
    const Key key = detector.addObserver(new RecordingObserver(1, pLog));
    Telvaro::Test::LogCapture capture;
    ::Media::Format format;
    format.initFrom(::Media::Format::ePCMU);
    const unsigned char aucAudio[160] = {0};
    EXPECT_FALSE(detector.isConfigured());
    EXPECT_FALSE(detector.writeData(aucAudio, sizeof(aucAudio), 0, format));
    EXPECT_FALSE(detector.startDetection("busy", key));
    EXPECT_FALSE(detector.stopDetection("busy", key));
    EXPECT_FALSE(detector.reset());
    EXPECT_FALSE(detector.start());
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector",
                                 "Failed to start ToneDetectorClassifierSetImpl. Please call configure(), before "
                                 "start(). "));
    EXPECT_GE(capture.count("", "isConfigured()"), 4u);
    std::unique_ptr<ToneDetectorImpl> pClone(detector.partialClone());
    EXPECT_FALSE(pClone->isConfigured());
    EXPECT_FALSE(pClone->writeData(aucAudio, sizeof(aucAudio), 0, format));
    detector.removeObserver(key);  // reported, and done all the same
    EXPECT_EQ(0u, detector.getObserverCount());
}

TEST_F(Fixture, PartialCloneHasItsOwnClassifiersAndNoObservers) {
    const Key key = observe(1);
    ASSERT_TRUE(m_pDetector->startDetection("busy", key));
    Telvaro::Test::LogCapture capture;
    std::unique_ptr<ToneDetectorImpl> pClone(m_pDetector->partialClone());
    // The template had a subscriber: reported, and not copied.
    EXPECT_TRUE(capture.contains("", "!toneDataIter.data().hasObservers()"));
    ASSERT_TRUE(pClone->isConfigured());
    EXPECT_FALSE(pClone->isStarted());
    EXPECT_EQ(0u, pClone->getObserverCount());
    EXPECT_EQ(0u, pClone->getSubscriberCount("busy"));
    for (const char* szName : {"pre-connect", "dtmf"}) {
        ToneDetectorImpl::ClassifierHandle hOriginal, hCopy;
        ASSERT_TRUE(m_pDetector->getClassifier(szName, hOriginal));
        ASSERT_TRUE(pClone->getClassifier(szName, hCopy));
        EXPECT_NE(hOriginal.get(), hCopy.get()) << szName;
        ASSERT_TRUE(pClone->findClassifierForTone(szName == std::string("dtmf") ? "dtmfs" : "dial", hCopy));
        EXPECT_STREQ(szName, hCopy->getClassifierName());
    }
    // The clone detects on its own.
    auto pLog = std::make_shared<EventLog>();
    const Key cloneKey = pClone->addObserver(new RecordingObserver(7, pLog));
    ASSERT_TRUE(pClone->startDetection("dtmfs", cloneKey));
    ASSERT_TRUE(window({kNone, kNone, kNone, 0.7}, pClone.get()));
    EXPECT_EQ((EventLog{{7, kStart, "key_1"}}), *pLog);
    EXPECT_TRUE(m_pEvents->empty());
    Telvaro::Media::ToneDetectorClassifier::MapToneDebugInfo debug;
    ASSERT_TRUE(pClone->getDebugInfo("dtmf", debug));
    EXPECT_DOUBLE_EQ(0.7, debug["key_1"].m_dValue);
    EXPECT_FALSE(pClone->getDebugInfo("no-such-classifier", debug));
}

TEST_F(Fixture, CallStartAndEndReachEveryClassifierInNameOrder) {
    m_pDetector->callStart("call-42");
    m_pDetector->callEnd();
    EXPECT_EQ((ScriptToneClassifier::Log{"dtmf: callStart call-42", "pre-connect: callStart call-42", "dtmf: callEnd",
                                         "pre-connect: callEnd"}),
              *m_pClassifierLog);
    EXPECT_FALSE(m_pDetector->getLogger().isInCall());
}

// ---------------------------------------------------------------- the classifier set

TEST(ToneDetectorClassifierSet, AddingBeforeConfigureOrAfterStartIsRefused) {
    auto pLog = std::make_shared<ScriptToneClassifier::Log>();
    ToneDetectorImpl set;
    Telvaro::Test::LogCapture capture;
    // Refused classifiers are deleted (LeakSanitizer checks it).
    EXPECT_FALSE(set.addClassifier(new ScriptToneClassifier("a", "sa", {{"x", "busy", "audio[0]"}}, pLog)));
    EXPECT_FALSE(set.addClassifier(nullptr));
    ASSERT_TRUE(set.configure(testPackage()));
    ASSERT_TRUE(set.addClassifier(new ScriptToneClassifier("a", "sa", {{"x", "busy", "audio[0]"}}, pLog)));
    ASSERT_TRUE(set.start());
    EXPECT_TRUE(set.isStarted());
    EXPECT_FALSE(set.addClassifier(new ScriptToneClassifier("b", "sb", {{"y", "dial", "audio[0]"}}, pLog)));
    EXPECT_TRUE(capture.contains("", "!isStarted() && \"Can't add a classifier once the \" \"detector is started\""));
    ToneDetectorImpl::ClassifierHandle h;
    EXPECT_FALSE(set.getClassifier("b", h));
    EXPECT_TRUE(h.isNull());
    EXPECT_TRUE(set.stop());
    EXPECT_FALSE(set.isStarted());
}

TEST(ToneDetectorClassifierSet, NamesTonesAndTheirIndex) {
    auto pLog = std::make_shared<ScriptToneClassifier::Log>();
    ToneDetectorImpl set;
    ASSERT_TRUE(set.configure(testPackage()));
    ASSERT_TRUE(set.addClassifier(new ScriptToneClassifier("first", "s1", {{"x", "busy", "audio[0]"}}, pLog)));
    Telvaro::Test::LogCapture capture;
    // The same name again: refused, the first one stays.
    EXPECT_FALSE(set.addClassifier(new ScriptToneClassifier("first", "s2", {{"y", "dial", "audio[0]"}}, pLog)));
    // A second classifier listing "busy" keeps the first one's mapping.
    ASSERT_TRUE(set.addClassifier(new ScriptToneClassifier(
        "second", "s3", {{"y", "busy", "audio[0]"}, {"z", "ringing", "audio[1]"}}, pLog)));
    // A classifier without tones is refused but filed under its name.
    EXPECT_FALSE(set.addClassifier(new ScriptToneClassifier("empty", "s4", {}, pLog)));
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector",
                                 "Classifier named \"empty\" does not detect any tone."));

    ToneDetectorImpl::ClassifierHandle h;
    ASSERT_TRUE(set.getClassifier("empty", h));
    struct Case {
        const char* szTone;
        const char* szClassifier;  // null: none
    };
    for (const Case& c : {Case{"busy", "first"}, Case{"dial", nullptr}, Case{"ringing", nullptr}}) {
        const bool bFound = set.findClassifierForTone(c.szTone, h);
        EXPECT_EQ(c.szClassifier != nullptr, bFound) << c.szTone;
        if (c.szClassifier) {
            EXPECT_STREQ(c.szClassifier, h->getClassifierName());
        } else {
            EXPECT_TRUE(h.isNull());
        }
    }
    EXPECT_TRUE(capture.contains("voxmantle.media.tone.detector", "Can't find classifier for the tone dial"));
    std::vector<std::string> vNames;
    for (auto it = set.classifierBegin(); it != set.classifierEnd(); ++it) vNames.push_back(it->first);
    EXPECT_EQ((std::vector<std::string>{"empty", "first", "second"}), vNames);
}

} // namespace
