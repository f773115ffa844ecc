// The Rprop trainer.
#include "NNetArchive.h"
#include "NNetTraceScope.h"

#include <telvaro/Logger.h>
#include <telvaro/NNetRpropTrainer.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>

#include <algorithm>
#include <cmath>

// Rprop trace and error lines go to this logger name.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.trainer.rprop")

namespace {
// These strings are the element names in the archive, so a config is read back only under the
// exact names it was written with.
const Telvaro::NeuralNetwork::ArchiveName::Name cCONFIG_IMPL = "ConfigImpl";
const Telvaro::NeuralNetwork::ArchiveName::Name cGRAD_STOP_THRESHOLD = "m_dGradStopThreshold";
const Telvaro::NeuralNetwork::ArchiveName::Name cEXTENDED = "m_bExtendedConfig";
const Telvaro::NeuralNetwork::ArchiveName::Name cINITIAL = "m_dInitialWeightUpdate";
const Telvaro::NeuralNetwork::ArchiveName::Name cDECREASE = "m_dDecreaseFactor";
const Telvaro::NeuralNetwork::ArchiveName::Name cINCREASE = "m_dIncreaseFactor";
const Telvaro::NeuralNetwork::ArchiveName::Name cMIN_UPDATE = "m_dMinWeigthUpdate";
const Telvaro::NeuralNetwork::ArchiveName::Name cMAX_UPDATE = "m_dMaxWeigthUpdate";
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

// The base config goes first, then the gradient threshold and the extended flag. The five step
// parameters follow only when the flag is set, so load must read the same fields in the same
// order.
template <class Archive>
void RpropTrainer::Config::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar << boost::serialization::make_nvp(cGRAD_STOP_THRESHOLD, m_dGradStopThreshold);
    ar << boost::serialization::make_nvp(cEXTENDED, m_bExtendedConfig);
    if (!m_bExtendedConfig) return;
    ar << boost::serialization::make_nvp(cINITIAL, m_dInitialWeightUpdate);
    ar << boost::serialization::make_nvp(cDECREASE, m_dDecreaseFactor);
    ar << boost::serialization::make_nvp(cINCREASE, m_dIncreaseFactor);
    ar << boost::serialization::make_nvp(cMIN_UPDATE, m_dMinWeigthUpdate);
    ar << boost::serialization::make_nvp(cMAX_UPDATE, m_dMaxWeigthUpdate);
}

// When the stored flag is false, nothing more is read, and the five step fields keep the values
// this object held before loading.
template <class Archive>
void RpropTrainer::Config::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar >> boost::serialization::make_nvp(cGRAD_STOP_THRESHOLD, m_dGradStopThreshold);
    ar >> boost::serialization::make_nvp(cEXTENDED, m_bExtendedConfig);
    if (!m_bExtendedConfig) return;
    ar >> boost::serialization::make_nvp(cINITIAL, m_dInitialWeightUpdate);
    ar >> boost::serialization::make_nvp(cDECREASE, m_dDecreaseFactor);
    ar >> boost::serialization::make_nvp(cINCREASE, m_dIncreaseFactor);
    ar >> boost::serialization::make_nvp(cMIN_UPDATE, m_dMinWeigthUpdate);
    ar >> boost::serialization::make_nvp(cMAX_UPDATE, m_dMaxWeigthUpdate);
}

// The templates are defined only in this file, so these two polymorphic archive types are the only
// ones other units can use.
template void RpropTrainer::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void RpropTrainer::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

// The value stays -1 until stopCondition's gradient test first writes a maximum of absolute
// values, which can never be negative.
RpropTrainer::RpropTrainer() : m_dMaxGradient(-1.0) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "RpropTrainer ctor");
}

RpropTrainer::~RpropTrainer() { TELVARO_TRACE_SCOPE(m_logger, "RpropTrainer dtor"); }

// The copy is kept under its derived type so the Rprop fields can be read, and it is handed to the
// base, whose checks decide the result. A false return still leaves m_pRpropConfig set.
bool RpropTrainer::configure(const Config& in_config) {
    m_pRpropConfig = new Config(in_config);
    return TrainerImpl::configure(CountedObjPtr<TrainerImpl::Config>(m_pRpropConfig));
}

// The shared epoch loop calls stopCondition, then startOfEpoch, then processData for each pattern.
bool RpropTrainer::train() { return standardTrain("RpropTrainer::train()"); }

bool RpropTrainer::processData() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "RpropTrainer::processData");
    if (!m_pNeuralNetToTrain->propagateForTraining(m_vPatternInput.data(), m_vPatternInput.data() + m_vPatternInput.size(),
                                                   m_vPatternOutput)) {
        TELVARO_LOG_ERROR(m_logger, "Could not propage for training neural network");
        return false;
    }
    // A pattern without a target is only propagated. It adds nothing to the statistics or to the
    // gradient.
    if (m_vPatternTarget.empty()) return true;
    // This updates the training statistics and, once per network, refuses an error function that
    // does not match the output layer.
    if (!postPropagation(m_vPatternOutput, m_vPatternTarget)) return false;
    // From here on the target vector holds target minus output, and that error is what the
    // gradient is computed from.
    m_vPatternTarget -= m_vPatternOutput;
    // The network adds the gradient into the sum in one pass over its
    // weights, with the results of the steps below; where it cannot, the
    // steps below run, with their errors.
    if (!m_vGradientAccum.empty() && m_pNeuralNetToTrain->addGradient(m_vPatternTarget, m_vGradientAccum)) return true;
    if (!m_pNeuralNetToTrain->computeGradient(m_vPatternTarget, m_vGradient)) {
        TELVARO_LOG_ERROR(m_logger, "Could not compute gradient for neural network");
        return false;
    }
    // The first gradient of the run sizes the accumulator. After that, startOfEpoch keeps it at
    // this size, refilled with zeros.
    if (m_vGradientAccum.empty()) m_vGradientAccum.assign(m_vGradient.size(), 0.0);
    // On a length mismatch the assertion fires but true is returned, so this pattern's gradient is
    // dropped and the epoch goes on.
    if (m_vGradientAccum.size() != m_vGradient.size()) {
        Assertion(false, "m_vGradientAccum.size() == m_vGradient.size()", m_logger, __FILE__, __LINE__);
        return true;
    }
    m_vGradientAccum += m_vGradient;
    return true;
}

// The step sizes, the last changes and the previous gradient are sized lazily to the accumulator's
// length and persist across epochs. A length that differs later fails the update.
bool RpropTrainer::updateWeightsBatchTraining() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "RpropTrainer::updateWeightsBatchTraining");
    const Config& c = *m_pRpropConfig;
    const std::size_t n = m_vGradientAccum.size();
    if (m_vStepSizes.empty()) m_vStepSizes.assign(n, c.m_dInitialWeightUpdate);
    if (m_vWeightChange.empty()) m_vWeightChange.assign(n, 0.0);
    if (m_vPreviousGradient.empty()) m_vPreviousGradient.assign(n, 0.0);
    if (m_vStepSizes.size() != n || m_vWeightChange.size() != n || m_vPreviousGradient.size() != n) {
        TELVARO_LOG_ERROR(m_logger, "Could not update weights for neural network");
        return false;
    }
    // For each weight, the step grows while its gradient keeps the same sign, shrinks and undoes
    // the last change on a sign flip, and otherwise moves one step along the gradient's sign. For
    // example, with a step of 0.1, a factor of 1.2 and a cap of 50, the same sign gives min(0.12,
    // 50) = 0.12 and a change of +0.12 when g > 0.
    for (std::size_t i = 0; i < n; ++i) {
        const double g = m_vGradientAccum[i];
        const double gPrev = m_vPreviousGradient[i];
        double delta = m_vStepSizes[i];
        double change;
        const double product = g * gPrev;
        if (product > 0.0) {
            delta = std::min(delta * c.m_dIncreaseFactor, c.m_dMaxWeigthUpdate);
            change = g > 0.0 ? delta : -delta;
        } else if (product < 0.0) {
            // The entry is zeroed so that it becomes the previous gradient of the next epoch,
            // which then takes the third branch and makes a plain step instead of shrinking again.
            delta = std::max(delta * c.m_dDecreaseFactor, c.m_dMinWeigthUpdate);
            m_vGradientAccum[i] = 0.0;
            change = -m_vWeightChange[i];
        } else {
            // This branch is reached on the first update (previous gradient 0), right after a sign
            // flip, or when g is 0, in which case the weight stays put.
            change = g > 0.0 ? delta : (g < 0.0 ? -delta : 0.0);
        }
        m_vStepSizes[i] = delta;
        m_vWeightChange[i] = change;
    }
    if (!m_pNeuralNetToTrain->updateWeights(m_vWeightChange)) {
        TELVARO_LOG_ERROR(m_logger, "Could not update weights for neural network");
        return false;
    }
    return true;
}

bool RpropTrainer::startOfEpoch() {
    if (!TrainerImpl::startOfEpoch()) return false;
    // An accumulator still empty (no pattern so far had a target) has
    // nothing to apply: the update is skipped and training goes on, where
    // handing the network an empty change would refuse it and end the run.
    if (m_uiNumEpochs != 0 && !m_vGradientAccum.empty()) {
        if (!updateWeightsBatchTraining()) return false;
    }
    // The update must run before this swap, because it reads the accumulator as the current
    // gradient and m_vPreviousGradient as the one before it.
    m_vPreviousGradient.swap(m_vGradientAccum);
    m_vGradientAccum.resize(m_vPreviousGradient.size());
    std::fill(m_vGradientAccum.begin(), m_vGradientAccum.end(), 0.0);
    return true;
}

// The test is made on the gradient summed over the epoch just finished, before the base tests on
// epoch count and error. A threshold of 0 disables it. For example, with a threshold of 1e-3 and a
// largest |g| of 5e-4, training stops.
bool RpropTrainer::stopCondition() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "RpropTrainer::stopCondition");
    const double dThreshold = m_pRpropConfig->m_dGradStopThreshold;
    if (dThreshold != 0.0 && m_uiNumEpochs != 0 && !m_vGradientAccum.empty() &&
        gradientStopReached(dThreshold, m_vGradientAccum, m_dMaxGradient))
        return true;
    return TrainerImpl::stopCondition();
}

} // namespace NeuralNetwork
} // namespace Telvaro

// Registers the Config so it can be serialized through a pointer to its base.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::RpropTrainer::Config)
