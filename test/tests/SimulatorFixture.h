// A scripted component for the simulator tests: its glue interprets the
// scripts' user instructions ("emit <event> [ms]", "end [ms]", "refuse",
// "pair <first> <second>", anything else is only recorded) and reports the
// test events from a thread of its own, as a real component would.
#ifndef TELVARO_TEST_TESTS_SIMULATORFIXTURE_H
#define TELVARO_TEST_TESTS_SIMULATORFIXTURE_H

#include <telvaro/TestSimulator.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Telvaro {
namespace Test {

inline bool eventually(const std::function<bool()>& in_pred, int in_iMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iMs);
    while (!in_pred()) {
        if (std::chrono::steady_clock::now() > deadline) return in_pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Threads of this process, from /proc.
inline int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.rfind("Threads:", 0) == 0) return std::stoi(strLine.substr(8));
    return -1;
}

// Runs deliveries at their time on one thread.  A delivery runs under the
// lock, so once cancel() has returned none of that owner's runs any more.
class Emitter {
public:
    Emitter() : m_thread([this] { loop(); }) {}
    ~Emitter() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void schedule(const void* in_pOwner, int in_iDelayMs, std::function<void()> in_fn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(in_iDelayMs),
                            Item{in_pOwner, std::move(in_fn)});
        }
        m_cv.notify_all();
    }
    void cancel(const void* in_pOwner) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end();)
            it = it->second.pOwner == in_pOwner ? m_items.erase(it) : std::next(it);
    }

private:
    struct Item {
        const void* pOwner;
        std::function<void()> fn;
    };
    void loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_bQuit) {
            if (m_items.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto it = m_items.begin();
            if (it->first > std::chrono::steady_clock::now()) {
                // A copy: the item may be cancelled while we wait.
                const auto due = it->first;
                m_cv.wait_until(lock, due);
                continue;
            }
            std::function<void()> fn = std::move(it->second.fn);
            m_items.erase(it);
            fn();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::multimap<std::chrono::steady_clock::time_point, Item> m_items;
    bool m_bQuit = false;
    std::thread m_thread;
};

// What every glue was told, for the assertions.
struct GlueJournal {
    void add(const std::string& in_strEntry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vEntries.push_back(in_strEntry);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vEntries;
    }
    std::size_t count(const std::string& in_strEntry) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t n = 0;
        for (const std::string& s : m_vEntries) n += s == in_strEntry ? 1 : 0;
        return n;
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vEntries;
    std::atomic<int> m_iGlues{0};
    std::atomic<int> m_iLiveGlues{0};
};

class ScriptedGlue : public TestInstructionSink {
public:
    // in_pEventSink is owned when in_bOwnsSink (master mode).
    ScriptedGlue(Emitter& io_emitter, GlueJournal& io_journal, TestEventSink* in_pEventSink, bool in_bOwnsSink)
        : m_emitter(io_emitter), m_journal(io_journal), m_pEventSink(in_pEventSink), m_bOwnsSink(in_bOwnsSink) {
        ++m_journal.m_iGlues;
        ++m_journal.m_iLiveGlues;
    }
    ~ScriptedGlue() override {
        m_emitter.cancel(this);
        if (m_bOwnsSink) delete m_pEventSink;
        --m_journal.m_iLiveGlues;
    }
    bool eatInstruction(const TestInstruction& in_instruction) override {
        std::ostringstream text;
        in_instruction.write(text);
        m_journal.add(text.str());
        std::istringstream words(text.str());
        std::string strVerb;
        words >> strVerb;
        if (strVerb == "refuse") return false;
        if (strVerb == "pair" && m_pEventSink) {
            // The first event from a thread of its own, reported before the
            // second one, which is reported here on the caller's thread.
            std::string strFirst, strSecond;
            words >> strFirst >> strSecond;
            TestEventSink* pSink = m_pEventSink;
            bool bFirst = false;
            std::thread([pSink, strFirst, &bFirst] { bFirst = pSink->eatEvent(strFirst); }).join();
            return bFirst && pSink->eatEvent(strSecond);
        }
        if (strVerb == "emit" || strVerb == "end") {
            std::string strEvent;
            if (strVerb == "emit") words >> strEvent;
            int iDelayMs = 0;
            words >> iDelayMs;
            TestEventSink* pSink = m_pEventSink;
            if (!pSink) return true;
            if (strVerb == "emit")
                m_emitter.schedule(this, iDelayMs, [pSink, strEvent] { pSink->eatEvent(strEvent); });
            else
                m_emitter.schedule(this, iDelayMs, [pSink] { pSink->endEvent(); });
        }
        return true;
    }
    bool endInstruction() override {
        ++m_iEnds;
        return true;
    }

private:
    Emitter& m_emitter;
    GlueJournal& m_journal;
    TestEventSink* m_pEventSink;
    bool m_bOwnsSink;
    int m_iEnds = 0;
};

class ScriptedGlueFactory : public TestSimulator::MasterModeGlueFactory {
public:
    ScriptedGlueFactory(Emitter& io_emitter, GlueJournal& io_journal) : m_emitter(io_emitter), m_journal(io_journal) {}
    TestInstructionSink* newTestGlue(TestEventSink* in_pEventSink, const char* in_szTestName) override {
        const int iCall = ++m_iCalls;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vTestNames.push_back(in_szTestName);
        }
        if (iCall == m_iRefuseCall) return nullptr;
        return new ScriptedGlue(m_emitter, m_journal, in_pEventSink, true);
    }
    std::vector<std::string> testNames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vTestNames;
    }
    // The call (from 1) that gets no glue; 0: none.
    int m_iRefuseCall = 0;

private:
    Emitter& m_emitter;
    GlueJournal& m_journal;
    std::atomic<int> m_iCalls{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vTestNames;
};

} // namespace Test
} // namespace Telvaro

#endif
