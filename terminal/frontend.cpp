// The terminal's front-end functions: the graph viewer is started from the
// home directory with an argument vector; the screen, cursor and window
// requests have fixed answers.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <cstring>
#include <string>
#include <vector>

#include "moxel.h"

extern char **environ;

namespace {

// Words of the viewer text; '\' counts as a path separator.
std::vector<std::string> split_words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c == '\\' ? '/' : c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

int show_graphic_file(const char *file, const char *viewer) {
    if (viewer == nullptr) viewer = "";
    // The one case that returns a nonzero result.
    if (std::strlen(viewer) >= 2047) return 1;
    char home[1024];
    MOXEL_GetHome(home);
    std::string text = viewer;
    std::vector<std::string> args;
    if (text.size() < 2) {
        // Home and name are joined without a separator, so home has to end with one.
        args.push_back(std::string(home) + "mxview");
    } else {
        const size_t n = text.size();
        // Drops a final " s" or " m" so that it does not reach the viewer as an argument: "view -a
        // s" becomes "view -a".
        if (text[n - 2] == ' ' && (text[n - 1] == 's' || text[n - 1] == 'm')) text.resize(n - 2);
        const bool has_separator = text.find_first_of("/\\") != std::string::npos;
        args = split_words(text);
        if (!has_separator) {
            if (args.empty())
                args.push_back(home);
            else
                args[0] = std::string(home) + args[0];
        }
    }
    args.push_back(file != nullptr ? file : "");
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so they are taken after the last push_back;
    // growing the vector could move them.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
        int status;
        // Waits until the viewer exits, and starts waiting again when a signal interrupts the
        // call.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return 0;
}

void frontend_clear_screen() {}

int frontend_cursor_type(int) { return 1; }

int frontend_open_dos_window(const char *, const double *, int) { return 1; }

void frontend_close_dos_windows() {}
