// The Unix layer of the service frame.  "--start-service" turns the process
// into a daemon (two forks, a new session, standard streams on /dev/null)
// that configures and runs the program and keeps a pid file while it runs;
// "--stop-service" asks the service tool to stop the service and waits for
// its pid file to go (WinServiceControl).  Every configuration also applies
// the process priority ("voxmantle.linuxProcessPriority", -20..19), the
// open-file limit ("voxmantle.linuxProcessMaxFd", 1024 or more) and the
// core-dump directory ($TELVARO_INSTALLDIR/logs).
//
// The pid file is <root>/var/run/<program>.pid, <root> being TELVARO_ROOT
// (empty when unset).  It is created with O_CREAT|O_EXCL|O_NOFOLLOW: a pid
// file of a daemon that still runs, or a link put in its place, is never
// written through; a stale one (its process gone) is replaced.  It is
// removed once, by whichever comes first: the observer seeing the program's
// task stop, or the end of the run.
//
// Only the invoking process returns from the daemon start (true once the
// first fork succeeded).  The processes forked from it lack the logging
// library's worker threads, and its clean-up at exit would wait for them for
// ever: the two intermediate processes end at once with status 0, and the
// daemon ends the process itself once the program's work is over (its log
// files closed), with status 0 when both application hooks succeeded and 1
// otherwise (also when its configuration fails).
//
// One UnixApplication per process; the concrete program derives from it,
// implements the application hooks and attaches getTaskObserver() (and, for
// the frame's own report and alarm, the frame itself) to its main task.
#ifndef TELVARO_UNIXAPPLICATION_H
#define TELVARO_UNIXAPPLICATION_H

#include <telvaro/LimitedObjPtr.h>
#include <telvaro/ServiceAppImpl.h>

#include <atomic>
#include <ostream>
#include <string>

namespace Telvaro {

class UnixApplication : public virtual ServiceAppImpl {
public:
    static const char* const s_szLINUXPROCESSPRIORITY_PARAM;  // "voxmantle.linuxProcessPriority"
    static const char* const s_szLINUXPROCESSMAXFD_PARAM;     // "voxmantle.linuxProcessMaxFd"

    class Observer : public TaskObserver {
    public:
        explicit Observer(UnixApplication& in_app) : m_app(in_app) {}
        void newTaskState(const char* in_szTaskName, Task::State in_state) override;
        void readyForWork(const char*) override {}
        void notReadyForWork(const char*, const char*) override {}

    private:
        UnixApplication& m_app;
    };

    UnixApplication();
    ~UnixApplication() override;

    bool runService() override;
    bool installService() override;
    bool removeService() override;
    // The daemon start.
    bool startService() override;
    bool stopService() override;
    bool configure(const ROConfiguration& in_config) override;
    void writeUsage(std::ostream& out) const override;
    bool configureLoggerDefault() override;
    bool configureLoggerDefault(RunMode in_mode) override;
    using ServiceAppImpl::configureLoggerDefault;

    virtual std::ostream& writeOwnOptions(std::ostream& out) const;
    virtual LimitedObjPtr<TaskObserver> getTaskObserver();

    const std::string& getPidFilePath() const { return m_strPidFilePath; }
    // <root>/var/run/<program>.pid.
    std::string makePidFilePath() const;
    // Creates the pid file (see above) with the process id; false, with an
    // ERROR line, when it cannot.
    bool writePidFile();
    // Removes the pid file if this process wrote it and it is still there.
    void removePidFile();

private:
    [[noreturn]] void endDaemon(bool in_bSuccess);

    std::string m_strPidFilePath;
    Observer m_observer;
    std::atomic<bool> m_bPidFileOwned;

    static UnixApplication* s_pSingleton;
};

} // namespace Telvaro

#endif
