// The multiply kernels, the cost rules that choose among them, the X'X
// routines and the built-in `mulmethod`, which lets a program pick the
// kernel. All but the tiled kernel give the same bits (each element one
// sequential sum); they differ in how they walk B.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/linalg/linalg.h"
#include "kernel/linalg/linalg_internal.h"
#include "kernel/linalg/matmul_engine.h"

namespace {

// Blocking of the kernels that read B in place or pack it per block; these
// sizes change speed, never bits.
constexpr uint64_t PLAIN_CHUNK = 64;
constexpr uint64_t PLAIN_DEPTH = 256;
constexpr uint64_t PANEL_DEPTH = 256;

inline uint64_t clamp_block(uint64_t size, uint64_t limit) { return std::clamp<uint64_t>(size, 1, std::max<uint64_t>(limit, 1)); }

// A block size as the workspace keeps it; 0 (which the settings can hold)
// would never advance a loop and counts as 1.
inline uint64_t block_setting(int64_t value) { return value == 0 ? 1 : uint64_t(value); }

}  // namespace

void matmul_plain(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
    mm_run({a, b, c, m, n, p}, clamp_block(PLAIN_CHUNK, p), clamp_block(PLAIN_DEPTH, n), MM_WHOLE, nullptr);
}

void matmul_colbuf(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
    // The column buffer holds whole columns of B, one strip at a time.
    const uint64_t chunk = clamp_block(MM_STRIP, p), depth = clamp_block(n, n);
    pack_buffer buffer(mm_pack_doubles(depth, chunk));
    if (buffer.data() == nullptr) {
        matmul_plain(a, b, c, m, n, p);
        return;
    }
    mm_run({a, b, c, m, n, p}, chunk, depth, MM_WHOLE, buffer.data());
}

void matmul_blocked(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p) {
    if (n * p <= 2048 || n == 0) {
        matmul_plain(a, b, c, m, n, p);
        return;
    }
    // Spans of 2048 elements that one column of B covers, against what the
    // copy costs per row of A.
    const uint64_t s = ((n - 1) * p + 1 + 2047) / 2048, t = (n + 2047) / 2048;
    if (double(s) > double(t) + double(s) / double(m))
        matmul_colbuf(a, b, c, m, n, p);
    else
        matmul_plain(a, b, c, m, n, p);
}

void matmul_panel(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p,
                  uint64_t width) {
    if (width >= p) {
        matmul_plain(a, b, c, m, n, p);
        return;
    }
    // Panels of whole strips: a width below one strip packs one strip.
    const uint64_t chunk = clamp_block((std::max<uint64_t>(width, 1) + MM_STRIP - 1) / MM_STRIP * MM_STRIP, p);
    const uint64_t depth = clamp_block(PANEL_DEPTH, n);
    pack_buffer buffer(mm_pack_doubles(depth, chunk));
    if (buffer.data() == nullptr) {
        matmul_plain(a, b, c, m, n, p);
        return;
    }
    mm_run({a, b, c, m, n, p}, chunk, depth, MM_WHOLE, buffer.data());
}

void matmul_tiled(const double *a, const double *b, double *c, uint64_t m, uint64_t n, uint64_t p,
                  uint64_t column_block, uint64_t depth) {
    const uint64_t chunk = clamp_block(column_block, p), d = clamp_block(depth, n);
    pack_buffer buffer(mm_pack_doubles(d, chunk));
    if (buffer.data() == nullptr) {
        matmul_plain(a, b, c, m, n, p);
        return;
    }
    for (uint64_t i = 0; i < m; ++i)
        std::memset(c + i * p, 0, p * sizeof(double));
    mm_run({a, b, c, m, n, p}, chunk, d, MM_PARTIAL, buffer.data());
}

void matmul_auto(const workspace_state *ws, const double *a, const double *b, double *c, uint64_t m, uint64_t n,
                 uint64_t p) {
    const uint64_t cost = m * p + n * (m + p);
    if (cost < 512)
        matmul_plain(a, b, c, m, n, p);
    else if (cost > 40000)
        matmul_tiled(a, b, c, m, n, p, block_setting(ws->mul_params[1]), block_setting(ws->mul_params[2]));
    else if (m * p >= 4000 || cost >= 24000)
        matmul_panel(a, b, c, m, n, p, block_setting(ws->mul_params[0]));
    else
        matmul_colbuf(a, b, c, m, n, p);
}

void matmul_by_method(const workspace_state *ws, const double *a, const double *b, double *c, uint64_t m,
                      uint64_t n, uint64_t p, int32_t method) {
    switch (method) {
    case 0: matmul_auto(ws, a, b, c, m, n, p); break;
    case 1: matmul_plain(a, b, c, m, n, p); break;
    case 2: matmul_colbuf(a, b, c, m, n, p); break;
    case 3: matmul_panel(a, b, c, m, n, p, block_setting(ws->mul_params[0])); break;
    case 4:
        matmul_tiled(a, b, c, m, n, p, block_setting(ws->mul_params[1]), block_setting(ws->mul_params[2]));
        break;
    default: matmul_blocked(a, b, c, m, n, p); break;
    }
}

void matmul_values(const workspace_state *, const matdesc *a, const matdesc *b, matdesc *c) {
    matmul_plain(a->data, b->data, c->data, uint64_t(a->rows), uint64_t(a->cols), uint64_t(b->cols));
}

int matmul_xtx(const matdesc *x, double *out) {
    return matmul_xtx_raw(x->data, x->data, x->words, uint64_t(x->rows), uint64_t(x->cols), uint64_t(x->cols), out);
}

int matmul_xtx_raw(const double *x, const double *x_again, uint64_t, uint64_t rows, uint64_t cols,
                   uint64_t cols_again, double *out) {
    // X' is copied out, so that both operands are read along their rows.
    void *scratch = plat_malloc(size_t(rows * cols) * sizeof(double) + 128);
    if (scratch == nullptr)
        return 1;
    auto *xt = reinterpret_cast<double *>((reinterpret_cast<uintptr_t>(scratch) + 128) & ~uintptr_t{127});
    copy_transposed(x, int64_t(rows), int64_t(cols), xt);
    matmul_blocked(xt, x_again, out, cols, rows, cols_again);
    plat_free(scratch);
    return 0;
}

int32_t intr_mulmethod(run_ctx &ctx, int32_t top) {
    matdesc *stack = ctx.stack;
    if (!have_operands(ctx, top, 3))
        return raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
    matdesc *a = &stack[top - 2], *b = &stack[top - 1], *method = &stack[top];
    int32_t err = linalg_matrix_arg(a);
    if (err == 0)
        err = (b->flags & MD_TARGET_REF) ? ERR_TYPE_OR_MISSING_ARGS : linalg_matrix_arg(b);
    double number = 0.0;
    if (err == 0)
        err = linalg_option(method, &number);
    if (err == 0 && ((a->flags | b->flags) & MD_COMPLEX))
        err = ERR_COMPLEX_MATRIX_UNSUPPORTED;
    // The kernels read cols(A) x cols(B) elements of B.
    if (err == 0 && a->cols != b->rows)
        err = ERR_NOT_CONFORMABLE;
    uint64_t words = 0;
    if (err == 0)
        err = linalg_result_words(a->rows, b->cols, false, &words);
    double *block = nullptr;
    if (err == 0 && (block = static_cast<double *>(plat_malloc(size_t(words) * sizeof(double)))) == nullptr)
        err = ERR_NO_MEMORY;
    if (err != 0)
        return raise_runtime_error(stack, top, err);
    const int64_t rows = a->rows, cols = b->cols;
    matmul_by_method(ctx.ws, a->data, b->data, block, uint64_t(rows), uint64_t(a->cols), uint64_t(cols),
                     linalg_truncate_i32(number));
    linalg_replace(a, block, words, rows, cols, TYPE_MATRIX, false);
    linalg_release(b);
    b->flags = FLAGS_STACK_SCALAR;
    return top - 2;
}
