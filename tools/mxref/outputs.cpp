// What the reference table becomes: the editor's completion list, the help
// folder that the GUI's help page reads, and docs/reference.md.
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tools/mxref/reftable.h"

namespace mxref {

namespace {

// The cast matters: std::tolower is undefined for negative values, which bytes above 0x7f have
// where char is signed.
std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string capitalised(std::string s) {
    if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

// Group anchors: apart from the entries' ("system" is both).
std::string anchor(const std::string &group) {
    // The links and their targets both take the name from here, so they stay in step. A group
    // called "a b" becomes "group-a-b".
    std::string out = "group-" + group;
    std::replace(out.begin(), out.end(), ' ', '-');
    return out;
}

// Strips spaces but not tabs. For "  ab " the first character kept is at 2 and the last at 3,
// which gives a length of 2. A string of nothing but spaces returns early, since there is no
// position to count from.
std::string trim(const std::string &s) {
    const size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return s.substr(start, s.find_last_not_of(' ') - start + 1);
}

// Works on one character at a time, so the '&' of a replacement is not escaped again. The double
// quote is included, which makes the result fit for attribute values too.
std::string html_escaped(const std::string &s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Puts a backslash before each character that could start markup: "a_b" becomes "a\_b". Not meant
// for code spans, where the backslash would be shown.
std::string markdown_escaped(const std::string &s) {
    std::string out;
    for (const char c : s) {
        if (std::string("\\*_[]<>`|").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// A description as blocks: paragraphs (their lines joined) and lists (their
// items, continuation lines joined to the item before).
struct Block {
    bool list = false;
    // A paragraph has exactly one part, which the page writers take as parts[0]; a list has one
    // part for each item.
    std::vector<std::string> parts;
};

// An empty line closes the current block, and the first line after it decides whether the next one
// is a list. The lines "- a", "  b" and "- c" give one list with the parts "a b" and "c". Several
// empty lines in a row have no further effect, because a block is created only when text follows.
std::vector<Block> blocks_of(const std::vector<std::string> &lines) {
    std::vector<Block> out;
    bool open = false;
    for (const std::string &l : lines) {
        if (l.empty()) {
            open = false;
            continue;
        }
        const bool item = l.rfind("- ", 0) == 0;
        if (!open) {
            out.push_back({item, {}});
            open = true;
        }
        Block &b = out.back();
        const size_t start = l.find_first_not_of(' ');
        const std::string text = item ? l.substr(2) : l.substr(start);
        // A new block gets its first part at once, so no block is left without one. After that
        // only a further item of a list starts a part; other lines are joined with a single blank.
        if (b.parts.empty() || (b.list && item))
            b.parts.push_back(text);
        else
            b.parts.back() += " " + text;
    }
    return out;
}

// Inline text: the plain stretches go through `text`, the backquoted spans
// through `code` (which links a span that names an entry).
template <class Text, class Code>
std::string inline_text(const std::string &s, Text text, Code code) {
    // Walks the string from one pair of backquotes to the next. "see `abs` now" calls text("see
    // "), code("abs") and text(" now"). The quotes themselves are not passed on, so `code` adds
    // whatever marks its format needs.
    std::string out;
    size_t at = 0;
    while (at < s.size()) {
        const size_t open = s.find('`', at);
        if (open == std::string::npos) {
            out += text(s.substr(at));
            break;
        }
        const size_t close = s.find('`', open + 1);
        // A backquote without a partner is ordinary text: the rest of the string goes through
        // `text` with the quote still in it.
        if (close == std::string::npos) {
            out += text(s.substr(at));
            break;
        }
        out += text(s.substr(at, open - at));
        out += code(s.substr(open + 1, close - open - 1));
        at = close + 1;
    }
    return out;
}

// The span is looked up before escaping, since the table holds plain names; an operator such as
// "<" would not be found as "&lt;". The link uses the name of the entry found, so it leads to the
// file that help_files makes for it.
std::string html_inline(const Table &table, const std::string &s) {
    return inline_text(
        s, html_escaped, [&](const std::string &c) {
            const std::string shown = "<code>" + html_escaped(c) + "</code>";
            const Entry *target = table.find(c);
            if (target == nullptr) return shown;
            return "<a href=\"" + page_name(target->name) + ".html\">" + shown + "</a>";
        });
}

std::string markdown_inline(const Table &table, const std::string &s) {
    return inline_text(
        s, markdown_escaped, [&](const std::string &c) {
            // The span is left unescaped, because Markdown shows backslashes inside a code span as
            // they are.
            const std::string shown = "`" + c + "`";
            const Entry *target = table.find(c);
            if (target == nullptr) return shown;
            return "[" + shown + "](#" + page_name(target->name) + ")";
        });
}

// A paragraph must not open as a heading, quote or list would.
std::string markdown_paragraph(std::string p) {
    // Expects text that has been through markdown_inline, where a leading '*' already got its
    // backslash. The characters tested here mean something special only at the start of a line, so
    // they are handled at this point.
    if (!p.empty() && std::string("#>+-=").find(p[0]) != std::string::npos) {
        p.insert(p.begin(), '\\');
        return p;
    }
    // Digits followed by '.' or ')' would open a numbered list: "12. x" becomes "12\. x". Digits
    // followed by anything else stay as they are.
    size_t digits = 0;
    while (digits < p.size() && std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
    if (digits > 0 && digits < p.size() && (p[digits] == '.' || p[digits] == ')'))
        p.insert(p.begin() + std::ptrdiff_t(digits), '\\');
    return p;
}

std::string kind_text(const Entry &e) {
    if (e.kind == "function") return "Built-in function";
    if (e.kind == "statement") return "Statement";
    return "Directive";
}

// Ends inside the open title element, so each page has to go on with its title and then close the
// element and the head.
const char *const page_head = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>";

// Expects a table whose error numbers are keys of `errors` and whose `see` names are entries: the
// first are fetched with at(), which throws on a missing key, and the second are dereferenced
// straight away. Sections without content are left out together with their headings.
std::string entry_page(const Table &table, const Entry &e, const ErrorTexts &errors) {
    std::ostringstream o;
    o << page_head << html_escaped(e.name) << "</title></head>\n<body>\n<h1>" << html_escaped(e.name) << "</h1>\n<pre>";
    for (size_t i = 0; i < e.forms.size(); ++i) o << (i ? "\n" : "") << html_escaped(e.forms[i].text);
    o << "</pre>\n";
    for (const Block &b : blocks_of(e.description)) {
        if (b.list) {
            o << "<ul>";
            for (const std::string &p : b.parts) o << "<li>" << html_inline(table, p) << "</li>";
            o << "</ul>\n";
        } else {
            o << "<p>" << html_inline(table, b.parts[0]) << "</p>\n";
        }
    }
    if (!e.errors.empty()) {
        o << "<h2>Errors</h2>\n<ul>";
        for (const int n : e.errors) o << "<li>" << n << " " << html_escaped(trim(errors.at(n))) << "</li>";
        o << "</ul>\n";
    }
    if (!e.see.empty()) {
        o << "<h2>See also</h2>\n<p>";
        for (size_t i = 0; i < e.see.size(); ++i) {
            // Takes the name from the entry found, so the text of the link has the spelling of the
            // table.
            const std::string &name = table.find(e.see[i])->name;
            o << (i ? ", " : "") << "<a href=\"" << page_name(name) << ".html\">" << html_escaped(name) << "</a>";
        }
        o << "</p>\n";
    }
    o << "<p>" << kind_text(e) << ", <a href=\"cmdref.html#" << anchor(e.group) << "\">" << html_escaped(e.group)
      << "</a> | <a href=\"index.html\">MOXEL Help</a></p>\n</body></html>\n";
    return o.str();
}

// The pointers lead into table.entries, so they hold as long as the table lives and is not
// changed. The order of the table is kept, and an unknown group gives an empty result.
std::vector<const Entry *> entries_of(const Table &table, const std::string &group) {
    std::vector<const Entry *> out;
    for (const Entry &e : table.entries)
        if (e.group == group) out.push_back(&e);
    return out;
}

}  // namespace

// Gives the file name of a page without its ending, and also the anchor in the Markdown reference.
// Plain names stay as they are, "#if" becomes "dir-if" and "+" becomes "op-2b". The hyphen in both
// prefixes cannot occur in a plain name, so the three kinds do not collide.
std::string page_name(const std::string &name) {
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    // Compared in lower case because "Index.html" and "index.html" are one file on file systems
    // that ignore case. An entry called "index" falls through to the hexadecimal form,
    // "op-696e646578".
    const std::string lowered = lower(name);
    // The folder's own pages keep their names.
    if (plain && lowered != "index" && lowered != "cmdref") return name;
    // A lone '#' is not a directive, as nothing follows the mark; it takes the hexadecimal form
    // "op-23".
    const bool directive = name.size() > 1 && name[0] == '#' &&
                           std::all_of(name.begin() + 1, name.end(), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                           });
    if (directive) return "dir-" + name.substr(1);
    // Operators: their bytes in hexadecimal, which no plain name can be.
    static const char digits[] = "0123456789abcdef";
    std::string out = "op-";
    for (const char c : name) {
        // The upper four bits come first. Without the cast a byte above 0x7f could be negative and
        // index outside the digits.
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 15];
    }
    return out;
}

// Merges the api forms of the table with the lines of the library list and sorts them by first
// word without regard to case. A bad library line throws a RefError that carries its number, so a
// faulty list yields no output.
std::string completion_list(const Table &table, const std::string &library, const std::string &library_file) {
    struct Line {
        std::string key, text;
    };
    std::vector<Line> lines;
    std::set<std::string> entry_words;
    for (const Entry &e : table.entries) {
        // Entered even for an entry without any api form, so a library line that repeats its name
        // is refused all the same.
        entry_words.insert(lower(e.name));
        for (const Form &f : e.forms)
            if (!f.api.empty()) lines.push_back({lower(e.name), f.api});
    }
    int number = 0;
    for (size_t at = 0; at < library.size();) {
        // For a last line without a newline, find gives npos and min turns that into the size;
        // `at` then passes the end and the loop stops.
        const size_t end = std::min(library.find('\n', at), library.size());
        const std::string l = library.substr(at, end - at);
        at = end + 1;
        // Counted before empty lines are skipped, so the numbers in error messages match the file.
        ++number;
        if (l.empty()) continue;
        if (l.find_first_of("\r\t") != std::string::npos) throw RefError(library_file, number, "tab or carriage return");
        if (!std::all_of(l.begin(), l.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            throw RefError(library_file, number, "a list line must be ASCII");
        const std::string key = lower(first_word(l));
        if (entry_words.count(key))
            throw RefError(library_file, number,
                           "'" + first_word(l) + "' is an entry of the reference table, whose forms make its lines");
        lines.push_back({key, l});
    }
    // The stable sort keeps lines with equal keys in the order they were added, so the forms of
    // one entry stay in the order of the table.
    std::stable_sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.key < b.key; });
    std::string out;
    for (const Line &l : lines) out += l.text + "\n";
    return out;
}

std::map<std::string, std::string> help_files(const Table &table, const ErrorTexts &errors) {
    std::map<std::string, std::string> files;
    // The contents: the start page, then the reference with every entry below
    // it (F1 looks names up there). A title starting with '#' would read as
    // depth marks: a blank after the one mark keeps it whole.
    std::string contents = "MOXEL Help|index\nCommand Reference|cmdref\n";
    for (const Entry &e : table.entries) {
        // An entry "abs" gives the line "#abs|abs", while "#if" gives "# #if|dir-if".
        contents += e.name[0] == '#' ? "# " : "#";
        contents += e.name + "|" + page_name(e.name) + "\n";
        files[page_name(e.name) + ".html"] = entry_page(table, e, errors);
    }
    files["help.properties"] = contents;

    // Built once and used in both the start page and the command reference. The links name
    // cmdref.html in full, so they work from either page. Groups without entries are left out, as
    // they get no heading to link to.
    std::ostringstream groups;
    groups << "<ul>";
    for (const std::string &g : group_names())
        if (!entries_of(table, g).empty())
            groups << "<li><a href=\"cmdref.html#" << anchor(g) << "\">" << capitalised(g) << "</a></li>";
    groups << "</ul>\n";

    std::ostringstream index;
    index << page_head << "MOXEL Help</title></head>\n<body>\n<h1>MOXEL Help</h1>\n"
          << "<p>Type a command at the \"&gt;&gt;\" prompt of the Command page and press Enter, or run a\n"
             "compiled program (\".mxc\") with F5. Press F1 on a word to open its page here; Ctrl+F1 opens a\n"
             "library procedure in the Source page.</p>\n"
             "<p>The Index tab lists the help pages; the Search tab lists the titles that start with the text\n"
             "you type.</p>\n"
          << "<ul><li><a href=\"cmdref.html\">Command Reference</a>: every built-in function, statement and "
             "directive, by group:</li></ul>\n"
          << groups.str() << "</body></html>\n";
    files["index.html"] = index.str();

    std::ostringstream ref;
    ref << page_head << "Command Reference</title></head>\n<body>\n<h1>Command Reference</h1>\n"
        << "<p>The built-in functions, statements and directives, by group; the Index tab lists them by name.</p>\n"
        << groups.str();
    for (const std::string &g : group_names()) {
        const std::vector<const Entry *> in = entries_of(table, g);
        if (in.empty()) continue;
        ref << "<h2 id=\"" << anchor(g) << "\">" << capitalised(g) << "</h2>\n<ul>";
        // Shows the first form beside the name, so an entry needs at least one form.
        for (const Entry *e : in)
            ref << "<li><a href=\"" << page_name(e->name) << ".html\">" << html_escaped(e->name) << "</a> <code>"
                << html_escaped(e->forms[0].text) << "</code></li>";
        ref << "</ul>\n";
    }
    ref << "<p><a href=\"index.html\">MOXEL Help</a></p>\n</body></html>\n";
    files["cmdref.html"] = ref.str();
    return files;
}

std::string reference_markdown(const Table &table, const ErrorTexts &errors) {
    std::ostringstream o;
    o << "# Reference of the built-ins\n\n"
         "Every built-in function, statement and directive of the engine, by group. This page is made from\n"
         "[builtins.ref](builtins.ref), as are the GUI's help pages and its completion list: change the table,\n"
         "then `cmake --build build --target reference-md` writes this page anew.\n\n";
    for (const std::string &g : group_names()) {
        // Skips empty groups just as the loop below does, so no line of this list points to a
        // missing section.
        const size_t n = entries_of(table, g).size();
        if (n != 0) o << "- [" << capitalised(g) << "](#" << anchor(g) << ") (" << n << ")\n";
    }
    for (const std::string &g : group_names()) {
        const std::vector<const Entry *> in = entries_of(table, g);
        if (in.empty()) continue;
        // The anchors are written out instead of relying on those a renderer derives from
        // headings, whose rules differ. They match the links made from anchor() and page_name().
        o << "\n<a id=\"" << anchor(g) << "\"></a>\n\n## " << capitalised(g) << "\n";
        for (const Entry *e : in) {
            o << "\n<a id=\"" << page_name(e->name) << "\"></a>\n\n### " << markdown_escaped(e->name) << "\n\n```text\n";
            // Inside the fenced block Markdown is not interpreted, so the forms go out without
            // escaping.
            for (const Form &f : e->forms) o << f.text << "\n";
            o << "```\n";
            for (const Block &b : blocks_of(e->description)) {
                o << "\n";
                if (b.list)
                    for (const std::string &p : b.parts) o << "- " << markdown_inline(table, p) << "\n";
                else
                    o << markdown_paragraph(markdown_inline(table, b.parts[0])) << "\n";
            }
            if (!e->errors.empty()) {
                o << "\nErrors:";
                // The separator precedes each item but the first, giving a line such as "Errors: 3
                // (text); 7 (text)."
                for (size_t i = 0; i < e->errors.size(); ++i)
                    o << (i ? ";" : "") << " " << e->errors[i] << " (" << markdown_escaped(trim(errors.at(e->errors[i])))
                      << ")";
                o << ".\n";
            }
            if (!e->see.empty()) {
                o << "\nSee also:";
                for (size_t i = 0; i < e->see.size(); ++i) {
                    const std::string &name = table.find(e->see[i])->name;
                    o << (i ? "," : "") << " [" << markdown_escaped(name) << "](#" << page_name(name) << ")";
                }
                o << ".\n";
            }
        }
    }
    return o.str();
}

}  // namespace mxref
