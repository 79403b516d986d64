/*
 * Editable QYNComboBox whose line edit gets a transparent Base colour in its own palette.
 */
#include "widgets/QYNEditComboBox.h"

#include <QLineEdit>

QYNEditComboBox::QYNEditComboBox(QWidget* parent) : QYNComboBox(parent) {
    setEditable(true);
    QPalette palette = lineEdit()->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    lineEdit()->setPalette(palette);
}
