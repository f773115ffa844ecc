// Spans, B-channels, hunt groups, calls and their queues.
#include "App.h"

#include "PridTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using PridTest::ScopedLog;
using PridTest::SyslogCapture;

// Three channels a, b, c (1, 2, 3) of one span in a group; the span is up
// and the channels open.
class Hunt : public ::testing::Test {
protected:
    // Link type 1, the line-up and protocol-up bits and the open flag on each channel are all
    // needed before a hunt can return a channel. NothingAvailable removes the protocol bit and
    // then the open flags to show that each of them blocks a hunt on its own. buildList runs after
    // all three adds, so the group's list covers channels 1 to 3.
    void SetUp() override {
        m_span.setLinkType(1);
        m_span.setStatusBit(spanStatusLineUp);
        m_span.setStatusBit(spanStatusProtocolUp);
        for (int c = 1; c <= 3; ++c) {
            m_span.getBChan(c)->setFlag(chanFlagOpen);
            m_group.addBChan(m_span.getBChan(c));
        }
        m_group.buildList();
    }
    // Returns the channel number, or 0 when getNextAvailableBChan gives null, so 0 means nothing
    // was found in every expectation below.
    int hunt(uint8_t in_ucMethod) {
        BChan* p = m_group.getNextAvailableBChan(in_ucMethod);
        return p ? p->getChanNo() : 0;
    }
    BChan* chan(int c) { return m_span.getBChan(c); }

    Span m_span;
    Group m_group;
};

// Method 2 keeps a cursor in the group between calls, so successive hunts give 1, 2, 3 and then
// wrap back to 1.
TEST_F(Hunt, RoundRobinAscendingGoesAround) {
    EXPECT_EQ((std::vector<int>{1, 2, 3, 1}), (std::vector<int>{hunt(2), hunt(2), hunt(2), hunt(2)}));
}

// With chanFlagVgwOwned set, channel 2 counts as busy, so the round robin gives 1, then 3, then
// wraps to 1.
TEST_F(Hunt, RoundRobinSkipsBusyChannels) {
    chan(2)->setFlag(chanFlagVgwOwned);
    EXPECT_EQ((std::vector<int>{1, 3, 1}), (std::vector<int>{hunt(2), hunt(2), hunt(2)}));
}

// Method 0 restarts at the lowest free channel on every call. Methods 1 and 3 both begin from
// channel 3, and a second method 3 hunt moves down to 2.
TEST_F(Hunt, SequentialAlwaysFromTheStart) {
    EXPECT_EQ((std::vector<int>{1, 1, 1}), (std::vector<int>{hunt(0), hunt(0), hunt(0)}));
    EXPECT_EQ(3, hunt(1));
    EXPECT_EQ(3, hunt(3));
    EXPECT_EQ(2, hunt(3));
}

// chanFlagStackOwned and chanFlagRequested also block a channel. Because method 0 stopped at 2,
// the round-robin method 2 carries on past it to 3.
TEST_F(Hunt, RoundRobinStartsWhereSequentialStopped) {
    chan(1)->setFlag(chanFlagStackOwned);
    EXPECT_EQ(2, hunt(0));
    chan(2)->setFlag(chanFlagRequested);
    EXPECT_EQ(3, hunt(2));
}

// Each of methods 0 to 3 returns 0 first while the protocol bit is down, and again while no
// channel is open. The final hunt giving 1 shows that failed round-robin searches leave the cursor
// in place.
TEST_F(Hunt, NothingAvailable) {
    m_span.clearStatusBit(spanStatusProtocolUp);
    for (uint8_t m = 0; m < 4; ++m) EXPECT_EQ(0, hunt(m));
    m_span.setStatusBit(spanStatusProtocolUp);
    for (int c = 1; c <= 3; ++c) chan(c)->clearFlag(chanFlagOpen);
    for (uint8_t m = 0; m < 4; ++m) EXPECT_EQ(0, hunt(m));
    // The cursor went round once and stands where it started.
    for (int c = 1; c <= 3; ++c) chan(c)->setFlag(chanFlagOpen);
    EXPECT_EQ(1, hunt(2));
}

// Method 4 is out of range, so the hunt returns 0 and logs the value once. An empty group returns
// null for method 9 without logging anything.
TEST_F(Hunt, InvalidMethodAndEmptyGroup) {
    SyslogCapture capture;
    ScopedLog log;
    EXPECT_EQ(0, hunt(4));
    Group empty;
    EXPECT_EQ(nullptr, empty.getNextAvailableBChan(9));
    log.drain();
    EXPECT_EQ(1u, capture.count("Invalid huntgroup value (4)\n"));
    EXPECT_EQ(0u, capture.count("Invalid huntgroup value (9)\n"));
}

// Prefix slots run from 0 to 4, and writing slot 5 fails. The traced reads are (2,1) giving "2",
// (4,9) giving "4", (3,0) giving slot 0's "0", and (2,9) giving null. A stored prefix keeps only
// four characters, so "123456789" reads back as "1234". The setters refuse D-channel 23, span 65,
// link type 3, switch type 5 and signalling 0, and accept D-channel 16.
TEST(SpanModel, PrefixesAndSetters) {
    Span s;
    for (unsigned int i = 0; i < 5; ++i) ASSERT_TRUE(s.setNumPrefix(i, std::to_string(i).c_str()));
    EXPECT_FALSE(s.setNumPrefix(5, "x"));
    EXPECT_STREQ("2", s.getNumPrefix(2, 1));
    EXPECT_STREQ("4", s.getNumPrefix(4, 9));
    EXPECT_STREQ("0", s.getNumPrefix(3, 0));
    EXPECT_EQ(nullptr, s.getNumPrefix(2, 9));
    EXPECT_EQ(nullptr, s.getNumPrefix(7u));
    ASSERT_TRUE(s.setNumPrefix(1, "123456789"));
    EXPECT_STREQ("1234", s.getNumPrefix(1u));
    EXPECT_FALSE(s.setDChanNo(23));
    EXPECT_TRUE(s.setDChanNo(16));
    EXPECT_FALSE(s.setSpanNo(65));
    EXPECT_FALSE(s.setLinkType(3));
    EXPECT_FALSE(s.setSwitchType(5));
    EXPECT_FALSE(s.setSignalling(0));
}

// One thread toggles LineUp while the main thread sets LinksUp, so a bit update that overwrote the
// whole status word could lose the other thread's bit. The test expects LinksUp to end up set and
// LineUp to end up clear.
TEST(SpanModel, StatusBitsFromTwoThreadsNeverUndoEachOther) {
    Span s;
    std::thread a([&] {
        for (int i = 0; i < 20000; ++i) {
            s.setStatusBit(spanStatusLineUp);
            s.clearStatusBit(spanStatusLineUp);
        }
    });
    for (int i = 0; i < 20000; ++i) s.setStatusBit(spanStatusLinksUp);
    a.join();
    EXPECT_TRUE(s.testStatusBit(spanStatusLinksUp));
    EXPECT_FALSE(s.testStatusBit(spanStatusLineUp));
}

// Numbers are cut to 30 digits, so both 40 and 31 characters end at 30, and each cut is logged.
// The name stops at '!', giving "Bob" with a count of 3. A negative length returns false: for the
// calling number it resets the count to 0, but the called number keeps its 30 digits. A
// zero-length RDNIS is accepted, yet the getter still returns the default "Unknown".
TEST(CallRecord, NumbersNamesAndTheirLimits) {
    SyslogCapture capture;
    ScopedLog log;
    KpridCall call;
    EXPECT_STREQ("Unknown", call.getCalledNumber());
    EXPECT_EQ(0, call.getCallingNameCnt());
    const std::string strForty(40, '7');
    EXPECT_TRUE(call.setCalledNumber(strForty.c_str(), 40));
    EXPECT_EQ(std::string(30, '7'), call.getCalledNumber());
    EXPECT_EQ(30, call.getCalledNumberCnt());
    const std::string str31(31, '8');
    EXPECT_TRUE(call.setCallingNumber(str31.c_str(), 31));
    EXPECT_EQ(30, call.getCallingNumberCnt());
    char szName[] = "Bob!smith";
    EXPECT_TRUE(call.setCallingName(szName, 9));
    EXPECT_STREQ("Bob", call.getCallingName());
    EXPECT_EQ(3, call.getCallingNameCnt());
    EXPECT_FALSE(call.setCallingNumber("1", -1));
    EXPECT_EQ(0, call.getCallingNumberCnt());
    EXPECT_FALSE(call.setCalledNumber("1", -2));
    EXPECT_EQ(30, call.getCalledNumberCnt());
    EXPECT_TRUE(call.setRdnis("55", 0));
    EXPECT_STREQ("Unknown", call.getRdnis());
    log.drain();
    EXPECT_EQ(1u, capture.count("KpridCalled number len (40) exceeds max (32) cropping\n"));
    EXPECT_EQ(1u, capture.count("KpridCalling number len (32) exceeds max (32) cropping\n"));
    EXPECT_EQ(1u, capture.count("Invalid calling number len (-1)\n"));
    EXPECT_EQ(1u, capture.count("Invalid called number len (-2)\n"));
}

// The 2 ms sleep makes the time stamped by setFlag differ from the construction time.
// callFlagProgress is bit 10 of the flag word.
TEST(CallRecord, FlagsStampTheTime) {
    KpridCall call;
    const timeval before = call.getTimeLastEvent();
    usleep(2000);
    call.setFlag(callFlagProgress);
    EXPECT_TRUE(call.testFlag(callFlagProgress));
    EXPECT_EQ(1u << 10, call.getFlag());
    const timeval after = call.getTimeLastEvent();
    EXPECT_TRUE(after.tv_sec > before.tv_sec || after.tv_usec > before.tv_usec);
    call.clearFlag(callFlagProgress);
    EXPECT_EQ(0, call.getFlag());
}

// The queue holds exactly 1000 entries, and the 1001st enqueue fails with one log line. After one
// dequeue the freed slot takes the extra entry and first-in-first-out order still holds. peep
// reads the head without removing it.
TEST(Queue, ThousandSlots) {
    SyslogCapture capture;
    ScopedLog log;
    KpridQueue q;
    int aValues[1001];
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(q.enqueue(&aValues[i])) << i;
    EXPECT_FALSE(q.enqueue(&aValues[1000]));
    EXPECT_EQ(&aValues[0], q.peep());
    EXPECT_EQ(&aValues[0], q.dequeue());
    EXPECT_TRUE(q.enqueue(&aValues[1000]));
    for (int i = 1; i <= 1000; ++i) ASSERT_EQ(&aValues[i], q.dequeue());
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(nullptr, q.dequeue());
    log.drain();
    EXPECT_EQ(1u, capture.count("Failed to enqueue object, queue full\n"));
}

// Among calls sharing vgwId 7, a pop returns b, the one queued last, and a later get finds a.
// Popping a from the reject queue leaves it in the call queue. Three adds and two pops leave a
// length of 1 with 2 removed.
TEST(AppQueues, FindPopAndCounters) {
    App app;
    KpridCall a, b, c;
    a.vgwId = 7;
    b.vgwId = 7;
    c.vgwId = 9;
    c.tsoftId = 3;
    app.addToCallQueue(&a);
    app.addToCallQueue(&b);
    app.addToCallQueue(&c);
    app.addToCallRejVgwQueue(&a);  // one call in two queues at once
    EXPECT_EQ(&b, app.popCallFromQueueByVgwID(7));  // the one queued last
    EXPECT_EQ(&a, app.getCallFromQueueByVgwID(7));
    EXPECT_EQ(&c, app.getCallFromQueueByTSoftID(3));
    EXPECT_EQ(&a, app.popCallFromRejVgwQueue(7));
    EXPECT_EQ(nullptr, app.getCallFromRejVgwQueue(7));
    EXPECT_EQ(&a, app.popCallFromQueueByVgwID(7));
    EXPECT_EQ(1, app.queueLength[App::QCALL].load());
    EXPECT_EQ(2, app.removedFromQueue[App::QCALL].load());
    // By requested channel and by time.
    app.getSpan(3)->setLinkType(1);
    c.reqBChan = app.getSpan(3)->getBChan(5);
    EXPECT_EQ(nullptr, app.popCallFromQueueByChanReq(3, 6));
    EXPECT_EQ(&c, app.popCallFromQueueByChanReq(3, 5));
    app.addToCallQueue(&c);
    timeval now;
    gettimeofday(&now, nullptr);
    EXPECT_EQ(nullptr, app.popNextCallFromQueueByTime(now));
    now.tv_sec += 1;
    EXPECT_EQ(&c, app.popNextCallFromQueueByTime(now));
}

// Id 64 is out of range and is logged, while the unmapped id 2 gives 0. getCallByTSoftID looks
// only in the given span, and getCallByVgwID finds the call without being given a span.
TEST(AppSpans, StackIdsAndScans) {
    SyslogCapture capture;
    ScopedLog log;
    App app;
    Span* pSpan = app.getSpan(3);
    pSpan->setSpanUsed(true);
    pSpan->setLinkType(2);
    app.setSpanByTSoftID(1, pSpan);
    EXPECT_EQ(3, app.getSpanNoFromTSoftID(1));
    EXPECT_EQ(0, app.getSpanNoFromTSoftID(64));
    EXPECT_EQ(0, app.getSpanNoFromTSoftID(2));
    KpridCall call;
    call.tsoftId = 44;
    call.vgwId = 55;
    pSpan->getBChan(31)->setCall(&call);
    EXPECT_EQ(&call, app.getCallByTSoftID(44, 3));
    EXPECT_EQ(nullptr, app.getCallByTSoftID(44, 2));
    EXPECT_EQ(&call, app.getCallByVgwID(55));
    app.printStatus();
    // The call is detached before the local KpridCall goes out of scope, so the channel is not
    // left pointing at a destroyed object.
    pSpan->getBChan(31)->setCall(nullptr);
    log.drain();
    EXPECT_EQ(1u, capture.count("Failed to find span from zureDidu (64)\n"));
    EXPECT_EQ(1u, capture.count("Invalid span 2 (getSpanNoFromTSoftID:"));
    // 31 rows on E1 (channel 16 listed too), one with the call.
    EXPECT_EQ(30u, capture.count(" |  NO \n"));
    EXPECT_EQ(1u, capture.countExact(" 03 | 16 | 0x00 |  NO \n"));
    EXPECT_EQ(1u, capture.count(" 03 | 31 | 0x00 |  YES | 0x000   |  0055  |  0044  \n"));
    EXPECT_EQ(1u, capture.count("Number of calls active:1\n"));
    EXPECT_EQ(1u, capture.count("Call Queue is empty\n"));
    EXPECT_EQ(2u, capture.count("Call Rej Queue is empty\n"));
}

} // namespace
