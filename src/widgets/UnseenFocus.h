// The set's buttons, check boxes and radio buttons paint no focus state, so
// a user cannot see which of them holds the keyboard focus. They take none
// (a click leaves it in the list or the field where it was, and Qt never
// hands it to them when the focused widget is disabled), they are never a
// dialog's automatic default, and the keys that press a focused button go
// on to the parent unused: no key acts on a button the user cannot see.
#pragma once

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>

namespace qyn {

inline void refuseUnseenFocus(QAbstractButton* button) {
    button->setFocusPolicy(Qt::NoFocus);
    if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
}

// Space, Select, Enter and Return: the keys with which Qt presses a button.
inline bool isButtonPressKey(const QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
        case Qt::Key_Enter:
        case Qt::Key_Return:
            return true;
        default:
            return false;
    }
}

// Leaves a pressing key to the parent (true) or to the button's own handler.
inline bool passPressKeyOn(QKeyEvent* event) {
    if (!isButtonPressKey(event)) return false;
    event->ignore();
    return true;
}

}  // namespace qyn
