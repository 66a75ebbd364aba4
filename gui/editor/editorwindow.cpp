// The source editor page: see editorwindow.h.
#include "gui/editor/editorwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <Qsci/qscilexer.h>
#include <memory>

#include "gui/editor/debugpage.h"
#include "gui/editor/editor_host.h"
#include "gui/editor/source_document.h"
#include "gui/editor/source_marker.h"
#include "gui/editor/source_window.h"
#include "uidebug.h"

// Keeps source documents as tabbed docks in a main window nested in the page, and sends the page's
// menu, shortcut and margin actions to the active one. Two static members hold that state: the
// list of open docks and the active dock, which opening and focus signals set and closing clears.
// The documents report back through signals: a margin click leaves as a breakpoint request or
// becomes a bookmark here. Bookmarks live in a list widget whose items own the records, and the
// marks in the documents are redrawn from that list. Open files and bookmarks are read shortly
// after construction and written in the destructor.
QDockWidget *EditorWindow::activeDock = nullptr;
// The list does not own the docks and holds bare pointers, so a dock has to leave it before it is
// deleted. Being static, it is emptied by the constructor and the destructor, which supposes that
// one page exists at a time.
QList<QDockWidget *> EditorWindow::documentDocks;

namespace {

// Marker numbers of every document.
constexpr int breakpointMarker = 1;
// The same number as DebugPage::currentLineMarker, as 1 is DebugPage::breakpointMarker. The
// debugger page marks these documents by its own constants, so the two sets have to change
// together.
constexpr int arrowMarker = 2;
// Needs a number apart from the debugger's two, because refreshBookmarkMarkers deletes every mark
// with this number before it draws them again.
constexpr int bookmarkMarker = 3;

// A bookmark list item owns its record; its user data holds the record's
// address, as the breakpoint list's items do.
class BookmarkItem : public QListWidgetItem {
public:
    // Takes ownership of the marker, which must not be null since its fields make up the text. The
    // text shows the file without its directory, while the record keeps the full name for
    // comparisons.
    explicit BookmarkItem(SourceMarker *marker)
        : QListWidgetItem(QFileInfo(marker->file).fileName() + QStringLiteral(" : line ") +
                          QString::number(marker->line)),
          record(marker) {
        // The address is stored as a 64-bit integer, and markerOf turns it back into a pointer. It
        // is valid as long as the item lives.
        setData(Qt::UserRole, QVariant::fromValue<quint64>(reinterpret_cast<quintptr>(marker)));
    }
    // Deletes the record together with the item, so taking an item out of the list and deleting it
    // is all the clean-up a bookmark needs.
    std::unique_ptr<SourceMarker> record;
};

// An empty result means that no file was found, which callers use as their test for a document
// without a file on disk.
QString resolved(const QString &name) { return EditorHost::current().findFile(name); }

// The engine's workspace session, while the console exists.
uidebug_session *uiSession() { return EditorHost::current().debugSession(); }

QString nameOf(QDockWidget *dock) {
    SourceDocument *doc = EditorWindow::documentOf(dock);
    return doc != nullptr ? doc->fileName() : QString();
}

void defineMarker(SourceDocument *doc, const char *image, QsciScintilla::MarkerSymbol fallback, int number) {
    // Where the program's images are not compiled in (the parts' tests),
    // a symbol stands in for the picture.
    const QPixmap pixmap(QString::fromLatin1(image));
    if (pixmap.isNull())
        doc->markerDefine(fallback, number);
    else
        doc->markerDefine(pixmap, number);
}

}  // namespace

// Builds the page from the outside in: the actions, the docks around the documents, the nested
// document area, then the stored layout and the shortcuts. No document is opened here; that is
// left to readCustomSettings, which runs from the event loop.
EditorWindow::EditorWindow(QWidget *mainWindow) : MoxelPage(mainWindow) {
    activeDock = nullptr;

    newAct = makeAction(QStringLiteral("&New"), ":/images/new.png", QStringLiteral("Create a new file"));
    newAct->setShortcuts(QKeySequence::New);
    connect(newAct, &QAction::triggered, this, [this] { newFile(); });
    openAct = makeAction(QStringLiteral("&Open..."), ":/images/open.png", QStringLiteral("Open an existing file"));
    openAct->setShortcuts(QKeySequence::Open);
    connect(openAct, &QAction::triggered, this, [this] { open(true); });
    saveAct = makeAction(QStringLiteral("&Save"), ":/images/save.png", QStringLiteral("Save the document to disk"));
    saveAct->setShortcuts(QKeySequence::Save);
    connect(saveAct, &QAction::triggered, this, &EditorWindow::saveActiveFile);
    saveAsAct = makeAction(QStringLiteral("Save &As..."), ":/images/saveas.png",
                           QStringLiteral("Save the document under a new name"));
    saveAsAct->setShortcuts(QKeySequence::SaveAs);
    connect(saveAsAct, &QAction::triggered, this, &EditorWindow::saveAs);
    // The key after the tab character is just text in the menu; the shortcut table further down
    // binds Ctrl+W. A shortcut on the action as well would give the key two owners in one window,
    // and Qt would then report it as ambiguous instead of triggering the action.
    closeAct = makeAction(QStringLiteral("Cl&ose\tCtrl+W"), nullptr, QStringLiteral("Close the active window"));
    connect(closeAct, &QAction::triggered, this, &EditorWindow::closeActiveWindow);
    closeAllAct = makeAction(QStringLiteral("Close &All"), nullptr, QStringLiteral("Close all the windows"));
    connect(closeAllAct, &QAction::triggered, this, &EditorWindow::closeAllWindows);
    // Here too the key is menu text without a shortcut, as it is for cut, copy and paste. The key
    // press therefore reaches the widget that has the focus, which can be the command input as
    // well as a document.
    undoAct = makeAction(QStringLiteral("&Undo\tCtrl+Z"), ":/images/undo.png", QStringLiteral("Undo"));
    connect(undoAct, &QAction::triggered, this, &EditorWindow::undo);
    redoAct = makeAction(QStringLiteral("&Redo"), ":/images/redo.png", QStringLiteral("Redo"));
    connect(redoAct, &QAction::triggered, this, &EditorWindow::redo);
    cutAct = makeAction(QStringLiteral("Cu&t\tCtrl+X"), ":/images/cut.png",
                        QStringLiteral("Cut the current selection's contents to the clipboard"));
    connect(cutAct, &QAction::triggered, this, &EditorWindow::cut);
    copyAct = makeAction(QStringLiteral("&Copy\tCtrl+C"), ":/images/copy.png",
                         QStringLiteral("Copy the current selection's contents to the clipboard"));
    connect(copyAct, &QAction::triggered, this, &EditorWindow::copy);
    pasteAct = makeAction(QStringLiteral("&Paste\tCtrl+V"), ":/images/paste.png",
                          QStringLiteral("Paste the clipboard's contents into the current selection"));
    connect(pasteAct, &QAction::triggered, this, &EditorWindow::paste);
    findAct = makeAction(QStringLiteral("&Find/Replace"), ":/images/find.png",
                         QStringLiteral("Find or Replace text in the current document"));
    findAct->setShortcuts(QKeySequence::Find);
    connect(findAct, &QAction::triggered, this, &EditorWindow::findReplace);
    auto *gotoKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+G")), this);
    gotoKey->setContext(Qt::WindowShortcut);
    connect(gotoKey, &QShortcut::activated, this, &EditorWindow::gotoLineActiveDocument);

    pageWindow->setTabPosition(Qt::TopDockWidgetArea | Qt::RightDockWidgetArea, QTabWidget::North);
    setupPage(QStringLiteral("Source Editor"));
    auto *pgmDock = new QDockWidget(QStringLiteral("Program Output"), pageWindow);
    pgmDock->setObjectName(QStringLiteral("pgmDock"));
    outputView = new QsciScintilla;
    outputView->setReadOnly(true);
    outputView->setMarginWidth(1, 0);
    pgmDock->setWidget(outputView);
    pageWindow->addDockWidget(Qt::TopDockWidgetArea, pgmDock);
    positionLabel = new QLabel(QStringLiteral("Ln 1, Col 1"));
    positionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pageWindow->statusBar()->addPermanentWidget(positionLabel);

    auto *bookmarkDock = new QDockWidget(QStringLiteral("Bookmarks"), pageWindow);
    bookmarkDock->setObjectName(QStringLiteral("srcBookmarkDock"));
    bookmarkList = new QListWidget;
    bookmarkList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    bookmarkList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bookmarkList, &QWidget::customContextMenuRequested, this, &EditorWindow::showBookmarkContextMenu);
    connect(bookmarkList, &QAbstractItemView::doubleClicked, this, &EditorWindow::jumpToBookmark);
    bookmarkDock->setWidget(bookmarkList);
    pageWindow->addDockWidget(Qt::LeftDockWidgetArea, bookmarkDock);
    bookmarkMenu = new QMenu(QStringLiteral("Bookmarks"), this);
    bookmarkMenu->addAction(QStringLiteral("&Add New"), this, &EditorWindow::addNewBookmarkItem);
    bookmarkMenu->addAction(QStringLiteral("&Select All"), bookmarkList, &QListWidget::selectAll);
    bookmarkMenu->addSeparator();
    bookmarkMenu->addAction(QStringLiteral("&Delete"), this, &EditorWindow::deleteSelectedBookmarkItems);
    bookmarkMenu->addAction(QStringLiteral("&Clear Window"), this, &EditorWindow::deleteAllBookmarkItems);

    auto *libraryDock = new QDockWidget(QStringLiteral("Active Libraries"), pageWindow);
    libraryDock->setObjectName(QStringLiteral("srcDock"));
    libraryTree = new QTreeWidget;
    libraryTree->setHeaderHidden(true);
    libraryTree->setExpandsOnDoubleClick(true);
    connect(libraryTree, &QTreeWidget::itemDoubleClicked, this, &EditorWindow::openMoxelSourceFile);
    libraryDock->setWidget(libraryTree);
    pageWindow->addDockWidget(Qt::LeftDockWidgetArea, libraryDock);

    // A main window of its own, so that documents can be docked, tabbed and split among themselves
    // without mixing with the page's docks. It is made without a parent; setCentralWidget gives it
    // to the page window.
    documentArea = new QMainWindow(nullptr);
    documentArea->setObjectName(QStringLiteral("srcDocumentArea"));
    documentArea->setTabPosition(Qt::TopDockWidgetArea | Qt::RightDockWidgetArea, QTabWidget::North);
    documentArea->setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    documentArea->setCorner(Qt::TopRightCorner, Qt::TopDockWidgetArea);
    documentArea->setDockNestingEnabled(true);
    pageWindow->setCentralWidget(documentArea);

    documentDocks.clear();
    pageStatusBar = pageWindow->statusBar();
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &EditorWindow::setActiveDocumentFocus);

    // Has to follow the creation of the docks: Qt matches a saved layout to docks by their object
    // names, and a dock that does not exist yet cannot be placed.
    restoreState();
    // Set before the first document is made, because createDocument hands the address of this
    // member to the new SourceWindow.
    editorFont = EditorHost::current().editorFont();

    const struct {
        QKeySequence key;
        void (EditorWindow::*slot)();
    } keys[] = {
        {QKeySequence(QStringLiteral("Ctrl+R")), &EditorWindow::runActiveFile},
        {QKeySequence(QStringLiteral("Ctrl+D")), &EditorWindow::debugActiveFile},
        {QKeySequence(QStringLiteral("Ctrl+F1")), &EditorWindow::findLibrarySymbol},
        {QKeySequence(QStringLiteral("F1")), &EditorWindow::findInstrinicInHelp},
        {QKeySequence(QStringLiteral("Ctrl+E")), &EditorWindow::watchCurrentSymbol},
        {QKeySequence(QStringLiteral("Ctrl+W")), &EditorWindow::closeActiveWindow},
        {QKeySequence(QStringLiteral("Ctrl+Q")), &EditorWindow::blockCommentActiveDoc},
        {QKeySequence(int(Qt::CTRL) | Qt::Key_QuoteLeft), &EditorWindow::cycleActiveDocStack},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_QuoteLeft), &EditorWindow::reverseCycleActiveDocStack},
        {QKeySequence(QStringLiteral("F3")), &EditorWindow::findNextActiveDoc},
        {QKeySequence(QStringLiteral("F2")), &EditorWindow::cycleActiveDocBookmarks},
        {QKeySequence(QStringLiteral("F4")), &EditorWindow::runActiveDocSelectedText},
    };
    for (const auto &k : keys) {
        auto *shortcut = new QShortcut(k.key, pageWindow);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, k.slot);
        // Qt emits activatedAmbiguously instead of activated when another enabled shortcut in
        // reach has the same key. Binding both signals for the library look-up lets Ctrl+F1 work
        // in that case too.
        if (k.slot == &EditorWindow::findLibrarySymbol)
            connect(shortcut, &QShortcut::activatedAmbiguously, this, k.slot);
    }

    // The delay lets the constructor and its caller finish first, since opening files emits
    // signals that others may connect to only after the page is built. With the page as context
    // object, Qt drops the call if the page is destroyed before the time is up.
    QTimer::singleShot(100, this, &EditorWindow::readCustomSettings);
    // The main window builds the page before it runs anything: the engine is
    // idle, and the console's look-ups find the libraries from the start.
    populateSourceTree();
}

// The question about changes comes first, while the documents still exist; they are deleted later
// with their widgets. The settings follow, because the list of open files is gathered from the
// same docks and must be read before the list is cleared.
EditorWindow::~EditorWindow() {
    promptSaveModified();
    saveCustomSettings();
    // The docks go with the page window; nothing may reach them afterwards.
    documentDocks.clear();
    activeDock = nullptr;
}

// The icon may be null for an action without a picture. The page is the parent and deletes the
// action with itself, so callers keep plain pointers.
QAction *EditorWindow::makeAction(const QString &text, const char *icon, const QString &tip) {
    auto *action = new QAction(icon != nullptr ? QIcon(QString::fromLatin1(icon)) : QIcon(), text, this);
    action->setStatusTip(tip);
    return action;
}

QList<QAction *> EditorWindow::newOpenActions() { return {newAct, openAct}; }

QList<QAction *> EditorWindow::fileMenuActions() {
    // Made once: the menus are rebuilt at every page change, and a widget
    // shows an action once, so the two separators are actions of their own.
    for (QAction *&separator : fileSeparators) {
        if (separator != nullptr) continue;
        separator = new QAction(this);
        separator->setSeparator(true);
    }
    return {fileSeparators[0], closeAct, closeAllAct, fileSeparators[1], saveAct, saveAsAct};
}

QList<QAction *> EditorWindow::editMenuActions() {
    // The shared separator is enough here because it occurs once in the list. Qt can show one
    // action in several widgets, but just once in each, so a second separator would need an action
    // of its own.
    return {undoAct, redoAct, separatorAction, cutAct, copyAct, pasteAct, findAct};
}

QList<QAction *> EditorWindow::toolBarActions() {
    return {newAct, openAct, saveAct, separatorAction, undoAct, redoAct, cutAct, copyAct, pasteAct, findAct};
}

SourceDocument *EditorWindow::activeDocument() const { return documentOf(activeDock); }

// Gives null for a null dock and for a dock whose widget is no SourceWindow. Callers therefore
// test the document and need no separate test of the dock.
SourceDocument *EditorWindow::documentOf(QDockWidget *dock) {
    if (dock == nullptr) return nullptr;
    auto *window = qobject_cast<SourceWindow *>(dock->widget());
    return window != nullptr ? window->document() : nullptr;
}

// Compares canonical paths, so a name that goes through a symbolic link finds the tab already
// open, provided that the document's own name is canonical too. A name that does not exist on disk
// has an empty canonical path and returns null at once; otherwise it would match a document with
// an empty name.
QDockWidget *EditorWindow::findDocument(const QString &file) const {
    const QString canonical = QFileInfo(file).canonicalFilePath();
    if (canonical.isEmpty()) return nullptr;
    for (QDockWidget *dock : documentDocks)
        if (SourceDocument *doc = documentOf(dock); doc != nullptr && doc->fileName() == canonical) return dock;
    return nullptr;
}

// Works from the outside in: the page is selected and raised before the widget is, and the focus
// comes last, when the widget can be visible. For a document's dock the focus passes on to the
// document, its focus proxy, whose signal can then lead to setActiveDocument.
void EditorWindow::focusWidget(QWidget *widget) {
    emit updatePageIndex(pageIndex);
    raise();
    show();
    widget->raise();
    widget->show();
    widget->setFocus(Qt::OtherFocusReason);
}

void EditorWindow::setActiveDocumentFocus(QWidget *widget) {
    if (widget != nullptr) focusWidget(widget);
}

// Makes a dock with an empty document, connects it, places it and makes it the active one. On
// return the dock is already in documentDocks, so a caller that cannot fill the document has to
// take it out again, as open does after a failed load.
SourceDockWidget *EditorWindow::createDocument() {
    auto *dock = new SourceDockWidget(pageWindow);
    dock->setObjectName(QStringLiteral("src-document"));
    connect(dock, &SourceDockWidget::receivingFocus, this, &EditorWindow::setActiveDocument);
    connect(dock, &SourceDockWidget::needDeletion, this, &EditorWindow::removeDocument);
    auto *window = new SourceWindow(&editorFont, false, nullptr);
    SourceDocument *doc = window->document();
    applyDocumentPreferences(doc);
    defineMarker(doc, ":/images/breakpoint.png", QsciScintilla::Circle, breakpointMarker);
    defineMarker(doc, ":/images/bookmark.png", QsciScintilla::Bookmark, bookmarkMarker);
    doc->markerDefine(QsciScintilla::ThreeRightArrows, arrowMarker);
    connect(doc, &SourceDocument::changeWindowTitle, dock, &SourceDockWidget::changeTitleText);
    connect(doc, &SourceDocument::windowModified, dock, &SourceDockWidget::windowModified);
    connect(doc, &SourceDocument::receivingFocus, this, &EditorWindow::setActiveDocument);
    connect(doc, &SourceDocument::breakpointRequested, this, &EditorWindow::handleDocMarginClicked);
    connect(doc, &SourceDocument::bookmarkRequested, this, &EditorWindow::handleDocMarginModClicked);
    connect(doc, &SourceDocument::navbarEventCaught, this,
            [this](QEvent *event) { EditorHost::current().navigationKey(mainWindow, event); });
    dock->setWidget(window);
    dock->showMaximized();
    dock->setFocusProxy(doc);
    // The first document gets a place of its own, and later ones become tabs of the first dock in
    // the list. This has to run before the append below, or the first dock would be tabbed with
    // itself.
    if (documentDocks.isEmpty())
        documentArea->addDockWidget(Qt::RightDockWidgetArea, dock, Qt::Vertical);
    else
        documentArea->tabifyDockWidget(documentDocks.first(), dock);
    // Set directly, because setActiveDocument ignores a dock that is not in documentDocks yet.
    // newFile relies on it to reach the new document through activeDocument.
    activeDock = dock;
    dock->show();
    documentDocks.append(dock);
    return dock;
}

int EditorWindow::open(bool focusChange) { return open(QStringList(), focusChange); }

// An empty name turns into an empty list, not into a list with one empty name. The overload below
// then asks the user with a file dialog.
int EditorWindow::open(const QString &fName, bool focusChange) {
    return open(fName.isEmpty() ? QStringList() : QStringList{fName}, focusChange);
}

// Opens each name or brings up the tab that already has it, and returns 1 if at least one document
// was opened or found, else 0. An empty list asks with a dialog, and cancelling it returns 0. A
// name that is no regular file is skipped without a message, and a failed load does not stop the
// names after it.
int EditorWindow::open(const QStringList &fList, bool focusChange) {
    QStringList names = fList;
    if (names.isEmpty()) {
        names = QFileDialog::getOpenFileNames(this, QString(), QString(), QString());
        if (names.isEmpty()) return 0;
    }
    int result = 0;
    QDockWidget *created = nullptr;
    for (const QString &name : names) {
        if (name.isEmpty() || !QFileInfo(name).isFile()) continue;
        // A file that is already open is not loaded again, so its unsaved changes, cursor and undo
        // history stay.
        if (QDockWidget *dock = findDocument(name)) {
            if (focusChange) focusWidget(dock);
            activeDock = dock;
            dock->raise();
            result = 1;
            continue;
        }
        // createDocument makes the new dock active, so the former one is remembered here for the
        // case that the load fails.
        QDockWidget *before = activeDock;
        SourceDockWidget *dock = createDocument();
        SourceDocument *doc = documentOf(dock);
        if (!doc->loadFile(name)) {
            // The document has said why; a dock without a file would stay in
            // the list as an empty tab, so it goes at once.
            documentDocks.removeAll(dock);
            documentArea->removeDockWidget(dock);
            delete dock;
            // The remembered dock is compared with the list before it is used again; a null one is
            // not in the list either, and no document is active then.
            activeDock = documentDocks.contains(before) ? before : nullptr;
            continue;
        }
        pageStatusBar->showMessage(QStringLiteral("File loaded"), 2000);
        doc->setLexerByExtension(QString());
        // Where there is a lexer, its styles decide the font, and style -1 stands for all of them.
        // A document without a lexer takes the font itself.
        if (QsciLexer *lexer = doc->lexer())
            lexer->setFont(editorFont, -1);
        else
            doc->setFont(editorFont);
        // createDocument applied these before the file had a lexer. They are repeated so that the
        // settings which concern the lexer's styles find it in place.
        applyDocumentPreferences(doc);
        emit openingFile(name);
        if (focusChange) focusWidget(dock);
        // The bookmark list may hold entries for this file from before it was opened, and a new
        // document starts without marks.
        refreshBookmarkMarkers(dock);
        created = dock;
        result = 1;
    }
    if (focusChange) {
        raise();
        emit updatePageIndex(pageIndex);
    }
    // The last document created ends up in front, even if a later name was already open. With a
    // new file a and an open file b, the loop activates a and then b, and this step returns to a.
    if (result == 1 && created != nullptr) {
        created->raise();
        activeDock = created;
    }
    return result;
}

void EditorWindow::newFile(const QString &filePath) {
    createDocument();
    SourceDocument *doc = activeDocument();
    doc->newFile(filePath);
    focusWidget(activeDock);
    doc->show();
    showPage();
}

// Runs when a dock or its document receives the focus. The bookmark marks are redrawn and the
// debugger page is asked to show its breakpoints for the file, so changes made to either list
// while another tab was in front become visible.
void EditorWindow::setActiveDocument(SourceDockWidget *dock) {
    SourceDocument *doc = documentOf(dock);
    // Focus can reach a document that a failed load is taking away.
    if (doc == nullptr || !documentDocks.contains(dock)) return;
    refreshBookmarkMarkers(dock);
    if (DebugPage *debug = EditorHost::current().debugPage(mainWindow)) debug->showFileBreakpoints(doc->fileName(), doc);
    activeDock = dock;
}

// Takes the dock out of the list but does not delete it. The active dock is cleared whichever dock
// went, so document actions find none until another one is opened or gets the focus.
void EditorWindow::removeDocument(SourceDockWidget *dock) {
    documentDocks.removeAll(dock);
    activeDock = nullptr;
}

void EditorWindow::closeActiveWindow() {
    if (activeDock == nullptr) return;
    activeDock->close();
    activeDock = nullptr;
}

void EditorWindow::closeAllWindows() {
    // Works on a copy, because closing a dock can lead to removeDocument, which changes
    // documentDocks while the loop would still be walking it.
    const QList<QDockWidget *> docks = documentDocks;
    for (QDockWidget *dock : docks) dock->close();
    activeDock = nullptr;
}

void EditorWindow::saveActiveFile() {
    SourceDocument *doc = activeDocument();
    if (doc != nullptr && doc->save()) pageStatusBar->showMessage(QStringLiteral("Saved file ") + doc->fileName(), 2000);
}

void EditorWindow::saveAs() {
    SourceDocument *doc = activeDocument();
    if (doc != nullptr && doc->saveAs())
        pageStatusBar->showMessage(QStringLiteral("Saved file ") + doc->fileName(), 2000);
}

void EditorWindow::saveAllDocuments() {
    for (QDockWidget *dock : documentDocks)
        if (SourceDocument *doc = documentOf(dock)) doc->save();
}

void EditorWindow::printActiveDocument() {
    SourceDocument *doc = activeDocument();
    if (doc == nullptr || mainWindow == nullptr) return;
    // The main window's print dialog.
    EditorHost::current().printDocument(mainWindow, doc);
}

void EditorWindow::undo() {
    if (SourceDocument *doc = activeDocument()) doc->undo();
}
void EditorWindow::redo() {
    if (SourceDocument *doc = activeDocument()) doc->redo();
}
void EditorWindow::cut() {
    if (SourceDocument *doc = activeDocument()) doc->cut();
}
void EditorWindow::copy() {
    if (SourceDocument *doc = activeDocument()) doc->copy();
}
void EditorWindow::paste() {
    if (SourceDocument *doc = activeDocument()) doc->paste();
}

void EditorWindow::findReplace() {
    if (activeDock == nullptr) return;
    if (auto *window = qobject_cast<SourceWindow *>(activeDock->widget())) window->showFindBar();
}

void EditorWindow::findNextActiveDoc() {
    if (activeDock == nullptr) return;
    if (auto *window = qobject_cast<SourceWindow *>(activeDock->widget())) {
        window->showFindBar();
        window->findNextAction(true);
    }
}

void EditorWindow::blockCommentActiveDoc() {
    if (SourceDocument *doc = activeDocument()) doc->toggleBlockComment();
}

void EditorWindow::gotoLineActiveDocument() {
    if (activeDock == nullptr) return;
    // Cancelling returns the start value, 0, so the one test for a positive number below covers
    // cancelling as well as zero and negative input. A number past the end is left to gotoLine.
    const int line = QInputDialog::getInt(nullptr, QStringLiteral("Goto Line"), QStringLiteral("Line: "), 0,
                                          -2147483647, 2147483647, 1);
    if (line > 0) EditorHost::current().gotoLine(activeDocument(), line);
}

void EditorWindow::gotoLineInActiveDocument(int line) { EditorHost::current().gotoLine(activeDocument(), line); }

// Opening a file that is already open just activates its tab, so the active document is the one
// with the error. With a procedure name, the document's own search gets both the line and the
// name; without one the line counts from 1 in the file.
void EditorWindow::gotoErrorLine(const QString &file, int line, const QString &procedure) {
    open(file, true);
    SourceDocument *doc = activeDocument();
    if (doc == nullptr) return;
    if (!procedure.isEmpty())
        doc->findFromLine(line, procedure);
    else
        EditorHost::current().gotoLine(doc, line);
}

// The editor counts from 0 and the label from 1: position 0, 0 is shown as "Ln 1, Col 1".
void EditorWindow::showCursorPosition(int line, int col) {
    positionLabel->setText(QStringLiteral("Ln %1, Col %2").arg(line + 1).arg(col + 1));
}

void EditorWindow::runFile(const QString &file) {
    const QString found = resolved(file);
    // A name that cannot be resolved goes into the command unchanged, so the command, not this
    // page, deals with it.
    EditorHost::current().runCommand(QStringLiteral("run ") + (found.isEmpty() ? file : found), true, false);
}

void EditorWindow::runActiveFile() {
    if (activeDock == nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QStringLiteral("There is no active file to run"),
                              QMessageBox::Ok);
        return;
    }
    runFile(nameOf(activeDock));
}

void EditorWindow::debugActiveFile() {
    if (activeDock == nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QStringLiteral("There is no active file to debug"),
                              QMessageBox::Ok);
        return;
    }
    if (DebugPage *debug = EditorHost::current().debugPage(mainWindow)) debug->debugFile(nameOf(activeDock));
}

void EditorWindow::runActiveDocSelectedText() {
    if (SourceDocument *doc = activeDocument()) EditorHost::current().runCommand(doc->selectedText(), false, false);
}

void EditorWindow::findLibrarySymbol() {
    // The shortcut is valid in the whole window, so the focus decides what it means: in the
    // command input the page's own handler answers, elsewhere the active document is used.
    // findInstrinicInHelp makes the same choice for F1.
    if (commandInput->hasFocus())
        handleCtrlF1Shortcut();
    else
        EditorHost::current().findLibrarySymbol(activeDocument(), QString());
}

void EditorWindow::findInstrinicInHelp() {
    if (commandInput->hasFocus())
        handleF1Shortcut();
    else
        EditorHost::current().findIntrinsicHelp(activeDocument(), QString());
}

void EditorWindow::watchCurrentSymbol() {
    EditorHost::current().watchSymbol(activeDocument());
}

// Passes the request on as a signal and sets no mark, since the breakpoint list belongs to the
// debugger page. The arguments match those of DebugPage::handleMarginBreakpoint, so a change to
// them concerns both classes.
void EditorWindow::handleDocMarginClicked(SourceDocument *doc, int margin, int line) {
    if (doc != nullptr) emit toggleDocumentBreakpoint(doc, doc->fileName(), margin, line);
}

void EditorWindow::clearAllDocBreakpoints() {
    for (QDockWidget *dock : documentDocks)
        if (SourceDocument *doc = documentOf(dock)) doc->markerDeleteAll(-1);
}

void EditorWindow::closeEvent(QCloseEvent *event) {
    if (activeDock != nullptr)
        event->ignore();
    else
        event->accept();
}

// Bookmarks and the library tree.

SourceMarker *EditorWindow::markerOf(QListWidgetItem *item) {
    if (item == nullptr) return nullptr;
    // Reverses the cast made in BookmarkItem. An item without that data yields 0 and so a null
    // pointer, which callers test for. The record still belongs to the item.
    return reinterpret_cast<SourceMarker *>(static_cast<quintptr>(item->data(Qt::UserRole).toULongLong()));
}

// Without a slash lastIndexOf returns -1, and -1 + 1 = 0 keeps the whole name. "lib/a.src" becomes
// "a.src", and "a.src" stays as it is.
QString EditorWindow::stripDirectory(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QListWidgetItem *EditorWindow::newBookmarkItem(SourceMarker *marker) { return new BookmarkItem(marker); }

void EditorWindow::toggleBookmark(SourceDocument *doc, int line) {
    if (doc == nullptr) return;
    const QString file = doc->fileName();
    bool removed = false;
    for (int row = 0; row < bookmarkList->count(); ++row) {
        const SourceMarker *m = markerOf(bookmarkList->item(row));
        if (m == nullptr || m->line != line + 1 || m->file != file) continue;
        // Deleting the item deletes its record too, so m must not be used after this.
        delete bookmarkList->takeItem(row);
        doc->markerDelete(line, bookmarkMarker);
        removed = true;
        break;
    }
    if (!removed) {
        bookmarkList->addItem(newBookmarkItem(new SourceMarker{1, line + 1, file, QString()}));
        doc->markerAdd(line, bookmarkMarker);
    }
    bookmarkList->sortItems(Qt::AscendingOrder);
}

// The signal brings no document, so the active one is taken. A bookmark needs a click in margin 1,
// a file that exists on disk and a line with more than a bare newline; for anything else the click
// has no effect.
void EditorWindow::handleDocMarginModClicked(int margin, int line) {
    SourceDocument *doc = activeDocument();
    if (doc == nullptr) return;
    const QString text = doc->text(line);
    if (resolved(doc->fileName()).isEmpty() || text.isEmpty() || text == QStringLiteral("\n") || margin != 1) return;
    toggleBookmark(doc, line);
}

void EditorWindow::addNewBookmarkItem() {
    SourceDocument *doc = activeDocument();
    if (doc == nullptr) return;
    int line = 0, column = 0;
    doc->getCursorPosition(&line, &column);
    bool ok = false;
    // The dialog counts from 1 and starts at the cursor's line, and its limits keep the number
    // inside the document. The value goes back to a row by subtracting 1. As the line is toggled,
    // entering one that already has a bookmark removes it.
    const int value = QInputDialog::getInt(nullptr, QStringLiteral("New Bookmark"), QStringLiteral("Line: "),
                                           line + 1, 1, doc->lines(), 1, &ok);
    if (!ok) return;
    toggleBookmark(doc, value - 1);
    refreshDocBookmarks();
}

void EditorWindow::deleteSelectedBookmarkItems() {
    // The row advances only past an item that stays, because the next item moves up into the place
    // of a deleted one. With rows 0 and 1 of three selected, row 0 is deleted twice, and then the
    // remaining item is passed over.
    for (int row = 0; row < bookmarkList->count();) {
        if (bookmarkList->item(row)->isSelected())
            delete bookmarkList->takeItem(row);
        else
            ++row;
    }
    refreshDocBookmarks();
}

void EditorWindow::deleteAllBookmarkItems() {
    bookmarkList->selectAll();
    deleteSelectedBookmarkItems();
}

void EditorWindow::showBookmarkContextMenu(const QPoint &pos) { bookmarkMenu->popup(bookmarkList->mapToGlobal(pos)); }

void EditorWindow::jumpToBookmark(const QModelIndex &index) {
    const SourceMarker *m = markerOf(bookmarkList->item(index.row()));
    if (m == nullptr) return;
    const int line = m->line;
    open(m->file, true);
    EditorHost::current().gotoLine(activeDocument(), line);
}

void EditorWindow::cycleActiveDocBookmarks() {
    SourceDocument *doc = activeDocument();
    if (doc == nullptr) return;
    const QString file = doc->fileName();
    int cursor = 0, column = 0;
    doc->getCursorPosition(&cursor, &column);
    ++cursor;
    int next = 0, first = 0;
    for (int row = 0; row < bookmarkList->count(); ++row) {
        const SourceMarker *m = markerOf(bookmarkList->item(row));
        if (m == nullptr || m->file != file) continue;
        if (m->line > cursor && (next == 0 || m->line < next)) next = m->line;
        if (first == 0 || m->line < first) first = m->line;
    }
    const int target = next != 0 ? next : first;
    if (target != 0) EditorHost::current().gotoLine(doc, target);
}

// Deletes the marks and draws them again from the list, so it can be repeated at any time. Both
// file names are resolved before they are compared, which lets a differently spelled entry match.
// A null dock is ignored, and a document without a file on disk is left with no bookmark marks.
void EditorWindow::refreshBookmarkMarkers(QDockWidget *dock) {
    SourceDocument *doc = documentOf(dock);
    if (doc == nullptr) return;
    doc->markerDeleteAll(bookmarkMarker);
    const QString file = resolved(doc->fileName());
    if (file.isEmpty()) return;
    for (int row = 0; row < bookmarkList->count(); ++row)
        if (const SourceMarker *m = markerOf(bookmarkList->item(row)); m != nullptr && resolved(m->file) == file)
            doc->markerAdd(m->line - 1, bookmarkMarker);
}

void EditorWindow::refreshDocBookmarks() {
    for (QDockWidget *dock : documentDocks) refreshBookmarkMarkers(dock);
}

// Fills three levels: libraries, their source files, and the names in each file.
// openMoxelSourceFile tells these apart by depth alone, so a change to the levels has to be made
// there too.
void EditorWindow::populateSourceTree() {
    // The tree is built by compiling in the workspace: only while no
    // command and no debug session runs there.
    uidebug_session *session = uiSession();
    if (session == nullptr || !EditorHost::current().consoleIdle()) return;
    if (DebugPage *debug = EditorHost::current().debugPage(mainWindow); debug != nullptr && debug->isStopDebuggingEnabled())
        return;
    // Comes before the tree is cleared, so a failed build leaves the former tree in view.
    if (uidebug_build_library_tree(session, 0) != 0) return;
    libraryTree->clear();
    // Starts zeroed, as the inner lists do, because the list is handed to its free function even
    // when the call that should fill it has failed.
    uidebug_list libraries{};
    if (uidebug_get_library_files(session, &libraries) == 0) {
        for (int32_t i = 0; i < libraries.count; ++i) {
            const char *library = static_cast<const char *>(libraries.items[i]);
            // An item made with a parent belongs to the tree, and the clear above deletes it at
            // the next filling, so nothing here deletes items.
            auto *top = new QTreeWidgetItem(libraryTree, {stripDirectory(QString::fromLocal8Bit(library))});
            uidebug_list files{};
            if (uidebug_get_library_procs(session, library, &files) == 0) {
                for (int32_t j = 0; j < files.count; ++j) {
                    const auto *file = static_cast<const library_tree_file *>(files.items[j]);
                    auto *child = new QTreeWidgetItem(top, {stripDirectory(QString::fromLocal8Bit(file->name))});
                    uidebug_list entries{};
                    if (uidebug_get_proc_entries(session, file->name, &entries) == 0)
                        for (int32_t k = 0; k < entries.count; ++k) {
                            const auto *entry = static_cast<const library_tree_symbol *>(entries.items[k]);
                            // The length is limited to the size of the name field, so a name that
                            // fills it without a terminating zero is not read beyond its end.
                            new QTreeWidgetItem(child, {QString::fromLatin1(entry->name, int(qstrnlen(entry->name, sizeof entry->name)))});
                        }
                    // Freed before the list of files, whose items supply the file name used to ask
                    // for these entries.
                    uidebug_free_entry_list(&entries);
                }
            }
            uidebug_free_proc_list(&files);
        }
    }
    uidebug_free_name_list(&libraries);
}

void EditorWindow::openMoxelSourceFile(QTreeWidgetItem *item, int column) {
    Q_UNUSED(column);
    if (item == nullptr) return;
    // A leaf with a parent and a grandparent is a name inside a file. A library or a file without
    // children is a leaf too, but a library has no parent and a file has no grandparent, so both
    // go on to the look-up by file name below.
    if (item->childCount() == 0 && item->parent() != nullptr && item->parent()->parent() != nullptr) {
        char file[UIDEBUG_NAME_MAX] = {};
        int32_t line = 0;
        uidebug_session *session = uiSession();
        // A missing session is turned into an error code, so one message box serves for no
        // session, a name not found and a file that does not open.
        const int32_t rc = session != nullptr
                               ? uidebug_find_proc_source(session, item->text(0).toLatin1().constData(), nullptr, file, &line)
                               : UIDEBUG_NO_SESSION;
        if (rc != 0 || open(QString::fromLocal8Bit(file), true) == 0) {
            QMessageBox::critical(nullptr, QStringLiteral("Error"), QStringLiteral("Error opening source file"),
                                  QMessageBox::Ok);
            return;
        }
        EditorHost::current().gotoLine(activeDocument(), line);
        return;
    }
    // The item shows the file name without its directory, so the host has to find the path again.
    // If it finds none, the double click has no effect.
    const QString path = resolved(item->text(0));
    if (!path.isEmpty()) open(path, true);
}

// Settings, preferences and shut-down.

void EditorWindow::readCustomSettings() {
    // Adding documents can change the size of the area, so the size from before is put back once
    // the files are open.
    const QSize size = documentArea->size();
    const QString prefix = settingsPrefix();
    QStringList files;
    // Only the names are read inside the callback. The files are opened after it has returned, so
    // the settings store is not in use while documents load and their signals run.
    useSettings([&](QSettings &settings) {
        files = settings.value(prefix + QStringLiteral("Editor/OpenFileList")).toStringList();
    });
    for (const QString &name : files)
        if (QFileInfo::exists(name)) open(name, false);
    documentArea->resize(size);
    useSettings([&](QSettings &settings) {
        const int count = settings.beginReadArray(prefix + QStringLiteral("bookmarks"));
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            const QString file = settings.value(QStringLiteral("bkmk-file"), QString()).toString();
            // The default of -1 marks an entry without a line, which the test below drops together
            // with one that has no file. The stored number counts from 1, like the record's.
            const int line = settings.value(QStringLiteral("bkmk-line"), -1).toInt();
            if (!file.isEmpty() && line >= 0)
                bookmarkList->addItem(newBookmarkItem(new SourceMarker{1, line, file, QString()}));
        }
        settings.endArray();
    });
    // The files were opened while the bookmark list was still empty, so their marks are missing.
    // The active document gets them here, and the others when they receive the focus.
    refreshBookmarkMarkers(activeDock);
}

void EditorWindow::saveCustomSettings() {
    const QString prefix = settingsPrefix();
    QStringList files;
    for (QDockWidget *dock : documentDocks) {
        // Untitled documents and files that have gone from the disk are left out, as they could
        // not be opened again at the next start. The order of documentDocks is kept and becomes
        // the order of opening.
        const SourceDocument *doc = documentOf(dock);
        if (doc != nullptr && !doc->isUntitled() && QFileInfo(doc->fileName()).isFile()) files.append(doc->fileName());
    }
    // Borrowed from the list items, which own them. That is enough here because the list does not
    // change before the records are written below.
    QList<const SourceMarker *> marks;
    for (int row = 0; row < bookmarkList->count(); ++row)
        if (const SourceMarker *m = markerOf(bookmarkList->item(row))) marks.append(m);
    writeSettings([&](QSettings &settings) {
        settings.setValue(prefix + QStringLiteral("Editor/OpenFileList"), files);
        // Elements of a longer list stored before must not come back.
        settings.remove(prefix + QStringLiteral("bookmarks"));
        settings.beginWriteArray(prefix + QStringLiteral("bookmarks"), int(marks.size()));
        for (int i = 0; i < marks.size(); ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("bkmk-file"), marks[i]->file);
            settings.setValue(QStringLiteral("bkmk-line"), marks[i]->line);
        }
        settings.endArray();
    });
}

// Asks about each modified document on its own; answering No leaves its file as it is. There is no
// Cancel, since the destructor calls this when closing can no longer be stopped.
void EditorWindow::promptSaveModified() {
    for (QDockWidget *dock : documentDocks) {
        SourceDocument *doc = documentOf(dock);
        if (doc == nullptr || !doc->isModified()) continue;
        const QString text = QLatin1Char('\'') + doc->shortName() +
                             QStringLiteral("' has been modified.\nDo you want to save your changes?");
        // The document's title is the one it gave its dock: the file name
        // and the modified mark's place, which the box leaves empty.
        if (QMessageBox::question(this, dock->windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
            QMessageBox::Yes)
            doc->save();
    }
}

// Called for a new document, again after its file is loaded, and for the open documents through
// the overload without arguments, so each step must stand being repeated.
void EditorWindow::applyDocumentPreferences(SourceDocument *doc) {
    if (doc == nullptr) return;
    const EditorHost &host = EditorHost::current();
    doc->setAutoIndent(host.isSrcAutoIndent());
    doc->setMarginLineNumbers(1, host.isSrcLineNumbers());
    doc->setTabWidth(host.srcTabSize());
    doc->setCaretLineBackgroundColor(host.srcColorCurrentLine());
    doc->setCaretLineVisible(host.isSrcLineHighlight());
    static const QsciScintilla::AutoCompletionSource sources[] = {QsciScintilla::AcsNone, QsciScintilla::AcsAll,
                                                                  QsciScintilla::AcsDocument, QsciScintilla::AcsAPIs};
    const int mode = host.srcAutocompleteMode();
    // The preference is an index into the table above: 1 gives AcsAll and 3 gives AcsAPIs. A value
    // outside 0 to 3, such as 7, falls back to entry 0 and turns completion off instead of reading
    // past the table.
    doc->setAutoCompletionSource(sources[mode >= 0 && mode <= 3 ? mode : 0]);
    doc->resizeMargin();
    applyPreferences(doc);
}

void EditorWindow::applyDocumentPreferences() {
    for (QDockWidget *dock : documentDocks) applyDocumentPreferences(documentOf(dock));
}

void EditorWindow::setDocumentFont(const QFont &font) {
    // Kept in the member as well, because open takes the font of later documents from it.
    editorFont = font;
    for (QDockWidget *dock : documentDocks) {
        SourceDocument *doc = documentOf(dock);
        if (doc == nullptr) continue;
        if (QsciLexer *lexer = doc->lexer()) {
            lexer->setFont(font, -1);
        } else {
            doc->setFont(font);
            doc->setLexerByExtension(QString());
        }
        // QScintilla keeps a font for the margins apart from the text's, and digits of another
        // width need another margin width, so both steps follow the change of font.
        doc->setMarginsFont(font);
        doc->resizeMargin();
    }
}

// Tab cycling and splits.

void EditorWindow::cycleActiveDocStack() { cycleDocStack(true); }

void EditorWindow::reverseCycleActiveDocStack() { cycleDocStack(false); }

// Qt lists the other tabs of a group but not where the active one stands, so its place is worked
// out by comparing two such lists. With tabs A, B, C, D and B active, tabs is A, C, D, and the
// group seen from D is A, B, C. They first differ at index 1, so the next tab is tabs[1], C, and
// the previous one is tabs[0], A.
void EditorWindow::cycleDocStack(bool forward) {
    QDockWidget *active = activeDock;
    if (active == nullptr) return;
    const QList<QDockWidget *> tabs = documentArea->tabifiedDockWidgets(active);
    if (tabs.isEmpty()) return;
    // The group seen from its last member, and by how many members each
    // dock is seen as the last of the others: the group's last dock is the
    // one seen most.
    const QList<QDockWidget *> group = documentArea->tabifiedDockWidgets(tabs.last());
    // Counts by file name how often a dock comes last among the others. With four tabs A to D and
    // B active, A, B and C each see D last, so D has 3 and is the only holder.
    QMap<QString, int> seen;
    for (QDockWidget *x : group) {
        const QList<QDockWidget *> others = documentArea->tabifiedDockWidgets(x);
        if (!others.isEmpty()) ++seen[nameOf(others.last())];
    }
    int most = 0, holders = 0;
    QString lastName;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            holders = 1;
            lastName = it.key();
        } else if (it.value() == most) {
            ++holders;
        }
    }
    QDockWidget *target = nullptr;
    // One clear winner is the last tab. From there forward wraps to the first tab, and backward
    // takes the last of the others, which is its left neighbour. An index of 0 means that the
    // active tab is the first, so backward wraps to the end.
    if (holders == 1) {
        const bool activeIsLast = nameOf(active) == lastName;
        int i = 0;
        while (i < group.size() && i < tabs.size() && nameOf(group[i]) == nameOf(tabs[i])) ++i;
        if (i < group.size() && i < tabs.size()) {
            if (forward)
                target = activeIsLast ? tabs.first() : tabs[i];
            else
                target = activeIsLast || i == 0 ? tabs.last() : tabs[i - 1];
        }
    } else {
        // A tie arises with three tabs A, B, C and C active: the group is A and C, A sees C last
        // and C sees B last, one each. The active tab is the last one then, so the ends of tabs
        // are its neighbours: A forward and B backward.
        target = forward ? tabs.first() : tabs.last();
    }
    if (target != nullptr) focusWidget(target);
}

void EditorWindow::splitDocumentVertical() { split(true); }

void EditorWindow::splitDocumentHorizontal() {
    if (activeDock == nullptr) {
        QMessageBox::critical(nullptr, QStringLiteral("Error"), QStringLiteral("No active document"), QMessageBox::Ok);
        return;
    }
    split(false);
}

// Needs at least two documents, as a single one has nothing to be split from. The active dock is
// set again after the rearrangement, because moving docks can shift the focus and with it
// activeDock.
void EditorWindow::split(bool vertical) {
    QDockWidget *active = activeDock;
    if (active == nullptr || documentDocks.size() < 2) return;
    splitDockArea(documentArea, active, documentDocks, vertical);
    focusWidget(active);
    activeDock = active;
}

// Brings the documents back into one tab group. The docks are all taken out first, then the active
// one is placed and the others are tabbed onto it in list order, so it becomes the first tab.
void EditorWindow::removeSplit() {
    QDockWidget *active = activeDock;
    if (active == nullptr || documentDocks.size() < 2) return;
    for (QDockWidget *dock : documentDocks) documentArea->removeDockWidget(dock);
    active->setFloating(false);
    documentArea->addDockWidget(Qt::TopDockWidgetArea, active);
    // removeDockWidget hides a dock without deleting it, so each dock has to be shown again after
    // it is placed.
    active->show();
    for (QDockWidget *dock : documentDocks) {
        if (dock == active) continue;
        documentArea->tabifyDockWidget(active, dock);
        // A floating dock goes to the place just given to it.
        dock->setFloating(false);
        dock->show();
    }
    // Tabbing and showing the others can leave one of them in front, so the document the user was
    // in is raised last and recorded as active again.
    active->raise();
    activeDock = active;
}
