// Name tables of the stack's traces: N_STATUS_INDICATION status codes, CAS
// timers, log modules, LAPD link states and LAPD primitive tokens.
//
// The kit's hooks (getStatCauseStr, log_GetTimerName,
// getZurediduLogModuleName, the LAPD trace hooks) answer from these tables.
#ifndef STACK_TRACENAMES_H
#define STACK_TRACENAMES_H

#include <string>
#include <vector>

namespace Zuredidu {

// Name of a status code (only its low 8 bits count); null when the code has
// no name (the caller then uses "UNIDENTIFIED CAUSE").
const char* findStatCauseName(unsigned short in_usCode);
// Name of a CAS timer type; "Unidentified timer" for any other type.
const char* getCasTimerName(int in_iType);
// Text of a LAPD link state, "unknown" past 8.
const char* getLapStateText(unsigned int in_uiState);
// Text of a LAPD primitive or frame token, "UNK TOKEN" when unknown.
const char* getLapTokenText(unsigned short in_usToken);

// The process-wide list of log module names: 0 "", 1 "LapD", 2 "cas_timer".
class ZurediduLogModuleToString {
public:
    static ZurediduLogModuleToString& instance();
    // The name of a module index; indices outside the list give the name of
    // index 0.
    const char* getName(int in_iModule) const;

private:
    ZurediduLogModuleToString();
    std::vector<std::string> m_vecNames;
};

} // namespace Zuredidu

#endif
