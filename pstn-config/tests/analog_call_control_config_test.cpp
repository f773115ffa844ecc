// Analog call control: the lines an FXO or FXS configuration applies to,
// the call-handling and supervision objects, the no-remote-ring timeout and
// the disconnect detector sequences.
#include <telvaro/pstn/AnalogBoardConfig.h>
#include <telvaro/pstn/AnalogCallControlConfig.h>
#include <telvaro/pstn/AnalogDisconnectSupervisionConfig.h>
#include <telvaro/pstn/AnalogFxoConfig.h>
#include <telvaro/pstn/AnalogFxsConfig.h>
#include <telvaro/pstn/AnalogInterfaceConfig.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <log4cplus/logger.h>

#include <string>
#include <utility>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Pstn;

namespace {

const char* const s_szFxoLogger = "voxmantle.pstn.config.AnalogFxoConfig";
const char* const s_szSupervisionLogger = "voxmantle.pstn.config.AnalogDisconnectSupervisionConfig";

typedef AnalogFxoConfig::InboundCallHandlingConfig Inbound;
typedef AnalogFxoConfig::OutboundCallHandlingConfig Outbound;

// Analog board 1 "Ana" with lines 2 and 3.
class AnalogCallControlTest : public ::testing::Test {
protected:
    // The board takes ownership of each raw line pointer through addAnalogInterfaceConfig. The
    // lines' long IDs are therefore "b1(Ana)ai2(L)" and "b1(Ana)ai3(L)", and the tests match
    // against those strings.
    AnalogCallControlTest() : m_hBoard(new AnalogBoardConfig()) {
        m_hBoard->setID(1);
        EXPECT_TRUE(m_hBoard->setDisplayName("Ana"));
        for (unsigned uiID : {2u, 3u}) {
            AnalogInterfaceConfig* pLine = new AnalogInterfaceConfig();
            pLine->setID(uiID);
            pLine->setType(AnalogInterfaceConfig::eFXO);
            EXPECT_TRUE(pLine->setDisplayName("L"));
            EXPECT_TRUE(m_hBoard->addAnalogInterfaceConfig(pLine));
        }
    }
    // Returns the board's own line object, so configurations in the tests refer to the same
    // instances the fixture built.
    TSHandle<AnalogInterfaceConfig> line(unsigned in_uiID) const { return m_hBoard->getAnalogInterfaceConfig(in_uiID); }

    // Declared before the board, so it is constructed first and also records the fixture's setup
    // logs. The tests clear it before any step whose log they check.
    Telvaro::Test::LogCapture m_capture;
    TSHandle<AnalogBoardConfig> m_hBoard;
};

TEST_F(AnalogCallControlTest, FxoAppliesToLinesAndMatchesTheirLongIdOnly) {
    AnalogFxoConfig fxo;
    fxo.setID(7);
    // Drops the board and line messages from the fixture, so only the add's debug line is matched.
    m_capture.clear();
    EXPECT_TRUE(fxo.addApplyToAnalogInterface(line(2)));
    EXPECT_TRUE(m_capture.hasExact(s_szFxoLogger, "adding board= 1, interface= 2 To Analgo Fxo config ID= 7",
                                   DEBUG_LOG_LEVEL))
        << m_capture.dump();
    // The same line can be added twice, and both entries are kept, as the size of 2 below shows.
    EXPECT_TRUE(fxo.addApplyToAnalogInterface(line(2)));  // no duplicate check
    EXPECT_EQ(2u, fxo.getApplyToAnalogInterfaces().size());

    EXPECT_TRUE(fxo.isAppliedToInterface("b1(Ana)ai2(L)"));
    EXPECT_FALSE(fxo.isAppliedToInterface("b1ai2"));
    EXPECT_FALSE(fxo.isAppliedToInterface("b1(Ana)ai3(L)"));
    m_capture.clear();
    // A null ID gives false and logs exactly one error-level assertion from the FXO logger.
    EXPECT_FALSE(fxo.isAppliedToInterface(nullptr));
    EXPECT_EQ(1u, m_capture.count(s_szFxoLogger, "Assertion failed (in_szInterfaceuniqueId != NULL)", ERROR_LOG_LEVEL));
}

TEST_F(AnalogCallControlTest, RefusedLinesAndVectors) {
    AnalogFxsConfig fxs;
    fxs.setID(4);
    m_capture.clear();
    // A null handle is refused with one assertion. A line that belongs to no board is refused too.
    EXPECT_FALSE(fxs.addApplyToAnalogInterface(TSHandle<AnalogInterfaceConfig>()));
    EXPECT_EQ(1u, m_capture.count("voxmantle.pstn.config.AnalogFxsConfig",
                                  "Assertion failed (!in_hAnalogInterface.isNull())", ERROR_LOG_LEVEL));
    TSHandle<AnalogInterfaceConfig> hLoose(new AnalogInterfaceConfig());  // on no board
    EXPECT_FALSE(fxs.addApplyToAnalogInterface(hLoose));

    EXPECT_TRUE(fxs.addApplyToAnalogInterfaceVector({}));
    EXPECT_FALSE(fxs.addApplyToAnalogInterfaceVector({line(3), TSHandle<AnalogInterfaceConfig>(), line(2)}));
    ASSERT_EQ(1u, fxs.getApplyToAnalogInterfaces().size());
    EXPECT_EQ(line(3).get(), fxs.getApplyToAnalogInterfaces()[0].get());
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.AnalogFxsConfig",
                                   "adding board= 1, interface= 3 To Analgo Fxs config ID= 4", DEBUG_LOG_LEVEL));
}

TEST_F(AnalogCallControlTest, AnyFxoOrFxsConfigurationMayApplyToALine) {
    AnalogCallControlConfig analog;
    EXPECT_FALSE(analog.hasAnalogCallControlConfig("b1(Ana)ai2(L)"));
    AnalogFxoConfig* pFxo = new AnalogFxoConfig();
    pFxo->setID(7);
    ASSERT_TRUE(pFxo->addApplyToAnalogInterface(line(2)));
    // The call-control configuration takes the raw FXO and FXS pointers.
    ASSERT_TRUE(analog.addFXOConfig(pFxo));
    AnalogFxsConfig* pFxs = new AnalogFxsConfig();
    // The FXS configuration reuses ID 7 from the FXO one, and both additions still succeed.
    pFxs->setID(7);  // its own ID space
    ASSERT_TRUE(pFxs->addApplyToAnalogInterface(line(3)));
    ASSERT_TRUE(analog.addFXSConfig(pFxs));

    // Each line is found through whichever kind of configuration covers it. The short form "b1ai3"
    // still finds nothing.
    EXPECT_TRUE(analog.hasAnalogCallControlConfig("b1(Ana)ai2(L)"));
    EXPECT_TRUE(analog.hasAnalogCallControlConfig("b1(Ana)ai3(L)"));
    EXPECT_FALSE(analog.hasAnalogCallControlConfig("b1ai3"));
}

// A null object clears the setting after its assertion; the old one goes
// with its last handle.
TEST(AnalogFxoConfigTest, SettersReplaceAndNullClears) {
    Telvaro::Test::LogCapture capture;
    AnalogFxoConfig fxo;
    // Given three rings so that the kept handle can be checked after the configuration drops it.
    Inbound* pInbound = new Inbound();
    pInbound->setNotifyOutboundSideCondition(Inbound::eAFTER_N_RING);
    pInbound->setNumberOfRings(3);
    fxo.setInboundCallHandlingConfig(pInbound);
    EXPECT_EQ(pInbound, fxo.getInboundCallHandlingConfig().get());
    // A reference count of 1 after the null set shows the configuration released its reference,
    // leaving hKept as the only owner.
    TSHandle<Inbound> hKept = fxo.getInboundCallHandlingConfig();

    fxo.setInboundCallHandlingConfig(nullptr);
    EXPECT_EQ(1u, capture.count(s_szFxoLogger, "Assertion failed (!pInConfig.isNull())", ERROR_LOG_LEVEL));
    EXPECT_TRUE(fxo.getInboundCallHandlingConfig().isNull());
    EXPECT_EQ(1, hKept.getReferenceCount());  // still alive through the handle kept
    EXPECT_EQ(3u, hKept->getNumberOfRings());

    // Non-null replacements log no assertion, so the single count below comes from the null set
    // alone.
    fxo.setOutboundCallHandlingConfig(new Outbound());
    fxo.setOutboundCallHandlingConfig(new Outbound());
    EXPECT_FALSE(fxo.getOutboundCallHandlingConfig().isNull());
    fxo.setOutboundCallHandlingConfig(nullptr);
    EXPECT_EQ(1u, capture.count(s_szFxoLogger, "Assertion failed (!pOutConfig.isNull())", ERROR_LOG_LEVEL));
    // The assertion is logged even though no supervision was ever set, and the setting stays null.
    fxo.setDisconnectSupervisionConfig(nullptr);
    EXPECT_EQ(1u, capture.count(s_szFxoLogger, "Assertion failed (!pDiscConfig.isNull())", ERROR_LOG_LEVEL));
    EXPECT_TRUE(fxo.getDisconnectSupervisionConfig().isNull());

    AnalogFxsConfig fxs;
    AnalogDisconnectSupervisionConfig* pSupervision = new AnalogDisconnectSupervisionConfig();
    fxs.setDisconnectSupervisionConfig(pSupervision);
    fxs.setDisconnectSupervisionConfig(pSupervision);  // the same object again: kept, not freed
    EXPECT_EQ(pSupervision, fxs.getDisconnectSupervisionConfig().get());
    // A new supervision object starts with its ring-cadence detector inactive.
    EXPECT_FALSE(pSupervision->getRingCadenceDetectorActive());
    fxs.setDisconnectSupervisionConfig(nullptr);
    EXPECT_TRUE(fxs.getDisconnectSupervisionConfig().isNull());
}

TEST(AnalogFxoConfigTest, NoRemoteRingTimeoutOnlyForRingCadenceStopped) {
    Telvaro::Test::LogCapture capture;
    Outbound outbound;
    // The timeout is set before the condition. While the condition is ring-cadence-stopped, the
    // getter returns 4000 with no assertion.
    outbound.setConnectOnNoRemoteRingTimeoutMs(4000);
    outbound.setConnectOutBoundSideCondition(Outbound::eON_REMOTE_RING_CADENCE_STOPPED);
    EXPECT_EQ(4000u, outbound.getConnectOnNoRemoteRingTimeoutMs());
    EXPECT_EQ(0u, capture.count("", "Assertion failed"));
    // After switching to on-voice, the stored timeout is not given out. The getter returns 0 and
    // logs one assertion naming the required condition.
    outbound.setConnectOutBoundSideCondition(Outbound::eON_VOICE);
    EXPECT_EQ(0u, outbound.getConnectOnNoRemoteRingTimeoutMs());
    EXPECT_EQ(1u, capture.count(s_szFxoLogger,
                                "Assertion failed (m_eConnectOutBoundSideCondition == "
                                "OutboundCallHandlingConfig::eON_REMOTE_RING_CADENCE_STOPPED)",
                                ERROR_LOG_LEVEL))
        << capture.dump();
}

// ------------------------------------------------------- detector sequences ---

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Items are split at commas and each item at its slash into name and value. A missing side becomes
// an empty string, and spaces are kept as written. For example, "350+440/500,off/500,x" gives
// three pairs, the last with an empty value. Empty text gives an empty sequence.
TEST(AnalogDisconnectDetectorConfigTest, ValidSequences) {
    struct Case {
        const char* szText;
        Pairs expected;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {{"a", ""}}},
        {"a/1,b/2", {{"a", "1"}, {"b", "2"}}},
        {"a/", {{"a", ""}}},
        {"/2", {{"", "2"}}},
        {"/", {{"", ""}}},
        {" a / 1", {{" a ", " 1"}}},
        {"350+440/500,off/500,x", {{"350+440", "500"}, {"off", "500"}, {"x", ""}}},
    };
    Telvaro::Test::LogCapture capture;
    for (const Case& c : cases) {
        AnalogDisconnectDetectorConfig detector;
        EXPECT_TRUE(detector.parseSequence(c.szText)) << c.szText;
        EXPECT_EQ(c.expected, Pairs(detector.getSequence().begin(), detector.getSequence().end())) << c.szText;
    }
    // None of the valid texts logs anything at error level.
    EXPECT_EQ(0u, capture.count("", "", ERROR_LOG_LEVEL)) << capture.dump();
}

TEST(AnalogDisconnectDetectorConfigTest, InvalidSequencesEmptyItAndLogOnce) {
    Telvaro::Test::LogCapture capture;
    // The invalid inputs are a second slash, an empty item at the start, end or middle, a lone
    // comma, and null. Each detector first holds a valid two-pair sequence. This shows that a
    // failed parse empties the earlier sequence and logs exactly one error per call.
    for (const char* szText : {"a/1/2", "a,", ",a", "a,,b", ",", "a/1,//", static_cast<const char*>(nullptr)}) {
        AnalogDisconnectDetectorConfig detector;
        ASSERT_TRUE(detector.parseSequence("x/1,y/2"));
        capture.clear();
        EXPECT_FALSE(detector.parseSequence(szText)) << (szText ? szText : "<null>");
        EXPECT_TRUE(detector.getSequence().empty()) << (szText ? szText : "<null>");
        EXPECT_EQ(1u, capture.countExact(s_szSupervisionLogger, "Invalid sequence for disconnect supervison",
                                         ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

TEST(AnalogDisconnectDetectorConfigTest, ParsingIsTraced) {
    Telvaro::Test::LogCapture capture;
    // log4cplus logger levels are process-wide, so the supervision logger is lowered to trace here
    // and restored at the end.
    log4cplus::Logger::getInstance(s_szSupervisionLogger).setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    AnalogDisconnectDetectorConfig detector;
    EXPECT_TRUE(detector.parseSequence("a"));
    EXPECT_TRUE(capture.hasExact(s_szSupervisionLogger, "entering AnalogDisconnectDetectorConfig::parseSequence",
                                 TRACE_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(s_szSupervisionLogger, "exiting AnalogDisconnectDetectorConfig::parseSequence",
                                 TRACE_LOG_LEVEL));
    Telvaro::Test::restoreLoggers({s_szSupervisionLogger});
}

// Detectors are keyed by name, and "busy" and "Busy" are different keys. Both are stored, and
// count("Busy") finds exactly one.
TEST(AnalogDisconnectSupervisionConfigTest, DetectorNamesAreCaseSensitive) {
    AnalogDisconnectSupervisionConfig supervision;
    for (const char* szName : {"busy", "Busy"}) {
        AnalogDisconnectDetectorConfig* pDetector = new AnalogDisconnectDetectorConfig();
        pDetector->setName(szName);
        EXPECT_TRUE(supervision.addDisconnectDetector(pDetector)) << szName;
    }
    EXPECT_EQ(2u, supervision.getDisconnectDetectors().size());
    EXPECT_EQ(1u, supervision.getDisconnectDetectors().count("Busy"));
}

} // namespace
