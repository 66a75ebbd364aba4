// The reference table against the engine: every named built-in function and
// statement that has a handler or is run by the loop has exactly one entry,
// every entry names a row (a statement entry may name a row without a
// handler: a word that programs come compiled into other code), the
// directives are those of the compile front end, and the completion list
// made from the table holds a line for every one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/api/api_internal.h"
#include "kernel/executer/dispatch_table.h"
#include "kernel/executer/opcodes.h"
#include "kernel/graphics/graphics.h"
#include "kernel/loader/directives.def"
#include "tools/mxref/reftable.h"

namespace {

struct Row {
    std::string name;
    const char *table;  // "OPS" or "STMT"
    int precedence;
    bool handled;  // the dispatch loop runs it: a handler was installed, or the loop does it itself
};

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The rows as the engine runs them: an owner alone is not enough, the
// subsystem must have installed the handler.
std::vector<Row> named_rows() {
    install_all_handlers();
    const dispatch_table &d = installed_dispatch_table();
    std::vector<Row> rows;
#define MOXEL_ROW(code, ident, table, name, prec, owner, inplace, listing) \
    rows.push_back({name, #table, prec, d.cls[code] != C_UNDEF});
    MOXEL_OPCODES(MOXEL_ROW)
#undef MOXEL_ROW
    std::erase_if(rows, [](const Row &r) {
        const std::string t = r.table;
        return !((t == "OPS" && r.precedence == 90) || t == "STMT");
    });
    return rows;
}

std::set<std::string> directive_words() {
    std::set<std::string> words;
#define MOXEL_SOURCE_WORD(constant, word) words.insert(lower(word));
#define MOXEL_TABLE_WORD(word, action) words.insert(lower(word));
    MOXEL_SOURCE_DIRECTIVES(MOXEL_SOURCE_WORD)
    MOXEL_DIRECTIVES(MOXEL_TABLE_WORD)
#undef MOXEL_SOURCE_WORD
#undef MOXEL_TABLE_WORD
    return words;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const mxref::Table &table() {
    static const mxref::Table t = mxref::read_table(read_text(MOXEL_REFERENCE_TABLE), "docs/builtins.ref",
                                                    mxref::engine_error_texts());
    return t;
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

}  // namespace

TEST(Reference, EveryBuiltInWithAHandlerHasOneEntry) {
    std::map<std::string, int> entries;  // lower-case name -> count, functions and statements
    for (const mxref::Entry &e : table().entries)
        if (e.kind != "directive") entries[lower(e.name)]++;
    std::vector<std::string> missing, doubled;
    for (const Row &r : named_rows()) {
        if (!r.handled) continue;
        const int n = entries.count(r.name) ? entries[r.name] : 0;
        if (n == 0) missing.push_back(r.name);
        if (n > 1) doubled.push_back(r.name);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " without an entry: " << joined(missing);
    EXPECT_TRUE(doubled.empty()) << "more than one entry: " << joined(doubled);
}

TEST(Reference, EveryEntryNamesARowOfItsKind) {
    std::map<std::string, Row> rows;
    for (const Row &r : named_rows()) rows[r.name] = r;
    for (const mxref::Entry &e : table().entries) {
        if (e.kind == "directive") continue;
        const auto it = rows.find(lower(e.name));
        if (it == rows.end()) {
            ADD_FAILURE() << e.name << " (line " << e.line << ") names no built-in or statement row";
            continue;
        }
        const Row &r = it->second;
        if (e.kind == "function") {
            EXPECT_STREQ(r.table, "OPS") << e.name << " is a statement row";
            // A function without a handler would be an undefined opcode at run time.
            EXPECT_TRUE(r.handled) << e.name << " has no handler";
        } else {
            EXPECT_STREQ(r.table, "STMT") << e.name << " is a function row";
        }
    }
}

TEST(Reference, DirectivesAreTheFrontEndsOwn) {
    std::set<std::string> documented;
    for (const mxref::Entry &e : table().entries)
        if (e.kind == "directive") documented.insert(lower(e.name));
    const std::set<std::string> words = directive_words();
    std::vector<std::string> missing, extra;
    std::set_difference(words.begin(), words.end(), documented.begin(), documented.end(), std::back_inserter(missing));
    std::set_difference(documented.begin(), documented.end(), words.begin(), words.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "directives without an entry: " << joined(missing);
    EXPECT_TRUE(extra.empty()) << "entries that are no directive: " << joined(extra);
}

// The list as the editor loads it: every built-in with a handler, every
// statement and every directive of the table has a line of its name (any
// case); a function with arguments has its call form, "name(".
TEST(Reference, CompletionListHasEveryCallForm) {
#ifndef MOXEL_COMPLETION_LIST
    GTEST_SKIP() << "the GUI is not built here";
#else
    std::map<std::string, std::vector<std::string>> lines;  // lower-case first word -> lines
    std::istringstream in(read_text(MOXEL_COMPLETION_LIST));
    for (std::string l; std::getline(in, l);) lines[lower(mxref::first_word(l))].push_back(l);
    std::vector<std::string> missing, without_call;
    for (const Row &r : named_rows()) {
        if (!r.handled) continue;
        const mxref::Entry *e = nullptr;
        for (const mxref::Entry &x : table().entries)
            if (lower(x.name) == r.name) e = &x;
        // Words written after their operand or after another word (the
        // transposes, the tests of `do while` and `do until`): their entries
        // keep them out of the list on purpose, the other word has the line.
        if (e != nullptr && std::all_of(e->forms.begin(), e->forms.end(), [](const mxref::Form &f) {
                return f.api.empty();
            }))
            continue;
        const auto it = lines.find(r.name);
        if (it == lines.end()) {
            missing.push_back(r.name);
            continue;
        }
        const bool takes_arguments = e != nullptr && e->kind == "function" &&
                                     std::any_of(e->forms.begin(), e->forms.end(), [](const mxref::Form &f) {
                                         return f.text.find('(') != std::string::npos;
                                     });
        if (takes_arguments && std::none_of(it->second.begin(), it->second.end(), [&](const std::string &l) {
                return lower(l).rfind(r.name + "(", 0) == 0;
            }))
            without_call.push_back(r.name);
    }
    for (const std::string &d : directive_words())
        if (!lines.count(d)) missing.push_back(d);
    EXPECT_TRUE(missing.empty()) << missing.size() << " without a line: " << joined(missing);
    EXPECT_TRUE(without_call.empty()) << "without a call form: " << joined(without_call);
#endif
}

// The settings of graphsev3 are named in one place for users: its entry
// lists the x-y graph's settings one per item, in the engine's argument
// order, and gives every other type's order in a paragraph of its own.
TEST(Reference, GraphSettingsAreTheEnginesInItsOrder) {
    const mxref::Entry *e = table().find("graphsev3");
    ASSERT_NE(e, nullptr);
    // The description's paragraphs and list items, continuation lines joined.
    std::vector<std::string> items, paragraphs;
    bool open = false, in_item = false;
    for (const std::string &l : e->description) {
        if (l.empty()) {
            open = in_item = false;
            continue;
        }
        if (l.rfind("- ", 0) == 0) {
            items.push_back(l.substr(2));
            in_item = true;
        } else if (in_item) {
            items.back() += " " + l.substr(l.find_first_not_of(' '));
        } else if (open) {
            paragraphs.back() += " " + l;
        } else {
            paragraphs.push_back(l);
        }
        open = true;
    }
    auto names = [](int type) {
        const graph_type_info *t = graph_type_lookup(type);
        std::vector<std::string> out;
        for (int i = 0; t != nullptr && i < t->arg_count - 1; ++i)
            out.push_back(t->positions[i] == GS_ignored ? "(unused)" : graph_setting_name(t->positions[i]));
        return out;
    };
    const std::vector<std::string> xy = names(8);
    ASSERT_EQ(xy.size(), 58u);
    std::vector<std::string> listed;
    for (const std::string &item : items) {
        const size_t colon = item.find(':');
        const size_t blank = item.find(' ');
        if (colon == std::string::npos || blank >= colon || !std::isdigit(static_cast<unsigned char>(item[0])))
            continue;
        EXPECT_EQ(item.substr(0, blank), std::to_string(listed.size() + 1)) << item;
        listed.push_back(item.substr(blank + 1, colon - blank - 1));
    }
    EXPECT_EQ(listed, xy);
    for (const int type : {1, 2, 3, 4, 5, 6, 7, 9, 101, 102}) {
        const std::string head = "Type " + std::to_string(type) + ", ";
        const auto p = std::find_if(paragraphs.begin(), paragraphs.end(),
                                    [&](const std::string &t) { return t.rfind(head, 0) == 0; });
        ASSERT_NE(p, paragraphs.end()) << "no paragraph for type " << type;
        const std::vector<std::string> want = names(type);
        const std::string count = " takes " + std::to_string(want.size()) + " settings: ";
        const size_t at = p->find(count);
        ASSERT_NE(at, std::string::npos) << *p;
        std::string rest = p->substr(at + count.size());
        ASSERT_FALSE(rest.empty());
        ASSERT_EQ(rest.back(), '.') << *p;
        rest.pop_back();
        std::vector<std::string> got;
        for (size_t from = 0;;) {
            const size_t comma = rest.find(", ", from);
            got.push_back(rest.substr(from, comma - from));
            if (comma == std::string::npos) break;
            from = comma + 2;
        }
        EXPECT_EQ(got, want) << "type " << type;
    }
}
