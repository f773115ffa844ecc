// The ordered task manager: starts its tasks one at a time in insertion
// order, each only when the one before reports RUNNING, and stops them one
// at a time in reverse order, each only when the one after it has
// acknowledged its stop.  It becomes RUNNING when its last task runs.
//
// A task that fails to start, or fails while the manager starts, stops the
// manager (the tasks already started are stopped in reverse order), so a
// caller waiting in waitForStart gets false instead of waiting for ever.
// An empty manager stops itself as soon as its thread starts.
#ifndef TELVARO_USERDEFHANDLERORDERTASKMANAGER_H
#define TELVARO_USERDEFHANDLERORDERTASKMANAGER_H

#include <telvaro/UserDefHandlerTaskManager.h>

#include <cstddef>
#include <string>

namespace Telvaro {

class UserDefHandlerOrderTaskManager : public UserDefHandlerTaskManager {
public:
    UserDefHandlerOrderTaskManager();
    ~UserDefHandlerOrderTaskManager() override;

    void handleMOCallStop() override;
    void handleMOCallKill() override;
    void onSvcEntry() override;
    MOCallStatus newTaskState_i(const char* in_szTaskName, Task::State in_state) override;

    // Starts the tasks from io_uiIndex on until one has to report first;
    // false when nothing was started or a start failed (io_uiIndex is then
    // the table size and isStartFailed() tells which).
    bool startNextTask(size_t& io_uiIndex);
    // Asks the tasks from io_uiIndex down to stop until one has to
    // acknowledge first; false when no stop was issued.  A stop request the
    // task refuses is logged and the sequence goes on with the task before.
    bool stopNextTask(size_t& io_uiIndex);
    bool isStartFailed() const { return m_bStartFailed; }

private:
    // The task being started or, while stopping, being stopped.
    size_t m_uiIndex;
    bool m_bStartFailed;
    std::string m_strFailedTask;
};

} // namespace Telvaro

#endif
