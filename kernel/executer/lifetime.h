// Structure definitions, structure values and the lifetime of value storage:
// copying and freeing whole values, the list of blocks freed during one
// unwinding, clearing all globals and closing all file handles.
#pragma once

#include <cstdint>

#include "kernel/executer/matdesc.h"

struct workspace_state;

// Blocks already freed during one unwinding, so that a block shared by
// several stack entries is freed once. The head node holds no block.
struct freed_list {
    freed_list *next;
    freed_list *prev;
    void *block;
};

freed_list *freed_list_new();                       // null when memory runs out
void freed_list_free(freed_list *list, void *block);  // free unless already freed
void freed_list_add(freed_list *list, void *block);   // remember without freeing
int freed_list_contains(const freed_list *list, const void *block);
void freed_list_destroy(freed_list *first);

// Structure definitions.
int32_t struct_def_find(const workspace_state *ws, const char *name);
int struct_def_add(workspace_state *ws, const char *name, int32_t member_count,
                   const struct_member_desc *members);
void struct_defs_free(workspace_state *ws);

// Default values. Each returns 0, or 30 when memory runs out (the record is
// then left without a block).
int struct_value_init(workspace_state *ws, matdesc *value, const struct_def *def,
                      const struct_member_desc *members);
int member_init_matrix(struct_member *member, const struct_member_desc *desc);
int member_init_string(struct_member *member, const struct_member_desc *desc);
int member_init_string_array(struct_member *member, const struct_member_desc *desc);
int member_init_array(struct_member *member, const struct_member_desc *desc);
int member_init_sparse(struct_member *member, const struct_member_desc *desc);

// Whole-value copies and frees; see each for its result.
int struct_value_copy(matdesc *value);                     // 0, or 1: out of memory, unchanged
int struct_members_copy(struct_member *members, int64_t count);  // 0, or 1: unchanged
int struct_value_free(matdesc *value);                     // 0, or 1: no block
int struct_value_release(freed_list *list, matdesc *value);  // 0, or 1: no block
int struct_members_free(struct_member *members, int64_t count);  // 0, or 1: null array

// Frees the value a global symbol holds, whatever its storage bits say: the
// symbol owns its block. The record is left without data.
void global_value_free(matdesc *value);

// Frees every global value, the structure definitions and the source-file
// registry (a fresh one replaces it), closes all file handles and empties the
// symbol table. The result is -1.
int clear_globals(workspace_state *ws);

// Closes every open file handle of the workspace. With a run, pass its
// file-error slot: a failing stream close leaves its system error number there.
void stmt_closeall(workspace_state *ws, int32_t *file_errno);
