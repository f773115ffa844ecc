// The shared counts behind the counted handles (<telvaro/CountedObjPtr.h>).
//
// A count is a small block of its own, allocated through
// DefaultStaticMemAllocator under its class name, so the held objects need
// no embedded counter.  Both kinds offer the same operations to the handles:
// acquireLock()/releaseLock() around every change, then getCount(),
// increment() and decrement() while "locked".
#ifndef TELVARO_REFERENCECOUNT_H
#define TELVARO_REFERENCECOUNT_H

#include <telvaro/MemAllocator.h>

#include <ace/Thread_Mutex.h>

#include <cstdint>

namespace Telvaro {

// A plain count for objects used by one thread at a time; the lock
// operations do nothing.  Starts at 1.
class ReferenceCount {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ReferenceCount")

    ReferenceCount() : m_iCount(1) {}
    ReferenceCount(const ReferenceCount&) = delete;
    ReferenceCount& operator=(const ReferenceCount&) = delete;

    void acquireLock() {}
    void releaseLock() {}

    std::int32_t getCount() const { return m_iCount; }
    void increment() { ++m_iCount; }
    void decrement() { --m_iCount; }

private:
    std::int32_t m_iCount;
};

// A count with its own mutex, for objects shared between threads.  Every
// change happens between acquireLock() and releaseLock(); the locked flag is
// true exactly while the mutex is held through acquireLock().  Starts at 1.
class TSReferenceCount {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("TSReferenceCount")

    TSReferenceCount() : m_mutex(), m_iCount(1), m_bLocked(false) {}
    TSReferenceCount(const TSReferenceCount&) = delete;
    TSReferenceCount& operator=(const TSReferenceCount&) = delete;

    void acquireLock() {
        m_mutex.acquire();
        m_bLocked = true;
    }
    void releaseLock() {
        m_bLocked = false;
        m_mutex.release();
    }

    // The three below are for the thread holding the lock only.
    std::int32_t getCount() const { return m_iCount; }
    void increment() { ++m_iCount; }
    void decrement() { --m_iCount; }
    bool isLocked() const { return m_bLocked; }

private:
    ACE_Thread_Mutex m_mutex;
    std::int32_t m_iCount;
    bool m_bLocked;
};

static_assert(sizeof(ReferenceCount) == 4, "a ReferenceCount is one 32-bit count");

} // namespace Telvaro

#endif
