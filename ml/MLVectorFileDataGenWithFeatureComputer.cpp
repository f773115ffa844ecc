// Vector text files read through a feature computer.
#include <telvaro/MLVectorFileDataGenWithFeatureComputer.h>

#include "MLArchive.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/void_cast.hpp>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.generator.VectorFileDataGenWithFeatureComputer")

namespace Telvaro {
namespace MachineLearning {

namespace {
const Archive::Name cNAME_BASE = "DataGeneratorWithConfig";
// Element names inside Config: the computer's element comes first, then the input name.
const Archive::Name cNAME_FEATURE_COMPUTER = "m_pFeatureComputer";
const Archive::Name cNAME_INPUT_NAME = "m_strInputName";
} // namespace

template <class Archive>
void VectorFileDataGenWithFeatureComputer::Config::save(Archive& ar, const unsigned int) const {
    // The handle is saved as a raw pointer, so the archive stores the computer under its
    // registered dynamic type and can rebuild that type on load.
    const Math::FeatureComputerWithInputs* pComputer = m_pFeatureComputer.get();
    ar << boost::serialization::make_nvp(cNAME_FEATURE_COMPUTER, pComputer);
    ar << boost::serialization::make_nvp(cNAME_INPUT_NAME, m_strInputName);
}

template <class Archive>
void VectorFileDataGenWithFeatureComputer::Config::load(Archive& ar, const unsigned int) {
    // Starts as nullptr, so the delete in the handler is harmless if the archive threw before
    // allocating anything. The handle takes ownership only after the element has been read
    // completely.
    Math::FeatureComputerWithInputs* pComputer = nullptr;
    try {
        ar >> boost::serialization::make_nvp(cNAME_FEATURE_COMPUTER, pComputer);
    } catch (...) {
        // Loaded, but its element did not end well.
        delete pComputer;
        throw;
    }
    m_pFeatureComputer = FeatureComputerHandle(pComputer);
    ar >> boost::serialization::make_nvp(cNAME_INPUT_NAME, m_strInputName);
}

VectorFileDataGenWithFeatureComputer::VectorFileDataGenWithFeatureComputer() {
    // The logger is assigned here rather than passed to a base constructor; the level is then
    // cached once and m_pConfig is pointed at this object's own m_config.
    m_logger = CachedLLLogger(*fileScopeLogger());
    m_logger.refreshCachedLogLevel();
    m_pConfig = &m_config;
    TELVARO_TRACE_SCOPE(m_logger, "VectorFileDataGenWithFeatureComputer ctor");
}

VectorFileDataGenWithFeatureComputer::~VectorFileDataGenWithFeatureComputer() {
    // The reset object points back here; it goes with this generator.
    m_pEntityToReset = ResettableHandle();
}

// The computer handle is shared, not cloned: m_pFeatureComputer and m_config.m_pFeatureComputer
// refer to the same object. A null computer is accepted here and refused later by generateNext.
bool VectorFileDataGenWithFeatureComputer::configure(const DataGeneratorWithConfig::Config& in_config) {
    const Config* pConfig = dynamic_cast<const Config*>(&in_config);
    if (!pConfig) {
        TELVARO_LOG_ERROR(m_logger, "Could not cast the provided config in the expected  config type: "
                                    "VectorFileDataGenWithFeatureComputer::Config");
        return false;
    }
    m_config = *pConfig;
    m_pFeatureComputer = m_config.m_pFeatureComputer;
    return true;
}

// The base first reads the next line that has an input, skipping bad ones. The raw file vector is
// then fed to the computer under m_strInputName, and the computed features replace it as the
// pattern's input; the target stays the one read from the file.
bool VectorFileDataGenWithFeatureComputer::generateNext() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorFileDataGenWithFeatureComputer::generateNext()");
    if (m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "No feature computer configured: no pattern");
        // Both flags are cleared, so getInput and getTarget report no pattern instead of stale
        // values.
        m_bHasInput = false;
        m_bHasTarget = false;
        return false;
    }
    if (!VectorFileDataGenerator::generateNext()) return false;
    if (!m_pFeatureComputer->setInput(m_config.m_strInputName.c_str(), m_vInput)) return false;
    // Cleared first so that none of the previous pattern's features remain in the vector.
    m_vFeatures.clear();
    return m_pFeatureComputer->computeFeatures(m_vFeatures);
}

// Returns the features, not the raw vector from the file; getTarget is inherited and still returns
// the file's target.
bool VectorFileDataGenWithFeatureComputer::getInput(DoubleVector& out_vInput) {
    if (!m_bHasInput) return false;
    out_vInput = m_vFeatures;
    return true;
}

// The base stores a wrapper instead of in_hEntity, so both gotoStart and each "reset" line in the
// file reset the feature computer first and then the given entity. With a null in_hEntity, only
// the computer is reset.
bool VectorFileDataGenWithFeatureComputer::setEntityToReset(ResettableHandle in_hEntity) {
    return VectorFileDataGenerator::setEntityToReset(ResettableHandle(new EntityToReset(*this, in_hEntity)));
}

// Both resets are attempted even if the first one fails, because m_hEntity->reset() is placed
// before && bOk. The result is true only when every attempted reset succeeded.
bool VectorFileDataGenWithFeatureComputer::EntityToReset::reset() {
    bool bOk = true;
    if (m_pGenerator->m_pFeatureComputer.isNull()) {
        TELVARO_LOG_ERROR(m_pGenerator->m_logger, "No feature computer configured: nothing to reset");
        bOk = false;
    } else {
        bOk = m_pGenerator->m_pFeatureComputer->reset();
    }
    if (!m_hEntity.isNull()) bOk = m_hEntity->reset() && bOk;
    return bOk;
}

template <class Archive>
void VectorFileDataGenWithFeatureComputer::serialize(Archive& ar, const unsigned int) {
    // Only the base part is archived; the computer and the input name travel inside the Config.
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<DataGeneratorWithConfig>(*this));
}

template void VectorFileDataGenWithFeatureComputer::Config::save(boost::archive::polymorphic_oarchive&,
                                                                  const unsigned int) const;
template void VectorFileDataGenWithFeatureComputer::Config::load(boost::archive::polymorphic_iarchive&,
                                                                  const unsigned int);
template void VectorFileDataGenWithFeatureComputer::serialize(boost::archive::polymorphic_iarchive&,
                                                               const unsigned int);
template void VectorFileDataGenWithFeatureComputer::serialize(boost::archive::polymorphic_oarchive&,
                                                               const unsigned int);

// The XML archives are instantiated as well as the polymorphic ones, so this class alone can also
// be read from or written to XML archives directly.
template void VectorFileDataGenWithFeatureComputer::Config::save(boost::archive::xml_oarchive&,
                                                                  const unsigned int) const;
template void VectorFileDataGenWithFeatureComputer::Config::load(boost::archive::xml_iarchive&, const unsigned int);
template void VectorFileDataGenWithFeatureComputer::serialize(boost::archive::xml_iarchive&, const unsigned int);
template void VectorFileDataGenWithFeatureComputer::serialize(boost::archive::xml_oarchive&, const unsigned int);

namespace {
// Registered during static initialisation, so the type and its Config can be archived through
// their base pointers.
struct RegisterBases {
    RegisterBases() {
        boost::serialization::void_cast_register<VectorFileDataGenWithFeatureComputer::Config,
                                                 DataGeneratorWithConfig::Config>();
        boost::serialization::void_cast_register<VectorFileDataGenWithFeatureComputer, DataGeneratorWithConfig>();
        boost::serialization::void_cast_register<VectorFileDataGenWithFeatureComputer, DataGenerator>();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

// Export code for both the Config and the generator, needed for loading them through base
// pointers.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VectorFileDataGenWithFeatureComputer::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VectorFileDataGenWithFeatureComputer)
