// The library tree: a snapshot of the workspace's active library catalogs
// (and of the library files and symbols a compile lists under them) that
// the graphical debugger's library view queries.
#include <cstdio>
#include <cstring>

#include "kernel/include/moxel.h"
#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/api/uidebug_internal.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

namespace {

// Pointers and counts are cleared together, so that lookups see an empty tree and a later rebuild
// or destroy does not free the same blocks again.
void tree_clear(library_tree &t) {
    plat_free(t.libraries);
    plat_free(t.files);
    plat_free(t.symbols);
    t.libraries = nullptr;
    t.files = nullptr;
    t.symbols = nullptr;
    t.library_count = t.file_count = t.symbol_count = 0;
}

// Collects the entries for which `at` says take, in table order.
template <typename F>
int32_t list_of(uidebug_list *list, int32_t count, F at) {
    // The list is made empty first, so it is also valid when nothing matches or memory runs out.
    list->count = 0;
    list->items = nullptr;
    int32_t n = 0;
    bool take;
    // The first pass counts and the second fills, so `at` must give the same answers both times or
    // the array would have the wrong size.
    for (int32_t i = 0; i < count; ++i) {
        at(i, &take);
        if (take) ++n;
    }
    if (n == 0) return 0;
    list->items = static_cast<void **>(plat_calloc(size_t(n), sizeof(void *)));
    if (list->items == nullptr) return UIDEBUG_NO_MEMORY;
    for (int32_t i = 0; i < count; ++i) {
        void *p = at(i, &take);
        // The entries are pointers into the session's tree, not copies. They become invalid when
        // the tree is rebuilt or the session destroyed.
        if (take) list->items[list->count++] = p;
    }
    return 0;
}

}  // namespace

int32_t uidebug_build_library_tree(uidebug_session *s, int skip_compile) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    workspace_state *ws = s->workspace->ws->state;
    // Keeps the catalog time the snapshot was taken at, so its age can be compared with the
    // workspace's.
    s->tree.stamp = ws->catalog_time;
    ProgramHandle_t *program = nullptr;
    if (!skip_compile) {
        program = MOXEL_CompileString(s->workspace, "", 1, 0);
        if (program == nullptr) return UIDEBUG_NO_MEMORY;
    }
    // The old tree is dropped only after the compile has succeeded; until then its entries can
    // still be queried.
    tree_clear(s->tree);
    // No compile in this engine lists library files or symbols in the
    // program record, so the tree holds the catalogs alone.
    const int32_t count = ws->catalog_count > 0 && ws->catalogs != nullptr ? ws->catalog_count : 0;
    if (count > 0) {
        s->tree.libraries = static_cast<char(*)[UIDEBUG_NAME_MAX]>(plat_calloc(size_t(count), UIDEBUG_NAME_MAX));
        if (s->tree.libraries == nullptr) {
            if (program != nullptr) MOXEL_FreeProgram(program);
            return UIDEBUG_NO_MEMORY;
        }
        for (int32_t i = 0; i < count; ++i)
            std::snprintf(s->tree.libraries[i], UIDEBUG_NAME_MAX, "%s", ws->catalogs[i].path);
        // Set after the names are in place, so a failed allocation leaves a count of zero beside
        // the null table.
        s->tree.library_count = count;
    }
    if (program != nullptr) MOXEL_FreeProgram(program);
    return 0;
}

// Returns the library's index, which is what file entries store as their link to it. Case is
// ignored, and -1 means no match.
int32_t library_tree_find_file(uidebug_session *s, const char *library) {
    if (s == nullptr || library == nullptr) return -1;
    for (int32_t i = 0; i < s->tree.library_count; ++i)
        if (text_equal_nocase(s->tree.libraries[i], library)) return i;
    return -1;
}

// Gives the index of a file entry, the value that symbol entries store to name their file.
int32_t library_tree_find_proc(uidebug_session *s, const char *file) {
    if (s == nullptr || file == nullptr) return -1;
    for (int32_t i = 0; i < s->tree.file_count; ++i)
        if (text_equal_nocase(s->tree.files[i].name, file)) return i;
    return -1;
}

int32_t uidebug_get_library_files(uidebug_session *s, uidebug_list *list) {
    if (s == nullptr || list == nullptr) return UIDEBUG_NO_SESSION;
    return list_of(
        list, s->tree.library_count,
        [&](int32_t i, bool *take) -> void * {
            *take = true;
            return s->tree.libraries[i];
        });
}

int32_t uidebug_get_library_procs(uidebug_session *s, const char *library, uidebug_list *list) {
    if (s == nullptr || list == nullptr) return UIDEBUG_NO_SESSION;
    const int32_t at = library_tree_find_file(s, library);
    // An unknown library is an error and leaves the list untouched, whereas a known library
    // without files gives 0 and an empty list.
    if (at < 0) return UIDEBUG_UNKNOWN;
    return list_of(
        list, s->tree.file_count,
        [&](int32_t i, bool *take) -> void * {
            *take = s->tree.files[i].library == at;
            return &s->tree.files[i];
        });
}

// Resolves the file name to its index once, then selects the symbols whose link equals that index.
int32_t uidebug_get_proc_entries(uidebug_session *s, const char *file, uidebug_list *list) {
    if (s == nullptr || list == nullptr) return UIDEBUG_NO_SESSION;
    const int32_t at = library_tree_find_proc(s, file);
    if (at < 0) return UIDEBUG_UNKNOWN;
    return list_of(
        list, s->tree.symbol_count,
        [&](int32_t i, bool *take) -> void * {
            *take = s->tree.symbols[i].file == at;
            return &s->tree.symbols[i];
        });
}

int32_t uidebug_free_name_list(uidebug_list *list) {
    if (list == nullptr) return UIDEBUG_MISSING;
    // Frees the pointer array alone, since the entries belong to the tree. That is why one
    // function serves all three kinds of list.
    plat_free(list->items);
    list->items = nullptr;
    list->count = 0;
    return 0;
}
int32_t uidebug_free_proc_list(uidebug_list *list) { return uidebug_free_name_list(list); }
int32_t uidebug_free_entry_list(uidebug_list *list) { return uidebug_free_name_list(list); }

// Follows the links upwards from symbol to file to library and reports the first symbol whose name
// matches. The output pointers may be null, and nothing is written when the symbol is unknown.
int32_t uidebug_find_proc_source(uidebug_session *s, const char *symbol, char *library, char *file, int32_t *kind) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (symbol == nullptr) return UIDEBUG_UNKNOWN;
    for (int32_t i = 0; i < s->tree.symbol_count; ++i) {
        const library_tree_symbol &e = s->tree.symbols[i];
        if (!text_equal_nocase(e.name, symbol)) continue;
        if (kind) *kind = e.kind;
        // The link is checked against the table before use: a symbol whose file is -1 still
        // succeeds, with empty file and library names.
        const bool has_file = e.file >= 0 && e.file < s->tree.file_count;
        if (file) std::snprintf(file, UIDEBUG_NAME_MAX, "%s", has_file ? s->tree.files[e.file].name : "");
        if (library) {
            // Without a file there is no way to the library, so -1 makes the range test below
            // choose the empty name.
            const int32_t lib = has_file ? s->tree.files[e.file].library : -1;
            std::snprintf(library, UIDEBUG_NAME_MAX, "%s",
                          lib >= 0 && lib < s->tree.library_count ? s->tree.libraries[lib] : "");
        }
        return 0;
    }
    return UIDEBUG_UNKNOWN;
}
