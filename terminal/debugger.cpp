// The console debugger: runs a program a source line at a time through the
// engine's debugger session, with breakpoints, listings and the viewer.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "moxel.h"
#include "uidebug.h"
#include "debug.h"
#include "terminal.h"

namespace {

// Size of last_command with its terminator, so a stored step command keeps at most 99 characters.
constexpr size_t LAST_COMMAND_MAX = 100;

// Kept between invocations.
struct saved_proc_breakpoint {
    std::string name;
    int32_t period;
    // The count reached so far. restore_proc_breakpoints puts it back, so a breakpoint's count
    // carries on from one run to the next.
    int32_t hits;
};
std::vector<saved_proc_breakpoint> saved_procs;
// Path of the program debugged last. saved_procs belongs to that program, so debug_program empties
// the list when the new path differs.
char last_debugged[TERM_PATH_MAX];
// Lines on one listing page, set by "l #". list_source centres the page with it, and ll and lp
// move by it.
int list_count = 30;
bool repeat_on = true;

// Per invocation.
uidebug_session *session = nullptr;
// True from a successful start_run until finish_run. It keeps the teardown from running twice and
// lets run start a session on demand.
bool run_active = false;
// First line of the requested page; -1 asks list_source to centre the page on the current
// execution line.
int list_start = -1;
// File of the requested page, empty for the current source. list_source fills it in, so a later
// bare ll or lp stays in that file even when execution has moved to another.
char list_file[TERM_PATH_MAX];
// Set by ll, lc and lp and used up by the next list_source, which otherwise shows the execution
// point.
bool list_requested = false;
bool paging = false;
// True when the last listing was a requested page. A bare ll then moves on by list_count; after an
// ordinary listing it shows the page at list_start again.
bool shown_explicit = false;
char last_command[LAST_COMMAND_MAX];

std::string current_file_name() {
    char name[UIDEBUG_FILE_NAME_MAX];
    uidebug_get_file_name(session, name);
    return name;
}

// Rebuilds the list from scratch while the session can still be read. An entry the engine does not
// return is left out.
void save_proc_breakpoints() {
    saved_procs.clear();
    for (int32_t i = 0; i < uidebug_proc_breakpoint_count(session); ++i) {
        char name[UIDEBUG_SYMBOL_NAME];
        int32_t period = 0, hits = 0;
        if (uidebug_get_proc_breakpoint(session, i, name, &period, &hits) == 0) saved_procs.push_back({name, period, hits});
    }
}

// The index returned by the add call is what the second call needs to set the count, so a refused
// breakpoint is skipped.
void restore_proc_breakpoints() {
    for (const saved_proc_breakpoint &p : saved_procs) {
        const int32_t at = uidebug_add_proc_breakpoint(session, p.name.c_str(), p.period);
        if (at >= 0) uidebug_set_proc_breakpoint_calls(session, at, p.hits);
    }
}

// Breakpoints are saved before the session ends. With no active run nothing is saved or ended, so
// debug_program can call this after run has already done so. The fixed result is what makes q
// leave the command loop.
int32_t finish_run() {
    if (run_active) {
        save_proc_breakpoints();
        uidebug_reset_stack(session);
        uidebug_end_session(session);
    }
    run_active = false;
    return UIDEBUG_INTERRUPTED;
}

// Ends a run still in progress first, which also refreshes saved_procs; the breakpoints are put
// back once the new session has started. Returns 0 or UIDEBUG_ABORTED.
int32_t start_run() {
    if (run_active) finish_run();
    if (uidebug_start_session(session, current_program) != 0) return UIDEBUG_ABORTED;
    run_active = true;
    restore_proc_breakpoints();
    return 0;
}

// Common path of the run commands. Result 0 means the program stopped and can go on; with another
// result the run is closed here, before the caller sees it.
int32_t run(const uidebug_goal &goal) {
    if (!run_active && start_run() != 0) return UIDEBUG_ABORTED;
    const int32_t r = uidebug_run_goal(session, goal);
    if (r != 0) finish_run();
    return r;
}

// A file's registry number (0 when no loaded program uses it); false when
// the source path does not find it either.
bool file_number(const char *file, int32_t *number) {
    // A negative answer leaves *number untouched, so callers may rely on the value they set before
    // the call.
    const int32_t n = uidebug_source_number(session, file);
    if (n < 0) return false;
    *number = n;
    return true;
}

// Prints one page of source. c is the line the page is centred on: the execution line, or for a
// requested page the line half a page below list_start. Both cases then share the same skip
// computation.
void list_source() {
    int c;
    std::string file;
    const std::string current = current_file_name();
    if (list_requested) {
        if (list_start == -1) {
            c = uidebug_get_line(session);
            list_start = c - list_count / 2 < 1 ? 1 : c - list_count / 2;
        } else {
            // Paging: after a page that started at 85, a bare ll moves list_start to 115 and shows
            // 115 to 144.
            if (shown_explicit) list_start += list_count;
            c = list_count / 2 + list_start;
        }
        if (list_file[0] != '\0') {
            char found[TERM_PATH_MAX];
            // When the search fails the name stays as typed, and the open below reports it as not
            // found.
            if (resolve_file(found, list_file) == 0) std::snprintf(list_file, sizeof list_file, "%s", found);
        } else {
            std::snprintf(list_file, sizeof list_file, "%s", current.c_str());
        }
        file = list_file;
        list_requested = false;
        paging = true;
        shown_explicit = true;
    } else {
        c = uidebug_get_line(session);
        file = current;
        paging = false;
        shown_explicit = false;
    }
    if (c == 0) {
        std::printf("Can't determine current execution point, may be end of program\n");
        return;
    }
    // The procedure name and line describe the execution point, so they are printed just when the
    // listed file is the one being executed.
    if (file != current) {
        std::printf("%s\n", file.c_str());
    } else {
        char proc[33];
        uidebug_get_proc_name(session, proc);
        std::printf("%s(%d)::%s\n", proc, c, file.c_str());
    }
    source_lines lines(file.c_str());
    if (!lines.is_open()) {
        std::printf("File not found: %s\n", file.c_str());
        return;
    }
    // Undoes the centring. For list_start 200 and list_count 30, c is 215 and skip is 199, so the
    // page runs from 200 to 229. The test keeps skip from going below 0 near the top.
    const int skip = c < list_count / 2 + 1 ? 0 : c - list_count / 2 - 1;
    // Real line numbers start at 1, so -1 keeps the arrow out of a file that is not being
    // executed.
    const int here = file == current ? uidebug_get_line(session) : -1;
    while (lines.next()) {
        if (lines.number <= skip) continue;
        // Counts source lines, not pieces: the later pieces of a long line carry the same number
        // and do not use up the page.
        if (lines.number > skip + list_count) break;
        // Only the first piece of a long line is numbered.
        if (lines.starts)
            std::printf("%s%5d. %s", lines.number == here ? "->" : "  ", lines.number, lines.text);
        else
            std::fputs(lines.text, stdout);
    }
}

void print_help() {
    static const char *const lines[] = {
        "   \n",
        "   --------------------------------------------------------------------\n",
        "                          Debugger commands\n",
        "   --------------------------------------------------------------------\n",
        "   \n",
        "   +/-        enable/disable last command repeat\n",
        "   lb         list breakpoints\n",
        "   l          list source code at current file/current line\n",
        "   \n",
        "   lc             list source code starting at current file/current line\n",
        "   ll file line   list source code starting at file/line\n",
        "   ll file        list source code starting at first line of file\n",
        "   ll line        list source code starting at line, file does not change\n",
        "   ll             list next page of source code\n",
        "   lp             list previous page of source code\n",
        "   \n",
        "   g          run to end of program\n",
        "   o          step out of current proc\n",
        "   q/<Esc>    quit\n",
        "   \n",
        "   l #        set # of lines of source to list\n",
        "   n #        execute next # lines of code (# is optional)\n",
        "   s #        execute # lines of code, stepping into procs (# is optional)\n",
        "   x #        run to execution count #, stopping if breakpoint hit\n",
        "   jx #       run to execution count #, not stopping at breakpoints\n",
        "   \n",
        "   v [vars]   view variables. Looks for local, then global var.\n",
        "   v$ [vars]  view character matrices.\n",
        "   \n",
        "   ca         clear all breakpoints\n",
        "   \n",
        "   The b, d, g, and j commands all use similar syntax:\n",
        "   \n",
        "   b [args]   set breakpoint\n",
        "   \n",
        "                 b  file  line  period\n",
        "                 b  file  line\n",
        "                 b  file  ,,    period\n",
        "                 b        line  period       sets bp in current file\n",
        "                 b  file                     sets bp on entire file\n",
        "                 b        line               sets bp in current file\n",
        "                 b  proc        period\n",
        "                 b  proc\n",
        "   \n",
        "   d [args]   delete breakpoint\n",
        "   \n",
        "   g [args]   run to location, stopping if breakpoint hit\n",
        "   \n",
        "   j [args]   run to location, not stopping at breakpoints\n",
        "   \n",
        "   --------------------------------------------------------------------\n",
        "   \n",
    };
    for (const char *l : lines) std::fputs(l, stdout);
    std::fputs("               ======= Press <Enter> to resume ======= ", stdout);
    std::fflush(stdout);
    char line[TERM_LINE_MAX];
    // The text read is thrown away; the call just holds the help on the screen until a line is
    // entered.
    read_input_line(line, sizeof line - 1);
}

void list_breakpoints() {
    // Both counts are taken first, so that a table without entries is left out with its heading.
    const int32_t procs = uidebug_proc_breakpoint_count(session);
    const int32_t lines = uidebug_line_breakpoint_count(session);
    if (procs == 0 && lines == 0) {
        std::printf("No breakpoints\n");
        return;
    }
    if (procs > 0) {
        const std::string dashes(32, '-');
        std::printf("%-32s  %6s  %6s\n", "Proc name", "Period", "Count");
        std::printf("%-32s  %6s  %6s\n", dashes.c_str(), "------", "------");
        for (int32_t i = 0; i < procs; ++i) {
            char name[UIDEBUG_SYMBOL_NAME];
            int32_t period = 0, calls = 0;
            uidebug_get_proc_breakpoint(session, i, name, &period, &calls);
            std::printf("%-32s %6d %6d\n", name, period, calls);
        }
        std::printf("\n");
    }
    if (lines > 0) {
        const std::string dashes(50, '-');
        std::printf("%-50s  %6s  %6s  %6s\n", "File name", "Line", "Period", "Count");
        std::printf("%-50s  %6s  %6s  %6s\n", dashes.c_str(), "------", "------", "------");
        for (int32_t i = 0; i < lines; ++i) {
            char name[UIDEBUG_FILE_NAME_MAX];
            int32_t line = 0, period = 0, matches = 0;
            uidebug_get_line_breakpoint(session, i, name, &line, &period, &matches);
            std::printf("%-50s  %6d  %6d  %6d\n", name, line, period, matches);
        }
        std::printf("\n");
    }
}

std::string trim(const std::string &t) {
    // Narrows the half-open range [a, b) from both ends. A text of blanks alone ends with a equal
    // to b and gives "". The casts matter because isspace is undefined for negative char values.
    size_t a = 0, b = t.size();
    while (a < b && std::isspace(static_cast<unsigned char>(t[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(t[b - 1]))) --b;
    return t.substr(a, b - a);
}

// The first `count` blank-separated words of a text, "" for those missing.
std::vector<std::string> first_words(const std::string &t, size_t count) {
    std::vector<std::string> words;
    size_t p = 0;
    while (words.size() < count) {
        p = t.find_first_not_of(" \t", p);
        if (p == std::string::npos) break;
        const size_t e = t.find_first_of(" \t", p);
        words.push_back(t.substr(p, e == std::string::npos ? std::string::npos : e - p));
        // After the last word p becomes npos; the next search from there finds nothing and ends
        // the loop.
        p = e;
    }
    // Pads with empty strings, so callers can index up to count - 1 without a check: "foo 12" with
    // count 3 gives "foo", "12" and "".
    words.resize(count);
    return words;
}

// The name, second and third fields of b, g and j.
struct location_args {
    std::string name, second, third;
};

// Two commas select the comma form, otherwise the fields are the first three words. A leading
// number means that no name was given, and the fields then move up by one.
location_args split_location(const char *text, bool for_breakpoint) {
    location_args a;
    std::string t = text;
    const size_t lead = t.find_first_not_of(' ');
    t = lead == std::string::npos ? "" : t.substr(lead);
    const size_t c1 = t.find(',');
    const size_t c2 = c1 == std::string::npos ? std::string::npos : t.find(',', c1 + 1);
    if (c2 != std::string::npos) {
        a.name = t.substr(0, c1);
        if (for_breakpoint) a.name = trim(a.name);
        // This runs to the end of the text, second comma included, and relies on atoi stopping at
        // the first non-digit. "file,12,3" gives second "12,3", read as 12, and third "3". "file
        // ,, 5" gives ", 5", read as 0.
        a.second = t.substr(c1 + 1);
        a.third = t.substr(c2 + 1);
    } else {
        const std::vector<std::string> words = first_words(t, 3);
        a.name = words[0];
        a.second = words[1];
        a.third = words[2];
    }
    // b needs digits throughout, so a name such as "3abc" stays a name there; for g and j a
    // leading digit is enough to make it a line number.
    const bool numeric =
        !a.name.empty() && (for_breakpoint ? a.name.find_first_not_of("0123456789") == std::string::npos
                                           : std::isdigit(static_cast<unsigned char>(a.name[0])) != 0);
    if (numeric) {
        // "12 3" arrives as name "12" and second "3"; it leaves with an empty name, second "12"
        // and third "3". The third field must be filled before second is overwritten.
        a.third = a.second;
        a.second = a.name;
        a.name.clear();
    }
    return a;
}

// With digits_only a field that is empty or does not begin with a digit counts as 0; without it
// atoi decides, and signs and leading blanks are accepted.
int number_of(const std::string &field, bool digits_only) {
    if (digits_only && (field.empty() || !std::isdigit(static_cast<unsigned char>(field[0])))) return 0;
    return std::atoi(field.c_str());
}

// b: false when the breakpoint was refused.
bool set_breakpoint(const char *text) {
    const std::string rest = trim(text);
    if (rest.empty()) {
        const std::string file = current_file_name();
        // A bare b marks the current execution line with period 1.
        return uidebug_add_line_breakpoint(session, file.c_str(), uidebug_get_line(session), 1) >= 0;
    }
    const location_args a = split_location(text, true);
    // A procedure symbol wins over a file of the same name. Its period is the second field, since
    // a procedure takes no line.
    if (!a.name.empty() && MOXEL_GetSymbolType(main_workspace, a.name.c_str()) == TYPE_PROC)
        return uidebug_add_proc_breakpoint(session, a.name.c_str(), number_of(a.second, true)) >= 0;
    const int line = number_of(a.second, true);
    if (line < 0) return false;
    const std::string file = a.name.empty() ? current_file_name() : a.name;
    int32_t number = 0;
    if (!file_number(file.c_str(), &number)) return false;
    // Zero means the file was found but no loaded program uses it, so the breakpoint is refused
    // with a message.
    if (number == 0) {
        std::printf("\nFile not used by current program\n\n");
        return false;
    }
    return uidebug_add_line_breakpoint(session, file.c_str(), line, std::atoi(a.third.c_str())) >= 0;
}

void delete_breakpoint(const char *text) {
    char name[TERM_PATH_MAX] = {}, second[TERM_PATH_MAX] = {};
    const std::vector<std::string> words = first_words(text, 2);
    std::snprintf(name, sizeof name, "%s", words[0].c_str());
    std::snprintf(second, sizeof second, "%s", words[1].c_str());
    if (std::isdigit(static_cast<unsigned char>(name[0]))) {
        const std::string file = current_file_name();
        uidebug_remove_line_breakpoint(session, file.c_str(), std::atoi(name));
        return;
    }
    if (MOXEL_GetSymbolType(main_workspace, name) == TYPE_PROC) {
        uidebug_remove_proc_breakpoint(session, name);
        return;
    }
    uidebug_remove_line_breakpoint(session, name, std::atoi(second));
}

// g and j with arguments.
int32_t run_to_location(const char *text, bool jump) {
    const location_args a = split_location(text, false);
    if (!a.name.empty() && MOXEL_GetSymbolType(main_workspace, a.name.c_str()) == TYPE_PROC) {
        const int64_t item = uidebug_proc_item(session, a.name.c_str());
        // Result 0 returns to the prompt without running anything, because the command loop treats
        // it like an ordinary stop.
        if (item < 0) return 0;
        return run(uidebug_goal{GOAL_PROC, std::atoi(a.second.c_str()), 0, 0, item, jump});
    }
    const int line = std::atoi(a.second.c_str());
    if (line < 0) return 0;
    int32_t number = 0;
    if (!a.name.empty() && !file_number(a.name.c_str(), &number)) return 0;
    // An unused file never matches: the run goes to its end.
    if (!a.name.empty() && number == 0) number = -1;
    // Without a file name the number stays 0, so the session is told separately, and before the
    // goal runs, to stop in the current file. This needs an active run.
    if (a.name.empty() && run_active) uidebug_stop_in_current_file(session);
    return run(uidebug_goal{GOAL_LINE, std::atoi(a.third.c_str()), number, line, 0, jump});
}

// Compares without regard to case and accepts longer lines. In command the longer prefixes must
// therefore be tested before the shorter ones: ll, lc and lp before l, and "jx " before j.
bool starts(const char *line, const char *prefix) { return strncasecmp(line, prefix, std::strlen(prefix)) == 0; }

// One command; returns a run result, or 1 when no run command was given.
// *quiet suppresses the next listing.
int32_t command(char *line, bool *quiet) {
    *quiet = false;
    if (std::strcmp(line, "+") == 0) {
        repeat_on = true;
    } else if (std::strcmp(line, "-") == 0) {
        repeat_on = false;
    } else if (std::strcmp(line, "?") == 0) {
        print_help();
    } else if (strcasecmp(line, "lb") == 0) {
        list_breakpoints();
        *quiet = true;
    } else if (starts(line, "ll")) {
        bool word = false;
        // strtok cuts up the caller's line in place, so the text after "ll" cannot be used again
        // afterwards.
        for (char *w = std::strtok(line + 2, " \t"); w != nullptr; w = std::strtok(nullptr, " \t")) {
            word = true;
            if (std::isdigit(static_cast<unsigned char>(w[0]))) {
                // Words are taken by kind, and a file name resets the line to 1. "ll file 40"
                // therefore starts at 40, while "ll 40 file" starts at 1.
                list_start = std::atoi(w);
            } else {
                std::snprintf(list_file, sizeof list_file, "%s", w);
                list_start = 1;
            }
        }
        list_requested = true;
        // A new place starts its listing there, not one page on.
        if (word) shown_explicit = false;
    } else if (starts(line, "lc")) {
        // Forgets both the old page and the old file, which sends list_source back to the
        // execution point.
        list_start = -1;
        list_file[0] = '\0';
        list_requested = true;
        shown_explicit = false;
    } else if (starts(line, "lp")) {
        list_start = list_start - list_count < 0 ? 1 : list_start - list_count;
        list_requested = true;
        shown_explicit = false;
    } else if (starts(line, "l")) {
        // A bare l changes nothing here; the ordinary listing that follows the command does the
        // work.
        if (line[1] != '\0') list_count = std::atoi(line + 1);
    } else if (starts(line, "ca")) {
        uidebug_clear_breakpoints(session);
    } else if (starts(line, "b")) {
        *quiet = !set_breakpoint(line + 1);
    } else if (starts(line, "d")) {
        delete_breakpoint(line + 1);
    } else if (starts(line, "v ")) {
        view_variables(session, line + 2, false);
        *quiet = true;
    } else if (starts(line, "v$ ")) {
        view_variables(session, line + 3, true);
        *quiet = true;
    } else if (strcasecmp(line, "g") == 0) {
        // An exact match, so that g followed by arguments falls through to run_to_location below.
        return run(uidebug_goal{GOAL_BREAKPOINTS, 1, 0, 0, 0, 0});
    } else if (starts(line, "g")) {
        return run_to_location(line + 1, false);
    } else if (starts(line, "x")) {
        return run(uidebug_goal{GOAL_COUNT, std::atoi(line + 1), 0, 0, 0, 0});
    } else if (starts(line, "jx ")) {
        return run(uidebug_goal{GOAL_COUNT, std::atoi(line + 3), 0, 0, 0, 1});
    } else if (starts(line, "j")) {
        return run_to_location(line + 1, true);
    } else if (strcasecmp(line, "o") == 0) {
        return run(uidebug_goal{GOAL_STEP_OUT, 1, 0, 0, 0, 0});
    } else if (strcasecmp(line, "q") == 0 || line[0] == 27) {
        // 27 is the Escape character. finish_run returns UIDEBUG_INTERRUPTED, which ends the loop
        // in debug_program.
        return finish_run();
    } else {
        // A line that begins with a carriage return (13) is replaced by the stored step command,
        // so line must have room for TERM_LINE_MAX characters. With nothing stored it becomes
        // empty and falls through to result 1.
        if (line[0] == 13 && repeat_on) std::snprintf(line, TERM_LINE_MAX, "%s", last_command);
        if (starts(line, "n") || starts(line, "s")) {
            // Just n and s commands are stored, so pressing on after a listing or a breakpoint
            // command repeats the last step and not that command.
            std::snprintf(last_command, sizeof last_command, "%s", line);
            const int32_t kind = starts(line, "n") ? GOAL_STEP_OVER : GOAL_STEP_INTO;
            // atoi skips blanks, so "n 5" and "n5" both give 5; without a number the count passed
            // is 0.
            return run(uidebug_goal{kind, std::atoi(line + 1), 0, 0, 0, 0});
        }
    }
    return 1;
}

// The program to debug: a compiled file is loaded, a source file compiled.
ProgramHandle_t *open_program(const char *file) {
    const size_t n = std::strlen(file);
    if (n > 4 && strcasecmp(file + n - 4, ".mxc") == 0) {
        char name[TERM_PATH_MAX];
        std::snprintf(name, sizeof name, "%s", file);
        // The search gets a writable copy. A name too long for the copy is refused rather than
        // looked up in its shortened form.
        if (n >= sizeof name || MOXEL_SearchSourcePath(main_workspace, name) != 0) return nullptr;
        return MOXEL_LoadProgram(main_workspace, name);
    }
    return MOXEL_CompileFile(main_workspace, file, 0, 0);
}

}  // namespace

// Listing state starts afresh on each call, while the session, list_count, repeat_on and the saved
// procedure breakpoints carry over. The old program is dropped before a new one is opened.
void debug_program(const char *file) {
    last_command[0] = '\0';
    list_requested = false;
    shown_explicit = false;
    list_start = -1;
    list_file[0] = '\0';
    drop_current_program();
    // Created on first use and then kept for later invocations.
    if (session == nullptr) session = uidebug_create(main_workspace, nullptr, 1);
    if (session == nullptr) return;

    char translated[TERM_PATH_MAX];
    std::string searched;
    if (!translate_source(file, &searched, translated)) {
        const std::string text = "File translation error: " + searched + "\n";
        MOXEL_ErrorOutput(text.c_str());
        return;
    }
    // A non-empty translated names a file made for this invocation. It is opened in place of the
    // original and has to be removed on each way out from here.
    current_program = open_program(translated[0] != '\0' ? translated : file);
    if (current_program == nullptr) {
        set_empty_program();
        std::printf("%s compile error\n", file);
        if (translated[0] != '\0') std::remove(translated);
        return;
    }
    char found[TERM_PATH_MAX];
    std::snprintf(found, sizeof found, "%s", file);
    MOXEL_SearchSourcePath(main_workspace, found);
    // Must come before start_run, which would otherwise set the previous program's procedure
    // breakpoints in this one.
    if (last_debugged[0] != '\0' && std::strcmp(last_debugged, found) != 0) saved_procs.clear();
    std::snprintf(last_debugged, sizeof last_debugged, "%s", found);

    if (start_run() != 0) {
        std::printf("%s debug error\n", file);
    } else {
        bool quiet = false;
        for (;;) {
            if (!quiet) list_source();
            std::printf("(DEBUG [%ld] <%s>) ", long(uidebug_get_status(session)), repeat_on ? last_command : "");
            std::fflush(stdout);
            interrupt_flag.store(0);
            settle_interrupts();
            char line[TERM_LINE_MAX];
            const int n = read_input_line(line, sizeof line - 1);
            if (interrupt_flag.load() != 0 || n < 0) {
                MOXEL_Output("\n");
                quiet = false;
                continue;
            }
            // The end of input acts like q, so the debugger closes the run in the usual way.
            if (n == 0) std::strcpy(line, "q");
            size_t length = std::strlen(line);
            if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
            const int32_t r = command(line, &quiet);
            // 1 means no run command was given and 0 that the program has stopped but can
            // continue; other results leave the loop.
            if (r == 1 || r == 0) continue;
            const long count = uidebug_get_status(session);
            if (r == UIDEBUG_ENDED)
                std::printf("Program done after %ld lines of execution\n", count);
            else if (r == UIDEBUG_ABORTED)
                std::printf("Program abort during line of execution %ld\n", count);
            else
                std::printf("User interrupt during line of execution %ld\n", count);
            break;
        }
    }
    // Does nothing when the run was already closed inside the loop or did not start.
    finish_run();
    // Line breakpoints last one invocation.
    uidebug_clear_line_breakpoints(session);
    if (translated[0] != '\0') std::remove(translated);
    std::fflush(stdout);
}
