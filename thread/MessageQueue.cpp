#include <telvaro/MessageQueue.h>

#include <ace/Guard_T.h>

#include <cerrno>
#include <limits>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.MessageQueue")

namespace Telvaro {

namespace {
const unsigned long s_uiFullPercent = 100;
const unsigned long s_uiNinetyPercent = 90;
} // namespace

MessageQueue::MessageQueue(MessageQueueOwner& in_owner)
    : Base(s_uiDefaultHighWaterMark, s_uiDefaultHighWaterMark, 0),
      m_owner(in_owner),
      m_strQueueName("???MessageQueueName???"),
      m_uiNinetyPercentMark(s_uiDefaultHighWaterMark * 9 / 10),
      m_ninetyPercentCond(this->lock_),
      m_bNinetyPercentAlarmOn(false),
      m_uiReadyForWorkHighWaterMark(0),
      m_uiReadyForWorkLowWaterMark(0),
      m_blockedLogLevel(WARN_LOG_LEVEL),
      m_bReadinessChange(false),
      m_uiLastReadinessBytes(0),
      m_bReadinessIndicator(false),
      m_bHighWaterEpisode(false),
      m_pQueueFullAlarm(),
      m_pQueueNinetyPercentFullAlarm() {
    {
        TraceScope trace(*fileScopeLogger(), "MessageQueue ctor", fileScopeLogger()->getChainedLogLevel());
        const size_t uiHigh = s_uiDefaultHighWaterMark;
        const size_t uiHalf = uiHigh / 2;
        setWaterMarks(uiHigh, uiHalf, (uiHalf * 9 + uiHigh) / 10, uiHalf);
    }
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
    if (m_bNinetyPercentAlarmOn && !m_pQueueNinetyPercentFullAlarm.isNull()) m_pQueueNinetyPercentFullAlarm->reset();
    if (m_bHighWaterEpisode && !m_pQueueFullAlarm.isNull()) m_pQueueFullAlarm->reset();
}

bool MessageQueue::setWaterMarks(size_t in_uiAceHighWM, size_t in_uiAceLowWM, size_t in_uiReadyForWorkHighWM,
                                 size_t in_uiReadyForWorkHLowWM) {
    TraceScope trace(*fileScopeLogger(), "MessageQueue::setkWaterMarks", fileScopeLogger()->getChainedLogLevel());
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
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, false);
        this->high_water_mark_ = in_uiAceHighWM;
        this->low_water_mark_ = in_uiAceLowWM;
        m_uiNinetyPercentMark = in_uiAceHighWM * 9 / 10;
    }
    return setReadyForWorkWaterMarks(in_uiReadyForWorkHLowWM, in_uiReadyForWorkHighWM);
}

bool MessageQueue::setReadyForWorkWaterMarks(size_t in_uiLow, size_t in_uiHigh) {
    if (in_uiLow >= in_uiHigh && !(in_uiLow == 0 && in_uiHigh == 0)) return false;
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, false);
    m_uiReadyForWorkLowWaterMark = in_uiLow;
    m_uiReadyForWorkHighWaterMark = in_uiHigh;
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

bool MessageQueue::threadIsConsumer() const {
    const Fallible<ACE_thread_t> consumer = m_owner.getThreadT(0);
    return consumer.isValid() && ACE_OS::thr_equal(consumer.value(), ACE_Thread::self());
}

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

void MessageQueue::startHighWaterEpisode() {
    if (m_bHighWaterEpisode) return;
    m_bHighWaterEpisode = true;
    onHighWaterMark();
}

int MessageQueue::wait_not_full_cond(ACE_Time_Value* in_pDeadline) {
    const bool bConsumer = threadIsConsumer();
    for (;;) {
        if (this->is_full_i()) {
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
                if (this->not_full_cond_.wait(in_pDeadline) == -1) {
                    if (errno == ETIME) errno = EWOULDBLOCK;
                    return -1;
                }
                if (this->state_ != ACE_Message_Queue_Base::ACTIVATED) {
                    errno = ESHUTDOWN;
                    return -1;
                }
            }
            continue;
        }
        if (this->cur_bytes_ >= m_uiNinetyPercentMark) {
            if (!m_bNinetyPercentAlarmOn) {
                m_pQueueNinetyPercentFullAlarm->set();
                m_bNinetyPercentAlarmOn = true;
                TELVARO_LOG_WARN(*fileScopeLogger(),
                                 "Queue 90% full in task "
                                     << m_strQueueName
                                     << " : only consumer thread can enqueue, producers are blocked for a while");
            }
            if (bConsumer) return 0;
            while (this->cur_bytes_ >= m_uiNinetyPercentMark) {
                if (m_ninetyPercentCond.wait(in_pDeadline) == -1) {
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

void MessageQueue::onHighWaterMark() {
    m_pQueueFullAlarm->set();
    TELVARO_LOG(*fileScopeLogger(), m_blockedLogLevel,
                m_strQueueName << " : task queue blocked, high_watermark=" << this->high_water_mark_ << " byte(s)");
    this->dump();
}

void MessageQueue::onLowWaterMark() { m_pQueueFullAlarm->reset(); }

int MessageQueue::low_watermark_signal_enqueue_waiters() {
    if (this->cur_bytes_ < m_uiNinetyPercentMark) {
        if (m_bNinetyPercentAlarmOn) {
            m_pQueueNinetyPercentFullAlarm->reset();
            m_bNinetyPercentAlarmOn = false;
        }
        m_ninetyPercentCond.signal();
    }
    if (this->cur_bytes_ <= this->low_water_mark_) {
        if (m_bHighWaterEpisode) {
            onLowWaterMark();
            m_bHighWaterEpisode = false;
        }
        if (this->not_full_cond_.signal() != 0) return -1;
    }
    return 0;
}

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

// The library wakes its own waiters; the producers held at the 90 % mark
// must learn of the deactivation too.
int MessageQueue::deactivate_i(int in_iPulse) {
    const int iPrevious = Base::deactivate_i(in_iPulse);
    m_ninetyPercentCond.broadcast();
    return iPrevious;
}

int MessageQueue::wait_not_empty_cond(ACE_Time_Value* in_pDeadline) {
    if (m_uiReadyForWorkHighWaterMark != 0) {
        m_uiLastReadinessBytes = this->cur_bytes_;
        const bool bReady = m_owner.isReadyForWork();
        if (bReady && m_uiLastReadinessBytes >= m_uiReadyForWorkHighWaterMark) {
            m_bReadinessChange = true;
        } else if (!bReady && m_uiLastReadinessBytes < m_uiReadyForWorkLowWaterMark) {
            m_bReadinessChange = true;
            m_bReadinessIndicator = true;
        }
    }
    return Base::wait_not_empty_cond(in_pDeadline);
}

int MessageQueue::afterDequeue(int in_iResult) {
    bool bChange = false;
    size_t uiBytes = 0;
    {
        ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, this->lock_, in_iResult);
        bChange = m_bReadinessChange;
        uiBytes = m_uiLastReadinessBytes;
        m_bReadinessChange = false;
    }
    if (bChange) changeReadinessStatus(uiBytes);
    return in_iResult;
}

void MessageQueue::changeReadinessStatus(size_t in_uiBytes) {
    size_t uiHigh = 0;
    size_t uiLow = 0;
    std::string strName;
    {
        ACE_GUARD(ACE_Thread_Mutex, guard, this->lock_);
        uiHigh = m_uiReadyForWorkHighWaterMark;
        uiLow = m_uiReadyForWorkLowWaterMark;
        strName = m_strQueueName;
    }
    if (m_owner.isReadyForWork()) {
        std::ostringstream os;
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
    return afterDequeue(Base::dequeue_head(out_pItem, in_pDeadline));
}

int MessageQueue::dequeue(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    // The library's dequeue forwards to dequeue_head, which checks readiness.
    return Base::dequeue(out_pItem, in_pDeadline);
}

int MessageQueue::dequeue_prio(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return afterDequeue(Base::dequeue_prio(out_pItem, in_pDeadline));
}

int MessageQueue::dequeue_tail(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return afterDequeue(Base::dequeue_tail(out_pItem, in_pDeadline));
}

int MessageQueue::dequeue_deadline(ACE_Message_Block*& out_pItem, ACE_Time_Value* in_pDeadline) {
    return afterDequeue(Base::dequeue_deadline(out_pItem, in_pDeadline));
}

} // namespace Telvaro
