// The CAS layer's per-interface tables.
#include <isdnkit/zkit_cas.h>

extern "C" {
uint64_t TELVARO_INTER_DIGIT_MS[MAX_NUM_IFC];
uint64_t TELVARO_WAIT_CONN_MS[MAX_NUM_IFC];
uint64_t TELVARO_WAIT_DISC_MS[MAX_NUM_IFC];
uint16_t TELVARO_CAS_MAX_TIMESLOT[MAX_NUM_IFC];
}
