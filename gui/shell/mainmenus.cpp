// The main window's fixed actions and sub-menus, the menu bars and main tool
// bar rebuilt for each page, the generic Edit and Print commands, the
// error-list fan-out, the Window menus, printing and the About box.
#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QRegExp>
#include <QSignalMapper>
#include <QTabWidget>
#include <QToolBar>
#include <Qsci/qsciprinter.h>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "helppage.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "page.h"
#include "preferences.h"
#include "prompts.h"
#include "moxelsymbolwindow.h"
#include "moxeltablemodel.h"
#include "source_document.h"

namespace {

// A missing document gives an empty name rather than no name, so that the list of names stays in
// step with the list of docks.
QString shortNameOf(const SourceDocument *document) {
    if (document != nullptr) return document->shortName();
    return QString();
}

}  // namespace

QAction *MainWindow::newAction(const QString &text, const char *icon, const QString &tip) {
    auto *a = new QAction(text, this);
    if (icon != nullptr) a->setIcon(QIcon(QStringLiteral(":/images/") + QLatin1String(icon)));
    if (!tip.isEmpty()) a->setStatusTip(tip);
    return a;
}

// The pages must exist before this runs, since their slots are connected here, and createMenus and
// updateToolBar must come after it, since they hand out the actions and menus made here.
void MainWindow::createActions() {
    printAction = newAction(tr("&Print"), "print.png", tr("Print"));
    printAction->setShortcut(QKeySequence(tr("Ctrl+P")));
    connect(printAction, &QAction::triggered, this, &MainWindow::genericPrint);
    exitAction = newAction(tr("E&xit"), nullptr, QString());
    exitAction->setShortcut(QKeySequence(tr("Alt+F4")));
    connect(exitAction, &QAction::triggered, this, &MainWindow::exitMoxel);
    // The text after the tab is merely displayed in the menu's shortcut column; unlike the
    // setShortcut calls above, it binds no key.
    closeAction = newAction(tr("Cl&ose\tCtrl+W"), nullptr, tr("Close the active window"));
    connect(closeAction, &QAction::triggered, matPage, &MatrixEditor::closeActiveWindow);
    closeAllAction = newAction(tr("Close &All"), nullptr, tr("Close all the windows"));
    connect(closeAllAction, &QAction::triggered, matPage, &MatrixEditor::closeAllWindows);

    // Each row holds the address of the member that receives the action, so one loop can create,
    // store and connect them. Where a slot's name also has a version taking a string,
    // qOverload<>() picks the one without arguments, as triggered's flag is no file name.
    const struct {
        QAction **action;
        const char *text, *icon, *tip;
        void (MainWindow::*slot)();
    } generic[] = {
        {&undoAction, "&Undo", "undo.png", "Undo", &MainWindow::genericUndo},
        {&redoAction, "&Redo", "redo.png", "Redo", &MainWindow::genericRedo},
        {&cutAction, "Cu&t", "cut.png", "Cut the current selection's contents to the clipboard",
         &MainWindow::genericCut},
        {&copyAction, "&Copy", "copy.png", "Copy the current selection's contents to the clipboard",
         &MainWindow::genericCopy},
        {&pasteAction, "&Paste", "paste.png", "Paste the clipboard's contents into the current selection",
         &MainWindow::genericPaste},
        {&preferencesAction, "&Preferences", nullptr, "Change Preferences", &MainWindow::changePreferences},
        {&fontAction, "Change &Font", nullptr, "Change editor font and styling", &MainWindow::changeFontPreferences},
        {&clearActionListAction, "&Clear Action List", nullptr, "Clears the action list",
         &MainWindow::clearActionList},
        {&changeWorkDirAction, "Change Working Directory", nullptr, "Change the current working directory",
         qOverload<>(&MainWindow::setWorkingDirectory)},
        {&clearWorkDirAction, "Clear Working Directory History", nullptr, "Clears the working directory history",
         &MainWindow::clearWorkingDirectoryList},
        {&runMainAction, "Run &Main File", "run.png", "Run Main File", qOverload<>(&MainWindow::runMainFile)},
        {&debugMainAction, "Debug &Main File", "debug.png", "Debug Main File",
         qOverload<>(&MainWindow::debugMainFile)},
        {&editMainAction, "Edit &Main File", "edit_filelist.png", "Edit File", qOverload<>(&MainWindow::editMainFile)},
        {&stopAction, "&Stop Program", "stop.png", "Stop Current Program", &MainWindow::stopProgram},
    };
    for (const auto &g : generic) {
        *g.action = newAction(tr(g.text), g.icon, tr(g.tip));
        connect(*g.action, &QAction::triggered, this, g.slot);
    }

    // The receivers are pages of different classes, held as QObject pointers, so these slots are
    // given by name and looked up at run time. A misspelt or renamed slot still compiles and shows
    // up only as a warning when the connection is made.
    const struct {
        QAction **action;
        const char *text, *tip;
        QObject *page;
        const char *slot;
    } splits[] = {
        {&sourceSplitHorizontal, "Split Horizontally", "Split windows horizontally", srcPage,
         SLOT(splitDocumentHorizontal())},
        {&sourceSplitVertical, "Split Vertically", "Split windows vertically", srcPage, SLOT(splitDocumentVertical())},
        {&sourceRemoveSplit, "Remove Split", "Remove split attributes", srcPage, SLOT(removeSplit())},
        {&dataSplitHorizontal, "Split Horizontally", "Split windows horizontally", matPage,
         SLOT(splitDocumentHorizontal())},
        {&dataSplitVertical, "Split Vertically", "Split windows vertically", matPage, SLOT(splitDocumentVertical())},
        {&dataRemoveSplit, "Remove Split", "Remove split attributes", matPage, SLOT(removeSplit())},
    };
    for (const auto &sp : splits) {
        *sp.action = newAction(tr(sp.text), nullptr, tr(sp.tip));
        connect(*sp.action, SIGNAL(triggered()), sp.page, sp.slot);
    }
    separatorAction = new QAction(this);
    separatorAction->setSeparator(true);
    stopAction->setEnabled(false);
    debugMainAction->setEnabled(false);

    // These menus have no parent on purpose of their lifetime: createMenus deletes the menus that
    // are children of the bar, while these must outlast each rebuild and keep their entries.
    // Adding a menu to a bar or to another menu does not change its owner.
    recentFilesMenu = new QMenu(tr("&Recent Files"));
    connect(recentFilesMenu, &QMenu::triggered, this, &MainWindow::openRecentFile);
    recentWorkDirMenu = new QMenu(tr("Recent Working Directories"));
    connect(recentWorkDirMenu, &QMenu::triggered, this, &MainWindow::setWorkDirFromMenu);
    // The entries are made afresh from the working-directory box just before the menu opens, so
    // changes to the box need not be passed on to the menu.
    connect(recentWorkDirMenu, &QMenu::aboutToShow, this, &MainWindow::createWorkDirMenu);
    runMenu = new QMenu(tr("Run"));
    connect(runMenu, &QMenu::triggered, this, &MainWindow::runFileFromMenu);
    connect(runMenu, &QMenu::aboutToShow, this, &MainWindow::modifyRunMenuShow);
    debugMenu = new QMenu(tr("Debug"));
    connect(debugMenu, &QMenu::aboutToShow, this, &MainWindow::createDebugEditMenu);
    connect(debugMenu, &QMenu::triggered, this, &MainWindow::debugFileFromMenu);
    editMenu = new QMenu(tr("Edit"));
    connect(editMenu, &QMenu::aboutToShow, this, &MainWindow::createDebugEditMenu);
    connect(editMenu, &QMenu::triggered, this, &MainWindow::editFileFromMenu);
    dataWindowMenu = new QMenu(tr("&Window"));
    connect(dataWindowMenu, &QMenu::aboutToShow, this, &MainWindow::updateSymbolWindowMenu);
    // Each main action keeps its own triggered signal for the main file and also offers the list
    // of files as its menu. The loop over the generic table must have run by now, as it creates
    // these three actions.
    runMainAction->setMenu(runMenu);
    debugMainAction->setMenu(debugMenu);
    editMainAction->setMenu(editMenu);

    workDirBox = new QComboBox;
    workDirBox->setObjectName(QStringLiteral("workDirBox"));
    // setWorkingDirectory never makes the box narrower than its present width. Starting from the
    // size hint keeps Qt's larger default width for a widget not laid out yet from becoming that
    // minimum.
    workDirBox->resize(workDirBox->sizeHint());
    // This setting affects only what a user enters; items added from code can still repeat, which
    // is why setWorkingDirectory searches the box itself.
    workDirBox->setDuplicatesEnabled(false);
    // textActivated is sent for a user's choice but not for a change of index from code, so
    // setWorkingDirectory can select an entry without being called again.
    connect(workDirBox, &QComboBox::textActivated, this, qOverload<const QString &>(&MainWindow::setWorkingDirectory));
    workDirButton = new QPushButton(tr("..."));
    workDirButton->setMaximumWidth(30);
    connect(workDirButton, &QPushButton::clicked, this, qOverload<>(&MainWindow::setWorkingDirectory));
}

// Rebuilds the whole bar of one window for the page with this index. The window is the main one or
// another that shows a page, and the File menu differs between the two.
void MainWindow::createMenus(int index, QMainWindow *window) {
    QMenuBar *bar = window->menuBar();
    // This takes the menus off the bar but does not delete them; the loop below does that for the
    // ones the bar owns.
    bar->clear();
    // The menus of the previous rebuild go with it; later, as one of them
    // may be delivering the very command that changed the page.
    for (QMenu *old : bar->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly)) old->deleteLater();
    // The bar as parent is what lets the next rebuild find and delete the menu.
    auto addMenu = [bar](const QString &title) {
        auto *menu = new QMenu(title, bar);
        bar->addMenu(menu);
        return menu;
    };

    QMenu *file = addMenu(tr("&File"));
    // A window other than the main one gets the open and print commands only for the source page;
    // for other pages its File menu is just the recent files and Exit.
    if (index == sourcePageIndex || window == this) {
        file->addActions(srcPage->newOpenActions());
        if (index == sourcePageIndex) {
            file->addActions(srcPage->fileMenuActions());
        } else if (index == dataPageIndex) {
            file->addSeparator();
            file->addAction(closeAction);
            file->addAction(closeAllAction);
            file->addSeparator();
        }
        file->addAction(printAction);
    }
    file->addSeparator();
    file->addMenu(recentFilesMenu);
    file->addSeparator();
    file->addAction(exitAction);

    QMenu *edit = addMenu(tr("&Edit"));
    // The source page supplies its own edit actions. The other pages share the generic ones, which
    // find their target through the current page when triggered.
    if (index == sourcePageIndex) {
        edit->addActions(srcPage->editMenuActions());
    } else {
        edit->addActions({undoAction, redoAction});
        edit->addSeparator();
        edit->addActions({cutAction, copyAction, pasteAction});
    }

    if (index == sourcePageIndex || index == debugPageIndex) {
        QMenu *debug = addMenu(tr("&Debug"));
        // Since this action has a menu set, it appears here as a sub-menu listing the files to
        // debug.
        debug->addAction(debugMainAction);
        debug->addActions(dbgPage->toolBarActions());
    }

    QMenu *tools = addMenu(tr("&Tools"));
    tools->addAction(preferencesAction);
    if (index == commandPageIndex || index == sourcePageIndex || index == debugPageIndex) tools->addAction(fontAction);
    tools->addSeparator();
    tools->addAction(clearActionListAction);
    tools->addSeparator();
    tools->addActions({changeWorkDirAction, clearWorkDirAction});
    tools->addSeparator();
    tools->addMenu(recentWorkDirMenu);

    if (index == dataPageIndex) addMenu(tr("&Symbol Editor"))->addActions(matPage->toolBarActions());
    // The check covers an index with no page behind it, such as the -1 a tab widget reports when
    // it has no current tab.
    if (index >= 0 && index < pageList.size()) bar->addMenu(pageList[index]->viewMenu());
    if (index == sourcePageIndex) {
        QMenu *windows = addMenu(tr("&Window"));
        // A new source Window menu is made at each rebuild, so more than one can exist when
        // several windows have a bar. The member remembers the latest, while
        // updateSourceWindowMenu prefers the menu that sent the signal. The data page's menu is a
        // single lasting one.
        sourceWindowMenu = windows;
        connect(windows, &QMenu::aboutToShow, this, &MainWindow::updateSourceWindowMenu);
    } else if (index == dataPageIndex) {
        bar->addMenu(dataWindowMenu);
    }

    QMenu *help = addMenu(tr("&Help"));
    if (index != helpPageIndex) help->addAction(tr("Goto Help"), this, &MainWindow::gotoHelpAction);
    help->addAction(tr("&About MOXEL"), this, &MainWindow::aboutMoxel);
}

// Clearing the bar only removes the actions; they belong to the window or the pages and are put
// back at a later page change. The help page's list can be empty, when its browser was refused,
// and asking for it may be what creates the browser. An index not named below gets the general
// set.
void MainWindow::updateToolBar(int index) {
    mainToolBar->clear();
    mainToolBar->setIconSize(QSize(24, 24));
    if (index == debugPageIndex)
        mainToolBar->addActions(dbgPage->toolBarActions());
    else if (index == dataPageIndex)
        mainToolBar->addActions(matPage->symbolToolBarActions());
    else if (index == helpPageIndex)
        mainToolBar->addActions(hlpPage->toolBarActions());
    else if (index == sourcePageIndex)
        mainToolBar->addActions(srcPage->toolBarActions());
    else
        mainToolBar->addActions(srcPage->newOpenActions() +
                                QList<QAction *>{printAction, separatorAction, cutAction, copyAction, pasteAction});
}

// The generic commands choose their target by the current page at the moment of the call. On the
// debug and help pages this one does nothing.
void MainWindow::genericCopy() {
    if (current == commandPageIndex)
        cmdPage->input()->copy();
    else if (current == sourcePageIndex)
        srcPage->copy();
    else if (current == dataPageIndex)
        matPage->copySelection();
}

void MainWindow::genericPaste() {
    if (current == commandPageIndex)
        cmdPage->input()->paste();
    else if (current == sourcePageIndex)
        srcPage->paste();
    else if (current == dataPageIndex)
        matPage->pasteSelection();
}

void MainWindow::genericCut() {
    if (current == commandPageIndex)
        cmdPage->input()->cut();
    else if (current == sourcePageIndex)
        srcPage->cut();
    else if (current == dataPageIndex)
        Prompts::current().message(QMessageBox::Warning, tr("Error"), tr("Cut is not supported on this page"));
}

void MainWindow::genericUndo() {
    if (current == commandPageIndex)
        cmdPage->input()->undo();
    else if (current == sourcePageIndex)
        srcPage->undo();
    else if (current == dataPageIndex)
        matPage->undo();
}

void MainWindow::genericRedo() {
    if (current == commandPageIndex)
        cmdPage->input()->redo();
    else if (current == sourcePageIndex)
        srcPage->redo();
    else if (current == dataPageIndex)
        matPage->redo();
}

// The command page prints its output view, not the input line. The data and help pages have no
// branch, so printing does nothing there.
void MainWindow::genericPrint() {
    if (current == commandPageIndex)
        printDocument(cmdPage->outputView);
    else if (current == sourcePageIndex)
        srcPage->printActiveDocument();
    else if (current == debugPageIndex)
        dbgPage->printSource();
}

void MainWindow::printDocument(QsciScintilla *editor) {
    QsciPrinter printer(QPrinter::ScreenResolution);
    printer.setWrapMode(QsciScintilla::WrapWord);
    // The last argument says whether there is a selection, which the branch for printing one
    // needs: getSelection gives -1 for all four positions when nothing is selected.
    if (!Prompts::current().setUpPrinter(&printer, tr("Print Document"), editor->hasSelectedText())) return;
    // The cast is needed because QsciPrinter's own printRange, which prints an editor's lines,
    // hides the QPrinter method of the same name that returns the chosen range. The two -1 values
    // below stand for the first and the last line.
    if (static_cast<QPrinter &>(printer).printRange() != QPrinter::Selection) {
        printer.printRange(editor, -1, -1);
        return;
    }
    // The printer's line range also prints the line after its last one: the
    // selected lines are printed from a copy that holds only them.
    int from = 0, fromIndex = 0, to = 0, toIndex = 0;
    editor->getSelection(&from, &fromIndex, &to, &toIndex);
    QString lines;
    for (int line = from; line <= to; ++line) lines += editor->text(line);
    QsciScintilla copy;
    copy.setFont(editor->font());
    copy.setText(lines);
    printer.printRange(&copy, -1, -1);
}

void MainWindow::aboutMoxel() {
    Prompts::current().about(this, QStringLiteral("MOXEL 11"),
                             tr("<p align='center'><b>Kernel Rev</b>: %1.%2.%3 build %4</p>")
                                 .arg(11)
                                 .arg(0)
                                 .arg(22)
                                 .arg(2596));
}

// Recognises three shapes of error-list line and splits them into file and line number, with a
// symbol for the first shape. The result is true only when the number parsed; after false the
// outputs may be partly written and must not be used.
bool MainWindow::errorLineTarget(const QString &text, QString *file, int *line, QString *symbol) {
    if (text.isEmpty()) return false;
    auto matches = [&text](const char *pattern) {
        // In wildcard mode the parentheses are literal, "?" stands for one character and "*" for a
        // run of them, possibly empty. The match must cover the whole text, so the first pattern
        // accepts only lines ending in a closing parenthesis.
        return QRegExp(QLatin1String(pattern), Qt::CaseInsensitive, QRegExp::Wildcard).exactMatch(text);
    };
    bool ok = false;
    // Only the first shape sets a symbol, so a value left from the caller is removed for the
    // others.
    symbol->clear();
    if (matches("?*(*)")) {
        // Four blanks, the symbol, blanks, then the file with its line.
        QString rest = text.mid(4);
        const int blank = rest.indexOf(QLatin1Char(' '));
        // A line without the leading columns ends here: "a.src(12)" leaves "c(12)", which has no
        // blank.
        if (blank < 0) return false;
        *symbol = rest.left(blank);
        rest = rest.mid(blank);
        while (rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
        // The last parenthesis is the one before the line number, so a path may contain others.
        const int open = rest.lastIndexOf(QLatin1Char('('));
        *line = rest.mid(open + 1).chopped(1).toInt(&ok, 10);
        *file = rest.left(open);
    } else if (matches("Line * in *")) {
        const QString rest = text.mid(5);
        const int blank = rest.indexOf(QLatin1Char(' '));
        if (blank < 0) return false;
        *line = rest.left(blank).toInt(&ok, 10);
        *file = rest.mid(blank + 4).trimmed();
    } else if (matches("?*(*)*:*")) {
        // "a.src(12) : text" has its parentheses at 5 and 8, so the two characters between them
        // give 12 and the five before them the file. The first pair is used, as the message after
        // it may hold more.
        const int open = text.indexOf(QLatin1Char('('));
        const int close = text.indexOf(QLatin1Char(')'), open);
        *line = text.mid(open + 1, close - open - 1).toInt(&ok, 10);
        *file = text.left(open);
    }
    return ok;
}

void MainWindow::handleErrorListEvent(QListWidgetItem *item) {
    QString file, symbol;
    int line = 0;
    // Entries that name no place in a file, such as plain messages, are ignored and the page stays
    // as it is.
    if (item == nullptr || !errorLineTarget(item->text(), &file, &line, &symbol)) return;
    srcPage->gotoErrorLine(file, line, symbol);
    navBar->setCurrentIndex(sourcePageIndex);
}

// The docks and names are parallel lists and must have the same length. Choosing an entry goes
// through the mapper, which passes on the dock mapped to it, so one connection on the mapper's
// side serves all the entries.
void MainWindow::fillWindowMenu(QMenu *menu, const QList<QAction *> &splits, const QList<QWidget *> &docks,
                                const QStringList &names, QWidget *active, QSignalMapper *mapper) {
    // Clearing deletes the entries this menu created, and the mapper forgets a sender that is
    // destroyed. The split actions belong to the main window and survive to be added again.
    menu->clear();
    for (QAction *split : splits) {
        // There is nothing to split without an open dock.
        split->setEnabled(!docks.isEmpty());
        menu->addAction(split);
    }
    menu->addSeparator();
    for (int i = 0; i < docks.size(); ++i) {
        // A mnemonic is a single character, so the first nine entries get "&1" to "&9" and the
        // tenth is plain "10" with its name.
        const QString text = i < 9 ? tr("&%1 %2").arg(i + 1).arg(names[i]) : tr("%1 %2").arg(i + 1).arg(names[i]);
        QAction *entry = menu->addAction(text);
        entry->setCheckable(true);
        entry->setChecked(docks[i] == active);
        // The mapper's map without arguments is picked, as it finds the dock by the action that
        // sent the signal; the mapping set below supplies that link.
        connect(entry, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
        mapper->setMapping(entry, docks[i]);
    }
}

void MainWindow::updateSourceWindowMenu() {
    // sender is null when this is called directly rather than by a menu about to show; the most
    // recently built menu is then filled, if there is one.
    auto *menu = qobject_cast<QMenu *>(sender());
    if (menu == nullptr) menu = sourceWindowMenu;
    if (menu == nullptr) return;
    QList<QWidget *> docks;
    QStringList names;
    QWidget *active = nullptr;
    SourceDocument *activeDocument = srcPage->activeDocument();
    for (QDockWidget *dock : EditorWindow::documentDocks) {
        docks.append(dock);
        SourceDocument *document = srcPage->documentOf(dock);
        names.append(shortNameOf(document));
        // Without the null check, a dock with no document would be ticked whenever there is no
        // active document either, since both pointers would be null.
        if (document != nullptr && document == activeDocument) active = dock;
    }
    fillWindowMenu(menu, {sourceSplitHorizontal, sourceSplitVertical, sourceRemoveSplit}, docks, names, active,
                   srcPage->windowMapper);
}

void MainWindow::updateSymbolWindowMenu() {
    QList<QWidget *> docks;
    QStringList names;
    QWidget *active = nullptr;
    for (MSymDockWidget *dock : MatrixEditor::symbolDocks) {
        docks.append(dock);
        MoxelTableModel *model = MatrixEditor::modelOf(dock);
        // A dock without a model still adds an empty name, which keeps the names matched to the
        // docks by position.
        names.append(model != nullptr ? model->symbolName() : QString());
    }
    // The active dock is known directly here, whereas the source page's has to be found by
    // comparing documents. When it is null, no entry is ticked.
    active = MatrixEditor::activeSymbolDock;
    fillWindowMenu(dataWindowMenu, {dataSplitHorizontal, dataSplitVertical, dataRemoveSplit}, docks, names, active,
                   matPage->windowMapper());
}
