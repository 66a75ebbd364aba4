// One source file in an editor: see source_document.h.
#include "gui/editor/source_document.h"

#include <Qsci/qscilexercpp.h>
#include <Qsci/qscilexercss.h>
#include <Qsci/qscilexerhtml.h>
#include <Qsci/qscilexerjava.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerlua.h>
#include <Qsci/qscilexerperl.h>
#include <Qsci/qscilexersql.h>
#include <Qsci/qscilexerxml.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QMessageBox>
#include <QTextCodec>

#include "gui/editor/editor_host.h"
#include "gui/editor/moxel_api.h"
#include "gui/editor/qscilexermoxel.h"
#include "gui/editor/source_window.h"

// Keeps one source file in an editing widget, from disk to text and back, and reports title,
// modified state, focus and margin clicks to its holder by signals. Loading decodes the bytes and
// notes the encoding in latin1_, the path and the file time; saving encodes by that note and
// renews all three. checkReload compares the noted time with the disk. Loading leaves the lexer
// alone: setLexerByExtension is a separate call. The counter below is shared by all documents and
// numbers the names of new ones.
int SourceDocument::newDocumentCounter_ = 1;

namespace {

// The state counts bad bytes and also a sequence cut off at the end. Latin-1 "café" ends in the
// byte E9, which opens a three-byte sequence in UTF-8; nothing follows, so remainingChars is not
// zero and the answer is false. Empty input is valid.
bool isValidUtf8(const QByteArray &bytes) {
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// Override cursors form a stack, so each set needs its restore; the destructor does it on every
// way out of the block. Both users close the block before a message box can appear.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

SourceDocument::SourceDocument(const QFont *editorFont, QWidget *parent) : MoxelEditor(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setUtf8(true);
    // Lines end in a line feed, as the files do.
    setEolMode(EolUnix);
    setModified(false);
    // Path and extension are both empty here, so the MOXEL lexer is chosen. This must come before
    // setFont and resizeMargin, which use lexer_ and would find it null.
    setLexerByExtension(QString());
    // Comes after setLexerByExtension, which has just put the widget's own font on the lexer.
    if (editorFont) lexer_->setFont(*editorFont);

    const EditorHost &host = EditorHost::current();
    setBraceMatching(SloppyBraceMatch);
    setMarginType(1, NumberMargin);
    setTabWidth(host.srcTabSize());
    if (host.isSrcLineHighlight()) {
        setCaretLineVisible(true);
        setCaretLineBackgroundColor(host.srcColorCurrentLine());
    }
    setMarginSensitivity(1, true);
    connect(this, &QsciScintilla::marginClicked, this, &SourceDocument::handleMarginClicked);
    connect(this, &QsciScintilla::linesChanged, this, &SourceDocument::resizeMargin);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SourceDocument::showContextMenu);
    resizeMargin();
    // The document filters its own events, so eventFilter sees a key press before the editor
    // component acts on it.
    installEventFilter(this);
}

SourceDocument::~SourceDocument() {
    // The QPointer turns null if the menu has been deleted elsewhere, so this is not a second
    // delete.
    delete contextMenu_;
}

QWidget *SourceDocument::holderWidget() const {
    // The document sits in its window's splitter; the window in its holder.
    QWidget *w = parentWidget();
    // From the splitter, the first step reaches the window and the second its holder. A shorter
    // chain gives null, which callers must expect.
    for (int up = 0; w && up < 2; ++up) w = w->parentWidget();
    return w;
}

QString SourceDocument::strippedName(const QString &fullFileName) { return QFileInfo(fullFileName).fileName(); }

void SourceDocument::setLexerByExtension(const QString &extension) {
    QString ext = extension;
    // "/src/main.CPP" gives "CPP", lowered below to "cpp". Without a dot lastIndexOf returns -1,
    // so mid(0) takes the whole path, which as a rule matches no case and ends with the MOXEL
    // lexer.
    if (!filePath_.isEmpty() && ext.isEmpty()) ext = filePath_.mid(filePath_.lastIndexOf('.') + 1);
    setFolding(BoxedTreeFoldStyle, 2);
    ext = ext.toLower();
    QsciLexer *old = lexer_;
    if (ext == "c" || ext == "cpp" || ext == "h")
        lexer_ = new QsciLexerCPP(this, false);
    else if (ext == "java")
        lexer_ = new QsciLexerJava(this);
    else if (ext == "js")
        lexer_ = new QsciLexerJavaScript(this);
    else if (ext == "html" || ext == "xhtml")
        lexer_ = new QsciLexerHTML(this);
    else if (ext == "lua")
        lexer_ = new QsciLexerLua(this);
    else if (ext == "css")
        lexer_ = new QsciLexerCSS(this);
    else if (ext == "pl")
        lexer_ = new QsciLexerPerl(this);
    else if (ext == "sql" || ext == "ddl")
        lexer_ = new QsciLexerSQL(this);
    else if (ext == "xml")
        lexer_ = new QsciLexerXML(this);
    else
        lexer_ = new QsciLexerMOXEL(this, false);
    // The old lexer is deleted after the new one is in place; deleted first, it would leave the
    // component with a pointer to a dead object.
    setLexer(lexer_);
    delete old;
    lexer_->setFont(font());
    setAutoCompletionThreshold(2);
    setAutoCompletionSource(static_cast<AutoCompletionSource>(EditorHost::current().srcAutocompleteMode()));
    // Completion words hang on the lexer object, so they are attached anew after each change,
    // whatever the language.
    attachMoxelApi(lexer_);
    setCallTipsVisible(1);
}

void SourceDocument::resizeMargin() {
    if (marginType(1) != NumberMargin) {
        setMarginWidth(1, 25);
        return;
    }
    // Three places more than the number needs: 1500 lines give 4 + 3 = 7 zeros of width. It must
    // run again when the line count changes, hence the linesChanged connection.
    const int digits = QString::number(lines()).size() + 3;
    setMarginWidth(1, QFontMetrics(lexer_->font(0)).horizontalAdvance(QString(digits, '0')));
}

void SourceDocument::handleMarginClicked(int margin, int line, Qt::KeyboardModifiers state) {
    // Off the Mac the component reports Ctrl as Ctrl and Alt (its
    // rectangular-selection key): a Ctrl click is that pair.
    if (state == (Qt::ControlModifier | Qt::AltModifier)) state = Qt::ControlModifier;
    // Other modifiers, or none, ask for a breakpoint. Lines go out counted from 0, as the
    // component has them, while SourceMarker counts from 1.
    if (state == Qt::ShiftModifier || state == Qt::ControlModifier)
        emit bookmarkRequested(margin, line);
    else
        emit breakpointRequested(this, margin, line);
}

void SourceDocument::newFile(const QString &filePath) {
    // The counter moves on when no path is given: document1.mxs, then document2.mxs. A given path
    // is kept as the name, but the document still counts as untitled, so save() asks where to put
    // it.
    const QString name = filePath.isEmpty() ? QString("document%1.mxs").arg(newDocumentCounter_++) : filePath;
    clear();
    untitled_ = true;
    latin1_ = false;
    filePath_ = name;
    emit changeWindowTitle(filePath_ + "[*]");
    // Must follow clear(), which itself counts as a change when there was text.
    setModified(false);
    emit windowModified(false);
    // newFile and loadFile can run many times on one document; without UniqueConnection each run
    // would add one more call of the slot per change.
    connect(this, &QsciScintilla::textChanged, this, &SourceDocument::documentWasModified, Qt::UniqueConnection);
}

void SourceDocument::open() {
    const QString name = QFileDialog::getOpenFileName(this);
    // The name is asked for first, so cancelling the file dialog does not bring up the save
    // question. Cancelling either one leaves the document as it was.
    if (name.isEmpty() || !maybeSave()) return;
    loadFile(name);
}

bool SourceDocument::loadFile(const QString &fileName) {
    QFile file(fileName);
    // Fails before anything is touched: text, path and encoding stay those of the old file.
    if (!file.open(QIODevice::ReadOnly)) {
        QMessageBox::warning(this, "MOXEL", QString("Cannot read file %1:\n%2.").arg(fileName, file.errorString()));
        return false;
    }
    {
        WaitCursor wait;
        QByteArray bytes = file.readAll();
        // Carriage returns before line feeds are dropped, as text mode does.
        bytes.replace("\r\n", "\n");
        // A file that is not UTF-8 is taken as Latin-1 and written back so,
        // byte for byte.
        latin1_ = !isValidUtf8(bytes);
        setText(latin1_ ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes));
    }
    file.close();
    setCurrentFile(fileName);
    // Putting the text in counts as a modification, so the mark is cleared after setText.
    setModified(false);
    // The time checkReload compares with; clearing reloadAsked_ lets it ask again after the next
    // outside change.
    lastModified_ = QFileInfo(fileName).lastModified();
    reloadAsked_ = false;
    connect(this, &QsciScintilla::textChanged, this, &SourceDocument::documentWasModified, Qt::UniqueConnection);
    return true;
}

void SourceDocument::setCurrentFile(const QString &fileName) {
    // canonicalFilePath() is empty for a file that does not exist, so this is called after the
    // file has been read or written, not before.
    filePath_ = QFileInfo(fileName).canonicalFilePath();
    untitled_ = false;
    emit windowModified(false);
    emit changeWindowTitle(strippedName(filePath_) + "[*]");
    connect(this, &QsciScintilla::modificationChanged, this, &SourceDocument::changeModification,
            Qt::UniqueConnection);
}

bool SourceDocument::saveFile(const QString &fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QMessageBox::critical(this, "MOXEL11", QString("Cannot write file %1:\n\n%2.").arg(fileName, file.errorString()));
        return false;
    }
    bool written;
    {
        WaitCursor wait;
        const QString content = text();
        // A Latin-1 file stays Latin-1 while every character fits; a character
        // beyond it would be lost, so then the file is written as UTF-8.
        bool fits = latin1_;
        // An "é" (E9) fits in one byte, but a euro sign (20AC) is above FF and ends the loop with
        // fits false. latin1_ then turns false, and later saves write UTF-8 too.
        for (int i = 0; fits && i < content.size(); ++i) fits = content[i].unicode() <= 0xff;
        const QByteArray bytes = fits ? content.toLatin1() : content.toUtf8();
        latin1_ = fits;
        // A short write counts as a failure. flush() pushes the buffer out while the result can
        // still be checked, so a full disk is noticed here.
        written = file.write(bytes) == bytes.size() && file.flush();
    }
    file.close();
    // On failure the modified mark, path and noted time stay as they were, so maybeSave will still
    // ask.
    if (!written) {
        QMessageBox::critical(this, "MOXEL11", QString("Cannot write file %1:\n\n%2.").arg(fileName, file.errorString()));
        return false;
    }
    setModified(false);
    setCurrentFile(fileName);
    // Read after the file is closed; with the old time kept, checkReload would take this save for
    // a change from outside.
    lastModified_ = QFileInfo(fileName).lastModified();
    reloadAsked_ = false;
    return true;
}

bool SourceDocument::save() { return untitled_ ? saveAs() : saveFile(filePath_); }

bool SourceDocument::saveAs() {
    const QString name = QFileDialog::getSaveFileName(this, "Save As", filePath_);
    if (name.isEmpty()) return false;
    return saveFile(name);
}

// True means that the caller may drop the text: nothing was changed, it was saved, or the user
// discarded it. A failed save or a cancelled Save As dialog gives false, as Cancel does.
bool SourceDocument::maybeSave() {
    if (!isModified()) return true;
    const auto answer = QMessageBox::warning(
        this, "MOXEL 11", QString("'%1' has been modified.\nDo you want to save your changes?").arg(shortName()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save) return save();
    return answer != QMessageBox::Cancel;
}

void SourceDocument::closeEvent(QCloseEvent *event) {
    if (maybeSave())
        event->accept();
    else
        event->ignore();
}

void SourceDocument::documentWasModified() { emit windowModified(isModified()); }

void SourceDocument::changeModification(bool modified) { emit windowModified(modified); }

void SourceDocument::checkReload() {
    const QFileInfo info(filePath_);
    // A deleted file has an invalid time, which differs from the noted one, so a change and a
    // disappearance both get past the test below.
    const QDateTime now = info.lastModified();
    if (reloadAsked_ || now == lastModified_) return;
    // Set before the box opens, because the box runs its own event loop and a further call could
    // arrive meanwhile. It stays set after a No, so the question is not repeated until the next
    // load or save.
    reloadAsked_ = true;
    const QString question = info.exists()
                                 ? "The file " + filePath_ + " has been changed outside of MOXEL. Would you like to reload from disk?"
                                 : "The file " + filePath_ + " does not exist anymore. Would you like to close this file?";
    if (QMessageBox::question(nullptr, "MOXEL 11", question, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Looked up again, since the file can come or go while the box is open. Closing goes through
    // the holder, whose closeEvent asks about unsaved text.
    if (QFileInfo::exists(filePath_))
        loadFile(filePath_);
    else if (QWidget *holder = holderWidget())
        holder->close();
}

void SourceDocument::toggleBlockComment() {
    if (!hasSelectedText()) return;
    const QString selection = selectedText();
    const QString trimmed = selection.trimmed();
    if (trimmed.isEmpty()) return;
    QString result = selection;
    if (trimmed.startsWith("/*") && trimmed.endsWith("*/") && trimmed.size() >= 4) {
        result.remove(result.indexOf("/*"), 2);
        result.remove(result.lastIndexOf("*/"), 2);
    } else {
        int lead = 0;
        while (lead < result.size() && result[lead] == '\n') ++lead;
        int trail = 0;
        while (trail < result.size() - lead && result[result.size() - 1 - trail] == '\n') ++trail;
        // The closing marker goes in first; the opening one would shift the place counted for it
        // by two.
        result.insert(result.size() - trail, "*/");
        result.insert(lead, "/*");
    }
    removeSelectedText();
    insert(result);
}

void SourceDocument::showContextMenu(const QPoint &pos) {
    delete contextMenu_;
    // Built anew each time, so the enabled states fit the moment of opening. popup() returns at
    // once, so the menu must outlive this method: contextMenu_ holds it until the next one or the
    // destructor.
    contextMenu_ = new QMenu("View", this);
    const bool selected = hasSelectedText();
    QAction *a = contextMenu_->addAction("Undo", this, &QsciScintilla::undo);
    a->setEnabled(isUndoAvailable());
    a = contextMenu_->addAction("Redo", this, &QsciScintilla::redo);
    a->setEnabled(isRedoAvailable());
    contextMenu_->addSeparator();
    contextMenu_->addAction("Cut", this, &QsciScintilla::cut)->setEnabled(selected);
    contextMenu_->addAction("Copy", this, &QsciScintilla::copy)->setEnabled(selected);
    contextMenu_->addAction("Paste", this, &QsciScintilla::paste)
        ->setEnabled(!QApplication::clipboard()->text().isEmpty());
    contextMenu_->addAction("Delete", this, &QsciScintilla::removeSelectedText)->setEnabled(selected);
    contextMenu_->addSeparator();
    contextMenu_->addAction("Select All", this, [this] { selectAll(); })->setEnabled(length() > 0);
    contextMenu_->addSeparator();
    // The key after the tab is display text in the menu and registers no shortcut.
    contextMenu_->addAction("Run Selected Text\tF4", this, &SourceDocument::runSelectedText)->setEnabled(selected);
    contextMenu_->addAction("Toggle Block Comment\tCtrl+Q", this, &SourceDocument::toggleBlockComment)
        ->setEnabled(selected);
    contextMenu_->addAction("Help on Selected Text\tF1", this, &SourceDocument::findHelpInstrinsic);
    contextMenu_->addAction("Open function definition\tCtrl+F1", this, &SourceDocument::findLibrarySymbol);
    contextMenu_->popup(mapToGlobal(pos));
}

void SourceDocument::runSelectedText() { EditorHost::current().runCommand(selectedText(), false, false); }
void SourceDocument::findLibrarySymbol() { EditorHost::current().findLibrarySymbol(this, QString()); }
void SourceDocument::findHelpInstrinsic() { EditorHost::current().findIntrinsicHelp(this, QString()); }

void SourceDocument::findFromLine(int line, const QString &text) {
    // A plain search: no regex, any case, parts of words too. It runs forward from the start of
    // the line, counted from 0, and wraps at the end.
    findFirst(text, false, false, false, true, true, line, 0, true, false, false);
}

bool SourceDocument::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const auto mods = key->modifiers();
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
            (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
            // Shift with Tab arrives as Backtab, hence both keys. The event lives only during this
            // call, so a receiver must not keep the pointer; returning true hides the key from the
            // editor.
            emit navbarEventCaught(event);
            return true;
        }
        // A page key reaches a document where the main window's shortcut
        // does not (its window not active yet, a floating document): it
        // switches pages, and a digit with Ctrl is never typed.
        if ((mods & ~Qt::KeypadModifier) == Qt::ControlModifier && key->key() >= Qt::Key_0 &&
            key->key() <= Qt::Key_9) {
            // Ctrl+3 gives page 3, from the number pad as well, because the keypad modifier is
            // masked out. With Shift or Alt added the test fails and the key goes on.
            EditorHost::current().selectPage(key->key() - Qt::Key_0);
            return true;
        }
    }
    return MoxelEditor::eventFilter(watched, event);
}

void SourceDocument::focusInEvent(QFocusEvent *event) {
    // The dock is null when the holder is some other widget, so receivers must allow for that.
    emit receivingFocus(qobject_cast<SourceDockWidget *>(holderWidget()));
    MoxelEditor::focusInEvent(event);
}
