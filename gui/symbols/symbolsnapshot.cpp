/*
 * Turns a symbol reference into a flat snapshot that the editor can show, and refreshes the open
 * tables when the engine rests. Loading and peeking share one routine, which checks the idle gate,
 * resolves the reference, records kind and shape, and then copies the data or points at it.
 * Scalars are reshaped into 1x1 matrices and sparse values into a dense list of entries, so tables
 * deal with fewer layouts. Both the snapshot routine and the reload give up while the engine is
 * busy, because values may then change or vanish.
 */
#include "gui/symbols/symbolsnapshot.h"

#include <cstdlib>
#include <cstring>

#include "gui/symbols/matrixeditor.h"
#include "gui/symbols/moxeltablemodel.h"
#include "gui/symbols/symbolhost.h"
#include "uidebug.h"

namespace {

// The length of a NUL-terminated text inside a block of at most limit bytes.
uint64_t bounded_length(const char *text, uint64_t limit) {
    // The search stops at the limit, so a text without a NUL does not lead it out of the block.
    if (text == nullptr) return 0;
    const void *nul = std::memchr(text, 0, limit);
    return nul == nullptr ? limit : uint64_t(static_cast<const char *>(nul) - text);
}

void out_of_memory(QWidget *parent) {
    SymbolHost::message(SymbolHost::MessageKind::Critical, parent, QObject::tr("Error"), QObject::tr("Out of memory"));
}

}  // namespace

int64_t SymbolSnapshot::dataSize() const {
    const uint64_t block = value != nullptr ? value->words * 8 : 0;
    switch (type) {
    case TYPE_MATRIX:
        // Widening rows first keeps the whole product in 64 bits. A complex 3x2 matrix takes 3 * 2
        // * 2 * 8 = 96 bytes.
        return int64_t(rows) * cols * (isComplex + 1) * 8;
    case TYPE_STRING: {
        if (value == nullptr || value->data == nullptr) return 0;
        return int64_t(bounded_length(reinterpret_cast<const char *>(value->data), block)) + 1;
    }
    case TYPE_STRING_ARRAY: {
        // A table of 16-byte entries comes first and the text follows it. The last entry marks the
        // end of the text: for 2x1 strings with a last offset of 4 and length of 3, the size is 32
        // + 4 + 3 = 39.
        const int64_t table = int64_t(rows) * cols * 16;
        if (value == nullptr || value->data == nullptr || rows * int64_t(cols) == 0) return table;
        const auto *entries = reinterpret_cast<const sa_entry *>(value->data);
        const sa_entry &last = entries[int64_t(rows) * cols - 1];
        return table + int64_t(last.offset + last.length);
    }
    case TYPE_ARRAY: {
        // For an array, rows holds the number of dimensions, and the block starts with that many
        // orders. The check against words keeps the loop below inside the block. Orders 2, 3 and 4
        // give 24 elements, so a real array takes (3 + 24) * 8 = 216 bytes.
        if (value == nullptr || value->data == nullptr || rows <= 0 || uint64_t(rows) > value->words) return 0;
        uint64_t elements = 1;
        for (int32_t k = 0; k < rows; ++k) elements *= uint64_t(value->data[k]);
        return int64_t((uint64_t(rows) + elements * (isComplex ? 2 : 1)) * 8);
    }
    case TYPE_SPARSE:
        return uidebug_sparse_count(value) * (isComplex + 3) * 8;
    default:
        return 0;
    }
}

namespace {

// The snapshot rules. A copy owns a copy of the value's data; a peek reads
// the value's block in place (only a scalar and a sparse entry list get
// blocks of their own, and *owned says whether data is one) and shows no
// procedure warning.
int take_snapshot(const QString &reference, SymbolSnapshot *s, bool copy, QWidget *parent, bool *owned) {
    std::memset(s, 0, sizeof *s);
    *owned = false;
    const QByteArray text = reference.toLocal8Bit();
    if (text.size() >= int(sizeof s->name)) return -1;
    // No terminator is copied: the size check leaves at least one byte of the zeroed name free for
    // it.
    std::memcpy(s->name, text.constData(), size_t(text.size()));
    // Values may only be read while no command or debugger step runs.
    if (!SymbolHost::engineIdle()) return -1;
    s->value = resolve_symbol_reference(SymbolHost::session(), text.constData(), &s->isLocal, &s->isScalarMember);
    matdesc *v = s->value;
    if (v == nullptr) return -1;
    const uint32_t code = md_type(v->flags);
    s->words = v->words;
    // Structures report just their shape; data stays null and nothing is owned.
    if (code == TYPE_STRUCT) {
        const auto *sd = reinterpret_cast<const strucdesc *>(v);
        s->rows = int32_t(sd->rows);
        s->cols = int32_t(sd->scol);
        s->type = TYPE_STRUCT;
        return 0;
    }
    s->rows = s->loadedRows = int32_t(v->rows);
    s->cols = s->loadedCols = int32_t(v->cols);
    s->type = int32_t(code);
    s->isComplex = (v->flags & MD_COMPLEX) != 0 ? 1 : 0;
    s->isSparse = 0;
    // The original kind stays in code, while the changed type makes dataSize return 0.
    if ((v->flags & MD_EMPTY) != 0) s->type = SNAPSHOT_EMPTY;
    // A scalar sits inside the value record itself, so even a peek gets its own 8-byte block here.
    if (s->type == TYPE_SCALAR || s->isScalarMember) {
        s->data = static_cast<double *>(std::malloc(8));
        if (s->data == nullptr) {
            out_of_memory(parent);
            return -2;
        }
        *owned = true;
        std::memcpy(s->data, &v->scalar, 8);
        s->bytes = 8;
        s->type = TYPE_MATRIX;
        s->rows = s->cols = 1;
        return 0;
    }
    // loadedCols keeps the engine's own column count; the table shows a string as one column.
    if (s->type == TYPE_STRING) s->cols = 1;
    switch (s->type) {
    case TYPE_MATRIX:
    case TYPE_STRING:
    case TYPE_STRING_ARRAY:
    case TYPE_ARRAY:
    case TYPE_SPARSE:
    case SNAPSHOT_EMPTY:
        break;
    case TYPE_PROC:
        if (!copy) return -1;
        SymbolHost::message(SymbolHost::MessageKind::Warning, nullptr, QObject::tr("Warning"),
                            QObject::tr("Cannot open proc in symbol editor."));
        return -1;
    default:
        return -1;
    }
    // dataSize reads type, shape, complexity and value from the snapshot, so all of them must be
    // set before this call.
    const int64_t size = s->dataSize();
    s->bytes = size;
    if (copy || code == TYPE_SPARSE) {
        // At least one word, so that an empty block is still a block.
        s->data = static_cast<double *>(std::malloc(size_t(size > 8 ? size : 8)));
        if (s->data == nullptr) {
            out_of_memory(parent);
            return -2;
        }
        *owned = true;
    }
    if (code == TYPE_SPARSE) {
        const int64_t n = uidebug_sparse_count(v);
        if ((v->flags & MD_EMPTY) != 0 || n == 0) return -1;
        auto *scratch = static_cast<double *>(std::malloc(size_t(size)));
        if (scratch == nullptr) {
            out_of_memory(parent);
            return -2;
        }
        // The entries arrive as consecutive columns of n numbers: k is 3 for real values and 4 for
        // complex ones, whose first block takes 2n. With n = 5 and real values, the three blocks
        // start at 0, 5 and 10. The transposed copy then puts each entry in a row of its own.
        const int k = s->isComplex ? 4 : 3;
        const int status = uidebug_sparse_entries(v, UIDEBUG_SPARSE_ONE_BASE, scratch, scratch + (k - 2) * n,
                                                  scratch + (k - 1) * n);
        if (status != 0) {
            std::free(scratch);
            return status;
        }
        uidebug_copy_transposed(scratch, k, n, s->data);
        std::free(scratch);
        s->rows = int32_t(n);
        s->cols = k;
        s->isSparse = 1;
        s->isComplex = 0;
        return 0;
    }
    if (!copy)
        s->data = v->data;
    else if (size > 0 && v->data != nullptr)
        std::memcpy(s->data, v->data, size_t(size));
    return 0;
}

}  // namespace

int MatrixEditor::loadSymbol(const QString &reference, SymbolSnapshot *snapshot) {
    // The flag can be dropped because a copying load leaves data either null or pointing to a
    // block of its own.
    bool owned;
    return take_snapshot(reference, snapshot, true, nullptr, &owned);
}

int MatrixEditor::peekSymbol(const QString &reference, SymbolSnapshot *snapshot, QWidget *parent, bool *owned) {
    return take_snapshot(reference, snapshot, false, parent, owned);
}



// A real sparse value with five entries reads "[5x3] - Sparse Matrix", since the snapshot's shape
// is that of the entry list.
QString MatrixEditor::symbolWindowTitle(const SymbolSnapshot &s) {
    QString kind;
    switch (s.type) {
    case TYPE_MATRIX: kind = QObject::tr("Matrix"); break;
    case TYPE_STRING: kind = QObject::tr("String"); break;
    case TYPE_STRING_ARRAY: kind = QObject::tr("String Array"); break;
    case TYPE_ARRAY: kind = QObject::tr("Array"); break;
    case TYPE_STRUCT: kind = QObject::tr("Struct"); break;
    case TYPE_SPARSE: kind = QObject::tr("Sparse Matrix"); break;
    default: break;
    }
    return QString::fromLocal8Bit(s.name) + " - [" + QString::number(s.rows) + "x" + QString::number(s.cols) +
           "] - " + kind;
}

void MatrixEditor::reloadAutoReloadViews() {
    if (!SymbolHost::engineIdle()) return;
    const QList<MoxelTableModel *> models = MoxelTableModel::openModels();
    // A table with unsaved edits is compared, never reloaded over its edits.
    for (MoxelTableModel *m : models)
        if (m->autoReload() && !m->isModified()) m->loadVariable(false);
    // The comparison runs after the reloads, so a table that was just refreshed is checked with
    // its new contents.
    for (MoxelTableModel *m : models) m->checkWorkspaceValue();
}
