/*
 * Answers the GUI's modal questions through one replaceable object, either by showing Qt dialogs
 * or, in a batch run, by giving fixed answers at once. Callers reach it through current(), which
 * follows a pointer that replace() and setBatch() move. Two pointers are kept: the prompts that
 * count as real, and the ones in use, which differ while a test has its own in place.
 */
#include "prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPrintDialog>
#include <cstdio>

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
        // exec() returns an int; with standard buttons it is the value of the button pressed, so
        // the cast restores its type.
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
        // Accepting the dialog writes the user's choices into the printer, so the caller may print
        // with it only after true.
        return dialog.exec() == QDialog::Accepted;
    }
    void about(QWidget *parent, const QString &title, const QString &text) override {
        QMessageBox::about(parent, title, text);
    }
};

// What a batch run has in their place.
class BatchPrompts : public Prompts {
public:
    QColor getColor(const QColor &, const QString &) override { return QColor(); }
    QString getOpenFileName(const QString &, const QString &, const QString &) override { return QString(); }
    // Said on standard error, with the answer of a box closed without a
    // choice.
    QMessageBox::StandardButton message(QMessageBox::Icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons) override {
        // Title "Error" and text "No file" give the line "mxrun: Error: No file", in the locale's
        // encoding for the terminal.
        const QByteArray line =
            (QStringLiteral("mxrun: ") + title + QStringLiteral(": ") + text + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        // The order decides: a box with Yes, No and Cancel answers Cancel, one with Yes and No
        // answers No.
        if (buttons.testFlag(QMessageBox::Cancel)) return QMessageBox::Cancel;
        if (buttons.testFlag(QMessageBox::No)) return QMessageBox::No;
        return QMessageBox::Ok;
    }
    QString getExistingDirectory(QWidget *, const QString &, const QString &) override { return QString(); }
    QFont getFont(bool *ok, const QFont &initial, QWidget *) override {
        *ok = false;
        // The initial font comes back along with false, so a caller that ignores ok keeps what it
        // had.
        return initial;
    }
    bool setUpPrinter(QPrinter *, const QString &, bool) override { return false; }
    void about(QWidget *, const QString &, const QString &) override {}
};

DialogPrompts dialogs;
BatchPrompts batchPrompts;
Prompts *real = &dialogs;
// Must be defined after real, whose value it copies when the program starts.
Prompts *inUse = real;

}  // namespace

Prompts &Prompts::current() { return *inUse; }

// Null goes back to real, which is the batch prompts and not the dialogs once setBatch(true) has
// run.
void Prompts::replace(Prompts *prompts) { inUse = prompts != nullptr ? prompts : real; }

// Compares the pointers before real changes, since afterwards a match could no longer be seen.
// With a test's prompts in place only real moves, and a later replace(nullptr) then brings in the
// batch prompts.
void Prompts::setBatch(bool batch) {
    // Prompts a test has put in place stay.
    const bool realInUse = inUse == real;
    // The two classes are unrelated except for their base, so one side needs the cast to give the
    // conditional a common type.
    real = batch ? static_cast<Prompts *>(&batchPrompts) : &dialogs;
    if (realInUse) inUse = real;
}
