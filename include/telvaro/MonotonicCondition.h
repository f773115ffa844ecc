// A condition variable whose timed waits take deadlines on the monotonic
// clock (MonotonicDeadline), so that a wall clock that runs fast or is set
// back neither ends nor holds them.
//
// The library's conditions made for the monotonic clock wait through
// pthread_cond_timedwait, whose deadline carries no clock: tools that fake
// the time of day for tests (libfaketime) take it for a time of day and end
// such a wait at once.  This one waits through pthread_cond_clockwait, which
// names the clock with every wait.  It is used with the library's mutexes.
#ifndef TELVARO_MONOTONICCONDITION_H
#define TELVARO_MONOTONICCONDITION_H

#include <telvaro/MonotonicDeadline.h>

#include <ace/Recursive_Thread_Mutex.h>
#include <ace/Thread_Mutex.h>
#include <ace/Time_Value.h>

#include <pthread.h>

namespace Telvaro {

class MonotonicCondition {
public:
    MonotonicCondition();
    ~MonotonicCondition();
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    // With io_mutex held: waits until signalled (or woken spuriously) or
    // until the absolute monotonic in_pDeadline has passed (null: no limit).
    // 0 when woken; -1 with errno ETIME when the deadline passed (at once,
    // without letting go of io_mutex, when it had passed already), or with
    // the error otherwise, as the library's conditions answer.
    int wait(pthread_mutex_t& io_mutex, const ACE_Time_Value* in_pDeadline = nullptr);
    int wait(ACE_Thread_Mutex& io_mutex, const ACE_Time_Value* in_pDeadline = nullptr) {
        return wait(io_mutex.lock(), in_pDeadline);
    }
    // A recursive mutex is let go for the wait only as often as a condition
    // of the library lets it go: hold it once.
    int wait(ACE_Recursive_Thread_Mutex& io_mutex, const ACE_Time_Value* in_pDeadline = nullptr) {
        return wait(io_mutex.get_nesting_mutex(), in_pDeadline);
    }
    // 0, or -1 with errno set.
    int signal();
    int broadcast();

private:
    pthread_cond_t m_cond;
};

} // namespace Telvaro

#endif
