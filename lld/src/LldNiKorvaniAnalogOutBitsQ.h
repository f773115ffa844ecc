// The queue of an analog line's outgoing ABCD bits: the line's states queue
// bit patterns at their own pace (writer), the stack's CAS read requests
// take them one at a time (reader).  Bounded: every record counts 32 bytes
// against a high water mark of 16384 bytes and the queue is full only
// above the mark, so 513 records fit before a writer waits; a writer waits
// at most 30 ms for room, then the record is dropped (assertion
// "EnqueueResult > 0").  A read never waits.
#ifndef LLD_LLDNIKORVANIANALOGOUTBITSQ_H
#define LLD_LLDNIKORVANIANALOGOUTBITSQ_H

#include "Lld.h"

#include <telvaro/CountedObjPtr.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/ReferenceCount.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace Telvaro {

class LldNiKorvaniAnalogOutBitsQ {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("LldNiKorvaniAnalogOutBitsQ")
    enum { HIGH_WATER_MARK = 0x4000, LOW_WATER_MARK = 0x4000, RECORD_BYTES = sizeof(cas_abcd_bits),
           ENQUEUE_WAIT_MS = 30 };
    typedef CountedBuiltInPtr<cas_abcd_bits, ReferenceCount> BitsPtr;

    explicit LldNiKorvaniAnalogOutBitsQ(const char* in_szName);
    virtual ~LldNiKorvaniAnalogOutBitsQ();
    LldNiKorvaniAnalogOutBitsQ(const LldNiKorvaniAnalogOutBitsQ&) = delete;
    LldNiKorvaniAnalogOutBitsQ& operator=(const LldNiKorvaniAnalogOutBitsQ&) = delete;

    // Queues a copy; false when the queue stayed full for 30 ms or was shut
    // down (the record is lost).
    bool enqueue(const cas_abcd_bits& in_bits);
    // The oldest record, or null when there is none; never waits.
    BitsPtr dequeue();
    bool isEmpty() const;
    std::size_t size() const;
    // Refuses records from now on (a later dequeue logs and answers null).
    void shutdown();

    virtual void onFullQueue();
    virtual void onNoLongerFullQueue();
    virtual void onBusyQueue();

private:
    bool isFull_i() const { return m_queue.size() * RECORD_BYTES > HIGH_WATER_MARK; }

    std::string m_strName;
    mutable std::mutex m_mutex;
    std::condition_variable m_notFull;
    std::deque<cas_abcd_bits> m_queue;
    bool m_bShutdown;
};

} // namespace Telvaro

#endif
