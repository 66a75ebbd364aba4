// Preprocessor directives of source files: source positions, conditional
// compilation, text substitution and the line-record switches.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "kernel/loader/loader_internal.h"

namespace {

// Runs one preprocessor directive at a time against the state held in cpd, and rewrites statements
// with the defines gathered so far. eval_if_directive picks the handler by prefix. Conditional
// handlers change if_levels and if_depth, then rebuild the skipping flag that the define, undef,
// line-switch and source-name handlers consult before they take effect. Handlers return 0 or an
// error number, and each failure also raises an error counter or sets fatal_state. apply_defines
// depends on the defines table being filled by earlier directives, and works on the statement text
// outside double quotes.
constexpr size_t DEFINE_NAME_MAX = 31;
constexpr size_t DEFINE_VALUE_MAX = 69;
constexpr size_t VERSION_TEXT_MAX = 21;

// A text shorter than the word fails to match, because the comparison stops at its NUL. What
// follows the word is not examined, so this is a prefix test and not a whole-word test.
bool starts_with_nocase(const char *text, const char *word) {
    return strncasecmp(text, word, std::strlen(word)) == 0;
}

const char *skip_blank_chars(const char *p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

bool names_equal(const char *a, const char *b, bool case_sensitive) {
    return case_sensitive ? std::strcmp(a, b) == 0 : strcasecmp(a, b) == 0;
}

// One skipped level anywhere on the stack is enough to skip, so an active block nested in a
// skipped one stays skipped. Levels count from 1 and slot 0 is not consulted. Call this after
// every change to if_depth or if_levels, since skipping is a cached result.
void recompute_skipping(cpd *program) {
    program->skipping = 0;
    for (int32_t level = 1; level <= program->if_depth; ++level)
        if (program->if_levels[level] != 0)
            program->skipping = 1;
}

// Opens a conditional level; 0, or 556 at the nesting limit.
int32_t push_level(cpd *program, bool skipped) {
    // The depth is raised before the test, so the highest usable level is IF_LEVELS - 1. Reaching
    // the limit drops all open levels, which also ends any skipping.
    if (++program->if_depth >= IF_LEVELS) {
        program->error_count++;
        program->if_depth = 0;
        recompute_skipping(program);
        return ERR_IF_NESTING;
    }
    program->if_levels[program->if_depth] = skipped ? 1 : 0;
    recompute_skipping(program);
    return 0;
}

// The run of non-blank characters at p; false when empty or longer than max.
bool take_name(const char *&p, size_t max, std::string &name) {
    const char *start = p;
    while (*p != '\0' && *p != ' ' && *p != '\t')
        ++p;
    // On return p stands on the blank or NUL that ended the name, and define_directive continues
    // from there to find the value.
    name.assign(start, size_t(p - start));
    return !name.empty() && name.size() <= max;
}

// Adds a define, or accepts an exact repeat without storing it twice. The case mode of the new
// directive decides whether names collide: with foo stored as 1, a case-insensitive FOO with value
// 1 returns 0, while FOO with value 2 gives ERR_DUPLICATE_DEFINE. The table-full test comes first,
// so a full table refuses even a repeat.
int32_t define_add(cpd *program, const std::string &name, const std::string &value, bool case_sensitive) {
    if (program->define_count >= DEFINE_MAX) {
        program->error_count++;
        return ERR_TOO_MANY_DEFINES;
    }
    for (int32_t i = 0; i < program->define_count; ++i) {
        const define_entry &e = program->defines[i];
        if (!names_equal(e.name, name.c_str(), case_sensitive))
            continue;
        if (value == e.value)
            return 0;
        program->error_count++;
        return ERR_DUPLICATE_DEFINE;
    }
    define_entry &e = program->defines[program->define_count++];
    // Clearing the entry supplies the terminating NULs, because the two copies below leave them
    // out. The copies have no length check here; callers must keep to DEFINE_NAME_MAX and
    // DEFINE_VALUE_MAX, as define_directive does.
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name.c_str(), name.size());
    std::memcpy(e.value, value.c_str(), value.size());
    e.case_sensitive = case_sensitive ? 1 : 0;
    // A define whose value equals its name would replace text with itself, so apply_defines passes
    // over entries where differs is 0. IFDEF still finds them.
    e.differs = names_equal(e.name, e.value, case_sensitive) ? 0 : 1;
    return 0;
}

int32_t define_directive(cpd *program, const char *text, size_t word_length, bool case_sensitive) {
    const char *p = skip_blank_chars(text + word_length);
    std::string name;
    if (!take_name(p, DEFINE_NAME_MAX, name)) {
        program->error_count++;
        return ERR_SYNTAX;
    }
    // The value is the whole rest of the text, inner and trailing blanks included, and may be
    // empty. A name followed by "  1 + 2" gets the value "1 + 2".
    const std::string value = skip_blank_chars(p);
    if (value.size() > DEFINE_VALUE_MAX) {
        program->error_count++;
        return ERR_SYNTAX;
    }
    // The syntax checks above run even in a skipped block, so a malformed define there is still
    // counted as an error; only the storing is suppressed.
    if (program->skipping)
        return 0;
    return define_add(program, name, value, case_sensitive);
}

int32_t undef_directive(cpd *program, const char *text) {
    const char *p = skip_blank_chars(text + 6);
    std::string name;
    if (!take_name(p, DEFINE_NAME_MAX, name)) {
        program->error_count++;
        return ERR_SYNTAX;
    }
    if (program->skipping)
        return 0;
    if (program->define_count == 0) {
        program->error_count++;
        return ERR_NOT_DEFINED;
    }
    for (int32_t i = 0; i < program->define_count; ++i) {
        // Each entry is compared by the case mode it was defined with, since the undef text
        // carries no mode of its own.
        if (!names_equal(program->defines[i].name, name.c_str(), program->defines[i].case_sensitive != 0))
            continue;
        // Closes the gap while keeping the order of the remaining entries, which is the order
        // apply_defines uses. With 5 entries and i = 1, the 3 entries behind it move down; for the
        // last entry the count is 0.
        std::memmove(&program->defines[i], &program->defines[i + 1],
                     sizeof(define_entry) * size_t(program->define_count - 1 - i));
        program->define_count--;
        break;
    }
    return 0;
}

// 0 with *found set, or 8 for a bad name.
int32_t ifdef_test(cpd *program, const char *text, size_t word_length, bool *found) {
    *found = false;
    const char *p = skip_blank_chars(text + word_length);
    std::string name;
    if (!take_name(p, DEFINE_NAME_MAX, name)) {
        program->error_count++;
        return ERR_SYNTAX;
    }
    for (int32_t i = 0; i < program->define_count; ++i)
        if (names_equal(program->defines[i].name, name.c_str(), program->defines[i].case_sensitive != 0))
            *found = true;
    return 0;
}

int32_t ifdef_directive(cpd *program, const char *text, size_t word_length, bool when_found) {
    // The level is opened before the name is examined, so a directive with a bad name still
    // occupies a level that a later ENDIF closes.
    if (++program->if_depth >= IF_LEVELS) {
        program->error_count++;
        program->if_depth = 0;
        recompute_skipping(program);
        return ERR_IF_NESTING;
    }
    bool found = false;
    if (const int32_t e = ifdef_test(program, text, word_length, &found); e != 0) {
        recompute_skipping(program);
        return e;
    }
    // A level is active when the result agrees with the form of the directive. For IFNDEF
    // when_found is false, so an undefined name gives false == false and stores 0, meaning not
    // skipped.
    program->if_levels[program->if_depth] = found == when_found ? 0 : 1;
    recompute_skipping(program);
    return 0;
}

int32_t kernel_version_directive(cpd *program, const char *text) {
    const char *p = skip_blank_chars(text + 19);
    if (*p != '(') {
        program->error_count++;
        return ERR_SYNTAX;
    }
    ++p;
    const char *close = std::strchr(p, ')');
    // Without a closing parenthesis the rest of the text is taken as the version, still subject to
    // the VERSION_TEXT_MAX limit.
    const size_t length = close != nullptr ? size_t(close - p) : std::strlen(p);
    if (length > VERSION_TEXT_MAX) {
        program->error_count++;
        return ERR_SYNTAX;
    }
    const std::string version(p, length);
    const int r = kernel_version_test(version.c_str());
    if (r < 0) {
        program->directive_error_count++;
        // An unreadable version abandons every open conditional level, unlike the syntax errors
        // above, which leave the levels alone.
        program->if_depth = 0;
        recompute_skipping(program);
        return ERR_SYNTAX;
    }
    return push_level(program, r == 0);
}

bool word_char(char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One define into the statement; 1 replaced, 0 nothing, -1 the length limit
// stopped it. A replacement is not searched again in this pass.
int define_substitute(std::string &statement, const define_entry &e) {
    const size_t n = std::strlen(e.name);
    const size_t value_length = std::strlen(e.value);
    bool in_string = false;
    int replaced = 0;
    for (size_t i = 0; i < statement.size();) {
        const char c = statement[i];
        if (in_string) {
            // A double quote preceded by a backslash does not end the string, so defines stay out
            // of the text after it.
            if (c == '"' && (i == 0 || statement[i - 1] != '\\'))
                in_string = false;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            ++i;
            continue;
        }
        // A match must stand alone as a word: N is replaced in "N+1" but not in "N1" or "_N". The
        // length test comes first and also keeps the subtraction in the limit check below from
        // wrapping.
        const bool match = i + n <= statement.size() &&
                           (e.case_sensitive ? std::strncmp(&statement[i], e.name, n) == 0
                                             : strncasecmp(&statement[i], e.name, n) == 0) &&
                           (i == 0 || !word_char(statement[i - 1])) &&
                           (i + n == statement.size() || !word_char(statement[i + n]));
        if (!match) {
            ++i;
            continue;
        }
        // The size is checked before the change, so the statement stays within the limit on this
        // path. Replacements already made earlier in the statement are kept.
        if (statement.size() - n + value_length > SUBSTITUTED_LIMIT)
            return -1;
        statement.replace(i, n, e.value);
        i += value_length;
        replaced = 1;
    }
    return replaced;
}

}  // namespace

// Returns 1 when the version is at most 11.0.22, 0 when it is later, and -1 when the text is
// malformed. Missing parts count as 0, so "11" and "10.99" give 1, while "11.0.23" and "11.1" give
// 0. Trailing characters, blanks included, make the text malformed.
int kernel_version_test(const char *text) {
    const char *p = text;
    auto number = [&](long *out) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Digits beyond this point are consumed but no longer added, which holds the value to
            // at most 999999999 and prevents overflow even with a 32-bit long.
            if (v < 100000000)
                v = v * 10 + (*p - '0');
            ++p;
        }
        *out = v;
        return true;
    };
    long major = 0, minor = 0, patch = 0;
    if (!number(&major))
        return -1;
    if (*p == '.') {
        ++p;
        if (!number(&minor))
            return -1;
        if (*p == '.') {
            ++p;
            if (!number(&patch))
                return -1;
        }
    }
    if (*p != '\0')
        return -1;
    if (major <= 10)
        return 1;
    return major == 11 && minor == 0 && patch <= 22 ? 1 : 0;
}

int32_t compile_srcfile_directive(cpd *program, const char *text) {
    if (starts_with_nocase(text, DIRECTIVE_SRCLINE))
        return 0;
    if (!starts_with_nocase(text, DIRECTIVE_SRCFILE))
        return 0;
    // The name follows the word and one character, "(" or a blank.
    const size_t skip = sizeof DIRECTIVE_SRCFILE;
    const char *start = std::strlen(text) >= skip ? text + skip : text + std::strlen(text);
    const char *close = std::strchr(start, ')');
    size_t length = close != nullptr ? size_t(close - start) : std::strlen(start);
    if (length > LOADER_PATH_MAX - 1)
        length = LOADER_PATH_MAX - 1;
    // The name is stored before the skipping and lines_on tests, so it changes even when no record
    // is emitted.
    std::memcpy(program->srcfile_name, start, length);
    program->srcfile_name[length] = '\0';
    if (program->skipping || !program->lines_on)
        return 0;
    // OPC_src_file_record, L, the name with its NUL padded to L bytes, L, and
    // OPC_src_file_record again.
    const uint32_t padded = uint32_t((length + 1 + 3) & ~size_t{3});
    std::string bytes(program->srcfile_name, length);
    bytes.resize(padded, '\0');
    bool ok = emit_code_word(program, &program->code_write, OPC_src_file_record) == 0 &&
              emit_code_word(program, &program->code_write, padded) == 0;
    for (size_t at = 0; ok && at < padded; at += 4) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, 4);
        ok = emit_code_word(program, &program->code_write, word) == 0;
    }
    ok = ok && emit_code_word(program, &program->code_write, padded) == 0 &&
         emit_code_word(program, &program->code_write, OPC_src_file_record) == 0;
    // Emission stops at the first word that fails. Words written before it are not taken back, and
    // fatal_state marks the compile as failed.
    if (!ok) {
        program->fatal_state = 1;
        return ERR_PROGRAM_NO_MEMORY;
    }
    return 0;
}

int32_t eval_if_directive(cpd *program, const char *text) {
    struct directive {
        const char *word;
        int action;
    };
    enum { KERNEL, DEFINECS, DEFINE, UNDEF, IFDEF, IFNDEF, NOTHING, LINESON, LINESOFF, ACTIVE, SKIPPED, ELSE, ENDIF };
    // Matched as prefixes, in this order: the first match wins.
    static const directive table[] = {
#define MOXEL_DIRECTIVE_ROW(word, action) {word, action},
        MOXEL_DIRECTIVES(MOXEL_DIRECTIVE_ROW)
#undef MOXEL_DIRECTIVE_ROW
    };
    for (const directive &d : table) {
        if (!starts_with_nocase(text, d.word))
            continue;
        const size_t length = std::strlen(d.word);
        switch (d.action) {
        case KERNEL: return kernel_version_directive(program, text);
        case DEFINECS: return define_directive(program, text, length, true);
        case DEFINE: return define_directive(program, text, length, false);
        case UNDEF: return undef_directive(program, text);
        case IFDEF: return ifdef_directive(program, text, length, true);
        case IFNDEF: return ifdef_directive(program, text, length, false);
        case NOTHING: return 0;
        case LINESON:
            if (!program->skipping)
                program->lines_on = 1;
            return 0;
        case LINESOFF:
            if (!program->skipping)
                program->lines_on = 0;
            return 0;
        case ACTIVE: return push_level(program, false);
        case SKIPPED: return push_level(program, true);
        case ELSE:
            if (program->if_depth == 0) {
                program->error_count++;
                return ERR_ELSE_WITHOUT_IF;
            }
            // Flips the innermost level alone. If an outer level is skipped, recompute_skipping
            // keeps the flag at 1 whichever branch is chosen here.
            program->if_levels[program->if_depth] ^= 1;
            recompute_skipping(program);
            return 0;
        case ENDIF:
            // At depth 0 this writes slot 0, which recompute_skipping ignores; the decrement then
            // goes negative and is put back to 0 with the error.
            program->if_levels[program->if_depth] = 0;
            if (--program->if_depth < 0) {
                program->error_count++;
                program->if_depth = 0;
                recompute_skipping(program);
                return ERR_ENDIF_WITHOUT_IF;
            }
            recompute_skipping(program);
            return 0;
        }
    }
    program->directive_error_count++;
    return ERR_SYNTAX;
}

void apply_defines(cpd *program, std::string &statement) {
    // Repeated passes let one define's value contain another define's name. The pass count is
    // bounded by the number of defines, so cycles end: with A as B and B as A, "A" becomes B and
    // then A again in each pass, and the work stops after two passes.
    for (int32_t pass = 0; pass < program->define_count; ++pass) {
        bool changed = false;
        for (int32_t i = 0; i < program->define_count; ++i) {
            if (program->defines[i].differs == 0)
                continue;
            const int r = define_substitute(statement, program->defines[i]);
            if (r < 0)
                return;
            changed = changed || r == 1;
        }
        if (!changed)
            return;
    }
}
