// The preference store: what a store's contents give through the dialog's
// accessors, and what the dialog writes back when it goes.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "preferences.h"
#include "shell_tests.h"
#include "symbolhost.h"

namespace {

using Store = std::map<QString, QVariant>;
using Check = std::function<void(MoxelPreferences &)>;

// The page keys are joined straight onto this string, so it must end in the slash. Both sides of
// each test use it: the values put in the store beforehand and the raw reads of the INI file
// afterwards.
QString group() { return MoxelPreferences::settingsPrefix() + QStringLiteral("Preferences/"); }

// The store's file itself, read apart from the dialog's store object.
QString iniPath() {
    // This must be the very file that createSettings() opens. With another path the checks on the
    // INI would look at a file the dialog never wrote.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvane Systems, Inc./MOXEL.conf");
}

// Every key below "Preferences/", as the preference pages name them.
const char *const allKeys[] = {
    "CmdBufferSize", "CmdTimestampEnabled", "CmdMoxelHome", "CmdSwitchPageOnExecute", "CmdInputAutocomplete",
    "CmdNavTabPosTop", "CmdNavTabPosLeft", "CmdNavTabPosRight", "CmdNavTabPosBottom", "CmdSoundWaitForInput",
    "CmdSoundError", "CmdSoundEndJob", "CmdSaveRunNone", "CmdSaveRunCurrentFile", "CmdSaveRunAll", "SrcTabSize",
    "SrcAutoIndent", "SrcLineNumbers", "SrcLineHighlight", "SrcAutocompleteNone", "SrcAutocompleteCurrent",
    "SrcAutocompleteMxLib", "SrcAutocompleteAll", "SrcColorCurrentLine", "SrcColorForeground", "SrcColorBackground",
    "SrcColorKeywords", "SrcColorComments", "SrcColorNumbers", "SrcColorOperator", "SrcColorStrings",
    "SrcColorPreProcessor", "SrcColorIdentifier", "SrcColorSelBackground", "MtxPrecision", "MtxCellHeight",
    "MtxCellWidth", "MtxDecFormat", "MtxSciFormat", "MtxHexFormat", "MtxChrFormat", "MtxFitToWidth",
    "DbgColorCurrentLine", "OptUserLib", "OptMoxelLib", "OptAutoLoad", "OptAutoDelete", "OptTranslate",
    "OptTranslateTrack", "OptLineDebug", "OptDeclareWarn", "OptTraceOff", "OptTraceFile", "OptTraceLine",
    "OptTraceSymbol",
};

// One row of storeCases(): "stored" goes into the cleared store, a dialog is built over it,
// "check" runs while that dialog lives, and "written" is compared once it is deleted. An empty
// "stored" leaves the store as init() cleared it.
struct StoreCase {
    const char *name;
    Store stored;
    Check check;     // on the dialog built over the store
    // Lists just the keys whose values matter to the case; the other page keys are tested for
    // presence alone. Values are compared as strings, so true matches "true" and 100 matches
    // "100".
    Store written;   // values in the INI after the dialog is gone
};

// The cast is unchecked, so the key must name a radio button or check box, not a line edit.
bool checked(MoxelPreferences &p, const char *key) { return static_cast<QAbstractButton *>(p.control(key))->isChecked(); }

// The table is built on the first call and then stays, so the row index passed from
// storeCases_data() and the reference held in storeCases() remain valid. A failed QCOMPARE inside
// a check returns from its lambda only; storeCases() still goes on to delete the dialog.
const std::vector<StoreCase> &allCases() {
    static const std::vector<StoreCase> cases = {
        {"an empty store gives every default",
         {},
         [](MoxelPreferences &p) {
             QCOMPARE(p.cmdNavTabPosition(), QTabWidget::West);
             QCOMPARE(p.srcAutocompleteMode(), 1);
             QCOMPARE(p.optTraceMode(), 0);
             // The label reads width first, then height: the defaults MtxCellWidth 100 and
             // MtxCellHeight 30 give "100 x 30".
             QCOMPARE(p.cellSizeLabel->text(), QStringLiteral("100 x 30"));
             QCOMPARE(p.cmdBufferSize(), 20000);
             QCOMPARE(p.srcTabSize(), 4);
             QCOMPARE(p.mtxPrecision(), 6);
             QVERIFY(p.isCmdTimestampEnabled() && !p.isCmdSwitchPageOnExecute() && checked(p, "CmdSaveRunNone"));
             QVERIFY(p.isMtxDecFormat() && !p.isMtxSciFormat() && !p.isMtxFitToWidth());
             QVERIFY(p.isOptUserLib() && p.isOptTranslateTrack() && !p.isOptTranslate() && !p.isOptDeclareWarn());
             QCOMPARE(p.srcColorKeywords().name(), QStringLiteral("#0000ff"));
             QCOMPARE(p.value(pref::SrcColorIdentifier).name(), QStringLiteral("#3a3935"));
             QCOMPARE(p.dbgColorCurrentLine().name(), QStringLiteral("#ffff00"));
             QCOMPARE(p.value(pref::CmdMoxelHome), QString());
         },
         {{"CmdBufferSize", "20000"}, {"CmdNavTabPosLeft", true}, {"SrcColorCurrentLine", "#e6e6e6"},
          {"MtxCellWidth", 100}, {"MtxCellHeight", 30}, {"DbgColorCurrentLine", "#ffff00"}, {"OptTraceOff", true}}},
        {"Top and Bottom both true: Bottom, read last, wins",
         {{"CmdNavTabPosTop", true}, {"CmdNavTabPosLeft", false}, {"CmdNavTabPosBottom", true}},
         [](MoxelPreferences &p) {
             // The radios exclude each other, so checking Bottom clears Top, and Top goes back to
             // the store as false although it was stored as true.
             QVERIFY(checked(p, "CmdNavTabPosBottom") && !checked(p, "CmdNavTabPosTop"));
             QCOMPARE(p.cmdNavTabPosition(), QTabWidget::South);
         },
         {{"CmdNavTabPosTop", false}, {"CmdNavTabPosBottom", true}}},
        {"no radio of a group checked",
         {{"OptTraceOff", false}, {"OptTraceFile", false}, {"OptTraceLine", false}, {"OptTraceSymbol", false},
          {"CmdNavTabPosTop", false}, {"CmdNavTabPosLeft", false}, {"CmdNavTabPosRight", false},
          {"CmdNavTabPosBottom", false}, {"SrcAutocompleteNone", false}, {"SrcAutocompleteCurrent", false},
          {"SrcAutocompleteMxLib", false}, {"SrcAutocompleteAll", false}},
         [](MoxelPreferences &p) {
             // Stored false values override the defaults, and each accessor has its own answer
             // when nothing is checked: trace mode 3, tabs North and autocomplete 0, where an
             // empty store gives 0, West and 1.
             QCOMPARE(p.optTraceMode(), 3);
             QCOMPARE(p.engineOptions()->compiler_trace, 3u);
             QCOMPARE(p.cmdNavTabPosition(), QTabWidget::North);
             QCOMPARE(p.srcAutocompleteMode(), 0);
         },
         {{"OptTraceSymbol", false}, {"OptTraceOff", false}}},
        {"a cell width of 0 becomes 1",
         {{"MtxCellWidth", 0}, {"MtxCellHeight", 45}},
         [](MoxelPreferences &p) {
             // The width is raised to 1 before the label is made, and the valid height of 45 is
             // left alone, hence "1 x 45" below.
             QCOMPARE(p.mtxCellWidth(), 1);
             QCOMPARE(p.cellSizeLabel->text(), QStringLiteral("1 x 45"));
         },
         {{"MtxCellWidth", 1}, {"MtxCellHeight", 45}}},
        {"a negative cell height becomes 1",
         {{"MtxCellHeight", -7}},
         [](MoxelPreferences &p) { QCOMPARE(p.mtxCellHeight(), 1); },
         {{"MtxCellHeight", 1}}},
        {"an upper-case colour is written back in lower case",
         {{"SrcColorKeywords", "#FFAA00"}},
         [](MoxelPreferences &p) {
             // The style sheet keeps the stored spelling; only the value written back takes the
             // lower-case form.
             QCOMPARE(p.control("SrcColorKeywords")->styleSheet(), QStringLiteral("background-color:#FFAA00"));
             QCOMPARE(p.srcColorKeywords(), QColor(0xff, 0xaa, 0x00));
         },
         {{"SrcColorKeywords", "#ffaa00"}}},
        {"a whole style sheet is kept",
         {{"SrcColorStrings", "background-color:#123456"}},
         [](MoxelPreferences &p) {
             // A stored value that already carries "background-color:" must not get that prefix
             // twice. What goes back to the store is the bare colour.
             QCOMPARE(p.control("SrcColorStrings")->styleSheet(), QStringLiteral("background-color:#123456"));
         },
         {{"SrcColorStrings", "#123456"}}},
        {"a stored number that is no number shows 0",
         {{"CmdBufferSize", "12x"}, {"SrcTabSize", "8"}},
         [](MoxelPreferences &p) {
             // The text must convert as a whole: "12x" gives 0, not 12, while "8" gives 8. As the
             // field now shows "0", that is also what the dialog writes back.
             QCOMPARE(static_cast<QLineEdit *>(p.control("CmdBufferSize"))->text(), QStringLiteral("0"));
             QCOMPARE(p.srcTabSize(), 8);
         },
         {{"CmdBufferSize", "0"}, {"SrcTabSize", "8"}}},
    };
    return cases;
}

}  // namespace

// Qt Test runs this before each test function and each data row, so no case sees values left by
// the one before.
void PreferencesTest::init() {
    const auto settings = MoxelPreferences::createSettings();
    settings->clear();
}

void PreferencesTest::storeCases_data() {
    // Only the index travels through Qt's data table, which spares StoreCase a metatype; the case
    // name labels the row.
    QTest::addColumn<int>("row");
    for (size_t i = 0; i < allCases().size(); ++i) QTest::newRow(allCases()[i].name) << int(i);
}

void PreferencesTest::storeCases() {
    QFETCH(int, row);
    const StoreCase &c = allCases()[size_t(row)];
    {
        // The inner scope ends this settings object before the dialog opens the store.
        const auto settings = MoxelPreferences::createSettings();
        for (const auto &[key, value] : c.stored) settings->setValue(group() + key, value);
    }
    // Made on the heap so that it can be deleted before the INI is read: the dialog writes its
    // preferences as it goes.
    auto *dialog = new MoxelPreferences;
    c.check(*dialog);
    delete dialog;

    QSettings ini(iniPath(), QSettings::IniFormat);
    // Holds for every case, the empty store included: the dialog writes its whole set of keys, not
    // just the changed ones. The key is the failure message, so a missing one is named.
    for (const char *key : allKeys) QVERIFY2(ini.contains(group() + QString::fromLatin1(key)), key);
    for (const auto &[key, value] : c.written) QCOMPARE(ini.value(group() + key).toString(), value.toString());
}

// A buffer size typed as "12x": 0 through the accessor, written as typed,
// shown as 0 after a restart.
void PreferencesTest::typedNumberWrittenAsTyped() {
    auto *dialog = new MoxelPreferences;
    static_cast<QLineEdit *>(dialog->control("CmdBufferSize"))->setText(QStringLiteral("12x"));
    // Must be asked before the delete; the raw text is then looked up in the file.
    QCOMPARE(dialog->cmdBufferSize(), 0);
    delete dialog;
    QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value(group() + QStringLiteral("CmdBufferSize")).toString(),
             QStringLiteral("12x"));
    // This dialog loads the "12x" that the first one left, and loading is where the text turns
    // into 0.
    MoxelPreferences again;
    QCOMPARE(static_cast<QLineEdit *>(again.control("CmdBufferSize"))->text(), QStringLiteral("0"));
}

void PreferencesTest::engineOptionsFromTheOptPreferences() {
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(group() + QStringLiteral("OptMoxelLib"), false);
        settings->setValue(group() + QStringLiteral("OptTranslate"), true);
        settings->setValue(group() + QStringLiteral("OptDeclareWarn"), true);
        // Off is on by default, so it is stored as false to leave Line as the one trace radio that
        // is true.
        settings->setValue(group() + QStringLiteral("OptTraceOff"), false);
        settings->setValue(group() + QStringLiteral("OptTraceLine"), true);
    }
    MoxelPreferences dialog;
    const auto o = dialog.engineOptions();
    // The fields expected to be 1 without a stored key, such as this one, autoload and
    // line_numbers, come from the defaults.
    QCOMPARE(o->user_lib, 1u);
    QCOMPARE(o->moxel_lib, 0u);
    QCOMPARE(o->autoload, 1u);
    QCOMPARE(o->autodelete, 1u);
    QCOMPARE(o->translator, 1u);
    QCOMPARE(o->transtrack, 1u);
    QCOMPARE(o->line_numbers, 1u);
    // Line gives 2, between the 0 of Off and the 3 that the case with no radio checked gives.
    QCOMPARE(o->compiler_trace, 2u);
    QCOMPARE(o->declare_warn, uint8_t{1});
}

// The symbol editor, when no provider is installed, reads the data page's
// preferences from the same keys as the dialog writes.
void PreferencesTest::dataPagePreferencesWhereTheSymbolEditorReadsThem() {
    {
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(group() + QStringLiteral("MtxCellWidth"), 55);
        settings->setValue(group() + QStringLiteral("MtxCellHeight"), 44);
    }
    {
        // The dialog must be gone before fromSettings() runs, since its edits reach the store only
        // then.
        MoxelPreferences dialog;
        static_cast<QLineEdit *>(dialog.control("MtxPrecision"))->setText(QStringLiteral("9"));
        // Checking Hex also clears Dec, which is on by default; the last check below relies on
        // that.
        static_cast<QAbstractButton *>(dialog.control("MtxHexFormat"))->setChecked(true);
        static_cast<QAbstractButton *>(dialog.control("MtxFitToWidth"))->setChecked(true);
    }
    const MtxPreferences m = MtxPreferences::fromSettings();
    QCOMPARE(m.precision, 9);
    // The cell size was not touched in the dialog, so 55 and 44 show that stored values survive
    // being loaded and written back.
    QCOMPARE(m.cellWidth, 55);
    QCOMPARE(m.cellHeight, 44);
    QVERIFY(m.fitToWidth);
    QVERIFY(m.hexFormat);
    QVERIFY(!m.decFormat);
}

// The store holds the command history: its file is made with mode 0600
// whatever the process's umask, and a file that others could read loses
// those rights and keeps its contents.
void PreferencesTest::storeFileIsTheOwnersAlone() {
    // Masking with 07777 drops the file type and keeps the permission bits. A failed stat gives
    // -1, which matches no expected mode, so a missing file fails the comparison.
    auto mode = [] {
        struct stat st {};
        return ::stat(QFile::encodeName(iniPath()).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    const QString history = MoxelPreferences::settingsPrefix() + QStringLiteral("Main/CmdHistoryList");
    // Removed so that the store has to create the file; an existing one would bring its old mode
    // along.
    QFile::remove(iniPath());
    // With a umask of 0 nothing is masked out, so 0600 can only come from the store's own code.
    // The umask belongs to the whole process, so no check that could return early stands before it
    // is restored.
    const mode_t umaskBefore = ::umask(0);
    {
        // This scope closes before the umask is put back, so the file is written while the umask
        // is still 0.
        const auto settings = MoxelPreferences::createSettings();
        settings->setValue(history, QStringList{QStringLiteral("run secret.mxc")});
    }
    ::umask(umaskBefore);
    QCOMPARE(mode(), 0600);

    QVERIFY(QFile::setPermissions(iniPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ReadOther));
    // Confirms the starting point, read and write for the owner and read for the others, so that
    // the later 0600 proves a change.
    QCOMPARE(mode(), 0644);
    {
        const auto settings = MoxelPreferences::createSettings();
        QCOMPARE(settings->value(history).toStringList(), QStringList{QStringLiteral("run secret.mxc")});
        // A different value makes the store write the file again, so the mode below is checked
        // after both an opening and a rewrite.
        settings->setValue(history, QStringList{QStringLiteral("run other.mxc")});
    }
    QCOMPARE(mode(), 0600);
    const QSettings ini(iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(history).toStringList(), QStringList{QStringLiteral("run other.mxc")});
}
