// The data-loop translator's code generators: the call that replaces a
// loop, the loop and lag procedures, and the code of each loop statement.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/loader/dataloop.h"

namespace {

// Formats twice: the first vsnprintf only measures, so the string is allocated at its exact
// length. It runs on a copy of the argument list because a va_list can't be walked again once
// used. An encoding error (negative n) gives an empty string. The separate declaration carries the
// attribute that makes the compiler check arguments against the format.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

// Text for the generated procedures goes to st->temp, while the call that replaces the loop goes
// to st->target. Use put_line for lines that grow with a list of names, since it wraps long ones.
void put(dataloop_state *st, const std::string &text) { dl_write_text(st, st->temp, text.c_str()); }
void put_line(dataloop_state *st, const std::string &text) { dl_write_line(st, st->temp, text.c_str()); }

// Emits a lookup that leaves column positions in x_cv, followed by a test that ends the generated
// program if one is missing. The next emitted line normally uses x_cv, so another lookup must not
// come between. `sought` is source text, either a quoted name or a variable such as x_keep.
// `indent` adds to a base of four spaces: empty before the read loop, four more inside it.
void put_index(dataloop_state *st, const char *indent, const std::string &sought, const char *searched) {
    put(st, fmt("%s    x_cv = x_indcv(%s,%s,%d);\n", indent, sought.c_str(), searched, st->line));
    put(st, fmt("%s    if ismiss(x_cv); end; endif;\n", indent));
}

std::string quoted(const char *name) { return std::string("\"") + name + "\""; }
// Copies the result out of st->upper, which is shared by the calls of dl_upper_name. Within an fmt
// call the temporary string lives until the full expression ends, so passing its c_str() is valid
// there.
std::string upper(dataloop_state *st, const char *name) { return dl_upper_name(st, name); }

// A keep list that starts with "*" stands for all variables. An empty list does not count as
// keeping all.
bool keep_all(const dataloop_state *st) { return !st->keep.empty() && std::strcmp(st->keep[0].name, "*") == 0; }

// strchr also finds the terminating zero of the set, so '\0' has to be ruled out first.
bool one_of(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Without an explicit type the output takes the type of the input file, so the emitted line must
// come after x_fpin is opened and before put_create, which uses x_outtyp.
void put_output_type(dataloop_state *st) {
    if (st->output_type != 0)
        put(st, fmt("\n    x_outtyp = %i;\n", st->output_type));
    else
        put(st, "\n    x_outtyp = typef(x_fpin);\n");
}

void put_create(dataloop_state *st) {
    put(st,
        "    create x_fpout = ^x_out with ^x_tname,0,x_outtyp;\n\n"
        "    if x_fpout == -1;\n"
        "        errorlog \"ERROR: Unable to open destination data set \" $+ x_out;\n"
        "        end;\n"
        "    endif;\n\n"
        "    x_ncol = colsf(x_fpin);\n"
        "    x_nrow = getnr(3.5,x_ncol);\n\n");
}

void put_open_input(dataloop_state *st) {
    put(st,
        "    open x_fpin = ^x_in;\n\n"
        "    if x_fpin == -1;\n"
        "        errorlog \"ERROR: Unable to open source data set \" $+ x_in;\n"
        "        end;\n"
        "    endif;\n");
}

// The "endo" here closes the "do until eof" loop that the caller opened, so this must follow the
// whole loop body. The files are closed after the loop.
void put_write_block(dataloop_state *st) {
    put(st,
        "\n        if writer(x_fpout,x_x) /= rows(x_x);\n"
        "            errorlog \"ERROR: Not writing to data set correctly.\";\n"
        "            end;\n"
        "        endif;\n\n"
        "    endo;\n\n"
        "    x_fpin = close(x_fpin);\n"
        "    x_fpout = close(x_fpout);\n\n");
}

// The slots by place in the loop procedure: 0 after the local declarations, 1 just before the read
// loop, 2 in each pass once the output columns are chosen, 3 after the files are closed. The
// pointer must not be null; an empty string writes nothing.
void put_user_text(dataloop_state *st, int n) {
    if (st->user_text[n][0] != '\0') put(st, std::string(st->user_text[n]) + "\r\n");
}

// A call argument: a variable after '^', else a string literal.
std::string call_argument(const char *name) {
    if (name[0] == '^') return fmt(" %s", name + 1);
    return fmt(" \"%s\"", name);
}

// Lines of names after a head, broken after 70 characters; each line ends in ';'.
void put_name_lines(dataloop_state *st, const char *head, const std::vector<std::string> &names, const char *sep) {
    std::string line = head;
    bool any = false;
    const size_t sep_len = std::strlen(sep);
    // Turns the separator after the last name into the end of the statement: "    local a, b, "
    // becomes "    local a, b;". The length of `sep` must therefore match what the loop appends
    // after a name. A new line starts with its own "local", as the previous statement is complete.
    auto finish = [&]() {
        line.replace(line.size() - sep_len, sep_len, ";\n");
        put(st, line);
        line = "    local ";
        any = false;
    };
    for (const std::string &name : names) {
        line += fmt(sep[0] == ',' ? "%s, " : " %s,", name.c_str());
        any = true;
        if (line.size() >= 70) finish();
    }
    // If the last name already filled a line, only the bare "    local " is left, and it must not
    // be written.
    if (any) finish();
}

// Shared step: the statement as a comment, and its line directive.
void put_statement_comment(dataloop_state *st) {
    // The last two characters, such as ";" and a newline, give way to the comment's end. Callers
    // run this before lowering the statement, so the comment shows the user's own spelling.
    std::string text = st->statement;
    if (text.size() >= 2)
        text.replace(text.size() - 2, 2, " */\n");
    else
        text += " */\n";
    put(st, "\n        /* " + text);
    if (st->directives) put(st, fmt("        #srcline(%i)\n", st->line));
}

void emit_extract(dataloop_state *st) {
    // Kind '-' marks a variable that the generated code must still fetch from x_x. Clearing all
    // '-' entries of the same name makes it fetched once: if positions 3 and 7 both hold "age",
    // handling 3 blanks both and 7 is then skipped. The lookup by exact name can't return null,
    // because the entry itself is in that index.
    for (uint32_t i : st->variables.take_dashed()) {
        if (st->variables[i].kind != '-') continue;
        const std::string name = st->variables[i].name;
        for (uint32_t k : *st->variables.exact(name.c_str()))
            if (st->variables[k].kind == '-') st->variables[k].kind = ' ';
        put_index(st, "    ", quoted(name.c_str()), "x_vname");
        put(st, fmt("        %s = x_x[.,x_cv];\n", name.c_str()));
    }
}

// Lowers st->statement in place as well as filling st->work, so later steps see lower case in
// both. The copy has a fixed length, whatever the text's length, and the terminator goes just past
// it, inside the larger buffer.
void lower_to_work(dataloop_state *st) {
    dl_lower_outside_quotes(st->statement);
    std::memcpy(st->work, st->statement, DL_BUFFER_USED);
    st->work[DL_BUFFER_USED] = '\0';
}

// Writes one statement with element-wise operators.
void emit_elementwise(dataloop_state *st, const char *text, int vector_kind) {
    while (*text == ' ') ++text;
    std::string out = "        ";
    const size_t limit = DL_BUFFER_USED - 2;
    // A vector statement may assign a scalar, so a column of zeros with one row per row of x_x is
    // added to it: "v = 3;" becomes "v = zeros(rows(x_x),1) + 3;". The character form uses "$+"
    // instead. Text up to the first '=' is copied without a look at its operators.
    if (vector_kind == DLK_VECTOR_NUM || vector_kind == DLK_VECTOR_CHR) {
        if (const char *eq = std::strchr(text, '=')) {
            out.append(text, static_cast<size_t>(eq - text) + 1);
            out += " zeros(rows(x_x),1) ";
            out += vector_kind == DLK_VECTOR_CHR ? "$+" : "+";
            text = eq + 1;
        }
    }
    bool in_string = false;
    char before = out.back();
    // Puts a dot before operators outside strings: "a*b" becomes "a.*b", "a==b" becomes "a.==b"
    // and "a$==b" becomes "a.$==b". The test on `before` keeps a two- or three-character operator
    // from getting a second dot and leaves operators that are already dotted alone. A single '='
    // is an assignment and stays, and "$+" is left as it is.
    for (const char *p = text; *p != '\0' && out.size() < limit; ++p) {
        const char c = *p;
        if (c == '"' && before != '\\') in_string = !in_string;
        if (!in_string && one_of(c, "/<>*$=") && !one_of(before, "$.=") && p[1] != '+' && p[1] != '-' &&
            (c != '=' || p[1] == '='))
            out += '.';
        out += c;
        before = c;
    }
    put(st, out);
}

// The second pass parses each statement again because dl_second_pass empties the variable, keep
// and drop lists after the loop's head. The lists then describe the loop only up to the current
// statement, which decides what must be fetched or appended at this point.
void reparse(dataloop_state *st, int kind) { dl_first_pass(st, kind); }

// Shared steps 1 to 4; false when the re-parse failed.
bool common_steps(dataloop_state *st, int kind) {
    // The order matters: the comment and the parser get the statement before it is lowered, and
    // emit_extract needs the variables the parser has just marked. The fetches must be written
    // ahead of the statement that uses them.
    put_statement_comment(st);
    reparse(st, kind);
    if (st->error_count != 0) return false;
    emit_extract(st);
    lower_to_work(st);
    return true;
}

// The numeric marker may be left out, so for '#' the text may also start after the keyword: "make
// # x = 1;" and "make x = 1;" both give " x = 1;". The keyword is in lower case, so the work text
// must be lowered first.
const char *text_after(const char *work, char marker, const char *keyword) {
    if (const char *m = std::strchr(work, marker)) return m + 1;
    if (marker == '#') {
        if (const char *k = std::strstr(work, keyword)) return k + std::strlen(keyword);
    }
    return work;
}

std::string trim(const std::string &s) {
    const char *ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

void emit_code(dataloop_state *st, int kind, bool recode) {
    if (!common_steps(st, kind)) return;
    const char marker = (kind == DLK_CODE_NUM || kind == DLK_RECODE_NUM) ? '#' : '$';
    const bool character = marker == '$';
    const char *keyword = recode ? "recode" : "code";
    const std::string text = text_after(st->work, marker, keyword);
    // Looked up before masking, since dl_mask_keywords overwrites the keywords that would show it.
    const bool has_default = !recode && text.find("default") != std::string::npos;
    std::string masked = text;
    // The work buffer is reused for the result; mask a copy of the text.
    std::vector<char> buffer(masked.begin(), masked.end());
    buffer.push_back('\0');
    dl_mask_keywords(buffer.data());
    std::vector<std::string> fields;
    {
        std::string field;
        // Byte 1 separates the fields. Empty ones are dropped, so neighbouring separators don't
        // shift the order the code below relies on: target, default if given, then value and
        // condition in turns.
        for (const char *p = buffer.data(); *p != '\0'; ++p) {
            if (*p == 1) {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += *p;
            }
        }
        if (!field.empty()) fields.push_back(field);
    }
    const uint32_t syntax_error = recode ? ERR_RECODE_SYNTAX : ERR_CODE_SYNTAX;
    size_t next = 0;
    if (next >= fields.size()) {
        dl_report_error(st, syntax_error, nullptr, st->source_name, st->line);
        return;
    }
    const std::string target = fields[next++];
    std::string scratch = recode ? fmt("%s = recode( %s,\n\n", target.c_str(), target.c_str())
                                 : fmt("%s = code(\n\n", target.c_str());
    std::string values;
    // The default goes to the front of the value list here and is moved to its end when the last
    // condition is reached. A recode has no default, because its target's current value is passed
    // as the first argument.
    if (!recode) {
        if (has_default) {
            if (next >= fields.size()) {
                dl_report_error(st, syntax_error, nullptr, st->source_name, st->line);
                return;
            }
            values += "(" + fields[next++] + ")|";
        } else {
            values += character ? "(\"999\")|" : "(999)|";
        }
    }
    constexpr size_t kValueListMax = 4000;
    // Each turn takes one value and one condition. Only a condition holding ';' ends the loop
    // normally; running out of fields first is reported as a syntax error.
    for (;;) {
        if (next >= fields.size()) {
            dl_report_error(st, syntax_error, nullptr, st->source_name, st->line);
            return;
        }
        values += '(';
        values += trim(fields[next++]);
        values += ")|";
        if (next >= fields.size()) {
            dl_report_error(st, syntax_error, nullptr, st->source_name, st->line);
            return;
        }
        std::string condition = fields[next++];
        // If the condition is all spaces the search returns npos, and erase then empties the
        // string.
        condition.erase(0, condition.find_first_not_of(' '));
        if (values.size() > kValueListMax) {
            dl_report_error(st, syntax_error, nullptr, st->source_name, st->line);
            return;
        }
        const size_t semicolon = condition.find(';');
        if (semicolon != std::string::npos) {
            condition.resize(semicolon);
            scratch += "(" + condition + "),\n";
            if (recode) {
                // Without a default to follow it, the last '|' would join the list to nothing.
                values.pop_back();
                scratch += fmt("\n            %s );\n", values.c_str());
            } else {
                // Moves the default behind the values, to match the order of the conditions. With
                // default 0 and values 1 and 2, "(0)|(1)|(2)|" is split at its first bar and
                // written as "(1)|(2)|(0)".
                const size_t bar = values.find('|');
                const std::string def = values.substr(0, bar);
                const std::string rest = values.substr(bar + 1);
                scratch += fmt("\n            %s%s );\n", rest.c_str(), def.c_str());
            }
            break;
        }
        scratch += "(" + condition + ")~\n";
    }
    if (scratch.size() > DL_BUFFER_USED - 1) scratch.resize(DL_BUFFER_USED - 1);
    // Zeroing first supplies the terminator: the text was cut to leave at least one byte of the
    // region free. The source text was copied into strings above, so overwriting the work buffer
    // here loses nothing still needed.
    std::memset(st->work, 0, DL_BUFFER_USED);
    std::memcpy(st->work, scratch.data(), scratch.size());
    dl_dot_operator_words(st->work, DL_BUFFER_USED);
    emit_elementwise(st, st->work, 0);
}

void emit_make(dataloop_state *st, int kind, const char *keyword, int vector_kind) {
    if (!common_steps(st, kind)) return;
    const bool character = kind == DLK_MAKE_CHR || kind == DLK_VECTOR_CHR;
    const char *text = text_after(st->work, character ? '$' : '#', keyword);
    // Dotting operator words can lengthen the text, so the capacity passed is only what remains
    // after the offset.
    const size_t offset = static_cast<size_t>(text - st->work);
    dl_dot_operator_words(st->work + offset, DL_BUFFER_USED - offset);
    emit_elementwise(st, st->work + offset, vector_kind);
}

void emit_keep(dataloop_state *st) {
    put_statement_comment(st);
    reparse(st, DLK_KEEP);
    if (st->error_count != 0) return;
    for (dl_name_entry &e : st->variables)
        if (one_of(e.kind, "#+NS") && !dl_in_list(st->keep, e.name)) e.kind = ' ';
    // New columns have to be in x_x before the lookup, as the keep list may name them. Afterwards
    // x_x and x_vname are cut down together, so that column i still belongs to name i.
    dl_emit_append(st);
    std::string line = "        x_keep = ";
    for (const dl_name_entry &e : st->keep)
        line += fmt("\"%s\"|", e.kind == '$' ? e.name : upper(st, e.name).c_str());
    if (line.back() == '|') line.pop_back();
    line += ";\n";
    put_line(st, line);
    put_index(st, "    ", "x_keep", "x_vname");
    put(st, "        x_x = x_x[.,x_cv];\n        x_vname = x_keep;\n");
}

void emit_drop(dataloop_state *st) {
    put_statement_comment(st);
    reparse(st, DLK_DROP);
    if (st->error_count != 0) return;
    for (dl_name_entry &e : st->variables)
        if (one_of(e.kind, "#$+NS") && dl_in_list(st->drop, e.name)) e.kind = ' ';
    dl_emit_append(st);
    std::string line = "        x_drop = ";
    for (const dl_name_entry &e : st->drop) line += fmt("\"%s\"|", upper(st, e.name).c_str());
    // A single dropped name gets an empty second element, so x_drop is emitted as a vector:
    // "AGE"|"". With two or more names only the trailing bar is removed.
    if (st->drop.size() == 1) line += "\"\"|";
    if (line.back() == '|') line.pop_back();
    line += ";\n";
    put_line(st, line);
    put(st, "        x_keep = setdif (x_vname, x_drop, 2);\n");
    put_index(st, "    ", "x_keep", "x_vname");
    // Puts the names left by setdif back in column order. For positions 3, 1, 2 uniqindx gives 2,
    // 3, 1, which picks the names in columns 1, 2, 3. The positions must then be looked up again,
    // as x_cv still follows the old order.
    put(st, "        x_keep = x_keep[uniqindx(x_cv,1)];\n");
    put_index(st, "    ", "x_keep", "x_vname");
    put(st, "        x_x = x_x[.,x_cv];\n        x_vname = x_keep;\n");
}

void emit_select(dataloop_state *st, int kind) {
    put_statement_comment(st);
    reparse(st, kind);
    if (st->error_count != 0) return;
    emit_extract(st);
    // Changed and new variables must be stored in x_x before rows are removed, because the
    // separate vectors keep the old row count. Clearing the list then makes later statements fetch
    // their variables afresh from the shortened x_x.
    dl_emit_write_back(st);
    dl_emit_append(st);
    st->variables.clear();
    dl_lower_outside_quotes(st->statement);
    const bool select = kind == DLK_SELECT;
    const char *word = select ? "select" : "delete";
    const char *at = std::strstr(st->statement, word);
    std::string text = at != nullptr ? at + std::strlen(word) : "";
    const size_t semicolon = text.find(';');
    // Closes the call opened below: "select age > 30;" becomes "x_x = selif (x_x, age > 30);", and
    // emit_elementwise then turns ">" into ".>".
    if (semicolon != std::string::npos) text.replace(semicolon, 1, ");\n");
    std::string work = fmt("x_x = %s (x_x,%s", select ? "selif" : "delif", text.c_str());
    if (work.size() > DL_BUFFER_USED - 1) work.resize(DL_BUFFER_USED - 1);
    std::memset(st->work, 0, DL_BUFFER_USED);
    std::memcpy(st->work, work.data(), work.size());
    dl_dot_operator_words(st->work, DL_BUFFER_USED);
    emit_elementwise(st, st->work, 0);
    // When no row is left the result is a scalar missing, so the generated loop goes on to the
    // next block instead of computing with it or writing it.
    put(st, "        if scalmiss(x_x);\n            continue;\n        endif;\n");
}

void emit_pass_through(dataloop_state *st) {
    put_statement_comment(st);
    const char *p = st->statement;
    while (*p == ' ' || *p == '\t' || *p == '#') ++p;
    put(st, std::string("        ") + p);
}

void emit_other(dataloop_state *st) {
    put_statement_comment(st);
    const int marker = dl_parse_assignment(st);
    if (st->error_count != 0) return;
    emit_extract(st);
    lower_to_work(st);
    // The marker's position was found in the statement but is used in the work copy, which relies
    // on lowering keeping each character in place. A blank replaces the type marker, as it isn't
    // part of the assignment: "# x = a*b;" ends up as "x = a.*b;".
    if (marker >= 0 && (st->work[marker] == '#' || st->work[marker] == '$')) st->work[marker] = ' ';
    dl_dot_operator_words(st->work, DL_BUFFER_USED);
    emit_elementwise(st, st->work, 0);
}

}  // namespace

void dl_emit_call(dataloop_state *st) {
    // The first word of the endata statement, lower-cased: always "endata".
    dl_write_text(st, st->target, "endata;\n<---------------------------- */\n");
    if (st->directives) {
        char directive[48];
        std::snprintf(directive, sizeof directive, "#srcline(%d)\n", st->loop_line);
        dl_write_text(st, st->target, directive);
    }
    // With lag pairs the input first goes through the lag procedure, whose returned file name
    // becomes the loop's input. For loop 1, input "in" and output "^out" this gives: call
    // loop_001( lag_001( "in" ), out );
    const bool pairs = !st->lag_pairs.empty();
    std::string line = fmt("call loop_%03i(", st->loop_number);
    if (pairs) line += fmt(" lag_%03i(", st->loop_number);
    line += st->input_name[0] != '\0' ? call_argument(st->input_name) : " \"\"";
    line += pairs ? " )," : ",";
    line += st->output_name[0] != '\0' ? call_argument(st->output_name) : " \"\"";
    line += " );\n\n";
    dl_write_line(st, st->target, line.c_str());
}

// Writes everything up to and including the read at the top of the loop; dl_emit_loop_end
// completes it. It needs the lists as the first pass left them for the whole loop, since the
// output names and lags must be known before the file is created.
void dl_emit_loop_procedure(dataloop_state *st) {
    put(st, st->loop_number == 1 ? "\n/* ---------> LOOP PROCEDURES <---------- */\n"
                                 : "/* -------------------------------------- */\n");
    put(st, fmt("\nproc(0) = loop_%03i( x_in, x_out );\n\n", st->loop_number));
    put(st, "    local x_name, x_vname, x_tname, x_keep, x_drop;\n");
    put(st, "    local x_fpin, x_fpout, x_outtyp, x_cv, x_nrow, x_ncol, x_x;\n");
    if (st->interactive) put(st, "    local resp;\n");
    const bool lags = !st->lags.empty();
    if (lags) {
        put(st, "    local x_shft, x_lvar, x_lval, x_plag, x_nlag;\n");
        put(st, "    local x_iptr, x_ptrim, x_ntrim, x_n, x_i;\n");
    }
    std::vector<std::string> names;
    for (const dl_name_entry &e : st->locals) names.emplace_back(e.name);
    put_name_lines(st, "    local ", names, ", ");
    put_user_text(st, 0);
    if (st->directives) put(st, fmt("\n    #srcline(%i)\n", st->line));
    put(st,
        "    x_in = \"\" $+ x_in;\n"
        "    x_out = \"\" $+ x_out;\n"
        "    if getpath(x_in) $== getpath(x_out);\n"
        "        errorlog \"ERROR: Cannot open source data set as destination data set.\";\n"
        "        end;\n"
        "    endif;\n");
    put_open_input(st);
    // A successful open shows that the output already exists. A new name goes back to "chekfile",
    // so it is tested too, and an answer other than N, R or Y is asked for again.
    if (st->interactive)
        put(st,
            "\nchekfile:\n"
            "    open x_fpout = ^x_out;\n"
            "    if x_fpout /= -1;\n"
            "        x_fpout = close(x_fpout);\n"
            "        print x_out \" exists!\";\n"
            "response:\n"
            "        print \"Overwrite (Yes/No/Rename) \";;\n"
            "        resp = upper(cons);\n"
            "        if resp $== \"N\";\n"
            "            end;\n"
            "        elseif resp $== \"R\";\n"
            "            print \"New name : \";;\n"
            "            x_out = cons;\n"
            "            goto chekfile;\n"
            "        elseif resp $/= \"Y\";\n"
            "            goto response;\n"
            "        endif;\n"
            "    endif;\n");

    // Keep and drop reconciled.
    if (!st->drop.empty() && !keep_all(st)) {
        // A name both kept and dropped is dropped: keep a, b, c with drop b leaves a, c. From here
        // on the drop list can hold names only if everything is kept, so the code below uses one
        // list or the other.
        st->keep.remove_names_of(st->drop);
        st->drop.clear();
    }
    // Variables that won't be output lose their kind, otherwise the renaming below would look them
    // up in x_tname, fail to find them and end the generated program.
    if (!keep_all(st))
        for (dl_name_entry &e : st->variables)
            if (one_of(e.kind, "#$+nsNS") && !dl_in_list(st->keep, e.name)) e.kind = ' ';
    if (!st->drop.empty())
        for (dl_name_entry &e : st->variables)
            if (one_of(e.kind, "#$+nsNS") && dl_in_list(st->drop, e.name)) e.kind = ' ';

    put(st, "\n    x_name = getname(x_in);\n");
    // The full set of names is those in the input file plus the variables the loop creates, which
    // are the keep entries of kind '#' or '$'. Numeric names go in upper case, character names as
    // written.
    std::string line = "    x_vname = x_name";
    for (const dl_name_entry &e : st->keep) {
        if (e.kind == '#') line += fmt("|\"%s\"", upper(st, e.name).c_str());
        if (e.kind == '$') line += fmt("|\"%s\"", e.name);
    }
    put_line(st, line + ";\n");
    if (st->drop.empty() && !keep_all(st) && !st->keep.empty()) {
        line = "    x_keep = ";
        for (size_t i = 0; i < st->keep.size(); ++i)
            line += fmt(i == 0 ? "\"%s\"" : "|\"%s\"", upper(st, st->keep[i].name).c_str());
        put_line(st, line + ";\n");
    }
    if (!st->drop.empty()) {
        line = "    x_drop = ";
        bool any = false;
        for (const dl_name_entry &d : st->drop)
            if (d.name[0] != '\0') {
                line += fmt("\"%s\"|", upper(st, d.name).c_str());
                any = true;
            }
        if (any) put_line(st, line + "\"\";\n");
        put(st, "\n    x_keep = setdif (x_vname,x_drop,2);\n");
    }
    if (!st->drop.empty() || !keep_all(st)) {
        if (!st->drop.empty() || !st->keep.empty()) {
            put_index(st, "", "x_keep", "x_vname");
            put(st, !st->drop.empty() ? "    x_tname = x_keep[uniqindx(x_cv,1)];\n" : "    x_tname = x_vname[x_cv];\n");
        } else {
            dl_report_error(st, ERR_NO_OUTPUT_VARIABLES, nullptr, st->source_name, st->line);
        }
        // The second lookup takes the names from x_vname, so x_tname gets the spelling stored
        // there.
        put_index(st, "", "x_tname", "x_vname");
        put(st, "    x_tname = x_vname[x_cv];\n");
    } else {
        put(st, "    x_tname = x_vname;\n");
    }
    // Renames in place, and must precede put_create, which creates the output file with the names
    // in x_tname.
    for (const dl_name_entry &e : st->variables) {
        if (!one_of(e.kind, "NSns")) continue;
        put_index(st, "", quoted(e.name), "x_tname");
        put(st, fmt("    x_tname[x_cv] = \"%s\";\n", e.kind == 'N' ? upper(st, e.name).c_str() : e.name));
    }
    put_output_type(st);
    put_create(st);
    if (lags) {
        // x_plag is the number of extra rows needed before a block and x_nlag the number after it.
        // With 100 rows per read, a largest lag of 2 and a smallest of -1, 97 rows remain usable;
        // zero or fewer ends the generated program.
        put(st, fmt("    x_plag = %i;\n", st->max_lag));
        put(st, fmt("    x_nlag = %i;\n", std::abs(st->min_lag)));
        put(st,
            "    x_n = x_nrow-x_plag-x_nlag;\n\n"
            "    if x_n <= 0;\n"
            "        errorlog \"ERROR: Lag Values Exceed Maximum Read Value.\";\n"
            "        end;\n"
            "    endif;\n\n");
        // x_lval and x_lvar run in parallel, one lag per name. The emitted loop spreads them into
        // x_shft, which has one entry per input column and stays zero for columns without a lag.
        line = fmt("    x_lval = { %i", st->lags[0].lag);
        for (size_t i = 1; i < st->lags.size(); ++i) line += fmt(",%i", st->lags[i].lag);
        put_line(st, line + " };\n");
        line = fmt("    x_lvar = \"%s\"", upper(st, st->lags[0].name).c_str());
        for (size_t i = 1; i < st->lags.size(); ++i) line += fmt("|\"%s\"", upper(st, st->lags[i].name).c_str());
        put_line(st, line + ";\n");
        put_index(st, "", "x_lvar", "x_name");
        put(st,
            "    x_shft = zeros(x_ncol,1);\n"
            "    x_i = 1;\n"
            "    do while x_i <= rows(x_lval);\n"
            "        x_shft[x_cv[x_i]] = x_lval[x_i];\n"
            "        x_i = x_i+1;\n"
            "    endo;\n\n"
            "    x_iptr = 1;\n");
    }
    put_user_text(st, 1);
    put(st, "    do until eof(x_fpin);\n\n");
    // Blocks overlap so that lagged values are available at their edges. With a lag of 2 and 100
    // rows per read, the first block covers rows 1 to 100 and sets x_iptr to 101. The next seeks
    // back to 99, reads up to 198, trims the two repeated rows and sets x_iptr to 99+98+2 = 199,
    // the next unprocessed row.
    if (lags) {
        if (st->max_lag != 0)
            put(st,
                "        if x_iptr > x_plag;\n"
                "            x_ptrim = x_plag;\n"
                "        elseif x_iptr < x_plag;\n"
                "            x_ptrim = maxc(0|x_iptr-x_plag+1);\n"
                "        else;\n"
                "            x_ptrim = 0;\n"
                "        endif;\n\n");
        else
            put(st, "        x_ptrim = 0;\n\n");
        if (st->min_lag != 0)
            put(st,
                "        if x_iptr+x_n+x_nlag <= rowsf(x_fpin);\n"
                "            x_ntrim = x_nlag;\n"
                "        else;\n"
                "            x_ntrim = maxc(0|rowsf(x_fpin)-(x_iptr+x_n+x_nlag));\n"
                "        endif;\n\n");
        else
            put(st, "        x_ntrim = 0;\n\n");
        put(st,
            "        if x_iptr /= x_ptrim;\n"
            "            x_iptr = seekr(x_fpin, x_iptr-x_ptrim);\n"
            "        endif;\n");
    }
    put(st, "        x_x = readr(x_fpin,x_nrow);\n");
    if (st->listwise_read) {
        put(st, "        x_x = packr(x_x);\n        if scalmiss(x_x); continue; endif;\n");
        // The request is used up here, so it doesn't carry over to the next loop in the same
        // state.
        st->listwise_read = 0;
    }
    if (lags)
        put(st,
            "        x_x = shiftr(x_x', x_shft,error(0))';\n"
            "        x_x = trimr(x_x,x_ptrim,x_ntrim);\n"
            "        x_iptr = seekr(x_fpin,x_iptr+rows(x_x)+x_ptrim);\n");
    // Reset for each block, because statements in the loop body extend or replace x_vname along
    // with x_x.
    put(st, "        x_vname = x_name;\n");
}

void dl_emit_write_back(dataloop_state *st) {
    for (dl_name_entry &e : st->variables) {
        if (!one_of(e.kind, "+nsNS")) continue;
        // A created variable has no column in x_x yet, so it can't be stored by position; adding
        // it is left to dl_emit_append.
        if (dl_is_created(st, e.name)) {
            e.kind = ' ';
            continue;
        }
        put_index(st, "    ", quoted(e.name), "x_vname");
        put(st, fmt("        x_x[.,x_cv] = %s;\n", e.name));
    }
    for (dl_name_entry &e : st->variables)
        if (e.kind == '+') e.kind = ' ';
}

void dl_emit_append(dataloop_state *st) {
    // Both lines are built in one walk so that columns and names are added in the same order:
    // numeric inc and character sex give x_x~inc~sex and x_vname|"INC"|"sex". The kinds are
    // cleared afterwards, so a later call doesn't add the same columns again.
    std::string block = "        x_x = x_x";
    std::string names = "        x_vname = x_vname";
    bool any = false;
    for (const dl_name_entry &e : st->variables) {
        if (!dl_is_created(st, e.name)) continue;
        block += fmt("~%s", e.name);
        names += fmt("|\"%s\"", e.kind == '#' ? upper(st, e.name).c_str() : e.name);
        any = true;
    }
    if (any) {
        put_line(st, block + ";\n");
        put_line(st, names + ";\n");
    }
    for (dl_name_entry &e : st->variables)
        if (e.kind == '#' || e.kind == '$') e.kind = ' ';
}

void dl_emit_loop_end(dataloop_state *st) {
    put(st, "\n");
    dl_emit_write_back(st);
    dl_emit_append(st);
    put_index(st, "    ", "x_vname", "x_tname");
    put(st, "        x_x = x_x[.,x_cv];\n");
    put_user_text(st, 2);
    if (st->listwise_write) {
        put(st, "        x_x = packr(x_x);\n        if scalmiss(x_x); continue; endif;\n");
        st->listwise_write = 0;
    }
    put_write_block(st);
    put_user_text(st, 3);
    const bool pairs = !st->lag_pairs.empty();
    // With lag pairs x_in is the temporary file made by the lag procedure, not the user's data
    // set, so it is deleted once the loop has closed it.
    if (pairs) put(st, "    x_in = \"rm -f \" $+ x_in;\n    dos ^x_in;\n\n");
    put(st, "endp;\n\n");
    if (!pairs) return;

    // The lag procedure copies the input to a temporary data set with one more column per pair,
    // holding the source's values under the new name. It shifts nothing itself; the loop procedure
    // applies the lags when it reads that file.
    put(st, "/* -------------------------------------- */\n");
    put(st, fmt("\nproc lag_%03i( x_in );\n\n", st->loop_number));
    put(st, "    local x_name, x_vname, x_tname, x_cv, x_out, x_outtyp;\n");
    put(st, "    local x_fpin, x_fpout, x_nrow, x_ncol, x_x, x_tmp;\n");
    std::string line = "    local";
    bool any = false;
    for (size_t i = 0; i < st->lag_pairs.size(); ++i) {
        const dl_lag_pair &p = st->lag_pairs[i];
        line += fmt(" %s,", p.new_name);
        bool later = false;
        // Declares a source at its last use only, so it isn't declared twice: pairs a1 from a and
        // a2 from a give "local a1, a2, a;".
        for (size_t j = i + 1; j < st->lag_pairs.size(); ++j)
            if (std::strcmp(st->lag_pairs[j].source_name, p.source_name) == 0) later = true;
        if (!later) line += fmt(" %s,", p.source_name);
        any = true;
        if (line.size() >= 70) {
            line.back() = ';';
            put(st, line + "\n");
            line = "    local ";
            any = false;
        }
    }
    if (any) {
        line.back() = ';';
        put(st, line + "\n");
    }
    put(st,
        "    x_in = \"\" $+ x_in;\n"
        "    x_tmp = tempname(sysstate(25,0),\"lag_\",\".dat\");\n"
        "    if strlen( x_tmp ) > 0;\n"
        "        x_out = \"\" $+ x_tmp;\n"
        "    else;\n"
        "        errorlog \"ERROR: Unable to open temporary file.\";\n"
        "        end;\n"
        "    endif;\n");
    put_open_input(st);
    put(st, "\n    x_name = getname(x_in);\n");
    line = "    x_vname = x_name";
    for (const dl_lag_pair &p : st->lag_pairs) line += fmt("|\"%s\"", upper(st, p.new_name).c_str());
    put_line(st, line + ";\n");
    put(st, "    x_tname = x_vname;\n");
    put_index(st, "", "x_tname", "x_vname");
    put(st, "    x_tname = x_vname[x_cv];\n");
    put_output_type(st);
    put_create(st);
    put(st, "    do until eof(x_fpin);\n\n        x_x = readr(x_fpin,x_nrow);\n");
    // Columns are added in the order in which the new names were joined to x_vname above. Sources
    // are looked up in x_name, whose positions stay valid because new columns go on the right.
    for (const dl_lag_pair &p : st->lag_pairs) {
        put(st, fmt("        x_cv = x_indcv(\"%s\",x_name,0);\n", p.source_name));
        put(st, "        if ismiss(x_cv); end; endif;\n");
        put(st, fmt("        %s = x_x[.,x_cv];\n", p.source_name));
        put(st, fmt("        %s = %s;\n", p.new_name, p.source_name));
        put(st, fmt("        x_x = x_x~%s;\n\n", p.new_name));
    }
    put_index(st, "    ", "x_vname", "x_tname");
    put(st, "        x_x = x_x[.,x_cv];\n");
    put_write_block(st);
    put(st, "    retp(x_out);\n\nendp;\n\n");
}

void dl_second_pass(dataloop_state *st, int kind) {
    switch (kind) {
    case DLK_DATALOOP:
        dl_emit_loop_procedure(st);
        // The head needed the lists for the whole loop. The statements that follow fill them again
        // as they are parsed a second time, so each generator works with what has been seen so
        // far.
        st->variables.clear();
        st->keep.clear();
        st->drop.clear();
        break;
    case DLK_ENDATA: dl_emit_loop_end(st); break;
    case DLK_MAKE_NUM:
    case DLK_MAKE_CHR: emit_make(st, kind, "make", 0); break;
    case DLK_VECTOR_NUM:
    case DLK_VECTOR_CHR: emit_make(st, kind, "vector", kind); break;
    case DLK_CODE_NUM:
    case DLK_CODE_CHR: emit_code(st, kind, false); break;
    case DLK_RECODE_NUM:
    case DLK_RECODE_CHR: emit_code(st, kind, true); break;
    case DLK_KEEP: emit_keep(st); break;
    case DLK_DROP: emit_drop(st); break;
    case DLK_SELECT:
    case DLK_DELETE: emit_select(st, kind); break;
    case DLK_PASS: emit_pass_through(st); break;
    // These statements yield no code at their own place; what they set is used elsewhere, such as
    // the output type and the lags in the procedure's head.
    case DLK_EXTERN:
    case DLK_OUTTYP:
    case DLK_LISTWISE:
    case DLK_LAG: break;
    default: emit_other(st); break;
    }
}
