/*
 * Maps numeric codes from the stack to printable names. Status codes, CAS timer types and LAPD
 * tokens sit in sparse code/name tables that lookUp searches linearly. LAPD states sit in a plain
 * array indexed by state, and module names in a vector held by a process-wide singleton. Each
 * lookup returns a name or a fixed fallback text; only findStatCauseName returns null. The
 * pointers returned point to string literals or to strings the singleton keeps.
 */
#include "TraceNames.h"

#include <telvaro/SingletonRegistry.h>

namespace Zuredidu {

namespace {

// No code appears twice within a table, so the first match lookUp finds is the only one.
struct CodeName {
    int code;
    const char* name;
};

// The codes are sparse: gaps such as 52 to 58 have no entry, so findStatCauseName returns null for
// them.
const CodeName s_aStatNames[] = {
    {0, "STAT_ONHOOK"}, {1, "STAT_OFFHOOK"}, {2, "FATAL_ERROR"}, {3, "START_ALERT"},
    {4, "STOP_ALERT"}, {5, "CAUSE_IND"}, {6, "DISPLAY_INFO"}, {7, "SIGNAL_IND"},
    {8, "PROGRESS_IND"}, {9, "FEATURE_IND"}, {10, "LINE_NOT_ACTIVE"}, {11, "LINE_ACTIVE"},
    {12, "TEI_REMOVED"}, {13, "DISC_RCV"}, {14, "UPDATE_PCHAN"}, {15, "SPID_ERR"},
    {16, "NO_CHAN_ERR"}, {17, "FACILITY_IND"}, {18, "NOTIFY_IND"}, {19, "INFO_RQ_IND"},
    {20, "TEI_REM_INFO"}, {21, "SCREEN_UPDATE"}, {22, "MISC_INFO"}, {23, "ISDN_MSG"},
    {24, "PPP_ACTIVE"}, {25, "PPP_UPDATE_PROF"}, {26, "LINE_NOT_READY"}, {27, "LINE_READY"},
    {28, "FMIC_CONN"}, {29, "CALLW_ASK"}, {30, "CALLW_NOT"}, {31, "REMUSER_SUS"},
    {32, "REMUSER_RES"}, {33, "SEND_COMPLETE"}, {34, "CONN_RCV"}, {35, "STATE_0_RCV"},
    {36, "DIVERTING_NOT"}, {37, "DIVERTED_NOT"}, {38, "REMUSER_HOLD"}, {39, "REMUSER_ENDHOLD"},
    {40, "ECT_ALERTING"}, {41, "ECT_ACTIVE"}, {42, "TPTY_ACTIVE"}, {43, "TPTY_DEACTIVE"},
    {44, "TPTY_HOLD"}, {45, "PCHAN_NOT_ACTIVE"}, {46, "PCHAN_ACTIVE"}, {47, "DLCI_INFO"},
    {48, "ERR_REPORT"}, {49, "LINK_READY"}, {50, "LINK_NOT_READY"}, {51, "BIT_RATE_CHANGE"},
    {59, "SWV_INFO"}, {60, "LINE_PARMS_IN"}, {61, "MORE_INFO_INDICATION"},
    {62, "RESTART_INCOMPAT_STATE"}, {63, "T302_TIMEOUT"}, {64, "RESTART_STATUS"},
    {65, "DISPLAY_CNAME"}, {66, "SLOT_SEIZED"}, {67, "SLOT_RELEASED"}, {69, "DISC_SENT"},
    {70, "CALLER_ID_IN"}, {71, "RING_CADENCE_STOPPED"}, {72, "REMOTE_RING_BACK_DETECTED"},
    {80, "CHAN_SERVICE_IND"}, {81, "CHAN_SERVICE_ACK_IND"},
};

const CodeName s_aTimerNames[] = {
    {17, "CAS_WINK_TIMEOUT_TIMER"}, {18, "CAS_WAIT_SEIZE_TIMER"}, {19, "CAS_WAIT_GLARE_TIMER"},
    {20, "CAS_INTER_DIGIT_TIMER"}, {21, "CAS_WAIT_CONNECT_TIMER"},
    {22, "CAS_WAIT_ANSWER_SIG_TIMER"}, {23, "CAS_WAIT_START_WINK_TIMER"},
    {24, "CAS_WAIT_SEND_WINK_TIMER"}, {25, "CAS_WAIT_CALLING_HANGUP_TIMER"},
    {26, "CAS_WAIT_DISC_TIMER"}, {27, "CAS_WAIT_DISC_GUARD_TIMER"},
    {28, "CAS_RCV_PULSE_TIMEOUT_TIMER"}, {29, "CAS_RCV_ADDR_TIMEOUT_TIMER"},
    {30, "CAS_WAIT_SEIZE_BACK_TIMER"}, {31, "CAS_R2_DIGIT_TIMEOUT_TIMER"},
    {32, "CAS_R2_PULSE_DELAY_TIMER"}, {33, "CAS_R2_PULSE_DURATION_TIMER"},
    {70, "CAS_TAIWAN_MDR1_DELAY_TIMER"}, {71, "CAS_TAIWAN_MDR1_MIN_TIMER"},
    {72, "CAS_TAIWAN_MDR1_MAX_TIMER"}, {77, "CAS_OUT_PULSE_TIMER"}, {78, "CAS_IN_PULSE_TIMER"},
};

// Primitives, frame tokens, "NO TOKEN" and the two timeouts share this one table.
const CodeName s_aLapTokens[] = {
    {1, "MDL_AS_RQ"}, {2, "MDL_R_RQ"}, {3, "MDL_X_RQ"}, {4, "MDL_X_RS"}, {5, "MDL_ER_RS"},
    {6, "MDL_U_DA_RQ"}, {13, "DL_DA_RQ"}, {14, "DL_EST_RQ"}, {15, "DL_REL_RQ"},
    {16, "DL_U_DA_RQ"}, {17, "DL_ST_RQ"}, {52, "PH_AI"}, {53, "PH_DI"},
    {100, "DISC_R"}, {101, "DISC_C"}, {110, "DM_R"}, {111, "DM_C"}, {120, "FRMR_R"},
    {121, "FRMR_C"}, {130, "I_R"}, {131, "I_C"}, {140, "REJ_R"}, {141, "REJ_C"},
    {146, "RNR_C"}, {147, "RNR_R"}, {150, "RR_R"}, {151, "RR_C"}, {160, "SABM_R"},
    {165, "SABM_C"}, {166, "SABME_R"}, {171, "SABME_C"}, {180, "UA_R"}, {181, "UA_C"},
    {190, "UI_R"}, {191, "UI_C"}, {200, "SUPV_R"}, {201, "SUPV_C"}, {210, "XID_R"},
    {211, "XID_C"}, {220, "SET_LOCAL_BUSY"}, {225, "CLR_LOCAL_BUSY"},
    {230, "INCORRECT_FRAME"}, {240, "NO TOKEN"}, {253, "T200 TIMEOUT"}, {254, "T203 TIMEOUT"},
};

// Indexed directly by state, and each text carries its own number, so index 7 prints "MF_EST_NORM
// (7)".
const char* const s_apszLapStates[] = {
    "NULL (0)", "TEI_UNASSIGNED (1)", "ASS_WA_TEI (2)", "EST_WAIT_TEI (3)", "TEI_ASSIGNED (4)",
    "AWA_ESTAB (5)", "AWA_REL (6)", "MF_EST_NORM (7)", "TIMER_RECOV (8)",
};

// N is taken from the array type, so a table's size never has to be stated. Returns null when no
// row holds the code.
template <std::size_t N>
const char* lookUp(const CodeName (&in_aTable)[N], int in_iCode) {
    for (const CodeName& entry : in_aTable) {
        if (entry.code == in_iCode) return entry.name;
    }
    return nullptr;
}

} // namespace

const char* findStatCauseName(unsigned short in_usCode) {
    // Only the low byte is looked up; for example, 0x011B and 0x001B both give LINE_READY (27).
    return lookUp(s_aStatNames, in_usCode & 0xFF);
}

const char* getCasTimerName(int in_iType) {
    const char* pszName = lookUp(s_aTimerNames, in_iType);
    return pszName ? pszName : "Unidentified timer";
}

const char* getLapStateText(unsigned int in_uiState) {
    // The bound is the array length, 9, so states 9 and above give "unknown".
    return in_uiState < sizeof(s_apszLapStates) / sizeof(s_apszLapStates[0]) ? s_apszLapStates[in_uiState]
                                                                               : "unknown";
}

const char* getLapTokenText(unsigned short in_usToken) {
    const char* pszName = lookUp(s_aLapTokens, in_usToken);
    return pszName ? pszName : "UNK TOKEN";
}

// The position of each name is its module number, which getName uses as the index.
ZurediduLogModuleToString::ZurediduLogModuleToString() : m_vecNames{"", "LapD", "cas_timer"} {}

ZurediduLogModuleToString& ZurediduLogModuleToString::instance() {
    // The local static is initialised on the first call only, so every later call returns the same
    // pointer that registerEagerSingleton handed back.
    static ZurediduLogModuleToString* s_pInstance =
        Telvaro::registerEagerSingleton(new ZurediduLogModuleToString, "ZurediduLogModuleToString::Singleton");
    return *s_pInstance;
}

const char* ZurediduLogModuleToString::getName(int in_iModule) const {
    // Negative or too-large indices fall back to index 0, whose name is empty; for example,
    // getName(5) returns "".
    if (in_iModule < 0 || static_cast<std::size_t>(in_iModule) >= m_vecNames.size()) in_iModule = 0;
    return m_vecNames[static_cast<std::size_t>(in_iModule)].c_str();
}

namespace {
// The module list exists as soon as the library is loaded.
const bool s_bModulesCreated = (ZurediduLogModuleToString::instance(), true);
} // namespace

} // namespace Zuredidu
