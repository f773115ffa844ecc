// The daemon's frame and daemon object: command line, pid file, signals and
// the one-second main loop (VgwPridApp, main_main), and KPriD, which creates
// and wires the handlers, starts them in order and shuts them down.
#ifndef PRID_KPRID_H
#define PRID_KPRID_H

#include "App.h"
#include "KPriDThread.h"

#include <telvaro/ApplicationImpl.h>

#include <atomic>
#include <csignal>
#include <ostream>

class ConfHandler;
class KPriDCC;
class TSoftHandler;
class LogHandler;
class TandrelHandler;
class VgwHandler;

class KPriD : public TandrelListener {
public:
    KPriD();
    ~KPriD() override;
    KPriD(const KPriD&) = delete;
    KPriD& operator=(const KPriD&) = delete;

    bool init();
    void shutDown();
    void printTitle();
    void printStatus();
    void increaseVerbose();
    void decreaseVerbose();
    void toggleCapture();
    void showSpans();
    void showCalls();
    App* getApp() const { return m_pApp; }
    KPriDCC* getCC() const { return m_pCC; }
    TSoftHandler* getTSoft() const { return m_pTSoft; }
    ConfHandler* getConf() const { return m_pConf; }
    TandrelHandler* getTandrel() const { return m_pTandrel; }
    VgwHandler* getVgw() const { return m_pVgw; }
    void sendVgwEvent(int in_iEventId);

    void OnTandrelError(int in_iCode) override;
    void OnTandrelMessage(t_tandrel_callstart* in_pRecord) override;
    // The record handling by event id (80, 128..136 and the others).
    void onTandrelEvent(unsigned int in_uiEventId, t_tandrel_callstart* in_pRecord);

private:
    bool initLog();
    bool initConf();
    bool initCC();
    bool initTSoft();
    bool initVgw();
    bool initTandrel();

    TandrelHandler* m_pTandrel;
    ConfHandler* m_pConf;
    KPriDCC* m_pCC;
    App* m_pApp;
    TSoftHandler* m_pTSoft;
    VgwHandler* m_pVgw;
    bool m_bCapture;
};

extern KPriD* kPriD;

// Flags set by the signal handlers and served by the main loop.
extern std::atomic<int> run;
extern std::atomic<int> printStatusPending;
extern std::atomic<int> increaseVerbosePending;
extern std::atomic<int> decreaseVerbosePending;
extern std::atomic<int> capturePending;
extern std::atomic<int> showCallsPending;
extern std::atomic<int> showSpansPending;

void sigHandlerStop(int);
void sigHandlerIncreaseVerbose(int);
void sigHandlerDecreaseVerbose(int);
void sigHandlerToggleProtLog(int);
void sigHandlerShowCallsPending(int);
void sigHandlerShowSpansPending(int);
void sigHandlerShowStatusPending(int);

// 0 after a run, 1 when KPriD::init failed.
int main_main();

class VgwPridApp : public virtual Telvaro::Application, public Telvaro::ApplicationImpl {
public:
    VgwPridApp();
    bool run() override;
    // The usage: the daemon's own switches, the configuration file, then
    // the frame's options.  in_szArgv0 names the program (callable before
    // initialize).
    void writeDaemonUsage(std::ostream& out, const char* in_szArgv0) const;

    // What the frame's parser makes of the command line's words (the
    // daemon's own switches left out) before anything acts: the usage, the
    // parameter information, or neither.  An option may be abbreviated as
    // the frame allows ("--hel" is "--help"); words the parser refuses ask
    // for nothing here (initialize reports them).
    enum Query { QUERY_NONE, QUERY_HELP, QUERY_PARAM_INFO };
    Query queryRequested(int in_argc, char** in_argv) const;
};

// The daemon's own command-line words.
enum ProcessArgResult { ARG_NOT_CONSUMED, ARG_CONSUMED, ARG_EXIT_0, ARG_EXIT_1 };
ProcessArgResult processArg(const char* in_szWord);
// Whether in_szWord is one of the daemon's own switches (-bg, -wipe,
// -version, -term, in any case); nothing acts.
bool isDaemonSwitch(const char* in_szWord);
// Takes the pid file; false (after its message) when the daemon must not
// start.
bool handlePidFiles();
// The pid in the pid file, 0 when none (missing, not a number, or a link).
int readPidFile();
bool removePidFile();
// Removes the pid file only while it names in_iPid (a daemon started since
// may hold it by now); true when removed.
bool removePidFileOf(int in_iPid);
extern bool bg;
// A daemon started with -bg tells the waiting parent how its start-up
// ended, once (no-op without -bg).
void reportStartup(bool in_bStarted);

// The program: main() calls it.
int vgwpridMain(int argc, char** argv);

#endif
