// The GUI's error lines: any text double-clicked in an error list is taken
// apart for the file, line and symbol it names, as the main window does.
#include <QString>

#include <cstddef>
#include <cstdint>

#include "mainwindow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QString file, symbol;
    int line = 0;
    (void)MainWindow::errorLineTarget(text, &file, &line, &symbol);
    return 0;
}
