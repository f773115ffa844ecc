// Gateway records: the wire layout, the builders of VgwHandler and the
// reading of a gateway CALL_START, and every receive check of the
// transport (source, version, length, layout, sequence, numbering, ranges)
// driven through TandrelHandler::processReceived without sockets.
#include "App.h"
#include "PridTestSupport.h"
#include "Tandrel.h"
#include "TandrelHandler.h"
#include "VgwHandler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

} // namespace
