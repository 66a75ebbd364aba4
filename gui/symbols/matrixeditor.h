// The data page: the "Symbols" tree of the workspace's globals with value
// previews and tool tips, the symbol windows in their docks, and the page
// commands on the active one. A page of the main window: the tree and the
// symbol windows live in the page base's inner window.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QPointer>

#include "gui/editor/page.h"
#include "gui/symbols/symbolsnapshot.h"

class MSymDockWidget;
class MoxelTableModel;
class QAction;
class QMenu;
class QSignalMapper;
class QTreeWidget;
class QTreeWidgetItem;

class MatrixEditor : public MoxelPage {
    Q_OBJECT
public:
    explicit MatrixEditor(QWidget *mainWindow = nullptr);
    ~MatrixEditor() override;

    // ---- Snapshots (no page needed).
    // Fills the snapshot for a reference text: 0 loaded; -1 not found, not
    // shown, a procedure, an empty sparse matrix, or the engine not idle; -2
    // out of memory; else the sparse library's status.
    static int loadSymbol(const QString &reference, SymbolSnapshot *snapshot);
    // The same rules without copying the value's block: data points into it
    // unless *owned (a scalar, a sparse entry list); no procedure warning.
    static int peekSymbol(const QString &reference, SymbolSnapshot *snapshot, QWidget *parent, bool *owned);
    // "a - [3x4] - Matrix": the title of a new symbol dock.
    static QString symbolWindowTitle(const SymbolSnapshot &snapshot);
    // Reloads every open auto-reload table that holds no unsaved edits, then
    // compares every open table with the workspace. Nothing while the engine
    // runs.
    static void reloadAutoReloadViews();

    // ---- Tree and tool tips.
    // "12345.6..." and the other preview cells: fitted to 10 characters.
    static QString previewCell(const QString &text, bool quoted);
    static QString previewNumber(double value);
    // The tool tip's text for a reference; empty when none is shown.
    static QString symbolToolTipText(const QString &reference, QWidget *parent = nullptr);
    static void showSymbolToolTip(const QString &reference, const QPoint &globalPos);
    QTreeWidget *tree() const { return symbolTree_; }
    QMap<QString, bool> expandedKeys() const { return expandedKeys_; }
    void openTreeItem(QTreeWidgetItem *item, bool isCopy);

    // ---- Symbol windows.
    static QList<MSymDockWidget *> symbolDocks;
    static MSymDockWidget *activeSymbolDock;
    static MoxelTableModel *modelOf(MSymDockWidget *dock);
    QMainWindow *symbolDockArea() const { return symbolDockArea_; }
    // Maps the main window's symbol window menu entries to their docks.
    QSignalMapper *windowMapper() const { return windowMapper_; }
    QList<QAction *> toolBarActions() override;
    QList<QAction *> symbolToolBarActions() const;
    QAction *preferencesAction() const { return preferencesAction_; }
    void copySelection();
    void pasteSelection();
    void undo();
    void redo();
    void applyViewPreferences();

signals:
    // A table's page-switching key (Ctrl+Tab), for the main window.
    void navbarEventCaught(QEvent *event);

public slots:
    void setActiveSymTable(MSymDockWidget *dock);
    void removeSymbol(MSymDockWidget *dock);
    void addNewTable();
    void addNewTable(QString name, bool isCopy, bool isFloating);
    void addNewTable(const QString &name, bool isCopy);
    void addNewTable(const QString &name);
    void saveSymbol();
    void toggleAutoReloadSymbol();
    void reloadSymbol();
    void populateSymbolTree();
    void checkAddTable(QTreeWidgetItem *item, int column);
    void setActiveSymbolFocus(QWidget *widget);
    void showPreferencesDlg();
    void splitDocumentVertical();
    void splitDocumentHorizontal();
    void removeSplit();
    void closeActiveWindow();
    void closeAllWindows();
    void itemExpandAll();
    void itemCollapseAll();
    void treeExpandSymbols();
    void treeExpandCategories();
    void showSymTreeMenu(const QPoint &pos);
    void editSymbol();
    void editSymbolCopy();
    void changeSymItemExpanded(QTreeWidgetItem *item);
    void changeSymItemCollapsed(QTreeWidgetItem *item);
    void cycleActiveDocStack();
    void reverseCycleActiveDocStack();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void addPreviewRows(const QString &name, QTreeWidgetItem *item);
    void addStructItems(QTreeWidgetItem *parent, const matdesc *record);
    void expandBelow(QTreeWidgetItem *item, bool all);
    void collapseBelow(QTreeWidgetItem *item);
    void cycle(bool forward);
    void split(bool vertical);
    void noActiveWindow();
    void placeFloatingDock(MSymDockWidget *dock, const QRect &area) const;

    QSignalMapper *windowMapper_;
    QMap<QString, bool> expandedKeys_;
    QTreeWidget *symbolTree_;
    QMenu *treeMenu_;
    QMainWindow *symbolDockArea_;
    QAction *editAction_, *saveAction_, *reloadAction_, *autoReloadAction_, *preferencesAction_;
    QTreeWidgetItem *rootItem_ = nullptr;
};
