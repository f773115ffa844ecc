// A routing engine's answer for an incoming call: the legs to set up (each
// its parameters and the out-leg engine that places it), a q-value and the
// name of the rule that matched; and the interface of routing engines.
#ifndef TELVARO_ROUTINGRESULT_H
#define TELVARO_ROUTINGRESULT_H

#include <telvaro/CallInfo.h>
#include <telvaro/CallInterfaces.h>
#include <telvaro/CloneableObjPtr.h>
#include <telvaro/CountedObjPtr.h>
#include <telvaro/ReferenceCount.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Telvaro {

class RoutingEngineSession;
class RoutingEngineSessionCB;

class RoutedLegInfo : public virtual OutputStreamable {
public:
    typedef CountedBuiltInPtr<OutLegEngine, TSReferenceCount> OutLegEnginePtr;

    RoutedLegInfo() : m_hLegInfo(), m_hOutLegEngine(), m_iLegAttribute(0) {}
    RoutedLegInfo(const RoutedLegInfo& in_other)
        : Object(), OutputStreamable(), m_hLegInfo(in_other.m_hLegInfo), m_hOutLegEngine(in_other.m_hOutLegEngine),
          m_iLegAttribute(in_other.m_iLegAttribute) {}
    RoutedLegInfo& operator=(const RoutedLegInfo& in_other) {
        m_hLegInfo = in_other.m_hLegInfo;
        m_hOutLegEngine = in_other.m_hOutLegEngine;
        m_iLegAttribute = in_other.m_iLegAttribute;
        return *this;
    }
    ~RoutedLegInfo() override;

    // The leg's parameter lines; nothing without parameters.
    std::ostream& write(std::ostream& out) const override;
    // A new leg of the engine for in_pOut (taken over in every case), or
    // null when the leg has no engine.
    OutCallLeg* getOutCallLeg(CallOutInterface* in_pOut, const char* in_szName);

    CloneableObjPtr<CallLegInfo> m_hLegInfo;
    OutLegEnginePtr m_hOutLegEngine;
    std::int32_t m_iLegAttribute;
};

class RoutingResult : public virtual OutputStreamable {
public:
    RoutingResult() : m_fQValue(0), m_vLegs(), m_strRuleName() {}
    RoutingResult(const RoutingResult& in_other)
        : Object(), OutputStreamable(), m_fQValue(in_other.m_fQValue), m_vLegs(in_other.m_vLegs),
          m_strRuleName(in_other.m_strRuleName) {}
    RoutingResult& operator=(const RoutingResult& in_other) {
        if (this != &in_other) {
            m_fQValue = in_other.m_fQValue;
            m_vLegs = in_other.m_vLegs;
            m_strRuleName = in_other.m_strRuleName;
        }
        return *this;
    }
    ~RoutingResult() override;

    void clear();
    // "- q-value=<q>   Rule name=<name>   RoutedLegInfo=" then the legs,
    // every continuation line indented under the first leg.
    std::ostream& write(std::ostream& out) const override;

    float m_fQValue;
    std::vector<RoutedLegInfo> m_vLegs;
    std::string m_strRuleName;
};

class RoutingEngine {
public:
    typedef std::vector<CloneableObjPtr<CallLegInfo> > LegVector;

    virtual ~RoutingEngine() {}
    // The one-leg form: a clone of the leg goes to the vector form.
    virtual RoutingEngineSession* getNewSession(const CallInfo& in_call, const CallLegInfo& in_leg,
                                                RoutingEngineSessionCB* in_pCallback, const char* in_szName);
    virtual RoutingEngineSession* getNewSession(const CallInfo& in_call, const LegVector& in_legs,
                                                RoutingEngineSessionCB* in_pCallback, const char* in_szName) = 0;
    // Engine-specific operations no code of this system calls.
    virtual bool reloadRules() = 0;
    virtual bool releaseSession(RoutingEngineSession* in_pSession) = 0;
};

} // namespace Telvaro

#endif
