// The object model: the application and its workbooks, sheets and ranges,
// over the cells that the file readers fill and the writers save; and the
// records of the last saves, which spare a call reading its own last write.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <new>
#include <unistd.h>
#include <utility>

#include "sheetio/wb/model.h"

namespace sheetio::wb {

namespace {

// A range's value is built in memory whole: larger ones are refused.
constexpr int64_t MAX_BLOCK_CELLS = int64_t(1) << 25;

// A path without a slash is taken whole as the file name, and "/data/Sales.xlsx" gives
// "Sales.xlsx".
std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower(std::string s) {
    // The cast to unsigned char is required: std::tolower is undefined for the negative values
    // that bytes of UTF-8 text can have as plain char.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension keeps its dot and comes back in lower case. Searching the base name alone keeps a
// dot in a directory from counting: "/a.b/Book" has no extension, while "/a/Book.CSV" gives
// ".csv".
std::string extension_of(const std::string &path) {
    const std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lower(name.substr(dot));
}

// `macro_enabled` is assigned before the first return, whatever the format, so callers may pass an
// uninitialised bool.
FileFormat format_of(const std::string &path, bool &macro_enabled) {
    const std::string ext = extension_of(path);
    macro_enabled = ext == ".xlsm";
    if (ext == ".xlsx" || ext == ".xlsm") return FileFormat::Package;
    if (ext == ".csv") return FileFormat::Csv;
    return FileFormat::None;
}

// Only the last extension goes: "sales.north.csv" names its sheet "sales.north".
std::string csv_sheet_name(const std::string &path) {
    const std::string name = base_name(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Reads a file into `book` (its sheets, format and package facts).
Status load(const std::string &path, const std::string &bytes, BookData &book, std::string *why = nullptr) {
    bool macro;
    switch (format_of(path, macro)) {
    case FileFormat::Package: return read_package(bytes, book, true, why);
    case FileFormat::Csv: return read_csv(bytes, csv_sheet_name(path), book, why);
    case FileFormat::None: break;
    }
    return SS_E_APP;
}

bool unsaved_changes(const BookData &book) {
    for (const SheetData &sheet : book.sheets)
        if (!sheet.written.empty() || sheet.part.empty()) return true;
    // With no written cell and no added sheet, a book still counts as changed while it has never
    // been tied to a file.
    return book.format == FileFormat::None;
}

// Reads the cells of every sheet still unread.
Status read_all_cells(BookData &book) {
    // The first failure ends the walk, and sheets read before it keep their cells. store needs
    // this before write_csv, which takes a const book and so cannot have missing cells read into
    // it.
    for (SheetData &sheet : book.sheets) {
        if (sheet.cells_loaded) continue;
        const Status status = read_sheet_cells(book, sheet);
        if (failed(status)) return status;
    }
    return SS_OK;
}

// Reads a sheet's cells when rows from `first_row` on may hold some.
Status need_cells(BookData &book, SheetData &sheet, int32_t first_row) {
    // With `xml_last_row` at 500, a request from row 501 on reads nothing, while one from row 500
    // reads the whole sheet, not just the rows asked for.
    if (sheet.cells_loaded || first_row > sheet.xml_last_row) return SS_OK;
    return read_sheet_cells(book, sheet);
}

// What `read` gives from the cells of sheet `index` (those from `first_row`
// on read in first), under the book's lock: SS_E_APP once the book is
// closed, SS_E_OUTOFMEMORY (after `no_memory`) when memory runs out.
template <class Read, class NoMemory>
Status read_cells(BookData &book, int32_t index, int32_t first_row, Read read, NoMemory no_memory) {
    std::lock_guard<std::mutex> guard(book.mutex);
    // This check must come before the sheet is indexed: closing a book empties `sheets`, so the
    // index kept in an old handle would lie out of range.
    if (!book.open) return SS_E_APP;
    try {
        SheetData &sheet = book.sheets[size_t(index)];
        const Status status = need_cells(book, sheet, first_row);
        if (failed(status)) return status;
        // `read` runs with the book's lock still held, so it must not call anything that takes the
        // same mutex again. It sees the sheet as const and therefore cannot change the cells.
        return read(std::as_const(sheet));
    } catch (const std::bad_alloc &) {
        no_memory();
        return SS_E_OUTOFMEMORY;
    }
}

}  // namespace

// The bytes are read back without cells, and the result is matched with the book's sheets by
// position and name. `saved` must come from write_package, with one entry for each sheet. After a
// false return it may be partly overwritten and must not be used.
bool complete_save_record(const BookData &book, const std::string &bytes, SavedBook &saved) {
    BookData probe;
    if (failed(read_package(bytes, probe, false)) || probe.sheets.size() != book.sheets.size() ||
        saved.sheets.size() != book.sheets.size())
        return false;
    saved.date1904 = probe.date1904;
    saved.package = std::move(probe.package);
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        SavedSheet &s = saved.sheets[i];
        const SheetData &from = probe.sheets[i];
        if (from.name != book.sheets[i].name) return false;
        // A sheet that holds no cells has no extent and no layout.
        if (!from.worksheet) s = SavedSheet();
        // These three fields come from the bytes as read back. A worksheet's extent,
        // `xml_last_row` and layout stay as write_package gave them, since a read without cells
        // cannot tell them.
        s.name = from.name;
        s.part = from.part;
        s.worksheet = from.worksheet;
    }
    return true;
}

namespace {

// Writes the book to `path`. Unless it is about to be closed, the book then
// holds what the file holds.
Status store(BookData &book, const std::string &path, bool closing) {
    // The caller holds the book's lock and has checked that the book is open. The new bytes are
    // built in full before the file is touched, so a failure in the writer leaves the old file as
    // it was.
    bool macro;
    const FileFormat format = format_of(path, macro);
    std::string bytes;
    SavedBook saved;
    Status status = SS_E_APP;
    if (format == FileFormat::Package) {
        // The check concerns books that came from a package. A new workbook or one read from a CSV
        // file has no kind to keep and may be saved under either package extension.
        if (book.format == FileFormat::Package && !book.source.empty()) {
            // A package keeps its kind: the extension must not claim another.
            if (macro != book.package.macro_enabled) return SS_E_APP;
        }
        status = write_package(book, macro, bytes, &saved);
    } else if (format == FileFormat::Csv) {
        status = read_all_cells(book);
        if (!failed(status)) status = write_csv(book, bytes);
    }
    if (failed(status)) return status;
    status = replace_file(path, bytes);
    if (failed(status)) return status;
    const bool recorded = format == FileFormat::Package && complete_save_record(book, bytes, saved);
    // A closing book is about to be emptied, so its bytes can be moved into the record instead of
    // copied, and its sheets are not brought in line with the file.
    if (closing) {
        if (recorded) remember_save(path, std::make_shared<const std::string>(std::move(bytes)), std::move(saved));
        return SS_OK;
    }
    BookData fresh;
    if (recorded) {
        // The record takes copies here because the book needs the same bytes as its own `source`.
        // This call must stay before the next one, which moves `bytes` away.
        remember_save(path, std::make_shared<const std::string>(bytes), saved);
        book_from_saved(saved, std::move(bytes), fresh);
    } else {
        fresh.source = std::move(bytes);
        // Without a usable record the file's content is read in full from the bytes just written,
        // as it would be at the next open.
        status = load(path, fresh.source, fresh);
        if (failed(status)) return status;
    }
    // The book is changed only once `fresh` is complete. Its sheets replace the old ones together
    // with their `written` lists, so cells just saved no longer count as changes. Sheet and Range
    // handles stay usable, since they hold the book and a sheet index, not a pointer to a
    // SheetData.
    book.path = path;
    book.name = base_name(path);
    book.format = fresh.format;
    book.date1904 = fresh.date1904;
    book.package = std::move(fresh.package);
    book.sheets = std::move(fresh.sheets);
    book.entries = std::move(fresh.entries);
    book.cells_total = fresh.cells_total;
    book.source = format == FileFormat::Package ? std::move(fresh.source) : std::string();
    return SS_OK;
}

// Does nothing once the application is gone. The caller holds the book's lock while the
// application's lock is taken here, so code that holds the application's lock must never wait for
// a book's: the two orders together could deadlock. The caller also needs its own shared pointer,
// as the list may hold the only other one.
void forget(BookData &book) {
    if (auto app = book.app.lock()) {
        std::lock_guard<std::mutex> guard(app->mutex);
        app->books.erase(std::remove_if(app->books.begin(), app->books.end(),
                                        [&](const std::shared_ptr<BookData> &b) { return b.get() == &book; }),
                         app->books.end());
    }
}

bool is_date_style(const BookData &book, uint32_t style) {
    // The pending mark is tested first because it lies outside the table. Any other style beyond
    // the table's end counts as no date format.
    return style == STYLE_DATE_PENDING || (style < book.package.date_style.size() && book.package.date_style[style]);
}

// Whether a value can be stored in a cell.
bool storable(const BookData &book, const Cell &in) {
    switch (in.kind) {
    case CellKind::Empty:
    case CellKind::Boolean: return true;
    // Infinities and NaN are refused.
    case CellKind::Number: return std::isfinite(in.number);
    case CellKind::Error:
        // The range first: a double beyond int32_t must not be converted.
        return in.number >= double(CELL_ERR_NULL) && in.number <= double(CELL_ERR_NA) && in.number == double(int32_t(in.number)) &&
               cell_error_text(int32_t(in.number)) != nullptr;
    case CellKind::Date: {
        // `serial` is thrown away: the conversion is run only to learn whether the book's date
        // system can hold the date.
        double serial;
        return date_to_file_serial(in.number, book.date1904, serial);
    }
    case CellKind::Text: return valid_utf8(in.text);
    }
    return false;
}

// A storable value as it will be stored: a truth value as 0 or 1, a text's
// leading apostrophe (the mark of a literal text) taken off.
Cell stored_value(const Cell &in) {
    // Expects a value that storable has accepted.
    Cell out;
    out.kind = in.kind;
    out.number = in.number;
    if (in.kind == CellKind::Boolean) {
        out.number = in.number != 0 ? 1 : 0;
    } else if (in.kind == CellKind::Text) {
        std::string_view text = in.text;
        // One apostrophe is removed, not all: "'0012" is stored as "0012" and "''a" as "'a". A
        // text that is empty, or becomes so, is stored as a default Cell and not as an empty text.
        if (!text.empty() && text[0] == '\'') text.remove_prefix(1);
        if (text.empty()) return Cell();
        out.text.assign(text);
    }
    return out;
}

// The cells of a rectangle in key order, as they will be written: each
// keeps the format record of the cell it replaces (a date without a date
// format gets one at Save). `value(i, j)` gives the stored value of the
// cell at row offset i and column offset j.
template <class Value>
Status write_rect(BookData &book, SheetData &sheet, int32_t row, int32_t col, int32_t last_row, int32_t last_col,
                  Value &&value) {
    // Rows that may hold something of the part must be loaded first, or the styles of the replaced
    // cells and the array areas checked below would be missed. Rows wholly below `xml_last_row`
    // need neither, so adding rows to an unread sheet reads nothing.
    const Status status = need_cells(book, sheet, row);
    if (failed(status)) return status;
    // Part of an array formula cannot be changed, as in the application:
    // its cells are one formula's results. A write over the whole of one
    // replaces the formula.
    const Area area{row, col, last_row, last_col};
    // With an array formula over B2:C3, a write to B2:B5 meets it without containing it and is
    // refused, while a write to A1:D4 contains it and goes on.
    for (const Area &array : sheet.array_formulas)
        if (area.meets(array) && !area.contains(array)) return SS_E_APP;
    // The new entries are gathered apart from the sheet, so running out of memory while they are
    // built leaves the cells written before untouched.
    Entries run;
    run.reserve(size_t(last_row - row + 1) * size_t(last_col - col + 1));
    // Earlier cells of the rectangle's keys, walked alongside it.
    auto w = lower_entry(sheet.written, cell_key(row, col));
    auto b = lower_entry(sheet.base, cell_key(row, col));
    // When neither list has a key at or after the rectangle's first cell, there is no style to
    // carry over, and the walk is skipped for every cell. This is the usual case when rows are
    // added at the end.
    const bool any_old = w != sheet.written.end() || b != sheet.base.end();
    for (int32_t r = row; r <= last_row; ++r) {
        for (int32_t c = col; c <= last_col; ++c) {
            Entry &e = run.emplace_back();
            // Row by row and left to right, the keys rise strictly. That lets `w` and `b` move
            // forward only, and it gives the run the order that SheetData::write requires.
            e.key = cell_key(r, c);
            if (any_old) {
                while (w != sheet.written.end() && w->key < e.key) ++w;
                while (b != sheet.base.end() && b->key < e.key) ++b;
                // The written entry is asked first because it stands for the cell as it is now. A
                // cell found in neither list keeps style 0, the default.
                if (w != sheet.written.end() && w->key == e.key) e.style = w->style;
                else if (b != sheet.base.end() && b->key == e.key) e.style = b->style;
            }
            e.cell = value(r - row, c - col);
            if (e.cell.kind == CellKind::Date && !is_date_style(book, e.style)) e.style = STYLE_DATE_PENDING;
        }
    }
    sheet.write(std::move(run));
    // Array formulas wholly inside the rectangle have just been overwritten. If their areas
    // stayed, later writes to single cells there would be refused.
    std::erase_if(sheet.array_formulas, [&](const Area &array) { return area.contains(array); });
    return SS_OK;
}

// The save records: a few, each holding its file's bytes, so that a record
// is used only for a file that still holds exactly those bytes.
constexpr size_t SAVES_KEPT = 4;
// 268,435,456 bytes, counted over the files of all records together.
constexpr size_t SAVES_MAX_BYTES = size_t(256) << 20;

struct SaveRecord {
    std::string path;
    std::shared_ptr<const std::string> bytes;
    SavedBook saved;
};

std::mutex saves_mutex;
std::vector<SaveRecord> saves;  // the latest last; guarded by saves_mutex

}  // namespace

void remember_save(const std::string &path, std::shared_ptr<const std::string> bytes, SavedBook saved) {
    // The old record of this path goes before the size check, so a file too large to be kept does
    // not leave an outdated record behind. It also keeps the list to one record for each path.
    std::lock_guard<std::mutex> guard(saves_mutex);
    saves.erase(std::remove_if(saves.begin(), saves.end(), [&](const SaveRecord &r) { return r.path == path; }),
                saves.end());
    if (bytes->size() > SAVES_MAX_BYTES) return;
    saves.push_back({path, std::move(bytes), std::move(saved)});
    size_t total = 0;
    for (const SaveRecord &r : saves) total += r.bytes->size();
    // The oldest records go first. Three files of 100 MiB make 300 MiB, so the first is dropped
    // and 200 MiB remain. The newest always survives: it fits the bound by itself, as checked
    // above.
    while (saves.size() > SAVES_KEPT || total > SAVES_MAX_BYTES) {
        total -= saves.front().bytes->size();
        saves.erase(saves.begin());
    }
}

bool recall_save(const std::string &path, const std::string &bytes, SavedBook &out) {
    std::lock_guard<std::mutex> guard(saves_mutex);
    for (const SaveRecord &r : saves) {
        if (r.path != path) continue;
        // There is one record for each path, so a mismatch ends the search. `out` is set only on
        // success, and as a copy, because the record stays for later opens.
        if (*r.bytes != bytes) return false;
        out = r.saved;
        return true;
    }
    return false;
}

void forget_saves() {
    std::lock_guard<std::mutex> guard(saves_mutex);
    saves.clear();
}

// Path, name and application are left for the caller to set.
void book_from_saved(const SavedBook &saved, std::string bytes, BookData &book) {
    book.format = FileFormat::Package;
    book.date1904 = saved.date1904;
    book.package = saved.package;
    book.entries = saved.entries;
    book.source = std::move(bytes);
    book.cells_total = 0;
    book.sheets.clear();
    for (const SavedSheet &s : saved.sheets) {
        SheetData &sheet = book.sheets.emplace_back();
        sheet.name = s.name;
        sheet.part = s.part;
        sheet.worksheet = s.worksheet;
        // Sheets that are not worksheets count as loaded, since they have no cells to read. For
        // worksheets the extent set below answers last_used until the cells are read.
        sheet.cells_loaded = !s.worksheet;
        sheet.base_last_row = s.last_row;
        sheet.base_last_col = s.last_col;
        sheet.xml_last_row = s.xml_last_row;
        sheet.layout = s.layout;
    }
}

// A binary search, so `entries` must be sorted by key. The row fills the upper half of a key,
// which puts A3 after every cell of row 2.
Entries::const_iterator lower_entry(const Entries &entries, uint64_t key) {
    return std::lower_bound(entries.begin(), entries.end(), key, [](const Entry &e, uint64_t k) { return e.key < k; });
}

const Entry *SheetData::find(uint64_t key) const {
    // Written cells come first because they replace those read. The pointer leads into one of the
    // two lists and must not be kept across a write or save. For an unread sheet, null says
    // nothing about the cells of the file.
    for (const Entries *entries : {&written, &base}) {
        const auto it = lower_entry(*entries, key);
        if (it != entries->end() && it->key == key) return &*it;
    }
    return nullptr;
}

void SheetData::last_used(int32_t &row, int32_t &col) const {
    row = base_last_row;
    col = base_last_col;
    if (written.empty()) return;
    // Cells written below every cell read replace none of them.
    const bool replacing = cells_loaded && !base.empty() && written.front().key <= base.back().key;
    if (replacing) {
        // A written cell may replace, and even empty, the cell that set the stored extent. If A10
        // was the last used cell and is now written empty, the extent must shrink, so it is
        // counted again from the base cells that are not replaced.
        row = col = 0;
        auto w = written.begin();
        for (const Entry &e : base) {
            while (w != written.end() && w->key < e.key) ++w;
            if (!entry_used(e) || (w != written.end() && w->key == e.key)) continue;
            // Row and column are maximised apart: used cells at A9 and D2 give row 9 and column 4,
            // though D9 itself may be empty.
            row = std::max(row, key_row(e.key));
            col = std::max(col, key_col(e.key));
        }
    }
    for (const Entry &e : written) {
        if (!entry_used(e)) continue;
        row = std::max(row, key_row(e.key));
        col = std::max(col, key_col(e.key));
    }
}

// `run` must be sorted with no key twice; this is not checked here.
void SheetData::write(Entries run) {
    if (run.empty()) return;
    // A run that starts after the last written key is simply appended, so filling a sheet
    // downwards does not merge the whole list on each write.
    if (written.empty() || written.back().key < run.front().key) {
        if (written.empty()) written = std::move(run);
        else written.insert(written.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
        return;
    }
    Entries merged;
    merged.reserve(written.size() + run.size());
    auto w = written.begin();
    // On equal keys the new entry wins and the old one is passed over. Written keys 1, 3, 5 with a
    // run of 3, 4 give 1, the new 3, 4 and 5.
    for (Entry &e : run) {
        while (w != written.end() && w->key < e.key) merged.push_back(std::move(*w++));
        if (w != written.end() && w->key == e.key) ++w;
        merged.push_back(std::move(e));
    }
    merged.insert(merged.end(), std::make_move_iterator(w), std::make_move_iterator(written.end()));
    written = std::move(merged);
}

Application::Application() : state_(std::make_shared<AppState>()) {}

std::shared_ptr<Application> Application::attach() {
    // A local static is initialised once even when threads race for it, so every caller shares one
    // list of workbooks.
    static const std::shared_ptr<Application> app = std::make_shared<Application>();
    return app;
}

Status Application::workbooks_item(std::string_view file_name, Workbook &out) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (const auto &book : state_->books) {
        if (same_text_any_case(book->name, file_name)) {
            out = Workbook(book);
            return SS_OK;
        }
    }
    return SS_E_APP;
}

Status Application::workbooks_open(const std::string &full_path, Workbook &out, std::string *why) {
    try {
        bool macro;
        if (full_path.empty() || full_path[0] != '/') return SS_E_APP;
        if (format_of(full_path, macro) == FileFormat::None) {
            // The reason is given only for a file that exists. As in read_whole_file, a missing
            // one is told by the status alone.
            if (why != nullptr && ::access(full_path.c_str(), F_OK) == 0) *why = "not a .xlsx, .xlsm or .csv file";
            return SS_E_APP;
        }
        {
            // Two open workbooks cannot share a file name.
            std::lock_guard<std::mutex> guard(state_->mutex);
            for (const auto &book : state_->books) {
                // The names are compared without case, the paths exactly. With "/a/x.xlsx" open,
                // the same path returns the open workbook, while "/b/X.xlsx" is refused.
                if (!same_text_any_case(book->name, base_name(full_path))) continue;
                if (book->path != full_path) return SS_E_APP;
                out = Workbook(book);
                return SS_OK;
            }
        }
        auto book = std::make_shared<BookData>();
        std::string path = full_path;
        Status status = read_whole_file(path, book->source, why);
        if (failed(status)) {
            // File names are tried as given, then in lower case.
            const size_t slash = path.rfind('/');
            // The directory keeps its case: "/Data/Book.XLSX" is tried again as "/Data/book.xlsx".
            // A slash is certain to be found, as the path begins with one.
            const std::string low = path.substr(0, slash + 1) + lower(path.substr(slash + 1));
            if (low == path) return status;
            path = low;
            std::string why_low;
            status = read_whole_file(path, book->source, &why_low);
            // The second reason replaces the first when the retry succeeded, which clears it, or
            // when the first try gave none. Otherwise the reason for the name as given is kept.
            if (why != nullptr && (!failed(status) || why->empty())) *why = std::move(why_low);
            if (failed(status)) return status;
        }
        SavedBook saved;
        // `path` may be the lower-case one by now, and it is the name under which the file was
        // really read. The record serves only if the bytes match, and then no worksheet is parsed
        // until its cells are needed.
        if (format_of(path, macro) == FileFormat::Package && recall_save(path, book->source, saved)) {
            book_from_saved(saved, std::move(book->source), *book);
        } else {
            status = load(path, book->source, *book, why);
            if (failed(status)) return status;
        }
        // Only a package is patched from its old bytes at Save, so other formats need not hold
        // them.
        if (book->format != FileFormat::Package) book->source.clear();
        book->path = path;
        book->name = base_name(path);
        book->app = state_;
        // The book enters the list only when it is complete, so no other caller can find it half
        // filled.
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->books.push_back(book);
        out = Workbook(book);
        return SS_OK;
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    }
}

Status Application::workbooks_add(Workbook &out) {
    auto book = std::make_shared<BookData>();
    // The new book has no path and FileFormat::None, so save refuses it until save_as has given it
    // a file.
    SheetData sheet;
    sheet.name = "Sheet1";
    book->sheets.push_back(std::move(sheet));
    book->app = state_;
    std::lock_guard<std::mutex> guard(state_->mutex);
    // The counter is read and raised under the list's lock, and it never goes back: closing Book1
    // does not free its number.
    book->name = "Book" + std::to_string(state_->next_book++);
    state_->books.push_back(book);
    out = Workbook(book);
    return SS_OK;
}

int32_t Application::workbooks_count() {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return int32_t(state_->books.size());
}

std::string Workbook::name() const {
    if (!data_) return {};
    std::lock_guard<std::mutex> guard(data_->mutex);
    return data_->name;
}

std::string Workbook::full_name() const {
    if (!data_) return {};
    std::lock_guard<std::mutex> guard(data_->mutex);
    return data_->path;
}

bool Workbook::date1904() const {
    if (!data_) return false;
    std::lock_guard<std::mutex> guard(data_->mutex);
    return data_->date1904;
}

Status Workbook::save(bool closing) {
    if (!data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open || data_->path.empty()) return SS_E_APP;
    // An unchanged book succeeds without touching its file.
    if (!unsaved_changes(*data_)) return SS_OK;
    try {
        return store(*data_, data_->path, closing);
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    }
}

Status Workbook::save_as(const std::string &full_path, bool closing) {
    if (!data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open || full_path.empty() || full_path[0] != '/') return SS_E_APP;
    // Another file is never replaced: a workbook that could not be opened
    // must not be overwritten by a new one.
    if (full_path != data_->path && ::access(full_path.c_str(), F_OK) == 0) return SS_E_APP;
    try {
        return store(*data_, full_path, closing);
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    }
}

Status Workbook::close(bool save_changes) {
    if (!data_) return SS_E_APP;
    Status status = SS_OK;
    // save takes the book's lock itself, so it must run before the guard below: the mutex is not
    // recursive. Between the two another thread may close the book, hence the new check of `open`.
    // A failed save does not stop the closing; its status is returned at the end.
    if (save_changes) status = save(true);
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open) return SS_E_APP;
    // Handles to this book may live on, as they share the data. They find `open` false and must
    // test it before touching the emptied sheets.
    data_->open = false;
    data_->sheets.clear();
    data_->source.clear();
    data_->entries.clear();
    forget(*data_);
    return status;
}

Status Workbook::sheet_count(int32_t &count) const {
    if (!data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open) return SS_E_APP;
    count = int32_t(data_->sheets.size());
    return SS_OK;
}

Status Workbook::sheet_item(int32_t index, Sheet &out) const {
    if (!data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open || index < 1 || size_t(index) > data_->sheets.size()) return SS_E_APP;
    // Callers count sheets from 1, while handles hold an index from 0.
    out = Sheet(data_, index - 1);
    return SS_OK;
}

Status Workbook::sheet_item(std::string_view name, Sheet &out) const {
    if (!data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    if (!data_->open) return SS_E_APP;
    for (size_t i = 0; i < data_->sheets.size(); ++i) {
        if (same_text_any_case(data_->sheets[i].name, name)) {
            out = Sheet(data_, int32_t(i));
            return SS_OK;
        }
    }
    return SS_E_APP;
}

Status Workbook::sheet_add_after(const Sheet &after, Sheet &out) {
    if (!data_ || after.book_ != data_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(data_->mutex);
    // A ".csv" file holds one sheet: a second is refused, so nothing is dropped at Save.
    if (!data_->open || data_->format == FileFormat::Csv || size_t(after.index_) + 1 != data_->sheets.size())
        return SS_E_APP;
    // Sheets are added only behind the last one, so the indices held by existing handles never
    // shift.
    const size_t count = data_->sheets.size();
    if (count >= size_t(INT32_MAX - 1)) return SS_E_APP;
    SheetData sheet;
    // The search starts at the new sheet's position: a book with "Sheet1" and "Data" gets
    // "Sheet3". If "sheet3" exists in any case, "Sheet4" is tried next.
    for (size_t k = count + 1;; ++k) {
        sheet.name = "Sheet" + std::to_string(k);
        const bool taken = std::any_of(data_->sheets.begin(), data_->sheets.end(),
                                       [&](const SheetData &s) { return same_text_any_case(s.name, sheet.name); });
        if (!taken) break;
    }
    data_->sheets.push_back(std::move(sheet));
    out = Sheet(data_, int32_t(count));
    return SS_OK;
}

std::string Sheet::name() const {
    if (!book_) return {};
    std::lock_guard<std::mutex> guard(book_->mutex);
    return book_->open ? book_->sheets[size_t(index_)].name : std::string();
}

Status Sheet::range(std::string_view text, Range &out) const {
    if (!book_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open || !book_->sheets[size_t(index_)].worksheet) return SS_E_APP;
    const size_t colon = text.find(':');
    int32_t r1, c1, r2, c2;
    if (colon == std::string_view::npos) {
        if (!parse_cell_ref(text, r1, c1)) return SS_E_APP;
        r2 = r1, c2 = c1;
    } else if (!parse_cell_ref(text.substr(0, colon), r1, c1) || !parse_cell_ref(text.substr(colon + 1), r2, c2)) {
        return SS_E_APP;
    }
    // The corners may come in any order: "C5:A2" becomes A2:C5.
    out = Range(book_, index_, std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2));
    return SS_OK;
}

Status Sheet::range(const Range &first, const Range &last, Range &out) const {
    if (!book_ || first.book_ != book_ || last.book_ != book_ || first.sheet_ != index_ || last.sheet_ != index_)
        return SS_E_APP;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open) return SS_E_APP;
    // The smallest rectangle around both ranges: B2 and D1:E3 give B1:E3.
    out = Range(book_, index_, std::min(first.row_, last.row_), std::min(first.col_, last.col_),
                std::max(first.last_row_, last.last_row_), std::max(first.last_col_, last.last_col_));
    return SS_OK;
}

Status Sheet::cells(int64_t row, int64_t col, Range &out) const {
    if (!book_) return SS_E_APP;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open || !book_->sheets[size_t(index_)].worksheet) return SS_E_APP;
    // The bounds are tested on the 64-bit values, before they are narrowed to int32_t.
    if (row < 1 || row > MAX_ROWS || col < 1 || col > MAX_COLS) return SS_E_APP;
    out = Range(book_, index_, int32_t(row), int32_t(col), int32_t(row), int32_t(col));
    return SS_OK;
}

std::string Range::address() const {
    std::string a = column_letters(col_) + std::to_string(row_);
    if (count() != 1) a += ":" + column_letters(last_col_) + std::to_string(last_row_);
    return a;
}

Status Range::special_cells(int32_t kind, Range &out) const {
    if (!book_ || kind != SPECIAL_LAST_CELL) return SS_E_APP;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open) return SS_E_APP;
    int32_t row, col;
    // An unread sheet knows its extent: nothing is read for it.
    book_->sheets[size_t(sheet_)].last_used(row, col);
    // A sheet with no used cell reports 0, 0, which becomes A1. The result concerns the whole
    // sheet, whatever cells this range covers.
    row = std::max(row, 1);
    col = std::max(col, 1);
    out = Range(book_, sheet_, row, col, row, col);
    return SS_OK;
}

Status Range::value(CellBlock &out) const {
    if (!book_) return SS_E_APP;
    if (count() > MAX_BLOCK_CELLS) return SS_E_OUTOFMEMORY;
    return read_cells(
        *book_, sheet_, row_,
        [&](const SheetData &sheet) {
            out.rows = rows();
            out.cols = columns();
            out.cells.assign(size_t(count()), Cell());
            // Written cells are laid over those read, so the order of the two lists matters. A
            // cell written empty is copied as well and hides the old value.
            for (const Entries *entries : {&sheet.base, &sheet.written}) {
                for (int32_t r = row_; r <= last_row_; ++r) {
                    const uint64_t last = cell_key(r, last_col_);
                    // One binary search for each row skips the cells that lie left or right of the
                    // range.
                    for (auto e = lower_entry(*entries, cell_key(r, col_)); e != entries->end() && e->key <= last;
                         ++e)
                        out.at(r - row_, key_col(e->key) - col_) = e->cell;
                }
            }
            return SS_OK;
        },
        [&] { out = CellBlock(); });
}

Status Range::next_value(int32_t &row, int32_t &col, Cell &out) const {
    if (!book_) return SS_E_APP;
    return read_cells(
        *book_, sheet_, row_,
        [&](const SheetData &sheet) {
            // `row` and `col` give the position to start from, itself included, so a caller must
            // step past a found cell to go on. 64 bits keep the increments below from overflowing.
            // A row above the range, such as 0, starts at its first cell.
            int64_t r = row, c = col;
            if (r < row_) r = row_, c = col_;
            c = std::max<int64_t>(c, col_);
            while (r <= last_row_) {
                if (c > last_col_) {
                    ++r;
                    c = col_;
                    continue;
                }
                // The next cell of either list; a written one stands for the
                // read one of its key.
                const uint64_t from = cell_key(int32_t(r), int32_t(c));
                const auto w = lower_entry(sheet.written, from), b = lower_entry(sheet.base, from);
                const bool from_written = w != sheet.written.end() && (b == sheet.base.end() || w->key <= b->key);
                if (!from_written && b == sheet.base.end()) break;
                const Entry &e = from_written ? *w : *b;
                r = key_row(e.key);
                c = key_col(e.key);
                if (r > last_row_) break;
                // The cell found lies left of the range, in a later row than the search began. For
                // B1:C3 with cells in A2 and B3, the search from B1 finds A2, goes on from B2 and
                // then returns B3.
                if (c < col_) {
                    c = col_;
                } else if (c > last_col_ || e.cell.kind == CellKind::Empty) {
                    // A cell written empty is stepped over, which also hides a value read under
                    // the same key. Past the last column, the top of the loop moves on to the next
                    // row.
                    ++c;
                } else {
                    row = int32_t(r);
                    col = int32_t(c);
                    out = e.cell;
                    return SS_OK;
                }
            }
            // `row`, `col` and `out` are unchanged when nothing is found.
            return SS_FALSE;
        },
        [] {});
}

Status Range::set_value(const Cell &value) {
    if (!book_) return SS_E_APP;
    if (count() > MAX_BLOCK_CELLS) return SS_E_OUTOFMEMORY;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open) return SS_E_APP;
    // One check serves the whole range, as each cell receives the same value. An empty value
    // clears the cells but keeps their styles, which write_rect carries over.
    if (!storable(*book_, value)) return SS_E_APP;
    try {
        const Cell stored = stored_value(value);
        return write_rect(*book_, book_->sheets[size_t(sheet_)], row_, col_, last_row_, last_col_,
                          [&](int32_t, int32_t) { return stored; });
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    }
}

Status Range::set_value(const CellBlock &block) {
    if (!book_) return SS_E_APP;
    // The block must have exactly the range's shape; a smaller one is not repeated to fill it.
    if (block.rows != rows() || block.cols != columns() || block.cells.size() != size_t(count())) return SS_E_APP;
    std::lock_guard<std::mutex> guard(book_->mutex);
    if (!book_->open) return SS_E_APP;
    try {
        // Every value is checked before any is written: a bad one writes nothing.
        for (const Cell &cell : block.cells)
            if (!storable(*book_, cell)) return SS_E_APP;
        return write_rect(*book_, book_->sheets[size_t(sheet_)], row_, col_, last_row_, last_col_,
                          [&](int32_t i, int32_t j) {
                              // Blocks are stored column by column: with 3 rows, the cell at row
                              // offset 1 and column offset 2 is element 1 + 2 * 3 = 7.
                              return stored_value(block.cells[size_t(i) + size_t(j) * size_t(block.rows)]);
                          });
    } catch (const std::bad_alloc &) {
        return SS_E_OUTOFMEMORY;
    }
}

}  // namespace sheetio::wb
