// One open symbol reference as a grid of cells: a private snapshot laid out
// as a table, cell formats, edits with their undo stack, the slices of
// N-dimensional arrays, and the link back to the workspace (reload,
// comparison, auto-reload, save and the dock's title).
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QUndoCommand>
#include <QUndoStack>
#include <cstdint>

#include "gui/symbols/symbolsnapshot.h"

class QMainWindow;

// Cell format codes.
enum : uint8_t { CELL_DECIMAL = 1, CELL_SCIENTIFIC = 2, CELL_HEX = 3, CELL_CHAR = 4 };

class MoxelTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    MoxelTableModel(const SymbolSnapshot &snapshot, QMainWindow *window);
    ~MoxelTableModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void loadSnapshot(const SymbolSnapshot &snapshot);
    void layoutSnapshot();
    QVariant cellData(const QModelIndex &index, int role, bool fullPrecision, bool forceDecimal) const;
    QString cellText(int row, int column, bool fullPrecision, bool forceDecimal) const;
    bool setCellValue(int row, int column, const QVariant &value);
    // Delete on a cell: the decimal format and the value 0. True when the
    // cell changed, which marks the table.
    bool clearCell(int row, int column);
    void restoreCellValue(int row, int column, const uint8_t bytes[8]);
    void setRecordEdits(bool record) { recordEdits_ = record; }
    void setCellFormat(int row, int column, int code);
    void setCellPrecision(int row, int column, int digits);
    int cellPrecision(int row, int column) const;
    int cellFormat(int row, int column) const;
    bool isText() const { return isText_; }
    void beginPasteMacro();
    void endPasteMacro();
    void refreshAll();
    void setCurrentCell(const QModelIndex &index) { current_ = index; }
    void nextSlice();
    void previousSlice();
    const SymbolSnapshot &snapshot() const { return snap_; }
    QUndoStack *undoStack() const { return undo_; }
    QMainWindow *window() const { return window_; }
    // The element's 8 bytes of a cell (false outside the table).
    bool cellBytes(int row, int column, uint8_t bytes[8]) const;

    // The workspace link.
    void loadVariable(bool reportErrors);
    int checkWorkspaceValue();
    bool autoReload() const { return autoReload_; }
    void toggleAutoReload();
    bool writeBackValue(matdesc *record, int64_t size);
    void updateTitle();
    QString title() const;
    uint32_t copyNumber() const { return copyNumber_; }
    void setCopyNumber(uint32_t n);
    QString symbolName() const { return symbolName_; }
    void releaseSnapshot();
    bool isModified() const { return modified_; }
    bool isInSync() const { return inSync_; }
    bool isInScope() const { return inScope_; }

    // Every model that exists, in the order they were made.
    static QList<MoxelTableModel *> openModels();

    static QString doubleToHexText(double value);
    static double hexTextToDouble(const QByteArray &text);

signals:
    void focusModelIndex(const QModelIndex &index);

public slots:
    void saveSymbolModel();
    void updateStatus();
    void undoStackUndoAction();
    void undoStackRedoAction();

private:
    uint8_t *element(int row, int column) const;
    bool elementUneditable(const uint8_t *e) const;
    // The 8 bytes an edit with this text would store in the cell; false when
    // the cell's format refuses the text.
    bool editBytes(int row, int column, const QString &text, uint8_t out[8]) const;
    void markModified();
    // Why the table has nothing to save ("Unable to save"); empty when it has.
    QString saveRefusal() const;
    void stepSlice(bool forward);
    void applySlice();
    void showStatus(const QString &text, int ms) const;

    QMainWindow *window_;
    QString symbolName_;
    uint8_t *cellStates_ = nullptr;
    SymbolSnapshot snap_{};
    int rows_ = 0, cols_ = 0, loadedRows_ = 0, loadedCols_ = 0;
    double *plainBase_ = nullptr, *realBase_ = nullptr, *imagBase_ = nullptr;
    char *textBase_ = nullptr, *pool_ = nullptr;
    bool isText_ = false, isSparse_ = false, isSingleCell_ = false, isComplex_ = false;
    int dims_ = 0;
    int64_t sliceOffset_ = 0;
    int32_t *leading_ = nullptr;
    bool autoReload_ = true, modified_ = false;
    uint32_t copyNumber_ = 0;
    bool inSync_ = true, inScope_ = true, recordEdits_ = true;
    QModelIndex current_;
    QUndoStack *undo_;
};

class SymbolModifyCommand : public QUndoCommand {
public:
    SymbolModifyCommand(int row, int column, const uint8_t previous[8], const uint8_t next[8],
                        MoxelTableModel *model);
    void undo() override;
    void redo() override;

private:
    MoxelTableModel *model_;
    int row_, column_;
    uint8_t previous_[8], next_[8];
    bool firstRedo_ = true;
};
