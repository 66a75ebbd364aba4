// The preferences dialog's frame and its six pages: where each control of
// the store is placed, and the slots of the colour buttons and the home row.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRubberBand>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <initializer_list>

#include "matedpreferences.h"
#include "preferences.h"
#include "prompts.h"

// Builds the preferences dialog: a tree of page names on the left, and beside it a stack of pages
// above a row of buttons. buildPages runs the six create functions, which fetch controls through
// check, field and control, label and arrange them, and add the finished page to pageStack. The
// index that addWidget returns then replaces the value set here. The tree names, the create calls
// and these values follow the same order, so that a stack index also serves as a row number in the
// tree. The colour slots pass one button and a title to chooseColor, and setCmdMoxelHome fills the
// home field.
int MoxelPreferences::generalPrefPageIndex = 0;
int MoxelPreferences::commandPrefPageIndex = 1;
int MoxelPreferences::sourcePrefPageIndex = 2;
int MoxelPreferences::dataPrefPageIndex = 3;
int MoxelPreferences::debugPrefPageIndex = 4;
int MoxelPreferences::compileOptionsPrefPageIndex = 5;

namespace {

// A form of labelled controls, check boxes carrying no text of their own.
struct Labelled {
    const char *label;
    QWidget *widget;
};
// The form comes back without a parent. The caller has to put it into a layout or widget, which
// then owns it and, once installed on a widget, makes the controls that widget's children.
QFormLayout *form(std::initializer_list<Labelled> rows, bool rightLabels) {
    auto *f = new QFormLayout;
    if (rightLabels) f->setLabelAlignment(Qt::AlignRight);
    // The labels are read as Latin-1, so only characters of that set may stand in the tables
    // passed in.
    for (const Labelled &r : rows) f->addRow(QString::fromLatin1(r.label), r.widget);
    return f;
}

// A group box around a layout of buttons, each given its text.
struct Titled {
    QAbstractButton *button;
    const char *text;
};
// Takes over the layout passed in: the new box owns it, and the buttons become children of the
// box. A layout must therefore be fresh for each call, and a button can be in one group only,
// since placing it again would move it.
QGroupBox *group(const QString &title, QBoxLayout *layout, std::initializer_list<Titled> buttons, bool alignTop) {
    for (const Titled &b : buttons) {
        b.button->setText(QString::fromLatin1(b.text));
        layout->addWidget(b.button);
    }
    // Keeps the buttons at the upper edge when a taller neighbour stretches the box.
    if (alignTop) layout->setAlignment(Qt::AlignTop);
    auto *box = new QGroupBox(title);
    box->setLayout(layout);
    return box;
}

}  // namespace

// The order of the steps matters: the cell size is set before the data page reads it, and the
// stack exists before the pages are added to it. The first page is selected once all of them are
// there.
void MoxelPreferences::buildPages() {
    setWindowTitle(QStringLiteral("Preferences"));
    auto *mainLayout = new QHBoxLayout;
    pageList = new QTreeWidget;
    pageList->setColumnCount(1);
    pageList->setHeaderHidden(true);
    // A page added here needs its create call at the same place in the sequence below, and the
    // loop bound has to grow with the list.
    const char *const names[] = {"General", "Command", "Source", "Data", "Debug", "Compile Options"};
    for (int i = 0; i < 6; ++i)
        pageList->insertTopLevelItem(i, new QTreeWidgetItem(QStringList(QString::fromLatin1(names[i]))));
    // Connected before the first selection below, so that this selection already reaches
    // switchPages.
    connect(pageList, &QTreeWidget::itemSelectionChanged, this, &MoxelPreferences::switchPages);

    // createDataPage shows these two numbers in its label and gives the rubber band this size, so
    // they need a value before it runs.
    cellWidth = pref::MtxCellWidth.fallback;
    cellHeight = pref::MtxCellHeight.fallback;
    pageStack = new QStackedWidget;
    createGeneralPage();
    createCommandPage();
    createSourcePage();
    createDataPage();
    createDebugPage();
    createCompileOptionsPage();
    // The dialog opens on the Command page. The index was set by createCommandPage from the stack
    // and is used here as a tree row: with 0 for General, Command is 1 in both.
    pageList->setCurrentItem(pageList->topLevelItem(commandPrefPageIndex));

    okButton = new QPushButton(QStringLiteral("&OK"));
    cancelButton = new QPushButton(QStringLiteral("&Cancel"));
    applyButton = new QPushButton(QStringLiteral("&Apply"));
    defaultsButton = new QPushButton(QStringLiteral("&Factory Defaults"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(defaultsButton);
    buttons->addSpacing(50);
    buttons->addWidget(applyButton);
    buttons->addWidget(cancelButton);
    buttons->addWidget(okButton);
    auto *right = new QVBoxLayout;
    right->addWidget(pageStack);
    right->addLayout(buttons);
    auto *rightWidget = new QWidget;
    rightWidget->setLayout(right);
    // The stretch factors share the width 1 to 3, so the page list gets about a quarter of it, as
    // far as the size limits of the widgets allow.
    mainLayout->addWidget(pageList, 1);
    mainLayout->addWidget(rightWidget, 3);
    setLayout(mainLayout);

    connect(defaultsButton, &QPushButton::clicked, this, &MoxelPreferences::restoreDefaultValues);
    connect(okButton, &QPushButton::clicked, this, &MoxelPreferences::accept);
    connect(cancelButton, &QPushButton::clicked, this, &MoxelPreferences::reject);
    connect(applyButton, &QPushButton::clicked, this, &MoxelPreferences::applyPreferences);
}


void MoxelPreferences::createGeneralPage() {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout;
    check(pref::CmdSwitchPageOnExecute)->setText(QStringLiteral("Focus Program Output on I/O"));
    layout->addWidget(check(pref::CmdSwitchPageOnExecute));
    layout->addWidget(group(QStringLiteral("Navigation Tab Position"), new QHBoxLayout,
                            {{check(pref::CmdNavTabPosTop), "Top"},
                             {check(pref::CmdNavTabPosLeft), "Left"},
                             {check(pref::CmdNavTabPosRight), "Right"},
                             {check(pref::CmdNavTabPosBottom), "Bottom"}},
                            false));
    // Fixed empty space below the group, which holds the controls together at the top of the page.
    layout->addSpacing(300);
    page->setLayout(layout);
    // Built, but shown on no page.
    group(QStringLiteral("Command Input"), new QHBoxLayout, {{check(pref::CmdInputAutocomplete), "Autocomplete Enabled"}},
          false)
        ->setParent(unplaced);
    // addWidget appends and returns the new index, so the value is right for whatever was added
    // before this page.
    generalPrefPageIndex = pageStack->addWidget(page);
}

void MoxelPreferences::createCommandPage() {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout;
    layout->setAlignment(Qt::AlignTop);
    // Limits the field to 100 pixels; without this the form could stretch it across the page for a
    // short number.
    field(pref::CmdBufferSize.key)->setMaximumWidth(100);
    layout->addLayout(form({{"Output Buffer Size (lines):", field(pref::CmdBufferSize.key)},
                            {"Display Output Timestamp:", check(pref::CmdTimestampEnabled)}},
                           true));
    layout->addWidget(group(QStringLiteral("Sound Effects"), new QHBoxLayout,
                            {{check(pref::CmdSoundWaitForInput), "Waiting on input"},
                             {check(pref::CmdSoundError), "On Error"},
                             {check(pref::CmdSoundEndJob), "End of Job"}},
                            true));
    layout->addWidget(group(QStringLiteral("Save On Run"), new QHBoxLayout,
                            {{check(pref::CmdSaveRunNone), "None"},
                             {check(pref::CmdSaveRunCurrentFile), "Current File"},
                             {check(pref::CmdSaveRunAll), "All"}},
                            true));
    page->setLayout(layout);
    // The home row is built, but shown on no page.
    QLineEdit *home = field(pref::CmdMoxelHome.key);
    home->setMaximumWidth(350);
    auto *browse = new QPushButton(QStringLiteral("..."), unplaced);
    browse->setMaximumWidth(50);
    // The lambda drops the checked flag that clicked carries and calls the slot without a path,
    // which makes it ask for the file.
    connect(browse, &QPushButton::clicked, this, [this] { setCmdMoxelHome(); });
    auto *homeRow = new QWidget(unplaced);
    // Giving the layout its widget at once makes the home field and the button children of
    // homeRow, and through it of unplaced.
    auto *homeLayout = new QHBoxLayout(homeRow);
    homeLayout->addWidget(home);
    homeLayout->addWidget(browse);
    commandPrefPageIndex = pageStack->addWidget(page);
}

void MoxelPreferences::createSourcePage() {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout;
    auto *top = new QHBoxLayout;
    field(pref::SrcTabSize.key)->setMaximumWidth(40);
    top->addLayout(form({{"Tab Size:", field(pref::SrcTabSize.key)},
                         {"Auto Indent:", check(pref::SrcAutoIndent)},
                         {"Line Numbers:", check(pref::SrcLineNumbers)},
                         {"Current Line Highlight:", check(pref::SrcLineHighlight)}},
                        true));
    top->addWidget(group(QStringLiteral("Autocompletion Source"), new QVBoxLayout,
                         {{check(pref::SrcAutocompleteMxLib), "MOXEL Library"},
                          {check(pref::SrcAutocompleteCurrent), "Current Document"},
                          {check(pref::SrcAutocompleteAll), "All"},
                          {check(pref::SrcAutocompleteNone), "None"}},
                         true));
    layout->addLayout(top);

    using Slot = void (MoxelPreferences::*)();
    // One line of the colour table: the label, the preference whose key finds the button, and the
    // slot for its click. The preference is held by reference and the row lives only during the
    // call of colorForm, so nothing of it may be kept.
    struct ColorRow {
        const char *label;
        const pref::ColorPref &p;
        Slot slot;
    };
    // Makes one column of labelled colour buttons. Fetching the button and connecting it in the
    // same pass keeps each label, key and slot together in one row.
    auto colorForm = [&](std::initializer_list<ColorRow> rows) {
        auto *f = new QFormLayout;
        for (const ColorRow &r : rows) {
            QWidget *button = control(r.p.key);
            button->setFixedWidth(32);
            // control returns a plain QWidget, and static_cast doesn't check the type. The key of
            // a row must therefore name a control that is a QPushButton.
            connect(static_cast<QPushButton *>(button), &QPushButton::clicked, this, r.slot);
            f->addRow(QString::fromLatin1(r.label), button);
        }
        return f;
    };
    // The ten colours stand in two forms of five rows side by side.
    auto *colors = new QHBoxLayout;
    colors->addLayout(colorForm({{"Current Line:", pref::SrcColorCurrentLine, &MoxelPreferences::chooseColorCurrentLine},
                                 {"Default Text:", pref::SrcColorForeground, &MoxelPreferences::chooseColorForeground},
                                 {"Background:", pref::SrcColorBackground, &MoxelPreferences::chooseColorBackground},
                                 {"Keywords:", pref::SrcColorKeywords, &MoxelPreferences::chooseColorKeywords},
                                 {"Comments:", pref::SrcColorComments, &MoxelPreferences::chooseColorComments}}));
    colors->addLayout(
        colorForm({{"Numbers:", pref::SrcColorNumbers, &MoxelPreferences::chooseColorNumbers},
                   {"Operator:", pref::SrcColorOperator, &MoxelPreferences::chooseColorOperator},
                   {"Strings:", pref::SrcColorStrings, &MoxelPreferences::chooseColorStrings},
                   {"PreProcessor:", pref::SrcColorPreProcessor, &MoxelPreferences::chooseColorPreProcessor},
                   {"Selection Background:", pref::SrcColorSelBackground,
                    &MoxelPreferences::chooseColorSelBackground}}));
    auto *colorBox = new QGroupBox(tr("Colors"));
    colorBox->setLayout(colors);
    layout->addWidget(colorBox);
    page->setLayout(layout);
    // The identifier colour (SrcColorIdentifier) stays in the holder.
    sourcePrefPageIndex = pageStack->addWidget(page);
}

// The sizing area, its label and the rubber band work together: the label shows the cell size as
// numbers, the band shows it as a rectangle, and a signal from the area reports a new size.
void MoxelPreferences::createDataPage() {
    auto *page = new QWidget;
    auto *layout = new QHBoxLayout;
    sizingArea = new CellSizingArea;
    // The fixed size keeps the layout from resizing the area.
    sizingArea->setFixedSize(200, 75);
    // Width comes first, so a cell of 80 by 20 reads "80 x 20".
    cellSizeLabel = new QLabel(QString::number(cellWidth) + QStringLiteral(" x ") + QString::number(cellHeight));
    auto *sizeLayout = new QVBoxLayout;
    sizeLayout->setAlignment(Qt::AlignTop);
    sizeLayout->addWidget(cellSizeLabel);
    sizeLayout->addWidget(sizingArea);
    check(pref::MtxFitToWidth)->setText(QStringLiteral("Fit to data"));
    sizeLayout->addWidget(check(pref::MtxFitToWidth));
    auto *sizeBox = new QGroupBox(tr("Modify Cell Size"));
    sizeBox->setLayout(sizeLayout);
    layout->addWidget(sizeBox);

    auto *column = new QVBoxLayout;
    column->setAlignment(Qt::AlignTop);
    auto *grid = new QGridLayout;
    grid->setAlignment(Qt::AlignTop);
    // These buttons don't go through group(), because it takes a box layout and they are set in a
    // grid.
    const Titled formats[] = {{check(pref::MtxDecFormat), "Decimal"},
                              {check(pref::MtxSciFormat), "Scientific"},
                              {check(pref::MtxHexFormat), "Hexadecimal"},
                              {check(pref::MtxChrFormat), "Character"}};
    for (int i = 0; i < 4; ++i) {
        formats[i].button->setText(QString::fromLatin1(formats[i].text));
        // Fills the grid row by row, two to a row: for i = 2 the division gives row 1 and the
        // remainder column 0, so Hexadecimal stands below Decimal.
        grid->addWidget(formats[i].button, i / 2, i % 2);
    }
    auto *formatBox = new QGroupBox(tr("Cell Format"));
    formatBox->setLayout(grid);
    column->addWidget(formatBox);
    QLineEdit *precision = field(pref::MtxPrecision.key);
    precision->setMaximumWidth(40);
    // Accepts at most two characters, so a number typed here can't go above 99.
    precision->setMaxLength(2);
    QFormLayout *precisionForm = form({{"Precision:", precision}}, false);
    precisionForm->setAlignment(Qt::AlignTop);
    column->addLayout(precisionForm);
    layout->addLayout(column);
    page->setLayout(layout);
    dataPrefPageIndex = pageStack->addWidget(page);

    // The band is a child of the sizing area, so its geometry is in the area's coordinates and it
    // is clipped to the area. It can be made only after sizingArea exists.
    rubberBand = new QRubberBand(QRubberBand::Rectangle, sizingArea);
    rubberBand->setGeometry(QRect(sizingArea->pos() + QPoint(1, 1), QSize(cellWidth, cellHeight)));
    rubberBand->show();
    // The area reports size changes through this signal, and updateCellSizeValues of the dialog
    // receives them.
    connect(sizingArea, &CellSizingArea::changeCellSizeValues, this, &MoxelPreferences::updateCellSizeValues);
}

void MoxelPreferences::createDebugPage() {
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout;
    QWidget *button = control(pref::DbgColorCurrentLine.key);
    button->setFixedWidth(32);
    // Needs a QPushButton behind the key, as the colour rows of the source page do.
    connect(static_cast<QPushButton *>(button), &QPushButton::clicked, this,
            &MoxelPreferences::chooseDebugColorCurrentLine);
    auto *colors = new QFormLayout;
    colors->addRow(QStringLiteral("Active Line:"), button);
    auto *box = new QGroupBox(tr("Colors"));
    box->setLayout(colors);
    layout->addWidget(box);
    page->setLayout(layout);
    // Kept for callers that open the dialog at a given page, as with the other page indexes.
    debugPrefPageIndex = pageStack->addWidget(page);
}

void MoxelPreferences::createCompileOptionsPage() {
    auto *page = new QWidget;
    auto *layout = new QHBoxLayout;
    // The seven switches form one column, with the trace choice in a group of its own beside it.
    layout->addLayout(form({{"Auto Load:", check(pref::OptAutoLoad)},
                            {"Auto Delete:", check(pref::OptAutoDelete)},
                            {"MOXEL Library:", check(pref::OptMoxelLib)},
                            {"User Library:", check(pref::OptUserLib)},
                            {"Declare Warnings:", check(pref::OptDeclareWarn)},
                            {"Line Number Tracking:", check(pref::OptLineDebug)},
                            {"Dataloop Translation:", check(pref::OptTranslate)}},
                           true));
    layout->addWidget(group(QStringLiteral("Trace"), new QVBoxLayout,
                            {{check(pref::OptTraceOff), "Off"},
                             {check(pref::OptTraceFile), "File"},
                             {check(pref::OptTraceLine), "Line"},
                             {check(pref::OptTraceSymbol), "Symbol"}},
                            true));
    page->setLayout(layout);
    // clicked is emitted when the user operates the box and not when code calls setChecked, so
    // setting the box from code doesn't run enforceAutoOptsLoad through this connection.
    connect(check(pref::OptAutoLoad), &QAbstractButton::clicked, this, &MoxelPreferences::enforceAutoOptsLoad);
    // The translate-tracking box (OptTranslateTrack) stays in the holder.
    compileOptionsPrefPageIndex = pageStack->addWidget(page);
}

// This slot and the ones below differ only in key and title. They exist one per button because
// clicked doesn't say which preference its button stands for. The key must be the one the button
// was placed with, or the choice would go to another colour.
void MoxelPreferences::chooseColorCurrentLine() {
    chooseColor(control(pref::SrcColorCurrentLine.key), QStringLiteral("Current Line Highlight Color"));
}
void MoxelPreferences::chooseColorForeground() {
    chooseColor(control(pref::SrcColorForeground.key), QStringLiteral("Default Text Color"));
}
void MoxelPreferences::chooseColorBackground() {
    chooseColor(control(pref::SrcColorBackground.key), QStringLiteral("Background Color"));
}
void MoxelPreferences::chooseColorKeywords() {
    chooseColor(control(pref::SrcColorKeywords.key), QStringLiteral("Keyword Color"));
}
void MoxelPreferences::chooseColorComments() {
    chooseColor(control(pref::SrcColorComments.key), QStringLiteral("Comments Color"));
}
void MoxelPreferences::chooseColorNumbers() {
    chooseColor(control(pref::SrcColorNumbers.key), QStringLiteral("Numbers Color"));
}
void MoxelPreferences::chooseColorOperator() {
    chooseColor(control(pref::SrcColorOperator.key), QStringLiteral("Operator Color"));
}
void MoxelPreferences::chooseColorStrings() {
    chooseColor(control(pref::SrcColorStrings.key), QStringLiteral("Strings Color"));
}
void MoxelPreferences::chooseColorPreProcessor() {
    chooseColor(control(pref::SrcColorPreProcessor.key), QStringLiteral("PreProcessor Color"));
}
void MoxelPreferences::chooseColorIdentifier() {
    chooseColor(control(pref::SrcColorIdentifier.key), QStringLiteral("Identifier Color"));
}
void MoxelPreferences::chooseColorSelBackground() {
    chooseColor(control(pref::SrcColorSelBackground.key), QStringLiteral("Selection Background Color"));
}
// The debug page has its own key for the active line, apart from the current line colour of the
// source page.
void MoxelPreferences::chooseDebugColorCurrentLine() {
    chooseColor(control(pref::DbgColorCurrentLine.key), QStringLiteral("Active Line Highlight Color"));
}

// Works in two ways: a path passed in goes into the field as it is, with no look at the disk,
// while an empty one asks the user to find moxel.cfg and stores its directory. Only the field's
// text is set here.
void MoxelPreferences::setCmdMoxelHome(const QString &home) {
    QLineEdit *edit = field(pref::CmdMoxelHome.key);
    if (!home.isEmpty()) {
        edit->setText(home);
        return;
    }
    // The text now in the field is handed to the prompt as the starting path.
    const QString chosen = Prompts::current().getOpenFileName(QStringLiteral("Please locate moxel.cfg"), edit->text(),
                                                              tr("MOXEL Config (*.cfg)"));
    // An empty answer means the prompt was cancelled, and the field keeps its text without a
    // message.
    if (chosen.isEmpty()) return;
    // QDir is used here only to take the path apart. It needs no existing directory, and dirName
    // returns the last part of the path, which for a chosen file is the file name.
    const QDir dir(chosen);
    const QString name = dir.dirName();
    // The name is compared in lower case, so "MOXEL.CFG" is accepted too. The prompt's filter
    // alone doesn't ensure this exact name, as it admits other files ending in .cfg.
    if (!QFile(chosen).exists() || name.toLower() != QStringLiteral("moxel.cfg")) {
        Prompts::current().message(QMessageBox::Critical, QStringLiteral("MOXEL"),
                                   QStringLiteral("File doesn't exist or is not named moxel.cfg"));
        return;
    }
    // Resolves symbolic links and relative parts, so the field gets an absolute path. The file has
    // to exist for this, as canonicalPath returns an empty string otherwise, and the check above
    // has made sure of it.
    const QString path = dir.canonicalPath();
    // Cuts off the file name and keeps the slash before it: "/opt/moxel/moxel.cfg" has 20
    // characters and the name 9, which leaves the 11 of "/opt/moxel/".
    edit->setText(path.left(path.size() - name.size()));
}
