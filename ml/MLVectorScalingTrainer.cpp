// Learning the per-component scaling of input and target vectors.
#include <telvaro/MLVectorScalingTrainer.h>

#include "MLArchiveNames.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>

#include <cmath>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.VectorScalingTrainer")

namespace Telvaro {
namespace MachineLearning {

namespace {
const Archive::Name cNAME_TRAINING_PARAM = "m_vTrainingParam";
const Archive::Name cNAME_MIN_MAX = "m_bMinMax";
const Archive::Name cNAME_SCALED_MIN = "m_dScaledMinValue";
const Archive::Name cNAME_SCALED_MAX = "m_dScaledMaxValue";
const Archive::Name cNAME_STANDARDIZE = "m_bStandardize";
} // namespace

// The scaled minimum and maximum are written and read only when m_bMinMax is set. When loading,
// the flag that has just been read decides whether they are present, so reader and writer stay
// aligned. A record without min-max keeps whatever those two fields held before.
template <class Ar>
void VectorScalingTrainer::Config::TrainingParam::serialize(Ar& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(cNAME_MIN_MAX, m_bMinMax);
    if (m_bMinMax) {
        ar& boost::serialization::make_nvp(cNAME_SCALED_MIN, m_dScaledMinValue);
        ar& boost::serialization::make_nvp(cNAME_SCALED_MAX, m_dScaledMaxValue);
    }
    ar& boost::serialization::make_nvp(cNAME_STANDARDIZE, m_bStandardize);
}

// The records in Boost's sequence form; loading appends them as they are
// read, so the stored count never sizes anything in advance.
struct TrainingParamList {
    // This refers to the vector being saved, or to the vector being replaced on load.
    std::vector<VectorScalingTrainer::Config::TrainingParam>& m_v;

    // Writes the element count, then item version 0, then each record in order, in the layout
    // Boost uses for its own sequences.
    template <class Ar>
    void save(Ar& ar, const unsigned int) const {
        const boost::serialization::collection_size_type count(m_v.size());
        ar << boost::serialization::make_nvp(Archive::cCOUNT, count);
        const boost::serialization::item_version_type itemVersion(0);
        ar << boost::serialization::make_nvp(Archive::cITEM_VERSION, itemVersion);
        for (const VectorScalingTrainer::Config::TrainingParam& param : m_v)
            ar << boost::serialization::make_nvp(Archive::cITEM, param);
    }
    template <class Ar>
    void load(Ar& ar, const unsigned int) {
        boost::serialization::collection_size_type count(0);
        ar >> boost::serialization::make_nvp(Archive::cCOUNT, count);
        boost::serialization::item_version_type itemVersion(0);
        ar >> boost::serialization::make_nvp(Archive::cITEM_VERSION, itemVersion);
        std::vector<VectorScalingTrainer::Config::TrainingParam> v;
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            VectorScalingTrainer::Config::TrainingParam param;
            ar >> boost::serialization::make_nvp(Archive::cITEM, param);
            v.push_back(param);
        }
        m_v.swap(v);
    }
    // split_member sends saving to save and loading to load.
    template <class Ar>
    void serialize(Ar& ar, const unsigned int in_uiVersion) {
        boost::serialization::split_member(ar, *this, in_uiVersion);
    }
};

} // namespace MachineLearning
} // namespace Telvaro

// No class version is written for the wrapper. Tracking is off because a new wrapper is created on
// the stack for each call, so its address could repeat.
BOOST_CLASS_IMPLEMENTATION(Telvaro::MachineLearning::TrainingParamList, boost::serialization::object_serializable)
BOOST_CLASS_TRACKING(Telvaro::MachineLearning::TrainingParamList, boost::serialization::track_never)

namespace Telvaro {
namespace MachineLearning {

// The list holds a non-const reference, but this save is const, so it serializes a copy of the
// parameters.
template <class Ar>
void VectorScalingTrainer::Config::save(Ar& ar, const unsigned int) const {
    std::vector<TrainingParam> v(m_vTrainingParam);
    const TrainingParamList list{v};
    ar << boost::serialization::make_nvp(cNAME_TRAINING_PARAM, list);
}

// The list refers to the member directly, so loading replaces m_vTrainingParam in place.
template <class Ar>
void VectorScalingTrainer::Config::load(Ar& ar, const unsigned int) {
    TrainingParamList list{m_vTrainingParam};
    ar >> boost::serialization::make_nvp(cNAME_TRAINING_PARAM, list);
}

VectorScalingTrainer::VectorScalingTrainer()
    : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()), m_uiInputSize(0), m_uiTargetSize(0), m_uiNumberData(0) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer ctor");
}

// Always returns true. The trainer expects m_vTrainingParam to hold one entry per input component
// followed by one entry per target component.
bool VectorScalingTrainer::configure(const Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::configure");
    m_config = in_config;
    return true;
}

// Clears every accumulator and the derived slopes. This is needed because computeSlope appends,
// and a second training run would otherwise append slopes after the old ones.
void VectorScalingTrainer::resetData() {
    for (DoubleVector* pV : {&m_vTarget, &m_vInputMax, &m_vInputMin, &m_vTargetMax, &m_vTargetMin, &m_vInputDslope,
                             &m_vTargetDslope, &m_vInputAvg, &m_vTargetAvg, &m_vInputStdDev, &m_vTargetStdDev})
        pV->clear();
    m_uiInputSize = 0;
    m_uiTargetSize = 0;
    m_uiNumberData = 0;
}

// Makes two passes over the data. The first pass collects per-component minima, maxima and sums.
// The second pass sums squared deviations around the means from the first pass. The generator must
// replay the same patterns after gotoStart. The results are appended to io_scalerConfig, so the
// caller should pass an empty config.
bool VectorScalingTrainer::computeScalingParam(DataGenerator& io_generator, VectorScaler::Config& io_scalerConfig) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeScalingParam");
    if (!io_generator.gotoStart()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot go to the start of the data set");
        return false;
    }
    resetData();
    while (io_generator.generateNext()) {
        // A pattern whose input or target cannot be fetched is skipped, and is not counted.
        if (!io_generator.getInput(m_vInput) || !io_generator.getTarget(m_vTarget)) continue;
        // A pattern whose lengths differ from those of the first accepted pattern is rejected here
        // and left out of the sums.
        if (!computeMinAndMax()) continue;
        updateMeanCounter();
        // Counts only accepted patterns. computeMean and computeStdDev use this count as their
        // divisor.
        ++m_uiNumberData;
    }
    // Slopes and means need the complete first pass, and the second pass needs the finished means.
    computeSlope();
    computeMean();
    if (!io_generator.gotoStart()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot go to the start of the data set on 2nd pass");
        return false;
    }
    while (io_generator.generateNext()) {
        if (!io_generator.getInput(m_vInput) || !io_generator.getTarget(m_vTarget)) continue;
        // The bool result is ignored. Rejected patterns simply add nothing to the squared sums.
        updateStdDevCounter();
    }
    computeStdDev();
    return computeResultingParam(io_scalerConfig);
}

// Checks the current pattern against the lengths fixed by the first accepted pattern.
bool VectorScalingTrainer::hasCountedLengths() const {
    return m_vInput.size() == m_uiInputSize && m_vTarget.size() == m_uiTargetSize;
}

// The first accepted pattern, while the count is still 0, fixes both lengths and seeds the minima
// and maxima with its own values. Every later pattern must match those lengths, or it is rejected
// with an assertion.
bool VectorScalingTrainer::computeMinAndMax() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeMinAndMax");
    if (m_uiNumberData == 0) {
        m_uiInputSize = m_vInput.size();
        m_vInputMax = m_vInput;
        m_vInputMin = m_vInput;
        m_uiTargetSize = m_vTarget.size();
        m_vTargetMax = m_vTarget;
        m_vTargetMin = m_vTarget;
        return true;
    }
    if (m_vInput.size() != m_uiInputSize) {
        Assertion(false, "m_vInput.size() == m_vInputMax.size()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_vTarget.size() != m_uiTargetSize) {
        Assertion(false, "m_vTarget.size() == m_vTargetMax.size()", m_logger, __FILE__, __LINE__);
        return false;
    }
    updateMinMax(m_vInput, m_vInputMax, m_vInputMin, static_cast<unsigned long>(m_uiInputSize));
    updateMinMax(m_vTarget, m_vTargetMax, m_vTargetMin, static_cast<unsigned long>(m_uiTargetSize));
    return true;
}

// Example: with max {3,5}, min {1,2} and a pattern {4,1}, the result is max {4,5} and min {1,1}.
// The caller guarantees that all three vectors hold in_uiSize entries.
void VectorScalingTrainer::updateMinMax(const DoubleVector& in_v, DoubleVector& io_vMax, DoubleVector& io_vMin,
                                        unsigned long in_uiSize) {
    for (unsigned long k = 0; k < in_uiSize; ++k) {
        if (in_v[k] > io_vMax[k]) io_vMax[k] = in_v[k];
        if (in_v[k] < io_vMin[k]) io_vMin[k] = in_v[k];
    }
}

// Runs before the count is incremented, so a count of 0 marks the first accepted pattern. The sums
// are then zeroed, using the lengths computeMinAndMax has just fixed.
void VectorScalingTrainer::updateMeanCounter() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::updateMeanCounter");
    if (m_uiNumberData == 0) {
        m_vInputAvg.assign(m_uiInputSize, 0.0);
        m_vTargetAvg.assign(m_uiTargetSize, 0.0);
    }
    for (std::size_t k = 0; k < m_uiInputSize; ++k) m_vInputAvg[k] += m_vInput[k];
    for (std::size_t k = 0; k < m_uiTargetSize; ++k) m_vTargetAvg[k] += m_vTarget[k];
}

// Needs the finished means and at least one counted pattern. It adds (x - mean)^2 for each
// component.
bool VectorScalingTrainer::updateStdDevCounter() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::updateStdDevCounter");
    if (m_vInputAvg.size() != m_uiInputSize || m_uiNumberData == 0) {
        Assertion(false, "m_vInputAvg.size() == m_uiInputSize", m_logger, __FILE__, __LINE__);
        return false;
    }
    // Patterns of other lengths were left out of the means as well.
    if (!hasCountedLengths()) return false;
    // Both accumulators are sized lazily on the first accepted pattern of the second pass.
    if (m_vInputStdDev.empty() && m_vTargetStdDev.empty()) {
        m_vInputStdDev.assign(m_uiInputSize, 0.0);
        m_vTargetStdDev.assign(m_uiTargetSize, 0.0);
    }
    for (std::size_t k = 0; k < m_uiInputSize; ++k) {
        const double d = m_vInput[k] - m_vInputAvg[k];
        m_vInputStdDev[k] += d * d;
    }
    for (std::size_t k = 0; k < m_uiTargetSize; ++k) {
        const double d = m_vTarget[k] - m_vTargetAvg[k];
        m_vTargetStdDev[k] += d * d;
    }
    return true;
}

// For a min-max component, the slope is (scaledMax - scaledMin) / (max - min). For example, data
// in [0,10] mapped onto [-1,1] gives 2 / 10 = 0.2. Every other component gets a slope of 1. If the
// parameter count does not match, no slopes are computed, and computeResultingParam fails the same
// check.
void VectorScalingTrainer::computeSlope() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeSlope");
    if (m_config.m_vTrainingParam.size() != m_uiInputSize + m_uiTargetSize) {
        Assertion(false, "m_config.m_vTrainingParam.size() == m_uiInputSize + m_uiTargetSize", m_logger, __FILE__,
                  __LINE__);
        return;
    }
    // Part lets one loop cover inputs and targets. The target parameters start right after the
    // input ones, at index m_uiInputSize.
    struct Part {
        const char* szKind;
        std::uint64_t uiSize;
        std::size_t uiFirstParam;
        const DoubleVector& vMax;
        const DoubleVector& vMin;
        DoubleVector& vSlope;
    } parts[] = {{"Input ", m_uiInputSize, 0, m_vInputMax, m_vInputMin, m_vInputDslope},
                 {"Target ", m_uiTargetSize, m_uiInputSize, m_vTargetMax, m_vTargetMin, m_vTargetDslope}};
    for (Part& part : parts) {
        for (std::size_t k = 0; k < part.uiSize; ++k) {
            const Config::TrainingParam& param = m_config.m_vTrainingParam[part.uiFirstParam + k];
            double dSlope = 1.0;
            if (param.m_bMinMax) {
                TELVARO_LOG_DEBUG(m_logger, part.szKind << k << " max value = " << part.vMax[k]);
                TELVARO_LOG_DEBUG(m_logger, part.szKind << k << " min value = " << part.vMin[k]);
                // Equal extremes give no scale; computeResultingParam says so.
                if (part.vMax[k] != part.vMin[k])
                    dSlope = (param.m_dScaledMaxValue - param.m_dScaledMinValue) / (part.vMax[k] - part.vMin[k]);
            }
            TELVARO_LOG_DEBUG(m_logger, "Dslope  " << k << " = " << dSlope);
            part.vSlope.push_back(dSlope);
        }
    }
}

// Turns the sums into means. For example, a sum of 6 over 3 patterns gives 2.
void VectorScalingTrainer::computeMean() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeMean");
    if (m_uiNumberData == 0) {
        Assertion(false, "m_uiNumberData != 0", m_logger, __FILE__, __LINE__);
        return;
    }
    const double dCount = static_cast<double>(m_uiNumberData);
    for (std::size_t k = 0; k < m_uiInputSize; ++k) m_vInputAvg[k] /= dCount;
    for (std::size_t k = 0; k < m_uiTargetSize; ++k) m_vTargetAvg[k] /= dCount;
    TELVARO_LOG_DEBUG(m_logger, "Input avg = " << m_vInputAvg);
    TELVARO_LOG_DEBUG(m_logger, "Target avg = " << m_vTargetAvg);
}

// Computes the sample standard deviation sqrt(sum / (n - 1)). For the values 1, 2 and 3, the mean
// is 2, the squared sum is 2, 2 / 2 = 1, and the deviation is 1.
void VectorScalingTrainer::computeStdDev() {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeStdDev");
    if (m_uiNumberData == 0) {
        Assertion(false, "m_uiNumberData != 0", m_logger, __FILE__, __LINE__);
        return;
    }
    // If the second pass accepted no pattern, the accumulators were never sized, so here they
    // become zeros of the counted lengths.
    if (m_vInputStdDev.size() != m_uiInputSize || m_vTargetStdDev.size() != m_uiTargetSize) {
        m_vInputStdDev.assign(m_uiInputSize, 0.0);
        m_vTargetStdDev.assign(m_uiTargetSize, 0.0);
    }
    // One pattern has no sample deviation: every deviation is left at 0,
    // which computeResultingParam reports.
    const double dDivisor = static_cast<double>(m_uiNumberData - 1);
    for (DoubleVector* pV : {&m_vInputStdDev, &m_vTargetStdDev})
        for (double& d : *pV) d = dDivisor > 0.0 ? std::sqrt(d / dDivisor) : 0.0;
    TELVARO_LOG_DEBUG(m_logger, "Input std dev = " << m_vInputStdDev);
    TELVARO_LOG_DEBUG(m_logger, "Target std avg = " << m_vTargetStdDev);
}

// For each component, works out a slope and intercept for VectorScaler. Min-max uses slope s and
// intercept scaledMin - s * min, so min maps to scaledMin and max to scaledMax: for [0,10] onto
// [-1,1], s = 0.2, the intercept is -1, and 10 maps to 1. Standardize uses slope 1/sd and
// intercept -mean/sd, giving (x - mean)/sd. A component with neither option gets the identity.
bool VectorScalingTrainer::computeResultingParam(VectorScaler::Config& io_scalerConfig) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScalingTrainer::computeResultingParam");
    if (m_config.m_vTrainingParam.size() != m_uiInputSize + m_uiTargetSize) {
        Assertion(false, "m_config.m_vTrainingParam.size() == m_uiInputSize + m_uiTargetSize", m_logger, __FILE__,
                  __LINE__);
        return false;
    }
    // Without data there is nothing to scale by (the assertions of the
    // means said so); with an empty parameter list nothing is asked.
    if (m_uiNumberData == 0) return m_config.m_vTrainingParam.empty();
    struct Part {
        const char* szKind;
        std::uint64_t uiSize;
        std::size_t uiFirstParam;
        const DoubleVector& vMin;
        const DoubleVector& vMax;
        const DoubleVector& vSlope;
        const DoubleVector& vAvg;
        const DoubleVector& vStdDev;
        DoubleVector& vOutSlope;
        DoubleVector& vOutIntercept;
    } parts[] = {{"Input ", m_uiInputSize, 0, m_vInputMin, m_vInputMax, m_vInputDslope, m_vInputAvg, m_vInputStdDev,
                  io_scalerConfig.m_vInputSlope, io_scalerConfig.m_vInputYIntercept},
                 {"Target ", m_uiTargetSize, m_uiInputSize, m_vTargetMin, m_vTargetMax, m_vTargetDslope, m_vTargetAvg,
                  m_vTargetStdDev, io_scalerConfig.m_vTargetSlope, io_scalerConfig.m_vTargetYIntercept}};
    for (Part& part : parts) {
        for (std::size_t k = 0; k < part.uiSize; ++k) {
            const Config::TrainingParam& param = m_config.m_vTrainingParam[part.uiFirstParam + k];
            double dSlope = 1.0;
            double dIntercept = 0.0;
            // Asking for both options fails, but outputs already pushed for earlier components
            // stay in io_scalerConfig.
            if (param.m_bMinMax && param.m_bStandardize) {
                TELVARO_LOG_ERROR(m_logger, "minmax scaling with standardize: NOT SUPPORTED YET");
                return false;
            }
            if (param.m_bMinMax) {
                if (part.vMax[k] == part.vMin[k]) {
                    TELVARO_LOG_WARN(m_logger, part.szKind << k << " has the same value " << part.vMin[k]
                                                           << " in every pattern: slope 1, intercept 0");
                } else {
                    dSlope = part.vSlope[k];
                    dIntercept = param.m_dScaledMinValue - dSlope * part.vMin[k];
                }
            } else if (param.m_bStandardize) {
                if (part.vStdDev[k] == 0.0) {
                    TELVARO_LOG_WARN(m_logger, part.szKind << k << " has no standard deviation ("
                                                           << m_uiNumberData
                                                           << " patterns): slope 1, intercept 0");
                } else {
                    dSlope = 1.0 / part.vStdDev[k];
                    dIntercept = -part.vAvg[k] / part.vStdDev[k];
                }
            }
            // Values are appended in component order, input vectors first, so the scaler's vectors
            // line up with the vector indices.
            part.vOutSlope.push_back(dSlope);
            part.vOutIntercept.push_back(dIntercept);
        }
    }
    return true;
}

// Only the polymorphic archives are instantiated for Config.
template void VectorScalingTrainer::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void VectorScalingTrainer::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

} // namespace MachineLearning
} // namespace Telvaro

BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VectorScalingTrainer::Config)
