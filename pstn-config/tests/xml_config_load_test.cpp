// Loading a PSTN configuration file: broken files (one fault each) fail with
// the message that names the faulty element and its line, and leave the
// caller's model as it was; hostile files are refused within bounds; the
// schema and xmllint agree on every file; the parameters and the raw dump.
#include <telvaro/TrieConfiguration.h>
#include <telvaro/pstn/KorvaniDigitalInterfaceConfig.h>
#include <telvaro/pstn/XmlConfig.h>

#include <xml/XmlUtil.h>

#include "XmlConfigImpl.h"

#include "FifoCall.h"
#include "LogCapture.h"
#include "PstnConfigFiles.h"
#include "SchemaPullIns.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

const char* const s_szConfigLogger = "voxmantle.pstn.config.XmlConfig";

// One broken file: the example with one text replaced.  The expected text
// may hold {file} (the file's name) and {line} (the line of the replaced
// text plus in_iLineOffset).
struct BrokenCase {
    const char* szName;
    const char* szFind;
    const char* szReplace;
    const char* szExpected;
    int iLineOffset;
    bool bSchemaValid;  // what the schema (and so xmllint) says of the file
};

const BrokenCase s_brokenCases[] = {
    {"NotXml", "<boards>", "<boards", "{file}:{line}: ", 1, false},
    {"SchemaViolation", "framing=\"ESF\"", "framing=\"ESX\"", "{file}:{line}: element digitalT1: ", 0, false},
    {"ValueOutOfRange", "linkbay=\"7\"", "linkbay=\"4294967296\"", "{file}:{line}: element korvaniAnalogBoard: ", 0,
     false},
    {"UnknownBoardReference", "<interface boardID=\"2\"/>", "<interface boardID=\"9\"/>",
     "=9] for interface physical config interface declared in file {file} at line {line}. Make sure to provide a "
     "valid board ID",
     0, true},
    {"OverlappingBChannelRanges", "firstChannel=\"17\" lastChannel=\"31\"", "firstChannel=\"15\" lastChannel=\"31\"",
     "Invalid B-Channel range /pstnConfiguration/callControl/isdn/fasConfig/applyTo/span/range[2] for isdn fas "
     "config span declared in file {file} at line {line}.",
     0, true},
    {"NfasMemberWithoutSpan", "boardID=\"1\" interfaceID=\"4\">", "boardID=\"1\" interfaceID=\"9\">",
     "/interfaceID=9] for isdn fas config member declared in file {file} at line {line}. Make sure to provide a valid "
     "interface ID whithin the context of boardID=1",
     0, true},
    {"DuplicateInterfaceId", "<span ID=\"2\" displayName=\"Span 2\"", "<span ID=\"1\" displayName=\"Span 2\"",
     "Configuration of the board korvaniDigitalBoard declared in file {file} at line {line} contains one ore more "
     "errors. ",
     -2, true},
    {"DuplicateBoardId", "<korvaniDigitalBoard ID=\"2\"", "<korvaniDigitalBoard ID=\"1\"",
     "Configuration of the board korvaniDigitalBoard declared in file {file} at line {line} was refused by the "
     "configuration model. ",
     0, true},
    {"DuplicateChannelGroupId", "<channelGroup ID=\"fxo-lines\"", "<channelGroup ID=\"pstn-in\"",
     "Call Control configuration declared in file {file} at line {line} contains one ore more errors. ", -6, true},
    {"AnalogInterfaceWithoutPhysicalConfiguration", "<interface boardID=\"3\"/>",
     "<interface boardID=\"3\" interfaceID=\"1\"/>",
     "Analog interface \"b3(Analog Board)ai2(Line 2)\" has not physical configuration. Please make sure to apply a "
     "physical configuration to this interface.",
     0, true},
    {"DigitalInterfaceWithoutPhysicalConfiguration", "<interface boardID=\"1\" interfaceID=\"4\"/>", "",
     "Digital interface \"b1(T1 Board)di4(Span 4)\" has not physical configuration. Please make sure to apply a "
     "physical configuration to this interface.",
     0, true},
    {"LinkbayUsedTwice", "linkbay=\"6\"", "linkbay=\"7\"",
     "Digital Interface \"b2(E1 Board)di2(E1 span 2)\" has an already used linkbay number: 7. Please make sure every "
     "analog board and Digital interface has a unique linkbay number.",
     0, true},
    {"AnalogInterfaceWithoutCallControl", "<line boardID=\"3\" channelGroupID",
     "<line boardID=\"3\" interfaceID=\"1\" channelGroupID",
     "Analog interface \"b3(Analog Board)ai4(Line 4)\" has no call-control configuration. Please make sure to apply "
     "a call- control configuration to this interface.",
     0, true},
    {"DigitalInterfaceWithoutCallControl",
     "          <member nfasInterfaceID=\"3\" DChannelMode=\"DISABLED\" boardID=\"1\" interfaceID=\"4\">\n"
     "            <range channelGroupID=\"pstn-in\" firstChannel=\"1\" lastChannel=\"24\"/>\n"
     "          </member>\n",
     "",
     "Digital interface \"b1(T1 Board)di4(Span 4)\" has no call-control configuration. Please make sure to apply a "
     "call- control configuration to this interface.",
     0, true},
};

std::string substitute(std::string in_strText, const std::string& in_strFile, int in_iLine) {
    for (std::size_t uiAt; (uiAt = in_strText.find("{file}")) != std::string::npos;)
        in_strText.replace(uiAt, 6, in_strFile);
    for (std::size_t uiAt; (uiAt = in_strText.find("{line}")) != std::string::npos;)
        in_strText.replace(uiAt, 6, std::to_string(in_iLine));
    return in_strText;
}

class BrokenFileTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFileTest, FailsWithTheMessageOfTheFaultAndLeavesTheModelAsItWas) {
    const BrokenCase& broken = GetParam();
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/broken.xml";
    const std::string strExample = readText(exampleFile());
    const std::size_t uiAt = strExample.find(broken.szFind);
    ASSERT_NE(std::string::npos, uiAt);
    const int iLine = 1 + static_cast<int>(std::count(strExample.begin(), strExample.begin() + uiAt, '\n'));
    writeText(strFile, exampleWith(broken.szFind, broken.szReplace));

    // A model already loaded from the example and an empty one: the broken
    // file is refused by both, with the message of its fault.
    XmlConfig loaded;
    ASSERT_TRUE(loaded.load(exampleFile().c_str(), schemaFile().c_str()));
    XmlConfig empty;
    EXPECT_FALSE(loaded.load(strFile.c_str(), schemaFile().c_str()));
    ::Telvaro::Test::LogCapture capture;
    EXPECT_FALSE(empty.load(strFile.c_str(), schemaFile().c_str()));
    const std::string strExpected = substitute(broken.szExpected, strFile, iLine + broken.iLineOffset);
    EXPECT_TRUE(capture.contains("", strExpected, ERROR_LOG_LEVEL)) << "expected: " << strExpected << "\n"
                                                                    << capture.dump();

    // Nothing of the broken file is in either model.
    EXPECT_EQ(2u, loaded.getDigitalBoardConfigMap().size());
    EXPECT_EQ(1u, loaded.getAnalogBoardConfigMap().size());
    EXPECT_FALSE(loaded.getDigitalInterfaceConfig(1, 4)->getPhysicalConfig().isNull());
    EXPECT_EQ(6u, loaded.getDigitalInterfaceConfig(2, 2).isNull()
                      ? 0u
                      : dynamic_cast<const KorvaniDigitalInterfaceConfig&>(*loaded.getDigitalInterfaceConfig(2, 2))
                            .getLinkbay());
    EXPECT_EQ(4u, loaded.getCallControlConfig()->getChannelGroupConfigs().size());
    EXPECT_TRUE(empty.getDigitalBoardConfigMap().empty());
    EXPECT_TRUE(empty.getAnalogBoardConfigMap().empty());
    EXPECT_TRUE(empty.getProviderConfigMap().empty());
    EXPECT_TRUE(empty.getCallControlConfig().isNull());

    // xmllint agrees with the schema check of the load.
    EXPECT_EQ(broken.bSchemaValid, xmllintVerdict(strFile) == 0);
}

INSTANTIATE_TEST_SUITE_P(XmlConfigLoad, BrokenFileTest, ::testing::ValuesIn(s_brokenCases),
                         [](const ::testing::TestParamInfo<BrokenCase>& in_info) { return in_info.param.szName; });

// The same faults past line 65535 of a file (blank lines pushed in before
// the first section): the messages name the lines as they do below it.
TEST(XmlConfigLoadTest, FaultsPastLine65535AreReportedAtTheirLines) {
    const int iPushed = 70000;
    const std::string strExample = readText(exampleFile());
    const std::size_t uiRoot = strExample.find("<pstnConfiguration>");
    ASSERT_NE(std::string::npos, uiRoot);
    const std::size_t uiInsert = uiRoot + std::string("<pstnConfiguration>").size();
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/long.xml";
    for (const BrokenCase& broken : s_brokenCases) {
        if (!broken.bSchemaValid || std::string(broken.szExpected).find("{line}") == std::string::npos) continue;
        SCOPED_TRACE(broken.szName);
        const std::size_t uiAt = strExample.find(broken.szFind);
        ASSERT_NE(std::string::npos, uiAt);
        ASSERT_GT(uiAt, uiInsert);
        const int iLine = 1 + static_cast<int>(std::count(strExample.begin(), strExample.begin() + uiAt, '\n'));
        std::string strText = strExample;
        strText.replace(uiAt, std::strlen(broken.szFind), broken.szReplace);
        strText.insert(uiInsert, std::string(static_cast<std::size_t>(iPushed), '\n'));
        writeText(strFile, strText);
        // Read straight into the parser (the file's text not logged) and
        // read whole first.
        for (const LogLevel level : {WARN_LOG_LEVEL, NOT_SET_LOG_LEVEL}) {
            ::Telvaro::Test::LogCapture capture;
            Logger readerLogger(s_szConfigLogger);
            readerLogger.setLogLevel(level);
            XmlConfig config;
            EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
            readerLogger.setLogLevel(NOT_SET_LOG_LEVEL);
            const std::string strExpected = substitute(broken.szExpected, strFile, iLine + broken.iLineOffset + iPushed);
            EXPECT_TRUE(capture.contains("", strExpected, ERROR_LOG_LEVEL)) << "expected: " << strExpected;
        }
    }
}

TEST(XmlConfigLoadTest, ABrokenFileLoadedIntoAModelThenAGoodOneGivesTheGoodModel) {
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/broken.xml";
    writeText(strFile, exampleWith("linkbay=\"6\"", "linkbay=\"7\""));
    XmlConfig config;
    EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
    ASSERT_TRUE(config.load(exampleFile().c_str(), schemaFile().c_str()));
    EXPECT_EQ(2u, config.getDigitalBoardConfigMap().size());
}

// A load is all or nothing, and a successful one replaces the whole model
// with the file's own: a second load gives the second file's model alone (the
// same file twice gives the same model), a refused one changes nothing.
TEST(XmlConfigLoadTest, ASecondLoadReplacesTheModelOrChangesNothing) {
    ::Telvaro::Test::TempDir dir;
    const std::string strSmall = dir.str() + "/small.xml";
    writeText(strSmall, "<any><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups/>"
                        "</callControl></any>\n");
    const std::string strBroken = dir.str() + "/broken.xml";
    writeText(strBroken, exampleWith("linkbay=\"6\"", "linkbay=\"7\""));
    const std::string strExample = exampleFile();
    const struct {
        const char* szName;
        std::vector<std::string> vFiles;  // loaded in order into one model
        std::vector<bool> vOutcomes;
        std::size_t uiDigitalBoards;
        std::size_t uiAnalogBoards;
        std::size_t uiProviders;
        std::size_t uiChannelGroups;  // of the call control in the end
    } cases[] = {
        {"small then example: the example's model", {strSmall, strExample}, {true, true}, 2, 1, 1, 4},
        {"example twice: the example's model", {strExample, strExample}, {true, true}, 2, 1, 1, 4},
        {"example then small: the small model", {strExample, strSmall}, {true, true}, 0, 0, 0, 0},
        {"example then a broken file: the example's model", {strExample, strBroken}, {true, false}, 2, 1, 1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        XmlConfig config;
        ::Telvaro::Test::LogCapture capture;
        for (std::size_t i = 0; i < c.vFiles.size(); ++i)
            EXPECT_EQ(c.vOutcomes[i], config.load(c.vFiles[i].c_str(), schemaFile().c_str())) << i;
        EXPECT_EQ(c.uiDigitalBoards, config.getDigitalBoardConfigMap().size());
        EXPECT_EQ(c.uiAnalogBoards, config.getAnalogBoardConfigMap().size());
        EXPECT_EQ(c.uiProviders, config.getProviderConfigMap().size());
        ASSERT_FALSE(config.getCallControlConfig().isNull());
        EXPECT_EQ(c.uiChannelGroups, config.getCallControlConfig()->getChannelGroupConfigs().size());
        EXPECT_FALSE(capture.contains("", "failed to all new provider", ERROR_LOG_LEVEL)) << capture.dump();
    }
}

// Lists of elements of any name are bounded (libxml2 validates them in time
// growing with the square of their length): at the bound a file loads, one
// more element is refused before validation, naming the list's element and
// line.  B-channel ranges of a span, and the channel groups (one list per
// file, with a bound of their own).
TEST(XmlConfigLoadTest, ListsOfElementsOfAnyNameAreBounded) {
    ::Telvaro::Test::TempDir dir;
    const std::string strExample = readText(exampleFile());
    const auto lineOf = [&](const std::string& in_strText) {
        return 1 + static_cast<int>(std::count(strExample.begin(), strExample.begin() + strExample.find(in_strText), '\n'));
    };
    // The E1 span 2 of board 2 (FAS group): one range and as many copies of
    // a further one as asked; only the count matters to the bound.
    const std::string strRange = "<range channelGroupID=\"e1-both\" firstChannel=\"17\" lastChannel=\"31\"/>";
    const std::string strGroups = "<channelGroups>";
    const struct {
        const char* szList;
        std::size_t uiBound;
        std::size_t uiPresent;  // in the example
        std::string strStart;   // the list's start tag
        std::string strAfter;   // the new elements go after this text
        std::function<std::string(std::size_t)> element;
        bool bLoadsAtBound;     // ranges repeated overlap: the model refuses them
    } cases[] = {
        {"channelGroups", XmlConfig::s_uiMaxChannelGroups, 4, strGroups, strGroups,
         [](std::size_t i) { return "<channelGroup ID=\"extra-" + std::to_string(i) + "\" direction=\"IN\"/>"; }, true},
        {"span", XmlConfig::s_uiMaxListLength, 2, "<span boardID=\"2\">", strRange, [&](std::size_t) { return strRange; },
         false},
    };
    for (const auto& c : cases) {
        for (const std::size_t uiCount : {c.uiBound, c.uiBound + 1}) {
            SCOPED_TRACE(std::string(c.szList) + " " + std::to_string(uiCount));
            std::string strMore;
            for (std::size_t i = c.uiPresent; i < uiCount; ++i) strMore += c.element(i);
            const std::string strFile = dir.str() + "/lists.xml";
            writeText(strFile, exampleWith(c.strAfter, c.strAfter + strMore));
            ::Telvaro::Test::LogCapture capture;
            XmlConfig config;
            const bool bLoaded = config.load(strFile.c_str(), schemaFile().c_str());
            const bool bPastBound = uiCount > c.uiBound;
            EXPECT_EQ(!bPastBound && c.bLoadsAtBound, bLoaded) << capture.dump();
            const bool bBoundReported =
                capture.contains("", "refused PSTN configuration file " + strFile + ": element " + c.szList +
                                         " declared in file " + strFile + " at line " +
                                         std::to_string(lineOf(c.strStart)) +
                                         " holds more than " + std::to_string(c.uiBound) + " elements",
                                 ERROR_LOG_LEVEL);
            EXPECT_EQ(bPastBound, bBoundReported) << capture.dump();
        }
    }
}

// --- Hostile files -----------------------------------------------------------------

struct HostileCase {
    const char* szName;
    std::string (*make)();
    const char* szExpected;
};

std::string externalEntity() {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n"
           "<x><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups><g ID=\"&e;\" "
           "direction=\"IN\"/></channelGroups></callControl></x>\n";
}
std::string externalDtd() {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE x SYSTEM \"http://192.0.2.1/x.dtd\">\n<x/>\n";
}
std::string billionLaughs() {
    std::string strText = "<?xml version=\"1.0\"?>\n<!DOCTYPE x [\n<!ENTITY l0 \"ha\">\n";
    for (int i = 1; i <= 30; ++i)
        strText += "<!ENTITY l" + std::to_string(i) + " \"" + std::string(10, '&') + "\">\n";
    // Each level refers ten times to the one below.
    std::string strFixed;
    for (std::size_t i = 0; i < strText.size(); ++i) strFixed += strText[i];
    strText = "<?xml version=\"1.0\"?>\n<!DOCTYPE x [\n<!ENTITY l0 \"ha\">\n";
    for (int i = 1; i <= 30; ++i) {
        strText += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) strText += "&l" + std::to_string(i - 1) + ";";
        strText += "\">\n";
    }
    strText += "]>\n<x><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups><g ID=\"&l30;\" "
               "direction=\"IN\"/></channelGroups></callControl></x>\n";
    return strText;
}
std::string textNode(std::size_t in_uiBytes) {
    std::string strText = "<x><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups/>"
                          "</callControl><t>";
    strText.append(in_uiBytes, 'a');
    strText += "</t></x>\n";
    return strText;
}
std::string hugeTextNode() { return textNode(100u * 1024u * 1024u); }
std::string bigTextNode() { return textNode(12u * 1024u * 1024u); }
std::string deepNesting() {
    std::string strText = "<x><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups/>"
                          "</callControl>";
    for (int i = 0; i < 10000; ++i) strText += "<d>";
    for (int i = 0; i < 10000; ++i) strText += "</d>";
    return strText + "</x>\n";
}

const HostileCase s_hostileCases[] = {
    {"ExternalEntity", &externalEntity, "a document type declaration is not allowed"},
    {"ExternalDtd", &externalDtd, "a document type declaration is not allowed"},
    {"BillionLaughs", &billionLaughs, "a document type declaration is not allowed"},
    {"HundredMegabyteTextNode", &hugeTextNode, "a configuration file may hold"},
    {"TwelveMegabyteTextNode", &bigTextNode, "failed to parse XML file"},
    {"TenThousandDeepNesting", &deepNesting, "failed to parse XML file"},
};

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

// With the raw dump (INFO on) and without it (the reader's logger at WARN).
TEST_P(HostileFileTest, IsRefusedWithoutReadingAnythingElse) {
    const HostileCase& hostile = GetParam();
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/hostile.xml";
    writeText(strFile, hostile.make());
    for (const bool bRawDump : {true, false}) {
        SCOPED_TRACE(bRawDump ? "with the raw dump" : "without the raw dump");
        ::Telvaro::Test::LogCapture capture;
        Logger(s_szConfigLogger).setLogLevel(bRawDump ? NOT_SET_LOG_LEVEL : WARN_LOG_LEVEL);
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
        Logger(s_szConfigLogger).setLogLevel(NOT_SET_LOG_LEVEL);
        EXPECT_TRUE(capture.contains(s_szConfigLogger, hostile.szExpected, ERROR_LOG_LEVEL))
            << capture.dump().substr(0, 4000);
        if (!bRawDump) {
            EXPECT_FALSE(capture.contains(s_szConfigLogger, "PSTN configuration: " + strFile));
        }
        // Nothing outside the file was read, and no entity text reached the model.
        EXPECT_FALSE(capture.contains("", "root:"));
        EXPECT_TRUE(config.getCallControlConfig().isNull());
        EXPECT_EQ(0, XML::openCount());
    }
}

INSTANTIATE_TEST_SUITE_P(XmlConfigLoad, HostileFileTest, ::testing::ValuesIn(s_hostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& in_info) { return in_info.param.szName; });

// The size limit holds on the document parsed: a gzip file is parsed as the
// bytes it is, never decompressed first, whether it holds a good
// configuration or a document far above the limit.
TEST(XmlConfigLoadTest, AGzipFileIsNotDecompressed) {
    ::Telvaro::Test::TempDir dir;
    std::string strBig = "<x><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups/>"
                         "</callControl>";
    const std::string strElement = "<d>" + std::string(1000, 'a') + "</d>\n";
    while (strBig.size() < 18u * 1024u * 1024u) strBig += strElement;
    strBig += "</x>\n";
    const struct {
        const char* szName;
        std::string strText;
    } aCases[] = {{"example.xml", readText(exampleFile())}, {"eighteen-megabytes.xml", strBig}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        const std::string strPlain = dir.str() + "/" + c.szName;
        writeText(strPlain, c.strText);
        ASSERT_EQ(0, std::system(("gzip -n -9 " + strPlain).c_str()));
        const std::string strFile = strPlain + ".gz";
        ASSERT_LT(readText(strFile).size(), XmlConfig::s_uiMaxFileSize / 100);
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
        EXPECT_TRUE(capture.hasExact(s_szConfigLogger, "failed to parse XML file " + strFile, ERROR_LOG_LEVEL))
            << capture.dump().substr(0, 4000);
        EXPECT_FALSE(capture.contains(s_szConfigLogger, "failed to validate"));
        EXPECT_TRUE(config.getCallControlConfig().isNull());
    }
}

// A file saved in place while it loads (here: once its first parse is done,
// the moment a refused file is parsed again for the schema's reports) does
// not reach the load: a file the schema refused stays refused, whatever the
// file holds then, even a board of 2,100 spans whose list was never counted
// (loaded directly, it is refused at its bound).  The reader's logger is at
// WARN, so the file is not read into memory for the raw dump.
TEST(XmlConfigLoadTest, AFileChangedDuringTheLoadDoesNotReachIt) {
    ::Telvaro::Test::TempDir dir;
    const std::string strSpan = "<span ID=\"2\" displayName=\"E1 span 2\" linkbay=\"6\"/>";
    std::string strSpans;
    for (int i = 3; i <= 2100; ++i)
        strSpans += "<span ID=\"" + std::to_string(i) + "\" displayName=\"s\" linkbay=\"" + std::to_string(100 + i) +
                    "\"/>";
    const std::string strLongBoard = exampleWith(strSpan, strSpan + strSpans);
    const std::string strRefused = exampleWith("model=\"KVD-200\"", "model=\"KVD-200\" colour=\"red\"");
    const std::string strFile = dir.str() + "/changing.xml";
    struct Restore {
        ~Restore() {
            XmlConfig::Impl::afterFirstParseForTest() = nullptr;
            Logger(s_szConfigLogger).setLogLevel(NOT_SET_LOG_LEVEL);
        }
    } restore;
    Logger(s_szConfigLogger).setLogLevel(WARN_LOG_LEVEL);
    {
        writeText(strFile, strLongBoard);
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
        EXPECT_TRUE(capture.contains(s_szConfigLogger, "holds more than 2048 elements", ERROR_LOG_LEVEL))
            << capture.dump().substr(0, 4000);
    }
    const struct {
        const char* szName;
        std::string strThen;
    } cases[] = {{"a board past its bound", strLongBoard}, {"the example", readText(exampleFile())}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        writeText(strFile, strRefused);
        XmlConfig::Impl::afterFirstParseForTest() = [&] { writeText(strFile, c.strThen); };
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str())) << capture.dump().substr(0, 3000);
        XmlConfig::Impl::afterFirstParseForTest() = nullptr;
        EXPECT_TRUE(config.getDigitalBoardConfigMap().empty());
        EXPECT_TRUE(capture.hasExact(s_szConfigLogger,
                                     "failed to validate PSTN configuration file " + strFile + " against schema " +
                                         schemaFile(),
                                     ERROR_LOG_LEVEL))
            << capture.dump().substr(0, 4000);
    }
}

// A path that is not a regular file, given for the configuration or for the
// schema, is refused at once with a message naming it: a FIFO without a
// writer never holds the load up.
TEST(XmlConfigLoadTest, APathThatIsNotARegularFileIsRefusedWithoutBlocking) {
    ::Telvaro::Test::TempDir dir;
    const std::string strFifo = dir.str() + "/pstn.fifo";
    ::Telvaro::Test::makeFifo(strFifo);
    const struct {
        std::string strFile;
        std::string strSchema;
        std::string strExpected;
    } aCases[] = {
        {strFifo, schemaFile(), "refused PSTN configuration file " + strFifo + ": not a regular file"},
        {dir.str(), schemaFile(), "refused PSTN configuration file " + dir.str() + ": a directory, not a regular file"},
        {exampleFile(), strFifo, "failed to load the schema file : " + strFifo + ": not a regular file"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.strExpected);
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        bool bLoaded = true;
        EXPECT_TRUE(::Telvaro::Test::returnsWithoutWriter(
            strFifo, [&] { bLoaded = config.load(c.strFile.c_str(), c.strSchema.c_str()); }));
        EXPECT_FALSE(bLoaded);
        EXPECT_TRUE(capture.hasExact(s_szConfigLogger, c.strExpected, ERROR_LOG_LEVEL)) << capture.dump();
    }
}

// The files the schema pulls in are read as the schema is: a regular file
// without a document type declaration, never from the network.  Each one
// refused is named with the reason, and the load fails without waiting on
// a FIFO; the example loads through a schema whose pulled-in files are taken.
TEST(XmlConfigLoadTest, TheFilesTheSchemaPullsInAreReadAsTheSchemaIs) {
    ::Telvaro::Test::TempDir dir;
    writeText(dir.str() + "/pstn-config.rng", readText(schemaFile()));
    ::Telvaro::Test::ConnectionCounter network;
    for (const auto& c : ::Telvaro::Test::schemaPullIns(dir.str(), "pstn-config.rng", network.port())) {
        SCOPED_TRACE(c.strName);
        const std::string strSchema = dir.str() + "/" + c.strFile;
        writeText(strSchema, c.strSchema);
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        bool bLoaded = false;
        EXPECT_TRUE(::Telvaro::Test::returnsWithoutWriter(
            dir.str() + "/fifo.rng", [&] { bLoaded = config.load(exampleFile().c_str(), strSchema.c_str()); }));
        EXPECT_EQ(c.strRefused.empty(), bLoaded) << capture.dump().substr(0, 4000);
        if (!c.strRefused.empty()) {
            EXPECT_TRUE(capture.hasExact(s_szConfigLogger, c.message(), ERROR_LOG_LEVEL)) << capture.dump();
            EXPECT_TRUE(capture.hasExact(s_szConfigLogger, "Failed to parse RelaxNG schema file " + strSchema,
                                         ERROR_LOG_LEVEL));
            // One entry for the file refused, however often it is pulled
            // in; of libxml2's reports, none about that file or what its
            // removal emptied, and one for each fault of another file; then
            // the reader's own.
            EXPECT_EQ(1u, capture.count(s_szConfigLogger, "refused to load", ERROR_LOG_LEVEL));
            for (const std::string& strReport : c.vReports)
                EXPECT_EQ(1u, capture.count(s_szConfigLogger, strReport, ERROR_LOG_LEVEL))
                    << capture.dump().substr(0, 4000);
            EXPECT_EQ(2u + c.vReports.size(), capture.count(s_szConfigLogger, "", ERROR_LOG_LEVEL))
                << capture.dump().substr(0, 4000);
        }
    }
    EXPECT_EQ(0u, network.count());
}

// A refused file is validated again section by section, each against the
// schema compiled anew: each compile has the bound on the files the schema
// pulls in to itself.  A schema pulling in 40 or 50 small files (past the
// bound over the seven compiles, within it for each) reports a fault of the
// analog section as the same schema without them does: the section's own
// report, nothing about the files.
TEST(XmlConfigLoadTest, EachCompileOfALoadHasTheBoundOnThePulledInFilesToItself) {
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/analog.xml";
    writeText(strFile, exampleWith("condition=\"AFTER-N-RING\"", "condition=\"AFTER-N-RINGS\""));
    const std::string strShipped = readText(schemaFile());
    const std::size_t uiBody = strShipped.find('>', strShipped.find("<grammar")) + 1;
    const std::string strSchema = dir.str() + "/pstn-config.rng";
    // The ERROR entries of a load through the shipped schema with in_iFiles
    // files included.
    const auto errorsWith = [&](int in_iFiles) {
        std::string strIncludes;
        for (int i = 0; i < in_iFiles; ++i) {
            const std::string strPart = "part-" + std::to_string(i) + ".rng";
            writeText(dir.str() + "/" + strPart, "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\">"
                                                 "<define name=\"pulledIn" + std::to_string(i) +
                                                     "\"><empty/></define></grammar>");
            strIncludes += "<include href=\"" + strPart + "\"/>";
        }
        writeText(strSchema, std::string(strShipped).insert(uiBody, strIncludes));
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), strSchema.c_str()));
        std::vector<std::string> vErrors;
        for (const auto& event : capture.find(s_szConfigLogger, "", ERROR_LOG_LEVEL))
            vErrors.push_back(event.strMessage);
        return vErrors;
    };
    const std::vector<std::string> vAlone = errorsWith(0);
    ASSERT_EQ(2u, vAlone.size());
    EXPECT_NE(std::string::npos, vAlone[0].find("element notifyOutboundSide")) << vAlone[0];
    for (const int iFiles : {40, 50}) {
        SCOPED_TRACE(iFiles);
        EXPECT_EQ(vAlone, errorsWith(iFiles));
    }
}

// The schema is parsed as the file is: a document type declaration in it
// (an internal entity, or none) refuses the load; one a comment mentions
// does not.
TEST(XmlConfigLoadTest, ASchemaWithADocumentTypeDeclarationIsRefused) {
    ::Telvaro::Test::TempDir dir;
    const std::string strShipped = readText(schemaFile());
    const std::size_t uiAfterDeclaration = strShipped.find("?>") + 2;
    const struct {
        const char* szName;
        const char* szInserted;
        bool bLoads;
    } aCases[] = {
        {"internal entity", "\n<!DOCTYPE grammar [<!ENTITY ns \"http://relaxng.org/ns/structure/1.0\">]>", false},
        {"empty internal subset", "\n<!DOCTYPE grammar []>", false},
        {"comment only", "\n<!-- no <!DOCTYPE grammar [...]> here -->", true},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        const std::string strSchema = dir.str() + "/typed.rng";
        writeText(strSchema, std::string(strShipped).insert(uiAfterDeclaration, c.szInserted));
        ::Telvaro::Test::LogCapture capture;
        XmlConfig config;
        EXPECT_EQ(c.bLoads, config.load(exampleFile().c_str(), strSchema.c_str())) << capture.dump();
        EXPECT_EQ(!c.bLoads, capture.hasExact(s_szConfigLogger,
                                              "refused PSTN configuration schema file " + strSchema +
                                                  ": a document type declaration is not allowed",
                                              ERROR_LOG_LEVEL));
        EXPECT_EQ(!c.bLoads, capture.contains(s_szConfigLogger, "Failed to parse RelaxNG schema file " + strSchema,
                                              ERROR_LOG_LEVEL));
    }
}

// --- Parameters, missing files, the raw dump ------------------------------------------

TEST(XmlConfigLoadTest, TheParametersNameTheFileAndTheSchema) {
    TrieConfiguration parameters;
    ::Telvaro::Test::LogCapture capture;
    XmlConfig config;
    EXPECT_FALSE(config.load(parameters));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger,
                                 "Can't find global configuration parameter: voxmantle.pstn.config.file.",
                                 ERROR_LOG_LEVEL));
    ASSERT_TRUE(parameters.setStringParameter("voxmantle.pstn.config.file", exampleFile().c_str()));
    EXPECT_FALSE(config.load(parameters));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger,
                                 "Can't find global configuration parameter: voxmantle.pstn.config.schemaFile.",
                                 ERROR_LOG_LEVEL));
    ASSERT_TRUE(parameters.setStringParameter("voxmantle.pstn.config.schemaFile", schemaFile().c_str()));
    EXPECT_TRUE(config.load(parameters)) << capture.dump();
    EXPECT_EQ(2u, config.getDigitalBoardConfigMap().size());
}

TEST(XmlConfigLoadTest, AMissingFileIsReportedByTheDumpAndTheParser) {
    ::Telvaro::Test::LogCapture capture;
    XmlConfig config;
    EXPECT_FALSE(config.load("/nonexistent/pstn.xml", schemaFile().c_str()));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger, "failed to open PSTN configuration file: /nonexistent/pstn.xml",
                                 ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger, "failed to parse XML file /nonexistent/pstn.xml", ERROR_LOG_LEVEL));
    EXPECT_FALSE(config.load(exampleFile().c_str(), "/nonexistent/schema.rng"));
    EXPECT_TRUE(capture.contains(s_szConfigLogger, "/nonexistent/schema.rng", ERROR_LOG_LEVEL));
}

TEST(XmlConfigLoadTest, TheRawDumpNumbersEveryLine) {
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/three.xml";
    writeText(strFile, "a\nb\nc\n");
    ::Telvaro::Test::LogCapture capture;
    XmlConfig config;
    EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger,
                                 "PSTN configuration: " + strFile + "\n     1: a\n     2: b\n     3: c\n     4: ",
                                 INFO_LOG_LEVEL))
        << capture.dump();
    const std::string strEmpty = dir.str() + "/empty.xml";
    writeText(strEmpty, "");
    EXPECT_FALSE(config.load(strEmpty.c_str(), schemaFile().c_str()));
    EXPECT_TRUE(capture.hasExact(s_szConfigLogger, "PSTN configuration: " + strEmpty + "\n     1: ", INFO_LOG_LEVEL));
}

TEST(XmlConfigLoadTest, TheSmallestValidFileGivesOnlyACallControl) {
    ::Telvaro::Test::TempDir dir;
    const std::string strFile = dir.str() + "/small.xml";
    writeText(strFile, "<any><providers/><boards/><physicalInterfaceConfigs/><callControl><channelGroups/>"
                       "</callControl></any>\n");
    XmlConfig config;
    ASSERT_TRUE(config.load(strFile.c_str(), schemaFile().c_str()));
    EXPECT_FALSE(config.getCallControlConfig().isNull());
    EXPECT_TRUE(config.getDigitalBoardConfigMap().empty());
    EXPECT_EQ(0, xmllintVerdict(strFile));
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
