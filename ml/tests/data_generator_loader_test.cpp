// Data-generator files: the library list and its allow-list, the
// polymorphic generator element, configured generators written and read
// back (xmllint checks what we write), and malformed documents.
#include <telvaro/MLBinaryFileDataGenerator.h>
#include <telvaro/MLDataGeneratorFactory.h>
#include <telvaro/MLVectorFileDataGenWithFeatureComputer.h>

#include "../MLArchive.h"

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>

using namespace Telvaro::MachineLearning;
using Telvaro::Test::LogCapture;
using Telvaro::Test::TempDir;

namespace {

// Logger under which the loader reports parse failures and library decisions.
const char cLOGGER[] = "voxmantle.serialization";
// The archive's opening lines, which every test document begins with; cEND closes it.
const char cHEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!DOCTYPE boost_serialization>\n"
    "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n";
const char cEND[] = "</boost_serialization>\n";

// Builds the library list element. The count is the number of names and there is one item per
// name, so libList({}) gives a count of 0 and no items.
std::string libList(const std::vector<std::string>& v) {
    std::string s = "<MLDataGeneratorLib><count>" + std::to_string(v.size()) + "</count><item_version>0</item_version>";
    for (const std::string& n : v) s += "<item>" + n + "</item>";
    return s + "</MLDataGeneratorLib>\n";
}

// An unconfigured generator element with class number 0, object _0 and the given export key as
// class name.
std::string generator(const char* in_szKey) {
    return std::string("<MLDataGenerator class_id=\"0\" class_name=\"") + in_szKey +
           "\" tracking_level=\"1\" version=\"0\" object_id=\"_0\"></MLDataGenerator>\n";
}

// A configured generator element; in_szConfigKey names the record.
std::string configured(const char* in_szConfigKey, const char* in_szFields, const char* in_szClassId = "3") {
    // The wrapper and its base are numbered 0 and 1. The record's number is a parameter so a case
    // can give it something other than the default 3. cFEATURE_FIELDS goes on from 4.
    return std::string("<MLDataGenerator class_id=\"0\" class_name=\"MLVectorFileDataGenWithFeatureComputer\" "
                       "tracking_level=\"1\" version=\"0\" object_id=\"_0\">"
                       "<DataGeneratorWithConfig class_id=\"1\" tracking_level=\"0\" version=\"0\">"
                       "<GeneratorConfig class_id=\"") +
           in_szClassId + "\" class_name=\"" + in_szConfigKey + "\" tracking_level=\"1\" version=\"0\" object_id=\"_1\">" + in_szFields +
           "</GeneratorConfig></DataGeneratorWithConfig></MLDataGenerator>\n";
}

// The body of a feature-computer record: a computer object with the two features min and max
// (objects _2 and _3), and the input name "in".
const char cFEATURE_FIELDS[] =
    "<m_pFeatureComputer class_id=\"4\" class_name=\"MathFeatureComputerWithInputsImpl\" tracking_level=\"1\" "
    "version=\"0\" object_id=\"_2\"><FeatureComputerImpl class_id=\"5\" tracking_level=\"1\" version=\"0\" "
    "object_id=\"_3\"><m_vFeatures><count>2</count><item_version>0</item_version><item>min</item><item>max</item>"
    "</m_vFeatures></FeatureComputerImpl></m_pFeatureComputer><m_strInputName>in</m_strInputName>";

// Parses a document from a string through a recording library loader. It keeps the generator, the
// library names in the order they were asked for, and whether the stream was left failed.
struct Load {
    std::vector<std::string> vLoaded;
    std::set<std::string> failing;
    std::unique_ptr<DataGenerator> pGen;
    bool bStreamFailed = false;

    explicit Load(const std::string& in_strXml) {
        std::istringstream in(in_strXml);
        // Each name is recorded before the answer is given. The answer is false only for names in
        // failing, which is how a test makes one library fail to load.
        pGen.reset(loadDataGeneratorFromStream(in, [this](const char* n) {
            vLoaded.push_back(n);
            return failing.count(n) == 0;
        }));
        // Read after loading: every malformed document is expected to leave the stream's failbit
        // set.
        bStreamFailed = in.fail();
    }
    // failing is filled in the member initializer, before the loader can be called, so the first
    // request already sees it.
    Load(const std::string& in_strXml, std::set<std::string> in_failing) : failing(std::move(in_failing)) {
        std::istringstream in(in_strXml);
        pGen.reset(loadDataGeneratorFromStream(in, [this](const char* n) {
            vLoaded.push_back(n);
            return failing.count(n) == 0;
        }));
        bStreamFailed = in.fail();
    }
};

// The INFO message given when a document has no library list at all.
const std::string cINFO =
    "data generator library is not specified. Trying to load it anyway. Consider specifying the correct library name "
    "if the parsing failed.";

} // namespace

TEST(DataGeneratorLoader, LibraryListAndGeneratorElement) {
    {
        LogCapture capture;
        // An empty list means no loader calls and no INFO message, and the generator reports no
        // valid library name.
        Load l(cHEAD + libList({}) + generator("MLVectorFileDataGenerator") + cEND);
        ASSERT_TRUE(l.pGen);
        EXPECT_TRUE(dynamic_cast<VectorFileDataGenerator*>(l.pGen.get()));
        EXPECT_TRUE(l.vLoaded.empty());
        EXPECT_FALSE(capture.contains(cLOGGER, cINFO));
        EXPECT_FALSE(l.pGen->getLibName().isValid());
    }
    {
        LogCapture capture;
        // With no list element the generator still loads, with the INFO message.
        Load l(cHEAD + generator("MLBinaryFileDataGenerator") + cEND);
        ASSERT_TRUE(l.pGen);
        EXPECT_TRUE(capture.contains(cLOGGER, cINFO, Telvaro::INFO_LOG_LEVEL));
        // No file named yet.
        EXPECT_FALSE(l.pGen->gotoStart());
    }
    {
        // Nothing after the generator is read.
        Load l(cHEAD + libList({"voxmantle-audio"}) + generator("MLBinaryFileDataGenerator") + "<trailing");
        // The stray "<trailing" after the generator is never read, so it does not stop the load.
        ASSERT_TRUE(l.pGen);
        EXPECT_TRUE(dynamic_cast<BinaryFileDataGenerator*>(l.pGen.get()));
        // The one listed library is requested before the generator is made.
        EXPECT_EQ(std::vector<std::string>{"voxmantle-audio"}, l.vLoaded);
    }
}

// Whether the list is there is told by the document's elements, not by its
// text: a comment or a processing instruction naming the list's element
// after the generator (where the archive reads nothing) does not make a
// file without a list a broken one, and a broken list is still a broken
// document.
TEST(DataGeneratorLoader, TheListIsFoundAsAnElementNotAsText) {
    // Both texts name the list's element, one in a comment and one in a processing instruction.
    const std::string strMentions[] = {"<!-- <MLDataGeneratorLib> is optional -->\n",
                                       "<?note <MLDataGeneratorLib?>\n"};
    for (const std::string& strMention : strMentions) {
        LogCapture capture;
        // Each mention comes after the generator, where the archive reads nothing.
        Load l(cHEAD + generator("MLBinaryFileDataGenerator") + strMention + cEND);
        EXPECT_TRUE(l.pGen) << strMention << capture.dump();
        // The document is still treated as having no list.
        EXPECT_TRUE(capture.contains(cLOGGER, cINFO, Telvaro::INFO_LOG_LEVEL)) << strMention;
        // A list whose count is not a number fails the load, whether or not the same mention
        // follows it.
        Load broken(std::string(cHEAD) + "<MLDataGeneratorLib><count>x</count></MLDataGeneratorLib>\n" +
                    generator("MLBinaryFileDataGenerator") + strMention + cEND);
        EXPECT_FALSE(broken.pGen) << strMention;
        EXPECT_TRUE(broken.bStreamFailed) << strMention;
    }
}

TEST(DataGeneratorLoader, LibrariesLoadInOrderUntilOneFails) {
    LogCapture capture;
    // The second of three libraries is made to fail.
    Load l(cHEAD + libList({"voxmantle-a", "voxmantle-b", "voxmantle-c"}) + generator("MLVectorFileDataGenerator") +
               cEND,
           {"voxmantle-b"});
    EXPECT_FALSE(l.pGen);
    // voxmantle-c is never asked for: loading stops at the first failure, and no generator is
    // made.
    EXPECT_EQ((std::vector<std::string>{"voxmantle-a", "voxmantle-b"}), l.vLoaded);
    // hasExact checks the whole message text as the loader writes it.
    EXPECT_TRUE(capture.hasExact(cLOGGER,
                                 "Failed to load dynamic library 'voxmantle-b' in which the data generator class is "
                                 "should be located ",
                                 Telvaro::ERROR_LOG_LEVEL));
}

// Only this product's libraries: anything else is named in an ERROR and
// nothing of the list is loaded.
TEST(DataGeneratorLoader, AllowListRefusesOtherLibraries) {
    // Names the allow-list refuses: names without the prefix, names that are or contain paths or
    // "..", the bare prefix, a name with a space, and a different letter case.
    const char* const cREFUSED[] = {"c",           "boost_python311", "../voxmantle-ml",    "voxmantle-../../x",
                                    "voxmantle-a/b", "/usr/lib/voxmantle-ml", "voxmantle-",     "..",
                                    "voxmantle-a b", "Voxmantle-ml"};
    for (const char* szName : cREFUSED) {
        LogCapture capture;
        // An allowed name comes first and a refused one second.
        Load l(cHEAD + libList({"voxmantle-math", szName}) + generator("MLVectorFileDataGenerator") + cEND);
        EXPECT_FALSE(l.pGen) << szName;
        EXPECT_TRUE(l.bStreamFailed) << szName;
        // Nothing was loaded, not even the allowed first name, so the whole list is checked before
        // any library is loaded.
        EXPECT_TRUE(l.vLoaded.empty()) << szName;
        EXPECT_TRUE(capture.contains(cLOGGER, std::string("Refusing to load dynamic library '") + szName + "'",
                                     Telvaro::ERROR_LOG_LEVEL))
            << szName;
    }
    // The default loader refuses the same way, before opening anything.
    LogCapture capture;
    // The one-argument overload uses the default loader, and "pthread" is outside the allowed
    // names.
    std::istringstream in(cHEAD + libList({"pthread"}) + generator("MLVectorFileDataGenerator") + cEND);
    EXPECT_EQ(nullptr, loadDataGeneratorFromStream(in));
    // No "Loading dynamic library" message under any logger shows that nothing was opened.
    EXPECT_FALSE(capture.contains("", "Loading dynamic library"));

    // A configured list adds names; paths stay refused.
    setAllowedDataGeneratorLibraries({"site-generators"});
    // A configured name is allowed, and a prefixed name stays allowed alongside it.
    EXPECT_TRUE(isAllowedDataGeneratorLibrary("site-generators"));
    EXPECT_TRUE(isAllowedDataGeneratorLibrary("voxmantle-nnet"));
    // A configured name with a path after it is still refused.
    EXPECT_FALSE(isAllowedDataGeneratorLibrary("site-generators/../x"));
    // Setting an empty list removes the added name again, so later tests in the process see the
    // list as before.
    setAllowedDataGeneratorLibraries({});
    EXPECT_FALSE(isAllowedDataGeneratorLibrary("site-generators"));
}

TEST(DataGeneratorLoader, MalformedDocumentsFailCleanly) {
    // Each case holds a name for failure messages, a document, and text expected in an ERROR under
    // cLOGGER.
    const struct {
        const char* szName;
        std::string strXml;
        const char* szLog;
    } cases[] = {
        {"unknown export key", cHEAD + libList({}) + generator("MLNoSuchGenerator") + cEND,
         "failed to parse data generator: "},
        {"not an archive", "hello", "failed to parse data generator: "},
        {"empty", "", "failed to parse data generator: "},
        {"cut inside the generator", cHEAD + libList({}) + "<MLDataGenerator class_id=\"0\" class_na",
         "failed to parse data generator: "},
        // The record's declared class (number 2) instead of the generator's own.
        {"record of the wrong class", std::string(cHEAD) + configured("MLDataGeneratorConfig", "", "2") + cEND,
         "Unable to configure data generator with deserialized config"},
        {"overlong element name", std::string(cHEAD) + "<" + std::string(200, 'x') + ">" + cEND, "element name too long"},
        {"library count larger than the list", std::string(cHEAD) + std::string("<MLDataGeneratorLib><count>4000000000000</count>"
                                                                    "<item_version>0</item_version><item>voxmantle-a"
                                                                    "</item></MLDataGeneratorLib>") + cEND,
         "failed to parse data generator: "},
        {"library list without its items", std::string(cHEAD) + "<MLDataGeneratorLib><count>1</count>"
                                           "<item_version>0</item_version></MLDataGeneratorLib>" +
                                           generator("MLBinaryFileDataGenerator") + cEND,
         "failed to parse data generator: "},
        // Class and object numbers Boost would index its tables with.
        {"pointer without class number", std::string(cHEAD) + "<MLDataGenerator></MLDataGenerator>" + cEND,
         "failed to parse data generator: "},
        {"class number beyond the next", std::string(cHEAD) +
                                             "<MLDataGenerator class_id=\"5\" class_name=\"MLBinaryFileDataGenerator\" "
                                             "tracking_level=\"1\" version=\"0\" object_id=\"_0\"></MLDataGenerator>" + cEND,
         "failed to parse data generator: "},
        {"negative class number", std::string(cHEAD) + "<MLDataGenerator class_id=\"-7\"></MLDataGenerator>" + cEND,
         "failed to parse data generator: "},
        {"object referred to across types",
         std::string(cHEAD) + configured("MLVectorFileDataGenWithFeatureComputerConfig",
                                         "<m_pFeatureComputer class_id=\"4\" class_name=\"MathFeatureComputerWithInputsImpl\" "
                                         "tracking_level=\"1\" version=\"0\" object_id_reference=\"_0\"/>"
                                         "<m_strInputName>in</m_strInputName>") + cEND,
         "failed to parse data generator: "},
        {"known class given a new number", std::string(cHEAD) + configured("MLDataGeneratorConfig", "") + cEND,
         "failed to parse data generator: "},
    };
    // Every case must end the same way: no generator, a failed stream, and an ERROR.
    for (const auto& c : cases) {
        LogCapture capture;
        Load l(c.strXml);
        EXPECT_FALSE(l.pGen) << c.szName;
        EXPECT_TRUE(l.bStreamFailed) << c.szName;
        EXPECT_TRUE(capture.contains(cLOGGER, c.szLog, Telvaro::ERROR_LOG_LEVEL)) << c.szName;
    }
    LogCapture capture;
    // The wrong-class record also gives an ERROR from the generator's own logger. The exact text
    // is matched, spacing included.
    Load l(cHEAD + configured("MLDataGeneratorConfig", "", "2") + cEND);
    EXPECT_TRUE(capture.hasExact("voxmantle.ml.generator.VectorFileDataGenWithFeatureComputer",
                                 "Could not cast the provided config in the expected  config type: "
                                 "VectorFileDataGenWithFeatureComputer::Config",
                                 Telvaro::ERROR_LOG_LEVEL));
}

// A configured generator read from a file, written back the same, and the
// written archive is well-formed XML.
TEST(DataGeneratorLoader, ConfiguredGeneratorRoundTrip) {
    TempDir dir;
    // A configured generator with an empty library list, its record holding the feature computer
    // and the input name.
    const std::string strXml = cHEAD + libList({}) + configured("MLVectorFileDataGenWithFeatureComputerConfig",
                                                                cFEATURE_FIELDS) + cEND;
    Load l(strXml);
    ASSERT_TRUE(l.pGen);
    auto* pGen = dynamic_cast<VectorFileDataGenWithFeatureComputer*>(l.pGen.get());
    ASSERT_TRUE(pGen);
    // Both fields of the record came through: the input name, and a feature computer that is not
    // null.
    EXPECT_EQ("in", pGen->getConfig().m_strInputName);
    ASSERT_FALSE(pGen->getConfig().m_pFeatureComputer.isNull());

    std::ostringstream out;
    // Saved with one library name, which the saved list must then contain.
    ASSERT_TRUE(saveDataGeneratorToStream(out, *pGen, {"voxmantle-audio"}));
    const std::string strFile = dir.str() + "/gen.xml";
    MLTest::writeFile(strFile, out.str());
    // With --noout, xmllint prints nothing and exits 0 only if the file is well-formed XML.
    EXPECT_EQ(0, MLTest::run({"/usr/bin/xmllint", "--noout", strFile}));
    for (const char* szPart :
         {"<MLDataGeneratorLib>", "class_name=\"MLVectorFileDataGenWithFeatureComputer\"", "<DataGeneratorWithConfig",
          "class_name=\"MLVectorFileDataGenWithFeatureComputerConfig\"",
          "class_name=\"MathFeatureComputerWithInputsImpl\"", "<item>min</item>", "<m_strInputName>in</m_strInputName>"})
        EXPECT_NE(std::string::npos, out.str().find(szPart)) << szPart;

    // The reload asks the recording loader for the saved library name, and that loader accepts it.
    Load again(out.str());
    ASSERT_TRUE(again.pGen);
    std::ostringstream out2;
    ASSERT_TRUE(saveDataGeneratorToStream(out2, *again.pGen, {"voxmantle-audio"}));
    // Saving what was read back gives the same text, so a second round changes nothing.
    EXPECT_EQ(out.str(), out2.str());

    // Unconfigured generators save as empty elements, also well-formed.
    std::ostringstream plain;
    // An unconfigured generator saved with no libraries.
    ASSERT_TRUE(saveDataGeneratorToStream(plain, BinaryFileDataGenerator(), {}));
    MLTest::writeFile(strFile, plain.str());
    EXPECT_EQ(0, MLTest::run({"/usr/bin/xmllint", "--noout", strFile}));
    Load back(plain.str());
    // The dynamic_cast is null if the load failed, so this also checks that the load worked.
    EXPECT_TRUE(dynamic_cast<BinaryFileDataGenerator*>(back.pGen.get()));
}

namespace {

// Comments are taken out whole, wherever XML allows them; nothing else
// changes, not even a "<!--" inside a CDATA section, a processing
// instruction, a quoted value or a declaration.
TEST(DataGeneratorLoader, CommentsAreTakenOutAndNothingElse) {
    // Each case holds the input, the text expected after removal, and whether removal should
    // succeed.
    const struct {
        const char* szName;
        std::string strIn;
        std::string strOut;  // "" with bOk false: refused
        bool bOk;
    } cases[] = {
        {"none", "<a x=\"1\">t</a>", "<a x=\"1\">t</a>", true},
        {"before, between and after elements", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a><!-- <b> --><b/><!--x--></a><!--e-->",
         "<?xml version=\"1.0\"?>\n\n<a><b/></a>", true},
        {"inside text", "<n>12<!-- thousand -->34</n>", "<n>1234</n>", true},
        {"dashes and markup inside", "<a><!-- - -> <x a='-->'/ --></a>", "<a>'/ --></a>", true},
        {"CDATA kept", "<a><![CDATA[ <!-- kept --> ]]><!--gone--></a>", "<a><![CDATA[ <!-- kept --> ]]></a>", true},
        {"instruction kept", "<?pi <!-- kept --> ?><a/>", "<?pi <!-- kept --> ?><a/>", true},
        {"quoted values kept", "<a v=\"<!-- kept -->\" w='x>y<!--'>z</a>", "<a v=\"<!-- kept -->\" w='x>y<!--'>z</a>",
         true},
        {"declaration kept", "<!DOCTYPE a [<!-- kept -->]><!--gone--><a/>", "<!DOCTYPE a [<!-- kept -->]><a/>", true},
        {"not closed", "<a><!-- open </a>", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        std::string strXml = c.strIn, strError;
        // The string is changed in place. On failure strError gets the message, and the string is
        // not compared.
        EXPECT_EQ(c.bOk, Archive::removeComments(strXml, strError));
        if (c.bOk) EXPECT_EQ(c.strOut, strXml);
        else EXPECT_EQ("a comment is not closed", strError);
    }
    // A generator document with comments reads as without them.
    const std::string strPlain = cHEAD + libList({}) + generator("MLBinaryFileDataGenerator") + cEND;
    // Comments sit before the list, before the generator, before the end tag and after the
    // archive. None of them may change what is loaded.
    const std::string strCommented = std::string(cHEAD) + "<!-- libraries -->\n" + libList({}) +
                                     "<!-- the generator -->" + generator("MLBinaryFileDataGenerator") +
                                     "<!-- end -->" + cEND + "<!-- after -->\n";
    Load plain(strPlain), commented(strCommented);
    ASSERT_TRUE(plain.pGen);
    ASSERT_TRUE(commented.pGen);
    EXPECT_NE(nullptr, dynamic_cast<BinaryFileDataGenerator*>(commented.pGen.get()));
    LogCapture capture;
    // The comment opened before the list is never closed. The load fails with the parse prefix
    // followed by the message from the comment removal.
    Load unclosed(std::string(cHEAD) + "<!-- open " + libList({}) + generator("MLBinaryFileDataGenerator") + cEND);
    EXPECT_FALSE(unclosed.pGen);
    EXPECT_TRUE(capture.contains(cLOGGER, "failed to parse data generator: a comment is not closed",
                                 Telvaro::ERROR_LOG_LEVEL));
}

} // namespace
