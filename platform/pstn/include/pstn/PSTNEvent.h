// libvoxmantle-pstn: the event base classes of the PSTN state machines.
//
//   PSTNEvent          base of every event: a type number, cloneable and
//                      printable
//   PSTNEventImpl      the plain event of a given type
//   PSTNTimeoutEvent   a timer expiry (type 0), also a TimeoutEvent of the
//                      task framework
//
// Event types: 0 timer expiry, 36 an event of an analog line or of a board
// channel, 38 a channel command, 50 the plain event with which a machine
// enters its initial state.
#ifndef PSTN_PSTNEVENT_H
#define PSTN_PSTNEVENT_H

#include <telvaro/EventIf.h>
#include <telvaro/Object.h>
#include <telvaro/TimeoutState.h>

#include <cstdint>
#include <ostream>

namespace Telvaro {

class PSTNEvent : public virtual Cloneable, public virtual OutputStreamable {
public:
    enum Type : std::int32_t {
        eTIMEOUT = 0,
        eCHANNEL_EVENT = 36,
        eCHANNEL_COMMAND = 38,
        eDEFAULT = 50
    };
    PSTNEvent() {}
    // Copies no data.
    PSTNEvent(const PSTNEvent&) : Object(), Cloneable(), OutputStreamable() {}
    ~PSTNEvent() override {}
    virtual std::int32_t getType() const { return eDEFAULT; }
    Cloneable* clone() const override = 0;
    // "PSTNEvent(<type>)".
    std::ostream& write(std::ostream& out) const override;
};

class PSTNEventImpl : public virtual PSTNEvent {
public:
    explicit PSTNEventImpl(std::int32_t in_iType) : m_iType(in_iType) {}
    PSTNEventImpl(const PSTNEventImpl& in_other)
        : Object(), Cloneable(), OutputStreamable(), PSTNEvent(in_other), m_iType(in_other.m_iType) {}
    ~PSTNEventImpl() override {}
    std::int32_t getType() const override { return m_iType; }
    Cloneable* clone() const override { return new PSTNEventImpl(*this); }

protected:
    void setType(std::int32_t in_iType) { m_iType = in_iType; }

private:
    std::int32_t m_iType;
};

class PSTNTimeoutEvent : public virtual PSTNEvent, public TimeoutEvent {
public:
    PSTNTimeoutEvent(const ACE_Time_Value& in_time, const TimeoutData* in_pData) : TimeoutEvent(in_time, in_pData) {}
    PSTNTimeoutEvent(const PSTNTimeoutEvent& in_other) = default;
    ~PSTNTimeoutEvent() override {}
    std::int32_t getType() const override { return eTIMEOUT; }
    Cloneable* clone() const override { return new PSTNTimeoutEvent(*this); }
    // "TIMEOUT".
    std::ostream& write(std::ostream& out) const override { return TimeoutEvent::write(out); }
};


} // namespace Telvaro

#endif
