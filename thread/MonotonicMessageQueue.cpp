/*
 * Lets an ACE message queue wait on two MonotonicCondition objects, one for not full and one for
 * not empty. ACE calls these wait and signal hooks with its lock held.
 */
#include <telvaro/MonotonicMessageQueue.h>

#include <cerrno>

namespace Telvaro {

// An absolute deadline takes precedence over a timeout. With neither, null is returned and the
// wait has no end. The result points into io_deadline, which must outlive the wait.
const ACE_Time_Value* MonotonicMessageQueue::monotonicDeadline(const ACE_Time_Value* in_pDeadline,
                                                              const ACE_Time_Value* in_pTimeout,
                                                              MonotonicDeadline::Value& io_deadline) {
    if (in_pDeadline)
        io_deadline = MonotonicDeadline::at(*in_pDeadline);
    else if (in_pTimeout)
        io_deadline = MonotonicDeadline::after(*in_pTimeout);
    else
        return nullptr;
    return &io_deadline;
}

int MonotonicMessageQueue::wait_not_full_cond(ACE_Time_Value* in_pDeadline) {
    return waitWhile(&MonotonicMessageQueue::is_full_i, m_notFullCond, in_pDeadline);
}

int MonotonicMessageQueue::wait_not_empty_cond(ACE_Time_Value* in_pDeadline) {
    return waitWhile(&MonotonicMessageQueue::is_empty_i, m_notEmptyCond, in_pDeadline);
}

int MonotonicMessageQueue::signal_enqueue_waiters() { return m_notFullCond.signal(); }

int MonotonicMessageQueue::signal_dequeue_waiters() { return m_notEmptyCond.signal(); }

// Only the first deactivation wakes every waiter; a repeated call finds the previous state
// DEACTIVATED and broadcasts nothing.
int MonotonicMessageQueue::deactivate_i(int in_iPulse) {
    const int iPrevious = Base::deactivate_i(in_iPulse);
    if (iPrevious != ACE_Message_Queue_Base::DEACTIVATED) {
        m_notEmptyCond.broadcast();
        m_notFullCond.broadcast();
    }
    return iPrevious;
}

} // namespace Telvaro
