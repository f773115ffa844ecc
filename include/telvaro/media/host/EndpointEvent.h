// The events that proxies and the host media engine hand to an endpoint on
// the engine task: real-time events (the real-time side and the engine),
// composed real-time events and the peer events of the peer proxies.
//
// Every event prints "<type name> <subtype name>"; a type or subtype
// outside the tables prints "Unknown EndpointEvent type=<n>" or
// "Unknown EndpointEvent subtype=<n>".  clone() copies what each class
// carries; a ConnectPeerEvt shares its Peer (the last copy deletes it).
// The classes allocate through their class allocators, accounted under the
// class name.
#ifndef TELVARO_MEDIA_HOST_ENDPOINTEVENT_H
#define TELVARO_MEDIA_HOST_ENDPOINTEVENT_H

#include <hostmedia/Peer.h>

#include <telvaro/CountedObjPtr.h>
#include <telvaro/EventIf.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>

#include <ostream>
#include <vector>

namespace Telvaro {
namespace Media {
namespace Host {

// Values that getEventType returns: the peer classes report ePEER_EVENT, while real-time and
// composed real-time events report eENDPOINT_REALTIME_EVENT.
enum EndpointEventType { ePEER_EVENT = 0, eENDPOINT_REALTIME_EVENT = 1, ePROCESSOR_EVENT = 2 };

class EndpointEvent : public virtual CloneableEvent {
public:
    // Subtypes as getEventSubType reports them. PeerEvent falls back to ePEER_UNDEF, and each peer
    // subclass fixes its own value. A real-time event reports whatever int it was built with.
    enum EndpointEventSubType {
        ePEER_CONNECT_PEER = 0,
        ePEER_CONNECT_PEER_COMPLETED = 1,
        ePEER_DISCONNECT_PEER = 2,
        ePEER_DISCONNECT_PEER_COMPLETED = 3,
        ePEER_UNDEF = 4,
        ePEER_UNINSTALL_COMPLETED = 5,
        ePEER_START = 6,
        eENDPOINT_RT_STOP_DEVICE = 7,
        eENDPOINT_RT_NOW_DRIVEN_BY_DEVICE = 8,
        eENDPOINT_RT_NOW_DRIVEN_BY_RX = 9,
        eENDPOINT_RT_NOW_DRIVEN_BY_TX = 10,
        eENDPOINT_RT_NO_MORE_DRIVEN_BY_DEVICE = 11,
        eENDPOINT_RT_NO_MORE_DRIVEN_BY_RX = 12,
        eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX = 13,
        eENDPOINT_RT_NO_MORE_DRIVEN_BY_TX_AND_RX = 14,
        eENDPOINT_RT_INITIALIZE = 15,
        eENDPOINT_RT_RECEIVED_FIRST_PACKET = 16,
        eUNINSTALLATION_COMPLETED_RX_FALSE = 17,
        eUNINSTALLATION_COMPLETED_RX_TRUE = 18,
        eUNINSTALLATION_COMPLETED_TX_FALSE = 19,
        eUNINSTALLATION_COMPLETED_TX_TRUE = 20,
        eENDPOINT_RT_COMPOSED_EVENT = 21,
        eENDPOINT_RT_RELEASE_UNINSTALL_PROXY_RX = 22,
        eENDPOINT_RT_RELEASE_UNINSTALL_PROXY_TX = 23
    };

    ~EndpointEvent() override {}
    std::ostream& write(std::ostream& out) const override;
    // Pure, so only the concrete classes below can be made. Each one answers with its own constant
    // or with the value stored at construction.
    virtual int getEventType() const = 0;
    virtual int getEventSubType() const = 0;

    // Null outside the tables.
    static const char* getEventTypeName(int in_iType);
    // Looks up a subtype in the same table that gives the printed subtype name.
    static const char* getEventSubTypeName(int in_iSubType);
};

// Its type is fixed to eENDPOINT_REALTIME_EVENT, and the subtype is chosen by the maker.
class EndpointRealTimeEvent : public EndpointEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("EndpointRealTimeEvent")
    explicit EndpointRealTimeEvent(int in_iSubType) : m_iSubType(in_iSubType) {}
    // The virtual bases are built by the most derived class, so each copy constructor here names
    // them explicitly and default-builds them. Only the class's own fields are copied, here the
    // subtype.
    EndpointRealTimeEvent(const EndpointRealTimeEvent& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), EndpointEvent(),
          m_iSubType(in_other.m_iSubType) {}
    ~EndpointRealTimeEvent() override {}
    int getEventType() const override { return eENDPOINT_REALTIME_EVENT; }
    int getEventSubType() const override { return m_iSubType; }
    // The copy is allocated with new and handed to the caller, keeping the dynamic class.
    Cloneable* clone() const override { return new EndpointRealTimeEvent(*this); }

private:
    // Not checked against EndpointEventSubType. A value outside the table prints as an unknown
    // subtype.
    int m_iSubType;
};

// A real-time event that stands for several subtypes at once. It keeps its own subtype from the
// constructor and inherits the real-time event type.
class ComposedEndpointRealTimeEvent : public EndpointRealTimeEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ComposedEndpointRealTimeEvent")
    ComposedEndpointRealTimeEvent(int in_iSubType, const std::vector<EndpointEventSubType>& in_vSubTypes)
        : EndpointRealTimeEvent(in_iSubType), m_vSubTypes(in_vSubTypes) {}
    // Goes through EndpointRealTimeEvent's copy constructor, so the single subtype is copied along
    // with the list.
    ComposedEndpointRealTimeEvent(const ComposedEndpointRealTimeEvent& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), EndpointRealTimeEvent(in_other),
          m_vSubTypes(in_other.m_vSubTypes) {}
    ~ComposedEndpointRealTimeEvent() override {}
    // Overridden so that a clone keeps the subtype list. The inherited clone would build only a
    // plain EndpointRealTimeEvent.
    Cloneable* clone() const override { return new ComposedEndpointRealTimeEvent(*this); }
    const std::vector<EndpointEventSubType>& getSubTypes() const { return m_vSubTypes; }

private:
    // Copied as given: same order, and duplicates are kept.
    std::vector<EndpointEventSubType> m_vSubTypes;
};

// A peer event: type ePEER_EVENT with the direction it was made with.
class PeerEvent : public EndpointEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("PeerEvent")
    explicit PeerEvent(int in_iDirection) : m_iDirection(in_iDirection) {}
    PeerEvent(const PeerEvent& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), EndpointEvent(),
          m_iDirection(in_other.m_iDirection) {}
    ~PeerEvent() override {}
    std::ostream& write(std::ostream& out) const override;
    int getEventType() const override { return ePEER_EVENT; }
    // The default for a bare PeerEvent. Every subclass below overrides it with its own subtype.
    int getEventSubType() const override { return ePEER_UNDEF; }
    virtual int getDirection() const { return m_iDirection; }
    // Each subclass overrides clone in the same way, so a copy stays of its own class and keeps
    // its extra fields.
    Cloneable* clone() const override { return new PeerEvent(*this); }

private:
    int m_iDirection;
};

// Carries the peer proxy the receiver keeps (shared by every copy; the last
// one deletes it) and the sender's endpoint properties.
class ConnectPeerEvt : public PeerEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ConnectPeerEvt")
    typedef CountedObjPtr<Peer, ReferenceCount> PeerPtr;
    // The counted pointer takes one more reference for the event. The properties are stored as a
    // value member copied from the argument.
    ConnectPeerEvt(int in_iDirection, const PeerPtr& in_hPeer, const EndpointProperties& in_properties)
        : PeerEvent(in_iDirection), m_hPeer(in_hPeer), m_properties(in_properties) {}
    // Copying the handle adds a reference to the same Peer instead of duplicating the Peer.
    ConnectPeerEvt(const ConnectPeerEvt& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), PeerEvent(in_other),
          m_hPeer(in_other.m_hPeer), m_properties(in_other.m_properties) {}
    ~ConnectPeerEvt() override {}
    int getEventSubType() const override { return ePEER_CONNECT_PEER; }
    Cloneable* clone() const override { return new ConnectPeerEvt(*this); }
    const PeerPtr& getPeer() const { return m_hPeer; }
    const EndpointProperties& getProperties() const { return m_properties; }

private:
    PeerPtr m_hPeer;
    EndpointProperties m_properties;
};

class ConnectPeerCompletedEvt : public PeerEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ConnectPeerCompletedEvt")
    ConnectPeerCompletedEvt(int in_iDirection, bool in_bResult, LimitedObjPtr<PeerCommChannelTx> in_pChannel)
        : PeerEvent(in_iDirection), m_bResult(in_bResult), m_pChannel(in_pChannel) {}
    ConnectPeerCompletedEvt(const ConnectPeerCompletedEvt& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), PeerEvent(in_other),
          m_bResult(in_other.m_bResult), m_pChannel(in_other.m_pChannel) {}
    ~ConnectPeerCompletedEvt() override {}
    int getEventSubType() const override { return ePEER_CONNECT_PEER_COMPLETED; }
    Cloneable* clone() const override { return new ConnectPeerCompletedEvt(*this); }
    bool getResult() const { return m_bResult; }
    LimitedObjPtr<PeerCommChannelTx> getChannel() const { return m_pChannel; }

private:
    bool m_bResult;
    LimitedObjPtr<PeerCommChannelTx> m_pChannel;
};

// Only the direction is carried. The subtype alone identifies the request.
class DisconnectPeerEvt : public PeerEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DisconnectPeerEvt")
    explicit DisconnectPeerEvt(int in_iDirection) : PeerEvent(in_iDirection) {}
    DisconnectPeerEvt(const DisconnectPeerEvt& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), PeerEvent(in_other) {}
    ~DisconnectPeerEvt() override {}
    int getEventSubType() const override { return ePEER_DISCONNECT_PEER; }
    Cloneable* clone() const override { return new DisconnectPeerEvt(*this); }
};

// The completion events with a success flag.
template <int SUBTYPE>
class PeerResultEvt : public PeerEvent {
public:
    PeerResultEvt(int in_iDirection, bool in_bResult) : PeerEvent(in_iDirection), m_bResult(in_bResult) {}
    // Keeps both the direction and the success flag through PeerEvent's copy constructor.
    PeerResultEvt(const PeerResultEvt& in_other)
        : Object(), OutputStreamable(), EventIf(), Cloneable(), CloneableEvent(), PeerEvent(in_other),
          m_bResult(in_other.m_bResult) {}
    ~PeerResultEvt() override {}
    int getEventSubType() const override { return SUBTYPE; }
    bool getResult() const { return m_bResult; }

private:
    bool m_bResult;
};

// The inherited (direction, result) constructor comes from the using-declaration. clone relies on
// the implicit copy constructor, which goes through PeerResultEvt's copy and keeps both fields.
class DisconnectPeerCompletedEvt : public PeerResultEvt<EndpointEvent::ePEER_DISCONNECT_PEER_COMPLETED> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("DisconnectPeerCompletedEvt")
    using PeerResultEvt::PeerResultEvt;
    Cloneable* clone() const override { return new DisconnectPeerCompletedEvt(*this); }
};

// Same shape as DisconnectPeerCompletedEvt, reporting ePEER_UNINSTALL_COMPLETED.
class UninstallCompletedEvt : public PeerResultEvt<EndpointEvent::ePEER_UNINSTALL_COMPLETED> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("UninstallCompletedEvt")
    using PeerResultEvt::PeerResultEvt;
    // Returns a new UninstallCompletedEvt so that the subtype survives the copy.
    Cloneable* clone() const override { return new UninstallCompletedEvt(*this); }
};

} // namespace Host
} // namespace Media
} // namespace Telvaro

#endif
