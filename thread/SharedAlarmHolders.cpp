#include <telvaro/SharedAlarmHolders.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Telvaro {
namespace SharedAlarmHolders {

namespace {

typedef std::chrono::steady_clock Clock;

struct Entry {
    AlarmRegistry::AlarmPtr pAlarm;
    unsigned uiHolders = 0;
    bool bClearDue = false;
    Clock::time_point clearAt;
};

// Used until the end of the process (tasks and queues that are static
// objects release their alarms while the statics are destroyed).
struct Holders {
    std::mutex mutex;
    std::condition_variable cond;
    std::map<const Alarm*, Entry> entries;  // by registered alarm
    std::chrono::milliseconds settle{1000};
    std::thread clearer;
    bool bRunning = false;  // the clearer is waiting for a clear
    bool bStop = false;     // the clearer is to end
    bool bFinal = false;  // no clearer any more: releases clear at once

    // Clears the alarms whose clear is due by in_now; caller holds mutex.
    void clearDue(Clock::time_point in_now) {
        for (auto it = entries.begin(); it != entries.end();) {
            Entry& e = it->second;
            if (e.bClearDue && e.clearAt <= in_now) {
                e.pAlarm->reset();
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!bStop) {
            bool bDue = false;
            Clock::time_point next = Clock::time_point::max();
            for (const auto& entry : entries)
                if (entry.second.bClearDue && entry.second.clearAt < next) {
                    next = entry.second.clearAt;
                    bDue = true;
                }
            if (!bDue) break;  // nothing left to clear: the thread ends
            cond.wait_until(lock, next);
            clearDue(Clock::now());
        }
        bRunning = false;
    }
};

Holders& holdersObject() {
    static Holders* const s_pHolders = new Holders;
    return *s_pHolders;
}

// Ends the clearer when the statics are destroyed and makes the clears
// still due; later releases clear at once.
struct ClearerStop {
    ~ClearerStop() {
        Holders& h = holdersObject();
        {
            std::lock_guard<std::mutex> lock(h.mutex);
            h.bStop = true;
        }
        h.cond.notify_all();
        if (h.clearer.joinable()) h.clearer.join();
        std::lock_guard<std::mutex> lock(h.mutex);
        h.bFinal = true;
        h.clearDue(Clock::time_point::max());
    }
};

// The clearer runs only while a clear is due, so an alarm episode leaves no
// thread behind.  Caller holds the mutex; a clearer seen not running has
// already let go of it and only has to return.
void startClearer(Holders& io_h) {
    if (io_h.bRunning || io_h.bStop) return;
    static ClearerStop s_stop;
    if (io_h.clearer.joinable()) io_h.clearer.join();
    io_h.bRunning = true;
    io_h.clearer = std::thread([&io_h] { io_h.run(); });
}

} // namespace

bool hold(const AlarmRegistry::AlarmPtr& in_pAlarm) {
    if (in_pAlarm.isNull()) return false;
    Holders& h = holdersObject();
    std::lock_guard<std::mutex> lock(h.mutex);
    Entry& e = h.entries[in_pAlarm.get()];
    if (e.uiHolders++ != 0) return false;
    if (e.bClearDue) {
        // Back before it settled: still the same episode.
        e.bClearDue = false;
        return false;
    }
    e.pAlarm = in_pAlarm;
    e.pAlarm->set();
    return true;
}

void release(const AlarmRegistry::AlarmPtr& in_pAlarm) {
    if (in_pAlarm.isNull()) return;
    Holders& h = holdersObject();
    std::lock_guard<std::mutex> lock(h.mutex);
    const auto it = h.entries.find(in_pAlarm.get());
    if (it == h.entries.end() || it->second.uiHolders == 0) return;
    Entry& e = it->second;
    if (--e.uiHolders != 0) return;
    if (h.bFinal || h.settle.count() == 0) {
        e.pAlarm->reset();
        h.entries.erase(it);
        return;
    }
    e.bClearDue = true;
    e.clearAt = Clock::now() + h.settle;
    startClearer(h);
    h.cond.notify_all();
}

unsigned holders(const AlarmRegistry::AlarmPtr& in_pAlarm) {
    Holders& h = holdersObject();
    std::lock_guard<std::mutex> lock(h.mutex);
    const auto it = h.entries.find(in_pAlarm.get());
    return it == h.entries.end() ? 0 : it->second.uiHolders;
}

void setSettleTime(std::chrono::milliseconds in_settle) {
    Holders& h = holdersObject();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.settle = in_settle < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : in_settle;
}

std::chrono::milliseconds getSettleTime() {
    Holders& h = holdersObject();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.settle;
}

} // namespace SharedAlarmHolders
} // namespace Telvaro
