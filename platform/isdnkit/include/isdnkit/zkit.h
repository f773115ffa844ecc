/*
 * The ISDN stack kit as the stack port sees it: constants, the records that
 * cross the kit's entries, the kit's global data (read and written by layout)
 * and the kit's C entry points.
 *
 * Every record and table whose bytes the port reads or writes is pinned here
 * with static assertions on its size and field offsets; bytes marked "kit_"
 * belong to the kit alone.  The header compiles as C (C11) and as C++.
 *
 * Channel id (chantype): interface 0..31 in the high byte, channel in the low
 * byte; channel 255 names the interface itself, channel 0 its D-channel.
 */
#ifndef ISDNKIT_ZKIT_H
#define ISDNKIT_ZKIT_H

#include <stddef.h>
#include <stdint.h>
#include <pthread.h>

#ifdef __cplusplus
#define ZKIT_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define ZKIT_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* ------------------------------------------------------------------------ */
/* Limits                                                                    */
/* ------------------------------------------------------------------------ */
enum {
    MAX_NUM_IFC = 32,                 /* interfaces 0..31 */
    MAX_B_CH_CEPT = 30,               /* driver channels 0..29 */
    ZKIT_NUM_CALL_RECORDS = 993,      /* record 0 is scratch, 1..992 are calls */
    ZKIT_FIRST_CALL_RECORD = 1,
    ZKIT_LAST_CALL_RECORD = 992,
    ZKIT_BCHAN_STATUS_ENTRIES = 31,   /* B-channel status entries per interface */
    ZKIT_NUM_THREADS = 8,             /* entries of Tsi_Threads */
    ZKIT_NUM_EXTRA_CHAN_ID = 32,
    ZKIT_TICK_MS = 10                 /* one timer_tick is 10 ms */
};

#define CONN_ID_INVALID       0xFFFFu  /* lci: no connection */
#define ZKIT_CHANTYPE_NONE    0x00FFu  /* call record chantype: no channel */
#define ZKIT_CHANNEL_IFC      0xFFu    /* channel 255: the interface itself */
#define ZKIT_NO_INTERFACE     0xFFu    /* Signaling_Interface / NFAS next: none */
#define ZKIT_NO_TEI           241u     /* 0xF1 in a TEI cup parameter: no TEI */
#define ZKIT_REQUEST_SRC      0xFFu    /* byte 11 of a layer-4 request */

/* Interface types (Interface_type) */
enum {
    INTERFACE_TYPE_ISDN_BRI = 0,
    INTERFACE_TYPE_HDLC = 1,
    INTERFACE_TYPE_ISDN_PRI = 2,
    INTERFACE_TYPE_CAS_T1 = 3,
    INTERFACE_TYPE_CAS_E1 = 4,
    INTERFACE_TYPE_RAW = 6
};

/* Switch variants (Swv_model, cup_parms.swv_model without bit 7) */
enum {
    SWV_4ESS = 10,
    SWV_AUS_PRI = 11,
    SWV_5ESS_PRI = 12,
    SWV_NET5 = 13,
    SWV_INS_PRI = 14,
    SWV_DMS_PRI = 15,
    SWV_US_NI2_PRI = 16,
    SWV_QSIG = 17,
    SWV_QSIG_OVER_T1 = 30,
    SWV_HONG_KONG_PRI = 31,
    SWV_CAS_T1_WINK_START = 50,
    SWV_CAS_T1_FXS_GROUND_START = 51,
    SWV_CAS_T1_FXS_LOOP_START = 52,
    SWV_CAS_T1_FXO = 66,
    SWV_CAS_T1_IMMED_START = 69,
    SWV_CAS_T1_DELAY_DIAL = 70
};
#define SWV_NETWORK_SIDE 0x80u        /* bit 7 of cup_parms.swv_model */

/* ------------------------------------------------------------------------ */
/* Layer-4 primitives (l4_ce_l3_msg.primitive)                               */
/* ------------------------------------------------------------------------ */
/* Requests, layer 4 to the kit */
enum {
    N_CONN_RQ = 0,
    N_CONN_RS = 1,
    N_DISC_RQ = 2,
    N_REL_RQ = 3,
    N_DATA_RQ = 4,
    N_STAT_RQ = 7,
    N_START_RQ = 10,
    N_ALERT_RQ = 50,
    N_REST_CHAN_RQ = 51,
    N_CALL_PROC_RQ = 54,
    N_PROG_RQ = 58,
    N_CONN_ACK_RQ = 59,
    N_FACILITY_RQ = 66,
    N_GET_LAYER_PARM_RQ = 80,
    N_GET_LAYER_STATS_RQ = 81,
    N_SET_LAYER_PARM_RQ = 82,
    N_CHAN_OPEN_RQ = 112,
    N_CHAN_CLOSE_RQ = 113,
    N_STAT_INQ_RQ = 114
};
/* N_STAT_RQ sub-commands (cause[0]) */
enum {
    N_STAT_RQ_STOP_L2 = 4,
    L2_EST_REQ = 14,
    B_CH_OOS = 15,
    B_CH_INS = 16,
    N_STAT_RQ_LOAD_PARMS = 17,
    B_CH_MAINT = 176
};
/* Indications and confirmations, the kit to layer 4 */
enum {
    N_CONNECT_INDICATION = 0,
    N_CONNECT_CONFIRM = 1,
    N_DISCONNECT_INDICATION = 2,
    N_DISCONNECT_CONFIRM = 3,
    N_DATA_INDICATION = 4,
    N_DATA_ACK_INDICATION = 5,
    N_EXPEDITED_DATA_INDICATION = 6,
    N_STATUS_INDICATION = 7,
    N_RESET_INDICATION = 8,
    N_RESET_CONFIRM = 9,
    N_SUPP_SVCS_INDICATION = 16,
    N_SUSPEND_CONFIRMATION = 32,
    N_RESUME_CONFIRMATION = 33,
    N_KEYPAD_INDICATION = 38,
    N_CONN_ACK_INDICATION = 50,
    N_CALL_PROCCEDING_INDICATION = 53,
    N_ALERT_INDICATION = 54,
    N_PROGRESS_INDICATION = 55,
    N_CALL_PRESENT_INDICATION = 56,
    N_RAW_Q931 = 64,
    N_CONGESTION_CONTROL_INDICATION = 65,
    N_FACILITY_INDICATION = 66,
    N_FACILITY_ACK_INDICATION = 67,
    N_FACILITY_REJ_INDICATION = 68,
    N_REGISTER_INDICATION = 69,
    N_USER_INFO_INDICATION = 70,
    N_GET_LAYER_PARM_CONFIRMATION = 80,
    N_GET_LAYER_STATS_CONFIRMATION = 81,
    N_CHAN_OPEN_CF = 112,
    N_CHAN_CLOSE_CF = 113
};

/* N_STATUS_INDICATION status codes (cause[0]) */
enum {
    STAT_ONHOOK = 0, STAT_OFFHOOK = 1, FATAL_ERROR = 2, START_ALERT = 3,
    STOP_ALERT = 4, CAUSE_IND = 5, DISPLAY_INFO = 6, SIGNAL_IND = 7,
    PROGRESS_IND = 8, FEATURE_IND = 9, LINE_NOT_ACTIVE = 10, LINE_ACTIVE = 11,
    TEI_REMOVED = 12, DISC_RCV = 13, UPDATE_PCHAN = 14, SPID_ERR = 15,
    NO_CHAN_ERR = 16, FACILITY_IND = 17, NOTIFY_IND = 18, INFO_RQ_IND = 19,
    TEI_REM_INFO = 20, SCREEN_UPDATE = 21, MISC_INFO = 22, ISDN_MSG = 23,
    PPP_ACTIVE = 24, PPP_UPDATE_PROF = 25, LINE_NOT_READY = 26, LINE_READY = 27,
    FMIC_CONN = 28, CALLW_ASK = 29, CALLW_NOT = 30, REMUSER_SUS = 31,
    REMUSER_RES = 32, SEND_COMPLETE = 33, CONN_RCV = 34, STATE_0_RCV = 35,
    DIVERTING_NOT = 36, DIVERTED_NOT = 37, REMUSER_HOLD = 38, REMUSER_ENDHOLD = 39,
    ECT_ALERTING = 40, ECT_ACTIVE = 41, TPTY_ACTIVE = 42, TPTY_DEACTIVE = 43,
    TPTY_HOLD = 44, PCHAN_NOT_ACTIVE = 45, PCHAN_ACTIVE = 46, DLCI_INFO = 47,
    ERR_REPORT = 48, LINK_READY = 49, LINK_NOT_READY = 50, BIT_RATE_CHANGE = 51,
    SWV_INFO = 59, LINE_PARMS_IN = 60, MORE_INFO_INDICATION = 61,
    RESTART_INCOMPAT_STATE = 62, T302_TIMEOUT = 63, RESTART_STATUS = 64,
    DISPLAY_CNAME = 65, SLOT_SEIZED = 66, SLOT_RELEASED = 67, DISC_SENT = 69,
    CALLER_ID_IN = 70, RING_CADENCE_STOPPED = 71, REMOTE_RING_BACK_DETECTED = 72,
    CHAN_SERVICE_IND = 80, CHAN_SERVICE_ACK_IND = 81
};

/* ------------------------------------------------------------------------ */
/* Layer 2-3 primitives (l2_l3_msg.prim) and LAPD trace tokens               */
/* ------------------------------------------------------------------------ */
enum {
    MDL_AS_RQ = 1, MDL_R_RQ = 2, MDL_X_RQ = 3, MDL_X_RS = 4, MDL_ER_RS = 5,
    MDL_U_DA_RQ = 6,
    DL_DA_RQ = 13, DL_EST_RQ = 14, DL_REL_RQ = 15, DL_U_DA_RQ = 16, DL_ST_RQ = 17,
    DL_EST_IN = 20, DL_REL_IN = 21, DL_U_DA_IN = 22, DL_DA_IN = 23,
    DL_EST_CF = 24, DL_REL_CF = 25
};
/* Frame and event tokens given to log_lap (_R response, _C command) */
enum {
    LAPTOK_DISC_R = 100, LAPTOK_DISC_C = 101, LAPTOK_DM_R = 110, LAPTOK_DM_C = 111,
    LAPTOK_FRMR_R = 120, LAPTOK_FRMR_C = 121, LAPTOK_I_R = 130, LAPTOK_I_C = 131,
    LAPTOK_REJ_R = 140, LAPTOK_REJ_C = 141, LAPTOK_RNR_C = 146, LAPTOK_RNR_R = 147,
    LAPTOK_RR_R = 150, LAPTOK_RR_C = 151, LAPTOK_SABM_R = 160, LAPTOK_SABM_C = 165,
    LAPTOK_SABME_R = 166, LAPTOK_SABME_C = 171, LAPTOK_UA_R = 180, LAPTOK_UA_C = 181,
    LAPTOK_UI_R = 190, LAPTOK_UI_C = 191, LAPTOK_SUPV_R = 200, LAPTOK_SUPV_C = 201,
    LAPTOK_XID_R = 210, LAPTOK_XID_C = 211, LAPTOK_SET_LOCAL_BUSY = 220,
    LAPTOK_CLR_LOCAL_BUSY = 225, LAPTOK_INCORRECT_FRAME = 230,
    LAPTOK_NO_TOKEN = 240, LAPTOK_T200_TIMEOUT = 253, LAPTOK_T203_TIMEOUT = 254
};
/* LAPD link states (lap_data.state) */
enum {
    LAPD_STATE_NULL = 0, LAPD_STATE_TEI_UNASSIGNED = 1, LAPD_STATE_ASS_WA_TEI = 2,
    LAPD_STATE_EST_WAIT_TEI = 3, LAPD_STATE_TEI_ASSIGNED = 4,
    LAPD_STATE_AWA_ESTAB = 5, LAPD_STATE_AWA_REL = 6,
    LAPD_STATE_MF_EST_NORM = 7, LAPD_STATE_TIMER_RECOV = 8
};

/* ------------------------------------------------------------------------ */
/* Driver (LLD) primitives, classes and types                                */
/* ------------------------------------------------------------------------ */
/* lld_l2_msg.prim and l2_lld_cmds.prim; PH_AI and PH_DI are also log tokens */
enum {
    PH_DA_RQ = 0x32,
    PH_DA_IN = 0x33,
    PH_AI = 0x34,
    PH_DI = 0x35,
    PH_RE_XMIT_RQ = 0x37
};
/* me_lld_cmds.prim */
enum {
    REQRAND = 0x0A,
    LINE_STAT = 0x0F,
    PH_AR = 0x36,
    U_AI_TIMEOUT = 0x40,
    MPH_AI = 0x60,
    MPH_DI = 0x80,
    GET_I430_ST = 0x81,
    ASSIGN_CH = 0xA2,
    RELEASE_CH = 0xA3,
    ENABLE_CH = 0xA4,
    DISABLE_CH = 0xA5,
    NI_RESET = 0xB0,
    NI_RESET_STATUS = 0xB1,
    NI_PH_AR = 0xB2,
    I430_PERSIST_DEACT = 0xB6,
    NI_LINE_READY = 0xBA,
    NI_LINE_NOT_READY = 0xBB,
    MPH_CAS_READ_RQ = 0xE0,
    MPH_CAS_WRITE_RQ = 0xE1,
    MPH_CAS_ANALOG_CALLER_ID_RQ = 0xE3,
    MPH_CAS_ANALOG_XMT_TONE_RQ = 0xE4,
    MPH_CAS_ANALOG_DIAL_DIGITS_READ_RQ = 0xE5,
    MPH_CAS_ANALOG_ACK_RQ = 0xE6,
    MPH_CAS_ANALOG_CALLSTART_RQ = 0xE7,
    MPH_CAS_ANALOG_OOS_RQ = 0xE8,
    MPH_CAS_ANALOG_INS_R = 0xE9
};
/* LINE_STAT line status (me_lld_cmds.u.raw[0]) */
enum { LINE_STAT_DEACTIVATED = 10, LINE_STAT_ACTIVATED = 11 };
/* Status byte of a driver command record */
enum { LLD_STATUS_DONE = 0, LLD_STATUS_BAD_COMMAND = 1, LLD_STATUS_SENT = 0xFF };
/* Driver classes and type ids */
enum { LLD_CLASS_HDLC = 3, LLD_CLASS_NI = 5 };
enum {
    LLD_TYPE_HDLC_KORVANI = 0x30F8,
    LLD_TYPE_NI_KORVANI = 0x51F0,
    LLD_TYPE_NI_KORVANI_FXO = 0x51F1,
    LLD_TYPE_END = 0xFFFF            /* end mark of Lld_init_data */
};

/* ------------------------------------------------------------------------ */
/* PRI call and interface states                                             */
/* ------------------------------------------------------------------------ */
enum {
    NLS_STATE_NULL = 0,
    NLS_STATE_CALL_DELIVERED = 4,
    NLS_STATE_CALL_RECEIVED = 7,
    NLS_STATE_ACTIVE = 10
};
enum { DL_STATE_RELEASED = 0, DL_STATE_ESTABLISHING = 1, DL_STATE_ESTABLISHED = 2 };
enum { PRI_RESTART_STATE_NULL = 0, PRI_RESTART_STATE_REQUEST = 61 };
enum { BCH_STATUS_USABLE = 0, BCH_STATUS_RESTART = 2, BCH_STATUS_NOT_BCHANNEL = 4 };
/* Kit timer ids: interface << 24 | code */
enum { PRI_TIMER_RESTART = 42, PRI_TIMER_T309 = 67 };
enum { PRI_T309_MS = 90000, PRI_T309_NET5_MS = 6000 };
/* pri_timer operations */
enum { PRI_TIMER_START = 0, PRI_TIMER_STOP = 1 };

/* Q.931 message types the kit itself builds or looks at */
enum {
    Q931_PD = 0x08,
    Q931_RESTART = 0x46,
    Q931_RESTART_ACK = 0x4E,
    Q931_STATUS_ENQUIRY = 0x75,
    Q931_STATUS = 0x7D,
    Q931_IE_CAUSE = 0x08,
    Q931_IE_CALL_STATE = 0x14,
    Q931_IE_CHANNEL_ID = 0x18,
    Q931_IE_RESTART_IND = 0x79
};

/* Kit log level indexes (ChannelLogf) and log modules */
enum {
    ZKIT_LOG_TRACE = 0, ZKIT_LOG_DEBUG = 1, ZKIT_LOG_INFO = 2,
    ZKIT_LOG_WARN = 3, ZKIT_LOG_ERROR = 4, ZKIT_LOG_FATAL = 5
};
enum { ZKIT_LOG_MODULE_NONE = 0, ZKIT_LOG_MODULE_LAPD = 1, ZKIT_LOG_MODULE_CAS_TIMER = 2 };

/* CAS timer types (log_GetTimerName) */
enum {
    CAS_WINK_TIMEOUT_TIMER = 17, CAS_WAIT_SEIZE_TIMER = 18, CAS_WAIT_GLARE_TIMER = 19,
    CAS_INTER_DIGIT_TIMER = 20, CAS_WAIT_CONNECT_TIMER = 21,
    CAS_WAIT_ANSWER_SIG_TIMER = 22, CAS_WAIT_START_WINK_TIMER = 23,
    CAS_WAIT_SEND_WINK_TIMER = 24, CAS_WAIT_CALLING_HANGUP_TIMER = 25,
    CAS_WAIT_DISC_TIMER = 26, CAS_WAIT_DISC_GUARD_TIMER = 27,
    CAS_RCV_PULSE_TIMEOUT_TIMER = 28, CAS_RCV_ADDR_TIMEOUT_TIMER = 29,
    CAS_WAIT_SEIZE_BACK_TIMER = 30, CAS_R2_DIGIT_TIMEOUT_TIMER = 31,
    CAS_R2_PULSE_DELAY_TIMER = 32, CAS_R2_PULSE_DURATION_TIMER = 33,
    CAS_TAIWAN_MDR1_DELAY_TIMER = 70, CAS_TAIWAN_MDR1_MIN_TIMER = 71,
    CAS_TAIWAN_MDR1_MAX_TIMER = 72, CAS_OUT_PULSE_TIMER = 77, CAS_IN_PULSE_TIMER = 78
};

/* manipulate_ints operation codes (the kit brackets timer-list updates) */
enum { ZKIT_INTS_ENABLE = 3, ZKIT_INTS_RESTORE = 5, ZKIT_INTS_SAVE = 6 };

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */

/* Layer 4 <-> call establishment, both directions (32 bytes). */
typedef struct l4_ce_l3_msg {
    unsigned char  kit_hdr[8];      /*  0: the kit's; 0 in requests */
    unsigned short kit_seq;         /*  8: the kit's; 0 in requests */
    unsigned char  primitive;       /* 10 */
    unsigned char  src;             /* 11: 0xFF in requests */
    unsigned char  kit_12;          /* 12 */
    unsigned char  parm;            /* 13: coding standard of N_PROG_RQ */
    unsigned short lci;             /* 14: connection id, 0xFFFF none */
    unsigned short data_len;        /* 16: 0 = no data block */
    unsigned short refnum;          /* 18: stack buffer of the data block */
    unsigned char  cause[2];        /* 20 */
    unsigned short lci_chantype;    /* 22: interface << 8 | channel */
    unsigned char* data;            /* 24 */
} l4_ce_l3_msg;
ZKIT_STATIC_ASSERT(sizeof(l4_ce_l3_msg) == 32, "l4_ce_l3_msg size");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, primitive) == 10, "l4_ce_l3_msg.primitive");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, src) == 11, "l4_ce_l3_msg byte 11");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, parm) == 13, "l4_ce_l3_msg byte 13");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, lci) == 14, "l4_ce_l3_msg.lci");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, data_len) == 16, "l4_ce_l3_msg.data_len");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, refnum) == 18, "l4_ce_l3_msg.refnum");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, cause) == 20, "l4_ce_l3_msg.cause");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, lci_chantype) == 22, "l4_ce_l3_msg.lci_chantype");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_l3_msg, data) == 24, "l4_ce_l3_msg.data");

/* The kit's request record L4CE_request (40 bytes), filled by the port's
 * stack entry before each request. */
typedef struct l4_ce_request {
    int32_t         pid;            /*  0: process id of the requester */
    unsigned char   kit_4[4];       /*  4 */
    l4_ce_l3_msg*   msg;            /*  8: the message being sent */
    unsigned short* conn_id;        /* 16: receives the kit's connection id */
    unsigned char*  data;           /* 24: the caller's layer-3 data */
    unsigned short  data_len;       /* 32 */
    unsigned char   kit_34[6];      /* 34 */
} l4_ce_request;
ZKIT_STATIC_ASSERT(sizeof(l4_ce_request) == 40, "l4_ce_request size");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_request, msg) == 8, "l4_ce_request.msg");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_request, conn_id) == 16, "l4_ce_request.conn_id");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_request, data) == 24, "l4_ce_request.data");
ZKIT_STATIC_ASSERT(offsetof(l4_ce_request, data_len) == 32, "l4_ce_request.data_len");

/* Connection-parameter block: data block of the call primitives, 74 fixed
 * bytes and 184 bytes of information elements.  Area offsets count from
 * var_data. */
enum { CONN_PARMS_FIXED = 74, CONN_PARMS_VAR = 184 };
typedef struct conn_parms {
    unsigned short chantype;            /*  0: interface << 8 | channel */
    unsigned char  kit_2[4];            /*  2 */
    unsigned char  call_kind;           /*  6: 1 voice, else data */
    unsigned char  data_service;        /*  7 */
    unsigned char  kit_8[5];            /*  8 */
    unsigned char  called_len;          /* 13: called party number area */
    unsigned char  called_off;          /* 14 */
    unsigned char  calling_len;         /* 15: calling party number area */
    unsigned char  calling_off;         /* 16 */
    unsigned char  kit_17[10];          /* 17 */
    unsigned char  uui_len;             /* 27: User-User element */
    unsigned char  uui_off;             /* 28 */
    unsigned char  kit_29[16];          /* 29 */
    unsigned char  nsf1_len;            /* 45: network-specific facility #1 */
    unsigned char  nsf1_off;            /* 46 */
    unsigned char  nsf2_len;            /* 47: network-specific facility #2 */
    unsigned char  nsf2_off;            /* 48 */
    unsigned char  kit_49[2];           /* 49 */
    unsigned char  cs6_len;             /* 51: codeset 6 area */
    unsigned char  cs6_off;             /* 52 */
    unsigned char  cs7_len;             /* 53: codeset 7 area */
    unsigned char  cs7_off;             /* 54 */
    unsigned char  kit_55[15];          /* 55 */
    unsigned char  cs0_len;             /* 70: codeset 0 area (requests) or the
                                           complete received layer-3 message */
    unsigned char  cs0_off;             /* 71 */
    unsigned char  telvaro_call_id_len; /* 72: call id length with its NUL */
    unsigned char  telvaro_call_id_off; /* 73 */
    unsigned char  var_data[CONN_PARMS_VAR]; /* 74 */
} conn_parms;
ZKIT_STATIC_ASSERT(sizeof(conn_parms) == 258, "conn_parms size");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, call_kind) == 6, "conn_parms.call_kind");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, data_service) == 7, "conn_parms.data_service");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, called_len) == 13, "conn_parms.called_len");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, calling_off) == 16, "conn_parms.calling_off");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, uui_len) == 27, "conn_parms.uui_len");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, nsf1_len) == 45, "conn_parms.nsf1_len");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, nsf2_off) == 48, "conn_parms.nsf2_off");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, cs6_len) == 51, "conn_parms.cs6_len");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, cs7_off) == 54, "conn_parms.cs7_off");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, cs0_len) == 70, "conn_parms.cs0_len");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, telvaro_call_id_len) == 72, "conn_parms.call id");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, telvaro_call_id_off) == 73, "conn_parms.call id off");
ZKIT_STATIC_ASSERT(offsetof(conn_parms, var_data) == 74, "conn_parms.var_data");

/* Layer 2-3 mailbox record (48 bytes): queues L3L2 and L2S3. */
typedef struct l2_l3_msg {
    unsigned char  kit_hdr[16];     /*  0 */
    unsigned short pchan;           /* 16: channel key; interface at byte 17 */
    unsigned char  kit_18[6];       /* 18 */
    unsigned char  prim;            /* 24: DL_... */
    unsigned char  sapi;            /* 25 */
    unsigned char  ces;             /* 26 */
    unsigned char  kit_27[5];       /* 27 */
    unsigned char* data;            /* 32: DL_DA_RQ/DL_U_DA_RQ: layer 3 starts at +4 */
    unsigned short data_len;        /* 40 */
    unsigned short refnum;          /* 42: stack buffer of the data */
    unsigned char  kit_44[4];       /* 44 */
} l2_l3_msg;
ZKIT_STATIC_ASSERT(sizeof(l2_l3_msg) == 48, "l2_l3_msg size");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, pchan) == 16, "l2_l3_msg.pchan");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, prim) == 24, "l2_l3_msg.prim");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, sapi) == 25, "l2_l3_msg.sapi");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, ces) == 26, "l2_l3_msg.ces");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, data) == 32, "l2_l3_msg.data");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, data_len) == 40, "l2_l3_msg.data_len");
ZKIT_STATIC_ASSERT(offsetof(l2_l3_msg, refnum) == 42, "l2_l3_msg.refnum");
/* Room that layer 2 keeps in front of a layer-3 message to be sent */
enum { ZKIT_L2_HEADROOM = 4 };

/* CAS signalling bits of one interface, one bit per channel. */
typedef struct cas_abcd_bits {
    uint64_t a;                     /*  0 */
    uint64_t b;                     /*  8 */
    uint64_t c;                     /* 16 */
    uint64_t d;                     /* 24 */
} cas_abcd_bits;
ZKIT_STATIC_ASSERT(sizeof(cas_abcd_bits) == 32, "cas_abcd_bits size");
ZKIT_STATIC_ASSERT(offsetof(cas_abcd_bits, b) == 8, "cas_abcd_bits.b");
ZKIT_STATIC_ASSERT(offsetof(cas_abcd_bits, c) == 16, "cas_abcd_bits.c");
ZKIT_STATIC_ASSERT(offsetof(cas_abcd_bits, d) == 24, "cas_abcd_bits.d");

/* Management entity <-> driver (56 bytes). */
typedef struct me_lld_cmds {
    unsigned short chantype;        /*  0: byte 0 channel, byte 1 interface */
    unsigned char  prim;            /*  2 */
    unsigned char  status;          /*  3: 0 done, 1 bad command, 0xFF sent */
    unsigned char  kit_4[4];        /*  4 */
    union {
        unsigned char raw[48];      /*  8: LINE_STAT status in raw[0] */
        struct {
            unsigned char network_side;    /*  8 */
            unsigned char interface_type;  /*  9 */
            unsigned char swv_model;       /* 10 */
            unsigned char cup_168;         /* 11: cup_parms.ni_parm */
        } ni_reset;
        struct {
            unsigned char rand[2];         /*  8, 9: REQRAND answer */
        } reqrand;
        cas_abcd_bits* cas_bits;           /*  8: MPH_CAS_READ_RQ / WRITE_RQ */
        struct {
            unsigned short caller_id_len;  /*  8 */
            unsigned char  kit_10[6];
            char*          caller_id;      /* 16 */
            unsigned short callstart_len;  /* 24 */
            unsigned char  kit_26[6];
            char*          callstart;      /* 32 */
            unsigned char  tone;           /* 40 */
            unsigned char  kit_41;
            unsigned short digits_len;     /* 42 */
            unsigned char  kit_44[4];
            char*          digits;         /* 48 */
        } analog;
    } u;
} me_lld_cmds;
ZKIT_STATIC_ASSERT(sizeof(me_lld_cmds) == 56, "me_lld_cmds size");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, prim) == 2, "me_lld_cmds.prim");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, status) == 3, "me_lld_cmds.status");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u) == 8, "me_lld_cmds data");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.ni_reset.interface_type) == 9, "NI_RESET type");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.ni_reset.cup_168) == 11, "NI_RESET byte 11");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.cas_bits) == 8, "CAS bits pointer");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.caller_id) == 16, "caller id text");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.callstart_len) == 24, "callstart len");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.callstart) == 32, "callstart text");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.tone) == 40, "tone");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.digits_len) == 42, "digits len");
ZKIT_STATIC_ASSERT(offsetof(me_lld_cmds, u.analog.digits) == 48, "digits");

/* Layer 2 -> D-channel driver (24 bytes).  free_after_send lies in the tail
 * of ph_prim.ph_da_in: write ph_da_in member by member, never as a whole. */
typedef struct l2_lld_ph_da {
    unsigned char* data;            /*  8: frame bytes, in a stack buffer */
    unsigned short len;             /* 16 */
    unsigned short refnum;          /* 18 */
} l2_lld_ph_da;
typedef struct l2_lld_cmds {
    unsigned short chantype;        /*  0 */
    unsigned char  prim;            /*  2: PH_DA_RQ or PH_RE_XMIT_RQ */
    unsigned char  status;          /*  3 */
    unsigned char  kit_4[4];        /*  4 */
    union {
        union {
            l2_lld_ph_da ph_da_in;
        } ph_prim;                  /*  8 */
        struct {
            unsigned char kit_8[13];
            unsigned char free_after_send; /* 21 */
            unsigned char kit_22[2];
        };
    };
} l2_lld_cmds;
ZKIT_STATIC_ASSERT(sizeof(l2_lld_cmds) == 24, "l2_lld_cmds size");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, prim) == 2, "l2_lld_cmds.prim");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, status) == 3, "l2_lld_cmds.status");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, ph_prim.ph_da_in.data) == 8, "l2_lld_cmds data");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, ph_prim.ph_da_in.len) == 16, "l2_lld_cmds len");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, ph_prim.ph_da_in.refnum) == 18, "l2_lld_cmds refnum");
ZKIT_STATIC_ASSERT(offsetof(l2_lld_cmds, free_after_send) == 21, "l2_lld_cmds free flag");

/* Driver -> layer 2 (48 bytes): queue LLL2. */
typedef struct lld_l2_msg {
    unsigned char  kit_hdr[16];     /*  0 */
    unsigned short chantype;        /* 16: interface at byte 17 */
    unsigned char  prim;            /* 18: PH_DA_IN, PH_AI, PH_DI */
    unsigned char  kit_19[5];       /* 19 */
    unsigned char* data;            /* 24 */
    unsigned short len;             /* 32 */
    unsigned short refnum;          /* 34 */
    unsigned char  kit_36[12];      /* 36 */
} lld_l2_msg;
ZKIT_STATIC_ASSERT(sizeof(lld_l2_msg) == 48, "lld_l2_msg size");
ZKIT_STATIC_ASSERT(offsetof(lld_l2_msg, chantype) == 16, "lld_l2_msg.chantype");
ZKIT_STATIC_ASSERT(offsetof(lld_l2_msg, prim) == 18, "lld_l2_msg.prim");
ZKIT_STATIC_ASSERT(offsetof(lld_l2_msg, data) == 24, "lld_l2_msg.data");
ZKIT_STATIC_ASSERT(offsetof(lld_l2_msg, len) == 32, "lld_l2_msg.len");
ZKIT_STATIC_ASSERT(offsetof(lld_l2_msg, refnum) == 34, "lld_l2_msg.refnum");

/* Per-interface parameter block (172 bytes), loaded by N_STAT_RQ 17. */
typedef struct cup_parms {
    unsigned short l2l3_parms[17];  /*  0..33 */
    unsigned char  swv_model;       /* 34: variant, bit 7 network side */
    unsigned char  Multipt;         /* 35 */
    char           number0[11];     /* 36 */
    unsigned char  kit_47[10];      /* 47 */
    char           number1[11];     /* 57 */
    unsigned char  kit_68[10];      /* 68 */
    unsigned char  ss_config;       /* 78 */
    unsigned char  olap_send;       /* 79 */
    char           DN0[8];          /* 80 */
    unsigned char  kit_88[33];      /* 88 */
    char           DN1[8];          /* 121 */
    unsigned char  kit_129[33];     /* 129 */
    unsigned char  tei0;            /* 162: 241 = no TEI, no D-channel */
    unsigned char  tei1;            /* 163 */
    unsigned char  tei2;            /* 164 */
    unsigned char  tei3;            /* 165 */
    unsigned char  kit_166[2];      /* 166 */
    unsigned char  ni_parm;         /* 168: sent as NI_RESET byte 11 */
    unsigned char  parm_169;        /* 169 */
    unsigned char  parm_170;        /* 170 */
    unsigned char  kit_171;         /* 171 */
} cup_parms;
ZKIT_STATIC_ASSERT(sizeof(cup_parms) == 172, "cup_parms size");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, swv_model) == 34, "cup_parms.swv_model");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, Multipt) == 35, "cup_parms.Multipt");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, number0) == 36, "cup_parms number 0");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, number1) == 57, "cup_parms number 1");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, ss_config) == 78, "cup_parms.ss_config");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, olap_send) == 79, "cup_parms.olap_send");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, DN0) == 80, "cup_parms.DN0");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, DN1) == 121, "cup_parms.DN1");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, tei0) == 162, "cup_parms.tei0");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, tei3) == 165, "cup_parms byte 165");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, ni_parm) == 168, "cup_parms byte 168");
ZKIT_STATIC_ASSERT(offsetof(cup_parms, parm_170) == 170, "cup_parms byte 170");

/* PRI call record (104 bytes). */
typedef struct pri_call_record {
    void*          kit_ptr0;        /*  0: cleared when free */
    unsigned char  kit_8[8];        /*  8 */
    void*          kit_ptr16;       /* 16: cleared when free */
    unsigned short chantype;        /* 24: 0x00FF no channel */
    unsigned short conn_id;         /* 26: lci, 0xFFFF free */
    unsigned short crv;             /* 28 */
    unsigned char  kit_30[6];       /* 30 */
    unsigned short kit_36;          /* 36: 0xFFFF when free */
    unsigned char  kit_38[5];       /* 38 */
    unsigned char  crv_len;         /* 43 */
    unsigned char  NLS_state;       /* 44: 0 Null */
    unsigned char  kit_45[2];       /* 45 */
    unsigned char  restart_mark;    /* 47 */
    unsigned char  kit_48;          /* 48 */
    unsigned char  ces;             /* 49 */
    unsigned char  timer;           /* 50: running call timer, 0 none */
    unsigned char  kit_51[6];       /* 51 */
    unsigned char  t309;            /* 57: T309 running */
    unsigned char  kit_58[4];       /* 58 */
    unsigned short kit_62;          /* 62: 0xFFFF when free */
    unsigned char  kit_64[35];      /* 64 */
    unsigned char  kit_99;          /* 99 */
    unsigned char  kit_100[4];      /* 100 */
} pri_call_record;
ZKIT_STATIC_ASSERT(sizeof(pri_call_record) == 104, "pri_call_record size");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, kit_ptr16) == 16, "pri_call_record 16");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, chantype) == 24, "pri_call_record.chantype");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, conn_id) == 26, "pri_call_record.conn_id");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, crv) == 28, "pri_call_record.crv");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, kit_36) == 36, "pri_call_record 36");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, crv_len) == 43, "pri_call_record.crv_len");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, NLS_state) == 44, "pri_call_record.NLS_state");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, restart_mark) == 47, "pri_call_record 47");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, ces) == 49, "pri_call_record.ces");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, timer) == 50, "pri_call_record.timer");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, t309) == 57, "pri_call_record.t309");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, kit_62) == 62, "pri_call_record 62");
ZKIT_STATIC_ASSERT(offsetof(pri_call_record, kit_99) == 99, "pri_call_record 99");

/* Parked layer-2 message of an interface and the buffer holding it. */
typedef struct pri_parked_l2 {
    l2_l3_msg*    msg;              /* 0: null when nothing is parked */
    unsigned char kit_8[16];
} pri_parked_l2;
typedef struct pri_parked_ref {
    unsigned short refnum;          /* 0 */
    unsigned char  kit_2[4];
} pri_parked_ref;
ZKIT_STATIC_ASSERT(sizeof(pri_parked_l2) == 24, "pri_parked_l2 size");
ZKIT_STATIC_ASSERT(sizeof(pri_parked_ref) == 6, "pri_parked_ref size");

/* PRI global data, reached through PRIGD.  Per-interface tables of three
 * bytes hold their value in [i][0]. */
typedef struct pri_global_data {
    pri_call_record calls[ZKIT_NUM_CALL_RECORDS];  /*      0 */
    unsigned char   l2_cfg[MAX_NUM_IFC][3];        /* 103272: 0xF8 at init */
    unsigned char   l2_aux[MAX_NUM_IFC][3];        /* 103368: 0 at init */
    unsigned char   dl_state[MAX_NUM_IFC][3];      /* 103464: DL_STATE_... */
    pri_parked_l2   parked[MAX_NUM_IFC];           /* 103560 */
    pri_parked_ref  parked_ref[MAX_NUM_IFC];       /* 104328 */
    unsigned char   kit_104520[960];               /* 104520 */
    unsigned char   ifc_area[MAX_NUM_IFC][125];    /* 105480: [i][0] 1 at init */
    unsigned char   signal_active[MAX_NUM_IFC];    /* 109480 */
    unsigned char   bchan_status[MAX_NUM_IFC][ZKIT_BCHAN_STATUS_ENTRIES]; /* 109512 */
    unsigned char   kit_110504[992];               /* 110504 */
    unsigned char   restart_state[MAX_NUM_IFC];    /* 111496 */
} pri_global_data;
ZKIT_STATIC_ASSERT(sizeof(pri_global_data) == 111528, "pri_global_data size");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, l2_cfg) == 103272, "PRIGD 103272");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, l2_aux) == 103368, "PRIGD 103368");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, dl_state) == 103464, "PRIGD data-link state");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, parked) == 103560, "PRIGD parked message");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, parked_ref) == 104328, "PRIGD parked buffer");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, ifc_area) == 105480, "PRIGD 105480");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, signal_active) == 109480, "PRIGD signal flag");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, bchan_status) == 109512, "PRIGD B-channel status");
ZKIT_STATIC_ASSERT(offsetof(pri_global_data, restart_state) == 111496, "PRIGD restart state");

/* CAS call record of one channel (96 bytes), in CASGD. */
typedef struct cas_call_record {
    unsigned char  kit_0[26];       /*  0 */
    unsigned char  busy;            /* 26: non-zero while the channel has a call */
    unsigned char  kit_27[7];       /* 27 */
    unsigned short chantype;        /* 34 */
    unsigned char  kit_36[6];       /* 36 */
    unsigned char  state;           /* 42: 0 idle */
    unsigned char  kit_43[53];      /* 43 */
} cas_call_record;
ZKIT_STATIC_ASSERT(sizeof(cas_call_record) == 96, "cas_call_record size");
ZKIT_STATIC_ASSERT(offsetof(cas_call_record, chantype) == 34, "cas_call_record.chantype");
ZKIT_STATIC_ASSERT(offsetof(cas_call_record, state) == 42, "cas_call_record.state");

/* CAS global data, reached through CASGD: the busy byte of (interface,
 * channel) lies at 2880 * interface + 96 * channel + 3226. */
typedef struct cas_global_data {
    unsigned char   kit_0[3200];
    cas_call_record chan[MAX_NUM_IFC][MAX_B_CH_CEPT];  /* 3200 */
} cas_global_data;
ZKIT_STATIC_ASSERT(offsetof(cas_global_data, chan) + offsetof(cas_call_record, busy) == 3226,
                   "CASGD busy byte");
ZKIT_STATIC_ASSERT(sizeof(cas_call_record) * MAX_B_CH_CEPT == 2880, "CASGD interface stride");

/* Parsed Q.931 message as the restart procedures read it.  The call
 * reference flag of a received message is already inverted. */
enum { ZKIT_PARSED_CHAN_ID_MAX = 32 };
typedef struct pri_parsed_msg {
    unsigned char  msg_type;              /*   0 */
    unsigned char  crv_len;               /*   1 */
    unsigned short crv;                   /*   2 */
    unsigned char  kit_4[26];             /*   4 */
    unsigned char  chan_id_present;       /*  30 */
    unsigned char  chan_id_len;           /*  31 */
    unsigned char  chan_id[ZKIT_PARSED_CHAN_ID_MAX]; /* 32: from octet 3 */
    unsigned char  kit_64[849];           /*  64 */
    unsigned char  restart_ind_present;   /* 913 */
    unsigned char  restart_ind;           /* 914 */
    unsigned char  kit_915[109];          /* 915 */
} pri_parsed_msg;
ZKIT_STATIC_ASSERT(sizeof(pri_parsed_msg) == 1024, "pri_parsed_msg size");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, crv_len) == 1, "pri_parsed_msg.crv_len");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, crv) == 2, "pri_parsed_msg.crv");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, chan_id_present) == 30, "pri_parsed_msg CI present");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, chan_id_len) == 31, "pri_parsed_msg CI length");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, chan_id) == 32, "pri_parsed_msg CI contents");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, restart_ind_present) == 913, "pri_parsed_msg RI present");
ZKIT_STATIC_ASSERT(offsetof(pri_parsed_msg, restart_ind) == 914, "pri_parsed_msg RI");

/* Current data-link record, reached through Lap_data while the LAPD engine
 * calls log_lap / log_new_lap_state. */
typedef struct lap_data {
    unsigned char state;            /* 0: LAPD_STATE_... */
    unsigned char ifc;              /* 1 */
    unsigned char sapi;             /* 2 */
    unsigned char tei;              /* 3 */
    unsigned char kit_4[4];
} lap_data;

/* Kit timer record: the kit copies it into its timer list. */
typedef void (*kit_tout_handler)(unsigned int in_uiId, unsigned int in_uiArg);
typedef struct kit_tout {
    unsigned int     delay_ms;      /* from insertTout (or release_timers) */
    unsigned int     id;            /* interface << 24 | timer code */
    unsigned int     arg;
    kit_tout_handler handler;
} kit_tout;

/* ------------------------------------------------------------------------ */
/* Driver tables                                                             */
/* ------------------------------------------------------------------------ */
typedef unsigned short (*lld_init_fn)(unsigned short);
typedef void (*lld_chan_fn)(unsigned short);          /* load, unload, setup, teardown */
typedef void (*lld_ni_setup_fn)(unsigned char);
typedef void (*lld_me_cmd_fn)(void*);                 /* takes a me_lld_cmds */
typedef void (*lld_l2_cmd_fn)(l2_lld_cmds*);
typedef int (*lld_l2_msg_fn)(lld_l2_msg*);            /* the kit stores lld_l2_snd */
typedef int (*lld_getbuf_fn)(unsigned short, unsigned char**, unsigned short*);

typedef struct lld_access_entry {
    void*          loader;          /*  0 */
    lld_init_fn    init;            /*  8 */
    lld_chan_fn    load;            /* 16 */
    lld_chan_fn    unload;          /* 24 */
    unsigned short type_id;         /* 32: 0 free */
    unsigned char  kit_34[6];       /* 34 */
} lld_access_entry;
ZKIT_STATIC_ASSERT(sizeof(lld_access_entry) == 40, "lld_access_entry size");
ZKIT_STATIC_ASSERT(offsetof(lld_access_entry, init) == 8, "lld_access_entry.init");
ZKIT_STATIC_ASSERT(offsetof(lld_access_entry, load) == 16, "lld_access_entry.load");
ZKIT_STATIC_ASSERT(offsetof(lld_access_entry, unload) == 24, "lld_access_entry.unload");
ZKIT_STATIC_ASSERT(offsetof(lld_access_entry, type_id) == 32, "lld_access_entry.type_id");

typedef struct lld_ni_entry {
    lld_ni_setup_fn setup;          /*  0 */
    lld_me_cmd_fn   from_me_cmd;    /*  8 */
    void*           lld;            /* 16: the LldNi, not counted */
    unsigned short  type_id;        /* 24 */
    unsigned char   kit_26[6];      /* 26 */
} lld_ni_entry;
ZKIT_STATIC_ASSERT(sizeof(lld_ni_entry) == 32, "lld_ni_entry size");
ZKIT_STATIC_ASSERT(offsetof(lld_ni_entry, from_me_cmd) == 8, "lld_ni_entry.from_me_cmd");
ZKIT_STATIC_ASSERT(offsetof(lld_ni_entry, lld) == 16, "lld_ni_entry.lld");
ZKIT_STATIC_ASSERT(offsetof(lld_ni_entry, type_id) == 24, "lld_ni_entry.type_id");

typedef struct lld_hdlc_entry {
    lld_chan_fn    setup;           /*  0 */
    lld_chan_fn    teardown;        /*  8 */
    lld_me_cmd_fn  from_me_cmd;     /* 16 */
    lld_l2_cmd_fn  from_l2_cmd;     /* 24 */
    lld_l2_msg_fn  to_l2_msg;       /* 32: written by the kit at start */
    lld_getbuf_fn  getbuf;          /* 40 */
    unsigned char  kit_48[8];       /* 48 */
    unsigned short type_id;         /* 56: 0 while nothing is loaded */
    unsigned char  kit_58[2];       /* 58 */
    unsigned short buf_parm;        /* 60 */
    unsigned char  kit_62[2];       /* 62 */
    void*          lld;             /* 64: the LldHdlc, not counted */
} lld_hdlc_entry;
ZKIT_STATIC_ASSERT(sizeof(lld_hdlc_entry) == 72, "lld_hdlc_entry size");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, teardown) == 8, "lld_hdlc_entry.teardown");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, from_me_cmd) == 16, "lld_hdlc_entry.from_me_cmd");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, from_l2_cmd) == 24, "lld_hdlc_entry.from_l2_cmd");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, to_l2_msg) == 32, "lld_hdlc_entry.to_l2_msg");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, getbuf) == 40, "lld_hdlc_entry.getbuf");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, type_id) == 56, "lld_hdlc_entry.type_id");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, buf_parm) == 60, "lld_hdlc_entry.buf_parm");
ZKIT_STATIC_ASSERT(offsetof(lld_hdlc_entry, lld) == 64, "lld_hdlc_entry.lld");

/* ------------------------------------------------------------------------ */
/* Global data                                                               */
/* ------------------------------------------------------------------------ */
extern l4_ce_request    L4CE_request;
extern pri_global_data* PRIGD;
extern cas_global_data* CASGD;

extern unsigned short NumIfcUsed;                        /* configured interfaces */
extern unsigned char  Interface_type[MAX_NUM_IFC];
extern unsigned char  Signaling_Interface[MAX_NUM_IFC];  /* 255: own D-channel */
extern unsigned char  Network_side[MAX_NUM_IFC];         /* layer 3 */
extern unsigned char  DteDce_side[MAX_NUM_IFC];          /* layer 2 */
extern unsigned char  Swv_model[MAX_NUM_IFC];
extern unsigned char  Sigtei[MAX_NUM_IFC][3];
extern unsigned char  Num_Ifc[MAX_NUM_IFC];
extern unsigned char  Qsig_A_B[MAX_NUM_IFC];
extern unsigned char  Qsig_over_T1[MAX_NUM_IFC];
extern unsigned char  Hong_Kong_PRI[MAX_NUM_IFC];
extern unsigned char  TELVARO_NFAS_Interface_ID[MAX_NUM_IFC];
extern unsigned char  TELVARO_NFAS_Next_Interface[MAX_NUM_IFC];  /* 255: last */
extern unsigned char  TELVARO_NFAS_Start_Interface[MAX_NUM_IFC];
extern unsigned char  TELVARO_CAS_MODE[MAX_NUM_IFC];
extern cup_parms      Cup_parms[MAX_NUM_IFC];

extern pthread_t      Tsi_Threads[ZKIT_NUM_THREADS];    /* 0 l3l2, 1 lll2, 4 ces3, 5 l2s3, 6 s3ce */
extern l2_l3_msg*     L3L2;                             /* the kit's layer 3 -> 2 area */
extern unsigned char* Lld_l2_ptr;                       /* chantype field of the current lld_l2_msg */
extern lap_data*      Lap_data;                         /* current data link (traces) */

extern lld_access_entry Lld_access_array[MAX_NUM_IFC];
extern lld_ni_entry     Lld_NI[MAX_NUM_IFC];
extern lld_hdlc_entry   Lld[MAX_NUM_IFC];               /* index interface + channel */
extern unsigned short   Lld_init_data[4];               /* type ids, LLD_TYPE_END */

extern unsigned char  Logdebug;
extern unsigned char  Logprim;
extern unsigned char  Lapstate;
extern unsigned char  Lapvar;
extern unsigned char  Lognls;
extern unsigned long  Globmsec;                          /* the kit's millisecond clock */

extern unsigned char  extra_chan_id[ZKIT_NUM_EXTRA_CHAN_ID][4]; /* channel in byte 3 */
extern unsigned char  num_extra_chan_id;

/* ------------------------------------------------------------------------ */
/* Kit entry points                                                          */
/* ------------------------------------------------------------------------ */
/* Initialisation (tsi_init): resets timers, runs priinit, init_lld_system
 * (initLldManager) and the engines' init.  0, or -1 when an engine failed. */
int porinit(void);

/* Synchronous layer-4 request (l4_ce_snd, mut_PREEMPT held).  0 handed on,
 * -1 refused (data block freed; N_CONN_RQ gets lci 0xFFFF). */
int l4_ceproc(l4_ce_l3_msg* in_pMsg, int in_iFlags);

/* Layer threads (mut_PREEMPT held).  0 handled, -1 refused (buffers freed). */
int ce_pri_proc(l4_ce_l3_msg* in_pMsg);          /* CES3, PRI interface */
int ce_cas_proc(l4_ce_l3_msg* in_pMsg);          /* CES3, CAS interface */
int nls_ce_proc(l4_ce_l3_msg* in_pMsg);          /* S3CE -> ce_l4el_snd */
int l2_pri_proc(l2_l3_msg* in_pMsg);             /* L2S3 */
int l3_l2service(unsigned short in_usKey);       /* L3L2, message in *L3L2 */
int lld_l2service(unsigned short in_usChanId);   /* LLL2, message at Lld_l2_ptr */
int lld_cas_proc(lld_l2_msg* in_pMsg);           /* LLL2, CAS PH_AI / PH_DI */

/* Management entity service for driver records (MPH_AI, MPH_DI); safe to
 * call from a board thread without mut_PREEMPT.  0, or -1 refused. */
int lld_meservice(me_lld_cmds* in_pCmd);

/* Puts the kit's refusing stubs back into the HDLC entry of a channel. */
void unload_lld_l2(unsigned short in_usChanId);

/* Channel key of a connection, 0xFFFF when it has none. */
unsigned short lookup_pchan(unsigned short in_usLci);

/* Timers: timer_tick every 10 ms under mut_PREEMPT while started;
 * release_timers once the stack has started. */
void timer_tick(void);
void release_timers(void);
int  insertTout(const kit_tout* in_pTout);       /* 0, -1 refused */
int  canTout(const kit_tout* in_pTout);          /* 0 cancelled, -1 none pending */

/* Q.931 routines used by the restart and data-link procedures. */
int  pri_l2_snd(unsigned char in_ucIfc, unsigned char in_ucPrim, unsigned char* in_pBuf,
                unsigned short in_usLen, unsigned short in_usRefnum, unsigned char in_ucCes);
int  pri_send_status_w_cause(unsigned char in_ucIfc, unsigned char* in_pBuf,
                             unsigned short in_usRefnum, unsigned char in_ucState,
                             unsigned short in_usCrv, pri_call_record* in_pRecord,
                             unsigned char in_ucCause);
int  pri_end_call(unsigned char in_ucIfc, pri_call_record* in_pRecord, unsigned char in_ucCode);
int  pri_timer(unsigned char in_ucOp, unsigned char in_ucTimer, unsigned int in_uiDelayMs,
               pri_call_record* in_pRecord);
int  pri_signal(unsigned short in_usChanType, unsigned char in_ucFlags, unsigned char in_ucSignal);
int  do_est_rq(unsigned char in_ucIfc, unsigned char in_ucCes);
void pri_error(unsigned char in_ucIfc, unsigned short in_usCode, unsigned short in_usWhere);
int  pri_cmp_crv(const pri_call_record* in_pRecord, unsigned short in_usCrv,
                 unsigned char in_ucCrvLen);

#ifdef __cplusplus
}
#endif

#endif /* ISDNKIT_ZKIT_H */
