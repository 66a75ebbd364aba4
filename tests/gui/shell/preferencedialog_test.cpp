// The preferences dialog as the user works it: its pages, buttons, colour
// and file prompts, the cell sizing area and what Cancel puts back.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRubberBand>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "matedpreferences.h"
#include "preferences.h"
#include "scripted_prompts.h"
#include "shell_tests.h"

namespace {

using Store = std::map<QString, QVariant>;

// Keys in a case's stored list and in the controls are bare, such as "CmdBufferSize". Anything
// written to or read from the settings file directly needs this prefix in front.
QString group() { return MoxelPreferences::settingsPrefix() + QStringLiteral("Preferences/"); }

// Has to name the same file that createSettings() writes. Cases store values through
// createSettings() and read them back through this path, so a mismatch would show up as missing
// values.
QString iniPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Orvane Systems, Inc./MOXEL.conf");
}

// The cast is unchecked, so the key must belong to a button. The colour fields count as buttons
// here too: a click on one opens the colour prompt.
QAbstractButton *button(MoxelPreferences &d, const char *key) { return static_cast<QAbstractButton *>(d.control(key)); }
QLineEdit *edit(MoxelPreferences &d, const char *key) { return static_cast<QLineEdit *>(d.control(key)); }
// A colour control carries its colour as text, "background-color:" followed by the colour name.
// Comparisons with it are literal, so #0000FF and #0000ff differ.
QString sheet(MoxelPreferences &d, const char *key) { return d.control(key)->styleSheet(); }

// Takes the row of the page list, while the callers pass page index constants or stack indexes.
// This works because row and stack index agree, which the first case checks for page 5.
void showPage(MoxelPreferences &d, int page) { d.pageList->setCurrentItem(d.pageList->topLevelItem(page)); }

// Opens the dialog as the main window does and works it from inside its
// modal loop; whatever the steps leave open is cancelled.
int openAndDo(MoxelPreferences &d, const std::function<void()> &steps) {
    // execDialog() blocks, so the steps are queued first and run once its event loop starts, with
    // the dialog already open. Capturing by reference is sound because this function stays on the
    // stack until the loop ends.
    QTimer::singleShot(0, &d, [&] {
        steps();
        // Steps that clicked OK or Cancel have already hidden the dialog, and their result stands.
        // Without this call, steps that leave it open would keep the modal loop running and hang
        // the test.
        if (d.isVisible()) d.reject();
    });
    // The cases rely on 1 for OK and 0 for Cancel, Esc or the reject above.
    return d.execDialog();
}

// One row of the table. The stored values go into the settings before the dialog is constructed,
// so run receives a dialog that has loaded them but has not been opened.
struct DialogCase {
    const char *name;
    Store stored;
    std::function<void(MoxelPreferences &, ScriptedPrompts &)> run;
};

const std::vector<DialogCase> &allDialogCases() {
    // Built once and kept, so the row numbers handed out by dialogCases_data() still point at the
    // same entries when dialogCases() looks them up.
    static const std::vector<DialogCase> cases = {
        {"first opening shows Command, Compile Options shows stack page 5, reopening keeps the page",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             // Values seen while the dialog is open are carried out in locals and compared
             // afterwards. A failing QCOMPARE returns from the function it stands in, so inside
             // the steps it would leave the rest of the case running. Starting at -1, which is no
             // page index, also exposes steps that never ran.
             int first = -1, chosen = -1;
             QString item;
             openAndDo(d, [&] {
                 first = d.pageStack->currentIndex();
                 item = d.pageList->currentItem()->text(0);
                 showPage(d, 5);
                 chosen = d.pageStack->currentIndex();
             });
             QCOMPARE(first, MoxelPreferences::commandPrefPageIndex);
             QCOMPARE(item, QStringLiteral("Command"));
             QCOMPARE(chosen, 5);
             int again = -1;
             // The first opening clicked neither button and so ended in a cancel. Finding page 5
             // again shows that the page choice, unlike the field values, outlives a Cancel.
             openAndDo(d, [&] { again = d.pageStack->currentIndex(); });
             QCOMPARE(again, MoxelPreferences::compileOptionsPrefPageIndex);
         }},
        {"a buffer size changed and cancelled keeps 20000",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             const int result = openAndDo(d, [&] {
                 edit(d, "CmdBufferSize")->setText(QStringLiteral("500"));
                 d.cancelButton->click();
             });
             QCOMPARE(result, 0);
             // The store is empty here, so 20000 is the built-in default. The typed 500 must be
             // gone from the value as well as from the field.
             QCOMPARE(d.cmdBufferSize(), 20000);
         }},
        {"OK keeps the values and returns 1",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             const int result = openAndDo(d, [&] {
                 edit(d, "CmdBufferSize")->setText(QStringLiteral("500"));
                 d.okButton->click();
             });
             QCOMPARE(result, 1);
             QCOMPARE(d.cmdBufferSize(), 500);
         }},
        {"Apply reports the page shown, then Cancel puts the controls back",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             // The spy has to be connected before the opening. The count of 1 then covers the
             // whole session: neither opening, switching page nor cancelling may send the signal,
             // just the Apply click.
             QSignalSpy applied(&d, &MoxelPreferences::pagePreferencesChanged);
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::generalPrefPageIndex);
                 button(d, "CmdNavTabPosTop")->setChecked(true);
                 d.applyButton->click();
                 d.cancelButton->click();
             });
             QCOMPARE(applied.count(), 1);
             QCOMPARE(applied.at(0).at(0).toInt(), MoxelPreferences::generalPrefPageIndex);
             // Top was already applied when Cancel was clicked, yet the position is West again.
             // Cancel goes back to the state at the opening, not to the last Apply.
             QCOMPARE(d.cmdNavTabPosition(), QTabWidget::West);
         }},
        {"Factory Defaults on the Debug page gives #e6e6e6 and leaves other pages alone",
         {{"DbgColorCurrentLine", "#123456"}, {"SrcColorKeywords", "#654321"}},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             QString debugAfter, sourceAfter;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::debugPrefPageIndex);
                 d.defaultsButton->click();
                 debugAfter = sheet(d, "DbgColorCurrentLine");
                 sourceAfter = sheet(d, "SrcColorKeywords");
                 d.okButton->click();
             });
             QCOMPARE(debugAfter, QStringLiteral("background-color:#e6e6e6"));
             QCOMPARE(sourceAfter, QStringLiteral("background-color:#654321"));
             // Nothing reaches the store before shut-down.
             QCOMPARE(QSettings(iniPath(), QSettings::IniFormat).value(group() + "DbgColorCurrentLine").toString(),
                      QStringLiteral("#123456"));
         }},
        {"Factory Defaults on the Command page empties the home text; Cancel brings it back",
         {{"CmdMoxelHome", "/opt/moxel/"}, {"CmdBufferSize", "77"}, {"CmdSaveRunAll", true},
          {"CmdSaveRunNone", false}},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             // An empty home is also the starting value of this local, so it is size and none,
             // which start out different from what is expected, that show the steps ran.
             QString home, size;
             bool none = false;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::commandPrefPageIndex);
                 d.defaultsButton->click();
                 home = edit(d, "CmdMoxelHome")->text();
                 size = edit(d, "CmdBufferSize")->text();
                 none = button(d, "CmdSaveRunNone")->isChecked();
             });
             QCOMPARE(home, QString());
             QCOMPARE(size, QStringLiteral("20000"));
             QVERIFY(none);
             QCOMPARE(d.value(pref::CmdMoxelHome), QStringLiteral("/opt/moxel/"));
             QCOMPARE(d.cmdBufferSize(), 77);
             // The save choices exclude one another. The reset moved the choice from All to None,
             // so Cancel has to set one button and clear the other.
             QVERIFY(d.isCmdSaveRunAll() && !button(d, "CmdSaveRunNone")->isChecked());
         }},
        {"a cancelled colour dialog leaves the style sheet, pure red gives #ff0000",
         {{"SrcColorKeywords", "#0000FF"}},
         [](MoxelPreferences &d, ScriptedPrompts &prompts) {
             // One answer for each click, in order. An invalid QColor is what a cancelled colour
             // dialog returns, so the first click is a cancel and the second chooses red.
             prompts.colors = {QColor(), QColor(255, 0, 0)};
             QString cancelled, red;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::sourcePrefPageIndex);
                 button(d, "SrcColorKeywords")->click();
                 cancelled = sheet(d, "SrcColorKeywords");
                 button(d, "SrcColorKeywords")->click();
                 red = sheet(d, "SrcColorKeywords");
                 d.okButton->click();
             });
             QCOMPARE(prompts.asked, QStringList({"Keyword Color", "Keyword Color"}));
             // The second prompt still opens on blue, so the cancelled first one did not disturb
             // the current colour.
             QCOMPARE(prompts.lastInitial, QColor(0, 0, 255));
             // The stored text survives with its upper case letters, which shows that the sheet
             // was not rebuilt on cancel. A chosen colour is written in lower case, as the next
             // check shows.
             QCOMPARE(cancelled, QStringLiteral("background-color:#0000FF"));
             QCOMPARE(red, QStringLiteral("background-color:#ff0000"));
         }},
        {"a colour chosen for Active Line and cancelled shows its colour from the opening",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &prompts) {
             prompts.colors = {QColor(0, 255, 0)};
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::debugPrefPageIndex);
                 button(d, "DbgColorCurrentLine")->click();
             });
             QCOMPARE(prompts.asked, QStringList({"Active Line Highlight Color"}));
             // With nothing stored the dialog opens with #ffff00 for this colour, while Factory
             // Defaults on the same page gives #e6e6e6. Cancel returns to the former, so the two
             // values must not be merged without changing these cases.
             QCOMPARE(sheet(d, "DbgColorCurrentLine"), QStringLiteral("background-color:#ffff00"));
         }},
        {"the precision field takes two characters",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             QString typed;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::dataPrefPageIndex);
                 QLineEdit *precision = edit(d, "MtxPrecision");
                 // Typing adds to the text already there, which would use up part of the
                 // two-character limit. From an empty field "123" stops at "12".
                 precision->clear();
                 QTest::keyClicks(precision, QStringLiteral("123"));
                 typed = precision->text();
                 d.okButton->click();
             });
             QCOMPARE(typed, QStringLiteral("12"));
             QCOMPARE(d.mtxPrecision(), 12);
         }},
        {"a press at (0, 0) gives 1 x 1; Cancel brings back the size of the opening",
         {{"MtxCellWidth", 100}, {"MtxCellHeight", 30}},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             QString label, dragged;
             QSize band;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::dataPrefPageIndex);
                 label = d.cellSizeLabel->text();
                 band = d.sizingArea->rubberBand()->size();
                 // QTest takes the point (0, 0) for the widget's centre.
                 QMouseEvent press(QEvent::MouseButtonPress, QPointF(0, 0), Qt::LeftButton, Qt::LeftButton, {});
                 // sendEvent() delivers at once, so the label on the next line already shows the
                 // new size. The corner gives 1 x 1 rather than 0 x 0, so a cell never shrinks to
                 // nothing here.
                 QCoreApplication::sendEvent(d.sizingArea, &press);
                 dragged = d.cellSizeLabel->text();
             });
             QCOMPARE(label, QStringLiteral("100 x 30"));
             QCOMPARE(band, QSize(100, 30));
             QCOMPARE(dragged, QStringLiteral("1 x 1"));
             // The size lives in three places, the label, the value and the rubber band, and
             // Cancel has to bring them back together.
             QCOMPARE(d.cellSizeLabel->text(), QStringLiteral("100 x 30"));
             QCOMPARE(d.mtxCellWidth(), 100);
             QCOMPARE(d.sizingArea->rubberBand()->size(), QSize(100, 30));
         }},
        {"Factory Defaults on the Data page gives 100 x 30 and Decimal",
         {{"MtxCellWidth", 40}, {"MtxCellHeight", 12}, {"MtxHexFormat", true}, {"MtxDecFormat", false}},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::dataPrefPageIndex);
                 d.defaultsButton->click();
                 d.okButton->click();
             });
             QCOMPARE(d.cellSizeLabel->text(), QStringLiteral("100 x 30"));
             QVERIFY(d.isMtxDecFormat() && !d.isMtxHexFormat());
             // Compares the position as well as the size: the band starts at (1, 1), one pixel
             // inside the area.
             QCOMPARE(d.rubberBand->geometry(), QRect(1, 1, 100, 30));
         }},
        {"Auto Load unchecked clears Auto Delete, Cancel restores both",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             bool deleteAfter = true, deleteRechecked = false;
             openAndDo(d, [&] {
                 showPage(d, MoxelPreferences::compileOptionsPrefPageIndex);
                 // Both options start checked, so this click unchecks Auto Load and takes Auto
                 // Delete with it.
                 button(d, "OptAutoLoad")->click();
                 deleteAfter = d.isOptAutoDelete();
                 // The link works in one direction. Auto Delete can be checked again while Auto
                 // Load stays off.
                 button(d, "OptAutoDelete")->click();
                 deleteRechecked = d.isOptAutoDelete() && !d.isOptAutoLoad();
             });
             QVERIFY(!deleteAfter);
             QVERIFY(deleteRechecked);
             QVERIFY(d.isOptAutoLoad() && d.isOptAutoDelete());
         }},
        {"Esc cancels",
         {},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             const int result = openAndDo(d, [&] {
                 button(d, "CmdTimestampEnabled")->setChecked(false);
                 QTest::keyClick(&d, Qt::Key_Escape);
             });
             QCOMPARE(result, 0);
             QVERIFY(d.isCmdTimestampEnabled());
         }},
        {"MOXEL.CFG is accepted, another name or a missing file is refused",
         {{"CmdMoxelHome", "/start/"}},
         [](MoxelPreferences &d, ScriptedPrompts &prompts) {
             QTemporaryDir dir;
             QFile(dir.filePath("MOXEL.CFG")).open(QIODevice::WriteOnly);
             QFile(dir.filePath("other.cfg")).open(QIODevice::WriteOnly);
             // Four answers for the four calls below: an existing file with the wrong name, the
             // right name in a folder that does not exist, an empty string for a cancelled prompt,
             // and a match. The match is in upper case, so the name test ignores case.
             prompts.files = QStringList{dir.filePath("other.cfg"), dir.filePath("missing/moxel.cfg"), QString(),
                              dir.filePath("MOXEL.CFG")};
             QStringList texts;
             for (int i = 0; i < 4; ++i) {
                 d.setCmdMoxelHome();
                 texts << d.value(pref::CmdMoxelHome);
             }
             const QString refused = QString::number(int(QMessageBox::Critical)) +
                                     QStringLiteral("|MOXEL|File doesn't exist or is not named moxel.cfg");
             // Two messages for four prompts: the cancelled one passes silently, and so does the
             // accepted file.
             QCOMPARE(prompts.messages, QStringList({refused, refused}));
             QCOMPARE(prompts.asked.first(), QStringLiteral("Please locate moxel.cfg|/start/|MOXEL Config (*.cfg)"));
             // The accepted folder is stored in canonical form with a closing slash. The temporary
             // folder may be reached through a symbolic link, so its plain path could differ from
             // the stored one.
             const QString canonical = QDir(dir.path()).canonicalPath() + QLatin1Char('/');
             QCOMPARE(texts, QStringList({"/start/", "/start/", "/start/", canonical}));
             // Given a path, the call takes it as it stands: no prompt, no check that the folder
             // exists and no slash added. The count of prompts therefore stays at 4.
             d.setCmdMoxelHome(QStringLiteral("/no/such/dir"));
             QCOMPARE(d.value(pref::CmdMoxelHome), QStringLiteral("/no/such/dir"));
             QCOMPARE(prompts.asked.size(), 4);
         }},
        {"the four unplaced controls stay hidden and still load, reset and cancel",
         {{"CmdInputAutocomplete", false}, {"CmdMoxelHome", "/h/"}, {"SrcColorIdentifier", "#111111"},
          {"OptTranslateTrack", false}},
         [](MoxelPreferences &d, ScriptedPrompts &) {
             const char *const keys[] = {"CmdInputAutocomplete", "CmdMoxelHome", "SrcColorIdentifier",
                                         "OptTranslateTrack"};
             // Stored values are in place as soon as the dialog is constructed, before the first
             // opening.
             QVERIFY(!d.isOptTranslateTrack() && d.value(pref::SrcColorIdentifier) == QColor(0x11, 0x11, 0x11));
             bool anyVisible = false, reset = false;
             openAndDo(d, [&] {
                 // A control on a page that is not showing is invisible anyway, and Factory
                 // Defaults acts on the page shown. Each page therefore has to be brought up
                 // before visibility is tested and the button clicked.
                 for (int page : {0, 1, 2, 5}) {
                     showPage(d, page);
                     for (const char *key : keys) anyVisible = anyVisible || d.control(key)->isVisible();
                     d.defaultsButton->click();
                 }
                 // Read while the dialog is still open, because the cancel that follows puts the
                 // stored values back.
                 reset = button(d, "CmdInputAutocomplete")->isChecked() && d.value(pref::CmdMoxelHome).isEmpty() &&
                         d.value(pref::SrcColorIdentifier) == QColor(0x3a, 0x39, 0x35) && d.isOptTranslateTrack();
             });
             QVERIFY(!anyVisible);
             QVERIFY(reset);
             QVERIFY(!button(d, "CmdInputAutocomplete")->isChecked() && !d.isOptTranslateTrack());
             QCOMPARE(d.value(pref::CmdMoxelHome), QStringLiteral("/h/"));
             QCOMPARE(sheet(d, "SrcColorIdentifier"), QStringLiteral("background-color:#111111"));
         }},
    };
    return cases;
}

}  // namespace

// QTest calls this before each data row too, so a row starts from an empty store and sees no
// values written by the dialog of the row before.
void PreferenceDialogTest::init() { MoxelPreferences::createSettings()->clear(); }

void PreferenceDialogTest::dialogCases_data() {
    QTest::addColumn<int>("row");
    // The row carries an index because a case holds a std::function, which is awkward to pass
    // through QFETCH. The cast matters: the value must have exactly the type given to addColumn.
    for (size_t i = 0; i < allDialogCases().size(); ++i) QTest::newRow(allDialogCases()[i].name) << int(i);
}

void PreferenceDialogTest::dialogCases() {
    QFETCH(int, row);
    const DialogCase &c = allDialogCases()[size_t(row)];
    {
        const auto settings = MoxelPreferences::createSettings();
        // This has to come before the dialog is constructed, since that is when it loads its
        // values.
        for (const auto &[key, value] : c.stored) settings->setValue(group() + key, value);
    }
    // Declared before the dialog and so destroyed after it, which keeps the scripted answers in
    // place for the dialog's whole life.
    ScriptedPrompts prompts;
    MoxelPreferences dialog;
    c.run(dialog, prompts);
}

// A colour chosen in upper case reaches the INI in lower case when the
// dialog goes at shut-down, with the other choices of the session.
void PreferenceDialogTest::shutDownWritesLowerCaseColours() {
    ScriptedPrompts prompts;
    prompts.colors = {QColor(QStringLiteral("#AABBCC"))};
    // Created on the heap so that the test can end its life before reading the file. A local
    // object would write its values after the checks.
    auto *dialog = new MoxelPreferences;
    openAndDo(*dialog, [&] {
        button(*dialog, "SrcColorStrings")->click();
        dialog->okButton->click();
    });
    delete dialog;
    QSettings ini(iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(group() + "SrcColorStrings").toString(), QStringLiteral("#aabbcc"));
    // This colour was never touched and init() emptied the store, so its presence shows that the
    // dialog writes its defaults too, not just what was changed.
    QCOMPARE(ini.value(group() + "SrcColorKeywords").toString(), QStringLiteral("#0000ff"));
}
