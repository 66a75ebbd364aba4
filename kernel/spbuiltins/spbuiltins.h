// The sparse built-ins of the language and the `sparse` statement: the
// opcode handlers that build sparse values from dense operands and take
// them apart again (handlers.inc lists them), and the trap result that
// sparse built-ins give instead of failing.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

// With the run's trap flag clear, raises `number`. With it set, the result
// slot (released first when it is a temporary) becomes a real 1 x 1 sparse
// matrix holding the error-code value of `trap_code`, and the top stays.
// Returns the new top or the raised status.
int32_t sparse_missing_result(exec_state *run, matdesc *stack, int32_t top, matdesc *slot, int32_t trap_code,
                              int32_t number);
