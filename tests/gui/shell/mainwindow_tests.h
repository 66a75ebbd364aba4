// The main window's QTest class: actions, menus and tool bars, the run,
// debug, edit and recent lists, the working directory, the settings with a
// restarted window, error lines, Window menus, printing and About.
#ifndef MXRUN_TESTS_MAINWINDOW_TESTS_H
#define MXRUN_TESTS_MAINWINDOW_TESTS_H

#include <QObject>
#include <QTemporaryDir>

class MainWindow;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartDefaults();
    void menusFollowThePage();
    void toolBarButtonsShowIcons();
    void pageSwitchesLeaveNothingBehind();
    void undockedPageHasItsOwnMenus();
    void mainFileKeys();
    void printOnlyWherePagesPrint();
    void runToolBar();
    void runListEdgeCases();
    void debugAndEditListsCopyTheRunList();
    void recentFiles();
    void consoleRunEntersTheRunList();
    void workingDirectoryHistory();
    void workingDirectoryFromAProgram();
    void changeFontReachesEveryView();
    void appliedPreferencesReachThePages();
    void errorLines_data();
    void errorLines();
    void adjacentErrorLinesDeletedEverywhere();
    void windowMenus();
    void printSelection();
    void aboutBox();
    void listsAndHistoryComeBackAfterARestart();
    void savedPageIndex_data();
    void savedPageIndex();
    void breakpointDockKeepsAUsableWidth();
    void pageKeysNeverTypeIntoADocument();
    void resetCancelledChangesNothing();
    void resetKeepsListsAndFontButNotLayout();

private:
    void restart();
    MainWindow *window = nullptr;
    QTemporaryDir files;
};

#endif
