/*
 * Builds one control per stored preference from a single table and moves values between those
 * controls and the settings store. The same table drives construction, loading, saving and the
 * reset to defaults, so a preference missing from it has no control and is neither read nor
 * written. The constructor makes the controls, has the pages built around them and then loads
 * them; the destructor saves them. In between, the accessors read the controls directly, so an
 * edit counts as soon as it is made, and cancelling relies on a copy taken before the dialog
 * opens. Store access goes through handles that either own a store or borrow the one shared by an
 * open batch.
 */
#include "preferences.h"

#include "matedpreferences.h"
#include "prompts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QSettings>
#include <QStackedWidget>
#include <QTreeWidget>
#include <algorithm>
#include <variant>

namespace {

// Set only by instance() and cleared when that same object is destroyed. Dialogs built directly
// are not recorded here.
MoxelPreferences *theInstance = nullptr;

// One entry of the store, in the order in which it is read and written. A
// radio button names its group: the buttons of one group share a parent
// widget, which makes them exclusive.
struct Radio {
    pref::BoolPref p;
    const char *group;
};
using Entry = std::variant<pref::BoolPref, Radio, pref::NumberPref, pref::IntPref, pref::TextPref, pref::ColorPref>;

// The order matters in two places. The cell height must come before the cell width, because
// loading applies both when it reaches the width. Within a radio group, if the store marks several
// buttons as true, the last one listed ends up checked.
const Entry entries[] = {
    pref::CmdBufferSize, pref::CmdTimestampEnabled, pref::CmdMoxelHome, pref::CmdSwitchPageOnExecute,
    pref::CmdInputAutocomplete, Radio{pref::CmdNavTabPosTop, "navTab"}, Radio{pref::CmdNavTabPosLeft, "navTab"},
    Radio{pref::CmdNavTabPosRight, "navTab"}, Radio{pref::CmdNavTabPosBottom, "navTab"}, pref::CmdSoundWaitForInput,
    pref::CmdSoundError, pref::CmdSoundEndJob, Radio{pref::CmdSaveRunNone, "saveRun"},
    Radio{pref::CmdSaveRunCurrentFile, "saveRun"}, Radio{pref::CmdSaveRunAll, "saveRun"},

    pref::SrcTabSize, pref::SrcAutoIndent, pref::SrcLineNumbers, pref::SrcLineHighlight,
    Radio{pref::SrcAutocompleteNone, "autocomplete"}, Radio{pref::SrcAutocompleteCurrent, "autocomplete"},
    Radio{pref::SrcAutocompleteMxLib, "autocomplete"}, Radio{pref::SrcAutocompleteAll, "autocomplete"},
    pref::SrcColorCurrentLine, pref::SrcColorForeground, pref::SrcColorBackground, pref::SrcColorKeywords,
    pref::SrcColorComments, pref::SrcColorNumbers, pref::SrcColorOperator, pref::SrcColorStrings,
    pref::SrcColorPreProcessor, pref::SrcColorIdentifier, pref::SrcColorSelBackground,

    pref::MtxPrecision, pref::MtxCellHeight, pref::MtxCellWidth, Radio{pref::MtxDecFormat, "cellFormat"},
    Radio{pref::MtxSciFormat, "cellFormat"}, Radio{pref::MtxHexFormat, "cellFormat"},
    Radio{pref::MtxChrFormat, "cellFormat"}, pref::MtxFitToWidth,

    pref::DbgColorCurrentLine,

    pref::OptUserLib, pref::OptMoxelLib, pref::OptAutoLoad, pref::OptAutoDelete, pref::OptTranslate,
    pref::OptTranslateTrack, pref::OptLineDebug, pref::OptDeclareWarn, Radio{pref::OptTraceOff, "trace"},
    Radio{pref::OptTraceFile, "trace"}, Radio{pref::OptTraceLine, "trace"}, Radio{pref::OptTraceSymbol, "trace"},
};

// Gathers the call operators of several lambdas into one object, so that std::visit picks the
// handler by the entry's type. An entry type without a fitting handler does not compile.
template <class... F> struct Overload : F... {
    using F::operator()...;
};
// C++17 does not deduce the template arguments of such an aggregate by itself.
template <class... F> Overload(F...) -> Overload<F...>;

QString keyText(const char *key) { return QString::fromLatin1(key); }

}  // namespace

// The pointer is assigned only after the constructor has returned, so nothing run by the
// constructor may call instance(): it would still find null and start building another dialog.
// After the dialog is deleted, the next call builds a new one from the store.
MoxelPreferences *MoxelPreferences::instance() {
    if (theInstance == nullptr) theInstance = new MoxelPreferences;
    return theInstance;
}

MoxelPreferences::MoxelPreferences(QWidget *parent) : QDialog(parent) {
    // The controls; the preference pages place them, and the few they do not
    // place stay in a holder that is never shown.
    unplaced = new QWidget(this);
    unplaced->hide();
    QHash<QString, QWidget *> groups;
    auto add = [&](const char *key, QWidget *w) {
        w->setObjectName(keyText(key));
        controls.insert(keyText(key), w);
    };
    // Cell height and width get no control of their own; their values live in cellHeight and
    // cellWidth.
    for (const Entry &e : entries)
        std::visit(Overload{
                       [&](const pref::BoolPref &p) { add(p.key, new QCheckBox(unplaced)); },
                       [&](const Radio &r) {
                           // A reference into the hash, so the widget made for a group's first
                           // button is remembered for the rest. The four "navTab" buttons thus
                           // share one parent, and Qt lets only one of them be checked.
                           QWidget *&group = groups[keyText(r.group)];
                           if (group == nullptr) group = new QWidget(unplaced);
                           add(r.p.key, new QRadioButton(group));
                       },
                       [&](const pref::NumberPref &p) { add(p.key, new QLineEdit(unplaced)); },
                       [&](const pref::IntPref &) {},
                       [&](const pref::TextPref &p) { add(p.key, new QLineEdit(unplaced)); },
                       [&](const pref::ColorPref &p) {
                           add(p.key, new QPushButton(QStringLiteral("  "), unplaced));
                       },
                   },
                   e);
    // The precision field's text before anything is loaded.
    field(pref::MtxPrecision.key)->setText(QStringLiteral("6"));
    // Must come before loadSettings: loading the cell width calls updateCellSizeValues, which uses
    // rubberBand, sizingArea and cellSizeLabel, and these are null until the pages exist.
    buildPages();
    loadSettings();
}

MoxelPreferences::~MoxelPreferences() {
    // The controls are still alive here, as Qt deletes child widgets only later, in the base class
    // destructor. This runs for every dialog object, not just the shared one.
    saveSettings();
    if (theInstance == this) theInstance = nullptr;
}

namespace {
// The store of the open batch, if any.
QSettings *batchStore = nullptr;

// The store holds the command history: its file is its owner's alone. It is
// made empty and private (mode 0600) before the store first writes it, as
// the store keeps the mode of the file it replaces; a file that the group or
// others could read loses those rights.
void keepPrivate(const QString &name) {
    // A new file passes through the permission step too: if the umask gave it 0644, removing the
    // group and other bits leaves 0600. If it cannot be created, or has appeared since the check,
    // NewOnly makes the open fail and the permissions are left as they are.
    const QFileInfo info(name);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return;
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = QFile::permissions(name);
    if ((now & others) != 0) QFile::setPermissions(name, now & ~others);
}

// The caller owns the result. The store object comes first because it supplies the file name; it
// writes nothing until it is synced or destroyed, so the file's rights are settled before any
// value goes in.
QSettings *newStore() {
    auto *store = new QSettings(QStringLiteral("Orvane Systems, Inc."), QStringLiteral("MOXEL"));
    keepPrivate(store->fileName());
    return store;
}
}  // namespace

MoxelPreferences::SettingsHandle::SettingsHandle(QSettings *store, bool owned) : store(store), owned(owned) {}

// Ownership moves with the handle: the source keeps its pointer but no longer deletes it, so the
// store is deleted once.
MoxelPreferences::SettingsHandle::SettingsHandle(SettingsHandle &&other) noexcept
    : store(other.store), owned(other.owned) {
    other.owned = false;
}

// Deleting an owned store also writes its pending changes. A borrowed one is left to its batch.
MoxelPreferences::SettingsHandle::~SettingsHandle() {
    if (owned) delete store;
}

// Inside a batch the handle only borrows the store, so it must not outlive the outermost batch.
MoxelPreferences::SettingsHandle MoxelPreferences::createSettings() {
    if (batchStore != nullptr) return SettingsHandle(batchStore, false);
    return SettingsHandle(newStore(), true);
}

// Batches may nest. If B is created while A lives, B finds batchStore set, opens nothing and
// closes nothing; only A's end deletes the store. The outermost batch must therefore be the last
// to go, which nested scopes guarantee.
MoxelPreferences::SettingsBatch::SettingsBatch() : outermost(batchStore == nullptr) {
    if (outermost) batchStore = newStore();
}

MoxelPreferences::SettingsBatch::~SettingsBatch() {
    if (!outermost) return;
    delete batchStore;
    batchStore = nullptr;
}

// Ends in a slash because callers append their group and key directly. Values saved under one
// prefix are not found under another, so changing it makes existing settings read as absent.
QString MoxelPreferences::settingsPrefix() { return QStringLiteral("11/x64/"); }

QFont MoxelPreferences::defaultFont() {
    QFont font(QStringLiteral("Courier New"), 11);
    // If the named family is missing, the hint asks Qt for a fixed-pitch substitute.
    font.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    return font;
}

QFont MoxelPreferences::loadFontSetting() {
    QFont font = defaultFont();
    const auto settings = createSettings();
    // The default font is itself the fallback: as a variant it converts to the same kind of
    // description string that fromString parses, so an absent key gives the default back.
    font.fromString(settings->value(settingsPrefix() + QStringLiteral("Main/Font"), font).toString());
    return font;
}

void MoxelPreferences::loadSettings() {
    const auto settings = createSettings();
    const QString group = settingsPrefix() + QStringLiteral("Preferences/");
    auto read = [&](const char *key, const QVariant &fallback) { return settings->value(group + keyText(key), fallback); };
    for (const Entry &e : entries)
        std::visit(Overload{
                       [&](const pref::BoolPref &p) { check(p)->setChecked(read(p.key, p.fallback).toBool()); },
                       [&](const Radio &r) { check(r.p)->setChecked(read(r.p.key, r.p.fallback).toBool()); },
                       [&](const pref::NumberPref &p) {
                           // Going through toInt normalises the text: a stored "abc" shows as "0".
                           field(p.key)->setText(QString::number(read(p.key, p.fallback).toInt()));
                       },
                       [&](const pref::IntPref &p) {
                           const int v = read(p.key, p.fallback).toInt();
                           // The height is only kept here; label, sizing area and limits follow
                           // once the width is read. With a stored height of 0 and width of 12,
                           // cellHeight is 0 for a moment, then the call below makes it 12 x 1.
                           if (qstrcmp(p.key, pref::MtxCellHeight.key) == 0) {
                               cellHeight = v;
                           } else {
                               cellWidth = v;
                               updateCellSizeValues(cellWidth, cellHeight);
                           }
                       },
                       [&](const pref::TextPref &p) { field(p.key)->setText(read(p.key, QString()).toString()); },
                       [&](const pref::ColorPref &p) {
                           setColorButton(control(p.key), read(p.key, keyText(p.fallback)).toString());
                       },
                   },
                   e);
}

// Number fields are written as typed, without a check; a text that is no number turns into 0 when
// it is next read. Colours are written as plain names such as "#ff0000", not as style sheets.
void MoxelPreferences::saveSettings() {
    const auto settings = createSettings();
    const QString group = settingsPrefix() + QStringLiteral("Preferences/");
    auto write = [&](const char *key, const QVariant &v) { settings->setValue(group + keyText(key), v); };
    for (const Entry &e : entries)
        std::visit(Overload{
                       [&](const pref::BoolPref &p) { write(p.key, value(p)); },
                       [&](const Radio &r) { write(r.p.key, value(r.p)); },
                       [&](const pref::NumberPref &p) { write(p.key, field(p.key)->text()); },
                       [&](const pref::IntPref &p) {
                           write(p.key, qstrcmp(p.key, pref::MtxCellHeight.key) == 0 ? cellHeight : cellWidth);
                       },
                       [&](const pref::TextPref &p) { write(p.key, field(p.key)->text()); },
                       [&](const pref::ColorPref &p) { write(p.key, colorFromButton(control(p.key)).name()); },
                   },
                   e);
    settings->sync();
}

// The style sheet is where a button keeps its colour. In "background-color:#ff0000" the '#' is at
// index 17, and the rest, "#ff0000", is parsed, so nothing may follow the colour. Without a '#'
// the whole sheet is tried as a colour name, and an empty or unknown one gives an invalid colour.
QColor MoxelPreferences::colorFromButton(QWidget *button) {
    const QString sheet = button->styleSheet();
    const int hash = sheet.indexOf(QLatin1Char('#'));
    QColor color;
    color.setNamedColor(hash < 0 ? sheet : sheet.mid(hash));
    return color;
}

// Takes either a colour or a whole style sheet, told apart by a colon after the first character.
// "#00ff00" becomes "background-color:#00ff00", while that longer text, as restoreSavedValues
// passes it, is set unchanged. An empty string keeps the button's present colour.
void MoxelPreferences::setColorButton(QWidget *button, const QString &color) {
    if (color.isEmpty()) return;
    // A whole saved style sheet is put back as it stands.
    if (color.indexOf(QLatin1Char(':')) <= 0)
        button->setStyleSheet(QStringLiteral("background-color:") + color);
    else
        button->setStyleSheet(color);
}

void MoxelPreferences::chooseColor(QWidget *button, const QString &title) {
    const QColor color = Prompts::current().getColor(colorFromButton(button), title);
    // An invalid colour means that none was chosen, and the button stays as it was.
    if (color.isValid()) setColorButton(button, color.name());
}

// Reads the controls at the time of the call, so edits not yet saved to the store take effect. The
// caller owns the result, and later changes in the dialog do not reach it.
std::unique_ptr<uidebug_options> MoxelPreferences::engineOptions() const {
    auto options = std::make_unique<uidebug_options>();
    options->user_lib = isOptUserLib() ? 1 : 0;
    options->moxel_lib = isOptMoxelLib() ? 1 : 0;
    options->autoload = isOptAutoLoad() ? 1 : 0;
    options->autodelete = isOptAutoDelete() ? 1 : 0;
    options->translator = isOptTranslate() ? 1 : 0;
    options->transtrack = isOptTranslateTrack() ? 1 : 0;
    options->line_numbers = isOptLineDebug() ? 1 : 0;
    options->compiler_trace = static_cast<uint32_t>(optTraceMode());
    options->declare_warn = isOptDeclareWarn() ? 1 : 0;
    return options;
}

// Serves check boxes and radio buttons alike, since both are QAbstractButtons.
bool MoxelPreferences::value(const pref::BoolPref &p) const { return check(p)->isChecked(); }

int MoxelPreferences::value(const pref::NumberPref &p) const {
    bool ok = false;
    // Empty text, "4.5" and numbers too large for an int all fail to convert.
    const int n = field(p.key)->text().toInt(&ok, 10);
    return ok ? n : 0;
}

QString MoxelPreferences::value(const pref::TextPref &p) const { return field(p.key)->text(); }

QColor MoxelPreferences::value(const pref::ColorPref &p) const { return colorFromButton(control(p.key)); }

QTabWidget::TabPosition MoxelPreferences::cmdNavTabPosition() const {
    if (value(pref::CmdNavTabPosTop)) return QTabWidget::North;
    if (value(pref::CmdNavTabPosLeft)) return QTabWidget::West;
    if (value(pref::CmdNavTabPosRight)) return QTabWidget::East;
    if (value(pref::CmdNavTabPosBottom)) return QTabWidget::South;
    return QTabWidget::North;
}

// The "None" button is not asked: 0 is also the answer when no button of the group is checked.
int MoxelPreferences::srcAutocompleteMode() const {
    if (value(pref::SrcAutocompleteAll)) return 1;
    if (value(pref::SrcAutocompleteCurrent)) return 2;
    if (value(pref::SrcAutocompleteMxLib)) return 3;
    return 0;
}

// Here the fallback is the symbol mode, so 3 is also returned when no button of the group is
// checked.
int MoxelPreferences::optTraceMode() const {
    if (value(pref::OptTraceOff)) return 0;
    if (value(pref::OptTraceFile)) return 1;
    if (value(pref::OptTraceLine)) return 2;
    return 3;
}

// The one place that keeps the two fields, the sizing area and the label in step, so a new size
// should come through here. Values below 1 are raised: 0 x -5 becomes 1 x 1.
void MoxelPreferences::updateCellSizeValues(int width, int height) {
    if (rubberBand->isVisible()) rubberBand->hide();
    width = std::max(width, 1);
    height = std::max(height, 1);
    sizingArea->setCellSize(width, height);
    cellWidth = width;
    cellHeight = height;
    cellSizeLabel->setText(QString::number(cellWidth) + QStringLiteral(" x ") + QString::number(cellHeight));
}

// The cast is unchecked, so the key must belong to an entry built as a check box or radio button.
// A key that is not in the table yields null, which the callers do not test for.
QAbstractButton *MoxelPreferences::check(const pref::BoolPref &p) const {
    return static_cast<QAbstractButton *>(control(p.key));
}

// Valid only for number and text preferences, whose controls are line edits; this cast is
// unchecked as well.
QLineEdit *MoxelPreferences::field(const char *key) const { return static_cast<QLineEdit *>(control(key)); }

int MoxelPreferences::execDialog() {
    // Has to precede exec(), as reject() puts back exactly this copy.
    saveCurrentValues();
    return exec();
}

void MoxelPreferences::saveCurrentValues() {
    saved.clear();
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        // The kind of control decides what is kept: text, checked state or, for the colour buttons
        // that remain, the style sheet.
        if (auto *edit = qobject_cast<QLineEdit *>(it.value()))
            saved.insert(it.key(), edit->text());
        else if (qobject_cast<QCheckBox *>(it.value()) || qobject_cast<QRadioButton *>(it.value()))
            saved.insert(it.key(), static_cast<QAbstractButton *>(it.value())->isChecked());
        else
            saved.insert(it.key(), it.value()->styleSheet());
    }
    // The cell size has no control in the hash, so it is saved separately.
    savedCellWidth = cellWidth;
    savedCellHeight = cellHeight;
}

void MoxelPreferences::restoreSavedValues() {
    // Without a copy there is nothing to go back to; otherwise every control would be cleared by
    // the empty variants.
    if (saved.isEmpty()) return;
    // The hash has no fixed order, and Qt refuses to uncheck the checked button of an exclusive
    // group directly, so this pass alone does not settle the radio groups.
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        const QVariant v = saved.value(it.key());
        if (auto *edit = qobject_cast<QLineEdit *>(it.value()))
            edit->setText(v.toString());
        else if (qobject_cast<QCheckBox *>(it.value()) || qobject_cast<QRadioButton *>(it.value()))
            static_cast<QAbstractButton *>(it.value())->setChecked(v.toBool());
        else
            setColorButton(it.value(), v.toString());
    }
    // Radio buttons put back one by one: the checked one of each group last,
    // so that no later sibling unchecks it.
    for (auto it = controls.cbegin(); it != controls.cend(); ++it)
        if (auto *radio = qobject_cast<QRadioButton *>(it.value()); radio != nullptr && saved.value(it.key()).toBool())
            radio->setChecked(true);
    // Uses the common setter so that the label and sizing area go back too.
    updateCellSizeValues(savedCellWidth, savedCellHeight);
}

// Writes nothing: the controls already hold the accepted values, and the destructor saves them.
void MoxelPreferences::accept() { QDialog::accept(); }

// Qt also calls this for Escape and for closing the window, so these undo the edits just as Cancel
// does. The values are back before the dialog reports its result.
void MoxelPreferences::reject() {
    restoreSavedValues();
    QDialog::reject();
}

// The list row is used directly as the stack index, so both must hold the pages in the same order,
// with the list entries at top level.
void MoxelPreferences::switchPages() { pageStack->setCurrentIndex(pageList->currentIndex().row()); }

// Passes on only the page index; receivers fetch the values through the accessors. The saved copy
// is not renewed, so a later reject() still returns to the values from before the dialog opened.
void MoxelPreferences::applyPreferences() { emit pagePreferencesChanged(pageStack->currentIndex()); }

// Works one way: switching auto-load off clears auto-delete, but switching it on again does not
// bring the old choice back.
void MoxelPreferences::enforceAutoOptsLoad() {
    if (!isOptAutoLoad()) check(pref::OptAutoDelete)->setChecked(false);
}

// Must agree with where the page builders place each control, or a reset would change controls on
// another page. The page indices are set by those builders, so the result means something only
// once the pages are built.
int MoxelPreferences::pageOfKey(const char *key) {
    const QString k = keyText(key);
    // Tested before the general "Cmd" prefix below, which would otherwise claim these keys for the
    // command page.
    if (k.startsWith(QLatin1String("CmdNavTabPos")) || k == QLatin1String(pref::CmdSwitchPageOnExecute.key) ||
        k == QLatin1String(pref::CmdInputAutocomplete.key))
        return generalPrefPageIndex;
    if (k.startsWith(QLatin1String("Cmd"))) return commandPrefPageIndex;
    if (k.startsWith(QLatin1String("Src"))) return sourcePrefPageIndex;
    if (k.startsWith(QLatin1String("Mtx"))) return dataPrefPageIndex;
    if (k.startsWith(QLatin1String("Dbg"))) return debugPrefPageIndex;
    return compileOptionsPrefPageIndex;
}

// Resets only the page on show, and only its controls; the store is untouched, and cancelling
// still brings the earlier values back.
void MoxelPreferences::restoreDefaultValues() {
    const int page = pageStack->currentIndex();
    // The factory values are the values of absent keys, but for the Debug
    // page's colour; the checked radio button of a group is set last.
    for (const Entry &e : entries)
        std::visit(Overload{
                       [&](const pref::BoolPref &p) {
                           if (pageOfKey(p.key) == page) check(p)->setChecked(p.fallback);
                       },
                       [&](const Radio &r) {
                           // Checking the default button is enough, as its siblings are then
                           // unchecked by exclusivity.
                           if (pageOfKey(r.p.key) == page && r.p.fallback) check(r.p)->setChecked(true);
                       },
                       [&](const pref::NumberPref &p) {
                           if (pageOfKey(p.key) == page) field(p.key)->setText(QString::number(p.fallback));
                       },
                       [&](const pref::IntPref &) {},
                       [&](const pref::TextPref &p) {
                           if (pageOfKey(p.key) == page) field(p.key)->setText(keyText(p.fallback));
                       },
                       [&](const pref::ColorPref &p) {
                           if (pageOfKey(p.key) != page) return;
                           setColorButton(control(p.key), keyText(qstrcmp(p.key, pref::DbgColorCurrentLine.key) == 0
                                                                      ? pref::DbgColorCurrentLineFactory
                                                                      : p.fallback));
                       },
                   },
                   e);
    if (page == dataPrefPageIndex) {
        // Comes before the band is shown, because this call hides a visible rubberBand.
        updateCellSizeValues(pref::MtxCellWidth.fallback, pref::MtxCellHeight.fallback);
        if (sizingArea->rubberBand() != nullptr) sizingArea->rubberBand()->hide();
        // A QRect made from two corner points includes both, so (1,1) to (20,10) is exactly 20
        // wide and 10 high, matching the cell size.
        rubberBand->setGeometry(
            QRect(QPoint(1, 1), QPoint(pref::MtxCellWidth.fallback, pref::MtxCellHeight.fallback)).normalized());
        rubberBand->show();
    }
}
