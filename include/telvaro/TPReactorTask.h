// A reactor task whose event loop is run by a pool of threads at once; the
// reactor hands each event (a method-object notification, a timer expiry, a
// cancellation close, an input event) to one of them.  The pool size is
// "voxmantle.thread.TPReactorTask.numThread" (1 when absent).
//
// Code running in such a task must not assume a single thread: method
// objects, expiries and confirmations may run on different pool threads at
// the same time.  getThreadT() answers invalid for every index.
#ifndef TELVARO_TPREACTORTASK_H
#define TELVARO_TPREACTORTASK_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/ReactorTaskImplBase.h>

#include <atomic>

class ACE_Thread_Manager;

namespace Telvaro {

class TPReactorTask : public ReactorTaskImplBase {
public:
    // A null thread manager keeps the process-wide one.  The configuration
    // is applied with configure(), whose answer is not used.
    TPReactorTask(ACE_Thread_Manager* in_pThreadManager, const TSHandle<ROConfiguration>& in_hConfig);
    ~TPReactorTask() override;

    // Takes in_hConfig as the task's configuration and reads the pool size
    // from it.  A null handle or a size not above 0 is refused (false; the
    // size stays as it was).
    bool configure(const TSHandle<ROConfiguration>& in_hConfig);

    // Spawns the pool at the default thread priority.
    int open(void* in_pArgs = 0) override;
    // Run by each leaving pool thread; the last one makes the task STOPPED.
    int close(u_long in_flags = 0) override;
    int svc() override;
    unsigned long getNumThread() const override;

private:
    std::atomic<int> m_iNumThread;
    // Pool threads between the start of svc() and their close().
    std::atomic<int> m_iNumActiveThread;
};

} // namespace Telvaro

#endif
