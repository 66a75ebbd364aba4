// Program loader and symbol tables: the program record, the global symbol
// table, the source-file registry, the program code buffer, the readers of
// compiled program files and stored structure values, and small text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "kernel/executer/matdesc.h"
#include "kernel/loader/symtab.h"

struct workspace_state;
struct exec_state;
struct run_ctx;

constexpr int SRCFILE_NAME_MAX = 260;   // registry node name with its NUL
constexpr int LOADER_PATH_MAX = 1024;   // stored names and #srcfile names

// One #DEFINE: the name (at most 31 characters) and its replacement text
// (at most 69).
struct define_entry {
    char name[32];
    char value[70];
    uint8_t differs;         // name and value differ under the entry's comparison
    uint8_t case_sensitive;
};
constexpr int DEFINE_MAX = 300;
constexpr int IF_LEVELS = 500;

// One active library catalog: its absolute path.
struct library_catalog {
    char path[1024];
};

// The program record behind a program handle. Created zeroed; the owner sets
// the workspace before a compile or load and frees it with cpd_free.
struct cpd {
    workspace_state *workspace;
    void *catalog_index;
    int32_t catalog_index_count;
    int32_t library_file_count;
    int32_t readonly_compile;
    int32_t readonly_run;
    int32_t undefined_capacity;
    int32_t elementwise;
    int32_t make;
    char *external_files;
    void *library_files;
    char pending_autoload_symbol[36];
    char pending_autoload_ref[1060];
    int32_t in_string;
    char *line_buffer;
    int32_t if_depth;
    int32_t skipping;
    int32_t define_count;
    uint8_t if_levels[IF_LEVELS];
    define_entry defines[DEFINE_MAX];
    uint8_t *code_write;       // the compile's write position in the code buffer
    int32_t last_record_line;  // line of the last line-number record written
    int32_t external_capacity;
    int32_t reference_marking;
    int32_t brief_report;
    int32_t report_count;
    char *undefined_table;
    char srcfile_name[LOADER_PATH_MAX];
    int32_t srcline;
    char *source_name_override;
    int32_t error_count;
    int32_t directive_error_count;
    int32_t lines_on;
    uint8_t *code;        // code buffer
    uint8_t *code_limit;  // code + capacity - CODE_RESERVE
    int32_t code_length;
    int32_t code_capacity;
    int32_t fatal_state;  // 0 none, 1 out of memory, 2 refused statement or table full
    uint8_t *last_statement;
};

// Bytes kept free behind the code limit, so a writer may store a few words
// after one capacity check.
constexpr int32_t CODE_RESERVE = 128;

cpd *cpd_new(workspace_state *ws);  // null when memory runs out
void cpd_free(cpd *program);        // the record and every block it owns

// Global symbol table. Names are compared over at most 32 characters without
// regard to ASCII case, stopping at a NUL.
int64_t symbol_lookup(workspace_state *ws, const char *name, int create);
int64_t compile_symbol_lookup(cpd *program, const char *name, int mode, int32_t file,
                              int32_t line);
void global_symbol_remove(workspace_state *ws, symbol_name_entry *entry, symbol_item *item);
void free_global_values(workspace_state *ws);
// Case-insensitive order of two 32-byte name fields: <0, 0, >0.
int symbol_name_compare(const char *a, const char *b);

// Source-file registry. Numbers start at 1 in order of first registration.
srcfile_registry *srcfile_registry_new();
void srcfile_registry_free(srcfile_registry *registry);
// The name's number, registering it when new; 0 when no node can be made.
// Names longer than SRCFILE_NAME_MAX - 1 characters are registered cut.
int32_t srcfile_register(srcfile_registry *registry, const char *name);
int32_t srcfile_number(srcfile_registry *registry, const char *name);
int srcfile_name(srcfile_registry *registry, int32_t number, char buffer[SRCFILE_NAME_MAX]);

// Program code buffer. Positions are byte pointers into the buffer; a failed
// growth sets the fatal state to 1 and gives a null position.
int emit_code_word(cpd *program, uint8_t **position, uint32_t word);
int emit_line_record(cpd *program, int32_t line, uint8_t **position);
int emit_file_record(cpd *program, int32_t file, int32_t line, uint8_t **position);
uint8_t *grow_program_buffer(cpd *program, uint8_t *position, size_t needed);

// Reports made without a run (loads, refused commands) share one count for
// the whole process: only the first three are written. True while this
// report may still be written.
bool unattached_report_allowed();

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

// Stored structure values: every pointer of the tree held as a byte offset
// from the start of the file or image.
int write_struct_value(FILE *file, matdesc *value, int *failed);
int read_struct_value(FILE *file, matdesc *value);
int relocate_struct_value(const void *image, size_t length, matdesc *value);

// Compile front end. compile_driver: mode 1 text, 2 file; 0 success, else
// failure; *stopped is set when a stop request for the calling thread is
// pending at the end. The caller holds compile_mutex and the workspace lock.
int32_t compile_driver(cpd *program, int mode, const char *text, const char *file_name,
                       int readonly_compile, int readonly_run, int *stopped);
// Autoload marks steps (16, 8, 4, 1, 0); 1 when the step found something.
int resolve_undefined_symbols(cpd *program, int step);
// The listing (delete 0) or removal (delete 1) of globals without a value.
void report_undefined_procedure(workspace_state *ws, int delete_flag);
// The library statement on a word list; 0, or -1 when refused.
int compile_library_statement(cpd *program, const char **cursor, int report_missing, int32_t file,
                              int32_t line);
// "<Break in line %d>" (or "<Break>" for line 0) to the output hook.
void print_break_line(int32_t line);
// Finds a file as given, then with its name in lower case; 1 with the found
// name in place, else 0.
int loader_find_file(char *name, size_t size);

// Statements of program management: run (inline operand: i32 nested flag),
// lib, compile and saveall.
int32_t stmt_run(run_ctx &ctx, int32_t top);
int32_t stmt_lib(run_ctx &ctx, int32_t top);
int32_t stmt_compile(run_ctx &ctx, int32_t top);
int32_t stmt_saveall(run_ctx &ctx, int32_t top);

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
