#include <media/Format.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(FormatTest, G711LawsAreKnownByTheirTypes) {
    struct Case {
        std::int32_t iType;
        const char* szName;
    };
    for (const Case& c : {Case{0, "PCMU"}, Case{1, "PCMA"}}) {
        Media::Format format;
        EXPECT_TRUE(format.initFrom(c.iType)) << c.szName;
        EXPECT_TRUE(format.isValid());
        EXPECT_EQ(c.iType, format.getType());
        EXPECT_EQ(8000u, format.getSamplingRate());
        EXPECT_EQ(1u, format.getBytesPerSample());
        std::ostringstream out;
        out << format;
        EXPECT_EQ(c.szName, out.str());
    }
}

TEST(FormatTest, UnknownTypeIsRefusedAndTheFormatKept) {
    Media::Format format;
    EXPECT_FALSE(format.isValid());
    ASSERT_TRUE(format.initFrom(1));
    for (std::int32_t iType : {-1, 2, 99}) {
        EXPECT_FALSE(format.initFrom(iType)) << iType;
        EXPECT_EQ(1, format.getType());
    }
}

TEST(FormatTest, CopiesCompareEqualAndLawsDiffer) {
    Media::Format pcmu;
    Media::Format pcma;
    ASSERT_TRUE(pcmu.initFrom(0));
    ASSERT_TRUE(pcma.initFrom(1));
    const Media::Format copy(pcmu);
    EXPECT_EQ(pcmu, copy);
    EXPECT_NE(pcmu, pcma);
}

} // namespace
