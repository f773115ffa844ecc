// The ring-cadence detector of an FXO line: once started, it reports to
// its observers when a whole cadence off delay passes without a new ring
// (the delay starts at the start and again at every ring end, and stops at
// every ring start), and then stops itself.
//
// One mutex guards the detector's machine and its observer list; it is
// never held while an observer is called.  start/stop come from the line's
// channel machine, ring reports from the board's thread, expiries from the
// timer thread; an expiry whose timer was cancelled meanwhile (a stop or a
// ring that raced with it) is dropped.
#ifndef LLD_KORVANIANALOGRINGCADENCESM_H
#define LLD_KORVANIANALOGRINGCADENCESM_H

#include "LldMediaEptProcessorEvent.h"

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>

#include "AnalogTimedState.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace Telvaro {

class KorvaniAnalogRingCadenceObserver {
public:
    virtual ~KorvaniAnalogRingCadenceObserver() {}
    virtual bool onRingCadenceStopped() = 0;
};

class KorvaniAnalogRingCadenceSM;

class AnalogRingCadenceState : public virtual TimeoutStateInterface<PSTNEvent>, public StateMachineWithEventQueueState {
public:
    TELVARO_CLASS_NOSIZE_MEM_ALLOCATOR("AnalogRingCadenceState")
    explicit AnalogRingCadenceState(KorvaniAnalogRingCadenceSM& in_sm) : m_sm(in_sm) {}
    ~AnalogRingCadenceState() override {}
    bool processEvent_i(const PSTNEvent& in_event, std::string& out_strState) override;
    virtual bool processLldEvent_i(const KorvaniAnalogRingCadenceEvent& in_event, std::string& out_strState);
    virtual bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState);
    void warnUnexpectedEvent(const PSTNEvent& in_event) const;

protected:
    KorvaniAnalogRingCadenceSM& m_sm;
};

typedef TimeoutStateMachine<PSTNEvent, AnalogRingCadenceState, LoggingIdLogger> RingCadenceTimeoutMachine;

class KorvaniAnalogRingCadenceSM
    : public StateMachineWithEventQueue<PSTNEvent, AnalogRingCadenceState, LoggingIdLogger, RingCadenceTimeoutMachine> {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniAnalogRingCadenceSM")
    typedef StateMachineWithEventQueue<PSTNEvent, AnalogRingCadenceState, LoggingIdLogger, RingCadenceTimeoutMachine>
        Machine;

    explicit KorvaniAnalogRingCadenceSM(const Logger& in_logger);
    ~KorvaniAnalogRingCadenceSM() override;

    void initialize(LimitedObjPtr<TimerScheduler> in_pScheduler);
    bool start();
    bool stop();
    bool processEvent(const PSTNEvent& in_event) override;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override;
    bool registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver> in_pObserver);
    // Once it has returned true the observer is not called any more (a
    // notification in progress on another thread is waited for).
    bool unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver> in_pObserver);
    // Calls every observer (in registration order); the AND of the results.
    bool notifyObservers();

    void setEnabled(bool in_b) { m_bEnabled.store(in_b); }
    bool isEnabled() const { return m_bEnabled.load(); }
    bool isStarted() const { return m_bStarted.load(); }
    void setRingCadenceOffDelay(const ACE_Time_Value& in_delay);
    ACE_Time_Value getRingCadenceOffDelay() const;
    std::string getCurrentState() const;

    // ---- For the states (under m_mutex) ------------------------------------------
    ACE_Time_Value m_ringCadenceOffDelay;
    std::atomic<bool> m_bStarted;
    std::atomic<bool> m_bEnabled;
    bool m_bNotifyPending;

private:
    bool processEvent_l(const PSTNEvent& in_event);

    // Waits (m_mutex held through in_lock) until no notification runs on
    // another thread.
    void waitForNotifications(std::unique_lock<std::mutex>& in_lock);

    mutable std::mutex m_mutex;
    // The scheduler given at initialize (its timers are cancelled, and an
    // expiry on its way waited for, before the detector goes).
    LimitedObjPtr<TimerScheduler> m_pScheduler;
    std::vector<LimitedObjPtr<KorvaniAnalogRingCadenceObserver>> m_vObservers;
    std::condition_variable m_notified;
    unsigned m_uiNotifying;       // notifications in progress
    std::thread::id m_notifier;   // the thread that notifies
};

} // namespace Telvaro

#endif
