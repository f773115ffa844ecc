// A typed read through a ConfigCache (hit) against the same read on the
// global configuration (read lock and trie walk), on one thread and on 8.
// Loggers are at WARN, as in a production program.
#include <telvaro/ConfigCache.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char* const kShortName = "voxmantle.killTimeoutSec";
const char* const kLongName = "voxmantle.system.cpu.monitor.monitoringPeriodInMs";

void setUpConfiguration() {
    static const bool s_bDone = [] {
        Telvaro::Logger("voxmantle").setLogLevel(Telvaro::WARN_LOG_LEVEL);
        const Telvaro::TSHandle<Telvaro::RWGlobalConfig>& hConfig = Telvaro::RWGlobalConfig::getInstance();
        hConfig->setIntParameter(kShortName, 30);
        hConfig->addDefaults(false);
        return true;
    }();
    (void)s_bDone;
}

void BM_ConfigCacheHit(benchmark::State& state, const char* in_szName) {
    setUpConfiguration();
    Telvaro::ConfigCache cache;
    cache.setConfiguration(Telvaro::GlobalConfig::getInstance());
    int iValue = 0;
    if (!cache.getIntParameter(in_szName, iValue)) state.SkipWithError("parameter missing");
    for (auto _ : state) {
        cache.getIntParameter(in_szName, iValue);
        benchmark::DoNotOptimize(iValue);
    }
}
BENCHMARK_CAPTURE(BM_ConfigCacheHit, short_name, kShortName)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(BM_ConfigCacheHit, long_name, kLongName)->Threads(1)->Threads(8);

// The name text at a different address on every call (64 copies in turn):
// each hit splits the name and walks the trie.
void BM_ConfigCacheHitNewText(benchmark::State& state) {
    setUpConfiguration();
    Telvaro::ConfigCache cache;
    cache.setConfiguration(Telvaro::GlobalConfig::getInstance());
    std::vector<std::string> vCopies(64, kLongName);
    int iValue = 0;
    if (!cache.getIntParameter(kLongName, iValue)) state.SkipWithError("parameter missing");
    std::size_t i = 0;
    for (auto _ : state) {
        cache.getIntParameter(vCopies[i++ & 63].c_str(), iValue);
        benchmark::DoNotOptimize(iValue);
    }
}
BENCHMARK(BM_ConfigCacheHitNewText)->Threads(1)->Threads(8);

void BM_GlobalConfigGet(benchmark::State& state, const char* in_szName) {
    setUpConfiguration();
    const Telvaro::TSHandle<Telvaro::GlobalConfig> hConfig = Telvaro::GlobalConfig::getInstance();
    int iValue = 0;
    if (!hConfig->getIntParameter(in_szName, iValue)) state.SkipWithError("parameter missing");
    for (auto _ : state) {
        hConfig->getIntParameter(in_szName, iValue);
        benchmark::DoNotOptimize(iValue);
    }
}
BENCHMARK_CAPTURE(BM_GlobalConfigGet, short_name, kShortName)->Threads(1)->Threads(8);
BENCHMARK_CAPTURE(BM_GlobalConfigGet, long_name, kLongName)->Threads(1)->Threads(8);

} // namespace
