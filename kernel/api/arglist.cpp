// Argument lists: creation, freeing, and the turning of the values a run
// leaves on its operand stack into list items.
#include <cstdio>
#include <cstring>

#include "kernel/values/values.h"
#include "kernel/api/api_internal.h"
#include "kernel/workspace/workspace.h"
#include "kernel/platform/platform.h"

namespace {

// Releases the block of an item that owns one and marks the item empty, so a second call frees
// nothing. An item without ownership keeps its fields, so callers must overwrite or drop it
// instead of expecting it to be empty.
void clear_item(ArgItem_t *item) {
    if (item->type != MOXEL_ARG_EMPTY && item->owned) {
        plat_free(item->data);
        item->data = nullptr;
        item->type = MOXEL_ARG_EMPTY;
    }
}

void log_no_memory(const char *what, uint64_t words) {
    char text[128];
    // The product is formed in floating point, so a huge word count cannot wrap in the message; 3
    // words print as 24.
    std::snprintf(text, sizeof text, "Cannot malloc %1.0f bytes for %s in GetReturns()", double(words) * 8.0, what);
    log_error(ERR_NO_MEMORY, text);
}

}  // namespace

ArgList_t *MOXEL_CreateArgList(void) {
    // Zeroed memory is already a valid empty list: no items and a count of 0, which growing and
    // freeing both handle.
    auto *list = static_cast<ArgList_t *>(plat_calloc(1, sizeof(ArgList_t)));
    if (list == nullptr) set_last_error(ERR_NO_MEMORY);
    return list;
}

void MOXEL_FreeArgList(ArgList_t *list) {
    if (list == nullptr) return;
    // The blocks go first, because they can be reached only through the item array freed next.
    for (int32_t i = 0; i < list->count; ++i) clear_item(&list->items[i]);
    plat_free(list->items);
    plat_free(list);
}

// Moves the items into a fresh array with exactly n more places, so every pointer into the old
// array is dead after a successful call with n above 0. On failure the list is unchanged. Growing
// 2 items by 3 gives a count of 5, with indexes 2 to 4 zeroed.
bool arglist_grow(ArgList_t *list, int32_t n) {
    if (n <= 0) return true;
    // Comparing by subtraction avoids computing a sum that could overflow the 32-bit count.
    if (list->count > INT32_MAX - n) return false;
    const size_t count = size_t(list->count) + size_t(n);
    auto *items = static_cast<ArgItem_t *>(plat_malloc(count * sizeof(ArgItem_t)));
    if (items == nullptr) return false;
    // A plain byte copy hands block ownership to the new array, which is why the old array is
    // freed without clearing its items.
    if (list->count > 0) std::memcpy(items, list->items, size_t(list->count) * sizeof(ArgItem_t));
    std::memset(items + list->count, 0, size_t(n) * sizeof(ArgItem_t));
    plat_free(list->items);
    list->items = items;
    list->count = int32_t(count);
    return true;
}

int32_t GetReturns(ArgList_t *list, matdesc *values, int32_t n) {
    if (n <= 0) return 0;
    // Taken before growing, which raises the count: value i then lands in item first + i.
    const int32_t first = list->count;
    if (!arglist_grow(list, n)) {
        char text[128];
        std::snprintf(text, sizeof text, "Cannot malloc %u bytes for argument descriptors in GetReturns()",
                      unsigned(n) * unsigned(sizeof(ArgItem_t)));
        log_error(ERR_NO_MEMORY, text);
        return ERR_NO_MEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        matdesc &v = values[i];
        ArgItem_t &item = list->items[first + i];
        const uint32_t type = md_type(v.flags);
        // A temporary gives its block away, while any other value still needs its own and is
        // copied.
        const bool temp = md_state(v.flags) == STATE_TEMP;
        const bool complex = (v.flags & MD_COMPLEX) != 0;
        const char *what = nullptr;
        switch (type) {
        case TYPE_MATRIX: what = "matrix"; break;
        case TYPE_STRING: what = "string"; break;
        case TYPE_STRING_ARRAY: what = "string array"; break;
        case TYPE_ARRAY: what = "array"; break;
        // A scalar has no block, so it becomes a real 1x1 matrix with a new one-word block; the
        // matrix getters can therefore read it.
        case TYPE_SCALAR: {
            double *block = alloc_words(1);
            if (block == nullptr) {
                log_error(ERR_NO_MEMORY, "Cannot malloc scalar in GetReturns()");
                return ERR_NO_MEMORY;
            }
            block[0] = v.scalar;
            item = ArgItem_t{MOXEL_ARG_MATRIX, 1, 1, 0, 0, block, 0.0, 1, 1};
            continue;
        }
        default:
            // Structures, sparse matrices, procedures: no item form; a
            // temporary of that kind is released here, as nobody else will.
            if (temp) {
                global_value_free(&v);
                v.flags = md_with_state(v.flags, STATE_NONE);
            }
            // The zeroed item stays in the list so that later results keep their places: if the
            // second of three values is a structure, the third still lands in first + 2.
            continue;
        }
        void *block = v.data;
        if (v.words > 0 && block == nullptr) continue;  // nothing to hand over
        if (!temp && v.words > 0) {
            block = alloc_words(v.words);
            if (block == nullptr) {
                log_no_memory(what, v.words);
                return ERR_NO_MEMORY;
            }
            std::memcpy(block, v.data, size_t(v.words) * 8);
        }
        // The value must let go of the block, or a later release of that value could free memory
        // the item now owns.
        if (temp) {
            v.data = nullptr;  // the item owns it now
            v.flags = md_with_state(v.flags, STATE_NONE);
        }
        // The engine's type code is stored as the item type unchanged, so the getters rely on the
        // MOXEL_ARG codes for these four kinds being equal to the TYPE codes.
        item.type = int32_t(type);
        item.data = block;
        item.words = v.words;
        item.owned = 1;
        item.is_complex = complex ? 1 : 0;
        // A string keeps its character count in cols, and an array its number of dimensions in
        // rows. Negative counts become 0 before the unsigned conversion.
        if (type == TYPE_STRING) {
            item.length = v.cols > 0 ? uint64_t(v.cols) : 0;
        } else {
            item.rows = v.rows > 0 ? uint64_t(v.rows) : 0;
            item.cols = type == TYPE_ARRAY ? 0 : (v.cols > 0 ? uint64_t(v.cols) : 0);
        }
    }
    return 0;
}

// Item numbers, placing values into items and reading them out.
namespace {

// Item numbers start at 1, and a null list has no valid number.
bool in_range(const ArgList_t *list, int32_t n) { return list != nullptr && n >= 1 && n <= list->count; }

int32_t fail(int32_t number) {
    set_last_error(number);
    return number;
}

// The item a placing operation fills: n = 0 appends one. 0, 30 or 494.
int32_t place_slot(ArgList_t *list, int32_t n, ArgItem_t **item) {
    if (list == nullptr) return ERR_NULL_POINTER;
    if (n == 0) {
        if (!arglist_grow(list, 1)) return ERR_NO_MEMORY;
        // After growing, the count is also the number of the new last item.
        n = list->count;
    } else if (!in_range(list, n)) {
        return ERR_ARG_NUMBER;
    }
    *item = &list->items[n - 1];
    // An owned old block is released before the new value is built, so a placement that fails
    // later does not bring the old value back.
    clear_item(*item);
    return 0;
}

// A new block holding a copy of `bytes` bytes, the rest of its last word
// zeroed; null when memory runs out.
void *copy_block(const void *from, uint64_t words, uint64_t bytes) {
    double *block = alloc_words(words);
    if (block == nullptr) return nullptr;
    // Zeroed before the copy, so the unused tail stays zero: with 11 bytes in 2 words, bytes 11 to
    // 15 are 0. The byte count must not exceed words * 8.
    if (words > 0) block[words - 1] = 0.0;
    if (from != nullptr && bytes > 0) std::memcpy(block, from, size_t(bytes));
    return block;
}

// Fills an item with a block: a copy (owned) or the descriptor's own block
// (owned when it was freeable). 0 or 30.
int32_t fill_block(ArgItem_t *item, void *data, uint64_t words, uint64_t bytes, bool move, int32_t freeable) {
    // Moving just takes over the pointer and cannot fail. If the descriptor was not freeable, the
    // item merely borrows the block, which must then outlive it.
    if (move) {
        item->data = data;
        item->owned = freeable ? 1 : 0;
        return 0;
    }
    item->data = copy_block(data, words, bytes);
    if (item->data == nullptr) return ERR_NO_MEMORY;
    item->owned = 1;
    return 0;
}

// Serves both moving and copying. The descriptor is freed only after a successful move; after any
// failure it still belongs to the caller.
int32_t put_matrix(ArgList_t *list, Matrix_t *m, int32_t n, bool move) {
    if (m == nullptr) return fail(ERR_NULL_POINTER);
    ArgItem_t *item;
    if (const int32_t e = place_slot(list, n, &item); e != 0) return fail(e);
    int32_t r = 0;
    // A matrix without rows is stored as 0x0 with no block, so a 0x5 matrix loses its column
    // count.
    if (m->rows > 0) {
        uint64_t words;
        if (!matrix_words(m->rows, m->cols, m->is_complex != 0, &words)) return fail(ERR_NO_MEMORY);
        r = fill_block(item, m->data, words, words * 8, move, m->freeable);
        // The new item is built from the data and owned fields that fill_block has just set,
        // before the assignment overwrites them.
        if (r == 0) *item = ArgItem_t{MOXEL_ARG_MATRIX, m->rows, m->cols, m->is_complex ? 1 : 0, 0, item->data, 0.0,
                                     words, item->owned};
    } else {
        *item = ArgItem_t{MOXEL_ARG_MATRIX, 0, 0, 0, 0, nullptr, 0.0, 0, 0};
        // The item takes no block here, so a moved one has to be released now.
        if (move && m->freeable) plat_free(m->data);
    }
    if (r != 0) return fail(r);
    if (move) plat_free(m);
    return 0;
}

int32_t put_array(ArgList_t *list, Array_t *a, int32_t n, bool move) {
    if (a == nullptr) return fail(ERR_NULL_POINTER);
    ArgItem_t *item;
    if (const int32_t e = place_slot(list, n, &item); e != 0) return fail(e);
    int32_t r = 0;
    if (a->dims > 0) {
        uint64_t words;
        // The size comes from the descriptor's count, not from the orders in the block, so the two
        // must agree. With 2 dimensions and 6 complex elements it is 2 + 12 = 14 words.
        if (!array_words(a->dims, a->count, a->is_complex != 0, &words)) return fail(ERR_NO_MEMORY);
        r = fill_block(item, a->block, words, words * 8, move, a->freeable);
        if (r == 0) *item = ArgItem_t{MOXEL_ARG_ARRAY, a->dims, 0, a->is_complex ? 1 : 0, 0, item->data, 0.0, words,
                                     item->owned};
    } else {
        *item = ArgItem_t{MOXEL_ARG_ARRAY, 0, 0, 0, 0, nullptr, 0.0, 0, 0};
        if (move && a->freeable) plat_free(a->block);
    }
    if (r != 0) return fail(r);
    if (move) plat_free(a);
    return 0;
}

int32_t put_string(ArgList_t *list, String_t *s, int32_t n, bool move) {
    if (s == nullptr) return fail(ERR_NULL_POINTER);
    ArgItem_t *item;
    if (const int32_t e = place_slot(list, n, &item); e != 0) return fail(e);
    // Rounds up without adding to the length first, which could wrap: 11 bytes take 2 words, and
    // 16 bytes also take 2.
    const uint64_t words = s->length / 8 + (s->length % 8 != 0);
    const int32_t r = fill_block(item, s->data, words, s->length, move, s->freeable);
    if (r != 0) return fail(r);
    *item = ArgItem_t{MOXEL_ARG_STRING, 0, 0, 0, s->length, item->data, 0.0, words, item->owned};
    if (move) plat_free(s);
    return 0;
}

int32_t put_string_array(ArgList_t *list, StringArray_t *sa, int32_t n, bool move) {
    if (sa == nullptr) return fail(ERR_NULL_POINTER);
    ArgItem_t *item;
    if (const int32_t e = place_slot(list, n, &item); e != 0) return fail(e);
    // Above this limit, words * 8 in the next call would wrap.
    if (sa->words > MAX_BLOCK_WORDS) return fail(ERR_NO_MEMORY);
    const int32_t r = fill_block(item, sa->block, sa->words, sa->words * 8, move, sa->freeable);
    if (r != 0) return fail(r);
    *item = ArgItem_t{MOXEL_ARG_STRING_ARRAY, sa->rows, sa->cols, 0, 0, item->data, 0.0, sa->words, item->owned};
    if (move) plat_free(sa);
    return 0;
}

// Everything is checked and every block made before either list changes,
// so a refused transfer leaves both as they were.
int32_t transfer_arg(ArgList_t *target, int32_t n, ArgList_t *source, int32_t m, bool move) {
    if (target == nullptr || source == nullptr || !in_range(source, m)) return fail(ERR_ARG_OUT_OF_RANGE);
    // An item may not be transferred onto itself: clearing the target would free the very block
    // being transferred. Appending to the same list with n = 0 is allowed.
    if (n != 0 && (!in_range(target, n) || (target == source && n == m))) return fail(ERR_ARG_OUT_OF_RANGE);
    // Working on a local copy keeps the values usable when growing replaces the item array.
    ArgItem_t item = source->items[m - 1];
    // These items are fully described by their fields, so the struct copy is enough and there is
    // nothing to own.
    const bool no_block = item.type == MOXEL_ARG_SCALAR || item.type == MOXEL_ARG_EMPTY ||
                          (item.type == MOXEL_ARG_MATRIX && item.rows == 0) || item.data == nullptr;
    if (no_block) {
        item.owned = 0;
    } else if (!move) {
        // Strings are measured in bytes, other kinds in whole words: an 11-byte string copies 11
        // bytes into its 2 words.
        const uint64_t bytes = item.type == MOXEL_ARG_STRING ? item.length : item.words * 8;
        item.data = copy_block(item.data, item.words, bytes);
        if (item.data == nullptr) return fail(ERR_NO_MEMORY);
        item.owned = 1;
    }
    if (n == 0) {
        if (!arglist_grow(target, 1)) {
            // A copied block belongs to no list yet, so it is released here; a moved one still
            // belongs to the source.
            if (!no_block && !move) plat_free(item.data);
            return fail(ERR_NO_MEMORY);
        }
        n = target->count;
    }
    // Growing may have moved the source's items when both lists are one.
    ArgItem_t *to = &target->items[n - 1];
    ArgItem_t *from = &source->items[m - 1];
    clear_item(to);
    *to = item;
    // Emptying the source leaves one owner for the block. The source keeps its place and count,
    // and a scalar or borrowed block stays readable there as well.
    if (move && !no_block && from->owned) *from = ArgItem_t{};
    return 0;
}

// The item a getter reads: null (with the last error) unless it is there
// and of the type asked for.
ArgItem_t *getter_item(ArgList_t *list, int32_t n, int32_t type) {
    if (!in_range(list, n)) {
        set_last_error(ERR_ARG_OUT_OF_RANGE);
        return nullptr;
    }
    ArgItem_t *item = &list->items[n - 1];
    // Nothing is converted: a number placed as a scalar is refused by the matrix getter.
    if (item->type != type) {
        set_last_error(ERR_TYPE_MISMATCH);
        return nullptr;
    }
    return item;
}

// The block a getter hands out: a copy, or the item's own (the item is
// then emptied). False when memory runs out.
bool take_block(ArgItem_t *item, bool clear, uint64_t bytes, void **data, int32_t *freeable) {
    // When clearing, the item's ownership becomes the descriptor's freeable flag, so a borrowed
    // block is still marked as one that must not be freed.
    if (clear) {
        *data = item->data;
        *freeable = item->owned;
        *item = ArgItem_t{};
        return true;
    }
    // An item without a block succeeds with null data, so the false result below always means that
    // memory ran out.
    if (item->data == nullptr) {
        *data = nullptr;
        *freeable = 0;
        return true;
    }
    *data = copy_block(item->data, item->words, bytes);
    *freeable = 1;
    return *data != nullptr;
}

template <class T> T *new_desc() {
    auto *d = static_cast<T *>(plat_calloc(1, sizeof(T)));
    if (d == nullptr) set_last_error(ERR_NO_MEMORY);
    return d;
}

Matrix_t *get_matrix(ArgList_t *list, int32_t n, bool clear) {
    ArgItem_t *item = getter_item(list, n, MOXEL_ARG_MATRIX);
    if (item == nullptr) return nullptr;
    auto *m = new_desc<Matrix_t>();
    if (m == nullptr) return nullptr;
    // The shape must be read before take_block, which zeroes the item when clearing.
    m->rows = item->rows;
    m->cols = item->cols;
    m->is_complex = item->is_complex;
    void *data;
    if (!take_block(item, clear, item->words * 8, &data, &m->freeable)) {
        // The copy failed and the item was not touched, so dropping the new descriptor leaves the
        // list as it was.
        plat_free(m);
        set_last_error(ERR_NO_MEMORY);
        return nullptr;
    }
    m->data = static_cast<double *>(data);
    return m;
}

Array_t *get_array(ArgList_t *list, int32_t n, bool clear) {
    ArgItem_t *item = getter_item(list, n, MOXEL_ARG_ARRAY);
    if (item == nullptr) return nullptr;
    auto *a = new_desc<Array_t>();
    if (a == nullptr) return nullptr;
    a->dims = item->rows;
    a->is_complex = item->is_complex;
    // Works the element count back out of the block size: 14 words with 2 dimensions and complex
    // data give (14 - 2) / 2 = 6. The comparison keeps the unsigned subtraction from wrapping.
    a->count = item->words >= item->rows ? (item->words - item->rows) / (item->is_complex ? 2 : 1) : 0;
    void *data;
    if (!take_block(item, clear, item->words * 8, &data, &a->freeable)) {
        plat_free(a);
        set_last_error(ERR_NO_MEMORY);
        return nullptr;
    }
    a->block = static_cast<double *>(data);
    return a;
}

String_t *get_string(ArgList_t *list, int32_t n, bool clear) {
    ArgItem_t *item = getter_item(list, n, MOXEL_ARG_STRING);
    if (item == nullptr) return nullptr;
    auto *s = new_desc<String_t>();
    if (s == nullptr) return nullptr;
    // The length is what marks the end of the text. No terminator is added, so a copied 8-byte
    // string fills its word with no zero after it.
    s->length = item->length;
    void *data;
    if (!take_block(item, clear, item->length, &data, &s->freeable)) {
        plat_free(s);
        set_last_error(ERR_NO_MEMORY);
        return nullptr;
    }
    s->data = static_cast<char *>(data);
    return s;
}

StringArray_t *get_string_array(ArgList_t *list, int32_t n, bool clear) {
    ArgItem_t *item = getter_item(list, n, MOXEL_ARG_STRING_ARRAY);
    if (item == nullptr) return nullptr;
    auto *sa = new_desc<StringArray_t>();
    if (sa == nullptr) return nullptr;
    sa->rows = item->rows;
    sa->cols = item->cols;
    sa->words = item->words;
    // The size of the entry table at the front of the block, 16 bytes per string: 2x3 strings give
    // 96.
    sa->table_bytes = item->rows * item->cols * 16;
    void *data;
    if (!take_block(item, clear, item->words * 8, &data, &sa->freeable)) {
        plat_free(sa);
        set_last_error(ERR_NO_MEMORY);
        return nullptr;
    }
    sa->block = data;
    return sa;
}

}  // namespace

int MOXEL_GetArgType(ArgList_t *list, int n) {
    if (!in_range(list, n)) {
        set_last_error(ERR_ARG_OUT_OF_RANGE);
        return -1;
    }
    return list->items[n - 1].type;
}

int MOXEL_DeleteArg(ArgList_t *list, int n) {
    if (!in_range(list, n)) return fail(ERR_ARG_NUMBER);
    clear_item(&list->items[n - 1]);
    // The later items move down one place together with their blocks, so their numbers drop by
    // one. Deleting item 2 of 4 moves two items; deleting the last moves none.
    std::memmove(&list->items[n - 1], &list->items[n], size_t(list->count - n) * sizeof(ArgItem_t));
    list->count -= 1;
    return 0;
}

int MOXEL_InsertArg(ArgList_t *list, int n) {
    if (list == nullptr || (n != 0 && !in_range(list, n))) {
        set_last_error(ERR_ARG_NUMBER);
        return -1;
    }
    if (!arglist_grow(list, 1)) {
        set_last_error(ERR_NO_MEMORY);
        return -1;
    }
    // Growing has already added the zeroed item at the end, so its number is the new count.
    if (n == 0) return list->count;
    // The count already includes the new item: inserting at 2 in a list of three moves 4 - 2 = 2
    // items up.
    std::memmove(&list->items[n], &list->items[n - 1], size_t(list->count - n) * sizeof(ArgItem_t));
    // This place still holds the bytes of the item that moved up; zeroing it prevents two items
    // from owning one block.
    list->items[n - 1] = ArgItem_t{};
    return n;
}

// The number is kept in the item itself, with no block to allocate or free.
int MOXEL_PutDoubleInArg(ArgList_t *list, double value, int n) {
    ArgItem_t *item;
    if (const int32_t e = place_slot(list, n, &item); e != 0) return fail(e);
    *item = ArgItem_t{MOXEL_ARG_SCALAR, 0, 0, 0, 0, nullptr, value, 0, 0};
    return 0;
}

// The Move forms use up the descriptor on success, so the caller must not touch it afterwards; the
// Copy forms leave it alone. Each returns 0 or the number that was also stored as the last error.
int MOXEL_MoveMatrixToArg(ArgList_t *list, Matrix_t *m, int n) { return put_matrix(list, m, n, true); }
int MOXEL_CopyMatrixToArg(ArgList_t *list, Matrix_t *m, int n) { return put_matrix(list, m, n, false); }
int MOXEL_MoveArrayToArg(ArgList_t *list, Array_t *a, int n) { return put_array(list, a, n, true); }
int MOXEL_CopyArrayToArg(ArgList_t *list, Array_t *a, int n) { return put_array(list, a, n, false); }
int MOXEL_MoveStringToArg(ArgList_t *list, String_t *s, int n) { return put_string(list, s, n, true); }
int MOXEL_CopyStringToArg(ArgList_t *list, String_t *s, int n) { return put_string(list, s, n, false); }
int MOXEL_MoveStringArrayToArg(ArgList_t *list, StringArray_t *sa, int n) {
    return put_string_array(list, sa, n, true);
}
int MOXEL_CopyStringArrayToArg(ArgList_t *list, StringArray_t *sa, int n) {
    return put_string_array(list, sa, n, false);
}
int MOXEL_MoveArg(ArgList_t *target, int n, ArgList_t *source, int m) {
    return transfer_arg(target, n, source, m, true);
}
int MOXEL_CopyArg(ArgList_t *target, int n, ArgList_t *source, int m) {
    return transfer_arg(target, n, source, m, false);
}

// The plain getters copy and leave the list unchanged. The AndClear forms take the block and empty
// the item but keep its place, so unlike a deletion they do not renumber later items.
Matrix_t *MOXEL_GetArgMatrix(ArgList_t *list, int n) { return get_matrix(list, n, false); }
Matrix_t *MOXEL_GetArgMatrixAndClear(ArgList_t *list, int n) { return get_matrix(list, n, true); }
Array_t *MOXEL_GetArgArray(ArgList_t *list, int n) { return get_array(list, n, false); }
Array_t *MOXEL_GetArgArrayAndClear(ArgList_t *list, int n) { return get_array(list, n, true); }
String_t *MOXEL_GetArgString(ArgList_t *list, int n) { return get_string(list, n, false); }
String_t *MOXEL_GetArgStringAndClear(ArgList_t *list, int n) { return get_string(list, n, true); }
StringArray_t *MOXEL_GetArgStringArray(ArgList_t *list, int n) { return get_string_array(list, n, false); }
StringArray_t *MOXEL_GetArgStringArrayAndClear(ArgList_t *list, int n) {
    return get_string_array(list, n, true);
}
