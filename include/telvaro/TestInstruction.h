// One line of a test script as an object.  A script line is an "expect" or
// "waitfor" of a test event (with an optional time-out in milliseconds), a
// "sleep" of a fixed or random number of milliseconds, or any other text,
// which is handed whole to the component under test (a user instruction).
//
//   std::istringstream line("expect RINGING 5000");
//   std::unique_ptr<TestInstruction> p(TestInstruction::newFromStream(line));
//
// Random sleeps draw from a TestRandom: the one given to the parser (each
// channel test of a simulator has its own, seeded from the simulator's seed
// so that a run can be repeated), or the process-wide one.
#ifndef TELVARO_TESTINSTRUCTION_H
#define TELVARO_TESTINSTRUCTION_H

#include <telvaro/MemAllocator.h>

#include <cstdint>
#include <istream>
#include <mutex>
#include <ostream>
#include <random>
#include <string>

namespace Telvaro {

// The generator behind random sleeps: both bounds are drawn.
class TestRandom {
public:
    explicit TestRandom(std::uint64_t in_uiSeed = 0) : m_engine(in_uiSeed), m_uiSeed(in_uiSeed) {}
    void seed(std::uint64_t in_uiSeed) {
        m_uiSeed = in_uiSeed;
        m_engine.seed(in_uiSeed);
    }
    std::uint64_t getSeed() const { return m_uiSeed; }
    // A value from in_uiLower to in_uiUpper, both included (in_uiLower <=
    // in_uiUpper).
    std::uint64_t draw(std::uint64_t in_uiLower, std::uint64_t in_uiUpper) {
        return std::uniform_int_distribution<std::uint64_t>(in_uiLower, in_uiUpper)(m_engine);
    }

    // The process-wide generator (seeded from the clock at first use), and
    // the lock that any user of it holds.
    static TestRandom& processWide();
    static std::mutex& processWideMutex();

private:
    std::mt19937_64 m_engine;
    std::uint64_t m_uiSeed;
};

class TestInstruction {
public:
    enum Type { USER = 0, EXPECT = 1, WAIT_FOR = 2, SLEEP = 3 };

    virtual ~TestInstruction() {}
    virtual Type getType() const = 0;
    // A new copy owned by the caller.
    virtual TestInstruction* clone() const = 0;
    // The printed form, without line feed.
    virtual std::ostream& write(std::ostream& out) const = 0;
    // Parses the instruction; a mismatch sets the fail bit and leaves the
    // read position where it was.
    virtual std::istream& read(std::istream& in) = 0;

    // One instruction from a stream holding one script line, owned by the
    // caller; null when the stream is already failed or empty.  Random
    // sleeps draw from in_pRandom (the process-wide generator when null).
    static TestInstruction* newFromStream(std::istream& in, TestRandom* in_pRandom = nullptr);

    // "voxmantle.test.TestInstruction".
    static const class Logger& getLogger();
};

std::ostream& operator<<(std::ostream& out, const TestInstruction& in_instruction);

class UserTestInstruction : public TestInstruction {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("UserTestInstruction")

    UserTestInstruction() {}
    explicit UserTestInstruction(const std::string& in_strText) : m_strText(in_strText) {}
    Type getType() const override { return USER; }
    TestInstruction* clone() const override { return new UserTestInstruction(*this); }
    std::ostream& write(std::ostream& out) const override { return out << m_strText; }
    // The rest of the line, leading blanks and a carriage return included.
    std::istream& read(std::istream& in) override;
    const std::string& getText() const { return m_strText; }

private:
    std::string m_strText;
};

// The shared part of "expect" and "waitfor": keyword, event word and an
// optional time-out.
class ExpectTestInstructionImpl : public virtual TestInstruction {
public:
    // The time-out of an instruction that gives none.
    static constexpr std::uint64_t kNoTimeout = ~static_cast<std::uint64_t>(0);

    ExpectTestInstructionImpl() : m_uiTimeoutMs(kNoTimeout) {}
    std::ostream& write(std::ostream& out) const override;
    std::istream& read(std::istream& in) override;
    virtual const char* getInstrName() const = 0;

    const std::string& getEvent() const { return m_strEvent; }
    std::uint64_t getTimeoutMs() const { return m_uiTimeoutMs; }
    bool hasTimeout() const { return m_uiTimeoutMs != kNoTimeout; }

protected:
    std::string m_strEvent;
    std::uint64_t m_uiTimeoutMs;
};

class ExpectTestInstruction : public virtual TestInstruction, public ExpectTestInstructionImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("ExpectTestInstruction")
    Type getType() const override { return EXPECT; }
    TestInstruction* clone() const override { return new ExpectTestInstruction(*this); }
    const char* getInstrName() const override { return "expect"; }
};

class WaitForTestInstruction : public virtual TestInstruction, public ExpectTestInstructionImpl {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("WaitForTestInstruction")
    Type getType() const override { return WAIT_FOR; }
    TestInstruction* clone() const override { return new WaitForTestInstruction(*this); }
    const char* getInstrName() const override { return "waitfor"; }
};

class SleepTestInstruction : public TestInstruction {
public:
    TELVARO_CLASS_MEM_ALLOCATOR("SleepTestInstruction")

    explicit SleepTestInstruction(TestRandom* in_pRandom = nullptr) : m_uiTimeoutMs(0), m_pRandom(in_pRandom) {}
    Type getType() const override { return SLEEP; }
    TestInstruction* clone() const override { return new SleepTestInstruction(*this); }
    // "sleep " and the duration (the drawn one for two bounds).
    std::ostream& write(std::ostream& out) const override;
    // "sleep" and one bound (a fixed sleep) or two (a random one, drawn now).
    std::istream& read(std::istream& in) override;
    std::uint64_t getTimeoutMs() const { return m_uiTimeoutMs; }

    // A sleep from in_uiLower to in_uiUpper milliseconds, both included;
    // bounds in the wrong order are logged and give 0.  Draws from
    // in_pRandom, or from the process-wide generator when null.
    static std::uint64_t computeRandomTimeout(std::uint64_t in_uiLower, std::uint64_t in_uiUpper,
                                              TestRandom* in_pRandom = nullptr);

private:
    std::uint64_t m_uiTimeoutMs;
    TestRandom* m_pRandom;  // not owned; only used while parsing
};

} // namespace Telvaro

#endif
