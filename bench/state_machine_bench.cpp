// Cost of StateMachine::processEvent per transition: a two-state machine
// that moves on every event (exit and entry actions run), one that stays,
// and a machine whose entry actions chain through a second state.  The
// machine's logger is above DEBUG, as in production, so the transition
// lines cost only their level test.
#include <telvaro/EventIf.h>
#include <telvaro/Logger.h>
#include <telvaro/NamedState.h>
#include <telvaro/StateMachine.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

class BenchEvent : public virtual Telvaro::EventIf {
public:
    std::ostream& write(std::ostream& out) const override { return out << "bench"; }
};

// Answers m_strNext to every event; stays on entry unless m_strEntryNext is set.
class BenchState : public virtual Telvaro::NamedState<BenchEvent> {
public:
    BenchState(const char* in_szName, const char* in_szNext, const char* in_szEntryNext = nullptr)
        : m_strName(in_szName), m_strNext(in_szNext), m_strEntryNext(in_szEntryNext ? in_szEntryNext : in_szName) {}
    const char* getName() const override { return m_strName.c_str(); }
    void entryAction(const BenchEvent&, std::string& out_strState) override { out_strState = m_strEntryNext; }
    bool processEvent(const BenchEvent&, std::string& out_strState) override {
        out_strState = m_strNext;
        return true;
    }
    void onStateExit(const BenchEvent&, const std::string&) override { ++m_uiExits; }

    std::string m_strName;
    std::string m_strNext;
    std::string m_strEntryNext;
    unsigned long m_uiExits = 0;
};

typedef Telvaro::StateMachine<BenchEvent, Telvaro::NamedState<BenchEvent>> Machine;

Telvaro::Logger quietLogger() {
    Telvaro::Logger logger("voxmantle.bench.StateMachine");
    logger.setLogLevel(Telvaro::WARN_LOG_LEVEL);
    return logger;
}

void BM_ProcessEventTransition(benchmark::State& state) {
    Machine m(quietLogger());
    m.setInitialStateName("Ping");
    m.setInitialState(Machine::StatePtr(new BenchState("Ping", "Pong")));
    m.addState("Pong", Machine::StatePtr(new BenchState("Pong", "Ping")));
    BenchEvent event;
    m.goToInitialState(event);
    for (auto _ : state) benchmark::DoNotOptimize(m.processEvent(event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessEventTransition);

void BM_ProcessEventStay(benchmark::State& state) {
    Machine m(quietLogger());
    m.setInitialStateName("Idle");
    m.setInitialState(Machine::StatePtr(new BenchState("Idle", "Idle")));
    BenchEvent event;
    m.goToInitialState(event);
    for (auto _ : state) benchmark::DoNotOptimize(m.processEvent(event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessEventStay);

// One event, two transitions: A --> B by the event, B --> A by B's entry action.
void BM_ProcessEventChainedEntry(benchmark::State& state) {
    Machine m(quietLogger());
    m.setInitialStateName("A");
    m.setInitialState(Machine::StatePtr(new BenchState("A", "B")));
    m.addState("B", Machine::StatePtr(new BenchState("B", "A", "A")));
    BenchEvent event;
    m.goToInitialState(event);
    for (auto _ : state) benchmark::DoNotOptimize(m.processEvent(event));
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ProcessEventChainedEntry);

// Transition cost with a table of 100 states (the size the table is built for).
void BM_ProcessEventTransitionLargeTable(benchmark::State& state) {
    Machine m(quietLogger());
    m.setInitialStateName("S0");
    m.setInitialState(Machine::StatePtr(new BenchState("S0", "S1")));
    for (int i = 1; i < 100; ++i) {
        const std::string strName = "S" + std::to_string(i);
        const std::string strNext = "S" + std::to_string((i + 1) % 100);
        m.addState(strName.c_str(), Machine::StatePtr(new BenchState(strName.c_str(), strNext.c_str())));
    }
    BenchEvent event;
    m.goToInitialState(event);
    for (auto _ : state) benchmark::DoNotOptimize(m.processEvent(event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessEventTransitionLargeTable);

} // namespace
