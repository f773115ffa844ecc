// The conjugate-gradient trainer.
#include "NNetArchive.h"

#include <telvaro/Logger.h>
#include <telvaro/NNetConjugateGradientTrainer.h>

#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/string.hpp>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <limits>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.nnet.trainer.conjgrad")

namespace {
const Telvaro::NeuralNetwork::ArchiveName::Name cCONFIG_IMPL = "ConfigImpl";
const Telvaro::NeuralNetwork::ArchiveName::Name cEXTENDED = "m_bExtendedConfig";
const Telvaro::NeuralNetwork::ArchiveName::Name cERR_REL_STOP = "m_dErrRelStopThreshold";
const Telvaro::NeuralNetwork::ArchiveName::Name cLINE_SEARCH_TOL = "m_dLineSearchTolerance";
const Telvaro::NeuralNetwork::ArchiveName::Name cFIRST_STEP = "m_dFirstStep";
const Telvaro::NeuralNetwork::ArchiveName::Name cSATURATE_GAMMA = "m_bSaturateGamma";
const Telvaro::NeuralNetwork::ArchiveName::Name cLINE_MIN_TYPE = "LineMinimizationType";
const Telvaro::NeuralNetwork::ArchiveName::Name cDIRECTION_TYPE = "ConjugateDirectionType";

// Each name sits at the index equal to its enum value: the string and parse functions below
// convert between the two by that index alone.
const char* const cLINE_MIN_NAMES[] = {"BRENT", "BRENT_DERIVATIVE", "GOLDEN_SEARCH"};
const char* const cDIRECTION_NAMES[] = {"POLAK_RIBIERE", "FLETCHER_REEVES"};
} // namespace

namespace Telvaro {
namespace NeuralNetwork {

// An out-of-range value (outside 0..2) gives a marker string rather than indexing past the table.
const char* ConjugateGradientTrainer::getLineMinimizationTypeString(LineMinimizationType in_eType) {
    const int i = static_cast<int>(in_eType);
    if (i < 0 || i > 2) return "???ConjugateGradientTrainer_LineMinimizationType???";
    return cLINE_MIN_NAMES[i];
}

Fallible<ConjugateGradientTrainer::LineMinimizationType> ConjugateGradientTrainer::parseLineMinimizationType(
    const char* in_szText) {
    // Matching ignores case, so "brent_derivative" parses as BRENT_DERIVATIVE; a null or unknown
    // text gives an invalid Fallible.
    for (int i = 0; in_szText && i < 3; ++i)
        if (strcasecmp(in_szText, cLINE_MIN_NAMES[i]) == 0)
            return Fallible<LineMinimizationType>(static_cast<LineMinimizationType>(i));
    return Fallible<LineMinimizationType>();
}

const char* ConjugateGradientTrainer::getConjugateDirectionTypeString(ConjugateDirectionType in_eType) {
    const int i = static_cast<int>(in_eType);
    if (i < 0 || i > 1) return "???ConjugateGradientTrainer_ConjugateDirectionType???";
    return cDIRECTION_NAMES[i];
}

Fallible<ConjugateGradientTrainer::ConjugateDirectionType> ConjugateGradientTrainer::parseConjugateDirectionType(
    const char* in_szText) {
    // As above, over the two direction names; "fletcher_reeves" yields the value at index 1.
    for (int i = 0; in_szText && i < 2; ++i)
        if (strcasecmp(in_szText, cDIRECTION_NAMES[i]) == 0)
            return Fallible<ConjugateDirectionType>(static_cast<ConjugateDirectionType>(i));
    return Fallible<ConjugateDirectionType>();
}

template <class Archive>
void ConjugateGradientTrainer::Config::save(Archive& ar, const unsigned int) const {
    // The base config goes first, then the extended flag; load must read in exactly this order.
    ar << boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar << boost::serialization::make_nvp(cEXTENDED, m_bExtendedConfig);
    // Without the extended flag only the base config and the flag are written, and load then
    // leaves the remaining fields as they were.
    if (!m_bExtendedConfig) return;
    ar << boost::serialization::make_nvp(cERR_REL_STOP, m_dErrRelStopThreshold);
    ar << boost::serialization::make_nvp(cLINE_SEARCH_TOL, m_dLineSearchTolerance);
    ar << boost::serialization::make_nvp(cFIRST_STEP, m_dFirstStep);
    ar << boost::serialization::make_nvp(cSATURATE_GAMMA, m_bSaturateGamma);
    // Enums are stored as names rather than numbers; load turns a name it cannot parse into an
    // exception.
    const std::string strLineMin = getLineMinimizationTypeString(m_eLineMinimizationType);
    ar << boost::serialization::make_nvp(cLINE_MIN_TYPE, strLineMin);
    const std::string strDirection = getConjugateDirectionTypeString(m_eConjugateDirectionType);
    ar << boost::serialization::make_nvp(cDIRECTION_TYPE, strDirection);
}

template <class Archive>
void ConjugateGradientTrainer::Config::load(Archive& ar, const unsigned int) {
    ar >> boost::serialization::make_nvp(cCONFIG_IMPL, boost::serialization::base_object<TrainerImpl::Config>(*this));
    ar >> boost::serialization::make_nvp(cEXTENDED, m_bExtendedConfig);
    if (!m_bExtendedConfig) return;
    ar >> boost::serialization::make_nvp(cERR_REL_STOP, m_dErrRelStopThreshold);
    ar >> boost::serialization::make_nvp(cLINE_SEARCH_TOL, m_dLineSearchTolerance);
    ar >> boost::serialization::make_nvp(cFIRST_STEP, m_dFirstStep);
    ar >> boost::serialization::make_nvp(cSATURATE_GAMMA, m_bSaturateGamma);
    std::string strText;
    // The same string is reused for both enum names, read in the order save wrote them.
    ar >> boost::serialization::make_nvp(cLINE_MIN_TYPE, strText);
    const Fallible<LineMinimizationType> lineMin = parseLineMinimizationType(strText.c_str());
    if (!lineMin.isValid()) throw ExceptionWithMsg("failed to parse LineMinimizationType");
    m_eLineMinimizationType = lineMin.value();
    ar >> boost::serialization::make_nvp(cDIRECTION_TYPE, strText);
    const Fallible<ConjugateDirectionType> direction = parseConjugateDirectionType(strText.c_str());
    if (!direction.isValid()) throw ExceptionWithMsg("failed to parse ConjugateDirectionType");
    m_eConjugateDirectionType = direction.value();
}

// Only the polymorphic archives are instantiated, so save and load link for those archive types
// alone.
template void ConjugateGradientTrainer::Config::save(boost::archive::polymorphic_oarchive&, const unsigned int) const;
template void ConjugateGradientTrainer::Config::load(boost::archive::polymorphic_iarchive&, const unsigned int);

ConjugateGradientTrainer::ConjugateGradientTrainer()
    : m_bReportEveryEvaluation(false), m_bComputeGradient(false), m_bEqualErrorWarned(false),
      m_bEvaluationFailed(false), m_dPreviousError(0.0) {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer ctor");
}

ConjugateGradientTrainer::~ConjugateGradientTrainer() { TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer dtor"); }

bool ConjugateGradientTrainer::configure(const Config& in_config) {
    m_pConjGradConfig = new Config(in_config);
    // With a report interval of 1, every evaluation of the error is reported, not only the ones
    // ending a line search.
    m_bReportEveryEvaluation = m_pConjGradConfig->m_uiNbEpochsBetweenReports == 1;
    return TrainerImpl::configure(CountedObjPtr<TrainerImpl::Config>(m_pConjGradConfig));
}

bool ConjugateGradientTrainer::evalError(bool in_bComputeGradient) {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::evalError(bool in_bComputeGradient)");
    // processData reads this flag to decide whether to build the gradient sum during the epoch.
    m_bComputeGradient = in_bComputeGradient;
    // The failure flag stays set until train resets it, so one failed epoch ends the run.
    if (!doEpoch()) m_bEvaluationFailed = true;
    return !m_bEvaluationFailed;
}

bool ConjugateGradientTrainer::evalAt(double x, bool in_bComputeGradient) {
    // After a failed epoch nothing more is evaluated: the line search in
    // progress runs out on infinite errors and the run ends after it.
    if (m_bEvaluationFailed) return false;
    if (x == 0.0) return evalError(in_bComputeGradient);
    // The weights are moved by x times the direction, evaluated, and then moved back by the
    // negated step, so the line search probes points without leaving the network displaced.
    m_vStep = m_vDirection;
    m_vStep *= x;
    m_pNeuralNetToTrain->updateWeights(m_vStep);
    const bool bOk = evalError(in_bComputeGradient);
    m_vStep *= -1.0;
    m_pNeuralNetToTrain->updateWeights(m_vStep);
    return bOk;
}

double ConjugateGradientTrainer::evalError(double x) {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::evalError");
    // A failed evaluation reports an infinite error, which the minimizers treat as the worst
    // point.
    if (!evalAt(x, false)) return std::numeric_limits<double>::infinity();
    return getTrainingSetMeanError();
}

double ConjugateGradientTrainer::evalErrorGradient(double x) {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::evalErrorGradient");
    // A failed evaluation, or a gradient sum whose size differs from the direction, gives a slope
    // of 0.
    if (!evalAt(x, true)) return 0.0;
    if (m_vGradientSum.size() != m_vDirection.size()) return 0.0;
    // The slope along the line is the dot product of the summed gradient with the search
    // direction.
    return Math::dotProduct(m_vGradientSum.size(), m_vGradientSum.data(), m_vDirection.data());
}

bool ConjugateGradientTrainer::startOfEpoch() {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::startOfEpoch");
    if (m_pNeuralNetToTrain.isNull()) {
        Assertion(false, "! m_pNeuralNetToTrain.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    // The sum is zeroed at each epoch start, so it holds one epoch's total; on the first epoch it
    // is still empty and processData sizes it from the first pattern's gradient.
    std::fill(m_vGradientSum.begin(), m_vGradientSum.end(), 0.0);
    return TrainerImpl::startOfEpoch();
}

bool ConjugateGradientTrainer::processData() {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::process");
    if (!m_pNeuralNetToTrain->propagateForTraining(m_vPatternInput.data(), m_vPatternInput.data() + m_vPatternInput.size(),
                                                   m_vPatternOutput))
        return false;
    // Patterns without a target are only propagated and add nothing to the error or the gradient.
    if (m_vPatternTarget.empty()) return true;
    if (!postPropagation(m_vPatternOutput, m_vPatternTarget)) return false;
    if (m_bComputeGradient) {
        // The target vector is overwritten in place with target minus output, and that residual is
        // what the gradient is computed from.
        m_vPatternTarget -= m_vPatternOutput;
        if (!m_pNeuralNetToTrain->computeGradient(m_vPatternTarget, m_vPatternGradient)) {
            TELVARO_LOG_ERROR(m_logger, "Could not compute gradient for neural network");
            return false;
        }
        if (m_vGradientSum.empty()) m_vGradientSum.assign(m_vPatternGradient.size(), 0.0);
        if (m_vGradientSum.size() != m_vPatternGradient.size()) {
            Assertion(false, "m_vGradientSum.size() == m_vPatternGradient.size()", m_logger, __FILE__, __LINE__);
            return false;
        }
        m_vGradientSum += m_vPatternGradient;
    }
    return true;
}

bool ConjugateGradientTrainer::stopCondition() {
    const double e = getTrainingSetMeanError();
    const double p = m_dPreviousError;
    // Stop on relative convergence: with threshold 0.01, p = 1.0 and e = 0.999, the left side is
    // about 0.02 and the right side 0.002, so training stops; on the first call p = 0, so e = 0.5
    // gives 0.005 against 1.0 and training goes on.
    if (m_pConjGradConfig->m_dErrRelStopThreshold * (std::fabs(p) + std::fabs(e) + 1e-10) > 2.0 * std::fabs(p - e)) {
        TELVARO_LOG_INFO(m_logger, "Learning has stopped because condition on convergence of the error is fullfilled");
        return true;
    }
    // The previous error advances only when training continues.
    m_dPreviousError = e;
    return TrainerImpl::stopCondition();
}

bool ConjugateGradientTrainer::train() {
    TELVARO_TRACE_SCOPE(m_logger, "ConjugateGradientTrainer::train()");
    refreshLogLevels();
    if (m_pDataGenerator.isNull()) {
        Assertion(false, "!m_pDataGenerator.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pNeuralNetToTrain.isNull()) {
        Assertion(false, "!m_pNeuralNetToTrain.isNull()", m_logger, __FILE__, __LINE__);
        return false;
    }
    if (m_pConjGradConfig.isNull() || m_pTrainingSetStats.isNull()) {
        TELVARO_LOG_ERROR(m_logger, "the trainer is not configured");
        return false;
    }
    const Config& c = *m_pConjGradConfig;
    // The start time is handed to atExit for the end-of-run bookkeeping.
    const ACE_Time_Value start = now();
    // All per-run state is reset here, so train can be called again on the same trainer.
    m_uiNumEpochs = 0;
    m_bEqualErrorWarned = false;
    m_bEvaluationFailed = false;
    m_dPreviousError = 0.0;
    m_vGradientSum.clear();

    cacheEpoch(true);
    // One full epoch with gradients gives the starting error and gradient sum; the first search
    // direction is that sum.
    evalError(true);
    cacheEpoch(m_bReportEveryEvaluation);
    m_vDirection = m_vGradientSum;
    m_vPreviousGradientSum = m_vGradientSum;

    FunctionObjError errorFunction(this);
    FunctionObjErrorGradient gradientFunction(this);
    const std::uint64_t R = c.m_uiNbEpochsBetweenReports;
    while (!m_bEvaluationFailed) {
        // Each bracket starts from the current weights (x = 0) and the configured first step.
        double ax = 0.0, bx = c.m_dFirstStep, cx = 0.0, fa = 0.0, fb = 0.0, fc = 0.0;
        // The epoch count before the search measures how many evaluations the line search used,
        // and it decides whether a report boundary was crossed.
        const std::uint64_t N0 = m_uiNumEpochs;
        Math::minimumBracketing(ax, bx, cx, fa, fb, fc, errorFunction);
        TELVARO_LOG_DEBUG(m_logger, "Initial bracketing result :" << std::endl
                                                                   << "x1,x2,x3=" << ax << "," << bx << "," << cx
                                                                   << " // error(x1),error(x2),error(x3)=" << fa << ","
                                                                   << fb << "," << fc);
        // Equal errors at the outer points are warned about only once per run.
        if (fb == fc && !m_bEqualErrorWarned) {
            TELVARO_LOG_WARN(m_logger, "Error at second and third point of initial bracketing are equal. This looks "
                                       "suspicious so if you are in a classification problem try reducing the size of "
                                       "the first step.");
            m_bEqualErrorWarned = true;
        }
        double xmin = 0.0, fmin = 0.0;
        if (!m_bEvaluationFailed) {
            const double tol = c.m_dLineSearchTolerance;
            if (c.m_eLineMinimizationType == BRENT_DERIVATIVE)
                Math::dBrent(ax, bx, cx, errorFunction, gradientFunction, tol, xmin);
            if (c.m_eLineMinimizationType == BRENT_DERIVATIVE || c.m_eLineMinimizationType == GOLDEN_SEARCH)
                Math::goldenSearch(ax, bx, cx, errorFunction, tol, xmin);
            fmin = Math::brent(ax, bx, cx, errorFunction, tol, xmin);
        }
        // A failure during bracketing or the line search ends the loop before the weights are
        // touched.
        if (m_bEvaluationFailed) break;
        TELVARO_LOG_DEBUG(m_logger, "Line minimization result after " << (m_uiNumEpochs - N0)
                                                                       << " iterations : xmin=" << xmin
                                                                       << ", error(xmin)=" << fmin);
        // A report is made when the search crossed a multiple of R: with R = 10, N0 = 8 and 12
        // epochs reached, 13 / 10 = 1 differs from 8 / 10 = 0, so this evaluation is reported.
        cacheEpoch((m_uiNumEpochs + 1) / R != N0 / R);
        // A step of 0 (no lower error beside the current weights) leaves the
        // weights and the direction as they are: d * (1 / 0) would fill the
        // direction with non-numbers.
        if (xmin != 0.0 && std::isfinite(xmin)) {
            // The direction is scaled by the step, applied to the weights, then scaled back, so it
            // keeps its length for the next conjugate update.
            m_vDirection *= xmin;
            m_pNeuralNetToTrain->updateWeights(m_vDirection);
            m_vDirection *= 1.0 / xmin;
        }
        // The error and gradient are evaluated again at the new weights; they feed the stop test
        // and the next direction.
        if (!evalError(true)) break;
        if (!weightsStayFinite()) {
            m_bEvaluationFailed = true;
            break;
        }
        cacheEpoch(m_bReportEveryEvaluation);
        if (stopCondition()) break;
        double den = 0.0, num = 0.0;
        // Fletcher-Reeves uses |gNew|² / |g|²; Polak-Ribière uses (gNew - g)·gNew / |g|². With g =
        // (1, 0) and gNew = (0.5, 0.5), FR gives 0.5 and PR gives 0, restarting along the plain
        // gradient.
        for (std::size_t i = 0; i < m_vPreviousGradientSum.size() && i < m_vGradientSum.size(); ++i) {
            const double g = m_vPreviousGradientSum[i];
            const double gNew = m_vGradientSum[i];
            den += g * g;
            num += c.m_eConjugateDirectionType == FLETCHER_REEVES ? gNew * gNew : (gNew - g) * gNew;
        }
        // A zero previous gradient leaves gamma undefined, so the run stops instead of dividing.
        if (den == 0.0) {
            TELVARO_LOG_WARN(m_logger, "Learning has stopped because gradient is null");
            break;
        }
        double gamma = num / den;
        // Saturation clamps gamma into [0, 1]: a negative value restarts along the gradient, and
        // the old direction is never weighted more than the new gradient.
        if (c.m_bSaturateGamma) {
            if (gamma > 1.0) {
                TELVARO_LOG_DEBUG(m_logger, "Gamma > 1, saturating it to 1.0");
                gamma = 1.0;
            } else if (gamma < 0.0) {
                TELVARO_LOG_DEBUG(m_logger, "Gamma < 0, setting it to 0");
                gamma = 0.0;
            }
        }
        // The new direction is gamma times the old one plus the current gradient sum.
        m_vDirection *= gamma;
        m_vDirection += m_vGradientSum;
        // The swap keeps the current sum as the previous one; the old buffer becomes the sum that
        // the next gradient evaluation refills.
        m_vGradientSum.swap(m_vPreviousGradientSum);
    }
    // atExit runs whether or not an evaluation failed; the run succeeds only if both are fine.
    const bool bExit = atExit(start);
    return !m_bEvaluationFailed && bExit;
}

} // namespace NeuralNetwork
} // namespace Telvaro

// The class is registered for export so that Boost serialization can save and load a Config
// through a pointer to its base.
BOOST_CLASS_EXPORT_IMPLEMENT(Telvaro::NeuralNetwork::ConjugateGradientTrainer::Config)
