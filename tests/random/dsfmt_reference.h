/* The dSFMT library called directly (dsfmt_reference.c), for the tests'
   reference numbers. out arrays of fill calls must lie on 16 bytes. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* n numbers of dsfmt_genrand_close_open from a seeded state; the state after. */
void dsfmt_ref_close_open(uint32_t seed, int n, double *out, unsigned char state[3080]);
/* `fills` calls of dsfmt_fill_array_open_open of n numbers each, one after
   the other into out; the state after. */
void dsfmt_ref_fill_open_open(uint32_t seed, int fills, int n, double *out, unsigned char state[3080]);
/* The state right after seeding. */
void dsfmt_ref_seeded(uint32_t seed, unsigned char state[3080]);

#ifdef __cplusplus
}
#endif
