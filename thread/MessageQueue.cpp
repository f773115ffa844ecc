/*
 * A bounded ACE message queue for one consumer thread, with three thresholds on its byte count.
 * Above the high water mark the queue is full: producers block and the consumer's own enqueue is
 * refused. From the 90 % mark producers block while the consumer may still enqueue. Both crossings
 * hold counted alarms shared by the process, and dequeues release them. A pair of ready-for-work
 * marks switches the owner between ready and not ready with hysteresis; that switch is decided
 * under the queue lock and applied after it is released, like the wake-ups owed during an enqueue
 * or dequeue.
 */
#include <telvaro/MessageQueue.h>

#include <telvaro/SharedAlarmHolders.h>

#include <ace/Guard_T.h>
#include <ace/Notification_Strategy.h>

#include <cerrno>
#include <limits>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.MessageQueue")

namespace Telvaro {

namespace {
// Percentages given to the two QueueSizeAlarm objects that the constructor registers.
const unsigned long s_uiFullPercent = 100;
const unsigned long s_uiNinetyPercent = 90;
} // namespace

// The name is a placeholder until setQueueName is called; in this file it appears only in log
// lines.
MessageQueue::MessageQueue(MessageQueueOwner& in_owner)
    : Base(s_uiDefaultHighWaterMark, s_uiDefaultHighWaterMark),
      m_owner(in_owner),
      m_strQueueName("???MessageQueueName???"),
      m_uiNinetyPercentMark(s_uiDefaultHighWaterMark * 9 / 10),
      m_ninetyPercentCond(),
      m_bNinetyPercentAlarmOn(false),
      m_bNinetyPercentEpisode(false),
      m_ninetyPercentLeftAt(),
      m_uiReadyForWorkHighWaterMark(0),
      m_uiReadyForWorkLowWaterMark(0),
      m_blockedLogLevel(WARN_LOG_LEVEL),
      m_bReadinessChange(false),
      m_bReadinessWanted(true),
      m_uiLastReadinessBytes(0),
      m_bReadinessIndicator(false),
      m_bHighWaterEpisode(false),
      m_pQueueFullAlarm(),
      m_pQueueNinetyPercentFullAlarm(),
      m_consumerWaiters(),
      m_ninetyWaiters(),
      m_fullWaiters(),
      m_bDeferConsumerWake(false),
      m_bDeferProducerWakes(false),
      m_bNinetyWakeOwed(false),
      m_bFullWakeOwed(false) {
    {
        TraceScope trace(*fileScopeLogger(), "MessageQueue ctor", fileScopeLogger()->getChainedLogLevel());
        // With a high mark of 1000 bytes this gives a low water mark of 500, ready-for-work marks
        // of 550 (not ready from here) and 500 (ready again below this), and a 90 % mark of 900.
        const size_t uiHigh = s_uiDefaultHighWaterMark;
        const size_t uiHalf = uiHigh / 2;
        setWaterMarks(uiHigh, uiHalf, (uiHalf * 9 + uiHigh) / 10, uiHalf);
    }
    // Each queue takes both alarms from the registry once, and activate refuses to run unless both
    // are present.
    m_pQueueFullAlarm =
        AlarmRegistry::getInstance().addAlarm(new QueueSizeAlarm(s_uiFullPercent, ERROR_LOG_LEVEL), true);
    TELVARO_ASSERT_LOG(!m_pQueueFullAlarm.isNull(), *fileScopeLogger());
    m_pQueueNinetyPercentFullAlarm =
        AlarmRegistry::getInstance().addAlarm(new QueueSizeAlarm(s_uiNinetyPercent, WARN_LOG_LEVEL), true);
    TELVARO_ASSERT_LOG(!m_pQueueNinetyPercentFullAlarm.isNull(), *fileScopeLogger());
}

MessageQueue::~MessageQueue() {
    TraceScope trace(*fileScopeLogger(), "MessageQueue dtor", fileScopeLogger()->getChainedLogLevel());
    // The alarms are shared by every queue of the process and count their
    // setters: give back what this queue still holds, or they stay on for good.
    if (m_bNinetyPercentAlarmOn) SharedAlarmHolders::release(m_pQueueNinetyPercentFullAlarm);
    if (m_bHighWaterEpisode) SharedAlarmHolders::release(m_pQueueFullAlarm);
}

bool MessageQueue::setWaterMarks(size_t in_uiAceHighWM, size_t in_uiAceLowWM, size_t in_uiReadyForWorkHighWM,
                                 size_t in_uiReadyForWorkHLowWM) {
    TraceScope trace(*fileScopeLogger(), "MessageQueue::setkWaterMarks", fileScopeLogger()->getChainedLogLevel());
    // SIZE_MAX as the low mark means the same value as the high mark.
    if (in_uiAceLowWM == std::numeric_limits<size_t>::max()) in_uiAceLowWM = in_uiAceHighWM;
    if (in_uiAceLowWM > in_uiAceHighWM) {
        TELVARO_ASSERT_LOG(in_uiAceLowWM <= in_uiAceHighWM, *fileScopeLogger());
        return false;
    }
    if (in_uiReadyForWorkHighWM > in_uiAceHighWM) {
        TELVARO_ASSERT_LOG(in_uiReadyForWorkHighWM <= in_uiAceHighWM, *fileScopeLogger());
        return false;
    }
    if (in_uiReadyForWorkHLowWM > in_uiReadyForWorkHighWM) {
        TELVARO_ASSERT_LOG(in_uiReadyForWorkHLowWM <= in_uiReadyForWorkHighWM, *fileScopeLogger());
        return false;
    }
    {
        // The ACE marks and the 90 % mark are stored before the ready-for-work pair is checked, so
        // a false return from setReadyForWorkWaterMarks still leaves these in place. The 90 % mark
        // rounds down: a high mark of 15 gives 13.
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, false);
        this->high_water_mark_ = in_uiAceHighWM;
        this->low_water_mark_ = in_uiAceLowWM;
        m_uiNinetyPercentMark = in_uiAceHighWM * 9 / 10;
    }
    return setReadyForWorkWaterMarks(in_uiReadyForWorkHLowWM, in_uiReadyForWorkHighWM);
}

bool MessageQueue::setReadyForWorkWaterMarks(size_t in_uiLow, size_t in_uiHigh) {
    // A pair of zeros turns readiness tracking off, because wait_not_empty_cond skips it when the
    // high mark is 0. Otherwise low must be strictly below high, so equal non-zero marks, which
    // setWaterMarks lets through, are refused here.
    if (in_uiLow >= in_uiHigh && !(in_uiLow == 0 && in_uiHigh == 0)) return false;
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, false);
    m_uiReadyForWorkLowWaterMark = in_uiLow;
    m_uiReadyForWorkHighWaterMark = in_uiHigh;
    // The marks are meant to be set while the queue holds no bytes.
    TELVARO_ASSERT_LOG(this->cur_bytes_ == 0, *fileScopeLogger());
    m_bReadinessIndicator = true;
    return true;
}

void MessageQueue::setQueueName(const char* in_szName) {
    ACE_GUARD(ACE_Thread_Mutex, guard, this->lock_);
    m_strQueueName = in_szName ? in_szName : "";
}

bool MessageQueue::getReadinessIndicator() {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, false);
    return m_bReadinessIndicator;
}

// The owner's thread 0 counts as the consumer. When the owner reports no valid thread, every
// caller is treated as a producer.
bool MessageQueue::threadIsConsumer() const {
    const Fallible<ACE_thread_t> consumer = m_owner.getThreadT(0);
    return consumer.isValid() && ACE_OS::thr_equal(consumer.value(), ACE_Thread::self());
}

// Returns -1 before taking the lock when the ready-for-work high mark exceeds the high water mark
// or either alarm is missing.
int MessageQueue::activate() {
    if (m_uiReadyForWorkHighWaterMark > this->high_water_mark_) {
        TELVARO_ASSERT_LOG(m_uiReadyForWorkHighWaterMark <= this->high_water_mark_, *fileScopeLogger());
        return -1;
    }
    if (m_pQueueFullAlarm.isNull()) {
        TELVARO_ASSERT_LOG(!m_pQueueFullAlarm.isNull(), *fileScopeLogger());
        return -1;
    }
    if (m_pQueueNinetyPercentFullAlarm.isNull()) {
        TELVARO_ASSERT_LOG(!m_pQueueNinetyPercentFullAlarm.isNull(), *fileScopeLogger());
        return -1;
    }
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, -1);
    return this->activate_i();
}

// Full means above the high water mark, not at it.
bool MessageQueue::is_full_i() { return this->cur_bytes_ > this->high_water_mark_; }

// An episode runs from the first time the queue is found full until a dequeue brings it down to
// the low water mark. Only its start holds the full alarm and logs, so each hold is matched by one
// release, either in low_watermark_signal_enqueue_waiters or in the destructor.
void MessageQueue::startHighWaterEpisode() {
    if (m_bHighWaterEpisode) return;
    m_bHighWaterEpisode = true;
    onHighWaterMark();
}

// ACE's own enqueue paths call this with the lock held and an absolute deadline, so they get the
// same full and 90 % rules as enqueuePrio.
int MessageQueue::wait_not_full_cond(ACE_Time_Value* in_pDeadline) { return waitNotFull(in_pDeadline, nullptr); }

int MessageQueue::waitNotFull(const ACE_Time_Value* in_pDeadline, const ACE_Time_Value* in_pTimeout) {
    // Below the 90 % mark nobody waits: the common case reads neither the
    // clock nor the consumer's identity.
    if (!this->is_full_i() && this->cur_bytes_ < m_uiNinetyPercentMark) return 0;
    // The deadline is made once, so all the waits below together stay within it. A null pDeadline
    // waits without end.
    const bool bConsumer = threadIsConsumer();
    MonotonicDeadline::Value deadline;
    const ACE_Time_Value* const pDeadline = monotonicDeadline(in_pDeadline, in_pTimeout, deadline);
    for (;;) {
        if (this->is_full_i()) {
            // If the consumer blocked here it would be waiting on its own dequeues, so its message
            // is refused instead.
            if (bConsumer) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "Queue full in task " << m_strQueueName
                                                                             << " : dropping message to prevent deadlock");
                startHighWaterEpisode();
                // Not EWOULDBLOCK: the refusal is immediate, not a timed-out wait.
                errno = ENOBUFS;
                return -1;
            }
            startHighWaterEpisode();
            while (this->is_full_i()) {
                if (waitOn(m_notFullCond, m_fullWaiters, pDeadline) == -1) {
                    // A timed-out wait reports EWOULDBLOCK, the errno ACE's queues give for a
                    // timeout; other errors pass through unchanged.
                    if (errno == ETIME) errno = EWOULDBLOCK;
                    return -1;
                }
                // A wake-up caused by deactivation leaves the state no longer ACTIVATED, and the
                // caller gets ESHUTDOWN instead of another wait.
                if (this->state_ != ACE_Message_Queue_Base::ACTIVATED) {
                    errno = ESHUTDOWN;
                    return -1;
                }
            }
            // The queue is below the high mark now but may still be at or above 90 %, so the loop
            // decides again.
            continue;
        }
        if (this->cur_bytes_ >= m_uiNinetyPercentMark) {
            // The 90 % alarm is held once while this queue stays at or above the mark. The flag
            // tells low_watermark_signal_enqueue_waiters and the destructor that this queue has a
            // share to release.
            if (!m_bNinetyPercentAlarmOn) {
                m_bNinetyPercentAlarmOn = true;
                SharedAlarmHolders::hold(m_pQueueNinetyPercentFullAlarm);
                // Said once per episode of this queue (another queue may
                // hold the shared alarm already), not at every swing around
                // the mark within the settle time.
                if (!m_bNinetyPercentEpisode ||
                    std::chrono::steady_clock::now() - m_ninetyPercentLeftAt >= SharedAlarmHolders::getSettleTime()) {
                    m_bNinetyPercentEpisode = true;
                    TELVARO_LOG_WARN(*fileScopeLogger(),
                                     "Queue 90% full in task "
                                         << m_strQueueName
                                         << " : only consumer thread can enqueue, producers are blocked for a while");
                }
            }
            // The consumer may enqueue between 90 % and full, so it can still feed itself while
            // producers are held.
            if (bConsumer) return 0;
            // With a 90 % mark of 900, a producer that finds 950 bytes sleeps until a dequeue
            // leaves fewer than 900 bytes and wakes it.
            while (this->cur_bytes_ >= m_uiNinetyPercentMark) {
                if (waitOn(m_ninetyPercentCond, m_ninetyWaiters, pDeadline) == -1) {
                    if (errno == ETIME) errno = EWOULDBLOCK;
                    return -1;
                }
                if (this->state_ != ACE_Message_Queue_Base::ACTIVATED) {
                    errno = ESHUTDOWN;
                    return -1;
                }
            }
            continue; // the consumer may have filled the queue meanwhile
        }
        return 0;
    }
}

// m_blockedLogLevel sets how loudly a block is logged; dump() then writes out the queue's state.
void MessageQueue::onHighWaterMark() {
    SharedAlarmHolders::hold(m_pQueueFullAlarm);
    TELVARO_LOG(*fileScopeLogger(), m_blockedLogLevel,
                m_strQueueName << " : task queue blocked, high_watermark=" << this->high_water_mark_ << " byte(s)");
    this->dump();
}

void MessageQueue::onLowWaterMark() { SharedAlarmHolders::release(m_pQueueFullAlarm); }

// Runs with the lock held after every successful dequeue and after detachAllBlocks. Each call
// wakes at most one producer held at the 90 % mark and one held while full. During dequeueWith
// these wakes are only recorded, and dequeueWith signals them after unlocking.
int MessageQueue::low_watermark_signal_enqueue_waiters() {
    int iResult = 0;
    if (this->cur_bytes_ < m_uiNinetyPercentMark) {
        if (m_bNinetyPercentAlarmOn) {
            SharedAlarmHolders::release(m_pQueueNinetyPercentFullAlarm);
            m_bNinetyPercentAlarmOn = false;
            // The time the queue left the mark lets waitNotFull skip the warning when the queue
            // swings back within the settle time.
            m_ninetyPercentLeftAt = std::chrono::steady_clock::now();
        }
        if (m_ninetyWaiters.claim()) {
            if (m_bDeferProducerWakes)
                m_bNinetyWakeOwed = true;
            else
                m_ninetyPercentCond.signal();
        }
    }
    // The full state ends only at the low water mark, not just below the high one. With marks 1000
    // and 500, a queue that reached 1001 bytes releases the full alarm and its blocked producers
    // only when a dequeue leaves 500 bytes or fewer.
    if (this->cur_bytes_ <= this->low_water_mark_) {
        if (m_bHighWaterEpisode) {
            onLowWaterMark();
            m_bHighWaterEpisode = false;
        }
        if (m_fullWaiters.claim()) {
            if (m_bDeferProducerWakes)
                m_bFullWakeOwed = true;
            else if (m_notFullCond.signal() != 0)
                iResult = -1;
        }
    }
    return iResult;
}

// Each dequeue form runs the base removal and then checks the thresholds. A result of -1 means
// nothing was removed, so nothing is checked.
int MessageQueue::dequeue_head_i(ACE_Message_Block*& out_pItem) {
    const int iResult = Base::dequeue_head_i(out_pItem);
    if (iResult != -1) low_watermark_signal_enqueue_waiters();
    return iResult;
}

int MessageQueue::dequeue_prio_i(ACE_Message_Block*& out_pItem) {
    const int iResult = Base::dequeue_prio_i(out_pItem);
    if (iResult != -1) low_watermark_signal_enqueue_waiters();
    return iResult;
}

int MessageQueue::dequeue_tail_i(ACE_Message_Block*& out_pItem) {
    const int iResult = Base::dequeue_tail_i(out_pItem);
    if (iResult != -1) low_watermark_signal_enqueue_waiters();
    return iResult;
}

int MessageQueue::dequeue_deadline_i(ACE_Message_Block*& out_pItem) {
    const int iResult = Base::dequeue_deadline_i(out_pItem);
    if (iResult != -1) low_watermark_signal_enqueue_waiters();
    return iResult;
}

// The base wakes the waiters on its conditions; the producers held at the
// 90 % mark must learn of the deactivation too.
int MessageQueue::deactivate_i(int in_iPulse) {
    const int iPrevious = Base::deactivate_i(in_iPulse);
    m_ninetyPercentCond.broadcast();
    return iPrevious;
}

// Called with the lock held before the consumer waits, so the readiness decision uses the byte
// count from before this dequeue. With ready-for-work marks 550 and 500, a ready owner seeing 600
// bytes is to become not ready, and it stays so until a later call sees fewer than 500 bytes.
// Between 500 and 549 nothing changes. The decision is only recorded here; dequeueWith applies it
// after the lock is released.
int MessageQueue::wait_not_empty_cond(ACE_Time_Value* in_pDeadline) {
    if (m_uiReadyForWorkHighWaterMark != 0) {
        m_uiLastReadinessBytes = this->cur_bytes_;
        const bool bReady = m_owner.isReadyForWork();
        if (bReady && m_uiLastReadinessBytes >= m_uiReadyForWorkHighWaterMark) {
            m_bReadinessChange = true;
            m_bReadinessWanted = false;
        } else if (!bReady && m_uiLastReadinessBytes < m_uiReadyForWorkLowWaterMark) {
            m_bReadinessChange = true;
            m_bReadinessWanted = true;
            m_bReadinessIndicator = true;
        }
    }
    // The library's wait, counting the waiting consumers so that an enqueue
    // wakes only one that is still asleep.  A queue with blocks costs no
    // clock reading.
    return waitWhile(&MessageQueue::is_empty_i, in_pDeadline, [this](const ACE_Time_Value* in_pMonotonic) {
        return waitOn(m_notEmptyCond, m_consumerWaiters, in_pMonotonic);
    });
}

// The waiter count covers exactly the time spent in the wait, which releases the lock. errno is
// saved around leave() so the caller sees the wait's own error.
int MessageQueue::waitOn(MonotonicCondition& io_cond, WaitCount& io_count, const ACE_Time_Value* in_pDeadline) {
    io_count.enter();
    const int iResult = io_cond.wait(this->lock_, in_pDeadline);
    const int iErrno = errno;
    io_count.leave();
    errno = iErrno;
    return iResult;
}

// ACE's enqueue_i calls this under the lock. During enqueuePrio the flag suppresses it, and
// enqueuePrio signals after unlocking. Other enqueue paths signal here, under the lock, and only
// when a waiting consumer can be claimed.
int MessageQueue::signal_dequeue_waiters() {
    if (m_bDeferConsumerWake || !m_consumerWaiters.claim()) return 0;
    return m_notEmptyCond.signal() != 0 ? -1 : 0;
}

// The ACE form takes an absolute deadline and enqueuePrioWithin takes a relative timeout; both end
// in enqueuePrio.
int MessageQueue::enqueue_prio(ACE_Message_Block* in_pItem, ACE_Time_Value* in_pDeadline) {
    return enqueuePrio(in_pItem, in_pDeadline, nullptr);
}

int MessageQueue::enqueuePrioWithin(ACE_Message_Block* in_pItem, const ACE_Time_Value& in_timeout) {
    return enqueuePrio(in_pItem, nullptr, &in_timeout);
}

int MessageQueue::enqueuePrio(ACE_Message_Block* in_pItem, ACE_Time_Value* in_pDeadline,
                              const ACE_Time_Value* in_pTimeout) {
    int iCount = 0;
    bool bWake = false;
    ACE_Notification_Strategy* pNotifier = nullptr;
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, -1);
        // A deactivated queue is refused at once with ESHUTDOWN, before any wait.
        if (this->state_ == ACE_Message_Queue_Base::DEACTIVATED) {
            errno = ESHUTDOWN;
            return -1;
        }
        if (waitNotFull(in_pDeadline, in_pTimeout) == -1) return -1;
        m_bDeferConsumerWake = true;
        // iCount is the message count returned by enqueue_i, or -1.
        iCount = this->enqueue_i(in_pItem);
        m_bDeferConsumerWake = false;
        if (iCount == -1) return -1;
        // The consumer wake-up and the notification strategy are read under the lock and used
        // after it is released.
        bWake = m_consumerWaiters.claim();
        pNotifier = this->notification_strategy_;
    }
    // A woken consumer finds the lock free.  The condition is signalled
    // outside its lock, which is allowed; the consumer's emptiness check
    // and its wait are one step under the lock, so the wake-up is not lost.
    if (bWake) m_notEmptyCond.signal();
    if (pNotifier) pNotifier->notify();
    return iCount;
}

// Shared by every dequeue form: in_op is the base removal to run once the queue holds a block.
int MessageQueue::dequeueWith(DequeueOp in_op, ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    int iResult = -1;
    bool bChange = false;
    bool bWanted = true;
    size_t uiBytes = 0;
    bool bWakeNinety = false;
    bool bWakeFull = false;
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, -1);
        if (this->state_ == ACE_Message_Queue_Base::DEACTIVATED) {
            errno = ESHUTDOWN;
        } else if (wait_not_empty_cond(in_pDeadline) != -1) {
            // Producer wakes owed by the removal are recorded rather than signalled, then taken
            // and cleared while the lock is still held.
            m_bDeferProducerWakes = true;
            iResult = (this->*in_op)(out_pItem);
            m_bDeferProducerWakes = false;
            bWakeNinety = m_bNinetyWakeOwed;
            bWakeFull = m_bFullWakeOwed;
            m_bNinetyWakeOwed = false;
            m_bFullWakeOwed = false;
        }
        // Read even when the wait failed: wait_not_empty_cond decides readiness before it waits,
        // so a timed-out dequeue can still change the owner's readiness.
        bChange = m_bReadinessChange;
        bWanted = m_bReadinessWanted;
        uiBytes = m_uiLastReadinessBytes;
        m_bReadinessChange = false;
    }
    // As in enqueue_prio: a producer woken here finds the lock free.
    if (bWakeNinety || bWakeFull) {
        // errno is kept so the caller sees the dequeue's outcome, not that of the signal calls or
        // of the owner's readiness calls.
        const int iErrno = errno;
        if (bWakeNinety) m_ninetyPercentCond.signal();
        if (bWakeFull) m_notFullCond.signal();
        errno = iErrno;
    }
    if (bChange) {
        const int iErrno = errno;
        changeReadinessStatus(uiBytes, bWanted);
        errno = iErrno;
    }
    return iResult;
}

// Reads the marks and the name under the lock, then calls the owner without holding it.
void MessageQueue::changeReadinessStatus(size_t in_uiBytes, bool in_bReady) {
    size_t uiHigh = 0;
    size_t uiLow = 0;
    std::string strName;
    {
        ACE_GUARD(ACE_Thread_Mutex, guard, this->lock_);
        uiHigh = m_uiReadyForWorkHighWaterMark;
        uiLow = m_uiReadyForWorkLowWaterMark;
        strName = m_strQueueName;
    }
    // Another dequeue may have made the change already (the decision was
    // taken under the queue lock, the change is made outside it): the
    // readiness is set to what the crossing asks for, never flipped back.
    if (m_owner.isReadyForWork() == in_bReady) return;
    if (!in_bReady) {
        std::ostringstream os;
        // For example: "Task message queue size too large : 600 byte(s) >= 550 byte(s)".
        os << "Task message queue size too large : " << in_uiBytes << " byte(s) >= " << uiHigh << " byte(s)";
        const std::string strReason = os.str();
        TELVARO_LOG_DEBUG(*fileScopeLogger(), strReason);
        m_owner.notReadyForWork(strReason.c_str());
    } else {
        TELVARO_LOG_DEBUG(*fileScopeLogger(),
                          strName << " : task queue unblocked, ready for work mark=" << uiLow << " byte(s)");
        m_owner.readyForWork();
    }
}

// Takes the whole chain of blocks out of the queue and resets its counters; the caller receives
// the head. With the count now zero, the threshold check releases this queue's alarms and wakes
// one producer of each kind under the lock, since no dequeue is there to defer them.
ACE_Message_Block* MessageQueue::detachAllBlocks() {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, nullptr);
    ACE_Message_Block* pHead = this->head_;
    this->head_ = nullptr;
    this->tail_ = nullptr;
    this->cur_bytes_ = 0;
    this->cur_length_ = 0;
    this->cur_count_ = 0;
    if (pHead) low_watermark_signal_enqueue_waiters();
    return pHead;
}

int MessageQueue::dequeue_head(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return dequeueWith(&MessageQueue::dequeue_head_i, out_pItem, in_pDeadline);
}

int MessageQueue::dequeue(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    // The library's dequeue forwards to dequeue_head, which checks readiness.
    return Base::dequeue(out_pItem, in_pDeadline);
}

// Every dequeue form goes through dequeueWith, so each one applies the readiness decision and the
// deferred wakes.
int MessageQueue::dequeue_prio(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return dequeueWith(&MessageQueue::dequeue_prio_i, out_pItem, in_pDeadline);
}

int MessageQueue::dequeue_tail(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return dequeueWith(&MessageQueue::dequeue_tail_i, out_pItem, in_pDeadline);
}

int MessageQueue::dequeue_deadline(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return dequeueWith(&MessageQueue::dequeue_deadline_i, out_pItem, in_pDeadline);
}

} // namespace Telvaro
