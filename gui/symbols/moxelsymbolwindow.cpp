/*
 * Shows one open symbol in a window with a table and, for a structure, a tree of its members,
 * inside a dock that reports focus and closing by signals. setTable attaches view and model; a
 * structure snapshot then goes through buildStructTree and the recursive addMemberItems.
 * Double-clicking a leaf turns its path into a reference, loads that member and hands the snapshot
 * to the table model, while a structure array asks for another element. The tree works on copies
 * of the member records held in blocks_, and memberMap_ remembers the chosen element of a
 * structure array by its path.
 */
#include "gui/symbols/moxelsymbolwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <cstdlib>
#include <cstring>

#include "gui/symbols/matrixeditor.h"
#include "gui/symbols/moxeltablemodel.h"
#include "gui/symbols/moxeltableview.h"
#include "gui/symbols/symbolhost.h"

namespace {

// Set on structure items alone; for another item the role is empty and item_record gives null.
constexpr int ITEM_RECORD_ROLE = Qt::UserRole;

matdesc *item_record(const QTreeWidgetItem *item) {
    return static_cast<matdesc *>(item->data(0, ITEM_RECORD_ROLE).value<void *>());
}

// A structure value sits in the same bytes as a matdesc and is read through the other layout, so a
// change to gsep here changes the matdesc it came from.
const strucdesc &as_struct(const matdesc &m) { return reinterpret_cast<const strucdesc &>(m); }
strucdesc &as_struct(matdesc &m) { return reinterpret_cast<strucdesc &>(m); }

bool is_array(const matdesc &m) { return as_struct(m).rows > 1 || as_struct(m).scol > 1; }

// The bytes of all member records of a structure value (every element).
size_t member_bytes(const matdesc &m) {
    // A 2x3 structure with 4 members has 2 * 3 * 4 = 24 member records. Without records or with a
    // zero order the size is 0, which keepBlock accepts together with a null source.
    const strucdesc &s = as_struct(m);
    if (s.gsep == nullptr || s.member_count <= 0 || s.rows <= 0 || s.scol <= 0) return 0;
    return size_t(s.rows) * size_t(s.scol) * size_t(s.member_count) * sizeof(struct_member);
}

}  // namespace

MoxelSymbolWindow::MoxelSymbolWindow(QObject *page, QWidget *parent) : QMainWindow(parent), page_(page) {
    createActions();
}

// The tree is destroyed later, with the window's children. Its items hold addresses in these
// blocks as plain void pointers and do not follow them while they are deleted.
MoxelSymbolWindow::~MoxelSymbolWindow() {
    delete structRecord_;
    for (void *block : blocks_) std::free(block);
}

void MoxelSymbolWindow::createActions() {
    // A null icon gives a text-only action. The window is the parent of the actions, so they live
    // as long as it does, whichever menus and tool bars show them.
    auto action = [this](const QString &text, const char *icon, const QString &tip, void (MoxelSymbolWindow::*slot)()) {
        auto *a = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, this) : new QAction(text, this);
        a->setStatusTip(tip);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QAction *dec = action(tr("&Dec"), nullptr, tr("Decimal"), &MoxelSymbolWindow::formatCellsDec);
    QAction *sci = action(tr("&Sci"), nullptr, tr("Scientific"), &MoxelSymbolWindow::formatCellsSci);
    QAction *hex = action(tr("&Hex"), nullptr, tr("Hexidecimal"), &MoxelSymbolWindow::formatCellsHex);
    QAction *chr = action(tr("&Chr"), nullptr, tr("String"), &MoxelSymbolWindow::formatCellsChar);
    QAction *save = action(tr("&Save"), ":/images/new.png", tr("Save"), &MoxelSymbolWindow::saveSymbol);
    autoReloadAction_ = action(tr("&Auto-reload"), nullptr, tr("Toggle Auto-Reload"), &MoxelSymbolWindow::toggleAutoReload);
    autoReloadAction_->setCheckable(true);
    autoReloadAction_->setChecked(false);
    QAction *reload = action(tr("&Reload"), ":/images/save.png", tr("Reload"), &MoxelSymbolWindow::reloadSymbol);

    toolBar_ = addToolBar(tr("Matrix Toolbar"));
    prefsMenu_ = new QMenu(tr("&Preferences"), this);
    for (QAction *a : {dec, sci, hex, chr}) {
        toolBar_->addAction(a);
        prefsMenu_->addAction(a);
    }
    // Neither menu is put in the menu bar here; showMenus does that once the dock floats.
    symbolsMenu_ = new QMenu(tr("&Symbols"), this);
    symbolsMenu_->addAction(save);
    symbolsMenu_->addAction(autoReloadAction_);
    symbolsMenu_->addAction(reload);
    treeMenu_ = new QMenu(this);
}

void MoxelSymbolWindow::setTable(MoxelTableView *view, MoxelTableModel *model) {
    view_ = view;
    model_ = model;
    connect(model, &MoxelTableModel::focusModelIndex, view, &QAbstractItemView::setCurrentIndex);
    if (model->snapshot().type == TYPE_STRUCT) {
        // Must come before the tree is built: addMemberItems looks its items up by path, and an
        // element chosen in an earlier structure would be applied to a member with the same path.
        memberMap_.clear();
        buildStructTree(model->snapshot());
    }
}

void MoxelSymbolWindow::formatCells(int code) {
    // A view has no selection model until a model is set on it.
    if (view_ == nullptr || model_ == nullptr || view_->selectionModel() == nullptr) return;
    for (const QModelIndex &i : view_->selectionModel()->selectedIndexes()) model_->setCellFormat(i.row(), i.column(), code);
}

void MoxelSymbolWindow::formatCellsDec() { formatCells(CELL_DECIMAL); }
void MoxelSymbolWindow::formatCellsSci() { formatCells(CELL_SCIENTIFIC); }
void MoxelSymbolWindow::formatCellsHex() { formatCells(CELL_HEX); }
void MoxelSymbolWindow::formatCellsChar() { formatCells(CELL_CHAR); }

void MoxelSymbolWindow::saveSymbol() {
    if (model_ == nullptr) return;
    model_->saveSymbolModel();
    statusBar()->showMessage(tr("Saved Symbol ") + model_->symbolName(), 3000);
}

void MoxelSymbolWindow::toggleAutoReload() {
    if (model_ != nullptr) model_->toggleAutoReload();
}

void MoxelSymbolWindow::reloadSymbol() {
    if (model_ != nullptr) model_->loadVariable(true);
}

void MoxelSymbolWindow::showStatus(const QString &text) { statusBar()->showMessage(text, 3000); }

// Called when the dock closes, so that the table's memory goes at once instead of with the
// deferred deletion of the window.
void MoxelSymbolWindow::releaseTable() {
    if (model_ != nullptr) model_->releaseSnapshot();
}

void MoxelSymbolWindow::showMenus() {
    if (symbolsMenu_ == nullptr || prefsMenu_ == nullptr) return;
    // Clearing takes the two menus out of the bar without deleting them, as the window owns them;
    // they can be added again each time the dock floats.
    menuBar()->clear();
    menuBar()->addMenu(symbolsMenu_);
    menuBar()->addMenu(prefsMenu_);
}

QString MoxelSymbolWindow::memberLabel(const struct_member &m) {
    // The name field is 36 bytes and may fill them all; the extra zero byte ends the text in that
    // case.
    char name[37] = {};
    std::memcpy(name, m.name, 36);
    const QString n = QString::fromLocal8Bit(name);
    const matdesc &v = m.value;
    // The type in the value's flags wins; the member's own kind decides only where the flags hold
    // type 0.
    const uint32_t kind = md_type(v.flags) != 0 ? md_type(v.flags) : uint32_t(m.kind);
    switch (kind) {
    case TYPE_MATRIX:
        return QStringLiteral("%1 [%2x%3] (matrix)").arg(n).arg(v.rows).arg(v.cols);
    case TYPE_PROC:
        return QStringLiteral("%1 (proc)").arg(n);
    case TYPE_STRING:
        return QStringLiteral("%1 [%2] (string)").arg(n).arg(v.cols);
    case TYPE_STRING_ARRAY:
        return QStringLiteral("%1 [%2x%3] (str array)").arg(n).arg(v.rows).arg(v.cols);
    case TYPE_SCALAR:
        return QStringLiteral("%1 (scalar)").arg(n);
    case TYPE_ARRAY: {
        QStringList orders;
        // An array keeps its orders as the first numbers of its data, v.rows of them: 2, 3, 4
        // gives "x [2x3x4] (array)". The test against words stops the loop at the end of a shorter
        // block.
        for (int64_t k = 0; v.data != nullptr && k < v.rows && uint64_t(k) < v.words; ++k)
            orders << QString::number(v.data[k], 'g', 6);
        return QStringLiteral("%1 [%2] (array)").arg(n, orders.join("x"));
    }
    case TYPE_STRUCT:
        // The bracket follows the name without a space, unlike in the matrix label. memberPath
        // depends on this: a cut at the space keeps the index, a cut at the bracket drops it.
        if (is_array(v))
            return QStringLiteral("%1[1,1] (%2x%3) (struct)").arg(n).arg(as_struct(v).rows).arg(as_struct(v).scol);
        return QStringLiteral("%1 (struct)").arg(n);
    case TYPE_SPARSE:
        return QStringLiteral("%1 [%2x%3] (sparse)").arg(n).arg(v.rows).arg(v.cols);
    default:
        return QStringLiteral("%1 (other)").arg(n);
    }
}

// Take "t[1,1] (2x2) (struct)" under "s[2,1] (3x2) (struct)". Cut at the space, the path is
// "s[2,1].t[1,1]", a reference to the chosen element; cut at the bracket it is "s.t", the
// memberMap_ key, which stays the same whichever elements are chosen. A label without the cut
// character is used whole, so a key can hold " (struct)" and is no reference.
QString MoxelSymbolWindow::memberPath(const QTreeWidgetItem *item, bool cutAtBracket) {
    const QChar cut = cutAtBracket ? '[' : ' ';
    auto head = [cut](const QTreeWidgetItem *i) {
        const QString t = i->text(0);
        const int at = t.indexOf(cut);
        return at < 0 ? t : t.left(at);
    };
    QString path = head(item);
    for (const QTreeWidgetItem *a = item->parent(); a != nullptr; a = a->parent()) path = head(a) + "." + path;
    return path;
}

// Copies bytes into a block that lives until the window is destroyed, including blocks that a
// rebuilt branch no longer uses. At least one byte is allocated, so null means out of memory and
// never an empty source.
void *MoxelSymbolWindow::keepBlock(const void *source, size_t bytes) {
    void *block = std::malloc(bytes > 0 ? bytes : 1);
    if (block == nullptr) return nullptr;
    if (bytes > 0) std::memcpy(block, source, bytes);
    blocks_.append(block);
    return block;
}

void MoxelSymbolWindow::buildStructTree(const SymbolSnapshot &snapshot) {
    delete tree_;
    tree_ = new QTreeWidget;
    tree_->setHeaderHidden(true);
    snapshot_ = &snapshot;
    value_ = snapshot.value;
    delete structRecord_;
    structRecord_ = new matdesc(*value_);
    // The copied record still points at the workspace's member records; it gets a copy of them
    // here, so that choosing another element moves a pointer of the window's own.
    as_struct(*structRecord_).gsep =
        static_cast<struct_member *>(keepBlock(as_struct(*value_).gsep, member_bytes(*value_)));
    auto *dock = new QDockWidget(QString::fromLocal8Bit(snapshot.name), this);
    const strucdesc &s = as_struct(*structRecord_);
    QString text = QString::fromLocal8Bit(snapshot.name);
    if (is_array(*structRecord_)) text += QStringLiteral("[1,1] (%1x%2)").arg(s.rows).arg(s.scol);
    text += QStringLiteral(" (struct)");
    auto *top = new QTreeWidgetItem(tree_, QStringList(text));
    top->setData(0, ITEM_RECORD_ROLE, QVariant::fromValue<void *>(structRecord_));
    // In a memberMap_ entry, rows and cols are the chosen element's indices, counted from 1, not
    // the orders of the array. Its record pointer stays at the first element.
    matdesc element = *structRecord_;
    element.rows = element.cols = 1;
    memberMap_.insert(memberPath(top, is_array(*structRecord_)), element);
    addMemberItems(top, structRecord_);
    // Expanding affects the items that exist now, so it follows the filling of the tree.
    tree_->expandAll();
    dock->setWidget(tree_);
    addDockWidget(Qt::LeftDockWidgetArea, dock, Qt::Vertical);
    // addSymbolTable handles the double click and toggles the expansion itself; with the built-in
    // behaviour left on, an item would open and close again.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree_, &QWidget::customContextMenuRequested, this, &MoxelSymbolWindow::showStructTreeMenu);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &MoxelSymbolWindow::addSymbolTable);
}

// Adds the members of one element, the first member_count records at gsep, and calls itself for
// nested structures. For an array the caller must have moved gsep to the chosen element already.
void MoxelSymbolWindow::addMemberItems(QTreeWidgetItem *parent, matdesc *record) {
    strucdesc &s = as_struct(*record);
    if (s.gsep == nullptr) return;
    for (int32_t i = 0; i < s.member_count; ++i) {
        const struct_member &m = s.gsep[i];
        auto *item = new QTreeWidgetItem(parent, QStringList(memberLabel(m)));
        // Other members stay leaves without a record; a double click loads them from the workspace
        // by path.
        if (md_type(m.value.flags) != TYPE_STRUCT) continue;
        // A record of the window's own for the nested structure, over a copy
        // of its member records; the member itself keeps the workspace's
        // pointer, so that rebuilding these items copies from the start.
        auto *v = static_cast<matdesc *>(keepBlock(&m.value, sizeof(matdesc)));
        if (v == nullptr) continue;
        as_struct(*v).gsep = static_cast<struct_member *>(keepBlock(as_struct(m.value).gsep, member_bytes(m.value)));
        item->setData(0, ITEM_RECORD_ROLE, QVariant::fromValue<void *>(v));
        if (is_array(*v)) {
            const QString path = memberPath(item, true);
            auto found = memberMap_.find(path);
            if (found != memberMap_.end()) {
                // The remembered element, in the records copied just now.
                const int64_t r = found->rows, c = found->cols;
                // Taken before gsep is moved below, so that the entry holds the start of the new
                // copy and changeStructIndices can count from the first element again.
                found->data = v->data;
                // Elements are stored row by row, member_count records each. With 4 members and 3
                // columns, element 2,3 starts 4 * (1 * 3 + 2) = 20 records on.
                as_struct(*v).gsep += as_struct(*v).member_count * ((r - 1) * as_struct(*v).scol + (c - 1));
                QString t = item->text(0);
                const int open = t.indexOf('['), close = t.indexOf(']');
                // Replaces the text between the first brackets, "t[1,1] (2x3) (struct)" becoming
                // "t[2,3] (2x3) (struct)". The references of the members below are built from this
                // label.
                if (open >= 0 && close > open) t = t.left(open + 1) + QStringLiteral("%1,%2").arg(r).arg(c) + t.mid(close);
                item->setText(0, t);
            } else {
                matdesc element = *v;
                element.rows = element.cols = 1;
                memberMap_.insert(path, element);
            }
        }
        addMemberItems(item, v);
    }
}

// A leaf below the top item is loaded into the table, a structure array asks for new indices, and
// another structure opens or closes. The top item is never loaded here, even when it has no
// members.
void MoxelSymbolWindow::addSymbolTable(QTreeWidgetItem *item, int) {
    if (item == nullptr) return;
    if (item->parent() != nullptr && item->childCount() == 0) {
        // A structure that got no children has no cells to show.
        if (item->text(0).endsWith(QLatin1String("(struct)"))) return;
        SymbolSnapshot snapshot;
        if (MatrixEditor::loadSymbol(memberPath(item, false), &snapshot) != 0) {
            std::free(snapshot.data);
            SymbolHost::message(SymbolHost::MessageKind::Critical, this, tr("Error"), tr("Could not open symbol"));
            return;
        }
        if (parentWidget() != nullptr) parentWidget()->setWindowTitle(MatrixEditor::symbolWindowTitle(snapshot));
        // The same view serves one member after another, so the triggers are set both ways:
        // matrices and arrays can be edited, the other types only looked at.
        if (view_ != nullptr)
            view_->setEditTriggers(snapshot.type == TYPE_MATRIX || snapshot.type == TYPE_ARRAY
                                       ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                       : QAbstractItemView::NoEditTriggers);
        // The model takes over the snapshot's data block and frees it later; without a model it
        // has to be freed here.
        if (model_ != nullptr)
            model_->loadSnapshot(snapshot);
        else
            std::free(snapshot.data);
        return;
    }
    if (item->text(0).contains('['))
        changeStructIndices();
    else
        item->setExpanded(!item->isExpanded());
}

// Takes the tree's first selected item instead of an argument, which lets the double click and the
// context menu share it.
void MoxelSymbolWindow::changeStructIndices() {
    // The element's records are read from the workspace: only while idle.
    if (tree_ == nullptr || !SymbolHost::engineIdle()) return;
    const QList<QTreeWidgetItem *> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem *item = selected.first();
    const QString text = item->text(0);
    if (!text.contains('[')) return;
    const QString name = text.left(text.indexOf('[')).trimmed();
    // For "s[1,1] (2x3) (struct)" the name is "s" and the prefilled answer "1,1".
    const QString prefill = text.mid(text.indexOf('[') + 1, text.lastIndexOf(']') - text.indexOf('[') - 1);
    QString answer;
    if (!SymbolHost::askText(this, tr("Enter Indices"), tr("Indices (e.g. 1,1)"), prefill, &answer) ||
        answer.isEmpty())
        return;
    // Empty parts are kept, so "1," still has two parts and is reported as a bad second index,
    // while "1" fails the count.
    const QStringList parts = answer.trimmed().split(',', Qt::KeepEmptyParts);
    auto fail = [this](const QString &message) {
        SymbolHost::message(SymbolHost::MessageKind::Critical, this, tr("Error"), message);
    };
    if (parts.size() != 2) return fail(tr("Invalid indice format. Please enter as 1,1"));
    bool ok = false;
    const int row = parts[0].toInt(&ok, 10);
    if (!ok) return fail(tr("First index is not a number"));
    const int col = parts[1].toInt(&ok, 10);
    if (!ok) return fail(tr("Second index is not a number"));
    matdesc *record = item_record(item);
    if (record == nullptr) return;
    strucdesc &s = as_struct(*record);
    // Checked before the children are removed, so that a wrong index leaves the tree as it was.
    if (row < 1 || row > s.rows || col < 1 || col > s.scol) return fail(tr("Array index out of bounds."));
    qDeleteAll(item->takeChildren());
    const QString path = memberPath(item, true);
    auto found = memberMap_.find(path);
    if (found == memberMap_.end()) return;
    // Remembered for later: when an enclosing structure changes its element and this item is made
    // anew, addMemberItems finds these indices under the same path.
    found->rows = row;
    found->cols = col;
    // Counts from the entry's pointer, since the item's own gsep may already have been moved by an
    // earlier choice. With 2 members and 3 columns, element 2,1 starts 2 * (1 * 3 + 0) = 6 records
    // on.
    s.gsep = as_struct(*found).gsep + int64_t(s.member_count) * ((row - 1) * s.scol + (col - 1));
    item->setText(0, name + "[" + QString::number(row) + "," + QString::number(col) + "] (" +
                         QString::number(s.rows) + "x" + QString::number(s.scol) + ") (struct)");
    item->setData(0, ITEM_RECORD_ROLE, QVariant::fromValue<void *>(record));
    addMemberItems(item, record);
    tree_->expandAll();
}

void MoxelSymbolWindow::showStructTreeMenu(const QPoint &pos) {
    if (tree_ == nullptr) return;
    const QList<QTreeWidgetItem *> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    const QString text = selected.first()->text(0);
    if (!text.endsWith(QLatin1String("(struct)")) || !text.contains('[')) return;
    // Deletes the action of the previous popup and its connection with it; otherwise the menu
    // would grow by one entry each time.
    treeMenu_->clear();
    QAction *change = treeMenu_->addAction(QIcon(QStringLiteral(":/images/new.png")), tr("&Change Indices"));
    change->setStatusTip(tr("Change Indices"));
    connect(change, &QAction::triggered, this, &MoxelSymbolWindow::changeStructIndices);
    // The position is in viewport coordinates. popup returns at once, which is why the menu is a
    // member and not a local object.
    treeMenu_->popup(tree_->viewport()->mapToGlobal(pos));
}

MSymDockWidget::MSymDockWidget(const QString &title, QWidget *parent) : QDockWidget(title, parent) {
    // The dock filters its own events, which is how eventFilter notices that it has been floated
    // or docked.
    installEventFilter(this);
    connect(this, &QDockWidget::visibilityChanged, this, &MSymDockWidget::updateActiveSymbol);
}

// Qt also reports a dock as visible when its tab is selected, so switching tabs makes the symbol
// the active one.
void MSymDockWidget::updateActiveSymbol(bool visible) {
    if (visible) emit receivingFocus(this);
}

void MSymDockWidget::focusInEvent(QFocusEvent *event) {
    emit receivingFocus(this);
    QDockWidget::focusInEvent(event);
}

// Listeners to needDeletion still get a complete dock: deleteLater destroys it only back in the
// event loop, after the base class has handled the event too.
void MSymDockWidget::closeEvent(QCloseEvent *event) {
    if (auto *window = qobject_cast<MoxelSymbolWindow *>(widget())) window->releaseTable();
    emit needDeletion(this);
    deleteLater();
    QDockWidget::closeEvent(event);
}

// Runs for each event of the dock but acts only when the floating state differs from menusShown_.
// The flag is changed first, because changing the menu bar can send the dock further events and
// lead back here.
bool MSymDockWidget::eventFilter(QObject *watched, QEvent *event) {
    auto *window = qobject_cast<MoxelSymbolWindow *>(widget());
    if (window != nullptr) {
        if (isFloating() && !menusShown_) {
            menusShown_ = true;
            window->showMenus();
        } else if (!isFloating() && menusShown_) {
            menusShown_ = false;
            window->menuBar()->clear();
        }
    }
    return QDockWidget::eventFilter(watched, event);
}
