/*
 * Holds what all on-demand singletons share: one recursive mutex, created when the library loads
 * and deleted by ACE_Object_Manager at exit, and a logger. Registry look-ups run under that mutex.
 * sCheck reports failed conditions, and a thread-local flag makes it ignore any check that fails
 * while that report is in progress.
 */
#include <telvaro/OnDemandSingleton.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <ace/Object_Manager.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.OnDemandSingleton")

namespace Telvaro {

namespace {
void deleteMutexCleanupFunc(void* in_pMutex, void*) {
    delete static_cast<ACE_Recursive_Thread_Mutex*>(in_pMutex);
}

ACE_Recursive_Thread_Mutex* createMutex() {
    ACE_Recursive_Thread_Mutex* pMutex = new ACE_Recursive_Thread_Mutex();
    ACE_Object_Manager::at_exit(pMutex, &deleteMutexCleanupFunc, nullptr);
    return pMutex;
}

// Set while this thread reports a failed check.
thread_local bool s_bReporting = false;
} // namespace

const Logger& OnDemandSingletonNoT::sGetLogger() {
    return *fileScopeLogger();
}

ACE_Recursive_Thread_Mutex& OnDemandSingletonNoT::sGetMutex() {
    // The mutex is kept by pointer and freed through the at_exit hook, not by a static destructor.
    static ACE_Recursive_Thread_Mutex* const s_pMutex = createMutex();
    return *s_pMutex;
}

bool OnDemandSingletonNoT::sIsRegistered(const char* in_szRegistryName) {
    ACE_Guard<ACE_Recursive_Thread_Mutex> guard(sGetMutex());
    return SingletonRegistry::getInstance()->find(in_szRegistryName) != nullptr;
}

void OnDemandSingletonNoT::sCheck(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine) {
    // A check that fails while the same thread is already reporting returns at once, so the
    // reporting path cannot recurse.
    if (in_bCondition || s_bReporting) return;
    struct ReportingScope {
        ReportingScope() { s_bReporting = true; }
        ~ReportingScope() { s_bReporting = false; }
    } scope;
    Assertion(false, in_szText, sGetLogger(), in_szFile, in_iLine);
}

} // namespace Telvaro

namespace {
// The on-demand mutex and logger exist as soon as the library is loaded.
[[maybe_unused]] ACE_Recursive_Thread_Mutex* const __force_init_OnDemandSingletonNoT__ =
    &Telvaro::OnDemandSingletonNoT::sGetMutex();
[[maybe_unused]] const Telvaro::Logger* const __force_init_OnDemandSingletonLogger__ =
    &Telvaro::OnDemandSingletonNoT::sGetLogger();
} // namespace
