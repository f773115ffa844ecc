// Channel groups: the order of B-channel ranges, the refusal of overlapping
// ranges within one group, and the groups of the call control.
#include <telvaro/pstn/BChannelRangeConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/ChannelGroupConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

// Loggers the captured lines are matched against: the group logs its range additions under the
// first, and the call control logs its group additions and look-ups under the second.
const char* const s_szGroupLogger = "voxmantle.pstn.config.ChannelGroupConfig";
const char* const s_szCallControlLogger = "voxmantle.pstn.config.CallControlConfig";

// Text that follows the range prefix in the refusal line for an overlap. countExact compares the
// whole line, so every character here, including the spacing, has to match what the group logs.
const std::string s_strOverlapTail =
    ". One more channel of this range are already contained in this group. Please edit your PSTN configuration to "
    "fix this problem.  Make sure to add any channel only once in a given channel group.";

// A range that counts its deletion.
class CountedRange : public BChannelRangeConfig {
public:
    // Holds a reference to the caller's counter, which must outlive the range. The destructor
    // bumps it, so a test can see whether the group deleted a range it refused.
    explicit CountedRange(int& io_iDeleted) : m_iDeleted(io_iDeleted) {}
    ~CountedRange() override { ++m_iDeleted; }

private:
    int& m_iDeleted;
};

// Board 1 (spans 1, 2 and 9) and board 2 (span 1), and group "G1".
class ChannelGroupTest : public ::testing::Test {
protected:
    // Builds board 1 with spans added as 9, 1, 2 and board 2 with span 1. Each gets a display
    // name, which shows up in log lines as b1(Main)di1(Span 1). Each span is handed to its board
    // and not kept by the fixture.
    ChannelGroupTest() : m_hGroup(new ChannelGroupConfig()) {
        m_hGroup->setID("G1");
        for (unsigned uiBoard : {1u, 2u}) {
            TSHandle<DigitalBoardConfig> hBoard(new DigitalBoardConfig());
            hBoard->setID(uiBoard);
            EXPECT_TRUE(hBoard->setDisplayName(uiBoard == 1 ? "Main" : "Second"));
            for (unsigned uiSpan : uiBoard == 1 ? std::vector<unsigned>{9, 1, 2} : std::vector<unsigned>{1}) {
                DigitalInterfaceConfig* pSpan = new DigitalInterfaceConfig();
                pSpan->setID(uiSpan);
                EXPECT_TRUE(pSpan->setDisplayName(("Span " + std::to_string(uiSpan)).c_str()));
                EXPECT_TRUE(hBoard->addDigitalInterfaceConfig(pSpan));
            }
            // The boards stay alive for the whole test, since the ranges refer to their interfaces
            // and listed() reads the board ID back through them.
            m_vBoards.push_back(hBoard);
        }
    }

    // Board numbers map to vector positions (1 to index 0, 2 to index 1) because the constructor
    // pushes them in that order, so only 1 and 2 are valid. The board keeps the interface; only a
    // raw pointer is returned.
    InterfaceConfig* span(unsigned in_uiBoard, unsigned in_uiSpan) {
        return m_vBoards[in_uiBoard - 1]->getDigitalInterfaceConfig(in_uiSpan).get();
    }

    // Makes a plain range, or a counted one when a counter is given. It sets first and last with
    // no check of its own and hands the raw pointer to the group, then returns the group's answer.
    // The tests show the group deletes a refused range, so the caller must not touch it
    // afterwards.
    bool add(unsigned in_uiBoard, unsigned in_uiSpan, unsigned in_uiFirst, unsigned in_uiLast, int* out_pDeleted = nullptr) {
        BChannelRangeConfig* pRange = out_pDeleted ? new CountedRange(*out_pDeleted) : new BChannelRangeConfig();
        pRange->setFirstChannel(in_uiFirst);
        pRange->setLastChannel(in_uiLast);
        EXPECT_TRUE(pRange->setInterfaceConfig(span(in_uiBoard, in_uiSpan)));
        return m_hGroup->addBChannelRangeConfig(pRange);
    }

    // (board, span, first, last) of every range in the group's order.
    std::vector<std::vector<unsigned>> listed() const {
        std::vector<std::vector<unsigned>> vResult;
        // Walks the group's own stored order, so the result shows how the group sorted the ranges,
        // not the order in which add() was called.
        for (const TSHandle<BChannelRangeConfig>& hRange : m_hGroup->getBChannelRangeConfigs())
            vResult.push_back({hRange->getInterfaceConfig()->getBoardConfig()->getID(),
                               hRange->getInterfaceConfig()->getID(), hRange->getFirstChannel(),
                               hRange->getLastChannel()});
        return vResult;
    }

    // Declared before the boards and the group, so it is built first and catches what the
    // constructor logs. Tests call clear() to drop those setup lines before the step they check.
    Telvaro::Test::LogCapture m_capture;
    std::vector<TSHandle<DigitalBoardConfig>> m_vBoards;
    TSHandle<ChannelGroupConfig> m_hGroup;
};

// Channels 13..23 and then 1..12 of one span share no channel, so both are taken even though they
// meet at 12 and 13. The range 12..14 shares 12 with the first and 13 and 14 with the second. It
// is refused, deleted once and logged once at error level.
TEST_F(ChannelGroupTest, AdjacentRangesOfOneSpanGoInAndOverlapIsRefused) {
    m_capture.clear();
    EXPECT_TRUE(add(1, 1, 13, 23));
    EXPECT_TRUE(add(1, 1, 1, 12));
    EXPECT_TRUE(m_capture.hasExact(s_szGroupLogger, "Add B-Channel range [1..12] of b1(Main)di1(Span 1) to channelGroup \"G1\"",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();

    int iDeleted = 0;
    m_capture.clear();
    EXPECT_FALSE(add(1, 1, 12, 14, &iDeleted));
    EXPECT_EQ(1, iDeleted);
    EXPECT_EQ(1u, m_capture.countExact(s_szGroupLogger,
                                       "Add B-Channel range [12..14] of b1(Main)di1(Span 1) to channelGroup \"G1\"" +
                                           s_strOverlapTail,
                                       ERROR_LOG_LEVEL))
        << m_capture.dump();
    // The group orders by first channel, so 1..12 comes before 13..23 although it was added
    // second.
    EXPECT_EQ((std::vector<std::vector<unsigned>>{{1, 1, 1, 12}, {1, 1, 13, 23}}), listed());
}

// Every way a new range can share a channel with one already in the group.
TEST_F(ChannelGroupTest, AnySharedChannelIsAnOverlap) {
    // Two ranges to collide with: 5..10 and the single channel 20.
    ASSERT_TRUE(add(1, 1, 5, 10));
    ASSERT_TRUE(add(1, 1, 20, 20));
    struct Case {
        unsigned uiFirst, uiLast;
        bool bAccepted;
    };
    // Refused cases touch an edge (1..5 at 5, 10..12 at 10), sit inside (6..7), span both (1..30)
    // or repeat one (20..20). Accepted ones fill the gap 11..19 exactly or sit just outside (4,
    // 21..31, channel 0). Accepted ones are kept, so each later case is also checked against them,
    // and none of them collide.
    static const Case s_cases[] = {
        {1, 5, false},  {10, 12, false}, {6, 7, false},  {1, 30, false}, {20, 20, false},
        {11, 19, true}, {4, 4, true},    {21, 31, true}, {0, 0, true},
    };
    for (const Case& c : s_cases) {
        int iDeleted = 0;
        EXPECT_EQ(c.bAccepted, add(1, 1, c.uiFirst, c.uiLast, &iDeleted)) << c.uiFirst << ".." << c.uiLast;
        // A refusal deletes the range exactly once; an accepted range stays with the group and is
        // not counted here.
        EXPECT_EQ(c.bAccepted ? 0 : 1, iDeleted) << c.uiFirst << ".." << c.uiLast;
    }
    EXPECT_EQ((std::vector<std::vector<unsigned>>{
                  {1, 1, 0, 0}, {1, 1, 4, 4}, {1, 1, 5, 10}, {1, 1, 11, 19}, {1, 1, 20, 20}, {1, 1, 21, 31}}),
              listed());
}

// The same channels 1..23 on four different spans are all taken. They come out by board ID, then
// span ID, compared as numbers: span 9 of board 1 lands after span 2, and board 2 comes last
// though it went in first.
TEST_F(ChannelGroupTest, RangesOfOtherSpansNeverConflictAndSortByBoardThenSpan) {
    EXPECT_TRUE(add(2, 1, 1, 23));
    EXPECT_TRUE(add(1, 9, 1, 23));
    EXPECT_TRUE(add(1, 2, 1, 23));
    EXPECT_TRUE(add(1, 1, 1, 23));
    EXPECT_EQ((std::vector<std::vector<unsigned>>{{1, 1, 1, 23}, {1, 2, 1, 23}, {1, 9, 1, 23}, {2, 1, 1, 23}}),
              listed());
}

// The same channels may be in two groups: the check is per group.
TEST_F(ChannelGroupTest, OtherGroupsAreNotChecked) {
    ASSERT_TRUE(add(1, 1, 1, 23));
    TSHandle<ChannelGroupConfig> hOther(new ChannelGroupConfig());
    BChannelRangeConfig* pRange = new BChannelRangeConfig();
    pRange->setFirstChannel(1);
    pRange->setLastChannel(23);
    ASSERT_TRUE(pRange->setInterfaceConfig(span(1, 1)));
    // The second group has no ID and holds nothing, yet it takes the same channels of the same
    // span.
    EXPECT_TRUE(hOther->addBChannelRangeConfig(pRange));
}

// An incomplete range cannot be placed in the order; it is refused and
// deleted instead of corrupting the group.
TEST_F(ChannelGroupTest, IncompleteRangesAreRefusedAndDeleted) {
    int iDeleted = 0;
    m_capture.clear();
    // A null range is refused through the group's assertion check and shows up as a failed
    // assertion line.
    EXPECT_FALSE(m_hGroup->addBChannelRangeConfig(nullptr));
    EXPECT_EQ(1u, m_capture.count(s_szGroupLogger, "Assertion failed (in_pNewBChannelRangeConfig)", ERROR_LOG_LEVEL));

    // A range with no interface cannot be ordered by board and span, so it is refused and deleted.
    EXPECT_FALSE(m_hGroup->addBChannelRangeConfig(new CountedRange(iDeleted)));  // no interface
    EXPECT_EQ(1, iDeleted);
    EXPECT_EQ(1u, m_capture.count(s_szGroupLogger, "because the range has no interface of a board", ERROR_LOG_LEVEL))
        << m_capture.dump();

    // Lives on the stack. The range pointing at it is deleted at the refusal, as the count of 2
    // confirms, before this interface leaves scope.
    DigitalInterfaceConfig loose;  // not on a board
    CountedRange* pLoose = new CountedRange(iDeleted);
    ASSERT_TRUE(pLoose->setInterfaceConfig(&loose));
    EXPECT_FALSE(m_hGroup->addBChannelRangeConfig(pLoose));
    EXPECT_EQ(2, iDeleted);

    m_capture.clear();
    // The range setters accept 10..5; the bounds are checked only when the group adds the range,
    // which is refused with its own error line.
    EXPECT_FALSE(add(1, 1, 10, 5, &iDeleted));  // first above last
    EXPECT_EQ(3, iDeleted);
    EXPECT_EQ(1u, m_capture.countExact(s_szGroupLogger,
                                       "Add B-Channel range [10..5] of b1(Main)di1(Span 1) to channelGroup \"G1\". "
                                       "The first channel of this range is above its last channel.",
                                       ERROR_LOG_LEVEL))
        << m_capture.dump();
    // None of the refusals left anything in the group, and a valid range still goes in afterwards.
    EXPECT_TRUE(m_hGroup->getBChannelRangeConfigs().empty());
    EXPECT_TRUE(add(1, 1, 5, 10));
}

// Each of the three reference setters refuses a null handle and logs its own failed assertion.
TEST(BChannelRangeConfigTest, ReferencesRefuseNull) {
    Telvaro::Test::LogCapture capture;
    BChannelRangeConfig range;
    EXPECT_FALSE(range.setInterfaceConfig(LimitedObjPtr<InterfaceConfig>()));
    EXPECT_FALSE(range.setIsdnCommonConfig(LimitedObjPtr<IsdnCommonConfig>()));
    EXPECT_FALSE(range.setFxoConfig(LimitedObjPtr<AnalogFxoConfig>()));
    for (const char* szText : {"Assertion failed (!in_pInterfaceConfig.isNull())",
                               "Assertion failed (!in_pIsdnCommonConfig.isNull())",
                               "Assertion failed (!in_pFxoConfig.isNull())"})
        EXPECT_EQ(1u, capture.count("voxmantle.pstn.config.BChannelRangeConfig", szText, ERROR_LOG_LEVEL)) << szText;

    IsdnFasConfig fas;
    // Unlike an interface's physical configuration, this reference can be set again: giving the
    // same object twice is accepted both times.
    EXPECT_TRUE(range.setIsdnCommonConfig(&fas));
    EXPECT_TRUE(range.setIsdnCommonConfig(&fas));
    EXPECT_EQ(static_cast<IsdnCommonConfig*>(&fas), range.getIsdnCommonConfig().get());
    // The FXO reference stays null after its refused set.
    EXPECT_TRUE(range.getFxoConfig().isNull());
}

// ------------------------------------------------------------ call control ---

class CountedGroup : public ChannelGroupConfig {
public:
    // Same counting trick as CountedRange, for groups handed to the call control.
    explicit CountedGroup(int& io_iDeleted) : m_iDeleted(io_iDeleted) {}
    ~CountedGroup() override { ++m_iDeleted; }

private:
    int& m_iDeleted;
};

TEST(CallControlChannelGroups, AddLookUpAndRefuseDuplicates) {
    Telvaro::Test::LogCapture capture;
    TSHandle<CallControlConfig> hCallControl(new CallControlConfig());
    int iFirstDeleted = 0, iSecondDeleted = 0;
    CountedGroup* pFirst = new CountedGroup(iFirstDeleted);
    pFirst->setID("Group1");
    pFirst->setDirection(ChannelGroupConfig::eIN);
    EXPECT_TRUE(hCallControl->addChannelGroupConfig(pFirst));
    EXPECT_TRUE(capture.hasExact(s_szCallControlLogger, "adding new channel group: Group1", DEBUG_LOG_LEVEL));

    CountedGroup* pSecond = new CountedGroup(iSecondDeleted);
    // Same ID as the first. The call control keys groups by ID, so this one is refused and deleted
    // while the first is left untouched.
    pSecond->setID("Group1");
    capture.clear();
    EXPECT_FALSE(hCallControl->addChannelGroupConfig(pSecond));
    // The refusal text is compared exactly, with its wording as logged.
    EXPECT_EQ(1u, capture.countExact(s_szCallControlLogger, "failed to all new channel group: Group1", ERROR_LOG_LEVEL));
    EXPECT_EQ(1, iSecondDeleted);
    EXPECT_EQ(0, iFirstDeleted);

    capture.clear();
    EXPECT_FALSE(hCallControl->addChannelGroupConfig(nullptr));
    EXPECT_EQ(1u, capture.count(s_szCallControlLogger, "Assertion failed (in_pNewChannelGroupConfig)", ERROR_LOG_LEVEL));

    capture.clear();
    TSHandle<ChannelGroupConfig> hFound = hCallControl->getChannelGroupConfig("Group1");
    EXPECT_EQ(static_cast<ChannelGroupConfig*>(pFirst), hFound.get());
    EXPECT_TRUE(capture.hasExact(s_szCallControlLogger, "getting channel group: Group1", DEBUG_LOG_LEVEL));
    // The look-up matches IDs case-sensitively: "group1" finds nothing and logs an error.
    EXPECT_TRUE(hCallControl->getChannelGroupConfig("group1").isNull());
    EXPECT_EQ(1u, capture.countExact(s_szCallControlLogger, "failed to get channel group: group1", ERROR_LOG_LEVEL));
    // A null ID gives a null handle. Since the capture was cleared above, the final count shows
    // that no logger reported a failed assertion across these look-ups.
    EXPECT_TRUE(hCallControl->getChannelGroupConfig(nullptr).isNull());
    EXPECT_EQ(0u, capture.count("", "Assertion failed")) << capture.dump();

    // A handle taken out keeps the group after the call control goes.
    hCallControl = TSHandle<CallControlConfig>();
    EXPECT_EQ(0, iFirstDeleted);
    hFound = TSHandle<ChannelGroupConfig>();
    EXPECT_EQ(1, iFirstDeleted);
}

// Iteration follows the byte order of the IDs. Uppercase B (0x42) sorts before lowercase a (0x61),
// and a comes before a1 because a prefix sorts first. So adding b, B, a, a1 reads back as B, a,
// a1, b.
TEST(CallControlChannelGroups, GroupsIterateInByteOrderOfTheirIds) {
    CallControlConfig callControl;
    for (const char* szID : {"b", "B", "a", "a1"}) {
        ChannelGroupConfig* pGroup = new ChannelGroupConfig();
        pGroup->setID(szID);
        ASSERT_TRUE(callControl.addChannelGroupConfig(pGroup));
    }
    std::vector<std::string> vIDs;
    for (const auto& entry : callControl.getChannelGroupConfigs()) vIDs.push_back(entry.second->getID());
    EXPECT_EQ((std::vector<std::string>{"B", "a", "a1", "b"}), vIDs);
}

} // namespace
