// Autoload and undefined symbols: the reference marks of the globals, the
// undefined-symbol table of a compile, the listing of what stays undefined
// and the removal of globals without a value after a failed compile.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/loader/loader_internal.h"
#include "kernel/platform/platform.h"

namespace {

// Tracks which globals still lack a value by flag bits on each global and by a text table of
// pending entries. resolve_undefined_symbols walks the globals, updating marks or adding entries
// according to its step. report_undefined_symbols then consumes the table: each return of 1 hands
// the caller one name and takes that entry out, and a return of 0 means none is left to hand over.
// Entries end in '?'; a leading '@' marks a file name and a leading '*' a symbol that is only
// listed as an error. remove_undefined_globals works on the workspace alone.
constexpr uint32_t MARK_REFERENCED = 0x80;
constexpr uint32_t MARK_LIBRARY = 0x100;
constexpr uint32_t MARK_CATALOG = 0x200;
constexpr uint32_t MARK_USED = 0x400;
constexpr int32_t TABLE_STEP = 1024;

// A scalar always counts as defined, whatever its data pointer holds.
bool undefined_value(const matdesc &v) { return md_type(v.flags) != TYPE_SCALAR && v.data == nullptr; }

// The catalog index never knows a symbol: it is marked as looked up there.
void catalog_fix(matdesc &v) { v.flags = (v.flags & ~(MARK_LIBRARY | MARK_CATALOG)) | MARK_REFERENCED; }

// True only when all the given bits are set, not just one of them.
bool has(uint32_t flags, uint32_t bits) { return (flags & bits) == bits; }

void undeftab_append(cpd *program, const std::string &entry) {
    // Without a table, entries are silently dropped, so callers need not test for one.
    if (program->undefined_table == nullptr)
        return;
    const size_t used = std::strlen(program->undefined_table);
    size_t capacity = size_t(program->undefined_capacity);
    // The four spare bytes leave room for the terminator. With 1000 bytes used and a capacity of
    // 1024, a 30-byte entry exceeds 1020 and the table grows to 2048. The capacity must be at
    // least 4, since the subtraction is unsigned.
    if (used + entry.size() > capacity - 4) {
        // Whole steps of 1024, as many as the entry needs.
        while (used + entry.size() > capacity - 4)
            capacity += TABLE_STEP;
        auto *grown = static_cast<char *>(plat_calloc(1, capacity));
        if (grown == nullptr) {
            char text[80];
            std::snprintf(text, sizeof text, "Realloc (%d) failed on cpd->undeftab.\n", int(capacity));
            output_text(text);
            // The old table stays in place and intact; only the new entry is lost.
            program->fatal_state = 2;
            return;
        }
        // Copies the terminator too, so the new block is a valid string before the entry is
        // appended.
        std::memcpy(grown, program->undefined_table, used + 1);
        plat_free(program->undefined_table);
        program->undefined_table = grown;
        program->undefined_capacity = int32_t(capacity);
    }
    std::memcpy(program->undefined_table + used, entry.c_str(), entry.size() + 1);
}

// Each global's name and record, in name order.
}  // namespace

void undeftab_add_ref(cpd *program, const char *name, int32_t file, int32_t line) {
    char file_name[SRCFILE_NAME_MAX] = {};
    // With file 0 the name stays empty and the entry reads like "foo|(0)?".
    if (file != 0 && program->workspace->registry != nullptr)
        srcfile_name(program->workspace->registry, file, file_name);
    char text[SRCFILE_NAME_MAX + 96];
    std::snprintf(text, sizeof text, "%s|%s(%d)?", name, file_name, line);
    undeftab_append(program, text);
}

void undeftab_add_star(cpd *program, const char *symbol, const char *reference) {
    undeftab_append(program, std::string("*") + symbol + "|" + reference + "?");
}

void undeftab_add_at(cpd *program, const char *file_name) {
    undeftab_append(program, std::string("@") + file_name + "?");
}

// Steps 16 and 0 only ask whether something is unresolved, steps 8 and 1 also add table entries,
// and step 4 resets marks and returns 0. Procedures are handled in the first switch and never
// reach the rules for other globals.
int resolve_undefined_symbols(cpd *program, int step) {
    workspace_state *ws = program->workspace;
    const bool mode1 = ws->autoload_mode == 1;
    int result = 0;
    for_each_global(ws, [&](const char *name, matdesc &v) {
        const uint32_t type = md_type(v.flags);
        const bool undefined = undefined_value(v);
        if (md_is_proc_kind(type)) {
            switch (step) {
            case 16:
                if (has(v.flags, MARK_REFERENCED | MARK_LIBRARY))
                    return (result = 1) != 0;
                break;
            case 8:
                // Every procedure without a body is recorded here, whatever its marks; steps 1 and
                // 0 also require a reference mark or autoload mode 1.
                if (undefined) {
                    undeftab_add_ref(program, name, 0, 0);
                    result = 1;
                }
                break;
            case 4:
                v.flags &= ~MARK_REFERENCED;
                // A procedure that has a body keeps its library mark; for one without, the mark is
                // cleared so the lookup starts afresh.
                if (v.data == nullptr)
                    v.flags &= ~MARK_LIBRARY;
                break;
            case 1:
                if (undefined && ((v.flags & MARK_REFERENCED) != 0 || mode1)) {
                    undeftab_add_ref(program, name, 0, 0);
                    result = 1;
                }
                break;
            case 0:
                if (undefined && ((v.flags & MARK_REFERENCED) != 0 || mode1))
                    return (result = 1) != 0;
                break;
            }
            return false;
        }
        switch (step) {
        case 4:
            v.flags &= ~(MARK_REFERENCED | MARK_LIBRARY | MARK_CATALOG | MARK_USED);
            return false;
        case 8:
            if (!undefined)
                return false;
            // A global marked both referenced and library is recorded. One not yet referenced is
            // only marked by catalog_fix, and one referenced without the library mark is left as
            // it is.
            if (has(v.flags, MARK_REFERENCED | MARK_LIBRARY)) {
                undeftab_add_ref(program, name, 0, 0);
                result = 1;
                if (ws->declare_warn)
                    error_log(ws, "WARNING: May use library definition of '%s'\n", name);
            } else if ((v.flags & MARK_REFERENCED) == 0) {
                catalog_fix(v);
            }
            return false;
        default:
            break;
        }
        // Steps 16, 1 and 0 look at the globals in use that hold no value.
        const bool in_scope = step == 16 ? (v.flags & MARK_USED) != 0 : ((v.flags & MARK_USED) != 0 || mode1);
        if (!undefined || !in_scope)
            return false;
        // A global marked here does not count towards the result, now or in a later step, because
        // its library mark is cleared.
        if ((v.flags & MARK_REFERENCED) == 0) {
            catalog_fix(v);
        } else if (has(v.flags, MARK_REFERENCED | MARK_LIBRARY)) {
            if (step != 1)
                return (result = 1) != 0;
            undeftab_add_ref(program, name, 0, 0);
            result = 1;
        }
        return false;
    });
    return result;
}

// name must have room for LOADER_PATH_MAX bytes. It is emptied first, so it holds no old text when
// the result is 0.
int report_undefined_symbols(cpd *program, char *name, int32_t, int32_t) {
    workspace_state *ws = program->workspace;
    name[0] = '\0';
    // A pending autoload symbol joins the table before the table is tested for being empty, and is
    // then cleared so that it is added once.
    if (program->pending_autoload_symbol[0] != '\0') {
        undeftab_add_star(program, program->pending_autoload_symbol, program->pending_autoload_ref);
        program->pending_autoload_symbol[0] = '\0';
        program->pending_autoload_ref[0] = '\0';
    }
    if (program->undefined_table == nullptr || program->undefined_table[0] == '\0')
        return 0;
    // Reference marking is off while the table is worked through, and every return below switches
    // it on again.
    program->reference_marking = 0;
    // Work is done on a copy, because put_back overwrites the table with whatever is still to be
    // handled.
    std::string table = program->undefined_table;
    std::string collection;
    std::string previous;
    auto put_back = [&](const std::string &text) {
        if (text.size() + 1 > size_t(program->undefined_capacity)) {
            program->fatal_state = 2;  // cannot happen: the table only shrinks here
            return;
        }
        std::memcpy(program->undefined_table, text.c_str(), text.size() + 1);
    };
    while (!table.empty()) {
        // A last entry without its '?' is still taken whole, and the remaining table becomes
        // empty.
        const size_t end = table.find('?');
        const std::string entry = table.substr(0, end);
        table = end == std::string::npos ? std::string() : table.substr(end + 1);
        if (entry.empty())
            continue;
        if (entry[0] == '@') {
            std::snprintf(name, LOADER_PATH_MAX, "%s", entry.c_str() + 1);
            // Starred entries set aside so far go back too, so the next call examines them again.
            put_back(table + collection);
            program->reference_marking = 1;
            return 1;
        }
        const bool star = entry[0] == '*';
        const std::string text = star ? entry.substr(1) : entry;
        // Only neighbouring repeats are dropped, ignoring case and any star. The reference is part
        // of the comparison, so "foo|a(1)" and "foo|a(2)" both stay.
        if (!previous.empty() && strcasecmp(previous.c_str(), text.c_str()) == 0)
            continue;
        previous = text;
        const std::string symbol = text.substr(0, text.find('|'));
        const int64_t at = symbol_lookup(ws, symbol.c_str(), 0);
        if (at < 0)
            continue;
        // The lookup returns an offset into the symbol items, so it is divided by the item size to
        // get an index.
        const matdesc &v = ws->items[at / SYMBOL_ITEM_SIZE].value;
        // The symbol has gained a value since its entry was added, so the entry is dropped.
        if (v.rows != 0 || md_type(v.flags) == TYPE_SCALAR || md_type(v.flags) == TYPE_STRUCT_PTR)
            continue;
        if (star) {
            collection += "*" + text + "?";
            continue;
        }
        // The caller receives the symbol with its reference, such as "foo|main(12)", not the bare
        // symbol.
        std::snprintf(name, LOADER_PATH_MAX, "%s", text.c_str());
        put_back(collection + table);
        program->reference_marking = 1;
        return 1;
    }
    // Reached only when no file entry and no loadable symbol remains, so the error list holds
    // starred entries alone.
    if (!collection.empty()) {
        error_log(ws, "Undefined symbols:\n");
        size_t at = 0;
        while (at < collection.size()) {
            const size_t end = collection.find('?', at);
            const std::string text = collection.substr(at + 1, end - at - 1);
            at = end == std::string::npos ? collection.size() : end + 1;
            program->error_count++;
            const size_t bar = text.find('|');
            const std::string symbol = text.substr(0, bar);
            const std::string reference = bar == std::string::npos ? std::string() : text.substr(bar + 1);
            // A reference starting with "(0" has no file name in front of the line number, so only
            // the symbol is printed.
            if (reference.rfind("(0", 0) == 0) {
                error_log(ws, "    %-*s\n", SYMBOL_NAME_MAX, symbol.c_str());
            } else {
                // The part from the last '[' on is cut off for the path search and put back
                // afterwards. If the search finds nothing, the reference is shown as it was
                // recorded.
                const size_t bracket = reference.rfind('[');
                char path[LOADER_PATH_MAX];
                std::snprintf(path, sizeof path, "%s", reference.substr(0, bracket).c_str());
                std::string shown = reference;
                if (search_src_path(ws->src_path, path) != 0)
                    shown = std::string(path) + (bracket == std::string::npos ? "" : reference.substr(bracket));
                error_log(ws, "    %-*s   %s\n", SYMBOL_NAME_MAX, symbol.c_str(), shown.c_str());
            }
            // Stopping ends only the listing; the table is still emptied and 0 returned.
            if (stop_for_this_thread())
                break;
        }
    }
    program->undefined_table[0] = '\0';
    program->reference_marking = 1;
    return 0;
}

void remove_undefined_globals(workspace_state *ws) {
    // A removed entry's place is examined again: the next one moves into it.
    int32_t e = 1;
    while (e < ws->symbol_count) {
        // e counts in the name table and k in the item table; the two orders need not agree, so a
        // removal passes both records.
        const int64_t k = ws->names[e].item_offset / SYMBOL_ITEM_SIZE;
        if (k < 1 || k >= ws->symbol_count) {
            ++e;
            continue;
        }
        const matdesc &v = ws->items[k].value;
        const uint32_t type = md_type(v.flags);
        bool remove;
        if (md_is_proc_kind(type))
            remove = v.rows == 0 || (v.flags & MARK_LIBRARY) != 0;
        else if (type == TYPE_STRING)
            remove = v.cols == 0;
        else
            remove = type != TYPE_SCALAR && v.rows == 0;
        if (remove)
            global_symbol_remove(ws, &ws->names[e], &ws->items[k]);
        else
            ++e;
    }
}
int64_t compile_symbol_lookup(cpd *program, const char *name, int mode, int32_t file,
                              int32_t line) {
    // Only the find-without-creating mode occurs: there is no statement compiler.
    (void)mode;
    const int64_t offset = symbol_lookup(program->workspace, name, 0);
    // An unknown name is an error only in a read-only compile; otherwise the negative offset alone
    // tells the caller.
    if (offset < 0 && program->readonly_compile) {
        char text[SYMBOL_NAME_MAX + 1] = {};
        // At most SYMBOL_NAME_MAX characters are copied into a zeroed buffer one byte longer, so a
        // long name is cut but still terminated.
        std::strncpy(text, name, SYMBOL_NAME_MAX);
        loader_report_compile(program, ERR_GLOBAL_CREATION, text, file, line);
        program->error_count++;
    }
    return offset;
}
