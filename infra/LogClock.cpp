// The replaceable clock of log events.
#include <telvaro/LogClock.h>

#include <log4cplus/spi/loggingevent.h>

#include <atomic>
#include <shared_mutex>

namespace Telvaro {

namespace {

struct ProviderState {
    std::shared_mutex mutex;
    LogClock::TimeOfDayProvider pProvider = nullptr;
    void* pContext = nullptr;
};

// Lives for the whole process: loggers stamp events during static
// destruction too.
ProviderState& state() {
    static ProviderState* const s_pState = new ProviderState;
    return *s_pState;
}

// Fast path without provider: no lock at all.
std::atomic<bool> s_bInstalled{false};

// Write access to the event's time stamp, which the library keeps protected.
struct EventStampAccess : log4cplus::spi::InternalLoggingEvent {
    static log4cplus::helpers::Time log4cplus::spi::InternalLoggingEvent::*member() {
        return &EventStampAccess::timestamp;
    }
};

} // namespace

void LogClock::setTimeOfDayProvider(TimeOfDayProvider in_pProvider, void* in_pContext) {
    ProviderState& s = state();
    std::unique_lock<std::shared_mutex> lock(s.mutex);
    s.pProvider = in_pProvider;
    s.pContext = in_pContext;
    s_bInstalled.store(in_pProvider != nullptr, std::memory_order_release);
}

void LogClock::restoreDefaultTimeOfDayProvider() { setTimeOfDayProvider(nullptr, nullptr); }

bool LogClock::hasProvider() { return s_bInstalled.load(std::memory_order_acquire); }

log4cplus::helpers::Time LogClock::now() {
    if (s_bInstalled.load(std::memory_order_acquire)) {
        ProviderState& s = state();
        std::shared_lock<std::shared_mutex> lock(s.mutex);
        if (s.pProvider) return s.pProvider(s.pContext);
    }
    return log4cplus::helpers::now();
}

void LogClock::stamp(log4cplus::spi::InternalLoggingEvent& io_event) {
    if (!s_bInstalled.load(std::memory_order_acquire)) return;
    ProviderState& s = state();
    std::shared_lock<std::shared_mutex> lock(s.mutex);
    if (s.pProvider) io_event.*EventStampAccess::member() = s.pProvider(s.pContext);
}

} // namespace Telvaro
