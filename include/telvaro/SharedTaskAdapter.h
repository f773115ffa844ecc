// A shared task (SharedTaskImpl) over one adapted task: the sharing's first
// start starts the adapted task, its last stop stops it.  The adapted task is
// not owned.  SharedTaskAdapter<T> adapts the process-wide ACE singleton of
// task type T.
#ifndef TELVARO_SHAREDTASKADAPTER_H
#define TELVARO_SHAREDTASKADAPTER_H

#include <telvaro/SharedTaskImpl.h>
#include <telvaro/Task.h>

#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

namespace Telvaro {

class SharedTaskAdapterNoT : public virtual ManageableTask, public SharedTaskImpl {
public:
    SharedTaskAdapterNoT(ManageableTask* in_pTask, bool in_bWaitOnStop)
        : SharedTaskImpl(in_bWaitOnStop), m_pTask(in_pTask) {}
    ~SharedTaskAdapterNoT() override {}

    // The adapted task's state and name.
    Task::State getTaskState() const override { return m_pTask->getTaskState(); }
    const char* getTaskName() const override { return m_pTask->getTaskName(); }

protected:
    bool start_i() override { return m_pTask->start(); }
    bool stop_i() override { return m_pTask->stop(); }
    bool kill_i() override { return m_pTask->kill(); }
    bool waitUntilDone_i() override { return m_pTask->waitUntilDone(); }
    bool addTaskObserver_i(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) override {
        return m_pTask->addTaskObserver(in_pObserver, out_currentState);
    }
    bool removeTaskObserver_i(LimitedObjPtr<TaskObserver> in_pObserver) override {
        return m_pTask->removeTaskObserver(in_pObserver);
    }

private:
    ManageableTask* m_pTask;
};

template <class T>
class SharedTaskAdapter : public SharedTaskAdapterNoT {
public:
    explicit SharedTaskAdapter(bool in_bWaitOnStop)
        : SharedTaskAdapterNoT(ACE_Singleton<T, ACE_Thread_Mutex>::instance(), in_bWaitOnStop),
          m_pInstance(ACE_Singleton<T, ACE_Thread_Mutex>::instance()) {}
    ~SharedTaskAdapter() override {}

    // The adapted singleton itself, bypassing the sharing.
    T* getAdaptedInstance() const { return m_pInstance; }

private:
    T* m_pInstance;
};

} // namespace Telvaro

#endif
