/*
 * Runs the dialog that sets cell size, number format and precision for a symbol view. The sizing
 * area reports pointer positions, and updateCellSizeValues turns them into the stored size, the
 * band and the label. showDialog keeps a copy of the values before the dialog opens, and reject
 * puts it back. Apply, OK and Current Defaults emit preferencesChanged without values, so a
 * receiver has to ask the dialog for them.
 */
#include "gui/symbols/matedpreferences.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QVBoxLayout>

#include "gui/symbols/symbolhost.h"

CellSizingArea::CellSizingArea() {
    setFixedSize(200, 75);
    setStyleSheet(QStringLiteral("border: 1px solid; border-color: #000000; background-color: #FFFFFF"));
}

CellSizingArea::~CellSizingArea() = default;

// clear() empties the label, not the band; the band changes when the dialog answers the signal
// with setCellSize.
void CellSizingArea::mousePressEvent(QMouseEvent *event) {
    clear();
    emit changeCellSizeValues(event->pos().x(), event->pos().y());
}

// Without mouse tracking, moves arrive only while a button is held. A drag can leave the area, so
// positions may be negative or beyond 200 by 75.
void CellSizingArea::mouseMoveEvent(QMouseEvent *event) { emit changeCellSizeValues(event->pos().x(), event->pos().y()); }

void CellSizingArea::setCellSize(int width, int height) {
    if (band_ == nullptr) band_ = new QRubberBand(QRubberBand::Rectangle, this);
    // The corners are inclusive: 80 and 20 give a band of exactly 80 by 20.
    band_->setGeometry(QRect(QPoint(1, 1), QPoint(width, height)).normalized());
    band_->show();
}

MatEdPreferences::MatEdPreferences() {
    setWindowTitle(tr("Active Symbol Preferences"));
    auto *main = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *sizeBox = new QGroupBox(tr("Modify Cell Size"));
    auto *sizeLayout = new QVBoxLayout(sizeBox);
    sizeLabel_ = new QLabel;
    area_ = new CellSizingArea;
    fit_ = new QCheckBox(tr("Fit to data"));
    sizeLayout->addWidget(sizeLabel_);
    sizeLayout->addWidget(area_);
    sizeLayout->addWidget(fit_);
    top->addWidget(sizeBox);
    auto *right = new QVBoxLayout;
    auto *formatBox = new QGroupBox(tr("Cell Format"));
    auto *grid = new QGridLayout(formatBox);
    dec_ = new QRadioButton(tr("Decimal"));
    sci_ = new QRadioButton(tr("Scientific"));
    hex_ = new QRadioButton(tr("Hexadecimal"));
    chr_ = new QRadioButton(tr("Character"));
    // In the grid the four buttons get formatBox as their common parent, which makes them exclude
    // one another.
    grid->addWidget(dec_, 0, 0);
    grid->addWidget(sci_, 0, 1);
    grid->addWidget(hex_, 1, 0);
    grid->addWidget(chr_, 1, 1);
    right->addWidget(formatBox);
    auto *form = new QFormLayout;
    precision_ = new QLineEdit(QStringLiteral("6"));
    precision_->setMaximumWidth(40);
    // Limits precision to 99; setText cuts longer values to two characters as well.
    precision_->setMaxLength(2);
    form->addRow(tr("Precision:"), precision_);
    right->addLayout(form);
    top->addLayout(right);
    main->addLayout(top);
    main->addSpacing(10);
    auto *buttons = new QHBoxLayout;
    buttons->addSpacing(200);
    auto *defaults = new QPushButton(tr("Current &Defaults"));
    auto *apply = new QPushButton(tr("&Apply"));
    auto *cancel = new QPushButton(tr("&Cancel"));
    auto *ok = new QPushButton(tr("&OK"));
    buttons->addWidget(defaults, 1, Qt::AlignRight);
    buttons->addSpacing(10);
    buttons->addWidget(apply, 1, Qt::AlignRight);
    buttons->addWidget(cancel, 1, Qt::AlignRight);
    buttons->addWidget(ok, 1, Qt::AlignRight);
    main->addLayout(buttons);
    // Shows the size before any drag. It is separate from the area's own band, and
    // updateCellSizeValues hides it once that one takes over.
    startBand_ = new QRubberBand(QRubberBand::Rectangle, area_);
    startBand_->setGeometry(QRect(QPoint(1, 1), QPoint(cellWidth_, cellHeight_)).normalized());
    startBand_->show();
    sizeLabel_->setText(sizeText());
    connect(defaults, &QPushButton::clicked, this, &MatEdPreferences::loadGlobalPreferences);
    connect(ok, &QPushButton::clicked, this, &MatEdPreferences::doAccept);
    // Escape and closing the window also end in reject, so they restore the values too.
    connect(cancel, &QPushButton::clicked, this, &MatEdPreferences::reject);
    connect(apply, &QPushButton::clicked, this, &MatEdPreferences::applyPreferences);
    connect(area_, &CellSizingArea::changeCellSizeValues, this, &MatEdPreferences::updateCellSizeValues);
}

MatEdPreferences::~MatEdPreferences() = default;

// The reverse of cellFormat; a code outside 1 to 4 gives null, which the caller must test.
QRadioButton *MatEdPreferences::formatButton(int code) const {
    switch (code) {
    case 1: return dec_;
    case 2: return sci_;
    case 3: return hex_;
    case 4: return chr_;
    default: return nullptr;
    }
}

int MatEdPreferences::cellFormat() const {
    if (dec_->isChecked()) return 1;
    if (sci_->isChecked()) return 2;
    if (hex_->isChecked()) return 3;
    if (chr_->isChecked()) return 4;
    // No button is checked after construction, so decimal is the answer until one is.
    return 1;
}

// Empty text, "abc" or "0" gives 6. Apply does not check the field, so this fallback covers it
// there, while doAccept refuses such text.
int MatEdPreferences::precision() const {
    bool ok = false;
    const int p = precision_->text().toInt(&ok, 10);
    return ok && p > 0 ? p : 6;
}

bool MatEdPreferences::isFitToData() const { return fit_->isChecked(); }

QString MatEdPreferences::sizeText() const {
    return QString::number(cellWidth_) + " x " + QString::number(cellHeight_);
}

int MatEdPreferences::showDialog() {
    // Has to precede exec(): reject would otherwise restore the values of an earlier showing.
    rememberValues();
    return exec();
}

void MatEdPreferences::rememberValues() {
    savedWidth_ = cellWidth_;
    savedHeight_ = cellHeight_;
    // Kept as text, so that even an entry that is no number comes back as it was.
    savedPrecision_ = precision_->text();
    savedDec_ = dec_->isChecked();
    savedSci_ = sci_->isChecked();
    savedHex_ = hex_->isChecked();
    savedChr_ = chr_->isChecked();
    savedFit_ = fit_->isChecked();
}

void MatEdPreferences::restoreValues() {
    cellWidth_ = savedWidth_;
    cellHeight_ = savedHeight_;
    precision_->setText(savedPrecision_);
    // The call with true does the switching, whatever the order: Qt ignores unchecking the checked
    // button of an exclusive group.
    dec_->setChecked(savedDec_);
    sci_->setChecked(savedSci_);
    hex_->setChecked(savedHex_);
    chr_->setChecked(savedChr_);
    fit_->setChecked(savedFit_);
}

// Leaves the dialog open and the remembered values as they are; a later Cancel goes back to the
// values from before the dialog opened and emits nothing.
void MatEdPreferences::applyPreferences() { emit preferencesChanged(); }

// Checks size, then precision; either failure shows a message and keeps the dialog open. The
// signal goes out before accept() closes it.
void MatEdPreferences::doAccept() {
    // Dragging cannot lead here, as updateCellSizeValues keeps both at 1 or more; loaded defaults
    // can.
    if (cellHeight_ <= 0 || cellWidth_ <= 0) {
        SymbolHost::message(SymbolHost::MessageKind::Critical, this, tr("Error"),
                            tr("Invalid coordinates for cell size. Both height and width must be more than 0."));
        return;
    }
    bool ok = false;
    // Parsed again because precision() would turn a bad entry into 6 and hide it.
    const int p = precision_->text().toInt(&ok, 10);
    if (!ok || p <= 0) {
        SymbolHost::message(SymbolHost::MessageKind::Critical, nullptr, tr("Error"), tr("Precision must be numeric"));
        return;
    }
    emit preferencesChanged();
    accept();
}

void MatEdPreferences::reject() {
    restoreValues();
    // restoreValues sets only the numbers; this brings band and label into line with them.
    updateCellSizeValues(savedWidth_, savedHeight_);
    QDialog::reject();
}

void MatEdPreferences::updateCellSizeValues(int width, int height) {
    if (startBand_->isVisible()) startBand_->hide();
    // Covers 0 and the negative positions of a drag past the left or top edge: -7 becomes 1. There
    // is no upper limit.
    if (width < 2) width = 1;
    if (height < 2) height = 1;
    area_->setCellSize(width, height);
    cellWidth_ = width;
    cellHeight_ = height;
    sizeLabel_->setText(sizeText());
}

// Takes effect at once: the signal at the end goes out without waiting for Apply or OK.
void MatEdPreferences::loadGlobalPreferences() {
    const MtxPreferences p = SymbolHost::preferences();
    cellHeight_ = p.cellHeight;
    cellWidth_ = p.cellWidth;
    dec_->setChecked(p.decFormat);
    sci_->setChecked(p.sciFormat);
    hex_->setChecked(p.hexFormat);
    chr_->setChecked(p.chrFormat);
    fit_->setChecked(p.fitToWidth);
    precision_->setText(QString::number(p.precision));
    // Copies, because the call below overwrites both members with its limited values: a stored
    // width of 0 would be 1 afterwards.
    const int width = cellWidth_, height = cellHeight_;
    updateCellSizeValues(width, height);
    // The stored values stay as loaded, even a width or height below 1, so
    // that OK can refuse them until a size is dragged.
    cellWidth_ = width;
    cellHeight_ = height;
    sizeLabel_->setText(sizeText());
    // updateCellSizeValues has just swapped the bands; this swaps them back, so the loaded size
    // appears as a starting size.
    if (area_->rubberBand() != nullptr) area_->rubberBand()->hide();
    startBand_->setGeometry(QRect(QPoint(1, 1), QPoint(width, height)).normalized());
    startBand_->show();
    emit preferencesChanged();
}
