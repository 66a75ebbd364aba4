/*
 * Builds the command window's page: a read-only program output view in a dock of its own inner
 * main window, and a history dock with a list and four buttons. The page handles the menus,
 * shortcuts, selection and saved layout itself, but passes running and word look-ups to the
 * CommandAction instance, which also connects the buttons' clicks when the page is attached. The
 * rows of the history list run parallel to the console's history, so deletions change both. Calls
 * to the console are skipped when there is no instance.
 */
#include "commandpage.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "preferences.h"

namespace {

// Starts disabled because nothing is selected yet; updateHistoryButtons enables it later. The
// button has no parent until the row's layout is set on a widget.
QPushButton *historyButton(const char *icon, const QString &tip) {
    auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), QString());
    b->setToolTip(tip);
    b->setEnabled(false);
    b->setMinimumSize(25, 25);
    b->setMaximumSize(25, 25);
    return b;
}

}  // namespace

CommandPage::CommandPage(QWidget *mainWindow) : MoxelPage(mainWindow), ownerWindow(mainWindow) {
    setupPage(QStringLiteral("Command Window"));
    pageStatusBar = pageWindow->statusBar();
    positionLabel = new QLabel(QStringLiteral("Ln 1, Col 1"));
    positionLabel->setAlignment(Qt::AlignRight);
    pageStatusBar->addPermanentWidget(positionLabel, 0);

    outputView = new QsciScintilla;
    outputView->setObjectName(QStringLiteral("cmdPGM"));
    // A main window inside the page's main window, so the output dock has a layout that is saved
    // and restored apart from the page's.
    outputArea = new QMainWindow(nullptr, {});
    outputArea->setObjectName(QStringLiteral("pgmMainArea"));
    outputDock = new QDockWidget(QStringLiteral("Program Output"));
    // saveState and restoreState match docks by object name. Renaming one makes its saved position
    // unusable.
    outputDock->setObjectName(QStringLiteral("pgmDock"));
    outputDock->setWidget(outputView);
    outputArea->addDockWidget(Qt::TopDockWidgetArea, outputDock);
    pageWindow->setCentralWidget(outputArea);

    outputView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(outputView, &QWidget::customContextMenuRequested, this, &CommandPage::showPGMContextMenu);
    outputView->setReadOnly(true);
    outputView->setMarginWidth(1, 0);

    pageWindow->setTabPosition(Qt::BottomDockWidgetArea, QTabWidget::North);
    historyDock = new QDockWidget(tr("History"));
    historyDock->setObjectName(QStringLiteral("cmdHistoryDock"));

    runButton = historyButton(":/images/run_monochrome.png", QStringLiteral("Run command"));
    pasteButton = historyButton(":/images/paste_monochrome.png", QStringLiteral("Paste to command line"));
    searchUpButton = historyButton(":/images/search_up.png", QStringLiteral("Search output buffer previous"));
    searchDownButton = historyButton(":/images/search_down.png", QStringLiteral("Search output buffer next"));
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {runButton, pasteButton, searchUpButton, searchDownButton}) buttons->addWidget(b);
    buttons->setAlignment(Qt::AlignLeft);

    historyList = new QListWidget;
    // Several rows can be selected at once, so the copy, delete and button code must cope with
    // none, one or many.
    historyList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(historyList, &QListWidget::itemSelectionChanged, this, &CommandPage::updateHistoryButtons);
    historyList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(historyList, &QWidget::customContextMenuRequested, this, &CommandPage::showHistoryContextMenu);
    historyList->installEventFilter(this);
    buttonRow = new QWidget;
    buttonRow->setLayout(buttons);
    auto *historyBox = new QWidget;
    auto *column = new QVBoxLayout(historyBox);
    column->addWidget(buttonRow);
    column->addWidget(historyList);
    historyDock->setWidget(historyBox);
    pageWindow->addDockWidget(Qt::LeftDockWidgetArea, historyDock);

    historyMenu = new QMenu(QStringLiteral("Command History"));
    historyMenu->addAction(QStringLiteral("Copy"), this, &CommandPage::copyHistoryItemsToClipboard);
    historyMenu->addAction(QStringLiteral("Delete"), this, &CommandPage::deleteSelectedHistoryItems);
    historyMenu->addAction(QStringLiteral("Clear Window"), this, &CommandPage::deleteAllHistoryItems);

    // The context menu repeats F1, Ctrl+F1 and F4 after a tab in its entry texts, which shows a
    // key but binds nothing. Changing a key here means changing the text in rebuildOutputMenu too.
    const std::pair<QString, void (CommandPage::*)()> keys[] = {
        {tr("F1"), &CommandPage::findHelpInstrinsic},
        {tr("Ctrl+F1"), &CommandPage::findLibrarySymbol},
        {tr("F4"), &CommandPage::runSelectedText},
    };
    for (const auto &[key, slot] : keys) {
        auto *s = new QShortcut(QKeySequence(key), pageWindow);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, slot);
    }

    // Comes last, since a saved layout can be applied only to docks that already exist and have
    // their object names.
    restoreState();
    restoreOutputState();
}

// The layout is saved first, while the dock and its view are still there. The menus were made
// without a parent, so nothing else would delete them.
CommandPage::~CommandPage() {
    saveOutputState();
    delete outputView;
    delete historyMenu;
    delete outputMenu;
}

void CommandPage::copyInput() { commandInput->copy(); }
void CommandPage::cutInput() { commandInput->cut(); }
void CommandPage::pasteInput() { commandInput->paste(); }

// The dock may lie behind another tab, so it is raised before its input takes the focus.
void CommandPage::focusCommandInput() {
    commandInputDock->raise();
    commandInput->setFocus(Qt::OtherFocusReason);
}

void CommandPage::showCursorPosition(int line, int index) {
    positionLabel->setText(QStringLiteral("Ln %1, Col %2").arg(line + 1).arg(index + 1));
}

void CommandPage::addOutputViewAction() {
    QMenu *menu = viewMenu();
    auto *entry = new QAction(outputDock->windowTitle(), this);
    entry->setCheckable(true);
    // The entry carries the dock's address as a number. The cast to QWidget comes first, so the
    // number can be turned back into a QWidget pointer correctly.
    entry->setData(QVariant::fromValue(reinterpret_cast<quint64>(static_cast<QWidget *>(outputDock))));
    const QList<QAction *> entries = menu->actions();
    // Inserts before the last but one action, so the menu must already hold at least two. With
    // five actions the new entry goes to index 3 and the final two stay behind it.
    menu->insertAction(entries.at(entries.size() - 2), entry);
}

void CommandPage::restoreOutputState() {
    const auto settings = MoxelPreferences::createSettings();
    // Without a saved value the array is empty, and restoreState then returns false and leaves the
    // layout as built. The version 0 must match the one given to saveState.
    outputArea->restoreState(settings->value(settingsKey("/PgmState"), QByteArray()).toByteArray(), 0);
}

void CommandPage::saveOutputState() {
    // After a reset to the factory layout, saving would write the current layout back and undo the
    // reset.
    if (CommandAction::settingsReset) return;
    const auto settings = MoxelPreferences::createSettings();
    settings->setValue(settingsKey("/PgmState"), outputArea->saveState(0));
}

// Returns false even for the tooltip it handles, so the event still goes on to the list.
bool CommandPage::eventFilter(QObject *watched, QEvent *event) {
    if (watched == historyList && event->type() == QEvent::ToolTip) showListItemToolTip(historyList, event);
    return false;
}

// Made anew for each showing, so the enabled states fit the selection and text of that moment.
void CommandPage::rebuildOutputMenu() {
    delete outputMenu;
    outputMenu = new QMenu(QStringLiteral("View"));
    const bool selected = outputView->hasSelectedText();
    QAction *copy = outputMenu->addAction(QStringLiteral("Copy"), outputView, &QsciScintilla::copy);
    copy->setStatusTip(QStringLiteral("Copy selected text"));
    copy->setEnabled(selected);
    outputMenu->addAction(QStringLiteral("Clear Window"), outputView, &QsciScintilla::clear);
    outputMenu->addSeparator();
    // The lambda is needed because selectAll takes a bool. Connected directly, it would receive
    // the action's checked state, false, and clear the selection instead.
    outputMenu->addAction(QStringLiteral("Select All"), outputView, [this] { outputView->selectAll(); })
        ->setEnabled(outputView->length() > 0);
    outputMenu->addSeparator();
    outputMenu->addAction(QStringLiteral("Run Selected Text\tF4"), this, &CommandPage::runSelectedText)->setEnabled(selected);
    outputMenu->addAction(QStringLiteral("Help on Selected Text\tF1"), this, &CommandPage::findHelpInstrinsic);
    outputMenu->addAction(QStringLiteral("Open function definition\tCtrl+F1"), this, &CommandPage::findLibrarySymbol);
}

// The position arrives in the view's own coordinates, while exec expects screen coordinates.
void CommandPage::showPGMContextMenu(const QPoint &at) {
    rebuildOutputMenu();
    outputMenu->exec(outputView->mapToGlobal(at));
}

void CommandPage::showHistoryContextMenu(const QPoint &at) { historyMenu->exec(historyList->mapToGlobal(at)); }

// The menu entry is disabled without a selection but the F4 shortcut is not, so runCommand can
// receive an empty text from here.
void CommandPage::runSelectedText() {
    // As if typed into the command input, which is cleared.
    if (CommandAction *console = CommandAction::instance())
        console->runCommand(outputView->selectedText(), false, false);
}

// In the command input the word at its cursor; anywhere else on the page
// the word at the program output's cursor.
void CommandPage::findLibrarySymbol() {
    if (commandInput->hasFocus())
        handleCtrlF1Shortcut();
    else if (CommandAction *console = CommandAction::instance())
        console->findLibrarySymbol(outputView, QString());
}

void CommandPage::findHelpInstrinsic() {
    if (commandInput->hasFocus())
        handleF1Shortcut();
    else if (CommandAction *console = CommandAction::instance())
        console->findIntrinsicHelp(outputView, QString());
}

void CommandPage::copyHistoryItemsToClipboard() {
    QStringList texts;
    for (const QListWidgetItem *item : historyList->selectedItems()) texts.append(item->text());
    // Joins the commands into one line that can be pasted as a whole: "a" and "b" become "a; b".
    // With no row selected the clipboard is set to an empty text.
    QApplication::clipboard()->setText(texts.join(QStringLiteral("; ")), QClipboard::Clipboard);
}

// Running and pasting accept any number of rows from one up, while a search needs exactly one
// text. With two rows selected, the first two buttons are on and the search buttons off.
void CommandPage::updateHistoryButtons() {
    const int n = historyList->selectedItems().size();
    runButton->setEnabled(n >= 1);
    pasteButton->setEnabled(n >= 1);
    searchUpButton->setEnabled(n == 1);
    searchDownButton->setEnabled(n == 1);
}

void CommandPage::deleteSelectedHistoryItems() {
    CommandAction *console = CommandAction::instance();
    int row = 0;
    // The row advances only past an item that stays, because a removal moves the next item into
    // the same row. With A, B, C and the last two selected, row 0 is kept, B goes from row 1, then
    // C from row 1, and the loop ends at a count of 1.
    while (row < historyList->count()) {
        if (!historyList->item(row)->isSelected()) {
            ++row;
            continue;
        }
        // Removes the same row from the console's history before the list's, so the two stay in
        // step. The size check covers a list with more rows than the history.
        if (console != nullptr && row < console->history->size()) console->history->removeAt(row);
        // takeItem hands the item over to the caller, so it must be deleted here.
        delete historyList->takeItem(row);
    }
    // The old positions could now point past the shortened history, so both go to its new end.
    if (console != nullptr) console->resetHistoryCursors();
}

void CommandPage::deleteAllHistoryItems() {
    if (CommandAction *console = CommandAction::instance()) {
        console->history->clear();
        // Must follow the clearing, because the positions are taken from the history's size, now
        // 0.
        console->resetHistoryCursors();
    }
    historyList->clear();
}
