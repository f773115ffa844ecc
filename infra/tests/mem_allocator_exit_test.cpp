// What the process-wide allocators do over a whole process: the accounting
// switch read from the environment at start and the reports logged when the
// ACE object manager deletes the allocators at exit.
//
// The mode is fixed once per process, so each case runs this program again
// as a child (AllocExitChild.*, skipped unless started that way) with its own
// environment; the child logs to a file that the parent reads after the child
// has exited.
#include <telvaro/AccountMemAllocator.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/PerThreadMemAllocator.h>

#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace Telvaro;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* const kChildLogVar = "VOXMANTLE_ALLOC_CHILD_LOG";
const char* const kExpectVar = "VOXMANTLE_ALLOC_EXPECT_ACCOUNTING";

// ---------------------------------------------------------------------------
// Parent side

std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ChildRun {
    bool bPassed;
    std::string strLog;     // what the child logged
    std::string strOutput;  // its standard output and error
};

// Runs AllocExitChild.<in_szTest> in a new process with the variables of
// in_vEnv ("NAME=value") added and TELVARO_MEM_ACCOUNTING unset unless given.
ChildRun runChild(const char* in_szTest, const std::vector<std::string>& in_vEnv) {
    static int s_iRun = 0;
    const std::string strBase = ::testing::TempDir() + "voxmantle_alloc_exit_" + std::to_string(::getpid()) + "_" +
                                std::to_string(++s_iRun);
    const std::string strLogPath = strBase + ".log";
    const std::string strOutPath = strBase + ".out";

    char szExe[PATH_MAX] = {};
    const ssize_t iLength = ::readlink("/proc/self/exe", szExe, sizeof(szExe) - 1);
    if (iLength <= 0) return ChildRun{false, "", "cannot find this program"};
    szExe[iLength] = '\0';

    std::vector<std::string> vArgs = {szExe, std::string("--gtest_filter=AllocExitChild.") + in_szTest};
    std::vector<std::string> vEnv;
    for (char** pp = environ; *pp; ++pp) {
        const std::string strEntry = *pp;
        if (strEntry.rfind("TELVARO_MEM_ACCOUNTING=", 0) == 0 || strEntry.rfind(kChildLogVar, 0) == 0 ||
            strEntry.rfind(kExpectVar, 0) == 0) {
            continue;
        }
        vEnv.push_back(strEntry);
    }
    vEnv.push_back(std::string(kChildLogVar) + "=" + strLogPath);
    vEnv.insert(vEnv.end(), in_vEnv.begin(), in_vEnv.end());

    std::vector<char*> argv;
    for (std::string& strArg : vArgs) argv.push_back(&strArg[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& strEntry : vEnv) envp.push_back(&strEntry[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, strOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int iSpawnError = ::posix_spawn(&pid, szExe, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (iSpawnError != 0) return ChildRun{false, "", std::string("posix_spawn: ") + std::strerror(iSpawnError)};

    int iStatus = 0;
    while (::waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    ChildRun run{WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0, readFile(strLogPath), readFile(strOutPath)};
    if (run.bPassed) {
        ::unlink(strLogPath.c_str());
        ::unlink(strOutPath.c_str());
    }
    return run;
}

TEST(AllocExit, NormalModeReportsUnbalancedSizeClassesAtExit) {
    const ChildRun run = runChild("NormalMode", {});
    ASSERT_TRUE(run.bPassed) << run.strOutput;
    // The process-wide size classes log on the allocators' own logger...
    EXPECT_THAT(run.strLog, HasSubstr("WARN voxmantle.infra.MemAllocator Memory leak in 248 bytes ChunkAllocator\n"));
    EXPECT_THAT(run.strLog, HasSubstr("DEBUG voxmantle.infra.MemAllocator Allocation stats for 248 bytes ChunkAllocator\n"
                                      "\nNum malloc        = 1\n"));
    // ...the per-thread pools on the product's root logger.
    EXPECT_THAT(run.strLog, HasSubstr("WARN voxmantle Memory leak in 216 bytes ChunkAllocator\n"));
    // Blocks that went only through thread caches (some freed by another
    // thread than the one that allocated them, from threads that have gone)
    // are counted as handed out and taken back by their class.
    EXPECT_THAT(run.strLog, HasSubstr("DEBUG voxmantle.infra.MemAllocator Allocation stats for 184 bytes ChunkAllocator\n"
                                      "\nNum malloc        = 1\nNum chunk alloc   = 3\nNum chunk dealloc = 3\n"));
    EXPECT_THAT(run.strLog, Not(HasSubstr("Memory leak in 184 bytes")));
    // A block leaked by a thread that has gone is still reported.
    EXPECT_THAT(run.strLog, HasSubstr("WARN voxmantle.infra.MemAllocator Memory leak in 168 bytes ChunkAllocator\n"));
    // The main thread's cache is counted too.
    EXPECT_THAT(run.strLog, HasSubstr("DEBUG voxmantle.infra.MemAllocator Allocation stats for 160 bytes ChunkAllocator\n"
                                      "\nNum malloc        = 1\nNum chunk alloc   = 2\nNum chunk dealloc = 2\n"));
    // Nothing in the whole process released more than it allocated.
    EXPECT_THAT(run.strLog, Not(HasSubstr("Deallocated too much")));
}

TEST(AllocExit, AccountingModeReportsEveryAccountAtExit) {
    const ChildRun run = runChild("AccountingMode", {"TELVARO_MEM_ACCOUNTING=1"});
    ASSERT_TRUE(run.bPassed) << run.strOutput;
    EXPECT_THAT(run.strLog, HasSubstr("DEBUG voxmantle.infra.MemAllocator Memory Account ExitBalanced : max_bytes = 56\n"));
    EXPECT_THAT(run.strLog, Not(HasSubstr("Memory Account ExitBalanced : balance")));
    EXPECT_THAT(run.strLog, HasSubstr("DEBUG voxmantle.infra.MemAllocator Memory Account ExitLeak : max_bytes = 24\n"));
    EXPECT_THAT(run.strLog, HasSubstr("WARN voxmantle.infra.MemAllocator Memory Account ExitLeak : balance = 24 byte(s)\n"));
    // The accounting allocator's own size classes report the block too
    // (24 bytes and the header).
    EXPECT_THAT(run.strLog, HasSubstr("WARN voxmantle.infra.MemAllocator Memory leak in 40 bytes ChunkAllocator\n"));
    EXPECT_THAT(run.strLog, Not(HasSubstr("Deallocated too much")));
    EXPECT_THAT(run.strLog, Not(HasSubstr("inconsistent account")));
    EXPECT_THAT(run.strLog, Not(HasSubstr("invalid memory account id")));
}

TEST(AllocExit, TheEnvironmentDecidesTheModeOnce) {
    struct Case {
        const char* szValue;
        const char* szExpect;
    };
    const Case cases[] = {{"", "off"}, {"FALSE", "off"}, {"no", "on"}, {"true", "on"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szValue);
        const ChildRun run = runChild("SwitchValue", {std::string("TELVARO_MEM_ACCOUNTING=") + c.szValue,
                                                      std::string(kExpectVar) + "=" + c.szExpect});
        EXPECT_TRUE(run.bPassed) << run.strOutput;
    }
}

// ---------------------------------------------------------------------------
// Child side

// Logs everything of the product at DEBUG and above to the file the parent
// named; the appender stays until the process has gone.
bool startChild() {
    const char* szLogPath = std::getenv(kChildLogVar);
    if (!szLogPath) return false;
    log4cplus::Logger product = log4cplus::Logger::getInstance("voxmantle");
    product.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    log4cplus::SharedAppenderPtr pAppender(new log4cplus::FileAppender(szLogPath));
    pAppender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%p %c %m%n")));
    product.addAppender(pAppender);
    return true;
}

#define TELVARO_CHILD_ONLY()                                                    \
    if (!startChild()) GTEST_SKIP() << "runs in a child started by AllocExit"

class ExitPooled {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ExitPooled")
    char m_data[20];
};

TEST(AllocExitChild, NormalMode) {
    TELVARO_CHILD_ONLY();
    ASSERT_FALSE(DefaultStaticMemAllocator::isAccountingMemory());
    ASSERT_NE(nullptr, DefaultStaticMemAllocator::allocate(248, "ExitLeak"));
    ASSERT_NE(nullptr, StaticPerThreadMemAllocator::allocate(200, "ExitLeak"));

    std::vector<void*> blocks(3);
    std::thread([&blocks] {
        for (void*& p : blocks) p = DefaultStaticMemAllocator::allocate(184, "ExitCached");
        DefaultStaticMemAllocator::allocate(168, "ExitLeak");
    }).join();
    DefaultStaticMemAllocator::deallocate(blocks[0], 184, "ExitCached");
    DefaultStaticMemAllocator::deallocate(blocks[1], 184, "ExitCached");
    std::thread([&blocks] { DefaultStaticMemAllocator::deallocate(blocks[2], 184, "ExitCached"); }).join();

    // Freed into this thread's cache, which never goes back before exit.
    void* pFirst = DefaultStaticMemAllocator::allocate(160, "ExitCached");
    void* pSecond = DefaultStaticMemAllocator::allocate(160, "ExitCached");
    DefaultStaticMemAllocator::deallocate(pFirst, 160, "ExitCached");
    DefaultStaticMemAllocator::deallocate(pSecond, 160, "ExitCached");
}

TEST(AllocExitChild, AccountingMode) {
    TELVARO_CHILD_ONLY();
    ASSERT_TRUE(DefaultStaticMemAllocator::isAccountingMemory());
    EXPECT_EQ("1", getMemAccountingVarValue());

    // Class-level allocation is counted under the class's account and the
    // block carries the accounting header.
    ExitPooled* pObject = new ExitPooled;
    EXPECT_EQ(0x5A7Cu, (reinterpret_cast<std::size_t*>(pObject) - 2)[1]);
    MemAccountInfo info;
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitPooled", info));
    EXPECT_EQ(static_cast<std::int32_t>(sizeof(ExitPooled)), info.m_iBytesAllocated);
    EXPECT_EQ((reinterpret_cast<std::size_t*>(pObject) - 2)[0], info.m_uiAccountId);
    delete pObject;
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitPooled", info));
    EXPECT_EQ(0, info.m_iBytesAllocated);
    EXPECT_EQ(static_cast<std::int32_t>(sizeof(ExitPooled)), info.m_iMaxBytesAllocated);

    // The size-less allocator is counted with its header.
    void* pNoSize = NoSizeMemAllocator::allocate(10, "ExitNoSize");
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitNoSize", info));
    EXPECT_EQ(26, info.m_iBytesAllocated);
    NoSizeMemAllocator::deallocate(pNoSize, "ExitNoSize");
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitNoSize", info));
    EXPECT_EQ(0, info.m_iBytesAllocated);

    void* pBalanced = DefaultStaticMemAllocator::allocate(40, "ExitBalanced");
    DefaultStaticMemAllocator::deallocate(pBalanced, 40, "ExitBalanced");
    ASSERT_NE(nullptr, DefaultStaticMemAllocator::allocate(24, "ExitLeak"));

    // A block allocated by one thread and freed by another.
    void* pElsewhere = nullptr;
    std::thread([&pElsewhere] { pElsewhere = DefaultStaticMemAllocator::allocate(56, "ExitBalanced"); }).join();
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitBalanced", info));
    EXPECT_EQ(56, info.m_iBytesAllocated);
    DefaultStaticMemAllocator::deallocate(pElsewhere, 56, "ExitBalanced");
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo("ExitBalanced", info));
    EXPECT_EQ(0, info.m_iBytesAllocated);

    MemAccountInfoHash all;
    ASSERT_TRUE(StaticAccountMemAllocator::getMemAccountInfo(all));
    EXPECT_EQ(1u, all.count("ExitBalanced"));
    EXPECT_EQ(24, all["ExitLeak"].m_iBytesAllocated);
}

TEST(AllocExitChild, SwitchValue) {
    TELVARO_CHILD_ONLY();
    const char* szExpect = std::getenv(kExpectVar);
    ASSERT_NE(nullptr, szExpect);
    const char* szValue = std::getenv("TELVARO_MEM_ACCOUNTING");
    EXPECT_EQ(std::string(szValue ? szValue : ""), getMemAccountingVarValue());
    EXPECT_EQ(std::string(szExpect) == "on", DefaultStaticMemAllocator::isAccountingMemory());
    // Changing the variable now changes nothing.
    ::setenv("TELVARO_MEM_ACCOUNTING", std::string(szExpect) == "on" ? "false" : "1", 1);
    EXPECT_EQ(std::string(szExpect) == "on", isMemAccountingForced());
}

} // namespace
