// Reading ".xlsx" and ".xlsm" packages: relationships, the workbook's sheet
// list and date system, styles (which cells show dates), shared strings, and
// each worksheet's cells, streamed through expat (at once, or a sheet at a
// time when it is first needed); and entries whole or still compressed.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "sheetio/wb/model.h"
#include "sheetio/wb/package.h"

namespace sheetio::wb {

namespace {

// Bounds on what one package may make us hold: a small archive can expand a
// thousandfold.
constexpr uint64_t MAX_ENTRY_BYTES = uint64_t(1) << 30;
// 2^25, or 33554432, is the limit for the whole workbook and not for one sheet: a single running
// total is handed to each sheet's reader. An empty cell without a style or formula is dropped
// before it is counted.
constexpr size_t MAX_CELLS = size_t(1) << 25;
constexpr uint64_t MAX_ENTRIES = 65536;

// Digits only: null, an empty text, a sign, a blank or a value above `max` gives false. `out` is
// written on success alone, so callers that go on after a failure set their own fallback.
bool parse_uint(const char *text, uint64_t max, uint64_t &out) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        // Checked after each digit, so `v` never enters the next round above `max`. With
        // UINT32_MAX the largest product is 4294967295 * 10 + 9 = 42949672959, far from
        // overflowing 64 bits.
        if (v > max) return false;
    }
    out = v;
    return true;
}

// An absent attribute counts as false, and so does any spelling other than these two, such as
// "TRUE".
bool truth(const char *text) {
    return text != nullptr && (std::string_view(text) == "1" || std::string_view(text) == "true");
}

class RelsReader : public XmlReader {
public:
    std::vector<Relationship> rels;

protected:
    void start(std::string_view, std::string_view local, const char **atts) override {
        if (local != "Relationship") return;
        const char *id = attr(atts, "Id");
        const char *type = attr(atts, "Type");
        const char *target = attr(atts, "Target");
        if (id == nullptr || type == nullptr || target == nullptr)
            return fail("a relationship without its Id, Type or Target");
        const char *mode = attr(atts, "TargetMode");
        // Without a TargetMode the target is a part of the package. Callers test `external` before
        // they resolve a target, since an external one is no part name.
        rels.push_back({id, type, target, mode != nullptr && std::string_view(mode) == "External"});
    }
    void end(std::string_view, std::string_view) override {}
};

// Takes in the Override elements alone. An incomplete one is skipped and does not fail the
// package, unlike an incomplete relationship.
class ContentTypesReader : public XmlReader {
public:
    std::map<std::string, std::string> overrides;  // part name in lower case -> content type

protected:
    void start(std::string_view, std::string_view local, const char **atts) override {
        if (local != "Override") return;
        const char *part = attr(atts, "PartName");
        const char *type = attr(atts, "ContentType");
        if (part == nullptr || type == nullptr) return;
        std::string key = part;
        // Lowered because read_package looks up the lowered name of the workbook part. The key
        // keeps its leading slash, as in "/xl/workbook.xml".
        for (char &c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        overrides[key] = type;
    }
    void end(std::string_view, std::string_view) override {}
};

struct SheetEntry {
    std::string name, rel_id;
};

// `sheets` keeps document order, which becomes the order of the workbook's sheets. A sheet names
// its part only through `rel_id`, which read_package looks up in the workbook's relationships.
class WorkbookReader : public XmlReader {
public:
    bool date1904 = false;
    std::vector<SheetEntry> sheets;
    std::string rel_ns;

protected:
    void start(std::string_view, std::string_view local, const char **atts) override {
        if (local == "workbookPr") {
            date1904 = truth(attr(atts, "date1904"));
        } else if (local == "sheet") {
            const char *name = attr(atts, "name");
            // `rel_ns` is handed over here and nowhere else in the reader; read_package copies it
            // into the package info unless it is still empty.
            const char *id = attr_ns(atts, "id", "relationships", &rel_ns);
            if (name == nullptr || id == nullptr || *name == '\0')
                return fail("a sheet without its name or relationship");
            sheets.push_back({name, id});
        }
    }
    void end(std::string_view, std::string_view) override {}
};

// `xf_numfmt` and `xf_plain` run in parallel, one item for each xf in cellXfs, and a cell's style
// number is the index into them. `formats` maps a number format's id to its code.
class StylesReader : public XmlReader {
public:
    std::map<uint32_t, std::string> formats;
    std::vector<uint32_t> xf_numfmt;
    std::vector<bool> xf_plain;  // font, fill and border all the defaults

protected:
    void start(std::string_view, std::string_view local, const char **atts) override {
        if (local == "numFmt") {
            uint64_t id;
            const char *code = attr(atts, "formatCode");
            if (parse_uint(attr(atts, "numFmtId"), UINT32_MAX, id) && code != nullptr) formats[uint32_t(id)] = code;
        } else if (local == "cellXfs") {
            in_cell_xfs_ = true;
        } else if (local == "xf" && in_cell_xfs_) {
            uint64_t id = 0;
            // A record with an unreadable format id is still pushed, as id 0: leaving it out would
            // give all later records the wrong index.
            if (!parse_uint(attr(atts, "numFmtId"), UINT32_MAX, id)) id = 0;
            xf_numfmt.push_back(uint32_t(id));
            bool plain = true;
            for (const char *which : {"fontId", "fillId", "borderId"}) {
                const char *v = attr(atts, which);
                plain = plain && (v == nullptr || std::string_view(v) == "0");
            }
            xf_plain.push_back(plain);
        }
    }
    void end(std::string_view, std::string_view local) override {
        if (local == "cellXfs") in_cell_xfs_ = false;
    }

private:
    bool in_cell_xfs_ = false;
};

// Stored texts: the <t> pieces of an <si> or <is>, leaving out phonetic runs.
class RichText {
public:
    // A <t> counts only outside phonetic runs. The pieces <r><t>ab</t></r>, <rPh><t>x</t></rPh>
    // and <r><t>c</t></r> give "abc".
    void start(std::string_view local) {
        if (local == "rPh") ++phonetic_;
        else if (local == "t" && phonetic_ == 0) in_t_ = true;
    }
    void end(std::string_view local) {
        if (local == "rPh" && phonetic_ > 0) --phonetic_;
        else if (local == "t") in_t_ = false;
    }
    // The parser may hand over one text in several pieces, so this appends and never assigns.
    void text(std::string_view s) {
        if (in_t_) value += s;
    }
    void clear() {
        value.clear();
        in_t_ = false;
        phonetic_ = 0;
    }
    std::string value;

private:
    bool in_t_ = false;
    int phonetic_ = 0;
};

// Pushes one string for each <si>, even an empty one, because cells refer to the strings by
// position.
class SharedStringsReader : public XmlReader {
public:
    std::vector<std::string> strings;

protected:
    void start(std::string_view, std::string_view local, const char **) override {
        if (local == "si") {
            in_si_ = true;
            rich_.clear();
        } else if (in_si_) {
            rich_.start(local);
        }
    }
    void end(std::string_view, std::string_view local) override {
        if (local == "si") {
            // Unescaped once on the joined text, so an escape sequence split between two pieces is
            // still seen whole.
            strings.push_back(xstring_unescape(rich_.value));
            in_si_ = false;
        } else if (in_si_) {
            rich_.end(local);
        }
    }
    void text(std::string_view s) override {
        if (in_si_) rich_.text(s);
    }

private:
    bool in_si_ = false;
    RichText rich_;
};

// Turns the cells of one worksheet into entries of `sheet`, in document order; read_worksheet
// sorts them later. It keeps references to the sheet, the strings, the package info and the
// running total, which must all outlive it.
class SheetReader : public XmlReader {
public:
    SheetReader(SheetData &sheet, const std::vector<std::string> &strings, const PackageInfo &info, bool date1904,
                size_t &cells_total)
        : sheet_(sheet), strings_(strings), info_(info), date1904_(date1904), cells_total_(cells_total) {}

protected:
    void start(std::string_view, std::string_view local, const char **atts) override {
        // Inside a cell only its direct children v, f and is have a meaning; deeper elements
        // matter just as parts of an inline string. The early return keeps them away from the row
        // and cell handling below.
        if (in_cell_) {
            if (local == "v" && depth_in_cell_ == 0) {
                in_v_ = true;
            } else if (local == "f" && depth_in_cell_ == 0) {
                formula_ = in_f_ = true;
                // An absent `t` is read as an empty text, since a string_view must not be built
                // from a null pointer.
                const std::string_view t = attr(atts, "t") ? attr(atts, "t") : "";
                const char *ref = attr(atts, "ref");
                const char *si = attr(atts, "si");
                // In a shared formula group the master cell carries both `si` and `ref`, and the
                // followers `si` alone. Only the master is recorded as a head; a follower just
                // gets the formula flag.
                if (t == "shared" && si != nullptr) {
                    shared_si_ = si;
                    shared_head_ = ref != nullptr;
                }
                array_ = t == "array";
                formula_ref_ = ref != nullptr ? ref : "";
            } else if (local == "is" && depth_in_cell_ == 0) {
                in_is_ = true;
            } else if (in_is_) {
                rich_.start(local);
            }
            ++depth_in_cell_;
            return;
        }
        if (local == "sheetData") {
            in_data_ = true;
        } else if (local == "row" && in_data_) {
            uint64_t r;
            if (const char *text = attr(atts, "r")) {
                if (!parse_uint(text, MAX_ROWS, r) || r == 0)
                    return fail("row \"" + std::string(text).substr(0, 32) + "\" is none of 1 to " +
                                std::to_string(MAX_ROWS));
            } else {
                // A row without a number follows the one before it: after row 7 comes row 8. As
                // `row_` starts at 0, a first row without a number is row 1.
                r = uint64_t(row_) + 1;
                if (r > uint64_t(MAX_ROWS)) return fail("more than " + std::to_string(MAX_ROWS) + " rows");
            }
            row_ = int32_t(r);
            // Reset so that a first cell without a reference lands in column 1.
            col_ = 0;
            // Counts rows with no cells as well, so it can lie below the last row that has an
            // entry.
            sheet_.xml_last_row = std::max(sheet_.xml_last_row, row_);
        } else if (local == "c" && in_data_) {
            if (row_ == 0) row_ = 1;  // a cell outside any row element
            sheet_.xml_last_row = std::max(sheet_.xml_last_row, row_);
            // The position for a cell without a reference: the column after the previous cell's,
            // so D after C. A reference, when there is one, overwrites both.
            int32_t row = row_, col = col_ + 1;
            if (const char *ref = attr(atts, "r")) {
                // The reference must name the row that is open. "B5" inside row 4 fails the sheet
                // and is not moved to either row.
                if (!parse_cell_ref(ref, row, col) || row != row_)
                    return fail("cell \"" + std::string(ref).substr(0, 32) + "\" is no cell of row " +
                                std::to_string(row_));
            } else if (col > MAX_COLS) {
                // Needed only for cells placed by counting, since parse_cell_ref already refuses a
                // reference outside the sheet.
                return fail("more than " + std::to_string(MAX_COLS) + " cells in row " + std::to_string(row_));
            }
            col_ = col;
            in_cell_ = true;
            depth_in_cell_ = 0;
            // Built anew for each cell, because finish_cell moves the previous entry away.
            entry_ = Entry();
            entry_.key = cell_key(row, col);
            type_ = attr(atts, "t") ? attr(atts, "t") : "";
            // A format record that is no number is the default one: it
            // changes how the cell looks, never what it holds.
            uint64_t s = 0;
            if (!parse_uint(attr(atts, "s"), UINT32_MAX, s)) s = 0;
            entry_.style = uint32_t(s);
            value_.clear();
            rich_.clear();
            formula_ = shared_head_ = array_ = in_v_ = in_f_ = in_is_ = false;
            shared_si_.clear();
            formula_text_.clear();
            formula_ref_.clear();
        }
    }

    void end(std::string_view, std::string_view local) override {
        if (in_cell_) {
            // Mirrors the depth counted in start. Depth above 0 means that a child closes, and a
            // return to 0 that it was a direct child; at depth 0 the closing element is the cell
            // itself.
            if (depth_in_cell_ > 0) {
                --depth_in_cell_;
                if (depth_in_cell_ == 0) {
                    if (local == "v") in_v_ = false;
                    else if (local == "f") in_f_ = false;
                    else if (local == "is") in_is_ = false;
                } else if (in_is_) {
                    rich_.end(local);
                }
                return;
            }
            in_cell_ = false;
            // The cell is judged only at its end, when its type, value, formula and inline text
            // have all been gathered.
            finish_cell();
            return;
        }
        if (local == "sheetData") in_data_ = false;
    }

    // Text outside these three elements, such as the blanks between tags, is dropped.
    void text(std::string_view s) override {
        if (in_v_) value_ += s;
        else if (in_f_) formula_text_ += s;
        else if (in_is_) rich_.text(s);
    }

private:
    // A value that cannot be read spoils its own cell only: the cell reads
    // as the error value #VALUE!, and the file as it stands keeps the
    // stored text.
    void finish_cell() {
        Cell &cell = entry_.cell;
        const std::string_view t = type_;
        const Cell unreadable = Cell::make_error(CELL_ERR_VALUE);
        // Tested before the empty value, because an inline string keeps its text in `rich_` and
        // leaves `value_` empty. An inline string without text thus becomes an empty Text and not
        // an Empty cell.
        if (t == "inlineStr") {
            cell = Cell::make_text(xstring_unescape(rich_.value));
        } else if (value_.empty()) {
            // No value: an empty cell, kept for its style or formula.
        } else if (t == "s") {
            uint64_t index;
            // The index is checked against the table before use. If the package has no shared
            // strings the table is empty, and each such cell reads as #VALUE!.
            const bool known = parse_uint(trimmed().c_str(), UINT32_MAX, index) && index < strings_.size();
            cell = known ? Cell::make_text(strings_[index]) : unreadable;
        } else if (t == "str") {
            // The text is taken untrimmed, as its blanks belong to the value. The shared strings
            // above need no unescaping here, since their reader has done it.
            cell = Cell::make_text(xstring_unescape(value_));
        } else if (t == "b") {
            const std::string v = trimmed();
            if (v == "1" || v == "true") cell = Cell::make_boolean(true);
            else if (v == "0" || v == "false") cell = Cell::make_boolean(false);
            else cell = unreadable;
        } else if (t == "e") {
            const std::string v = trimmed();
            const int32_t code = cell_error_code(v);
            // An error that is none of the seven is kept as its text.
            cell = code != 0 ? Cell::make_error(code) : Cell::make_text(v);
        } else if (t == "d") {
            double serial;
            // A cell of this type is a date whatever its style says, and its serial is used
            // without the conversion from the file's date system that styled numbers get.
            cell = parse_iso_date(trimmed(), serial) ? Cell::make_date(serial) : unreadable;
        } else if (t == "n" || t.empty()) {
            double v;
            if (parse_stored_number(value_, v)) {
                // An infinity in a date format is no date.
                const bool date = std::isfinite(v) && entry_.style < info_.date_style.size() &&
                                  info_.date_style[entry_.style];
                // The file stores a styled date as a plain number, and only the style tells them
                // apart; a style number beyond the table means a plain number. The conversion
                // brings the serial to the 1899-12-30 count that Cell uses: day 0 of the 1904
                // system is 1462 there.
                cell = date ? Cell::make_date(file_serial_to_date(v, date1904_)) : Cell::make_number(v);
            } else {
                cell = unreadable;
            }
        } else {
            cell = unreadable;
        }
        if (formula_) entry_.flags |= ENTRY_FORMULA;
        // Followers of a shared formula have neither flag and skip this block.
        if (shared_head_ || array_) {
            // The area that the formula's ref names; the cell alone when it
            // names none that holds the cell.
            const int32_t row = key_row(entry_.key), col = key_col(entry_.key);
            const Area cell_alone{row, col, row, col};
            Area area = cell_alone;
            int32_t r1, c1, r2, c2;
            const size_t colon = formula_ref_.find(':');
            // "B2:B9" splits into "B2" and "B9". Without a colon both halves are the whole text,
            // so "B2" gives an area of one cell.
            const std::string first = formula_ref_.substr(0, colon);
            const std::string second = colon == std::string::npos ? first : formula_ref_.substr(colon + 1);
            if (parse_cell_ref(first, r1, c1) && parse_cell_ref(second, r2, c2))
                area = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
            // An area that leaves out its own cell cannot be right, so the cell alone is used
            // instead.
            if (!area.contains(cell_alone)) area = cell_alone;
            if (shared_head_) {
                // Keyed by the group's `si` text; a second master with the same `si` replaces the
                // first.
                sheet_.shared_formulas[shared_si_] = {entry_.key, formula_text_, area};
            } else if (!(area.row == area.last_row && area.col == area.last_col)) {
                // An array formula of a single cell is not listed, because no write can cover just
                // a part of it.
                sheet_.array_formulas.push_back(area);
                // A write into its rows must see it, even where the part has no cells.
                sheet_.xml_last_row = std::max(sheet_.xml_last_row, area.last_row);
            }
        }
        // Dropping cells that hold nothing keeps them out of both memory and the limit. Their row
        // has already been counted in `xml_last_row`.
        if (cell.kind == CellKind::Empty && entry_.style == 0 && !formula_) return;
        // `cells_total_` refers to the caller's total, so the count runs on from sheet to sheet.
        if (++cells_total_ > MAX_CELLS)
            return fail("more than " + std::to_string(MAX_CELLS) + " cells in the workbook");
        if (entry_used(entry_)) {
            sheet_.base_last_row = std::max(sheet_.base_last_row, key_row(entry_.key));
            sheet_.base_last_col = std::max(sheet_.base_last_col, key_col(entry_.key));
        }
        // Must stay last: the lines above still read the key and the cell from the entry that is
        // moved away here.
        sheet_.base.push_back(std::move(entry_));
    }

    // Strips blanks at both ends for the types whose parsers want the bare text. A value of blanks
    // alone becomes empty.
    std::string trimmed() const {
        size_t b = 0, e = value_.size();
        while (b < e && std::isspace(static_cast<unsigned char>(value_[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(value_[e - 1]))) --e;
        return value_.substr(b, e - b);
    }

    SheetData &sheet_;
    const std::vector<std::string> &strings_;
    const PackageInfo &info_;
    bool date1904_;
    size_t &cells_total_;
    bool in_data_ = false, in_cell_ = false, in_v_ = false, in_is_ = false;
    bool in_f_ = false, formula_ = false, shared_head_ = false, array_ = false;
    // Open elements inside the current cell, not counting the cell itself.
    int depth_in_cell_ = 0;
    // The last row and column seen: 0 before the first row, and column 0 at the start of each row.
    int32_t row_ = 0, col_ = 0;
    Entry entry_;
    std::string type_, value_, shared_si_, formula_text_, formula_ref_;
    RichText rich_;
};

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A reason as one line of a log: the names and texts it quotes from the
// file lose their control characters.
std::string one_line(std::string text) {
    // Works byte by byte and leaves bytes from 0x80 up alone, so UTF-8 names stay whole. A line
    // break becomes "?".
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text;
}

// The C library's local-time calls share its time-zone state, which it
// guards with a lock of its own that the thread checker cannot see (mktime
// frees and copies the zone's name on every call when TZ is not set). Every
// local-time conversion of this library takes this lock instead: ours in
// dos_time, and libzip's, which converts each entry's time as it opens an
// archive.
std::mutex local_time_lock;

}  // namespace

void dos_time(time_t when, uint16_t &time, uint16_t &date) {
    // The archive's times are local ones, to two seconds, from 1980 on.
    struct tm t;
    bool converted;
    {
        std::lock_guard<std::mutex> guard(local_time_lock);
        converted = localtime_r(&when, &t) != nullptr;
    }
    // `tm_year` counts from 1900, so 80 to 207 are the years 1980 to 2107, which is all that the
    // date's seven year bits can hold.
    if (converted && t.tm_year >= 80 && t.tm_year <= 207) {
        // Five bits of hours, six of minutes, five of half seconds: 13:45:30 gives 26624 + 1440 +
        // 15 = 28079.
        time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
        // Seven bits of years since 1980, four of months, five of days: 2024-03-05 gives 22528 +
        // 96 + 5 = 22629. `tm_mon` starts at 0, hence the 1 added.
        date = uint16_t(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    } else {
        // A time that cannot be converted or stored becomes midnight of 1980-01-01, the earliest
        // valid date, as month and day may not be 0.
        time = 0;
        date = (1 << 5) | 1;
    }
}

// The archive is read straight from `bytes`, which is not copied: the string must outlive this
// object and stay unchanged.
ZipIn::ZipIn(const std::string &bytes) : size_(bytes.size()) {
    zip_error_t error;
    zip_error_init(&error);
    // Copies the error's text before releasing the error that owns it, so each path that throws
    // through here releases it exactly once.
    const auto refused = [&] {
        BadPackage bad{std::string("no zip archive: ") + zip_error_strerror(&error)};
        zip_error_fini(&error);
        return bad;
    };
    zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw refused();
    {
        std::lock_guard<std::mutex> guard(local_time_lock);
        zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    }
    if (zip_ == nullptr) {
        // Opening takes over the source only when it succeeds; after a failure it is still ours to
        // free.
        zip_source_free(source);
        throw refused();
    }
    zip_error_fini(&error);
    if (count() > MAX_ENTRIES) {
        // The destructor does not run for an object whose constructor throws, so the archive is
        // released by hand.
        zip_discard(zip_);
        throw BadPackage{"more than " + std::to_string(MAX_ENTRIES) + " archive entries"};
    }
}

// Discarding suits an archive opened only for reading: nothing is to be written back.
ZipIn::~ZipIn() { zip_discard(zip_); }

uint64_t ZipIn::count() const {
    const zip_int64_t n = zip_get_num_entries(zip_, 0);
    return n < 0 ? 0 : uint64_t(n);
}

// Gives -1 when there is no such entry, which callers test for or leave to read_entry to refuse.
// Case is ignored, as package part names are compared that way.
int64_t ZipIn::find(const std::string &name) const { return zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE); }

std::string ZipIn::entry_name(uint64_t index) const {
    const char *name = zip_get_name(zip_, index, ZIP_FL_ENC_GUESS);
    return name == nullptr ? std::string() : std::string(name);
}

namespace {

// Feeds an entry's bytes to `sink` (the last call with none); false when
// the sink gave up, which is then the caller's to explain.
template <typename Sink>
bool read_entry(zip_t *zip, const std::string &name, int64_t index, Sink &&sink) {
    // Takes the result of `find` unchecked, so a missing part is reported here for both read and
    // stream.
    if (index < 0) throw BadPackage{"no part " + name};
    zip_file_t *file = zip_fopen_index(zip, uint64_t(index), 0);
    if (file == nullptr) throw BadPackage{name + ": " + zip_strerror(zip)};
    char buffer[65536];
    uint64_t total = 0;
    // A failure is noted here and thrown only after the loop, once the entry has been closed.
    std::string why;
    bool taken = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            why = name + ": " + zip_file_strerror(file);
            break;
        }
        total += uint64_t(n);
        // Counts the bytes that really come out and does not rely on the size the archive
        // declares. The limit of 2^30 bytes is told as 1024 MiB.
        if (total > MAX_ENTRY_BYTES) {
            why = name + ": more than " + std::to_string(MAX_ENTRY_BYTES >> 20) + " MiB unpacked";
            break;
        }
        // The end of the entry is passed on as a call with no bytes and the last flag set, which
        // the XML parser needs to finish. Even an empty entry therefore gives one call.
        if (!sink(buffer, size_t(n), n == 0)) {
            taken = false;
            break;
        }
        if (n == 0) break;
    }
    zip_fclose(file);
    if (!why.empty()) throw BadPackage{why};
    return taken;
}

}  // namespace

std::string ZipIn::read(const std::string &name) const {
    std::string out;
    read_entry(zip_, name, find(name), [&](const char *data, size_t size, bool) {
        out.append(data, size);
        return true;
    });
    return out;
}

void ZipIn::stream(const std::string &name, XmlReader &reader) const {
    const auto feed = [&](const char *data, size_t size, bool last) { return reader.feed(data, size, last); };
    if (!read_entry(zip_, name, find(name), feed)) throw BadPackage{name + ": " + reader.why()};
}

// Fetches an entry still compressed, with the record that describes it. Unlike read and stream it
// throws without a reason, and `record` and `data` may be partly filled by then.
void ZipIn::raw(uint64_t index, ZipRecord &record, std::string &data) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks which fields it could fill in; using one without its flag would read a value
    // that was never set.
    const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
    if (zip_stat_index(zip_, index, 0, &st) != 0 || (st.valid & need) != need) throw BadPackage();
    const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    // No entry is larger than the archive that holds it.
    if (encrypted || st.comp_size > size_) throw BadPackage();
    record = ZipRecord();
    record.name = entry_name(index);
    if (record.name.empty()) throw BadPackage();
    zip_uint8_t opsys = ZIP_OPSYS_UNIX;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip_, index, 0, &opsys, &attributes) != 0) throw BadPackage();
    // The high byte names the system whose rules the external attributes follow, so the two are
    // kept together. For Unix, 3, this gives 3 * 256 + 63 = 831.
    record.made_by = uint16_t((opsys << 8) | 63);
    record.external = attributes;
    record.method = uint16_t(st.comp_method);
    record.crc = st.crc;
    record.comp_size = st.comp_size;
    record.size = st.size;
    dos_time(st.mtime, record.time, record.date);
    data.resize(size_t(st.comp_size));
    // With this flag libzip hands out the stored bytes without unpacking them, so the length to
    // expect is `comp_size` and not `size`.
    zip_file_t *file = zip_fopen_index(zip_, index, ZIP_FL_COMPRESSED);
    if (file == nullptr) throw BadPackage();
    // An entry without data needs no read. For others, a count below `comp_size` means truncated
    // data and is refused below.
    const zip_int64_t n = st.comp_size == 0 ? 0 : zip_fread(file, data.data(), st.comp_size);
    zip_fclose(file);
    if (n < 0 || uint64_t(n) != st.comp_size) throw BadPackage();
}

// Compares both sizes, the checksum and the method, but not the name, time or attributes. An entry
// that cannot be examined is no match, and nothing is thrown.
bool ZipIn::matches(uint64_t index, const ZipRecord &record) const {
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_uint64_t need = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    return zip_stat_index(zip_, index, 0, &st) == 0 && (st.valid & need) == need && st.size == record.size &&
           st.comp_size == record.comp_size && st.crc == record.crc && st.comp_method == record.method;
}

std::vector<Relationship> read_relationships(const ZipIn &zip, const std::string &part) {
    const std::string rels = rels_part_of(part);
    // A part without relationships simply has no such file, so this gives an empty list and no
    // error.
    if (zip.find(rels) < 0) return {};
    RelsReader reader;
    zip.stream(rels, reader);
    return std::move(reader.rels);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name stands for the package
// itself and gives "_rels/.rels".
std::string rels_part_of(const std::string &part) {
    const size_t slash = part.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

// A target with a leading slash counts from the package root, any other from the source part's
// directory. From "xl/workbook.xml", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml",
// "/xl/styles.xml" gives "xl/styles.xml" and "../a.xml" gives "a.xml".
std::string resolve_target(const std::string &source_part, const std::string &target) {
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        const size_t slash = source_part.rfind('/');
        path = (slash == std::string::npos ? "" : source_part.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            // A ".." with no directory left to drop would climb out of the package.
            if (parts.empty()) throw BadPackage{"relationship target " + target + " outside the package"};
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string &p : parts) out += (out.empty() ? "" : "/") + p;
    if (out.empty()) throw BadPackage{"relationship target \"" + target + "\" names no part"};
    return out;
}

// Compares only the last segment of the type, because the standard's strict and transitional forms
// differ in what precedes it. The slash must come right before it, so a type ending in "/xstyles"
// is not "styles". The size test keeps the index from wrapping below 0.
bool rel_type_is(const std::string &type, std::string_view kind) {
    return type.size() > kind.size() && type[type.size() - kind.size() - 1] == '/' &&
           std::string_view(type).substr(type.size() - kind.size()) == kind;
}

// Tells from a format's id and code whether its numbers are dates. The built-in date ids need no
// code, as files usually leave theirs out.
bool is_date_format(uint32_t id, const std::string &code) {
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return true;
    // Ids below 164 are the built-in ones; without a code, those not listed above are no dates. A
    // code given for such an id is still examined.
    if (id < 164 && code.empty()) return false;
    // The first section, without quoted texts, escaped characters and
    // bracketed colours or conditions, names a date when it holds a date or
    // time letter.
    bool in_quotes = false;
    int brackets = 0;
    // "[Red]0.00;yyyy" is no date: the d of Red stands in brackets and the scan stops at the
    // semicolon. "[$-409]d-mmm" is one by its first d after the bracket, and the letters in a
    // quoted "day" do not count.
    for (size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (in_quotes) {
            if (c == '"') in_quotes = false;
            continue;
        }
        if (c == '"') in_quotes = true;
        else if (c == '\\' || c == '_' || c == '*') ++i;
        else if (c == '[') ++brackets;
        else if (c == ']' && brackets > 0) --brackets;
        else if (c == ';' && brackets == 0) break;
        else if (brackets == 0 && std::strchr("dDmMyYhHsS", c) != nullptr && c != '\0') return true;
    }
    return false;
}

namespace {

std::vector<std::string> read_shared_strings(const ZipIn &zip, const std::string &part) {
    if (part.empty() || zip.find(part) < 0) return {};
    SharedStringsReader reader;
    zip.stream(part, reader);
    return std::move(reader.strings);
}

// A worksheet's cells into `sheet`, sorted by key. What cannot be read is
// told with the sheet's name.
void read_worksheet(const ZipIn &zip, SheetData &sheet, const std::string &name,
                    const std::vector<std::string> &strings, const BookData &book, size_t &cells_total) {
    // Adds the sheet's name to the reason and passes the same exception on, so the final message
    // tells both sheet and part.
    try {
        SheetReader reader(sheet, strings, book.package, book.date1904, cells_total);
        zip.stream(sheet.part, reader);
        auto by_key = [](const Entry &a, const Entry &b) { return a.key < b.key; };
        // Files normally list their cells in order, so the sort is mostly skipped. Sorted entries
        // also bring two of the same cell side by side for the check below.
        if (!std::is_sorted(sheet.base.begin(), sheet.base.end(), by_key))
            std::stable_sort(sheet.base.begin(), sheet.base.end(), by_key);
        for (size_t i = 1; i < sheet.base.size(); ++i) {
            const uint64_t key = sheet.base[i].key;
            if (sheet.base[i - 1].key == key)
                throw BadPackage{sheet.part + ": cell " + column_letters(key_col(key)) + std::to_string(key_row(key)) +
                                 " given twice"};
        }
    } catch (BadPackage &bad) {
        bad.why = "sheet \"" + name + "\", " + bad.why;
        throw;
    }
    // Reached only when the whole part was read and no cell came twice.
    sheet.cells_loaded = true;
}

}  // namespace

// Loads a sheet that read_package left unread, reopening the archive from `book.source`. The cells
// go into a separate SheetData first, so a failure leaves the sheet and the book's total as they
// were, and a later call tries again.
Status read_sheet_cells(BookData &book, SheetData &sheet) {
    if (sheet.cells_loaded) return SS_OK;
    try {
        ZipIn zip(book.source);
        const std::vector<std::string> strings = read_shared_strings(zip, book.package.shared_strings_part);
        SheetData cells;
        cells.part = sheet.part;
        // Starts from the cells already loaded, so the workbook's limit holds however the sheets
        // are brought in. The copy is stored back only after success.
        size_t total = book.cells_total;
        read_worksheet(zip, cells, sheet.name, strings, book, total);
        book.cells_total = total;
        sheet.base = std::move(cells.base);
        sheet.shared_formulas = std::move(cells.shared_formulas);
        sheet.array_formulas = std::move(cells.array_formulas);
        sheet.base_last_row = cells.base_last_row;
        sheet.base_last_col = cells.base_last_col;
        // The larger value is kept, so a row count already recorded for the sheet never shrinks;
        // the other fields are simply replaced.
        sheet.xml_last_row = std::max(sheet.xml_last_row, cells.xml_last_row);
        sheet.cells_loaded = true;
        return SS_OK;
    } catch (const BadPackage &) {
        return SS_E_APP;
    }
}

// Works from the outside in: package relationships, workbook part, its relationships, styles,
// strings, then the sheets. Without `cells` the worksheets are only listed, and read_sheet_cells
// loads them later from `book.source`, which is not set here. After a failure `book` may be partly
// filled.
Status read_package(const std::string &bytes, BookData &book, bool cells, std::string *why) {
    try {
        ZipIn zip(bytes);
        PackageInfo &info = book.package;
        // Nothing of an earlier read may remain. If no relationship names the workbook part, the
        // initial value set here is the one tried.
        info = PackageInfo();

        // The workbook part: named by the package's own relationships.
        for (const Relationship &rel : read_relationships(zip, "")) {
            if (rel_type_is(rel.type, "officeDocument") && !rel.external) {
                info.workbook_part = resolve_target("", rel.target);
                break;
            }
        }
        if (zip.find(info.workbook_part) < 0) throw BadPackage{"no workbook part " + info.workbook_part};
        info.workbook_rels = rels_part_of(info.workbook_part);
        if (zip.find("[Content_Types].xml") >= 0) {
            ContentTypesReader types;
            zip.stream("[Content_Types].xml", types);
            // The keys were stored in lower case with a leading slash, while part names here have
            // none.
            const auto it = types.overrides.find("/" + lower(info.workbook_part));
            info.macro_enabled = it != types.overrides.end() && it->second.find("macroEnabled") != std::string::npos;
        }

        WorkbookReader workbook;
        zip.stream(info.workbook_part, workbook);
        if (workbook.sheets.empty()) throw BadPackage{info.workbook_part + ": no sheets"};
        book.date1904 = workbook.date1904;
        if (!workbook.rel_ns.empty()) info.rel_ns = workbook.rel_ns;

        const std::vector<Relationship> rels = read_relationships(zip, info.workbook_part);
        for (const Relationship &rel : rels) {
            if (rel.external) continue;
            // If several relationships have the same type, the last one counts.
            if (rel_type_is(rel.type, "styles")) info.styles_part = resolve_target(info.workbook_part, rel.target);
            else if (rel_type_is(rel.type, "sharedStrings"))
                info.shared_strings_part = resolve_target(info.workbook_part, rel.target);
        }

        if (!info.styles_part.empty() && zip.find(info.styles_part) >= 0) {
            StylesReader styles;
            zip.stream(info.styles_part, styles);
            info.xf_numfmt = styles.xf_numfmt;
            for (size_t i = 0; i < styles.xf_numfmt.size(); ++i) {
                const uint32_t id = styles.xf_numfmt[i];
                const auto code = styles.formats.find(id);
                // An id without a code of its own is judged by the id alone, through an empty
                // code.
                const bool date = is_date_format(id, code == styles.formats.end() ? std::string() : code->second);
                info.date_style.push_back(date);
                // Remembers the first style that shows a date and has no font, fill or border of
                // its own. Only the built-in ids 14 and 22 qualify, and a negative `date_xf` means
                // that none has been found yet.
                if (date && styles.xf_plain[i] && info.date_xf < 0 && (id == 14 || id == 22)) info.date_xf = int32_t(i);
            }
        } else {
            // Clears the name of a part that is not there. `date_style` then stays empty, and
            // numbers are read as plain numbers.
            info.styles_part.clear();
        }

        const std::vector<std::string> strings =
            cells ? read_shared_strings(zip, info.shared_strings_part) : std::vector<std::string>();

        size_t cells_total = 0;
        book.sheets.clear();
        book.entries.clear();
        for (const SheetEntry &entry : workbook.sheets) {
            SheetData sheet;
            sheet.name = entry.name;
            const auto rel = std::find_if(rels.begin(), rels.end(),
                                          [&](const Relationship &r) { return r.id == entry.rel_id && !r.external; });
            // The sheet's part cannot be found without its relationship, so the whole package is
            // refused; an external one counts as missing.
            if (rel == rels.end())
                throw BadPackage{"sheet \"" + entry.name + "\": no relationship " + entry.rel_id + " to its part"};
            sheet.part = resolve_target(info.workbook_part, rel->target);
            // A sheet of another kind, such as a chart sheet, stays in the list so that the
            // positions of the others hold, but no cells are read for it.
            sheet.worksheet = rel_type_is(rel->type, "worksheet");
            if (sheet.worksheet) {
                if (cells) read_worksheet(zip, sheet, sheet.name, strings, book, cells_total);
                else sheet.cells_loaded = false;
            }
            book.sheets.push_back(std::move(sheet));
        }
        // Stays 0 when the cells were left for later; read_sheet_cells then raises it sheet by
        // sheet.
        book.cells_total = cells_total;
        book.format = FileFormat::Package;
        return SS_OK;
    } catch (const BadPackage &bad) {
        if (why != nullptr) *why = one_line(bad.why);
        return SS_E_APP;
    }
}

}  // namespace sheetio::wb
