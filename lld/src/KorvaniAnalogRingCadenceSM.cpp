// The ring-cadence detector.
#include "KorvaniAnalogRingCadenceSM.h"

#include "LldTimerScheduler.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

// The ring-cadence states below all share one detector through m_sm and switch by returning a
// state name in out_strState. Handlers set it to their own name first, so any event they do not
// act on leaves the machine where it is.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.korvani.analog.KorvaniAnalogRingCadenceSM")

namespace Telvaro {

namespace {

// The idle state arms no timer. Only eSTART (sent by start) moves it to RC_ACTIVE. Any other LLD
// event is warned about and ignored, and board events fall to the base handler, which also warns.
class RCIdleState : public virtual AnalogRingCadenceState, public NoTimeoutState<PSTNEvent> {
public:
    explicit RCIdleState(KorvaniAnalogRingCadenceSM& in_sm) : AnalogRingCadenceState(in_sm) {}
    const char* getName() const override { return "RC_IDLE"; }
    void entryAction(const PSTNEvent&, std::string& out_strState) override { out_strState = getName(); }
    bool processLldEvent_i(const KorvaniAnalogRingCadenceEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        if (in_event.getRingCadenceEventType() == KorvaniAnalogRingCadenceEvent::eSTART)
            out_strState = "RC_ACTIVE";
        else
            warnUnexpectedEvent(in_event);
        return true;
    }
};

// AnalogRingCadenceState is a virtual base, so this state's timed side and its event side share a
// single m_sm. The state is built with max_time, which arms nothing, until entry sets the real
// delay.
class RCActiveState : public virtual AnalogRingCadenceState, public AnalogTimedState {
public:
    explicit RCActiveState(KorvaniAnalogRingCadenceSM& in_sm)
        : AnalogRingCadenceState(in_sm), AnalogTimedState(ACE_Time_Value::max_time) {}
    const char* getName() const override { return "RC_ACTIVE"; }
    // Entry runs under the detector's lock, reached through start and processEvent_l. Reading
    // m_ringCadenceOffDelay here means a delay changed by setRingCadenceOffDelay takes effect from
    // the next start, not on a timer already armed.
    void entryAction_i(const PSTNEvent&, std::string& out_strState) override {
        setTimeout(m_sm.m_ringCadenceOffDelay);
        out_strState = getName();
    }
    bool processLldEvent_i(const KorvaniAnalogRingCadenceEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        if (in_event.getRingCadenceEventType() == KorvaniAnalogRingCadenceEvent::eSTOP)
            out_strState = "RC_IDLE";  // the framework cancels the timer on leaving
        else
            warnUnexpectedEvent(in_event);
        return true;
    }
    // A ring start cancels the timer without re-arming it, so the detector waits for as long as
    // the ring lasts. A ring end re-arms the full delay. Example with a 6 s delay: a ring ends at
    // t=10 and expiry is due at t=16; a ring at t=14 cancels it; that ring ends at t=16 and expiry
    // is now due at t=22.
    bool processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event, std::string& out_strState) override {
        out_strState = getName();
        switch (in_event.getAnalogBoardManagerEventType()) {
        case KorvaniAnalogBoardManagerEvent::eRINGING: cancelTimer(); break;
        case KorvaniAnalogBoardManagerEvent::eRINGING_SILENCE:
            // The timer is cancelled before it is re-armed, so only one expiry is ever pending for
            // this state.
            cancelTimer();
            setTimeout(m_sm.m_ringCadenceOffDelay);
            scheduleTimer();
            break;
        default: warnUnexpectedEvent(in_event); break;
        }
        return true;
    }
    // This runs inside processTimeout with the lock held. The flag is read there after
    // processEvent_l returns, and observers are called only after the lock is released. Clearing
    // m_bStarted makes processEvent drop events until start is called again.
    bool processTimeout_i(const TimeoutEvent&, std::string& out_strState) override {
        TELVARO_LOG_DEBUG(m_sm.getLogger(),
                          "[" << getName() << "]" << " Ring Cadence stopped. Going to notify observers.");
        // The observers are called once the detector's lock is released.
        m_sm.m_bNotifyPending = true;
        out_strState = "RC_IDLE";
        m_sm.m_bStarted.store(false);
        return true;
    }
};

// The final state is registered as FINAL_STATE and defines no transitions, so every event reaching
// it is only warned about by the base handlers.
class RCFinalState : public virtual AnalogRingCadenceState, public NoTimeoutState<PSTNEvent> {
public:
    explicit RCFinalState(KorvaniAnalogRingCadenceSM& in_sm) : AnalogRingCadenceState(in_sm) {}
    const char* getName() const override { return "RC_FINAL"; }
};

} // namespace

// Non-channel events (timeouts included) are accepted and change nothing. Channel events are
// routed by their Korvani subtype: board-manager events to processBoardManagerEvent_i, LLD events
// to processLldEvent_i. If a subtype tag does not match the object's dynamic type, the event falls
// through to the assertion and is still reported as handled.
bool AnalogRingCadenceState::processEvent_i(const PSTNEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    if (in_event.getType() != PSTNEvent::eCHANNEL_EVENT) return true;
    const KorvaniAnalogEvent* pKorvaniAnalogEvent = TELVARO_DYNCAST_ASSERT(const KorvaniAnalogEvent, &in_event);
    if (pKorvaniAnalogEvent == nullptr) return true;
    if (pKorvaniAnalogEvent->getKorvaniAnalogEventType() == KorvaniAnalogEvent::eBOARD_MANAGER) {
        if (auto p = dynamic_cast<const KorvaniAnalogBoardManagerEvent*>(pKorvaniAnalogEvent))
            return processBoardManagerEvent_i(*p, out_strState);
    } else if (pKorvaniAnalogEvent->getKorvaniAnalogEventType() == KorvaniAnalogEvent::eLLD) {
        if (auto p = dynamic_cast<const KorvaniAnalogRingCadenceEvent*>(pKorvaniAnalogEvent))
            return processLldEvent_i(*p, out_strState);
    }
    Assertion(false, "false && \"Unknown KorvaniAnalogEvent type!\"", m_sm.getLogger(), __FILE__, __LINE__);
    return true;
}

// This is the default for states that do not expect LLD events: warn and stay put.
bool AnalogRingCadenceState::processLldEvent_i(const KorvaniAnalogRingCadenceEvent& in_event, std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

bool AnalogRingCadenceState::processBoardManagerEvent_i(const KorvaniAnalogBoardManagerEvent& in_event,
                                                        std::string& out_strState) {
    out_strState = getName();
    warnUnexpectedEvent(in_event);
    return true;
}

void AnalogRingCadenceState::warnUnexpectedEvent(const PSTNEvent& in_event) const {
    TELVARO_LOG_WARN(m_sm.getLogger(), "[" << getName() << "]" << " Unexpected event (" << in_event << "). Ignored");
}

// The idle state is the only one given this detector as its unprocessed-event receiver. The other
// two states are added by name, so transitions can find them by the strings the handlers return.
KorvaniAnalogRingCadenceSM::KorvaniAnalogRingCadenceSM(const Logger& in_logger)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(in_logger)),
      Machine(LoggingIdLogger(in_logger)),
      m_ringCadenceOffDelay(ACE_Time_Value::zero),
      m_bStarted(false),
      m_bEnabled(false),
      m_bNotifyPending(false),
      m_uiNotifying(0) {
    StatePtr pIdle(new RCIdleState(*this));
    pIdle->setUnprocessedEventNotifiable(this);
    setInitialStateName("RC_IDLE");
    setInitialState(pIdle);
    addState("RC_ACTIVE", StatePtr(new RCActiveState(*this)));
    addState("RC_FINAL", StatePtr(new RCFinalState(*this)), FINAL_STATE);
    // This drains anything already queued in the machine, so the initial transition to RC_IDLE
    // starts from an empty queue.
    while (!dequeueEvent().isNull()) {
    }
    goToInitialState(PSTNEventImpl(PSTNEvent::eDEFAULT));
}

// The order matters here. First, m_bStarted is cleared under the lock, so processEvent and
// processTimeout ignore anything new. Next, timers are cancelled and waited for. Last, the
// observer list is emptied and any notification still running on another thread is waited out.
KorvaniAnalogRingCadenceSM::~KorvaniAnalogRingCadenceSM() {
    LimitedObjPtr<TimerScheduler> pScheduler;
    {
        // Stopped, the detector takes no event and arms no timer any more.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStarted.store(false);
        pScheduler = m_pScheduler;
    }
    // An expiry already on its way would reach a destroyed detector (its
    // notification included): cancel everything and wait for it.
    if (!pScheduler.isNull()) (void)pScheduler->cancelTimersAndWait(this);
    // The lock is taken again only after cancelTimersAndWait. An expiry in progress takes m_mutex
    // in processTimeout, so holding the lock across that wait would block the very expiry being
    // waited for.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_vObservers.clear();
    waitForNotifications(lock);
}

// A call made by an observer on the notifying thread returns at once. Waiting there would wait for
// its own notification, whose count cannot drop while it blocks.
void KorvaniAnalogRingCadenceSM::waitForNotifications(std::unique_lock<std::mutex>& in_lock) {
    if (m_uiNotifying != 0 && m_notifier == std::this_thread::get_id()) return;  // from an observer
    // The condition wait releases m_mutex while blocked. notifyObservers decrements the count
    // under the same mutex and then wakes every waiter.
    m_notified.wait(in_lock, [this] { return m_uiNotifying == 0; });
}

// The scheduler is kept for the destructor's cancel-and-wait. Passing this as the timeout
// processor routes expiries to processTimeout.
void KorvaniAnalogRingCadenceSM::initialize(LimitedObjPtr<TimerScheduler> in_pScheduler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pScheduler = in_pScheduler;
    (void)Machine::initialize(in_pScheduler, LimitedObjPtr<TimeoutProcessor>(this));
}

void KorvaniAnalogRingCadenceSM::setRingCadenceOffDelay(const ACE_Time_Value& in_delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ringCadenceOffDelay = in_delay;
}

ACE_Time_Value KorvaniAnalogRingCadenceSM::getRingCadenceOffDelay() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ringCadenceOffDelay;
}

// This returns an empty string while the machine has no current state.
std::string KorvaniAnalogRingCadenceSM::getCurrentState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return hasCurrentState() ? std::string(getCurrentStateName()) : std::string();
}

// The caller must hold m_mutex. Every public entry takes the lock before calling this.
bool KorvaniAnalogRingCadenceSM::processEvent_l(const PSTNEvent& in_event) { return Machine::processEvent(in_event); }

// While disabled, start sends no event, forces the stopped flag and returns true. A second start
// while already started is a no-op. Otherwise the result is the machine's result for eSTART.
bool KorvaniAnalogRingCadenceSM::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bEnabled.load()) {
        m_bStarted.store(false);
        return true;
    }
    if (m_bStarted.load()) return true;
    m_bStarted.store(true);
    return processEvent_l(KorvaniAnalogRingCadenceEvent(KorvaniAnalogRingCadenceEvent::eSTART));
}

// m_bStarted is cleared only when the machine accepts eSTOP, and the result reports whether the
// detector is now stopped. If processEvent_l returns false, the detector stays started and stop
// returns false.
bool KorvaniAnalogRingCadenceSM::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bEnabled.load()) {
        m_bStarted.store(false);
        return true;
    }
    if (!m_bStarted.load()) return true;
    if (processEvent_l(KorvaniAnalogRingCadenceEvent(KorvaniAnalogRingCadenceEvent::eSTOP))) m_bStarted.store(false);
    return !m_bStarted.load();
}

// Ring reports that arrive while stopped are dropped but reported as handled.
bool KorvaniAnalogRingCadenceSM::processEvent(const PSTNEvent& in_event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted.load()) return true;
    return processEvent_l(in_event);
}

// Both early returns happen under the lock. One is for an expiry whose timer was cancelled by a
// racing stop or ring. The other is for one that lands after the detector stopped itself.
bool KorvaniAnalogRingCadenceSM::processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) {
    bool bResult = true;
    bool bNotify = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (LldTimerScheduler::isCurrentExpiryCancelled()) return true;  // stopped or re-armed meanwhile
        if (!m_bStarted.load()) {
            TELVARO_LOG_WARN(getLogger(), "Caught a timout in the Ring Cadence detectorwhile the detector is stopped. "
                                          "Ignoring that timeout.");
            return true;
        }
        // The flag is reset before and after the event. That way only a request made by this
        // expiry triggers the notification, and none is carried over.
        m_bNotifyPending = false;
        bResult = processEvent_l(PSTNTimeoutEvent(in_now, in_pData));
        bNotify = m_bNotifyPending;
        m_bNotifyPending = false;
    }
    // Observers are called with the lock released, so they may call back into the detector.
    if (bNotify) (void)notifyObservers();
    return bResult;
}

// Observers can be added only while stopped. Duplicates are not checked, so an observer registered
// twice is called twice.
bool KorvaniAnalogRingCadenceSM::registerRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver> in_p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStarted.load()) {
        TELVARO_LOG_ERROR(getLogger(), "The RingCadence Detector must be stopped before registering an observer.");
        return false;
    }
    m_vObservers.push_back(in_p);
    return true;
}

// Entries are matched by raw pointer, and only the first match is removed. The method returns
// false when nothing matched. After a removal it waits for notifications running on other threads,
// so the caller may drop the observer once this returns true.
bool KorvaniAnalogRingCadenceSM::unregisterRingCadenceObserver(LimitedObjPtr<KorvaniAnalogRingCadenceObserver> in_p) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bStarted.load()) {
        TELVARO_LOG_ERROR(getLogger(), "The RingCadence Detector must be stopped before unregistering an observer.");
        return false;
    }
    for (auto it = m_vObservers.begin(); it != m_vObservers.end(); ++it) {
        if (it->get() == in_p.get()) {
            m_vObservers.erase(it);
            waitForNotifications(lock);
            return true;
        }
    }
    return false;
}

// The list is copied under the lock, so observers run without it while registrations can still
// change. Every observer is called even after one returns false, null entries are skipped, and an
// empty list gives true.
bool KorvaniAnalogRingCadenceSM::notifyObservers() {
    std::vector<LimitedObjPtr<KorvaniAnalogRingCadenceObserver>> vObservers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        vObservers = m_vObservers;
        ++m_uiNotifying;
        m_notifier = std::this_thread::get_id();
    }
    bool bResult = true;
    for (const auto& p : vObservers) {
        if (!p.isNull() && !p->onRingCadenceStopped()) bResult = false;
    }
    {
        // Signalled under the lock: a waiting destructor may destroy the
        // condition as soon as it can lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        // The notifier id is reset only when the last overlapping notification ends.
        if (--m_uiNotifying == 0) m_notifier = std::thread::id();
        m_notified.notify_all();
    }
    return bResult;
}

} // namespace Telvaro
