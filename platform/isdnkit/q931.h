// Q.931 basic call control for one PRI D-channel (an NFAS group shares one
// engine), user side or network side, for the switch variants national/NI-2,
// DMS-100, 5ESS, 4ESS and ETSI NET5.
//
// A pure engine: no threads, no sockets, no clock of its own. The owner
//  - gives it a Q931Lower (data-link requests: establish, release, data) and
//    a Q931Listener (indications and confirmations),
//  - reports the data link with dlEstablished() / dlReleased() and hands
//    every received layer-3 message to dlData(),
//  - calls tick(elapsed_ms) regularly to run the timers,
//  - makes requests: setupRequest(), proceedingRequest(), alertingRequest(),
//    progressRequest(), connectRequest(), disconnectRequest(),
//    releaseRequest(), facilityRequest(), infoRequest(),
//    statusEnquiryRequest(), restartRequest().
// Listener calls come synchronously from inside these calls; a listener
// may make requests from inside its callbacks.
//
//     struct MyUpper : isdnkit::Q931Listener {
//         void q931Event(const isdnkit::Q931Event& ev) override { ... }
//     };
//     isdnkit::Q931Config cfg;                 // user side, NI-2, one T1
//     cfg.side = isdnkit::Side::User;
//     cfg.variant = isdnkit::Variant::National;
//     isdnkit::Q931 q931(cfg, lower, upper);
//     q931.dlEstablished();                     // link up: LinkUp event
//     isdnkit::Q931SetupParams p; p.channel = 1; p.called.m_strDigits = "5551234";
//     uint16_t id = q931.setupRequest(p);      // SETUP goes to lower.dlDataRequest
//     q931.dlData(bytes, n);                    // CONNECT -> ConnectInd(id)
//     q931.disconnectRequest(id, 16);           // DISCONNECT; RELEASE/RELEASE COMPLETE follow
//     q931.tick(10);
//
// Calls are named by a call id (1..992 by default, or from the owner's
// allocator), which is what the kit's layer 4 calls the connection id.
// Every indication carries the parsed message and the raw bytes received.
//
// Done by the engine itself: CONNECT ACKNOWLEDGE on CONNECT, RELEASE on
// DISCONNECT (once the listener returns, unless it cleared already or
// autoReleaseOnDisconnect is off), RELEASE COMPLETE on RELEASE, STATUS on
// STATUS ENQUIRY, RESTART ACKNOWLEDGE on RESTART, the answers of Q.931 5.8
// to malformed or unexpected messages (STATUS 96/97/98/100, RELEASE
// COMPLETE 81/96/100, or nothing), timers T303 T305 T308 T309 T310 T313
// T316 T322, and the data-link loss procedure (active calls kept for T309,
// the others cleared with cause 27) unless the owner runs that procedure
// itself (Q931Config::dataLinkProcedure).
//
// Call collision on the user side: when the network's SETUP asks for the
// channel of our own SETUP that has had no answer yet, the network's call
// gets the channel. Ours holds no channel from then on and waits for the
// network's answer: a call that only preferred the channel takes the one
// the network moves it to; one that asked for it exclusively is refused by
// the network (or cleared by us, cause 6, if the network names a channel).
// Its SETUP is not sent again on T303.
#ifndef ISDNKIT_Q931_H
#define ISDNKIT_Q931_H

#include "lapd.h"
#include "q931_msg.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace isdnkit {

enum class Variant { National, Dms100, Lucent5E, Att4ESS, Net5 };
const char* toString(Variant in_variant);

// Variant differences, all in one table (q931VariantTraits).
struct Q931VariantTraits {
    const char* name;
    uint8_t layer1;                 // user info layer 1 in our Bearer capability
    bool interfaceIdForNfas;        // explicit interface id in Channel identification when NFAS
    bool calledNumberMandatory;     // SETUP without Called party number is refused (cause 96)
    bool restartClass7;             // RESTART class 7 (all interfaces) accepted
    bool restartSlotMap;            // RESTART class 0 may name channels by a slot map
    uint8_t interfaceRestartClass;  // class we send to restart a whole interface
    bool inbandOnAlerting;          // our network-side ALERTING carries progress #8 unless given one
    bool networkExclusive;          // network side always names its channel as exclusive
    bool enquireOnReestablish;      // link back within T309: STATUS ENQUIRY (else STATUS, cause 31)
    unsigned t303, t305, t308, t309, t310, t313, t316, t322; // ms
};
const Q931VariantTraits& q931VariantTraits(Variant in_variant);

// Usable B-channels of an interface: bit n = channel number n.
constexpr uint32_t kT1Channels = 0x00FFFFFEu;                // 1..23 (24 is the D-channel)
constexpr uint32_t kT1NfasChannels = 0x01FFFFFEu;            // 1..24 (no D-channel)
constexpr uint32_t kE1Channels = 0xFFFFFFFEu & ~(1u << 16);  // 1..15, 17..31

// One PRI of the group. The first one carries the D-channel.
struct Q931Interface {
    uint8_t interface = 0;      // the kit's interface number (reported in events)
    uint8_t interfaceId = 0;    // NFAS interface identifier on the wire
    uint32_t channelMask = kT1Channels;
};

struct Q931Config {
    Side side = Side::User;
    Variant variant = Variant::National;
    std::vector<Q931Interface> interfaces{Q931Interface{}};
    bool nfas = false;              // channel ids carry the interface identifier
    uint8_t callRefLength = 2;
    bool autoReleaseOnDisconnect = true; // answer a DISCONNECT with RELEASE once the listener returns
    unsigned maxFrame = 260;        // longest message we send
    unsigned restartRetries = 2;    // RESTART sent again on T316 expiry
    unsigned statusEnquiryRetries = 2;
    // The engine's own data-link loss procedure: on release the calls that
    // are not active are cleared, T309 runs for the active ones and the link
    // is asked for again; on re-establishment STATUS ENQUIRY (NET5: STATUS,
    // cause 31) goes out for each of them. Off: the owner runs that
    // procedure (ending calls with clearCall), and dlReleased/dlEstablished
    // only follow the link (queued SETUPs and RESTARTs, LinkDown/LinkUp).
    bool dataLinkProcedure = true;
    // Optional call-id allocator shared by several engines; returns
    // kQ931NoCall when none is free. Default: 1..992 per engine.
    std::function<uint16_t()> allocCallId;
    std::function<void(uint16_t)> freeCallId;
};

constexpr uint16_t kQ931NoCall = 0xFFFF;

class Q931Lower {
public:
    virtual ~Q931Lower() = default;
    virtual void dlEstablishRequest() = 0;
    virtual void dlReleaseRequest() = 0;
    // One complete layer-3 message. False when the link refused it.
    virtual bool dlDataRequest(const uint8_t* in_pData, size_t in_szLength) = 0;
};

enum class Q931EventKind {
    SetupInd,        // incoming call: new callId, interface/channel chosen
    SetupAckInd,     // SETUP ACKNOWLEDGE: the peer wants more digits (send them with infoRequest)
    ProceedingInd,
    AlertingInd,
    ProgressInd,
    ConnectInd,      // our call answered (CONNECT received)
    ConnectAckInd,   // our CONNECT acknowledged
    DisconnectInd,   // peer DISCONNECT (cause)
    ReleaseInd,      // call gone: peer clearing, refusal, timer, restart, link loss (cause); callId now free
    ReleaseConf,     // call gone after our own clearing
    FacilityInd,     // callId or kQ931NoCall (call-independent)
    InfoInd,
    UserInfoInd,     // USER INFORMATION
    NotifyInd,
    StatusInd,       // STATUS received (cause, callState = peer's state)
    RestartInd,      // peer restarted channel (channel != 0) or interface
    RestartConf,     // our RESTART acknowledged (cause 0) or failed (cause 102)
    LinkUp,
    LinkDown,
    Error            // a received message refused (cause says why); callId when known
};
const char* toString(Q931EventKind in_kind);

// message and raw point into the received frame: valid during the callback only.
struct Q931Event {
    Q931EventKind kind = Q931EventKind::Error;
    uint16_t callId = kQ931NoCall;
    uint8_t interface = 0;
    uint8_t channel = 0;            // 0: none / whole interface
    uint8_t cause = 0;              // Q.850 value, 0 when none
    uint8_t callState = 0;          // our state after the event (StatusInd: the peer's)
    uint8_t restartClass = 0;
    const Q931Message* message = nullptr; // parsed message (null for internal events)
    const uint8_t* raw = nullptr;          // message as received
    size_t rawLength = 0;
};

class Q931Listener {
public:
    virtual ~Q931Listener() = default;
    virtual void q931Event(const Q931Event& in_event) = 0;
};

struct Q931SetupParams {
    uint8_t interface = 0;          // kit interface number (one of the group)
    uint8_t channel = 0;            // 0: any channel
    bool exclusive = true;          // false: preferred (the network side of NET5 is always exclusive)
    q931ie::BearerCap bearer;       // layer 1 0 => the variant's
    q931ie::PartyNumber calling;    // empty digits: no Calling party number
    q931ie::PartyNumber called;
    std::vector<Q931Ie> elements;   // more elements, in order (other codesets after codeset 0)
};

class Q931 {
public:
    // Q.931 call states (user U / network N share the codes).
    enum State : uint8_t {
        Null = 0, CallInitiated = 1, OverlapSending = 2, OutgoingProceeding = 3, CallDelivered = 4,
        CallPresent = 6, CallReceived = 7, ConnectRequest = 8, IncomingProceeding = 9, Active = 10,
        DisconnectRequest = 11, DisconnectIndication = 12, ReleaseRequest = 19, CallAbort = 22,
        OverlapReceiving = 25
    };

    Q931(Q931Config in_config, Q931Lower& in_lower, Q931Listener& in_listener);
    ~Q931();
    Q931(const Q931&) = delete;
    Q931& operator=(const Q931&) = delete;

    // From the data link.
    void dlEstablished();
    void dlReleased();
    void dlData(const uint8_t* in_pData, size_t in_szLength);
    void tick(unsigned in_uiElapsedMs);

    // Requests. False (or kQ931NoCall) when refused: unknown call, wrong
    // state, channel busy or out of service, message too long. A SETUP or
    // RESTART made while the link is down waits for it (establishment is
    // asked for); other messages are not sent then.
    uint16_t setupRequest(const Q931SetupParams& in_params);
    bool proceedingRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes = {});
    bool alertingRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes = {});
    bool progressRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes);
    bool connectRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes = {});
    // CONNECT ACKNOWLEDGE goes out by itself on CONNECT: true once active.
    bool connectAckRequest(uint16_t in_usCallId);
    // In the call-present state this refuses the call (RELEASE COMPLETE).
    bool disconnectRequest(uint16_t in_usCallId, uint8_t in_ucCause, const std::vector<Q931Ie>& in_vIes = {});
    bool releaseRequest(uint16_t in_usCallId, uint8_t in_ucCause);
    // kQ931NoCall: call-independent, on the dummy call reference.
    bool facilityRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes);
    bool infoRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes);
    bool statusEnquiryRequest(uint16_t in_usCallId);
    // Channel 0: the whole interface.
    bool restartRequest(uint8_t in_ucInterface, uint8_t in_ucChannel);
    // Ends a call at once without sending anything, for an owner whose own
    // restart or data-link procedure has already dealt with it on the wire.
    // ReleaseInd (ReleaseConf when the owner was clearing) follows.
    bool clearCall(uint16_t in_usCallId, uint8_t in_ucCause);

    // Channels taken out of service are not chosen for calls.
    void setChannelInService(uint8_t in_ucInterface, uint8_t in_ucChannel, bool in_bInService);

    // Introspection.
    bool linkUp() const { return m_bLinkUp; }
    uint8_t callState(uint16_t in_usCallId) const;  // Null when unknown
    uint16_t callRef(uint16_t in_usCallId) const;   // 0 when unknown
    bool channelOf(uint16_t in_usCallId, uint8_t& out_ucInterface, uint8_t& out_ucChannel) const;
    size_t callCount() const { return m_calls.size(); }
    bool channelBusy(uint8_t in_ucInterface, uint8_t in_ucChannel) const;
    const Q931Config& config() const { return m_config; }
    const Q931VariantTraits& traits() const { return *m_pTraits; }

private:
    struct Call;
    enum class Timer : uint8_t { None, T303, T305, T308, T310, T313 };
    struct PendingRestart {
        uint8_t interface;
        uint8_t channel;      // 0: whole interface
        unsigned leftMs;
        unsigned sent;
    };
    struct Received {         // the message being handled
        const Q931Message* msg;
        const uint8_t* raw;
        size_t length;
        Q931DecodeStatus status;
    };

    Call* findCall(uint16_t in_usCallId);
    const Call* findCall(uint16_t in_usCallId) const;
    Call* findByRef(uint16_t in_usCallRef, bool in_bOurs);
    bool send(Q931Message& inout_msg);
    bool sendForCall(Call& in_call, uint8_t in_ucType, std::vector<Q931Ie> in_vIes);
    void sendStatus(const Q931Message& in_about, uint8_t in_ucState, uint8_t in_ucCause);
    void sendReleaseComplete(const Q931Message& in_about, uint8_t in_ucCause);
    Q931Event eventFor(Q931EventKind in_kind, const Call& in_call, uint8_t in_ucCause, const Received* in_pRx) const;
    void emit(Q931EventKind in_kind, const Call& in_call, uint8_t in_ucCause, const Received* in_pRx);
    void emitError(uint8_t in_ucCause, uint16_t in_usCallId, const Received* in_pRx);
    void startTimer(Call& in_call, Timer in_timer);
    void endCall(uint16_t in_usCallId, uint8_t in_ucCause, const Received* in_pRx);
    void startRelease(Call& in_call, uint8_t in_ucCause);
    void startDisconnect(Call& in_call, uint8_t in_ucCause, const std::vector<Q931Ie>& in_vIes);
    bool firstResponse(Call& in_call, uint8_t in_ucType, std::vector<Q931Ie> in_vIes);
    Q931Ie channelIe(const Call& in_call, bool in_bExclusive) const;
    uint8_t ieProblem(const Received& in_rx, uint8_t in_ucId) const;

    void receiveGlobal(const Received& in_rx);
    void receiveRestart(const Received& in_rx);
    void receiveRestartAck(const Received& in_rx);
    void receiveUnknownRef(const Received& in_rx);
    void receiveSetup(const Received& in_rx);
    void receiveForCall(Call& in_call, const Received& in_rx);
    void receiveStatus(Call& in_call, const Received& in_rx);
    void receiveDisconnect(Call& in_call, const Received& in_rx);
    bool acceptChannel(Call& in_call, const Received& in_rx);
    bool resolveInterface(const q931ie::ChannelIdent& in_ci, uint8_t& out_ucInterface) const;
    const Q931Interface* interfaceByNumber(uint8_t in_ucInterface) const;
    bool channelUsable(uint8_t in_ucInterface, uint8_t in_ucChannel, const Call* in_pExcept = nullptr) const;
    bool pickChannel(uint8_t& inout_ucInterface, uint8_t& out_ucChannel) const;
    // User side: our own unanswered call that alone keeps the channel from
    // an incoming SETUP (a call collision), or null.
    Call* collidingCall(uint8_t in_ucInterface, uint8_t in_ucChannel);
    void clearCalls(bool in_bAll, uint8_t in_ucInterface, const std::vector<uint8_t>& in_vChannels, uint8_t in_ucCause);
    void timerExpired(uint16_t in_usCallId, Timer in_timer);
    void t322Expired(uint16_t in_usCallId);
    void sendRestart(const PendingRestart& in_restart);
    uint16_t allocCallId();
    void releaseCallId(uint16_t in_usCallId);
    uint8_t stateDiscSent() const;
    uint8_t stateDiscReceived() const;
    bool user() const { return m_config.side == Side::User; }

    Q931Config m_config;
    const Q931VariantTraits* m_pTraits;
    Q931Lower& m_lower;
    Q931Listener& m_listener;
    std::map<uint16_t, std::unique_ptr<Call>> m_calls; // by call id
    std::vector<PendingRestart> m_vRestarts;
    std::vector<std::vector<uint8_t>> m_vQueued;       // SETUP/RESTART waiting for the link
    std::map<uint16_t, bool> m_outOfService;           // interface << 8 | channel
    uint16_t m_usNextCallRef = 1;
    uint16_t m_usNextCallId = 1;
    bool m_bLinkUp = false;
    unsigned m_uiErrors = 0;  // Error events so far
};

} // namespace isdnkit

#endif
