// Physical configurations: the D-channel, the line settings of T1 and E1
// spans, and the analog lines recorded as applied.
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/AnalogInterfacePhysicalConfig.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <log4cplus/logger.h>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

// Short alias for DigitalInterfacePhysicalConfig, used both for objects and for reaching its enum
// constants in the tests below.
typedef DigitalInterfacePhysicalConfig Dp;

// hasDChannel is false with no D-channel config, stays false once a config with channel index 0 is
// attached, and turns true only when the index becomes 16. The change is made through the pointer
// kept after the hand-over, so the check reads the attached object itself.
TEST(DigitalInterfacePhysicalConfigTest, DChannelNeedsANonZeroChannelIndex) {
    TSHandle<Dp> hPhysical(new Dp());
    EXPECT_FALSE(hPhysical->hasDChannel());
    // Handed to setDChannelConfig below and never deleted here. The test goes on using it after
    // the hand-over, so the physical config must keep this very object.
    DChannelConfig* pDChannel = new DChannelConfig();
    // Fresh defaults: index 0, MTU 0 and no pcap recording.
    EXPECT_EQ(0u, pDChannel->getChannelIndex());
    EXPECT_EQ(0u, pDChannel->getMtuSize());
    EXPECT_FALSE(pDChannel->getRecordToPcapFile());
    EXPECT_EQ("", pDChannel->getPcapFilesFolder());
    // Attaching is accepted even though index 0 does not yet count as a D-channel.
    ASSERT_TRUE(hPhysical->setDChannelConfig(pDChannel));
    EXPECT_FALSE(hPhysical->hasDChannel());
    // Set after attaching, on purpose: if the physical config stored a copy, hasDChannel would
    // still be false.
    pDChannel->setChannelIndex(16);
    EXPECT_TRUE(hPhysical->hasDChannel());
}

// T1 and E1 settings live on separate objects, and each getter returns what its setter stored. The
// E1-only signaling and termination setters are exercised on the E1 object alone.
TEST(DigitalInterfacePhysicalConfigTest, T1AndE1KeepTheirOwnSettings) {
    Dp t1;
    t1.setLineType(Dp::eT1);
    t1.setFraming(Dp::eESF);
    t1.setLineEncoding(Dp::eB8ZS);
    t1.setClocking(Dp::eCLOCKING_NETWORK);
    t1.setLoopbackMode(Dp::eLOOPBACK_DISABLED);
    t1.setLBO(Dp::eLBO_MINUS_7_5DB);
    t1.setReceiverSensitivity(Dp::eRX_SENSITIVITY_36DB);
    t1.setHighImpedance(true);
    // The getters are compared with plain integers, so these checks pin each enumerator's numeric
    // value; reordering or renumbering an enum breaks them even when the names still match.
    EXPECT_EQ(2, t1.getLineType());
    EXPECT_EQ(1, t1.getFraming());
    EXPECT_EQ(2, t1.getLineEncoding());
    EXPECT_EQ(2, t1.getClocking());
    EXPECT_EQ(1, t1.getLoopbackMode());
    EXPECT_EQ(2, t1.getLBO());
    EXPECT_EQ(4, t1.getReceiverSensitivity());
    EXPECT_TRUE(t1.getHighImpedance());

    Dp e1;
    // E1 framing and encoding go through the same setFraming and setLineEncoding calls as T1, with
    // different enumerators.
    e1.setLineType(Dp::eE1);
    e1.setFraming(Dp::eCRC4);
    e1.setLineEncoding(Dp::eHDB3);
    e1.setE1Signaling(Dp::eE1_SIGNALING_CCS);
    e1.setE1Termination(Dp::eE1_TERMINATION_120OHM);
    EXPECT_EQ(1, e1.getLineType());
    EXPECT_EQ(4, e1.getFraming());
    EXPECT_EQ(3, e1.getLineEncoding());
    EXPECT_EQ(3, e1.getE1Signaling());
    EXPECT_EQ(2, e1.getE1Termination());
}

// With the class logger at TRACE, one construction and one destruction must each log exactly one
// entering line and one exiting line.
TEST(DChannelConfigTest, ConstructionAndDestructionAreTraced) {
    Telvaro::Test::LogCapture capture;
    // Only this class's logger is raised. At its default level the trace lines would not be
    // emitted, and all four counts would be 0.
    log4cplus::Logger::getInstance("voxmantle.pstn.config.DChannelConfig").setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    // One full lifetime with nothing else in between, so no other call can add trace lines.
    delete new DChannelConfig();
    for (const char* szLine : {"entering DChannelConfig::DChannelConfig", "exiting DChannelConfig::DChannelConfig",
                               "entering DChannelConfig::~DChannelConfig", "exiting DChannelConfig::~DChannelConfig"})
        EXPECT_EQ(1u, capture.countExact("voxmantle.pstn.config.DChannelConfig", szLine, TRACE_LOG_LEVEL))
            << szLine << capture.dump();
    // Undoes the TRACE level set above so it does not leak into later tests that count log lines.
    Telvaro::Test::restoreLoggers({"voxmantle.pstn.config.DChannelConfig"});
}

// The name is kept exactly as given, punctuation included, and a null pointer reads back as an
// empty name instead of failing.
TEST(InterfacePhysicalConfigTest, DisplayNameIsStoredUnchecked) {
    Dp physical;
    physical.setDisplayName("T1 #1 / main.");
    EXPECT_EQ("T1 #1 / main.", physical.getDisplayName());
    physical.setDisplayName(nullptr);
    EXPECT_EQ("", physical.getDisplayName());
}

TEST(AnalogInterfacePhysicalConfigTest, AppliedLinesAreListedInOrderWithRepeats) {
    Telvaro::Test::LogCapture capture;
    // The lines have to belong to a board because each add logs the board ID. A line outside any
    // board is refused, as the next test shows.
    TSHandle<AnalogBoardConfig> hBoard(new AnalogBoardConfig());
    hBoard->setID(4);
    for (unsigned uiID : {1u, 2u}) {
        AnalogInterfaceConfig* pLine = new AnalogInterfaceConfig();
        pLine->setID(uiID);
        ASSERT_TRUE(hBoard->addAnalogInterfaceConfig(pLine));
    }
    TSHandle<AnalogInterfacePhysicalConfig> hPhysical(new AnalogInterfacePhysicalConfig());
    hPhysical->setID(9);
    // A Country built from the text "FRANCE" must map to the eFRANCE enumerator.
    hPhysical->setVariant(Country("FRANCE"));
    EXPECT_EQ(Country::eFRANCE, hPhysical->getVariant().getValue());

    // Taken from the handles the board holds, so the board keeps both lines alive while the
    // physical config refers to them.
    const LimitedObjPtr<const AnalogInterfaceConfig> pLine1(hBoard->getAnalogInterfaceConfig(1).get());
    const LimitedObjPtr<const AnalogInterfaceConfig> pLine2(hBoard->getAnalogInterfaceConfig(2).get());
    // Clears setup logging so the check below sees only lines logged by the adds.
    capture.clear();
    EXPECT_TRUE(hPhysical->addApplyToAnalogInterface(pLine2));
    EXPECT_TRUE(hPhysical->addApplyToAnalogInterface(pLine1));
    EXPECT_TRUE(hPhysical->addApplyToAnalogInterface(pLine2));
    // Written by the first add and naming board 4, interface 2 and physical config 9.
    EXPECT_TRUE(capture.hasExact("voxmantle.pstn.config.AnalogInterfacePhysicalConfig",
                                 "adding board=4, interface=2 to analog physical config 9", DEBUG_LOG_LEVEL))
        << capture.dump();
    const auto& vApplied = hPhysical->getAppliedAnalogInterfaces();
    ASSERT_EQ(3u, vApplied.size());
    EXPECT_EQ(pLine2, vApplied[0]);
    EXPECT_EQ(pLine1, vApplied[1]);
    EXPECT_EQ(pLine2, vApplied[2]);
}

// A null line, or one outside any board, has no board ID to log: refused.
TEST(AnalogInterfacePhysicalConfigTest, LineWithoutBoardIsRefused) {
    // Each of the two refusals must log one assertion error and leave the applied list empty.
    Telvaro::Test::LogCapture capture;
    TSHandle<AnalogInterfacePhysicalConfig> hPhysical(new AnalogInterfacePhysicalConfig());
    // Built but never added to a board, so it has no board ID.
    TSHandle<AnalogInterfaceConfig> hLoose(new AnalogInterfaceConfig());
    EXPECT_FALSE(hPhysical->addApplyToAnalogInterface(LimitedObjPtr<const AnalogInterfaceConfig>()));
    EXPECT_FALSE(hPhysical->addApplyToAnalogInterface(LimitedObjPtr<const AnalogInterfaceConfig>(hLoose.get())));
    EXPECT_TRUE(hPhysical->getAppliedAnalogInterfaces().empty());
    EXPECT_EQ(2u, capture.count("voxmantle.pstn.config.AnalogInterfacePhysicalConfig", "Assertion failed",
                                ERROR_LOG_LEVEL))
        << capture.dump();
}

} // namespace
