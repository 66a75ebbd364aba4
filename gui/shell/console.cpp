// The command console: runs and queues command texts, answers the engine's
// requests in the GUI thread, and brings the console back at the end of a
// command.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSoundEffect>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <Qsci/qsciscintilla.h>

#include "commandaction.h"
#include "commandpage.h"
#include "debugpage.h"
#include "editorwindow.h"
#include "executethread.h"
#include "mainwindow.h"
#include "matrixeditor.h"
#include "outputview.h"
#include "preferences.h"
#include "startup.h"
// The data page's engine gate.
#include "symbolhost.h"

namespace {

// Indexed by the console state, so the order has to follow the state values. The null entry is for
// the idle state, which leaves the status bar's message as it is.
const char *const stateTexts[] = {nullptr, "Running...", "Waiting for user input (key)...",
                                  "Waiting for user input (string)..."};

// The completion sound; silent where there is no audio device.
void playCompletionSound() {
    // Created on the first call and kept for later ones. The application object is its parent and
    // deletes it at exit.
    static QSoundEffect *effect = nullptr;
    if (effect == nullptr) {
        effect = new QSoundEffect(qApp);
        effect->setSource(QUrl(QStringLiteral("qrc:/complete.wav")));
    }
    effect->play();
}

// A name "trans_" + six random characters + ".tmp" in the user's own folder
// of the temporary directory; the file is created so that the name stays
// ours.
QString translatorTempName() {
    // An empty result means that there is no directory or that the file could not be created.
    const QString dir = CommandAction::tempDirectory();
    if (dir.isEmpty()) return QString();
    QTemporaryFile file(dir + QStringLiteral("trans_XXXXXX.tmp"));
    // Without this the QTemporaryFile destructor would delete the file on return and free the name
    // again. executeDone() removes the file after the run instead.
    file.setAutoRemove(false);
    if (!file.open()) return QString();
    return file.fileName();
}

}  // namespace

// A state outside the range is ignored, which also keeps the index into stateTexts valid. The
// input requests use this to enter their waiting state and afterwards to restore the one they
// found.
void CommandAction::setConsoleState(int state) {
    if (state < Idle || state > WaitLine) return;
    consoleState = state;
    if (stateTexts[state] != nullptr) mainWindow->globalStatusMsg(tr(stateTexts[state]), 0);
}

bool CommandAction::isCompiledProgramFile(QString name) {
    if (name.endsWith(QLatin1Char(';'))) name.remove(QLatin1Char(';'));
    // Five characters are the shortest possible name, one before the extension: "a.mxc" passes and
    // ".mxc" does not. The comparison ignores case, so "A.MXC;" passes as well.
    if (name.size() < 5) return false;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && name.mid(dot).toLower() == QStringLiteral(".mxc");
}

// A name with a slash or backslash is taken as a path and normalized; a bare name is looked up
// through the debug session, if there is one. The result is a file that exists, or an empty
// string, which callers test for "not found".
QString CommandAction::findFile(const QString &name) const {
    QByteArray local = name.toLocal8Bit();
    // A name too long for the engine's buffer names no file.
    if (local.size() >= 1024) return QString();
    // The engine call works on the array itself and the result is read back from it, so it is
    // grown to the full 1024 bytes first.
    local.resize(1024);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        (void)MOXEL_NormalizePath(local.data());
    else if (uiSession != nullptr)
        (void)uidebug_find_source_file(uiSession, local.data());
    const QString result = QString::fromLocal8Bit(local.constData());
    if (result.isEmpty() || !QFile::exists(result)) return QString();
    return result;
}

// Saving all files takes precedence over saving the current one. With neither preference set
// nothing is written and the run sees the files as they are on disk.
void CommandAction::saveFilesBeforeRun() {
    MoxelPreferences *prefs = MoxelPreferences::instance();
    if (prefs->isCmdSaveRunAll())
        mainWindow->sourcePage()->saveAllDocuments();
    else if (prefs->isCmdSaveRunCurrentFile())
        mainWindow->sourcePage()->saveActiveFile();
}

// Puts the cursor behind the last character and records the place in outputCursorRow and
// outputCursorColumn. Those fields answer the engine's cursor request and mark where a typed
// answer begins, so call this after the text has been written.
void CommandAction::moveOutputCursorToEnd() {
    QsciScintilla *view = currentOutputView;
    if (view == nullptr) return;
    const int last = qMax(0, view->lines() - 1);
    // QScintilla returns a line with its line end, which must not count: "abc" plus a newline
    // gives column 3.
    const int column = view->text(last).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')).size();
    view->setCursorPosition(last, column);
    outputCursorRow = last;
    outputCursorColumn = column;
    commandPage->showCursorPosition(last, column);
    mainWindow->sourcePage()->showCursorPosition(last, column);
}

// Queues the text while the console is busy; otherwise scans it for run, edit and debug, echoes it
// and sends it to the worker. keepInput leaves the input's text alone, as executeDone() needs for
// queued commands. skipScan bypasses both the scan and the history.
void CommandAction::runCommand(QString text, bool keepInput, bool skipScan) {
    if (shuttingDown) return;
    text = text.trimmed();
    auto *input = qobject_cast<QsciScintilla *>(currentInput);
    // Done before the busy test, so the input is also emptied for a command that is only queued.
    if (!keepInput && input != nullptr) {
        input->setText(QString());
        displayPrompt();
    }
    // The queued text is neither echoed nor entered in the history yet. That happens when
    // executeDone() passes it in here again.
    if (consoleState != Idle || mainWindow->debugPage()->isStopDebuggingEnabled()) {
        commandQueue->append(text);
        return;
    }
    bool handledElsewhere = false;
    if (!skipScan) {
        // The first part that starts with one of the three words decides and ends the scan. For "x
        // = 1; run a" the second part triggers the saving, and then the whole text still goes to
        // the engine.
        for (QString part : text.split(QLatin1Char(';'))) {
            part = part.trimmed();
            const QString lower = part.toLower();
            if (lower.startsWith(QStringLiteral("run "))) {
                const QString file = findFile(part.mid(4));
                if (!file.isEmpty()) emit foundExistingRunFile(file);
                saveFilesBeforeRun();
                mainWindow->clearMoxelPageErrorList();
                break;
            }
            if (lower.startsWith(QStringLiteral("edit "))) {
                const QString rest = part.mid(5);
                const QString file = findFile(rest);
                // Through the main window, so that the file enters the run
                // list as the Edit and Debug lists' files do.
                if (!file.isEmpty())
                    mainWindow->editMainFile(file);
                else
                    mainWindow->sourcePage()->newFile(rest);
                // Keeps the text away from the engine: after the echo below, the function returns
                // with the console still idle.
                handledElsewhere = true;
                break;
            }
            if (lower.startsWith(QStringLiteral("debug "))) {
                const QString rest = part.mid(6);
                saveFilesBeforeRun();
                const QString file = findFile(rest);
                if (!file.isEmpty())
                    mainWindow->debugMainFile(file);
                else
                    QMessageBox::critical(nullptr, QStringLiteral("Error"), rest + QStringLiteral(" was not found."),
                                          QMessageBox::Ok);
                handledElsewhere = true;
                break;
            }
        }
        // Only a direct repetition is left out: a, a, b, a is stored as a, b, a.
        if (!text.isEmpty() && (history->isEmpty() || history->last() != text)) addHistoryItem(text);
    }
    // addHistoryItem() does this too, but a repeated or unscanned command does not pass through
    // it.
    resetHistoryCursors();
    pendingOutput->clear();
    inputAnswer->clear();
    inputAnswered = false;

    QsciScintilla *view = currentOutputView;
    int row = 0, column = 0;
    view->getCursorPosition(&row, &column);
    // If the last output did not end with a newline, the echo would otherwise continue that line.
    if (column != 0) appendText(view, QStringLiteral("\n"));
    QString echo = QStringLiteral(">> '") + text + QLatin1Char('\'');
    if (MoxelPreferences::instance()->isCmdTimestampEnabled()) {
        const QDateTime now = QDateTime::currentDateTime();
        echo += QStringLiteral(" @ ") + now.time().toString(Qt::TextDate) + QStringLiteral(" - ") +
                now.date().toString(Qt::TextDate);
    }
    appendText(view, echo + QLatin1Char('\n'));
    moveOutputCursorToEnd();
    mainWindow->clearMoxelPageErrorList();
    if (handledElsewhere) return;

    mainWindow->globalStatusMsg(tr("Running..."), 0);
    mainWindow->setRunEnabled(false, false);
    // Must be set before the command is emitted: from here on keys typed into the output count as
    // type-ahead and further commands are queued.
    consoleState = Running;
    if (outputTimer->isActive()) outputTimer->stop();
    outputTimer->start(150);
    // The data page reads nothing of the engine until the command has ended.
    SymbolHost::setEngineIdle(false);
    emit executeMoxelCmd(text);
}

void CommandAction::displayPrompt() {
    for (MoxelPage *page : mainWindow->pages()) page->drawPrompt();
}

// Ends a command in the GUI thread. The order matters: remaining output is written before the
// views are trimmed, the state is idle before the next queued command starts, and the engine is
// released before the pages read it.
void CommandAction::executeDone() {
    // Saved before the reset because the batch exit status below still depends on it.
    const bool stopped = stopRequested;
    stopRequested = false;
    outputTimer->stop();
    // A stop that the run did not reach must not break the next command.
    if (mainWindow->execThreadId() != pthread_t{})
        (void)MOXEL_ClearStop(static_cast<unsigned long>(mainWindow->execThreadId()));
    MoxelPreferences *prefs = MoxelPreferences::instance();
    // compileCommand() left the name here; the translated text is no longer needed once the
    // program has ended.
    if (prefs->isOptTranslate() && !translatedFile.isEmpty() && QFile::exists(translatedFile))
        QFile::remove(translatedFile);
    if (prefs->isCmdSoundEndJob()) playCompletionSound();
    emit workingDirChanged(QDir::currentPath());
    // Before the trimming, so that the last lines of output count towards the limit.
    flushProgramOutput(true);

    QsciScintilla *view = currentOutputView;
    const int keep = prefs->cmdBufferSize();
    if (view->lines() > keep) {
        const int first = view->lines() - keep;
        // With a limit of 0 the first line to keep would lie behind the end, so the view is simply
        // emptied.
        if (keep <= 0) {
            setViewText(view, QString());
        } else {
            const int lastLine = view->lines() - 1;
            view->setSelection(first, 0, lastLine, view->text(lastLine).size());
            setViewText(view, view->selectedText());
        }
    }
    // The command page and the source page show the same output. The trimmed text is copied to the
    // other view, and then both cursors go to the end.
    QsciScintilla *other = view == commandOutputView ? sourceOutputView : commandOutputView;
    if (other != nullptr) setViewText(other, view->text());
    for (QsciScintilla *v : {commandOutputView, sourceOutputView}) {
        if (v == nullptr) continue;
        const int last = qMax(0, v->lines() - 1);
        v->setCursorPosition(last, v->text(last).size());
    }
    // runCommand() below would put the next command back into the queue if the console were still
    // running.
    consoleState = Idle;
    mainWindow->setRunEnabled(true, false);
    // The worker waits in this slot with the command ended: the data page
    // may read the engine again.
    SymbolHost::setEngineIdle(true);
    mainWindow->activePageChanged(mainWindow->currentPage());
    int32_t code = 0;
    const bool systemExit = uiSession != nullptr && uidebug_get_system_exit(uiSession, &code) == 1;
    if (batchMode) {
        // Computed before the window closes. A batch run ends here and does not take up queued
        // commands or refresh the trees.
        exitStatus = batchExitStatus(systemExit, code, stopped, executeWorker->lastCommandFailed);
        // Closing saves every page's window settings: one write of them.
        const MoxelPreferences::SettingsBatch closing;
        mainWindow->close();
        return;
    }
    mainWindow->dataPage()->populateSymbolTree();
    mainWindow->sourcePage()->populateSourceTree();
    mainWindow->globalStatusMsg(tr("Program Finished."), 5000);
    if (systemExit) {
        // After the worker has returned from this slot the window closes.
        QTimer::singleShot(0, mainWindow, &QWidget::close);
        return;
    }
    // Starts one command; the following ones wait for the next executeDone(). The input is kept
    // because the user may be typing in it meanwhile.
    if (!commandQueue->isEmpty()) runCommand(commandQueue->takeFirst(), true, false);
    emit updateAllEdits(qobject_cast<QsciScintilla *>(currentInput));
    displayPrompt();
}

// Called by ExecuteThread::execute() in the worker thread. A compiled program is loaded, anything
// else is compiled, after a translation if that is switched on. The caller owns the result and
// frees it; null means that nothing is to be executed.
ProgramHandle_t *CommandAction::compileCommand(QString text) {
    // A command or session the workers take up while the window goes runs
    // nothing.
    if (shuttingDown) return nullptr;
    if (text.endsWith(QLatin1Char(';'))) text.remove(QLatin1Char(';'));
    QString file = text;
    if (isCompiledProgramFile(text)) return MOXEL_LoadProgram(workspace, text.toLocal8Bit().constData());
    if (MoxelPreferences::instance()->isOptTranslate()) {
        // Kept in a member because the file has to outlive this call; executeDone() deletes it.
        translatedFile = translatorTempName();
        file = translatedFile;
        text = findFile(text);
        const int rc = MOXEL_TranslateFile(file.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        // A failed translation is not the end: the untranslated file is compiled instead.
        if (rc != 0) file = text;
    }
    return MOXEL_CompileFile(workspace, file.toLocal8Bit().constData(), 0, 0);
}

// Only gathers the text; it reaches the views with the next flush.
void CommandAction::MoxelOutputProc(const QString &text) { pendingOutput->append(text); }

void CommandAction::MoxelErrorOutputProc(char *text) {
    // Commands queued behind a failing one are dropped, so they do not run on the state it left.
    commandQueue->clear();
    emit updateAllErrors(QString::fromLatin1(text));
}

void CommandAction::MoxelInputCheckProc(int *answer) { *answer = typeAhead->isEmpty() ? 0 : 1; }

// Does not wait: takes the oldest typed-ahead character, or answers 0 if there is none.
void CommandAction::MoxelInputCharProc(int *answer) {
    if (typeAhead->isEmpty()) {
        *answer = 0;
        return;
    }
    const QChar c = typeAhead->at(0);
    typeAhead->remove(0, 1);
    *answer = c.unicode() < 256 ? c.unicode() : 0;
}

// Packs the row into the upper bits and the column into the lower 16: row 2, column 5 gives
// 131077. The column must therefore stay below 65536.
void CommandAction::MoxelGetCurposProc(int *answer) { *answer = (outputCursorRow << 16) + outputCursorColumn; }

// Common start of both waiting requests. Output is flushed first and the cursor moved to its end,
// so that the recorded start lies behind the program's own prompt text. The old answer is cleared
// before the wait, or it would end at once.
void CommandAction::prepareInputRequest() {
    showOutputPage();
    if (MoxelPreferences::instance()->isCmdSoundWaitForInput()) playCompletionSound();
    MoxelFlushProgramOutput();
    moveOutputCursorToEnd();
    inputStartRow = outputCursorRow;
    inputStartColumn = outputCursorColumn;
    inputAnswer->clear();
    inputAnswered = false;
    mainWindow->show();
    mainWindow->raise();
    markOutputForInput(currentOutputView);
}

// Runs a nested event loop in the GUI thread, so eventFilter() can receive the keys and set
// inputAnswered meanwhile. It also returns when answers are refused or the GUI is gone, so callers
// have to check answerRefused() before they use the answer. inputWaits counts the waits in
// progress.
void CommandAction::waitForAnswer(unsigned long pollMs) {
    ++inputWaits;
    while (!inputAnswered && !answerRefused() && guiAlive()) {
        QThread::msleep(pollMs);
        QCoreApplication::processEvents();
    }
    --inputWaits;
}

void CommandAction::MoxelInputCharWaitProc(int *answer) {
    prepareInputRequest();
    // A character typed ahead answers immediately: inputAnswered is already set when
    // waitForAnswer() is called, and its loop is not entered.
    if (!typeAhead->isEmpty()) {
        inputAnswer->append(typeAhead->at(0));
        typeAhead->remove(0, 1);
        inputAnswered = true;
    }
    const int before = consoleState;
    // eventFilter() chooses its treatment of keys by this state. The previous one is restored
    // after the wait.
    setConsoleState(WaitKey);
    waitForAnswer(50);
    const int code = answerRefused() || inputAnswer->isEmpty() ? 0 : inputAnswer->at(0).unicode();
    unmarkOutputForInput(currentOutputView);
    setConsoleState(before);
    *answer = code;
}

// Reads a line in the output view itself. The answer is the number of characters stored, without
// the terminating zero; a refused request leaves the buffer untouched and gives 0.
void CommandAction::MoxelInputStringProc(char *buffer, int size, int *answer) {
    prepareInputRequest();
    QsciScintilla *view = currentOutputView;
    if (!typeAhead->isEmpty()) {
        // Code 13 is what waitKeyCode() stores for Return. Typed ahead, 12, Return, 7 answers "12"
        // and leaves the 7 for the next request.
        const int end = typeAhead->indexOf(QChar(13));
        WritableView writable(view);
        view->setCursorPosition(inputStartRow, inputStartColumn);
        if (end < 0) {
            // Without a Return the text is only a beginning: it is shown and the user completes
            // the line.
            view->insert(*typeAhead);
            typeAhead->clear();
        } else {
            const QString line = typeAhead->left(end);
            typeAhead->remove(0, end + 1);
            view->insert(line);
            view->setCursorPosition(inputStartRow, inputStartColumn + line.size());
            *inputAnswer = line;
            // A typed Return ends the line, even an empty one.
            inputAnswered = true;
        }
    }
    // Typing needs a writable view. It is made read-only again below, once the wait is over.
    view->setReadOnly(false);
    const int before = consoleState;
    setConsoleState(WaitLine);
    waitForAnswer(20);
    int n = 0;
    if (!answerRefused() && size > 0) {
        // One byte is reserved for the terminator: with size 4 the answer "hello" is stored as
        // "hel" and n is 3. Latin-1 gives one byte per character, so n also holds for the bytes.
        n = qMin(inputAnswer->size(), size - 1);
        const QByteArray bytes = inputAnswer->left(n).toLatin1();
        for (int i = 0; i < n; ++i) buffer[i] = bytes[i];
        buffer[n] = 0;
    }
    setConsoleState(before);
    unmarkOutputForInput(view);
    view->setReadOnly(true);
    *answer = n;
}
