// Reads docs/builtins.ref: one entry per built-in function, statement and
// directive, checked line by line; a malformed entry is refused with the
// file's name and the line, never passed on half read.
#include "tools/mxref/reftable.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace mxref {

RefError::RefError(const std::string &file, int line, const std::string &message)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + message), line(line) {
}

const ErrorTexts &engine_error_texts() {
    static const ErrorTexts texts = [] {
        ErrorTexts t;
#define MOXEL_ERROR(number, name, text) t[number] = text;
#include "kernel/base/errors.def"
#undef MOXEL_ERROR
        return t;
    }();
    return texts;
}

const std::vector<std::string> &group_names() {
    static const std::vector<std::string> groups = {
        "matrices", "linear algebra", "mathematical functions", "distributions", "random numbers", "transforms",
        "sparse matrices", "arrays and structures", "strings", "dates and times", "files and streams", "data sets",
        "data archives", "graphics", "console and output", "workspace", "program control", "system",
    };
    return groups;
}

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const Entry *Table::find(const std::string &name) const {
    const auto it = index.find(lower(name));
    return it == index.end() ? nullptr : &entries[it->second];
}

namespace {

std::string trim(const std::string &s) {
    const size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(' ') - start + 1);
}

bool ascii(const std::string &s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = s.find_first_not_of(' ', at)) != std::string::npos) {
        const size_t end = std::min(s.find(' ', at), s.size());
        out.push_back(s.substr(at, end - at));
        at = end;
    }
    return out;
}

// A function's list line: what stands after the top-level "= " (the results
// go), with the blanks inside the parentheses dropped.
std::string function_api(const std::string &form) {
    std::string call = form;
    int depth = 0;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = form[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth == 0 && c == '=' && i + 1 < form.size() && form[i + 1] == ' ') {
            call = trim(form.substr(i + 1));
            break;
        }
    }
    std::string out;
    depth = 0;
    for (const char c : call) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ' ' && depth > 0) continue;
        out += c;
    }
    return out;
}

class Reader {
public:
    Reader(const std::string &file, const ErrorTexts &errors) : file_(file), errors_(errors) {}
    Table read(const std::string &text);

private:
    [[noreturn]] void fail(int line, const std::string &message) const { throw RefError(file_, line, message); }
    void header(Entry &e, const std::string &key, const std::string &value, int line);
    void finish(Entry &e);

    std::string file_;
    const ErrorTexts &errors_;
    std::set<std::string> seen_keys_;
    bool api_allowed_ = false;  // the line before was a form
};

void Reader::header(Entry &e, const std::string &key, const std::string &value, int line) {
    if (key != "form" && key != "api" && !seen_keys_.insert(key).second)
        fail(line, "'" + key + ":' given twice in entry '" + e.name + "'");
    if (key != "api") api_allowed_ = false;
    if (key == "kind") {
        if (value != "function" && value != "statement" && value != "directive")
            fail(line, "kind '" + value + "' is none of function, statement, directive");
        e.kind = value;
    } else if (key == "group") {
        const auto &groups = group_names();
        if (std::find(groups.begin(), groups.end(), value) == groups.end())
            fail(line, "group '" + value + "' is not one of the reference's groups");
        e.group = value;
    } else if (key == "form") {
        if (value.empty()) fail(line, "empty 'form:'");
        if (!ascii(value)) fail(line, "a form must be ASCII");
        e.forms.push_back({value, "", false, line, 0});
        api_allowed_ = true;
    } else if (key == "api") {
        if (!api_allowed_) fail(line, "'api:' must follow its 'form:' line");
        if (!ascii(value)) fail(line, "an 'api:' line must be ASCII");
        e.forms.back().api = value;
        e.forms.back().api_given = true;
        e.forms.back().api_line = line;
        api_allowed_ = false;
    } else if (key == "errors") {
        for (const std::string &w : words(value)) {
            if (w.empty() || w.size() > 6 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
                fail(line, "'" + w + "' is not an error number");
            const int number = std::stoi(w);
            const auto it = errors_.find(number);
            if (it == errors_.end() || it->second.empty()) fail(line, "error " + w + " has no text in the engine's error table");
            if (std::find(e.errors.begin(), e.errors.end(), number) != e.errors.end())
                fail(line, "error " + w + " named twice");
            e.errors.push_back(number);
        }
        if (e.errors.empty()) fail(line, "empty 'errors:'");
    } else if (key == "see") {
        for (const std::string &w : words(value)) {
            if (std::any_of(e.see.begin(), e.see.end(), [&](const std::string &s) { return lower(s) == lower(w); }))
                fail(line, "'" + w + "' named twice in 'see:'");
            if (lower(w) == lower(e.name)) fail(line, "entry '" + e.name + "' names itself in 'see:'");
            e.see.push_back(w);
        }
        if (e.see.empty()) fail(line, "empty 'see:'");
        e.see_line = line;
    }
}

void Reader::finish(Entry &e) {
    if (e.kind.empty()) fail(e.line, "entry '" + e.name + "' has no 'kind:'");
    if (e.group.empty()) fail(e.line, "entry '" + e.name + "' has no 'group:'");
    if (e.forms.empty()) fail(e.line, "entry '" + e.name + "' has no 'form:'");
    while (!e.description.empty() && e.description.back().empty()) e.description.pop_back();
    if (e.description.empty()) fail(e.line, "entry '" + e.name + "' has no description");
    if ((e.kind == "directive") != (e.name[0] == '#'))
        fail(e.line, e.kind == "directive" ? "a directive's name starts with '#'" : "only a directive's name starts with '#'");
    for (Form &f : e.forms) {
        if (!f.api_given) f.api = e.kind == "function" ? function_api(f.text) : f.text;
        if (f.api.empty()) continue;
        if (first_word(f.api) != e.name)
            fail(f.api_given ? f.api_line : f.line, "the list line '" + f.api + "' does not start with the entry's name '" + e.name +
                             "' (spelt as the entry is; an 'api:' line can give the line)");
    }
}

}  // namespace

std::string first_word(const std::string &line) {
    const size_t cut = line.find_first_of(" ([,;=");
    return cut == std::string::npos ? line : line.substr(0, cut);
}

Table read_table(const std::string &text, const std::string &file, const ErrorTexts &errors) {
    return Reader(file, errors).read(text);
}

Table Reader::read(const std::string &text) {
    Table table;
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    Entry *entry = nullptr;
    bool in_header = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int line = int(i + 1);
        const std::string &l = lines[i];
        if (l.find('\r') != std::string::npos) fail(line, "carriage return (lines end in a line feed alone)");
        if (l.find('\t') != std::string::npos) fail(line, "tab character");
        if (!l.empty() && l[0] == '%') continue;
        if (!l.empty() && l[0] == '@') {
            if (entry != nullptr) finish(*entry);
            const std::string name = l.substr(1);
            if (name.empty() || name.find(' ') != std::string::npos || !ascii(name))
                fail(line, "'@' must be followed by the entry's name alone");
            if (name.find('|') != std::string::npos) fail(line, "a name cannot hold '|'");
            table.entries.push_back({});
            entry = &table.entries.back();
            entry->name = name;
            entry->line = line;
            seen_keys_.clear();
            api_allowed_ = false;
            in_header = true;
            continue;
        }
        if (entry == nullptr) {
            if (trim(l).empty()) continue;
            fail(line, "text before the first entry (an entry starts with '@NAME')");
        }
        if (in_header) {
            const size_t colon = l.find(':');
            const std::string key = colon == std::string::npos ? "" : l.substr(0, colon);
            const bool looks_like_key = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
                return c >= 'a' && c <= 'z';
            }) && (colon + 1 == l.size() || l[colon + 1] == ' ');
            if (looks_like_key) {
                static const std::set<std::string> keys = {"kind", "group", "form", "api", "errors", "see"};
                if (!keys.count(key)) fail(line, "unknown header line '" + key + ":'");
                header(*entry, key, trim(l.substr(colon + 1)), line);
                continue;
            }
            in_header = false;
            if (trim(l).empty()) continue;
        }
        if (std::count(l.begin(), l.end(), '`') % 2 != 0) fail(line, "unbalanced backquote");
        if (l.find("``") != std::string::npos) fail(line, "empty code span");
        std::string d = l;
        while (!d.empty() && d.back() == ' ') d.pop_back();
        if (d.empty() && entry->description.empty()) continue;
        entry->description.push_back(d);
    }
    if (entry != nullptr) finish(*entry);

    for (size_t i = 1; i < table.entries.size(); ++i) {
        const Entry &a = table.entries[i - 1], &b = table.entries[i];
        const std::string ka = lower(a.name), kb = lower(b.name);
        if (ka == kb) fail(b.line, "entry '" + b.name + "' given twice (line " + std::to_string(a.line) + ")");
        if (kb < ka)
            fail(b.line, "entry '" + b.name + "' is out of order after '" + a.name +
                             "' (entries are sorted by name without regard to case)");
    }
    for (size_t i = 0; i < table.entries.size(); ++i) table.index[lower(table.entries[i].name)] = i;
    for (const Entry &e : table.entries)
        for (const std::string &s : e.see)
            if (table.find(s) == nullptr) fail(e.see_line, "'" + s + "' in 'see:' is no entry of the table");
    return table;
}

}  // namespace mxref
