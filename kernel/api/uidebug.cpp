// The debugger support session: options, the debugged run with its own
// executer state and operand stack, breakpoints, and the run loop that moves
// the program one opcode at a time through the dispatch loop's single step.
#include "kernel/api/uidebug_internal.h"

#include <cstdio>
#include <cstring>

#include "kernel/executer/exec.h"
#include "kernel/include/moxel.h"
#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/output/output.h"
#include "kernel/loader/loader.h"
#include "kernel/platform/platform.h"

namespace {

// Extra entries added when a breakpoint array is full: the first insert takes the capacity from 0
// to 10, the eleventh to 20.
constexpr int32_t BREAKPOINT_GROWTH = 10;
// The turn counter must exceed this value, so the short sleep comes on turn 10001, after which
// counting restarts at zero.
constexpr int32_t TURNS_BEFORE_SLEEP = 10000;

// Grows a breakpoint array by ten entries; false (unchanged) when memory
// runs out.
template <typename T>
bool grow(T **array, int32_t *capacity) {
    // The counters change only after the new block is filled, so a failed allocation leaves the
    // array and capacity usable as they were.
    const size_t count = static_cast<size_t>(*capacity + BREAKPOINT_GROWTH);
    auto *bigger = static_cast<T *>(plat_calloc(count, sizeof(T)));
    if (bigger == nullptr) return false;
    // A plain byte copy moves the entries, so a procedure breakpoint's name pointer passes to the
    // new block without being duplicated. The first growth has no old array to copy from.
    if (*array != nullptr) std::memcpy(static_cast<void *>(bigger), *array, sizeof(T) * size_t(*capacity));
    plat_free(*array);
    *array = bigger;
    *capacity += BREAKPOINT_GROWTH;
    return true;
}

// A file's registry number; 0 when it is not found or no loaded program
// uses it.
int32_t registered_file_number(uidebug_session *s, const char *file) {
    // Folds the lookup's negative error codes into 0, so a caller has a single failure value to
    // test.
    const int32_t number = uidebug_source_number(s, file);
    return number > 0 ? number : 0;
}

// Frees the names but keeps the array and its capacity. Setting the count to zero stops the same
// names from being freed again by a later call.
void release_proc_names(uidebug_session *s) {
    for (int32_t i = 0; i < s->proc_count; ++i) plat_free(s->procs[i].name);
    s->proc_count = 0;
}

// Clears what the last run left and sets the run up as every run starts.
bool prepare_run(uidebug_session *s) {
    // Breakpoints belong to one run: both arrays are dropped here, so a debugger has to add its
    // breakpoints after the session has started.
    s->line_count = 0;
    s->line_capacity = 0;
    plat_free(s->lines);
    s->lines = nullptr;
    // The names must go before the array that holds their pointers is freed.
    release_proc_names(s);
    s->proc_capacity = 0;
    plat_free(s->procs);
    s->procs = nullptr;
    s->lines_executed = 0;
    // Line and file zero stand for no previous stop, so the first step into compares the program's
    // first line with zero and can stop there.
    s->stop_line = 0;
    s->stop_file = 0;
    s->top = 0;
    s->turns = 0;
    s->run_over = 0;
    const cpd *program = s->program->program->code;
    if (!run_setup(s->program, program->code, program->code_length, s->stack, 0, &s->run)) return false;
    // Step over compares frame addresses with this one, so until a stop is recorded the reference
    // is the base of the frame array.
    s->stop_frame = s->run.es->frames;
    s->program->program->code->brief_report = 1;
    return true;
}

// Recognises all four record opcodes, whereas the run loop starts a line boundary on the two
// statement records alone and uses this test to absorb whatever records follow.
bool is_record_word(int32_t word) {
    return word == OPC_src_line_record || word == OPC_src_file_record || word == OPC_stmt_file_record ||
           word == OPC_stmt_line_record;
}

// The opcode at the cursor; 0 (none) outside the code block, where the step
// then ends the run.
int32_t next_word(const uidebug_session *s) {
    // Peeks without moving the cursor. The four bytes are copied out rather than read through a
    // pointer, so the cursor needs no particular alignment.
    int32_t word = 0;
    if (code_has(s->run, s->run.cursor, 4)) std::memcpy(&word, s->run.cursor, 4);
    return word;
}

// One turn of the run's dispatch loop; 0 while the run goes on, else how it
// ended.
int32_t step(uidebug_session *s) {
    // The stack top is handed over by address, so the session's count of live entries stays
    // current between steps and the stack can be unwound after any of them.
    const int32_t r = execute_step(s->run, &s->top);
    if (r == STEP_GOES_ON) return 0;
    // From here on uidebug_run_goal refuses to step, even though the session stays active until it
    // is ended.
    s->run_over = 1;
    // The loop has unwound after an error or a stop and reported it; values
    // left at a normal end are for the stack's reset.
    if (s->top < 0) s->top = 0;
    // A result of 0 is a normal end and 2 an interruption; other final results count as an abort.
    return r == 0 ? UIDEBUG_ENDED : r == 2 ? UIDEBUG_INTERRUPTED : UIDEBUG_ABORTED;
}

// Gives up the processor briefly on long runs. The counter lives in the session, so turns add up
// across several run calls and not just within one.
void pause_now_and_then(uidebug_session *s) {
    if (++s->turns > TURNS_BEFORE_SLEEP) {
        s->turns = 0;
        hook_flush();
        plat_sleep(1);
    }
}

// Remembers where the run halted. The next step into or step over measures "a different line" and
// "a deeper call" against these three values, so they are set together.
void record_stop(uidebug_session *s) {
    s->stop_line = s->run.es->line;
    s->stop_file = s->run.es->file;
    s->stop_frame = s->run.es->current_frame;
}

// The line breakpoints at a line boundary; true when one fires.
bool line_breakpoint_fires(uidebug_session *s) {
    // File and line come from the run's state, which is up to date once the whole record group has
    // been executed.
    const exec_state *es = s->run.es;
    for (int32_t i = 0; i < s->line_count; ++i) {
        line_breakpoint &b = s->lines[i];
        if (b.file != es->file || (b.line != 0 && b.line != es->line)) continue;
        // With a stop count of 3 the matches go 1, 2, 3; the third fires and the reset makes the
        // sixth the next one. Entries after the firing one are not counted at this boundary.
        if (++b.matches >= b.stop_count) {
            b.matches = 0;
            return true;
        }
    }
    return false;
}

bool proc_breakpoint_fires(uidebug_session *s) {
    // Collects the result instead of returning at once, so the call is counted for all breakpoints
    // on this procedure.
    bool fired = false;
    // Relies on the procedure opcode having been executed already, so that the current frame is
    // the one whose item is to be compared.
    const int64_t item = s->run.es->current_frame->proc_item;
    for (int32_t i = 0; i < s->proc_count; ++i) {
        proc_breakpoint &b = s->procs[i];
        if (b.item != item) continue;
        if (++b.calls >= b.stop_count) {
            b.calls = 0;
            fired = true;
        }
    }
    return fired;
}

}  // namespace

// Drives all stepping and continuing. Calls are noted as they happen, but the run halts only at a
// line boundary, where line and file are known. Returns UIDEBUG_STOPPED for a halt, or the way the
// run ended.
int32_t uidebug_run_goal(uidebug_session *s, const uidebug_goal &goal) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (!s->active || s->run.es == nullptr || s->run_over) return UIDEBUG_ABORTED;
    // A count below one is treated as one, so a step of 0 still moves the program on.
    int32_t remaining = goal.count < 1 ? 1 : goal.count;
    // Taken before any opcode runs: step out is measured from the frame that was current when the
    // call was made, not from the last recorded stop.
    const call_frame *start_frame = s->run.es->current_frame;
    bool fired = false;    // a procedure breakpoint has fired
    bool reached = false;  // the target procedure has been called often enough
    int32_t target_calls = 0;
    for (;;) {
        // The opcode has to be read before the step, because the step moves the cursor past it.
        const int32_t word = next_word(s);
        if (const int32_t r = step(s); r != 0) return r;
        // A procedure breakpoint or target is only flagged here. The halt waits for the next line
        // boundary, so the debugger shows a line reached after the call and not the calling line.
        if (word == OPC_stmt_proc) {
            if (proc_breakpoint_fires(s)) fired = true;
            if (goal.kind == GOAL_PROC && s->run.es->current_frame->proc_item == goal.item &&
                ++target_calls >= remaining)
                reached = true;
            pause_now_and_then(s);
            continue;
        }
        if (word != OPC_stmt_line_record && word != OPC_stmt_file_record) {
            pause_now_and_then(s);
            continue;
        }
        // The rest of the line-record group.
        while (is_record_word(next_word(s))) {
            if (const int32_t r = step(s); r != 0) return r;
        }
        exec_state *es = s->run.es;
        ++s->lines_executed;
        // Breakpoints are tested before the goal, so they can halt a step or a run to a line
        // early. With goal.jump set the position is recorded but the run carries on.
        if (line_breakpoint_fires(s)) {
            record_stop(s);
            if (!goal.jump) return UIDEBUG_STOPPED;
        }
        if (fired) {
            record_stop(s);
            if (!goal.jump) return UIDEBUG_STOPPED;
        }
        bool stop = false;
        switch (goal.kind) {
        case GOAL_STEP_OVER:
            // Frames lie in one array with deeper calls at higher addresses, so lines inside a
            // called procedure are passed over. Lines in the same frame or in a caller go on to
            // the step into test.
            if (es->current_frame > s->stop_frame) break;
            [[fallthrough]];
        case GOAL_STEP_INTO:
            if (es->line != s->stop_line || es->file != s->stop_file) {
                if (--remaining <= 0) stop = true;
            }
            break;
        case GOAL_STEP_OUT:
            // Stops at the first line boundary in a shallower frame. From the outermost frame
            // there is none, so the run goes on until a breakpoint or its end.
            stop = es->current_frame < start_frame;
            break;
        case GOAL_LINE: {
            const int32_t file = goal.file != 0 ? goal.file : s->stop_file;
            if (es->file == file && (goal.line == 0 || es->line == goal.line) && --remaining <= 0) stop = true;
            break;
        }
        case GOAL_PROC:
            stop = reached;
            break;
        case GOAL_COUNT:
            // Compares with the total since the run was started, not since this call: with 40
            // lines done, a count of 50 stops ten lines further on.
            stop = s->lines_executed == goal.count;
            break;
        default:
            break;
        }
        if (stop) {
            record_stop(s);
            return UIDEBUG_STOPPED;
        }
        // A counted step goes straight on; other turns may pause.
        if (goal.kind != GOAL_STEP_INTO && goal.kind != GOAL_STEP_OVER) pause_now_and_then(s);
    }
}

uidebug_session *uidebug_create(WorkspaceHandle_t *workspace, const uidebug_options *options, int skip_check) {
    // The zeroed block is the valid idle state: not active, no run, no stack and empty tables,
    // which the other functions test for.
    auto *s = static_cast<uidebug_session *>(plat_calloc(1, sizeof(uidebug_session)));
    if (s == nullptr) return nullptr;
    s->workspace = workspace;
    // Options go in before the trial compile, so that the compile runs under them.
    if (options != nullptr && workspace != nullptr) uidebug_set_options(s, options);
    if (!skip_check) {
        // Shows that the workspace can compile at all; the resulting program is released at once,
        // and a failure gives the caller null instead of a session.
        ProgramHandle_t *p = MOXEL_CompileString(workspace, "", 0, 0);
        if (p == nullptr) {
            plat_free(s);
            return nullptr;
        }
        MOXEL_FreeProgram(p);
    }
    return s;
}

// Frees what the session allocated. The workspace and program handles are left alone and remain
// the caller's to release.
void uidebug_destroy(uidebug_session *s) {
    if (s == nullptr) return;
    if (s->active) {
        // The values must be unwound while the stack and the run still exist, so this comes before
        // the teardown and before the stack is freed.
        uidebug_reset_stack(s);
        uidebug_end_session(s);
    }
    release_proc_names(s);
    plat_free(s->procs);
    plat_free(s->lines);
    plat_free(s->stack);
    plat_free(s->tree.libraries);
    plat_free(s->tree.files);
    plat_free(s->tree.symbols);
    plat_free(s);
}

// Writes straight into the workspace's state and keeps no copy in the session, so the settings
// apply to other users of that workspace too.
int32_t uidebug_set_options(uidebug_session *s, const uidebug_options *o) {
    if (s == nullptr || o == nullptr) return UIDEBUG_NO_SESSION;
    workspace_state *ws = s->workspace->ws->state;
    ws->user_lib = o->user_lib != 0;
    ws->moxel_lib = o->moxel_lib != 0;
    // Autodelete takes precedence: with both options set the mode is 1, with autoload alone 2,
    // with neither 0.
    ws->autoload_mode = o->autodelete ? 1 : o->autoload ? 2 : 0;
    ws->translator = o->translator != 0;
    ws->transtrack = o->transtrack != 0;
    ws->line_numbers = o->line_numbers != 0;
    ws->compiler_trace = static_cast<uint8_t>(o->compiler_trace & 0xff);
    ws->declare_warn = o->declare_warn;
    return 0;
}

// Returns 1 and fills in the code when the program has asked to quit. Without a request it returns
// 0 and leaves the caller's variable as it was.
int32_t uidebug_get_system_exit(uidebug_session *s, int32_t *code) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (code == nullptr) return UIDEBUG_MISSING;
    const workspace_state *ws = s->workspace->ws->state;
    if (!ws->quit_request) return 0;
    *code = ws->exit_code;
    return 1;
}

int64_t uidebug_find_source_file(uidebug_session *s, char *name) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (name == nullptr) return 0;
    return search_src_path(s->workspace->ws->state->src_path, name);
}

// Returns 0 with the program halted at its first line, and 1 if it cannot be started. Checks come
// first, then the stack, then the run, then one step to reach that line.
int32_t uidebug_start_session(uidebug_session *s, ProgramHandle_t *program) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (program == nullptr) return 1;
    // The session holds no lock: the handles are checked here, once.
    const int32_t dead = !handle_is_live(program, handle_kind::program) || program->program == nullptr
                             ? ERR_PROGRAM_CORRUPT
                         : !handle_is_live(program->program->owner, handle_kind::workspace) ? ERR_WORKSPACE_CORRUPT
                                                                                             : 0;
    if (dead != 0) {
        set_last_error(dead);
        log_error(dead, nullptr);
        return 1;
    }
    if (program->program->code == nullptr) return 1;
    // A load on another thread moves the workspace's count: read it under
    // the workspace's lock, held for this check alone.
    WorkspaceHandle_t *owner = program->program->owner;
    if (workspace_handle_acquire(owner, lock_mode::read) != 0) return 1;
    const int32_t stale = program_handle_current(program);
    workspace_handle_release(owner);
    if (stale != 0) return 1;
    // An earlier run is ended only after the new program has passed its checks, so a rejected
    // program leaves the current run in place.
    if (s->active) {
        uidebug_reset_stack(s);
        uidebug_end_session(s);
    }
    s->program = program;
    workspace_state *ws = program->program->owner->ws->state;
    // The workspace's limit may differ from the last start, so the size is worked out again and
    // the old stack is reused only when it matches.
    const int32_t size = ws->maxlocals + STACK_SPARE_ENTRIES;
    if (s->stack == nullptr || s->stack_size != size) {
        plat_free(s->stack);
        s->stack = static_cast<matdesc *>(plat_calloc(static_cast<size_t>(size), sizeof(matdesc)));
        s->stack_size = s->stack != nullptr ? size : 0;
    }
    // Without its stack or state the session cannot run at all.
    if (s->stack == nullptr || !prepare_run(s)) return 1;
    // Must precede the first step, because uidebug_run_goal refuses an inactive session.
    s->active = 1;
    // The setting is saved before it is forced on; uidebug_end_session puts it back.
    s->saved_line_numbers = ws->line_numbers;
    ws->line_numbers = 1;
    // Only this thread's own request is the debugged run's business.
    MOXEL_ClearStop(static_cast<unsigned long>(plat_thread_self()));
    // A program that ends or fails before its first line boundary leaves nothing to debug, so the
    // start is undone and reported as a failure.
    if (uidebug_step_into(s, 1) == UIDEBUG_STOPPED) return 0;
    uidebug_reset_stack(s);
    uidebug_end_session(s);
    return 1;
}

// Ends the run without unwinding the stack, so callers reset the stack first. An inactive session
// is left untouched, which makes a repeated call harmless to the saved setting.
void uidebug_end_session(uidebug_session *s) {
    if (s == nullptr || !s->active) return;
    s->active = 0;
    // Done before the teardown because the workspace is reached through the run's own context.
    s->run.wsh->ws->state->line_numbers = s->saved_line_numbers;
    run_teardown(&s->run);
}

int32_t uidebug_reset_stack(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (s->run.es != nullptr) s->run.es->running = 0;
    // Entries below the top may still hold values from an unfinished run; setting the top to zero
    // afterwards keeps them from being unwound twice.
    if (s->stack != nullptr && s->top > 0) unwind_stack(s->stack, s->top);
    s->top = 0;
    return 0;
}

int32_t uidebug_get_line(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    return s->run.es != nullptr ? s->run.es->line : 0;
}

// The status is the number of line boundaries passed since the run was started.
int32_t uidebug_get_status(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    return s->lines_executed;
}

int32_t uidebug_get_proc_name(uidebug_session *s, char *buffer) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (buffer == nullptr) return UIDEBUG_MISSING;
    const exec_state *es = s->run.es;
    // The first frame is the main program, which has no procedure name and is reported by a fixed
    // text.
    if (es != nullptr && es->frames != nullptr && es->current_frame > es->frames) {
        buffer[0] = '\0';
        get_proc_name_of_item(s->run.wsh->ws->state, es->current_frame->proc_item, buffer);
        // The buffer needs room for at least 33 characters, because the terminator is written at
        // index 32 whatever the name's length.
        buffer[32] = '\0';
    } else {
        std::strcpy(buffer, "<mps>");
    }
    return 0;
}

int32_t uidebug_get_file_name(uidebug_session *s, char *buffer) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (buffer == nullptr) return UIDEBUG_MISSING;
    // An empty name tells the caller that there is no run or no current file; the result is 0 in
    // that case as well.
    buffer[0] = '\0';
    if (s->run.es != nullptr && s->run.es->file != 0)
        srcfile_name(s->workspace->ws->state->registry, s->run.es->file, buffer);
    return 0;
}

// Returns the breakpoint's index. Adding the same file and line again keeps the index, replaces
// the stop count and starts the matches from zero.
int32_t uidebug_add_line_breakpoint(uidebug_session *s, const char *file, int32_t line, int32_t stop_count) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (!s->active || line < 0 || file == nullptr) return UIDEBUG_FAILED;
    const int32_t number = registered_file_number(s, file);
    if (number == 0) return UIDEBUG_FAILED;
    if (stop_count < 1) stop_count = 1;
    for (int32_t i = 0; i < s->line_count; ++i) {
        if (s->lines[i].file == number && s->lines[i].line == line) {
            s->lines[i].stop_count = stop_count;
            s->lines[i].matches = 0;
            return i;
        }
    }
    if (s->line_count == s->line_capacity && !grow(&s->lines, &s->line_capacity)) return UIDEBUG_FAILED;
    s->lines[s->line_count] = line_breakpoint{number, line, stop_count, 0};
    return s->line_count++;
}

int32_t uidebug_remove_line_breakpoint(uidebug_session *s, const char *file, int32_t line) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (file == nullptr) return UIDEBUG_MISSING;
    const int32_t number = uidebug_source_number(s, file);
    if (number < 0) return UIDEBUG_FAILED;
    for (int32_t i = 0; i < s->line_count; ++i) {
        if (s->lines[i].file == number && s->lines[i].line == line) {
            // Closes the gap and keeps the order: removing index 1 of 4 moves two entries down.
            // Indexes held by a caller for later entries drop by one.
            std::memmove(&s->lines[i], &s->lines[i + 1], sizeof(line_breakpoint) * size_t(s->line_count - i - 1));
            --s->line_count;
            return 0;
        }
    }
    return UIDEBUG_FAILED;
}

int32_t uidebug_clear_line_breakpoints(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    // The array is kept for reuse, since line entries own no memory of their own.
    s->line_count = 0;
    return 0;
}

int32_t uidebug_add_proc_breakpoint(uidebug_session *s, const char *name, int32_t stop_count) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (!s->active || name == nullptr || name[0] == '\0') return UIDEBUG_FAILED;
    workspace_state *ws = s->run.wsh->ws->state;
    const int64_t item = symbol_lookup(ws, name, 0);
    if (item < 0) return UIDEBUG_FAILED;
    // The item is an offset into the symbol table, so dividing by the item size gives its index.
    // Names that are not procedures are refused.
    if (!md_is_proc_kind(static_cast<uint32_t>(ws->items[item / SYMBOL_ITEM_SIZE].kind))) return UIDEBUG_FAILED;
    if (stop_count < 1) stop_count = 1;
    for (int32_t i = 0; i < s->proc_count; ++i) {
        if (text_equal_nocase(s->procs[i].name, name)) {
            // The item is refreshed along with the count, since the name may now resolve to a
            // different symbol entry.
            s->procs[i].item = item;
            s->procs[i].stop_count = stop_count;
            s->procs[i].calls = 0;
            return i;
        }
    }
    if (s->proc_count == s->proc_capacity && !grow(&s->procs, &s->proc_capacity)) return UIDEBUG_FAILED;
    const size_t length = std::strlen(name);
    // The breakpoint owns this copy, so the caller may reuse its text. The count has not moved
    // yet, so a failure here adds no entry.
    auto *copy = static_cast<char *>(plat_malloc(length + 1));
    if (copy == nullptr) return UIDEBUG_FAILED;
    std::memcpy(copy, name, length + 1);
    s->procs[s->proc_count] = proc_breakpoint{copy, item, stop_count, 0};
    return s->proc_count++;
}

int32_t uidebug_remove_proc_breakpoint(uidebug_session *s, const char *name) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (name == nullptr) return UIDEBUG_FAILED;
    for (int32_t i = 0; i < s->proc_count; ++i) {
        if (text_equal_nocase(s->procs[i].name, name)) {
            // The name is released first, because the move below overwrites the last pointer to
            // it.
            plat_free(s->procs[i].name);
            std::memmove(&s->procs[i], &s->procs[i + 1], sizeof(proc_breakpoint) * size_t(s->proc_count - i - 1));
            --s->proc_count;
            return 0;
        }
    }
    return UIDEBUG_FAILED;
}

int32_t uidebug_clear_proc_breakpoints(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    release_proc_names(s);
    return 0;
}

int32_t uidebug_clear_breakpoints(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    uidebug_clear_line_breakpoints(s);
    uidebug_clear_proc_breakpoints(s);
    return 0;
}

int32_t uidebug_continue(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    const int32_t r = uidebug_run_goal(s, uidebug_goal{GOAL_BREAKPOINTS, 1, 0, 0, 0, 0});
    if (r != 0) uidebug_reset_stack(s);
    return r;
}

int32_t uidebug_run_to_line(uidebug_session *s, const char *file, int32_t line, int32_t stop_count) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    uidebug_add_line_breakpoint(s, file, line, stop_count);
    const int32_t r = uidebug_run_goal(s, uidebug_goal{GOAL_BREAKPOINTS, 1, 0, 0, 0, 0});
    uidebug_remove_line_breakpoint(s, file, line);
    if (r != 0) uidebug_reset_stack(s);
    return r;
}

// Passes the result on without resetting the stack, unlike uidebug_continue; uidebug_start_session
// does its own cleanup when this fails.
int32_t uidebug_step_into(uidebug_session *s, int32_t n) {
    return uidebug_run_goal(s, uidebug_goal{GOAL_STEP_INTO, n, 0, 0, 0, 0});
}

int32_t uidebug_step_over(uidebug_session *s, int32_t n) {
    return uidebug_run_goal(s, uidebug_goal{GOAL_STEP_OVER, n, 0, 0, 0, 0});
}

int32_t uidebug_step_out(uidebug_session *s) {
    return uidebug_run_goal(s, uidebug_goal{GOAL_STEP_OUT, 1, 0, 0, 0, 0});
}

// Returns a positive number for a registered file, 0 for a file that exists but is not registered,
// and a negative code when it cannot be found.
int32_t uidebug_source_number(uidebug_session *s, const char *file) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (file == nullptr) return UIDEBUG_MISSING;
    workspace_state *ws = s->workspace->ws->state;
    // The name as the program registered it (often relative to where it
    // was compiled), then the file the source path finds.
    if (const int32_t number = srcfile_number(ws->registry, file); number > 0) return number;
    // The search takes a writable buffer, so it works on a copy and the caller's text stays
    // unchanged.
    char name[PATH_BUFFER];
    std::snprintf(name, sizeof name, "%s", file);
    if (search_src_path(ws->src_path, name) == 0) return UIDEBUG_FAILED;
    if (const int32_t number = srcfile_number(ws->registry, name); number > 0) return number;
    // Another spelling of a registered file: each registered name is found
    // along the source path as the debugger finds the file it shows, and
    // the two names are compared as files.
    char registered[SRCFILE_NAME_MAX];
    // Registry numbers start at 1, and the first number without a name ends the scan. This slowest
    // comparison runs only after both direct lookups have failed.
    for (int32_t number = 1; srcfile_name(ws->registry, number, registered) == 0; ++number) {
        char found[PATH_BUFFER];
        std::snprintf(found, sizeof found, "%s", registered);
        if (search_src_path(ws->src_path, found) != 0 && plat_same_file(found, name)) return number;
    }
    return 0;
}

int32_t uidebug_source_name(uidebug_session *s, int32_t number, char *buffer) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (buffer == nullptr) return UIDEBUG_MISSING;
    buffer[0] = '\0';
    return srcfile_name(s->workspace->ws->state->registry, number, buffer) == 0 ? 0 : UIDEBUG_FAILED;
}

int32_t uidebug_line_breakpoint_count(uidebug_session *s) { return s == nullptr ? UIDEBUG_NO_SESSION : s->line_count; }

int32_t uidebug_get_line_breakpoint(uidebug_session *s, int32_t i, char *file, int32_t *line, int32_t *stop_count,
                                    int32_t *matches) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (i < 0 || i >= s->line_count) return UIDEBUG_RANGE;
    const line_breakpoint &b = s->lines[i];
    // Each output pointer may be null when the caller does not want that value.
    if (file != nullptr) uidebug_source_name(s, b.file, file);
    if (line != nullptr) *line = b.line;
    if (stop_count != nullptr) *stop_count = b.stop_count;
    if (matches != nullptr) *matches = b.matches;
    return 0;
}

int32_t uidebug_proc_breakpoint_count(uidebug_session *s) { return s == nullptr ? UIDEBUG_NO_SESSION : s->proc_count; }

int32_t uidebug_get_proc_breakpoint(uidebug_session *s, int32_t i, char *name, int32_t *stop_count, int32_t *calls) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (i < 0 || i >= s->proc_count) return UIDEBUG_RANGE;
    const proc_breakpoint &b = s->procs[i];
    // The caller's buffer must hold SYMBOL_NAME_MAX + 1 characters; a longer name is cut to fit.
    if (name != nullptr) std::snprintf(name, SYMBOL_NAME_MAX + 1, "%s", b.name);
    if (stop_count != nullptr) *stop_count = b.stop_count;
    if (calls != nullptr) *calls = b.calls;
    return 0;
}

// Moves a breakpoint nearer to or further from firing. With a stop count of 5, setting the calls
// to 3 makes it fire on the second call from now.
int32_t uidebug_set_proc_breakpoint_calls(uidebug_session *s, int32_t i, int32_t calls) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (i < 0 || i >= s->proc_count) return UIDEBUG_RANGE;
    s->procs[i].calls = calls;
    return 0;
}

int32_t uidebug_stop_in_current_file(uidebug_session *s) {
    if (s == nullptr) return UIDEBUG_NO_SESSION;
    if (!s->active || s->run.es == nullptr) return UIDEBUG_FAILED;
    // Changes the file that a line goal with file 0 refers to; the recorded stop line and frame
    // stay as they were.
    s->stop_file = s->run.es->file;
    return 0;
}
