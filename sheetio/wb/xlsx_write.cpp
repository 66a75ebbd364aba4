// Writing ".xlsx" and ".xlsm" packages. A workbook read from a file is
// patched: the worksheets with written cells are copied through expat with
// only their changed cells, rows and dimension rewritten, and every entry
// that nothing touched is copied from the old archive compressed as it was.
// Rows written below a worksheet that an earlier write of this library laid
// out (its save record) go after its rows copied compressed, which gives
// the same markup as patching without reading it. New sheets add their
// parts, relationships and content types; a date written where no date
// format record exists adds one to the styles. A new workbook is made from
// scratch.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>
#include <map>
#include <set>

#include <zlib.h>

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

// Archives are written whole in memory: entries deflated (the fastest
// level, as wide sheets are large) or copied compressed as they were, then
// the central directory. Sizes past what a zip archive holds without its
// 64-bit extension are refused: no workbook file that large is read anyway.
constexpr uint64_t ZIP_MAX = 0xFFFFFFFEu;
constexpr int DEFLATE_LEVEL = 1;
// General purpose flags: the fast deflate option, and UTF-8 names.
constexpr uint16_t ZIP_FLAG_FAST = 0x4;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x800;
// Made by Unix, the version of the format written; files -rw-rw-rw-
// before the umask.
constexpr uint16_t ZIP_MADE_BY = (3 << 8) | 63;
constexpr uint32_t ZIP_EXTERNAL = 0100666u << 16;

void put16(std::string &o, uint32_t v) {
    o += char(v & 0xFF);
    o += char((v >> 8) & 0xFF);
}
void put32(std::string &o, uint64_t v) {
    if (v > 0xFFFFFFFFu) throw BadPackage();
    for (int k = 0; k < 4; ++k) o += char((v >> (8 * k)) & 0xFF);
}
void set32(std::string &o, size_t at, uint64_t v) {
    for (int k = 0; k < 4; ++k) o[at + size_t(k)] = char((v >> (8 * k)) & 0xFF);
}

bool ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

uint16_t needed_version(uint16_t method) {
    switch (method) {
    case ZIP_CM_STORE: return 10;
    case ZIP_CM_DEFLATE: return 20;
    case ZIP_CM_BZIP2: return 46;
    default: return 63;
    }
}

// The end of a stretch of an entry's data at a full flush: where it ends
// among the entry's compressed bytes, and the markup it held.
struct Stretch {
    uint64_t comp_end = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
};

class ZipOut {
public:
    explicit ZipOut(size_t expected) {
        out_.reserve(expected);
        dos_time(std::time(nullptr), time_, date_);
    }
    ~ZipOut() {
        if (deflating_) deflateEnd(&z_);
    }
    ZipOut(const ZipOut &) = delete;
    ZipOut &operator=(const ZipOut &) = delete;

    // An entry deflated from pieces: begin, put and flush, end. Its data
    // may also take compressed bytes that begin and end at full flushes.
    void begin(const std::string &name) {
        ZipRecord &r = open_record(name);
        r.method = ZIP_CM_DEFLATE;
        r.flags |= ZIP_FLAG_FAST;
        r.made_by = ZIP_MADE_BY;
        r.external = ZIP_EXTERNAL;
        r.time = time_;
        r.date = date_;
        write_local_header(r);
        if (!deflating_) {
            std::memset(&z_, 0, sizeof z_);
            if (deflateInit2(&z_, DEFLATE_LEVEL, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::bad_alloc();
            deflating_ = true;
        } else if (deflateReset(&z_) != Z_OK) {
            throw BadPackage();
        }
        crc_ = crc32_z(0, nullptr, 0);
        size_ = 0;
        piece_crc_ = crc_;
        piece_size_ = 0;
    }
    void put(std::string_view bytes) {
        piece_crc_ = crc32_z(piece_crc_, reinterpret_cast<const Bytef *>(bytes.data()), bytes.size());
        piece_size_ += bytes.size();
        run(bytes, Z_NO_FLUSH);
    }
    // A full flush: what follows owes nothing to what came before.
    Stretch flush() {
        run({}, Z_FULL_FLUSH);
        return end_piece();
    }
    // Compressed bytes that begin and end at full flushes, put after a flush.
    void raw(std::string_view compressed, uint32_t crc, uint64_t size) {
        if (piece_size_ != 0) throw BadPackage();
        out_.append(compressed);
        crc_ = uint32_t(crc32_combine(crc_, crc, z_off_t(size)));
        size_ += size;
    }
    void end() {
        run({}, Z_FINISH);
        end_piece();
        ZipRecord &r = records_.back();
        r.crc = crc_;
        r.size = size_;
        close_record(r);
    }
    void add(const std::string &name, std::string_view bytes) {
        begin(name);
        put(bytes);
        end();
    }
    // An entry of another archive, compressed as it was.
    void copy(const ZipRecord &from, std::string_view data) {
        ZipRecord &r = open_record(from.name);
        r.made_by = from.made_by;
        r.external = from.external;
        r.method = from.method;
        r.time = from.time;
        r.date = from.date;
        r.crc = from.crc;
        r.size = from.size;
        write_local_header(r);
        out_.append(data);
        close_record(r);
    }
    // The archive's bytes, and its entries as laid out.
    std::string finish(std::vector<ZipRecord> &records) {
        const uint64_t directory = out_.size();
        if (records_.size() > 0xFFFF) throw BadPackage();
        for (const ZipRecord &r : records_) {
            put32(out_, 0x02014b50);
            put16(out_, r.made_by);
            put_header_fields(r, r.comp_size, r.size);
            put16(out_, 0);  // extra field
            put16(out_, 0);  // comment
            put16(out_, 0);  // disk
            put16(out_, 0);  // internal attributes
            put32(out_, r.external);
            put32(out_, r.data_offset - 30 - r.name.size());
            out_ += r.name;
        }
        const uint64_t directory_size = out_.size() - directory;
        put32(out_, 0x06054b50);
        put16(out_, 0);
        put16(out_, 0);
        put16(out_, uint32_t(records_.size()));
        put16(out_, uint32_t(records_.size()));
        put32(out_, directory_size);
        put32(out_, directory);
        put16(out_, 0);
        if (out_.size() > ZIP_MAX) throw BadPackage();
        records = std::move(records_);
        return std::move(out_);
    }

private:
    ZipRecord &open_record(const std::string &name) {
        if (name.empty() || name.size() > 0xFFFF) throw BadPackage();
        ZipRecord &r = records_.emplace_back();
        r.name = name;
        r.flags = ascii(name) ? 0 : ZIP_FLAG_UTF8;
        return r;
    }
    // What the local and the central header hold alike, from the version
    // needed to the name's length.
    void put_header_fields(const ZipRecord &r, uint64_t comp_size, uint64_t size) {
        put16(out_, r.needed);
        put16(out_, r.flags);
        put16(out_, r.method);
        put16(out_, r.time);
        put16(out_, r.date);
        put32(out_, r.crc);
        put32(out_, comp_size);
        put32(out_, size);
        put16(out_, uint32_t(r.name.size()));
    }
    void write_local_header(ZipRecord &r) {
        r.needed = needed_version(r.method);
        header_ = out_.size();
        put32(out_, 0x04034b50);
        put_header_fields(r, 0, 0);  // sizes, set at the entry's end
        put16(out_, 0);  // extra field
        out_ += r.name;
        r.data_offset = out_.size();
    }
    void close_record(ZipRecord &r) {
        r.comp_size = out_.size() - r.data_offset;
        if (r.comp_size > ZIP_MAX || r.size > ZIP_MAX || out_.size() > ZIP_MAX) throw BadPackage();
        set32(out_, header_ + 14, r.crc);
        set32(out_, header_ + 18, r.comp_size);
        set32(out_, header_ + 22, r.size);
    }
    void run(std::string_view in, int mode) {
        z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z_.avail_in = 0;
        size_t left = in.size();
        for (;;) {
            // zlib counts input in 32 bits.
            if (z_.avail_in == 0 && left > 0) {
                z_.avail_in = uInt(std::min<size_t>(left, 1u << 30));
                left -= z_.avail_in;
            }
            const int flush = left > 0 ? Z_NO_FLUSH : mode;
            z_.next_out = scratch_;
            z_.avail_out = sizeof scratch_;
            const int result = deflate(&z_, flush);
            if (result == Z_STREAM_ERROR) throw BadPackage();
            out_.append(reinterpret_cast<const char *>(scratch_), sizeof scratch_ - z_.avail_out);
            if (z_.avail_out != 0 && z_.avail_in == 0 && left == 0 && (mode != Z_FINISH || result == Z_STREAM_END))
                return;
        }
    }
    Stretch end_piece() {
        crc_ = uint32_t(crc32_combine(crc_, piece_crc_, z_off_t(piece_size_)));
        size_ += piece_size_;
        Stretch s{out_.size() - records_.back().data_offset, piece_size_, piece_crc_};
        piece_crc_ = crc32_z(0, nullptr, 0);
        piece_size_ = 0;
        return s;
    }

    std::string out_;
    std::vector<ZipRecord> records_;
    size_t header_ = 0;  // of the entry being written
    uint16_t time_ = 0, date_ = 0;  // of the entries made
    z_stream z_;
    bool deflating_ = false;
    uint32_t crc_ = 0, piece_crc_ = 0;  // of the entry and of the piece since its last flush
    uint64_t size_ = 0, piece_size_ = 0;
    Bytef scratch_[1 << 16];
};

std::string attr_text(std::string_view v) { return xml_escape(v, true, false); }

struct WriteContext {
    bool date1904 = false;
    uint32_t date_xf = 0;
};

// Markup is built in pieces of about this size, each handed on (to the
// compressor) while it is still in the cache.
constexpr size_t PIECE = size_t(1) << 18;

void append_number(std::string &m, uint64_t v) {
    char buffer[24];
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

// A row's number as text, made once for all its cells.
struct RowText {
    explicit RowText(int32_t row)
        : size(size_t(std::to_chars(digits, digits + sizeof digits, uint32_t(row)).ptr - digits)) {}
    char digits[12];
    size_t size;
};

char *put_text(char *at, std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

// Appends one cell's markup to m; nothing when the cell has neither a value
// nor a style. Numbers and the other short cells are built in a buffer of
// their own and appended whole.
void append_cell(std::string &m, std::string_view p, uint64_t key, uint32_t style, const Cell &cell, const RowText &row,
                 const WriteContext &ctx) {
    if (style == STYLE_DATE_PENDING) style = ctx.date_xf;
    if (cell.kind == CellKind::Empty && style == 0) return;
    if (cell.kind == CellKind::Text) {
        open_tag(m, p, "c r=\"");
        m += column_letters(key_col(key));
        m.append(row.digits, row.size);
        m += '"';
        if (style != 0) {
            m += " s=\"";
            append_number(m, uint64_t(style));
            m += '"';
        }
        m += " t=\"inlineStr\">";
        open_tag(m, p, "is>");
        open_tag(m, p, "t xml:space=\"preserve\">");
        m += xml_escape(cell.text, false, true);
        close_tag(m, p, "t");
        close_tag(m, p, "is");
        close_tag(m, p, "c");
        return;
    }
    // Five prefixes, 3 letters, 7 digits, a 10-digit style, a number of at
    // most 24 characters and the tags' own 40.
    char small[256];
    std::string large;
    if (p.size() > 16) large.resize(5 * p.size() + 128);
    char *const buffer = p.size() > 16 ? large.data() : small;
    char *at = buffer;
    *at++ = '<';
    at = put_text(at, p);
    at = put_text(at, "c r=\"");
    const int32_t col = key_col(key);
    char letters[4];
    size_t n = 0;
    for (int32_t c = col >= 1 && col <= MAX_COLS ? col : 0; c > 0; c = (c - 1) / 26)
        letters[n++] = char('A' + (c - 1) % 26);
    while (n > 0) *at++ = letters[--n];
    at = put_text(at, std::string_view(row.digits, row.size));
    *at++ = '"';
    if (style != 0) {
        at = put_text(at, " s=\"");
        at = std::to_chars(at, at + 10, style).ptr;
        *at++ = '"';
    }
    const char *type = "";
    switch (cell.kind) {
    case CellKind::Empty:
        at = put_text(at, "/>");
        m.append(buffer, size_t(at - buffer));
        return;
    case CellKind::Boolean: type = " t=\"b\""; break;
    case CellKind::Error: type = " t=\"e\""; break;
    default: break;
    }
    at = put_text(at, type);
    *at++ = '>';
    *at++ = '<';
    at = put_text(at, p);
    at = put_text(at, "v>");
    switch (cell.kind) {
    case CellKind::Number: at = number_chars(at, cell.number); break;
    case CellKind::Date: {
        double serial = 0;
        if (!date_to_file_serial(cell.number, ctx.date1904, serial)) throw BadPackage();
        at = number_chars(at, serial);
        break;
    }
    case CellKind::Boolean: *at++ = cell.number != 0 ? '1' : '0'; break;
    case CellKind::Error: {
        const char *text = cell_error_text(int32_t(cell.number));
        if (text == nullptr) throw BadPackage();
        at = put_text(at, text);
        break;
    }
    default: break;
    }
    at = put_text(at, "</");
    at = put_text(at, p);
    at = put_text(at, "v></");
    at = put_text(at, p);
    at = put_text(at, "c>");
    m.append(buffer, size_t(at - buffer));
}

// Cells in key order for the markup writers: the written cells of a sheet
// as they stand, or (for a whole new sheet) the cells read and written
// merged, with the format records that a sheet of a new package gives them.
class WrittenCells {
public:
    WrittenCells(Entries::const_iterator it, Entries::const_iterator end) : it_(it), end_(end) {}
    bool done() const { return it_ == end_; }
    size_t left() const { return size_t(end_ - it_); }
    uint64_t key() const { return it_->key; }
    uint32_t style() const { return it_->style; }
    const Cell &cell() const { return it_->cell; }
    void next() { ++it_; }

private:
    Entries::const_iterator it_, end_;
};

class MergedCells {
public:
    explicit MergedCells(const SheetData &sheet)
        : b_(sheet.base.begin()), b_end_(sheet.base.end()), w_(sheet.written.begin()), w_end_(sheet.written.end()) {
        settle();
    }
    bool done() const { return at_ == nullptr; }
    uint64_t key() const { return at_->key; }
    uint32_t style() const {
        // Format records of another file mean nothing here: a written
        // cell's own date format and any date keep one.
        const bool date = at_->cell.kind == CellKind::Date || (written_ && at_->style == STYLE_DATE_PENDING);
        return date ? STYLE_DATE_PENDING : 0;
    }
    const Cell &cell() const { return at_->cell; }
    void next() {
        if (written_) {
            // A written cell stands for the read one of its key.
            if (b_ != b_end_ && b_->key == w_->key) skip_base();
            ++w_;
        } else {
            skip_base();
        }
        settle();
    }

private:
    // The first of a key holds among cells read.
    void skip_base() {
        const uint64_t k = b_->key;
        while (b_ != b_end_ && b_->key == k) ++b_;
    }
    void settle() {
        const bool base = b_ != b_end_, written = w_ != w_end_;
        if (!base && !written) {
            at_ = nullptr;
        } else if (written && (!base || w_->key <= b_->key)) {
            at_ = &*w_;
            written_ = true;
        } else {
            at_ = &*b_;
            written_ = false;
        }
    }
    Entries::const_iterator b_, b_end_, w_, w_end_;
    const Entry *at_ = nullptr;
    bool written_ = false;
};

// Appends the rows of cells from `cells` up to (not including) row `stop`;
// a row none of whose cells has markup is left out. `piece` is called
// with the markup whenever it has grown to a piece's size.
template <class Cells, class Piece>
void append_rows(std::string &m, std::string_view p, Cells &cells, int64_t stop, const WriteContext &ctx,
                 Piece &&piece) {
    while (!cells.done() && key_row(cells.key()) < stop) {
        const int32_t row = key_row(cells.key());
        const RowText text(row);
        const size_t at = m.size();
        open_tag(m, p, "row r=\"");
        m.append(text.digits, text.size);
        m += "\">";
        const size_t first = m.size();
        for (; !cells.done() && key_row(cells.key()) == row; cells.next())
            append_cell(m, p, cells.key(), cells.style(), cells.cell(), text, ctx);
        if (m.size() == first) {
            m.resize(at);
            continue;
        }
        close_tag(m, p, "row");
        if (m.size() >= PIECE) piece(m);
    }
}

template <class Cells>
void append_rows(std::string &m, std::string_view p, Cells &cells, int64_t stop, const WriteContext &ctx) {
    append_rows(m, p, cells, stop, ctx, [](std::string &) {});
}

std::string rows_markup(std::string_view p, WrittenCells &cells, int64_t stop, const WriteContext &ctx) {
    std::string m;
    append_rows(m, p, cells, stop, ctx);
    return m;
}

// Written cells of one row, up to (not including) column `stop`.
std::string cells_markup(std::string_view p, WrittenCells &cells, int32_t row, int64_t stop, const WriteContext &ctx) {
    std::string m;
    const RowText text(row);
    for (; !cells.done() && key_row(cells.key()) == row && key_col(cells.key()) < stop; cells.next())
        append_cell(m, p, cells.key(), cells.style(), cells.cell(), text, ctx);
    return m;
}

// The dimension of a sheet whose last used cell is at `extent`.
std::string dimension_tag(std::string_view prefix, const SavedSheet &extent) {
    const int32_t row = extent.last_row, col = extent.last_col;
    const std::string ref =
        row <= 1 && col <= 1 ? "A1" : "A1:" + column_letters(std::max(col, 1)) + std::to_string(std::max(row, 1));
    return "<" + std::string(prefix) + "dimension ref=\"" + ref + "\"/>";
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

// Where the rows of a sheet's markup begin and end, and its dimension tag.
struct MarkupLayout {
    int sheet_data = 0;  // elements seen: a valid part has one
    size_t rows_begin = 0, rows_end = 0;
    int dimensions = 0;  // tags written
    bool dimension_first = false;  // the one tag lies before the rows
    size_t dim_begin = 0, dim_end = 0;
    std::string prefix, dim_prefix;
};

class SheetPatcher : public XmlPatcher {
public:
    SheetPatcher(const SheetData &sheet, const SavedSheet &extent, const WriteContext &ctx)
        : extent_(extent), ctx_(ctx), next_(sheet.written.begin(), sheet.written.end()) {
        // The shared formulas whose master is written over.
        for (const auto &[id, group] : sheet.shared_formulas) {
            const auto w = lower_entry(sheet.written, group.master);
            if (w != sheet.written.end() && w->key == group.master) moved_[id].group = &group;
        }
    }
    MarkupLayout layout;

protected:
    void on_start(const char *qname, const char **atts) override {
        const std::string_view local = local_name(qname);
        const int d = depth();
        if (d == 2 && local == "dimension" && !in_data_) {
            layout.dim_prefix = prefix_of(qname);
            const std::string tag = dimension_tag(layout.dim_prefix, extent_);
            drop_element();
            std::string &out = insert_point();
            layout.dim_begin = out.size();
            out += tag;
            layout.dim_end = out.size();
            layout.dimension_first = !seen_data_;
            ++layout.dimensions;
        } else if (d == 2 && local == "sheetData") {
            seen_data_ = true;
            ++layout.sheet_data;
            p_ = prefix_of(qname);
            if (empty_tag()) {
                std::string &out = insert_point();
                out += '<';
                out += qname;
                out += '>';
                const size_t begin = out.size();
                append_rows(out, p_, next_, int64_t(MAX_ROWS) + 1, ctx_);
                found_rows(begin, out.size());
                out += "</";
                out += qname;
                out += '>';
                replace_tag("");
            } else {
                in_data_ = true;
                rows_begin_ = keep_tag();
            }
        } else if (in_data_ && d == 3 && local == "row") {
            start_row(qname, atts);
        } else if (in_data_ && d == 4 && local == "c") {
            start_cell(qname, atts);
        } else if (in_cell_ && d == 5 && local == "f" && !moved_.empty()) {
            const char *t = attr(atts, "t");
            const char *si = attr(atts, "si");
            if (t == nullptr || std::string_view(t) != "shared" || si == nullptr || attr(atts, "ref") != nullptr) return;
            const auto moved = moved_.find(si);
            if (moved != moved_.end()) move_shared(qname, atts, moved->second);
        }
    }

    void on_end(const char *qname) override {
        const std::string_view local = local_name(qname);
        const int d = depth();
        if (in_data_ && d == 4 && local == "c") {
            in_cell_ = false;
        } else if (in_data_ && d == 3 && local == "row") {
            if (row_touched_) insert(cells_markup(p_, next_, row_, int64_t(MAX_COLS) + 1, ctx_));
            row_touched_ = false;
        } else if (in_data_ && d == 2 && local == "sheetData") {
            // The rows after the last one read, written in place: about 32
            // bytes a numeric cell.
            std::string &out = insert_point();
            out.reserve(out.size() + 40 * next_.left() + 4096);
            append_rows(out, p_, next_, int64_t(MAX_ROWS) + 1, ctx_);
            found_rows(rows_begin_, out.size());
            in_data_ = false;
        } else if (d == 1 && (!seen_data_ || !next_.done())) {
            fail();  // no place for the written cells
        }
    }

private:
    // A shared formula whose master was written over: the first of its
    // other cells becomes the master, of the area from it to the end of
    // the group's, and the cells of the group in that area refer to it as
    // before; one outside it (left of the new master, in a row below) gets
    // its formula written out. Each takes the old master's text moved.
    struct MovedGroup {
        const SharedFormula *group = nullptr;
        bool placed = false;
        Area area;  // of the new master
    };

    void move_shared(const char *qname, const char **atts, MovedGroup &moved) {
        const SharedFormula &group = *moved.group;
        const Area cell{row_, col_, row_, col_};
        std::string markup;
        if (!moved.placed) {
            moved.placed = true;
            moved.area = {row_, col_, std::max(row_, group.area.last_row), std::max(col_, group.area.last_col)};
            std::string ref = column_letters(col_) + std::to_string(row_);
            if (moved.area.last_row != row_ || moved.area.last_col != col_)
                ref += ":" + column_letters(moved.area.last_col) + std::to_string(moved.area.last_row);
            markup = start_tag(qname, atts, {"ref"}, {{"ref", ref}}, false);
        } else if (moved.area.contains(cell)) {
            return;
        } else {
            markup = start_tag(qname, atts, {"t", "si"}, {}, false);
        }
        markup += xml_escape(move_formula(group.text, row_ - key_row(group.master), col_ - key_col(group.master)),
                             false, false);
        markup += "</";
        markup += qname;
        markup += '>';
        drop_element();
        insert(markup);
    }

    void found_rows(size_t begin, size_t end) {
        layout.rows_begin = begin;
        layout.rows_end = end;
        layout.prefix = p_;
    }

    void start_row(const char *qname, const char **atts) {
        int64_t r = int64_t(row_) + 1;
        const char *given = attr(atts, "r");
        if (given != nullptr && !parse_index(given, MAX_ROWS, r)) return fail();
        if (r <= row_ || r > MAX_ROWS) return fail();
        insert(rows_markup(p_, next_, r, ctx_));
        row_ = int32_t(r);
        col_ = 0;
        row_touched_ = !next_.done() && key_row(next_.key()) == row_;
        const std::vector<std::pair<std::string, std::string>> with_r = {{"r", std::to_string(row_)}};
        if (row_touched_) {
            // Its spans hint may no longer hold: left out.
            std::string tag = start_tag(qname, atts, {"spans", "r"}, with_r, false);
            if (empty_tag()) {
                tag += cells_markup(p_, next_, row_, int64_t(MAX_COLS) + 1, ctx_) + "</" + std::string(qname) + ">";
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
        if (row_touched_) insert(cells_markup(p_, next_, row_, col, ctx_));
        const uint64_t key = cell_key(row_, col);
        if (row_touched_ && !next_.done() && next_.key() == key) {
            drop_element();
            std::string &out = insert_point();
            append_cell(out, p_, next_.key(), next_.style(), next_.cell(), RowText(row_), ctx_);
            next_.next();
            return;
        }
        if (given == nullptr)
            replace_tag(start_tag(qname, atts, {}, {{"r", column_letters(col) + std::to_string(row)}}, empty_tag()));
        in_cell_ = !empty_tag();
    }

    const SavedSheet &extent_;
    const WriteContext &ctx_;
    WrittenCells next_;
    std::map<std::string, MovedGroup> moved_;  // by group id
    std::string p_;
    bool seen_data_ = false, in_data_ = false, in_cell_ = false, row_touched_ = false;
    size_t rows_begin_ = 0;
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

// The head and tail of a layout are kept with the save record: a part
// whose markup around its rows is larger gets none.
constexpr size_t LAYOUT_TEXT_MAX = size_t(1) << 20;

// The compressed bytes of a layout's rows, from the book's file, whose
// entry `index` is the sheet's part; empty when there are none.
std::string_view layout_rows(const BookData &book, const SheetData &sheet, const ZipIn &in, uint64_t index) {
    const SheetLayout &layout = sheet.layout;
    if (!layout.valid || layout.rows_comp == 0) return {};
    for (const ZipRecord &r : book.entries) {
        if (r.name != sheet.part || r.name != in.entry_name(index)) continue;
        const uint64_t source = book.source.size();
        if (!in.matches(index, r) || r.data_offset > source || r.comp_size > source - r.data_offset ||
            layout.rows_begin > r.comp_size || layout.rows_comp > r.comp_size - layout.rows_begin)
            return {};
        return std::string_view(book.source).substr(size_t(r.data_offset + layout.rows_begin), size_t(layout.rows_comp));
    }
    return {};
}

// Writes a worksheet's markup as an entry. When its rows lie where a later
// write can find them (one sheet data element, at most one dimension tag
// and that before the rows), its head, rows and tail each end at a full
// flush and the layout says where.
SheetLayout put_sheet(ZipOut &zip, const std::string &name, const std::string &xml, const MarkupLayout &m) {
    SheetLayout layout;
    const bool usable = m.sheet_data == 1 && m.rows_begin <= m.rows_end && m.rows_end <= xml.size() &&
                        (m.dimensions == 0 || (m.dimensions == 1 && m.dimension_first && m.dim_end <= m.rows_begin)) &&
                        m.rows_begin <= LAYOUT_TEXT_MAX && xml.size() - m.rows_end <= LAYOUT_TEXT_MAX;
    if (!usable) {
        zip.add(name, xml);
        return layout;
    }
    const std::string_view all(xml);
    zip.begin(name);
    zip.put(all.substr(0, m.rows_begin));
    const Stretch head = zip.flush();
    zip.put(all.substr(m.rows_begin, m.rows_end - m.rows_begin));
    const Stretch rows = zip.flush();
    zip.put(all.substr(m.rows_end));
    zip.end();
    layout.valid = true;
    layout.prefix = m.prefix;
    layout.head = xml.substr(0, m.rows_begin);
    if (m.dimensions == 1) {
        layout.dim_begin = m.dim_begin;
        layout.dim_end = m.dim_end;
        layout.dim_prefix = m.dim_prefix;
    }
    layout.tail = xml.substr(m.rows_end);
    layout.rows_begin = head.comp_end;
    layout.rows_comp = rows.comp_end - head.comp_end;
    layout.rows_size = rows.size;
    layout.rows_crc = rows.crc;
    return layout;
}

// Rows of cells markup, handed to the archive piece by piece; the stretch
// of the entry they fill, which ends at a full flush.
template <class Cells>
Stretch put_rows(ZipOut &zip, std::string_view prefix, Cells &cells, const WriteContext &ctx) {
    std::string m;
    m.reserve(PIECE + (size_t(1) << 16));
    append_rows(m, prefix, cells, int64_t(MAX_ROWS) + 1, ctx, [&](std::string &piece) {
        zip.put(piece);
        piece.clear();
    });
    zip.put(m);
    return zip.flush();
}

// A whole worksheet: for new sheets and new workbooks, whose cells may also
// come from a file of another format. The cells read and those written
// since are merged in key order, a written cell in place of a read one.
SheetLayout put_new_sheet(ZipOut &zip, const std::string &name, const SheetData &sheet, const SavedSheet &extent,
                          const WriteContext &ctx) {
    SheetLayout layout;
    layout.valid = true;
    layout.head = std::string(XML_DECL) + "<worksheet xmlns=\"" + MAIN_NS + "\">";
    layout.dim_begin = layout.head.size();
    layout.head += dimension_tag("", extent);
    layout.dim_end = layout.head.size();
    layout.head += "<sheetData>";
    layout.tail = "</sheetData></worksheet>";
    zip.begin(name);
    zip.put(layout.head);
    const Stretch head = zip.flush();
    MergedCells cells(sheet);
    const Stretch rows = put_rows(zip, "", cells, ctx);
    zip.put(layout.tail);
    zip.end();
    layout.rows_begin = head.comp_end;
    layout.rows_comp = rows.comp_end - head.comp_end;
    layout.rows_size = rows.size;
    layout.rows_crc = rows.crc;
    return layout;
}

// A worksheet whose written cells all lie below its rows, from its layout:
// its head with the new dimension, its rows copied compressed, the new
// rows and its tail. The markup is what patching the part gives.
SheetLayout put_appended_sheet(ZipOut &zip, const std::string &name, const SheetData &sheet, const SavedSheet &extent,
                               std::string_view old_rows, const WriteContext &ctx) {
    SheetLayout layout = sheet.layout;
    if (layout.dim_begin != layout.dim_end) {
        const std::string tag = dimension_tag(layout.dim_prefix, extent);
        layout.head.replace(layout.dim_begin, layout.dim_end - layout.dim_begin, tag);
        layout.dim_end = layout.dim_begin + tag.size();
    }
    zip.begin(name);
    zip.put(layout.head);
    const Stretch head = zip.flush();
    zip.raw(old_rows, layout.rows_crc, layout.rows_size);
    WrittenCells cells(sheet.written.begin(), sheet.written.end());
    const Stretch rows = put_rows(zip, layout.prefix, cells, ctx);
    zip.put(layout.tail);
    zip.end();
    layout.rows_begin = head.comp_end;
    layout.rows_comp = rows.comp_end - head.comp_end;
    layout.rows_crc = uint32_t(crc32_combine(layout.rows_crc, rows.crc, z_off_t(rows.size)));
    layout.rows_size += rows.size;
    return layout;
}

// The last row that a sheet's cells (read and written) reach.
int32_t last_cell_row(const SheetData &sheet) {
    int32_t row = 0;
    if (!sheet.base.empty()) row = key_row(sheet.base.back().key);
    if (!sheet.written.empty()) row = std::max(row, key_row(sheet.written.back().key));
    return row;
}

// Room for the archive: what the file held and a few bytes a written cell.
size_t expected_size(const BookData &book) {
    size_t cells = 0;
    for (const SheetData &sheet : book.sheets) cells += sheet.base.size() + sheet.written.size();
    return book.source.size() + 16 * cells + 65536;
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

std::string new_package(const BookData &book, bool macro_enabled, SavedBook *saved) {
    WriteContext ctx;
    ctx.date1904 = book.date1904;
    ctx.date_xf = NEW_STYLES_DATE_XF;
    ZipOut zip(expected_size(book));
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
    std::vector<SavedSheet> written(book.sheets.size());
    for (size_t i = 0; i < book.sheets.size(); ++i) {
        const std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        book.sheets[i].last_used(written[i].last_row, written[i].last_col);
        written[i].layout = put_new_sheet(zip, part, book.sheets[i], written[i], ctx);
        written[i].xml_last_row = last_cell_row(book.sheets[i]);
    }
    std::vector<ZipRecord> entries;
    std::string out = zip.finish(entries);
    if (saved != nullptr) {
        saved->sheets = std::move(written);
        saved->entries = std::move(entries);
    }
    return out;
}

std::string patched_package(const BookData &book, SavedBook *saved) {
    const PackageInfo &info = book.package;
    ZipIn in(book.source);
    WriteContext ctx;
    ctx.date1904 = book.date1904;

    // What the written cells call for: a date format, and whether they
    // replace formulas.
    bool need_date_xf = false, formulas_removed = false;
    for (size_t s = 0; s < book.sheets.size(); ++s) {
        const SheetData &sheet = book.sheets[s];
        if (sheet.written.empty()) continue;
        for (const Entry &entry : sheet.written) need_date_xf = need_date_xf || entry.style == STYLE_DATE_PENDING;
        // Cells written below every cell read replace none.
        if (!sheet.base.empty() && sheet.written.front().key <= sheet.base.back().key) {
            auto base = sheet.base.begin();
            for (const Entry &entry : sheet.written) {
                while (base != sheet.base.end() && base->key < entry.key) ++base;
                if (base != sheet.base.end() && base->key == entry.key && (base->flags & ENTRY_FORMULA))
                    formulas_removed = true;
            }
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

    // What each sheet's part will hold (unchanged ones keep their layout),
    // and the extent of its cells.
    std::vector<SavedSheet> written(book.sheets.size());
    for (size_t s = 0; s < book.sheets.size(); ++s) {
        written[s].layout = book.sheets[s].layout;
        written[s].xml_last_row = book.sheets[s].xml_last_row;
        if (book.sheets[s].worksheet) book.sheets[s].last_used(written[s].last_row, written[s].last_col);
    }

    ZipOut out(expected_size(book));
    ZipRecord record;
    std::string data;
    for (uint64_t i = 0; i < in.count(); ++i) {
        const std::string name = in.entry_name(i);
        const std::string key = lower(name);
        size_t changed = book.sheets.size();
        for (size_t s = 0; s < book.sheets.size(); ++s) {
            const SheetData &sheet = book.sheets[s];
            if (sheet.worksheet && !sheet.part.empty() && !sheet.written.empty() && lower(sheet.part) == key) changed = s;
        }
        if (!calc_chain.empty() && key == lower(calc_chain)) continue;
        if (changed < book.sheets.size()) {
            const SheetData &sheet = book.sheets[changed];
            SavedSheet &result = written[changed];
            result.xml_last_row = std::max(sheet.xml_last_row, key_row(sheet.written.back().key));
            // Rows written below all the part's rows: its rows are copied
            // compressed when a write of this library left them so.
            const std::string_view old_rows = layout_rows(book, sheet, in, i);
            if (!old_rows.empty() && key_row(sheet.written.front().key) > sheet.xml_last_row) {
                result.layout = put_appended_sheet(out, name, sheet, result, old_rows, ctx);
                continue;
            }
            SheetPatcher patcher(sheet, result, ctx);
            const std::string xml = patch(patcher, in.read(name));
            result.layout = put_sheet(out, name, xml, patcher.layout);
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
            in.raw(i, record, data);
            out.copy(record, data);
        }
    }
    for (const NewSheet &s : added) {
        const size_t index = size_t(s.sheet - book.sheets.data());
        written[index].layout = put_new_sheet(out, s.part, *s.sheet, written[index], ctx);
        written[index].xml_last_row = last_cell_row(*s.sheet);
    }
    if (new_styles) out.add(styles_part, std::string(XML_DECL) + STYLES_MARKUP);
    std::vector<ZipRecord> entries;
    std::string bytes = out.finish(entries);
    if (saved != nullptr) {
        saved->sheets = std::move(written);
        saved->entries = std::move(entries);
    }
    return bytes;
}

}  // namespace

Status write_package(const BookData &book, bool macro_enabled, std::string &out, SavedBook *saved) {
    try {
        out = book.format == FileFormat::Package && !book.source.empty() ? patched_package(book, saved)
                                                                          : new_package(book, macro_enabled, saved);
        return SS_OK;
    } catch (const BadPackage &) {
        return SS_E_APP;
    }
}

}  // namespace sheetio::wb
