// One workspace and what it owns: configuration values ("mxrun.cfg"), print
// formats, symbol tables, the source-file registry, the file table, printer
// and output state; the engine handles with their registry and locks; the
// program record behind a program handle.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <mutex>

#include "kernel/base/base.h"

struct library_catalog;
struct plat_file;
struct symbol_name_entry;
struct symbol_item;
struct struct_def;
struct file_table;
struct srcfile_registry;

constexpr int WS_PATH_MAX = 1024;

struct workspace_state {
    library_catalog *catalogs;  // active library catalogs
    int32_t catalog_count;
    double catalog_time;        // hundredths of a second since midnight at the last rebuild
    rw_lock aux_lock;
    int32_t listing_page;       // 20
    int32_t counts_search_limit;  // 15
    int32_t signed_zeros;       // 1
    int32_t trace_files;        // 0
    int32_t file_permissions;   // 0666
    uint32_t print_format[3];   // numbers, strings, string arrays
    // The workspace generator: its current value, multiplier and increment.
    // Every language-level thread of the workspace draws from it, so each
    // read-advance-write of the three words holds rnd_lock.
    uint32_t rnd_seed;
    uint32_t rnd_mult;          // 1664525
    uint32_t rnd_inc;           // 1013904223
    std::mutex rnd_lock;
    char missing_text[10];      // "."
    char win_printer_device[80];  // "LPT1"
    int32_t maxglobals;         // table capacity: configured + 1
    int32_t symbol_count;       // entries in use, with the reserved entry 0
    int32_t maxlocals;          // maximum operand-stack size: configured + 4
    symbol_name_entry *names;
    symbol_item *items;
    int32_t make;
    char work_dir[WS_PATH_MAX];
    char loadm_path[WS_PATH_MAX];
    char tmp_path[WS_PATH_MAX];      // always ends in a separator
    char errlog_name[WS_PATH_MAX];
    char errlog_name_copy[WS_PATH_MAX];  // removed from disk when freed
    char err_path[WS_PATH_MAX];
    char moxeldir[WS_PATH_MAX];      // always ends in a separator
    char lib_path[WS_PATH_MAX];
    char *extra_lib_path;            // owned
    char loadp_path[WS_PATH_MAX];
    char loads_path[WS_PATH_MAX];
    char loadexe_path[WS_PATH_MAX];
    char save_path[WS_PATH_MAX];
    char *src_path;                  // owned; ';'-separated search list
    char alt_editor[WS_PATH_MAX];
    file_table *files;               // owned by the file layer; null in a scratch state
    srcfile_registry *registry;
    double crout_tol;
    double chol_tol;
    double complex_tol;              // 2.23e-16
    int32_t translator;
    int32_t transtrack;              // 1
    int32_t line_numbers;            // 1
    int32_t complex_numbers;         // 1
    int32_t screen;                  // 1
    uint32_t printer_position;
    int32_t lpwidth;                 // 80
    double coreleft_val;             // 1e6
    char complex_char;               // 'i'
    uint8_t autoload_mode;           // 0 off; 1 autoload+autodelete; 2 autoload only
    int32_t user_lib;                // 1
    int32_t moxel_lib;               // 1
    uint8_t declare_warn;
    uint8_t compiler_trace;          // 0 off, 1 file, 2 line, 3 symbol
    char log_file[WS_PATH_MAX];
    char dlib_path[WS_PATH_MAX];
    double missing_eq_result;        // 1.0
    double missing_ne_result;        // 0.0
    int32_t year_base;               // 1900
    int64_t mul_params[3];           // 5, 128, 128
    struct_def *struct_defs;         // structure-definition table
    int32_t struct_def_count;
    // Output layer: the printer line (lpwidth characters, CR, LF, NUL; also
    // the flush's transfer buffer), its spool, and the command log.
    char printer_line[264];
    plat_file *printer_spool;
    char comlog_name[WS_PATH_MAX];
    int32_t comlog_on;
    // Set by the `system` statement for the front end; stays set for the
    // rest of the workspace's life.
    int32_t quit_request;
    int32_t exit_code;
    // Counts the clearings of the globals (each load of a program clears
    // them first): a program belongs to the globals of one count.
    uint64_t globals_epoch;
};

// A workspace record: its name and the state it owns.
struct workspace {
    char name[WS_PATH_MAX];
    workspace_state *state;
};

// Where a run stands in its program, as its error reports and file traces
// name it, with the count of reports it has written (at most three).
struct run_place {
    workspace_state *ws_state;
    int32_t line;
    int32_t file;  // source-file registry number
    int32_t src_line;
    char src_file[1024];
    int32_t error_count;
    int32_t file_errno;  // system error of the last failed file operation
};

// Process-wide settings from the configuration file; the workspace created
// last wins.
extern std::atomic<int32_t> config_outwidth;  // 256
extern std::atomic<int32_t> config_exitlog;   // 0

// Workspace configuration ("mxrun.cfg"). read_config_file expects a freshly
// created state (new workspace_state{}).
constexpr int CONFIG_MAXGLOBALS_LIMIT = 1000000;
constexpr int CONFIG_MAXLOCALS_LIMIT = 1000000;
int read_config_file(workspace *ws);
int parse_config_file(const char *path, workspace_state *state);
void free_workspace_state(workspace_state *state);
// The error log's name is a prefix (its directory and "moxel.") followed by
// a part of the workspace's own. errlog_get_prefix gives the prefix;
// errlog_set_prefix names the log anew from a prefix (the empty prefix
// turns the error log off): 0, or 94 when the name would not fit.
void errlog_get_prefix(const workspace_state *state, char buffer[WS_PATH_MAX]);
int errlog_set_prefix(workspace_state *state, const char *prefix);
// A setting by its configuration key, as text: switches "on" or "off",
// compiler_trace its word, numbers in decimal, paths as they stand, and
// "MOXELDIR" the install directory. 0, 472 (unknown key) or 94 (no room).
int config_get_setting(const workspace_state *state, const char *key, char *buffer, size_t size);
// Changes a setting as the configuration line "key = value" would: 0, 472
// (unknown key), 94 (a value the key does not take; every value of the
// read-only MOXELDIR, maxglobals and maxlocals) or 30.
int config_set_setting(workspace_state *state, const char *key, const char *value);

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
    uint64_t globals_epoch;  // the workspace's count when it was made or loaded
};

// Bytes kept free behind the code limit, so a writer may store a few words
// after one capacity check.
constexpr int32_t CODE_RESERVE = 128;

cpd *cpd_new(workspace_state *ws);  // null when memory runs out
void cpd_free(cpd *program);        // the record and every block it owns

// Engine handles. The check words stay as front ends have always seen them;
// a registry of live handles keeps a stale pointer from being read at all.
constexpr uint32_t WORKSPACE_CHECK_LIVE = 0x7abcdef7;
constexpr uint32_t PROGRAM_CHECK_LIVE = 0x8abcdef8;
constexpr uint32_t HANDLE_CHECK_FREED = 0x2fedcba2;

struct WorkspaceHandle_t {
    rw_lock lock;
    uint32_t check;
    workspace *ws;
};

struct program_record {
    cpd *code;
    WorkspaceHandle_t *owner;
};

struct ProgramHandle_t {
    rw_lock lock;
    uint32_t check;
    program_record *program;
};

enum class handle_kind { workspace, program };
enum class lock_mode { read, write };

// False when the registry has no memory for it.
bool handle_register(const void *handle, handle_kind kind);
void handle_unregister(const void *handle);
bool handle_is_live(const void *handle, handle_kind kind);
// Take the handle's lock and check it: 0, or 495 / 496 (stored as the last
// error and logged, nothing held), or 217 (stored as the last error) for a
// write the calling thread asks while it holds the handle, and for a call
// of a language thread on a handle the runs that started it hold for
// writing (a write too where they hold it for reading).
int workspace_handle_acquire(WorkspaceHandle_t *handle, lock_mode mode);
void workspace_handle_release(WorkspaceHandle_t *handle);
int program_handle_acquire(ProgramHandle_t *handle, lock_mode mode);
void program_handle_release(ProgramHandle_t *handle);
// 0 while the program's workspace holds the globals the program was made or
// loaded with; 496 (stored as the last error and logged) once another load
// or a clearing has replaced them, since its code names globals by their
// place in the table. The caller holds the program and its workspace.
int program_handle_current(const ProgramHandle_t *handle);

// The handles a thread holds, each with the mode it took it in. A language
// thread's starters hold theirs until it ends (they join it first), so the
// thread gets those of its starting thread, and of that thread's starters,
// when it starts. A thread holds few at once (a run and the calls of its
// hooks); holds beyond the table are not recorded.
struct handle_hold {
    const void *handle;
    lock_mode mode;
};
constexpr int HANDLE_HOLDS_MAX = 32;
struct handle_holds {
    handle_hold list[HANDLE_HOLDS_MAX];
    int32_t count;
};
// What the calling thread and its own starters hold, for a thread it starts.
void handle_holds_for_new_thread(handle_holds *holds);
// Called first on a new language thread with what its starters hold.
void handle_holds_inherit(const handle_holds &holds);

// Source-file registry. Numbers start at 1 in order of first registration.
srcfile_registry *srcfile_registry_new();
void srcfile_registry_free(srcfile_registry *registry);
// The name's number, registering it when new; 0 when no node can be made.
// Names longer than SRCFILE_NAME_MAX - 1 characters are registered cut.
int32_t srcfile_register(srcfile_registry *registry, const char *name);
int32_t srcfile_number(srcfile_registry *registry, const char *name);
int srcfile_name(srcfile_registry *registry, int32_t number, char buffer[SRCFILE_NAME_MAX]);
