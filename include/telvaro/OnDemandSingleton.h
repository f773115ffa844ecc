// On-demand process-wide singletons with a per-thread cached pointer.
//
// The instance is created on the first getInstance() of any thread and
// registered in the SingletonRegistry under the bare class name (no
// "::Singleton" suffix), with a clean-up that deletes it at process exit.
// The look-up and the insertion happen under one process-wide recursive
// mutex, so two threads never create two instances; the mutex is recursive
// so that constructing one on-demand singleton may fetch another.  After a
// thread's first call the fetch reads that thread's own slot: no lock, no
// registry look-up.
//
// Usage.  T needs a default constructor reachable from OnDemandSingleton<T>
// (befriend it when the constructor is private) and a destructor reachable
// from deleteCleanupFunc<T> (public, or befriend that function), which
// deletes the instance at process exit:
//
//     // UnitTestSingleton.h
//     #include <telvaro/OnDemandSingleton.h>
//     class UnitTestSingleton {
//     public:
//         static UnitTestSingleton* getInstance() {
//             return Telvaro::OnDemandSingleton<UnitTestSingleton>::getInstance("UnitTestSingleton");
//         }
//         ~UnitTestSingleton();
//     private:
//         friend class Telvaro::OnDemandSingleton<UnitTestSingleton>;
//         UnitTestSingleton();
//     };
//
// Pass the same name on every call for one T.  isInitialized(name) tells,
// under the same mutex, whether the instance exists yet.
//
// The three checks of the creation path ("*ppSingleton != 0",
// "pFound == pNewObj", "pFound != 0") are reported as assertions on the
// logger "voxmantle.infra.OnDemandSingleton".
#ifndef TELVARO_ONDEMANDSINGLETON_H
#define TELVARO_ONDEMANDSINGLETON_H

#include <telvaro/SingletonRegistry.h>

#include <ace/Guard_T.h>
#include <ace/Recursive_Thread_Mutex.h>

namespace Telvaro {

class Logger;

class OnDemandSingletonNoT {
public:
    // The logger of the on-demand checks, "voxmantle.infra.OnDemandSingleton".
    static const Logger& sGetLogger();
    // The one recursive mutex guarding the creation of every on-demand singleton.
    static ACE_Recursive_Thread_Mutex& sGetMutex();
    // Under sGetMutex(): whether anything is registered under the name.
    static bool sIsRegistered(const char* in_szRegistryName);
    // Raises the assertion in_szText on sGetLogger() when in_bCondition is
    // false.  A check failing while one is being reported on the same thread
    // (the assertion itself may fetch an on-demand singleton) is dropped
    // instead of recursing.
    static void sCheck(bool in_bCondition, const char* in_szText, const char* in_szFile, int in_iLine);
};

template <class T>
class OnDemandSingleton {
public:
    // The process's instance of T, created and registered under
    // in_szRegistryName on first use.  Null only after a failed check.
    static T* getInstance(const char* in_szRegistryName) {
        Slot& slot = s_tsPSingleton;
        if (slot.m_bSet) {
            if (!slot.m_pSingleton)
                OnDemandSingletonNoT::sCheck(false, "*ppSingleton != 0", __FILE__, __LINE__);
            return slot.m_pSingleton;
        }
        return fetchAndCache(in_szRegistryName);
    }

    // Whether the instance has been created yet (by any thread or library).
    static bool isInitialized(const char* in_szRegistryName) {
        return OnDemandSingletonNoT::sIsRegistered(in_szRegistryName);
    }

private:
    // This thread's cache of the shared pointer; m_bSet once it was filled.
    struct Slot {
        bool m_bSet;
        T* m_pSingleton;
    };

    static T* fetchAndCache(const char* in_szRegistryName) {
        void* pFound = nullptr;
        {
            ACE_Guard<ACE_Recursive_Thread_Mutex> guard(OnDemandSingletonNoT::sGetMutex());
            SingletonRegistry* pRegistry = SingletonRegistry::getInstance();
            pFound = pRegistry->find(in_szRegistryName);
            if (!pFound) {
                T* pNewObj = new T();
                pFound = pRegistry->insert(in_szRegistryName, pNewObj, &deleteCleanupFunc<T>, nullptr);
                if (pFound != pNewObj) {
                    // Someone registered the name behind the mutex's back: the
                    // spare instance was never handed out, so it goes now.
                    deleteCleanupFunc<T>(pNewObj, nullptr);
                    OnDemandSingletonNoT::sCheck(false, "pFound == pNewObj", __FILE__, __LINE__);
                }
            }
        }
        T* pSingleton = static_cast<T*>(pFound);
        if (!pSingleton) OnDemandSingletonNoT::sCheck(false, "pFound != 0", __FILE__, __LINE__);
        Slot& slot = s_tsPSingleton;
        slot.m_pSingleton = pSingleton;
        slot.m_bSet = true;
        return pSingleton;
    }

    static thread_local Slot s_tsPSingleton;
};

template <class T>
thread_local typename OnDemandSingleton<T>::Slot OnDemandSingleton<T>::s_tsPSingleton = {false, nullptr};

} // namespace Telvaro

#endif
