// The preferences dialog of one symbol table view: cell format, precision,
// cell size (dragged out in a sizing area) and fitting to the data.
#pragma once

#include <QDialog>
#include <QLabel>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QRubberBand;

// The mouse handlers override QLabel's, which do no sizing of their own. The signal carries two
// ints, the same shape as updateCellSizeValues takes.
class CellSizingArea : public QLabel {
    Q_OBJECT
public:
    CellSizingArea();
    ~CellSizingArea() override;
    void setCellSize(int width, int height);
    QRubberBand *rubberBand() const { return band_; }

signals:
    void changeCellSizeValues(int x, int y);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRubberBand *band_ = nullptr;
};

class MatEdPreferences : public QDialog {
    Q_OBJECT
public:
    MatEdPreferences();
    ~MatEdPreferences() override;

    int cellFormat() const;
    int precision() const;
    // MatrixEditor::addNewTable multiplies the cell width and height by cell counts to size a
    // floating window, so both have to be in pixels.
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    bool isFitToData() const;
    int showDialog();
    void rememberValues();
    void restoreValues();
    QString sizeText() const;
    CellSizingArea *sizingArea() const { return area_; }
    QRubberBand *startingBand() const { return startBand_; }
    QLineEdit *precisionField() const { return precision_; }
    QCheckBox *fitBox() const { return fit_; }
    QRadioButton *formatButton(int code) const;

signals:
    void preferencesChanged();

public slots:
    void doAccept();
    void applyPreferences();
    void updateCellSizeValues(int width, int height);
    void loadGlobalPreferences();
    // QDialog also calls this for Escape and for closing the window, so both take the same path as
    // an explicit cancel.
    void reject() override;

private:
    // These pointers have no initializer, so the constructor has to set them before an accessor
    // hands one out.
    CellSizingArea *area_;
    QLabel *sizeLabel_;
    QRubberBand *startBand_;
    QCheckBox *fit_;
    QLineEdit *precision_;
    QRadioButton *dec_, *sci_, *hex_, *chr_;
    int cellWidth_ = 100, cellHeight_ = 30;
    // Starts equal to the live size, so the two agree before anything is remembered.
    int savedWidth_ = 100, savedHeight_ = 30;
    QString savedPrecision_;
    // One format flag is set, as for exclusive radio buttons; the fit flag is independent of them.
    bool savedDec_ = true, savedSci_ = false, savedHex_ = false, savedChr_ = false, savedFit_ = false;
};
