// The symbol browser: finds where a symbol is defined (the program's
// library index, then NAME.mx along the source path, then a file of that
// name) and opens the file in the user's editor at the definition.
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "terminal.h"

namespace {

// Turns a symbol name into a source file and opens it in an editor, round after round, until the
// prompt gets no name. browse_symbols drives it: each round looks at the library matches first,
// then lets find_symbol_source look for the tagged line in the name's .mx file, then tries
// resolve_file on the name as typed. A path found goes to launch_editor, which returns when the
// editor has ended. find_symbol_source itself rests on resolve_file for the path and on
// source_lines for the reading.
int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

std::string trim_copy(const char *text) {
    if (text == nullptr) return "";
    std::string t = text;
    const size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    const size_t b = t.find_last_not_of(" \t\r\n");
    return t.substr(a, b - a + 1);
}

// No compile of this engine fills a program's library index, so no symbol
// is ever found in it; the browser then goes on to the source path.
std::vector<std::string> collect_library_matches(const std::string &pattern, ProgramHandle_t *) {
    if (trim_copy(pattern.c_str()).empty()) return {};
    return {};
}

// 0 with the file and the line of the definition ("**> name" or "//> name"
// at a line's start), 1 when the name has no file.
int find_symbol_source(char *path, int *line, const char *name) {
    if (name == nullptr || name[0] == '\0') return 1;
    // A name with a dot, colon or backslash is declined here, so "foo.mx" never becomes
    // "foo.mx.mx"; browse_symbols then tries it as typed with resolve_file.
    if (!setting_on("autodelete") || std::strpbrk(name, "\\:.") != nullptr) return 1;
    const std::string file = std::string(name) + ".mx";
    if (resolve_file(path, file.c_str()) != 0) return 1;
    source_lines lines(path);
    if (!lines.is_open()) return 1;
    *line = 0;
    char tag1[48], tag2[48];
    std::snprintf(tag1, sizeof tag1, "**> %.32s", name);
    std::snprintf(tag2, sizeof tag2, "//> %.32s", name);
    while (lines.next()) {
        if (!lines.starts) continue;
        if (strncasecmp(lines.text, tag1, std::strlen(tag1)) == 0 ||
            strncasecmp(lines.text, tag2, std::strlen(tag2)) == 0) {
            *line = lines.number;
            break;
        }
    }
    // A file without the tag still counts as found, with the line left at 0.
    return 0;
}

}  // namespace

// A line longer than the buffer arrives in several pieces. Only the first has starts set and
// raises number, so a line read in three pieces counts once, and find_symbol_source takes no tag
// from the middle of it.
bool source_lines::next() {
    if (in_ == nullptr || std::fgets(text, sizeof text, in_) == nullptr) return false;
    starts = at_line_start_;
    at_line_start_ = std::strchr(text, '\n') != nullptr;
    if (starts) ++number;
    return true;
}

int wildcard_match(const char *pattern_in, const char *name) {
    std::string pattern = pattern_in;
    size_t p = 0, n = 0;
    size_t star = std::string::npos;
    const size_t nlen = std::strlen(name);
    auto escaped = [&](size_t at) { return at > 0 && pattern[at - 1] == '\\'; };
    for (;;) {
        while (p < pattern.size() && n < nlen) {
            const char c = pattern[p];
            if (c == '*' && !escaped(p) && p + 1 < pattern.size() && pattern[p + 1] == '?') {
                // Swapping lets the question mark take its one character before the star takes a
                // run: "a*?" is read as "a?*", which matches "ab" but not "a". The swap is why the
                // pattern is copied.
                std::swap(pattern[p], pattern[p + 1]);
                continue;
            }
            if (c == '*' && !escaped(p)) {
                star = p;
                ++p;
                while (p < pattern.size() && pattern[p] == '*') ++p;
                if (p < pattern.size() && pattern[p] == '\\') ++p;
                // At the pattern's end want is -1, which equals no character, so a trailing star
                // takes the rest of the name.
                const int want = p < pattern.size() ? lower(pattern[p]) : -1;
                while (n < nlen && lower(name[n]) != want) ++n;
            } else if (c == '?' && !escaped(p)) {
                ++p;
                ++n;
            } else if (c == '\\' && !escaped(p)) {
                ++p;
            } else if (lower(c) == lower(name[n])) {
                ++p;
                ++n;
            } else if (star != std::string::npos) {
                p = star;
            } else {
                return 0;
            }
        }
        if (p >= pattern.size() && n < nlen) {
            if (star == std::string::npos) return 0;
            // Name left over sends the match back to the last star to look further on: "*b" on
            // "abab" first stops at the second character, then resumes and ends at the fourth.
            p = star;
            continue;
        }
        break;
    }
    for (; p < pattern.size(); ++p)
        if (pattern[p] != '*') return 0;
    return 1;
}

// path must hold TERM_PATH_MAX bytes and is written only on success. A name with a separator is
// taken as a path and must exist; a bare name is searched for along the source path.
int resolve_file(char *path, const char *name) {
    if (name == nullptr || name[0] == '\0') return 1;
    char found[TERM_PATH_MAX];
    if (std::strlen(name) >= sizeof found) return 1;
    std::strcpy(found, name);
    if (std::strpbrk(name, "\\:/") != nullptr) {
        if (MOXEL_NormalizePath(found) != 0 || access(found, F_OK) != 0) return 1;
    } else if (MOXEL_SearchSourcePath(main_workspace, found) != 0) {
        return 1;
    }
    std::memcpy(path, found, std::strlen(found) + 1);
    return 0;
}

void launch_editor(const char *editor, const char *path, int line) {
    // The editor gets the path as one argument; no shell sees either.
    std::vector<std::string> args;
    if (std::strcmp(editor, "vi") == 0)
        args = {"vi", "-c", std::to_string(line), path};
    else
        args = {editor, path};
    std::vector<char *> argv;
    // These pointers reach into the strings of args, so args must not change from here on.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (child > 0) {
        int status;
        // The editor shares the terminal, so the browser waits for it; a signal that interrupts
        // the wait just starts it again.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void browse_symbols(const char *pattern, ProgramHandle_t *program) {
    if (program == nullptr) return;
    const std::string editor = get_setting("alt_editor");
    std::string text = pattern != nullptr ? pattern : "";
    std::vector<std::string> kept;
    for (;;) {
        if (text.empty()) {
            std::printf("\nBrowse: ");
            std::fflush(stdout);
            char line[256];
            const int n = read_input_line(line, 255);
            std::printf("\n");
            if (n <= 0) return;
            text = line;
            // The last character of the reply is dropped, so a reply of one character ends the
            // browsing.
            if (!text.empty()) text.pop_back();
            if (text.empty()) return;
        }
        if (!kept.empty()) {
            const int k = std::atoi(text.c_str());
            // A number picks from the list kept from the round before: with three entries, "2"
            // takes kept[1], while "7" or a word is looked up as a name. The list serves one reply
            // only.
            if (k >= 1 && size_t(k) <= kept.size()) text = kept[size_t(k) - 1];
            kept.clear();
        }
        std::vector<std::string> matches = collect_library_matches(text, program);
        char path[TERM_PATH_MAX];
        int line = 0;
        if (matches.size() == 1) {
            if (find_symbol_source(path, &line, matches[0].c_str()) == 0) {
                launch_editor(editor.c_str(), path, line);
            } else if (resolve_file(path, matches[0].c_str()) == 0) {
                launch_editor(editor.c_str(), path, 0);
            } else {
                std::printf("%s: no source file found\n", matches[0].c_str());
                kept = matches;
            }
        } else if (matches.size() > 1) {
            for (size_t i = 0; i < matches.size(); ++i) std::printf("%4d. %s\n", int(i + 1), matches[i].c_str());
            kept = matches;
        } else if (find_symbol_source(path, &line, text.c_str()) == 0) {
            launch_editor(editor.c_str(), path, line);
        } else if (resolve_file(path, text.c_str()) == 0) {
            launch_editor(editor.c_str(), path, 0);
        } else {
            std::printf("%s: no match found\n", text.c_str());
        }
        // Emptying the text makes the next round prompt, so the caller's pattern is used once.
        text.clear();
    }
}
