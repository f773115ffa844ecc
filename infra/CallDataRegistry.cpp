/*
 * Keeps one reference-counted record per call id in a hash behind a singleton registry.
 * getCallData creates or finds the record and returns a handle holding one reference. Copying,
 * assigning, releasing and destroying handles move that count through incrementRefCount and
 * decrementRefCount, and the last decrement deletes the record with its appender. m_registryLock
 * guards the hash and the shared scratch key m_strKey, m_refCountLock guards the counts, the lazy
 * appender and the factory, and where both are held the registry lock is taken first.
 */
#include <telvaro/CallDataRegistry.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/SingletonRegistry.h>

#include <ace/Guard_T.h>

#include <new>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.CallData")

namespace Telvaro {

typedef ACE_Guard<ACE_Thread_Mutex> LockGuard;

// ---------------------------------------------------------------------------
// CallData

CallData::~CallData() {}

// ---------------------------------------------------------------------------
// CallDataRegistry

CallDataRegistry::~CallDataRegistry() {}

// Created on first call and registered as an eager singleton; the function-local static makes
// concurrent first calls construct once.
CallDataRegistry* CallDataRegistry::getInstance() {
    static CallDataRegistryImpl* const s_pInstance =
        registerEagerSingleton(new CallDataRegistryImpl, "CallDataRegistryImpl::Singleton");
    return s_pInstance;
}

// ---------------------------------------------------------------------------
// CallDataHandle

CallDataRegistry::CallDataHandle::CallDataHandle() : m_pCallData(nullptr), m_pRegistry(nullptr) {}

// A null call id becomes an empty id; the handle holds no record until the registry fills it in.
CallDataRegistry::CallDataHandle::CallDataHandle(const char* in_szCallId)
    : m_strCallId(in_szCallId ? in_szCallId : ""), m_pCallData(nullptr), m_pRegistry(nullptr) {}

// A copy of a live handle is a second reference, taken through the registry by call id.
CallDataRegistry::CallDataHandle::CallDataHandle(const CallDataHandle& in_other)
    : m_strCallId(in_other.m_strCallId), m_pCallData(in_other.m_pCallData), m_pRegistry(in_other.m_pRegistry) {
    if (m_pCallData) m_pRegistry->incrementRefCount(m_strCallId.c_str());
}

CallDataRegistry::CallDataHandle& CallDataRegistry::CallDataHandle::operator=(const CallDataHandle& in_other) {
    if (this == &in_other) return *this;
    // The new reference is taken before the old one goes, so assigning a
    // handle on the same record never lets its count touch 0 on the way.
    if (in_other.m_pCallData) in_other.m_pRegistry->incrementRefCount(in_other.m_strCallId.c_str());
    if (m_pCallData) m_pRegistry->decrementRefCount(m_strCallId.c_str());
    m_strCallId = in_other.m_strCallId;
    m_pCallData = in_other.m_pCallData;
    m_pRegistry = in_other.m_pRegistry;
    return *this;
}

CallDataRegistry::CallDataHandle::~CallDataHandle() {
    if (m_pCallData) m_pRegistry->decrementRefCount(m_strCallId.c_str());
}

// Drops the reference early and empties the handle, so its destructor has nothing left to release.
void CallDataRegistry::CallDataHandle::releaseObject() {
    if (!m_pCallData) return;
    m_pRegistry->decrementRefCount(m_strCallId.c_str());
    m_strCallId.clear();
    m_pCallData = nullptr;
    m_pRegistry = nullptr;
}

CallData* CallDataRegistry::CallDataHandle::operator->() const {
    Assertion(m_pCallData != nullptr, "! this->m_pCallData.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    return m_pCallData;
}

CallData* CallDataRegistry::CallDataHandle::get() const { return m_pCallData; }

bool CallDataRegistry::CallDataHandle::isNull() const { return m_pCallData == nullptr; }

// ---------------------------------------------------------------------------
// CallDataImpl

CallDataRegistry::CallDataImpl::CallDataImpl(const char* in_szCallId, CallDataRegistryImpl& in_registry)
    : m_strCallId(in_szCallId ? in_szCallId : ""), m_uiRefCount(0), m_bAppenderMade(false), m_registry(in_registry) {}

CallDataRegistry::CallDataImpl::~CallDataImpl() {}

// Uses the reference-count lock, the same one configure holds, so the factory is not reconfigured
// while it makes this appender.
log4cplus::Appender* CallDataRegistry::CallDataImpl::getAppender() {
    LockGuard guard(m_registry.m_refCountLock);
    if (!m_bAppenderMade) {
        // Asked once per record, whatever the answer.
        m_bAppenderMade = true;
        FileCallAppender* pAppender = m_registry.m_factory.newAppender(m_strCallId.c_str());
        // A null answer from the factory (unconfigured, refused id, a call skipped by the one-in-N
        // rule, or a failed open) leaves the record without an appender for good, and get returns
        // null.
        if (pAppender) m_pAppender = log4cplus::SharedAppenderPtr(pAppender);
    }
    return m_pAppender.get();
}

// ---------------------------------------------------------------------------
// CallDataRegistryImpl

CallDataRegistryImpl::CallDataRegistryImpl() : m_uiMaxNumCall(0) {}

// Deletes every record still present, whatever its count; handles still pointing at them must not
// be used afterwards.
CallDataRegistryImpl::~CallDataRegistryImpl() {
    for (CallDataHash::iterator it = m_callDataHash.begin(); it != m_callDataHash.end(); ++it) {
        delete it->second;
        it->second = nullptr;
    }
    m_callDataHash.clear();
}

bool CallDataRegistryImpl::configure(const ParameterTrie& in_trie) {
    // The reference-count lock too: a reconfiguration while calls are being
    // served must not change the factory under an appender being made.
    LockGuard guard(m_registryLock);
    LockGuard refGuard(m_refCountLock);
    return m_factory.configure(in_trie);
}

CallDataRegistry::CallDataHandle CallDataRegistryImpl::getCallData(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallDataRegistryImpl::getCallData");
    Assertion(in_szCallId != nullptr, "in_szCallId != 0", *fileScopeLogger(), __FILE__, __LINE__);
    const char* szCallId = in_szCallId ? in_szCallId : "";

    // The handle starts empty and gets its record only under the lock; every early return leaves
    // it null.
    CallDataHandle hResult(szCallId);
    {
        LockGuard guard(m_registryLock);
        m_strKey.assign(szCallId);
        // Inserting a null placeholder either finds an existing entry or claims a new one in a
        // single lookup; a null value also counts as absent and gets a fresh record.
        const std::pair<CallDataHash::iterator, bool> inserted = m_callDataHash.insert(m_strKey, nullptr);
        CallDataImpl* pCallData = inserted.first->second;
        if (inserted.second || !pCallData) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "CallDataRegistryImpl::getCallData"
                                                      << " : " << "Call start : " << szCallId << " ("
                                                      << m_callDataHash.size() << " active call(s))");
            // The peak counts the new entry: with 2 calls active, a third start makes the size 3
            // and raises the maximum to 3 if it was lower.
            if (m_uiMaxNumCall < m_callDataHash.size()) m_uiMaxNumCall = m_callDataHash.size();
            try {
                pCallData = new CallDataImpl(szCallId, *this);
            } catch (const std::bad_alloc&) {
                pCallData = nullptr;
            }
            // On allocation failure the placeholder is removed so that no null entry stays in the
            // hash; the failure is then reported and the empty handle returned.
            if (!pCallData) {
                m_callDataHash.erase(m_strKey);
                Assertion(false, "! hResult.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
                return hResult;
            }
            inserted.first->second = pCallData;
        } else {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "CallDataRegistryImpl::getCallData"
                                                      << " : " << "Call already exists  : " << szCallId << " ("
                                                      << m_callDataHash.size() << " active call(s))");
        }
        {
            LockGuard refGuard(m_refCountLock);
            // The count rises while the registry lock is still held, so no decrement can delete
            // the record between the lookup and the increment.
            ++pCallData->m_uiRefCount;
        }
        hResult.m_pCallData = pCallData;
        hResult.m_pRegistry = this;
    }
    Assertion(!hResult.isNull(), "! hResult.isNull()", *fileScopeLogger(), __FILE__, __LINE__);
    return hResult;
}

void CallDataRegistryImpl::incrementRefCount(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallDataRegistryImpl::::incrementRefCount");
    LockGuard guard(m_registryLock);
    CallDataImpl* const pCallData = findRecord_i(in_szCallId);
    if (!pCallData) return;
    LockGuard refGuard(m_refCountLock);
    ++pCallData->m_uiRefCount;
}

// Only called with m_registryLock held. It leaves the id in m_strKey, which the caller may use
// afterwards; an unknown id or a null entry is reported and gives null.
CallDataRegistryImpl::CallDataImpl* CallDataRegistryImpl::findRecord_i(const char* in_szCallId) {
    m_strKey.assign(in_szCallId ? in_szCallId : "");
    const CallDataHash::iterator found = m_callDataHash.find(m_strKey);
    const bool bFound = found != m_callDataHash.end() && found->second != nullptr;
    Assertion(bFound, "found != m_callDataHash.end()", *fileScopeLogger(), __FILE__, __LINE__);
    return bFound ? found->second : nullptr;
}

void CallDataRegistryImpl::decrementRefCount(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "CallDataRegistryImpl::decrementRefCount");
    LockGuard guard(m_registryLock);
    CallDataImpl* const pCallData = findRecord_i(in_szCallId);
    if (!pCallData) return;

    LockGuard refGuard(m_refCountLock);
    const std::uint64_t uiRefCnt = pCallData->m_uiRefCount;
    Assertion(uiRefCnt > 0, "uiRefCnt > 0", *fileScopeLogger(), __FILE__, __LINE__);
    // With abort off, a zero count returns here rather than wrapping below zero.
    if (uiRefCnt == 0) return;
    if (--pCallData->m_uiRefCount != 0) return;

    // The last reference: the record goes, and with it the call's appender,
    // which writes the file's closing line and closes it.  This happens
    // under the registry lock so that a new call of the same id cannot open
    // (and truncate) the file before the old one is closed.
    delete pCallData;
    // m_strKey still holds this id from findRecord_i, and the lock keeps it from changing.
    m_callDataHash.erase(m_strKey);
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "CallDataRegistryImpl::decrementRefCount"
                                              << " : " << "Call end : " << m_strKey << " ("
                                              << m_callDataHash.size() << " active call(s))");
}

std::uint64_t CallDataRegistryImpl::getCurrentNumCall() const {
    LockGuard guard(m_registryLock);
    return m_callDataHash.size();
}

std::uint64_t CallDataRegistryImpl::getMaxNumCall() const {
    LockGuard guard(m_registryLock);
    return m_uiMaxNumCall;
}

// Unknown ids count as 0 references.
std::uint64_t CallDataRegistryImpl::getRefCount(const char* in_szCallId) const {
    LockGuard guard(m_registryLock);
    m_strKey.assign(in_szCallId ? in_szCallId : "");
    const CallDataHash::const_iterator found = m_callDataHash.find(m_strKey);
    if (found == m_callDataHash.end() || !found->second) return 0;
    LockGuard refGuard(m_refCountLock);
    return found->second->m_uiRefCount;
}

} // namespace Telvaro

namespace {
// Builds the registry when the library loads, before any call can ask for it.
[[maybe_unused]] Telvaro::CallDataRegistry* const __force_init_CallDataRegistry__ =
    Telvaro::CallDataRegistry::getInstance();
}
