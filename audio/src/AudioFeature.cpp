// The audio feature type names.
#include <telvaro/AudioFeature.h>

#include <telvaro/Logger.h>

#include <strings.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.AudioFeature")

namespace Telvaro {
namespace Audio {

namespace {
// Indexed by FeatureType value, so the names must stay in enumeration order and number.
// getFeatureTypeString and parseFeatureType both index it directly.
const char* const s_szTypeNames[AudioFeature::NUM_FEATURE_TYPES] = {
    "ENERGYHISTOGRAM",     "CLIPPINGRATE",         "ZEROCROSSINGRATE",
    "SPECTRUM",            "SPECTRUM100HZ",        "SPECTRUM200HZ",
    "SPECTRUM500HZ",       "FLATNESS",             "SPECTRALRANGE",
    "MAXSPECTRALRANGES",   "OLDHARMONICPRODUCT",   "HARMONICPRODUCT",
    "ROBUSTHARMONICPRODUCT", "ANTIHARMONICPRODUCT", "SPECTRALSLOPE",
    "SPECTRALWEIGHTEDAREA", "SILENCERATIO",        "NOISERATIO",
    "AMPLITUDEDISTRIBUTION", "TEMPORALAMPLITUDEDISTRIBUTION", "PEAKS",
    "NEIGHBOURHOODOFMAX",  "LOWFREQENERGYRATIO",   "LOWFREQENERGYRATIOS",
    "DELTATOSLIDINGMEAN",  "MYFEATURE",
};
} // namespace

const char* AudioFeature::getFeatureTypeString(FeatureType in_type) {
    const int i = static_cast<int>(in_type);
    // Out-of-range values, such as a negative or NUM_FEATURE_TYPES cast to FeatureType, get a
    // placeholder string instead of a read past the table.
    if (i < 0 || i >= NUM_FEATURE_TYPES) return "???Feature_FeatureType???";
    return s_szTypeNames[i];
}

Fallible<AudioFeature::FeatureType> AudioFeature::parseFeatureType(const char* in_szName) {
    if (!in_szName) return Fallible<FeatureType>();
    // The match is linear and case-insensitive, so "spectrum100hz" yields SPECTRUM100HZ. A null or
    // unmatched name yields an invalid Fallible, which callers test with isValid.
    for (int i = 0; i < NUM_FEATURE_TYPES; ++i)
        if (strcasecmp(in_szName, s_szTypeNames[i]) == 0) return Fallible<FeatureType>(static_cast<FeatureType>(i));
    return Fallible<FeatureType>();
}

} // namespace Audio
} // namespace Telvaro
