// Test instructions: parsing one script line into an instruction and
// printing it back, and the random sleep.
#include <telvaro/Logger.h>
#include <telvaro/TestInstruction.h>

#include <cctype>
#include <chrono>
#include <limits>

// Parses one script line into a TestInstruction by trying each instruction kind in turn on the
// same stream, and writes instructions back out in the same text form. A failed attempt leaves the
// stream's failbit set, and newFromStream clears it before the next kind is tried. A sleep with
// two numbers gets a random duration drawn from a per-channel TestRandom when one is given, and
// otherwise from a process-wide generator guarded by a mutex.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.test.TestInstruction")

namespace Telvaro {

namespace {

// The read position, taken even when the last extraction reached the end
// of the stream (a stream at its end answers -1 otherwise).
std::streampos position(std::istream& in) {
    // Only the eof bit is cleared, so a real failure still shows in the result.
    in.clear(in.rdstate() & ~std::ios::eofbit);
    return in.tellg();
}

void rewind(std::istream& in, std::streampos in_pos) {
    // All flags are cleared first, because seekg does nothing on a stream whose failbit is set.
    in.clear();
    in.seekg(in_pos);
}

// An unsigned decimal number.  Unlike plain extraction it refuses a sign
// (which would wrap round) and a value beyond 64 bits.
bool readNumber(std::istream& in, std::uint64_t& out_uiValue) {
    in >> std::ws;
    // Checking the first character refuses "-5" and "+5" before extraction would accept them.
    const int c = in.peek();
    if (c == std::char_traits<char>::eof() || !std::isdigit(static_cast<unsigned char>(c))) {
        in.setstate(std::ios::failbit);
        return false;
    }
    unsigned long long ullValue = 0;
    in >> ullValue;
    if (in.fail()) return false;
    out_uiValue = ullValue;
    return true;
}

} // namespace

TestRandom& TestRandom::processWide() {
    // Seeded once, from the steady clock at first use, so its draws differ from one process to the
    // next.
    static TestRandom s_random(static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    return s_random;
}

std::mutex& TestRandom::processWideMutex() {
    static std::mutex s_mutex;
    return s_mutex;
}

const Logger& TestInstruction::getLogger() { return *fileScopeLogger(); }

std::ostream& operator<<(std::ostream& out, const TestInstruction& in_instruction) {
    return in_instruction.write(out);
}

// The order matters, because the user instruction accepts any text. For example, "sleep 10" is
// taken as a sleep and never reaches the user reader.
TestInstruction* TestInstruction::newFromStream(std::istream& in, TestRandom* in_pRandom) {
    if (in.fail() || in.bad()) return nullptr;
    {
        ExpectTestInstruction* pExpect = new ExpectTestInstruction();
        pExpect->read(in);
        if (!in.fail() && !in.bad()) return pExpect;
        delete pExpect;
    }
    in.clear();
    {
        WaitForTestInstruction* pWaitFor = new WaitForTestInstruction();
        pWaitFor->read(in);
        if (!in.fail() && !in.bad()) return pWaitFor;
        delete pWaitFor;
    }
    in.clear();
    {
        SleepTestInstruction* pSleep = new SleepTestInstruction(in_pRandom);
        pSleep->read(in);
        if (!in.fail() && !in.bad()) return pSleep;
        delete pSleep;
    }
    in.clear();
    // Last resort: the rest of the line becomes the user instruction's text. It fails only when
    // nothing is left to read.
    UserTestInstruction* pUser = new UserTestInstruction();
    pUser->read(in);
    if (in.fail() || in.bad()) {
        delete pUser;
        return nullptr;
    }
    return pUser;
}

std::istream& UserTestInstruction::read(std::istream& in) {
    std::getline(in, m_strText);
    return in;
}

std::ostream& ExpectTestInstructionImpl::write(std::ostream& out) const {
    // Written as the instruction name, the event and the timeout in milliseconds, separated by
    // spaces.
    return out << getInstrName() << ' ' << m_strEvent << ' ' << m_uiTimeoutMs;
}

std::istream& ExpectTestInstructionImpl::read(std::istream& in) {
    if (in.fail() || in.bad()) return in;
    const std::streampos p0 = position(in);
    std::string strKeyword;
    std::string strEvent;
    // Both the keyword and the event word must be present; otherwise the stream goes back to where
    // it started and fails.
    if (!(in >> strKeyword) || strKeyword != getInstrName() || !(in >> strEvent)) {
        rewind(in, p0);
        in.setstate(std::ios::failbit);
        return in;
    }
    m_strEvent = strEvent;
    const std::streampos p1 = position(in);
    std::uint64_t uiTimeout = 0;
    // The timeout is optional. When the next word is missing or not a number, m_uiTimeoutMs keeps
    // its earlier value and the stream is rewound, so that word is left for the caller's
    // trailing-text check.
    if (readNumber(in, uiTimeout)) m_uiTimeoutMs = uiTimeout;
    else rewind(in, p1);
    return in;
}

std::ostream& SleepTestInstruction::write(std::ostream& out) const { return out << "sleep " << m_uiTimeoutMs; }

std::istream& SleepTestInstruction::read(std::istream& in) {
    if (in.fail() || in.bad()) return in;
    const std::streampos p0 = position(in);
    std::string strKeyword;
    std::uint64_t uiFirst = 0;
    // "sleep 100" sleeps 100 ms; "sleep 100 300" draws a duration between 100 and 300 through
    // computeRandomTimeout.
    if (!(in >> strKeyword) || strKeyword != "sleep" || !readNumber(in, uiFirst)) {
        rewind(in, p0);
        in.setstate(std::ios::failbit);
        return in;
    }
    const std::streampos p1 = position(in);
    std::uint64_t uiSecond = 0;
    if (readNumber(in, uiSecond)) {
        m_uiTimeoutMs = computeRandomTimeout(uiFirst, uiSecond, m_pRandom);
    } else {
        rewind(in, p1);
        m_uiTimeoutMs = uiFirst;
    }
    return in;
}

std::uint64_t SleepTestInstruction::computeRandomTimeout(std::uint64_t in_uiLower, std::uint64_t in_uiUpper,
                                                         TestRandom* in_pRandom) {
    // Reversed bounds, as in "sleep 300 100", are logged and give a sleep of 0.
    if (in_uiLower > in_uiUpper) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "SleepTestInstruction::computeRandomTimeout : invalid bounds");
        return 0;
    }
    // A per-channel generator is used without a lock; the process-wide one is shared, so it is
    // drawn from under its mutex.
    if (in_pRandom) return in_pRandom->draw(in_uiLower, in_uiUpper);
    std::lock_guard<std::mutex> lock(TestRandom::processWideMutex());
    return TestRandom::processWide().draw(in_uiLower, in_uiUpper);
}

} // namespace Telvaro
