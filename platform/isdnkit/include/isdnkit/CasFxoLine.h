// The kit's CAS engine for one loop-start FXO line: the stack side of the
// line's signalling bits.  It reads the line driver's bits with
// MPH_CAS_READ_RQ (one pattern per poll), writes its own with
// MPH_CAS_WRITE_RQ, and uses the analog requests (acknowledge, caller id,
// call start, dial digits) of the driver's management entry.  Calls are
// reported to a listener (the kit's layer 4 side).
//
// Inbound: the line's a0 b0 (ring) is acknowledged; its a0 b1 offers the
// call (caller id read); answer() writes a0 b0; the line's a1 b1 (caller
// gone, or the far end cleared a connected call) is released with a1 b1,
// and the line's a0 b1 then with a0 b1.  Outbound: call() writes a0 b1
// (current feed); the line's a0 b0 takes the call start; the entry of call
// processing (a0 b1, a0 b0) takes the digits; after dialling (a0 b1) the
// pair a0 b0, a0 b1 means connected, a1 b1 ring-back, a1 b0 failure.
// release() clears a connected call from the stack side.
//
// One thread drives an engine (poll and the requests); not thread-safe.
#ifndef ISDNKIT_CASFXOLINE_H
#define ISDNKIT_CASFXOLINE_H

#include <isdnkit/zkit.h>

#include <functional>
#include <string>

namespace isdnkit {

class CasFxoLine {
public:
    enum State { IDLE, INCOMING, OFFERED, CONNECTED, RELEASING, OUT_REQUESTED, OUT_STARTED, OUT_DIALING,
                 OUT_DIALED, OUT_CONNECTING, OUT_FAILED };
    class Listener {
    public:
        virtual ~Listener() {}
        virtual void onIncomingCall(const std::string& /*in_strCallerId*/) {}
        virtual void onAlerting() {}
        virtual void onConnected() {}
        virtual void onFarEndCleared() {}
        virtual void onOutgoingFailed() {}
        virtual void onCleared() {}
    };
    // The driver's management entry (LldFromMeCmd, or a driver's own).
    typedef std::function<void(me_lld_cmds&)> DriverEntry;

    CasFxoLine(unsigned char in_ucIfc, DriverEntry in_driver, Listener& in_listener);

    // One bit read; reacts when the pattern changed.  The pattern read
    // (d c b a as a number).
    unsigned poll();
    bool answer();
    bool release();
    bool call(const std::string& in_strCallId, const std::string& in_strDigits);
    // Writes a0 b1 (current feed): the answer to a line that starts up and
    // waits for it.  Only while idle.
    bool feed();

    State getState() const { return m_eState; }
    static const char* stateName(State in_e);

private:
    void onBits(unsigned in_uiA, unsigned in_uiB);
    void writeBits(unsigned in_uiA, unsigned in_uiB);
    void request(unsigned char in_ucPrim, const std::string* in_pText);
    // The stack refused or failed the outgoing call (a1 b0): the listener
    // hears of it and the line goes back to idle bits.
    void outgoingFailed();
    std::string readCallerId();

    unsigned char m_ucIfc;
    DriverEntry m_driver;
    Listener& m_listener;
    State m_eState;
    unsigned m_uiLast;  // last pattern read
    std::string m_strCallId;
    std::string m_strDigits;
    unsigned m_uiStep;  // sub-step of the outbound road
};

} // namespace isdnkit

#endif
