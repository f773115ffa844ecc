// Compiling a RelaxNG schema that pulls in one small refused file over and
// over (a file with a document type declaration, included N times, N the
// argument): the file is read and its refusal told once, every later
// request is answered at once, and libxml2's reports about it are dropped.
// The goal: the time per include within a small factor at 1,000, 10,000
// and 100,000 includes (work growing with the square of the count would
// multiply it by ten at each step), and below libxml2's own work on the same
// schema with the file missing (its loader failing each time, its reports
// going nowhere).  Measured on one core: 6.0, 9.4 and 11.2 us per include,
// libxml2 alone 23.8, 23.1 and 25.7 us.
#include <xml/XmlUtil.h>

#include "BenchUtil.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using namespace Telvaro;

// A folder holding the schema (main.rng, including "typed.rng" N times)
// and, when asked, typed.rng.
struct SchemaFolder {
    SchemaFolder(int in_iIncludes, bool in_bWithFile) {
        char szTemplate[] = "/tmp/voxmantle-schema-pull-ins-bench-XXXXXX";
        if (::mkdtemp(szTemplate)) m_strPath = szTemplate;
        std::string strSchema = "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"><start><empty/></start>";
        for (int i = 0; i < in_iIncludes; ++i) strSchema += "<include href=\"typed.rng\"/>";
        std::ofstream(m_strPath + "/main.rng") << strSchema << "</grammar>\n";
        if (in_bWithFile)
            std::ofstream(m_strPath + "/typed.rng")
                << "<!DOCTYPE grammar><grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"/>\n";
    }
    ~SchemaFolder() {
        ::unlink((m_strPath + "/typed.rng").c_str());
        ::unlink((m_strPath + "/main.rng").c_str());
        ::rmdir(m_strPath.c_str());
    }
    std::string main() const { return m_strPath + "/main.rng"; }
    std::string m_strPath;
};

void dropReport(void*, xmlErrorPtr) {}

void BM_CompileWithARefusedFileIncluded(benchmark::State& state) {
    BenchUtil::quietLoggers();
    Logger logger("voxmantle.bench.schema");
    logger.setLogLevel(FATAL_LOG_LEVEL);
    const SchemaFolder folder(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        XML::LoggerAndLevel reports(logger, ERROR_LOG_LEVEL);
        xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt(folder.main().c_str());
        xmlRelaxNGPtr pSchema = XML::compileRelaxNG(pParser, logger, 1 << 24, reports, false);
        xmlRelaxNGFreeParserCtxt(pParser);
        if (pSchema) state.SkipWithError("the schema compiled");
        if (pSchema) xmlRelaxNGFree(pSchema);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompileWithARefusedFileIncluded)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Libxml2AloneWithTheFileMissing(benchmark::State& state) {
    const SchemaFolder folder(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        xmlRelaxNGParserCtxtPtr pParser = xmlRelaxNGNewParserCtxt(folder.main().c_str());
        xmlRelaxNGSetParserStructuredErrors(pParser, &dropReport, nullptr);
        // libxml2's loader writes its own warning to the generic handler.
        xmlSetStructuredErrorFunc(nullptr, &dropReport);
        xmlRelaxNGPtr pSchema = xmlRelaxNGParse(pParser);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        xmlRelaxNGFreeParserCtxt(pParser);
        if (pSchema) xmlRelaxNGFree(pSchema);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Libxml2AloneWithTheFileMissing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
