// Routing results (their copies and text form) and the one-leg form of a
// routing engine's new session.
#include <telvaro/Logger.h>
#include <telvaro/RoutingResult.h>
#include <telvaro/StringUtil.h>

#include <callengines/OuterCallEngines.h>

#include <sstream>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.call-engine.RoutingResult")
namespace {
[[maybe_unused]] ::Telvaro::AceCleanupLogger* const s_pRoutingEngineLogger =
    new ::Telvaro::AceCleanupLogger("voxmantle.telvaro.call-engine.RoutingEngine");
}

namespace Telvaro {

RoutedLegInfo::~RoutedLegInfo() {}

std::ostream& RoutedLegInfo::write(std::ostream& out) const {
    if (!m_hLegInfo.isNull()) m_hLegInfo->write(out);
    return out;
}

OutCallLeg* RoutedLegInfo::getOutCallLeg(CallOutInterface* in_pOut, const char* in_szName) {
    if (!m_hOutLegEngine.isNull()) return m_hOutLegEngine->getOutCallLeg(in_pOut, in_szName);
    // The interface came with the call: no engine, nobody else to free it.
    delete in_pOut;
    return nullptr;
}

RoutingResult::~RoutingResult() {}

void RoutingResult::clear() {
    m_fQValue = 0;
    m_vLegs.clear();
    m_strRuleName.clear();
}

std::ostream& RoutingResult::write(std::ostream& out) const {
    std::ostringstream header;
    header << "- q-value=" << static_cast<double>(m_fQValue) << "   Rule name=" << m_strRuleName
           << "   RoutedLegInfo=";
    const std::string strIndent(header.str().size(), ' ');
    std::ostringstream legs;
    for (std::size_t i = 0; i < m_vLegs.size(); ++i) {
        if (i > 0) legs << '\n';
        m_vLegs[i].write(legs);
    }
    std::string strText = header.str() + legs.str();
    strFindAndReplace("\n", "\n" + strIndent, strText);
    return out << strText;
}

RoutingEngineSession* RoutingEngine::getNewSession(const CallInfo& in_call, const CallLegInfo& in_leg,
                                                   RoutingEngineSessionCB* in_pCallback, const char* in_szName) {
    LegVector vLegs;
    // The CloneableObjPtr constructor takes a pointer over: hand it a clone.
    Cloneable* const pClone = in_leg.clone();
    CallLegInfo* const pLeg = dynamic_cast<CallLegInfo*>(pClone);
    if (!pLeg) {
        TELVARO_ASSERT(pLeg != 0);
        delete pClone;
    }
    vLegs.push_back(CloneableObjPtr<CallLegInfo>(pLeg));
    return getNewSession(in_call, vLegs, in_pCallback, in_szName);
}

} // namespace Telvaro
