// The nine FFT built-ins over two drivers: complex data to complex
// (fft, fftn, ffti) and real data to a full or half spectrum and back
// (rfft, rfftn, rfftp, rfftnp, rffti, rfftip). Arguments are padded with
// zeros to admissible lengths; a matrix is transformed along its rows and
// then along its columns (the inverse real forms: columns first), the
// columns a panel at a time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/fft/fft.h"

namespace {

int64_t power_of_two_at_least(int64_t n) {
    int64_t v = 1;
    while (v < n)
        v *= 2;
    return v;
}

int64_t pad_length(int64_t count, bool fine) { return fine ? fft_next_length(count) : power_of_two_at_least(count); }

// A new zeroed block of `words` doubles; null when it cannot be had.
double *zeroed_block(uint64_t words) {
    double *block = bi_alloc(words);
    if (block != nullptr)
        std::memset(block, 0, size_t(words) * sizeof(double));
    return block;
}

// 2 r c words, or 0 when that does not fit.
uint64_t complex_words(int64_t r, int64_t c) {
    uint64_t n, words;
    if (!bi_mul(uint64_t(r), uint64_t(c), &n) || !bi_mul(n, 2, &words) || n > BI_MAX_ELEMENTS)
        return 0;
    return words;
}

// Transforms the columns of the complex R x C value in place, a panel of
// up to 16 columns at a time: the panel's columns gathered as rows of a work
// block (in tiles of 8 rows, so that neither side strides through memory
// for long), transformed together, and put back. 0, or 30.
int column_passes(double *data, int64_t R, int64_t C, int forward) {
    constexpr int64_t PANEL = 16, TILE = 8;
    const int64_t B = std::min(C, PANEL);
    double *work = bi_alloc(2 * uint64_t(B) * uint64_t(R));
    if (work == nullptr)
        return ERR_NO_MEMORY;
    const uint64_t n = uint64_t(R) * uint64_t(C);
    int result = 0;
    for (int64_t c0 = 0; c0 < C && result == 0; c0 += B) {
        const int64_t w = std::min(B, C - c0);
        for (int plane = 0; plane < 2; ++plane) {
            const double *src = data + plane * n + c0;
            double *dst = work + plane * w * R;
            for (int64_t r0 = 0; r0 < R; r0 += TILE)
                for (int64_t j = 0; j < w; ++j)
                    for (int64_t r = r0; r < std::min(R, r0 + TILE); ++r)
                        dst[j * R + r] = src[r * C + j];
        }
        result = fft_factor_passes(work, w, R, forward, 0);
        for (int plane = 0; plane < 2 && result == 0; ++plane) {
            const double *src = work + plane * w * R;
            double *dst = data + plane * n + c0;
            for (int64_t r0 = 0; r0 < R; r0 += TILE)
                for (int64_t j = 0; j < w; ++j)
                    for (int64_t r = r0; r < std::min(R, r0 + TILE); ++r)
                        dst[r * C + j] = src[j * R + r];
        }
    }
    bi_free(work);
    return result == 0 ? 0 : ERR_NO_MEMORY;
}

// The value becomes complex R x C with its elements in the top left corner
// and zeros elsewhere: R and C the padded counts of its rows and columns,
// with keep_last the column count L(columns - 1) + 1. 0, or 30.
int fft_pad_complex(matdesc *x, const bi_matrix &m, bool fine, bool keep_last) {
    const int64_t R = pad_length(m.rows, fine);
    const int64_t C = keep_last ? pad_length(m.cols - 1, fine) + 1 : pad_length(m.cols, fine);
    const uint64_t words = complex_words(R, C);
    double *block = words != 0 ? bi_alloc(words) : nullptr;
    if (block == nullptr)
        return ERR_NO_MEMORY;
    // Each plane written once: the rows (one run when no columns are
    // added), the zeros after each row's elements, then the added rows.
    const uint64_t n = uint64_t(R) * uint64_t(C), count = uint64_t(m.rows) * uint64_t(C);
    for (int plane = 0; plane < 2; ++plane) {
        double *to = block + plane * n;
        const double *from = plane == 0 ? m.re : m.im;
        if (from == nullptr) {
            std::memset(to, 0, size_t(n) * sizeof(double));
            continue;
        }
        if (C == m.cols) {
            std::memcpy(to, from, size_t(count) * sizeof(double));
        } else {
            for (int64_t r = 0; r < m.rows; ++r) {
                std::memcpy(to + r * C, from + r * m.cols, size_t(m.cols) * sizeof(double));
                std::memset(to + r * C + m.cols, 0, size_t(C - m.cols) * sizeof(double));
            }
        }
        std::memset(to + count, 0, size_t(n - count) * sizeof(double));
    }
    bi_replace_block(x, block, words, R, C);
    x->flags |= MD_COMPLEX;
    return 0;
}

// The real value becomes the packed real form: R x (C/2 + 1) complex,
// element (r, k) = x(r, 2k) + i x(r, 2k+1), the last column 0. 0, or 30.
int fft_pack_real(matdesc *x, const bi_matrix &m, bool fine, int64_t *row_length) {
    const int64_t R = pad_length(m.rows, fine);
    const int64_t C = fine ? fft_next_even_length(m.cols) : std::max<int64_t>(2, power_of_two_at_least(m.cols));
    const int64_t h = C / 2 + 1;
    const uint64_t words = complex_words(R, h);
    double *block = words != 0 ? zeroed_block(words) : nullptr;
    if (block == nullptr)
        return ERR_NO_MEMORY;
    double *re = block, *im = block + uint64_t(R) * uint64_t(h);
    for (int64_t r = 0; r < m.rows; ++r) {
        const double *x = m.re + r * m.cols;
        for (int64_t k = 0; k < m.cols / 2; ++k) {
            re[r * h + k] = x[2 * k];
            im[r * h + k] = x[2 * k + 1];
        }
        if (m.cols % 2 != 0)
            re[r * h + m.cols / 2] = x[m.cols - 1];
    }
    bi_replace_block(x, block, words, R, h);
    x->flags |= MD_COMPLEX;
    *row_length = C;
    return 0;
}

int32_t fft_complex_driver(run_ctx &ctx, int32_t top, int forward, bool fine) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (int err = bi_scalar_as_matrix(x))
        return bi_fail(ctx, top, err);
    if (md_type(x->flags) != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (x->flags & MD_EMPTY)
        return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
    bi_matrix m;
    if (!bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (fft_pad_complex(x, m, fine, false) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const int64_t R = x->rows, C = x->cols;
    if (fft_factor_passes(x->data, R, C, forward, 0) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (R != 1 && C != 1 && column_passes(x->data, R, C, forward) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    return top;
}

// The forward real forms on a real R x C' argument (not a single element).
int real_forward(matdesc *x, const bi_matrix &m, bool fine, bool full) {
    int64_t C;
    if (fft_pack_real(x, m, fine, &C) != 0)
        return ERR_NO_MEMORY;
    const int64_t R = x->rows, h = x->cols;
    if (fft_factor_passes(x->data, R, C / 2, 1, 1) != 0)
        return ERR_NO_MEMORY;
    if (R != 1 && column_passes(x->data, R, h, 1) != 0)
        return ERR_NO_MEMORY;
    if (!full || C == 2)
        return 0;
    // The other columns from X(r, C - k) = conj X((R - r) mod R, k).
    const uint64_t words = complex_words(R, C);
    double *block = words != 0 ? bi_alloc(words) : nullptr;
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const uint64_t n = uint64_t(R) * uint64_t(C), half = uint64_t(R) * uint64_t(h);
    double *re = block, *im = block + n;
    const double *hre = x->data, *him = x->data + half;
    for (int64_t r = 0; r < R; ++r) {
        std::memcpy(re + r * C, hre + r * h, size_t(h) * sizeof(double));
        std::memcpy(im + r * C, him + r * h, size_t(h) * sizeof(double));
    }
    for (int64_t k = 1; k < C / 2; ++k) {
        re[C - k] = re[k], im[C - k] = -im[k];
        for (int64_t r = 1; r < R; ++r) {
            re[(R - r) * C + C - k] = re[r * C + k];
            im[(R - r) * C + C - k] = -im[r * C + k];
        }
    }
    im[0] = 0.0, im[C / 2] = 0.0;
    bi_replace_block(x, block, words, R, C);
    return 0;
}

// The inverse real forms on an argument of at least two columns.
int real_inverse(matdesc *x, bi_matrix m, bool full) {
    if (full) {
        const int64_t g = m.cols;
        int64_t h = fft_next_even_length(g) / 2 + 1;
        if (h > g)
            h = g % 2 == 0 ? g / 2 + 1 : (g + 1) / 2 + 1;
        const uint64_t words = complex_words(m.rows, h);
        double *block = words != 0 ? zeroed_block(words) : nullptr;
        if (block == nullptr)
            return ERR_NO_MEMORY;
        const uint64_t n = uint64_t(m.rows) * uint64_t(h);
        for (int64_t r = 0; r < m.rows; ++r) {
            std::memcpy(block + r * h, m.re + r * g, size_t(h) * sizeof(double));
            if (m.im != nullptr)
                std::memcpy(block + n + r * h, m.im + r * g, size_t(h) * sizeof(double));
        }
        block[n] = 0.0, block[n + h - 1] = 0.0;
        bi_replace_block(x, block, words, m.rows, h);
        x->flags |= MD_COMPLEX;
        if (!bi_matrix_view(x, &m))
            return ERR_NO_MEMORY;
    }
    if (fft_pad_complex(x, m, true, true) != 0)
        return ERR_NO_MEMORY;
    const int64_t R = x->rows, C = x->cols, n = C - 1;
    if (R != 1 && column_passes(x->data, R, C, 0) != 0)
        return ERR_NO_MEMORY;
    if (fft_factor_passes(x->data, R, n, 0, 1) != 0)
        return ERR_NO_MEMORY;
    const uint64_t words = uint64_t(R) * uint64_t(2 * n);
    double *block = bi_alloc(words);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    const double *zr = x->data, *zi = x->data + uint64_t(R) * uint64_t(C);
    for (int64_t r = 0; r < R; ++r)
        for (int64_t k = 0; k < n; ++k) {
            block[r * 2 * n + 2 * k] = zr[r * C + k];
            block[r * 2 * n + 2 * k + 1] = zi[r * C + k];
        }
    bi_replace_block(x, block, words, R, 2 * n);
    x->flags &= ~uint32_t(MD_COMPLEX);
    return 0;
}

int32_t fft_real_driver(run_ctx &ctx, int32_t top, int forward, bool fine, bool full) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    const uint32_t type = md_type(x->flags);
    if (type == TYPE_SCALAR)
        return top;
    if (type != TYPE_MATRIX)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (x->flags & MD_EMPTY)
        return bi_fail(ctx, top, ERR_EMPTY_MATRIX);
    bi_matrix m;
    if (!bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    // A column is transformed as a row and given back as a column; its
    // elements lie in the same order either way.
    const bool column = m.cols == 1;
    if (column)
        std::swap(m.rows, m.cols);
    const bool single = m.rows == 1 && m.cols == 1;
    if (forward) {
        if (m.im != nullptr)
            return bi_fail(ctx, top, ERR_MUST_BE_REAL);
        if (single)
            return top;
        if (int e = real_forward(x, m, fine, full))
            return bi_fail(ctx, top, e);
    } else {
        if (single) {
            const double im = m.im != nullptr ? m.im[0] : 0.0;
            if (!(im == 0.0))
                return bi_fail(ctx, top, ERR_INVALID_ARGUMENT);
            const double re = m.re[0];
            bi_release(x);
            bi_put_scalar(x, re);
            return top;
        }
        if (int e = real_inverse(x, m, full))
            return bi_fail(ctx, top, e);
    }
    if (column)
        std::swap(x->rows, x->cols);
    return top;
}

}  // namespace

int32_t intr_fft(run_ctx &ctx, int32_t top) { return fft_complex_driver(ctx, top, 1, false); }
int32_t intr_fftn(run_ctx &ctx, int32_t top) { return fft_complex_driver(ctx, top, 1, true); }
int32_t intr_ffti(run_ctx &ctx, int32_t top) { return fft_complex_driver(ctx, top, 0, true); }
int32_t intr_rfft(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 1, false, true); }
int32_t intr_rfftn(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 1, true, true); }
int32_t intr_rfftp(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 1, false, false); }
int32_t intr_rfftnp(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 1, true, false); }
int32_t intr_rffti(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 0, true, true); }
int32_t intr_rfftip(run_ctx &ctx, int32_t top) { return fft_real_driver(ctx, top, 0, true, false); }
