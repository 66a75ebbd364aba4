/*
 * Reports pointer positions in a small fixed area and draws a rubber band of a given size in it. A
 * press or drag does not move the band: a receiver of changeCellSizeValues has to call
 * setCellSize.
 */
#include "matedpreferences.h"

#include <QMouseEvent>
#include <QRubberBand>

CellSizingArea::CellSizingArea() {
    setFixedSize(200, 75);
    setStyleSheet(QStringLiteral("border: 1px solid; border-color: #000000; background-color: #FFFFFF"));
}

void CellSizingArea::setCellSize(int width, int height) {
    if (band == nullptr) band = new QRubberBand(QRubberBand::Rectangle, this);
    // Both corners are inclusive, so 80 and 20 give a band 80 wide and 20 high.
    band->setGeometry(QRect(QPoint(1, 1), QPoint(width, height)).normalized());
    band->show();
}

void CellSizingArea::mousePressEvent(QMouseEvent *event) {
    clear();
    emit changeCellSizeValues(event->pos().x(), event->pos().y());
}

void CellSizingArea::mouseMoveEvent(QMouseEvent *event) { emit changeCellSizeValues(event->pos().x(), event->pos().y()); }
