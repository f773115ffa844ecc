/*
 * Checks the audio feature computers end to end. A configured list of chained feature names must
 * give exactly the values of the same features applied one by one and concatenated in list order.
 * Names that no factory can resolve, or that need a parameter missing from the configuration, must
 * make configure fail with a logged message. Computers saved through a Math::FeatureComputer
 * pointer into a Boost polymorphic XML archive must load back as their own derived type, with
 * their feature names and output size.
 */
#include <telvaro/AudioFeatureComputerImpl.h>
#include <telvaro/AudioFeatureImpl.h>

#include "LogCapture.h"

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

using namespace Telvaro;
using Telvaro::Math::DoubleVector;

namespace {

// A 440 Hz sine of amplitude 1000 at 8000 Hz sampling, plus a small term that varies with i
// squared. It is deterministic, so every call with the same size yields the same frame, and
// chained and direct results can be compared exactly.
DoubleVector tone(std::size_t in_uiSize) {
    DoubleVector v(in_uiSize, 0.0);
    for (std::size_t i = 0; i < in_uiSize; ++i) v[i] = 1000 * std::sin(2 * M_PI * 440 * i / 8000.0) + 10 * std::cos(0.7 * i * i);
    return v;
}

TEST(AudioFeatureComputer, BuildsAudioAndMathFeaturesInOneChain) {
    Audio::FeatureComputerWithInputsImpl fc;
    // The output follows this order: the flatness of the spectrum, then the maximum of the
    // spectrum, then the silence ratio of the raw samples.
    ASSERT_TRUE(fc.configure({"flatness_spectrum", "max_spectrum", "silenceratio"}));
    ASSERT_TRUE(fc.setInput("", tone(256)));
    DoubleVector out;
    ASSERT_TRUE(fc.computeFeatures(out));
    // The same values from the features used one by one.
    DoubleVector spectrum, expected;
    Audio::SpectrumFeature s;
    Audio::FlatnessFeature f;
    Audio::SilenceRatioFeature silence(50);
    ASSERT_TRUE(s.compute(tone(256), spectrum));
    ASSERT_TRUE(f.compute(spectrum, expected));
    // max_spectrum adds a single value, the largest spectrum value, after the flatness value.
    expected.push_back(*spectrum.max_element());
    // silenceratio is the silence ratio with divisor 50, applied to the samples rather than to the
    // spectrum.
    ASSERT_TRUE(silence.compute(tone(256), expected));
    // The comparison is exact, so the chain must do the same arithmetic as the separate features.
    EXPECT_EQ(std::vector<double>(expected.begin(), expected.end()), std::vector<double>(out.begin(), out.end()));

    Telvaro::Test::LogCapture capture;
    Math::FeatureComputerWithInputsImpl math;
    // The math computer's factories know no audio names, so "spectrum" cannot be resolved.
    EXPECT_FALSE(math.configure({"spectrum"}));
    EXPECT_TRUE(capture.contains("", "spectrum not found in any factory"));
}

TEST(AudioFeatureComputer, AMaxSpectralRangesFeatureCannotBeConfigured) {
    Telvaro::Test::LogCapture capture;
    Audio::FeatureComputerImpl fc;
    // The factory alone builds this name with its parameters. Through a computer, configure also
    // looks up the frequency list in the configuration, which is empty here, so it fails.
    EXPECT_FALSE(fc.configure({"maxspectralranges-350-440_spectrum"}));
    EXPECT_TRUE(capture.contains("", "Could not find parameter maxspectralranges.frequenciesList in provided config"));
}

std::string save(const Math::FeatureComputer* in_p) {
    std::ostringstream os;
    {
        // The archive is scoped so that its destructor finishes the XML before the stream is read.
        boost::archive::polymorphic_xml_oarchive ar(os);
        ar << boost::serialization::make_nvp("computer", in_p);
    }
    return os.str();
}

TEST(AudioFeatureComputer, StoredAndLoadedThroughTheMathInterface) {
    Audio::FeatureComputerWithInputsImpl fc;
    ASSERT_TRUE(fc.configure({"spectrum500hz", "lowfreqenergyratios_spectrum"}));
    const std::string strXml = save(&fc);
    EXPECT_NE(std::string::npos, strXml.find("AudioFeatureComputerWithInputsImpl"));
    EXPECT_NE(std::string::npos, strXml.find("<MathFeatureComputerImpl"));
    std::istringstream is(strXml);
    Math::FeatureComputer* p = nullptr;
    {
        boost::archive::polymorphic_xml_iarchive ar(is);
        ar >> boost::serialization::make_nvp("computer", p);
    }
    // The archive allocates the loaded object, and the test takes ownership of it here.
    std::unique_ptr<Math::FeatureComputer> pLoaded(p);
    Audio::FeatureComputerWithInputsImpl* pAudio = dynamic_cast<Audio::FeatureComputerWithInputsImpl*>(p);
    ASSERT_TRUE(pAudio);
    EXPECT_EQ((Math::FeatureComputerImpl::Config{"spectrum500hz", "lowfreqenergyratios_spectrum"}), pAudio->getFeatureNames());
    ASSERT_TRUE(pAudio->setInput("", tone(256)));
    DoubleVector out;
    ASSERT_TRUE(pAudio->computeFeatures(out));
    // spectrum500hz gives 4000 / 500 = 8 bands, and lowfreqenergyratios gives two ratios, so 8 + 2
    // = 10 values.
    EXPECT_EQ(10u, out.size());

    Audio::FeatureComputerImpl plainComputer;
    ASSERT_TRUE(plainComputer.configure({"peaks_spectrum"}));
    std::istringstream is2(save(&plainComputer));
    Math::FeatureComputer* p2 = nullptr;
    {
        boost::archive::polymorphic_xml_iarchive ar(is2);
        ar >> boost::serialization::make_nvp("computer", p2);
    }
    std::unique_ptr<Math::FeatureComputer> pLoaded2(p2);
    ASSERT_TRUE(dynamic_cast<Audio::FeatureComputerImpl*>(p2));
}

} // namespace
