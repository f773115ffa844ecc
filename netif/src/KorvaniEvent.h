// The board channel's own events: PSTN channel events of type 36 that carry
// the channel's name.
//
//   KorvaniEvent                       abstract; getKorvaniEventType() tells the kind
//   KorvaniCallControlEvent            kind 0
//   KorvaniLineEvent                   kind 1: line and span state as the board sees it
//   KorvaniMediaEptProcessorEvent      kind 2: an event of the channel's media
//                                      endpoint processor, owned
//   KorvaniDisconnectSupervisionEvent  kind 3: disconnect the call, with the failure
//   KorvaniPstnRemoteLineStateEvent    kind 4: what the far end did to the line
//   KorvaniStartStopDiscSupEvent       not a KorvaniEvent: start or stop
//                                      disconnect supervision
//
// Events do not change after construction; every class clones into an
// object of its own class with all its data.
#ifndef NETIF_KORVANIEVENT_H
#define NETIF_KORVANIEVENT_H

#include <media/MediaEvent.h>
#include <pstn/PSTNChannelEvent.h>

#include <telvaro/CloneableObjPtr.h>
#include <telvaro/ConnectionFailureType.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/NoSizeMemAllocatorT.h>

#include <cstdint>
#include <string>

namespace Telvaro {

class KorvaniEvent : public virtual PSTNChannelEvent, public virtual Cloneable, public virtual OutputStreamable,
                     public PSTNChannelEventImpl {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniEvent")

    enum KorvaniEventType : int {
        eCALL_CONTROL = 0,
        eLINE = 1,
        eMEDIA_EPT_PROCESSOR = 2,
        eDISCONNECT_SUPERVISION = 3,
        ePSTN_REMOTE_LINE_STATE = 4
    };

    explicit KorvaniEvent(const char* in_szChannelName) : PSTNChannelEventImpl(eCHANNEL_EVENT, in_szChannelName) {}
    KorvaniEvent(const KorvaniEvent&) = default;
    ~KorvaniEvent() override {}

    virtual int getKorvaniEventType() const = 0;
};

class KorvaniCallControlEvent : public KorvaniEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniCallControlEvent")

    explicit KorvaniCallControlEvent(const char* in_szChannelName);
    KorvaniCallControlEvent(const KorvaniCallControlEvent&) = default;
    ~KorvaniCallControlEvent() override;
    Cloneable* clone() const override { return new KorvaniCallControlEvent(*this); }
    int getKorvaniEventType() const override { return eCALL_CONTROL; }
};

class KorvaniLineEvent : public KorvaniEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniLineEvent")

    enum LineEventType : std::int32_t {
        eINVALID = 0,
        eTIMEOUT = 1,
        eDISCONNECTED = 2,
        eCONNECTED = 3,
        eSYNCHRO_LOST = 4,
        eSYNCHRONIZED = 5,
        eCHANNEL_ALARM_ON = 6,
        eCHANNEL_ALARM_OFF = 7,
        eDCHANNEL_OPENED = 8,
        eDCHANNEL_CLOSED = 9,
        eSTOP = 10
    };

    KorvaniLineEvent(LineEventType in_eType, const std::string& in_strChannelName)
        : KorvaniEvent(in_strChannelName.c_str()), m_eLineEventType(in_eType) {}
    KorvaniLineEvent(const KorvaniLineEvent&) = default;
    ~KorvaniLineEvent() override {}

    Cloneable* clone() const override { return new KorvaniLineEvent(*this); }
    // The type's name alone.
    std::ostream& write(std::ostream& out) const override { return out << getLineEventTypeString(); }
    int getKorvaniEventType() const override { return eLINE; }
    virtual LineEventType getLineEventType() const { return m_eLineEventType; }
    virtual const char* getLineEventTypeString() const { return getLineEventTypeString(m_eLineEventType); }
    // "eINVALID" ... "eSTOP"; "???" for any other value.
    static const char* getLineEventTypeString(LineEventType in_eType);

private:
    LineEventType m_eLineEventType;
};

class KorvaniPstnRemoteLineStateEvent : public KorvaniEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniPstnRemoteLineStateEvent")

    enum RemoteLineEventType : std::int32_t { eINVALID = 0, eBATTERY_DISCONNECT = 1, ePOLARITY_INVERSION = 2 };

    KorvaniPstnRemoteLineStateEvent(RemoteLineEventType in_eType, const char* in_szChannelName)
        : KorvaniEvent(in_szChannelName), m_eRemoteLineEventType(in_eType),
          m_strChannelName(in_szChannelName ? in_szChannelName : "") {}
    KorvaniPstnRemoteLineStateEvent(const KorvaniPstnRemoteLineStateEvent&) = default;
    ~KorvaniPstnRemoteLineStateEvent() override {}

    Cloneable* clone() const override { return new KorvaniPstnRemoteLineStateEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getRemoteLineEventTypeString(); }
    int getKorvaniEventType() const override { return ePSTN_REMOTE_LINE_STATE; }
    virtual RemoteLineEventType getRemoteLineEventType() const { return m_eRemoteLineEventType; }
    virtual const char* getRemoteLineEventTypeString() const {
        return getRemoteLineEventTypeString(m_eRemoteLineEventType);
    }
    // "eINVALID", "eBATTERY_DISCONNECT", "ePOLARITY_INVERSION"; "???" otherwise.
    static const char* getRemoteLineEventTypeString(RemoteLineEventType in_eType);
    // The second copy of the channel name.
    const std::string& getRemoteChannelName() const { return m_strChannelName; }

private:
    RemoteLineEventType m_eRemoteLineEventType;
    std::string m_strChannelName;
};

class KorvaniMediaEptProcessorEvent : public KorvaniEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniMediaEptProcessorEvent")

    // Takes ownership of in_pEvt; a null one fails the assertion
    // "! m_pEvt.isNull()" and the event holds none.
    KorvaniMediaEptProcessorEvent(const char* in_szChannelName, MediaEndpointProcessorEvent* in_pEvt);
    // The copy holds its own clone of the wrapped event.
    KorvaniMediaEptProcessorEvent(const KorvaniMediaEptProcessorEvent&) = default;
    ~KorvaniMediaEptProcessorEvent() override {}

    Cloneable* clone() const override { return new KorvaniMediaEptProcessorEvent(*this); }
    // The channel event's text, " ", the wrapped event ("(none)" without one).
    std::ostream& write(std::ostream& out) const override;
    int getKorvaniEventType() const override { return eMEDIA_EPT_PROCESSOR; }
    // The wrapped event, or null.
    const MediaEndpointProcessorEvent* getMediaEvent() const { return m_pEvt.get(); }

private:
    CloneableObjPtr<MediaEndpointProcessorEvent> m_pEvt;
};

class KorvaniDisconnectSupervisionEvent : public KorvaniEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniDisconnectSupervisionEvent")

    enum DiscSupEventType : std::int32_t { eDISCONNECT_CALL = 0 };

    KorvaniDisconnectSupervisionEvent(DiscSupEventType in_eType, const char* in_szChannelName,
                                      ConnectionFailureEnum in_eFailure)
        : KorvaniEvent(in_szChannelName), m_eDiscSupEventType(in_eType), m_eConnectionFailure(in_eFailure) {}
    KorvaniDisconnectSupervisionEvent(const KorvaniDisconnectSupervisionEvent&) = default;
    ~KorvaniDisconnectSupervisionEvent() override {}

    Cloneable* clone() const override { return new KorvaniDisconnectSupervisionEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getDiscSupEventTypeString(); }
    int getKorvaniEventType() const override { return eDISCONNECT_SUPERVISION; }
    virtual DiscSupEventType getDiscSupEventType() const { return m_eDiscSupEventType; }
    virtual const char* getDiscSupEventTypeString() const { return getDiscSupEventTypeString(m_eDiscSupEventType); }
    // "eDISCONNECT_CALL"; "??? KorvaniDisconnectSupervisionEvent ???" otherwise.
    static const char* getDiscSupEventTypeString(DiscSupEventType in_eType);
    ConnectionFailureEnum getConnectionFailure() const { return m_eConnectionFailure; }

private:
    DiscSupEventType m_eDiscSupEventType;
    ConnectionFailureEnum m_eConnectionFailure;
};

class KorvaniStartStopDiscSupEvent : public virtual PSTNChannelEvent, public virtual Cloneable,
                                     public virtual OutputStreamable, public PSTNChannelEventImpl {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniStartStopDiscSupEvent")

    enum StartStopEventType : std::int32_t { eSTART_IN = 0, eSTART_OUT = 1, eSTOP = 2 };

    KorvaniStartStopDiscSupEvent(StartStopEventType in_eType, const char* in_szChannelName)
        : PSTNChannelEventImpl(eCHANNEL_EVENT, in_szChannelName), m_eStartStopEventType(in_eType) {}
    KorvaniStartStopDiscSupEvent(const KorvaniStartStopDiscSupEvent&) = default;
    ~KorvaniStartStopDiscSupEvent() override {}

    Cloneable* clone() const override { return new KorvaniStartStopDiscSupEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getStartStopEventTypeString(); }
    virtual StartStopEventType getStartStopEventType() const { return m_eStartStopEventType; }
    virtual const char* getStartStopEventTypeString() const {
        return getStartStopEventTypeString(m_eStartStopEventType);
    }
    // "eSTART_IN", "eSTART_OUT", "eSTOP"; "??? KorvaniStartStopDiscSupEvent ???" otherwise.
    static const char* getStartStopEventTypeString(StartStopEventType in_eType);

private:
    StartStopEventType m_eStartStopEventType;
};

} // namespace Telvaro

#endif
