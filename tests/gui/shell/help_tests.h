// The help page and the word look-ups, in a program of their own: they
// need a main window, and the engine initialises once per process.
#ifndef MXRUN_TESTS_HELP_TESTS_H
#define MXRUN_TESTS_HELP_TESTS_H

#include <QObject>

class MainWindow;

class HelpTest : public QObject {
    Q_OBJECT
public:
    MainWindow *window = nullptr;
private slots:
    void initTestCase();
    void cleanupTestCase();
    void browserMadeWhenThePageIsFirstShown();
    void contentsFormat();
    void searchListsEntriesAtAnyDepth();
    void bothTreesLoadTheSamePage();
    void missingContentsFileWarns();
    void f1OnSelectedText();
    void f1OpensTheWordsPage_data();
    void f1OpensTheWordsPage();
    void lookupsFromTheOutputView();
    void wordUnderCursor_data();
    void wordUnderCursor();
    void treeLookups();
    void watchRefusesBuiltIns();
    void gotoLine();
};

// The graph viewer link, with the viewer stand-in as a real child process.
class ViewerLinkTest : public QObject {
    Q_OBJECT
public:
    explicit ViewerLinkTest(MainWindow *&window) : window(window) {}
private slots:
    void cleanupTestCase();
    void privateTemporaryCopies();
    void plantedDirectoryRefused();
    void messageBytes();
    void confirmationParsedFromTheBytes();
    void missingViewer();
    void programShowsTwoGraphs_data();
    void programShowsTwoGraphs();
    void awkwardNamesWithoutCopies();
    void realViewer();

private:
    MainWindow *&window;
};

#endif
