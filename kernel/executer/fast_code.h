// The fast code: a form of a run's code blocks decoded once, beside the code
// words, which stay as they are (the debugger's single step, reports and
// stored programs read those). The dispatch loop with its direct paths runs
// it wherever it can.
//
// Every opcode becomes one instruction with its operands decoded and its
// jump targets resolved, and runs exactly as the loop's direct path and
// handler would run it. Runs of pushes and scalar arithmetic that end in an
// assignment, a condition or a push become fused instructions that compute
// in registers; where anything is out of the ordinary (a value that is no
// real scalar, a full stack, a stop request, running threads) a fused
// instruction has changed nothing and hands over to the single instructions
// of the same opcodes, which give every result and error as the loop does.
//
// A block is prepared stretch by stretch, from the places the run reaches: a
// stretch starts where the loop stands and reads on while it knows each
// opcode's operands. A handler that leaves the cursor anywhere but after its
// opcode (a jump, a call, operands of its own) ends the instruction's run,
// and the code is looked up where the cursor stands. So every instruction
// decodes the code from a place the engine itself starts an opcode at.
//
// A cache of the fast code lives as long as one dispatch loop and belongs
// to its thread. Procedure blocks can change during a run (a procedure
// assigned a new value): the cache compares a block with its copy of the
// bytes it was prepared from whenever a handler has run since (one that is
// not the loop's own) before it runs the block's fast code again. The run's
// own code changes only by a run in place, which counts its versions.
#pragma once

#include <cstdint>

#include "kernel/executer/exec.h"

namespace fast {

struct insn;
struct block;
struct return_point;

struct cache {
    const exec_state *es;  // the run's (its main code's version)
    // Counts the handlers run that may have changed a procedure block.
    uint64_t epoch;
    bool elementwise;  // the loop runs an element-wise program
    bool broken;       // memory ran out: the loop goes on without fast code
    block **table;     // open addressing by code start
    uint32_t capacity;
    uint32_t count;
    block *retired;    // blocks found changed, freed with the cache
    return_point *returns;  // by call depth: where a return goes on
    // While the loop runs: the depth up to which the run's state holds every
    // frame as the handlers keep it (the frames above were entered by the
    // fast code and are not written yet), and the loop table the current
    // frame sees (none in a frame not written yet).
    int32_t synced;
    for_loop_record *loops;
    // The workspace's settings the instructions read, as they stood when
    // the loop last started or a handler last returned: the stack's room,
    // the symbol count and what relations of two missing values give; and
    // the room a call's common case checks against (none while the run
    // shares its globals with threads: such calls register what their
    // frames lend first).
    int32_t room, nsym, call_room;
    double eq_missing, ne_missing;
    // The loop's labels by instruction kind and by what a fused value
    // becomes (cache_open has them).
    const void *const *labels;
    const void *const *tails;
};

// A cache for a dispatch loop that runs the run's code.
void cache_open(cache &c, const exec_state *es, bool elementwise);

// The block of the code the context runs, prepared when new, or null when
// it has no fast code (a changed procedure block is prepared afresh).
block *block_of(cache &c, run_ctx &ctx);
// The instruction that starts at the cursor in b, or null when the loop
// runs the opcode there itself.
insn *entry_at(cache &c, block *b, run_ctx &ctx);

enum run_result : int32_t {
    RUN_SLOW = 0,    // the loop runs the opcode at the cursor
    RUN_FINISH = 1,  // the run ends with the top as it stands
};
// Runs fast code from pc, an instruction of *b, until the loop must take
// over; *b is then the block the context's code is (or null). *op receives
// the opcode of the last handler called (the exit log's).
int32_t run(run_ctx &ctx, int32_t *top, cache &c, block **b, insn *pc, int32_t *op, stop_poll &self);

void cache_free(cache &c);

}  // namespace fast
