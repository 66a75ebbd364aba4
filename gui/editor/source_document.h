// The editing widget of one source file: lexer by extension, the completion
// list, margin clicks as breakpoint and bookmark requests, title and
// modified mark for its holder, loading and saving, the save and reload
// questions and the context menu.
#pragma once

#include <QDateTime>
#include <QPointer>

#include "gui/editor/moxel_editor.h"

class QMenu;
class SourceDockWidget;

class SourceDocument : public MoxelEditor {
    Q_OBJECT
public:
    SourceDocument(const QFont *editorFont, QWidget *parent = nullptr);
    ~SourceDocument() override;

    void setLexerByExtension(const QString &extension);
    bool maybeSave();
    QString fileName() const { return filePath_; }
    QString shortName() const { return strippedName(filePath_); }
    void findFromLine(int line, const QString &text);
    static QString strippedName(const QString &fullFileName);
    bool isUntitled() const { return untitled_; }

signals:
    void changeWindowTitle(QString title);
    void windowModified(bool modified);
    void receivingFocus(SourceDockWidget *dock);
    void navbarEventCaught(QEvent *event);
    void breakpointRequested(SourceDocument *document, int margin, int line);
    void bookmarkRequested(int margin, int line);

public slots:
    void newFile(const QString &filePath = QString());
    void open();
    bool loadFile(const QString &fileName);
    bool save();
    bool saveAs();
    bool saveFile(const QString &fileName);
    void resizeMargin();
    void toggleBlockComment();
    void checkReload();
    void documentWasModified();
    void handleMarginClicked(int margin, int line, Qt::KeyboardModifiers state);
    void changeModification(bool modified);
    void showContextMenu(const QPoint &pos);
    void runSelectedText();
    void findLibrarySymbol();
    void findHelpInstrinsic();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCurrentFile(const QString &fileName);
    QWidget *holderWidget() const;

    QString filePath_;
    bool untitled_ = true;
    QDateTime lastModified_;
    bool reloadAsked_ = false;
    // The file was not valid UTF-8: it was read as Latin-1 and is written so.
    bool latin1_ = false;
    QsciLexer *lexer_ = nullptr;
    QPointer<QMenu> contextMenu_;
    static int newDocumentCounter_;
};
