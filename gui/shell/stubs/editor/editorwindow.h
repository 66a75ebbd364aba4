// The source page as the shell uses it, until the source editor takes its
// place: the members the shell calls, doing nothing yet.
#ifndef MXRUN_EDITORWINDOW_H
#define MXRUN_EDITORWINDOW_H

#include <QList>
#include <QSignalMapper>
#include <Qsci/qsciscintilla.h>

#include "page.h"

class QDockWidget;
class SourceDocument;
class QTreeWidget;
class QTreeWidgetItem;

// Menu, file and clipboard requests end here without effect, and queries give empty lists, null or
// 0. What the page really holds are its public widgets, the mapper and the shared dock list.
class EditorWindow : public MoxelPage {
    Q_OBJECT
public:
    explicit EditorWindow(QWidget *mainWindow);
    ~EditorWindow() override;

    QList<QAction *> toolBarActions() override { return {}; }
    QList<QAction *> newOpenActions() { return {}; }
    QList<QAction *> fileMenuActions() { return {}; }
    QList<QAction *> editMenuActions() { return {}; }
    void showCursorPosition(int row, int column) { Q_UNUSED(row); Q_UNUSED(column); }
    void newFile(const QString &name) { Q_UNUSED(name); }
    void saveAllDocuments() {}
    void saveActiveFile() {}
    // Null on every call, so a caller has to test the result before using it.
    SourceDocument *activeDocument() const { return nullptr; }
    SourceDocument *documentOf(QDockWidget *dock) const { Q_UNUSED(dock); return nullptr; }
    // Returns 0 for every file and opens nothing.
    int open(const QString &file, bool focusChange) { Q_UNUSED(file); Q_UNUSED(focusChange); return 0; }
    void runActiveFile() {}
    void debugActiveFile() {}
    void gotoErrorLine(const QString &file, int line, const QString &word) { Q_UNUSED(file); Q_UNUSED(line); Q_UNUSED(word); }
    // Hides the base class's applyPreferences(QsciScintilla *) for calls made through an
    // EditorWindow; through a MoxelPage pointer that one is still reached.
    void applyPreferences() {}
    void setDocumentFont(const QFont &font) { Q_UNUSED(font); }
    void fileContextRunAddToList() {}

    QsciScintilla *outputView;  // receives program output like the command page's
    // Created without items; findLibrarySymbol searches it and warns when the word is not there.
    QTreeWidget *libraryTree;   // libraries, files and procedures
    // Static, so one list serves all instances of the page.
    static QList<QDockWidget *> documentDocks;
    QSignalMapper *windowMapper;

signals:
    void openingFile(QString);
    // The argument types equal those of DebugPage::handleMarginBreakpoint, so the two can be
    // connected directly.
    void toggleDocumentBreakpoint(QsciScintilla *, QString, int, int);

public slots:
    void splitDocumentHorizontal() {}
    void splitDocumentVertical() {}
    void removeSplit() {}
    void closeActiveWindow() {}
    void closeAllWindows() {}
    void clearAllDocBreakpoints() {}
    void copy() {}
    void paste() {}
    void cut() {}
    void undo() {}
    void redo() {}
    void printActiveDocument() {}
    // findLibrarySymbol passes the tree entry it found, with column 0.
    void openMoxelSourceFile(QTreeWidgetItem *entry, int column) { Q_UNUSED(entry); Q_UNUSED(column); }
    // Connected to windowMapper's mappedWidget, which delivers a QWidget pointer; narrowing the
    // parameter to QDockWidget would break that connect.
    void setActiveDocumentFocus(QWidget *dock) { Q_UNUSED(dock); }
};

#endif
