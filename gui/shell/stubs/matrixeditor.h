// The data page as the shell uses it, until the symbol editor takes its
// place.
#ifndef MXRUN_MATRIXEDITOR_H
#define MXRUN_MATRIXEDITOR_H

#include <QList>
#include <QSignalMapper>

#include "page.h"

// Table, tree and clipboard requests do nothing here; the mapper and the static list of docks are
// the only state.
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
    // watchSymbol calls this with isCopy false and isFloating true.
    void addNewTable(const QString &name, bool isCopy, bool isFloating) { Q_UNUSED(name); Q_UNUSED(isCopy); Q_UNUSED(isFloating); }
    void populateSymbolTree() {}
    // Hides the base class's overload that takes an editor when called through a MatrixEditor.
    void applyPreferences() {}
    // Null on every call, so callers must test it.
    static QDockWidget *activeSymbolDock() { return nullptr; }

    static QList<QDockWidget *> symbolDocks;
    QSignalMapper *windowMapper;

public slots:
    void closeActiveWindow() {}
    void closeAllWindows() {}
    void splitDocumentHorizontal() {}
    void splitDocumentVertical() {}
    void removeSplit() {}
    // Receives the widget from windowMapper's mappedWidget, hence the QWidget parameter.
    void setActiveSymbolFocus(QWidget *dock) { Q_UNUSED(dock); }
};

#endif
