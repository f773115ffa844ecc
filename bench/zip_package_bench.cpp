// Reading every member of a 20 MB tone package through the ZIP file system,
// plain and scrambled, beside `unzip -p` of the same archive (the goal: at
// most 1.2 times unzip's time for the plain archive, 1.5 times for the
// scrambled one).  Each iteration opens the archive, lists it and reads
// every member to its end, as unzip does.  Wall-clock times (unzip runs as
// a child process).
#include "BenchUtil.h"

#include <telvaro/zzip/ZIPEncryptedFileSystem.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The scratch folder, removed at exit (a plain buffer: it outlives every
// static object).
char s_szScratch[64] = "";

void removeScratch() {
    if (s_szScratch[0]) std::system((std::string("rm -rf '") + s_szScratch + "'").c_str());
}

struct Package {
    std::string strDir;
    std::string strPlain;
    std::string strScrambled;
    bool bOk = false;
};

// 80 members of 400 KB: half random bytes (stored as they are), half text
// that deflates; about 20 MB of archive.
const Package& package() {
    static const Package s_package = [] {
        Package p;
        char szTemplate[] = "/tmp/voxmantle-zip-bench-XXXXXX";
        if (!::mkdtemp(szTemplate)) return p;
        p.strDir = szTemplate;
        std::snprintf(s_szScratch, sizeof s_szScratch, "%s", szTemplate);
        std::atexit(&removeScratch);
        unsigned uiState = 2463534242u;
        for (int i = 0; i < 80; ++i) {
            std::string strData(400 * 1024, '\0');
            for (std::size_t k = 0; k < strData.size(); ++k) {
                uiState ^= uiState << 13;
                uiState ^= uiState >> 17;
                uiState ^= uiState << 5;
                strData[k] = i % 2 ? static_cast<char>('a' + (uiState % 7)) : static_cast<char>(uiState >> 24);
            }
            const std::string strName = p.strDir + "/tree/" + (i % 2 ? "tones/" : "dsp/") + std::to_string(i);
            std::system(("mkdir -p '" + p.strDir + "/tree/tones' '" + p.strDir + "/tree/dsp'").c_str());
            std::ofstream(strName, std::ios::binary) << strData;
        }
        p.strPlain = p.strDir + "/package.zip";
        p.strScrambled = p.strDir + "/package.szip";
        if (std::system(("cd '" + p.strDir + "/tree' && zip -q -r '" + p.strPlain + "' .").c_str()) != 0) return p;
        std::ifstream in(p.strPlain, std::ios::binary);
        std::vector<char> vData((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Telvaro::ZIPEncryptedFileSystem::encrypt(vData.data(), vData.size(), 0);
        std::ofstream(p.strScrambled, std::ios::binary).write(vData.data(), static_cast<std::streamsize>(vData.size()));
        std::system(("rm -rf '" + p.strDir + "/tree'").c_str());
        p.bOk = true;
        return p;
    }();
    return s_package;
}

long readDirectory(Telvaro::VirtualFileSystem& in_fs, const std::string& in_strDir, std::vector<char>& io_buffer) {
    long lTotal = 0;
    Telvaro::VirtualFileSystem::DirectoryHandle hDir = in_fs.opendir(in_strDir.c_str());
    if (hDir.isNull()) return -1;
    for (Telvaro::VirtualFileSystem::EntryHandle h = hDir->read(); !h.isNull(); h = hDir->read()) {
        if (h->isDirectory()) {
            lTotal += readDirectory(in_fs, h->getPath(), io_buffer);
            continue;
        }
        Telvaro::VirtualFileSystem::FileHandle hFile = in_fs.open(h->getPath(), O_RDONLY);
        for (long n; (n = hFile->read(io_buffer.data(), io_buffer.size())) > 0;) lTotal += n;
    }
    return lTotal;
}

template <class FileSystem>
void readEveryMember(benchmark::State& state, const std::string& in_strArchive) {
    BenchUtil::quietLoggers();
    if (!package().bOk) {
        state.SkipWithError("zip could not make the package");
        return;
    }
    std::vector<char> vBuffer(64 * 1024);
    long lBytes = 0;
    for (auto _ : state) {
        FileSystem fs;
        if (!fs.setZIPArchive(in_strArchive.c_str())) {
            state.SkipWithError("archive not readable");
            return;
        }
        lBytes = readDirectory(fs, "", vBuffer);
        benchmark::DoNotOptimize(lBytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lBytes);
}

void BM_PackagePlain(benchmark::State& state) { readEveryMember<Telvaro::ZIPFileSystem>(state, package().strPlain); }
void BM_PackageScrambled(benchmark::State& state) {
    readEveryMember<Telvaro::ZIPEncryptedFileSystem>(state, package().strScrambled);
}

void BM_UnzipP(benchmark::State& state) {
    if (!package().bOk) {
        state.SkipWithError("zip could not make the package");
        return;
    }
    const std::string strCmd = "unzip -p '" + package().strPlain + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(strCmd.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
}

BENCHMARK(BM_PackagePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PackageScrambled)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UnzipP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
