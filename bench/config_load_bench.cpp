// Loading a 10,000-line parameter file with references: the file read into
// a ParameterTrie (no definitions, as for per-component parameter sets),
// and the same file loaded by the global configuration (definitions,
// references, pending lines).  A tenth of the lines refer to a later line,
// so they go through the pending-line retry; most others refer to earlier
// ones.  Loggers are at WARN, as in a production program.
#include <telvaro/GlobalConfig.h>
#include <telvaro/Logger.h>
#include <telvaro/ParamDefs.h>
#include <telvaro/ParameterTrie.h>

#include "BenchUtil.h"

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const int kLines = 10000;

// Lines under "log4cplus." (no definition needed, no unknown-name search)
// and a few defined names, with references backwards and forwards.
std::string makeFile(const char* in_szPrefix) {
    std::ostringstream out;
    out << "# generated parameter file\n";
    out << "voxmantle.run.mode = production\n";
    out << in_szPrefix << "root = /srv/voxmantle\n";
    for (int i = 0; i < kLines - 2; ++i) {
        const int iGroup = i / 100;
        out << in_szPrefix << "g" << iGroup << ".p" << i << " = ";
        switch (i % 10) {
        case 0:
            // forward: the next line defines it
            out << "${" << in_szPrefix << "g" << (i + 1) / 100 << ".p" << i + 1 << "}/fwd";
            break;
        case 1:
        case 2:
        case 3:
            out << "${" << in_szPrefix << "root}/dir" << i;
            break;
        case 4:
            out << i;
            break;
        case 5:
            out << "${" << in_szPrefix << "g" << iGroup << ".p" << i - 1 << "}";
            break;
        case 6:
            out << "true";
            break;
        case 7:
            out << "text with blanks " << i;
            break;
        default:
            out << "${voxmantle.run.mode}-" << i;
            break;
        }
        out << '\n';
    }
    return out.str();
}

using BenchUtil::quietLoggers;

void BM_ParameterTrieRead(benchmark::State& state) {
    quietLoggers();
    const std::string strText = makeFile("bench.");
    for (auto _ : state) {
        Telvaro::ParameterTrie trie;
        Telvaro::ParameterTrie::LineVector vPending;
        std::istringstream in(strText);
        trie.read(in, nullptr, '\n', true, &vPending, nullptr);
        if (in.fail() || !vPending.empty()) state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ParameterTrieRead)->Unit(benchmark::kMillisecond);

void BM_GlobalConfigLoadFile(benchmark::State& state) {
    quietLoggers();
    char szName[] = "/tmp/voxmantle-config-load-bench-XXXXXX";
    const int iFd = ::mkstemp(szName);
    if (iFd < 0) {
        state.SkipWithError("no temporary file");
        return;
    }
    ::close(iFd);
    {
        std::ofstream out(szName);
        out << makeFile("log4cplus.bench.");
    }
    const std::vector<std::string> vUrls{std::string("file:///") + szName};
    for (auto _ : state) {
        Telvaro::GlobalConfigImpl config;
        if (!config.load(vUrls)) state.SkipWithError("load failed");
    }
    std::remove(szName);
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_GlobalConfigLoadFile)->Unit(benchmark::kMillisecond);

// The unknown-name warnings are written, to an appender that drops them
// (the closest-name search runs only for a warning that is written).
void writeWarningsToNowhere() {
    static const bool s_bDone = [] {
        log4cplus::Logger trieLogger = log4cplus::Logger::getInstance("voxmantle.infra.ParameterTrie");
        trieLogger.setAdditivity(false);
        trieLogger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
        return true;
    }();
    (void)s_bDone;
}

// The same lines under names the definitions lack ("voxmantle.bench."): each
// line then warns with the closest defined name, an edit-distance search
// over the whole table, which dominates the load.
void BM_GlobalConfigLoadUnknownNames(benchmark::State& state) {
    quietLoggers();
    writeWarningsToNowhere();
    const std::string strText = makeFile("voxmantle.bench.");
    for (auto _ : state) {
        Telvaro::GlobalConfigImpl config;
        std::istringstream in(strText);
        config.load(in);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_GlobalConfigLoadUnknownNames)->Unit(benchmark::kMillisecond)->Iterations(1);

// 10,000 short names the definitions lack, no references: the closest-name
// search alone.  Goal: well under a second.  The names are spread over ten
// nodes of 1,000 (one node holds at most ParameterTrie::s_uiMaxNamesPerNode
// names below it).
void BM_GlobalConfigLoad10kUnknownShortNames(benchmark::State& state) {
    quietLoggers();
    writeWarningsToNowhere();
    std::ostringstream out;
    for (int i = 0; i < 10000; ++i) out << "voxmantle.bench.g" << i / 1000 << ".u" << i << " = " << i << '\n';
    const std::string strText = out.str();
    for (auto _ : state) {
        Telvaro::GlobalConfigImpl config;
        std::istringstream in(strText);
        if (!config.load(in)) state.SkipWithError("load failed");
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_GlobalConfigLoad10kUnknownShortNames)->Unit(benchmark::kMillisecond);

// One unknown name of 100,000 characters (a line of about 100 kB).
void BM_GlobalConfigLoadLongUnknownName(benchmark::State& state) {
    quietLoggers();
    writeWarningsToNowhere();
    const std::string strText = "voxmantle." + std::string(100000 - 10, 'x') + " = 1\n";
    for (auto _ : state) {
        Telvaro::GlobalConfigImpl config;
        std::istringstream in(strText);
        if (!config.load(in)) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_GlobalConfigLoadLongUnknownName)->Unit(benchmark::kMillisecond);

// A chain of forward references: each line refers to the next one, the
// last line holds the value, so every line but the last is put aside and
// resolved at the end of the read.
void BM_ParameterTrieForwardChain(benchmark::State& state) {
    quietLoggers();
    const int iLines = static_cast<int>(state.range(0));
    std::ostringstream out;
    for (int i = 0; i < iLines - 1; ++i) out << "chain.c" << i << " = ${chain.c" << i + 1 << "}\n";
    out << "chain.c" << iLines - 1 << " = end\n";
    const std::string strText = out.str();
    for (auto _ : state) {
        Telvaro::ParameterTrie trie;
        Telvaro::ParameterTrie::LineVector vPending;
        std::istringstream in(strText);
        trie.read(in, nullptr, '\n', true, &vPending, nullptr);
        if (in.fail() || !vPending.empty()) state.SkipWithError("read failed");
    }
    state.SetItemsProcessed(state.iterations() * iLines);
}
BENCHMARK(BM_ParameterTrieForwardChain)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(2000);

// References whose name ends in more blanks than the lines defining it:
// N lines "${log4cplus.a  }" (two blanks), then N lines "log4cplus.a = v"
// (one blank), all put aside and resolved at the end of the read.  Every
// reference looks past the lines with too few blanks.
void BM_ParameterTriePendingBlankReferences(benchmark::State& state) {
    quietLoggers();
    const int iPairs = static_cast<int>(state.range(0));
    std::string strText;
    for (int i = 0; i < iPairs; ++i) strText += "log4cplus.r" + std::to_string(i) + " = ${log4cplus.a  }\n";
    for (int i = 0; i < iPairs; ++i) strText += "log4cplus.a = ${log4cplus.b}\n";
    strText += "log4cplus.b = v\n";
    for (auto _ : state) {
        Telvaro::ParameterTrie trie;
        Telvaro::ParameterTrie::LineVector vPending;
        std::istringstream in(strText);
        trie.read(in, nullptr, '\n', true, &vPending, nullptr);
        benchmark::DoNotOptimize(vPending.size());
    }
    state.SetItemsProcessed(state.iterations() * iPairs);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_ParameterTriePendingBlankReferences)->Unit(benchmark::kMillisecond)->Arg(10000)->Arg(80000);

// 2^16 names below one node whose hashes are all equal (each character pair
// "bf" or "ca"): the read stops at the most names a node may hold.
void BM_ParameterTrieNamesHashingAlike(benchmark::State& state) {
    quietLoggers();
    std::string strText;
    for (unsigned i = 0; i < (1u << 16); ++i) {
        strText += "h.";
        for (unsigned uiBit = 0; uiBit < 16; ++uiBit) strText += (i >> uiBit) & 1 ? "ca" : "bf";
        strText += " = 1\n";
    }
    for (auto _ : state) {
        Telvaro::ParameterTrie trie;
        std::istringstream in(strText);
        trie.read(in, nullptr, '\n', true, nullptr, nullptr);
        benchmark::DoNotOptimize(in.fail());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(strText.size()));
}
BENCHMARK(BM_ParameterTrieNamesHashingAlike)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
