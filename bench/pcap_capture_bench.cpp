// D-channel capture: frames per second through PcapLoggerIsdn (record
// header, pseudo-header and frame into the file object's buffer, one flush
// handing the bytes to the writer thread), beside the same records written
// by a plain stdio writer:
//   BM_CaptureFrame        ours;
//   BM_CaptureFrameFwrite  the reference: the time stamp, then fwrite of the
//                          record header, the pseudo-header and the frame,
//                          no flush;
//   BM_CaptureFrameFwriteFlush  the same with fflush after every record.
// Counters per record, from the first record until the file is closed (all
// bytes written by whichever thread writes them): "cpu_ns" the CPU time of
// the whole process (the writer thread's included), "wall_ns" the time.
// The goal: ours at most 1.3 times the fwrite reference in both.
// Run with --benchmark_enable_random_interleaving=true and repetitions to
// see how stable the figures are.
#include <telvaro/PcapLogger.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::int64_t processCpuNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t wallNs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The whole cost of the records, from before the first until the file was
// closed, per record.
struct WholeCost {
    WholeCost() : cpu(processCpuNs()), wall(wallNs()) {}
    void report(benchmark::State& state) const {
        state.counters["cpu_ns"] =
            benchmark::Counter(static_cast<double>(processCpuNs() - cpu), benchmark::Counter::kAvgIterations);
        state.counters["wall_ns"] =
            benchmark::Counter(static_cast<double>(wallNs() - wall), benchmark::Counter::kAvgIterations);
    }
    std::int64_t cpu;
    std::int64_t wall;
};

std::string benchDir() {
    return std::filesystem::temp_directory_path().string() + "/voxmantle-bench-pcap-" + std::to_string(::getpid()) + "/";
}

void BM_CaptureFrame(benchmark::State& state) {
    BenchUtil::quietFloodAlarms();
    const std::string strDir = benchDir();
    const std::vector<unsigned char> frame(static_cast<std::size_t>(state.range(0)), 0x42);
    Telvaro::PcapLoggerIsdn capture;
    capture.configure(strDir.c_str());
    if (!capture.open("bench.pcap")) {
        state.SkipWithError("capture file could not be opened");
        return;
    }
    int iDirection = 0;
    bool bOk = true;
    const WholeCost cost;
    for (auto _ : state) {
        bOk &= capture.logPkt(frame.data(), frame.size(), iDirection);
        iDirection ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    capture.close();
    cost.report(state);
    if (!bOk) state.SkipWithError("a record was not written");
    std::filesystem::remove_all(strDir);
}

// The same records with stdio: 24-byte global header, then per record the
// 16-byte header (time of day, both lengths), the 16-byte LAPD
// pseudo-header and the frame.
void fwriteRecords(benchmark::State& state, bool in_bFlush) {
    const std::string strDir = benchDir();
    std::filesystem::create_directories(strDir);
    const std::vector<unsigned char> frame(static_cast<std::size_t>(state.range(0)), 0x42);
    std::FILE* pFile = std::fopen((strDir + "bench-fwrite.pcap").c_str(), "wb");
    if (!pFile) {
        state.SkipWithError("reference file could not be opened");
        return;
    }
    const std::uint32_t auiGlobal[6] = {0xA1B2C3D4u, 2u | (4u << 16), 0, 0, 102400, 177};
    std::fwrite(auiGlobal, sizeof auiGlobal, 1, pFile);
    int iDirection = 0;
    const WholeCost cost;
    for (auto _ : state) {
        struct timeval now;
        ::gettimeofday(&now, nullptr);
        const std::uint32_t uiLength = static_cast<std::uint32_t>(frame.size() + 16);
        const std::uint32_t auiHeader[4] = {static_cast<std::uint32_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_usec),
                                            uiLength, uiLength};
        unsigned char aucPseudo[16] = {0};
        aucPseudo[1] = iDirection == 0 ? 0 : 4;
        aucPseudo[15] = 0x30;
        std::fwrite(auiHeader, sizeof auiHeader, 1, pFile);
        std::fwrite(aucPseudo, sizeof aucPseudo, 1, pFile);
        std::fwrite(frame.data(), frame.size(), 1, pFile);
        if (in_bFlush) std::fflush(pFile);
        iDirection ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    std::fclose(pFile);
    cost.report(state);
    std::filesystem::remove_all(strDir);
}

void BM_CaptureFrameFwrite(benchmark::State& state) { fwriteRecords(state, false); }
void BM_CaptureFrameFwriteFlush(benchmark::State& state) { fwriteRecords(state, true); }

void frameSizes(benchmark::internal::Benchmark* b) { b->ArgName("frameBytes")->Arg(4)->Arg(30)->Arg(260); }
BENCHMARK(BM_CaptureFrame)->Apply(frameSizes);
BENCHMARK(BM_CaptureFrameFwrite)->Apply(frameSizes);
BENCHMARK(BM_CaptureFrameFwriteFlush)->Apply(frameSizes);

} // namespace
