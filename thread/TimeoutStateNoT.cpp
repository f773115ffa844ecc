/*
 * Runs a state's timeout as a one-shot timer on a TimerScheduler. The timer is tagged with this
 * object's TimeoutData address, so isOurTimeout can later match the TimeoutEvent by pointer.
 * initialize must come before scheduleTimer. The armed timer is cancelled by re-initialization, by
 * destruction and before the timeout is processed. The scheduler calls a LimitedTimeoutProcessor,
 * which passes the call to the real processor only while holding an optional ExpiryGate.
 */
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/TimeoutState.h>

#include <ostream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.TimeoutState")

namespace Telvaro {

std::ostream& TimeoutEvent::write(std::ostream& out) const { return out << "TIMEOUT"; }

namespace {
// Inside a gate (when there is one) for as long as it lives.
class GatePass {
public:
    // No gate counts as entered, and leave() is called only after a successful enter().
    explicit GatePass(ExpiryGate* in_pGate) : m_pGate(in_pGate), m_bEntered(!in_pGate || in_pGate->enter()) {}
    ~GatePass() {
        if (m_pGate && m_bEntered) m_pGate->leave();
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;
    bool entered() const { return m_bEntered; }

private:
    ExpiryGate* m_pGate;
    bool m_bEntered;
};
} // namespace

bool TimeoutStateNoT::LimitedTimeoutProcessor::processTimeout(const ACE_Time_Value& in_now,
                                                              const TimeoutData* in_pData) {
    GatePass pass(m_pGate.get());
    // A refused gate, or a missing or inactive processor, returns true without calling the
    // processor.
    if (!pass.entered()) return true;
    if (m_pProcessor.isNull() || !m_pProcessor->isActive()) return true;
    return m_pProcessor->processTimeout(in_now, in_pData);
}

bool TimeoutStateNoT::LimitedTimeoutProcessor::isActive() const {
    GatePass pass(m_pGate.get());
    return pass.entered() && !m_pProcessor.isNull() && m_pProcessor->isActive();
}

TimeoutStateNoT::TimeoutStateNoT(const ACE_Time_Value& in_timeout)
    : m_pScheduler(), m_pProcessor(), m_timeout(in_timeout), m_iTimerID() {}

TimeoutStateNoT::~TimeoutStateNoT() { cancelTimer(); }

const Logger& TimeoutStateNoT::getLogger() { return *fileScopeLogger(); }

void TimeoutStateNoT::initialize(LimitedObjPtr<TimerScheduler> in_pScheduler,
                                 LimitedObjPtr<TimeoutProcessor> in_pProcessor) {
    // Cancelled before the scheduler is replaced, so the cancel reaches the scheduler that holds
    // the timer.
    cancelTimer();
    m_pScheduler = in_pScheduler;
    m_pProcessor = in_pProcessor;
}

void TimeoutStateNoT::scheduleTimer() {
    if (m_pScheduler.isNull()) return;
    const ACE_Time_Value timeout = getTimeout_i();
    // max_time means no timeout, so nothing is armed.
    if (timeout == ACE_Time_Value::max_time) return;
    if (m_iTimerID.isValid()) {
        Assertion(false, "! m_iTimerID.valid()", *fileScopeLogger(), "TimeoutState", __LINE__);
        // The timer armed before is replaced: cancel it rather than leave it
        // in the scheduler's table for ever.
        cancelTimer();
    }
    const long lTimerId = m_pScheduler->scheduleTimer(new LimitedTimeoutProcessor(m_pProcessor),
                                                      static_cast<const TimeoutData*>(this), timeout,
                                                      ACE_Time_Value::zero, 0);
    // On -1 the id stays invalid, so later cancels do nothing.
    if (lTimerId == -1) {
        Assertion(false, "m_iTimerID != -1", *fileScopeLogger(), "TimeoutState", __LINE__);
        return;
    }
    m_iTimerID = lTimerId;
    // Logged in milliseconds: 2 s and 500000 µs give 2500ms.
    TELVARO_LOG_TRACE(*fileScopeLogger(), "scheduled a " << static_cast<long>(timeout.sec()) * 1000 + timeout.usec() / 1000
                                                         << "ms timeout");
}

void TimeoutStateNoT::cancelTimer() {
    if (!m_pScheduler.isNull() && m_iTimerID.isValid()) m_pScheduler->cancelTimer(m_iTimerID.value(), nullptr);
    // Invalidated even without a scheduler, so the next scheduleTimer sees no armed timer.
    m_iTimerID.invalidate();
}

bool TimeoutStateNoT::isOurTimeout(const TimeoutEvent* in_pTimeoutEvent) {
    if (!in_pTimeoutEvent) {
        Assertion(false, "in_pTimeoutEvent != 0", *fileScopeLogger(), "TimeoutState", __LINE__);
        return false;
    }
    // An event whose data is another state's address is not ours.
    if (in_pTimeoutEvent->getData() != static_cast<const TimeoutData*>(this)) return false;
    Assertion(m_iTimerID.isValid(), "m_iTimerID.valid()", *fileScopeLogger(), "TimeoutState", __LINE__);
    return true;
}

bool TimeoutStateNoT::processOurTimeoutEvent(const TimeoutEvent* in_pTimeoutEvent, std::string& out_strState) {
    TraceScope trace(*fileScopeLogger(), "TimeoutStateNoT::processOurTimeoutEvent",
                     fileScopeLogger()->getKnownLogLevel());
    if (!in_pTimeoutEvent) {
        Assertion(false, "in_pTimeoutEvent != 0", *fileScopeLogger(), "TimeoutState", __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "TimeoutStateNoT::processOurTimeoutEvent"
                                              << " : "
                                              << "got a timeout in state " << getName() << ". Event : "
                                              << *in_pTimeoutEvent);
    // Cancelled first, so processTimeout_i can arm a new timer without tripping the check in
    // scheduleTimer.
    cancelTimer();
    return processTimeout_i(*in_pTimeoutEvent, out_strState);
}

} // namespace Telvaro
