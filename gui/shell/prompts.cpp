#include "prompts.h"

#include <QColorDialog>
#include <QFileDialog>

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
};

DialogPrompts dialogs;
Prompts *inUse = &dialogs;

}  // namespace

Prompts &Prompts::current() { return *inUse; }

void Prompts::replace(Prompts *prompts) { inUse = prompts != nullptr ? prompts : &dialogs; }
