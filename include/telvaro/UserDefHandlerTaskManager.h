// The concrete task managers.
//
// UserDefHandlerTaskManager is a thread task of its own (one worker on the
// shared reactor) holding a task table: it follows the states its tasks
// report, starts all tasks when its thread starts, stops or kills them last
// to first, escalates a stop that takes too long (stopKillExit), and can
// call a user handler when a signal of a set arrives or when a stop
// character is read from standard input.  UserDefHandlerOrderTaskManager
// (UserDefHandlerOrderTaskManager.h) starts its tasks one at a time.
//
// Use:
//     manager.setTaskName("stack");
//     manager.addTask(hIo);               // while the manager is STOPPED
//     manager.addTask(hTick);
//     manager.start();                    // returns at once
//     manager.waitForStart(timeout);      // RUNNING once every task runs
//     ...
//     manager.stop();                     // or stopKillExit(stop, kill)
//     manager.waitUntilDone();            // joins the manager, then the tasks
//
// A start that cannot complete (a task fails to start, fails while the
// manager starts, or refused the manager as observer when it was added)
// stops the manager: waitForStart then answers false and the manager ends
// STOPPED, having stopped the tasks it had started.
//
// Threads: the caller's thread adds and clears tasks, starts, stops, waits
// and registers handlers; everything else (reports, starting and stopping
// the tasks, the escalation timers) runs on the manager's own thread, so the
// table needs no lock.  Tasks report from their own threads; the report is
// only queued to the manager.
//
// Signals: in signal context the manager only notes the signal and writes
// one byte to a pipe; a reactor thread reads it and queues the call of the
// user handler to the manager's thread (the handler then runs in normal
// context).  Each signal of a registered set calls the handler at most once
// and then gets its default action back.
#ifndef TELVARO_USERDEFHANDLERTASKMANAGER_H
#define TELVARO_USERDEFHANDLERTASKMANAGER_H

#include <telvaro/MemAllocator.h>
#include <telvaro/MethodObject.h>
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/TaskManagerImpl.h>

#include <ace/Event_Handler.h>
#include <ace/Signal.h>

#include <atomic>
#include <csignal>
#include <string>
#include <vector>

namespace Telvaro {

class UserDefHandlerTaskManager : public virtual StopKillExitTaskManager,
                                  public virtual ManageableTask,
                                  public StaticReactorTaskImpl,
                                  public TaskManagerImpl {
public:
    // A user callback, run on the manager's thread for a signal and on a
    // reactor thread for the stop character.
    class Handler {
    public:
        virtual ~Handler() {}
        virtual void handle() = 0;
    };

    // The signal side of one registered set: owns the user handler.  Its
    // handle_signal runs in signal context and only marks the signal and
    // wakes the manager through its pipe.
    class StopOnSignalEventHandler : public ACE_Event_Handler {
    public:
        StopOnSignalEventHandler(Handler* in_pHandler, int in_iWakeFd);
        ~StopOnSignalEventHandler() override;
        int handle_signal(int in_iSignal, siginfo_t* in_pInfo, ucontext_t* in_pContext) override;
        int handle_close(ACE_HANDLE in_handle, ACE_Reactor_Mask in_mask) override;

        // Signals noted since the last call (each at most once per
        // registration); normal context.
        std::vector<int> takePendingSignals();
        Handler* getHandler() const { return m_pHandler; }

    private:
        static const int s_iMaxSignal = 65;
        Handler* m_pHandler;
        int m_iWakeFd;
        // 0 nothing, 1 noted (not yet taken), 2 taken.
        std::atomic<int> m_aiSignalState[s_iMaxSignal];
    };

    // Reads standard input one byte at a time on a reactor thread and calls
    // its handler at the stop character.  At end of input (or a read error)
    // it stops watching standard input.
    class StdinStopCharHandler : public ACE_Event_Handler {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("StdinStopCharHandler")

        StdinStopCharHandler(char in_cStopChar, Handler* in_pHandler);
        ~StdinStopCharHandler() override;
        ACE_HANDLE get_handle() const override { return ACE_HANDLE(0); }
        int handle_input(ACE_HANDLE in_handle) override;
        int handle_close(ACE_HANDLE in_handle, ACE_Reactor_Mask in_mask) override;
        bool isWatching() const { return m_bWatching.load(std::memory_order_acquire); }

    private:
        char m_cStopChar;
        Handler* m_pHandler;
        std::atomic<bool> m_bWatching;
    };

    class NewTaskState_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("UserDefHandlerTaskManager::NewTaskState_MO")
        NewTaskState_MO(UserDefHandlerTaskManager& in_manager, const char* in_szTaskName, Task::State in_state)
            : MethodObject(0), m_manager(in_manager), m_strTaskName(in_szTaskName ? in_szTaskName : ""),
              m_state(in_state) {}
        int call() override { return m_manager.newTaskState_i(m_strTaskName.c_str(), m_state); }

    private:
        UserDefHandlerTaskManager& m_manager;
        std::string m_strTaskName;
        Task::State m_state;
    };

    class Kill_MO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("UserDefHandlerTaskManager::Kill_MO")
        explicit Kill_MO(UserDefHandlerTaskManager& in_manager) : MethodObject(0), m_manager(in_manager) {}
        int call() override;

    private:
        UserDefHandlerTaskManager& m_manager;
    };

    UserDefHandlerTaskManager();
    ~UserDefHandlerTaskManager() override;

    // --- Task ---
    int close(u_long in_flags = 0) override;
    // Joins the manager's thread, then every task's threads, last to first;
    // the manager is then STOPPED.
    bool waitUntilDone() override;
    // Queues the manager's kill: its thread goes on serving reports until
    // the tasks have stopped.
    bool kill() override;
    void handleMOCallStop() override;
    void handleMOCallKill() override;
    void onSvcEntry() override;
    void onStopCompleted() override;
    Task::State getTaskState() const override { return TaskWithStateImpl::getTaskState(); }
    const char* getTaskName() const override { return ManageableTaskManageableImpl::getTaskName(); }
    bool addTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver, Task::State& out_currentState) override {
        return ManageableTaskManageableImpl::addTaskObserver(in_pObserver, out_currentState);
    }
    bool removeTaskObserver(LimitedObjPtr<TaskObserver> in_pObserver) override {
        return ManageableTaskManageableImpl::removeTaskObserver(in_pObserver);
    }

    // --- Task manager ---
    bool stopKillExit(const ACE_Time_Value& in_stopTimeout, const ACE_Time_Value& in_killTimeout) override;
    void readyForWork(const char* in_szTaskName) override;
    void notReadyForWork(const char* in_szTaskName, const char* in_szReason) override;
    using ManageableTaskImplBase::notReadyForWork;
    using ManageableTaskImplBase::readyForWork;
    // Only while STOPPED (assertion and false otherwise).
    bool addTask(TaskPtr in_hTask) override;
    bool addTask(TaskPtr in_hTask, const char* in_szName) override;
    // Only while STOPPED (assertion and nothing done otherwise).
    void clearTasks() override;
    // A task's report, from the task's thread: queued to the manager.
    void newTaskState(const char* in_szTaskName, Task::State in_state) override;
    // The report, on the manager's thread.
    virtual MOCallStatus newTaskState_i(const char* in_szTaskName, Task::State in_state);

    // --- Handlers ---
    // Calls in_pHandler (owned from now on) at most once per signal of the
    // set, replacing a set registered before.  False for a null handler or
    // when the wake-up pipe cannot be made.
    bool registerSignalHandler(const ACE_Sig_Set& in_signals, Handler* in_pHandler);
    // Calls in_pHandler (owned from now on) when the stop character (the
    // low byte of in_iStopChar) is read from standard input.  False for a
    // null handler or when the reactor refuses standard input.
    bool registerStdinHandler(int in_iStopChar, Handler* in_pHandler);
    // With "voxmantle.traceShutdown" true, raises the shutdown loggers to
    // TRACE ("telvaro.ace" to WARN).
    void configureTraceShutdown();

protected:
    // Checks a report against the table; out_position is the entry (end
    // when absent).
    bool validateNewTaskState_i(const char* in_szTaskName, Task::State in_newState, TaskIterator& out_position);
    // A start that cannot complete: logs why and stops the manager.
    void abandonStart(const std::string& in_strReason);
    // Refuses the start when a task refused the manager as observer.
    bool checkRefusedTasks();
    // Completes the stop when every task is STOPPED.
    void completeStopIfAllStopped();

private:
    class SignalWakeHandler;
    class RunSignalHandler_MO;
    friend class SignalWakeHandler;
    friend class RunSignalHandler_MO;

    // Runs the user handlers of the signals noted since the last call.
    void runPendingSignalHandlers();
    void unregisterSignals();
    void unregisterStdin();

    StdinStopCharHandler* m_pStdinHandler;
    ACE_Sig_Set m_sigSet;
    bool m_bSigSetRegistered;
    // The current signal wrapper, and those replaced (kept until the
    // manager goes: a signal may still be on its way to them).
    StopOnSignalEventHandler* m_pSignalHandler;
    std::vector<StopOnSignalEventHandler*> m_vOldSignalHandlers;
    int m_aiWakePipe[2];
    SignalWakeHandler* m_pWakeHandler;
};

} // namespace Telvaro

#endif
