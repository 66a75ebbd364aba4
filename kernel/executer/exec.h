// The executer: the state of one run and the convention every opcode
// handler follows (the run context, the handler families, the handler
// table), run set-up, unwinding, assignment, calls, the opcode map and the
// value helpers that operators and built-ins share.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel/executer/opcodes.h"
#include "kernel/files/files.h"
#include "kernel/output/output.h"
#include "kernel/values/values.h"
#include "kernel/workspace/workspace.h"

struct thread_record;
struct lent_readers;
struct shared_blocks;

constexpr int MAX_CALL_DEPTH = 4096;   // deeper calls fail with 70
constexpr int FRAME_SLOTS = 4098;      // one per depth 0..4096, and one spare
constexpr int GOSUB_SLOTS = 1000;      // slots 1..999 are used
constexpr int FOR_LOOP_RECORDS = 100;
// The operand stack has this many entries beyond the workspace's limit.
constexpr int STACK_SPARE_ENTRIES = 12;

// One open call.
struct call_frame {
    int32_t stack_bottom;   // entries above it belong to this call's code
    int32_t arg_base;       // first argument / local at arg_base + 1
    int32_t saved_file;     // file and line when this frame called another
    int32_t saved_line;
    int64_t proc_item;      // item offset of the called procedure
    int64_t return_offset;  // from the start of the caller's code block
};

struct for_loop_record {
    double current;
    double limit;
    double step;
};

// Every run's fixed tolerance (fixed_tol).
constexpr double FIXED_TOLERANCE = 1e-14;

// The state of one run. Its place, report count and output file come first
// (run_io), as the output layer and the file table see them.
struct exec_state : run_io {
    ProgramHandle_t *program_handle;
    double crout_tol;
    double chol_tol;
    double fixed_tol;    // FIXED_TOLERANCE
    double complex_tol;
    int32_t det_is_complex;
    double det_re;
    double det_im;
    int32_t ended;
    int32_t call_depth;
    int32_t frame_count;
    int32_t *proc_block;  // code block of the procedure being executed
    call_frame *frames;
    call_frame *current_frame;
    call_frame *caller_frames[FRAME_SLOTS];
    int32_t saved_gosub_counts[FRAME_SLOTS];
    int32_t running;
    int32_t call_trace_marks;
    int32_t trap_flags;
    int32_t trace_flags;
    int32_t call_trace_indent;
    const uint8_t *gosub_stack[GOSUB_SLOTS];
    int32_t gosub_count;
    for_loop_record *for_loops;
    int32_t for_index;
    for_loop_record *saved_for_loops[FRAME_SLOTS];
    int32_t saved_for_index[FRAME_SLOTS];
    // The code block being executed (the main code or a procedure's), for
    // the handlers that check addresses against it. Calls and returns switch
    // it together with the run context's copy.
    const uint8_t *code_start;
    int64_t code_length;
    // The run's outermost code block, to which returns from depth 1 go back.
    const uint8_t *main_code;
    int64_t main_code_length;
    // Counts the times a run in place replaced that block (its bytes may
    // then lie at the same address as the old ones).
    uint32_t main_code_version;
    // 1 in the private state of a language thread's body.
    int32_t thread_body;
    // The entries of the stack that read a block they do not own, as far
    // as frames 1..lent_depth hold them (lent.cpp): a store finds what a
    // variable lent out there without looking at the rest of the stack.
    lent_readers *lent;
    int32_t lent_depth;
    // From a run's first threadbegin to the join that leaves it no thread,
    // what the run and all its threads lend of the blocks they share (the
    // same record in each); null otherwise.
    shared_blocks *sharing;
};

// A block of the starting run lent to its language threads: while they
// run, the entry that owned it only borrows it, so that neither side frees
// or rewrites it under the other. The join gives it back (or frees it when
// the entry has moved on).
struct lent_block {
    int32_t slot;    // the stack entry that owned it
    uint32_t flags;  // that entry's flags before the loan
    void *block;
};

// Language-thread bookkeeping of one loop activation: the threads started
// since the last join, in start order, and the blocks lent to them.
struct thread_book {
    int32_t started;
    int32_t capacity;
    thread_record **list;
    int32_t lent_count;
    int32_t lent_capacity;
    lent_block *lent;
};

// Everything a handler may need of the run. The cursor points at the word
// after the opcode; handlers with inline operands move it past them, jumps
// set it to their target.
struct run_ctx {
    WorkspaceHandle_t *wsh;
    workspace_state *ws;
    exec_state *es;
    cpd *program;
    const uint8_t *code_start;
    int64_t code_length;
    const uint8_t *cursor;
    matdesc *stack;
    thread_book *threads;
    // 1 when the engine wrote this code itself (a call sequence of the
    // embedding interface); only then may code carry raw addresses.
    int32_t engine_code;
};

// Handler families, as the dispatch loop treats their results.
enum handler_family : uint8_t {
    // Returns the new top; -1 ends the run without a report; below -1 the
    // negated number of an error already unwound by raise_runtime_error.
    HF_STACK,
    // Binary operator called with its two operand records (left = result);
    // returns 0 or an error number. The loop checks the operand count.
    HF_BINOP,
    // Returns 0 to go on; anything else ends the run with the current top.
    HF_STATUS,
    // Result ignored; the top stays.
    HF_NORESULT,
};

using stack_handler = int32_t (*)(run_ctx &ctx, int32_t top);
using binop_handler = int32_t (*)(matdesc *left, matdesc *right, workspace_state *ws);

// Every subsystem lists the handlers it implements in its own
// `kernel/<subsystem>/handlers.inc`, one line per opcode:
//     MOXEL_HANDLER(OPC_stmt_print, stmt_print, HF_STACK)
//     MOXEL_BINOP(OPC_op_add, op_add)
// The embedding interface, which sits above every subsystem, gathers the
// lists into one array and installs it once at process set-up; an opcode
// that no list names is undefined at run time ("Opcode Not Defined").
struct handler_entry {
    uint16_t opcode;
    handler_family family;
    stack_handler stack_fn;  // null for HF_BINOP
    binop_handler binop_fn;  // HF_BINOP only
};
void install_handlers(const handler_entry *entries, size_t count);

// Releases every block the entries from top down to the unwind bottom own
// and returns -number (-1 for 0). The only way a handler fails.
int32_t raise_runtime_error(matdesc *stack, int32_t top, int32_t number);

// Checks that n operands lie above the current frame's stack bottom.
inline bool have_operands(const run_ctx &ctx, int32_t top, int32_t n) {
    return top - n >= ctx.es->current_frame->stack_bottom;
}

// Outcomes of a run.
enum : int32_t {
    RUN_ENDED = 0,
    RUN_FAILED = 1,         // an error, new, an undefined opcode
    RUN_STOPPED = 2,        // on request
    RUN_OUT_OF_MEMORY = 3,  // no memory for the run's state: it never started
};

// Starts one run of a loaded program (the handle locked and checked by the
// caller). stack holds the workspace's maximum stack size plus
// STACK_SPARE_ENTRIES entries; *top is 0 for a run. Returns one of the run
// outcomes; *top receives the final top.
int32_t run_program(ProgramHandle_t *handle, matdesc *stack, int32_t *top);
// The same for code the engine wrote itself (procedure-call sequences):
// only such code may use the opcodes that carry raw addresses.
int32_t run_engine_code(ProgramHandle_t *handle, matdesc *stack, int32_t *top);
// The same with a code block of the engine's own in place of the program's
// main code, which stays untouched.
int32_t run_engine_code(ProgramHandle_t *handle, const uint8_t *code, int64_t length, matdesc *stack,
                        int32_t *top);

// Dispatch loops. Each takes the run context (workspace handle, state,
// program, code block, start position in `cursor`, stack) and the in-out
// top, and returns 0 (ended normally), 1 or 2 (stopped).
int32_t execute_code(run_ctx &ctx, int32_t *top);
int32_t execute_code_elementwise(run_ctx &ctx, int32_t *top);

// The single step of a debugger: one turn of the loop the program runs with
// (standard or element-wise), on a context from run_setup kept between
// steps. Line records also write the line trace, a thread body runs in line
// in the calling thread, and a stop request is honoured after every step.
// STEP_GOES_ON while the run goes on; otherwise the run has ended as the
// loop ends it (report, stack trace, break message) with the loop's result
// and final top.
constexpr int32_t STEP_GOES_ON = 3;
int32_t execute_step(run_ctx &ctx, int32_t *top);

// Whether the loops take their direct paths for the common scalar cases
// (the build's MOXEL_DIRECT_PATHS; without it they never do). Tests run
// the same programs both ways; returns the previous setting.
bool set_direct_paths(bool on);

// The start and end of every run. run_setup makes the run's state (its
// exec_state and frames on the heap, tolerances from the workspace, the
// output file copied in) and the context over the code block, the cursor
// at its start; false, after logging 30, when memory is short. run_teardown
// copies the output file back and frees the state; nothing for a context
// without one.
bool run_setup(ProgramHandle_t *handle, const uint8_t *code, int64_t length, matdesc *stack, int32_t engine_code,
               run_ctx *ctx);
void run_teardown(run_ctx *ctx);

// Listing name of an opcode into a buffer of 1024 characters; `cursor` (the
// word after the opcode) is read only for the line and file records and may be
// null.
void opcode_name(workspace_state *ws, int opcode, char *buffer, const int32_t *cursor);

// Unwinding and value conversions.
void unwind_stack(matdesc *stack, int32_t top);
int scalar_to_matrix(matdesc *value);        // 0, or 30 (unchanged)
int short_string_to_matrix(matdesc *value);  // 0, or 30 (unchanged)
int scalar_to_array(matdesc *value);         // 0, or 30 (unchanged)
int array_to_matrix(matdesc *value);         // 0, 30 or 543
void copy_words(void *destination, const void *source, uint64_t n);
char *str_upper(char *text);
// Assignment of whole values: target and value are two stack entries (or
// records of the caller's own); returns top - 2 or a raised status.
int32_t assign_value(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                     const call_frame *frame, matdesc *target, matdesc *value, int32_t top);
// Assignment into the elements an index list selects; returns top - 3 or a
// raised status.
int32_t assign_indexed(workspace_state *ws, exec_state *es, int32_t depth, matdesc *stack,
                       const call_frame *frame, matdesc *target, matdesc *index, matdesc *value,
                       int32_t top);
int unshare_values(matdesc *entries, int32_t count);  // 0, or 30
// What a store does to the block of the variable it stores into: frees it
// (or puts a new value in its place), or changes it in place.
enum class keep_use : uint8_t { frees, changes };
// Before a store frees or rewrites the block of a variable (`var`: a
// global's record, a stack entry, or a structure's member value), the other
// entries of stack[1..top] that read that block without owning it (an
// argument lent to a frame, an operand waiting below a call, a gosub's
// argument) take copies of their own, owned where they stand; `deep` takes
// in every block inside a structure too. The store's own operand `value`
// is left as it is. While the run shares its globals with language threads,
// a global's block that another thread's frame still reads is never freed
// or rewritten: it is kept until that reader lets it go, and the global
// lets go of it (data null, for `frees`) or takes a copy of its own first
// (for `changes`), which the store then changes. 0, or 30 when memory runs
// out; nothing without a run.
int keep_lent_values(exec_state *es, matdesc *stack, int32_t top, matdesc *var, bool deep, const matdesc *value,
                     keep_use use);

// x[r, c] as a value: x (a value, not a reference), the row index r and
// the column index c in the three top entries (scalars, matrices of indices
// or index lists; 0 selects all), replaced by the rows and columns they
// select of x. Returns top - 2, or the failure of the index operators (58,
// 165, 30, ...) raised.
int32_t index_rows_cols(run_ctx &ctx, int32_t top);

// Operand push of the output statements' "file = name" forms.
int32_t push_inline_operand(run_ctx &ctx, int32_t top, int32_t kind);

// With the trap flag set, stores an error-code value in `result` and goes on;
// otherwise raises the error. Returns the new top or the raised status.
int32_t error_or_trap(exec_state *run, matdesc *stack, int32_t top, matdesc *result, int32_t trap_code,
                      int32_t number);
// Writes the stack trace of a run through the error log.
void print_stack_trace(workspace_state *ws, exec_state *run);

// Language threads. A thread runs the body that follows `threadbegin` on a
// private copy of the run's state and stack, sharing the workspace.
//
// Starts the body at `body` on a new thread, lending the run's blocks to it:
// 0, or the error number to report (30; 576 with the system's text in
// detail, which holds 256 characters).
int32_t language_thread_start(run_ctx &ctx, int32_t top, const uint8_t *body, char *detail);
// Waits for the loop's threads in start order and frees them. With
// take_values, the entries of the current frame that a thread changed take
// the thread's values (where several changed one entry, the last started
// wins); otherwise what the threads changed is dropped. Entries 1..live_top
// of the run's stack are live: the lent blocks they still hold are given
// back, the others freed. Returns the first non-zero result of a thread (1
// error, 2 stopped), 0, or -1 when a thread could not be joined (576 or
// 578, reported here).
int32_t language_threads_join(run_ctx &ctx, bool take_values, int32_t live_top);
// Language threads running in the process. While there are any, changes
// to globals and the symbol table take the workspace's auxiliary lock; with
// none, a change costs one load.
extern MOXEL_HIDDEN std::atomic<int32_t> language_threads_running;
class global_change_lock {
public:
    explicit global_change_lock(workspace_state *ws)
        : lock_(language_threads_running.load(std::memory_order_acquire) != 0 ? &ws->aux_lock : nullptr) {
        if (lock_ != nullptr) rwlock_write_lock(lock_);
    }
    ~global_change_lock() {
        if (lock_ != nullptr) rwlock_unlock(lock_);
    }
    global_change_lock(const global_change_lock &) = delete;
    global_change_lock &operator=(const global_change_lock &) = delete;

private:
    rw_lock *lock_;
};

// Executer statements used elsewhere.
int32_t end_run(exec_state *es);  // marks a normal end; -1
int32_t flush_output();           // the calling thread's flush hook; 0
// Frees the temporaries above the current frame's bottom; the bottom.
int32_t stmt_call(run_ctx &ctx, int32_t top);
// Assignment-target pushes of a global or a local (the 8-byte operand at
// the cursor), which statements that store into a variable named in their
// code run themselves.
int32_t push_target_global(run_ctx &ctx, int32_t top);
int32_t push_target_local(run_ctx &ctx, int32_t top);

// Value helpers of operators and built-ins.
int value_make_complex(matdesc *value);  // 0, or -1 when memory is short
// 0 when the shapes combine element by element, filling the walk steps and
// the result shape; 1 after reporting 36.
int elementwise_conform(workspace_state *ws, exec_state *es, int64_t rows1, int64_t cols1,
                        int64_t rows2, int64_t cols2, int64_t *row_step1, int64_t *elem_step1,
                        int64_t *row_step2, int64_t *elem_step2, int64_t *result_rows,
                        int64_t *result_cols);
double set_complex_tolerance(exec_state *es, double tolerance);
int drop_zero_imag(exec_state *es, matdesc *value);        // 1 real, 0 still complex
int drop_zero_imag_array(exec_state *es, matdesc *value);  // the same for arrays

// Reading inline operands. Each refuses (false) to read past the code
// block; 8-byte operands start at the next multiple of 8 of the address.
inline const uint8_t *code_align8(const uint8_t *p) {
    return reinterpret_cast<const uint8_t *>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}
inline bool code_has(const run_ctx &ctx, const uint8_t *p, uint64_t n) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(ctx.code_start);
    return at <= static_cast<uint64_t>(ctx.code_length) && n <= static_cast<uint64_t>(ctx.code_length) - at;
}
// Where a jump offset counted from `at` leads. A target outside the code
// block becomes the block's end, which the next fetch refuses, so corrupt
// code never forms a pointer outside its block.
inline const uint8_t *code_target(const run_ctx &ctx, const uint8_t *at, int64_t offset) {
    const int64_t from = static_cast<int64_t>(reinterpret_cast<uintptr_t>(at) -
                                              reinterpret_cast<uintptr_t>(ctx.code_start));
    int64_t to;
    if (__builtin_add_overflow(from, offset, &to) || to < 0 || to > ctx.code_length)
        return ctx.code_start + ctx.code_length;
    return ctx.code_start + to;
}
bool code_read_i32(run_ctx &ctx, int32_t *value);
bool code_read_i64(run_ctx &ctx, int64_t *value);  // aligned
bool code_read_f64(run_ctx &ctx, double *value);   // aligned

// Calls and symbol access.
// The label of a kind in argument messages, nine characters for the known
// kinds ("MATRIX   "); buffer holds at least 24 characters.
void kind_label(char *buffer, int32_t kind);
// The name of the global whose item is at `item` into a buffer of 33
// characters; empty when no global has that item.
void get_proc_name_of_item(const workspace_state *ws, int64_t item, char *name);
// One call-trace line for the current frame's procedure to every
// destination the run's trace word names.
void trace_call(workspace_state *ws, exec_state *es, int entering);
// "Procedure has no definition: NAME" for every procedure without code.
void list_undefined_procedures(workspace_state *ws);
// The item offset of the global of that name (upper-cased, at most 32
// characters compared), or -1; the empty name finds nothing.
int64_t global_name_lookup(workspace_state *ws, const char *name);
