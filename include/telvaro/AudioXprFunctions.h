// The adaptors of the audio expression functions registered when
// libvoxmantle-audio is loaded: "spectrum" and "flatness" (the features are
// their own adaptors), "harmonicProduct", "silenceRatio", "peaks",
// "spectralRange" (parameters "spectralrange.frequencyHz" and
// "spectralrange.widthHz"), "maxSpectralRanges" (parameter
// "maxspectralranges.frequenciesList") and "lowFreqEnergyRatios"; each takes
// the one argument "x".
#ifndef TELVARO_AUDIOXPRFUNCTIONS_H
#define TELVARO_AUDIOXPRFUNCTIONS_H

#include <telvaro/AudioFeatureImpl.h>
#include <telvaro/AudioXprAdaptors.h>

namespace Telvaro {

// The registration answers (nothing reads them).
extern bool s_bRegisterXprHarmonicProduct;
extern bool s_bRegisterXprSilenceRatio;
extern bool s_bRegisterXprPeaks;
extern bool s_bRegisterXprSpectralRange;
extern bool s_bRegisterXprMaxSpectralRanges;
extern bool s_bRegisterXprLowFreqEnergyRatios;

namespace Math {
namespace Xpr {

class XprHarmonicProduct : public SignalFeatureToFunctionAdaptorImpl<Audio::HarmonicProductFeature> {
public:
    XprHarmonicProduct() : SignalFeatureToFunctionAdaptorImpl<Audio::HarmonicProductFeature>("harmonicProduct") {}
};

class XprSilenceRatio : public SignalFeatureToFunctionAdaptorImpl<Audio::SilenceRatioFeatureT<50> > {
public:
    XprSilenceRatio() : SignalFeatureToFunctionAdaptorImpl<Audio::SilenceRatioFeatureT<50> >("silenceRatio") {}
};

class XprPeaks : public SignalFeatureToFunctionAdaptorImpl<Audio::PeaksFeature> {
public:
    XprPeaks() : SignalFeatureToFunctionAdaptorImpl<Audio::PeaksFeature>("peaks") {}
};

class XprSpectralRange : public SignalFeatureWithParamAdaptorImpl<Audio::SpectralRangeFeature> {
public:
    XprSpectralRange() : SignalFeatureWithParamAdaptorImpl<Audio::SpectralRangeFeature>("spectralRange") {}
    void getParameterNames(std::vector<std::string>& io_vNames) override {
        io_vNames.push_back(paramPrefixName() + "frequencyHz");
        io_vNames.push_back(paramPrefixName() + "widthHz");
    }
};

class XprMaxSpectralRanges : public SignalFeatureWithParamAdaptorImpl<Audio::MaxSpectralRangesFeature> {
public:
    XprMaxSpectralRanges() : SignalFeatureWithParamAdaptorImpl<Audio::MaxSpectralRangesFeature>("maxSpectralRanges") {}
    void getParameterNames(std::vector<std::string>& io_vNames) override {
        io_vNames.push_back(paramPrefixName() + "frequenciesList");
    }
};

class XprLowFreqEnergyRatios : public SignalFeatureToFunctionAdaptorImpl<Audio::LowFreqEnergyRatiosFeature> {
public:
    XprLowFreqEnergyRatios()
        : SignalFeatureToFunctionAdaptorImpl<Audio::LowFreqEnergyRatiosFeature>("lowFreqEnergyRatios") {}
};

} // namespace Xpr
} // namespace Math
} // namespace Telvaro

#endif
