// An edit field without context menu and without focus rectangle; the style
// sheet's :focus rule alone shows focus.
#pragma once

#include <QLineEdit>

class QYNLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit QYNLineEdit(QWidget* parent = nullptr);
    explicit QYNLineEdit(const QString& text, QWidget* parent = nullptr);

private:
    void init();
};
