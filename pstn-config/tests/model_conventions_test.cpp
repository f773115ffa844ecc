// The shared conventions over the root, the boards and the audio
// configuration, one row per operation; plus the stored enumeration values
// and the checks of names and paths read from the configuration.
#include <telvaro/pstn/AudioConfig.h>
#include <telvaro/pstn/CallControlConfig.h>
#include <telvaro/pstn/Config.h>
#include <telvaro/pstn/Country.h>
#include <telvaro/pstn/KorvaniAnalogBoardConfig.h>
#include <telvaro/pstn/KorvaniDigitalBoardConfig.h>
#include <telvaro/pstn/KorvaniProviderConfig.h>
#include <telvaro/pstn/ModelConventions.h>

#include "ConventionTable.h"

#include <gtest/gtest.h>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

// Drives the shared convention fixtures with one row per operation of the root Config, the digital
// and analog boards and the audio configuration: adders, look-ups, listings, setters and display
// names. Each row builder receives the operation under test as lambdas, together with the logger
// name and the log texts the row expects. The shared fixture code stays the same and only these
// rows differ. Standalone tests then cover handing back an object the tree already holds, the
// numbers pinned for stored enumerations, the resolution of path attributes under the installation
// directory, and the refusal of tone set names that contain path steps.
const char* const s_szRootLogger = "voxmantle.pstn.Config";
const char* const s_szDigitalBoardLogger = "voxmantle.pstn.config.DigitalBoardConfig";
const char* const s_szAnalogBoardLogger = "voxmantle.pstn.config.AnalogBoardConfig";
const char* const s_szAudioLogger = "voxmantle.pstn.config.AudioConfig";

// Both variants get ID 5 and differ only in display name, so two filled boards collide on ID. The
// board rows expect the 'Board A' name in the success text and only the ID in the failure text.
template <class Board>
void fillBoard(Board& io_board, int in_iWhich) {
    io_board.setID(5);
    io_board.setDisplayName(in_iWhich == 1 ? "Board A" : "Board B");
}

// Same pattern for interfaces, with ID 1. Unlike the board rows, the interface rows expect the
// failure text to carry the name 'Span B' after the ID.
template <class Interface>
void fillInterface(Interface& io_interface, int in_iWhich) {
    io_interface.setID(1);
    io_interface.setDisplayName(in_iWhich == 1 ? "Span A" : "Span B");
}

// ------------------------------------------------------------------ adders
std::vector<AdderRow> adderRows() {
    // Each row gives, in order: the row name, the logger, the adder's parameter name, the success
    // and failure log texts, the adder, a filler for the new object and a getter for what was
    // stored. The two addBoardConfig rows expect the same texts and getters as the kind-specific
    // adders, so the generic adder must route digital and analog boards to the maps that
    // getDigitalBoardConfig and getAnalogBoardConfig read.
    return {
        makeAdderRow<Config, KorvaniProviderConfig>(
            "Config_addProviderConfig", s_szRootLogger, "in_pNewProviderConfig", "adding new provider: korvani",
            "failed to all new provider: korvani",
            [](Config& p, KorvaniProviderConfig* c) { return p.addProviderConfig(c); },
            [](KorvaniProviderConfig&, int) {},
            [](const Config& p) { return TSHandle<Object>(p.getProviderConfig("korvani")); }),
        makeAdderRow<Config, KorvaniDigitalBoardConfig>(
            "Config_addDigitalBoardConfig", s_szRootLogger, "in_pNewDigitalBoardConfig",
            "adding new digital board: 5<Board A>", "failed to add new digital board: 5",
            [](Config& p, KorvaniDigitalBoardConfig* c) { return p.addDigitalBoardConfig(c); },
            fillBoard<KorvaniDigitalBoardConfig>,
            [](const Config& p) { return TSHandle<Object>(p.getDigitalBoardConfig(5)); }),
        makeAdderRow<Config, KorvaniAnalogBoardConfig>(
            "Config_addAnalogBoardConfig", s_szRootLogger, "in_pNewAnalogBoardConfig",
            "adding new analog board: 5<Board A>", "failed to add new analog board: 5",
            [](Config& p, KorvaniAnalogBoardConfig* c) { return p.addAnalogBoardConfig(c); },
            fillBoard<KorvaniAnalogBoardConfig>,
            [](const Config& p) { return TSHandle<Object>(p.getAnalogBoardConfig(5)); }),
        makeAdderRow<Config, DigitalBoardConfig>(
            "Config_addBoardConfig_digital", s_szRootLogger, "in_pNewBoardConfig",
            "adding new digital board: 5<Board A>", "failed to add new digital board: 5",
            [](Config& p, DigitalBoardConfig* c) { return p.addBoardConfig(c); }, fillBoard<DigitalBoardConfig>,
            [](const Config& p) { return TSHandle<Object>(p.getDigitalBoardConfig(5)); }),
        makeAdderRow<Config, AnalogBoardConfig>(
            "Config_addBoardConfig_analog", s_szRootLogger, "in_pNewBoardConfig",
            "adding new analog board: 5<Board A>", "failed to add new analog board: 5",
            [](Config& p, AnalogBoardConfig* c) { return p.addBoardConfig(c); }, fillBoard<AnalogBoardConfig>,
            [](const Config& p) { return TSHandle<Object>(p.getAnalogBoardConfig(5)); }),
        makeAdderRow<DigitalBoardConfig, DigitalInterfaceConfig>(
            "DigitalBoardConfig_addDigitalInterfaceConfig", s_szDigitalBoardLogger, "in_pNewDigitalInterfaceConfig",
            "adding new digital interface: 1<Span A>", "failed to add new digital interface: 1<Span B>",
            [](DigitalBoardConfig& p, DigitalInterfaceConfig* c) { return p.addDigitalInterfaceConfig(c); },
            fillInterface<DigitalInterfaceConfig>,
            [](const DigitalBoardConfig& p) { return TSHandle<Object>(p.getDigitalInterfaceConfig(1)); }),
        makeAdderRow<AnalogBoardConfig, AnalogInterfaceConfig>(
            "AnalogBoardConfig_addAnalogInterfaceConfig", s_szAnalogBoardLogger, "in_pNewAnalogInterfaceConfig",
            "adding new analog interface: 1<Span A>", "failed to add new analog interface: 1<Span B>",
            [](AnalogBoardConfig& p, AnalogInterfaceConfig* c) { return p.addAnalogInterfaceConfig(c); },
            fillInterface<AnalogInterfaceConfig>,
            [](const AnalogBoardConfig& p) { return TSHandle<Object>(p.getAnalogInterfaceConfig(1)); }),
    };
}
// rowName is the parameter name generator, so each instantiated case is named from its row rather
// than by index.
INSTANTIATE_TEST_SUITE_P(RootAndBoards, AdderConventionTest, ::testing::ValuesIn(adderRows()), rowName<AdderRow>);

// ---------------------------------------------------------------- look-ups
std::vector<LookUpRow> lookUpRows() {
    // Each row pairs a getter that should find the added object with one that should miss it. In
    // the provider row only the case differs: 'korvani' is found and 'Korvani' is not, so names
    // are matched with case, and the failure text keeps the caller's spelling.
    return {
        makeLookUpRow<Config, KorvaniProviderConfig>(
            "Config_getProviderConfig", s_szRootLogger, "getting provider: korvani",
            "failed to get provider: Korvani",
            [](Config& p, KorvaniProviderConfig* c) { return p.addProviderConfig(c); }, [](KorvaniProviderConfig&) {},
            [](const Config& p) { return TSHandle<Object>(p.getProviderConfig("korvani")); },
            [](const Config& p) { return TSHandle<Object>(p.getProviderConfig("Korvani")); }),
        makeLookUpRow<Config, DigitalBoardConfig>(
            "Config_getDigitalBoardConfig", s_szRootLogger, "getting digital board: 3",
            "failed to get digital board: 4",
            [](Config& p, DigitalBoardConfig* c) { return p.addDigitalBoardConfig(c); },
            [](DigitalBoardConfig& c) { c.setID(3); },
            [](const Config& p) { return TSHandle<Object>(p.getDigitalBoardConfig(3)); },
            [](const Config& p) { return TSHandle<Object>(p.getDigitalBoardConfig(4)); }),
        // A board of one kind is never found in the other kind's map.
        makeLookUpRow<Config, AnalogBoardConfig>(
            "Config_getAnalogBoardConfig", s_szRootLogger, "getting analog board: 3",
            "failed to get analog board: 4294967295",
            [](Config& p, AnalogBoardConfig* c) {
                // The digital board holds the very ID the missing analog getter asks for. The
                // failure text prints that ID in decimal, as 4294967295.
                DigitalBoardConfig* pDigital = new DigitalBoardConfig();
                pDigital->setID(0xFFFFFFFFu);
                // && stops at the first failed add, so a refused digital board fails the row
                // without the analog add being tried.
                return p.addDigitalBoardConfig(pDigital) && p.addAnalogBoardConfig(c);
            },
            [](AnalogBoardConfig& c) { c.setID(3); },
            [](const Config& p) { return TSHandle<Object>(p.getAnalogBoardConfig(3)); },
            [](const Config& p) { return TSHandle<Object>(p.getAnalogBoardConfig(0xFFFFFFFFu)); }),
        makeLookUpRow<DigitalBoardConfig, DigitalInterfaceConfig>(
            "DigitalBoardConfig_getDigitalInterfaceConfig", s_szDigitalBoardLogger, "getting digital interface: 0",
            "failed to get digital interface: 7",
            [](DigitalBoardConfig& p, DigitalInterfaceConfig* c) { return p.addDigitalInterfaceConfig(c); },
            [](DigitalInterfaceConfig& c) { c.setID(0); },
            [](const DigitalBoardConfig& p) { return TSHandle<Object>(p.getDigitalInterfaceConfig(0)); },
            [](const DigitalBoardConfig& p) { return TSHandle<Object>(p.getDigitalInterfaceConfig(7)); }),
        makeLookUpRow<AnalogBoardConfig, AnalogInterfaceConfig>(
            "AnalogBoardConfig_getAnalogInterfaceConfig", s_szAnalogBoardLogger, "getting analog interface: 2",
            "failed to get analog interface: 1",
            [](AnalogBoardConfig& p, AnalogInterfaceConfig* c) { return p.addAnalogInterfaceConfig(c); },
            [](AnalogInterfaceConfig& c) { c.setID(2); },
            [](const AnalogBoardConfig& p) { return TSHandle<Object>(p.getAnalogInterfaceConfig(2)); },
            [](const AnalogBoardConfig& p) { return TSHandle<Object>(p.getAnalogInterfaceConfig(1)); }),
    };
}
INSTANTIATE_TEST_SUITE_P(RootAndBoards, LookUpConventionTest, ::testing::ValuesIn(lookUpRows()),
                         rowName<LookUpRow>);

// ---------------------------------------------------------------- listings
std::vector<ListingRow> listingRows() {
    // The first row adds IDs out of order and includes the edge values 0 and 0xFFFFFFFF. The last
    // row lists a board with no interfaces at all.
    return {
        makeListingRow<DigitalBoardConfig, DigitalInterfaceConfig, TSHandle<DigitalInterfaceConfig>>(
            "DigitalBoardConfig_getDigitalInterfacesConfig", s_szDigitalBoardLogger,
            "out_vecDigitalInterfaceConfig.empty()", "getting all digital interfaces", {4, 0, 2, 0xFFFFFFFFu, 10},
            [](DigitalBoardConfig& p, DigitalInterfaceConfig* c) { return p.addDigitalInterfaceConfig(c); },
            [](DigitalInterfaceConfig& c, unsigned k) { c.setID(k); },
            [](const DigitalBoardConfig& p, std::vector<TSHandle<DigitalInterfaceConfig>>& v) {
                // The listing fills the caller's vector. The row's third string is the text of a
                // check on that vector being empty.
                return p.getDigitalInterfacesConfig(v);
            },
            [](const TSHandle<DigitalInterfaceConfig>& h) { return unsigned(h->getID()); }),
        makeListingRow<AnalogBoardConfig, AnalogInterfaceConfig, TSHandle<AnalogInterfaceConfig>>(
            "AnalogBoardConfig_getAnalogInterfacesConfig", s_szAnalogBoardLogger,
            "out_vecAnalogInterfaceConfig.empty()", "getting all analog interfaces", {3, 1, 2},
            [](AnalogBoardConfig& p, AnalogInterfaceConfig* c) { return p.addAnalogInterfaceConfig(c); },
            [](AnalogInterfaceConfig& c, unsigned k) { c.setID(k); },
            [](const AnalogBoardConfig& p, std::vector<TSHandle<AnalogInterfaceConfig>>& v) {
                return p.getAnalogInterfacesConfig(v);
            },
            [](const TSHandle<AnalogInterfaceConfig>& h) { return unsigned(h->getID()); }),
        makeListingRow<DigitalBoardConfig, DigitalInterfaceConfig, TSHandle<DigitalInterfaceConfig>>(
            "DigitalBoardConfig_noInterfaces", s_szDigitalBoardLogger, "out_vecDigitalInterfaceConfig.empty()",
            "getting all digital interfaces", {},
            [](DigitalBoardConfig& p, DigitalInterfaceConfig* c) { return p.addDigitalInterfaceConfig(c); },
            [](DigitalInterfaceConfig& c, unsigned k) { c.setID(k); },
            [](const DigitalBoardConfig& p, std::vector<TSHandle<DigitalInterfaceConfig>>& v) {
                return p.getDigitalInterfacesConfig(v);
            },
            [](const TSHandle<DigitalInterfaceConfig>& h) { return unsigned(h->getID()); }),
    };
}
INSTANTIATE_TEST_SUITE_P(Boards, ListingConventionTest, ::testing::ValuesIn(listingRows()), rowName<ListingRow>);

// ----------------------------------------------------------------- setters
std::vector<SetterRow> setterRows() {
    // In the audio rows, the first type after the parent is the hardware subclass the row creates.
    // The second is the base type that the setter takes and the getter returns.
    return {
        makeSetterRow<Config, CallControlConfig>(
            "Config_setCallControlConfig", s_szRootLogger, "!pCallControlConfig.isNull()",
            [](Config& p, CallControlConfig* c) { return p.setCallControlConfig(c); },
            [](const Config& p) { return TSHandle<Object>(p.getCallControlConfig()); }),
        makeSetterRow<AudioConfig, HardwareEchoCancellationConfig, EchoCancellationConfig>(
            "AudioConfig_setEchoCancellationConfig", s_szAudioLogger, "!pEchoCancellationConfig.isNull()",
            [](AudioConfig& p, EchoCancellationConfig* c) { return p.setEchoCancellationConfig(c); },
            [](const AudioConfig& p) { return TSHandle<Object>(p.getEchoCancellationConfig()); }),
        makeSetterRow<AudioConfig, HardwareAcousticEchoCancellationConfig, AcousticEchoCancellationConfig>(
            "AudioConfig_setAcousticEchoCancellationConfig", s_szAudioLogger,
            "!pAcousticEchoCancellationConfig.isNull()",
            [](AudioConfig& p, AcousticEchoCancellationConfig* c) { return p.setAcousticEchoCancellationConfig(c); },
            [](const AudioConfig& p) { return TSHandle<Object>(p.getAcousticEchoCancellationConfig()); }),
        makeSetterRow<AudioConfig, HardwareLevelControlConfig, LevelControlConfig>(
            "AudioConfig_setLevelControlConfig", s_szAudioLogger, "!pLevelControlConfig.isNull()",
            [](AudioConfig& p, LevelControlConfig* c) { return p.setLevelControlConfig(c); },
            [](const AudioConfig& p) { return TSHandle<Object>(p.getLevelControlConfig()); }),
        makeSetterRow<AudioConfig, HardwareBackgroundNoiseAttenuationConfig, BackgroundNoiseAttenuationConfig>(
            "AudioConfig_setBackgroundNoiseAttenuationConfig", s_szAudioLogger,
            "!pBackgroundNoiseAttenuationConfig.isNull()",
            [](AudioConfig& p, BackgroundNoiseAttenuationConfig* c) {
                return p.setBackgroundNoiseAttenuationConfig(c);
            },
            [](const AudioConfig& p) { return TSHandle<Object>(p.getBackgroundNoiseAttenuationConfig()); }),
        makeSetterRow<AudioConfig, HardwareDtmfRemovalConfig, DtmfRemovalConfig>(
            "AudioConfig_setDtmfRemovalConfig", s_szAudioLogger, "!pDtmfRemovalConfig.isNull()",
            [](AudioConfig& p, DtmfRemovalConfig* c) { return p.setDtmfRemovalConfig(c); },
            [](const AudioConfig& p) { return TSHandle<Object>(p.getDtmfRemovalConfig()); }),
    };
}
INSTANTIATE_TEST_SUITE_P(RootAndAudio, SetterConventionTest, ::testing::ValuesIn(setterRows()),
                         rowName<SetterRow>);

// ----------------------------------------------------------- display names
INSTANTIATE_TEST_SUITE_P(Boards, DisplayNameConventionTest,
                         ::testing::Values(makeDisplayNameRow<BoardConfig>("BoardConfig"),
                                           makeDisplayNameRow<KorvaniDigitalBoardConfig>("KorvaniDigitalBoardConfig")),
                         rowName<DisplayNameRow>);

// A caller handing back an object the tree already holds must not make it
// deleted under the tree's feet.
TEST(SameObjectAgainTest, IsRefusedByAddersAndIgnoredBySettersWithoutDeletingIt) {
    // The capture is created before any call, so it sees the messages from both halves of the
    // test.
    Telvaro::Test::LogCapture capture;
    TSHandle<Config> hConfig(new Config());
    DigitalBoardConfig* pBoard = new DigitalBoardConfig();
    pBoard->setID(8);
    ASSERT_TRUE(hConfig->addDigitalBoardConfig(pBoard));
    // The second add hands over a pointer the map already owns. It is refused with exactly one
    // error, and the next lines check that the stored board is neither replaced nor freed.
    EXPECT_FALSE(hConfig->addDigitalBoardConfig(pBoard));
    EXPECT_EQ(1u, capture.countExact(s_szRootLogger, "failed to add new digital board: 8", ERROR_LOG_LEVEL));
    EXPECT_EQ(pBoard, hConfig->getDigitalBoardConfig(8).get());
    EXPECT_EQ(pBoard->getID(), 8u);  // still alive (the sanitizer checks the access)

    TSHandle<AudioConfig> hAudio(new AudioConfig());
    HardwareLevelControlConfig* pLevel = new HardwareLevelControlConfig();
    ASSERT_TRUE(hAudio->setLevelControlConfig(pLevel));
    // Setting the pointer already held returns true. The getter's handle still reports a reference
    // count of 1, so no reference was added or dropped.
    EXPECT_TRUE(hAudio->setLevelControlConfig(pLevel));
    EXPECT_EQ(1, hAudio->getLevelControlConfig().getReferenceCount());
    // The write goes through the caller's raw pointer and the read goes through the getter. Seeing
    // 3 shows that the stored object is the one handed in, not a copy, and that it is still alive.
    pLevel->setGainIndB(3);
    EXPECT_EQ(3, TSHandle<HardwareLevelControlConfig>(hAudio->getLevelControlConfig(), DynamicCast)->getGainIndB());
}

// ------------------------------------------------ stored enumeration values
// Readers in other subsystems compare these as numbers.
TEST(StoredEnumerationValuesTest, AreTheContractedNumbers) {
    // Values are widened to long so that enumerations of different types fit in one table. The
    // name labels a failing row.
    struct Case {
        const char* szName;
        long lValue;
        long lExpected;
    };
    const Case cases[] = {
        {"EchoCancellationConfig::eHARDWARE", EchoCancellationConfig::eHARDWARE, 1},
        {"AcousticEchoCancellationConfig::eHARDWARE", AcousticEchoCancellationConfig::eHARDWARE, 1},
        {"LevelControlConfig::eHARDWARE", LevelControlConfig::eHARDWARE, 1},
        {"BackgroundNoiseAttenuationConfig::eHARDWARE", BackgroundNoiseAttenuationConfig::eHARDWARE, 1},
        {"DtmfRemovalConfig::eHARDWARE", DtmfRemovalConfig::eHARDWARE, 1},
        {"EC mode DISABLED", HardwareEchoCancellationConfig::eDISABLED, 1},
        {"EC mode NORMAL", HardwareEchoCancellationConfig::eNORMAL, 2},
        {"EC mode SPEECH_RECOGNIZER_FRIENDLY", HardwareEchoCancellationConfig::eSPEECH_RECOGNIZER_FRIENDLY, 3},
        {"EC comfort noise DISABLED", HardwareEchoCancellationConfig::eCOMFORT_NOISE_DISABLED, 1},
        {"EC comfort noise NORMAL", HardwareEchoCancellationConfig::eCOMFORT_NOISE_NORMAL, 2},
        {"EC double talk OPTIMAL", HardwareEchoCancellationConfig::eOPTIMAL, 1},
        {"EC double talk MORE_RESIDUAL_ECHO", HardwareEchoCancellationConfig::eMORE_RESIDUAL_ECHO, 2},
        {"EC double talk MORE_CLIPPING", HardwareEchoCancellationConfig::eMORE_CLIPPING, 3},
        {"AEC mode DISABLED", HardwareAcousticEchoCancellationConfig::eDISABLED, 1},
        {"AEC mode NORMAL", HardwareAcousticEchoCancellationConfig::eNORMAL, 2},
        {"LC mode DISABLED", HardwareLevelControlConfig::eDISABLED, 1},
        {"LC mode AUTOMATIC", HardwareLevelControlConfig::eAUTOMATIC, 2},
        {"LC mode MANUAL", HardwareLevelControlConfig::eMANUAL, 3},
        {"LC direction TO_PSTN", HardwareLevelControlConfig::eTO_PSTN, 1},
        {"LC direction FROM_PSTN", HardwareLevelControlConfig::eFROM_PSTN, 2},
        {"LC direction ALL", HardwareLevelControlConfig::eALL, 3},
        {"BNA mode DISABLED", HardwareBackgroundNoiseAttenuationConfig::eDISABLED, 1},
        {"BNA mode ENABLED", HardwareBackgroundNoiseAttenuationConfig::eENABLED, 2},
        {"BNA direction TO_PSTN", HardwareBackgroundNoiseAttenuationConfig::eTO_PSTN, 1},
        {"BNA direction FROM_PSTN", HardwareBackgroundNoiseAttenuationConfig::eFROM_PSTN, 2},
        {"BNA direction ALL", HardwareBackgroundNoiseAttenuationConfig::eALL, 3},
        {"DTMF mode DISABLED", HardwareDtmfRemovalConfig::eDISABLED, 1},
        {"DTMF mode ENABLED", HardwareDtmfRemovalConfig::eENABLED, 2},
        {"DTMF direction TO_PSTN", HardwareDtmfRemovalConfig::eTO_PSTN, 1},
        {"DTMF direction FROM_PSTN", HardwareDtmfRemovalConfig::eFROM_PSTN, 2},
        {"DTMF direction ALL", HardwareDtmfRemovalConfig::eALL, 3},
        {"Country FCC", Country::eFCC, 0},
        {"Country TBR21", Country::eTBR21, 1},
        {"Country FRANCE", Country::eFRANCE, 21},
        {"Country NEWZEALAND", Country::eNEWZEALAND, 46},
        {"Country SLOVENIA", Country::eSLOVENIA, 60},
        {"Country USA", Country::eUSA, 71},
        {"Country YEMEN", Country::eYEMEN, 72},
        {"Country INVALID", Country::eINVALID, 73},
        {"Priority NORMAL", Priority::NORMAL, 2},
        {"Media PCMU", Media::Format::eTYPE_PCMU, 0},
        {"Media PCMA", Media::Format::eTYPE_PCMA, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lExpected, c.lValue) << c.szName;
    // Stored as 32-bit integers.
    static_assert(sizeof(HardwareLevelControlConfig::Mode) == 4, "32-bit enumeration");
    static_assert(sizeof(HardwareEchoCancellationConfig::DoubleTalkBehavior) == 4, "32-bit enumeration");
    static_assert(sizeof(Country::Type) == 4, "32-bit enumeration");
}

// ------------------------------------------- names and paths from the file
TEST(PathAttributeTest, IsResolvedUnderTheInstallationDirectoryOrRefused) {
    struct Case {
        const char* szInstallDir;
        const char* szPath;
        bool bAccepted;
        const char* szResolved;  // when accepted
    };
    // A relative path is joined to the installation directory with one slash, whether or not the
    // directory ends in one. An absolute path is kept as written when it is the directory itself
    // or lies under it. '/opt/voxother' is refused because the match must end at a path step, not
    // just share a string prefix. Any '..' step is refused, even 'logs/..', which would land back
    // in the directory. An empty path or an empty installation directory is refused.
    const Case cases[] = {
        {"/opt/vox", "logs/DChannelPcapFiles/", true, "/opt/vox/logs/DChannelPcapFiles/"},
        {"/opt/vox/", "logs/pcap", true, "/opt/vox/logs/pcap"},
        {"/opt/vox", "/opt/vox/logs/pcap/", true, "/opt/vox/logs/pcap/"},
        {"/opt/vox", "/opt/vox", true, "/opt/vox"},
        {"/opt/vox", "/opt/voxother/pcap", false, ""},
        {"/opt/vox", "/etc/", false, ""},
        {"/opt/vox", "/tmp/pcap", false, ""},
        {"/opt/vox", "../etc", false, ""},
        {"/opt/vox", "logs/../../etc", false, ""},
        {"/opt/vox", "/opt/vox/../../etc", false, ""},
        {"/opt/vox", "logs/..", false, ""},
        {"/opt/vox", "", false, ""},
        {"", "/logs/pcap", false, ""},
    };
    // A fresh capture per case keeps the expected error count at exactly zero or one.
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        const Logger logger("voxmantle.pstn.config.test");
        // The sentinel shows the output is written only on acceptance and left as it was on
        // refusal.
        std::string strResolved("untouched");
        EXPECT_EQ(c.bAccepted,
                  resolveInstallationPath(logger, c.szInstallDir, "PcapFilesFolder", c.szPath, strResolved,
                                          TELVARO_PSTN_HERE))
            << c.szInstallDir << " + " << c.szPath;
        EXPECT_EQ(c.bAccepted ? std::string(c.szResolved) : std::string("untouched"), strResolved) << c.szPath;
        // Accepted paths log no error, and each refusal logs one that names the attribute.
        EXPECT_EQ(c.bAccepted ? 0u : 1u,
                  capture.count("voxmantle.pstn.config.test", "refused path attribute PcapFilesFolder",
                                ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

TEST(PathAttributeTest, NullPathIsRefused) {
    const Logger logger("voxmantle.pstn.config.test");
    std::string strResolved("untouched");
    // A null path is refused in the same way as an empty one, and the output stays unchanged.
    EXPECT_FALSE(resolveInstallationPath(logger, "/opt/vox", "PcapFilesFolder", nullptr, strResolved,
                                         TELVARO_PSTN_HERE));
    EXPECT_EQ("untouched", strResolved);
}

TEST(ToneSetNameTest, NamesThatCouldLeaveTheirFolderAreRefused) {
    struct Case {
        const char* szName;
        bool bAccepted;
    };
    // Names that hold a '/' and the bare '..' are refused. A dot inside a name, as in 'tones.v2',
    // is accepted, and so is the empty name.
    const Case cases[] = {{"us", true},        {"", true},         {"tones.v2", true},  {"../etc/passwd", false},
                          {"a/b", false},      {"/abs", false},    {"..", false},       {nullptr, false}};
    for (const Case& c : cases) {
        Telvaro::Test::LogCapture capture;
        TSHandle<AudioConfig> hAudio(new AudioConfig());
        // A known prior value makes a refusal visible, because the name must then still read
        // 'previous'.
        ASSERT_TRUE(hAudio->setToneSetName("previous"));
        // The null guard keeps the failure message from streaming a null char pointer.
        EXPECT_EQ(c.bAccepted, hAudio->setToneSetName(c.szName)) << (c.szName ? c.szName : "(null)");
        // The conditional builds std::string from c.szName only for accepted cases. None of those
        // holds the null name, so no string is ever made from a null pointer.
        EXPECT_EQ(c.bAccepted ? std::string(c.szName) : std::string("previous"), hAudio->getToneSetName());
        EXPECT_EQ(c.bAccepted ? 0u : 1u, capture.count(s_szAudioLogger, "refused tone set name", ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
