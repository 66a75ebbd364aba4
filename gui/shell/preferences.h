// The preferences dialog: the one store of the GUI's preferences while the
// program runs (each accessor reads its control when called), read from the
// settings store when it is built and written back when it is destroyed.
// Every GUI part opens the settings store through createSettings and puts
// settingsPrefix in front of its keys.
#ifndef MXRUN_PREFERENCES_H
#define MXRUN_PREFERENCES_H

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QTabWidget>
#include <QVariant>
#include <memory>

#include "prefs/command.h"
#include "prefs/data.h"
#include "prefs/debug.h"
#include "prefs/options.h"
#include "prefs/source.h"
#include "uidebug.h"

class CellSizingArea;
class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRubberBand;
class QSettings;
class QStackedWidget;
class QTreeWidget;

class MoxelPreferences : public QDialog {
    Q_OBJECT
public:
    // The process-wide dialog, built on the first call; the main window
    // deletes it at shut-down, which writes the preferences.
    static MoxelPreferences *instance();
    // Builds the controls and loads them from the store. Use instance();
    // tests build their own dialogs over prepared stores.
    explicit MoxelPreferences(QWidget *parent = nullptr);
    ~MoxelPreferences() override;

    // The settings store, opened for one use: a store object of its own,
    // or inside a SettingsBatch the batch's one. Each store object that
    // goes with changes writes the whole file and syncs it to disk; a batch
    // writes once, when it ends.
    class SettingsHandle {
    public:
        explicit SettingsHandle(QSettings *store, bool owned);
        SettingsHandle(SettingsHandle &&other) noexcept;
        SettingsHandle(const SettingsHandle &) = delete;
        SettingsHandle &operator=(const SettingsHandle &) = delete;
        ~SettingsHandle();
        QSettings *operator->() const { return store; }
        QSettings &operator*() const { return *store; }

    private:
        QSettings *store;
        bool owned;
    };
    static SettingsHandle createSettings();
    // While one lives, every createSettings shares one store. Shutting down
    // saves a dozen groups one after the other.
    class SettingsBatch {
    public:
        SettingsBatch();
        SettingsBatch(const SettingsBatch &) = delete;
        SettingsBatch &operator=(const SettingsBatch &) = delete;
        ~SettingsBatch();

    private:
        bool outermost;
    };
    static QString settingsPrefix();
    static QFont defaultFont();
    static QFont loadFontSetting();

    void loadSettings();
    void saveSettings();

    static QColor colorFromButton(QWidget *button);
    static void setColorButton(QWidget *button, const QString &color);
    void chooseColor(QWidget *button, const QString &title);

    // Takes the saved copy and shows the dialog modally: 1 after OK, else 0.
    int execDialog();
    void saveCurrentValues();
    void restoreSavedValues();
    void accept() override;
    void reject() override;

    // The stack index of each page, set by its builder.
    static int generalPrefPageIndex;
    static int commandPrefPageIndex;
    static int sourcePrefPageIndex;
    static int dataPrefPageIndex;
    static int debugPrefPageIndex;
    static int compileOptionsPrefPageIndex;

    // The engine's compile options from the Opt preferences.
    std::unique_ptr<uidebug_options> engineOptions() const;

    // Typed reads of any preference's control.
    bool value(const pref::BoolPref &p) const;
    int value(const pref::NumberPref &p) const;  // 0 when the text is no number
    QString value(const pref::TextPref &p) const;
    QColor value(const pref::ColorPref &p) const;
    // The control of a preference (its object name is the key); null for an
    // unknown key.
    QWidget *control(const char *key) const { return controls.value(QString::fromLatin1(key)); }

    int cmdBufferSize() const { return value(pref::CmdBufferSize); }
    bool isCmdTimestampEnabled() const { return value(pref::CmdTimestampEnabled); }
    QTabWidget::TabPosition cmdNavTabPosition() const;
    bool isCmdSwitchPageOnExecute() const { return value(pref::CmdSwitchPageOnExecute); }
    bool isCmdSoundWaitForInput() const { return value(pref::CmdSoundWaitForInput); }
    bool isCmdSoundEndJob() const { return value(pref::CmdSoundEndJob); }
    bool isCmdSaveRunCurrentFile() const { return value(pref::CmdSaveRunCurrentFile); }
    bool isCmdSaveRunAll() const { return value(pref::CmdSaveRunAll); }
    int srcTabSize() const { return value(pref::SrcTabSize); }
    bool isSrcAutoIndent() const { return value(pref::SrcAutoIndent); }
    bool isSrcLineNumbers() const { return value(pref::SrcLineNumbers); }
    bool isSrcLineHighlight() const { return value(pref::SrcLineHighlight); }
    int srcAutocompleteMode() const;  // All 1, Current Document 2, MOXEL Library 3, else 0
    QColor dbgColorCurrentLine() const { return value(pref::DbgColorCurrentLine); }
    QColor srcColorCurrentLine() const { return value(pref::SrcColorCurrentLine); }
    QColor srcColorForeground() const { return value(pref::SrcColorForeground); }
    QColor srcColorBackground() const { return value(pref::SrcColorBackground); }
    QColor srcColorKeywords() const { return value(pref::SrcColorKeywords); }
    QColor srcColorComments() const { return value(pref::SrcColorComments); }
    QColor srcColorNumbers() const { return value(pref::SrcColorNumbers); }
    QColor srcColorOperator() const { return value(pref::SrcColorOperator); }
    QColor srcColorStrings() const { return value(pref::SrcColorStrings); }
    QColor srcColorPreProcessor() const { return value(pref::SrcColorPreProcessor); }
    QColor srcColorSelBackground() const { return value(pref::SrcColorSelBackground); }
    int mtxPrecision() const { return value(pref::MtxPrecision); }
    int mtxCellHeight() const { return cellHeight; }
    int mtxCellWidth() const { return cellWidth; }
    bool isMtxFitToWidth() const { return value(pref::MtxFitToWidth); }
    bool isMtxDecFormat() const { return value(pref::MtxDecFormat); }
    bool isMtxSciFormat() const { return value(pref::MtxSciFormat); }
    bool isMtxHexFormat() const { return value(pref::MtxHexFormat); }
    bool isMtxChrFormat() const { return value(pref::MtxChrFormat); }
    bool isOptUserLib() const { return value(pref::OptUserLib); }
    bool isOptMoxelLib() const { return value(pref::OptMoxelLib); }
    bool isOptAutoLoad() const { return value(pref::OptAutoLoad); }
    bool isOptAutoDelete() const { return value(pref::OptAutoDelete); }
    bool isOptTranslate() const { return value(pref::OptTranslate); }
    bool isOptTranslateTrack() const { return value(pref::OptTranslateTrack); }
    bool isOptLineDebug() const { return value(pref::OptLineDebug); }
    bool isOptDeclareWarn() const { return value(pref::OptDeclareWarn); }
    int optTraceMode() const;  // Off 0, File 1, Line 2, else 3 (Symbol)

    // The symbol editor's default cell size, both at least 1 once loaded.
    int cellWidth = 0;
    int cellHeight = 0;
    QLabel *cellSizeLabel = nullptr;  // "width x height"
    CellSizingArea *sizingArea = nullptr;
    QRubberBand *rubberBand = nullptr;    // the cell size as loaded, until the first change
    QStackedWidget *pageStack = nullptr;
    QTreeWidget *pageList = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QPushButton *defaultsButton = nullptr;
    QPushButton *applyButton = nullptr;

signals:
    void pagePreferencesChanged(int page);

public slots:
    void restoreDefaultValues();
    void setCmdMoxelHome(const QString &home = QString());

private slots:
    void switchPages();
    void applyPreferences();
    void updateCellSizeValues(int width, int height);
    void enforceAutoOptsLoad();
    void chooseColorCurrentLine();
    void chooseColorForeground();
    void chooseColorBackground();
    void chooseColorKeywords();
    void chooseColorComments();
    void chooseColorNumbers();
    void chooseColorOperator();
    void chooseColorStrings();
    void chooseColorPreProcessor();
    void chooseColorIdentifier();
    void chooseColorSelBackground();
    void chooseDebugColorCurrentLine();

private:
    void buildPages();
    void createGeneralPage();
    void createCommandPage();
    void createSourcePage();
    void createDataPage();
    void createDebugPage();
    void createCompileOptionsPage();
    // The stack index of the page that shows a preference.
    static int pageOfKey(const char *key);

    QAbstractButton *check(const pref::BoolPref &p) const;
    QLineEdit *field(const char *key) const;

    QHash<QString, QWidget *> controls;
    // Holds the controls that no page shows; never shown itself.
    QWidget *unplaced = nullptr;
    // The saved copy, by key: checked states, texts and style sheets.
    QHash<QString, QVariant> saved;
    int savedCellWidth = 0;
    int savedCellHeight = 0;
};

#endif
