// The terminal program's process state and the functions its parts share:
// start-up and command line, standard-input lines, the hooks, the command
// loop and the configuration menus.
#pragma once

#include <atomic>
#include <cstddef>

#include <string>

#include "moxel.h"

constexpr size_t TERM_PATH_MAX = 1024;     // names and paths: 1023 characters
constexpr size_t TERM_EXPR_MAX = 65536;    // a -e expression: 65535 characters
constexpr size_t TERM_COMMAND_MAX = 2048;  // a joined command: 2047 characters
constexpr size_t TERM_LINE_MAX = 1024;     // one command-loop line: 1023 characters
constexpr size_t TERM_ERROR_TEXT = 128;    // room for any engine message

extern WorkspaceHandle_t *main_workspace;
extern ProgramHandle_t *current_program;
// Set by the interrupt handler; cleared before each line the loop reads.
extern std::atomic<int> interrupt_flag;
extern char terminal_log_dir[TERM_PATH_MAX];
extern char terminal_log_name[TERM_PATH_MAX];

int terminal_main(int argc, char **argv);
int parse_command_line(int argc, char **argv);
// The status a batch run ends with: 130 after an interrupt, 1 when a
// program file or expression of the command line failed, else 0; a quit
// request's code wins over all three (the process ends with it here).
int batch_exit_status();
void print_interactive_help();
void print_usage();
void write_job_header(const char *program);

// Ends the process through the engine's clean-up calls.
[[noreturn]] void terminal_exit(int status);
// Frees the current program and leaves none.
void drop_current_program();
// Makes the program compiled from the empty text the current one, as after
// a failed compile or load.
void set_empty_program();
// Loads and runs a compiled program found along the source path ("File not
// found: NAME" to the error hook when it is not); with report_errors the
// error text of a failed run is printed. False when the file is missing,
// does not load or its run fails.
bool run_compiled_file(const char *argument, bool report_errors);
// Before a source file runs with the translator on: the file is searched
// along the source path (the name found, or the name as given when it is
// too long, goes to *searched) and translated into a new temporary file,
// named in `translated`. With the translator off nothing is done and
// `translated` is empty. False when the translation failed; no temporary
// file is then left.
bool translate_source(const char *file, std::string *searched, char translated[TERM_PATH_MAX]);
// A setting of the main workspace by its configuration key, as text ("" when
// it has none), and the setting changed.
std::string get_setting(const char *key);
bool setting_on(const char *key);
void set_setting(const char *key, const char *value);
// After a run: ends the process when the workspace asks to quit.
void check_quit_request();

// One line of standard input with its newline, like fgets with room for
// `max_chars` characters: the count read, 0 at the end of input, -1 when an
// interrupt came while waiting. Standard output is flushed first.
int read_input_line(char *buffer, size_t max_chars);

// Lets an interrupt that arrived before this call file its stop request, then
// removes every stop request.
void settle_interrupts();

void command_loop [[noreturn]] ();
void config_menu();
