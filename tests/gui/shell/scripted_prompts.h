// Prompts that answer from a script and record what they were asked, in
// place of the modal dialogs.
#ifndef MXRUN_TESTS_SCRIPTED_PROMPTS_H
#define MXRUN_TESTS_SCRIPTED_PROMPTS_H

#include <QList>
#include <QPrinter>
#include <QStringList>

#include "prompts.h"

class ScriptedPrompts : public Prompts {
public:
    ScriptedPrompts() { Prompts::replace(this); }
    ~ScriptedPrompts() override { Prompts::replace(nullptr); }

    QColor getColor(const QColor &initial, const QString &title) override {
        asked << title;
        lastInitial = initial;
        return colors.isEmpty() ? QColor() : colors.takeFirst();
    }
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter) override {
        asked << caption + QLatin1Char('|') + dir + QLatin1Char('|') + filter;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons) override {
        Q_UNUSED(buttons);
        messages << QString::number(int(icon)) + QLatin1Char('|') + title + QLatin1Char('|') + text;
        return buttonAnswers.isEmpty() ? QMessageBox::Ok : buttonAnswers.takeFirst();
    }
    QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir) override {
        Q_UNUSED(parent);
        asked << caption + QLatin1Char('|') + dir;
        return directories.isEmpty() ? QString() : directories.takeFirst();
    }
    QFont getFont(bool *ok, const QFont &initial, QWidget *parent) override {
        Q_UNUSED(parent);
        lastInitialFont = initial;
        *ok = !fonts.isEmpty();
        return fonts.isEmpty() ? initial : fonts.takeFirst();
    }
    // Prints to the PDF file printTo, the selection when printSelection.
    bool setUpPrinter(QPrinter *printer, const QString &title, bool offerSelection) override {
        asked << title;
        selectionOffered << offerSelection;
        if (printTo.isEmpty()) return false;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printTo);
        printer->setPrintRange(printSelection ? QPrinter::Selection : QPrinter::AllPages);
        return true;
    }
    void about(QWidget *parent, const QString &title, const QString &text) override {
        Q_UNUSED(parent);
        abouts << title + QLatin1Char('|') + text;
    }

    QList<QColor> colors;  // answers; an invalid colour is a cancel
    QStringList files;     // answers; an empty name is a cancel
    QStringList asked;
    QStringList messages;  // icon|title|text
    QColor lastInitial;
    QList<QMessageBox::StandardButton> buttonAnswers;  // Ok when none is left
    QStringList directories;  // answers; an empty name is a cancel
    QList<QFont> fonts;       // answers; none left is a cancel
    QFont lastInitialFont;
    QString printTo;          // empty: the print dialog is cancelled
    bool printSelection = false;
    QList<bool> selectionOffered;
    QStringList abouts;  // title|text
};

#endif
