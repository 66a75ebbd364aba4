// Argument lists: creation, freeing, and the turning of the values a run
// leaves on its operand stack into list items.
#include <cstdio>
#include <cstring>

#include "kernel/executer/lifetime.h"
#include "kernel/host/api_internal.h"
#include "kernel/host/host.h"
#include "kernel/platform/platform.h"

namespace {

// An argument list is a counted array of items, and each item's owned flag decides whether its
// block is freed with the list. GetReturns first extends the array through arglist_grow, then
// fills one new item per stack value. Blocks of temporaries move into the items, while other
// values are copied, so the list can outlive the stack. Values without an item form leave their
// new item zeroed.
void clear_item(ArgItem_t *item) {
    if (item->type != MOXEL_ARG_EMPTY && item->owned) {
        plat_free(item->data);
        item->data = nullptr;
        item->type = MOXEL_ARG_EMPTY;
    }
}

void log_no_memory(const char *what, uint64_t words) {
    char text[128];
    std::snprintf(text, sizeof text, "Cannot malloc %1.0f bytes for %s in GetReturns()", double(words) * 8.0, what);
    log_error(30, text);
}

}  // namespace

ArgList_t *MOXEL_CreateArgList(void) {
    // Zeroed memory gives a count of 0 and no items, the state from which arglist_grow can start.
    auto *list = static_cast<ArgList_t *>(plat_calloc(1, sizeof(ArgList_t)));
    if (list == nullptr) set_last_error(30);
    return list;
}

void MOXEL_FreeArgList(ArgList_t *list) {
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->count; ++i) clear_item(&list->items[i]);
    plat_free(list->items);
    plat_free(list);
}

bool arglist_grow(ArgList_t *list, int32_t n) {
    if (n <= 0) return true;
    // Checked by subtraction, since adding first could overflow the 32-bit count.
    if (list->count > INT32_MAX - n) return false;
    const size_t count = size_t(list->count) + size_t(n);
    auto *items = static_cast<ArgItem_t *>(plat_malloc(count * sizeof(ArgItem_t)));
    if (items == nullptr) return false;
    // Items are copied bytewise, so block ownership moves with them and the old array is freed
    // without clearing its items. Until that point a failure leaves the list unchanged.
    if (list->count > 0) std::memcpy(items, list->items, size_t(list->count) * sizeof(ArgItem_t));
    std::memset(items + list->count, 0, size_t(n) * sizeof(ArgItem_t));
    plat_free(list->items);
    list->items = items;
    list->count = int32_t(count);
    return true;
}

int32_t GetReturns(ArgList_t *list, matdesc *values, int32_t n) {
    if (n <= 0) return 0;
    // Saved before growing, because arglist_grow raises count; new items start here, behind those
    // already in the list.
    const int32_t first = list->count;
    if (!arglist_grow(list, n)) {
        char text[128];
        std::snprintf(text, sizeof text, "Cannot malloc %u bytes for argument descriptors in GetReturns()",
                      unsigned(n) * unsigned(sizeof(ArgItem_t)));
        log_error(30, text);
        return 30;
    }
    for (int32_t i = 0; i < n; ++i) {
        matdesc &v = values[i];
        ArgItem_t &item = list->items[first + i];
        const uint32_t type = md_type(v.flags);
        const bool temp = md_state(v.flags) == STATE_TEMP;
        const bool complex = (v.flags & MD_COMPLEX) != 0;
        const char *what = nullptr;
        switch (type) {
        case TYPE_MATRIX: what = "matrix"; break;
        case TYPE_STRING: what = "string"; break;
        case TYPE_STRING_ARRAY: what = "string array"; break;
        case TYPE_ARRAY: what = "array"; break;
        case TYPE_SCALAR: {
            double *block = alloc_words(1);
            if (block == nullptr) {
                log_error(30, "Cannot malloc scalar in GetReturns()");
                return 30;
            }
            block[0] = v.scalar;
            // A scalar becomes a 1 x 1 matrix with an owned one-word block, so it is freed like
            // the other items.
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
            continue;
        }
        void *block = v.data;
        if (v.words > 0 && block == nullptr) continue;  // nothing to hand over
        // A value that is not a temporary keeps its block, so the item gets a copy. If that
        // allocation fails, items filled earlier stay in the list and are freed with it.
        if (!temp && v.words > 0) {
            block = alloc_words(v.words);
            if (block == nullptr) {
                log_no_memory(what, v.words);
                return 30;
            }
            std::memcpy(block, v.data, size_t(v.words) * 8);
        }
        if (temp) {
            // Pointer and state are both cleared, so later stack cleanup does not free the block a
            // second time.
            v.data = nullptr;  // the item owns it now
            v.flags = md_with_state(v.flags, STATE_NONE);
        }
        // The engine's type number is stored unconverted, so the item kinds must share its values.
        item.type = int32_t(type);
        item.data = block;
        item.words = v.words;
        item.owned = 1;
        item.is_complex = complex ? 1 : 0;
        if (type == TYPE_STRING) {
            item.length = v.cols > 0 ? uint64_t(v.cols) : 0;
        } else {
            // Negative sizes become 0 before they could turn into huge unsigned numbers. Arrays
            // report rows only, with cols held at 0.
            item.rows = v.rows > 0 ? uint64_t(v.rows) : 0;
            item.cols = type == TYPE_ARRAY ? 0 : (v.cols > 0 ? uint64_t(v.cols) : 0);
        }
    }
    return 0;
}
