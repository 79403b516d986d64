/*
 * Spin box with no context menu, whose line edit is read-only.
 */
#include "widgets/QYNSpinBox.h"

#include <QLineEdit>

QYNSpinBox::QYNSpinBox(QWidget* parent) : QSpinBox(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    lineEdit()->setReadOnly(true);
}
