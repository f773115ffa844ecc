// The per-tone worker of the call-progress classifier: once per analysis
// window, the tone's script function (one value per sounding element)
// becomes an observation of the tone's sequence detector, whose probability
// is the tone's output; a probability that collapses resets the detector.
#include <telvaro/media/PreconnectTonesClassifier.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <cmath>

namespace Telvaro {
namespace Media {

namespace {
// A probability that falls to this or below resets the sequence detector.
const double kResetProbability = 0.01;
// Two time steps closer than this are the same step.
const double kStepTolerance = 1e-9;
} // namespace

typedef PreconnectTonesClassifier::ToneDetectorComputer Computer;

// The previous probability starts at 0, and a probability cannot fall below 0, so the first
// evaluate never triggers the reset.
Computer::ToneDetectorComputer()
    : ObjectWithLogger<CallLogger>(CallLogger(PreconnectClassifierLogger().getName())), m_dPreviousProbability(0.0) {
    getLogger().refreshCachedLogLevel();
}

// Copies the evaluator, function, sequence detector pointer, observations and previous
// probability. The start/stop bases are default-constructed instead of copied.
Computer::ToneDetectorComputer(const ToneDetectorComputer& in_other)
    : Object(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), ObjectWithLogger<CallLogger>(in_other),
      m_pEvaluator(in_other.m_pEvaluator), m_strFunctionName(in_other.m_strFunctionName),
      m_pFunction(in_other.m_pFunction), m_pSequenceDetector(in_other.m_pSequenceDetector),
      m_vObservations(in_other.m_vObservations), m_dPreviousProbability(in_other.m_dPreviousProbability) {}

// Copies the same fields as the copy constructor. The start/stop bases keep their current state.
Computer& Computer::operator=(const ToneDetectorComputer& in_other) {
    if (this == &in_other) return *this;
    ObjectWithLogger<CallLogger>::operator=(in_other);
    m_pEvaluator = in_other.m_pEvaluator;
    m_strFunctionName = in_other.m_strFunctionName;
    m_pFunction = in_other.m_pFunction;
    m_pSequenceDetector = in_other.m_pSequenceDetector;
    m_vObservations = in_other.m_vObservations;
    m_dPreviousProbability = in_other.m_dPreviousProbability;
    return *this;
}

Computer::~ToneDetectorComputer() {}

// A null detector is refused and nothing changes. The function name is only stored here; start
// resolves it.
bool Computer::configure(const std::string& in_strFunctionName, MachineLearning::SequenceDetector* in_pDetector) {
    if (in_pDetector == nullptr) return false;
    m_strFunctionName = in_strFunctionName;
    m_pSequenceDetector = CloneableObjPtr<MachineLearning::SequenceDetector>(in_pDetector);
    return true;
}

bool Computer::setEvaluator(const LimitedObjPtr<Math::Xpr::Evaluator>& in_pEvaluator) {
    TELVARO_LOG_DEBUG(getLogger(), "setting evaluator: " << static_cast<const void*>(this));
    m_pEvaluator = in_pEvaluator;
    // While started, the computer runs stop then start, so the function is fetched again from the
    // new evaluator.
    if (isStarted()) {
        if (!stop()) {
            Assertion(false, "stop()", __FILE__, __LINE__);
            return false;
        }
        if (!start()) {
            Assertion(false, "start()", __FILE__, __LINE__);
            return false;
        }
    }
    return true;
}

bool Computer::start() {
    if (m_pSequenceDetector.isNull()) {
        Assertion(false,
                  "!m_pSequenceDetector.isNull() && Please call configure prior to start the ToneDetectorComputer",
                  __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "retrieving function: " << m_strFunctionName);
    // Fails when there is no evaluator or when the evaluator does not know the function name.
    m_pFunction = m_pEvaluator.isNull() ? Handle<Math::Xpr::Function, ReferenceCount>()
                                        : m_pEvaluator->getFunction(m_strFunctionName.c_str());
    if (m_pFunction.isNull()) {
        TELVARO_LOG_ERROR(getLogger(), "Can't get function " << m_strFunctionName
                                                             << " from the evaluator. Check that the classifier"
                                                             << " has been configured before it was added to the"
                                                             << " classifier set. ");
        Assertion(false, "!m_pFunction.isNull()", __FILE__, __LINE__);
        return false;
    }
    // Both the detector and the function are reset, so each start begins without the history of an
    // earlier run.
    m_pSequenceDetector->reset();
    m_pFunction->reset();
    return true;
}

bool Computer::stop() {
    // Only the function is dropped; evaluate then refuses until the next start. The sequence
    // detector keeps its state.
    m_pFunction = Handle<Math::Xpr::Function, ReferenceCount>();
    return true;
}

bool Computer::evaluate(double& out_dProbability) {
    if (m_pSequenceDetector.isNull()) {
        Assertion(false,
                  "!m_pSequenceDetector.isNull() && Please call configure() prior to evaluate the ToneDetectorComputer",
                  __FILE__, __LINE__);
        return false;
    }
    if (m_pFunction.isNull()) {
        Assertion(false, "!m_pFunction.isNull() && Please call start() prior to evaluate the ToneDetectorComputer",
                  __FILE__, __LINE__);
        return false;
    }
    // The function fills m_vObservations, which is reused across calls and fed unchanged to the
    // detector.
    if (!m_pFunction->evaluate(m_vObservations)) {
        Assertion(false, "m_pFunction->evaluate( result )", __FILE__, __LINE__);
        return false;
    }
    TELVARO_LOG_DEBUG(getLogger(), "\"" << m_strFunctionName << "\" function observations=" << m_vObservations);
    if (!m_pSequenceDetector->newObservation(m_vObservations)) {
        Assertion(false, "m_pSequenceDetector->newObservation( result )", __FILE__, __LINE__);
        return false;
    }
    const double dProbability = m_pSequenceDetector->getProbability();
    out_dProbability = dProbability;
    // The detector resets only when the probability is both falling and at or below 0.01. For
    // example, 0.4 then 0.008 resets; 0.005 then 0.008 does not because it rises; 0.01 then 0.01
    // does not because it is not falling. The caller still gets the value from before the reset.
    if (dProbability < m_dPreviousProbability && dProbability <= kResetProbability) {
        TELVARO_LOG_DEBUG(getLogger(), "reseting sequence detector");
        m_pSequenceDetector->reset();
    }
    // The value is stored even when a reset happened, so the next comparison starts from it.
    m_dPreviousProbability = dProbability;
    TELVARO_LOG_DEBUG(getLogger(), "\"" << m_strFunctionName << "\" sequence probability=" << dProbability);
    return true;
}

bool Computer::setTimeStep(double in_dStepInS) {
    // Refuses an unconfigured computer and any step that is NaN, infinite, zero or negative.
    if (m_pSequenceDetector.isNull() || !std::isfinite(in_dStepInS) || in_dStepInS <= 0.0) {
        TELVARO_LOG_ERROR(getLogger(), "refused time step " << in_dStepInS << " for " << m_strFunctionName);
        return false;
    }
    const double dCurrent = m_pSequenceDetector->getTimeStep();
    // A step within 1e-9 of the current one counts as the same step and is accepted even while
    // started. For example, current 0.01 and new 0.0100000005 returns true with no change.
    if (std::fabs(dCurrent - in_dStepInS) <= kStepTolerance) return true;
    if (isStarted()) {
        TELVARO_LOG_ERROR(getLogger(), "time step " << in_dStepInS << " does not match the time step " << dCurrent
                                                    << " of the started detection of " << m_strFunctionName);
        return false;
    }
    // A different step is accepted only while stopped, and only if the detector accepts it.
    return m_pSequenceDetector->setTimeStep(in_dStepInS);
}

double Computer::getTimeStep() const {
    // Returns 0.0 before configure.
    return m_pSequenceDetector.isNull() ? 0.0 : m_pSequenceDetector->getTimeStep();
}

} // namespace Media
} // namespace Telvaro
