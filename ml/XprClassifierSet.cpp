// The expression classifier set.
#include <telvaro/XprClassifierSet.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

#include <mathxpr/ToneDetectors.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.math.xpr.ClassifierSet")

namespace Telvaro {
namespace MachineLearning {

// Each set starts with its own evaluator. The reset value is a one-element zero vector, assigned
// to the variable on start and on reset.
XprClassifierSet::XprClassifierSet()
    : m_pEvaluator(new Math::Xpr::Evaluator), m_bLinked(false), m_bStarted(false), m_vResetValue(1, 0.0) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet ctor");
}

// The copy clones the evaluator and looks the variable up by name in that clone, so the copy never
// shares the original's variable. Each classifier is cloned and re-added, which ties it to this
// set and to the new evaluator.
XprClassifierSet::XprClassifierSet(const XprClassifierSet& in_other)
    : Object(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), Resettable(), Cloneable(),
      ClassifierSet<XprClassifier>(), m_strVariableName(in_other.m_strVariableName), m_bLinked(in_other.m_bLinked),
      m_bStarted(in_other.m_bStarted), m_vResetValue(in_other.m_vResetValue) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet cctor");
    if (!in_other.m_pEvaluator.isNull())
        m_pEvaluator = CountedBuiltInPtr<Math::Xpr::Evaluator>(in_other.m_pEvaluator->clone());
    if (!in_other.m_pVariable.isNull()) {
        if (!m_pEvaluator.isNull()) m_pVariable = m_pEvaluator->getVariable(m_strVariableName.c_str());
        if (m_pVariable.isNull()) {
            Assertion(false, "!m_pVariable.isNull()", __FILE__, __LINE__);
            return;
        }
    }
    for (const auto& entry : in_other.m_mapClassifiers) {
        Cloneable* const pClone = entry.second->clone();
        XprClassifier* const pClassifier = dynamic_cast<XprClassifier*>(pClone);
        // A clone that is not an XprClassifier is deleted here. addClassifier then receives null,
        // asserts, and copying stops.
        if (!pClassifier) delete pClone;
        if (!addClassifier(entry.first.c_str(), pClassifier)) {
            Assertion(false,
                      "addClassifier( iteClassifier->first.c_str(), dynamic_cast<XprClassifier*>(pClassifierClone.releaseControl()) )",
                      __FILE__, __LINE__);
            return;
        }
    }
}

// Classifiers are erased one at a time, with logging, before the variable and then the evaluator
// are released. The classifiers were handed the evaluator's raw pointer in addClassifier.
XprClassifierSet::~XprClassifierSet() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet dtor");
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Classifier set contains " << m_mapClassifiers.size() << " classifiers");
    while (!m_mapClassifiers.empty()) {
        const auto it = m_mapClassifiers.begin();
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Erasing classifier '" << it->first << "'"
                                                                     << " at address : " << it->second.get());
        m_mapClassifiers.erase(it);
    }
    m_pVariable = Handle<Math::Xpr::Variable, ReferenceCount>();
    m_pEvaluator = CountedBuiltInPtr<Math::Xpr::Evaluator>();
}

Cloneable* XprClassifierSet::clone() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::clone");
    return new XprClassifierSet(*this);
}

// Fails if there is no evaluator or if the evaluator rejects the configuration.
bool XprClassifierSet::configure(const ROConfiguration& in_config, const TSHandle<VirtualFileSystem>& in_hFileSystem) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::configure");
    if (m_pEvaluator.isNull() || !m_pEvaluator->configure(in_config, in_hFileSystem)) {
        TELVARO_LOG_ERROR(*fileScopeLogger(), "failed to configure evaluator");
        return false;
    }
    return true;
}

// The name is stored so that start can look up the variable after linking. A variable is added as
// a new expression only when the evaluator has none with that name.
bool XprClassifierSet::setVariableName(const char* in_szVariableName) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::setVariableName");
    if (!in_szVariableName) {
        Assertion(false, "in_szVariableName != 0", __FILE__, __LINE__);
        return false;
    }
    if (m_pEvaluator.isNull()) return false;
    // A set configured again keeps the variable it made the first time.
    if (m_pEvaluator->getVariable(in_szVariableName).isNull()) {
        Math::Xpr::DomainVariableImpl* const pVariable = new Math::Xpr::DomainVariableImpl;
        pVariable->setName(in_szVariableName);
        if (!m_pEvaluator->addExpression(pVariable)) return false;
    }
    m_strVariableName = in_szVariableName;
    return true;
}

// Null or duplicate names are rejected, and a null name counts as the empty name. The classifier
// is bound to this set and to its evaluator before it is stored, so a stored classifier has always
// passed both calls.
bool XprClassifierSet::addClassifier(const char* in_szClassifierName, XprClassifier* in_pClassifier) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::addClassifier");
    Handle<XprClassifier, ReferenceCount> pClassifier(in_pClassifier);
    if (pClassifier.isNull()) {
        Assertion(false,
                  "! pClassifier.isNull() && \"Can not add Classifier* to the classifier set: \" \"pointer is not of "
                  "the expected type Math::Xpr::\" \"XprClassifierSet::Classifier\"",
                  __FILE__, __LINE__);
        return false;
    }
    const std::string strName = in_szClassifierName ? in_szClassifierName : "";
    if (m_mapClassifiers.find(strName) != m_mapClassifiers.end()) {
        Assertion(false, "m_mapClassifiers.end() == m_mapClassifiers.find(in_szClassifierName)", __FILE__, __LINE__);
        return false;
    }
    if (!pClassifier->setClassifierSet(this)) {
        Assertion(false, "pClassifier->setClassifierSet(this)", __FILE__, __LINE__);
        return false;
    }
    if (!pClassifier->setEvaluator(m_pEvaluator.get())) {
        Assertion(false, "pClassifier->setEvaluator(&*m_pEvaluator)", __FILE__, __LINE__);
        return false;
    }
    m_mapClassifiers[strName] = pClassifier;
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Added classifier '" << strName << "'");
    return true;
}

// Returns null when no classifier has the name. A null name looks up the empty name.
XprClassifier* XprClassifierSet::getClassifier(const char* in_szName) const {
    const auto it = m_mapClassifiers.find(in_szName ? in_szName : "");
    return it == m_mapClassifiers.end() ? nullptr : it->second.get();
}

// Linking happens only once. m_bLinked is set right after a successful link, so a later start does
// not link again even if a following step failed. The variable is fetched after linking and set to
// the reset value. Classifiers then start in name order. On the first failure the call returns
// early, leaving the earlier classifiers started and m_bStarted false.
bool XprClassifierSet::start() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::start");
    if (!m_bLinked) {
        if (m_pEvaluator.isNull()) {
            Assertion(false, "!m_pEvaluator.isNull()", __FILE__, __LINE__);
            return false;
        }
        TELVARO_LOG_DEBUG(*fileScopeLogger(), "Linking evaluator...");
        if (!m_pEvaluator->link(true)) {
            Assertion(false, "m_pEvaluator->link(true)", __FILE__, __LINE__);
            return false;
        }
        m_bLinked = true;
        if (!m_pEvaluator->reconfigureExpressions()) {
            Assertion(false, "m_pEvaluator->reconfigureExpressions()", __FILE__, __LINE__);
            return false;
        }
        m_pVariable = m_pEvaluator->getVariable(m_strVariableName.c_str());
        if (m_pVariable.isNull()) {
            Assertion(false, "!m_pVariable.isNull()", __FILE__, __LINE__);
            return false;
        }
        m_pVariable->assign(m_vResetValue);
    }
    for (const auto& entry : m_mapClassifiers)
        if (!entry.second->start()) return false;
    m_bStarted = true;
    return true;
}

// Returns true only when the set has started and at least one classifier reports that it is
// started. An empty set is never started.
bool XprClassifierSet::isStarted() const {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::isStarted()");
    if (!m_bStarted) return false;
    for (const auto& entry : m_mapClassifiers)
        if (entry.second->isStarted()) return true;
    return false;
}

// Runs only the classifiers that do not read every push.
bool XprClassifierSet::classify(const Math::DoubleVector& in_vInput) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::classify");
    return classifyReaders(in_vInput, false);
}

// If no classifier reads every push, this returns true without touching the variable.
bool XprClassifierSet::classifyPush(const Math::DoubleVector& in_vPiece) {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::classifyPush");
    return !hasPushReaders() || classifyReaders(in_vPiece, true);
}

bool XprClassifierSet::hasPushReaders() const {
    for (const auto& entry : m_mapClassifiers)
        if (entry.second->readsEveryPush()) return true;
    return false;
}

// Assigns the input to the variable, then runs the classifiers whose readsEveryPush matches
// in_bEveryPush, in name order, stopping at the first failure.
bool XprClassifierSet::classifyReaders(const Math::DoubleVector& in_vInput, bool in_bEveryPush) {
    if (m_pVariable.isNull()) {
        Assertion(false, "!m_pVariable.isNull()", __FILE__, __LINE__);
        return false;
    }
    if (!m_pVariable->assign(in_vInput)) return false;
    // The variable's samples stay as they are while its readers run: the
    // tone detectors among them recognise the window by its address.
    // (A variable that does not give its value holds nothing.)
    LimitedObjPtr<Math::DoubleVector> pSamples;
    const bool bHeld = m_pVariable->evaluate(pSamples) && !pSamples.isNull();
    // held lives until the return, so the window stays marked for every classifier run in the loop
    // below.
    const Math::Xpr::ToneWindowAnalyzer::HeldSamples held(bHeld ? pSamples->data() : nullptr,
                                                          bHeld ? pSamples->size() : 0);
    for (const auto& entry : m_mapClassifiers) {
        if (entry.second->readsEveryPush() != in_bEveryPush) continue;
        if (!entry.second->classify()) return false;
    }
    return true;
}

// Stops the classifiers in name order and halts at the first failure. m_bStarted keeps its value.
bool XprClassifierSet::stop() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::stop");
    for (const auto& entry : m_mapClassifiers)
        if (!entry.second->stop()) return false;
    return true;
}

// Restores the reset value before resetting the classifiers, so they start again from the same
// variable state as after start.
bool XprClassifierSet::reset() {
    TELVARO_TRACE_SCOPE(*fileScopeLogger(), "XprClassifierSet::reset");
    // Before the first start there is no variable to reset.
    if (!m_pVariable.isNull()) m_pVariable->assign(m_vResetValue);
    for (const auto& entry : m_mapClassifiers)
        if (!entry.second->reset()) return false;
    return true;
}

} // namespace MachineLearning
} // namespace Telvaro
