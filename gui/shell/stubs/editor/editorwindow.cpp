/*
 * Builds the source page with an output view in its centre, a hidden library tree and a mapper
 * that leads to setActiveDocumentFocus.
 */
#include "editorwindow.h"

#include <QDockWidget>
#include <QTreeWidget>
#include <Qsci/qsciscintilla.h>

QList<QDockWidget *> EditorWindow::documentDocks;

EditorWindow::EditorWindow(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(QStringLiteral("Source Editor"));
    outputView = new QsciScintilla(pageWindow);
    pageWindow->setCentralWidget(outputView);
    libraryTree = new QTreeWidget(this);
    // The tree is a child in no layout; unless hidden, it would appear on top of the page when
    // that is shown.
    libraryTree->hide();
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &EditorWindow::setActiveDocumentFocus);
    restoreState();
}

EditorWindow::~EditorWindow() = default;
