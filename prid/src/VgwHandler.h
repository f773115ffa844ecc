// Builds every tandrel record that call control sends to the gateway from a
// call record, and reads a gateway CALL_START's numbers, name and bearer
// into a new call record.
#ifndef PRID_VGWHANDLER_H
#define PRID_VGWHANDLER_H

#include "Tandrel.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class App;
class KpridCall;
class TandrelHandler;

class VgwHandler {
public:
    VgwHandler() : m_pTandrel(nullptr), m_pApp(nullptr) {}

    void setTandrelPtr(TandrelHandler* in_p) { m_pTandrel = in_p; }
    void setAppPtr(App* in_p) { m_pApp = in_p; }
    // Where the records go instead of the transport (tests, tools): the
    // whole record as built, before the transport numbers it.  Set it
    // before the daemon's threads start: senders read it without a lock.
    typedef std::function<bool(const uint8_t* in_pRecord, size_t in_szLength)> RecordSink;
    void setRecordSink(RecordSink in_sink) { m_sink = std::move(in_sink); }

    // Each builds one zero-filled record from the call and hands it to the
    // transport; the result is the transport's.  Callers hold the lock of
    // the call's B-channel.
    bool sendCallStart(KpridCall* in_pCall);
    bool sendCallStartAck(KpridCall* in_pCall);
    bool sendCallStartNack(KpridCall* in_pCall);
    bool sendCallStartNackAck(KpridCall* in_pCall);
    bool sendCallAnswered(KpridCall* in_pCall);
    bool sendCallStopped(KpridCall* in_pCall);
    bool sendCallStoppedAck(KpridCall* in_pCall);
    bool sendTandrelProgress(KpridCall* in_pCall);
    bool sendDigitIn(KpridCall* in_pCall, char in_cDigit);

    // Numbers, name, bearer and layer-1 protocol of a received CALL_START
    // into the call.  Counts beyond the record's fields are cut to them.
    bool getIeInfo(const t_tandrel_callstart* in_pRecord, KpridCall* io_pCall);

    // The record builders without the sending, for the senders and tests.
    static void buildCallStart(KpridCall* in_pCall, t_tandrel_callstart& out_record);
    static void buildShort(uint32_t in_uiEventId, KpridCall* in_pCall, t_tandrel_short& out_record);
    static void buildProgress(KpridCall* in_pCall, t_tandrel_callstart& out_record);
    static void buildDigitIn(KpridCall* in_pCall, char in_cDigit, t_tandrel_callstart& out_record);
    // Bearer code from ITC and rate (the rate wins when it is not 64 kbit/s
    // and has a code); and back.
    static uint8_t bearerCode(uint8_t in_ucItc, uint8_t in_ucRate);
    static void bearerFromCode(uint8_t in_ucCode, uint8_t& out_ucItc, uint8_t& out_ucRate);

private:
    bool send(t_tandrel_callstart& io_record);
    bool send(t_tandrel_short& io_record);

    TandrelHandler* m_pTandrel;
    App* m_pApp;
    RecordSink m_sink;
};

#endif
