// An edit field for an e-mail address of at most 60 characters.
#pragma once

#include "widgets/QYNLineEdit.h"

class EMailLineEdit : public QYNLineEdit {
    Q_OBJECT
public:
    explicit EMailLineEdit(QWidget* parent = nullptr);
    explicit EMailLineEdit(const QString& text, QWidget* parent = nullptr);

private:
    void init();
};
