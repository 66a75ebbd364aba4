// ascor's run: the command line, the banner and command summary, statements
// read from the command file and recognised by keyword, the three passes,
// the conversion and the fatal exit.
#include <cstdarg>
#include <cstring>
#include <new>

#include "ascor/ascor.h"
#include "ascor/ascor_internal.h"
#include "kernel/base/base.h"

namespace ascor {

namespace {

// Carries one run from the command line to its exit code, with all its data in a single state
// object. The command file is read three times, for settings, INVAR and OUTVAR, so statements may
// stand in any order in it. Errors in the settings are counted and reported together before the
// run stops; later ones stop it at once. Stopping means fatal: it cleans up, prints its message
// and throws fatal_exit, which ascor_main turns into -1.
void print_banner(state &st) {
    say(st, "\nASCOR Version 3.2.0  ( %s )\n", __DATE__);
    say(st, "ASCII Conversion Utility\n\n");
}

void print_command_summary(state &st) {
    static const char *const lines[] = {
        "",
        " =========================== ASCOR command summary ============================",
        "",
        "INput VARiables:        $ character,  # numeric(default) toggle",
        "  soft delimited -> INVAR age $sex #pay nvar[1:10] $svar[005];",
        "  hard delimited -> INVAR DELIMIT(,N) age $sex svar[01:3];",
        "  packed ASCII   -> INVAR RECORD = 80 $(1,1) sex #(*,8.2) vol[4] (60,10) total;",
        "",
        "OUTput VARiables for delimited input files:",
        "  OUTVAR age svar001 svar003 nvar[02-6];",
        "",
        "INPUT input_file;                  ASCII input file",
        "OUTPUT output_file;                MOXEL data set",
        "OUTTYP D;      [ D ]               I - integer,  F - float,  D - double",
        "APPEND;        [ NOAPPEND ]        append data to existing data file",
        "NOCHECK;       [ CHECK ]           don't check/reset record length and type",
        "PRESERVECASE;  [ NOPRESERVECASE ]  preserve case of variable names",
        "MSYM &;        [ . ]               missing value character",
        "COMPLEX;       [ REAL ]            convert as complex data ( x + yi )",
        "",
    };
    for (const char *line : lines) say(st, "%s\n", line);
}

// Completes a name in place; a name that cannot be completed stays as it is.
void complete_name(std::string &name) {
    char buffer[2 * PATH_BUFFER];
    // A backslash separates as '/' does, also in a name that cannot be completed.
    for (char &c : name)
        if (c == '\\') c = '/';
    // The copy needs room for its closing NUL, so a name exactly as long as the buffer is already
    // too long.
    if (name.size() >= sizeof buffer) return;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    // Works on the copy, so that a failure leaves the name with only its separators changed.
    if (normalize_path(buffer) == 0) name = buffer;
}

// The next character of the command file, read as text: CR LF is one line
// feed. -1 at the end.
int next_command_char(state &st) {
    const int c = plat_file_getc(st.command);
    if (c != '\r') return c;
    const int next = plat_file_getc(st.command);
    if (next == '\n') return '\n';
    // A CR without LF is returned as itself, and the character read ahead goes back for the next
    // call.
    plat_file_ungetc(st.command, next);
    return c;
}

// Reads one statement ended by ';' into st.statement: comments dropped,
// leading white space skipped, tabs stored as blanks. False at the end of
// the file (text after the last ';' is never a statement).
bool read_statement(state &st) {
    st.statement.clear();
    size_t since_line = 0;  // characters stored since the start or the last line feed
    for (;;) {
        int c = next_command_char(st);
        if (c < 0) return false;
        // A comment may stand anywhere, even inside a word, and leaves nothing behind: IN@x@PUT
        // reads as INPUT. A ';' within it does not end the statement.
        if (c == '@') {
            do {
                c = next_command_char(st);
                if (c < 0) fatal(st, "ASCOR - Open comment");
            } while (c != '@');
            continue;
        }
        if (st.statement.empty() && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
        // An empty statement is returned too, so a doubled ';' is reported by pass_settings as an
        // illegal command.
        if (c == ';') return true;
        if (c == '\t') {
            const size_t blanks = since_line % 8 == 0 ? 8 : since_line % 8;
            st.statement.append(blanks, ' ');
            since_line += blanks;
        } else {
            st.statement.push_back(static_cast<char>(c));
            since_line = c == '\n' ? 0 : since_line + 1;
        }
        // Tested after storing, so a statement of exactly STATEMENT_LIMIT characters is still
        // accepted.
        if (st.statement.size() > STATEMENT_LIMIT) fatal(st, "ASCOR - Statement too long");
    }
}

// The values index keywords, so both lists must keep the same order. KW_NONE comes last and serves
// as the number of keywords and as the answer for no match.
enum keyword_id {
    KW_INPUT, KW_OUTPUT, KW_OUTTYP, KW_COMPLEX, KW_MSYM, KW_APPEND, KW_CHECK, KW_DATA, KW_VPAD, KW_PRESERVECASE,
    KW_NOAPPEND, KW_NOCHECK, KW_NODATA, KW_NOVPAD, KW_NOPRESERVECASE, KW_INVAR, KW_OUTVAR, KW_NONE
};

// In the order of recognition: the first keyword the statement begins with wins.
const char *const keywords[] = {
    "INPUT", "OUTPUT", "OUTTYP", "COMPLEX", "MSYM", "APPEND", "CHECK", "DATA", "VPAD", "PRESERVECASE",
    "NOAPPEND", "NOCHECK", "NODATA", "NOVPAD", "NOPRESERVECASE", "INVAR", "OUTVAR",
};

// Compares beginnings without regard to case and does not look at what follows, so OUTTYPE counts
// as OUTTYP. The table must be in upper case. No keyword now begins another; a new one that
// extends an existing keyword must be placed before it.
keyword_id recognize(const std::string &s) {
    for (int k = 0; k < KW_NONE; ++k) {
        const size_t n = std::strlen(keywords[k]);
        if (s.size() < n) continue;
        size_t i = 0;
        while (i < n && to_upper(s[i]) == keywords[k][i]) ++i;
        if (i == n) return static_cast<keyword_id>(k);
    }
    return KW_NONE;
}

// The argument: from one character after the keyword, leading commas,
// blanks and line feeds skipped.
const char *argument(const std::string &s, keyword_id k, const char **end) {
    const size_t length = std::strlen(keywords[k]);
    // In "MSYM &" the keyword ends at index 4 and the argument starts at 5, whatever character
    // stands between. A bare keyword gives an empty argument. The pointers lead into the statement
    // and hold only until it is next changed.
    const char *p = s.data() + (s.size() > length ? length + 1 : s.size());
    *end = s.data() + s.size();
    while (p < *end && (*p == ',' || *p == ' ' || *p == '\n')) ++p;
    return p;
}

std::string file_name_argument(const char *p, const char *end) {
    // Takes everything up to the ';', so blanks before it stay part of the name. Longer names are
    // cut to the limit.
    return std::string(p, std::min(size_t(end - p), FILE_NAME_LIMIT));
}

void set_output_name(state &st, std::string name) {
    // An OUTPUT without a name cancels an earlier one, and run then reports that there is no
    // output file.
    if (name.empty()) {
        st.output_name.clear();
        return;
    }
    const size_t dot = name.rfind('.');
    // A dot counts as an extension only after the last separator: res.txt becomes res.dat, while
    // out.v1/res becomes out.v1/res.dat.
    if (dot != std::string::npos && name.find_first_of("/\\", dot) == std::string::npos) name.resize(dot);
    name += ".dat";
    complete_name(name);
    st.output_name = name;
}

void set_output_type(state &st, const char *p, const char *end) {
    st.outtyp_given = true;
    // Only the first character matters, so DOUBLE is read as D. The NUL for an empty argument
    // falls through to the default.
    const char c = p < end ? *p : '\0';
    switch (to_upper(c)) {
    case 'I':
    case '2': st.element_size = 2; return;
    case 'F':
    case '4': st.element_size = 4; return;
    case 'D':
    case '8': st.element_size = 8; return;
    default: break;
    }
    // The precision of 0 keeps printf from reading at p when the argument is empty.
    say(st, "ASCOR - Invalid output type %.*s\n\n", p < end ? 1 : 0, p);
    say(st, "       Use: I or 2 - for 2 byte integer\n");
    say(st, "            F or 4 - for 4 byte floating point\n");
    say(st, "            D or 8 - for 8 byte floating point\n\n");
    say(st, "       Defaulting to 8 byte floating point...\n");
    st.element_size = 8;
}

// Statements apply in file order, so the last of several on one setting wins.
void apply_setting(state &st, keyword_id k) {
    const char *end = nullptr;
    const char *arg = argument(st.statement, k, &end);
    switch (k) {
    case KW_INPUT:
        st.input_name = file_name_argument(arg, end);
        if (!st.input_name.empty()) complete_name(st.input_name);
        break;
    case KW_OUTPUT: set_output_name(st, file_name_argument(arg, end)); break;
    case KW_OUTTYP: set_output_type(st, arg, end); break;
    case KW_COMPLEX: st.complex = true; break;
    case KW_MSYM:
        // Without a symbol the run still reads the remaining statements and stops after this pass,
        // unless a later MSYM supplies one.
        st.missing_symbol_found = arg < end;
        if (st.missing_symbol_found) st.missing_symbol = *arg;
        else say(st, "ASCOR - Missing value symbol not found\n");
        break;
    case KW_APPEND: st.append = true; break;
    case KW_CHECK: st.check = true; break;
    case KW_DATA: st.no_data = false; break;
    case KW_VPAD: st.vpad = true; break;
    case KW_PRESERVECASE: st.preserve_case = true; break;
    case KW_NOAPPEND: st.append = false; break;
    case KW_NOCHECK: st.check = false; break;
    case KW_NODATA: st.no_data = true; break;
    case KW_NOVPAD: st.vpad = false; break;
    case KW_NOPRESERVECASE: st.preserve_case = false; break;
    // Known here only so that pass_settings does not call them illegal; pass_variables handles
    // them.
    case KW_INVAR:
    case KW_OUTVAR:
    case KW_NONE: break;
    }
}

void pass_settings(state &st) {
    while (read_statement(st)) {
        const keyword_id k = recognize(st.statement);
        // A NUL byte would cut the statement short unseen: no statement holds one.
        if (k == KW_NONE || st.statement.find('\0') != std::string::npos) {
            // Reading goes on after an illegal command, so that one run shows them all. The later
            // passes skip such statements silently.
            say(st, "ASCOR - Illegal command: %s\n", st.statement.c_str());
            ++st.errors;
            continue;
        }
        apply_setting(st, k);
    }
}

void rewind_command_file(state &st) {
    if (!plat_file_seek(st.command, 0, PLAT_SEEK_SET)) fatal(st, "ASCOR - Command file <%s> not found", st.command_name.c_str());
}

// Passes 2 and 3: every statement of one keyword.
void pass_variables(state &st, keyword_id wanted) {
    // The pass before has read the file to its end. Several statements of the wanted keyword are
    // parsed one after another in file order.
    rewind_command_file(st);
    while (read_statement(st)) {
        if (recognize(st.statement) != wanted) continue;
        const char *end = nullptr;
        const char *arg = argument(st.statement, wanted, &end);
        if (wanted == KW_INVAR) parse_invar(st, arg, end);
        else parse_outvar(st, arg, end);
    }
}

// Clearing the pointer lets the clean-up and the destructor of state close the same file again
// without effect.
void close_file(plat_file *&file) {
    if (file != nullptr) plat_file_close(file);
    file = nullptr;
}

void run(state &st, int argc, const char *const *argv) {
    // Any second argument that begins with -noc suppresses the banner and also the closing list of
    // file names.
    st.banner = !(argc >= 3 && std::strncmp(argv[2], "-noc", 4) == 0);
    if (st.banner) print_banner(st);
    // Showing the summary is a normal end, so ascor_main returns 0 for it.
    if (argc < 2) {
        print_command_summary(st);
        return;
    }
    st.command_name = argv[1];
    const size_t last_separator = st.command_name.find_last_of("/\\");
    const size_t file_part = last_separator == std::string::npos ? 0 : last_separator + 1;
    // The dot is looked for in the file part alone: jobs.d/first becomes jobs.d/first.cmd.
    if (st.command_name.find('.', file_part) == std::string::npos) st.command_name += ".cmd";
    complete_name(st.command_name);
    plat_file_status status{};
    // A directory opens but reads as nothing: it is no command file.
    if (!plat_stat(st.command_name.c_str(), &status) || !status.directory)
        st.command = plat_file_open(st.command_name.c_str(), "rb");
    if (st.command == nullptr) fatal(st, "ASCOR - Command file <%s> not found", st.command_name.c_str());

    pass_settings(st);
    // These checks only count, so that every complaint is printed before the run stops below. With
    // NODATA a missing input name is not reported as well.
    if (st.input_name.empty() && !st.no_data) {
        say(st, "ASCOR - No input file\n");
        ++st.errors;
    }
    if (st.output_name.empty()) {
        say(st, "ASCOR - No output file\n");
        ++st.errors;
    }
    if (st.no_data) {
        say(st, "ASCOR - NODATA command not supported.\n");
        ++st.errors;
    }
    // The reasons are already printed, so fatal gets an empty text and adds no line.
    if (st.errors > 0 || !st.missing_symbol_found) fatal(st, "%s", "");

    // Comes after the check above, so a command file with bad settings ends the run before a
    // working file is prepared.
    prepare_working_file(st);

    pass_variables(st, KW_INVAR);
    if (st.inputs.empty()) fatal(st, "ASCOR - No input variables");
    if (!st.delimiter_valid) fatal(st, "%s", "");

    // Must follow the INVAR pass, which fills st.inputs; the order of the statements in the file
    // does not matter.
    pass_variables(st, KW_OUTVAR);
    if (st.undefined_names) fatal(st, "%s", "");
    close_file(st.command);

    st.character_output = false;
    // Without OUTVAR the output variables are the input variables, so this loop covers both cases
    // through output_at.
    for (size_t i = 0; i < output_count(st); ++i)
        if (output_at(st, i).type == TYPE_CHARACTER) st.character_output = true;
    settle_element_size(st);
    write_variable_block(st, !st.outputs.empty());

    if (!plat_stat(st.input_name.c_str(), &status) || !status.directory)
        st.input = plat_file_open(st.input_name.c_str(), "rb");
    if (st.input == nullptr) fatal(st, "ASCOR - Can't open input file");
    // One flag for each input variable, cleared before conversion because the converter indexes
    // the list by variable and only raises the values.
    st.character_flags.assign(st.inputs.size(), 0);

    open_working_for_rows(st);
    const int result = st.packed ? convert_packed(st) : convert_delimited(st);
    // The rows are closed whatever the result was; only then is the result passed on to be
    // reported.
    close_working_after_rows(st);

    report_conversion(st, result);
    complete_output(st);

    if (st.banner) {
        say(st, "Command file:  %s\n", st.command_name.c_str());
        say(st, "Input file:    %s\n", st.input_name.c_str());
        say(st, "Output file:   %s\n", st.output_name.c_str());
    }
    close_file(st.input);
}

// What the fatal exit does before its message: files closed, appended
// rows taken back, a working file of this run removed.
void clean_up_for_exit(state &st) {
    close_file(st.command);
    close_file(st.input);
    // Rows are cut back while st.output is still open, and the working file is removed only after
    // it is closed, since some platforms refuse to delete an open file.
    if (st.append) cut_back_appended_rows(st);
    close_file(st.output);
    // A file that was there before the run, or one being appended to, is never removed here.
    if (st.created_working && !st.append && !st.keep_working) plat_remove(st.working_name.c_str());
}

}  // namespace

state::~state() {
    close_file(command);
    close_file(input);
    close_file(output);
}

void say(state &st, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(st.out, format, args);
    va_end(args);
}

void fatal(state &st, const char *format, ...) {
    // Cleaning comes before the message, so the files are already dealt with should building the
    // text run out of memory.
    clean_up_for_exit(st);
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf only measures and uses up its argument list, so the second needs a copy
    // of its own.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length > 0) {
        // One more byte for the closing NUL, which the resize below takes off again.
        std::string message(size_t(length) + 1, '\0');
        std::vsnprintf(message.data(), message.size(), format, again);
        message.resize(size_t(length));
        say(st, "%s\n", message.c_str());
    }
    va_end(again);
    // Throwing instead of exiting lets the callers' destructors run, such as the one that frees
    // the read buffer. Code after a call of fatal is not reached.
    throw fatal_exit{};
}

// Chooses between the lists exactly as output_at does; an index below this count is valid there.
size_t output_count(const state &st) { return st.outputs.empty() ? st.inputs.size() : st.outputs.size(); }

const variable &output_at(const state &st, size_t i) {
    return st.outputs.empty() ? st.inputs[i] : st.outputs[i].var;
}

}  // namespace ascor

int ascor_main(int argc, const char *const *argv, FILE *out, FILE *err) {
    // Declared outside the try so that the handlers can still use it; its destructor closes what
    // is left open.
    ascor::state st;
    st.out = out;
    st.err = err;
    try {
        ascor::run(st, argc, argv);
    } catch (const ascor::fatal_exit &) {
        std::fflush(out);
        return -1;
    } catch (const std::bad_alloc &) {
        // Running out of memory does not pass through fatal, so the clean-up must be called here
        // before the message.
        ascor::clean_up_for_exit(st);
        ascor::say(st, "ASCOR - Insufficient memory\n");
        std::fflush(out);
        return -1;
    }
    std::fflush(out);
    return 0;
}
