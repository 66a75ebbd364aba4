// Structure paths inside the executer: walking a path of member and index
// steps from a root, following structure pointers, and the stores that
// assignment makes through such paths.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// A path step that selects one instance of a structure array with the next
// index list; any other step is a 0-based member number.
constexpr int32_t PATH_INDEX_STEP = 0x8000;
// Pointer chains longer than this are broken: no program builds them, and a
// cycle must not keep a push going.
constexpr int STRUCT_POINTER_CHAIN_MAX = 64;
// Longest path a code stream may carry.
constexpr int32_t STRUCT_PATH_MAX = 4096;

// Instances of a structure record whose block holds what the record claims,
// or -1 (not a structure, uninitialised, or inconsistent).
int64_t struct_instance_count(const matdesc *r);

// A path as the code carries it: n i32 steps (read byte-wise, the code
// gives no alignment), and the index lists its index steps use in order.
struct struct_path {
    const uint8_t *steps;
    int32_t n;
    matdesc *lists;
    int32_t c;
    bool mixed;  // index steps allowed
};

// Where a walk ends: the record reached and, when the last step named a
// member, that member's record; and the structures whose member records the
// walk went through, root first (npassed -1 when there were more than it
// keeps).
constexpr int STRUCT_PASSED_KEPT = 8;
struct struct_path_end {
    matdesc *record;
    struct_member *member;
    matdesc *passed[STRUCT_PASSED_KEPT];
    int32_t npassed;
};

// Walks a path from a structure root. 0, a positive error number, or
// INDEX_LIST_FAULT.
int struct_path_walk(matdesc *root, const struct_path &path, struct_path_end *end);

// The record a structure pointer designates: kind 1 the global at the item
// offset in rows, kind 2 the stack entry rows (1..limit). Null otherwise.
matdesc *struct_pointer_target(workspace_state *ws, matdesc *stack, const matdesc *ptr, int32_t limit);
// Follows pointers from r while it holds one. Null for a broken pointer or
// an overlong chain; *last receives the last pointer followed (or null).
matdesc *struct_pointer_chain(workspace_state *ws, matdesc *stack, matdesc *r, int32_t limit,
                              const matdesc **last);

// Frees the temporary blocks of consumed index lists; they hold nothing
// afterwards.
void struct_lists_release(matdesc *lists, int32_t c);

// Definition index and pointer kind of a structure pointer record.
int32_t struct_pointer_def(const matdesc *ptr);
int32_t struct_pointer_kind(const matdesc *ptr);

// Stores into a structure-path target (operand kinds 19-37 but 23 and 24):
// member stores and whole-structure stores. Same contract as assign_value;
// returns top - 2 - c for c path index lists.
int32_t struct_assign(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                      const call_frame *frame, matdesc *target, matdesc *value, int32_t top);

// Locates the record an indexed store through a structure path changes. The
// three topmost entries are target, index list and value; the path's index
// lists lie below them. 0 with *record, *member (the last member record or
// null) and *lists (path index lists consumed), or a positive error number,
// or INDEX_LIST_FAULT. What the structures on the path lent out is kept
// (keep_lent_values), `value` aside.
int struct_locate_indexed(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                          const call_frame *frame, const matdesc *target, const matdesc *value, int32_t top,
                          matdesc **record, struct_member **member, int32_t *lists);
