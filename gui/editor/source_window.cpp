// The source window with its find and replace bar, and the dock that holds
// it in the editor page.
#include "gui/editor/source_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>

#include "gui/editor/editor_host.h"
#include "gui/editor/source_document.h"

// Puts a SourceDocument above a hidden find bar, with menus and closing left to the dock that
// holds the window. Buttons and the Enter key lead to the find and replace actions, which search
// through find(); a match is left as the document's selection, and replacing works on that. A
// find-only window gets no replace row, so replaceText_ is tested before use. The dock reaches the
// document through sourceWindow(), gives the window menus while it floats, and asks maybeSave()
// before it closes.
SourceWindow::SourceWindow(const QFont *editorFont, bool findOnly, QWidget *parent)
    : QMainWindow(parent), findOnly_(findOnly) {
    findBar_ = new QWidget;
    auto *grid = new QGridLayout(findBar_);
    auto smallButton = [](const QString &text) {
        auto *b = new QPushButton(text);
        b->setMaximumWidth(30);
        return b;
    };
    auto *close = smallButton("X");
    auto *findLabel = new QLabel("Find:");
    findLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    findText_ = new QLineEdit;
    auto *findPrev = smallButton("<");
    auto *findNext = smallButton(">");
    wholeWord_ = new QCheckBox("Whole Word");
    matchCase_ = new QCheckBox("Match Case");
    regex_ = new QCheckBox("Regex");
    grid->addWidget(close, 1, 1, 2, 1);
    grid->addWidget(findLabel, 1, 2);
    grid->addWidget(findText_, 1, 3, 1, 3);
    grid->addWidget(findPrev, 1, 6);
    grid->addWidget(findNext, 1, 7);
    grid->addWidget(wholeWord_, 1, 8);
    grid->addWidget(matchCase_, 1, 9);
    grid->addWidget(regex_, 1, 10);
    connect(close, &QPushButton::clicked, this, &SourceWindow::hideFindAction);
    connect(findPrev, &QPushButton::clicked, this, &SourceWindow::findPrevAction);
    // clicked carries a bool, which a direct connection would hand over as wrap: false for a plain
    // button, so the search would neither wrap nor report a miss. The lambda lets the default
    // argument apply.
    connect(findNext, &QPushButton::clicked, this, [this] { findNextAction(); });
    if (!findOnly) {
        auto *replaceLabel = new QLabel("Replace:");
        replaceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        replaceText_ = new QLineEdit;
        auto *replacePrev = smallButton("<");
        auto *replaceNext = smallButton(">");
        auto *replaceCurrent = smallButton("V");
        auto *replaceAll = new QPushButton("Replace All");
        grid->addWidget(replaceLabel, 2, 2);
        grid->addWidget(replaceText_, 2, 3, 1, 3);
        grid->addWidget(replacePrev, 2, 6);
        grid->addWidget(replaceNext, 2, 7);
        grid->addWidget(replaceCurrent, 2, 8);
        grid->addWidget(replaceAll, 2, 9);
        connect(replacePrev, &QPushButton::clicked, this, &SourceWindow::replacePrevAction);
        connect(replaceNext, &QPushButton::clicked, this, &SourceWindow::replaceNextAction);
        connect(replaceCurrent, &QPushButton::clicked, this, &SourceWindow::replaceCurrentAction);
        connect(replaceAll, &QPushButton::clicked, this, &SourceWindow::replaceAllAction);
    }

    installEventFilter(this);
    // Both fields share one filter with the window; eventFilter tells by the watched object which
    // action Enter starts.
    findText_->installEventFilter(this);
    if (replaceText_) replaceText_->installEventFilter(this);

    auto *splitter = new QSplitter(Qt::Vertical);
    // SourceDocument::holderWidget climbs from splitter to window to holder. One more widget
    // between them would make it return the wrong one.
    document_ = new SourceDocument(editorFont, splitter);
    splitter->addWidget(document_);
    splitter->addWidget(findBar_);
    findBar_->setMaximumHeight(findOnly ? 50 : 78);
    findBar_->hide();
    document_->setFocus();
    setCentralWidget(splitter);

    title_ = new QLabel;
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    position_ = new QLabel("Ln 1, Col 1");
    position_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    statusBar()->addWidget(title_);
    statusBar()->addPermanentWidget(position_);

    connect(document_, &QsciScintilla::cursorPositionChanged, this, &SourceWindow::setCurrentLineNumber);
}

void SourceWindow::setTitleText(const QString &text) { title_->setText(text); }

void SourceWindow::setCurrentLineNumber(int newRow, int newCol) {
    // The display column: a tab reaches the next tab stop.
    int line = 0, index = 0;
    document_->getCursorPosition(&line, &index);
    // SCI_GETCOLUMN is asked for the cursor's own position, so it replaces newCol only if the
    // cursor really is at the reported place. With tabs of 4 and the cursor behind one leading
    // tab, the index is 1 and the column 4, shown as "Col 5".
    if (line == newRow && index == newCol)
        newCol = static_cast<int>(document_->SendScintilla(
            QsciScintillaBase::SCI_GETCOLUMN, document_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS)));
    position_->setText(QString("Ln %1, Col %2").arg(newRow + 1).arg(newCol + 1));
}

void SourceWindow::showFindBar() {
    findBar_->show();
    // Without a selection the text of the last search stays in the field.
    if (document_->hasSelectedText()) findText_->setText(document_->selectedText());
    findText_->setFocus();
}

void SourceWindow::hideFindAction() {
    findBar_->hide();
    document_->setFocus();
}

// A line and index of -1 start at the cursor. A match becomes the selection with the cursor at its
// end, so a repeated forward search goes on behind it. The last three arguments unfold the match
// if hidden and leave the POSIX and C++11 regex modes off.
bool SourceWindow::find(bool forward, bool wrap, int line, int index) {
    return document_->findFirst(findText_->text(), regex_->isChecked(), matchCase_->isChecked(),
                                wholeWord_->isChecked(), wrap, forward, line, index, true, false, false);
}

void SourceWindow::notFound() {
    statusBar()->showMessage("\"" + findText_->text() + "\" not found.", 4000);
}

bool SourceWindow::findNextAction(bool wrap) {
    // An empty search text counts as not found, which also ends the loop in replaceAllAction at
    // once.
    if (findText_->text().isEmpty()) return false;
    const bool found = find(true, wrap, -1, -1);
    // Without wrapping a miss is silent: for replaceAllAction it is the normal end of the work,
    // not news for the user.
    if (!found && wrap) notFound();
    return found;
}

bool SourceWindow::findPrevAction() {
    if (findText_->text().isEmpty()) return false;
    int line = 0, index = 0;
    document_->getCursorPosition(&line, &index);
    // Skip the match that ends at the cursor.
    index -= findText_->text().length();
    // With the cursor at column 8 behind a match of 3 characters, the search starts at column 5
    // and reaches the match before. At column 1 the result is -2: no match of that length ends
    // there on this line, so the cursor itself is the start.
    const bool found = index < 0 ? find(false, true, -1, -1) : find(false, true, line, index);
    if (!found) notFound();
    return found;
}

bool SourceWindow::replaceSelectedMatch() {
    // The selection must equal the search text, so text selected for another purpose is not
    // overwritten. For a plain search the first press of a replace button thus finds a match, and
    // the next replaces it and moves on.
    if (!replaceText_ || !document_->hasSelectedText() || document_->selectedText() != findText_->text()) return false;
    document_->replace(replaceText_->text());
    return true;
}

void SourceWindow::replaceNextAction() {
    replaceSelectedMatch();
    findNextAction(true);
}

void SourceWindow::replacePrevAction() {
    replaceSelectedMatch();
    findPrevAction();
}

void SourceWindow::replaceCurrentAction() { replaceSelectedMatch(); }

void SourceWindow::replaceAllAction() {
    if (!replaceText_) return;
    // From the top without wrapping, the work passes over the text once. Replacing "a" by "aa"
    // goes on behind the new text; with wrapping it would meet its own output again and not end.
    document_->setCursorPosition(0, 0);
    int count = 0;
    while (findNextAction(false)) {
        // Read before the replacement, since afterwards the selection covers the new text and an
        // empty match could no longer be told by equal ends.
        const long start = document_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART);
        const long end = document_->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND);
        document_->replace(replaceText_->text());
        ++count;
        if (start == end) {
            // An empty match ("x*", "^") would be found again where it is:
            // go on one character further.
            const long pos = document_->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
            // At the end of the text there is no further position to go to, and the same empty
            // match would come back without end.
            if (pos >= document_->SendScintilla(QsciScintillaBase::SCI_GETLENGTH)) break;
            // POSITIONAFTER steps over a whole character, where pos + 1 could land inside a UTF-8
            // sequence. With "^" replaced by "> " at position 0, the cursor is at 2 and moves to
            // 3, so the next match is the start of a later line.
            document_->SendScintilla(QsciScintillaBase::SCI_GOTOPOS,
                                     document_->SendScintilla(QsciScintillaBase::SCI_POSITIONAFTER, pos));
        }
    }
    statusBar()->showMessage(QString("Replaced %1 occurrences.").arg(count), 4000);
}

bool SourceWindow::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    // Escape closes the bar whichever watched widget has the key, and returning true ends its
    // handling there.
    if (key == Qt::Key_Escape) {
        hideFindAction();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (watched == findText_)
            findNextAction(true);
        else if (watched == replaceText_)
            replaceNextAction();
        // Enter is consumed even when it came to the window itself, where it starts nothing.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// Called by the dock when it starts to float. The actions work on document_ directly, so the menus
// need no other part of the program.
void SourceWindow::createMenus() {
    QMenu *file = menuBar()->addMenu("&File");
    // Keys after a tab in these texts are display only; an entry has a working shortcut where
    // setShortcut is called. The lambda lets newFile take its default empty path.
    QAction *a = file->addAction(QIcon(":/images/new.png"), "&New\tCtrl+N", document_, [this] { document_->newFile(); });
    a->setStatusTip("Create a new file");
    a = file->addAction(QIcon(":/images/open.png"), "&Open...\tCtrl+O", document_, &SourceDocument::open);
    a->setStatusTip("Open an existing file");
    a = file->addAction(QIcon(":/images/save.png"), "&Save\tCtrl+S", document_, &SourceDocument::save);
    a->setStatusTip("Save the document to disk");
    a = file->addAction("Save &As...", document_, &SourceDocument::saveAs);
    a->setStatusTip("Save the document under a new name");
    // Entries the page's menus carry out; in a floating window they do nothing.
    file->addAction("Cl&ose")->setStatusTip("Close the active window");
    file->addAction("Close &All")->setStatusTip("Close all the windows");
    file->addSeparator();
    a = file->addAction(QIcon(":/images/print.png"), "&Print");
    a->setShortcut(QKeySequence("Ctrl+P"));
    a->setStatusTip("Print");
    file->addAction("Print S&etup...");
    file->addSeparator();
    file->addAction("P&roperties");
    file->addSeparator();
    file->addAction("E&xit")->setShortcut(QKeySequence("Ctrl+Q"));

    QMenu *edit = menuBar()->addMenu("&Edit");
    a = edit->addAction(QIcon(":/images/undo.png"), "&Undo", document_, &QsciScintilla::undo);
    a->setStatusTip("Undo");
    a = edit->addAction(QIcon(":/images/redo.png"), "&Redo", document_, &QsciScintilla::redo);
    a->setStatusTip("Redo");
    a = edit->addAction(QIcon(":/images/cut.png"), "Cu&t", document_, &QsciScintilla::cut);
    a->setStatusTip("Cut the current selection's contents to the clipboard");
    a = edit->addAction(QIcon(":/images/copy.png"), "&Copy", document_, &QsciScintilla::copy);
    a->setStatusTip("Copy the current selection's contents to the clipboard");
    a = edit->addAction(QIcon(":/images/paste.png"), "&Paste", document_, &QsciScintilla::paste);
    a->setStatusTip("Paste the clipboard's contents into the current selection");
}

SourceDockWidget::SourceDockWidget(QWidget *parent) : QDockWidget(parent) {
    // The dock watches its own events, which is how eventFilter comes to notice a change between
    // docked and floating.
    installEventFilter(this);
    connect(this, &QDockWidget::visibilityChanged, this, &SourceDockWidget::updateActiveSymbol);
}

SourceWindow *SourceDockWidget::sourceWindow() const { return qobject_cast<SourceWindow *>(widget()); }

bool SourceDockWidget::eventFilter(QObject *watched, QEvent *event) {
    if (SourceWindow *w = sourceWindow()) {
        // Any event of the dock serves to compare isFloating() with floatingMenus_. The flag makes
        // each change act once; without it every event while floating would add another set of
        // menus.
        if (isFloating() && !floatingMenus_) {
            w->createMenus();
            floatingMenus_ = true;
        } else if (!isFloating() && floatingMenus_) {
            // The menus go with their actions, so that floating again builds one set.
            const auto actions = w->menuBar()->actions();
            // clear() takes the entries off the bar but does not delete the menus, which belong to
            // the bar. The list is copied beforehand because the bar's own is empty afterwards;
            // deleting a menu takes its actions along.
            w->menuBar()->clear();
            for (QAction *a : actions) delete a->menu();
            floatingMenus_ = false;
        }
    }
    return QDockWidget::eventFilter(watched, event);
}

// Runs when the dock is shown, for instance as its tab comes to the front. Hiding is ignored, so
// the last active dock stays noted until another one reports.
void SourceDockWidget::updateActiveSymbol(bool visible) {
    if (!visible) return;
    emit receivingFocus(this);
    if (SourceWindow *w = sourceWindow()) w->document()->setFocus();
}

void SourceDockWidget::focusInEvent(QFocusEvent *event) {
    emit receivingFocus(this);
    // The dock has nothing to type into, so it passes the focus on to the document.
    if (SourceWindow *w = sourceWindow()) w->document()->setFocus();
    QDockWidget::focusInEvent(event);
}

void SourceDockWidget::closeEvent(QCloseEvent *event) {
    SourceWindow *w = sourceWindow();
    // A dock without a source window closes without a question. When maybeSave() returns false the
    // event is ignored and the dock stays.
    if (!w || w->document()->maybeSave()) {
        // Sent while the dock is still whole, so receivers can drop their pointers. deleteLater()
        // puts the deletion off until this handler has returned.
        emit needDeletion(this);
        deleteLater();
        event->accept();
    } else {
        event->ignore();
    }
}

void SourceDockWidget::changeTitleText(const QString &title) {
    if (SourceWindow *w = sourceWindow()) {
        const QString path = w->document()->fileName();
        // The path found by the host goes into the status bar; when it finds none, the document's
        // own name is shown, as for a new file not yet on disk.
        const QString found = EditorHost::current().findFile(path);
        w->setTitleText(found.isEmpty() ? path : found);
    }
    setWindowTitle(title);
}

// Turns the "[*]" that SourceDocument puts into its titles into the modified mark, or hides it.
void SourceDockWidget::windowModified(bool isModified) { setWindowModified(isModified); }
