#include <telvaro/SingletonRegistry.h>

#include <ace/Guard_T.h>
#include <ace/Object_Manager.h>
#include <ace/Singleton.h>
#include <ace/Thread_Mutex.h>

#include <string>
#include <unordered_map>

namespace Telvaro {

namespace {
void deleteObjectCleanupFunc(void* in_pObject, void*) {
    delete static_cast<Object*>(in_pObject);
}
} // namespace

// The map owns copies of the names, never the objects.
class SingletonRegistryImpl : public SingletonRegistry {
public:
    SingletonRegistryImpl() { m_objects.reserve(64); }
    ~SingletonRegistryImpl() override {}

    void* find(const char* in_szName) const override {
        if (!in_szName) return nullptr;
        ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
        auto it = m_objects.find(in_szName);
        return it == m_objects.end() ? nullptr : it->second;
    }

    void* insert(const char* in_szName, void* in_pObject, CleanupFunc in_pCleanup, void* in_pCleanupArg) override {
        if (!in_pObject || !in_szName) return nullptr;
        {
            ACE_Guard<ACE_Thread_Mutex> guard(m_mutex);
            auto result = m_objects.emplace(in_szName, in_pObject);
            if (!result.second) return result.first->second;
        }
        // The exit hook is handed over outside our lock, so the object
        // manager's lock is never taken inside ours.
        if (in_pCleanup) ACE_Object_Manager::at_exit(in_pObject, in_pCleanup, in_pCleanupArg);
        return in_pObject;
    }

    Object* findObject(const char* in_szName) const override {
        return static_cast<Object*>(find(in_szName));
    }

    Object* insertObject(const char* in_szName, Object* in_pObject, bool in_bCleanupAtExit) override {
        return static_cast<Object*>(
            insert(in_szName, in_pObject, in_bCleanupAtExit ? &deleteObjectCleanupFunc : nullptr, nullptr));
    }

private:
    mutable ACE_Thread_Mutex m_mutex;
    std::unordered_map<std::string, void*> m_objects;
};

SingletonRegistry* SingletonRegistry::getInstance() {
    return ACE_Singleton<SingletonRegistryImpl, ACE_Thread_Mutex>::instance();
}

} // namespace Telvaro

namespace {
// The registry exists as soon as the library is loaded.
[[maybe_unused]] Telvaro::SingletonRegistry* const __force_init_SingletonRegistry__ =
    Telvaro::SingletonRegistry::getInstance();
} // namespace
