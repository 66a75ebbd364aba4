// The shell's QTest classes, run by one program (the engine initialises
// once per process, so one main window serves every window test).
#ifndef MXRUN_TESTS_SHELL_TESTS_H
#define MXRUN_TESTS_SHELL_TESTS_H

#include <QObject>
#include <QTemporaryDir>

// QTest runs the private slots of each class as its test cases, by default in the order they are
// declared here. A slot ending in _data fills the table for the slot of the same name without that
// ending, which then runs once for each row. The start-up, preference and window checks are
// separate test objects, so members such as WindowTest's window are shared within one class only.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void homeDecisions_data();
    void homeDecisions();
    void engineStartFailures_data();
    void engineStartFailures();
    void programHomeBesideTheProgram();
    void commandLine_data();
    void commandLine();
    void batchExitStatuses_data();
    void batchExitStatuses();
    void batchFileMissing();
    void viewerServerGivesUp();
    void addressSpaceShortages_data();
    void addressSpaceShortages();
};

class PreferencesTest : public QObject {
    Q_OBJECT
private slots:
    // QTest calls a slot of this name before each test function, and again before each row of a
    // table.
    void init();
    void storeCases_data();
    void storeCases();
    void typedNumberWrittenAsTyped();
    void engineOptionsFromTheOptPreferences();
    void dataPagePreferencesWhereTheSymbolEditorReadsThem();
    void storeFileIsTheOwnersAlone();
};

class PreferenceDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void dialogCases_data();
    void dialogCases();
    void shutDownWritesLowerCaseColours();
};

class MainWindow;

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fiveTabsDownTheLeft();
    void ctrlDigitSelectsPages();
    void ctrlTabMovesBetweenPages();
    void partsWiredAtStartUp();
    void undockAndRedock();
    void windowSettingsRoundTrip();
    void outputViewFollowsThePageOnlyWhenIdle();
    void viewMenusListTheDocks();
    void errorListsActOnEveryPage();
    void historyButtonsFollowTheSelection();
    void adjacentHistoryRowsDeleted();
    void toolTipsShowWholeRows();
    void outputContextMenu();
    void resetWaitsForTheRunAndWritesNoLayout();

private:
    // Starts null; QTest runs the slots on one object, so a window kept here outlasts a single
    // case.
    MainWindow *window = nullptr;
};

#endif
