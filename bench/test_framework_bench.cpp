// The scripted test framework: instructions per second through one channel
// test's state machine (alone, and inside a simulator), channel tests per
// second through a master simulator running 1,000 short scripts, and the
// cost of a test event through the channel test's event-sink proxy against
// the same call queued bare on the simulator's activation queue.
#include <telvaro/TestSimulator.h>

#include <benchmark/benchmark.h>

#include <log4cplus/logger.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Telvaro;

namespace {

void quiet() { log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL); }

std::string writeFile(const std::string& in_strName, const std::string& in_strText) {
    // The process id keeps runs in parallel processes from sharing a file, and the name keeps
    // apart the files of one run; each benchmark removes its own files again.
    const std::string strPath = "/tmp/voxmantle-bench-" + std::to_string(getpid()) + "-" + in_strName;
    std::ofstream(strPath) << in_strText;
    return strPath;
}

// A block of five instructions: a user line, an event the component
// reports at once, its expect, another event and its waitfor.
std::string script(int in_iBlocks) {
    std::string strText;
    // Every "emit X" is followed by an expect or waitfor of X, so the echoing component satisfies
    // each check; 2000 blocks make 10,000 instructions.
    for (int i = 0; i < in_iBlocks; ++i) strText += "dial 5551234\nemit A\nexpect A 5000\nemit B\nwaitfor B 5000\n";
    return strText;
}

// The component: reports "emit" events at once through its event sink.
class EchoGlue : public TestInstructionSink {
public:
    // When in_bOwns is true the glue deletes the sink in its destructor; the master factory passes
    // true, the slave bench passes false with a null sink.
    explicit EchoGlue(TestEventSink* in_pSink, bool in_bOwns) : m_pSink(in_pSink), m_bOwns(in_bOwns) {}
    ~EchoGlue() override {
        if (m_bOwns) delete m_pSink;
    }
    bool eatInstruction(const TestInstruction& in_instruction) override {
        const UserTestInstruction* pUser = dynamic_cast<const UserTestInstruction*>(&in_instruction);
        // The event name is the text after "emit ", so "emit A" reports "A"; other instructions,
        // and all instructions when the sink is null, report nothing, and every instruction is
        // accepted.
        if (pUser && pUser->getText().compare(0, 5, "emit ") == 0 && m_pSink) m_pSink->eatEvent(pUser->getText().substr(5));
        return true;
    }

private:
    TestEventSink* m_pSink;
    bool m_bOwns;
};

class EchoFactory : public TestSimulator::MasterModeGlueFactory {
public:
    // The configuration name is ignored; each glue owns the sink it is handed.
    TestInstructionSink* newTestGlue(TestEventSink* in_pSink, const char*) override { return new EchoGlue(in_pSink, true); }
};

// --- the state machine alone ----------------------------------------------------------------

// Source and component in one: requests and events wait in a local queue
// that the benchmark loop feeds to the machine, as a channel test would.
class LoopDriver : public TestInstructionSource, public TestInstructionSink {
public:
    // The script is held by reference and must outlive the driver; the benchmark builds a new
    // driver per iteration over one vector made before the loop.
    explicit LoopDriver(const std::vector<std::unique_ptr<TestInstruction>>& in_vScript) : m_vScript(in_vScript) {}
    void setInstructionSink(TestInstructionSink*) override {}
    bool getInstruction() override {
        // A request does not reach the machine here: the next instruction, or a null once the
        // script is used up, waits in m_pending until run() passes it on, with null becoming the
        // end-of-instructions event.
        m_pending.push_back(m_uiNext < m_vScript.size() ? m_vScript[m_uiNext].get() : nullptr);
        ++m_uiNext;
        return true;
    }
    bool eatInstruction(const TestInstruction& in_instruction) override {
        const UserTestInstruction* pUser = dynamic_cast<const UserTestInstruction*>(&in_instruction);
        // Events are queued rather than fed back at once, so the machine gets them only after the
        // processEvent that handed over this instruction has returned.
        if (pUser && pUser->getText().compare(0, 5, "emit ") == 0) m_events.push_back(pUser->getText().substr(5));
        return true;
    }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool kill() override { return true; }
    bool waitUntilDone() override { return true; }

    // Pending events go before pending instructions, so an emitted event reaches the machine
    // before the expect that follows it; with both queues empty and no final state, the loop stops
    // and the result check in the benchmark decides.
    void run(TestSM& io_sm) {
        while (!io_sm.isInFinalState()) {
            if (!m_events.empty()) {
                io_sm.processEvent(TestSMTestEvent(m_events.front()));
                m_events.pop_front();
                continue;
            }
            if (m_pending.empty()) break;
            const TestInstruction* pInstruction = m_pending.front();
            m_pending.pop_front();
            if (pInstruction) io_sm.processEvent(TestSMInstrEvent(*pInstruction));
            else io_sm.processEvent(TestSMEndInstrEvent());
        }
    }

private:
    const std::vector<std::unique_ptr<TestInstruction>>& m_vScript;
    // Index of the next script line; it may run past the end, and every further request then
    // queues a null.
    std::size_t m_uiNext = 0;
    std::deque<const TestInstruction*> m_pending;
    std::deque<std::string> m_events;
};

void BM_StateMachineInstructions(benchmark::State& state) {
    quiet();
    std::vector<std::unique_ptr<TestInstruction>> vScript;
    std::istringstream lines(script(2000));
    std::string strLine;
    // Each line is parsed from its own stream, so each yields one instruction; parsing stays
    // outside the timed loop.
    while (std::getline(lines, strLine)) {
        std::istringstream line(strLine);
        vScript.emplace_back(TestInstruction::newFromStream(line));
    }
    // One machine is reused; each iteration reinitialises it with a fresh driver as both source
    // and sink.
    TestSM sm;
    for (auto _ : state) {
        LoopDriver driver(vScript);
        sm.initialize(&driver, &driver, nullptr, nullptr, "bench");
        driver.run(sm);
        if (sm.getResult() != TestSM::RESULT_SUCCESS) state.SkipWithError("script failed");
    }
    // 10,000 instructions per iteration, the same count as BM_ChannelTestInstructions, so the two
    // rates compare.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(vScript.size()));
}
BENCHMARK(BM_StateMachineInstructions)->Unit(benchmark::kMillisecond);

// --- one channel test in a simulator -----------------------------------------------------

void runMaster(benchmark::State& state, const std::string& in_strConfig, EchoFactory& io_factory) {
    // A new simulator per call: configure master mode, start, wait for all tests; the first step
    // to fail skips the benchmark and the rest are not tried.
    TestSimulator sim;
    if (!sim.setMasterMode(in_strConfig.c_str(), &io_factory) || !sim.start() || !sim.waitUntilDone()) {
        state.SkipWithError("simulator failed");
        return;
    }
    const TestSimulator::Stats stats = sim.getStats();
    if (stats.m_uiFailed != 0 || stats.m_uiError != 0) {
        std::ostringstream out;
        stats.write(out);
        // Static so the text outlives this call, since only a pointer to it is passed.
        static std::string s_strError;
        s_strError = "a test did not pass: " + out.str();
        state.SkipWithError(s_strError.c_str());
    }
}

void BM_ChannelTestInstructions(benchmark::State& state) {
    quiet();
    const int iBlocks = 2000;
    const std::string strScript = writeFile("long-script", script(iBlocks));
    // The config line is the script path, then the number of channel tests and the runs of each,
    // here one and one.
    const std::string strConfig = writeFile("long.conf", strScript + " 1 1\n");
    EchoFactory factory;
    for (auto _ : state) runMaster(state, strConfig, factory);
    state.SetItemsProcessed(state.iterations() * iBlocks * 5);
    std::remove(strScript.c_str());
    std::remove(strConfig.c_str());
}
// Real time is reported, since the CPU time of the calling thread would leave out the time it
// spends waiting in waitUntilDone.
BENCHMARK(BM_ChannelTestInstructions)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- 1,000 short scripts ------------------------------------------------------------------

void BM_SimulatorChannelTests(benchmark::State& state) {
    quiet();
    const std::string strScript = writeFile("short-script", "dial 1\nemit A\nexpect A 5000\n");
    const std::string strConfig =
        writeFile("short.conf", strScript + " " + std::to_string(state.range(0)) + " " + std::to_string(state.range(1)) + "\n");
    EchoFactory factory;
    for (auto _ : state) runMaster(state, strConfig, factory);
    // Items are tests times runs: Args{10, 100} gives 1,000 channel tests per iteration, as
    // Args{1000, 1} does.
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
    std::remove(strScript.c_str());
    std::remove(strConfig.c_str());
}
// 1,000 channel tests at once; 10 channel tests of 100 runs each.
BENCHMARK(BM_SimulatorChannelTests)->Args({1000, 1})->Args({10, 100})->Unit(benchmark::kMillisecond)->UseRealTime();

// --- a method object through the proxy and bare -------------------------------------------

class BareEvent_MO : public MethodObject {
public:
    BareEvent_MO(TestSimulator::ChannelTest* in_pTest, const std::string& in_strEvent)
        : m_pTest(in_pTest), m_strEvent(in_strEvent) {}
    // The bool from eatEvent becomes the method-object result code.
    int call() override { return m_pTest->eatEvent(m_strEvent) ? MOCALL_SUCCESS : MOCALL_FAILURE; }

private:
    TestSimulator::ChannelTest* m_pTest;
    std::string m_strEvent;
};

// A slave simulator whose one test waits for an event that never comes,
// so every event queued reaches its machine and is passed over.
struct SlaveBench {
    SlaveBench() {
        quiet();
        // waitfor with no timeout keeps the test waiting, so every queued event meets the same
        // state.
        m_strScript = writeFile("wait-script", "waitfor NEVER\n");
        sim.setSlaveMode(ACE_Time_Value::zero);
        sim.start();
        // pEvents is not assigned anywhere else here, yet the proxy benchmark calls through it and
        // the destructor deletes it, so the simulator fills it in this call.
        sim.newSlaveTest(new EchoGlue(nullptr, false), m_strScript.c_str(), pEvents, "bench");
        std::atomic<TestSimulator::ChannelTest*> pFound{nullptr};
        std::atomic<bool> bLooked{false};
        // Each round queues a lookup and spins until it has run, because the lambda writes to
        // these locals by reference; rounds repeat until test 0 is in WAITING_FOR_TEST_EVENT, so
        // timed events never arrive before the machine waits.
        while (!pFound.load()) {
            bLooked = false;
            sim.enqueue(new TestSimulator::Call_MO([&] {
                                TestSimulator::ChannelTestPtr p = sim.getChannelTest(0);
                                if (!p.isNull() && p->getStateMachine().getCurrentStateName() == "WAITING_FOR_TEST_EVENT")
                                    pFound = p.get();
                                bLooked = true;
                            }),
                        "bench");
            while (!bLooked.load()) std::this_thread::yield();
        }
        pTest = pFound.load();
    }
    ~SlaveBench() {
        delete pEvents;
        sim.stop();
        sim.waitUntilDone();
        std::remove(m_strScript.c_str());
    }
    // Waits until a no-op call queued after the batch has run, so a timed iteration includes the
    // simulator working through the queue up to that call.
    void barrier() {
        std::atomic<bool> bDone{false};
        sim.enqueue(new TestSimulator::Call_MO([&] { bDone = true; }), "bench");
        while (!bDone.load()) std::this_thread::yield();
    }

    TestSimulator sim;
    TestEventSink* pEvents = nullptr;
    TestSimulator::ChannelTest* pTest = nullptr;
    std::string m_strScript;
};

// One barrier per 1,000 events spreads its wait thin; items are iterations times 1,000.
const int kBatch = 1000;

void BM_EventThroughProxy(benchmark::State& state) {
    SlaveBench bench;
    const std::string strEvent = "TICK";
    for (auto _ : state) {
        // Each event goes through the channel test's sink proxy.
        for (int i = 0; i < kBatch; ++i) bench.pEvents->eatEvent(strEvent);
        bench.barrier();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventThroughProxy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EventThroughBareQueue(benchmark::State& state) {
    SlaveBench bench;
    const std::string strEvent = "TICK";
    for (auto _ : state) {
        // The same eatEvent, wrapped in a new method object and queued directly.
        for (int i = 0; i < kBatch; ++i) bench.sim.enqueue(new BareEvent_MO(bench.pTest, strEvent), "bench");
        bench.barrier();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EventThroughBareQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
