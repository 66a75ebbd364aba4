// A checked view of a text operand: character elements (a scalar or a
// matrix's 8-byte elements), a string, or a string array whose entries have
// been checked against its pool. Shared by the string comparisons and the
// string concatenations.
#pragma once

#include <cstdint>

#include "kernel/executer/matdesc.h"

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
