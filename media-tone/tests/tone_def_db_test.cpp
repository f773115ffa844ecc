// The tone-definition database: sets loaded once per name and cached,
// failures retried, one configuration only, and two threads asking at once.
#include <telvaro/media/ToneDefDB.h>
#include <telvaro/TrieConfiguration.h>

#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

using namespace Telvaro;
using namespace Telvaro::Media;

namespace {

const char* const s_szDbLogger = "voxmantle.media.tone.toneDefDB";

// Builds a fresh configuration naming the tone directory and the schema file. The default schema
// name matches the file SetUp copies, so passing any other name makes configure fail, as in the
// second test.
TSHandle<ROConfiguration> config(const std::string& in_strDir, const char* in_szSchema = "tone-set.rng") {
    TrieConfiguration* pConfig = new TrieConfiguration;
    pConfig->setStringParameter("voxmantle.media.toneDB.dir", in_strDir.c_str());
    pConfig->setStringParameter("voxmantle.media.toneDB.schemaFile", in_szSchema);
    return TSHandle<ROConfiguration>(pConfig);
}

class ToneDefDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the schema and the us set from the build's tone directory into the temporary one.
        // A file that can't be opened is written empty, because its stream iterators compare equal
        // at once.
        for (const char* szFile : {"tone-set.rng", "us.xml"}) {
            std::ifstream in(std::string(VOXMANTLE_TONEDB_DIR "/") + szFile);
            m_dir.write(szFile, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        std::ifstream in(VOXMANTLE_TONEDB_DIR "/us.xml");
        // The parentheses around the second iterator stop the line from being parsed as a function
        // declaration.
        std::string strFr(std::istreambuf_iterator<char>(in), (std::istreambuf_iterator<char>()));
        // Derives a second set by renaming the first match of name="us", whose 9 characters are
        // exactly the ones replaced. If the attribute is absent, find gives npos and replace
        // throws std::out_of_range.
        strFr.replace(strFr.find("name=\"us\""), 9, "name=\"fr\"");
        m_dir.write("fr.xml", strFr);
    }
    Telvaro::Test::TempDir m_dir;
};

TEST_F(ToneDefDBTest, SetsAreLoadedOnceAndCachedByTheNameAsAsked) {
    XmlToneDefDB db;
    ASSERT_TRUE(db.configure(config(m_dir.str())));
    Telvaro::Test::LogCapture capture;
    const ConstToneDefSetPtr pFirst = db.getToneDefSet("fr");
    ASSERT_FALSE(pFirst.isNull());
    std::filesystem::remove(m_dir.path() / "fr.xml");  // the cache answers from now on
    const ConstToneDefSetPtr pSecond = db.getToneDefSet("fr");
    EXPECT_EQ(pFirst.get(), pSecond.get());
    EXPECT_TRUE(capture.hasExact(s_szDbLogger, "tone set \"fr\" is already loaded --> returning cached copy.",
                                 DEBUG_LOG_LEVEL));
    // One caching line for two calls shows that the second call never loaded the file.
    EXPECT_EQ(1u, capture.countExact(s_szDbLogger, "caching tone set \"fr\"", DEBUG_LOG_LEVEL));
    // Another spelling is another entry: the file is read again.
    const ConstToneDefSetPtr pUpper = db.getToneDefSet("US");
    const ConstToneDefSetPtr pLower = db.getToneDefSet("us");
    ASSERT_FALSE(pUpper.isNull());
    ASSERT_FALSE(pLower.isNull());
    // Different pointers show the cache is keyed by the name exactly as passed, with case kept,
    // even though both spellings load a set.
    EXPECT_NE(pUpper.get(), pLower.get());
    // A failed load is not cached: asked again, the file is read again.
    capture.clear();
    EXPECT_TRUE(db.getToneDefSet("de").isNull());
    EXPECT_TRUE(db.getToneDefSet("de").isNull());
    // Two error lines for two calls show that nothing is stored for a name whose load failed.
    EXPECT_EQ(2u, capture.countExact(s_szDbLogger, "failed to load tone set \"de\"", ERROR_LOG_LEVEL));
    // A second configuration is refused and the cache stays.
    EXPECT_FALSE(db.configure(config(m_dir.str())));
    // The refusal is logged as the failed assertion text, so the check matches on a substring.
    EXPECT_TRUE(capture.contains(s_szDbLogger, "!isConfigured()", ERROR_LOG_LEVEL));
    // The pointer served before the refused configure is still served, so the refusal left the
    // cache as it was.
    EXPECT_EQ(pFirst.get(), db.getToneDefSet("fr").get());
}

TEST_F(ToneDefDBTest, UnconfiguredOrBadlyConfiguredDatabase) {
    XmlToneDefDB db;
    Telvaro::Test::LogCapture capture;
    // Asking before configure returns a null set and logs the assertion text with its literal
    // string pieces.
    EXPECT_TRUE(db.getToneDefSet("us").isNull());
    EXPECT_TRUE(capture.contains(s_szDbLogger, "isConfigured() && \"please make sure to call ToneDefDBImpl::configure "
                                               "\" \"before to calling getToneDefSet\""));
    // A schema file that does not exist makes the loader fail, and the failure is logged under
    // both the loader's logger and the database's logger.
    EXPECT_FALSE(db.configure(config(m_dir.str(), "missing.rng")));
    EXPECT_TRUE(capture.hasExact("voxmantle.media.tone.XmlToneDefDB", "failed to configure tone loader", ERROR_LOG_LEVEL));
    EXPECT_TRUE(capture.hasExact(s_szDbLogger, "failed to allocate tone definition set loader", ERROR_LOG_LEVEL));
    EXPECT_FALSE(db.isConfigured());
    // The failed configure left the database unconfigured, so this configure is accepted, unlike
    // the second configure in the first test.
    EXPECT_TRUE(db.configure(config(m_dir.str())));  // may be tried again
    EXPECT_FALSE(db.getToneDefSet("us").isNull());
}

TEST_F(ToneDefDBTest, TwoThreadsAskingForOneSetGetTheSameSet) {
    XmlToneDefDB db;
    ASSERT_TRUE(db.configure(config(m_dir.str())));
    // Even rounds ask for fr and odd rounds for us. Rounds 0 and 1 therefore race two threads on a
    // set's first load, and rounds 2 to 4 race on a cached entry.
    for (int round = 0; round < 5; ++round) {
        const std::string strName = round % 2 ? "us" : "fr";
        ConstToneDefSetPtr pA, pB;
        // Both lambdas capture by reference. The joins come before the pointers are read, so no
        // result is read while its thread may still be writing it.
        std::thread a([&] { pA = db.getToneDefSet(strName.c_str()); });
        std::thread b([&] { pB = db.getToneDefSet(strName.c_str()); });
        a.join();
        b.join();
        ASSERT_FALSE(pA.isNull());
        // Both threads are handed the same set object, including the rounds where both miss the
        // cache at once.
        EXPECT_EQ(pA.get(), pB.get());
    }
}

} // namespace
