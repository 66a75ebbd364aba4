// The data page as the shell uses it, until the symbol editor takes its
// place.
#ifndef MXRUN_MATRIXEDITOR_H
#define MXRUN_MATRIXEDITOR_H

#include <QList>
#include <QSignalMapper>
#include <QTableView>

#include "page.h"

// The model of one symbol view.
class MoxelTableModel : public QObject {
    Q_OBJECT
public:
    QString symbolName() const { return name; }

private:
    QString name;
};

// A symbol view's table: hands Ctrl+Tab and Ctrl+Shift+Tab to the main
// window's navigation bar.
class MoxelTableView : public QTableView {
    Q_OBJECT
signals:
    void navbarEventCaught(QEvent *);
};

class MatrixEditor : public MoxelPage {
    Q_OBJECT
public:
    explicit MatrixEditor(QWidget *mainWindow);

    QList<QAction *> toolBarActions() override { return {}; }
    QList<QAction *> symbolToolBarActions() { return {}; }
    void copySelection() {}
    void pasteSelection() {}
    void undo() {}
    void redo() {}
    void addNewTable(const QString &name, bool isCopy, bool isFloating) { Q_UNUSED(name); Q_UNUSED(isCopy); Q_UNUSED(isFloating); }
    void populateSymbolTree() {}
    void applyPreferences() {}
    static QDockWidget *activeSymbolDock() { return nullptr; }
    static MoxelTableModel *modelOf(QDockWidget *dock) { Q_UNUSED(dock); return nullptr; }

    static QList<QDockWidget *> symbolDocks;
    QSignalMapper *windowMapper;

public slots:
    void closeActiveWindow() {}
    void closeAllWindows() {}
    void splitDocumentHorizontal() {}
    void splitDocumentVertical() {}
    void removeSplit() {}
    void setActiveSymbolFocus(QWidget *dock) { Q_UNUSED(dock); }
};

#endif
