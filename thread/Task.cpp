/*
 * Puts method objects on activation queues with a bounded wait, and names and validates task
 * states. Both enqueue overloads reject a null method object; when queuing fails, they delete the
 * object and log according to errno and the queue's state, so the caller never keeps ownership
 * after a call. The generic overload forwards to the ActivationQueue overload when the queue is of
 * that type, and otherwise builds an absolute deadline. validateTaskStateChange sets which
 * transitions among the four states are allowed.
 */
#include <telvaro/Task.h>

#include <telvaro/ActivationQueue.h>
#include <telvaro/Assertion.h>

#include <ace/Activation_Queue.h>
#include <ace/Method_Request.h>
#include <ace/OS_NS_string.h>
#include <ace/OS_NS_sys_time.h>

#include <cerrno>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.Task")

namespace Telvaro {

namespace {

// Deletes the method object that could not be queued and logs why.
bool enqueueFailed(ACE_Activation_Queue& in_queue, ACE_Method_Request* in_pMO, const char* in_szName) {
    const char* szName = in_szName ? in_szName : "";
    // errno is saved before the delete and the logging, either of which could change it.
    const int iErrno = errno;
    delete in_pMO;
    // The deadline passed with the queue still full.
    if (iErrno == EWOULDBLOCK) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "Internal error: failed to enqueue method object : blocked waiting on activation queue "
                          "for 5mins, probable deadlock : "
                              << szName);
    } else if (in_queue.queue() && in_queue.queue()->state() == ACE_Message_Queue_Base::ACTIVATED) {
        // The queue is still active, so the failure is unexpected; its state is dumped for
        // diagnosis.
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Internal error: Failed to enqueue method object : "
                                                  << ACE_OS::strerror(iErrno) << " : " << szName);
        in_queue.dump();
    } else {
        // A deactivated queue is expected while a task stops, so this is logged only at debug
        // level.
        TELVARO_LOG_DEBUG(*fileScopeLogger(),
                          "Failed to enqueue method object : queue is NOT in the activated state. Task is probably "
                          "stopped");
    }
    return false;
}

bool nullMO(const char* in_szName) {
    TELVARO_LOG_ERROR(*fileScopeLogger(), "Internal error: null method object : " << (in_szName ? in_szName : ""));
    return false;
}

} // namespace

bool Task::enqueue(ACE_Activation_Queue& in_queue, ACE_Method_Request* in_pMO, const char* in_szName) {
    // The library's enqueue is not virtual: reach ours through the type.
    if (ActivationQueue* pOwnQueue = dynamic_cast<ActivationQueue*>(&in_queue))
        return enqueue(*pOwnQueue, in_pMO, in_szName);
    if (!in_pMO) return nullMO(in_szName);
    // The library's activation queue takes a time of day as its deadline
    // (a MessageQueue under it still waits on the monotonic clock).
    ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(s_lEnqueueTimeoutSec);
    // A result of 0 or more means the queue took the object.
    if (in_queue.enqueue(in_pMO, &deadline) >= 0) return true;
    return enqueueFailed(in_queue, in_pMO, in_szName);
}

bool Task::enqueue(ActivationQueue& in_queue, ACE_Method_Request* in_pMO, const char* in_szName) {
    if (!in_pMO) return nullMO(in_szName);
    // The 300 s count from the moment the caller would first have to wait:
    // a queue with room costs no clock reading.
    static const ACE_Time_Value s_timeout(s_lEnqueueTimeoutSec);
    if (in_queue.enqueueWithin(in_pMO, s_timeout) >= 0) return true;
    return enqueueFailed(in_queue, in_pMO, in_szName);
}

const char* Task::getStateString(State in_state) {
    switch (in_state) {
    case STOPPED_STATE: return "STOPPED";
    case STARTING_STATE: return "STARTING";
    case RUNNING_STATE: return "RUNNING";
    case STOPPING_STATE: return "STOPPING";
    }
    const Logger& logger = *fileScopeLogger();
    if (logger.isEnabledFor(ERROR_LOG_LEVEL) && logger.getChainedNumAppender() > 0) {
        std::ostringstream os;
        os << "Invalid task state " << static_cast<int>(in_state);
        logger.forcedLog(ERROR_LOG_LEVEL, os.str(), __FILE__, __LINE__);
    }
    return "???";
}

bool TaskWithStateImpl::validateTaskStateChange(Task::State in_from, Task::State in_to) {
    // Same state is always allowed. From STOPPED, anything but STOPPING is allowed; STARTING may
    // go anywhere; RUNNING may go anywhere but back to STARTING; STOPPING only to STOPPED. For
    // example, RUNNING to STARTING is refused and STOPPED to RUNNING is accepted. An unknown
    // target passes from every known state except STOPPING.
    const bool bKnownTo = in_to >= STOPPED_STATE && in_to <= STOPPING_STATE;
    if (in_from == in_to) return true;
    switch (in_from) {
    case STOPPED_STATE: return !bKnownTo || in_to != STOPPING_STATE;
    case STARTING_STATE: return true;
    case RUNNING_STATE: return !bKnownTo || in_to != STARTING_STATE;
    case STOPPING_STATE: return in_to == STOPPED_STATE;
    }
    // An unknown source state is asserted and refused.
    Assertion(false, "0", *fileScopeLogger(), __FILE__, __LINE__);
    return false;
}

void TaskWithStateImpl::logInvalidTaskChange(Task::State in_from, Task::State in_to, const char* in_szTaskName,
                                             LogLevel in_level, const Logger& in_logger) {
    // Returns before building the message when nothing would be written.
    if (!in_logger.isEnabledFor(in_level) || in_logger.getChainedNumAppender() == 0) return;
    std::ostringstream os;
    if (in_szTaskName)
        os << in_szTaskName << " : invalid task state change : ";
    else
        os << "Invalid task state change : ";
    os << Task::getStateString(in_from) << " --> " << Task::getStateString(in_to);
    in_logger.forcedLog(in_level, os.str(), __FILE__, __LINE__);
}

} // namespace Telvaro
