// A service program on the frame, run as a real process by the service
// frame's tests.  Its work is one task (observed by the frame and by the
// Unix observer) that runs until SIGTERM or SIGINT.  With SERVICE_TEST_MARKS
// set it appends "<event> <pid>" lines to that file: "configured",
// "started", "stopping".
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/UnixApplication.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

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
        mark("stopping");
        m_task.stop();
        m_task.waitUntilDone();
        return true;
    }

private:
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
