#include "matrixeditor.h"

#include <QMouseEvent>
#include <QRubberBand>

QList<QDockWidget *> MatrixEditor::symbolDocks;

MatrixEditor::MatrixEditor(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(QStringLiteral("Symbol Editor"));
    windowMapper = new QSignalMapper(this);
    connect(windowMapper, &QSignalMapper::mappedWidget, this, &MatrixEditor::setActiveSymbolFocus);
    restoreState();
}

CellSizingArea::CellSizingArea() {
    setFixedSize(200, 75);
    setStyleSheet(QStringLiteral("border: 1px solid; border-color: #000000; background-color: #FFFFFF"));
}

void CellSizingArea::setCellSize(int width, int height) {
    if (rubberBand == nullptr) rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
    rubberBand->setGeometry(QRect(QPoint(1, 1), QPoint(width, height)).normalized());
    rubberBand->show();
}

void CellSizingArea::mousePressEvent(QMouseEvent *event) {
    clear();
    emit changeCellSizeValues(event->pos().x(), event->pos().y());
}

void CellSizingArea::mouseMoveEvent(QMouseEvent *event) { emit changeCellSizeValues(event->pos().x(), event->pos().y()); }
