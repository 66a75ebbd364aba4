// The dispatch loop (standard and element-wise, each also as the single step
// of the debuggers), its handler table, and the set-up and end of one run.
#include <cstdio>
#include <cstring>

#include "kernel/executer/direct_paths.h"
#include "kernel/executer/dispatch_table.h"
#include "kernel/executer/fast_code.h"
#include "kernel/executer/frames.h"
#include "kernel/executer/exec_internal.h"
#include "kernel/platform/platform.h"

// Computed goto is GCC's; the switch form is for debugging and other
// compilers. Both run the same cases.
#ifndef MOXEL_COMPUTED_GOTO
#if defined(__GNUC__)
#define MOXEL_COMPUTED_GOTO 1
#else
#define MOXEL_COMPUTED_GOTO 0
#endif
#endif

// The direct paths of the common scalar cases (direct_paths.h); 0 builds
// the loop without them, every opcode through its handler.
#ifndef MOXEL_DIRECT_PATHS
#define MOXEL_DIRECT_PATHS 1
#endif

namespace {

// The family decides how the loop reads the handler's return value: as a status, not at all, or,
// for the remaining families, as the new stack top.
void put_handler(dispatch_table &t, int opc, stack_handler fn, handler_family family) {
    t.stack_fn[opc] = fn;
    t.cls[opc] = family == HF_STATUS ? C_STATUS : family == HF_NORESULT ? C_NORESULT : C_STACK;
}

// Builds the table in layers, each relying on the one before: installed handlers, the loop's own
// classes over them, the element-wise forms, and last the direct classes, which start as a copy of
// the finished general ones.
void build_table(dispatch_table &t, const handler_entry *entries, size_t count) {
    t = dispatch_table{};
    for (size_t i = 0; i < count; ++i) {
        const handler_entry &e = entries[i];
        if (e.opcode > OPCODE_MAX) continue;
        if (e.family == HF_BINOP) {
            // Binary operators have another signature, taking two records and the workspace, so
            // they are kept in an array of their own.
            t.binop_fn[e.opcode] = e.binop_fn;
            t.cls[e.opcode] = C_BINOP;
        } else {
            put_handler(t, e.opcode, e.stack_fn, e.family);
        }
    }
    // The loop's own opcodes; those that wrap another subsystem's handler
    // stay undefined without it.
    struct loop_row {
        int opcode;
        op_class cls;
        bool needs_handler;
    };
    static const loop_row loop_rows[] = {
#define MX_LOOP_ROW(ident, cls, handler) {OPC_##ident, C_##cls, MX_LOOP_HANDLER_##handler},
#define MX_LOOP_HANDLER_NONE false
#define MX_LOOP_HANDLER_NEEDED true
        MOXEL_LOOP_CLASSES(MX_LOOP_ROW)
#undef MX_LOOP_ROW
#undef MX_LOOP_HANDLER_NONE
#undef MX_LOOP_HANDLER_NEEDED
    };
    // Runs after the handlers are entered, both to override their classes and to see which of the
    // needed handlers are there.
    for (const loop_row &r : loop_rows)
        if (!r.needs_handler || t.stack_fn[r.opcode] != nullptr) t.cls[r.opcode] = r.cls;
    // Every opcode maps to itself first, so the element-wise loop can look up its form without
    // testing whether there is one.
    for (int i = 0; i <= OPCODE_MAX; ++i) t.elementwise[i] = static_cast<uint16_t>(i);
    static const uint16_t pairs[][2] = {
#define MX_ELEMENTWISE_PAIR(ident, elementwise_ident) {OPC_##ident, OPC_##elementwise_ident},
        MOXEL_ELEMENTWISE_FORMS(MX_ELEMENTWISE_PAIR)
#undef MX_ELEMENTWISE_PAIR
    };
    for (const auto &p : pairs) t.elementwise[p[0]] = p[1];
    std::memcpy(t.direct_cls, t.cls, sizeof t.cls);
#if MOXEL_DIRECT_PATHS
    for (int i = 0; i <= OPCODE_MAX; ++i) {
        // Direct classes are chosen by the handler's address, not by the opcode. An opcode with a
        // different handler installed therefore keeps its general path, and several opcodes
        // sharing a handler all get the direct one.
        const stack_handler fn = t.cls[i] == C_STACK ? t.stack_fn[i] : nullptr;
        op_class d = C_UNDEF;
        if (fn == nullptr) {
        } else if (fn == push_integer) {
            d = C_D_PUSH_INT;
        } else if (fn == push_real) {
            d = C_D_PUSH_REAL;
        } else if (fn == push_global_value) {
            d = C_D_PUSH_GLOBAL;
        } else if (fn == push_local_value) {
            d = C_D_PUSH_LOCAL;
        } else if (fn == push_target_global) {
            d = C_D_TARGET_GLOBAL;
        } else if (fn == push_target_local) {
            d = C_D_TARGET_LOCAL;
        } else if (fn == intr_vfor) {
            d = C_D_VFOR;
        } else if (fn == stmt_endfor) {
            d = C_D_ENDFOR;
        } else if (fn == stmt_if) {
            d = C_D_IF;
        } else if (fn == setup_call_frame) {
            d = C_D_FRAME;
        } else if (fn == stmt_while) {
            d = C_D_WHILE;
        } else if (fn == stmt_until) {
            d = C_D_UNTIL;
        } else if (fn == call_procedure) {
            d = C_D_CALL;
        } else if (fn == return_from_procedure) {
            d = C_D_RETURN;
        }
        // C_UNDEF stands for "no direct path" here; the class copied from the general table is
        // then kept.
        if (d != C_UNDEF) t.direct_cls[i] = d;
    }
    // The operators are another subsystem's: their opcodes name them.
    const struct {
        int opcode;
        op_class general, direct;
    } operators[] = {
        {OPC_op_add, C_BINOP, C_D_ADD},          {OPC_op_sub, C_BINOP, C_D_SUB},
        {OPC_op_elem_mul, C_BINOP, C_D_ELEM_MUL}, {OPC_op_elem_div, C_BINOP, C_D_ELEM_DIV},
        {OPC_op_mul, C_STACK, C_D_MUL},          {OPC_op_div, C_STACK, C_D_DIV},
    };
    // The general class must match because the direct case falls back to a fixed label:
    // general_binop reads binop_fn, general_stack reads stack_fn. A mismatch would call through
    // the wrong array.
    for (const auto &o : operators)
        if (t.cls[o.opcode] == o.general) t.direct_cls[o.opcode] = o.direct;
    // The relations, with their word and dot forms (all one scalar rule).
    const struct {
        int opcode;
        op_class direct;
    } relations[] = {
        {OPC_op_lt, C_D_LT},     {OPC_op_lt_word, C_D_LT}, {OPC_op_dot_lt, C_D_LT}, {OPC_op_le, C_D_LE},
        {OPC_op_le_word, C_D_LE}, {OPC_op_dot_le, C_D_LE}, {OPC_op_gt, C_D_GT},     {OPC_op_gt_word, C_D_GT},
        {OPC_op_dot_gt, C_D_GT}, {OPC_op_ge, C_D_GE},     {OPC_op_ge_word, C_D_GE}, {OPC_op_dot_ge, C_D_GE},
        {OPC_op_eq, C_D_EQ},     {OPC_op_eq_word, C_D_EQ}, {OPC_op_dot_eq, C_D_EQ}, {OPC_op_ne, C_D_NE},
        {OPC_op_ne_word, C_D_NE}, {OPC_op_ne_bang, C_D_NE}, {OPC_op_dot_ne, C_D_NE},
    };
    // The relation cases fall back to general_binop, so only opcodes with an entry in binop_fn may
    // take them.
    for (const auto &r : relations)
        if (t.cls[r.opcode] == C_BINOP) t.direct_cls[r.opcode] = r.direct;
#endif
}

// One switch for the whole process, read when a loop is entered; a change does not reach loops
// already running.
std::atomic<bool> direct_paths_on{MOXEL_DIRECT_PATHS != 0};

// Filled once at process set-up, before any run; read-only afterwards.
dispatch_table installed_table;

const dispatch_table &table() { return installed_table; }

// The listing name, reading the code only where it lies inside the block.
void listing_name(const run_ctx &ctx, int opcode, char *buffer) {
    // With fewer than 8 bytes left the name is made without operands, since opcode_name is given
    // no length to check against.
    const int32_t *words = nullptr;
    if (code_has(ctx, ctx.cursor, 8)) {
        words = reinterpret_cast<const int32_t *>(ctx.cursor);
        if (opcode == OPC_src_file_record) {
            int32_t n;
            std::memcpy(&n, ctx.cursor, 4);
            // The record carries its name inline, so the whole name must lie in the code as well;
            // the sign is tested before the cast would turn a negative length into a huge one.
            if (n < 0 || !code_has(ctx, ctx.cursor, 4 + static_cast<uint64_t>(n))) words = nullptr;
        }
    }
    opcode_name(ctx.ws, opcode, buffer, words);
}

// "Opcode Not Defined": to the error hook (standard loop) or the output
// hook, and the engine log.
void undefined_opcode(const run_ctx &ctx, int opcode, bool to_output) {
    // Both buffers are local and the text has room for the longest name, the longest file name and
    // the fixed words around them.
    char name[1024];
    listing_name(ctx, opcode, name);
    char text[1024 + SRCFILE_NAME_MAX + 128];
    const exec_state *es = ctx.es;
    // Three wordings, by what is known: the number alone, number and name, or also the place once
    // a line record has set a line.
    if (name[0] == '\0') {
        std::snprintf(text, sizeof text, "[ %d ] Opcode Not Defined!\n", opcode);
    } else if (es->line == 0) {
        std::snprintf(text, sizeof text, "[ %d ] Opcode Not Defined! ( %-26s )\n", opcode, name);
    } else {
        char file[SRCFILE_NAME_MAX] = {};
        srcfile_name(ctx.ws->registry, es->file, file);
        std::snprintf(text, sizeof text, "[ %d ] Opcode Not Defined! ( %-26s ) at line %4d in file %s\n", opcode,
                      name, es->line, file);
    }
    if (to_output)
        output_text(text);
    else
        hook_error(text);
    log_error(0, text);
}

bool goto_record(run_ctx &ctx) {
    // Jump offsets count from the aligned operand itself, so its address is taken before the read
    // moves the cursor.
    const uint8_t *at = code_align8(ctx.cursor);
    int64_t offset;
    if (!code_read_i64(ctx, &offset))
        return false;
    // Where it lands is checked by the next fetch.
    ctx.cursor = code_target(ctx, at, offset);
    return true;
}

// "Bad expression or missing arguments"
constexpr int32_t ERR_MISSING_OPERANDS = 105;

void exit_log(const run_ctx &ctx, int32_t top, int32_t result, int32_t opcode) {
    char name[1024];
    // No operands are passed: by now the cursor has moved past them, or to another place
    // altogether.
    opcode_name(ctx.ws, opcode, name, nullptr);
    char file[SRCFILE_NAME_MAX] = {};
    srcfile_name(ctx.ws->registry, ctx.es->file, file);
    char text[1024 + SRCFILE_NAME_MAX + 160];
    if (name[0] != '\0')
        std::snprintf(text, sizeof text,
                      "Executer terminated from '%s' with s = %d, r = %d, c = %d, line = %d, file = '%s'\n", name,
                      top, result, opcode, ctx.es->line, file);
    else
        std::snprintf(text, sizeof text, "Executer terminated with s = %d, r = %d, c = %d, line = %d, file = '%s'\n",
                      top, result, opcode, ctx.es->line, file);
    log_error(0, text);
}

void report_error(const run_ctx &ctx, int32_t top) {
    // A failing run carries its error as a negative top, so -105 is reported as error 105, with
    // the place taken from the last line and file records.
    exec_state *es = ctx.es;
    report_runtime_error(es, nullptr, -top, nullptr, es->file, es->line, es->src_file, es->src_line,
                         &es->error_count);
}

#if MOXEL_COMPUTED_GOTO
// The class is used as a plain index into k_labels, so it must come from the installed table,
// never from the code.
#define MX_DISPATCH(c) goto *k_labels[c];
#define MX_CASE(c) L_##c:
#else
#define MX_DISPATCH(c) switch (c)
#define MX_CASE(c) case c:
#endif
// Leaves the loop for its ending.
#define MX_FINISH goto finish
// After an opcode that may have jumped from `before`: a backward jump is
// where a loop without assignments can still be stopped.
#define MX_POLL_IF_BACK(before)                   \
    if (ctx.cursor < (before) && stop_for(self)) { \
        top = raise_runtime_error(stack, top, 0);  \
        MX_FINISH;                                 \
    }
// Has to stay a bare continue: inside a do-while wrapper it would continue that wrapper instead of
// the dispatch loop.
#define MX_NEXT continue

// STEP makes the loop the debuggers' single step: it runs one opcode and
// returns STEP_GOES_ON, or ends the run as the loop does. Its differences are
// compiled into that form only, so that a normal run pays nothing for them.
// DIRECT takes the direct paths of the common scalar cases.
template <bool ELEMENTWISE, bool STEP, bool DIRECT>
int32_t dispatch_loop(run_ctx &ctx, int32_t *io_top) {
    static_assert(!(STEP && DIRECT), "the single step runs every opcode through its handler");
#if MOXEL_COMPUTED_GOTO
    // Label addresses in the order of MX_CLASSES, the list the class numbers must agree with;
    // adding a class there also demands a case for it below.
    static const void *const k_labels[] = {
#define MX_LABEL(c) &&L_##c,
        MX_CLASSES(MX_LABEL)
#undef MX_LABEL
    };
#endif
    const dispatch_table &t = table();
    // The general table holds no C_D_ class, so without DIRECT the direct cases are compiled but
    // not reached.
    const uint8_t *const classes = DIRECT ? t.direct_cls : t.cls;
    // These two are held for the whole loop, so a handler must not replace ctx.es or ctx.stack.
    exec_state *const es = ctx.es;
    matdesc *const stack = ctx.stack;
    stop_poll self{plat_thread_self()};
    // The record of started threads lives in this function's frame and ctx only points to it; the
    // pointer must be cleared on each way out.
    thread_book book{};
    ctx.threads = &book;
    // While the run goes on this is the index of the highest stack entry; a negative value means
    // that it is ending with an error.
    int32_t top = *io_top;
    // Kept outside the loop because the exit log names the last opcode; it stays 0 if the first
    // fetch fails.
    int32_t op = 0;
    [[maybe_unused]] bool stepped = false;
    // The fast code of the run's blocks (DIRECT only), and the block of the
    // code the context runs.
    [[maybe_unused]] fast::cache fast_code{};
    [[maybe_unused]] fast::block *fast_block = nullptr;
    if constexpr (DIRECT) fast::cache_open(fast_code, es, ELEMENTWISE);
    for (;;) {
        if constexpr (DIRECT) {
            // The fast code runs until it hands an opcode over; this loop
            // runs that one.
            fast_block = fast::block_of(fast_code, ctx);
            // With no fast block or no entry for the cursor, the opcode is simply decoded below.
            // fast::run gets op and top by address, so the ending sees where the fast code stood.
            if (fast::insn *entry = fast_block != nullptr ? fast::entry_at(fast_code, fast_block, ctx) : nullptr) {
                if (fast::run(ctx, &top, fast_code, &fast_block, entry, &op, self) == fast::RUN_FINISH) MX_FINISH;
            }
            // What this loop runs itself may change procedure blocks.
            fast_code.epoch += 1;
        }
        if constexpr (STEP) {
            // The first pass sets the flag and runs an opcode; its MX_NEXT comes back here and the
            // second pass returns. A line record thus counts as a step of its own.
            if (stepped) {
                // Between steps a debugged run can always be stopped.
                if (stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                // The thread record goes away with this call, so ctx must not keep pointing to it
                // between steps.
                ctx.threads = nullptr;
                *io_top = top;
                return STEP_GOES_ON;
            }
            stepped = true;
        }
        // One unsigned compare keeps every fetch, and so every jump
        // target, inside the code block.
        if (!code_has(ctx, ctx.cursor, 4)) {
            top = raise_runtime_error(stack, top, ERR_CORRUPT);
            MX_FINISH;
        }
        // Copied rather than read through a cast pointer, as the code is a byte block and this
        // read makes no demand on alignment.
        std::memcpy(&op, ctx.cursor, 4);
        ctx.cursor += 4;
        // Tested ahead of the table because line records are so frequent; the class C_LINE is
        // therefore not used for them.
        if (op == OPC_stmt_line_record) {
            if constexpr (STEP) {
                // Under a debugger the line records also write the line trace.
                top = stmt_line_record(ctx, top);
                if (top < 0) MX_FINISH;
                MX_NEXT;
            }
            int32_t line;
            if (!direct::peek_i32(ctx, &line)) {
                top = raise_runtime_error(stack, top, ERR_CORRUPT);
                MX_FINISH;
            }
            // peek_i32 has only checked and read the word, so the cursor is moved here by hand.
            es->line = line;
            ctx.cursor += 4;
            MX_NEXT;
        }
        // Two frequent pushes go straight to their handlers, past the table and the element-wise
        // mapping. With DIRECT their own classes serve them instead.
        if (!DIRECT && (op == OPC_push_local_matrix || op == OPC_push_int)) {
            top = op == OPC_push_local_matrix ? push_local_value(ctx, top) : push_integer(ctx, top);
            if (top < 0) MX_FINISH;
            MX_NEXT;
        }
        if constexpr (STEP) {
            // A thread body runs in line, in the debugged thread: its
            // beginning skips the operand that would lead past the body, and
            // its end and the join only check that the frame is empty.
            if (op == OPC_stmt_threadbegin || op == OPC_stmt_threadend || op == OPC_stmt_threadjoin) {
                // An entry above the frame's bottom means that an unfinished expression was left
                // on the stack.
                if (top != es->current_frame->stack_bottom) {
                    top = raise_runtime_error(stack, top, ERR_MISSING_OPERANDS);
                    MX_FINISH;
                }
                int64_t past_body;
                // Only the beginning has an operand, and reading it is what skips it; the cursor
                // then stands at the body, which runs next.
                if (op == OPC_stmt_threadbegin && !code_read_i64(ctx, &past_body)) {
                    top = raise_runtime_error(stack, top, ERR_CORRUPT);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            // The debugger polls between steps itself.
            if (op == OPC_stmt_checkinterrupt) MX_NEXT;
        }
        // The unsigned compare also catches negative opcodes: -1 becomes 4294967295. After it the
        // opcode may index the tables.
        if (static_cast<uint32_t>(op) > static_cast<uint32_t>(OPCODE_MAX)) {
            undefined_opcode(ctx, op, ELEMENTWISE);
            top = raise_runtime_error(stack, top, 0);  // frees the temporaries
            MX_FINISH;
        }
        // op stays as it stood in the code for messages and the exit log; run_op is what gets
        // executed.
        int run_op = op;
        if constexpr (ELEMENTWISE) {
            // Only code outside procedures is remapped; at a call depth above 0 an operator runs
            // as it was written.
            if (es->call_depth == 0) run_op = t.elementwise[op];
        }
        MX_DISPATCH(classes[run_op]) {
            MX_CASE(C_UNDEF) {
                undefined_opcode(ctx, op, ELEMENTWISE);
                top = raise_runtime_error(stack, top, 0);
                MX_FINISH;
            }
            MX_CASE(C_ENGINE_ONLY) {
                // Raw addresses are taken only from code the engine wrote.
                if (!ctx.engine_code) {
                    undefined_opcode(ctx, op, ELEMENTWISE);
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                top = call_handler(t.stack_fn[run_op], ctx, top);
                if (top < 0) MX_FINISH;
                MX_NEXT;
            }
            MX_CASE(C_STACK) {
            general_stack:
                // Taken after the opcode word but before the operands, so a jump to any earlier
                // place compares as backward.
                const uint8_t *before = ctx.cursor;
                top = call_handler(t.stack_fn[run_op], ctx, top);
                if (top < 0) MX_FINISH;
                // A backward jump is where a loop without assignments can
                // still be stopped.
                if (ctx.cursor < before && stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            MX_CASE(C_BINOP) {
            general_binop:
                // Without this check an operator with too few operands would take entries
                // belonging to the calling frame.
                if (!have_operands(ctx, top, 2)) {
                    top = raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
                    MX_FINISH;
                }
                // The result replaces the left operand. With top at 5 the operands are entries 4
                // and 5, and the result is left in 4 as the new top.
                --top;
                const int32_t r = t.binop_fn[run_op](&stack[top], &stack[top + 1], ctx.ws);
                if (r != 0) {
                    // top + 1 puts the right operand back in range, so that the error path
                    // releases both operands.
                    top = raise_runtime_error(stack, top + 1, r);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            MX_CASE(C_ASSIGN) {
                // Polled before each assignment, while value and target are still on the stack; a
                // loop that assigns anything can thus be stopped without a backward jump being
                // seen.
                if (stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                // A refused direct store has changed nothing, so the handler starts from the same
                // stack and cursor.
                if (DIRECT && direct::assign_scalar(ctx, &top)) MX_NEXT;
                top = call_handler(t.stack_fn[run_op], ctx, top);
                if (top < 0) MX_FINISH;
                MX_NEXT;
            }
            MX_CASE(C_STATUS) {
                const uint8_t *before = ctx.cursor;
                // These handlers return a status and not a height: 0 leaves top as it is. A value
                // below -1 is already an encoded error and is passed on; any other failure goes
                // through raise_runtime_error.
                if (const int32_t r = t.stack_fn[run_op](ctx, top); r != 0) {
                    // A failing statement ends the run through the error
                    // path, so that what the run holds is released.
                    top = r < -1 ? r : raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                if (ctx.cursor < before && stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            MX_CASE(C_NORESULT) {
                // The return value is dropped and top stays, so a handler of this family cannot
                // end the run or report an error by it.
                t.stack_fn[run_op](ctx, top);
                MX_NEXT;
            }
            MX_CASE(C_LINE) {
                // Reached only through the element-wise remapping; never.
                MX_NEXT;
            }
            MX_CASE(C_FILE) {
                if constexpr (STEP) {
                    top = stmt_file_record(ctx, top);
                    if (top < 0) MX_FINISH;
                    MX_NEXT;
                }
                int32_t file, line;
                // Both words are read before either is stored, so that a cut-off record is
                // reported with the previous file and line.
                if (!code_read_i32(ctx, &file) || !code_read_i32(ctx, &line)) {
                    top = raise_runtime_error(stack, top, ERR_CORRUPT);
                    MX_FINISH;
                }
                es->file = file;
                es->line = line;
                MX_NEXT;
            }
            MX_CASE(C_SRCLINE) {
                int32_t line;
                if (!code_read_i32(ctx, &line)) {
                    top = raise_runtime_error(stack, top, ERR_CORRUPT);
                    MX_FINISH;
                }
                es->src_line = line;
                MX_NEXT;
            }
            MX_CASE(C_SRCFILE) {
                if (!source_file_record(ctx)) {
                    top = raise_runtime_error(stack, top, ERR_CORRUPT);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            MX_CASE(C_GOTO) {
                const uint8_t *before = ctx.cursor;
                if (!goto_record(ctx)) {
                    top = raise_runtime_error(stack, top, ERR_CORRUPT);
                    MX_FINISH;
                }
                // A goto changes no data, so a loop made of jumps alone would have no other place
                // to notice a stop request.
                if (ctx.cursor < before && stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            MX_CASE(C_NOP) { MX_NEXT; }
            MX_CASE(C_EOC) {
                // Marks a regular end; it is what turns the result into 0 at the bottom of this
                // function.
                es->ended = 1;
                MX_FINISH;
            }
            MX_CASE(C_THREADEND) {
                // A thread body must leave its frame as it found it; anything still above the
                // bottom is an incomplete expression.
                if (top != es->current_frame->stack_bottom) {
                    top = raise_runtime_error(stack, top, ERR_BAD_EXPRESSION);
                    MX_FINISH;
                }
                es->ended = 1;
                MX_FINISH;
            }
            MX_CASE(C_NEW) {
                // The run's threads end before the globals they share go.
                if (book.started > 0) language_threads_join(ctx, false, top);
                {
                    global_change_lock change(ctx.ws);
                    clear_globals(ctx.ws);
                }
                unwind_stack(stack, top);
                top = 0;
                MX_FINISH;
            }
            MX_CASE(C_SYSTEM) {
                if (book.started > 0) language_threads_join(ctx, false, top);
                // The handler's return value becomes the final top; from 0 up it counts as a
                // regular end, below that as a failure.
                const int32_t r = t.stack_fn[run_op](ctx, top);
                if (r > -1) es->ended = 1;
                top = r;
                MX_FINISH;
            }
            MX_CASE(C_SLEEP) {
                top = call_handler(t.stack_fn[run_op], ctx, top);
                if (top < 0) MX_FINISH;
                // Checked whichever way the cursor moved, because a stop may have been requested
                // during the wait.
                if (stop_for(self)) {
                    top = raise_runtime_error(stack, top, 0);
                    MX_FINISH;
                }
                MX_NEXT;
            }
            // The direct paths; anything out of the ordinary goes to the
            // opcode's handler as above.
            MX_CASE(C_D_PUSH_INT) {
                // All direct cases share this pattern: success goes on to the next opcode, while
                // refusal leaves cursor and top untouched, so the general label can run the opcode
                // from the start.
                if (DIRECT && direct::push_int(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_PUSH_REAL) {
                if (DIRECT && direct::push_real(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_PUSH_GLOBAL) {
                if (DIRECT && direct::push_global(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_PUSH_LOCAL) {
                if (DIRECT && direct::push_local(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_TARGET_GLOBAL) {
                if (DIRECT && direct::push_target<true>(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_TARGET_LOCAL) {
                if (DIRECT && direct::push_target<false>(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_VFOR) {
                if (DIRECT && direct::push_loop_counter(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_WHILE) {
                const uint8_t *before = ctx.cursor;
                // On refusal general_stack takes its own starting point and polls itself; the poll
                // below belongs to the direct path only.
                if (!(DIRECT && direct::loop_test_scalar<false>(ctx, &top))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            MX_CASE(C_D_UNTIL) {
                const uint8_t *before = ctx.cursor;
                if (!(DIRECT && direct::loop_test_scalar<true>(ctx, &top))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            // A call or return moves to another block: where that lies
            // before the one left, the loop polls as at a backward jump.
            MX_CASE(C_D_CALL) {
                const uint8_t *before = ctx.cursor;
                // The call goes on in this same loop with a new cursor rather than by recursion,
                // so nesting of procedures does not use up the C++ stack here.
                if (!(DIRECT && frames::call_direct(ctx, &top))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            MX_CASE(C_D_RETURN) {
                const uint8_t *before = ctx.cursor;
                if (!(DIRECT && frames::return_direct(ctx, &top))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            MX_CASE(C_D_ENDFOR) {
                const uint8_t *before = ctx.cursor;
                // The jump back to the loop body is the usual backward jump, which makes this the
                // polling place of a for loop with no assignments.
                if (!(DIRECT && direct::loop_end(ctx))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            MX_CASE(C_D_FRAME) {
                // top is passed by value: opening a frame adds no stack entry, it only records the
                // present top as the bottom for the arguments to come.
                if (DIRECT && direct::call_frame_setup(ctx, top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_IF) {
                const uint8_t *before = ctx.cursor;
                if (!(DIRECT && direct::if_scalar(ctx, &top))) goto general_stack;
                MX_POLL_IF_BACK(before)
                MX_NEXT;
            }
            MX_CASE(C_D_ADD) {
                // The sum overwrites the left entry and top drops by one, just as general_binop
                // leaves it; matrices and other types take the fallback.
                if (DIRECT && direct::arith_scalars<direct::ADD, true>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_SUB) {
                if (DIRECT && direct::arith_scalars<direct::SUB, true>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_ELEM_MUL) {
                if (DIRECT && direct::arith_scalars<direct::MUL, true>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_ELEM_DIV) {
                if (DIRECT && direct::arith_scalars<direct::DIV, true>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_MUL) {
                if (DIRECT && direct::arith_scalars<direct::MUL, true>(ctx, &top)) MX_NEXT;
                goto general_stack;
            }
            MX_CASE(C_D_DIV) {
                if (DIRECT && direct::arith_scalars<direct::DIV, false>(ctx, &top)) MX_NEXT;
                // Division was admitted with class C_STACK, so its handler is in stack_fn and not
                // among the binary operators.
                goto general_stack;
            }
            MX_CASE(C_D_LT) {
                // The word and dot forms of a relation come here too, since on two scalars they
                // follow one rule; a missing value is judged by the workspace's settings at that
                // moment.
                if (DIRECT && direct::relate_scalars<REL_LT>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_LE) {
                if (DIRECT && direct::relate_scalars<REL_LE>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_GT) {
                if (DIRECT && direct::relate_scalars<REL_GT>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_GE) {
                if (DIRECT && direct::relate_scalars<REL_GE>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_EQ) {
                if (DIRECT && direct::relate_scalars<REL_EQ>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
            MX_CASE(C_D_NE) {
                if (DIRECT && direct::relate_scalars<REL_NE>(ctx, &top)) MX_NEXT;
                goto general_binop;
            }
        }
    }
finish:
    // Only values below -1 carry an error number to report; -1 ends the run without a message from
    // here.
    if (top < -1) {
        report_error(ctx, top);
        if (!ELEMENTWISE) print_stack_trace(ctx.ws, es);
    }
    // No thread outlives the loop that started it.
    if (book.started > 0) {
        // After an error top is no stack height any more, so the join is then given the low 32
        // bits of stack[0].words as its bound.
        const int32_t bound = static_cast<int32_t>(static_cast<uint32_t>(stack[0].words));
        language_threads_join(ctx, false, top >= 0 ? top : bound);
    }
    // Released only after the join, since running threads may still depend on what is recorded
    // there.
    plat_free(book.list);
    plat_free(book.lent);
    if constexpr (DIRECT) fast::cache_free(fast_code);
    int32_t result;
    // The stop request is looked at last and wins over the other results: even a run that came to
    // its regular end gives 2. Clearing it keeps the thread's next run from being stopped at once.
    if (stop_for(self)) {
        print_break_message(es->line);
        stop_request_clear(self.thread);
        result = 2;
    } else {
        // 0 means that an opcode ended the run, 1 that it stopped in some other way, such as by an
        // error or by C_NEW.
        result = es->ended ? 0 : 1;
    }
    // Written for failed runs only, and only when the setting asks for it; op is the last opcode
    // fetched or handed over.
    if (top < 0 && config_exitlog.load(std::memory_order_relaxed)) exit_log(ctx, top, result, op);
    ctx.threads = nullptr;
    *io_top = top;
    return result;
}

void free_loop_tables(exec_state *es) {
    // The run owns the current loop table as well as the saved ones; each pointer is cleared so
    // that no freed table can be reached through es.
    plat_free(es->for_loops);
    es->for_loops = nullptr;
    for (for_loop_record *&saved : es->saved_for_loops) {
        plat_free(saved);
        saved = nullptr;
    }
}

int32_t run_common(ProgramHandle_t *handle, const uint8_t *code, int64_t length, matdesc *stack, int32_t *top,
                   int32_t engine_code) {
    // The context lives just for this call: set up, run to the end in the loop the program's
    // elementwise flag selects, and taken down again whatever the result.
    run_ctx ctx;
    // run_setup has released its own allocations when it fails, so no teardown is due; top is set
    // to 0 because nothing ran.
    if (!run_setup(handle, code, length, stack, engine_code, &ctx)) {
        *top = 0;
        return RUN_OUT_OF_MEMORY;
    }
    const int32_t result = ctx.program->elementwise ? execute_code_elementwise(ctx, top) : execute_code(ctx, top);
    run_teardown(&ctx);
    return result;
}

}  // namespace

// The source file record: n name bytes, then n and the opcode again.
bool source_file_record(run_ctx &ctx) {
    int32_t n;
    // The length is limited to 1024 and checked together with the 8 bytes that follow the name,
    // before anything is copied. With n = 12 the cursor later moves on by 20.
    if (!code_read_i32(ctx, &n) || n < 0 || n > 1024 || !code_has(ctx, ctx.cursor, static_cast<uint64_t>(n) + 8))
        return false;
    // An empty name leaves the previous source file in place.
    if (n > 0) {
        char *to = ctx.es->src_file;
        std::memcpy(to, ctx.cursor, static_cast<size_t>(n));
        // A name without its NUL is cut rather than left open.
        if (std::memchr(to, 0, static_cast<size_t>(n)) == nullptr)
            to[n == 1024 ? 1023 : n] = '\0';
    }
    // The two closing words are stepped over without being compared with the leading ones.
    ctx.cursor += n + 8;
    return true;
}

// Replaces the whole table, so entries from an earlier call do not survive; runs read it without a
// lock.
void install_handlers(const handler_entry *entries, size_t count) {
    build_table(installed_table, entries, count);
}

const dispatch_table &installed_dispatch_table() { return installed_table; }

int32_t execute_code(run_ctx &ctx, int32_t *top) {
#if MOXEL_DIRECT_PATHS
    // The choice is made once per call and fixes the loop's template form, so the setting costs
    // nothing inside the loop.
    if (direct_paths_on.load(std::memory_order_relaxed)) return dispatch_loop<false, false, true>(ctx, top);
#endif
    return dispatch_loop<false, false, false>(ctx, top);
}
int32_t execute_code_elementwise(run_ctx &ctx, int32_t *top) {
#if MOXEL_DIRECT_PATHS
    if (direct_paths_on.load(std::memory_order_relaxed)) return dispatch_loop<true, false, true>(ctx, top);
#endif
    return dispatch_loop<true, false, false>(ctx, top);
}

// Runs one opcode. A caller repeats it with the same context and top while it returns
// STEP_GOES_ON; any other value is the final result. Set-up and teardown are left to the caller.
int32_t execute_step(run_ctx &ctx, int32_t *top) {
    return ctx.program->elementwise ? dispatch_loop<true, true, false>(ctx, top)
                                    : dispatch_loop<false, true, false>(ctx, top);
}

bool set_direct_paths(bool on) {
    // Returns the previous setting, for restoring it later; in a build without the direct paths
    // the switch stays off whatever is asked.
    const bool was = direct_paths_on.exchange(on && MOXEL_DIRECT_PATHS != 0);
    return was;
}

// Builds the state of one run in *ctx. On success the caller must end with run_teardown, which
// releases it; on failure nothing is left allocated and ctx->es stays null.
bool run_setup(ProgramHandle_t *handle, const uint8_t *code, int64_t length, matdesc *stack, int32_t engine_code,
               run_ctx *ctx) {
    *ctx = run_ctx{};
    cpd *program = handle->program->code;
    WorkspaceHandle_t *wsh = handle->program->owner;
    workspace_state *ws = wsh->ws->state;
    // About 200 KB between them: on the heap, once per run.
    auto *es = static_cast<exec_state *>(plat_calloc(1, sizeof(exec_state)));
    auto *frames = static_cast<call_frame *>(plat_calloc(FRAME_SLOTS, sizeof(call_frame)));
    if (es == nullptr || frames == nullptr) {
        // Either of the two may have succeeded, so both are released.
        plat_free(es);
        plat_free(frames);
        log_error(ERR_NO_MEMORY, "Insufficient memory");
        return false;
    }
    es->program_handle = handle;
    es->ws_state = ws;
    es->running = 1;
    es->frames = frames;
    // The run starts in frame 0, whose zeroed fields give it a stack bottom of 0.
    es->current_frame = frames;
    // The tolerances are copied, so a change made during the run stays in es and the workspace
    // keeps its own.
    es->crout_tol = ws->crout_tol;
    es->chol_tol = ws->chol_tol;
    es->complex_tol = ws->complex_tol;
    es->fixed_tol = FIXED_TOLERANCE;
    // The output file state is held by es during the run; run_teardown copies it back out.
    outfile_state_copy_in(&es->outfile);
    es->code_start = code;
    // Null code or a length of zero or less becomes length 0 and is not refused here; the first
    // fetch then ends the run as corrupt.
    es->code_length = code != nullptr && length > 0 ? length : 0;
    es->main_code = es->code_start;
    es->main_code_length = es->code_length;

    ctx->wsh = wsh;
    ctx->ws = ws;
    ctx->es = es;
    ctx->program = program;
    ctx->code_start = es->code_start;
    ctx->code_length = es->code_length;
    ctx->cursor = ctx->code_start;
    // The stack stays the caller's: teardown does not free it, so results can be read from it
    // after the run.
    ctx->stack = stack;
    ctx->engine_code = engine_code;
    return true;
}

void run_teardown(run_ctx *ctx) {
    exec_state *es = ctx->es;
    // es is cleared at the end, which makes a second teardown of the same context do nothing.
    if (es == nullptr) return;
    // Has to come before es is freed, or changes the run made to the output file state would be
    // lost.
    outfile_state_copy_out(&es->outfile);
    es->running = 0;
    // The loop tables and what lent_free releases are reached through es, so they go before es
    // itself.
    free_loop_tables(es);
    lent_free(es);
    plat_free(es->frames);
    plat_free(es);
    ctx->es = nullptr;
}

int32_t run_program(ProgramHandle_t *handle, matdesc *stack, int32_t *top) {
    const cpd *program = handle->program->code;
    // Runs as ordinary code: the final 0 makes the loop treat engine-only opcodes as undefined.
    return run_common(handle, program->code, program->code_length, stack, top, 0);
}

int32_t run_engine_code(ProgramHandle_t *handle, matdesc *stack, int32_t *top) {
    const cpd *program = handle->program->code;
    return run_common(handle, program->code, program->code_length, stack, top, 1);
}

int32_t run_engine_code(ProgramHandle_t *handle, const uint8_t *code, int64_t length, matdesc *stack,
                        int32_t *top) {
    // Here the code comes apart from the handle, but the handle's program still supplies the
    // workspace and the choice between the standard and element-wise loops.
    return run_common(handle, code, length, stack, top, 1);
}

void opcode_name(workspace_state *ws, int opcode, char *buffer, const int32_t *cursor) {
    char file[SRCFILE_NAME_MAX] = {};
    // Only a file record needs the registry, with its first operand word as the file's index; in
    // other cases ws and cursor may be null and the file name stays empty.
    if (opcode == OPC_stmt_file_record && cursor != nullptr && ws != nullptr)
        srcfile_name(ws->registry, cursor[0], file);
    opcode_listing_name(opcode, cursor, file, buffer);
}
