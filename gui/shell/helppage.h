// The help page: its browser and index come with the help files; until then
// the page frame alone.
#ifndef MXRUN_HELPPAGE_H
#define MXRUN_HELPPAGE_H

#include "page.h"

class HelpPage : public MoxelPage {
    Q_OBJECT
public:
    explicit HelpPage(QWidget *mainWindow);
};

#endif
