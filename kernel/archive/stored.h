// The readers of stored sparse matrices and structures: the sparse payload
// decoders (payload versions 7 and below, 8, and 9 and later, in either
// byte order), stored structure-definition tables and their matching, and
// the structure payload reader. Shared by the archive's sparse and
// structure built-ins and the structure files.
#pragma once

#include <cstdint>

#include "kernel/archive/archive.h"
#include "kernel/platform/platform.h"

// A stored sparse matrix whose separate diagonal or auxiliary arrays run
// past the payload.
constexpr int MDA_SHORT_PART = 3;
// A variable that is not a structure, to mdagetstructtype.
constexpr int MDA_NOT_STRUCT = 17;
// A stored structure definition that does not match the one asked for, or
// an index outside the stored table.
constexpr int MDA_NO_MATCH = 26;
// No workspace definition could be found, added or renamed for a stored one.
constexpr int MDA_NO_DEFINITION = 27;

// Where a stored payload lies in an open archive: reads past `end` fail as
// short reads, so no count read from the file can make a reader allocate
// more than the file holds.
struct stored_cursor {
    archive_file *a;  // an archive, or
    plat_file *file;  // a structure file
    int64_t at;
    int64_t end;
    // Reads n bytes and moves on: MDA_OK, or `short_status` when they do
    // not lie before the end or do not arrive.
    int read(void *buffer, int64_t n, int short_status);
    int64_t left() const { return end - at; }
};

// Decodes one sparse payload (part mask first) of the payload version's
// family into a new handle, rows laid out real or complex by `complex`
// (the entry's or the member's flag). The handle is checked
// (spm_restore_check) and must have the rows and columns asked for:
// MDA_OK with *out set, MDA_SHORT_READ (cut in the handle or the rows, or
// a handle that fails its checks), MDA_SHORT_PART (cut in the diagonal or
// the auxiliary arrays), or -ERR_NO_MEMORY; nothing stays allocated on
// failure.
int decode_sparse_payload(stored_cursor *c, uint32_t version, bool complex, int64_t rows, int64_t cols,
                          sparse_matrix **out);
// The sparse value of a type-60 entry built in target with storage state
// `state` (the target's old data released only when its state is that
// one); an entry of byte size 0 is the empty sparse value. MDA_OK, a
// status, or -ERR_NO_MEMORY; the target is unchanged on failure.
int read_sparse_value(archive_file *a, const archive_entry *entry, matdesc *target, uint32_t state);

// A stored structure-definition table, one record per stored definition,
// each owning its member list. The index fields start as stored and become
// the reading workspace's indices as definitions are matched.
struct stored_defs {
    struct_def *defs = nullptr;
    int32_t count = 0;
    ~stored_defs();
};
// Reads `count` definition records of 44 (archives) or 56 (structure
// files) bytes, then their member lists, with every member count, kind and
// nested index checked against the table: MDA_OK, MDA_SHORT_READ for a cut
// or a count that cannot be, MDA_NO_MATCH for a nested index outside the
// table, or -ERR_NO_MEMORY.
int read_stored_defs(stored_cursor *c, int32_t count, int record, bool swapped, stored_defs *out);
// 0 when workspace definition w and stored definition s match (names
// without regard to case, member counts, member kinds and names, nested
// definitions recursively); on every match the stored definition's index
// field receives w's index. 1 otherwise.
int compare_struct_definitions(const workspace_state *ws, int32_t w, stored_defs *stored, int32_t s);
// Resolves stored definition s for a value read without a named type:
// nested stored definitions first, depth first, then s itself, each to the
// first matching workspace definition, or added (its nested indices
// remapped to the workspace's), or with `rename` renamed to NAME_1 ..
// NAME_9 (reported through `report` when it is given). MDA_OK with the
// stored index field set, MDA_NO_DEFINITION, or -ERR_NO_MEMORY.
int resolve_struct_definition(workspace_state *ws, stored_defs *stored, int32_t s, bool rename,
                              int (*report)(void *context, const char *old_name, const char *new_name),
                              void *context);
// Replaces the value's definition index and every nested member's by the
// stored table's index fields. The value was read under the table, so
// every index lies inside it.
void remap_struct_definition_ids(const stored_defs *stored, matdesc *value);

// The stored table and the summary of an archive's structure variable,
// the cursor standing at its first member record: read_stored_defs's and
// read_struct_summary's statuses, or the entry's own (archive_check_entry).
int open_struct_variable(archive_file *a, const archive_entry *e, stored_cursor *c, stored_defs *defs,
                         strucdesc *summary, int32_t *def);

// Reads a structure value stored in an archive (summary, then member
// records and payloads) into target with storage state 0, under the stored
// table: the summary's and every nested definition index, member count,
// kind, name, word count, payload offset and size are checked against the
// table and the variable's extent [base, end). MDA_OK, MDA_SHORT_READ,
// MDA_SHORT_PART, MDA_NO_MATCH, or -ERR_NO_MEMORY; the target is unchanged
// on failure. *def receives the stored definition the value names.
int read_struct_summary(stored_cursor *c, const stored_defs *stored, bool swapped, strucdesc *summary,
                        int32_t *def);
int read_struct_members(stored_cursor *c, const stored_defs *stored, bool swapped, uint32_t version,
                        int64_t base, strucdesc *value);
