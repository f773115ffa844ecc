// Cost of a queued state machine: a state that declines a burst of events
// (each kept as a clone) until an event it accepts moves the machine to a
// state that takes them, so the whole burst is retried in arrival order;
// and, for comparison, the same events when nothing is declined (no clone,
// no queue).  Items are events given to the machine.
#include <telvaro/EventIf.h>
#include <telvaro/Logger.h>
#include <telvaro/StateMachineWithEventQueue.h>
#include <telvaro/TimeoutState.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace Telvaro;

class BenchEvent : public virtual CloneableEvent {
public:
    explicit BenchEvent(int in_iKind) : m_iKind(in_iKind) {}
    std::ostream& write(std::ostream& out) const override { return out << m_iKind; }
    Cloneable* clone() const override { return new BenchEvent(*this); }
    int m_iKind;  // 0 work, 1 ready, 2 done
};

class BenchBase : public virtual TimeoutStateInterface<BenchEvent>, public StateMachineWithEventQueueState {};

// Busy declines work and moves to Ready on "ready"; Ready takes work and
// goes back to Busy on "done".
class BusyState : public virtual BenchBase, public NoTimeoutState<BenchEvent> {
public:
    const char* getName() const override { return "Busy"; }
    bool processEvent_i(const BenchEvent& in_event, std::string& out_strState) override {
        if (in_event.m_iKind == 1) {
            out_strState = "Ready";
        } else {
            if (in_event.m_iKind == 0) unprocessedEvent();
            out_strState = getName();
        }
        return true;
    }
};

class ReadyState : public virtual BenchBase, public NoTimeoutState<BenchEvent> {
public:
    const char* getName() const override { return "Ready"; }
    bool processEvent_i(const BenchEvent& in_event, std::string& out_strState) override {
        if (in_event.m_iKind == 0) ++m_uiWork;
        out_strState = in_event.m_iKind == 2 ? "Busy" : getName();
        return true;
    }
    unsigned long m_uiWork = 0;
};

class IdleState : public virtual BenchBase, public NoTimeoutState<BenchEvent> {
public:
    const char* getName() const override { return "Idle"; }
    bool processEvent_i(const BenchEvent&, std::string& out_strState) override {
        out_strState = "Busy";
        return true;
    }
};

typedef StateMachineWithEventQueue<BenchEvent, BenchBase> QueuedBase;

class BenchMachine : public QueuedBase {
public:
    BenchMachine() : QueuedBase(Logger("voxmantle.bench.QueuedMachine")) {
        setInitialStateName("Idle");
        setInitialState(StatePtr(new IdleState));
        addState("Busy", StatePtr(new BusyState));
        m_pReady = new ReadyState;
        addState("Ready", StatePtr(m_pReady));
        goToInitialState(BenchEvent(2));
        processEvent(BenchEvent(2));  // to Busy
    }
    bool processTimeout(const ACE_Time_Value&, const TimeoutData*) override { return true; }
    ReadyState* m_pReady;
};

// Per iteration: the burst is declined in Busy, "ready" releases it, "done"
// returns to Busy.
void BM_QueuedMachineDeclineAndRetry(benchmark::State& state) {
    Logger("voxmantle.bench.QueuedMachine").setLogLevel(WARN_LOG_LEVEL);
    BenchMachine machine;
    const int iBurst = static_cast<int>(state.range(0));
    const BenchEvent work(0), ready(1), done(2);
    for (auto _ : state) {
        for (int i = 0; i < iBurst; ++i) machine.processEvent(work);
        machine.processEvent(ready);
        machine.processEvent(done);
    }
    if (machine.m_pReady->m_uiWork != static_cast<unsigned long>(iBurst) * state.iterations())
        state.SkipWithError("declined events were lost");
    state.SetItemsProcessed(state.iterations() * (iBurst + 2));
}
BENCHMARK(BM_QueuedMachineDeclineAndRetry)->Arg(1)->Arg(8)->Arg(64);

// The same events in Ready: nothing is declined.
void BM_QueuedMachineAllAccepted(benchmark::State& state) {
    Logger("voxmantle.bench.QueuedMachine").setLogLevel(WARN_LOG_LEVEL);
    BenchMachine machine;
    machine.processEvent(BenchEvent(1));  // to Ready
    const int iBurst = static_cast<int>(state.range(0));
    const BenchEvent work(0);
    for (auto _ : state) {
        for (int i = 0; i < iBurst; ++i) machine.processEvent(work);
    }
    state.SetItemsProcessed(state.iterations() * iBurst);
}
BENCHMARK(BM_QueuedMachineAllAccepted)->Arg(8);

} // namespace
