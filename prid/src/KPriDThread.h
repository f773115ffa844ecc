// The daemon's thread base and the two listener interfaces through which
// the gateway transport and the ISDN stack handler hand their input up.
#ifndef PRID_KPRIDTHREAD_H
#define PRID_KPRIDTHREAD_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <ZurediduStackEvent.h>

// Base of every daemon object that runs threads.  Threads are started
// detached with a fixed stack size; since a detached thread cannot be
// joined, the object counts the threads it started and JoinThread waits
// until every one of them has returned from threadFunction.
class KPriDThread {
public:
    enum { STACK_SIZE = 0x3C000 };
    KPriDThread();
    virtual ~KPriDThread();
    KPriDThread(const KPriDThread&) = delete;
    KPriDThread& operator=(const KPriDThread&) = delete;

    virtual int threadFunction(void* in_pType) = 0;

    // Starts threadFunction((void*)type) on a new detached thread; the new
    // thread's id replaces the one kept.
    bool CreateThread(int in_iType);
    // Waits until every thread this object started has ended.
    void JoinThread();
    static void* runThread(void* in_pStartRecord);

    pthread_t getLastThreadId() const { return m_threadId; }
    int getRunningThreads();

private:
    pthread_t m_threadId;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    int m_iRunning;
};

struct t_tandrel_callstart;

class TandrelListener {
public:
    virtual ~TandrelListener() {}
    virtual void OnTandrelError(int in_iCode) = 0;
    virtual void OnTandrelMessage(t_tandrel_callstart* in_pRecord) = 0;
};

class TSoftListener {
public:
    virtual ~TSoftListener() {}
    virtual void OnTSoftError(int in_iCode) = 0;
    virtual void OnTSoftMessage(Telvaro::ZurediduStackEventHandle& io_event) = 0;
    virtual void OnFacilityTimeout(uint8_t in_ucSpan, uint8_t in_ucChannel, uint16_t in_usStackCallId) = 0;
};

#endif
