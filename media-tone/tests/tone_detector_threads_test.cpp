// The tone detector shared by two threads: a media thread writes audio
// whose outputs keep crossing the thresholds while a control thread adds
// observers, subscribes and unsubscribes them, removes them and recycles
// the detector with reset.  Run under ThreadSanitizer too.  What must hold:
// no race, every observer is deleted by the time removeObserver or reset
// returns (so none is called afterwards: a deleted observer's onEvent would
// be a use after free), and events keep flowing to the subscribers.
#include "ToneDetectorTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Telvaro::Media::ToneDetectorImpl;
using Telvaro::Test::ScriptToneClassifier;

// Counts its calls in a counter shared with the test; deletion is counted
// in another.
class CountingObserver : public Telvaro::MediaEndpointProcessor::Observer {
public:
    CountingObserver(std::atomic<long>* io_pEvents, std::atomic<long>* io_pDeleted)
        : m_pEvents(io_pEvents), m_pDeleted(io_pDeleted) {}
    ~CountingObserver() override { m_pDeleted->fetch_add(1); }
    void onEvent(const Telvaro::MediaEndpointProcessorEvent&) override { m_pEvents->fetch_add(1); }

private:
    std::atomic<long>* m_pEvents;
    std::atomic<long>* m_pDeleted;
};

TEST(ToneDetectorThreads, AudioOnOneThreadObserversChangingOnAnother) {
    std::unique_ptr<ToneDetectorImpl> pDetector = Telvaro::Test::makeDetector({new ScriptToneClassifier(
        "pre-connect", "cp", {{"busy_tone", "busy", "audio[0]"}, {"dial_tone", "dial", "audio[1]"}})});
    ASSERT_TRUE(pDetector);
    ::Media::Format linear;
    ASSERT_TRUE(linear.initFrom(::Media::Format::eLINEAR));

    std::atomic<long> lEvents{0}, lDeleted{0};
    std::atomic<bool> bDone{false};
    // One observer stays subscribed to "busy" throughout.
    const auto keeper = pDetector->addObserver(new CountingObserver(&lEvents, &lDeleted));
    ASSERT_TRUE(pDetector->startDetection("busy", keeper));

    const int kWindows = 3000;
    std::atomic<int> iWriteFailures{0};
    std::thread media([&] {
        std::vector<double> vWindow(256, 0.0);
        for (int i = 0; i < kWindows; ++i) {
            // Both outputs flip every window: a start or an end each time.
            vWindow[0] = vWindow[1] = (i % 2) ? 0.1 : 0.9;
            if (!pDetector->writeData(reinterpret_cast<const unsigned char*>(vWindow.data()),
                                      vWindow.size() * sizeof(double), 0, linear))
                iWriteFailures.fetch_add(1);
        }
        bDone = true;
    });

    long lAdded = 1, lRemoved = 0;
    int iRound = 0;
    while (!bDone) {
        const auto key = pDetector->addObserver(new CountingObserver(&lEvents, &lDeleted));
        ++lAdded;
        EXPECT_TRUE(pDetector->startDetection("dial", key));
        EXPECT_TRUE(pDetector->startDetection("busy", key));
        EXPECT_TRUE(pDetector->stopDetection("dial", key));
        EXPECT_TRUE(pDetector->startDetection("dial", key));
        pDetector->removeObserver(key);
        ++lRemoved;
        EXPECT_EQ(lRemoved, lDeleted.load());
        if (++iRound % 50 == 0) std::this_thread::yield();
    }
    media.join();
    EXPECT_EQ(0, iWriteFailures.load());
    EXPECT_EQ(1u, pDetector->getObserverCount());
    // The keeper heard every flip of "busy".
    EXPECT_GE(lEvents.load(), kWindows);

    // Recycling while audio flows: every observer is gone when reset returns.
    bDone = false;
    std::thread media2([&] {
        std::vector<double> vWindow(256, 0.9);
        for (int i = 0; i < kWindows / 3; ++i) {
            vWindow[0] = (i % 2) ? 0.1 : 0.9;
            pDetector->writeData(reinterpret_cast<const unsigned char*>(vWindow.data()),
                                 vWindow.size() * sizeof(double), 0, linear);
        }
        bDone = true;
    });
    do {
        const auto key = pDetector->addObserver(new CountingObserver(&lEvents, &lDeleted));
        ++lAdded;
        pDetector->startDetection("busy", key);
        EXPECT_TRUE(pDetector->reset());
        EXPECT_EQ(lAdded, lDeleted.load());
    } while (!bDone);
    media2.join();
    EXPECT_EQ(0u, pDetector->getObserverCount());
}

} // namespace
