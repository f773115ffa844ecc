// Mixed into a concrete manageable task, hands each user a Proxy of its own:
// a complete ManageableTask whose start and stop are counted against the
// shared task and whose state follows the shared task's.  The first started
// proxy starts the shared task; the last one to stop stops it.
//
//   class Writer : public StaticReactorTaskImpl, public SharedTaskProxyImpl {...};
//   SharedTaskProxyImpl::AutoStartProxyHelper running(writer);  // scope-long use
//
// Lock order: the shared task's state mutex, then a proxy's own state mutex.
// The started-proxy count is guarded by the shared task's state mutex.
// Handles from getManageableTask() may be shared across threads, those from
// getManageableTaskNoTS() may not.
#ifndef TELVARO_SHAREDTASKPROXYIMPL_H
#define TELVARO_SHAREDTASKPROXYIMPL_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/ManageableTaskManageableImpl.h>
#include <telvaro/ReferenceCount.h>

#include <atomic>

namespace Telvaro {

class SharedTaskProxyImpl : public virtual ManageableTaskManageableImpl {
public:
    class Proxy : public ManageableTaskManageableImpl, public TaskObserver {
    public:
        explicit Proxy(SharedTaskProxyImpl& in_sharedTask);
        // Leaves the shared task's observers; neither stops the shared task
        // nor changes the started count.
        ~Proxy() override;

        bool stop() override;
        // Waits for the shared task when this proxy made its last stop.
        bool waitUntilDone() override;
        bool start() override;
        // The same as stop().
        bool kill() override;
        bool waitForStart(ACE_Time_Value in_timeout) override;

        // The shared task's state reports.
        void newTaskState(const char* in_szTaskName, Task::State in_state) override;
        // The shared task's work reports are not passed on.
        void readyForWork(const char* in_szTaskName) override;
        void notReadyForWork(const char* in_szTaskName, const char* in_szReason) override;
        using ManageableTaskManageableImpl::readyForWork;
        using ManageableTaskManageableImpl::notReadyForWork;

    private:
        SharedTaskProxyImpl& m_sharedTask;
        // This proxy made the stop that ends the shared task: its
        // waitUntilDone waits for the shared task.
        std::atomic<bool> m_bAwaitSharedStop;
    };

    // Keeps a proxy started for the lifetime of a scope.
    class AutoStartProxyHelper {
    public:
        explicit AutoStartProxyHelper(SharedTaskProxyImpl& in_sharedTask);
        // Stops the proxy, waits until it is done, releases it.
        ~AutoStartProxyHelper();
        AutoStartProxyHelper(const AutoStartProxyHelper&) = delete;
        AutoStartProxyHelper& operator=(const AutoStartProxyHelper&) = delete;

    private:
        CountedObjPtr<ManageableWaitableStartTask, ReferenceCount> m_pProxy;
    };

    SharedTaskProxyImpl() : m_uiNumStartedProxy(0) {}
    ~SharedTaskProxyImpl() override {}

    // A new proxy on this shared task, owned by the caller.
    CountedObjPtr<ManageableWaitableStartTask, TSReferenceCount> getManageableTask();
    CountedObjPtr<ManageableWaitableStartTask, ReferenceCount> getManageableTaskNoTS();

    unsigned long getNumStartedProxy() const;

private:
    unsigned long m_uiNumStartedProxy;
};

} // namespace Telvaro

#endif
