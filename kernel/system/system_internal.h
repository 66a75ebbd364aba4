// Helpers that the system built-ins share: operand checks, results on the
// operand stack and the wait for a started program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"

namespace sys {

inline bool is_reference(const matdesc &v) { return (v.flags & (MD_TARGET_REF | MD_INDEXED_REF)) != 0; }
inline bool is_number(const matdesc &v) {
    return !is_reference(v) && (md_type(v.flags) == TYPE_SCALAR || md_type(v.flags) == TYPE_MATRIX);
}
inline bool is_string(const matdesc &v) { return !is_reference(v) && md_type(v.flags) == TYPE_STRING; }

// The characters of a string value, never past its block.
size_t string_length(const matdesc &v);

// Results. Each replaces the record with a new temporary value: 0, or
// ERR_NO_MEMORY with the record left as it was.
int make_string(matdesc *out, const char *text, size_t length);
int make_string(matdesc *out, const char *text);
int make_matrix(matdesc *out, const double *values, int64_t rows, int64_t cols);

// Releases the values above the current frame's bottom (each shared block
// once) and returns the bottom: the arguments of a statement discarded.
int32_t discard_arguments(run_ctx &ctx, int32_t top);

// How the wait for a started program ended.
enum class wait_end { ended, stopped, lost };
// Waits for a child in slices of at most 100 ms, honouring the calling
// thread's stop request: a stopped wait asks the child to end and leaves
// it to be collected later (a request that comes as the child ends stops
// the wait too). ended: *status is its exit code; lost: the child was
// collected elsewhere and its status is unknown.
wait_end wait_for_child(int64_t pid, int *status);
// Remembers a child that is not waited for, to be collected later.
void remember_child(int64_t pid);

}  // namespace sys
