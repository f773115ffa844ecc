// Identifier generators: small unsigned numbers that name objects addressed
// by number.  Ids come back when their object goes, so that the numbers stay
// dense and can index a vector: a new value is taken from the counter only
// when no returned id is waiting.
//
//  - StackIDGenerator: reuses the most recently returned id first; no lock.
//  - HashIDGenerator: reuses any returned id and rejects a double return; no lock.
//  - TSStackIDGenerator: the stack flavour serialised by a mutex.
#ifndef TELVARO_IDGENERATOR_H
#define TELVARO_IDGENERATOR_H

#include <telvaro/Assertion.h>

#include <ace/Thread_Mutex.h>
#include <ace/OS_NS_Thread.h>

#include <deque>
#include <unordered_set>

namespace Telvaro {

class IDGenerator {
public:
    virtual ~IDGenerator() {}
    // An id not currently handed out.
    virtual unsigned long getID() = 0;
    // Gives in_id back for reuse.  Contract: only ids handed out by this
    // generator and not yet returned.
    virtual void takeBack(unsigned long in_id) = 0;
};

class IDGeneratorImpl : public virtual IDGenerator {
public:
    explicit IDGeneratorImpl(bool in_bExempt);
    ~IDGeneratorImpl() override {}

    // Checks that the generator is used from one thread only.  An exempt
    // generator accepts every thread.  Otherwise the calling thread is
    // compared with the one recorded by the first getID/takeBack; a
    // different thread gives false and an ERROR line on
    // "voxmantle.thread.IDGenerator".  Called before any thread was recorded
    // it raises an assertion and returns false.
    bool verifyThreadId(const char* in_szName);

protected:
    // Stores the calling thread when none is recorded yet.
    void recordThread() {
        if (!m_recordedThread.isValid()) m_recordedThread = ACE_OS::thr_self();
    }

    Fallible<ACE_thread_t> m_recordedThread;
    bool m_bExempt;
};

// The stack flavour without lock and without thread recording: a complete
// generator on its own.
class StackIDGeneratorImpl : public IDGeneratorImpl {
public:
    explicit StackIDGeneratorImpl(bool in_bExempt = true) : IDGeneratorImpl(in_bExempt), m_uiCounter(0) {}
    ~StackIDGeneratorImpl() override;

    unsigned long getID() override {
        if (m_freeIds.empty()) return m_uiCounter++;
        const unsigned long uiId = m_freeIds.back();
        m_freeIds.pop_back();
        return uiId;
    }
    // No test is made: an id returned twice is handed out twice.
    void takeBack(unsigned long in_id) override { m_freeIds.push_back(in_id); }

protected:
    unsigned long m_uiCounter;
    std::deque<unsigned long> m_freeIds;
};

// The hash flavour without lock and without thread recording.
class HashIDGeneratorImpl : public IDGeneratorImpl {
public:
    explicit HashIDGeneratorImpl(bool in_bExempt = true);
    ~HashIDGeneratorImpl() override;

    unsigned long getID() override;
    // A double return raises an assertion; the set keeps one copy.
    void takeBack(unsigned long in_id) override;

protected:
    struct IdentityHash {
        std::size_t operator()(unsigned long in_ui) const { return static_cast<std::size_t>(in_ui); }
    };

    unsigned long m_uiCounter;
    std::unordered_set<unsigned long, IdentityHash> m_unusedIDHash;
};

class StackIDGenerator : public virtual IDGenerator, public StackIDGeneratorImpl {
public:
    explicit StackIDGenerator(bool in_bExempt);
    ~StackIDGenerator() override;
    unsigned long getID() override {
        recordThread();
        return StackIDGeneratorImpl::getID();
    }
    void takeBack(unsigned long in_id) override;
};

class HashIDGenerator : public virtual IDGenerator, public HashIDGeneratorImpl {
public:
    explicit HashIDGenerator(bool in_bExempt);
    ~HashIDGenerator() override;
    unsigned long getID() override {
        recordThread();
        return HashIDGeneratorImpl::getID();
    }
    void takeBack(unsigned long in_id) override;
};

// Thread-safe stack generator: exempt, no thread recording, no tracing.
class TSStackIDGenerator : public virtual IDGenerator, public StackIDGeneratorImpl {
public:
    TSStackIDGenerator();
    ~TSStackIDGenerator() override;
    unsigned long getID() override;
    void takeBack(unsigned long in_id) override;

private:
    ACE_Thread_Mutex m_mutex;
};

} // namespace Telvaro

#endif
