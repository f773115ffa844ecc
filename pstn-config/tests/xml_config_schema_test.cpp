// The shipped schema against its plain form: documents with the sections in
// every order, sections missing, repeated or unknown, and faults inside a
// section get the same verdict from the shipped schema (sections as choices
// of their orders) and from the reference written with interleaves
// (tests/fixtures/pstn-config-interleave.rng), both judged by xmllint.  A
// document the schema refuses is refused by the load too, and a fault inside
// a section is reported at that section's element and line.
#include <telvaro/pstn/XmlConfig.h>

#include "LogCapture.h"
#include "PstnConfigFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace Telvaro {
namespace Pstn {
namespace Test {
namespace {

std::string referenceSchema() { return std::string(VOXMANTLE_PSTN_FIXTURE_DIR) + "/pstn-config-interleave.rng"; }

// The example cut into its parts: the text before the root's first section,
// the four sections, the three call-control sections with what lies between
// them, and the two ISDN groups.
struct ExampleParts {
    std::string strHead, strTail;
    std::vector<std::string> vSections;  // providers, boards, physicalInterfaceConfigs, callControl
    std::string strChannelGroups, strIsdn, strAnalog;
    std::string strNfas, strFas;

    ExampleParts() {
        const std::string strText = readText(exampleFile());
        const char* const aszTags[] = {"providers", "boards", "physicalInterfaceConfigs", "callControl"};
        std::size_t uiEnd = 0;
        for (const char* szTag : aszTags) {
            const std::size_t uiOpen = strText.find(std::string("<") + szTag + ">", uiEnd);
            if (vSections.empty()) strHead = strText.substr(0, uiOpen);
            uiEnd = strText.find(std::string("</") + szTag + ">", uiOpen) + std::string(szTag).size() + 3;
            vSections.push_back(strText.substr(uiOpen, uiEnd - uiOpen));
        }
        strTail = strText.substr(uiEnd);
        const std::string& strCall = vSections[3];
        strChannelGroups = element(strCall, "channelGroups");
        strIsdn = element(strCall, "isdn");
        strAnalog = element(strCall, "analog");
        strNfas = element(strIsdn, "nfasGroup");
        strFas = element(strIsdn, "fasConfig");
    }
    static std::string element(const std::string& in_strText, const std::string& in_strTag) {
        const std::size_t uiOpen = in_strText.find("<" + in_strTag);
        const std::size_t uiEnd = in_strText.find("</" + in_strTag + ">", uiOpen) + in_strTag.size() + 3;
        return in_strText.substr(uiOpen, uiEnd - uiOpen);
    }
    std::string document(const std::vector<std::string>& in_vSections) const {
        std::string strText = strHead;
        for (const std::string& strSection : in_vSections) strText += strSection + "\n  ";
        return strText + strTail;
    }
    std::string callControl(const std::vector<std::string>& in_vParts) const {
        std::string strText = "<callControl>\n";
        for (const std::string& strPart : in_vParts) strText += "    " + strPart + "\n";
        return strText + "  </callControl>";
    }
    std::string isdn(const std::vector<std::string>& in_vGroups) const {
        std::string strText = "<isdn>\n";
        for (const std::string& strGroup : in_vGroups) strText += "      " + strGroup + "\n";
        return strText + "    </isdn>";
    }
    std::string withCallControl(const std::string& in_strCallControl) const {
        return document({vSections[0], vSections[1], vSections[2], in_strCallControl});
    }
};

std::string replaced(std::string in_strText, const std::string& in_strFind, const std::string& in_strReplace) {
    const std::size_t uiAt = in_strText.find(in_strFind);
    if (uiAt == std::string::npos) throw std::runtime_error("not found: " + in_strFind);
    return in_strText.replace(uiAt, in_strFind.size(), in_strReplace);
}

struct Document {
    std::string strName;
    std::string strText;
};

std::vector<Document> documents() {
    const ExampleParts parts;
    std::vector<Document> vDocs;
    // The root's four sections in each of their 24 orders.
    std::vector<int> vOrder = {0, 1, 2, 3};
    do {
        std::vector<std::string> vSections;
        std::string strName = "root order";
        for (int i : vOrder) {
            vSections.push_back(parts.vSections[static_cast<std::size_t>(i)]);
            strName += " " + std::to_string(i);
        }
        vDocs.push_back({strName, parts.document(vSections)});
    } while (std::next_permutation(vOrder.begin(), vOrder.end()));
    // A section missing, twice, an unknown one, none at all.
    for (std::size_t i = 0; i < 4; ++i) {
        std::vector<std::string> vMissing = parts.vSections;
        vMissing.erase(vMissing.begin() + static_cast<std::ptrdiff_t>(i));
        vDocs.push_back({"root without section " + std::to_string(i), parts.document(vMissing)});
        std::vector<std::string> vTwice = parts.vSections;
        vTwice.push_back(parts.vSections[i]);
        vDocs.push_back({"root with section " + std::to_string(i) + " twice", parts.document(vTwice)});
    }
    std::vector<std::string> vUnknown = parts.vSections;
    vUnknown.insert(vUnknown.begin() + 2, "<routing/>");
    vDocs.push_back({"root with an unknown section", parts.document(vUnknown)});
    vDocs.push_back({"root without sections", parts.document({})});
    vDocs.push_back({"root of another name", replaced(replaced(parts.document(parts.vSections), "<pstnConfiguration",
                                                               "<gatewayConfiguration"),
                                                      "</pstnConfiguration>", "</gatewayConfiguration>")});
    vDocs.push_back({"empty providers, boards and physical configurations",
                     parts.document({"<providers/>", "<boards/>", "<physicalInterfaceConfigs/>", parts.vSections[3]})});
    // The call control's three sections in each order, optional ones left
    // out, one missing, repeated or unknown.
    const std::string& strG = parts.strChannelGroups;
    const std::string& strI = parts.strIsdn;
    const std::string& strA = parts.strAnalog;
    const std::vector<std::pair<const char*, std::vector<std::string>>> vCallControls = {
        {"call control G I A", {strG, strI, strA}},
        {"call control G A I", {strG, strA, strI}},
        {"call control I G A", {strI, strG, strA}},
        {"call control I A G", {strI, strA, strG}},
        {"call control A G I", {strA, strG, strI}},
        {"call control A I G", {strA, strI, strG}},
        {"call control G A", {strG, strA}},
        {"call control I G", {strI, strG}},
        {"call control G", {strG}},
        {"call control empty channel groups", {"<channelGroups/>"}},
        {"call control I A", {strI, strA}},
        {"call control G I A G", {strG, strI, strA, strG}},
        {"call control G I I A", {strG, strI, strI, strA}},
        {"call control G A I A", {strG, strA, strI, strA}},
        {"call control with an unknown section", {strG, "<sip/>", strI, strA}},
        {"call control empty", {}},
    };
    for (const auto& c : vCallControls) vDocs.push_back({c.first, parts.withCallControl(parts.callControl(c.second))});
    // The ISDN groups mixed in any order.
    const std::string& strN = parts.strNfas;
    const std::string& strF = parts.strFas;
    const std::vector<std::pair<const char*, std::vector<std::string>>> vIsdn = {
        {"isdn F N", {strF, strN}},
        {"isdn N F N", {strN, strF, replaced(strN, "<nfasGroup ID=\"1\"", "<nfasGroup ID=\"2\"")}},
        {"isdn F F", {strF, replaced(strF, "<fasConfig ID=\"1\"", "<fasConfig ID=\"2\"")}},
        {"isdn empty", {}},
        {"isdn with an unknown group", {strN, "<casGroup ID=\"1\"/>", strF}},
        {"isdn with text", {strN, "stray text", strF}},
    };
    for (const auto& c : vIsdn)
        vDocs.push_back({c.first, parts.withCallControl(parts.callControl({strG, parts.isdn(c.second), strA}))});
    // Faults inside a section.
    const std::string strExample = readText(exampleFile());
    const std::vector<std::pair<const char*, std::pair<const char*, const char*>>> vFaults = {
        {"framing of a T1 line", {"framing=\"ESF\"", "framing=\"ESX\""}},
        {"linkbay past 32 bits", {"linkbay=\"7\"", "linkbay=\"4294967296\""}},
        {"channel group without direction", {"<channelGroup ID=\"pstn-in\" direction=\"IN\"", "<channelGroup ID=\"pstn-in\""}},
        {"FAS termination", {"termination=\"NETWORK\"", "termination=\"USER\""}},
        {"range with a word for a channel", {"firstChannel=\"17\"", "firstChannel=\"seventeen\""}},
        {"unknown board", {"<korvaniDigitalBoard ID=\"2\"", "<otherBoard ID=\"2\""}},
        {"unknown provider", {"<korvani>", "<other>"}},
        {"interface of any name", {"<span ID=\"2\"", "<port ID=\"2\""}},
    };
    for (const auto& c : vFaults) vDocs.push_back({c.first, replaced(strExample, c.second.first, c.second.second)});
    return vDocs;
}

// The shipped schema and the reference agree on every document; a document
// they refuse is refused by the load.
TEST(XmlConfigSchemaTest, TheShippedSchemaAndItsPlainFormGiveTheSameVerdicts) {
    ::Telvaro::Test::TempDir dir;
    const std::vector<Document> vDocs = documents();
    EXPECT_GE(vDocs.size(), 63u);
    int iValid = 0;
    for (const Document& doc : vDocs) {
        SCOPED_TRACE(doc.strName);
        const std::string strFile = dir.str() + "/document.xml";
        writeText(strFile, doc.strText);
        const int iReference = xmllintVerdict(strFile, referenceSchema());
        ASSERT_NE(-1, iReference);
        EXPECT_EQ(iReference == 0, xmllintVerdict(strFile) == 0);
        if (iReference == 0) {
            ++iValid;
            continue;
        }
        XmlConfig config;
        EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
    }
    // Both verdicts are represented.
    EXPECT_GT(iValid, 30);
    EXPECT_LT(iValid, static_cast<int>(vDocs.size()));
}

// A fault inside a section is reported at the faulty element and its line,
// not at the root where the schema's choice of section orders fails.
TEST(XmlConfigSchemaTest, AFaultInsideASectionIsReportedAtItsElementAndLine) {
    ::Telvaro::Test::TempDir dir;
    const std::string strExample = readText(exampleFile());
    const struct {
        const char* szFind;
        const char* szReplace;
        const char* szExpected;  // {file} and {line} replaced
        int iLineOffset;         // libxml2 gives the line where a start tag ends
    } cases[] = {
        {"framing=\"ESF\"", "framing=\"ESX\"",
         "{file}:{line}: element digitalT1: Invalid attribute framing for element digitalT1", 0},
        {"termination=\"NETWORK\"", "termination=\"USER\"", "{file}:{line}: element fasConfig: ", 1},
        {"<channelGroup ID=\"pstn-in\" direction=\"IN\"", "<channelGroup ID=\"pstn-in\"",
         "{file}:{line}: element channelGroup: ", 0},
        {"firstChannel=\"17\"", "firstChannel=\"seventeen\"",
         "{file}:{line}: element range: Type unsignedInt doesn't allow value 'seventeen'", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szFind);
        const std::size_t uiAt = strExample.find(c.szFind);
        ASSERT_NE(std::string::npos, uiAt);
        const int iLine = 1 + static_cast<int>(std::count(strExample.begin(), strExample.begin() + uiAt, '\n'));
        const std::string strFile = dir.str() + "/fault.xml";
        writeText(strFile, replaced(strExample, c.szFind, c.szReplace));
        // With the file's text logged (read whole first) and without it
        // (read straight into the parser, then again for the reports).
        for (const LogLevel level : {NOT_SET_LOG_LEVEL, WARN_LOG_LEVEL}) {
            SCOPED_TRACE(level);
            ::Telvaro::Test::LogCapture capture;
            Logger readerLogger("voxmantle.pstn.config.XmlConfig");
            readerLogger.setLogLevel(level);
            XmlConfig config;
            EXPECT_FALSE(config.load(strFile.c_str(), schemaFile().c_str()));
            readerLogger.setLogLevel(NOT_SET_LOG_LEVEL);
            EXPECT_EQ(level == NOT_SET_LOG_LEVEL, capture.contains("", "PSTN configuration: " + strFile, INFO_LOG_LEVEL));
            std::string strExpected = replaced(c.szExpected, "{file}", strFile);
            strExpected = replaced(strExpected, "{line}", std::to_string(iLine + c.iLineOffset));
            EXPECT_TRUE(capture.contains("", strExpected, ERROR_LOG_LEVEL)) << strExpected << "\n" << capture.dump();
            // The schema's misleading report at the root stays at DEBUG.
            EXPECT_FALSE(capture.contains("", "got ", ERROR_LOG_LEVEL)) << capture.dump();
            EXPECT_TRUE(
                capture.contains("", "failed to validate PSTN configuration file " + strFile, ERROR_LOG_LEVEL));
        }
    }
}

} // namespace
} // namespace Test
} // namespace Pstn
} // namespace Telvaro
