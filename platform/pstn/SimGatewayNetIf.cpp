/*
 * Simulates a gateway network interface in one process. Channels register by name; channel events
 * passed to processEvent are cloned, queued and handed to the named channel, while other events
 * are kept as reports. Timers sit in a table keyed by id. Work runs on the service thread from
 * start(), or on the caller's thread through runPending, fireTimer and fireDueTimers. One mutex
 * guards all shared state and is released around every call into a channel or timeout processor,
 * so those callbacks can call back in.
 */
#include <pstn/SimGatewayNetIf.h>

#include <ace/OS_NS_sys_time.h>

namespace Telvaro {

namespace {
// Where a delivery is in progress, so that a detach can wait for it.
thread_local EventProcessor<PSTNEvent>* t_pDelivering = nullptr;
}

// Timer ids start at 1, so -1 can stand for "no timer" in scheduleTimer's result and in
// m_lFiringId.
SimGatewayNetIf::SimGatewayNetIf()
    : m_lNextTimerId(1), m_uiDelivered(0), m_uiDropped(0), m_bRunning(false), m_bStopping(false) {}

// stop() joins the service thread before the queue and timers are cleared, so no callback is
// running while their contents are destroyed.
SimGatewayNetIf::~SimGatewayNetIf() {
    stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    m_timers.clear();
}

void SimGatewayNetIf::attachChannel(const char* in_szName, EventProcessor<PSTNEvent>* in_pChannel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null name is stored under the empty string, and attaching a second channel under the same
    // name replaces the first.
    m_channels[in_szName ? in_szName : ""] = in_pChannel;
}

void SimGatewayNetIf::detachChannel(const char* in_szName) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_channels.find(in_szName ? in_szName : "");
    if (it == m_channels.end()) return;
    // The wait is skipped when t_pDelivering is this channel. Otherwise a channel detaching itself
    // from inside its own processEvent would wait on its own delivery forever.
    EventProcessor<PSTNEvent>* const pChannel = it->second;
    m_channels.erase(it);
    // A delivery to it on another thread ends before the detach returns.
    if (t_pDelivering != pChannel) m_cond.wait(lock, [&] { return m_pBusyChannel != pChannel; });
}

// True only on the service thread while it runs; synchronous use through runPending happens on no
// service thread.
bool SimGatewayNetIf::onServiceThread() const { return m_bRunning && std::this_thread::get_id() == m_serviceThreadId; }

bool SimGatewayNetIf::processEvent(const PSTNEvent& in_event) {
    // The event is cloned because delivery happens later, after the caller's object may be gone. A
    // clone that is not a PSTNEvent is refused with false.
    std::shared_ptr<PSTNEvent> pClone(dynamic_cast<PSTNEvent*>(in_event.clone()));
    if (!pClone) return false;
    std::string strChannel;
    if (const PSTNChannelEvent* pChannelEvent = dynamic_cast<const PSTNChannelEvent*>(&in_event))
        strChannel = pChannelEvent->getChannelName();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every channel event is counted. One whose channel is not attached is counted as dropped, and
    // every other event type goes to m_reports rather than the queue.
    if (in_event.getType() == PSTNEvent::eCHANNEL_EVENT) ++m_uiChannelEvents;
    if (in_event.getType() == PSTNEvent::eCHANNEL_EVENT && m_channels.count(strChannel) != 0) {
        // An empty function marks the item as an event for deliver rather than a posted task.
        m_queue.push_back(Item{std::function<void()>(), pClone, strChannel});
        m_cond.notify_all();
        return true;
    }
    if (in_event.getType() == PSTNEvent::eCHANNEL_EVENT) {
        ++m_uiDropped;
        return true;
    }
    m_reports.push_back(Report{strChannel, in_event.getType(), pClone});
    return true;
}

long SimGatewayNetIf::scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData,
                                    const ACE_Time_Value& in_delay, const ACE_Time_Value& /*in_interval*/,
                                    unsigned long /*in_uiCount*/) {
    // A null processor gets -1 and nothing is scheduled.
    if (!in_pProcessor) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const long lId = m_lNextTimerId++;
    Timer& timer = m_timers[lId];
    // The table takes ownership of the processor until cancelTimer removes it. The interval and
    // count are ignored and bFired stops a second firing, so each timer fires at most once.
    timer.pProcessor.reset(in_pProcessor);
    timer.pData = in_pData;
    timer.delay = in_delay;
    // Example: a 2-second delay scheduled at time T is due at T+2s. The notify wakes the service
    // loop so it can shorten its current wait.
    timer.due = ACE_OS::gettimeofday() + in_delay;
    timer.bFired = false;
    m_cond.notify_all();
    return lId;
}

bool SimGatewayNetIf::cancelTimer(long in_timerId, const TimeoutData** out_ppData) {
    std::unique_ptr<TimeoutProcessor> pProcessor;  // deleted outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_timers.find(in_timerId);
    // An unknown or already cancelled id returns false with the data pointer set to null. A timer
    // that has fired stays in the table, so cancelling it still succeeds.
    if (it == m_timers.end()) {
        if (out_ppData) *out_ppData = nullptr;
        return false;
    }
    if (out_ppData) *out_ppData = it->second.pData;
    // pProcessor was declared before the lock, so the moved processor is deleted after the lock is
    // released.
    pProcessor = std::move(it->second.pProcessor);
    m_timers.erase(it);
    // A timer cancelled by its own expiry: its processor is still running.
    if (in_timerId == m_lFiringId) m_pFiringCancelled = std::move(pProcessor);
    return true;
}

bool SimGatewayNetIf::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second start while running does nothing and still returns true.
    if (m_bRunning) return true;
    m_bRunning = true;
    m_bStopping = false;
    m_thread = std::thread([this] { serviceLoop(); });
    // The id is stored while the lock is held, and serviceLoop must take that lock first, so the
    // id is set before the loop runs anything.
    m_serviceThreadId = m_thread.get_id();
    return true;
}

void SimGatewayNetIf::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bRunning) return;
        m_bStopping = true;
        m_cond.notify_all();
    }
    // The lock is dropped before joining because the service loop needs it to see m_bStopping and
    // exit.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bRunning = false;
    m_bStopping = false;
}

bool SimGatewayNetIf::isRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bRunning && !m_bStopping;
}

bool SimGatewayNetIf::post(const std::function<void()>& in_fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // processEvent queues events whether or not the thread runs, but post accepts tasks only while
    // the service thread is running.
    if (!m_bRunning || m_bStopping) return false;
    m_queue.push_back(Item{in_fn, std::shared_ptr<PSTNEvent>(), std::string()});
    m_cond.notify_all();
    return true;
}

// Blocks until the service thread has run in_fn, waiting on locals of this frame that the task
// signals. Calling it on the service thread would wait for a task only that thread could run.
bool SimGatewayNetIf::call(const std::function<void()>& in_fn) {
    std::mutex doneMutex;
    std::condition_variable doneCond;
    bool bDone = false;
    if (!post([&] {
            in_fn();
            std::lock_guard<std::mutex> lock(doneMutex);
            bDone = true;
            doneCond.notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> lock(doneMutex);
    doneCond.wait(lock, [&] { return bDone; });
    return true;
}

void SimGatewayNetIf::deliver(const Item& in_item) {
    EventProcessor<PSTNEvent>* pChannel = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_channels.find(in_item.strChannel);
        // An item whose channel was detached after it was queued is counted as dropped.
        if (it == m_channels.end()) {
            ++m_uiDropped;
            return;
        }
        pChannel = it->second;
        // Marking the channel busy before unlocking lets detachChannel on another thread wait
        // until this delivery returns.
        m_pBusyChannel = pChannel;
        ++m_uiDelivered;
    }
    t_pDelivering = pChannel;
    // The call runs without the lock so the channel can post, schedule timers or detach itself.
    pChannel->processEvent(*in_item.pEvent);
    t_pDelivering = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pBusyChannel = nullptr;
    m_cond.notify_all();
}

void SimGatewayNetIf::fireDue(std::unique_lock<std::mutex>& io_lock) {
    // Fires due timers one at a time, rescanning after each, because a callback may schedule or
    // cancel timers and change the table.
    for (;;) {
        const ACE_Time_Value now = ACE_OS::gettimeofday();
        TimeoutProcessor* pProcessor = nullptr;
        const TimeoutData* pData = nullptr;
        long lId = -1;
        for (auto& entry : m_timers) {
            if (!entry.second.bFired && entry.second.due <= now) {
                entry.second.bFired = true;
                lId = entry.first;
                pProcessor = entry.second.pProcessor.get();
                pData = entry.second.pData;
                break;
            }
        }
        if (!pProcessor) return;
        // The processor stays in the table until it is cancelled, which only
        // this thread's channels do.
        io_lock.unlock();
        runTimer(lId, pProcessor, now, pData);
        io_lock.lock();
    }
}

void SimGatewayNetIf::serviceLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each pass fires all due timers and then runs at most one queued item, so timers are checked
    // again between items.
    while (!m_bStopping) {
        fireDue(lock);
        if (m_bStopping) break;
        if (!m_queue.empty()) {
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (item.fn) item.fn();
            else deliver(item);
            lock.lock();
            continue;
        }
        // With no armed timer the loop sleeps until notified. Otherwise it waits for the time left
        // to the earliest due time, or 0 ms if that time has passed. Example: a timer due in 250
        // ms gives a 250 ms wait, which a post or scheduleTimer notify cuts short.
        ACE_Time_Value next = ACE_Time_Value::max_time;
        for (const auto& entry : m_timers)
            if (!entry.second.bFired && entry.second.due < next) next = entry.second.due;
        if (next == ACE_Time_Value::max_time) {
            m_cond.wait(lock);
        } else {
            const ACE_Time_Value wait = next - ACE_OS::gettimeofday();
            const long lMs = wait < ACE_Time_Value::zero ? 0 : static_cast<long>(wait.msec());
            m_cond.wait_for(lock, std::chrono::milliseconds(lMs));
        }
    }
}

// Runs queued items on the calling thread until the queue is empty, including items those items
// queue, and returns how many ran.
std::size_t SimGatewayNetIf::runPending() {
    std::size_t n = 0;
    for (;;) {
        Item item;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queue.empty()) return n;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (item.fn) item.fn();
        else deliver(item);
        ++n;
    }
}

// Fires one timer now, whether due or not. Returns false for an unknown id or one already fired.
bool SimGatewayNetIf::fireTimer(long in_lId) {
    TimeoutProcessor* pProcessor = nullptr;
    const TimeoutData* pData = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_timers.find(in_lId);
        if (it == m_timers.end() || it->second.bFired) return false;
        it->second.bFired = true;
        pProcessor = it->second.pProcessor.get();
        pData = it->second.pData;
    }
    // The raw pointer stays valid during the call: only cancelTimer removes entries, and
    // cancelling the firing timer parks its processor in m_pFiringCancelled.
    runTimer(in_lId, pProcessor, ACE_OS::gettimeofday(), pData);
    return true;
}

void SimGatewayNetIf::runTimer(long in_lId, TimeoutProcessor* in_pProcessor, const ACE_Time_Value& in_now,
                               const TimeoutData* in_pData) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_lFiringId tells cancelTimer which timer is running, so a self-cancel does not delete
        // the processor during its own call.
        m_lFiringId = in_lId;
    }
    in_pProcessor->processTimeout(in_now, in_pData);
    std::unique_ptr<TimeoutProcessor> pDone;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lFiringId = -1;
    // A processor cancelled during its own call is deleted when pDone goes out of scope, after the
    // lock is released.
    pDone = std::move(m_pFiringCancelled);
}

// Fires due timers on the caller's thread until none is due and returns the count. Each id is
// found under the lock and then fired by fireTimer without it.
std::size_t SimGatewayNetIf::fireDueTimers() {
    std::size_t n = 0;
    for (;;) {
        long lId = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const ACE_Time_Value now = ACE_OS::gettimeofday();
            for (const auto& entry : m_timers)
                if (!entry.second.bFired && entry.second.due <= now) {
                    lId = entry.first;
                    break;
                }
        }
        if (lId < 0 || !fireTimer(lId)) return n;
        ++n;
    }
}

std::vector<SimGatewayNetIf::Report> SimGatewayNetIf::getReports() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

std::vector<int> SimGatewayNetIf::getReportTypes(const char* in_szChannel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> vTypes;
    for (const Report& report : m_reports)
        if (!in_szChannel || report.strChannel == in_szChannel) vTypes.push_back(report.eType);
    return vTypes;
}

void SimGatewayNetIf::clearReports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.clear();
}

std::size_t SimGatewayNetIf::getDeliveredCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiDelivered;
}

std::size_t SimGatewayNetIf::getChannelEventCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiChannelEvents;
}

std::size_t SimGatewayNetIf::getDroppedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_uiDropped;
}

std::vector<SimGatewayNetIf::TimerInfo> SimGatewayNetIf::getTimers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TimerInfo> v;
    // Fired timers stay listed, with their flag set, until they are cancelled.
    for (const auto& entry : m_timers) v.push_back(TimerInfo{entry.first, entry.second.delay, entry.second.bFired});
    return v;
}

std::size_t SimGatewayNetIf::armedTimerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    // Only timers that have not yet fired are counted.
    for (const auto& entry : m_timers)
        if (!entry.second.bFired) ++n;
    return n;
}

} // namespace Telvaro
