// Audio features: the signal features particular to 8000 Hz telephone audio,
// computed on a window of linear samples or on its power spectrum (the
// output of "spectrum").  Every feature appends its values to the output
// vector and never empties it; compute answers false when the input breaks
// the feature's contract.  One thread per instance.
#ifndef TELVARO_AUDIOFEATURE_H
#define TELVARO_AUDIOFEATURE_H

#include <telvaro/Assertion.h>
#include <telvaro/MathSignalFeature.h>

namespace Telvaro {
namespace Audio {

class AudioFeature : public virtual Math::SignalFeature {
public:
    enum FeatureType {
        ENERGYHISTOGRAM = 0,
        CLIPPINGRATE,
        ZEROCROSSINGRATE,
        SPECTRUM,
        SPECTRUM100HZ,
        SPECTRUM200HZ,
        SPECTRUM500HZ,
        FLATNESS,
        SPECTRALRANGE,
        MAXSPECTRALRANGES,
        OLDHARMONICPRODUCT,
        HARMONICPRODUCT,
        ROBUSTHARMONICPRODUCT,
        ANTIHARMONICPRODUCT,
        SPECTRALSLOPE,
        SPECTRALWEIGHTEDAREA,
        SILENCERATIO,
        NOISERATIO,
        AMPLITUDEDISTRIBUTION,
        TEMPORALAMPLITUDEDISTRIBUTION,
        PEAKS,
        NEIGHBOURHOODOFMAX,
        LOWFREQENERGYRATIO,
        LOWFREQENERGYRATIOS,
        DELTATOSLIDINGMEAN,
        MYFEATURE,
        NUM_FEATURE_TYPES
    };

    ~AudioFeature() override {}

    // The upper-case name; "???Feature_FeatureType???" outside 0..25.
    static const char* getFeatureTypeString(FeatureType in_type);
    // The type whose name equals in_szName without regard to case (whole
    // texts); invalid when none does.
    static Fallible<FeatureType> parseFeatureType(const char* in_szName);
};

} // namespace Audio
} // namespace Telvaro

#endif
