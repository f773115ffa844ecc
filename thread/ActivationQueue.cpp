/*
 * An ACE activation queue whose message blocks and data blocks all come from one lazily created
 * allocator that records memory under the "ActivationQueue" account. Each method request is
 * wrapped in a message block that carries the request's address and priority, and the block is put
 * on the underlying message queue by priority. If the queue refuses the block, the block is
 * released and errno keeps the value the queue set. A timed variant takes a relative timeout. It
 * passes the timeout straight to the queue given at construction, or turns it into an absolute
 * deadline if queue_ now points elsewhere.
 */
#include <telvaro/ActivationQueue.h>

#include <telvaro/Assertion.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/Task.h>

#include <ace/Message_Block.h>
#include <ace/Method_Request.h>
#include <ace/Object_Manager.h>

#include <cerrno>
#include <cstring>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.thread.ActivationQueue")

namespace Telvaro {

namespace {
// Account name under which each allocation and release made through the queue's allocator is
// recorded by NoSizeMemAllocator.
const char* const s_szAccount = "ActivationQueue";
}

void* ActivationQueue::Allocator::malloc(size_t in_uiSize) { return NoSizeMemAllocator::allocate(in_uiSize, s_szAccount); }

// Allocates through malloc and fills every byte with in_cFill only when that succeeds; a null
// result is returned untouched.
void* ActivationQueue::Allocator::calloc(size_t in_uiSize, char in_cFill) {
    void* p = malloc(in_uiSize);
    if (p) std::memset(p, in_cFill, in_uiSize);
    return p;
}

void* ActivationQueue::Allocator::calloc(size_t in_uiCount, size_t in_uiElementSize, char in_cFill) {
    // Rejects a count whose product with the element size would exceed the largest size_t, before
    // multiplying, so a wrapped small size is never allocated; e.g. with 8-byte elements any count
    // above SIZE_MAX / 8 returns null. A zero element size skips the test and asks for 0 bytes.
    if (in_uiElementSize != 0 && in_uiCount > static_cast<size_t>(-1) / in_uiElementSize) return 0;
    return calloc(in_uiCount * in_uiElementSize, in_cFill);
}

void ActivationQueue::Allocator::free(void* in_p) {
    // Null is ignored, as with the C library free.
    if (in_p) NoSizeMemAllocator::deallocate(in_p, s_szAccount);
}

#define TELVARO_AQ_NOT_IMPLEMENTED(op)                                                                   \
    Assertion(false, "Not implemented : ActivationQueue::Allocator::" op, *fileScopeLogger(), __FILE__, \
              __LINE__)

int ActivationQueue::Allocator::remove() {
    TELVARO_AQ_NOT_IMPLEMENTED("remove");
    return 0;
}
int ActivationQueue::Allocator::bind(const char*, void*, int) {
    TELVARO_AQ_NOT_IMPLEMENTED("bind");
    return 0;
}
int ActivationQueue::Allocator::trybind(const char*, void*&) {
    TELVARO_AQ_NOT_IMPLEMENTED("trybind");
    return 0;
}
int ActivationQueue::Allocator::find(const char*, void*&) {
    TELVARO_AQ_NOT_IMPLEMENTED("find");
    return 0;
}
int ActivationQueue::Allocator::find(const char*) {
    TELVARO_AQ_NOT_IMPLEMENTED("find");
    return 0;
}
int ActivationQueue::Allocator::unbind(const char*) {
    TELVARO_AQ_NOT_IMPLEMENTED("unbind");
    return 0;
}
int ActivationQueue::Allocator::unbind(const char*, void*&) {
    TELVARO_AQ_NOT_IMPLEMENTED("unbind");
    return 0;
}
int ActivationQueue::Allocator::sync(ssize_t, int) {
    TELVARO_AQ_NOT_IMPLEMENTED("sync");
    return 0;
}
int ActivationQueue::Allocator::sync(void*, size_t, int) {
    TELVARO_AQ_NOT_IMPLEMENTED("sync");
    return 0;
}
int ActivationQueue::Allocator::protect(ssize_t, int) {
    TELVARO_AQ_NOT_IMPLEMENTED("protect");
    return 0;
}
int ActivationQueue::Allocator::protect(void*, size_t, int) {
    TELVARO_AQ_NOT_IMPLEMENTED("protect");
    return 0;
}
void ActivationQueue::Allocator::dump() const { TELVARO_AQ_NOT_IMPLEMENTED("dump"); }

#undef TELVARO_AQ_NOT_IMPLEMENTED

ActivationQueue::Allocator* ActivationQueue::getAllocator() {
    // Built once on first use, with thread-safe static initialization, and shared by every queue;
    // it is registered with ACE's object manager for cleanup at program exit.
    static Allocator* const s_pAllocator = [] {
        Allocator* p = new Allocator;
        ACE_Object_Manager::at_exit(static_cast<ACE_Cleanup*>(p), 0, typeid(Allocator).name());
        return p;
    }();
    return s_pAllocator;
}

// The shared allocator is given to the base as both the message-block and the data-block
// allocator. The logger's level is read once here for the trace scopes, and the given queue is
// remembered so enqueueWithin can tell whether queue_ has since been replaced.
ActivationQueue::ActivationQueue(MessageQueue* in_pQueue)
    : ACE_Activation_Queue(in_pQueue, getAllocator(), getAllocator()),
      ObjectWithLogger<LoggingIdLogger>(*fileScopeLogger()),
      m_knownLogLevel(m_logger.getChainedLogLevel()),
      m_pOwnQueue(in_pQueue) {}

ActivationQueue::~ActivationQueue() {}

ACE_Method_Request* ActivationQueue::dequeue(ACE_Time_Value* in_pDeadline) {
    return ACE_Activation_Queue::dequeue(in_pDeadline);
}

// The block's memory comes from the shared allocator and the block is built in place. It carries
// the request's address as its data, the request's priority, no execution delay and no deadline,
// and names the same allocator for its later release. On allocation failure errno is set to
// ENOMEM, so callers can return -1 as ACE queue calls do.
ACE_Message_Block* ActivationQueue::makeBlock(ACE_Method_Request* in_pMO) {
    Allocator* pAlloc = getAllocator();
    void* pMem = pAlloc->malloc(sizeof(ACE_Message_Block));
    if (!pMem) {
        errno = ENOMEM;
        return nullptr;
    }
    return new (pMem) ACE_Message_Block(sizeof(ACE_Method_Request), ACE_Message_Block::MB_DATA, 0,
                                        reinterpret_cast<const char*>(in_pMO), 0, 0, in_pMO->priority(),
                                        ACE_Time_Value::zero, ACE_Time_Value::max_time, pAlloc, pAlloc);
}

// Releasing the block may change errno, so errno is saved and restored; the caller then sees the
// errno left by the failed enqueue.
void ActivationQueue::dropBlock(ACE_Message_Block* in_pBlock) {
    const int iErrno = errno;
    in_pBlock->release();
    errno = iErrno;
}

int ActivationQueue::enqueue(ACE_Method_Request* in_pMO, ACE_Time_Value* in_pDeadline) {
    TraceScope trace(m_logger, "ActivationQueue::enqueue", m_knownLogLevel);
    ACE_Message_Block* pBlock = makeBlock(in_pMO);
    if (!pBlock) return -1;
    // enqueue_prio orders by the block's priority; the deadline is an absolute time, and null
    // waits without limit.
    const int iResult = this->queue_->enqueue_prio(pBlock, in_pDeadline);
    // On -1 the queue did not keep the block, so it is released here rather than leaked.
    if (iResult == -1) dropBlock(pBlock);
    return iResult;
}

// Takes a relative timeout. With the queue given at construction, the timeout goes straight to its
// enqueuePrioWithin; otherwise it is added to the queue's own clock, e.g. a 2 s timeout at queue
// time 100 s becomes a deadline of 102 s. The trace label is the same as in enqueue.
int ActivationQueue::enqueueWithin(ACE_Method_Request* in_pMO, const ACE_Time_Value& in_timeout) {
    TraceScope trace(m_logger, "ActivationQueue::enqueue", m_knownLogLevel);
    ACE_Message_Block* pBlock = makeBlock(in_pMO);
    if (!pBlock) return -1;
    int iResult = -1;
    if (this->queue_ == m_pOwnQueue) {
        iResult = m_pOwnQueue->enqueuePrioWithin(pBlock, in_timeout);
    } else {
        // The queue was replaced: it takes a time of day as its deadline,
        // and a plain library queue waits on that clock (it has no other).
        ACE_Time_Value deadline = this->queue_->gettimeofday() + in_timeout;
        iResult = this->queue_->enqueue_prio(pBlock, &deadline);
    }
    if (iResult == -1) dropBlock(pBlock);
    return iResult;
}

// Hands the request and its name to Task::enqueue and returns that call's bool outcome.
bool ActivationQueue::enqueueMO(ACE_Method_Request* in_pMO, const char* in_szName) {
    return Task::enqueue(*this, in_pMO, in_szName);
}

} // namespace Telvaro
