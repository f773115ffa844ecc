/*
 * Checks the process-wide table of parameter definitions through the ParameterInfoDB interface:
 * its row counts and sample rows, look-up by exact name and by regular-expression pattern,
 * closest-name suggestion, filling a ParameterHashMap with defaults, deprecation warnings, value
 * type checks, printing of ParameterInfo, and building a table row by row with addParameter. Most
 * tests use the shared instance from getInstance, while the BuildFixture tests fill a private
 * ParamDefs built empty. LogCapture collects log output during a test so the expectations can
 * count or match messages by logger, text and level. The local editDistance gives an independent
 * measure against which suggested names are judged.
 */
#include <telvaro/ParamDefs.h>
#include <telvaro/ParameterHashMap.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

// Logger names the expectations filter on: messages from the definitions table and messages from
// failed assertions.
const char* const kLogger = "voxmantle.infra.ParameterInfo";
const char* const kAssertionLogger = "voxmantle.infra.Assertion";

// Renders a value through its stream operator; an undefined value prints as UNDEF, and the
// expected texts below rely on that.
std::string plainText(const PV& in_value) {
    std::ostringstream out;
    out << in_value;
    return out.str();
}

// The pattern "." matches any name of at least one character, so this lists every definition in
// the table's walk order. Later tests take that order as the reference order for suggestions.
std::vector<ParameterInfoWithName> allDefinitions() {
    std::vector<ParameterInfoWithName> vAll;
    ParameterInfoDB::getInstance().retrieve(".", vAll);
    return vAll;
}

// Collapsing the names to a set makes comparisons ignore order, and a set smaller than the vector
// reveals a duplicate name.
std::set<std::string> namesOf(const std::vector<ParameterInfoWithName>& in_vInfo) {
    std::set<std::string> names;
    for (const ParameterInfoWithName& info : in_vInfo) names.insert(info.m_strName);
    return names;
}

// Plain edit distance (unit costs), written independently of the library.
std::size_t editDistance(const std::string& in_a, const std::string& in_b) {
    // Keeps only two rows of the usual dynamic-programming matrix: before row i, prev[j] is the
    // distance between the first i-1 characters of in_a and the first j of in_b. For "ab" against
    // "b" the rows go [0,1], [1,1], [2,1], giving 1.
    std::vector<std::size_t> prev(in_b.size() + 1), cur(in_b.size() + 1);
    for (std::size_t j = 0; j <= in_b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= in_a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= in_b.size(); ++j) {
            // Each cell takes the cheapest of substitution (free when the characters match),
            // deletion from in_a and insertion into in_a.
            std::size_t sub = prev[j - 1] + (in_a[i - 1] == in_b[j - 1] ? 0 : 1);
            cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
        }
        // After the swap prev holds the row just finished, which is why the result is read from
        // prev. With an empty in_a the loop never runs and the distance is in_b's length.
        std::swap(prev, cur);
    }
    return prev[in_b.size()];
}

// ---------------------------------------------------------------------------
// The rows

TEST(ParamDefsTableTest, HoldsEveryRow) {
    // ASSERT stops the test on a wrong count so the per-row checks below are not run against a
    // different table.
    const std::vector<ParameterInfoWithName> vAll = allDefinitions();
    ASSERT_EQ(vAll.size(), 299u);
    // The set size equals the vector size only when no name appears twice.
    EXPECT_EQ(namesOf(vAll).size(), 299u);

    std::map<PV::Type, int> byType;
    int iDefaults = 0, iRunTime = 0, iDeprecated = 0;
    for (const ParameterInfoWithName& info : vAll) {
        // Every name must begin with the same ten-character prefix.
        EXPECT_EQ(info.m_strName.compare(0, 10, "voxmantle."), 0) << info.m_strName;
        ++byType[info.m_type];
        // A definition without a default has an UNDEF default; any other default must carry the
        // declared type.
        if (info.m_defaultValue.getType() != PV::UNDEF_TYPE) {
            ++iDefaults;
            EXPECT_EQ(info.m_defaultValue.getType(), info.m_type) << info.m_strName;
        }
        if (info.m_bRunTimeSettable) ++iRunTime;
        // Deprecated rows must explain themselves through a non-empty description.
        if (info.m_bDeprecated) {
            ++iDeprecated;
            EXPECT_FALSE(info.m_strDescription.empty()) << info.m_strName;
        }
    }
    // 90 + 123 + 80 + 6 = 299, so every row has one of these four types and none uses LONG.
    EXPECT_EQ(byType[PV::STRING_TYPE], 90);
    EXPECT_EQ(byType[PV::INT_TYPE], 123);
    EXPECT_EQ(byType[PV::BOOL_TYPE], 80);
    EXPECT_EQ(byType[PV::FLOAT_TYPE], 6);
    EXPECT_EQ(byType[PV::LONG_TYPE], 0);
    // 171 is also the size ParamDefsConfigTest expects when the defaults of deprecated rows are
    // included.
    EXPECT_EQ(iDefaults, 171);
    EXPECT_EQ(iRunTime, 3);
    EXPECT_EQ(iDeprecated, 5);
}

TEST(ParamDefsTableTest, SampleRows) {
    // An empty szDefault means a default that is an empty string, which differs from a row with no
    // default at all.
    struct Row {
        const char* szName;
        PV::Type type;
        const char* szDefault;  // plain text of the default, "UNDEF" for none
        bool bRunTime;
        bool bDeprecated;
    } rows[] = {
        {"voxmantle.Installation.Directory", PV::STRING_TYPE, ".", false, false},
        {"voxmantle.startup.loadDynLibList", PV::STRING_TYPE, "", false, false},
        {"voxmantle.gw.recordCalls.enabled", PV::BOOL_TYPE, "false", true, false},
        {"voxmantle.gw.recordCalls.directory", PV::STRING_TYPE, "./logs/recordings", true, false},
        {"voxmantle.run.mode", PV::STRING_TYPE, "production", true, false},
        {"voxmantle.gw.routing.cacheCallRateThreshold", PV::FLOAT_TYPE, "0.2", false, false},
        {"voxmantle.media.rtp.comfortNoise.defaultNoiseLevelIndBoV", PV::INT_TYPE, "-60", false, false},
        {"voxmantle.media.rtp.udpPortRange", PV::STRING_TYPE, "9000:49000", false, false},
        {"voxmantle.sip.userAgent.IPAddress", PV::STRING_TYPE, "INADDR_ANY:5061/udp", false, false},
        {"voxmantle.sip.transport", PV::STRING_TYPE, "udp", false, true},
        {"voxmantle.sip.userAgentPort", PV::INT_TYPE, "UNDEF", false, true},
        {"voxmantle.b2bua.doDlgcCPD", PV::BOOL_TYPE, "true", false, true},
        {"voxmantle.cpa.runtime.thresholdNoPreconnect", PV::FLOAT_TYPE, "4", false, false},
        {"voxmantle.system.cpu.monitor.setAlarmThreshold", PV::FLOAT_TYPE, "90", false, false},
        {"voxmantle.infra.coreDump.writeOnCrash", PV::BOOL_TYPE, "true", false, false},
        {"voxmantle.infra.coreDump.writeOnCrash.path", PV::STRING_TYPE, "UNDEF", false, false},
        {"voxmantle.infra.abortOnAssert", PV::BOOL_TYPE, "UNDEF", false, false},
        {"voxmantle.oamWebServer.model.validateOnWrite", PV::BOOL_TYPE, "false", false, false},
        {"voxmantle.gw.routingRulesUrl", PV::STRING_TYPE, "http://localhost:7777/routing-rules.xml", false, false},
    };
    for (const Row& row : rows) {
        ParameterInfo info;
        // ASSERT ends the test at the first missing name, since the remaining checks would read an
        // unfilled info.
        ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve(row.szName, info)) << row.szName;
        EXPECT_EQ(info.m_type, row.type) << row.szName;
        EXPECT_EQ(plainText(info.m_defaultValue), row.szDefault) << row.szName;
        EXPECT_EQ(info.m_bRunTimeSettable, row.bRunTime) << row.szName;
        EXPECT_EQ(info.m_bDeprecated, row.bDeprecated) << row.szName;
    }
}

// Builds a second full table beside the shared instance and expects the same 299 rows with neither
// errors nor warnings logged while filling it.
TEST(ParamDefsTableTest, BuildingTheTableLogsNothing) {
    LogCapture capture;
    ParamDefs table(ParamDefs::eFULL_TABLE);
    std::vector<ParameterInfoWithName> vAll;
    EXPECT_TRUE(table.retrieve(".", vAll));
    EXPECT_EQ(vAll.size(), 299u);
    EXPECT_EQ(capture.count("", "", ERROR_LOG_LEVEL), 0u) << capture.dump();
    EXPECT_EQ(capture.count("", "", WARN_LOG_LEVEL), 0u) << capture.dump();
}

// The shared instance must be the same object on each call and must be a ParamDefs behind its
// ParameterInfoDB type.
TEST(ParamDefsTableTest, OneTablePerProcess) {
    ParameterInfoDB& first = ParameterInfoDB::getInstance();
    EXPECT_EQ(&first, &ParameterInfoDB::getInstance());
    EXPECT_NE(dynamic_cast<ParamDefs*>(&first), nullptr);
}

// ---------------------------------------------------------------------------
// Look-up by name and by pattern

TEST(ParamDefsLookupTest, ByName) {
    ParameterInfo info;
    // The stored description comes back verbatim in the filled ParameterInfo.
    ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve("voxmantle.infra.CallLogger.outputFileSuffix", info));
    EXPECT_EQ(info.m_type, PV::STRING_TYPE);
    EXPECT_EQ(plainText(info.m_defaultValue), ".log");
    EXPECT_FALSE(info.m_bRunTimeSettable);
    EXPECT_FALSE(info.m_bDeprecated);
    EXPECT_EQ(info.m_strDescription, "Text to append to output call log filenames");
}

TEST(ParamDefsLookupTest, UnknownNamesResetTheOutput) {
    // The names cover a prefix of a real name, a real name with an extra component, case changes,
    // empty and doubled components and names outside the table, so matching must be exact and
    // case-sensitive.
    for (const char* szName : {"voxmantle.sip", "voxmantle.sip.TimerC.extra", "VOXMANTLE.sip.TimerC",
                               "voxmantle.SIP.TimerC", "voxmantle.sip.timerc", "", "voxmantle", "voxmantle.sip.",
                               "voxmantle..sip.TimerC", "sip.TimerC", "log4cplus.rootLogger"}) {
        ParameterInfo info;
        // Filling info from a known row first lets each failed look-up show that it clears every
        // field instead of leaving the previous result.
        ParameterInfoDB::getInstance().retrieve("voxmantle.run.mode", info);
        ASSERT_EQ(info.m_type, PV::STRING_TYPE);
        EXPECT_FALSE(ParameterInfoDB::getInstance().retrieve(szName, info)) << szName;
        EXPECT_EQ(info.m_type, PV::UNDEF_TYPE) << szName;
        EXPECT_EQ(info.m_defaultValue.getType(), PV::UNDEF_TYPE) << szName;
        EXPECT_FALSE(info.m_bRunTimeSettable) << szName;
        EXPECT_TRUE(info.m_strDescription.empty()) << szName;
    }
    ParameterInfo info;
    // A null name is refused as well.
    EXPECT_FALSE(ParameterInfoDB::getInstance().retrieve(static_cast<const char*>(nullptr), info));
}

TEST(ParamDefsLookupTest, ByPattern) {
    struct Case {
        const char* szPattern;
        std::set<std::string> expected;
    } cases[] = {
        {"TimerT", {"voxmantle.sip.TimerT1", "voxmantle.sip.TimerT2"}},
        {"^voxmantle\\.sip\\.Timer", {"voxmantle.sip.TimerT1", "voxmantle.sip.TimerT2", "voxmantle.sip.TimerC"}},
        {"coreDump", {"voxmantle.infra.coreDump.writeOnCrash", "voxmantle.infra.coreDump.writeOnCrash.path"}},
        {"writeOnCrash$", {"voxmantle.infra.coreDump.writeOnCrash"}},
        {"Logger\\.PropertiesFile",
         {"voxmantle.infra.Logger.PropertiesFile.production", "voxmantle.infra.Logger.PropertiesFile.development"}},
    };
    // The cases show that a pattern matches anywhere in a name unless ^ or $ anchors it, and that
    // a dot must be escaped to match only a dot.
    for (const Case& c : cases) {
        std::vector<ParameterInfoWithName> vInfo;
        // The size check catches duplicates that the set comparison would hide.
        EXPECT_TRUE(ParameterInfoDB::getInstance().retrieve(c.szPattern, vInfo)) << c.szPattern;
        EXPECT_EQ(namesOf(vInfo), c.expected) << c.szPattern;
        EXPECT_EQ(vInfo.size(), c.expected.size()) << c.szPattern;
    }
}

TEST(ParamDefsLookupTest, PatternResultsFollowTheTableWalk) {
    // The same pattern twice gives the same order, and a narrower pattern
    // gives a subsequence of a wider one's result.
    std::vector<ParameterInfoWithName> vWide, vNarrow;
    ParameterInfoDB::getInstance().retrieve("media", vWide);
    ParameterInfoDB::getInstance().retrieve("media\\.kt", vNarrow);
    std::vector<std::string> wide, narrow;
    // The escaped pattern matches the same literal text that find looks for, so this filter keeps
    // exactly the names the narrow search should return, in the wide search's order.
    for (const auto& info : vWide) if (info.m_strName.find("media.kt") != std::string::npos) wide.push_back(info.m_strName);
    for (const auto& info : vNarrow) narrow.push_back(info.m_strName);
    // Guards against both lists being empty, which would make the equality pass trivially.
    EXPECT_FALSE(narrow.empty());
    EXPECT_EQ(wide, narrow);
}

TEST(ParamDefsLookupTest, PatternMatchingNothing) {
    LogCapture capture;
    // Starting with one element lets the test see that a search without matches clears the output.
    std::vector<ParameterInfoWithName> vInfo(1);
    EXPECT_FALSE(ParameterInfoDB::getInstance().retrieve("^nothing\\.here$", vInfo));
    EXPECT_TRUE(vInfo.empty());
    // No match is not an error; the two trace lines show retrieve was entered and ran to its end.
    EXPECT_EQ(capture.count(kLogger, "", ERROR_LOG_LEVEL), 0u);
    EXPECT_TRUE(capture.hasExact(kLogger, "entering ParamDefs::retrieve", TRACE_LOG_LEVEL)) << capture.dump();
    EXPECT_TRUE(capture.hasExact(kLogger, "exiting ParamDefs::retrieve", TRACE_LOG_LEVEL)) << capture.dump();
}

TEST(ParamDefsLookupTest, InvalidPatternIsLoggedAndFalse) {
    // An unclosed group, an unclosed bracket and a leading quantifier are each invalid regular
    // expressions. Every one must give false, clear the two preset elements and log exactly one
    // error.
    for (const char* szPattern : {"Timer(", "[a", "*x"}) {
        // A fresh capture per pattern keeps the error count per call.
        LogCapture capture;
        std::vector<ParameterInfoWithName> vInfo(2);
        EXPECT_FALSE(ParameterInfoDB::getInstance().retrieve(szPattern, vInfo)) << szPattern;
        EXPECT_TRUE(vInfo.empty()) << szPattern;
        EXPECT_EQ(capture.count(kLogger, "", ERROR_LOG_LEVEL), 1u) << capture.dump();
    }
}

TEST(ParamDefsLookupTest, NullPatternIsLoggedAndFalse) {
    LogCapture capture;
    std::vector<ParameterInfoWithName> vInfo;
    // A null pattern takes the same outcome as an invalid one: false and a single error.
    EXPECT_FALSE(ParameterInfoDB::getInstance().retrieve(static_cast<const char*>(nullptr), vInfo));
    EXPECT_EQ(capture.count(kLogger, "", ERROR_LOG_LEVEL), 1u) << capture.dump();
}

// ---------------------------------------------------------------------------
// Name check and closest name

TEST(ParamDefsNameTest, ClosestName) {
    // szClosest is the expected suggestion and uiDistance its edit distance from szName, computed
    // here by editDistance. For the bare "sip" prefix the nearest row is the TimerC one, reached
    // by appending the seven characters ".TimerC".
    struct Case {
        const char* szName;
        bool bKnown;
        const char* szClosest;
        std::size_t uiDistance;
    } cases[] = {
        {"voxmantle.infra.abortOnAssert", true, "voxmantle.infra.abortOnAssert", 0},
        {"voxmantle.infra.abortonassert", false, "voxmantle.infra.abortOnAssert", 2},
        {"voxmantle.sip.TimerCC", false, "voxmantle.sip.TimerC", 1},
        {"voxmantle.sip", false, "voxmantle.sip.TimerC", 7},
        {"voxmantle.linuxProcesMaxFd", false, "voxmantle.linuxProcessMaxFd", 1},
    };
    for (const Case& c : cases) {
        // "unset" shows whether the call wrote a suggestion; for a known name the suggestion is
        // the name itself at distance 0.
        std::string strClosest = "unset";
        EXPECT_EQ(ParameterInfoDB::getInstance().validateParamName(c.szName, strClosest), c.bKnown) << c.szName;
        EXPECT_EQ(strClosest, c.szClosest) << c.szName;
        EXPECT_EQ(editDistance(c.szName, strClosest), c.uiDistance) << c.szName;
    }
}

TEST(ParamDefsNameTest, SuggestionIsAlwaysANearestName) {
    const std::vector<ParameterInfoWithName> vAll = allDefinitions();
    // None of these names is defined, including the empty one and an upper-cased defined name.
    // Ties are allowed here, so only the suggestion's distance is compared with the best over all
    // rows.
    for (const char* szName : {"voxmantle.media.rtp.maxDelay", "x", "", "voxmantle.gw.ringTimeout",
                               "VOXMANTLE.RUN.MODE", "log4cplus.rootLogger", "voxmantle.curl.maxRedirects"}) {
        std::string strClosest = "unset";
        EXPECT_FALSE(ParameterInfoDB::getInstance().validateParamName(szName, strClosest)) << szName;
        // npos is the largest size_t, so any real distance replaces it.
        std::size_t uiBest = std::string::npos;
        for (const auto& info : vAll) uiBest = std::min(uiBest, editDistance(szName, info.m_strName));
        ParameterInfo info;
        // The suggestion must itself be a defined name.
        EXPECT_TRUE(ParameterInfoDB::getInstance().retrieve(strClosest.c_str(), info)) << szName << " -> " << strClosest;
        EXPECT_EQ(editDistance(szName, strClosest), uiBest) << szName << " -> " << strClosest;
    }
}

TEST(ParamDefsNameTest, SuggestionIsTheFirstNearestInWalkOrder) {
    // The suggestion is the first definition, in the table's walk order,
    // at the smallest distance: checked against every definition for names
    // near and far from the table's.
    const std::vector<ParameterInfoWithName> vAll = allDefinitions();
    // Twice the longest defined name gives a string of v characters that is far from every row.
    std::size_t uiLongest = 0;
    for (const auto& info : vAll) uiLongest = std::max(uiLongest, info.m_strName.size());
    std::vector<std::string> vNames = {"voxmantle.sip.Timer", "voxmantle.", "voxmantle.bench.u1234", "a.b.c",
                                       std::string(2 * uiLongest, 'v')};
    // A fixed seed keeps the generated names the same on every run.
    std::srand(11);
    for (int i = 0; i < 100; ++i) {
        // Starts from a defined name; when zero edits are drawn it stays defined, which exercises
        // the known-name branch.
        std::string strName = vAll[static_cast<std::size_t>(std::rand()) % vAll.size()].m_strName;
        // A few random edits of a defined name.
        for (int iEdit = std::rand() % 6; iEdit > 0; --iEdit) {
            // Positions run up to the string size so an insert can append; erase and replace skip
            // that end position.
            const std::size_t uiAt = static_cast<std::size_t>(std::rand()) % (strName.size() + 1);
            const char c = static_cast<char>('a' + std::rand() % 26);
            switch (std::rand() % 3) {
            case 0: strName.insert(uiAt, 1, c); break;
            case 1: if (uiAt < strName.size()) strName.erase(uiAt, 1); break;
            default: if (uiAt < strName.size()) strName[uiAt] = c; break;
            }
        }
        vNames.push_back(strName);
    }
    for (const std::string& strName : vNames) {
        std::string strClosest = "unset";
        const bool bKnown = ParameterInfoDB::getInstance().validateParamName(strName.c_str(), strClosest);
        std::size_t uiBest = std::string::npos;
        std::string strExpected;
        // Strict less-than keeps the first row in walk order at the smallest distance, which the
        // suggestion must equal.
        for (const auto& info : vAll) {
            const std::size_t uiDistance = editDistance(strName, info.m_strName);
            if (uiDistance < uiBest) {
                uiBest = uiDistance;
                strExpected = info.m_strName;
            }
        }
        // A name counts as known exactly when some row is at distance 0.
        EXPECT_EQ(bKnown, uiBest == 0) << strName;
        EXPECT_EQ(strClosest, strExpected) << strName;
    }
}

TEST(ParamDefsNameTest, NameFarLongerThanAnyDefinitionHasNoCloseName) {
    std::size_t uiLongest = 0;
    // The temporary vector from allDefinitions lives until the loop ends, as range-for keeps its
    // range expression alive.
    for (const auto& info : allDefinitions()) uiLongest = std::max(uiLongest, info.m_strName.size());
    for (const std::size_t uiLength : {2 * uiLongest + 1, std::size_t(100000), std::size_t(1000000)}) {
        // The ten-character prefix plus uiLength - 10 characters gives a name of exactly uiLength
        // characters, more than twice any defined name.
        const std::string strName = "voxmantle." + std::string(uiLength - 10, 'x');
        std::string strClosest = "unset";
        EXPECT_FALSE(ParameterInfoDB::getInstance().validateParamName(strName.c_str(), strClosest)) << uiLength;
        // Here the suggestion is written as an empty string, unlike the empty table below, which
        // leaves it untouched.
        EXPECT_EQ(strClosest, "") << uiLength;
    }
}

TEST(ParamDefsNameTest, EmptyTableSuggestsNothing) {
    // A table built empty holds no rows, so no name is known.
    ParamDefs table(ParamDefs::eEMPTY_TABLE);
    std::string strClosest = "unchanged";
    EXPECT_FALSE(table.validateParamName("voxmantle.run.mode", strClosest));
    // With no candidate at all the output string keeps its old content.
    EXPECT_EQ(strClosest, "unchanged");
}

// ---------------------------------------------------------------------------
// Defaults and deprecation

TEST(ParamDefsConfigTest, DefaultsAddedToAnEmptyConfiguration) {
    ParameterHashMap withoutDeprecated, withDeprecated;
    // The second argument selects whether the defaults of deprecated rows are added too.
    ParameterInfoDB::getInstance().addDefaultsToConfig(withoutDeprecated, false);
    ParameterInfoDB::getInstance().addDefaultsToConfig(withDeprecated, true);
    // 171 matches the defaults counted in HoldsEveryRow; the two missing from the first map are
    // the deprecated rows that have a default, as the set comparison below confirms.
    EXPECT_EQ(withoutDeprecated.size(), 169u);
    EXPECT_EQ(withDeprecated.size(), 171u);

    std::set<std::string> extra;
    for (const auto& entry : withDeprecated) {
        // Names present only in the second map are collected with their printed value.
        if (!withoutDeprecated.count(entry.first)) extra.insert(entry.first + "=" + plainText(entry.second));
    }
    EXPECT_EQ(extra, (std::set<std::string>{"voxmantle.sip.transport=udp", "voxmantle.b2bua.doDlgcCPD=true"}));

    std::string strOut = "preset";
    // A default that is an empty string still defines the parameter and overwrites the preset
    // output.
    EXPECT_TRUE(withoutDeprecated.getStringParameter("voxmantle.startup.loadDynLibList", strOut));
    EXPECT_EQ(strOut, "");
    // A row without a default adds nothing to the map.
    EXPECT_FALSE(withoutDeprecated.parameterDefined("voxmantle.exitTimeoutSec"));  // no default
    int iOut = 0;
    EXPECT_TRUE(withoutDeprecated.getIntParameter("voxmantle.linuxProcessMaxFd", iOut));
    EXPECT_EQ(iOut, 1024);
    float fOut = 0;
    EXPECT_TRUE(withoutDeprecated.getFloatParameter("voxmantle.gw.routing.cacheCallRateThreshold", fOut));
    EXPECT_FLOAT_EQ(fOut, 0.2f);

    // Every default holds its declared type.
    for (const auto& entry : withDeprecated) {
        ParameterInfo info;
        // ASSERT stops at a name the map holds but the table does not define.
        ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve(entry.first.c_str(), info)) << entry.first;
        EXPECT_EQ(entry.second.getType(), info.m_type) << entry.first;
    }
}

TEST(ParamDefsConfigTest, PresentValuesAreKept) {
    LogCapture capture;
    ParameterHashMap config;
    // A string under an INT row and a correctly typed int under another row are set before the
    // defaults are added.
    config.setStringParameter("voxmantle.linuxProcessMaxFd", "abc");
    config.setIntParameter("voxmantle.linuxProcessPriority", 5);
    // Present entries are not overwritten, even one with the wrong type.
    ParameterInfoDB::getInstance().addDefaultsToConfig(config, false);

    std::string strOut;
    EXPECT_TRUE(config.getStringParameter("voxmantle.linuxProcessMaxFd", strOut));
    EXPECT_EQ(strOut, "abc");
    int iOut = 0;
    EXPECT_TRUE(config.getIntParameter("voxmantle.linuxProcessPriority", iOut));
    EXPECT_EQ(iOut, 5);
    // 169 is the empty-map count, so both preset names are rows with defaults and each ends up in
    // the map once.
    EXPECT_EQ(config.size(), 169u);

    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "ParamDefs::addDefaultsToConfig : parameter voxmantle.linuxProcessMaxFd with value abc "
                                 "should be of type INT, not STRING",
                                 WARN_LOG_LEVEL))
        << capture.dump();
    // Only the wrong-typed entry gives a warning; the correctly typed one is silent.
    EXPECT_EQ(capture.count(kLogger, "", WARN_LOG_LEVEL), 1u) << capture.dump();
    EXPECT_TRUE(capture.hasExact(kLogger, "entering ParamDefs::addDefaultsToConfig", TRACE_LOG_LEVEL));
}

TEST(ParamDefsConfigTest, DeprecatedParametersAreReported) {
    LogCapture capture;
    ParameterHashMap config;
    config.setStringParameter("voxmantle.sip.transport", "tcp");
    // A non-deprecated name in the same map must not add a warning.
    config.setIntParameter("voxmantle.linuxProcessMaxFd", 10);
    // true reports that at least one deprecated name is present.
    EXPECT_TRUE(ParameterInfoDB::getInstance().warnOnDeprecated(config));
    EXPECT_TRUE(capture.hasExact(kLogger,
                                 "Parameter voxmantle.sip.transport is deprecated. Use parameter sip.userAgent.IPAddress",
                                 WARN_LOG_LEVEL))
        << capture.dump();
    EXPECT_EQ(capture.count(kLogger, "", WARN_LOG_LEVEL), 1u) << capture.dump();
}

TEST(ParamDefsConfigTest, DeprecationAnswerDoesNotDependOnTheLogLevel) {
    Logger logger(kLogger);
    // The old level is saved so later tests log as before.
    const LogLevel oldLevel = logger.getLogLevel();
    LogCapture capture;
    // Raising the level to ERROR suppresses the deprecation warning without changing the returned
    // answer.
    logger.setLogLevel(ERROR_LOG_LEVEL);
    ParameterHashMap config;
    config.setBoolParameter("voxmantle.b2bua.doDlgcCPD", false);
    const bool bResult = ParameterInfoDB::getInstance().warnOnDeprecated(config);
    // Restored straight after the call, before the checks.
    logger.setLogLevel(oldLevel);
    EXPECT_TRUE(bResult);
    EXPECT_EQ(capture.count(kLogger, "is deprecated"), 0u) << capture.dump();
}

TEST(ParamDefsConfigTest, NoDeprecatedParameters) {
    LogCapture capture;
    ParameterHashMap config;
    // A map of defaults built without deprecated rows holds no deprecated name, so the answer is
    // false and nothing is logged.
    ParameterInfoDB::getInstance().addDefaultsToConfig(config, false);
    EXPECT_FALSE(ParameterInfoDB::getInstance().warnOnDeprecated(config));
    EXPECT_EQ(capture.count(kLogger, "", WARN_LOG_LEVEL), 0u) << capture.dump();
}

// ---------------------------------------------------------------------------
// Value check

TEST(ParamDefsValueTest, ValuesAgainstDeclaredTypes) {
    // With UNDEF as target, initFromText types the text by itself, so "5" becomes INT, "5.5" FLOAT
    // and "true" BOOL before validation sees it. resultType and szResult describe the value after
    // validateParamValue.
    struct Case {
        const char* szName;
        const char* szValueText;  // typed by the text reader
        bool bValid;
        PV::Type resultType;
        const char* szResult;
    } cases[] = {
        {"voxmantle.system.cpu.monitor.setAlarmThreshold", "5", true, PV::FLOAT_TYPE, "5"},
        {"voxmantle.system.cpu.monitor.setAlarmThreshold", "5.5", true, PV::FLOAT_TYPE, "5.5"},
        {"voxmantle.run.mode", "5", true, PV::STRING_TYPE, "5"},
        {"voxmantle.run.mode", "true", true, PV::STRING_TYPE, "true"},
        {"voxmantle.run.mode", "2.5", true, PV::STRING_TYPE, "2.5"},
        {"voxmantle.run.mode", "development", true, PV::STRING_TYPE, "development"},
        {"voxmantle.linuxProcessMaxFd", "abc", false, PV::STRING_TYPE, "abc"},
        {"voxmantle.linuxProcessMaxFd", "1.5", false, PV::FLOAT_TYPE, "1.5"},
        {"voxmantle.linuxProcessMaxFd", "2048", true, PV::INT_TYPE, "2048"},
        {"voxmantle.traceShutdown", "1", false, PV::INT_TYPE, "1"},
        {"voxmantle.not.defined", "anything", true, PV::STRING_TYPE, "anything"},
        {"voxmantle.sip", "5", true, PV::INT_TYPE, "5"},
    };
    // The cases show that an INT is widened for a FLOAT row and any value becomes a STRING for a
    // STRING row. A value of another type is left as it is with false, and names the table lacks,
    // including a bare prefix of defined names, are accepted unchanged.
    for (const Case& c : cases) {
        PV value;
        value.initFromText(c.szValueText, PV::UNDEF_TYPE, true);
        EXPECT_EQ(ParameterInfoDB::getInstance().validateParamValue(c.szName, value), c.bValid) << c.szName;
        EXPECT_EQ(value.getType(), c.resultType) << c.szName << " " << c.szValueText;
        EXPECT_EQ(plainText(value), c.szResult) << c.szName << " " << c.szValueText;
    }
}

TEST(ParamDefsValueTest, MismatchIsLogged) {
    LogCapture capture;
    PV value;
    // Assigning a C string makes the value a STRING, which the warning text names.
    value = "text";
    EXPECT_FALSE(ParameterInfoDB::getInstance().validateParamValue("voxmantle.linuxProcessMaxFd", value));
    EXPECT_TRUE(capture.hasExact(kLogger, "Parameter voxmantle.linuxProcessMaxFd has type STRING but should be INT",
                                 WARN_LOG_LEVEL))
        << capture.dump();
}

// ---------------------------------------------------------------------------
// Printing

TEST(ParameterInfoTest, Write) {
    ParameterInfo info;
    ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve("voxmantle.linuxProcessMaxFd", info));
    std::ostringstream out;
    // write prints the type, the default, both flags and the quoted description; this row's
    // description is empty, so only the quotes appear.
    info.write(out);
    EXPECT_EQ(out.str(), "type=INT default-value=1024 run-time-settable=false deprecated=false description=\"\"");

    ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve("voxmantle.gw.recordCalls.enabled", info));
    out.str("");
    // The stream operator gives the same form as write.
    out << info;
    EXPECT_EQ(out.str(), "type=BOOL default-value=false run-time-settable=true deprecated=false description=\"\"");

    // After reset every field is empty: UNDEF type and default, both flags false and no
    // description.
    info.reset();
    out.str("");
    out << info;
    EXPECT_EQ(out.str(), "type=UNDEF default-value=UNDEF run-time-settable=false deprecated=false description=\"\"");
}

TEST(ParameterInfoTest, CopiesOwnTheirDefault) {
    ParameterInfo info;
    ASSERT_TRUE(ParameterInfoDB::getInstance().retrieve("voxmantle.run.mode", info));
    // Resetting the source after copying shows the copy holds its own default instead of sharing
    // it.
    ParameterInfo copy(info);
    info.reset();
    EXPECT_EQ(plainText(copy.m_defaultValue), "production");
    ParameterInfo assigned;
    assigned = copy;
    // The same holds for copy assignment.
    copy.reset();
    EXPECT_EQ(plainText(assigned.m_defaultValue), "production");
    EXPECT_EQ(assigned.m_strDescription,
              "The mode in which the application runs : production|development. Currently affects logging only");
}

// ---------------------------------------------------------------------------
// Building a table

struct BuildFixture : public ::testing::Test {
    // Each test gets a new empty table and its own capture, so only messages from that test's
    // addParameter calls are counted.
    ParamDefs table{ParamDefs::eEMPTY_TABLE};
    LogCapture capture;

    // Lists every row of the private table with the same match-all pattern.
    std::vector<ParameterInfoWithName> all() const {
        std::vector<ParameterInfoWithName> vAll;
        table.retrieve(".", vAll);
        return vAll;
    }
};

TEST_F(BuildFixture, SecondDefinitionKeepsTheFirst) {
    // The second call differs in type, default, flags and description; none of them replace the
    // first definition.
    table.addParameter("voxmantle.t.a", PV::INT_TYPE, "1", false, false, "first");
    table.addParameter("voxmantle.t.a", PV::STRING_TYPE, "x", true, true, "second");
    ParameterInfo info;
    ASSERT_TRUE(table.retrieve("voxmantle.t.a", info));
    EXPECT_EQ(info.m_type, PV::INT_TYPE);
    EXPECT_EQ(info.m_strDescription, "first");
    // The failed assertion is logged and addParameter returns, leaving a single row.
    EXPECT_TRUE(capture.contains(
        kAssertionLogger, "Assertion failed (insertionResult.first->data().m_type == ParameterValue::UNDEF_TYPE)"))
        << capture.dump();
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(BuildFixture, LongerAndShorterNamesCoexist) {
    // A null default and a null description give an UNDEF default and an empty description.
    table.addParameter("voxmantle.t.a", PV::INT_TYPE, "1", false, false, nullptr);
    table.addParameter("voxmantle.t.a.b", PV::BOOL_TYPE, "true", false, false, nullptr);
    // The deeper name is added before its parent name, which must still be definable afterwards.
    table.addParameter("voxmantle.u.v.w", PV::INT_TYPE, nullptr, false, false, nullptr);
    table.addParameter("voxmantle.u.v", PV::FLOAT_TYPE, "1.5", false, false, "inner node defined later");
    ParameterInfo info;
    ASSERT_TRUE(table.retrieve("voxmantle.t.a", info));
    EXPECT_EQ(info.m_type, PV::INT_TYPE);
    EXPECT_EQ(info.m_strDescription, "");
    ASSERT_TRUE(table.retrieve("voxmantle.t.a.b", info));
    EXPECT_EQ(info.m_type, PV::BOOL_TYPE);
    ASSERT_TRUE(table.retrieve("voxmantle.u.v", info));
    EXPECT_EQ(info.m_type, PV::FLOAT_TYPE);
    EXPECT_EQ(info.m_strDescription, "inner node defined later");
    ASSERT_TRUE(table.retrieve("voxmantle.u.v.w", info));
    EXPECT_EQ(info.m_defaultValue.getType(), PV::UNDEF_TYPE);
    // A name that exists only as the parent of defined names is not itself a definition.
    EXPECT_FALSE(table.retrieve("voxmantle.u", info));
    EXPECT_EQ(all().size(), 4u);
    EXPECT_EQ(capture.count("", "Assertion failed"), 0u) << capture.dump();
}

TEST_F(BuildFixture, DefaultOfTheWrongTypeIsReportedAndKept) {
    // "abc" cannot be read as an INT, so the default comes out as a STRING.
    table.addParameter("voxmantle.t.x", PV::INT_TYPE, "abc", false, false, nullptr);
    EXPECT_TRUE(capture.hasExact(kLogger, "parameter voxmantle.t.x default value type mismatch", ERROR_LOG_LEVEL))
        << capture.dump();
    EXPECT_TRUE(capture.contains(kAssertionLogger,
                                 "Assertion failed (paramInfo.m_type == paramInfo.m_defaultValue.getType())"))
        << capture.dump();
    // Despite the error and the failed assertion the row is stored, with its declared type and the
    // string default.
    ParameterInfo info;
    ASSERT_TRUE(table.retrieve("voxmantle.t.x", info));
    EXPECT_EQ(info.m_type, PV::INT_TYPE);
    EXPECT_EQ(info.m_defaultValue.getType(), PV::STRING_TYPE);
    EXPECT_EQ(plainText(info.m_defaultValue), "abc");
}

TEST_F(BuildFixture, UndefinedTypeAddsNothing) {
    // A row of UNDEF type is dropped without any error.
    table.addParameter("voxmantle.t.y", PV::UNDEF_TYPE, "1", false, false, nullptr);
    ParameterInfo info;
    EXPECT_FALSE(table.retrieve("voxmantle.t.y", info));
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(capture.count("", "", ERROR_LOG_LEVEL), 0u) << capture.dump();
}

TEST_F(BuildFixture, NamesWithoutComponentsAreRefused) {
    // An empty name and a null name each trip one assertion and add nothing.
    table.addParameter("", PV::INT_TYPE, "1", false, false, nullptr);
    table.addParameter(nullptr, PV::INT_TYPE, "1", false, false, nullptr);
    ParameterInfo info;
    EXPECT_FALSE(table.retrieve("", info));
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(capture.count(kAssertionLogger, "Assertion failed"), 2u) << capture.dump();
}

TEST_F(BuildFixture, HeapTable) {
    // Deleting through the base-class pointer exercises destruction of a full table as a
    // ParameterInfoDB.
    ParamDefs* pTable = new ParamDefs(ParamDefs::eFULL_TABLE);
    ParameterInfo info;
    EXPECT_TRUE(pTable->retrieve("voxmantle.run.mode", info));
    ParameterInfoDB* pBase = pTable;
    delete pBase;
}

} // namespace
