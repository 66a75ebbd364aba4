// One bookmark of the source editor or one breakpoint of the debugger: a
// line (from 1) of a file, with a cycle count and, for a procedure
// breakpoint, the procedure's name.
#pragma once

#include <QString>
#include <cstdint>

struct SourceMarker {
    int32_t count = 1;
    int32_t line = 0;
    QString file;
    QString procedure;
};
