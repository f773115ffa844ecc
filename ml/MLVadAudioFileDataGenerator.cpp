// Voice-activity patterns: VOICE/OTHER targets with quiet windows relabelled.
#include <telvaro/MLVadAudioFileDataGenerator.h>

#include "MLArchiveNames.h"

#include <telvaro/Logger.h>
#include <telvaro/MathSignalFeatureImpl.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/void_cast.hpp>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.VadAudioFileDataGenerator")

namespace Telvaro {
namespace MachineLearning {

namespace {
const Archive::Name cNAME_BASE = "DataGeneratorWithConfig";
} // namespace

VadAudioFileDataGenerator::VadAudioFileDataGenerator() {}

// Releases the energy feature before the remaining members are destroyed.
VadAudioFileDataGenerator::~VadAudioFileDataGenerator() { m_pEnergyFeature = Handle<Math::SignalFeature>(); }

// The cast accepts any AudioFileDataGenerator::Config. It must list exactly two classes, "VOICE"
// first and "OTHER" second, because generateTarget relabels by index 0 and 1. For example,
// {"OTHER", "VOICE"} or three classes are refused through Assertion.
bool VadAudioFileDataGenerator::configure(const DataGeneratorWithConfig::Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "VadAudioFileDataGenerator::configure");
    const AudioFileDataGenerator::Config* pConfig = dynamic_cast<const AudioFileDataGenerator::Config*>(&in_config);
    if (!pConfig) {
        TELVARO_LOG_ERROR(m_logger, "Could not configure VadAudioFileDataGenerator : configuration provided is not a "
                                    "VadAudioFileDataGenerator::Config");
        return false;
    }
    // A local copy, so the caller's config stays untouched and the base is configured from the
    // copy.
    const AudioFileDataGenerator::Config myConfig(*pConfig);
    if (myConfig.m_vClasses.size() != 2) {
        Assertion(false, "myConfig.m_vClasses.size() == 2", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (myConfig.m_vClasses[0] != "VOICE") {
        Assertion(false, "myConfig.m_vClasses[0] == \"VOICE\"", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (myConfig.m_vClasses[1] != "OTHER") {
        Assertion(false, "myConfig.m_vClasses[1] == \"OTHER\"", m_logger, __FILE__, __LINE__);
        return false;
    }
    // Created before the base is configured and kept even if the base configure below fails.
    m_pEnergyFeature = Handle<Math::SignalFeature>(new Math::SumSquaredAmplitudeFeature());
    return AudioFileDataGenerator::configure(myConfig);
}

bool VadAudioFileDataGenerator::generateTarget() {
    if (!AudioFileDataGenerator::generateTarget()) return false;
    if (m_pEnergyFeature.isNull()) {
        // Only a successful configure creates it, and generateNext needs one.
        TELVARO_LOG_ERROR(m_logger, "VadAudioFileDataGenerator is not configured: no energy feature");
        return false;
    }
    DoubleVector vScratch;
    if (!m_pEnergyFeature->compute(m_vCurrentWindow, vScratch)) {
        Assertion(false, "m_pEnergyFeature->compute(m_vCurrentWindow, vScratch)", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The relabelling reads only vScratch[0], so any other feature size is refused rather than
    // half used.
    if (vScratch.size() != 1) {
        Assertion(false, "vScratch.size() == 1", m_logger, __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(m_logger, "Current SUMSQUAREDAMPLITUDE is: " << vScratch[0]);
    if (vScratch[0] < cMIN_VOICE_ENERGY && m_vTarget.size() == 2 && m_vTarget[0] == 1.0) {
        TELVARO_LOG_DEBUG(m_logger, "Removing VOICE annotation at audio time: " << getCurrentAudioTime());
        m_vTarget[0] = 0.0;
        m_vTarget[1] = 1.0;
    }
    return true;
}

// Only the base part is archived; this class adds no fields of its own to the archive.
template <class Archive>
void VadAudioFileDataGenerator::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<DataGeneratorWithConfig>(*this));
}

template void VadAudioFileDataGenerator::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void VadAudioFileDataGenerator::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

namespace {
// Registered during static initialisation, so the generator can be archived through either base
// pointer.
struct RegisterBases {
    RegisterBases() {
        boost::serialization::void_cast_register<VadAudioFileDataGenerator, DataGeneratorWithConfig>();
        boost::serialization::void_cast_register<VadAudioFileDataGenerator, DataGenerator>();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

// Export code that lets the type be created by name when a base pointer is loaded.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VadAudioFileDataGenerator)
