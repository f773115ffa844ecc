// Routing results: text form with its indent, deep copies sharing the
// out-leg engine, legs without an engine, and the one-leg session form.
#include <telvaro/RoutingResult.h>

#include <callengines/SimCallEngines.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Telvaro;

namespace {

// Renders any OutputStreamable through its write() into a string, so each text check below
// compares whole outputs, newlines and padding included.
std::string textOf(const OutputStreamable& in_object) {
    std::ostringstream out;
    in_object.write(out);
    return out.str();
}

// Builds a leg whose info holds one string parameter: the filled CallLegInfoImpl is
// copy-constructed onto the heap and handed to m_hLegInfo; engine and attribute keep their
// defaults.
RoutedLegInfo routedLeg(const char* in_szName, const char* in_szValue) {
    RoutedLegInfo leg;
    CallLegInfoImpl parameters;
    parameters.setStringParameter(in_szName, in_szValue);
    leg.m_hLegInfo = CloneableObjPtr<CallLegInfo>(static_cast<CallLegInfo*>(new CallLegInfoImpl(parameters)));
    return leg;
}

// Text of an empty result: q-value 0, empty rule name and nothing after the leg label, not even a
// newline.
const std::string kHeader0 = "- q-value=0   Rule name=   RoutedLegInfo=";

TEST(RoutingResultTest, TextForm) {
    RoutingResult result;
    EXPECT_EQ(kHeader0, textOf(result));
    // A whole q-value prints without decimals (1 gives "q-value=1"), as 0 does in kHeader0.
    result.m_fQValue = 1;
    result.m_strRuleName = "R";
    result.m_vLegs.push_back(routedLeg("p", "1"));
    const std::string strHeader = "- q-value=1   Rule name=R   RoutedLegInfo=";
    // Continuation padding is exactly as wide as the header, so a second leg's text lines up under
    // the first.
    const std::string strIndent(strHeader.size(), ' ');
    EXPECT_EQ(strHeader + "p=1\n" + strIndent, textOf(result));
    result.m_fQValue = 0.5f;
    result.m_vLegs.push_back(routedLeg("q", "2"));
    const std::string strHeader2 = "- q-value=0.5   Rule name=R   RoutedLegInfo=";
    const std::string strIndent2(strHeader2.size(), ' ');
    // With two legs each leg's text ends in "\n" plus the padding, and one more "\n" plus padding
    // separates the legs; the header's q-value now reads 0.5.
    EXPECT_EQ(strHeader2 + "p=1\n" + strIndent2 + "\n" + strIndent2 + "q=2\n" + strIndent2, textOf(result));
    // clear() resets the q-value, the rule name and the legs, giving back exactly the empty form.
    result.clear();
    EXPECT_EQ(kHeader0, textOf(result));
    // A leg without parameters writes nothing.
    EXPECT_EQ("", textOf(RoutedLegInfo()));
}

TEST(RoutingResultTest, CopiesCloneLegsAndShareTheEngine) {
    Sim::SimJournal journal;
    // Only the handle set below takes the raw engine; the test never deletes it.
    Sim::SimOutLegEngine* pEngine = new Sim::SimOutLegEngine(journal);
    RoutingResult result;
    result.m_vLegs.push_back(routedLeg("p", "1"));
    result.m_vLegs[0].m_hOutLegEngine = RoutedLegInfo::OutLegEnginePtr(pEngine);
    // The attribute 7 is checked on the copy to show plain fields travel with the leg.
    result.m_vLegs[0].m_iLegAttribute = 7;
    {
        RoutingResult copy(result);
        // Only the copy's info changes; the next check proves the original kept "p=1", so the copy
        // constructor cloned the leg info rather than sharing it.
        copy.m_vLegs[0].m_hLegInfo->setStringParameter("p", "2");
        EXPECT_EQ("p=1\n", textOf(result.m_vLegs[0]));
        // The engine pointer is identical in the copy: the engine is shared, not cloned.
        EXPECT_EQ(pEngine, copy.m_vLegs[0].m_hOutLegEngine.get());
        EXPECT_EQ(7, copy.m_vLegs[0].m_iLegAttribute);
        RoutingResult assigned;
        // Assignment clones in the same way, so it sees the copy's "p=2".
        assigned = copy;
        EXPECT_EQ("p=2\n", textOf(assigned.m_vLegs[0]));
        // The engine gives a leg through any copy.
        OutCallLeg* pLeg = assigned.m_vLegs[0].getOutCallLeg(nullptr, "routed");
        // A null call-out interface still yields a leg when an engine is present.
        ASSERT_NE(nullptr, pLeg);
        delete pLeg;
        // One journal entry named after the leg name passed in shows that only one leg was made
        // through all the copies.
        EXPECT_EQ(1u, journal.count("new leg routed"));
    }
    // The engine lives while a copy holds it (deleted with the last one).
    EXPECT_EQ(0, pEngine->liveLegs());
}

// Every callback answers true and does nothing; only the destructor matters, raising the caller's
// counter so a test can see that the interface was deleted.
class CountingOut : public CallOutInterface {
public:
    explicit CountingOut(int& io_iDeleted) : m_iDeleted(io_iDeleted) {}
    ~CountingOut() override { ++m_iDeleted; }
    bool redirectionRequested(const RedirectionInfo&) override { return true; }
    bool inviteProceeding() override { return true; }
    bool inviteAccepted(RingType) override { return true; }
    bool inviteAcceptedAlerting(RingType) override { return true; }
    bool inviteRejected(ConnectionFailureType) override { return true; }
    bool remoteConnected(Call::ConnectionType) override { return true; }
    bool remoteConnectionFailed(ConnectionFailureType) override { return true; }
    bool transfer(const CallLegInfo&) override { return true; }
    bool remoteHungUp() override { return true; }
    bool mediaAvailable() override { return true; }
    bool mediaBegining() override { return true; }
    bool receivedInfoMsg(const std::vector<Parameter>&) override { return true; }
    bool otherSignalingEvent(const Call::OtherSignalingEvent&) override { return true; }

private:
    // Refers to the caller's counter, which must outlive this object.
    int& m_iDeleted;
};

TEST(RoutingResultTest, LegWithoutEngineDeletesTheInterface) {
    int iDeleted = 0;
    RoutedLegInfo leg = routedLeg("p", "1");
    // With no engine set, getOutCallLeg gives no leg and deletes the interface it was handed, so
    // the caller must not delete it again.
    EXPECT_EQ(nullptr, leg.getOutCallLeg(new CountingOut(iDeleted), "x"));
    EXPECT_EQ(1, iDeleted);
}

// Records what the vector form of getNewSession receives and never makes a session.
class RecordingRoutingEngine : public RoutingEngine {
public:
    using RoutingEngine::getNewSession;
    RoutingEngineSession* getNewSession(const CallInfo&, const LegVector& in_legs, RoutingEngineSessionCB*,
                                        const char* in_szName) override {
        // Counts calls so the test can show the one-leg form forwards exactly once.
        ++m_iCalls;
        m_strName = in_szName;
        m_uiLegs = in_legs.size();
        // Guards against an empty vector and a null handle before the first leg is dereferenced.
        if (!in_legs.empty() && !in_legs[0].isNull()) {
            // The address kept here lets the test prove the leg reached this method as a distinct
            // object.
            m_pSeen = in_legs[0].get();
            std::ostringstream text;
            in_legs[0]->write(text);
            m_strLeg = text.str();
        }
        // Returns no session, so releaseSession is never reached in these tests.
        return nullptr;
    }
    bool reloadRules() override { return true; }
    bool releaseSession(RoutingEngineSession*) override { return true; }

    int m_iCalls = 0;
    std::size_t m_uiLegs = 0;
    // Stays null when no leg, or only a null one, arrived.
    const CallLegInfo* m_pSeen = nullptr;
    std::string m_strName, m_strLeg;
};

TEST(RoutingEngineTest, OneLegFormPassesACloneToTheVectorForm) {
    RecordingRoutingEngine engine;
    CallLegInfoImpl leg;
    leg.setStringParameter("pstn.out.phoneNumber", "5551000");
    // The one-leg overload, made visible by the using declaration, passes the engine's null result
    // straight through.
    EXPECT_EQ(nullptr, engine.getNewSession(CallInfoImpl(), leg, nullptr, "route-1"));
    EXPECT_EQ(1, engine.m_iCalls);
    EXPECT_EQ(1u, engine.m_uiLegs);
    EXPECT_EQ("route-1", engine.m_strName);
    EXPECT_EQ("pstn.out.phoneNumber=5551000\n", engine.m_strLeg);
    // A different address with the same text (checked above) shows the one-leg form passed a
    // clone, not the caller's leg.
    EXPECT_NE(static_cast<const CallLegInfo*>(&leg), engine.m_pSeen);
}

} // namespace
