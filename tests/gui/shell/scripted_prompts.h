// Prompts that answer from a script and record what they were asked, in
// place of the modal dialogs.
#ifndef MXRUN_TESTS_SCRIPTED_PROMPTS_H
#define MXRUN_TESTS_SCRIPTED_PROMPTS_H

#include <QList>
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
        return QMessageBox::Ok;
    }

    QList<QColor> colors;  // answers; an invalid colour is a cancel
    QStringList files;     // answers; an empty name is a cancel
    QStringList asked;
    QStringList messages;  // icon|title|text
    QColor lastInitial;
};

#endif
