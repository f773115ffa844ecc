// The audio feature computers.
#include <telvaro/AudioFeatureComputerImpl.h>

#include <telvaro/AudioFeatureFactory.h>
#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/void_cast.hpp>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.audio.FeatureComputerImpl")

namespace Telvaro {
namespace Audio {

namespace {
// Element name of the math base; a buffer longer than any tag of a
// well-formed archive (Boost 1.74's end-tag check reads past the name).
const char cNAME_BASE[64] = "MathFeatureComputerImpl";

// Both computers call this from their constructors so their pools can build audio features by
// name. A refused factory is only logged, and construction still succeeds.
void addAudioFactory(Math::SignalFeaturePool& io_pool) {
    if (!io_pool.addFactory(new AudioFeatureFactory))
        TELVARO_LOG_WARN(*fileScopeLogger(), "Could not add AudioFeatureFactory to feature pool");
}
} // namespace

FeatureComputerImpl::FeatureComputerImpl() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl ctor");
    // Runs on every construction, including the one Boost serialization makes before loading
    // through a pointer, so a loaded computer also knows the audio feature names.
    addAudioFactory(m_featurePool);
}

FeatureComputerImpl::~FeatureComputerImpl() {}

template <class Archive>
void FeatureComputerImpl::serialize(Archive& ar, const unsigned int) {
    // Only the math base is archived, as one element named by cNAME_BASE. A member added to this
    // class is not saved or loaded unless it gets its own entry here.
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<Math::FeatureComputerImpl>(*this));
}

FeatureComputerWithInputsImpl::FeatureComputerWithInputsImpl() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerWithInputsImpl ctor");
    addAudioFactory(m_featurePool);
}

FeatureComputerWithInputsImpl::~FeatureComputerWithInputsImpl() {}

template <class Archive>
void FeatureComputerWithInputsImpl::serialize(Archive& ar, const unsigned int) {
    // The with-inputs layer holds nothing to store: the math computer only.
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<Math::FeatureComputerImpl>(*this));
}

// serialize is a template defined only in this file, so each archive type used elsewhere needs an
// explicit instantiation here, or linking fails. The polymorphic pair serves any archive used
// through the polymorphic interface.
template void FeatureComputerImpl::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);
template void FeatureComputerImpl::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void FeatureComputerImpl::serialize(boost::archive::xml_oarchive&, const unsigned int);
template void FeatureComputerImpl::serialize(boost::archive::xml_iarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::xml_oarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::xml_iarchive&, const unsigned int);

namespace {
// Saved and loaded through pointers to any of their math interfaces.
struct RegisterBases {
    // Tells Boost each derived-to-base relation, so a pointer saved or loaded as any of these math
    // base types is adjusted to the audio object. s_registerBases runs this during static
    // initialization.
    RegisterBases() {
        boost::serialization::void_cast_register<FeatureComputerImpl, Math::FeatureComputerImpl>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, Math::FeatureComputerImpl>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, Math::FeatureComputerWithInputsImpl>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, Math::FeatureComputerWithInputs>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, Math::FeatureComputer>();
    }
} s_registerBases;
} // namespace

} // namespace Audio
} // namespace Telvaro

// Emits the export registration that lets these classes be saved and loaded through base pointers.
// Boost needs the class's export key declared before this point.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Audio::FeatureComputerImpl)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Audio::FeatureComputerWithInputsImpl)
