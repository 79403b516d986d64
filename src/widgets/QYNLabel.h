// A label that the style sheets address as QYNLabel.
#pragma once

#include <QLabel>

class QYNLabel : public QLabel {
    Q_OBJECT
public:
    explicit QYNLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    explicit QYNLabel(const QString& text, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
};
