/*
 * Runs the symbol page: a tree of the workspace's symbols on the left and a dock area of table
 * windows in the centre. A refresh walks the globals of the engine session, sorts them into
 * categories and hangs preview rows or structure members below them. A double click, a menu entry
 * or a typed name leads to addNewTable, which loads a snapshot and wraps it in a model, view,
 * window and dock. The open docks are kept in opening order in symbolDocks, while
 * activeSymbolDock, set as docks report focus, is the one that save, reload, undo and similar
 * commands act on. Tree and tool tip read values just while the engine is idle.
 */
#include "gui/symbols/matrixeditor.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QShortcut>
#include <QSignalMapper>
#include <QStatusBar>
#include <QToolTip>
#include <QTreeWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/symbols/moxelsymbolwindow.h"
#include "gui/symbols/moxeltablemodel.h"
#include "gui/symbols/moxeltableview.h"
#include "gui/symbols/symbolhost.h"
#include "uidebug.h"

// Both statics are reset by the constructor and the destructor of the page, so they describe one
// page at a time.
QList<MSymDockWidget *> MatrixEditor::symbolDocks;
MSymDockWidget *MatrixEditor::activeSymbolDock = nullptr;

namespace {

struct Category {
    const char *name;
    const char *tag;
};
// The order has to match the CAT_ constants below, which index the tree items made from this
// table. A tag is the key of a category item, under which its expanded state is remembered across
// refreshes.
const Category categories[] = {
    {"Matrices", "FDAHF323H44G444"},       {"Arrays", "579438543FHDSDS"},
    {"Sparse Matrices", "4329432GGFDGFDS"}, {"Strings", "PIOUJRTRNLH3454"},
    {"String Arrays", "QTEWTEWPOBCXC44"},   {"Structures", "09744LGKFGFD2345"},
    {"Control Vars", "5542354GDSFGF524"},
};
enum { CAT_MATRICES, CAT_ARRAYS, CAT_SPARSE, CAT_STRINGS, CAT_STRING_ARRAYS, CAT_STRUCTURES, CAT_CONTROL };

// The role holds a tag on category items and the symbol name on symbol items. The root, structure
// members and preview rows leave it unset, and an empty key is how expandBelow and the expansion
// slots tell them apart.
constexpr int KEY_ROLE = Qt::UserRole;
constexpr int PREVIEW_SIZE = 5;
constexpr int TOOLTIP_SIZE = 20;

QString key_of(const QTreeWidgetItem *item) { return item->data(0, KEY_ROLE).toString(); }

// A snapshot peeked for a preview or a tool tip, freed as it was taken.
struct Peek {
    // Zeroed first, so that a failed peek leaves no stray pointer or type behind.
    SymbolSnapshot s{};
    bool owned = false;
    int result = -1;
    // Keep a Peek where it was made: a copy would hold the same buffer and free it a second time.
    Peek(const QString &reference, QWidget *parent) {
        result = MatrixEditor::peekSymbol(reference, &s, parent, &owned);
    }
    // The buffer is freed just when peekSymbol reported it as handed over; otherwise it belongs to
    // someone else.
    ~Peek() {
        if (owned) std::free(s.data);
    }
    // An empty snapshot passes as shown, so callers still have to test data and SNAPSHOT_EMPTY
    // before they ask for a cell.
    bool shown() const {
        switch (s.type) {
        case TYPE_MATRIX: case TYPE_STRING: case TYPE_STRING_ARRAY: case TYPE_ARRAY: case TYPE_SPARSE:
        case SNAPSHOT_EMPTY:
            return result == 0;
        default:
            return false;
        }
    }
    // The table to show: its rows, its values per row, and where value j of
    // row i lies.
    int rows() const { return s.type == TYPE_ARRAY ? int(s.data[s.rows - 2]) : s.rows; }
    // For an array, s.rows is the number of dimensions and the data starts with that many orders,
    // the last two being the rows and columns of a plane. With orders 2, 3, 4, rows() reads
    // data[1] = 3, this reads data[2] = 4, and the values begin at data[3].
    int elementColumns() const { return s.type == TYPE_ARRAY ? int(s.data[s.rows - 1]) : s.cols; }
    // A complex table shows two values per column, real then imaginary, so a 2x3 one has six
    // values in a row.
    int values() const { return elementColumns() * (s.isComplex ? 2 : 1); }
    QString cell(int i, int j) const {
        if (s.type == TYPE_STRING) return MatrixEditor::previewCell(QString::fromLocal8Bit(reinterpret_cast<const char *>(s.data)), true);
        if (s.type == TYPE_STRING_ARRAY) {
            const auto *entries = reinterpret_cast<const sa_entry *>(s.data);
            // A string array is a row-major table of entries followed by a pool of text, and each
            // entry's offset counts from the start of the pool.
            const char *pool = reinterpret_cast<const char *>(entries + int64_t(s.rows) * s.cols);
            const sa_entry &e = entries[int64_t(i) * s.cols + j];
            // The 16 is the size of one entry in bytes and has to agree with sizeof(sa_entry),
            // which the pool pointer above relies on.
            const int64_t poolSize = s.bytes - int64_t(s.rows) * s.cols * 16;
            // An offset at or past the end of the pool shows as an empty string instead of reading
            // beyond the buffer.
            if (int64_t(e.offset) >= poolSize) return MatrixEditor::previewCell(QString(), true);
            const char *text = pool + e.offset;
            // The search stops at the end of the pool, so a text without a terminator is cut
            // there.
            const void *nul = std::memchr(text, 0, size_t(poolSize - int64_t(e.offset)));
            const size_t n = nul ? size_t(static_cast<const char *>(nul) - text) : size_t(poolSize - int64_t(e.offset));
            return MatrixEditor::previewCell(QString::fromLocal8Bit(text, int(n)), true);
        }
        // The values of an array start after its orders; for the other types they start at once.
        const double *base = s.type == TYPE_ARRAY ? s.data + s.rows : s.data;
        const int64_t cols = elementColumns();
        int64_t at;
        if (!s.isComplex) {
            at = int64_t(i) * cols + j;
        } else {
            // Complex data keeps all real parts first and all imaginary parts after them. In a 2x3
            // matrix count is 6, so row 1, value 3 is the imaginary part of column 1: 1 * 3 + 3 /
            // 2 + 6 = 10.
            int64_t count = int64_t(rows()) * cols;
            if (s.type == TYPE_ARRAY) {
                // The imaginary half of an array begins after the real parts of every plane, so
                // count has to be the product of all orders and not just the size of the plane
                // shown.
                count = 1;
                for (int k = 0; k < s.rows; ++k) count *= int64_t(s.data[k]);
            }
            at = int64_t(i) * cols + j / 2 + (j % 2 ? count : 0);
        }
        return MatrixEditor::previewCell(MatrixEditor::previewNumber(base[at]), false);
    }
};

}  // namespace

MatrixEditor::MatrixEditor(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(tr("Symbol Editor"));
    symbolDocks.clear();
    activeSymbolDock = nullptr;
    auto action = [this](const QString &text, const char *icon, const QString &tip, void (MatrixEditor::*slot)()) {
        auto *a = icon ? new QAction(QIcon(QString::fromLatin1(icon)), text, this) : new QAction(text, this);
        a->setStatusTip(tip);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    // The cast picks the overload without arguments, which asks for the name; the slot's name
    // alone would be ambiguous.
    editAction_ = action(tr("&Edit Symbol"), ":/images/spreadsheet.png", tr("Edit Symbol"),
                         static_cast<void (MatrixEditor::*)()>(&MatrixEditor::addNewTable));
    saveAction_ = action(tr("&Save Symbol"), ":/images/save.png", tr("Save Symbol"), &MatrixEditor::saveSymbol);
    reloadAction_ = action(tr("&Reload Symbol"), ":/images/reload.png", tr("Reload"), &MatrixEditor::reloadSymbol);
    autoReloadAction_ = action(tr("&Toggle Auto-Reload"), nullptr, tr("Toggle Auto-Reload"),
                               &MatrixEditor::toggleAutoReloadSymbol);
    preferencesAction_ = action(tr("&Preferences"), nullptr, tr("Modify Symbol Editor Preferences"),
                                &MatrixEditor::showPreferencesDlg);
    // There is nothing to set without a table: addNewTable enables this, and removeSymbol disables
    // it again with the last dock.
    preferencesAction_->setEnabled(false);
    windowMapper_ = new QSignalMapper(this);
    connect(windowMapper_, &QSignalMapper::mappedWidget, this, &MatrixEditor::setActiveSymbolFocus);
    setWindowTitle(tr("Symbol Editor"));
    // The left area owns the top left corner, so the tree's dock runs the full height of the page
    // beside any dock at the top.
    pageWindow->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    pageWindow->setCorner(Qt::TopRightCorner, Qt::TopDockWidgetArea);
    // A main window nested as the central widget gives the tables a dock area of their own, so
    // that splitting and tabbing them leaves the tree's dock alone.
    symbolDockArea_ = new QMainWindow(nullptr, Qt::WindowFlags());
    symbolDockArea_->setDockNestingEnabled(true);
    pageWindow->setCentralWidget(symbolDockArea_);
    auto *dock = new QDockWidget(tr("Symbols"), pageWindow);
    // QMainWindow identifies docks by object name in a saved layout, so changing this name would
    // lose the dock's stored place.
    dock->setObjectName(QStringLiteral("symbolDock"));
    symbolTree_ = new QTreeWidget(dock);
    symbolTree_->setHeaderHidden(true);
    // openTreeItem toggles the item itself when a double click does not open a table. With the
    // tree's own toggle left on, the two would cancel out.
    symbolTree_->setExpandsOnDoubleClick(false);
    connect(symbolTree_, &QTreeWidget::itemExpanded, this, &MatrixEditor::changeSymItemExpanded);
    connect(symbolTree_, &QTreeWidget::itemCollapsed, this, &MatrixEditor::changeSymItemCollapsed);
    rootItem_ = new QTreeWidgetItem(symbolTree_, QStringList(tr("Active Symbols")));
    for (int i = 0; i < 6; ++i) {
        auto *c = new QTreeWidgetItem(rootItem_, QStringList(tr(categories[i].name)));
        c->setData(0, KEY_ROLE, QString::fromLatin1(categories[i].tag));
    }
    rootItem_->setExpanded(true);
    dock->setWidget(symbolTree_);
    pageWindow->addDockWidget(Qt::LeftDockWidgetArea, dock);
    dock->show();
    connect(symbolTree_, &QTreeWidget::itemDoubleClicked, this, &MatrixEditor::checkAddTable);
    // Tool tip events reach the viewport of the tree.
    symbolTree_->installEventFilter(this);
    symbolTree_->viewport()->installEventFilter(this);
    // Made without a parent, so the destructor has to delete it.
    treeMenu_ = new QMenu;
    treeMenu_->addAction(QIcon(QStringLiteral(":/images/new.png")), tr("&Edit"), this, &MatrixEditor::editSymbol);
    treeMenu_->addAction(QIcon(QStringLiteral(":/images/new.png")), tr("Edit &Another Copy"), this,
                         &MatrixEditor::editSymbolCopy);
    treeMenu_->addSeparator();
    treeMenu_->addAction(tr("E&xpand All"), this, &MatrixEditor::itemExpandAll)->setStatusTip(tr("Expand All"));
    treeMenu_->addAction(tr("&Collapse All"), this, &MatrixEditor::itemCollapseAll)->setStatusTip(tr("Collapse All"));
    treeMenu_->addSeparator();
    treeMenu_->addAction(tr("&Category View"), this, &MatrixEditor::treeExpandCategories)
        ->setStatusTip(tr("Show tree with category view"));
    treeMenu_->addAction(tr("&Symbol View"), this, &MatrixEditor::treeExpandSymbols)
        ->setStatusTip(tr("Show tree with symbols"));
    symbolTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(symbolTree_, &QWidget::customContextMenuRequested, this, &MatrixEditor::showSymTreeMenu);
    auto shortcut = [this](const QString &keys, void (MatrixEditor::*slot)()) {
        auto *s = new QShortcut(QKeySequence(keys), this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    };
    shortcut(tr("Ctrl+W"), &MatrixEditor::closeActiveWindow);
    shortcut(tr("Ctrl+") + QChar(0x60), &MatrixEditor::cycleActiveDocStack);
    shortcut(tr("Ctrl+Shift+") + QChar(0x60), &MatrixEditor::reverseCycleActiveDocStack);
    restoreState();
}

// The snapshots are released here while the docks still hold their windows, because modelOf walks
// from dock to window to view. The child widgets themselves go later, with the base class.
MatrixEditor::~MatrixEditor() {
    for (MSymDockWidget *dock : symbolDocks)
        if (MoxelTableModel *m = modelOf(dock)) m->releaseSnapshot();
    symbolDocks.clear();
    activeSymbolDock = nullptr;
    delete treeMenu_;
}

QList<QAction *> MatrixEditor::toolBarActions() {
    return {editAction_, saveAction_, reloadAction_, autoReloadAction_, separatorAction, preferencesAction_};
}

QList<QAction *> MatrixEditor::symbolToolBarActions() const { return {editAction_, saveAction_, reloadAction_}; }

// Yields null when any link of the chain is absent, a null dock included, so callers may pass
// activeSymbolDock without a test. The pointer must not dangle, though, which is why removeSymbol
// clears it.
MoxelTableModel *MatrixEditor::modelOf(MSymDockWidget *dock) {
    auto *window = dock ? qobject_cast<MoxelSymbolWindow *>(dock->widget()) : nullptr;
    auto *view = window ? qobject_cast<MoxelTableView *>(window->centralWidget()) : nullptr;
    return view ? qobject_cast<MoxelTableModel *>(view->model()) : nullptr;
}

namespace {
MoxelTableView *view_of(MSymDockWidget *dock) {
    auto *window = dock ? qobject_cast<MoxelSymbolWindow *>(dock->widget()) : nullptr;
    return window ? qobject_cast<MoxelTableView *>(window->centralWidget()) : nullptr;
}
MoxelSymbolWindow *window_of(MSymDockWidget *dock) {
    return dock ? qobject_cast<MoxelSymbolWindow *>(dock->widget()) : nullptr;
}
}  // namespace

void MatrixEditor::copySelection() {
    if (MoxelTableView *v = view_of(activeSymbolDock)) v->copySelectionToClipboard();
}
void MatrixEditor::pasteSelection() {
    if (MoxelTableView *v = view_of(activeSymbolDock)) v->pasteClipboard();
}
// While a cell is being edited, undo drops just that edit and leaves the undo stack as it was; a
// further undo then reaches the stack.
void MatrixEditor::undo() {
    MoxelTableView *v = view_of(activeSymbolDock);
    if (v == nullptr) return;
    if (v->isEditing())
        v->cancelEditing();
    else if (MoxelTableModel *m = modelOf(activeSymbolDock))
        m->undoStackUndoAction();
}
void MatrixEditor::redo() {
    if (MoxelTableModel *m = modelOf(activeSymbolDock)) m->undoStackRedoAction();
}

void MatrixEditor::applyViewPreferences() {
    for (MSymDockWidget *dock : symbolDocks)
        if (MoxelTableView *v = view_of(dock)) v->loadGlobalPreferences();
}

void MatrixEditor::showPreferencesDlg() {
    if (MoxelTableView *v = view_of(activeSymbolDock)) v->showPreferencesDlg();
}

// ---- Symbol windows.

void MatrixEditor::addNewTable() { addNewTable(QString(), false, false); }
void MatrixEditor::addNewTable(const QString &name, bool isCopy) { addNewTable(name, isCopy, false); }
void MatrixEditor::addNewTable(const QString &name) { addNewTable(name, false, false); }

// Opens a table window for a symbol, or brings the one already open to the front. The second
// happens just for a docked request that is not a copy; a floating request makes a new window even
// if the symbol is open. An empty name asks the user, and cancelling or leaving the answer empty
// ends the call.
void MatrixEditor::addNewTable(QString name, bool isCopy, bool isFloating) {
    if (name.isEmpty()) {
        QString answer;
        if (!SymbolHost::askText(nullptr, tr("Open Symbol"), tr("Symbol Name:"), QString(), &answer) || answer.isEmpty())
            return;
        name = answer;
    }
    // Lower case from here on, so that the comparison with open windows, the load and the count of
    // copies all use one spelling.
    name = name.toLower();
    if (!isCopy) {
        for (MSymDockWidget *dock : symbolDocks) {
            MoxelTableModel *m = modelOf(dock);
            if (m == nullptr) continue;
            // A window's name may carry a bracketed part, which is cut before comparing: one named
            // x[2] counts as x. A bracket at position 0 is left alone, as cutting there would
            // leave no name.
            QString open = m->symbolName();
            const int bracket = open.indexOf('[');
            if (bracket > 0) open = open.left(bracket);
            if (open != name) continue;
            if (!isFloating) {
                // Shown first: a page that comes forward gives its command
                // input the focus.
                dock->raise();
                showPage();
                dock->setFocus();
                return;
            }
            break;
        }
    }
    SymbolSnapshot snapshot;
    // A failed load may still leave a buffer, which is freed here. After a successful one the
    // snapshot goes on to the model.
    if (loadSymbol(name, &snapshot) != 0) {
        std::free(snapshot.data);
        return;
    }
    auto *window = new MoxelSymbolWindow(this);
    auto *dock = new MSymDockWidget(symbolWindowTitle(snapshot));
    connect(dock, &MSymDockWidget::receivingFocus, this, &MatrixEditor::setActiveSymTable);
    connect(dock, &MSymDockWidget::needDeletion, this, &MatrixEditor::removeSymbol);
    dock->setWidget(window);
    auto *model = new MoxelTableModel(snapshot, window);
    auto *view = new MoxelTableView(window);
    view->setObjectName(QStringLiteral("matrix-view"));
    connect(view, &MoxelTableView::navbarEventCaught, this, &MatrixEditor::navbarEventCaught);
    // The copy gets the lowest free number, with 0 for a plain window. If 0, 1 and 3 are open the
    // new one becomes 2; if just 1 is left open, it becomes 0. Here whole names are compared, with
    // no bracket cut off.
    if (isCopy) {
        QList<uint32_t> taken;
        bool first = false;
        for (MSymDockWidget *d : symbolDocks) {
            MoxelTableModel *m = modelOf(d);
            if (m == nullptr || m->symbolName() != name) continue;
            if (m->copyNumber() == 0) first = true;
            taken << m->copyNumber();
        }
        uint32_t n = 0;
        if (first)
            for (n = 1; taken.contains(n); ++n) {
            }
        model->setCopyNumber(n);
    }
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setModel(model);
    window->setTable(view, model);
    window->setCentralWidget(view);
    view->loadGlobalPreferences();
    // The first dock founds the area and later ones become tabs with it. The new dock is not in
    // the list yet, so an empty list means it is the first.
    if (symbolDocks.isEmpty()) {
        symbolDockArea_->addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->show();
        window->show();
    } else {
        symbolDockArea_->tabifyDockWidget(symbolDocks.first(), dock);
    }
    dock->show();
    dock->raise();
    dock->setFocus();
    if (isFloating) {
        dock->setFloating(true);
        // At least one row and column are assumed, so an empty table still gets a usable window.
        const int r = qMax(model->rowCount(), 1), c = qMax(model->columnCount(), 1);
        // One extra column and five extra rows leave room around the cells, up to 6 and 15 in all.
        // A table of 3 rows and 2 columns with cells of 100 by 30 gives 300 by 240; the largest
        // such window is 600 by 450.
        const int width = view->preferencesDialog()->cellWidth() * qMin(c + 1, 6);
        const int height = view->preferencesDialog()->cellHeight() * qMin(r + 5, 15);
        dock->resize(width, height);
        if (QScreen *screen = QGuiApplication::primaryScreen()) placeFloatingDock(dock, screen->availableGeometry());
    }
    // Joins the list just now, after the test for the first dock and the count of copies, both of
    // which must not see the new dock.
    symbolDocks.append(dock);
    // Focus given to the dock passes on to the table from here on, so keys reach the cells.
    dock->setFocusProxy(view);
    dock->setFocusPolicy(Qt::WheelFocus);
    view->setFocusPolicy(Qt::WheelFocus);
    preferencesAction_->setEnabled(true);
    // A floating window is visible by itself, so the page is not brought forward for it.
    if (!isFloating) {
        showPage();
        dock->setFocus();
    }
}

void MatrixEditor::placeFloatingDock(MSymDockWidget *dock, const QRect &area) const {
    // The first floating window is centred; each further one cascades a
    // title bar's height down and right of the newest one still floating,
    // so that none covers the one before, and starts at the centre again
    // where it would leave the screen.
    QRect frame = dock->frameGeometry();
    frame.moveCenter(area.center());
    const MSymDockWidget *newest = nullptr;
    // The list is in opening order, so the last match is the newest. Hidden docks are passed over,
    // since the new window should step away from one that can be seen.
    for (const MSymDockWidget *d : symbolDocks)
        if (d != dock && d->isFloating() && d->isVisible()) newest = d;
    if (newest != nullptr) {
        // At least 16 pixels, so that a style reporting a tiny or zero title bar height still
        // moves the window.
        const int step = qMax(dock->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, dock), 16);
        QRect next = frame;
        next.moveTopLeft(newest->frameGeometry().topLeft() + QPoint(step, step));
        if (area.contains(next)) frame = next;
    }
    dock->move(frame.topLeft());
}

// A dock whose widget is not a MoxelSymbolWindow leaves the active dock unchanged.
void MatrixEditor::setActiveSymTable(MSymDockWidget *dock) {
    MoxelSymbolWindow *window = window_of(dock);
    if (window == nullptr) return;
    if (window->centralWidget() != nullptr)
        window->centralWidget()->setFocus();
    else
        dock->setFocus();
    activeSymbolDock = dock;
}

// The page comes forward before the widget, as a widget on a hidden page cannot take the focus. A
// null widget just shows the page. activeSymbolDock is not set here but follows when the dock
// reports that it received focus.
void MatrixEditor::setActiveSymbolFocus(QWidget *widget) {
    emit updatePageIndex(pageIndex);
    raise();
    show();
    if (widget == nullptr) return;
    widget->raise();
    widget->show();
    widget->setFocus();
}

// The active dock is forgotten whichever dock goes, so no pointer to a deleted one stays behind.
// Commands then find no active window until a dock receives focus again.
void MatrixEditor::removeSymbol(MSymDockWidget *dock) {
    activeSymbolDock = nullptr;
    symbolDocks.removeAll(dock);
    if (symbolDocks.isEmpty()) preferencesAction_->setEnabled(false);
}

void MatrixEditor::closeActiveWindow() {
    if (activeSymbolDock != nullptr) activeSymbolDock->close();
    activeSymbolDock = nullptr;
}

void MatrixEditor::closeAllWindows() {
    // A copy, because closing a dock can lead to removeSymbol, which changes symbolDocks during
    // the loop.
    const QList<MSymDockWidget *> docks = symbolDocks;
    for (MSymDockWidget *dock : docks) dock->close();
    activeSymbolDock = nullptr;
}

void MatrixEditor::cycle(bool forward) {
    MSymDockWidget *active = activeSymbolDock;
    if (active == nullptr) return;
    const QList<QDockWidget *> mates = symbolDockArea_->tabifiedDockWidgets(active);
    if (mates.isEmpty()) return;
    // The tab group in opening order: the active dock among its mates.
    QList<QDockWidget *> group;
    // The order comes from symbolDocks and not from tabifiedDockWidgets, so repeated steps visit
    // the tabs in a steady order. Floating docks are left out.
    for (MSymDockWidget *d : symbolDocks)
        if ((d == active || mates.contains(d)) && !d->isFloating()) group << d;
    const int at = group.indexOf(active);
    // A floating active dock is not in the group, so its index is -1 and there is nothing to step
    // from.
    if (at < 0 || group.size() < 2) return;
    // Stepping back adds size - 1 instead of subtracting 1, which keeps the index from going
    // negative: in a group of 3, from 0, (0 + 2) % 3 = 2, the last tab.
    QDockWidget *target = group[(at + (forward ? 1 : group.size() - 1)) % group.size()];
    setActiveSymbolFocus(target);
}

void MatrixEditor::cycleActiveDocStack() { cycle(true); }
void MatrixEditor::reverseCycleActiveDocStack() { cycle(false); }

// Needs an active dock and at least one other to set beside it.
void MatrixEditor::split(bool vertical) {
    MSymDockWidget *active = activeSymbolDock;
    if (active == nullptr || symbolDocks.size() < 2) return;
    QList<QDockWidget *> docks;
    for (MSymDockWidget *d : symbolDocks) docks << d;
    splitDockArea(symbolDockArea_, active, docks, vertical);
    // Set again in case moving the docks shifted the focus, and the active dock with it.
    activeSymbolDock = active;
    active->setFocus();
}

void MatrixEditor::splitDocumentVertical() { split(true); }
void MatrixEditor::splitDocumentHorizontal() { split(false); }

void MatrixEditor::removeSplit() {
    MSymDockWidget *active = activeSymbolDock;
    if (active == nullptr || symbolDocks.size() < 2) return;
    // QMainWindow hides a dock it removes, so each one has to be shown again after it is placed
    // below.
    for (MSymDockWidget *d : symbolDocks) symbolDockArea_->removeDockWidget(d);
    symbolDockArea_->addDockWidget(Qt::TopDockWidgetArea, active);
    active->show();
    for (MSymDockWidget *d : symbolDocks) {
        if (d == active) continue;
        symbolDockArea_->tabifyDockWidget(active, d);
        d->show();
    }
    // Raised last, since adding and showing the other tabs may have put one of them in front.
    active->raise();
}

void MatrixEditor::noActiveWindow() {
    SymbolHost::message(SymbolHost::MessageKind::Critical, this, tr("Error"), tr("No active symbol window"));
}

void MatrixEditor::saveSymbol() {
    MoxelTableModel *m = modelOf(activeSymbolDock);
    if (m == nullptr) return noActiveWindow();
    const QString saving = tr("Saving Symbol ") + m->symbolName() + " ...";
    // Guarded, because the window and its status bar can be deleted while the events below run.
    // window_of needs no test here: a model was found through the same dock, so it has a window.
    const QPointer<QStatusBar> bar = window_of(activeSymbolDock)->statusBar();
    bar->showMessage(saving);
    // Lets the message be painted before the save starts. The model is looked up again afterwards,
    // and the save is skipped if another dock became active or this one closed.
    QApplication::processEvents();
    // The dock may have gone while the events ran.
    if (MoxelTableModel *still = modelOf(activeSymbolDock); still == m) m->saveSymbolModel();
    // The save has ended; a message shown meanwhile stays.
    if (bar != nullptr && bar->currentMessage() == saving) bar->clearMessage();
}

void MatrixEditor::reloadSymbol() {
    MoxelTableModel *m = modelOf(activeSymbolDock);
    if (m == nullptr) return noActiveWindow();
    m->loadVariable(true);
    window_of(activeSymbolDock)->showStatus(tr("Reloaded Symbol ") + m->symbolName());
}

void MatrixEditor::toggleAutoReloadSymbol() {
    MoxelTableModel *m = modelOf(activeSymbolDock);
    if (m == nullptr) return noActiveWindow();
    m->toggleAutoReload();
    // The state is read after the toggle, so the message tells the new one.
    window_of(activeSymbolDock)->showStatus(tr("Toggled auto-reload ") + (m->autoReload() ? tr("on") : tr("off")));
}

// ---- The tree.

QString MatrixEditor::previewNumber(double value) {
    if (std::isnan(value)) return QStringLiteral(".");
    // Both signs of infinity show the same text.
    if (std::isinf(value)) return QStringLiteral("INF");
    char conversion[16], text[512];
    // Builds the format %0.6lf, so 1.5 becomes 1.500000. The largest double needs 309 digits, a
    // point, six decimals and perhaps a sign, 317 characters, which fits the 512 of the buffer.
    std::snprintf(conversion, sizeof conversion, "%%0.%dlf", 6);
    std::snprintf(text, sizeof text, conversion, value);
    return QString::fromLatin1(text);
}

QString MatrixEditor::previewCell(const QString &text, bool quoted) {
    // Text is padded or cut to exactly 10 characters so that columns line up: 123.500000 just
    // fits, while 1234.500000 becomes 1234.50... with three dots. Quotes come on top of that
    // width.
    const QString fitted = text.size() <= 10 ? text.leftJustified(10, ' ') : text.left(7) + "...";
    return quoted ? "\"" + fitted + "\"" : fitted;
}

// Rebuilds the whole tree from the session's globals. While a command runs it returns before
// clearing anything, so the old tree stays in view.
void MatrixEditor::populateSymbolTree() {
    // Values are read only between commands.
    if (!SymbolHost::engineIdle()) return;
    // Clearing deletes every item, rootItem_ among them, so the pointer has to be renewed at once.
    symbolTree_->clear();
    rootItem_ = new QTreeWidgetItem(symbolTree_, QStringList(tr("Active Symbols")));
    rootItem_->setExpanded(true);
    QTreeWidgetItem *parents[7];
    for (int i = 0; i < 7; ++i) {
        parents[i] = new QTreeWidgetItem(rootItem_, QStringList(tr(categories[i].name)));
        parents[i]->setData(0, KEY_ROLE, QString::fromLatin1(categories[i].tag));
        // The keys in expandedKeys_ outlive the items, which lets a rebuilt tree open where the
        // old one was open.
        if (expandedKeys_.value(QString::fromLatin1(categories[i].tag))) parents[i]->setExpanded(true);
    }
    uidebug_session *session = SymbolHost::session();
    // Without a session the tree still shows its categories, all empty.
    const int count = session != nullptr ? uidebug_global_count(session) : 0;
    for (int i = 0; i < count; ++i) {
        char name[64] = {};
        int32_t kind = 0, complex = 0, empty = 0;
        int64_t rows = 0, cols = 0, stored = 0;
        if (uidebug_get_global(session, i, name, &kind, &rows, &cols, &stored, &complex, &empty) != 0) continue;
        const QString n = QString::fromLocal8Bit(name);
        int category;
        switch (kind) {
        case TYPE_MATRIX: case TYPE_SCALAR: category = CAT_MATRICES; break;
        case TYPE_STRING: category = CAT_STRINGS; break;
        case TYPE_STRING_ARRAY: category = CAT_STRING_ARRAYS; break;
        case TYPE_ARRAY: category = CAT_ARRAYS; break;
        case TYPE_STRUCT: category = CAT_STRUCTURES; break;
        case TYPE_SPARSE: category = CAT_SPARSE; break;
        // This continues the loop over the globals, so a symbol of any other kind gets no item.
        default: continue;
        }
        // A leading underscore overrides the category chosen by kind, except for arrays, which
        // stay under Arrays.
        if (n.startsWith('_') && kind != TYPE_ARRAY) category = CAT_CONTROL;
        const QString shape = "[" + QString::number(rows) + "x" + QString::number(cols) + "]";
        QString line, key = n;
        switch (kind) {
        case TYPE_MATRIX:
            line = empty ? n + " (empty)" : n + shape + (complex ? " (complex)" : "");
            break;
        case TYPE_SCALAR:
            line = n + " (scalar" + (empty ? ",empty" : "") + ")";
            break;
        case TYPE_STRING:
            line = n + "[" + QString::number(cols) + "]";
            break;
        case TYPE_ARRAY: {
            char summary[128] = {};
            uidebug_value_summary(session, i, summary, 40);
            line = QString::fromLocal8Bit(summary);
            // The key is the part of the summary before the bracket. Without a bracket indexOf
            // gives -1, and left(-1) returns the whole text.
            key = line.left(line.indexOf('['));
            break;
        }
        case TYPE_SPARSE:
            // The test for a zero product also protects the division below.
            if (empty || rows * cols == 0) {
                line = n + " (empty)";
            } else {
                // The share of elements not stored, in whole percent rounded down: a 10x10 matrix
                // with 5 stored gives 100 * 95 / 100 = 95.
                const int64_t share = 100 * (rows * cols - stored) / (rows * cols);
                line = n + shape + " " + QString::number(share) + " " + (complex ? " (complex)" : "");
            }
            break;
        default:
            line = n + shape;
            break;
        }
        auto *item = new QTreeWidgetItem(parents[category], QStringList(line));
        item->setData(0, KEY_ROLE, key);
        if (kind == TYPE_STRUCT) {
            int32_t local = 0, member = 0;
            // A structure that cannot be resolved keeps its line but gets no children.
            if (const matdesc *v = resolve_symbol_reference(session, name, &local, &member)) addStructItems(item, v);
        } else {
            addPreviewRows(key, item);
        }
        if (expandedKeys_.value(key)) item->setExpanded(true);
    }
    reloadAutoReloadViews();
}

// Adds one item per member and calls itself for nested structures. The type is tested before gsep
// is read, since the record can be viewed as a strucdesc only if its flags say so. Member items
// get no key, so their expansion is not remembered.
void MatrixEditor::addStructItems(QTreeWidgetItem *parent, const matdesc *record) {
    const auto *s = reinterpret_cast<const strucdesc *>(record);
    if (md_type(record->flags) != TYPE_STRUCT || s->gsep == nullptr) return;
    for (int32_t i = 0; i < s->member_count; ++i) {
        const struct_member &m = s->gsep[i];
        auto *item = new QTreeWidgetItem(parent, QStringList(MoxelSymbolWindow::memberLabel(m)));
        if (md_type(m.value.flags) == TYPE_STRUCT) addStructItems(item, &m.value);
    }
}

// A symbol that cannot be peeked, or is empty, gets no rows. Having no children then matters
// elsewhere: openTreeItem will not open it as a table, and its tool tip is just its own line.
void MatrixEditor::addPreviewRows(const QString &name, QTreeWidgetItem *item) {
    Peek p(name, this);
    if (!p.shown() || p.s.data == nullptr || p.s.type == SNAPSHOT_EMPTY) return;
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(10);
    // At most 5 rows of 5 values. For a complex matrix that is two and a half columns: real,
    // imaginary, real, imaginary, real.
    const int rows = qMin(p.rows(), PREVIEW_SIZE), values = qMin(p.values(), PREVIEW_SIZE);
    for (int i = 0; i < rows; ++i) {
        QStringList cells;
        for (int j = 0; j < values; ++j) cells << p.cell(i, j);
        auto *row = new QTreeWidgetItem(item, QStringList(cells.join('\t')));
        row->setFont(0, font);
    }
}

// Returns an empty string when there is nothing to show, which showSymbolToolTip takes as the sign
// to hide the tip.
QString MatrixEditor::symbolToolTipText(const QString &reference, QWidget *parent) {
    if (!SymbolHost::engineIdle()) return QString();
    Peek p(reference, parent);
    if (!p.shown()) return QString();
    QString text;
    if (p.s.type == TYPE_ARRAY && p.s.data != nullptr) {
        QStringList orders;
        // The leading orders of the array become its heading, so orders 2, 3, 4 read (2x3x4).
        for (int k = 0; k < p.s.rows; ++k) orders << QString::number(p.s.data[k], 'g', 6);
        text = QStringLiteral("%1 - %2").arg(reference, "(" + orders.join("x") + ")");
    } else {
        const int rows = p.s.data != nullptr ? p.rows() : p.s.rows;
        text = QStringLiteral("%1 - (%2x%3)").arg(reference).arg(rows).arg(p.s.cols);
    }
    if (p.s.isLocal) text += "(local)";
    text += "\n\n";
    if (p.s.data == nullptr || p.s.type == SNAPSHOT_EMPTY) return text + "Invalid";
    // One line and one cell more than the data, for the headings, which is why the loops start at
    // 1 and ask for cell(i - 1, j - 1). A 30x2 matrix gives 21 lines and 3 cells, so its first 20
    // rows are shown.
    const int lines = qMin(p.rows() + 1, TOOLTIP_SIZE + 1), cells = qMin(p.values() + 1, TOOLTIP_SIZE + 1);
    static const char *const real[] = {"Value", "Row", "Col"};
    static const char *const complex[] = {"Real", "Imag", "Row", "Col"};
    text += previewCell(QString(), false) + "\t";
    for (int j = 1; j < cells; ++j) {
        QString head = QString::number(j);
        // A sparse snapshot is a list of entries, with 3 columns if real and 4 if complex. Its
        // headings are looked up by j - 1, so it must not show more values per row than the chosen
        // list has names.
        if (p.s.isSparse) head = QString::fromLatin1(p.s.cols == 4 ? complex[j - 1] : real[j - 1]);
        text += previewCell(head, false) + "\t";
    }
    text += "\n";
    for (int i = 1; i < lines; ++i) {
        text += QString::number(i);
        for (int j = 1; j < cells; ++j) text += "\t" + p.cell(i - 1, j - 1);
        text += "\n";
    }
    return text;
}

void MatrixEditor::showSymbolToolTip(const QString &reference, const QPoint &globalPos) {
    const QString text = symbolToolTipText(reference);
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    QFont font(QStringLiteral("Courier New"), 8);
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDevice);
    QToolTip::setFont(font);
    QToolTip::showText(globalPos, text);
}

bool MatrixEditor::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::ToolTip || (watched != symbolTree_ && watched != symbolTree_->viewport()))
        return MoxelPage::eventFilter(watched, event);
    auto *help = static_cast<QHelpEvent *>(event);
    QPoint pos = help->pos();
    // itemAt expects viewport coordinates, so a position from the tree itself is mapped first.
    if (watched == symbolTree_) pos = symbolTree_->viewport()->mapFrom(symbolTree_, pos);
    if (pos.x() < 0 || pos.y() < 0 || pos.y() > symbolTree_->height()) return MoxelPage::eventFilter(watched, event);
    QTreeWidgetItem *item = symbolTree_->itemAt(pos);
    // Nothing of the workspace is read while a command runs.
    if (item == nullptr || !SymbolHost::engineIdle())
        QToolTip::showText(help->globalPos(), QString());
    else if (item->parent() != nullptr && item->childCount() > 0)
        showSymbolToolTip(key_of(item), help->globalPos());
    else
        QToolTip::showText(help->globalPos(), item->text(0));
    // The event is used up, so the tree does not put its own tip over this one.
    return true;
}

// Only an item with a grandparent and children opens as a table, so the root and the categories
// just toggle. With the engine busy a symbol does nothing at all, not even toggle.
void MatrixEditor::openTreeItem(QTreeWidgetItem *item, bool isCopy) {
    if (item == nullptr) return;
    if (item->parent() != nullptr && item->parent()->parent() != nullptr && item->childCount() > 0) {
        if (SymbolHost::engineIdle()) addNewTable(key_of(item), isCopy, false);
        return;
    }
    item->setExpanded(!item->isExpanded());
}

void MatrixEditor::checkAddTable(QTreeWidgetItem *item, int) { openTreeItem(item, false); }

void MatrixEditor::editSymbol() {
    const QList<QTreeWidgetItem *> selected = symbolTree_->selectedItems();
    if (!selected.isEmpty()) openTreeItem(selected.first(), false);
}

void MatrixEditor::editSymbolCopy() {
    const QList<QTreeWidgetItem *> selected = symbolTree_->selectedItems();
    if (!selected.isEmpty()) openTreeItem(selected.first(), true);
}

void MatrixEditor::showSymTreeMenu(const QPoint &pos) { treeMenu_->popup(symbolTree_->viewport()->mapToGlobal(pos)); }

// The root has no key, so its state is not recorded; categories are stored by tag and symbols by
// name, for populateSymbolTree to apply.
void MatrixEditor::changeSymItemExpanded(QTreeWidgetItem *item) {
    const QString key = key_of(item);
    if (!key.isEmpty()) expandedKeys_.insert(key, true);
}

void MatrixEditor::changeSymItemCollapsed(QTreeWidgetItem *item) {
    const QString key = key_of(item);
    if (!key.isEmpty()) expandedKeys_.remove(key);
}

// Without all, the walk stops at an item whose first child has no key. Categories therefore open
// to show their symbols, but a symbol stays closed over its preview rows or members.
void MatrixEditor::expandBelow(QTreeWidgetItem *item, bool all) {
    if (item->childCount() == 0) return;
    if (!all && key_of(item->child(0)).isEmpty()) return;
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) {
        if (all) item->child(i)->setExpanded(true);
        expandBelow(item->child(i), all);
    }
}

// Closing an open item emits itemCollapsed, which also drops its key from expandedKeys_, so these
// items stay closed after the next refresh.
void MatrixEditor::collapseBelow(QTreeWidgetItem *item) {
    if (item->childCount() == 0) return;
    item->setExpanded(false);
    for (int i = 0; i < item->childCount(); ++i) {
        item->child(i)->setExpanded(false);
        collapseBelow(item->child(i));
    }
}

void MatrixEditor::itemExpandAll() {
    for (QTreeWidgetItem *item : symbolTree_->selectedItems()) {
        if (item->childCount() == 0) continue;
        item->setExpanded(true);
        for (int i = 0; i < item->childCount(); ++i) {
            item->child(i)->setExpanded(true);
            expandBelow(item->child(i), true);
        }
    }
}

void MatrixEditor::itemCollapseAll() {
    for (QTreeWidgetItem *item : symbolTree_->selectedItems()) collapseBelow(item);
}

// Works through the selection, so whatever the user had selected is replaced by the root. The root
// is opened again at the end, or the categories would be hidden too.
void MatrixEditor::treeExpandCategories() {
    symbolTree_->clearSelection();
    rootItem_->setSelected(true);
    itemCollapseAll();
    rootItem_->setExpanded(true);
}

// Everything is collapsed first, so symbols opened earlier close again before expandBelow opens
// the categories.
void MatrixEditor::treeExpandSymbols() {
    symbolTree_->clearSelection();
    rootItem_->setSelected(true);
    itemCollapseAll();
    expandBelow(rootItem_, false);
}
