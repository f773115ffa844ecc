// The application frame every program derives from: command line (Boost
// program options), process-wide configuration, logger configuration, crash
// handling, start-up libraries and the parameter and build information
// outputs.
//
// Frame options: "help,h", "global-config" (repeatable), "get-param-info"
// (repeatable regular expression), "setcwd", "putenv" (repeatable
// VARNAME=VALUE), "build-info".  Subclasses add their options to
// m_allowedOptions (shown in the usage) or m_hiddenOptions in their
// constructor and check them in processCmdlineVarsMap.
//
// Values given to "putenv", and the text after "=" in every argument of the
// echoed command line, are never written to the log: they may be secrets.
#ifndef TELVARO_APPLICATIONIMPL_H
#define TELVARO_APPLICATIONIMPL_H

#include <telvaro/AlarmRegistry.h>
#include <telvaro/Application.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/ObjectWithLogger.h>

#include <ace/Profile_Timer.h>
#include <ace/Time_Value.h>

#include <boost/program_options.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

// The argument pointers handed to initialize (not copies of the texts).
class CmdlineArgVector : public std::vector<const char*> {};

// The arguments separated by single blanks; nothing for an empty vector.
std::ostream& operator<<(std::ostream& out, const CmdlineArgVector& in_vArgs);

// Writes the arguments like operator<< with every text after the first "="
// of an argument replaced by "***" (values of "putenv", passwords ...).
std::ostream& writeMaskedCommandLine(std::ostream& out, const CmdlineArgVector& in_vArgs);

// "get-param-info".
extern const char* const szGetParamInfoOption;

class ApplicationImpl : public virtual Application, public ObjectWithLogger<LoggingIdLogger> {
public:
    static const char* const s_szRUN_MODE_PARAM;        // "voxmantle.run.mode"
    static const char* const s_szKILLTIMEOUTSEC_PARAM;  // "voxmantle.killTimeoutSec"
    static const char* const s_szEXITTIMEOUTSEC_PARAM;  // "voxmantle.exitTimeoutSec"

    // The application logger is made from "voxmantle.infra.Application"
    // (first form) or from in_logger.  in_szName is not used (may be null).
    explicit ApplicationImpl(const char* in_szName);
    ApplicationImpl(const Logger& in_logger, const char* in_szName);
    ~ApplicationImpl() override;

    ApplicationImpl(const ApplicationImpl&) = delete;
    ApplicationImpl& operator=(const ApplicationImpl&) = delete;

    // --- Application ---
    // The process-wide configuration, sharing its handle's count.
    ROConfigurationPtr getConfig() const override;
    // Logger defaults, command line, "setcwd"/"putenv", then configure().
    // False on the first failing step; a failed configure() also sets the
    // configuration-error alarm.
    bool initialize(int in_argc, char** in_argv) override;
    const Logger& getAppLogger() const override;

    // --- Hooks ---
    // "Usage : <progname> [options]" and the allowed options.
    virtual void writeUsage(std::ostream& out) const;
    virtual bool initializeGlobalConfigAndLogger(const std::vector<std::string>& in_vUrls);
    // Chooses the default logger configuration; the frame's just calls
    // configureLoggerDefault().
    virtual bool configureLoggerDefault(int in_argc, char** in_argv);
    // The logging library's basic configuration, "voxmantle" at WARN.
    virtual bool configureLoggerDefault();
    // Parses the command line into m_varsMap, then processCmdlineVarsMap.
    // Any std::exception is logged at ERROR and gives false.
    virtual bool processCmdLineArgs(int in_argc, char** in_argv);
    // Acts on "setcwd" and "putenv".  Overrides call this first.
    virtual bool processCmdlineVarsMap(const boost::program_options::variables_map& in_vm);
    // Global configuration and logger, crash handling, start-up libraries,
    // parameter and build information, time-outs.  Overrides call this
    // first.  in_config is not consulted.
    virtual bool configure(const ROConfiguration& in_config);

    // --- Helpers ---
    // argv[0] without directories and extension; empty (with an assertion)
    // before initialize.
    std::string getProgname() const;
    // The usage as one forced INFO record on the application logger.
    void logHelpMessage();
    // The usage and the actual (masked) command line as one forced INFO record.
    void logUsageAndActualCommandLine() const;
    // Writes the usage ("help") or else the parameter information.
    void processHelpParamInfoOptions(bool& out_bHandled);
    // One forced INFO record per "get-param-info" pattern.
    void getParamInfo() const;
    // The elapsed times of m_profileTimer at DEBUG (also on "voxmantle.profiling").
    void logProfileStats();

    // Throws std::logic_error when in_szDependent was given without in_szRequired.
    static void optionDependency(const boost::program_options::variables_map& in_vm, const char* in_szDependent,
                                 const char* in_szRequired);
    // Throws std::logic_error when both options were given.
    static void conflictingOptions(const boost::program_options::variables_map& in_vm, const char* in_szFirst,
                                   const char* in_szSecond);

    static const char* getSetCwdOptionName();  // "setcwd"
    static const char* getPutEnvOptionName();  // "putenv"

    // --- Read access (programs and tests) ---
    bool isHelpRequested() const { return m_bHelp; }
    bool isBuildInfoRequested() const { return m_bBuildInfo; }
    const std::vector<std::string>& getGlobalConfigUrls() const { return m_vGlobalConfigUrls; }
    const std::vector<std::string>& getParamInfoRegexps() const { return m_vParamInfoRegexps; }
    const boost::program_options::variables_map& getVarsMap() const { return m_varsMap; }
    const CmdlineArgVector& getOrigArgVector() const { return m_origArgVector; }
    // Zero before configure(); ACE_Time_Value::max_time means infinite.
    const ACE_Time_Value& getKillTimeout() const { return m_killTimeout; }
    const ACE_Time_Value& getExitTimeout() const { return m_exitTimeout; }
    // Empty when the registry refused the alarm (one frame per process).
    const AlarmRegistry::AlarmPtr& getSysConfigErrorAlarm() const { return m_pSysConfigErrorAlarm; }

protected:
    // For classes that derive from the frame virtually: the same as
    // ApplicationImpl(nullptr).
    ApplicationImpl();

    boost::program_options::options_description m_allowedOptions;
    boost::program_options::options_description m_hiddenOptions;
    boost::program_options::positional_options_description m_positionalOptions;
    boost::program_options::variables_map m_varsMap;
    CmdlineArgVector m_origArgVector;
    std::vector<std::string> m_vGlobalConfigUrls;
    bool m_bHelp;
    ACE_Time_Value m_killTimeout;
    ACE_Time_Value m_exitTimeout;
    std::vector<std::string> m_vParamInfoRegexps;
    bool m_bBuildInfo;
    ACE_Profile_Timer m_profileTimer;
    AlarmRegistry::AlarmPtr m_pSysConfigErrorAlarm;

private:
    void construct();
    // Reads an int time-out parameter: infinite when absent or negative.
    void readTimeout(const char* in_szParamName, ACE_Time_Value& out_timeout) const;
};

} // namespace Telvaro

#endif
