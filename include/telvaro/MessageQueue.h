// A task's message queue: the threading library's queue with the task
// layer's back-pressure rules.
//
// Every method object counts as sizeof(ACE_Method_Request) bytes, so the byte
// marks count method objects.  With the default marks (16-byte requests):
//   - full above the high water mark (from 1025 queued on): the consumer is
//     refused at once, other producers wait;
//   - at or above the 90 % mark (922 queued and more): producers other than
//     the consumer wait until a dequeue brings the queue below it, and the
//     90 % alarm is on;
//   - a dequeue that starts at or above the ready-for-work high mark (564)
//     makes a ready task not ready; one that starts below the ready-for-work
//     low mark (511 and fewer) makes it ready again;
//   - a dequeue that leaves the queue at or below the low water mark (512)
//     ends a high-water episode (100 % alarm off) and wakes a waiting producer.
//
// Lock order: the owner's state mutex before the queue lock, the queue lock
// before the alarm registry mutex.  Readiness changes are made after the
// queue lock is released.
//
// Hand-over costs, kept low because every method object pays them:
//   - a dequeue takes the queue lock once: the readiness check, the wait,
//     the removal and the reading of the readiness-change flag are one
//     critical section;
//   - enqueue_prio wakes a waiting consumer after it has released the queue
//     lock (a consumer woken under the lock would at once block on it), and
//     only when a consumer waits that no earlier enqueue has woken yet;
//   - likewise a dequeue wakes a producer held at the 90 % mark or at full
//     after the unlock, and only one that no earlier removal has woken;
//   - enqueuePrioWithin reads the clock and asks whether the caller is the
//     consumer only when the queue is at its 90 % mark or full.
//
// Timed waits run on the monotonic clock (MonotonicMessageQueue), the wait
// at the 90 % mark too; deadlines keep the library's form.
#ifndef TELVARO_MESSAGEQUEUE_H
#define TELVARO_MESSAGEQUEUE_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MonotonicCondition.h>
#include <telvaro/MonotonicMessageQueue.h>
#include <telvaro/QueueSizeAlarm.h>

#include <ace/Message_Queue.h>
#include <ace/Synch.h>
#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>
#include <ace/Thread.h>

#include <chrono>
#include <string>

namespace Telvaro {

// What the queue needs of the task that owns it.  The thread task implements
// it; isReadyForWork() is read under the queue lock without the task's state
// mutex, so it must be safe to call from any thread.
class MessageQueueOwner {
public:
    virtual ~MessageQueueOwner() {}
    // The thread id of worker in_uiIndex; invalid when there is none.
    virtual Fallible<ACE_thread_t> getThreadT(unsigned long in_uiIndex) const = 0;
    virtual bool isReadyForWork() const = 0;
    virtual void readyForWork() = 0;
    virtual void notReadyForWork(const char* in_szReason) = 0;
};

class MessageQueue : public MonotonicMessageQueue {
public:
    typedef MonotonicMessageQueue Base;
    typedef Telvaro::QueueSizeAlarm QueueSizeAlarm;

    static const size_t s_uiDefaultHighWaterMark = 16384;

    explicit MessageQueue(MessageQueueOwner& in_owner);
    ~MessageQueue() override;

    int dequeue_head(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    int dequeue(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    int dequeue_prio(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    int dequeue_tail(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    int dequeue_deadline(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    int activate() override;
    // The library's enqueue by priority, with the wake-up of a waiting
    // consumer made after the queue lock is released.
    int enqueue_prio(ACE_Message_Block* in_pItem, ACE_Time_Value* in_pDeadline = 0) override;
    // enqueue_prio with a deadline of in_timeout from the moment the caller
    // would first have to wait (no clock reading when it need not wait).
    int enqueuePrioWithin(ACE_Message_Block* in_pItem, const ACE_Time_Value& in_timeout);

    // An in_uiAceLowWM of SIZE_MAX means in_uiAceHighWM.  Broken settings
    // fail an assertion and change nothing.
    bool setWaterMarks(size_t in_uiAceHighWM, size_t in_uiAceLowWM, size_t in_uiReadyForWorkHighWM,
                       size_t in_uiReadyForWorkHLowWM);
    // Both 0 switch the readiness checks off.
    bool setReadyForWorkWaterMarks(size_t in_uiLow, size_t in_uiHigh);
    void setQueueName(const char* in_szName);
    // The level of the "task queue blocked" line (WARN unless set).
    void setBlockedLogLevel(LogLevel in_level) { m_blockedLogLevel = in_level; }
    LogLevel getBlockedLogLevel() const { return m_blockedLogLevel; }
    bool threadIsConsumer() const;

    // Unlinks every queued block at once under the queue lock and returns
    // them as a chain linked by next() (null when empty).  The queue is
    // empty afterwards and waiting producers are woken; the caller owns the
    // blocks.  Works whatever the activation state.
    ACE_Message_Block* detachAllBlocks();

    size_t getNinetyPercentMark() const { return m_uiNinetyPercentMark; }
    size_t getReadyForWorkHighWaterMark() const { return m_uiReadyForWorkHighWaterMark; }
    size_t getReadyForWorkLowWaterMark() const { return m_uiReadyForWorkLowWaterMark; }
    bool getReadinessIndicator();

protected:
    bool is_full_i() override;
    int wait_not_full_cond(ACE_Time_Value* in_pDeadline) override;
    int wait_not_empty_cond(ACE_Time_Value* in_pDeadline) override;
    int dequeue_head_i(ACE_Message_Block*& out_pItem) override;
    int dequeue_prio_i(ACE_Message_Block*& out_pItem) override;
    int dequeue_tail_i(ACE_Message_Block*& out_pItem) override;
    int dequeue_deadline_i(ACE_Message_Block*& out_pItem) override;
    int deactivate_i(int in_iPulse = 0) override;
    // The library signals from its removal operations only at the low water
    // mark; low_watermark_signal_enqueue_waiters() does it after every
    // removal instead.
    int signal_enqueue_waiters() override { return 0; }
    // Wakes one consumer that waits and has not been woken yet; enqueue_prio
    // does it itself once the queue lock is released.
    int signal_dequeue_waiters() override;

    virtual void onHighWaterMark();
    virtual void onLowWaterMark();
    virtual int low_watermark_signal_enqueue_waiters();

private:
    typedef int (MessageQueue::*DequeueOp)(ACE_Message_Block*&);
    // The library's dequeue with in_op as its removal, under one hold of
    // the queue lock, then the readiness change when one is due.
    int dequeueWith(DequeueOp in_op, ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline);
    int enqueuePrio(ACE_Message_Block* in_pItem, ACE_Time_Value* in_pDeadline, const ACE_Time_Value* in_pTimeout);
    // wait_not_full_cond; when in_pDeadline is null and in_pTimeout is not,
    // the deadline is in_pTimeout from the first wait.
    int waitNotFull(const ACE_Time_Value* in_pDeadline, const ACE_Time_Value* in_pTimeout);
    // The threads waiting on one of the queue's conditions and how many of
    // them a wake-up is already on its way to, both under the queue lock.
    // A removal or an insertion signals only when a waiter is left that no
    // wake-up is on its way to.
    struct WaitCount {
        size_t uiWaiting = 0;
        size_t uiWakesPending = 0;
        // Whether to signal; if so, the wake-up counts as on its way.
        bool claim() {
            if (uiWaiting <= uiWakesPending) return false;
            ++uiWakesPending;
            return true;
        }
        void enter() { ++uiWaiting; }
        // A waiter that returns takes one pending wake-up with it, whether
        // it was woken, timed out or woke spuriously.
        void leave() {
            --uiWaiting;
            if (uiWakesPending > 0) --uiWakesPending;
        }
    };
    // io_cond.wait(in_pDeadline) counted in io_count; errno as the wait left
    // it.  in_pDeadline is monotonic (null: no limit).
    int waitOn(MonotonicCondition& io_cond, WaitCount& io_count, const ACE_Time_Value* in_pDeadline);
    // The task becomes ready (in_bReady) or not, unless it already is: a
    // crossing of the marks changes the task's readiness once, also when two
    // dequeues saw it.
    void changeReadinessStatus(size_t in_uiBytes, bool in_bReady);
    void startHighWaterEpisode();

    MessageQueueOwner& m_owner;
    std::string m_strQueueName;
    size_t m_uiNinetyPercentMark;
    // Producers other than the consumer wait on it (under the queue lock)
    // for room below the 90 % mark.
    MonotonicCondition m_ninetyPercentCond;
    bool m_bNinetyPercentAlarmOn;  // this queue holds the shared 90 % alarm
    // This queue's own 90 % episode, for its "Queue 90% full" line: it
    // begins when the queue reaches its mark and ends once the queue has
    // stayed below it for the shared alarm's settle time, whatever the other
    // queues do.  m_ninetyPercentLeftAt: when it last went below its mark.
    bool m_bNinetyPercentEpisode;
    std::chrono::steady_clock::time_point m_ninetyPercentLeftAt;
    size_t m_uiReadyForWorkHighWaterMark;
    size_t m_uiReadyForWorkLowWaterMark;
    LogLevel m_blockedLogLevel;
    bool m_bReadinessChange;
    bool m_bReadinessWanted;  // what the change recorded is to
    size_t m_uiLastReadinessBytes;
    bool m_bReadinessIndicator;
    bool m_bHighWaterEpisode;
    AlarmRegistry::AlarmPtr m_pQueueFullAlarm;
    AlarmRegistry::AlarmPtr m_pQueueNinetyPercentFullAlarm;
    // Waiters on the not-empty, 90 % and not-full conditions.
    WaitCount m_consumerWaiters;
    WaitCount m_ninetyWaiters;
    WaitCount m_fullWaiters;
    // Set while enqueue_prio inserts or a dequeue removes: the wake-ups are
    // made once the queue lock is released.
    bool m_bDeferConsumerWake;
    bool m_bDeferProducerWakes;
    bool m_bNinetyWakeOwed;
    bool m_bFullWakeOwed;
};

} // namespace Telvaro

#endif
