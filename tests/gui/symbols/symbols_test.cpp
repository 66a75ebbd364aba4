// The symbol editor against a live engine: a builder-made program with one
// global of each kind runs in a workspace of the test's own, then the
// snapshots, table models, views, preferences, workspace link and symbol
// windows are checked through the public engine interface only.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QRadioButton>
#include <QRubberBand>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "matedpreferences.h"
#include "matrixeditor.h"
#include "moxel.h"
#include "moxelsymbolwindow.h"
#include "moxeltablemodel.h"
#include "moxeltableview.h"
#include "symbolhost.h"
#include "symbolsnapshot.h"
#include "uidebug.h"

namespace {

// One report that the code under test tried to show the user. The message hook set in initTestCase
// fills it by position, as {kind, title, text}, so the order of the fields matters. The parent
// widget of the report is not kept.
struct Message {
    SymbolHost::MessageKind kind;
    QString title;
    QString text;
};

// Reports collected since init() last emptied the list, which it does before each test function
// and each data row. Many tests compare the exact size, so a test that provokes several reports
// one after another clears the list in between.
QList<Message> messages;
// The waiting program's key hook: says it is waiting, then waits.
QSemaphore keyWaiting, keyGiven;
// Runs on the engine's thread. Both semaphores start at 0, so the test thread's tryAcquire on
// keyWaiting succeeds only once the program has reached its key read, and the program then stays
// blocked until the test releases keyGiven. Without that release the later join() would not
// return.
int waitForKey() {
    keyWaiting.release();
    keyGiven.acquire();
    return 'q';
}
// The text hook takes replies from the front, one for each prompt titled "Enter Indices". With the
// list empty the hook returns false, which the code under test sees as a prompt that gave no text.
QStringList answers;  // replies of the text prompt, first first

// One symbol window as the data page makes it: dock, window, model, view.
struct OpenTable {
    // The dock is the one pointer deleted here. The other three are shortcuts into what hangs
    // below it: setWidget() puts the window under the dock and setCentralWidget() puts the view
    // under the window.
    MSymDockWidget *dock = nullptr;
    MoxelSymbolWindow *window = nullptr;
    MoxelTableView *view = nullptr;
    MoxelTableModel *model = nullptr;
    // Deleting the dock takes the window and the view with it through Qt's parent and child links.
    // A test whose dock has already destroyed itself must set the pointer to null first, as
    // dockMenusAndClosing does; deleting null does nothing.
    ~OpenTable() { delete dock; }
};

// Loads the symbol and builds the same chain of objects around it, or returns null when loadSymbol
// gives anything but 0. On that path the snapshot's data is freed here. On success it goes to the
// model with the snapshot, and the test must not free it again.
std::unique_ptr<OpenTable> openTable(const char *reference, bool editable = true) {
    SymbolSnapshot snapshot;
    if (MatrixEditor::loadSymbol(reference, &snapshot) != 0) {
        std::free(snapshot.data);
        return nullptr;
    }
    auto t = std::make_unique<OpenTable>();
    t->window = new MoxelSymbolWindow(nullptr);
    t->dock = new MSymDockWidget(MatrixEditor::symbolWindowTitle(snapshot));
    t->dock->setWidget(t->window);
    t->model = new MoxelTableModel(snapshot, t->window);
    t->view = new MoxelTableView(t->window);
    t->view->setObjectName("matrix-view");
    t->view->setModel(t->model);
    // A table opened with editable false still has an undo stack and reacts to Delete; what it
    // lacks are the triggers that open a cell editor. deleteAndKeys relies on that difference.
    t->view->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                                      : QAbstractItemView::NoEditTriggers);
    t->window->setCentralWidget(t->view);
    t->window->setTable(t->view, t->model);
    t->view->loadGlobalPreferences();
    return t;
}

// Gives the raw eight bytes of a cell, so a test can tell values apart that print alike, such as
// two NaNs with different payloads. The length is passed explicitly because the bytes may contain
// zeros, at which a plain C string would stop.
QByteArray cellBytes(MoxelTableModel *m, int r, int c) {
    uint8_t b[8] = {};
    m->cellBytes(r, c, b);
    return QByteArray(reinterpret_cast<const char *>(b), 8);
}

// The bytes are in the machine's own order, the same as in the model's storage. For 1.0 on a
// little-endian machine they are six zero bytes, then F0 and 3F.
QByteArray doubleBytes(double d) { return QByteArray(reinterpret_cast<const char *>(&d), 8); }

// Selects the block between two corners, both included and both counted from 0. The old selection
// is dropped first, since QItemSelectionModel::Select alone would add to it. The current cell is
// not moved by this.
void select(MoxelTableView *v, int r0, int c0, int r1, int c1) {
    v->selectionModel()->clearSelection();
    v->selectionModel()->select(QItemSelection(v->model()->index(r0, c0), v->model()->index(r1, c1)),
                                QItemSelectionModel::Select);
}

// The test program in a workspace of its own, with its session made the
// symbol editor's for the life of the object.
struct FreshWorkspace {
    // Used where a test depends on the program's original values. The workspace shared by the
    // class does not keep them: some tests save into _t, a, st.k and sarr there.
    WorkspaceHandle_t *ws = nullptr;
    ProgramHandle_t *program = nullptr;
    uidebug_session *session = nullptr;
    uidebug_session *previous = nullptr;
    // Remembers the session in force before putting its own in place, so the destructor can hand
    // it back. The program is executed before the session is created, so the globals already have
    // their values when a test first looks.
    FreshWorkspace() {
        ws = MOXEL_CreateWorkspace("fresh");
        program = MOXEL_LoadProgram(ws, SYMBOLS_PROGRAM);
        if (program != nullptr) MOXEL_Execute(program);
        session = uidebug_create(ws, nullptr, 1);
        previous = SymbolHost::session();
        SymbolHost::setSession(session);
    }
    // The old session goes back first, so that the symbol host does not point at the one about to
    // be destroyed. Then session, program and workspace go in the reverse order of their creation.
    // Tests declare this object before their MatrixEditor, so the page is destroyed first, while
    // the session still exists.
    ~FreshWorkspace() {
        SymbolHost::setSession(previous);
        uidebug_destroy(session);
        MOXEL_FreeProgram(program);
        MOXEL_FreeWorkspace(ws);
    }
    // Stores a matrix counting 1, 2, 3 and so on along the rows. In a 30 x 30 matrix, row 20 and
    // column 20 thus hold 19 * 30 + 20 = 590, the number the tool tip test looks for. The handle
    // made here is freed after the global is set.
    void put(const char *name, int rows, int cols) {
        std::vector<double> v(size_t(rows * cols));
        for (size_t i = 0; i < v.size(); ++i) v[i] = double(i + 1);
        Matrix_t *m = MOXEL_MakeMatrix(uint64_t(rows), uint64_t(cols), v.data());
        MOXEL_CopyMatrixToGlobal(ws, m, name);
        MOXEL_FreeMatrix(m);
    }
};

// Labels of the direct children, in the order the tree shows them. Comparing the whole list checks
// order and completeness at once, so one extra or missing entry fails the test.
QStringList childTexts(const QTreeWidgetItem *item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
    return texts;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and that order matters here. The
// tests share one workspace, and later ones change it: editSaveAndSync leaves 9.5 in _t and 7 in
// st.k, unsavedEditsAreComparedNotReloaded replaces a. Tests that expect the first values from
// that workspace must stay above them. Slots ending in _data supply the rows for the test of the
// same name.
class SymbolsTest : public QObject {
    Q_OBJECT

private:
    // Removed with its contents when the test object goes. It serves as the engine's home and
    // holds the copied library, the configuration, the engine log and the redirected settings.
    QTemporaryDir home_;
    WorkspaceHandle_t *ws_ = nullptr;
    ProgramHandle_t *program_ = nullptr;
    uidebug_session *session_ = nullptr;

    // Reads element i of a global straight from the engine, past the symbol editor and its idle
    // gate, so it can confirm what a save really wrote. The index runs along the rows from 0: in
    // the 2 x 2 matrix _t, 3 is the last cell. A missing global gives NAN, which does not match a
    // number such as 9.5.
    static double global(WorkspaceHandle_t *ws, const char *name, int i) {
        Matrix_t *m = MOXEL_GetMatrix(ws, name);
        if (m == nullptr) return NAN;
        const double d = m->data[i];
        MOXEL_FreeMatrix(m);
        return d;
    }

private slots:
    // The order is fixed. The library and the configuration must lie in the home directory, and
    // the log and home must be set, before MOXEL_Initialize() runs. The hooks come last, but
    // before the first test that could open a dialog.
    void initTestCase() {
        QVERIFY(home_.isValid());
        QVERIFY(QFile::copy(MOXEL_TEST_MOXEL_SO, home_.filePath("moxel.so")));
        QFile cfg(home_.filePath("mxrun.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(("err_path = " + home_.path() + "\n").toLocal8Bit());
        cfg.close();
        qputenv("TMPDIR", home_.path().toLocal8Bit());
        // Sends per-user settings into the temporary directory. It has to happen before the first
        // QSettings object is made, because QSettings::setPath() does not affect existing objects.
        // The clear() in preferencesFromSettings therefore empties only this copy and not the
        // settings of whoever runs the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home_.filePath("settings"));
        MOXEL_ProcessInit();
        QCOMPARE(MOXEL_SetLogFile(home_.filePath("engine.log").toLocal8Bit().constData(), "w"), 0);
        QCOMPARE(MOXEL_SetHome(home_.path().toLocal8Bit().constData()), 0);
        const int init = MOXEL_Initialize();
        QVERIFY(init == 0 || init == 482);
        ws_ = MOXEL_CreateWorkspace("w");
        QVERIFY(ws_ != nullptr);
        program_ = MOXEL_LoadProgram(ws_, SYMBOLS_PROGRAM);
        QVERIFY(program_ != nullptr);
        QCOMPARE(MOXEL_Execute(program_), 0);
        session_ = uidebug_create(ws_, nullptr, 1);
        QVERIFY(session_ != nullptr);
        SymbolHost::setSession(session_);
        SymbolHost::setEngineIdle(true);
        // Supplies the built-in defaults, so tables look the same whatever the settings hold.
        // init() does not reinstall this provider; a test that swaps it has to put it back itself.
        SymbolHost::setPreferencesProvider([] { return MtxPreferences{}; });
        // Records reports instead of showing them. A modal box would wait for a click that no one
        // gives.
        SymbolHost::setMessageHook([](SymbolHost::MessageKind k, QWidget *, const QString &title, const QString &text) {
            messages.append({k, title, text});
        });
        // The title is checked before an answer is taken, so a prompt of another kind does not use
        // up a reply meant for the index prompt. Returning false stands for a prompt that was
        // dismissed, which pageWindows uses to open a table without a name.
        SymbolHost::setTextHook([](QWidget *, const QString &title, const QString &, const QString &, QString *out) {
            if (answers.isEmpty() || title != "Enter Indices") return false;
            *out = answers.takeFirst();
            return true;
        });
    }

    // Takes the session away from the symbol host before destroying it, then frees program and
    // workspace in the reverse order of their making. The log file is detached before home_
    // removes the directory it lies in.
    void cleanupTestCase() {
        SymbolHost::setSession(nullptr);
        uidebug_destroy(session_);
        MOXEL_FreeProgram(program_);
        MOXEL_FreeWorkspace(ws_);
        MOXEL_SetLogFile(nullptr, nullptr);
    }

    // Runs before each test function and before each data row. QVERIFY and QCOMPARE leave a test
    // at the failing line, so the gate could still be shut or another session in place. Setting
    // both here keeps one failure from spreading into the tests that follow.
    void init() {
        messages.clear();
        answers.clear();
        SymbolHost::setEngineIdle(true);
        SymbolHost::setSession(session_);
    }

    // ---- Snapshots.

    void snapshots_data() {
        // In the rows, cols and loadedCols columns, -1 means that the value is not compared. In
        // rows whose result is -1, only the name, the result and the number of messages are
        // checked.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("loadedCols");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("flags");  // complex 1, sparse 2, scalar member 4
        QTest::newRow("real matrix") << "a" << 0 << 6 << 3 << 4 << 4 << qint64(96) << 0;
        QTest::newRow("complex matrix") << "c" << 0 << 6 << 2 << 2 << 2 << qint64(64) << 1;
        QTest::newRow("scalar") << "k" << 0 << 6 << 1 << 1 << -1 << qint64(8) << 0;
        QTest::newRow("string") << "s" << 0 << 13 << 1 << 1 << 6 << qint64(6) << 0;
        // Six string entries of 16 bytes make 96, and the pool with the characters adds 28.
        QTest::newRow("string array") << "sa" << 0 << 15 << 2 << 3 << 3 << qint64(96 + 28) << 0;
        // For an array, rows holds the number of dimensions. The data is the 3 orders followed by
        // the 2 * 3 * 4 = 24 elements, 27 doubles or 216 bytes in all.
        QTest::newRow("array") << "arr" << 0 << 17 << 3 << -1 << -1 << qint64((3 + 24) * 8) << 0;
        // A sparse matrix is loaded as a table of its entries: 30 rows of value, row and column.
        // So rows and cols describe that table, while loadedCols keeps the matrix's own 100
        // columns.
        QTest::newRow("sparse") << "sp" << 0 << 38 << 30 << 3 << 100 << qint64(30 * 3 * 8) << 2;
        // The table has four columns here, with the imaginary part as the second. The expected
        // flags are 2 and not 3: a complex sparse matrix does not set isComplex.
        QTest::newRow("complex sparse") << "spz" << 0 << 38 << 5 << 4 << 3 << qint64(5 * 4 * 8) << 2;
        QTest::newRow("empty") << "e" << 0 << 200 << -1 << -1 << -1 << qint64(0) << 0;
        QTest::newRow("empty sparse") << "spe" << -1 << -1 << -1 << -1 << -1 << qint64(0) << 0;
        QTest::newRow("structure") << "st" << 0 << 19 << 1 << 1 << 0 << qint64(0) << 0;
        // An unknown member does not fail. The load ends at the structure itself, with the same
        // type 19 and the same shape as plain "st".
        QTest::newRow("no such member") << "st.zz" << 0 << 19 << 1 << 1 << 0 << qint64(0) << 0;
        QTest::newRow("scalar member") << "st.k" << 0 << 6 << 1 << 1 << -1 << qint64(8) << 4;
        // The lookup ignores case, yet the snapshot keeps the name as it was asked for, which the
        // name comparison in snapshots() confirms.
        QTest::newRow("other case") << "ST.A" << 0 << 6 << 3 << 3 << 3 << qint64(72) << 0;
        // An index behind a plain matrix is accepted and has no effect: the full 3 x 4 matrix with
        // its 96 bytes is loaded, not one cell.
        QTest::newRow("index after a matrix") << "a[2,3]" << 0 << 6 << 3 << 4 << 4 << qint64(96) << 0;
        QTest::newRow("structure array element") << "sarr[2,1].a" << 0 << 6 << 1 << 2 << 2 << qint64(16) << 0;
        QTest::newRow("nested element") << "sarr[1,2].b[2,2].x" << 0 << 6 << 1 << 1 << 1 << qint64(8) << 0;
        QTest::newRow("not found") << "nosuch" << -1 << -1 << -1 << -1 << -1 << qint64(0) << 0;
        QTest::newRow("procedure") << "pr" << -1 << -1 << -1 << -1 << -1 << qint64(0) << 0;
    }

    void snapshots() {
        QFETCH(QString, reference);
        QFETCH(int, result);
        QFETCH(int, type);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(int, loadedCols);
        QFETCH(qint64, bytes);
        QFETCH(int, flags);
        SymbolSnapshot s;
        QCOMPARE(MatrixEditor::loadSymbol(reference, &s), result);
        // The name is compared before the result is looked at, so loadSymbol must fill it in even
        // when nothing is found.
        QCOMPARE(QString::fromLocal8Bit(s.name), reference);
        if (result == 0) {
            QVERIFY(s.value != nullptr);
            QCOMPARE(s.type, type);
            if (rows >= 0) QCOMPARE(s.rows, rows);
            if (cols >= 0) QCOMPARE(s.cols, cols);
            if (loadedCols >= 0) QCOMPARE(s.loadedCols, loadedCols);
            QCOMPARE(s.bytes, bytes);
            // Unpacks the expected flags bit by bit. The value 2 of "sp" gives 0, 1, 0 and the
            // value 4 of "st.k" gives 0, 0, 1 for complex, sparse and scalar member.
            QCOMPARE(s.isComplex, flags & 1);
            QCOMPARE(s.isSparse, (flags >> 1) & 1);
            QCOMPARE(s.isScalarMember, (flags >> 2) & 1);
            QCOMPARE(s.isLocal, 0);
            // Only a structure comes without data. The empty matrix, type 200, reports 0 bytes but
            // must still have a pointer that is not null.
            QCOMPARE(s.data == nullptr, type == 19);
        }
        std::free(s.data);
        // A name that is not found and an empty sparse matrix fail silently. Of all the rows only
        // the procedure, which exists but cannot be shown, produces a report.
        QCOMPARE(messages.size(), reference == "pr" ? 1 : 0);
        if (reference == "pr") {
            QCOMPARE(messages[0].title, QString("Warning"));
            QCOMPARE(messages[0].text, QString("Cannot open proc in symbol editor."));
        }
    }

    // The same snapshot variable is loaded again and again, so its data must be freed before each
    // new load, or the earlier block would be lost.
    void snapshotContents() {
        SymbolSnapshot s;
        // Sparse entries: value, row, column, counted from 1.
        QCOMPARE(MatrixEditor::loadSymbol("sp", &s), 0);
        QCOMPARE(s.loadedRows, 100);
        for (int i = 0; i < 30; ++i) {
            QCOMPARE(s.data[i * 3], double(i + 1));
            QCOMPARE(s.data[i * 3 + 1], double(i + 1));
            QCOMPARE(s.data[i * 3 + 2], double(i + 1));
        }
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("spz", &s), 0);
        // Four numbers to an entry: real part, imaginary part, row, column. The first is 1 - 1i at
        // (1,1), the second 2 - 2i at (1,3). The comparison is of raw bytes, so no rounding is
        // forgiven.
        const double spz[] = {1, -1, 1, 1, 2, -2, 1, 3, 3, -3, 2, 2, 4, -4, 3, 1, 5, -5, 3, 3};
        QCOMPARE(std::memcmp(s.data, spz, sizeof spz), 0);
        std::free(s.data);
        // A scalar member and a scalar hold their values; the array its orders.
        QCOMPARE(MatrixEditor::loadSymbol("st.k", &s), 0);
        QCOMPARE(s.data[0], 1.0);
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("k", &s), 0);
        QCOMPARE(s.data[0], 2.5);
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("arr", &s), 0);
        // The orders 2, 3, 4 come first. Index 2 is therefore the last order, and index 3 the
        // first element of the array.
        QCOMPARE(s.data[0], 2.0);
        QCOMPARE(s.data[2], 4.0);
        QCOMPARE(s.data[3], 1.0);
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("sarr[2,1].a", &s), 0);
        QCOMPARE(s.data[0], 3.0);
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("s", &s), 0);
        // The text lies directly in the data block as bytes and ends with a zero, which is why "s"
        // counts 6 bytes for five letters and why the conversion to QByteArray needs no length.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.data)), QByteArray("hello"));
        std::free(s.data);
        // Dock titles of new windows.
        QCOMPARE(MatrixEditor::loadSymbol("a", &s), 0);
        QCOMPARE(MatrixEditor::symbolWindowTitle(s), QString("a - [3x4] - Matrix"));
        std::free(s.data);
        QCOMPARE(MatrixEditor::loadSymbol("sp", &s), 0);
        // This title counts the loaded table of entries, 30 x 3. Once a model has the snapshot,
        // the dock shows the matrix's own orders instead, as tableShapes checks with (100x100).
        QCOMPARE(MatrixEditor::symbolWindowTitle(s), QString("sp - [30x3] - Sparse Matrix"));
        std::free(s.data);
    }

    // ---- The table model.

    void cellTexts_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        // The codes stand for decimal 1, scientific 2, hexadecimal 3 and character 4. With full
        // set to true the text has 16 digits in place of the usual 6.
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QString>("text");
        QTest::newRow("decimal") << "a" << 0 << 0 << 1 << false << "0.333333";
        QTest::newRow("decimal, 16 digits") << "a" << 0 << 0 << 1 << true << "0.3333333333333333";
        QTest::newRow("six significant digits") << "a" << 2 << 3 << 1 << false << "12345.7";
        QTest::newRow("scientific") << "a" << 0 << 0 << 2 << false << "3.333333e-01";
        // The digits run from the highest byte to the lowest, which is the reverse of how a
        // little-endian machine stores them.
        QTest::newRow("hexadecimal") << "_t" << 0 << 0 << 3 << false << "0v3FF0000000000000";
        QTest::newRow("complex real part") << "c" << 0 << 0 << 1 << false << "1";
        QTest::newRow("complex imaginary part") << "c" << 0 << 1 << 1 << false << "-1";
        // Each complex column takes two table columns, real part then imaginary part. Table column
        // 2 is thus the real part of the second matrix column, and row 1 holds 4 - 4i there.
        QTest::newRow("complex second column") << "c" << 1 << 2 << 1 << false << "4";
        QTest::newRow("missing") << "m" << 0 << 0 << 1 << false << ".";
        // Asked for in hexadecimal, yet shown as INF: special values are written as words whatever
        // the format of the cell.
        QTest::newRow("infinity") << "m" << 0 << 1 << 3 << false << "INF";
        QTest::newRow("negative infinity") << "m" << 0 << 2 << 1 << false << "INF";
        QTest::newRow("string") << "s" << 0 << 0 << 4 << false << "hello";
        QTest::newRow("string array") << "sa" << 1 << 2 << 4 << false << "six";
        QTest::newRow("string array first") << "sa" << 0 << 0 << 4 << false << "one";
        QTest::newRow("sparse value") << "sp" << 4 << 0 << 1 << false << "5";
        QTest::newRow("complex sparse imaginary") << "spz" << 1 << 1 << 1 << false << "-2";
        QTest::newRow("array first slice") << "arr" << 2 << 3 << 1 << false << "12";
        // On a little-endian machine the number 2.5 begins with zero bytes. Read as characters it
        // ends before it starts, so the text is empty.
        QTest::newRow("character of a number") << "k" << 0 << 0 << 4 << false << "";
    }

    void cellTexts() {
        QFETCH(QString, reference);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, format);
        QFETCH(bool, full);
        QFETCH(QString, text);
        auto t = openTable(reference.toLocal8Bit().constData());
        QVERIFY(t != nullptr);
        t->model->setCellFormat(row, col, format);
        QCOMPARE(t->model->cellText(row, col, full, false), text);
    }

    void tableShapes() {
        // The expected columns are those of the table on screen, not of the symbol. A 2 x 2
        // complex matrix has four of them, a sparse matrix one for each part of an entry, and the
        // 2 x 3 x 4 array shows a single 3 x 4 slice. The title keeps the symbol's own orders.
        struct Case {
            const char *reference;
            int rows, cols;
            QStringList headers;
            const char *title;
        };
        const Case cases[] = {
            {"a", 3, 4, {"1", "2", "3", "4"}, "a - matrix (3x4)(auto)(sync)"},
            {"c", 2, 4, {"1", "i", "2", "i"}, "c - matrix (2x2)(auto)(sync)"},
            {"sp", 30, 3, {"Value", "Row", "Col"}, "sp - sparse matrix (100x100)(auto)(sync)"},
            {"spz", 5, 4, {"Real", "Imag", "Row", "Col"}, "spz - sparse matrix (3x3)(auto)(sync)"},
            {"arr", 3, 4, {"1", "2", "3", "4"}, "arr - array (2x3x4)(auto)(sync)"},
            {"e", 0, 0, {}, "e - empty(auto)(sync)"},
            {"s", 1, 1, {"1"}, "s - str (1x1)(auto)(sync)"},
            {"sa", 2, 3, {"1", "2", "3"}, "sa - str array (2x3)(auto)(sync)"},
            {"st.a", 3, 3, {"1", "2", "3"}, "st.a - matrix (3x3)(auto)(sync)"},
        };
        for (const Case &c : cases) {
            auto t = openTable(c.reference);
            QVERIFY2(t != nullptr, c.reference);
            QCOMPARE(t->model->rowCount(), c.rows);
            QCOMPARE(t->model->columnCount(), c.cols);
            QStringList headers;
            for (int i = 0; i < c.cols; ++i) headers << t->model->headerData(i, Qt::Horizontal).toString();
            QCOMPARE(headers, c.headers);
            // This holds for "e" as well, which has no rows at all, so the header text must not
            // depend on the row existing.
            QCOMPARE(t->model->headerData(0, Qt::Vertical).toString(), QString("1"));
            QCOMPARE(t->dock->windowTitle(), QString(c.title));
        }
    }

    void edits_data() {
        // Each row types into the first cell of _t, which holds 1.0. "stored" is what the cell's
        // bytes must be afterwards, so a refused entry expects the bytes of 1.0 again.
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        const QByteArray one = doubleBytes(1.0);
        QTest::newRow("decimal") << 1 << "2.5" << true << doubleBytes(2.5) << "2.5";
        QTest::newRow("decimal, no number") << 1 << "abc" << false << one << "1";
        // "1.0" is a proper number but has the same bits as the cell. An entry that changes
        // nothing counts as not accepted and leaves no undo step.
        QTest::newRow("decimal, unchanged") << 1 << "1.0" << false << one << "1";
        QTest::newRow("scientific") << 2 << "-3" << true << doubleBytes(-3) << "-3.000000e+00";
        QTest::newRow("hex 0v") << 3 << "0v4000000000000000" << true << doubleBytes(2.0) << "0v4000000000000000";
        QTest::newRow("hex 0V") << 3 << "0V4000000000000000" << true << doubleBytes(2.0) << "0v4000000000000000";
        QTest::newRow("hex bare") << 3 << "4000000000000000" << true << doubleBytes(2.0) << "0v4000000000000000";
        // Missing digits are filled with zeros on the left, so "1" is the integer 1 in the lowest
        // byte. That byte comes first in memory on a little-endian machine.
        QTest::newRow("hex short") << 3 << "1" << true << QByteArray("\x01\0\0\0\0\0\0\0", 8) << "0v0000000000000001";
        QTest::newRow("hex unchanged") << 3 << "3FF0000000000000" << false << one << "0v3FF0000000000000";
        // A cell has room for eight characters and the rest is cut off. All eight are used, so no
        // closing zero follows, and reading the cell must stop at the eighth byte.
        QTest::newRow("character, long") << 4 << "abcdefghij" << true << QByteArray("abcdefgh") << "abcdefgh";
        // The unused bytes are set to zero, so nothing of the old 1.0 remains behind the two
        // letters.
        QTest::newRow("character, short") << 4 << "ab" << true << QByteArray("ab\0\0\0\0\0\0", 8) << "ab";
        QTest::newRow("missing value") << 1 << "." << true << QByteArray(reinterpret_cast<const char *>(&MISSING_BITS), 8)
                                       << ".";
    }

    void edits() {
        QFETCH(int, format);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        auto t = openTable("_t");
        QVERIFY(t != nullptr);
        MoxelTableModel *m = t->model;
        // The signal is watched from the start, but only signals sent by the edit matter. Whatever
        // setCellFormat() sends is cleared away before the value is typed.
        QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
        m->setCellFormat(0, 0, format);
        changed.clear();
        QCOMPARE(m->setCellValue(0, 0, typed), accepted);
        QCOMPARE(cellBytes(m, 0, 0), stored);
        QCOMPARE(m->cellText(0, 0, false, false), shown);
        // An edit is a change like any other: the "." too.
        QCOMPARE(m->isModified(), accepted);
        // One accepted entry is one step on the undo stack. A refused one adds no step, sends no
        // dataChanged and leaves the title as it was.
        QCOMPARE(m->undoStack()->count(), accepted ? 1 : 0);
        QCOMPARE(changed.isEmpty(), !accepted);
        QCOMPARE(t->dock->windowTitle().endsWith("(out-of-sync)*"), accepted);
        if (accepted) {
            // Undone back to the workspace's value, the table is in sync
            // and has nothing to save; redone, it differs again.
            m->undoStackUndoAction();
            QCOMPARE(cellBytes(m, 0, 0), doubleBytes(1.0));
            QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)"));
            QVERIFY(!m->isModified() && m->isInSync());
            m->undoStackRedoAction();
            QCOMPARE(cellBytes(m, 0, 0), stored);
            QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(out-of-sync)*"));
            QVERIFY(m->isModified() && !m->isInSync());
        }
    }

    // Undo and redo compare the whole table with the workspace: one cell
    // undone while another still differs stays out of sync; while the engine
    // runs nothing is compared.
    void undoComparesWithTheWorkspace() {
        // Two cells differ from the workspace and are undone one at a time. After the first undo
        // cell (0,0) still holds 7, so the table stays out of sync; the second undo makes all
        // cells equal again.
        auto t = openTable("_t");
        MoxelTableModel *m = t->model;
        QVERIFY(m->setCellValue(0, 0, "7"));
        QVERIFY(m->setCellValue(1, 1, "8"));
        m->undoStackUndoAction();
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(out-of-sync)*"));
        m->undoStackUndoAction();
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)"));
        SymbolHost::setEngineIdle(false);
        // With the gate shut the redo marks the table out of sync. The undo then restores the data
        // but cannot compare it, so the mark stays. The same pair of steps after the gate opens
        // clears it.
        m->undoStackRedoAction();
        m->undoStackUndoAction();
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(out-of-sync)*"));
        SymbolHost::setEngineIdle(true);
        m->undoStackRedoAction();
        m->undoStackUndoAction();
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)"));
    }

    void editRules() {
        // The four cells of m are a missing value, two infinities and 0, so the one ordinary
        // number lies at column 3.
        auto t = openTable("m");
        MoxelTableModel *m = t->model;
        // A cell holding 0 takes "abc" in the character format: the bytes differ.
        m->setCellFormat(0, 3, CELL_CHAR);
        QVERIFY(m->setCellValue(0, 3, "abc"));
        QCOMPARE(cellBytes(m, 0, 3), QByteArray("abc\0\0\0\0\0", 8));
        // A missing value and an infinity take no edits.
        QVERIFY(!m->setCellValue(0, 0, "5"));
        QVERIFY(!m->setCellValue(0, 1, "5"));
        QCOMPARE(m->cellText(0, 1, false, false), QString("INF"));
        // Only the edit role edits.
        QVERIFY(!m->setData(m->index(0, 3), "7", Qt::DisplayRole));
        // Undo with nothing to undo says so.
        m->undoStack()->clear();
        // The accepted "abc" had left a step on the stack, so the stack was emptied to reach the
        // case with nothing to undo. The request then changes no cell and only writes to the
        // status bar.
        m->undoStackUndoAction();
        QCOMPARE(t->window->statusBar()->currentMessage(), QString("Cannot undo"));
        m->undoStackRedoAction();
        QCOMPARE(t->window->statusBar()->currentMessage(), QString("Cannot redo"));
        // The status line shows the current cell at full precision.
        auto a = openTable("a");
        a->view->setCurrentIndex(a->model->index(0, 0));
        QCOMPARE(a->window->statusBar()->currentMessage(), QString("[0.3333333333333333]"));
    }

    void undoFollowsTheCurrentCell() {
        auto t = openTable("a");
        MoxelTableModel *m = t->model;
        const QByteArray before = cellBytes(m, 1, 2);
        m->setCellFormat(1, 2, CELL_HEX);
        // A NaN whose lowest bit is set. Text would show neither that bit nor its loss, so the
        // test compares bytes; the expected 0100...F87F is the typed number in little-endian
        // order.
        QVERIFY(m->setCellValue(1, 2, "0v7FF8000000000001"));
        // The current cell is moved away before each undo and redo. Otherwise it would already be
        // at (1,2), and the test could not see that the model brings it back.
        t->view->setCurrentIndex(m->index(0, 0));
        m->undoStackUndoAction();
        QCOMPARE(cellBytes(m, 1, 2), before);
        QCOMPARE(t->view->currentIndex(), m->index(1, 2));
        t->view->setCurrentIndex(m->index(0, 0));
        m->undoStackRedoAction();
        QCOMPARE(cellBytes(m, 1, 2), QByteArray::fromHex("010000000000F87F"));
        QCOMPARE(t->view->currentIndex(), m->index(1, 2));
    }

    // The array holds 1 to 24 in slices of 3 x 4 = 12 cells, so the second slice runs from 13 to
    // 24. The status bar shows the leading index, counted from 1. Stepping past either end leaves
    // the slice where it is.
    void slices() {
        auto t = openTable("arr");
        MoxelTableModel *m = t->model;
        QCOMPARE(m->cellText(0, 0, false, false), QString("1"));
        m->nextSlice();
        QCOMPARE(m->cellText(0, 0, false, false), QString("13"));
        QCOMPARE(m->cellText(2, 3, false, false), QString("24"));
        QCOMPARE(t->window->statusBar()->currentMessage(), QString("2"));
        m->nextSlice();  // the last slice stays
        QCOMPARE(m->cellText(0, 0, false, false), QString("13"));
        m->previousSlice();
        m->previousSlice();  // the first stays
        QCOMPARE(m->cellText(0, 0, false, false), QString("1"));
        QCOMPARE(t->window->statusBar()->currentMessage(), QString("1"));
        // Ctrl+Down on the view steps; on a matrix it is consumed and does nothing.
        QTest::keyClick(t->view, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(m->cellText(0, 0, false, false), QString("13"));
        auto a = openTable("a");
        QTest::keyClick(a->view, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(a->model->cellText(0, 0, false, false), QString("0.333333"));
    }

    void sliceStatusOfTwelveDimensions() {
        // Twelve dimensions of order 1: ten leading indices, all 1.
        SymbolSnapshot s{};
        // Built by hand. The data needs 12 orders and 1 element, 13 doubles, and setting them all
        // to 1 fills both parts. It comes from malloc because snapshot data is released with
        // std::free throughout.
        s.type = TYPE_ARRAY;
        s.rows = 12;
        s.cols = 1;
        s.bytes = (12 + 1) * 8;
        s.data = static_cast<double *>(std::malloc(size_t(s.bytes)));
        for (int i = 0; i < 13; ++i) s.data[i] = 1;
        std::strcpy(s.name, "z");
        QMainWindow window;
        MoxelTableModel m(s, &window);
        // There is only one slice, so the step goes nowhere but still writes the status. Nine of
        // the ten leading indices fit before the dots.
        m.nextSlice();
        QCOMPARE(window.statusBar()->currentMessage(), QString("1, 1, 1, 1, 1, 1, 1, 1, 1, ..."));
    }

    // ---- The view.

    void copyAndPaste() {
        auto t = openTable("a");
        MoxelTableView *v = t->view;
        MoxelTableModel *m = t->model;
        // The copy must ignore this format: the first field below is expected in decimal with 16
        // digits, although the cell itself shows scientific notation.
        m->setCellFormat(0, 0, CELL_SCIENTIFIC);
        // The bounding block of (1,1) and (2,3), in decimal at 16 digits.
        v->selectionModel()->clearSelection();
        v->selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select);
        v->selectionModel()->select(m->index(1, 2), QItemSelectionModel::Select);
        v->copySelectionToClipboard();
        // Only two cells are selected, yet the text covers rows 1 and 2 and columns 1 to 3,
        // including the four cells between them. Fields are parted by tabs, and each row, the last
        // one too, ends with a newline.
        QCOMPARE(QApplication::clipboard()->text(), QString("0.3333333333333333\t2\t3\n5\t6\t7\n"));
        // Paste 2 x 2 at (2,2) with a third field and a third line dropped at the edges.
        QApplication::clipboard()->setText("1\t2\n\n3\t4\t99\n5\t6\n7\n");
        // The paste starts at row 2, column 3. The blank line in the clipboard uses up no table
        // row, so "3, 4" lands directly below "1, 2". The 99 would fall into a fifth column, and
        // the lines with 5 and 7 below the last row.
        select(v, 1, 2, 1, 2);
        const int before = m->undoStack()->count();
        v->pasteClipboard();
        QCOMPARE(m->cellText(1, 2, false, false), QString("1"));
        QCOMPARE(m->cellText(1, 3, false, false), QString("2"));
        QCOMPARE(m->cellText(2, 2, false, false), QString("3"));
        QCOMPARE(m->cellText(2, 3, false, false), QString("4"));
        QVERIFY(messages.isEmpty());
        // All four cells make one step, so a single undo restores the whole block. Fields beyond
        // the edge are dropped without a report.
        QCOMPARE(m->undoStack()->count(), before + 1);
        m->undoStackUndoAction();
        QCOMPARE(m->cellText(1, 2, false, false), QString("7"));
        QCOMPARE(m->cellText(2, 3, false, false), QString("12345.7"));
        // Refusals name their line and field; the other fields are written.
        QApplication::clipboard()->setText("8\t\tx\n");
        // The clipboard line has three fields: 8, an empty one and x. The numbers in the report
        // are the line and field within the pasted text, not the cell: the refused field 2 was
        // meant for table column 3. All refusals share one report.
        select(v, 0, 1, 0, 1);
        v->pasteClipboard();
        QCOMPARE(m->cellText(0, 1, false, false), QString("8"));
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].title, QString("Error"));
        QCOMPARE(messages[0].text, QString("Failed to paste data to 1, 2\nFailed to paste data to 1, 3\n"));
        // Into a missing value: refused and reported.
        auto mm = openTable("m");
        messages.clear();
        QApplication::clipboard()->setText("3\n");
        select(mm->view, 0, 0, 0, 0);
        mm->view->pasteClipboard();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("Failed to paste data to 1, 1\n"));
    }

    void deleteAndKeys() {
        // Delete clears to 0 in decimal even without edit triggers; one undo step.
        auto t = openTable("a", false);
        MoxelTableModel *m = t->model;
        // Gives one of the four cells another format, to show that Delete also puts the format
        // back to decimal and not only the value to 0.
        m->setCellFormat(0, 0, CELL_HEX);
        select(t->view, 0, 0, 1, 1);
        QTest::keyClick(t->view, Qt::Key_Delete);
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) QCOMPARE(m->cellText(r, c, false, false), QString("0"));
        QCOMPARE(m->cellFormat(0, 0), 1);
        QCOMPARE(m->undoStack()->count(), 1);
        QTest::keyClick(t->view, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m->cellText(1, 1, false, false), QString("6"));
        // Clearing a string array's first string changes the cell, though
        // its entry (pool offset 0) reads 0 already.
        auto sa = openTable("sa", false);
        select(sa->view, 0, 0, 0, 0);
        QTest::keyClick(sa->view, Qt::Key_Delete);
        QCOMPARE(sa->model->cellText(0, 0, false, false), QString("0"));
        QVERIFY(sa->model->isModified());
        QCOMPARE(sa->dock->windowTitle(), QString("sa - str array (2x3)(auto)(out-of-sync)*"));
        // A letter key on a table without edit triggers opens no editor...
        t->view->setCurrentIndex(m->index(0, 1));
        QTest::keyClick(t->view, Qt::Key_A);
        QVERIFY(!t->view->isEditing());
        // ...but on an editable one opens it with the value at 16 digits, and
        // Escape closes it without a change.
        auto e = openTable("a");
        e->view->setCurrentIndex(e->model->index(0, 0));
        QTest::keyClick(e->view, Qt::Key_A);
        QVERIFY(e->view->isEditing());
        // While the editor is open the cell has 16 digits, so that an entry starts from the full
        // value. Closing the editor returns it to 6. Escape must leave the stored value alone, not
        // replace it with the shorter text.
        QCOMPARE(e->model->cellPrecision(0, 0), 16);
        auto *editor = e->view->indexWidget(e->model->index(0, 0));
        QVERIFY(editor != nullptr);
        QCOMPARE(qobject_cast<QLineEdit *>(editor)->text(), QString("0.3333333333333333"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!e->view->isEditing());
        QCOMPARE(e->model->cellPrecision(0, 0), 6);
        QCOMPARE(e->model->cellText(0, 0, true, false), QString("0.3333333333333333"));
        QVERIFY(!e->model->isModified());
        // Return commits a typed value.
        e->view->setCurrentIndex(e->model->index(0, 1));
        QTest::keyClick(e->view, Qt::Key_Return);
        QVERIFY(e->view->isEditing());
        // The editor has to be fetched again: the widget from before belonged to another cell and
        // was closed by Escape.
        editor = e->view->indexWidget(e->model->index(0, 1));
        qobject_cast<QLineEdit *>(editor)->setText("42");
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(e->model->cellText(0, 1, false, false), QString("42"));
        QCOMPARE(e->model->undoStack()->count(), 1);
    }

    void viewPreferences() {
        auto t = openTable("a");
        MatEdPreferences *p = t->view->preferencesDialog();
        // Scientific format with 3 digits turns one third into 3.333e-01. Nothing reaches the
        // table until applyPreferences() is called.
        p->formatButton(2)->setChecked(true);
        p->precisionField()->setText("3");
        p->updateCellSizeValues(80, 20);
        p->applyPreferences();
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("3.333e-01"));
        QCOMPARE(t->view->columnWidth(3), 80);
        QCOMPARE(t->view->rowHeight(2), 20);
        // A reload lays the table out again: format and precision start
        // afresh, the cell size stays; fitted cells are fitted again.
        t->model->loadVariable(false);
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("0.333333"));
        QCOMPARE(t->view->columnWidth(3), 80);
        QCOMPARE(t->view->rowHeight(2), 20);
        p->fitBox()->setChecked(true);
        p->applyPreferences();
        t->model->loadVariable(false);
        // The widths after the reload are kept and compared with what Qt itself computes for the
        // contents. The check that the last one is not 80 shows that the fixed width is really
        // gone.
        QList<int> fitted;
        for (int c = 0; c < 4; ++c) fitted.append(t->view->columnWidth(c));
        QVERIFY(fitted[3] != 80);
        t->view->resizeColumnsToContents();
        for (int c = 0; c < 4; ++c) QCOMPARE(t->view->columnWidth(c), fitted[c]);
        // A text table keeps the character format.
        auto s = openTable("sa");
        s->view->preferencesDialog()->formatButton(1)->setChecked(true);
        s->view->preferencesDialog()->applyPreferences();
        QCOMPARE(s->model->cellText(0, 1, false, false), QString("two"));
    }

    // ---- Preferences dialog.

    void preferencesDialog() {
        MatEdPreferences p;
        // The spy is attached before the load, because loading the global preferences must
        // announce itself exactly once.
        QSignalSpy changed(&p, &MatEdPreferences::preferencesChanged);
        p.loadGlobalPreferences();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(p.sizeText(), QString("100 x 30"));
        QCOMPARE(p.cellFormat(), 1);
        QCOMPARE(p.precision(), 6);
        QVERIFY(!p.isFitToData());
        p.show();
        QTest::mousePress(p.sizingArea(), Qt::LeftButton, {}, QPoint(80, 20));
        QTest::mouseRelease(p.sizingArea(), Qt::LeftButton, {}, QPoint(80, 20));
        QCOMPARE(p.sizeText(), QString("80 x 20"));
        // QRect built from two points includes both corners, so (1,1) to (80,20) is 80 wide and 20
        // high, the same as the text says.
        QCOMPARE(p.sizingArea()->rubberBand()->geometry(), QRect(QPoint(1, 1), QPoint(80, 20)));
        QVERIFY(!p.startingBand()->isVisible());
        // (QTest takes a null point for the widget's centre.)
        QMouseEvent corner(QEvent::MouseButtonPress, QPointF(0, 0), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(p.sizingArea(), &corner);
        // A click in the very corner would mean a size of 0 x 0. The smallest size is 1 x 1, so
        // the dialog keeps to that.
        QCOMPARE(p.sizeText(), QString("1 x 1"));
        // Precision that is no positive number: OK refuses, Apply applies 6.
        for (const char *bad : {"ab", "0"}) {
            messages.clear();
            p.precisionField()->setText(bad);
            // The size is valid at this point, so the precision is the only thing left to complain
            // about and exactly one report is due. precision() falls back to 6 for "ab" and for
            // "0" alike.
            p.doAccept();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].text, QString("Precision must be numeric"));
            QCOMPARE(p.precision(), 6);
        }
        // Cancel puts the remembered size back.
        p.updateCellSizeValues(100, 30);
        // Takes the state that reject() returns to. The later 55 x 44 must vanish from both the
        // text and the rubber band, since the two are shown side by side.
        p.rememberValues();
        p.updateCellSizeValues(55, 44);
        p.reject();
        QCOMPARE(p.sizeText(), QString("100 x 30"));
        QCOMPARE(p.sizingArea()->rubberBand()->geometry(), QRect(QPoint(1, 1), QPoint(100, 30)));
    }

    void preferencesFromSettings() {
        QSettings settings(QStringLiteral("Orvane Systems, Inc."), QStringLiteral("MOXEL"));
        settings.setValue("11/x64/Preferences/MtxCellWidth", 0);
        settings.setValue("11/x64/Preferences/MtxHexFormat", true);
        settings.setValue("11/x64/Preferences/MtxDecFormat", false);
        // Writes the values out, so that another QSettings object reading the same place finds
        // them.
        settings.sync();
        // With no provider set, the dialog reads the stored settings itself. The provider goes
        // back, and the settings are cleared, before the first check: a failing check leaves the
        // function at once, and later tests would otherwise run with these values.
        SymbolHost::setPreferencesProvider(nullptr);
        MatEdPreferences p;
        p.loadGlobalPreferences();
        SymbolHost::setPreferencesProvider([] { return MtxPreferences{}; });
        settings.clear();
        QCOMPARE(p.cellFormat(), 3);
        p.doAccept();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text,
                 QString("Invalid coordinates for cell size. Both height and width must be more than 0."));
        // With a usable size the second attempt is accepted. The number of messages stays at 1,
        // which shows that it raised no new report.
        p.updateCellSizeValues(10, 10);
        p.doAccept();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(p.result(), int(QDialog::Accepted));
    }

    // ---- The workspace link.

    void editSaveAndSync() {
        auto t = openTable("_t");
        auto copy = openTable("_t");
        // The second table on the same symbol gets a number, which appears at the end of its title
        // and tells the two windows apart.
        copy->model->setCopyNumber(1);
        QCOMPARE(copy->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)(1)"));
        MoxelTableModel *m = t->model;
        QVERIFY(m->setCellValue(1, 1, "9.5"));
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(out-of-sync)*"));
        t->window->saveSymbol();
        QCOMPARE(t->window->statusBar()->currentMessage(), QString("Saved Symbol _t"));
        // Asks the engine itself, not the model, whether the 9.5 arrived. Index 3 is row 2, column
        // 2.
        QCOMPARE(global(ws_, "_t", 3), 9.5);
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)"));
        // The other window on _t reloaded itself.
        QCOMPARE(copy->model->cellText(1, 1, false, false), QString("9.5"));
        QCOMPARE(copy->dock->windowTitle(), QString("_t - matrix (2x2)(auto)(sync)(1)"));
        // A scalar structure member is written into its record.
        auto k = openTable("st.k");
        QVERIFY(k->model->setCellValue(0, 0, "7"));
        // The member is then loaded afresh, so the 7 must come from the structure in the workspace
        // and not from the table just edited. The shared workspace keeps this value for the tests
        // below.
        k->model->saveSymbolModel();
        SymbolSnapshot s;
        QCOMPARE(MatrixEditor::loadSymbol("st.k", &s), 0);
        QCOMPARE(s.data[0], 7.0);
        std::free(s.data);
        QVERIFY(messages.isEmpty());
    }

    void unsavedEditsAreComparedNotReloaded() {
        // Two tables on the same symbol, one with an edit of its own. When the workspace changes,
        // the edited one must keep the 100 and only be marked, while the other takes over the new
        // values.
        auto edited = openTable("a");
        auto plain = openTable("a");
        QVERIFY(edited->model->setCellValue(0, 0, "100"));
        // The workspace's a changes to another value of the same shape.
        double values[12];
        for (int i = 0; i < 12; ++i) values[i] = -i;
        Matrix_t *mx = MOXEL_MakeMatrix(3, 4, values);
        QCOMPARE(MOXEL_CopyMatrixToGlobal(ws_, mx, "a"), 0);
        MOXEL_FreeMatrix(mx);
        MatrixEditor::reloadAutoReloadViews();
        QCOMPARE(edited->model->cellText(0, 0, false, false), QString("100"));
        QCOMPARE(edited->dock->windowTitle(), QString("a - matrix (3x4)(auto)(out-of-sync)*"));
        QCOMPARE(plain->model->cellText(0, 1, false, false), QString("-1"));
        QCOMPARE(plain->dock->windowTitle(), QString("a - matrix (3x4)(auto)(sync)"));
        // Without auto-reload the comparison marks it out of sync.
        plain->model->toggleAutoReload();
        QCOMPARE(plain->dock->windowTitle(), QString("a - matrix (3x4)(sync)"));
        // Element 5 counted along the rows of a 3 x 4 matrix is row 2, column 2, or cell (1,1) in
        // the model's counting from 0.
        values[5] = 55;
        mx = MOXEL_MakeMatrix(3, 4, values);
        QCOMPARE(MOXEL_CopyMatrixToGlobal(ws_, mx, "a"), 0);
        MOXEL_FreeMatrix(mx);
        MatrixEditor::reloadAutoReloadViews();
        // Out of sync but without the star, since the difference comes from the workspace and not
        // from an edit in this table. The old 3 x 4 values stay on screen until auto-reload is
        // switched on again, which reloads at once.
        QCOMPARE(plain->dock->windowTitle(), QString("a - matrix (3x4)(out-of-sync)"));
        plain->model->toggleAutoReload();
        QCOMPARE(plain->dock->windowTitle(), QString("a - matrix (3x4)(auto)(sync)"));
        QCOMPARE(plain->model->cellText(1, 1, false, false), QString("55"));
    }

    void refusedSavesAndGoneSymbols() {
        // A save can be refused because of the kind of symbol, before any question of whether it
        // exists. The empty matrix counts as having nothing loaded.
        struct Case {
            const char *reference;
            const char *text;
        };
        const Case cases[] = {
            {"s", "The save feature is not supported for strings and string arrays."},
            {"sa", "The save feature is not supported for strings and string arrays."},
            {"sp", "The save feature is not supported for sparse matrices."},
            {"e", "Please load a symbol first."},
        };
        for (const Case &c : cases) {
            messages.clear();
            auto t = openTable(c.reference);
            t->model->saveSymbolModel();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].title, QString("Unable to save"));
            QCOMPARE(messages[0].text, QString(c.text));
        }
        // The symbol gone: a session on an empty workspace finds nothing.
        auto t = openTable("_t");
        QVERIFY(t->model->setCellValue(0, 0, "3"));
        WorkspaceHandle_t *empty = MOXEL_CreateWorkspace("empty");
        uidebug_session *elsewhere = uidebug_create(empty, nullptr, 1);
        SymbolHost::setSession(elsewhere);
        messages.clear();
        // The result 1 reports a difference, here that the symbol is gone. The title then shows
        // 0x0 and drops the marks for auto-reload and edits.
        QCOMPARE(t->model->checkWorkspaceValue(), 1);
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (0x0)(out-of-scope)"));
        t->model->saveSymbolModel();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].title, QString("Error"));
        QCOMPARE(messages[0].text, QString("Symbol _t does not exist"));
        // So does a table whose reload found nothing, which holds no data.
        t->model->loadVariable(false);
        QCOMPARE(t->dock->windowTitle(), QString("_t - matrix (0x0)(out-of-scope)"));
        messages.clear();
        t->model->saveSymbolModel();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, SymbolHost::MessageKind::Critical);
        QCOMPARE(messages[0].text, QString("Symbol _t does not exist"));
        // Back in the workspace but not reloaded: nothing to write yet.
        SymbolHost::setSession(session_);
        messages.clear();
        t->model->saveSymbolModel();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].title, QString("Unable to save"));
        QCOMPARE(messages[0].text, QString("Please load a symbol first."));
        SymbolHost::setSession(elsewhere);
        // This session finds no a, so openTable() returns null and does not dereference anything.
        // The table used below is opened again with the proper session in place.
        auto u = openTable("a");
        SymbolHost::setSession(session_);
        u = openTable("a");
        QVERIFY(u->model->setCellValue(0, 0, "3"));
        SymbolHost::setSession(elsewhere);
        messages.clear();
        u->model->saveSymbolModel();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].title, QString("Error"));
        QCOMPARE(messages[0].text, QString("Symbol a does not exist"));
        // Auto-reload switched on reloads at once and reports the failure.
        messages.clear();
        // The first call switches auto-reload off and is silent. The second switches it on, which
        // reloads right away and fails, so one report is expected from the two.
        u->model->toggleAutoReload();
        u->model->toggleAutoReload();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("Error loading variable a"));
        QCOMPARE(u->dock->windowTitle(), QString("a - matrix (0x0)(out-of-scope)"));
        // The proper session goes back before the other is destroyed, so that the tables still
        // open at the end of the function do not meet a session that is gone.
        SymbolHost::setSession(session_);
        uidebug_destroy(elsewhere);
        MOXEL_FreeWorkspace(empty);
    }

    void engineGate() {
        auto t = openTable("_t");
        QVERIFY(t->model->setCellValue(0, 0, "31"));
        // Read from the engine before the gate is shut, as the value to compare with once the
        // attempts below are over.
        const double before = global(ws_, "_t", 0);
        SymbolHost::setEngineIdle(false);
        SymbolSnapshot s;
        // While the engine is busy a load answers -1, as for an unknown name, but without a
        // report. The snapshot comes back with null pointers, so there is nothing to free.
        QCOMPARE(MatrixEditor::loadSymbol("_t", &s), -1);
        QVERIFY(s.value == nullptr && s.data == nullptr);
        t->model->saveSymbolModel();
        t->model->loadVariable(true);
        // The result 0 does not mean that the values agree: the cell holds 31 and the workspace
        // does not. With the gate shut no comparison takes place.
        QCOMPARE(t->model->checkWorkspaceValue(), 0);
        MatrixEditor::reloadAutoReloadViews();
        SymbolHost::setEngineIdle(true);
        QVERIFY(messages.isEmpty());
        QCOMPARE(global(ws_, "_t", 0), before);
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("31"));
        QVERIFY(t->model->isModified());
    }

    void engineGateWhileACommandRuns() {
        // A workspace whose program is still running while the GUI looks.
        WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("running");
        ProgramHandle_t *waiting = MOXEL_LoadProgram(ws, WAITING_PROGRAM);
        QVERIFY(waiting != nullptr);
        uidebug_session *session = uidebug_create(ws, nullptr, 1);
        SymbolHost::setSession(session);
        auto t = openTable("x");
        QVERIFY(t != nullptr);
        QVERIFY(t->model->setCellValue(0, 0, "7"));
        // The shell shuts the gate before it hands the command over.
        SymbolHost::setEngineIdle(false);
        // Written on the engine's thread and read on this one only after join(), so the two
        // accesses cannot overlap.
        int result = -1;
        std::thread engine([&] {
            MOXEL_SetInputCharWaitHook(waitForKey);
            result = MOXEL_Execute(waiting);
            MOXEL_SetInputCharWaitHook(nullptr);
        });
        // Passes once the program stands at its key read, or fails after ten minutes. Between here
        // and keyGiven.release() the engine is certain to be in the middle of a run, which is the
        // state the calls below are to meet.
        QVERIFY(keyWaiting.tryAcquire(1, 10 * 60 * 1000));
        SymbolSnapshot s;
        QCOMPARE(MatrixEditor::loadSymbol("x", &s), -1);
        QVERIFY(s.value == nullptr && s.data == nullptr);
        // Save, reload, comparison and auto-reload are all tried against the running program. None
        // may touch the engine or report anything, and the edit of 7 must survive them.
        t->window->saveSymbol();
        t->window->reloadSymbol();
        QCOMPARE(t->model->checkWorkspaceValue(), 0);
        MatrixEditor::reloadAutoReloadViews();
        keyGiven.release();
        // The gate opens only after the thread has ended. Opened earlier, the symbol editor could
        // read the workspace while the program was still changing it.
        engine.join();
        SymbolHost::setEngineIdle(true);
        QCOMPARE(result, 0);
        QVERIFY(messages.isEmpty());
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("7"));
        QCOMPARE(t->dock->windowTitle(), QString("x - matrix (1x1)(auto)(out-of-sync)*"));
        double x = 0;
        QCOMPARE(MOXEL_GetDouble(ws, &x, "x"), 0);
        QCOMPARE(x, 42.0);
        // Idle again: the comparison sees the run's x.
        QCOMPARE(MatrixEditor::loadSymbol("x", &s), 0);
        QCOMPARE(s.data[0], 42.0);
        std::free(s.data);
        // The table goes first, then the session it worked with is replaced and destroyed, and
        // last the program and its workspace.
        t.reset();
        SymbolHost::setSession(session_);
        uidebug_destroy(session);
        MOXEL_FreeProgram(waiting);
        MOXEL_FreeWorkspace(ws);
    }

    void localsOfADebugSession() {
        WorkspaceHandle_t *ws = MOXEL_CreateWorkspace("debugged");
        ProgramHandle_t *program = MOXEL_LoadProgram(ws, DEBUGGED_PROGRAM);
        QVERIFY(program != nullptr);
        uidebug_session *session = uidebug_create(ws, nullptr, 1);
        SymbolHost::setSession(session);
        QCOMPARE(uidebug_start_session(session, program), 0);
        // Step to line 11 of p: its local x holds the column {1, 2}.
        for (int steps = 0; steps < 10 && uidebug_get_line(session) != 11; ++steps)
            QCOMPARE(uidebug_step_into(session, 1), 0);
        // The loop gives up after ten steps, so this check tells whether the line was reached or
        // the steps ran out. At depth 1 the debugger is inside the called procedure and not in the
        // main program.
        QCOMPARE(uidebug_get_line(session), 11);
        QCOMPARE(uidebug_call_depth(session), 1);
        auto t = openTable("x");
        QVERIFY(t != nullptr);
        QCOMPARE(t->model->snapshot().isLocal, 1);
        QCOMPARE(t->dock->windowTitle(), QString("x - matrix (2x1)(auto)(local)(sync)"));
        // The tool tip finds the same local as the table. Only its first line is compared, which
        // holds the name, the orders and the mark for a local.
        QCOMPARE(MatrixEditor::symbolToolTipText("x").section('\n', 0, 0), QString("x - (2x1)(local)"));
        // Written back at the current depth: the frame's block is replaced.
        QVERIFY(t->model->setCellValue(1, 0, "20"));
        t->model->saveSymbolModel();
        int32_t local = 0;
        const matdesc *x = resolve_symbol_reference(session, "x", &local, nullptr);
        QCOMPARE(local, 1);
        // Element 1 of the column is the second row, the one just edited. The flags must still
        // call the block a frame's own at depth 1, so the save did not turn the local into a
        // global.
        QCOMPARE(x->data[1], 20.0);
        QCOMPARE(md_state(x->flags), uint32_t(STATE_FRAME));
        QCOMPARE(md_depth(x->flags), 1u);
        QCOMPARE(t->dock->windowTitle(), QString("x - matrix (2x1)(auto)(local)(sync)"));
        QVERIFY(messages.isEmpty());
        QCOMPARE(uidebug_continue(session), int(UIDEBUG_ENDED));
        uidebug_end_session(session);
        // After the session the global x is found again.
        MatrixEditor::reloadAutoReloadViews();
        // The table stayed open while the local x disappeared. Its name now leads to the global x,
        // a single 5, which also shows that saving 20 into the local left the global alone.
        QCOMPARE(t->dock->windowTitle(), QString("x - matrix (1x1)(auto)(sync)"));
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("5"));
        t.reset();
        SymbolHost::setSession(session_);
        uidebug_destroy(session);
        MOXEL_FreeProgram(program);
        MOXEL_FreeWorkspace(ws);
    }

    // ---- Symbol window, dock and structure browser.

    void structureBrowser() {
        auto t = openTable("st");
        QTreeWidget *tree = t->window->structTree();
        QVERIFY(tree != nullptr);
        QTreeWidgetItem *top = tree->topLevelItem(0);
        QCOMPARE(top->text(0), QString("st (struct)"));
        QStringList labels;
        for (int i = 0; i < top->childCount(); ++i) labels << top->child(i)->text(0);
        // The order is that of the members in the structure. A string's number counts its closing
        // zero, so "abcd" is [5], and a scalar shows no orders at all.
        QCOMPARE(labels, QStringList({"a [3x3] (matrix)", "t [5] (string)", "k (scalar)"}));
        // Opening a matrix member makes the table editable; a string read-only.
        t->window->addSymbolTable(top->child(0), 0);
        // The window has one table, which now changes over to the clicked member. The same model
        // and view are used again under the new path.
        QCOMPARE(t->model->symbolName(), QString("st.a"));
        QCOMPARE(t->model->rowCount(), 3);
        QVERIFY(t->view->editTriggers() & QAbstractItemView::DoubleClicked);
        t->window->addSymbolTable(top->child(1), 0);
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("abcd"));
        QCOMPARE(t->view->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void structureArrays() {
        auto t = openTable("sarr");
        QTreeWidget *tree = t->window->structTree();
        QTreeWidgetItem *top = tree->topLevelItem(0);
        // Before an element is chosen, the browser stands at [1,1] and lists the members of that
        // element.
        QCOMPARE(top->text(0), QString("sarr[1,1] (2x2) (struct)"));
        QCOMPARE(top->child(0)->text(0), QString("a [1x2] (matrix)"));
        QTreeWidgetItem *b = top->child(1);
        QCOMPARE(b->text(0), QString("b[1,1] (2x2) (struct)"));
        QCOMPARE(b->child(0)->text(0), QString("x [1x1] (matrix)"));
        // Bad answers of the index prompt.
        struct Bad {
            const char *answer;
            const char *message;
        };
        const Bad bad[] = {
            {"3,1", "Array index out of bounds."},
            {"0,1", "Array index out of bounds."},
            {"2", "Invalid indice format. Please enter as 1,1"},
            {"x,1", "First index is not a number"},
            {"1,y", "Second index is not a number"},
        };
        // changeStructIndices() works on the tree's current item, so the item has to be made
        // current before each call.
        tree->setCurrentItem(top);
        for (const Bad &c : bad) {
            messages.clear();
            // The hook takes the reply out of the list, so it is set anew for each case. After a
            // refusal the item must still show [1,1].
            answers = QStringList{c.answer};
            t->window->changeStructIndices();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].text, QString(c.message));
            QCOMPARE(top->text(0), QString("sarr[1,1] (2x2) (struct)"));
        }
        // Element 2,2 of b, then element 2,1 of sarr: b keeps 2,2.
        tree->setCurrentItem(b);
        answers = QStringList{"2,2"};
        t->window->changeStructIndices();
        QCOMPARE(b->text(0), QString("b[2,2] (2x2) (struct)"));
        t->window->addSymbolTable(b->child(0), 0);
        // The path is put together from the indices chosen at each level above the member, so both
        // [1,1] and [2,2] appear in it.
        QCOMPARE(t->model->symbolName(), QString("sarr[1,1].b[2,2].x"));
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("14"));
        tree->setCurrentItem(top);
        answers = QStringList{"2,1"};
        t->window->changeStructIndices();
        QCOMPARE(top->text(0), QString("sarr[2,1] (2x2) (struct)"));
        // The child is fetched again after the change of element, so the checks look at the tree
        // as it stands now.
        b = top->child(1);
        QCOMPARE(b->text(0), QString("b[2,2] (2x2) (struct)"));
        t->window->addSymbolTable(top->child(0), 0);
        QCOMPARE(t->model->symbolName(), QString("sarr[2,1].a"));
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("3"));
        t->window->addSymbolTable(b->child(0), 0);
        QCOMPARE(t->model->symbolName(), QString("sarr[2,1].b[2,2].x"));
        QCOMPARE(t->model->cellText(0, 0, false, false), QString("34"));
        // The member is editable and saves go to it.
        QVERIFY(t->model->setCellValue(0, 0, "-34"));
        t->model->saveSymbolModel();
        SymbolSnapshot s;
        // Loading by the full path shows that the -34 went into that one nested element.
        QCOMPARE(MatrixEditor::loadSymbol("sarr[2,1].b[2,2].x", &s), 0);
        QCOMPARE(s.data[0], -34.0);
        std::free(s.data);
        // A member path that no longer resolves.
        SymbolHost::setSession(nullptr);
        // The session was just taken away, so no path resolves any more. One report is expected;
        // init() sets the session again for the next test.
        messages.clear();
        t->window->addSymbolTable(top->child(0), 0);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("Could not open symbol"));
    }

    void dockMenusAndClosing() {
        auto t = openTable("a");
        QMainWindow host;
        host.addDockWidget(Qt::RightDockWidgetArea, t->dock);
        host.show();
        QSignalSpy focus(t->dock, &MSymDockWidget::receivingFocus);
        t->dock->setFloating(true);
        // Docking and floating are completed through events, so the test keeps polling and does
        // not check at once. The menus belong to the window only while it floats; docked, its menu
        // bar is empty.
        QTRY_VERIFY(t->dock->menusShown());
        QStringList menus;
        for (QAction *a : t->window->menuBar()->actions()) menus << a->text();
        QCOMPARE(menus, QStringList({"&Symbols", "&Preferences"}));
        t->dock->setFloating(false);
        QTRY_VERIFY(!t->dock->menusShown());
        QVERIFY(t->window->menuBar()->actions().isEmpty());
        t->view->setFocus();
        QTRY_VERIFY(focus.count() > 0);
        // Closing frees the table; the workspace value stays.
        QSignalSpy gone(t->dock, &MSymDockWidget::needDeletion);
        // Becomes null by itself when the dock is destroyed, which shows the deletion without
        // touching a dead object.
        QPointer<MSymDockWidget> dock = t->dock;
        t->dock->close();
        QCOMPARE(gone.count(), 1);
        // The dock announces its end inside close() but is destroyed later, from the event loop.
        // In between, the model can still be asked, and it has already let go of its data.
        QCOMPARE(t->model->rowCount(), 0);
        QVERIFY(t->model->snapshot().data == nullptr);
        QTRY_VERIFY(dock.isNull());
        // The dock has destroyed itself, so OpenTable's destructor must not delete it a second
        // time.
        t->dock = nullptr;
        SymbolSnapshot s;
        QCOMPARE(MatrixEditor::loadSymbol("a", &s), 0);
        QCOMPARE(s.rows, 3);
        std::free(s.data);
    }

    // ---- The data page: tree, tool tips and symbol windows.

    void pageAtStartUp() {
        MatrixEditor page;
        QTreeWidgetItem *root = page.tree()->topLevelItem(0);
        QCOMPARE(root->text(0), QString("Active Symbols"));
        QVERIFY(root->isExpanded());
        // Six categories exist from the start. The seventh, "Control Vars", appears only when the
        // tree is filled, as symbolTree shows.
        QCOMPARE(childTexts(root), QStringList({"Matrices", "Arrays", "Sparse Matrices", "Strings", "String Arrays",
                                                "Structures"}));
        QVERIFY(!page.preferencesAction()->isEnabled());
        QCOMPARE(page.windowTitle(), QString("Symbol Editor"));
        // Page commands without a window.
        page.closeActiveWindow();
        page.undo();
        page.saveSymbol();
        // Of the three commands, only the save reports that there is no window; closing and undo
        // pass silently.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("No active symbol window"));
    }

    void symbolTree() {
        FreshWorkspace fresh;
        MatrixEditor page;
        page.populateSymbolTree();
        QTreeWidgetItem *root = page.tree()->topLevelItem(0);
        QCOMPARE(childTexts(root), QStringList({"Matrices", "Arrays", "Sparse Matrices", "Strings", "String Arrays",
                                                "Structures", "Control Vars"}));
        // Names are sorted within their category. Orders are given only where the symbol has them,
        // and the procedure pr is listed in none of the categories.
        QCOMPARE(childTexts(root->child(0)), QStringList({"a[3x4]", "c[2x2] (complex)", "e (empty)", "k (scalar)",
                                                          "m[1x4]"}));
        QCOMPARE(childTexts(root->child(1)), QStringList({"arr[2x3x4]"}));
        QCOMPARE(childTexts(root->child(2)), QStringList({"sp[100x100] 99 ", "spe (empty)", "spz[3x3] 44  (complex)"}));
        QCOMPARE(childTexts(root->child(3)), QStringList({"s[6]"}));
        QCOMPARE(childTexts(root->child(4)), QStringList({"sa[2x3]"}));
        QCOMPARE(childTexts(root->child(5)), QStringList({"sarr[2x2]", "st[1x1]"}));
        // _t is a 2 x 2 matrix too, but it is listed here and not under "Matrices".
        QCOMPARE(childTexts(root->child(6)), QStringList({"_t[2x2]"}));
        // Previews: at most 5 x 5, six decimals fitted to 10 characters.
        const QTreeWidgetItem *a = root->child(0)->child(0);
        QCOMPARE(a->childCount(), 3);
        QCOMPARE(a->child(0)->text(0), QString("0.333333  \t2.000000  \t3.000000  \t4.000000  "));
        // Each cell is exactly ten characters wide. "10.000000" gets one space, while 12345.678901
        // is too long, so seven characters are kept and three dots follow.
        QCOMPARE(a->child(2)->text(0), QString("9.000000  \t10.000000 \t11.000000 \t12345.6..."));
        QCOMPARE(a->child(0)->font(0).family(), QString("Courier New"));
        QCOMPARE(a->child(0)->font(0).pixelSize(), 10);
        QCOMPARE(root->child(0)->child(1)->child(0)->text(0),
                 QString("1.000000  \t-1.000000 \t2.000000  \t-2.000000 "));
        QCOMPARE(root->child(0)->child(2)->childCount(), 0);
        QCOMPARE(root->child(0)->child(3)->child(0)->text(0), QString("2.500000  "));
        QCOMPARE(root->child(0)->child(4)->child(0)->text(0),
                 QString(".         \tINF       \tINF       \t0.000000  "));
        const QTreeWidgetItem *arr = root->child(1)->child(0);
        // Three rows for a three-dimensional array: the preview shows only its first 3 x 4 slice,
        // ending with 12.
        QCOMPARE(arr->childCount(), 3);
        QCOMPARE(arr->child(2)->text(0), QString("9.000000  \t10.000000 \t11.000000 \t12.000000 "));
        const QTreeWidgetItem *sp = root->child(2)->child(0);
        // The preview stops at five of the 30 entries, and each row shows value, row and column.
        QCOMPARE(sp->childCount(), 5);
        QCOMPARE(sp->child(4)->text(0), QString("5.000000  \t5.000000  \t5.000000  "));
        QCOMPARE(root->child(3)->child(0)->child(0)->text(0), QString("\"hello     \""));
        QCOMPARE(root->child(4)->child(0)->child(1)->text(0),
                 QString("\"four      \"\t\"five      \"\t\"six       \""));
        const QTreeWidgetItem *st = root->child(5)->child(1);
        QCOMPARE(childTexts(st), QStringList({"a [3x3] (matrix)", "t [5] (string)", "k (scalar)"}));
        const QTreeWidgetItem *sarr = root->child(5)->child(0);
        QCOMPARE(childTexts(sarr), QStringList({"a [1x2] (matrix)", "b[1,1] (2x2) (struct)"}));
        QCOMPARE(childTexts(sarr->child(1)), QStringList({"x [1x1] (matrix)"}));
        QCOMPARE(MatrixEditor::previewCell(MatrixEditor::previewNumber(12345.678901), false), QString("12345.6..."));
        QCOMPARE(MatrixEditor::previewCell(MatrixEditor::previewNumber(1), false), QString("1.000000  "));
    }

    void treeExpandedStates() {
        FreshWorkspace fresh;
        MatrixEditor page;
        page.populateSymbolTree();
        QTreeWidgetItem *root = page.tree()->topLevelItem(0);
        root->child(1)->setExpanded(true);             // "Arrays"
        root->child(0)->setExpanded(true);             // "Matrices"
        root->child(0)->child(0)->setExpanded(true);   // a
        root->child(0)->child(3)->setExpanded(true);   // k
        root->child(0)->child(3)->setExpanded(false);  // k again
        page.populateSymbolTree();
        // Filling the tree replaces its items, so root is fetched anew. The open branches must
        // have been remembered by name: k was opened and closed again and has to stay closed.
        root = page.tree()->topLevelItem(0);
        QVERIFY(root->child(1)->isExpanded());
        QVERIFY(!root->child(2)->isExpanded());
        QVERIFY(root->child(0)->child(0)->isExpanded());
        QVERIFY(!root->child(0)->child(3)->isExpanded());
        QVERIFY(!root->child(0)->child(0)->child(0)->isExpanded());
        // Category view: only the categories; symbol view: categories with
        // symbols open, symbols closed.
        page.treeExpandCategories();
        QVERIFY(root->isExpanded());
        QVERIFY(!root->child(0)->isExpanded());
        page.treeExpandSymbols();
        QVERIFY(root->child(0)->isExpanded());
        QVERIFY(root->child(5)->isExpanded());
        QVERIFY(!root->child(0)->child(0)->isExpanded());
        // Double clicks: a category toggles, a preview row does nothing.
        page.checkAddTable(root->child(3), 0);
        // treeExpandSymbols() had left "Strings" open, so the double click closes it.
        QVERIFY(!root->child(3)->isExpanded());
        page.checkAddTable(root->child(0)->child(0)->child(0), 0);
        // symbolDocks belongs to the class and not to one page, so it would also hold docks left
        // over from an earlier test. An empty list here shows that the click on a preview row
        // opened nothing.
        QVERIFY(MatrixEditor::symbolDocks.isEmpty());
        page.checkAddTable(root->child(0)->child(0), 0);
        QCOMPARE(MatrixEditor::symbolDocks.size(), 1);
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks[0])->symbolName(), QString("a"));
    }

    void toolTips() {
        FreshWorkspace fresh;
        fresh.put("big", 30, 30);
        // A blank cell in the same width as the values. It fills the corner above the row numbers
        // and keeps the column headings in line.
        const QString blank = MatrixEditor::previewCell(QString(), false);
        QCOMPARE(MatrixEditor::symbolToolTipText("c"),
                 QString("c - (2x2)\n\n") + blank + "\t1         \t2         \t3         \t4         \t\n" +
                     "1\t1.000000  \t-1.000000 \t2.000000  \t-2.000000 \n" +
                     "2\t3.000000  \t-3.000000 \t4.000000  \t-4.000000 \n");
        // A tool tip is the title, a blank line, the headings and then the rows, so the headings
        // are part 2 counted from 0.
        QCOMPARE(MatrixEditor::symbolToolTipText("sp").section('\n', 2, 2),
                 blank + "\tValue     \tRow       \tCol       \t");
        QCOMPARE(MatrixEditor::symbolToolTipText("spz").section('\n', 2, 2),
                 blank + "\tReal      \tImag      \tRow       \tCol       \t");
        QVERIFY(MatrixEditor::symbolToolTipText("arr").startsWith("arr - (2x3x4)\n\n"));
        QCOMPARE(MatrixEditor::symbolToolTipText("e"), QString("e - (1x1)\n\nInvalid"));
        QCOMPARE(MatrixEditor::symbolToolTipText("s").section('\n', 3, 3), QString("1\t\"hello     \""));
        // 20 x 20 of a 30 x 30 matrix.
        const QStringList lines = MatrixEditor::symbolToolTipText("big").split('\n');
        QCOMPARE(lines[0], QString("big - (30x30)"));
        QCOMPARE(lines.size(), 2 + 21 + 1);
        QCOMPARE(lines[22].split('\t').size(), 21);
        QCOMPARE(lines[22].split('\t').first(), QString("20"));
        QCOMPARE(lines[22].split('\t').last(), QString("590.000000"));
        // Nothing for structures, procedures and unknown names; nothing while
        // the engine runs.
        for (const char *none : {"st", "pr", "nosuch"}) QCOMPARE(MatrixEditor::symbolToolTipText(none), QString());
        QVERIFY(messages.isEmpty());
        SymbolHost::setEngineIdle(false);
        QCOMPARE(MatrixEditor::symbolToolTipText("c"), QString());
        SymbolHost::setEngineIdle(true);
        // A tool tip event on a symbol of the tree shows its values.
        MatrixEditor page;
        // The page must be shown with its branches open, since an item inside a closed branch has
        // no rectangle to point at.
        page.resize(600, 800);
        page.show();
        page.populateSymbolTree();
        page.tree()->expandAll();
        QTreeWidgetItem *matrices = page.tree()->topLevelItem(0)->child(0);
        QTreeWidgetItem *c = nullptr;
        for (int i = 0; i < matrices->childCount(); ++i)
            if (matrices->child(i)->text(0).startsWith("c[")) c = matrices->child(i);
        QVERIFY(c != nullptr);
        const QPoint at = page.tree()->visualItemRect(c).center();
        // The event goes to the viewport, the widget that item rectangles are measured in. It
        // carries the position twice, in the viewport and on the screen.
        QHelpEvent help(QEvent::ToolTip, at, page.tree()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page.tree()->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), MatrixEditor::symbolToolTipText("c"));
        QToolTip::hideText();
    }

    void pageWindows() {
        FreshWorkspace fresh;
        fresh.put("w23", 2, 3);
        fresh.put("w50", 50, 50);
        MatrixEditor page;
        // Opens by a name in another case; the title then shows the workspace's own spelling. The
        // later request for "a" must recognise this window and not open a second one.
        page.addNewTable("A");
        QCOMPARE(MatrixEditor::symbolDocks.size(), 1);
        QVERIFY(page.preferencesAction()->isEnabled());
        MSymDockWidget *first = MatrixEditor::symbolDocks[0];
        QCOMPARE(first->windowTitle(), QString("a - matrix (3x4)(auto)(sync)"));
        QVERIFY(MatrixEditor::modelOf(first) != nullptr);
        page.addNewTable("a");  // focuses the first
        QCOMPARE(MatrixEditor::symbolDocks.size(), 1);
        // Copies are numbered 1, 2, and a closed number is given again.
        page.addNewTable("a", true);
        page.addNewTable("a", true);
        QCOMPARE(MatrixEditor::symbolDocks.size(), 3);
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks[1])->copyNumber(), 1u);
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks[2])->copyNumber(), 2u);
        QCOMPARE(MatrixEditor::symbolDocks[2]->windowTitle(), QString("a - matrix (3x4)(auto)(sync)(2)"));
        QPointer<MSymDockWidget> copy1 = MatrixEditor::symbolDocks[1];
        copy1->close();
        QCOMPARE(MatrixEditor::symbolDocks.size(), 2);
        page.addNewTable("a", true);
        // Number 2 is still open, so the new copy fills the gap at 1 and does not go on to 3.
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks.last())->copyNumber(), 1u);
        // Without the first view, a copy is the first view.
        first->close();
        page.addNewTable("a", true);
        // A copy number of 0 marks the first view, whose title carries no number.
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks.last())->copyNumber(), 0u);
        // A member path is compared up to its "[".
        page.addNewTable("sarr[1,1].a");
        const int open = MatrixEditor::symbolDocks.size();
        // A window on a member of sarr is already open, so asking for sarr itself brings up that
        // one and the number of docks stays the same.
        page.addNewTable("sarr");
        QCOMPARE(MatrixEditor::symbolDocks.size(), open);
        // Tables opened from the page are read-only.
        QCOMPARE(MatrixEditor::modelOf(MatrixEditor::symbolDocks.last())->symbolName(), QString("sarr[1,1].a"));
        // Names that open nothing; the name prompt.
        page.addNewTable("pr");
        QCOMPARE(MatrixEditor::symbolDocks.size(), open);
        QCOMPARE(messages.size(), 1);
        answers.clear();
        // Without a name the page asks for one. The text hook answers only the index prompt, so
        // this request ends without a table and without a further report.
        page.addNewTable();
        QCOMPARE(MatrixEditor::symbolDocks.size(), open);
        // Watch windows float, sized for their tables.
        page.addNewTable("w23", false, true);
        MSymDockWidget *w23 = MatrixEditor::symbolDocks.last();
        QVERIFY(w23->isFloating());
        QCOMPARE(w23->size(), QSize(400, 210));
        page.addNewTable("w50", false, true);
        QCOMPARE(MatrixEditor::symbolDocks.last()->size(), QSize(600, 450));
        page.closeAllWindows();
        // Watch windows cascade: the first centred, each next one down and
        // right of the one before, none on top of another; once the last
        // has gone, the next is centred again.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The corners of four watch windows on the same symbol, in the order of opening. Frame
        // positions are used, so the title bars count as well.
        QList<QPoint> corners;
        for (int i = 0; i < 4; ++i) {
            page.addNewTable("w23", false, true);
            MSymDockWidget *dock = MatrixEditor::symbolDocks.last();
            QVERIFY(dock->isFloating());
            corners.append(dock->frameGeometry().topLeft());
        }
        QCOMPARE(QRect(corners[0], MatrixEditor::symbolDocks[0]->frameGeometry().size()).center(), area.center());
        for (int i = 1; i < corners.size(); ++i) {
            const QPoint step = corners[i] - corners[i - 1];
            // Each step must go equally far right and down and be the same as the first, so the
            // windows form one straight line.
            QVERIFY2(step.x() > 0 && step.x() == step.y() && step == corners[1] - corners[0],
                     qPrintable(QString::number(i)));
        }
        page.closeAllWindows();
        page.addNewTable("w23", false, true);
        // After all have been closed the cascade starts over at its first position and does not
        // continue from the last.
        QCOMPARE(MatrixEditor::symbolDocks.last()->frameGeometry().topLeft(), corners[0]);
        page.closeAllWindows();
        QCOMPARE(MatrixEditor::symbolDocks.size(), 0);
        QVERIFY(!page.preferencesAction()->isEnabled());
        QVERIFY(MatrixEditor::activeSymbolDock == nullptr);
    }

    void pageCommands() {
        FreshWorkspace fresh;
        MatrixEditor page;
        page.show();
        page.addNewTable("a");
        page.addNewTable("k");
        page.addNewTable("c");
        // A copy of the list, so the indices used below keep their meaning even when a dock leaves
        // symbolDocks.
        const QList<MSymDockWidget *> docks = MatrixEditor::symbolDocks;
        QCOMPARE(docks.size(), 3);
        // Cycling through one tab group.
        page.setActiveSymTable(docks[1]);
        QCOMPARE(MatrixEditor::activeSymbolDock, docks[1]);
        // From the second dock the cycle goes to the third, then wraps round to the first. Going
        // backwards from the first wraps to the third again. The active dock changes through
        // events, so these checks poll.
        page.cycleActiveDocStack();
        QTRY_COMPARE(MatrixEditor::activeSymbolDock, docks[2]);
        page.cycleActiveDocStack();
        QTRY_COMPARE(MatrixEditor::activeSymbolDock, docks[0]);
        page.reverseCycleActiveDocStack();
        QTRY_COMPARE(MatrixEditor::activeSymbolDock, docks[2]);
        // Splitting: the active dock alone, the others together; joining.
        page.setActiveSymTable(docks[0]);
        page.splitDocumentVertical();
        // The split leaves the active dock with no tab neighbours and the other two as neighbours
        // of each other. After joining, each dock has two neighbours again.
        QVERIFY(page.symbolDockArea()->tabifiedDockWidgets(docks[0]).isEmpty());
        QCOMPARE(page.symbolDockArea()->tabifiedDockWidgets(docks[1]).size(), 1);
        QCOMPARE(MatrixEditor::activeSymbolDock, docks[0]);
        page.removeSplit();
        QCOMPARE(page.symbolDockArea()->tabifiedDockWidgets(docks[0]).size(), 2);
        // Save, reload and auto-reload act on the active window.
        page.setActiveSymTable(docks[1]);
        MoxelTableModel *k = MatrixEditor::modelOf(docks[1]);
        auto *kWindow = qobject_cast<MoxelSymbolWindow *>(docks[1]->widget());
        page.toggleAutoReloadSymbol();
        // Switching auto-reload off is also why the title further down has no "(auto)" in it,
        // although the symbol was reloaded by hand.
        QCOMPARE(kWindow->statusBar()->currentMessage(), QString("Toggled auto-reload off"));
        QVERIFY(k->setCellValue(0, 0, "8"));
        page.saveSymbol();
        double value = 0;
        QCOMPARE(MOXEL_GetDouble(fresh.ws, &value, "k"), 0);
        QCOMPARE(value, 8.0);
        page.reloadSymbol();
        QCOMPARE(kWindow->statusBar()->currentMessage(), QString("Reloaded Symbol k"));
        QCOMPARE(docks[1]->windowTitle(), QString("k - matrix (1x1)(sync)"));
        // The Edit menu's Undo cancels an open cell editor first.
        auto *view = qobject_cast<MoxelTableView *>(kWindow->centralWidget());
        // Tables opened from the page are read-only, so a trigger has to be allowed before an
        // editor can open.
        view->setEditTriggers(QAbstractItemView::DoubleClicked);
        view->setCurrentIndex(k->index(0, 0));
        view->startEditing();
        QVERIFY(view->isEditing());
        // With an editor open, undo only closes it. The table's earlier edit to 8 is not undone,
        // as the next check shows.
        page.undo();
        QVERIFY(!view->isEditing());
        QCOMPARE(k->cellText(0, 0, false, false), QString("8"));
        // New global preferences reach every open table.
        SymbolHost::setPreferencesProvider([] {
            MtxPreferences p;
            p.sciFormat = true;
            p.decFormat = false;
            p.precision = 2;
            return p;
        });
        // The tables take the new settings during this call, so the usual provider can go back
        // straight afterwards, ahead of the check that might leave the function.
        page.applyViewPreferences();
        SymbolHost::setPreferencesProvider([] { return MtxPreferences{}; });
        QCOMPARE(k->cellText(0, 0, false, false), QString("8.00e+00"));
        // Closing a dock that is not the active one leaves none active.
        docks[2]->close();
        // The active dock was the one on k, which is still open. The page nevertheless has no
        // active window now, so the save that follows is refused with a report.
        QVERIFY(MatrixEditor::activeSymbolDock == nullptr);
        messages.clear();
        page.saveSymbol();
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].text, QString("No active symbol window"));
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots of the class.
// The moc file is included below it because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(SymbolsTest)
#include "symbols_test.moc"
