// A state machine whose states may decline an event they cannot handle yet.
//
// A state declines the event it is processing by calling unprocessedEvent()
// (its StateMachineWithEventQueueState part forwards to the machine).  The
// machine keeps a clone of a declined event and, after the next event it
// accepts, offers the kept events again in arrival order, until one is
// declined again (it and those behind it stay queued) or fails.
//
// E must be clonable through Cloneable (a CloneableEvent).  Base is the
// machine extended, by default the TimeoutStateMachine of E, S and L; the
// concrete machine still supplies processTimeout.
#ifndef TELVARO_STATEMACHINEWITHEVENTQUEUE_H
#define TELVARO_STATEMACHINEWITHEVENTQUEUE_H

#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/Object.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/TimeoutStateMachine.h>

#include <deque>

namespace Telvaro {

class UnprocessedEventNotifiable {
public:
    virtual ~UnprocessedEventNotifiable() {}
    // The event being processed is declined: keep it for later.
    virtual void unprocessedEvent() = 0;
};

// Base of the states of a queued machine.
class StateMachineWithEventQueueState {
public:
    StateMachineWithEventQueueState() : m_pNotifiable() {}
    virtual ~StateMachineWithEventQueueState() {}

    void setUnprocessedEventNotifiable(LimitedObjPtr<UnprocessedEventNotifiable> in_pNotifiable) {
        m_pNotifiable = in_pNotifiable;
    }
    LimitedObjPtr<UnprocessedEventNotifiable> getUnprocessedEventNotifiable() const { return m_pNotifiable; }

protected:
    // Declines the event being processed.  A state not bound to a machine
    // (the initial state is not bound by the machine) fails an assertion
    // and the event counts as handled.
    void unprocessedEvent() {
        if (m_pNotifiable.isNull()) {
            Assertion(false, "! m_pNotifiable.isNull()", "StateMachineWithEventQueue", __LINE__);
            return;
        }
        m_pNotifiable->unprocessedEvent();
    }

private:
    LimitedObjPtr<UnprocessedEventNotifiable> m_pNotifiable;
};

template <class E, class S, class L = Logger, class Base = TimeoutStateMachine<E, S, L>>
class StateMachineWithEventQueue : public Base, public virtual UnprocessedEventNotifiable {
public:
    typedef typename Base::StatePtr StatePtr;
    typedef typename Base::StateType StateType;
    typedef CountedObjPtr<E, ReferenceCount> EventPtr;
    typedef std::deque<EventPtr> EventQueue;

    explicit StateMachineWithEventQueue(const L& in_logger) : Base(in_logger), m_eventQueue(), m_bAccepted(true) {}
    ~StateMachineWithEventQueue() override {}

    // Points the state at this machine, then registers it.
    bool addState(const char* in_szName, StatePtr in_pState) {
        return addState(in_szName, in_pState, Base::NORMAL_STATE);
    }
    // The same for a state of another type (a final state may decline too).
    bool addState(const char* in_szName, StatePtr in_pState, StateType in_stateType) {
        if (!in_pState.isNull()) {
            if (StateMachineWithEventQueueState* pQueueState =
                    dynamic_cast<StateMachineWithEventQueueState*>(in_pState.get()))
                pQueueState->setUnprocessedEventNotifiable(this);
        }
        return Base::addState(in_szName, in_pState, in_stateType);
    }

    // True when the event was accepted or queued; false when the plain
    // machine failed on it (nothing queued), when a queued event failed (it
    // stays at the front) or when a declined event could not be cloned.
    bool processEvent(const E& in_event) override {
        m_bAccepted = true;
        if (!Base::processEvent(in_event)) return false;
        if (!m_bAccepted && !this->isInFinalState()) return queueEvent(in_event);
        while (!m_eventQueue.empty()) {
            m_bAccepted = true;
            // Held for the call: a subclass's dequeueEvent may drop it.
            const EventPtr pEvent = m_eventQueue.front();
            const bool bResult = Base::processEvent(*pEvent);
            if (this->isInFinalState()) m_bAccepted = true;
            if (!bResult) return false;
            if (!m_bAccepted) return true;
            dequeueEvent();
        }
        return true;
    }

    void unprocessedEvent() override { m_bAccepted = false; }

    // Appends a clone of the event; false (with an assertion) when it
    // cannot be cloned as an E.
    virtual bool queueEvent(const E& in_event) {
        Cloneable* pClone = static_cast<const Cloneable&>(in_event).clone();
        E* pEvent = dynamic_cast<E*>(pClone);
        if (pEvent == nullptr) {
            delete pClone;
            Assertion(false, "pEvent != 0", this->getLogger(), "StateMachineWithEventQueue", __LINE__);
            return false;
        }
        m_eventQueue.push_back(EventPtr(pEvent));
        return true;
    }
    // Removes and returns the event at the front (empty when none).
    virtual EventPtr dequeueEvent() {
        if (m_eventQueue.empty()) return EventPtr();
        EventPtr pEvent = m_eventQueue.front();
        m_eventQueue.pop_front();
        return pEvent;
    }

    size_t getQueuedEventCount() const { return m_eventQueue.size(); }
    const EventQueue& getEventQueue() const { return m_eventQueue; }

private:
    EventQueue m_eventQueue;
    bool m_bAccepted;
};

} // namespace Telvaro

#endif
