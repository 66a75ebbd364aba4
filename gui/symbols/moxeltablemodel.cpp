/*
 * Presents a copied symbol value as an editable table and links it to the workspace. A snapshot's
 * block is laid out into base pointers, element finds the eight bytes of a cell in it, and
 * cellData and setData convert between these bytes and text by the cell's format. Edits change
 * only the copy and go on an undo stack as raw bytes; saveSymbolModel writes them to the workspace
 * and checkWorkspaceValue compares the two. The model owns the block, and modified_, inSync_ and
 * inScope_ hold its state, shown in the title. Workspace access waits until the engine is idle.
 */
#include "gui/symbols/moxeltablemodel.h"

#include <QMainWindow>
#include <QStatusBar>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/symbols/matrixeditor.h"
#include "moxel.h"
#include "gui/symbols/symbolhost.h"
#include "uidebug.h"

namespace {

// The models alive now: the constructor adds, the destructor removes. As a local static, the list
// exists from its first use on.
QList<MoxelTableModel *> &registry() {
    static QList<MoxelTableModel *> models;
    return models;
}

// Copied as bytes, since a cell can hold text or a string array entry and not just a number.
uint64_t load_bits(const uint8_t *e) {
    uint64_t bits;
    std::memcpy(&bits, e, 8);
    return bits;
}

// The mask drops the sign bit, so both infinities match. A NaN does not, as some bit of its
// fraction is set.
bool is_infinity_bits(uint64_t bits) {
    return ((bits >> 32) & 0x7FFFFFFF) == 0x7FF00000 && (bits & 0xFFFFFFFF) == 0;
}

// A cell text read as a number, as the edit of a number cell takes it.
bool read_number(const QString &text, double *out) {
    bool ok = false;
    *out = text.trimmed().toDouble(&ok);
    return ok;
}

// The limit ends the text when no zero byte comes before it.
QString text_until_nul(const char *text, size_t limit) {
    const void *nul = std::memchr(text, 0, limit);
    const size_t n = nul == nullptr ? limit : size_t(static_cast<const char *>(nul) - text);
    return QString::fromLocal8Bit(text, int(n));
}

}  // namespace

MoxelTableModel::MoxelTableModel(const SymbolSnapshot &snapshot, QMainWindow *window)
    : QAbstractTableModel(window), window_(window), undo_(new QUndoStack(nullptr)) {
    registry().append(this);
    loadSnapshot(snapshot);
}

MoxelTableModel::~MoxelTableModel() {
    registry().removeAll(this);
    std::free(snap_.data);
    std::free(cellStates_);
    delete[] leading_;
    delete undo_;
}

QList<MoxelTableModel *> MoxelTableModel::openModels() { return registry(); }

int MoxelTableModel::rowCount(const QModelIndex &) const { return rows_; }
int MoxelTableModel::columnCount(const QModelIndex &) const { return cols_; }

QVariant MoxelTableModel::data(const QModelIndex &index, int role) const {
    return cellData(index, role, false, false);
}

// Takes ownership of snapshot.data and frees the block held before, so the caller must not free
// it. A structure is kept but not laid out: it has no cells, and the window shows it as a tree.
void MoxelTableModel::loadSnapshot(const SymbolSnapshot &snapshot) {
    releaseSnapshot();
    snap_ = snapshot;
    symbolName_ = QString::fromLocal8Bit(snap_.name);
    if (snap_.type != TYPE_STRUCT) layoutSnapshot();
}

// Derives the shape, base pointers and cell states from snap_, and marks the table as equal to the
// workspace. The snapshot must be in snap_ already, since nothing is loaded here.
void MoxelTableModel::layoutSnapshot() {
    beginResetModel();
    isComplex_ = snap_.isComplex != 0;
    rows_ = snap_.rows;
    // A complex matrix shows two table columns for each of its own, real part then imaginary part.
    cols_ = isComplex_ ? snap_.cols * 2 : snap_.cols;
    loadedRows_ = snap_.loadedRows;
    loadedCols_ = snap_.loadedCols;
    plainBase_ = realBase_ = snap_.data;
    textBase_ = reinterpret_cast<char *>(snap_.data);
    // All the real parts come first in the block, then all the imaginary ones: in a complex 3x2
    // matrix the imaginary parts start 6 numbers in.
    imagBase_ = isComplex_ ? realBase_ + int64_t(rows_) * snap_.cols : realBase_;
    // In a string array the text pool follows the entries, which take two numbers (16 bytes) each:
    // for 2x3 strings it starts at byte 96.
    pool_ = snap_.data != nullptr ? reinterpret_cast<char *>(snap_.data + int64_t(rows_) * cols_ * 2) : nullptr;
    dims_ = 0;
    sliceOffset_ = 0;
    delete[] leading_;
    leading_ = nullptr;
    // For an array, snap_.rows is the number of dimensions, and the block begins with that many
    // orders. Orders 2, 3, 4 give a table of 3 rows and 4 columns, with 24 elements starting at
    // the fourth number. The table shows the last two dimensions, and leading_ picks the slice by
    // the others.
    if (snap_.type == TYPE_ARRAY && snap_.data != nullptr && snap_.rows >= 2) {
        const int n = snap_.rows;
        dims_ = n;
        rows_ = int(snap_.data[n - 2]);
        cols_ = int(snap_.data[n - 1]) * (isComplex_ ? 2 : 1);
        plainBase_ = realBase_ = snap_.data + n;
        textBase_ = reinterpret_cast<char *>(realBase_);
        int64_t count = 1;
        for (int k = 0; k < n; ++k) count *= int64_t(snap_.data[k]);
        imagBase_ = isComplex_ ? realBase_ + count : realBase_;
        leading_ = new int32_t[n];
        // Leading indices count from 1, so the first slice is shown, at offset 0.
        for (int k = 0; k < n; ++k) leading_[k] = 1;
    }
    isText_ = snap_.type == TYPE_STRING || snap_.type == TYPE_STRING_ARRAY;
    isSparse_ = snap_.type == TYPE_SPARSE;
    if (snap_.type == SNAPSHOT_EMPTY) rows_ = cols_ = 0;
    isSingleCell_ = rows_ == 1 && cols_ == 1;
    std::free(cellStates_);
    const size_t cells = size_t(rows_) * size_t(cols_);
    // Three bytes a cell: the format code, the number of digits and a zero. The extra byte keeps
    // an empty table from asking for 0 bytes, which may give null; null means here that the table
    // has no usable cell states.
    cellStates_ = static_cast<uint8_t *>(std::malloc(cells * 3 + 1));
    for (size_t i = 0; cellStates_ != nullptr && i < cells; ++i) {
        cellStates_[i * 3] = isText_ ? CELL_CHAR : CELL_DECIMAL;
        cellStates_[i * 3 + 1] = 6;
        cellStates_[i * 3 + 2] = 0;
    }
    modified_ = false;
    inSync_ = true;
    inScope_ = true;
    updateTitle();
    endResetModel();
    refreshAll();
}

// The address of a cell's eight bytes in the block, or null outside the table or without data. The
// reading and writing of cells goes through here, so the layout of each type is known in one
// place.
uint8_t *MoxelTableModel::element(int r, int c) const {
    if (snap_.data == nullptr || r < 0 || c < 0 || r >= rows_ || c >= cols_) return nullptr;
    // Entries are two numbers wide: row 1, column 2 of a table with 4 columns is at (1 * 4 + 2) *
    // 2 = 12 numbers.
    if (snap_.type == TYPE_STRING_ARRAY)
        return reinterpret_cast<uint8_t *>(plainBase_ + (int64_t(r) * cols_ + c) * 2);
    if (!isComplex_) return reinterpret_cast<uint8_t *>(plainBase_ + sliceOffset_ + int64_t(r) * cols_ + c);
    // v is the number of complex columns. With 6 table columns v is 3, and in row 1 columns 4 and
    // 5 are the real and imaginary part at index 1 * 3 + 2 = 5 of their halves.
    const int64_t v = cols_ / 2;
    if (c % 2 == 0) return reinterpret_cast<uint8_t *>(realBase_ + sliceOffset_ + int64_t(r) * v + c / 2);
    return reinterpret_cast<uint8_t *>(imagBase_ + sliceOffset_ + int64_t(r) * v + (c - 1) / 2);
}

bool MoxelTableModel::cellBytes(int row, int column, uint8_t bytes[8]) const {
    const uint8_t *e = element(row, column);
    if (e == nullptr) return false;
    std::memcpy(bytes, e, 8);
    return true;
}

// Missing and infinite values refuse edits. A string is exempt, because its first eight bytes are
// text and could match one of these patterns by chance.
bool MoxelTableModel::elementUneditable(const uint8_t *e) const {
    if (snap_.type == TYPE_STRING) return false;
    const uint64_t bits = load_bits(e);
    return is_missing_value(bits_to_double(bits)) || is_infinity_bits(bits);
}

// Turns a cell into text by its own format. fullPrecision replaces its digits with 16 in the
// decimal format, and forceDecimal overrides the format for this call. The edit role gets the same
// text as the display role, so an editor starts with the rounded number on show.
QVariant MoxelTableModel::cellData(const QModelIndex &index, int role, bool fullPrecision, bool forceDecimal) const {
    if (!index.isValid() || index.row() < 0 || index.column() < 0) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::UserRole) return QVariant();
    if (!inScope_ || snap_.data == nullptr || cellStates_ == nullptr) return QVariant();
    const int r = index.row(), c = index.column();
    const uint8_t *e = element(r, c);
    if (e == nullptr) return QVariant();
    const uint64_t bits = load_bits(e);
    if (snap_.type != TYPE_STRING) {
        if (is_missing_value(bits_to_double(bits))) return QStringLiteral(".");
        if (is_infinity_bits(bits)) return QStringLiteral("INF");
    }
    // The state of row 1, column 2 in a table with 4 columns starts at byte (1 * 4 + 2) * 3 = 18.
    const uint8_t *state = cellStates_ + (size_t(r) * cols_ + c) * 3;
    const int format = forceDecimal ? int(CELL_DECIMAL) : int(state[0]);
    const double value = bits_to_double(bits);
    switch (format) {
    case CELL_DECIMAL: {
        char conversion[16], text[512];
        // The first call builds the format for the second: 6 digits give "%0.6lg". The digits are
        // one byte, at most 255, so both buffers are large enough.
        std::snprintf(conversion, sizeof conversion, "%%0.%dlg", fullPrecision ? 16 : int(state[1]));
        std::snprintf(text, sizeof text, conversion, value);
        return QString::fromLatin1(text);
    }
    case CELL_SCIENTIFIC:
        return QString::number(value, 'e', state[1]);
    case CELL_HEX:
        return doubleToHexText(value);
    case CELL_CHAR: {
        const size_t bytes = size_t(snap_.bytes);
        if (snap_.type == TYPE_STRING) return text_until_nul(textBase_, bytes > 0 ? bytes : 0);
        if (snap_.type == TYPE_STRING_ARRAY) {
            // The pool ends where the snapshot's block ends; a damaged offset
            // shows nothing rather than reading beyond it.
            const size_t table = size_t(rows_) * size_t(cols_) * 16;
            const size_t pool_size = bytes > table ? bytes - table : 0;
            const auto *entry = reinterpret_cast<const sa_entry *>(e);
            if (entry->offset >= pool_size) return QString();
            // The rest of the pool is the limit: offset 32 in a pool of 40 bytes reads at most 8.
            return text_until_nul(pool_ + entry->offset, pool_size - size_t(entry->offset));
        }
        // A number in the character format shows its eight bytes as text, up to the first zero
        // byte.
        return text_until_nul(reinterpret_cast<const char *>(e), 8);
    }
    default:
        return QString();
    }
}

// index gives an invalid index outside the table, and the text is then empty.
QString MoxelTableModel::cellText(int row, int column, bool fullPrecision, bool forceDecimal) const {
    return cellData(index(row, column), Qt::DisplayRole, fullPrecision, forceDecimal).toString();
}

QVariant MoxelTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return QVariant();
    // A sparse matrix is shown as a list of entries, one per row, and the number of columns tells
    // whether the values have an imaginary part.
    if (orientation == Qt::Horizontal && isSparse_) {
        static const char *const complexNames[] = {"Real", "Imag", "Row", "Col"};
        static const char *const realNames[] = {"Value", "Row", "Col"};
        if (snap_.cols == 4 && section >= 0 && section < 4) return tr(complexNames[section]);
        if (snap_.cols == 3 && section >= 0 && section < 3) return tr(realNames[section]);
    }
    if (orientation == Qt::Horizontal && isComplex_)
        return section % 2 == 0 ? QString::number(section / 2 + 1) : QStringLiteral("i");
    return QString::number(section + 1);
}

// Cells are editable here whatever their type; the view's edit triggers and setData decide whether
// an edit happens.
Qt::ItemFlags MoxelTableModel::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::ItemIsEnabled;
    return QAbstractTableModel::flags(index) | Qt::ItemIsEditable;
}

// Writes the bits with the highest digit first: 1.0 gives "0v3FF0000000000000".
QString MoxelTableModel::doubleToHexText(double value) {
    const uint64_t bits = double_to_bits(value);
    static const char digits[] = "0123456789ABCDEF";
    QString text = QStringLiteral("0v");
    for (int shift = 60; shift >= 0; shift -= 4) text += QLatin1Char(digits[(bits >> shift) & 0xF]);
    return text;
}

// Short input is filled with zeros on the left, so "3F" means the lowest byte is 3F; of longer
// input the first 16 characters count. Characters that are no hex digits raise no error: a pair
// such as "zz" counts as 0.
double MoxelTableModel::hexTextToDouble(const QByteArray &text) {
    char field[17];
    std::memset(field, '0', 16);
    field[16] = '\0';
    const int n = text.size() < 16 ? text.size() : 16;
    std::memcpy(field + 16 - n, text.constData(), size_t(n));
    uint64_t bits = 0;
    for (int pair = 0; pair < 8; ++pair) {
        const char two[3] = {field[pair * 2], field[pair * 2 + 1], '\0'};
        bits = (bits << 8) | (std::strtoul(two, nullptr, 16) & 0xFF);
    }
    return bits_to_double(bits);
}

// Works out the bytes an edit would store without touching the cell, and returns false for text
// that cannot be read as a number in a number format. The caller must have checked cellStates_,
// which is read here without a test.
bool MoxelTableModel::editBytes(int row, int column, const QString &text, uint8_t out[8]) const {
    const uint8_t *e = element(row, column);
    if (e == nullptr) return false;
    std::memcpy(out, e, 8);
    // A single dot is the missing value in whichever format, as cellData shows it.
    if (text == QLatin1String(".")) {
        std::memcpy(out, &MISSING_BITS, 8);
        return true;
    }
    switch (cellStates_[(size_t(row) * cols_ + column) * 3]) {
    case CELL_DECIMAL:
    case CELL_SCIENTIFIC: {
        double d;
        if (!read_number(text, &d)) return false;
        std::memcpy(out, &d, 8);
        return true;
    }
    case CELL_HEX: {
        QByteArray t = text.toLocal8Bit();
        // The prefix is optional, so text from doubleToHexText as well as bare digits reads back
        // to the same bits.
        if (t.size() >= 2 && t[0] == '0' && (t[1] == 'v' || t[1] == 'V')) t = t.mid(2);
        const double d = hexTextToDouble(t);
        std::memcpy(out, &d, 8);
        return true;
    }
    case CELL_CHAR: {
        const QByteArray t = text.toLocal8Bit();
        // Unused bytes are zero, which is where cellData ends the text: "abc" is stored as three
        // characters and five zeros. More than eight bytes are cut off.
        std::memset(out, 0, 8);
        const int n = qMin(qMin(text.size(), t.size()), 8);
        std::memcpy(out, t.constData(), size_t(n));
        return true;
    }
    default:
        return true;  // unchanged
    }
}

bool MoxelTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    // Turns recording back on at whichever return is taken, so switching recordEdits_ off leaves
    // out a single edit and not those after it.
    struct RecordAgain {
        bool &flag;
        ~RecordAgain() { flag = true; }
    } recordAgain{recordEdits_};
    if (!inScope_ || !index.isValid() || role != Qt::EditRole || cellStates_ == nullptr) return false;
    const int r = index.row(), c = index.column();
    uint8_t *e = element(r, c);
    if (e == nullptr) return false;
    // The edit is a change only when it would store other bytes; comparing
    // the texts as numbers would refuse "abc" in a cell holding 0.
    uint8_t before[8], after[8];
    std::memcpy(before, e, 8);
    if (!editBytes(r, c, value.toString(), after)) return false;
    if (std::memcmp(before, after, 8) == 0) return false;
    // Comes after the comparison, so that leaving the editor of a missing value without a change
    // is no refused edit.
    if (elementUneditable(e)) {
        updateStatus();
        return false;
    }
    std::memcpy(e, after, 8);
    emit dataChanged(index, index);
    markModified();
    // Pushing calls the command's redo at once; the command skips that first call, as the bytes
    // are already in place.
    if (recordEdits_) undo_->push(new SymbolModifyCommand(r, c, before, after, this));
    updateStatus();
    return true;
}

void MoxelTableModel::markModified() {
    // Already marked, so the title need not be set again for each cell of a paste.
    if (modified_) return;
    modified_ = true;
    inSync_ = false;
    updateTitle();
}

bool MoxelTableModel::setCellValue(int row, int column, const QVariant &value) {
    return setData(index(row, column), value, Qt::EditRole);
}

bool MoxelTableModel::clearCell(int row, int column) {
    const QString before = cellText(row, column, true, false);
    // Must precede the write, because the edit is read in the cell's format: in the character
    // format "0" would store the digit's character code, in the decimal one it stores eight zero
    // bytes.
    setCellFormat(row, column, CELL_DECIMAL);
    if (setCellValue(row, column, 0)) return true;
    // A text cell holds its text, not its 8 bytes: those are a string
    // array's entry, whose pool offset is 0 for the first string, so that
    // writing 0 stores what is there. The cell has changed all the same.
    if (!isText_ || !inScope_ || element(row, column) == nullptr || cellText(row, column, true, false) == before)
        return false;
    markModified();
    updateStatus();
    return true;
}

// The way undo and redo write a cell. It puts the bytes back directly, not through setData, so it
// pushes no command of its own and restores the exact bits even when the cell's format has changed
// since the edit.
void MoxelTableModel::restoreCellValue(int row, int column, const uint8_t bytes[8]) {
    const QModelIndex at = index(row, column);
    // The window connects this signal to the view's current cell, so the user sees which cell an
    // undo changes.
    emit focusModelIndex(at);
    uint8_t *e = element(row, column);
    // The table may have become smaller or been released since the edit; the command then does
    // nothing.
    if (e == nullptr || std::memcmp(e, bytes, 8) == 0) return;
    std::memcpy(e, bytes, 8);
    emit dataChanged(at, at);
    markModified();
    // An undo or redo can bring the whole table back to what the workspace
    // holds: then it is in sync again and has nothing to save.
    checkWorkspaceValue();
    if (inScope_ && inSync_) {
        modified_ = false;
        updateTitle();
    }
    updateStatus();
}

// The format belongs to the view of the cell and not to its value, so the table does not become
// modified. Positions outside the table are ignored.
void MoxelTableModel::setCellFormat(int row, int column, int code) {
    if (cellStates_ == nullptr || row < 0 || column < 0 || row >= rows_ || column >= cols_) return;
    cellStates_[(size_t(row) * cols_ + column) * 3] = uint8_t(code);
    emit dataChanged(index(row, column), index(row, column));
}

void MoxelTableModel::setCellPrecision(int row, int column, int digits) {
    if (cellStates_ == nullptr || row < 0 || column < 0 || row >= rows_ || column >= cols_) return;
    cellStates_[(size_t(row) * cols_ + column) * 3 + 1] = uint8_t(digits);
    emit dataChanged(index(row, column), index(row, column));
}

int MoxelTableModel::cellPrecision(int row, int column) const {
    if (cellStates_ == nullptr || row < 0 || column < 0 || row >= rows_ || column >= cols_) return 0;
    return cellStates_[(size_t(row) * cols_ + column) * 3 + 1];
}

int MoxelTableModel::cellFormat(int row, int column) const {
    if (cellStates_ == nullptr || row < 0 || column < 0 || row >= rows_ || column >= cols_) return 0;
    return cellStates_[(size_t(row) * cols_ + column) * 3];
}

// Edits pushed until endPasteMacro form a single undo step, so the two calls must come in pairs.
void MoxelTableModel::beginPasteMacro() { undo_->beginMacro(tr("Paste from view")); }
void MoxelTableModel::endPasteMacro() { undo_->endMacro(); }

void MoxelTableModel::refreshAll() {
    // An empty table has no last cell to name in the signal.
    if (rows_ > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1));
}

void MoxelTableModel::showStatus(const QString &text, int ms) const {
    if (window_ != nullptr) window_->statusBar()->showMessage(text, ms);
}

// Shows the current cell with 16 digits in the decimal format, where the table itself may show a
// rounded number.
void MoxelTableModel::updateStatus() {
    showStatus("[" + cellData(current_, Qt::DisplayRole, true, false).toString() + "]", 5000);
}

void MoxelTableModel::undoStackUndoAction() {
    if (undo_->canUndo())
        undo_->undo();
    else
        showStatus(tr("Cannot undo"), 3000);
}

void MoxelTableModel::undoStackRedoAction() {
    if (undo_->canRedo())
        undo_->redo();
    else
        showStatus(tr("Cannot redo"), 3000);
}

// Moves the leading indices like a counter whose last place runs fastest. With orders 2, 3, 4, 5
// the step after (1,3) is (2,1), and the step back from (2,1) is (1,3). The callers make sure that
// there are at least three dimensions.
void MoxelTableModel::stepSlice(bool forward) {
    const int last = dims_ - 3;  // the leading indices are 0 .. dims_ - 3
    auto order = [this](int k) { return int32_t(snap_.data[k]); };
    for (int k = last; k >= 0; --k) {
        if (forward) {
            if (leading_[k] < order(k)) {
                ++leading_[k];
                return;
            }
            // Even the slowest index is at its order: the step stays on the last slice instead of
            // starting again. The carry has already set the faster ones to 1, so all are set back.
            if (k == 0) {
                for (int j = 0; j <= last; ++j) leading_[j] = order(j);
                return;
            }
            // This place is full: it starts again at 1 and the loop carries into the one before
            // it.
            for (int j = k; j <= last; ++j) leading_[j] = 1;
        } else {
            if (leading_[k] > 1) {
                --leading_[k];
                return;
            }
            // The same at the other end: a step back from the first slice stays there.
            if (k == 0) {
                for (int j = 0; j <= last; ++j) leading_[j] = 1;
                return;
            }
            for (int j = k; j <= last; ++j) leading_[j] = order(j);
        }
    }
}

// Turns the leading indices into an offset in numbers from the start of the elements. With orders
// 2, 3, 4, 5 and slice (2,3), a slice has 20 numbers and the offset is 2 * 20 + 1 * 60 = 100.
// element adds the same offset to the real and the imaginary base.
void MoxelTableModel::applySlice() {
    const int n = dims_;
    int64_t size = int64_t(snap_.data[n - 2]) * int64_t(snap_.data[n - 1]);
    int64_t offset = 0;
    for (int k = n - 3; k >= 0; --k) {
        offset += (leading_[k] - 1) * size;
        size *= int64_t(snap_.data[k]);
    }
    sliceOffset_ = offset;
    QString text;
    for (int k = 0; k <= n - 3; ++k) {
        if (k > 0) text += QStringLiteral(", ");
        // Keeps the message short for arrays with many dimensions.
        if (text.size() > 26) {
            text += QStringLiteral("...");
            break;
        }
        text += QString::number(leading_[k]);
    }
    showStatus(text, 3000);
}

void MoxelTableModel::nextSlice() {
    // With two dimensions there is one slice, and dims_ is 0 for other types.
    if (dims_ < 3) return;
    stepSlice(true);
    applySlice();
    refreshAll();
}

void MoxelTableModel::previousSlice() {
    if (dims_ < 3) return;
    stepSlice(false);
    applySlice();
    refreshAll();
}

// ---- The workspace link.

void MoxelTableModel::releaseSnapshot() {
    // Already released, so a second call does nothing; closing the dock and loading another value
    // can both come here.
    if (snap_.data == nullptr) return;
    // The memory is freed within the reset, so that views drop their indexes and do not ask for
    // cells that are gone. The name stays in snap_.
    beginResetModel();
    std::free(cellStates_);
    cellStates_ = nullptr;
    std::free(snap_.data);
    snap_.data = nullptr;
    snap_.rows = snap_.cols = 0;
    plainBase_ = realBase_ = imagBase_ = nullptr;
    textBase_ = pool_ = nullptr;
    rows_ = cols_ = 0;
    dims_ = 0;
    sliceOffset_ = 0;
    endResetModel();
}

// Replaces the table with the symbol's present value, so unsaved edits are lost. On failure an
// empty table marked out of scope remains.
void MoxelTableModel::loadVariable(bool reportErrors) {
    // Nothing while a command or debugger step runs.
    if (!SymbolHost::engineIdle()) return;
    // A copy, because snap_ is overwritten below while the name is still needed.
    const QByteArray reference(snap_.name);
    releaseSnapshot();
    SymbolSnapshot fresh;
    if (MatrixEditor::loadSymbol(QString::fromLocal8Bit(reference), &fresh) == 0) {
        snap_ = fresh;
        symbolName_ = QString::fromLocal8Bit(snap_.name);
        layoutSnapshot();
        return;
    }
    std::free(fresh.data);
    std::memset(&snap_, 0, sizeof snap_);
    // The name goes back into the cleared snapshot, so that the title still shows it and a later
    // reload knows what to look for. The clearing has left the zero byte after it.
    std::memcpy(snap_.name, reference.constData(), size_t(reference.size()));
    if (reportErrors)
        SymbolHost::message(SymbolHost::MessageKind::Critical, nullptr, tr("Error"),
                            tr("Error loading variable ") + QString::fromLocal8Bit(reference));
    beginResetModel();
    inScope_ = false;
    rows_ = cols_ = 0;
    endResetModel();
    updateTitle();
}

// Loads the symbol once more and compares it with the table. Returns 1 when the symbol is gone,
// and 0 when it was found or the engine is busy; whether the values are equal goes into inSync_
// and the title, not the result.
int MoxelTableModel::checkWorkspaceValue() {
    if (!SymbolHost::engineIdle()) return 0;
    SymbolSnapshot scratch;
    if (snap_.value != nullptr) {
        if (MatrixEditor::loadSymbol(symbolName_, &scratch) == 0) {
            inScope_ = true;
            int64_t bytes = scratch.bytes;
            const double *from = scratch.data;
            int sr = scratch.rows, sc = scratch.cols;
            if (scratch.type == TYPE_ARRAY && scratch.data != nullptr && scratch.rows >= 2) {
                const int n = scratch.rows;
                sr = int(scratch.data[n - 2]);
                sc = int(scratch.data[n - 1]);
                // Leaves the orders out, as the table's elements start after them too. A 2x3x4
                // array has (3 + 24) * 8 = 216 bytes, of which 192 are compared.
                from = scratch.data + n;
                bytes -= int64_t(n) * 8;
            } else if (scratch.type == SNAPSHOT_EMPTY) {
                sr = sc = 0;
            }
            // cols_ counts a complex column twice, so the fresh count is doubled before the two
            // are compared.
            if (scratch.isComplex) sc *= 2;
            // The table's own word count was kept when it was loaded: its
            // value record may have been freed since.
            const int64_t own = snap_.bytes - (dims_ > 0 ? int64_t(dims_) * 8 : 0);
            // The shapes and word counts come first, and the byte count must fit the table's own
            // block before memcmp reads from it.
            inSync_ = rows_ == sr && cols_ == sc && snap_.words == scratch.words &&
                      (from == nullptr || (realBase_ != nullptr && bytes <= own &&
                                           std::memcmp(realBase_, from, size_t(bytes > 0 ? bytes : 0)) == 0));
            std::free(scratch.data);
            updateTitle();
            return 0;
        }
        std::free(scratch.data);
    }
    // The symbol is gone. The table shows no cells, but the snapshot's block is kept until it is
    // released or reloaded.
    beginResetModel();
    rows_ = cols_ = 0;
    endResetModel();
    inSync_ = false;
    inScope_ = false;
    updateTitle();
    return 1;
}

void MoxelTableModel::toggleAutoReload() {
    autoReload_ = !autoReload_;
    // Switching it on loads the value at once, so that the table starts from the workspace's
    // state.
    if (autoReload_) loadVariable(true);
    updateTitle();
}

void MoxelTableModel::setCopyNumber(uint32_t n) {
    copyNumber_ = n;
    updateTitle();
}

// The reason a table cannot be saved, or an empty text when it can.
QString MoxelTableModel::saveRefusal() const {
    if (snap_.data == nullptr || snap_.type == TYPE_STRUCT || snap_.type == SNAPSHOT_EMPTY)
        return tr("Please load a symbol first.");
    if (isText_) return tr("The save feature is not supported for strings and string arrays.");
    if (isSparse_) return tr("The save feature is not supported for sparse matrices.");
    return QString();
}

void MoxelTableModel::saveSymbolModel() {
    if (!SymbolHost::engineIdle()) return;
    auto refuse = [this](const QString &why) {
        SymbolHost::message(SymbolHost::MessageKind::Information, window_, tr("Unable to save"), why);
    };
    // A table whose symbol has gone says so first, whatever it still holds
    // (a failed reload leaves it nothing).
    const QString refusal = saveRefusal();
    if (inScope_ && !refusal.isEmpty()) return refuse(refusal);
    // Loaded to find the symbol's present record and whether it is local or a scalar member. The
    // copied values are not needed and are freed right away.
    SymbolSnapshot fresh;
    const int loaded = MatrixEditor::loadSymbol(QString::fromLocal8Bit(snap_.name), &fresh);
    std::free(fresh.data);
    if (loaded != 0 || fresh.value == nullptr) {
        SymbolHost::message(SymbolHost::MessageKind::Critical, nullptr, tr("Error"),
                            tr("Symbol ") + symbolName_ + tr(" does not exist"));
        return;
    }
    // Back since the table went out of scope: nothing loaded to write.
    if (!inScope_) return refuse(tr("Please load a symbol first."));
    matdesc *record = fresh.value;
    // A scalar member has its number in place, so eight bytes are written and no block changes
    // hands.
    if (fresh.isScalarMember) {
        std::memcpy(&record->scalar, snap_.data, 8);
    } else {
        const int64_t size = snap_.bytes;
        // Read before writeBackValue puts the new block into the record. The old block is freed
        // only after that has worked, so running out of memory leaves the workspace's value as it
        // was.
        double *old = record->data;
        // A scalar's value lies in the record itself, so there is no block to free.
        const bool inRecord = md_type(record->flags) == TYPE_SCALAR;
        if (fresh.isLocal) {
            const uint32_t depth = uint32_t(uidebug_call_depth(SymbolHost::session()));
            // In a procedure's frame the old block may be freed only if the flags say that the
            // frame at this depth owns it.
            if (md_owns_block(record->flags, depth)) {
                if (writeBackValue(record, size) && !inRecord && old != nullptr) MOXEL_Free(old);
            } else if (writeBackValue(record, size) && !inRecord) {
                // The old block belongs to another owner; the frame frees the
                // new one when its procedure returns.
                record->flags = md_with_depth(md_with_state(record->flags, STATE_FRAME), depth);
            }
        } else if (writeBackValue(record, size) && !inRecord && old != nullptr) {
            MOXEL_Free(old);
        }
    }
    modified_ = false;
    inSync_ = true;
    // Other tables may show the same symbol. modified_ is cleared before this call, since tables
    // with unsaved edits are passed over.
    MatrixEditor::reloadAutoReloadViews();
    updateTitle();
}

// Puts a copy of the table's block into the record and returns false, with the record unchanged,
// when memory runs out. The old block is left to the caller, who knows whether it may be freed.
bool MoxelTableModel::writeBackValue(matdesc *record, int64_t size) {
    if (md_type(record->flags) == TYPE_SCALAR) {
        std::memcpy(&record->scalar, snap_.data, 8);
        return true;
    }
    void *block = MOXEL_Malloc(size_t(size > 0 ? size : 8));
    if (block == nullptr) {
        SymbolHost::message(SymbolHost::MessageKind::Critical, window_, tr("Error"), tr("Out of memory"));
        return false;
    }
    std::memcpy(block, snap_.data, size_t(size));
    record->data = static_cast<double *>(block);
    // The orders are part of the block and count as words: 216 bytes for a 2x3x4 array are 27
    // words.
    if (snap_.type == TYPE_ARRAY) {
        record->words = uint64_t(size) / 8;
    } else {
        record->rows = snap_.rows;
        record->cols = snap_.cols;
        // A complex 3x2 matrix has 3 * 2 * 2 = 12 words.
        record->words = uint64_t(snap_.rows) * uint64_t(snap_.cols) * ((record->flags & MD_COMPLEX) ? 2 : 1);
    }
    return true;
}

// Name, kind and size, then the state marks: an edited 3x4 matrix reads "a - matrix
// (3x4)(out-of-sync)*". A table out of scope shows its copy number and that mark alone.
QString MoxelTableModel::title() const {
    QString t = QString::fromLocal8Bit(snap_.name);
    if (isText_) {
        t += " - " + (snap_.type == TYPE_STRING ? tr("str") : tr("str array")) + " (" + QString::number(rows_) + "x" +
             QString::number(cols_) + ")";
    } else if (snap_.type == SNAPSHOT_EMPTY) {
        t += " - " + tr("empty");
    } else if (dims_ > 0 && snap_.data != nullptr) {
        QStringList orders;
        for (int k = 0; k < dims_; ++k) orders << QString::number(snap_.data[k], 'g', 6);
        t += " - array (" + orders.join("x") + ")";
    } else if (isSparse_) {
        // The orders of the sparse matrix itself, since rows_ and cols_ measure the list of
        // entries.
        t += " - " + tr("sparse matrix") + " (" + QString::number(loadedRows_) + "x" + QString::number(loadedCols_) +
             ")";
    } else {
        t += " - " + tr("matrix") + " (" + QString::number(rows_) + "x" +
             QString::number(isComplex_ ? cols_ / 2 : cols_) + ")";
    }
    if (inScope_) {
        if (autoReload_) t += "(auto)";
        if (snap_.isLocal) t += "(local)";
        t += inSync_ ? "(sync)" : "(out-of-sync)";
        if (copyNumber_ != 0) t += QStringLiteral("(%1)").arg(copyNumber_);
        if (modified_) t += "*";
    } else {
        if (copyNumber_ != 0) t += QStringLiteral("(%1)").arg(copyNumber_);
        t += "(out-of-scope)";
    }
    return t;
}

void MoxelTableModel::updateTitle() {
    // The title belongs to the widget around the window; without one there is nowhere to show it.
    if (window_ != nullptr && window_->parentWidget() != nullptr) window_->parentWidget()->setWindowTitle(title());
}

// ---- The undo command.

SymbolModifyCommand::SymbolModifyCommand(int row, int column, const uint8_t previous[8], const uint8_t next[8],
                                         MoxelTableModel *model)
    : QUndoCommand(QObject::tr("Table data edit")), model_(model), row_(row), column_(column) {
    // Both states are kept as bytes and not as text, so undo and redo lose nothing to rounding or
    // to the cell's format.
    std::memcpy(previous_, previous, 8);
    std::memcpy(next_, next, 8);
}

void SymbolModifyCommand::undo() { model_->restoreCellValue(row_, column_, previous_); }

void SymbolModifyCommand::redo() {
    // QUndoStack calls redo as soon as a command is pushed, when setData has already stored the
    // new bytes. Later calls come from a real redo and write them.
    if (firstRedo_) {
        firstRedo_ = false;
        return;
    }
    model_->restoreCellValue(row_, column_, next_);
}
