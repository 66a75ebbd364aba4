// The GUI's program output writer: any bytes a program prints go into an
// output view as the console writes them, escape sequences and all, handed
// over in two halves (the first byte says where the hand-over cuts them).
// The text never grows by more than the screen for each sequence, and the
// cursor stays inside the text.
#include <QApplication>
#include <Qsci/qsciscintilla.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "outputview.h"

namespace {

// The two output views of the console, on the offscreen platform.
struct Views {
    QsciScintilla command;
    QsciScintilla source;
    int savedRow = 0;
    int savedColumn = 0;
};

Views &views() {
    static Views *v = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "output_writer";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        auto *made = new Views;
        for (QsciScintilla *view : {&made->command, &made->source}) {
            view->resize(640, 360);
            view->setReadOnly(true);
            view->show();
        }
        return made;
    }();
    return *v;
}

int lineLength(QsciScintilla *view, int line) {
    QString text = view->text(line);
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
    return int(text.size());
}

void cursorToEnd(QsciScintilla *view) {
    const int last = qMax(0, view->lines() - 1);
    view->setCursorPosition(last, lineLength(view, last));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Views &v = views();
    for (QsciScintilla *view : {&v.command, &v.source}) {
        setViewText(view, QString());
        view->setOverwriteMode(false);
    }
    v.savedRow = v.savedColumn = 0;
    if (size == 0) return 0;
    // The engine hands its output over as 8-bit C strings: no NUL reaches
    // the writer.
    QString text = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), int(size - 1));
    text.remove(QChar(0));
    const int cut = data[0] % (int(text.size()) + 1);
    OutputScreen screen{&v.command, &v.command, &v.source, v.savedRow, v.savedColumn, [&v] { cursorToEnd(&v.command); }};
    QString pending = text.left(cut);
    writeProgramOutput(screen, takeWritableOutput(pending, false));
    cursorToEnd(&v.command);
    pending += text.mid(cut);
    writeProgramOutput(screen, takeWritableOutput(pending, true));
    if (!pending.isEmpty()) std::abort();

    // Bytes: a character above 127 may take two.
    QsciScintilla *view = &v.command;
    const long sequences = text.count(QChar(27));
    const long bound = 2 * long(text.size()) + sequences * (screenRows(view) + screenColumns(view));
    const long length = view->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    if (length > bound) std::abort();
    const long position = view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    if (position < 0 || position > length) std::abort();
    return 0;
}
