// Everything one workspace owns: configuration values, print formats,
// symbol tables, source-file registry, file table, printer and output state.
#pragma once

#include <cstdint>
#include <mutex>

#include "kernel/executer/matdesc.h"
#include "kernel/files/filetable.h"
#include "kernel/host/rwlock.h"
#include "kernel/loader/symtab.h"

struct library_catalog;

constexpr int WS_PATH_MAX = 1024;

struct workspace_state {
    library_catalog *catalogs;  // active library catalogs
    int32_t catalog_count;
    rw_lock aux_lock;
    int32_t listing_page;       // 20
    int32_t counts_search_limit;  // 15
    int32_t signed_zeros;       // 1
    int32_t trace_files;        // 0
    int32_t file_permissions;   // 0666
    uint32_t print_format[3];   // numbers, strings, string arrays
    uint32_t rnd_seed;
    uint32_t rnd_mult;          // 1664525
    uint32_t rnd_inc;           // 1013904223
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
    std::mutex file_table_mutex;
    file_table_entry file_table[FILE_TABLE_SLOTS + 1];  // slots 1..100; 0 unused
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
    FILE *printer_spool;
    char comlog_name[WS_PATH_MAX];
    int32_t comlog_on;
    // Set by the `system` statement for the front end; stays set for the
    // rest of the workspace's life.
    int32_t quit_request;
    int32_t exit_code;
};

// A workspace record: its name and the state it owns.
struct workspace {
    char name[WS_PATH_MAX];
    workspace_state *state;
};
