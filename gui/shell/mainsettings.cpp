// The main window's own settings (group "Main/"), read once at start-up and
// written once at shut-down; resetting every setting; the Preferences and
// Change Font commands and how applied preferences and fonts reach the pages.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTabWidget>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "page.h"
#include "preferences.h"
#include "prompts.h"
#include "source_document.h"

namespace {

// Loading and saving both build their keys here, so a value is read back under the name it was
// written with.
QString mainKey(const char *key) {
    return MoxelPreferences::settingsPrefix() + QStringLiteral("Main/") + QLatin1String(key);
}

// Keeps the menu's order and leaves out entries whose text equals skipped. A null QString compares
// equal to an empty one, so by default entries without text are left out.
QStringList entryTexts(const QMenu *menu, const QString &skipped = QString()) {
    QStringList texts;
    for (const QAction *entry : menu->actions())
        if (entry->text() != skipped) texts.append(entry->text());
    return texts;
}

}  // namespace

// Needs the pages, tool bars, menus and navigation bar in place, since it fills or adjusts them
// all; the constructor calls it after building them.
void MainWindow::loadSettings() {
    const auto settings = MoxelPreferences::createSettings();
    move(settings->value(mainKey("WindowPos"), QPoint(200, 200)).toPoint());
    resize(settings->value(mainKey("WindowSize"), QSize(800, 600)).toSize());
    if (settings->value(mainKey("WindowState"), false).toBool()) setWindowState(Qt::WindowMaximized);
    bool isNumber = false;
    // Text that is no number makes toInt return 0 and clear isNumber, so the command page is
    // chosen by its index rather than by that 0.
    int page = settings->value(mainKey("NavIndex"), commandPageIndex).toInt(&isNumber);
    if (!isNumber) page = commandPageIndex;
    navBar->setCurrentIndex(page);

    for (const QString &entry : settings->value(mainKey("CmdHistoryList")).toStringList())
        if (!entry.isEmpty()) commandAction->addHistoryItem(entry);
    const QStringList recent = settings->value(mainKey("RecentFileList")).toStringList();
    // Replayed from last to first: a saved list A, B, C is added as C, B, A, so the entry that
    // stood first is added last. The run list below does the same.
    for (auto it = recent.crbegin(); it != recent.crend(); ++it)
        if (!it->isEmpty()) addFileToRecentList(*it);
    const QStringList runs = settings->value(mainKey("RunFileList")).toStringList();
    for (auto it = runs.crbegin(); it != runs.crend(); ++it)
        if (!it->isEmpty()) addFileToRunList(*it);
    createDebugEditMenu();
    for (const QString &directory : settings->value(mainKey("WorkDirList")).toStringList())
        if (!directory.isEmpty()) setWorkingDirectory(directory);
    // Comes after the list, so that the last directory set is the saved current one and not merely
    // the last one listed.
    setWorkingDirectory(settings->value(mainKey("CurrentWorkDir"), QDir::currentPath()).toString());

    // The source page took its documents' font from the same key.
    QFont font = MoxelPreferences::loadFontSetting();
    // The font's own text is the default, so a missing key leaves the font as loadFontSetting gave
    // it.
    font.fromString(settings->value(mainKey("Font"), font.toString()).toString());
    applyEditorFont(font);
    srcPage->setDocumentFont(font);
    dbgPage->setSourceFont(font);
    // The 0 must match the version passed to saveState, or Qt refuses the state. Tool bars are
    // matched by object name; an empty array changes nothing.
    restoreState(settings->value(mainKey("State"), QByteArray()).toByteArray(), 0);
    loadPageSettings();
}

// Runs from the destructor while commandAction and the pages still exist, as it reads the history
// and the output view's font.
void MainWindow::saveSettings() {
    const auto settings = MoxelPreferences::createSettings();
    // After a reset the geometry stays unwritten, so the next start falls back on the defaults in
    // loadSettings, such as 800 by 600 at (200, 200).
    if (!CommandAction::settingsReset) {
        settings->setValue(mainKey("WindowPos"), pos());
        // The size without the window frame, which is what resize() expects; pos() includes the
        // frame, as move() does.
        settings->setValue(mainKey("WindowSize"), QSize(geometry().width(), geometry().height()));
        settings->setValue(mainKey("WindowState"), windowState().testFlag(Qt::WindowMaximized));
        settings->setValue(mainKey("State"), saveState(0));
    }
    settings->setValue(mainKey("WorkingDir"), workDirBox->currentText());
    settings->setValue(mainKey("Font"), cmdPage->outputView->font().toString());
    settings->setValue(mainKey("NavIndex"), current);
    settings->setValue(mainKey("CmdHistoryList"), *commandAction->history);
    settings->setValue(mainKey("RecentFileList"), entryTexts(recentFilesMenu));
    settings->setValue(mainKey("CurrentWorkDir"), workDirBox->currentText());
    QStringList directories;
    for (int i = 0; i < workDirBox->count(); ++i) directories.append(workDirBox->itemText(i));
    settings->setValue(mainKey("WorkDirList"), directories);
    // The fixed "Current File" entry is a command, not a file, and would otherwise come back as
    // one.
    settings->setValue(mainKey("RunFileList"), entryTexts(runMenu, currentFileRunEntry));
}

void MainWindow::loadPageSettings() {
    for (MoxelPage *page : pageList) page->loadWindowSettings();
}

void MainWindow::resetAllSettings() {
    const QString question = QStringLiteral("MOXEL must be restarted. This operation will close the application.");
    if (Prompts::current().message(QMessageBox::Information, QStringLiteral("MOXEL 11"), question,
                                   QMessageBox::Ok | QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    const auto settings = MoxelPreferences::createSettings();
    settings->clear();
    settings->remove(MoxelPreferences::settingsPrefix());
    settings->sync();
    // Set before close(), because closeEvent tests it to keep the pages from writing their window
    // settings again.
    CommandAction::settingsReset = true;
    close();
}

void MainWindow::changePreferences() {
    if (preferences->execDialog() == QDialog::Accepted) applyPagePreferences(-1);
}

// Nothing is stored here: saveSettings takes the font from the command page's output view at
// shut-down.
void MainWindow::changeFontPreferences() {
    bool ok = false;
    const QFont font = Prompts::current().getFont(&ok, cmdPage->outputView->font(), this);
    if (!ok) return;
    applyEditorFont(font);
    srcPage->setDocumentFont(font);
    dbgPage->setSourceFont(font);
}

// Covers the pages' editors and the output views only; callers set the source documents' and debug
// source view's fonts themselves.
void MainWindow::applyEditorFont(const QFont &font) {
    for (MoxelPage *page : pageList) page->setEditorFont(font);
    cmdPage->outputView->setFont(font);
    if (srcPage->outputView != nullptr) srcPage->outputView->setFont(font);
}

// Takes a preferences page index, or -1 for all of them. It also serves the pagePreferencesChanged
// signal, so one page's change, say the debug page's, touches only that branch.
void MainWindow::applyPagePreferences(int page) {
    const bool all = page == -1;
    if (all || page == MoxelPreferences::generalPrefPageIndex) navBar->setTabPosition(preferences->cmdNavTabPosition());
    if (all || page == MoxelPreferences::sourcePrefPageIndex) {
        srcPage->applyPreferences();
        for (MoxelPage *p : pageList) p->applyPreferences(p->input());
    }
    if (all || page == MoxelPreferences::debugPrefPageIndex) {
        dbgPage->applyPreferences(dbgPage->sourceView);
        dbgPage->applyCurrentLineColor();
    }
    if (all || page == MoxelPreferences::dataPrefPageIndex) {
        matPage->applyViewPreferences();
    }
    // Engine options are sent only when everything is applied; the constructor sends the initial
    // ones itself.
    if (all) (void)uidebug_set_options(commandAction->uiSession, preferences->engineOptions().get());
}
