// Workbook, sheet and range steps of a call, over the workbook layer.
#include <cstring>

#include "sheetio/sheetio.h"

namespace sheetio {

using namespace wb;

// These steps run in order: attach the application, open a workbook, find or count sheets or
// select a range, then close or discard the workbook and release the application. WorkbookRef
// carries the state between them. Its was_open flag keeps a workbook that was already open from
// being closed, and is_new selects save_as over save. Failures travel back as a Status.
Status attach_spreadsheet_app(SpreadsheetApp &holder) {
    // The application is the library's own layer: it is always there, and
    // nothing is ever started that a holder would have to quit.
    holder.app = Application::attach();
    holder.launched = 0;
    return SS_OK;
}

void release_spreadsheet_app(SpreadsheetApp &holder) { holder.app.reset(); }

// Tries the workbooks already open, then the file, then a new workbook if create is set. The flags
// are only ever raised here, so ref must arrive with both at 0.
Status open_workbook(SpreadsheetApp &app, const std::string &full_path, bool create, WorkbookRef &ref) {
    if (!app.app) return SS_E_INVALIDARG;
    const size_t slash = full_path.rfind('/');
    const std::string file_name = slash == std::string::npos ? full_path : full_path.substr(slash + 1);
    Workbook book;
    Status status = app.app->workbooks_item(file_name, book);
    if (!failed(status)) {
        ref.was_open = 1;
    } else {
        // Drops the reason left by an earlier attempt.
        ref.why.clear();
        status = app.app->workbooks_open(full_path, book, &ref.why);
        // Only SS_E_APP leads to a new workbook; another failure is returned as it is.
        if (status == SS_E_APP && create) {
            status = app.app->workbooks_add(book);
            ref.is_new = 1;
        }
        if (failed(status)) return status;
    }
    ref.workbook = book;
    ref.path = full_path;
    return status;
}

// The workbook is closed and the ref cleared even when saving fails; the save's status is what the
// caller gets.
Status close_workbook(WorkbookRef &ref, bool save) {
    Status status = SS_OK;
    if (save && !ref.path.empty() && ref.workbook)
        status = ref.is_new ? ref.workbook.save_as(ref.path, ref.was_open == 0) : ref.workbook.save(ref.was_open == 0);
    if (ref.was_open == 0 && ref.workbook) ref.workbook.close(false);
    ref.is_new = 0;
    ref.path.clear();
    ref.workbook = Workbook();
    return status;
}

// Drops the workbook without saving; one that was already open stays open.
void discard_workbook(WorkbookRef &ref) {
    if (ref.was_open == 0 && ref.workbook) {
        ref.workbook.close(false);
        ref.is_new = 0;
    }
    ref.path.clear();
    ref.workbook = Workbook();
}

Status count_sheets(WorkbookRef &ref, int32_t &count) {
    int32_t n = 0;
    const Status status = ref.workbook.sheet_count(n);
    if (failed(status)) return status;
    count = n;
    return SS_OK;
}

// A null name and every lookup failure give SS_E_NOTFOUND, and index is then left unchanged.
Status sheet_index_by_name(WorkbookRef &ref, const char *name, int32_t &index) {
    if (name == nullptr) return SS_E_NOTFOUND;
    Sheet sheet;
    if (failed(ref.workbook.sheet_item(std::string_view(name), sheet))) return SS_E_NOTFOUND;
    index = sheet.index();
    return SS_OK;
}

Status select_range(WorkbookRef &ref, uint32_t sheet_number, const char *range_text, int32_t rows, int32_t cols,
                    bool create_sheets, Range &out) {
    if (range_text == nullptr) return SS_E_INVALIDARG;
    int32_t count = 0;
    Status status = ref.workbook.sheet_count(count);
    if (failed(status)) return status;
    // Sheet 0 passes this test and is left to sheet_item.
    if (sheet_number > uint32_t(count)) {
        if (!create_sheets) return SS_E_NOTFOUND;
        // Sheets are added after the last until the number exists; those
        // added stay when a later step fails.
        while (uint32_t(count) < sheet_number) {
            Sheet last, added;
            status = ref.workbook.sheet_item(count, last);
            if (!failed(status)) status = ref.workbook.sheet_add_after(last, added);
            if (failed(status)) return status;
            ++count;
        }
    }
    Sheet sheet;
    status = ref.workbook.sheet_item(int32_t(sheet_number), sheet);
    if (failed(status)) return status;
    Range first;
    status = sheet.range(range_text, first);
    if (failed(status)) return status;
    // Set before the corner is sought, so out already holds the first range if that search fails.
    out = first;
    // The colon test keeps "B2:B2" at one cell, though its count is 1 like that of "B2".
    if (std::strchr(range_text, ':') != nullptr || first.count() != 1) return status;
    Range corner;
    if (rows != 0 && cols != 0) {
        // From B2, 3 rows and 2 columns give row 4, column 3, so the range is B2:C4. The 64-bit
        // sums cannot overflow on large counts.
        status = sheet.cells(int64_t(first.row()) + rows - 1, int64_t(first.column()) + cols - 1, corner);
    } else if (rows == 0 && cols == 0) {
        // With no size given, the range runs from the cell to the sheet's last cell.
        status = first.special_cells(SPECIAL_LAST_CELL, corner);
    } else {
        return status;  // one of them 0: the one cell stays
    }
    if (failed(status)) return status;
    return sheet.range(first, corner, out);
}

}  // namespace sheetio
