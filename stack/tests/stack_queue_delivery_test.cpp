// Delivery of the inter-layer queues: a thread that holds the kit lock at
// its top with DELIVER hands the queued messages to the kit itself before
// it lets go; the layer threads serve what is posted elsewhere.  Either way
// each queue keeps its order, no message is dispatched from inside another
// dispatch, and nothing is delivered before the layer threads run.
#include "StackTestSupport.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Tags carried by the layer 3 to layer 2 messages of these tests.
constexpr unsigned char kFromDeliverer = 1;  // posted under a delivering kit lock
constexpr unsigned char kFromOutside = 2;    // posted without the kit lock
constexpr unsigned char kFromKit = 3;        // posted by the kit while it handles a message
constexpr unsigned short kChainEvery = 7;    // every 7th deliverer message makes the kit post one more

struct Seen {
    unsigned char ucTag;
    unsigned short usSeq;
    std::thread::id thread;
};

// Layer 2 of the kit replaced by a recorder of what l3_l2service hands it.
class RecordingEngines : public isdnkit::KitEngines {
public:
    int linkFromL3(l2_l3_msg& in_msg) override {
        const int iDepth = ++m_iDepth;
        m_iMaxDepth = std::max(m_iMaxDepth.load(), iDepth);
        const Seen seen{in_msg.ces, in_msg.data_len, std::this_thread::get_id()};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecSeen.push_back(seen);
        }
        if (seen.ucTag == kFromDeliverer && seen.usSeq % kChainEvery == 0) {
            l2_l3_msg next;
            std::memset(&next, 0, sizeof(next));
            next.ces = kFromKit;
            next.data_len = m_usKitSeq++;
            // A delivering lock taken inside kit code must not deliver:
            // that would hand the kit a message while it handles this one.
            Zuredidu::KitLock lock(Zuredidu::KitLock::DELIVER);
            (void)l3_l2_snd(&next);
        }
        --m_iDepth;
        return 0;
    }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecSeen;
    }

    bool waitFor(std::size_t in_sz) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen().size() < in_sz) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::atomic<int> m_iDepth{0};
    std::atomic<int> m_iMaxDepth{0};

private:
    std::mutex m_mutex;
    std::vector<Seen> m_vecSeen;
    unsigned short m_usKitSeq = 0;  // under the kit lock
};

void post(unsigned char in_ucTag, unsigned short in_usSeq) {
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.ces = in_ucTag;
    msg.data_len = in_usSeq;  // no data block: the primitive (0) carries none
    ASSERT_EQ(0, l3_l2_snd(&msg));
}

class QueueDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        StackTest::resetAll();
        isdnkit::setKitEngines(&m_engines);
        // As after the facade's start: the layer threads run a started link.
        (void)setTsLinkState(STARTING_TSLINK_STATE);
        (void)setTsLinkState(STARTED_TSLINK_STATE);
    }
    void TearDown() override {
        (void)os_stop_message_threads();
        (void)setTsLinkState(STOPPED_TSLINK_STATE);
        StackTest::resetAll();
    }

    RecordingEngines m_engines;
};

TEST_F(QueueDeliveryTest, DeliveringLockAndLayerThreadsKeepEachSendersOrderWithoutNesting) {
    const std::size_t szBuffers = StackTest::buffersInUse();
    ASSERT_EQ(0, os_launch_message_threads());
    constexpr unsigned short kBatches = 60;
    constexpr unsigned short kPerBatch = 5;
    constexpr unsigned short kDeliverer = kBatches * kPerBatch;
    constexpr unsigned short kOutside = 300;
    constexpr unsigned short kChained = (kDeliverer + kChainEvery - 1) / kChainEvery;

    std::thread outside([] {
        for (unsigned short us = 0; us < kOutside; ++us) {
            post(kFromOutside, us);
            if (us % 16 == 0) std::this_thread::yield();
        }
    });
    unsigned short usSeq = 0;
    for (unsigned short usBatch = 0; usBatch < kBatches; ++usBatch) {
        Zuredidu::KitLock lock(Zuredidu::KitLock::DELIVER);
        {
            Zuredidu::KitLock nested;  // an inner lock delivers nothing of its own
            for (unsigned short us = 0; us < kPerBatch; ++us) post(kFromDeliverer, usSeq++);
        }
    }
    outside.join();
    ASSERT_TRUE(m_engines.waitFor(kDeliverer + kOutside + kChained));

    const std::vector<Seen> vecSeen = m_engines.seen();
    EXPECT_EQ(static_cast<std::size_t>(kDeliverer + kOutside + kChained), vecSeen.size());
    std::map<unsigned char, std::vector<unsigned short>> mapBySender;
    std::size_t szInline = 0;
    for (const Seen& seen : vecSeen) {
        mapBySender[seen.ucTag].push_back(seen.usSeq);
        if (seen.ucTag == kFromDeliverer && seen.thread == std::this_thread::get_id()) ++szInline;
    }
    const std::map<unsigned char, unsigned short> mapExpected = {
        {kFromDeliverer, kDeliverer}, {kFromOutside, kOutside}, {kFromKit, kChained}};
    for (const auto& expected : mapExpected) {
        const std::vector<unsigned short>& vec = mapBySender[expected.first];
        ASSERT_EQ(expected.second, vec.size()) << "sender " << int(expected.first);
        for (unsigned short us = 0; us < expected.second; ++us) {
            ASSERT_EQ(us, vec[us]) << "sender " << int(expected.first) << " out of order";
        }
    }
    EXPECT_EQ(1, m_engines.m_iMaxDepth.load()) << "a message was dispatched inside another dispatch";
    // The delivering thread took its own messages: every batch is handed
    // over before its lock is released, while the layer threads run.
    EXPECT_EQ(static_cast<std::size_t>(kDeliverer), szInline);
    EXPECT_EQ(5u, os_running_message_threads());
    EXPECT_EQ(szBuffers, StackTest::buffersInUse()) << "a queued copy was not released";
}

TEST_F(QueueDeliveryTest, NothingIsDeliveredBeforeTheLayerThreadsRunNorAfterTheyStop) {
    {
        Zuredidu::KitLock lock(Zuredidu::KitLock::DELIVER);
        post(kFromDeliverer, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m_engines.seen().empty()) << "delivered while no layer thread runs";

    ASSERT_EQ(0, os_launch_message_threads());
    ASSERT_TRUE(m_engines.waitFor(1));  // the pending message is served once the threads run
    EXPECT_EQ(1u, m_engines.seen().size());

    ASSERT_TRUE(os_stop_message_threads());
    {
        Zuredidu::KitLock lock(Zuredidu::KitLock::DELIVER);
        post(kFromDeliverer, 2);
    }
    EXPECT_EQ(1u, m_engines.seen().size()) << "delivered after the layer threads stopped";
}

// A failed operation of a sender's queue mutex or event is logged with the
// sender's own text and the message still goes out.
TEST_F(QueueDeliveryTest, SendersLogTheirOwnTextForEachFailedLockOrSignal) {
    struct Case {
        const char* szObject;
        Zuredidu::SyncOp eOp;
        int (*pfnSend)();
        const char* szText;
    };
    auto ceNls = [] {
        l4_ce_l3_msg msg{};
        return ce_nls_snd(&msg);
    };
    auto nlsCe = [] {
        l4_ce_l3_msg msg{};
        return nls_ce_snd(&msg);
    };
    auto l2Nls = [] {
        l2_l3_msg msg{};
        return l2_nls_snd(&msg);
    };
    auto l3L2 = [] {
        l2_l3_msg msg{};
        return l3_l2_snd(&msg);
    };
    auto lldL2 = [] {
        lld_l2_msg msg{};
        return lld_l2_snd(&msg);
    };
    const Case cases[] = {
        {"mut_CES3", Zuredidu::SYNC_ACQUIRE, ceNls, "CES3 : mutex error"},
        {"sid_CES3", Zuredidu::SYNC_SIGNAL, ceNls, "ce_nls_snd (CES3) : event error"},
        {"mut_CES3", Zuredidu::SYNC_RELEASE, ceNls, "CES3 snd : mutex lock error"},
        {"mut_S3CE", Zuredidu::SYNC_ACQUIRE, nlsCe, "S3CE snd : mutex error"},
        {"sid_S3CE", Zuredidu::SYNC_SIGNAL, nlsCe, "nls_ce_snd (S3CE) : event error"},
        {"mut_S3CE", Zuredidu::SYNC_RELEASE, nlsCe, "S3CE snd : mutex lock error"},
        {"mut_L2S3", Zuredidu::SYNC_ACQUIRE, l2Nls, "L2S3 : mutex error"},
        {"sid_L2S3", Zuredidu::SYNC_SIGNAL, l2Nls, "l2_nls_snd (L2S3) : event error"},
        {"mut_L2S3", Zuredidu::SYNC_RELEASE, l2Nls, "L2S3snd : mutex lock error"},
        {"mut_L3L2", Zuredidu::SYNC_ACQUIRE, l3L2, "L3L2 : mutex error"},
        {"sid_L3L2", Zuredidu::SYNC_SIGNAL, l3L2, "l3_l2_snd (L3L2) : event error"},
        {"mut_L3L2", Zuredidu::SYNC_RELEASE, l3L2, "L3L2 snd : mutex lock error"},
        {"mut_LLL2", Zuredidu::SYNC_ACQUIRE, lldL2, "LLL2 : mutex error"},
        {"sid_LLL2", Zuredidu::SYNC_SIGNAL, lldL2, "lld_l2_snd (LLL2) : event error"},
        {"mut_LLL2", Zuredidu::SYNC_RELEASE, lldL2, "LLL2 snd : mutex lock error"},
    };
    const std::size_t szBuffers = StackTest::buffersInUse();
    Telvaro::Test::LogCapture capture;
    for (const Case& c : cases) {
        capture.clear();
        ASSERT_TRUE(Zuredidu::injectSyncFaultForTest(c.szObject, c.eOp, 1)) << c.szObject;
        EXPECT_EQ(0, c.pfnSend());
        EXPECT_EQ(1u, capture.countExact("voxmantle.pstn.zuredidu.TsLink", c.szText)) << c.szText;
        EXPECT_EQ(szBuffers + 1, StackTest::buffersInUse()) << c.szText << ": the message was not queued";
        (void)os_stop_message_threads();  // empties the rings
        ASSERT_EQ(szBuffers, StackTest::buffersInUse());
    }
    EXPECT_FALSE(Zuredidu::injectSyncFaultForTest("mut_NONE", Zuredidu::SYNC_ACQUIRE, 1));
}

// A layer thread logs its queue's text for a failed wait or queue mutex and
// goes on: the message is still handed to the kit.
TEST_F(QueueDeliveryTest, LayerThreadsLogTheirQueuesTextsAndGoOn) {
    struct Case {
        const char* szObject;
        Zuredidu::SyncOp eOp;
        const char* szText;
    };
    const Case cases[] = {
        {"sid_L3L2", Zuredidu::SYNC_WAIT, "L3L2 : semaphore error"},
        {"mut_L3L2", Zuredidu::SYNC_ACQUIRE, "L3L2 : mutex error"},
        {"mut_L3L2", Zuredidu::SYNC_RELEASE, "L3L2 snd : mutex lock error"},
    };
    Telvaro::Test::LogCapture capture;
    unsigned short usSeq = 0;
    for (const Case& c : cases) {
        capture.clear();
        post(kFromOutside, usSeq++);  // queued before the threads run: the fault is the drain's
        ASSERT_TRUE(Zuredidu::injectSyncFaultForTest(c.szObject, c.eOp, 1));
        ASSERT_EQ(0, os_launch_message_threads());
        ASSERT_TRUE(m_engines.waitFor(usSeq)) << c.szText;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!capture.hasExact("voxmantle.pstn.zuredidu.TsLink", c.szText) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(capture.hasExact("voxmantle.pstn.zuredidu.TsLink", c.szText)) << c.szText;
        ASSERT_TRUE(os_stop_message_threads());
    }
}

// The kit's locks and events go by their names; the kit mutex is the line
// drivers' stack kit mutex.
TEST_F(QueueDeliveryTest, TheKitsSynchronisationObjectsCarryTheirNames) {
    EXPECT_EQ(&Telvaro::getStackKitMutex(), &mut_PREEMPT.getMutex());
    const std::pair<const char*, const Zuredidu::KitSyncObject*> named[] = {
        {"mut_PREEMPT", &mut_PREEMPT}, {"mut_CES3", &mut_CES3}, {"mut_S3CE", &mut_S3CE}, {"mut_L2S3", &mut_L2S3},
        {"mut_L3L2", &mut_L3L2},       {"mut_LLL2", &mut_LLL2}, {"sid_CES3", &sid_CES3}, {"sid_S3CE", &sid_S3CE},
        {"sid_L2S3", &sid_L2S3},       {"sid_L3L2", &sid_L3L2}, {"sid_LLL2", &sid_LLL2}};
    for (const auto& entry : named) EXPECT_STREQ(entry.first, entry.second->getName());
}

// The five layer threads run on stacks of 256 KiB (the kit's deepest
// paths are known to fit).
TEST_F(QueueDeliveryTest, LayerThreadsRunOnTheirOwnStackSize) {
    ASSERT_EQ(0, os_launch_message_threads());
    int iThreads = 0;
    for (pthread_t thread : Tsi_Threads) {
        if (thread == 0) continue;
        ++iThreads;
        pthread_attr_t attr;
        ASSERT_EQ(0, ::pthread_getattr_np(thread, &attr));
        std::size_t uiStack = 0;
        EXPECT_EQ(0, ::pthread_attr_getstacksize(&attr, &uiStack));
        ::pthread_attr_destroy(&attr);
#if defined(__SANITIZE_THREAD__)
        EXPECT_LE(262144u, uiStack);  // ThreadSanitizer adds room of its own to every thread's stack
#else
        EXPECT_EQ(262144u, uiStack);
#endif
    }
    EXPECT_EQ(5, iThreads);
    ASSERT_TRUE(os_stop_message_threads());
}

} // namespace
