// The compile front end: finds and reads source files and texts, processes
// directives and #include, writes line, file and end records into the code
// buffer, autoloads undefined procedures and reports every error. There is
// no statement compiler: every statement that survives conditional
// compilation is refused with 455.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/loader/loader_internal.h"
#include "kernel/platform/platform.h"

namespace {

// Turns a source file or a text into the program record's code buffer and collects the errors on
// the way. compile_driver prepares the record through init_extfiles, runs compile_file_source or
// compile_string_source, and drops the helper tables afterwards. Both front ends read their first
// source and then repeat passes: undefined symbols are looked up, and report_undefined_symbols
// names a further source to open, until none is left or something fails. compile_source_lines
// handles one opened file and reaches itself again through include_file. error_count,
// directive_error_count and fatal_state in the record carry the outcome, and set_code_length turns
// a nonzero one into length 0.
constexpr size_t CODE_BUFFER_START = 65536;
constexpr size_t EXTERNAL_LIST_SIZE = 512;
constexpr size_t UNDEFINED_TABLE_START = 1024;
// Largest source file read into memory.
constexpr size_t SOURCE_FILE_LIMIT = size_t{1} << 30;

// An open source: its text and its registry number. The text is freed on
// the way out even when a failed allocation cuts the compile short.
struct open_source {
    source_stream in;
    char *block = nullptr;
    int32_t file = 0;

    open_source() = default;
    open_source(const open_source &) = delete;
    open_source &operator=(const open_source &) = delete;
    ~open_source() { plat_free(block); }
};

// The name is traced before the text is freed, and the pointer is cleared so that the destructor
// does not free the block a second time.
void close_source(cpd *program, open_source &src) {
    workspace_state *ws = program->workspace;
    if (ws->compiler_trace == 1 || ws->compiler_trace == 2) {
        char name[SRCFILE_NAME_MAX] = {};
        if (ws->registry != nullptr)
            srcfile_name(ws->registry, src.file, name);
        error_log(ws, "Closing: %s\n", name);
    }
    plat_free(src.block);
    src.block = nullptr;
}

bool readable_file(const char *path) {
    plat_file_status status{};
    return plat_stat(path, &status) && status.regular;
}

// Tries name in each directory of the list, as given and in lower case.
bool find_along(const char *list, char *name, size_t size) {
    if (list == nullptr)
        return false;
    const char *rest = list;
    for (;;) {
        // The candidate starts from the bare name in each round, since the previous round may have
        // left a directory's path in it. The caller's name changes only when a file is found.
        char candidate[LOADER_PATH_MAX];
        std::snprintf(candidate, sizeof candidate, "%s", name);
        rest = next_path_candidate_nonempty(candidate, rest, sizeof candidate);
        if (rest == nullptr)
            return false;
        if (loader_find_file(candidate, sizeof candidate)) {
            std::snprintf(name, size, "%s", candidate);
            return true;
        }
    }
}

// What open_source_file gives for an autoload source that does not exist:
// the symbol goes back to the undefined list, no error is reported.
constexpr int32_t SOURCE_AUTOLOAD_MISSING = -2;

// Opens a source by name (LOADER_PATH_MAX bytes, changed to the found path).
// 0 opened; else ERR_FILE_NOT_FOUND, ERR_NO_MEMORY, ERR_INVALID_FILENAME or
// SOURCE_AUTOLOAD_MISSING.
int32_t open_source_file(cpd *program, char *name, open_source &src) {
    workspace_state *ws = program->workspace;
    size_t length = std::strlen(name);
    // Quotes come off only as a pair, and a name that had them is also cut at its first blank:
    // a.mx b in quotes becomes a.mx.
    if (length >= 2 && name[0] == '"' && name[length - 1] == '"') {
        std::memmove(name, name + 1, length - 2);
        name[length - 2] = '\0';
        if (char *blank = std::strchr(name, ' '))
            *blank = '\0';
    }
    backslashes_to_slashes(name);
    bool autoload = false;
    // The form symbol|reference asks for the source of a symbol: foo|bar looks for foo.mx. Both
    // parts are kept in the record, where the undefined list and the trace need them after name
    // has been overwritten.
    if (char *bar = std::strchr(name, '|')) {
        *bar = '\0';
        std::snprintf(program->pending_autoload_symbol, sizeof program->pending_autoload_symbol, "%s", name);
        std::snprintf(program->pending_autoload_ref, sizeof program->pending_autoload_ref, "%s", bar + 1);
        std::snprintf(name, LOADER_PATH_MAX, "%s.mx", program->pending_autoload_symbol);
        autoload = true;
    } else if (std::strchr(name, '#') != nullptr) {
        return ERR_INVALID_FILENAME;  // the internal reference forms are no file names
    }
    if (name[0] == '.' && normalize_path(name) != 0)
        return ERR_INVALID_FILENAME;

    bool found = loader_find_file(name, LOADER_PATH_MAX);
    if (!found && name[0] != '/')
        found = find_along(ws->src_path, name, LOADER_PATH_MAX);
    if (!found) {
        if (!autoload)
            return ERR_FILE_NOT_FOUND;
        undeftab_add_star(program, program->pending_autoload_symbol, program->pending_autoload_ref);
        program->pending_autoload_symbol[0] = '\0';
        program->pending_autoload_ref[0] = '\0';
        return SOURCE_AUTOLOAD_MISSING;
    }
    if (ws->compiler_trace == 1 || ws->compiler_trace == 2) {
        if (autoload)
            error_log(ws, "Opening: %s for %s from %s\n", name, program->pending_autoload_symbol,
                      program->pending_autoload_ref);
        else
            error_log(ws, "Opening: %s\n", name);
    }
    // Normalizing before registration gives different spellings of a path one name, which the
    // comparison of registry numbers in include_file depends on.
    if (normalize_path(name) != 0)
        return ERR_FILE_NOT_FOUND;
    size_t size = 0;
    if (!plat_read_file(name, SOURCE_FILE_LIMIT, &src.block, &size))
        return ERR_FILE_NOT_FOUND;
    src.in = source_stream{src.block, size, 0};
    // A workspace without a registry ends here as well: the number stays 0, and 0 is taken as out
    // of memory. The text is freed at once and the pointer cleared for the destructor.
    src.file = ws->registry != nullptr ? srcfile_register(ws->registry, name) : 0;
    if (src.file == 0) {
        plat_free(src.block);
        src.block = nullptr;
        return ERR_NO_MEMORY;
    }
    return 0;
}

// Writes without asking for room, so code_write must not be null; both callers test that, since a
// failed growth leaves it null.
void append_end_word(cpd *program) {
    // The buffer's reserve behind its limit always holds this word.
    const uint32_t word = OPC_end_of_code;
    std::memcpy(program->code_write, &word, 4);
    program->code_write += 4;
}

// Returns 0 and leaves fatal_state alone, so reading goes on and later statements are reported
// too. The count raised here is what makes the pass fail.
int32_t compile_statement(cpd *program, const std::string &statement, int32_t file, int32_t line) {
    compile_report(program, ERR_CANNOT_COMPILE, statement.c_str(), file, line);
    program->error_count++;
    return 0;
}

bool starts_with_nocase(const std::string &text, const char *word) {
    const size_t n = std::strlen(word);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// The files being read, the innermost first: an #include of a file already
// on the chain would never end, and neither would a chain without bound.
struct include_chain {
    const include_chain *outer;
    int32_t file;
    int depth;  // 0 for the file the compile started with
};
// Depths run from 0 to 31: a file at depth 30 may include one more, while an #include in a file at
// depth 31 is refused.
constexpr int INCLUDE_DEPTH_MAX = 32;

// Reads one source file's items; 0 when its reading ended, 1 when the whole
// compile must stop.
int compile_source_lines(cpd *program, const include_chain &chain, std::string &item, source_stream &in,
                         int32_t *start_line, int32_t *line);

// An #include that cannot be read fails the compile: a program without the
// included text must not pass as compiled.
int include_file(cpd *program, const include_chain &chain, std::string &item, int32_t statement_line) {
    const int32_t file = chain.file;
    std::string name = item.substr(std::strlen(DIRECTIVE_INCLUDE) + 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    char path[LOADER_PATH_MAX];
    std::snprintf(path, sizeof path, "%s", name.c_str());
    // A bar would make open_source_file treat the name as an autoload request, so it is refused
    // before opening.
    if (std::strchr(path, '|') != nullptr) {
        compile_report(program, ERR_INVALID_FILENAME, name.c_str(), file, statement_line);
        program->error_count++;
        return 1;
    }
    open_source src;
    const int32_t e = open_source_file(program, path, src);
    if (e == SOURCE_AUTOLOAD_MISSING) {
        char text[LOADER_PATH_MAX + 80];
        std::snprintf(text, sizeof text, "GACK: This is the uderr case: file name %s, line number %d", path, 1);
        plat_write_stdout(text);
        program->error_count++;
        return 1;
    }
    if (e != 0) {
        compile_report(program, e, e == ERR_NO_MEMORY ? nullptr : name.c_str(), file, statement_line);
        program->error_count++;
        return 1;
    }
    // The chain is walked by registry number from the including file outwards. A file that was
    // included earlier and has ended is no longer on it, so including it twice in a row is
    // allowed.
    bool repeated = chain.depth + 1 >= INCLUDE_DEPTH_MAX;
    for (const include_chain *c = &chain; c != nullptr && !repeated; c = c->outer)
        repeated = c->file == src.file;
    if (repeated) {
        close_source(program, src);
        compile_report(program, ERR_TOO_MANY_INCLUDES, name.c_str(), file, statement_line);
        program->error_count++;
        return 1;
    }
    if (program->lines_on && emit_file_record(program, src.file, 1, &program->code_write) != 0) {
        close_source(program, src);
        compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, file, statement_line);
        return 1;
    }
    int32_t start = 1, running = 1;
    const include_chain inner{&chain, src.file, chain.depth + 1};
    // The nested reading overwrites item, so the directive's text is gone after this call; the
    // caller reads its next item before using item again.
    const int nested = compile_source_lines(program, inner, item, src.in, &start, &running);
    close_source(program, src);
    if (nested != 0)
        return 1;
    if (program->lines_on && emit_file_record(program, file, statement_line, &program->code_write) != 0) {
        compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, file, statement_line);
        return 1;
    }
    return 0;
}

int compile_source_lines(cpd *program, const include_chain &chain, std::string &item, source_stream &in,
                         int32_t *start_line, int32_t *line) {
    const int32_t file = chain.file;
    int at_end = 0;
    int r = 0;
    while (!at_end) {
        r = read_directive_line(item, in, start_line, line, &at_end);
        if (r < 0)
            break;
        if (item.empty())
            continue;
        if (stop_for_this_thread()) {
            print_break_message(*line);
            return 1;
        }
        const int32_t statement_line = *start_line;
        // Tested ahead of the other directives and regardless of skipping: any item beginning with
        // #s or #S goes to compile_srcfile_directive.
        if (item[0] == '#' && item.size() > 1 && (item[1] == 'S' || item[1] == 's')) {
            compile_srcfile_directive(program, item.c_str());
        } else if (starts_with_nocase(item, DIRECTIVE_INCLUDE) && item.size() > std::strlen(DIRECTIVE_INCLUDE) &&
                   item[std::strlen(DIRECTIVE_INCLUDE)] == ' ') {
            // An #include in a skipped part is not even opened, so a missing file there is no
            // error.
            if (!program->skipping && include_file(program, chain, item, statement_line) != 0)
                return 1;
        } else if (item[0] == '#') {
            // Runs while skipping as well, because the directive that ends a skipped part has to
            // be seen.
            if (const int32_t e = eval_if_directive(program, item.c_str()); e != 0) {
                compile_report(program, e, item.c_str(), file, statement_line);
                return 1;
            }
        } else if (!program->skipping) {
            if (program->define_count > 0)
                apply_defines(program, item);
            if (program->lines_on && statement_line != program->last_record_line) {
                program->last_statement = program->code_write;
                if (emit_line_record(program, statement_line, &program->code_write) != 0) {
                    compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, file, statement_line);
                    return 1;
                }
                program->last_record_line = statement_line;
            }
            compile_statement(program, item, file, statement_line);
        }
        // Returning 0 ends this file only; in an including file the same test then ends its loop,
        // and pass_done deals with the state.
        if (program->fatal_state != 0)
            return 0;
    }
    if (r < 0) {
        // The reader's negative results are mapped to error numbers: -4 is an open C comment, -3
        // an open @ comment, and a code without an entry becomes a syntax error.
        const int32_t number = r == -ERR_STRING_NOT_CLOSED ? ERR_STRING_NOT_CLOSED
                               : r == -4                   ? ERR_OPEN_C_COMMENT
                               : r == -3                   ? ERR_OPEN_AT_COMMENT
                                                           : ERR_SYNTAX;
        compile_report(program, number, item.empty() ? nullptr : item.c_str(), file, *start_line);
    }
    return 0;
}

// Read the result as zero or nonzero, not as a count: pass_done copies error_count into
// fatal_state, so 3 refused statements add up to 6. A stopped compile gives 1.
int32_t check_if_balance(cpd *program) {
    if (stop_for_this_thread())
        return 1;
    if (program->if_depth != 0) {
        error_log(program->workspace, "#IF without #ENDIF\n");
        program->error_count++;
    }
    return program->fatal_state + program->directive_error_count + program->error_count;
}

// The end of a pass: the fatal state takes the error count unless memory
// ran out; true when the compile goes on.
bool pass_done(cpd *program) {
    // Tested before the copy below, because a single ordinary error also makes fatal_state 1 and
    // would then be reported as lack of memory. Callers leave their loop on false, so the function
    // does not run again on that value.
    if (program->fatal_state == 1)
        compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, 0, 0);
    else if (program->error_count != 0)
        program->fatal_state = program->error_count;
    return program->fatal_state == 0 && !stop_for_this_thread();
}

// Any failure or a stop gives length 0, so a partly written buffer does not count as code.
void set_code_length(cpd *program) {
    const bool failed = stop_for_this_thread() || program->fatal_state != 0 || program->error_count != 0 ||
                        program->directive_error_count != 0;
    program->code_length = failed || program->code_write == nullptr ? 0 : int32_t(program->code_write - program->code);
}

int32_t compile_file_source(cpd *program, const char *file_name) {
    program->brief_report = 1;
    program->error_count = 0;
    program->directive_error_count = 0;
    program->fatal_state = 0;
    std::string item;
    char name[LOADER_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", file_name);
    bool first = true;
    for (;;) {
        open_source src;
        const int32_t e = open_source_file(program, name, src);
        if (e == ERR_FILE_NOT_FOUND || e == ERR_NO_MEMORY || e == ERR_INVALID_FILENAME) {
            compile_report(program, e, e == ERR_NO_MEMORY ? nullptr : name, 0, 0);
            program->code_length = 0;
            return 1;
        }
        if (e == 0) {
            int32_t start = 1, running = 1;
            if (first && program->lines_on && emit_file_record(program, src.file, 1, &program->code_write) != 0)
                compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, src.file, 1);
            else
                compile_source_lines(program, include_chain{nullptr, src.file, 0}, item, src.in, &start, &running);
            close_source(program, src);
        }
        // The end word closes the main program after the first pass only; what later rounds add to
        // the buffer comes behind it.
        if (first && program->error_count == 0 && program->code_write != nullptr)
            append_end_word(program);
        if (!pass_done(program))
            break;
        if (program->workspace->autoload_mode == 2) {
            if (first) {
                if (resolve_undefined_symbols(program, 16))
                    resolve_undefined_symbols(program, 8);
            } else {
                resolve_undefined_symbols(program, 1);
            }
        }
        // name is overwritten with the next source to open; a false answer means that nothing is
        // left to load.
        if (!report_undefined_symbols(program, name, 0, 0) || program->source_name_override != nullptr)
            break;
        if (first) {
            if (emit_code_word(program, &program->code_write, OPC_src_line_record) != 0 ||
                emit_code_word(program, &program->code_write, 0) != 0) {
                compile_report(program, ERR_PROGRAM_NO_MEMORY, nullptr, 0, 0);
                program->fatal_state = 1;
                break;
            }
        }
        first = false;
        program->brief_report = 0;
    }
    set_code_length(program);
    return check_if_balance(program);
}

int32_t compile_string_source(cpd *program, const char *text) {
    program->brief_report = 0;
    program->error_count = 0;
    program->directive_error_count = 0;
    program->fatal_state = 0;
    std::string statement;
    const char *rest = text;
    while (rest != nullptr) {
        if (stop_for_this_thread()) {
            output_text("\n<Break>\n");
            break;
        }
        // Null ends the loop before statement is looked at, so the text's last statement must come
        // back with a non-null rest.
        rest = next_text_statement(program, statement, rest);
        if (rest == nullptr)
            break;
        if (statement.find_first_not_of(' ') == std::string::npos)
            continue;
        if (program->define_count > 0)
            apply_defines(program, statement);
        compile_statement(program, statement, 0, 0);
        if (program->fatal_state != 0)
            break;
    }
    bool first = true;
    // Left uninitialized: report_undefined_symbols fills it before open_source_file reads it.
    char name[LOADER_PATH_MAX];
    for (;;) {
        if (program->error_count == 0 && program->code_write != nullptr)
            append_end_word(program);
        if (!pass_done(program))
            break;
        if (program->workspace->autoload_mode == 2) {
            if (first && resolve_undefined_symbols(program, 16))
                resolve_undefined_symbols(program, 8);
            resolve_undefined_symbols(program, 1);
        }
        first = false;
        if (!report_undefined_symbols(program, name, 0, 0) || program->source_name_override != nullptr)
            break;
        open_source src;
        const int32_t e = open_source_file(program, name, src);
        // open_source_file has put the symbol back into the undefined list, so the next round
        // deals with it.
        if (e == SOURCE_AUTOLOAD_MISSING)
            continue;
        if (e != 0) {
            program->code_length = 0;
            return 1;
        }
        int32_t start = 1, running = 1;
        compile_source_lines(program, include_chain{nullptr, src.file, 0}, statement, src.in, &start, &running);
        close_source(program, src);
    }
    set_code_length(program);
    return check_if_balance(program);
}

// Sets up the record for a compile: settings, a fresh code buffer, the
// external-file list and, once per workspace, the default catalogs.
int init_extfiles(workspace_state *ws, cpd *program) {
    program->workspace = ws;
    program->lines_on = ws->line_numbers;
    program->make = ws->make;
    // A record may be compiled again, so the earlier code is released first; code must be null or
    // a heap block on entry.
    plat_free(program->code);
    program->code = static_cast<uint8_t *>(plat_calloc(1, CODE_BUFFER_START));
    if (program->code == nullptr) {
        program->code_capacity = 0;
        program->code_limit = nullptr;
        program->code_write = nullptr;
        return 1;
    }
    program->code_capacity = int32_t(CODE_BUFFER_START);
    // The limit stays CODE_RESERVE bytes short of the end, which is the room append_end_word
    // writes into without growing the buffer.
    program->code_limit = program->code + CODE_BUFFER_START - CODE_RESERVE;
    program->code_write = program->code;
    program->code_length = 0;
    program->last_record_line = 0;
    plat_free(program->external_files);
    program->external_files = static_cast<char *>(plat_calloc(1, EXTERNAL_LIST_SIZE));
    program->external_capacity = program->external_files != nullptr ? int32_t(EXTERNAL_LIST_SIZE) : 0;
    if (program->external_files == nullptr)
        output_text("WARNING: Allocate failed for cpd->extfiles.\n");
    // The user library wins when both are set. Once a catalog is there, later compiles leave the
    // list alone.
    if (ws->catalog_count == 0) {
        const char *word = ws->user_lib ? "user" : ws->moxel_lib ? "moxel" : nullptr;
        if (word != nullptr)
            compile_library_statement(program, &word, 0, 0, 0);
    }
    return 0;
}

}  // namespace

bool stop_for_this_thread() { return check_stop() != 0; }

// error_count is not raised here: the callers that want the error counted do so beside the call.
void compile_report(cpd *program, int32_t number, const char *text, int32_t file, int32_t line) {
    report_compile_error(program, number, text, file, line, program->srcfile_name, program->srcline,
                         &program->report_count, program->brief_report);
}

int loader_find_file(char *name, size_t size) {
    if (readable_file(name))
        return 1;
    // File names on this system are case-sensitive: the name's last part is
    // tried once more in lower case.
    const size_t length = std::strlen(name);
    if (length >= size)
        return 0;
    char lower[LOADER_PATH_MAX];
    if (length >= sizeof lower)
        return 0;
    std::memcpy(lower, name, length + 1);
    // Only the part after the directories is lowered: /Src/Foo.MX is tried again as /Src/foo.mx. A
    // name that is already in lower case is not looked up twice.
    const size_t part = size_t(path_file_part(name) - name);
    bool changed = false;
    for (size_t i = part; i < length; ++i) {
        const char c = char(std::tolower(static_cast<unsigned char>(lower[i])));
        changed = changed || c != lower[i];
        lower[i] = c;
    }
    if (!changed || !readable_file(lower))
        return 0;
    std::memcpy(name, lower, length + 1);
    return 1;
}

// Gives 0 for success. The code stays in the record for the caller, while the undefined table and
// the external-file list serve only this compile and are freed at its end.
int32_t compile_driver(cpd *program, int mode, const char *text, const char *file_name, int readonly_compile,
                       int readonly_run, int *stopped) {
    workspace_state *ws = program->workspace;
    *stopped = 0;
    if (init_extfiles(ws, program) != 0)
        return 1;
    program->readonly_compile = readonly_compile;
    program->readonly_run = readonly_run;
    plat_free(program->undefined_table);
    program->undefined_table = static_cast<char *>(plat_calloc(1, UNDEFINED_TABLE_START));
    program->undefined_capacity = program->undefined_table != nullptr ? int32_t(UNDEFINED_TABLE_START) : 0;
    if (program->undefined_table == nullptr) {
        output_text("Allocate failed for undeftab. Notify Orvane Systems.\n");
        plat_free(program->external_files);
        program->external_files = nullptr;
        return 1;
    }
    program->reference_marking = 1;
    // Mode 1 makes the lookup with 1 here, ahead of the source; mode 2 leaves it to the passes,
    // when the source's undefined symbols are known.
    if (ws->autoload_mode != 0) {
        resolve_undefined_symbols(program, 4);
        if (ws->autoload_mode == 1)
            resolve_undefined_symbols(program, 1);
    }
    read_used_libraries(program);
    // Only mode 2 reads a file; any other mode compiles the text, and a null argument is taken as
    // an empty one.
    const int32_t result = mode == 2 ? compile_file_source(program, file_name != nullptr ? file_name : "")
                                     : compile_string_source(program, text != nullptr ? text : "");
    *stopped = stop_for_this_thread() ? 1 : 0;
    plat_free(program->undefined_table);
    program->undefined_table = nullptr;
    program->undefined_capacity = 0;
    plat_free(program->external_files);
    program->external_files = nullptr;
    write_used_libraries(ws, program);
    return result;
}
