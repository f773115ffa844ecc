/*
 * Computes a configured list of named math signal features over one input vector at a time, and
 * serialises only that list. configure clears the feature pool, adds the named features and sets
 * each one's sample rate. setInput in the derived class stores an input of fixed size and marks it
 * valid, and computeFeatures runs the pool on it once and reads the results. Loading an archive
 * reads the names through NameList and calls configure again, throwing if that fails. The
 * void-cast registrations let archives handle pointers declared as either interface.
 */
#include <telvaro/MathFeatureComputerImpl.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/MathSignalFeatureFactory.h>
#include <telvaro/ParameterTrie.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/void_cast.hpp>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.FeatureComputerImpl")

namespace Telvaro {
namespace Math {

namespace {

// Element names handed to the archive, each in a buffer longer than the
// tags of a well-formed archive (Boost 1.74's XML end-tag check reads the
// expected name at the length of the tag found in the input).
const std::size_t cNAME_BUFFER = 64;
const char cNAME_FEATURES[cNAME_BUFFER] = "m_vFeatures";
const char cNAME_BASE[cNAME_BUFFER] = "FeatureComputerImpl";
const char cNAME_COUNT[cNAME_BUFFER] = "count";
const char cNAME_ITEM_VERSION[cNAME_BUFFER] = "item_version";
const char cNAME_ITEM[cNAME_BUFFER] = "item";

// The name list in Boost's sequence form ("count", "item_version", one
// "item" per name).  Loading appends names as they are read instead of
// sizing the list from the stored count.
struct NameList {
    // A reference to a list owned by the caller: save writes that list and load replaces it, so
    // the list must outlive the NameList.
    FeatureComputerImpl::Config& m_vNames;

    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        const boost::serialization::collection_size_type count(m_vNames.size());
        ar << boost::serialization::make_nvp(cNAME_COUNT, count);
        const boost::serialization::item_version_type item_version(0);
        // The item version is written and read here without any library-version test, so archives
        // from this save match what this load expects.
        ar << boost::serialization::make_nvp(cNAME_ITEM_VERSION, item_version);
        for (const std::string& strName : m_vNames) ar << boost::serialization::make_nvp(cNAME_ITEM, strName);
    }
    template <class Archive>
    void load(Archive& ar, const unsigned int) {
        boost::serialization::collection_size_type count(0);
        ar >> boost::serialization::make_nvp(cNAME_COUNT, count);
        boost::serialization::item_version_type item_version(0);
        ar >> boost::serialization::make_nvp(cNAME_ITEM_VERSION, item_version);
        FeatureComputerImpl::Config vNames;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            std::string strName;
            ar >> boost::serialization::make_nvp(cNAME_ITEM, strName);
            vNames.push_back(strName);
        }
        // The target list changes only after every name is read, so an exception leaves it as it
        // was.
        m_vNames.swap(vNames);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

} // namespace
} // namespace Math
} // namespace Telvaro

// Stored as a plain structure: no class information, no tracking.
BOOST_CLASS_IMPLEMENTATION(Telvaro::Math::NameList, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(Telvaro::Math::NameList, boost::serialization::track_never)

namespace Telvaro {
namespace Math {

FeatureComputerImpl::FeatureComputerImpl() : m_bInputValid(false) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl ctor");
    // A failure only logs a warning; construction still succeeds.
    if (!m_featurePool.addFactory(new MathSignalFeatureFactory))
        TELVARO_LOG_WARN(*fileScopeLogger(), "Could not add MathSignalFeatureFactory to feature pool");
}

FeatureComputerImpl::~FeatureComputerImpl() { TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl dtor"); }

bool FeatureComputerImpl::configure(const Config& in_config) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl::configure");
    // A failed clear returns false with the previous names kept. Later failures return false after
    // m_vFeatures already holds the new list.
    if (!m_featurePool.clear()) return false;
    m_vFeatures = in_config;
    if (!m_featurePool.addFeatures(m_vFeatures)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Error adding features to FeaturePool");
        return false;
    }
    ParameterTrie parameters;
    // Every feature is configured with a sample rate of 8000 under this one key.
    parameters.setIntParameter("signalfeature.SampleRate", 8000);
    for (const std::string& strName : m_vFeatures)
        if (!m_featurePool.configure(strName.c_str(), parameters)) return false;
    return true;
}

bool FeatureComputerImpl::reset() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl::reset");
    return m_featurePool.reset();
}

bool FeatureComputerImpl::computeFeatures(DoubleVector& out_vFeatures) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerImpl::computeFeatures");
    // Requires a setInput since the last successful computation.
    if (!m_bInputValid) {
        Assertion(false, "m_bInputValid", __FILE__, __LINE__);
        return false;
    }
    if (!m_featurePool.compute(m_vInput)) return false;
    // Cleared only after a successful compute. A failed compute can therefore be retried on the
    // same input, and a second call without new input is refused.
    m_bInputValid = false;
    return m_featurePool.getResults(out_vFeatures);
}

template <class Archive>
void FeatureComputerImpl::save(Archive& ar, const unsigned int) const {
    // The const_cast only binds NameList's non-const reference; save does not modify the names.
    NameList names{const_cast<Config&>(m_vFeatures)};
    ar << boost::serialization::make_nvp(cNAME_FEATURES, names);
}

template <class Archive>
void FeatureComputerImpl::load(Archive& ar, const unsigned int) {
    Config config;
    NameList names{config};
    ar >> boost::serialization::make_nvp(cNAME_FEATURES, names);
    // Configuring from the loaded names rebuilds the pool; a failure throws so the archive load
    // reports it.
    if (!configure(config)) throw ExceptionWithMsg("failed to configure FeatureComputerImpl");
}

// An m_uiInputSize of 0 means no input size is fixed yet.
FeatureComputerWithInputsImpl::FeatureComputerWithInputsImpl() : m_uiInputSize(0) {}

bool FeatureComputerWithInputsImpl::setInput(const char*, const DoubleVector& in_vInputValue) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "FeatureComputerWithInputsImpl::setInput");
    // The first non-empty input fixes the size: 160 samples first, then 80, fails the check below.
    // An empty first input leaves the size unfixed. The name argument is ignored.
    if (m_uiInputSize == 0) m_uiInputSize = in_vInputValue.size();
    if (m_uiInputSize != in_vInputValue.size()) {
        Assertion(false, "m_uiInputSize == in_vInputValue.size()", __FILE__, __LINE__);
        return false;
    }
    m_vInput = in_vInputValue;
    m_bInputValid = true;
    return true;
}

template <class Archive>
void FeatureComputerWithInputsImpl::serialize(Archive& ar, const unsigned int) {
    // Only the base's data is stored, under the element FeatureComputerImpl.
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<FeatureComputerImpl>(*this));
}

// The member templates are defined only in this file, so these archive types are the only ones
// they serve.
template void FeatureComputerImpl::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void FeatureComputerImpl::load(boost::archive::polymorphic_iarchive&, const unsigned int);
template void FeatureComputerImpl::save(boost::archive::xml_oarchive&, const unsigned int) const;
template void FeatureComputerImpl::load(boost::archive::xml_iarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::xml_oarchive&, const unsigned int);
template void FeatureComputerWithInputsImpl::serialize(boost::archive::xml_iarchive&, const unsigned int);

namespace {

// The derived-to-base relations, so that archives can hold pointers
// declared as either interface.
struct RegisterBases {
    // Runs during static initialisation through s_registerBases, recording each derived-to-base
    // cast the archives use when handling pointers.
    RegisterBases() {
        boost::serialization::void_cast_register<FeatureComputerImpl, FeatureComputer>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, FeatureComputerImpl>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, FeatureComputerWithInputs>();
        boost::serialization::void_cast_register<FeatureComputerWithInputsImpl, FeatureComputer>();
        boost::serialization::void_cast_register<FeatureComputerWithInputs, FeatureComputer>();
    }
} s_registerBases;

} // namespace

} // namespace Math
} // namespace Telvaro

// Registers both classes with the serialization library so they can be saved and loaded through
// pointers.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Math::FeatureComputerImpl)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::Math::FeatureComputerWithInputsImpl)
