// The variable lists: INVAR in its soft, delimited and packed forms, with
// the delimiter option and the packed field layouts, and the OUTVAR
// selection. Names may be ranges ("nvar[1:10]") that stand for several.
#include <cstring>
#include <string>

#include "ascor/ascor_internal.h"

namespace ascor {

namespace {

// A position in a statement's text.
struct cursor {
    const char *p;
    const char *end;

    int c() const { return p < end ? static_cast<unsigned char>(*p) : -1; }
    bool done() const { return p >= end; }
    void skip(const char *set) {
        while (p < end && *p != '\0' && std::strchr(set, *p) != nullptr) ++p;
    }
    bool starts_with(const char *word) const {
        const size_t n = std::strlen(word);
        if (size_t(end - p) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (to_upper(p[i]) != word[i]) return false;
        return true;
    }
    std::string rest(const char *from) const { return std::string(from, size_t(end - from)); }
};

constexpr uint64_t NUMBER_CAP = 1000000000000000ull;  // far above every limit

// A run of digits; large numbers stay at the cap instead of wrapping.
uint64_t read_number(cursor &cur, std::string *text = nullptr) {
    uint64_t n = 0;
    const char *start = cur.p;
    while (is_digit(cur.c())) {
        n = n * 10 + uint64_t(cur.c() - '0');
        if (n > NUMBER_CAP) n = NUMBER_CAP;
        ++cur.p;
    }
    if (text != nullptr) text->assign(start, size_t(cur.p - start));
    return n;
}

enum class token { none, names, syntax_error, too_many };

struct name_reader {
    size_t max_length;  // 32, or 8 for packed fields
    bool letter_first;  // packed field names begin with a letter or '_'
    bool vpad;
    const char *error_at = nullptr;
};

// Reads one name or range into `names` (as written): the range's numbers
// are padded to the first number's width when it has a leading zero, else
// with VPAD to the last number's width.
token read_names(cursor &cur, name_reader &r, std::vector<std::string> &names) {
    cur.skip(", \n");
    const int first = cur.c();
    if (!(r.letter_first ? is_letter(first) || first == '_' : is_name_char(first))) return token::none;
    const char *start = cur.p;
    while (is_name_char(cur.c())) {
        if (size_t(cur.p - start) == r.max_length) {
            r.error_at = cur.p;
            return token::syntax_error;
        }
        ++cur.p;
    }
    const std::string base(start, size_t(cur.p - start));
    if (cur.c() != '[') {
        names.push_back(base);
        return token::names;
    }
    const char *bracket = cur.p++;
    cur.skip(" \n");
    std::string first_text, last_text;
    uint64_t low = 1, high = read_number(cur, &first_text);
    last_text = first_text;
    if (first_text.empty()) {
        r.error_at = cur.p;
        return token::syntax_error;
    }
    cur.skip(" \n");
    if (cur.c() == ':' || cur.c() == '-') {
        ++cur.p;
        cur.skip(" \n");
        low = high;
        high = read_number(cur, &last_text);
        if (last_text.empty()) {
            r.error_at = cur.p;
            return token::syntax_error;
        }
        cur.skip(" \n");
    }
    if (cur.c() != ']') {
        r.error_at = cur.p;
        return token::syntax_error;
    }
    ++cur.p;
    if (low > high) {
        r.error_at = bracket;
        return token::syntax_error;
    }
    if (high - low >= VARIABLE_LIMIT) return token::too_many;
    const size_t width = first_text[0] == '0' ? first_text.size() : r.vpad ? last_text.size() : 0;
    const std::string cut = base.substr(0, width < NAME_BYTES ? NAME_BYTES - width : 0);
    for (uint64_t n = low; n <= high; ++n) {
        std::string number = std::to_string(n);
        if (number.size() < width) number.insert(0, width - number.size(), '0');
        std::string name = cut + number;
        if (name.size() > NAME_BYTES) name.resize(NAME_BYTES);
        names.push_back(name);
    }
    return token::names;
}

// A name as stored: case folded by type unless case is preserved.
variable make_variable(const state &st, const std::string &written, uint8_t type) {
    variable v{};
    std::memcpy(v.name, written.data(), std::min(written.size(), NAME_BYTES));
    if (!st.preserve_case)
        for (char &c : v.name) c = type == TYPE_NUMERIC ? to_upper(c) : to_lower(c);
    v.type = type;
    return v;
}

bool same_name(const char *a, const char *b) {
    for (size_t i = 0; i < NAME_BYTES; ++i)
        if (to_upper(a[i]) != to_upper(b[i])) return false;
    return true;
}

// The input variable of that name, trying first the one in the position
// the selection has reached; -1 when there is none.
long find_input_variable(const state &st, const char *name) {
    const size_t guess = st.outputs.size();
    if (guess < st.inputs.size() && same_name(st.inputs[guess].name, name)) return long(guess);
    for (size_t i = 0; i < st.inputs.size(); ++i)
        if (same_name(st.inputs[i].name, name)) return long(i);
    return -1;
}

void parse_delimiter(state &st, cursor &cur) {
    cur.skip(" \n");
    st.n_option = false;
    st.delimiter_valid = true;
    st.rule = delimiter_rule::hard;
    st.delimiter = ',';
    if (cur.c() != '(') return;
    ++cur.p;
    cur.skip(" \n");
    const int c = cur.c();
    if (c == '\\') {
        ++cur.p;
        const int escaped = cur.c();
        if (escaped >= 0) ++cur.p;
        switch (to_upper(char(escaped))) {
        case 'N': st.rule = delimiter_rule::line; break;
        case 'C': break;
        case 'R': st.rule = delimiter_rule::record; break;
        case '\\': st.delimiter = '\\'; break;
        default:
            say(st, "ASCOR - Invalid delimiter\n");
            st.delimiter_valid = false;
            break;
        }
    } else if (c < 0) {
        say(st, "ASCOR - Invalid delimiter\n");
        st.delimiter_valid = false;
    } else {
        st.delimiter = char(c);
        ++cur.p;
    }
    cur.skip(", \n");
    if (to_upper(char(cur.c())) == 'N') {
        st.n_option = true;
        ++cur.p;
    }
    if (cur.c() == ')') {
        ++cur.p;
        return;
    }
    say(st, "ASCOR WARNING: missing ' )' at: %s\n", cur.rest(cur.p).c_str());
    if (!cur.done()) ++cur.p;
}

// "(start,width)" or "(start,width.decimals)", each part a number or '*'.
// False with the place of the fault.
bool parse_field_spec(cursor &cur, uint64_t &position, uint64_t &width, uint64_t &decimals, const char *&fault) {
    const auto fail = [&] {
        fault = cur.p;
        return false;
    };
    // One part: '*' keeps what `into` holds, digits replace it.
    const auto part = [&](uint64_t &into) {
        cur.skip(" \n");
        if (cur.c() == '*') {
            ++cur.p;
        } else if (is_digit(cur.c())) {
            into = read_number(cur);
        } else {
            return fail();
        }
        cur.skip(" \n");
        return true;
    };
    ++cur.p;
    cur.skip(" \n");
    if (is_digit(cur.c())) {
        // Columns count from 1.
        const char *at = cur.p;
        const uint64_t column = read_number(cur);
        if (column == 0) {
            fault = at;
            return false;
        }
        position = column - 1;
        cur.skip(" \n");
    } else if (!part(position)) {
        return false;
    }
    if (cur.c() != ',') return fail();
    ++cur.p;
    if (!part(width)) return false;
    if (cur.c() == ')') {
        ++cur.p;
        decimals = 0;
        return true;
    }
    if (cur.c() != '.') return fail();
    ++cur.p;
    if (!part(decimals)) return false;
    if (cur.c() != ')') return fail();
    ++cur.p;
    return true;
}

// The packed form, after RECORD: a syntax error is printed and leaves no
// variables, which ends the run after the pass.
void parse_packed_invar(state &st, cursor &cur) {
    st.packed = true;
    st.inputs.clear();
    st.fields.clear();
    st.truncated_fields = false;
    const uint64_t length = read_number(cur);
    if (length < 1 || length > RECORD_LIMIT) {
        say(st, "ASCOR - Record length must be 1-%d bytes\n", int(RECORD_LIMIT));
        return;
    }
    st.record_length = uint32_t(length);
    uint64_t position = 0, width = 8, decimals = 0;
    uint8_t type = TYPE_NUMERIC;
    auto syntax_error = [&](const char *at) {
        say(st, "ASCOR - Syntax error at: %s\n", cur.rest(at).c_str());
        st.inputs.clear();
        st.fields.clear();
    };
    name_reader reader{8, true, st.vpad};
    std::vector<std::string> names;
    for (;;) {
        cur.skip(", \n");
        if (cur.done()) break;
        if (cur.c() == '#' || cur.c() == '$') {
            type = cur.c() == '#' ? TYPE_NUMERIC : TYPE_CHARACTER;
            ++cur.p;
            cur.skip(" \n");
        }
        bool spec = false;
        if (cur.c() == '(') {
            const char *fault = nullptr;
            if (!parse_field_spec(cur, position, width, decimals, fault)) return syntax_error(fault);
            spec = true;
            cur.skip(", \n");
        }
        names.clear();
        const char *name_at = cur.p;
        switch (read_names(cur, reader, names)) {
        case token::none:
            // Every field needs a name; a bare toggle at the end is harmless.
            if (cur.done() && !spec) return;
            return syntax_error(cur.p);
        case token::syntax_error: return syntax_error(reader.error_at);
        case token::too_many: fatal(st, "ASCOR - Too many variables (1)");
        case token::names: break;
        }
        if (st.inputs.size() + names.size() > VARIABLE_LIMIT)
            fatal(st, names.size() > 1 ? "ASCOR - Too many variables (1)" : "ASCOR - Too many variables (2)");
        for (const std::string &name : names) {
            // Every field lies inside the record, and a numeric one's text
            // with its inserted '.' fits the field buffer.
            if (position + width > st.record_length ||
                (type == TYPE_NUMERIC && (decimals > width || width > NUMERIC_FIELD_LIMIT)))
                return syntax_error(name_at);
            st.inputs.push_back(make_variable(st, name, type));
            st.fields.push_back({type, uint8_t(type == TYPE_NUMERIC ? decimals : 0), uint32_t(position), uint32_t(width)});
            position += width;
            if (type == TYPE_CHARACTER && width > 8) st.truncated_fields = true;
        }
    }
}

}  // namespace

void parse_invar(state &st, const char *text, const char *end) {
    cursor cur{text, end};
    cur.skip(" \n");
    if (cur.starts_with("RECORD")) {
        if (st.complex) fatal(st, "ASCOR - Can't read packed ASCII (COMPLEX specified)");
        cursor look{cur.p + 6, end};
        look.skip(" \n");
        if (look.c() == '=') {
            ++look.p;
            look.skip(" \n");
        }
        if (is_digit(look.c())) return parse_packed_invar(st, look);
    }
    st.packed = false;
    st.fields.clear();
    st.rule = delimiter_rule::soft;
    if (cur.starts_with("DELIMIT")) {
        cur.p += 7;
        parse_delimiter(st, cur);
    }
    st.inputs.clear();
    st.truncated_fields = false;
    uint8_t type = TYPE_NUMERIC;
    name_reader reader{NAME_BYTES, false, st.vpad};
    std::vector<std::string> names;
    for (;;) {
        cur.skip(", \n");
        if (cur.done()) break;
        if (cur.c() == '$' || cur.c() == '#') {
            type = cur.c() == '#' ? TYPE_NUMERIC : TYPE_CHARACTER;
            ++cur.p;
        }
        names.clear();
        const token t = read_names(cur, reader, names);
        if (t == token::none) break;
        if (t == token::syntax_error) fatal(st, "ASCOR - Syntax error at: %s", cur.rest(reader.error_at).c_str());
        if (t == token::too_many || st.inputs.size() + names.size() > VARIABLE_LIMIT)
            fatal(st, "ASCOR - Too many input variables");
        for (const std::string &name : names) st.inputs.push_back(make_variable(st, name, type));
    }
    cur.skip(", \n");
    if (!cur.done()) fatal(st, "ASCOR - Syntax error at: %s", cur.rest(cur.p).c_str());
}

void parse_outvar(state &st, const char *text, const char *end) {
    if (st.packed) {
        say(st, "IGNORING: %s\n", st.statement.c_str());
        return;
    }
    // The last OUTVAR statement makes the selection.
    st.outputs.clear();
    cursor cur{text, end};
    name_reader reader{NAME_BYTES, false, st.vpad};
    std::vector<std::string> names;
    // Names looked up, found or not: more than a row can hold end the run
    // before their reports do.
    size_t read = 0;
    for (;;) {
        names.clear();
        const token t = read_names(cur, reader, names);
        if (t == token::none) break;
        if (t == token::syntax_error) fatal(st, "ASCOR - Syntax error at: %s", cur.rest(reader.error_at).c_str());
        read += names.size();
        if (t == token::too_many || read > VARIABLE_LIMIT) fatal(st, "ASCOR - Out of memory 770");
        for (const std::string &name : names) {
            char padded[NAME_BYTES] = {};
            std::memcpy(padded, name.data(), std::min(name.size(), NAME_BYTES));
            const long index = find_input_variable(st, padded);
            if (index < 0) {
                say(st, "ASCOR - Undefined variable %s\n", name.c_str());
                st.undefined_names = true;
                continue;
            }
            const uint8_t type = st.inputs[size_t(index)].type;
            st.outputs.push_back({size_t(index), make_variable(st, name, type)});
        }
    }
    cur.skip(", \n");
    if (!cur.done()) fatal(st, "ASCOR - Syntax error at: %s", cur.rest(cur.p).c_str());
}

}  // namespace ascor
