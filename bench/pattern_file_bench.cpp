// Reading 1,000,000 patterns of 40 inputs and 2 targets:
//  - from a binary vector file with BinaryFileDataGenerator, against a plain
//    fread of the same bytes record by record (goal: at most 2x its time);
//  - from the same patterns as a vector text file with
//    VectorFileDataGenerator, against a getline and std::strtod loop over the
//    same text (goal: at most 1.5x its time).
// Each pass reads every pattern and touches every value.  The files are
// written once per process (in /tmp) and removed at exit.
#include <telvaro/MLBinaryFileDataGenerator.h>
#include <telvaro/MLVectorFileDataGenerator.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace Telvaro::MachineLearning;
using Telvaro::Math::DoubleVector;

const std::size_t kPatterns = 1000000;
const std::size_t kInputs = 40;
const std::size_t kTargets = 2;

struct Files {
    std::string strBinary, strText;
};

const Files& files() {
    static const Files s_files = [] {
        BenchUtil::quietLoggers();
        char name[] = "/tmp/voxmantle-pattern-bench-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        std::remove(name);
        Files f{std::string(name) + ".bin", std::string(name) + ".vec"};
        BinaryFileWriter binary;
        VectorFileWriter text;
        if (!binary.setCurrentFilename(f.strBinary.c_str()) || !text.setCurrentFilename(f.strText.c_str()))
            std::abort();
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        DoubleVector in(kInputs, 0.0), target(kTargets, 0.0);
        for (std::size_t i = 0; i < kPatterns; ++i) {
            for (double& d : in) d = value(rng);
            target[0] = static_cast<double>(i % 2);
            target[1] = 1.0 - target[0];
            binary.write(i % 100 == 0, in, target);
            text.write(i % 100 == 0, in, target);
        }
        binary.close();
        text.close();
        // Kept apart from the static above, which is gone when atexit runs.
        static Files* const s_pToRemove = new Files(f);
        std::atexit([] {
            std::remove(s_pToRemove->strBinary.c_str());
            std::remove(s_pToRemove->strText.c_str());
        });
        return f;
    }();
    return s_files;
}

template <class Generator>
void readWithGenerator(benchmark::State& state, const std::string& in_strFile) {
    Generator gen;
    gen.setCurrentFilename(in_strFile.c_str());
    DoubleVector in, target;
    for (auto _ : state) {
        if (!gen.gotoStart()) state.SkipWithError("gotoStart failed");
        std::size_t uiCount = 0;
        double dSum = 0;
        while (gen.generateNext()) {
            gen.getInput(in);
            gen.getTarget(target);
            dSum += in[kInputs - 1] + target[0];
            ++uiCount;
        }
        if (uiCount != kPatterns) state.SkipWithError("wrong pattern count");
        benchmark::DoNotOptimize(dSum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPatterns));
}

void BM_BinaryFileDataGenerator(benchmark::State& state) {
    readWithGenerator<BinaryFileDataGenerator>(state, files().strBinary);
}

// The same bytes with fread: header, then each record's fields.
void BM_BinaryFread(benchmark::State& state) {
    const std::string& strFile = files().strBinary;
    double in[kInputs], target[kTargets];
    for (auto _ : state) {
        FILE* f = std::fopen(strFile.c_str(), "rb");
        char header[30];
        if (!f || std::fread(header, 1, sizeof header, f) != sizeof header) state.SkipWithError("open");
        std::size_t uiCount = 0;
        double dSum = 0;
        unsigned char cReset, cTarget;
        while (std::fread(&cReset, 1, 1, f) == 1 && std::fread(in, sizeof(double), kInputs, f) == kInputs &&
               std::fread(&cTarget, 1, 1, f) == 1) {
            if (cTarget && std::fread(target, sizeof(double), kTargets, f) != kTargets) break;
            dSum += in[kInputs - 1] + target[0];
            ++uiCount;
        }
        std::fclose(f);
        if (uiCount != kPatterns) state.SkipWithError("wrong pattern count");
        benchmark::DoNotOptimize(dSum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPatterns));
}

void BM_VectorFileDataGenerator(benchmark::State& state) {
    readWithGenerator<VectorFileDataGenerator>(state, files().strText);
}

// The same text: getline, then std::strtod over every number of the line.
void BM_TextStrtodLoop(benchmark::State& state) {
    const std::string& strFile = files().strText;
    for (auto _ : state) {
        FILE* f = std::fopen(strFile.c_str(), "r");
        if (!f) state.SkipWithError("open");
        char* pLine = nullptr;
        std::size_t uiCapacity = 0;
        std::size_t uiValues = 0;
        double dSum = 0;
        while (::getline(&pLine, &uiCapacity, f) > 0) {
            const char* p = pLine;
            while (*p) {
                if (*p == '(' || *p == ',' || *p == ')' || *p == ' ' || *p == '\n' || *p == 'r' || *p == 'e' ||
                    *p == 's' || *p == 't') {
                    ++p;
                    continue;
                }
                char* pEnd = nullptr;
                dSum += std::strtod(p, &pEnd);
                if (pEnd == p) break;
                p = pEnd;
                ++uiValues;
            }
        }
        std::free(pLine);
        std::fclose(f);
        if (uiValues != kPatterns * (kInputs + kTargets)) state.SkipWithError("wrong value count");
        benchmark::DoNotOptimize(dSum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPatterns));
}

BENCHMARK(BM_BinaryFileDataGenerator)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BinaryFread)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VectorFileDataGenerator)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TextStrtodLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
