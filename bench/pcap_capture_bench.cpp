// D-channel capture: frames per second through PcapLoggerIsdn (record
// header, pseudo-header and frame into the file object's buffer, one flush
// handing it to the writer thread), the capturing thread's cost.
#include <telvaro/PcapLogger.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

void BM_CaptureFrame(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string strDir = std::filesystem::temp_directory_path().string() + "/voxmantle-bench-pcap-" +
                               std::to_string(::getpid()) + "/";
    const std::vector<unsigned char> frame(static_cast<std::size_t>(state.range(0)), 0x42);
    Telvaro::PcapLoggerIsdn capture;
    capture.configure(strDir.c_str());
    if (!capture.open("bench.pcap")) {
        state.SkipWithError("capture file could not be opened");
        return;
    }
    int iDirection = 0;
    for (auto _ : state) {
        capture.logPkt(frame.data(), frame.size(), iDirection);
        iDirection ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    capture.close();
    std::filesystem::remove_all(strDir);
}
BENCHMARK(BM_CaptureFrame)->ArgName("frameBytes")->Arg(4)->Arg(30)->Arg(260);

} // namespace
