#include <telvaro/AlarmRegistry.h>

#include <telvaro/Assertion.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/EmbeddedInterpreter.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/SingletonRegistry.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.AlarmRegistry")

namespace Telvaro {

// The lock and the observers of a registry.  Wrappers share it, so a wrapper
// that outlives clear() or the registry still has a valid lock.
struct AlarmRegistryCore {
    std::recursive_mutex mutex;
    std::vector<LimitedObjPtr<AlarmRegistry::Observer>> vObservers;

    // Every registry observer, in order, with the mutex held by the caller.
    void notify(const Alarm& in_alarm) {
        const std::vector<LimitedObjPtr<AlarmRegistry::Observer>> vCopy(vObservers);
        for (const LimitedObjPtr<AlarmRegistry::Observer>& pObserver : vCopy) pObserver->newAlarmState(in_alarm);
    }
};

namespace {

typedef std::lock_guard<std::recursive_mutex> RegistryLock;

// A registered alarm: every operation runs under the registry mutex; a state
// request that differs from the alarm's state is passed on and reported to
// the registry's observers.  Owns the wrapped alarm.  Every question about the
// alarm, its severity included, is answered by the wrapped alarm.
class MutexedAlarm : public virtual Alarm {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("MutexedAlarm")

    MutexedAlarm(const std::shared_ptr<AlarmRegistryCore>& in_pCore, Alarm* in_pAlarm)
        : m_pCore(in_pCore), m_hAlarm(in_pAlarm) {}
    ~MutexedAlarm() override {}
    MutexedAlarm(const MutexedAlarm&) = delete;
    MutexedAlarm& operator=(const MutexedAlarm&) = delete;

    std::ostream& writeAlarmId(std::ostream& out) const override {
        RegistryLock lock(m_pCore->mutex);
        return m_hAlarm->writeAlarmId(out);
    }
    std::ostream& writeDescription(std::ostream& out) const override {
        RegistryLock lock(m_pCore->mutex);
        return m_hAlarm->writeDescription(out);
    }
    std::ostream& write(std::ostream& out) const override {
        RegistryLock lock(m_pCore->mutex);
        return m_hAlarm->write(out);
    }
    Severity getSeverity() const override {
        RegistryLock lock(m_pCore->mutex);
        return m_hAlarm->getSeverity();
    }
    State getState() const override {
        RegistryLock lock(m_pCore->mutex);
        return m_hAlarm->getState();
    }
    void setState(State in_state) override {
        RegistryLock lock(m_pCore->mutex);
        if (in_state == m_hAlarm->getState()) return;
        m_hAlarm->setState(in_state);
        m_pCore->notify(*m_hAlarm);
    }
    void addObserver(LimitedObjPtr<Observer> in_pObserver) override {
        RegistryLock lock(m_pCore->mutex);
        m_hAlarm->addObserver(in_pObserver);
    }
    void removeObserver(LimitedObjPtr<Observer> in_pObserver) override {
        RegistryLock lock(m_pCore->mutex);
        m_hAlarm->removeObserver(in_pObserver);
    }

    // The identifier, before the wrapper is shared (no lock).
    std::string getIdUnlocked() const {
        std::ostringstream id;
        m_hAlarm->writeAlarmId(id);
        return id.str();
    }

private:
    std::shared_ptr<AlarmRegistryCore> m_pCore;
    CountedObjPtr<Alarm, ReferenceCount> m_hAlarm;
};

// The process's registry while it exists (null before and after).
std::atomic<AlarmRegistryImpl*> s_pProcessRegistry{nullptr};

} // namespace

// --- AlarmRegistry ---------------------------------------------------------------

bool AlarmRegistry::setAlarm(const std::string& in_strId) {
    AlarmPtr pAlarm = getAlarm(in_strId);
    TELVARO_ASSERT_LOG(! pAlarm.isNull(), *fileScopeLogger());
    if (pAlarm.isNull()) return false;
    pAlarm->set();
    return true;
}

bool AlarmRegistry::resetAlarm(const std::string& in_strId) {
    AlarmPtr pAlarm = getAlarm(in_strId);
    TELVARO_ASSERT_LOG(! pAlarm.isNull(), *fileScopeLogger());
    if (pAlarm.isNull()) return false;
    pAlarm->reset();
    return true;
}

AlarmRegistry& AlarmRegistry::getInstance() {
    static AlarmRegistryImpl* const s_pInstance = [] {
        AlarmRegistryImpl* pNew = new AlarmRegistryImpl;
        Python::EmbeddedInterpreter::getInstance();
        AlarmRegistryImpl* pFound = registerEagerSingleton(pNew, "AlarmRegistryImpl::Singleton");
        AlarmRegistryImpl* pExpected = nullptr;
        s_pProcessRegistry.compare_exchange_strong(pExpected, pFound);
        return pFound;
    }();
    return *s_pInstance;
}

AlarmRegistry* AlarmRegistry::sFindInstance() { return s_pProcessRegistry.load(); }

namespace {
[[maybe_unused]] AlarmRegistry& s_registryAtLoad = AlarmRegistry::getInstance();
}

// --- AlarmRegistryImpl -------------------------------------------------------------

AlarmRegistryImpl::AlarmRegistryImpl() : m_pCore(std::make_shared<AlarmRegistryCore>()), m_alarmHash() {
    m_alarmHash.reserve(100);
}

AlarmRegistryImpl::~AlarmRegistryImpl() {
    AlarmRegistryImpl* pThis = this;
    s_pProcessRegistry.compare_exchange_strong(pThis, nullptr);
    clear();
    RegistryLock lock(m_pCore->mutex);
    m_pCore->vObservers.clear();
}

AlarmRegistry::AlarmPtr AlarmRegistryImpl::addAlarm(Alarm* in_pAlarm, bool in_bReturnExisting) {
    TraceScope trace(*fileScopeLogger(), "AlarmRegistryImpl::addAlarm", fileScopeLogger()->getKnownLogLevel());
    if (!in_pAlarm) return AlarmPtr();
    MutexedAlarm* pWrapper = nullptr;
    try {
        pWrapper = new MutexedAlarm(m_pCore, in_pAlarm);
    } catch (...) {
        delete in_pAlarm;
        throw;
    }
    // Released after the mutex when the registration is refused, so the
    // alarm's destruction (a Python reference, say) never runs under it.
    AlarmPtr hNew(static_cast<Alarm*>(pWrapper));
    const std::string strId = pWrapper->getIdUnlocked();
    AlarmPtr hResult;
    {
        RegistryLock lock(m_pCore->mutex);
        auto found = m_alarmHash.find(strId);
        if (found != m_alarmHash.end()) {
            if (in_bReturnExisting) {
                TELVARO_LOG_DEBUG(*fileScopeLogger(),
                                  "AlarmRegistryImpl::addAlarm" << " : " << "Alarm is not unique : " << strId);
                hResult = found->second;
            } else {
                Assertion(false, "! \"alarm is not unique\"", *fileScopeLogger(), __FILE__, __LINE__);
            }
        } else {
            found = m_alarmHash.emplace(strId, hNew).first;
            TELVARO_ASSERT_LOG(found != m_alarmHash.end(), *fileScopeLogger());
            hResult = hNew;
        }
    }
    return hResult;
}

AlarmRegistry::AlarmPtr AlarmRegistryImpl::getAlarm(const std::string& in_strId) const {
    RegistryLock lock(m_pCore->mutex);
    auto found = m_alarmHash.find(in_strId);
    return found == m_alarmHash.end() ? AlarmPtr() : found->second;
}

void AlarmRegistryImpl::getAllAlarms(AlarmPtrVector& io_vAlarms) const {
    RegistryLock lock(m_pCore->mutex);
    io_vAlarms.reserve(io_vAlarms.size() + m_alarmHash.size());
    for (const auto& entry : m_alarmHash) io_vAlarms.push_back(entry.second);
}

void AlarmRegistryImpl::addObserver(LimitedObjPtr<Observer> in_pObserver) {
    if (in_pObserver.isNull()) return;
    RegistryLock lock(m_pCore->mutex);
    m_pCore->vObservers.push_back(in_pObserver);
}

void AlarmRegistryImpl::removeObserver(LimitedObjPtr<Observer> in_pObserver) {
    RegistryLock lock(m_pCore->mutex);
    auto& vObservers = m_pCore->vObservers;
    auto it = std::find(vObservers.begin(), vObservers.end(), in_pObserver);
    if (it != vObservers.end()) vObservers.erase(it);
}

void AlarmRegistryImpl::clear() {
    std::unordered_map<std::string, AlarmPtr> dropped;
    {
        RegistryLock lock(m_pCore->mutex);
        dropped.swap(m_alarmHash);
        m_alarmHash.reserve(100);
    }
    // The registry's references go here, outside the mutex: an alarm that
    // lives in Python takes the interpreter lock when it is destroyed.
}

std::size_t AlarmRegistryImpl::size() const {
    RegistryLock lock(m_pCore->mutex);
    return m_alarmHash.size();
}

} // namespace Telvaro
