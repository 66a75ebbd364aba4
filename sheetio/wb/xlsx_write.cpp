// Writing ".xlsx" and ".xlsm" packages. A workbook read from a file is
// patched: the worksheets with written cells are copied through expat with
// only their changed cells, rows and dimension rewritten, and every entry
// that nothing touched is copied from the old archive unchanged. New sheets
// add their parts, relationships and content types; a date written where no
// date format record exists adds one to the styles. A new workbook is made
// from scratch.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <functional>
#include <set>

#include "sheetio/wb/model.h"
#include "sheetio/wb/package.h"

namespace sheetio::wb {

namespace {

constexpr const char *MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char *REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char *PKG_REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char *CT_WORKSHEET = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char *CT_STYLES = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr const char *CT_MAIN = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char *CT_MAIN_MACRO = "application/vnd.ms-excel.sheet.macroEnabled.main+xml";
constexpr const char *XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// An archive built in memory.
class ZipOut {
public:
    ZipOut() {
        zip_error_t error;
        zip_error_init(&error);
        buffer_ = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (buffer_ != nullptr) {
            zip_source_keep(buffer_);
            zip_ = zip_open_from_source(buffer_, ZIP_TRUNCATE, &error);
        }
        zip_error_fini(&error);
        if (zip_ == nullptr) throw BadPackage();
    }
    ~ZipOut() {
        if (zip_ != nullptr) zip_discard(zip_);
        if (buffer_ != nullptr) zip_source_free(buffer_);
    }
    ZipOut(const ZipOut &) = delete;
    ZipOut &operator=(const ZipOut &) = delete;

    void add(const std::string &name, std::string bytes) {
        data_.push_back(std::move(bytes));
        zip_source_t *source = zip_source_buffer(zip_, data_.back().data(), data_.back().size(), 0);
        if (source == nullptr) throw BadPackage();
        const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw BadPackage();
        }
        zip_set_file_compression(zip_, uint64_t(index), ZIP_CM_DEFLATE, 1);
    }
    void copy(const ZipIn &from, uint64_t index) {
        zip_source_t *source = zip_source_zip(zip_, from.get(), index, 0, 0, -1);
        if (source == nullptr) throw BadPackage();
        const std::string name = from.entry_name(index);
        if (name.empty() || zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_GUESS) < 0) {
            zip_source_free(source);
            throw BadPackage();
        }
    }
    std::string finish() {
        const int closed = zip_close(zip_);
        if (closed != 0) throw BadPackage();
        zip_ = nullptr;
        std::string out;
        zip_stat_t st;
        if (zip_source_stat(buffer_, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || zip_source_open(buffer_) != 0)
            throw BadPackage();
        out.resize(size_t(st.size));
        const zip_int64_t n = zip_source_read(buffer_, out.data(), st.size);
        zip_source_close(buffer_);
        if (n < 0 || uint64_t(n) != st.size) throw BadPackage();
        return out;
    }

private:
    zip_source_t *buffer_ = nullptr;
    zip_t *zip_ = nullptr;
    std::deque<std::string> data_;
};

std::string attr_text(std::string_view v) { return xml_escape(v, true, false); }

struct WriteContext {
    bool date1904 = false;
    uint32_t date_xf = 0;
    std::set<std::string> broken_shared;  // shared-formula groups whose head was overwritten
};

void append_number(std::string &m, uint64_t v) {
    char buffer[24];
    m.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

void append_number(std::string &m, double v) {
    char buffer[64];
    m.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

// "<p" + name, "</p" + name: an element's tags with the sheet's prefix.
void open_tag(std::string &m, std::string_view p, const char *name) {
    m += '<';
    m += p;
    m += name;
}
void close_tag(std::string &m, std::string_view p, const char *name) {
    m += "</";
    m += p;
    m += name;
    m += '>';
}

// Appends one cell's markup to m; nothing when the cell has neither a value
// nor a style. Built in place: a sheet has as many cells as it has.
void append_cell(std::string &m, std::string_view p, const Entry &e, const WriteContext &ctx) {
    const uint32_t style = e.style == STYLE_DATE_PENDING ? ctx.date_xf : e.style;
    const Cell &cell = e.cell;
    if (cell.kind == CellKind::Empty && style == 0) return;
    const int32_t col = key_col(e.key);
    char letters[4];
    size_t n = 0;
    for (int32_t c = col >= 1 && col <= MAX_COLS ? col : 0; c > 0; c = (c - 1) / 26)
        letters[n++] = char('A' + (c - 1) % 26);
    open_tag(m, p, "c r=\"");
    while (n > 0) m += letters[--n];
    append_number(m, uint64_t(uint32_t(key_row(e.key))));
    m += '"';
    if (style != 0) {
        m += " s=\"";
        append_number(m, uint64_t(style));
        m += '"';
    }
    // The type attribute (or none), then the value element.
    auto value = [&](const char *type) {
        m += type;
        m += '>';
        open_tag(m, p, "v>");
    };
    auto end_value = [&] {
        close_tag(m, p, "v");
        close_tag(m, p, "c");
    };
    switch (cell.kind) {
    case CellKind::Empty:
        m += "/>";
        return;
    case CellKind::Number:
        value("");
        append_number(m, cell.number);
        return end_value();
    case CellKind::Date: {
        double serial = 0;
        if (!date_to_file_serial(cell.number, ctx.date1904, serial)) throw BadPackage();
        value("");
        append_number(m, serial);
        return end_value();
    }
    case CellKind::Boolean:
        value(" t=\"b\"");
        m += cell.number != 0 ? '1' : '0';
        return end_value();
    case CellKind::Error: {
        const char *text = cell_error_text(int32_t(cell.number));
        if (text == nullptr) throw BadPackage();
        value(" t=\"e\"");
        m += text;
        return end_value();
    }
    case CellKind::Text:
        m += " t=\"inlineStr\">";
        open_tag(m, p, "is>");
        open_tag(m, p, "t xml:space=\"preserve\">");
        m += xml_escape(cell.text, false, true);
        close_tag(m, p, "t");
        close_tag(m, p, "is");
        close_tag(m, p, "c");
        return;
    }
}

std::string cell_markup(std::string_view p, const Entry &e, const WriteContext &ctx) {
    std::string m;
    append_cell(m, p, e, ctx);
    return m;
}

using Written = std::map<uint64_t, Entry>;

const Entry &entry_at(Written::const_iterator it) { return it->second; }
const Entry &entry_at(std::vector<Entry>::const_iterator it) { return *it; }

// Appends the rows of cells from `it` up to (not including) row `stop`; a
// row none of whose cells has markup is left out.
template <class Iter>
void append_rows(std::string &m, std::string_view p, Iter &it, Iter end, int64_t stop, const WriteContext &ctx) {
    while (it != end && key_row(entry_at(it).key) < stop) {
        const int32_t row = key_row(entry_at(it).key);
        const size_t at = m.size();
        open_tag(m, p, "row r=\"");
        append_number(m, uint64_t(uint32_t(row)));
        m += "\">";
        const size_t cells = m.size();
        for (; it != end && key_row(entry_at(it).key) == row; ++it) append_cell(m, p, entry_at(it), ctx);
        if (m.size() == cells) {
            m.resize(at);
            continue;
        }
        close_tag(m, p, "row");
    }
}

std::string rows_markup(std::string_view p, Written::const_iterator &it, Written::const_iterator end, int64_t stop,
                        const WriteContext &ctx) {
    std::string m;
    append_rows(m, p, it, end, stop, ctx);
    return m;
}

// Written cells of one row, up to (not including) column `stop`.
std::string cells_markup(std::string_view p, Written::const_iterator &it, Written::const_iterator end, int32_t row,
                         int64_t stop, const WriteContext &ctx) {
    std::string m;
    for (; it != end && key_row(it->first) == row && key_col(it->first) < stop; ++it) append_cell(m, p, it->second, ctx);
    return m;
}

std::string dimension_ref(const SheetData &sheet) {
    int32_t row, col;
    sheet.last_used(row, col);
    if (row <= 1 && col <= 1) return "A1";
    return "A1:" + column_letters(std::max(col, 1)) + std::to_string(std::max(row, 1));
}

bool parse_index(const char *text, int64_t max, int64_t &out) {
    if (text == nullptr || *text == '\0') return false;
    int64_t v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + (*c - '0');
        if (v > max) return false;
    }
    out = v;
    return true;
}

class SheetPatcher : public XmlPatcher {
public:
    SheetPatcher(const SheetData &sheet, const WriteContext &ctx)
        : sheet_(sheet), ctx_(ctx), next_(sheet.written.begin()), end_(sheet.written.end()) {}

protected:
    void on_start(const char *qname, const char **atts) override {
        const std::string_view local = local_name(qname);
        const int d = depth();
        if (d == 2 && local == "dimension" && !in_data_) {
            const std::string tag = "<" + std::string(prefix_of(qname)) + "dimension ref=\"" + dimension_ref(sheet_) + "\"/>";
            drop_element();
            insert(tag);
        } else if (d == 2 && local == "sheetData") {
            seen_data_ = true;
            p_ = prefix_of(qname);
            if (empty_tag()) {
                replace_tag("<" + std::string(qname) + ">" + rows_markup(p_, next_, end_, int64_t(MAX_ROWS) + 1, ctx_) +
                            "</" + std::string(qname) + ">");
            } else {
                in_data_ = true;
            }
        } else if (in_data_ && d == 3 && local == "row") {
            start_row(qname, atts);
        } else if (in_data_ && d == 4 && local == "c") {
            start_cell(qname, atts);
        } else if (in_cell_ && d == 5 && local == "f") {
            const char *t = attr(atts, "t");
            const char *si = attr(atts, "si");
            if (t != nullptr && std::string_view(t) == "shared" && si != nullptr && ctx_.broken_shared.count(si))
                drop_element();  // its cached value stays
        }
    }

    void on_end(const char *qname) override {
        const std::string_view local = local_name(qname);
        const int d = depth();
        if (in_data_ && d == 4 && local == "c") {
            in_cell_ = false;
        } else if (in_data_ && d == 3 && local == "row") {
            if (row_touched_) insert(cells_markup(p_, next_, end_, row_, int64_t(MAX_COLS) + 1, ctx_));
            row_touched_ = false;
        } else if (in_data_ && d == 2 && local == "sheetData") {
            // The rows after the last one read, written in place: about 32
            // bytes a numeric cell.
            std::string &out = insert_point();
            out.reserve(out.size() + 40 * size_t(std::distance(next_, end_)) + 4096);
            append_rows(out, p_, next_, end_, int64_t(MAX_ROWS) + 1, ctx_);
            in_data_ = false;
        } else if (d == 1 && (!seen_data_ || next_ != end_)) {
            fail();  // no place for the written cells
        }
    }

private:
    void start_row(const char *qname, const char **atts) {
        int64_t r = int64_t(row_) + 1;
        const char *given = attr(atts, "r");
        if (given != nullptr && !parse_index(given, MAX_ROWS, r)) return fail();
        if (r <= row_ || r > MAX_ROWS) return fail();
        insert(rows_markup(p_, next_, end_, r, ctx_));
        row_ = int32_t(r);
        col_ = 0;
        row_touched_ = next_ != end_ && key_row(next_->first) == row_;
        const std::vector<std::pair<std::string, std::string>> with_r = {{"r", std::to_string(row_)}};
        if (row_touched_) {
            // Its spans hint may no longer hold: left out.
            std::string tag = start_tag(qname, atts, {"spans", "r"}, with_r, false);
            if (empty_tag()) {
                tag += cells_markup(p_, next_, end_, row_, int64_t(MAX_COLS) + 1, ctx_) + "</" + std::string(qname) + ">";
                row_touched_ = false;
            }
            replace_tag(tag);
        } else if (given == nullptr) {
            // Rows before it may have been inserted: its number is made explicit.
            replace_tag(start_tag(qname, atts, {}, with_r, empty_tag()));
        }
    }

    void start_cell(const char *qname, const char **atts) {
        int32_t row = row_, col = col_ + 1;
        const char *given = attr(atts, "r");
        if (given != nullptr && (!parse_cell_ref(given, row, col) || row != row_)) return fail();
        if (col <= col_ || col > MAX_COLS) return fail();
        col_ = col;
        if (row_touched_) insert(cells_markup(p_, next_, end_, row_, col, ctx_));
        const uint64_t key = cell_key(row_, col);
        if (row_touched_ && next_ != end_ && next_->first == key) {
            drop_element();
            insert(cell_markup(p_, next_->second, ctx_));
            ++next_;
            return;
        }
        if (given == nullptr)
            replace_tag(start_tag(qname, atts, {}, {{"r", column_letters(col) + std::to_string(row)}}, empty_tag()));
        in_cell_ = !empty_tag();
    }

    const SheetData &sheet_;
    const WriteContext &ctx_;
    Written::const_iterator next_, end_;
    std::string p_;
    bool seen_data_ = false, in_data_ = false, in_cell_ = false, row_touched_ = false;
    int32_t row_ = 0, col_ = 0;
};

// Lists (relationships, content types, sheets, format records): children
// left out by a test, new children added at the end, and optionally the
// list's count attribute raised.
class ListPatcher : public XmlPatcher {
public:
    ListPatcher(std::string list, int list_depth, std::function<std::string(std::string_view prefix)> additions)
        : list_(std::move(list)), list_depth_(list_depth), additions_(std::move(additions)) {}
    std::function<bool(std::string_view local, const char **atts)> drop_child;
    std::function<void(std::string_view local, const char **atts)> seen_child;
    int64_t new_count = -1;  // the count attribute's new value, -1 to leave it
    bool found = false;

protected:
    void on_start(const char *qname, const char **atts) override {
        const std::string_view local = local_name(qname);
        if (depth() == list_depth_ && local == list_) {
            found = true;
            in_list_ = true;
            std::vector<std::pair<std::string, std::string>> extra;
            std::vector<std::string_view> drop;
            if (new_count >= 0) {
                extra.push_back({"count", std::to_string(new_count)});
                drop.push_back("count");
            }
            if (empty_tag()) {
                replace_tag(start_tag(qname, atts, drop, extra, false) + additions_(prefix_of(qname)) + "</" +
                            std::string(qname) + ">");
                in_list_ = false;
            } else if (new_count >= 0) {
                replace_tag(start_tag(qname, atts, drop, extra, false));
            }
        } else if (in_list_ && depth() == list_depth_ + 1) {
            if (seen_child) seen_child(local, atts);
            if (drop_child && drop_child(local, atts)) drop_element();
        }
    }
    void on_end(const char *qname) override {
        if (in_list_ && depth() == list_depth_ && local_name(qname) == list_) {
            insert(additions_(prefix_of(qname)));
            in_list_ = false;
        }
    }

private:
    std::string list_;
    int list_depth_;
    std::function<std::string(std::string_view)> additions_;
    bool in_list_ = false;
};

std::string patch(XmlPatcher &patcher, const std::string &in) {
    std::string out;
    if (!patcher.run(in, out)) throw BadPackage();
    return out;
}

std::string lower(std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A whole worksheet: for new sheets and new workbooks, whose cells may also
// come from a file of another format. The cells read and those written
// since are merged in key order, a written cell in place of a read one.
std::string worksheet_markup(const SheetData &sheet, const WriteContext &ctx) {
    std::vector<Entry> cells;
    cells.reserve(sheet.base.size() + sheet.written.size());
    auto w = sheet.written.cbegin();
    auto put_written = [&] {
        Entry copy = w->second;
        if (copy.style != STYLE_DATE_PENDING) copy.style = 0;
        if (copy.cell.kind == CellKind::Date) copy.style = STYLE_DATE_PENDING;
        cells.push_back(std::move(copy));
        ++w;
    };
    for (size_t i = 0; i < sheet.base.size(); ++i) {
        const Entry &e = sheet.base[i];
        if (i > 0 && sheet.base[i - 1].key == e.key) continue;  // the first of a key holds
        while (w != sheet.written.cend() && w->first < e.key) put_written();
        if (w != sheet.written.cend() && w->first == e.key) {
            put_written();
            continue;
        }
        Entry copy = e;
        copy.style = 0;  // format records of another file mean nothing here
        if (copy.cell.kind == CellKind::Date) copy.style = STYLE_DATE_PENDING;
        cells.push_back(std::move(copy));
    }
    while (w != sheet.written.cend()) put_written();
    std::string m = std::string(XML_DECL) + "<worksheet xmlns=\"" + MAIN_NS + "\"><dimension ref=\"" +
                    dimension_ref(sheet) + "\"/><sheetData>";
    // About 30 bytes a numeric cell.
    m.reserve(m.size() + 32 * cells.size() + 64);
    auto it = cells.cbegin();
    append_rows(m, "", it, cells.cend(), int64_t(MAX_ROWS) + 1, ctx);
    m += "</sheetData></worksheet>";
    return m;
}

constexpr const char *STYLES_MARKUP =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";
// The date format record of STYLES_MARKUP.
constexpr uint32_t NEW_STYLES_DATE_XF = 1;

std::string new_package(const BookData &book, bool macro_enabled) {
    WriteContext ctx;
    ctx.date1904 = book.date1904;
    ctx.date_xf = NEW_STYLES_DATE_XF;
    ZipOut zip;
    std::string types = std::string(XML_DECL) +
                        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                        (macro_enabled ? CT_MAIN_MACRO : CT_MAIN) + "\"/>" +
                        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + CT_STYLES + "\"/>";
    std::string sheets, rels = std::string(XML_DECL) + "<Relationships xmlns=\"" + PKG_REL_NS + "\">";
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n + ".xml\" ContentType=\"" + CT_WORKSHEET + "\"/>";
        sheets += "<sheet name=\"" + attr_text(book.sheets[i].name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + REL_NS + "/worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
    }
    types += "</Types>";
    rels += "<Relationship Id=\"rId" + std::to_string(book.sheets.size() + 1) + "\" Type=\"" + REL_NS +
            "/styles\" Target=\"styles.xml\"/></Relationships>";
    zip.add("[Content_Types].xml", types);
    zip.add("_rels/.rels", std::string(XML_DECL) + "<Relationships xmlns=\"" + PKG_REL_NS +
                               "\"><Relationship Id=\"rId1\" Type=\"" + REL_NS +
                               "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add("xl/workbook.xml", std::string(XML_DECL) + "<workbook xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS +
                                   "\"><workbookPr" + (book.date1904 ? " date1904=\"1\"" : "") + "/><sheets>" + sheets +
                                   "</sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels", rels);
    zip.add("xl/styles.xml", std::string(XML_DECL) + STYLES_MARKUP);
    for (size_t i = 0; i < book.sheets.size(); ++i)
        zip.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", worksheet_markup(book.sheets[i], ctx));
    return zip.finish();
}

std::string patched_package(const BookData &book) {
    const PackageInfo &info = book.package;
    ZipIn in(book.source);
    WriteContext ctx;
    ctx.date1904 = book.date1904;

    // What the written cells call for.
    bool need_date_xf = false, formulas_removed = false;
    for (const SheetData &sheet : book.sheets) {
        for (const auto &[key, entry] : sheet.written) {
            need_date_xf = need_date_xf || entry.style == STYLE_DATE_PENDING;
            const Entry *old = nullptr;
            const auto base = std::lower_bound(sheet.base.begin(), sheet.base.end(), key,
                                               [](const Entry &e, uint64_t k) { return e.key < k; });
            if (base != sheet.base.end() && base->key == key) old = &*base;
            if (old != nullptr && (old->flags & ENTRY_FORMULA)) formulas_removed = true;
            const auto head = sheet.shared_formula_heads.find(key);
            if (head != sheet.shared_formula_heads.end()) ctx.broken_shared.insert(head->second);
        }
    }
    const std::vector<Relationship> rels = read_relationships(in, info.workbook_part);
    std::set<std::string> used_ids;
    for (const Relationship &rel : rels) used_ids.insert(rel.id);
    auto new_id = [&]() {
        for (int k = int(used_ids.size()) + 1;; ++k) {
            const std::string id = "rId" + std::to_string(k);
            if (used_ids.insert(id).second) return id;
        }
    };
    std::set<std::string> used_parts;
    for (uint64_t i = 0; i < in.count(); ++i) used_parts.insert(lower(in.entry_name(i)));
    const size_t slash = info.workbook_part.rfind('/');
    const std::string wb_dir = slash == std::string::npos ? "" : info.workbook_part.substr(0, slash + 1);

    // The calculation chain names formula cells; with formulas gone it is dropped.
    std::string calc_chain;
    if (formulas_removed) {
        for (const Relationship &rel : rels)
            if (rel_type_is(rel.type, "calcChain") && !rel.external) calc_chain = resolve_target(info.workbook_part, rel.target);
    }

    // Styles: a date format record when one is needed and none is plain.
    std::string styles_part = info.styles_part;
    bool new_styles = false, patch_styles = false;
    if (need_date_xf) {
        if (info.date_xf >= 0) {
            ctx.date_xf = uint32_t(info.date_xf);
        } else if (styles_part.empty()) {
            new_styles = true;
            for (int k = 0; styles_part.empty() || used_parts.count(lower(styles_part)); ++k)
                styles_part = wb_dir + (k == 0 ? std::string("styles.xml") : "styles" + std::to_string(k) + ".xml");
            ctx.date_xf = NEW_STYLES_DATE_XF;
        } else {
            patch_styles = true;
            ctx.date_xf = uint32_t(info.xf_numfmt.size());
        }
    }

    // New sheets: their parts and relationships.
    struct NewSheet {
        const SheetData *sheet;
        std::string part, id;
    };
    std::vector<NewSheet> added;
    int k = 1;
    for (const SheetData &sheet : book.sheets) {
        if (!sheet.part.empty()) continue;
        std::string part;
        do part = wb_dir + "worksheets/sheet" + std::to_string(k++) + ".xml";
        while (used_parts.count(lower(part)));
        used_parts.insert(lower(part));
        added.push_back({&sheet, part, new_id()});
    }
    std::string styles_id = new_styles ? new_id() : std::string();

    auto relative_to_wb = [&](const std::string &part) { return part.substr(wb_dir.size()); };
    const bool patch_rels = !added.empty() || new_styles || !calc_chain.empty();
    const bool patch_types = patch_rels;

    ZipOut out;
    for (uint64_t i = 0; i < in.count(); ++i) {
        const std::string name = in.entry_name(i);
        const std::string key = lower(name);
        const SheetData *changed = nullptr;
        for (const SheetData &sheet : book.sheets)
            if (sheet.worksheet && !sheet.part.empty() && lower(sheet.part) == key && !sheet.written.empty())
                changed = &sheet;
        if (!calc_chain.empty() && key == lower(calc_chain)) continue;
        if (changed != nullptr) {
            SheetPatcher patcher(*changed, ctx);
            out.add(name, patch(patcher, in.read(name)));
        } else if (!added.empty() && key == lower(info.workbook_part)) {
            int64_t max_id = 0;
            ListPatcher patcher("sheets", 2, [&](std::string_view p) {
                std::string m;
                for (const NewSheet &s : added)
                    m += "<" + std::string(p) + "sheet xmlns:r=\"" + attr_text(info.rel_ns) + "\" name=\"" +
                         attr_text(s.sheet->name) + "\" sheetId=\"" + std::to_string(++max_id) + "\" r:id=\"" + s.id +
                         "\"/>";
                return m;
            });
            patcher.seen_child = [&](std::string_view, const char **atts) {
                for (; atts[0] != nullptr; atts += 2) {
                    int64_t id;
                    if (std::string_view(atts[0]) == "sheetId" && parse_index(atts[1], INT32_MAX - 1024, id))
                        max_id = std::max(max_id, id);
                }
            };
            out.add(name, patch(patcher, in.read(name)));
            if (!patcher.found) throw BadPackage();
        } else if (patch_rels && key == lower(info.workbook_rels)) {
            ListPatcher patcher("Relationships", 1, [&](std::string_view p) {
                std::string m;
                for (const NewSheet &s : added)
                    m += "<" + std::string(p) + "Relationship Id=\"" + s.id + "\" Type=\"" + attr_text(info.rel_ns) +
                         "/worksheet\" Target=\"" + attr_text(relative_to_wb(s.part)) + "\"/>";
                if (new_styles)
                    m += "<" + std::string(p) + "Relationship Id=\"" + styles_id + "\" Type=\"" + attr_text(info.rel_ns) +
                         "/styles\" Target=\"" + attr_text(relative_to_wb(styles_part)) + "\"/>";
                return m;
            });
            patcher.drop_child = [&](std::string_view, const char **atts) {
                const char *type = find_attr(atts, "Type");
                return !calc_chain.empty() && type != nullptr && rel_type_is(type, "calcChain");
            };
            out.add(name, patch(patcher, in.read(name)));
        } else if (patch_types && key == "[content_types].xml") {
            ListPatcher patcher("Types", 1, [&](std::string_view p) {
                std::string m;
                for (const NewSheet &s : added)
                    m += "<" + std::string(p) + "Override PartName=\"/" + attr_text(s.part) + "\" ContentType=\"" +
                         CT_WORKSHEET + "\"/>";
                if (new_styles)
                    m += "<" + std::string(p) + "Override PartName=\"/" + attr_text(styles_part) + "\" ContentType=\"" +
                         CT_STYLES + "\"/>";
                return m;
            });
            patcher.drop_child = [&](std::string_view local, const char **atts) {
                const char *part = find_attr(atts, "PartName");
                return !calc_chain.empty() && local == "Override" && part != nullptr &&
                       lower(part) == "/" + lower(calc_chain);
            };
            out.add(name, patch(patcher, in.read(name)));
        } else if (patch_styles && key == lower(styles_part)) {
            ListPatcher patcher("cellXfs", 2, [&](std::string_view p) {
                return "<" + std::string(p) +
                       "xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
            });
            patcher.new_count = int64_t(info.xf_numfmt.size()) + 1;
            out.add(name, patch(patcher, in.read(name)));
            if (!patcher.found) throw BadPackage();
        } else {
            out.copy(in, i);
        }
    }
    for (const NewSheet &s : added) out.add(s.part, worksheet_markup(*s.sheet, ctx));
    if (new_styles) out.add(styles_part, std::string(XML_DECL) + STYLES_MARKUP);
    return out.finish();
}

}  // namespace

Status write_package(const BookData &book, bool macro_enabled, std::string &out) {
    try {
        out = book.format == FileFormat::Package && !book.source.empty() ? patched_package(book)
                                                                          : new_package(book, macro_enabled);
        return SS_OK;
    } catch (const BadPackage &) {
        return SS_E_APP;
    }
}

}  // namespace sheetio::wb
