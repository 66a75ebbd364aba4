// The debugger's view of symbols: globals in name order, summaries of
// N-dimensional arrays, and symbol references resolved to value records
// (locals of the debugged procedure first, then globals, then structure
// member paths).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kernel/base/base.h"
#include "kernel/workspace/workspace.h"
#include "kernel/api/uidebug_internal.h"
#include "kernel/loader/loader.h"
#include "kernel/sparse/sparse.h"

namespace {

// Answers the debugger's questions about named values by turning a name, a list position or a
// reference text into a value record. Names are looked up in the symbol table, which yields byte
// offsets into the item array; dividing by SYMBOL_ITEM_SIZE gives the index. While a debug run is
// active, most name lookups use the run's workspace and otherwise the session's own, whereas
// listing by position uses the session's. Lookups return pointers into the stack, the symbol table
// or a structure's member records, so a result is usable only while that storage stays put.
constexpr size_t REFERENCE_MAX = 1023;
// One less than the buffer a member name is copied into, which leaves room for the closing NUL.
constexpr size_t MEMBER_NAME_MAX = 39;

workspace_state *session_ws(uidebug_session *s) { return s->workspace->ws->state; }

// Compares without regard to case and reads at most 32 bytes, since a stored name of full length
// need not end in NUL. Shorter names match only when both end at the same place.
bool names_equal_32(const char *a, const char *b) {
    for (int i = 0; i < 32; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
        // Both characters are equal here, so one zero means that both names have ended.
        if (x == 0) return true;
    }
    return true;
}

// An index "[r,c]" or "[r]" at p; missing parts and 0 mean 1. Moves p past it.
void read_index(const char *&p, int64_t *r, int64_t *c) {
    *r = 1;
    *c = 1;
    // Without a bracket p stays where it is and the index is 1,1, so an unindexed structure
    // selects its first element.
    if (*p != '[') return;
    ++p;
    long long a = 0, b = 0;
    char *end;
    a = std::strtoll(p, &end, 10);
    // When no digits are found, strtoll leaves the end at the start and yields 0, which becomes 1
    // below: "[,3]" reads as row 1, column 3.
    p = end;
    while (*p == ' ') ++p;
    if (*p == ',') {
        ++p;
        b = std::strtoll(p, &end, 10);
        p = end;
    }
    while (*p != '\0' && *p != ']') ++p;
    if (*p == ']') ++p;
    *r = a < 1 ? 1 : a;
    *c = b < 1 ? 1 : b;
}

// Follows ".member[...]" steps from a structure value; the structure itself
// when a step fails.
matdesc *follow_members(matdesc *value, const char *p, int32_t *scalar_member) {
    // Holds the last structure reached. A missing member, a bad name or an index out of range
    // returns this one, not null.
    matdesc *current = value;
    for (;;) {
        // A structure value has the size of a matdesc but its own field layout, so the record is
        // read through strucdesc.
        const auto *sd = reinterpret_cast<const strucdesc *>(current);
        int64_t r, c;
        // The index belongs to the structure already reached and is read before the next member
        // name: in "[2,3].x" it selects the element whose x is wanted.
        read_index(p, &r, &c);
        if (*p != '.') return current;
        ++p;
        char member[MEMBER_NAME_MAX + 1];
        size_t n = 0;
        while (p[n] != '\0' && p[n] != '.' && p[n] != '[') ++n;
        // Longer names than any member can have are refused.
        if (n == 0 || n > MEMBER_NAME_MAX) return current;
        std::memcpy(member, p, n);
        member[n] = '\0';
        p += n;
        if (sd->gsep == nullptr || sd->member_count < 1 || r > sd->rows || c > sd->scol) return current;
        // Each element owns member_count consecutive records, with elements stored row by row.
        // With 5 members and 4 columns, index [2,3] starts at 5 * (1 * 4 + 2) = 30. The product is
        // taken in 64 bits.
        const int64_t first = int64_t{sd->member_count} * ((r - 1) * sd->scol + (c - 1));
        struct_member *records = sd->gsep + first;
        struct_member *found = nullptr;
        for (int32_t i = 0; i < sd->member_count; ++i) {
            // The comparison stops after 32 characters, so a reference of 33 to 39 characters
            // could match on its prefix alone; the length test rules that out.
            if (names_equal_32(records[i].name, member) && std::strlen(member) <= 32) {
                found = &records[i];
                break;
            }
        }
        if (found == nullptr) return current;
        const uint32_t type = md_type(found->value.flags);
        // A nested structure becomes the new current value and the loop reads its index next. A
        // member of another type ends the walk, and the rest of the reference is not read.
        if (type == TYPE_STRUCT) {
            current = &found->value;
            continue;
        }
        if (type == TYPE_SCALAR) *scalar_member = 1;
        return &found->value;
    }
}

}  // namespace

// Finds the variable by its position in the current procedure's descriptor table, then maps that
// position to a stack slot. Null means no running procedure, a damaged procedure block or no such
// name; resolve_symbol_reference then tries the globals.
matdesc *uidebug_find_local(uidebug_session *s, const char *name) {
    if (s == nullptr || !s->active || s->run.es == nullptr || s->run.es->call_depth <= 0) return nullptr;
    const exec_state *es = s->run.es;
    workspace_state *ws = s->run.wsh->ws->state;
    const int64_t item = es->current_frame->proc_item;
    // The frame stores a byte offset, which must fall on an item boundary inside the table before
    // it may be used as an index.
    if (item < 0 || item % SYMBOL_ITEM_SIZE != 0 || item / SYMBOL_ITEM_SIZE >= ws->symbol_count) return nullptr;
    const auto *proc = reinterpret_cast<const fundesc *>(&ws->items[item / SYMBOL_ITEM_SIZE].value);
    if (proc->data == nullptr) return nullptr;
    const uint64_t block_bytes = proc->words * 8;
    if (block_bytes < sizeof(proc_block_head)) return nullptr;
    proc_block_head head;
    // Copied out rather than read in place, so the block needs no particular alignment.
    std::memcpy(&head, proc->data, sizeof head);
    // The offset is checked first so that the subtraction cannot wrap, and the count is compared
    // by division so that no product can overflow.
    if (head.nvars < 0 || head.vars_offset > block_bytes ||
        uint64_t(head.nvars) > (block_bytes - head.vars_offset) / PROC_VAR_DESC_SIZE)
        return nullptr;
    const auto *vars = reinterpret_cast<const char *>(proc->data) + head.vars_offset;
    for (int32_t i = 0; i < head.nvars; ++i) {
        // The 33rd byte stays zero and ends a name that fills all 32.
        char var_name[33] = {};
        std::memcpy(var_name, vars + size_t(i) * PROC_VAR_DESC_SIZE, 32);
        if (!names_equal_32(var_name, name)) continue;
        // Variable i lives i + 1 slots above the frame's base: with arg_base 10, the third
        // variable (i = 2) is at slot 13.
        const int64_t at = int64_t{es->current_frame->arg_base} + i + 1;
        if (at < 1 || at >= s->stack_size) return nullptr;
        return &s->stack[at];
    }
    return nullptr;
}

int32_t uidebug_global_count(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    // The first name entry is not shown to the debugger, so positions 0 to count - 1 map to
    // entries 1 to count.
    return session_ws(s)->symbol_count - 1;
}

int32_t uidebug_get_global(uidebug_session *s, int32_t i, char *name, int32_t *kind, int64_t *rows, int64_t *cols,
                           int64_t *nonzeros, int32_t *is_complex, int32_t *is_empty) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    // The read lock is held until the single release at the end, so code added in between must not
    // return early.
    if (workspace_handle_acquire(s->workspace, lock_mode::read) != 0) return UIDEBUG_FAILED;
    workspace_state *ws = session_ws(s);
    int32_t result = 0;
    // Cleared before the range test, so a bad position still leaves an empty name and zero sizes.
    // The name buffer needs 33 bytes.
    if (name) name[0] = '\0';
    if (rows) *rows = 0;
    if (cols) *cols = 0;
    if (is_complex) *is_complex = 0;
    if (is_empty) *is_empty = 0;
    if (i < 0 || i >= ws->symbol_count - 1) {
        result = UIDEBUG_RANGE;
    } else {
        const symbol_name_entry &entry = ws->names[i + 1];
        // The name entries are in name order, the items are not; item_offset links the two.
        const symbol_item &item = ws->items[entry.item_offset / SYMBOL_ITEM_SIZE];
        if (name) {
            std::memcpy(name, entry.name, 32);
            name[32] = '\0';
        }
        if (kind) *kind = item.kind;
        const matdesc &v = item.value;
        int64_t r = 0, c = 0;
        switch (item.kind) {
        case TYPE_MATRIX:
        case TYPE_SCALAR:
        case TYPE_SPARSE:
            r = v.rows;
            c = v.cols;
            if (is_complex) *is_complex = (v.flags & MD_COMPLEX) != 0;
            if (is_empty) *is_empty = (v.flags & MD_EMPTY) != 0;
            if (item.kind == TYPE_SPARSE && nonzeros)
                *nonzeros = (v.flags & MD_EMPTY) != 0 || v.data == nullptr
                                ? 0
                                : int64_t(spm_get_property(sparse_handle(&v), SPM_PROP_NONZEROS));
            break;
        // Shown as a single object of 1 by 1; an array's real dimensions come from
        // uidebug_value_summary.
        case TYPE_PROC:
        case TYPE_ARRAY:
            r = c = 1;
            break;
        case TYPE_STRING:
            r = 1;
            c = v.cols;
            break;
        case TYPE_STRING_ARRAY:
            r = v.rows;
            c = v.cols;
            break;
        case TYPE_STRUCT:
            r = reinterpret_cast<const strucdesc &>(v).rows;
            c = reinterpret_cast<const strucdesc &>(v).scol;
            break;
        default:
            break;
        }
        if (rows) *rows = r;
        if (cols) *cols = c;
    }
    workspace_handle_release(s->workspace);
    return result;
}

// Writes text such as "a[2x3x4]" for an N-dimensional array. The common kinds return
// UIDEBUG_NO_SUMMARY, while any remaining kind gives an empty text and 0.
int32_t uidebug_value_summary(uidebug_session *s, int32_t i, char *buffer, int32_t width) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    workspace_state *ws = session_ws(s);
    if (i < 0 || i >= ws->symbol_count - 1) return UIDEBUG_RANGE;
    const symbol_name_entry &entry = ws->names[i + 1];
    const symbol_item &item = ws->items[entry.item_offset / SYMBOL_ITEM_SIZE];
    switch (item.kind) {
    case TYPE_MATRIX:
    case TYPE_PROC:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_SCALAR:
    case TYPE_STRUCT:
        return UIDEBUG_NO_SUMMARY;
    default:
        break;
    }
    if (buffer == nullptr) return UIDEBUG_MISSING;
    buffer[0] = '\0';
    if (item.kind != TYPE_ARRAY) return 0;
    const matdesc &v = item.value;
    char text[128];
    char name[33] = {};
    std::memcpy(name, entry.name, 32);
    int n = std::snprintf(text, sizeof text, "%s[", name);
    // For an array, rows is the number of dimensions and the sizes lead the data. A count that
    // does not fit the block is taken as 0, which prints empty brackets.
    const int64_t dims = v.data != nullptr && v.rows > 0 && uint64_t(v.rows) <= v.words ? v.rows : 0;
    for (int64_t k = 0; k < dims; ++k) {
        n += std::snprintf(text + n, sizeof text - size_t(n), k == 0 ? "%d" : "x%d", int(v.data[k]));
        if (n > width) {
            // The last characters give way to dots and a NUL: "abc[10x20x30" with width 10 becomes
            // "abc[10x...", and the closing bracket follows.
            if (n >= 5) std::memcpy(text + n - 5, "...", 4);
            n = int(std::strlen(text));
            break;
        }
        // Keeps 24 bytes for what may still come: at most 12 for "x" and a number, 11 for "]
        // (complex)" and one for the NUL.
        if (size_t(n) > sizeof text - 24) break;
    }
    std::snprintf(text + n, sizeof text - size_t(n), "]%s", (v.flags & MD_COMPLEX) ? " (complex)" : "");
    std::strcpy(buffer, text);
    return 0;
}

matdesc *resolve_symbol_reference(uidebug_session *s, const char *reference, int32_t *local, int32_t *scalar_member) {
    int32_t dummy_local = 0, dummy_member = 0;
    if (local == nullptr) local = &dummy_local;
    if (scalar_member == nullptr) scalar_member = &dummy_member;
    *scalar_member = 0;
    if (s == nullptr || reference == nullptr || std::strlen(reference) > REFERENCE_MAX) return nullptr;
    // The base name ends at the first dot or bracket: "tbl[2].x" gives "tbl", and "[2].x" is left
    // for follow_members.
    size_t n = std::strcspn(reference, ".[");
    char base[33];
    if (n == 0 || n > 32) return nullptr;
    std::memcpy(base, reference, n);
    base[n] = '\0';
    matdesc *value = uidebug_find_local(s, base);
    if (value != nullptr) {
        *local = 1;
    } else {
        workspace_state *ws = s->active ? s->run.wsh->ws->state : session_ws(s);
        const int64_t item = symbol_lookup(ws, base, 0);
        if (item < 0) return nullptr;
        value = &ws->items[item / SYMBOL_ITEM_SIZE].value;
        *local = 0;
    }
    // Only structures use the rest of the reference; "m[2,3]" on a matrix m returns the record of
    // the whole matrix.
    if (md_type(value->flags) == TYPE_STRUCT) return follow_members(value, reference + n, scalar_member);
    return value;
}

int32_t uidebug_symbol_type(uidebug_session *s, const char *reference) {
    const matdesc *v = resolve_symbol_reference(s, reference, nullptr, nullptr);
    if (v == nullptr) return UIDEBUG_UNKNOWN;
    const int32_t type = int32_t(md_type(v->flags));
    switch (type) {
    case TYPE_SCALAR:
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRUCT:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
    case TYPE_PROC:
        return type;
    default:
        return UIDEBUG_UNKNOWN;
    }
}

matdesc *uidebug_find_global(uidebug_session *s, const char *name) {
    if (s == nullptr || name == nullptr) return nullptr;
    workspace_state *ws = s->active ? s->run.wsh->ws->state : session_ws(s);
    const int64_t item = symbol_lookup(ws, name, 0);
    return item >= 0 ? global_record(ws, item) : nullptr;
}

// Returns the item's byte offset rather than an index, in the form that exec frames keep in
// proc_item. Names of other kinds fail like unknown ones.
int64_t uidebug_proc_item(uidebug_session *s, const char *name) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (name == nullptr || name[0] == '\0') return UIDEBUG_FAILED;
    workspace_state *ws = s->active ? s->run.wsh->ws->state : session_ws(s);
    const int64_t item = symbol_lookup(ws, name, 0);
    if (item < 0 || !md_is_proc_kind(uint32_t(ws->items[item / SYMBOL_ITEM_SIZE].kind))) return UIDEBUG_FAILED;
    return item;
}

const char *uidebug_struct_name(uidebug_session *s, int32_t index) {
    if (s == nullptr) return "";
    const workspace_state *ws = s->active ? s->run.wsh->ws->state : session_ws(s);
    if (index < 0 || index >= ws->struct_def_count || ws->struct_defs == nullptr) return "";
    return ws->struct_defs[index].name;
}

int32_t uidebug_call_depth(uidebug_session *s) {
    if (s == nullptr || !s->active || s->run.es == nullptr) return 0;
    return s->run.es->call_depth;
}

// Anything that is not a sparse matrix with a handle counts as 0, so the handle is never asked for
// without data behind it.
int64_t uidebug_sparse_count(const matdesc *value) {
    if (value == nullptr || md_type(value->flags) != TYPE_SPARSE || (value->flags & MD_EMPTY) != 0 ||
        value->data == nullptr)
        return 0;
    return int64_t(spm_get_property(sparse_handle(value), SPM_PROP_NONZEROS));
}

int32_t uidebug_sparse_entries(const matdesc *value, int32_t base, double *values, double *rows, double *cols) {
    if (value == nullptr || md_type(value->flags) != TYPE_SPARSE || value->data == nullptr) return UIDEBUG_MISSING;
    const sparse_matrix *h = sparse_handle(value);
    if ((value->flags & MD_COMPLEX) != 0)
        return spm_get_entries_z(h, base, spm_get_property(h, SPM_PROP_NONZEROS), values, rows, cols);
    return spm_get_entries(h, base, values, rows, cols);
}

void uidebug_copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination) {
    copy_transposed(source, rows, cols, destination);
}
