// GUI tests in the ThreadSanitizer build (the console's, the debugger's).
// Qt is not instrumented, so the checker cannot see how Qt hands a signal
// to another thread's event loop (its mutexes and semaphores are futexes). This program tells it what
// Qt guarantees, and nothing more:
// - whatever a thread wrote before or while emitting a signal (its argument
//   array included) happens before any event delivered afterwards, which is
//   where a queued slot runs;
// - whatever an event's handler wrote happens before an emitting thread
//   goes on after its emit, which is where a blocking queued emit returns.
// The hooks are Qt's own signal-spy callbacks (in the emitting thread, once
// the arguments are in place and once the emit has returned) and
// QApplication::notify (in the receiving thread). What Qt does inside its
// own libraries is left out by the suppressions file beside this one.
#include <QApplication>
#include <QMetaMethod>
#include <QTest>
#include <sanitizer/tsan_interface.h>

#include "tests/gui/shell/test_environment.h"
#include "tests/gui/tsan_main.h"

// Qt's registration of signal-spy callbacks: exported by QtCore, declared
// only in its private headers (the layout is Qt 5's).
struct QSignalSpyCallbackSet {
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbackSet);

namespace {

// One token each way: towards the receiving event loops, and back to the
// emitting threads.
char towardsEvents, backFromEvents;

void signalBegins(QObject *, int, void **) { __tsan_release(&towardsEvents); }
void signalEnds(QObject *, int) { __tsan_acquire(&backFromEvents); }

class CheckedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        __tsan_acquire(&towardsEvents);
        const bool handled = QApplication::notify(receiver, event);
        __tsan_release(&backFromEvents);
        return handled;
    }
};

// Every test function of the object but those the program leaves out.
QStringList functionsToRun(const QObject &test, const QStringList &leftOut) {
    QStringList names;
    const QMetaObject &meta = *test.metaObject();
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        const QString name = QString::fromLatin1(method.name());
        if (method.methodType() != QMetaMethod::Slot || name.endsWith(QLatin1String("_data")) ||
            name.startsWith(QLatin1String("init")) || name.startsWith(QLatin1String("cleanup")) ||
            leftOut.contains(name))
            continue;
        names.append(name);
    }
    return names;
}

}  // namespace

int main(int argc, char *argv[]) {
    const ShellTestEnvironment environment;
    CheckedApplication app(argc, argv);
    QSignalSpyCallbackSet callbacks = {signalBegins, nullptr, signalEnds, nullptr};
    qt_register_signal_spy_callbacks(&callbacks);
    CheckedTests tests = checkedTests();
    // Test functions named on the command line run as given.
    QStringList arguments = app.arguments();
    if (arguments.size() == 1) arguments += functionsToRun(*tests.object, tests.leftOut);
    const int failed = QTest::qExec(tests.object.get(), arguments);
    tests.object.reset();
    qt_register_signal_spy_callbacks(nullptr);
    return failed == 0 ? 0 : 1;
}
