// The call-progress tone classifier: one output per detection rule and
// tone, each the tone's sequence probability while its rule is detected.
#include <telvaro/media/PreconnectTonesClassifier.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>
#include <telvaro/media/ToneDetectorEvent.h>

#include <strings.h>

#include <sstream>

namespace Telvaro {
namespace Media {

// The position of a rule name here is its rule number, used by m_abRuleStarted and by
// Output::uiRule.
const char* const PreconnectTonesClassifier::caszToneType[7] = {"busy", "dial",       "reorder",   "ringing",
                                                                "sit",  "disconnect", "dial_start"};

namespace {

// Seven rules, taken from the array's size.
const std::size_t cRULES = sizeof(PreconnectTonesClassifier::caszToneType) / sizeof(PreconnectTonesClassifier::caszToneType[0]);

} // namespace

const char* PreconnectTonesClassifier::getPreconnectClassifierName() { return "pre-connect"; }

std::string PreconnectTonesClassifier::getOutputName(const std::string& in_strRule, const std::string& in_strTone) {
    // For example, rule "busy" and tone "t1" give output "busy.t1".
    return in_strRule + "." + in_strTone;
}

// m_abRuleStarted() value-initialises every rule flag to false.
PreconnectTonesClassifier::PreconnectTonesClassifier()
    : ObjectWithLogger<CallLogger>(CallLogger(PreconnectClassifierLogger().getName())), m_abRuleStarted() {
    getLogger().refreshCachedLogLevel();
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier ctor");
}

// The tables and start counts are copied together, so each tone's count still matches the copied
// rule flags.
PreconnectTonesClassifier::PreconnectTonesClassifier(const PreconnectTonesClassifier& in_other)
    : Object(), Resettable(), ObjectWithStart(), ObjectWithStop(), ObjectWithStartAndStop(), Cloneable(),
      MachineLearning::XprClassifier(), CallStartEndObject(), ToneDetectorClassifier(),
      MachineLearning::XprClassifierSet::ClassifierImpl(in_other), ObjectWithLogger<CallLogger>(in_other),
      m_vToneNames(in_other.m_vToneNames), m_mapToneIndex(in_other.m_mapToneIndex),
      m_vToneStarts(in_other.m_vToneStarts), m_vToneValues(in_other.m_vToneValues), m_vOutputs(in_other.m_vOutputs),
      m_mapOutputIndex(in_other.m_mapOutputIndex), m_abRuleStarted(), m_mapTonesByRule(in_other.m_mapTonesByRule),
      m_vClassifiedTones(in_other.m_vClassifiedTones) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier ctor");
    // A built-in array cannot be copied in the initialiser list, so the flags are copied one by
    // one.
    for (std::size_t i = 0; i < cRULES; ++i) m_abRuleStarted[i] = in_other.m_abRuleStarted[i];
    // The copy carries neither the script nor the source's evaluator.
    ClassifierImpl::setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator>());
    m_pClassifierSet = LimitedObjPtr<MachineLearning::XprClassifierSet>();
    // Each computer is copied in full and then detached from any evaluator. A failed detach only
    // asserts.
    for (const auto& pComputer : in_other.m_vComputers) {
        std::unique_ptr<ToneDetectorComputer> pCopy(new ToneDetectorComputer(*pComputer));
        if (!pCopy->setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator>()))
            Assertion(false, "pTone->setEvaluator(pEval)", getLogger(), __FILE__, __LINE__);
        m_vComputers.push_back(std::move(pCopy));
    }
}

PreconnectTonesClassifier::~PreconnectTonesClassifier() {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier dtor");
}

Cloneable* PreconnectTonesClassifier::clone() const {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::clone ");
    return new PreconnectTonesClassifier(*this);
}

bool PreconnectTonesClassifier::configure(const ToneDefSet& in_set, const ROConfiguration&) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::configure");
    static const char* const s_szPrefix = "PreconnectTonesClassifier::configure : ";
    // A set without a name gives an empty name, and so the script name "___".
    const std::string strSet = in_set.getName() ? in_set.getName() : "";
    TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "configuring preconnect tones classifier for tone set : " << strSet);
    std::stringstream script;
    if (!buildXprScript(in_set, script)) {
        TELVARO_LOG_ERROR(getLogger(), "failed to build XPR script for tone set:" << strSet);
        return false;
    }
    m_strScript = script.str();
    m_strScriptName = "___" + strSet;
    TELVARO_LOG_DEBUG(getLogger(), "\n" << m_strScriptName << "\n" << m_strScript);

    for (ToneDefSet::const_iterator it = in_set.begin(); it != in_set.end(); ++it) {
        // Null tone entries are skipped. A tone without a name takes its key in the set.
        if (it->second.isNull()) continue;
        const ToneDef& tone = *it->second;
        const std::string strTone = tone.getName() ? tone.getName() : it->first;
        std::unique_ptr<ToneDetectorComputer> pComputer(new ToneDetectorComputer);
        // m_pEvaluator may still be null here; setEvaluator later passes the real evaluator to
        // every computer.
        if (!pComputer->setEvaluator(m_pEvaluator)) {
            Assertion(false, "pToneComputer->setEvaluator( m_pEvaluator )", getLogger(), __FILE__, __LINE__);
            return false;
        }
        MachineLearning::SequenceDetector* const pDetector = buildSequenceDetector(tone);
        // cTIME_STEP holds until setClassifierSet supplies the windower's step.
        if (pDetector) pDetector->setTimeStep(cTIME_STEP);
        // Each computer reads its tone under "<script name>.<tone>". A null detector or a failed
        // configure returns false.
        if (!pDetector || !pComputer->configure(m_strScriptName + "." + strTone, pDetector)) {
            TELVARO_LOG_ERROR(getLogger(), "failed to configure tone detection computer for tone "
                                               << strTone << " of tone set " << strSet);
            return false;
        }
        // A tone's index is its position in m_vComputers, shared by m_vToneNames, m_vToneStarts
        // and m_vToneValues. A tone name appearing twice asserts and fails.
        if (!m_mapToneIndex.insert(std::make_pair(strTone, m_vComputers.size())).second) {
            Assertion(false, "m_TonesMap.insert( tone.getName(), pToneComputer ).second", getLogger(), __FILE__,
                      __LINE__);
            return false;
        }
        m_vToneNames.push_back(strTone);
        m_vComputers.push_back(std::move(pComputer));
        m_vToneStarts.push_back(0);
        m_vToneValues.push_back(0.0);
    }

    // Each of the seven rules must exist in the set, and every tone a rule lists must be defined.
    // Otherwise configure returns false.
    for (std::size_t uiRule = 0; uiRule < cRULES; ++uiRule) {
        const char* const szRule = caszToneType[uiRule];
        TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "building tone map for tone type: " << szRule);
        const ToneDefSet::ConstDetectionRulePtr pRule = in_set.findDetectionRule(szRule);
        if (pRule.isNull()) {
            TELVARO_LOG_ERROR(getLogger(), "failed to find tone detection rule for ("
                                               << szRule << ") while configuring preconnect tones classifier for "
                                               << "tone set : " << strSet);
            return false;
        }
        for (ToneDefSet::DetectionRule::const_iterator itTone = pRule->begin(); itTone != pRule->end(); ++itTone) {
            if (itTone->isNull() || !(*itTone)->getName()) continue;
            const std::string strTone = (*itTone)->getName();
            const auto itIndex = m_mapToneIndex.find(strTone);
            if (itIndex == m_mapToneIndex.end()) {
                TELVARO_LOG_ERROR(getLogger(), "rule " << szRule << " of tone set " << strSet << " lists tone "
                                                       << strTone << ", which the set does not define");
                return false;
            }
            const std::string strOutput = getOutputName(szRule, strTone);
            // A tone listed twice under one rule is one output.
            if (m_mapOutputIndex.count(strOutput)) continue;
            TELVARO_LOG_DEBUG(getLogger(), s_szPrefix << "adding tone: " << strTone);
            // One tone may appear under several rules; each rule then gets its own output sharing
            // that tone's single computer.
            m_mapTonesByRule[szRule].push_back(strTone);
            // Outputs and result entries are appended together, so output i is result entry i;
            // classify checks this name by name.
            m_mapOutputIndex[strOutput] = m_vOutputs.size();
            m_vOutputs.push_back(Output{strOutput, itIndex->second, uiRule});
            m_result.addEntry(strOutput.c_str(), 0.0);
        }
        // The rule is recorded even when it lists no tone. It then has no m_mapTonesByRule entry,
        // and starting it does nothing.
        m_vClassifiedTones.push_back(szRule);
    }
    return true;
}

bool PreconnectTonesClassifier::setEvaluator(LimitedObjPtr<Math::Xpr::Evaluator> in_pEvaluator) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::setEvaluator");
    ClassifierImpl::setEvaluator(in_pEvaluator);
    // The script is added only when the evaluator lacks it, so copies sharing one evaluator load
    // it just once.
    if (!m_strScript.empty() && !in_pEvaluator.isNull() && !in_pEvaluator->hasScript(m_strScriptName.c_str())) {
        std::istringstream in(m_strScript);
        if (!in_pEvaluator->addScript(in, m_strScriptName.c_str())) {
            TELVARO_LOG_ERROR(getLogger(), "failed to load XPR script for tone set: " << m_strScriptName << "\n"
                                                                                      << m_strScript);
            return false;
        }
    }
    // Each computer is given the same evaluator, and their results are not checked.
    for (const auto& pComputer : m_vComputers) pComputer->setEvaluator(in_pEvaluator);
    return true;
}

bool PreconnectTonesClassifier::setClassifierSet(LimitedObjPtr<MachineLearning::XprClassifierSet> in_pSet) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::setClassifierSet");
    ClassifierImpl::setClassifierSet(in_pSet);
    double dStep = 0.0;
    // A set that is still being copied has no windower to ask yet: its
    // copied computers keep the step of the set they come from.
    if (!getWindowTimeStep(in_pSet.get(), dStep)) return true;
    for (std::size_t i = 0; i < m_vComputers.size(); ++i) {
        // The first computer that refuses the step stops the loop with false, leaving the
        // computers before it already updated.
        if (!m_vComputers[i]->setTimeStep(dStep)) {
            TELVARO_LOG_ERROR(getLogger(), "the sequence detector of tone " << m_vToneNames[i]
                                                                            << " refused the windows' time step of "
                                                                            << dStep << " s");
            return false;
        }
    }
    return true;
}

bool PreconnectTonesClassifier::classify(MachineLearning::Classifier::Result& out_result) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::classify");
    // out_result must hold one entry per output, as configure created them.
    if (out_result.size() != m_vOutputs.size()) {
        Assertion(false, "out_result.size() == m_TonesMap.size()", getLogger(), __FILE__, __LINE__);
        return false;
    }
    for (std::size_t i = 0; i < m_vComputers.size(); ++i) {
        // Values are cleared on every call, so a stopped computer contributes 0.
        m_vToneValues[i] = 0.0;
        if (!m_vComputers[i]->isStarted()) continue;
        // Each computer is evaluated once per call, even when several outputs share it.
        if (!m_vComputers[i]->evaluate(m_vToneValues[i])) {
            Assertion(false, "(iteTone->second) ->evaluate(out_result[i].m_dOutputValue)", getLogger(), __FILE__,
                      __LINE__);
            return false;
        }
    }
    for (std::size_t i = 0; i < m_vOutputs.size(); ++i) {
        if (out_result[i].m_strName != m_vOutputs[i].strName) {
            Assertion(false, "iteTone->first == out_result[i].m_strOutputName", getLogger(), __FILE__, __LINE__);
            return false;
        }
        // For example, with tone t under "busy" and "reorder" and only "busy" started, busy.t gets
        // t's value and reorder.t gets 0.
        out_result[i].m_dValue = m_abRuleStarted[m_vOutputs[i].uiRule] ? m_vToneValues[m_vOutputs[i].uiTone] : 0.0;
    }
    return true;
}

bool PreconnectTonesClassifier::reset() {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::reset");
    // Only the result is cleared; computers, start counts and rule flags are left as they are.
    m_result.reset();
    return true;
}

bool PreconnectTonesClassifier::getToneRuleFromToneName(const std::string& in_strOutput, const char*& out_szRule) const {
    return getToneRuleFromToneName(in_strOutput.c_str(), out_szRule);
}

bool PreconnectTonesClassifier::getToneRuleFromToneName(const char* in_szOutput, const char*& out_szRule) const {
    // A null or unknown output name returns false and leaves out_szRule unchanged.
    if (in_szOutput == nullptr) return false;
    const auto it = m_mapOutputIndex.find(in_szOutput);
    if (it == m_mapOutputIndex.end()) return false;
    out_szRule = caszToneType[m_vOutputs[it->second].uiRule];
    return true;
}

bool PreconnectTonesClassifier::getToneNameForOutput(const char* in_szOutput, std::string& out_strSignal) const {
    const char* szRule = nullptr;
    if (!in_szOutput || !getToneRuleFromToneName(in_szOutput, szRule)) return false;
    // The signal an output reports is its rule name.
    out_strSignal = szRule;
    return true;
}

::Media::Signal::Detector::Event* PreconnectTonesClassifier::createToneDetectorEvent(
    const char* in_szOutputName, SigDetEvtType in_type, const ToneDetector& in_detector) const {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::createToneDetectorEvent");
    const char* szRule = nullptr;
    if (!in_szOutputName || !getToneRuleFromToneName(in_szOutputName, szRule)) {
        TELVARO_LOG_ERROR(getLogger(), "No detection rule reports output \""
                                           << (in_szOutputName ? in_szOutputName : "(null)") << "\": no event");
        return nullptr;
    }
    if (strcasecmp(szRule, "sit") == 0) szRule = "sit";
    // The event's signal is the rule name and its timestamp is 0.
    return new ToneDetectorEventSimpleImpl(in_type, szRule, 0, in_detector);
}

const StringVector* PreconnectTonesClassifier::getRuleTones(const std::string& in_strRule) const {
    const auto it = m_mapTonesByRule.find(in_strRule);
    // The pointer stays valid while m_mapTonesByRule is unchanged. It is null for a rule with no
    // tones.
    return it == m_mapTonesByRule.end() ? nullptr : &it->second;
}

const PreconnectTonesClassifier::ToneDetectorComputer* PreconnectTonesClassifier::getComputer(
    const std::string& in_strTone) const {
    const auto it = m_mapToneIndex.find(in_strTone);
    // Null for a tone the set does not define.
    return it == m_mapToneIndex.end() ? nullptr : m_vComputers[it->second].get();
}

bool PreconnectTonesClassifier::startToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::startToneDetection");
    return startOrStop(in_szRule, in_pTones, true);
}

bool PreconnectTonesClassifier::stopToneDetection(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::stopToneDetection");
    return startOrStop(in_szRule, in_pTones, false);
}

bool PreconnectTonesClassifier::startOrStop(const char* in_szRule, LimitedObjPtr<StringVector> in_pTones,
                                            bool in_bStart) {
    // A null rule becomes "", which has no tones, so it takes the early return below.
    const std::string strRule = in_szRule ? in_szRule : "";
    const StringVector* const pTones = getRuleTones(strRule);
    if (!pTones) {
        TELVARO_LOG_DEBUG(getLogger(), (in_bStart ? "No tone to start for rule \"" : "No tone to stop for rule \"")
                                           << strRule << "\".");
        // An unknown rule, or one with no tones, succeeds without doing anything.
        return true;
    }
    std::size_t uiRule = 0;
    while (uiRule < cRULES && strRule != caszToneType[uiRule]) ++uiRule;
    // Rules in m_mapTonesByRule all come from caszToneType, so this return guards the search only.
    if (uiRule == cRULES) return true;
    // Each rule counts once per tone, however often it is started.
    if (m_abRuleStarted[uiRule] != in_bStart) {
        m_abRuleStarted[uiRule] = in_bStart;
        for (const std::string& strTone : *pTones) {
            const auto it = m_mapToneIndex.find(strTone);
            if (it == m_mapToneIndex.end()) {
                TELVARO_LOG_ERROR(getLogger(), (in_bStart ? "Failed to start tone " : "Failed to stop tone ")
                                                   << strTone << ". This tone is not supported by this tone "
                                                   << "detector");
                return false;
            }
            // A computer runs while at least one started rule lists its tone. For example, with
            // tone t under busy and reorder: start busy gives count 1 and starts t; start reorder
            // gives 2; stop busy gives 1 and t keeps running; stop reorder gives 0 and t stops.
            unsigned int& uiStarts = m_vToneStarts[it->second];
            if (in_bStart) {
                // A computer that cannot start stays stopped and gives 0.
                if (uiStarts++ == 0) m_vComputers[it->second]->start();
            } else if (uiStarts > 0 && --uiStarts == 0) {
                m_vComputers[it->second]->stop();
            }
        }
    }
    // The rule's tones are returned on every successful call, including repeated starts or stops.
    if (!in_pTones.isNull()) *in_pTones = *pTones;
    return true;
}

const ToneDetectorClassifier::MapToneDebugInfo& PreconnectTonesClassifier::getDebugInfo() const {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::getDebugInfo ");
    // The map is rebuilt on every call and keyed by tone, not by output. Each entry holds the
    // computer's previous probability and a copy of its observations, and the reference reflects
    // only the latest call.
    m_mapDebugInfo.clear();
    for (std::size_t i = 0; i < m_vComputers.size(); ++i) {
        ToneDebugInfo info;
        info.m_dValue = m_vComputers[i]->getPreviousProbability();
        ToneDebugInfoDetails* const pDetails = new ToneDebugInfoDetails;
        pDetails->m_vObservations = m_vComputers[i]->getObservations();
        info.m_pDetails = Handle<ToneDebugInfo::Details, ReferenceCount>(pDetails);
        m_mapDebugInfo[m_vToneNames[i]] = info;
    }
    return m_mapDebugInfo;
}

void PreconnectTonesClassifier::callStart(const char* in_szCallId) {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::callStart ");
    getLogger().callStart(in_szCallId);
    getLogger().refreshCachedLogLevel();
    // Each computer's logger also takes the call ID and refreshes its cached level, so its
    // messages carry the call too.
    for (const auto& pComputer : m_vComputers) {
        pComputer->getLogger().callStart(in_szCallId);
        pComputer->getLogger().refreshCachedLogLevel();
    }
}

void PreconnectTonesClassifier::callEnd() {
    TELVARO_TRACE_SCOPE(getLogger(), "PreconnectTonesClassifier::callEnd ");
    getLogger().callEnd();
    // Every computer's logger leaves the call along with this one.
    for (const auto& pComputer : m_vComputers) pComputer->getLogger().callEnd();
}

} // namespace Media
} // namespace Telvaro
