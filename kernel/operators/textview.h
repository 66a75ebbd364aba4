// A checked view of a text operand: character elements (a scalar or a
// matrix's 8-byte elements), a string, or a string array whose entries have
// been checked against its pool. Shared by the string comparisons and the
// string concatenations.
#pragma once

#include <cstdint>

#include "kernel/include/matdesc.h"

struct run_ctx;

// One text: 8 bytes of a character element, or a string's bytes with its
// NUL (length counts the NUL).
struct text_item {
    const char *bytes;
    uint64_t length;
    bool is_char;
};

struct text_view {
    enum { CHARS, STRING, STRING_ARRAY } kind;
    int64_t rows, cols;
    const double *elements;   // CHARS
    const char *text;         // STRING
    uint64_t text_length;     // STRING, with the NUL
    const sa_entry *entries;  // STRING_ARRAY
    const char *pool;
    uint64_t pool_bytes;      // the pool's extent: last offset + its length

    text_item item(int64_t k) const {
        switch (kind) {
        case CHARS:
            return {reinterpret_cast<const char *>(elements + k), 8, true};
        case STRING:
            return {text, text_length, false};
        case STRING_ARRAY:
            return {pool + entries[k].offset, entries[k].length, false};
        }
        return {nullptr, 0, false};
    }
};

// Fills the view of a scalar, matrix, string or string array whose sizes
// agree with its block; false for any other value.
bool text_view_of(const matdesc *v, text_view *out);

// Two texts expanded against each other by the element-wise rule: the
// walk's steps and shape, and the result's shape.
struct text_pairs {
    int64_t s[4];
    int64_t walk_rows, walk_cols;
    int64_t rows, cols;

    // Calls pair(result index, left index, right index) along the walk
    // until it returns false; true when it never did.
    template <class F>
    bool each(F pair) const {
        int64_t li = 0, ri = 0, k = 0;
        for (int64_t i = 0; i < walk_rows; ++i) {
            for (int64_t j = 0; j < walk_cols; ++j, ++k) {
                if (!pair(k, li, ri))
                    return false;
                li += s[1];
                ri += s[3];
            }
            li += s[0];
            ri += s[2];
        }
        return true;
    }
};

// Fills the pairs of two views; false after reporting 36 when the shapes
// do not combine.
bool text_pairs_of(run_ctx &ctx, const text_view &l, const text_view &r, text_pairs *out);
