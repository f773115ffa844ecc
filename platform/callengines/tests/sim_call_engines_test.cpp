// The out-leg engine double: reactions run in order on the engine's thread,
// a deleted leg's pending reactions never run, a refused leg frees the
// interface it was handed.
#include <callengines/SimCallEngines.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace Telvaro;
using Telvaro::Sim::SimJournal;
using Telvaro::Sim::SimOutLegEngine;

namespace {

// The blocking hang-up reaction: entered, and allowed to end.
std::atomic<bool> s_bHangupEntered{false};
std::atomic<bool> s_bHangupRelease{true};

class ThreadRecordingOut : public CallOutInterface {
public:
    ThreadRecordingOut(SimJournal& io_journal, std::atomic<int>& io_iDeleted)
        : m_journal(io_journal), m_iDeleted(io_iDeleted) {}
    ~ThreadRecordingOut() override { ++m_iDeleted; }
    bool redirectionRequested(const RedirectionInfo&) override { return note("redirection"); }
    bool inviteProceeding() override { return note("proceeding"); }
    bool inviteAccepted(RingType in_eRing) override { return note("accepted " + std::to_string(in_eRing)); }
    bool inviteAcceptedAlerting(RingType) override { return note("alerting"); }
    bool inviteRejected(ConnectionFailureType in_f) override { return note("rejected " + std::to_string(in_f.getFailure())); }
    bool remoteConnected(Call::ConnectionType) override { return note("connected"); }
    bool remoteConnectionFailed(ConnectionFailureType) override { return note("failed"); }
    bool transfer(const CallLegInfo&) override { return note("transfer"); }
    bool remoteHungUp() override {
        // Blocks the engine's thread until released: a leg deleted meanwhile
        // must wait for it.
        s_bHangupEntered = true;
        while (!s_bHangupRelease) std::this_thread::yield();
        return note("hungup");
    }
    bool mediaAvailable() override { return note("media"); }
    bool mediaBegining() override { return note("begin"); }
    bool receivedInfoMsg(const std::vector<Parameter>&) override { return note("info"); }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return note("other"); }

private:
    bool note(const std::string& in_str) {
        m_journal.add(in_str + (std::this_thread::get_id() == m_testThread ? " (caller)" : ""));
        return true;
    }
    SimJournal& m_journal;
    std::atomic<int>& m_iDeleted;
    const std::thread::id m_testThread = std::this_thread::get_id();
};

TEST(SimOutLegEngineTest, ReactionsRunInOrderOnTheEngineThread) {
    SimJournal journal, events;
    SimOutLegEngine engine(journal);
    engine.setReactions("5551000", {"inviteProceeding", "inviteAccepted:2", "inviteRejected:9"});
    std::atomic<int> iDeleted{0};
    OutCallLeg* pLeg = engine.getOutCallLeg(new ThreadRecordingOut(events, iDeleted), "leg");
    ASSERT_NE(nullptr, pLeg);
    CallInfoImpl call;
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.out.phoneNumber", "5551000");
    call.addLegInfo(leg);
    EXPECT_TRUE(pLeg->invite(call));
    ASSERT_TRUE(events.waitFor("rejected 9"));
    EXPECT_EQ((std::vector<std::string>{"proceeding", "accepted 2", "rejected 9"}), events.entries());
    EXPECT_EQ(1, engine.liveLegs());
    delete pLeg;
    EXPECT_EQ(1, iDeleted);
    EXPECT_EQ(0, engine.liveLegs());
    EXPECT_EQ(1u, journal.count("leg deleted"));
}

TEST(SimOutLegEngineTest, DeletedLegCancelsWhatIsPending) {
    SimJournal journal, events;
    SimOutLegEngine engine(journal);
    engine.setReactions("*", {"remoteHungUp", "inviteProceeding", "inviteProceeding"});
    std::atomic<int> iDeleted{0};
    ThreadRecordingOut* pOut = new ThreadRecordingOut(events, iDeleted);
    s_bHangupEntered = false;
    s_bHangupRelease = false;
    OutCallLeg* pLeg = engine.getOutCallLeg(pOut, "leg");
    pLeg->invite(CallInfoImpl());
    // The first reaction is running (blocked); delete the leg from another
    // thread while it is, then let it finish.
    while (!s_bHangupEntered) std::this_thread::yield();
    std::thread deleter([&] { delete pLeg; });
    // The deletion has dropped the two queued reactions and now waits for
    // the running one.
    while (engine.pendingReactions() != 0) std::this_thread::yield();
    EXPECT_EQ(0, iDeleted);
    s_bHangupRelease = true;
    deleter.join();
    EXPECT_EQ(1, iDeleted);
    EXPECT_EQ(0u, journal.countPrefix("leg reacted inviteProceeding")) << journal.dump();
}

TEST(SimOutLegEngineTest, RefusedLegFreesTheInterface) {
    SimJournal journal, events;
    SimOutLegEngine engine(journal);
    engine.setRefuseLegs(true);
    std::atomic<int> iDeleted{0};
    EXPECT_EQ(nullptr, engine.getOutCallLeg(new ThreadRecordingOut(events, iDeleted), "x"));
    EXPECT_EQ(1, iDeleted);
    EXPECT_EQ(1u, journal.count("refused leg x"));
}

} // namespace
