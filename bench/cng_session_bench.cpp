// Comfort noise with mu-law output: samples per second one core encodes
// from a settled session, and the 20 ms channels (160 samples, 50 pulls a
// second each) that rate sustains ("channels" counter).  The linear pull
// alone is measured beside it.
#include "BenchUtil.h"

#include <telvaro/TrieConfiguration.h>
#include <telvaro/media/CngSession.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Telvaro::Media;

// Deleted at exit, before the size-class allocator its buffers come from
// checks that every block came back.
const CngSessionManager& manager() {
    static const std::unique_ptr<CngSessionManager> s_pManager = [] {
        BenchUtil::quietLoggers();
        Telvaro::TrieConfiguration config;
        config.setIntParameter("voxmantle.media.CngSessionManager.internalBufferSizeMs", 2000);
        std::unique_ptr<CngSessionManager> p(new CngSessionManager);
        p->configure(config);
        return p;
    }();
    return *s_pManager;
}

void BM_CngPcmu20ms(benchmark::State& state) {
    std::unique_ptr<CngSession> pSession(manager().newCngSession(CngConfig(-50)));
    Format pcmu;
    pcmu.initFrom(Format::ePCMU);
    unsigned char bytes[160];
    for (int i = 0; i < 100; ++i) pSession->pullAudio(bytes, 160, pcmu);  // settled
    for (auto _ : state) {
        pSession->pullAudio(bytes, 160, pcmu);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 160);
    state.counters["channels"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 50.0, benchmark::Counter::kIsRate);
}

void BM_CngLinear20ms(benchmark::State& state) {
    std::unique_ptr<CngSession> pSession(manager().newCngSession(CngConfig(-50)));
    for (auto _ : state) benchmark::DoNotOptimize(pSession->pullAudio(160));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 160);
}

BENCHMARK(BM_CngPcmu20ms);
BENCHMARK(BM_CngLinear20ms);

} // namespace
