// sheetio-dump FILE [--sheet N] [--range R]: lists a workbook's sheets, their
// sizes (from A1 to the last used cell) and their cells with kinds, through
// the library's own workbook layer. Installed beside tmoxel.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sheetio/sheetio.h"

using namespace sheetio;
using namespace sheetio::wb;

namespace {

// Returns the exit status of a bad command line, so that main can print the text and leave in one
// statement.
int usage() {
    std::fprintf(stderr, "usage: sheetio-dump FILE [--sheet N] [--range R]\n");
    return 2;
}

void print_help() {
    std::fputs("usage: sheetio-dump FILE [--sheet N] [--range R]\n"
               "\n"
               "Lists a workbook's sheets with their sizes (from A1 to the last used cell)\n"
               "and the cells that are not empty, each with its kind and value, as the\n"
               "spreadsheet library reads them.\n"
               "\n"
               "  --sheet N   only the Nth sheet (counted from 1)\n"
               "  --range R   only the cells of range R (\"B2:C4\") of each sheet listed\n"
               "  --help      show this text and exit\n"
               "  --version   show the version and exit\n"
               "\n"
               "Exit status: 0 when the workbook was read, 1 when it could not be or has\n"
               "no sheet N, 2 for a bad command line.\n",
               stdout);
}

// Keeps a text on one output line: quotes and backslashes get a backslash, and bytes below 0x20
// become hex, so a line feed prints as \x0a. Bytes from 0x80 up, as in UTF-8 letters, pass
// unchanged; the cast to unsigned char matters because a signed char would put them below 0x20.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(c));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Numbers with all the digits that tell them apart.
std::string shortest(double v) {
    char buffer[64];
    // Stops at the first precision that reads back as the same double: 0.1 is done at 15 digits,
    // while 0.1 + 0.2 needs 17 and prints 0.30000000000000004. 17 digits suffice for every finite
    // double; a NaN never compares equal and simply leaves the loop with its last text.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
        if (std::strtod(buffer, nullptr) == v) break;
    }
    return buffer;
}

std::string describe(const Cell &cell) {
    switch (cell.kind) {
    case CellKind::Empty: return "empty";
    case CellKind::Number: return "number " + shortest(cell.number);
    case CellKind::Date: return "date " + shortest(cell.number) + " (" + date_text(cell.number) + ")";
    case CellKind::Text: return "text " + quoted(cell.text);
    case CellKind::Error: return std::string("error ") + cell_error_text(int32_t(cell.number));
    case CellKind::Boolean: return cell.number != 0 ? "boolean TRUE" : "boolean FALSE";
    }
    return "?";
}

// Returns 1, the exit status for a workbook that could not be read; main either returns it at once
// or keeps it in `result` until the clean-up has run.
int fail(const char *file, const char *what, Status status, const std::string &why = {}) {
    std::fprintf(stderr, "sheetio-dump: %s: %s failed (0x%08x)%s%s\n", file, what, static_cast<unsigned>(status),
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const char *file = nullptr;
    const char *range_text = nullptr;
    long only_sheet = 0;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        print_help();
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("sheetio-dump %s\n", MOXEL_VERSION);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        // An option that comes last, without its value, falls through to the '-' test below and
        // ends in the usage text.
        if (std::strcmp(argv[i], "--sheet") == 0 && i + 1 < argc) {
            char *end;
            only_sheet = std::strtol(argv[++i], &end, 10);
            // "2x" leaves `end` at the x, and an empty argument gives 0, so both are refused.
            if (*end != '\0' || only_sheet < 1) return usage();
        } else if (std::strcmp(argv[i], "--range") == 0 && i + 1 < argc) {
            range_text = argv[++i];
        } else if (argv[i][0] == '-' || file != nullptr) {
            return usage();
        } else {
            file = argv[i];
        }
    }
    if (file == nullptr) return usage();

    std::string full;
    Status status = make_full_path(file, full);
    if (failed(status)) return fail(file, "file name", status);
    SpreadsheetApp app;
    attach_spreadsheet_app(app);
    WorkbookRef ref;
    // With `create` false a file that cannot be opened is an error, and no new workbook takes its
    // place.
    status = open_workbook(app, full, false, ref);
    if (failed(status)) return fail(file, "open", status, ref.why);
    int32_t count = 0;
    status = count_sheets(ref, count);
    int result = 0;
    std::printf("%s: %d sheet%s, %s dates\n", full.c_str(), count, count == 1 ? "" : "s",
                ref.workbook.date1904() ? "1904" : "1900");
    // Clamped before narrowing: 4294967297 would otherwise wrap to sheet 1 instead of being
    // reported as not there.
    const int32_t first = only_sheet != 0 ? int32_t(std::min<long>(only_sheet, INT32_MAX)) : 1;
    const int32_t last = only_sheet != 0 ? first : count;
    for (int32_t n = first; n <= last && !failed(status); ++n) {
        Range used;
        // "A1" with 0 x 0 grows to the last used cell. The result has its own variable because a
        // failure here, other than a sheet that is not there, only skips the sheet, while a failed
        // `status` would end the loop.
        const Status selected = select_range(ref, uint32_t(n), "A1", 0, 0, false, used);
        if (selected == SS_E_NOTFOUND) {
            result = fail(file, "sheet", selected,
                          "no sheet " + std::to_string(n) + " in a workbook of " + std::to_string(count));
            break;
        }
        Sheet sheet;
        ref.workbook.sheet_item(n, sheet);
        if (failed(selected)) {
            std::printf("sheet %d %s: no cells\n", n, quoted(sheet.name()).c_str());
            continue;
        }
        std::printf("sheet %d %s: %d x %d\n", n, quoted(sheet.name()).c_str(), used.rows(), used.columns());
        Range range = used;
        if (range_text != nullptr) {
            // A one-cell text grows here too: "B2" lists from B2 to the last used cell.
            status = select_range(ref, uint32_t(n), range_text, 0, 0, false, range);
            if (failed(status)) {
                result = fail(file, "range", status);
                break;
            }
        }
        // Cell by cell: a used area reaching far (A1 to XFD1048576) may
        // hold only a few.
        int32_t row = range.row(), col = range.column();
        Cell cell;
        while ((status = range.next_value(row, col, cell)) == SS_OK) {
            std::printf("  %s%d %s\n", column_letters(col).c_str(), row, describe(cell).c_str());
            // Steps past the cell just printed, so that the next search does not find it again.
            ++col;
        }
        // The listing also ends on a status that is neither SS_OK nor a failure; that is the
        // normal end, and the next sheet follows.
        if (failed(status)) {
            result = fail(file, "value", status);
            break;
        }
    }
    // The errors inside the loop break rather than return so that they reach this point: the
    // workbook is closed unsaved before the application is released.
    discard_workbook(ref);
    release_spreadsheet_app(app);
    // A `result` already set has had its message printed; what is left is a failed sheet count,
    // which kept the loop from running.
    if (result == 0 && failed(status)) return fail(file, "sheets", status);
    return result;
}
