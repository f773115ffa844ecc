// The ISDN stack kit's global data: the tables and records that the stack
// port and the line drivers read and write by layout (see isdnkit/zkit.h).
#include <isdnkit/zkit.h>

#include "zkit_internal.h"

#include <cstring>

namespace {

// ZKIT_X4 repeats a value four times and ZKIT_X32 repeats it 32 times. They give arrays of
// MAX_NUM_IFC entries a non-zero start value in every slot. In C++ an initializer with more
// elements than the array holds does not compile. Any slots past 32 would start at zero.
#define ZKIT_X4(v) v, v, v, v
#define ZKIT_X32(v) ZKIT_X4(v), ZKIT_X4(v), ZKIT_X4(v), ZKIT_X4(v), \
                    ZKIT_X4(v), ZKIT_X4(v), ZKIT_X4(v), ZKIT_X4(v)

// The storage behind PRIGD, CASGD and L3L2 has internal linkage. Other files reach it only through
// those exported pointers. kitResetForTest can still zero the objects themselves and point the
// pointers back at them.
pri_global_data s_priGlobalData;
cas_global_data s_casGlobalData;
l2_l3_msg       s_l3l2Area;

} // namespace

extern "C" {

// The extern "C" block gives these globals unmangled names, so C code of the port can link to them
// by name and read them by layout.
l4_ce_request    L4CE_request;
pri_global_data* PRIGD = &s_priGlobalData;
cas_global_data* CASGD = &s_casGlobalData;

unsigned short NumIfcUsed = 0;
unsigned char  Interface_type[MAX_NUM_IFC];
// This table and the NFAS next-interface table start with ZKIT_NO_INTERFACE in every entry instead
// of 0, because 0 is itself a valid interface number. kitResetForTest restores the same value with
// memset, which works only because each entry is one byte.
unsigned char  Signaling_Interface[MAX_NUM_IFC] = {ZKIT_X32(ZKIT_NO_INTERFACE)};
unsigned char  Network_side[MAX_NUM_IFC];
unsigned char  DteDce_side[MAX_NUM_IFC];
unsigned char  Swv_model[MAX_NUM_IFC];
unsigned char  Sigtei[MAX_NUM_IFC][3];
unsigned char  Num_Ifc[MAX_NUM_IFC];
unsigned char  Qsig_A_B[MAX_NUM_IFC];
unsigned char  Qsig_over_T1[MAX_NUM_IFC];
unsigned char  Hong_Kong_PRI[MAX_NUM_IFC];
unsigned char  TELVARO_NFAS_Interface_ID[MAX_NUM_IFC];
unsigned char  TELVARO_NFAS_Next_Interface[MAX_NUM_IFC] = {ZKIT_X32(ZKIT_NO_INTERFACE)};
unsigned char  TELVARO_NFAS_Start_Interface[MAX_NUM_IFC];
unsigned char  TELVARO_CAS_MODE[MAX_NUM_IFC];
cup_parms      Cup_parms[MAX_NUM_IFC];

pthread_t      Tsi_Threads[ZKIT_NUM_THREADS];
l2_l3_msg*     L3L2 = &s_l3l2Area;
// Both pointers start null. The engines point Lap_data at a D-channel's lap_data record just
// before each trace call. They clear it again when that channel goes away.
unsigned char* Lld_l2_ptr = nullptr;
lap_data*      Lap_data = nullptr;

lld_access_entry Lld_access_array[MAX_NUM_IFC];
lld_ni_entry     Lld_NI[MAX_NUM_IFC];
lld_hdlc_entry   Lld[MAX_NUM_IFC];
// Each of the four entries starts as LLD_TYPE_END.
unsigned short   Lld_init_data[4] = {LLD_TYPE_END, LLD_TYPE_END, LLD_TYPE_END, LLD_TYPE_END};

unsigned char  Logdebug = 0;
unsigned char  Logprim = 0;
unsigned char  Lapstate = 0;
unsigned char  Lapvar = 0;
unsigned char  Lognls = 0;
unsigned long  Globmsec = 0;

// num_extra_chan_id counts how many rows of extra_chan_id are filled, starting from none.
unsigned char  extra_chan_id[ZKIT_NUM_EXTRA_CHAN_ID][4];
unsigned char  num_extra_chan_id = 0;

} // extern "C"

namespace isdnkit {

void kitResetTimers();      // zkit_entries.cpp
void kitCallCursorReset();  // zkit_entries.cpp

// kitResetForTest puts every global back to its load-time value. That is zero everywhere except
// the ZKIT_NO_INTERFACE tables and the LLD_TYPE_END list. The pointers are re-aimed at the file's
// own storage. The kit's timers, call cursor and CAS state are reset only after the data is
// cleared. Engines are cleared last through setKitEngines(nullptr).
void kitResetForTest()
{
    std::memset(&L4CE_request, 0, sizeof(L4CE_request));
    std::memset(&s_priGlobalData, 0, sizeof(s_priGlobalData));
    std::memset(&s_casGlobalData, 0, sizeof(s_casGlobalData));
    std::memset(&s_l3l2Area, 0, sizeof(s_l3l2Area));
    PRIGD = &s_priGlobalData;
    CASGD = &s_casGlobalData;
    NumIfcUsed = 0;
    std::memset(Interface_type, 0, sizeof(Interface_type));
    std::memset(Signaling_Interface, ZKIT_NO_INTERFACE, sizeof(Signaling_Interface));
    std::memset(Network_side, 0, sizeof(Network_side));
    std::memset(DteDce_side, 0, sizeof(DteDce_side));
    std::memset(Swv_model, 0, sizeof(Swv_model));
    std::memset(Sigtei, 0, sizeof(Sigtei));
    std::memset(Num_Ifc, 0, sizeof(Num_Ifc));
    std::memset(Qsig_A_B, 0, sizeof(Qsig_A_B));
    std::memset(Qsig_over_T1, 0, sizeof(Qsig_over_T1));
    std::memset(Hong_Kong_PRI, 0, sizeof(Hong_Kong_PRI));
    std::memset(TELVARO_NFAS_Interface_ID, 0, sizeof(TELVARO_NFAS_Interface_ID));
    std::memset(TELVARO_NFAS_Next_Interface, ZKIT_NO_INTERFACE,
                sizeof(TELVARO_NFAS_Next_Interface));
    std::memset(TELVARO_NFAS_Start_Interface, 0, sizeof(TELVARO_NFAS_Start_Interface));
    std::memset(TELVARO_CAS_MODE, 0, sizeof(TELVARO_CAS_MODE));
    std::memset(Cup_parms, 0, sizeof(Cup_parms));
    std::memset(Tsi_Threads, 0, sizeof(Tsi_Threads));
    L3L2 = &s_l3l2Area;
    Lld_l2_ptr = nullptr;
    Lap_data = nullptr;
    std::memset(Lld_access_array, 0, sizeof(Lld_access_array));
    std::memset(Lld_NI, 0, sizeof(Lld_NI));
    std::memset(Lld, 0, sizeof(Lld));
    // This array is set with a loop and not memset, because its entries are unsigned short. memset
    // would copy one byte into both halves of each entry.
    for (unsigned short& usId : Lld_init_data) {
        usId = LLD_TYPE_END;
    }
    Logdebug = Logprim = Lapstate = Lapvar = Lognls = 0;
    Globmsec = 0;
    std::memset(extra_chan_id, 0, sizeof(extra_chan_id));
    num_extra_chan_id = 0;
    kitResetTimers();
    kitCallCursorReset();
    kitCasReset();
    setKitEngines(nullptr);
}

} // namespace isdnkit
