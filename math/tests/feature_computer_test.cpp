// Feature computers: output layout, every chain's configuration, inputs
// and the archive form.
#include <telvaro/MathFeatureComputerImpl.h>

#include "LogCapture.h"
#include "feature_support.h"

#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace Telvaro::Math;
using namespace FeatureTest;
using Telvaro::Test::LogCapture;

namespace {

// Trapezoidal energy reference. Each adjacent pair adds x[i-1]^2 + x[i]^2, and the total is
// divided by twice the rate. So {1, 1, 1} at 8000 gives (2 + 2) / 16000 = 0.00025, and fewer than
// two samples give 0.
double refEnergy(const Values& x, double in_dRate) {
    double s = 0;
    for (std::size_t i = 1; i < x.size(); ++i) s += x[i - 1] * x[i - 1] + x[i] * x[i];
    return s / (2 * in_dRate);
}

// Feeds one frame and computes it. EXPECT rather than ASSERT lets a failed step be reported while
// the caller still gets whatever output was produced, possibly empty.
Values run(FeatureComputerWithInputsImpl& fc, const Values& in_frame) {
    DoubleVector out;
    EXPECT_TRUE(fc.setInput("in", dv(in_frame)));
    EXPECT_TRUE(fc.computeFeatures(out));
    return plain(out);
}

} // namespace

TEST(FeatureComputer, OutputIsTheConcatenationInListOrder) {
    FeatureComputerWithInputsImpl fc;
    // "max_energy-8000" takes the max of the single energy value, and the duplicate "min" is
    // computed twice. The window of two grows from one value to two across frames, so the output
    // length changes between calls.
    ASSERT_TRUE(fc.configure({"max_energy-8000", "min", "min", "slidingwindow-2_max"}));
    const Values a{1, -2, 3, 0.5}, b{4, 4, -8, 1};
    // For a = {1, -2, 3, 0.5} the energy is (5 + 13 + 9.25) / 16000. The window then holds only
    // this frame's max, 3; after b it holds 3 then 4, oldest first.
    EXPECT_TRUE(sameValues({refEnergy(a, 8000), -2, -2, 3}, run(fc, a), 1e-15));
    EXPECT_TRUE(sameValues({refEnergy(b, 8000), -8, -8, 3, 4}, run(fc, b), 1e-15));
    // reset forgets the window.
    EXPECT_TRUE(fc.reset());
    // The output is again four values long, so the window restarted empty rather than keeping the
    // max of b.
    EXPECT_TRUE(sameValues({refEnergy(a, 8000), -2, -2, 3}, run(fc, a), 1e-15));
}

// Every name's chain gets the sampling rate of 8000, whatever its place in
// the list; a chain that needs another key fails the whole configuration.
TEST(FeatureComputer, EveryChainIsConfiguredAt8000) {
    const Values x = tone(1000, 100);
    const double e = refEnergy(x, 8000);
    const double dMin = *std::min_element(x.begin(), x.end());
    const struct {
        FeatureComputerImpl::Config names;
        Values expected;
    } aCases[] = {
        {{"energy-16000", "max_energy-16000"}, {e, e}},
        {{"min", "energy-16000"}, {dMin, e}},
        {{"min", "mean", "max_energy-16000"}, {dMin, 0, e}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.names.back());
        FeatureComputerWithInputsImpl fc;
        ASSERT_TRUE(fc.configure(c.names));
        const Values out = run(fc, x);
        // Only the length and the first and last values are compared, so the 0 listed for "mean"
        // in the third case is never checked.
        ASSERT_EQ(c.expected.size(), out.size());
        EXPECT_NEAR(c.expected.front(), out.front(), 1e-12);
        EXPECT_NEAR(c.expected.back(), out.back(), 1e-12);
    }
    // Both orders are tried so the failure does not depend on whether a good chain was configured
    // before the bad one.
    for (const FeatureComputerImpl::Config& names :
         {FeatureComputerImpl::Config{"slidingwindow_energy", "min"}, FeatureComputerImpl::Config{"min", "slidingwindow_energy"}}) {
        SCOPED_TRACE(names.front());
        FeatureComputerWithInputsImpl fc;
        EXPECT_FALSE(fc.configure(names));
    }
}

TEST(FeatureComputer, UnknownNameFailsTheConfiguration) {
    LogCapture capture;
    FeatureComputerWithInputsImpl fc;
    EXPECT_FALSE(fc.configure({"min", "bogus_max"}));
    EXPECT_TRUE(capture.hasExact("voxmantle.math.FeatureComputerImpl", "Error adding features to FeaturePool",
                                 Telvaro::ERROR_LOG_LEVEL));
    // The names are kept as requested even though configuration failed, bad name included; the
    // archive test further down relies on this to save a list that cannot load.
    EXPECT_EQ((FeatureComputerImpl::Config{"min", "bogus_max"}), fc.getFeatureNames());
}

TEST(FeatureComputer, EmptyListComputesNothing) {
    FeatureComputerWithInputsImpl fc;
    // An empty list is a valid configuration, and computing it succeeds with no values.
    ASSERT_TRUE(fc.configure({}));
    EXPECT_TRUE(run(fc, {1, 2}).empty());
}

TEST(FeatureComputer, InputsAreCheckedAndUsedOnce) {
    FeatureComputerWithInputsImpl fc;
    ASSERT_TRUE(fc.configure({"mean"}));
    LogCapture capture;
    DoubleVector out;
    // Before any setInput the computation refuses and logs exactly one failed assertion on the
    // input flag.
    EXPECT_FALSE(fc.computeFeatures(out));
    EXPECT_EQ(1u, capture.count("", "Assertion failed (m_bInputValid)"));
    // The first accepted frame fixes the input size at 160. A later frame of 80 is refused with a
    // size assertion rather than replacing it.
    ASSERT_TRUE(fc.setInput("", dv(Values(160, 2.0))));
    EXPECT_EQ(160u, fc.getInputSize());
    EXPECT_FALSE(fc.setInput("", dv(Values(80, 5.0))));
    EXPECT_EQ(1u, capture.count("", "m_uiInputSize == in_vInputValue.size()"));
    // The earlier input is still the one computed.
    ASSERT_TRUE(fc.computeFeatures(out));
    // The mean of 160 twos is 2, which shows the refused 80 fives were never stored.
    EXPECT_EQ((Values{2.0}), plain(out));
    // A successful computation uses up the input, so a second call without setInput fails and the
    // flag assertion count rises to 2.
    EXPECT_FALSE(fc.computeFeatures(out));
    EXPECT_EQ(2u, capture.count("", "Assertion failed (m_bInputValid)"));
    // A failing feature leaves the output alone and the input valid.
    FeatureComputerWithInputsImpl failing;
    // "range-0-0" yields an empty vector, and the index of the max of nothing fails. So the chain
    // fails on every frame even though "min" comes first and succeeds.
    ASSERT_TRUE(failing.configure({"min", "indexofmax_range-0-0"}));
    ASSERT_TRUE(failing.setInput("", DoubleVector{1, 2}));
    DoubleVector untouched{7};
    // Nothing reaches the caller's vector, not even the value from "min": it still holds only the
    // 7.
    EXPECT_FALSE(failing.computeFeatures(untouched));
    EXPECT_EQ((Values{7}), plain(untouched));
    EXPECT_FALSE(failing.computeFeatures(untouched));
    // The count is still the 2 from the first computer, so the repeated failure comes from the
    // feature and not from a consumed input.
    EXPECT_EQ(0u, capture.count("", "Assertion failed (m_bInputValid)") - 2);
}

namespace {

// Saves through a base-class pointer, so the archive records the dynamic class's key. The inner
// scope destroys the archive, which completes the XML, before the text is read.
std::string save(const FeatureComputer* in_p) {
    std::ostringstream os;
    {
        boost::archive::polymorphic_xml_oarchive ar(os);
        ar << boost::serialization::make_nvp("computer", in_p);
    }
    return os.str();
}

// The archive allocates an object of the saved class, and the caller owns the returned pointer.
FeatureComputer* load(const std::string& in_strXml) {
    std::istringstream is(in_strXml);
    FeatureComputer* p = nullptr;
    boost::archive::polymorphic_xml_iarchive ar(is);
    ar >> boost::serialization::make_nvp("computer", p);
    return p;
}

// The object form (no pointer): a failed load leaves nothing allocated by
// the archive (Boost 1.74 does not free an object it created for a pointer
// whose load threw).
std::string saveObject(const FeatureComputerWithInputsImpl& in_fc) {
    std::ostringstream os;
    {
        boost::archive::polymorphic_xml_oarchive ar(os);
        ar << boost::serialization::make_nvp("computer", in_fc);
    }
    return os.str();
}

// Loads into an existing object, so the archive creates nothing of its own that could be left
// behind if the load throws.
void loadObject(const std::string& in_strXml, FeatureComputerWithInputsImpl& out_fc) {
    std::istringstream is(in_strXml);
    boost::archive::polymorphic_xml_iarchive ar(is);
    ar >> boost::serialization::make_nvp("computer", out_fc);
}

} // namespace

TEST(FeatureComputerArchive, SavedThroughTheInterfaceAndLoadedBack) {
    FeatureComputerWithInputsImpl fc;
    ASSERT_TRUE(fc.configure({"max_energy-8000", "min"}));
    ASSERT_TRUE(fc.setInput("", DoubleVector{1, 2, 3}));  // fixes the size at 3
    const std::string strXml = save(&fc);
    // The XML names the derived class by its key, nests the base-class part, and stores each
    // feature name as an item.
    EXPECT_NE(std::string::npos, strXml.find("class_name=\"MathFeatureComputerWithInputsImpl\""));
    EXPECT_NE(std::string::npos, strXml.find("<FeatureComputerImpl"));
    EXPECT_NE(std::string::npos, strXml.find("<item>max_energy-8000</item>"));
    std::unique_ptr<FeatureComputer> loaded(load(strXml));
    auto* pLoaded = dynamic_cast<FeatureComputerWithInputsImpl*>(loaded.get());
    ASSERT_NE(nullptr, pLoaded);
    EXPECT_EQ(fc.getFeatureNames(), pLoaded->getFeatureNames());
    // The input size is not archived. The loaded computer starts at 0 and accepts a frame of any
    // length.
    EXPECT_EQ(0u, pLoaded->getInputSize());
    const Values x{4, 1, 1, 1, 1};  // another size than the saved computer's first input
    // For {4, 1, 1, 1, 1} the energy is (17 + 2 + 2 + 2) / 16000 and the min is 1.
    EXPECT_TRUE(sameValues({refEnergy(x, 8000), 1}, run(*pLoaded, x), 1e-15));

    // The plain computer has its own key.
    FeatureComputerImpl plainComputer;
    ASSERT_TRUE(plainComputer.configure({"counter"}));
    const std::string strPlain = save(&plainComputer);
    EXPECT_NE(std::string::npos, strPlain.find("class_name=\"MathFeatureComputerImpl\""));
    std::unique_ptr<FeatureComputer> loadedPlain(load(strPlain));
    auto* pPlain = dynamic_cast<FeatureComputerImpl*>(loadedPlain.get());
    ASSERT_NE(nullptr, pPlain);
    EXPECT_EQ((FeatureComputerImpl::Config{"counter"}), pPlain->getFeatureNames());
    // The plain computer loads back as its own class, which is not a computer with inputs.
    EXPECT_EQ(nullptr, dynamic_cast<FeatureComputerWithInputs*>(loadedPlain.get()));
}

TEST(FeatureComputerArchive, LoadingUnknownNamesThrows) {
    FeatureComputerWithInputsImpl fc;
    // Configuring fails here, yet both names are kept and saved as they are.
    fc.configure({"min", "bogus"});
    const std::string strXml = saveObject(fc);
    LogCapture capture;
    FeatureComputerWithInputsImpl loaded;
    try {
        // Loading reconfigures from the stored names, and the failure surfaces as an exception
        // rather than a return value.
        loadObject(strXml, loaded);
        // Reached only if the load returned normally.
        FAIL() << "no exception";
    } catch (const Telvaro::ExceptionWithMsg& e) {
        EXPECT_STREQ("failed to configure FeatureComputerImpl", e.what());
    }
    // The object form reads back like the pointer form.
    FeatureComputerWithInputsImpl good, reloaded;
    ASSERT_TRUE(good.configure({"max", "counter"}));
    loadObject(saveObject(good), reloaded);
    EXPECT_EQ(good.getFeatureNames(), reloaded.getFeatureNames());
}

// A stored count larger than the names present fails on the first missing
// name instead of sizing the list from the count.
TEST(FeatureComputerArchive, StoredCountIsNotTrusted) {
    FeatureComputerWithInputsImpl fc;
    ASSERT_TRUE(fc.configure({"min"}));
    std::string strXml = saveObject(fc);
    const std::string cCOUNT = "<count>1</count>";
    // The one-name list is written with a count element of 1. Raising it to a huge value must not
    // make the loader size anything from it.
    const std::size_t pos = strXml.find(cCOUNT);
    ASSERT_NE(std::string::npos, pos);
    strXml.replace(pos, cCOUNT.size(), "<count>4000000000000000000</count>");
    FeatureComputerWithInputsImpl loaded;
    EXPECT_THROW(loadObject(strXml, loaded), std::exception);
    // The throw leaves the target's names empty: nothing read before the failure was applied.
    EXPECT_TRUE(loaded.getFeatureNames().empty());
}
