// Identifier generators: reuse order of each flavour, double returns, thread
// checks and the thread-safe generator under contention.
#include <telvaro/IDGenerator.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <ace/OS_NS_Thread.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// The logger that verifyThreadId writes its thread message to.
const char* const kLogger = "voxmantle.thread.IDGenerator";

// Runs a script of get ('g', expected id) and take-back ('t', id) steps.
struct Step {
    char cOp;
    unsigned long uiId;
};

// Each 'g' step must return exactly the scripted id, and a failure names the step index. Any other
// op character is a take-back.
void runScript(IDGenerator& io_gen, const std::vector<Step>& in_vSteps) {
    for (size_t i = 0; i < in_vSteps.size(); ++i) {
        const Step& s = in_vSteps[i];
        if (s.cOp == 'g') EXPECT_EQ(s.uiId, io_gen.getID()) << "step " << i;
        else io_gen.takeBack(s.uiId);
    }
}

// After ids 0, 1 and 2, id 1 and then id 0 are returned. The next gets give 0 and then 1, the last
// returned first, and only then does the counter go on with 3. All four stack flavours must follow
// this order.
TEST(StackIDGeneratorTest, ReusesMostRecentlyReturnedFirstForEveryStackFlavour) {
    const std::vector<Step> script = {{'g', 0}, {'g', 1}, {'g', 2}, {'t', 1}, {'t', 0},
                                      {'g', 0}, {'g', 1}, {'g', 3}};
    StackIDGenerator plain(false);
    StackIDGenerator exempt(true);
    TSStackIDGenerator ts;
    StackIDGeneratorImpl impl;
    for (IDGenerator* pGen : std::vector<IDGenerator*>{&plain, &exempt, &ts, &impl}) runScript(*pGen, script);
}

// The stack flavour does not detect a double return: 1 sits on the stack twice and is handed out
// twice before the counter moves on to 2.
TEST(StackIDGeneratorTest, DoubleReturnIsHandedOutTwice) {
    StackIDGenerator gen(false);
    gen.getID();
    gen.getID();
    gen.takeBack(1);
    gen.takeBack(1);
    EXPECT_EQ(1u, gen.getID());
    EXPECT_EQ(1u, gen.getID());
    EXPECT_EQ(2u, gen.getID());
}

// The hash flavour also prefers a returned id over a new one from the counter.
TEST(HashIDGeneratorTest, ReusesReturnedIdBeforeCounter) {
    HashIDGenerator gen(false);
    runScript(gen, {{'g', 0}, {'g', 1}, {'g', 2}, {'t', 1}, {'g', 1}, {'g', 3}});
}

// Returning every even id below 200 gives back 100 ids. The next 100 gets must each be even and
// distinct, in any order, and only then does the counter yield 200.
TEST(HashIDGeneratorTest, ManyReturnedIdsComeBackExactlyOnceBeforeCounterMoves) {
    HashIDGenerator gen(false);
    for (unsigned long i = 0; i < 200; ++i) EXPECT_EQ(i, gen.getID());
    for (unsigned long i = 0; i < 200; i += 2) gen.takeBack(i);
    std::set<unsigned long> seen;
    for (int i = 0; i < 100; ++i) {
        const unsigned long uiId = gen.getID();
        EXPECT_EQ(0u, uiId % 2);
        EXPECT_TRUE(seen.insert(uiId).second) << uiId;
    }
    EXPECT_EQ(200u, gen.getID());
}

// The second take-back of 1 fails the set insertion, which raises the assertion exactly once, and
// only one copy is kept: 1 comes out once, then 2.
TEST(HashIDGeneratorTest, DoubleReturnRaisesAssertionOnceAndKeepsOneCopy) {
    Telvaro::Test::LogCapture capture;
    HashIDGenerator gen(false);
    gen.getID();
    gen.getID();
    gen.takeBack(1);
    EXPECT_FALSE(capture.contains("", "Assertion failed"));
    gen.takeBack(1);
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_unusedIDHash.insert(id).second == true)"));
    EXPECT_EQ(1u, gen.getID());
    EXPECT_EQ(2u, gen.getID());
}

// verifyThreadId for both recording flavours.
class VerifyThreadIdTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the hash flavour when true and the stack flavour when false. in_bExempt
    // is passed through unchanged.
    std::unique_ptr<IDGeneratorImpl> make(bool in_bExempt) {
        if (GetParam()) return std::unique_ptr<IDGeneratorImpl>(new HashIDGenerator(in_bExempt));
        return std::unique_ptr<IDGeneratorImpl>(new StackIDGenerator(in_bExempt));
    }
};

// An exempt generator accepts calls both from the thread that used it and from another thread.
TEST_P(VerifyThreadIdTest, ExemptAcceptsEveryThread) {
    auto pGen = make(true);
    pGen->getID();
    EXPECT_TRUE(pGen->verifyThreadId("gen"));
    bool bOther = false;
    std::thread([&] { bOther = pGen->verifyThreadId("gen"); }).join();
    EXPECT_TRUE(bOther);
}

TEST_P(VerifyThreadIdTest, SecondThreadIsReportedWithBothThreadNumbers) {
    Telvaro::Test::LogCapture capture;
    auto pGen = make(false);
    // The first use is on another thread, so that thread is the recorded one;
    // a later takeBack from here does not change it.
    ACE_thread_t first = 0;
    // The ACE id is captured inside the thread because the expected message prints ACE thread
    // numbers, not std::thread ids.
    std::thread([&] {
        first = ACE_OS::thr_self();
        pGen->getID();
        EXPECT_TRUE(pGen->verifyThreadId("myGen"));
    }).join();
    pGen->takeBack(0);
    EXPECT_FALSE(pGen->verifyThreadId("myGen"));
    // The message names the current, offending thread first and the recorded thread second.
    const std::string strExpected = "myGen has been called from more than one thread. Called from " +
                                    std::to_string(static_cast<unsigned long>(ACE_OS::thr_self())) +
                                    " initialized from " + std::to_string(static_cast<unsigned long>(first));
    EXPECT_TRUE(capture.hasExact(kLogger, strExpected, ERROR_LOG_LEVEL)) << strExpected;
}

// Before any getID no thread has been recorded, so verifyThreadId asserts and returns false.
TEST_P(VerifyThreadIdTest, BeforeFirstUseRaisesAssertionAndFails) {
    Telvaro::Test::LogCapture capture;
    auto pGen = make(false);
    EXPECT_FALSE(pGen->verifyThreadId("gen"));
    EXPECT_TRUE(capture.contains("", "Assertion failed"));
}

// The name generator labels the instances "Stack" and "Hash" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Flavours, VerifyThreadIdTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                             return in_info.param ? std::string("Hash") : std::string("Stack");
                         });

// Each thread takes ids until it holds five, then returns them all. With 4 threads, at most 20 ids
// are out at once.
TEST(TSStackIDGeneratorTest, ConcurrentCallersNeverShareAnIdAndIdsStayDense) {
    TSStackIDGenerator gen;
    const int kThreads = 4;
    const int kRounds = 2000;
    const int kHeld = 5;
    std::vector<std::thread> vThreads;
    // Each thread holds up to kHeld ids at a time: at most kThreads * kHeld
    // are outstanding, so no id may reach that number.
    std::vector<unsigned long> vMax(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        vThreads.emplace_back([&, t] {
            std::vector<unsigned long> held;
            for (int r = 0; r < kRounds; ++r) {
                const unsigned long uiId = gen.getID();
                vMax[t] = std::max(vMax[t], uiId);
                held.push_back(uiId);
                if (held.size() == static_cast<size_t>(kHeld)) {
                    for (unsigned long ui : held) gen.takeBack(ui);
                    held.clear();
                }
            }
            for (unsigned long ui : held) gen.takeBack(ui);
        });
    }
    for (auto& th : vThreads) th.join();
    // If returned ids are always reused before the counter grows, every id stays below 20.
    for (int t = 0; t < kThreads; ++t) EXPECT_LT(vMax[t], static_cast<unsigned long>(kThreads * kHeld));
    // All ids were returned: the next kThreads*kHeld calls are all distinct.
    std::set<unsigned long> all;
    // Every id was returned, so 20 more gets must all be distinct.
    for (int i = 0; i < kThreads * kHeld; ++i) EXPECT_TRUE(all.insert(gen.getID()).second);
}

// Ids are returned on i = 0, 3, 6 and so on, 167 of each thread's 500 gets, so each thread keeps
// 333. The 1332 ids held across threads must all differ.
TEST(TSStackIDGeneratorTest, SimultaneouslyHeldIdsAreDistinct) {
    TSStackIDGenerator gen;
    const int kThreads = 4;
    const int kPerThread = 500;
    std::vector<std::vector<unsigned long>> vGot(kThreads);
    std::vector<std::thread> vThreads;
    for (int t = 0; t < kThreads; ++t)
        vThreads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const unsigned long uiId = gen.getID();
                vGot[t].push_back(uiId);
                if (i % 3 == 0) {  // give one back now and then, then take a fresh one
                    gen.takeBack(vGot[t].back());
                    vGot[t].pop_back();
                }
            }
        });
    for (auto& th : vThreads) th.join();
    std::set<unsigned long> all;
    size_t uiTotal = 0;
    for (auto& v : vGot) {
        uiTotal += v.size();
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(uiTotal, all.size());
}

} // namespace
