// Shared pieces of the stack port's tests: resetting the process-wide kit,
// port, driver manager and board simulator between tests, and a pump
// participant that collects the facade's events.
#ifndef STACK_TESTS_STACKTESTSUPPORT_H
#define STACK_TESTS_STACKTESTSUPPORT_H

#include "StackPort.h"
#include "TsLinkChannel.h"
#include "ZurediduStack.h"

#include <LldManager.h>
#include <TsLink3Proxy.h>

#include <korvani/Korvani.h>

#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "../../platform/isdnkit/zkit_internal.h"
#include "FrameLink.h"

#include <functional>
#include <vector>

namespace StackTest {

inline std::size_t buffersInUse() {
    return Telvaro::TsLink3Proxy::getInstance()->getBufferManager().getBuffersInUse();
}

// Everything process-wide back to its load-time state (no facade may run).
inline void resetAll() {
    // Process-wide singletons are reset in a fixed order, and the kit's engines are set back to
    // the stack's engines right after the kit's reset.
    Telvaro::LldManager::getInstance()->resetForTest();
    Telvaro::KorvaniBoardManager::getInstance().resetForTest();
    (void)os_stop_message_threads();
    isdnkit::kitResetForTest();
    isdnkit::setKitEngines(&isdnkit::kitStackEngines());
    Telvaro::ChannelManager::getInstance()->resetChannels();
}

// Takes the facade's events on every pump turn.
class EventCollector : public isdnkit::test::Pumped {
public:
    explicit EventCollector(Telvaro::ZurediduStack& in_stack) : m_stack(in_stack) {}
    int pollFd() const override { return -1; }
    void readable() override {}
    // With no descriptor to watch (-1), the collector relies on this 2 ms timer: each pump turn
    // that runs timers drains the facade's queue.
    long msToNextTimer() override { return 2; }
    void runTimers() override { drain(); }
    void drain() {
        Telvaro::ZurediduStackEventHandle hEvent;
        while (m_stack.waitEvent(hEvent, ACE_Time_Value::zero)) m_vecEvents.push_back(hEvent);
    }
    // A negative filter matches anything; the channel type is interface << 8 | channel, so
    // interface 1, channel 0 is 0x0100.
    std::size_t count(unsigned char in_ucPrim, int in_iCause0 = -1, int in_iLci = -1, int in_iChanType = -1) const {
        std::size_t sz = 0;
        for (const auto& hEvent : m_vecEvents) {
            sz += hEvent->primitive() == in_ucPrim && (in_iCause0 < 0 || hEvent->cause()[0] == in_iCause0) &&
                  (in_iLci < 0 || hEvent->connId() == in_iLci) &&
                  (in_iChanType < 0 || (hEvent->interface() << 8 | hEvent->channel()) == in_iChanType);
        }
        return sz;
    }
    // The newest matching event, or nullptr; the pointer stays valid only while m_vecEvents keeps
    // its handle.
    const Telvaro::ZurediduStackEvent* last(unsigned char in_ucPrim) const {
        for (auto it = m_vecEvents.rbegin(); it != m_vecEvents.rend(); ++it) {
            if ((*it)->primitive() == in_ucPrim) return it->get();
        }
        return nullptr;
    }
    // Primitive 7, connection id 0x1a, cause 16, interface 0 and channel 5 give " 7/1a/16@0005".
    std::string text() const {
        std::string str;
        char aBuf[48];
        for (const auto& hEvent : m_vecEvents) {
            std::snprintf(aBuf, sizeof aBuf, " %u/%x/%u@%02x%02x", hEvent->primitive(), hEvent->connId(),
                          hEvent->cause()[0], hEvent->interface(), hEvent->channel());
            str += aBuf;
        }
        return str;
    }
    // Public, so tests scan it for new events and clear it before draining.
    std::vector<Telvaro::ZurediduStackEventHandle> m_vecEvents;

private:
    // Held by reference: the stack must outlive the collector.
    Telvaro::ZurediduStack& m_stack;
};

} // namespace StackTest

#endif
