// The grid of a symbol window: in-place editing, copy and paste as
// tab-separated text, clearing, the context menu, the view's own
// preferences and the editor's keys.
#pragma once

#include <QMenu>
#include <QTableView>

#include "gui/symbols/matedpreferences.h"

class MoxelTableModel;

class MoxelTableView : public QTableView {
    Q_OBJECT
public:
    explicit MoxelTableView(QWidget *parent = nullptr);
    ~MoxelTableView() override;

    bool isEditing() const { return editing_; }
    void loadGlobalPreferences();
    MatEdPreferences *preferencesDialog() const { return prefs_; }
    MoxelTableModel *tableModel() const;

signals:
    void navbarEventCaught(QEvent *event);

public slots:
    void startEditing();
    void endEditing();
    void showContextMenu(const QPoint &pos);
    void pasteClipboard();
    void copySelectionToClipboard();
    void deleteSelection();
    void changeCellSize(int width, int height);
    void checkAutoSizeCells(const QModelIndex &index);
    int showPreferencesDlg();
    void applyLocalPreferences();
    void cancelEditing();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private slots:
    // Fits the cells to the data again after the model's reset, when the
    // preferences ask for that.
    void fitAfterReset();

private:
    MatEdPreferences *prefs_;
    QModelIndex edited_;
    int savedPrecision_ = 6;
    QMenu *menu_ = nullptr;
    bool editing_ = false;
    bool cancelled_ = false;
    bool committedByReturn_ = false;
};
