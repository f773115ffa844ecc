// SimGatewayNetIf: a small gateway network interface for tests, benchmarks
// and simulations of board channels.
//
// It owns one service thread (start / stop) on which it gives the attached
// channels everything: the commands a caller runs through call() / post(),
// the channel events (PSTN event type 36) that arrive through the event
// input from any thread, naming an attached channel, and the timer
// expiries.  Every other event handed to the event input is a report: it is
// cloned into the journal.
//
// Without the service thread (never started, or stopped) the same object
// is driven by hand from the test's thread: reports go to the journal at
// once, channel events wait until runPending(), and timers fire only
// through fireTimer() / fireDueTimers().
//
// The event input, the journal and the timers may be used from any thread.
#ifndef PSTN_SIMGATEWAYNETIF_H
#define PSTN_SIMGATEWAYNETIF_H

#include <pstn/PSTNChannelEvent.h>
#include <pstn/PSTNGatewayNetIf.h>

#include <ace/Time_Value.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Telvaro {

class SimGatewayNetIf : public PSTNGatewayNetIfImpl {
public:
    struct Report {
        std::string strChannel;  // "" for an event that names no channel
        std::int32_t eType;
        std::shared_ptr<PSTNEvent> pEvent;  // the clone
    };
    struct TimerInfo {
        long lId;
        ACE_Time_Value delay;
        bool bFired;
    };

    SimGatewayNetIf();
    // Stops the service thread; queued events and timers are dropped.
    ~SimGatewayNetIf() override;
    SimGatewayNetIf(const SimGatewayNetIf&) = delete;
    SimGatewayNetIf& operator=(const SimGatewayNetIf&) = delete;

    // Channel events naming in_szName go to in_pChannel (not owned).
    void attachChannel(const char* in_szName, EventProcessor<PSTNEvent>* in_pChannel);
    // After it returns, the channel gets nothing more from this object.
    // On the service thread it may be called from a posted function.
    void detachChannel(const char* in_szName);

    // --- Event input and timer scheduler --------------------------------------
    bool processEvent(const PSTNEvent& in_event) override;
    long scheduleTimer(TimeoutProcessor* in_pProcessor, const TimeoutData* in_pData, const ACE_Time_Value& in_delay,
                       const ACE_Time_Value& in_interval, unsigned long in_uiCount) override;
    bool cancelTimer(long in_timerId, const TimeoutData** out_ppData) override;

    // --- Service thread --------------------------------------------------------
    bool start();
    // Waits for the function running now, then ends the thread.
    void stop();
    bool isRunning() const;
    // Runs in_fn on the service thread and waits for it; false when the
    // thread does not run (in_fn did not run).  Not from the service thread.
    bool call(const std::function<void()>& in_fn);
    // Queues in_fn for the service thread; false when it does not run.
    bool post(const std::function<void()>& in_fn);

    // --- Driven by hand ---------------------------------------------------------
    // Delivers the queued channel events on the calling thread; how many.
    std::size_t runPending();
    // Fires one armed timer now (it stays in the table, as fired, until it
    // is cancelled); false when there is no such armed timer.
    bool fireTimer(long in_lId);
    // Fires every armed timer whose delay has passed since it was armed.
    std::size_t fireDueTimers();

    // --- Journal ------------------------------------------------------------------
    std::vector<Report> getReports() const;
    // The report types, in order (of one channel when given).
    std::vector<int> getReportTypes(const char* in_szChannel = nullptr) const;
    void clearReports();
    // Channel events delivered to channels, and those that named no
    // attached channel (dropped).
    std::size_t getDeliveredCount() const;
    // Every channel event (type 36) the event input received.
    std::size_t getChannelEventCount() const;
    std::size_t getDroppedCount() const;
    // Timers armed and not cancelled (fired ones included).
    std::vector<TimerInfo> getTimers() const;
    std::size_t armedTimerCount() const;

private:
    struct Timer {
        std::unique_ptr<TimeoutProcessor> pProcessor;
        const TimeoutData* pData;
        ACE_Time_Value delay;
        ACE_Time_Value due;
        bool bFired;
    };
    struct Item {
        std::function<void()> fn;
        std::shared_ptr<PSTNEvent> pEvent;  // a channel event to deliver
        std::string strChannel;
    };

    void serviceLoop();
    bool onServiceThread() const;
    // Delivers one channel event (no lock held).
    void deliver(const Item& in_item);
    void fireDue(std::unique_lock<std::mutex>& io_lock);
    // Runs one expiry (no lock held).
    void runTimer(long in_lId, TimeoutProcessor* in_pProcessor, const ACE_Time_Value& in_now,
                  const TimeoutData* in_pData);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<std::string, EventProcessor<PSTNEvent>*> m_channels;
    std::deque<Item> m_queue;
    std::vector<Report> m_reports;
    std::map<long, Timer> m_timers;
    long m_lNextTimerId;
    std::size_t m_uiDelivered;
    std::size_t m_uiDropped;
    std::size_t m_uiChannelEvents = 0;
    std::thread m_thread;
    std::thread::id m_serviceThreadId;
    EventProcessor<PSTNEvent>* m_pBusyChannel = nullptr;
    long m_lFiringId = -1;
    std::unique_ptr<TimeoutProcessor> m_pFiringCancelled;
    bool m_bRunning;
    bool m_bStopping;
};

} // namespace Telvaro

#endif
