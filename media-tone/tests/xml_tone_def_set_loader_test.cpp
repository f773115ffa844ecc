// The XML tone-set loader against xmllint --relaxng with our schema: a
// table of good and broken files, what the loader makes of each, the
// shipped North American set, and the configuration errors.
#include <telvaro/media/XmlToneDefSetLoader.h>
#include <telvaro/TrieConfiguration.h>

#include <mathxpr/MathXpr.h>

#include "FifoCall.h"
#include "LogCapture.h"
#include "SchemaPullIns.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

// Name of the logger the loader writes under; the log captures below filter on it, so an entry
// with the same text from another logger does not count.
const char* const s_szLogger = "voxmantle.media.tone.XmlToneDefSetLoader";

// Reads the whole file as bytes. If the file cannot be opened, the stream fails, the iterator
// range is empty and the result is an empty string.
std::string readFile(const std::string& in_strPath) {
    std::ifstream in(in_strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a tone set document: a toneSet root with the given attributes, a tones element carrying
// the tolerance attributes, then detection_rules. By default both tolerances are present, so
// passing a string with only one of them makes a file the schema refuses. The XML declaration line
// is exactly 22 characters, which is why callers use substr(22) to drop it and supply their own.
std::string toneSet(const std::string& in_strRootAttributes, const std::string& in_strTones,
                    const std::string& in_strRules,
                    const std::string& in_strTolerances =
                        "defaultFrequencyTolerance=\"+/-2%\" defaultDurationTolerance=\"+/-10%\"") {
    return "<?xml version=\"1.0\"?>\n<toneSet " + in_strRootAttributes + ">\n  <tones " + in_strTolerances + ">\n" +
           in_strTones + "  </tones>\n  <detection_rules>\n" + in_strRules + "  </detection_rules>\n</toneSet>\n";
}

// Two tones, busy and dial, which s_strRules refers to by name, so together they make a set whose
// every rule resolves.
const std::string s_strTones = "    <tone name=\"busy\">480+620/0.5,off/0.5 periodic</tone>\n"
                               "    <tone name=\"dial\">350+440/continuous</tone>\n";
const std::string s_strRules = "    <busy>busy</busy>\n    <dial>dial</dial>\n";

// A null argument leaves that parameter unset, which lets ParametersAndSchema check the error for
// each missing parameter. The handle takes ownership of the new configuration.
TSHandle<ROConfiguration> config(const char* in_szDir, const char* in_szSchema) {
    TrieConfiguration* pConfig = new TrieConfiguration;
    if (in_szDir) pConfig->setStringParameter("voxmantle.media.toneDB.dir", in_szDir);
    if (in_szSchema) pConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", in_szSchema);
    return TSHandle<ROConfiguration>(pConfig);
}

// Each test gets a fresh temporary directory holding copies of the shipped schema and us.xml, plus
// a loader configured on that directory. SetUp asserts, so a failed configure ends the test before
// any load is tried.
class XmlLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir.write("tone-set.rng", readFile(VOXMANTLE_TONEDB_DIR "/tone-set.rng"));
        m_dir.write("us.xml", readFile(VOXMANTLE_TONEDB_DIR "/us.xml"));
        ASSERT_TRUE(m_loader.configure(config(m_dir.str().c_str(), "tone-set.rng")));
    }
    // Validates against the copy of the schema in the temporary directory. --nonet keeps xmllint
    // off the network. An exit status of 0 means valid, and all output is discarded.
    bool xmllintAccepts(const std::string& in_strFile) {
        const std::string strCmd = "xmllint --nonet --noout --relaxng '" + m_dir.str() + "/tone-set.rng' '" +
                                   m_dir.str() + "/" + in_strFile + "' >/dev/null 2>&1";
        return std::system(strCmd.c_str()) == 0;
    }
    Telvaro::Test::TempDir m_dir;
    XmlToneDefSetLoader m_loader;
};

// A tone set that is no regular file (a FIFO without a writer, a link to
// /dev/zero, whose size reads as 0, a folder) is refused at once with the
// reason: never waited on, never read without end.
TEST_F(XmlLoaderTest, ToneSetsThatAreNoRegularFileAreRefused) {
    // One FIFO with no writer. Every case in the loop below runs inside returnsWithoutWriter on
    // it, including the cases that are not the FIFO itself.
    const std::string strFifo = m_dir.str() + "/fifo.xml";
    Telvaro::Test::makeFifo(strFifo);
    // zero.xml resolves to a device whose size reads as 0, so a size limit alone would let it
    // through, and reading it would never end.
    ASSERT_EQ(0, ::symlink("/dev/zero", (m_dir.str() + "/zero.xml").c_str()));
    ASSERT_EQ(0, ::mkdir((m_dir.str() + "/folder.xml").c_str(), 0700));
    // The set name is given without ".xml". The reason is the exact text expected at the end of
    // the loader's ERROR entry.
    const struct {
        const char* szSet;
        const char* szReason;
    } kCases[] = {{"fifo", "not a regular file"}, {"zero", "not a regular file"}, {"folder", "a directory, not a regular file"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szSet);
        Telvaro::Test::LogCapture capture;
        ToneDefSetPtr pSet;
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(strFifo, [&] { pSet = m_loader.load(c.szSet); }));
        EXPECT_TRUE(pSet.isNull());
        EXPECT_TRUE(capture.hasExact(s_szLogger,
                                     "tone set file " + m_dir.str() + "/" + c.szSet + ".xml is refused: " + c.szReason,
                                     ERROR_LOG_LEVEL))
            << capture.dump();
    }
}

TEST_F(XmlLoaderTest, ShippedNorthAmericanSet) {
    ASSERT_TRUE(xmllintAccepts("us.xml"));
    const ToneDefSetPtr pSet = m_loader.load("US");  // reads us.xml
    ASSERT_FALSE(pSet.isNull());
    EXPECT_STREQ("us", pSet->getName());
    EXPECT_TRUE(pSet->isImplemented());
    EXPECT_EQ(Tolerance(-1.5, 1.5, true), pSet->getDefaultFrequencyTolerance());
    EXPECT_EQ(Tolerance(-10, 10, true), pSet->getDefaultDurationTolerance());
    for (const char* szTone : {"dial", "ringback", "busy", "reorder", "sit"})
        EXPECT_FALSE(pSet->findTone(szTone).isNull()) << szTone;
    for (const char* szRule : {"busy", "dial", "reorder", "ringing", "sit", "disconnect", "dial_start"})
        EXPECT_FALSE(pSet->findDetectionRule(szRule).isNull()) << szRule;
    std::ostringstream ringback;
    pSet->findTone("ringback")->write(ringback);
    // Each tone carries its own frequency tolerance (the set's default
    // applies to none).
    EXPECT_EQ("Tone (ringback)=1*(440{min=431.2,max=448.8}+480{min=470.4,max=489.6}/2{min=1.5,max=2.5},"
              "off/4{min=3,max=5}) --> Periodic=true",
              ringback.str());
    // A rule's size counts its |-separated alternatives.
    EXPECT_EQ(2u, pSet->findDetectionRule("disconnect")->size());
}

// Each row is written to a file and then checked twice: by xmllint against the schema, and by the
// loader loading it under the file name without ".xml".
TEST_F(XmlLoaderTest, SchemaAndLoaderAgreeOnGoodAndBrokenFiles) {
    struct Case {
        const char* szFile;
        std::string strContent;
        // -1 skips the xmllint check for that row. The loop still loads the file.
        int iSchemaValid;   // what xmllint says: 1 valid, 0 invalid, -1 not asked
        bool bLoads;
        const char* szError;  // a loader ERROR expected (empty: none checked)
    };
    // A comment of exactly s_ulMAX_FILE_SIZE characters, plus its markers, pushes the file past
    // the limit. Because it is inserted after the XML declaration and before the root, the
    // document stays well formed and schema-valid, so only the size check can refuse it.
    std::string strHuge = toneSet("name=\"big\"", s_strTones, s_strRules);
    strHuge.insert(strHuge.find("<toneSet"), "<!--" + std::string(XmlToneDefSetLoader::s_ulMAX_FILE_SIZE, 'x') + "-->\n");
    // Notable rows: notoneset loads with no tones or rules at all. badtol is schema-valid ("5")
    // and still loads, but logs a tolerance parse error. duprule expects the text of the failed
    // check the loader logs. The two DOCTYPE rows build on toneSet(...).substr(22) so that the
    // declaration comes before the DOCTYPE.
    const Case cases[] = {
        {"plain.xml", toneSet("name=\"plain\"", s_strTones, s_strRules), 1, true, ""},
        {"notimpl.xml", toneSet("name=\"notimpl\" implemented=\"NO\"", s_strTones, s_strRules), 1, true, ""},
        {"notoneset.xml", toneSet("name=\"x\"", "", ""), 1, true, ""},
        {"emptyrule.xml", toneSet("name=\"emptyrule\"", s_strTones, "    <dial/>\n"), 1, true, ""},
        {"twice.xml", toneSet("name=\"twice\"", s_strTones, "    <busy>busy|busy</busy>\n"), 1, true, ""},
        {"badtol.xml",
         toneSet("name=\"badtol\"", s_strTones, s_strRules,
                 "defaultFrequencyTolerance=\"5\" defaultDurationTolerance=\"+/-10%\""),
         1, true, "failed to parse defaultFrequencyTolerance value specified in tone set badtol"},
        // Broken for the schema, refused by the loader too.
        {"notones.xml", "<toneSet name=\"a\"><detection_rules/></toneSet>", 0, false, ""},
        {"norules.xml", "<toneSet name=\"a\"><tones defaultFrequencyTolerance=\"+1\" defaultDurationTolerance=\"+1\"/></toneSet>",
         0, false, ""},
        {"badname.xml", toneSet("name=\"u s\"", s_strTones, s_strRules), 0, false, ""},
        {"pathname.xml", toneSet("name=\"../etc\"", s_strTones, s_strRules), 0, false, ""},
        {"builtin.xml", toneSet("name=\"b\"", "    <tone name=\"max\">440/1</tone>\n", ""), 0, false, ""},
        {"digitname.xml", toneSet("name=\"b\"", "    <tone name=\"9a\">440/1</tone>\n", ""), 0, false, ""},
        {"othertag.xml", toneSet("name=\"b\"", "    <sound name=\"a\">440/1</sound>\n", ""), 0, false, ""},
        {"notolerance.xml", toneSet("name=\"b\"", s_strTones, s_strRules, "defaultFrequencyTolerance=\"+1\""), 0,
         false, ""},
        {"trailingbar.xml", toneSet("name=\"b\"", s_strTones, "    <busy>busy|</busy>\n"), 0, false, ""},
        {"blanks.xml", toneSet("name=\"b\"", s_strTones, "    <busy>busy | dial</busy>\n"), 0, false, ""},
        {"illformed.xml", "<toneSet name=\"a\"><tones>", 0, false, "failed to parse XML file"},
        // Valid for the schema, refused by the loader.
        {"unknowntone.xml", toneSet("name=\"b\"", s_strTones, "    <busy>busy|nope</busy>\n"), 1, false,
         "Tone [nope] is not defined for this tone set."},
        {"duptone.xml", toneSet("name=\"b\"", s_strTones + "    <tone name=\"busy\">440/1</tone>\n", s_strRules), 1,
         false,
         "tone busy is already defined in tone set b.A given tone name can be used only once in a tone set. Make sure "
         "to use unique tone name"},
        {"duprule.xml", toneSet("name=\"b\"", s_strTones, s_strRules + "    <busy>dial</busy>\n"), 1, false,
         "inout_ToneSet.addDetectionRule(pRule.releaseControl())"},
        {"malformed.xml", toneSet("name=\"b\"", "    <tone name=\"busy\">440X20/2</tone>\n", ""), 1, false,
         "tone busy of tone set b is malformed."},
        {"long.xml", toneSet("name=\"b\"", "    <tone name=\"busy\">300*(440/1)</tone>\n", ""), 1, false,
         "is malformed."},
        {"huge.xml", strHuge, 1, false, "is larger than 1048576 bytes"},
        // Document type declarations are refused whatever they hold.
        {"entity.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE toneSet [<!ENTITY e \"busy\">]>\n" +
             toneSet("name=\"b\"", s_strTones, "    <busy>&e;</busy>\n").substr(22),
         -1, false, "holds a document type declaration"},
        {"external.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE toneSet [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n" +
             toneSet("name=\"b\"", s_strTones, "    <busy>&e;</busy>\n").substr(22),
         -1, false, "holds a document type declaration"},
    };
    // Files accumulate in the fixture's directory across rows. Each row uses its own file name, so
    // no load sees another row's content.
    for (const Case& c : cases) {
        m_dir.write(c.szFile, c.strContent);
        if (c.iSchemaValid >= 0) {
            EXPECT_EQ(c.iSchemaValid == 1, xmllintAccepts(c.szFile)) << c.szFile;
        }
        // Enforces the table's own invariant: a row the schema refuses must also be marked as
        // refused by the loader. A wrongly written row therefore fails here even if the loader
        // behaves.
        if (c.iSchemaValid == 0) {
            EXPECT_FALSE(c.bLoads) << "the loader accepts no file the schema refuses";
        }
        Telvaro::Test::LogCapture capture;
        // Drops the four-character ".xml" suffix, for example "duptone.xml" → "duptone".
        const std::string strName = std::string(c.szFile).substr(0, std::strlen(c.szFile) - 4);
        const ToneDefSetPtr pSet = m_loader.load(strName.c_str());
        EXPECT_EQ(c.bLoads, !pSet.isNull()) << c.szFile << "\n" << capture.dump();
        if (*c.szError) {
            // An empty szError, tested by its first character, skips this check. Unlike the other
            // checks, it passes an empty logger name.
            EXPECT_TRUE(capture.contains("", c.szError)) << c.szFile << "\n" << capture.dump();
        }
        // Every refusal, whatever its cause, ends in an ERROR entry from the loader's logger
        // containing "failed to".
        if (!c.bLoads) {
            EXPECT_TRUE(capture.contains(s_szLogger, "failed to", ERROR_LOG_LEVEL)) << c.szFile;
        }
    }
}

// The schema and the loader refuse the same tone names: every built-in
// function of the expression language, and nothing else that is an
// identifier.
TEST_F(XmlLoaderTest, SchemaAndLoaderRefuseTheSameToneNames) {
    // Built-in names next to near misses that differ by case, by a suffix, by a leading underscore
    // or by a longer word. A name list that matched by prefix or ignored case would mark these
    // wrongly.
    const struct {
        const char* szName;
        bool bBuiltin;
    } names[] = {
        {"abs", true}, {"sqrt", true}, {"exp", true}, {"log", true}, {"sum", true}, {"mean", true}, {"max", true},
        {"min", true}, {"size", true}, {"SingleToneDetector", true}, {"DualToneDetector", true},
        {"TripleToneDetector", true}, {"FrequencyModulatedToneDetector", true}, {"DtmfDetector", true},
        {"Abs", false}, {"maximum", false}, {"dualTD", false}, {"DtmfDetector2", false}, {"_min", false},
    };
    int iFile = 0;
    for (const auto& n : names) {
        // Four views must agree on each name: the expression language's predicate, the loader's
        // isValidToneName, xmllint with the schema, and an actual load.
        EXPECT_EQ(n.bBuiltin, Math::Xpr::isBuiltinFunctionName(n.szName)) << n.szName;
        EXPECT_EQ(!n.bBuiltin, XmlToneDefSetLoader::isValidToneName(n.szName)) << n.szName;
        // Each name gets its own set (names1, names2, …) with no rules, so only the tone name can
        // decide whether the file is accepted.
        const std::string strSet = "names" + std::to_string(++iFile);
        m_dir.write(strSet + ".xml", toneSet("name=\"" + strSet + "\"",
                                             std::string("    <tone name=\"") + n.szName + "\">440/1</tone>\n", ""));
        EXPECT_EQ(!n.bBuiltin, xmllintAccepts(strSet + ".xml")) << n.szName;
        Telvaro::Test::LogCapture capture;
        EXPECT_EQ(!n.bBuiltin, !m_loader.load(strSet.c_str()).isNull()) << n.szName << "\n" << capture.dump();
    }
}

// A document type declaration is refused by the parser whatever the
// encoding; a comment that only mentions one is no declaration.
TEST_F(XmlLoaderTest, DocumentTypeDeclarationsAreRefusedWhateverTheEncoding) {
    // Encodes ASCII as UTF-16 little-endian: the bytes FF FE, then each character followed by a
    // zero byte. For example "<?" becomes FF FE 3C 00 3F 00. This is only correct for ASCII input.
    const auto utf16 = [](const std::string& in_strAscii) {
        std::string strOut("\xFF\xFE", 2);
        for (char c : in_strAscii) {
            strOut.push_back(c);
            strOut.push_back('\0');
        }
        return strOut;
    };
    // The set's name is "&e;", so the utf16entity document depends on the entity its DOCTYPE
    // declares. substr(22) drops the plain XML declaration so each case can supply one with its
    // own encoding.
    const std::string strBody = toneSet("name=\"&e;\"", s_strTones, s_strRules).substr(22);
    const struct {
        const char* szSet;
        std::string strContent;
        bool bLoads;
    } cases[] = {
        {"utf16entity",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!DOCTYPE toneSet [<!ENTITY e \"busy\">]>\n" + strBody),
         false},
        {"comment", "<?xml version=\"1.0\"?>\n<!-- <!DOCTYPE toneSet> is refused -->\n" +
                        toneSet("name=\"comment\"", s_strTones, s_strRules).substr(22),
         true},
        {"utf16comment",
         utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<!-- no <!DOCTYPE here -->\n" +
               toneSet("name=\"utf16comment\"", s_strTones, s_strRules).substr(22)),
         true},
    };
    for (const auto& c : cases) {
        m_dir.write(std::string(c.szSet) + ".xml", c.strContent);
        Telvaro::Test::LogCapture capture;
        const ToneDefSetPtr pSet = m_loader.load(c.szSet);
        EXPECT_EQ(c.bLoads, !pSet.isNull()) << c.szSet << "\n" << capture.dump();
        // The refusal message must appear exactly when the set is refused. The two comment cases
        // show that the check does not trigger on the text "<!DOCTYPE" when it sits inside a
        // comment.
        EXPECT_EQ(!c.bLoads, capture.contains(s_szLogger, "holds a document type declaration, which is refused"))
            << c.szSet;
        if (c.bLoads) {
            EXPECT_STREQ(c.szSet, pSet->getName());
            EXPECT_TRUE(xmllintAccepts(std::string(c.szSet) + ".xml")) << c.szSet;
        }
    }
}

// The schema is read as the tone sets are: one with a document type
// declaration (an internal entity the schema uses, or an empty one) is
// refused; one whose comment only mentions it is used.
TEST_F(XmlLoaderTest, SchemaWithADocumentTypeDeclarationIsRefused) {
    // Insertions happen right after the shipped schema's "?>", the only place a DOCTYPE may follow
    // the XML declaration.
    const std::string strShipped = readFile(VOXMANTLE_TONEDB_DIR "/tone-set.rng");
    const std::size_t uiAfterDeclaration = strShipped.find("?>") + 2;
    const std::string strRoot = "<element name=\"toneSet\"";
    std::string strWithEntity = strShipped;
    ASSERT_NE(std::string::npos, strWithEntity.find(strRoot));
    // Renaming the root element to "&root;" makes the schema depend on the entity. This
    // replacement lies after the declaration, so the offset uiAfterDeclaration, taken from
    // strShipped, still points to the same place in strWithEntity.
    strWithEntity.replace(strWithEntity.find(strRoot), strRoot.size(), "<element name=\"&root;\"");
    const struct {
        const char* szName;
        std::string strSchema;
        bool bLoads;
    } cases[] = {
        {"internal entity",
         std::string(strWithEntity).insert(uiAfterDeclaration, "\n<!DOCTYPE grammar [<!ENTITY root \"toneSet\">]>"),
         false},
        {"empty internal subset", std::string(strShipped).insert(uiAfterDeclaration, "\n<!DOCTYPE grammar []>"), false},
        {"comment only", std::string(strShipped).insert(uiAfterDeclaration, "\n<!-- no <!DOCTYPE grammar here -->"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        m_dir.write("typed.rng", c.strSchema);
        Telvaro::Test::LogCapture capture;
        // A new loader for each case, so a schema configured by an earlier case cannot carry over
        // into the next one.
        XmlToneDefSetLoader loader;
        EXPECT_EQ(c.bLoads, loader.configure(config(m_dir.str().c_str(), "typed.rng"))) << capture.dump();
        const std::string strSchema = m_dir.str() + "/typed.rng";
        // On refusal the log holds both the specific reason and the generic schema parse failure.
        // On success it holds neither.
        EXPECT_EQ(!c.bLoads, capture.contains(s_szLogger, "schema file " + strSchema +
                                                              " holds a document type declaration, which is refused"));
        EXPECT_EQ(!c.bLoads, capture.contains(s_szLogger, "failed to parse RelaxNG schema file " + strSchema));
        if (c.bLoads) {
            // A schema read successfully must also work, shown by loading the shipped set through
            // it.
            EXPECT_FALSE(loader.load("us").isNull());
        }
    }
}

// The files the schema pulls in are read as the schema is: a regular file
// without a document type declaration, never from the network.  Each one
// refused is named with the reason and the schema is refused, without
// waiting on a FIFO; through a schema whose pulled-in files are taken, the
// shipped set loads.
TEST_F(XmlLoaderTest, TheFilesTheSchemaPullsInAreReadAsTheSchemaIs) {
    // The pull-in cases receive this listener's port, so any pulled-in file the reader tried to
    // fetch over the network would show up in network.count(). That count is expected to be 0
    // after all cases.
    Telvaro::Test::ConnectionCounter network;
    for (const auto& c : Telvaro::Test::schemaPullIns(m_dir.str(), "tone-set.rng", network.port())) {
        SCOPED_TRACE(c.strName);
        m_dir.write(c.strFile, c.strSchema);
        Telvaro::Test::LogCapture capture;
        XmlToneDefSetLoader loader;
        bool bConfigured = false;
        // configure runs inside returnsWithoutWriter on fifo.rng, so a pull-in that opens that
        // FIFO must not block.
        EXPECT_TRUE(Telvaro::Test::returnsWithoutWriter(m_dir.str() + "/fifo.rng", [&] {
            bConfigured = loader.configure(config(m_dir.str().c_str(), c.strFile.c_str()));
        }));
        // A case with an empty strRefused expects the schema to be taken. Any other case expects
        // configure to fail.
        EXPECT_EQ(c.strRefused.empty(), bConfigured) << capture.dump();
        if (c.strRefused.empty()) {
            EXPECT_FALSE(loader.load("us").isNull());
        } else {
            EXPECT_TRUE(capture.hasExact(s_szLogger, c.message(), ERROR_LOG_LEVEL)) << capture.dump();
            EXPECT_TRUE(capture.hasExact(s_szLogger, "failed to parse RelaxNG schema file " + m_dir.str() + "/" +
                                                         c.strFile, ERROR_LOG_LEVEL));
            // One entry for the file refused, however often it is pulled
            // in; of libxml2's reports, none about that file or what its
            // removal emptied, and one for each fault of another file; then
            // the reader's own.
            EXPECT_EQ(1u, capture.count(s_szLogger, "refused to load", ERROR_LOG_LEVEL));
            for (const std::string& strReport : c.vReports)
                EXPECT_EQ(1u, capture.count(s_szLogger, strReport, ERROR_LOG_LEVEL))
                    << capture.dump().substr(0, 4000);
            // Total ERROR entries from the loader's logger: the refusal entry, the "failed to
            // parse RelaxNG schema file" entry, and one per expected report. With two reports, for
            // example, that makes 4.
            EXPECT_EQ(2u + c.vReports.size(), capture.count(s_szLogger, "", ERROR_LOG_LEVEL))
                << capture.dump().substr(0, 4000);
        }
    }
    EXPECT_EQ(0u, network.count());
}

TEST_F(XmlLoaderTest, WhatTheLoadedSetsHold) {
    // The file name (notimpl) differs from the name attribute (other). getName returns the
    // attribute, while the warning quotes the name that was requested.
    m_dir.write("notimpl.xml", toneSet("name=\"other\" implemented=\"NO\"", s_strTones, s_strRules));
    // The lower-case implemented="no" still leaves the set implemented. The rule busy|busy keeps
    // both alternatives, and the empty dial rule has none.
    m_dir.write("lower.xml", toneSet("name=\"lower\" implemented=\"no\"", s_strTones,
                                     "    <busy>busy|busy</busy>\n    <dial/>\n"));
    m_dir.write("badtol.xml", toneSet("name=\"badtol\"", s_strTones, s_strRules,
                                      "defaultFrequencyTolerance=\"5\" defaultDurationTolerance=\"+/-10%\""));
    Telvaro::Test::LogCapture capture;
    const ToneDefSetPtr pNotImplemented = m_loader.load("notimpl");
    ASSERT_FALSE(pNotImplemented.isNull());
    EXPECT_STREQ("other", pNotImplemented->getName());
    EXPECT_FALSE(pNotImplemented->isImplemented());
    EXPECT_TRUE(capture.contains(s_szLogger, "Tone definition \"notimpl\" is not implemented for the current version",
                                 WARN_LOG_LEVEL));
    // Loading "LOWER" reads lower.xml.
    const ToneDefSetPtr pLower = m_loader.load("LOWER");
    ASSERT_FALSE(pLower.isNull());
    EXPECT_TRUE(pLower->isImplemented());
    EXPECT_EQ(2u, pLower->findDetectionRule("busy")->size());
    EXPECT_EQ(0u, pLower->findDetectionRule("dial")->size());
    const ToneDefSetPtr pBadTolerance = m_loader.load("badtol");
    ASSERT_FALSE(pBadTolerance.isNull());
    // An unparsable default frequency tolerance falls back to a default-constructed Tolerance, and
    // the set still loads.
    EXPECT_EQ(Tolerance(), pBadTolerance->getDefaultFrequencyTolerance());
    // Names that could make a path are refused before any file is read.
    for (const char* szName : {"../us", "us/x", "", "a b"}) {
        capture.clear();
        EXPECT_TRUE(m_loader.load(szName).isNull()) << szName;
        EXPECT_TRUE(capture.contains(s_szLogger, "invalid tone set name", ERROR_LOG_LEVEL)) << szName;
    }
    EXPECT_TRUE(m_loader.load("missing").isNull());
    // The expected text is matched exactly as the loader logs it, including the full path built
    // from the directory and the name plus ".xml".
    EXPECT_TRUE(capture.contains(s_szLogger, "failed to loaded XML file: " + m_dir.str() + "/missing.xml"));
}

TEST(XmlLoaderConfiguration, ParametersAndSchema) {
    Telvaro::Test::LogCapture capture;
    {
        // A loader that was never configured refuses to load and logs the text of its failed
        // check.
        XmlToneDefSetLoader loader;
        EXPECT_TRUE(loader.load("us").isNull());
        EXPECT_TRUE(capture.contains(s_szLogger,
                                     "!m_pImpl.isNull() && \"Please configure the tone loader prior to call \" \"the "
                                     "load method\""));
    }
    struct Case {
        const char* szDir;
        const char* szSchema;
        const char* szError;
    };
    // Cases: directory unset, schema unset, a directory that does not exist, and a tone set file
    // (us.xml) given as the schema.
    const Case cases[] = {
        {nullptr, "tone-set.rng", "can't find configuration parameter: voxmantle.media.toneDB.dir."},
        {VOXMANTLE_TONEDB_DIR, nullptr, "can't find configuration parameter: voxmantle.media.toneDB.schemaFile."},
        {"/db", "tone-set.rng", "failed to parse RelaxNG schema file /db/tone-set.rng"},
        {VOXMANTLE_TONEDB_DIR, "us.xml", "failed to parse RelaxNG schema file " VOXMANTLE_TONEDB_DIR "/us.xml"},
    };
    for (const Case& c : cases) {
        capture.clear();
        XmlToneDefSetLoader loader;
        EXPECT_FALSE(loader.configure(config(c.szDir, c.szSchema))) << c.szError;
        EXPECT_TRUE(capture.contains(s_szLogger, c.szError, ERROR_LOG_LEVEL)) << capture.dump();
    }
    capture.clear();
    XmlToneDefSetLoader loader;
    // The loader logs the schema path it will use before parsing fails.
    EXPECT_FALSE(loader.configure(config("/db", "tone-set.rng")));
    EXPECT_TRUE(capture.contains(s_szLogger, "tone DB will be validated using schema: \"/db/tone-set.rng\""));
    // Configured again, the loader starts over and works.
    ASSERT_TRUE(loader.configure(config(VOXMANTLE_TONEDB_DIR, "tone-set.rng")));
    EXPECT_FALSE(loader.load("us").isNull());
}

} // namespace
