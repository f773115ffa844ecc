// Feature computers whose pool also builds the audio features (the audio
// factory is offered each link after the math factory).  Stored under the
// export keys "AudioFeatureComputerImpl" and
// "AudioFeatureComputerWithInputsImpl", each as its math base
// (Math::FeatureComputerImpl) under the name "MathFeatureComputerImpl".
#ifndef TELVARO_AUDIOFEATURECOMPUTERIMPL_H
#define TELVARO_AUDIOFEATURECOMPUTERIMPL_H

#include <telvaro/MathFeatureComputerImpl.h>

#include <boost/serialization/export.hpp>

namespace Telvaro {
namespace Audio {

class FeatureComputerImpl : public Math::FeatureComputerImpl {
public:
    FeatureComputerImpl();
    ~FeatureComputerImpl() override;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);
};

class FeatureComputerWithInputsImpl : public Math::FeatureComputerWithInputsImpl {
public:
    FeatureComputerWithInputsImpl();
    ~FeatureComputerWithInputsImpl() override;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int in_uiVersion);
};

} // namespace Audio
} // namespace Telvaro

BOOST_CLASS_EXPORT_KEY2(Telvaro::Audio::FeatureComputerImpl, "AudioFeatureComputerImpl")
BOOST_CLASS_EXPORT_KEY2(Telvaro::Audio::FeatureComputerWithInputsImpl, "AudioFeatureComputerWithInputsImpl")

#endif
