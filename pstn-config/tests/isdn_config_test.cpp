// ISDN call control: which spans a FAS group may apply to, who may join an
// NFAS group and in which role, the primary D-channel answer, and the test
// of whether any group applies to a span.
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>
#include <telvaro/pstn/IsdnConfig.h>
#include <telvaro/pstn/IsdnFasConfig.h>
#include <telvaro/pstn/IsdnNfasConfig.h>
#include <telvaro/pstn/IsdnNfasGroupMemberConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

// Logger names matched against captured entries; each class under test logs under its own name.
const char* const s_szFasLogger = "voxmantle.pstn.config.IsdnFasConfig";
const char* const s_szNfasLogger = "voxmantle.pstn.config.IsdnNfasConfig";
const char* const s_szMemberLogger = "voxmantle.pstn.config.IsdnNfasGroupMemberConfig";

// Alias for the NFAS group member type, whose DChannelMode enum the role cases use.
typedef IsdnNfasGroupMemberConfig Member;

// Board 1 "Main" with four spans:
//   span 1: D-channel on channel 24      span 2: D-channel on channel 16
//   span 3: D-channel config, index 0    span 4: no physical configuration
class IsdnConfigTest : public ::testing::Test {
protected:
    // Built with EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a
    // constructor. A failed step is reported, and the test body still runs.
    IsdnConfigTest() : m_hBoard(new DigitalBoardConfig()) {
        m_hBoard->setID(1);
        EXPECT_TRUE(m_hBoard->setDisplayName("Main"));
        addSpan(1, 24);
        addSpan(2, 16);
        addSpan(3, 0);
        // Span 4 gets no display name and no physical configuration, so it has no D-channel config
        // at all, and longId gives it empty brackets.
        DigitalInterfaceConfig* pBare = new DigitalInterfaceConfig();
        pBare->setID(4);
        EXPECT_TRUE(m_hBoard->addDigitalInterfaceConfig(pBare));
    }

    // Adds a span with display name "S<id>" and a D-channel config at the given index. Index 0
    // still attaches a config, but hasDChannel treats it as no D-channel, which is what sets span
    // 3 apart from spans 1 and 2.
    void addSpan(unsigned in_uiID, unsigned in_uiDChannelIndex) {
        DigitalInterfaceConfig* pSpan = new DigitalInterfaceConfig();
        pSpan->setID(in_uiID);
        EXPECT_TRUE(pSpan->setDisplayName(("S" + std::to_string(in_uiID)).c_str()));
        TSHandle<DigitalInterfacePhysicalConfig> hPhysical(new DigitalInterfacePhysicalConfig());
        DChannelConfig* pDChannel = new DChannelConfig();
        pDChannel->setChannelIndex(in_uiDChannelIndex);
        EXPECT_TRUE(hPhysical->setDChannelConfig(pDChannel));
        EXPECT_TRUE(pSpan->setPhysicalConfig(hPhysical));
        EXPECT_TRUE(m_hBoard->addDigitalInterfaceConfig(pSpan));
    }

    // Looks the span up on the board by ID, so each call returns the board's own object, and
    // .get() results can be compared by pointer.
    TSHandle<DigitalInterfaceConfig> span(unsigned in_uiID) const { return m_hBoard->getDigitalInterfaceConfig(in_uiID); }
    // Builds the expected unique ID text: longId(2) is "b1(Main)di2(S2)", and longId(4) is
    // "b1(Main)di4()" because span 4 has no display name.
    static std::string longId(unsigned in_uiID) {
        return "b1(Main)di" + std::to_string(in_uiID) + (in_uiID == 4 ? "()" : "(S" + std::to_string(in_uiID) + ")");
    }

    // A complete member, or null when setInterfaceMember refuses the span.
    TSHandle<Member> member(unsigned in_uiSpan, Member::DChannelMode in_eMode, std::uint64_t in_uiNfasID) const {
        // Mode and NFAS ID are set before the span, as in the role test, so setInterfaceMember
        // judges the span against this mode.
        TSHandle<Member> hMember(new Member());
        hMember->setDChannelMode(in_eMode);
        hMember->setNfasInterfaceID(in_uiNfasID);
        // On refusal a null handle is returned, which addMemberInterface then refuses in turn.
        if (!hMember->setInterfaceMember(span(in_uiSpan))) return TSHandle<Member>();
        return hMember;
    }

    // Declared before m_hBoard, so it is destroyed after it, and anything logged while the board
    // is torn down is still captured.
    Telvaro::Test::LogCapture m_capture;
    TSHandle<DigitalBoardConfig> m_hBoard;
};

// ---------------------------------------------------------------------- FAS ---

TEST_F(IsdnConfigTest, FasGroupAppliesOnlyToSpansWithADChannel) {
    // A FAS group accepts only spans whose D-channel config has a non-zero index. Null is refused
    // with an assertion, and a repeated span is listed again.
    IsdnFasConfig fas;
    fas.setID(5);
    m_capture.clear();
    EXPECT_TRUE(fas.addApplyToDigitalInterface(span(1)));
    EXPECT_TRUE(m_capture.hasExact(s_szFasLogger, "adding interface=" + longId(1) + " to ISDN config ID=5",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();

    // Span 3, which has index 0, and span 4, which has no physical config, are refused with the
    // same error text.
    for (unsigned uiSpan : {3u, 4u}) {
        m_capture.clear();
        EXPECT_FALSE(fas.addApplyToDigitalInterface(span(uiSpan))) << uiSpan;
        EXPECT_EQ(1u, m_capture.countExact(s_szFasLogger,
                                           "failed to apply ISDN configuration to interface " + longId(uiSpan) +
                                               "because the interface does not have a D-Channel.",
                                           ERROR_LOG_LEVEL))
            << m_capture.dump();
    }
    // The span without physical configuration says so on its own logger.
    EXPECT_EQ(1u, m_capture.count("voxmantle.pstn.config.DigitalInterfaceConfig", "has no physical configuration",
                                  WARN_LOG_LEVEL));

    // Clears the capture so only the null case's assertion is counted.
    m_capture.clear();
    EXPECT_FALSE(fas.addApplyToDigitalInterface(TSHandle<DigitalInterfaceConfig>()));
    EXPECT_EQ(1u, m_capture.count(s_szFasLogger, "Assertion failed (!in_hDigitalInterface.isNull())", ERROR_LOG_LEVEL));

    // A span given twice is listed twice.
    EXPECT_TRUE(fas.addApplyToDigitalInterface(span(1)));
    // Span 1 now sits at both index 0 and index 1: there is no duplicate check.
    ASSERT_EQ(2u, fas.getApplyToDigitalInterfaces().size());
    EXPECT_EQ(span(1).get(), fas.getApplyToDigitalInterfaces()[1].get());
}

// The vector adder handles spans in order and returns false at the first refusal. With spans 2, 3,
// 1, span 2 is kept, span 3 is refused and span 1 is never tried, so one entry remains. An empty
// vector succeeds.
TEST_F(IsdnConfigTest, FasVectorStopsAtTheFirstRefusal) {
    IsdnFasConfig fas;
    EXPECT_TRUE(fas.addApplyToDigitalInterfaceVector({}));
    EXPECT_FALSE(fas.addApplyToDigitalInterfaceVector({span(2), span(3), span(1)}));
    ASSERT_EQ(1u, fas.getApplyToDigitalInterfaces().size());
    EXPECT_EQ(span(2).get(), fas.getApplyToDigitalInterfaces()[0].get());
    // Span 1, which was skipped before, can still be added later, bringing the list to two.
    EXPECT_TRUE(fas.addApplyToDigitalInterfaceVector({span(1)}));
    EXPECT_EQ(2u, fas.getApplyToDigitalInterfaces().size());
}

// Only the long unique id matches, byte for byte.
TEST_F(IsdnConfigTest, FasMatchesTheLongIdOnly) {
    // Matching needs the exact long ID. The short form "b1di2", a case change ("main"), another
    // span's ID and null all fail, and null also logs an assertion.
    IsdnFasConfig fas;
    ASSERT_TRUE(fas.addApplyToDigitalInterface(span(2)));
    EXPECT_TRUE(fas.isAppliedToInterface(longId(2).c_str()));
    EXPECT_FALSE(fas.isAppliedToInterface("b1di2"));
    EXPECT_FALSE(fas.isAppliedToInterface("b1(main)di2(S2)"));
    EXPECT_FALSE(fas.isAppliedToInterface(longId(1).c_str()));
    m_capture.clear();
    EXPECT_FALSE(fas.isAppliedToInterface(nullptr));
    EXPECT_EQ(1u, m_capture.count(s_szFasLogger, "Assertion failed (in_szInterfaceuniqueId != NULL)", ERROR_LOG_LEVEL));
}

// --------------------------------------------------------------------- NFAS ---

// The role a span may play depends on whether it has a D-channel.
TEST_F(IsdnConfigTest, MemberRoleMustMatchTheSpansDChannel) {
    // One row per role case: the span, the mode asked for, whether it is accepted, and on refusal
    // the text that follows the long ID in the error.
    struct Case {
        unsigned uiSpan;
        Member::DChannelMode eMode;
        bool bAccepted;
        const char* szRefusal;  // text after the long id
    };
    // Span 1, which has a D-channel, may be PRIMARY or BACKUP. Spans 3 and 4, which have none, may
    // only be DISABLED. Span 2, which has a live D-channel, may not be DISABLED.
    static const Case s_cases[] = {
        {1, Member::ePRIMARY, true, nullptr},
        {1, Member::eBACKUP, true, nullptr},
        {3, Member::eDISABLED, true, nullptr},
        {4, Member::eDISABLED, true, nullptr},
        {3, Member::ePRIMARY, false,
         " to NFAS group because the interface does not have a D-Channel to play the role of PRIMARY or BACKUP "
         "interface."},
        {4, Member::eBACKUP, false,
         " to NFAS group because the interface does not have a D-Channel to play the role of PRIMARY or BACKUP "
         "interface."},
        {2, Member::eDISABLED, false,
         " to NFAS group as a slave because the D-Channel Mode of the interface is set to DISABLED, but the "
         "D-Channel is ENABLED in the physical configuration."},
    };
    // A fresh member for each case, so a refused case cannot inherit a span from an earlier one.
    // NFAS ID 7 appears in the success log text.
    for (const Case& c : s_cases) {
        m_capture.clear();
        Member hMember;
        hMember.setDChannelMode(c.eMode);
        hMember.setNfasInterfaceID(7);
        // Span and mode are printed with the failure so the failing row can be identified.
        EXPECT_EQ(c.bAccepted, hMember.setInterfaceMember(span(c.uiSpan))) << c.uiSpan << "/" << c.eMode;
        if (c.bAccepted) {
            EXPECT_EQ(span(c.uiSpan).get(), hMember.getInterfaceMember().get());
            EXPECT_TRUE(m_capture.hasExact(s_szMemberLogger,
                                           "adding interface=" + longId(c.uiSpan) + " to ISDN NFAS group nfasInterfaceID=7",
                                           DEBUG_LOG_LEVEL))
                << m_capture.dump();
        } else {
            // A refused span leaves the member with no interface.
            EXPECT_TRUE(hMember.getInterfaceMember().isNull());
            EXPECT_EQ(1u, m_capture.countExact(s_szMemberLogger, "failed to add interface " + longId(c.uiSpan) + c.szRefusal,
                                               ERROR_LOG_LEVEL))
                << m_capture.dump();
        }
    }
    // A null span is refused with an assertion naming the null check.
    Member nullMember;
    m_capture.clear();
    EXPECT_FALSE(nullMember.setInterfaceMember(TSHandle<DigitalInterfaceConfig>()));
    EXPECT_EQ(1u, m_capture.count(s_szMemberLogger, "Assertion failed (!in_hInterfaceConfig.isNull())", ERROR_LOG_LEVEL));
}

// Within one group, NFAS interface IDs and spans must both be unique. Refusals name the existing
// holder, and accepted members keep insertion order.
TEST_F(IsdnConfigTest, NfasIdAndSpanAreUniqueWithinAGroup) {
    IsdnNfasConfig nfas;
    nfas.setID(2);
    m_capture.clear();
    ASSERT_TRUE(nfas.addMemberInterface(member(1, Member::ePRIMARY, 0)));
    EXPECT_TRUE(m_capture.hasExact(s_szNfasLogger, "associated interface= " + longId(1) + " with ISDN Nfas config 2",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();

    // The same NFAS interface ID on another span.
    m_capture.clear();
    // ID 0 is already held by span 1, so span 2 is refused, and the message names span 1.
    EXPECT_FALSE(nfas.addMemberInterface(member(2, Member::eBACKUP, 0)));
    EXPECT_EQ(1u, m_capture.countExact(s_szNfasLogger,
                                       "failed to insert the interface " + longId(2) +
                                           " in NFAS group 2 because the NfasInterfaceID=0 is already used by interface " +
                                           longId(1),
                                       ERROR_LOG_LEVEL))
        << m_capture.dump();

    // The same span under another NFAS interface ID.
    m_capture.clear();
    // Span 1 is already in group 2, so a new ID 1 does not help.
    EXPECT_FALSE(nfas.addMemberInterface(member(1, Member::eBACKUP, 1)));
    EXPECT_EQ(1u, m_capture.countExact(s_szNfasLogger,
                                       "interface " + longId(1) + " is already associated with NFAS group 2",
                                       ERROR_LOG_LEVEL))
        << m_capture.dump();

    // The NFAS interface ID is checked first, on all 64 bits.
    m_capture.clear();
    // Both the ID and the span clash, but only the ID message is logged: the ID check runs first
    // and ends the call.
    EXPECT_FALSE(nfas.addMemberInterface(member(1, Member::eBACKUP, 0)));
    EXPECT_EQ(1u, m_capture.count(s_szNfasLogger, "because the NfasInterfaceID=0", ERROR_LOG_LEVEL));
    EXPECT_EQ(0u, m_capture.count(s_szNfasLogger, "is already associated"));
    // 0x100000000 differs from 0 only above bit 31. It is accepted, so IDs are not compared on 32
    // bits.
    EXPECT_TRUE(nfas.addMemberInterface(member(2, Member::eBACKUP, 0x100000000ull)));
    // ID 1 is free because the earlier add using it was refused and stored nothing.
    EXPECT_TRUE(nfas.addMemberInterface(member(3, Member::eDISABLED, 1)));

    // Members are kept in insertion order, and each pair's first field is the span's long ID.
    ASSERT_EQ(3u, nfas.getMembers().size());
    EXPECT_EQ(longId(1), nfas.getMembers()[0].first);
    EXPECT_EQ(longId(2), nfas.getMembers()[1].first);
    EXPECT_EQ(longId(3), nfas.getMembers()[2].first);
    // findMember returns the position, 1 for span 2. For span 4, which is absent, it returns 3,
    // the member count.
    EXPECT_EQ(1u, nfas.findMember(longId(2)));
    EXPECT_EQ(3u, nfas.findMember(longId(4)));
}

TEST_F(IsdnConfigTest, IncompleteMembersAreRefused) {
    IsdnNfasConfig nfas;
    m_capture.clear();
    EXPECT_FALSE(nfas.addMemberInterface(TSHandle<Member>()));
    EXPECT_EQ(1u, m_capture.count(s_szNfasLogger, "Assertion failed (!in_hNfasGroupMember.isNull())", ERROR_LOG_LEVEL));
    EXPECT_FALSE(nfas.addMemberInterface(TSHandle<Member>(new Member())));  // no span
    EXPECT_EQ(1u, m_capture.count(s_szNfasLogger, "Assertion failed (!in_hNfasGroupMember->getInterfaceMember().isNull())",
                                  ERROR_LOG_LEVEL));
    EXPECT_TRUE(nfas.getMembers().empty());
}

// The first call to hasPrimaryDChannel fixes the answer: members 2 (BACKUP) and 3 (DISABLED) give
// false, and adding a PRIMARY afterwards does not change it. Asking only after the PRIMARY is
// added gives true, and an empty group gives false.
TEST_F(IsdnConfigTest, PrimaryDChannelIsComputedOnceFromTheMembers) {
    IsdnNfasConfig nfas;
    ASSERT_TRUE(nfas.addMemberInterface(member(2, Member::eBACKUP, 1)));
    ASSERT_TRUE(nfas.addMemberInterface(member(3, Member::eDISABLED, 2)));
    EXPECT_FALSE(nfas.hasPrimaryDChannel());
    ASSERT_TRUE(nfas.addMemberInterface(member(1, Member::ePRIMARY, 3)));
    EXPECT_FALSE(nfas.hasPrimaryDChannel());  // the first answer stays

    IsdnNfasConfig withPrimary;
    ASSERT_TRUE(withPrimary.addMemberInterface(member(3, Member::eDISABLED, 1)));
    ASSERT_TRUE(withPrimary.addMemberInterface(member(1, Member::ePRIMARY, 2)));
    EXPECT_TRUE(withPrimary.hasPrimaryDChannel());

    IsdnNfasConfig empty;
    EXPECT_FALSE(empty.hasPrimaryDChannel());
}

// ---------------------------------------------------------- ISDN call control ---

TEST_F(IsdnConfigTest, AnyGroupOfEitherKindMayApplyToASpan) {
    // With no groups, no span has call control.
    IsdnConfig isdn;
    EXPECT_FALSE(isdn.hasIsdnCallControlConfig(longId(1).c_str()));

    // Raw pointer handed to addFasConfig and not deleted by the test.
    IsdnFasConfig* pFas = new IsdnFasConfig();
    pFas->setID(1);
    ASSERT_TRUE(pFas->addApplyToDigitalInterface(span(2)));
    ASSERT_TRUE(isdn.addFasConfig(pFas));

    IsdnNfasConfig* pNfas = new IsdnNfasConfig();
    // Also ID 1, accepted next to FAS group 1: FAS and NFAS IDs do not collide.
    pNfas->setID(1);  // its own ID space
    ASSERT_TRUE(pNfas->addMemberInterface(member(1, Member::ePRIMARY, 0)));
    // Span 4 is a DISABLED member, yet it still counts below as having call control.
    ASSERT_TRUE(pNfas->addMemberInterface(member(4, Member::eDISABLED, 1)));
    ASSERT_TRUE(isdn.addNfasConfig(pNfas));

    // Spans 1 and 4 are covered by NFAS and span 2 by FAS. Span 3 is in no group, and the short
    // form matches nothing.
    EXPECT_TRUE(isdn.hasIsdnCallControlConfig(longId(1).c_str()));
    EXPECT_TRUE(isdn.hasIsdnCallControlConfig(longId(2).c_str()));
    EXPECT_TRUE(isdn.hasIsdnCallControlConfig(longId(4).c_str()));
    EXPECT_FALSE(isdn.hasIsdnCallControlConfig(longId(3).c_str()));
    EXPECT_FALSE(isdn.hasIsdnCallControlConfig("b1di1"));
    EXPECT_EQ(1u, isdn.getFasConfigs().size());
    EXPECT_EQ(1u, isdn.getNfasConfigs().size());
}

} // namespace
