// Timeout states of the state-machine family.
//
// A timeout state arms one single-shot timer on a TimerScheduler each time
// it is entered and stays, and receives its own expiry back as an event of
// its machine (an E that is also a TimeoutEvent).  A state left before its
// timer expires cancels it.  A state without a timeout (NoTimeoutState)
// still tolerates the late expiry of a state already left.
//
//   TimeoutEvent            the expiry event part: time and the timer's data
//   TimeoutStateInterface   the state interface every machine's states share
//   NoTimeoutState          a state without timer
//   TimeoutStateNoT         the non-template part of a timeout state: its
//                           scheduler, processor, timeout and pending timer
//   TimeoutState            a state with a timer
//
// A concrete state derives virtually from its machine's state base S and
// from TimeoutState<E> or NoTimeoutState<E>, and implements getName,
// processEvent_i and, for timeout states, processTimeout_i.
//
// Everything runs on the thread of the task that owns the scheduler and
// feeds the machine: there is no lock.
#ifndef TELVARO_TIMEOUTSTATE_H
#define TELVARO_TIMEOUTSTATE_H

#include <telvaro/Assertion.h>
#include <telvaro/EventIf.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/NamedState.h>
#include <telvaro/StateMachineNoT.h>
#include <telvaro/TimerScheduler.h>

#include <ace/Time_Value.h>

#include <memory>
#include <string>

namespace Telvaro {

class Logger;

// The expiry part of a machine's timeout event.
class TimeoutEvent : public virtual EventIf {
public:
    TimeoutEvent(const ACE_Time_Value& in_timeValue, const TimeoutData* in_pData)
        : m_timeValue(in_timeValue), m_pData(in_pData) {}
    ~TimeoutEvent() override {}
    // "TIMEOUT".
    std::ostream& write(std::ostream& out) const override;
    virtual const ACE_Time_Value& getTimeValue() const { return m_timeValue; }
    virtual const TimeoutData* getData() const { return m_pData; }

private:
    ACE_Time_Value m_timeValue;
    const TimeoutData* m_pData;
};

template <class E>
class TimeoutStateInterface : public virtual NamedState<E> {
public:
    ~TimeoutStateInterface() override {}
    // The state's own handling of an ordinary event.
    virtual bool processEvent_i(const E& in_event, std::string& out_strState) = 0;
    // An expiry that belongs to another state (one already left): stay.
    virtual bool processOtherTimeout_i(const E& /*in_event*/, std::string& out_strState) {
        out_strState = this->getName();
        return true;
    }
};

template <class E>
class NoTimeoutState : public virtual TimeoutStateInterface<E> {
public:
    ~NoTimeoutState() override {}
    bool processEvent(const E& in_event, std::string& out_strState) override {
        if (dynamic_cast<const TimeoutEvent*>(&in_event) != nullptr) return this->processOtherTimeout_i(in_event, out_strState);
        return this->processEvent_i(in_event, out_strState);
    }
};

class TimeoutStateNoT : public virtual NamedStateNoT, public virtual TimeoutData {
public:
    // The per-timer processor handed to the scheduler, which owns it: it
    // passes the expiry on to the machine without owning the machine.  The
    // machine is reached only through its expiry gate (when it has one):
    // once the gate is closed, an expiry ends here, and a machine being
    // destroyed waits for the one on its way.
    class LimitedTimeoutProcessor : public TimeoutProcessor {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("LimitedTimeoutProcessor")

        explicit LimitedTimeoutProcessor(LimitedObjPtr<TimeoutProcessor> in_pProcessor)
            : m_pProcessor(in_pProcessor),
              m_pGate(in_pProcessor.isNull() ? std::shared_ptr<ExpiryGate>() : in_pProcessor->getExpiryGate()) {}
        ~LimitedTimeoutProcessor() override {}
        // Nothing when not active or closed (true); otherwise the machine's
        // answer.
        bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
        bool onTimeoutCancelled(const TimeoutData* /*in_pData*/) override { return true; }
        // The machine's processor is set, its gate open and it is active.
        bool isActive() const override;
        // The machine's processor, whose owner may wait for its expiries
        // (only asked while the machine lives: when the timer is scheduled).
        const TimeoutProcessor* getExpiryTarget() const override {
            return m_pProcessor.isNull() ? this : m_pProcessor->getExpiryTarget();
        }

    private:
        LimitedObjPtr<TimeoutProcessor> m_pProcessor;
        std::shared_ptr<ExpiryGate> m_pGate;
    };

    explicit TimeoutStateNoT(const ACE_Time_Value& in_timeout);
    // Cancels a pending timer.
    ~TimeoutStateNoT() override;
    TimeoutStateNoT(const TimeoutStateNoT&) = delete;
    TimeoutStateNoT& operator=(const TimeoutStateNoT&) = delete;

    const char* getName() const override = 0;
    // Cancels a pending timer, then binds the state to the scheduler and the
    // machine's processor.
    virtual void initialize(LimitedObjPtr<TimerScheduler> in_pScheduler,
                            LimitedObjPtr<TimeoutProcessor> in_pProcessor);
    // The timeout armed on entry; max_time arms nothing.
    virtual ACE_Time_Value getTimeout_i() const { return m_timeout; }
    // The state's handling of its own expiry.
    virtual bool processTimeout_i(const TimeoutEvent& in_event, std::string& out_strState) = 0;

    // Arms the single timer (nothing without a scheduler or with an
    // infinite timeout).
    void scheduleTimer();
    // Cancels the pending timer, if any, and forgets it.
    void cancelTimer();
    // The event carries this state's data (its own timer).
    bool isOurTimeout(const TimeoutEvent* in_pTimeoutEvent);
    // Forgets the expired timer and runs processTimeout_i.
    bool processOurTimeoutEvent(const TimeoutEvent* in_pTimeoutEvent, std::string& out_strState);

    bool hasPendingTimer() const { return m_iTimerID.isValid(); }
    bool isInitialized() const { return !m_pScheduler.isNull(); }

    // "voxmantle.thread.TimeoutState".
    static const Logger& getLogger();

private:
    LimitedObjPtr<TimerScheduler> m_pScheduler;
    LimitedObjPtr<TimeoutProcessor> m_pProcessor;
    ACE_Time_Value m_timeout;
    Fallible<long> m_iTimerID;
};

template <class E>
class TimeoutState : public TimeoutStateNoT, public virtual TimeoutStateInterface<E> {
public:
    explicit TimeoutState(const ACE_Time_Value& in_timeout) : TimeoutStateNoT(in_timeout) {}
    ~TimeoutState() override {}

    const char* getName() const override = 0;

    // Runs entryAction_i; a state that stays arms its timer.
    void entryAction(const E& in_event, std::string& out_strState) override {
        entryAction_i(in_event, out_strState);
        if (out_strState == getName()) scheduleTimer();
    }
    // The state's own entry action; by default it stays.
    virtual void entryAction_i(const E& /*in_event*/, std::string& out_strState) { out_strState = getName(); }

    // Our own expiry goes to processTimeout_i, another state's to
    // processOtherTimeout_i, any other event to processEvent_i; a state
    // that is left cancels its timer before the machine's exit action.
    bool processEvent(const E& in_event, std::string& out_strState) override {
        if (const TimeoutEvent* pTimeoutEvent = dynamic_cast<const TimeoutEvent*>(&in_event)) {
            if (isOurTimeout(pTimeoutEvent)) return processOurTimeoutEvent(pTimeoutEvent, out_strState);
            return this->processOtherTimeout_i(in_event, out_strState);
        }
        const bool bResult = this->processEvent_i(in_event, out_strState);
        // Only a state that is really left gives its timer up: after a
        // failed event, or an answer that names no state, the machine
        // stays, and so must the timeout.
        if (bResult && out_strState != getName() && out_strState != StateMachineNoT::getUndefStateName() &&
            hasPendingTimer())
            cancelTimer();
        return bResult;
    }
};

} // namespace Telvaro

#endif
