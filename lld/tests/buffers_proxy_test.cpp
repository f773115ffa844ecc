// The stack buffer manager and the link-layer proxy with the kit's driver
// tables.
#include "LldTestSupport.h"

#include <LogCapture.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// The logger under which the proxy logs its own warnings and errors, as matched by the checks
// below.
const char* const PROXY_LOGGER = "voxmantle.pstn.zuredidu.TsLink3Proxy";

} // namespace

// Ids are handed out from 0 upward. After 0 and then 1 are freed, the next two requests get 1 and
// then 0, the id freed last coming back first.
TEST(BufferManagerTest, IdsStartAtZeroAndComeBackLastFreedFirst) {
    TsLinkBufferManager manager;
    TsLinkBuffer* p0 = manager.getBuffer(10, "a.cpp", 1);
    TsLinkBuffer* p1 = manager.getBuffer(10, "a.cpp", 2);
    ASSERT_NE(nullptr, p0);
    ASSERT_NE(nullptr, p1);
    EXPECT_EQ(0, p0->m_usReferenceId);
    EXPECT_EQ(1, p1->m_usReferenceId);
    EXPECT_TRUE(manager.freeBuffer(0));
    EXPECT_TRUE(manager.freeBuffer(1));
    EXPECT_EQ(1, manager.getBuffer(10, "a.cpp", 3)->m_usReferenceId);
    EXPECT_EQ(0, manager.getBuffer(10, "a.cpp", 4)->m_usReferenceId);
    EXPECT_TRUE(manager.freeBuffer(0));
    EXPECT_TRUE(manager.freeBuffer(1));
    EXPECT_EQ(0u, manager.getBuffersInUse());
}

TEST(BufferManagerTest, SizesPickTheBufferKindAndLargeOnesAreLogged) {
    Telvaro::Test::LogCapture capture;
    TsLinkBufferManager manager;
    struct Case {
        unsigned short size;
        std::size_t expected;
        bool warned;
    };
    // Requests of 0 to 270 bytes get a 270-byte buffer. Requests of 271 bytes and up get 65536
    // bytes plus a warning naming the requested size. Each buffer is freed before the next case.
    const Case cases[] = {{0, 270, false}, {270, 270, false}, {271, 65536, true}, {65535, 65536, true}};
    for (const Case& c : cases) {
        capture.clear();
        TsLinkBuffer* p = manager.getBuffer(c.size, "b.cpp", 1);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.expected, p->getSize()) << c.size;
        EXPECT_TRUE(p->check());
        EXPECT_EQ(c.warned, capture.hasExact(PROXY_LOGGER, "allocating very large buffer (size=" +
                                                               std::to_string(c.size) + ").  This is not expected!",
                                             WARN_LOG_LEVEL))
            << c.size;
        EXPECT_TRUE(manager.freeBuffer(p->m_usReferenceId));
    }
}

TEST(BufferManagerTest, UnknownAndDoubleFreesAreRefused) {
    Telvaro::Test::LogCapture capture;
    TsLinkBufferManager manager;
    TsLinkBuffer* p = manager.getBuffer(20, "c.cpp", 7);
    const unsigned short usId = p->m_usReferenceId;
    EXPECT_FALSE(manager.freeBuffer(500));      // past the end of the table
    EXPECT_FALSE(manager.checkBuffer(500));
    EXPECT_TRUE(manager.freeBuffer(usId));
    EXPECT_FALSE(manager.freeBuffer(usId));     // second release of one id
    EXPECT_FALSE(manager.checkBuffer(usId));
    // Four refusals log four failed assertions: the free and the check of id 500, which was never
    // handed out, and the second free and the check of the freed id.
    EXPECT_EQ(4u, capture.count("", "Assertion failed (!pBuf.isNull())", ERROR_LOG_LEVEL));
    EXPECT_EQ(0u, manager.getBuffersInUse());
}

// A 300-byte request gets a 65536-byte buffer, so index 65536 is one past its data and lands in
// the guard. The check then fails with one error naming the file and line given to getBuffer, and
// the message shows the guard value after the write. Writing the byte back restores the guard, so
// the free succeeds.
TEST(BufferManagerTest, AnOverrunIsFoundAndNamesTheRequester) {
    Telvaro::Test::LogCapture capture;
    TsLinkBufferManager manager;
    TsLinkBuffer* p = manager.getBuffer(300, "requester.cpp", 42);
    ASSERT_EQ(65536u, p->getSize());
    EXPECT_TRUE(manager.checkBuffer(p->m_usReferenceId));
    p->m_pucBuffer[65536] = 0x00;  // one past the data: into the guard word
    EXPECT_FALSE(manager.checkBuffer(p->m_usReferenceId));
    const auto events = capture.find(PROXY_LOGGER, "Corrupted buffer found! Allocated in file: requester.cpp, line: 42",
                                     ERROR_LOG_LEVEL);
    ASSERT_EQ(1u, events.size());
    EXPECT_NE(std::string::npos, events[0].strMessage.find("after magic:  0xa500"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (m_afterBufferMagic == s_uiMAGIC_TOKEN)"));
    p->m_pucBuffer[65536] = 0xC7;  // repaired, so it goes back quietly
    EXPECT_TRUE(manager.freeBuffer(p->m_usReferenceId));
}

// 0xFFFF requests get ids 0 to 0xFFFE, all distinct and each with its own data, and 0xFFFF is
// never an id. The next request is refused with null and a logged failed check. Freeing id 77 lets
// the following request reuse 77.
TEST(BufferManagerTest, NeverHandsOutOneBufferTwiceAndRefusesPastTheLastId) {
    TsLinkBufferManager manager;
    std::set<unsigned short> ids;
    std::set<unsigned char*> data;
    for (unsigned int ui = 0; ui < 0xFFFF; ++ui) {
        TsLinkBuffer* p = manager.getBuffer(4, "d.cpp", ui);
        ASSERT_NE(nullptr, p) << ui;
        ids.insert(p->m_usReferenceId);
        data.insert(p->m_pucBuffer);
    }
    EXPECT_EQ(0xFFFFu, ids.size());
    EXPECT_EQ(0xFFFFu, data.size());
    EXPECT_EQ(0u, ids.count(0xFFFF));
    {
        Telvaro::Test::LogCapture capture;
        EXPECT_EQ(nullptr, manager.getBuffer(4, "d.cpp", 0));  // a truncated id would name a buffer in use
        EXPECT_TRUE(capture.contains("", "referenceId < ((unsigned short)(-1))"));
    }
    EXPECT_TRUE(manager.freeBuffer(77));
    TsLinkBuffer* p = manager.getBuffer(4, "d.cpp", 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(77, p->m_usReferenceId);
    for (unsigned short usId : ids) EXPECT_TRUE(manager.freeBuffer(usId));
    EXPECT_EQ(0u, manager.getBuffersInUse());
}

// Buffers still held when the manager goes are named with their requester
// and left alone (their holders may still write to them); the pools report
// the blocks that never came back.
TEST(BufferManagerTest, BuffersStillInUseAtTheEndAreReportedAndLeftAlone) {
    Telvaro::Test::LogCapture capture;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // what this manager leaves behind is left on purpose
#endif
    // Two buffers are left lent, one from each size kind, and one is freed. On destruction the two
    // lent ones are named with their requesters, gone.cpp is not named, and one pool leak is
    // reported per kind, two in all. The kept buffer is still written afterwards, and leak
    // checking is switched off around this on purpose.
    std::unique_ptr<TsLinkBufferManager> pManager(new TsLinkBufferManager());
    TsLinkBuffer* pKept = pManager->getBuffer(10, "holder.cpp", 11);
    (void)pManager->getBuffer(300, "big.cpp", 12);
    EXPECT_TRUE(pManager->freeBuffer(pManager->getBuffer(10, "gone.cpp", 13)->m_usReferenceId));
    pManager.reset();
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer",
                                 "TsLinkBuffer not release correctly. Was allocated at holder.cpp:11", WARN_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer",
                                 "TsLinkBuffer not release correctly. Was allocated at big.cpp:12", WARN_LOG_LEVEL));
    EXPECT_EQ(2u, capture.count("", "TsLinkBuffer not release correctly"));
    EXPECT_EQ(2u, capture.count("voxmantle.infra.FixedSizeMemAllocator", "Memory leak in FixedSizeMemAllocator<"));
    pKept->m_pucBuffer[0] = 1;  // still writable
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
}

// At process exit the manager gives its memory back (the table and the
// pools) once no buffer is lent, so that the allocators report only real
// leaks; a buffer still lent keeps everything.
TEST(BufferManagerTest, IdleMemoryIsGivenBackOnlyWhenNoBufferIsLent) {
    // Pools exist only after the first request. releaseIdleMemory refuses while the large buffer
    // is lent and keeps the pools and that buffer valid. Once it is freed, the release succeeds
    // with no leak report, and the next request creates new pools.
    TsLinkBufferManager manager;
    EXPECT_FALSE(manager.hasPools());
    TsLinkBuffer* pSmall = manager.getBuffer(10, "a.cpp", 1);
    TsLinkBuffer* pBig = manager.getBuffer(300, "b.cpp", 2);
    ASSERT_NE(nullptr, pSmall);
    ASSERT_NE(nullptr, pBig);
    EXPECT_TRUE(manager.hasPools());
    EXPECT_TRUE(manager.freeBuffer(pSmall->m_usReferenceId));
    EXPECT_FALSE(manager.releaseIdleMemory());  // one still lent
    EXPECT_TRUE(manager.hasPools());
    EXPECT_TRUE(manager.checkBuffer(pBig->m_usReferenceId));
    EXPECT_TRUE(manager.freeBuffer(pBig->m_usReferenceId));
    Telvaro::Test::LogCapture capture;
    EXPECT_TRUE(manager.releaseIdleMemory());
    EXPECT_FALSE(manager.hasPools());
    EXPECT_EQ(0u, capture.count("", "Memory leak in"));  // every block was back
    // Served again afterwards, from new pools.
    TsLinkBuffer* pAgain = manager.getBuffer(10, "c.cpp", 3);
    ASSERT_NE(nullptr, pAgain);
    EXPECT_TRUE(manager.hasPools());
    EXPECT_TRUE(manager.freeBuffer(pAgain->m_usReferenceId));
}

// At process exit buffers still lent are a leak: named with their
// requester, the pool's blocks that did not come back counted, as when the
// manager goes; everything is kept, the buffer still usable.
TEST(BufferManagerTest, BuffersStillLentAtExitAreReportedAndKept) {
    // With one buffer lent, releaseIdleMemory refuses. reportLentBuffers then names holder.cpp:21
    // only, and the pool reports one block missing. Pools and buffer stay usable, and after the
    // free the release succeeds.
    TsLinkBufferManager manager;
    TsLinkBuffer* pLent = manager.getBuffer(10, "holder.cpp", 21);
    ASSERT_NE(nullptr, pLent);
    EXPECT_TRUE(manager.freeBuffer(manager.getBuffer(10, "gone.cpp", 22)->m_usReferenceId));
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(manager.releaseIdleMemory());
    manager.reportLentBuffers();
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.zuredidu.TsLink3Proxy.buffer",
                                 "TsLinkBuffer not release correctly. Was allocated at holder.cpp:21", WARN_LOG_LEVEL));
    EXPECT_EQ(1u, capture.count("", "TsLinkBuffer not release correctly"));
    EXPECT_EQ(1u, capture.count("voxmantle.infra.FixedSizeMemAllocator", "Memory leak in FixedSizeMemAllocator<"));
    EXPECT_EQ(1u, capture.count("voxmantle.infra.FixedSizeMemAllocator", "> : 1 block(s)"));
    EXPECT_TRUE(manager.hasPools());
    EXPECT_TRUE(manager.checkBuffer(pLent->m_usReferenceId));
    EXPECT_TRUE(manager.freeBuffer(pLent->m_usReferenceId));
    EXPECT_TRUE(manager.releaseIdleMemory());
}

// Four threads each get and free 2000 buffers of sizes i % 300, covering both size kinds. A
// thread's byte changed by another thread, or a refused free, counts as a clash; none may occur,
// and nothing may be left in use.
TEST(BufferManagerTest, ThreadsGetAndFreeWithoutSharingABuffer) {
    TsLinkBufferManager manager;
    std::vector<std::thread> threads;
    std::atomic<unsigned> uiClashes{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&manager, &uiClashes, t] {
            for (int i = 0; i < 2000; ++i) {
                TsLinkBuffer* p = manager.getBuffer(static_cast<unsigned short>(i % 300), "t.cpp", i);
                p->m_pucBuffer[0] = static_cast<unsigned char>(t);
                std::this_thread::yield();
                if (p->m_pucBuffer[0] != static_cast<unsigned char>(t)) ++uiClashes;
                if (!manager.freeBuffer(p->m_usReferenceId)) ++uiClashes;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0u, uiClashes.load());
    EXPECT_EQ(0u, manager.getBuffersInUse());
}

// ---------------------------------------------------------------------------
// The proxy and the kit's tables
// ---------------------------------------------------------------------------
namespace {

// A driver that does nothing. Its type id 0x1234 is the one the tests pass to fillLldHdlc.
class DummyHdlc : public LldHdlc {
public:
    DummyHdlc(unsigned char in_ucIfc, unsigned char in_ucChannel) : LldHdlc("DummyHdlc", in_ucIfc, in_ucChannel) {}
    Lld::Class getClass() const override { return Lld::HDLC_CLASS; }
    bool start() override { return true; }
    bool stop() override { return true; }
    unsigned int getTypeId() const override { return 0x1234; }
    void setup() override {}
    void teardown() override {}
    int getServiceType() override { return 0; }
    void fromL2Cmd(l2_lld_cmds&) override {}
    void toL2Msg(lld_l2_msg&) override {}
    void fromMeCmd(me_lld_cmds&) override {}
    void toMeCmd(me_lld_cmds&) override {}
};

// A network-interface driver that does nothing, with type id 0x4321.
class DummyNi : public LldNi {
public:
    explicit DummyNi(unsigned short in_usIfc) : LldNi("DummyNi", in_usIfc) {}
    Lld::Class getClass() const override { return Lld::NI_CLASS; }
    bool start() override { return true; }
    bool stop() override { return true; }
    unsigned int getTypeId() const override { return 0x4321; }
    void setup() override {}
    void fromMeCmd(me_lld_cmds&) override {}
    void toMeCmd(me_lld_cmds&) override {}
};

// Do-nothing callbacks for filling table entries; noInit hands back its argument.
void noChan(unsigned short) {}
void noNiSetup(unsigned char) {}
void noMe(void*) {}
void noL2(l2_lld_cmds*) {}
unsigned short noInit(unsigned short in_us) { return in_us; }

class ProxyTest : public ::testing::Test {
protected:
    // The kit tables are reset before and after each test, so each one starts empty and leaves
    // nothing behind.
    void SetUp() override { LldTest::resetAll(); }
    void TearDown() override { LldTest::resetAll(); }
    TsLink3Proxy& proxy() { return *TsLink3Proxy::getInstance(); }
};

} // namespace

// The entry index is interface plus channel. (2, 0) fills Lld[2]. chantype 0x0200 is interface 2,
// channel 0, giving entry 2; 0x0101 is 1 + 1, also entry 2; 0x0300 reaches the empty entry 3. The
// channel id is interface << 8 | channel, so (2, 0) is 0x0200 and (3, 0) is 0x0300.
TEST_F(ProxyTest, HdlcEntryIsAddressedByInterfacePlusChannel) {
    Handle<LldHdlc, TSReferenceCount> hHdlc(new DummyHdlc(2, 0));
    ASSERT_TRUE(proxy().fillLldHdlc(2, 0, 0x1234, noChan, noChan, noMe, noL2, lldgetbuf_telvaro, hHdlc));
    EXPECT_EQ(0x1234, ::Lld[2].type_id);
    EXPECT_EQ(hHdlc.get(), proxy().getLldHdlcFromChanType(0x0200));
    EXPECT_EQ(hHdlc.get(), proxy().getLldHdlcFromChanType(0x0101));  // the same entry 2
    EXPECT_EQ(nullptr, proxy().getLldHdlcFromChanType(0x0300));
    EXPECT_EQ(0x0200, hHdlc->getChannelId());
    Handle<LldHdlc, TSReferenceCount> hThree(new DummyHdlc(3, 0));
    EXPECT_EQ(0x0300, hThree->getChannelId());
}

TEST_F(ProxyTest, IndexesOutsideTheTablesAreRefusedAndLoggedNeverWritten) {
    Telvaro::Test::LogCapture capture;
    Handle<LldHdlc, TSReferenceCount> hHdlc(new DummyHdlc(31, 0));
    Handle<LldNi, TSReferenceCount> hNi(new DummyNi(31));
    // The tables are copied byte for byte before the refused fills, which must leave them
    // identical.
    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(::Lld),
                                            reinterpret_cast<unsigned char*>(::Lld) + sizeof(::Lld));
    const std::vector<unsigned char> beforeNi(reinterpret_cast<unsigned char*>(Lld_NI),
                                              reinterpret_cast<unsigned char*>(Lld_NI) + sizeof(Lld_NI));
    struct Case {
        unsigned char ifc, channel;
    };
    // Interface 32 and 255 fail the interface check, and channel 30 fails the channel check. For
    // (20, 12) and (31, 1) the entry index comes to 32, which the proxy logs as lying outside the
    // driver table.
    for (const Case& c : {Case{32, 0}, Case{0, 30}, Case{255, 0}, Case{20, 12}, Case{31, 1}}) {
        EXPECT_FALSE(proxy().fillLldHdlc(c.ifc, c.channel, 0x1234, noChan, noChan, noMe, noL2, nullptr, hHdlc))
            << int(c.ifc) << "/" << int(c.channel);
    }
    EXPECT_FALSE(proxy().fillLldNi(32, 0x4321, noNiSetup, noMe, hNi));
    // A null driver handle is refused even for an interface in range.
    EXPECT_FALSE(proxy().fillLldNi(0, 0x4321, noNiSetup, noMe, Handle<LldNi, TSReferenceCount>()));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_ucInterface < MAX_NUM_IFC)"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_ucChannel < MAX_B_CH_CEPT)"));
    EXPECT_TRUE(capture.contains(PROXY_LOGGER, "lies outside the driver table"));
    EXPECT_EQ(before, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(::Lld),
                                                 reinterpret_cast<unsigned char*>(::Lld) + sizeof(::Lld)));
    EXPECT_EQ(beforeNi, std::vector<unsigned char>(reinterpret_cast<unsigned char*>(Lld_NI),
                                                   reinterpret_cast<unsigned char*>(Lld_NI) + sizeof(Lld_NI)));

    // The lookups use the same refused cases: 0x011E is interface 1 with channel 30, 0x2000 is
    // interface 32, and 0x1F01 adds up to entry 32.
    EXPECT_EQ(nullptr, proxy().getLldHdlcFromChanType(0x011E));  // channel 30
    EXPECT_EQ(nullptr, proxy().getLldHdlcFromChanType(0x2000));  // interface 32
    EXPECT_EQ(nullptr, proxy().getLldHdlcFromChanType(0x1F01));  // 31 + 1
    lld_l2_msg msg{};
    EXPECT_FALSE(proxy().sendHdlcL2Msg(32, 0, msg));
    EXPECT_FALSE(proxy().sendHdlcL2Msg(0, 30, msg));
    EXPECT_FALSE(proxy().sendHdlcL2Msg(0, 0, msg));  // the kit has not started the channel
    // An interface out of range reads as 255, while one in range returns the value stored in
    // Interface_type.
    EXPECT_EQ(255, proxy().getInterfaceType(40));
    Interface_type[3] = INTERFACE_TYPE_CAS_E1;
    EXPECT_EQ(INTERFACE_TYPE_CAS_E1, proxy().getInterfaceType(3));
}

TEST_F(ProxyTest, AccessTableTakesThirtyTwoTypesAndNoMore) {
    Telvaro::Test::LogCapture capture;
    LldLoaderHdlc loader;
    for (unsigned int ui = 1; ui <= 32; ++ui) {
        // Types 1 to 32 fill the 32 access entries in order, so entry 31 holds type 32. The 33rd
        // is refused with a failed free-slot assertion.
        EXPECT_TRUE(proxy().fillLldAccess(ui, noInit, noChan, noChan, &loader)) << ui;
    }
    EXPECT_FALSE(proxy().fillLldAccess(33, noInit, noChan, noChan, &loader));
    EXPECT_TRUE(capture.contains("", "Assertion failed (getFreeLldAccess(&i))"));
    EXPECT_EQ(32, Lld_access_array[31].type_id);
    EXPECT_EQ(&loader, Lld_access_array[0].loader);
    // With the table cleared, a fill without an init function or without a loader is refused and
    // entry 0 stays empty.
    std::memset(Lld_access_array, 0, sizeof(Lld_access_array));
    EXPECT_FALSE(proxy().fillLldAccess(1, nullptr, noChan, noChan, &loader));
    EXPECT_FALSE(proxy().fillLldAccess(1, noInit, noChan, noChan, nullptr));
    EXPECT_EQ(0, Lld_access_array[0].type_id);
}

TEST_F(ProxyTest, GetBufHandsOutManagerBuffers) {
    const std::size_t szBefore = LldTest::buffersInUse();
    unsigned char* pData = nullptr;
    // usRef starts at 0xFFFF, which the manager never hands out as an id, so a changed value shows
    // that getBuf wrote it.
    unsigned short usRef = 0xFFFF;
    // A 300-byte request gets a 65536-byte manager buffer. It is written in full with its guard
    // left intact, and in-use goes up by one. freeBuf succeeds once, refuses a second time, and
    // leaves the count where it began.
    ASSERT_TRUE(proxy().getBuf(0, 0, 300, &pData, &usRef));
    ASSERT_NE(nullptr, pData);
    EXPECT_NE(0xFFFF, usRef);
    std::memset(pData, 0xAB, 65536);  // the whole very large buffer is ours
    EXPECT_TRUE(proxy().getBufferManager().checkBuffer(usRef));
    EXPECT_EQ(szBefore + 1, LldTest::buffersInUse());
    EXPECT_TRUE(proxy().freeBuf(usRef));
    EXPECT_FALSE(proxy().freeBuf(usRef));
    EXPECT_EQ(szBefore, LldTest::buffersInUse());
}
