// Interfaces: the unique id texts every other part of the system keys on,
// the board back reference, the one-time physical configuration and the
// D-channel answer.
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

// Lines of the base interface and those of the digital interface go to separate loggers.
const char* const s_szLogger = "voxmantle.pstn.config.InterfaceConfig";
const char* const s_szDigitalLogger = "voxmantle.pstn.config.DigitalInterfaceConfig";

// Turns a C string into text, showing null as <null>. EXPECT_EQ on two char pointers would compare
// addresses, not contents.
std::string text(const char* in_sz) { return in_sz ? std::string(in_sz) : std::string("<null>"); }

// A board of either kind holding one interface.
struct Placed {
    TSHandle<BoardConfig> hBoard;
    TSHandle<InterfaceConfig> hInterface;
};

// The board takes the span on add. The returned interface handle is fetched back from the board by
// ID, so it is the one the board holds.
Placed placeDigital(unsigned in_uiBoardID, const char* in_szBoardName, unsigned in_uiID, const char* in_szName) {
    TSHandle<DigitalBoardConfig> hBoard(new DigitalBoardConfig());
    hBoard->setID(in_uiBoardID);
    EXPECT_TRUE(hBoard->setDisplayName(in_szBoardName));
    DigitalInterfaceConfig* pSpan = new DigitalInterfaceConfig();
    pSpan->setID(in_uiID);
    EXPECT_TRUE(pSpan->setDisplayName(in_szName));
    EXPECT_TRUE(hBoard->addDigitalInterfaceConfig(pSpan));
    return {hBoard, hBoard->getDigitalInterfaceConfig(in_uiID)};
}

Placed placeAnalog(unsigned in_uiBoardID, const char* in_szBoardName, unsigned in_uiID, const char* in_szName) {
    TSHandle<AnalogBoardConfig> hBoard(new AnalogBoardConfig());
    hBoard->setID(in_uiBoardID);
    EXPECT_TRUE(hBoard->setDisplayName(in_szBoardName));
    AnalogInterfaceConfig* pLine = new AnalogInterfaceConfig();
    pLine->setID(in_uiID);
    EXPECT_TRUE(pLine->setDisplayName(in_szName));
    EXPECT_TRUE(hBoard->addAnalogInterfaceConfig(pLine));
    return {hBoard, hBoard->getAnalogInterfaceConfig(in_uiID)};
}

// The short form is b plus the board ID, then di (digital) or ai (analog) plus the interface ID;
// the long form adds each display name in brackets. For board 1 Main and span 2 Span 2 this gives
// b1di2 and b1(Main)di2(Span 2). Empty names leave empty brackets, and 4294967295 is printed in
// full.
TEST(InterfaceUniqueId, ShortAndLongFormsOfBothKinds) {
    struct Case {
        bool bDigital;
        unsigned uiBoardID;
        const char* szBoardName;
        unsigned uiID;
        const char* szName;
        const char* szShort;
        const char* szLong;
    };
    static const Case s_cases[] = {
        {true, 1, "Main", 2, "Span 2", "b1di2", "b1(Main)di2(Span 2)"},
        {false, 4, "Analog", 3, "Line-3", "b4ai3", "b4(Analog)ai3(Line-3)"},
        {true, 7, "", 0, "", "b7di0", "b7()di0()"},
        {false, 4294967295u, "x", 4294967295u, "y_z", "b4294967295ai4294967295",
         "b4294967295(x)ai4294967295(y_z)"},
        {true, 10, "B", 12, "S", "b10di12", "b10(B)di12(S)"},
    };
    for (const Case& c : s_cases) {
        const Placed placed = c.bDigital ? placeDigital(c.uiBoardID, c.szBoardName, c.uiID, c.szName)
                                         : placeAnalog(c.uiBoardID, c.szBoardName, c.uiID, c.szName);
        EXPECT_EQ(c.szShort, text(placed.hInterface->getUniqueId(true))) << c.szLong;
        EXPECT_EQ(c.szLong, text(placed.hInterface->getUniqueId(false))) << c.szLong;
    }
}

// The first call fixes the text. After both are renamed and the board ID changes, the same pointer
// comes back with the old content.
TEST(InterfaceUniqueId, IsCachedAndSurvivesRenames) {
    Placed placed = placeDigital(1, "Main", 2, "Span 2");
    const char* szLong = placed.hInterface->getUniqueId(false);
    const char* szShort = placed.hInterface->getUniqueId(true);
    ASSERT_TRUE(placed.hInterface->setDisplayName("Other"));
    ASSERT_TRUE(placed.hBoard->setDisplayName("Renamed"));
    placed.hBoard->setID(9);
    EXPECT_EQ(szLong, placed.hInterface->getUniqueId(false));  // the same cached text
    EXPECT_EQ("b1(Main)di2(Span 2)", text(placed.hInterface->getUniqueId(false)));
    EXPECT_EQ("b1di2", text(szShort));
}

// An interface with no board gives null for both forms, with one assertion each, and caches
// nothing. Once the board is set by hand, the ids are built from board 3 and its empty name.
TEST(InterfaceUniqueId, WithoutBoardIsNullAndCachesNothing) {
    Telvaro::Test::LogCapture capture;
    TSHandle<DigitalBoardConfig> hBoard(new DigitalBoardConfig());
    hBoard->setID(3);
    TSHandle<DigitalInterfaceConfig> hSpan(new DigitalInterfaceConfig());
    hSpan->setID(1);
    EXPECT_EQ(nullptr, hSpan->getUniqueId(false));
    EXPECT_EQ(nullptr, hSpan->getUniqueId(true));
    EXPECT_EQ(2u, capture.count(s_szLogger, "Assertion failed (!getBoardConfig().isNull())", ERROR_LOG_LEVEL))
        << capture.dump();

    ASSERT_TRUE(hSpan->setBoardConfig(LimitedObjPtr<const BoardConfig>(hBoard.get())));
    EXPECT_EQ("b3()di1()", text(hSpan->getUniqueId(false)));
    EXPECT_EQ("b3di1", text(hSpan->getUniqueId(true)));
}

// Adding the line to the board sets the line's back reference to that board.
TEST(InterfaceBoardReference, IsSetByTheBoardAndRefusesNull) {
    Telvaro::Test::LogCapture capture;
    Placed placed = placeAnalog(5, "A", 1, "L");
    EXPECT_EQ(static_cast<const BoardConfig*>(placed.hBoard.get()), placed.hInterface->getBoardConfig().get());

    capture.clear();
    // A null board is refused with an assertion, and the previous board stays.
    EXPECT_FALSE(placed.hInterface->setBoardConfig(LimitedObjPtr<const BoardConfig>()));
    EXPECT_EQ(1u, capture.count(s_szLogger, "Assertion failed (!in_pBoardConfig.isNull())", ERROR_LOG_LEVEL));
    EXPECT_EQ(static_cast<const BoardConfig*>(placed.hBoard.get()), placed.hInterface->getBoardConfig().get());
}

// A refused name does not keep the earlier one: after Span#1 is refused, the name is empty rather
// than Span 1.
TEST(InterfaceDisplayName, RefusedNameLeavesItEmpty) {
    TSHandle<DigitalInterfaceConfig> hSpan(new DigitalInterfaceConfig());
    ASSERT_TRUE(hSpan->setDisplayName("Span 1"));
    EXPECT_FALSE(hSpan->setDisplayName("Span#1"));
    EXPECT_EQ("", hSpan->getDisplayName());
}

// The physical configuration is given once; a second one (even the same)
// is refused without a log line, a null one with an assertion.
TEST(InterfacePhysicalConfigLink, IsSetOnceForBothKinds) {
    Telvaro::Test::LogCapture capture;
    TSHandle<DigitalInterfaceConfig> hSpan(new DigitalInterfaceConfig());
    TSHandle<DigitalInterfacePhysicalConfig> hDigital(new DigitalInterfacePhysicalConfig());
    TSHandle<DigitalInterfacePhysicalConfig> hOtherDigital(new DigitalInterfacePhysicalConfig());
    // Null is refused with an assertion from the digital logger.
    EXPECT_FALSE(hSpan->setPhysicalConfig(TSHandle<DigitalInterfacePhysicalConfig>()));
    EXPECT_EQ(1u, capture.count(s_szDigitalLogger, "Assertion failed (!in_hPhysicalConfig.isNull())", ERROR_LOG_LEVEL));
    EXPECT_TRUE(hSpan->setPhysicalConfig(hDigital));
    // Count 2: the test's handle and the span's.
    EXPECT_EQ(2, hDigital.getReferenceCount());
    capture.clear();
    // Once a configuration is set, any later set fails, whether for the same object or another. It
    // logs nothing and leaves the first in place with its count unchanged.
    EXPECT_FALSE(hSpan->setPhysicalConfig(hDigital));
    EXPECT_FALSE(hSpan->setPhysicalConfig(hOtherDigital));
    EXPECT_EQ(0u, capture.size()) << capture.dump();
    EXPECT_EQ(hDigital.get(), hSpan->getPhysicalConfig().get());
    EXPECT_EQ(2, hDigital.getReferenceCount());

    TSHandle<AnalogInterfaceConfig> hLine(new AnalogInterfaceConfig());
    TSHandle<AnalogInterfacePhysicalConfig> hAnalog(new AnalogInterfacePhysicalConfig());
    // The analog interface follows the same set-once rule.
    EXPECT_FALSE(hLine->setPhysicalConfig(TSHandle<AnalogInterfacePhysicalConfig>()));
    EXPECT_TRUE(hLine->setPhysicalConfig(hAnalog));
    EXPECT_FALSE(hLine->setPhysicalConfig(hAnalog));
    EXPECT_EQ(hAnalog.get(), hLine->getPhysicalConfig().get());

    // The interface keeps the shared configuration alive.
    hDigital = TSHandle<DigitalInterfacePhysicalConfig>();
    EXPECT_FALSE(hSpan->getPhysicalConfig().isNull());
}

// The DynamicCast handle is null unless the interface is digital. hasDChannel warns with the long
// id when there is no physical configuration. It answers false silently while the D-channel
// configuration is missing or has channel index 0, and true once the index is 24.
TEST(DigitalInterfaceDChannel, AnswerFollowsThePhysicalConfiguration) {
    Telvaro::Test::LogCapture capture;
    Placed placed = placeDigital(1, "Main", 2, "Span 2");
    TSHandle<DigitalInterfaceConfig> hSpan(placed.hInterface, DynamicCast);
    ASSERT_FALSE(hSpan.isNull());

    capture.clear();
    EXPECT_FALSE(hSpan->hasDChannel());
    EXPECT_EQ(1u, capture.countExact(s_szDigitalLogger,
                                     "digital interface \"b1(Main)di2(Span 2)\" has no physical configuration",
                                     WARN_LOG_LEVEL))
        << capture.dump();

    TSHandle<DigitalInterfacePhysicalConfig> hPhysical(new DigitalInterfacePhysicalConfig());
    ASSERT_TRUE(hSpan->setPhysicalConfig(hPhysical));
    capture.clear();
    EXPECT_FALSE(hSpan->hasDChannel());  // no D-channel configuration
    // The physical configuration takes the D-channel object, yet pDChannel still points to it, so
    // the index set below is seen through the span.
    DChannelConfig* pDChannel = new DChannelConfig();
    ASSERT_TRUE(hPhysical->setDChannelConfig(pDChannel));
    EXPECT_FALSE(hSpan->hasDChannel());  // channel index 0
    EXPECT_EQ(0u, capture.count("", "", WARN_LOG_LEVEL)) << capture.dump();
    pDChannel->setChannelIndex(24);
    EXPECT_TRUE(hSpan->hasDChannel());
}

} // namespace
