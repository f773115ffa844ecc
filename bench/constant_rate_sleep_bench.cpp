// The loop pacer at 10 ms for 10 s (1000 cycles, an empty body): how late
// each cycle ends against its place on the anchor grid, how many cycles
// re-anchored, and the period kept over the whole run.
#include <telvaro/ConstantRateSleep.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

// Runs kCycles (range(0), here 1000) cycles with an empty body in one iteration. anchor holds the
// clock reading at the cycle where the pacer's counter is 1, and iSinceAnchor counts cycles since
// then, so each cycle's due time on the grid is anchor plus iSinceAnchor times 10 ms.
void BM_PacerHoldsTenMilliseconds(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const int kCycles = static_cast<int>(state.range(0));
    const unsigned kPeriodUs = 10000;
    for (auto _ : state) {
        Telvaro::ConstantRateSleep pacer("bench");
        pacer.setPeriod(kPeriodUs);
        pacer.resetStats();
        double dMaxLateUs = 0;
        double dSumLateUs = 0;
        int iReAnchors = 0;
        std::chrono::steady_clock::time_point anchor;
        int iSinceAnchor = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCycles; ++i) {
            pacer.startOfLoop();
            // A cycle counter of 1 right after startOfLoop is taken as a fresh grid, so lateness
            // is measured from this reading onwards.
            if (pacer.getCycleCounter() == 1) {
                anchor = std::chrono::steady_clock::now();
                iSinceAnchor = 0;
            }
            ++iSinceAnchor;
            pacer.sleep();
            // A counter of 0 after sleep is counted as a re-anchor.
            if (pacer.getCycleCounter() == 0) ++iReAnchors;
            // Example: the third cycle since the anchor is due at anchor + 30 ms; ending at anchor
            // + 30.2 ms gives 200 us late, and ending early gives a negative value.
            const double dLateUs = std::chrono::duration<double, std::micro>(
                                       std::chrono::steady_clock::now() -
                                       (anchor + std::chrono::microseconds(kPeriodUs) * iSinceAnchor))
                                       .count();
            dMaxLateUs = std::max(dMaxLateUs, dLateUs);
            // Early cycles add zero, so the mean reflects lateness only, while the maximum can
            // still be negative if every cycle ended early.
            dSumLateUs += std::max(0.0, dLateUs);
        }
        const double dTotalMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["maxLateUs"] = dMaxLateUs;
        state.counters["meanLateUs"] = dSumLateUs / kCycles;
        state.counters["reAnchors"] = iReAnchors;
        // Wall time over cycles: 10.05 s for 1000 cycles gives 10.05 ms.
        state.counters["periodMs"] = dTotalMs / kCycles;
    }
}
BENCHMARK(BM_PacerHoldsTenMilliseconds)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
