// The spreadsheet library's own layer above the workbook layer: the keeper
// thread, the call lock "MoxelMutexObject", the log "sheetio.log", full file
// names, and the workbook, sheet and range steps that every export runs.
#pragma once

#include <cstdint>
#include <string>

#include "sheetio/wb/wb.h"

namespace sheetio {

using wb::Status;

// Appends one line (and a line feed) to "sheetio.log" in the current
// directory; a log that cannot be written never fails the call.
void append_log_line(const std::string &text);
// A notice that would have been a message box: a log line and a line on
// standard error (a library shows no windows).
void report_notice(const std::string &text);

// The first step of every call: marks the library busy and starts the
// keeper when none runs (logging "LaunchExcel...").
void ensure_keeper_thread();
// True while a keeper runs.
bool keeper_running();

// The call lock, across processes and threads: true when the calling thread
// holds it (a thread may take it again and releases it as often), false
// after three tries of polling.
bool acquire_call_mutex();
void release_call_mutex();
// Opens the lock file ahead of the first call (a failure is reported, and
// the calls' tries then fail).
void open_call_mutex();
// Closes the lock file when no call holds it (the keeper's idle end).
void close_call_mutex_if_idle();
// The lock file's name: in $XDG_RUNTIME_DIR, else in /tmp with the user id.
std::string call_mutex_path();

// A file name made absolute against the current directory ('\' counts as
// '/'); a name longer than PATH_MAX is refused with SS_E_INVALIDARG, never cut.
Status make_full_path(const char *name, std::string &out);

// An attachment to the application.
struct SpreadsheetApp {
    std::shared_ptr<wb::Application> app;
    int32_t launched = 0;
};
Status attach_spreadsheet_app(SpreadsheetApp &holder);
void release_spreadsheet_app(SpreadsheetApp &holder);

// The workbook of one call and how the call came by it.
struct WorkbookRef {
    wb::Workbook workbook;
    std::string path;
    int32_t is_new = 0;    // made by Add because Open failed
    int32_t was_open = 0;  // open in the application before the call
};

// Uses a workbook of that file name already open, else opens the file; a
// writer (`create`) whose Open fails with SS_E_APP gets a new workbook.
Status open_workbook(SpreadsheetApp &app, const std::string &full_path, bool create, WorkbookRef &ref);
// Saves (SaveAs for a new workbook) when asked, closes a workbook the call
// opened, and empties the holder.
Status close_workbook(WorkbookRef &ref, bool save);
// The end of every holder: a workbook the call opened is closed unsaved.
void discard_workbook(WorkbookRef &ref);
Status count_sheets(WorkbookRef &ref, int32_t &count);
// SS_E_NOTFOUND for a name the workbook lacks.
Status sheet_index_by_name(WorkbookRef &ref, const char *name, int32_t &index);
// The range of a call: sheet `sheet` (from 1; SS_E_NOTFOUND beyond the last
// unless `create_sheets`, which adds sheets after the last), the range text,
// grown from one cell to rows x cols cells, or to the last used cell when
// both are 0.
Status select_range(WorkbookRef &ref, uint32_t sheet, const char *range_text, int32_t rows, int32_t cols,
                    bool create_sheets, wb::Range &out);

}  // namespace sheetio
