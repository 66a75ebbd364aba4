// The configuration menus of the "config" command: numbered text menus that
// switch the workspace's compile and run settings until the program ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal.h"

namespace {

// Shows nested text menus on standard output and turns typed numbers into setting changes on the
// main workspace. The top loop opens a run loop or a compile loop; each pass reads the settings
// afresh, draws them, and takes one choice, so a change shows in the next drawing. Choices are
// counted from 1, and 0 means going back one level without changing anything. Row texts and
// setting keys sit in parallel arrays, so their orders must match.
void print_menu_blank() { std::fputs("\n", stdout); }

// The sign of n is a flag: a negative n draws -n characters and ends the line, while a positive
// one leaves the line open for a title to follow.
void print_rule(int n) {
    for (int i = 0; i < (n < 0 ? -n : n); ++i) std::fputc('=', stdout);
    if (n < 0) std::fputc('\n', stdout);
}

void print_menu_title(int width, const char *title) {
    const int n = int(std::strlen(title));
    // Widening keeps both side rules from going negative, which print_rule would take as a request
    // for a line end.
    if (width < n + 2) width = n + 2;
    if (n > 0) {
        // For width 50 and "Run Menu" (8 characters), k is (50 - 10) / 2 = 20 and the right side
        // is 50 - 8 - 20 - 2 = 20. An odd remainder goes to the right.
        const int k = (width - (n + 2)) / 2;
        print_rule(k);
        std::printf(" %s ", title);
        print_rule(width - n - k - 2);
    } else {
        print_rule(width);
    }
    std::fputc('\n', stdout);
}

void strip_newline(char *text) {
    const size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '\n') text[n - 1] = '\0';
}

const char *on_off_text(int value) { return value != 0 ? "[ On ]" : "[ Off ]"; }

const char *trace_mode_text(int value) {
    switch (value) {
    case 0: return "[ Off ]";
    case 1: return "[ File ]";
    case 2: return "[ Line ]";
    default: return "[ Symbol ]";
    }
}

int read_menu_choice(int highest) {
    std::fputs("\n   Q - Quit\n\n", stdout);
    print_rule(-29);
    for (;;) {
        std::fputs("Please enter selection [ Q ]: ", stdout);
        char answer[16];
        // Nine characters and their terminator fit the buffer, and nine digits stay within the
        // range of int for atoi.
        const int n = read_input_line(answer, 9);
        // End of input (0) and an interrupt (-1) both count as quit; asking again at end of input
        // would loop forever.
        if (n <= 0) return 0;
        strip_newline(answer);
        if (answer[0] == '\0' || answer[0] == 'Q' || answer[0] == 'q') return 0;
        // Text without a leading number gives 0 and is refused below, while "2x" counts as 2.
        const int choice = std::atoi(answer);
        if (choice >= 1 && choice <= highest) return choice;
        std::fputs("[Invalid] ", stdout);
    }
}

void menu_frame(int width, const char *title) {
    print_menu_blank();
    print_rule(-width);
    print_menu_title(width, title);
    print_rule(-width);
}

void menu_row(int number, const char *text, const char *value) {
    std::printf("\n   %i - %-35.35s %s\n", number, text, value);
}

// The frame of a sub-menu: the row and its current value between two rules.
void sub_menu_head(const char *row, const char *value) {
    print_menu_blank();
    char line[112];
    std::snprintf(line, sizeof line, "%s - %s", row, value);
    const int n = int(std::strlen(line));
    // The rule is measured on the finished line, so "Autoload - [ On ]" gets 17 characters above
    // and below.
    print_rule(-n);
    std::printf("%s\n", line);
    print_rule(-n);
}

int choose_on_off(const char *row, const char *value) {
    sub_menu_head(row, value);
    std::fputs("\n   1 - On\n", stdout);
    std::fputs("\n   2 - Off\n", stdout);
    return read_menu_choice(2);
}

int choose_trace_mode(const char *row, const char *value) {
    sub_menu_head(row, value);
    std::fputs("\n   1 - Off\n", stdout);
    std::fputs("\n   2 - File\n", stdout);
    std::fputs("\n   3 - Line\n", stdout);
    std::fputs("\n   4 - Symbol\n", stdout);
    return read_menu_choice(4);
}

const char *const run_rows[] = {"Translator", "Translator line number tracking", "Line number tracking"};
const char *const compile_rows[] = {"Autoload",     "Autodelete",       "MOXEL Library",
                                    "User Library", "Declare Warnings", "Compiler Trace"};

void show_run_menu() {
    const char *const keys[] = {"translator", "transtrack", "line_numbers"};
    for (;;) {
        menu_frame(50, "Run Menu");
        for (int i = 0; i < 3; ++i) menu_row(i + 1, run_rows[i], on_off_text(setting_on(keys[i])));
        const int choice = read_menu_choice(3);
        if (choice == 0) return;
        const int answer = choose_on_off(run_rows[choice - 1], on_off_text(setting_on(keys[choice - 1])));
        if (answer == 1) set_setting(keys[choice - 1], "on");
        if (answer == 2) set_setting(keys[choice - 1], "off");
    }
}

// The trace mode's number: 0 off, 1 file, 2 line, 3 symbol.
int trace_mode() {
    const std::string word = get_setting("compiler_trace");
    const char *const words[] = {"off", "file", "line", "symbol"};
    for (int i = 0; i < 4; ++i)
        if (word == words[i]) return i;
    // A missing or unknown word counts as off.
    return 0;
}

void show_compile_menu() {
    // Autodelete on turns autoload on; autoload off turns both off.
    const char *const keys[] = {"autoload", "autodelete", "moxel_lib", "user_lib", "declare_warn"};
    for (;;) {
        menu_frame(50, "Compile Menu");
        for (int i = 0; i < 5; ++i) menu_row(i + 1, compile_rows[i], on_off_text(setting_on(keys[i])));
        menu_row(6, compile_rows[5], trace_mode_text(trace_mode()));
        const int choice = read_menu_choice(6);
        if (choice == 0) return;
        const char *row = compile_rows[choice - 1];
        // The trace row has no entry in keys, so it must be handled before keys is indexed with
        // choice - 1.
        if (choice == 6) {
            const int answer = choose_trace_mode(row, trace_mode_text(trace_mode()));
            const char *const words[] = {"off", "file", "line", "symbol"};
            // Answer 3 picks words[2], "line"; the test keeps a 0 from indexing before the array.
            if (answer >= 1) set_setting("compiler_trace", words[answer - 1]);
            continue;
        }
        const int answer = choose_on_off(row, on_off_text(setting_on(keys[choice - 1])));
        if (answer == 1) set_setting(keys[choice - 1], "on");
        if (answer == 2) set_setting(keys[choice - 1], "off");
    }
}

void show_config_menu() {
    for (;;) {
        menu_frame(40, "Configuration Menu");
        std::fputs("\n   1 - Run Options\n", stdout);
        std::fputs("\n   2 - Compile Options\n", stdout);
        const int choice = read_menu_choice(2);
        // Leaves the loop rather than the function, so that the closing blank line is still
        // printed.
        if (choice == 0) break;
        if (choice == 1) show_run_menu();
        if (choice == 2) show_compile_menu();
    }
    print_menu_blank();
}

}  // namespace

void config_menu() { show_config_menu(); }
