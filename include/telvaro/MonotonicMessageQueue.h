// The library's message queue (ACE_Message_Queue<ACE_MT_SYNCH>, so that
// activation queues and tasks take it) with its waits on the monotonic
// clock: a wall clock that runs fast or is set back neither ends nor holds
// them.
//
// The deadlines of the library's interface stay as they are: absolute, a
// time of day (the library's convention) or any time-policy aware value
// (MonotonicDeadline::Value among them).  A wait turns its deadline into a
// monotonic one once, when it first has to wait, and waits on conditions of
// this class (MonotonicCondition); the library's not-empty and not-full
// conditions, which wait on the time of day, are never waited on.
#ifndef TELVARO_MONOTONICMESSAGEQUEUE_H
#define TELVARO_MONOTONICMESSAGEQUEUE_H

#include <telvaro/MonotonicCondition.h>
#include <telvaro/MonotonicDeadline.h>

#include <ace/Message_Queue.h>
#include <ace/Synch.h>
#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>

#include <cerrno>

namespace Telvaro {

class MonotonicMessageQueue : public ACE_Message_Queue<ACE_MT_SYNCH> {
public:
    typedef ACE_Message_Queue<ACE_MT_SYNCH> Base;

    MonotonicMessageQueue(size_t in_uiHighWaterMark, size_t in_uiLowWaterMark)
        : Base(in_uiHighWaterMark, in_uiLowWaterMark, 0) {}

protected:
    // Null (no limit) when both are null; otherwise io_deadline set to the
    // monotonic time of the absolute in_pDeadline, or else of in_pTimeout
    // from now, and its address.
    static const ACE_Time_Value* monotonicDeadline(const ACE_Time_Value* in_pDeadline,
                                                   const ACE_Time_Value* in_pTimeout,
                                                   MonotonicDeadline::Value& io_deadline);

    // Waits on io_cond while (this->*in_pBusy)() holds (the queue lock
    // held), until the absolute in_pDeadline (null: no limit): 0 once it no
    // longer holds; -1 with errno EWOULDBLOCK when the deadline passed,
    // ESHUTDOWN when the queue was deactivated meanwhile.
    int waitWhile(bool (MonotonicMessageQueue::*in_pBusy)(), MonotonicCondition& io_cond, const ACE_Time_Value* in_pDeadline) {
        return waitWhile(in_pBusy, in_pDeadline,
                         [&](const ACE_Time_Value* in_pMonotonic) { return io_cond.wait(this->lock_, in_pMonotonic); });
    }
    // The same with each wait made by in_wait(monotonic deadline or null),
    // which answers as MonotonicCondition::wait does.
    template <typename Wait>
    int waitWhile(bool (MonotonicMessageQueue::*in_pBusy)(), const ACE_Time_Value* in_pDeadline, Wait in_wait) {
        if (!(this->*in_pBusy)()) return 0;
        MonotonicDeadline::Value deadline;
        const ACE_Time_Value* const pDeadline = monotonicDeadline(in_pDeadline, nullptr, deadline);
        while ((this->*in_pBusy)()) {
            if (in_wait(pDeadline) == -1) {
                if (errno == ETIME) errno = EWOULDBLOCK;
                return -1;
            }
            if (this->state_ != ACE_Message_Queue_Base::ACTIVATED) {
                errno = ESHUTDOWN;
                return -1;
            }
        }
        return 0;
    }

    // The library's waits and wake-ups, on the conditions below.
    int wait_not_full_cond(ACE_Time_Value* in_pDeadline) override;
    int wait_not_empty_cond(ACE_Time_Value* in_pDeadline) override;
    int signal_enqueue_waiters() override;
    int signal_dequeue_waiters() override;
    int deactivate_i(int in_iPulse = 0) override;

    // Waited on under the queue lock (this->lock_) with monotonic deadlines.
    MonotonicCondition m_notEmptyCond;
    MonotonicCondition m_notFullCond;
};

} // namespace Telvaro

#endif
