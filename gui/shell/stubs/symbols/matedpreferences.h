// The symbol editor's cell sizing area as the preferences dialog uses it,
// until the symbol editor takes its place.
#ifndef MXRUN_MATEDPREFERENCES_H
#define MXRUN_MATEDPREFERENCES_H

#include <QLabel>

class QRubberBand;

// The area in which the default cell size is drawn with the pointer.
class CellSizingArea : public QLabel {
    Q_OBJECT
public:
    CellSizingArea();
    void setCellSize(int width, int height);
    QRubberBand *rubberBand() const { return band; }
signals:
    void changeCellSizeValues(int, int);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRubberBand *band = nullptr;
};

#endif
