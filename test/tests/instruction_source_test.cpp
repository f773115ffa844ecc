// Instruction sources: one delivery per request (blank and comment lines
// consumed within it), invalid lines, the end of the script, the prompt,
// a broken input given up after a bound, the buffered source's load, and
// the echo sink's console lines.
#include <telvaro/TestInstructionSource.h>

#include "LogCapture.h"
#include "SimulatorFixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Test;

namespace {

const char* const kLogger = "voxmantle.test.TestInstruction";

// Records deliveries; the stream sources call it on their own thread.
class RecordingSink : public TestInstructionSink {
public:
    explicit RecordingSink(std::vector<std::string>& io_calls, std::mutex& io_mutex)
        : m_calls(io_calls), m_mutex(io_mutex) {}
    bool eatInstruction(const TestInstruction& in_instruction) override {
        std::ostringstream out;
        in_instruction.write(out);
        add("instr:" + out.str());
        return true;
    }
    bool invalidInstruction(const char* in_szText) override {
        add(std::string("invalid:") + in_szText);
        return true;
    }
    bool endInstruction() override {
        add("end");
        return true;
    }

private:
    void add(const std::string& in_str) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(in_str);
    }
    std::vector<std::string>& m_calls;
    std::mutex& m_mutex;
};

class SourceTest : public ::testing::Test {
protected:
    std::size_t calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vCalls.size();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vCalls;
    }
    // Asks a started source for one delivery and waits for it.
    void request(TestInstructionSource& io_source) {
        const std::size_t uiBefore = calls();
        ASSERT_TRUE(io_source.getInstruction());
        ASSERT_TRUE(eventually([&] { return calls() == uiBefore + 1; }));
    }

    std::vector<std::string> m_vCalls;
    std::mutex m_mutex;
};

const char* const kScript =
    "# a script\n"
    "\n"
    "dial 555\n"
    "   # indented comment\n"
    "\t \n"
    "expect RINGING 5000 later\n"
    "waitfor ANSWERED\n"
    "sleep 10";

TEST_F(SourceTest, StreamSourceDeliversOneThingPerRequestOnItsThread) {
    IStreamTestInstrSource source(new std::istringstream(kScript), false);
    source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
    ASSERT_TRUE(source.start());
    for (int i = 0; i < 5; ++i) request(source);
    EXPECT_EQ((std::vector<std::string>{"instr:dial 555", "invalid:expect RINGING 5000 later",
                                        "instr:waitfor ANSWERED 18446744073709551615", "instr:sleep 10", "end"}),
              snapshot());
    // The source stops by itself at the end of the script.
    ASSERT_TRUE(source.waitUntilDone());
    EXPECT_EQ(Task::STOPPED_STATE, source.getTaskState());
}

TEST_F(SourceTest, OnlyBlankAndCommentLinesEndAtTheFirstRequest) {
    IStreamTestInstrSource source(new std::istringstream("# nothing\n\n   \n"), false);
    source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
    ASSERT_TRUE(source.start());
    request(source);
    EXPECT_EQ((std::vector<std::string>{"end"}), snapshot());
}

// A stream whose reads fail without reaching its end.
class BrokenBuf : public std::streambuf {
protected:
    int_type underflow() override { throw std::runtime_error("device error"); }
};

TEST_F(SourceTest, ABrokenInputIsGivenUpAfterABound) {
    LogCapture capture;
    BrokenBuf broken;
    auto* pIn = new std::istream(&broken);
    IStreamTestInstrSource source(pIn, false);
    source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
    ASSERT_TRUE(source.start());
    request(source);
    EXPECT_EQ((std::vector<std::string>{"invalid:unreadable instruction stream"}), snapshot());
    EXPECT_TRUE(capture.contains(kLogger, "giving up the instruction stream after 16 failed reads", ERROR_LOG_LEVEL));

    BrokenBuf broken2;
    std::istream in(&broken2);
    BufferedIStreamTestInstrSource buffered;
    EXPECT_FALSE(buffered.load(in));
}

TEST_F(SourceTest, ThePromptComesBeforeEveryLineRead) {
    // The console logger writes to standard output, and only it: the root
    // logger is quiet meanwhile.
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    const log4cplus::LogLevel savedLevel = root.getLogLevel();
    root.setLogLevel(log4cplus::OFF_LOG_LEVEL);
    testing::internal::CaptureStdout();
    {
        // A stream source whose prompt is the console's.
        class PromptingSource : public IStreamTestInstrSource {
        public:
            using IStreamTestInstrSource::IStreamTestInstrSource;
            // Its thread calls outputPrompt: stopped before this class goes.
            ~PromptingSource() override { stopAndJoin(); }
            void outputPrompt() override { ConsoleTestInstrSource::outputPromptText(); }
        };
        PromptingSource source(new std::istringstream("\n\nhangup\n"), true);
        source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
        ASSERT_TRUE(source.start());
        request(source);
    }
    std::cout.flush();
    // Loggers with a level of their own may still write whole lines.
    const std::string strOut =
        std::regex_replace(testing::internal::GetCapturedStdout(), std::regex("[A-Z]+ - [^\n]*\n"), "");
    root.setLogLevel(savedLevel);
    EXPECT_EQ("> > > ", strOut);
    EXPECT_EQ((std::vector<std::string>{"instr:hangup"}), snapshot());
}

TEST_F(SourceTest, BufferedSourceRefusesAnInvalidScriptButKeepsTheLinesAbove) {
    LogCapture capture;
    std::istringstream in(kScript);
    BufferedIStreamTestInstrSource source;
    EXPECT_FALSE(source.load(in));
    EXPECT_TRUE(capture.hasExact(kLogger, "invalid instruction", ERROR_LOG_LEVEL));
    source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
    EXPECT_TRUE(source.getInstruction());
    EXPECT_TRUE(source.getInstruction());
    EXPECT_TRUE(source.getInstruction());
    EXPECT_EQ((std::vector<std::string>{"instr:dial 555", "end", "end"}), snapshot());
}

TEST_F(SourceTest, BufferedSourceLoadsAWholeScriptAndSetsSinksOnce) {
    std::istringstream in("dial 1\nexpect A 5\r\n# c\nsleep 3 3");
    BufferedIStreamTestInstrSource source;
    ASSERT_TRUE(source.load(in));
    EXPECT_EQ(3u, source.size());
    std::vector<std::string> vFirst;
    source.setInstructionSink(new RecordingSink(vFirst, m_mutex));
    // Setting another sink deletes the first (LeakSanitizer would see it).
    source.setInstructionSink(new RecordingSink(m_vCalls, m_mutex));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(source.getInstruction());
    EXPECT_EQ((std::vector<std::string>{"instr:dial 1", "instr:expect A 5", "instr:sleep 3", "end"}), snapshot());
    EXPECT_TRUE(vFirst.empty());
}

TEST(EchoSinkTest, PrintsEachDeliveryOnTheConsole) {
    testing::internal::CaptureStdout();
    {
        EchoTestInstructionSink sink;
        std::istringstream line("expect RINGING");
        std::unique_ptr<TestInstruction> pInstruction(TestInstruction::newFromStream(line));
        ASSERT_TRUE(pInstruction);
        EXPECT_TRUE(sink.eatInstruction(*pInstruction));
        EXPECT_TRUE(sink.invalidInstruction("sleep 1 2 3"));
        EXPECT_TRUE(sink.endInstruction());
    }
    std::cout.flush();
    EXPECT_EQ("ECHO SINK : expect RINGING 18446744073709551615\n"
              "ECHO SINK : INVALID INSTRUCTION : sleep 1 2 3\n"
              "ECHO SINK : END\n",
              testing::internal::GetCapturedStdout());
}

} // namespace
