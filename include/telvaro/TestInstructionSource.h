// The interfaces between a test script, the test state machine and the
// component under test, and the sources that read scripts.
//
//   TestInstructionSink   takes one delivery per request: an instruction,
//                         an invalid line or the end of the script
//   TestEventSink         the component's test events and their end
//   TestInstructionSource reads the script; getInstruction() asks for the
//                         next delivery
//
// Sources: IStreamTestInstrSource (a stream, read on the source's own
// thread), ConsoleTestInstrSource (standard input, with the prompt "> "),
// BufferedIStreamTestInstrSource (a whole script loaded first, delivered on
// the caller's thread).  EchoTestInstructionSink prints what it receives on
// the console logger.
#ifndef TELVARO_TESTINSTRUCTIONSOURCE_H
#define TELVARO_TESTINSTRUCTIONSOURCE_H

#include <telvaro/CountedObjPtr.h>
#include <telvaro/Logger.h>
#include <telvaro/MemAllocator.h>
#include <telvaro/MethodObject.h>
#include <telvaro/ReferenceCount.h>
#include <telvaro/StaticReactorTaskImpl.h>
#include <telvaro/TestInstruction.h>

#include <istream>
#include <sstream>
#include <string>
#include <vector>

namespace Telvaro {

class TestInstructionSink {
public:
    virtual ~TestInstructionSink() {}
    // One valid instruction; it stays the caller's (clone it to keep it).
    virtual bool eatInstruction(const TestInstruction& in_instruction) = 0;
    // The text of a script line that is no valid instruction.
    virtual bool invalidInstruction(const char* /*in_szText*/) { return true; }
    // The script has ended.
    virtual bool endInstruction() { return true; }
};

class TestEventSink {
public:
    virtual ~TestEventSink() {}
    virtual bool eatEvent(const std::string& in_strEvent) = 0;
    virtual bool endEvent() = 0;
};

class TestInstructionSource : public virtual Task {
public:
    ~TestInstructionSource() override {}
    // The source owns its sink; a sink set before is deleted.
    virtual void setInstructionSink(TestInstructionSink* in_pSink) = 0;
    // Asks for the next delivery.
    virtual bool getInstruction() = 0;
};

// A source with a thread of its own over an input stream.
class TestInstructionSourceImpl : public virtual TestInstructionSource, public StaticReactorTaskImpl {
public:
    class GetInstructionMO : public MethodObject {
    public:
        TELVARO_CLASS_MEM_ALLOCATOR("TestInstructionSourceImpl::GetInstructionMO")
        explicit GetInstructionMO(TestInstructionSourceImpl& in_source) : m_source(in_source) {}
        int call() override { return m_source.getInstruction_i(); }

    private:
        TestInstructionSourceImpl& m_source;
    };

    // Consecutive failed reads (not at the end of the input) after which
    // the source gives the input up and reports it as an invalid line.
    static constexpr unsigned kMaxFailedReads = 16;

    TestInstructionSourceImpl(std::istream* in_pIn, bool in_bPrompt);
    ~TestInstructionSourceImpl() override;

    void setInstructionSink(TestInstructionSink* in_pSink) override;
    // Queues one request; true once queued.
    bool getInstruction() override;
    virtual void outputPrompt() {}
    // Random sleeps of this source draw from in_pRandom (not owned).
    void setRandom(TestRandom* in_pRandom) { m_pRandom = in_pRandom; }

    void onSvcEntry() override;
    // One request, on the source's thread.
    MOCallStatus getInstruction_i();

protected:
    // Stops the task and waits for its thread; for the destructors of
    // subclasses whose members the thread may still use.
    void stopAndJoin();

    std::istream* m_pIn;

private:
    TestInstructionSink* m_pSink;
    std::istringstream m_lineStream;
    std::string m_strLine;
    bool m_bPrompt;
    TestRandom* m_pRandom;
};

class IStreamTestInstrSource : public virtual TestInstructionSource, public TestInstructionSourceImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("IStreamTestInstrSource")
    // Takes in_pIn over.
    IStreamTestInstrSource(std::istream* in_pIn, bool in_bPrompt);
    ~IStreamTestInstrSource() override;
};

class ConsoleTestInstrSource : public virtual TestInstructionSource, public TestInstructionSourceImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ConsoleTestInstrSource")
    explicit ConsoleTestInstrSource(bool in_bPrompt);
    ~ConsoleTestInstrSource() override;
    // "> " on the console logger.
    void outputPrompt() override { outputPromptText(); }
    static void outputPromptText();
};

class BufferedIStreamTestInstrSource : public virtual TestInstructionSource {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("BufferedIStreamTestInstrSource")

    BufferedIStreamTestInstrSource();
    ~BufferedIStreamTestInstrSource() override;

    // Reads the whole script; false at the first invalid line (the lines
    // above it stay loaded) or when the input cannot be read.
    bool load(std::istream& in);
    void setRandom(TestRandom* in_pRandom) { m_pRandom = in_pRandom; }
    std::size_t size() const { return m_vInstructions.size(); }

    void setInstructionSink(TestInstructionSink* in_pSink) override;
    // Delivers the next instruction, or the end, on the caller's thread.
    bool getInstruction() override;

    bool start() override { return true; }
    bool stop() override { return true; }
    bool kill() override { return true; }
    bool waitUntilDone() override { return true; }

private:
    typedef CountedBuiltInPtr<TestInstruction, ReferenceCount> InstructionPtr;

    TestInstructionSink* m_pSink;
    std::vector<InstructionPtr> m_vInstructions;
    std::size_t m_uiPosition;
    TestRandom* m_pRandom;
};

class EchoTestInstructionSink : public TestInstructionSink {
public:
    ~EchoTestInstructionSink() override;
    bool eatInstruction(const TestInstruction& in_instruction) override;
    bool invalidInstruction(const char* in_szText) override;
    bool endInstruction() override;
};

// "telvaro.test.TestInstruction.ConsoleLogger": the bare message text on
// standard output, not passed to the root's appenders.
const Logger& getConsoleLogger();

} // namespace Telvaro

#endif
