// Tone sets and their detection rules.
#include <telvaro/media/ToneDefSet.h>

#include <telvaro/Assertion.h>

namespace Telvaro {
namespace Media {

// Prints the rule name, then the name of each of its tones followed by ';', all on one line.
std::ostream& ToneDefSetImpl::DetectionRuleImpl::write(std::ostream& out) const {
    out << "DetectionRule (" << m_strName << "): " << std::endl;
    for (const ConstToneDefPtr& pTone : m_vTones) out << pTone->getName() << ";";
    return out;
}

ToneDefSetImpl::ToneDefSetImpl()
    : ObjectWithLogger<Logger>(Logger("voxmantle.media.tone.ToneDefSet")), m_bImplemented(true) {}

ToneDefSetImpl::~ToneDefSetImpl() {}

// Dumps the set: its name, a rule of 47 dashes, both default tolerances as lower, upper and
// relative, then each tone and each detection rule through its own write, one per line, in the
// tables' iteration order.
std::ostream& ToneDefSetImpl::write(std::ostream& out) const {
    out << "ToneSet (" << m_strName << ")" << std::endl;
    out << std::string(47, '-') << std::endl;
    out << "Default Tolerances:" << std::endl;
    out << "  Frequency min=" << m_defaultFrequencyTolerance.lower << ",max=" << m_defaultFrequencyTolerance.upper
        << ",relative=" << (m_defaultFrequencyTolerance.percent ? "true" : "false") << std::endl;
    out << "  Duration min=" << m_defaultDurationTolerance.lower << ",max=" << m_defaultDurationTolerance.upper
        << ",relative=" << (m_defaultDurationTolerance.percent ? "true" : "false") << std::endl;
    out << "tones:" << std::endl;
    for (const auto& entry : m_tones) {
        entry.second->write(out);
        out << std::endl;
    }
    out << "detection_rules:" << std::endl;
    for (const auto& entry : m_rules) {
        entry.second->write(out);
        out << std::endl;
    }
    return out;
}

// A null name and an unknown name both yield an empty pointer.
ConstToneDefPtr ToneDefSetImpl::findTone(const char* in_szName) const {
    if (!in_szName) return ConstToneDefPtr();
    const ToneTable::const_iterator it = m_tones.find(in_szName);
    return it == m_tones.end() ? ConstToneDefPtr() : it->second;
}

bool ToneDefSetImpl::addTone(ToneDef* in_pNewTone) {
    if (!in_pNewTone) {
        Assertion(false, "in_pNewTone", getLogger(), __FILE__, __LINE__);
        return false;
    }
    ConstToneDefPtr pTone(in_pNewTone);  // owned from here on, kept or not
    // emplace keeps the first tone of a given name: for a duplicate it returns false, and the new
    // tone is released with pTone when it leaves scope.
    return m_tones.emplace(pTone->getName(), pTone).second;
}

// Same lookup rule as findTone: null or unknown names give an empty pointer.
ToneDefSet::ConstDetectionRulePtr ToneDefSetImpl::findDetectionRule(const char* in_szName) const {
    if (!in_szName) return ConstDetectionRulePtr();
    const auto it = m_rules.find(in_szName);
    return it == m_rules.end() ? ConstDetectionRulePtr() : it->second;
}

bool ToneDefSetImpl::addDetectionRule(DetectionRule* in_pNewRule) {
    if (!in_pNewRule) {
        Assertion(false, "in_pNewRule", getLogger(), __FILE__, __LINE__);
        return false;
    }
    // Same ownership rule as addTone, keyed by getDetectionRuleName: a rule whose name already
    // exists is not stored, and false is returned.
    ConstDetectionRulePtr pRule(in_pNewRule);
    return m_rules.emplace(pRule->getDetectionRuleName(), pRule).second;
}

} // namespace Media
} // namespace Telvaro
