// The terminal's console debugger, its variable viewer and the symbol
// browser.
#pragma once

#include <cstddef>
#include <cstdio>

#include "moxel.h"
#include "uidebug.h"

// "debug NAME": the whole invocation.
void debug_program(const char *file);
// "browse [PATTERN]".
void browse_symbols(const char *pattern, ProgramHandle_t *program);

// Shows each blank-separated name of `text`; locals of the debugged
// procedure come before globals.
void view_variables(uidebug_session *session, const char *text, bool character_mode);

int wildcard_match(const char *pattern, const char *name);
// 0 with the path along the source path (or made absolute) in `path`.
int resolve_file(char *path, const char *name);
void launch_editor(const char *editor, const char *path, int line);

// A text file read for listings and searches. A line longer than the buffer
// comes in pieces; only its first piece starts the line and counts.
class source_lines {
public:
    explicit source_lines(const char *path) : in_(std::fopen(path, "r")) {}
    ~source_lines() {
        if (in_ != nullptr) std::fclose(in_);
    }
    source_lines(const source_lines &) = delete;
    source_lines &operator=(const source_lines &) = delete;
    bool is_open() const { return in_ != nullptr; }
    // The next piece into text; false at the end of the file.
    bool next();

    char text[1024];
    int number = 0;       // the line the piece belongs to, from 1
    bool starts = false;  // the piece starts its line

private:
    FILE *in_;
    bool at_line_start_ = true;
};
