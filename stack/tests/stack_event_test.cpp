// Stack events and the event queue.
#include <TsLink3Proxy.h>
#include <ZurediduStackEvent.h>

#include <LogCapture.h>
#include <WallClockStep.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// Logger name used by the event and the queue. The captures below filter on it to tell their lines
// apart from the kit's.
const char* const EVENT_LOGGER = "voxmantle.pstn.zuredidu.ZurediduStackEvent";

// Builds a zeroed layer-4 record, so data is null, data_len and refnum are 0 and every cause octet
// is 0 unless a test sets it. The channel type packs the interface in the high byte and the
// channel in the low byte: 0x0317 below is interface 3, channel 0x17.
l4_ce_l3_msg record(unsigned char in_ucPrim, unsigned short in_usLci, unsigned short in_usChanType) {
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.primitive = in_ucPrim;
    msg.lci = in_usLci;
    msg.lci_chantype = in_usChanType;
    return msg;
}

// Counts the stack buffers currently taken from the proxy's buffer manager. Tests compare it
// before and after to show that an event or a queue gave its buffers back.
std::size_t buffersInUse() {
    return TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse();
}

// A record whose data block lives in a stack buffer, filled with in_vecBlock.
l4_ce_l3_msg recordWithBlock(unsigned char in_ucPrim, const std::vector<unsigned char>& in_vecBlock) {
    // Takes a real stack buffer of the block's size and puts its reference id in refnum, so the
    // event built from this record holds that buffer and frees it when destroyed.
    l4_ce_l3_msg msg = record(in_ucPrim, 1, 0x0101);
    TsLinkBuffer* pBuffer =
        TsLink3Proxy::getInstance()->getBufferManager().getBuffer(static_cast<unsigned short>(in_vecBlock.size()),
                                                                  __FILE__, __LINE__);
    EXPECT_NE(nullptr, pBuffer);
    std::memcpy(pBuffer->m_pucBuffer, in_vecBlock.data(), in_vecBlock.size());
    msg.data = pBuffer->m_pucBuffer;
    msg.data_len = static_cast<unsigned short>(in_vecBlock.size());
    msg.refnum = pBuffer->m_usReferenceId;
    return msg;
}

// A connection-parameter block holding a layer-3 message at offset in_ucOff
// of the variable part.
std::vector<unsigned char> connParms(const std::vector<unsigned char>& in_vecMessage, unsigned char in_ucOff = 0) {
    // Byte 70 holds the message length, byte 71 its offset, and the variable part starts at byte
    // 74. With in_ucOff 20, a 10-octet message fills bytes 94 to 103, so 74 + in_ucOff + size must
    // stay within CONN_PARMS_SIZE.
    std::vector<unsigned char> block(ZurediduStackEvent::CONN_PARMS_SIZE, 0);
    block[70] = static_cast<unsigned char>(in_vecMessage.size());
    block[71] = in_ucOff;
    std::copy(in_vecMessage.begin(), in_vecMessage.end(), block.begin() + 74 + in_ucOff);
    return block;
}

// Renders an event through its stream operator, which gives the text the description tests match.
std::string text(const ZurediduStackEvent& in_event) {
    std::ostringstream out;
    out << in_event;
    return out.str();
}

} // namespace

// --- events ----------------------------------------------------------------

class StackEventTest : public ::testing::Test {
protected:
    // Swaps the global PRIGD for a zeroed copy whose call records all hold the id 0xFFFF, except
    // record 4, which holds connection 5 on channel type 0x0317. TearDown puts the saved pointer
    // back, so later tests see the original data.
    void SetUp() override {
        m_pSavedPrigd = PRIGD;
        m_pPrigd.reset(new pri_global_data);
        std::memset(m_pPrigd.get(), 0, sizeof(pri_global_data));
        for (pri_call_record& call : m_pPrigd->calls) call.conn_id = 0xFFFF;
        m_pPrigd->calls[4].conn_id = 5;
        m_pPrigd->calls[4].chantype = 0x0317;
        PRIGD = m_pPrigd.get();
    }
    void TearDown() override { PRIGD = m_pSavedPrigd; }

    pri_global_data* m_pSavedPrigd = nullptr;
    std::unique_ptr<pri_global_data> m_pPrigd;
};

TEST_F(StackEventTest, ChannelOfAConnectionIsLookedUpOnlyForValidConnectionIds) {
    // The record carries channel type 0, so the event takes interface 3 and channel 0x17 from the
    // call record of connection 5. The channel name shows 23, which is 0x17 in decimal.
    ZurediduStackEvent looked(record(54, 5, 0x0000));
    EXPECT_EQ(3, looked.interface());
    EXPECT_EQ(0x17, looked.channel());
    EXPECT_EQ(5, looked.connId());
    EXPECT_EQ(54, looked.primitive());
    EXPECT_EQ("VgwSpan[4294967295]:23", looked.getChannelName()); // interface 3 has no board span here

    // For ids 993 and 0xFFFF the event keeps the record's own 0x0100, even though record 5 now
    // claims those ids with 0x0202, so such ids are not looked up.
    for (unsigned short usLci : {993, 0xFFFF}) {
        PRIGD->calls[5].conn_id = usLci;
        PRIGD->calls[5].chantype = 0x0202;
        ZurediduStackEvent kept(record(54, usLci, 0x0100));
        EXPECT_EQ(1, kept.interface()) << usLci;
        EXPECT_EQ(0, kept.channel()) << usLci;
    }
    // A channel already given is kept.
    ZurediduStackEvent given(record(54, 5, 0x0104));
    // The given 0x0104 wins over the 0x0317 that connection 5 would give: interface 1 shifted left
    // by 8, or'ed with channel 4.
    EXPECT_EQ(0x0104, (given.interface() << 8) | given.channel());
}

TEST_F(StackEventTest, EventFreesItsStackBufferWhenDestroyed) {
    const std::size_t szBefore = buffersInUse();
    {
        // One buffer is taken while the event lives, and its destructor hands it back at the
        // closing brace.
        ZurediduStackEvent withBlock(recordWithBlock(0, connParms({0x08})));
        EXPECT_EQ(szBefore + 1, buffersInUse());
    }
    EXPECT_EQ(szBefore, buffersInUse());
    // No data block: nothing is freed (a refnum of another buffer stays).
    TsLinkBuffer* pOther = TsLink3Proxy::getInstance()->getBufferManager().getBuffer(10, __FILE__, __LINE__);
    // The data pointer is null, so the event must leave refnum alone even though it names a live
    // buffer. The test frees that buffer itself at the end.
    l4_ce_l3_msg msg = record(1, 1, 0x0101);
    msg.refnum = pOther->m_usReferenceId;
    { ZurediduStackEvent noBlock(msg); }
    EXPECT_EQ(szBefore + 1, buffersInUse());
    TsLink3Proxy::getInstance()->freeBuf(pOther->m_usReferenceId);
}

TEST_F(StackEventTest, IsdnMessageOfTheEvent) {
    Telvaro::Test::LogCapture capture;
    CountedObjPtr<PSTN::ISDN::Message> pMessage;

    // Without a data block there is nothing to parse, and the refusal is logged rather than
    // silent.
    ZurediduStackEvent none(record(56, 1, 0x0101));
    EXPECT_FALSE(none.getIsdnMessage(pMessage));
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "No Isdn message available in event."));

    // A zero-length message inside an otherwise full block is refused as incomplete.
    ZurediduStackEvent incomplete(recordWithBlock(56, connParms({})));
    EXPECT_FALSE(incomplete.getIsdnMessage(pMessage));
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "Not a complete ISDN message."));

    // SETUP, call reference 0x0001 sent by the peer with its flag clear.
    const std::vector<unsigned char> setup = {0x08, 0x02, 0x00, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2};
    // Offset 20 puts the message at byte 94 of the block.
    ZurediduStackEvent complete(recordWithBlock(56, connParms(setup, 20)));
    ASSERT_TRUE(complete.getIsdnMessage(pMessage));
    EXPECT_EQ(0x05, pMessage->getMessageType());
    EXPECT_EQ(1u, pMessage->getCallReference());
    // The peer sent the flag clear, and the event inverts it so the message reads from the local
    // side.
    EXPECT_TRUE(pMessage->getCallReferenceFlag()); // turned to our side's view
    EXPECT_EQ(1u, pMessage->getIEs().size());

    // Length and offset pointing past the data block: refused, nothing read.
    std::vector<unsigned char> shortBlock = connParms(setup);
    // Offset 180 plus the message length points past the block. The refusal must also empty
    // pMessage, which still held the SETUP parsed in the step before.
    shortBlock[71] = 180;
    ZurediduStackEvent past(recordWithBlock(56, shortBlock));
    EXPECT_FALSE(past.getIsdnMessage(pMessage));
    EXPECT_TRUE(pMessage.isNull());
    // A 40-byte block ends before the length and offset fields at bytes 70 and 71, so nothing is
    // read from it.
    std::vector<unsigned char> tiny(40, 0);
    ZurediduStackEvent tinyBlock(recordWithBlock(56, tiny));
    EXPECT_FALSE(tinyBlock.getIsdnMessage(pMessage));
}

TEST_F(StackEventTest, ProgressDescriptionOctet) {
    Telvaro::Test::LogCapture capture;
    const std::vector<unsigned char> head = {0x08, 0x02, 0x80, 0x01, 0x03};
    // Appends one information element to a fixed message head and asks the event for the progress
    // description octet.
    auto progress = [&](const std::vector<unsigned char>& in_vecIe) {
        std::vector<unsigned char> msg = head;
        msg.insert(msg.end(), in_vecIe.begin(), in_vecIe.end());
        ZurediduStackEvent event(recordWithBlock(55, connParms(msg)));
        return event.getISDNProgressOctet();
    };
    // No element gives no value. An element of length 1 has no description octet and is refused
    // too.
    EXPECT_FALSE(progress({}).isValid());
    EXPECT_FALSE(progress({0x1E, 0x01, 0x81}).isValid());
    // With length 2 the second content octet, 0x88, is returned. The log shows it as 8, exactly
    // once, because only this call found a complete element.
    const Fallible<unsigned char> valid = progress({0x1E, 0x02, 0x81, 0x88});
    ASSERT_TRUE(valid.isValid());
    EXPECT_EQ(0x88, valid.value());
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "Detected an ISDN Progress Indicator IE"));
    EXPECT_EQ(1u, capture.countExact(EVENT_LOGGER, "Progress Description: 8"));
}

TEST_F(StackEventTest, WrittenDescriptions) {
    // Cause octet 16 gives the disconnect text. Connection and channel are written in hex with an
    // x prefix.
    l4_ce_l3_msg disc = record(2, 0x2A, 0x0105);
    disc.cause[0] = 16;
    EXPECT_EQ("connid=x2a, chan=x105 : N_DISCONNECT_INDICATION with CAUSE = normal call clearing",
              text(ZurediduStackEvent(disc)));

    struct Case {
        unsigned char prim, cause0, cause1;
        const char* expected;
    } cases[] = {
        {7, 13, 0x10, " : N_STATUS_INDICATION - Q.931 DISC received. with Cause=0x10"},
        {7, 2, 0x1F, " - FATAL_ERROR!!! with TsLink3 code terminated abnormally, exit code=x1f"},
        {7, 7, 63, " - SIGNAL_IND with SIGNAL = tones off"},
        {7, 27, 0, " - cause[0] = LINE_READY"},
        {7, 52, 0, " - cause[0] = UNIDENTIFIED CAUSE"},
        {16, 0, 241, " : N_SUPP_SVCS_INDICATION - UPDATE_SCA"},
        {81, 3, 0, " : N_GET_LAYER_STATS_CONFIRMATION with Layer 3 statistics"},
        {81, 9, 0, " with INVALID LAYER INDICATOR IN CAUSE[0]"},
        {99, 0, 0, " : Unidentified TsLink primitive"},
    };
    // Each expected text must be found and must end the description, with its end at the string's
    // end, so nothing follows it.
    for (const Case& c : cases) {
        l4_ce_l3_msg msg = record(c.prim, 1, 0x0101);
        msg.cause[0] = c.cause0;
        msg.cause[1] = c.cause1;
        const std::string strText = text(ZurediduStackEvent(msg));
        EXPECT_NE(std::string::npos, strText.find(c.expected)) << strText;
        EXPECT_EQ(strText.size(), strText.find(c.expected) + std::strlen(c.expected)) << strText;
    }

    // The helper overwrites its string instead of appending: the x put in first is gone, and code
    // 6 leaves the string empty.
    std::string str = "x";
    ZurediduStackEvent::ZurediduStackEventq931_msg(str, 5, 200);
    EXPECT_EQ("CAUSE = undefined (200)", str);
    ZurediduStackEvent::ZurediduStackEventq931_msg(str, 6, 1);
    EXPECT_EQ("", str);
    ZurediduStackEvent::ZurediduStackEventq931_msg(str, 8, 8);
    EXPECT_EQ("PROGRESS = In-band info or appropriate pattern is now available", str);
    ZurediduStackEvent::ZurediduStackEventq931_msg(str, 9, 5);
    EXPECT_EQ("FEATURE = undefined", str);
}

TEST_F(StackEventTest, DescriptionsFromTheDataBlockStayInsideIt) {
    std::vector<unsigned char> block(ZurediduStackEvent::CONN_PARMS_SIZE, 0);
    // Bytes 0 and 1 give the call's channel and interface. Byte 6 selects the call kind printed as
    // VOICE CALL.
    block[0] = 0x05; // channel
    block[1] = 0x02; // interface
    block[6] = 1;
    EXPECT_NE(std::string::npos,
              text(ZurediduStackEvent(recordWithBlock(56, block))).find("with VOICE CALL in_interface=x2  chan=x5"));

    // Facility element: tag 0xC9 after a 4-octet header.
    block[45] = 12;
    // Byte 45 holds the facility length and byte 46 its offset into the variable part at 74, so
    // the element is copied to byte 84.
    block[46] = 10;
    const unsigned char facility[] = {0x04, 0, 0, 0, 0, 0xC9, 1, 2, 3, 4, 5, 6};
    std::memcpy(&block[74 + 10], facility, sizeof(facility));
    EXPECT_NE(std::string::npos, text(ZurediduStackEvent(recordWithBlock(66, block)))
                                     .find("with CA TSC          Nets-Facil IE #1 len=5 = xc9 x1 x2 x3 x4 x5 x6"));

    // Offsets near the end of the block: nothing read past it, no text.
    block[46] = 183;
    // With offset 183 in each field a read would run past the block's end, so primitives 66 and 70
    // add no data-block text at all.
    block[28] = 183;
    block[27] = 8;
    EXPECT_EQ(std::string::npos, text(ZurediduStackEvent(recordWithBlock(66, block))).find(" with "));
    EXPECT_EQ(std::string::npos, text(ZurediduStackEvent(recordWithBlock(70, block))).find(" with "));
    // A block too short for its fixed fields.
    EXPECT_EQ(std::string::npos,
              text(ZurediduStackEvent(recordWithBlock(56, std::vector<unsigned char>(4, 1)))).find(" with "));
}

// --- queue -----------------------------------------------------------------

class StackEventQueueTest : public ::testing::Test {
protected:
    // Each test gets a fresh queue. Its name is the prefix of the queue's log lines.
    StackEventQueueTest() : m_queue("Zuredidu L4->CE event queue") {}
    ZurediduStackEventQ m_queue;
};

TEST_F(StackEventQueueTest, HoldsThreeHundredFortyTwoEventsThenRefusesLoudlyAndCounts) {
    Telvaro::Test::LogCapture capture;
    // 342 events fill the queue, and every one of them must be accepted.
    for (int i = 0; i < 342; ++i) ASSERT_TRUE(m_queue.enqueue(record(1, 1, 0x0101))) << i;
    EXPECT_EQ(342u, m_queue.getEventCount());

    const std::size_t szBefore = buffersInUse();
    // A writer on a full queue waits at least 30 ms before giving up. The refused event's buffer
    // is freed, the count stays at 342 and the lost counter becomes 1.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_queue.enqueue(recordWithBlock(2, std::vector<unsigned char>(8, 0))));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_EQ(szBefore, buffersInUse()); // the lost event's buffer was freed
    EXPECT_EQ(342u, m_queue.getEventCount());
    EXPECT_EQ(1u, m_queue.getLostEventCount());
    EXPECT_TRUE(capture.contains(EVENT_LOGGER,
                                 "Zuredidu L4->CE event queue : event queue is full. Consider using higher queue "
                                 "capacity. (high_watermark=16384 byte(s))",
                                 WARN_LOG_LEVEL));
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "event lost (1 lost so far)", ERROR_LOG_LEVEL));
    // The lost event is logged with its description. Primitive 2 reads as a disconnect indication,
    // as in the description test.
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "N_DISCONNECT_INDICATION", ERROR_LOG_LEVEL));
    // The failed enqueue is also reported by an assertion line at the root logger.
    EXPECT_TRUE(capture.contains("", "EnqueueResult > 0"));

    // Events come out in order and the queue takes new ones again.
    ACE_Time_Value timeout(0, 50000);
    // Taking one event frees one place, so the next enqueue succeeds and the lost count stays at
    // 1.
    EXPECT_FALSE(m_queue.dequeue(timeout).isNull());
    EXPECT_TRUE(m_queue.enqueue(record(1, 1, 0x0101)));
    EXPECT_EQ(1u, m_queue.getLostEventCount());
}

TEST_F(StackEventQueueTest, WriterWaitingOnAFullQueueGoesOnWhenOneEventIsTaken) {
    for (int i = 0; i < 342; ++i) ASSERT_TRUE(m_queue.enqueue(record(1, 1, 0x0101)));
    // The writer waits up to 30 ms; the reader frees a place after ~5 ms.
    // On a loaded machine the reader can start later than that, and the
    // event is lost as it should be: try again on a queue full again.  A
    // writer that is never woken loses the event every time.
    bool bAccepted = false;
    int iAttempts = 0;
    // Retries up to five times. Each failed attempt counts as a lost event, so at the end the lost
    // counter must equal the attempts minus the one that succeeded.
    while (!bAccepted && iAttempts < 5) {
        ++iAttempts;
        // The reader sleeps about 5 ms and then takes one event, which must let the writer waiting
        // inside enqueue through within its 30 ms.
        std::thread reader([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ACE_Time_Value timeout(0, 50000);
            m_queue.dequeue(timeout);
        });
        bAccepted = m_queue.enqueue(record(1, 1, 0x0101));
        reader.join();
        // A lost event left a free place behind: fill it again.
        if (!bAccepted) {
            // Refilling makes the queue full again, so the next attempt again depends on the
            // reader waking the writer.
            ASSERT_TRUE(m_queue.enqueue(record(1, 1, 0x0101)));
        }
    }
    EXPECT_TRUE(bAccepted);
    EXPECT_EQ(static_cast<unsigned>(iAttempts - 1), m_queue.getLostEventCount());
}

TEST_F(StackEventQueueTest, DequeueOrderTimeoutAndShutdown) {
    Telvaro::Test::LogCapture capture;
    // Connection ids 1 to 3 must come back in that order, first in, first out.
    for (unsigned short us = 1; us <= 3; ++us) m_queue.enqueue(record(1, us, 0x0101));
    ACE_Time_Value timeout(0, 50000);
    for (unsigned short us = 1; us <= 3; ++us) {
        ZurediduStackEventHandle h = m_queue.dequeue(timeout);
        ASSERT_FALSE(h.isNull());
        EXPECT_EQ(us, h->connId());
    }
    const auto start = std::chrono::steady_clock::now();
    // On an empty queue the reader waits its full 50 ms, gets an empty handle and logs no error.
    EXPECT_TRUE(m_queue.dequeue(timeout).isNull());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(0u, capture.count(EVENT_LOGGER, "", ERROR_LOG_LEVEL)); // a timeout is no failure

    // After shutdown a dequeue returns empty at once and logs an error. An enqueue is refused,
    // counted as lost and logged with a note of the shutdown.
    m_queue.shutdown();
    EXPECT_TRUE(m_queue.dequeue(timeout).isNull());
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "Zuredidu L4->CE event queue : Queue was shutdown. ", ERROR_LOG_LEVEL));
    // An event offered to a shut-down queue is not lost silently either.
    EXPECT_FALSE(m_queue.enqueue(record(1, 7, 0x0101)));
    EXPECT_EQ(1u, m_queue.getLostEventCount());
    EXPECT_TRUE(capture.contains(EVENT_LOGGER, "event lost (1 lost so far), queue shut down", ERROR_LOG_LEVEL));
}

// The reader's and the writer's waits last as long as asked whatever the
// wall clock does: read an hour ahead of the clock the kernel waits by (to a
// wait on the time of day, a clock set back an hour during the wait), or an
// hour behind (a clock set forward).
TEST(StackEventQueueWaitTest, WaitsIgnoreTheWallClock) {
    Telvaro::Test::LogCapture capture;  // the lost events' lines
    // iQueued sets the fill before the wait: 0 makes the reader wait on an empty queue, 342 makes
    // the writer wait on a full one.
    struct Case {
        const char* szName;
        int iQueued;       // the wait begins on a queue holding this many
        double dAskedMs;
        std::function<bool(ZurediduStackEventQ&)> wait;  // whether it got through
    };
    const Case cases[] = {
        {"reader on an empty queue", 0, 50.0,
         [](ZurediduStackEventQ& io_queue) {
             ACE_Time_Value timeout(0, 50000);
             return !io_queue.dequeue(timeout).isNull();
         }},
        {"writer on a full queue", 342, double(ZurediduStackEventQ::ENQUEUE_WAIT_MSEC),
         [](ZurediduStackEventQ& io_queue) { return io_queue.enqueue(record(1, 1, 0x0101)); }},
    };
    for (const Case& c : cases) {
        // Each case runs with the wall clock stepped an hour forward and an hour back.
        for (const std::chrono::hours step : {std::chrono::hours(1), std::chrono::hours(-1)}) {
            SCOPED_TRACE(std::string(c.szName) + (step.count() > 0 ? ", wall clock ahead" : ", wall clock behind"));
            ZurediduStackEventQ queue("Zuredidu L4->CE event queue");
            for (int i = 0; i < c.iQueued; ++i) ASSERT_TRUE(queue.enqueue(record(1, 1, 0x0101))) << i;
            Telvaro::Test::WallClockStep wallClock(step);
            bool bThrough = true;
            // timeWait times the first callable, and the second one shuts the queue down. bThrough
            // starts true, so only a wait that reported failure passes.
            const double dTookMs =
                Telvaro::Test::timeWait([&] { bThrough = c.wait(queue); }, [&] { queue.shutdown(); });
            EXPECT_FALSE(bThrough);
            // The wait must last at least the time asked, whichever way the clock moved.
            EXPECT_GE(dTookMs, c.dAskedMs);
        }
    }
}

// Five queued events hold five buffers and destroying the queue frees them all. A queue shut down
// before its destruction still frees the one event it holds.
TEST(StackEventQueueLifeTest, DestroyingTheQueueReleasesTheQueuedEventsBuffers) {
    const std::size_t szBefore = buffersInUse();
    {
        ZurediduStackEventQ queue("q");
        for (int i = 0; i < 5; ++i) queue.enqueue(recordWithBlock(0, std::vector<unsigned char>(16, 0)));
        EXPECT_EQ(szBefore + 5, buffersInUse());
    }
    EXPECT_EQ(szBefore, buffersInUse());
    {
        ZurediduStackEventQ queue("q");
        queue.enqueue(recordWithBlock(0, std::vector<unsigned char>(16, 0)));
        queue.shutdown();
    }
    EXPECT_EQ(szBefore, buffersInUse());
}
