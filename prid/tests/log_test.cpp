// The daemon's logger: filters, facilities, the verbose cap and its notice,
// the D-channel trace files; and the thread base under it.
#include "LogHandler.h"
#include "PridPaths.h"

#include "PridTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using PridTest::SyslogCapture;

// A handler whose threads are not started: what printL queues stays in the
// event queue, so a test can fill it; start() then writes it all.
class Logger : public ::testing::Test {
protected:
    void TearDown() override { m_log.stop(); }
    // Writes everything queued so far and stops the handler.  An empty
    // queue is not enough: a thread may still be writing the line it took
    // last, and the tandrel and trace queues are not counted at all; a
    // stopping handler's threads write what their queues hold and end.
    void drain() {
        if (!m_log.isRunning()) m_log.start();
        // Most of the queue written first (stop() looks at the queues only
        // once a second).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_log.getEventQueueLength() > 0 && std::chrono::steady_clock::now() < end) usleep(1000);
        m_log.stop();
        EXPECT_EQ(0, m_log.getRunningThreads());
    }
    SyslogCapture m_capture;
    LogHandler m_log;
};

TEST_F(Logger, TypesSwitchesAndVerbosity) {
    m_log.setVerbosity(3);
    m_log.printL(logTypeDebug, 0, "debug off\n");
    m_log.printL(logTypeTandrel, 0, "tandrel off\n");
    m_log.printL(logTypeError, 9, "error on\n");
    m_log.printL(logTypeVerbose, 3, "verbose 3\n");
    m_log.printL(logTypeVerbose, 4, "verbose 4\n");
    m_log.setLogEnable(1, true);
    m_log.setLogEnable(3, true);
    m_log.printL(logTypeDebug, 0, "debug on %d\n", 5);
    m_log.printL(logTypeTandrel, 0, "tandrel on\n");
    m_log.setLogEnable(2, true);  // changes nothing
    m_log.setLogEnable(2, false);
    m_log.printL(logTypeVerbose, 0, "verbose 0 passes at 0\n");
    m_log.printL(logTypeVerbose, 1, "verbose 1 does not\n");
    EXPECT_FALSE(m_log.setLogEnable(5, true));
    drain();
    EXPECT_EQ(0u, m_capture.count("off\n"));
    for (const char* sz : {"error on\n", "verbose 3\n", "debug on 5\n", "tandrel on\n", "verbose 0 passes at 0\n",
                           "Verbosity set to 0\n", "Log Debug enabled (local:2)\n", "Log Tandrel enabled (local:2)\n"})
        EXPECT_EQ(1u, m_capture.countExact(sz)) << sz << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count("verbose 4"));
    EXPECT_EQ(0u, m_capture.count("does not"));
    // Every record at severity debug.
    for (const PridTest::Record& r : m_capture.get()) EXPECT_EQ(LOG_DEBUG, r.iPriority & 7) << r.strText;
}

TEST_F(Logger, FacilitiesPerType) {
    EXPECT_TRUE(m_log.setLogLocal(4, 5));
    EXPECT_TRUE(m_log.setLogLocal(3, 6));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(m_log.setLogLocal(1, 8));
    EXPECT_TRUE(m_log.setLogLocal(1, -1));
    EXPECT_FALSE(m_log.setLogLocal(5, 1));
    EXPECT_EQ("Invalid val:8\nInvalid val:-1\n", ::testing::internal::GetCapturedStdout());
    m_log.setLogEnable(3, true);
    m_log.printL(logTypeError, 0, "to local5\n");
    m_log.printL(logTypeTandrel, 0, "to local6\n");
    m_log.printL(logTypeDefault, 0, "to local2\n");
    drain();
    for (const PridTest::Record& r : m_capture.get()) {
        int iExpected = -1;
        if (r.strText == "to local5\n") iExpected = LOG_LOCAL5 | LOG_DEBUG;
        if (r.strText == "to local6\n") iExpected = LOG_LOCAL6 | LOG_DEBUG;
        if (r.strText == "to local2\n") iExpected = LOG_LOCAL2 | LOG_DEBUG;
        if (iExpected >= 0) {
            EXPECT_EQ(iExpected, r.iPriority) << r.strText;
        }
    }
    EXPECT_EQ(1u, m_capture.countExact("Log Tandrel enabled (local:6)\n"));
}

TEST_F(Logger, VerbosityBounds) {
    EXPECT_FALSE(m_log.setVerbosity(11));
    EXPECT_TRUE(m_log.setVerbosity(10));
    drain();
    EXPECT_EQ(1u, m_capture.countExact("Verbosity set to:10\n"));
    EXPECT_EQ(0u, m_capture.count("11"));
}

TEST_F(Logger, VerboseCapAndOneNoticePer501Drops) {
    for (int i = 0; i <= LogHandler::MAX_EVENT_QUEUE; ++i) m_log.printL(logTypeVerbose, 0, "fill %d\n", i);
    ASSERT_EQ(5001, m_log.getEventQueueLength());
    const char* szNotice = "Log Queue full, verbose messages suppressed\n";
    m_log.printL(logTypeVerbose, 0, "dropped 1\n");
    EXPECT_EQ(1u, m_capture.countExact(szNotice));  // written at once, not queued
    for (int i = 0; i < 500; ++i) m_log.printL(logTypeVerbose, 0, "dropped more\n");
    EXPECT_EQ(1u, m_capture.countExact(szNotice));
    m_log.printL(logTypeVerbose, 0, "dropped 502\n");
    EXPECT_EQ(2u, m_capture.countExact(szNotice));
    // Errors and tandrel lines are never dropped for length.
    m_log.setLogEnable(3, true);
    m_log.printL(logTypeError, 0, "error kept\n");
    m_log.printL(logTypeTandrel, 0, "tandrel kept\n");
    // The error line is queued; the tandrel line is not counted; the verbose
    // line of setLogEnable was dropped.
    EXPECT_EQ(5002, m_log.getEventQueueLength());
    drain();
    EXPECT_EQ(1u, m_capture.countExact("error kept\n"));
    EXPECT_EQ(1u, m_capture.countExact("tandrel kept\n"));
    EXPECT_EQ(0u, m_capture.count("dropped"));
    // Below 500 lines the countdown is reset: the next overflow notices at once.
    m_log.stop();
    m_capture.clear();
    for (int i = 0; i < 10; ++i) m_log.printL(logTypeVerbose, 0, "low\n");
    for (int i = 10; i <= LogHandler::MAX_EVENT_QUEUE; ++i) m_log.printL(logTypeVerbose, 0, "fill again\n");
    ASSERT_EQ(0u, m_capture.countExact(szNotice));
    m_log.printL(logTypeVerbose, 0, "dropped again\n");
    EXPECT_EQ(1u, m_capture.countExact(szNotice));
}

TEST_F(Logger, Q931FrameTest) {
    const unsigned char q931[] = {0x00, 0x01, 0x00, 0x00, 0x08};
    const unsigned char other[] = {0x00, 0x01, 0x00, 0x00, 0x09};
    EXPECT_TRUE(LogHandler::isQ931Frame(q931, 5));
    EXPECT_FALSE(LogHandler::isQ931Frame(q931, 4));
    EXPECT_FALSE(LogHandler::isQ931Frame(other, 5));
}

// Trace files under a private root.
class TraceFiles : public Logger {
protected:
    void SetUp() override {
        char szDir[] = "/tmp/prid-trace-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szDir));
        m_strRoot = szDir;
        setenv("VGWPRID_ROOT", m_strRoot.c_str(), 1);
        ASSERT_EQ(0, system(("mkdir -p " + m_strRoot + "/var/log").c_str()));
    }
    void TearDown() override {
        Logger::TearDown();
        unsetenv("VGWPRID_ROOT");
        system(("rm -rf " + m_strRoot).c_str());
    }
    std::string read(int in_iSpan) {
        std::ifstream in(m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(in_iSpan) + ".log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string m_strRoot;
};

TEST_F(TraceFiles, BlocksByModeWithHeadersAndDecodedText) {
    m_log.start();
    const unsigned char setup[] = {0x00, 0x01, 0x00, 0x00, 0x08, 0x02, 0x80, 0x05, 0x05};
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    m_log.protTrace(2, true, setup, sizeof setup, 2);
    m_log.protTrace(2, false, sabme, sizeof sabme, 2);  // Q.921 only: not traced in mode 2
    m_log.protTrace(2, false, sabme, sizeof sabme, 1);
    m_log.protTrace(2, true, setup, sizeof setup, 1);   // Q.931 not traced in mode 1
    m_log.protTrace(3, true, sabme, 2, 3);              // a 2-octet frame, Q.921 text only
    m_log.stop();
    const std::string s = read(2);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(0u, s.find("\n\nFile open (0000-00-00 00:00:00)\nLog restart (")) << s;
    EXPECT_NE(std::string::npos, s.find(" \nINCOMING [ 00 01 00 00 08 02 80 05 05 ]\n  Call Ref:0005\n  Type:Setup (0x5)\n\n\n")) << s;
    EXPECT_NE(std::string::npos, s.find(" \nOUTGOING [ 00 01 7f ]\n  format: Unnumbered\n")) << s;
    auto occurrences = [&s](const char* in_sz) {
        size_t n = 0, p = 0;
        while ((p = s.find(in_sz, p)) != std::string::npos) {
            ++n;
            ++p;
        }
        return n;
    };
    EXPECT_EQ(1u, occurrences("INCOMING"));
    EXPECT_EQ(1u, occurrences("OUTGOING"));
    // The stamp before each block: "YYYY-MM-DD HH:MM:SS ".
    EXPECT_TRUE(std::regex_search(s, std::regex(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \nINCOMING)"))) << s;
    EXPECT_NE(std::string::npos, read(3).find("INCOMING [ 00 01 ]\n  format: ?\n"));
    struct stat st;
    ASSERT_EQ(0, stat((m_strRoot + "/var/log/korvani_pri").c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777);
}

// A fresh root holds no var/log: every missing level of the trace folder
// is made.
TEST_F(TraceFiles, MissingFoldersAreMadeAtEveryLevel) {
    system(("rm -rf " + m_strRoot + "/var").c_str());
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    ASSERT_TRUE(m_log.start());
    m_log.protTrace(4, true, sabme, sizeof sabme, 3);
    m_log.stop();
    EXPECT_NE(std::string::npos, read(4).find("INCOMING [ 00 01 7f ]")) << m_capture.dump();
    EXPECT_EQ(0u, m_capture.count("Failed to")) << m_capture.dump();
    struct stat st;
    for (const char* sz : {"/var", "/var/log", "/var/log/korvani_pri"}) {
        ASSERT_EQ(0, stat((m_strRoot + sz).c_str(), &st)) << sz;
        EXPECT_EQ(0755u, st.st_mode & 0777) << sz;
    }
}

TEST_F(TraceFiles, UnwritableDirectoryDropsBlocksAndSaysWhy) {
    // var/log is a file: no folder can be made below it (whoever runs the
    // test, root included).
    system(("rm -rf " + m_strRoot + "/var/log && touch " + m_strRoot + "/var/log").c_str());
    m_log.setLogEnable(4, true);
    // Queued before the threads start and stopped at once: the trace
    // thread reports the failure while the handler stops, and its lines
    // must still be written.
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    m_log.protTrace(5, true, sabme, sizeof sabme, 3);
    ASSERT_TRUE(m_log.start());
    m_log.stop();
    EXPECT_EQ(1u, m_capture.count("Failed to create directory " + m_strRoot + "/var/log/korvani_pri: Not a directory\n"))
        << m_capture.dump();
    // Still failing when the handler stops: the frames lost are counted then.
    EXPECT_EQ(1u, m_capture.count(m_strRoot + "/var/log/korvani_pri/dchan_5.log not written until the stop, frames lost: 1\n"))
        << m_capture.dump();
    EXPECT_FALSE(m_log.isTraceFileOpen(5));
}

// A trace file path that is a symbolic link (to a file, or dangling, which
// would create the file), a FIFO or a folder is refused: nothing is written
// through it, the span's blocks are dropped with an error line naming the
// path and why.
TEST_F(TraceFiles, TracePathThatIsNotARegularFileIsRefused) {
    struct Case {
        const char* szWhat;
        const char* szWhy;  // the error line's end
        std::function<void(const std::string& in_strPath, const std::string& in_strTarget)> make;
    };
    const std::vector<Case> cases = {
        {"link to a file", ": a symbolic link\n",
         [](const std::string& p, const std::string& t) {
             std::ofstream(t) << "kept\n";
             ASSERT_EQ(0, symlink(t.c_str(), p.c_str()));
         }},
        {"dangling link", ": a symbolic link\n",
         [](const std::string& p, const std::string& t) { ASSERT_EQ(0, symlink(t.c_str(), p.c_str())); }},
        {"FIFO", ": not a regular file\n",
         [](const std::string& p, const std::string&) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }},
        // Refused by the system (whoever runs the test): its reason is named.
        {"folder", ": Is a directory\n",
         [](const std::string& p, const std::string&) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); }},
    };
    ASSERT_EQ(0, mkdir((m_strRoot + "/var/log/korvani_pri").c_str(), 0755));
    m_log.setLogEnable(4, true);
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    for (size_t i = 0; i < cases.size(); ++i) {
        const int iSpan = static_cast<int>(i) + 1;
        const std::string strPath = m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(iSpan) + ".log";
        const std::string strTarget = m_strRoot + "/outside-" + std::to_string(iSpan);
        cases[i].make(strPath, strTarget);
        m_log.protTrace(static_cast<unsigned char>(iSpan), true, sabme, sizeof sabme, 3);
    }
    ASSERT_TRUE(m_log.start());
    m_log.stop();
    for (size_t i = 0; i < cases.size(); ++i) {
        const int iSpan = static_cast<int>(i) + 1;
        const std::string strPath = m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(iSpan) + ".log";
        const std::string strTarget = m_strRoot + "/outside-" + std::to_string(iSpan);
        EXPECT_FALSE(m_log.isTraceFileOpen(static_cast<unsigned>(iSpan))) << cases[i].szWhat;
        EXPECT_EQ(1u, m_capture.count("Failed to open " + strPath + cases[i].szWhy)) << cases[i].szWhat << "\n"
                                                                                      << m_capture.dump();
        EXPECT_EQ(1u, m_capture.count(strPath + " not written until the stop, frames lost: 1\n")) << cases[i].szWhat;
        std::ifstream target(strTarget);
        std::stringstream ss;
        ss << target.rdbuf();
        EXPECT_EQ(i == 0 ? "kept\n" : "", ss.str()) << cases[i].szWhat;
    }
}

// A trace folder that cannot be made, a trace file that cannot be opened
// and a disk that takes no more are each reported once when the trouble
// starts, with the system's reason, and once when frames are written again,
// with the number lost meanwhile; the frames after that arrive.
TEST_F(TraceFiles, TroubleIsReportedWhenItStartsAndWhenItEndsWithTheFramesLost) {
    const std::string strDir = m_strRoot + "/var/log/korvani_pri";
    struct Case {
        const char* szWhat;
        std::string strStart;  // the error line, "@" for the trace file's path
        std::function<void(const std::string& in_strPath)> make, mend;
    };
    std::atomic<bool> bFull{false};
    const std::vector<Case> cases = {
        {"folder cannot be made", "Failed to create directory " + strDir + ": Not a directory\n",
         [&](const std::string&) { ASSERT_EQ(0, system(("rm -rf " + m_strRoot + "/var/log && touch " + m_strRoot + "/var/log").c_str())); },
         [&](const std::string&) { ASSERT_EQ(0, unlink((m_strRoot + "/var/log").c_str())); }},
        {"file cannot be opened", "Failed to open @: Is a directory\n",
         [&](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0755)); },
         [&](const std::string& p) { ASSERT_EQ(0, rmdir(p.c_str())); }},
        {"disk full", "Failed to write @: No space left on device\n", [&](const std::string&) { bFull = true; },
         [&](const std::string&) { bFull = false; }},
    };
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    const unsigned int kSpan = 3, kSentinel = 40;
    const std::string strPath = strDir + "/dchan_" + std::to_string(kSpan) + ".log";
    const std::string strSentinel = m_strRoot + "/sentinel.log";
    auto frames = [](const std::string& in_strFile) {
        std::ifstream in(in_strFile);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string s = ss.str();
        size_t n = 0;
        for (size_t p = 0; (p = s.find("[ 00 01 7f ]", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    auto replace = [&](std::string s) {
        const size_t at = s.find('@');
        return at == std::string::npos ? s : s.replace(at, 1, strPath);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        ASSERT_EQ(0, system(("rm -rf " + m_strRoot + "/var " + strSentinel + " && mkdir -p " + strDir).c_str()));
        m_capture.clear();
        LogHandler log;
        log.setLogLocal(4, 5);  // errors apart from the verbose lines
        // The sentinel span's file comes from the test: written even where
        // the trace folder cannot be, and flushed after the span under test
        // (files are flushed by span), so once its frame is there the span's
        // frames before it are counted.
        log.setTraceOpener([&](const std::string& p) {
            if (p == strDir + "/dchan_" + std::to_string(kSentinel) + ".log")
                return open(strSentinel.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (p == strPath && bFull) return open("/dev/full", O_WRONLY | O_APPEND | O_CLOEXEC);
            return -1;
        });
        c.make(strPath);
        ASSERT_TRUE(log.start());
        const size_t kLost = 300;
        for (size_t i = 0; i < kLost; ++i) log.protTrace(kSpan, true, sabme, sizeof sabme, 3);
        log.protTrace(kSentinel, true, sabme, sizeof sabme, 3);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (frames(strSentinel) < 1 && std::chrono::steady_clock::now() < end) usleep(1000);
        ASSERT_EQ(1u, frames(strSentinel));
        c.mend(strPath);
        const size_t kAfter = 5;
        for (size_t i = 0; i < kAfter; ++i) log.protTrace(kSpan, true, sabme, sizeof sabme, 3);
        while (frames(strPath) < kAfter && std::chrono::steady_clock::now() < end) usleep(1000);
        log.stop();
        EXPECT_EQ(kAfter, frames(strPath));
        std::vector<std::string> errors;
        for (const PridTest::Record& r : m_capture.get())
            if (r.iPriority == (LOG_LOCAL5 | LOG_DEBUG)) errors.push_back(r.strText);
        EXPECT_EQ((std::vector<std::string>{replace(c.strStart),
                                            strPath + " written again, frames lost: " + std::to_string(kLost) + "\n"}),
                  errors)
            << m_capture.dump();
    }
}

// The file-size limit of the process (the writes past it fail with
// "File too large", and the one that reaches it stops there: a disk that
// fills mid-frame), with SIGXFSZ ignored; both put back at the end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t in_limit) {
        m_bSet = getrlimit(RLIMIT_FSIZE, &m_before) == 0;
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit r = m_before;
        r.rlim_cur = in_limit;
        m_bSet = m_bSet && setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    ~FileSizeLimit() {
        if (m_bSet) setrlimit(RLIMIT_FSIZE, &m_before);
        signal(SIGXFSZ, m_oldHandler);
    }
    bool isSet() const { return m_bSet; }

private:
    rlimit m_before{};
    bool m_bSet = false;
    sighandler_t m_oldHandler;
};

// A sentinel span's trace file that is a pipe (no file-size limit): traced
// after the span under test, whose file is written out first (files are
// written out by span), its frame after a batch says that the batch was
// handled.
class SentinelPipe {
public:
    SentinelPipe() {
        if (pipe2(m_a, O_CLOEXEC) != 0) m_a[0] = m_a[1] = -1;
    }
    ~SentinelPipe() {
        for (int fd : m_a)
            if (fd >= 0) close(fd);
    }
    bool isOpen() const { return m_a[0] >= 0; }
    // A descriptor of the pipe's end for the logger to own.
    int writer() const { return fcntl(m_a[1], F_DUPFD_CLOEXEC, 0); }
    // The frames that came through, once there are in_uiWant of them (or
    // after 20 s).
    size_t frames(size_t in_uiWant) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            size_t n = 0;
            for (size_t p = 0; (p = m_strFrames.find("[ 00 01 7f ]", p)) != std::string::npos; ++p) ++n;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (n >= in_uiWant || left.count() <= 0) return n;
            pollfd p{m_a[0], POLLIN, 0};
            char a[4096];
            ssize_t got = 0;
            if (poll(&p, 1, static_cast<int>(left.count())) > 0 && (got = ::read(m_a[0], a, sizeof a)) > 0)
                m_strFrames.append(a, static_cast<size_t>(got));
        }
    }

private:
    int m_a[2];
    std::string m_strFrames;
};

// The lines of the error facility (local 5) a capture holds.
std::vector<std::string> errorLines(const SyslogCapture& in_capture) {
    std::vector<std::string> errors;
    for (const PridTest::Record& r : in_capture.get())
        if (r.iPriority == (LOG_LOCAL5 | LOG_DEBUG)) errors.push_back(r.strText);
    return errors;
}

size_t sabmeFrames(const std::string& in_str) {
    size_t n = 0;
    for (size_t p = 0; (p = in_str.find("[ 00 01 7f ]", p)) != std::string::npos; ++p) ++n;
    return n;
}

// A disk that fills in the middle of a frame, of the header or of a batch
// longer than one write: the file ends at the last frame it took whole
// (nothing of a header without a frame after it), and each frame is either
// whole in it or counted lost, never both; the frames after the cut are
// lost too while the disk stays full.
TEST_F(TraceFiles, AFrameCutByAFullDiskIsTakenBackOutAndCountedLost) {
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    // The sizes of the header and of a frame, from a file written freely.
    size_t uiHeader = 0, uiFrame = 0;
    {
        LogHandler ref;
        for (int i = 0; i < 2; ++i) ref.protTrace(7, true, sabme, sizeof sabme, 3);
        ASSERT_TRUE(ref.start());
        ref.stop();
        const std::string s = read(7);
        const size_t at = s.find("Log restart (");
        ASSERT_NE(std::string::npos, at) << s;
        uiHeader = s.find('\n', at) + 1;
        ASSERT_EQ(0u, (s.size() - uiHeader) % 2) << s;
        uiFrame = (s.size() - uiHeader) / 2;
        ASSERT_GT(uiFrame, 0u);
    }
    struct Case {
        const char* what;
        size_t limit;                // where the disk is full
        std::vector<size_t> batches;  // frames queued, one batch after the other
    };
    const size_t H = uiHeader, F = uiFrame;
    const std::vector<Case> cases = {
        {"in the header", H / 2, {2, 4, 1}},
        {"in the first frame", H + F / 2, {2, 4, 1}},
        {"in the third frame, the first of a later batch", H + 2 * F + F / 2, {2, 4, 1}},
        {"at the end of a batch", H + 2 * F, {2, 4, 1}},
        {"in the second frame of a later batch", H + 3 * F + F / 2, {2, 4, 1}},
        {"in a batch longer than one write", H + 500 * F + 1, {600, 1}},
    };
    const unsigned int kSpan = 6, kSentinel = 40;
    const std::string strPath = m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(kSpan) + ".log";
    const std::string strSentinel = m_strRoot + "/var/log/korvani_pri/dchan_" + std::to_string(kSentinel) + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -f " + strPath).c_str()));
        m_capture.clear();
        size_t uiTotal = 0;
        for (size_t n : c.batches) uiTotal += n;
        const size_t uiFit = c.limit < H + F ? 0 : (c.limit - H) / F;  // whole frames the disk takes
        auto sizeWith = [&](size_t in_uiFrames) { return in_uiFrames == 0 ? size_t{0} : H + in_uiFrames * F; };
        auto fileSize = [&] {
            struct stat st;
            return stat(strPath.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : size_t{0};
        };
        const std::string strFailed = "Failed to write " + strPath + ": File too large\n";
        SentinelPipe sentinel;
        ASSERT_TRUE(sentinel.isOpen());
        {
            LogHandler log;
            log.setLogLocal(4, 5);
            log.setTraceOpener([&](const std::string& p) { return p == strSentinel ? sentinel.writer() : -1; });
            FileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.isSet());
            size_t uiQueued = 0, uiBatches = 0;
            for (size_t n : c.batches) {
                for (size_t i = 0; i < n; ++i) log.protTrace(kSpan, true, sabme, sizeof sabme, 3);
                log.protTrace(kSentinel, true, sabme, sizeof sabme, 3);
                uiQueued += n;
                ++uiBatches;
                // The first batch queued before the start: taken at once.
                if (!log.isRunning()) {
                    ASSERT_TRUE(log.start());
                }
                // The batch written, or cut: the file ends at a whole frame.
                ASSERT_EQ(uiBatches, sentinel.frames(uiBatches));
                EXPECT_EQ(sizeWith(std::min(uiQueued, uiFit)), fileSize()) << "after " << uiQueued << " frames";
            }
            log.stop();
        }
        const size_t uiKept = std::min(uiTotal, uiFit);
        const std::string s = read(kSpan);
        EXPECT_EQ(sizeWith(uiKept), s.size());
        EXPECT_EQ(uiKept, sabmeFrames(s));
        if (uiKept > 0) {
            EXPECT_EQ(0u, s.find("\n\nFile open (0000-00-00 00:00:00)\nLog restart ("));
            EXPECT_EQ("\n\n", s.substr(s.size() - 2)) << "a frame's end";
        }
        EXPECT_EQ((std::vector<std::string>{strFailed, strPath + " not written until the stop, frames lost: " +
                                                           std::to_string(uiTotal - uiKept) + "\n"}),
                  errorLines(m_capture))
            << m_capture.dump();
    }
}

// The room a cut gives back takes the next frames on a disk that is still
// full (a long frame cut, short ones after it): that is not the file
// written again, and a disk that stays full gives two lines, the failure
// and the frames lost at the stop.  A disk that frees room, and a full
// trace file moved away, end the trouble once, with the one frame lost.
TEST_F(TraceFiles, TheRoomACutGivesBackIsNotTheFileWrittenAgain) {
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    unsigned char aLong[240] = {0x00, 0x01, 0x7F};
    const unsigned int kSpan = 6, kSentinel = 40;
    // The sizes of the header and of the frames, from files written freely.
    size_t H = 0, S = 0, L = 0;
    {
        LogHandler ref;
        for (int i = 0; i < 2; ++i) ref.protTrace(7, true, sabme, sizeof sabme, 3);
        ref.protTrace(8, true, aLong, sizeof aLong, 3);
        ASSERT_TRUE(ref.start());
        ref.stop();
        const std::string s = read(7);
        const size_t at = s.find("Log restart (");
        ASSERT_NE(std::string::npos, at) << s;
        H = s.find('\n', at) + 1;
        S = (s.size() - H) / 2;
        L = read(8).size() - H;
    }
    // Whole after the first batch (3 short frames); the long one is cut in
    // its middle, and what that gives back takes a header and a short one.
    const size_t uiCut = H + 3 * S, uiLimit = uiCut + L / 2;
    ASSERT_LT(H + S, L / 2);
    struct Case {
        const char* what;
        std::function<void(std::unique_ptr<FileSizeLimit>& io_limit, const std::string& in_strPath)> after;
        size_t shortBatches;  // one short frame each, after the cut
        bool writtenAgain;
    };
    const std::vector<Case> cases = {
        {"the disk stays full", [](std::unique_ptr<FileSizeLimit>&, const std::string&) {}, 12, false},
        {"the disk frees room", [](std::unique_ptr<FileSizeLimit>& l, const std::string&) { l.reset(); }, 12, true},
        {"the full file moved away",
         [](std::unique_ptr<FileSizeLimit>&, const std::string& p) { ASSERT_EQ(0, rename(p.c_str(), (p + ".old").c_str())); },
         3, true},
    };
    const std::string strDir = m_strRoot + "/var/log/korvani_pri";
    const std::string strPath = strDir + "/dchan_" + std::to_string(kSpan) + ".log";
    const std::string strSentinel = strDir + "/dchan_" + std::to_string(kSentinel) + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -f " + strPath + " " + strPath + ".old").c_str()));
        m_capture.clear();
        SentinelPipe sentinel;
        ASSERT_TRUE(sentinel.isOpen());
        size_t uiTotal = 0;
        {
            LogHandler log;
            log.setLogLocal(4, 5);
            log.setTraceOpener([&](const std::string& p) { return p == strSentinel ? sentinel.writer() : -1; });
            auto limit = std::make_unique<FileSizeLimit>(uiLimit);
            ASSERT_TRUE(limit->isSet());
            ASSERT_TRUE(log.start());
            size_t uiBatches = 0;
            auto batch = [&](const unsigned char* in_pFrame, size_t in_uiLength, size_t in_uiFrames) {
                for (size_t i = 0; i < in_uiFrames; ++i) log.protTrace(kSpan, true, in_pFrame, static_cast<int>(in_uiLength), 3);
                log.protTrace(kSentinel, true, sabme, sizeof sabme, 3);
                uiTotal += in_uiFrames;
                ++uiBatches;
                return sentinel.frames(uiBatches) == uiBatches;
            };
            ASSERT_TRUE(batch(sabme, sizeof sabme, 3));
            ASSERT_TRUE(batch(aLong, sizeof aLong, 1));
            ASSERT_NO_FATAL_FAILURE(c.after(limit, strPath));
            for (size_t i = 0; i < c.shortBatches; ++i) ASSERT_TRUE(batch(sabme, sizeof sabme, 1));
            log.stop();
        }
        std::ifstream old(strPath + ".old");
        std::stringstream ss;
        ss << old.rdbuf();
        const size_t uiKept = sabmeFrames(read(kSpan)) + sabmeFrames(ss.str());
        ASSERT_GT(uiKept, 3u) << "the room the cut gave back took frames";
        const std::string strLost = "frames lost: " + std::to_string(uiTotal - uiKept) + "\n";
        EXPECT_EQ((std::vector<std::string>{"Failed to write " + strPath + ": File too large\n",
                                            strPath + (c.writtenAgain ? " written again, " : " not written until the stop, ") +
                                                strLost}),
                  errorLines(m_capture))
            << m_capture.dump();
        if (c.writtenAgain) EXPECT_EQ(1u, uiTotal - uiKept) << "only the frame cut";
    }
}

// A trace folder the daemon may not write into: the error line gives the
// system's reason.  (The superuser writes into any folder: the test then
// has nothing to show.)
TEST_F(TraceFiles, ReadOnlyTraceFolderIsNamedWithTheReason) {
    if (geteuid() == 0) GTEST_SKIP() << "run as the superuser, whom a read-only folder does not stop";
    const std::string strDir = m_strRoot + "/var/log/korvani_pri";
    ASSERT_EQ(0, mkdir(strDir.c_str(), 0555));
    m_log.setLogEnable(4, true);
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    m_log.protTrace(1, true, sabme, sizeof sabme, 3);
    ASSERT_TRUE(m_log.start());
    m_log.stop();
    chmod(strDir.c_str(), 0755);
    EXPECT_EQ(1u, m_capture.count("Failed to open " + strDir + "/dchan_1.log: Permission denied\n")) << m_capture.dump();
    EXPECT_FALSE(m_log.isTraceFileOpen(1));
}

// A log thread sleeps while its queue is empty and is woken by the next
// line queued, not by its idle time-out (seconds): lines of every kind
// queued to a running handler whose threads sleep are written at once.
TEST_F(TraceFiles, LinesQueuedToSleepingThreadsAreWrittenAtOnce) {
    m_log.setLogEnable(3, true);  // tandrel lines
    ASSERT_TRUE(m_log.start());
    const unsigned char sabme[] = {0x00, 0x01, 0x7F};
    auto blocks = [this] {
        const std::string s = read(4);
        size_t n = 0;
        for (size_t p = 0; (p = s.find("[ 00 01 7f ]", p)) != std::string::npos; ++p) ++n;
        return n;
    };
    for (size_t i = 0; i < 3; ++i) {
        // Not a wait for a result: lets the threads reach their sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string strVerbose = "verbose line " + std::to_string(i) + "\n";
        const std::string strTandrel = "tandrel line " + std::to_string(i) + "\n";
        m_log.printL(logTypeVerbose, 0, "%s", strVerbose.c_str());
        m_log.printL(logTypeTandrel, 0, "%s", strTandrel.c_str());
        m_log.protTrace(4, true, sabme, sizeof sabme, 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        EXPECT_TRUE(m_capture.waitFor(strVerbose, 2000)) << i << "\n" << m_capture.dump();
        EXPECT_TRUE(m_capture.waitFor(strTandrel, 2000)) << i << "\n" << m_capture.dump();
        while (blocks() < i + 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(i + 1, blocks()) << read(4);
    }
}

TEST(LogStop, EmptyQueuesReturnAtOnce) {
    LogHandler log;
    log.start();
    const auto t0 = std::chrono::steady_clock::now();
    log.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    EXPECT_EQ(0, log.getRunningThreads());
    log.stop();  // twice is harmless
}

// ---------------------------------------------------------------------------
class Counter : public KPriDThread {
public:
    std::atomic<int> iKnown{0};
    std::atomic<int> iUnknown{0};
    int threadFunction(void* in_pType) override {
        const intptr_t t = reinterpret_cast<intptr_t>(in_pType);
        if (t != 1) {
            ++iUnknown;
            return 1;
        }
        usleep(20000);
        ++iKnown;
        return 0;
    }
};

TEST(ThreadBase, TwoThreadsKeepTheLastIdAndJoinWaitsForBoth) {
    Counter c;
    ASSERT_TRUE(c.CreateThread(1));
    const pthread_t first = c.getLastThreadId();
    ASSERT_TRUE(c.CreateThread(1));
    EXPECT_FALSE(pthread_equal(first, c.getLastThreadId()));
    c.JoinThread();
    EXPECT_EQ(2, c.iKnown.load());
    ASSERT_TRUE(c.CreateThread(7));
    c.JoinThread();
    EXPECT_EQ(1, c.iUnknown.load());
    EXPECT_EQ(0, c.getRunningThreads());
}

} // namespace
