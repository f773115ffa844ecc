// The process-wide configuration.
//
//     TSHandle<GlobalConfig> hConfig = GlobalConfig::getInstance();
//     int iPort = 5060;
//     hConfig->getIntParameter("voxmantle.sip.port", iPort);
//
// It exists from the moment the library is loaded until process exit.  The
// application frame fills it at start-up from configuration URLs (parameter
// files, or a configuration model for other URL schemes), adds the defaults
// of the parameter definitions and configures the loggers from it.  Every
// operation is safe from any thread (one read-write lock per configuration).
#ifndef TELVARO_GLOBALCONFIG_H
#define TELVARO_GLOBALCONFIG_H

#include <telvaro/Configuration.h>
#include <telvaro/Handle.h>
#include <telvaro/LimitedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/RunMode.h>

#include <ace/Cleanup.h>

#include <pthread.h>

#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Telvaro {

// The observer type of addObserver/removeObserver (no observer is kept).
class ConfigurationObserver : public virtual Object {
public:
    ~ConfigurationObserver() override {}
};

// The read-only view of the process-wide configuration.
class GlobalConfig : public virtual ROConfiguration, public virtual OutputStreamable {
public:
    ~GlobalConfig() override {}

    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override = 0;

    // Loads every URL in order under one hold of the write lock.  A URL is
    // "<scheme>://<host>/<path>": scheme "file" (any case) reads <path> as a
    // file name (so "file:///etc/a" reads "etc/a", "file:////etc/a" reads
    // "/etc/a"); any other scheme asks the configuration model with the
    // whole URL; a text that is no such URL is read as a file name.  A
    // reference may point into a later URL of the same call.  False when a
    // URL failed (the others are still loaded) or references stay
    // unresolved; what was stored stays stored.
    virtual bool load(const std::vector<std::string>& in_vUrls) = 0;
    virtual bool load(const char* in_szFileName) = 0;
    virtual bool load(std::istream& in) = 0;
    // load() of the URLs given with the command-line option in_szOptionName.
    virtual bool initialize(int in_iArgc, char** in_ppArgv, const char* in_szOptionName) = 0;
    // Adds the definitions' defaults for the parameters not set.
    virtual bool addDefaults(bool in_bIncludeDeprecated) = 0;
    // From now on nothing can be stored.
    virtual void writeProtect() = 0;
    // Warns about every stored name the definitions lack (those whose first
    // component is "log4cplus" excepted); true when there is none.
    virtual bool warnOnUnknownParameterNames() const = 0;
    // From now on only parameters defined as run-time settable can be set.
    virtual void declareRunTime() = 0;
    // Configures the loggers for the run mode: from the properties file
    // named by "voxmantle.infra.Logger.PropertiesFile.<mode>" when set, else
    // from the stored "log4cplus" entries.
    virtual bool configureLogger(RunMode in_mode) const = 0;
    virtual bool configureLogger(std::ostream& out_errors, RunMode in_mode) const = 0;
    // Copies the subtree named by in_szPrefix (names relative to it; the
    // whole store for an empty prefix) into out_trie; empties out_trie when
    // there is no such subtree.
    virtual void convertTo(ParameterTrie& out_trie, const char* in_szPrefix) const = 0;
    // Accepted and ignored: no observer is kept or notified.
    virtual void addObserver(const char* in_szPrefix, LimitedObjPtr<ConfigurationObserver> in_pObserver) = 0;
    virtual bool removeObserver(LimitedObjPtr<ConfigurationObserver> in_pObserver) = 0;

    // The process-wide configuration; never empty while the library is loaded.
    static const TSHandle<GlobalConfig>& getInstance();

    // Reads the values of the repeatable option in_szOptionName into
    // io_vUrls (replacing its contents) when the command line parses and
    // holds the option; otherwise io_vUrls is left as it was.  Any option
    // other than in_szOptionName makes the parse fail.
    static void getConfigOptionsFromCmdline(int in_iArgc, char** in_ppArgv, std::vector<std::string>& io_vUrls,
                                            const char* in_szOptionName);
};

// The writable view.
class RWGlobalConfig : public virtual GlobalConfig, public virtual Configuration {
public:
    ~RWGlobalConfig() override {}

    // Stores a value for a defined parameter with exactly its defined type;
    // refused (false, logged) for an unknown name, another type, a
    // write-protected configuration or, after declareRunTime(), a parameter
    // that is not run-time settable.
    bool setParameter(const char* in_szParamName, const ParameterValue& in_value) override = 0;

    static const TSHandle<RWGlobalConfig>& getInstance();
};

// Name and value texts that a configuration model gives for one URL.
typedef std::vector<std::pair<std::string, std::string>> ConfigModelNameValues;

// Reads the parameters of one model URL into out_vNameValues; false (after
// reporting why) when it cannot.  Runs under the configuration's write lock.
typedef bool (*ConfigModelReader)(const std::string& in_strUrl, ConfigModelNameValues& out_vNameValues);

// The Python configuration model: calls
// telvaro.infra.ConfigPropertiesModel.getPropertyNameValuesForGivenSetsAndHostnames
// with the URL in the embedded interpreter.
bool readPythonConfigModel(const std::string& in_strUrl, ConfigModelNameValues& out_vNameValues);

// Replaces the reader used for model URLs (null restores the Python model);
// returns the previous one.
ConfigModelReader setConfigModelReader(ConfigModelReader in_pReader);

// The implementation: a ParameterTrie under a reader-preferring read-write
// lock, a write-protection flag and a run-time flag.  The process-wide
// instance is made by RWGlobalConfig::getInstance(); further instances
// (tools, tests) are independent stores.
class GlobalConfigImpl : public RWGlobalConfig {
public:
    // in_bProcessWide: this is the process's configuration, whose
    // "voxmantle.infra.abortOnAssert" the assertions follow.
    explicit GlobalConfigImpl(bool in_bProcessWide = false);
    ~GlobalConfigImpl() override;

    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override;
    bool load(const std::vector<std::string>& in_vUrls) override;
    bool load(const char* in_szFileName) override;
    bool load(std::istream& in) override;
    bool initialize(int in_iArgc, char** in_ppArgv, const char* in_szOptionName) override;
    bool addDefaults(bool in_bIncludeDeprecated) override;
    void writeProtect() override;
    bool warnOnUnknownParameterNames() const override;
    void declareRunTime() override;
    bool configureLogger(RunMode in_mode) const override;
    bool configureLogger(std::ostream& out_errors, RunMode in_mode) const override;
    void convertTo(ParameterTrie& out_trie, const char* in_szPrefix) const override;
    void addObserver(const char* in_szPrefix, LimitedObjPtr<ConfigurationObserver> in_pObserver) override;
    bool removeObserver(LimitedObjPtr<ConfigurationObserver> in_pObserver) override;
    bool setParameter(const char* in_szParamName, const ParameterValue& in_value) override;

    // Configures the loggers (and, when the source sets
    // "log4cplus.appender.CALL_LOG_APPENDER.Directory", per-call logging)
    // from a parameter tree.
    virtual bool configureLogger(const ParameterTrie& in_source, std::ostream& out_errors) const;
    std::ostream& write(std::ostream& out) const override;

    TELVARO_CLASS_MEM_ALLOCATOR("GlobalConfigImpl")

private:
    GlobalConfigImpl(const GlobalConfigImpl&) = delete;
    GlobalConfigImpl& operator=(const GlobalConfigImpl&) = delete;

    class ReadGuard;
    class WriteGuard;

    // The steps run with the write lock held.
    bool loadNoMutex(std::istream& in, ParameterTrie::LineVector& io_vUnresolved);
    bool loadFileNoMutex(const char* in_szFileName, ParameterTrie::LineVector& io_vUnresolved);
    bool loadDBURLNoMutex(const std::string& in_strUrl, ParameterTrie::LineVector& io_vUnresolved);
    bool loadUrlsNoMutex(const std::vector<std::string>& in_vUrls, ParameterTrie::LineVector& io_vUnresolved);
    // Runs with the read lock held.
    bool configureLoggerFromPropsFile(const std::string& in_strFileName, std::ostream& out_errors) const;
    // Keeps the assertions' copy of "voxmantle.infra.abortOnAssert" up to
    // date (process-wide instance only; write lock held).
    void publishAbortSetting() const;

    // False when the lock could not be taken (errno set).
    bool lockRead() const;
    bool lockWrite() const;
    void unlock() const;

    bool m_bWriteProtected;
    bool m_bRunTime;
    ParameterTrie m_trie;
    mutable pthread_rwlock_t m_lock;
    const bool m_bProcessWide;
};

// The owning handle of the process-wide configuration, deleted by the ACE
// object manager at process exit.
class AceCleanupGlobalConfigHandle : public TSHandle<RWGlobalConfig>, public ACE_Cleanup {
public:
    explicit AceCleanupGlobalConfigHandle(RWGlobalConfig* in_pConfig);
    ~AceCleanupGlobalConfigHandle() override;
};

} // namespace Telvaro

#endif
