/*
 * A condition variable that waits against CLOCK_MONOTONIC with ACE-style results: 0 on success, or
 * -1 with errno set from the pthread error code. A timeout is reported as ETIME.
 */
#include <telvaro/MonotonicCondition.h>

#include <cerrno>
#include <ctime>

namespace Telvaro {

MonotonicCondition::MonotonicCondition() { ::pthread_cond_init(&m_cond, nullptr); }

MonotonicCondition::~MonotonicCondition() { ::pthread_cond_destroy(&m_cond); }

// A null deadline waits without end. Otherwise the deadline is absolute on the monotonic clock,
// the same clock ACE_Monotonic_Time_Policy reads.
int MonotonicCondition::wait(pthread_mutex_t& io_mutex, const ACE_Time_Value* in_pDeadline) {
    int iResult = 0;
    if (!in_pDeadline) {
        iResult = ::pthread_cond_wait(&m_cond, &io_mutex);
    } else {
        // A deadline already passed (a poll) answers at once: the wait
        // below would still sleep for the kernel's timer slack.
        if (*in_pDeadline <= ACE_Monotonic_Time_Policy()()) {
            errno = ETIME;
            return -1;
        }
        const timespec deadline = *in_pDeadline;
        iResult = ::pthread_cond_clockwait(&m_cond, &io_mutex, CLOCK_MONOTONIC, &deadline);
    }
    if (iResult == 0) return 0;
    errno = iResult == ETIMEDOUT ? ETIME : iResult;
    return -1;
}

int MonotonicCondition::signal() {
    const int iResult = ::pthread_cond_signal(&m_cond);
    if (iResult == 0) return 0;
    errno = iResult;
    return -1;
}

int MonotonicCondition::broadcast() {
    const int iResult = ::pthread_cond_broadcast(&m_cond);
    if (iResult == 0) return 0;
    errno = iResult;
    return -1;
}

} // namespace Telvaro
