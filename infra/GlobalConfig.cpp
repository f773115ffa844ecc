// The process-wide configuration: a ParameterTrie under a read-write lock,
// loaded from parameter files or a configuration model, and the logger
// set-up from it.
#include <telvaro/GlobalConfig.h>

#include <telvaro/Assertion.h>
#include <telvaro/CallDataRegistry.h>
#include <telvaro/FileUtil.h>
#include <telvaro/Logger.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/Regexx.h>
#include <telvaro/StringUtil.h>

#include <ace/Object_Manager.h>

#include <boost/program_options.hpp>

#include <ext/stdio_filebuf.h>

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.GlobalConfig")

namespace Telvaro {

namespace {

// The boolean value of this parameter decides whether failed assertions abort; publishAbortSetting
// reads it.
const char* const s_szAbortOnAssertName = "voxmantle.infra.abortOnAssert";
// The run mode string is appended to this prefix to name the parameter that holds the logger
// properties file for that mode.
const char* const s_szPropertiesFilePrefix = "voxmantle.infra.Logger.PropertiesFile.";
// The call logging facility is configured along with the logger only when this parameter is
// present.
const char* const s_szCallLogDirectoryName = "log4cplus.appender.CALL_LOG_APPENDER.Directory";

// The reader used for URLs that do not name a file. It is atomic so setConfigModelReader can swap
// it while loads run, and it is never null.
std::atomic<ConfigModelReader> s_pConfigModelReader{&readPythonConfigModel};

// Reports the lines no URL could resolve; in_vLines is a copy, so the
// caller's list stays as it was.
void isUnresolvedVectorEmpty(ParameterTrie::LineVector in_vLines, bool& io_bOK) {
    if (in_vLines.empty()) return;
    io_bOK = false;
    const Logger& logger = *fileScopeLogger();
    if (!logger.isEnabledFor(ERROR_LOG_LEVEL) || logger.getChainedNumAppender() == 0) return;
    std::ostringstream text;
    text << "Unable to complete the configuration. Unknown parameters:";
    for (const std::string& strLine : in_vLines) text << " [" << strLine << "]";
    logger.forcedLog(ERROR_LOG_LEVEL, text.str(), logBaseName(__FILE__), __LINE__);
}

// Why a pair from a configuration model cannot become one parameter line,
// or null when it can.
const char* refuseModelNameValue(const std::string& in_strName, const std::string& in_strValue) {
    // Each check keeps the generated "name=value" line from splitting or shifting: a line end
    // would start a second line, and a "=" in the name would move the point where name and value
    // split.
    if (in_strName.find('\n') != std::string::npos || in_strValue.find('\n') != std::string::npos) {
        return "a line end in the name or the value";
    }
    if (in_strName.find('\0') != std::string::npos || in_strValue.find('\0') != std::string::npos) {
        return "a NUL character in the name or the value";
    }
    if (in_strName.find('=') != std::string::npos) return "a \"=\" in the name";
    const std::string::size_type uiFirst = in_strName.find_first_not_of(" \t\v\f\r");
    // Example: the name "  #x" starts with '#' after its leading blanks, so its line would read as
    // a comment.
    if (uiFirst != std::string::npos && in_strName[uiFirst] == '#') return "a name that reads as a comment";
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The configuration model

ConfigModelReader setConfigModelReader(ConfigModelReader in_pReader) {
    // Passing null restores the default reader; the previous reader is returned so the caller can
    // put it back.
    return s_pConfigModelReader.exchange(in_pReader ? in_pReader : &readPythonConfigModel);
}

// ---------------------------------------------------------------------------
// Locking

class GlobalConfigImpl::ReadGuard {
public:
    // Holds the read lock for its scope. m_bLocked is initialized after m_config, as their
    // declaration order requires.
    explicit ReadGuard(const GlobalConfigImpl& in_config) : m_config(in_config), m_bLocked(m_config.lockRead()) {}
    ~ReadGuard() {
        if (m_bLocked) m_config.unlock();
    }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    const GlobalConfigImpl& m_config;
    // A lock that could not be taken (errno tells why) is not released:
    // above all not a write lock this thread holds and a read here could
    // not take.
    const bool m_bLocked;
};

// The same pattern with the exclusive lock, used by every operation that changes m_trie or the
// flags.
class GlobalConfigImpl::WriteGuard {
public:
    explicit WriteGuard(const GlobalConfigImpl& in_config) : m_config(in_config), m_bLocked(m_config.lockWrite()) {}
    ~WriteGuard() {
        if (m_bLocked) m_config.unlock();
    }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    const GlobalConfigImpl& m_config;
    // A lock that could not be taken (errno tells why) is not released:
    // above all not a write lock this thread holds and a read here could
    // not take.
    const bool m_bLocked;
};

// A lock error is left in errno; the operation goes on.  (A thread that
// holds the write lock, running a load, gets EDEADLK when it reads.)
bool GlobalConfigImpl::lockRead() const {
    // pthread lock functions return the error instead of setting errno; it is copied into errno so
    // callers see it the usual way.
    const int iError = ::pthread_rwlock_rdlock(&m_lock);
    if (iError) errno = iError;
    return iError == 0;
}

bool GlobalConfigImpl::lockWrite() const {
    const int iError = ::pthread_rwlock_wrlock(&m_lock);
    if (iError) errno = iError;
    return iError == 0;
}

// Errors are reported only through errno; the guards call this only when their lock was actually
// taken.
void GlobalConfigImpl::unlock() const {
    const int iError = ::pthread_rwlock_unlock(&m_lock);
    if (iError) errno = iError;
}

// ---------------------------------------------------------------------------
// Construction and the process-wide instance

GlobalConfigImpl::GlobalConfigImpl(bool in_bProcessWide)
    : m_bWriteProtected(false), m_bRunTime(false), m_trie(), m_bProcessWide(in_bProcessWide) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl ctor");
    // Readers first, and a thread holding the read lock may take it again.
    pthread_rwlockattr_t attributes;
    ::pthread_rwlockattr_init(&attributes);
    ::pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_READER_NP);
    ::pthread_rwlockattr_setpshared(&attributes, PTHREAD_PROCESS_PRIVATE);
    // A failed init is only left in errno; the attribute object is destroyed either way.
    const int iError = ::pthread_rwlock_init(&m_lock, &attributes);
    if (iError) errno = iError;
    ::pthread_rwlockattr_destroy(&attributes);
}

// Destroying the lock requires that no guard is still alive on another thread.
GlobalConfigImpl::~GlobalConfigImpl() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl dtor");
    // With no configuration behind the process handle no assertion aborts.
    if (m_bProcessWide) Assertion::sSetAbortSetting(Assertion::ABORT_UNSET);
    ::pthread_rwlock_destroy(&m_lock);
}

AceCleanupGlobalConfigHandle::AceCleanupGlobalConfigHandle(RWGlobalConfig* in_pConfig)
    : TSHandle<RWGlobalConfig>(in_pConfig) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AceCleanupGlobalConfigHandle ctor");
}

// Runs when the object manager cleans up at exit; release drops the handle's hold on the
// configuration.
AceCleanupGlobalConfigHandle::~AceCleanupGlobalConfigHandle() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "AceCleanupGlobalConfigHandle dtor");
    release();
}

namespace {

TSHandle<RWGlobalConfig>* createProcessConfiguration() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "RWGlobalConfig::getInstance");
    // Both objects are allocated once, on the first call of getInstance, and handed to the object
    // manager for cleanup at exit.
    AceCleanupGlobalConfigHandle* pHandle = new AceCleanupGlobalConfigHandle(new GlobalConfigImpl(true));
    // The object manager deletes the handle at process exit; when it can no
    // longer take it (process already exiting) the handle simply stays.
    ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(pHandle), nullptr, "Telvaro::AceCleanupGlobalConfigHandle");
    return pHandle;
}

} // namespace

const TSHandle<RWGlobalConfig>& RWGlobalConfig::getInstance() {
    // A function-local static is initialized exactly once, even under concurrent first calls.
    // Holding a raw pointer keeps it out of static destruction; cleanup goes through the at_exit
    // registration.
    static TSHandle<RWGlobalConfig>* const s_pHGlobalConfig = createProcessConfiguration();
    return *s_pHGlobalConfig;
}

const TSHandle<GlobalConfig>& GlobalConfig::getInstance() {
    // The read-only handle is built from the read-write handle on the first call.
    static const TSHandle<GlobalConfig> hConfig(RWGlobalConfig::getInstance());
    return hConfig;
}

// ---------------------------------------------------------------------------
// Reading

void GlobalConfigImpl::getParameter(const char* in_szParamName, ParameterValue& out_value) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::getParameter");
    ReadGuard guard(*this);
    m_trie.getParameter(in_szParamName, out_value);
}

void GlobalConfigImpl::convertTo(ParameterTrie& out_trie, const char* in_szPrefix) const {
    ReadGuard guard(*this);
    // Converting into its own trie is a no-op, which avoids assigning m_trie to itself.
    if (&out_trie == &m_trie) return;
    if (!in_szPrefix || !*in_szPrefix) {
        out_trie = m_trie;
        return;
    }
    // Example: a prefix such as "voxmantle.infra" copies the subtree at that node, and an unknown
    // prefix leaves the output trie empty.
    ParameterTrie::const_iterator it = m_trie.find(in_szPrefix);
    if (it.isEnd()) {
        out_trie.clearAll();
        return;
    }
    out_trie = static_cast<const ParameterValueTrie&>(*it.getNode());
}

// The whole trie is written under the read lock, so the output is one consistent snapshot.
std::ostream& GlobalConfigImpl::write(std::ostream& out) const {
    ReadGuard guard(*this);
    return m_trie.write(out);
}

bool GlobalConfigImpl::warnOnUnknownParameterNames() const {
    ReadGuard guard(*this);
    const ParameterInfoDB& definitions = ParameterInfoDB::getInstance();
    bool bAllKnown = true;
    std::string strName;
    std::string strClosest;
    for (ParameterTrie::const_iterator it = m_trie.begin(); it != m_trie.end(); ++it) {
        // Entries without a value are skipped, and names under "log4cplus" are logger properties
        // that are not checked against the parameter database.
        if (it.getValue().getType() == ParameterValue::UNDEF_TYPE) continue;
        const std::vector<std::string>& vPath = it.getPath();
        if (!vPath.empty() && vPath[0] == "log4cplus") continue;
        vectorToDottedString(vPath, strName);
        // strClosest receives the nearest known name, which is shown in the warning.
        if (definitions.validateParamName(strName.c_str(), strClosest)) continue;
        TELVARO_LOG_WARN(*fileScopeLogger(), "Unknown parameter : " << strName << ". Closest known parameter : "
                                                                    << strClosest);
        bAllKnown = false;
    }
    return bAllKnown;
}

// ---------------------------------------------------------------------------
// Writing

void GlobalConfigImpl::publishAbortSetting() const {
    // Only the process-wide instance drives assertion behaviour. Callers already hold the write
    // lock.
    if (!m_bProcessWide) return;
    ParameterValue value;
    m_trie.getParameter(s_szAbortOnAssertName, value);
    Assertion::AbortSetting setting = Assertion::ABORT_UNSET;
    // Any type other than boolean, an absent parameter included, yields ABORT_UNSET.
    if (value.getType() == ParameterValue::BOOL_TYPE) {
        setting = static_cast<bool>(value) ? Assertion::ABORT_ON : Assertion::ABORT_OFF;
    }
    Assertion::sSetAbortSetting(setting);
}

bool GlobalConfigImpl::setParameter(const char* in_szParamName, const ParameterValue& in_value) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::setParameter");
    const char* szName = in_szParamName ? in_szParamName : "";
    ParameterInfo info;
    // Name and type are checked against the parameter database before the lock is taken, so
    // invalid calls never wait for a load.
    if (!in_szParamName || !ParameterInfoDB::getInstance().retrieve(in_szParamName, info)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to set a Global Configuration parameter because the following "
                                              "parameter is not in the database : "
                                                  << szName);
        return false;
    }
    if (in_value.getType() != info.m_type) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to set a Global Configuration parameter because the following "
                                              "parameter has the wrong type : "
                                                  << szName);
        return false;
    }
    WriteGuard guard(*this);
    if (m_bWriteProtected) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "failed to set a Global Configuration parameter because it is write protected : " << szName);
        return false;
    }
    // Once declareRunTime was called, only parameters marked as settable at run time may change.
    if (m_bRunTime && !info.m_bRunTimeSettable) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to set a Global Configuration parameter because the following "
                                              "parameter can not be set at run-time : "
                                                  << szName);
        return false;
    }
    const bool bStored = m_trie.setParameter(in_szParamName, in_value);
    // Published whatever setParameter returned, since publishing just rereads the trie.
    publishAbortSetting();
    return bStored;
}

bool GlobalConfigImpl::addDefaults(bool in_bIncludeDeprecated) {
    WriteGuard guard(*this);
    if (m_bWriteProtected) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "can not set defaults in global config, it is write protected");
        return false;
    }
    // in_bIncludeDeprecated is passed straight to the database.
    ParameterInfoDB::getInstance().addDefaultsToConfig(m_trie, in_bIncludeDeprecated);
    publishAbortSetting();
    return true;
}

// Nothing in this file clears the flag again, so afterwards every set, default and load fails.
void GlobalConfigImpl::writeProtect() {
    WriteGuard guard(*this);
    m_bWriteProtected = true;
}

void GlobalConfigImpl::declareRunTime() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::declareRunTime");
    WriteGuard guard(*this);
    m_bRunTime = true;
}

void GlobalConfigImpl::addObserver(const char*, LimitedObjPtr<ConfigurationObserver>) {}

bool GlobalConfigImpl::removeObserver(LimitedObjPtr<ConfigurationObserver>) { return false; }

// ---------------------------------------------------------------------------
// Loading

bool GlobalConfigImpl::load(const std::vector<std::string>& in_vUrls) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::load(vector)");
    // An empty list fails before the lock is taken.
    if (in_vUrls.empty()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(),
                          "failed to load configuration to initialize Global Config because config URLs vector is empty");
        return false;
    }
    WriteGuard guard(*this);
    ParameterTrie::LineVector vUnresolved;
    // All URLs load under one write lock, so readers never see a partly applied list, and every
    // URL is tried even after one has failed.
    bool bOK = loadUrlsNoMutex(in_vUrls, vUnresolved);
    isUnresolvedVectorEmpty(vUnresolved, bOK);
    publishAbortSetting();
    return bOK;
}

bool GlobalConfigImpl::load(const char* in_szFileName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::load(const char*)");
    WriteGuard guard(*this);
    ParameterTrie::LineVector vUnresolved;
    bool bOK = loadFileNoMutex(in_szFileName, vUnresolved);
    isUnresolvedVectorEmpty(vUnresolved, bOK);
    publishAbortSetting();
    return bOK;
}

bool GlobalConfigImpl::load(std::istream& in) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::load(istream)");
    WriteGuard guard(*this);
    ParameterTrie::LineVector vUnresolved;
    bool bOK = loadNoMutex(in, vUnresolved);
    isUnresolvedVectorEmpty(vUnresolved, bOK);
    publishAbortSetting();
    return bOK;
}

// The NoMutex helpers expect the caller to hold the write lock. A URL that fails to load makes the
// result false, but the remaining URLs are still loaded.
bool GlobalConfigImpl::loadUrlsNoMutex(const std::vector<std::string>& in_vUrls,
                                       ParameterTrie::LineVector& io_vUnresolved) {
    static const Regexx s_urlPattern("^(\\w+)://[\\w\\.-]*/(.+)");
    bool bOK = true;
    for (const std::string& strUrl : in_vUrls) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "GlobalConfigImpl::load(vector)"
                                                  << " : "
                                                  << "Config URL: " << strUrl);
        bool bLoaded = false;
        RegexxMatch match;
        // A NUL inside the string would make c_str() cut the name short, so such a URL fails
        // instead.
        if (strUrl.find('\0') != std::string::npos) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to initialize Global Config : the configuration URL "
                                                      << strUrl.c_str() << "... holds a NUL character");
        } else if (!s_urlPattern.search(strUrl, match)) {
            bLoaded = loadFileNoMutex(strUrl.c_str(), io_vUnresolved);
        } else {
            const std::string strScheme = match.str(1);
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "Config URL prefix: " << strScheme);
            // The scheme is compared without regard to case, so "FILE" also means a file; every
            // other scheme goes to the configuration model reader.
            if (::strcasecmp(strScheme.c_str(), "file") == 0) {
                bLoaded = loadFileNoMutex(match.str(2).c_str(), io_vUnresolved);
            } else {
                bLoaded = loadDBURLNoMutex(strUrl, io_vUnresolved);
            }
        }
        if (!bLoaded) bOK = false;
    }
    return bOK;
}

bool GlobalConfigImpl::loadNoMutex(std::istream& in, ParameterTrie::LineVector& io_vUnresolved) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::loadNoMutex(std::istream)");
    // Checked here because every load path, file, URL list and model alike, ends in this function
    // under the write lock already held.
    if (m_bWriteProtected) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Global config is write protected. Not loading");
        return false;
    }
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Loading Global Config from istream");
    if (in.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to initialize global config from istream");
        return false;
    }
    try {
        // Lines are checked against the parameter database, and lines that cannot be resolved
        // collect in io_vUnresolved.
        m_trie.read(in, &ParameterInfoDB::getInstance(), '\n', true, &io_vUnresolved, nullptr);
    } catch (const std::exception& e) {
        // A stream whose exception mask asks for it; already logged by the read.
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "reading the configuration stream raised " << e.what());
    }
    // Every line a load stores may be the abort setting: keep the
    // assertions' copy current before anything else runs under this lock.
    publishAbortSetting();
    // The stream state decides the result, so a read that stopped on a stream error fails.
    if (in.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to initialize global config from istream");
        return false;
    }
    return true;
}

bool GlobalConfigImpl::loadFileNoMutex(const char* in_szFileName, ParameterTrie::LineVector& io_vUnresolved) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::loadFileNoMutex");
    // A null name is logged as empty and fails without any open.
    const char* szFileName = in_szFileName ? in_szFileName : "";
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Loading Global Config from " << szFileName);
    // Never blocks on a FIFO or a device: regular files only.
    std::string strError;
    bool bNotRegular = false;
    const int iFd = in_szFileName ? File::openRegularForReading(in_szFileName, strError, &bNotRegular) : -1;
    if (iFd == -1) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to initialize Global Config : unable to open "
                                                  << szFileName << " for reading"
                                                  << (bNotRegular ? ": " + strError : std::string()));
        return false;
    }
    // The filebuf takes over the descriptor and closes it when it is destroyed at the end of this
    // function.
    __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios_base::in);
    std::istream file(&buffer);
    if (!loadNoMutex(file, io_vUnresolved)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to initialize global config from " << szFileName);
        return false;
    }
    return true;
}

bool GlobalConfigImpl::loadDBURLNoMutex(const std::string& in_strUrl, ParameterTrie::LineVector& io_vUnresolved) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::loadDBURLNoMutex");
    ConfigModelNameValues vNameValues;
    // The reader is loaded once, so a concurrent setConfigModelReader cannot change it partway
    // through the call.
    const ConfigModelReader pReader = s_pConfigModelReader.load();
    // When the reader fails, nothing from this URL is stored.
    if (!pReader(in_strUrl, vNameValues)) return false;

    // One line per pair.  A pair that would not make exactly one line (a
    // line end in it, a "=" in the name) fails the URL: nothing of it is
    // stored.
    std::string strText;
    // The text is built completely before loading, so a refused pair stops the URL before any of
    // its pairs reach the trie.
    for (const auto& nameValue : vNameValues) {
        const char* szWhy = refuseModelNameValue(nameValue.first, nameValue.second);
        if (szWhy) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to load configuration URL " << in_strUrl
                                                      << " : the configuration model gave " << szWhy
                                                      << " for parameter \"" << nameValue.first.c_str() << "\"");
            return false;
        }
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Obtained param \"" << nameValue.first << "\" value: \""
                                                                  << nameValue.second << "\" from database");
        strText += nameValue.first;
        strText += '=';
        strText += nameValue.second;
        strText += '\n';
    }
    std::istringstream in(strText);
    return loadNoMutex(in, io_vUnresolved);
}

// ---------------------------------------------------------------------------
// Command line

bool GlobalConfigImpl::initialize(int in_iArgc, char** in_ppArgv, const char* in_szOptionName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::initialize");
    std::vector<std::string> vUrls;
    // Missing or malformed options leave vUrls empty, which is reported below.
    getConfigOptionsFromCmdline(in_iArgc, in_ppArgv, vUrls, in_szOptionName);
    if (vUrls.empty()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Failed to initialize the Global Config from command line because option "
                                                  << (in_szOptionName ? in_szOptionName : "") << " was not set.");
        return false;
    }
    // load takes the write lock itself.
    return load(vUrls);
}

void GlobalConfig::getConfigOptionsFromCmdline(int in_iArgc, char** in_ppArgv, std::vector<std::string>& io_vUrls,
                                               const char* in_szOptionName) {
    namespace po = boost::program_options;
    // Invalid arguments or a null argv entry return at once, leaving io_vUrls unchanged.
    if (in_iArgc < 1 || !in_ppArgv || !in_szOptionName || !*in_szOptionName) return;
    for (int i = 0; i < in_iArgc; ++i) {
        if (!in_ppArgv[i]) return;
    }
    try {
        po::options_description description("Allowed options", 80);
        // The option takes a vector, so it may be repeated; each occurrence adds one URL.
        description.add_options()(in_szOptionName, po::value<std::vector<std::string>>(), "");
        po::variables_map variables;
        po::store(po::parse_command_line(in_iArgc, in_ppArgv, description), variables);
        po::notify(variables);
        if (variables.count(in_szOptionName)) {
            // Replaces io_vUrls rather than appending to it.
            io_vUrls = variables[in_szOptionName].as<std::vector<std::string>>();
        }
    } catch (const std::exception& e) {
        // Parse errors such as unknown options are only logged at debug level, and io_vUrls stays
        // as it was.
        TELVARO_LOG_DEBUG(*fileScopeLogger(), e.what());
    }
}

// ---------------------------------------------------------------------------
// Logger set-up

bool GlobalConfigImpl::configureLogger(RunMode in_mode) const {
    std::ostringstream errors;
    // Errors are collected in a stream and logged once, tagged with the run mode.
    const bool bOK = configureLogger(errors, in_mode);
    if (!bOK) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "GlobalConfigImpl::configureLogger"
                                                  << "(" << getRunModeString(in_mode) << ") failed : " << errors.str());
    }
    return bOK;
}

// Returns false with the reason written to out_errors.
bool GlobalConfigImpl::configureLogger(std::ostream& out_errors, RunMode in_mode) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::configureLogger");
    // log4cplus is configured without this configuration's lock held: its
    // appenders create tasks and singletons, which take locks of their own
    // and then read this configuration.  What it needs is copied first.
    bool bFromFile = false;
    std::string strFileName;
    ParameterTrie properties;
    {
        ReadGuard guard(*this);
        // For a defined mode the parameter name is the prefix followed by the mode string; only a
        // string value selects a file, and any other type falls back to the global parameters.
        if (in_mode == RUN_MODE_UNDEF) {
            TELVARO_LOG_INFO(*fileScopeLogger(),
                             "Logger will be configured from the Global Configuration because the run mode is undefined");
        } else {
            const std::string strName = std::string(s_szPropertiesFilePrefix) + getRunModeString(in_mode);
            ParameterValue fileName;
            m_trie.getParameter(strName.c_str(), fileName);
            if (fileName.getType() == ParameterValue::STRING_TYPE) {
                const char* szFileName = fileName;
                strFileName = szFileName ? szFileName : "";
                bFromFile = true;
            } else {
                TELVARO_LOG_INFO(*fileScopeLogger(), "Logger will be configured from the Global Configuration because the "
                                                     "following parameter is undefined : "
                                                         << strName);
            }
        }
        // The whole trie is copied so the logger set-up can read it after the lock is released.
        if (!bFromFile) properties = m_trie;
    }
    // Both paths run after the guard's scope has ended.
    if (bFromFile) return configureLoggerFromPropsFile(strFileName, out_errors);
    if (!configureLogger(properties, out_errors)) return false;
    TELVARO_LOG_INFO(*fileScopeLogger(), "Logger successfully configured from Global Configuration");
    return true;
}

bool GlobalConfigImpl::configureLoggerFromPropsFile(const std::string& in_strFileName, std::ostream& out_errors) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::configureLoggerFromPropsFile");
    std::string strError;
    bool bNotRegular = false;
    // Only regular files are opened, so a FIFO named as the properties file cannot block the
    // set-up.
    const int iFd = File::openRegularForReading(in_strFileName.c_str(), strError, &bNotRegular);
    if (iFd == -1) {
        out_errors << "failed to configure logger from file " << in_strFileName << ". Unable to open for reading";
        if (bNotRegular) out_errors << ": " << strError;
        return false;
    }
    __gnu_cxx::stdio_filebuf<char> buffer(iFd, std::ios_base::in);
    std::istream file(&buffer);
    ParameterTrie properties;
    ParameterTrie::LineVector vUnresolved;
    {
        // References in the file may name global parameters.
        ReadGuard guard(*this);
        // No parameter database is used, so properties are free-form. References resolve against
        // m_trie, which is why the read lock is held only for this read.
        properties.read(file, nullptr, '\n', true, &vUnresolved, &m_trie);
    }
    if (file.fail()) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to configure logger from file " << in_strFileName);
        return false;
    }
    bool bOK = true;
    // Unresolved references fail the set-up before anything is configured.
    isUnresolvedVectorEmpty(vUnresolved, bOK);
    if (!bOK) return false;
    if (!configureLogger(properties, out_errors)) return false;
    TELVARO_LOG_INFO(*fileScopeLogger(), "Logger successfully configured from " << in_strFileName);
    return true;
}

// Applies a trie of properties that is already complete; both the global and the file paths end
// here.
bool GlobalConfigImpl::configureLogger(const ParameterTrie& in_source, std::ostream& out_errors) const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "GlobalConfigImpl::configureLogger(ParameterTrie)");
    // log4cplus is configured first, and the call log is set up only when that succeeded and the
    // directory parameter is present.
    if (!Logger::configure(in_source, out_errors)) return false;
    ParameterValue directory;
    in_source.getParameter(s_szCallLogDirectoryName, directory);
    if (directory.getType() != ParameterValue::UNDEF_TYPE) {
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Configuring the Call Logging Facility");
        if (!CallDataRegistry::getInstance()->configure(in_source)) {
            out_errors << "failed to configure the Call Logging facility";
            return false;
        }
    }
    return true;
}

} // namespace Telvaro

// The configuration exists as soon as the library is loaded and until exit.
namespace {
// Initializing these at namespace scope calls both getInstance functions during the library's
// static initialization.
[[maybe_unused]] const Telvaro::TSHandle<Telvaro::GlobalConfig> s_globalConfig = Telvaro::GlobalConfig::getInstance();
[[maybe_unused]] const Telvaro::TSHandle<Telvaro::RWGlobalConfig> s_rwGlobalConfig =
    Telvaro::RWGlobalConfig::getInstance();
} // namespace
