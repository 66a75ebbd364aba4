// The help page and the word look-ups, in a program of their own: they
// need a main window, and the engine initialises once per process.
#ifndef MXRUN_TESTS_HELP_TESTS_H
#define MXRUN_TESTS_HELP_TESTS_H

#include <QObject>

class MainWindow;

class HelpTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void contentsFormat();
    void searchListsEntriesAtAnyDepth();
    void bothTreesLoadTheSamePage();
    void missingContentsFileWarns();
    void f1OnSelectedText();
    void wordUnderCursor_data();
    void wordUnderCursor();
    void treeLookups();
    void watchRefusesBuiltIns();
    void gotoLine();

private:
    MainWindow *window = nullptr;
};

#endif
