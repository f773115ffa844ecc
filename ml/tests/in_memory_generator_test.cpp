// The caching generator: first pass through the source, later passes from
// memory with the same patterns and resets.
#include <telvaro/MLInMemoryDataGenerator.h>
#include <telvaro/MLVectorFileDataGenerator.h>

#include "LogCapture.h"
#include "MLTestUtil.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace Telvaro::MachineLearning;
using MLTest::CountingEntity;
using MLTest::Pattern;
using Telvaro::Test::LogCapture;
using Telvaro::CountedObjPtr;
using Telvaro::Test::TempDir;

namespace {

// Logger name that the exact-match checks below expect.
const char cLOGGER[] = "voxmantle.ml.generator.InMemoryDataGenerator";

// Wraps a VectorFileDataGenerator on a temporary file; the source is set before the entity, since
// setEntityToReset fails when no source is set.
struct Fixture {
    TempDir dir;
    std::string strFile = dir.str() + "/in.vec";
    InMemoryDataGenerator mem;
    Telvaro::Handle<CountingEntity> hEntity{new CountingEntity};
    explicit Fixture(const char* in_szText) {
        MLTest::writeFile(strFile, in_szText);
        auto* pSource = new VectorFileDataGenerator;
        pSource->setCurrentFilename(strFile.c_str());
        mem.setDataGenerator(CountedObjPtr<DataGenerator>(pSource));
        EXPECT_TRUE(mem.setEntityToReset(hEntity));
    }
    // One full pass: back to the start, then every pattern is read with the fixture's entity.
    std::vector<Pattern> pass() {
        EXPECT_TRUE(mem.gotoStart());
        return MLTest::readAll(mem, *hEntity);
    }
};

} // namespace

TEST(InMemoryGenerator, LaterPassesReplayTheFirst) {
    // Seven lines give three patterns: the leading reset marks pattern 0, the two resets before
    // (3) mark pattern 2 once, and the trailing reset adds no pattern.
    Fixture f("reset\n(1) (0)\n(2) ()\nreset\nreset\n(3) (1)\nreset\n");
    const std::vector<Pattern> first = f.pass();
    ASSERT_EQ(3u, first.size());
    EXPECT_EQ((Pattern{false, {2}, {}}), first[1]);
    EXPECT_TRUE(first[2].bReset);
    EXPECT_TRUE(f.mem.isCacheComplete());
    EXPECT_TRUE(f.mem.atEnd());
    const int iResetsFirst = f.hEntity->m_iResets;  // gotoStart, pattern 0's mark, pattern 2's mark
    EXPECT_EQ(3, iResetsFirst);
    // The file goes away: memory serves.
    std::remove(f.strFile.c_str());
    // Two replays, so reading from memory must leave the cache in place for the next pass.
    for (int pass = 0; pass < 2; ++pass) {
        const int iBefore = f.hEntity->m_iResets;
        const std::vector<Pattern> again = f.pass();
        ASSERT_EQ(3u, again.size());
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(first[i].vInput, again[i].vInput);
        EXPECT_EQ(first[1], again[1]);
        EXPECT_EQ(first[2], again[2]);
        // Pattern 0 resets when it becomes current, as in the first pass.
        EXPECT_EQ(2, f.hEntity->m_iResets - iBefore);
        // The count stays at 3 after a replay: cached patterns are served, not added again.
        EXPECT_EQ(3u, f.mem.getCachedCount());
        EXPECT_TRUE(f.mem.atEnd());
    }
}

// An empty source: gotoStart succeeds, but there is no current pattern to read, so getInput fails
// on the index check.
TEST(InMemoryGenerator, EmptySourceAndAccessErrors) {
    Fixture f("");
    EXPECT_TRUE(f.mem.gotoStart());
    LogCapture capture;
    Telvaro::Math::DoubleVector v;
    EXPECT_FALSE(f.mem.getInput(v));
    EXPECT_TRUE(capture.contains("", "Assertion failed (currentIndexValid())"));
    EXPECT_FALSE(f.mem.generateNext());
    // The failed generateNext ends the first pass, so the zero-pattern cache already counts as
    // complete.
    EXPECT_TRUE(f.mem.isCacheComplete());
    EXPECT_TRUE(f.pass().empty());
    EXPECT_TRUE(f.mem.atEnd());
    // By this point the log holds the null-source assertion, and no file name is reported.
    EXPECT_EQ(nullptr, f.mem.getCurrentFilename());
    EXPECT_TRUE(capture.contains("", "!m_pDataGenerator.isNull()"));
    // No current pattern: dumpStatus shows only the position.
    std::ostringstream os;
    f.mem.dumpStatus(os);
    // find returns 0 only when the text begins with "Pattern".
    EXPECT_EQ(0u, os.str().find("Pattern"));
}

TEST(InMemoryGenerator, EntityToReset) {
    LogCapture capture;
    InMemoryDataGenerator noSource;
    // With no source set, the entity is refused.
    EXPECT_FALSE(noSource.setEntityToReset(ResettableHandle(new CountingEntity)));
    Fixture f("(1) ()\n");
    // A null handle is accepted and only noted at DEBUG level.
    EXPECT_TRUE(f.mem.setEntityToReset(ResettableHandle()));
    EXPECT_TRUE(capture.hasExact(cLOGGER, "Entity is not resetable", Telvaro::DEBUG_LOG_LEVEL));

    // A source that neither passes nor sequences: the entity is dropped.
    class Plain : public DataGenerator {
    public:
        bool gotoStart() override { return true; }
        bool generateNext() override { return false; }
        bool atEnd() const override { return true; }
        bool getInput(Telvaro::Math::DoubleVector&) override { return false; }
        bool getTarget(Telvaro::Math::DoubleVector&) override { return false; }
        std::ostream& dumpStatus(std::ostream& os) override { return os; }
    };
    InMemoryDataGenerator mem;
    mem.setDataGenerator(CountedObjPtr<DataGenerator>(new Plain));
    // The entity is accepted all the same, with only a DEBUG message.
    EXPECT_TRUE(mem.setEntityToReset(ResettableHandle(new CountingEntity)));
    EXPECT_TRUE(capture.hasExact(cLOGGER, "Entity is resetable but data generator does not need to reset it.",
                                 Telvaro::DEBUG_LOG_LEVEL));
}

// A new source after a complete pass: the cache starts again, and a reset
// recorded before the switch does not point into the dropped cache.
TEST(InMemoryGenerator, NewSourceDropsTheCache) {
    // Two patterns from the first file fill the cache before the switch.
    Fixture f("(1) ()\n(2) ()\n");
    EXPECT_EQ(2u, f.pass().size());
    TempDir dir;
    const std::string strOther = dir.str() + "/other.vec";
    MLTest::writeFile(strOther, "reset\n(7) (1)\n");
    auto* pSource = new VectorFileDataGenerator;
    pSource->setCurrentFilename(strOther.c_str());
    f.mem.setDataGenerator(CountedObjPtr<DataGenerator>(pSource));
    EXPECT_FALSE(f.mem.isCacheComplete());
    EXPECT_EQ(0u, f.mem.getCachedCount());
    // The entity is registered again after the switch and before the new pass.
    ASSERT_TRUE(f.mem.setEntityToReset(f.hEntity));
    const std::vector<Pattern> v = f.pass();
    ASSERT_EQ(1u, v.size());
    // The new file's leading reset marks its only pattern.
    EXPECT_EQ((Pattern{true, {7}, {1}}), v[0]);
    EXPECT_TRUE(f.mem.isCacheComplete());
}
