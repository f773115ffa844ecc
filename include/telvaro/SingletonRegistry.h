// The process-wide registry of named singletons.
//
// The program is one executable and many shared libraries; a class compiled
// into several of them would otherwise get one instance per library.  Every
// process-wide singleton therefore registers itself here by name: whoever
// registers a name first owns it, every later creator takes the registered
// instance and disposes of its own.  A registered clean-up function runs at
// process exit through the ACE object manager.
//
// Eager singletons register under their class name followed by "::Singleton":
//
//     BuildInfo* BuildInfo::getInstance() {
//         static BuildInfo* const s_pInstance =
//             Telvaro::registerEagerSingleton(new BuildInfo, "BuildInfo::Singleton");
//         return s_pInstance;
//     }
//
// On-demand singletons (bare class name, per-thread cache) are in
// <telvaro/OnDemandSingleton.h>.
#ifndef TELVARO_SINGLETONREGISTRY_H
#define TELVARO_SINGLETONREGISTRY_H

#include <telvaro/Object.h>

namespace Telvaro {

class SingletonRegistry : public Object {
public:
    typedef void (*CleanupFunc)(void* in_pObject, void* in_pParam);

    ~SingletonRegistry() override {}

    // The object registered under in_szName, or null.
    virtual void* find(const char* in_szName) const = 0;

    // Registers in_pObject under in_szName and returns the object registered
    // under that name afterwards.  A null object or name registers nothing
    // and returns null.  When the name was free the object is stored and, if
    // in_pCleanup is not null, in_pCleanup(in_pObject, in_pCleanupArg) is
    // handed to the ACE object manager to run at process exit; the result is
    // in_pObject.  When the name is taken nothing changes and the result is
    // the object already registered: the caller disposes of its own.
    virtual void* insert(const char* in_szName, void* in_pObject, CleanupFunc in_pCleanup,
                         void* in_pCleanupArg) = 0;

    // find() for an Object.
    virtual Object* findObject(const char* in_szName) const = 0;

    // insert() for an Object; with in_bCleanupAtExit the object is deleted
    // at exit through its virtual destructor.
    virtual Object* insertObject(const char* in_szName, Object* in_pObject, bool in_bCleanupAtExit) = 0;

    // The process's registry (lives in libvoxmantle-infra, so there is one
    // per process whatever library asks).  Never null.
    static SingletonRegistry* getInstance();
};

// Clean-up function for singletons of class T: deletes the object as a T.
template <class T>
void deleteCleanupFunc(void* in_pObject, void* /*in_pParam*/) {
    delete static_cast<T*>(in_pObject);
}

// The eager-singleton step: offers in_pNew to the registry under in_szName
// (by convention "<Class>::Singleton") with deleteCleanupFunc<T>.  When
// another instance was registered first (by another library of the process,
// or a racing creator) in_pNew is deleted at once and the registered one is
// returned.  Every creator must register the same type T under that name.
template <class T>
T* registerEagerSingleton(T* in_pNew, const char* in_szName) {
    void* pFound = SingletonRegistry::getInstance()->insert(in_szName, in_pNew, &deleteCleanupFunc<T>, nullptr);
    if (pFound != in_pNew) deleteCleanupFunc<T>(in_pNew, nullptr);
    return static_cast<T*>(pFound);
}

} // namespace Telvaro

#endif
