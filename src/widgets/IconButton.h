// A button that shows only an 18 x 18 icon, centred.
#pragma once

#include "widgets/QYNButton.h"

class QLabel;

class IconButton : public QYNButton {
    Q_OBJECT
public:
    explicit IconButton(QWidget* parent = nullptr);
    explicit IconButton(const QString& iconPath, QWidget* parent = nullptr);

    QString iconPath() const { return m_iconPath; }
    void setIconPath(const QString& iconPath);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Child label made in the constructor; its style sheet draws the icon.
    QLabel* m_iconLabel;
    // The path last given to setIconPath, returned by iconPath().
    QString m_iconPath;
};
