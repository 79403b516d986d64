// An edit field for a telephone number: up to 15 digits.
#pragma once

#include "widgets/QYNLineEdit.h"

class PhoneNumLineEdit : public QYNLineEdit {
    Q_OBJECT
public:
    explicit PhoneNumLineEdit(QWidget* parent = nullptr);
    explicit PhoneNumLineEdit(const QString& text, QWidget* parent = nullptr);

private:
    void init();
};
