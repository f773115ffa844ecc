/*
 * Tests Media::Format: initFrom sets a known type code, and getType, m_type, the sampling rate,
 * the sample size and stream output all follow from it. A refused code leaves the previous type in
 * place. Copies compare equal, and fillAudioBufferWithSilence fails on a Format whose type was
 * never set.
 */
#include <media/Format.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Every known type runs at 8000 samples per second. LINEAR reports 8 bytes per sample, the size of
// one double, as the silence test relies on.
TEST(FormatTest, KnownTypesWithTheirSampleSizes) {
    struct Case {
        std::int32_t iType;
        const char* szName;
        std::uint32_t uiBytesPerSample;
    };
    for (const Case& c : {Case{Media::Format::ePCMU, "PCMU", 1}, Case{Media::Format::ePCMA, "PCMA", 1},
                          Case{Media::Format::eLINEAR, "LINEAR", 8}}) {
        Media::Format format;
        EXPECT_TRUE(format.initFrom(c.iType)) << c.szName;
        EXPECT_TRUE(format.isValid());
        EXPECT_EQ(c.iType, format.getType());
        EXPECT_EQ(c.iType, format.m_type);
        EXPECT_EQ(8000u, format.getSamplingRate());
        EXPECT_EQ(c.uiBytesPerSample, format.getBytesPerSample());
        std::ostringstream out;
        out << format;
        EXPECT_EQ(c.szName, out.str());
    }
}

// A default Format is invalid. After initFrom(1) succeeds, each refused code must leave the type
// at 1.
TEST(FormatTest, UnknownTypeIsRefusedAndTheFormatKept) {
    Media::Format format;
    EXPECT_FALSE(format.isValid());
    ASSERT_TRUE(format.initFrom(1));
    for (std::int32_t iType : {-1, 2, 7, 9, 99}) {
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

TEST(FormatTest, LinearSilenceIsZeroSamples) {
    Media::Format linear;
    ASSERT_TRUE(linear.initFrom(Media::Format::eLINEAR));
    double ad[3] = {1.0, -2.0, 3.0};
    // LINEAR samples are doubles, so filling sizeof(ad) bytes with silence zeroes all three. A
    // default Format refuses to fill.
    ASSERT_TRUE(linear.fillAudioBufferWithSilence(reinterpret_cast<unsigned char*>(ad), sizeof(ad)));
    for (double d : ad) EXPECT_EQ(0.0, d);
    EXPECT_FALSE(Media::Format().fillAudioBufferWithSilence(reinterpret_cast<unsigned char*>(ad), sizeof(ad)));
}

} // namespace
