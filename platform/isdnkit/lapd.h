// Q.921 LAPD data link for a PRI D-channel: point-to-point, TEI 0, SAPI 0,
// modulo-128 numbering, on the user or the network side.
//
// A pure engine: no threads, no sockets, no clock of its own. The owner
//  - gives it a listener that puts frames on the wire and takes layer-3 events,
//  - calls physicalUp() / physicalDown() as the D-channel comes and goes,
//  - calls establish() to bring the data link up (DL-ESTABLISH request) and
//    release() to take it down (DL-RELEASE request),
//  - passes every received frame (address, control, information; no flags,
//    no FCS) to receive(),
//  - calls tick(elapsed_ms) regularly (the kit uses a 10 ms tick) to run
//    T200 and T203,
//  - sends layer-3 messages with sendData() (DL-DATA request).
// The listener answers come synchronously from inside these calls; a
// listener may call back into the engine (e.g. sendData from lapdEstablished).
//
//     struct MyL3 : isdnkit::LapdListener { ... };
//     MyL3 l3;
//     isdnkit::Lapd link(isdnkit::Side::User, l3);
//     link.physicalUp();
//     link.establish();              // SABME goes out through lapdTransmit
//     link.receive(frame, length);   // UA -> lapdEstablished(true)
//     link.sendData(q931, n);        // I frame
//     link.tick(10);                 // every 10 ms
//
// Frames are checked against their length before anything is read; a frame
// that is too short, carries a bad address or an unknown control field is
// dropped, counted and reported through lapdError(); it never crashes nor
// is read past its end.
#ifndef ISDNKIT_LAPD_H
#define ISDNKIT_LAPD_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace isdnkit {

enum class Side { User, Network };

struct LapdConfig {
    unsigned t200Ms = 1000;  // retransmission timer
    unsigned t203Ms = 10000; // maximum time without frames exchanged (0: off)
    unsigned n200 = 3;       // maximum number of retransmissions
    unsigned k = 7;          // window: outstanding I frames (1..127)
    unsigned n201 = 260;     // maximum octets in an information field
    // Keep the link up: after a release that layer 3 did not ask for (peer
    // DISC, failed re-establishment), try again every T200 while the
    // physical layer is up and layer 3 wants the link.
    bool persistent = true;
    // Frames held for sending beyond the window before sendData refuses.
    unsigned maxQueued = 256;
};

// Layer-3 and wire side of the engine. The MDL-ERROR codes of lapdError are
// the Q.921 letters 'A'..'O'; malformed frames use 'N' (wrong length) and
// 'L' (undefined control field), frames not meant for us are not reported.
class LapdListener {
public:
    virtual ~LapdListener() = default;
    // One complete frame (address, control, information) to transmit.
    virtual void lapdTransmit(const uint8_t* in_pFrame, size_t in_szLength) = 0;
    // DL-ESTABLISH confirm (true: we asked for it) or indication (false).
    virtual void lapdEstablished(bool in_bConfirm) = 0;
    // DL-RELEASE confirm (true: we asked for it) or indication (false).
    virtual void lapdReleased(bool in_bConfirm) = 0;
    // DL-DATA indication: the information field of an in-sequence I frame.
    virtual void lapdData(const uint8_t* in_pData, size_t in_szLength) = 0;
    // MDL-ERROR indication and malformed-frame reports.
    virtual void lapdError(char in_cCode, const char* in_pText) {
        (void)in_cCode;
        (void)in_pText;
    }
};

class Lapd {
public:
    // Q.921 states (numbers as in the recommendation's SDL).
    enum class State {
        Inactive = 1,       // physical layer down
        TeiAssigned = 4,    // link released
        AwaitEstablish = 5, // SABME sent
        AwaitRelease = 6,   // DISC sent
        Established = 7,    // multiple frame established
        TimerRecovery = 8
    };

    struct Counters {
        unsigned framesIn = 0;        // frames given to receive()
        unsigned framesOut = 0;       // frames handed to lapdTransmit()
        unsigned malformed = 0;       // dropped: too short, bad address/control/length
        unsigned ignored = 0;         // well formed but not for us (other SAPI/TEI, UI, XID)
        unsigned retransmitted = 0;   // I frames sent again
        unsigned reestablished = 0;   // re-establishments after errors or peer SABME
        unsigned mdlErrors = 0;       // MDL-ERROR indications
    };

    Lapd(Side in_side, LapdListener& in_listener, LapdConfig in_config = {});
    Lapd(const Lapd&) = delete;
    Lapd& operator=(const Lapd&) = delete;

    void physicalUp();
    void physicalDown();
    void establish();
    void release();
    // Queues one layer-3 message. False when the link is released, the
    // message is empty or longer than N201, or the queue is full.
    bool sendData(const uint8_t* in_pData, size_t in_szLength);
    void receive(const uint8_t* in_pFrame, size_t in_szLength);
    void tick(unsigned in_uiElapsedMs);

    bool established() const { return m_state == State::Established || m_state == State::TimerRecovery; }
    State state() const { return m_state; }
    Side side() const { return m_side; }
    const Counters& counters() const { return m_counters; }
    const LapdConfig& config() const { return m_config; }
    // Sequence variables, for tests and diagnostics.
    unsigned vs() const { return m_uiVs; }
    unsigned va() const { return m_uiVa; }
    unsigned vr() const { return m_uiVr; }
    bool peerBusy() const { return m_bPeerBusy; }
    size_t queued() const { return m_vQueue.size(); }
    static const char* stateName(State in_state);

private:
    using Bytes = std::vector<uint8_t>;

    void handleU(uint8_t in_ucControl, bool in_bCommand, size_t in_szInfo);
    void frameReject(char in_cCode, const char* in_pText);
    void handleS(uint8_t in_ucType, unsigned in_uiNr, bool in_bCommand, bool in_bPf);
    void handleI(unsigned in_uiNs, unsigned in_uiNr, bool in_bPoll, const uint8_t* in_pInfo, size_t in_szInfo);
    void t200Expired();
    void t203Expired();

    void sendU(uint8_t in_ucControl, bool in_bCommand, bool in_bPf);
    void sendS(uint8_t in_ucType, bool in_bCommand, bool in_bPf);
    void sendI(unsigned in_uiNs, const Bytes& in_data, bool in_bPoll);
    void transmit(const uint8_t* in_pFrame, size_t in_szLength);
    void enquiry();
    void enquiryResponse(bool in_bFinal);
    void pumpQueue();
    void sendPendingAck();

    void establishDataLink();
    void reestablish(char in_cCode, const char* in_pText);
    void toReleased();
    void toEstablished();
    void discardQueue();
    void clearExceptions();
    bool nrValid(unsigned in_uiNr) const;
    void ackUpTo(unsigned in_uiNr);
    void invokeRetransmission();
    void mdlError(char in_cCode, const char* in_pText);
    void malformed(char in_cCode, const char* in_pText);

    void startT200() { m_uiT200Left = m_config.t200Ms ? m_config.t200Ms : 1; }
    void stopT200() { m_uiT200Left = 0; }
    void startT203() { m_uiT203Left = m_config.t203Ms; }
    void stopT203() { m_uiT203Left = 0; }

    Side m_side;
    LapdListener& m_listener;
    LapdConfig m_config;
    State m_state = State::Inactive;
    Counters m_counters;

    unsigned m_uiVs = 0, m_uiVa = 0, m_uiVr = 0;
    unsigned m_uiRc = 0;
    bool m_bPeerBusy = false;
    bool m_bRejectException = false;
    bool m_bAckPending = false;
    bool m_bL3Initiated = false;  // establishment asked for by layer 3: confirm it
    bool m_bWantUp = false;       // layer 3 wants the link (persistent mode)
    bool m_bIndicatedUp = false;  // layer 3 was told the link is up

    unsigned m_uiT200Left = 0;    // 0: stopped
    unsigned m_uiT203Left = 0;
    unsigned m_uiRetryLeft = 0;   // persistent mode: next SABME attempt

    std::deque<Bytes> m_vSent;    // sent, not acknowledged: N(S) = V(A) + index
    std::deque<Bytes> m_vQueue;   // waiting for the window
};

} // namespace isdnkit

#endif // ISDNKIT_LAPD_H
