// The application frame: start-up sequence of every program.
#include <telvaro/ApplicationImpl.h>
#include <telvaro/UnsignedValue.h>

#include <telvaro/Assertion.h>
#include <telvaro/BuildInfo.h>
#include <telvaro/CrashHandling.h>
#include <telvaro/DynamicLibrary.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/OS.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/RunMode.h>
#include <telvaro/StringUtil.h>
#include <telvaro/SystemAlarm.h>

#include <ace/OS_NS_unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.Application")

namespace po = boost::program_options;

namespace Telvaro {

// Name of the option that fills m_vParamInfoRegexps; it is also what the option table below
// registers.
const char* const szGetParamInfoOption = "get-param-info";

const char* const ApplicationImpl::s_szRUN_MODE_PARAM = "voxmantle.run.mode";
const char* const ApplicationImpl::s_szKILLTIMEOUTSEC_PARAM = "voxmantle.killTimeoutSec";
const char* const ApplicationImpl::s_szEXITTIMEOUTSEC_PARAM = "voxmantle.exitTimeoutSec";

namespace {

const char* const s_szPRODUCT_ROOT_LOGGER = "voxmantle";
const char* const s_szSETCWD_OPTION = "setcwd";
const char* const s_szPUTENV_OPTION = "putenv";
// Column width passed to every options description for formatting the help text.
const unsigned s_uiLINE_LENGTH = 80;
// Text that replaces values when command lines and environment entries are logged.
const char* const s_szMASK = "***";

// "NAME=***" for an environment entry; "***" when there is no "=" (the
// whole entry may then be the secret).
std::string maskEnvEntry(const std::string& in_strEntry) {
    // Example: "DB_PASS=x" gives "DB_PASS=***", and "token" with no '=' gives just "***".
    const std::string::size_type pos = in_strEntry.find('=');
    if (pos == std::string::npos) return s_szMASK;
    return in_strEntry.substr(0, pos + 1) + s_szMASK;
}

bool givenOnCommandLine(const po::variables_map& in_vm, const char* in_szOption) {
    if (!in_szOption) return false;
    po::variables_map::const_iterator it = in_vm.find(in_szOption);
    // An option only counts as given when it was typed on the command line, not filled from its
    // default; bool_switch options always have an entry in the map, so checking presence alone is
    // not enough.
    return it != in_vm.end() && !it->second.defaulted();
}

} // namespace

std::ostream& operator<<(std::ostream& out, const CmdlineArgVector& in_vArgs) {
    for (std::size_t i = 0; i < in_vArgs.size(); ++i) {
        if (i) out << ' ';
        // Arguments are joined with single spaces, and a null argument prints as nothing.
        out << (in_vArgs[i] ? in_vArgs[i] : "");
    }
    return out;
}

std::ostream& writeMaskedCommandLine(std::ostream& out, const CmdlineArgVector& in_vArgs) {
    for (std::size_t i = 0; i < in_vArgs.size(); ++i) {
        if (i) out << ' ';
        const char* szArg = in_vArgs[i] ? in_vArgs[i] : "";
        const char* szEquals = std::strchr(szArg, '=');
        if (szEquals) {
            // Everything up to and including the first '=' is kept and the rest is masked.
            // Example: "--putenv=KEY=val" gives "--putenv=***"; an argument with no '=', such as a
            // separate "KEY", is written unchanged.
            out.write(szArg, szEquals - szArg + 1);
            out << s_szMASK;
        } else {
            out << szArg;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Construction

ApplicationImpl::ApplicationImpl() : ApplicationImpl(static_cast<const char*>(nullptr)) {}

// Uses the file's logger, so both shorter constructors log under this file's logger name.
ApplicationImpl::ApplicationImpl(const char* in_szName) : ApplicationImpl(*fileScopeLogger(), in_szName) {}

// The name argument is ignored. Both timeouts stay zero until configure runs readTimeout.
ApplicationImpl::ApplicationImpl(const Logger& in_logger, const char* /*in_szName*/)
    : ObjectWithLogger<LoggingIdLogger>(LoggingIdLogger(in_logger)),
      m_allowedOptions("Allowed options", s_uiLINE_LENGTH),
      m_hiddenOptions("Hidden options", s_uiLINE_LENGTH),
      m_bHelp(false),
      m_killTimeout(ACE_Time_Value::zero),
      m_exitTimeout(ACE_Time_Value::zero),
      m_bBuildInfo(false) {
    construct();
}

void ApplicationImpl::construct() {
    // The registry owns the alarm from now on (also when it refuses it).
    m_pSysConfigErrorAlarm =
        AlarmRegistry::getInstance().addAlarm(new SystemConfigurationErrorAlarm(ERROR_LOG_LEVEL), false);

    // Sets the product root logger to WARN before any configuration has run.
    Logger(s_szPRODUCT_ROOT_LOGGER).setLogLevel(WARN_LOG_LEVEL);
    configureDefaultCrashHandling();

    // Options bound to members are written by po::notify; setcwd and putenv have no target and are
    // read back from m_varsMap in processCmdlineVarsMap.
    m_allowedOptions.add_options()
        ("help,h", po::bool_switch(&m_bHelp), "produce help message")
        ("global-config", po::value<std::vector<std::string>>(&m_vGlobalConfigUrls),
         "adds parameters in file arg to the global app configuration")
        (szGetParamInfoOption, po::value<std::vector<std::string>>(&m_vParamInfoRegexps),
         "to get information on a parameter. arg can be a regexp")
        (s_szSETCWD_OPTION, po::value<std::string>(),
         "sets the current working directory. Useful to resolve relative paths")
        (s_szPUTENV_OPTION, po::value<std::vector<std::string>>(),
         "sets process environment variables. Argument syntax is VARNAME=VALUE")
        ("build-info", po::bool_switch(&m_bBuildInfo), "output the build info");
}

ApplicationImpl::~ApplicationImpl() {}

// ---------------------------------------------------------------------------
// Application

ROConfigurationPtr ApplicationImpl::getConfig() const { return ROConfigurationPtr(GlobalConfig::getInstance()); }

const Logger& ApplicationImpl::getAppLogger() const { return m_logger; }

// Steps run in order: alarm check, default logger, saving argv, command line, then configuration.
// Only a configuration failure sets the system configuration alarm; a command-line failure logs
// usage instead.
bool ApplicationImpl::initialize(int in_argc, char** in_argv) {
    TraceScope traceScope(m_logger, "ApplicationImpl::initialize", m_logger.getKnownLogLevel());

    if (m_pSysConfigErrorAlarm.isNull()) {
        Assertion(false, "! m_pSysConfigErrorAlarm.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (!configureLoggerDefault(in_argc, in_argv)) {
        Assertion(false, "configureLoggerDefault(in_argc, in_argv)", m_logger, __FILE__, __LINE__);
        return false;
    }

    m_origArgVector.clear();
    // Stores argv's pointers, so those strings must stay valid for as long as getProgname and the
    // command-line logging use them.
    if (in_argv && in_argc > 0) m_origArgVector.assign(in_argv, in_argv + in_argc);
    if (m_origArgVector.empty()) {
        Assertion(false, "! m_origArgVector.empty()", m_logger, __FILE__, __LINE__);
        return false;
    }

    if (!processCmdLineArgs(in_argc, in_argv)) {
        logUsageAndActualCommandLine();
        return false;
    }

    bool bConfigured = false;
    {
        ROConfigurationPtr pConfig = getConfig();
        if (pConfig.isNull()) {
            Assertion(false, "! pConfig.isNull()", m_logger, __FILE__, __LINE__);
        } else {
            // A null configuration asserts and leaves bConfigured false, so it also sets the alarm
            // below.
            bConfigured = configure(*pConfig);
        }
    }
    if (bConfigured) return true;
    m_pSysConfigErrorAlarm->set();
    return false;
}

// ---------------------------------------------------------------------------
// Hooks

void ApplicationImpl::writeUsage(std::ostream& out) const {
    // Only allowed options are listed; hidden options are accepted when parsing but never shown
    // here.
    out << "Usage : " << getProgname() << " [options]\n" << m_allowedOptions;
}

bool ApplicationImpl::configureLoggerDefault(int /*in_argc*/, char** /*in_argv*/) { return configureLoggerDefault(); }

bool ApplicationImpl::configureLoggerDefault() {
    if (!Logger::configureDefault()) return false;
    // Sets the product root logger back to WARN after the default logger configuration.
    Logger(s_szPRODUCT_ROOT_LOGGER).setLogLevel(WARN_LOG_LEVEL);
    return true;
}

bool ApplicationImpl::processCmdLineArgs(int in_argc, char** in_argv) {
    try {
        po::options_description allOptions(s_uiLINE_LENGTH);
        // Hidden options are merged in for parsing only, which is why they parse but stay out of
        // the usage text.
        allOptions.add(m_allowedOptions).add(m_hiddenOptions);
        const po::parsed_options parsed =
            po::command_line_parser(in_argc, in_argv).options(allOptions).positional(m_positionalOptions).run();
        // Runs before store and notify, so if it throws, the catch below reports the error and
        // nothing is stored.
        refuseNegativeUnsignedOptions(parsed);
        po::store(parsed, m_varsMap);
        // Unknown options, missing values and bad types, along with errors thrown by notify or by
        // the vars-map step, all end in the catch and a false return.
        po::notify(m_varsMap);
        return processCmdlineVarsMap(m_varsMap);
    } catch (const std::exception& e) {
        TELVARO_LOG_ERROR(m_logger, e.what());
        return false;
    }
}

bool ApplicationImpl::processCmdlineVarsMap(const po::variables_map& in_vm) {
    po::variables_map::const_iterator itCwd = in_vm.find(s_szSETCWD_OPTION);
    if (itCwd != in_vm.end()) {
        const std::string& strDir = itCwd->second.as<std::string>();
        // An empty directory is refused outright instead of being passed to chdir. The working
        // directory is changed before any putenv entry is applied.
        if (strDir.empty() || ::chdir(strDir.c_str()) != 0) {
            TELVARO_LOG_ERROR(m_logger, "failed to set current working directory to " << strDir);
            return false;
        }
        TELVARO_LOG_DEBUG(m_logger, "Set current working directory to " << strDir << " according to "
                                                                        << s_szSETCWD_OPTION << " switch");
    }

    po::variables_map::const_iterator itEnv = in_vm.find(s_szPUTENV_OPTION);
    if (itEnv != in_vm.end()) {
        for (const std::string& strEntry : itEnv->second.as<std::vector<std::string>>()) {
            // setenv copies name and value, so nothing handed to the
            // environment depends on the argument texts.
            const std::string::size_type pos = strEntry.find('=');
            // Example: "FOO=bar" sets FOO to "bar" and "FOO=" sets it to an empty value, while
            // "=bar" (name empty) and "FOO" (no '=') fail. The first failure stops the loop, and
            // entries set before it stay set.
            const bool bSet = pos != std::string::npos && pos != 0 &&
                              ::setenv(strEntry.substr(0, pos).c_str(), strEntry.c_str() + pos + 1, 1) == 0;
            if (!bSet) {
                TELVARO_LOG_ERROR(m_logger, "failed to set environment variable " << maskEnvEntry(strEntry));
                return false;
            }
            TELVARO_LOG_DEBUG(m_logger, "Set environment variable " << maskEnvEntry(strEntry));
        }
    }
    return true;
}

// The passed configuration is ignored; the global configuration is fetched again after
// initializeGlobalConfigAndLogger has loaded the files.
bool ApplicationImpl::configure(const ROConfiguration& /*in_config*/) {
    if (!initializeGlobalConfigAndLogger(m_vGlobalConfigUrls)) return false;

    ROConfigurationPtr pConfig = getConfig();
    if (pConfig.isNull()) {
        Assertion(false, "! pConfig.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (!configureCrashHandling(*pConfig)) return false;
    // Dynamic libraries are loaded only after crash handling has been configured from the same
    // configuration.
    if (!DynLibsLoader::loadDynLibs(*getConfig())) return false;

    // Runs again here, now that the configuration is loaded, so any --get-param-info patterns are
    // also answered during configure.
    getParamInfo();

    if (m_bBuildInfo) {
        std::ostringstream text;
        text << "Build Info :\n";
        BuildInfo::getInstance()->write(text);
        m_logger.forcedLog(INFO_LOG_LEVEL, text.str(), nullptr, -1);
    }

    readTimeout(s_szKILLTIMEOUTSEC_PARAM, m_killTimeout);
    readTimeout(s_szEXITTIMEOUTSEC_PARAM, m_exitTimeout);
    return true;
}

void ApplicationImpl::readTimeout(const char* in_szParamName, ACE_Time_Value& out_timeout) const {
    // A missing or negative parameter leaves max_time. Example: 30 gives 30 seconds, and 0 gives a
    // zero timeout.
    out_timeout = ACE_Time_Value::max_time;
    ROConfigurationPtr pConfig = getConfig();
    int iSeconds = 0;
    if (!pConfig.isNull() && pConfig->getIntParameter(in_szParamName, iSeconds) && iSeconds >= 0) {
        out_timeout = ACE_Time_Value(iSeconds);
    }
}

bool ApplicationImpl::initializeGlobalConfigAndLogger(const std::vector<std::string>& in_vUrls) {
    TELVARO_LOG_DEBUG(m_logger, "Initializing the Global Config");

    TSHandle<GlobalConfig> hConfig = GlobalConfig::getInstance();
    if (hConfig.isNull()) {
        Assertion(false, "! hConfig.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }

    // Files are loaded only when URLs were given, but defaults are added in every case.
    if (!in_vUrls.empty() && !hConfig->load(in_vUrls)) {
        TELVARO_LOG_ERROR(m_logger, "failed to initialize the Global Configuration");
        return false;
    }
    hConfig->addDefaults(false);

    TELVARO_LOG_TRACE(m_logger, "Configuring the MemLeakDetector from the Global Config");
    // A failure here is only logged and does not stop initialization.
    if (!MemLeakDetector::sConfigure(*hConfig)) {
        TELVARO_LOG_ERROR(m_logger, "failed to configure the MemLeakDetector from the Global Configuration.");
    }

    // Production is the default when the parameter is absent; a string that parses to
    // RUN_MODE_UNDEF fails.
    RunMode runMode = RUN_MODE_PRODUCTION;
    std::string strRunMode;
    if (hConfig->getStringParameter(s_szRUN_MODE_PARAM, strRunMode)) {
        runMode = parseRunModeString(strRunMode.c_str());
        if (runMode == RUN_MODE_UNDEF) {
            TELVARO_LOG_ERROR(m_logger, "invalid run mode in Global Configuration : " << strRunMode);
            return false;
        }
    }

    // The logger is reconfigured only when files were loaded; otherwise the default setup from
    // initialize stays. Deprecated parameters are fatal, while unknown parameter names only
    // produce a warning.
    if (!in_vUrls.empty()) {
        TELVARO_LOG_TRACE(m_logger, "Configuring the Logger from the Global Config");
        std::ostringstream errors;
        if (hConfig->configureLogger(errors, runMode)) {
            if (ParameterInfoDB::getInstance().warnOnDeprecated(*hConfig)) {
                TELVARO_LOG_ERROR(m_logger, "the Global Configuration contains deprecated parameters. Please update "
                                            "your configuration");
                return false;
            }
            hConfig->warnOnUnknownParameterNames();
        } else {
            // The logger is restored to the default configuration before the errors are logged, so
            // the messages reach a working logger, and the method still returns false.
            if (!configureLoggerDefault()) {
                Assertion(false, "configureLoggerDefault()", m_logger, __FILE__, __LINE__);
                return false;
            }
            TELVARO_LOG_ERROR(m_logger, errors.str());
            TELVARO_LOG_ERROR(m_logger, "failed to configure the logger from the Global Configuration. Reverted to a "
                                        "default logger configuration");
            return false;
        }
    }

    TELVARO_LOG_DEBUG(Support::getLogger(), "Version control : branch=" << VersionControl::getBranchName()
                                                                        << ", revision="
                                                                        << VersionControl::getRevision());
    return true;
}

// ---------------------------------------------------------------------------
// Helpers

std::string ApplicationImpl::getProgname() const {
    std::string strBase;
    // With no saved argv an empty name is returned after the assertion.
    if (m_origArgVector.empty()) {
        Assertion(false, "!m_origArgVector.empty()", m_logger, __FILE__, __LINE__);
        return strBase;
    }
    // A null argv[0] is treated as an empty string rather than dereferenced.
    const char* szArg0 = m_origArgVector[0] ? m_origArgVector[0] : "";
    if (!OS::stripPathAndExtension(szArg0, strBase)) {
        Assertion(false, "OS::stripPathAndExtension(m_origArgVector[0], strBase)", m_logger, __FILE__, __LINE__);
    }
    return strBase;
}

void ApplicationImpl::logHelpMessage() {
    std::ostringstream text;
    writeUsage(text);
    // forcedLog writes at INFO even though the product root logger is set to WARN.
    m_logger.forcedLog(INFO_LOG_LEVEL, text.str(), nullptr, -1);
}

void ApplicationImpl::logUsageAndActualCommandLine() const {
    std::ostringstream text;
    writeUsage(text);
    text << "\nActual command line : ";
    // The command line is written masked, so option values after '=' do not reach the log.
    writeMaskedCommandLine(text, m_origArgVector);
    m_logger.forcedLog(INFO_LOG_LEVEL, text.str(), nullptr, -1);
}

void ApplicationImpl::processHelpParamInfoOptions(bool& out_bHandled) {
    out_bHandled = false;
    // Help takes precedence over --get-param-info; out_bHandled reports whether either was acted
    // on.
    if (m_bHelp) {
        logHelpMessage();
        out_bHandled = true;
    } else if (!m_vParamInfoRegexps.empty()) {
        getParamInfo();
        out_bHandled = true;
    }
}

void ApplicationImpl::getParamInfo() const {
    TraceScope traceScope(m_logger, "ApplicationImpl::getParamInfo", m_logger.getKnownLogLevel());
    std::vector<ParameterInfoWithName> vMatches;
    for (const std::string& strPattern : m_vParamInfoRegexps) {
        vMatches.clear();
        std::ostringstream text;
        // Each pattern gets its own log record, holding every match or a not-found line.
        if (ParameterInfoDB::getInstance().retrieve(strPattern.c_str(), vMatches)) {
            text << "Parameter information for regexp " << strPattern << " : ";
            for (const ParameterInfoWithName& info : vMatches) {
                text << "\nname=" << info.m_strName << ' ';
                info.write(text);
            }
        } else {
            text << "NO PARAMETER FOUND for name regexp " << strPattern;
        }
        m_logger.forcedLog(INFO_LOG_LEVEL, text.str(), nullptr, -1);
    }
}

void ApplicationImpl::logProfileStats() {
    ACE_Profile_Timer::ACE_Elapsed_Time elapsed;
    // The fields are zeroed first, so a failing elapsed_time call logs zeros rather than
    // uninitialized values.
    elapsed.real_time = elapsed.user_time = elapsed.system_time = 0;
    m_profileTimer.elapsed_time(elapsed);
    const double dReal = static_cast<double>(elapsed.real_time);
    const double dKernel = static_cast<double>(elapsed.system_time);
    const double dUser = static_cast<double>(elapsed.user_time);
    std::ostringstream text;
    text << "Process " << ACE_OS::getpid() << " elapsed time : real=" << dReal << " kernel=" << dKernel
         << " user=" << dUser << " k+u=" << (dUser + dKernel);
    TELVARO_LOG_DEBUG(m_logger, text.str());
    static const Logger s_profilingLogger("voxmantle.profiling");
    // The same text also goes to a dedicated profiling logger, both at DEBUG.
    TELVARO_LOG_DEBUG(s_profilingLogger, text.str());
}

void ApplicationImpl::optionDependency(const po::variables_map& in_vm, const char* in_szDependent,
                                       const char* in_szRequired) {
    // Throws std::logic_error; when called during processCmdLineArgs, the catch there logs the
    // message and returns false. A defaulted value counts as not given.
    if (givenOnCommandLine(in_vm, in_szDependent) && !givenOnCommandLine(in_vm, in_szRequired)) {
        throw std::logic_error(std::string("Option '") + in_szDependent + "' requires option '" +
                               (in_szRequired ? in_szRequired : "") + "'.");
    }
}

void ApplicationImpl::conflictingOptions(const po::variables_map& in_vm, const char* in_szFirst,
                                         const char* in_szSecond) {
    // Throws only when both options were typed on the command line; defaulted values never
    // conflict.
    if (givenOnCommandLine(in_vm, in_szFirst) && givenOnCommandLine(in_vm, in_szSecond)) {
        throw std::logic_error(std::string("Conflicting options '") + in_szFirst + "' and '" + in_szSecond + "'.");
    }
}

const char* ApplicationImpl::getSetCwdOptionName() { return s_szSETCWD_OPTION; }
const char* ApplicationImpl::getPutEnvOptionName() { return s_szPUTENV_OPTION; }

} // namespace Telvaro
