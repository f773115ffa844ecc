// The kit's entry points with the port replaced by its doubles: timers,
// requests from layer 4, start-up of the drivers, the management entity,
// layer 2 <-> layer 3 plumbing, and the engine seam (a fake engine, and the
// refusing default that must release what a message carries).
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "PortDoubles.h"
#include "../../zkit_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using isdnkit::test::attachBlock;
using isdnkit::test::bufferWith;
using isdnkit::test::configureInterface;
using isdnkit::test::layer4Request;
using isdnkit::test::portDoubles;

namespace {

// ---------------------------------------------------------------------------
// A fake engine that records what the entries hand it.
// ---------------------------------------------------------------------------
class FakeEngines : public isdnkit::KitEngines {
public:
    // The value every overridden method returns, so one setting makes the fake take or refuse
    // everything handed to it.
    int m_iResult = 0;
    unsigned int m_uiInits = 0;
    unsigned int m_uiTickMs = 0;
    std::vector<unsigned char> m_vecStarted;
    std::vector<l4_ce_l3_msg> m_vecFromCe;
    std::vector<std::pair<unsigned char, pri_parsed_msg>> m_vecFromL2;
    std::vector<l2_l3_msg> m_vecLinkFromL3;
    std::vector<lld_l2_msg> m_vecLinkFromDriver;
    // Timer expiries keep the timer number and the call record index passed by callTimerExpired.
    std::vector<std::pair<unsigned int, unsigned int>> m_vecTimers;   // (timer, record)
    // endCall records the index of the record in PRIGD->calls, worked out by pointer difference,
    // so it is only meaningful for records inside that table.
    std::vector<std::pair<int, unsigned char>> m_vecEndCalls;          // (record, code)
    std::vector<std::pair<unsigned char, unsigned char>> m_vecLinkChanges;

    int init() override { ++m_uiInits; return m_iResult; }
    int startInterface(unsigned char in_ucIfc) override
    {
        m_vecStarted.push_back(in_ucIfc);
        return m_iResult;
    }
    void tick(unsigned int in_uiMs) override { m_uiTickMs += in_uiMs; }
    int callFromCe(l4_ce_l3_msg& in_msg) override
    {
        m_vecFromCe.push_back(in_msg);
        return m_iResult;
    }
    int callFromL2(unsigned char in_ucIfc, l2_l3_msg&, const pri_parsed_msg& in_parsed) override
    {
        m_vecFromL2.emplace_back(in_ucIfc, in_parsed);
        return m_iResult;
    }
    void dataLinkChanged(unsigned char in_ucIfc, unsigned char in_ucPrim) override
    {
        m_vecLinkChanges.emplace_back(in_ucIfc, in_ucPrim);
    }
    int endCall(unsigned char, pri_call_record& in_record, unsigned char in_ucCode) override
    {
        // A record outside PRIGD->calls would give a meaningless index here; the tests pass only
        // records from the table.
        m_vecEndCalls.emplace_back(static_cast<int>(&in_record - &PRIGD->calls[0]), in_ucCode);
        return m_iResult;
    }
    void callTimerExpired(unsigned char, unsigned char in_ucTimer, unsigned int in_uiRecord) override
    {
        m_vecTimers.emplace_back(in_ucTimer, in_uiRecord);
    }
    int linkFromL3(l2_l3_msg& in_msg) override
    {
        m_vecLinkFromL3.push_back(in_msg);
        return m_iResult;
    }
    int linkFromDriver(lld_l2_msg& in_msg) override
    {
        m_vecLinkFromDriver.push_back(in_msg);
        return m_iResult;
    }
};

class KitEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port doubles and the kit's own state are reset before each test, so recorded
        // messages, buffers and timers do not carry over.
        portDoubles().reset();
        isdnkit::kitResetForTest();
    }
    // The kit keeps the pointer given to setKitEngines; clearing it before m_engines is destroyed
    // leaves no dangling engine for the next test.
    void TearDown() override { isdnkit::setKitEngines(nullptr); }

    void useFakeEngines() { isdnkit::setKitEngines(&m_engines); }

    // A request as the port's stack entry hands it over.
    static l4_ce_l3_msg request(unsigned char in_ucPrim, unsigned short in_usChanType,
                                unsigned short in_usLci = 0)
    {
        return layer4Request(in_ucPrim, in_usLci, in_usChanType);
    }

    static void withData(l4_ce_l3_msg& inout_msg, unsigned short in_usLen)
    {
        // The block is in_usLen bytes of 0x11, so its length and its buffer are what the tests
        // check.
        attachBlock(inout_msg, std::vector<unsigned char>(in_usLen, 0x11));
    }

    // A received layer-2 message carrying layer-3 bytes in a stack buffer.
    static l2_l3_msg received(unsigned char in_ucIfc, const std::vector<unsigned char>& in_vecL3)
    {
        l2_l3_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        // The high byte of pchan is the interface and the low byte 0, so each received message is
        // on that interface's D-channel.
        msg.pchan = static_cast<unsigned short>(in_ucIfc << 8);
        msg.prim = DL_DA_IN;
        unsigned char* pData = nullptr;
        // bufferWith() copies the bytes into a pool buffer; the message owns it through refnum,
        // which tests later check with inUse().
        msg.refnum = bufferWith(in_vecL3, &pData);
        msg.data = pData;
        msg.data_len = static_cast<unsigned short>(in_vecL3.size());
        return msg;
    }

    FakeEngines m_engines;
};

// ---------------------------------------------------------------------------
// Timer list
// ---------------------------------------------------------------------------
std::vector<std::pair<unsigned int, unsigned long>> g_vecFired;   // (id, Globmsec)

void recordTimer(unsigned int in_uiId, unsigned int)
{
    // Each expiry is recorded together with the clock at that moment, so the tests can check both
    // the order and the time of expiry.
    g_vecFired.emplace_back(in_uiId, Globmsec);
}

void restartAtZero(unsigned int in_uiId, unsigned int in_uiArg)
{
    recordTimer(in_uiId, in_uiArg);
    // Started from inside the handler with a delay of 0 and the next id; the same argument and
    // handler are kept.
    const kit_tout again = {0, in_uiId + 1, in_uiArg, recordTimer};
    (void)insertTout(&again);
}

kit_tout timer(unsigned int in_uiDelay, unsigned int in_uiId, unsigned int in_uiArg = 0,
               kit_tout_handler in_pfn = recordTimer)
{
    return kit_tout{in_uiDelay, in_uiId, in_uiArg, in_pfn};
}

class KitTimerTest : public KitEntriesTest {
protected:
    void SetUp() override
    {
        KitEntriesTest::SetUp();
        g_vecFired.clear();
    }
    static void ticks(unsigned int in_uiCount)
    {
        for (unsigned int ui = 0; ui < in_uiCount; ++ui) {
            // Each timer_tick() advances Globmsec by 10 ms, as the engines test below shows.
            timer_tick();
        }
    }
};

TEST_F(KitTimerTest, TimersExpireOnTheTickThatReachesTheirDelayInDeadlineOrder)
{
    // With 10 ms ticks, timers 2 and 3 (10 ms) fire at 10; after the third tick, at 30, timer 4
    // (deadline 25) fires before timer 1 (deadline 30). Nothing fires at 20.
    const kit_tout aTimers[] = {timer(30, 1), timer(10, 2), timer(10, 3), timer(25, 4)};
    for (const kit_tout& t : aTimers) {
        ASSERT_EQ(0, insertTout(&t));
    }
    ticks(3);
    const std::vector<std::pair<unsigned int, unsigned long>> vecExpected = {
        {2, 10}, {3, 10}, {4, 30}, {1, 30}};
    EXPECT_EQ(vecExpected, g_vecFired);
    EXPECT_EQ(0u, isdnkit::kitPendingTimers());
}

TEST_F(KitTimerTest, CancelRemovesTheTimerAndRestartingKeepsOneWithTheNewDelay)
{
    // Both timers share an id and differ only in their argument, which is what tells canTout() and
    // insertTout() which one is meant.
    const kit_tout t309 = timer(PRI_T309_MS, 1u << 24 | PRI_TIMER_T309, 7);
    ASSERT_EQ(0, insertTout(&t309));
    const kit_tout other = timer(20, 1u << 24 | PRI_TIMER_T309, 8);
    ASSERT_EQ(0, insertTout(&other));
    EXPECT_EQ(0, canTout(&t309));
    // A second cancel of the same timer finds nothing and returns -1.
    EXPECT_EQ(-1, canTout(&t309));   // nothing left under that id and argument

    // Inserting with the id and argument of the pending timer replaces it, so one timer stays, now
    // due at 50 instead of 20.
    const kit_tout restarted = timer(50, 1u << 24 | PRI_TIMER_T309, 8);
    ASSERT_EQ(0, insertTout(&restarted));
    EXPECT_EQ(1u, isdnkit::kitPendingTimers());
    // After 4 ticks (40 ms) the restarted timer has not fired, although the replaced one would
    // have fired at 20; the fifth tick reaches 50.
    ticks(4);
    EXPECT_TRUE(g_vecFired.empty());
    ticks(1);
    ASSERT_EQ(1u, g_vecFired.size());
    EXPECT_EQ(50u, g_vecFired[0].second);
}

TEST_F(KitTimerTest, ATimerStartedByAHandlerWaitsForTheNextTick)
{
    const kit_tout t = timer(10, 100, 0, restartAtZero);
    ASSERT_EQ(0, insertTout(&t));
    // The first tick fires timer 100 at 10 ms; its handler starts timer 101 with delay 0, but that
    // timer is not run in the same pass.
    ticks(1);
    ASSERT_EQ(1u, g_vecFired.size());
    ticks(1);
    ASSERT_EQ(2u, g_vecFired.size());
    EXPECT_EQ(101u, g_vecFired[1].first);
    // Timer 101 fires on the following tick, at 20 ms.
    EXPECT_EQ(20u, g_vecFired[1].second);
}

// The tick looks at the list only when a timer is due: a timer started, or
// restarted shorter, while a later one waits must still expire on time.
TEST_F(KitTimerTest, AShorterTimerStartedWhileALongerOneWaitsExpiresOnTime)
{
    const kit_tout longer = timer(1000, 1);
    ASSERT_EQ(0, insertTout(&longer));
    // At 30 ms timer 2 is added (deadline 50) and timer 3 with 500 (deadline 530); after one more
    // tick, at 40 ms, timer 3 is restarted with 10, moving its deadline to 50.
    ticks(3);
    const kit_tout shorter = timer(20, 2);
    ASSERT_EQ(0, insertTout(&shorter));
    const kit_tout restarted = timer(500, 3);
    ASSERT_EQ(0, insertTout(&restarted));
    ticks(1);
    const kit_tout restartedShorter = timer(10, 3);
    ASSERT_EQ(0, insertTout(&restartedShorter));
    ticks(100);
    // Timers 2 and 3 both fire at 50, well before timer 1 at 1000; if the tick only looked at the
    // longest waiting deadline they would fire late.
    const std::vector<std::pair<unsigned int, unsigned long>> vecExpected = {{2, 50}, {3, 50}, {1, 1000}};
    EXPECT_EQ(vecExpected, g_vecFired);
}

TEST_F(KitTimerTest, ReleaseTimersCountsPendingDelaysFromNow)
{
    const kit_tout t = timer(50, 9);
    ASSERT_EQ(0, insertTout(&t));
    // The timer was inserted at Globmsec 0 with delay 50; release_timers() counts it from the new
    // clock, so it is due at 1050 rather than at once.
    Globmsec = 1000;   // time passed while the stack was not yet running
    release_timers();
    ticks(4);
    EXPECT_TRUE(g_vecFired.empty());
    ticks(1);
    ASSERT_EQ(1u, g_vecFired.size());
    EXPECT_EQ(1050u, g_vecFired[0].second);
}

TEST_F(KitTimerTest, RefusedTimersAreReportedAsFatal)
{
    const kit_tout noHandler = timer(10, 1, 0, nullptr);
    EXPECT_EQ(-1, insertTout(&noHandler));
    // A null timer is refused like one without a handler; only the missing handler is looked for
    // in the fatal log.
    EXPECT_EQ(-1, insertTout(nullptr));
    EXPECT_TRUE(portDoubles().fatalContains("insertTout : timer without handler"));

    unsigned int uiInserted = 0;
    // Each insert uses a different argument, so none replaces another, and the loop stops at the
    // first refusal.
    while (uiInserted < 5000) {
        const kit_tout t = timer(1000, 1, uiInserted);
        if (insertTout(&t) != 0) {
            break;
        }
        ++uiInserted;
    }
    // The list takes 1024 timers; the 1025th insert is refused and reported as fatal.
    EXPECT_EQ(1024u, uiInserted);
    EXPECT_TRUE(portDoubles().fatalContains("insertTout : timer list full"));
}

TEST_F(KitTimerTest, EveryTickAdvancesTheClockAndDrivesTheEngines)
{
    useFakeEngines();
    ticks(3);
    // Three ticks advance the clock by 30 ms and hand each tick's 10 ms to the engines.
    EXPECT_EQ(30u, Globmsec);
    EXPECT_EQ(30u, m_engines.m_uiTickMs);
}

// ---------------------------------------------------------------------------
// Call records
// ---------------------------------------------------------------------------
TEST_F(KitEntriesTest, LookupPchanAnswersTheChannelOfAConnection)
{
    priinit();
    PRIGD->calls[4].conn_id = 12;
    PRIGD->calls[4].chantype = 0x0317;
    // Record 6 gets a connection id but its chantype is left as priinit() set it.
    PRIGD->calls[6].conn_id = 13;          // a call without a channel yet
    struct Case {
        unsigned short m_usLci;
        unsigned short m_usExpected;
    } aCases[] = {{12, 0x0317}, {13, 0xFFFF}, {14, 0xFFFF}, {993, 0xFFFF}, {0xFFFF, 0xFFFF}};
    for (const Case& c : aCases) {
        EXPECT_EQ(c.m_usExpected, lookup_pchan(c.m_usLci)) << c.m_usLci;
    }
}

TEST_F(KitEntriesTest, CallReferencesMatchOnValueAndLength)
{
    pri_call_record record;
    isdnkit::kitCallSetFree(record);
    record.crv = 0x8005;
    record.crv_len = 2;
    EXPECT_EQ(1, pri_cmp_crv(&record, 0x8005, 2));
    // A call reference matches only when both value and length are equal: 0x0005 differs only in
    // the flag bit and still does not match, and neither does the right value with length 1.
    EXPECT_EQ(0, pri_cmp_crv(&record, 0x0005, 2));   // the flag differs
    EXPECT_EQ(0, pri_cmp_crv(&record, 0x8005, 1));
    // A null record never matches.
    EXPECT_EQ(0, pri_cmp_crv(nullptr, 0x8005, 2));
}

// ---------------------------------------------------------------------------
// Layer-4 requests
// ---------------------------------------------------------------------------
TEST_F(KitEntriesTest, InterfaceParametersSetTheTablesDerivedFromThem)
{
    struct Case {
        unsigned char m_ucVariant;
        bool          m_bNetwork;
        unsigned char m_ucTei0;
        unsigned char m_ucType;
    } aCases[] = {
        {SWV_4ESS, false, 0, INTERFACE_TYPE_ISDN_PRI},
        {SWV_5ESS_PRI, true, 0, INTERFACE_TYPE_ISDN_PRI},
        {SWV_NET5, false, ZKIT_NO_TEI, INTERFACE_TYPE_ISDN_PRI},
        {SWV_DMS_PRI, true, 0, INTERFACE_TYPE_ISDN_PRI},
        {SWV_US_NI2_PRI, false, 0, INTERFACE_TYPE_ISDN_PRI},
        {SWV_CAS_T1_FXO, false, 0, INTERFACE_TYPE_CAS_T1},
        {SWV_QSIG, false, 0, INTERFACE_TYPE_HDLC},
    };
    // Each variant is configured on its own interface, 0 to 6, so the tables of earlier cases stay
    // set.
    unsigned char ucIfc = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(static_cast<int>(c.m_ucVariant));
        ASSERT_EQ(0, configureInterface(ucIfc, c.m_ucVariant, c.m_bNetwork, c.m_ucTei0));
        EXPECT_EQ(c.m_ucVariant, Swv_model[ucIfc]);
        EXPECT_EQ(c.m_bNetwork ? 1 : 0, Network_side[ucIfc]);
        // Network_side and DteDce_side follow the same flag.
        EXPECT_EQ(c.m_bNetwork ? 1 : 0, DteDce_side[ucIfc]);
        EXPECT_EQ(c.m_ucType, Interface_type[ucIfc]);
        EXPECT_EQ(c.m_ucTei0, Sigtei[ucIfc][0]);
        EXPECT_EQ(ZKIT_NO_TEI, Sigtei[ucIfc][1]);
        // The model in the interface parameters carries 0x80 for the network side, e.g.
        // SWV_5ESS_PRI on the network side is SWV_5ESS_PRI | 0x80.
        EXPECT_EQ(c.m_ucVariant | (c.m_bNetwork ? 0x80 : 0), Cup_parms[ucIfc].swv_model);
        ++ucIfc;
    }
    EXPECT_EQ(0u, portDoubles().buffersInUse());   // every block was released
}

TEST_F(KitEntriesTest, ABadParameterBlockIsRefusedAndReleased)
{
    // Loading parameters needs a block of sizeof(cup_parms); one of 100 bytes is refused, and so
    // is one for interface 32 even at the right size.
    l4_ce_l3_msg shortBlock = request(N_STAT_RQ, 0);
    shortBlock.cause[0] = N_STAT_RQ_LOAD_PARMS;
    shortBlock.cause[1] = 0;
    withData(shortBlock, 100);
    EXPECT_EQ(-1, l4_ceproc(&shortBlock, 0));

    l4_ce_l3_msg badInterface = request(N_STAT_RQ, 0);
    badInterface.cause[0] = N_STAT_RQ_LOAD_PARMS;
    badInterface.cause[1] = 32;
    withData(badInterface, sizeof(cup_parms));
    EXPECT_EQ(-1, l4_ceproc(&badInterface, 0));

    // Neither refused block changes the tables, and both blocks are released.
    EXPECT_EQ(0, Swv_model[0]);
    EXPECT_EQ(0u, portDoubles().buffersInUse());
}

TEST_F(KitEntriesTest, ConnectRequestGetsACallRecordAndGoesToLayer3)
{
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    priinit();
    l4_ce_l3_msg first = request(N_CONN_RQ, 0x0005);
    withData(first, 100);
    ASSERT_EQ(0, l4_ceproc(&first, 0));
    // The first connect request gets call record 1, and its lci, conn_id and the record's chantype
    // all refer to that record.
    EXPECT_EQ(1, first.lci);
    EXPECT_EQ(0x0005, PRIGD->calls[1].chantype);
    EXPECT_EQ(1, PRIGD->calls[1].conn_id);
    EXPECT_EQ(0x0005, lookup_pchan(1));

    l4_ce_l3_msg second = request(N_CONN_RQ, 0x0006);
    ASSERT_EQ(0, l4_ceproc(&second, 0));
    EXPECT_EQ(2, second.lci);

    // Both requests are queued to CES3 in order, each carrying its own block.
    ASSERT_EQ(2u, portDoubles().m_ces3.size());
    EXPECT_EQ(1, portDoubles().m_ces3[0].lci);
    EXPECT_EQ(first.refnum, portDoubles().m_ces3[0].refnum);
    EXPECT_TRUE(portDoubles().inUse(first.refnum));   // travels with the message
}

TEST_F(KitEntriesTest, RequestsForInterfacesWithoutCallControlAreRefused)
{
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    ASSERT_EQ(0, configureInterface(1, SWV_QSIG, false));   // HDLC type
    struct Case {
        const char*    m_szName;
        unsigned char  m_ucPrim;
        unsigned short m_usChanType;
    } aCases[] = {
        {"connect on an interface never configured", N_CONN_RQ, 0x0501},
        {"connect on interface 32", N_CONN_RQ, 0x2001},
        {"connect on an HDLC interface", N_CONN_RQ, 0x0101},
        {"alerting on an interface never configured", N_ALERT_RQ, 0x0501},
        {"layer statistics", N_GET_LAYER_STATS_RQ, 0x0000},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_szName);
        // Each request is made for connection 7 with a 20-byte block, so a refusal must also
        // release that block.
        l4_ce_l3_msg msg = request(c.m_ucPrim, c.m_usChanType, 7);
        withData(msg, 20);
        EXPECT_EQ(-1, l4_ceproc(&msg, 0));
        // Where a connect request is refused, the lci written back is CONN_ID_INVALID.
        if (c.m_ucPrim == N_CONN_RQ) {
            EXPECT_EQ(CONN_ID_INVALID, msg.lci);
        }
        EXPECT_EQ(0u, portDoubles().buffersInUse());
    }
    // No refused request is queued to CES3.
    EXPECT_TRUE(portDoubles().m_ces3.empty());
}

TEST_F(KitEntriesTest, InterfaceStatusRequestsReachTheirLayer)
{
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    ASSERT_EQ(0, configureInterface(1, SWV_US_NI2_PRI, false, ZKIT_NO_TEI));
    Signaling_Interface[1] = 0;   // NFAS member signalling on interface 0

    // The establish request names interface 1, but interface 1 signals on interface 0, so it goes
    // to interface 0's D-channel.
    l4_ce_l3_msg establish = request(N_STAT_RQ, 0x0100);
    establish.cause[0] = L2_EST_REQ;
    EXPECT_EQ(0, l4_ceproc(&establish, 0));
    l4_ce_l3_msg stop = request(N_STAT_RQ, 0x0000);
    // The stop request reaches layer 2 as a release.
    stop.cause[0] = N_STAT_RQ_STOP_L2;
    EXPECT_EQ(0, l4_ceproc(&stop, 0));
    ASSERT_EQ(2u, portDoubles().m_l3l2.size());
    EXPECT_EQ(DL_EST_RQ, portDoubles().m_l3l2[0].prim);
    EXPECT_EQ(0x0000, portDoubles().m_l3l2[0].pchan);   // the D-channel of interface 0
    EXPECT_EQ(DL_REL_RQ, portDoubles().m_l3l2[1].prim);

    // A B-channel service request goes to CES3 with its sub-command kept in cause[0].
    l4_ce_l3_msg service = request(N_STAT_RQ, 0x0003);
    service.cause[0] = B_CH_OOS;
    service.cause[1] = 3;
    EXPECT_EQ(0, l4_ceproc(&service, 0));
    ASSERT_EQ(1u, portDoubles().m_ces3.size());
    EXPECT_EQ(B_CH_OOS, portDoubles().m_ces3[0].cause[0]);

    // A channel-open request for 0x00FF is accepted with result 0, but nothing more is queued to
    // CES3.
    l4_ce_l3_msg open = request(N_CHAN_OPEN_RQ, 0x00FF);
    EXPECT_EQ(0, l4_ceproc(&open, 0));
    EXPECT_EQ(1u, portDoubles().m_ces3.size());
}

TEST_F(KitEntriesTest, ARequestNoEngineTakesIsReleasedAndTheCallReportedFailed)
{
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    priinit();
    l4_ce_l3_msg msg = request(N_CONN_RQ, 0x0003);
    withData(msg, 120);
    ASSERT_EQ(0, l4_ceproc(&msg, 0));
    // With no engine installed the default refuses the request on CES3 and answers on S3CE; pump()
    // handles both messages.
    EXPECT_EQ(2u, portDoubles().pump());   // CES3, then the answer on S3CE

    EXPECT_EQ(0u, portDoubles().buffersInUse());
    // The refusal frees the call record and releases the request's block.
    EXPECT_EQ(CONN_ID_INVALID, PRIGD->calls[msg.lci].conn_id);
    ASSERT_EQ(1u, portDoubles().m_vecToLayer4.size());
    const l4_ce_l3_msg& ind = portDoubles().m_vecToLayer4[0];
    EXPECT_EQ(N_DISCONNECT_INDICATION, ind.primitive);
    EXPECT_EQ(msg.lci, ind.lci);
    // Layer 4 gets a disconnect indication for the same lci and chantype, with 41 in cause[0].
    EXPECT_EQ(41, ind.cause[0]);
    EXPECT_EQ(0x0003, ind.lci_chantype);
}

TEST_F(KitEntriesTest, AnEngineThatTakesARequestOwnsItsData)
{
    useFakeEngines();
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    priinit();
    l4_ce_l3_msg msg = request(N_CONN_RQ, 0x0003);
    withData(msg, 120);
    ASSERT_EQ(0, l4_ceproc(&msg, 0));
    portDoubles().pump();
    ASSERT_EQ(1u, m_engines.m_vecFromCe.size());
    EXPECT_EQ(msg.lci, m_engines.m_vecFromCe[0].lci);
    // Once an engine has taken the request, the block stays allocated for it, and nothing is
    // answered on S3CE.
    EXPECT_TRUE(portDoubles().inUse(msg.refnum));
    EXPECT_TRUE(portDoubles().m_s3ce.empty());
}

TEST_F(KitEntriesTest, IndicationsFromLayer3ReachLayer4Unchanged)
{
    l4_ce_l3_msg ind = request(N_ALERT_INDICATION, 0x0207, 9);
    ind.src = 0;
    EXPECT_EQ(0, nls_ce_proc(&ind));
    ASSERT_EQ(1u, portDoubles().m_vecToLayer4.size());
    // The indication is passed on byte for byte, including its lci and chantype.
    EXPECT_EQ(0, std::memcmp(&ind, &portDoubles().m_vecToLayer4[0], sizeof(ind)));
}

// ---------------------------------------------------------------------------
// Initialisation and start
// ---------------------------------------------------------------------------
std::vector<me_lld_cmds>    g_vecNiCmds;
std::vector<me_lld_cmds>    g_vecHdlcCmds;
std::vector<unsigned short> g_vecLoads;
std::vector<unsigned short> g_vecSetups;

void fakeNiMeCmd(void* in_pCmd)
{
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pCmd);
    // The fake completes each command at once and keeps a copy after setting its status, so the
    // recorded copies show LLD_STATUS_DONE.
    pCmd->status = LLD_STATUS_DONE;
    g_vecNiCmds.push_back(*pCmd);
}

void fakeHdlcMeCmd(void* in_pCmd)
{
    me_lld_cmds* pCmd = static_cast<me_lld_cmds*>(in_pCmd);
    pCmd->status = LLD_STATUS_DONE;
    g_vecHdlcCmds.push_back(*pCmd);
}

void fakeHdlcSetup(unsigned short in_usChanId)
{
    g_vecSetups.push_back(in_usChanId);
}

void fakeL2Cmd(l2_lld_cmds*)
{
}

void fakeLoad(unsigned short in_usChanId)
{
    g_vecLoads.push_back(in_usChanId);
    // The high byte of the channel id selects the driver entry; loading fills it with the fake
    // HDLC handlers and the HDLC type id.
    lld_hdlc_entry& entry = Lld[in_usChanId >> 8];
    entry.setup = fakeHdlcSetup;
    entry.teardown = fakeHdlcSetup;
    entry.from_me_cmd = fakeHdlcMeCmd;
    entry.from_l2_cmd = fakeL2Cmd;
    entry.getbuf = lldgetbuf_telvaro;
    entry.type_id = LLD_TYPE_HDLC_KORVANI;
}

unsigned short fakeInit(unsigned short in_usIndex)
{
    // The fake init returns the index it was given.
    return in_usIndex;
}

class KitStartTest : public KitEntriesTest {
protected:
    void SetUp() override
    {
        KitEntriesTest::SetUp();
        g_vecNiCmds.clear();
        g_vecHdlcCmds.clear();
        g_vecLoads.clear();
        g_vecSetups.clear();
        // What the driver manager's registration leaves in the tables.
        portDoubles().m_fnInitLldManager = [] {
            Lld_access_array[0] = lld_access_entry{};
            Lld_access_array[0].init = fakeInit;
            Lld_access_array[0].load = fakeLoad;
            Lld_access_array[0].unload = fakeLoad;
            Lld_access_array[0].type_id = LLD_TYPE_HDLC_KORVANI;
            for (unsigned int ui = 0; ui < NumIfcUsed; ++ui) {
                Lld_NI[ui].setup = nullptr;
                Lld_NI[ui].from_me_cmd = fakeNiMeCmd;
                Lld_NI[ui].type_id = LLD_TYPE_NI_KORVANI;
            }
        };
    }

    static int start()
    {
        l4_ce_l3_msg msg = request(N_START_RQ, 0);
        return l4_ceproc(&msg, 0);
    }
};

TEST_F(KitStartTest, PorinitRunsThePortsInitialisationAndDropsOldTimers)
{
    // A timer pending before porinit() must be gone afterwards.
    const kit_tout t = timer(10, 1);
    ASSERT_EQ(0, insertTout(&t));
    ASSERT_EQ(0, configureInterface(0, SWV_4ESS, false));

    // Without engines porinit() returns -1, but it still runs the port's priinit and driver
    // manager once each and drops the pending timers.
    EXPECT_EQ(-1, porinit());   // no engines: initialisation is not complete
    EXPECT_EQ(1u, portDoubles().m_uiPriinitCalls);
    EXPECT_EQ(1u, portDoubles().m_uiInitLldManagerCalls);
    EXPECT_EQ(0u, isdnkit::kitPendingTimers());
    EXPECT_EQ(0u, portDoubles().m_uiLinkAssertFailures);

    useFakeEngines();
    // With engines installed porinit() succeeds and calls the engines' init() once.
    EXPECT_EQ(0, porinit());
    EXPECT_EQ(1u, m_engines.m_uiInits);

    // A stopped link state makes porinit() count one link assertion failure in the doubles.
    portDoubles().m_eLinkState = STOPPED_TSLINK_STATE;
    (void)porinit();
    EXPECT_EQ(1u, portDoubles().m_uiLinkAssertFailures);
}

TEST_F(KitStartTest, StartResetsTheSpansAndLoadsTheirDChannelDrivers)
{
    useFakeEngines();
    ASSERT_EQ(0, configureInterface(0, SWV_5ESS_PRI, true));
    ASSERT_EQ(0, configureInterface(1, SWV_US_NI2_PRI, false, ZKIT_NO_TEI));   // NFAS member
    ASSERT_EQ(0, configureInterface(2, SWV_CAS_T1_FXO, false));
    ASSERT_EQ(0, porinit());

    EXPECT_EQ(0, start());

    // Each of the three interfaces gets an NI_RESET, in interface order; chantype 0x0100 is
    // interface 1.
    ASSERT_EQ(3u, g_vecNiCmds.size());
    const me_lld_cmds& reset0 = g_vecNiCmds[0];
    EXPECT_EQ(0x0000, reset0.chantype);
    EXPECT_EQ(NI_RESET, reset0.prim);
    EXPECT_EQ(1, reset0.u.ni_reset.network_side);
    EXPECT_EQ(INTERFACE_TYPE_ISDN_PRI, reset0.u.ni_reset.interface_type);
    EXPECT_EQ(SWV_5ESS_PRI, reset0.u.ni_reset.swv_model);
    EXPECT_EQ(4, reset0.u.ni_reset.cup_168);
    EXPECT_EQ(0x0100, g_vecNiCmds[1].chantype);
    EXPECT_EQ(INTERFACE_TYPE_CAS_T1, g_vecNiCmds[2].u.ni_reset.interface_type);

    // Only interface 0 has a D-channel of its own.
    EXPECT_EQ(std::vector<unsigned short>{0x0000}, portDoubles().m_vecDetermineLld);
    EXPECT_EQ(std::vector<unsigned short>{0x0000}, g_vecLoads);
    EXPECT_EQ(std::vector<unsigned short>{0x0000}, g_vecSetups);
    // The loaded driver's frames to layer 2 go through lld_l2_snd.
    EXPECT_EQ(&lld_l2_snd, Lld[0].to_l2_msg);
    ASSERT_EQ(2u, g_vecHdlcCmds.size());
    // The HDLC driver is enabled before the channel is assigned; the assignment's first two raw
    // octets are 0.
    EXPECT_EQ(ENABLE_CH, g_vecHdlcCmds[0].prim);
    EXPECT_EQ(ASSIGN_CH, g_vecHdlcCmds[1].prim);
    EXPECT_EQ(0, g_vecHdlcCmds[1].u.raw[0]);
    EXPECT_EQ(0, g_vecHdlcCmds[1].u.raw[1]);
    // Only interface 0, the one with a D-channel, is started in the engines.
    EXPECT_EQ(std::vector<unsigned char>{0}, m_engines.m_vecStarted);

    ASSERT_FALSE(portDoubles().m_vecLinkStates.empty());
    EXPECT_EQ(STARTED_TSLINK_STATE, portDoubles().m_vecLinkStates.back());
    EXPECT_EQ(1u, portDoubles().m_uiPrintInterfacesCalls);
}

TEST_F(KitStartTest, ADChannelOfAnUnknownDriverTypeIsFatalButTheStackStillStarts)
{
    useFakeEngines();
    ASSERT_EQ(0, configureInterface(0, SWV_DMS_PRI, false));
    ASSERT_EQ(0, porinit());
    // No driver is registered under 0x1234, so access_lld reports a fatal error.
    portDoubles().m_fnDetermineLld = [](unsigned short) -> unsigned short { return 0x1234; };

    EXPECT_EQ(-1, start());
    EXPECT_TRUE(portDoubles().fatalContains("access_lld: LLD not found."));
    EXPECT_TRUE(g_vecLoads.empty());
    EXPECT_TRUE(g_vecSetups.empty());
    EXPECT_TRUE(m_engines.m_vecStarted.empty());
    // The failure makes start() return -1 and leaves the driver unloaded and the engines
    // unstarted, yet the link state is still set to STARTED.
    EXPECT_EQ(STARTED_TSLINK_STATE, portDoubles().m_eLinkState);
}

// ---------------------------------------------------------------------------
// Management entity
// ---------------------------------------------------------------------------
TEST_F(KitStartTest, LayerOneReportsReachLayer4AndTheDChannelDriver)
{
    useFakeEngines();
    ASSERT_EQ(0, configureInterface(0, SWV_US_NI2_PRI, false));
    ASSERT_EQ(0, configureInterface(1, SWV_US_NI2_PRI, false, ZKIT_NO_TEI));
    ASSERT_EQ(0, porinit());
    ASSERT_EQ(0, start());
    g_vecHdlcCmds.clear();

    struct Case {
        unsigned short m_usChanType;
        unsigned char  m_ucPrim;
        unsigned char  m_ucStatus;      // to layer 4
        int            m_iLineStat;     // to the D-channel driver, -1 none
    } aCases[] = {
        {0x0000, MPH_AI, LINE_ACTIVE, LINE_STAT_ACTIVATED},
        {0x0000, MPH_DI, LINE_NOT_ACTIVE, LINE_STAT_DEACTIVATED},
        {0x0100, MPH_AI, LINE_ACTIVE, -1},   // no D-channel driver loaded
    };
    for (const Case& c : aCases) {
        // The trace combines chantype and primitive into one number, so each case has its own
        // label.
        SCOPED_TRACE(c.m_usChanType * 1000 + c.m_ucPrim);
        portDoubles().m_s3ce.clear();
        g_vecHdlcCmds.clear();
        me_lld_cmds cmd;
        std::memset(&cmd, 0, sizeof(cmd));
        cmd.chantype = c.m_usChanType;
        cmd.prim = c.m_ucPrim;
        // lld_meservice must set the status to DONE whatever it was sent with.
        cmd.status = LLD_STATUS_SENT;
        EXPECT_EQ(0, lld_meservice(&cmd));
        EXPECT_EQ(LLD_STATUS_DONE, cmd.status);
        ASSERT_EQ(1u, portDoubles().m_s3ce.size());
        EXPECT_EQ(N_STATUS_INDICATION, portDoubles().m_s3ce[0].primitive);
        EXPECT_EQ(c.m_ucStatus, portDoubles().m_s3ce[0].cause[0]);
        EXPECT_EQ(c.m_usChanType, portDoubles().m_s3ce[0].lci_chantype);
        // Interface 1 has no D-channel driver, so its report only goes to layer 4; interface 0's
        // also reaches the driver as a LINE_STAT command.
        if (c.m_iLineStat < 0) {
            EXPECT_TRUE(g_vecHdlcCmds.empty());
        } else {
            ASSERT_EQ(1u, g_vecHdlcCmds.size());
            EXPECT_EQ(LINE_STAT, g_vecHdlcCmds[0].prim);
            EXPECT_EQ(c.m_iLineStat, g_vecHdlcCmds[0].u.raw[0]);
        }
    }

    // The status indication goes all the way to layer 4 through S3CE.
    portDoubles().pump();
    ASSERT_EQ(1u, portDoubles().m_vecToLayer4.size());
    EXPECT_EQ(LINE_ACTIVE, portDoubles().m_vecToLayer4[0].cause[0]);
}

TEST_F(KitEntriesTest, UnknownManagementRecordsAreRefused)
{
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    // An unknown primitive sets BAD_COMMAND; a known one for interface 40 and a null command are
    // refused as well, and nothing is queued to S3CE.
    cmd.prim = 0xBD;
    cmd.status = LLD_STATUS_SENT;
    EXPECT_EQ(-1, lld_meservice(&cmd));
    EXPECT_EQ(LLD_STATUS_BAD_COMMAND, cmd.status);
    cmd.prim = MPH_AI;
    cmd.chantype = 0x2800;   // interface 40
    EXPECT_EQ(-1, lld_meservice(&cmd));
    EXPECT_EQ(-1, lld_meservice(nullptr));
    EXPECT_TRUE(portDoubles().m_s3ce.empty());
}

// ---------------------------------------------------------------------------
// Layer 2 -> layer 3
// ---------------------------------------------------------------------------
TEST_F(KitEntriesTest, DataLinkPrimitivesGoToThePortsProcedureThenToTheCallEngine)
{
    useFakeEngines();
    priinit();
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    // Interface 2 in the high byte; both primitives go first to the port's procedure for
    // infrequent data-link primitives and to its log.
    msg.pchan = 0x0200;
    msg.prim = DL_EST_IN;
    EXPECT_EQ(0, l2_pri_proc(&msg));
    msg.prim = DL_U_DA_IN;
    EXPECT_EQ(0, l2_pri_proc(&msg));
    ASSERT_EQ(2u, portDoubles().m_vecInfrequentDl.size());
    EXPECT_EQ(2, portDoubles().m_vecInfrequentDl[0].m_ucIfc);
    ASSERT_EQ(2u, portDoubles().m_vecPriLog.size());
    // Direction 0 in the log marks a message received from layer 2.
    EXPECT_EQ(0, portDoubles().m_vecPriLog[0].m_iDirection);
    // Only the link state changes reach the call engine, after the port.
    const std::vector<std::pair<unsigned char, unsigned char>> vecExpected = {{2, DL_EST_IN}};
    EXPECT_EQ(vecExpected, m_engines.m_vecLinkChanges);
    // The establish indication also marks link 0 of interface 2 as established.
    EXPECT_EQ(DL_STATE_ESTABLISHED, PRIGD->dl_state[2][0]);
}

TEST_F(KitEntriesTest, RestartOnTheGlobalCallReferenceGoesToThePortsRestartProcedure)
{
    priinit();
    // RESTART, global CRV (2 octets, flag set by the sender), Channel
    // identification 0xA9 0x83 0x85, Restart indicator class 0.
    const std::vector<unsigned char> vecRestart = {0x08, 0x02, 0x80, 0x00, 0x46, 0x18, 0x03,
                                                   0xA9, 0x83, 0x85, 0x79, 0x01, 0x80};
    l2_l3_msg msg = received(1, vecRestart);
    msg.ces = 3;
    // ces is set on the message so the test can check that it is copied into the scratch record.
    EXPECT_EQ(0, l2_pri_proc(&msg));

    ASSERT_EQ(1u, portDoubles().m_vecRestarts.size());
    const auto& call = portDoubles().m_vecRestarts[0];
    EXPECT_EQ(1, call.m_ucIfc);
    EXPECT_EQ(0, call.m_iRecord);   // the scratch record
    EXPECT_EQ(Q931_RESTART, call.m_parsed.msg_type);
    EXPECT_EQ(2, call.m_parsed.crv_len);
    // The received call reference has its flag inverted, so 0x8000 from the sender becomes 0x0000
    // here.
    EXPECT_EQ(0x0000, call.m_parsed.crv);   // flag inverted on receipt
    EXPECT_EQ(1, call.m_parsed.chan_id_present);
    ASSERT_EQ(3, call.m_parsed.chan_id_len);
    EXPECT_EQ(0x85, call.m_parsed.chan_id[2]);
    EXPECT_EQ(1, call.m_parsed.restart_ind_present);
    EXPECT_EQ(0x80, call.m_parsed.restart_ind);
    EXPECT_EQ(3, PRIGD->calls[0].ces);
    // The port's restart routine took ownership of the buffer, so nothing is left allocated.
    EXPECT_EQ(0u, portDoubles().buffersInUse());   // the restart routine owned it
}

TEST_F(KitEntriesTest, OtherLayer3MessagesGoToTheCallEngineOrAreReleased)
{
    struct Case {
        const char*                m_szName;
        std::vector<unsigned char> m_vecL3;
        bool                       m_bEngine;     // reaches the call engine
        bool                       m_bChanId;     // a Channel identification was found
    } aCases[] = {
        {"SETUP", {0x08, 0x02, 0x00, 0x05, 0x05, 0x18, 0x03, 0xA9, 0x83, 0x81}, true, true},
        {"RESTART on a call reference", {0x08, 0x02, 0x00, 0x05, 0x46, 0x79, 0x01, 0x86}, true, false},
        {"element longer than the message", {0x08, 0x02, 0x00, 0x05, 0x05, 0x18, 0x09, 0xA9}, true, false},
        {"truncated header", {0x08, 0x02, 0x00}, false, false},
        {"call reference of 3 octets", {0x08, 0x03, 0x00, 0x00, 0x01, 0x05}, false, false},
    };
    // The cases run twice: without engines every message is refused and released, and with the
    // fake engine the first three are taken.
    for (int iPass = 0; iPass < 2; ++iPass) {
        const bool bWithEngine = iPass == 1;
        if (bWithEngine) {
            useFakeEngines();
        }
        for (const Case& c : aCases) {
            SCOPED_TRACE(std::string(c.m_szName) + (bWithEngine ? " with engine" : " without engine"));
            // The fake is cleared in the first pass too, although it only records in the second.
            m_engines.m_vecFromL2.clear();
            l2_l3_msg msg = received(4, c.m_vecL3);
            const int iResult = l2_pri_proc(&msg);
            // The truncated header and the 3-octet call reference are refused even with an engine,
            // so they never reach it.
            const bool bTaken = bWithEngine && c.m_bEngine;
            EXPECT_EQ(bTaken ? 0 : -1, iResult);
            EXPECT_EQ(bTaken, portDoubles().inUse(msg.refnum));
            if (bTaken) {
                ASSERT_EQ(1u, m_engines.m_vecFromL2.size());
                // A channel identification is found only where the element fits in the message.
                EXPECT_EQ(c.m_bChanId, m_engines.m_vecFromL2[0].second.chan_id_present != 0);
                (void)freebuf(msg.refnum, 0);
            }
        }
    }
    EXPECT_TRUE(portDoubles().m_vecRestarts.empty());
    // The refused messages were freed exactly once each.
    EXPECT_EQ(0u, portDoubles().m_uiBadFrees);
}

// ---------------------------------------------------------------------------
// Layer 3 -> layer 2 and the driver side
// ---------------------------------------------------------------------------
TEST_F(KitEntriesTest, StatusIsEncodedAfterTheLayer2HeadroomAndSentOnTheDChannel)
{
    Network_side[2] = 1;
    // Interface 3 signals on interface 2's D-channel, so the STATUS goes out on pchan 0x0200.
    Signaling_Interface[3] = 2;
    pri_call_record record;
    isdnkit::kitCallSetFree(record);
    record.crv_len = 2;
    record.ces = 1;
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    ASSERT_EQ(0, getbuf_telvaro(16, &pBuf, &usRef, "test", 0));

    // The message is written after the 4 octets of layer-2 headroom, so data_len is 4 more than
    // the layer-3 bytes checked.
    EXPECT_EQ(0, pri_send_status_w_cause(3, pBuf, usRef, 10, 0x8123, &record, 0xE4));

    const std::vector<unsigned char> vecExpected = {0x08, 0x02, 0x81, 0x23, 0x7D, 0x08, 0x02,
                                                    0x80, 0xE4, 0x14, 0x01, 0x0A};
    ASSERT_EQ(1u, portDoubles().m_l3l2.size());
    const l2_l3_msg& msg = portDoubles().m_l3l2[0];
    EXPECT_EQ(DL_DA_RQ, msg.prim);
    EXPECT_EQ(0x0200, msg.pchan);   // interface 3 signals on interface 2
    EXPECT_EQ(1, msg.ces);
    EXPECT_EQ(usRef, msg.refnum);
    ASSERT_EQ(4 + vecExpected.size(), msg.data_len);
    EXPECT_EQ(vecExpected, std::vector<unsigned char>(msg.data + 4, msg.data + msg.data_len));
    ASSERT_EQ(1u, portDoubles().m_vecPriLog.size());
    EXPECT_EQ(3, portDoubles().m_vecPriLog[0].m_ucIfc);
    // A nonzero direction in the log marks a message sent towards layer 2; the log names interface
    // 3, not the signalling interface 2.
    EXPECT_NE(0, portDoubles().m_vecPriLog[0].m_iDirection);

    Network_side[3] = 1;   // network side: location "public network, local user"
    EXPECT_EQ(0, pri_send_status_w_cause(3, pBuf, usRef, 0, 0x0001, nullptr, 0xE0));
    // data[11] is octet 7 of the message after the headroom; on the user side it held 0x80, and on
    // the network side it becomes 0x82.
    EXPECT_EQ(0x82, portDoubles().m_l3l2[1].data[11]);
    // A null buffer is refused with -1.
    EXPECT_EQ(-1, pri_send_status_w_cause(3, nullptr, usRef, 0, 0x0001, nullptr, 0xE0));
}

TEST_F(KitEntriesTest, Layer2MessagesNoEngineTakesAreReleased)
{
    // l3_l2service reads its message from the shared L3L2 area, so the test fills that area
    // directly.
    l2_l3_msg& area = *L3L2;
    std::memset(&area, 0, sizeof(area));
    area.prim = DL_DA_RQ;
    unsigned char* pData = nullptr;
    area.refnum = bufferWith(std::vector<unsigned char>(12, 0), &pData);
    area.data = pData;
    area.data_len = 12;
    EXPECT_EQ(-1, l3_l2service(0));
    // With no engine the message is refused and its buffer released.
    EXPECT_FALSE(portDoubles().inUse(area.refnum));

    lld_l2_msg frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.chantype = 0x0500;
    frame.prim = PH_DA_IN;
    frame.refnum = bufferWith({0x02, 0x01, 0x7F}, &pData);
    frame.data = pData;
    frame.len = 3;
    // lld_l2service reads the frame through Lld_l2_ptr, which must point at the frame's chantype.
    Lld_l2_ptr = reinterpret_cast<unsigned char*>(&frame.chantype);
    EXPECT_EQ(-1, lld_l2service(0x0500));
    EXPECT_FALSE(portDoubles().inUse(frame.refnum));
    // Before being refused, the frame is logged as received on interface 5, with its bytes.
    ASSERT_EQ(1u, portDoubles().m_vecLapFrames.size());
    EXPECT_EQ(5, portDoubles().m_vecLapFrames[0].m_ucIfc);
    EXPECT_EQ(0, portDoubles().m_vecLapFrames[0].m_iDirection);
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0x01, 0x7F}), portDoubles().m_vecLapFrames[0].m_vecBytes);

    // Without a frame to read, lld_l2service fails and reports a fatal error.
    Lld_l2_ptr = nullptr;
    EXPECT_EQ(-1, lld_l2service(0x0500));
    EXPECT_FALSE(portDoubles().m_vecFatal.empty());
}

TEST_F(KitEntriesTest, DriverFramesReachTheLinkEngineThroughThePortsQueue)
{
    useFakeEngines();
    Interface_type[1] = INTERFACE_TYPE_ISDN_PRI;
    lld_l2_msg frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.chantype = 0x0100;
    frame.prim = PH_AI;
    // lld_l2_snd only queues the frame; the engine sees it when the port's queue is pumped, one
    // message.
    EXPECT_EQ(0, lld_l2_snd(&frame));
    EXPECT_EQ(1u, portDoubles().pump());
    ASSERT_EQ(1u, m_engines.m_vecLinkFromDriver.size());
    EXPECT_EQ(PH_AI, m_engines.m_vecLinkFromDriver[0].prim);
    EXPECT_EQ(0x0100, m_engines.m_vecLinkFromDriver[0].chantype);
}

TEST_F(KitEntriesTest, UnloadedDChannelEntriesRefuseEverything)
{
    Lld[2].type_id = LLD_TYPE_HDLC_KORVANI;
    // Unloading resets the entry: its type id becomes 0 and it has no driver.
    unload_lld_l2(0x0200);
    EXPECT_EQ(0, Lld[2].type_id);
    EXPECT_EQ(nullptr, Lld[2].lld);

    me_lld_cmds me;
    std::memset(&me, 0, sizeof(me));
    me.status = LLD_STATUS_SENT;
    // The reset entry refuses management commands with BAD_COMMAND.
    Lld[2].from_me_cmd(&me);
    EXPECT_EQ(LLD_STATUS_BAD_COMMAND, me.status);

    l2_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.prim = PH_DA_RQ;
    cmd.ph_prim.ph_da_in.refnum = bufferWith({1, 2, 3});
    // With free_after_send set, the refusal releases the data buffer too, so none stays in use.
    cmd.free_after_send = 1;
    Lld[2].from_l2_cmd(&cmd);
    EXPECT_EQ(LLD_STATUS_BAD_COMMAND, cmd.status);
    EXPECT_EQ(0u, portDoubles().buffersInUse());

    // The interface and channel of 0x011F add up to 32, which is past the driver table, so
    // unloading only logs it.
    unload_lld_l2(0x011F);   // sum 32: outside the table
    EXPECT_TRUE(portDoubles().logContains("unload_lld_l2 : channel outside the driver table"));
}

TEST_F(KitEntriesTest, CallRecordsAreHandedOutRoundTheTable)
{
    // A freed record is not the next one handed out: a late request for a
    // call that just ended must not find the next call under its id.
    priinit();
    const int iFirst = isdnkit::kitCallAlloc(0x0005);
    ASSERT_EQ(ZKIT_FIRST_CALL_RECORD, iFirst);
    isdnkit::kitCallFree(static_cast<unsigned int>(iFirst));
    const int iSecond = isdnkit::kitCallAlloc(0x0005);
    // After record iFirst is freed, the next allocation still moves on to iFirst + 1 rather than
    // reusing it.
    EXPECT_EQ(iFirst + 1, iSecond);
    EXPECT_EQ(CONN_ID_INVALID, PRIGD->calls[iFirst].conn_id);
    // Past the end the search wraps round and skips records in use.
    for (int i = iSecond + 1; i <= ZKIT_LAST_CALL_RECORD; ++i) {
        // Every record after iSecond is handed out in order up to the last.
        ASSERT_EQ(i, isdnkit::kitCallAlloc(0x0006));
    }
    // The search then wraps round to iFirst, the only free record left, and after that the table
    // is full.
    EXPECT_EQ(iFirst, isdnkit::kitCallAlloc(0x0007));
    EXPECT_EQ(-1, isdnkit::kitCallAlloc(0x0007));   // the table is full
    isdnkit::kitCallFree(static_cast<unsigned int>(iSecond));
    // A record freed while the table is full is the only one that can be found again.
    EXPECT_EQ(iSecond, isdnkit::kitCallAlloc(0x0008));
}

TEST_F(KitEntriesTest, CallTimersExpireIntoTheCallEngineAndClearTheRecordsTimer)
{
    useFakeEngines();
    priinit();
    const int iRecord = isdnkit::kitCallAlloc(0x0203);
    ASSERT_GT(iRecord, 0);
    pri_call_record& record = PRIGD->calls[iRecord];

    // Starting timer 3 sets the record's timer field; starting timer 10 for 40 replaces it, so one
    // timer stays pending.
    ASSERT_EQ(0, pri_timer(PRI_TIMER_START, 3, 20, &record));
    EXPECT_EQ(3, record.timer);
    ASSERT_EQ(0, pri_timer(PRI_TIMER_START, 10, 40, &record));   // replaces T303
    EXPECT_EQ(1u, isdnkit::kitPendingTimers());
    // Four 10 ms ticks reach 40 ms, and only timer 10 expires, with the record's index.
    timer_tick();
    timer_tick();
    timer_tick();
    timer_tick();
    ASSERT_EQ(1u, m_engines.m_vecTimers.size());
    EXPECT_EQ(std::make_pair(10u, static_cast<unsigned int>(iRecord)), m_engines.m_vecTimers[0]);
    // The expiry clears the record's timer field.
    EXPECT_EQ(0, record.timer);

    ASSERT_EQ(0, pri_timer(PRI_TIMER_START, 5, 20, &record));
    // Stopping clears the field and removes the pending timer.
    EXPECT_EQ(0, pri_timer(PRI_TIMER_STOP, 5, 0, &record));
    EXPECT_EQ(0, record.timer);
    EXPECT_EQ(0u, isdnkit::kitPendingTimers());

    // A record outside PRIGD->calls is refused both for timers and for ending the call.
    pri_call_record outside;
    EXPECT_EQ(-1, pri_timer(PRI_TIMER_START, 3, 20, &outside));
    EXPECT_EQ(-1, pri_end_call(1, &outside, 0));
    // A record from the table is passed to the engine's endCall, which records its index.
    EXPECT_EQ(0, pri_end_call(2, &record, 255));
    ASSERT_EQ(1u, m_engines.m_vecEndCalls.size());
    EXPECT_EQ(iRecord, m_engines.m_vecEndCalls[0].first);
}

TEST_F(KitEntriesTest, EstablishRequestsGoToTheDChannelThatCarriesTheSignalling)
{
    Signaling_Interface[6] = 4;
    // Interface 6 signals on interface 4, so both requests go to pchan 0x0400; interface 32 is
    // refused and nothing is sent for it.
    EXPECT_EQ(0, do_est_rq(6, 0));
    EXPECT_EQ(0, do_est_rq(4, 0));
    EXPECT_EQ(-1, do_est_rq(32, 0));
    ASSERT_EQ(2u, portDoubles().m_l3l2.size());
    EXPECT_EQ(DL_EST_RQ, portDoubles().m_l3l2[0].prim);
    EXPECT_EQ(0x0400, portDoubles().m_l3l2[0].pchan);
    EXPECT_EQ(0x0400, portDoubles().m_l3l2[1].pchan);
}

} // namespace
