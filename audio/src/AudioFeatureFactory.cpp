// The audio feature factory.
#include <telvaro/AudioFeatureFactory.h>

#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/Logger.h>

#include <memory>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioFeatureFactory")

namespace Telvaro {
namespace Audio {

const char* AudioFeatureFactory::getFactoryName() const { return "AudioFeatureFactory"; }

// Splits the name into a type name and parameters, finds the type, checks the parameter count for
// that type, reads each parameter as unsigned and builds the feature. Each failure returns null,
// and only a split or count failure asserts.
Math::SignalFeature* AudioFeatureFactory::getNewBaseFeature(const char* in_szFeatureName) {
    std::string strFeature;
    StringList vParams;
    if (!splitParams(in_szFeatureName, strFeature, vParams)) {
        Assertion(false, "splitParams(in_szFeatureName, strFeature, vParams)", *fileScopeLogger(), __FILE__, __LINE__);
        return nullptr;
    }
    const Fallible<AudioFeature::FeatureType> type = AudioFeature::parseFeatureType(strFeature.c_str());
    TELVARO_LOG_TRACE(*fileScopeLogger(), "Looking for feature: " << strFeature);
    if (!type.isValid()) return nullptr;
    const AudioFeature::FeatureType eType = type;
    // The number of parameters first, then their values.
    const std::size_t uiCount = vParams.size();
    // Types not listed below take no parameters, so SPECTRUM with one parameter fails the count
    // check; szCondition is only the assertion text.
    bool bCountOk = uiCount == 0;
    const char* szCondition = "vParams.empty()";
    switch (eType) {
    case AudioFeature::ENERGYHISTOGRAM:
    case AudioFeature::CLIPPINGRATE:
    case AudioFeature::SPECTRALSLOPE:
    case AudioFeature::MYFEATURE:
        // Type names without a feature built by name.
        return nullptr;
    // ZEROCROSSINGRATE takes zero or one parameter, SPECTRALRANGE zero or two, and
    // MAXSPECTRALRANGES one or more.
    case AudioFeature::ZEROCROSSINGRATE:
        bCountOk = uiCount <= 1;
        szCondition = "vParams.size() == 1";
        break;
    case AudioFeature::SPECTRALRANGE:
        bCountOk = uiCount == 0 || uiCount == 2;
        szCondition = "vParams.size() == 2";
        break;
    case AudioFeature::MAXSPECTRALRANGES:
        bCountOk = uiCount > 0;
        szCondition = "!vParams.empty()";
        break;
    default:
        break;
    }
    if (!bCountOk) {
        Assertion(false, szCondition, *fileScopeLogger(), __FILE__, __LINE__);
        return nullptr;
    }
    std::vector<unsigned long> vValues;
    for (const std::string& strParam : vParams) {
        unsigned long uiValue = 0;
        // A single parameter that cannot be read as unsigned rejects the whole name.
        if (!readUnsignedParam(strParam, uiValue)) return nullptr;
        vValues.push_back(uiValue);
    }
    const bool bNone = vValues.empty();
    switch (eType) {
    case AudioFeature::ZEROCROSSINGRATE:
        // Without a parameter the feature gets 0.
        return new ZeroCrossingRateFeature(bNone ? 0 : vValues[0]);
    case AudioFeature::SPECTRUM:
        return new SpectrumFeature;
    case AudioFeature::SPECTRUM100HZ:
        return new SpectrumReducedFeature(40);
    case AudioFeature::SPECTRUM200HZ:
        return new SpectrumReducedFeature(20);
    case AudioFeature::SPECTRUM500HZ:
        return new SpectrumReducedFeature(8);
    case AudioFeature::FLATNESS:
        return new FlatnessFeature;
    case AudioFeature::SPECTRALRANGE:
        // Without parameters both range bounds are 0.
        return bNone ? new SpectralRangeFeature(0, 0) : new SpectralRangeFeature(vValues[0], vValues[1]);
    case AudioFeature::MAXSPECTRALRANGES: {
        MaxSpectralRangesFeature* const pFeature = new MaxSpectralRangesFeature;
        // Each parameter becomes one range, always with 20 as its second argument, in the order
        // given.
        for (unsigned long uiFrequency : vValues) pFeature->addSpectralRange(uiFrequency, 20);
        return pFeature;
    }
    case AudioFeature::OLDHARMONICPRODUCT:
        return new OldHarmonicProductFeature;
    case AudioFeature::HARMONICPRODUCT:
        return new HarmonicProductFeature;
    case AudioFeature::ROBUSTHARMONICPRODUCT:
        return new RobustHarmonicProductFeature;
    case AudioFeature::ANTIHARMONICPRODUCT:
        return new AntiHarmonicProductFeature;
    case AudioFeature::SPECTRALWEIGHTEDAREA:
        // Index bounds of 0 and 0 make the feature derive them on its first compute from the
        // sample rate 8000 and the frequencies 500 and 1500.
        return new SpectralWeightedAreaFeature(8000, 500, 1500, 0, 0);
    case AudioFeature::SILENCERATIO:
        return new SilenceRatioFeature(50);
    case AudioFeature::NOISERATIO:
        // Both ratios use SilenceRatioFeature; only the divisor of the peak differs.
        return new SilenceRatioFeature(10);
    case AudioFeature::AMPLITUDEDISTRIBUTION:
        return new RatiosFeature(false);
    case AudioFeature::TEMPORALAMPLITUDEDISTRIBUTION:
        return new RatiosFeature(true);
    case AudioFeature::PEAKS:
        return new PeaksFeature;
    case AudioFeature::NEIGHBOURHOODOFMAX:
        return new MaxNeighbourhoodFeature;
    case AudioFeature::LOWFREQENERGYRATIO:
        return new LowFreqEnergyRatioFeature;
    case AudioFeature::LOWFREQENERGYRATIOS:
        return new LowFreqEnergyRatiosFeature;
    case AudioFeature::DELTATOSLIDINGMEAN: {
        DeltaToSlidingMeanFeature* const pFeature = new DeltaToSlidingMeanFeature;
        // Reset creates the inner sliding mean, without which compute fails.
        pFeature->reset();
        return pFeature;
    }
    default:
        return nullptr;
    }
}

} // namespace Audio
} // namespace Telvaro
