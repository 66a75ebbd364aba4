// The modal questions the GUI asks the user (colour, file, directory, font,
// print and message boxes and the About box), behind one interface that
// tests replace with scripted answers.
#ifndef MXRUN_PROMPTS_H
#define MXRUN_PROMPTS_H

#include <QColor>
#include <QFont>
#include <QMessageBox>
#include <QString>

class QPrinter;
class QWidget;

class Prompts {
public:
    virtual ~Prompts() = default;
    // An invalid colour when the user cancels.
    virtual QColor getColor(const QColor &initial, const QString &title) = 0;
    // An empty name when the user cancels.
    virtual QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter) = 0;
    // A box with the given buttons and no default button; the button pressed.
    virtual QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok) = 0;
    // An existing directory (directories only shown); empty when the user
    // cancels.
    virtual QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) = 0;
    // A font; *ok is false when the user cancels.
    virtual QFont getFont(bool *ok, const QFont &initial, QWidget *parent) = 0;
    // The print dialog for the printer, offering the selection as a range
    // when asked; false when the user cancels.
    virtual bool setUpPrinter(QPrinter *printer, const QString &title, bool offerSelection) = 0;
    // The About box: a title and a rich text, one OK button.
    virtual void about(QWidget *parent, const QString &title, const QString &text) = 0;

    // The prompts in use: the real dialogs unless a test has set others.
    static Prompts &current();
    // Replaces the prompts in use (null puts the real dialogs back); the
    // caller keeps ownership.
    static void replace(Prompts *prompts);
    // A batch run closes its window by itself and nobody waits at it to
    // answer: the real dialogs then say what a box would say on standard
    // error and give the answer of a box closed without a choice (Cancel,
    // else No, else OK), and every other dialog is cancelled.
    static void setBatch(bool batch);
};

#endif
