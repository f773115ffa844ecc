// The kit's PRI interface initialisation in the port's version: bundles and
// NFAS groups, the B-channel status tables, the free call records, and the
// interface table printed at the kit's start.
#include "StackPort.h"
#include "ZurediduStack.h"

#include <telvaro/AceCleanup.h>
#include <telvaro/Logger.h>
#include <telvaro/pstn/IsdnCommonConfig.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

TELVARO_FILE_SCOPE_LOGGER("voxmantle.pstn.zuredidu.TsLink")

using namespace Telvaro;

namespace {

// True for the four switch variants whose B-channel status table setUpMember fills as entries 0 to
// 24.
bool isT1Variant(unsigned char in_ucModel) {
    return in_ucModel == SWV_4ESS || in_ucModel == SWV_5ESS_PRI || in_ucModel == SWV_DMS_PRI ||
           in_ucModel == SWV_US_NI2_PRI;
}

// Links member interface in_ucMember to its bundle and resets its B-channel status and layer-2
// state in PRIGD; in_ucCount, in_ucNfasId and in_ucNext are stored as given.
void setUpMember(unsigned char in_ucMember, unsigned char in_ucFirst, unsigned char in_ucSignalling,
                 unsigned char in_ucCount, unsigned char in_ucNfasId, unsigned char in_ucNext,
                 unsigned char in_ucRestart) {
    // An out-of-range member or first interface leaves every table untouched.
    if (in_ucMember >= MAX_NUM_IFC || in_ucFirst >= MAX_NUM_IFC) return;
    const unsigned char m = in_ucMember;
    Num_Ifc[m] = in_ucCount;
    // All members of a bundle must share the first member's switch variant; a mismatch is fatal.
    if (Swv_model[m] != Swv_model[in_ucFirst]) {
        log_msg("NFAS bundle starting at");
        log_hex(in_ucFirst);
        log_msg("for");
        log_hex(in_ucCount);
        log_msg("interfaces is inconsistent for switch variant");
        fatal_error("NFAS bundle inconsistent!");
    }
    TELVARO_NFAS_Start_Interface[m] = in_ucFirst;
    Signaling_Interface[m] = in_ucSignalling;
    TELVARO_NFAS_Interface_ID[m] = in_ucNfasId;
    TELVARO_NFAS_Next_Interface[m] = in_ucNext;
    // Without PRIGD only the bundle links above are recorded.
    if (PRIGD == nullptr) return;
    unsigned char* pStatus = PRIGD->bchan_status[m];
    // The whole table is marked not-a-B-channel, then entries 0 to 24 take the restart state.
    // Entry 0 is excluded again. Entry 24 is also excluded when this member is the signalling
    // interface or none is set. Signaling_Interface[m] was just set, so this means in_ucSignalling
    // is ZKIT_NO_INTERFACE. With member 3 and signalling interface 5, entries 1 to 24 carry
    // in_ucRestart.
    if (isT1Variant(Swv_model[m])) {
        std::memset(pStatus, BCH_STATUS_NOT_BCHANNEL, ZKIT_BCHAN_STATUS_ENTRIES);
        std::memset(pStatus, in_ucRestart, 25);
        pStatus[0] = BCH_STATUS_NOT_BCHANNEL;
        if (m == in_ucSignalling || Signaling_Interface[m] == ZKIT_NO_INTERFACE) pStatus[24] = BCH_STATUS_NOT_BCHANNEL;
    } else if (Swv_model[m] == SWV_NET5) {
        // NET5 marks every entry usable, or only entries 0 to 24 when Hong_Kong_PRI is set, and
        // entry 0 is then excluded. Other variants keep their table as it was.
        std::memset(pStatus, BCH_STATUS_USABLE, Hong_Kong_PRI[m] != 0 ? 25 : ZKIT_BCHAN_STATUS_ENTRIES);
        pStatus[0] = BCH_STATUS_NOT_BCHANNEL;
    }
    PRIGD->signal_active[m] = 0;
    PRIGD->dl_state[m][0] = DL_STATE_RELEASED;
    PRIGD->l2_cfg[m][0] = 0xF8;
    PRIGD->l2_aux[m][0] = 0;
    PRIGD->parked[m].msg = nullptr;
    std::memset(PRIGD->ifc_area[m], 0, sizeof(PRIGD->ifc_area[m]));
    // The area is zeroed first so that only its first byte is non-zero.
    PRIGD->ifc_area[m][0] = 1;
}

} // namespace

extern "C" {

// Members are in_ucFirst up to in_ucFirst+in_ucCount-1. Each points back to in_ucFirst, with NFAS
// ID 0, no next interface and all its channels usable.
void pri_init_bundle(unsigned char in_ucFirst, unsigned char in_ucSignalling, unsigned char in_ucCount) {
    for (unsigned int ui = 0; ui < in_ucCount; ++ui) {
        setUpMember(static_cast<unsigned char>(in_ucFirst + ui), in_ucFirst, in_ucSignalling, in_ucCount, 0,
                    ZKIT_NO_INTERFACE, BCH_STATUS_USABLE);
    }
}

void priinit(void) {
    // NumIfcUsed is clamped so the per-interface tables are never indexed past MAX_NUM_IFC.
    const unsigned int uiCount = NumIfcUsed < MAX_NUM_IFC ? NumIfcUsed : static_cast<unsigned int>(MAX_NUM_IFC);
    for (unsigned int ui = 0; ui < uiCount; ++ui) {
        if (Interface_type[ui] != INTERFACE_TYPE_ISDN_PRI) continue;
        // Each PRI interface becomes its own one-member bundle without a signalling interface.
        pri_init_bundle(static_cast<unsigned char>(ui), ZKIT_NO_INTERFACE, 1);
        if (PRIGD != nullptr) PRIGD->restart_state[ui] = PRI_RESTART_STATE_NULL;
        Qsig_A_B[ui] = 0;
    }
    if (PRIGD == nullptr) return;
    // Each call record is zeroed, then its channel type, connection ID and the two kit fields get
    // their empty markers.
    for (pri_call_record& record : PRIGD->calls) {
        std::memset(&record, 0, sizeof(record));
        record.chantype = ZKIT_CHANTYPE_NONE;
        record.conn_id = CONN_ID_INVALID;
        record.kit_36 = 0xFFFF;
        record.kit_62 = 0xFFFF;
    }
}

// Members are chained in the given order, each to the next and the last to ZKIT_NO_INTERFACE, and
// all start at in_pMembers[0]. For {2,5,7}, the next links are 5, 7 and none. The fourth parameter
// is unused.
void pri_init_nfas_group(const unsigned char* in_pMembers, unsigned char in_ucCount, unsigned char in_ucSignalling,
                         unsigned char, const unsigned char* in_pNfasIds) {
    if (in_ucCount == 0 || in_pMembers == nullptr || in_pNfasIds == nullptr) return;
    for (unsigned int p = 0; p < in_ucCount; ++p) {
        const unsigned char m = in_pMembers[p];
        const unsigned char ucNext = p + 1 < in_ucCount ? in_pMembers[p + 1] : ZKIT_NO_INTERFACE;
        const LimitedObjPtr<const Pstn::IsdnCommonConfig> pGroup = ZurediduStack::getIsdnGroupConfig(m);
        // The restart state is used only when the member's group config exists and asks for the
        // restart procedure.
        const unsigned char ucRestart =
            !pGroup.isNull() && pGroup->getInitiateRestartProcedure() ? BCH_STATUS_RESTART : BCH_STATUS_USABLE;
        setUpMember(m, in_pMembers[0], in_ucSignalling, in_ucCount, in_pNfasIds[p], ucNext, ucRestart);
    }
}

void printInterfaces(void) {
    std::ostringstream table;
    const std::string strSeparator(88, '-');
    table << strSeparator << "\n";
    for (const char* szHeader : {"IFC", "Side", "TEI", "SIG_IFC", "START_IFC", "NFAS_ID", "NEXT_IFC"}) {
        table << std::setw(10) << std::right << szHeader << "|";
    }
    table << "\n" << strSeparator << "\n";
    const unsigned int uiCount = NumIfcUsed < MAX_NUM_IFC ? NumIfcUsed : static_cast<unsigned int>(MAX_NUM_IFC);
    for (unsigned int ui = 0; ui < uiCount; ++ui) {
        // The unsigned casts print the unsigned char fields as numbers rather than as characters.
        table << std::setw(10) << ui << "|" << std::setw(10) << (Network_side[ui] != 0 ? "Network" : "Terminal")
              << "|" << std::setw(10) << unsigned(Sigtei[ui][0]) << "|" << std::setw(10)
              << unsigned(Signaling_Interface[ui]) << "|" << std::setw(10) << unsigned(TELVARO_NFAS_Start_Interface[ui])
              << "|" << std::setw(10) << unsigned(TELVARO_NFAS_Interface_ID[ui]) << "|" << std::setw(10)
              << unsigned(TELVARO_NFAS_Next_Interface[ui]) << "|\n";
    }
    table << strSeparator << "\n";
    // The table is only emitted at debug level.
    TELVARO_LOG_DEBUG(*fileScopeLogger(), "Interfaces:" << "\n" << table.str());
}

} // extern "C"
