// Method objects: the unit of work queued on a task's activation queue.
//
// A method object is an ACE_Method_Request; its call() returns one of the
// MOCallStatus values below, which tells the task's service loop what to do
// next.  Whoever creates one hands it to Task::enqueue and never touches it
// again: the task (or Task::enqueue on failure) deletes it.
#ifndef TELVARO_METHODOBJECT_H
#define TELVARO_METHODOBJECT_H

#include <ace/Method_Request.h>

namespace Telvaro {

enum MOCallStatus {
    MOCALL_SUCCESS = 0,
    MOCALL_FAILURE = 1,
    MOCALL_STOP = 2,
    MOCALL_STOP_COMPLETED = 3,
    MOCALL_KILL = 4,
    MOCALL_ALL_TIMERS_CANCEL_CONFIRMED = 5,
    MOCALL_SVC_EXIT = 6
};

// Base of the framework's method objects: carries the priority given at
// construction (0 unless set) and leaves call() to the derived class.
class MethodObject : public ACE_Method_Request {
public:
    explicit MethodObject(unsigned long in_uiPriority = 0) : ACE_Method_Request(in_uiPriority) {}
    ~MethodObject() override {}
};

} // namespace Telvaro

#endif
