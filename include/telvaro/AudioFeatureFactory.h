// The factory of the audio features, by link name ("spectrum",
// "spectralrange-1000-100", "maxspectralranges-350-440", ...): the type name
// in any case, then '-' separated unsigned decimal parameters.  Offered each
// link after the math factory in a feature pool.
#ifndef TELVARO_AUDIOFEATUREFACTORY_H
#define TELVARO_AUDIOFEATUREFACTORY_H

#include <telvaro/MathSignalFeatureFactory.h>

namespace Telvaro {
namespace Audio {

class AudioFeatureFactory : public Math::SignalFeatureFactory {
public:
    ~AudioFeatureFactory() override {}
    // "AudioFeatureFactory".
    const char* getFactoryName() const override;
    // A new feature owned by the caller; null for a name that is no audio
    // feature, a wrong number of parameters (assertion) or a parameter that
    // is no number.
    Math::SignalFeature* getNewBaseFeature(const char* in_szFeatureName) override;
};

} // namespace Audio
} // namespace Telvaro

#endif
