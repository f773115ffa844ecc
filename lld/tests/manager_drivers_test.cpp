// The driver manager, its registry and loaders, the kit's driver entries
// and the span NI and D-channel drivers over the board simulator.
#include "LldTestSupport.h"

#include "LldHdlcKorvani.h"
#include "LldNiKorvani.h"

#include <LogCapture.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

using namespace Telvaro;

namespace {

// Logger names that the capture checks below match against, one for each kind of driver.
const char* const NI_LOGGER = "voxmantle.pstn.zuredidu.LldNiKorvani";
const char* const HDLC_LOGGER = "voxmantle.pstn.zuredidu.LldHdlcKorvani";

// What the kit's layer-2 entry of the D-channels received.
std::mutex s_l2Mutex;
// Every message handed to captureToL2, in arrival order; board threads post into it while the test
// reads it, so each access holds s_l2Mutex.
std::vector<lld_l2_msg> s_vecToL2;
// Byte copies of the PH_DA_IN payloads, kept because captureToL2 frees the stack buffer before
// returning.
std::vector<std::vector<unsigned char>> s_vecFrames;

// Layer-2 entry that the tests put into ::Lld[n].to_l2_msg: records a copy of each message and,
// for a received frame, frees its buffer by refnum so that the buffer count checked in TearDown
// balances; it always returns 0.
int captureToL2(lld_l2_msg* in_pMsg) {
    std::lock_guard<std::mutex> lock(s_l2Mutex);
    s_vecToL2.push_back(*in_pMsg);
    // The bytes must be copied before freeBuf, because data points into the buffer being released.
    if (in_pMsg->prim == PH_DA_IN && in_pMsg->data != nullptr) {
        s_vecFrames.emplace_back(in_pMsg->data, in_pMsg->data + in_pMsg->len);
        (void)TsLink3Proxy::getInstance()->freeBuf(in_pMsg->refnum);  // the stack's part
    }
    return 0;
}

// Locked count, so waitFor predicates can poll it while board threads keep posting.
std::size_t toL2Count() {
    std::lock_guard<std::mutex> lock(s_l2Mutex);
    return s_vecToL2.size();
}

std::mutex s_logMutex;
// One pair per logged D-channel frame: true for incoming, then the frame bytes. SetUp does not
// clear it; the test that installs the logger clears it.
std::vector<std::pair<bool, std::vector<unsigned char>>> s_vecLogged;

// Installed with setDChannelLogger; the channel number is ignored, and each call copies in_iLen
// bytes.
void dchannelLogger(unsigned short in_usChannel, bool in_bIncoming, const unsigned char* in_p, int in_iLen) {
    std::lock_guard<std::mutex> lock(s_logMutex);
    (void)in_usChannel;
    s_vecLogged.emplace_back(in_bIncoming, std::vector<unsigned char>(in_p, in_p + in_iLen));
}

// Each test starts from a reset state and must hand back every stack buffer it took: SetUp records
// the count in use and TearDown expects the same count after resetting again.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset before the baseline is taken, so leftovers from an earlier test do not count
        // against this one.
        LldTest::resetAll();
        {
            std::lock_guard<std::mutex> lock(s_l2Mutex);
            s_vecToL2.clear();
            s_vecFrames.clear();
        }
        m_szBuffersBefore = LldTest::buffersInUse();
    }
    void TearDown() override {
        LldTest::resetAll();
        EXPECT_EQ(m_szBuffersBefore, LldTest::buffersInUse());
    }

    // Spans 1 and 5 of the board are stack interfaces 0 and 1.
    void twoSpans() {
        KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
        ASSERT_TRUE(board.configureInterface(1, 0));
        ASSERT_TRUE(board.configureInterface(5, 0));
        // Maps board span to stack interface; channel types then carry the interface in the high
        // byte, so 0x0000 is interface 0 and 0x0100 is interface 1.
        manager().setVgwZurediduIds({{1, 0}, {5, 1}});
        // Both interfaces are PRI here; a test that wants CAS changes Interface_type after calling
        // twoSpans and before initLldManager.
        Interface_type[0] = INTERFACE_TYPE_ISDN_PRI;
        Interface_type[1] = INTERFACE_TYPE_ISDN_PRI;
        // With two interfaces in use, initialisation creates a driver pair for each, as
        // DaemonRoadGivesEveryInterfaceBothDrivers checks.
        NumIfcUsed = 2;
    }

    LldManager& manager() { return *LldManager::getInstance(); }
    std::size_t m_szBuffersBefore = 0;
};

} // namespace

TEST_F(ManagerTest, RegistryRefusesDuplicatesAndUnknownClasses) {
    Telvaro::Test::LogCapture capture;
    typedef LldFactoryNiT<LldNiKorvani> NiFactory;
    // The first registration of type 0x51F0 succeeds; the same type again is refused with a
    // warning, whatever the factory.
    EXPECT_TRUE(manager().registerLldType(0x51F0, Lld::NI_CLASS, LldManager::FactoryPtr(new NiFactory)));
    EXPECT_FALSE(manager().registerLldType(0x51F0, Lld::NI_CLASS, LldManager::FactoryPtr(new NiFactory)));
    EXPECT_TRUE(capture.contains("voxmantle.pstn.zuredidu.LldManager", "LldType already registered. Registration aborted.",
                                 WARN_LOG_LEVEL));
    // Class value 4 is refused; a null factory is refused too, though no message is checked for
    // it.
    EXPECT_FALSE(manager().registerLldType(0x9999, static_cast<Lld::Class>(4), LldManager::FactoryPtr(new NiFactory)));
    EXPECT_TRUE(capture.contains("", "Specified LLD class is not supported."));
    EXPECT_FALSE(manager().registerLldType(0x9998, Lld::NI_CLASS, LldManager::FactoryPtr()));
    // cls is preset to HDLC, so reading NI afterwards proves that getClassOfType wrote it.
    Lld::Class cls = Lld::HDLC_CLASS;
    EXPECT_TRUE(manager().getClassOfType(0x51F0, cls));
    EXPECT_EQ(Lld::NI_CLASS, cls);
    // 0x9999 was refused at registration, so it has no class and no loader.
    EXPECT_FALSE(manager().getClassOfType(0x9999, cls));
    EXPECT_TRUE(manager().getLldLoaderFromType(0x9999).isNull());
    // A type's loader is the class loader itself, the same object that getLldLoaderNi returns.
    EXPECT_EQ(manager().getLldLoaderNi().get(), manager().getLldLoaderFromType(0x51F0).get());
    // One access entry for the type, with the loader entries.
    EXPECT_EQ(0x51F0, Lld_access_array[0].type_id);
    EXPECT_EQ(&LldLoad, Lld_access_array[0].load);
    EXPECT_EQ(0, Lld_access_array[1].type_id);
}

TEST_F(ManagerTest, IdLookupsOfUnknownIdsGiveTheirMarks) {
    manager().setKorvaniZurediduIds({{"b1(x)di1(y)", 4}});
    EXPECT_EQ(4, manager().getZurediduId("b1(x)di1(y)"));
    EXPECT_EQ("b1(x)di1(y)", manager().getKorvaniId(4));
    // Unknown ids give fixed marks: 63, an empty string, 0xFFFFFFFF, 0xFF, and 0xFFFFFFFF again
    // for the VGW lookup.
    EXPECT_EQ(63, manager().getZurediduId("nope"));
    EXPECT_EQ("", manager().getKorvaniId(5));
    EXPECT_EQ(0xFFFFFFFFu, manager().getCallControlConfigId("nope"));
    EXPECT_TRUE(manager().addCallControlId("phys", 7));
    // A second add under the same name is refused and the first value, 7, is kept.
    EXPECT_FALSE(manager().addCallControlId("phys", 8));
    EXPECT_EQ(7u, manager().getCallControlConfigId("phys"));
    EXPECT_EQ(0xFF, manager().getVgwZurediduId(9));
    EXPECT_EQ(0xFFFFFFFFu, manager().getVgwKorvaniId(9));
    EXPECT_TRUE(manager().getMediaEngine().isNull());
}

TEST_F(ManagerTest, DaemonRoadGivesEveryInterfaceBothDrivers) {
    twoSpans();
    // The daemon start path; 1 is its success value.
    EXPECT_EQ(1, initLldManager());
    // One HDLC driver and one NI driver for each of the two interfaces.
    EXPECT_EQ(2u, manager().getLldLoaderHdlc()->size());
    EXPECT_EQ(2u, manager().getLldLoaderNi()->size());
    // NI entries at once, HDLC entries only when the kit loads the channel.
    EXPECT_EQ(0x51F0, Lld_NI[0].type_id);
    EXPECT_EQ(0x51F0, Lld_NI[1].type_id);
    EXPECT_EQ(&LldFromMeCmd, Lld_NI[1].from_me_cmd);
    // ::Lld is filled only by LldLoad, so interface 0's entry is still zero.
    EXPECT_EQ(0, ::Lld[0].type_id);
    // Low byte 0xFF selects the NI type and any other channel gives the HDLC type. Before LldLoad
    // the HDLC type comes from the loader; after LldLoad it comes from ::Lld.
    EXPECT_EQ(0x51F0, determine_lld(0x01FF, 0));
    EXPECT_EQ(0x30F8, determine_lld(0x0100, 0));  // from the loader's driver
    LldLoad(0x0100);
    EXPECT_EQ(0x30F8, ::Lld[1].type_id);
    EXPECT_EQ(0x30F8, determine_lld(0x0100, 0));  // now from the table
    // The proxy's lookup by channel type reaches the same driver object as the loader's index 1.
    EXPECT_EQ(manager().getLldLoaderHdlc()->getLld(1).get(), TsLink3Proxy::getInstance()->getLldHdlcFromChanType(0x0100));
    // Interface 7 has no driver, and 0x2500 names interface 37, beyond the tables; both give 0.
    EXPECT_EQ(0, determine_lld(0x0700, 0));        // no driver for interface 7
    EXPECT_EQ(0, determine_lld(0x2500, 0));        // no interface 37

    // Again: everything is refused, nothing is emptied.
    {
        Telvaro::Test::LogCapture capture;
        // A second configureForVgw still returns true: each already-mapped channel and interface
        // logs an assertion, and the existing drivers stay in place.
        EXPECT_TRUE(manager().configureForVgw());
        EXPECT_TRUE(capture.contains("", "Assertion failed (m_MapInterfaceLld.end() == iteChan)"));
        EXPECT_TRUE(capture.contains("", "Assertion failed (m_MapInterfaceLld.end() == iteIf)"));
    }
    EXPECT_EQ(2u, manager().getLldLoaderHdlc()->size());
}

TEST_F(ManagerTest, NoGatewayInterfacesRegistersTypesAndCreatesNothing) {
    // With no gateway interfaces both types are still registered, and startLlds on the empty
    // loader succeeds.
    EXPECT_TRUE(manager().configureForVgw());
    EXPECT_TRUE(manager().isRegistered(0x30F8));
    EXPECT_TRUE(manager().isRegistered(0x51F0));
    EXPECT_EQ(0u, manager().getLldLoaderHdlc()->size());
    EXPECT_EQ(0u, manager().getLldLoaderNi()->size());
    EXPECT_TRUE(manager().getLldLoaderHdlc()->startLlds());
}

TEST_F(ManagerTest, EntriesWithoutDriverOrRecordChangeNothing) {
    Telvaro::Test::LogCapture capture;
    EXPECT_TRUE(manager().configureForVgw());
    // Interface 3 has no driver, so LldLoad leaves ::Lld[3] zero.
    LldLoad(0x0300);  // no driver for interface 3
    EXPECT_EQ(0, ::Lld[3].type_id);
    LldFromMeCmd(nullptr);
    me_lld_cmds cmd{};
    cmd.chantype = 0x0300;
    cmd.prim = NI_RESET_STATUS;
    // status is preset to 0xFF so that an unchanged value shows the command reached no driver.
    cmd.status = 0xFF;
    LldFromMeCmd(&cmd);
    EXPECT_EQ(0xFF, cmd.status);
    l2_lld_cmds l2{};
    l2.chantype = 0x0300;
    l2.prim = PH_DA_RQ;
    l2.status = 0xFF;
    LldHdlcFromL2Cmd(&l2);
    EXPECT_EQ(0xFF, l2.status);
    // Interface 38 lies past the tables and is also left untouched, with no crash.
    l2.chantype = 0x2600;  // an interface past the tables
    LldHdlcFromL2Cmd(&l2);
    EXPECT_EQ(0xFF, l2.status);
    LldHdlcFromL2Cmd(nullptr);
    LldHdlcFromMeCmd(nullptr);
    // Each refusal logs its own assertion: null pointers for the two HDLC entries and for
    // LldFromMeCmd, and a missing driver for both kinds.
    EXPECT_TRUE(capture.contains("", "Assertion failed (!pLldHdlc.isNull())"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_pMeLld)"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (in_pL2Lld)"));
    EXPECT_TRUE(capture.contains("", "Assertion failed (!pLldNi.isNull())"));
    // LldInit still returns 1 after these refusals.
    EXPECT_EQ(1, LldInit(5));
}

TEST_F(ManagerTest, NiDriverAnswersTheManagementEntity) {
    twoSpans();
    ASSERT_EQ(1, initLldManager());
    LldLoaderNi::LldPtr pNi = manager().getLldLoaderNi()->getLld(0);
    ASSERT_FALSE(pNi.isNull());
    Telvaro::Test::LogCapture capture;
    // One management command: its primitive, the status the driver must write and the log line it
    // must produce.
    struct Case {
        unsigned char prim;
        unsigned char status;
        const char* log;
    };
    // Known commands answer 0 and log, some as unused; 0xBD is unknown, answers 1 and is logged in
    // decimal as 189.
    const Case cases[] = {
        {REQRAND, 0, "ME->LLD REQRAND"},
        {PH_AR, 0, "ME->LLD PH_AR"},
        {U_AI_TIMEOUT, 0, "ME->LLD U_AI_TIMEOUT waiting for AI"},
        {GET_I430_ST, 0, "ME->LLD GET_I430_ST - Unused command"},
        {NI_RESET_STATUS, 0, "ME->LLD NI_RESET_STATUS"},
        {NI_LINE_READY, 0, "ME->LLD NI_LINE_READY - Unused command"},
        {0xBD, 1, "ME->LLD Unknown 189 - Bad command"},
    };
    for (const Case& c : cases) {
        me_lld_cmds cmd{};
        cmd.chantype = 0x00FF;
        cmd.prim = c.prim;
        // The 0xFF preset proves that every case writes a status.
        cmd.status = 0xFF;
        LldFromMeCmd(&cmd);
        EXPECT_EQ(c.status, cmd.status) << int(c.prim);
        EXPECT_TRUE(capture.contains(NI_LOGGER, c.log)) << c.log;
        // REQRAND answers with bytes 0 and 1 in raw; NI_RESET_STATUS answers with 1 in raw[0].
        if (c.prim == REQRAND) {
            EXPECT_EQ(0, cmd.u.raw[0]);
            EXPECT_EQ(1, cmd.u.raw[1]);
        }
        if (c.prim == NI_RESET_STATUS) {
            EXPECT_EQ(1, cmd.u.raw[0]);
        }
    }
    // CAS bits: a write changes nothing the read gives back.
    cas_abcd_bits bits;
    // Filled with 0x5A so that all-zero bits after the read prove the read overwrote them and the
    // write did not store them.
    std::memset(&bits, 0x5A, sizeof(bits));
    me_lld_cmds write{};
    write.prim = MPH_CAS_WRITE_RQ;
    write.u.cas_bits = &bits;
    LldFromMeCmd(&write);
    me_lld_cmds read{};
    read.prim = MPH_CAS_READ_RQ;
    read.u.cas_bits = &bits;
    LldFromMeCmd(&read);
    EXPECT_EQ(0u, bits.a | bits.b | bits.c | bits.d);
}

TEST_F(ManagerTest, NiDriverReportsLayerOneFromTheSpan) {
    twoSpans();
    ASSERT_EQ(1, initLldManager());
    KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
    auto pTask = board.getManageableTask();
    // The board task must run for span reports to reach the drivers on board threads.
    ASSERT_TRUE(pTask->start());
    TSHandle<KorvaniSpan> hSpan5;
    ASSERT_TRUE(board.getSpan(hSpan5, 5u));
    // Span 5 goes into alarm before any NI_RESET; the wait confirms that the span counted the
    // alarm.
    hSpan5->raiseAlarm();  // interface 1 starts in alarm
    ASSERT_TRUE(LldTest::waitFor([&] { return hSpan5->getAlarmReports() == 1; }));

    std::vector<l4_ce_l3_msg> vecPosted;
    // Drains new layer-4 messages into vecPosted and returns the whole history of
    // LINE_ACTIVE/LINE_NOT_ACTIVE status causes for one channel type, so the sizes checked later
    // are cumulative totals.
    auto layer1Reports = [&vecPosted](unsigned short in_usChanType) {
        const std::vector<l4_ce_l3_msg> vecNew = LldTest::takeLayer4Messages();
        vecPosted.insert(vecPosted.end(), vecNew.begin(), vecNew.end());
        std::vector<int> vec;
        for (const l4_ce_l3_msg& msg : vecPosted) {
            if (msg.primitive == N_STATUS_INDICATION && msg.lci_chantype == in_usChanType &&
                (msg.cause[0] == LINE_ACTIVE || msg.cause[0] == LINE_NOT_ACTIVE)) {
                vec.push_back(msg.cause[0]);
            }
        }
        return vec;
    };
    // NI_RESET as the kit sends it at its start, with the kit's lock held:
    // the span's first report to the new observer waits for it.
    {
        // While the kit mutex is held the board's first report cannot be delivered, so only what
        // NI_RESET itself posts is visible: one LINE_ACTIVE for the in-service interface 0 and
        // nothing for interface 1.
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        for (unsigned short usIfc : {0, 1}) {
            me_lld_cmds cmd{};
            // Interface 0 gives 0x0000 and interface 1 gives 0x0100.
            cmd.chantype = static_cast<unsigned short>(usIfc << 8);
            cmd.prim = NI_RESET;
            cmd.status = 0xFF;
            cmd.u.ni_reset.interface_type = INTERFACE_TYPE_ISDN_PRI;
            LldFromMeCmd(&cmd);
        }
        EXPECT_EQ(std::vector<int>{LINE_ACTIVE}, layer1Reports(0x0000));  // exactly one at setup
        EXPECT_TRUE(layer1Reports(0x0100).empty());                       // in alarm: nothing yet
    }
    // Takes the kit lock only for each poll, so board threads can post between polls.
    auto reportsOf = [&](unsigned short in_us) {
        ACE_Guard<ACE_Recursive_Thread_Mutex> guard(getStackKitMutex());
        return layer1Reports(in_us);
    };
    // The board's first reports to the drivers.
    ASSERT_TRUE(LldTest::waitFor([&] { return reportsOf(0x0000).size() == 2 && reportsOf(0x0100).size() == 1; }));
    EXPECT_EQ(std::vector<int>{LINE_NOT_ACTIVE}, reportsOf(0x0100));  // MPH_DI without an MPH_AI before

    TSHandle<KorvaniSpan> hSpan1;
    ASSERT_TRUE(board.getSpan(hSpan1, 1u));
    // Running total for interface 0: 2, plus two LINE_ACTIVE from the two in-service reports, plus
    // one LINE_NOT_ACTIVE from the alarm, gives 5. For interface 1, clearing the alarm adds one
    // LINE_ACTIVE to give 2.
    hSpan1->reportAlarms();
    hSpan1->reportAlarms();
    hSpan1->raiseAlarm();
    hSpan5->clearAlarm();
    ASSERT_TRUE(LldTest::waitFor([&] { return reportsOf(0x0000).size() == 5 && reportsOf(0x0100).size() == 2; }));
    // Two reports in service: two MPH_AI; no comparison with the last state.
    EXPECT_EQ((std::vector<int>{LINE_ACTIVE, LINE_ACTIVE, LINE_ACTIVE, LINE_ACTIVE, LINE_NOT_ACTIVE}), reportsOf(0x0000));
    EXPECT_EQ((std::vector<int>{LINE_NOT_ACTIVE, LINE_ACTIVE}), reportsOf(0x0100));
    pTask->stop();
}

TEST_F(ManagerTest, CasInterfaceAlsoTellsItsDChannelDriver) {
    twoSpans();
    // Set before initLldManager so that interface 0's NI driver is created as CAS.
    Interface_type[0] = INTERFACE_TYPE_CAS_E1;
    ASSERT_EQ(1, initLldManager());
    ::Lld[0].to_l2_msg = captureToL2;
    LldLoaderNi::LldPtr pNi = manager().getLldLoaderNi()->getLld(0);
    LldNiKorvani* pDriver = dynamic_cast<LldNiKorvani*>(pNi.get());
    ASSERT_NE(nullptr, pDriver);
    EXPECT_EQ(INTERFACE_TYPE_CAS_E1, pDriver->getInterfaceType());
    // On a CAS interface the NI driver tells layer 2 directly: PH_DI, then PH_AI, in call order.
    pDriver->DeActivateLayer2();
    pDriver->ActivateLayer2();
    ASSERT_EQ(2u, toL2Count());
    EXPECT_EQ(PH_DI, s_vecToL2[0].prim);
    EXPECT_EQ(PH_AI, s_vecToL2[1].prim);
    // Interface 1 is PRI: layer 2 hears nothing from its NI driver...
    ::Lld[1].to_l2_msg = captureToL2;
    // For PRI the same ActivateLayer2 posts nothing, so the count stays at 2.
    LldLoaderNi::LldPtr pNi1 = manager().getLldLoaderNi()->getLld(1);
    dynamic_cast<LldNiKorvani*>(pNi1.get())->ActivateLayer2();
    EXPECT_EQ(2u, toL2Count());
    // ...until an NI_RESET says it is CAS.
    me_lld_cmds cmd{};
    cmd.chantype = 0x0100;
    cmd.prim = NI_RESET;
    cmd.u.ni_reset.interface_type = INTERFACE_TYPE_CAS_E1;
    // NI_RESET switches interface 1 to CAS; its span is in service, so exactly one activation
    // follows.
    LldFromMeCmd(&cmd);  // the span is in service: one activation
    EXPECT_EQ(3u, toL2Count());
}

TEST_F(ManagerTest, DChannelDriverCarriesFramesBothWays) {
    twoSpans();
    ASSERT_EQ(1, initLldManager());
    // The log vector is cleared here because SetUp leaves it alone.
    manager().setDChannelLogger(dchannelLogger);
    {
        std::lock_guard<std::mutex> lock(s_logMutex);
        s_vecLogged.clear();
    }
    KorvaniBoardManager& board = KorvaniBoardManager::getInstance();
    int aiFd[2];
    // SOCK_SEQPACKET keeps frame boundaries, so each send or recv is one D-channel frame; aiFd[1]
    // is the end the test works as the line.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, aiFd));
    ASSERT_TRUE(board.attachDChannel(1, aiFd[0]));
    ::close(aiFd[0]);
    auto pTask = board.getManageableTask();
    ASSERT_TRUE(pTask->start());
    // The order is startLlds, then LldLoad to fill ::Lld[0], then the capture entry, then
    // LldHdlcSetup, which completes setup.
    ASSERT_TRUE(manager().getLldLoaderHdlc()->startLlds());
    LldLoad(0x0000);
    ::Lld[0].to_l2_msg = captureToL2;
    LldHdlcSetup(0x0000);
    LldLoaderHdlc::LldPtr pHdlc = manager().getLldLoaderHdlc()->getLld(0);
    LldHdlcKorvani* pDriver = dynamic_cast<LldHdlcKorvani*>(pHdlc.get());
    ASSERT_TRUE(pDriver->isSetupDone());
    EXPECT_TRUE(pDriver->isSpanInService());

    // Received: into a stack buffer, to layer 2, to the logger.
    const unsigned char aucIn[] = {0x02, 0x01, 0x7F};
    // A 3-byte frame from the line must reach layer 2 as PH_DA_IN on channel 0x0000 with len 3 and
    // the same bytes.
    ASSERT_EQ(3, ::send(aiFd[1], aucIn, 3, 0));
    ASSERT_TRUE(LldTest::waitFor([] { return toL2Count() == 1; }));
    {
        std::lock_guard<std::mutex> lock(s_l2Mutex);
        EXPECT_EQ(PH_DA_IN, s_vecToL2[0].prim);
        EXPECT_EQ(0x0000, s_vecToL2[0].chantype);
        EXPECT_EQ(3, s_vecToL2[0].len);
        EXPECT_EQ(std::vector<unsigned char>(aucIn, aucIn + 3), s_vecFrames[0]);
    }

    // Sent: layer 2's frame to the board, buffer freed when asked.
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    // A 4-byte stack buffer and its refnum, which is used later to check whether it was freed.
    ASSERT_TRUE(TsLink3Proxy::getInstance()->getBuf(0, 0, 4, &pBuf, &usRef));
    const unsigned char aucOut[] = {0x00, 0x01, 0x01, 0x01};
    std::memcpy(pBuf, aucOut, 4);
    l2_lld_cmds cmd{};
    cmd.chantype = 0x0000;
    cmd.prim = PH_DA_RQ;
    cmd.status = 0xFF;
    cmd.ph_prim.ph_da_in.data = pBuf;
    cmd.ph_prim.ph_da_in.len = 4;
    cmd.ph_prim.ph_da_in.refnum = usRef;
    // Asks the driver to free the buffer after writing; the free is confirmed by checkBuffer
    // failing afterwards.
    cmd.free_after_send = 1;
    LldHdlcFromL2Cmd(&cmd);
    // A successful send leaves status unchanged at 0xFF.
    EXPECT_EQ(0xFF, cmd.status);
    unsigned char aucRead[16];
    ASSERT_EQ(4, ::recv(aiFd[1], aucRead, sizeof(aucRead), 0));
    EXPECT_EQ(0, std::memcmp(aucOut, aucRead, 4));
    EXPECT_FALSE(TsLink3Proxy::getInstance()->getBufferManager().checkBuffer(usRef));  // freed
    {
        std::lock_guard<std::mutex> lock(s_logMutex);
        // The logger saw the incoming frame first, then the 4 outgoing bytes.
        ASSERT_EQ(2u, s_vecLogged.size());
        EXPECT_TRUE(s_vecLogged[0].first);
        EXPECT_FALSE(s_vecLogged[1].first);
        EXPECT_EQ(std::vector<unsigned char>(aucOut, aucOut + 4), s_vecLogged[1].second);
    }

    // In alarm before the alarm report has reached the driver (the board's
    // threads are stopped, the report waits): the span's own state keeps
    // the frame back.  The span driver may already have taken layer 1 down
    // on that alarm, and layer 2 go on sending meanwhile.
    // A frame that must go nowhere: nothing written, nothing logged, the
    // buffer still freed.
    auto sendHeldBack = [&] {
        ASSERT_TRUE(TsLink3Proxy::getInstance()->getBuf(0, 0, 4, &pBuf, &usRef));
        std::memcpy(pBuf, aucOut, 4);
        cmd.ph_prim.ph_da_in.data = pBuf;
        cmd.ph_prim.ph_da_in.refnum = usRef;
        LldHdlcFromL2Cmd(&cmd);
        EXPECT_EQ(-1, ::recv(aiFd[1], aucRead, sizeof(aucRead), MSG_DONTWAIT));
        EXPECT_FALSE(TsLink3Proxy::getInstance()->getBufferManager().checkBuffer(usRef));
        std::lock_guard<std::mutex> lock(s_logMutex);
        EXPECT_EQ(2u, s_vecLogged.size());
    };
    TSHandle<KorvaniSpan> hSpan;
    ASSERT_TRUE(board.getSpan(hSpan, 1u));
    // With the board stopped, the alarm report cannot reach the driver, which still sees the span
    // in service; the span's own state must hold the frame back.
    board.stop();
    hSpan->raiseAlarm();
    EXPECT_TRUE(pDriver->isSpanInService());
    sendHeldBack();
    ASSERT_TRUE(board.start());

    // In alarm once the report has reached the driver.
    hSpan->raiseAlarm();
    ASSERT_TRUE(LldTest::waitFor([&] { return !pDriver->isSpanInService(); }));
    sendHeldBack();
    // Stopping the drivers undoes setup.
    ASSERT_TRUE(manager().getLldLoaderHdlc()->stopLlds());
    EXPECT_FALSE(pDriver->isSetupDone());
    pTask->stop();
    ::close(aiFd[1]);
    // Cleared so that later tests do not write into s_vecLogged.
    manager().setDChannelLogger(nullptr);
}

TEST_F(ManagerTest, DChannelDriverRefusesBadInput) {
    twoSpans();
    ASSERT_EQ(1, initLldManager());
    LldLoad(0x0000);
    ::Lld[0].to_l2_msg = captureToL2;
    LldLoaderHdlc::LldPtr pHdlc = manager().getLldLoaderHdlc()->getLld(0);
    Telvaro::Test::LogCapture capture;

    // Frames: empty is dropped; 300 octets go into a very large buffer.
    std::vector<unsigned char> vecBig(300, 0x11);
    LldHdlcKorvani* pDriver = dynamic_cast<LldHdlcKorvani*>(pHdlc.get());
    // Zero length, null data and 70000 octets are all refused without posting anything to layer 2.
    EXPECT_FALSE(pDriver->onReceivedData(vecBig.data(), 0));
    EXPECT_FALSE(pDriver->onReceivedData(nullptr, 4));
    EXPECT_FALSE(pDriver->onReceivedData(vecBig.data(), 70000));
    EXPECT_EQ(0u, toL2Count());
    // 300 octets are accepted with a large-buffer warning and reach layer 2 with len 300.
    EXPECT_TRUE(pDriver->onReceivedData(vecBig.data(), 300));
    ASSERT_EQ(1u, toL2Count());
    EXPECT_EQ(300, s_vecToL2[0].len);
    EXPECT_TRUE(capture.contains("", "allocating very large buffer (size=300)"));

    // A frame while the kit has not started the channel: logged, its
    // buffer taken back.
    ::Lld[0].to_l2_msg = nullptr;
    const std::size_t szBefore = LldTest::buffersInUse();
    EXPECT_TRUE(pDriver->onReceivedData(vecBig.data(), 5));
    EXPECT_TRUE(capture.contains(HDLC_LOGGER, "Sending message to Layer2 failed"));
    EXPECT_EQ(szBefore, LldTest::buffersInUse());
    ::Lld[0].to_l2_msg = captureToL2;

    // One management command sent to the HDLC driver, with the layer-2 primitive it should produce
    // (or -1 for none) and the status it should write.
    struct Case {
        unsigned char prim;
        unsigned char line;
        unsigned short chantype;
        int toL2;  // -1 nothing, else the primitive
        unsigned char status;
    };
    // Deactivated gives PH_DI, activated or line value 3 gives PH_AI, and line value 10 on channel
    // 0x0005 gives nothing. ASSIGN_CH and DISABLE_CH post nothing; unknown 0x77 answers 1.
    const Case cases[] = {
        {LINE_STAT, LINE_STAT_DEACTIVATED, 0x0000, PH_DI, 0}, {LINE_STAT, LINE_STAT_ACTIVATED, 0x0000, PH_AI, 0},
        {LINE_STAT, 3, 0x0000, PH_AI, 0},                     {LINE_STAT, 10, 0x0005, -1, 0},
        {ASSIGN_CH, 0, 0x0000, -1, 0},                        {DISABLE_CH, 0, 0x0000, -1, 0},
        {0x77, 0, 0x0000, -1, 1},
    };
    for (const Case& c : cases) {
        const std::size_t szBeforeCase = toL2Count();
        me_lld_cmds cmd{};
        cmd.chantype = c.chantype;
        cmd.prim = c.prim;
        cmd.status = 0xFF;
        cmd.u.raw[0] = c.line;
        // Called directly on the driver, bypassing the lookup by channel type.
        pDriver->fromMeCmd(cmd);
        EXPECT_EQ(c.status, cmd.status) << int(c.prim);
        if (c.toL2 < 0) {
            EXPECT_EQ(szBeforeCase, toL2Count()) << int(c.prim);
        } else {
            ASSERT_EQ(szBeforeCase + 1, toL2Count());
            EXPECT_EQ(c.toL2, s_vecToL2.back().prim);
        }
    }
    l2_lld_cmds l2{};
    l2.prim = PH_RE_XMIT_RQ;
    l2.status = 0xFF;
    pDriver->fromL2Cmd(l2);
    // A retransmit request with nothing queued leaves status at 0xFF and only logs; the unknown
    // primitive 0x40 answers 1.
    EXPECT_EQ(0xFF, l2.status);
    EXPECT_TRUE(capture.contains(HDLC_LOGGER, "Do nothing for re_xmit -- nothing queued"));
    l2.prim = 0x40;
    pDriver->fromL2Cmd(l2);
    EXPECT_EQ(1, l2.status);
    EXPECT_EQ(0, pDriver->getServiceType());
    // A data request before start: no D-channel, nothing written.
    unsigned char* pBuf = nullptr;
    unsigned short usRef = 0;
    ASSERT_TRUE(TsLink3Proxy::getInstance()->getBuf(0, 0, 3, &pBuf, &usRef));
    // Reset, so free_after_send is 0 and the driver must not free the buffer.
    l2 = l2_lld_cmds{};
    l2.prim = PH_DA_RQ;
    l2.ph_prim.ph_da_in.data = pBuf;
    l2.ph_prim.ph_da_in.len = 3;
    l2.ph_prim.ph_da_in.refnum = usRef;
    pDriver->fromL2Cmd(l2);  // byte 21 clear: the buffer stays the stack's
    // freeBuf succeeding proves the buffer was still allocated after the request.
    EXPECT_TRUE(TsLink3Proxy::getInstance()->freeBuf(usRef));
    // stop() of a driver never set up: true, no teardown.
    EXPECT_TRUE(pDriver->stop());
    EXPECT_FALSE(capture.contains(HDLC_LOGGER, "Teardown"));
}

TEST_F(ManagerTest, StartStopsAtTheFirstDriverThatFails) {
    twoSpans();
    // Interface 1 now maps to span 9, which the board lacks.
    manager().setVgwZurediduIds({{1, 0}, {9, 1}});  // span 9 does not exist
    ASSERT_EQ(1, initLldManager());
    Telvaro::Test::LogCapture capture;
    // startLlds returns false with a log naming the missing span, and stopLlds afterwards still
    // succeeds.
    EXPECT_FALSE(manager().getLldLoaderHdlc()->startLlds());
    EXPECT_TRUE(capture.contains(HDLC_LOGGER, "Can't retrieve span 9."));
    EXPECT_TRUE(manager().getLldLoaderHdlc()->stopLlds());
}
