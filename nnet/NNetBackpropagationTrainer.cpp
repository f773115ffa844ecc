// The back-propagation trainer.
#include "NNetArchive.h"
#include "NNetTraceScope.h"

#include <telvaro/Logger.h>
#include <telvaro/NNetBackpropagationTrainer.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

#include <strings.h>

#include <algorithm>
#include <cmath>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.trainer.backprop")

namespace {
const Telvaro::NeuralNetwork::ArchiveName::Name cCONFIG_IMPL = "ConfigImpl";
const Telvaro::NeuralNetwork::ArchiveName::Name cLEARNING_RATE = "m_dLearningRate";
const Telvaro::NeuralNetwork::ArchiveName::Name cMOMENTUM = "m_dMomentum";
const Telvaro::NeuralNetwork::ArchiveName::Name cGRAD_STOP_THRESHOLD = "m_dGradStopThreshold";
const Telvaro::NeuralNetwork::ArchiveName::Name cLEARNING_TYPE = "LearningType";
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

const char* BackPropagationTrainer::getLearningTypeString(LearningType in_eType) {
    switch (in_eType) {
    case BATCH: return "BATCH";
    case ONLINE: return "ONLINE";
    }
    return "???BackPropagationTrainer_LearningType???";
}

Fallible<BackPropagationTrainer::LearningType> BackPropagationTrainer::parseLearningType(const char* in_szText) {
    if (in_szText && strcasecmp(in_szText, "batch") == 0) return Fallible<LearningType>(BATCH);
    if (in_szText && (strcasecmp(in_szText, "online") == 0 || strcasecmp(in_szText, "on-line") == 0))
        return Fallible<LearningType>(ONLINE);
    return Fallible<LearningType>();
}

template <class Archive>
void BackPropagationTrainer::Config::save(Archive& ar, const unsigned int) const {
    ar << boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar << boost::serialization::make_nvp(cLEARNING_RATE, m_dLearningRate);
    ar << boost::serialization::make_nvp(cMOMENTUM, m_dMomentum);
    ar << boost::serialization::make_nvp(cGRAD_STOP_THRESHOLD, m_dGradStopThreshold);
    const std::string strType = getLearningTypeString(m_eLearningType);
    ar << boost::serialization::make_nvp(cLEARNING_TYPE, strType);
}

template <class Archive>
void BackPropagationTrainer::Config::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar >> boost::serialization::make_nvp(cLEARNING_RATE, m_dLearningRate);
    ar >> boost::serialization::make_nvp(cMOMENTUM, m_dMomentum);
    ar >> boost::serialization::make_nvp(cGRAD_STOP_THRESHOLD, m_dGradStopThreshold);
    std::string strType;
    ar >> boost::serialization::make_nvp(cLEARNING_TYPE, strType);
    const Fallible<LearningType> type = parseLearningType(strType.c_str());
    if (!type.isValid()) throw ExceptionWithMsg("failed to parse LearningType");
    m_eLearningType = type.value();
}

template void BackPropagationTrainer::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void BackPropagationTrainer::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

BackPropagationTrainer::BackPropagationTrainer() : m_bUseMomentum(false), m_dMaxGradient(-1.0) {
    m_logger.refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(m_logger, "BackPropagationTrainer ctor");
}

BackPropagationTrainer::~BackPropagationTrainer() { TELVARO_TRACE_SCOPE(m_logger, "BackPropagationTrainer dtor"); }

bool BackPropagationTrainer::configure(const Config& in_config) {
    m_pBackPropConfig = new Config(in_config);
    m_bUseMomentum = m_pBackPropConfig->m_dMomentum != 0.0;
    return TrainerImpl::configure(CountedObjPtr<TrainerImpl::Config>(m_pBackPropConfig));
}

bool BackPropagationTrainer::train() {
    const bool bOk = standardTrain("BackPropagationTrainer::train()");
    // The last online step's change is taken once the run is over rather
    // than at the end of every epoch: an epoch's change is replaced by the
    // next epoch's, and nothing reads it during the run.  After a run that
    // failed the network may no longer hold it: the change is then what
    // it holds, or stays as it was, without an assertion.
    if (bOk) return keepLastChange();
    if (m_bLastChangeInNet) {
        m_bLastChangeInNet = false;
        m_pNeuralNetToTrain->getLastDescent(m_vLastWeightChange);
    }
    return false;
}

bool BackPropagationTrainer::processData() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "BackPropagationTrainer::processData");
    // A pattern without a target propagates over what the network kept of
    // the last online step: the change is taken before.
    if (m_vPatternTarget.empty() && !keepLastChange()) return false;
    if (!m_pNeuralNetToTrain->propagateForTraining(m_vPatternInput.data(), m_vPatternInput.data() + m_vPatternInput.size(),
                                                   m_vPatternOutput))
        return false;
    if (m_vPatternTarget.empty()) return true;
    if (!postPropagation(m_vPatternOutput, m_vPatternTarget)) return false;
    m_vPatternTarget -= m_vPatternOutput;
    // The network adds the gradient into the sum, or takes the online step
    // itself, in one pass over its weights, with the results of the steps
    // below; where it cannot (or momentum or the gradient stop test needs
    // the gradient) the steps below run, with their errors.
    if (m_pBackPropConfig->m_eLearningType == BATCH) {
        if (!m_vGradientAccum.empty() && m_pNeuralNetToTrain->addGradient(m_vPatternTarget, m_vGradientAccum)) return true;
    } else if (!m_bUseMomentum && m_pBackPropConfig->m_dGradStopThreshold == 0.0) {
        // The change itself is asked for once, at the end of the epoch.
        if (m_pNeuralNetToTrain->descend(m_vPatternTarget, m_pBackPropConfig->m_dLearningRate)) {
            m_bLastChangeInNet = true;
            return true;
        }
    }
    // The network's kept step, if any, belongs to an earlier pattern now.
    m_bLastChangeInNet = false;
    if (!m_pNeuralNetToTrain->computeGradient(m_vPatternTarget, m_vGradient)) {
        TELVARO_LOG_ERROR(m_logger, "Could not compute gradient for neural network");
        return false;
    }
    if (m_pBackPropConfig->m_eLearningType == BATCH) {
        if (m_vGradientAccum.empty()) m_vGradientAccum.assign(m_vGradient.size(), 0.0);
        if (m_vGradientAccum.size() != m_vGradient.size()) {
            Assertion(false, "m_vGradientAccum.size() == m_vGradient.size()", m_logger, __FILE__, __LINE__);
            return true;
        }
        m_vGradientAccum += m_vGradient;
        return true;
    }
    if (m_pBackPropConfig->m_dGradStopThreshold != 0.0) {
        // Magnitudes, as in batch learning: with signs, a large gradient
        // pointing down every weight would pass for a small one.
        for (double d : m_vGradient) m_dMaxGradient = std::max(m_dMaxGradient, std::fabs(d));
    }
    // Scaled in place here (one pattern at a time, a loop the compiler can
    // vectorise) rather than through the vector's out-of-line operator.
    const double dRate = m_pBackPropConfig->m_dLearningRate;
    double* const pGradient = m_vGradient.data();
    for (std::size_t i = 0, n = m_vGradient.size(); i < n; ++i) pGradient[i] *= dRate;
    if (m_bUseMomentum) {
        m_vLastWeightChange.resize(m_vGradient.size(), 0.0);
        m_vLastWeightChange *= m_pBackPropConfig->m_dMomentum;
        m_vLastWeightChange += m_vGradient;
    } else {
        // The scaled gradient is the change; the vector given back is
        // refilled by the next pattern's gradient (no copy, no allocation).
        m_vLastWeightChange.swap(m_vGradient);
    }
    if (!m_pNeuralNetToTrain->updateWeights(m_vLastWeightChange)) {
        TELVARO_LOG_ERROR(m_logger, "Could not update weights for neural network");
        return false;
    }
    return true;
}

bool BackPropagationTrainer::keepLastChange() {
    if (!m_bLastChangeInNet) return true;
    m_bLastChangeInNet = false;
    if (m_pNeuralNetToTrain->getLastDescent(m_vLastWeightChange)) return true;
    Assertion(false, "m_pNeuralNetToTrain->getLastDescent(m_vLastWeightChange)", m_logger, __FILE__, __LINE__);
    return false;
}

bool BackPropagationTrainer::updateWeightsBatchTraining() {
    TELVARO_TRACE_SCOPE(m_logger, "BackPropagationTrainer::updateWeightsBatchTraining");
    m_vGradientAccum *= m_pBackPropConfig->m_dLearningRate;
    if (m_bUseMomentum) {
        m_vLastWeightChange.resize(m_vGradientAccum.size(), 0.0);
        m_vLastWeightChange *= m_pBackPropConfig->m_dMomentum;
        m_vLastWeightChange += m_vGradientAccum;
    } else {
        m_vLastWeightChange = m_vGradientAccum;
    }
    if (!m_pNeuralNetToTrain->updateWeights(m_vLastWeightChange)) {
        TELVARO_LOG_ERROR(m_logger, "Could not update weights for neural network");
        return false;
    }
    return true;
}

bool BackPropagationTrainer::startOfEpoch() {
    if (!TrainerImpl::startOfEpoch()) return false;
    // An accumulator still empty (no pattern so far had a target) has
    // nothing to apply: the update is skipped and training goes on, where
    // handing the network an empty change would refuse it and end the run.
    if (m_uiNumEpochs != 0 && m_pBackPropConfig->m_eLearningType == BATCH && !m_vGradientAccum.empty()) {
        if (!updateWeightsBatchTraining()) return false;
    }
    m_dMaxGradient = -1.0;
    std::fill(m_vGradientAccum.begin(), m_vGradientAccum.end(), 0.0);
    return true;
}

bool BackPropagationTrainer::stopCondition() {
    TELVARO_NNET_TRACE_SCOPE(m_logger, "BackPropagationTrainer::stopCondition");
    const double dThreshold = m_pBackPropConfig->m_dGradStopThreshold;
    if (dThreshold != 0.0 && m_uiNumEpochs != 0) {
        // Online learning kept the largest gradient of the epoch as it went.
        const bool bStop = m_pBackPropConfig->m_eLearningType == BATCH
                               ? gradientStopReached(dThreshold, m_vGradientAccum, m_dMaxGradient)
                               : gradientStopReached(dThreshold, m_dMaxGradient);
        if (bStop) return true;
    }
    return TrainerImpl::stopCondition();
}

} // namespace NeuralNetwork
} // namespace Telvaro

BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::BackPropagationTrainer::Config)
