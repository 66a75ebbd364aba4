// One bookmark of the source editor or one breakpoint of the debugger: a
// line (from 1) of a file, with a cycle count and, for a procedure
// breakpoint, the procedure's name.
#pragma once

#include <QString>
#include <cstdint>

struct SourceMarker {
    int32_t count = 1;  // bookmarks: 1; breakpoints: the pass count that stops
    int32_t line = 0;   // 1-based
    QString file;
    QString procedure;  // bookmarks: empty
};
