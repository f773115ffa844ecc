/*
 * Tests SimMediaEngine. Processors obtained per endpoint hand out signal detectors and players. An
 * observer added to a detector yields a key, startDetection with that key subscribes it to a
 * signal name, and injectSignal delivers to that endpoint's subscriptions and returns how many
 * events it delivered. The engine's journal records detections, plays and recordings, counters
 * report live processors, detectors and players, and setFailures makes chosen calls fail. The
 * tests cover an observer removing itself from its callback, deleting a detector, and injection
 * racing subscription on another thread.
 */
#include <media/SimMediaEngine.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// One delivered event: its signal name and its detector event type.
struct Seen {
    std::string strSignal;
    int iType;
};

// Appends every detector event to a vector the test owns and fails on events from any other
// source. It optionally counts its own destruction, so tests can see when the detector releases
// it.
class RecordingObserver : public MediaEndpointProcessor::Observer {
public:
    explicit RecordingObserver(std::vector<Seen>& io_vec, std::atomic<int>* io_pDeleted = nullptr)
        : m_vec(io_vec), m_pDeleted(io_pDeleted) {}
    ~RecordingObserver() override {
        if (m_pDeleted) ++*m_pDeleted;
    }
    void onEvent(const MediaEndpointProcessorEvent& in_event) override {
        ASSERT_EQ(MediaEndpointProcessorEvent::eSIGNAL_DETECTOR, in_event.getSourceObjectType());
        const auto* p = dynamic_cast<const Media::Signal::Detector::Event*>(&in_event);
        ASSERT_NE(nullptr, p);
        m_vec.push_back(Seen{p->getSignalName(), p->getSigDetEvtType()});
    }

private:
    std::vector<Seen>& m_vec;
    std::atomic<int>* m_pDeleted;
};

class SimMediaEngineTest : public ::testing::Test {
protected:
    SimMediaEngine m_engine;
};

TEST_F(SimMediaEngineTest, DetectorReportsOnlySubscribedSignalsOfItsEndpoint) {
    std::unique_ptr<MediaEndpointProcessor> pProc(m_engine.getEndpointProcessor("fxo1:1", "call-1"));
    ASSERT_TRUE(pProc);
    EXPECT_STREQ("call-1", pProc->getCallId());
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDet(pProc->getSignalDetector());
    ASSERT_TRUE(pDet);
    std::vector<Seen> vecSeen;
    // The detector is handed the raw observer. The key comes back null only when adding fails,
    // which the failure-switch test relies on.
    auto key = pDet->addObserver(new RecordingObserver(vecSeen));
    ASSERT_FALSE(key.isNull());
    EXPECT_TRUE(pDet->startDetection("dial_start", key));

    // Only a subscribed signal on the same endpoint counts: 1 for dial_start on fxo1:1, 0 for an
    // unsubscribed signal, and 0 for another endpoint.
    EXPECT_EQ(1u, m_engine.injectSignal("fxo1:1", "dial_start", Media::Signal::Detector::Event::eSIGNAL_START));
    EXPECT_EQ(0u, m_engine.injectSignal("fxo1:1", "ringing", 0));
    EXPECT_EQ(0u, m_engine.injectSignal("fxo2:1", "dial_start", 0));
    ASSERT_EQ(1u, vecSeen.size());
    EXPECT_EQ("dial_start", vecSeen[0].strSignal);
    EXPECT_EQ(0, vecSeen[0].iType);
    EXPECT_EQ(std::vector<std::string>{"dial_start"}, m_engine.activeDetections("fxo1:1"));

    EXPECT_TRUE(pDet->stopDetection("dial_start", key));
    EXPECT_FALSE(pDet->stopDetection("dial_start", key));  // not subscribed any more
    EXPECT_EQ(0u, m_engine.injectSignal("fxo1:1", "dial_start", 0));
    pDet->removeObserver(key);
    EXPECT_FALSE(pDet->startDetection("dial_start", key));  // unknown key
    // The journal holds one start and one stop. The refused second stop and the start with a
    // removed key add nothing.
    EXPECT_EQ(2u, m_engine.getJournal(SimMediaEngine::Record::eSTART_DETECTION).size() +
                      m_engine.getJournal(SimMediaEngine::Record::eSTOP_DETECTION).size());
}

TEST_F(SimMediaEngineTest, ObserverMayRemoveItselfFromItsCallbackAndDeletedDetectorsReportNothing) {
    // A null call id reads back as an empty string.
    std::unique_ptr<MediaEndpointProcessor> pProc(m_engine.getEndpointProcessor("fxo1:1", nullptr));
    EXPECT_STREQ("", pProc->getCallId());
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDet(pProc->getSignalDetector());
    std::atomic<int> iDeleted{0};

    // Stops its own subscription and removes itself inside onEvent. The check at the end shows the
    // object survives until the callback returns.
    struct SelfRemoving : public MediaEndpointProcessor::Observer {
        MediaEndpointProcessor::SignalDetector* pDet = nullptr;
        LimitedObjPtr<MediaEndpointProcessor::Observer> key;
        std::atomic<int>* pDeleted = nullptr;
        int iCalls = 0;
        ~SelfRemoving() override { ++*pDeleted; }
        void onEvent(const MediaEndpointProcessorEvent&) override {
            ++iCalls;
            pDet->stopDetection("ringing", key);
            pDet->removeObserver(key);
            EXPECT_EQ(1, iCalls);  // still alive here
        }
    };
    auto* pObs = new SelfRemoving;
    pObs->pDet = pDet.get();
    pObs->pDeleted = &iDeleted;
    pObs->key = pDet->addObserver(pObs);
    ASSERT_TRUE(pDet->startDetection("ringing", pObs->key));
    EXPECT_EQ(1u, m_engine.injectSignal("fxo1:1", "ringing", 0));
    // The observer was deleted after its callback, and with the subscription stopped the next
    // injection reaches nobody.
    EXPECT_EQ(1, iDeleted.load());
    EXPECT_EQ(0u, m_engine.injectSignal("fxo1:1", "ringing", 0));

    std::vector<Seen> vecSeen;
    auto key = pDet->addObserver(new RecordingObserver(vecSeen, &iDeleted));
    pDet->startDetection("ringing", key);
    // The detector counts as live while it holds a subscribed observer.
    EXPECT_EQ(1u, m_engine.liveDetectors());
    pDet.reset();  // releases the observer still registered
    EXPECT_EQ(2, iDeleted.load());
    EXPECT_EQ(0u, m_engine.liveDetectors());
    EXPECT_EQ(0u, m_engine.injectSignal("fxo1:1", "ringing", 0));
}

TEST_F(SimMediaEngineTest, PlayerJournalAndFailureSwitches) {
    std::unique_ptr<MediaEndpointProcessor> pProc(m_engine.getEndpointProcessor("fxo1:1", "c"));
    std::unique_ptr<MediaEndpointProcessor::Player> pPlayer(pProc->getPlayer());
    ASSERT_TRUE(pPlayer);
    // ACE_Time_Value(0, 80000) is 80000 microseconds, journalled below as 80 ms, together with the
    // processor's call id.
    EXPECT_TRUE(pPlayer->play("dtmf_5", ACE_Time_Value(0, 80000)));
    EXPECT_EQ("dtmf_5", m_engine.playing("fxo1:1"));
    pPlayer->stop();
    EXPECT_EQ("", m_engine.playing("fxo1:1"));
    auto vecPlays = m_engine.getJournal(SimMediaEngine::Record::ePLAY, "fxo1:1");
    ASSERT_EQ(1u, vecPlays.size());
    EXPECT_EQ("dtmf_5", vecPlays[0].strText);
    EXPECT_EQ(80u, vecPlays[0].ulMs);
    EXPECT_EQ("c", vecPlays[0].strCallId);

    // For each failure switch, the row lists which of processor, detector, player, play and
    // addObserver still succeed. Exactly one is false per row.
    struct Case {
        unsigned uiFailure;
        bool bProcessor, bDetector, bPlayer, bPlay, bObserver;
    };
    for (const Case& c : {Case{SimMediaEngine::eFAIL_PROCESSOR, false, true, true, true, true},
                          Case{SimMediaEngine::eFAIL_DETECTOR, true, false, true, true, true},
                          Case{SimMediaEngine::eFAIL_PLAYER, true, true, false, true, true},
                          Case{SimMediaEngine::eFAIL_PLAY, true, true, true, false, true},
                          Case{SimMediaEngine::eFAIL_ADD_OBSERVER, true, true, true, true, false}}) {
        m_engine.setFailures(c.uiFailure);
        std::unique_ptr<MediaEndpointProcessor> p(m_engine.getEndpointProcessor("fxo1:1", "c"));
        EXPECT_EQ(c.bProcessor, p != nullptr) << c.uiFailure;
        // Detectors and players come from the earlier pProc, so each switch is tested on a
        // processor that already exists.
        std::unique_ptr<MediaEndpointProcessor::SignalDetector> d(pProc->getSignalDetector());
        EXPECT_EQ(c.bDetector, d != nullptr) << c.uiFailure;
        std::unique_ptr<MediaEndpointProcessor::Player> pl(pProc->getPlayer());
        EXPECT_EQ(c.bPlayer, pl != nullptr) << c.uiFailure;
        if (pl) {
            EXPECT_EQ(c.bPlay, pl->play("x", ACE_Time_Value(1)));
        }
        if (d) {
            std::vector<Seen> vecSeen;
            EXPECT_EQ(c.bObserver, !d->addObserver(new RecordingObserver(vecSeen)).isNull()) << c.uiFailure;
        }
    }
    // Failures are cleared before release, so the live counters read 0 once the player and
    // processor are gone.
    m_engine.setFailures(SimMediaEngine::eFAIL_NONE);
    pPlayer.reset();
    pProc.reset();
    EXPECT_EQ(0u, m_engine.liveProcessors());
    EXPECT_EQ(0u, m_engine.livePlayers());
}

TEST_F(SimMediaEngineTest, EndpointTakesItsConfigurationAndRecordsWhenAsked) {
    // The endpoint id is the third argument, and null is passed for the first and last.
    std::unique_ptr<MediaEndpoint> pEpt(m_engine.getEndpoint(nullptr, "call-7", "span1:3", nullptr));
    ASSERT_TRUE(pEpt);
    EXPECT_STREQ("span1:3", pEpt->getEndpointId());
    auto* pConfig = new CallRecordConfig;
    pConfig->setStringParameter("x", "y");
    pConfig->enableRecording(true, "/rec/2026", "call-7", "pstn", "in", "wav");
    // The clone must keep the recording settings and the string parameters.
    std::unique_ptr<Cloneable> pCopy(pConfig->clone());
    auto* pCopyConfig = dynamic_cast<CallRecordConfig*>(pCopy.get());
    ASSERT_NE(nullptr, pCopyConfig);
    EXPECT_TRUE(pCopyConfig->isRecordingEnabled());
    EXPECT_EQ("in", pCopyConfig->getRecordDirection());
    EXPECT_TRUE(pCopyConfig->parameterDefined("x"));
    // Configuring with recording enabled writes one eRECORDING record that joins directory, the
    // two labels and the format with '|'. The call id is not in the text.
    EXPECT_TRUE(pEpt->configure(MediaEndpoint::eDIR_BOTH, pConfig));
    auto vecRec = m_engine.getJournal(SimMediaEngine::Record::eRECORDING);
    ASSERT_EQ(1u, vecRec.size());
    EXPECT_EQ("/rec/2026|pstn|in|wav", vecRec[0].strText);
    // A null config fails. A plain MediaEndpointConfig succeeds but adds no recording record, so
    // the count stays 1.
    EXPECT_FALSE(pEpt->configure(MediaEndpoint::eDIR_BOTH, nullptr));
    EXPECT_TRUE(pEpt->configure(MediaEndpoint::eDIR_BOTH, new MediaEndpointConfig));
    EXPECT_EQ(1u, m_engine.getJournal(SimMediaEngine::Record::eRECORDING).size());
}

// Every event the injector is told was delivered reaches an observer
// exactly once, and each subscription sees injections while the other
// thread keeps injecting.  (An event already on its way may still reach an
// observer just removed: the engine keeps it alive for that.)
TEST_F(SimMediaEngineTest, InjectionFromOneThreadWhileAnotherStartsAndStopsDetection) {
    std::unique_ptr<MediaEndpointProcessor> pProc(m_engine.getEndpointProcessor("fxo1:1", "c"));
    std::atomic<bool> bStop{false};
    std::atomic<unsigned long> ulDelivered{0};
    // Spins until told to stop and sums the deliveries each injection reports, so the total can be
    // compared with what the observers counted.
    std::thread injector([&] {
        while (!bStop.load()) ulDelivered += m_engine.injectSignal("fxo1:1", "ringing", 0);
    });
    struct Counting : public MediaEndpointProcessor::Observer {
        std::atomic<int>& iMine;
        std::atomic<int>& iAll;
        Counting(std::atomic<int>& io_iMine, std::atomic<int>& io_iAll) : iMine(io_iMine), iAll(io_iAll) {}
        void onEvent(const MediaEndpointProcessorEvent&) override {
            ++iMine;
            ++iAll;
        }
    };
    constexpr int kRounds = 100;
    // std::atomic can be neither copied nor moved, so the vector is sized once at construction.
    // Each round's observer counts into its own slot and into the shared total.
    std::vector<std::atomic<int>> vecSeen(kRounds);  // outlives every observer
    std::atomic<int> iCount{0};
    int iRoundsSeen = 0;
    for (int i = 0; i < kRounds; ++i) {
        std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDet(pProc->getSignalDetector());
        auto key = pDet->addObserver(new Counting(vecSeen[static_cast<size_t>(i)], iCount));
        EXPECT_TRUE(pDet->startDetection("ringing", key));
        // Waits (a bounded time) for the injector to reach this subscription.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (vecSeen[static_cast<size_t>(i)] == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // A round counts as seen only if at least one event reached its observer before the
        // five-second deadline.
        if (vecSeen[static_cast<size_t>(i)] != 0) ++iRoundsSeen;
        EXPECT_TRUE(pDet->stopDetection("ringing", key));
        pDet->removeObserver(key);
        pDet.reset();
    }
    // The injector is joined before the totals are compared, so no injection is still in flight.
    bStop = true;
    injector.join();
    EXPECT_EQ(kRounds, iRoundsSeen);
    // The injector's sum must equal what the observers counted, so no event is lost or counted
    // twice.
    EXPECT_EQ(ulDelivered.load(), static_cast<unsigned long>(iCount.load()));
    EXPECT_EQ(0u, m_engine.liveDetectors());
}

} // namespace
