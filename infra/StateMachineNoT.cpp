/*
 * Keeps the state machine's bookkeeping that needs no template: an event-processing flag, a
 * current state name with its in-use flag, and an initial state name that starts as the undefined
 * name. Copying, by construction or assignment, carries over only the initial state name; the
 * flags are cleared and the current name is not copied.
 */
#include <telvaro/StateMachineNoT.h>

#include <telvaro/Assertion.h>
#include <telvaro/Logger.h>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.infra.StateMachine")

namespace Telvaro {

StateMachineNoT::StateMachineNoT()
    : m_bProcessingEvent(false),
      m_strStateName(),
      m_bStateNameInUse(false),
      m_strInitialStateName(getUndefStateName()) {}

StateMachineNoT::StateMachineNoT(const StateMachineNoT& in_other)
    : m_bProcessingEvent(false),
      m_strStateName(),
      m_bStateNameInUse(false),
      m_strInitialStateName(in_other.m_strInitialStateName) {}

StateMachineNoT& StateMachineNoT::operator=(const StateMachineNoT& in_other) {
    if (this != &in_other) {
        m_bProcessingEvent = false;
        m_bStateNameInUse = false;
        m_strInitialStateName = in_other.m_strInitialStateName;
    }
    return *this;
}

StateMachineNoT::~StateMachineNoT() {}

// A null name is refused by assertion and the previous initial name stays.
void StateMachineNoT::setInitialStateName(const char* in_szName) {
    if (!in_szName) {
        Assertion(false, "in_szName != 0", *fileScopeLogger(), __FILE__, __LINE__);
        return;
    }
    m_strInitialStateName = in_szName;
}

const Logger& StateMachineNoT::getDefaultLogger() { return *fileScopeLogger(); }

} // namespace Telvaro
