// The process-wide table of the calls in progress, keyed by call id.
//
// Every call logger in a call holds one counted reference on the call's
// record through a CallDataHandle; the record lives while a reference is
// held and owns the call's log file appender, made on the first request
// (CallAppenderFactory decides whether the call gets one).  All loggers that
// start the same call id share one record and so one file.
//
// Locking: the registry lock guards the table, the look-up key, the peak
// count and configure(); the reference-count lock guards every record's
// count and appender and the factory while it makes an appender.  Order:
// registry lock, then reference-count lock; neither is ever taken inside
// itself.
#ifndef TELVARO_CALLDATAREGISTRY_H
#define TELVARO_CALLDATAREGISTRY_H

#include <telvaro/CallLogFile.h>
#include <telvaro/LMHashMap.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Object.h>

#include <ace/Thread_Mutex.h>
#include <log4cplus/appender.h>

#include <cstdint>
#include <string>

namespace Telvaro {

class ParameterTrie;
class CallDataRegistryImpl;

// One call's record.
class CallData : public virtual Object {
public:
    ~CallData() override;
    virtual const char* getCallId() const = 0;
    // The call's own file appender, made on the first request; null when the
    // call has no file.  Valid while a reference on the record is held.
    virtual log4cplus::Appender* getAppender() = 0;
};

class CallDataRegistry : public virtual Object {
public:
    class CallDataImpl;

    // A counted reference on a call's record (or nothing).  Copying takes one
    // more reference, destroying, releasing or assigning over it gives one
    // back; the last reference of a call removes its record.
    class CallDataHandle {
    public:
        CallDataHandle();
        // That id, no record (the registry fills the record in).
        explicit CallDataHandle(const char* in_szCallId);
        CallDataHandle(const CallDataHandle& in_other);
        CallDataHandle& operator=(const CallDataHandle& in_other);
        ~CallDataHandle();

        // Gives the reference back and empties the handle; nothing when empty.
        void releaseObject();
        // The record; on an empty handle an assertion failure and null.
        CallData* operator->() const;
        CallData* get() const;
        bool isNull() const;
        const std::string& getCallIdKey() const { return m_strCallId; }

    private:
        friend class CallDataRegistryImpl;

        std::string m_strCallId;
        CallDataImpl* m_pCallData;
        CallDataRegistryImpl* m_pRegistry;
    };

    ~CallDataRegistry() override;

    // Configures the per-call files (CallAppenderFactory::configure) from the
    // whole process configuration; false when that configuration is invalid.
    virtual bool configure(const ParameterTrie& in_trie) = 0;
    // A handle holding one new reference on the call's record, made for a
    // new call id or shared with the loggers already in that call.
    virtual CallDataHandle getCallData(const char* in_szCallId) = 0;
    // The number of records now.
    virtual std::uint64_t getCurrentNumCall() const = 0;
    // The largest number of records there has been at once.
    virtual std::uint64_t getMaxNumCall() const = 0;

    // The process's registry (a CallDataRegistryImpl registered as
    // "CallDataRegistryImpl::Singleton"); never null.
    static CallDataRegistry* getInstance();

protected:
    CallDataRegistry() {}

private:
    CallDataRegistry(const CallDataRegistry&) = delete;
    CallDataRegistry& operator=(const CallDataRegistry&) = delete;
};

class CallDataRegistry::CallDataImpl : public CallData {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("CallDataRegistry::CallDataImpl")

    CallDataImpl(const char* in_szCallId, CallDataRegistryImpl& in_registry);
    // Releases the appender reference (the last one closes the file).
    ~CallDataImpl() override;

    const char* getCallId() const override { return m_strCallId.c_str(); }
    log4cplus::Appender* getAppender() override;

private:
    friend class CallDataRegistryImpl;
    CallDataImpl(const CallDataImpl&) = delete;
    CallDataImpl& operator=(const CallDataImpl&) = delete;

    std::string m_strCallId;
    std::uint64_t m_uiRefCount;
    log4cplus::SharedAppenderPtr m_pAppender;
    bool m_bAppenderMade;
    CallDataRegistryImpl& m_registry;
};

class CallDataRegistryImpl : public CallDataRegistry {
public:
    CallDataRegistryImpl();
    // Frees the records still in the table (their appenders close their files).
    ~CallDataRegistryImpl() override;

    bool configure(const ParameterTrie& in_trie) override;
    CallDataHandle getCallData(const char* in_szCallId) override;
    std::uint64_t getCurrentNumCall() const override;
    std::uint64_t getMaxNumCall() const override;

    // For the handle only.
    void incrementRefCount(const char* in_szCallId);
    void decrementRefCount(const char* in_szCallId);

    // The count of the call's record (0 when there is none); for checks.
    std::uint64_t getRefCount(const char* in_szCallId) const;
    // The factory that makes this registry's appenders.
    const CallAppenderFactory& getFactory() const { return m_factory; }

private:
    friend class CallDataRegistry::CallDataImpl;
    typedef LMHashMap<std::string, CallDataImpl*> CallDataHash;

    // The call's record, with the registry lock held; null (reported) when
    // the call has none.
    CallDataImpl* findRecord_i(const char* in_szCallId);

    CallDataHash m_callDataHash;
    mutable std::string m_strKey;
    mutable ACE_Thread_Mutex m_registryLock;
    mutable ACE_Thread_Mutex m_refCountLock;
    std::uint64_t m_uiMaxNumCall;
    CallAppenderFactory m_factory;
};

} // namespace Telvaro

#endif
