// mxrun: the GUI run-time program.
#include <QApplication>

#include "mainwindow.h"

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    MainWindow window(arguments, nullptr);
    window.show();
    return app.exec();
}
