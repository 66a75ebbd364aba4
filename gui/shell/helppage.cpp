#include "helppage.h"

HelpPage::HelpPage(QWidget *mainWindow) : MoxelPage(mainWindow) {
    setupPage(QStringLiteral("Help Window"));
    restoreState();
}
