// An edit field for a port number, 0 to 65535 unless narrowed.
#pragma once

#include "widgets/QYNLineEdit.h"

class QIntValidator;

class PortLineEdit : public QYNLineEdit {
    Q_OBJECT
public:
    explicit PortLineEdit(QWidget* parent = nullptr);
    explicit PortLineEdit(const QString& text, QWidget* parent = nullptr);

    void setBottom(int bottom);
    void setTop(int top);
    void setRange(int bottom, int top);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void init();

    QIntValidator* m_validator = nullptr;
};
