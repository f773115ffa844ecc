// A service program on the frame, run as a real process by the service
// frame's tests.  Its work is one task (observed by the frame and by the
// Unix observer) that runs until SIGTERM or SIGINT.  With SERVICE_TEST_MARKS
// set it appends "<event> <pid>" lines to that file: "configured",
// "started", "running-oos-off" (the out-of-service alarm while running;
// "-on" if it were on), "stopping", "stopped-oos-on".
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/UnixApplication.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

void mark(const char* in_szEvent) {
    const char* const szPath = std::getenv("SERVICE_TEST_MARKS");
    if (!szPath) return;
    std::ofstream(szPath, std::ios::app) << in_szEvent << ' ' << ::getpid() << std::endl;
}

class MainTask : public Telvaro::StaticReactorTaskImpl {
public:
    MainTask() { setTaskName("ServiceTestMainTask"); }
    void onSvcEntry() override { setTaskState(RUNNING_STATE); }
};

class ServiceTestProgram : public Telvaro::UnixApplication {
public:
    bool configureApplication(const Telvaro::ROConfiguration&) override {
        mark("configured");
        return true;
    }
    bool startApplication() override {
        Telvaro::Task::State state;
        m_task.addTaskObserver(getTaskObserver(), state);
        m_task.addTaskObserver(Telvaro::LimitedObjPtr<Telvaro::TaskObserver>(this), state);
        setAppState(state);
        const bool bStarted = m_task.start();
        mark("started");
        return bStarted;
    }
    void reservedApplicationHook() override {}
    bool waitForApplication() override {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        int iSignal = 0;
        sigwait(&stopSignals, &iSignal);
        markAlarm("running");
        mark("stopping");
        m_task.stop();
        m_task.waitUntilDone();
        markAlarm("stopped");
        return true;
    }

private:
    // "<when>-oos-on" or "<when>-oos-off": the out-of-service alarm.
    void markAlarm(const std::string& in_strWhen) {
        const bool bOn = !getSystemOOSAlarm().isNull() && getSystemOOSAlarm()->getState() == Telvaro::Alarm::ALARM_ON;
        mark((in_strWhen + (bOn ? "-oos-on" : "-oos-off")).c_str());
    }

    MainTask m_task;
};

} // namespace

int main(int argc, char** argv) {
    // Every thread inherits the mask: only waitForApplication takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int iStatus = 0;
    {
        ServiceTestProgram app;
        if (!app.initialize(argc, argv)) {
            std::cout << "initialize failed" << std::endl;
            iStatus = 1;
        } else {
            iStatus = app.run() ? 0 : 2;
        }
    }
    return iStatus;
}
