// What the GUI test main sets up, for tests that change it and put it back.
#pragma once

#include <QString>

class QApplication;

namespace qyntest {

// The program's style sheet from the resources.
QString programStyleSheet();
// The program's look: its style sheet, font and QYNStyle.
void applyProgramLook(QApplication& app);

}  // namespace qyntest
