// Scaled patterns of a source generator, with fixed or learned parameters.
#include <telvaro/MLScalingDataGenerator.h>

#include "MLArchiveNames.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/void_cast.hpp>

// Logger shared by every ScalingDataGenerator; the constructor hands it to the base and refreshes
// its cached level once.
TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.MLScalingDataGenerator")

namespace Telvaro {
namespace MachineLearning {

namespace {
// Archive element name for the base-class part, written by serialize below.
const Archive::Name cNAME_BASE = "DataGeneratorWithConfig";
const Archive::Name cNAME_LEARN = "m_bLearnScalingParameters";
const Archive::Name cNAME_TRAINER_CONFIG = "m_scalingTrainerConfig";
const Archive::Name cNAME_SCALER_CONFIG = "m_scalerConfig";
} // namespace

// Writes the learn flag first and then only one of the two settings: the trainer config when
// learning is on, the fixed scaler config otherwise. A learning config therefore never carries
// scaler parameters in the archive, and load must read in exactly this order.
template <class Ar>
void ScalingDataGenerator::Config::save(Ar& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cNAME_LEARN, m_bLearnScalingParameters);
    if (m_bLearnScalingParameters)
        ar << boost::serialization::make_nvp(cNAME_TRAINER_CONFIG, m_scalingTrainerConfig);
    else
        ar << boost::serialization::make_nvp(cNAME_SCALER_CONFIG, m_scalerConfig);
}

template <class Ar>
void ScalingDataGenerator::Config::load(Ar& ar, const unsigned int) {
    // The flag is read first because it decides which element follows; the member that is not read
    // keeps whatever value this Config already held.
    ar >> boost::serialization::make_nvp(cNAME_LEARN, m_bLearnScalingParameters);
    if (m_bLearnScalingParameters)
        ar >> boost::serialization::make_nvp(cNAME_TRAINER_CONFIG, m_scalingTrainerConfig);
    else
        ar >> boost::serialization::make_nvp(cNAME_SCALER_CONFIG, m_scalerConfig);
}

ScalingDataGenerator::ScalingDataGenerator()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_bLearned(false) {
    m_logger.refreshCachedLogLevel();
    // m_pConfig refers to this object's own m_config, which lives exactly as long as the
    // generator.
    m_pConfig = &m_config;
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator ctor");
}

// Drops this generator's share of the source before the remaining members are destroyed.
ScalingDataGenerator::~ScalingDataGenerator() {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator dtor");
    m_pDataGenerator = CountedObjPtr<DataGenerator>();
}

void ScalingDataGenerator::setDataGenerator(CountedObjPtr<DataGenerator> in_pSource) {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator::setDataGenerator");
    m_pDataGenerator = in_pSource;
}

// Any config that is not a ScalingDataGenerator::Config is refused without a log entry; on success
// the whole config is copied, learn flag included.
bool ScalingDataGenerator::configure(const DataGeneratorWithConfig::Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator::configure");
    const Config* pConfig = dynamic_cast<const Config*>(&in_config);
    if (!pConfig) return false;
    m_config = *pConfig;
    return true;
}

// The scaler is copied in, but gotoStart configures it again from m_config.m_scalerConfig, so only
// what that call leaves untouched survives from here.
void ScalingDataGenerator::setScaler(VectorScaler& in_scaler) { m_scaler = in_scaler; }

// Every forwarding method below goes through this check, so a generator with no source logs the
// named operation and reports false instead of dereferencing a null handle.
bool ScalingDataGenerator::haveSource(const char* in_szOperation) const {
    if (!m_pDataGenerator.isNull()) return true;
    TELVARO_LOG_ERROR(m_logger, "ScalingDataGenerator has no source data generator: " << in_szOperation << " failed");
    return false;
}

bool ScalingDataGenerator::gotoStart() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorFileDataGeneratorScale::gotoStart");
    if (!haveSource("gotoStart")) return false;
    // Training happens at most once: m_bLearned stays true after success, so later passes reuse
    // the learned parameters; after a failure the next gotoStart tries again.
    if (m_config.m_bLearnScalingParameters && !m_bLearned) {
        TELVARO_LOG_DEBUG(m_logger, "Performing scaler training");
        // Learned parameters replace any the record held, and a failed run
        // leaves nothing half appended for the next one.
        m_config.m_scalerConfig.clear();
        if (!m_scalingTrainer.configure(m_config.m_scalingTrainerConfig) ||
            !m_scalingTrainer.computeScalingParam(*m_pDataGenerator, m_config.m_scalerConfig)) {
            m_config.m_scalerConfig.clear();
            return false;
        }
        m_bLearned = true;
    }
    // Runs on every pass, with either the learned or the fixed parameters, and only after training
    // so the scaler never sees a half-filled config. The source is rewound last, so whatever
    // position training leaves it in, the caller starts from the beginning.
    m_scaler.configure(m_config.m_scalerConfig);
    return m_pDataGenerator->gotoStart();
}

bool ScalingDataGenerator::generateNext() { return haveSource("generateNext") && m_pDataGenerator->generateNext(); }

// With no source this reports "not at end", so a loop that checks only atEnd must also check
// generateNext's result.
bool ScalingDataGenerator::atEnd() const { return haveSource("atEnd") && m_pDataGenerator->atEnd(); }

// The source fills out_vInput first and the scaler then rewrites it in place; when scaling fails,
// out_vInput may already hold the source's unscaled values.
bool ScalingDataGenerator::getInput(DoubleVector& out_vInput) {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator::getInput");
    if (!haveSource("getInput") || !m_pDataGenerator->getInput(out_vInput)) return false;
    return m_scaler.scaleInput(out_vInput);
}

bool ScalingDataGenerator::getTarget(DoubleVector& out_vTarget) {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator::getTarget");
    if (!haveSource("getTarget") || !m_pDataGenerator->getTarget(out_vTarget)) return false;
    return m_scaler.scaleTarget(out_vTarget);
}

// Only the source's status is shown; nothing about the scaling appears in it.
std::ostream& ScalingDataGenerator::dumpStatus(std::ostream& os) {
    TELVARO_TRACE_SCOPE(m_logger, "ScalingDataGenerator::dumpStatus");
    if (!haveSource("dumpStatus")) return os;
    return m_pDataGenerator->dumpStatus(os);
}

// Only the base part goes through here; the Config's own fields go through its save and load.
template <class Ar>
void ScalingDataGenerator::serialize(Ar& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(cNAME_BASE, boost::serialization::base_object<DataGeneratorWithConfig>(*this));
}

// Explicit instantiations for the polymorphic archives only; other archive types would fail to
// link.
template void ScalingDataGenerator::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void ScalingDataGenerator::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);
template void ScalingDataGenerator::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void ScalingDataGenerator::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

namespace {
// Built during static initialisation, this object registers the derived-to-base casts so that
// pointers to these types can be archived through their bases.
struct RegisterBases {
    RegisterBases() {
        boost::serialization::void_cast_register<ScalingDataGenerator::Config, DataGeneratorWithConfig::Config>();
        boost::serialization::void_cast_register<ScalingDataGenerator, DataGeneratorWithConfig>();
        boost::serialization::void_cast_register<ScalingDataGenerator, DataGenerator>();
    }
} s_registerBases;
} // namespace

} // namespace MachineLearning
} // namespace Telvaro

// Out-of-line export code, needed so both types can be loaded and saved through base pointers.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::ScalingDataGenerator::Config)
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::ScalingDataGenerator)
