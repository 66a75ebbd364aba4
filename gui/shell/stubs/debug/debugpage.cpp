/*
 * Builds the debug page around a single source view and passes preference changes on to it.
 */
#include "debugpage.h"

#include <Qsci/qsciscintilla.h>

DebugPage::DebugPage(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(QStringLiteral("Debug Window"));
    sourceView = new QsciScintilla(pageWindow);
    pageWindow->setCentralWidget(sourceView);
    restoreState();
}

void DebugPage::applyPreferences(QsciScintilla *editor) {
    MoxelPage::applyPreferences(editor);
    // When the caller passes sourceView itself, the base call above has already handled it.
    if (editor != sourceView) MoxelPage::applyPreferences(sourceView);
}
