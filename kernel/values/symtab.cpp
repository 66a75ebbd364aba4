// The global symbol table: a name array sorted for binary search and an item
// area in creation order, both inside the workspace state.
#include <cstring>

#include "kernel/files/files.h"
#include "kernel/platform/platform.h"
#include "kernel/values/values.h"

namespace {

// Finds, creates and removes global symbols. Names are kept sorted while items are appended, and
// item_offset joins the two, so creating a symbol shifts name entries but no items. Removing one
// closes both gaps and rewrites the offsets behind it. Entry 0 is reserved in both areas, so an
// empty table has a count of 1, and symbol_table_new must have run before a lookup.
int fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

int symbol_name_compare(const char *a, const char *b) {
    for (int i = 0; i < SYMBOL_NAME_MAX; ++i) {
        const int ca = fold(static_cast<unsigned char>(a[i]));
        const int cb = fold(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

int64_t symbol_lookup(workspace_state *ws, const char *name, int create) {
    // The empty name is the reserved entry 0, which is nobody's symbol.
    if (name == nullptr || name[0] == '\0')
        return -1;
    int32_t lo = 0;
    int32_t hi = ws->symbol_count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = symbol_name_compare(name, ws->names[mid].name);
        if (c < 0)
            hi = mid - 1;
        else if (c > 0)
            lo = mid + 1;
        else
            return ws->names[mid].item_offset;
    }
    // The search ends with lo at the place where the name belongs. Entry 0 sorts before any other
    // name, so lo is at least 1.
    if (!create)
        return -1;
    const int32_t count = ws->symbol_count;
    // The reserved entry uses one place: with maxglobals 31, 30 symbols fit.
    if (count > ws->maxglobals - 1 || lo > ws->maxglobals - 1 || lo < 0)
        return -1;
    std::memmove(&ws->names[lo + 1], &ws->names[lo],
                 sizeof(symbol_name_entry) * static_cast<size_t>(count - lo));
    ws->symbol_count = count + 1;
    symbol_name_entry &entry = ws->names[lo];
    std::memset(&entry, 0, sizeof entry);
    for (int i = 0; i < SYMBOL_NAME_MAX && name[i] != '\0'; ++i)
        entry.name[i] = name[i];
    // The new item goes at the end, so offsets already handed out stay valid. With a count of 3
    // the offset is 3 * 56 = 168.
    entry.item_offset = static_cast<int64_t>(count) * SYMBOL_ITEM_SIZE;
    symbol_item &item = ws->items[count];
    std::memset(&item, 0, sizeof item);
    item.kind = TYPE_MATRIX;
    return entry.item_offset;
}

void global_symbol_remove(workspace_state *ws, symbol_name_entry *entry, symbol_item *item) {
    const int32_t count = ws->symbol_count;
    const int64_t e = entry - ws->names;
    const int64_t k = item - ws->items;
    // Entry 0 and pointers outside the used part are ignored.
    if (e < 1 || e >= count || k < 1 || k >= count)
        return;
    global_value_free(&item->value);
    std::memmove(&ws->names[e], &ws->names[e + 1],
                 sizeof(symbol_name_entry) * static_cast<size_t>(count - 1 - e));
    const int64_t removed_offset = k * SYMBOL_ITEM_SIZE;
    // The names have already closed up, so the last one is at count - 2. When item 2 (offset 112)
    // goes, offset 168 becomes 112; an offset kept elsewhere for a later item is then out of date.
    for (int32_t i = 1; i <= count - 2; ++i)
        if (ws->names[i].item_offset > removed_offset)
            ws->names[i].item_offset -= SYMBOL_ITEM_SIZE;
    std::memmove(&ws->items[k], &ws->items[k + 1],
                 sizeof(symbol_item) * static_cast<size_t>(count - 1 - k));
    std::memset(&ws->names[count - 1], 0, sizeof(symbol_name_entry));
    std::memset(&ws->items[count - 1], 0, sizeof(symbol_item));
    ws->symbol_count = count - 1;
}

void free_global_values(workspace_state *ws) {
    file_table_close_all(ws, nullptr);
    for (int32_t i = 1; i < ws->symbol_count; ++i)
        global_value_free(&ws->items[i].value);
    struct_defs_free(ws);
    // The two areas stay allocated for reuse; free_workspace_state releases them.
    ws->symbol_count = 1;
    ws->globals_epoch += 1;
}

matdesc *global_record(workspace_state *ws, int64_t item_offset) {
    symbol_item *item = global_item(ws, item_offset);
    return item != nullptr ? &item->value : nullptr;
}

int symbol_table_new(workspace_state *ws) {
    ws->symbol_count = 1;
    ws->names = static_cast<symbol_name_entry *>(plat_calloc(size_t(ws->maxglobals), sizeof(symbol_name_entry)));
    ws->items = static_cast<symbol_item *>(plat_calloc(size_t(ws->maxglobals), sizeof(symbol_item)));
    if (ws->names != nullptr && ws->items != nullptr)
        return 0;
    // Either allocation may have succeeded alone, so both are released and cleared.
    plat_free(ws->names);
    plat_free(ws->items);
    ws->names = nullptr;
    ws->items = nullptr;
    return ERR_NO_MEMORY;
}
