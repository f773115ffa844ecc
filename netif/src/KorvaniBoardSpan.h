// The base of a board span (one telephony interface of a board, driven as
// a state machine over line events) and the base of the alarm a span
// raises.
//
// The component that runs the spans derives the concrete span (its states,
// transitions, time-outs and handling of line events) and the concrete
// alarms (each with its reason text); it decides whether an alarm goes into
// the AlarmRegistry.
#ifndef NETIF_KORVANIBOARDSPAN_H
#define NETIF_KORVANIBOARDSPAN_H

#include "KorvaniEvent.h"

#include <telvaro/AlarmRegistry.h>
#include <telvaro/LoggingIdLogger.h>
#include <telvaro/MaskableAlarm.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>
#include <telvaro/TimeoutStateMachine.h>

#include <ostream>
#include <string>

namespace Telvaro {

// The state type of a span's machine: timed or untimed states over line
// events that may decline an event for later.
class KorvaniBoardState : public virtual TimeoutStateInterface<KorvaniLineEvent>, public StateMachineWithEventQueueState {
public:
    ~KorvaniBoardState() override {}
};

class KorvaniBoardSpan
    : public StateMachineWithEventQueue<KorvaniLineEvent, KorvaniBoardState, LoggingIdLogger,
                                        TimeoutStateMachine<KorvaniLineEvent, KorvaniBoardState, LoggingIdLogger>> {
public:
    typedef StateMachineWithEventQueue<KorvaniLineEvent, KorvaniBoardState, LoggingIdLogger,
                                       TimeoutStateMachine<KorvaniLineEvent, KorvaniBoardState, LoggingIdLogger>>
        SpanMachine;

    TELVARO_CLASS_MEM_ALLOCATOR("KorvaniBoardSpan")

    // The alarm of a span: identifier "telephony.interface.<span>.<reason>",
    // severity ERROR, masked while the system out-of-service alarm found in
    // the AlarmRegistry at construction is ON.
    class SpanAlarmImpl : public MaskableAlarmImpl {
    public:
        explicit SpanAlarmImpl(const KorvaniBoardSpan& in_span);
        // Stops observing the system out-of-service alarm.
        ~SpanAlarmImpl() override;

        virtual const char* getReason() const = 0;
        // "telephony.interface." + span name + "." + reason.
        std::ostream& writeAlarmId(std::ostream& out) const override;
        // "Telephony interface " + span name + " is in alarm. Reason = " + reason.
        std::ostream& writeDescription(std::ostream& out) const override;

        const KorvaniBoardSpan& getSpan() const { return m_span; }

    private:
        const KorvaniBoardSpan& m_span;
        AlarmRegistry::AlarmPtr m_hSystemOutOfService;
    };

    // The machine logs under a copy of in_logger; the span's own logger is
    // the one named in_logger's name + "." + in_szName.
    KorvaniBoardSpan(const char* in_szName, Logger& in_logger);
    ~KorvaniBoardSpan() override;

    // Line events are the concrete span's.
    bool processEvent(const KorvaniLineEvent& in_event) override = 0;
    bool processTimeout(const ACE_Time_Value& in_now, const TimeoutData* in_pData) override = 0;

    const std::string& getSpanName() const { return m_strSpanName; }

protected:
    // Left to the concrete span.
    void* m_pSpanData1;
    void* m_pSpanData2;

private:
    std::string m_strSpanName;
};

} // namespace Telvaro

#endif
