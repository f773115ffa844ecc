// Per-component linear scaling of input and target vectors.
#include <telvaro/MLVectorScaler.h>

#include "MLArchiveNames.h"

#include <telvaro/Logger.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>

TELVARO_FILE_SCOPE_CACHED_LOGGER("voxmantle.ml.VectorScaler")

namespace Telvaro {
namespace MachineLearning {

namespace {
// The four archive names below identify each Config vector when saving and loading, so changing
// one changes the stored form and stops older archives from loading.
const Archive::Name cNAME_INPUT_SLOPE = "m_vInputSlope";
const Archive::Name cNAME_INPUT_INTERCEPT = "m_vInputYIntercept";
const Archive::Name cNAME_TARGET_SLOPE = "m_vTargetSlope";
const Archive::Name cNAME_TARGET_INTERCEPT = "m_vTargetYIntercept";
} // namespace

// Prints a header line followed by all four vectors. This relies on a stream operator for
// DoubleVector that is declared elsewhere.
std::ostream& VectorScaler::Config::write(std::ostream& os) const {
    return os << "VectorScaler config: " << "\n"
              << "m_vInputSlope = " << m_vInputSlope << "m_vInputYIntercept = " << m_vInputYIntercept
              << "m_vTargetSlope = " << m_vTargetSlope << "m_vTargetYIntercept = " << m_vTargetYIntercept;
}

// After clear, scale rejects any non-empty vector because its length exceeds zero slopes. An empty
// vector still scales successfully.
void VectorScaler::Config::clear() {
    m_vInputSlope.clear();
    m_vInputYIntercept.clear();
    m_vTargetSlope.clear();
    m_vTargetYIntercept.clear();
}

// The input pair comes before the target pair, and loading and saving share this one order.
template <class Archive>
void VectorScaler::Config::serialize(Archive& ar, const unsigned int) {
    ar& boost::serialization::make_nvp(cNAME_INPUT_SLOPE, m_vInputSlope);
    ar& boost::serialization::make_nvp(cNAME_INPUT_INTERCEPT, m_vInputYIntercept);
    ar& boost::serialization::make_nvp(cNAME_TARGET_SLOPE, m_vTargetSlope);
    ar& boost::serialization::make_nvp(cNAME_TARGET_INTERCEPT, m_vTargetYIntercept);
}

// The cached log level is refreshed before the first trace so that the trace honours the logger's
// current level.
VectorScaler::VectorScaler() : ObjectWithLogger<CachedLLLogger>(*fileScopeLogger()) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "VectorScaler ctor");
}

// The copy shares the logger base and takes its own copy of the four vectors.
VectorScaler::VectorScaler(const VectorScaler& in_other)
    : ObjectWithLogger<CachedLLLogger>(in_other), m_config(in_other.m_config) {}

VectorScaler& VectorScaler::operator=(const VectorScaler& in_other) {
    ObjectWithLogger<CachedLLLogger>::operator=(in_other);
    m_config = in_other.m_config;
    return *this;
}

// The config is stored as given, with no length check, and the call always returns true. Any
// mismatch in lengths only shows up as a failure in scale.
bool VectorScaler::configure(const Config& in_config) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScaler::configure");
    m_config = in_config;
    TELVARO_LOG_DEBUG(m_logger, "VectorScaler config: " << static_cast<const OutputStreamable&>(m_config));
    return true;
}

// Maps each component x to x * slope + intercept. For example, slope 0.5 and intercept -1 turn 4
// into 1. Slope or intercept vectors longer than io_v are allowed, and their extra entries are
// ignored. If io_v is longer than either one, an error is logged and io_v is left unchanged.
bool VectorScaler::scale(DoubleVector& io_v, const DoubleVector& in_vSlope, const DoubleVector& in_vIntercept,
                         const char* in_szKind) {
    const std::size_t n = io_v.size();
    if (n > in_vSlope.size() || n > in_vIntercept.size()) {
        TELVARO_LOG_ERROR(m_logger, "Cannot scale " << in_szKind << " vector of " << n << " components with "
                                                    << in_vSlope.size() << " slopes and " << in_vIntercept.size()
                                                    << " intercepts");
        return false;
    }
    double* const p = io_v.data();
    const double* const pSlope = in_vSlope.data();
    const double* const pIntercept = in_vIntercept.data();
    for (std::size_t k = 0; k < n; ++k) p[k] = p[k] * pSlope[k] + pIntercept[k];
    return true;
}

// Input vectors use the input slope and intercept pair, and scaleTarget below uses the target
// pair.
bool VectorScaler::scaleInput(DoubleVector& io_vInput) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScaler::scaleInput");
    return scale(io_vInput, m_config.m_vInputSlope, m_config.m_vInputYIntercept, "input");
}

bool VectorScaler::scaleTarget(DoubleVector& io_vTarget) {
    TELVARO_TRACE_SCOPE(m_logger, "VectorScaler::scaleTarget");
    return scale(io_vTarget, m_config.m_vTargetSlope, m_config.m_vTargetYIntercept, "target");
}

// Only the polymorphic archives are instantiated, so serializing Config through any other archive
// type fails to link.
template void VectorScaler::Config::serialize(boost::archive::polymorphic_iarchive&, const unsigned int);
template void VectorScaler::Config::serialize(boost::archive::polymorphic_oarchive&, const unsigned int);

} // namespace MachineLearning
} // namespace Telvaro

// Registers Config with Boost's export machinery so that it can be serialized through a base
// pointer.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::MachineLearning::VectorScaler::Config)
