// The frame every page of the main window shares (see page.h). What it
// needs of the main window and the console goes through the editor's host.
#include "gui/editor/page.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>
#include <Qsci/qsciscintilla.h>
#include <Qsci/qscistyle.h>
#include <vector>

#include "gui/editor/editor_host.h"
#include "gui/editor/moxel_editor.h"
#include "gui/editor/qscilexermoxel.h"

// The `false` reaches dockBtnToggled as its `undock` argument, so closing the torn-out window
// docks it again. While the page is already docked that slot returns at its `undocked` test and
// nothing happens.
void MPMainWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    emit windowClosing(false);
}

// The signal sets the status-bar button with setChecked, which emits toggled but not clicked. As
// the page listens to clicked, the button does not call back into showDock.
void EditErrorDockWidget::showEvent(QShowEvent *event) {
    emit toggleView(true);
    QDockWidget::showEvent(event);
}

void EditErrorDockWidget::closeEvent(QCloseEvent *event) {
    emit toggleView(false);
    QDockWidget::closeEvent(event);
}

namespace {

// The button is made without a parent; the status bar takes it over in addPermanentWidget.
QPushButton *toggleButton(const char *icon, const QString &tip) {
    auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), QString());
    b->setToolTip(tip);
    b->setCheckable(true);
    return b;
}

}  // namespace

// The outer QMainWindow is the page inside the main window; pageWindow is a second QMainWindow in
// its centre, and it is the part that gets torn out. The settings store is fetched once here and
// may be null, in which case the page neither loads nor saves anything.
MoxelPage::MoxelPage(QWidget *mainWindow)
    : QMainWindow(mainWindow), mainWindow(mainWindow), store(EditorHost::current().settingsStore()) {
    separatorAction = new QAction(this);
    separatorAction->setSeparator(true);
    pageWindow = new MPMainWindow;
    // The object name is part of every settings key, see settingsKey. setupPage replaces it with
    // one made from the title.
    pageWindow->setObjectName(QStringLiteral("winPage"));

    // An undocked page window first opens in the middle of the screen.
    // A page may also stand alone, without the main window (the parts' tests).
    if (QScreen *screen = QGuiApplication::primaryScreen(); screen != nullptr && mainWindow != nullptr) {
        // The main window's frame is centred only as a rectangle, and its top-left corner is kept.
        // On a 1920x1040 area at the origin, a 1000x600 frame gives (460, 220). The page window is
        // moved there when it is first undocked.
        QRect frame = mainWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        undockedPos = frame.topLeft();
    }
    connect(pageWindow, &MPMainWindow::windowClosing, this, &MoxelPage::dockBtnToggled);

    dockButton = toggleButton(":/images/undockpage.png", QStringLiteral("(Un)Dock Page"));
    commandInputButton = toggleButton(":/images/keyboard.png", QStringLiteral("Toggle Command Input"));
    errorButton = toggleButton(":/images/error.png", QStringLiteral("Toggle Error Output"));
    // The three buttons are connected through clicked, not toggled, so setChecked can bring a
    // button in line with the real state without running the slot. Code that wants the action as
    // well has to call click(), as loadWindowSettings does.
    connect(dockButton, &QPushButton::clicked, this, &MoxelPage::dockBtnToggled);
    connect(commandInputButton, &QPushButton::clicked, this, &MoxelPage::editBtnToggled);
    connect(errorButton, &QPushButton::clicked, this, &MoxelPage::errorBtnToggled);
    for (QPushButton *b : {dockButton, commandInputButton, errorButton}) pageWindow->statusBar()->addPermanentWidget(b, 0);

    pageWindow->setDockNestingEnabled(true);
    pageWindow->setUnifiedTitleAndToolBarOnMac(true);
    // The left docks reach down into the bottom left corner; the bottom docks keep the bottom
    // right one.
    pageWindow->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    pageWindow->setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    setCentralWidget(pageWindow);
    connect(this, &MoxelPage::updatePageIndex, this,
            [this](int index) { EditorHost::current().showPage(this->mainWindow, index); });

    commandInput = new MoxelEditor;
    commandInput->setObjectName(QStringLiteral("cmdEdit"));
    // Margin 1 shows the prompt. The 0 passed to setMarginText elsewhere in this file is a line
    // number, not a margin.
    commandInput->setMarginType(1, QsciScintilla::TextMargin);
    commandInput->setMarginWidth(1, QStringLiteral(">> "));
    commandInput->setMarginsBackgroundColor(QColor(255, 255, 255));
    commandInput->setWrapMode(QsciScintilla::WrapWord);
    commandInput->setWrapVisualFlags(QsciScintilla::WrapFlagByBorder, QsciScintilla::WrapFlagNone, 0);
    lexer = new QsciLexerMOXEL(commandInput, false);
    commandInput->setLexer(lexer);
    // Queued: the margin is not to be changed while the editor reports a
    // change of its text.
    connect(commandInput, &QsciScintilla::textChanged, this, &MoxelPage::drawPrompt, Qt::QueuedConnection);
    // The host may have no key handler, and then the input keeps its plain editor keys. With one,
    // the filter sees the input's events before the editor does.
    if (QObject *console = EditorHost::current().commandKeys()) commandInput->installEventFilter(console);

    errorList = new QListWidget;
    errorList->setObjectName(QStringLiteral("errorList"));
    // The colour is set for each of the three palette groups, so the errors stay red when the
    // window loses focus or the list is disabled.
    QPalette palette = errorList->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, QColor(255, 0, 0));
    errorList->setPalette(palette);
    errorList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    errorList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(errorList, &QListWidget::customContextMenuRequested, this, &MoxelPage::showErrorContextMenu);
    connect(errorList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { EditorHost::current().openErrorLine(this->mainWindow, item); });

    // The menu has no parent, so the destructor deletes it.
    errorMenu = new QMenu(QStringLiteral("Errors"));
    errorMenu->addAction(QStringLiteral("Copy"), this, &MoxelPage::copySelectedErrorItems);
    errorMenu->addAction(QStringLiteral("Select All"), errorList, &QListWidget::selectAll);
    errorMenu->addSeparator();
    errorMenu->addAction(QStringLiteral("Delete"), this, &MoxelPage::deleteSelectedErrorItems);
    if (mainWindow != nullptr)
        errorMenu->addAction(QStringLiteral("Clear Window"), this,
                             [this] { EditorHost::current().clearErrorLists(this->mainWindow); });

    commandInputDock = new EditErrorDockWidget(QStringLiteral("Command Input"));
    commandInputDock->setObjectName(QStringLiteral("winPageCmdInputDock"));
    errorDock = new EditErrorDockWidget(QStringLiteral("Error Output"));
    errorDock->setObjectName(QStringLiteral("winPageErrorDock"));
    // Showing or closing a dock by its own means also updates its button; the opposite way, from
    // button to dock, is editBtnToggled and errorBtnToggled.
    connect(commandInputDock, &EditErrorDockWidget::toggleView, commandInputButton, &QPushButton::setChecked);
    connect(errorDock, &EditErrorDockWidget::toggleView, errorButton, &QPushButton::setChecked);
    commandInputDock->setWidget(commandInput);
    errorDock->setWidget(errorList);
    pageWindow->addDockWidget(Qt::BottomDockWidgetArea, commandInputDock);
    pageWindow->addDockWidget(Qt::BottomDockWidgetArea, errorDock);

    // The style has no owner but the page, which deletes it in the destructor.
    promptStyle = new QsciStyle;

    // The main file's keys, on every page and in its undocked window.
    if (mainWindow != nullptr) {
        const struct {
            const char *key;
            EditorHost::MainFile use;
        } keys[] = {{"F5", EditorHost::MainFile::Run},
                    {"F6", EditorHost::MainFile::Debug},
                    {"F7", EditorHost::MainFile::Edit}};
        for (const auto &k : keys) {
            // The shortcut hangs on pageWindow, not on the page, so it moves with that window:
            // docked it works in the main window, undocked in the torn-out one.
            auto *shortcut = new QShortcut(QKeySequence(tr(k.key)), pageWindow);
            shortcut->setContext(Qt::WindowShortcut);
            const EditorHost::MainFile use = k.use;
            connect(shortcut, &QShortcut::activated, this,
                    [this, use] { EditorHost::current().useMainFile(this->mainWindow, use); });
        }
    }
}

// The layout is saved first, while the docks and the page window still exist. In a destructor the
// virtual call runs MoxelPage's own saveState, not a derived page's override, so a derived page
// with more to save must do it in its own destructor. Exceptions are caught because one leaving a
// destructor would end the program.
MoxelPage::~MoxelPage() {
    try {
        saveState();
    } catch (...) {
        qDebug() << "Writing settings failed.";
    }
    delete commandInput;
    delete promptStyle;
    delete errorMenu;
    delete pageViewMenu;
    // While undocked the page window has no parent.
    if (undocked) delete pageWindow;
}

// A page without actions of its own gets no page tool bar when undocked, just the run tool bar.
QList<QAction *> MoxelPage::toolBarActions() { return {}; }

// A colour that is not valid means "leave as it is": with no valid comment colour, styles 1, 2, 3
// and 15 keep what the lexer had. The selection colour belongs to the editor and is set even where
// there is no lexer.
void MoxelPage::applyPreferences(QsciScintilla *editor) {
    const EditorHost::SourceColors p = EditorHost::current().sourceColors();
    if (p.selection.isValid()) editor->setSelectionBackgroundColor(p.selection);
    QsciLexer *l = editor->lexer();
    if (l == nullptr) return;
    if (p.paper.isValid()) l->setPaper(p.paper, -1);
    // The lexer's styles: 0 default, 11 identifier; 5 keyword, 16 secondary
    // keywords; 1, 2, 3 and 15 comments; 4 number; 10 operator; 6 string;
    // 9 pre-processor block.
    // The style lists are vectors: an initializer_list inside the pair would
    // end with the array's initialisation.
    const std::pair<QColor, std::vector<int>> colours[] = {
        {p.text, {0, 11}},  {p.keywords, {5, 16}},  {p.comments, {1, 2, 3, 15}}, {p.numbers, {4}},
        {p.operators, {10}}, {p.strings, {6}},       {p.preprocessor, {9}},
    };
    for (const auto &[colour, styles] : colours)
        if (colour.isValid())
            for (int style : styles) l->setColor(colour, style);
}

// With an empty prefix, the page titled "Help Window" saves its docks under
// "helpwindow/PageState". The name is read at each call, so setupPage has to run before settings
// are loaded or saved; otherwise the key is built from "winPage".
QString MoxelPage::settingsKey(const char *key) const {
    return settingsPrefix() + pageWindow->objectName() + QString::fromLatin1(key);
}

QString MoxelPage::settingsPrefix() const { return store != nullptr ? store->prefix() : QString(); }

void MoxelPage::useSettings(const std::function<void(QSettings &)> &with) const {
    if (store != nullptr) store->use(with);
}

// Without the test for cleared settings, the destructor's saveState would write the layout back
// right after the user had cleared it.
void MoxelPage::writeSettings(const std::function<void(QSettings &)> &with) const {
    if (store != nullptr && !store->cleared()) store->use(with);
}

// Restores the outer and the inner window separately. The version 0 must match the one in
// saveState, or Qt rejects the data. A missing key gives an empty array, which Qt also rejects,
// leaving the layout as it stands.
void MoxelPage::restoreState() {
    useSettings([this](QSettings &settings) {
        QMainWindow::restoreState(settings.value(settingsKey("/WinState"), QByteArray()).toByteArray(), 0);
        pageWindow->restoreState(settings.value(settingsKey("/PageState"), QByteArray()).toByteArray(), 0);
    });
    // The buttons are set from what the restore produced. isHidden is asked, not isVisible,
    // because a dock on a page that is not on screen yet counts as not visible although nobody hid
    // it.
    commandInputButton->setChecked(!commandInputDock->isHidden());
    errorButton->setChecked(!errorDock->isHidden());
    dockButton->setChecked(pageWindow->windowFlags().testFlag(Qt::Window));
}

void MoxelPage::saveState() {
    writeSettings([this](QSettings &settings) {
        settings.setValue(settingsKey("/WinState"), QMainWindow::saveState(0));
        settings.setValue(settingsKey("/PageState"), pageWindow->saveState(0));
    });
}

void MoxelPage::setupPage(const QString &title) {
    static const QStringList ownLookups = {QStringLiteral("Command Window"), QStringLiteral("Source Editor"),
                                           QStringLiteral("Debug Window"), QStringLiteral("Help Window")};
    // Pages with one of these four titles get no F1 and Ctrl+F1 shortcuts here. A second shortcut
    // with the same keys in one window would be ambiguous to Qt, and neither would be activated.
    if (!ownLookups.contains(title)) {
        auto *ctrlF1 = new QShortcut(QKeySequence(tr("Ctrl+F1")), commandInput);
        ctrlF1->setContext(Qt::WindowShortcut);
        connect(ctrlF1, &QShortcut::activated, this, &MoxelPage::handleCtrlF1Shortcut);
        auto *f1 = new QShortcut(QKeySequence(tr("F1")), commandInput);
        f1->setContext(Qt::WindowShortcut);
        connect(f1, &QShortcut::activated, this, &MoxelPage::handleF1Shortcut);
    }
    pageWindow->setWindowTitle(title);
    // "Debug Window" becomes "debugwindow". Changing a page's title therefore also changes its
    // settings keys, and the layout saved under the old title is no longer found.
    pageWindow->setObjectName(title.toLower().remove(QLatin1Char(' ')));
}

// Reads the button, not `undocked`. dockBtnToggled clears the button at its end when the request
// to dock came from elsewhere.
bool MoxelPage::isDocked() const { return !dockButton->isChecked(); }

void MoxelPage::showPage() {
    show();
    raise();
    EditorHost::current().showPage(mainWindow, pageIndex);
}

void MoxelPage::requestFocus() { EditorHost::current().showPage(mainWindow, pageIndex); }

void MoxelPage::handleCtrlF1Shortcut() { EditorHost::current().findLibrarySymbol(commandInput, QString()); }

void MoxelPage::handleF1Shortcut() { EditorHost::current().findIntrinsicHelp(commandInput, QString()); }

// The menu is built at the first call and kept, so a dock added to the page window after that has
// no entry in it.
QMenu *MoxelPage::viewMenu() {
    if (pageViewMenu == nullptr) createViewMenu();
    return pageViewMenu;
}

void MoxelPage::createViewMenu() {
    QList<QAction *> entries;
    // The direct child widgets that have a window title get an entry; the status bar, for one, has
    // none and is skipped.
    for (QObject *child : pageWindow->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w == nullptr || w->windowTitle().isEmpty()) continue;
        auto *a = new QAction(w->windowTitle(), this);
        a->setCheckable(true);
        // The widget's address travels in the action's data as an integer. The separator and the
        // reset entry carry no data, which reads back as 0, a null pointer that updateViewMenu and
        // updateDockWidget pass over.
        a->setData(QVariant::fromValue(reinterpret_cast<quint64>(w)));
        entries.append(a);
    }
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    entries.append(separator);
    auto *reset = new QAction(QStringLiteral("Reset to Factory Layout"), this);
    connect(reset, &QAction::triggered, this, [this] { EditorHost::current().resetLayout(mainWindow); });
    entries.append(reset);
    pageViewMenu = new QMenu(QStringLiteral("&View"));
    pageViewMenu->addActions(entries);
    connect(pageViewMenu, &QMenu::triggered, this, &MoxelPage::updateDockWidget);
    connect(pageViewMenu, &QMenu::aboutToShow, this, &MoxelPage::updateViewMenu);
}

// Run each time the menu opens, since docks are also shown and hidden by the buttons and their own
// title bars.
void MoxelPage::updateViewMenu() {
    for (QAction *a : pageViewMenu->actions())
        if (auto *w = reinterpret_cast<QWidget *>(a->data().toULongLong())) a->setChecked(!w->isHidden());
}

void MoxelPage::updateDockWidget(QAction *entry) {
    auto *w = reinterpret_cast<QWidget *>(entry->data().toULongLong());
    if (w == nullptr) return;
    // The new state comes from the widget, not from the entry's check mark: a hidden one is shown,
    // any other is hidden.
    w->setVisible(w->isHidden());
}

void MoxelPage::appendErrorText(const QString &text) {
    // The last character is dropped whatever it is, so the text is expected to end in one line
    // end: "abc\n" is listed as "abc", but "abc" would become "ab".
    auto *item = new QListWidgetItem(text.left(text.size() - 1));
    errorList->addItem(item);
    // The list allows several selected rows, so the old selection is cleared first; the newest
    // error is then the one selected and current row.
    errorList->clearSelection();
    item->setSelected(true);
    errorList->setCurrentRow(errorList->count() - 1);
}

void MoxelPage::clearErrorList() { errorList->clear(); }

void MoxelPage::removeErrorItem(int row) {
    // takeItem hands the item over to the caller, hence the delete. A row out of range is ignored.
    if (row >= 0 && row < errorList->count()) delete errorList->takeItem(row);
}

void MoxelPage::copyCommandInputText(QsciScintilla *source) {
    if (source == commandInput) return;
    // The text goes in before the cursor is placed, because setText resets the cursor. The change
    // also queues drawPrompt, which restores a prompt lost with the old text.
    commandInput->setText(source->text());
    int line = 0, index = 0;
    source->getCursorPosition(&line, &index);
    commandInput->setCursorPosition(line, index);
}

void MoxelPage::setEditorFont(const QFont &font) {
    commandInput->setMarginSensitivity(1, true);
    lexer->setFont(font, -1);
    promptStyle->setFont(font);
    // Set without the comparison in drawPrompt: the text is the same as before, but its style now
    // has the new font, and drawPrompt would see no difference and skip it.
    commandInput->setMarginText(0, commandPrompt, *promptStyle);
    commandInput->setMarginWidth(1, QFontMetrics(font).horizontalAdvance(commandPrompt));
    errorList->setFont(font);
}

void MoxelPage::drawPrompt() {
    // Runs after each change of the text, so the margin is written just when the prompt is really
    // gone.
    if (marginText(commandInput, 0) != commandPrompt) commandInput->setMarginText(0, commandPrompt, *promptStyle);
}

void MoxelPage::showStatusMessage(const QString &message, int timeout) {
    // The timeout is in milliseconds; 0 keeps the message until another replaces it.
    pageWindow->statusBar()->showMessage(message, timeout);
}

void MoxelPage::saveWindowSettings() {
    // Not for the cleared settings: the main window looks at them first.
    useSettings([this](QSettings &settings) {
        settings.setValue(settingsKey("/page-size"), pageWindow->size());
        settings.setValue(settingsKey("/page-pos"), pageWindow->pos());
        settings.setValue(settingsKey("/page-isdocked"), !dockButton->isChecked());
        settings.setValue(settingsKey("/WindowState"), pageWindow->isMaximized());
    });
}

void MoxelPage::loadWindowSettings() {
    // The steps depend on their order: first undock, then place and size the window, then restore
    // its docks, and maximise last. restoreState enters useSettings again inside this callback, so
    // the store's `use` has to cope with a nested call.
    useSettings([this](QSettings &settings) {
        if (settings.value(settingsKey("/page-isdocked"), true).toBool()) return;
        // click() checks the button and runs dockBtnToggled(true) before it returns, so the lines
        // below already work on a top-level window. The page must still be docked here, as a click
        // on a checked button would dock it.
        dockButton->click();
        pageWindow->move(settings.value(settingsKey("/page-pos"), QVariant()).toPoint());
        pageWindow->resize(settings.value(settingsKey("/page-size"), QVariant()).toSize());
        restoreState();
        if (settings.value(settingsKey("/WindowState"), false).toBool())
            pageWindow->setWindowState(Qt::WindowMaximized);
    });
}

// Reached from the dock button, the closing of the page window and the placeholder's re-dock
// button. `undocked` records what has really been done, so a repeated request in either direction
// returns without effect.
void MoxelPage::dockBtnToggled(bool undock) {
    if (undock) {
        if (undocked) return;
        undocked = true;
        EditorHost::current().buildPageMenus(mainWindow, pageIndex, pageWindow);
        setUndockedToolBars(true);
        // Taken out before the placeholder replaces it, so that it survives.
        takeCentralWidget();
        // A change of parent hides the widget, so it has to be shown again afterwards.
        pageWindow->setParent(nullptr, Qt::Window);
        pageWindow->move(undockedPos);
        pageWindow->show();
        createPlaceholder();
        setCentralWidget(placeholder);
        return;
    }
    if (!undocked) return;
    undocked = false;
    pageWindow->menuBar()->clear();
    setUndockedToolBars(false);
    // The position is read while the window is still top-level; once docked, pos() would be
    // relative to the page. The next undocking opens it there.
    undockedPos = pageWindow->pos();
    QWidget *old = takeCentralWidget();
    old->setParent(nullptr);
    // Deleted later, not at once: this slot may be running from the click of redockButton, a child
    // of the placeholder, and the button must outlive its own signal.
    old->deleteLater();
    placeholder = nullptr;
    // Drops the window flag, so that the page window becomes an ordinary child again. restoreState
    // tells docked from undocked by that flag.
    pageWindow->setWindowFlags(Qt::Widget);
    setCentralWidget(pageWindow);
    pageWindow->show();
    // Needed when docking came from the window's closing or the re-dock button, which leave the
    // toggle checked. setChecked emits no clicked, so the slot is not entered again.
    if (dockButton->isChecked()) dockButton->setChecked(false);
}

void MoxelPage::setUndockedToolBars(bool add) {
    if (add) {
        const QList<QAction *> actions = toolBarActions();
        if (!actions.isEmpty()) {
            pageToolBar = pageWindow->addToolBar(pageWindow->windowTitle());
            pageToolBar->addActions(actions);
        }
        runToolBar = pageWindow->addToolBar(pageWindow->windowTitle() + QStringLiteral(" - Run"));
        runToolBar->addActions(EditorHost::current().runActions(mainWindow));
        return;
    }
    // The loop goes over the addresses of the members so that it can null them too; pageToolBar is
    // null already where the page had no actions. Deleting a bar leaves its actions alive, because
    // a tool bar does not own actions added to it.
    for (QToolBar **bar : {&pageToolBar, &runToolBar}) {
        if (*bar == nullptr) continue;
        pageWindow->removeToolBar(*bar);
        delete *bar;
        *bar = nullptr;
    }
}

// Fills the page's centre while its window is torn out. The layout makes both buttons children of
// the placeholder, so they go with it, and a new set is made at each undocking.
void MoxelPage::createPlaceholder() {
    placeholder = new QWidget;
    focusButton = new QPushButton(QStringLiteral("Focus Window"));
    redockButton = new QPushButton(QStringLiteral("Re-dock Window"));
    auto *layout = new QVBoxLayout(placeholder);
    for (QPushButton *b : {focusButton, redockButton}) {
        b->setMaximumWidth(150);
        layout->addWidget(b, 0, Qt::AlignCenter);
    }
    layout->setAlignment(Qt::AlignTop);
    connect(focusButton, &QPushButton::clicked, this, &MoxelPage::focusPage);
    // The button is not checkable, so its clicked signal carries false, which dockBtnToggled takes
    // as the request to dock.
    connect(redockButton, &QPushButton::clicked, this, &MoxelPage::dockBtnToggled);
}

void MoxelPage::editBtnToggled(bool show) { showDock(commandInputDock, show); }

void MoxelPage::errorBtnToggled(bool show) { showDock(errorDock, show); }

void MoxelPage::showDock(QDockWidget *dock, bool show) {
    dock->setVisible(show);
    // Brings the dock to the front when it shares a tab group with others.
    if (show) dock->raise();
}

void MoxelPage::focusPage() {
    pageWindow->raise();
    pageWindow->setFocus(Qt::OtherFocusReason);
}

// The lines are copied in list order, whatever the order of selection, each with a line end. With
// nothing selected the clipboard is set to an empty text.
void MoxelPage::copySelectedErrorItems() {
    QString text;
    for (int row = 0; row < errorList->count(); ++row)
        if (errorList->item(row)->isSelected()) text += errorList->item(row)->text() + QLatin1Char('\n');
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void MoxelPage::deleteSelectedErrorItems() { EditorHost::current().deleteErrorLines(mainWindow, errorList); }

void MoxelPage::showErrorContextMenu(const QPoint &at) { errorMenu->exec(errorList->mapToGlobal(at)); }

QString marginText(const QsciScintilla *editor, int line) {
    const auto row = static_cast<unsigned long>(line);
    // Asked twice: without a buffer the call returns just the length in bytes, then the buffer is
    // filled. For the prompt ">> " that is 3, read into 4 bytes and cut back to 3.
    const long length = editor->SendScintilla(QsciScintillaBase::SCI_MARGINGETTEXT, row, static_cast<void *>(nullptr));
    if (length <= 0) return {};
    QByteArray bytes(int(length) + 1, '\0');
    editor->SendScintilla(QsciScintillaBase::SCI_MARGINGETTEXT, row, static_cast<void *>(bytes.data()));
    bytes.truncate(int(length));
    return QString::fromUtf8(bytes);
}

void showListItemToolTip(QListWidget *list, QEvent *event) {
    // The cast is unchecked, so callers must pass tool-tip events and nothing else.
    auto *help = static_cast<QHelpEvent *>(event);
    // The event's position is relative to the list, but itemAt expects viewport coordinates, which
    // differ by the list's frame.
    const QListWidgetItem *item = list->itemAt(list->viewport()->mapFrom(list, help->pos()));
    QToolTip::showText(help->globalPos(), item != nullptr ? item->text() : QString());
}

void splitDockArea(QMainWindow *area, QDockWidget *active, const QList<QDockWidget *> &docks, bool vertical) {
    // Read before the loop below, as removing the docks breaks up the tab groups.
    const QList<QDockWidget *> mates = area->tabifiedDockWidgets(active);
    QList<QDockWidget *> others;
    for (QDockWidget *d : docks) {
        if (d->isFloating()) continue;
        area->removeDockWidget(d);
        // With A active and tabbed with B, and C and D elsewhere, the mates are B and the others C
        // and D. D then leads the second group with C tabbed onto it, and B goes back to A.
        if (d != active && !mates.contains(d)) others.append(d);
    }
    // With A, B and C in one group nothing is left over, so the mates become the others: C leads
    // the new group, B follows it and A stays alone. The flag keeps the last loop from tabbing B
    // and C back onto A.
    const bool fromMates = others.isEmpty();
    if (fromMates) others = mates;
    area->addDockWidget(vertical ? Qt::TopDockWidgetArea : Qt::RightDockWidgetArea, active,
                        vertical ? Qt::Vertical : Qt::Horizontal);
    // removeDockWidget hides a dock, so each one put back needs its own show().
    active->show();
    if (others.isEmpty()) return;
    QDockWidget *lead = others.takeLast();
    area->addDockWidget(vertical ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea, lead);
    lead->show();
    // The area given to the lead above is a passing one: this call moves it into the active dock's
    // area and divides that space between the two.
    area->splitDockWidget(active, lead, vertical ? Qt::Horizontal : Qt::Vertical);
    for (QDockWidget *d : others) {
        area->tabifyDockWidget(lead, d);
        d->show();
    }
    if (!fromMates)
        for (QDockWidget *d : mates) {
            area->tabifyDockWidget(active, d);
            d->show();
        }
}
