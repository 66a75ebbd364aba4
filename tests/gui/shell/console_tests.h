// The console's QTest class: the execution worker and its hooks, the output
// writer, the command console, its keys and history, and stopping, with one
// main window running builder-made programs in-process.
#ifndef MXRUN_TESTS_CONSOLE_TESTS_H
#define MXRUN_TESTS_CONSOLE_TESTS_H

#include <QObject>

// Slots of one Qt test class that run as separate cases but share a single main window, held in
// the pointer at the end. Qt Test calls initTestCase once before the first case and init before
// each case, data rows included, so what a case leaves in the window can reach the next one. A
// slot whose name ends in _data fills the table for the slot of the same name without that ending,
// and the two must be renamed together.
class MainWindow;

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void typedRunAnswersALine();
    void emptyLineIsAnAnswer();
    void dataPageShutWhileACommandRuns();
    void sourceEditorRunsThroughTheConsole();
    void keyCodes_data();
    void keyCodes();
    void secondOfTwoKeysIsTheAnswer();
    void outputBeforeAKeyRequestShowsFirst();
    void clsWritesPendingOutputThenClears();
    void outputHandedOverAboveTheLimit();
    void languageThreadsPrintWholeLines();
    void outputWriter_data();
    void outputWriter();
    void sequencesCutAcrossHandOvers();
    void hostileSequences_data();
    void hostileSequences();
    void incompleteSequenceDroppedAtTheEnd();
    void compiledProgramNames_data();
    void compiledProgramNames();
    void queuedCommandsRunInOrder();
    void engineErrorDropsTheQueue();
    void sameCommandTwiceOneHistoryEntry();
    void outputTrimmedToBufferSize();
    void historyKeys();
    void historyHoldsAtMost1000();
    void f4RunsTheSelectedOutput();
    void promptAfterEveryCommandAndClear();
    void stopDuringALineRequest();
    void stopWhileIdleLeavesNothingBehind();
    void noWaitingOnceTheConsoleIsGone();
    // The ThreadSanitizer build leaves this case and noDisplay out by their names as strings, so a
    // rename here must be made in console_tsan.cpp too.
    void programsThatEndTheSession_data();
    void programsThatEndTheSession();
    void noDisplay_data();
    void noDisplay();

private:
    // Null until a window has been made.
    MainWindow *window = nullptr;
};

#endif
