// Checks of text operands before any byte is read.
#include "kernel/operators/textview.h"

#include "kernel/operators/arith_internal.h"

// The view borrows: its pointers lead into the record or its block, so it must not be used after
// either is changed or released.
bool text_view_of(const matdesc *v, text_view *out) {
    *out = {};
    switch (md_type(v->flags)) {
    case TYPE_SCALAR:
        out->kind = text_view::CHARS;
        out->rows = out->cols = 1;
        out->elements = &v->scalar;
        return true;
    case TYPE_MATRIX: {
        uint64_t n;
        // One word per element is counted even for a complex matrix, so only its real part, which
        // comes first, is viewed.
        if (v->data == nullptr || v->rows < 1 || v->cols < 1 || !arith_word_count(v->rows, v->cols, 1, &n) ||
            n > v->words)
            return false;
        out->kind = text_view::CHARS;
        out->rows = v->rows;
        out->cols = v->cols;
        out->elements = v->data;
        return true;
    }
    case TYPE_STRING:
        // The word count is bounded first so that words * 8 cannot wrap. A length of 9 bytes, NUL
        // included, needs at least 2 words.
        if (v->data == nullptr || v->cols < 1 || v->words > (UINT64_MAX >> 3) ||
            uint64_t(v->cols) > v->words * 8)
            return false;
        out->kind = text_view::STRING;
        out->rows = out->cols = 1;
        out->text = reinterpret_cast<const char *>(v->data);
        out->text_length = uint64_t(v->cols);
        return true;
    case TYPE_STRING_ARRAY: {
        uint64_t n;
        if (v->data == nullptr || v->rows < 1 || v->cols < 1 || !arith_word_count(v->rows, v->cols, 2, &n) ||
            n > v->words)
            return false;
        const auto *entries = reinterpret_cast<const sa_entry *>(v->data);
        const uint64_t pool = (v->words - n) * 8;
        uint64_t extent = 0;
        for (uint64_t k = 0; k < n / 2; ++k) {
            const sa_entry &e = entries[k];
            // Comparing the length with what remains behind the offset avoids a sum that could
            // wrap. With a 16-byte pool, offset 12 and length 5 fail because only 4 bytes remain.
            if (e.length < 1 || e.offset > pool || e.length > pool - e.offset)
                return false;
            // Ends up as the end of the last entry, which need not be the furthest one.
            extent = e.offset + e.length;
        }
        out->kind = text_view::STRING_ARRAY;
        out->rows = v->rows;
        out->cols = v->cols;
        out->entries = entries;
        out->pool = reinterpret_cast<const char *>(v->data + n);
        out->pool_bytes = extent;
        return true;
    }
    default:
        return false;
    }
}

bool text_pairs_of(run_ctx &ctx, const text_view &l, const text_view &r, text_pairs *out) {
    // s[0] and s[1] are the left operand's steps, s[2] and s[3] the right's; text_pairs::each
    // relies on this order.
    if (elementwise_conform(ctx.ws, ctx.es, l.rows, l.cols, r.rows, r.cols, &out->s[0], &out->s[1], &out->s[2],
                            &out->s[3], &out->walk_rows, &out->walk_cols))
        return false;
    // After a successful match the larger extent is the result's: 1x1 against 3x2 gives 3x2.
    out->rows = l.rows > r.rows ? l.rows : r.rows;
    out->cols = l.cols > r.cols ? l.cols : r.cols;
    return true;
}
