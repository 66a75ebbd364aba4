// Answers the message boxes that open while it lives: records each one's
// title and text and presses the given button.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == answered_) return;
            answered_ = box;
            titles.append(box->windowTitle());
            texts.append(box->text());
            if (QAbstractButton *b = box->button(button_))
                b->click();
            else
                box->reject();
        });
        timer_.start(10);
    }
    QStringList titles, texts;

private:
    QMessageBox::StandardButton button_;
    QTimer timer_;
    QMessageBox *answered_ = nullptr;
};
