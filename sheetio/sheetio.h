// The spreadsheet library's own layer above the workbook layer: the keeper
// thread, the call lock "MoxelMutexObject", the log "sheetio.log", full file
// names, and the workbook, sheet and range steps that every export runs.
#pragma once

#include <cstdint>
#include <string>
#include <unicode/unistr.h>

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
// The lock file's name, "MoxelMutexObject.lock": in $XDG_RUNTIME_DIR, else
// in the user's own folder of /tmp (the same for every process of the user,
// whatever its TMPDIR). Empty, with the reason reported, when that folder
// cannot be used.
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
    // Why a file that is there could not be opened; empty otherwise.
    std::string why;
};

// Uses a workbook of that file name already open, else opens the file; a
// writer (`create`) whose Open fails with SS_E_APP gets a new workbook.
// What kept a file that is there from opening is left in `ref.why`.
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

// Cell value conversions. The special cells, in the order of the replacement
// entries that answer them: the empty cell, the seven error values #N/A,
// #VALUE!, #DIV/0!, #NAME?, #REF!, #NUM!, #NULL!, and the text "#ERR".
inline constexpr int32_t SPECIAL_CELL_COUNT = 9;
const wb::Cell &special_cell(int32_t position);
// The engine's missing value (a NaN whose bits are 0x7FFFFFFF00000000).
double missing_value();

// The replacement texts of a string transfer: with a count of 1 a single
// NUL-terminated text, with 2 or more a string-array block of that many
// entries; a count below 1 gives none.
struct TextSpecials {
    const void *vls = nullptr;
    int32_t nvls = 0;
    // Entry i (from 0, below nvls), never null.
    const char *text(int32_t i) const;
};

// Reading a cell as a number: the special-cell rules, a date as
// YYYYMMDDHHMMSS, a number, a truth value as -1 or 0, a text that is a
// whole number in the C locale, else the text's first eight bytes packed
// into the double. `cell` may be changed in place. A negative count counts as 0.
double cell_to_double(wb::Cell &cell, const double *vls, int32_t nvls);
void double_to_cell(wb::Cell &out, double value, const double *vls, int32_t nvls);
// Turns the cell into a text cell in place; false when it cannot (an error
// value that no rule covers stays as it is).
bool cell_to_text(wb::Cell &cell, const TextSpecials &specials);
// With ten or more entries the tenth is a date format: a text that
// matches none of the first nine and parses with it becomes a date cell,
// any other a literal text (held with a leading apostrophe).
void text_to_cell(wb::Cell &out, const char *text, const TextSpecials &specials);

// Date texts. A format: an optional prefix "[ll_CC@cp]" (language,
// '_' or '-', country, optionally '@' and a code page) and an ICU date
// pattern; anything else is taken whole as the pattern.
struct DateSpec {
    std::string pattern = "MM/dd/yy";
    std::string language = "en";
    std::string country = "US";
    int32_t code_page = 65001;
};
DateSpec split_date_spec(const char *spec);
// The pattern converted from its code page; false when it cannot be.
bool prepare_date_pattern(const char *spec, icu::UnicodeString &pattern, DateSpec &parts);
// True when `text` parses with the format (non-lenient, years 1601 to
// 9999, the last a cell can hold); `cell` is then that date. False leaves
// it as it was.
bool parse_date_text(wb::Cell &cell, const char *text, const char *spec);

}  // namespace sheetio
