// The built-in reference table (docs/builtins.ref): its reader, which refuses
// a malformed entry with the file's name and the line, and the outputs made
// from it (the completion list, the help pages and docs/reference.md).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mxref {

// A refused input: "file:line: message".
class RefError : public std::runtime_error {
public:
    RefError(const std::string &file, int line, const std::string &message);
    int line;
};

struct Form {
    std::string text;  // as the table writes it: "y = chol(x)"
    std::string api;   // its completion-list line, empty for none
    bool api_given = false;  // by an "api:" line rather than made from the form
    int line = 0;            // of the form, and of its "api:" line when given
    int api_line = 0;
};

struct Entry {
    std::string name;  // as users see it; the engine's row without regard to case
    std::string kind;  // function, statement or directive
    std::string group;
    std::vector<Form> forms;
    std::vector<int> errors;
    std::vector<std::string> see;
    int see_line = 0;
    std::vector<std::string> description;  // lines, blank lines between paragraphs
    int line = 0;
};

// The engine's numbered errors: number to text.
using ErrorTexts = std::map<int, std::string>;
const ErrorTexts &engine_error_texts();

// The groups in the order the reference shows them.
const std::vector<std::string> &group_names();

struct Table {
    std::vector<Entry> entries;  // sorted by name without regard to case
    std::map<std::string, size_t> index;  // lower-case name to entry
    // The entry of a name in any case (the engine matches names so).
    const Entry *find(const std::string &name) const;
};

// Reads and checks a whole table; `file` names it in messages.
Table read_table(const std::string &text, const std::string &file, const ErrorTexts &errors);

// The first word of a completion-list line: the text before the first blank,
// "(", "[", ",", ";" or "=".
std::string first_word(const std::string &line);

// The completion list: every entry's lines and the library's lines (each
// line one entry of the list, read from `library`, whose words must name no
// entry), ordered by first word without regard to case, lines of one word in
// the order given.
std::string completion_list(const Table &table, const std::string &library, const std::string &library_file);

// The help folder's files: name to contents ("help.properties", "index.html",
// "cmdref.html" and one page per entry).
std::map<std::string, std::string> help_files(const Table &table, const ErrorTexts &errors);

// The page name (file name without ".html") of an entry.
std::string page_name(const std::string &entry_name);

// docs/reference.md.
std::string reference_markdown(const Table &table, const ErrorTexts &errors);

}  // namespace mxref
