/*
 * Starts detached pthreads that run a KPriDThread's threadFunction, and counts them so that
 * JoinThread can wait for all of them. CreateThread hands the object and the type to runThread in
 * a heap record, which the new thread frees. runThread decrements the count and wakes waiters
 * after threadFunction returns.
 */
#include "KPriDThread.h"

#include <new>

namespace {

struct StartRecord {
    KPriDThread* pObject;
    int iType;
};

} // namespace

KPriDThread::KPriDThread() : m_threadId(), m_iRunning(0) {}

KPriDThread::~KPriDThread() {}

bool KPriDThread::CreateThread(int in_iType) {
    // The record lives on the heap because CreateThread may return before the new thread reads it.
    // runThread deletes it, or CreateThread does when the thread fails to start.
    StartRecord* pRecord = new (std::nothrow) StartRecord{this, in_iType};
    if (pRecord == nullptr) return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete pRecord;
        return false;
    }
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, STACK_SIZE);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread is counted before it exists, so a thread that ends at once cannot decrement
        // first and let JoinThread return early.
        ++m_iRunning;
    }
    pthread_t id;
    const int rc = pthread_create(&id, &attr, &KPriDThread::runThread, pRecord);
    pthread_attr_destroy(&attr);
    std::lock_guard<std::mutex> lock(m_mutex);
    // On failure the count is restored and waiters are woken, since no thread will do that.
    if (rc != 0) {
        --m_iRunning;
        m_cond.notify_all();
        delete pRecord;
        return false;
    }
    m_threadId = id;
    return true;
}

void* KPriDThread::runThread(void* in_pStartRecord) {
    StartRecord* pRecord = static_cast<StartRecord*>(in_pStartRecord);
    KPriDThread* pObject = pRecord->pObject;
    const int iType = pRecord->iType;
    delete pRecord;
    // The type travels as a pointer-sized integer, not as a pointer to anything.
    pObject->threadFunction(reinterpret_cast<void*>(static_cast<intptr_t>(iType)));
    // The object must outlive JoinThread, because each thread still locks its mutex after
    // threadFunction returns.
    std::lock_guard<std::mutex> lock(pObject->m_mutex);
    --pObject->m_iRunning;
    pObject->m_cond.notify_all();
    return nullptr;
}

void KPriDThread::JoinThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when no thread is running.
    m_cond.wait(lock, [this] { return m_iRunning == 0; });
}

int KPriDThread::getRunningThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_iRunning;
}
