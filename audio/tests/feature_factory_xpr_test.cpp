// Audio features by name (the factory, type names) and as expression
// functions (registration, adaptors, scripts).
#include <telvaro/AudioFeatureFactory.h>
#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/AudioXprFunctions.h>

#include "LogCapture.h"

#include <mathxpr/MathXpr.h>
#include <telvaro/ParameterTrie.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Telvaro;
using namespace Telvaro::Audio;
using Telvaro::Math::DoubleVector;
namespace Xpr = Telvaro::Math::Xpr;

namespace {

// Converts to std::vector so that gtest can compare and print the values.
std::vector<double> plain(const DoubleVector& in_v) { return std::vector<double>(in_v.begin(), in_v.end()); }

// Two sines at 8000 Hz sampling, with amplitudes 3000 and 1000, the second shifted by one radian,
// plus a small term in i squared. The parameters let tests put the peaks at chosen frequencies.
DoubleVector tones(std::size_t in_uiSize, double in_dF1, double in_dF2) {
    DoubleVector v(in_uiSize, 0.0);
    for (std::size_t i = 0; i < in_uiSize; ++i)
        v[i] = 3000 * std::sin(2 * M_PI * in_dF1 * i / 8000.0) + 1000 * std::sin(2 * M_PI * in_dF2 * i / 8000.0 + 1) +
               37 * std::sin(0.9 * i * i);
    return v;
}

TEST(AudioFeatureTypes, NamesPrintAndParse) {
    // Every enum value must survive printing and parsing back.
    for (int i = 0; i < AudioFeature::NUM_FEATURE_TYPES; ++i) {
        const AudioFeature::FeatureType type = static_cast<AudioFeature::FeatureType>(i);
        const Fallible<AudioFeature::FeatureType> parsed = AudioFeature::parseFeatureType(AudioFeature::getFeatureTypeString(type));
        ASSERT_TRUE(parsed.isValid()) << i;
        EXPECT_EQ(type, static_cast<AudioFeature::FeatureType>(parsed));
    }
    // iType holds the numeric enum value. Parsing ignores case but needs the whole name: a
    // trailing space, a prefix or a "-5" parameter suffix is rejected.
    struct Case {
        const char* szName;
        int iType;  // -1: invalid
    } cases[] = {{"SPECTRUM", 3},  {"spectrum", 3},  {"SpEcTrUm", 3},   {"sPECTRUM100hz", 4},
                 {"TEMPORALAMPLITUDEDISTRIBUTION", 19}, {"amplitudedistribution", 18},
                 {"spectrum ", -1}, {"spect", -1},   {"", -1},         {"spectrum-5", -1}};
    for (const Case& c : cases) {
        const Fallible<AudioFeature::FeatureType> parsed = AudioFeature::parseFeatureType(c.szName);
        EXPECT_EQ(c.iType >= 0, parsed.isValid()) << c.szName;
        if (c.iType >= 0 && parsed.isValid()) {
            EXPECT_EQ(c.iType, static_cast<int>(static_cast<AudioFeature::FeatureType>(parsed)));
        }
    }
    EXPECT_STREQ("MYFEATURE", AudioFeature::getFeatureTypeString(AudioFeature::MYFEATURE));
    // A value with no name prints a placeholder instead of failing.
    EXPECT_STREQ("???Feature_FeatureType???", AudioFeature::getFeatureTypeString(static_cast<AudioFeature::FeatureType>(26)));
}

TEST(AudioFeatureFactory, BuildsEachLink) {
    AudioFeatureFactory factory;
    EXPECT_STREQ("AudioFeatureFactory", factory.getFactoryName());
    // Each link must build the expected concrete type or nothing. A malformed parameter list must
    // log exactly one assertion that names the condition it broke.
    struct Case {
        const char* szLink;
        // From the table: spectrum takes no parameters, zerocrossingrate takes zero or one,
        // spectralrange zero or two, and maxspectralranges at least one. A non-numeric parameter
        // ("-x") yields no feature but logs no assertion.
        const std::type_info* pType;  // null: no feature
        const char* szAssertion;      // the assertion raised, or null
    } cases[] = {
        {"spectrum", &typeid(SpectrumFeature), nullptr},
        {"SPECTRUM", &typeid(SpectrumFeature), nullptr},
        {"Spectrum", &typeid(SpectrumFeature), nullptr},
        {"spectrum-5", nullptr, "vParams.empty()"},
        {"spectrum-x", nullptr, "vParams.empty()"},
        {"spectrum500hz", &typeid(SpectrumReducedFeature), nullptr},
        {"zerocrossingrate-8000", &typeid(ZeroCrossingRateFeature), nullptr},
        {"zerocrossingrate", &typeid(ZeroCrossingRateFeature), nullptr},
        {"zerocrossingrate-8000-2", nullptr, "vParams.size() == 1"},
        {"zerocrossingrate-x", nullptr, nullptr},
        {"spectralrange-1000-100", &typeid(SpectralRangeFeature), nullptr},
        {"spectralrange", &typeid(SpectralRangeFeature), nullptr},
        {"spectralrange-1000", nullptr, "vParams.size() == 2"},
        {"maxspectralranges-350-440", &typeid(MaxSpectralRangesFeature), nullptr},
        {"maxspectralranges", nullptr, "!vParams.empty()"},
        {"maxspectralranges-350-x", nullptr, nullptr},
        {"noiseratio", &typeid(SilenceRatioFeature), nullptr},
        {"silenceratio", &typeid(SilenceRatioFeature), nullptr},
        {"deltatoslidingmean", &typeid(DeltaToSlidingMeanFeature), nullptr},
        {"spectralweightedarea", &typeid(SpectralWeightedAreaFeature), nullptr},
        {"energyhistogram", nullptr, nullptr},
        {"myfeature", nullptr, nullptr},
        {"energy", nullptr, nullptr},
        {"", nullptr, "splitParams(in_szFeatureName, strFeature, vParams)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szLink);
        Telvaro::Test::LogCapture capture;
        std::unique_ptr<Math::SignalFeature> pFeature(factory.getNewBaseFeature(c.szLink));
        if (c.pType) {
            ASSERT_TRUE(pFeature);
            EXPECT_EQ(*c.pType, typeid(*pFeature));
        } else {
            EXPECT_FALSE(pFeature);
        }
        // This counts every assertion message, so any extra assertion logged for the link fails
        // the case.
        EXPECT_EQ(c.szAssertion ? 1u : 0u, capture.count("", "Assertion failed ("));
        if (c.szAssertion) {
            EXPECT_EQ(1u, capture.count("", std::string("Assertion failed (") + c.szAssertion + ")"));
        }
    }
    // Only the leading digits are read: "12abc" gives a sample rate of 12.
    std::unique_ptr<Math::SignalFeature> p(factory.getNewBaseFeature("zerocrossingrate-12abc"));
    EXPECT_EQ(12u, dynamic_cast<ZeroCrossingRateFeature&>(*p).getSampleRate());
    // noiseratio and silenceratio build the same class and differ only in the divisor, 10 against
    // 50.
    p.reset(factory.getNewBaseFeature("noiseratio"));
    EXPECT_EQ(10.0, dynamic_cast<SilenceRatioFeature&>(*p).getDivisor());
    p.reset(factory.getNewBaseFeature("silenceratio"));
    EXPECT_EQ(50.0, dynamic_cast<SilenceRatioFeature&>(*p).getDivisor());
    // Each frequency in the name becomes a range of width 20 Hz, in the order given, so range 1 is
    // 440 Hz.
    p.reset(factory.getNewBaseFeature("maxspectralranges-350-440"));
    const MaxSpectralRangesFeature& ranges = dynamic_cast<MaxSpectralRangesFeature&>(*p);
    ASSERT_EQ(2u, ranges.getNbRanges());
    EXPECT_EQ(440u, ranges.getRange(1).getCenterFrequency());
    EXPECT_EQ(20u, ranges.getRange(1).getWidth());
    p.reset(factory.getNewBaseFeature("spectrum100hz"));
    // 4000 Hz split into 100 Hz bands gives 40 bands.
    EXPECT_EQ(40u, dynamic_cast<SpectrumReducedFeature&>(*p).getNbBands());
}

TEST(AudioFeatureFactory, ChainsWithTheFactoryAlone) {
    AudioFeatureFactory factory;
    // getNewFeature resolves the underscore chain from right to left: the spectrum first, then the
    // flatness of that spectrum.
    std::unique_ptr<Math::SignalFeature> pChain(factory.getNewFeature("flatness_spectrum"));
    ASSERT_TRUE(pChain);
    const DoubleVector samples = tones(256, 440, 1000);
    DoubleVector chained, spectrum, direct;
    ASSERT_TRUE(pChain->compute(samples, chained));
    SpectrumFeature s;
    FlatnessFeature f;
    ASSERT_TRUE(s.compute(samples, spectrum));
    ASSERT_TRUE(f.compute(spectrum, direct));
    EXPECT_EQ(plain(direct), plain(chained));
}

// ---------------------------------------------------------------- expression functions

TEST(AudioXprFunctions, TheEightFunctionsAreRegisteredInOrder) {
    // Only the audio names are kept from the registry's list, so the check fixes their relative
    // order and ignores any other functions.
    const std::vector<std::string> expected{"spectrum",          "flatness",    "harmonicProduct",   "silenceRatio",
                                            "peaks",             "spectralRange", "maxSpectralRanges", "lowFreqEnergyRatios"};
    std::vector<std::string> vAudio;
    for (const std::string& s : Xpr::Registry::getInstance().getFunctionNames())
        for (const std::string& e : expected)
            if (s == e) vAudio.push_back(s);
    EXPECT_EQ(expected, vAudio);
    // Each flag must be true, which shows that its registration ran.
    EXPECT_TRUE(s_bRegisterXprHarmonicProduct && s_bRegisterXprSilenceRatio && s_bRegisterXprPeaks &&
                s_bRegisterXprSpectralRange && s_bRegisterXprMaxSpectralRanges && s_bRegisterXprLowFreqEnergyRatios);
}

// Every audio function takes one argument, "x". Only the range functions declare parameters, and
// their names carry the feature's prefix.
TEST(AudioXprFunctions, DeclaredArgumentsAndParameters) {
    struct Case {
        const char* szName;
        std::vector<std::string> vParams;
    } cases[] = {
        {"spectrum", {}},
        {"flatness", {}},
        {"harmonicProduct", {}},
        {"silenceRatio", {}},
        {"peaks", {}},
        {"spectralRange", {"spectralrange.frequencyHz", "spectralrange.widthHz"}},
        {"maxSpectralRanges", {"maxspectralranges.frequenciesList"}},
        {"lowFreqEnergyRatios", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        std::unique_ptr<Xpr::Expression> pNode(Xpr::Registry::getInstance().newExpression(c.szName));
        Xpr::FunctionBaseImpl* pFunction = dynamic_cast<Xpr::FunctionBaseImpl*>(pNode.get());
        ASSERT_TRUE(pFunction);
        EXPECT_STREQ(c.szName, pFunction->getName());
        ASSERT_EQ(1u, pFunction->getArgumentCount());
        EXPECT_EQ("x", pFunction->getArgumentName(0));
        std::vector<std::string> vParams;
        for (unsigned long i = 0; i < pFunction->getParameterCount(); ++i) vParams.push_back(pFunction->getParameterName(i));
        EXPECT_EQ(c.vParams, vParams);
        if (c.vParams.empty()) {
            // A function without parameters must configure from an empty trie and a null
            // file-system handle.
            EXPECT_TRUE(pFunction->configure_i(ParameterTrie(), TSHandle<VirtualFileSystem>()));
        }
    }
    // A second node reuses the prefix.
    std::unique_ptr<Xpr::Expression> pAgain(Xpr::Registry::getInstance().newExpression("spectralRange"));
    // The parameter names listed above are this prefix followed by the name.
    EXPECT_EQ("spectralrange.", Xpr::XprSpectralRange::paramPrefixName());
}

// An evaluator with "audio" and one script, linked and configured.
struct Script {
    Xpr::Evaluator evaluator;
    // Registers the domain variable "audio" and parses the text under the namespace "s", so a
    // function f is later found as "s.f". It then links and configures, and reports the
    // evaluator's last error if any step fails.
    explicit Script(const char* in_szText) {
        evaluator.addExpression(new Xpr::DomainVariableImpl("audio"));
        std::istringstream in(in_szText);
        EXPECT_TRUE(evaluator.addScript(in, "s") && evaluator.link(false) && evaluator.reconfigureExpressions())
            << evaluator.getLastError();
    }
    // Assigns the frame to "audio" and evaluates the named function. On failure it records a test
    // failure and returns whatever was evaluated, possibly nothing.
    std::vector<double> eval(const char* in_szFunction, const DoubleVector& in_vAudio) {
        evaluator.getVariable("audio")->assign(in_vAudio);
        DoubleVector v;
        Handle<Xpr::Function, ReferenceCount> hFunction = evaluator.getFunction(in_szFunction);
        EXPECT_FALSE(hFunction.isNull());
        // The null check comes first so that a missing function is never dereferenced.
        EXPECT_TRUE(!hFunction.isNull() && hFunction->evaluate(v));
        return plain(v);
    }
};

TEST(AudioXprFunctions, AFeatureFromAScriptGivesTheFeaturesValues) {
    // The range arguments are given by position (frequency, then width) or by name in any order.
    // maxSpectralRanges takes text in which commas and spaces both separate frequencies.
    Script script(
        "power() = spectrum(audio);\n"
        "flat() = flatness(spectrum(audio));\n"
        "hps() = harmonicProduct(spectrum(audio));\n"
        "silence() = silenceRatio(audio);\n"
        "pk() = peaks(spectrum(audio));\n"
        "range() = spectralRange<440, 20>(spectrum(audio));\n"
        "named() = spectralRange<spectralrange.widthHz = 60, spectralrange.frequencyHz = 1000>(spectrum(audio));\n"
        "ranges() = maxSpectralRanges<\"350,440 480\">(spectrum(audio));\n"
        "low() = lowFreqEnergyRatios(spectrum(audio));\n");
    const DoubleVector samples = tones(256, 440, 1000);
    DoubleVector spectrum;
    SpectrumFeature s;
    ASSERT_TRUE(s.compute(samples, spectrum));

    struct Case {
        const char* szFunction;
        Math::SignalFeature* pFeature;
        // Chooses the input for the direct computation: the spectrum of the samples, or the raw
        // samples.
        bool bOnSpectrum;
    } cases[] = {
        {"s.power", new SpectrumFeature, false},
        {"s.flat", new FlatnessFeature, true},
        {"s.hps", new HarmonicProductFeature, true},
        {"s.silence", new SilenceRatioFeature(50), false},
        {"s.pk", new PeaksFeature, true},
        {"s.range", new SpectralRangeFeature(440, 20), true},
        {"s.named", new SpectralRangeFeature(1000, 60), true},
        {"s.low", new LowFreqEnergyRatiosFeature, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szFunction);
        // Takes ownership of the feature allocated in the case table.
        std::unique_ptr<Math::SignalFeature> pFeature(c.pFeature);
        DoubleVector direct;
        ASSERT_TRUE(pFeature->compute(c.bOnSpectrum ? spectrum : samples, direct));
        EXPECT_EQ(plain(direct), script.eval(c.szFunction, samples));
    }
    // "350,440 480" in the script must equal three ranges of width 20 at these frequencies.
    MaxSpectralRangesFeature ranges;
    ranges.addSpectralRange(350, 20);
    ranges.addSpectralRange(440, 20);
    ranges.addSpectralRange(480, 20);
    DoubleVector direct;
    ASSERT_TRUE(ranges.compute(spectrum, direct));
    EXPECT_EQ(plain(direct), script.eval("s.ranges", samples));
    // Every frame anew.
    const DoubleVector other = tones(256, 1500, 300);
    DoubleVector otherSpectrum, otherDirect;
    SpectrumFeature s2;
    ASSERT_TRUE(s2.compute(other, otherSpectrum));
    FlatnessFeature f2;
    ASSERT_TRUE(f2.compute(otherSpectrum, otherDirect));
    EXPECT_EQ(plain(otherDirect), script.eval("s.flat", other));
}

// Each script parses and links. Only reconfigureExpressions fails, and it names the function it
// could not configure.
TEST(AudioXprFunctions, ParametersThatDoNotConfigureFailTheConfiguration) {
    struct Case {
        const char* szScript;
    } cases[] = {
        {"f() = spectralRange<440>(spectrum(audio));"},           // no width
        {"f() = maxSpectralRanges(spectrum(audio));"},            // no list
        {"f() = maxSpectralRanges<\"abc\">(spectrum(audio));"},   // no number
        {"f() = maxSpectralRanges<440>(spectrum(audio));"},       // a number is no list text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szScript);
        Telvaro::Test::LogCapture capture;
        Xpr::Evaluator evaluator;
        evaluator.addExpression(new Xpr::DomainVariableImpl("audio"));
        std::istringstream in(c.szScript);
        ASSERT_TRUE(evaluator.addScript(in, "s") && evaluator.link(false)) << evaluator.getLastError();
        EXPECT_FALSE(evaluator.reconfigureExpressions());
        EXPECT_EQ("failed to configure function s.f", evaluator.getLastError());
    }
}

TEST(AudioXprFunctions, CopiesAndSeparateNodesComputeIndependently) {
    Script script("a() = spectralRange<440, 20>(spectrum(audio));\nb() = spectralRange<1000, 40>(spectrum(audio));\n");
    const DoubleVector samples = tones(256, 440, 1000);
    const std::vector<double> a = script.eval("s.a", samples);
    const std::vector<double> b = script.eval("s.b", samples);
    // The sizes differ with the range width: the bins in each range plus one trailing value, as
    // the spectral range tests below show.
    EXPECT_EQ(4u, a.size());
    EXPECT_EQ(6u, b.size());
    // The copied evaluator's nodes are configured copies.
    std::unique_ptr<Xpr::Evaluator> pCopy(dynamic_cast<Xpr::Evaluator*>(script.evaluator.clone()));
    ASSERT_TRUE(pCopy);
    Handle<Xpr::Function, ReferenceCount> hSource = script.evaluator.getFunction("s.a");
    // Receives a pointer to the source node's result. The check that it is unchanged shows that
    // the copy does not share that storage.
    LimitedObjPtr<DoubleVector> pSourceResult;
    ASSERT_TRUE(hSource->evaluate(pSourceResult));
    const std::vector<double> before = plain(*pSourceResult);
    pCopy->getVariable("audio")->assign(tones(256, 440, 700));
    DoubleVector v;
    ASSERT_TRUE(pCopy->getFunction("s.a")->evaluate(v));
    EXPECT_EQ(4u, v.size());
    // The copy computes from its own "audio" variable, which now holds different samples from the
    // source's.
    EXPECT_NE(a, plain(v));
    EXPECT_EQ(before, plain(*pSourceResult));
    pCopy->getVariable("audio")->assign(samples);
    ASSERT_TRUE(pCopy->getFunction("s.a")->evaluate(v));
    // Given the source's samples again, the copy reproduces the source's values exactly.
    EXPECT_EQ(a, plain(v));
}

TEST(AudioXprFunctions, AFailingFeatureFailsTheEvaluationAndKeepsTheCallersPointer) {
    // "x" of 3 samples: the spectrum of a size that is no power of two fails.
    Telvaro::Test::LogCapture capture;
    Script script("f() = spectrum(audio);\n");
    script.evaluator.getVariable("audio")->assign(DoubleVector{1, 2, 3});
    DoubleVector keep{9};
    LimitedObjPtr<DoubleVector> p(&keep);
    EXPECT_FALSE(script.evaluator.getFunction("s.f")->evaluate(p));
    // A failed evaluation must leave the caller's pointer where it was.
    EXPECT_EQ(&keep, p.get());
}

} // namespace
