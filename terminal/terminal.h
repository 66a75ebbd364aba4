// The terminal program's process state and the functions its parts share:
// start-up and command line, standard-input lines, the hooks, the command
// loop and the configuration menus.
#pragma once

#include <atomic>
#include <cstddef>

#include "kernel/host/moxel.h"

struct workspace_state;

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

workspace_state *main_state();

int terminal_main(int argc, char **argv);
int parse_command_line(int argc, char **argv, workspace_state *ws);
void print_interactive_help();
void print_usage();
void write_job_header(workspace_state *ws, const char *program);
void check_descriptor_layout();

// Ends the process through the engine's clean-up calls.
[[noreturn]] void terminal_exit(int status);
// Frees the current program and leaves none.
void drop_current_program();
// After a run: ends the process when the workspace asks to quit.
void check_quit_request();

// One line of standard input with its newline, like fgets with room for
// `max_chars` characters: the count read, 0 at the end of input, -1 when an
// interrupt came while waiting.
int read_input_line(char *buffer, size_t max_chars);

// Lets an interrupt that arrived before this call file its stop request, then
// removes every stop request.
void settle_interrupts();

void command_loop [[noreturn]] ();
void config_menu(workspace_state *ws);
