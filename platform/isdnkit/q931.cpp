// Q.931 basic call control: user and network side, PRI, NFAS.
#include "q931.h"

#include <algorithm>

namespace isdnkit {

namespace {

// Bound for the built-in call id allocator. allocCallId tries at most this many ids per call and
// wraps its counter back to 1 once the counter reaches this value.
constexpr uint16_t kMaxCallId = 992;
// Cap on messages that send() holds while the link is down. Once 64 SETUP or RESTART messages
// wait, send() refuses further ones and returns false.
constexpr size_t kMaxQueued = 64;

// Causes (Q.850)
constexpr uint8_t kCauseNormal = 16;
constexpr uint8_t kCauseChannelUnacceptable = 6;
constexpr uint8_t kCauseDestOutOfOrder = 27;
constexpr uint8_t kCauseNormalUnspecified = 31;
constexpr uint8_t kCauseNoChannel = 34;
constexpr uint8_t kCauseTemporaryFailure = 41;
constexpr uint8_t kCauseChannelNotAvailable = 44;
constexpr uint8_t kCauseResourceUnavailable = 47;
constexpr uint8_t kCauseInvalidCallRef = 81;
constexpr uint8_t kCauseNoSuchChannel = 82;
constexpr uint8_t kCauseInvalidMessage = 95;
constexpr uint8_t kCauseMandatoryMissing = 96;
constexpr uint8_t kCauseUnknownMessage = 97;
constexpr uint8_t kCauseWrongState = 98;
constexpr uint8_t kCauseInvalidContents = 100;
constexpr uint8_t kCauseIncompatibleState = 101;
// Used when T303, T308, T310 or T313 runs out, and in the RestartConf event for a RESTART that
// T316 gave up on.
constexpr uint8_t kCauseTimerExpiry = 102;
// Cause carried in every STATUS that answers a STATUS ENQUIRY, whether global, for a known call or
// for an unknown call reference.
constexpr uint8_t kCauseStatusEnquiry = 30;

// The switch variants, one line each (fields in the order of Q931VariantTraits):
// name, layer 1, NFAS interface id, Called party number mandatory, RESTART
// class 7 accepted, slot maps in RESTART, our interface-restart class,
// progress #8 in network ALERTING, network channel always exclusive,
// STATUS ENQUIRY on re-establishment, then T303 T305 T308 T309 T310 T313 T316 T322.
const Q931VariantTraits s_traits[] = {
    {"national", q931ie::Layer1Ulaw, true, true, true, true, 6, true, false, true, 4000, 30000, 4000, 90000, 30000, 4000, 120000, 4000},
    {"dms100", q931ie::Layer1Ulaw, true, true, true, false, 6, true, false, true, 4000, 30000, 4000, 90000, 30000, 4000, 120000, 4000},
    {"5ess", q931ie::Layer1Ulaw, true, true, false, true, 6, false, false, true, 4000, 30000, 4000, 90000, 30000, 4000, 120000, 4000},
    {"4ess", q931ie::Layer1Ulaw, true, true, false, true, 6, false, false, true, 4000, 30000, 4000, 90000, 30000, 4000, 120000, 4000},
    {"net5", q931ie::Layer1Alaw, false, false, true, false, 7, false, true, false, 4000, 30000, 4000, 90000, 30000, 4000, 120000, 4000},
};

// True for the eight states between SETUP and the answer, on either side. receiveStatus tests a
// peer state against Active with it, CONNECT is accepted in any of them, and progressRequest
// allows them.
bool establishing(uint8_t in_ucState) {
    switch (in_ucState) {
    case Q931::CallInitiated: case Q931::OverlapSending: case Q931::OutgoingProceeding: case Q931::CallDelivered:
    case Q931::CallPresent: case Q931::CallReceived: case Q931::IncomingProceeding: case Q931::OverlapReceiving:
        return true;
    default:
        return false;
    }
}

// Elements in wire order: codeset 0 by identifier, then the other codesets
// in the order given.
std::vector<Q931Ie> ordered(std::vector<Q931Ie> in_vIes) {
    // Sorts by codeset first and, inside codeset 0, by identifier. Elements of other codesets
    // compare equal, so the stable sort keeps them in the caller's order. Example: {cs0 0x70, cs6
    // X, cs0 0x04} becomes {cs0 0x04, cs0 0x70, cs6 X}. Repeated codeset-0 identifiers also keep
    // their relative order.
    std::stable_sort(in_vIes.begin(), in_vIes.end(), [](const Q931Ie& a, const Q931Ie& b) {
        if (a.m_ucCodeset != b.m_ucCodeset) {
            return a.m_ucCodeset < b.m_ucCodeset;
        }
        return a.m_ucCodeset == 0 && a.m_ucId < b.m_ucId;
    });
    return in_vIes;
}

// Only codeset-0 elements match. Callers use this so an element the listener supplied takes the
// place of the default they would otherwise add.
bool hasIe(const std::vector<Q931Ie>& in_vIes, uint8_t in_ucId) {
    for (const Q931Ie& ie : in_vIes) {
        if (ie.m_ucCodeset == 0 && ie.m_ucId == in_ucId) {
            return true;
        }
    }
    return false;
}

} // namespace

// Per-call record, owned by m_calls through a unique_ptr keyed by the call id. Its timers are
// advanced only by tick(). The record is erased only by endCall, which also reports the end to the
// listener.
struct Q931::Call {
    uint16_t id = 0;
    // Value as carried on the wire. The same value can be in use by both sides, so lookups pair it
    // with ours (see findByRef).
    uint16_t callRef = 0;
    // 1 or 2 octets. For our calls this comes from the config; for the peer's calls it comes from
    // their SETUP.
    uint8_t callRefLen = 2;
    bool ours = false;          // we chose the call reference (we sent SETUP)
    uint8_t state = Null;
    // Internal interface number (Q931Interface::interface), not the interface identifier carried
    // in Channel identification.
    uint8_t interface = 0;
    uint8_t channel = 0;        // 0: not known yet
    // Whether the channel offer is exclusive. For our calls, acceptChannel lets a preferred
    // (non-exclusive) call move to another channel.
    bool exclusive = true;
    bool responded = false;     // the first answer to SETUP went out / came in
    uint8_t yielded = 0;        // our unanswered call gave this channel to the network's (collision)
    bool appCleared = false;    // clearing asked for by the listener
    uint8_t clearCause = kCauseNormal;
    // The one main call timer (T303/T305/T308/T310/T313). timerLeft counts down in ms, and
    // timerCount counts expiries of the same timer for retransmission.
    Timer timer = Timer::None;
    unsigned timerLeft = 0;
    unsigned timerCount = 0;
    // Runs alongside the main timer. timerExpired never touches it; startRelease,
    // receiveDisconnect, receiveStatus and dlReleased stop it.
    unsigned t322Left = 0;      // 0: not running
    unsigned t322Count = 0;
    // Set on link loss only for Active calls. If it reaches zero while the link is still down, the
    // call ends with cause 27.
    unsigned t309Left = 0;      // 0: not running
    // The encoded SETUP. It is sent again on the first T303 expiry, and endCall matches it byte
    // for byte to drop the copy waiting in m_vQueued.
    std::vector<uint8_t> setupBytes; // for the T303 retransmission
};

// Name from the traits table. Out-of-range variants get the first row's name (see
// q931VariantTraits).
const char* toString(Variant in_variant) {
    return q931VariantTraits(in_variant).name;
}

// Any index past the table's five rows falls back to row 0, e.g. index 9 gives the "national" row.
// The reference points into static storage, so m_pTraits stays valid for the object's whole life.
const Q931VariantTraits& q931VariantTraits(Variant in_variant) {
    const size_t szIndex = static_cast<size_t>(in_variant);
    return s_traits[szIndex < sizeof(s_traits) / sizeof(s_traits[0]) ? szIndex : 0];
}

// Returns "?" for a value outside the enumerators listed.
const char* toString(Q931EventKind in_kind) {
    switch (in_kind) {
    case Q931EventKind::SetupInd: return "SetupInd";
    case Q931EventKind::SetupAckInd: return "SetupAckInd";
    case Q931EventKind::ProceedingInd: return "ProceedingInd";
    case Q931EventKind::AlertingInd: return "AlertingInd";
    case Q931EventKind::ProgressInd: return "ProgressInd";
    case Q931EventKind::ConnectInd: return "ConnectInd";
    case Q931EventKind::ConnectAckInd: return "ConnectAckInd";
    case Q931EventKind::DisconnectInd: return "DisconnectInd";
    case Q931EventKind::ReleaseInd: return "ReleaseInd";
    case Q931EventKind::ReleaseConf: return "ReleaseConf";
    case Q931EventKind::FacilityInd: return "FacilityInd";
    case Q931EventKind::InfoInd: return "InfoInd";
    case Q931EventKind::UserInfoInd: return "UserInfoInd";
    case Q931EventKind::NotifyInd: return "NotifyInd";
    case Q931EventKind::StatusInd: return "StatusInd";
    case Q931EventKind::RestartInd: return "RestartInd";
    case Q931EventKind::RestartConf: return "RestartConf";
    case Q931EventKind::LinkUp: return "LinkUp";
    case Q931EventKind::LinkDown: return "LinkDown";
    case Q931EventKind::Error: return "Error";
    }
    return "?";
}

// Keeps two invariants the rest of the code relies on. At least one interface exists, because
// interfaces.front() is read without checks in many places. callRefLength is 1 or 2, so 0 or 3
// become 2.
Q931::Q931(Q931Config in_config, Q931Lower& in_lower, Q931Listener& in_listener)
    : m_config(std::move(in_config)), m_pTraits(&q931VariantTraits(m_config.variant)), m_lower(in_lower),
      m_listener(in_listener) {
    if (m_config.interfaces.empty()) {
        m_config.interfaces.push_back(Q931Interface{});
    }
    if (m_config.callRefLength < 1 || m_config.callRefLength > 2) {
        m_config.callRefLength = 2;
    }
}

// Defined in this file, where Call is a complete type, which destroying the unique_ptr<Call>
// entries in m_calls requires.
Q931::~Q931() = default;

// ---------------------------------------------------------------- helpers

uint8_t Q931::stateDiscSent() const {
    // Q.931 names the same clearing step differently per side. The user that sent DISCONNECT is in
    // Disconnect Request, and the network that sent it is in Disconnect Indication.
    return user() ? DisconnectRequest : DisconnectIndication;
}

// Mirror of stateDiscSent: the state entered after a DISCONNECT arrives.
uint8_t Q931::stateDiscReceived() const {
    return user() ? DisconnectIndication : DisconnectRequest;
}

Q931::Call* Q931::findCall(uint16_t in_usCallId) {
    auto it = m_calls.find(in_usCallId);
    return it == m_calls.end() ? nullptr : it->second.get();
}

const Q931::Call* Q931::findCall(uint16_t in_usCallId) const {
    auto it = m_calls.find(in_usCallId);
    return it == m_calls.end() ? nullptr : it->second.get();
}

// Linear scan over all calls. in_bOurs is the flag of the received message: the peer sets it when
// answering a reference we chose. Example: our SETUP went out with ref 5 and flag 0, the reply
// carries ref 5 with flag 1, and that matches the call with ours == true.
Q931::Call* Q931::findByRef(uint16_t in_usCallRef, bool in_bOurs) {
    for (auto& entry : m_calls) {
        if (entry.second->callRef == in_usCallRef && entry.second->ours == in_bOurs) {
            return entry.second.get();
        }
    }
    return nullptr;
}

// Unknown ids read as Null, so a caller cannot tell a cleared call from one that never existed.
uint8_t Q931::callState(uint16_t in_usCallId) const {
    const Call* pCall = findCall(in_usCallId);
    return pCall ? pCall->state : static_cast<uint8_t>(Null);
}

// 0 for an unknown id.
uint16_t Q931::callRef(uint16_t in_usCallId) const {
    const Call* pCall = findCall(in_usCallId);
    return pCall ? pCall->callRef : 0;
}

// False only for an unknown id. out_ucChannel may still be 0 while the channel is not settled.
bool Q931::channelOf(uint16_t in_usCallId, uint8_t& out_ucInterface, uint8_t& out_ucChannel) const {
    const Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return false;
    }
    out_ucInterface = pCall->interface;
    out_ucChannel = pCall->channel;
    return true;
}

// Checks only existing calls. Unlike channelUsable, it ignores the channel mask, out-of-service
// marks and pending restarts.
bool Q931::channelBusy(uint8_t in_ucInterface, uint8_t in_ucChannel) const {
    for (const auto& entry : m_calls) {
        if (entry.second->channel == in_ucChannel && entry.second->interface == in_ucInterface) {
            return true;
        }
    }
    return false;
}

// Key packs the interface in the high byte and the channel in the low byte, e.g. interface 2
// channel 5 gives 0x0205. channelUsable reads the same key.
void Q931::setChannelInService(uint8_t in_ucInterface, uint8_t in_ucChannel, bool in_bInService) {
    const uint16_t usKey = static_cast<uint16_t>(in_ucInterface << 8 | in_ucChannel);
    if (in_bInService) {
        m_outOfService.erase(usKey);
    } else {
        m_outOfService[usKey] = true;
    }
}

// Looks up by internal number. Returns nullptr when no configured interface has it.
const Q931Interface* Q931::interfaceByNumber(uint8_t in_ucInterface) const {
    for (const Q931Interface& intf : m_config.interfaces) {
        if (intf.interface == in_ucInterface) {
            return &intf;
        }
    }
    return nullptr;
}

// Maps the wire interface identifier to an internal number. Without an identifier, the first
// configured interface is used. False when no configured interface carries the given identifier,
// and out_ucInterface is then left unchanged.
bool Q931::resolveInterface(const q931ie::ChannelIdent& in_ci, uint8_t& out_ucInterface) const {
    if (!in_ci.m_bInterfaceIdPresent) {
        out_ucInterface = m_config.interfaces.front().interface;
        return true;
    }
    for (const Q931Interface& intf : m_config.interfaces) {
        if (intf.interfaceId == in_ci.m_ucInterfaceId) {
            out_ucInterface = intf.interface;
            return true;
        }
    }
    return false;
}

// A channel is usable only if every check passes. It must be on a configured interface, within
// 1..31 and set in that interface's channelMask. It must not be marked out of service or covered
// by a pending RESTART, where channel 0 covers the whole interface. No call other than in_pExcept
// may hold it. The range test comes before the shift, so 1u is never shifted by 32 or more.
bool Q931::channelUsable(uint8_t in_ucInterface, uint8_t in_ucChannel, const Call* in_pExcept) const {
    const Q931Interface* pIntf = interfaceByNumber(in_ucInterface);
    if (!pIntf || in_ucChannel == 0 || in_ucChannel > 31 || !(pIntf->channelMask & (1u << in_ucChannel))) {
        return false;
    }
    if (m_outOfService.count(static_cast<uint16_t>(in_ucInterface << 8 | in_ucChannel))) {
        return false;
    }
    for (const PendingRestart& r : m_vRestarts) {
        if (r.interface == in_ucInterface && (r.channel == 0 || r.channel == in_ucChannel)) {
            return false;
        }
    }
    for (const auto& entry : m_calls) {
        const Call& c = *entry.second;
        if (&c != in_pExcept && c.interface == in_ucInterface && c.channel == in_ucChannel) {
            return false;
        }
    }
    return true;
}

// User side only. Finds our SETUP that is still unanswered on this channel. It returns that call
// only if the channel would be free without it; otherwise it returns nullptr. Only the first such
// call is examined.
Q931::Call* Q931::collidingCall(uint8_t in_ucInterface, uint8_t in_ucChannel) {
    if (!user()) {
        return nullptr;
    }
    for (auto& entry : m_calls) {
        Call& c = *entry.second;
        if (c.ours && !c.responded && c.interface == in_ucInterface && c.channel == in_ucChannel) {
            // only when nothing else keeps the channel from the network's call
            return channelUsable(in_ucInterface, in_ucChannel, &c) ? &c : nullptr;
        }
    }
    return nullptr;
}

// Tries the given interface first, then the others in config order, and returns the first usable
// channel. Example on the network side: channels 31, 30, … 1 on the given interface, then on the
// next. The user side goes 1, 2, … 31. On failure both outputs are left as they were.
bool Q931::pickChannel(uint8_t& inout_ucInterface, uint8_t& out_ucChannel) const {
    // The user side counts up and the network side down, so that the two
    // rarely offer the same channel at the same time.
    std::vector<uint8_t> vOrder{inout_ucInterface};
    for (const Q931Interface& intf : m_config.interfaces) {
        if (intf.interface != inout_ucInterface) {
            vOrder.push_back(intf.interface);
        }
    }
    for (uint8_t ucIntf : vOrder) {
        for (int i = 1; i <= 31; ++i) {
            const uint8_t ucChannel = static_cast<uint8_t>(user() ? i : 32 - i);
            if (channelUsable(ucIntf, ucChannel)) {
                inout_ucInterface = ucIntf;
                out_ucChannel = ucChannel;
                return true;
            }
        }
    }
    return false;
}

// A config callback, when set, replaces the built-in allocator entirely. Otherwise the counter
// advances each try and ids already in m_calls are skipped. Example: counter 992 returns 992 and
// wraps to 1. After 992 tries that hit only busy ids it returns kQ931NoCall.
uint16_t Q931::allocCallId() {
    if (m_config.allocCallId) {
        return m_config.allocCallId();
    }
    for (uint16_t n = 0; n < kMaxCallId; ++n) {
        const uint16_t usId = m_usNextCallId;
        m_usNextCallId = static_cast<uint16_t>(m_usNextCallId >= kMaxCallId ? 1 : m_usNextCallId + 1);
        if (!m_calls.count(usId)) {
            return usId;
        }
    }
    return kQ931NoCall;
}

// The built-in allocator needs no release step because it checks m_calls. Only a configured
// callback is told.
void Q931::releaseCallId(uint16_t in_usCallId) {
    if (m_config.freeCallId) {
        m_config.freeCallId(in_usCallId);
    }
}

// The interface identifier is carried only when NFAS is configured and the variant asks for it. An
// unknown interface number yields identifier 0.
Q931Ie Q931::channelIe(const Call& in_call, bool in_bExclusive) const {
    const Q931Interface* pIntf = interfaceByNumber(in_call.interface);
    const bool bIfId = m_config.nfas && m_pTraits->interfaceIdForNfas;
    return q931ie::channelIdFor(in_call.channel, in_bExclusive, bIfId, pIntf ? pIntf->interfaceId : 0);
}

// Fails on an empty or over-long encoding. While the link is down, only SETUP and RESTART are
// queued (at most kMaxQueued), each one asking the lower layer to establish the link; other
// messages are dropped with false. With the link up, the result is whatever dlDataRequest returns.
bool Q931::send(Q931Message& inout_msg) {
    const std::vector<uint8_t> vBytes = inout_msg.encode();
    if (vBytes.empty() || vBytes.size() > m_config.maxFrame) {
        return false;
    }
    if (!m_bLinkUp) {
        // New calls and restarts wait for the link; anything else belongs to
        // a call that the link loss has dealt with.
        if ((inout_msg.type() == q931mt::Setup || inout_msg.type() == q931mt::Restart) && m_vQueued.size() < kMaxQueued) {
            m_vQueued.push_back(vBytes);
            m_lower.dlEstablishRequest();
            return true;
        }
        return false;
    }
    return m_lower.dlDataRequest(vBytes.data(), vBytes.size());
}

// The call reference flag is set when the peer chose the reference, i.e. we answer as the
// destination side. Elements are put in wire order first.
bool Q931::sendForCall(Call& in_call, uint8_t in_ucType, std::vector<Q931Ie> in_vIes) {
    Q931Message msg(in_ucType, in_call.callRef, !in_call.ours, in_call.callRefLen);
    msg.add(ordered(std::move(in_vIes)));
    return send(msg);
}

// Answers a received message on its own reference with the flag inverted. The location is user or
// public network serving the local user, by side. The result of send is not checked.
void Q931::sendStatus(const Q931Message& in_about, uint8_t in_ucState, uint8_t in_ucCause) {
    Q931Message msg(q931mt::Status, in_about.callRef(), !in_about.callRefFlag(), in_about.callRefLength());
    msg.add(q931ie::cause(in_ucCause, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
    msg.add(q931ie::callState(in_ucState));
    send(msg);
}

// Same reference handling as sendStatus. Used where no call record exists or a SETUP is refused.
void Q931::sendReleaseComplete(const Q931Message& in_about, uint8_t in_ucCause) {
    Q931Message msg(q931mt::ReleaseComplete, in_about.callRef(), !in_about.callRefFlag(), in_about.callRefLength());
    msg.add(q931ie::cause(in_ucCause, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
    send(msg);
}

// Fills the event from the call's current state. The message pointer refers to the Q931Message
// decoded inside dlData, which lives only until dlData returns.
Q931Event Q931::eventFor(Q931EventKind in_kind, const Call& in_call, uint8_t in_ucCause, const Received* in_pRx) const {
    Q931Event ev;
    ev.kind = in_kind;
    ev.callId = in_call.id;
    ev.interface = in_call.interface;
    ev.channel = in_call.channel;
    ev.cause = in_ucCause;
    ev.callState = in_call.state;
    if (in_pRx) {
        ev.message = in_pRx->msg;
        ev.raw = in_pRx->raw;
        ev.rawLength = in_pRx->length;
    }
    return ev;
}

void Q931::emit(Q931EventKind in_kind, const Call& in_call, uint8_t in_ucCause, const Received* in_pRx) {
    const Q931Event ev = eventFor(in_kind, in_call, in_ucCause, in_pRx);
    m_listener.q931Event(ev);
}

// The counter lets dlData tell whether handling a message already reported a fault. When the call
// exists, the event describes it (interface, channel, state); otherwise it carries the first
// interface and, when given, the received message.
void Q931::emitError(uint8_t in_ucCause, uint16_t in_usCallId, const Received* in_pRx) {
    ++m_uiErrors;
    Q931Event ev;
    ev.kind = Q931EventKind::Error;
    ev.callId = in_usCallId;
    ev.cause = in_ucCause;
    ev.interface = m_config.interfaces.front().interface;
    if (const Call* pCall = findCall(in_usCallId)) {
        ev = eventFor(Q931EventKind::Error, *pCall, in_ucCause, in_pRx);
    } else if (in_pRx) {
        ev.message = in_pRx->msg;
        ev.raw = in_pRx->raw;
        ev.rawLength = in_pRx->length;
    }
    m_listener.q931Event(ev);
}

// The retry count resets only when a different timer is started. Restarting the same timer, as
// T308 does for its second RELEASE, keeps the count. Timer::None stops the main timer. T309 and
// T322 are separate.
void Q931::startTimer(Call& in_call, Timer in_timer) {
    if (in_call.timer != in_timer) {
        in_call.timerCount = 0;
    }
    in_call.timer = in_timer;
    switch (in_timer) {
    case Timer::T303: in_call.timerLeft = m_pTraits->t303; break;
    case Timer::T305: in_call.timerLeft = m_pTraits->t305; break;
    case Timer::T308: in_call.timerLeft = m_pTraits->t308; break;
    case Timer::T310: in_call.timerLeft = m_pTraits->t310; break;
    case Timer::T313: in_call.timerLeft = m_pTraits->t313; break;
    case Timer::None: in_call.timerLeft = 0; break;
    }
}

// The event is built before the record is erased, and its state is forced to Null. The listener
// hears last, so it already sees the call as gone. It gets ReleaseConf when disconnectRequest or
// releaseRequest started the clearing, and ReleaseInd otherwise. A SETUP still queued for the link
// is removed so it is never sent.
void Q931::endCall(uint16_t in_usCallId, uint8_t in_ucCause, const Received* in_pRx) {
    auto it = m_calls.find(in_usCallId);
    if (it == m_calls.end()) {
        return;
    }
    const bool bOwn = it->second->appCleared;
    if (!it->second->setupBytes.empty()) {
        // a SETUP still waiting for the link goes with its call
        m_vQueued.erase(std::remove(m_vQueued.begin(), m_vQueued.end(), it->second->setupBytes), m_vQueued.end());
    }
    Q931Event ev = eventFor(bOwn ? Q931EventKind::ReleaseConf : Q931EventKind::ReleaseInd, *it->second, in_ucCause, in_pRx);
    ev.callState = Null;
    m_calls.erase(it);
    releaseCallId(in_usCallId);
    m_listener.q931Event(ev);
}

// State and T308 are set before RELEASE is sent. T322 is stopped because a STATUS ENQUIRY is no
// longer wanted once releasing.
void Q931::startRelease(Call& in_call, uint8_t in_ucCause) {
    in_call.clearCause = in_ucCause;
    in_call.state = ReleaseRequest;
    in_call.t322Left = 0;
    startTimer(in_call, Timer::T308);
    sendForCall(in_call, q931mt::Release, {q931ie::cause(in_ucCause, user() ? q931ie::LocUser : q931ie::LocPublicLocal)});
}

// A Cause element supplied by the caller wins. Otherwise one with in_ucCause is added. The cause
// is stored for T305 and T308, which send RELEASE with it later.
void Q931::startDisconnect(Call& in_call, uint8_t in_ucCause, const std::vector<Q931Ie>& in_vIes) {
    in_call.clearCause = in_ucCause;
    in_call.state = stateDiscSent();
    startTimer(in_call, Timer::T305);
    std::vector<Q931Ie> vIes = in_vIes;
    if (!hasIe(vIes, q931ie::Cause)) {
        vIes.push_back(q931ie::cause(in_ucCause, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
    }
    sendForCall(in_call, q931mt::Disconnect, std::move(vIes));
}

// Returns 100 when the decoder flagged this very codeset-0 element as bad, 0 when it is present,
// and 96 when it is absent. The bad-element test comes first so a flagged element is not reported
// as merely missing.
uint8_t Q931::ieProblem(const Received& in_rx, uint8_t in_ucId) const {
    if (in_rx.status == Q931DecodeStatus::BadElement && in_rx.msg->badElementId() == in_ucId &&
        in_rx.msg->badElementCodeset() == 0) {
        return kCauseInvalidContents;
    }
    return in_rx.msg->has(in_ucId) ? 0 : kCauseMandatoryMissing;
}

// ---------------------------------------------------------------- data link

void Q931::dlEstablished() {
    m_bLinkUp = true;
    Q931Event ev;
    ev.kind = Q931EventKind::LinkUp;
    ev.interface = m_config.interfaces.front().interface;
    // Calls kept over the link loss: ask the peer where they stand (unless
    // that is the owner's procedure).
    std::vector<uint16_t> vIds;
    if (m_config.dataLinkProcedure) {
        for (auto& entry : m_calls) {
            if (entry.second->t309Left != 0) {
                vIds.push_back(entry.first);
            }
        }
    }
    std::vector<std::vector<uint8_t>> vQueued;
    vQueued.swap(m_vQueued);
    for (const std::vector<uint8_t>& vBytes : vQueued) {
        m_lower.dlDataRequest(vBytes.data(), vBytes.size());
    }
    for (uint16_t usId : vIds) {
        if (Call* pCall = findCall(usId)) {
            pCall->t309Left = 0;
            if (m_pTraits->enquireOnReestablish) {
                statusEnquiryRequest(usId);
            } else {
                sendForCall(*pCall, q931mt::Status,
                            {q931ie::cause(kCauseNormalUnspecified, user() ? q931ie::LocUser : q931ie::LocPublicLocal),
                             q931ie::callState(pCall->state)});
            }
        }
    }
    m_listener.q931Event(ev);
}

// Queued SETUPs and RESTARTs are dropped. Under dataLinkProcedure, Active calls get T309 (a
// running T309 is not restarted) and lose T322, while every other call ends with cause 27. Ids are
// copied first because endCall erases from m_calls. Re-establishment is asked for only if a call
// was kept. LinkDown is reported only on the up-to-down change, so a repeated release is reported
// once.
void Q931::dlReleased() {
    const bool bWasUp = m_bLinkUp;
    m_bLinkUp = false;
    m_vQueued.clear();
    bool bKept = false;
    // Active calls wait for the link (T309), the others end (unless that
    // is the owner's procedure).
    std::vector<uint16_t> vIds;
    if (m_config.dataLinkProcedure) {
        for (auto& entry : m_calls) {
            vIds.push_back(entry.first);
        }
    }
    for (uint16_t usId : vIds) {
        Call* pCall = findCall(usId);
        if (!pCall) {
            continue;
        }
        if (pCall->state == Active) {
            if (pCall->t309Left == 0) {
                pCall->t309Left = m_pTraits->t309;
            }
            pCall->t322Left = 0;
            bKept = true;
        } else {
            endCall(usId, kCauseDestOutOfOrder, nullptr);
        }
    }
    if (bKept) {
        m_lower.dlEstablishRequest();
    }
    if (bWasUp) {
        Q931Event ev;
        ev.kind = Q931EventKind::LinkDown;
        ev.interface = m_config.interfaces.front().interface;
        m_listener.q931Event(ev);
    }
}

// Two phases: first every running timer is advanced and expiries are collected, then they are
// acted on. Handlers add and remove calls and restart timers. Each expiry is checked again before
// acting: the call must still exist and the timer must still be stopped at zero. No time carries
// over: 1000 ms left with 1500 elapsed simply expires.
void Q931::tick(unsigned in_uiElapsedMs) {
    struct Expiry {
        uint16_t id;
        int which; // 0 call timer, 1 T322, 2 T309
        Timer timer;
    };
    std::vector<Expiry> vExpired;
    for (auto& entry : m_calls) {
        Call& c = *entry.second;
        if (c.timer != Timer::None) {
            if (c.timerLeft <= in_uiElapsedMs) {
                vExpired.push_back({c.id, 0, c.timer});
                c.timerLeft = 0;
            } else {
                c.timerLeft -= in_uiElapsedMs;
            }
        }
        if (c.t322Left != 0) {
            if (c.t322Left <= in_uiElapsedMs) {
                vExpired.push_back({c.id, 1, Timer::None});
                c.t322Left = 0;
            } else {
                c.t322Left -= in_uiElapsedMs;
            }
        }
        if (c.t309Left != 0) {
            if (c.t309Left <= in_uiElapsedMs) {
                vExpired.push_back({c.id, 2, Timer::None});
                c.t309Left = 0;
            } else {
                c.t309Left -= in_uiElapsedMs;
            }
        }
    }
    for (const Expiry& e : vExpired) {
        Call* pCall = findCall(e.id);
        if (!pCall) {
            continue;
        }
        if (e.which == 0) {
            if (pCall->timer == e.timer && pCall->timerLeft == 0) {
                timerExpired(e.id, e.timer);
            }
        } else if (e.which == 1) {
            if (pCall->t322Left == 0) {
                t322Expired(e.id);
            }
        } else if (pCall->t309Left == 0 && !m_bLinkUp) {
            endCall(e.id, kCauseDestOutOfOrder, nullptr); // T309: the link did not come back
        }
    }
    // T316
    std::vector<PendingRestart> vResend;
    std::vector<PendingRestart> vFailed;
    // T316 per pending RESTART. With restartRetries 2, the entry starts at sent 1. The first two
    // expiries resend (sent 2, then 3), and the third sees 3 > 2 and fails. That makes three
    // RESTARTs in all.
    for (auto it = m_vRestarts.begin(); it != m_vRestarts.end();) {
        if (it->leftMs > in_uiElapsedMs) {
            it->leftMs -= in_uiElapsedMs;
            ++it;
            continue;
        }
        if (it->sent <= m_config.restartRetries) {
            ++it->sent;
            it->leftMs = m_pTraits->t316;
            vResend.push_back(*it);
            ++it;
        } else {
            vFailed.push_back(*it);
            it = m_vRestarts.erase(it);
        }
    }
    // Resends and failure reports run after the loop, so listener calls never see m_vRestarts
    // mid-iteration.
    for (const PendingRestart& r : vResend) {
        sendRestart(r);
    }
    // A failed RESTART is reported as RestartConf with cause 102; a matching RESTART ACKNOWLEDGE
    // gives one without a cause.
    for (const PendingRestart& r : vFailed) {
        Q931Event ev;
        ev.kind = Q931EventKind::RestartConf;
        ev.interface = r.interface;
        ev.channel = r.channel;
        ev.cause = kCauseTimerExpiry;
        m_listener.q931Event(ev);
    }
}

// Acts on one main-timer expiry, picked by in_timer.
void Q931::timerExpired(uint16_t in_usCallId, Timer in_timer) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return;
    }
    Call& c = *pCall;
    switch (in_timer) {
    case Timer::T303:
        // A call that gave its channel up is not offered on it again.
        if (c.timerCount == 0 && !c.setupBytes.empty() && m_bLinkUp && c.yielded == 0) {
            c.timerCount = 1;
            c.timerLeft = m_pTraits->t303;
            m_lower.dlDataRequest(c.setupBytes.data(), c.setupBytes.size());
        } else {
            // RELEASE COMPLETE as the originator of the call reference
            Q931Message rc(q931mt::ReleaseComplete, c.callRef, false, m_config.callRefLength);
            rc.add(q931ie::cause(kCauseTimerExpiry, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
            send(rc);
            endCall(in_usCallId, kCauseTimerExpiry, nullptr);
        }
        break;
    case Timer::T305:
        startRelease(c, c.clearCause);
        break;
    case Timer::T308:
        // The first T308 expiry sends RELEASE again. startRelease restarts the same timer, so the
        // count survives and is set to 1. The second expiry ends the call locally.
        if (c.timerCount == 0) {
            const uint8_t ucCause = c.clearCause;
            startRelease(c, ucCause);
            // Fresh lookup, so nothing is written if the call is gone once startRelease returns.
            if (Call* pAgain = findCall(in_usCallId)) {
                pAgain->timerCount = 1;
            }
        } else {
            endCall(in_usCallId, kCauseTimerExpiry, nullptr);
        }
        break;
    case Timer::T310:
    // No answer to the SETUP (T310) or no CONNECT ACKNOWLEDGE (T313): clearing starts with cause
    // 102, and the listener hears DisconnectInd because the peer sent none.
    case Timer::T313:
        startDisconnect(c, kCauseTimerExpiry, {});
        emit(Q931EventKind::DisconnectInd, c, kCauseTimerExpiry, nullptr);
        break;
    case Timer::None:
        break;
    }
}

// Resends STATUS ENQUIRY until statusEnquiryRetries is used up. With retries 1, the first expiry
// resends and the second gives up. Giving up resets the count and leaves a call that is already
// clearing alone; otherwise it disconnects with cause 41 and tells the listener.
void Q931::t322Expired(uint16_t in_usCallId) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return;
    }
    if (pCall->t322Count < m_config.statusEnquiryRetries) {
        ++pCall->t322Count;
        pCall->t322Left = m_pTraits->t322;
        sendForCall(*pCall, q931mt::StatusEnquiry, {});
        return;
    }
    pCall->t322Count = 0;
    if (pCall->state == ReleaseRequest || pCall->state == stateDiscSent()) {
        return;
    }
    startDisconnect(*pCall, kCauseTemporaryFailure, {});
    emit(Q931EventKind::DisconnectInd, *pCall, kCauseTemporaryFailure, nullptr);
}

// ---------------------------------------------------------------- receiving

void Q931::dlData(const uint8_t* in_pData, size_t in_szLength) {
    Q931Message msg;
    const Q931DecodeStatus status = msg.decode(in_pData, in_szLength);
    Received rx{&msg, in_pData, in_szLength, status};
    // BadElement still continues: only an optional or single element was bad, and the handlers
    // test for it through ieProblem.
    if (status != Q931DecodeStatus::Ok && status != Q931DecodeStatus::BadElement) {
        // Unusable header: ignored, as Q.931 asks, but reported.
        emitError(status == Q931DecodeStatus::BadCallReference ? kCauseInvalidCallRef : kCauseInvalidMessage, kQ931NoCall,
                  nullptr);
        return;
    }
    // A dummy call reference passes FACILITY, INFORMATION and NOTIFY to the listener with no call.
    // Any other type is reported as an Error event with cause 81.
    if (msg.dummyCallRef()) {
        Q931Event ev;
        ev.interface = m_config.interfaces.front().interface;
        ev.message = &msg;
        ev.raw = in_pData;
        ev.rawLength = in_szLength;
        switch (msg.type()) {
        case q931mt::Facility: ev.kind = Q931EventKind::FacilityInd; break;
        case q931mt::Information: ev.kind = Q931EventKind::InfoInd; break;
        case q931mt::Notify: ev.kind = Q931EventKind::NotifyInd; break;
        default: ev.kind = Q931EventKind::Error; ev.cause = kCauseInvalidCallRef; break;
        }
        m_listener.q931Event(ev);
        return;
    }
    if (msg.globalCallRef()) {
        receiveGlobal(rx);
        return;
    }
    // Reference plus flag identifies the call; no match means no call, or a SETUP starting one.
    Call* pCall = findByRef(msg.callRef(), msg.callRefFlag());
    if (!pCall) {
        receiveUnknownRef(rx);
        return;
    }
    const uint16_t usId = pCall->id;
    // Snapshot of the error counter. If handling reported nothing, the bad element was an optional
    // one the message was acted on without.
    const unsigned uiErrors = m_uiErrors;
    receiveForCall(*pCall, rx);
    // A message acted on although an optional element of it was cut short:
    // the peer hears of it (Q.931 5.8.7.2).
    if (status == Q931DecodeStatus::BadElement && uiErrors == m_uiErrors) {
        switch (msg.type()) {
        case q931mt::Alerting: case q931mt::CallProceeding: case q931mt::Connect: case q931mt::ConnectAcknowledge:
        case q931mt::Progress: case q931mt::Facility: case q931mt::Information: case q931mt::Notify:
        case q931mt::SetupAcknowledge: case q931mt::UserInformation:
            // Looked up again because the message may have ended the call; no STATUS is sent for a
            // call that is gone.
            if (Call* pAfter = findCall(usId)) {
                sendStatus(msg, pAfter->state, kCauseInvalidContents);
            }
            break;
        default:
            break;
        }
    }
}

// Messages on the global call reference. RESTART and its acknowledgement go to their handlers.
// STATUS is passed up with the cause and state it carries when they parse. STATUS ENQUIRY is
// answered with state 0, and any other type is answered with a STATUS cause 81 and reported.
void Q931::receiveGlobal(const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    switch (msg.type()) {
    case q931mt::Restart:
        receiveRestart(in_rx);
        return;
    case q931mt::RestartAcknowledge:
        receiveRestartAck(in_rx);
        return;
    case q931mt::Status: {
        Q931Event ev;
        ev.kind = Q931EventKind::StatusInd;
        ev.interface = m_config.interfaces.front().interface;
        q931ie::CauseValue cv;
        if (const Q931Ie* pCause = msg.find(q931ie::Cause)) {
            if (q931ie::parseCause(*pCause, cv)) {
                ev.cause = cv.m_ucValue;
            }
        }
        if (const Q931Ie* pState = msg.find(q931ie::CallState)) {
            q931ie::parseCallState(*pState, ev.callState);
        }
        ev.message = &msg;
        ev.raw = in_rx.raw;
        ev.rawLength = in_rx.length;
        m_listener.q931Event(ev);
        return;
    }
    case q931mt::StatusEnquiry:
        sendStatus(msg, 0, kCauseStatusEnquiry);
        return;
    default:
        sendStatus(msg, 0, kCauseInvalidCallRef);
        emitError(kCauseInvalidCallRef, kQ931NoCall, &in_rx);
        return;
    }
}

void Q931::receiveRestart(const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    const uint8_t ucRiProblem = ieProblem(in_rx, q931ie::RestartIndicator);
    uint8_t ucClass = 0;
    // A present but unparsable Restart indicator is answered with cause 100 here; a missing or
    // decoder-flagged one is answered with the ieProblem cause just below.
    if (ucRiProblem == 0 && !q931ie::parseRestartIndicator(*msg.find(q931ie::RestartIndicator), ucClass)) {
        sendStatus(msg, 0, kCauseInvalidContents);
        emitError(kCauseInvalidContents, kQ931NoCall, &in_rx);
        return;
    }
    if (ucRiProblem != 0) {
        sendStatus(msg, 0, ucRiProblem);
        emitError(ucRiProblem, kQ931NoCall, &in_rx);
        return;
    }
    uint8_t ucIntf = m_config.interfaces.front().interface;
    std::vector<uint8_t> vChannels;
    const Q931Ie* pCi = msg.find(q931ie::ChannelId);
    q931ie::ChannelIdent ci;
    uint8_t ucError = 0;
    // Channel class: Channel identification must be present and non-empty, name channels
    // explicitly and point at a configured interface. A slot map is allowed only if the variant
    // accepts one, and every channel must be in the interface mask. Example: channel 24 on an
    // interface whose mask lacks bit 24 is refused with cause 100.
    if (ucClass == q931ie::RestartChannels) {
        const uint8_t ucCiProblem = ieProblem(in_rx, q931ie::ChannelId);
        if (ucCiProblem != 0 || pCi->m_vData.empty()) {
            ucError = ucCiProblem == kCauseInvalidContents ? kCauseInvalidContents : kCauseMandatoryMissing;
        } else if (!q931ie::parseChannelId(*pCi, ci) || ci.m_ucSelection != 1 || !resolveInterface(ci, ucIntf) ||
                   (ci.m_bSlotMap && !m_pTraits->restartSlotMap)) {
            ucError = kCauseInvalidContents;
        } else {
            vChannels = q931ie::slotMapChannels(ci);
            for (uint8_t ucChannel : vChannels) {
                // Never null here: resolveInterface succeeded, so ucIntf is a configured interface
                // number.
                const Q931Interface* pIntf = interfaceByNumber(ucIntf);
                if (ucChannel == 0 || ucChannel > 31 || !(pIntf->channelMask & (1u << ucChannel))) {
                    ucError = kCauseInvalidContents;
                }
            }
            if (vChannels.empty()) {
                ucError = kCauseInvalidContents;
            }
        }
    } else if (ucClass == q931ie::RestartInterface) {
        if (pCi && (!q931ie::parseChannelId(*pCi, ci) || !resolveInterface(ci, ucIntf))) {
            ucError = kCauseInvalidContents;
        }
    } else if (ucClass == q931ie::RestartAllInterfaces) {
        if (!m_pTraits->restartClass7) {
            ucError = kCauseInvalidContents;
        }
    } else {
        ucError = kCauseInvalidContents;
    }
    // Any refusal goes back as STATUS on the global reference with state 0, and nothing is
    // cleared.
    if (ucError != 0) {
        sendStatus(msg, 0, ucError);
        emitError(ucError, kQ931NoCall, &in_rx);
        return;
    }
    const bool bAll = ucClass == q931ie::RestartAllInterfaces;
    // Calls are cleared with cause 41 before the acknowledgement goes out. Each cleared call is
    // reported through endCall.
    clearCalls(bAll, ucIntf, vChannels, kCauseTemporaryFailure);

    // The acknowledgement echoes the received Channel identification (if any) and Restart
    // indicator, on the same reference with the flag inverted.
    Q931Message ack(q931mt::RestartAcknowledge, 0, !msg.callRefFlag(), msg.callRefLength());
    if (pCi) {
        ack.add(*pCi);
    }
    ack.add(*msg.find(q931ie::RestartIndicator));
    send(ack);

    Q931Event ev;
    ev.kind = Q931EventKind::RestartInd;
    ev.restartClass = ucClass;
    ev.message = &msg;
    ev.raw = in_rx.raw;
    ev.rawLength = in_rx.length;
    // One RestartInd per channel, one per configured interface, or one for the single interface.
    // The all-interfaces loop walks a copy of the interface list.
    if (ucClass == q931ie::RestartChannels) {
        for (uint8_t ucChannel : vChannels) {
            ev.interface = ucIntf;
            ev.channel = ucChannel;
            m_listener.q931Event(ev);
        }
    } else if (bAll) {
        for (const Q931Interface& intf : std::vector<Q931Interface>(m_config.interfaces)) {
            ev.interface = intf.interface;
            m_listener.q931Event(ev);
        }
    } else {
        ev.interface = ucIntf;
        m_listener.q931Event(ev);
    }
}

// Ids are collected first because endCall erases from m_calls. With in_bAll, every call goes.
// Otherwise calls on the interface go, limited to the listed channels when the list is non-empty.
// A call with channel 0 matches only when the list is empty.
void Q931::clearCalls(bool in_bAll, uint8_t in_ucInterface, const std::vector<uint8_t>& in_vChannels, uint8_t in_ucCause) {
    std::vector<uint16_t> vIds;
    for (auto& entry : m_calls) {
        const Call& c = *entry.second;
        if (in_bAll) {
            vIds.push_back(c.id);
        } else if (c.interface == in_ucInterface &&
                   (in_vChannels.empty() ||
                    std::find(in_vChannels.begin(), in_vChannels.end(), c.channel) != in_vChannels.end())) {
            vIds.push_back(c.id);
        }
    }
    for (uint16_t usId : vIds) {
        endCall(usId, in_ucCause, nullptr);
    }
}

// A missing or unparsable Restart indicator leaves class 0. The channel is taken, as the last
// slot-map channel, only for the channel class; otherwise it stays 0, matching an interface
// restart.
void Q931::receiveRestartAck(const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    uint8_t ucIntf = m_config.interfaces.front().interface;
    uint8_t ucChannel = 0;
    uint8_t ucClass = 0;
    if (const Q931Ie* pRi = msg.find(q931ie::RestartIndicator)) {
        q931ie::parseRestartIndicator(*pRi, ucClass);
    }
    if (const Q931Ie* pCi = msg.find(q931ie::ChannelId)) {
        q931ie::ChannelIdent ci;
        if (q931ie::parseChannelId(*pCi, ci)) {
            resolveInterface(ci, ucIntf);
            const std::vector<uint8_t> vChannels = q931ie::slotMapChannels(ci);
            if (ucClass == q931ie::RestartChannels && !vChannels.empty()) {
                ucChannel = vChannels.back();
            }
        }
    }
    bool bPending = false;
    for (auto it = m_vRestarts.begin(); it != m_vRestarts.end(); ++it) {
        // The first pending entry on the same channel is cleared, on the same interface or on any
        // interface for the all-interfaces class. Example: a pending {interface 0, channel 0} is
        // matched by a class-7 acknowledgement naming any interface.
        if ((it->interface == ucIntf || ucClass == q931ie::RestartAllInterfaces) && it->channel == ucChannel) {
            m_vRestarts.erase(it);
            bPending = true;
            break;
        }
    }
    // Also reported when the flag marks it as an answer even though no pending entry matched.
    if (!bPending && !msg.callRefFlag()) {
        return; // neither an answer (flag) nor matching a RESTART of ours
    }
    Q931Event ev;
    ev.kind = Q931EventKind::RestartConf;
    ev.interface = ucIntf;
    ev.channel = ucChannel;
    ev.restartClass = ucClass;
    ev.message = &msg;
    ev.raw = in_rx.raw;
    ev.rawLength = in_rx.length;
    m_listener.q931Event(ev);
}

// References with no call. SETUP opens one only when it comes from the originator (flag clear).
// RELEASE COMPLETE is dropped, and RELEASE gets RELEASE COMPLETE with cause 81. STATUS with a
// non-Null state gets RELEASE COMPLETE with cause 101. STATUS ENQUIRY gets STATUS Null, and any
// other type gets RELEASE COMPLETE 81 plus an error report.
void Q931::receiveUnknownRef(const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    switch (msg.type()) {
    case q931mt::Setup:
        if (!msg.callRefFlag()) {
            receiveSetup(in_rx);
        }
        return;
    case q931mt::ReleaseComplete:
        return;
    case q931mt::Release:
        sendReleaseComplete(msg, kCauseInvalidCallRef);
        return;
    case q931mt::Status: {
        uint8_t ucState = 0;
        const Q931Ie* pState = msg.find(q931ie::CallState);
        if (pState && q931ie::parseCallState(*pState, ucState) && ucState != 0) {
            sendReleaseComplete(msg, kCauseIncompatibleState);
        }
        return;
    }
    case q931mt::StatusEnquiry:
        sendStatus(msg, Null, kCauseStatusEnquiry);
        return;
    default:
        sendReleaseComplete(msg, kCauseInvalidCallRef);
        emitError(kCauseInvalidCallRef, kQ931NoCall, &in_rx);
        return;
    }
}

// Validates and accepts an incoming SETUP: mandatory elements first, then a call id, then a
// channel. Each failure is answered with RELEASE COMPLETE and reported as an Error with no call.
void Q931::receiveSetup(const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    // Mandatory elements: Q.931 answers a SETUP that lacks one, or holds a
    // bad one, with RELEASE COMPLETE (cause 96 / 100).
    uint8_t ucCause = ieProblem(in_rx, q931ie::BearerCapability);
    q931ie::BearerCap bc;
    if (ucCause == 0 && !q931ie::parseBearerCapability(*msg.find(q931ie::BearerCapability), bc)) {
        ucCause = kCauseInvalidContents;
    }
    // Channel identification is mandatory only on the user side; the network side picks a channel
    // when it is absent.
    if (ucCause == 0 && user()) {
        ucCause = ieProblem(in_rx, q931ie::ChannelId);
    }
    q931ie::ChannelIdent ci;
    const Q931Ie* pCi = msg.find(q931ie::ChannelId);
    if (ucCause == 0 && pCi && !q931ie::parseChannelId(*pCi, ci)) {
        ucCause = kCauseInvalidContents;
    }
    // Called party number is mandatory only where the variant says so; when present it must still
    // parse.
    if (ucCause == 0 && m_pTraits->calledNumberMandatory) {
        ucCause = ieProblem(in_rx, q931ie::CalledPartyNumber);
    }
    q931ie::PartyNumber called;
    const Q931Ie* pCalled = msg.find(q931ie::CalledPartyNumber);
    if (ucCause == 0 && pCalled && !q931ie::parsePartyNumber(*pCalled, called)) {
        ucCause = kCauseInvalidContents;
    }
    if (ucCause != 0) {
        sendReleaseComplete(msg, ucCause);
        emitError(ucCause, kQ931NoCall, &in_rx);
        return;
    }
    const uint16_t usId = allocCallId();
    // Also refuses an id already in use, which a configured allocator callback could hand out.
    if (usId == kQ931NoCall || m_calls.count(usId)) {
        sendReleaseComplete(msg, kCauseResourceUnavailable);
        emitError(kCauseResourceUnavailable, kQ931NoCall, &in_rx);
        return;
    }
    std::unique_ptr<Call> pNew(new Call);
    Call& c = *pNew;
    c.id = usId;
    c.callRef = msg.callRef();
    c.callRefLen = msg.callRefLength();
    c.ours = false;
    c.interface = m_config.interfaces.front().interface;
    // Channel: the one asked for when it is free; another one when it was
    // only preferred; refused otherwise.
    uint8_t ucRefuse = 0;
    // Explicit channel, not the D channel. It is taken if free. Failing that, it is taken over
    // from our own crossing SETUP. Failing that, it is refused if exclusive, or another channel is
    // picked if it was only preferred.
    if (pCi && ci.m_ucSelection == 1 && !ci.m_bDChannel) {
        uint8_t ucIntf = 0;
        const std::vector<uint8_t> vChannels = q931ie::slotMapChannels(ci);
        if (!resolveInterface(ci, ucIntf) || vChannels.empty()) {
            ucRefuse = kCauseChannelUnacceptable;
        } else if (channelUsable(ucIntf, vChannels.front())) {
            c.interface = ucIntf;
            c.channel = vChannels.front();
        } else if (Call* pOurs = collidingCall(ucIntf, vChannels.front())) {
            // Our SETUP for this channel crossed the network's: the network's
            // call has priority. Ours gives the channel up and waits for the
            // network to move it to another channel or to refuse it.
            pOurs->yielded = pOurs->channel;
            pOurs->channel = 0;
            c.interface = ucIntf;
            c.channel = vChannels.front();
        } else if (ci.m_bExclusive) {
            const Q931Interface* pIntf = interfaceByNumber(ucIntf);
            const bool bExists = vChannels.front() <= 31 && (pIntf->channelMask & (1u << vChannels.front()));
            ucRefuse = bExists ? kCauseChannelNotAvailable : kCauseNoSuchChannel;
        } else {
            c.interface = ucIntf;
            if (!pickChannel(c.interface, c.channel)) {
                ucRefuse = kCauseNoChannel;
            }
        }
        // Recorded only for an explicit channel; every other path keeps the default, exclusive.
        c.exclusive = ci.m_bExclusive;
    } else if (user() && pCi && ci.m_ucSelection == 0) {
        ucRefuse = kCauseNoChannel; // no call waiting on a PRI
    } else {
        uint8_t ucIntf = c.interface;
        if (pCi) {
            resolveInterface(ci, ucIntf);
        }
        c.interface = ucIntf;
        if (!pickChannel(c.interface, c.channel)) {
            ucRefuse = kCauseNoChannel;
        }
    }
    if (ucRefuse != 0) {
        // The id goes back to the allocator; pNew is freed by its unique_ptr on return.
        releaseCallId(usId);
        sendReleaseComplete(msg, ucRefuse);
        emitError(ucRefuse, kQ931NoCall, &in_rx);
        return;
    }
    // User side receiving SETUP is Call Present; network side receiving it is Call Initiated.
    c.state = user() ? CallPresent : CallInitiated;
    m_calls[usId] = std::move(pNew);
    emit(Q931EventKind::SetupInd, *findCall(usId), 0, &in_rx);
}

// Settles the channel on the first answer to our SETUP, then always succeeds. Without Channel
// identification, the channel we named stands; if we named none, the call is refused. A named
// channel must be explicit on a configured interface. It is accepted if unchanged, or if it is
// usable and our offer was preferred or named none without having yielded. Example: exclusive 3
// answered with 7 is refused; preferred 3 answered with a free 7 moves to 7.
bool Q931::acceptChannel(Call& in_call, const Received& in_rx) {
    // First answer to our SETUP: the channel the other side settled on.
    if (in_call.responded) {
        return true;
    }
    const Q931Ie* pCi = in_rx.msg->find(q931ie::ChannelId);
    if (!pCi) {
        if (in_call.channel != 0) {
            in_call.responded = true;
            return true;
        }
    } else {
        q931ie::ChannelIdent ci;
        uint8_t ucIntf = 0;
        if (q931ie::parseChannelId(*pCi, ci) && ci.m_ucSelection == 1 && resolveInterface(ci, ucIntf)) {
            const std::vector<uint8_t> vChannels = q931ie::slotMapChannels(ci);
            if (!vChannels.empty()) {
                const uint8_t ucChannel = vChannels.front();
                const bool bSame = ucIntf == in_call.interface && ucChannel == in_call.channel;
                // Any free channel when we named none or only preferred one;
                // a call that gave its exclusive channel up takes no other.
                const bool bAnyChannel = !in_call.exclusive || (in_call.channel == 0 && in_call.yielded == 0);
                if (bSame || (bAnyChannel && channelUsable(ucIntf, ucChannel, &in_call))) {
                    in_call.interface = ucIntf;
                    in_call.channel = ucChannel;
                    in_call.responded = true;
                    return true;
                }
            }
        }
    }
    // No usable channel: clear the call.
    startDisconnect(in_call, kCauseChannelUnacceptable, {});
    emit(Q931EventKind::DisconnectInd, in_call, kCauseChannelUnacceptable, &in_rx);
    return false;
}

// Handles a message for a known call. STATUS ENQUIRY, STATUS, RELEASE, RELEASE COMPLETE and
// DISCONNECT are handled in every state, including while releasing, and a repeated SETUP is
// ignored. Everything else needs a known type, a state other than Release Request, and the state
// each type requires; otherwise STATUS with cause 98 is sent.
void Q931::receiveForCall(Call& in_call, const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    const uint16_t usId = in_call.id;
    const uint8_t ucState = in_call.state;
    const bool bOutgoing = in_call.ours;
    switch (msg.type()) {
    case q931mt::StatusEnquiry:
        sendStatus(msg, ucState, kCauseStatusEnquiry);
        return;
    case q931mt::Status:
        receiveStatus(in_call, in_rx);
        return;
    case q931mt::Release: {
        // A missing Cause means 16. A present but unparsable one, or one the decoder flagged, is
        // answered with cause 100 in the RELEASE COMPLETE.
        uint8_t ucCause = kCauseNormal;
        bool bBadCause = false;
        if (const Q931Ie* pCause = msg.find(q931ie::Cause)) {
            q931ie::CauseValue cv;
            if (q931ie::parseCause(*pCause, cv)) {
                ucCause = cv.m_ucValue;
            } else {
                bBadCause = true;
            }
        } else if (ieProblem(in_rx, q931ie::Cause) == kCauseInvalidContents) {
            bBadCause = true;
        }
        if (ucState != ReleaseRequest) {
            // (both sides sending RELEASE: no RELEASE COMPLETE, Q.931 5.3.5)
            Q931Message rc(q931mt::ReleaseComplete, in_call.callRef, !in_call.ours, in_call.callRefLen);
            if (bBadCause) {
                rc.add(q931ie::cause(kCauseInvalidContents, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
            }
            send(rc);
        }
        endCall(usId, ucCause, &in_rx);
        return;
    }
    case q931mt::ReleaseComplete: {
        // An unparsable Cause is ignored and 16 reported.
        uint8_t ucCause = kCauseNormal;
        q931ie::CauseValue cv;
        if (const Q931Ie* pCause = msg.find(q931ie::Cause)) {
            if (q931ie::parseCause(*pCause, cv)) {
                ucCause = cv.m_ucValue;
            }
        }
        endCall(usId, ucCause, &in_rx);
        return;
    }
    case q931mt::Disconnect:
        receiveDisconnect(in_call, in_rx);
        return;
    case q931mt::Setup:
        return; // a repeated SETUP
    default:
        break;
    }
    // Unknown types get STATUS with cause 97 even while releasing; known ones are dropped there.
    if (!q931mt::known(msg.type())) {
        sendStatus(msg, ucState, kCauseUnknownMessage);
        emitError(kCauseUnknownMessage, usId, &in_rx);
        return;
    }
    if (ucState == ReleaseRequest) {
        return; // clearing: everything else is ignored
    }
    bool bWrongState = false;
    switch (msg.type()) {
    // Only for our calls in the state entered after sending SETUP (Call Initiated for the user,
    // Call Present for the network). T303 stops.
    case q931mt::SetupAcknowledge:
        if (!bOutgoing || (ucState != CallInitiated && ucState != CallPresent)) {
            bWrongState = true;
            break;
        }
        if (!acceptChannel(in_call, in_rx)) {
            return;
        }
        in_call.state = user() ? OverlapSending : OverlapReceiving;
        startTimer(in_call, Timer::None);
        emit(Q931EventKind::SetupAckInd, in_call, 0, &in_rx);
        return;
    case q931mt::CallProceeding:
        if (!bOutgoing || !(ucState == CallInitiated || ucState == CallPresent || ucState == OverlapSending ||
                            ucState == OverlapReceiving)) {
            bWrongState = true;
            break;
        }
        if (!acceptChannel(in_call, in_rx)) {
            return;
        }
        // T310 starts and waits for ALERTING, CONNECT or a clearing message.
        in_call.state = user() ? OutgoingProceeding : IncomingProceeding;
        startTimer(in_call, Timer::T310);
        emit(Q931EventKind::ProceedingInd, in_call, 0, &in_rx);
        return;
    case q931mt::Alerting:
        if (!bOutgoing || !(ucState == CallInitiated || ucState == CallPresent || ucState == OutgoingProceeding ||
                            ucState == IncomingProceeding || ucState == OverlapSending || ucState == OverlapReceiving)) {
            bWrongState = true;
            break;
        }
        if (!acceptChannel(in_call, in_rx)) {
            return;
        }
        in_call.state = user() ? CallDelivered : CallReceived;
        startTimer(in_call, Timer::None);
        emit(Q931EventKind::AlertingInd, in_call, 0, &in_rx);
        return;
    // Accepted in any establishing state. CONNECT ACKNOWLEDGE goes out at once, which is why
    // connectAckRequest only reports the state.
    case q931mt::Connect:
        if (!bOutgoing || !establishing(ucState)) {
            bWrongState = true;
            break;
        }
        if (!acceptChannel(in_call, in_rx)) {
            return;
        }
        in_call.state = Active;
        startTimer(in_call, Timer::None);
        sendForCall(in_call, q931mt::ConnectAcknowledge, {});
        emit(Q931EventKind::ConnectInd, in_call, 0, &in_rx);
        return;
    case q931mt::ConnectAcknowledge:
        // User side after its own CONNECT (T313 running).
        if (ucState == ConnectRequest) {
            in_call.state = Active;
            startTimer(in_call, Timer::None);
            emit(Q931EventKind::ConnectAckInd, in_call, 0, &in_rx);
        } else if (ucState == Active) {
            if (!user() && !bOutgoing) {
                emit(Q931EventKind::ConnectAckInd, in_call, 0, &in_rx);
            }
        } else if (ucState == DisconnectRequest || ucState == DisconnectIndication) {
            // crossed our clearing: nothing to do
        } else {
            bWrongState = true;
        }
        break;
    case q931mt::Progress: {
        // Progress indicator is mandatory: missing or bad gets STATUS with 96 or 100 and an error
        // report.
        const uint8_t ucProblem = ieProblem(in_rx, q931ie::ProgressIndicator);
        uint8_t ucLoc = 0;
        uint8_t ucDesc = 0;
        if (ucProblem != 0 || !q931ie::parseProgress(*msg.find(q931ie::ProgressIndicator), ucLoc, ucDesc)) {
            const uint8_t ucCause = ucProblem != 0 ? ucProblem : kCauseInvalidContents;
            sendStatus(msg, ucState, ucCause);
            emitError(ucCause, usId, &in_rx);
            return;
        }
        // These three descriptions (not end-to-end ISDN, destination not ISDN, in-band
        // information) stop a running T310, and no other timer is affected.
        if (in_call.timer == Timer::T310 &&
            (ucDesc == q931ie::ProgNotEndToEnd || ucDesc == q931ie::ProgDestNonIsdn || ucDesc == q931ie::ProgInband)) {
            startTimer(in_call, Timer::None);
        }
        emit(Q931EventKind::ProgressInd, in_call, 0, &in_rx);
        return;
    }
    case q931mt::Facility:
        emit(Q931EventKind::FacilityInd, in_call, 0, &in_rx);
        return;
    case q931mt::Information:
        emit(Q931EventKind::InfoInd, in_call, 0, &in_rx);
        return;
    case q931mt::UserInformation:
        emit(Q931EventKind::UserInfoInd, in_call, 0, &in_rx);
        return;
    case q931mt::Notify: {
        // Notification indicator is mandatory; the message is only passed up when it is present
        // and not flagged bad.
        const uint8_t ucProblem = ieProblem(in_rx, q931ie::NotificationIndicator);
        if (ucProblem != 0) {
            sendStatus(msg, ucState, ucProblem);
            emitError(ucProblem, usId, &in_rx);
            return;
        }
        emit(Q931EventKind::NotifyInd, in_call, 0, &in_rx);
        return;
    }
    default:
        // Known types with no use for an existing call land here as wrong state.
        bWrongState = true;
        break;
    }
    if (bWrongState) {
        sendStatus(msg, ucState, kCauseWrongState);
        emitError(kCauseWrongState, usId, &in_rx);
    }
}

// Duplicates are ignored: a DISCONNECT in Disconnect received or Release Request. A missing Cause
// is reported as 31 and answered with RELEASE carrying 96; a bad one is answered with 100.
void Q931::receiveDisconnect(Call& in_call, const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    const uint16_t usId = in_call.id;
    if (in_call.state == stateDiscReceived() || in_call.state == ReleaseRequest) {
        return;
    }
    // Missing cause: handled as 31 and answered with 96; bad cause: 100.
    uint8_t ucCause = kCauseNormalUnspecified;
    uint8_t ucAnswer = 0;
    const uint8_t ucProblem = ieProblem(in_rx, q931ie::Cause);
    q931ie::CauseValue cv;
    if (ucProblem != 0) {
        ucAnswer = ucProblem;
    } else if (!q931ie::parseCause(*msg.find(q931ie::Cause), cv)) {
        ucAnswer = kCauseInvalidContents;
    } else {
        ucCause = cv.m_ucValue;
    }
    // Crossed DISCONNECTs: go straight to RELEASE with our own stored cause; the peer's cause is
    // not reported.
    if (in_call.state == stateDiscSent()) {
        // both sides disconnecting: go on with RELEASE
        startRelease(in_call, in_call.clearCause);
        return;
    }
    in_call.state = stateDiscReceived();
    // T322 and the main timer stop; from here the listener, autoReleaseOnDisconnect or a faulty
    // Cause drives the RELEASE.
    in_call.t322Left = 0;
    startTimer(in_call, Timer::None);
    if (ucAnswer != 0) {
        startRelease(in_call, ucAnswer);
        emit(Q931EventKind::DisconnectInd, in_call, ucCause, &in_rx);
        return;
    }
    emit(Q931EventKind::DisconnectInd, in_call, ucCause, &in_rx);
    // Fresh lookup after the listener ran. RELEASE is sent automatically only if the listener
    // neither ended the call nor moved its state.
    Call* pCall = findCall(usId);
    if (pCall && pCall->state == stateDiscReceived() && m_config.autoReleaseOnDisconnect) {
        startRelease(*pCall, ucCause);
    }
}

// Answers to our enquiries and unsolicited STATUS. A malformed one is only reported, never
// answered. A valid one stops T322, is passed up with the peer's state, then ends the call if the
// peer is in Null, or starts RELEASE with 101 if one side is Active and the other establishing.
void Q931::receiveStatus(Call& in_call, const Received& in_rx) {
    const Q931Message& msg = *in_rx.msg;
    const uint16_t usId = in_call.id;
    q931ie::CauseValue cv;
    uint8_t ucPeer = 0;
    const Q931Ie* pCause = msg.find(q931ie::Cause);
    const Q931Ie* pState = msg.find(q931ie::CallState);
    if (!pCause || !pState || !q931ie::parseCause(*pCause, cv) || !q931ie::parseCallState(*pState, ucPeer)) {
        // A malformed STATUS is not answered with another STATUS.
        emitError(pCause && pState ? kCauseInvalidContents : kCauseMandatoryMissing, usId, &in_rx);
        return;
    }
    in_call.t322Left = 0;
    in_call.t322Count = 0;
    Q931Event ev = eventFor(Q931EventKind::StatusInd, in_call, cv.m_ucValue, &in_rx);
    ev.callState = ucPeer;
    m_listener.q931Event(ev);
    // Fresh lookup, since the listener may have cleared the call.
    Call* pCall = findCall(usId);
    if (!pCall) {
        return;
    }
    const uint8_t ucOur = pCall->state;
    if (ucPeer == Null) {
        endCall(usId, cv.m_ucValue, &in_rx);
        return;
    }
    const bool bIncompatible = (ucOur == Active && establishing(ucPeer)) || (ucPeer == Active && establishing(ucOur));
    if (bIncompatible && ucOur != ReleaseRequest) {
        startRelease(*pCall, kCauseIncompatibleState);
    }
}

// ---------------------------------------------------------------- requests

uint16_t Q931::setupRequest(const Q931SetupParams& in_params) {
    const Q931Interface* pIntf = interfaceByNumber(in_params.interface);
    if (!pIntf) {
        return kQ931NoCall;
    }
    uint8_t ucIntf = in_params.interface;
    uint8_t ucChannel = in_params.channel;
    if (ucChannel != 0) {
        if (!channelUsable(ucIntf, ucChannel)) {
            return kQ931NoCall;
        }
    } else if (!user() && !pickChannel(ucIntf, ucChannel)) {
        return kQ931NoCall;
    }
    const uint16_t usId = allocCallId();
    if (usId == kQ931NoCall || m_calls.count(usId)) {
        return kQ931NoCall;
    }
    // Reference range 1..0x7F or 1..0x7FFF by length. The counter wraps to 1 and skips references
    // our own calls hold; 0 after a full round means none is free.
    const uint16_t usMaxRef = m_config.callRefLength == 1 ? 0x7F : 0x7FFF;
    uint16_t usRef = 0;
    for (unsigned n = 0; n < usMaxRef; ++n) {
        const uint16_t usTry = m_usNextCallRef;
        m_usNextCallRef = static_cast<uint16_t>(m_usNextCallRef >= usMaxRef ? 1 : m_usNextCallRef + 1);
        if (!findByRef(usTry, true)) {
            usRef = usTry;
            break;
        }
    }
    if (usRef == 0) {
        releaseCallId(usId);
        return kQ931NoCall;
    }
    std::unique_ptr<Call> pNew(new Call);
    Call& c = *pNew;
    c.id = usId;
    c.callRef = usRef;
    c.callRefLen = m_config.callRefLength;
    c.ours = true;
    c.interface = ucIntf;
    c.channel = ucChannel;
    // Exclusive if requested, or on the network side for variants that always offer exclusively.
    c.exclusive = in_params.exclusive || (!user() && m_pTraits->networkExclusive);

    // The caller's elements take priority. Each default is added only when missing, and a calling
    // number only when digits were given.
    std::vector<Q931Ie> vIes = in_params.elements;
    if (!hasIe(vIes, q931ie::BearerCapability)) {
        q931ie::BearerCap bc = in_params.bearer;
        // Speech and 3.1 kHz audio without a layer 1 protocol get the variant's law.
        if (bc.m_ucLayer1 == 0 && (bc.m_ucCapability == q931ie::CapSpeech || bc.m_ucCapability == q931ie::CapAudio31k)) {
            bc.m_ucLayer1 = m_pTraits->layer1;
        }
        vIes.push_back(q931ie::bearerCapability(bc));
    }
    if (!hasIe(vIes, q931ie::ChannelId)) {
        vIes.push_back(channelIe(c, c.exclusive));
    }
    if (!in_params.calling.m_strDigits.empty() && !hasIe(vIes, q931ie::CallingPartyNumber)) {
        vIes.push_back(q931ie::partyNumber(q931ie::CallingPartyNumber, in_params.calling));
    }
    if (!hasIe(vIes, q931ie::CalledPartyNumber)) {
        vIes.push_back(q931ie::partyNumber(q931ie::CalledPartyNumber, in_params.called));
    }
    Q931Message msg(q931mt::Setup, usRef, false, m_config.callRefLength);
    msg.add(ordered(std::move(vIes)));
    // Encoded once. The bytes serve the T303 retransmission and identify the queued copy, and an
    // over-long SETUP is refused here.
    c.setupBytes = msg.encode();
    if (c.setupBytes.empty() || c.setupBytes.size() > m_config.maxFrame) {
        releaseCallId(usId);
        return kQ931NoCall;
    }
    c.state = user() ? CallInitiated : CallPresent;
    startTimer(c, Timer::T303);
    // Inserted before sending. If send fails the call is removed again. A SETUP queued while the
    // link is down counts as sent.
    m_calls[usId] = std::move(pNew);
    if (!send(msg)) {
        m_calls.erase(usId);
        releaseCallId(usId);
        return kQ931NoCall;
    }
    return usId;
}

// The first answer to a peer's SETUP carries an exclusive Channel identification with our channel,
// unless the caller supplied one. Every later message goes without.
bool Q931::firstResponse(Call& in_call, uint8_t in_ucType, std::vector<Q931Ie> in_vIes) {
    if (!in_call.responded && !hasIe(in_vIes, q931ie::ChannelId)) {
        in_vIes.push_back(channelIe(in_call, true));
    }
    in_call.responded = true;
    return sendForCall(in_call, in_ucType, std::move(in_vIes));
}

// Only for the peer's calls still in the state entered on SETUP; moves to the proceeding state
// before sending.
bool Q931::proceedingRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall || pCall->ours || pCall->state != (user() ? CallPresent : CallInitiated)) {
        return false;
    }
    pCall->state = user() ? IncomingProceeding : OutgoingProceeding;
    return firstResponse(*pCall, q931mt::CallProceeding, in_vIes);
}

bool Q931::alertingRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall || pCall->ours) {
        return false;
    }
    const uint8_t ucPresent = user() ? CallPresent : CallInitiated;
    const uint8_t ucProceeding = user() ? IncomingProceeding : OutgoingProceeding;
    if (pCall->state != ucPresent && pCall->state != ucProceeding) {
        return false;
    }
    std::vector<Q931Ie> vIes = in_vIes;
    // Network side on variants that want it: ALERTING gets an in-band Progress indicator unless
    // the caller supplied one.
    if (!user() && m_pTraits->inbandOnAlerting && !hasIe(vIes, q931ie::ProgressIndicator)) {
        vIes.push_back(q931ie::progress(q931ie::LocPublicLocal, q931ie::ProgInband));
    }
    pCall->state = user() ? CallReceived : CallDelivered;
    return firstResponse(*pCall, q931mt::Alerting, std::move(vIes));
}

bool Q931::progressRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    Call* pCall = findCall(in_usCallId);
    // Refused without a Progress indicator element, or outside establishing, Active and Disconnect
    // sent.
    if (!pCall || !hasIe(in_vIes, q931ie::ProgressIndicator) ||
        !(establishing(pCall->state) || pCall->state == Active || pCall->state == stateDiscSent())) {
        return false;
    }
    return sendForCall(*pCall, q931mt::Progress, in_vIes);
}

bool Q931::connectRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall || pCall->ours) {
        return false;
    }
    const uint8_t s = pCall->state;
    const bool bOk = user() ? (s == CallPresent || s == IncomingProceeding || s == CallReceived)
                            : (s == CallInitiated || s == OutgoingProceeding || s == CallDelivered);
    if (!bOk) {
        return false;
    }
    // The user waits for CONNECT ACKNOWLEDGE under T313; the network side is Active at once.
    if (user()) {
        pCall->state = ConnectRequest;
        startTimer(*pCall, Timer::T313);
    } else {
        pCall->state = Active;
    }
    return firstResponse(*pCall, q931mt::Connect, in_vIes);
}

// Sends nothing. Reports whether the call is Active.
bool Q931::connectAckRequest(uint16_t in_usCallId) {
    // CONNECT ACKNOWLEDGE goes out as soon as CONNECT arrives.
    const Call* pCall = findCall(in_usCallId);
    return pCall && pCall->state == Active;
}

bool Q931::disconnectRequest(uint16_t in_usCallId, uint8_t in_ucCause, const std::vector<Q931Ie>& in_vIes) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return false;
    }
    // Marked before any check, so the end of the call is reported as ReleaseConf.
    pCall->appCleared = true;
    const uint8_t s = pCall->state;
    // Already clearing: nothing more to send; true.
    if (s == ReleaseRequest || s == stateDiscSent()) {
        return true;
    }
    // Refusing an offered call: RELEASE COMPLETE with the flag set as the destination side, then
    // the call ends at once. in_vIes is not sent on this path or when releasing.
    if (!pCall->ours && !pCall->responded) {
        // refusing an offered call
        Q931Message rc(q931mt::ReleaseComplete, pCall->callRef, true, pCall->callRefLen);
        rc.add(q931ie::cause(in_ucCause, user() ? q931ie::LocUser : q931ie::LocPublicLocal));
        send(rc);
        endCall(in_usCallId, in_ucCause, nullptr);
        return true;
    }
    if (s == stateDiscReceived()) {
        startRelease(*pCall, in_ucCause);
        return true;
    }
    startDisconnect(*pCall, in_ucCause, in_vIes);
    return true;
}

bool Q931::releaseRequest(uint16_t in_usCallId, uint8_t in_ucCause) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return false;
    }
    pCall->appCleared = true;
    if (pCall->state == ReleaseRequest) {
        return true;
    }
    // An offered call not yet answered is refused through disconnectRequest, which sends RELEASE
    // COMPLETE instead.
    if (!pCall->ours && !pCall->responded) {
        return disconnectRequest(in_usCallId, in_ucCause);
    }
    startRelease(*pCall, in_ucCause);
    return true;
}

bool Q931::facilityRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    // No call: sent on the dummy call reference (length 0).
    if (in_usCallId == kQ931NoCall) {
        Q931Message msg(q931mt::Facility, 0, false, 0);
        msg.add(ordered(in_vIes));
        return send(msg);
    }
    Call* pCall = findCall(in_usCallId);
    // Refused for an unknown call or one already releasing.
    return pCall && pCall->state != ReleaseRequest && sendForCall(*pCall, q931mt::Facility, in_vIes);
}

bool Q931::infoRequest(uint16_t in_usCallId, const std::vector<Q931Ie>& in_vIes) {
    if (in_usCallId == kQ931NoCall) {
        Q931Message msg(q931mt::Information, 0, false, 0);
        msg.add(ordered(in_vIes));
        return send(msg);
    }
    Call* pCall = findCall(in_usCallId);
    return pCall && pCall->state != ReleaseRequest && sendForCall(*pCall, q931mt::Information, in_vIes);
}

bool Q931::statusEnquiryRequest(uint16_t in_usCallId) {
    Call* pCall = findCall(in_usCallId);
    if (!pCall) {
        return false;
    }
    // T322 starts only when not running, so a repeated enquiry neither extends the timer nor
    // resets the retry count.
    if (pCall->t322Left == 0) {
        pCall->t322Left = m_pTraits->t322;
        pCall->t322Count = 0;
    }
    return sendForCall(*pCall, q931mt::StatusEnquiry, {});
}

// Sends RESTART on the global reference with flag clear. A channel restart carries an exclusive
// Channel identification and the channel class. A whole-interface restart carries the variant's
// class, with an interface-only Channel identification (selection "no channel") only when
// interface identifiers are in use and that class is the interface class.
void Q931::sendRestart(const PendingRestart& in_restart) {
    Q931Message msg(q931mt::Restart, 0, false, m_config.callRefLength);
    const Q931Interface* pIntf = interfaceByNumber(in_restart.interface);
    const bool bIfId = m_config.nfas && m_pTraits->interfaceIdForNfas;
    if (in_restart.channel != 0) {
        msg.add(q931ie::channelIdFor(in_restart.channel, true, bIfId, pIntf ? pIntf->interfaceId : 0));
        msg.add(q931ie::restartIndicator(q931ie::RestartChannels));
    } else {
        if (bIfId && m_pTraits->interfaceRestartClass == q931ie::RestartInterface) {
            q931ie::ChannelIdent ci;
            ci.m_bInterfaceIdPresent = true;
            ci.m_ucInterfaceId = pIntf ? pIntf->interfaceId : 0;
            ci.m_bExclusive = true;
            ci.m_ucSelection = 0;
            msg.add(q931ie::channelId(ci));
        }
        msg.add(q931ie::restartIndicator(m_pTraits->interfaceRestartClass));
    }
    send(msg);
}

// Ends the call locally without sending anything; the listener still hears ReleaseInd or
// ReleaseConf.
bool Q931::clearCall(uint16_t in_usCallId, uint8_t in_ucCause) {
    if (!findCall(in_usCallId)) {
        return false;
    }
    endCall(in_usCallId, in_ucCause, nullptr);
    return true;
}

// Refuses an unconfigured interface or a channel outside its mask. An identical pending RESTART
// returns true without sending again. Channel 0 restarts the interface, or all interfaces when
// that is the variant's class.
bool Q931::restartRequest(uint8_t in_ucInterface, uint8_t in_ucChannel) {
    const Q931Interface* pIntf = interfaceByNumber(in_ucInterface);
    if (!pIntf || (in_ucChannel != 0 && (in_ucChannel > 31 || !(pIntf->channelMask & (1u << in_ucChannel))))) {
        return false;
    }
    for (const PendingRestart& r : m_vRestarts) {
        if (r.interface == in_ucInterface && r.channel == in_ucChannel) {
            return true; // already under way
        }
    }
    const bool bAll = in_ucChannel == 0 && m_pTraits->interfaceRestartClass == q931ie::RestartAllInterfaces;
    std::vector<uint8_t> vChannels;
    if (in_ucChannel != 0) {
        vChannels.push_back(in_ucChannel);
    }
    // Calls on the restarted channels are cleared with cause 41 before the RESTART goes out.
    clearCalls(bAll, in_ucInterface, vChannels, kCauseTemporaryFailure);
    // The entry counts this first transmission (sent 1) and runs T316, checked by tick().
    PendingRestart r{in_ucInterface, in_ucChannel, m_pTraits->t316, 1};
    m_vRestarts.push_back(r);
    sendRestart(r);
    return true;
}

} // namespace isdnkit
