// Answers the message boxes that open while it lives: records each one's
// title and text and presses the given button. Any other modal dialog (a
// file dialog) is cancelled and its title recorded.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || modal == answered_) return;
            answered_ = modal;
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box) {
                titles.append(modal->windowTitle());
                texts.append(QString());
                if (auto *dialog = qobject_cast<QDialog *>(modal)) dialog->reject();
                return;
            }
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
    QWidget *answered_ = nullptr;
};
