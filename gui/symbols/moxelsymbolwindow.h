// The window and dock of one open symbol: the table with its format, save
// and reload actions, and for a structure the structure tree, whose members
// open in the window's table.
#pragma once

#include <QDockWidget>
#include <QList>
#include <QMainWindow>
#include <QMap>

#include "gui/symbols/symbolsnapshot.h"

class MoxelTableModel;
class MoxelTableView;
class QAction;
class QMenu;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

class MoxelSymbolWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MoxelSymbolWindow(QObject *page, QWidget *parent = nullptr);
    ~MoxelSymbolWindow() override;

    void setTable(MoxelTableView *view, MoxelTableModel *model);
    void showStatus(const QString &text);
    void releaseTable();
    void showMenus();
    MoxelTableView *view() const { return view_; }
    MoxelTableModel *model() const { return model_; }
    QTreeWidget *structTree() const { return tree_; }
    QMenu *symbolsMenu() const { return symbolsMenu_; }
    QMenu *preferencesMenu() const { return prefsMenu_; }

    // "a [3x3] (matrix)" and the other labels of structure members.
    static QString memberLabel(const struct_member &member);
    // The reference of a tree item: the item's and its ancestors' names,
    // each cut at the first cut character, joined by ".".
    static QString memberPath(const QTreeWidgetItem *item, bool cutAtBracket);

public slots:
    void formatCellsDec();
    void formatCellsSci();
    void formatCellsHex();
    void formatCellsChar();
    void saveSymbol();
    void toggleAutoReload();
    void reloadSymbol();
    void addSymbolTable(QTreeWidgetItem *item, int column);
    void changeStructIndices();
    void showStructTreeMenu(const QPoint &pos);

private:
    void createActions();
    void formatCells(int code);
    void buildStructTree(const SymbolSnapshot &snapshot);
    void addMemberItems(QTreeWidgetItem *parent, matdesc *record);
    void *keepBlock(const void *source, size_t bytes);

    QToolBar *toolBar_ = nullptr;
    MoxelTableView *view_ = nullptr;
    MoxelTableModel *model_ = nullptr;
    QObject *page_;
    QTreeWidget *tree_ = nullptr;
    QMenu *treeMenu_ = nullptr;
    QMap<QString, matdesc> memberMap_;
    QMenu *symbolsMenu_ = nullptr;
    QMenu *prefsMenu_ = nullptr;
    QAction *autoReloadAction_ = nullptr;
    QList<void *> blocks_;
    const SymbolSnapshot *snapshot_ = nullptr;
    matdesc *value_ = nullptr;
    matdesc *structRecord_ = nullptr;
};

class MSymDockWidget : public QDockWidget {
    Q_OBJECT
public:
    MSymDockWidget(const QString &title, QWidget *parent = nullptr);
    bool menusShown() const { return menusShown_; }

signals:
    void receivingFocus(MSymDockWidget *dock);
    void needDeletion(MSymDockWidget *dock);

public slots:
    void updateActiveSymbol(bool visible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool menusShown_ = false;
};
