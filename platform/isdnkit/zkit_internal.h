// Inside the ISDN stack kit: the seam between the kit's entry points and its
// protocol engines, and helpers on the kit's data that the engines share.
//
// The entries (zkit_entries.cpp) do the plumbing: queues, buffers, driver
// tables, timers, call-record bookkeeping.  Everything that needs Q.921 or
// Q.931 goes through one KitEngines object.  The default object answers
// every call with a failure (-1); the entry then releases what the message
// carried.  Buffer rule: when an engine call returns 0 the engine owns the
// stack buffer that the message names (refnum); when it returns < 0 the
// entry frees it.
#ifndef ISDNKIT_ZKIT_INTERNAL_H
#define ISDNKIT_ZKIT_INTERNAL_H

#include <isdnkit/zkit.h>

namespace isdnkit {

class KitEngines {
public:
    virtual ~KitEngines();

    // porinit, after priinit and init_lld_system: build the per-interface
    // engines from the kit tables (NumIfcUsed, Interface_type, Swv_model,
    // Network_side, Sigtei, Signaling_Interface ...).  NFAS groups are set up
    // by the port after porinit, so read Signaling_Interface again in
    // startInterface.
    virtual int init();

    // do_start_rq, for each PRI interface whose D-channel driver was loaded
    // and set up (Sigtei[i][0] != 241): the data link of the interface.
    virtual int startInterface(unsigned char in_ucIfc);

    // timer_tick: in_uiMs elapsed (10), mut_PREEMPT held.
    virtual void tick(unsigned int in_uiMs);

    // ce_pri_proc: a layer-4 request for a PRI interface (CES3 thread).  For
    // N_CONN_RQ the call record in_msg.lci already exists (kitCallAlloc).
    virtual int callFromCe(l4_ce_l3_msg& in_msg);

    // l2_pri_proc: DL_DA_IN that is not a RESTART / RESTART ACKNOWLEDGE on
    // the global call reference (L2S3 thread).  in_parsed holds the header
    // fields, Channel identification and Restart indicator.
    virtual int callFromL2(unsigned char in_ucIfc, l2_l3_msg& in_msg,
                           const pri_parsed_msg& in_parsed);

    // l2_pri_proc, after the port's pri_infrequent_dl_proc handled DL_EST_IN,
    // DL_EST_CF, DL_REL_IN or DL_REL_CF of a D-channel interface: the link
    // state for the call engine (the port already did the data-link
    // procedures: LINE_READY, T309, STATUS ENQUIRY, clearing; the engine
    // runs no copy of its own).
    virtual void dataLinkChanged(unsigned char in_ucIfc, unsigned char in_ucPrim);

    // pri_end_call: end the call of a record (the port's restart and
    // data-link procedures; NLS_state already set by the caller).
    virtual int endCall(unsigned char in_ucIfc, pri_call_record& in_record,
                        unsigned char in_ucCode);

    // A call timer started with pri_timer(PRI_TIMER_START, ...) expired.
    virtual void callTimerExpired(unsigned char in_ucIfc, unsigned char in_ucTimer,
                                  unsigned int in_uiRecord);

    // l3_l2service: DL_EST_RQ, DL_REL_RQ, DL_DA_RQ, DL_U_DA_RQ from layer 3
    // (L3L2 thread).  in_msg.pchan >> 8 is the D-channel interface.
    virtual int linkFromL3(l2_l3_msg& in_msg);

    // lld_l2service: PH_DA_IN (a received frame), PH_AI, PH_DI from the
    // D-channel driver (LLL2 thread).
    virtual int linkFromDriver(lld_l2_msg& in_msg);

    // ce_cas_proc / lld_cas_proc: CAS interfaces.
    virtual int casFromCe(l4_ce_l3_msg& in_msg);
    virtual int casFromDriver(lld_l2_msg& in_msg);
};

// The engines behind the entries.  Until setKitEngines is called they are
// the kit's own (kitStackEngines); null installs engines that refuse
// everything (the entries' own tests).  Not owned.  Set before porinit,
// from one thread.
void        setKitEngines(KitEngines* in_pEngines);
KitEngines& kitEngines();
// The kit's Q.921 / Q.931 engines (zkit_engines.cpp): one data link per
// D-channel interface, one call control per D-channel (NFAS group).  init
// drops every engine and call; startInterface builds the interface's.
KitEngines& kitStackEngines();

// ---- Call records (PRIGD->calls, 1..992) -------------------------------
// Takes the first free record (conn_id 0xFFFF), puts it in the free state,
// then conn_id = index (the connection id), chantype as given.  Index, or -1.
int  kitCallAlloc(unsigned short in_usChanType);
// Puts a record back into the free state.
void kitCallFree(unsigned int in_uiRecord);
// Index of the record with that connection id, or -1.
int  kitCallByLci(unsigned short in_usLci);
// The free state of one record.
void kitCallSetFree(pri_call_record& out_record);

// ---- Q.931 header and restart fields ------------------------------------
// Parses a layer-3 message (from its protocol discriminator) into out_msg:
// type, call reference (flag inverted when in_bReceived), the first Channel
// identification and Restart indicator of codeset 0.  Every length is
// checked; -1 when the header does not fit.
int  kitParseL3(const unsigned char* in_pMsg, unsigned int in_uiLen, bool in_bReceived,
                pri_parsed_msg& out_msg);
// The global call reference: all bits but the flag are 0.
bool kitIsGlobalCrv(unsigned char in_ucLen, unsigned short in_usCrv);

// ---- Interfaces -----------------------------------------------------------
// The interface whose D-channel carries in_ucIfc's signalling.
unsigned char kitDChannelIfc(unsigned char in_ucIfc);
// Posts an N_STATUS_INDICATION to layer 4 through nls_ce_snd.
int  kitPostStatus(unsigned short in_usChanType, unsigned char in_ucStatus,
                   unsigned char in_ucValue);

// ---- CAS layer (zkit_cas_engine.cpp) ------------------------------------
// One loop-start FXO engine per CAS interface whose driver is in Lld_NI.
// Reset drops every line; tick reads every line's bits (timer_tick).
void kitCasReset();
int  kitCasFromCe(l4_ce_l3_msg& in_msg);
int  kitCasFromDriver(lld_l2_msg& in_msg);
void kitCasTick();
// The management entity heard MPH_AI / MPH_DI from an interface's driver.
// Only activated lines are read: before its start a line's bits mean
// nothing.  The first tick after the activation answers the line's start-up
// with current feed.
void kitCasActivation(unsigned char in_ucIfc, bool in_bActive);

// ---- Reset for tests --------------------------------------------------------
// Puts every kit global back to its load-time value, empties the timer list.
void kitResetForTest();
// Pending kit timers.
unsigned int kitPendingTimers();

} // namespace isdnkit

#endif // ISDNKIT_ZKIT_INTERNAL_H
