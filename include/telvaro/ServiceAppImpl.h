// The frame of long-running programs that run in the foreground ("console")
// or detached as a service or daemon.  On top of the application frame it
// adds the service options of the command line and the run mode they
// select, the dispatch of run() to the console run or to a service
// operation of the platform layer (UnixApplication), the configured time
// source of the log time stamps, the life-cycle report on the logger
// "admin" with the system out-of-service alarm, and, for its whole life,
// log file appenders that write through the asynchronous file writer.
//
// Options: "console", "service", "svc-name", "start-service",
// "stop-service", "install-service", "svc-depend", "svc-description",
// "remove-service", "svc-startup-type" ('automatic' or 'manual').
#ifndef TELVARO_SERVICEAPPIMPL_H
#define TELVARO_SERVICEAPPIMPL_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/ApplicationImpl.h>
#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/Task.h>
#include <telvaro/TimeSource.h>

#include <string>
#include <vector>

namespace Telvaro {

class ServiceAppImpl : public virtual Application, public virtual ApplicationImpl, public TaskObserver {
public:
    enum RunMode {
        CONSOLE_MODE = 0,
        SERVICE_MODE = 1,
        INSTALL_SERVICE_MODE = 2,
        REMOVE_SERVICE_MODE = 3,
        START_SERVICE_MODE = 4,
        STOP_SERVICE_MODE = 5
    };
    enum StartupType { STARTUP_AUTOMATIC = 0, STARTUP_MANUAL = 1 };

    static const char* const s_szDefaultServiceName;  // "???ServiceName???"
    static const Alarm::Severity s_oosAlarmSeverity = 30000;

    // A null name gives "???ServiceName???".
    explicit ServiceAppImpl(const char* in_szServiceName = nullptr);
    ~ServiceAppImpl() override;

    void setServiceDescription(const char* in_szText);

    // TaskObserver: the task's state becomes the application's state.
    void newTaskState(const char* in_szTaskName, Task::State in_state) override;
    bool run() override;
    virtual bool runService() = 0;
    virtual bool runConsoleMode(RunMode in_mode);
    virtual bool runConsole();
    virtual bool installService() = 0;
    virtual bool removeService() = 0;
    virtual bool startService() = 0;
    virtual bool stopService() = 0;
    // The program's work: started, and awaited until it is over.
    virtual bool startApplication() = 0;
    virtual void reservedApplicationHook() = 0;
    virtual bool waitForApplication() = 0;
    bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm) override;
    bool configure(const ROConfiguration& in_config) override;
    virtual bool configureApplication(const ROConfiguration& in_config) = 0;
    // The early scan of the arguments: "--svc-name" and "--service".
    bool configureLoggerDefault(int in_argc, char** in_argv) override;
    virtual bool configureLoggerDefault(RunMode in_mode) = 0;
    using ApplicationImpl::configureLoggerDefault;
    virtual bool setServiceState(Task::State in_state);
    virtual bool setAppState(Task::State in_state);
    void readyForWork(const char* in_szTaskName) override;
    void notReadyForWork(const char* in_szTaskName, const char* in_szReason) override;

    // --- Read access ---
    const Fallible<RunMode>& getRunMode() const { return m_runMode; }
    const Fallible<StartupType>& getStartupType() const { return m_startupType; }
    const std::string& getServiceName() const { return m_strServiceName; }
    const std::string& getServiceDescription() const { return m_strServiceDescription; }
    const std::vector<std::string>& getServiceDependencies() const { return m_vServiceDependencies; }
    const Fallible<Task::State>& getAppState() const { return m_appState; }
    const Fallible<Task::State>& getServiceState() const { return m_serviceState; }
    const AlarmRegistry::AlarmPtr& getSystemOOSAlarm() const { return m_pSystemOOSAlarm; }
    bool hasTimeSource() const { return !m_pTimeSource.isNull(); }

protected:
    Fallible<RunMode> m_runMode;
    Fallible<StartupType> m_startupType;
    std::string m_strServiceName;
    std::string m_strServiceDescription;
    std::vector<std::string> m_vServiceDependencies;
    std::string m_strStartupTypeText;
    CountedBuiltInPtr<TimeSource, ReferenceCount> m_pTimeSource;
    Fallible<Task::State> m_serviceState;
    Fallible<Task::State> m_appState;
    AlarmRegistry::AlarmPtr m_pSystemOOSAlarm;
};

} // namespace Telvaro

#endif
