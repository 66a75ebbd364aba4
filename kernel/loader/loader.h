// The program loader: readers of compiled program files and stored
// structure values, the compile front end with its directives, autoload and
// library catalogs, the program code buffer, the data-loop translator, and
// small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

// The find-or-refuse lookup of a compile: a name that a read-only compile
// does not find is reported (474).
int64_t compile_symbol_lookup(cpd *program, const char *name, int mode, int32_t file,
                              int32_t line);

// Program code buffer. Positions are byte pointers into the buffer; a failed
// growth sets the fatal state to 1 and gives a null position.
int emit_code_word(cpd *program, uint8_t **position, uint32_t word);
int emit_line_record(cpd *program, int32_t line, uint8_t **position);
int emit_file_record(cpd *program, int32_t file, int32_t line, uint8_t **position);
uint8_t *grow_program_buffer(cpd *program, uint8_t *position, size_t needed);

// Compiled program files. Each returns 0 or the error number; the file reader
// also returns -1 after a reported failure of a structure value (18) or an
// allocation (30). On failure the workspace holds no globals.
int32_t read_compiled_program(cpd *program, exec_state *run, const char *path, int32_t file,
                              int32_t line);
int32_t read_compiled_program_image(cpd *program, const void *image, size_t length);
int32_t read_program_source_name(const char *path, char buffer[LOADER_PATH_MAX]);
void report_load_error(cpd *program, exec_state *run, int32_t number, const char *text,
                       int32_t file, int32_t line);
int32_t byte_sum(const void *block, size_t length);
// The checks a procedure value of a program file passes, for a procedure
// block from elsewhere (a procedure file): the flags' kind and counts
// against the block's head and descriptors.
bool procedure_block_ok(uint32_t flags, const void *block, uint64_t words);

// Stored structure values: every pointer of the tree held as a byte offset
// from the start of the file or image.
int write_struct_value(plat_file *file, matdesc *value, int *failed);
int read_struct_value(plat_file *file, matdesc *value);
int relocate_struct_value(const void *image, size_t length, matdesc *value);

// Compile front end. compile_driver: mode 1 text, 2 file; 0 success, else
// failure; *stopped is set when a stop request for the calling thread is
// pending at the end. The caller holds compile_mutex and the workspace lock.
int32_t compile_driver(cpd *program, int mode, const char *text, const char *file_name,
                       int readonly_compile, int readonly_run, int *stopped);
// Autoload marks steps (16, 8, 4, 1, 0); 1 when the step found something.
int resolve_undefined_symbols(cpd *program, int step);
// Removes the globals without a value (after a failed compile).
void remove_undefined_globals(workspace_state *ws);
// Removes the workspace's list of used libraries (when it is freed).
void remove_used_libraries(const workspace_state *ws);
// The library statement on a word list; 0, or -1 when refused.
int compile_library_statement(cpd *program, const char **cursor, int report_missing, int32_t file,
                              int32_t line);
// Finds a file as given, then with its name in lower case; 1 with the found
// name in place, else 0.
int loader_find_file(char *name, size_t size);

// Text helpers.
double parse_hex_value(const char *text, const char **end);
char *str_reverse(char *text);
const char *skip_spaces(const char *text);
char parse_escape_char(const char **cursor);

// Data-loop translator. A translation rewrites a source file with dataloop
// ... endata blocks into an ordinary source file; it returns its error count
// (0 = the target holds the whole translation). The first three errors are
// kept as records until the state is freed.
struct dl_error_record {
    uint32_t number;
    uint32_t line;       // 0 = none
    char file[1024];     // empty = none
    char detail[128];    // empty = none
};
struct dataloop_state;
dataloop_state *dl_state_new();  // null when memory runs out
uint32_t translate_dataloop_file(dataloop_state *state, const char *source, const char *target,
                                 int line_directives, const char *user1, const char *user2,
                                 const char *user3, const char *user4);
int32_t dl_error_records(const dataloop_state *state, const dl_error_record **records);
void dl_state_free(dataloop_state *state);  // buffers, lists and records
