// Control of system services by name: start, stop, status, and start at
// boot.  Each operation runs one of the system's service tools
// ("/sbin/service", "/sbin/chkconfig") directly, with an argument vector
// and no shell, and judges the outcome by its exit status; start and stop
// then wait for the service's pid file "/var/run/<name>.pid" to appear or to
// go away.
//
// A service name is one word of letters, digits, '-', '_' and '.', not
// beginning with '.' or '-' and at most 200 characters; any other name is
// refused (ERROR line, false) before anything is run.
//
// The environment variable TELVARO_ROOT, when set to a non-empty value, is
// put in front of every fixed path used here (the tools and /var/run), so
// that tests and trial runs never touch the machine's own.
//
// Debian has no /sbin/chkconfig: the three start-at-boot operations run it
// all the same, fail to find it and report failure.
#ifndef TELVARO_WINSERVICECONTROL_H
#define TELVARO_WINSERVICECONTROL_H

#include <string>
#include <vector>

namespace Telvaro {

class WinServiceControl {
public:
    WinServiceControl() = delete;

    static bool isServiceStartTypeAutomatic(const char* in_szName);
    static bool setServiceAutomaticStartup(const char* in_szName);
    static bool setServiceManualStartup(const char* in_szName);
    static bool isServiceStarted(const char* in_szName);
    // Runs the start command, then waits for the pid file.
    static bool startService(const char* in_szName);
    // Runs the stop command, then waits until the pid file is gone.
    static bool stopService(const char* in_szName);
    // Not available on this platform: ERROR line and false.
    static bool changeServiceStartupType(const char* in_szName, unsigned int in_uiStartupType);
    // ERROR on "admin": the text, " : " and the current errno's text.
    static void getLastErrorAdminLogger(const char* in_szText);

    // The rule above.
    static bool isValidServiceName(const char* in_szName);
    // TELVARO_ROOT (empty when unset).
    static std::string getRootPrefix();
    // The pid file of a service: root prefix + "/var/run/" + name + ".pid".
    static std::string getPidFilePath(const std::string& in_strName);
    // Runs the program (an absolute path) with the arguments, standard
    // input on /dev/null, no other descriptor inherited; its exit status,
    // or -1 when it could not be started or was ended by a signal (127:
    // the program was not found).
    static int runProgram(const std::vector<std::string>& in_vArgv);
    // How start and stop wait: in_uiAttempts times, each after in_uiIntervalMs
    // (180 and 1000 by default).
    static void setWaitPolicy(unsigned in_uiAttempts, unsigned in_uiIntervalMs);
};

} // namespace Telvaro

#endif
