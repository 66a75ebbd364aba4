// The language's lexer in the editor against the component's own C++ lexer
// on the same 100,000-line text: styling and folding it from scratch, and
// restyling after one typed character in the middle (as far as a screenful
// past it, then the character taken out again). Each iteration runs ours,
// then the C++ lexer on the same machine state; the counter "vs_cpp" is the
// ratio of the two times (thread processor time).
#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

#include "gui/editor/qscilexermoxel.h"

namespace {

// The block in benchText has 16 lines, so 6250 copies make exactly 100000; a block of another
// length would overshoot to the next whole copy.
constexpr int lineCount = 100000;
// Counted from zero, 50000 is a multiple of 16, so the character goes in at the end of a block's
// opening "proc" line.
constexpr int middleLine = lineCount / 2;

QString benchText() {
    static const char block[] =
        "proc (1) = scaled(x, s);\n"
        "    local y, i;   // the result\n"
        "    y = zeros(rows(x), 1);\n"
        "    /* every row */\n"
        "    for i (1, rows(x), 1);\n"
        "        if x[i] > 0.5e-3;\n"
        "            y[i] = x[i] * s + 1.25;\n"
        "        else;\n"
        "            y[i] = -x[i]';\n"
        "        endif;\n"
        "    endfor;\n"
        "    print \"done\" $abc;\n"
        "    retp(y);\n"
        "endp;\n"
        "#include <lib.src>\n"
        "\n";
    QString one = QString::fromLatin1(block);
    const int perBlock = one.count('\n');
    QString text;
    text.reserve(one.size() * (lineCount / perBlock + 1));
    for (int n = 0; n < lineCount; n += perBlock) text += one;
    return text;
}

// Processor time of the calling thread only: waiting and other processes do not count, and neither
// would work a lexer handed to another thread.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One editor with its own copy of the text. The lexer becomes a child of the widget, which then
// deletes it, so callers pass a fresh one. The constructor styles the whole text, which
// typeOneCharacter relies on: its restyling must start at the edit and not at the top.
struct Editor {
    explicit Editor(QsciLexer *lexer) {
        ed.setUtf8(true);
        ed.setEolMode(QsciScintilla::EolUnix);
        lexer->setParent(&ed);
        ed.setLexer(lexer);
        ed.setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
        ed.setText(benchText());
        ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L);
    }
    void styleFromScratch() { ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L); }
    void typeOneCharacter() {
        const long pos = ed.SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, middleLine);
        // Taken before the insertion, so both restylings stop at the same byte offset.
        const long screenEnd = ed.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, middleLine + 60);
        ed.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, pos, "x");
        // An edit pulls the end of the styled text back towards it, so asking for that position
        // after the insertion gives the place where restyling has to begin.
        ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED),
                         screenEnd);
        // Taking the character out restores the text, so each iteration starts from the same
        // document.
        ed.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, pos, 1L);
        ed.SendScintilla(QsciScintillaBase::SCI_COLOURISE, ed.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED),
                         screenEnd);
    }
    QsciScintilla ed;
};

void paired(benchmark::State &state, const std::function<void(Editor &)> &step) {
    Editor mine(new QsciLexerMOXEL(nullptr, false));
    Editor theirs(new QsciLexerCPP(nullptr, false));
    step(mine);   // both warmed up
    step(theirs);
    double mineSeconds = 0, theirSeconds = 0;
    for (auto _ : state) {
        const double t0 = threadSeconds();
        // The two sides alternate within one iteration, so a slow spell of the machine falls on
        // both.
        step(mine);
        const double t1 = threadSeconds();
        step(theirs);
        const double t2 = threadSeconds();
        mineSeconds += t1 - t0;
        theirSeconds += t2 - t1;
        // Only our own time is reported as the iteration's; the C++ lexer shows up through the
        // counter alone. With 30 ms against 20 ms vs_cpp is 1.5, so above 1 means ours is slower.
        state.SetIterationTime(t1 - t0);
    }
    state.counters["vs_cpp"] = theirSeconds > 0 ? mineSeconds / theirSeconds : 0;
}

void BM_StyleFromScratch(benchmark::State &state) {
    paired(state, [](Editor &e) { e.styleFromScratch(); });
}
void BM_RestyleOneTypedCharacter(benchmark::State &state) {
    paired(state, [](Editor &e) { e.typeOneCharacter(); });
}

BENCHMARK(BM_StyleFromScratch)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestyleOneTypedCharacter)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    // Has to be set before QApplication picks its platform plugin; a value already in the
    // environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must exist before the benchmarks build their widgets. Qt takes its own options out of argv
    // first and leaves the rest to the benchmark library.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
