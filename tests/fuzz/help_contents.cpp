// The GUI's help contents ("help/help.properties" in the home): any bytes,
// read as the help page reads them, build the contents tree.
#include <QApplication>
#include <QString>
#include <QTreeWidget>

#include <cstddef>
#include <cstdint>

#include "helppage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One application for the run, on the offscreen platform.
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "help_contents";
        static char *argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QTreeWidget tree;
    buildHelpIndex(&tree, text.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return 0;
}
