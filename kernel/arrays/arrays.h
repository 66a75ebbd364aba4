// The N-dimensional array built-ins. An array value (type 17) holds in its
// block its N orders as doubles, dimension 1 first, then its elements with
// the last dimension varying fastest, complex values as all real parts
// followed by all imaginary parts; rows holds N.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// Construction, dimensions and conversion.
int32_t intr_arrayinit(run_ctx &ctx, int32_t top);
int32_t intr_arrayalloc(run_ctx &ctx, int32_t top);
int32_t intr_getdims(run_ctx &ctx, int32_t top);
int32_t intr_getorders(run_ctx &ctx, int32_t top);
int32_t intr_mattoarray(run_ctx &ctx, int32_t top);
int32_t intr_arraytomat(run_ctx &ctx, int32_t top);

// Element and slice access; setarray changes its variable in place.
int32_t intr_getarray(run_ctx &ctx, int32_t top);
int32_t intr_getmatrix(run_ctx &ctx, int32_t top);
int32_t intr_getscalar3d(run_ctx &ctx, int32_t top);
int32_t intr_getscalar4d(run_ctx &ctx, int32_t top);
int32_t intr_getmatrix4d(run_ctx &ctx, int32_t top);
int32_t intr_putarray(run_ctx &ctx, int32_t top);
int32_t stmt_setarray(run_ctx &ctx, int32_t top);

// Index arithmetic and walking; loopnextindex reads its jump offset at the
// next 8-byte boundary after its opcode.
int32_t intr_singleindex(run_ctx &ctx, int32_t top);
int32_t intr_arrayindex(run_ctx &ctx, int32_t top);
int32_t intr_nextindex(run_ctx &ctx, int32_t top);
int32_t intr_previousindex(run_ctx &ctx, int32_t top);
int32_t intr_walkindex(run_ctx &ctx, int32_t top);
int32_t stmt_loopnextindex(run_ctx &ctx, int32_t top);

// Reductions along one dimension, and the plane-by-plane product.
int32_t intr_asum(run_ctx &ctx, int32_t top);
int32_t intr_amean(run_ctx &ctx, int32_t top);
int32_t intr_astd(run_ctx &ctx, int32_t top);
int32_t intr_astds(run_ctx &ctx, int32_t top);
int32_t intr_amin(run_ctx &ctx, int32_t top);
int32_t intr_amax(run_ctx &ctx, int32_t top);
int32_t intr_amult(run_ctx &ctx, int32_t top);

// Transpose, reshape, concatenation and the append operator `||`.
int32_t intr_atranspose(run_ctx &ctx, int32_t top);
int32_t intr_areshape(run_ctx &ctx, int32_t top);
int32_t intr_aconcat(run_ctx &ctx, int32_t top);
int32_t op_vcat_append(run_ctx &ctx, int32_t top);

// Parameter-vector structures.
int32_t intr_pvoffsets(run_ctx &ctx, int32_t top);
int32_t intr_pvnumoffsets(run_ctx &ctx, int32_t top);
int32_t intr_pvunpack(run_ctx &ctx, int32_t top);
int32_t intr_pvgetparvector(run_ctx &ctx, int32_t top);
int32_t intr_pvputparvector(run_ctx &ctx, int32_t top);
int32_t intr_pvgetparnames(run_ctx &ctx, int32_t top);
int32_t intr_pvgetindex(run_ctx &ctx, int32_t top);
int32_t intr_pvtest(run_ctx &ctx, int32_t top);
