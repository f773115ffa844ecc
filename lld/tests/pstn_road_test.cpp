// The line driver manager configured from the PSTN configuration model.
#include "LldTestSupport.h"

#include <LogCapture.h>

#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>
#include <telvaro/pstn/Config.h>
#include <telvaro/pstn/DChannelConfig.h>
#include <telvaro/pstn/DigitalBoardConfig.h>
#include <telvaro/pstn/DigitalInterfaceConfig.h>
#include <telvaro/pstn/DigitalInterfacePhysicalConfig.h>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

// Logger name that LldManager::configure writes its per-span lines under; hasExact and contains
// below match only records from this logger.
const char* const MANAGER_LOGGER = "voxmantle.pstn.zuredidu.LldManager";

// Builds a span with the given id whose physical config carries a D-channel config set to
// in_uiDChannel; the tests pass 0 for the span they treat as having no D-channel, and that span
// then gets only the NI driver. The caller hands the result to a board through
// addDigitalInterfaceConfig.
DigitalInterfaceConfig* newSpan(std::uint32_t in_uiId, std::uint32_t in_uiDChannel) {
    DigitalInterfaceConfig* p = new DigitalInterfaceConfig();
    p->setID(in_uiId);
    // The physical config is held through a TSHandle, while the D-channel config is passed to it
    // as a plain pointer.
    TSHandle<DigitalInterfacePhysicalConfig> hPhysical(new DigitalInterfacePhysicalConfig());
    DChannelConfig* pDChannel = new DChannelConfig();
    pDChannel->setChannelIndex(in_uiDChannel);
    hPhysical->setDChannelConfig(pDChannel);
    p->setPhysicalConfig(hPhysical);
    return p;
}

class PstnRoadTest : public ::testing::Test {
protected:
    // The manager is reached through getInstance, so state from an earlier test would otherwise
    // still be there; each test then starts with an empty Config of its own.
    void SetUp() override {
        LldTest::resetAll();
        m_hConfig = new Config();
    }
    // Releases the fixture's handle to the model and resets the shared manager again, so the next
    // test finds it in the same state as this one did.
    void TearDown() override {
        m_hConfig = nullptr;
        LldTest::resetAll();
    }
    // Digital board 1: span 1 with a D-channel, span 2 without, span 3 that
    // the stack was not given.  Analog board 2 with one line.
    void fullModel() {
        DigitalBoardConfig* pBoard = new DigitalBoardConfig();
        pBoard->setID(1);
        DigitalInterfaceConfig* pSpan1 = newSpan(1, 24);
        DigitalInterfaceConfig* pSpan2 = newSpan(2, 0);
        DigitalInterfaceConfig* pSpan3 = newSpan(3, 24);
        ASSERT_TRUE(pBoard->addDigitalInterfaceConfig(pSpan1));
        ASSERT_TRUE(pBoard->addDigitalInterfaceConfig(pSpan2));
        ASSERT_TRUE(pBoard->addDigitalInterfaceConfig(pSpan3));
        ASSERT_TRUE(m_hConfig->addDigitalBoardConfig(pBoard));
        AnalogBoardConfig* pAnalog = new AnalogBoardConfig();
        pAnalog->setID(2);
        AnalogInterfaceConfig* pLine = new AnalogInterfaceConfig();
        pLine->setID(1);
        ASSERT_TRUE(pAnalog->addAnalogInterfaceConfig(pLine));
        ASSERT_TRUE(m_hConfig->addAnalogBoardConfig(pAnalog));
        // The unique ids are read once the whole tree is built; the tests use them both as keys
        // for the stack id map and in the expected log text.
        m_strSpan1 = pSpan1->getUniqueId(false);
        m_strSpan2 = pSpan2->getUniqueId(false);
        m_strSpan3 = pSpan3->getUniqueId(false);
        m_strLine = pLine->getUniqueId(false);
        // Stack ids 0, 1 and 2 are the driver-table indices checked later with getLld(0..2),
        // Lld_NI[1] and Lld_NI[2]; span 3 has no entry, and the first test checks that configure
        // writes nothing about it.
        manager().setKorvaniZurediduIds({{m_strSpan1, 0}, {m_strSpan2, 1}, {m_strLine, 2}});
    }
    // Every call in a test and in the fixture goes to this one shared instance.
    LldManager& manager() { return *LldManager::getInstance(); }

    // Built fresh in SetUp; a test must hand it over with setPSTNConfig before configure, or
    // configure fails on its null-model assertion.
    TSHandle<Config> m_hConfig;
    std::string m_strSpan1, m_strSpan2, m_strSpan3, m_strLine;
};

} // namespace

TEST_F(PstnRoadTest, DigitalInterfacesGetTheirDriversAndLinesTheFxoType) {
    fullModel();
    manager().setPSTNConfig(m_hConfig);
    // The capture is created before configure so it records the driver's assertion and the
    // manager's per-span lines.
    Telvaro::Test::LogCapture capture;
    ASSERT_TRUE(manager().configure());
    EXPECT_TRUE(manager().isRegistered(0x30F8));
    EXPECT_TRUE(manager().isRegistered(0x51F0));
    EXPECT_TRUE(manager().isRegistered(0x51F1));
    // Span 1: both drivers; span 2 (no D-channel): only the NI driver.
    EXPECT_FALSE(manager().getLldLoaderHdlc()->getLld(0).isNull());
    // Only span 1 asked for a D-channel, so the HDLC loader holds exactly one driver.
    EXPECT_EQ(1u, manager().getLldLoaderHdlc()->size());
    EXPECT_FALSE(manager().getLldLoaderNi()->getLld(0).isNull());
    EXPECT_FALSE(manager().getLldLoaderNi()->getLld(1).isNull());
    EXPECT_EQ(0x51F0, Lld_NI[1].type_id);
    // The line went to the FXO type, whose driver refuses a model without
    // call-control configuration.
    EXPECT_TRUE(manager().getLldLoaderNi()->getLld(2).isNull());
    EXPECT_TRUE(capture.contains("voxmantle.pstn.zuredidu.analog.fxo.lld", "Assertion failed (!in_hCallControlConfig.isNull())"));
    // Slot 2 of the NI table keeps type id 0 because the driver refused the line, while slot 1
    // above took span 2's type.
    EXPECT_EQ(0, Lld_NI[2].type_id);
    // Span 3, unknown to the stack, is skipped without a line.
    EXPECT_TRUE(capture.hasExact(MANAGER_LOGGER, "LldManager::configure : -> LLD for span " + m_strSpan1));
    EXPECT_TRUE(capture.hasExact(MANAGER_LOGGER, "LldManager::configure : -> LLD for span " + m_strLine));
    EXPECT_FALSE(capture.contains(MANAGER_LOGGER, m_strSpan3));
}

// One span with D-channel index 16, mapped to stack id 0, and no analog board: configure registers
// the id the spans bring but not 0x51F1, which fullModel's analog line did bring.
TEST_F(PstnRoadTest, ModelWithoutAnalogBoardsLeavesTheFxoTypeOut) {
    DigitalBoardConfig* pBoard = new DigitalBoardConfig();
    pBoard->setID(1);
    DigitalInterfaceConfig* pSpan = newSpan(1, 16);
    ASSERT_TRUE(pBoard->addDigitalInterfaceConfig(pSpan));
    ASSERT_TRUE(m_hConfig->addDigitalBoardConfig(pBoard));
    manager().setKorvaniZurediduIds({{pSpan->getUniqueId(false), 0}});
    manager().setPSTNConfig(m_hConfig);
    ASSERT_TRUE(manager().configure());
    EXPECT_TRUE(manager().isRegistered(0x30F8));
    EXPECT_FALSE(manager().isRegistered(0x51F1));
    EXPECT_EQ(1u, manager().getLldLoaderHdlc()->size());
}

// configure with no model set returns false; with an empty Config it returns true but registers
// none of the three ids, so registration follows what the model contains.
TEST_F(PstnRoadTest, EmptyModelRegistersNothingAndNoModelFails) {
    Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(manager().configure());
    EXPECT_TRUE(capture.contains("", "Assertion failed (!m_hPSTNConfig.isNull())"));
    manager().setPSTNConfig(m_hConfig);
    EXPECT_TRUE(manager().configure());
    EXPECT_FALSE(manager().isRegistered(0x30F8));
    EXPECT_FALSE(manager().isRegistered(0x51F0));
    EXPECT_FALSE(manager().isRegistered(0x51F1));
}

TEST_F(PstnRoadTest, InterfaceIdOutsideTheTablesIsRefusedNotWritten) {
    fullModel();
    // This call leaves span 1 as the only mapped interface: both loaders end up empty, so span 2
    // and the line from fullModel are no longer mapped either.
    manager().setKorvaniZurediduIds({{m_strSpan1, 40}});  // a stack id past the 32 interfaces
    manager().setPSTNConfig(m_hConfig);
    Telvaro::Test::LogCapture capture;
    // configure still succeeds: the out-of-range id is logged by the loader and that span skipped,
    // and nothing is written to the tables.
    ASSERT_TRUE(manager().configure());
    EXPECT_EQ(0u, manager().getLldLoaderHdlc()->size());
    EXPECT_EQ(0u, manager().getLldLoaderNi()->size());
    EXPECT_TRUE(capture.contains("voxmantle.pstn.zuredidu.LldLoader", "no NI driver for interface 40: outside the driver tables"));
}
