/*
 * Keeps a process-wide table from names to object handles. registerInstance fills it, getInstances
 * reads it and deregister empties it one name at a time. Every table access happens under the one
 * static mutex. That mutex also covers the shared scratch string the name is copied into before
 * each lookup. A null name is refused before the lock is taken.
 */
#include <telvaro/RegistrationSingleton.h>

#include <telvaro/Logger.h>

#include <ace/Guard_T.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.RegistrationSingleton")

namespace Telvaro {

RegistrationSingleton::ObjectHash RegistrationSingleton::s_objectHash(100);
std::string RegistrationSingleton::s_strScratchName;
ACE_Thread_Mutex RegistrationSingleton::s_mutex;

bool RegistrationSingleton::registerInstance(const char* in_szName, TSHandle<Object> in_hObject) {
    const Logger& logger = *fileScopeLogger();
    TraceScope trace(logger, "RegistrationSingleton::registerInstance", logger.getLogLevel());
    if (!in_szName) {
        TELVARO_LOG_ERROR(logger, "Cannot register an object without a name");
        return false;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(s_mutex);
    TELVARO_LOG_DEBUG(logger, "Registring object named " << in_szName);
    s_strScratchName = in_szName;
    // The handle is stored as given, and the key is the scratch copy of the name.
    s_objectHash.emplace(s_strScratchName, in_hObject);
    TELVARO_LOG_DEBUG(logger, "Number of objects after registration = " << s_objectHash.size());
    return true;
}

std::vector<TSHandle<Object>> RegistrationSingleton::getInstances(const char* in_szName) {
    const Logger& logger = *fileScopeLogger();
    TraceScope trace(logger, "RegistrationSingleton::getInstances", logger.getLogLevel());
    // Empty both for a null name and for a name with no entry; the second case only logs at debug
    // level.
    std::vector<TSHandle<Object>> vInstances;
    if (!in_szName) {
        TELVARO_LOG_ERROR(logger, "Cannot look up an object without a name");
        return vInstances;
    }
    ACE_Guard<ACE_Thread_Mutex> guard(s_mutex);
    TELVARO_LOG_DEBUG(logger, "Getting object named " << in_szName);
    s_strScratchName = in_szName;
    auto range = s_objectHash.equal_range(s_strScratchName);
    // Handles are copied out under the lock, so the returned vector does not point into the table.
    for (auto it = range.first; it != range.second; ++it) vInstances.push_back(it->second);
    if (vInstances.empty()) {
        TELVARO_LOG_DEBUG(logger, "Can't find object with name " << in_szName << ", table size =  "
                                                                 << s_objectHash.size());
    }
    return vInstances;
}

bool RegistrationSingleton::deregister(const char* in_szName) {
    const Logger& logger = *fileScopeLogger();
    TraceScope trace(logger, "RegistrationSingleton::deregister", logger.getLogLevel());
    if (!in_szName) {
        TELVARO_LOG_ERROR(logger, "Cannot deregister an object without a name");
        return false;
    }
    // Declared before the guard: released after the mutex is given back.
    std::vector<TSHandle<Object>> vRemoved;
    ACE_Guard<ACE_Thread_Mutex> guard(s_mutex);
    TELVARO_LOG_DEBUG(logger, "Deregistring object named " << in_szName);
    s_strScratchName = in_szName;
    // Searches again after each erase, because erasing invalidates the iterator, until no entry
    // has the name. The result is true even when no entry had it.
    for (auto it = s_objectHash.find(s_strScratchName); it != s_objectHash.end();
         it = s_objectHash.find(s_strScratchName)) {
        vRemoved.push_back(std::move(it->second));
        s_objectHash.erase(it);
    }
    return true;
}

} // namespace Telvaro
