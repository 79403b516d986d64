// The look of the settings panels' action buttons, one sheet for all panels.
#pragma once

#include <QString>

namespace qyn {

inline QString panelButtonStyleSheet() {
    return QStringLiteral(
        "QYNButton{font: 16px; color: rgb(255,255,255); border-radius: 5px; "
        "background: rgb(157,167,180);}"
        "QYNButton:hover{border-radius: 5px; background: rgb(133,143,158);}"
        "QYNButton:pressed{border-radius: 5px; background: rgb(108,121,138);}"
        "QYNButton:disabled{border-radius: 5px; background: rgb(192,198,206);}");
}

}  // namespace qyn
