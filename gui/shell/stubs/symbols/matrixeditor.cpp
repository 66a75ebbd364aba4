/*
 * Builds the symbol page and routes its mapper's widgets to setActiveSymbolFocus.
 */
#include "matrixeditor.h"

// Shared by all instances and empty at the start.
QList<QDockWidget *> MatrixEditor::symbolDocks;

MatrixEditor::MatrixEditor(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(QStringLiteral("Symbol Editor"));
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &MatrixEditor::setActiveSymbolFocus);
    restoreState();
}
