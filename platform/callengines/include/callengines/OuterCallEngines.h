// The outer call engines, as the call engine library sees them: the
// incoming leg of an engine that received a call, the engine of outgoing
// legs, the redirection a far end asks for, and the routing sessions.
// Real engines (SIP, PSTN, routing) live outside this system; the doubles
// in SimCallEngines.h implement these for the tests and the simulator's
// runs.
#ifndef CALLENGINES_OUTERCALLENGINES_H
#define CALLENGINES_OUTERCALLENGINES_H

#include <telvaro/CallInterfaces.h>

#include <string>

namespace Telvaro {

// An incoming call leg: a CallLeg the receiving engine made; whoever holds
// it last deletes it through the virtual destructor.
class InCallLeg : public virtual CallLeg {
public:
    ~InCallLeg() override {}
};

class OutLegEngine {
public:
    virtual ~OutLegEngine() {}
    // Takes in_pCallOutInterface over; returns a new leg owned by the
    // caller, or null (the interface is then deleted by the engine).
    virtual OutCallLeg* getOutCallLeg(CallOutInterface* in_pCallOutInterface, const char* in_szLegName) = 0;
};

// Where the far end asks the call to go instead.
class RedirectionInfo {
public:
    explicit RedirectionInfo(const std::string& in_strTarget = std::string()) : m_strTarget(in_strTarget) {}
    virtual ~RedirectionInfo() {}
    const std::string& getTarget() const { return m_strTarget; }

private:
    std::string m_strTarget;
};

class RoutingResult;

// One routing request in progress; answers come through the callback.
class RoutingEngineSession {
public:
    virtual ~RoutingEngineSession() {}
};

class RoutingEngineSessionCB {
public:
    virtual ~RoutingEngineSessionCB() {}
    virtual void routingDone(const RoutingResult& in_result) = 0;
};

} // namespace Telvaro

#endif
