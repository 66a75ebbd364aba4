// Sorting and ranking: sortc, sortcc, sorthc and sorthcc (rows by one key
// column), sortind and sortindc (the row numbers that sort a column),
// rankindx, and sortindmc and uniqindmc (rows by all columns).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/builtins/builtins.h"
#include "kernel/builtins/builtins_internal.h"
#include "kernel/builtins/order.h"
#include "kernel/platform/platform.h"

namespace {

// Sorts n items with the C library's qsort or with heap_sort, by a
// three-way comparison; `loose` when that is no strict weak order (see
// ord_loose_nan), where the C library's merge steps stand in for qsort.
// False, with the items as they were, without memory.
template <class T, class Cmp>
bool sort_items(T *items, uint64_t n, bool heap, bool loose, Cmp &cmp) {
    if (n < 2)
        return true;
    if (heap) {
        heap_sort(items, n, cmp);
        return true;
    }
    if (loose)
        return ord_merge_sort(items, n, cmp);
    qsort_r(items, size_t(n), sizeof(T),
            [](const void *a, const void *b, void *c) {
                return (*static_cast<Cmp *>(c))(*static_cast<const T *>(a), *static_cast<const T *>(b));
            },
            &cmp);
    return true;
}

// A row's key and its number (0-based), for sorting whole rows.
struct row_key {
    double key;
    uint64_t row;
};

int element_order(bool chars, double a, double b) { return chars ? ord_short_string(a, b) : ord_numeric(a, b); }

// Rows of a real or complex matrix by column k, copied into a new block.
int sort_matrix_rows(matdesc *x, const bi_matrix &m, int64_t k, bool chars, bool heap) {
    const uint64_t rows = uint64_t(m.rows), c = uint64_t(m.cols);
    if (m.im == nullptr && c == 1) {
        if (int err = bi_own_block(x))
            return err;
        // Ties of numbers equal to the bit cannot show.
        if (!chars && ord_kind_of(x->data, rows) == ORD_NUMBERS) {
            std::sort(x->data, x->data + rows);
            return 0;
        }
        auto cmp = [chars](const double &a, const double &b) { return element_order(chars, a, b); };
        const bool loose = !heap && !chars && ord_loose_nan(x->data, rows);
        return sort_items(x->data, rows, heap, loose, cmp) ? 0 : ERR_NO_MEMORY;
    }
    auto *keys = static_cast<row_key *>(plat_malloc(size_t(rows) * sizeof(row_key)));
    if (keys == nullptr)
        return ERR_NO_MEMORY;
    auto fill = [&] {
        for (uint64_t i = 0; i < rows; ++i)
            keys[i] = {m.re[i * c + uint64_t(k)], i};
    };
    fill();
    // Rows whose keys tie keep the order the chosen sort gives them.
    if (chars || ord_kind_of(m.re + k, rows, c) == ORD_NAN ||
        !ord_introsort_unless_ties(keys, rows, [](const row_key &r) { return r.key; })) {
        fill();
        auto cmp = [chars](const row_key &a, const row_key &b) { return element_order(chars, a.key, b.key); };
        const bool loose = !heap && !chars && ord_loose_nan(m.re + k, rows, c);
        if (!sort_items(keys, rows, heap, loose, cmp)) {
            plat_free(keys);
            return ERR_NO_MEMORY;
        }
    }
    const uint64_t words = m.im ? 2 * m.n : m.n;
    double *block = bi_alloc(words);
    if (block == nullptr) {
        plat_free(keys);
        return ERR_NO_MEMORY;
    }
    for (uint64_t i = 0; i < rows; ++i) {
        std::memcpy(block + i * c, m.re + keys[i].row * c, size_t(c) * sizeof(double));
        if (m.im)
            std::memcpy(block + m.n + i * c, m.im + keys[i].row * c, size_t(c) * sizeof(double));
    }
    plat_free(keys);
    bi_replace_block(x, block, words, m.rows, m.cols);
    return 0;
}

// Rows of a string array by the string order of column k; the pool is
// rebuilt in the new order.
int sort_string_rows(matdesc *x, const bi_strings &s, int64_t k, bool heap) {
    const uint64_t rows = uint64_t(s.rows), c = uint64_t(s.cols);
    auto *order = static_cast<uint64_t *>(plat_malloc(size_t(rows) * sizeof(uint64_t)));
    auto *texts = static_cast<bi_text *>(plat_malloc(size_t(s.n) * sizeof(bi_text)));
    if (order == nullptr || texts == nullptr) {
        plat_free(order);
        plat_free(texts);
        return ERR_NO_MEMORY;
    }
    for (uint64_t i = 0; i < rows; ++i)
        order[i] = i;
    auto cmp = [&s, c, k](const uint64_t &a, const uint64_t &b) {
        const uint64_t ea = a * c + uint64_t(k), eb = b * c + uint64_t(k);
        return ord_texts(s.text(ea), s.length(ea), s.text(eb), s.length(eb));
    };
    if (!sort_items(order, rows, heap, false, cmp)) {
        plat_free(order);
        plat_free(texts);
        return ERR_NO_MEMORY;
    }
    for (uint64_t i = 0; i < rows; ++i)
        for (uint64_t j = 0; j < c; ++j) {
            const uint64_t e = order[i] * c + j;
            texts[i * c + j] = {s.text(e), s.length(e) - 1};
        }
    plat_free(order);
    uint64_t words;
    double *block = bi_build_strings(texts, s.n, &words);
    plat_free(texts);
    if (block == nullptr)
        return ERR_NO_MEMORY;
    bi_replace_block(x, block, words, s.rows, s.cols);
    return 0;
}

// The driver of sortc, sortcc, sorthc and sorthcc.
int32_t sort_rows_by_column(run_ctx &ctx, int32_t top, bool chars, bool heap) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *col = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR && scalar_to_matrix(x) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    if (md_type(col->flags) == TYPE_SCALAR && scalar_to_matrix(col) != 0)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    const uint32_t kind = md_type(x->flags), ckind = md_type(col->flags);
    const bool x_text = kind == TYPE_STRING || kind == TYPE_STRING_ARRAY;
    // A text as the column argument of the character sorts of texts is read
    // by its first 8 bytes.
    const bool col_ok = ckind == TYPE_MATRIX || (chars && x_text && (ckind == TYPE_STRING || ckind == TYPE_STRING_ARRAY));
    if (!col_ok || bi_is_target(col) || col->data == nullptr || col->words < 1)
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix m{};
    bi_strings s{};
    const char *text;
    uint64_t length;
    if (!(kind == TYPE_MATRIX && bi_matrix_view(x, &m)) && !(kind == TYPE_STRING_ARRAY && bi_strings_view(x, &s)) &&
        !(kind == TYPE_STRING && bi_string_text(x, &text, &length)))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    const int64_t c = kind == TYPE_STRING ? 1 : x->cols;
    const int64_t k = bi_to_i64(col->data[0]);
    if (k < 1 || k > c)
        return bi_fail(ctx, top, ERR_INDEX_OUT_OF_RANGE);
    bi_release(col);
    if (kind == TYPE_STRING || x->rows == 1)
        return top - 1;
    const int err = kind == TYPE_MATRIX ? sort_matrix_rows(x, m, k - 1, chars, heap) : sort_string_rows(x, s, k - 1, heap);
    return err ? bi_fail(ctx, top - 1, err) : top - 1;
}

// The column argument of sortind, sortindc and rankindx, made real. 0 or the
// error.
int index_column(run_ctx &ctx, matdesc *x, bi_matrix *m) {
    if (bi_is_target(x))
        return ERR_BAD_EXPRESSION;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, m))
        return ERR_TYPE_OR_MISSING_ARGS;
    if (m->cols != 1)
        return ERR_NOT_COLUMN_VECTOR;
    return bi_make_real(ctx, x, m);
}

// The values with their 1-based positions, sorted as heap_sort_with_index
// sorts them.
ord_indexed *sorted_with_index(const bi_matrix &m, bool numeric) {
    auto *items = static_cast<ord_indexed *>(plat_malloc(size_t(m.n) * sizeof(ord_indexed)));
    if (items != nullptr)
        ord_sort_with_index(items, m.re, m.n, numeric);
    return items;
}

int32_t sort_index(run_ctx &ctx, int32_t top, bool numeric) {
    if (!bi_has_args(ctx, top, 1))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top];
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_put_scalar(x, 1.0);
        return top;
    }
    bi_matrix m;
    if (int err = index_column(ctx, x, &m))
        return bi_fail(ctx, top, err);
    if (int err = bi_own_block(x))
        return bi_fail(ctx, top, err);
    if (!bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    ord_indexed *items = sorted_with_index(m, numeric);
    if (items == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < m.n; ++i)
        m.re[i] = items[i].position;
    plat_free(items);
    x->flags &= ~MD_EMPTY;
    return top;
}

}  // namespace

int32_t intr_sortc(run_ctx &ctx, int32_t top) { return sort_rows_by_column(ctx, top, false, false); }
int32_t intr_sortcc(run_ctx &ctx, int32_t top) { return sort_rows_by_column(ctx, top, true, false); }
int32_t intr_sorthc(run_ctx &ctx, int32_t top) { return sort_rows_by_column(ctx, top, false, true); }
int32_t intr_sorthcc(run_ctx &ctx, int32_t top) { return sort_rows_by_column(ctx, top, true, true); }
int32_t intr_sortind(run_ctx &ctx, int32_t top) { return sort_index(ctx, top, true); }
int32_t intr_sortindc(run_ctx &ctx, int32_t top) { return sort_index(ctx, top, false); }

int32_t intr_rankindx(run_ctx &ctx, int32_t top) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *flag = &ctx.stack[top];
    const uint32_t ft = md_type(flag->flags);
    double f;
    if ((ft != TYPE_SCALAR && ft != TYPE_MATRIX) || bi_read_number(flag, &f) != 0)
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_put_scalar(x, 1.0);
        return top - 1;
    }
    bi_matrix m;
    if (int err = index_column(ctx, x, &m))
        return bi_fail(ctx, top, err);
    if (int err = bi_own_block(x))
        return bi_fail(ctx, top, err);
    if (!bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    ord_indexed *items = sorted_with_index(m, bi_to_i64(f) != 0);
    if (items == nullptr)
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    for (uint64_t i = 0; i < m.n; ++i)
        m.re[uint64_t(items[i].position) - 1] = double(i + 1);
    plat_free(items);
    x->flags &= ~MD_EMPTY;
    return top - 1;
}

namespace {

// One key type per column: 0 byte order, 3 case-blind byte order, any other
// value numeric order.
int key_order(double type, double a, double b) {
    if (type == 0.0)
        return ord_bytes(a, b);
    if (type == 3.0)
        return ord_bytes(a, b, true);
    return ord_numeric(a, b);
}

int32_t sort_index_keys(run_ctx &ctx, int32_t top, bool unique) {
    if (!bi_has_args(ctx, top, 2))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    matdesc *x = &ctx.stack[top - 1], *kt = &ctx.stack[top];
    const uint32_t tt = md_type(kt->flags);
    if (tt != TYPE_SCALAR && (tt != TYPE_MATRIX || bi_is_target(kt)))
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (md_type(x->flags) == TYPE_SCALAR) {
        bi_release(kt);
        bi_put_scalar(x, 1.0);
        return top - 1;
    }
    if (bi_is_target(x))
        return bi_fail(ctx, top, ERR_BAD_EXPRESSION);
    bi_matrix types;
    if (bi_matrix_arg(kt, &types) != 0)
        return bi_fail(ctx, top, ERR_TYPE_MISMATCH);
    if (types.cols != 1)
        return bi_fail(ctx, top, ERR_NOT_COLUMN_VECTOR);
    if (types.rows != 1 && types.rows != x->cols)
        return bi_fail(ctx, top, ERR_ARGS_NOT_CONFORMABLE);
    bi_matrix m;
    if (md_type(x->flags) != TYPE_MATRIX || !bi_matrix_view(x, &m))
        return bi_fail(ctx, top, ERR_TYPE_OR_MISSING_ARGS);
    if (int err = bi_make_real(ctx, x, &m))
        return bi_fail(ctx, top, err);
    if (m.rows == 1) {
        bi_release(kt);
        bi_release(x);
        bi_put_scalar(x, 1.0);
        return top - 1;
    }
    const uint64_t rows = uint64_t(m.rows), c = uint64_t(m.cols);
    auto *order = static_cast<uint64_t *>(plat_malloc(size_t(rows) * sizeof(uint64_t)));
    double *out = bi_alloc(rows);
    if (order == nullptr || out == nullptr) {
        plat_free(order);
        bi_free(out);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    auto rows_order = [&](uint64_t a, uint64_t b) {
        for (uint64_t j = 0; j < c; ++j)
            if (int r = key_order(types.re[types.rows == 1 ? 0 : j], m.re[a * c + j], m.re[b * c + j]))
                return r;
        return 0;
    };
    for (uint64_t i = 0; i < rows; ++i)
        order[i] = i;
    // Ties are broken by the row number, so any sort gives this one result,
    // unless a numeric key column holds a NaN outside the NaN class: then
    // the order is no strict weak order, and the C library's merge steps
    // give qsort's own result.
    bool loose = false;
    for (uint64_t j = 0; j < c && !loose; ++j) {
        const double type = types.re[types.rows == 1 ? 0 : j];
        loose = type != 0.0 && type != 3.0 && ord_loose_nan(m.re + j, rows, c);
    }
    if (!loose) {
        std::sort(order, order + rows, [&](uint64_t a, uint64_t b) {
            const int r = rows_order(a, b);
            return r != 0 ? r < 0 : a < b;
        });
    } else if (!ord_merge_sort(order, rows, [&](uint64_t a, uint64_t b) {
                   const int r = rows_order(a, b);
                   return r != 0 ? r : a < b ? -1 : 1;
               })) {
        plat_free(order);
        bi_free(out);
        return bi_fail(ctx, top, ERR_NO_MEMORY);
    }
    uint64_t kept = 0;
    for (uint64_t i = 0; i < rows; ++i)
        if (!unique || kept == 0 || rows_order(uint64_t(out[kept - 1]) - 1, order[i]) != 0)
            out[kept++] = double(order[i] + 1);
    plat_free(order);
    bi_release(kt);
    bi_release(x);
    bi_put_block(x, TYPE_MATRIX, out, kept, int64_t(kept), 1);
    return top - 1;
}

}  // namespace

int32_t intr_sortindmc(run_ctx &ctx, int32_t top) { return sort_index_keys(ctx, top, false); }
int32_t intr_uniqindmc(run_ctx &ctx, int32_t top) { return sort_index_keys(ctx, top, true); }
