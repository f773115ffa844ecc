// Cost of an enabled log statement that reaches one null appender: a
// LoggingIdLogger with two ids (level cached) against a plain log4cplus
// statement and a plain Telvaro::Logger one, the latter also after one long
// statement on the thread; then statements switched off.
#include <telvaro/LoggingIdLogger.h>

#include <log4cplus/loggingmacros.h>
#include <log4cplus/nullappender.h>

#include <benchmark/benchmark.h>

namespace {

// A logger of its own, cut off from the root, with one null appender.
log4cplus::Logger isolatedLogger(const char* in_szName, log4cplus::LogLevel in_level) {
    log4cplus::Logger logger = log4cplus::Logger::getInstance(in_szName);
    logger.setAdditivity(false);
    logger.removeAllAppenders();
    logger.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    logger.setLogLevel(in_level);
    return logger;
}

void BM_LoggingIdLoggerEnabled(benchmark::State& state) {
    isolatedLogger("bench.lid.enabled", log4cplus::INFO_LOG_LEVEL);
    Telvaro::LoggingIdLogger logger(std::string("bench.lid.enabled"));
    logger.addLoggingId("chan-0001");
    logger.logCallId("4f1c2a77-0d3e-4b5a-9f00-6a1e2b3c4d5e");
    logger.refreshCachedLogLevel();
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
}
BENCHMARK(BM_LoggingIdLoggerEnabled);

void BM_Log4cplusEnabled(benchmark::State& state) {
    log4cplus::Logger logger = isolatedLogger("bench.plain.enabled", log4cplus::INFO_LOG_LEVEL);
    int i = 0;
    for (auto _ : state) LOG4CPLUS_INFO(logger, "statement number " << ++i);
}
BENCHMARK(BM_Log4cplusEnabled);

// The logger layer alone: no ids, same chain walk and delivery.
void BM_TelvaroLoggerEnabled(benchmark::State& state) {
    isolatedLogger("bench.telvaro.enabled", log4cplus::INFO_LOG_LEVEL);
    Telvaro::Logger logger("bench.telvaro.enabled");
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
}
BENCHMARK(BM_TelvaroLoggerEnabled);

// Short statements on a thread that has written one long statement before
// (the argument is its length in bytes): each should cost what it costs in
// BM_TelvaroLoggerEnabled, whatever came before.
void BM_TelvaroLoggerShortAfterLong(benchmark::State& state) {
    isolatedLogger("bench.telvaro.afterlong", log4cplus::INFO_LOG_LEVEL);
    Telvaro::Logger logger("bench.telvaro.afterlong");
    const std::string strLong(static_cast<std::size_t>(state.range(0)), 'x');
    TELVARO_LOG_INFO(logger, strLong);
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
}
BENCHMARK(BM_TelvaroLoggerShortAfterLong)->Arg(1 << 20)->Arg(16 << 20);

void BM_LoggingIdLoggerDisabledCached(benchmark::State& state) {
    isolatedLogger("bench.lid.disabled", log4cplus::WARN_LOG_LEVEL);
    Telvaro::LoggingIdLogger logger(std::string("bench.lid.disabled"));
    logger.addLoggingId("chan-0001");
    logger.refreshCachedLogLevel();
    int i = 0;
    for (auto _ : state) TELVARO_LOG_INFO(logger, "statement number " << ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LoggingIdLoggerDisabledCached);

void BM_Log4cplusDisabled(benchmark::State& state) {
    log4cplus::Logger logger = isolatedLogger("bench.plain.disabled", log4cplus::WARN_LOG_LEVEL);
    int i = 0;
    for (auto _ : state) LOG4CPLUS_INFO(logger, "statement number " << ++i);
    benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_Log4cplusDisabled);

} // namespace
