// The help page: a browser for the help files in the home's "help/" folder,
// beside a contents tree read from "help/help.properties" and a search list
// of the entries whose titles start with the text typed.
#ifndef MXRUN_HELPPAGE_H
#define MXRUN_HELPPAGE_H

#include <QStringList>
#include <QUrl>

#include "page.h"

class QLineEdit;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QWebView;

// Builds the contents tree from the lines of a contents file: "title|page",
// a title's leading '#' marks giving its depth.
void buildHelpIndex(QTreeWidget *tree, const QStringList &lines);

class HelpPage : public MoxelPage {
    Q_OBJECT
public:
    // The help files of the engine home, or of helpRoot (a directory holding
    // "help/") when given.
    explicit HelpPage(QWidget *mainWindow, const QString &helpRoot = QString());

    QList<QAction *> toolBarActions() override;

    // The browser, made at the first need (the page shown, its tool bar
    // asked for; a page loaded before the first show waits for it): null
    // when the address space left cannot hold it.
    QWebView *webView();
    QTreeWidget *indexTree;
    QTreeWidget *searchTree;
    QLineEdit *searchEdit;
    QString helpHome;  // ends in '/'

public slots:
    void doInstrinsicLookup();
    void doSymbolLookup();
    void doDynamicSearch(const QString &text);
    void loadItemURL(QTreeWidgetItem *item, int column = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString selectedText();
    QSplitter *splitter;
    QWebView *browser = nullptr;
    bool browserRefused = false;
    // The page the browser starts with when a look-up came before it was made.
    QUrl firstPage;
};

#endif
