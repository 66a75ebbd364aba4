// The interactive command loop: prompts, continuation lines, the terminal's
// own commands, and statements handed to the engine.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "moxel.h"
#include "debug.h"
#include "terminal.h"

namespace {

bool starts_nocase(const std::string &text, const char *prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// Returns a pointer into the text it was given, valid as long as that text is unchanged.
const char *skip_blanks(const char *p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

void change_directory(const char *directory) {
    char now[TERM_PATH_MAX];
    if (chdir(directory) == 0 && getcwd(now, sizeof now) != nullptr) {
        // The engine is given the path reported by getcwd, not the one typed, so a relative
        // argument such as ".." arrives resolved.
        MOXEL_SetWorkDir(main_workspace, now);
        std::printf("Current directory: %s\n", now);
        return;
    }
    if (getcwd(now, sizeof now) == nullptr) now[0] = '\0';
    std::printf("FAILED directory change to: %s\n", directory);
    std::printf("Current directory is still: %s\n", now);
}

void run_statements(const std::string &command) {
    drop_current_program();
    ProgramHandle_t *program = MOXEL_CompileString(main_workspace, command.c_str(), 0, 0);
    if (program == nullptr) {
        set_empty_program();
        std::printf("Compile error for command: \"%s\"\n", command.c_str());
        return;
    }
    // The program stays current after it has run, which lets a following browse work on it; the
    // next statement drops it.
    current_program = program;
    const int result = MOXEL_Execute(program);
    if (result == 530) {
        std::printf("Command interrupted: \"%s\"\n", command.c_str());
    } else if (result == 493) {
        std::printf("Execute error for command: \"%s\"\n", command.c_str());
    } else if (result != 0) {
        char text[TERM_ERROR_TEXT];
        std::printf("%s\n", MOXEL_ErrorText(text, result));
    }
    // Made after the result has been reported, so the message of a failing command still appears
    // before the terminal can exit.
    check_quit_request();
}

// Words without arguments must match the whole command, and the others need a blank after them. A
// statement such as "runs = 1" therefore goes to the engine.
void dispatch(const std::string &command) {
    if (strcasecmp(command.c_str(), "config") == 0) {
        config_menu();
    } else if (starts_nocase(command, "chdir ")) {
        change_directory(skip_blanks(command.c_str() + 6));
    } else if (starts_nocase(command, "run ")) {
        run_compiled_file(skip_blanks(command.c_str() + 4), false);
    } else if (starts_nocase(command, "debug ")) {
        debug_program(command.c_str() + 6);
    } else if (strcasecmp(command.c_str(), "browse") == 0) {
        browse_symbols("", current_program);
    } else if (starts_nocase(command, "browse ")) {
        browse_symbols(command.c_str() + 7, current_program);
    } else if (strcasecmp(command.c_str(), "quit") == 0) {
        terminal_exit(0);
    } else if (command == "?") {
        print_interactive_help();
        print_usage();
    } else if (!command.empty()) {
        run_statements(command);
    }
}

}  // namespace

void command_loop() {
    set_empty_program();
    std::string command;
    char line[TERM_LINE_MAX];
    for (;;) {
        // The flag is cleared before the prompt shows, so that an interrupt
        // the user gives at the prompt is never lost.
        line[0] = '\0';
        interrupt_flag.store(0);
        settle_interrupts();
        MOXEL_Output(command.empty() ? "(mxrun) " : "> ");
        std::fflush(stdout);
        const int n = read_input_line(line, sizeof line - 1);
        if (interrupt_flag.load() != 0) {
            MOXEL_Output("\n");
            continue;
        }
        // The end of input is turned into a typed quit and takes the same path as any other line.
        if (n <= 0) {
            std::strcpy(line, "quit\n");
            MOXEL_Output("\n");
        }
        size_t length = std::strlen(line);
        if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
        // A line ending in a backslash, semicolon or comma is continued. The backslash is removed,
        // while the other two belong to the statement and stay: "x=1+\" followed by "2" gives
        // "x=1+2". A single such character on its own is not continued.
        if (length >= 2 && std::strchr("\\;,", line[length - 1]) != nullptr) {
            if (line[length - 1] == '\\') line[--length] = '\0';
            command += line;
            continue;
        }
        command += line;
        dispatch(command);
        // An empty command is also what brings back the main prompt in place of "> ".
        command.clear();
    }
}
