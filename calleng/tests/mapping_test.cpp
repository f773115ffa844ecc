// The SIP <--> ISDN cause mapping: the shipped schema and default mapping
// (checked against xmllint and RFC 3398 pairs), the loader against xmllint
// on good and broken files, the loader's own range checks behind a lax
// schema, staged loading (a failed load changes nothing), look-up defaults
// and their texts, raw-file logging of long lines, concurrent configuring.
#include <telvaro/ParameterTrie.h>
#include <telvaro/SingletonRegistry.h>
#include <telvaro/SipIsdnMappingConfig.h>

#include "FifoCall.h"
#include "LogCapture.h"
#include "SchemaPullIns.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;

namespace {

// Directory of the shipped schema and default mapping, taken from a build-time macro, so the tests
// read the same files the component ships.
const std::string kMappingDir = VOXMANTLE_CALLENG_MAPPING_DIR;
const std::string kSchema = kMappingDir + "/sip-isdn-mapping.rng";
const std::string kDefaultMapping = kMappingDir + "/sip-isdn-mapping.xml";
// Logger of the XML loader: parse, validation, attribute and refusal messages are looked for under
// this name.
const char kLogger[] = "voxmantle.call-engine.XmlSipIsdnMappingConfig";
// Logger of the table itself: look-up results, defaults and the overall "Could not load" failure
// are looked for under this name.
const char kTableLogger[] = "voxmantle.call-engine.SipIsdnMappingConfig";

// A schema that takes any attribute text, so that the loader's own checks
// are reached.
const char kLaxSchema[] = R"(<grammar xmlns="http://relaxng.org/ns/structure/1.0">
  <start><element name="SipIsdnMapping"><zeroOrMore><ref name="any"/></zeroOrMore></element></start>
  <define name="any"><element><anyName/><zeroOrMore><choice><attribute><anyName/></attribute><ref name="any"/><text/></choice></zeroOrMore></element></define>
</grammar>)";

std::string mappingFile(const std::string& in_strSip, const std::string& in_strIsdn) {
    return "<SipIsdnMapping>\n  <SipToIsdnMapping>\n" + in_strSip + "  </SipToIsdnMapping>\n  <IsdnToSipMapping>\n" +
           in_strIsdn + "  </IsdnToSipMapping>\n</SipIsdnMapping>\n";
}

// A matched pair, 486 to cause 17 and cause 17 to 486, each ending in a newline so it fills
// exactly one line of the generated file.
const std::string kSip486 = "    <sipResponseCode value=\"486\" isdnCause=\"17\"/>\n";
const std::string kIsdn17 = "    <isdnCause value=\"17\" sipResponseCode=\"486\"/>\n";

// An empty file or schema string leaves that parameter unset, which is how the missing-parameter
// cases are built.
ParameterTrie params(const std::string& in_strFile, const std::string& in_strSchema) {
    ParameterTrie trie;
    // The parameter names here must match the ones the loader asks for; the missing-parameter
    // messages quote them exactly.
    if (!in_strFile.empty()) trie.setStringParameter("voxmantle.sipIsdnMessageMapping.config.file", in_strFile.c_str());
    if (!in_strSchema.empty())
        trie.setStringParameter("voxmantle.sipIsdnMessageMapping.config.schemaFile", in_strSchema.c_str());
    return trie;
}

// Runs xmllint as an independent RelaxNG validator; --nonet keeps it off the network, its output
// is discarded, and only exit status 0 counts as acceptance.
bool xmllintAccepts(const std::string& in_strSchema, const std::string& in_strFile) {
    const std::string strCommand =
        "xmllint --nonet --noout --relaxng '" + in_strSchema + "' '" + in_strFile + "' >/dev/null 2>&1";
    return std::system(strCommand.c_str()) == 0;
}

// Each test gets a fresh fixture, so the temporary folder and the captured log start empty for
// every test.
class MappingTest : public ::testing::Test {
protected:
    // Writes the text into the temporary folder and returns the full path, which is what the
    // loader is given and what its messages quote.
    std::string write(const std::string& in_strName, const std::string& in_strText) {
        m_dir.write(in_strName, in_strText);
        return m_dir.str() + "/" + in_strName;
    }
    Telvaro::Test::TempDir m_dir;
    Telvaro::Test::LogCapture m_capture;
};

TEST_F(MappingTest, ShippedMappingValidatesAndFollowsRfc3398) {
    // The shipped pair must pass xmllint before the loader's own verdict is checked, so a
    // schema/file mismatch shows up here first.
    ASSERT_TRUE(xmllintAccepts(kSchema, kDefaultMapping));
    SipIsdnMappingConfig table;
    ASSERT_TRUE(table.configure(params(kDefaultMapping, kSchema))) << m_capture.dump();
    // A successful load must not trip any internal assertion; the assertion text is searched under
    // every logger.
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed"));
    // Every cause has a response of its own, within the SIP final range.
    for (unsigned int uiCause = 0; uiCause <= 127; ++uiCause) {
        // Cleared per cause, so the count below sees only this one look-up and a default is caught
        // for the exact cause that produced it.
        m_capture.clear();
        const unsigned int uiCode = table.getSipResponseCode(uiCause);
        // Every cause must map to a final response, 300 to 699, never to a provisional or success
        // code.
        EXPECT_GE(uiCode, 300u);
        EXPECT_LE(uiCode, 699u);
        EXPECT_EQ(0u, m_capture.count(kTableLogger, "Could not map")) << "cause " << uiCause;
    }
    const struct {
        unsigned int uiCause, uiCode;
    } kCauseToSip[] = {{0, 480}, {1, 404}, {3, 404}, {17, 486}, {18, 408}, {19, 480}, {21, 403},
                       {22, 410}, {27, 502}, {28, 484}, {34, 503}, {102, 504}, {127, 500}};
    // Fixed cause-to-response pairs, checked one by one; the failing cause is printed with the
    // expectation.
    for (const auto& row : kCauseToSip) EXPECT_EQ(row.uiCode, table.getSipResponseCode(row.uiCause)) << row.uiCause;
    const struct {
        unsigned int uiCode, uiCause;
    } kSipToCause[] = {{400, 41}, {404, 1}, {408, 102}, {480, 18}, {484, 28}, {486, 17},
                       {500, 41}, {502, 38}, {503, 41}, {600, 17}, {603, 21}, {604, 1}};
    // Fixed response-to-cause pairs; several responses (400, 500, 503) share cause 41, so the
    // reverse direction is not a simple inverse.
    for (const auto& row : kSipToCause) EXPECT_EQ(row.uiCause, table.getIsdnCause(row.uiCode)) << row.uiCode;
    // Each final class has its x00 code mapped.
    for (unsigned int uiClass : {300u, 400u, 500u, 600u}) {
        m_capture.clear();
        table.getIsdnCause(uiClass);
        EXPECT_EQ(0u, m_capture.count(kTableLogger, "Could not map")) << uiClass;
    }
}

// Every cause the RFC leaves open follows the one rule the file's comment
// states: the response of its Q.850 class.
TEST_F(MappingTest, ShippedMappingGivesEveryCauseTheRfcLeavesOpenTheResponseOfItsClass) {
    // The whole shipped file is read as text, so its leading comment and the per-line "by class"
    // markers can be inspected.
    std::ifstream in(kDefaultMapping);
    std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the text before the root element counts as the file's comment; the rule ranges must be
    // stated there.
    const std::string strComment = strText.substr(0, strText.find("<SipIsdnMapping>"));
    // Pairs of a Q.850 cause range and the response it maps to; each string only has to appear
    // somewhere in that comment.
    for (const char* szRule : {"0-31", "480", "32-63", "503", "64-79", "501", "80-127", "500"})
        EXPECT_NE(std::string::npos, strComment.find(szRule)) << szRule;
    SipIsdnMappingConfig table;
    ASSERT_TRUE(table.configure(params(kDefaultMapping, kSchema))) << m_capture.dump();
    // Matches only rows tagged with the "by class" comment on the same line; rows without that tag
    // are fixed pairs and are not checked here.
    const std::regex byClass("<isdnCause value=\"([0-9]+)\" sipResponseCode=\"([0-9]+)\"/> <!-- by class -->");
    unsigned int uiOpen = 0;
    bool bCauseZero = false;
    for (std::sregex_iterator it(strText.begin(), strText.end(), byClass), end; it != end; ++it, ++uiOpen) {
        const unsigned int uiCause = static_cast<unsigned int>(std::stoul((*it)[1]));
        // The class rule in code: for example cause 45 is above 31 and at most 63, so it must map
        // to 503; cause 90 falls to the last branch, 500.
        const unsigned int uiClassCode = uiCause <= 31 ? 480 : uiCause <= 63 ? 503 : uiCause <= 79 ? 501 : 500;
        // The number written in the file must follow the rule, and the loaded table must give the
        // same answer below.
        EXPECT_EQ(uiClassCode, std::stoul((*it)[2])) << "cause " << uiCause;
        EXPECT_EQ(uiClassCode, table.getSipResponseCode(uiCause)) << "cause " << uiCause;
        bCauseZero = bCauseZero || uiCause == 0;
    }
    // Cause 0 must be one of the tagged rows, so the lowest cause is covered by the rule too.
    EXPECT_TRUE(bCauseZero);
    // More than 60 tagged rows guard against the regex silently matching none or few, which would
    // make the loop vacuous.
    EXPECT_GT(uiOpen, 60u);
}

// The loader and xmllint agree on what the schema allows.
TEST_F(MappingTest, LoaderAndXmllintAgree) {
    const struct {
        const char* szName;
        std::string strText;
        bool bValid;
    } kCases[] = {
        {"good", mappingFile(kSip486, kIsdn17), true},
        {"sections swapped", "<SipIsdnMapping><IsdnToSipMapping>" + kIsdn17 +
                                 "</IsdnToSipMapping><SipToIsdnMapping>" + kSip486 +
                                 "</SipToIsdnMapping></SipIsdnMapping>",
         true},
        {"highest values", mappingFile("<sipResponseCode value=\"699\" isdnCause=\"127\"/>",
                                       "<isdnCause value=\"0\" sipResponseCode=\"100\"/>"),
         true},
        {"cause 128", mappingFile(kSip486, "<isdnCause value=\"128\" sipResponseCode=\"486\"/>"), false},
        {"negative cause", mappingFile(kSip486, "<isdnCause value=\"-1\" sipResponseCode=\"486\"/>"), false},
        {"minus zero cause", mappingFile(kSip486, "<isdnCause value=\"-0\" sipResponseCode=\"486\"/>"), false},
        {"minus zero cause value", mappingFile("<sipResponseCode value=\"486\" isdnCause=\"-0\"/>", kIsdn17), false},
        {"plus zero cause", mappingFile(kSip486, "<isdnCause value=\"+0\" sipResponseCode=\"486\"/>"), true},
        {"blanks around", mappingFile(kSip486, "<isdnCause value=\" 17 \" sipResponseCode=\" 486\"/>"), true},
        {"sip 99", mappingFile("<sipResponseCode value=\"99\" isdnCause=\"17\"/>", kIsdn17), false},
        {"sip 700", mappingFile("<sipResponseCode value=\"700\" isdnCause=\"17\"/>", kIsdn17), false},
        {"letters", mappingFile(kSip486, "<isdnCause value=\"busy\" sipResponseCode=\"486\"/>"), false},
        {"digits then letters", mappingFile(kSip486, "<isdnCause value=\"17x\" sipResponseCode=\"486\"/>"), false},
        {"missing attribute", mappingFile(kSip486, "<isdnCause sipResponseCode=\"486\"/>"), false},
        {"empty section", mappingFile(kSip486, ""), false},
        {"missing section", "<SipIsdnMapping><SipToIsdnMapping>" + kSip486 + "</SipToIsdnMapping></SipIsdnMapping>",
         false},
        {"wrong root", "<Mapping><SipToIsdnMapping>" + kSip486 + "</SipToIsdnMapping><IsdnToSipMapping>" + kIsdn17 +
                           "</IsdnToSipMapping></Mapping>",
         false},
        {"unknown element", mappingFile(kSip486 + "<extra/>", kIsdn17), false},
        {"not well formed", "<SipIsdnMapping><SipToIsdnMapping>", false},
        {"empty file", "", false},
    };
    // Each case is written to a file named after it and judged three ways: xmllint, the loader's
    // return value, and isConfigured; all three must agree with the expected verdict.
    for (const auto& c : kCases) {
        const std::string strFile = write(std::string(c.szName) + ".xml", c.strText);
        EXPECT_EQ(c.bValid, xmllintAccepts(kSchema, strFile)) << c.szName;
        SipIsdnMappingConfig table;
        EXPECT_EQ(c.bValid, table.configure(params(strFile, kSchema))) << c.szName;
        // A failed configure must leave the table unconfigured, not half-configured.
        EXPECT_EQ(c.bValid, table.isConfigured()) << c.szName;
    }
}

// Behind a schema that lets anything through, the loader still refuses
// what is no number in range, and reads what the stream reading would.
TEST_F(MappingTest, LoaderChecksValuesItself) {
    // The lax schema lets any attribute text through, so the values below reach the loader's own
    // number checks rather than being stopped by validation.
    const std::string strLax = write("lax.rng", kLaxSchema);
    const struct {
        const char* szValue;
        bool bLoads;
        // For loading cases, the cause the value is read as; the row maps it to 486, so that
        // look-up proves the reading.
        unsigned int uiReadAs;
        const char* szMessage;
    } kCases[] = {
        {" 42abc", true, 42, nullptr},
        {"+42", true, 42, nullptr},
        {"127", true, 127, nullptr},
        {"abc", false, 0, "The value must be a positive interger."},
        {"", false, 0, "The value must be a positive interger."},
        {"-1", false, 0, "The value must be a positive interger."},
        {"-4294967295", false, 0, "The value must be a positive interger."},
        {"128", false, 0, "It must lie between 0 and 127."},
        {"4294967313", false, 0, "It must lie between 0 and 127."},
        {"99999999999999999999999999999999999999", false, 0, "It must lie between 0 and 127."},
    };
    for (const auto& c : kCases) {
        // The same lax.xml is rewritten for every case, and the log is cleared, so each case's
        // messages are judged alone.
        m_capture.clear();
        const std::string strFile = write("lax.xml", mappingFile(kSip486, std::string("<isdnCause value=\"") +
                                                                              c.szValue + "\" sipResponseCode=\"486\"/>"));
        SipIsdnMappingConfig table;
        EXPECT_EQ(c.bLoads, table.configure(params(strFile, strLax))) << c.szValue;
        if (c.bLoads) {
            EXPECT_EQ(486u, table.getSipResponseCode(c.uiReadAs)) << c.szValue;
        } else {
            // The refusal must quote the full attribute path and the value exactly as written, at
            // ERROR level.
            EXPECT_TRUE(m_capture.contains(kLogger, "Invalid attribute  [/SipIsdnMapping/IsdnToSipMapping/isdnCause/value=" +
                                                        std::string(c.szValue) + "]", ERROR_LOG_LEVEL))
                << c.szValue << "\n" << m_capture.dump();
            EXPECT_TRUE(m_capture.contains(kLogger, c.szMessage)) << c.szValue;
        }
    }
    // The other attribute ends with the spelling of its own message; the
    // SIP side is range-checked too.
    m_capture.clear();
    // One table is reused for both files below; since both loads fail, it is still unconfigured
    // for the second.
    SipIsdnMappingConfig table;
    const std::string strFile =
        write("lax2.xml", mappingFile("<sipResponseCode value=\"486\" isdnCause=\"x\"/>", kIsdn17));
    EXPECT_FALSE(table.configure(params(strFile, strLax)));
    EXPECT_TRUE(m_capture.contains(kLogger, "/isdnCause=x] for sip <--> isdn mapping  sipResponseCode declared in file"));
    EXPECT_TRUE(m_capture.contains(kLogger, ". The value must be a positive integer."));
    // The first SIP row is valid, so the failure comes only from the second row's 1000, which is
    // above the SIP range.
    const std::string strFile3 =
        write("lax3.xml", mappingFile("<sipResponseCode value=\"486\" isdnCause=\"17\"/><sipResponseCode value=\"1000\" isdnCause=\"17\"/>", kIsdn17));
    EXPECT_FALSE(table.configure(params(strFile3, strLax)));
    // The SIP side has its own bounds, 100 to 699, distinct from the 0 to 127 of causes.
    EXPECT_TRUE(m_capture.contains(kLogger, "It must lie between 100 and 699."));
}

TEST_F(MappingTest, MissingAttributeNamesTheSection) {
    // The lax schema lets the row without a value attribute pass validation, so the loader's own
    // missing-attribute check is what fails.
    const std::string strLax = write("lax.rng", kLaxSchema);
    const std::string strFile = write("m.xml", mappingFile(kSip486, "<isdnCause sipResponseCode=\"486\"/>"));
    SipIsdnMappingConfig table;
    EXPECT_FALSE(table.configure(params(strFile, strLax)));
    EXPECT_TRUE(m_capture.hasExact(kLogger, "Missing attribute /SipIsdnMapping/IsdnToSipMapping/value] for sip <--> isdn "
                                            "mapping  IsdnToSipMapping declared in file " + strFile + " at line 5. ",
                                   ERROR_LOG_LEVEL))
        << m_capture.dump();
}

TEST_F(MappingTest, LookupsAndTheirDefaults) {
    const std::string strFile = write("m.xml", mappingFile(kSip486, kIsdn17));
    SipIsdnMappingConfig table;
    // Before a load: the broken contract is reported and the default given.
    EXPECT_EQ(500u, table.getSipResponseCode(17));
    EXPECT_TRUE(m_capture.contains("", "Assertion failed (!m_mapIsdnCauseToSipResponseCode.empty())"));
    // The default in the other direction is cause 21, returned with its own assertion message.
    EXPECT_EQ(21u, table.getIsdnCause(486));
    EXPECT_TRUE(m_capture.contains("", "Assertion failed (!m_mapSipResponseToIsdnCause.empty())"));

    ASSERT_TRUE(table.configure(params(strFile, kSchema)));
    m_capture.clear();
    EXPECT_EQ(486u, table.getSipResponseCode(17));
    // Cause 99 has no row, so the default 500 is returned.
    EXPECT_EQ(500u, table.getSipResponseCode(99));
    EXPECT_EQ(17u, table.getIsdnCause(486));
    // Response 404 has no row in this small file, so the default cause 21 is returned.
    EXPECT_EQ(21u, table.getIsdnCause(404));
    // Look-up messages print the cause in hex: 17 is 0x11 and 99 is 0x63, as in the texts below.
    EXPECT_TRUE(m_capture.hasExact(kTableLogger, "SipIsdnMappingConfig::getSipResponseCode : Isdn Cause 0x11 has been "
                                                 "mapped to sip response code 486", DEBUG_LOG_LEVEL));
    EXPECT_TRUE(m_capture.hasExact(kTableLogger, "SipIsdnMappingConfig::getSipResponseCode : Could not map isdn cause "
                                                 "0x63 to any sip response codereturning sip reponse code 500 as "
                                                 "default value."));
    EXPECT_TRUE(m_capture.hasExact(kTableLogger, "SipIsdnMappingConfig::getIsdnCause : Sip responde code 486 has been "
                                                 "mapped to isdn cause 0x11"));
    EXPECT_TRUE(m_capture.hasExact(kTableLogger, "SipIsdnMappingConfig::getIsdnCause : Could not map sip responde code "
                                                 "404 to any isdn cause.returning isdn cause 0xQ931_CAUSE_REJECTED as "
                                                 "default value."));
    // Once configured, neither hits nor misses trip an assertion.
    EXPECT_EQ(0u, m_capture.count("", "Assertion failed"));
    // Once configured: no further insertion, no second read.
    EXPECT_FALSE(table.insertIsdnToSipMapping(99, 404));
    EXPECT_EQ(500u, table.getSipResponseCode(99));
    m_capture.clear();
    // A second configure returns true without reading the new path; the loader logs nothing at
    // all, so "not even xml" is never parsed.
    EXPECT_TRUE(table.configure(params(write("other.xml", "not even xml"), kSchema)));
    EXPECT_EQ(0u, m_capture.count(kLogger, ""));
}

// Look-ups log by the level their logger had at configuration time, or at
// the last refresh.
TEST_F(MappingTest, LookupLoggingFollowsTheLevelTakenAtConfiguration) {
    const std::string strFile = write("m.xml", mappingFile(kSip486, kIsdn17));
    Logger tableLogger(kTableLogger);
    // The level is set before configure, because configure is when the table takes the level its
    // look-ups log by.
    tableLogger.setLogLevel(WARN_LOG_LEVEL);
    SipIsdnMappingConfig table;
    ASSERT_TRUE(table.configure(params(strFile, kSchema)));
    m_capture.clear();
    EXPECT_EQ(486u, table.getSipResponseCode(17));
    EXPECT_EQ(500u, table.getSipResponseCode(18));
    EXPECT_EQ(17u, table.getIsdnCause(486));
    EXPECT_EQ(21u, table.getIsdnCause(404));
    // At WARN, neither hits nor misses log anything, defaults included.
    EXPECT_EQ(0u, m_capture.count(kTableLogger, ""));
    tableLogger.setLogLevel(TRACE_LOG_LEVEL);
    // Raising the logger's level alone is not enough; the table takes the new level only through
    // this refresh.
    table.refreshLookupLogLevel();
    EXPECT_EQ(21u, table.getIsdnCause(404));
    EXPECT_TRUE(m_capture.contains(kTableLogger, "Could not map sip responde code 404", DEBUG_LOG_LEVEL));
    // At TRACE even the entry into the look-up is logged.
    EXPECT_TRUE(m_capture.contains(kTableLogger, "entering SipIsdnMappingConfig::getIsdnCause", TRACE_LOG_LEVEL));
    // Sets the level back to unset so this test's level does not carry over to later tests logging
    // under the same name.
    tableLogger.setLogLevel(NOT_SET_LOG_LEVEL);
}

// The quiet look-ups (array indexed by key) and the logged ones (the hash
// tables) give the same answer for every key, in range or not.
TEST_F(MappingTest, QuietAndLoggedLookupsAgreeOnEveryKey) {
    Logger tableLogger(kTableLogger);
    tableLogger.setLogLevel(WARN_LOG_LEVEL);
    SipIsdnMappingConfig table;
    ASSERT_TRUE(table.configure(params(kDefaultMapping, kSchema)));
    std::vector<unsigned int> vQuiet;
    // Keys 0 to 800 cover every cause, every SIP code and values outside both ranges; each key
    // adds two entries, the response for it as a cause and the cause for it as a SIP code.
    for (unsigned int uiKey = 0; uiKey <= 800; ++uiKey) {
        vQuiet.push_back(table.getSipResponseCode(uiKey));
        vQuiet.push_back(table.getIsdnCause(uiKey));
    }
    // At WARN no "mapped" message appears, confirming the first pass took the quiet path.
    EXPECT_EQ(0u, m_capture.count(kTableLogger, "mapped"));
    tableLogger.setLogLevel(DEBUG_LOG_LEVEL);
    table.refreshLookupLogLevel();
    std::vector<unsigned int> vLogged;
    for (unsigned int uiKey = 0; uiKey <= 800; ++uiKey) {
        vLogged.push_back(table.getSipResponseCode(uiKey));
        vLogged.push_back(table.getIsdnCause(uiKey));
    }
    // At DEBUG some look-ups log, confirming the second pass took the logged path.
    EXPECT_GT(m_capture.count(kTableLogger, "mapped"), 0u);
    // Both paths must give identical answers for all 1602 look-ups.
    EXPECT_TRUE(vQuiet == vLogged);
    EXPECT_EQ(480u, vQuiet[0]);     // cause 0
    // Index 486 * 2 + 1 is the second entry for key 486, that is the cause for SIP 486.
    EXPECT_EQ(17u, vQuiet[486 * 2 + 1]);  // SIP 486
    tableLogger.setLogLevel(NOT_SET_LOG_LEVEL);
}

// A failed load leaves nothing behind: the next good load works, and the
// look-ups see either nothing or a whole table.
TEST_F(MappingTest, FailedLoadChangesNothing) {
    // Cause 17 appears twice in the ISDN section, with different responses; a duplicate key must
    // fail the whole load.
    const std::string strDuplicate =
        write("dup.xml", mappingFile(kSip486, kIsdn17 + "    <isdnCause value=\"17\" sipResponseCode=\"480\"/>\n"));
    SipIsdnMappingConfig table;
    EXPECT_FALSE(table.configure(params(strDuplicate, kSchema)));
    EXPECT_TRUE(m_capture.contains(kLogger, "Could not map isdn cuase 17 to sip response code 480. Make sure that this "
                                            "isdn cause is not already mapped in your configuration file.",
                                   ERROR_LOG_LEVEL));
    EXPECT_TRUE(m_capture.contains(kTableLogger, "Could not load the sip to isdn mapping config."));
    // The failure must leave the table unconfigured, so a later configure still reads a file.
    EXPECT_FALSE(table.isConfigured());
    m_capture.clear();
    // The SIP section failed: the ISDN section is never read.
    const std::string strSipDuplicate = write("dup2.xml", mappingFile(kSip486 + kSip486, kIsdn17));
    EXPECT_FALSE(table.configure(params(strSipDuplicate, kSchema)));
    EXPECT_TRUE(m_capture.contains(kLogger, "Could not map sip response code 486 to isdn cause 17. Make sure that this "
                                            "SIP response code is not already mapped in your configuration file."));
    // The ISDN section's loader never reports rows, showing loading stopped at the first failed
    // section.
    EXPECT_FALSE(m_capture.contains(kLogger, "loadIsdnToSipMappingConfig : Loaded"));
    // Nothing from either failed load is visible: the look-up still gives the unconfigured
    // default.
    EXPECT_EQ(500u, table.getSipResponseCode(17));

    m_capture.clear();
    const std::string strGood = write("good.xml", mappingFile(kSip486 + "<sipResponseCode value=\"480\" isdnCause=\"18\"/>"
                                                              "<sipResponseCode value=\"404\" isdnCause=\"1\"/>",
                                                              kIsdn17));
    // The same object accepts a good file after two failures, so nothing the failed loads staged
    // is left in the way.
    ASSERT_TRUE(table.configure(params(strGood, kSchema))) << m_capture.dump();
    // Three SIP rows were written, so the count must be exactly 3, with no rows carried over from
    // earlier attempts.
    EXPECT_TRUE(m_capture.contains(kLogger, "SipIsdnMappingConfig::loadSipToIsdnMappingConfig : Loaded 3 elements"));
    EXPECT_EQ(486u, table.getSipResponseCode(17));
}

TEST_F(MappingTest, MissingParametersAndFiles) {
    const struct {
        const char* szCase;
        std::string strFile, strSchema;
        std::vector<std::string> vMessages;
    } kCases[] = {
        {"no file parameter", "", kSchema,
         {"Can't find global configuration parameter: voxmantle.sipIsdnMessageMapping.config.file."}},
        {"no schema parameter", kDefaultMapping, "",
         {"Can't find global configuration parameter: voxmantle.sipIsdnMessageMapping.config.schemaFile."}},
        {"no such file", "/nonexistent/map.xml", kSchema,
         {"failed to open sip <--> isdn mapping configuration file: /nonexistent/map.xml",
          "failed to parse XML file /nonexistent/map.xml"}},
        {"no such schema", kDefaultMapping, "/nonexistent/s.rng", {"failed to load the schema file : /nonexistent/s.rng"}},
        {"schema is no RelaxNG", kDefaultMapping, kDefaultMapping,
         {"Failed to parse RelaxNG schema file " + kDefaultMapping}},
        {"invalid file", write("bad.xml", mappingFile(kSip486, "<isdnCause value=\"200\" sipResponseCode=\"486\"/>")),
         kSchema,
         {"failed to validate sip <--> isdn mapping configuration file "}},
    };
    // Each case must fail, log every listed message at ERROR under any logger, and end with the
    // table's own overall failure message.
    for (const auto& c : kCases) {
        m_capture.clear();
        SipIsdnMappingConfig table;
        EXPECT_FALSE(table.configure(params(c.strFile, c.strSchema))) << c.szCase;
        for (const std::string& strMessage : c.vMessages)
            EXPECT_TRUE(m_capture.contains("", strMessage, ERROR_LOG_LEVEL)) << c.szCase << ": " << strMessage;
        EXPECT_TRUE(m_capture.contains(kTableLogger, "Could not load the sip to isdn mapping config.")) << c.szCase;
    }
}

// A mapping file that is no regular file (a FIFO without a writer, a link to
// /dev/zero, a folder) is refused at once with the reason: never waited on,
// never read without end.
TEST_F(MappingTest, PathsThatAreNoRegularFileAreRefused) {
    // Three paths that are not regular files: a FIFO with no writer, a link to /dev/zero, and the
    // temporary folder itself.
    const std::string strFifo = m_dir.str() + "/map.fifo";
    Telvaro::Test::makeFifo(strFifo);
    const std::string strZero = m_dir.str() + "/zero.xml";
    // Reading through this link would never reach an end of file.
    ASSERT_EQ(0, ::symlink("/dev/zero", strZero.c_str()));
    const struct {
        const char* szCase;
        std::string strFile;
        const char* szReason;
    } kCases[] = {
        {"FIFO", strFifo, "not a regular file"},
        {"link to /dev/zero", strZero, "not a regular file"},
        {"folder", m_dir.str(), "a directory, not a regular file"},
    };
    for (const auto& c : kCases) {
        m_capture.clear();
        SipIsdnMappingConfig table;
        // Starts true so that, if the call never completed, the expectation below fails rather
        // than passing on an untouched value.
        bool bConfigured = true;
        // The configure runs inside the helper on the FIFO path, so a configure that waited for a
        // writer would fail this expectation rather than hang.
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] {
            bConfigured = table.configure(params(c.strFile, kSchema));
        })) << c.szCase;
        EXPECT_FALSE(bConfigured) << c.szCase;
        // The refusal names the path and the reason; a folder gets the longer reason that says it
        // is a directory.
        EXPECT_TRUE(m_capture.contains(kLogger, "sip <--> isdn mapping configuration file " + c.strFile +
                                                    " is refused: " + c.szReason,
                                       ERROR_LOG_LEVEL))
            << c.szCase << "\n" << m_capture.dump();
    }
}

// The text in UTF-16 (little endian, with its byte-order mark): no ASCII
// "<!DOCTYPE" in its bytes.
std::string utf16(const std::string& in_strAscii) {
    // Each ASCII character is followed by a zero byte, so "<" becomes 0x3C 0x00; this only holds
    // for ASCII input.
    std::string strOut("\xFF\xFE", 2);
    for (char c : in_strAscii) {
        strOut.push_back(c);
        strOut.push_back('\0');
    }
    return strOut;
}

// No entity is ever expanded and no DTD fetched, whatever the encoding; a
// file whose comment only mentions a declaration loads.
TEST_F(MappingTest, DocumentTypeDeclarationsAreRefusedByTheParser) {
    // The entity &a; would expand to 17; refusing the declaration means the value is never seen as
    // a number at all.
    const std::string strEntity = "<!DOCTYPE SipIsdnMapping [<!ENTITY a \"17\">]>\n" +
                                  mappingFile(kSip486, "<isdnCause value=\"&a;\" sipResponseCode=\"486\"/>");
    const struct {
        const char* szName;
        std::string strText;
        bool bLoads;
    } kCases[] = {
        {"entity", "<?xml version=\"1.0\"?>\n" + strEntity, false},
        {"external", "<?xml version=\"1.0\"?>\n<!DOCTYPE SipIsdnMapping SYSTEM \"file:///etc/hostname\">\n" +
                         mappingFile(kSip486, kIsdn17),
         false},
        {"entity in UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + strEntity), false},
        {"comment", "<?xml version=\"1.0\"?>\n<!-- no <!DOCTYPE SipIsdnMapping [...]> here -->\n" +
                        mappingFile(kSip486, kIsdn17),
         true},
        {"comment in UTF-16",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- no <!DOCTYPE here -->\n" + mappingFile(kSip486, kIsdn17)),
         true},
    };
    for (const auto& c : kCases) {
        m_capture.clear();
        const std::string strFile = write("dtd.xml", c.strText);
        SipIsdnMappingConfig table;
        EXPECT_EQ(c.bLoads, table.configure(params(strFile, kSchema))) << c.szName << "\n" << m_capture.dump();
        // The refusal message appears exactly when the file does not load, for both encodings.
        EXPECT_EQ(!c.bLoads, m_capture.contains(kLogger, "holds a document type declaration, which is refused"))
            << c.szName;
        if (c.bLoads) {
            // The comment cases load in full and map cause 17 as written.
            EXPECT_EQ(486u, table.getSipResponseCode(17)) << c.szName;
        }
    }
}

// The schema is parsed as the mapping file is: a document type declaration
// (here with an internal entity the schema uses) refuses it.
TEST_F(MappingTest, SchemaWithADocumentTypeDeclarationIsRefused) {
    std::string strLax(kLaxSchema);
    const std::string strRoot = "name=\"SipIsdnMapping\"";
    // Replaces the root element's name with an entity reference, so the schema works only if the
    // entity were expanded.
    const std::string strWithEntity =
        std::string(strLax).replace(strLax.find(strRoot), strRoot.size(), "name=\"&root;\"");
    const struct {
        const char* szName;
        std::string strSchema;
        bool bLoads;
    } kCases[] = {
        {"internal entity", "<!DOCTYPE grammar [<!ENTITY root \"SipIsdnMapping\">]>\n" + strWithEntity, false},
        {"empty internal subset", "<!DOCTYPE grammar []>\n" + strLax, false},
        {"comment only", "<!-- no <!DOCTYPE grammar [...]> here -->\n" + strLax, true},
    };
    const std::string strFile = write("mapping.xml", mappingFile(kSip486, kIsdn17));
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szName);
        m_capture.clear();
        // Every case gets an XML declaration first, so the DOCTYPE, when present, follows it as it
        // would in a real file.
        const std::string strSchema = write("schema.rng", "<?xml version=\"1.0\"?>\n" + c.strSchema);
        SipIsdnMappingConfig table;
        EXPECT_EQ(c.bLoads, table.configure(params(strFile, strSchema))) << m_capture.dump();
        EXPECT_EQ(!c.bLoads, m_capture.contains(kLogger, "sip <--> isdn mapping schema file " + strSchema +
                                                             " holds a document type declaration, which is refused"));
        // A refused schema is reported twice: with the reason, and as the general schema-load
        // failure.
        EXPECT_EQ(!c.bLoads, m_capture.contains(kLogger, "failed to load the schema file : " + strSchema));
    }
}

// The files the schema pulls in are read as the schema is: a regular file
// without a document type declaration, never from the network.  Each one
// refused is named with the reason and the schema is refused, without
// waiting on a FIFO; through a schema whose pulled-in files are taken, the
// shipped mapping loads.
TEST_F(MappingTest, TheFilesTheSchemaPullsInAreReadAsTheSchemaIs) {
    std::ifstream in(kSchema, std::ios::binary);
    // A copy of the shipped schema is placed under its own name in the temporary folder, so the
    // generated schemas can pull it in from there.
    write("sip-isdn-mapping.rng", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    // Counts connections to a local port, which the generated schemas point at; any network fetch
    // would show up in that count.
    Telvaro::Test::ConnectionCounter network;
    for (const auto& c : Telvaro::Test::schemaPullIns(m_dir.str(), "sip-isdn-mapping.rng", network.port())) {
        SCOPED_TRACE(c.strName);
        m_capture.clear();
        const std::string strSchema = write(c.strFile, c.strSchema);
        SipIsdnMappingConfig table;
        bool bConfigured = false;
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(
            m_dir.str() + "/fifo.rng", [&] { bConfigured = table.configure(params(kDefaultMapping, strSchema)); }));
        // A case loads exactly when it names no refused file.
        EXPECT_EQ(c.strRefused.empty(), bConfigured) << m_capture.dump();
        if (!c.strRefused.empty()) {
            EXPECT_TRUE(m_capture.hasExact(kLogger, c.message(), ERROR_LOG_LEVEL)) << m_capture.dump();
            EXPECT_TRUE(m_capture.hasExact(kLogger, "Failed to parse RelaxNG schema file " + strSchema,
                                           ERROR_LOG_LEVEL));
            // One entry for the file refused, however often it is pulled
            // in; of libxml2's reports, none about that file or what its
            // removal emptied, and one for each fault of another file; then
            // the reader's own.
            EXPECT_EQ(1u, m_capture.count(kLogger, "refused to load", ERROR_LOG_LEVEL));
            for (const std::string& strReport : c.vReports)
                EXPECT_EQ(1u, m_capture.count(kLogger, strReport, ERROR_LOG_LEVEL))
                    << m_capture.dump().substr(0, 4000);
            // Two entries of the loader's own, the refused file and the schema parse failure, plus
            // one per expected report of another file: nothing else at ERROR.
            EXPECT_EQ(2u + c.vReports.size(), m_capture.count(kLogger, "", ERROR_LOG_LEVEL))
                << m_capture.dump().substr(0, 4000);
        }
    }
    // No case, refused or not, ever opened a connection.
    EXPECT_EQ(0u, network.count());
}

TEST_F(MappingTest, RawDocumentLogNumbersLinesOfAnyLength) {
    // A comment line far longer than the 2047-character rows.
    const std::string strLong(5000, 'x');
    const std::string strFile =
        write("long.xml", "<!-- " + strLong + " -->\n" + mappingFile(kSip486, kIsdn17));
    SipIsdnMappingConfig table;
    ASSERT_TRUE(table.configure(params(strFile, kSchema)));
    const auto events = m_capture.find(kLogger, "sip <--> isdn mapping configuration: " + strFile, INFO_LOG_LEVEL);
    ASSERT_EQ(1u, events.size());
    const std::string& strText = events[0].strMessage;
    // The long line takes three rows; the file's 8 lines follow, then the
    // empty row where the end was reached.
    EXPECT_NE(std::string::npos, strText.find("\n     1: <!-- xxx"));
    // Rows one and two take 2047 characters each, so row three holds the remaining 5009 - 4094 =
    // 915; it begins with x, and the first ten are checked.
    EXPECT_NE(std::string::npos, strText.find("\n     3: " + std::string(5000 + 9 - 2 * 2047, 'x').substr(0, 10)));
    EXPECT_NE(std::string::npos, strText.find("\n     4: <SipIsdnMapping>"));
    // After the file's eight lines in rows 4 to 11, the last row is the number 12 with nothing
    // after it, where the end was reached.
    EXPECT_EQ(std::string("    12: "), strText.substr(strText.size() - 8));
}

TEST_F(MappingTest, ConcurrentConfigureReadsTheFileOnce) {
    const std::string strFile = write("m.xml", mappingFile(kSip486, kIsdn17));
    SipIsdnMappingConfig table;
    // One parameter set is shared by all threads, so every configure asks for the same file.
    const ParameterTrie config = params(strFile, kSchema);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            EXPECT_TRUE(table.configure(config));
            // Look-ups run while other threads may still be configuring; each must see the whole
            // table and get 486.
            for (int j = 0; j < 200; ++j) EXPECT_EQ(486u, table.getSipResponseCode(17));
        });
    for (std::thread& t : threads) t.join();
    // Four threads configured, but only one read and logged the file.
    EXPECT_EQ(1u, m_capture.count(kLogger, "sip <--> isdn mapping configuration: ", INFO_LOG_LEVEL));
}

// The instance is made when the library is loaded and registered under its
// process-wide name, so that every library of the process reaching for it
// gets that one instance.
TEST(MappingSingleton, OneInstancePerProcess) {
    // The instance must already be registered under this name before any getInstance call in this
    // test.
    void* const pRegistered = SingletonRegistry::getInstance()->find("SipIsdnMappingConfig::Singleton");
    ASSERT_NE(nullptr, pRegistered);
    EXPECT_EQ(pRegistered, &SipIsdnMappingConfig::getInstance());
    // Whatever thread asks first or last.
    std::vector<SipIsdnMappingConfig*> vSeen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < vSeen.size(); ++i)
        threads.emplace_back([&vSeen, i] { vSeen[i] = &SipIsdnMappingConfig::getInstance(); });
    for (std::thread& t : threads) t.join();
    // Every thread, whatever its order, got the registered instance.
    for (SipIsdnMappingConfig* p : vSeen) EXPECT_EQ(pRegistered, p);
}

} // namespace
