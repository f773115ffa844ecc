// Call engine: scripted calls per second through the call-engine simulator
// (invite, accept, hang-up, against the out-leg engine double that answers
// from its own thread), and SIP <--> ISDN cause look-ups per second both
// ways against a plain std::unordered_map of the same pairs (goal: ours at
// most 1x its time).  Pin to two cores: taskset -c 0,1.
#include <telvaro/CallEngineSimulator.h>
#include <telvaro/ParameterTrie.h>
#include <telvaro/SipIsdnMappingConfig.h>

#include <callengines/SimCallEngines.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace Telvaro;

const std::string kMappingDir = VOXMANTLE_CALLENG_MAPPING_DIR;

// --- Scripted calls ---------------------------------------------------------------------------

struct ScratchDir {
    ScratchDir() {
        char szTemplate[] = "/tmp/voxmantle-call-engine-bench-XXXXXX";
        if (::mkdtemp(szTemplate)) m_strPath = szTemplate;
    }
    ~ScratchDir() {
        for (const std::string& s : m_vFiles) ::unlink(s.c_str());
        ::rmdir(m_strPath.c_str());
    }
    std::string write(const std::string& in_strName, const std::string& in_strText) {
        const std::string strPath = m_strPath + "/" + in_strName;
        std::ofstream(strPath) << in_strText;
        m_vFiles.push_back(strPath);
        return strPath;
    }
    std::string m_strPath;
    std::vector<std::string> m_vFiles;
};

// state.range(0) channel tests, each running the call state.range(1) times.
void BM_SimulatorScriptedCalls(benchmark::State& state) {
    BenchUtil::quietFloodAlarms();
    ScratchDir dir;
    const std::string strScript =
        dir.write("call", "invite sip:bench@example.invalid 5551000\nexpect inviteAccepted 5000\nhangup\n");
    const std::string strConfig = dir.write(
        "sim.conf", strScript + " " + std::to_string(state.range(0)) + " " + std::to_string(state.range(1)) + "\n");
    const std::uint64_t uiCalls = static_cast<std::uint64_t>(state.range(0) * state.range(1));
    Sim::SimJournal journal;
    Sim::SimOutLegEngine engine(journal);
    engine.setReactions("*", {"inviteAccepted"});
    std::uint64_t uiPassed = 0;
    for (auto _ : state) {
        CallEngineSimulator sim;
        if (!sim.setMasterMode(strConfig.c_str(), &engine)) {
            state.SkipWithError("configuration refused");
            return;
        }
        sim.start();
        while (sim.getMasterTestSimulator().getStats().total() < uiCalls)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The master simulator stops once its calls have run, and the
        // simulator with it: a stop asked now would find it stopped (and be
        // refused) or stopping.
        sim.waitUntilDone();
        uiPassed += sim.getMasterTestSimulator().getStats().m_uiPassed;
        state.PauseTiming();
        journal.clear();
        state.ResumeTiming();
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(uiCalls * state.iterations()), benchmark::Counter::kIsRate);
    if (uiPassed != uiCalls * state.iterations()) state.SkipWithError("a scripted call did not pass");
}
BENCHMARK(BM_SimulatorScriptedCalls)->Args({50, 40})->Args({1, 500})->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Cause look-ups ---------------------------------------------------------------------------

struct Tables {
    Tables() {
        ParameterTrie config;
        config.setStringParameter("voxmantle.sipIsdnMessageMapping.config.file",
                                  (kMappingDir + "/sip-isdn-mapping.xml").c_str());
        config.setStringParameter("voxmantle.sipIsdnMessageMapping.config.schemaFile",
                                  (kMappingDir + "/sip-isdn-mapping.rng").c_str());
        m_bLoaded = m_table.configure(config);
        for (unsigned int uiCause = 0; uiCause <= 127; ++uiCause) {
            m_isdnToSip[uiCause] = m_table.getSipResponseCode(uiCause);
            m_vCauses.push_back(uiCause);
        }
        for (unsigned int uiCode = 100; uiCode <= 699; ++uiCode) {
            m_vCodes.push_back(uiCode);
            const unsigned int uiCause = m_table.getIsdnCause(uiCode);
            // The same pairs: only the codes the file maps.
            if (uiCause != 21 || uiCode == 401 || uiCode == 402 || uiCode == 403 || uiCode == 407 || uiCode == 603)
                m_sipToIsdn[uiCode] = uiCause;
        }
    }
    SipIsdnMappingConfig m_table;
    bool m_bLoaded = false;
    std::unordered_map<unsigned int, unsigned int> m_isdnToSip, m_sipToIsdn;
    std::vector<unsigned int> m_vCauses, m_vCodes;
};

Tables& tables() {
    BenchUtil::quietLoggers();
    static Tables s_tables;
    return s_tables;
}

void BM_IsdnToSip_Ours(benchmark::State& state) {
    Tables& t = tables();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.m_table.getSipResponseCode(t.m_vCauses[i]));
        if (++i == t.m_vCauses.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsdnToSip_Ours);

void BM_IsdnToSip_UnorderedMap(benchmark::State& state) {
    Tables& t = tables();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto it = t.m_isdnToSip.find(t.m_vCauses[i]);
        benchmark::DoNotOptimize(it == t.m_isdnToSip.end() ? 500u : it->second);
        if (++i == t.m_vCauses.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsdnToSip_UnorderedMap);

// Every code 100-699, mapped or not (the unmapped ones give the default).
void BM_SipToIsdn_Ours(benchmark::State& state) {
    Tables& t = tables();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.m_table.getIsdnCause(t.m_vCodes[i]));
        if (++i == t.m_vCodes.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SipToIsdn_Ours);

void BM_SipToIsdn_UnorderedMap(benchmark::State& state) {
    Tables& t = tables();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto it = t.m_sipToIsdn.find(t.m_vCodes[i]);
        benchmark::DoNotOptimize(it == t.m_sipToIsdn.end() ? 21u : it->second);
        if (++i == t.m_vCodes.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SipToIsdn_UnorderedMap);

} // namespace
