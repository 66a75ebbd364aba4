// The data-loop translator's driver: the phases of the scan, statement
// kinds, error records, and the reader and writer of statement text.
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/workspace/workspace.h"
#include "kernel/output/output.h"
#include "kernel/loader/dataloop.h"
#include "kernel/platform/platform.h"

namespace {

// Translates a source with data loops into a target file. translate_dataloop_file reads one
// statement at a time into st->statement and acts by st->phase: phase 0 copies text, phase 1
// echoes a loop and runs it through dl_first_pass, and at endata the source is wound back so that
// phase 2 reads the same loop again for dl_second_pass. The generated procedures wait in a
// temporary file and are appended at the end. The dataloop_state holds buffers, files, trackers
// and error records throughout; the first error ends the run, and dl_state_free releases what
// remains.
void copy_cut(char *destination, size_t size, const char *source) {
    if (source == nullptr) source = "";
    size_t n = std::strlen(source);
    if (n >= size) n = size - 1;
    std::memcpy(destination, source, n);
    destination[n] = '\0';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool is_blank_text(const char *text) {
    for (; *text != '\0'; ++text)
        if (!is_space(*text)) return false;
    return true;
}

int count_line_feeds(const char *text) {
    int n = 0;
    for (; *text != '\0'; ++text)
        if (*text == '\n') ++n;
    return n;
}

bool stop_for_me() { return check_stop() != 0; }

// Feeds one character to the statement-end tracker: true at the end of a
// statement.
bool end_tracker_feed(dl_end_tracker &t, char c) {
    const bool in_comment = t.at_comment || t.block != 0;
    switch (c) {
    case '@':
        if (!t.in_string && t.block == 0 && t.prev != '\\') t.at_comment = !t.at_comment;
        break;
    case '"':
        if (!in_comment && t.prev != '\\') t.in_string = !t.in_string;
        break;
    case '(':
    case ')':
        if (!in_comment && !t.in_string && t.prev != '\\') t.paren += c == '(' ? 1 : -1;
        break;
    case '*':
        if (t.prev == '/' && !t.in_string && !t.at_comment) ++t.block;
        break;
    case '/':
        if (t.prev == '*' && !t.in_string && !t.at_comment && t.block > 0) --t.block;
        break;
    case '{':
        if (!in_comment && !t.in_string) ++t.brace;
        break;
    case '}':
        if (!in_comment && !t.in_string && t.brace > 0) --t.brace;
        break;
    case '\\':
        // After two backslashes the mark is empty again, so a quote that follows them does end the
        // string.
        t.prev = t.prev == '\\' ? '\0' : '\\';
        return false;
    default:
        if (in_comment || t.in_string || t.paren != 0 || t.brace != 0) break;
        // awaited holds what must come next: first the semicolon, then the line feed. With a = 1;
        // b = 2; on one line, the second statement sets it back to the semicolon, so the end comes
        // at the line feed and both are read together for dl_split_statements to part. On an empty
        // line the line feed is already awaited and ends a statement at once. Inside comments,
        // strings, parentheses or braces nothing ends.
        if (c == t.awaited) {
            const bool ends = t.awaited == '\n';
            t.awaited = '\n';
            if (ends) {
                t.prev = c;
                return true;
            }
        } else if (!is_space(c)) {
            t.awaited = c == ';' ? '\n' : ';';
        }
        break;
    }
    t.prev = c;
    return false;
}

// The end marker: what is left open, then a clean tracker.
char end_tracker_finish(dl_end_tracker &t) {
    // Only the first match is named: in f("abc both a parenthesis and a string are open, and the
    // answer is the parenthesis. A missing final semicolon is not reported.
    char answer = 0;
    if (t.at_comment || t.block != 0)
        answer = '@';
    else if (t.paren != 0)
        answer = '(';
    else if (t.in_string)
        answer = '"';
    else if (t.brace != 0)
        answer = 'P';
    t = dl_end_tracker{};
    t.awaited = '\n';
    return answer;
}

// 1 while the character lies inside a comment.
bool comment_tracker_feed(dl_comment_tracker &t, char c) {
    // Kept apart from the end tracker because dl_read_statement asks it one question only: whether
    // a full buffer lies inside a comment and may be handed on in pieces.
    const bool in_comment = t.at_comment || t.depth > 0;
    if (c == '"') {
        if (!in_comment && t.prev != '\\') t.in_string = !t.in_string;
    } else if (c == '*' && t.prev == '/' && !t.in_string && !t.at_comment) {
        ++t.depth;
    } else if (c == '/' && (t.prev == '*' || t.prev == '/') && !t.in_string && !t.at_comment) {
        if (t.prev == '*') {
            if (t.depth > 0) --t.depth;
        } else {
            ++t.depth;
        }
    } else if (c == '@') {
        if (!t.in_string && t.depth == 0 && t.prev != '\\') t.at_comment = !t.at_comment;
    }
    if (c == '\\')
        t.prev = t.prev == '\\' ? '\0' : '\\';
    else
        t.prev = c;
    return t.at_comment || t.depth > 0;
}

}  // namespace

// Needed before the first read and after a jump in the source: half-open strings or comments and
// the carried character belong to the old position. awaited must be the line feed, or an empty
// first line would not end. carry is -1 because 0 is a valid character.
void dl_reset_trackers(dataloop_state *st) {
    st->end_tracker = dl_end_tracker{};
    st->end_tracker.awaited = '\n';
    st->comment_tracker = dl_comment_tracker{};
    st->pending_comment = false;
    st->carry = -1;
}

// error_count rises even when the table is full or could not be allocated, so it decides success,
// while the records may be fewer. The table is created at the first error.
void dl_report_error(dataloop_state *st, uint32_t number, const char *detail, const char *file, int32_t line) {
    ++st->error_count;
    if (st->record_count >= DL_MAX_RECORDS) return;
    if (st->records == nullptr) {
        st->records = static_cast<dl_error_record *>(plat_calloc(DL_MAX_RECORDS, sizeof(dl_error_record)));
        if (st->records == nullptr) return;
    }
    dl_error_record &r = st->records[st->record_count++];
    r.number = number;
    r.line = static_cast<uint32_t>(line < 0 ? 0 : line);
    copy_cut(r.file, sizeof r.file, file);
    copy_cut(r.detail, sizeof r.detail, detail);
}

int dl_classify_statement(dataloop_state *st) {
    char *w = st->work;
    std::memcpy(w, st->statement, DL_BUFFER_USED);
    // The terminator sits at index DL_BUFFER_USED, so DL_BUFFER_SIZE has to be at least one
    // larger.
    w[DL_BUFFER_USED] = '\0';
    dl_lower_outside_quotes(w);
    const char *delims = " ;\t\r\n";
    size_t start = std::strspn(w, delims);
    if (w[start] == '\0') return DLK_OTHER;
    char *word = w + start;
    size_t len = std::strcspn(word, delims);
    // The word after it, for the forms without a marker.
    const char *rest = word + len;
    rest += std::strspn(rest, " \t\r\n");
    const bool next_is_dollar = *rest == '$';
    word[len] = '\0';
    struct entry {
        const char *word;
        int kind;
    };
    static const entry fixed[] = {
        {"dataloop", DLK_DATALOOP},  {"endata", DLK_ENDATA},       {"make#", DLK_MAKE_NUM},
        {"make$", DLK_MAKE_CHR},     {"keep", DLK_KEEP},           {"drop", DLK_DROP},
        {"select", DLK_SELECT},      {"delete", DLK_DELETE},       {"extern", DLK_EXTERN},
        {"#", DLK_PASS},             {"outtyp", DLK_OUTTYP},       {"vector#", DLK_VECTOR_NUM},
        {"vector$", DLK_VECTOR_CHR}, {"code#", DLK_CODE_NUM},      {"code$", DLK_CODE_CHR},
        {"recode#", DLK_RECODE_NUM}, {"recode$", DLK_RECODE_CHR},  {"listwise", DLK_LISTWISE},
        {"lag", DLK_LAG},
    };
    for (const entry &e : fixed)
        if (std::strcmp(word, e.word) == 0) return e.kind;
    if (std::strcmp(word, "make") == 0) return next_is_dollar ? DLK_MAKE_CHR : DLK_MAKE_NUM;
    if (std::strcmp(word, "vector") == 0) return next_is_dollar ? DLK_VECTOR_CHR : DLK_VECTOR_NUM;
    if (std::strcmp(word, "code") == 0) return next_is_dollar ? DLK_CODE_CHR : DLK_CODE_NUM;
    if (std::strcmp(word, "recode") == 0) return next_is_dollar ? DLK_RECODE_CHR : DLK_RECODE_NUM;
    return DLK_OTHER;
}

// Gives DL_PIECE for a queued piece, DL_STATEMENT for text read up to its end, DL_COMMENT_PIECE
// for a full buffer inside a comment, and DL_END at the end or on failure; only error_count tells
// those two apart.
int dl_read_statement(dataloop_state *st, plat_file *file, char *buffer) {
    // Pieces of an earlier statement come first, or the order of the source would be lost. The
    // mark character between two pieces is removed with the piece before it.
    if (!st->queued.empty()) {
        const size_t end = st->queued.find('\1');
        const size_t n = end == std::string::npos ? st->queued.size() : end;
        std::memset(buffer, 0, DL_BUFFER_USED);
        std::memcpy(buffer, st->queued.data(), n);
        st->queued.erase(0, end == std::string::npos ? n : n + 1);
        return DL_PIECE;
    }
    std::memset(buffer, 0, DL_BUFFER_USED);
    int count = 0;
    for (;;) {
        int c;
        if (st->carry >= 0) {
            c = st->carry;
            st->carry = -1;
        } else {
            c = plat_file_getc(file);
        }
        if (c < 0) break;
        if (count >= DL_BUFFER_USED) {
            if (st->pending_comment) {
                // The character read beyond the full buffer is kept for the next call; the
                // trackers have not seen it yet.
                st->carry = c;
                return DL_COMMENT_PIECE;
            }
            output_error_text("ERROR: Statement too long.\n");
            ++st->error_count;
            return DL_END;
        }
        buffer[count++] = static_cast<char>(c);
        const bool ends = end_tracker_feed(st->end_tracker, static_cast<char>(c));
        st->pending_comment = comment_tracker_feed(st->comment_tracker, static_cast<char>(c));
        if (ends) {
            st->pending_comment = false;
            return DL_STATEMENT;
        }
    }
    const char open = end_tracker_finish(st->end_tracker);
    if (open != 0) {
        // A read failure is tested first: it cuts the text short, and naming an open string or
        // parenthesis would mislead.
        if (plat_file_error(file)) {
            dl_report_error(st, ERR_READ_FILE, nullptr, st->source_name, st->line);
            return DL_END;
        }
        st->line += 1;
        const uint32_t number = open == '"'   ? ERR_STRING_NOT_CLOSED
                                : open == '(' ? ERR_UNCLOSED_PAREN
                                : open == '@' ? ERR_OPEN_COMMENT
                                : open == 'P' ? ERR_MISSING_RIGHT_BRACE
                                              : ERR_READ_PAST_END;
        dl_report_error(st, number, nullptr, st->source_name, st->line);
        return DL_END;
    }
    if (plat_file_error(file)) {
        dl_report_error(st, ERR_READ_FILE, nullptr, st->source_name, st->line);
        return DL_END;
    }
    // The last statement of a file without a final line feed keeps every
    // character.
    return count > 0 ? DL_STATEMENT : DL_END;
}

void dl_strip_comments(char *buffer) {
    bool in_string = false, at = false, escaped = false;
    int depth = 0;
    char *out = buffer;
    for (const char *p = buffer; *p != '\0'; ++p) {
        const char c = *p;
        const bool in_comment = at || depth > 0;
        const bool free_code = !in_string && !at && !escaped;
        if (c == '"') {
            if (!in_comment) {
                if (!escaped) in_string = !in_string;
                *out++ = c;
            }
            escaped = false;
        } else if (free_code && c == '/' && p[1] == '*') {
            ++depth;
            ++p;
        } else if (free_code && c == '*' && p[1] == '/') {
            if (depth > 0) --depth;
            ++p;
        } else if (free_code && c == '/' && p[1] == '/') {
            ++depth;
            ++p;
        } else if (c == '@' && !in_string && depth == 0 && !escaped) {
            at = !at;
        } else if (c == '\\') {
            escaped = !escaped;
            if (!in_comment) *out++ = c;
        } else {
            if (!in_comment) *out++ = c;
            escaped = false;
        }
    }
    *out = '\0';
}

// For a; b; the first piece, a; and a line feed, stays in st->statement and b; goes to the queue.
// Blanks after a semicolon are dropped, and a last semicolon makes no empty piece. A piece that
// comes back from the queue passes through here again unchanged.
void dl_split_statements(dataloop_state *st) {
    const char *in = st->statement;
    std::string out;
    for (const char *p = in; *p != '\0'; ++p) {
        out += *p;
        if (*p != ';') continue;
        out += '\n';
        while (p[1] != '\0' && is_space(p[1])) ++p;
        if (p[1] != '\0') out += '\1';
    }
    // The first piece stays in the buffer, the others wait in the queue. A
    // piece grows by its line feed; one that no longer fits is cut at the
    // buffer's end rather than written past it.
    const size_t mark = out.find('\1');
    if (mark != std::string::npos) {
        // The new pieces go in front of those already waiting, because they come earlier in the
        // source.
        st->queued = out.substr(mark + 1) + st->queued;
        out.resize(mark);
    }
    if (out.size() > DL_BUFFER_USED) out.resize(DL_BUFFER_USED);
    std::memset(st->statement, 0, DL_BUFFER_USED);
    std::memcpy(st->statement, out.data(), out.size());
}

// Line feeds go out as carriage return and line feed; a pair already in the text is left as it is.
// An empty text writes nothing and counts as success.
int dl_write_text(dataloop_state *st, plat_file *file, const char *text) {
    std::string out;
    char prev = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\n' && prev != '\r') out += '\r';
        out += *p;
        prev = *p;
    }
    if (out.empty()) return 0;
    if (plat_file_write(file, out.data(), out.size()) != out.size()) {
        dl_report_error(st, ERR_WRITE_DISK_FULL, nullptr, st->source_name, st->line);
        return 1;
    }
    return 0;
}

void dl_write_line(dataloop_state *st, plat_file *file, const char *text) {
    if (std::strlen(text) >= 80)
        dl_write_wrapped(st, file, text);
    else
        dl_write_text(st, file, text);
}

// Fills a piece, steps back to a good place to break and goes on from there. Continuation lines
// repeat the leading tabs and add eight blanks.
void dl_write_wrapped(dataloop_state *st, plat_file *file, const char *line) {
    const size_t n = std::strlen(line);
    if (n < 80) {
        dl_write_text(st, file, line);
        return;
    }
    size_t tabs = 0;
    while (line[tabs] == '\t') ++tabs;
    const std::string indent(line, tabs);
    // Per copied character: the line position it came from and the bracket
    // stack before it, so that giving it back restores both.
    struct copied {
        size_t from;
        std::string brackets;
    };
    std::string brackets;
    bool in_string = false;
    size_t pos = tabs;
    bool first = true;
    bool resume_quote = false;
    while (pos < n) {
        std::string piece = first ? indent : indent + "        ";
        const size_t prefix = piece.size();
        first = false;
        if (resume_quote) {
            piece += '"';
            resume_quote = false;
        }
        const size_t body = piece.size();
        std::vector<copied> trail;
        // A piece of up to 75 characters takes one more item, so it ends at 76, or at 79 when that
        // item is a backslash with three digits.
        while (pos < n && piece.size() <= 75) {
            const char c = line[pos];
            trail.push_back({pos, brackets});
            if (in_string) {
                // An escape is copied as one unit, a backslash with up to three digits or with one
                // other character, so no break can fall inside it.
                if (c == '\\') {
                    size_t k = 1;
                    if (std::isdigit(static_cast<unsigned char>(line[pos + 1]))) {
                        while (k <= 3 && std::isdigit(static_cast<unsigned char>(line[pos + k]))) ++k;
                    } else if (line[pos + 1] != '\0') {
                        k = 2;
                    }
                    piece.append(line + pos, k);
                    pos += k;
                    continue;
                }
                if (c == '"') in_string = false;
                piece += c;
                ++pos;
                continue;
            }
            if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '(') {
                brackets += c;
            } else if ((c == ']' || c == ')') && !brackets.empty()) {
                brackets.pop_back();
            }
            if (c == ',' && piece.size() > body && piece.back() == ' ') {
                piece.back() = ',';
            } else {
                piece += c;
            }
            ++pos;
        }
        if (pos >= n) {
            dl_write_text(st, file, piece.c_str());
            break;
        }
        // Gives back the last copied character.
        auto give_back = [&]() {
            const copied &last = trail.back();
            piece.resize(piece.size() - (pos - last.from));
            pos = last.from;
            brackets = last.brackets;
            trail.pop_back();
        };
        if (in_string) {
            if (piece.size() > body && piece.back() == '\\' && !trail.empty() && pos - trail.back().from == 1)
                give_back();
            // A string too long for the piece is closed with a quote, a backslash joins the lines,
            // and resume_quote opens it again on the next one.
            dl_write_text(st, file, (piece + "\"\\\n").c_str());
            resume_quote = true;
            continue;
        }
        const size_t saved_pos = pos;
        const std::string saved_piece = piece, saved_brackets = brackets;
        const std::vector<copied> saved_trail = trail;
        bool look_for_break = true;
        // A break inside square brackets is avoided: characters are given back until the opening
        // bracket is gone too, and then the search goes on before it. If the bracket was opened in
        // an earlier piece, the trail runs out and the piece goes out as it was filled.
        if (!brackets.empty() && brackets.back() == '[') {
            char last_given = 0;
            while (!trail.empty() && !brackets.empty() && brackets.back() == '[') {
                last_given = line[trail.back().from];
                give_back();
            }
            look_for_break = last_given == '[';
        }
        if (look_for_break) {
            auto is_break = [&](size_t at_piece_end) {
                (void)at_piece_end;
                const char c = piece.back();
                // A break after = is allowed only when no second = follows, which keeps ==
                // together.
                if (c == '=') return line[pos] != '=';
                return c == ' ' || c == ',' || c == ']' || c == '+' || c == '|' || c == '~' || c == '\'' ||
                       c == '"' || c == ')';
            };
            while (!trail.empty() && piece.size() > body && !is_break(0)) give_back();
        }
        // Without the restore the position would be back at the start of the piece, and the same
        // text would be tried for ever.
        if (trail.empty() || piece.size() <= prefix) {
            // Nothing to break at: the piece goes out as it was filled.
            pos = saved_pos;
            piece = saved_piece;
            brackets = saved_brackets;
            trail = saved_trail;
        }
        dl_write_text(st, file, (piece + "\n").c_str());
    }
}

// Gives null when memory runs out instead of throwing. The caller owns the state and hands it to
// dl_state_free.
dataloop_state *dl_state_new() {
    try {
        return new dataloop_state{};
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

// The records stay the state's own and end with dl_state_free. The count can be lower than
// error_count, as DL_MAX_RECORDS bounds it.
int32_t dl_error_records(const dataloop_state *st, const dl_error_record **records) {
    *records = st->records;
    return st->records == nullptr ? 0 : st->record_count;
}

void dl_state_free(dataloop_state *st) {
    if (st == nullptr) return;
    // A translation cut off by a failed allocation left its files open.
    if (st->source != nullptr) plat_file_close(st->source);
    // A finished translation has set target to null, so a target still open is incomplete and is
    // emptied before it is closed.
    if (st->target != nullptr) {
        plat_file_truncate(st->target, 0);
        plat_file_close(st->target);
    }
    if (st->temp != nullptr) plat_file_close(st->temp);
    if (st->temp_path[0] != '\0') plat_remove(st->temp_path);
    plat_free(st->statement);
    plat_free(st->work);
    plat_free(st->scratch);
    plat_free(st->records);
    delete st;
}

namespace {

void close_file(plat_file *&f) {
    if (f != nullptr) plat_file_close(f);
    f = nullptr;
}

// Copies the generated procedures from the temporary file to the target:
// lines shorter than 80 characters as they are, longer ones in pieces.
void append_procedures(dataloop_state *st) {
    if (!plat_file_seek(st->temp, 0, PLAT_SEEK_SET)) {
        dl_report_error(st, ERR_READ_FILE, nullptr, st->source_name, st->line);
        return;
    }
    std::string line;
    auto flush_line = [&]() {
        if (line.size() < 80) {
            dl_write_text(st, st->target, (line + "\r\n").c_str());
        } else {
            dl_write_wrapped(st, st->target, (line + "\n").c_str());
        }
        line.clear();
    };
    int c;
    while ((c = plat_file_getc(st->temp)) >= 0) {
        // A carriage return, a line feed or the two together each end one line. The character
        // after a carriage return is put back unless it is the line feed or the end of the file.
        if (c == '\r') {
            const int next = plat_file_getc(st->temp);
            if (next != '\n' && next >= 0) plat_file_ungetc(st->temp, next);
            flush_line();
        } else if (c == '\n') {
            flush_line();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) flush_line();
    // The loop also ends when reading fails, so only this test tells a failure from the end.
    if (plat_file_error(st->temp)) dl_report_error(st, ERR_READ_FILE, nullptr, st->source_name, st->line);
}

// Readies what was read for the passes: a statement loses its comments
// and is split; false when nothing is left of it.
bool take_statement(dataloop_state *st, int code) {
    // Only a freshly read statement has comments to lose; a piece was cut from text already
    // stripped.
    if (code == DL_STATEMENT) {
        dl_strip_comments(st->statement);
        if (is_blank_text(st->statement))
            return false;
    }
    dl_split_statements(st);
    return true;
}

void start_loop(dataloop_state *st, const char *text) {
    char heading[64];
    // The heading opens a comment and leaves it open, so the echoed loop statements land inside
    // it. Loop 1 gives loop_001.
    std::snprintf(heading, sizeof heading, "/* --------- loop_%03i --------->\n", st->loop_number);
    dl_write_text(st, st->target, heading);
    dl_write_text(st, st->target, text);
    st->interactive = 0;
    st->max_lag = 0;
    st->min_lag = 0;
    dl_parse_dataloop(st);
    dl_reset_reserved(st);
    st->variables.clear();
    st->locals.clear();
    st->keep.clear();
    st->drop.clear();
    st->lags.clear();
    st->lag_pairs.clear();
    dl_push(st, st->keep, "*", ' ');
    st->phase = 1;
    st->output_type = 0;
}

}  // namespace

// Gives the number of errors, 0 for success. The state must be fresh: the buffers allocated here
// replace the pointers without freeing, and dl_state_free releases them.
uint32_t translate_dataloop_file(dataloop_state *st, const char *source, const char *target, int line_directives,
                                 const char *user1, const char *user2, const char *user3, const char *user4) {
    st->statement = static_cast<char *>(plat_calloc(1, DL_BUFFER_SIZE));
    st->work = static_cast<char *>(plat_calloc(1, DL_BUFFER_SIZE));
    st->scratch = static_cast<char *>(plat_calloc(1, DL_BUFFER_SIZE));
    st->loop_number = 1;
    st->phase = 0;
    if (st->statement == nullptr || st->work == nullptr || st->scratch == nullptr) {
        dl_report_error(st, ERR_BUFFER_ALLOC, nullptr, nullptr, 0);
        return st->error_count;
    }
    copy_cut(st->source_name, sizeof st->source_name, source);
    st->directives = line_directives != 0 ? 1 : 0;
    st->user_text[0] = user1 ? user1 : "";
    st->user_text[1] = user2 ? user2 : "";
    st->user_text[2] = user3 ? user3 : "";
    st->user_text[3] = user4 ? user4 : "";
    for (const char *w : {"pi", "not", "and", "or", "xor", "eqv"}) dl_push(st, st->words, w, ' ');
    dl_reset_trackers(st);

    // The temporary file sits beside the target.
    char folder[PATH_BUFFER] = "";
    copy_cut(folder, sizeof folder, target);
    char *cut = nullptr;
    // The last slash of either kind ends the folder: out/gen/a.src gives out/gen/, and a.src alone
    // gives the current folder.
    for (char *p = folder; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut != nullptr)
        cut[1] = '\0';
    else
        folder[0] = '\0';
    char *temp_path = st->temp_path;
    st->temp = plat_create_temp_file(temp_path, sizeof st->temp_path, folder[0] != '\0' ? folder : ".", "ttmp_");
    if (st->temp == nullptr) {
        dl_report_error(st, ERR_TRANSLATOR_TEMP, nullptr, nullptr, 0);
        return st->error_count;
    }

    st->line = 0;
    // Binary mode keeps positions equal to bytes, which the jump back to loop_start relies on.
    st->source = plat_file_open(source, "rb");
    if (st->source == nullptr) dl_report_error(st, ERR_COULD_NOT_OPEN, source, source, 0);
    st->target = plat_file_open(target, "wb");
    if (st->target == nullptr) dl_report_error(st, ERR_COULD_NOT_OPEN, target, source, 0);
    if (st->source == nullptr || st->target == nullptr) {
        close_file(st->source);
        close_file(st->target);
        close_file(st->temp);
        plat_remove(temp_path);
        temp_path[0] = '\0';
        return st->error_count;
    }
    if (st->directives) {
        std::string line = std::string("#srcfile(") + source + ")\n";
        dl_write_text(st, st->target, line.c_str());
    }

    int64_t statement_start = 0;  // where the statement just read began
    int64_t loop_start = 0;
    char directive[48];
    for (;;) {
        const int code = dl_read_statement(st, st->source, st->statement);
        if (code == DL_END) break;
        if (stop_for_me()) {
            // A stopped translation is incomplete; it must not pass for a
            // finished one.
            dl_report_error(st, ERR_USER_INTERRUPT, nullptr, st->source_name, st->line);
            break;
        }
        if (code == DL_COMMENT_PIECE) {
            st->line += count_line_feeds(st->statement);
            // Phase 2 reads a loop that phase 1 has already copied, so its comments are not
            // written again.
            if (st->phase != 2) {
                // A long comment can come in several pieces; only the first that is not blank gets
                // a source line directive.
                if (!st->directive_written && st->directives && !is_blank_text(st->statement)) {
                    std::snprintf(directive, sizeof directive, "#srcline(%i)\n", st->line);
                    dl_write_text(st, st->target, directive);
                    st->directive_written = true;
                }
                dl_write_text(st, st->target, st->statement);
            }
            continue;
        }
        st->directive_written = false;
        st->comment_tracker = dl_comment_tracker{};
        // Pieces add nothing, because their line feeds were counted with the whole statement.
        if (code == DL_STATEMENT) st->line += count_line_feeds(st->statement);

        if (st->phase == 0) {
            if (dl_classify_statement(st) == DLK_DATALOOP) {
                start_loop(st, st->statement);
                st->loop_line = st->line;
                // Remembers the offset of the dataloop statement itself, so phase 2 begins by
                // reading that statement again.
                loop_start = statement_start;
            } else {
                if (st->directives && !is_blank_text(st->statement)) {
                    std::snprintf(directive, sizeof directive, "#srcline(%i)\n", st->line);
                    dl_write_text(st, st->target, directive);
                }
                if (code == DL_STATEMENT) dl_write_text(st, st->target, st->statement);
            }
        } else if (st->phase == 1) {
            // The echo uses the statement as read, so it must come before take_statement strips
            // the comments and splits the text.
            if (code == DL_STATEMENT && dl_classify_statement(st) != DLK_ENDATA)
                dl_write_text(st, st->target, st->statement);
            if (take_statement(st, code)) {
                const int kind = dl_classify_statement(st);
                if (kind == DLK_ENDATA) {
                    dl_emit_call(st);
                    plat_file_clear_error(st->source);
                    if (!plat_file_seek(st->source, loop_start, PLAT_SEEK_SET)) {
                        dl_report_error(st, ERR_READ_FILE, nullptr, st->source_name, st->line);
                        break;
                    }
                    std::memset(st->statement, 0, DL_BUFFER_USED);
                    std::memset(st->work, 0, DL_BUFFER_USED);
                    // The queue may hold text from behind endata, which must not be taken for the
                    // start of the loop.
                    st->queued.clear();
                    dl_build_local_list(st);
                    st->phase = 2;
                    // The dataloop statement will be counted a second time: with loop_line 12 the
                    // count starts at 11, and its line feed brings it back to 12.
                    st->line = st->loop_line - 1;
                    dl_reset_trackers(st);
                } else {
                    dl_first_pass(st, kind);
                }
            }
        } else {
            if (take_statement(st, code)) {
                const int kind = dl_classify_statement(st);
                dl_second_pass(st, kind);
                if (kind == DLK_ENDATA) {
                    ++st->loop_number;
                    st->phase = 0;
                }
            }
        }
        if (st->error_count != 0) break;
        statement_start = plat_file_tell(st->source);
        if (st->carry >= 0) --statement_start;
    }
    // A loop left open at the end of the source would leave the target
    // inside the loop's comment: a broken translation, reported as one.
    if (st->error_count == 0 && st->phase != 0)
        dl_report_error(st, ERR_READ_PAST_END, "endata", st->source_name, st->loop_line);

    close_file(st->source);
    std::memset(st->statement, 0, DL_BUFFER_USED);
    if (st->error_count == 0) append_procedures(st);
    bool remove_target = false;
    // Flushing here brings out a write failure while the target can still be emptied.
    if (!plat_file_flush(st->target) || plat_file_error(st->target))
        dl_report_error(st, ERR_WRITE_DISK_FULL, nullptr, st->source_name, st->line);
    // A failed translation leaves the target empty, as it was opened: a
    // part of a translation must not pass for one.
    if (st->error_count != 0) plat_file_truncate(st->target, 0);
    // Closing can fail as well, and then the file can no longer be emptied through its handle, so
    // it is removed below.
    if (plat_file_close(st->target) != 0 && st->error_count == 0) {
        dl_report_error(st, ERR_WRITE_DISK_FULL, nullptr, st->source_name, st->line);
        remove_target = true;
    }
    st->target = nullptr;
    close_file(st->temp);
    plat_remove(temp_path);
    temp_path[0] = '\0';
    if (remove_target) plat_remove(target);
    return st->error_count;
}
