/*
 * Functions that the ISDN stack kit calls in its host, the stack port, by
 * these plain C names.  The port defines every one of them; a program that
 * links the kit without the port (the kit's tests) defines them as doubles.
 *
 * Threads: unless stated, the kit calls them on the thread that runs kit
 * code with mut_PREEMPT held (a layer thread, the requester inside
 * l4_ce_snd, or the 10 ms tick).
 */
#ifndef ISDNKIT_ZKIT_PORT_H
#define ISDNKIT_ZKIT_PORT_H

#include <isdnkit/zkit.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Stack link state ---------------------------------------------------- */
enum TsLinkState {
    STOPPED_TSLINK_STATE = 0,
    STARTING_TSLINK_STATE = 1,
    STARTED_TSLINK_STATE = 2
};
bool        setTsLinkState(enum TsLinkState in_eNewState);  /* do_start_rq: STARTED */
bool        isTsLinkStarted(void);
void        assertTsLinkStarted(void);
void        assertTsLinkStarting(void);                     /* porinit, do_start_rq */
const char* getTsLinkStateStr(enum TsLinkState in_eState);

/* ---- Layer-4 exit and interrupt hook -------------------------------------- */
/* Every indication for layer 4 (on the S3CE thread, from nls_ce_proc). */
void ce_l4el_snd(l4_ce_l3_msg* in_pMsg);
/* Code 6: returns the value to restore; code 5 with that value; code 3 once. */
int  manipulate_ints(int in_iOp, int in_iSaved);

/* ---- Stack buffers ---------------------------------------------------------- */
/* 0 and the buffer (pointer may be null when it failed its check), -1 none. */
int getbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf,
                   unsigned short* out_pRefnum, const char* in_szOrigin, int in_iLine);
int lldgetbuf_telvaro(unsigned short in_usSize, unsigned char** out_ppBuf,
                      unsigned short* out_pRefnum);
int freebuf(unsigned short in_usRefnum, unsigned short in_usCode);   /* 0, -1 unknown id */
int checkbuf(unsigned short in_usRefnum);                            /* 0 intact, -1 */
int checkL4CeL3Msg_telvaro(l4_ce_l3_msg* in_pMsg, int in_iHeaderSize, int in_iVarSize);

/* ---- Queue senders (copy the record before returning; return 0) ------------- */
int ce_nls_snd(l4_ce_l3_msg* in_pMsg);   /* CES3 -> ce_pri_proc / ce_cas_proc */
int nls_ce_snd(l4_ce_l3_msg* in_pMsg);   /* S3CE -> nls_ce_proc */
int l2_nls_snd(l2_l3_msg* in_pMsg);      /* L2S3 -> l2_pri_proc */
int l3_l2_snd(l2_l3_msg* in_pMsg);       /* L3L2 -> l3_l2service (any thread of the kit) */
int lld_l2_snd(lld_l2_msg* in_pMsg);     /* LLL2 -> lld_l2service / lld_cas_proc; board threads too */

/* ---- Trace hooks ---------------------------------------------------------- */
void        log_msg(const char* in_szText);
void        log_hex(unsigned long in_ulValue);                 /* low 16 bits */
void        log_hex_string(const unsigned char* in_pBytes, int in_iCount);
void        log_stat(unsigned short in_usCode);
void        fatal_error(const char* in_szText);                /* returns to the kit */
void        log_init(void);
const char* getStatCauseStr(unsigned short in_usCode);
const char* log_GetTimerName(int in_iType);
const char* getZurediduLogModuleName(int in_iModule);

/* LAPD and Q.931 trace decoders */
void log_new_lap_state(unsigned char in_ucIfc);                 /* reads Lap_data->state */
void log_lap(unsigned char in_ucIfc, int in_iSent, unsigned short in_usToken);
void logLapMsg(unsigned char in_ucIfc, int in_iDirection, const unsigned char* in_pFrame,
               int in_iLength);                                  /* direction 1: sent */
void priLogMsg(unsigned char in_ucIfc, l2_l3_msg* in_pMsg, int in_iSent);

/* ---- Channel logs, per-call logs, call-state hooks ------------------------- */
bool isLoggerEnabled(unsigned short in_usChanType, int in_iLevel);
void ChannelLogf(unsigned short in_usChanType, int in_iLevelIndex, int in_iModule,
                 const char* in_szFormat, ...) __attribute__((format(printf, 4, 5)));
void ChannelLog(unsigned short in_usChanType, int in_iLevelIndex, int in_iModule,
                const char* in_szText);
/* Sending a SETUP that carries a call id; the CAS call start. */
void        callStart(unsigned short in_usChanType, const char* in_szCallId);
/* Receiving a SETUP: a new call id; the kit copies the text with its NUL. */
const char* callStartWithNewId(unsigned short in_usChanType);
void        callEnd(unsigned short in_usChanType);
/* After the kit changed a call record's NLS_state. */
void pri_state_chg_proc(unsigned char in_ucIfc, unsigned char in_ucPrevState,
                        unsigned char in_ucPrim, unsigned short in_usChanType,
                        pri_call_record* in_pRecord);
void cas_state_chg_proc(unsigned char in_ucPrevState, cas_call_record* in_pRecord);

/* ---- The port's own versions of kit routines -------------------------------- */
void priinit(void);                                             /* from porinit */
void printInterfaces(void);                                     /* end of do_start_rq */
/* l2_pri_proc: a RESTART / RESTART ACKNOWLEDGE on the global call reference;
 * the routine owns the message's buffer. */
void pri_q931_restart(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg, pri_parsed_msg* in_pMsg,
                      pri_call_record* in_pRecord);
/* l2_pri_proc: every primitive but DL_DA_IN. */
void pri_infrequent_dl_proc(unsigned char in_ucIfc, l2_l3_msg* in_pL2Msg);
/* Kit timer handler of T309 (id interface << 24 | 67, argument the record). */
void handle_T309_timer(unsigned int in_uiId, unsigned int in_uiRecord);
/* 0 when the octet groups fit the layout, else ~index of the first misfit. */
int  pri_chk_extbit(const unsigned char* in_pOctets, unsigned short in_usCount,
                    unsigned int in_uiLayout, unsigned int* inout_puiPresent);
/* Index of an octet inside group (3..) of an element's contents, -1 none. */
int  pri_locate_subfield(const unsigned char* in_pOctets, unsigned short in_usCount,
                         int in_iGroup, int in_iOffset);

/* ---- Line drivers ------------------------------------------------------------- */
int            initLldManager(void);                            /* init_lld_system */
unsigned short determine_lld(unsigned short in_usChanId, unsigned short in_usUnused);
/* Entries that the driver framework puts into the kit's tables. */
unsigned short LldInit(unsigned short in_usIndex);
void LldLoad(unsigned short in_usChanId);
void LldUnload(unsigned short in_usChanId);
void LldSetup(unsigned char in_ucIfc);
void LldFromMeCmd(void* in_pMeLld);
void LldHdlcSetup(unsigned short in_usChanId);
void LldHdlcTeardown(unsigned short in_usChanId);
void LldHdlcFromMeCmd(void* in_pMeLld);
void LldHdlcFromL2Cmd(l2_lld_cmds* in_pL2Lld);
void LldHdlcToL2Msg(lld_l2_msg* in_pMsg);

#ifdef __cplusplus
}
#endif

#endif /* ISDNKIT_ZKIT_PORT_H */
