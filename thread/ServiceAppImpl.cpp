// The service application frame.
#include <telvaro/ServiceAppImpl.h>

#include <telvaro/Logger.h>
#include <telvaro/NonBlockingOutFileTask.h>
#include <telvaro/SystemAlarm.h>

#include <log4cplus/helpers/loglog.h>

#include <unistd.h>

#include <cstring>
#include <stdexcept>

// File-scope logger used for messages that are not tied to the application logger, such as the
// unexpected-state error in setAppState.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ServiceAppImpl")

namespace po = boost::program_options;

namespace Telvaro {

namespace {
// Name of the logger that setAppState writes each application state change to, as the service name
// followed by the new state.
const char* const s_szAdminLogger = "admin";
} // namespace

// Name kept when the constructor is given a null name and no --svc-name value is found on the
// command line.
const char* const ServiceAppImpl::s_szDefaultServiceName = "???ServiceName???";

ServiceAppImpl::ServiceAppImpl(const char* in_szServiceName)
    : m_strServiceName(in_szServiceName ? in_szServiceName : s_szDefaultServiceName) {
    // Non-blocking file appenders are turned on here and turned off again in the destructor, so
    // they cover the whole life of the application object.
    NonBlockingOutFileTaskSingleton::log4cplusEnableNonBlockingFileAppenders();
    // The svc-depend, svc-description and svc-startup-type values are bound to members, so parsing
    // fills them in directly. Because svc-startup-type has a default of "automatic", the variables
    // map always holds it and processCmdlineVarsMap always checks it.
    m_allowedOptions.add_options()
        ("console", "run the application from the console (default)")
        ("service", "run the application as a service or daemon")
        ("svc-name", po::value<std::string>(), "specify the name to use for the service")
        ("start-service", "starts the application service")
        ("stop-service", "stops the application service")
        ("install-service", "installs the application service")
        ("svc-depend", po::value<std::vector<std::string>>(&m_vServiceDependencies),
         "when installing a service, add dependencies")
        ("svc-description", po::value<std::string>(&m_strServiceDescription),
         "when installing a service, set service description")
        ("remove-service", "removes (uninstalls) the application service")
        ("svc-startup-type", po::value<std::string>(&m_strStartupTypeText)->default_value("automatic"),
         "when installing a service, set service startup type ('automatic','manual')");
    // The out-of-service alarm is kept for setAppState, which sets it on the first STOPPED state
    // and on every later state except RUNNING.
    m_pSystemOOSAlarm = AlarmRegistry::getInstance().addAlarm(new SystemOutOfServiceAlarm(s_oosAlarmSeverity), false);
    if (m_pSystemOOSAlarm.isNull()) Assertion(false, "! m_pSystemOOSAlarm.isNull()", getAppLogger(), __FILE__, __LINE__);
}

ServiceAppImpl::~ServiceAppImpl() {
    // Both states must be STOPPED or never have been set; a running application or service at
    // destruction trips these assertions.
    if (m_serviceState.isValid() && m_serviceState.value() != Task::STOPPED_STATE)
        Assertion(false,
                  "! m_serviceState.valid() || (static_cast<Task::State>(m_serviceState) == Task::STOPPED_STATE)",
                  getAppLogger(), __FILE__, __LINE__);
    if (m_appState.isValid() && m_appState.value() != Task::STOPPED_STATE)
        Assertion(false, "! m_appState.valid() || (static_cast<Task::State>(m_appState) == Task::STOPPED_STATE)",
                  getAppLogger(), __FILE__, __LINE__);
    NonBlockingOutFileTaskSingleton::log4cplusDisableNonBlockingFileAppenders();
    // Drops the time source created in configure, after the appenders are turned off.
    m_pTimeSource = CountedBuiltInPtr<TimeSource, ReferenceCount>();
}

// A null text leaves an empty description.
void ServiceAppImpl::setServiceDescription(const char* in_szText) { m_strServiceDescription = in_szText ? in_szText : ""; }

// Task observer callback: the observed task's state drives setAppState, and with it the admin log
// line and the out-of-service alarm.
void ServiceAppImpl::newTaskState(const char*, Task::State in_state) { setAppState(in_state); }

void ServiceAppImpl::readyForWork(const char*) {}

void ServiceAppImpl::notReadyForWork(const char*, const char*) {}

// Scans the raw argv before the options are parsed, so the logger is set up with the right service
// name and mode. Only the exact token "--svc-name" followed by a separate argument is matched, and
// only its first occurrence. For example, {"app","--svc-name","voice","--service"} sets the name
// to "voice", sets SERVICE_MODE, and calls both overloads.
bool ServiceAppImpl::configureLoggerDefault(int in_argc, char** in_argv) {
    for (int i = 0; in_argv && i < in_argc; ++i) {
        if (in_argv[i] && std::strcmp(in_argv[i], "--svc-name") == 0) {
            // The last argument has no value after it: the name stays.
            if (i + 1 < in_argc && in_argv[i + 1]) m_strServiceName = in_argv[i + 1];
            break;
        }
    }
    // The mode is set even when argv is null, so configure and run can read m_runMode.value().
    m_runMode = CONSOLE_MODE;
    for (int i = 0; in_argv && i < in_argc; ++i) {
        if (in_argv[i] && std::strcmp(in_argv[i], "--service") == 0) {
            m_runMode = SERVICE_MODE;
            configureLoggerDefault(SERVICE_MODE);
            break;
        }
    }
    // The result comes only from the no-argument overload; the result of the SERVICE_MODE call
    // above is ignored.
    return configureLoggerDefault();
}

bool ServiceAppImpl::processCmdlineVarsMap(const po::variables_map& in_vm) {
    TELVARO_TRACE_SCOPE(getAppLogger(), "ServiceAppImpl::processCmdlineVarsMap");
    if (!ApplicationImpl::processCmdlineVarsMap(in_vm)) return false;
    // For help or a parameter-info request, the conflict checks and mode selection below are
    // skipped, and run handles these requests.
    if (m_bHelp || !m_vParamInfoRegexps.empty()) return true;

    if (!m_runMode.isValid() || m_runMode.value() == CONSOLE_MODE) {
        // The logging library's own diagnostics on the console.
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(false);
    }

    // Pairs of options that may not be given together. Each pair is passed to conflictingOptions,
    // and each svc-* option below is tied to install-service through optionDependency.
    static const char* const aszConflicts[][2] = {
        {"console", "service"},         {"console", "svc-name"},          {"service", "start-service"},
        {"service", "stop-service"},    {"service", "install-service"},   {"service", "remove-service"},
        {"stop-service", "start-service"}, {"remove-service", "install-service"}};
    for (const auto& pair : aszConflicts) conflictingOptions(in_vm, pair[0], pair[1]);
    for (const char* szOption : {"svc-depend", "svc-description", "svc-startup-type"})
        optionDependency(in_vm, szOption, "install-service");

    // These tests run in order, so with options that are not paired above the last match wins. For
    // example, --start-service --install-service ends in INSTALL_SERVICE_MODE.
    if (in_vm.count("service")) {
        m_runMode = SERVICE_MODE;
        if (!configureLoggerDefault(SERVICE_MODE))
            Assertion(false, "configureLoggerDefault(m_runMode)", getAppLogger(), __FILE__, __LINE__);
    }
    if (in_vm.count("start-service")) m_runMode = START_SERVICE_MODE;
    if (in_vm.count("stop-service")) m_runMode = STOP_SERVICE_MODE;
    if (in_vm.count("install-service")) m_runMode = INSTALL_SERVICE_MODE;
    if (in_vm.count("remove-service")) m_runMode = REMOVE_SERVICE_MODE;

    // The comparison is exact and case-sensitive, so "Manual" or "disabled" is logged as an error
    // and the whole parse fails.
    if (in_vm.count("svc-startup-type")) {
        const std::string strType = in_vm["svc-startup-type"].as<std::string>();
        if (strType == "automatic") {
            m_startupType = STARTUP_AUTOMATIC;
        } else if (strType == "manual") {
            m_startupType = STARTUP_MANUAL;
        } else {
            TELVARO_LOG_ERROR(getAppLogger(), "Invalid value provided for option "
                                                  << "svc-startup-type" << ": \"" << strType << "\"");
            return false;
        }
    }
    return true;
}

bool ServiceAppImpl::configure(const ROConfiguration& in_config) {
    // value() assumes the mode was set, as configureLoggerDefault(argc, argv) does.
    const RunMode mode = m_runMode.value();
    // Modes whose values lie from INSTALL_SERVICE_MODE to STOP_SERVICE_MODE only control the
    // service, so they skip the base and application configuration and the time source.
    if (mode >= INSTALL_SERVICE_MODE && mode <= STOP_SERVICE_MODE) return true;
    if (!ApplicationImpl::configure(in_config)) return false;
    // The time source is built from the configuration loaded by the base configure, so it must
    // come after that call. A null result is tolerated and only skips the log timer.
    m_pTimeSource = CountedBuiltInPtr<TimeSource, ReferenceCount>(TimeSourceFactory::newTimeSource(*getConfig()));
    if (!m_pTimeSource.isNull()) m_pTimeSource->registerLog4plusTimer();
    return configureApplication(in_config);
}

bool ServiceAppImpl::run() {
    TELVARO_TRACE_SCOPE(getAppLogger(), "ServiceAppImpl::run");
    TELVARO_LOG_DEBUG(getAppLogger(), "Process Id = " << ::getpid());
    // A parameter-info request ends the run successfully without starting anything.
    if (!m_vParamInfoRegexps.empty()) return true;
    if (m_bHelp) {
        logHelpMessage();
        return true;
    }
    // Only SERVICE_MODE goes to runService; every other mode, including the control modes, goes
    // through runConsoleMode.
    if (m_runMode.value() == SERVICE_MODE) return runService();
    return runConsoleMode(m_runMode.value());
}

bool ServiceAppImpl::runConsoleMode(RunMode in_mode) {
    TELVARO_TRACE_SCOPE(getAppLogger(), "ServiceAppImpl::runConsoleMode");
    // SERVICE_MODE is handled by runService, so reaching it here counts as a failure.
    if (in_mode == SERVICE_MODE) {
        Assertion(false, "in_runMode != SERVICE_MODE", getAppLogger(), __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getAppLogger(), "NOT running as a service");
    switch (in_mode) {
    case CONSOLE_MODE: return runConsole();
    case INSTALL_SERVICE_MODE: return installService();
    case REMOVE_SERVICE_MODE: return removeService();
    case START_SERVICE_MODE: return startService();
    case STOP_SERVICE_MODE: return stopService();
    default:
        TELVARO_LOG_ERROR(getAppLogger(), "unexpected RunMode : " << static_cast<int>(in_mode));
        return false;
    }
}

bool ServiceAppImpl::runConsole() {
    m_profileTimer.start();
    const bool bStarted = startApplication();
    // The wait runs even when the start failed, so the profile timer is always stopped and its
    // stats logged. The result is true only when both steps succeed.
    const bool bEnded = waitForApplication();
    m_profileTimer.stop();
    logProfileStats();
    return bStarted && bEnded;
}

bool ServiceAppImpl::setAppState(Task::State in_state) {
    TELVARO_TRACE_SCOPE(getAppLogger(), "ServiceAppImpl::setAppState");
    // The first state ever set must be STOPPED and raises the alarm. Any other first state is
    // asserted and ignored, and the call still returns true.
    if (!m_appState.isValid()) {
        if (in_state != Task::STOPPED_STATE) {
            Assertion(false, "in_newState == Task::STOPPED_STATE", getAppLogger(), __FILE__, __LINE__);
            return true;
        }
        m_appState = Task::STOPPED_STATE;
        if (!m_pSystemOOSAlarm.isNull()) m_pSystemOOSAlarm->set();
        return true;
    }
    const Task::State oldState = m_appState.value();
    // Returns false only when the state is unchanged, so a repeated report logs nothing and leaves
    // the alarm alone.
    if (oldState == in_state) return false;
    TELVARO_LOG_DEBUG(getAppLogger(), "ServiceAppImpl::setAppState : " << Task::getStateString(oldState) << " --> "
                                                                       << Task::getStateString(in_state));
    m_appState = in_state;
    const char* szSuffix = nullptr;
    // Every state except RUNNING marks the system out of service. For example, STOPPED to STARTING
    // logs "<name> Starting" and sets the alarm; STARTING to RUNNING logs "<name> Running" and
    // resets it.
    bool bAlarmOn = true;
    switch (in_state) {
    case Task::STOPPED_STATE: szSuffix = " Stopped"; break;
    case Task::STARTING_STATE: szSuffix = " Starting"; break;
    case Task::RUNNING_STATE: szSuffix = " Running"; bAlarmOn = false; break;
    case Task::STOPPING_STATE: szSuffix = " Stopping"; break;
    default:
        TELVARO_LOG_ERROR(*fileScopeLogger(), "unexpected Task state : " << Task::getStateString(in_state));
        return true;
    }
    const Logger admin(s_szAdminLogger);
    TELVARO_LOG_INFO(admin, m_strServiceName << szSuffix);
    if (!m_pSystemOOSAlarm.isNull()) {
        if (bAlarmOn) m_pSystemOOSAlarm->set();
        else m_pSystemOOSAlarm->reset();
    }
    return true;
}

bool ServiceAppImpl::setServiceState(Task::State in_state) {
    TELVARO_TRACE_SCOPE(getAppLogger(), "ServiceAppImpl::setServiceState");
    // Unlike setAppState, an unset service state is simply taken as STOPPED, and changes raise no
    // alarm and write no admin log.
    if (!m_serviceState.isValid()) m_serviceState = Task::STOPPED_STATE;
    const Task::State oldState = m_serviceState.value();
    if (oldState == in_state) return false;
    TELVARO_LOG_DEBUG(getAppLogger(), "ServiceAppImpl::setServiceState : " << Task::getStateString(oldState) << " --> "
                                                                           << Task::getStateString(in_state));
    m_serviceState = in_state;
    return true;
}

} // namespace Telvaro
