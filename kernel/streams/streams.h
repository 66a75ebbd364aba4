// The language's buffered text streams: fopen and the built-ins that read
// and write lines, move and report the position, flush, test and clear the
// error indicator and fetch the text of the last stream error; the
// temporary names of tempname; and the end-of-file test of every kind of
// handle. The line readers are here as workers of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/executer/exec.h"
#include "kernel/platform/platform.h"

// Lines read by stream_read_lines: entries {offset into the pool, length
// with the NUL}, then the pool of NUL-terminated lines.
struct stream_lines {
    sa_entry *entries;  // owned (plat_malloc)
    char *pool;         // owned (plat_malloc)
    int64_t count;
    uint64_t pool_used;
};
enum : int32_t {
    STREAM_LINES_READ = 0,
    STREAM_LINES_AT_END = 1,    // the stream was at its end before the first line
    STREAM_LINES_FAILED = 2,    // a read failed (errno tells why)
    STREAM_LINES_TOO_LONG = 3,  // a line did not fit; the stream is back at its start
    STREAM_LINES_NO_MEMORY = 4,
};
// Reads up to `wanted` lines (newlines removed with strip). Every result
// but STREAM_LINES_READ leaves *out empty; the caller frees a read result
// with stream_lines_free.
int32_t stream_read_lines(plat_file *stream, int64_t wanted, bool strip, stream_lines *out);
void stream_lines_free(stream_lines *lines);

// Handlers (format in kernel/executer/exec.h).
int32_t intr_fopen(run_ctx &ctx, int32_t top);
int32_t intr_fflush(run_ctx &ctx, int32_t top);
int32_t intr_fgets(run_ctx &ctx, int32_t top);
int32_t intr_fgetst(run_ctx &ctx, int32_t top);
int32_t intr_fgetsa(run_ctx &ctx, int32_t top);
int32_t intr_fgetsat(run_ctx &ctx, int32_t top);
int32_t intr_fputs(run_ctx &ctx, int32_t top);
int32_t intr_fputst(run_ctx &ctx, int32_t top);
int32_t intr_fseek(run_ctx &ctx, int32_t top);
int32_t intr_ftell(run_ctx &ctx, int32_t top);
int32_t intr_fcheckerr(run_ctx &ctx, int32_t top);
int32_t intr_fclearerr(run_ctx &ctx, int32_t top);
int32_t intr_fstrerror(run_ctx &ctx, int32_t top);
int32_t intr_tempname(run_ctx &ctx, int32_t top);
int32_t intr_eof(run_ctx &ctx, int32_t top);
