// The small main window around one source document (the document above a
// find and replace bar, a status bar with the path and the cursor position)
// and the dock that holds one in the editor page.
#pragma once

#include <QDockWidget>
#include <QMainWindow>

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;
class SourceDocument;

class SourceWindow : public QMainWindow {
    Q_OBJECT
public:
    SourceWindow(const QFont *editorFont, bool findOnly, QWidget *parent = nullptr);

    SourceDocument *document() const { return document_; }
    void setTitleText(const QString &text);
    void showFindBar();
    void createMenus();

    // For the page's find command and the tests.
    QWidget *findBar() const { return findBar_; }
    QLineEdit *findField() const { return findText_; }
    // Null for as long as replaceText_ has not been assigned, because that member starts as null.
    // Test the result before using it.
    QLineEdit *replaceField() const { return replaceText_; }
    QCheckBox *wholeWordBox() const { return wholeWord_; }
    QCheckBox *matchCaseBox() const { return matchCase_; }
    QCheckBox *regexBox() const { return regex_; }
    QLabel *positionLabel() const { return position_; }
    QLabel *titleLabel() const { return title_; }

public slots:
    void setCurrentLineNumber(int newRow, int newCol);
    void hideFindAction();
    bool findPrevAction();
    // The default for wrap applies to direct calls only. A connection by member pointer from
    // QAction::triggered(bool) would pass its checked state, which is false for a plain action, as
    // wrap.
    bool findNextAction(bool wrap = true);
    void replacePrevAction();
    void replaceNextAction();
    void replaceCurrentAction();
    void replaceAllAction();

protected:
    // Sees only the objects on which this window was installed as a filter. Returning true keeps
    // an event from its target.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool find(bool forward, bool wrap, int line, int index);
    void notFound();
    bool replaceSelectedMatch();

    // This pointer and the others without an initialiser are indeterminate until the constructor
    // assigns them. Code that runs during construction, an event filter for instance, must not
    // read one before then.
    SourceDocument *document_;
    bool findOnly_;
    QWidget *findBar_;
    QLineEdit *findText_;
    QLineEdit *replaceText_ = nullptr;
    QCheckBox *wholeWord_;
    QCheckBox *matchCase_;
    QCheckBox *regex_;
    QLabel *position_;
    QLabel *title_;
};

class SourceDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit SourceDockWidget(QWidget *parent = nullptr);

signals:
    // The signals pass the dock itself, so one receiver can serve several docks and still tell
    // them apart.
    void receivingFocus(SourceDockWidget *dock);
    void needDeletion(SourceDockWidget *dock);

public slots:
    void updateActiveSymbol(bool visible);
    void changeTitleText(const QString &title);
    void windowModified(bool isModified);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    SourceWindow *sourceWindow() const;
    bool floatingMenus_ = false;
};
