// Procedure calls, control flow and symbol access: the pieces other code
// calls besides the handlers themselves.
#pragma once

#include <cstdint>

struct workspace_state;
struct exec_state;

// The label of a kind in argument messages, nine characters for the known
// kinds ("MATRIX   "); buffer holds at least 24 characters.
void kind_label(char *buffer, int32_t kind);
// The name of the global whose item is at `item` into a buffer of 33
// characters; empty when no global has that item.
void get_proc_name_of_item(const workspace_state *ws, int64_t item, char *name);
// One call-trace line for the current frame's procedure to every
// destination the run's trace word names.
void trace_call(workspace_state *ws, exec_state *es, int entering);
// The item offset of the global of that name (upper-cased, at most 32
// characters compared), or -1; the empty name finds nothing.
int64_t global_name_lookup(workspace_state *ws, const char *name);
