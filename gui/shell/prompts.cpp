#include "prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPrintDialog>
#include <cstdio>

namespace {

bool batchRun = false;

// The answer of a box closed without a choice.
QMessageBox::StandardButton unanswered(QMessageBox::StandardButtons buttons) {
    if (buttons.testFlag(QMessageBox::Cancel)) return QMessageBox::Cancel;
    if (buttons.testFlag(QMessageBox::No)) return QMessageBox::No;
    return QMessageBox::Ok;
}

class DialogPrompts : public Prompts {
public:
    QColor getColor(const QColor &initial, const QString &title) override {
        if (batchRun) return QColor();
        return QColorDialog::getColor(initial, nullptr, title);
    }
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter) override {
        if (batchRun) return QString();
        return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
    }
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons) override {
        if (batchRun) {
            const QByteArray line = (QStringLiteral("mxrun: ") + title + QStringLiteral(": ") + text +
                                     QLatin1Char('\n')).toLocal8Bit();
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
            return unanswered(buttons);
        }
        QMessageBox box(icon, title, text, buttons);
        box.setDefaultButton(QMessageBox::NoButton);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    }
    QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) override {
        if (batchRun) return QString();
        return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
    }
    QFont getFont(bool *ok, const QFont &initial, QWidget *parent) override {
        if (batchRun) {
            *ok = false;
            return initial;
        }
        return QFontDialog::getFont(ok, initial, parent);
    }
    bool setUpPrinter(QPrinter *printer, const QString &title, bool offerSelection) override {
        if (batchRun) return false;
        QPrintDialog dialog(printer);
        dialog.setWindowTitle(title);
        if (offerSelection) dialog.addEnabledOption(QAbstractPrintDialog::PrintSelection);
        return dialog.exec() == QDialog::Accepted;
    }
    void about(QWidget *parent, const QString &title, const QString &text) override {
        if (batchRun) return;
        QMessageBox::about(parent, title, text);
    }
};

DialogPrompts dialogs;
Prompts *inUse = &dialogs;

}  // namespace

Prompts &Prompts::current() { return *inUse; }

void Prompts::replace(Prompts *prompts) { inUse = prompts != nullptr ? prompts : &dialogs; }

void Prompts::setBatch(bool batch) { batchRun = batch; }
