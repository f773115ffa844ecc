// Sequence-detector base: time step, element list, frame counter and the
// event probabilities of each observation.
#include <telvaro/ml/SequenceDetector.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <atomic>

// Keeps the state shared by sequence detectors: the time step, the element count and which
// elements are OFF, and for each observation the OFF probability and one event probability per
// element. Elements must be added and setTimeStep called before newObservation. newObservation
// accepts three vector lengths, normalises each into m_vEventProba and passes that to
// newObservation_i.
TELVARO_FILE_SCOPE_LOGGER("voxmantle.ml.SequenceDetectorImpl")

namespace Telvaro {
namespace MachineLearning {

namespace {
// The advanced-form warning is logged once per process.
std::atomic<bool> s_bAdvancedFormWarned(false);
} // namespace

SequenceDetectorImpl::SequenceDetectorImpl() : SequenceDetectorImpl(true) {}

SequenceDetectorImpl::SequenceDetectorImpl(bool in_bStartInInitialState)
    : m_bStartInInitialState(in_bStartInInitialState), m_dTimeStepInS(0.0), m_uiNbOfElements(0),
      m_vOffElementIndex(), m_dOffProba(0.0), m_vEventProba(), m_uiNbOfObservations(0), m_dCurrentProbability(0.0) {
    // The qualified call runs this class's reset, which only zeroes the count and the current
    // probability.
    SequenceDetectorImpl::reset();
}

SequenceDetectorImpl::~SequenceDetectorImpl() {}

bool SequenceDetectorImpl::reset() {
    m_uiNbOfObservations = 0;
    m_dCurrentProbability = 0.0;
    return true;
}

bool SequenceDetectorImpl::setTimeStep(double in_dTimeStepInS) {
    // The negated test also rejects NaN; newObservation refuses to run until this succeeds.
    if (!(in_dTimeStepInS > 0.0)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "Could not set a negative/null value for time step in seconds");
        return false;
    }
    m_dTimeStepInS = in_dTimeStepInS;
    return true;
}

bool SequenceDetectorImpl::addSeqElement(const char* /*in_szName*/, double /*in_dMeanDuration*/,
                                         double /*in_dDeviation*/) {
    ++m_uiNbOfElements;
    return true;
}

bool SequenceDetectorImpl::addSeqOffElement(double /*in_dMeanDuration*/, double /*in_dDeviation*/) {
    // The OFF index is its position among all elements, e.g. ON then OFF records index 1.
    m_vOffElementIndex.push_back(m_uiNbOfElements);
    ++m_uiNbOfElements;
    return true;
}

bool SequenceDetectorImpl::newObservation(const Math::DoubleVector& in_vProbabilities) {
    if (!(m_dTimeStepInS > 0.0)) {
        TELVARO_ASSERT_LOG(m_dTimeStepInS > 0.0, *fileScopeLogger());
        return false;
    }
    ++m_uiNbOfObservations;
    const std::size_t n = in_vProbabilities.size();
    const std::size_t uiNbOfOff = m_vOffElementIndex.size();
    // Full form, one entry per element with OFF entries included. With no OFF elements, the OFF
    // probability is the chance that no event fires, the product of 1 - p; otherwise it is the
    // entry at the first OFF index.
    if (n == m_uiNbOfElements) {
        if (uiNbOfOff > 0 && !s_bAdvancedFormWarned.exchange(true))
            TELVARO_LOG_WARN(*fileScopeLogger(),
                             "You are using the SequenceDetector in advanced mode by providing the probability of "
                             "OFF events. Check this is really what you want");
        m_vEventProba = in_vProbabilities;
        if (uiNbOfOff == 0) {
            double dOff = 1.0;
            for (double p : in_vProbabilities) dOff *= 1.0 - p;
            m_dOffProba = dOff;
        } else {
            m_dOffProba = in_vProbabilities[m_vOffElementIndex.front()];
        }
    } else if (n == m_uiNbOfElements + 1) {
        // Extended form: entry 0 is the OFF probability and the rest are the per-element
        // probabilities.
        if (!s_bAdvancedFormWarned.exchange(true))
            TELVARO_LOG_WARN(*fileScopeLogger(),
                             "You are using the SequenceDetector in advanced mode by providing the probability of "
                             "OFF events and INITIAL state event. Check this is really what you want");
        m_dOffProba = in_vProbabilities[0];
        m_vEventProba.assign(in_vProbabilities.begin() + 1, in_vProbabilities.end());
    } else {
        // Short form without OFF entries: the OFF probability is the product of 1 - p over the
        // given values, e.g. [0.8] gives 0.2, and it is then inserted at each OFF index.
        double dOff = 1.0;
        for (double p : in_vProbabilities) dOff *= 1.0 - p;
        m_dOffProba = dOff;
        if (!addOFFEltsInObservation(in_vProbabilities, m_vEventProba)) return false;
    }
    return newObservation_i(m_vEventProba);
}

// Merges the observation with m_dOffProba at the recorded OFF indices, where p is the output
// position. For example, elements ON, OFF, ON, OFF with input [a, b] give [a, off, b] in the loop,
// and the single OFF index left adds a final off. More than one leftover OFF index, or a result
// that does not match the element count, asserts and fails.
bool SequenceDetectorImpl::addOFFEltsInObservation(const Math::DoubleVector& in_vObservation,
                                                   Math::DoubleVector& out_vEventProba) {
    out_vEventProba.clear();
    std::vector<std::uint64_t>::const_iterator iterOff = m_vOffElementIndex.begin();
    const std::vector<std::uint64_t>::const_iterator iterOffEnd = m_vOffElementIndex.end();
    Math::DoubleVector::const_iterator iterIn = in_vObservation.begin();
    for (std::uint64_t p = 0; iterOff != iterOffEnd && iterIn != in_vObservation.end(); ++p) {
        if (p == *iterOff) {
            out_vEventProba.push_back(m_dOffProba);
            ++iterOff;
        } else {
            out_vEventProba.push_back(*iterIn);
            ++iterIn;
        }
    }
    for (; iterIn != in_vObservation.end(); ++iterIn) out_vEventProba.push_back(*iterIn);
    if (iterOff != iterOffEnd) {
        if ((iterOff + 1) != iterOffEnd) {
            Assertion(false, "(iterOff+1) == iterOffEnd", *fileScopeLogger(), __FILE__, __LINE__);
            return false;
        }
        out_vEventProba.push_back(m_dOffProba);
    }
    if (out_vEventProba.size() != m_uiNbOfElements) {
        Assertion(false, "out_eventProba.size() == m_uiNbOfElements", *fileScopeLogger(), __FILE__, __LINE__);
        return false;
    }
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro
