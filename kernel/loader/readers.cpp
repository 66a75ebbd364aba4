// Source statement readers: split source files into directive lines and
// statements, and source texts into statements, skipping the three comment
// forms, keeping string literals whole and counting lines.
#include <cstring>
#include <string>

#include "kernel/workspace/workspace.h"
#include "kernel/loader/loader_internal.h"
#include "kernel/platform/platform.h"

namespace {

// Turns program source into single directives and statements, from a stream through
// read_directive_line or from text in memory through split_text_statement and next_text_statement.
// The stream path first skips blanks and comments, then copies characters until a ';' outside
// braces, a directive's line end or the end of input. Errors come back as negative numbers, while
// the line counters move with each newline read. The text path keeps no line count and returns a
// pointer to pass to the next call. Both reduce white space and comments between words to one
// blank and leave string contents alone.
constexpr int CTRL_Z = 26;

// The '\r' counts as blank, so a CR LF line end adds one line, through its '\n'. The newline
// itself is left out because the callers must count it.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// One blank in place of white space or a comment, never two in a row.
void append_blank(std::string &item) {
    if (!item.empty() && item.back() != ' ')
        item += ' ';
}

// The rest of a directive line after its '#'. A comment that starts on the
// line is left in the file, so that it is read as a comment.
void read_directive_rest(std::string &item, source_stream &in, int32_t *line) {
    for (;;) {
        const int c = in.get();
        if (c == -1)
            break;
        if (c == '\n') {
            ++*line;
            break;
        }
        // The character goes back to the stream, so the next call meets the comment opening, the
        // NUL or the Ctrl-Z for itself and handles it there.
        if (c == 0 || c == CTRL_Z || c == '@' || (c == '/' && (in.peek() == '/' || in.peek() == '*'))) {
            in.unget();
            break;
        }
        // The item stops growing at DIRECTIVE_LIMIT + 1 characters, but the rest of the line is
        // still read, so the stream ends up at the next line. A size above the limit thus marks a
        // directive that was too long.
        if (item.size() <= DIRECTIVE_LIMIT)
            item += static_cast<char>(c);
    }
    // Blanks go before the ';' is looked for, otherwise "#abc; " would keep its semicolon. The
    // size test leaves the '#' in place even when nothing follows it.
    while (item.size() > 1 && is_blank(static_cast<unsigned char>(item.back())))
        item.pop_back();
    if (item.size() > 1 && item.back() == ';')
        item.pop_back();
}

// Skips a nested /* */ comment whose opening is already read. 0, or -4 when
// the end of the text or a Ctrl-Z leaves it open, -5 for a NUL inside.
int skip_block_comment(source_stream &in, int32_t *start_line, int32_t *line) {
    int depth = 1;
    for (;;) {
        const int c = in.get();
        if (c == -1 || c == CTRL_Z)
            return -4;
        if (c == 0)
            return -5;
        if (c == '\n') {
            ++*line;
            if (start_line != nullptr)
                ++*start_line;
        } else if (c == '/' && in.peek() == '*') {
            in.get();
            ++depth;
        } else if (c == '*' && in.peek() == '/') {
            in.get();
            if (--depth == 0)
                return 0;
        }
    }
}

}  // namespace

// Leaves the stream at the first character that is neither blank nor comment and returns 0.
// Otherwise it returns -1 at the end of input, -2 at a Ctrl-Z, -3 for a NUL outside comments or an
// '@' comment left open, and -4 or -5 from inside a comment. Pass a null start_line when the start
// of the statement is already fixed; otherwise both counters advance together.
int skip_blanks_and_comments(source_stream &in, int32_t *start_line, int32_t *line) {
    auto newline = [&] {
        ++*line;
        if (start_line != nullptr)
            ++*start_line;
    };
    for (;;) {
        const int c = in.get();
        if (c == -1)
            return -1;
        if (c == '\n') {
            newline();
            continue;
        }
        if (is_blank(c))
            continue;
        if (c == '/' && in.peek() == '/') {
            in.get();
            for (;;) {
                const int d = in.get();
                if (d == -1)
                    break;
                // A Ctrl-Z ends a line comment but is put back, so the outer loop reads it again
                // and returns -2.
                if (d == CTRL_Z) {
                    in.unget();
                    break;
                }
                if (d == 0)
                    return -5;
                if (d == '\n') {
                    newline();
                    break;
                }
            }
            continue;
        }
        if (c == '/' && in.peek() == '*') {
            in.get();
            if (const int r = skip_block_comment(in, start_line, line); r != 0)
                return r;
            continue;
        }
        if (c == '@') {
            for (;;) {
                const int d = in.get();
                if (d == '@')
                    break;
                if (d == -1 || d == CTRL_Z)
                    return -3;
                if (d == 0)
                    return -5;
                if (d == '\n')
                    newline();
            }
            continue;
        }
        if (c == 0)
            return -3;
        if (c == CTRL_Z)
            return -2;
        // The first character of the statement goes back unread. A lone '/' also gets here, since
        // neither peek made it a comment.
        in.unget();
        return 0;
    }
}

// Returns the item's length, or a negative error. A length of 0 does not mean the end, because a
// lone ';' gives it too: the end is told by *at_end, which is set to 1 here but never cleared, so
// the caller must zero it first. start_line must not be null.
int read_directive_line(std::string &item, source_stream &in, int32_t *start_line, int32_t *line,
                        int *at_end) {
    item.clear();
    const int skipped = skip_blanks_and_comments(in, start_line, line);
    if (skipped == -1) {
        *at_end = 1;
        return 0;
    }
    if (skipped < 0)
        return skipped;
    *start_line = *line;
    if (in.peek() == '#') {
        item += static_cast<char>(in.get());
        read_directive_rest(item, in, line);
        return static_cast<int>(item.size());
    }

    bool in_string = false;
    int depth = 0;
    for (;;) {
        // Tested before each read, so one overlong statement cannot grow without bound. A step may
        // add two characters, so the item can pass the limit slightly before -9 is returned.
        if (item.size() > STATEMENT_LIMIT)
            return -9;
        const int c = in.get();
        // Outside a string, the end of input, a NUL and a Ctrl-Z all close the last statement,
        // which needs no ';'. Its text is returned together with *at_end set.
        if (c == -1 || c == 0 || c == CTRL_Z) {
            if (in_string)
                return -ERR_STRING_NOT_CLOSED;
            *at_end = 1;
            break;
        }
        if (in_string) {
            // An escaped backslash or quote is copied as a pair, so that its second character is
            // not taken for the closing quote or for a new escape. Other escapes need no care and
            // are copied one character at a time.
            if (c == '\\' && (in.peek() == '\\' || in.peek() == '"')) {
                item += static_cast<char>(c);
                item += static_cast<char>(in.get());
            } else if (c == '"' && in.peek() == '\\') {
                // A string continued: what lies up to the next quote is dropped.
                in.get();
                for (;;) {
                    const int d = in.get();
                    if (d == -1 || d == 0 || d == CTRL_Z)
                        return -ERR_STRING_NOT_CLOSED;
                    if (d == '\n')
                        ++*line;
                    if (d == '"')
                        break;
                }
            } else {
                if (c == '"')
                    in_string = false;
                if (c == '\n')
                    ++*line;
                item += static_cast<char>(c);
            }
            continue;
        }
        switch (c) {
        case '{':
            ++depth;
            item += '{';
            break;
        case '}':
            --depth;
            item += '}';
            break;
        case '"':
            in_string = true;
            item += '"';
            break;
        case '\n':
            ++*line;
            append_blank(item);
            break;
        case '#':
            // A directive inside a statement drops what was read of it.
            item.clear();
            item.push_back('#');
            read_directive_rest(item, in, line);
            return static_cast<int>(item.size());
        case '/':
            if (in.peek() == '/') {
                in.get();
                for (;;) {
                    const int d = in.get();
                    if (d == -1)
                        break;
                    // Put back so that the main loop sees it and ends the statement there, instead
                    // of reading on past it.
                    if (d == 0 || d == CTRL_Z) {
                        in.unget();
                        break;
                    }
                    if (d == '\n') {
                        ++*line;
                        break;
                    }
                }
                append_blank(item);
            } else if (in.peek() == '*') {
                in.get();
                // The start line is already fixed at the statement's first character, so only the
                // running count may move here.
                if (const int r = skip_block_comment(in, nullptr, line); r != 0)
                    return r;
                append_blank(item);
            } else {
                item += '/';
            }
            break;
        case '@': {
            // Kept because the loop below may run to the end of the file: an '@' left open is then
            // reported at the line where it began.
            const int32_t opened = *line;
            for (;;) {
                const int d = in.get();
                if (d == '@')
                    break;
                if (d == -1 || d == 0 || d == CTRL_Z) {
                    *line = opened;
                    return -92;
                }
                if (d == '\n')
                    ++*line;
            }
            append_blank(item);
            break;
        }
        case ';':
            // Inside braces a ';' is part of the text, so a braced group stays in one statement.
            if (depth != 0) {
                item += ';';
                break;
            }
            // A doubled semicolon leaves one ';' in the item: "x;;" is returned as "x;", which the
            // caller can tell from a plain "x".
            if (in.peek() == ';')
                item += static_cast<char>(in.get());
            // Moves on to the next statement. Reaching the end, -1, is no error here, since the
            // next call will report it; lower codes are returned in place of the length, with the
            // statement still in item.
            if (const int r = skip_blanks_and_comments(in, nullptr, line); r < -1)
                return r;
            return static_cast<int>(item.size());
        default:
            if (is_blank(c))
                append_blank(item);
            else
                item += static_cast<char>(c);
            break;
        }
    }
    return static_cast<int>(item.size());
}

namespace {

// The text-compile form of a comment left open: 92 reported, no text.
const char *open_text_comment(cpd *program) {
    compile_report(program, ERR_OPEN_COMMENT, nullptr, 0, 0);
    program->directive_error_count++;
    return nullptr;
}

}  // namespace

// Returns the place to go on from, or null when no statement is left or a comment is not closed;
// the error count in program tells the two apart. The text must end in a NUL. After a last
// statement without ';' the pointer rests on that NUL, and the next call returns null.
const char *split_text_statement(cpd *program, std::string &statement, const char *text) {
    statement.clear();
    if (text == nullptr || *text == '\0')
        return nullptr;
    const char *p = text;
    bool in_string = false;
    int depth = 0;
    // The end of the text ends a statement; nothing read means none.
    auto finish = [&]() -> const char * { return statement.empty() ? nullptr : p; };
    while (*p != '\0') {
        const char c = *p++;
        if (in_string) {
            if (c == '\\' && (*p == '\\' || *p == '"')) {
                statement += c;
                statement += *p++;
            } else if (c == '"' && *p == '\\') {
                ++p;
                while (*p != '\0' && *p != '"')
                    ++p;
                if (*p == '"')
                    ++p;
            } else {
                if (c == '"')
                    in_string = false;
                statement += c;
            }
            continue;
        }
        switch (c) {
        case '{': ++depth; statement += c; break;
        case '}': --depth; statement += c; break;
        case '"': in_string = true; statement += c; break;
        case '\n': append_blank(statement); break;
        case '/':
            if (*p == '/') {
                while (*p != '\0' && *p != '\n')
                    ++p;
                if (*p == '\0')
                    return finish();
                ++p;
                append_blank(statement);
            } else if (*p == '*') {
                ++p;
                int nest = 1;
                while (nest > 0) {
                    if (*p == '\0')
                        return open_text_comment(program);
                    // p[1] is read only when p[0] is not the NUL, so the look ahead stays within
                    // the text.
                    if (p[0] == '/' && p[1] == '*') {
                        ++nest;
                        p += 2;
                    } else if (p[0] == '*' && p[1] == '/') {
                        --nest;
                        p += 2;
                    } else {
                        ++p;
                    }
                }
                // Returning here avoids a trailing blank, and a text holding nothing but a comment
                // gives null rather than an empty statement.
                if (*p == '\0')
                    return finish();
                append_blank(statement);
            } else {
                statement += c;
            }
            break;
        case '@':
            while (*p != '\0' && *p != '@')
                ++p;
            if (*p == '\0')
                return open_text_comment(program);
            ++p;
            if (*p == '\0')
                return finish();
            append_blank(statement);
            break;
        case ';':
            if (depth != 0) {
                statement += c;
                break;
            }
            if (*p == ';')
                statement += *p++;
            // Trailing spaces and tabs are passed over now, so text ending in "x; " leaves the
            // pointer at the NUL. Newlines and comments wait for the next call.
            while (*p == ' ' || *p == '\t')
                ++p;
            return p;
        default:
            if (is_blank(static_cast<unsigned char>(c)))
                append_blank(statement);
            else
                statement += c;
            break;
        }
    }
    return finish();
}

const char *next_text_statement(cpd *program, std::string &statement, const char *text) {
    const char *rest = split_text_statement(program, statement, text);
    if (rest == nullptr)
        return nullptr;
    size_t first = 0;
    while (first < statement.size() && statement[first] == ' ')
        ++first;
    // An empty statement, as from a lone ';', is passed back but not logged. The result is still
    // non-null, so the caller goes on.
    if (first == statement.size())
        return rest;
    // Puts back the ';' that the split removed: "x" is logged as "x;", and "x;" from a doubled
    // semicolon as "x;;". Logging comes before the return, so a statement that later fails is in
    // the log as well.
    const std::string line = statement.substr(first) + ";\n";
    const workspace_state *ws = program->workspace;
    if (ws != nullptr && ws->log_file[0] != '\0')
        plat_append_log(ws->log_file, line.c_str(), line.size());
    // The two logs are independent, and a statement may go to both. This one needs its switch on
    // as well as a name.
    if (ws != nullptr && ws->comlog_on && ws->comlog_name[0] != '\0')
        plat_append_log(ws->comlog_name, line.c_str(), line.size());
    return rest;
}
