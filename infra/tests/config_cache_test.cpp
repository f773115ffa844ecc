/*
 * Tests ConfigCache in front of a read-only source whose reads are counted, so each test can tell
 * a cache hit from a source read. The fixture fills a CountingSource with three values and hands
 * it to the cache through a handle; LogCapture records the debug hit and miss lines and the error
 * lines. The cases cover remembered absence until flush(), whole names as keys, emptying on a new
 * source, a cache without source, typed getters and several caches over one shared source on
 * threads.
 */
#include <telvaro/ConfigCache.h>
#include <telvaro/GlobalConfig.h>
#include <telvaro/ParameterTrie.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Telvaro;
using Telvaro::Test::LogCapture;

namespace {

typedef ParameterValue PV;

const char* const kLogger = "voxmantle.infra.ConfigCache";
const char* const kHit = "ConfigCache::getParameter cache hit";
const char* const kMiss = "ConfigCache::getParameter cache miss";

// A source that counts the look-ups it answers.
class CountingSource : public ROConfiguration {
public:
    // The count is atomic and mutable because getParameter is const and may be called from several
    // threads.
    void getParameter(const char* in_szParamName, ParameterValue& out_value) const override {
        ++m_iCalls;
        m_trie.getParameter(in_szParamName, out_value);
    }
    void set(const char* in_szName, const PV& in_value) { m_trie.setParameter(in_szName, in_value); }

    mutable std::atomic<int> m_iCalls{0};
    ParameterTrie m_trie;
};

PV intValue(int in_iValue) {
    PV value;
    value = in_iValue;
    return value;
}

PV textValue(const char* in_szText) {
    PV value;
    value = in_szText;
    return value;
}

class ConfigCacheTest : public ::testing::Test {
protected:
    // The values are stored before the cache gets its source; m_pSource stays reachable for set()
    // and for reading the count.
    ConfigCacheTest() : m_pSource(new CountingSource), m_hSource(m_pSource) {
        m_pSource->set("a.b", intValue(1));
        m_pSource->set("a.b.c", intValue(2));
        m_pSource->set("s", textValue("text"));
        m_cache.setConfiguration(m_hSource);
    }

    PV lookUp(const char* in_szName) {
        PV value;
        m_cache.getParameter(in_szName, value);
        return value;
    }

    // Declared before the cache: the cache's level tests rely on the level
    // in force when its source is set.
    LogCapture m_capture;
    CountingSource* m_pSource;
    TSHandle<ROConfiguration> m_hSource;
    ConfigCache m_cache;
};

TEST_F(ConfigCacheTest, SecondLookUpIsAnsweredFromTheCache) {
    // The first look-up is a miss, read from the source (count 1) and logged at DEBUG; the second
    // is a hit that leaves the count at 1.
    EXPECT_EQ(static_cast<int>(lookUp("a.b")), 1);
    EXPECT_EQ(m_pSource->m_iCalls, 1);
    EXPECT_EQ(m_capture.countExact(kLogger, kMiss, DEBUG_LOG_LEVEL), 1u);
    EXPECT_EQ(static_cast<int>(lookUp("a.b")), 1);
    EXPECT_EQ(m_pSource->m_iCalls, 1);
    EXPECT_EQ(m_capture.countExact(kLogger, kHit, DEBUG_LOG_LEVEL), 1u);
}

// An absent name is cached too: the second look-up skips the source, and even after the source
// gains "x.y" the cache answers UNDEF until flush(), after which one more read gives 9 (count 2).
TEST_F(ConfigCacheTest, AbsenceIsRememberedUntilFlush) {
    EXPECT_EQ(lookUp("x.y").getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(lookUp("x.y").getType(), PV::UNDEF_TYPE);
    EXPECT_EQ(m_pSource->m_iCalls, 1);
    m_pSource->set("x.y", intValue(9));
    EXPECT_EQ(lookUp("x.y").getType(), PV::UNDEF_TYPE);
    m_cache.flush();
    EXPECT_EQ(static_cast<int>(lookUp("x.y")), 9);
    EXPECT_EQ(m_pSource->m_iCalls, 2);
}

// "a.b.c" and "a.b" each cost one read (count 2), while "a.b." is answered from the "a.b" entry
// without a third read.
TEST_F(ConfigCacheTest, NamesSharingAPathAreCachedSeparately) {
    EXPECT_EQ(static_cast<int>(lookUp("a.b.c")), 2);
    // a.b lies on the path of a.b.c but was never looked up itself.
    EXPECT_EQ(static_cast<int>(lookUp("a.b")), 1);
    EXPECT_EQ(m_pSource->m_iCalls, 2);
    // A trailing dot names the same entry.
    EXPECT_EQ(static_cast<int>(lookUp("a.b.")), 1);
    EXPECT_EQ(m_pSource->m_iCalls, 2);
}

// Setting a new source empties the cache, so "a.b" is read from pOther as 5; going back to
// m_hSource empties it again, and the original source has no "" entry.
TEST_F(ConfigCacheTest, NewSourceEmptiesTheCache) {
    EXPECT_EQ(static_cast<int>(lookUp("a.b")), 1);
    CountingSource* pOther = new CountingSource;
    pOther->set("a.b", intValue(5));
    m_cache.setConfiguration(TSHandle<ROConfiguration>(pOther));
    EXPECT_EQ(static_cast<int>(lookUp("a.b")), 5);
    EXPECT_EQ(pOther->m_iCalls, 1);

    // The empty name is no exception.
    pOther->set("", intValue(7));
    EXPECT_EQ(static_cast<int>(lookUp("")), 7);
    m_cache.setConfiguration(m_hSource);
    EXPECT_EQ(lookUp("").getType(), PV::UNDEF_TYPE);
}

// A local cache that never got a source turns the preset 3 into UNDEF and logs both the error and
// the failed assertion.
TEST_F(ConfigCacheTest, WithoutSourceEveryLookUpFails) {
    ConfigCache cache;
    PV value = intValue(3);
    cache.getParameter("a.b", value);
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
    EXPECT_TRUE(m_capture.hasExact(
        kLogger, "ConfigCache failed to getParameter a.b because the cache is not properly initialized", ERROR_LOG_LEVEL));
    EXPECT_TRUE(m_capture.contains(kLogger, "Assertion failed (! m_hConfig.isNull())", ERROR_LOG_LEVEL))
        << m_capture.dump();

    // Once given a source the same cache answers normally.
    cache.setConfiguration(m_hSource);
    cache.getParameter("a.b", value);
    EXPECT_EQ(static_cast<int>(value), 1);

    // A null handle makes it unconfigured again.
    m_capture.clear();
    cache.setConfiguration(TSHandle<ROConfiguration>());
    cache.getParameter("a.b", value);
    EXPECT_EQ(value.getType(), PV::UNDEF_TYPE);
    EXPECT_TRUE(m_capture.contains(kLogger, "because the cache is not properly initialized", ERROR_LOG_LEVEL));
}

// Keys are compared by text, so only "a.b", "a.b.c" and "s" reach the source (count 3); reusing
// one buffer or 40 separate copies gives cached answers.
TEST_F(ConfigCacheTest, AnswersFollowTheNameTextNotItsAddress) {
    // One buffer holding different names in turn, and one name in several
    // buffers.
    char szName[16] = "a.b";
    EXPECT_EQ(static_cast<int>(lookUp(szName)), 1);
    std::strcpy(szName, "a.b.c");
    EXPECT_EQ(static_cast<int>(lookUp(szName)), 2);
    std::strcpy(szName, "s");
    EXPECT_STREQ(static_cast<const char*>(lookUp(szName)), "text");
    std::strcpy(szName, "a.b");
    EXPECT_EQ(static_cast<int>(lookUp(szName)), 1);
    std::vector<std::string> vCopies(40, "a.b.c");
    for (const std::string& strCopy : vCopies) EXPECT_EQ(static_cast<int>(lookUp(strCopy.c_str())), 2);
    EXPECT_EQ(m_pSource->m_iCalls, 3);

    // After a flush the same buffer goes to the source again.
    m_pSource->set("a.b", intValue(10));
    // The flush drops the entry, so the next look-up of "a.b" in szName reads the new value 10.
    m_cache.flush();
    EXPECT_EQ(static_cast<int>(lookUp(szName)), 10);
}

// Changing the returned value does not touch the cached text, and the source change is not seen
// because "s" is still cached.
TEST_F(ConfigCacheTest, CachedTextIsAnIndependentCopy) {
    {
        PV value = lookUp("s");
        value = "changed";
    }
    m_pSource->set("s", textValue("source changed"));
    EXPECT_STREQ(static_cast<const char*>(lookUp("s")), "text");
}

// A getter for another type fails: the float keeps -1.0, the bool is cleared to false; one read
// each for "a.b" and "s" gives count 2.
TEST_F(ConfigCacheTest, TypedGettersAreAsStrictAsOnTheSource) {
    int iValue = 0;
    EXPECT_TRUE(m_cache.getIntParameter("a.b", iValue));
    EXPECT_EQ(iValue, 1);
    float fValue = -1.0f;
    EXPECT_FALSE(m_cache.getFloatParameter("a.b", fValue));
    EXPECT_EQ(fValue, -1.0f);
    bool bValue = true;
    EXPECT_FALSE(m_cache.getBoolParameter("a.b", bValue));
    EXPECT_FALSE(bValue);
    std::string strValue;
    EXPECT_TRUE(m_cache.getStringParameter("s", strValue));
    EXPECT_EQ(strValue, "text");
    EXPECT_EQ(m_pSource->m_iCalls, 2);
}

// Only the types are compared, so the test holds whether or not the global configuration defines
// the name.
TEST_F(ConfigCacheTest, GlobalConfigurationAsSource) {
    ConfigCache cache;
    cache.setConfiguration(GlobalConfig::getInstance());
    // Absent or present, the answer is the global configuration's.
    PV direct;
    GlobalConfig::getInstance()->getParameter("voxmantle.run.mode", direct);
    PV cached;
    cache.getParameter("voxmantle.run.mode", cached);
    EXPECT_EQ(cached.getType(), direct.getType());
}

// Eight threads each own a cache over one shared handle while the main thread writes 5 up to 104;
// each answer must be found and at least 5.
TEST_F(ConfigCacheTest, OneCachePerThreadOverASharedSource) {
    GlobalConfigImpl* pConfig = new GlobalConfigImpl;
    TSHandle<RWGlobalConfig> hConfig(pConfig);
    ASSERT_TRUE(pConfig->setIntParameter("voxmantle.killTimeoutSec", 5));
    std::atomic<int> iWrong{0};
    std::vector<std::thread> vThreads;
    for (int t = 0; t < 8; ++t) {
        // Captures by reference; hConfig and iWrong outlive the threads because they are joined
        // before the scope ends.
        vThreads.emplace_back([&] {
            ConfigCache cache;
            cache.setConfiguration(hConfig);
            for (int i = 0; i < 500; ++i) {
                int iValue = 0;
                if (!cache.getIntParameter("voxmantle.killTimeoutSec", iValue) || iValue < 5) ++iWrong;
                // A flush at i = 0, 100, 200, 300 and 400 forces fresh reads while the writer
                // runs.
                if (i % 100 == 0) cache.flush();
            }
        });
    }
    for (int i = 0; i < 100; ++i) pConfig->setIntParameter("voxmantle.killTimeoutSec", 5 + i);
    for (std::thread& thread : vThreads) thread.join();
    EXPECT_EQ(iWrong.load(), 0);
}

} // namespace
