// Cost of a CallLogger statement in a call that has a per-call file, on 1
// and 8 threads all logging into the same call (so they share the call's
// record, the registry's reference-count lock and the file appender's lock).
// Also: the appender test alone (one reference-count lock round per
// statement), the same statement without a per-call file, and a call's
// start and end (registry lock).
//
// Files go to a mkdtemp directory removed after each benchmark.
#include <telvaro/CallDataRegistry.h>
#include <telvaro/CallLogger.h>
#include <telvaro/FileUtil.h>
#include <telvaro/ParameterTrie.h>

#include <log4cplus/nullappender.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kWithFile = "bench.call";
const char* const kWithoutFile = "bench.nocall";

std::string s_strDir;
Telvaro::CallLogger* s_pMaster = nullptr;  // in the call "bench-call"

void isolate(const char* in_szName, bool in_bCallLogAppender) {
    log4cplus::Logger logger = log4cplus::Logger::getInstance(in_szName);
    logger.setAdditivity(false);
    logger.removeAllAppenders();
    log4cplus::SharedAppenderPtr pAppender(new log4cplus::NullAppender);
    if (in_bCallLogAppender) pAppender->setName(Telvaro::CallLogger::s_szCallLogAppenderName);
    logger.addAppender(pAppender);
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
}

void setUp(const char* in_szLoggerName) {
    char szTemplate[] = "/tmp/call-logger-bench-XXXXXX";
    if (!::mkdtemp(szTemplate)) std::abort();
    s_strDir = szTemplate;
    // As a program does: the system's own loggers at WARN.
    log4cplus::Logger::getInstance("voxmantle").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    Telvaro::ParameterTrie trie;
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER", "log4cplus::NullAppender");
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.Directory", s_strDir.c_str());
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout", "log4cplus::PatternLayout");
    trie.setStringParameter("log4cplus.appender.CALL_LOG_APPENDER.layout.ConversionPattern", "%m%n");
    trie.setIntParameter("voxmantle.infra.CallLogger.log1CallOutOf", 1);
    if (!Telvaro::CallDataRegistry::getInstance()->configure(trie)) std::abort();
    isolate(kWithFile, true);
    isolate(kWithoutFile, false);
    s_pMaster = new Telvaro::CallLogger(in_szLoggerName);
    s_pMaster->addLoggingId("span-1");
    s_pMaster->callStart("bench-call");
    s_pMaster->refreshCachedLogLevel();
}

void setUpWithFile(const benchmark::State&) { setUp(kWithFile); }
void setUpWithoutFile(const benchmark::State&) { setUp(kWithoutFile); }

void tearDown(const benchmark::State&) {
    delete s_pMaster;  // the call ends: its file is closed
    s_pMaster = nullptr;
    Telvaro::File::deleteFileDir(s_strDir.c_str(), true, false, true);
}

void BM_CallLoggerStatement(benchmark::State& state) {
    Telvaro::CallLogger logger(*s_pMaster);  // this thread's logger in the same call
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallLoggerStatement)->Setup(setUpWithFile)->Teardown(tearDown)->Threads(1)->Threads(8)->UseRealTime();

// The appender test of a statement alone: one round on the registry's
// reference-count lock.
void BM_CallLoggerAppenderTest(benchmark::State& state) {
    Telvaro::CallLogger logger(*s_pMaster);
    for (auto _ : state) benchmark::DoNotOptimize(logger.getChainedNumAppender());
}
BENCHMARK(BM_CallLoggerAppenderTest)->Setup(setUpWithFile)->Teardown(tearDown)->Threads(1)->Threads(8)->UseRealTime();

// The same statement on a logger whose chain has no CALL_LOG_APPENDER.
void BM_CallLoggerStatementNoCallFile(benchmark::State& state) {
    Telvaro::CallLogger logger(*s_pMaster);
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
}
BENCHMARK(BM_CallLoggerStatementNoCallFile)
    ->Setup(setUpWithoutFile)
    ->Teardown(tearDown)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// One call's start and end (registry lock, record made and freed); each
// thread its own call ids.
void BM_CallStartEnd(benchmark::State& state) {
    Telvaro::CallLogger logger(kWithFile);
    char szCallId[32];
    unsigned uiCall = 0;
    for (auto _ : state) {
        std::snprintf(szCallId, sizeof(szCallId), "t%d-%u", state.thread_index(), ++uiCall % 1024);
        logger.callStart(szCallId);
        logger.callEnd();
    }
}
BENCHMARK(BM_CallStartEnd)->Setup(setUpWithFile)->Teardown(tearDown)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
