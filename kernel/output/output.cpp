// The text output layer: the screen channel, the output file with its
// pending line and line breaking, the printer spool, the command and session
// logs, and the statements output, comlog, screen and the built-in lpos.
#include "kernel/output/output.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "kernel/files/files.h"
#include "kernel/workspace/workspace.h"
#include "kernel/base/base.h"
#include "kernel/platform/platform.h"

namespace {

// Guards both process_outfile and config_width_applied; the two copy functions below hold it for
// their whole length.
std::mutex outfile_mutex;
outfile_state process_outfile = [] {
    outfile_state s{};
    s.width = OUTFILE_LINE_MAX;
    std::memcpy(s.name, "output.out", sizeof "output.out");
    return s;
}();
// The configuration's outwidth reaches the process-wide width once per
// change, so that the workspace created last wins.
int32_t config_width_applied = OUTFILE_LINE_MAX;

constexpr char CRLF[] = "\r\n";

bool is_device_name(const char *name) {
    for (const char *d : {"CON", "AUX", "PRN", "NUL", "COM1", "COM2", "LPT1", "LPT2", "LPT3"})
        if (text_equal_nocase(name, d))
            return true;
    return false;
}

// Device names stay as they are: making them absolute would hide them.
void normalize_name(char *name) {
    if (!is_device_name(name))
        normalize_path(name);
}

int32_t clamp_width(int32_t width) {
    return width < 0 ? 0 : width > OUTFILE_LINE_MAX ? OUTFILE_LINE_MAX : width;
}

}  // namespace

void outfile_state_copy_in(outfile_state *run) {
    std::lock_guard<std::mutex> lock(outfile_mutex);
    const int32_t configured = config_outwidth.load();
    // Only a changed configuration overrides the width. With 80 already applied, a width of 100
    // that a run copied back stays until the configured value itself changes.
    if (configured != config_width_applied) {
        process_outfile.width = configured;
        config_width_applied = configured;
    }
    *run = process_outfile;
}

void outfile_state_copy_out(const outfile_state *run) {
    std::lock_guard<std::mutex> lock(outfile_mutex);
    // The whole state is replaced, so of two overlapping runs the one that ends last decides the
    // name, handle and pending line that the next run starts with.
    process_outfile = *run;
    process_outfile.line[sizeof process_outfile.line - 1] = '\0';
    process_outfile.name[sizeof process_outfile.name - 1] = '\0';
}

int32_t output_text(const char *text) {
    hook_output(text);
    return 1;
}

int32_t output_error_text(const char *text) {
    hook_error(text);
    return 1;
}

void outf(workspace_state *ws, run_io *run, const char *format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the full text needed, not what it stored. The test starts at
    // 1023, so a text that just fills the buffer is reported as well.
    if (size_t(n) >= sizeof buffer - 1)
        output_error_text("Overwrite in outf()\a\n");  // the cut text is still written
    if (ws->screen != 0)
        output_text(buffer);
    // The length is measured again because n can be larger than what the buffer holds after a cut.
    if (run != nullptr && run->outfile.handle != 0)
        output_file_write(ws, run, run->outfile.handle, buffer, 0, static_cast<int32_t>(std::strlen(buffer)));
}

// Characters collect in o.line and reach the file at a line end, a form feed, character 26 or a
// width break; the rest stays pending for the next call. A line holds at most 256 characters
// before its end, so CR, LF and the NUL still fit in the 260 bytes.
int32_t output_file_write(workspace_state *ws, run_io *run, int32_t handle, const char *text,
                          int32_t keep_together, int32_t length) {
    outfile_state &o = run->outfile;
    const int32_t width = clamp_width(o.width);
    // fill and flushed index the line buffer below, so values out of range are reset before use.
    if (o.fill < 0 || o.fill > OUTFILE_LINE_MAX)
        o.fill = 0;
    if (o.flushed < 0 || o.flushed > o.fill)
        o.flushed = 0;
    // A failed write drops the pending line: it cannot be written later
    // either, and closing must not report the same failure again.
    auto write_pending = [&]() {
        o.line[o.fill] = '\0';
        // Only the part that output_flush has not yet written goes out: with fill 10 and flushed
        // 4, six characters.
        const int32_t fill = o.fill - o.flushed;
        const char *rest = o.line + o.flushed;
        o.fill = 0;
        o.flushed = 0;
        return fill == 0 || file_table_write(ws, handle, rest, fill) == fill;
    };
    auto write_crlf = [&]() { return file_table_write(ws, handle, CRLF, 2) == 2; };
    auto append = [&](char c) { o.line[o.fill++] = c; };
    // LFs that directly follow a line end go straight to the file.
    auto further_lfs = [&](int32_t &i) {
        while (i + 1 < length && text[i + 1] == '\n') {
            ++i;
            if (!write_crlf())
                return false;
        }
        return true;
    };

    // Breaking before an empty pending line would only add a blank line.
    if (keep_together != 0 && o.fill > 0 && o.fill + length >= width) {
        if (!write_pending())
            return 0;
        // The maximum width means no line breaking: the full buffer is emptied, but the line
        // simply goes on in the file.
        if (width != OUTFILE_LINE_MAX && !write_crlf())
            return 0;
    }
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\n') {
            // A lone LF is written as CR LF, so "a\n\nb" puts "a\r\n\r\n" in the file and leaves b
            // pending.
            append('\r');
            append('\n');
            if (!write_pending() || !further_lfs(i))
                return 0;
        } else if (c == '\r') {
            append('\r');
            // A CR LF pair counts as one line end; a CR without LF is written as it is.
            if (i + 1 < length && text[i + 1] == '\n') {
                append('\n');
                ++i;
            }
            if (!write_pending() || !further_lfs(i))
                return 0;
        } else if (c == 12 || c == 26) {
            append(c);
            if (!write_pending() || !further_lfs(i))
                return 0;
        } else {
            // Testing before the append lets a line fill its width exactly; the break comes only
            // when another ordinary character follows.
            if (o.fill >= width) {
                if (!write_pending())
                    return 0;
                if (width != OUTFILE_LINE_MAX && !write_crlf())
                    return 0;
            }
            append(c);
        }
    }
    return 1;
}

// Printer.

namespace {

int32_t printer_width(const workspace_state *ws) { return clamp_width(ws->lpwidth); }

bool printer_new_spool(workspace_state *ws, run_io *run) {
    ws->printer_spool = plat_file_temp();
    if (ws->printer_spool != nullptr)
        return true;
    report_run_error(ws, run, ERR_PRINTER_BUFFER, "");
    return false;
}

void printer_write_line(workspace_state *ws) {
    uint32_t &position = ws->printer_position;
    // 256 characters plus CR and LF make 258 the largest valid position; a larger one is treated
    // as an empty line.
    if (position > 258)
        position = 0;
    ws->printer_line[position] = '\0';
    if (position > 0 && ws->printer_spool != nullptr)
        plat_file_write(ws->printer_spool, ws->printer_line, position);
    position = 0;
}

// Sends the spool to the printer device and drops it; false (with 454
// reported) when the device cannot be opened, the spool then stays.
bool printer_send(workspace_state *ws, run_io *run) {
    const int32_t device = file_table_open(ws, run, ws->win_printer_device, 1);
    if (device <= 0) {
        report_run_error(ws, run, ERR_PRINTER_OPEN, "");
        return false;
    }
    // The spool was just written, so it is read back from its start.
    plat_file_seek(ws->printer_spool, 0, PLAT_SEEK_SET);
    plat_file_clear_error(ws->printer_spool);
    char block[256];
    size_t n;
    while ((n = plat_file_read(ws->printer_spool, block, sizeof block)) > 0)
        file_table_write(ws, device, block, static_cast<int64_t>(n));
    file_table_close(ws, run, device);
    plat_file_close(ws->printer_spool);
    ws->printer_spool = nullptr;
    return true;
}

}  // namespace

// Works like output_file_write, but lines go to the spool, each width break adds CR LF even at the
// maximum width, and a form feed sends the spool to the device.
int32_t printer_write(workspace_state *ws, run_io *run, const char *text, int32_t keep_together,
                      int32_t length) {
    if (ws->printer_spool == nullptr && !printer_new_spool(ws, run))
        return 1;
    const int32_t width = printer_width(ws);
    uint32_t &position = ws->printer_position;
    // A line held from an earlier call may be longer than a width lowered since; it goes out
    // before new text is added.
    if (position > uint32_t(width))
        printer_write_line(ws);
    auto append = [&](char c) { ws->printer_line[position++] = c; };
    auto write_crlf = [&]() { plat_file_write(ws->printer_spool, CRLF, 2); };
    int32_t status = 0;

    // The sum is taken in 64 bits so that mixing the unsigned position with a signed length cannot
    // wrap.
    if (keep_together != 0 && position > 0 && int64_t(position) + length >= width) {
        printer_write_line(ws);
        write_crlf();
    }
    for (int32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\n') {
            append('\r');
            append('\n');
            printer_write_line(ws);
        } else if (c == '\r') {
            append('\r');
            if (i + 1 < length && text[i + 1] == '\n') {
                append('\n');
                ++i;
            }
            printer_write_line(ws);
        } else if (c == 12) {
            append(c);
            printer_write_line(ws);
            // After a failed send the spool is still there, so the remaining text is added to it.
            // A later form feed that succeeds sends it all and sets the status back to 0.
            if (!printer_send(ws, run)) {
                status = 2;
                continue;
            }
            // printer_send dropped the spool. A new one is made only if text follows; otherwise
            // the next call makes it.
            if (i + 1 < length && !printer_new_spool(ws, run))
                return 1;
            status = 0;
        } else {
            if (position >= uint32_t(width)) {
                printer_write_line(ws);
                write_crlf();
            }
            append(c);
        }
    }
    return status;
}

void printer_flush(workspace_state *ws, run_io *run) {
    if (ws->printer_position == 0 && ws->printer_spool == nullptr)
        return;
    if (ws->printer_spool == nullptr && !printer_new_spool(ws, run))
        return;
    // The unfinished line must be in the spool before the spool is sent, or it would miss this
    // print.
    printer_write_line(ws);
    printer_send(ws, run);
}

void printer_release(workspace_state *ws) {
    printer_flush(ws, nullptr);
    // A spool is still here only if the device could not be opened; its text is given up with it.
    if (ws->printer_spool != nullptr) {
        plat_file_close(ws->printer_spool);
        ws->printer_spool = nullptr;
    }
    ws->printer_position = 0;
}

// Output-file operations.

int32_t output_close(workspace_state *ws, run_io *run) {
    outfile_state &o = run->outfile;
    if (o.handle == 0)
        return 1;
    bool ok = true;
    // The pending part is written without a line end, and what output_flush already wrote is left
    // out.
    if (o.fill > 0 && o.fill <= OUTFILE_LINE_MAX + 2 && o.flushed >= 0 && o.flushed < o.fill)
        ok = file_table_write(ws, o.handle, o.line + o.flushed, o.fill - o.flushed) == o.fill - o.flushed;
    // The file is closed even after a failed write, and the state is cleared in either case, so a
    // second close does nothing. Both failures share one report.
    const int closed = file_table_close(ws, run, o.handle);
    o.handle = 0;
    o.fill = 0;
    o.flushed = 0;
    if (!ok || closed != 0)
        return report_run_error(ws, run, ERR_AUX_CLOSE, nullptr);
    return 1;
}

// fill stays as it is and only flushed moves up: after 12 pending characters both are 12, so width
// breaks still count the whole line while the next write sends only what was added. The hook is
// flushed even without a run.
void output_flush(workspace_state *ws, run_io *run) {
    if (run != nullptr) {
        outfile_state &o = run->outfile;
        // A failed write is left to the line's own write to report.
        if (o.handle != 0 && o.fill > 0 && o.fill <= OUTFILE_LINE_MAX && o.flushed >= 0 && o.flushed < o.fill &&
            file_table_write(ws, o.handle, o.line + o.flushed, o.fill - o.flushed) == o.fill - o.flushed)
            o.flushed = o.fill;
    }
    hook_flush();
}

int32_t output_open_append(workspace_state *ws, run_io *run) {
    outfile_state &o = run->outfile;
    normalize_name(o.name);
    // A file that is already open keeps its handle and its pending line.
    if (o.handle != 0)
        return 1;
    o.fill = 0;
    o.flushed = 0;
    const int32_t handle = file_table_open_append(ws, run, o.name, false);
    if (handle <= 0)
        return report_run_error(ws, run, ERR_COULD_NOT_OPEN, o.name);
    o.handle = handle;
    return 1;
}

int32_t output_reset(workspace_state *ws, run_io *run) {
    outfile_state &o = run->outfile;
    // A failed close is reported but does not stop the reopening; the result depends on the open
    // alone. The handle is 0 from here on, so a failed open leaves the file closed.
    output_close(ws, run);
    o.fill = 0;
    o.flushed = 0;
    normalize_name(o.name);
    const int32_t handle = file_table_open_append(ws, run, o.name, true);
    if (handle <= 0)
        return report_run_error(ws, run, ERR_COULD_NOT_OPEN, o.name);
    o.handle = handle;
    return 1;
}

int32_t output_set_file(workspace_state *ws, run_io *run, matdesc *name) {
    outfile_state &o = run->outfile;
    // Closing first sends the pending line to the old file; afterwards the handle would no longer
    // belong to the stored name.
    output_close(ws, run);
    copy_name_arg(o.name, name);
    normalize_name(o.name);
    // The value may be released only after its text has been copied.
    release_temporary(name);
    return 1;
}

int32_t output_status(workspace_state *, run_io *run) {
    // The extra 64 bytes cover the fixed words around the longest name the state can hold.
    char text[sizeof run->outfile.name + 64];
    std::snprintf(text, sizeof text, "Output file: %s%s", run->outfile.name,
                  run->outfile.handle != 0 ? " is open\n" : " is closed\n");
    output_text(text);
    return 1;
}

void write_session_header(workspace_state *ws) {
    const time_t now = static_cast<time_t>(plat_time_now());
    char date[64] = "";
    if (ctime_r(&now, date) == nullptr)
        date[0] = '\0';
    // ctime_r ends its text with a newline, which would break the header line.
    if (const size_t n = std::strlen(date); n > 0 && date[n - 1] == '\n')
        date[n - 1] = '\0';
    char text[128];
    std::snprintf(text, sizeof text, "\nSession: %s\n\n", date);
    if (ws->log_file[0] == '\0')
        return;
    // Append mode keeps the entries of earlier sessions. A failed open goes only to the engine
    // log, as the caller gets no status.
    plat_file *f = plat_file_open(ws->log_file, "ab");
    if (f == nullptr) {
        log_error(ERR_SESSION_LOG_OPEN, ws->log_file);
        return;
    }
    plat_file_write(f, text, std::strlen(text));
    plat_file_close(f);
}
