// screen-grab OUT.ppm: the whole X screen as a binary PPM, for the window
// test where ImageMagick's import is not installed. Test tooling only.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screen-grab OUT.ppm\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 1;
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB888);
    return !image.isNull() && image.save(QString::fromLocal8Bit(argv[1]), "PPM") ? 0 : 1;
}
