// Debugger support: a session that drives one program a code word at a
// time, with line and procedure breakpoints, the library tree, the list of
// globals and the resolution of symbol references to value records
// (matdesc.h). Used by the front ends' debuggers; nothing else in the
// engine calls it.
#pragma once

#include <cstdint>

#include "matdesc.h"
#include "moxel.h"

// A session; its record is the engine's own.
struct uidebug_session;

// Status codes of the session's operations.
enum : int32_t {
    UIDEBUG_NO_SESSION = -3,
    UIDEBUG_MISSING = -2,
    UIDEBUG_FAILED = -1,
    UIDEBUG_NO_MEMORY = -4,
    UIDEBUG_UNKNOWN = -5,
    UIDEBUG_NO_SUMMARY = -6,
    UIDEBUG_RANGE = -8,
};

// Results of the run operations.
enum : int32_t {
    UIDEBUG_STOPPED = 0,
    UIDEBUG_ENDED = -1,
    UIDEBUG_ABORTED = -2,
    UIDEBUG_INTERRUPTED = -3,
};

struct uidebug_options {
    uint32_t user_lib;
    uint32_t moxel_lib;
    uint32_t autoload;
    uint32_t autodelete;
    uint32_t translator;
    uint32_t transtrack;
    uint32_t line_numbers;
    uint32_t compiler_trace;  // low byte: 0 off, 1 file, 2 line, 3 symbol
    uint8_t declare_warn;
};

constexpr int UIDEBUG_NAME_MAX = 1024;
constexpr int UIDEBUG_SYMBOL_NAME = 36;
constexpr int UIDEBUG_FILE_NAME_MAX = 260;  // a source file's registry name with its NUL

struct library_tree_file {
    char name[UIDEBUG_NAME_MAX];
    int32_t library;
};
struct library_tree_symbol {
    char name[UIDEBUG_SYMBOL_NAME];
    int32_t kind;
    int32_t file;
    int32_t flag;
};

struct library_tree {
    double stamp;
    int32_t library_count;
    char (*libraries)[UIDEBUG_NAME_MAX];
    int32_t file_count;
    library_tree_file *files;
    int32_t symbol_count;
    library_tree_symbol *symbols;
};

// A query result: pointers into the tree, valid until it is built again.
struct uidebug_list {
    int32_t count;
    void **items;
};

uidebug_session *uidebug_create(WorkspaceHandle_t *workspace, const uidebug_options *options, int skip_check);
// Releases a session with its stack, breakpoints and tree.
void uidebug_destroy(uidebug_session *session);
int32_t uidebug_set_options(uidebug_session *session, const uidebug_options *options);
int32_t uidebug_get_system_exit(uidebug_session *session, int32_t *code);
int64_t uidebug_find_source_file(uidebug_session *session, char *name);
// 0 stopped before the first line; 1 not started or ended at once (a freed
// or stale program among the reasons: last error 496; its workspace held by
// the run that started the calling language thread: 217).
int32_t uidebug_start_session(uidebug_session *session, ProgramHandle_t *program);
void uidebug_end_session(uidebug_session *session);
int32_t uidebug_reset_stack(uidebug_session *session);  // 0; -3
int32_t uidebug_get_line(uidebug_session *session);
int32_t uidebug_get_status(uidebug_session *session);
int32_t uidebug_get_proc_name(uidebug_session *session, char *buffer);  // 33 bytes
int32_t uidebug_get_file_name(uidebug_session *session, char *buffer);  // 260 bytes

// Adding returns the breakpoint's index from 0, whether it is new or was
// updated; negative codes as above.
int32_t uidebug_add_line_breakpoint(uidebug_session *session, const char *file, int32_t line, int32_t stop_count);
int32_t uidebug_remove_line_breakpoint(uidebug_session *session, const char *file, int32_t line);
int32_t uidebug_clear_line_breakpoints(uidebug_session *session);
int32_t uidebug_add_proc_breakpoint(uidebug_session *session, const char *name, int32_t stop_count);
int32_t uidebug_remove_proc_breakpoint(uidebug_session *session, const char *name);
int32_t uidebug_clear_proc_breakpoints(uidebug_session *session);
int32_t uidebug_clear_breakpoints(uidebug_session *session);
// The breakpoints in the order they were added: the count, and the fields
// of the i-th (from 0). A line breakpoint's file is the registry's name (a
// buffer of 260 characters); a procedure breakpoint's name at most 32
// characters and a NUL. Calls and matches count towards the stop count.
int32_t uidebug_line_breakpoint_count(uidebug_session *session);
int32_t uidebug_get_line_breakpoint(uidebug_session *session, int32_t i, char *file, int32_t *line,
                                    int32_t *stop_count, int32_t *matches);
int32_t uidebug_proc_breakpoint_count(uidebug_session *session);
int32_t uidebug_get_proc_breakpoint(uidebug_session *session, int32_t i, char *name, int32_t *stop_count,
                                    int32_t *calls);
int32_t uidebug_set_proc_breakpoint_calls(uidebug_session *session, int32_t i, int32_t calls);

int32_t uidebug_continue(uidebug_session *session);
int32_t uidebug_run_to_line(uidebug_session *session, const char *file, int32_t line, int32_t stop_count);
int32_t uidebug_step_into(uidebug_session *session, int32_t n);
int32_t uidebug_step_over(uidebug_session *session, int32_t n);
int32_t uidebug_step_out(uidebug_session *session);

// The run loop's own stop condition. The console debugger uses the forms
// beyond the graphical debugger's five operations.
enum uidebug_goal_kind : int32_t {
    GOAL_BREAKPOINTS,  // only breakpoints and the end stop the run
    GOAL_STEP_INTO,
    GOAL_STEP_OVER,
    GOAL_STEP_OUT,
    GOAL_LINE,   // the count-th pass over file:line (line 0: any line)
    GOAL_PROC,   // the count-th call of the procedure at item
    GOAL_COUNT,  // lines executed equal to count
};
struct uidebug_goal {
    int32_t kind;
    int32_t count;
    int32_t file;  // GOAL_LINE; 0 takes the file of the last stop
    int32_t line;
    int64_t item;  // GOAL_PROC
    int32_t jump;  // breakpoints only move the stop position
};
int32_t uidebug_run_goal(uidebug_session *session, const uidebug_goal &goal);
// Makes the file of the current position the file of the last stop, which
// a GOAL_LINE run with file 0 takes.
int32_t uidebug_stop_in_current_file(uidebug_session *session);

// Library tree.
int32_t uidebug_build_library_tree(uidebug_session *session, int skip_compile);
int32_t uidebug_get_library_files(uidebug_session *session, uidebug_list *list);
int32_t uidebug_free_name_list(uidebug_list *list);
int32_t uidebug_get_library_procs(uidebug_session *session, const char *library, uidebug_list *list);
int32_t uidebug_free_proc_list(uidebug_list *list);
int32_t uidebug_get_proc_entries(uidebug_session *session, const char *file, uidebug_list *list);
int32_t uidebug_free_entry_list(uidebug_list *list);
int32_t uidebug_find_proc_source(uidebug_session *session, const char *symbol, char *library, char *file,
                                 int32_t *kind);
int32_t library_tree_find_file(uidebug_session *session, const char *library);
int32_t library_tree_find_proc(uidebug_session *session, const char *file);

// Source files: the registry number of a file as the program registered
// it, else of the registered file that the source path finds under any
// spelling (relative, absolute, through a link); 0 for a file no loaded
// program uses, UIDEBUG_FAILED when the path finds no such file.
int32_t uidebug_source_number(uidebug_session *session, const char *file);
// The registry's name of a number into buffer (260 characters): 0, or
// UIDEBUG_FAILED for a number without a name.
int32_t uidebug_source_name(uidebug_session *session, int32_t number, char *buffer);

// Globals and symbol references.
int32_t uidebug_global_count(uidebug_session *session);
int32_t uidebug_get_global(uidebug_session *session, int32_t i, char *name, int32_t *kind, int64_t *rows,
                           int64_t *cols, int64_t *nonzeros, int32_t *is_complex, int32_t *is_empty);
int32_t uidebug_value_summary(uidebug_session *session, int32_t i, char *buffer, int32_t width);
matdesc *resolve_symbol_reference(uidebug_session *session, const char *reference, int32_t *local,
                                  int32_t *scalar_member);
int32_t uidebug_symbol_type(uidebug_session *session, const char *reference);
// The value of a local of the current procedure, by name (at most 32
// characters compared without regard to case), or null.
matdesc *uidebug_find_local(uidebug_session *session, const char *name);
// The value of a global by name, or null.
matdesc *uidebug_find_global(uidebug_session *session, const char *name);
// The item of a procedure, function or keyword global (for GOAL_PROC), or
// UIDEBUG_FAILED.
int64_t uidebug_proc_item(uidebug_session *session, const char *name);
// The name of the structure definition with that index; "" for none.
const char *uidebug_struct_name(uidebug_session *session, int32_t index);

// The symbol editor's reads of values it resolved: the call depth of the
// debugged procedure (the depth frame-owned values carry; 0 outside a debug
// session), the stored-entry count of a sparse value (0 for an empty or
// unset one), and its entries as doubles, 1-based when base is
// UIDEBUG_SPARSE_ONE_BASE: real values, or real parts then n imaginary parts
// for a complex one (0 or the sparse library's status). uidebug_copy_transposed turns rows blocks of
// cols words into cols rows of rows words.
constexpr int32_t UIDEBUG_SPARSE_ONE_BASE = 222;
int32_t uidebug_call_depth(uidebug_session *session);
int64_t uidebug_sparse_count(const matdesc *value);
int32_t uidebug_sparse_entries(const matdesc *value, int32_t base, double *values, double *rows, double *cols);
void uidebug_copy_transposed(const void *source, int64_t rows, int64_t cols, void *destination);
