// The endpoints' shared call logger over a whole process: with memory
// accounting on, the accounts reported when the allocators go at exit show
// no call logger left behind by the plug-in.
//
// Accounting is fixed once per process, so the case runs this program again
// as a child (CallLoggerExitChild.*, skipped unless started that way); the
// child logs to a file that the parent reads after the child has exited.
#include "KorvaniMediaEndpoint.h"

#include <MemAccounting.h>

#include <telvaro/CallLogger.h>
#include <telvaro/MemAllocator.h>

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace Telvaro;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kChildLogVar = "VOXMANTLE_CALL_LOGGER_EXIT_LOG";

TEST(CallLoggerExit, NoCallLoggerIsLeftInTheAccountsAtExit) {
    const std::string strLogPath =
        ::testing::TempDir() + "voxmantle_call_logger_exit_" + std::to_string(::getpid()) + ".log";
    std::remove(strLogPath.c_str());
    ::setenv(kChildLogVar, strLogPath.c_str(), 1);
    const int iStatus = Telvaro::Test::rerunWithAccounting("CallLoggerExitChild.*");
    ::unsetenv(kChildLogVar);
    EXPECT_EQ(0, iStatus);
    std::ifstream in(strLogPath);
    std::ostringstream log;
    log << in.rdbuf();
    const std::string strLog = log.str();
    // The account is reported at exit (the child made and deleted one call
    // logger on the heap)...
    EXPECT_THAT(strLog, ContainsRegex("DEBUG voxmantle.infra.MemAllocator Memory Account CallLogger : max_bytes = [0-9]+\n"));
    // ...and nothing is left in it: the endpoints' shared call logger is
    // not a heap object that outlives the plug-in.
    EXPECT_THAT(strLog, Not(HasSubstr("Memory Account CallLogger : balance")));
    if (!HasFailure()) std::remove(strLogPath.c_str());
}

// Logs everything of the product at DEBUG and above to the file the parent
// named; the appender stays until the process has gone.
TEST(CallLoggerExitChild, UsesTheSharedCallLogger) {
    const char* szLogPath = std::getenv(kChildLogVar);
    if (szLogPath == nullptr) GTEST_SKIP() << "runs in a child started by CallLoggerExit";
    ASSERT_TRUE(DefaultStaticMemAllocator::isAccountingMemory());
    log4cplus::Logger product = log4cplus::Logger::getInstance("voxmantle");
    product.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    log4cplus::SharedAppenderPtr pAppender(new log4cplus::FileAppender(szLogPath));
    pAppender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%p %c %m%n")));
    product.addAppender(pAppender);

    // Endpoints start from copies of the shared call logger.
    std::unique_ptr<KorvaniMediaEndpoint> pEndpoint(new KorvaniMediaEndpoint());
    pEndpoint.reset();
    // A call logger of the heap is counted under its account.
    std::unique_ptr<CallLogger> pHeapLogger(new CallLogger("voxmantle.test.exit"));
    EXPECT_GT(Telvaro::Test::accountBalance("CallLogger"), 0);
    pHeapLogger.reset();
    EXPECT_EQ(0, Telvaro::Test::accountBalance("CallLogger"));
}

} // namespace
