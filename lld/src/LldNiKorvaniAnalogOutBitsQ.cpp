// The outgoing ABCD-bits queue of an analog line.
#include "LldNiKorvaniAnalogOutBitsQ.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Logger.h>
#include <telvaro/Assertion.h>

#include <chrono>

// The queue's full, busy and shutdown reports go under this category.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.lld.LldNiKorvaniAnalogOutBitsQ")

namespace Telvaro {

// A null name is kept as an empty string.
LldNiKorvaniAnalogOutBitsQ::LldNiKorvaniAnalogOutBitsQ(const char* in_szName)
    : m_strName(in_szName ? in_szName : ""), m_bShutdown(false) {}

LldNiKorvaniAnalogOutBitsQ::~LldNiKorvaniAnalogOutBitsQ() {}

bool LldNiKorvaniAnalogOutBitsQ::enqueue(const cas_abcd_bits& in_bits) {
    // 30 ms from now on the monotonic clock: a wall clock that runs fast or
    // is set back neither shortens nor holds the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ENQUEUE_WAIT_MS);
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before waiting, so a queue with room or already shut down never
    // waits. At 32 bytes a record, 512 records make exactly 16384, which is not above the mark, so
    // a 513th is still queued.
    const bool bRoom = m_notFull.wait_until(lock, deadline, [this] { return m_bShutdown || !isFull_i(); });
    // Shutdown is checked even after a wake-up with room, so no record enters a queue that was
    // shut down while the writer waited.
    if (!bRoom || m_bShutdown) {
        // The lock is released before the assertion logs, so other threads are not held while it
        // runs.
        lock.unlock();
        Assertion(false, "EnqueueResult > 0", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    m_queue.push_back(in_bits);
    return true;
}

LldNiKorvaniAnalogOutBitsQ::BitsPtr LldNiKorvaniAnalogOutBitsQ::dequeue() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // After shutdown, records still queued are never handed out; every read logs and returns null.
    if (m_bShutdown) {
        lock.unlock();
        TELVARO_LOG_ERROR(*fileScopeLogger(), m_strName << " : Queue was shutdown. ");
        Assertion(false, "DequeueResult >= 0", *fileScopeLogger(), __FILE__, __LINE__);
        return BitsPtr();
    }
    if (m_queue.empty()) return BitsPtr();
    // The reader gets its own copy in a reference-counted pointer, independent of the deque.
    BitsPtr pBits(new cas_abcd_bits(m_queue.front()));
    m_queue.pop_front();
    lock.unlock();
    // Notifying after unlocking lets the woken writer take the mutex at once; one freed slot wakes
    // one writer.
    m_notFull.notify_one();
    return pBits;
}

bool LldNiKorvaniAnalogOutBitsQ::isEmpty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.empty();
}

std::size_t LldNiKorvaniAnalogOutBitsQ::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void LldNiKorvaniAnalogOutBitsQ::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bShutdown = true;
    }
    // Wakes every waiting writer so each returns false at once, without waiting the rest of its 30
    // ms.
    m_notFull.notify_all();
}

void LldNiKorvaniAnalogOutBitsQ::onFullQueue() {
    TELVARO_LOG_WARN(*fileScopeLogger(), m_strName << " : event queue is full. "
                                                   << "Consider using higher queue capacity. (high_watermark="
                                                   << HIGH_WATER_MARK << " byte(s))");
}

void LldNiKorvaniAnalogOutBitsQ::onNoLongerFullQueue() {
    TELVARO_LOG_DEBUG(*fileScopeLogger(), m_strName << " : event queue is no longer full, high_watermark="
                                                    << HIGH_WATER_MARK << " byte(s)");
}

void LldNiKorvaniAnalogOutBitsQ::onBusyQueue() {
    TELVARO_LOG_WARN(*fileScopeLogger(), m_strName << " : event queue is too busy dequeuing. "
                                                   << "Consider speedign up dequeueing or waiting longer for "
                                                   << "enqueueing completion. ");
}

} // namespace Telvaro
