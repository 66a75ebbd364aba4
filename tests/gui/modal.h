// Modal dialogs in GUI tests: a dialog's own event loop blocks the test, so
// what to do with it is handed over before it opens.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

// Runs f on the modal widget that the next event-loop passes open.
inline void whenModalOpens(std::function<void(QWidget *)> f) {
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, f] {
        QWidget *w = QApplication::activeModalWidget();
        if (w == nullptr) return;
        timer->stop();
        timer->deleteLater();
        f(w);
    });
    timer->start(1);
}
