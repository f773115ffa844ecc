// The root of the PSTN configuration and the boards: what the shared
// convention table does not cover (board IDs across kinds, filing by kind,
// interface look-ups through the root, call-control sharing, board
// references and ordering).
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/Config.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>

#include "ConventionTable.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

// Logger of the configuration root; its add and look-up lines for boards, interfaces and providers
// are matched under this name.
const char* const s_szRootLogger = "voxmantle.pstn.Config";

// Creates a board with an ID and a display name, ignoring setDisplayName's answer. The caller owns
// the raw pointer until it hands it to an add call or a handle.
template <class Board>
Board* newBoard(std::uint32_t in_uiID, const char* in_szName = "") {
    Board* p = new Board();
    p->setID(in_uiID);
    p->setDisplayName(in_szName);
    return p;
}

// Same as newBoard, for interfaces.
template <class Interface>
Interface* newInterface(std::uint32_t in_uiID, const char* in_szName = "") {
    Interface* p = new Interface();
    p->setID(in_uiID);
    p->setDisplayName(in_szName);
    return p;
}

class ConfigRootTest : public ::testing::Test {
protected:
    // Each test starts from an empty root held by a handle.
    TSHandle<Config> m_hConfig{new Config()};
    Telvaro::Test::LogCapture m_capture;
};

// Digital and analog boards share one ID space. Once digital board 5 is in, analog board 5 is
// refused, deleted and logged at error level.
TEST_F(ConfigRootTest, BoardIdIsUniqueAcrossKinds) {
    auto pDeleted = std::make_shared<int>(0);
    ASSERT_TRUE(m_hConfig->addDigitalBoardConfig(newBoard<DigitalBoardConfig>(5, "Main")));
    auto* pAnalog = new Tracked<AnalogBoardConfig>(pDeleted);
    pAnalog->setID(5);
    m_capture.clear();
    EXPECT_FALSE(m_hConfig->addAnalogBoardConfig(pAnalog));
    EXPECT_TRUE(m_capture.hasExact(s_szRootLogger, "failed to add new analog board: 5", ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(1, *pDeleted);
    // The refused board left nothing behind: there is no analog entry for 5, and the digital one
    // is still there.
    EXPECT_TRUE(m_hConfig->getAnalogBoardConfig(5).isNull());
    EXPECT_TRUE(m_capture.hasExact(s_szRootLogger, "failed to get analog board: 5", ERROR_LOG_LEVEL));
    EXPECT_FALSE(m_hConfig->getDigitalBoardConfig(5).isNull());
    EXPECT_TRUE(m_hConfig->getAnalogBoardConfigMap().empty());
}

// IDs go in as 3, 1, 2 and the map hands them back sorted, each key equal to the board's own ID.
TEST_F(ConfigRootTest, BoardMapsRunInAscendingIdOrderAndShareTheBoardsCount) {
    for (std::uint32_t uiID : {3u, 1u, 2u}) ASSERT_TRUE(m_hConfig->addDigitalBoardConfig(newBoard<DigitalBoardConfig>(uiID)));
    ASSERT_TRUE(m_hConfig->addAnalogBoardConfig(newBoard<AnalogBoardConfig>(0)));
    std::vector<std::uint32_t> vIDs;
    // entry is a reference into the map, so the loop adds no holder of its own, and the count seen
    // belongs to the root's two maps alone.
    for (const auto& entry : m_hConfig->getDigitalBoardConfigMap()) {
        EXPECT_EQ(entry.first, entry.second->getID());
        // One entry in the map of all boards, one in the map of its kind.
        EXPECT_EQ(2, entry.second.getReferenceCount());
        vIDs.push_back(entry.first);
    }
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), vIDs);
    // Analog board 0 sits in its own map, apart from the three digital ones.
    ASSERT_EQ(1u, m_hConfig->getAnalogBoardConfigMap().size());
}

// addBoardConfig files by the board's kind: a KorvaniDigitalBoardConfig lands in the digital map
// and an AnalogBoardConfig in the analog one.
TEST_F(ConfigRootTest, AddBoardConfigFilesByKindAndDeletesAnyOtherBoardSilently) {
    EXPECT_TRUE(m_hConfig->addBoardConfig(newBoard<KorvaniDigitalBoardConfig>(1)));
    EXPECT_TRUE(m_hConfig->addBoardConfig(newBoard<AnalogBoardConfig>(2)));
    EXPECT_FALSE(m_hConfig->getDigitalBoardConfig(1).isNull());
    EXPECT_FALSE(m_hConfig->getAnalogBoardConfig(2).isNull());

    auto pDeleted = std::make_shared<int>(0);
    auto* pPlain = new Tracked<BoardConfig>(pDeleted);
    pPlain->setID(3);
    m_capture.clear();
    // A plain BoardConfig is of neither kind. It is refused and deleted, and no line at all is
    // logged.
    EXPECT_FALSE(m_hConfig->addBoardConfig(pPlain));
    EXPECT_EQ(1, *pDeleted);
    EXPECT_EQ(0u, m_capture.size()) << m_capture.dump();
    // Its ID stays free.
    EXPECT_TRUE(m_hConfig->addAnalogBoardConfig(newBoard<AnalogBoardConfig>(3)));
}

// The interface is placed on its board before the board joins the root; the root's look-ups then
// go board first, interface second.
TEST_F(ConfigRootTest, InterfaceLookUpThroughTheRoot) {
    DigitalBoardConfig* pDigital = newBoard<DigitalBoardConfig>(2);
    DigitalInterfaceConfig* pSpan = newInterface<DigitalInterfaceConfig>(1);
    ASSERT_TRUE(pDigital->addDigitalInterfaceConfig(pSpan));
    ASSERT_TRUE(m_hConfig->addDigitalBoardConfig(pDigital));
    AnalogBoardConfig* pAnalog = newBoard<AnalogBoardConfig>(4);
    AnalogInterfaceConfig* pLine = newInterface<AnalogInterfaceConfig>(0);
    ASSERT_TRUE(pAnalog->addAnalogInterfaceConfig(pLine));
    ASSERT_TRUE(m_hConfig->addAnalogBoardConfig(pAnalog));

    m_capture.clear();
    // Found through board 2, with one debug line from the root naming both IDs.
    EXPECT_EQ(pSpan, m_hConfig->getDigitalInterfaceConfig(2, 1).get());
    EXPECT_TRUE(m_capture.hasExact(s_szRootLogger, "getting digital interface board=2 interface=1", DEBUG_LOG_LEVEL));
    EXPECT_EQ(pLine, m_hConfig->getAnalogInterfaceConfig(4, 0).get());
    EXPECT_TRUE(m_capture.hasExact(s_szRootLogger, "getting analog interface board=4 interface=0", DEBUG_LOG_LEVEL));

    // Missing interface on a present board: the board's miss line.
    EXPECT_TRUE(m_hConfig->getDigitalInterfaceConfig(2, 7).isNull());
    EXPECT_TRUE(m_capture.hasExact("voxmantle.pstn.config.DigitalBoardConfig", "failed to get digital interface: 7",
                                   ERROR_LOG_LEVEL));
    // A board of the other kind is not looked at.
    EXPECT_TRUE(m_hConfig->getAnalogInterfaceConfig(2, 1).isNull());
}

// With no board 9, the root logs its own request, the board look-up and the board's miss, in that
// order, and stops there. No line comes from any digital board, since none was reached.
TEST_F(ConfigRootTest, InterfaceOfMissingBoardGivesNullAfterTheBoardMissOnly) {
    m_capture.clear();
    EXPECT_TRUE(m_hConfig->getDigitalInterfaceConfig(9, 1).isNull());
    // With an empty text, find returns every line of the root logger, which is why exactly three
    // are expected.
    const auto vEvents = m_capture.find(s_szRootLogger, "");
    ASSERT_EQ(3u, vEvents.size()) << m_capture.dump();
    EXPECT_EQ("getting digital interface board=9 interface=1", vEvents[0].strMessage);
    EXPECT_EQ("getting digital board: 9", vEvents[1].strMessage);
    EXPECT_EQ("failed to get digital board: 9", vEvents[2].strMessage);
    EXPECT_EQ(0u, m_capture.count("voxmantle.pstn.config.DigitalBoardConfig", "")) << m_capture.dump();
}

// Providers are keyed by a fixed name, which for KorvaniProviderConfig is korvani, so a second
// provider of that kind is refused and deleted.
TEST_F(ConfigRootTest, ProviderNamesMatchExactly) {
    auto pDeleted = std::make_shared<int>(0);
    KorvaniProviderConfig* pFirst = new KorvaniProviderConfig();
    ASSERT_TRUE(m_hConfig->addProviderConfig(pFirst));
    EXPECT_FALSE(m_hConfig->addProviderConfig(new Tracked<KorvaniProviderConfig>(pDeleted)));
    EXPECT_EQ(1, *pDeleted);
    EXPECT_EQ(pFirst, m_hConfig->getProviderConfig("korvani").get());
    // Names match exactly: a change of case or a trailing space finds nothing.
    EXPECT_TRUE(m_hConfig->getProviderConfig("Korvani").isNull());
    EXPECT_TRUE(m_hConfig->getProviderConfig("korvani ").isNull());
    EXPECT_TRUE(m_hConfig->getProviderConfig(nullptr).isNull());
    // A null name is logged as an empty one after the colon.
    EXPECT_TRUE(m_capture.hasExact(s_szRootLogger, "failed to get provider: ", ERROR_LOG_LEVEL));
}

// The root holds a handle of its own, so after the set the count is 2: the test's and the root's.
TEST_F(ConfigRootTest, CallControlByHandleIsSharedAndTheSameHandleChangesNothing) {
    auto pDeleted = std::make_shared<int>(0);
    TSHandle<CallControlConfig> hFirst(new Tracked<CallControlConfig>(pDeleted));
    EXPECT_TRUE(m_hConfig->setCallControlConfig(hFirst));
    EXPECT_EQ(hFirst.get(), m_hConfig->getCallControlConfig().get());
    EXPECT_EQ(2, hFirst.getReferenceCount());
    // Setting the handle already held still reports success and adds no holder; the count stays 2.
    EXPECT_TRUE(m_hConfig->setCallControlConfig(hFirst));
    EXPECT_EQ(2, hFirst.getReferenceCount());

    m_capture.clear();
    // A null handle is refused by an assertion, and the current call control stays.
    EXPECT_FALSE(m_hConfig->setCallControlConfig(TSHandle<CallControlConfig>()));
    EXPECT_EQ(1u, m_capture.count(s_szRootLogger, assertionText("!in_hCallControlConfig.isNull()"), ERROR_LOG_LEVEL))
        << m_capture.dump();
    EXPECT_EQ(hFirst.get(), m_hConfig->getCallControlConfig().get());

    // Replaced by a new object: the first lives on with its other holder.
    EXPECT_TRUE(m_hConfig->setCallControlConfig(new CallControlConfig()));
    // Count 1 is the test's handle alone; the root no longer holds the first call control.
    EXPECT_EQ(1, hFirst.getReferenceCount());
    EXPECT_EQ(0, *pDeleted);
    hFirst = TSHandle<CallControlConfig>();
    EXPECT_EQ(1, *pDeleted);
}

// ------------------------------------------------------------------ boards
TEST(BoardConfigTest, DuplicateInterfaceLeavesTheFirstWithItsBoard) {
    // A board with interface 1, whose back reference points to that board.
    TSHandle<DigitalBoardConfig> hBoard(newBoard<DigitalBoardConfig>(1, "Main"));
    DigitalInterfaceConfig* pFirst = newInterface<DigitalInterfaceConfig>(1, "Span A");
    ASSERT_TRUE(hBoard->addDigitalInterfaceConfig(pFirst));
    EXPECT_EQ(hBoard.get(), pFirst->getBoardConfig().get());

    auto pDeleted = std::make_shared<int>(0);
    auto* pSecond = new Tracked<DigitalInterfaceConfig>(pDeleted);
    pSecond->setID(1);
    // A second interface 1 is refused and deleted; the first keeps its place and its board
    // reference.
    EXPECT_FALSE(hBoard->addDigitalInterfaceConfig(pSecond));
    EXPECT_EQ(1, *pDeleted);
    EXPECT_EQ(pFirst, hBoard->getDigitalInterfaceConfig(1).get());
    EXPECT_EQ(hBoard.get(), pFirst->getBoardConfig().get());
}

// Interface IDs need only be unique within a board: ID 3 goes onto both boards, and each interface
// points back to its own.
TEST(BoardConfigTest, SameInterfaceIdOnTwoBoardsIsAllowed) {
    TSHandle<AnalogBoardConfig> hBoard1(newBoard<AnalogBoardConfig>(1));
    TSHandle<AnalogBoardConfig> hBoard2(newBoard<AnalogBoardConfig>(2));
    EXPECT_TRUE(hBoard1->addAnalogInterfaceConfig(newInterface<AnalogInterfaceConfig>(3)));
    EXPECT_TRUE(hBoard2->addAnalogInterfaceConfig(newInterface<AnalogInterfaceConfig>(3)));
    EXPECT_EQ(hBoard2.get(), hBoard2->getAnalogInterfaceConfig(3)->getBoardConfig().get());
}

// The ordering compares IDs as unsigned 32-bit values. As a signed int, 0x80000000 would be
// negative and sort before 1; here it sorts after. Equal IDs give false both ways, as a strict
// ordering requires.
TEST(BoardConfigTest, OrderingOfInterfacesIsUnsignedAndRefusesNullHandles) {
    Telvaro::Test::LogCapture capture;
    TSHandle<DigitalInterfaceConfig> hLow(newInterface<DigitalInterfaceConfig>(1));
    TSHandle<DigitalInterfaceConfig> hHigh(newInterface<DigitalInterfaceConfig>(0x80000000u));
    EXPECT_TRUE(isDigitalInterfaceLessThan(hLow, hHigh));
    EXPECT_FALSE(isDigitalInterfaceLessThan(hHigh, hLow));
    EXPECT_FALSE(isDigitalInterfaceLessThan(hLow, hLow));
    EXPECT_EQ(0u, capture.count("", "Assertion failed"));

    // A null handle on either side gives false and an assertion line from that board kind's logger
    // naming the side.
    EXPECT_FALSE(isDigitalInterfaceLessThan(TSHandle<DigitalInterfaceConfig>(), hLow));
    EXPECT_EQ(1u, capture.count("voxmantle.pstn.config.DigitalBoardConfig", assertionText("!in_hX.isNull()")));
    EXPECT_FALSE(isAnalogInterfaceLessThan(TSHandle<AnalogInterfaceConfig>(new AnalogInterfaceConfig()),
                                           TSHandle<AnalogInterfaceConfig>()));
    EXPECT_EQ(1u, capture.count("voxmantle.pstn.config.AnalogBoardConfig", assertionText("!in_hY.isNull()")));
}

// A fresh board has an empty name and model. The top unsigned ID and a model with spaces, dots and
// a slash are kept as given, and a null model reads back empty.
TEST(BoardConfigTest, FieldsKeepWhatTheReaderSets) {
    TSHandle<BoardConfig> hBoard(new BoardConfig());
    EXPECT_EQ("", hBoard->getDisplayName());
    EXPECT_EQ("", hBoard->getModel());
    hBoard->setID(0xFFFFFFFFu);
    hBoard->setModel("TX-4000 rev.B/2");
    EXPECT_EQ(0xFFFFFFFFu, hBoard->getID());
    EXPECT_EQ("TX-4000 rev.B/2", hBoard->getModel());
    hBoard->setModel(nullptr);
    EXPECT_EQ("", hBoard->getModel());
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
