#include "prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPrintDialog>

namespace {

class DialogPrompts : public Prompts {
public:
    QColor getColor(const QColor &initial, const QString &title) override {
        return QColorDialog::getColor(initial, nullptr, title);
    }
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter) override {
        return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
    }
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons) override {
        QMessageBox box(icon, title, text, buttons);
        box.setDefaultButton(QMessageBox::NoButton);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
    QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) override {
        return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
    }
    QFont getFont(bool *ok, const QFont &initial, QWidget *parent) override {
        return QFontDialog::getFont(ok, initial, parent);
    }
    bool setUpPrinter(QPrinter *printer, const QString &title, bool offerSelection) override {
        QPrintDialog dialog(printer);
        dialog.setWindowTitle(title);
        if (offerSelection) dialog.addEnabledOption(QAbstractPrintDialog::PrintSelection);
        return dialog.exec() == QDialog::Accepted;
    }
    void about(QWidget *parent, const QString &title, const QString &text) override {
        QMessageBox::about(parent, title, text);
    }
};

DialogPrompts dialogs;
Prompts *inUse = &dialogs;

}  // namespace

Prompts &Prompts::current() { return *inUse; }

void Prompts::replace(Prompts *prompts) { inUse = prompts != nullptr ? prompts : &dialogs; }
