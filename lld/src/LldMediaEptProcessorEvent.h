// The analog events: everything that happens to an analog line reaches the
// line's state machine as one of these (PSTN event type 36), with a kind
// number that picks the state's handler:
//   0 KorvaniAnalogBoardManagerEvent   a board report about the line
//   2 KorvaniAnalogZurediduCasEvent    a stack CAS command (and its
//                                      subclasses: acknowledge, call
//                                      start, dial digits)
//   4 KorvaniAnalogLldEvent            the line driver's start and stop
//   4 KorvaniAnalogRingCadenceEvent    start / stop of the ring-cadence
//                                      detector (its machine only)
//   5 LldMediaEptProcessorEvent        a media endpoint processor event
//   6 KorvaniAnalogChannelStateEvent   in / out of service requests
#ifndef LLD_LLDMEDIAEPTPROCESSOREVENT_H
#define LLD_LLDMEDIAEPTPROCESSOREVENT_H

#include <media/MediaEvent.h>
#include <pstn/PSTNEvent.h>

#include <telvaro/CloneableObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/NoSizeMemAllocatorT.h>

#include <cstdint>
#include <string>

namespace Telvaro {

// Common base of every analog event. It fixes the PSTN event type to eCHANNEL_EVENT, and each
// subclass supplies its kind through getKorvaniAnalogEventType.
class KorvaniAnalogEvent : public virtual PSTNEvent, public PSTNEventImpl {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogEvent")
    enum Kind : std::int32_t {
        // Kinds 1 and 3 are not used. Kind 4 is returned by both KorvaniAnalogLldEvent and
        // KorvaniAnalogRingCadenceEvent.
        eBOARD_MANAGER = 0,
        eZUREDIDU_CAS = 2,
        eLLD = 4,
        eMEDIA_EPT_PROCESSOR = 5,
        eCHANNEL_STATE = 6
    };
    KorvaniAnalogEvent() : PSTNEventImpl(eCHANNEL_EVENT) {}
    // PSTNEvent is a virtual base, so this initializer takes effect only in the most-derived
    // class's constructor. A subclass with a hand-written copy constructor, such as
    // LldMediaEptProcessorEvent, names PSTNEvent itself.
    KorvaniAnalogEvent(const KorvaniAnalogEvent& in_other) : PSTNEvent(in_other), PSTNEventImpl(in_other) {}
    ~KorvaniAnalogEvent() override {}
    // Both bases provide getType; this override settles on PSTNEventImpl's stored type.
    std::int32_t getType() const override { return PSTNEventImpl::getType(); }
    // Kept pure so the base stays abstract. Each concrete subclass returns a copy of its own
    // dynamic type.
    Cloneable* clone() const override = 0;
    std::ostream& write(std::ostream& out) const override { return PSTNEvent::write(out); }
    // The kind number, from which the receiving state picks its handler.
    virtual std::int32_t getKorvaniAnalogEventType() const = 0;
};

// A CAS command from the stack. The command is held as a plain integer, so its subclasses only
// need to fix which value they carry.
class KorvaniAnalogZurediduCasEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogZurediduCasEvent")
    enum AnalogZurediduCasEventType : std::int32_t {
        eINVALID = 0,
        eCONNECT = 1,
        eCURRENT_FEED = 2,
        eCURRENT_FEED_OPEN = 3,
        eGET_CALLER_ID = 4,
        eDIAL_DIGITS = 5,
        eACK = 6,
        eCALL_START = 7
    };
    explicit KorvaniAnalogZurediduCasEvent(std::int32_t in_eType) : m_eType(in_eType) {}
    KorvaniAnalogZurediduCasEvent(const KorvaniAnalogZurediduCasEvent&) = default;
    // Subclasses override clone again, so a cloned acknowledge or dial-digits event keeps its
    // class and extra fields.
    Cloneable* clone() const override { return new KorvaniAnalogZurediduCasEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getAnalogZurediduCasEventTypeString(); }
    std::int32_t getKorvaniAnalogEventType() const override { return eZUREDIDU_CAS; }
    // Virtual like its siblings, so a subclass could report a different type.
    virtual std::int32_t getAnalogZurediduCasEventType() const { return m_eType; }
    virtual const char* getAnalogZurediduCasEventTypeString() const { return typeString(m_eType); }
    static const char* typeString(std::int32_t in_eType);

private:
    std::int32_t m_eType;
};

// Adds no data. It fixes the type to eACK and overrides clone so copies stay acknowledge events.
class KorvaniAnalogAckEvent : public KorvaniAnalogZurediduCasEvent {
public:
    KorvaniAnalogAckEvent() : KorvaniAnalogZurediduCasEvent(eACK) {}
    Cloneable* clone() const override { return new KorvaniAnalogAckEvent(*this); }
};

class KorvaniAnalogCallStartEvent : public KorvaniAnalogZurediduCasEvent {
public:
    // A null call id is stored as an empty string, so getCallId always returns a valid string.
    explicit KorvaniAnalogCallStartEvent(const char* in_szCallId)
        : KorvaniAnalogZurediduCasEvent(eCALL_START), m_strCallId(in_szCallId ? in_szCallId : "") {}
    Cloneable* clone() const override { return new KorvaniAnalogCallStartEvent(*this); }
    const std::string& getCallId() const { return m_strCallId; }

private:
    std::string m_strCallId;
};

class KorvaniAnalogDialDigitsEvent : public KorvaniAnalogZurediduCasEvent {
public:
    // A null digit string becomes empty rather than being copied from a null pointer.
    explicit KorvaniAnalogDialDigitsEvent(const char* in_szDigits)
        : KorvaniAnalogZurediduCasEvent(eDIAL_DIGITS), m_strDigits(in_szDigits ? in_szDigits : "") {}
    Cloneable* clone() const override { return new KorvaniAnalogDialDigitsEvent(*this); }
    // The type name, a line end, "Digits :" and the digits.
    std::ostream& write(std::ostream& out) const override {
        return out << getAnalogZurediduCasEventTypeString() << "\nDigits :" << m_strDigits;
    }
    const std::string& getDigits() const { return m_strDigits; }

private:
    std::string m_strDigits;
};

// A board report about the line, such as ringing, a hook state, line connection or battery
// polarity.
class KorvaniAnalogBoardManagerEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogBoardManagerEvent")
    enum AnalogBoardManagerEventType : std::int32_t {
        eINVALID = 0,
        eRINGING = 1,
        eRINGING_SILENCE = 2,
        eON_HOOK = 3,
        eOFF_HOOK = 4,
        eLINE_DISCONNECTED = 5,
        eLINE_CONNECTED = 6,
        eBATTERY_POLARITY_REVERSED = 7,
        eBATTERY_POLARITY_NORMAL = 8
    };
    explicit KorvaniAnalogBoardManagerEvent(std::int32_t in_eType) : m_eType(in_eType) {}
    KorvaniAnalogBoardManagerEvent(const KorvaniAnalogBoardManagerEvent&) = default;
    Cloneable* clone() const override { return new KorvaniAnalogBoardManagerEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getAnalogBoardManagerEventTypeString(); }
    std::int32_t getKorvaniAnalogEventType() const override { return eBOARD_MANAGER; }
    virtual std::int32_t getAnalogBoardManagerEventType() const { return m_eType; }
    virtual const char* getAnalogBoardManagerEventTypeString() const;

private:
    std::int32_t m_eType;
};

// The line driver's own lifecycle reports. The enum also has eCONFIGURED, which the header's list
// does not mention.
class KorvaniAnalogLldEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogLldEvent")
    enum AnalogLldEventType : std::int32_t { eINVALID = 0, eCONFIGURED = 1, eSTARTED = 2, eSTOPPED = 3 };
    explicit KorvaniAnalogLldEvent(std::int32_t in_eType) : m_eType(in_eType) {}
    KorvaniAnalogLldEvent(const KorvaniAnalogLldEvent&) = default;
    Cloneable* clone() const override { return new KorvaniAnalogLldEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getAnalogLldEventTypeString(); }
    std::int32_t getKorvaniAnalogEventType() const override { return eLLD; }
    virtual std::int32_t getAnalogLldEventType() const { return m_eType; }
    virtual const char* getAnalogLldEventTypeString() const;

private:
    std::int32_t m_eType;
};

class KorvaniAnalogChannelStateEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogChannelStateEvent")
    enum AnalogChannelState : std::int32_t { eOUT_OF_SERVICE = 0, eIN_SERVICE = 1 };
    // eOUT_OF_SERVICE is 0 and eIN_SERVICE is 1. Other values print as the unknown-state text.
    explicit KorvaniAnalogChannelStateEvent(std::int32_t in_eState) : m_eState(in_eState) {}
    KorvaniAnalogChannelStateEvent(const KorvaniAnalogChannelStateEvent&) = default;
    Cloneable* clone() const override { return new KorvaniAnalogChannelStateEvent(*this); }
    std::ostream& write(std::ostream& out) const override { return out << getAnalogChannelStateString(); }
    std::int32_t getKorvaniAnalogEventType() const override { return eCHANNEL_STATE; }
    virtual std::int32_t getAnalogChannelState() const { return m_eState; }
    virtual const char* getAnalogChannelStateString() const;

private:
    std::int32_t m_eState;
};

// Starts or stops the ring-cadence detector. Its name is written inline, with no lookup function.
class KorvaniAnalogRingCadenceEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("KorvaniAnalogRingCadenceEvent")
    enum RingCadenceEventType : std::int32_t { eSTART = 0, eSTOP = 1 };
    explicit KorvaniAnalogRingCadenceEvent(std::int32_t in_eType) : m_eType(in_eType) {}
    KorvaniAnalogRingCadenceEvent(const KorvaniAnalogRingCadenceEvent&) = default;
    Cloneable* clone() const override { return new KorvaniAnalogRingCadenceEvent(*this); }
    // "eSTART", "eSTOP" or "???".
    std::ostream& write(std::ostream& out) const override {
        return out << (m_eType == eSTART ? "eSTART" : m_eType == eSTOP ? "eSTOP" : "???");
    }
    // Uses the same kind number as KorvaniAnalogLldEvent, so the kind alone does not tell the two
    // apart.
    std::int32_t getKorvaniAnalogEventType() const override { return eLLD; }
    // Not virtual, unlike the matching getters of the other event classes.
    std::int32_t getRingCadenceEventType() const { return m_eType; }

private:
    std::int32_t m_eType;
};

class LldMediaEptProcessorEvent : public KorvaniAnalogEvent {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldMediaEptProcessorEvent")
    // Takes ownership of the media event (a null one is an assertion).
    explicit LldMediaEptProcessorEvent(MediaEndpointProcessorEvent* in_pEvt);
    // Clones the wrapped media event.
    LldMediaEptProcessorEvent(const LldMediaEptProcessorEvent& in_other)
        : PSTNEvent(in_other), KorvaniAnalogEvent(in_other), m_pEvt(in_other.m_pEvt) {}
    ~LldMediaEptProcessorEvent() override {}
    Cloneable* clone() const override { return new LldMediaEptProcessorEvent(*this); }
    // "\n    " and the media event.
    std::ostream& write(std::ostream& out) const override;
    // Kind 5, which no other class in this header returns.
    std::int32_t getKorvaniAnalogEventType() const override { return eMEDIA_EPT_PROCESSOR; }
    // Null when the event carries nothing.
    const MediaEndpointProcessorEvent* getMediaEptProcessorEvent() const { return m_pEvt.get(); }

private:
    // Copying this pointer clones the media event, so each copy of the wrapper owns its own event.
    CloneableObjPtr<MediaEndpointProcessorEvent> m_pEvt;
};

} // namespace Telvaro

#endif
