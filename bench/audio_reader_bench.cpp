// Reading and windowing a 10-minute 8 kHz 16-bit mono WAV file with the
// windowed audio file reader (default windows of 16 ms, 128 samples),
// against libsndfile's own sf_readf_short loop over the same file.
// The goal is a ratio (windowed reader / sf_readf_short loop) of at most 1.2.
//
// Also: an audio-set list of a million names (corpus paths of 30 bytes)
// read by the list parser, with the heap it holds per name after reading
// ("heap_per_name"; goal: at most 48 bytes for these names of 31 bytes
// with their newline).
#include <telvaro/AudioSetParser.h>
#include <telvaro/audio/AudioFileReader.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kRate = 8000;
const sf_count_t kFrames = 10 * 60 * kRate;

// The file, written once per process with libsndfile and removed at exit.
const std::string& testFile() {
    static const std::string s_strPath = [] {
        char name[] = "/tmp/voxmantle-audio-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        const std::string strPath = std::string(name) + ".wav";
        std::remove(name);
        SF_INFO info = {};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(strPath.c_str(), SFM_WRITE, &info);
        if (!f) std::abort();
        std::vector<short> block(8000);
        for (sf_count_t done = 0; done < kFrames; done += static_cast<sf_count_t>(block.size())) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                block[i] = static_cast<short>(12000 * std::sin(0.05 * static_cast<double>(done + i)) +
                                              (std::rand() % 2000) - 1000);
            }
            sf_writef_short(f, block.data(), static_cast<sf_count_t>(block.size()));
        }
        sf_close(f);
        std::atexit([] { std::remove(testFile().c_str()); });
        return strPath;
    }();
    return s_strPath;
}

void BM_SfReadfShortLoop(benchmark::State& state) {
    const std::string& path = testFile();
    std::vector<short> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        long sum = 0;
        sf_count_t n;
        while ((n = sf_readf_short(f, buffer.data(), static_cast<sf_count_t>(buffer.size()))) > 0) sum += buffer[0];
        sf_close(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SfReadfShortLoop)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);

// libsndfile's own loop reading doubles (normalised), for reference.
void BM_SfReadDoubleLoop(benchmark::State& state) {
    const std::string& path = testFile();
    std::vector<double> buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SF_INFO info = {};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        double sum = 0;
        sf_count_t n;
        while ((n = sf_read_double(f, buffer.data(), static_cast<sf_count_t>(buffer.size()))) > 0) sum += buffer[0];
        sf_close(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_SfReadDoubleLoop)->Arg(128)->Arg(1024)->Unit(benchmark::kMillisecond);

// Windows of 128 samples, chunks of (chunk read factor × 128) frames.
void BM_WindowedReader(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& path = testFile();
    Telvaro::Audio::WindowedAudioFileReader reader;
    reader.configure(Telvaro::Audio::LinearAudioWindower::Config());
    reader.setChunkReadFactor(static_cast<unsigned long>(state.range(0)));
    Telvaro::Math::DoubleVector window;
    std::size_t uiWindows = 0;
    for (auto _ : state) {
        if (!reader.setSourceAudioFile(path.c_str())) std::abort();
        double sum = 0;
        uiWindows = 0;
        while (reader.getNextWindow(window)) {
            sum += window[0];
            ++uiWindows;
        }
        benchmark::DoNotOptimize(sum);
    }
    if (uiWindows != static_cast<std::size_t>(kFrames / 128)) std::abort();
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_WindowedReader)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Chunks of 1024 frames without windows.
void BM_AudioFileReaderChunks(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& path = testFile();
    Telvaro::Audio::AudioFileReader reader;
    reader.setNbOfFramesToRead(1024);
    Telvaro::Math::DoubleVector chunk;
    for (auto _ : state) {
        if (!reader.setSourceAudioFile(path.c_str())) std::abort();
        double sum = 0;
        while (reader.getNextLinearFrames(chunk)) {
            if (!chunk.empty()) sum += chunk[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_AudioFileReaderChunks)->Unit(benchmark::kMillisecond);

// A list of a million names of 30 bytes, written once per process.
const std::size_t kListNames = 1000000;
const std::string& listFile() {
    static const std::string s_strPath = [] {
        char name[] = "/tmp/voxmantle-audio-list-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        char line[64];
        for (std::size_t i = 0; i < kListNames; ++i) {
            std::snprintf(line, sizeof line, "/corpus/spk%04zu/utt%07zu.wav\n", i / 1000, i);
            out << line;
        }
        out.close();
        std::atexit([] { std::remove(listFile().c_str()); });
        return std::string(name);
    }();
    return s_strPath;
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_AudioSetListOfAMillionNames(benchmark::State& state) {
    BenchUtil::quietLoggers();
    const std::string& path = listFile();
    double dHeld = 0;
    for (auto _ : state) {
        const std::size_t uiBefore = heapInUse();
        Telvaro::Audio::AudioSetParser parser;
        if (!parser.setAudioSetFilename(path.c_str()) || parser.getNameCount() != kListNames) std::abort();
        dHeld = static_cast<double>(heapInUse()) - static_cast<double>(uiBefore);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kListNames));
    state.counters["heap_per_name"] = dHeld / kListNames;
}
BENCHMARK(BM_AudioSetListOfAMillionNames)->Unit(benchmark::kMillisecond);

} // namespace
