// Gateway records: the wire layout, the builders of VgwHandler and the
// reading of a gateway CALL_START, and every receive check of the
// transport (source, version, length, layout, sequence, numbering, ranges)
// driven through TandrelHandler::processReceived without sockets; and the
// numbering around restarts, with a gateway in the test behind the sockets.
#include "App.h"
#include "PridTestSupport.h"
#include "Tandrel.h"
#include "TandrelHandler.h"
#include "VgwHandler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const callFlag_u kAlerting = static_cast<callFlag_u>(12);

struct Delivered {
    uint32_t id;
    int span, channel;
    uint32_t group;
    int sid;
    uint16_t custom;
};

class RecordingListener : public TandrelListener {
public:
    void OnTandrelError(int in_iCode) override { errors.push_back(in_iCode); }
    void OnTandrelMessage(t_tandrel_callstart* r) override {
        records.push_back(Delivered{r->event_id, r->span, r->channel, r->trunk_group, r->setup_id, r->custom_length});
    }
    std::vector<int> errors;
    std::vector<Delivered> records;
};

// A call on span 2, channel 5 of a small model.
class CallFixture : public ::testing::Test {
protected:
    CallFixture() : span(), chan(5, &span) {
        span.setSpanNo(2);
        call.bChan = &chan;
        call.trunkGroup = 3;
        call.vgwId = 77;
        call.tsoftId = 9;
    }
    Span span;
    BChan chan;
    KpridCall call;
};

TEST(TandrelLayout, NamesAndLengths) {
    EXPECT_STREQ("CALL_START", tandrelEventName(128));
    EXPECT_STREQ("CALL_PROGRESS", tandrelEventName(80));
    EXPECT_STREQ("unknown", tandrelEventName(99));
    t_tandrel_callstart r{};
    r.event_id = TANDREL_CALL_START;
    r.custom_length = 14;
    EXPECT_EQ(188u, tandrelWireLength(r));
    r.custom_length = 901;
    EXPECT_EQ(0u, tandrelWireLength(r)) << "custom data past the record's largest size";
    r.event_id = TANDREL_CALL_STOPPED;
    EXPECT_EQ(27u, tandrelWireLength(r));
}

TEST_F(CallFixture, CallStartBytesOnTheWire) {
    call.setCalledNumber("5551234", 7);
    call.setCallingNumber("4441000", 7);
    call.setRdnis("123", 3);
    call.setCallingName("Alice", 5);
    call.callingTon = 1;
    call.callingNpi = 1;
    call.callingPresentation = 1;
    call.callingScreening = 3;
    call.bcTransferCap = 16;
    call.bcTransferRate = 16;
    call.bcL1Prot = 2;
    call.setAni2(2);
    t_tandrel_callstart r;
    VgwHandler::buildCallStart(&call, r);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(128u, b[2]);
    EXPECT_EQ(2, b[20]);
    EXPECT_EQ(5, b[21]);
    EXPECT_EQ(3, b[16]);
    EXPECT_EQ(0, b[14]) << "setup id of a call the daemon offers";
    EXPECT_EQ(7, b[26]);
    EXPECT_EQ(0, std::memcmp(b + 27, "5551234", 7));
    EXPECT_EQ(0, b[61]) << "called screening is always 0";
    EXPECT_EQ(7, b[63]);
    EXPECT_EQ(0, std::memcmp(b + 64, "4441000", 7));
    EXPECT_EQ(1, b[96]);
    EXPECT_EQ(1, b[97]);
    EXPECT_EQ(3, b[98]);
    EXPECT_EQ(1, b[99]);
    EXPECT_EQ(3, b[100]);
    EXPECT_EQ(0, std::memcmp(b + 137, "Alice", 6));
    EXPECT_EQ(3, b[169]) << "3.1 kHz audio";
    EXPECT_EQ(2, b[170]);
    EXPECT_EQ(14, b[172]);
    EXPECT_EQ(0, std::memcmp(b + 174, " PRI001-ANI2-2", 14));
    EXPECT_EQ(188u, tandrelWireLength(r));
    call.setAni2(-1);
    VgwHandler::buildCallStart(&call, r);
    EXPECT_EQ(174u, tandrelWireLength(r));
}

TEST(TandrelBearer, CodesBothWays) {
    struct Row {
        uint8_t itc, rate, code;
    };
    const Row rows[] = {{0, 16, 0},  {8, 16, 2},  {24, 16, 2}, {9, 16, 6},  {16, 16, 3},
                        {17, 16, 5}, {0, 17, 7},  {0, 19, 8},  {0, 21, 9},  {0, 23, 16}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.code, VgwHandler::bearerCode(row.itc, row.rate)) << int(row.itc) << "/" << int(row.rate);
        uint8_t itc = 99, rate = 99;
        VgwHandler::bearerFromCode(row.code, itc, rate);
        EXPECT_EQ(row.itc == 24 ? 8 : row.itc, itc);
        EXPECT_EQ(row.rate, rate);
    }
    // A rate without a code keeps the ITC's code; codes not in the table
    // read as speech at 64 kbit/s.
    EXPECT_EQ(2, VgwHandler::bearerCode(8, 18));
    for (uint8_t code : {1, 4, 10, 15, 17, 255}) {
        uint8_t itc = 99, rate = 99;
        VgwHandler::bearerFromCode(code, itc, rate);
        EXPECT_EQ(0, itc);
        EXPECT_EQ(16, rate);
    }
}

TEST_F(CallFixture, ShortRecordsFromTheCall) {
    call.releaseCause = 16;
    call.setFlag(kAlerting);
    call.setFlag(callFlagProgress);
    struct Row {
        uint32_t id;
        uint32_t group;
        uint32_t flags;
        uint8_t cause;
    };
    const Row rows[] = {{TANDREL_CALL_START_ACK, 3, 3, 0},  {TANDREL_CALL_START_NACK, 3, 0, 16},
                        {TANDREL_CALL_START_NACK_ACK, 0, 0, 0}, {TANDREL_CALL_ANSWERED, 3, 0, 0},
                        {TANDREL_CALL_STOPPED, 3, 0, 16},   {TANDREL_CALL_STOPPED_ACK, 3, 0, 0}};
    for (const Row& row : rows) {
        t_tandrel_short r;
        VgwHandler::buildShort(row.id, &call, r);
        EXPECT_EQ(row.id, +r.event_id);
        EXPECT_EQ(2, +r.span);
        EXPECT_EQ(5, +r.channel);
        EXPECT_EQ(77, +r.setup_id);
        EXPECT_EQ(row.group, +r.trunk_group) << row.id;
        EXPECT_EQ(row.flags, +r.flags) << row.id;
        EXPECT_EQ(row.cause, +r.cause) << row.id;
    }
    call.clearFlag(callFlagProgress);
    t_tandrel_callstart p;
    VgwHandler::buildProgress(&call, p);
    EXPECT_EQ(1u, +p.flags);
    EXPECT_EQ(174u, tandrelWireLength(p));
    // A refusal of a call without a B-channel names span and channel 0
    // (255 once the transport has numbered it).
    call.bChan = nullptr;
    t_tandrel_short n;
    VgwHandler::buildShort(TANDREL_CALL_START_NACK, &call, n);
    EXPECT_EQ(0, +n.span);
    EXPECT_EQ(0, +n.channel);
}

TEST_F(CallFixture, DigitIn) {
    t_tandrel_callstart r;
    VgwHandler::buildDigitIn(&call, '5', r);
    EXPECT_EQ(141u, +r.event_id);
    EXPECT_EQ(0, +r.setup_id);
    EXPECT_EQ(1, +r.called.count);
    EXPECT_EQ('5', +r.called.digits[0]);
    EXPECT_EQ(0, +r.called.digits[1]);
    EXPECT_EQ(0, +r.calling.count);
    EXPECT_EQ(174u, tandrelWireLength(r));
}

TEST(TandrelGetIeInfo, NumbersNameAndBearer) {
    App app;
    VgwHandler vgw;
    vgw.setAppPtr(&app);
    t_tandrel_callstart r{};
    r.event_id = TANDREL_CALL_START;
    r.called.count = 4;
    std::memcpy(r.called.digits, "1234", 4);
    r.called.type = 255;
    r.called.plan = 255;
    r.calling.count = 3;
    std::memcpy(r.calling.digits, "999", 3);
    r.calling.type = 4;
    r.calling.plan = 9;
    r.calling.screening = 3;
    r.calling.presentation = 1;
    std::memcpy(r.caller_name, "Bob", 3);
    r.bearer = 8;
    r.l1_protocol = 3;
    KpridCall call;
    EXPECT_TRUE(vgw.getIeInfo(&r, &call));
    EXPECT_STREQ("1234", call.getCalledNumber());
    EXPECT_EQ(2, call.calledTon) << "255 leaves the default";
    EXPECT_EQ(1, call.calledNpi);
    EXPECT_STREQ("999", call.getCallingNumber());
    EXPECT_EQ(4, call.callingTon);
    EXPECT_EQ(9, call.callingNpi);
    EXPECT_EQ(3, call.callingScreening);
    EXPECT_EQ(1, call.callingPresentation);
    EXPECT_STREQ("Bob", call.getCallingName());
    EXPECT_EQ(0, call.bcTransferCap);
    EXPECT_EQ(19, call.bcTransferRate);
    EXPECT_EQ(3, call.bcL1Prot);

    // The switch off: valid values are ignored too.
    app.appSupportsCallingPartyInfo = false;
    KpridCall call2;
    vgw.getIeInfo(&r, &call2);
    EXPECT_EQ(2, call2.callingTon);
    EXPECT_EQ(1, call2.callingNpi);
}

TEST(TandrelGetIeInfo, CountsBeyondTheFieldsAreCut) {
    PridTest::ScopedLog log;
    VgwHandler vgw;
    t_tandrel_callstart r{};
    // A full called field without a terminating zero, and counts that
    // claim more than the field holds.
    std::memset(r.called.digits, '7', sizeof r.called.digits);
    r.called.count = 32;
    std::memset(r.calling.digits, '8', sizeof r.calling.digits);
    r.calling.count = 250;
    r.redirecting.count = 200;
    std::memset(r.caller_name, 'N', sizeof r.caller_name);
    KpridCall call;
    vgw.getIeInfo(&r, &call);
    EXPECT_EQ(std::string(30, '7'), call.getCalledNumber());
    EXPECT_EQ(std::string(30, '8'), call.getCallingNumber());
    EXPECT_EQ(0, call.getRdnisCnt());
    EXPECT_EQ(30, call.getCallingNameCnt());
}

// --------------------------------------------------------------------------
// Receive checks.
class ReceiveFixture : public ::testing::Test {
protected:
    ReceiveFixture() {
        handler.setRemoteAddr("127.0.0.65", 53000, false);
        handler.setRemoteAddr("127.0.0.65", 53001, true);
        handler.SetTandrelListener(&listener);
    }
    const sockaddr_in& from(bool in_bPriority) { return handler.remoteAddress(in_bPriority); }
    // A record as the gateway sends it (0-based numbering).
    static size_t wire(uint32_t id) { return tandrelIsCallStartLayout(id) ? TANDREL_CALLSTART_LEN : TANDREL_SHORT_LEN; }
    static std::vector<uint8_t> record(uint32_t id, uint32_t seq, int span, int chan, uint32_t group, int sid) {
        t_tandrel_callstart r{};
        r.version = TANDREL_VERSION;
        r.event_id = id;
        r.seq_out = seq;
        r.span = static_cast<uint8_t>(span);
        r.channel = static_cast<uint8_t>(chan);
        r.trunk_group = group;
        r.setup_id = static_cast<uint16_t>(sid);
        // The receive buffer: the record, zero-filled to the largest size.
        std::vector<uint8_t> v(TANDREL_MAX_LEN + 16, 0);
        std::memcpy(v.data(), &r, sizeof r);
        return v;
    }
    void receive(std::vector<uint8_t>& v, size_t len, bool in_bPriority = false) {
        handler.processReceived(v.data(), len, from(in_bPriority), in_bPriority);
    }

    PridTest::SyslogCapture capture;
    PridTest::ScopedLog log;
    TandrelHandler handler;
    RecordingListener listener;
};

TEST_F(ReceiveFixture, NumberingOfGoodRecords) {
    struct Row {
        uint32_t id;
        int span, chan;
        uint32_t group;
        int sid;
        int wantSpan, wantChan;
        uint32_t wantGroup;
    };
    const Row rows[] = {
        {TANDREL_CALL_STOPPED, 0, 0, 0, 0, 1, 1, 1},
        {TANDREL_CALL_START_ACK, 1, 22, 5, 0, 2, 23, 6},
        {TANDREL_CALL_ANSWERED, 63, 30, 0, 4, 64, 31, 1},
        {TANDREL_CALL_STOPPED_ACK, 0, 0, 0, 0, 1, 1, 1},
        {TANDREL_CALL_PROGRESS, 0, 2, 0, 4, 1, 3, 1},
        {TANDREL_CALL_START_NACK, 0, 4, 0, 12, 0, 4, 1},
        {TANDREL_CALL_START_NACK, 0, 4, 0, 0, 1, 5, 1},
        {TANDREL_CALL_START_NACK_ACK, 0, 4, 0xFFFFFFFF, 12, 0, 4, 0},
        {TANDREL_CALL_START, 0, 0, 1, 12, 0, 0, 2},
        {TANDREL_CALL_START, 0, 0, 63, 12, 0, 0, 64},
        {TANDREL_SYSTEM_RESTART_ACK, 0, 0, 0, 0, 0, 0, 1},
    };
    uint32_t seq = 0;
    for (const Row& row : rows) {
        listener.records.clear();
        auto v = record(row.id, seq++, row.span, row.chan, row.group, row.sid);
        receive(v, wire(row.id));
        ASSERT_EQ(1u, listener.records.size()) << row.id << " sid " << row.sid;
        const Delivered& d = listener.records[0];
        EXPECT_EQ(row.id, d.id);
        EXPECT_EQ(row.wantSpan, d.span) << row.id;
        EXPECT_EQ(row.wantChan, d.channel) << row.id;
        EXPECT_EQ(row.wantGroup, d.group) << row.id;
    }
    EXPECT_TRUE(listener.errors.empty());
}

TEST_F(ReceiveFixture, BadRecordsAreRefusedWithTheirLine) {
    struct Row {
        const char* what;
        std::vector<uint8_t> data;
        size_t len;
        bool priority;
        int code;  // 0: none
        const char* line;
        // A refused CALL_START is still handed on (call control answers it
        // with a CALL_START_NACK): its setup id and custom length as given.
        int handedOnSid = -1;
        uint16_t handedOnCustom = 0;
    };
    auto rec = [](uint32_t id, int span, int chan, uint32_t group, int sid) {
        return record(id, 0, span, chan, group, sid);
    };
    std::vector<Row> rows;
    {
        auto v = rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0);
        v[0] = 102;
        rows.push_back({"wrong version", v, 27, false, 3, "Invalid tandrel version 102, expecting 103"});
    }
    {
        auto v = rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0);
        v[0] = 0;
        rows.push_back({"wrong version and short", v, 10, false, 3, "Invalid tandrel version 0, expecting 103"});
    }
    {
        // One byte: as the zero-filled buffer holds it, version 103 and far
        // too short, so corrupt; not a wrong version.
        auto v = rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0);
        v.assign(v.size(), 0);
        v[0] = 0x67;
        rows.push_back({"one byte 0x67", v, 1, false, 2, "Corrupted message received (len:1) (27|1074)"});
        auto w = v;
        w[0] = 0x66;
        rows.push_back({"one byte 0x66", w, 1, false, 3, "Invalid tandrel version 102, expecting 103"});
    }
    rows.push_back({"short", rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0), 26, false, 2,
                    "Corrupted message received (len:26) (27|1074)"});
    rows.push_back({"longer than the buffer", rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0), 1075, false, 2,
                    "Corrupted message received (len:1075) (27|1074)"});
    rows.push_back({"unknown event id", rec(99, 0, 0, 0, 0), 27, false, 0, "Error: Unhandled tandrel event (id:99)"});
    rows.push_back({"heartbeat on the normal socket", rec(TANDREL_HEARTBEAT, 0, 0, 0, 0), 27, false, 0,
                    "Error: Unhandled tandrel event (id:137)"});
    rows.push_back({"call record on the priority socket", rec(TANDREL_CALL_STOPPED, 0, 0, 0, 0), 27, true, 0,
                    "Error: Unhandled tandrel priority event (id:133)"});
    // A CALL_START there is handed on only to be refused (the gateway waits
    // for its answer).
    rows.push_back({"call start on the priority socket", rec(TANDREL_CALL_START, 0, 0, 1, 9), 174, true, 0,
                    "Error: Unhandled tandrel priority event (id:128)", 9, TANDREL_CUSTOM_UNREADABLE});
    rows.push_back({"trunk group 0xFFFFFFFF", rec(TANDREL_CALL_START, 0, 0, 0xFFFFFFFF, 5), 174, false, 0,
                    "Invalid span/chan/group in CALL_START [s:0, c:0, g:4294967295, sid:5] - refused", 5, 0});
    rows.push_back({"trunk group above 64", rec(TANDREL_CALL_START, 0, 0, 64, 6), 174, false, 0,
                    "Invalid span/chan/group in CALL_START [s:0, c:0, g:64, sid:6] - refused", 6, 0});
    rows.push_back({"span 200", rec(TANDREL_CALL_STOPPED, 200, 0, 0, 0), 27, false, 0,
                    "Invalid span/chan/group in CALL_STOPPED [s:200, c:0, g:0, sid:0] - refused"});
    rows.push_back({"channel 31", rec(TANDREL_CALL_ANSWERED, 0, 31, 0, 0), 27, false, 0,
                    "Invalid span/chan/group in CALL_ANSWERED [s:0, c:31, g:0, sid:0] - refused"});
    rows.push_back({"span 255 (span field left 0 by a gateway builder)", rec(TANDREL_CALL_START_NACK, 255, 255, 0, 0),
                    27, false, 0, "Invalid span/chan/group in CALL_START_NACK [s:255, c:255, g:0, sid:0] - refused"});
    {
        auto v = rec(TANDREL_CALL_START, 0, 0, 1, 5);
        v[172] = 10;  // 10 bytes of custom data announced, none sent
        rows.push_back({"custom length past the record", v, 174, false, 2,
                        "Corrupted message received (len:174) (custom length:10)", 5, TANDREL_CUSTOM_UNREADABLE});
    }
    rows.push_back({"call-start layout cut short", rec(TANDREL_CALL_START, 0, 0, 1, 7), 173, false, 2,
                    "Corrupted message received (len:173) (custom length:0)", 7, TANDREL_CUSTOM_UNREADABLE});
    {
        auto v = rec(TANDREL_CALL_PROGRESS, 0, 0, 1, 5);
        v[172] = 10;
        rows.push_back({"progress with custom length past the record", v, 174, false, 2,
                        "Corrupted message received (len:174) (custom length:10)"});
    }
    {
        auto v = rec(TANDREL_CALL_START, 0, 0, 1, 5);
        rows.push_back({"from another address", v, 174, false, 0, "Record from unexpected address 127.0.0.9:53000 refused"});
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.what);
        listener.records.clear();
        listener.errors.clear();
        capture.clear();
        if (std::string(row.what) == "from another address") {
            sockaddr_in other = from(false);
            inet_pton(AF_INET, "127.0.0.9", &other.sin_addr);
            handler.processReceived(row.data.data(), row.len, other, false);
        } else {
            receive(row.data, row.len, row.priority);
        }
        if (row.handedOnSid < 0) {
            EXPECT_TRUE(listener.records.empty());
        } else {
            ASSERT_EQ(1u, listener.records.size());
            EXPECT_EQ(TANDREL_CALL_START, listener.records[0].id);
            EXPECT_EQ(row.handedOnSid, listener.records[0].sid);
            EXPECT_EQ(row.handedOnCustom, listener.records[0].custom);
        }
        if (row.code)
            EXPECT_EQ(std::vector<int>{row.code}, listener.errors);
        else
            EXPECT_TRUE(listener.errors.empty());
        EXPECT_TRUE(capture.waitFor(row.line)) << capture.dump();
    }
}

TEST_F(ReceiveFixture, SequenceNumbers) {
    // A gateway that starts at 1 while 0 is expected: one code-4 line, the
    // record still delivered, then the count goes on from it.
    auto v = record(TANDREL_CALL_STOPPED, 1, 0, 0, 0, 0);
    receive(v, 27);
    EXPECT_EQ(std::vector<int>{4}, listener.errors);
    EXPECT_EQ(1u, listener.records.size());
    EXPECT_TRUE(capture.waitFor("Invalid sequence number Expect:0 Rx:1")) << capture.dump();
    EXPECT_EQ(2u, handler.getExpectedNumber());
    listener.errors.clear();
    for (uint32_t seq = 2; seq <= 5; ++seq) {
        auto w = record(TANDREL_CALL_STOPPED, seq, 0, 0, 0, 0);
        receive(w, 27);
    }
    EXPECT_TRUE(listener.errors.empty());
    // 7 while 6 is expected: code 4, delivered, then 8 expected.
    auto g = record(TANDREL_CALL_STOPPED, 7, 0, 0, 0, 0);
    receive(g, 27);
    EXPECT_EQ(std::vector<int>{4}, listener.errors);
    EXPECT_TRUE(capture.waitFor("Invalid sequence number Expect:6 Rx:7"));
    EXPECT_EQ(8u, handler.getExpectedNumber());
    EXPECT_EQ(6u, listener.records.size());
    // 0 restarts the count without a complaint.
    listener.errors.clear();
    auto z = record(TANDREL_CALL_STOPPED, 0, 0, 0, 0, 0);
    receive(z, 27);
    EXPECT_TRUE(listener.errors.empty());
    EXPECT_EQ(1u, handler.getExpectedNumber());
    // Refused records (bad ranges, unknown ids) still count in the sequence.
    auto bad = record(TANDREL_CALL_STOPPED, 1, 200, 0, 0, 0);
    receive(bad, 27);
    EXPECT_EQ(2u, handler.getExpectedNumber());
}

TEST_F(ReceiveFixture, PriorityRecords) {
    auto restart = record(TANDREL_SYSTEM_RESTART, 0, 0, 0, 0, 0);
    receive(restart, 27, true);
    ASSERT_EQ(1u, listener.records.size());
    EXPECT_EQ(TANDREL_SYSTEM_RESTART, listener.records[0].id);
    EXPECT_EQ(0, listener.records[0].span) << "priority records are not renumbered";
    listener.records.clear();
    auto hb = record(TANDREL_HEARTBEAT, 0, 255, 255, 0xFFFFFFFF, 0);
    receive(hb, 27, true);
    EXPECT_TRUE(listener.records.empty());
    EXPECT_EQ(0, handler.getHeartBeatMisses());
}

TEST_F(ReceiveFixture, TransmitWhileStoppedSendsNothing) {
    t_tandrel_short r{};
    r.event_id = TANDREL_CALL_STOPPED;
    EXPECT_FALSE(handler.transmit(&r));
    EXPECT_TRUE(capture.waitFor("Tandrel not running, discarding msg"));
    EXPECT_EQ(0u, handler.getSendingCounter());
}

// --------------------------------------------------------------------------
// The numbering around a SYSTEM_RESTART, whatever the threads' timing.  A
// gateway in the test's hands stands behind both sockets and answers each
// SYSTEM_RESTART at once: it starts its own numbering over and queues a
// SYSTEM_RESTART_ACK and a CALL_START for the normal receive thread as the
// send that carried the restart returns, so the daemon may take them before
// its sending thread has gone on.  A restart's send can also be held until
// the test lets it go, and be refused.
class InstantGateway {
public:
    enum { ANSWER_WAIT_MS = 10000 };

    // One of the daemon's two sockets: what it sends goes to the gateway,
    // what the gateway queued for it is what it receives.
    class Socket : public TandrelSocket {
    public:
        Socket(InstantGateway& in_gateway, bool in_bPriority) : m_gateway(in_gateway), m_bPriority(in_bPriority) {}
        bool create() override { return true; }
        bool setNoDelay() override { return true; }
        bool bind(const sockaddr_in&, const sockaddr_in& in_remote) override {
            m_remote = in_remote;
            return true;
        }
        bool listen(int) override { return true; }
        int waitReadable(int in_iMs) override { return m_gateway.waitQueued(m_bPriority, in_iMs) ? 1 : 0; }
        ssize_t receive(void* out_pBuffer, size_t in_uiSize, sockaddr_in& out_from) override {
            out_from = m_remote;
            return m_gateway.take(m_bPriority, out_pBuffer, in_uiSize);
        }
        ssize_t send(const void* in_pData, size_t in_uiLength) override {
            return m_gateway.fromDaemon(m_bPriority, in_pData, in_uiLength);
        }
        void close() override {}
        const char* backendName() const override { return "test gateway"; }

    private:
        InstantGateway& m_gateway;
        bool m_bPriority;
        sockaddr_in m_remote{};
    };

    struct Sent {
        bool priority;
        t_tandrel_callstart record;
    };

    // Queues a record for the daemon as the gateway sends it: normal
    // records numbered by the gateway; span, channel and group 0-based.
    void send(uint32_t in_uiId, uint16_t in_usSetupId = 0) {
        std::lock_guard<std::mutex> l(m_mutex);
        queueLocked(in_uiId, in_usSetupId);
    }
    // Whether the gateway answers the daemon's HEARTBEATs (its own heartbeats
    // then keep the daemon's watch quiet).
    void setHeartBeats(bool in_bOn) { m_bHeartBeats = in_bOn; }
    void setAnswerRestarts(bool in_bOn) { m_bAnswerRestarts = in_bOn; }
    // Whether a SYSTEM_RESTART fails to go out (EPIPE).
    void setRefuseRestarts(bool in_bOn) { m_bRefuseRestarts = in_bOn; }
    // The send of the next SYSTEM_RESTART waits in the socket until
    // releaseRestart().
    void holdNextRestart() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_bHoldNextRestart = true;
    }
    // Waits until a SYSTEM_RESTART's send is held.
    bool waitRestartHeld() {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(ANSWER_WAIT_MS), [&] { return m_bRestartHeld; });
    }
    void releaseRestart() {
        std::lock_guard<std::mutex> l(m_mutex);
        m_bRestartReleased = true;
        m_cond.notify_all();
    }
    // The setup id of the CALL_START that answered the last SYSTEM_RESTART.
    uint16_t lastRestartCall() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_usLastRestartCall;
    }
    // Everything the daemon sent but heartbeats, in order.
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_sent;
    }
    // Waits until the daemon sent a normal record of this id and setup id
    // (at most in_iMs); it and the normal records sent before it since the
    // last SYSTEM_RESTART.
    bool waitSent(uint32_t in_uiId, uint16_t in_usSetupId, std::vector<Sent>* out_pSinceRestart = nullptr,
                  int in_iMs = ANSWER_WAIT_MS) {
        std::unique_lock<std::mutex> l(m_mutex);
        const bool bSent = m_cond.wait_for(l, std::chrono::milliseconds(in_iMs),
                                           [&] { return sentLocked(in_uiId, in_usSetupId); });
        if (out_pSinceRestart) {
            out_pSinceRestart->clear();
            for (const Sent& s : m_sent) {
                if (s.record.event_id == TANDREL_SYSTEM_RESTART) out_pSinceRestart->clear();
                else if (!s.priority) out_pSinceRestart->push_back(s);
            }
        }
        return bSent;
    }
    bool waitRestartsAnswered(size_t in_uiCount, int in_iMs) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(in_iMs),
                               [&] { return m_uiRestartsAnswered >= in_uiCount; });
    }

private:
    bool waitQueued(bool in_bPriority, int in_iMs) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(in_iMs), [&] { return !m_aQueue[in_bPriority].empty(); });
    }
    ssize_t take(bool in_bPriority, void* out_pBuffer, size_t in_uiSize) {
        std::lock_guard<std::mutex> l(m_mutex);
        std::deque<std::vector<uint8_t>>& q = m_aQueue[in_bPriority];
        if (q.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const std::vector<uint8_t> v = std::move(q.front());
        q.pop_front();
        std::memcpy(out_pBuffer, v.data(), std::min(v.size(), in_uiSize));
        return static_cast<ssize_t>(v.size());
    }
    ssize_t fromDaemon(bool in_bPriority, const void* in_pData, size_t in_uiLength) {
        Sent s{in_bPriority, {}};
        std::memcpy(&s.record, in_pData, std::min(in_uiLength, sizeof s.record));
        std::unique_lock<std::mutex> l(m_mutex);
        if (s.record.event_id == TANDREL_HEARTBEAT) {
            if (m_bHeartBeats) queueLocked(TANDREL_HEARTBEAT, 0);
            return static_cast<ssize_t>(in_uiLength);
        }
        if (s.record.event_id == TANDREL_SYSTEM_RESTART && m_bHoldNextRestart) {
            m_bHoldNextRestart = false;
            m_bRestartHeld = true;
            m_cond.notify_all();
            m_cond.wait(l, [&] { return m_bRestartReleased; });
            m_bRestartHeld = m_bRestartReleased = false;
        }
        if (s.record.event_id == TANDREL_SYSTEM_RESTART && m_bRefuseRestarts) {
            errno = EPIPE;
            return -1;
        }
        m_sent.push_back(s);
        m_cond.notify_all();
        if (s.record.event_id == TANDREL_SYSTEM_RESTART && m_bAnswerRestarts) {
            m_uiSeqOut = 0;
            const uint16_t usSetupId = m_usLastRestartCall = ++m_usNextSetupId;
            queueLocked(TANDREL_SYSTEM_RESTART_ACK, 0);
            queueLocked(TANDREL_CALL_START, usSetupId);
            ++m_uiRestartsAnswered;
        }
        return static_cast<ssize_t>(in_uiLength);
    }
    void queueLocked(uint32_t in_uiId, uint16_t in_usSetupId) {
        t_tandrel_callstart r{};
        r.version = TANDREL_VERSION;
        r.event_id = in_uiId;
        r.setup_id = in_usSetupId;
        if (!tandrelIsPriority(in_uiId)) r.seq_out = m_uiSeqOut++;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
        m_aQueue[tandrelIsPriority(in_uiId)].emplace_back(p, p + tandrelWireLength(r));
        m_cond.notify_all();
    }
    bool sentLocked(uint32_t in_uiId, uint16_t in_usSetupId) const {
        for (const Sent& s : m_sent)
            if (s.record.event_id == in_uiId && s.record.setup_id == in_usSetupId) return true;
        return false;
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::vector<uint8_t>> m_aQueue[2];  // normal, priority
    std::vector<Sent> m_sent;                       // all but heartbeats
    uint32_t m_uiSeqOut = 0;
    uint16_t m_usNextSetupId = 0;
    uint16_t m_usLastRestartCall = 0;
    size_t m_uiRestartsAnswered = 0;
    bool m_bHoldNextRestart = false;
    bool m_bRestartHeld = false;
    bool m_bRestartReleased = false;
    std::atomic<bool> m_bHeartBeats{true};
    std::atomic<bool> m_bAnswerRestarts{true};
    std::atomic<bool> m_bRefuseRestarts{false};
};

// Answers as the daemon does: a gateway's SYSTEM_RESTART with
// SYSTEM_RESTART_ACK and a SYSTEM_RESTART of its own, a dead gateway with a
// SYSTEM_RESTART, a CALL_START and a CALL_STOPPED with their ACKs.
class AnsweringListener : public TandrelListener {
public:
    explicit AnsweringListener(TandrelHandler& in_handler) : m_handler(in_handler) {}
    void OnTandrelError(int in_iCode) override {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_errors.push_back(in_iCode);
        }
        if (in_iCode == TandrelHandler::TANDREL_ERR_DEAD) answer(TANDREL_SYSTEM_RESTART, 0);
    }
    void OnTandrelMessage(t_tandrel_callstart* r) override {
        switch (r->event_id) {
        case TANDREL_SYSTEM_RESTART:
            answer(TANDREL_SYSTEM_RESTART_ACK, 0);
            answer(TANDREL_SYSTEM_RESTART, 0);
            break;
        case TANDREL_CALL_START:
            answer(TANDREL_CALL_START_ACK, r->setup_id);
            break;
        case TANDREL_CALL_STOPPED:
            answer(TANDREL_CALL_STOPPED_ACK, r->setup_id);
            break;
        default:
            break;
        }
    }
    std::vector<int> errors() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_errors;
    }

private:
    void answer(uint32_t in_uiId, uint16_t in_usSetupId) {
        t_tandrel_short r{};
        r.event_id = in_uiId;
        r.setup_id = in_usSetupId;
        if (!tandrelIsPriority(in_uiId) && in_uiId != TANDREL_SYSTEM_RESTART_ACK) r.span = r.channel = r.trunk_group = 1;
        m_handler.transmit(&r);
    }

    TandrelHandler& m_handler;
    std::mutex m_mutex;
    std::vector<int> m_errors;
};

// The daemon's transport with the gateway behind its sockets, started:
// the start-up restart is answered (SYSTEM_RESTART_ACK, then a CALL_START)
// before it returns.
void startWithGateway(TandrelHandler& io_handler, AnsweringListener& in_listener, InstantGateway& in_gateway) {
    io_handler.setRemoteAddr("127.0.0.65", 53000, false);
    io_handler.setRemoteAddr("127.0.0.65", 53001, true);
    io_handler.setLocalAddr("127.0.0.66", 53000, false);
    io_handler.setLocalAddr("127.0.0.66", 53001, true);
    io_handler.setHeartBeatUnit(std::chrono::milliseconds(50));
    io_handler.SetTandrelListener(&in_listener);
    io_handler.setSocketFactory(
        [&in_gateway](bool in_bPriority) { return std::make_unique<InstantGateway::Socket>(in_gateway, in_bPriority); });
    ASSERT_TRUE(io_handler.start());
    ASSERT_TRUE(in_gateway.waitRestartsAnswered(1, InstantGateway::ANSWER_WAIT_MS));
}

// After the start-up restart, after the restart sent in answer to the
// gateway's, and after the restart of a gateway whose heartbeats stopped,
// the daemon's answer to the gateway's first CALL_START is its record 1,
// and the gateway's records are counted from its SYSTEM_RESTART_ACK on:
// no sequence fault either way, though the gateway's answer was there
// before the send of the restart returned.
TEST(TandrelRestartNumbering, RecordsAfterARestartAreNumberedFromItWhateverTheTiming) {
    struct Case {
        const char* what;
        // Makes the daemon restart the link once more, after the start-up
        // restart and records both ways (none: the start-up restart alone).
        std::function<void(InstantGateway&)> restart;
    };
    const Case cases[] = {
        {"start-up restart", nullptr},
        {"restart in answer to the gateway's", [](InstantGateway& gw) { gw.send(TANDREL_SYSTEM_RESTART); }},
        {"restart after the gateway's heartbeats stopped", [](InstantGateway& gw) { gw.setHeartBeats(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PridTest::SyslogCapture capture;
        PridTest::ScopedLog log;
        InstantGateway gateway;
        TandrelHandler handler;
        AnsweringListener listener(handler);
        ASSERT_NO_FATAL_FAILURE(startWithGateway(handler, listener, gateway));
        if (c.restart) {
            // Numbers carried over from before the restart would show.
            for (uint16_t usSetupId = 101; usSetupId <= 103; ++usSetupId) {
                gateway.send(TANDREL_CALL_STOPPED, usSetupId);
                ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED_ACK, usSetupId));
            }
            c.restart(gateway);
            ASSERT_TRUE(gateway.waitRestartsAnswered(2, 2 * InstantGateway::ANSWER_WAIT_MS));
            gateway.setHeartBeats(true);
        }
        // The daemon's answer to the CALL_START that followed the restart,
        // then one more record from the gateway and its answer.
        ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_START_ACK, gateway.lastRestartCall()));
        gateway.send(TANDREL_CALL_STOPPED, 200);
        std::vector<InstantGateway::Sent> since;
        ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED_ACK, 200, &since));
        gateway.setAnswerRestarts(false);
        handler.stop();
        log.handler().stop();

        // Normal records since the restart: numbered 1 and 2, each with the
        // gateway's next number (its SYSTEM_RESTART_ACK was 0, CALL_START 1,
        // CALL_STOPPED 2).
        ASSERT_EQ(2u, since.size());
        EXPECT_EQ(TANDREL_CALL_START_ACK, +since[0].record.event_id);
        EXPECT_EQ(1u, +since[0].record.seq_out);
        EXPECT_EQ(2u, +since[0].record.seq_in);
        EXPECT_EQ(TANDREL_CALL_STOPPED_ACK, +since[1].record.event_id);
        EXPECT_EQ(2u, +since[1].record.seq_out);
        EXPECT_EQ(3u, +since[1].record.seq_in);
        for (int iCode : listener.errors()) EXPECT_NE(TandrelHandler::TANDREL_ERR_SEQUENCE, iCode);
        EXPECT_EQ(0u, capture.count("Invalid sequence number")) << capture.dump();
    }
}

// A SYSTEM_RESTART that cannot be sent leaves the numbering as it was (the
// gateway never heard of it, and is sent it again while unanswered): the
// daemon's next record goes on from its last, and the gateway's next is
// counted without a fault.
TEST(TandrelRestartNumbering, ARestartThatCannotBeSentLeavesTheNumberingAsItWas) {
    PridTest::SyslogCapture capture;
    PridTest::ScopedLog log;
    InstantGateway gateway;
    TandrelHandler handler;
    AnsweringListener listener(handler);
    ASSERT_NO_FATAL_FAILURE(startWithGateway(handler, listener, gateway));
    gateway.send(TANDREL_CALL_STOPPED, 101);
    ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED_ACK, 101));
    // Sent 2 (CALL_START_ACK, CALL_STOPPED_ACK), expecting 3.
    EXPECT_EQ(2u, handler.getSendingCounter());
    EXPECT_EQ(3u, handler.getExpectedNumber());
    gateway.setRefuseRestarts(true);
    t_tandrel_short restart{};
    restart.event_id = TANDREL_SYSTEM_RESTART;
    EXPECT_FALSE(handler.transmit(&restart));
    EXPECT_EQ(2u, handler.getSendingCounter());
    EXPECT_EQ(3u, handler.getExpectedNumber());
    gateway.send(TANDREL_CALL_STOPPED, 102);
    std::vector<InstantGateway::Sent> since;
    ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED_ACK, 102, &since));
    ASSERT_FALSE(since.empty());
    EXPECT_EQ(3u, +since.back().record.seq_out);
    EXPECT_EQ(4u, +since.back().record.seq_in);
    gateway.setRefuseRestarts(false);
    gateway.setAnswerRestarts(false);
    handler.stop();
    log.handler().stop();
    EXPECT_LE(1u, capture.count("Transmission failed (errno:32:Broken pipe)")) << capture.dump();
    for (int iCode : listener.errors()) EXPECT_NE(TandrelHandler::TANDREL_ERR_SEQUENCE, iCode);
    EXPECT_EQ(0u, capture.count("Invalid sequence number")) << capture.dump();
}

// A record that another thread sends while a SYSTEM_RESTART is still on its
// way (a CALL_STOPPED while call control clears the calls) goes out after
// the restart, numbered from it; when the restart cannot be sent, the
// record goes on from the numbering the gateway knows, and so does the
// daemon's after it.
TEST(TandrelRestartNumbering, ARecordSentWhileTheRestartIsOnItsWayFollowsIt) {
    struct Case {
        const char* what;
        bool refuse;  // the restart's send fails (EPIPE)
        // Restarts that reached the gateway before the record: the start-up
        // one, then the held one when it went (an unanswered restart may be
        // sent again meanwhile).
        size_t restartsBefore;
        uint32_t seqOut, seqIn;  // the record's numbers
    };
    const Case cases[] = {
        {"restart sent", false, 2, 1, 0},
        // Sent 2 before (CALL_START_ACK, CALL_STOPPED_ACK), expecting 3.
        {"restart refused", true, 1, 3, 3},
    };
    // How long the test looks for the record while the restart is held: the
    // transport must not send it then.
    const int kHeldLookMs = 500;
    const uint16_t kGapCall = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PridTest::SyslogCapture capture;
        PridTest::ScopedLog log;
        InstantGateway gateway;
        TandrelHandler handler;
        AnsweringListener listener(handler);
        ASSERT_NO_FATAL_FAILURE(startWithGateway(handler, listener, gateway));
        gateway.send(TANDREL_CALL_STOPPED, 101);
        ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED_ACK, 101));
        gateway.setAnswerRestarts(false);
        gateway.setRefuseRestarts(c.refuse);
        gateway.holdNextRestart();
        std::thread restarter([&] {
            t_tandrel_short r{};
            r.event_id = TANDREL_SYSTEM_RESTART;
            handler.transmit(&r);
        });
        ASSERT_TRUE(gateway.waitRestartHeld());
        std::thread stopper([&] {
            t_tandrel_short r{};
            r.event_id = TANDREL_CALL_STOPPED;
            r.span = r.channel = r.trunk_group = 1;
            r.setup_id = kGapCall;
            handler.transmit(&r);
        });
        EXPECT_FALSE(gateway.waitSent(TANDREL_CALL_STOPPED, kGapCall, nullptr, kHeldLookMs))
            << "sent while the restart was still on its way";
        gateway.releaseRestart();
        restarter.join();
        stopper.join();
        ASSERT_TRUE(gateway.waitSent(TANDREL_CALL_STOPPED, kGapCall));
        if (c.refuse) {
            EXPECT_EQ(3u, handler.getSendingCounter());
            EXPECT_EQ(3u, handler.getExpectedNumber());
        }
        // (An unanswered restart is sent again later, numbering from it
        // again: only the records up to the gap's are looked at.)
        const std::vector<InstantGateway::Sent> sent = gateway.sent();
        handler.stop();
        log.handler().stop();

        size_t uiRestarts = 0;
        const InstantGateway::Sent* pGap = nullptr;
        for (const InstantGateway::Sent& s : sent) {
            if (s.record.event_id == TANDREL_SYSTEM_RESTART) ++uiRestarts;
            if (s.record.event_id != TANDREL_CALL_STOPPED || s.record.setup_id != kGapCall) continue;
            pGap = &s;
            break;
        }
        ASSERT_NE(nullptr, pGap);
        EXPECT_LE(c.restartsBefore, uiRestarts) << "restarts before the record";
        EXPECT_EQ(c.seqOut, +pGap->record.seq_out);
        EXPECT_EQ(c.seqIn, +pGap->record.seq_in);
    }
}

} // namespace
