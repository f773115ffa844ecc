// A task's activation queue: turns method objects into message blocks on the
// task's MessageQueue and back.  A block carries a pointer to its method
// object (never a copy) and counts sizeof(ACE_Method_Request) bytes; blocks
// come from one process-wide allocator under the account "ActivationQueue".
// Higher priorities are served first, equal priorities in arrival order.
#ifndef TELVARO_ACTIVATIONQUEUE_H
#define TELVARO_ACTIVATIONQUEUE_H

#include <telvaro/Logger.h>
#include <telvaro/MessageQueue.h>
#include <telvaro/ObjectWithLogger.h>

#include <ace/Activation_Queue.h>
#include <ace/Cleanup.h>
#include <ace/Malloc_Base.h>

namespace Telvaro {

class ActivationQueue : public ACE_Activation_Queue, public ObjectWithLogger<LoggingIdLogger> {
public:
    class Allocator : public ACE_Allocator, public ACE_Cleanup {
    public:
        Allocator() {}
        ~Allocator() override {}
        void* malloc(size_t in_uiSize) override;
        void* calloc(size_t in_uiSize, char in_cFill = '\0') override;
        void* calloc(size_t in_uiCount, size_t in_uiElementSize, char in_cFill = '\0') override;
        void free(void* in_p) override;
        // Not supported: each fails an assertion and returns 0.
        int remove() override;
        int bind(const char* in_szName, void* in_p, int in_iDuplicates = 0) override;
        int trybind(const char* in_szName, void*& io_p) override;
        int find(const char* in_szName, void*& out_p) override;
        int find(const char* in_szName) override;
        int unbind(const char* in_szName) override;
        int unbind(const char* in_szName, void*& out_p) override;
        int sync(ssize_t in_iLen = -1, int in_iFlags = MS_SYNC) override;
        int sync(void* in_pAddr, size_t in_uiLen, int in_iFlags = MS_SYNC) override;
        int protect(ssize_t in_iLen = -1, int in_iProt = PROT_RDWR) override;
        int protect(void* in_pAddr, size_t in_uiLen, int in_iProt = PROT_RDWR) override;
#if defined(ACE_HAS_MALLOC_STATS)
        void print_stats() const override {}
#endif
        void dump() const override;
    };

    explicit ActivationQueue(MessageQueue* in_pQueue);
    ~ActivationQueue() override;

    // The library's: takes the head block, returns its method object.
    virtual ACE_Method_Request* dequeue(ACE_Time_Value* in_pDeadline = 0);
    // 0 or more on success; -1 with errno set otherwise (ENOMEM when no
    // block is available).  Never deletes in_pMO.  in_pDeadline is absolute
    // (a time of day, as for the library's queues; the task's queue waits
    // for it on the monotonic clock); null waits without limit.
    virtual int enqueue(ACE_Method_Request* in_pMO, ACE_Time_Value* in_pDeadline = 0);
    // enqueue with a deadline of in_timeout from the moment the caller would
    // first have to wait for room (Task::enqueue's form).
    int enqueueWithin(ACE_Method_Request* in_pMO, const ACE_Time_Value& in_timeout);
    // Task::enqueue on this queue.
    bool enqueueMO(ACE_Method_Request* in_pMO, const char* in_szName);

    static Allocator* getAllocator();

private:
    // A block carrying in_pMO; null with errno ENOMEM when none is available.
    ACE_Message_Block* makeBlock(ACE_Method_Request* in_pMO);
    // Frees a block that could not be queued, keeping errno.
    static void dropBlock(ACE_Message_Block* in_pBlock);

    // The logger's chained level, read once at construction.
    LogLevel m_knownLogLevel;
    // The queue given at construction.
    MessageQueue* m_pOwnQueue;
};

} // namespace Telvaro

#endif
