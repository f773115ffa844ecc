// The board media engine: tone-detector preloading, the plug-in entry, and
// on a running engine the endpoint pool, the proxy rules and the proxy ids.
// Every check of engine state comes after an EngineBarrier, so the engine
// task has served what the test queued.
#include "KorvaniMediaEngine.h"
#include "MediaEngineTestSupport.h"

#include <LogCapture.h>

#include <telvaro/TrieConfiguration.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace Telvaro;
using namespace Telvaro::Media::Host;
using Telvaro::MediaEngineTest::EngineBarrier;
using Telvaro::MediaEngineTest::TestDetectorSource;
using Telvaro::Test::LogCapture;

namespace {

// A configuration with no entries is enough to load and configure. A null handle makes LoadMethod
// fail, as the last preload test shows.
TSHandle<ROConfiguration> emptyConfiguration() {
    return TSHandle<ROConfiguration>(new TrieConfiguration());
}

class EnginePreloadTest : public ::testing::Test {
protected:
    // The test detector source records which tone sets are requested and how many detectors come
    // back. It is uninstalled in TearDown before the manager reset.
    void SetUp() override {
        KorvaniBoardManager::getInstance().resetForTest();
        ToneDetectorSource::install(&m_source);
    }
    void TearDown() override {
        ToneDetectorSource::install(nullptr);
        KorvaniBoardManager::getInstance().resetForTest();
    }
    // LoadMethod stores the engine even when it fails. Handing it to the unique_ptr means the test
    // deletes it whatever the result.
    int load(std::unique_ptr<MediaEngine>& out_pEngine) {
        MediaEngine* pEngine = nullptr;
        const int iResult = LoadMethod(&pEngine, emptyConfiguration());
        out_pEngine.reset(pEngine);
        return iResult;
    }

    LogCapture m_capture;
    TestDetectorSource m_source;
};

// Ten spans and four lines name only "na" and "uk". Each distinct set is requested once, in name
// order ("na" before "uk"), and both detectors have been returned by the time load returns.
TEST_F(EnginePreloadTest, OneDetectorPerDistinctToneSetInNameOrderReleasedAtOnce) {
    for (unsigned uiSpan = 1; uiSpan <= 10; ++uiSpan) MediaEngineTest::configureSpan(uiSpan, uiSpan == 4 ? "uk" : "na");
    for (const char* szLine : {"fxo-1", "fxo-2", "fxo-3", "fxo-4"}) MediaEngineTest::configureLine(szLine, "na");
    std::unique_ptr<MediaEngine> pEngine;
    EXPECT_EQ(0, load(pEngine));
    ASSERT_TRUE(pEngine);
    EXPECT_EQ((std::vector<std::string>{"na", "uk"}), m_source.requests());
    EXPECT_EQ(2u, m_source.returned());
    EXPECT_TRUE(m_capture.contains("voxmantle.media.korvani.engine", "preloading tone detector for country: na"));
    EXPECT_STREQ("KorvaniMediaEngine", dynamic_cast<KorvaniMediaEngine&>(*pEngine).getTaskName());
}

// Span "a" and line "b": "a" comes first in name order. Its refusal stops the preload before "b"
// is asked for, and load answers -1.
TEST_F(EnginePreloadTest, AFailedToneSetStopsThePreloadAndTheEngineStillBelongsToTheCaller) {
    MediaEngineTest::configureSpan(1, "a");
    MediaEngineTest::configureLine("fxo-1", "b");
    m_source.refuse("a");
    std::unique_ptr<MediaEngine> pEngine;
    EXPECT_EQ(-1, load(pEngine));
    EXPECT_TRUE(pEngine);  // stored before configuring; deleted here by the caller
    EXPECT_EQ((std::vector<std::string>{"a"}), m_source.requests());
    EXPECT_TRUE(m_capture.contains("voxmantle.media.korvani.engine", "failed to preload tone detector for country: a"));
}

// The tone set of an interface is read through its interface configuration,
// physical configuration and audio configuration, whatever the kind of the
// audio configuration.
TEST_F(EnginePreloadTest, AToneSetIsReadThroughTheInterfaceChain) {
    MediaEngineTest::configureSpan(1, "na");
    // This creates span 2, whose interface configuration is then replaced by hand with a plain
    // Pstn::AudioConfig naming "generic". The request list comes out in name order: "generic"
    // before "na".
    KorvaniBoardManager::getInstance().configureInterface(2, 1);
    TSHandle<KorvaniSpan> hSpan;
    ASSERT_TRUE(KorvaniBoardManager::getInstance().getSpan(hSpan, 2u));
    TSHandle<Pstn::KorvaniDigitalInterfacePhysicalConfig> hPhysical(new Pstn::KorvaniDigitalInterfacePhysicalConfig());
    auto* pAudio = new Pstn::AudioConfig();  // not a board audio configuration
    pAudio->setToneSetName("generic");
    hPhysical->setAudioConfig(pAudio);
    auto* pInterface = new Pstn::KorvaniDigitalInterfaceConfig();
    pInterface->setPhysicalConfig(TSHandle<Pstn::DigitalInterfacePhysicalConfig>(hPhysical));
    hSpan->setInterfaceConfig(TSHandle<Pstn::InterfaceConfig>(pInterface));
    std::unique_ptr<MediaEngine> pEngine;
    EXPECT_EQ(0, load(pEngine));
    EXPECT_EQ((std::vector<std::string>{"generic", "na"}), m_source.requests());
}

// A task the manager refuses leaves an engine that cannot run as it should:
// LoadMethod answers -1 (and still hands the engine over).
TEST_F(EnginePreloadTest, ARefusedTaskMakesLoadMethodFail) {
    // The task refusal is switched off straight after the load, before any check, so the second
    // load below sees the normal behaviour.
    MediaEngineImplNoT::simulateNoTask(true);
    std::unique_ptr<MediaEngine> pEngine;
    const int iResult = load(pEngine);
    MediaEngineImplNoT::simulateNoTask(false);
    EXPECT_EQ(-1, iResult);
    EXPECT_TRUE(pEngine);
    // The engine's own task is the one refused. The board manager's task is never attempted after
    // that failure.
    EXPECT_TRUE(m_capture.contains("voxmantle.media.korvani.engine", "addTask( MediaEngineImplNoT::getTaskHandle() )"));
    EXPECT_FALSE(m_capture.contains("", "addTask( KorvaniBoardManager::getInstance().getManageableTask() )"));
    // With both tasks the same load succeeds.
    std::unique_ptr<MediaEngine> pSecond;
    EXPECT_EQ(0, load(pSecond));
}

// With no spans or lines configured, no detector is requested and load succeeds.
TEST_F(EnginePreloadTest, NoInterfacesNothingToPreload) {
    std::unique_ptr<MediaEngine> pEngine;
    EXPECT_EQ(0, load(pEngine));
    EXPECT_TRUE(m_source.requests().empty());
}

// With no source installed, a span that names a tone set fails the configuration. A null
// configuration handle fails as well, and whatever engine LoadMethod stored is deleted.
TEST_F(EnginePreloadTest, WithoutAFactoryAToneSetInUseFailsTheConfiguration) {
    ToneDetectorSource::install(nullptr);
    MediaEngineTest::configureSpan(1, "na");
    std::unique_ptr<MediaEngine> pEngine;
    EXPECT_EQ(-1, load(pEngine));
    MediaEngine* pNull = nullptr;
    EXPECT_EQ(-1, LoadMethod(&pNull, TSHandle<ROConfiguration>()));  // no configuration at all
    delete pNull;
}

// ---------------------------------------------------------------------------
class RunningEngineTest : public ::testing::Test {
protected:
    // Both spans are configured while the source accepts everything, so both tone sets preload.
    // "refused" is refused only after configure, so later detector requests for span 2 fail on the
    // running engine. The start wait has a 20-second limit.
    void SetUp() override {
        KorvaniBoardManager::getInstance().resetForTest();
        MediaEngineTest::configureSpan(1, "na");
        MediaEngineTest::configureSpan(2, "refused");
        ToneDetectorSource::install(&m_source);
        m_pEngine.reset(new KorvaniMediaEngine());
        ASSERT_TRUE(static_cast<MediaEngine&>(*m_pEngine).configure(emptyConfiguration()));
        m_source.refuse("refused");  // from now on
        ASSERT_TRUE(m_pEngine->start());
        ASSERT_TRUE(m_pEngine->waitForStart(ACE_Time_Value(20)));
    }
    // The engine is stopped, joined and deleted while the test source is still installed, before
    // the manager reset.
    void TearDown() override {
        m_pEngine->stop();
        m_pEngine->waitUntilDone();
        m_pEngine.reset();
        ToneDetectorSource::install(nullptr);
        KorvaniBoardManager::getInstance().resetForTest();
    }
    // Returns once the engine task has served everything queued before the barrier. Every check of
    // engine state waits for it.
    bool barrier() { return EngineBarrier::pass(m_pEngine->getServerQueue()); }
    // An engine endpoint for the given id under the call id, "call-1" unless another is given.
    MediaEngineEndpointNoT* newEndpoint(const char* in_szEptId, const char* in_szCallId = "call-1") {
        return m_pEngine->newEngineEndpoint(in_szCallId, 0, nullptr, nullptr, in_szEptId);
    }

    LogCapture m_capture;
    TestDetectorSource m_source;
    std::unique_ptr<KorvaniMediaEngine> m_pEngine;
};

// Two endpoints take two new pool objects. Once both are released and served, both objects are
// back in the pool.
TEST_F(RunningEngineTest, EndpointsArePooledAndReusedAfterTheirLastProxy) {
    std::unique_ptr<MediaEngineEndpointNoT> pA(newEndpoint("VgwSpan[1]:1"));
    std::unique_ptr<MediaEngineEndpointNoT> pB(newEndpoint("VgwSpan[1]:2"));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(2u, m_pEngine->getNumEndpointsInUse());
    EXPECT_EQ(2u, m_pEngine->getObjectPool().getNumNewObject());
    pA.reset();
    pB.reset();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    EXPECT_EQ(2u, m_pEngine->getObjectPool().size());
    EXPECT_EQ(0u, m_pEngine->getObjectPool().getNumObjNotInPool());
    // A run of calls takes nothing new from the heap.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<MediaEngineEndpointNoT> p(newEndpoint("VgwSpan[1]:3"));
        std::unique_ptr<MediaEndpointProcessor> pProcessor(m_pEngine->getEndpointProcessor("VgwSpan[1]:3", "call-2"));
        ASSERT_TRUE(pProcessor);
    }
    ASSERT_TRUE(barrier());
    EXPECT_EQ(2u, m_pEngine->getObjectPool().getNumNewObject());
    EXPECT_EQ(0u, m_pEngine->getObjectPool().getNumObjNotInPool());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    // Every detector taken went back to the factory.
    EXPECT_EQ(m_source.requests().size(), m_source.returned());
}

// Two engine endpoints and three peer proxies on one channel break the engine's proxy-count checks
// (one engine proxy, at most two peer proxies). The failures are only logged: the calls are still
// served on one endpoint in use.
TEST_F(RunningEngineTest, ProxyRulesAreReportedAndStillServed) {
    std::unique_ptr<MediaEngineEndpointNoT> pFirst(newEndpoint("VgwSpan[1]:4"));
    std::unique_ptr<MediaEngineEndpointNoT> pSecond(newEndpoint("VgwSpan[1]:4"));
    CallLogger logger("voxmantle.test.engine");
    std::unique_ptr<Peer> aPeers[3];
    for (auto& p : aPeers) p.reset(m_pEngine->getProxyPeer("VgwSpan[1]:4", "call-1", logger));
    ASSERT_TRUE(barrier());
    EXPECT_TRUE(m_capture.contains("", "1 == pEndpoint->m_ulNbMediaEngineProxies"));
    EXPECT_TRUE(m_capture.contains("", "2 >= pEndpoint->m_ulNbPeerProxies"));
    EXPECT_EQ(1u, m_pEngine->getNumEndpointsInUse());
    // A processor without a call id.
    EXPECT_EQ(nullptr, m_pEngine->getEndpointProcessor("VgwSpan[1]:4", ""));
    EXPECT_TRUE(m_capture.contains("", "(in_szCallId != __null && ACE_OS::strcmp(in_szCallId,\"\") != 0)"));
    // The real-time proxy registers at once: engine task only.
    std::unique_ptr<EndpointProxyRealTime> pRealTime(m_pEngine->getProxyRealTime("VgwSpan[1]:4", "call-1", logger));
    EXPECT_TRUE(m_capture.contains("", "isEngineThread()"));
    // Everything is released before the barrier, so afterwards the endpoint and its pool object
    // are back.
    pFirst.reset();
    pSecond.reset();
    for (auto& p : aPeers) p.reset();
    pRealTime.reset();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    EXPECT_EQ(0u, m_pEngine->getObjectPool().getNumObjNotInPool());
}

// Span 2's tone set is refused after preloading, so the processor's initialization fails on the
// engine task. The caller still gets a processor and a detector: addObserver returns a non-null
// key, and startDetection and stopDetection return true because they only queue.
TEST_F(RunningEngineTest, AProcessorWithoutADetectorFailsAndItsEventsAreDropped) {
    std::unique_ptr<MediaEndpointProcessor> pProcessor(m_pEngine->getEndpointProcessor("VgwSpan[2]:1", "call-3"));
    ASSERT_TRUE(pProcessor);
    std::unique_ptr<MediaEndpointProcessor::SignalDetector> pDetector(pProcessor->getSignalDetector());
    MediaEngineTest::SharedEvents shared;
    auto key = pDetector->addObserver(new MediaEngineTest::EventCollector(shared));
    EXPECT_FALSE(key.isNull());  // queued; dropped on the engine task
    EXPECT_TRUE(pDetector->startDetection("busy", key));
    ASSERT_TRUE(barrier());
    EXPECT_TRUE(m_capture.contains("", "bResult && \"Failed to initialize processor\""));
    EXPECT_TRUE(m_capture.contains("", "Method object failure"));
    EXPECT_TRUE(pDetector->stopDetection("busy", key));
    ASSERT_TRUE(barrier());
    // The detector proxy's three events: one WARN.
    EXPECT_EQ(1u, m_capture.count("voxmantle.media.korvani.engine", "dropped: its registration was refused"));
    pDetector.reset();
    pProcessor.reset();
    ASSERT_TRUE(barrier());
    // Releasing a processor whose registration was refused logs no null-endpoint check.
    EXPECT_FALSE(m_capture.contains("", "!pEndpoint.isNull()"));
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    EXPECT_EQ(0u, m_pEngine->getObjectPool().getNumObjNotInPool());
}

// Ids follow creation order 0, 1, 2. Releasing id 1 and letting the engine serve it makes id 1 the
// next one handed out.
TEST_F(RunningEngineTest, ProxyIdsAreReusedLastReturnedFirstOnlyAfterTheRelease) {
    std::unique_ptr<MediaEngineEndpointNoT> p0(newEndpoint("VgwSpan[1]:5"));
    std::unique_ptr<MediaEngineEndpointNoT> p1(newEndpoint("VgwSpan[1]:6"));
    std::unique_ptr<MediaEngineEndpointNoT> p2(newEndpoint("VgwSpan[1]:7"));
    auto idOf = [](const std::unique_ptr<MediaEngineEndpointNoT>& in_p) {
        return dynamic_cast<EventProcessorProxy<CloneableEvent>&>(*in_p).getObjectID();
    };
    EXPECT_EQ(0u, idOf(p0));
    EXPECT_EQ(1u, idOf(p1));
    EXPECT_EQ(2u, idOf(p2));
    p1.reset();
    ASSERT_TRUE(barrier());
    std::unique_ptr<MediaEngineEndpointNoT> pAgain(newEndpoint("VgwSpan[1]:8"));
    EXPECT_EQ(1u, idOf(pAgain));
}

// A MediaPeerData subtype the engine does not cast to: sendPeerData still returns true and only
// logs the failed cast.
TEST_F(RunningEngineTest, PeerDataOfAnotherTypeIsAcceptedAndNotQueued) {
    class OtherData : public MediaPeerData {
    public:
        Cloneable* clone() const override { return new OtherData(); }
    };
    std::unique_ptr<MediaEngineEndpointNoT> pEndpoint(newEndpoint("VgwSpan[1]:9"));
    EXPECT_TRUE(m_pEngine->sendPeerData(*pEndpoint, MediaEndpoint::eDIR_BOTH, OtherData()));
    EXPECT_TRUE(m_capture.contains("", "dynamic_cast failed, no sending peer data to endpoint."));
}

// The media endpoint the line drivers get: an engine endpoint of the call,
// in use on the engine task until the caller deletes it.
TEST_F(RunningEngineTest, GetEndpointGivesAnEngineEndpointOfTheCall) {
    // The endpoint is created with no spec and the caller's id. Its configure is queued, so it
    // counts as in use only after the barrier.
    std::unique_ptr<MediaEndpoint> pEndpoint(m_pEngine->getEndpoint(nullptr, "call-9", "VgwSpan[1]:11", nullptr));
    ASSERT_TRUE(pEndpoint);
    EXPECT_STREQ("VgwSpan[1]:11", pEndpoint->getEndpointId());
    EXPECT_STREQ("call-9", pEndpoint->getCallId());
    EXPECT_TRUE(pEndpoint->configure(MediaEndpoint::eDIR_BOTH, new MediaEndpointConfig()));
    ASSERT_TRUE(barrier());
    EXPECT_EQ(1u, m_pEngine->getNumEndpointsInUse());
    pEndpoint.reset();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    EXPECT_EQ(0u, m_pEngine->getObjectPool().getNumObjNotInPool());
    // Board endpoints are named by the caller: none without an id.
    EXPECT_EQ(nullptr, m_pEngine->getEndpoint(nullptr, "call-9", nullptr, new MediaEndpointSpec()));
    EXPECT_EQ(nullptr, m_pEngine->getEndpointNoId(nullptr, "call-9", new MediaEndpointSpec()));
    EXPECT_TRUE(m_capture.contains("voxmantle.media.engine", "no endpoint without an endpoint id in this engine (call call-9)",
                                   ERROR_LOG_LEVEL));
}

namespace {

// An object store that counts the blocks it hands out and takes back.
class CountingStore : public ObjectAllocatorBase {
public:
    // Allocates the requested size plus a header and writes this store into the first slot and the
    // magic token into the second. It returns the address just past both slots and counts the
    // block as taken.
    void* getObjectStore(unsigned long in_uiSize, const char* in_szAccount) override {
        ++m_iTaken;
        ObjectAllocatorBase** pBlock = static_cast<ObjectAllocatorBase**>(
            DefaultStaticMemAllocator::allocate(in_uiSize + s_uiHeaderSize, in_szAccount));
        pBlock[0] = this;
        reinterpret_cast<std::size_t*>(pBlock)[1] = getMagicToken();
        return pBlock + 2;
    }
    // Gets the header's start, clears the token slot before freeing the block, and counts it as
    // given back.
    void deallocateBlock(ObjectAllocatorBase** in_pBlock, unsigned long in_uiSize, const char* in_szAccount) override {
        ++m_iGivenBack;
        reinterpret_cast<std::size_t*>(in_pBlock)[1] = 0;
        DefaultStaticMemAllocator::deallocate(in_pBlock, in_uiSize, in_szAccount);
    }
    // Atomic, because the counts are read on the test thread after the engine task has served the
    // blocks.
    std::atomic<int> m_iTaken{0};
    std::atomic<int> m_iGivenBack{0};
};

// Stands in the proxy table for an endpoint: keeps the subtypes of the
// real-time events it gets.
class RealTimeEventRecorder : public EventProcessor<CloneableEvent> {
public:
    // Keeps the subtype of each EndpointEvent it gets in arrival order, ignores other events, and
    // always accepts.
    bool processEvent(const CloneableEvent& in_event) override {
        if (auto* pEvent = dynamic_cast<const EndpointEvent*>(&in_event)) m_vSubTypes.push_back(pEvent->getEventSubType());
        return true;
    }
    std::vector<int> m_vSubTypes;
};

} // namespace

// What the real-time side reports reaches the endpoint as events of the
// subtypes of its table, allocated from the store set by setAllocator.
TEST_F(RunningEngineTest, TheRealTimeProxyMapsDriverTypesAndAllocatesFromItsStore) {
    typedef Telvaro::Media::Host::EndpointProxyRealTimeImpl<Telvaro::Media::Host::HostMediaEngine<KorvaniMediaEndpoint>>
        RealTimeProxy;
    CallLogger logger("voxmantle.test.rt");
    RealTimeProxy* pRealTime = nullptr;
    // Created on the engine task, so its immediate registration runs on the engine thread.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(), [&]() {
        pRealTime = dynamic_cast<RealTimeProxy*>(m_pEngine->getProxyRealTime("VgwSpan[1]:12", "call-6", logger));
    }));
    ASSERT_NE(nullptr, pRealTime);
    // The profiling watcher, made with the proxy.
    EXPECT_EQ("voxmantle.profiling.EndpointProxyRealTimeImpl", pRealTime->getWatcher().getLogger().getName());
    EXPECT_NE(nullptr, pRealTime->getWatcher().getTimeSource());
    for (unsigned i = 0; i < RealTimeProxy::RealTimeWatcher::eNB_PAIRS; ++i) {
        EXPECT_EQ(ACE_Time_Value::max_time, pRealTime->getWatcher().getTime(i));
        EXPECT_FALSE(pRealTime->getWatcher().getMinMax(i).getMin().isValid());
    }

    auto recorder = TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr(new RealTimeEventRecorder());
    TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr endpoint;
    const unsigned long ulId = pRealTime->getObjectID();
    // On the engine task, the proxy's real endpoint is kept and the recorder takes its place under
    // the proxy's id, so the events below reach the recorder.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(), [&]() {
        endpoint = m_pEngine->getProxyTable().getObject(ulId);
        m_pEngine->getProxyTable().insertObject(ulId, recorder);
    }));
    CountingStore store;
    pRealTime->notDrivenAnymore(EndpointProxyRealTime::eDEVICE);  // before setAllocator: the fallback
    pRealTime->setAllocator(LimitedObjPtr<ObjectAllocatorBase>(&store));
    // Types 1 to 3 each take a block from the counting store. Type 4 only logs a failed assertion.
    // receivedFirstPacket takes a fourth block.
    for (int iType : {1, 2, 3}) pRealTime->notDrivenAnymore(static_cast<EndpointProxyRealTime::DriverType>(iType));
    pRealTime->notDrivenAnymore(static_cast<EndpointProxyRealTime::DriverType>(4));  // queues nothing
    EXPECT_TRUE(m_capture.contains("", "Assertion failed (false)"));
    EXPECT_TRUE(pRealTime->receivedFirstPacket());
    // Restoring the real endpoint on the engine task also waits until the five queued events have
    // been served.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(),
                                   [&]() { m_pEngine->getProxyTable().insertObject(ulId, endpoint); }));
    endpoint = TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr();
    // In call order: the fallback-allocated event, types 1 to 3, and the first packet give 11, 12,
    // 13, 14 and 16.
    EXPECT_EQ((std::vector<int>{11, 12, 13, 14, 16}), dynamic_cast<RealTimeEventRecorder&>(*recorder).m_vSubTypes);
    // 4 blocks, not 5: the event queued before setAllocator did not come from this store. All four
    // came back once served.
    EXPECT_EQ(4, store.m_iTaken.load());
    EXPECT_EQ(4, store.m_iGivenBack.load());
    // The release is queued; after the barrier the endpoint is no longer in use.
    delete pRealTime;
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
}

// The method objects of peer and real-time proxies (registration, events,
// release) come from the engine's object store and go back to it once
// served; a peer proxy's events come from its own, empty, store.
TEST_F(RunningEngineTest, PeerAndRealTimeProxiesQueueTheirMethodObjectsInTheEngineStore) {
    typedef TaskObjectContainer<EventProcessor<CloneableEvent>>::ObjPtr ObjPtr;
    const auto& engineStore = m_pEngine->getObjAllocator();
    CallLogger logger("voxmantle.test.store");
    std::unique_ptr<MediaEngineEndpointNoT> pEndpoint(newEndpoint("VgwSpan[1]:13"));
    ASSERT_TRUE(barrier());
    // Baseline counts, taken after the endpoint's own registration has been served.
    const unsigned long ulTaken = engineStore.getNumTaken();
    const unsigned long ulGivenBack = engineStore.getNumGivenBack();

    // The events of both proxies reach recorders that stand for the
    // endpoint, so only the proxies' own objects are counted.
    Peer* pPeer = m_pEngine->getProxyPeer("VgwSpan[1]:13", "call-7", logger);
    ASSERT_NE(nullptr, pPeer);
    EXPECT_EQ(ulTaken + 2, engineStore.getNumTaken());  // the proxy and its registration
    EndpointProxyRealTime* pRealTime = nullptr;
    ObjPtr peerRecorder(new RealTimeEventRecorder()), realTimeRecorder(new RealTimeEventRecorder());
    ObjPtr peerEndpoint, realTimeEndpoint;
    const unsigned long ulPeerId = dynamic_cast<EventProcessorProxy<CloneableEvent>&>(*pPeer).getObjectID();
    // On the engine task, the real-time proxy is created and both proxies' endpoints are swapped
    // for recorders. The real endpoints are kept for restoring later.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(), [&]() {
        pRealTime = m_pEngine->getProxyRealTime("VgwSpan[1]:13", "call-7", logger);
        const unsigned long ulRealTimeId = dynamic_cast<EventProcessorProxy<CloneableEvent>&>(*pRealTime).getObjectID();
        peerEndpoint = m_pEngine->getProxyTable().getObject(ulPeerId);
        realTimeEndpoint = m_pEngine->getProxyTable().getObject(ulRealTimeId);
        m_pEngine->getProxyTable().insertObject(ulPeerId, peerRecorder);
        m_pEngine->getProxyTable().insertObject(ulRealTimeId, realTimeRecorder);
    }));
    ASSERT_NE(nullptr, pRealTime);
    EXPECT_EQ(ulTaken + 2, engineStore.getNumTaken());  // the real-time proxy registers without a method object
    // The peer proxy's registration was served, so one object came back.
    EXPECT_EQ(ulGivenBack + 1, engineStore.getNumGivenBack());

    // These four calls each queue one method object from the engine store: 2 + 4 = 6 taken.
    EXPECT_TRUE(pPeer->disconnectPeer());
    EXPECT_TRUE(pPeer->disconnectPeerCompleted(true));
    EXPECT_TRUE(pRealTime->receivedFirstPacket());
    pRealTime->notDrivenAnymore(EndpointProxyRealTime::eRX);
    EXPECT_EQ(ulTaken + 6, engineStore.getNumTaken());
    // Restoring both endpoints on the engine task also waits until the four events have been
    // served.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(), [&]() {
        const unsigned long ulRealTimeId = dynamic_cast<EventProcessorProxy<CloneableEvent>&>(*pRealTime).getObjectID();
        m_pEngine->getProxyTable().insertObject(ulPeerId, peerEndpoint);
        m_pEngine->getProxyTable().insertObject(ulRealTimeId, realTimeEndpoint);
    }));
    peerEndpoint = ObjPtr();
    realTimeEndpoint = ObjPtr();
    // The first packet arrives before eRX, in call order: 16, then 12.
    EXPECT_EQ((std::vector<int>{16, 12}), dynamic_cast<RealTimeEventRecorder&>(*realTimeRecorder).m_vSubTypes);
    // 5 given back: the registration plus the four served method objects.
    EXPECT_EQ(ulGivenBack + 5, engineStore.getNumGivenBack());

    // Releases: one method object each, and the peer proxy's own block.
    delete pRealTime;
    delete pPeer;
    // The two releases take one method object each (+8 in all). Serving them takes nothing more,
    // and 8 come back: the five before, two releases and the peer proxy's own block.
    EXPECT_EQ(ulTaken + 8, engineStore.getNumTaken());
    ASSERT_TRUE(barrier());
    EXPECT_EQ(ulTaken + 8, engineStore.getNumTaken());
    EXPECT_EQ(ulGivenBack + 8, engineStore.getNumGivenBack());
    pEndpoint.reset();
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
    // Once the endpoint is released too, every object taken from the engine store has come back.
    EXPECT_EQ(engineStore.getNumTaken(), engineStore.getNumGivenBack());
}

TEST_F(RunningEngineTest, TheRealTimeProxyRegistersAtOnceAndRefusesAnUnknownDriverType) {
    CallLogger logger("voxmantle.test.rt");
    EndpointProxyRealTime* pRealTime = nullptr;
    std::size_t szInUse = 0;
    // Created on the engine task, the proxy is already registered, and counted as in use, inside
    // the same run, with no isEngineThread check logged.
    ASSERT_TRUE(EngineBarrier::run(m_pEngine->getServerQueue(), [&]() {
        pRealTime = m_pEngine->getProxyRealTime("VgwSpan[1]:10", "call-5", logger);
        szInUse = m_pEngine->getNumEndpointsInUse();
    }));
    EXPECT_EQ(1u, szInUse);  // registered before getProxyRealTime returned
    EXPECT_FALSE(m_capture.contains("", "isEngineThread()"));
    typedef Telvaro::Media::Host::EndpointProxyRealTimeImpl<Telvaro::Media::Host::HostMediaEngine<KorvaniMediaEndpoint>>
        RealTimeProxy;
    // The proxy's call logger is the given logger's name followed by ".ProxyRealTime".
    EXPECT_EQ("voxmantle.test.rt.ProxyRealTime", dynamic_cast<RealTimeProxy&>(*pRealTime).getCallLogger().getName());
    // Type 4 is no known driver type, so it only logs a failed assertion.
    pRealTime->notDrivenAnymore(static_cast<EndpointProxyRealTime::DriverType>(4));
    EXPECT_TRUE(m_capture.contains("", "Assertion failed (false)"));
    std::vector<EndpointEvent::EndpointEventSubType> vSubTypes;
    // composedUninstallationCompleted returns true even with an empty list of subtypes.
    EXPECT_TRUE(pRealTime->composedUninstallationCompleted(vSubTypes));
    pRealTime->notDrivenAnymore(EndpointProxyRealTime::eTX_AND_RX);
    EXPECT_TRUE(pRealTime->receivedFirstPacket());
    // After the release is served, no endpoint is in use.
    delete pRealTime;
    ASSERT_TRUE(barrier());
    EXPECT_EQ(0u, m_pEngine->getNumEndpointsInUse());
}

} // namespace
