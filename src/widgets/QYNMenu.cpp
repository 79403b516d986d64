/*
 * Menu whose two constructors share init, which adds the frameless window flag and a translucent
 * background.
 */
#include "widgets/QYNMenu.h"

QYNMenu::QYNMenu(QWidget* parent) : QMenu(parent) {
    init();
}

QYNMenu::QYNMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    init();
}

void QYNMenu::init() {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}
