/*
 * Shows a table model and turns keys, clicks, clipboard text and menu choices into calls on it,
 * while cell values, formats and the undo stack stay in the model. Key presses reach eventFilter
 * first, which consumes the table commands and lets other keys go on. An edit runs from
 * startEditing to endEditing and shares the edited index, the saved precision and a few flags.
 * closeEditor commits before it ends the edit, cancelEditing ends it without a commit, and a
 * change of current cell ends it too. Preferences are pushed to the model cell by cell.
 */
#include "gui/symbols/moxeltableview.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMainWindow>

#include "gui/symbols/moxelsymbolwindow.h"
#include "gui/symbols/moxeltablemodel.h"
#include "gui/symbols/symbolhost.h"

MoxelTableView::MoxelTableView(QWidget *parent) : QTableView(parent), prefs_(new MatEdPreferences) {
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    // The cell size the preferences give is kept even below the font's height.
    horizontalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setMinimumSectionSize(1);
    // The view filters its own events, so eventFilter sees a key before keyPressEvent does and can
    // stop it by returning true.
    installEventFilter(this);
    connect(this, &QTableView::doubleClicked, this, &MoxelTableView::checkAutoSizeCells);
    connect(this, &QTableView::doubleClicked, this, &MoxelTableView::startEditing);
    prefs_->setModal(true);
    connect(prefs_, &MatEdPreferences::preferencesChanged, this, &MoxelTableView::applyLocalPreferences);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &MoxelTableView::showContextMenu);
}

MoxelTableView::~MoxelTableView() {
    if (MoxelTableModel *m = tableModel()) m->releaseSnapshot();
    delete prefs_;
    delete menu_;
}

// Null when no model is set or it has another type, so callers test the result.
MoxelTableModel *MoxelTableView::tableModel() const { return qobject_cast<MoxelTableModel *>(model()); }

void MoxelTableView::loadGlobalPreferences() { prefs_->loadGlobalPreferences(); }

int MoxelTableView::showPreferencesDlg() { return prefs_->showDialog(); }

void MoxelTableView::checkAutoSizeCells(const QModelIndex &) {}

void MoxelTableView::applyLocalPreferences() {
    MoxelTableModel *m = tableModel();
    if (m == nullptr) return;
    const int height = prefs_->cellHeight(), width = prefs_->cellWidth();
    const int precision = prefs_->precision();
    // A text table gets the character format whatever the preferences say.
    const int format = m->isText() ? 4 : prefs_->cellFormat();
    const bool fit = prefs_->isFitToData();
    const int rows = m->rowCount(), cols = m->columnCount();
    // A reload lays the table out anew: fitted again to its new data.
    connect(m, &QAbstractItemModel::modelReset, this, &MoxelTableView::fitAfterReset, Qt::UniqueConnection);
    if (!fit) changeCellSize(width, height);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            m->setCellPrecision(r, c, precision);
            m->setCellFormat(r, c, format);
        }
    // Fitting comes after the loop because precision and format change the width of the text that
    // is measured.
    fitAfterReset();
}

// The preference is read on each call, so the reset connection can stay in place after fitting is
// switched off.
void MoxelTableView::fitAfterReset() {
    if (!prefs_->isFitToData()) return;
    resizeColumnsToContents();
    resizeRowsToContents();
}

void MoxelTableView::changeCellSize(int width, int height) {
    // Also the size of the rows and columns that a reload lays out anew, so
    // that the table keeps the size it was given.
    horizontalHeader()->setDefaultSectionSize(width);
    verticalHeader()->setDefaultSectionSize(height);
    const int rows = model() != nullptr ? model()->rowCount() : 0;
    const int cols = model() != nullptr ? model()->columnCount() : 0;
    for (int r = 0; r < rows; ++r) setRowHeight(r, height);
    for (int c = 0; c < cols; ++c) setColumnWidth(c, width);
}

void MoxelTableView::startEditing() {
    MoxelTableModel *m = tableModel();
    if (m == nullptr || editTriggers() == QAbstractItemView::NoEditTriggers) return;
    editing_ = true;
    cancelled_ = false;
    committedByReturn_ = false;
    // The cell is remembered here because the current index may already have moved on when
    // endEditing runs.
    edited_ = currentIndex();
    savedPrecision_ = m->cellPrecision(edited_.row(), edited_.column());
    // The editor opens on the cell's text, so the precision is raised before it opens. endEditing
    // puts the saved precision back.
    m->setCellPrecision(edited_.row(), edited_.column(), 16);
    m->setRecordEdits(true);
    openPersistentEditor(edited_);
}

void MoxelTableView::endEditing() {
    if (!editing_) return;
    // Cleared first, so that a nested call made while the editor closes or the focus moves returns
    // at once.
    editing_ = false;
    closePersistentEditor(edited_);
    if (MoxelTableModel *m = tableModel()) m->setCellPrecision(edited_.row(), edited_.column(), savedPrecision_);
    setFocus(Qt::OtherFocusReason);
}

void MoxelTableView::cancelEditing() {
    if (!editing_) return;
    cancelled_ = true;
    endEditing();
    MoxelTableModel *m = tableModel();
    uint8_t bytes[8];
    // edited_ keeps its value after endEditing, so the cell can still be addressed here. An index
    // outside the table gives false and nothing is written.
    if (m != nullptr && m->cellBytes(edited_.row(), edited_.column(), bytes))
        m->restoreCellValue(edited_.row(), edited_.column(), bytes);
}

void MoxelTableView::copySelectionToClipboard() {
    MoxelTableModel *m = tableModel();
    const QModelIndexList selected = selectionModel() != nullptr ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (m == nullptr || selected.isEmpty()) return;
    // The selection list has no promised order, so the bounding rectangle is found by minimum and
    // maximum. Rows 2 to 3 and columns 1 to 2 give two lines of two fields, each line ended by a
    // newline, the last one included.
    int top = selected.first().row(), bottom = top, left = selected.first().column(), right = left;
    for (const QModelIndex &i : selected) {
        top = qMin(top, i.row());
        bottom = qMax(bottom, i.row());
        left = qMin(left, i.column());
        right = qMax(right, i.column());
    }
    QString text;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) {
            if (c > left) text += '\t';
            text += m->cellText(r, c, true, true);
        }
        text += '\n';
    }
    QApplication::clipboard()->setText(text);
}

void MoxelTableView::pasteClipboard() {
    MoxelTableModel *m = tableModel();
    if (m == nullptr || editTriggers() == QAbstractItemView::NoEditTriggers || selectionModel() == nullptr) return;
    const QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty()) return;
    // The block is laid out from the top left of the first selected range, whatever the size of
    // the selection.
    const QModelIndex start = selection.first().topLeft();
    // Skipping empty parts keeps the final newline from adding a row. An empty line inside the
    // text is dropped as well, and the lines below it move up.
    const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    m->beginPasteMacro();
    QString errors;
    for (int k = 1; k <= lines.size() && start.row() + k - 1 < m->rowCount(); ++k) {
        const QStringList fields = lines[k - 1].split('\t', Qt::KeepEmptyParts);
        // Empty fields are kept so that later ones stay in their columns. Fields past the edge are
        // ignored: in a table of 5 columns, a paste at column 4 stores field 1 (4 < 5) and stops
        // at field 2 (5 < 5 fails).
        for (int f = 1; f <= fields.size() && start.column() + f - 1 < m->columnCount(); ++f) {
            // A refused field doesn't stop the paste. Its position is reported counting from 1
            // within the pasted block, not within the table. Trimming also removes a carriage
            // return left at a line's end.
            if (!m->setCellValue(start.row() + k - 1, start.column() + f - 1, fields[f - 1].trimmed()))
                errors += tr("Failed to paste data to %1, %2\n").arg(k).arg(f);
        }
    }
    // Closed before the error message is shown. An early return added between begin and end would
    // leave the macro open.
    m->endPasteMacro();
    if (!errors.isEmpty()) SymbolHost::message(SymbolHost::MessageKind::Critical, nullptr, tr("Error"), errors);
    m->refreshAll();
}

void MoxelTableView::deleteSelection() {
    MoxelTableModel *m = tableModel();
    if (m == nullptr || selectionModel() == nullptr) return;
    m->beginPasteMacro();
    for (const QModelIndex &i : selectionModel()->selectedIndexes()) m->clearCell(i.row(), i.column());
    m->endPasteMacro();
}

void MoxelTableView::showContextMenu(const QPoint &pos) {
    // popup returns at once, so the menu has to outlive this call. It is kept in menu_ and
    // replaced at the next request.
    delete menu_;
    menu_ = new QMenu(tr("View"), this);
    MoxelTableModel *m = tableModel();
    menu_->addAction(tr("Copy"), this, &MoxelTableView::copySelectionToClipboard);
    menu_->addAction(tr("Paste"), this, &MoxelTableView::pasteClipboard);
    menu_->addSeparator();
    if (m != nullptr) {
        menu_->addAction(tr("Undo"), m, &MoxelTableModel::undoStackUndoAction);
        menu_->addAction(tr("Redo"), m, &MoxelTableModel::undoStackRedoAction);
    }
    menu_->popup(viewport()->mapToGlobal(pos));
}

void MoxelTableView::focusInEvent(QFocusEvent *event) {
    // The dock (the parent of the view's window) makes its symbol active.
    QWidget *window = parentWidget();
    if (auto *dock = qobject_cast<MSymDockWidget *>(window != nullptr ? window->parentWidget() : nullptr))
        dock->updateActiveSymbol(true);
    QTableView::focusInEvent(event);
}

void MoxelTableView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    cancelled_ = false;
    // Must come before the model learns the new current cell, so that the old cell gets its
    // precision back first.
    endEditing();
    if (MoxelTableModel *m = tableModel()) {
        m->setCurrentCell(current);
        m->updateStatus();
    }
    QTableView::currentChanged(current, previous);
}

void MoxelTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    // A revert hint counts as a cancel unless Return has already marked the edit as committed.
    if (hint == QAbstractItemDelegate::RevertModelCache && !committedByReturn_) {
        cancelEditing();
        return;
    }
    // Recording is set before the commit because the commit is what writes to the model. The
    // commit in turn needs the editor that endEditing closes.
    if (MoxelTableModel *m = tableModel()) m->setRecordEdits(!cancelled_);
    commitData(editor);
    endEditing();
}

bool MoxelTableView::eventFilter(QObject *watched, QEvent *event) {
    MoxelTableModel *m = tableModel();
    if (watched != this || event->type() != QEvent::KeyPress || m == nullptr)
        return QTableView::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is dropped so that arrows carrying it still match. The exact comparison
    // below means that Ctrl+Shift+C is not a copy.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    const int k = key->key();
    if ((ctrl && k == Qt::Key_C) || k == Qt::Key_Copy) {
        copySelectionToClipboard();
        return true;
    }
    if ((ctrl && k == Qt::Key_V) || k == Qt::Key_Paste) {
        pasteClipboard();
        return true;
    }
    if (ctrl && k == Qt::Key_Z) {
        m->undoStackUndoAction();
        return true;
    }
    if (ctrl && k == Qt::Key_Y) {
        m->undoStackRedoAction();
        return true;
    }
    // Shift+Tab arrives as Backtab, hence both keys. The event belongs to the caller, so receivers
    // of the signal must use it during the call.
    if ((k == Qt::Key_Tab || k == Qt::Key_Backtab) &&
        (ctrl || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
        emit navbarEventCaught(event);
        return true;
    }
    if (k == Qt::Key_Backspace || k == Qt::Key_Delete) {
        deleteSelection();
        return true;
    }
    if (ctrl && k == Qt::Key_Up) {
        m->previousSlice();
        return true;
    }
    if (ctrl && k == Qt::Key_Down) {
        m->nextSlice();
        return true;
    }
    if (k == Qt::Key_Escape) {
        if (editing_) cancelled_ = true;
        cancelEditing();
    } else if (k == Qt::Key_Return) {
        if (editing_) {
            committedByReturn_ = true;
            endEditing();
        } else {
            startEditing();
        }
    }
    // Codes 33 to 126 are the printable ASCII keys without space: the digit 5 is 53 and opens the
    // editor. Return and Escape lie far above the range, so they don't start a second edit here.
    // Returning false passes the key on to normal handling.
    if (k >= 33 && k <= 126 && !editing_) startEditing();
    return false;
}
