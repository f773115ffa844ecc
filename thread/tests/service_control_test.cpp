// Service control: the tools run without a shell, their verdicts, the waits
// for the pid file, and names refused before anything runs.  The tools are
// small scripts of the test under TELVARO_ROOT.
#include <telvaro/WinServiceControl.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace Telvaro;

namespace {

// The logger that the service control code writes to; every check below filters on it.
const char* const kLogger = "voxmantle.thread.WinServiceControl";

// The fake /sbin/service: records its arguments one per line, then acts:
// "start" writes the pid file (unless the service is called "lazy"),
// "stop" removes it, "status" answers whether it is there; a service named
// "broken" fails every command.
const char* const kServiceScript = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a" >> "$TELVARO_ROOT/args"; done
echo --- >> "$TELVARO_ROOT/args"
[ "$1" = broken ] && exit 3
case "$2" in
  start) [ "$1" = lazy ] || echo 1 > "$TELVARO_ROOT/var/run/$1.pid" ;;
  stop) rm -f "$TELVARO_ROOT/var/run/$1.pid" ;;
  status) [ -f "$TELVARO_ROOT/var/run/$1.pid" ] || exit 3 ;;
esac
exit 0
)";

// Pointing TELVARO_ROOT at the temp folder makes the control code find its tools and pid files
// there. The first wait value is 5, the number of pid-file checks counted in FailuresAndTimeouts,
// and the destructor puts back 180 and 1000.
class ServiceControlTest : public ::testing::Test {
protected:
    ServiceControlTest() {
        std::filesystem::create_directories(m_root.path() / "sbin");
        std::filesystem::create_directories(m_root.path() / "var/run");
        writeTool("sbin/service", kServiceScript);
        ::setenv("TELVARO_ROOT", m_root.str().c_str(), 1);
        WinServiceControl::setWaitPolicy(5, 20);
    }
    ~ServiceControlTest() override {
        ::unsetenv("TELVARO_ROOT");
        WinServiceControl::setWaitPolicy(180, 1000);
    }
    // Overwrites any earlier tool and marks it executable.
    void writeTool(const std::string& in_strRelative, const std::string& in_strText) {
        const std::string strPath = m_root.str() + "/" + in_strRelative;
        std::ofstream(strPath) << in_strText;
        ::chmod(strPath.c_str(), 0755);
    }
    // What the fake tool recorded: each argument on its own line, then "---" after each run; empty
    // if it never ran.
    std::string args() const {
        std::ifstream in(m_root.str() + "/args");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool pidFile(const char* in_szName) const {
        return std::filesystem::exists(m_root.path() / "var/run" / (std::string(in_szName) + ".pid"));
    }

    Telvaro::Test::TempDir m_root;
    Telvaro::Test::LogCapture m_capture;
};

} // namespace

TEST_F(ServiceControlTest, StartStatusStop) {
    EXPECT_FALSE(WinServiceControl::isServiceStarted("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw seems to be stopped", DEBUG_LOG_LEVEL));
    ASSERT_TRUE(WinServiceControl::startService("gw"));
    EXPECT_TRUE(pidFile("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw was started", INFO_LOG_LEVEL));
    EXPECT_TRUE(
        m_capture.hasExact(kLogger, "Starting service with command: " + m_root.str() + "/sbin/service gw start", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(WinServiceControl::isServiceStarted("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw seems to be started", DEBUG_LOG_LEVEL));
    ASSERT_TRUE(WinServiceControl::stopService("gw"));
    EXPECT_FALSE(pidFile("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw was stopped", INFO_LOG_LEVEL));
    // The four calls each ran the tool once, with the service name and the command as two separate
    // words, in the order status, start, status, stop.
    EXPECT_EQ(args(), "gw\nstatus\n---\ngw\nstart\n---\ngw\nstatus\n---\ngw\nstop\n---\n");
}

TEST_F(ServiceControlTest, FailuresAndTimeouts) {
    // A failing command: no wait at all.
    EXPECT_FALSE(WinServiceControl::stopService("broken"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Failed to stop service broken", ERROR_LOG_LEVEL));
    EXPECT_FALSE(WinServiceControl::startService("broken"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Failed to start service broken", ERROR_LOG_LEVEL));
    EXPECT_EQ(m_capture.count(kLogger, "not found yet"), 0u);

    // The start command succeeds but no pid file comes.
    m_capture.clear();
    // The start command succeeds but writes no file, so the pid file is checked five times before
    // the start is reported as failed.
    EXPECT_FALSE(WinServiceControl::startService("lazy"));
    EXPECT_EQ(m_capture.count(kLogger, "PID file " + m_root.str() + "/var/run/lazy.pid not found yet, checking again: ",
                              DEBUG_LOG_LEVEL),
              5u);
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Failed to start service lazy", ERROR_LOG_LEVEL));

    // The pid file stays: the stop times out.
    std::ofstream(m_root.str() + "/var/run/stuck.pid") << "1\n";
    writeTool("sbin/service", "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(WinServiceControl::stopService("stuck"));
    EXPECT_TRUE(m_capture.contains(kLogger, "Service stuck was not stopped (timed out and PID file ", DEBUG_LOG_LEVEL));

    // No service tool at all.
    std::filesystem::remove(m_root.path() / "sbin/service");
    EXPECT_FALSE(WinServiceControl::stopService("gw"));
    // A program that cannot be run gives 127.
    EXPECT_EQ(WinServiceControl::runProgram({m_root.str() + "/sbin/service"}), 127);
}

TEST_F(ServiceControlTest, StartAtBootNeedsChkconfig) {
    // Not on this system: every such request fails.
    EXPECT_FALSE(WinServiceControl::isServiceStartTypeAutomatic("gw"));
    EXPECT_FALSE(WinServiceControl::setServiceAutomaticStartup("gw"));
    EXPECT_FALSE(WinServiceControl::setServiceManualStartup("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw could not be added to the startup", DEBUG_LOG_LEVEL));
    // With a chkconfig that agrees.
    writeTool("sbin/chkconfig", "#!/bin/sh\nexit 0\n");
    EXPECT_TRUE(WinServiceControl::isServiceStartTypeAutomatic("gw"));
    EXPECT_TRUE(WinServiceControl::setServiceAutomaticStartup("gw"));
    EXPECT_TRUE(WinServiceControl::setServiceManualStartup("gw"));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Service gw has been removed from the startup", DEBUG_LOG_LEVEL));
    // No platform way to change the start-up type: a failure, said so.
    EXPECT_FALSE(WinServiceControl::changeServiceStartupType("gw", 1));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Not implemented: changeServiceStartupType(gw, 1)", ERROR_LOG_LEVEL));
}

TEST_F(ServiceControlTest, NamesThatAreNotOneWordAreRefused) {
    struct Case {
        const char* szName;
        bool bValid;
    };
    // 201 characters: past the length allowed.
    const std::string strLong(201, 'a');
    // Only letters, digits, '-', '_' and '.' are accepted, with no leading '.' or '-', no empty
    // name, no null pointer and no newline.
    const Case aCases[] = {
        {"gw", true},          {"vgw-pri_2.service", true}, {"A9", true},          {"a b", false},
        {"gw;touch x", false}, {"$(touch x)", false},       {"`touch x`", false},  {"../etc/x", false},
        {"a/b", false},        {"..", false},               {".hidden", false},    {"-x", false},
        {"", false},           {nullptr, false},            {strLong.c_str(), false}, {"caf\xc3\xa9", false},
        {"gw\n", false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName ? c.szName : "(null)");
        EXPECT_EQ(WinServiceControl::isValidServiceName(c.szName), c.bValid);
        if (c.bValid) continue;
        m_capture.clear();
        EXPECT_FALSE(WinServiceControl::stopService(c.szName));
        EXPECT_FALSE(WinServiceControl::startService(c.szName));
        EXPECT_FALSE(WinServiceControl::isServiceStarted(c.szName));
        EXPECT_FALSE(WinServiceControl::setServiceAutomaticStartup(c.szName));
        // Each of the four calls logs its own refusal.
        EXPECT_EQ(m_capture.count(kLogger, "Invalid service name", ERROR_LOG_LEVEL), 4u);
    }
    // No refused name ran the tool, and no "touch x" inside a name ran anywhere.
    EXPECT_EQ(args(), "");  // nothing was run
    EXPECT_FALSE(std::filesystem::exists(m_root.path() / "x"));
    EXPECT_EQ(WinServiceControl::getPidFilePath("gw"), m_root.str() + "/var/run/gw.pid");
}

// With SIGCHLD ignored, exited children can be reaped automatically and their status lost; the
// start must still work and leave the caller's setting as it was.
TEST_F(ServiceControlTest, WorksWhenTheCallerIgnoresChildren) {
    struct sigaction ignore;
    struct sigaction saved;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &saved);
    EXPECT_TRUE(WinServiceControl::startService("gw"));
    struct sigaction now;
    ::sigaction(SIGCHLD, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);  // given back
    ::sigaction(SIGCHLD, &saved, nullptr);
}
