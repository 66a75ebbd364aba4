#include "page.h"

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

#include "commandaction.h"
#include "mainwindow.h"
#include "preferences.h"
#include "moxel_editor.h"
#include "qscilexermoxel.h"

void MPMainWindow::closeEvent(QCloseEvent *event) {
    event->ignore();
    emit windowClosing(false);
}

void EditErrorDockWidget::showEvent(QShowEvent *event) {
    emit toggleView(true);
    QDockWidget::showEvent(event);
}

void EditErrorDockWidget::closeEvent(QCloseEvent *event) {
    emit toggleView(false);
    QDockWidget::closeEvent(event);
}

namespace {

MainWindow *mainOf(QWidget *w) { return static_cast<MainWindow *>(w); }

QPushButton *toggleButton(const char *icon, const QString &tip) {
    auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), QString());
    b->setToolTip(tip);
    b->setCheckable(true);
    return b;
}

}  // namespace

MoxelPage::MoxelPage(QWidget *mainWindow) : QMainWindow(mainWindow), mainWindow(mainWindow) {
    separatorAction = new QAction(this);
    separatorAction->setSeparator(true);
    pageWindow = new MPMainWindow;
    pageWindow->setObjectName(QStringLiteral("winPage"));

    // An undocked page window first opens in the middle of the screen.
    // A page may also stand alone, without the main window (the parts' tests).
    if (QScreen *screen = QGuiApplication::primaryScreen(); screen != nullptr && mainWindow != nullptr) {
        QRect frame = mainWindow->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        undockedPos = frame.topLeft();
    }
    connect(pageWindow, &MPMainWindow::windowClosing, this, &MoxelPage::dockBtnToggled);

    dockButton = toggleButton(":/images/undockpage.png", QStringLiteral("(Un)Dock Page"));
    commandInputButton = toggleButton(":/images/keyboard.png", QStringLiteral("Toggle Command Input"));
    errorButton = toggleButton(":/images/error.png", QStringLiteral("Toggle Error Output"));
    connect(dockButton, &QPushButton::clicked, this, &MoxelPage::dockBtnToggled);
    connect(commandInputButton, &QPushButton::clicked, this, &MoxelPage::editBtnToggled);
    connect(errorButton, &QPushButton::clicked, this, &MoxelPage::errorBtnToggled);
    for (QPushButton *b : {dockButton, commandInputButton, errorButton}) pageWindow->statusBar()->addPermanentWidget(b, 0);

    pageWindow->setDockNestingEnabled(true);
    pageWindow->setUnifiedTitleAndToolBarOnMac(true);
    pageWindow->setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    pageWindow->setCorner(Qt::BottomRightCorner, Qt::BottomDockWidgetArea);
    setCentralWidget(pageWindow);
    if (mainWindow != nullptr)
        connect(this, &MoxelPage::updatePageIndex, mainOf(mainWindow), &MainWindow::activePageChanged);

    commandInput = new MoxelEditor;
    commandInput->setObjectName(QStringLiteral("cmdEdit"));
    commandInput->setMarginType(1, QsciScintilla::TextMargin);
    commandInput->setMarginWidth(1, QStringLiteral(">> "));
    commandInput->setMarginsBackgroundColor(QColor(255, 255, 255));
    commandInput->setWrapMode(QsciScintilla::WrapWord);
    commandInput->setWrapVisualFlags(QsciScintilla::WrapFlagByBorder, QsciScintilla::WrapFlagNone, 0);
    lexer = new QsciLexerMOXEL(commandInput, false);
    commandInput->setLexer(lexer);
    if (CommandAction *console = CommandAction::instance()) commandInput->installEventFilter(console);

    errorList = new QListWidget;
    errorList->setObjectName(QStringLiteral("errorList"));
    QPalette palette = errorList->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, QColor(255, 0, 0));
    errorList->setPalette(palette);
    errorList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    errorList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(errorList, &QListWidget::customContextMenuRequested, this, &MoxelPage::showErrorContextMenu);
    if (mainWindow != nullptr)
        connect(errorList, &QListWidget::itemDoubleClicked, mainOf(mainWindow), &MainWindow::handleErrorListEvent);

    errorMenu = new QMenu(QStringLiteral("Errors"));
    errorMenu->addAction(QStringLiteral("Copy"), this, &MoxelPage::copySelectedErrorItems);
    errorMenu->addAction(QStringLiteral("Select All"), errorList, &QListWidget::selectAll);
    errorMenu->addSeparator();
    errorMenu->addAction(QStringLiteral("Delete"), this, &MoxelPage::deleteSelectedErrorItems);
    if (mainWindow != nullptr)
        errorMenu->addAction(QStringLiteral("Clear Window"), mainOf(mainWindow), &MainWindow::clearMoxelPageErrorList);

    commandInputDock = new EditErrorDockWidget(QStringLiteral("Command Input"));
    commandInputDock->setObjectName(QStringLiteral("winPageCmdInputDock"));
    errorDock = new EditErrorDockWidget(QStringLiteral("Error Output"));
    errorDock->setObjectName(QStringLiteral("winPageErrorDock"));
    connect(commandInputDock, &EditErrorDockWidget::toggleView, commandInputButton, &QPushButton::setChecked);
    connect(errorDock, &EditErrorDockWidget::toggleView, errorButton, &QPushButton::setChecked);
    commandInputDock->setWidget(commandInput);
    errorDock->setWidget(errorList);
    pageWindow->addDockWidget(Qt::BottomDockWidgetArea, commandInputDock);
    pageWindow->addDockWidget(Qt::BottomDockWidgetArea, errorDock);

    promptStyle = new QsciStyle;

    // The main file's keys, on every page and in its undocked window.
    if (mainWindow != nullptr) {
        const struct {
            const char *key;
            void (MainWindow::*slot)();
        } keys[] = {{"F5", &MainWindow::runMainFile},
                    {"F6", &MainWindow::debugMainFile},
                    {"F7", &MainWindow::editMainFile}};
        for (const auto &k : keys) {
            auto *shortcut = new QShortcut(QKeySequence(tr(k.key)), pageWindow);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, mainOf(mainWindow), k.slot);
        }
    }
}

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

QList<QAction *> MoxelPage::toolBarActions() { return {}; }

void MoxelPage::applyPreferences(QsciScintilla *editor) {
    MoxelPreferences *p = MoxelPreferences::instance();
    editor->setSelectionBackgroundColor(p->srcColorSelBackground());
    QsciLexer *l = editor->lexer();
    if (l == nullptr) return;
    l->setPaper(p->srcColorBackground(), -1);
    // The lexer's styles: 0 default, 11 identifier; 5 keyword, 16 secondary
    // keywords; 1, 2, 3 and 15 comments; 4 number; 10 operator; 6 string;
    // 9 pre-processor block.
    // The style lists are vectors: an initializer_list inside the pair would
    // end with the array's initialisation.
    const std::pair<QColor, std::vector<int>> colours[] = {
        {p->srcColorForeground(), {0, 11}},  {p->srcColorKeywords(), {5, 16}},
        {p->srcColorComments(), {1, 2, 3, 15}}, {p->srcColorNumbers(), {4}},
        {p->srcColorOperator(), {10}},         {p->srcColorStrings(), {6}},
        {p->srcColorPreProcessor(), {9}},
    };
    for (const auto &[colour, styles] : colours)
        for (int style : styles) l->setColor(colour, style);
}

QString MoxelPage::settingsKey(const char *key) const {
    return MoxelPreferences::settingsPrefix() + pageWindow->objectName() + QString::fromLatin1(key);
}

void MoxelPage::restoreState() {
    const auto settings = MoxelPreferences::createSettings();
    QMainWindow::restoreState(settings->value(settingsKey("/WinState"), QByteArray()).toByteArray(), 0);
    pageWindow->restoreState(settings->value(settingsKey("/PageState"), QByteArray()).toByteArray(), 0);
    commandInputButton->setChecked(!commandInputDock->isHidden());
    errorButton->setChecked(!errorDock->isHidden());
    dockButton->setChecked(pageWindow->windowFlags().testFlag(Qt::Window));
}

void MoxelPage::saveState() {
    if (CommandAction::settingsReset) return;
    const auto settings = MoxelPreferences::createSettings();
    settings->setValue(settingsKey("/WinState"), QMainWindow::saveState(0));
    settings->setValue(settingsKey("/PageState"), pageWindow->saveState(0));
}

void MoxelPage::setupPage(const QString &title) {
    static const QStringList ownLookups = {QStringLiteral("Command Window"), QStringLiteral("Source Editor"),
                                           QStringLiteral("Debug Window"), QStringLiteral("Help Window")};
    if (!ownLookups.contains(title)) {
        auto *ctrlF1 = new QShortcut(QKeySequence(tr("Ctrl+F1")), commandInput);
        ctrlF1->setContext(Qt::WindowShortcut);
        connect(ctrlF1, &QShortcut::activated, this, &MoxelPage::handleCtrlF1Shortcut);
        auto *f1 = new QShortcut(QKeySequence(tr("F1")), commandInput);
        f1->setContext(Qt::WindowShortcut);
        connect(f1, &QShortcut::activated, this, &MoxelPage::handleF1Shortcut);
    }
    pageWindow->setWindowTitle(title);
    pageWindow->setObjectName(title.toLower().remove(QLatin1Char(' ')));
}

bool MoxelPage::isDocked() const { return !dockButton->isChecked(); }

void MoxelPage::showPage() {
    show();
    raise();
    if (mainWindow != nullptr) mainOf(mainWindow)->activePageChanged(pageIndex);
}

void MoxelPage::requestFocus() { mainOf(mainWindow)->activePageChanged(pageIndex); }

void MoxelPage::handleCtrlF1Shortcut() { CommandAction::instance()->findLibrarySymbol(commandInput); }

void MoxelPage::handleF1Shortcut() { CommandAction::instance()->findIntrinsicHelp(commandInput); }

QMenu *MoxelPage::viewMenu() {
    if (pageViewMenu == nullptr) createViewMenu();
    return pageViewMenu;
}

void MoxelPage::createViewMenu() {
    QList<QAction *> entries;
    for (QObject *child : pageWindow->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w == nullptr || w->windowTitle().isEmpty()) continue;
        auto *a = new QAction(w->windowTitle(), this);
        a->setCheckable(true);
        a->setData(QVariant::fromValue(reinterpret_cast<quint64>(w)));
        entries.append(a);
    }
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    entries.append(separator);
    auto *reset = new QAction(QStringLiteral("Reset to Factory Layout"), this);
    connect(reset, &QAction::triggered, mainOf(mainWindow), &MainWindow::resetAllSettings);
    entries.append(reset);
    pageViewMenu = new QMenu(QStringLiteral("&View"));
    pageViewMenu->addActions(entries);
    connect(pageViewMenu, &QMenu::triggered, this, &MoxelPage::updateDockWidget);
    connect(pageViewMenu, &QMenu::aboutToShow, this, &MoxelPage::updateViewMenu);
}

void MoxelPage::updateViewMenu() {
    for (QAction *a : pageViewMenu->actions())
        if (auto *w = reinterpret_cast<QWidget *>(a->data().toULongLong())) a->setChecked(!w->isHidden());
}

void MoxelPage::updateDockWidget(QAction *entry) {
    auto *w = reinterpret_cast<QWidget *>(entry->data().toULongLong());
    if (w == nullptr) return;
    w->setVisible(w->isHidden());
}

void MoxelPage::appendErrorText(const QString &text) {
    auto *item = new QListWidgetItem(text.left(text.size() - 1));
    errorList->addItem(item);
    errorList->clearSelection();
    item->setSelected(true);
    errorList->setCurrentRow(errorList->count() - 1);
}

void MoxelPage::clearErrorList() { errorList->clear(); }

void MoxelPage::removeErrorItem(int row) {
    if (row >= 0 && row < errorList->count()) delete errorList->takeItem(row);
}

void MoxelPage::copyCommandInputText(QsciScintilla *source) {
    if (source == commandInput) return;
    commandInput->setText(source->text());
    int line = 0, index = 0;
    source->getCursorPosition(&line, &index);
    commandInput->setCursorPosition(line, index);
}

void MoxelPage::setEditorFont(const QFont &font) {
    commandInput->setMarginSensitivity(1, true);
    lexer->setFont(font, -1);
    promptStyle->setFont(font);
    commandInput->setMarginText(0, QStringLiteral(">> "), *promptStyle);
    commandInput->setMarginWidth(1, QFontMetrics(font).horizontalAdvance(QStringLiteral(">> ")));
    errorList->setFont(font);
}

void MoxelPage::showStatusMessage(const QString &message, int timeout) {
    pageWindow->statusBar()->showMessage(message, timeout);
}

void MoxelPage::saveWindowSettings() {
    const auto settings = MoxelPreferences::createSettings();
    settings->setValue(settingsKey("/page-size"), pageWindow->size());
    settings->setValue(settingsKey("/page-pos"), pageWindow->pos());
    settings->setValue(settingsKey("/page-isdocked"), !dockButton->isChecked());
    settings->setValue(settingsKey("/WindowState"), pageWindow->isMaximized());
}

void MoxelPage::loadWindowSettings() {
    const auto settings = MoxelPreferences::createSettings();
    if (settings->value(settingsKey("/page-isdocked"), true).toBool()) return;
    dockButton->click();
    pageWindow->move(settings->value(settingsKey("/page-pos"), QVariant()).toPoint());
    pageWindow->resize(settings->value(settingsKey("/page-size"), QVariant()).toSize());
    restoreState();
    if (settings->value(settingsKey("/WindowState"), false).toBool())
        pageWindow->setWindowState(Qt::WindowMaximized);
}

void MoxelPage::dockBtnToggled(bool undock) {
    if (undock) {
        if (undocked) return;
        undocked = true;
        if (mainWindow != nullptr) mainOf(mainWindow)->createMenus(pageIndex, pageWindow);
        setUndockedToolBars(true);
        // Taken out before the placeholder replaces it, so that it survives.
        takeCentralWidget();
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
    undockedPos = pageWindow->pos();
    QWidget *old = takeCentralWidget();
    old->setParent(nullptr);
    old->deleteLater();
    placeholder = nullptr;
    pageWindow->setWindowFlags(Qt::Widget);
    setCentralWidget(pageWindow);
    pageWindow->show();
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
        runToolBar->addActions(mainOf(mainWindow)->runActions());
        return;
    }
    for (QToolBar **bar : {&pageToolBar, &runToolBar}) {
        if (*bar == nullptr) continue;
        pageWindow->removeToolBar(*bar);
        delete *bar;
        *bar = nullptr;
    }
}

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
    connect(redockButton, &QPushButton::clicked, this, &MoxelPage::dockBtnToggled);
}

void MoxelPage::editBtnToggled(bool show) { showDock(commandInputDock, show); }

void MoxelPage::errorBtnToggled(bool show) { showDock(errorDock, show); }

void MoxelPage::showDock(QDockWidget *dock, bool show) {
    dock->setVisible(show);
    if (show) dock->raise();
}

void MoxelPage::focusPage() {
    pageWindow->raise();
    pageWindow->setFocus(Qt::OtherFocusReason);
}

void MoxelPage::copySelectedErrorItems() {
    QString text;
    for (int row = 0; row < errorList->count(); ++row)
        if (errorList->item(row)->isSelected()) text += errorList->item(row)->text() + QLatin1Char('\n');
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void MoxelPage::deleteSelectedErrorItems() { mainOf(mainWindow)->deleteSelectedErrorItems(errorList); }

void MoxelPage::showErrorContextMenu(const QPoint &at) { errorMenu->exec(errorList->mapToGlobal(at)); }

void showListItemToolTip(QListWidget *list, QEvent *event) {
    auto *help = static_cast<QHelpEvent *>(event);
    const QListWidgetItem *item = list->itemAt(list->viewport()->mapFrom(list, help->pos()));
    QToolTip::showText(help->globalPos(), item != nullptr ? item->text() : QString());
}

void splitDockArea(QMainWindow *area, QDockWidget *active, const QList<QDockWidget *> &docks, bool vertical) {
    const QList<QDockWidget *> mates = area->tabifiedDockWidgets(active);
    QList<QDockWidget *> others;
    for (QDockWidget *d : docks) {
        if (d->isFloating()) continue;
        area->removeDockWidget(d);
        if (d != active && !mates.contains(d)) others.append(d);
    }
    const bool fromMates = others.isEmpty();
    if (fromMates) others = mates;
    area->addDockWidget(vertical ? Qt::TopDockWidgetArea : Qt::RightDockWidgetArea, active,
                        vertical ? Qt::Vertical : Qt::Horizontal);
    active->show();
    if (others.isEmpty()) return;
    QDockWidget *lead = others.takeLast();
    area->addDockWidget(vertical ? Qt::BottomDockWidgetArea : Qt::LeftDockWidgetArea, lead);
    lead->show();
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
