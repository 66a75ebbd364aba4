#include "mainwindow.h"

#include <QAbstractNativeEventFilter>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegExp>
#include <QSettings>
#include <QShortcut>
#include <QSignalMapper>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <Qsci/qsciprinter.h>
#include <Qsci/qsciscintilla.h>
#include <cstdio>
#include <functional>
#include <xcb/xcb.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "helppage.h"
#include "matrixeditor.h"
#include "page.h"
#include "preferences.h"
#include "prompts.h"
#include "startup.h"
// The parts' hosts, where the parts are built.
#include "shellhost.h"
#include "symbolhost.h"

namespace {

// The data page's view preferences, as the preferences dialog holds them.
MtxPreferences dataPagePreferences() {
    const MoxelPreferences *p = MoxelPreferences::instance();
    MtxPreferences m;
    m.precision = p->mtxPrecision();
    m.cellHeight = p->mtxCellHeight();
    m.cellWidth = p->mtxCellWidth();
    m.fitToWidth = p->isMtxFitToWidth();
    m.decFormat = p->isMtxDecFormat();
    m.sciFormat = p->isMtxSciFormat();
    m.hexFormat = p->isMtxHexFormat();
    m.chrFormat = p->isMtxChrFormat();
    return m;
}

// Sees the X server destroy the window (its DestroyNotify, not one that a
// client sent): a close request would have come as a client message, which
// Qt turns into a close; a destroyed window tells nothing else. Qt goes on
// to unmap and destroy the window as it closes: the errors the server
// answers about the window once gone are expected, and dropped.
class DestroyWatch : public QAbstractNativeEventFilter {
public:
    DestroyWatch(const QWidget *window, std::function<void()> destroyed)
        : window(window), destroyed(std::move(destroyed)) {}
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if (event->response_type == errorResponse)
            return gone != 0 && static_cast<const xcb_generic_error_t *>(message)->resource_id == gone;
        if (event->response_type != XCB_DESTROY_NOTIFY || gone != 0) return false;
        const WId id = window->internalWinId();
        if (id == 0 || static_cast<const xcb_destroy_notify_event_t *>(message)->window != id) return false;
        gone = static_cast<uint32_t>(id);
        destroyed();
        return false;
    }

private:
    // The response type of the server's error replies.
    static constexpr uint8_t errorResponse = 0;
    const QWidget *window;
    std::function<void()> destroyed;
    uint32_t gone = 0;
};

}  // namespace

const QString MainWindow::currentFileRunEntry = QStringLiteral("Current File\tCtrl+R");
const QString MainWindow::currentFileDebugEntry = QStringLiteral("Current File\tCtrl+D");
const QString MainWindow::addToListEntry = QStringLiteral("Add to List");

int MainWindow::commandPageIndex = 0;
int MainWindow::sourcePageIndex = 1;
int MainWindow::dataPageIndex = 2;
int MainWindow::debugPageIndex = 3;
int MainWindow::helpPageIndex = 4;

MainWindow::MainWindow(const QStringList &arguments, QWidget *parent) : QMainWindow(parent, {}) {
    // The editor's caches and settings are named after the application:
    // named before the first document opens.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvane Systems, Inc."));
    QCoreApplication::setApplicationName(QStringLiteral("MOXEL"));
    EditorHost::install(new ShellHost);
    programHome = programHomeDir(QCoreApplication::applicationDirPath());
    setWindowIcon(QIcon(QStringLiteral(":/images/moxel11_appicon.png")));
    setWindowTitle(QStringLiteral("MOXEL 11 Run-Time Module"));
    preferences = MoxelPreferences::instance();
    // Known before the engine starts and the settings come back, either of
    // which may have something to say.
    const CommandLine line = parseCommandLine(arguments);
    Prompts::setBatch(line.batch);

    commandAction = new CommandAction(this);
    connect(commandAction, &CommandAction::updateAllEdits, this, &MainWindow::updateMoxelPageEditText);
    connect(commandAction, &CommandAction::updateAllErrors, this, &MainWindow::updateMoxelPageErrorList);
    connect(commandAction, &CommandAction::foundExistingRunFile, this, &MainWindow::addFileToRunList);
    connect(commandAction, &CommandAction::workingDirChanged, this,
            qOverload<const QString &>(&MainWindow::setWorkingDirectory));

    cmdPage = new CommandPage(this);
    commandAction->attachCommandPage(cmdPage);
    cmdPage->addOutputViewAction();
    commandAction->currentInput = cmdPage->input();
    SymbolHost::setSession(commandAction->uiSession);
    SymbolHost::setPreferencesProvider(&dataPagePreferences);
    srcPage = new EditorWindow(this);
    commandAction->attachOutputView(srcPage->outputView);
    matPage = new MatrixEditor(this);
    connect(matPage, &MatrixEditor::navbarEventCaught, this, &MainWindow::sendNavbarEvent);
    dbgPage = new DebugPage(this);
    hlpPage = new HelpPage(this);
    connect(srcPage, &EditorWindow::openingFile, this, &MainWindow::addFileToRecentList);
    connect(srcPage, &EditorWindow::toggleDocumentBreakpoint, dbgPage, &DebugPage::handleMarginBreakpoint);
    connect(dbgPage, &DebugPage::clearBreakpoints, srcPage, &EditorWindow::clearAllDocBreakpoints);

    (void)uidebug_set_options(commandAction->uiSession, preferences->engineOptions().get());
    connect(preferences, &MoxelPreferences::pagePreferencesChanged, this, &MainWindow::applyPagePreferences);

    mainToolBar = addToolBar(tr("Main Toolbar"));
    mainToolBar->setObjectName(QStringLiteral("mainToolbar"));
    runToolBar = addToolBar(tr("Run Options"));
    runToolBar->setObjectName(QStringLiteral("runToolBar"));
    workDirToolBar = addToolBar(tr("Working Directory"));
    workDirToolBar->setObjectName(QStringLiteral("workDirToolBar"));
    createNavigationBar();
    createActions();
    runToolBar->setIconSize(QSize(24, 24));
    runToolBar->clear();
    runToolBar->addActions(runActions());
    workDirToolBar->setIconSize(QSize(24, 24));
    workDirToolBar->clear();
    workDirToolBar->addWidget(workDirBox);
    workDirToolBar->addWidget(workDirButton);
    createMenus(commandPageIndex, this);
    updateToolBar(commandPageIndex);

    resize(800, 600);
    loadSettings();
    // The page the settings brought back, not always the command page.
    focusPageInput(current);
    destroyWatch = std::make_unique<DestroyWatch>(this, [this] {
        QMetaObject::invokeMethod(this, [this] { windowDestroyed(); }, Qt::QueuedConnection);
    });
    QCoreApplication::instance()->installNativeEventFilter(destroyWatch.get());
    auto *stop = new QShortcut(QKeySequence(tr("Ctrl+Pause")), this);
    stop->setContext(Qt::WindowShortcut);
    connect(stop, &QShortcut::activated, this, &MainWindow::stopProgram);

    // The command line's main file runs once the window is shown.
    commandAction->batchMode = line.batch;
    // The engine is idle until the first command; the console shuts the
    // gate around each command and step.
    SymbolHost::setEngineIdle(true);
    if (line.run) {
        const QString file = line.text;
        const bool batch = line.batch;
        QTimer::singleShot(0, this, [this, file, batch] {
            // A batch run has no window to show why it failed: a file that
            // is not there is said on standard error (the run then ends
            // with 1). Relative names resolve in the working directory the
            // settings restored.
            if (batch) {
                const QByteArray message =
                    batchFileMissingMessage(file, commandAction->findFile(file), QDir::currentPath()).toLocal8Bit();
                std::fwrite(message.constData(), 1, size_t(message.size()), stderr);
                std::fflush(stderr);
            }
            runMainFile(file);
        });
    }
}

int MainWindow::exitStatus() const { return destroyedFromOutside ? 1 : commandAction->exitStatus; }

void MainWindow::windowDestroyed() {
    destroyedFromOutside = true;
    std::fputs("mxrun: the main window was destroyed by another program: ending\n", stderr);
    std::fflush(stderr);
    close();
}

void MainWindow::runFile(const QString &text, bool keepInput, bool skipScan) {
    commandAction->runCommand(text, keepInput, skipScan);
}

MainWindow::~MainWindow() {
    // The data page reads nothing more of the engine that shuts down here,
    // nor of the preferences freed after it.
    SymbolHost::setEngineIdle(false);
    SymbolHost::setSession(nullptr);
    SymbolHost::setPreferencesProvider(nullptr);
    EditorHost::install(nullptr);
    try {
        saveSettings();
    } catch (...) {
        qDebug() << "Writing settings failed.";
    }
    try {
        delete commandAction;
        commandAction = nullptr;
    } catch (...) {
        qDebug() << "Writing settings failed.";
    }
    delete preferences;
    // The fixed sub-menus have no parent.
    for (QMenu *menu : {recentFilesMenu, recentWorkDirMenu, runMenu, debugMenu, editMenu, dataWindowMenu}) delete menu;
}

void MainWindow::createNavigationBar() {
    navBar = new QTabWidget(this);
    navBar->setObjectName(QStringLiteral("navBar"));
    navBar->setTabPosition(preferences->cmdNavTabPosition());
    navBar->setIconSize(QSize(24, 24));
    navBar->setTabShape(QTabWidget::Rounded);
    connect(navBar, &QTabWidget::currentChanged, this, &MainWindow::activePageChanged);
    const struct {
        const char *text;
        const char *icon;
        MoxelPage *page;
        int *index;
    } tabs[] = {
        {"Command", ":/images/command.png", cmdPage, &commandPageIndex},
        {"Source", ":/images/source_page.png", srcPage, &sourcePageIndex},
        {"Data", ":/images/data_page.png", matPage, &dataPageIndex},
        {"Debug", ":/images/debug_page.png", dbgPage, &debugPageIndex},
        {"Help", ":/images/help_page.png", hlpPage, &helpPageIndex},
    };
    for (const auto &tab : tabs) {
        const QIcon icon(QString::fromLatin1(tab.icon));
        navBar->addTab(tab.page, icon, QString::fromLatin1(tab.text));
        *tab.index = navBar->count() - 1;
        tab.page->setPageIndex(*tab.index);
        tab.page->window()->setWindowIcon(icon);
        pageList.append(tab.page);
    }
    for (MoxelPage *page : pageList) {
        auto *key = new QShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(page->index() + 1)), this);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, page, &MoxelPage::requestFocus);
        page->errors()->installEventFilter(this);
    }
    connect(navBar, &QTabWidget::currentChanged, this, &MainWindow::navTabChangedEvent);
    setCentralWidget(navBar);
}

QList<QAction *> MainWindow::runActions() const { return {runMainAction, debugMainAction, editMainAction, stopAction}; }

void MainWindow::setRunEnabled(bool enabled, bool keepStop) {
    runMainAction->setEnabled(enabled);
    if (!keepStop) stopAction->setEnabled(!enabled);
}

void MainWindow::activePageChanged(int index) {
    current = index;
    if (commandAction->consoleState == CommandAction::Idle) {
        if (index == commandPageIndex)
            commandAction->currentOutputView = commandAction->commandOutputView;
        else if (index == sourcePageIndex)
            commandAction->currentOutputView = commandAction->sourceOutputView;
    }
    if (navBar == nullptr || index == navBar->currentIndex()) return;
    if (index < 0 || index >= pageList.size()) return;
    MoxelPage *page = pageList[index];
    if (page->isDocked())
        navBar->setCurrentIndex(index);
    else
        page->window()->raise();
    if (index == commandPageIndex) cmdPage->input()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::navTabChangedEvent(int index) {
    createMenus(index, this);
    updateToolBar(index);
    // Typing goes on in the page now shown: without this the focus falls to
    // the page's first button, where a typed blank would undock the page.
    // Callers that focus a document or table of the page do so afterwards.
    focusPageInput(index);
}

void MainWindow::focusPageInput(int index) {
    if (index >= 0 && index < pageList.size()) pageList[index]->input()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::sendNavbarEvent(QEvent *event) { QCoreApplication::sendEvent(navBar, event); }

void MainWindow::gotoHelpAction() { activePageChanged(helpPageIndex); }

void MainWindow::exitMoxel() { close(); }

void MainWindow::updateMoxelPageEditText(QsciScintilla *editor) {
    for (MoxelPage *page : pageList) page->copyCommandInputText(editor);
}

void MainWindow::updateMoxelPageErrorList(const QString &text) {
    for (MoxelPage *page : pageList) page->appendErrorText(text);
}

void MainWindow::clearMoxelPageErrorList() {
    for (MoxelPage *page : pageList) page->clearErrorList();
}

void MainWindow::globalStatusMsg(const QString &text, int timeout) {
    for (MoxelPage *page : pageList) page->showStatusMessage(text, timeout);
}

void MainWindow::deleteSelectedErrorItems(QListWidget *list) {
    // From the bottom up, so that the rows still to go keep their numbers.
    for (int row = list->count() - 1; row >= 0; --row)
        if (list->item(row)->isSelected())
            for (MoxelPage *page : pageList) page->removeErrorItem(row);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched->objectName() == QStringLiteral("errorList") && event->type() == QEvent::ToolTip)
        showListItemToolTip(static_cast<QListWidget *>(watched), event);
    return false;
}

void MainWindow::waitForRunsToEnd() {
    while (runsActive()) {
        requestStops();
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // From here on nothing starts and no wait for input goes on.
    commandAction->shuttingDown = true;
    if (runsActive()) requestStops();
    if (commandAction->inputWaits > 0) {
        event->ignore();
        QTimer::singleShot(closeRetryMs, this, [this] {
            if (isVisible()) close();
        });
        return;
    }
    waitForRunsToEnd();
    for (MoxelPage *page : pageList) {
        if (!CommandAction::settingsReset) page->saveWindowSettings();
        page->window()->close();
    }
    event->accept();
}
