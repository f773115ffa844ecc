// The ISDN stack kit's C entry points: initialisation and start, the layer
// services that the port's threads run, the management entity, the timer
// list and the Q.931 routines that the port's restart procedures use.
// Protocol work goes to the engines through KitEngines (zkit_internal.h).
#include <isdnkit/zkit.h>
#include <isdnkit/zkit_port.h>

#include "zkit_internal.h"

#include <algorithm>
#include <cstring>

namespace isdnkit {

// ---------------------------------------------------------------------------
// Engines seam
// ---------------------------------------------------------------------------
KitEngines::~KitEngines() = default;

// The base KitEngines turns down every protocol request. Each request method logs and returns -1,
// and the entry points below treat that as "not taken": they release the buffers or refuse the
// call. tick and dataLinkChanged do nothing.
int KitEngines::init()
{
    log_msg("porinit : no protocol engines");
    return -1;
}

int KitEngines::startInterface(unsigned char)
{
    log_msg("do_start_rq : no data link engine");
    return -1;
}

void KitEngines::tick(unsigned int)
{
}

int KitEngines::callFromCe(l4_ce_l3_msg&)
{
    log_msg("ce_pri_proc : no call control engine");
    return -1;
}

int KitEngines::callFromL2(unsigned char, l2_l3_msg&, const pri_parsed_msg&)
{
    log_msg("l2_pri_proc : no call control engine");
    return -1;
}

void KitEngines::dataLinkChanged(unsigned char, unsigned char)
{
}

int KitEngines::endCall(unsigned char, pri_call_record&, unsigned char)
{
    log_msg("pri_end_call : no call control engine");
    return -1;
}

void KitEngines::callTimerExpired(unsigned char, unsigned char, unsigned int)
{
    log_msg("pri_timer : call timer expired without call control engine");
}

int KitEngines::linkFromL3(l2_l3_msg&)
{
    log_msg("l3_l2service : no data link engine");
    return -1;
}

int KitEngines::linkFromDriver(lld_l2_msg&)
{
    log_msg("lld_l2service : no data link engine");
    return -1;
}

int KitEngines::casFromCe(l4_ce_l3_msg&)
{
    log_msg("ce_cas_proc : no CAS engine");
    return -1;
}

int KitEngines::casFromDriver(lld_l2_msg&)
{
    log_msg("lld_cas_proc : no CAS engine");
    return -1;
}

namespace {

// The base-class object that kitEngines hands out after setKitEngines was given a null pointer.
KitEngines  s_refusingEngines;
KitEngines* s_pEngines = nullptr;
// Stays false until setKitEngines is first called; nothing in this file sets it back, so after
// that call kitStackEngines is no longer used.
bool        s_bEnginesSet = false;   // false: the kit's own engines

// Codes given to freebuf by the kit (they only name the call site).
enum : unsigned short {
    FREE_L4_REFUSED = 0x4100,
    FREE_L2_REFUSED = 0x4101,
    FREE_LLD_REFUSED = 0x4102,
    FREE_STUB = 0x4103,
    FREE_PARMS_LOADED = 0x4104,
    FREE_L2_SEND_REFUSED = 0x4105
};

// ---------------------------------------------------------------------------
// Timer list
// ---------------------------------------------------------------------------
enum { MAX_TIMERS = 1024 };

// A slot is free while m_bUsed is false. m_ulDeadline is an absolute Globmsec time. m_ulSeq is the
// start order, which breaks ties between equal deadlines and decides which timers one tick may
// expire.
struct TimerSlot {
    bool          m_bUsed;
    unsigned long m_ulDeadline;
    unsigned long m_ulSeq;
    kit_tout      m_tout;
};

// Fixed table of MAX_TIMERS slots, searched linearly by insert, cancel and expiry. s_ulTimerSeq
// only grows and stamps each start or restart.
TimerSlot     s_aTimers[MAX_TIMERS];
unsigned long s_ulTimerSeq = 0;
// No timer of the list is due before this time (Globmsec): timer_tick scans
// the list only from then on.  Lowered by insertTout, recomputed by every
// scan, 0 (scan at the next tick) after a reset or release_timers.
unsigned long s_ulNextDue = 0;

// Saves the interrupt state when constructed and restores it when destroyed, so each scope that
// touches the timer list or s_ulNextDue holds it, even on an early return. Copying is deleted so
// the saved state is restored exactly once.
class IntsGuard {
public:
    IntsGuard() : m_iSaved(manipulate_ints(ZKIT_INTS_SAVE, 0)) {}
    ~IntsGuard() { (void)manipulate_ints(ZKIT_INTS_RESTORE, m_iSaved); }
    IntsGuard(const IntsGuard&) = delete;
    IntsGuard& operator=(const IntsGuard&) = delete;
private:
    int m_iSaved;
};

// A timer is identified by id and arg together; handler and delay are not compared, so starting
// the same pair again restarts the running timer.
bool sameTimer(const kit_tout& in_a, const kit_tout& in_b)
{
    return in_a.id == in_b.id && in_a.arg == in_b.arg;
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
bool carriesL2Data(const l2_l3_msg& in_msg)
{
    // Only these data primitives own a pool buffer, and only when data_len is non-zero; every
    // other primitive has nothing to free.
    return (in_msg.prim == DL_DA_RQ || in_msg.prim == DL_U_DA_RQ || in_msg.prim == DL_U_DA_IN ||
            in_msg.prim == DL_DA_IN) && in_msg.data_len != 0;
}

void releaseL4Data(const l4_ce_l3_msg& in_msg)
{
    // A layer-4 message owns a buffer whenever data_len is non-zero; refnum names it to freebuf.
    if (in_msg.data_len != 0) {
        (void)freebuf(in_msg.refnum, FREE_L4_REFUSED);
    }
}

void releaseL2Data(const l2_l3_msg& in_msg)
{
    if (carriesL2Data(in_msg)) {
        (void)freebuf(in_msg.refnum, FREE_L2_REFUSED);
    }
}

bool isCallInterfaceType(unsigned char in_ucType)
{
    // Interfaces with call control are PRI and the two CAS types; HDLC interfaces have none.
    return in_ucType == INTERFACE_TYPE_ISDN_PRI || in_ucType == INTERFACE_TYPE_CAS_T1 ||
           in_ucType == INTERFACE_TYPE_CAS_E1;
}

bool isConfiguredInterface(unsigned int in_uiIfc)
{
    // An interface number is usable only below both the table size and the configured count.
    return in_uiIfc < MAX_NUM_IFC && in_uiIfc < NumIfcUsed;
}

lld_access_entry* findAccess(unsigned short in_usTypeId)
{
    // Type id 0 marks an unused or unloaded entry, so a lookup for 0 never matches one.
    if (in_usTypeId == 0) {
        return nullptr;
    }
    for (lld_access_entry& entry : Lld_access_array) {
        if (entry.type_id == in_usTypeId) {
            return &entry;
        }
    }
    return nullptr;
}

int recordIndex(const pri_call_record* in_pRecord)
{
    // Returns the record's index in PRIGD->calls. It returns -1 for a null pointer, a missing
    // PRIGD or a pointer outside the table, such as a record copied onto the stack.
    if (in_pRecord == nullptr || PRIGD == nullptr) {
        return -1;
    }
    const pri_call_record* pFirst = &PRIGD->calls[0];
    if (in_pRecord < pFirst || in_pRecord >= pFirst + ZKIT_NUM_CALL_RECORDS) {
        return -1;
    }
    return static_cast<int>(in_pRecord - pFirst);
}

int sendToLayer2(unsigned char in_ucIfc, unsigned char in_ucPrim, unsigned char in_ucCes)
{
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    // The high byte of pchan is the interface carrying the D channel, as kitDChannelIfc maps it;
    // the low byte stays 0.
    msg.pchan = static_cast<unsigned short>(kitDChannelIfc(in_ucIfc) << 8);
    msg.prim = in_ucPrim;
    msg.ces = in_ucCes;
    return l3_l2_snd(&msg) == 0 ? 0 : -1;
}

void sendMeCommand(lld_me_cmd_fn in_pfn, unsigned char in_ucIfc, unsigned char in_ucPrim,
                   unsigned char in_ucByte8)
{
    // status starts as LLD_STATUS_SENT. A driver, or stubMeCmd, that turns the command down
    // overwrites it with LLD_STATUS_BAD_COMMAND, which is only logged here and never returned to
    // the caller.
    me_lld_cmds cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    cmd.chantype = static_cast<unsigned short>(in_ucIfc << 8);
    cmd.prim = in_ucPrim;
    cmd.status = LLD_STATUS_SENT;
    // The one-byte argument of the command, such as the line state carried by LINE_STAT.
    cmd.u.raw[0] = in_ucByte8;
    in_pfn(&cmd);
    if (cmd.status == LLD_STATUS_BAD_COMMAND) {
        log_msg("ME : command refused by the D-channel driver, interface/prim");
        log_hex(in_ucIfc);
        log_hex(in_ucPrim);
    }
}

// Stubs that unload_lld_l2 puts into an HDLC entry: they refuse everything.
void stubChannel(unsigned short in_usChanId)
{
    // Installed as both setup and teardown by unload_lld_l2; it only logs the channel.
    log_msg("lld stub : no D-channel driver loaded for channel");
    log_hex(in_usChanId);
}

void stubMeCmd(void* in_pCmd)
{
    if (in_pCmd != nullptr) {
        static_cast<me_lld_cmds*>(in_pCmd)->status = LLD_STATUS_BAD_COMMAND;
    }
}

void stubL2Cmd(l2_lld_cmds* in_pCmd)
{
    if (in_pCmd == nullptr) {
        return;
    }
    // The command is refused. For a data request sent with free_after_send set, the frame's buffer
    // goes back to the pool here, since no driver will send it.
    in_pCmd->status = LLD_STATUS_BAD_COMMAND;
    if (in_pCmd->prim == PH_DA_RQ && in_pCmd->free_after_send != 0) {
        (void)freebuf(in_pCmd->ph_prim.ph_da_in.refnum, FREE_STUB);
    }
}

int stubL2Msg(lld_l2_msg* in_pMsg)
{
    // A received frame's buffer is freed here; the -1 tells the caller the message was not taken.
    if (in_pMsg != nullptr && in_pMsg->prim == PH_DA_IN && in_pMsg->data != nullptr) {
        (void)freebuf(in_pMsg->refnum, FREE_STUB);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Initialisation and start
// ---------------------------------------------------------------------------
void initLldSystem()
{
    (void)initLldManager();
    // Lld_init_data lists driver type ids up to LLD_TYPE_END or the array end. Each driver's init
    // receives its position plus one and returns the position of the next entry to read.
    unsigned int uiPos = 0;
    const unsigned int uiEnd = sizeof(Lld_init_data) / sizeof(Lld_init_data[0]);
    while (uiPos < uiEnd && Lld_init_data[uiPos] != LLD_TYPE_END) {
        lld_access_entry* pEntry = findAccess(Lld_init_data[uiPos]);
        if (pEntry == nullptr || pEntry->init == nullptr) {
            fatal_error("access_lld: LLD not found.");
            return;
        }
        const unsigned int uiNext = pEntry->init(static_cast<unsigned short>(uiPos + 1));
        // An init that does not move past its own position would make the walk repeat forever, so
        // the walk stops with a fatal error.
        if (uiNext <= uiPos) {
            fatal_error("init_lld_system : LLD init went backwards");
            return;
        }
        uiPos = uiNext;
    }
}

int startDChannel(unsigned char in_ucIfc)
{
    // The channel id holds the interface in the high byte and channel 0 in the low byte; for
    // example, interface 2 gives 0x0200.
    const unsigned short usChanId = static_cast<unsigned short>(in_ucIfc << 8);
    const unsigned short usType = determine_lld(usChanId, 0);
    lld_access_entry* pAccess = findAccess(usType);
    if (pAccess == nullptr || pAccess->load == nullptr) {
        fatal_error("access_lld: LLD not found.");
        return -1;
    }
    // load fills Lld[in_ucIfc]. setup and from_me_cmd are checked only afterwards because the
    // driver installs them.
    pAccess->load(usChanId);
    lld_hdlc_entry& entry = Lld[in_ucIfc];
    if (entry.setup == nullptr || entry.from_me_cmd == nullptr) {
        fatal_error("do_start_rq : D-channel driver was not loaded");
        return -1;
    }
    // Frames the driver receives are routed to the layer-2 queue through lld_l2_snd.
    entry.to_l2_msg = lld_l2_snd;
    entry.setup(usChanId);
    // The channel is enabled before it is assigned. A refusal of either command is logged by
    // sendMeCommand but does not fail the start.
    sendMeCommand(entry.from_me_cmd, in_ucIfc, ENABLE_CH, 0);
    sendMeCommand(entry.from_me_cmd, in_ucIfc, ASSIGN_CH, 0);
    return 0;
}

int doStartRq()
{
    // Starts every configured call interface: each gets an NI_RESET, and PRI interfaces with a
    // signalling TEI also get their D channel and data link engine started.
    assertTsLinkStarting();
    int iResult = 0;
    const unsigned int uiMax = MAX_NUM_IFC;
    // Clamped so that a NumIfcUsed larger than the tables never indexes past them.
    const unsigned int uiCount = NumIfcUsed < uiMax ? NumIfcUsed : uiMax;
    for (unsigned int ui = 0; ui < uiCount; ++ui) {
        const unsigned char ucIfc = static_cast<unsigned char>(ui);
        const unsigned char ucType = Interface_type[ui];
        if (!isCallInterfaceType(ucType)) {
            continue;
        }
        if (Lld_NI[ui].from_me_cmd != nullptr) {
            me_lld_cmds cmd;
            std::memset(&cmd, 0, sizeof(cmd));
            cmd.chantype = static_cast<unsigned short>(ucIfc << 8);
            cmd.prim = NI_RESET;
            cmd.status = LLD_STATUS_SENT;
            // NI_RESET carries the side, type, variant and parameter byte that loadInterfaceParms
            // stored for this interface.
            cmd.u.ni_reset.network_side = Network_side[ui];
            cmd.u.ni_reset.interface_type = ucType;
            cmd.u.ni_reset.swv_model = Swv_model[ui];
            cmd.u.ni_reset.cup_168 = Cup_parms[ui].ni_parm;
            Lld_NI[ui].from_me_cmd(&cmd);
            if (cmd.status == LLD_STATUS_BAD_COMMAND) {
                log_msg("do_start_rq : NI_RESET refused by interface");
                log_hex(ui);
            }
        } else {
            log_msg("do_start_rq : no NI driver for interface");
            log_hex(ui);
        }
        // Only PRI interfaces whose first Sigtei entry is a real TEI get a D channel; CAS
        // interfaces stop after the NI reset.
        if (ucType != INTERFACE_TYPE_ISDN_PRI || Sigtei[ui][0] == ZKIT_NO_TEI) {
            continue;
        }
        // A failure is noted in iResult, but the loop goes on, so one bad interface does not keep
        // the others from starting.
        if (startDChannel(ucIfc) != 0) {
            iResult = -1;
            continue;
        }
        if (kitEngines().startInterface(ucIfc) < 0) {
            iResult = -1;
        }
    }
    (void)setTsLinkState(STARTED_TSLINK_STATE);
    printInterfaces();
    // -1 when any interface failed, although the link state has already been set to started.
    return iResult;
}

unsigned char interfaceTypeOfVariant(unsigned char in_ucVariant)
{
    // Maps a switch variant to its interface type. Any variant not listed, including unknown
    // values, is treated as HDLC.
    switch (in_ucVariant) {
    case SWV_4ESS:
    case SWV_5ESS_PRI:
    case SWV_NET5:
    case SWV_DMS_PRI:
    case SWV_US_NI2_PRI:
        return INTERFACE_TYPE_ISDN_PRI;
    case SWV_CAS_T1_WINK_START:
    case SWV_CAS_T1_FXS_GROUND_START:
    case SWV_CAS_T1_FXS_LOOP_START:
    case SWV_CAS_T1_FXO:
    case SWV_CAS_T1_IMMED_START:
    case SWV_CAS_T1_DELAY_DIAL:
        return INTERFACE_TYPE_CAS_T1;
    default:
        return INTERFACE_TYPE_HDLC;
    }
}

int loadInterfaceParms(const l4_ce_l3_msg& in_msg)
{
    // The target interface comes from cause[1], not from lci_chantype, so parameters can be loaded
    // for an interface not yet counted in NumIfcUsed.
    const unsigned int uiIfc = in_msg.cause[1];
    // The block must hold a whole cup_parms; shorter or missing data is turned down and its buffer
    // released.
    if (uiIfc >= MAX_NUM_IFC || in_msg.data == nullptr || in_msg.data_len < sizeof(cup_parms)) {
        log_msg("l4_ceproc : bad interface parameter block for interface");
        log_hex(uiIfc);
        releaseL4Data(in_msg);
        return -1;
    }
    cup_parms& parms = Cup_parms[uiIfc];
    std::memcpy(&parms, in_msg.data, sizeof(parms));
    // The variant is the low seven bits of swv_model; the side comes from the SWV_NETWORK_SIDE
    // flag. For example, a model whose variant bits are SWV_DMS_PRI yields interface type PRI
    // through interfaceTypeOfVariant.
    const unsigned char ucVariant = static_cast<unsigned char>(parms.swv_model & 0x7F);
    const unsigned char ucNetwork = (parms.swv_model & SWV_NETWORK_SIDE) != 0 ? 1 : 0;
    Swv_model[uiIfc] = ucVariant;
    Network_side[uiIfc] = ucNetwork;
    // The DTE/DCE side is set to the same value as the network side.
    DteDce_side[uiIfc] = ucNetwork;
    Interface_type[uiIfc] = interfaceTypeOfVariant(ucVariant);
    Sigtei[uiIfc][0] = parms.tei0;
    Sigtei[uiIfc][1] = parms.tei1;
    Sigtei[uiIfc][2] = parms.tei2;
    (void)freebuf(in_msg.refnum, FREE_PARMS_LOADED);
    return 0;
}

int statusRequest(l4_ce_l3_msg& in_msg)
{
    // cause[0] holds the sub-request; loading parameters skips the interface check below.
    const unsigned char ucSub = in_msg.cause[0];
    if (ucSub == N_STAT_RQ_LOAD_PARMS) {
        return loadInterfaceParms(in_msg);
    }
    const unsigned int uiIfc = in_msg.lci_chantype >> 8;
    if (!isConfiguredInterface(uiIfc)) {
        log_msg("l4_ceproc : N_STAT_RQ for an interface that is not configured");
        log_hex(in_msg.lci_chantype);
        releaseL4Data(in_msg);
        return -1;
    }
    const unsigned char ucIfc = static_cast<unsigned char>(uiIfc);
    // L2 establish and stop are handled here and their data released. Every other sub-request goes
    // to call control, which then owns the buffer.
    switch (ucSub) {
    case L2_EST_REQ:
        releaseL4Data(in_msg);
        return do_est_rq(ucIfc, 0);
    case N_STAT_RQ_STOP_L2:
        releaseL4Data(in_msg);
        return sendToLayer2(ucIfc, DL_REL_RQ, 0);
    default:
        if (!isCallInterfaceType(Interface_type[uiIfc])) {
            log_msg("l4_ceproc : N_STAT_RQ on an interface without call control");
            log_hex(in_msg.lci_chantype);
            releaseL4Data(in_msg);
            return -1;
        }
        return ce_nls_snd(&in_msg) == 0 ? 0 : -1;
    }
}

int callRequest(l4_ce_l3_msg& in_msg)
{
    const unsigned int uiIfc = in_msg.lci_chantype >> 8;
    // For a connect, lci is an output: it receives the new record number, or CONN_ID_INVALID when
    // the call could not be set up.
    const bool bConnect = in_msg.primitive == N_CONN_RQ;
    if (!isConfiguredInterface(uiIfc) || !isCallInterfaceType(Interface_type[uiIfc])) {
        log_msg("l4_ceproc : request for an interface without call control, chantype/prim");
        log_hex(in_msg.lci_chantype);
        log_hex(in_msg.primitive);
        if (bConnect) {
            in_msg.lci = CONN_ID_INVALID;
        }
        releaseL4Data(in_msg);
        return -1;
    }
    int iRecord = -1;
    if (bConnect) {
        // The record number doubles as the connection id handed back in lci, which kitCallByLci
        // relies on.
        iRecord = kitCallAlloc(in_msg.lci_chantype);
        if (iRecord < 0) {
            log_msg("l4_ceproc : no free call record");
            in_msg.lci = CONN_ID_INVALID;
            releaseL4Data(in_msg);
            return -1;
        }
        in_msg.lci = static_cast<unsigned short>(iRecord);
    }
    // The request goes to the call-control queue. If that send fails, the record allocated for a
    // connect is released again and lci marked invalid.
    if (ce_nls_snd(&in_msg) != 0) {
        if (iRecord > 0) {
            kitCallFree(static_cast<unsigned int>(iRecord));
            in_msg.lci = CONN_ID_INVALID;
        }
        releaseL4Data(in_msg);
        return -1;
    }
    return 0;
}

// A layer-4 request that no engine took: its data goes back to the pool, a
// new call's record is freed and layer 4 learns that the call failed.
void refuseCeRequest(const l4_ce_l3_msg& in_msg)
{
    releaseL4Data(in_msg);
    if (in_msg.primitive != N_CONN_RQ) {
        return;
    }
    // The record is found by lci because callRequest stored the record number there.
    const int iRecord = kitCallByLci(in_msg.lci);
    if (iRecord > 0) {
        kitCallFree(static_cast<unsigned int>(iRecord));
    }
    l4_ce_l3_msg ind;
    std::memset(&ind, 0, sizeof(ind));
    ind.primitive = N_DISCONNECT_INDICATION;
    ind.lci = in_msg.lci;
    ind.cause[0] = 41;  // temporary failure
    ind.lci_chantype = in_msg.lci_chantype;
    (void)nls_ce_snd(&ind);
}

void callTimerHandler(unsigned int in_uiId, unsigned int in_uiRecord)
{
    // The id packs the interface in bits 24 to 31 and the timer number in the low byte (see
    // pri_timer). record.timer is cleared only while it still names the expiring timer.
    if (PRIGD == nullptr || in_uiRecord >= ZKIT_NUM_CALL_RECORDS) {
        return;
    }
    const unsigned char ucTimer = static_cast<unsigned char>(in_uiId & 0xFF);
    pri_call_record& record = PRIGD->calls[in_uiRecord];
    if (record.timer == ucTimer) {
        record.timer = 0;
    }
    kitEngines().callTimerExpired(static_cast<unsigned char>(in_uiId >> 24), ucTimer,
                                  in_uiRecord);
}

} // namespace

void setKitEngines(KitEngines* in_pEngines)
{
    // Passing nullptr selects the refusing engines rather than kitStackEngines.
    s_pEngines = in_pEngines;
    s_bEnginesSet = true;
}

KitEngines& kitEngines()
{
    if (!s_bEnginesSet) {
        return kitStackEngines();
    }
    return s_pEngines != nullptr ? *s_pEngines : s_refusingEngines;
}

void kitResetTimers()
{
    // Drops every pending timer without running its handler; s_ulNextDue = 0 makes the next tick
    // scan.
    std::memset(s_aTimers, 0, sizeof(s_aTimers));
    s_ulTimerSeq = 0;
    s_ulNextDue = 0;
}

unsigned int kitPendingTimers()
{
    // Counts used slots with a full scan, under no interrupt guard.
    unsigned int uiCount = 0;
    for (const TimerSlot& slot : s_aTimers) {
        uiCount += slot.m_bUsed ? 1 : 0;
    }
    return uiCount;
}

// ---------------------------------------------------------------------------
// Call records
// ---------------------------------------------------------------------------
void kitCallSetFree(pri_call_record& out_record)
{
    // Zeroes the record, then sets the sentinels. conn_id equal to CONN_ID_INVALID is what
    // kitCallAlloc and kitCallByLci take as a free record.
    std::memset(&out_record, 0, sizeof(out_record));
    out_record.chantype = ZKIT_CHANTYPE_NONE;
    out_record.conn_id = CONN_ID_INVALID;
    out_record.kit_36 = 0xFFFF;
    out_record.kit_62 = 0xFFFF;
}

namespace {
// Records are handed out round the table, not lowest first: a request that
// layer 4 sent for a call just ended must not reach the next call on the
// same channel under the same connection id.
unsigned int s_uiLastRecord = ZKIT_LAST_CALL_RECORD;
} // namespace

void kitCallCursorReset()
{
    // Makes the next kitCallAlloc search start again at ZKIT_FIRST_CALL_RECORD.
    s_uiLastRecord = ZKIT_LAST_CALL_RECORD;
}

int kitCallAlloc(unsigned short in_usChanType)
{
    if (PRIGD == nullptr) {
        return -1;
    }
    constexpr unsigned int kRecords = ZKIT_LAST_CALL_RECORD - ZKIT_FIRST_CALL_RECORD + 1;
    for (unsigned int uiStep = 1; uiStep <= kRecords; ++uiStep) {
        // The search starts one past the last record handed out and wraps once. With
        // s_uiLastRecord at ZKIT_LAST_CALL_RECORD and uiStep 1, (LAST - FIRST + 1) % kRecords is
        // 0, so the first try is ZKIT_FIRST_CALL_RECORD. After allocating FIRST+2, the next search
        // begins at FIRST+3.
        const unsigned int ui = ZKIT_FIRST_CALL_RECORD + (s_uiLastRecord - ZKIT_FIRST_CALL_RECORD + uiStep) % kRecords;
        pri_call_record& record = PRIGD->calls[ui];
        if (record.conn_id == CONN_ID_INVALID) {
            // Reset before use so that nothing of the record's previous call survives.
            kitCallSetFree(record);
            record.conn_id = static_cast<unsigned short>(ui);
            record.chantype = in_usChanType;
            s_uiLastRecord = ui;
            return static_cast<int>(ui);
        }
    }
    return -1;
}

void kitCallFree(unsigned int in_uiRecord)
{
    if (PRIGD != nullptr && in_uiRecord < ZKIT_NUM_CALL_RECORDS) {
        kitCallSetFree(PRIGD->calls[in_uiRecord]);
    }
}

int kitCallByLci(unsigned short in_usLci)
{
    if (PRIGD == nullptr || in_usLci == CONN_ID_INVALID) {
        return -1;
    }
    // kitCallAlloc gives a record its own number as connection id: look
    // there first; the table is searched only for an id found elsewhere or
    // not at all.
    if (in_usLci >= ZKIT_FIRST_CALL_RECORD && in_usLci <= ZKIT_LAST_CALL_RECORD &&
        PRIGD->calls[in_usLci].conn_id == in_usLci) {
        return static_cast<int>(in_usLci);
    }
    for (unsigned int ui = ZKIT_FIRST_CALL_RECORD; ui <= ZKIT_LAST_CALL_RECORD; ++ui) {
        if (PRIGD->calls[ui].conn_id == in_usLci) {
            return static_cast<int>(ui);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Q.931 header
// ---------------------------------------------------------------------------
int kitParseL3(const unsigned char* in_pMsg, unsigned int in_uiLen, bool in_bReceived,
               pri_parsed_msg& out_msg)
{
    // The output is zeroed first, so elements not found read as not present.
    std::memset(&out_msg, 0, sizeof(out_msg));
    if (in_pMsg == nullptr || in_uiLen < 3) {
        return -1;
    }
    // Octet 0 is the protocol discriminator, which the caller checks. The low nibble of octet 1 is
    // the call-reference length, followed by the reference and then the message type; longer than
    // 2 is refused.
    const unsigned int uiCrvLen = in_pMsg[1] & 0x0F;
    if (uiCrvLen > 2 || in_uiLen < 3 + uiCrvLen) {
        return -1;
    }
    unsigned short usCrv = 0;
    if (uiCrvLen == 1) {
        usCrv = in_pMsg[2];
        // On received messages the flag bit of the call reference is inverted. For example,
        // received octets 0x02 0x80 0x05 give crv 0x8005 ^ 0x8000 = 0x0005.
        if (in_bReceived) {
            usCrv ^= 0x80;
        }
    } else if (uiCrvLen == 2) {
        usCrv = static_cast<unsigned short>(in_pMsg[2] << 8 | in_pMsg[3]);
        if (in_bReceived) {
            usCrv ^= 0x8000;
        }
    }
    out_msg.crv_len = static_cast<unsigned char>(uiCrvLen);
    out_msg.crv = usCrv;
    out_msg.msg_type = in_pMsg[2 + uiCrvLen];

    unsigned int uiPos = 3 + uiCrvLen;
    // Element ids are read in the current codeset, which a locking shift changes for the rest of
    // the message.
    unsigned int uiCodeset = 0;
    while (uiPos < in_uiLen) {
        const unsigned char ucId = in_pMsg[uiPos];
        if ((ucId & 0x80) != 0) {
            // Single-octet element; a locking shift changes the codeset.
            if ((ucId & 0xF0) == 0x90 && (ucId & 0x08) == 0) {
                // For example, 0x95 locks codeset 5, while 0x9D has bit 0x08 set and leaves the
                // codeset as it was.
                uiCodeset = ucId & 0x07;
            }
            ++uiPos;
            continue;
        }
        // A variable-length element needs its id and length octet. A lone trailing id, or an
        // element overrunning the message, ends the walk, yet the result is still 0 with what was
        // found so far.
        if (uiPos + 1 >= in_uiLen) {
            break;
        }
        const unsigned int uiIeLen = in_pMsg[uiPos + 1];
        if (uiPos + 2 + uiIeLen > in_uiLen) {
            break;  // the element claims more octets than the message holds
        }
        const unsigned char* pContents = in_pMsg + uiPos + 2;
        // Only the first channel identification in codeset 0 is kept, its contents cut to
        // ZKIT_PARSED_CHAN_ID_MAX octets; chan_id_len is the copied length, not the element's.
        if (uiCodeset == 0 && ucId == Q931_IE_CHANNEL_ID && out_msg.chan_id_present == 0) {
            const unsigned int uiMaxCopy = ZKIT_PARSED_CHAN_ID_MAX;
            const unsigned int uiCopy = uiIeLen < uiMaxCopy ? uiIeLen : uiMaxCopy;
            out_msg.chan_id_present = 1;
            out_msg.chan_id_len = static_cast<unsigned char>(uiCopy);
            std::memcpy(out_msg.chan_id, pContents, uiCopy);
        } else if (uiCodeset == 0 && ucId == Q931_IE_RESTART_IND &&
                   out_msg.restart_ind_present == 0 && uiIeLen >= 1) {
            // Only the first restart indicator with at least one octet is kept, and only its first
            // octet.
            out_msg.restart_ind_present = 1;
            out_msg.restart_ind = pContents[0];
        }
        uiPos += 2 + uiIeLen;
    }
    return 0;
}

bool kitIsGlobalCrv(unsigned char in_ucLen, unsigned short in_usCrv)
{
    // The global call reference is value zero with the flag bit ignored: with length 1, both 0x00
    // and 0x80 are global. Length 0 is never global.
    if (in_ucLen == 1) {
        return (in_usCrv & 0x7F) == 0;
    }
    if (in_ucLen == 2) {
        return (in_usCrv & 0x7FFF) == 0;
    }
    return false;
}

unsigned char kitDChannelIfc(unsigned char in_ucIfc)
{
    // Signaling_Interface maps an interface to the one carrying its D channel. An out-of-range
    // interface or entry falls back to the interface itself.
    if (in_ucIfc < MAX_NUM_IFC && Signaling_Interface[in_ucIfc] < MAX_NUM_IFC) {
        return Signaling_Interface[in_ucIfc];
    }
    return in_ucIfc;
}

int kitPostStatus(unsigned short in_usChanType, unsigned char in_ucStatus, unsigned char in_ucValue)
{
    l4_ce_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    // An indication tied to no call, so lci is CONN_ID_INVALID; status and value ride in cause[0]
    // and cause[1].
    msg.primitive = N_STATUS_INDICATION;
    msg.lci = CONN_ID_INVALID;
    msg.cause[0] = in_ucStatus;
    msg.cause[1] = in_ucValue;
    msg.lci_chantype = in_usChanType;
    return nls_ce_snd(&msg) == 0 ? 0 : -1;
}

} // namespace isdnkit

using namespace isdnkit;

extern "C" {

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------
int porinit(void)
{
    // Order of setup: timers, the shared L3L2 and CASGD areas (zeroed only when present), priinit,
    // the drivers, and the engines last.
    assertTsLinkStarting();
    (void)manipulate_ints(ZKIT_INTS_ENABLE, 0);
    kitResetTimers();
    if (L3L2 != nullptr) {
        std::memset(L3L2, 0, sizeof(*L3L2));
    }
    if (CASGD != nullptr) {
        std::memset(CASGD, 0, sizeof(*CASGD));
    }
    priinit();
    initLldSystem();
    // An engine refusal makes porinit return -1 even though everything before it is already set
    // up.
    return kitEngines().init() < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Layer-4 requests
// ---------------------------------------------------------------------------
int l4_ceproc(l4_ce_l3_msg* in_pMsg, int /*in_iFlags*/)
{
    if (in_pMsg == nullptr) {
        fatal_error("l4_ceproc : no message");
        return -1;
    }
    l4_ce_l3_msg& msg = *in_pMsg;
    // Each branch either passes the message's buffer on or releases it. Any primitive not listed,
    // such as a connect, is a call request.
    switch (msg.primitive) {
    case N_START_RQ:
        releaseL4Data(msg);
        return doStartRq();
    case N_STAT_RQ:
        return statusRequest(msg);
    case N_GET_LAYER_PARM_RQ:
    case N_GET_LAYER_STATS_RQ:
    case N_SET_LAYER_PARM_RQ:
        log_msg("l4_ceproc : layer parameter and statistics requests are not supported");
        releaseL4Data(msg);
        return -1;
    case N_CHAN_OPEN_RQ:
    case N_CHAN_CLOSE_RQ:
        // The port's channel filter answers these; nothing for the kit.
        releaseL4Data(msg);
        return 0;
    default:
        return callRequest(msg);
    }
}

int ce_pri_proc(l4_ce_l3_msg* in_pMsg)
{
    if (in_pMsg == nullptr) {
        return -1;
    }
    // A refusal releases the data. For a connect, it also frees the record and sends layer 4 a
    // disconnect indication.
    if (kitEngines().callFromCe(*in_pMsg) < 0) {
        refuseCeRequest(*in_pMsg);
        return -1;
    }
    return 0;
}

int ce_cas_proc(l4_ce_l3_msg* in_pMsg)
{
    if (in_pMsg == nullptr) {
        return -1;
    }
    if (kitEngines().casFromCe(*in_pMsg) < 0) {
        refuseCeRequest(*in_pMsg);
        return -1;
    }
    return 0;
}

int nls_ce_proc(l4_ce_l3_msg* in_pMsg)
{
    if (in_pMsg == nullptr) {
        return -1;
    }
    // Messages from call control to layer 4 are handed to ce_l4el_snd unchecked; the result is
    // always 0.
    ce_l4el_snd(in_pMsg);
    return 0;
}

// ---------------------------------------------------------------------------
// Layer 2 <-> layer 3
// ---------------------------------------------------------------------------
int l2_pri_proc(l2_l3_msg* in_pMsg)
{
    if (in_pMsg == nullptr) {
        return -1;
    }
    l2_l3_msg& msg = *in_pMsg;
    // pchan carries the interface in its high byte.
    const unsigned int uiIfc = msg.pchan >> 8;
    if (uiIfc >= MAX_NUM_IFC) {
        log_msg("l2_pri_proc : message for an unknown interface");
        log_hex(msg.pchan);
        releaseL2Data(msg);
        return -1;
    }
    const unsigned char ucIfc = static_cast<unsigned char>(uiIfc);
    // Every message is traced before it is handled, including ones later refused.
    priLogMsg(ucIfc, &msg, 0);
    if (msg.prim != DL_DA_IN) {
        // The primitive is saved before pri_infrequent_dl_proc runs, so the engine is told about
        // link establish and release indications and confirms as they were received.
        const unsigned char ucPrim = msg.prim;
        pri_infrequent_dl_proc(ucIfc, &msg);
        if (ucPrim == DL_EST_IN || ucPrim == DL_EST_CF || ucPrim == DL_REL_IN || ucPrim == DL_REL_CF) {
            kitEngines().dataLinkChanged(ucIfc, ucPrim);
        }
        return 0;
    }
    pri_parsed_msg parsed;
    // A data indication must parse as a Q.931 header; the reference flag is inverted because the
    // message was received.
    if (msg.data == nullptr || msg.data_len == 0 ||
        kitParseL3(msg.data, msg.data_len, true, parsed) != 0) {
        log_msg("l2_pri_proc : malformed layer 3 message on interface");
        log_hex(ucIfc);
        releaseL2Data(msg);
        return -1;
    }
    // A RESTART or RESTART ACKNOWLEDGE with the global call reference goes to pri_q931_restart,
    // not to the engine. Record 0 serves as its scratch record, reset each time and loaded with
    // the reference and CES.
    if (msg.data[0] == Q931_PD &&
        (parsed.msg_type == Q931_RESTART || parsed.msg_type == Q931_RESTART_ACK) &&
        kitIsGlobalCrv(parsed.crv_len, parsed.crv) && PRIGD != nullptr) {
        pri_call_record& scratch = PRIGD->calls[0];
        kitCallSetFree(scratch);
        scratch.crv = parsed.crv;
        scratch.crv_len = parsed.crv_len;
        scratch.ces = msg.ces;
        pri_q931_restart(ucIfc, &msg, &parsed, &scratch);
        return 0;
    }
    // All other messages go to the call engine; if it refuses, the frame's buffer is released.
    if (kitEngines().callFromL2(ucIfc, msg, parsed) < 0) {
        releaseL2Data(msg);
        return -1;
    }
    return 0;
}

int l3_l2service(unsigned short /*in_usKey*/)
{
    // The message that layer 3 queued for layer 2 is read from the shared L3L2 area; the key
    // argument is unused.
    if (L3L2 == nullptr) {
        fatal_error("l3_l2service : no layer 3 to layer 2 area");
        return -1;
    }
    if (kitEngines().linkFromL3(*L3L2) < 0) {
        releaseL2Data(*L3L2);
        return -1;
    }
    return 0;
}

int lld_l2service(unsigned short /*in_usChanId*/)
{
    if (Lld_l2_ptr == nullptr) {
        fatal_error("lld_l2service : no driver message");
        return -1;
    }
    // Lld_l2_ptr is taken to point at the chantype member of a driver message; subtracting that
    // member's offset recovers the whole message.
    lld_l2_msg& msg =
        *reinterpret_cast<lld_l2_msg*>(Lld_l2_ptr - offsetof(lld_l2_msg, chantype));
    // Only data indications with a buffer own one; other driver messages have nothing to trace or
    // free.
    const bool bFrame = msg.prim == PH_DA_IN && msg.data != nullptr;
    if (bFrame && msg.len != 0) {
        logLapMsg(static_cast<unsigned char>(msg.chantype >> 8), 0, msg.data, msg.len);
    }
    if (kitEngines().linkFromDriver(msg) < 0) {
        if (bFrame) {
            (void)freebuf(msg.refnum, FREE_LLD_REFUSED);
        }
        return -1;
    }
    return 0;
}

int lld_cas_proc(lld_l2_msg* in_pMsg)
{
    if (in_pMsg == nullptr) {
        return -1;
    }
    // Unlike the other services, nothing is released here when the CAS engine refuses.
    return kitEngines().casFromDriver(*in_pMsg) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Management entity
// ---------------------------------------------------------------------------
// Runs on a board thread without mut_PREEMPT: it only reads the driver
// tables (filled before the start) and posts through the queue senders.
int lld_meservice(me_lld_cmds* in_pCmd)
{
    if (in_pCmd == nullptr) {
        return -1;
    }
    const unsigned int uiIfc = in_pCmd->chantype >> 8;
    if (uiIfc >= MAX_NUM_IFC) {
        in_pCmd->status = LLD_STATUS_BAD_COMMAND;
        log_msg("lld_meservice : record for an unknown interface");
        log_hex(in_pCmd->chantype);
        return -1;
    }
    unsigned char ucStatus = 0;
    unsigned char ucLine = 0;
    switch (in_pCmd->prim) {
    case MPH_AI:
        // MPH_AI reports the line active and MPH_DI inactive; any other primitive is refused with
        // LLD_STATUS_BAD_COMMAND.
        ucStatus = LINE_ACTIVE;
        ucLine = LINE_STAT_ACTIVATED;
        break;
    case MPH_DI:
        ucStatus = LINE_NOT_ACTIVE;
        ucLine = LINE_STAT_DEACTIVATED;
        break;
    default:
        in_pCmd->status = LLD_STATUS_BAD_COMMAND;
        log_msg("lld_meservice : unknown primitive");
        log_hex(in_pCmd->prim);
        return -1;
    }
    // Marked done before the follow-ups: the CAS activation state, a status indication to layer 4,
    // and a LINE_STAT to the D-channel driver when one is loaded (type_id non-zero).
    in_pCmd->status = LLD_STATUS_DONE;
    const unsigned char ucIfc = static_cast<unsigned char>(uiIfc);
    kitCasActivation(ucIfc, in_pCmd->prim == MPH_AI);
    (void)kitPostStatus(static_cast<unsigned short>(ucIfc << 8), ucStatus, 0);
    const lld_hdlc_entry& entry = Lld[uiIfc];
    if (entry.type_id != 0 && entry.from_me_cmd != nullptr) {
        sendMeCommand(entry.from_me_cmd, ucIfc, LINE_STAT, ucLine);
    }
    return 0;
}

void unload_lld_l2(unsigned short in_usChanId)
{
    // The entry is Lld[interface + channel], which must stay below MAX_NUM_IFC; for example,
    // 0x0102 selects entry 3. Its handlers become the stubs above, so later calls through it are
    // refused and their buffers freed.
    const unsigned int uiIfc = in_usChanId >> 8;
    const unsigned int uiChannel = in_usChanId & 0xFF;
    if (uiIfc >= MAX_NUM_IFC || uiChannel >= MAX_B_CH_CEPT || uiIfc + uiChannel >= MAX_NUM_IFC) {
        log_msg("unload_lld_l2 : channel outside the driver table");
        log_hex(in_usChanId);
        return;
    }
    lld_hdlc_entry& entry = Lld[uiIfc + uiChannel];
    entry.setup = stubChannel;
    entry.teardown = stubChannel;
    entry.from_me_cmd = stubMeCmd;
    entry.from_l2_cmd = stubL2Cmd;
    entry.to_l2_msg = stubL2Msg;
    entry.type_id = 0;
    entry.lld = nullptr;
}

unsigned short lookup_pchan(unsigned short in_usLci)
{
    // 0xFFFF means no channel: an lci past the last record, no record with that connection id, or
    // a record with no chantype.
    if (in_usLci > ZKIT_LAST_CALL_RECORD) {
        return 0xFFFF;
    }
    const int iRecord = kitCallByLci(in_usLci);
    if (iRecord < 0) {
        return 0xFFFF;
    }
    const unsigned short usChanType = PRIGD->calls[iRecord].chantype;
    return usChanType == ZKIT_CHANTYPE_NONE ? 0xFFFF : usChanType;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------
int insertTout(const kit_tout* in_pTout)
{
    // Starts a timer, or restarts it when one with the same id and arg is pending. Its deadline is
    // delay_ms from the current Globmsec.
    if (in_pTout == nullptr || in_pTout->handler == nullptr) {
        fatal_error("insertTout : timer without handler");
        return -1;
    }
    IntsGuard guard;
    TimerSlot* pSlot = nullptr;
    // A pending match is preferred and restarted in place; otherwise the first free slot is used.
    // A free slot seen earlier is replaced when a match turns up later in the scan.
    for (TimerSlot& slot : s_aTimers) {
        if (slot.m_bUsed && sameTimer(slot.m_tout, *in_pTout)) {
            pSlot = &slot;  // restart the running one
            break;
        }
        if (!slot.m_bUsed && pSlot == nullptr) {
            pSlot = &slot;
        }
    }
    if (pSlot == nullptr) {
        fatal_error("insertTout : timer list full");
        return -1;
    }
    pSlot->m_bUsed = true;
    pSlot->m_tout = *in_pTout;
    pSlot->m_ulDeadline = Globmsec + in_pTout->delay_ms;
    // A restart gets a new sequence number, so it counts as newer than every timer started before
    // it.
    pSlot->m_ulSeq = ++s_ulTimerSeq;
    // s_ulNextDue only moves down here; when it is 0 after a reset, it stays 0 and the next tick
    // scans.
    s_ulNextDue = std::min(s_ulNextDue, pSlot->m_ulDeadline);
    return 0;
}

int canTout(const kit_tout* in_pTout)
{
    if (in_pTout == nullptr) {
        return -1;
    }
    IntsGuard guard;
    bool bFound = false;
    // Every slot with the same id and arg is cleared. The result is -1 when none was pending, for
    // example a timer that already expired.
    for (TimerSlot& slot : s_aTimers) {
        if (slot.m_bUsed && sameTimer(slot.m_tout, *in_pTout)) {
            slot.m_bUsed = false;
            bFound = true;
        }
    }
    return bFound ? 0 : -1;
}

namespace {

// Runs the handlers of the timers due, then notes when the next one is.
void expireTimers()
{
    // Only timers that were pending when the tick began expire in it, so a
    // handler that starts a timer of 0 ms cannot keep the tick running.
    const unsigned long ulLastSeq = s_ulTimerSeq;
    for (;;) {
        TimerSlot* pNext = nullptr;
        {
            IntsGuard guard;
            for (TimerSlot& slot : s_aTimers) {
                // Due means used, started no later than the tick began, and deadline reached.
                if (!slot.m_bUsed || slot.m_ulSeq > ulLastSeq || slot.m_ulDeadline > Globmsec) {
                    continue;
                }
                // Earliest deadline first, ties by start order: two timers both due at 500 with
                // seq 7 and 4 run seq 4 first.
                if (pNext == nullptr || slot.m_ulDeadline < pNext->m_ulDeadline ||
                    (slot.m_ulDeadline == pNext->m_ulDeadline && slot.m_ulSeq < pNext->m_ulSeq)) {
                    pNext = &slot;
                }
            }
            if (pNext != nullptr) {
                // The slot is freed under the guard before the handler runs, so the handler may
                // restart the same timer or reuse the slot.
                pNext->m_bUsed = false;
            }
        }
        if (pNext == nullptr) {
            break;
        }
        // The handler runs from a copy and outside the guard, so it can insert or cancel timers
        // itself.
        const kit_tout tout = pNext->m_tout;
        tout.handler(tout.id, tout.arg);
    }
    IntsGuard guard;
    // Stays ~0UL when nothing is pending, so timer_tick does not scan again until insertTout
    // lowers it.
    unsigned long ulNext = ~0UL;
    for (const TimerSlot& slot : s_aTimers) {
        if (slot.m_bUsed) {
            ulNext = std::min(ulNext, slot.m_ulDeadline);
        }
    }
    s_ulNextDue = ulNext;
}

} // namespace

void timer_tick(void)
{
    // Globmsec advances by ZKIT_TICK_MS per call; every timer deadline is measured against it.
    Globmsec += ZKIT_TICK_MS;
    bool bDue = false;
    {
        IntsGuard guard;
        // s_ulNextDue is read under the guard because insertTout may change it at the same time.
        bDue = Globmsec >= s_ulNextDue;
    }
    if (bDue) {
        expireTimers();
    }
    // The engines tick on every call, after any due timers have run.
    kitEngines().tick(ZKIT_TICK_MS);
}

void release_timers(void)
{
    // Each pending timer gets its full delay again from now, and s_ulNextDue = 0 makes the next
    // tick recompute the next due time.
    IntsGuard guard;
    s_ulNextDue = 0;
    for (TimerSlot& slot : s_aTimers) {
        if (slot.m_bUsed) {
            slot.m_ulDeadline = Globmsec + slot.m_tout.delay_ms;
        }
    }
}

// ---------------------------------------------------------------------------
// Q.931 routines
// ---------------------------------------------------------------------------
int pri_l2_snd(unsigned char in_ucIfc, unsigned char in_ucPrim, unsigned char* in_pBuf,
               unsigned short in_usLen, unsigned short in_usRefnum, unsigned char in_ucCes)
{
    // An unknown interface refuses the send and returns the buffer, if any, to the pool.
    if (in_ucIfc >= MAX_NUM_IFC) {
        log_msg("pri_l2_snd : unknown interface");
        log_hex(in_ucIfc);
        if (in_pBuf != nullptr) {
            (void)freebuf(in_usRefnum, FREE_L2_SEND_REFUSED);
        }
        return -1;
    }
    l2_l3_msg msg;
    std::memset(&msg, 0, sizeof(msg));
    // pchan names the D-channel interface, while the trace uses the interface the caller gave.
    msg.pchan = static_cast<unsigned short>(kitDChannelIfc(in_ucIfc) << 8);
    msg.prim = in_ucPrim;
    msg.ces = in_ucCes;
    msg.data = in_pBuf;
    msg.data_len = in_usLen;
    msg.refnum = in_usRefnum;
    priLogMsg(in_ucIfc, &msg, 1);
    return l3_l2_snd(&msg) == 0 ? 0 : -1;
}

int pri_send_status_w_cause(unsigned char in_ucIfc, unsigned char* in_pBuf,
                            unsigned short in_usRefnum, unsigned char in_ucState,
                            unsigned short in_usCrv, pri_call_record* in_pRecord,
                            unsigned char in_ucCause)
{
    if (in_pBuf == nullptr || in_ucIfc >= MAX_NUM_IFC) {
        log_msg("pri_send_status_w_cause : no buffer or unknown interface");
        return -1;
    }
    // Without a record, a two-octet reference and CES 0 are used. A record's length above 2 is
    // capped at 2, and a length of 0 writes no reference octets.
    unsigned char ucCrvLen = in_pRecord != nullptr ? in_pRecord->crv_len : 2;
    if (ucCrvLen > 2) {
        ucCrvLen = 2;
    }
    // The message starts ZKIT_L2_HEADROOM octets into the buffer, and usLen counts those octets
    // too. With a two-octet reference the message takes 12 octets: discriminator, length, 2 of
    // reference, type, 4 of cause element, 3 of call state element.
    unsigned short usLen = ZKIT_L2_HEADROOM;
    in_pBuf[usLen++] = Q931_PD;
    in_pBuf[usLen++] = ucCrvLen;
    if (ucCrvLen == 1) {
        in_pBuf[usLen++] = static_cast<unsigned char>(in_usCrv & 0xFF);
    } else if (ucCrvLen == 2) {
        in_pBuf[usLen++] = static_cast<unsigned char>(in_usCrv >> 8);
        in_pBuf[usLen++] = static_cast<unsigned char>(in_usCrv & 0xFF);
    }
    in_pBuf[usLen++] = Q931_STATUS;
    in_pBuf[usLen++] = Q931_IE_CAUSE;
    in_pBuf[usLen++] = 2;
    // Coding standard ITU-T; location: user, or public network serving the
    // local user on the network side.
    in_pBuf[usLen++] = static_cast<unsigned char>(0x80 | (Network_side[in_ucIfc] ? 0x02 : 0x00));
    in_pBuf[usLen++] = in_ucCause;
    in_pBuf[usLen++] = Q931_IE_CALL_STATE;
    in_pBuf[usLen++] = 1;
    // Only the low six bits of the state are sent; for example, 0x4A becomes 0x0A.
    in_pBuf[usLen++] = static_cast<unsigned char>(in_ucState & 0x3F);
    return pri_l2_snd(in_ucIfc, DL_DA_RQ, in_pBuf, usLen, in_usRefnum,
                      in_pRecord != nullptr ? in_pRecord->ces : 0);
}

int pri_end_call(unsigned char in_ucIfc, pri_call_record* in_pRecord, unsigned char in_ucCode)
{
    // Only records inside PRIGD->calls are passed on to the engine.
    if (recordIndex(in_pRecord) < 0) {
        log_msg("pri_end_call : not a call record");
        return -1;
    }
    return kitEngines().endCall(in_ucIfc, *in_pRecord, in_ucCode) < 0 ? -1 : 0;
}

int pri_timer(unsigned char in_ucOp, unsigned char in_ucTimer, unsigned int in_uiDelayMs,
              pri_call_record* in_pRecord)
{
    // Only records inside PRIGD->calls can own timers, because the timer carries the record's
    // index as its argument.
    const int iRecord = recordIndex(in_pRecord);
    if (iRecord < 0) {
        log_msg("pri_timer : not a call record");
        return -1;
    }
    // Timer 0 means the record's current timer; if none is running, there is nothing to start or
    // stop.
    const unsigned char ucTimer = in_ucTimer != 0 ? in_ucTimer : in_pRecord->timer;
    if (ucTimer == 0) {
        return -1;
    }
    const unsigned int uiIfc = (in_pRecord->chantype >> 8) & 0xFF;
    kit_tout tout;
    tout.delay_ms = in_uiDelayMs;
    // For example, interface 3 and timer 0x0A give id 0x0300000A with the record index as arg;
    // callTimerHandler splits them back.
    tout.id = uiIfc << 24 | ucTimer;
    tout.arg = static_cast<unsigned int>(iRecord);
    tout.handler = callTimerHandler;
    switch (in_ucOp) {
    case PRI_TIMER_START:
        // A record runs one timer at a time. Starting a different one cancels the old one first;
        // starting the same one restarts it through insertTout.
        if (in_pRecord->timer != 0 && in_pRecord->timer != ucTimer) {
            kit_tout old = tout;
            old.id = uiIfc << 24 | in_pRecord->timer;
            (void)canTout(&old);
        }
        if (insertTout(&tout) != 0) {
            return -1;
        }
        in_pRecord->timer = ucTimer;
        return 0;
    case PRI_TIMER_STOP:
        // record.timer is cleared only when it names this timer. canTout's -1 reports that nothing
        // was pending.
        if (in_pRecord->timer == ucTimer) {
            in_pRecord->timer = 0;
        }
        return canTout(&tout);
    default:
        log_msg("pri_timer : unknown operation");
        return -1;
    }
}

int pri_signal(unsigned short in_usChanType, unsigned char /*in_ucFlags*/, unsigned char in_ucSignal)
{
    // The kit plays no in-band signals on PRI; the request is only traced.
    if (Lognls) {
        log_msg("pri_signal : chantype/signal");
        log_hex(in_usChanType);
        log_hex(in_ucSignal);
    }
    return 0;
}

int do_est_rq(unsigned char in_ucIfc, unsigned char in_ucCes)
{
    // Asks layer 2 to establish the data link on the interface's D channel for the given CES.
    if (in_ucIfc >= MAX_NUM_IFC) {
        log_msg("do_est_rq : unknown interface");
        log_hex(in_ucIfc);
        return -1;
    }
    return sendToLayer2(in_ucIfc, DL_EST_RQ, in_ucCes);
}

void pri_error(unsigned char in_ucIfc, unsigned short in_usCode, unsigned short in_usWhere)
{
    log_msg("NLS_TRACE pri_error interface/code/where");
    log_hex(in_ucIfc);
    log_hex(in_usCode);
    log_hex(in_usWhere);
}

int pri_cmp_crv(const pri_call_record* in_pRecord, unsigned short in_usCrv, unsigned char in_ucCrvLen)
{
    // 1 only when both length and value are equal, flag bit included; a null record gives 0.
    return in_pRecord != nullptr && in_pRecord->crv_len == in_ucCrvLen &&
                   in_pRecord->crv == in_usCrv
               ? 1
               : 0;
}

} // extern "C"
