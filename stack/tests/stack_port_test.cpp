// The stack port without a peer: link state, facade lifecycle, the event
// wait and the full event queue, requests refused before the kit, the
// channel filter, the restart procedure's validation, the PRI interface and
// NFAS tables, and the trace and channel log hooks.
#include "StackPort.h"
#include "StackTestSupport.h"

#include <LogCapture.h>

#include <telvaro/ManageableTaskManageableImpl.h>
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Telvaro;
// Short alias for the stack facade used throughout the tests.
typedef ZurediduStack ZS;

namespace {

// Loggers of the facade's main module and of the kit. The tests filter captured lines by them.
const char* const MAIN_LOGGER = "voxmantle.pstn.zuredidu.main";
const char* const KIT_LOGGER = "voxmantle.pstn.zuredidu.TsLink";

class StackPortTest : public ::testing::Test {
protected:
    // Resets the shared stack state before and after each test, so one test's configuration and
    // link state do not reach the next.
    void SetUp() override { StackTest::resetAll(); }
    void TearDown() override { StackTest::resetAll(); }

    // A facade with span 1 configured and the link initialised (not started).
    std::unique_ptr<ZS> initialisedStack(int in_iVariant = 5) {
        // Configures span 1 with the given switch variant and initialises the link, which leaves
        // the link state at STARTING. The tests then address this span as stack interface 0.
        std::unique_ptr<ZS> pStack(new ZS());
        ZS::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = 1;
        config.m_iSwitchVariant = in_iVariant;
        EXPECT_TRUE(pStack->configure(config));
        EXPECT_TRUE(pStack->initLink(nullptr));
        return pStack;
    }

    // Messages layer 3 handed to layer 2 (the L3L2 ring), their buffers freed.
    std::vector<std::vector<unsigned char>> sentToLayer2() {
        // Drains the layer 3 to layer 2 ring until the receive call reports nothing more. Each
        // message is kept without its ZKIT_L2_HEADROOM prefix, and every buffer is freed,
        // including those too short to keep, so no buffers are left behind.
        std::vector<std::vector<unsigned char>> vec;
        l2_l3_msg msg;
        unsigned short usLength = 0;
        while (tsl3_rcv_msg(Zuredidu::QUEUE_L3L2, &msg, &usLength) == 0) {
            if (msg.data != nullptr && msg.data_len > ZKIT_L2_HEADROOM) {
                vec.emplace_back(msg.data + ZKIT_L2_HEADROOM, msg.data + msg.data_len);
            }
            if (msg.data != nullptr) (void)freebuf(msg.refnum, 0);
        }
        return vec;
    }
};

} // namespace

TEST_F(StackPortTest, LinkStateTransitions) {
    Telvaro::Test::LogCapture capture;
    struct Step {
        TsLinkState to;
        bool allowed;
        const char* assertion;
    };
    // Transitions tried in order from STOPPED. STOPPED may go to STARTING, STARTING to STARTED or
    // STOPPED, and STARTED only to STOPPED. Each refused step logs the condition it failed.
    const Step steps[] = {
        {STARTED_TSLINK_STATE, false, "in_eNewState == STARTING_TSLINK_STATE"},
        {STARTING_TSLINK_STATE, true, nullptr},
        {STARTING_TSLINK_STATE, false, "in_eNewState == STOPPED_TSLINK_STATE || in_eNewState == STARTED_TSLINK_STATE"},
        {STARTED_TSLINK_STATE, true, nullptr},
        {STARTING_TSLINK_STATE, false, "in_eNewState == STOPPED_TSLINK_STATE"},
        {STOPPED_TSLINK_STATE, true, nullptr},
        {STARTING_TSLINK_STATE, true, nullptr},
        {STOPPED_TSLINK_STATE, true, nullptr},
    };
    for (const Step& step : steps) {
        // The state before each step is kept, so a refused step can be shown to leave it
        // unchanged.
        const TsLinkState before = getTsLinkState();
        capture.clear();
        EXPECT_EQ(step.allowed, setTsLinkState(step.to)) << getTsLinkStateStr(step.to);
        EXPECT_EQ(step.allowed ? step.to : before, getTsLinkState());
        if (step.assertion != nullptr) {
            EXPECT_TRUE(capture.contains("", step.assertion)) << capture.dump();
        }
    }
    // Value 7 lies outside the enumeration and gets the placeholder name.
    EXPECT_STREQ("???TSLINK_STATE???", getTsLinkStateStr(static_cast<TsLinkState>(7)));
}

// What a line driver posts to the kit from its board's thread: a line
// report (PH_AI), or a received frame (PH_DA_IN) with its buffer.
bool postDriverMessage(unsigned char in_ucPrim) {
    // Sets the channel type to interface 0, channel 24. Only a received frame gets a buffer: 64
    // bytes, with 4 octets claimed. The result is whether the post was accepted, and it is also
    // false when no buffer could be had.
    lld_l2_msg msg;
    std::memset(&msg, 0, sizeof msg);
    msg.chantype = static_cast<unsigned short>(ZS::toChanType(0, 24));
    msg.prim = in_ucPrim;
    if (in_ucPrim == PH_DA_IN) {
        if (getbuf_telvaro(64, &msg.data, &msg.refnum, "stack_port_test", __LINE__) != 0 || msg.data == nullptr) {
            return false;
        }
        msg.len = 4;
    }
    return lld_l2_snd(&msg) == 0;
}

// A line driver that is still stopping when the layer threads have ended
// (its board's thread reports the line, a frame arrives) posts to queues
// nobody drains any more: once the facade has waited for its sub-tasks,
// those messages and their buffers are gone, whatever the driver posted.
TEST_F(StackPortTest, DriverMessagesPostedWhileTheStackStopsLeaveNoBuffer) {
    const std::size_t szBuffers = StackTest::buffersInUse();
    std::unique_ptr<ZS> pStack = initialisedStack();
    ASSERT_TRUE(pStack->start());
    EXPECT_TRUE(pStack->stop());
    // After stop no message thread runs, so whatever is posted next stays queued with its buffer,
    // as the rise in buffers in use shows.
    ASSERT_EQ(0u, os_running_message_threads());
    // What the driver posts between the end of the layer threads and its
    // own end: a line report and a received frame with its buffer.
    for (const unsigned char ucPrim : {PH_AI, PH_DA_IN}) EXPECT_TRUE(postDriverMessage(ucPrim));
    EXPECT_LT(szBuffers, StackTest::buffersInUse());
    // waitUntilDone must release those undrained messages and their buffers. The count returns to
    // its start value and stays there after the facade is destroyed.
    EXPECT_TRUE(pStack->waitUntilDone());
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());
    pStack.reset();
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());
}

// A task of the line-driver manager (a driver's board thread) that runs as
// soon as it is started and, when it ends, posts one last received frame:
// it posts it in the wait that joins it, the latest a driver's thread can.
class FrameAtItsEndTask : public ManageableTaskManageableImpl {
public:
    // start and stop pass through their intermediate states to the final state at once, so the
    // driver manager sees the task running and then stopped.
    FrameAtItsEndTask() { setTaskName("FrameAtItsEnd"); }
    bool start() override {
        setTaskState(STARTING_STATE);
        setTaskState(RUNNING_STATE);
        return true;
    }
    bool stop() override {
        setTaskState(STOPPING_STATE);
        setTaskState(STOPPED_STATE);
        return true;
    }
    bool kill() override { return stop(); }
    // Only the join posts a frame; m_uiPosted counts each post that was accepted.
    bool waitUntilDone() override {
        if (postDriverMessage(PH_DA_IN)) ++m_uiPosted;
        return true;
    }
    std::atomic<unsigned int> m_uiPosted{0};
};

// The same when the start fails after a line driver started: the driver
// manager stops itself and its drivers, and what they post until they have
// ended is freed before the start reports its failure.
TEST_F(StackPortTest, DriverMessagesPostedWhileAFailedStartWindsDownLeaveNoBuffer) {
    const std::size_t szBuffers = StackTest::buffersInUse();
    std::unique_ptr<ZS> pStack(new ZS());
    // Two spans configured give stack interfaces 0 and 1.
    for (int iSpan : {1, 2}) {
        ZS::VgwIsdnInterfaceConfig config;
        config.m_iInterfaceId = iSpan;
        config.m_iSwitchVariant = 5;
        ASSERT_TRUE(pStack->configure(config));
    }
    ASSERT_TRUE(pStack->initLink(nullptr));
    // The drivers of stack interface 0 start, those of interface 1 find no
    // board span behind them.
    LldManager::getInstance()->setVgwZurediduIds({{1u, 0}});
    // The task is handed to the line-driver manager inside a TaskPtr. The test keeps the raw
    // pointer only to read the counter.
    FrameAtItsEndTask* pTask = new FrameAtItsEndTask();
    ASSERT_TRUE(LldManager::getInstance()->addTask(TaskManager::TaskPtr(pTask)));
    {
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(pStack->start());
        EXPECT_TRUE(capture.contains("", "A line driver failed to start")) << capture.dump();
    }
    // The join posted exactly one frame. By the time start returned, no message thread ran and
    // every buffer was back.
    EXPECT_EQ(1u, pTask->m_uiPosted.load());
    EXPECT_EQ(0u, os_running_message_threads());
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());
    pStack.reset();
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());
}

TEST_F(StackPortTest, FacadeLifecycleStartsOnceAndLeavesNothingRunning) {
    {
        // Destroyed without a start, so there is nothing to stop.
        ZS never;  // destroyed without a start: nothing to stop
    }
    {
        ZS empty;
        EXPECT_FALSE(empty.start());  // no interface configured
        EXPECT_EQ(0u, os_running_message_threads());
    }
    const std::size_t szBuffers = StackTest::buffersInUse();
    std::unique_ptr<ZS> pStack = initialisedStack();
    EXPECT_EQ(STARTING_TSLINK_STATE, getTsLinkState());
    ASSERT_TRUE(pStack->start());
    EXPECT_TRUE(isTsLinkStarted());
    // A started stack runs five message threads.
    EXPECT_EQ(5u, os_running_message_threads());
    {
        Telvaro::Test::LogCapture capture;
        // A second start is refused and logged while the first one is still running.
        EXPECT_FALSE(pStack->start());
        EXPECT_TRUE(capture.contains("", "the stack is already started")) << capture.dump();
    }
    EXPECT_TRUE(pStack->stop());
    EXPECT_TRUE(pStack->waitUntilDone());
    EXPECT_EQ(0u, os_running_message_threads());
    EXPECT_FALSE(isTsLinkStarted());
    EXPECT_EQ(Task::STOPPED_STATE, pStack->getTaskState());
    pStack.reset();
    EXPECT_EQ(szBuffers, StackTest::buffersInUse());

    // Initialised but never started: the next facade initialises again.
    pStack = initialisedStack();
    pStack.reset();
    EXPECT_EQ(STOPPED_TSLINK_STATE, getTsLinkState());
    StackTest::resetAll();
    pStack = initialisedStack();
    EXPECT_EQ(STARTING_TSLINK_STATE, getTsLinkState());
    // A started facade destroyed without stop is stopped on the way.
    ASSERT_TRUE(pStack->start());
    // The destructor of a started facade stops it: no message thread remains and the link is not
    // started.
    pStack.reset();
    EXPECT_EQ(0u, os_running_message_threads());
    EXPECT_FALSE(isTsLinkStarted());
}

// Threads of this process.
std::size_t threadCount() {
    // Counts the entries of the Linux /proc/self/task directory, one per thread, skipping the dot
    // entries. Returns 0 when the directory cannot be opened.
    std::size_t sz = 0;
    if (DIR* pDir = ::opendir("/proc/self/task")) {
        while (const dirent* p = ::readdir(pDir)) sz += p->d_name[0] != '.';
        ::closedir(pDir);
    }
    return sz;
}

TEST_F(StackPortTest, AStartWhoseLineDriverFailsIsReportedAndLeavesNothingRunning) {
    std::unique_ptr<ZS> pStack = initialisedStack();
    // The driver of stack interface 0 finds no board span behind it.
    LldManager::getInstance()->setVgwZurediduIds({});
    // With no board span ids known, the driver for interface 0 fails and so the start fails.
    // Threads are counted first, so any thread left by the attempt shows up as a difference.
    const std::size_t szThreads = threadCount();
    {
        Telvaro::Test::LogCapture capture;
        EXPECT_FALSE(pStack->start());
        EXPECT_TRUE(capture.contains("", "A line driver failed to start")) << capture.dump();
    }
    EXPECT_EQ(0u, os_running_message_threads());
    EXPECT_FALSE(isTsLinkStarted());
    EXPECT_EQ(Task::STOPPED_STATE, pStack->getTaskState());
    EXPECT_EQ(Task::STOPPED_STATE, LldManager::getInstance()->getTaskState());
    // Every thread of the attempt has ended.
    EXPECT_EQ(szThreads, threadCount());
    // The facade can be stopped and destroyed as after any failed start.
    EXPECT_TRUE(pStack->stop());
    // Stop still succeeds after a failed start, and destruction leaves no thread.
    pStack.reset();
    EXPECT_EQ(0u, os_running_message_threads());
    EXPECT_EQ(szThreads, threadCount());
}

TEST_F(StackPortTest, ConfigurationRefusesTheThirtyThirdSpanTwiceConfiguredSpansAndInitLinkWithout) {
    Telvaro::Test::LogCapture capture;
    ZS stack;
    // initLink is refused while no interface is configured.
    EXPECT_FALSE(stack.initLink(nullptr));
    EXPECT_TRUE(capture.contains("", "There is no interfaces to initialize the link!"));
    ZS::VgwIsdnInterfaceConfig config;
    // Interface ids 1 to 32 fill all 32 places, and id 33 is refused with a limit message.
    for (int i = 1; i <= 32; ++i) {
        config.m_iInterfaceId = i;
        ASSERT_TRUE(stack.configure(config)) << i;
    }
    EXPECT_EQ(32, NumIfcUsed);
    config.m_iInterfaceId = 33;
    EXPECT_FALSE(stack.configure(config));
    EXPECT_TRUE(capture.contains("", "Limit of 32 reached. More interfaces were found"));
    StackTest::resetAll();
    ZS second;
    config.m_iInterfaceId = 7;
    config.m_iSignalling = 2;
    config.m_iSwitchVariant = 2;
    ASSERT_TRUE(second.configure(config));
    // Signalling 2 with variant 2 gives 5ESS PRI with the network-side flag or'ed into the
    // parameter block. Swv_model keeps the plain model, and Network_side is set.
    EXPECT_EQ(SWV_5ESS_PRI | SWV_NETWORK_SIDE, Cup_parms[0].swv_model);
    EXPECT_EQ(SWV_5ESS_PRI, Swv_model[0]);
    EXPECT_NE(0, Network_side[0]);
    // A repeated id and an unknown variant are both refused, leaving one interface in use.
    EXPECT_FALSE(second.configure(config));
    EXPECT_TRUE(capture.contains("", "Failed to configure Korvani interface 7: Interface already configured"));
    config.m_iInterfaceId = 8;
    config.m_iSwitchVariant = 9;
    EXPECT_FALSE(second.configure(config));
    EXPECT_TRUE(capture.contains("", "Unsupported ISDN switch variant: 9"));
    EXPECT_EQ(1, NumIfcUsed);
    // swv_name maps a model code to a printable name, and an unknown code such as 20 to Invalid.
    EXPECT_STREQ("PRI ETSI NET5 PRI [SWV_NET5]", ZS::swv_name(0x8D));
    EXPECT_STREQ("CAS T1 CAS FXO (Robbed-Bit) [SWV_CAS_T1_FXO]", ZS::swv_name(66));
    EXPECT_STREQ("Invalid", ZS::swv_name(20));
}

TEST_F(StackPortTest, WaitEventTimesOutAfterItsTimeAndEmptiesTheCallersHandle) {
    ZS stack;
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STATUS_INDICATION;
    msg.lci = CONN_ID_INVALID;
    // The queued event is taken by the first wait, so the second wait has nothing and times out.
    ASSERT_TRUE(stack.getEventQ().enqueue(msg));
    ZurediduStackEventHandle hEvent;
    ASSERT_TRUE(stack.waitEvent(hEvent, ACE_Time_Value(0, 50000)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(stack.waitEvent(hEvent, ACE_Time_Value(0, 50000)));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 45);
    // The timed-out wait leaves the caller's handle empty, although it held the event from the
    // first wait.
    EXPECT_TRUE(hEvent.isNull());
}

TEST_F(StackPortTest, AFullEventQueueLosesNoIndicationSilently) {
    std::unique_ptr<ZS> pStack = initialisedStack();
    Telvaro::Test::LogCapture capture;
    // Status indications for the interface itself (channel 255): no filter.
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = N_STATUS_INDICATION;
    msg.lci = CONN_ID_INVALID;
    msg.cause[0] = LINE_READY;
    msg.lci_chantype = 0x00FF;
    // ce_l4el_snd is the kit's path into the facade's queue. 342 indications fill the queue with
    // no loss.
    for (int i = 0; i < 342; ++i) ce_l4el_snd(&msg);
    EXPECT_EQ(342u, pStack->getEventQ().getEventCount());
    EXPECT_EQ(0u, pStack->getEventQ().getLostEventCount());
    // The 343rd is lost. It is counted and logged as a failed enqueue assertion under the main
    // logger, with at least two error lines in all.
    ce_l4el_snd(&msg);
    EXPECT_EQ(1u, pStack->getEventQ().getLostEventCount());
    EXPECT_TRUE(capture.contains(MAIN_LOGGER, "g_pL4EventQ->enqueue(*l4_ce_l3_ptr)")) << capture.dump();
    EXPECT_GE(capture.find("", "", ERROR_LOG_LEVEL).size(), 2u);
}

TEST_F(StackPortTest, RequestsThatFailTheirCheckNeverReachTheKit) {
    std::unique_ptr<ZS> pStack = initialisedStack();
    struct Case {
        const char* what;
        std::function<bool()> send;
    };
    // Makes a one-octet element with the given codeset and identifier.
    auto ie = [](unsigned int in_uiCodeset, unsigned char in_ucId) {
        const unsigned char aucOne[] = {1};
        return ZS::IEPtr(new PSTN::ISDN::PSTNISDNInformationElementBaseImpl(in_uiCodeset, in_ucId, aucOne, 1));
    };
    // Each request fails a check of its own: channel 32, a codeset 6 element with no shift before
    // it, connection 993, interface 0x20 in channel type 0x2001, a status enquiry whose connection
    // id is left at its default, and a B-channel state outside the enumeration.
    const Case cases[] = {
        {"connect on channel 32", [&] { ZS::ConnectRequestParms p; p.m_usChanType = 0x0020; return pStack->connectRequest(p); }},
        {"connect with a codeset 6 element before its shift", [&] {
             ZS::ConnectRequestParms p;
             p.m_usChanType = 0x0001;
             p.m_vecIE = {ie(6, 0x28), ie(0, 0x96)};
             return pStack->connectRequest(p);
         }},
        {"release of connection 993", [&] { ZS::ReleaseRequestParms p; p.m_usConnId = 993; return pStack->releaseRequest(p); }},
        {"answer on interface 32", [&] { ZS::ConnectResponseParms p; p.m_usChanType = 0x2001; p.m_usConnId = 1; return pStack->connectResponse(p); }},
        {"status enquiry of connection 0xFFFF", [&] { ZS::StatusEnquiryRequestParms p; p.m_usChanType = 1; return pStack->statusEnquiryRequest(p); }},
        {"B-channel state 3", [&] {
             ZS::ChangeBChannelStateRequestParms p;
             p.m_usChanType = 1;
             p.m_eNewBChannelState = static_cast<ZS::ChangeBChannelStateRequestParms::BChannelState>(3);
             return pStack->changeBChannelStateRequest(p);
         }},
    };
    for (const Case& c : cases) {
        // pid is set to -7 before each request. If it is still -7 afterwards, the request never
        // filled the kit's request block.
        L4CE_request.pid = -7;
        EXPECT_FALSE(c.send()) << c.what;
        EXPECT_EQ(-7, L4CE_request.pid) << c.what << ": the kit saw it";
    }
}

TEST_F(StackPortTest, ChannelFilterRefusesRequestsOnClosedChannelsAndConfirmsOpening) {
    std::unique_ptr<ZS> pStack = initialisedStack();
    Telvaro::Test::LogCapture capture;
    ZS::ConnectRequestParms connect;
    // Channel 5 of interface 0 has not been opened, so the filter refuses the connect and logs the
    // primitive.
    connect.m_usChanType = ZS::toChanType(0, 5);
    connect.m_strCalledNumber = "1234";
    EXPECT_FALSE(pStack->connectRequest(connect));  // channel 5 is closed
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "Channel 5 of interface 0is not open, message is rejected. Prim=0"))
        << capture.dump();
    // Opening posts a confirmation event that carries the channel.
    EXPECT_TRUE(pStack->openChannel(0, 5));
    ZurediduStackEventHandle hEvent;
    ASSERT_TRUE(pStack->waitEvent(hEvent, ACE_Time_Value(0, 50000)));
    EXPECT_EQ(N_CHAN_OPEN_CF, hEvent->primitive());
    EXPECT_EQ(5, hEvent->channel());
    // Closing quietly sends nothing; opening again confirms.
    EXPECT_TRUE(pStack->closeChannel(0, 5, false));
    // A quiet close posts nothing, so a 10 ms wait finds no event. Opening again confirms again.
    EXPECT_FALSE(pStack->waitEvent(hEvent, ACE_Time_Value(0, 10000)));
    EXPECT_TRUE(pStack->openChannel(0, 5));
    ASSERT_TRUE(pStack->waitEvent(hEvent, ACE_Time_Value(0, 50000)));
    EXPECT_EQ(N_CHAN_OPEN_CF, hEvent->primitive());
    // Channels without an object pass unfiltered.
    EXPECT_EQ(nullptr, ChannelManager::getInstance()->findChannel(0x0120));
    EXPECT_EQ(nullptr, ChannelManager::getInstance()->findChannel(0x00FF));
    EXPECT_EQ(nullptr, ChannelManager::getInstance()->findChannel(0x2001));
}

// A request naming a connection whose call is on another channel is late
// (its call ended and the id went to a new call): refused before the kit,
// whether the connection sits at the record of its own number, as the kit
// numbers them, or at another one.  A request on the call's own channel
// passes on (here to the channel filter, the channel being closed).
TEST_F(StackPortTest, ALateRequestForAConnectionNowOnAnotherChannelIsRefused) {
    std::unique_ptr<ZS> pStack = initialisedStack();
    Interface_type[0] = INTERFACE_TYPE_ISDN_PRI;
    struct Case {
        const char* what;
        unsigned int uiRecord;
        unsigned short usConnId;
        unsigned short usRequestChannel;
        bool bRefused;
    };
    const Case cases[] = {
        {"record of its own number, other channel", 7, 7, 0x0005, true},
        {"another record, other channel", 9, 40, 0x0005, true},
        {"record of its own number, its channel", 7, 7, 0x0003, false},
        {"another record, its channel", 9, 40, 0x0003, false},
    };
    // Each case puts the connection on channel 0x0003 in the given record and sends a release on
    // the request's channel. write_tsi_api returns -1 whether the mismatch check or the
    // closed-channel filter refuses it.
    for (const Case& c : cases) {
        PRIGD->calls[c.uiRecord].conn_id = c.usConnId;
        PRIGD->calls[c.uiRecord].chantype = 0x0003;
        Telvaro::Test::LogCapture capture;
        l4_ce_l3_msg msg;
        std::memset(&msg, 0, sizeof msg);
        msg.primitive = N_REL_RQ;
        msg.lci = c.usConnId;
        msg.lci_chantype = c.usRequestChannel;
        l4_ce_request request;
        std::memset(&request, 0, sizeof request);
        request.msg = &msg;
        EXPECT_EQ(-1, write_tsi_api(1, &request)) << c.what;
        // Builds the expected refusal line with the primitive in lowercase hex, without leading
        // zeros.
        const std::string strRefused = "Request 0x" + [&] {
            char sz[8];
            std::snprintf(sz, sizeof sz, "%x", N_REL_RQ);
            return std::string(sz);
        }() + " for connection id " + std::to_string(c.usConnId) + " on channel 0x0005 refused: the call is on channel 0x0003";
        // Exactly one of the two refusals occurs: the mismatch for channel 0x0005, the
        // closed-channel filter for 0x0003.
        EXPECT_EQ(c.bRefused, capture.contains(KIT_LOGGER, strRefused)) << c.what << capture.dump();
        EXPECT_EQ(!c.bRefused, capture.contains(KIT_LOGGER, "is not open, message is rejected")) << c.what << capture.dump();
        // Frees the record again, so the next case starts without this connection.
        PRIGD->calls[c.uiRecord].conn_id = CONN_ID_INVALID;
        PRIGD->calls[c.uiRecord].chantype = ZKIT_CHANTYPE_NONE;
    }
}

TEST_F(StackPortTest, RestartValidationByVariant) {
    struct Case {
        const char* what;
        unsigned char model;
        std::vector<unsigned char> ci;  // Channel identification contents
        unsigned char ri;
        unsigned char answer;  // message type sent back
        unsigned char cause;   // cause octet of a STATUS
    };
    // Each case gives a switch model, the channel identification contents and the restart
    // indicator octet. It also gives the message type expected back and, for a STATUS, its cause
    // octet.
    const Case cases[] = {
        {"4ESS all interfaces", SWV_4ESS, {}, 0x87, Q931_STATUS, 0xE4},
        {"DMS-100 all interfaces", SWV_DMS_PRI, {}, 0x87, Q931_RESTART_ACK, 0},
        {"NI-2 single interface", SWV_US_NI2_PRI, {}, 0x86, Q931_RESTART_ACK, 0},
        {"5ESS channel 3", SWV_5ESS_PRI, {0xA9, 0x83, 0x83}, 0x80, Q931_RESTART_ACK, 0},
        {"5ESS channel without its element", SWV_5ESS_PRI, {}, 0x80, Q931_STATUS, 0xE0},
        {"5ESS D-channel", SWV_5ESS_PRI, {0xAD, 0x83, 0x83}, 0x80, Q931_STATUS, 0xE4},
        {"NI-2 class 3", SWV_US_NI2_PRI, {}, 0x83, Q931_STATUS, 0xE4},
        {"DMS-100 no extension bit", SWV_DMS_PRI, {}, 0x07, Q931_STATUS, 0xE4},
        {"NET5 channel 31", SWV_NET5, {0xA9, 0x83, 0x9F}, 0x80, Q931_STATUS, 0xE4},
        {"NET5 channel 30", SWV_NET5, {0xA9, 0x83, 0x9E}, 0x80, Q931_RESTART_ACK, 0},
        {"5ESS channel octet missing", SWV_5ESS_PRI, {0xA9, 0x83}, 0x80, Q931_RESTART_ACK, 0},
    };
    for (const Case& c : cases) {
        // Each case starts fresh: one PRI interface of the case's model, set up by priinit.
        StackTest::resetAll();
        NumIfcUsed = 1;
        Interface_type[0] = INTERFACE_TYPE_ISDN_PRI;
        Swv_model[0] = c.model;
        priinit();
        PRIGD->calls[0].crv_len = 2;  // the kit's scratch record, for the global call reference
        pri_parsed_msg parsed;
        std::memset(&parsed, 0, sizeof(parsed));
        parsed.msg_type = Q931_RESTART;
        parsed.crv_len = 2;
        parsed.chan_id_present = c.ci.empty() ? 0 : 1;
        parsed.chan_id_len = static_cast<unsigned char>(c.ci.size());
        if (!c.ci.empty()) std::memcpy(parsed.chan_id, c.ci.data(), c.ci.size());
        parsed.restart_ind_present = 1;
        parsed.restart_ind = c.ri;
        unsigned char* pBuf = nullptr;
        l2_l3_msg l2msg;
        std::memset(&l2msg, 0, sizeof(l2msg));
        // The restart frame lives in a 260-byte buffer, with 12 octets claimed.
        ASSERT_EQ(0, getbuf_telvaro(260, &pBuf, &l2msg.refnum, "test", 0));
        l2msg.prim = DL_DA_IN;
        l2msg.data = pBuf;
        l2msg.data_len = 12;
        // Exactly one answer must reach layer 2. Its octet 4 is compared with the expected message
        // type and, for a STATUS, octet 8 with the cause.
        pri_q931_restart(0, &l2msg, &parsed, &PRIGD->calls[0]);
        const auto sent = sentToLayer2();
        ASSERT_EQ(1u, sent.size()) << c.what;
        const std::vector<unsigned char>& m = sent[0];
        ASSERT_GE(m.size(), 5u);
        EXPECT_EQ(c.answer, m[4]) << c.what;
        if (c.answer == Q931_STATUS) {
            ASSERT_GE(m.size(), 9u);
            EXPECT_EQ(c.cause, m[8]) << c.what;
        }
    }
}

TEST_F(StackPortTest, DataLinkReleaseStartsT309ForActiveCallsAndEndsTheOthers) {
    NumIfcUsed = 1;
    Interface_type[0] = INTERFACE_TYPE_ISDN_PRI;
    Swv_model[0] = SWV_NET5;
    priinit();
    pri_call_record& active = PRIGD->calls[1];
    active.conn_id = 1;
    active.chantype = 0x0003;
    active.NLS_state = NLS_STATE_ACTIVE;
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.prim = DL_REL_IN;
    const unsigned int uiTimers = isdnkit::kitPendingTimers();
    // Releasing the data link while a call is active starts T309 on that call, adding one pending
    // timer, and sets the link of interface 0 to establishing.
    pri_infrequent_dl_proc(0, &msg);
    EXPECT_EQ(1, active.t309);
    EXPECT_EQ(uiTimers + 1, isdnkit::kitPendingTimers());
    EXPECT_EQ(DL_STATE_ESTABLISHING, PRIGD->dl_state[0][0]);
    // T309 expires: the call ends, the link is released.
    handle_T309_timer(0u << 24 | PRI_TIMER_T309, 1);
    EXPECT_EQ(0, active.t309);
    EXPECT_EQ(NLS_STATE_NULL, active.NLS_state);
    EXPECT_EQ(DL_STATE_RELEASED, PRIGD->dl_state[0][0]);
    (void)sentToLayer2();
}

// The records that pri_end_call was asked to end (the kit logs every record
// it holds no call for, as here, where the records were set by hand).
std::vector<std::string> endedRecords(const Telvaro::Test::LogCapture& in_capture) {
    // Each "no call on record" line is followed by a line naming the record, and that line is
    // collected. The last line is never taken as a marker because it has no follower.
    std::vector<std::string> vec;
    const std::vector<Telvaro::Test::CapturedEvent> events = in_capture.events();
    for (std::size_t ui = 0; ui + 1 < events.size(); ++ui) {
        if (events[ui].strMessage == "pri_end_call : no call on record, interface") {
            vec.push_back(events[ui + 1].strMessage);
        }
    }
    return vec;
}

TEST_F(StackPortTest, DataLinkReleaseEndsEveryCallInUseThatIsNotActiveNullStateIncluded) {
    struct Case {
        const char* what;
        unsigned char ucModel;
    } cases[] = {{"NI-2", SWV_US_NI2_PRI}, {"NET5", SWV_NET5}};
    // Runs for NI-2 and NET5 alike, from a reset state each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StackTest::resetAll();
        NumIfcUsed = 1;
        Interface_type[0] = INTERFACE_TYPE_ISDN_PRI;
        Swv_model[0] = c.ucModel;
        priinit();
        // Record 2: in use, still in the Null state (its SETUP not sent yet);
        // record 3: outgoing call proceeding; record 4: active; record 5
        // free.
        const unsigned char aucState[] = {NLS_STATE_NULL, 9, NLS_STATE_ACTIVE};
        // Records 2 to 4 get connections 2 to 4, channel types 1 to 3 and the states in aucState,
        // in order.
        for (unsigned int ui = 0; ui < 3; ++ui) {
            pri_call_record& record = PRIGD->calls[2 + ui];
            record.conn_id = static_cast<unsigned short>(2 + ui);
            record.chantype = static_cast<unsigned short>(1 + ui);
            record.NLS_state = aucState[ui];
        }
        Telvaro::Test::LogCapture capture;
        l2_l3_msg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.prim = DL_REL_IN;
        pri_infrequent_dl_proc(0, &msg);
        // Records 2 and 3 are ended, including the one still in the Null state. Record 4 starts
        // T309 and stays active, and free record 5 is never reported.
        EXPECT_EQ((std::vector<std::string>{"2", "3"}), endedRecords(capture)) << capture.dump();
        EXPECT_EQ(1, PRIGD->calls[4].t309);
        EXPECT_EQ(NLS_STATE_ACTIVE, PRIGD->calls[4].NLS_state);
        (void)sentToLayer2();
    }
}

TEST_F(StackPortTest, PriInterfaceAndNfasTables) {
    NumIfcUsed = 4;
    for (int i = 0; i < 4; ++i) Interface_type[i] = INTERFACE_TYPE_ISDN_PRI;
    Swv_model[0] = SWV_4ESS;
    Swv_model[1] = SWV_NET5;
    Hong_Kong_PRI[1] = 1;
    Swv_model[2] = SWV_US_NI2_PRI;
    Swv_model[3] = SWV_US_NI2_PRI;
    // A value preset in interface 1's table shows which entries priinit leaves as they were.
    PRIGD->bchan_status[1][27] = 9;
    priinit();
    // For 4ESS on interface 0, entries 1 to 23 are set to 0 and entries 0, 24, 25 and 30 to 4.
    // With no group set up yet, the signalling and next-interface tables hold 255.
    for (int k = 1; k <= 23; ++k) EXPECT_EQ(0, PRIGD->bchan_status[0][k]) << k;
    for (int k : {0, 24, 25, 30}) EXPECT_EQ(4, PRIGD->bchan_status[0][k]) << k;
    EXPECT_EQ(255, Signaling_Interface[0]);
    EXPECT_EQ(255, TELVARO_NFAS_Next_Interface[0]);
    EXPECT_EQ(9, PRIGD->bchan_status[1][27]);  // Hong Kong: entries 25..30 untouched
    // priinit leaves the call records free, with the invalid id and no channel type, as record 992
    // shows.
    EXPECT_EQ(CONN_ID_INVALID, PRIGD->calls[992].conn_id);
    EXPECT_EQ(ZKIT_CHANTYPE_NONE, PRIGD->calls[992].chantype);

    // Group of 2 and 3 (ids 0, 1), signalling on 2, restart initiated.
    Pstn::IsdnNfasConfig group;
    group.setInitiateRestartProcedure(true);
    ZS::setIsdnGroupConfig(2, LimitedObjPtr<const Pstn::IsdnCommonConfig>(&group));
    ZS::setIsdnGroupConfig(3, LimitedObjPtr<const Pstn::IsdnCommonConfig>(&group));
    const unsigned char aucMembers[] = {2, 3};
    const unsigned char aucIds[] = {0, 1};
    // Interfaces 2 and 3 form a group signalling on 2, with group ids 0 and 1. Interface 2 keeps 4
    // at entry 24 while interface 3 has entries 1 to 24 at 2. The chain runs 2, then 3, then 255,
    // and both members start at 2.
    pri_init_nfas_group(aucMembers, 2, 2, 255, aucIds);
    for (int k = 1; k <= 23; ++k) EXPECT_EQ(2, PRIGD->bchan_status[2][k]) << k;
    EXPECT_EQ(4, PRIGD->bchan_status[2][24]);
    for (int k = 1; k <= 24; ++k) EXPECT_EQ(2, PRIGD->bchan_status[3][k]) << k;
    EXPECT_EQ(3, TELVARO_NFAS_Next_Interface[2]);
    EXPECT_EQ(255, TELVARO_NFAS_Next_Interface[3]);
    EXPECT_EQ(2, TELVARO_NFAS_Start_Interface[2]);
    EXPECT_EQ(2, TELVARO_NFAS_Start_Interface[3]);
    EXPECT_EQ(2, Signaling_Interface[3]);
    EXPECT_EQ(1, TELVARO_NFAS_Interface_ID[3]);
    ZS::setIsdnGroupConfig(2, LimitedObjPtr<const Pstn::IsdnCommonConfig>());
    ZS::setIsdnGroupConfig(3, LimitedObjPtr<const Pstn::IsdnCommonConfig>());

    Telvaro::Test::LogCapture capture;
    // With interface 0 on the network side, the table holds both a Network and a Terminal value.
    Network_side[0] = 1;
    printInterfaces();
    // printInterfaces writes the whole table as a single log line.
    const auto lines = capture.find(KIT_LOGGER, "Interfaces:");
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].strMessage.find("       IFC|      Side|"));
    EXPECT_NE(std::string::npos, lines[0].strMessage.find("   Network|"));
    EXPECT_NE(std::string::npos, lines[0].strMessage.find("  Terminal|"));
}

// Requests carry the process id, kept once asked: a child forked after
// requests were made carries its own.
TEST(StackRequestPid, KeptPerProcessAndAskedAgainAfterAFork) {
    // Asked twice in the parent, the value is the process id both times.
    ASSERT_EQ(static_cast<int32_t>(getpid()), Zuredidu::requestPid());
    ASSERT_EQ(static_cast<int32_t>(getpid()), Zuredidu::requestPid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child checks its own value and ends at once with _exit, so it runs no further tests or
    // exit handlers. Its exit status carries the result.
    if (child == 0) _exit(Zuredidu::requestPid() == static_cast<int32_t>(getpid()) ? 0 : 1);
    int iStatus = 0;
    ASSERT_EQ(child, waitpid(child, &iStatus, 0));
    EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << iStatus;
    // The parent's value is unchanged after the fork.
    EXPECT_EQ(static_cast<int32_t>(getpid()), Zuredidu::requestPid());
}

TEST_F(StackPortTest, TraceAndChannelLogHooks) {
    Telvaro::Test::LogCapture capture;
    // Only the low 16 bits appear, in lowercase hex without a prefix: 0x1ABCD prints as abcd.
    log_hex(0x1ABCD);
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "abcd"));
    const unsigned char aucDigits[] = {'5', '5', '0', '1'};
    // Octets are logged as characters, the four digits on one line.
    log_hex_string(aucDigits, 4);
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "5501"));
    EXPECT_STREQ("LINE_READY", getStatCauseStr(27));
    // An unknown cause gets a fixed name, and its value is logged in hex: 52 is 0x34.
    EXPECT_STREQ("UNIDENTIFIED CAUSE", getStatCauseStr(52));
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "UNIDENTIFIED CAUSE=0x34"));
    fatal_error("kit trouble");
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "kit trouble", ERROR_LOG_LEVEL));

    // Channel lines: module names, the level table, channels without objects.
    ChannelLogf(0x0103, 9, 7, "%s %d", "odd", 1);
    // Level 9 and module 7 give empty brackets and a level outside the usual ones, logged under
    // the root logger.
    EXPECT_TRUE(capture.hasExact("", "[] odd 1", static_cast<LogLevel>(60000))) << capture.dump();
    // Channel type 0x2000 has no channel object. The line goes to the kit logger at WARN, prefixed
    // with the module's name.
    ChannelLogf(0x2000, ZKIT_LOG_WARN, ZKIT_LOG_MODULE_LAPD, "x=%d", 2);
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "[LapD] x=2", WARN_LOG_LEVEL));
    const std::string strLong(5000, 'a');
    // A 5000-character statement is too long to log and is replaced by an error line.
    ChannelLog(0x0103, ZKIT_LOG_ERROR, 0, strLong.c_str());
    EXPECT_TRUE(capture.hasExact(KIT_LOGGER, "Unable to log, statement is too long", ERROR_LOG_LEVEL));

    // Per-call logs: a new id for a channel with an object, none without.
    EXPECT_STREQ("", callStartWithNewId(0x2000));
    // A channel without an object gets an empty call id. Channel 0x0105 gets a fresh id, which
    // becomes its logger's call id.
    const std::string strId = callStartWithNewId(0x0105);
    EXPECT_FALSE(strId.empty());
    TsLink::Channel* pChannel = ChannelManager::getInstance()->findChannel(0x0105);
    ASSERT_NE(nullptr, pChannel);
    EXPECT_STREQ(strId.c_str(), pChannel->getChannelLogger().getCallId());
    // callEnd ends the call log, and callStart sets the id it is given.
    callEnd(0x0105);
    EXPECT_FALSE(pChannel->getChannelLogger().isInCall());
    callStart(0x0105, "call-42");
    EXPECT_STREQ("call-42", pChannel->getChannelLogger().getCallId());
    // The call's state back to null ends its log.
    PRIGD->calls[3].chantype = 0x0105;
    PRIGD->calls[3].NLS_state = NLS_STATE_NULL;
    pri_state_chg_proc(1, NLS_STATE_ACTIVE, N_DISC_RQ, 0x0105, &PRIGD->calls[3]);
    EXPECT_FALSE(pChannel->getChannelLogger().isInCall());
}

TEST_F(StackPortTest, PortRoutinesOfTheSetupChecks) {
    // A one-octet input yields -1, and the three-octet group yields 0.
    EXPECT_EQ(-1, pri_locate_subfield(reinterpret_cast<const unsigned char*>("\x80"), 1, 2, 0));
    const unsigned char aucOctets[] = {0x80, 0x90, 0xA2};
    EXPECT_EQ(0, pri_locate_subfield(aucOctets, 3, 3, 0));
    unsigned int uiPresent = 0;
    // With layout 0x7 all three octets are accepted and reported present.
    EXPECT_EQ(0, pri_chk_extbit(aucOctets, 3, 0x7, &uiPresent));
    // With layout 0x1 the failure at octet 1 comes back complemented, as ~1.
    EXPECT_EQ(0x7u, uiPresent);
    // More octet groups than the layout describes fail at that octet.
    EXPECT_EQ(~1, pri_chk_extbit(aucOctets, 3, 0x1, &uiPresent));
}

// The PSTN-model road: stack ids by board and interface order, and the
// parameter blocks of ISDN groups and FXO lines.
TEST_F(StackPortTest, PstnModelRoadGivesIdsInBoardOrderAndLoadsParameterBlocks) {
    TSHandle<Pstn::Config> hConfig(new Pstn::Config());
    std::vector<std::string> vecIds;
    for (std::uint32_t uiBoard : {2u, 1u}) {
        Pstn::DigitalBoardConfig* pBoard = new Pstn::DigitalBoardConfig();
        pBoard->setID(uiBoard);
        for (std::uint32_t uiSpan : {1u, 2u}) {
            Pstn::DigitalInterfaceConfig* pSpan = new Pstn::DigitalInterfaceConfig();
            pSpan->setID(uiSpan);
            ASSERT_TRUE(pBoard->addDigitalInterfaceConfig(pSpan));
        }
        ASSERT_TRUE(hConfig->addDigitalBoardConfig(pBoard));
    }
    Pstn::AnalogBoardConfig* pAnalog = new Pstn::AnalogBoardConfig();
    pAnalog->setID(3);
    for (std::uint32_t uiLine = 1; uiLine <= 4; ++uiLine) {
        Pstn::AnalogInterfaceConfig* pLine = new Pstn::AnalogInterfaceConfig();
        pLine->setID(uiLine);
        ASSERT_TRUE(pAnalog->addAnalogInterfaceConfig(pLine));
    }
    ASSERT_TRUE(hConfig->addAnalogBoardConfig(pAnalog));
    Telvaro::Test::LogCapture capture;
    {
        ZS stack;
        // Without call control the configure fails, yet all eight interfaces have already been
        // counted and given ids.
        EXPECT_FALSE(stack.configure(TSHandle<ROConfiguration>(), hConfig));  // no call control
        EXPECT_TRUE(capture.contains("", "Missing call control configuration in the PSTN configuration file."));
        EXPECT_EQ(8, NumIfcUsed);
        // Ids follow board id order, not the order of adding: board 1's spans get 0 and 1, board
        // 2's get 2 and 3, and the analog lines get 4 to 7, all looked up by unique id.
        unsigned char ucExpected = 0;
        for (std::uint32_t uiBoard : {1u, 2u}) {
            for (std::uint32_t uiSpan : {1u, 2u}) {
                const TSHandle<Pstn::DigitalInterfaceConfig> hSpan = hConfig->getDigitalInterfaceConfig(uiBoard, uiSpan);
                ASSERT_FALSE(hSpan.isNull());
                EXPECT_EQ(ucExpected++, stack.getZurediduInterfaceId(hSpan->getUniqueId(false)));
            }
        }
        for (std::uint32_t uiLine = 1; uiLine <= 4; ++uiLine) {
            const TSHandle<Pstn::AnalogInterfaceConfig> hLine = hConfig->getAnalogInterfaceConfig(3, uiLine);
            ASSERT_FALSE(hLine.isNull());
            EXPECT_EQ(ucExpected++, stack.getZurediduInterfaceId(hLine->getUniqueId(false)));
        }
    }
    Pstn::IsdnFasConfig group;
    group.setTermination(Pstn::IsdnCommonConfig::eTERMINAL);
    group.setSwitchVariant(static_cast<Pstn::IsdnCommonConfig::SwitchVariant>(2));
    ZurediduCupParms parms;
    std::memset(&parms, 0, sizeof(parms));
    // A terminal-side group with variant 2 loads as 5ESS PRI into both the block and Swv_model[3],
    // and the group is registered for interface 3. Passing true gives tei0 0, and passing false
    // gives ZKIT_NO_TEI.
    ASSERT_TRUE(ZS::loadParms(3, true, group, parms));
    EXPECT_EQ(SWV_5ESS_PRI, parms.swv_model);
    EXPECT_EQ(SWV_5ESS_PRI, Swv_model[3]);
    EXPECT_EQ(0, parms.tei0);
    EXPECT_EQ(&group, ZS::getIsdnGroupConfig(3).get());
    std::memset(&parms, 0, sizeof(parms));
    ASSERT_TRUE(ZS::loadParms(4, false, group, parms));
    EXPECT_EQ(ZKIT_NO_TEI, parms.tei0);
    // The registrations point at the local group, so they are cleared before it goes out of scope.
    ZS::setIsdnGroupConfig(3, LimitedObjPtr<const Pstn::IsdnCommonConfig>());
    ZS::setIsdnGroupConfig(4, LimitedObjPtr<const Pstn::IsdnCommonConfig>());
    std::memset(&parms, 0, sizeof(parms));
    // An analog line loads as a CAS T1 FXO block with fixed TEI values, ni_parm and directory
    // number.
    ASSERT_TRUE(ZS::loadAnalogParms(5, parms));
    EXPECT_EQ(SWV_CAS_T1_FXO, parms.swv_model);
    EXPECT_EQ(0, parms.tei0);
    EXPECT_EQ(ZKIT_NO_TEI, parms.tei1);
    EXPECT_EQ(40, parms.ni_parm);
    EXPECT_EQ(0, std::strcmp("5559876", parms.DN0));
}
