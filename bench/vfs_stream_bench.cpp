// Reading a 10 MB text file line by line: vfsistream over a DiskFileSystem
// against std::ifstream, in the same run.  The target is at least 0.8 times
// the speed of std::ifstream (compare bytes_per_second).
#include <telvaro/DiskFileSystem.h>
#include <telvaro/VfsStream.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

const std::size_t s_uiFileSize = 10 * 1024 * 1024;

// The text file, made once in a fresh directory and removed at exit.
class TextFile {
public:
    TextFile() {
        char szTemplate[] = "/tmp/voxmantle-vfsbench-XXXXXX";
        if (!::mkdtemp(szTemplate)) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_strDir = szTemplate;
        m_strPath = m_strDir + "/text.txt";
        std::ofstream file(m_strPath, std::ios_base::binary);
        std::size_t uiWritten = 0;
        for (unsigned i = 0; uiWritten < s_uiFileSize; ++i) {
            // Lines of 20 to 120 characters, like configuration and script files.
            std::string strLine = "voxmantle.line." + std::to_string(i) + " = ";
            strLine.append(5 + (i * 37) % 100, static_cast<char>('a' + i % 26));
            strLine += '\n';
            file << strLine;
            uiWritten += strLine.size();
        }
        m_uiSize = uiWritten;
    }
    ~TextFile() {
        ::unlink(m_strPath.c_str());
        ::rmdir(m_strDir.c_str());
    }
    const std::string& path() const { return m_strPath; }
    std::size_t size() const { return m_uiSize; }

private:
    std::string m_strDir;
    std::string m_strPath;
    std::size_t m_uiSize;
};

const TextFile& textFile() {
    static const TextFile s_file;
    return s_file;
}

void BM_IfstreamGetline(benchmark::State& state) {
    const TextFile& file = textFile();
    std::size_t uiLines = 0;
    for (auto _ : state) {
        std::ifstream stream(file.path().c_str());
        std::string strLine;
        while (std::getline(stream, strLine)) ++uiLines;
        benchmark::DoNotOptimize(strLine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    benchmark::DoNotOptimize(uiLines);
}
BENCHMARK(BM_IfstreamGetline)->Unit(benchmark::kMillisecond);

void BM_VfsIstreamGetline(benchmark::State& state) {
    const TextFile& file = textFile();
    const Telvaro::TSHandle<Telvaro::VirtualFileSystem> hFs(new Telvaro::DiskFileSystem());
    std::size_t uiLines = 0;
    for (auto _ : state) {
        Telvaro::vfsistream stream(hFs, file.path().c_str());
        std::string strLine;
        while (std::getline(stream, strLine)) ++uiLines;
        benchmark::DoNotOptimize(strLine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    benchmark::DoNotOptimize(uiLines);
}
BENCHMARK(BM_VfsIstreamGetline)->Unit(benchmark::kMillisecond);

// The same with a buffer of the standard file buffer's size (8192 bytes
// here), to separate the cost of the read calls from the buffer's own.
void BM_VfsIstreamGetline8K(benchmark::State& state) {
    const TextFile& file = textFile();
    const Telvaro::TSHandle<Telvaro::VirtualFileSystem> hFs(new Telvaro::DiskFileSystem());
    std::size_t uiLines = 0;
    for (auto _ : state) {
        Telvaro::vfsistream stream(hFs);
        stream.rdbuf()->pubsetbuf(nullptr, 8192);
        stream.open(file.path().c_str());
        std::string strLine;
        while (std::getline(stream, strLine)) ++uiLines;
        benchmark::DoNotOptimize(strLine);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    benchmark::DoNotOptimize(uiLines);
}
BENCHMARK(BM_VfsIstreamGetline8K)->Unit(benchmark::kMillisecond);

} // namespace
