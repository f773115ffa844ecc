// The asynchronous file writer against a plain std::ofstream: what a line
// costs the calling thread (buffered, and flushed after every line as a log
// file appender does), and the bytes per second that 8 threads get through
// to their files (every file closed, that is written by the writer thread,
// within the measured time).  Capture files are measured in
// pcap_capture_bench.
#include <telvaro/NonBlockingOutFileTask.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

using namespace Telvaro;

namespace {

const std::string& line() {
    static const std::string s_strLine =
        "2026-12-14 18:00:00,123 [140213] INFO  voxmantle.thread.Bench - call 1234 answered on span 1 channel 7\n";
    return s_strLine;
}

// The benchmark's files live in <temp>/voxmantle-bench-<pid>/, removed with
// everything in it when the program ends.
class ScratchDir {
public:
    ScratchDir()
        : m_strDir(std::filesystem::temp_directory_path().string() + "/voxmantle-bench-" +
                   std::to_string(::getpid())) {
        std::filesystem::create_directories(m_strDir);
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(m_strDir, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_strDir; }

private:
    std::string m_strDir;
};

std::string scratchPath(const std::string& in_strName) {
    static const ScratchDir s_dir;
    return s_dir.path() + "/" + in_strName;
}

const int kBinaryOut = tofstream::OPEN_OUT | tofstream::OPEN_TRUNC | tofstream::OPEN_BINARY;

void BM_OfstreamLine(benchmark::State& state) {
    const bool bFlush = state.range(0) != 0;
    std::ofstream out(scratchPath("ofstream.log"), std::ios::binary | std::ios::trunc);
    for (auto _ : state) {
        out.write(line().data(), static_cast<std::streamsize>(line().size()));
        if (bFlush) out.flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line().size()));
}
BENCHMARK(BM_OfstreamLine)->ArgName("flush")->Arg(0)->Arg(1);

// Lines written as fast as the writer takes them: its queue fills (the
// alarms that say so are not written).
void BM_AsyncWriterLine(benchmark::State& state) {
    BenchUtil::quietFloodAlarms();
    const bool bFlush = state.range(0) != 0;
    std::unique_ptr<tofstream::File> pFile(NonBlockingOutFileTaskSingleton::getInstance()->newFile());
    pFile->open(scratchPath("async.log").c_str(), kBinaryOut);
    for (auto _ : state) {
        pFile->write(line().data(), line().size());
        if (bFlush) pFile->flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line().size()));
    pFile.reset();
}
BENCHMARK(BM_AsyncWriterLine)->ArgName("flush")->Arg(0)->Arg(1);

// Each thread: open its file, write 4 MiB in 256-byte pieces, close (which
// waits until the writer has closed the file).
void BM_AsyncWriterThroughput(benchmark::State& state) {
    BenchUtil::quietFloodAlarms();
    static const std::string s_strChunk(256, 'x');
    const int64_t kBytes = 4 << 20;
    const std::string strPath = scratchPath("throughput-" + std::to_string(state.thread_index()));
    std::unique_ptr<tofstream::File> pFile(NonBlockingOutFileTaskSingleton::getInstance()->newFile());
    for (auto _ : state) {
        pFile->open(strPath.c_str(), kBinaryOut);
        for (int64_t i = 0; i < kBytes; i += static_cast<int64_t>(s_strChunk.size()))
            pFile->write(s_strChunk.data(), s_strChunk.size());
        pFile->close();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_AsyncWriterThroughput)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OfstreamThroughput(benchmark::State& state) {
    static const std::string s_strChunk(256, 'x');
    const int64_t kBytes = 4 << 20;
    const std::string strPath = scratchPath("ofs-throughput-" + std::to_string(state.thread_index()));
    for (auto _ : state) {
        std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
        for (int64_t i = 0; i < kBytes; i += static_cast<int64_t>(s_strChunk.size()))
            out.write(s_strChunk.data(), static_cast<std::streamsize>(s_strChunk.size()));
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OfstreamThroughput)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
