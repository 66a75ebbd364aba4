// The source editor page: the open source files as docks of a document
// area, the second program output view, the bookmarks and the library
// tree; the page's actions and shortcuts, tab cycling and splits, and the
// open files and bookmarks kept between sessions.
#ifndef MXRUN_EDITORWINDOW_H
#define MXRUN_EDITORWINDOW_H

#include <QFont>
#include <QList>
#include <QSignalMapper>
#include <Qsci/qsciscintilla.h>

#include "gui/editor/page.h"

class QDockWidget;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QModelIndex;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class SourceDocument;
class SourceDockWidget;
struct SourceMarker;

class EditorWindow : public MoxelPage {
    Q_OBJECT
public:
    explicit EditorWindow(QWidget *mainWindow);
    ~EditorWindow() override;

    // One page per process: its document docks and the active one.
    static QDockWidget *activeDock;
    static QList<QDockWidget *> documentDocks;

    // The action lists for the main window's menus and tool bar; each call
    // gives a new list.
    QList<QAction *> toolBarActions() override;
    QList<QAction *> newOpenActions();
    QList<QAction *> fileMenuActions();
    QList<QAction *> editMenuActions();

    SourceDocument *activeDocument() const;
    // The editor held by a document dock; null for a null or empty dock.
    static SourceDocument *documentOf(QDockWidget *dock);
    QDockWidget *findDocument(const QString &file) const;
    void runFile(const QString &file);
    void saveAllDocuments();
    void gotoLineInActiveDocument(int line);
    void gotoErrorLine(const QString &file, int line, const QString &procedure);
    void showCursorPosition(int line, int col);
    // The page has no file explorer, so there is no chosen file to add.
    void fileContextRunAddToList() {}

    // Bookmarks (line from 0).
    void toggleBookmark(SourceDocument *doc, int line);
    void refreshBookmarkMarkers(QDockWidget *dock);
    static SourceMarker *markerOf(QListWidgetItem *item);
    static QString stripDirectory(const QString &path);

    // Preferences, font and shut-down.
    using MoxelPage::applyPreferences;
    void applyDocumentPreferences(SourceDocument *doc);
    void applyDocumentPreferences();
    void applyPreferences() { applyDocumentPreferences(); }
    void setDocumentFont(const QFont &font);
    void promptSaveModified();
    void saveCustomSettings();

    QsciScintilla *outputView;
    QLabel *positionLabel;
    QListWidget *bookmarkList;
    QMenu *bookmarkMenu;
    QTreeWidget *libraryTree;
    QMainWindow *documentArea;
    QStatusBar *pageStatusBar;
    QFont editorFont;
    QSignalMapper *windowMapper;

    QAction *newAct, *openAct, *saveAct, *saveAsAct, *closeAct, *closeAllAct;
    QAction *fileSeparators[2] = {};
    QAction *undoAct, *redoAct, *cutAct, *copyAct, *pasteAct, *findAct;

signals:
    void openingFile(QString);
    void toggleDocumentBreakpoint(QsciScintilla *, QString, int, int);

public slots:
    int open(bool focusChange = true);
    int open(const QString &fName, bool focusChange = true);
    int open(const QStringList &fList, bool focusChange = true);
    void newFile(const QString &filePath = QString());
    SourceDockWidget *createDocument();
    void closeActiveWindow();
    void closeAllWindows();
    void setActiveDocument(SourceDockWidget *dock);
    void removeDocument(SourceDockWidget *dock);
    void setActiveDocumentFocus(QWidget *widget);
    void saveActiveFile();
    void saveAs();
    void printActiveDocument();
    void undo();
    void redo();
    void cut();
    void copy();
    void paste();
    void findReplace();
    void findNextActiveDoc();
    void gotoLineActiveDocument();
    void blockCommentActiveDoc();
    void runActiveFile();
    void debugActiveFile();
    void runActiveDocSelectedText();
    void findLibrarySymbol();
    void findInstrinicInHelp();
    void watchCurrentSymbol();
    void handleDocMarginClicked(SourceDocument *doc, int margin, int line);
    void clearAllDocBreakpoints();

    void handleDocMarginModClicked(int margin, int line);
    void addNewBookmarkItem();
    void deleteSelectedBookmarkItems();
    void deleteAllBookmarkItems();
    void showBookmarkContextMenu(const QPoint &pos);
    void jumpToBookmark(const QModelIndex &index);
    void cycleActiveDocBookmarks();
    void refreshDocBookmarks();
    void populateSourceTree();
    void openMoxelSourceFile(QTreeWidgetItem *item, int column);

    void readCustomSettings();

    void cycleActiveDocStack();
    void reverseCycleActiveDocStack();
    void splitDocumentVertical();
    void splitDocumentHorizontal();
    void removeSplit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QAction *makeAction(const QString &text, const char *icon, const QString &tip);
    void focusWidget(QWidget *widget);
    void cycleDocStack(bool forward);
    void split(bool vertical);
    QListWidgetItem *newBookmarkItem(SourceMarker *marker);
};

#endif
