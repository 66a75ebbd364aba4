// The main window's run list (its first entry is the main file) with the
// debug and edit lists copied from it, the recent files, stopping, and the
// working directory with its history in the tool bar's box.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include "commandaction.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "prompts.h"
#include "source_document.h"

namespace {

// The most entries a run list or the recent files hold.
constexpr int listLimit = 21;
// The most directories the working-directory history holds.
constexpr int workDirLimit = 10;

QString fileNameOf(const SourceDocument *document) {
    if (document != nullptr) return document->fileName();
    return QString();
}

// An empty menu gives null. QMenu::insertAction with a null position appends, so callers can pass
// this result straight on as the place to insert.
QAction *firstEntry(QMenu *menu) {
    const QList<QAction *> entries = menu->actions();
    return entries.isEmpty() ? nullptr : entries.first();
}

}  // namespace

// removeAction only detaches the entry, so it is deleted here as well. The deletion waits for the
// event loop because the entry may be the one whose triggered signal is being handled:
// debugFileFromMenu and editFileFromMenu end in a rebuild that drops the entry just clicked.
void MainWindow::dropEntry(QMenu *menu, QAction *entry) {
    menu->removeAction(entry);
    entry->deleteLater();
}

// Returns false only when the file is already the sole entry and nothing changed. Otherwise an old
// entry with the same text is replaced by a new one at the top, so the list holds no second copy.
// The comparison is by exact text.
bool MainWindow::putOnTop(QMenu *menu, const QString &file) {
    const QList<QAction *> entries = menu->actions();
    if (!entries.isEmpty()) {
        QAction *found = nullptr;
        for (QAction *entry : entries)
            if (entry->text() == file) {
                found = entry;
                break;
            }
        if (found != nullptr && entries.size() == 1) return false;
        if (found != nullptr) dropEntry(menu, found);
        // The snapshot was taken before the match was dropped, so the size is the old one and a
        // match that stood last must not be dropped twice. With 21 entries and a new file, the
        // last one goes and the insertion below brings the count back to 21.
        if (entries.size() > listLimit - 1 && entries.last() != found) dropEntry(menu, entries.last());
    }
    auto *entry = new QAction(file, this);
    menu->insertAction(firstEntry(menu), entry);
    return true;
}

void MainWindow::setMainFileToolTips(const QString &file) {
    runMainAction->setToolTip(file + QStringLiteral(" (F5)"));
    debugMainAction->setToolTip(file + QStringLiteral(" (F6)"));
    editMainAction->setToolTip(file + QStringLiteral(" (F7)"));
}

// A name findFile cannot resolve leaves the list as it was. When putOnTop reports no change, the
// copied menus and the tool tips are already those of this file and are left alone.
void MainWindow::addFileToRunList(const QString &file) {
    const QString resolved = commandAction->findFile(file);
    if (resolved.isEmpty()) return;
    if (!putOnTop(runMenu, resolved)) return;
    createDebugEditMenu();
    setMainFileToolTips(resolved);
}

void MainWindow::addFileToRecentList(const QString &file) { (void)putOnTop(recentFilesMenu, file); }

// Matches by text, not by pointer, because the entry passed in may belong to the debug or edit
// menu or be a temporary on the caller's stack. Only its text is read; what goes on top is the run
// menu's own action or a new one.
void MainWindow::makeMainFile(QAction *entry) {
    const QString text = entry->text();
    QAction *moved = nullptr;
    for (QAction *a : runMenu->actions())
        if (a->text() == text) moved = a;
    if (moved != nullptr)
        runMenu->removeAction(moved);
    else
        moved = new QAction(text, this);
    // The moved action is already out of the menu here, so firstEntry cannot return that action as
    // its own insertion point.
    runMenu->insertAction(firstEntry(runMenu), moved);
    setMainFileToolTips(text);
}

void MainWindow::runMainFile(const QString &file) {
    QAction *main = firstEntry(runMenu);
    if (main == nullptr && file.isEmpty()) return;
    commandAction->saveFilesBeforeRun();
    // The placeholder for the active file can be the first entry when the list holds no files. It
    // is not a file name, so the source page runs its active document instead of a "run" command
    // being built from it.
    if (main != nullptr && main->text() == currentFileRunEntry) {
        srcPage->runActiveFile();
        return;
    }
    // With an empty file name, main is not null here: the check at the top has returned for that
    // case.
    runFile(QStringLiteral("run ") + (file.isEmpty() ? main->text() : file), true, true);
}

void MainWindow::debugMainFile(const QString &path) {
    QAction *first = firstEntry(debugMenu);
    if (first == nullptr && path.isEmpty()) return;
    const QString file = path.isEmpty() ? first->text() : path;
    if (file == currentFileDebugEntry) {
        srcPage->debugActiveFile();
        return;
    }
    addFileToRunList(file);
    // While stopping a debug session is possible, the file still goes on the run list, but no
    // second session is started.
    if (!dbgPage->isStopDebuggingEnabled()) dbgPage->debugFile(file);
}

void MainWindow::editMainFile(const QString &path) {
    QAction *first = firstEntry(editMenu);
    if (first == nullptr && path.isEmpty()) return;
    const QString file = path.isEmpty() ? first->text() : path;
    // The placeholder comes first only when no file is listed, so there is nothing to open.
    if (file == addToListEntry) return;
    addFileToRunList(file);
    srcPage->open(file, true);
}

// Empty when there is no active document or when its name does not resolve to a file on disk, as
// with a document not saved yet. The menu handlers take empty as a reason to do nothing.
QString MainWindow::activeSourceFile() const {
    if (srcPage->activeDocument() == nullptr) return QString();
    const QString file = commandAction->findFile(fileNameOf(srcPage->activeDocument()));
    return QFileInfo(file).isFile() ? file : QString();
}

void MainWindow::runFileFromMenu(QAction *entry) {
    if (entry->text() == currentFileRunEntry) {
        const QString file = activeSourceFile();
        if (file.isEmpty()) return;
        // A temporary action carries the name, so that the file itself, and not the placeholder
        // clicked, becomes the main file. This comes before runMainFile, which looks at the first
        // entry.
        QAction chosen(file);
        makeMainFile(&chosen);
        runMainFile(file);
    } else {
        makeMainFile(entry);
        runMainFile(entry->text());
    }
    createDebugEditMenu();
}

void MainWindow::debugFileFromMenu(QAction *entry) {
    if (entry->text() == currentFileDebugEntry) {
        const QString file = activeSourceFile();
        if (file.isEmpty()) return;
        QAction chosen(file);
        makeMainFile(&chosen);
        srcPage->debugActiveFile();
    } else {
        makeMainFile(entry);
        dbgPage->debugFile(entry->text());
    }
    createDebugEditMenu();
}

void MainWindow::editFileFromMenu(QAction *entry) {
    // This entry only puts the active document's file on the list; it is already open, so it is
    // not opened again.
    if (entry->text() == addToListEntry) {
        const QString file = activeSourceFile();
        if (file.isEmpty()) return;
        addFileToRunList(file);
        QAction chosen(file);
        makeMainFile(&chosen);
    } else {
        makeMainFile(entry);
        srcPage->open(entry->text(), true);
    }
    createDebugEditMenu();
}

void MainWindow::openRecentFile(QAction *entry) {
    // A sole entry is on top already. Otherwise the same action is moved rather than recreated, so
    // its text can still be read below.
    if (recentFilesMenu->actions().size() > 1) {
        recentFilesMenu->removeAction(entry);
        recentFilesMenu->insertAction(firstEntry(recentFilesMenu), entry);
    }
    srcPage->open(entry->text(), true);
}

void MainWindow::clearActionList() {
    for (QMenu *menu : {runMenu, debugMenu, editMenu})
        for (QAction *entry : menu->actions()) dropEntry(menu, entry);
    // The menus are now empty of files; this puts the placeholders back when the source page is
    // current. The run menu gets its own at its next showing, from modifyRunMenuShow.
    createDebugEditMenu();
}

// The debug and edit menus are thrown away and copied again from the run menu, whichever of them
// is about to show. Each gets actions of its own, since dropEntry deletes an action and a shared
// one would vanish from the run menu too.
void MainWindow::createDebugEditMenu() {
    for (QMenu *menu : {debugMenu, editMenu})
        for (QAction *entry : menu->actions()) dropEntry(menu, entry);
    for (QAction *entry : runMenu->actions()) {
        // The run menu's placeholder is not copied; the other two menus end in placeholders with
        // their own texts.
        if (entry->text() == currentFileRunEntry) continue;
        debugMenu->addAction(new QAction(entry->text(), this));
        editMenu->addAction(new QAction(entry->text(), this));
    }
    if (current == sourcePageIndex) {
        debugMenu->addAction(new QAction(currentFileDebugEntry, this));
        editMenu->addAction(new QAction(addToListEntry, this));
    }
}

// Dropping the placeholder before adding it keeps it single and last, and takes it away once
// another page is current.
void MainWindow::modifyRunMenuShow() {
    for (QAction *entry : runMenu->actions())
        if (entry->text() == currentFileRunEntry) dropEntry(runMenu, entry);
    if (current == sourcePageIndex) runMenu->addAction(new QAction(currentFileRunEntry, this));
}

void MainWindow::addActiveSourceFileToRunList() {
    if (SourceDocument *document = srcPage->activeDocument()) addFileToRunList(fileNameOf(document));
}

void MainWindow::stopProgram() {
    // A request left behind while nothing runs would break the next command
    // at its first statement.
    if (!runsActive()) return;
    requestStops();
}

bool MainWindow::runsActive() const {
    return commandAction->consoleState != CommandAction::Idle || dbgPage->sessionState != 0;
}

// Asks the command worker, the engine and the debugger alike, without checking that something
// runs; stopProgram makes that check first.
void MainWindow::requestStops() {
    commandAction->stopRequested = true;
    // Before any worker has announced itself there is nothing to stop, and
    // thread 0 would stand for every thread.
    if (execThread != pthread_t{}) MOXEL_RequestStop(static_cast<unsigned long>(execThread));
    dbgPage->setDebugCommand(3);
}

// An empty argument asks the user, and a cancelled dialog changes nothing.
void MainWindow::setWorkingDirectory(const QString &directory) {
    QString chosen = directory;
    if (chosen.isEmpty()) {
        chosen = Prompts::current().getExistingDirectory(this, tr("Open Directory"), workDirBox->currentText());
        if (chosen.isEmpty()) return;
    }
    const QString resolved = commandAction->findFile(chosen);
    const int width = QFontMetrics(workDirBox->font()).horizontalAdvance(resolved) + 40;
    // The box grows but does not shrink: a path needing 340 pixels widens a box of 300 and leaves
    // one of 400 as it is.
    auto widen = [this, width] { workDirBox->setFixedWidth(qMax(workDirBox->width(), width)); };
    if (!QDir::setCurrent(resolved))
        Prompts::current().message(QMessageBox::Critical, QStringLiteral("Error"),
                                   QStringLiteral("Could not set current working directory to: ") + resolved);
    bool found = false;
    for (int i = 0; i < workDirBox->count(); ++i) {
        if (workDirBox->itemText(i) == resolved) {
            workDirBox->removeItem(i);
            workDirBox->addItem(resolved);
            workDirBox->setCurrentIndex(workDirBox->count() - 1);
            found = true;
        }
        widen();
    }
    if (!found) {
        workDirBox->insertItem(0, resolved);
        // Setting the index from code does not send textActivated, so this does not call the
        // method again.
        workDirBox->setCurrentIndex(0);
        widen();
    }
    // Only a new directory raises the count: an eleventh at the front pushes out the last.
    if (workDirBox->count() > workDirLimit) workDirBox->removeItem(workDirBox->count() - 1);
}

void MainWindow::setWorkDirFromMenu(QAction *entry) { setWorkingDirectory(entry->text()); }

void MainWindow::createWorkDirMenu() {
    for (QAction *entry : recentWorkDirMenu->actions()) dropEntry(recentWorkDirMenu, entry);
    for (int i = 0; i < workDirBox->count(); ++i)
        recentWorkDirMenu->addAction(new QAction(workDirBox->itemText(i), this));
}

void MainWindow::clearWorkingDirectoryList() {
    // Read before the clear, which empties the current text too. The process's working directory
    // stays unchanged.
    const QString kept = workDirBox->currentText();
    workDirBox->clear();
    workDirBox->addItem(kept);
}
