// Instruction sources (a stream or the console read on the source's own
// thread, a whole script loaded into memory), the echo sink and the console
// logger.
#include <telvaro/Assertion.h>
#include <telvaro/TestInstructionSource.h>

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/property.h>

#include <cctype>
#include <iostream>
#include <mutex>
#include <sstream>

// Hands test instructions one at a time to a TestInstructionSink. TestInstructionSourceImpl reads
// lines from a stream on its own task thread: each getInstruction call queues one read, which
// skips blank and '#' lines and sends the sink the next instruction, an invalid line or the end.
// BufferedIStreamTestInstrSource parses the whole script beforehand and answers each
// getInstruction from memory on the caller's thread. Both sources own their sink and delete it
// when it is replaced or when they are destroyed. EchoTestInstructionSink prints whatever it
// receives through a console logger that is configured once.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TestInstruction")

namespace Telvaro {

namespace {

const char* const kConsoleLoggerName = "telvaro.test.TestInstruction.ConsoleLogger";
const char* const kConsoleAppender = "TEST_INSTRUCTION_CONSOLE_APPENDER";

bool isBlank(const std::string& in_strLine) {
    for (char c : in_strLine)
        if (!std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// A line is a comment when its first non-space character is '#', so "   # note" is skipped too.
bool isComment(const std::string& in_strLine) {
    for (char c : in_strLine) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        return c == '#';
    }
    return false;
}

void writeConsole(const std::string& in_strText) {
    getConsoleLogger().log(TRACE_LOG_LEVEL, in_strText, nullptr, -1);
}

// The result of parsing one script line.
enum LineKind { LINE_INSTRUCTION, LINE_INVALID, LINE_NOTHING };

// Parses in_strLine into io_lineStream; an instruction is returned in
// out_pInstruction (owned by the caller).
LineKind parseLine(const std::string& in_strLine, std::istringstream& io_lineStream, TestRandom* in_pRandom,
                   TestInstruction*& out_pInstruction) {
    // Clearing first stops eof or failure from the previous line carrying over into this one.
    io_lineStream.clear();
    io_lineStream.str(in_strLine);
    out_pInstruction = TestInstruction::newFromStream(io_lineStream, in_pRandom);
    if (out_pInstruction) {
        std::string strMore;
        // Trailing words make the line invalid. For example, "sleep 10 20 30" reads a sleep of 10
        // to 20 ms, then finds "30" and rejects the line.
        if (io_lineStream >> strMore) {
            delete out_pInstruction;
            out_pInstruction = nullptr;
            return LINE_INVALID;
        }
        return LINE_INSTRUCTION;
    }
    io_lineStream.clear();
    return io_lineStream.peek() == std::char_traits<char>::eof() ? LINE_NOTHING : LINE_INVALID;
}

} // namespace

const Logger& getConsoleLogger() {
    // Built once, through the initialization of the static. Additivity is off, so the console text
    // does not also go to the parent loggers' appenders. The "%m" pattern prints the message
    // alone, which is why the callers add their own newline.
    static Logger* const s_pLogger = [] {
        log4cplus::helpers::Properties properties;
        const std::string strName(kConsoleLoggerName);
        const std::string strAppender = std::string("log4cplus.appender.") + kConsoleAppender;
        properties.setProperty("log4cplus.additivity." + strName, "false");
        properties.setProperty("log4cplus.logger." + strName, std::string("TRACE, ") + kConsoleAppender);
        properties.setProperty(strAppender, "log4cplus::ConsoleAppender");
        properties.setProperty(strAppender + ".layout", "log4cplus::PatternLayout");
        properties.setProperty(strAppender + ".layout.ConversionPattern", "%m");
        log4cplus::PropertyConfigurator configurator(properties, log4cplus::Logger::getDefaultHierarchy());
        configurator.configure();
        // Released at process exit with the other source loggers.
        return new AceCleanupLogger(kConsoleLoggerName);
    }();
    return *s_pLogger;
}

// --- TestInstructionSourceImpl ---------------------------------------------------------------

TestInstructionSourceImpl::TestInstructionSourceImpl(std::istream* in_pIn, bool in_bPrompt)
    : m_pIn(in_pIn), m_pSink(nullptr), m_lineStream(), m_strLine(), m_bPrompt(in_bPrompt), m_pRandom(nullptr) {
    setTaskName("TestInstructionSourceImpl");
}

TestInstructionSourceImpl::~TestInstructionSourceImpl() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestInstructionSourceImpl dtor");
    // The task thread is stopped and joined before the sink is deleted, so the thread never uses a
    // deleted sink.
    stopAndJoin();
    delete m_pSink;
}

void TestInstructionSourceImpl::stopAndJoin() {
    // The stop request is skipped when the task has already stopped, but the join always happens.
    if (getTaskState() != STOPPED_STATE) StaticReactorTaskImpl::stop();
    StaticReactorTaskImpl::waitUntilDone();
}

void TestInstructionSourceImpl::setInstructionSink(TestInstructionSink* in_pSink) {
    // Setting the same sink again is a no-op; a different sink replaces the old one, which is
    // deleted.
    if (m_pSink == in_pSink) return;
    delete m_pSink;
    m_pSink = in_pSink;
}

bool TestInstructionSourceImpl::getInstruction() {
    // Only queues the read. The instruction reaches the sink later, on the task thread, and the
    // return value says whether the queueing worked.
    return Task::enqueue(getActivationQueue(), new GetInstructionMO(*this), "TestInstructionSourceImpl::getInstruction");
}

void TestInstructionSourceImpl::onSvcEntry() { setTaskState(RUNNING_STATE); }

MOCallStatus TestInstructionSourceImpl::getInstruction_i() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "TestInstructionSourceImpl::getInstruction_i");
    if (!m_pSink) {
        Assertion(false, "m_pSink != 0", *fileScopeLogger(), "TestInstruction", __LINE__);
        return MOCALL_FAILURE;
    }
    if (!m_pIn) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "TestInstructionSourceImpl::getInstruction_i : null instruction stream");
        return MOCALL_FAILURE;
    }
    // Counts consecutive failed reads; every good line resets it to zero.
    unsigned uiFailedReads = 0;
    for (;;) {
        if (m_bPrompt) outputPrompt();
        if (!std::getline(*m_pIn, m_strLine)) {
            if (m_pIn->eof()) break;
            // A read that failed short of the end: try again, but not for
            // ever (a broken stream fails every time).
            m_pIn->clear();
            if (++uiFailedReads >= kMaxFailedReads) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "giving up the instruction stream after " << uiFailedReads
                                                                                                << " failed reads");
                StaticReactorTaskImpl::stop();
                // After kMaxFailedReads failures in a row, the task stops and the sink gets one
                // invalid instruction instead of an end.
                return m_pSink->invalidInstruction("unreadable instruction stream") ? MOCALL_SUCCESS : MOCALL_FAILURE;
            }
            continue;
        }
        uiFailedReads = 0;
        if (isBlank(m_strLine)) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "skipping a blank line");
            continue;
        }
        if (isComment(m_strLine)) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "skipping a commented line : " << m_strLine);
            continue;
        }
        TestInstruction* pInstruction = nullptr;
        const LineKind kind = parseLine(m_strLine, m_lineStream, m_pRandom, pInstruction);
        if (kind == LINE_INSTRUCTION) {
            // The instruction is deleted once the sink returns, so a sink must copy whatever it
            // keeps; the method object copies it by cloning.
            const bool bResult = m_pSink->eatInstruction(*pInstruction);
            delete pInstruction;
            return bResult ? MOCALL_SUCCESS : MOCALL_FAILURE;
        }
        if (kind == LINE_INVALID) return m_pSink->invalidInstruction(m_strLine.c_str()) ? MOCALL_SUCCESS : MOCALL_FAILURE;
        // A line that yields nothing moves on to the next line unless the stream has ended.
        if (m_pIn->eof()) break;
    }
    // At the end of the stream the task stops and the sink is told the instructions have ended.
    StaticReactorTaskImpl::stop();
    return m_pSink->endInstruction() ? MOCALL_SUCCESS : MOCALL_FAILURE;
}

// --- IStreamTestInstrSource -------------------------------------------------------------------

IStreamTestInstrSource::IStreamTestInstrSource(std::istream* in_pIn, bool in_bPrompt)
    : TestInstructionSourceImpl(in_pIn, in_bPrompt) {}

IStreamTestInstrSource::~IStreamTestInstrSource() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "IStreamTestInstrSource dtor");
    // The thread reads the stream until it has ended.
    stopAndJoin();
    // This source owns its stream and deletes it only after the thread that reads it has been
    // joined.
    delete m_pIn;
    m_pIn = nullptr;
}

// --- ConsoleTestInstrSource -------------------------------------------------------------------

ConsoleTestInstrSource::ConsoleTestInstrSource(bool in_bPrompt) : TestInstructionSourceImpl(&std::cin, in_bPrompt) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ConsoleTestInstrSource::ConsoleTestInstrSource");
}

ConsoleTestInstrSource::~ConsoleTestInstrSource() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "ConsoleTestInstrSource::~ConsoleTestInstrSource");
    stopAndJoin();
}

// The prompt has no newline, so the typed input follows it on the same line.
void ConsoleTestInstrSource::outputPromptText() { writeConsole("> "); }

// --- BufferedIStreamTestInstrSource -----------------------------------------------------------

BufferedIStreamTestInstrSource::BufferedIStreamTestInstrSource()
    : m_pSink(nullptr), m_vInstructions(), m_uiPosition(0), m_pRandom(nullptr) {}

BufferedIStreamTestInstrSource::~BufferedIStreamTestInstrSource() { delete m_pSink; }

void BufferedIStreamTestInstrSource::setInstructionSink(TestInstructionSink* in_pSink) {
    if (m_pSink == in_pSink) return;
    delete m_pSink;
    m_pSink = in_pSink;
}

// Loads the whole script before any run starts. Any invalid line rejects the script and returns
// false. The list and the position are reset on entry, so loading again starts over.
bool BufferedIStreamTestInstrSource::load(std::istream& in) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "BufferedIStreamTestInstrSource::load");
    m_vInstructions.clear();
    m_uiPosition = 0;
    std::istringstream lineStream;
    std::string strLine;
    unsigned uiFailedReads = 0;
    for (;;) {
        if (!std::getline(in, strLine)) {
            if (in.eof()) break;
            in.clear();
            // Uses the same limit on consecutive failed reads as the threaded source.
            if (++uiFailedReads >= TestInstructionSourceImpl::kMaxFailedReads) {
                TELVARO_LOG_ERROR(*fileScopeLogger(), "giving up the instruction stream after " << uiFailedReads
                                                                                                << " failed reads");
                return false;
            }
            continue;
        }
        uiFailedReads = 0;
        if (isBlank(strLine)) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "skipping a blank line");
            continue;
        }
        if (isComment(strLine)) {
            TELVARO_LOG_DEBUG(*fileScopeLogger(), "skipping a commented line : " << strLine);
            continue;
        }
        TestInstruction* pInstruction = nullptr;
        const LineKind kind = parseLine(strLine, lineStream, m_pRandom, pInstruction);
        if (kind == LINE_INVALID) {
            TELVARO_LOG_ERROR(*fileScopeLogger(), "invalid instruction");
            return false;
        }
        if (kind == LINE_INSTRUCTION) m_vInstructions.push_back(InstructionPtr(pInstruction));
        if (in.eof()) break;
    }
    return true;
}

// Each call sends exactly one instruction, synchronously. Once the list is used up, this call and
// every later one sends endInstruction.
bool BufferedIStreamTestInstrSource::getInstruction() {
    if (!m_pSink) {
        Assertion(false, "m_pSink != 0", *fileScopeLogger(), "TestInstruction", __LINE__);
        return false;
    }
    if (m_uiPosition >= m_vInstructions.size()) return m_pSink->endInstruction();
    const InstructionPtr pInstruction = m_vInstructions[m_uiPosition++];
    return m_pSink->eatInstruction(*pInstruction);
}

// --- EchoTestInstructionSink ------------------------------------------------------------------

EchoTestInstructionSink::~EchoTestInstructionSink() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "EchoTestInstructionSink dtor");
}

bool EchoTestInstructionSink::eatInstruction(const TestInstruction& in_instruction) {
    std::ostringstream out;
    // Printed with operator<<, so each instruction is echoed in its script form.
    out << "ECHO SINK : " << in_instruction << '\n';
    writeConsole(out.str());
    return true;
}

bool EchoTestInstructionSink::invalidInstruction(const char* in_szText) {
    writeConsole(std::string("ECHO SINK : INVALID INSTRUCTION : ") + (in_szText ? in_szText : "") + "\n");
    return true;
}

bool EchoTestInstructionSink::endInstruction() {
    writeConsole("ECHO SINK : END\n");
    return true;
}

} // namespace Telvaro
