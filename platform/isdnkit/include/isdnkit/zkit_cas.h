/* The ISDN kit's CAS layer: its per-interface tables (written by the
 * analog line drivers when they are configured) and the CAS engine that
 * runs loop-start FXO lines over the management-entity bit reads and
 * writes of their drivers. */
#ifndef ISDNKIT_ZKIT_CAS_H
#define ISDNKIT_ZKIT_CAS_H

#include <isdnkit/zkit.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Per interface (index: the stack interface id, 0..31). */
extern uint64_t TELVARO_INTER_DIGIT_MS[MAX_NUM_IFC];   /* ms between two dialled digits */
extern uint64_t TELVARO_WAIT_CONN_MS[MAX_NUM_IFC];     /* ms to wait for a connection */
extern uint64_t TELVARO_WAIT_DISC_MS[MAX_NUM_IFC];     /* ms to wait for a disconnection */
extern uint16_t TELVARO_CAS_MAX_TIMESLOT[MAX_NUM_IFC]; /* highest CAS time slot */

#ifdef __cplusplus
}
#endif

#endif
