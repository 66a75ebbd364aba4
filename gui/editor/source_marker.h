// One bookmark of the source editor or one breakpoint of the debugger: a
// 1-based line of a file, with the debugger's procedure name and count.
#pragma once

#include <QString>
#include <cstdint>

struct SourceMarker {
    SourceMarker(const QString &file, const QString &procedure, int32_t line, int32_t count)
        : count(count), line(line), file(file), procedure(procedure) {}

    int32_t count;      // bookmarks: 1; breakpoints: the pass count that stops
    int32_t line;       // 1-based
    QString file;
    QString procedure;  // bookmarks: empty
};
